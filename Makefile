# Top-level commands. `make demo` and `make test` work on a fresh machine: they install the
# Debian packages they need when run as root, or stop and name what is missing.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_GEN := -G Ninja
# 32-bit builds do double arithmetic in SSE registers, as 64-bit builds do: the same rounding
# everywhere, and no double rounding through x87 extended precision.
M32_FLAGS := -m32 -msse2 -mfpmath=sse

.PHONY: all demo test test32 tsan win32 testwin fuzz bench deps deps32 depswin depswine depsfuzz depsformat depsbench clean format format-check install

all: build/.built

deps:
	@sh tools/ensure-deps.sh base

deps32:
	@sh tools/ensure-deps.sh m32

depsformat:
	@sh tools/ensure-deps.sh format

depswin:
	@sh tools/ensure-deps.sh win32

depsbench:
	@sh tools/ensure-deps.sh bench

depswine:
	@sh tools/ensure-deps.sh wine

depsfuzz:
	@sh tools/ensure-deps.sh fuzz

build/.built: deps FORCE
	cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DXB_TESTS=OFF -DXB_WERROR=OFF
	cmake --build build -j $(JOBS)
	@touch $@

demo: build/.built
	./build/bin/db3 demo

# `make test CXX=clang++` builds the same sanitized suite with that compiler, in a directory of its
# own (CMake keeps the compiler a build directory was made with).
ifeq ($(origin CXX),command line)
TEST_DIR := build-test-$(notdir $(CXX))
TEST_CXX := -DCMAKE_CXX_COMPILER=$(CXX)
else
TEST_DIR := build-test
TEST_CXX :=
endif
test: deps
	cmake -S . -B $(TEST_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DXB_SANITIZE=ON -DXB_WERROR=ON $(TEST_CXX)
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS)

test32: deps deps32
	cmake -S . -B build32 $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXB_GTEST_FROM_SOURCE=ON -DXB_WERROR=ON \
	  -DCMAKE_C_FLAGS="$(M32_FLAGS)" -DCMAKE_CXX_FLAGS="$(M32_FLAGS)" -DCMAKE_EXE_LINKER_FLAGS=-m32 -DCMAKE_SHARED_LINKER_FLAGS=-m32 \
	  -DXB_TOOLS=ON
	cmake --build build32 -j $(JOBS)
	cd build32 && ctest --output-on-failure -j $(JOBS)

# ThreadSanitizer over the tests that start threads (CTest label "threads").
tsan: deps
	cmake -S . -B build-tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXB_TSAN=ON -DXB_WERROR=ON
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --output-on-failure -j $(JOBS) -L threads

win32: deps depswin
	cmake -S . -B build-win32 $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DXB_TESTS=OFF -DXB_TOOLS=OFF -DXB_WERROR=ON
	cmake --build build-win32 -j $(JOBS)
	sh tools/check-exports.sh build-win32/bin/ZRQDB3X.DLL

# The test suite cross-built with MinGW and run under Wine, so the Win32 platform layer is tested
# with Windows' own locking and sharing. Which tests are left out, and why: CMakeLists.txt. A
# program passes when it ends with status 0 and GoogleTest's summary, and Wine reported no crash
# (a crash can end with status 0 when Wine's debugger takes it).
# Left out under Wine, and why (differences of Windows itself, or Wine's, are skipped in the
# tests that meet them, each saying which):
# - DriverDispatch's tests that call the driver from other threads (WriteSideHeldFromOperation35-
#   Until39, Operation39OfAnotherThreadReleasesNothing, FailedOperation35HoldsNothing,
#   ThreadsSerialiseOnTheEntry): under Wine they crash at random (a page fault in msvcrt's locale
#   data inside getenv, or a damaged heap found later) or the program hangs after main in the
#   process detach of ZRHOST.DLL, waiting in libwinpthread. They pass under AddressSanitizer and
#   ThreadSanitizer on Linux; not yet known whether Windows itself differs.
WINE_SKIP_TESTS = DriverDispatch.WriteSideHeldFromOperation35Until39:DriverDispatch.Operation39OfAnotherThreadReleasesNothing:DriverDispatch.FailedOperation35HoldsNothing:DriverDispatch.ThreadsSerialiseOnTheEntry
# The random-kill trials under Wine: each costs about 1.7 s there (200 took 343 s on this kind of
# machine, against the 600 s each test program may take); `make testwin WINE_KILL_TRIALS=200` runs
# as many as the Linux stress label does.
WINE_KILL_TRIALS ?= 100
WINE_ENV = env WINEPREFIX=$(CURDIR)/build-testwin/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
  XB_KILL_TRIALS=$(WINE_KILL_TRIALS)
