#!/bin/sh
# Installs the Debian packages a build needs, or names what is missing.
#   base  compilers, CMake, Ninja, GoogleTest, Google Benchmark, CLI11, JSON, SQLite, and the
#         peers the tests run: python3-dbf, python3-dbfread, sqlite3, PostgreSQL
#   m32   the 32-bit compiler runtime, the 32-bit SQLite library db3 links, and the 32-bit
#         Xbase64 library the index peer is built on
#   win32 the MinGW cross compiler
#   format clang-format, for make format and make format-check
#   bench the programs the benchmarks compare with: SQLite, csvkit and pgdbf; GNU time for peak
#         memory
#   fuzz  clang and its libFuzzer and sanitizer runtimes, for make fuzz
#   wine  Wine with its 32-bit part, for make testwin (adds the i386 architecture)
set -e
case "$1" in
  base)  pkgs="g++ cmake ninja-build libgtest-dev libgmock-dev googletest libbenchmark-dev libcli11-dev nlohmann-json3-dev libsqlite3-dev sqlite3 postgresql python3-dbf python3-dbfread" ;;
  m32)   pkgs="g++-multilib libsqlite3-dev:i386 libxbase64-dev:i386" ;;
  win32) pkgs="g++-mingw-w64-i686" ;;
  format) pkgs="clang-format" ;;
  bench) pkgs="sqlite3 libsqlite3-dev csvkit time pgdbf" ;;
  fuzz)  pkgs="clang libclang-rt-14-dev" ;;
  wine)  pkgs="wine wine32:i386" ;;
  *) echo "usage: ensure-deps.sh base|m32|win32|format|bench|fuzz|wine" >&2; exit 2 ;;
esac
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  case "$missing" in
    *:i386*) dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386 ;;
  esac
  # Another installer may hold the package lock (parallel builds of one machine): wait for it.
  apt="apt-get -o DPkg::Lock::Timeout=600"
  $apt update -qq >/dev/null || true
  # shellcheck disable=SC2086
  $apt install -y -qq $missing >/dev/null
else
  echo "missing Debian packages:$missing" >&2
  echo "install them with: sudo apt-get install$missing" >&2
  exit 1
fi
