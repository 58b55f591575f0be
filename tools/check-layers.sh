#!/bin/sh
# Checks that every #include between the repository's directories points down the layers:
#
#   platform/  <-  engine/ (engine/ndx/, engine/values/)  <-  values/  <-  driver/  <-  design/
#                  abi/ beside them: the contract that the driver's layers and host/ share
#   platform/, abi/  <-  host/  <-  tools/     host/ loads the driver; it includes none of it
#
#   platform/   includes platform/ only
#   engine/     engine/, platform/
#   abi/        abi/ only
#   values/     abi/, engine/, platform/, values/
#   driver/     those and driver/
#   design/     those, driver/ and design/
#               and the three of them, of host/, only the services the runtime exports to its
#               drivers (SERVICE_HEADERS below)
#   host/       host/, abi/, platform/
#   tools/      anything but tests/
#   tests/, bench/  anything
#
# The engine's interface is the functions of its headers: its control blocks (*_control.h) and
# internal headers (*_internal.h) are for engine/ itself, and for the programs that look inside
# it to test or measure it (tests/, bench/); the layers above it and the programs of tools/ use
# its functions. And whatever the table above allows, no two directories of the top level may
# include each other.
#
#   check-layers.sh [ROOT]     checks the tree at ROOT (default: the repository of this script)
#   check-layers.sh --self-test
set -eu

# The runtime's exported services, which a driver imports as it would from the real runtime.
SERVICE_HEADERS="host/zr_services.h host/zr_ui.h host/zr_export.h"

LAYERS="platform engine abi values driver design host tools tests bench"

allowed() {  # allowed FROM-DIR TARGET
  from=$1 target=$2
  dir=${target%%/*}
  case "$from" in
    values | driver | design | tools)
      case "$target" in
        engine/*_control.h | engine/*_internal.h) return 1 ;;
      esac ;;
  esac
  case "$from" in
    platform) [ "$dir" = platform ] ;;
    engine) [ "$dir" = engine ] || [ "$dir" = platform ] ;;
    abi) [ "$dir" = abi ] ;;
    values | driver | design)
      case "$dir" in
        abi | engine | platform | values) return 0 ;;
        driver) [ "$from" != values ] ;;
        design) [ "$from" = design ] ;;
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
  edges=""  # "FROM>TO" for every pair of directories one includes from the other
  for layer in $LAYERS; do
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
      dir=${target%%/*}
      if [ "$dir" != "$layer" ]; then
        case " $edges " in
          *" $layer>$dir "*) ;;
          *) edges="$edges $layer>$dir" ;;
        esac
      fi
      if ! allowed "$layer" "$target"; then
        echo "check-layers: $where: $layer/ may not include \"$target\"" >&2
        bad=1
      fi
    done <<EOF
$found
EOF
  done
  named=""
  for edge in $edges; do
    from=${edge%>*} to=${edge#*>}
    case " $edges " in *" $to>$from "*) ;; *) continue ;; esac
    bad=1
    case " $named " in *" $to>$from "*) continue ;; esac  # each pair once
    named="$named $edge"
    echo "check-layers: $from/ and $to/ include each other" >&2
  done
  return $bad
}

self_test() {
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  mkdir -p "$tmp/host" "$tmp/driver" "$tmp/engine" "$tmp/values" "$tmp/design" "$tmp/tools" \
           "$tmp/bench" "$tmp/tests"
  printf '#include "abi/x.h"\n#include "host/zr_services.h"\n#include "values/cnv.h"\n' \
    > "$tmp/driver/ok.cc"
  printf '#include "driver/file_ops.h"\n#include "values/decl.h"\n' > "$tmp/design/ok.cc"
  printf '#include "engine/dbf.h"\n' > "$tmp/values/ok.cc"
  printf '#include "platform/platform.h"\n#include "engine/dbf_control.h"\n' > "$tmp/engine/ok.cc"
  printf '#include "engine/ndx/ndx.h"\n#include "driver/driver_api.h"\n' > "$tmp/tools/ok.cc"
  printf '#include "tests/support/test_util.h"\n#include "engine/ndx/ndx_control.h"\n' \
    > "$tmp/bench/ok.cc"
  check "$tmp" || { echo "check-layers: self-test: a clean tree failed" >&2; exit 1; }
  # Each case: FILE:TARGET, an include that must be refused.
  for bad in 'host/a.cc:driver/drv.h' 'engine/a.cc:abi/x.h' 'driver/a.cc:host/zr_api.h' \
             'engine/b.h:local.h' 'values/a.cc:driver/driver_api.h' 'driver/a.cc:design/import.h' \
             'values/a.cc:design/import.h' 'driver/a.cc:engine/ndx/ndx_control.h' \
             'design/a.cc:engine/dbf_control.h' 'values/a.cc:engine/ndx/ndx_internal.h' \
             'tools/a.cc:engine/memo_control.h' 'tools/a.cc:engine/ndx/ndx_internal.h' \
             'tools/a.cc:tests/support/test_util.h'; do
    file=${bad%%:*} target=${bad#*:}
    printf '#include "%s"\n' "$target" > "$tmp/$file"
    if check "$tmp" 2>/dev/null; then
      echo "check-layers: self-test: $file including $target passed" >&2
      exit 1
    fi
    rm "$tmp/$file"
  done
  # Two directories that each may include the other are still refused when both do (bench/ok.cc
  # includes tests/).
  printf '#include "bench/y.h"\n' > "$tmp/tests/a.cc"
  if check "$tmp" 2>"$tmp/out"; then
    echo "check-layers: self-test: bench/ and tests/ including each other passed" >&2
    exit 1
  fi
  grep -Eq '(bench/ and tests/|tests/ and bench/) include each other' "$tmp/out" ||
    { echo "check-layers: self-test: the mutual includes were not named" >&2; exit 1; }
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