testwin: deps depswin depswine
	cmake -S . -B build-testwin $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DXB_TESTS=ON -DXB_TOOLS=OFF
	cmake --build build-testwin -j $(JOBS)
	@cp /usr/i686-w64-mingw32/lib/libwinpthread-1.dll build-testwin/bin/
	@mkdir -p build-testwin/wineprefix
	@$(WINE_ENV) wine wineboot -i >/dev/null 2>&1 || true
	@failed=""; for t in build-testwin/bin/*_test.exe; do \
	  if $(WINE_ENV) timeout 600 wine $$t --gtest_brief=1 --gtest_filter=-$(WINE_SKIP_TESTS) > $$t.log 2>&1 && \
	     grep -q '^\[  PASSED  \]' $$t.log && ! grep -q '^wine: Unhandled' $$t.log; then echo "passed $$t"; \
	  else echo "FAILED $$t"; tail -40 $$t.log; failed="$$failed $$t"; fi; \
	done; [ -z "$$failed" ] || { echo "failed under Wine:$$failed"; exit 1; }

# Fuzz targets under tests/fuzz/, built with clang and libFuzzer; each runs FUZZ_SECONDS from the
# corpus in tests/fuzz/corpus/<target>/. New finds go to build-fuzz/corpus/ first; then those that
# reach code the kept corpus does not are merged into tests/fuzz/corpus/ (-merge=1), to be
# committed with the change that found them.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = dbf_fuzz memo_fuzz ndx_fuzz expr_fuzz
fuzz: deps depsfuzz
	cmake -S . -B build-fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DXB_FUZZ=ON -DXB_TESTS=OFF -DXB_TOOLS=OFF
	cmake --build build-fuzz -j $(JOBS) --target $(FUZZ_TARGETS)
	@for t in $(FUZZ_TARGETS); do \
	  c=tests/fuzz/corpus/$${t%_fuzz}; w=build-fuzz/corpus/$${t%_fuzz}; mkdir -p $$w; \
	  echo "== $$t ($(FUZZ_SECONDS) s)"; \
	  ./build-fuzz/bin/$$t -max_total_time=$(FUZZ_SECONDS) -timeout=1 -rss_limit_mb=512 -max_len=16384 \
	    -print_final_stats=1 $$w $$c 2>build-fuzz/$$t.log || { tail -50 build-fuzz/$$t.log; exit 1; }; \
	  grep -E "stat::number_of_executed_units|stat::new_units_added" build-fuzz/$$t.log; \
	  ./build-fuzz/bin/$$t -merge=1 -timeout=1 -rss_limit_mb=512 -max_len=16384 $$c $$w \
	    2>build-fuzz/$$t.merge.log || { tail -50 build-fuzz/$$t.merge.log; exit 1; }; \
	  grep -E "MERGE-OUTER: [0-9]+ new files" build-fuzz/$$t.merge.log; \
	done

# sqlite_bench compares with SQLite on generated data; XB_BENCH_RECORDS, XB_BENCH_SCALING and
# XB_BENCH_PAIRS size it (bench/sqlite_bench.cc), e.g. XB_BENCH_RECORDS=100000 XB_BENCH_SCALING=
# for a quick run. driver_bench sets the driver's record and file operations at their default
# driver strings, exclusive and shared, against SQLite and the engine alone (XB_BENCH_RECORDS,
# XB_BENCH_PUTS, XB_BENCH_PAIRS, XB_BENCH_ROWS, XB_BENCH_BUFFERS, XB_BENCH_SHARED,
# XB_BENCH_WRITERS: bench/driver_bench.cc).
# BENCH runs only the programs named (BENCH=driver_bench); BENCH_CPU pins them to a CPU with
# taskset, for steadier figures on a shared machine.
BENCH ?=
BENCH_CPU ?=
BENCH_PIN = $(if $(BENCH_CPU),taskset -c $(BENCH_CPU))
bench: deps depsbench
	cmake -S . -B build-bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DXB_TESTS=OFF -DXB_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	@for b in $(if $(BENCH),$(addprefix build-bench/bin/,$(BENCH)),build-bench/bin/*_bench); do \
	  echo "== $$b"; $(BENCH_PIN) $$b || exit 1; done
	@$(if $(BENCH),true,echo "== bench/db3_bench.sh"; $(BENCH_PIN) sh bench/db3_bench.sh build-bench/bin/db3)

# Puts db3 (and the driver library beside it) under PREFIX: PREFIX/bin/db3, PREFIX/lib.
PREFIX ?= /usr/local
install: build/.built
	cmake --install build --prefix "$(PREFIX)"

# Sources formatted by the repository's .clang-format; format-check fails on any file that is not.
FORMAT_FILES = $(shell git ls-files '*.cc' '*.h' 2>/dev/null)
format: depsformat
	@clang-format -i $(FORMAT_FILES)

format-check: depsformat
	@clang-format --dry-run -Werror $(FORMAT_FILES)

clean:
	rm -rf build build-test build-test-* build32 build-tsan build-win32 build-bench build-fuzz build-testwin

FORCE:
