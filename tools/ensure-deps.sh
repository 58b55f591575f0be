#!/bin/sh
# Installs the Debian packages a build needs, or names what is missing.
#   base  compilers, CMake, Ninja, GoogleTest, Google Benchmark, CLI11, JSON, python peers
#   m32   the 32-bit compiler runtime
#   win32 the MinGW cross compiler
set -e
case "$1" in
  base)  pkgs="g++ cmake ninja-build libgtest-dev libgmock-dev googletest libbenchmark-dev libcli11-dev nlohmann-json3-dev python3-dbf python3-dbfread" ;;
  m32)   pkgs="g++-multilib" ;;
  win32) pkgs="g++-mingw-w64-i686" ;;
  *) echo "usage: ensure-deps.sh base|m32|win32" >&2; exit 2 ;;
esac
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null || true
  # shellcheck disable=SC2086
  apt-get install -y -qq $missing >/dev/null
else
  echo "missing Debian packages:$missing" >&2
  echo "install them with: sudo apt-get install$missing" >&2
  exit 1
fi
