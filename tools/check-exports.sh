#!/bin/sh
# Checks that a built driver library exports exactly DBASE3 and dB3$DrvReg.
#   check-exports.sh LIBRARY   (.so through nm -D, .DLL through objdump -p)
set -e
lib="$1"
case "$lib" in
  *.DLL|*.dll)
    dump=$(command -v i686-w64-mingw32-objdump || command -v objdump)
    names=$("$dump" -p "$lib" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
            sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort | tr '\n' ' ') ;;
  *)
    names=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort | tr '\n' ' ') ;;
esac
want='DBASE3 dB3$DrvReg '
if [ "$names" != "$want" ]; then
  echo "check-exports: $lib exports [$names], expected [$want]" >&2
  exit 1
fi
echo "check-exports: $lib exports exactly DBASE3 and dB3\$DrvReg"
