# Top-level commands. `make demo` and `make test` work on a fresh machine: they install the
# Debian packages they need when run as root, or stop and name what is missing.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_GEN := -G Ninja
# 32-bit builds do double arithmetic in SSE registers, as 64-bit builds do: the same rounding
# everywhere, and no double rounding through x87 extended precision.
M32_FLAGS := -m32 -msse2 -mfpmath=sse

.PHONY: all demo test test32 win32 bench deps deps32 depswin clean

all: build/.built

deps:
	@sh tools/ensure-deps.sh base

deps32:
	@sh tools/ensure-deps.sh m32

depswin:
	@sh tools/ensure-deps.sh win32

build/.built: deps FORCE
	cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DXB_TESTS=OFF
	cmake --build build -j $(JOBS)
	@touch $@

demo: build/.built
	./build/bin/db3 demo

test: deps
	cmake -S . -B build-test $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DXB_SANITIZE=ON
	cmake --build build-test -j $(JOBS)
	cd build-test && ctest --output-on-failure -j $(JOBS)

test32: deps deps32
	cmake -S . -B build32 $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXB_GTEST_FROM_SOURCE=ON \
	  -DCMAKE_C_FLAGS="$(M32_FLAGS)" -DCMAKE_CXX_FLAGS="$(M32_FLAGS)" -DCMAKE_EXE_LINKER_FLAGS=-m32 -DCMAKE_SHARED_LINKER_FLAGS=-m32 \
	  -DXB_TOOLS=ON
	cmake --build build32 -j $(JOBS)
	cd build32 && ctest --output-on-failure -j $(JOBS)

win32: deps depswin
	cmake -S . -B build-win32 $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DXB_TESTS=OFF -DXB_TOOLS=OFF
	cmake --build build-win32 -j $(JOBS)
	sh tools/check-exports.sh build-win32/bin/ZRQDB3X.DLL

bench: deps
	cmake -S . -B build-bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DXB_TESTS=OFF -DXB_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bin/*_bench; do echo "== $$b"; $$b || exit 1; done

clean:
	rm -rf build build-test build32 build-win32 build-bench

FORCE:
