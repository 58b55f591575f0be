#!/bin/sh
# Checks that every #include between the repository's directories points down the layers:
#
#   platform/  <-  engine/ (engine/ndx/, engine/values/)  <-  values/, driver/  <-  host/  <-  tools/
#                  abi/ beside them: the contract that host/ and the driver share
#
#   platform/   includes platform/ only
#   engine/     engine/, platform/
#   abi/        abi/ only
#   values/, driver/, design/
#               abi/, engine/, platform/, values/, driver/, design/, and of host/ only the
#               services the runtime exports to its drivers (SERVICE_HEADERS below)
#   host/       host/, abi/, platform/
#   tools/      anything but tests/
#   tests/, bench/  anything
#
#   check-layers.sh [ROOT]     checks the tree at ROOT (default: the repository of this script)
#   check-layers.sh --self-test
set -eu

# The runtime's exported services, which a driver imports as it would from the real runtime.
SERVICE_HEADERS="host/zr_services.h host/zr_ui.h host/zr_export.h"

allowed() {  # allowed FROM-DIR TARGET
  from=$1 target=$2
  dir=${target%%/*}
  case "$from" in
    platform) [ "$dir" = platform ] ;;
    engine) [ "$dir" = engine ] || [ "$dir" = platform ] ;;
    abi) [ "$dir" = abi ] ;;
    values | driver | design)
      case "$dir" in
        abi | engine | platform | values | driver | design) return 0 ;;
        host)
          for h in $SERVICE_HEADERS; do [ "$target" = "$h" ] && return 0; done
          return 1 ;;
        *) return 1 ;;
      esac ;;
    host) [ "$dir" = host ] || [ "$dir" = abi ] || [ "$dir" = platform ] ;;
    tools) [ "$dir" != tests ] ;;
    *) return 0 ;;
  esac
}

check() {  # check ROOT: prints each include that reaches up, fails when there is one
  root=$1
  bad=0
  for layer in platform engine abi values driver design host tools; do
    [ -d "$root/$layer" ] || continue
    # Each line: FILE:LINE:TARGET for the quoted includes of the layer's sources.
    found=$(cd "$root" && find "$layer" -type f \( -name '*.cc' -o -name '*.h' -o -name '*.def' \) \
              -exec grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' {} + |
            sed 's/^\([^:]*:[0-9]*\):[^"]*"\([^"]*\)".*/\1:\2/') || true
    [ -n "$found" ] || continue
    while IFS= read -r entry; do
      target=${entry##*:}
      where=${entry%:*}
      case "$target" in
        */*) ;;
        *)
          echo "check-layers: $where includes \"$target\": name the directory" >&2
          bad=1
          continue ;;
      esac
      if ! allowed "$layer" "$target"; then
        echo "check-layers: $where: $layer/ may not include \"$target\"" >&2
        bad=1
      fi
    done <<EOF
$found
EOF
  done
  return $bad
}

self_test() {
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  mkdir -p "$tmp/host" "$tmp/driver" "$tmp/engine"
  printf '#include "abi/x.h"\n#include "host/zr_services.h"\n' > "$tmp/driver/ok.cc"
  printf '#include "platform/platform.h"\n' > "$tmp/engine/ok.cc"
  check "$tmp" || { echo "check-layers: self-test: a clean tree failed" >&2; exit 1; }
  for bad in 'host/a.cc:driver/drv.h' 'engine/a.cc:abi/x.h' 'driver/a.cc:host/zr_api.h' \
             'engine/b.h:local.h'; do
    file=${bad%%:*} target=${bad#*:}
    printf '#include "%s"\n' "$target" > "$tmp/$file"
    if check "$tmp" 2>/dev/null; then
      echo "check-layers: self-test: $file including $target passed" >&2
      exit 1
    fi
    rm "$tmp/$file"
  done
  echo "check-layers: self-test passed"
}

if [ "${1:-}" = --self-test ]; then
  self_test
  exit 0
fi
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
if check "$root"; then
  echo "check-layers: every include points down the layers"
else
  exit 1
fi
