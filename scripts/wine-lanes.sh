#!/usr/bin/env bash
# The private Wine prefixes ("lanes") one build's tests run in at once, each
# with a wine server of its own. Every test that rewrites the companion's
# registry key holds a lane's prefix to itself (tests/CMakeLists.txt), so
# tests in different lanes run side by side.
#
#   wine-lanes.sh start DIR LANES BIN-DIR   makes DIR/lane-0 .. lane-(LANES-1)
#   wine-lanes.sh stop DIR LANES            stops their wine servers
#
# lane-0 is set up by scripts/prefix.sh (no display, no crash debugger, the
# companion from BIN-DIR installed and registered), which makes the prefix
# when it is missing; a copy of HDW_WINE_TEMPLATE, when that names a prefix
# already made (scripts/test.sh makes one while it builds), saves the
# making. A prefix made earlier is kept and only set up again. Its wine server is then stopped, which writes
# its registry to disk, and the other lanes are copies of it: the registry
# and the user folders copied, the Windows folder (over a gigabyte, never
# written by the tests) linked file by file.
set -euo pipefail
trap 'echo "wine-lanes.sh: failed at line $LINENO: $BASH_COMMAND" >&2' ERR

usage() {
  echo "usage: $0 start DIR LANES BIN-DIR | stop DIR LANES" >&2
  exit 2
}

[ $# -ge 3 ] || usage
action=$1
dir="$(realpath -m "$2")"
lanes=$3
[[ "$lanes" =~ ^[1-9][0-9]*$ ]] || usage
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEARCH=win64

wine_run="$(dirname "$0")/wine-run"

stop_lane() {
  WINEPREFIX="$1" "$wine_run" --stop-server
}

copy_prefix() {
  local from=$1 to=$2 entry
  rm -rf "$to"
  mkdir -p "$to/drive_c"
  # .update-timestamp too: without it Wine sets the copy up again at once.
  cp -a "$from/dosdevices" "$from"/*.reg "$from/.update-timestamp" "$to/"
  for entry in "$from/drive_c"/*; do
    if [ "$(basename "$entry")" = windows ]; then
      cp -al "$entry" "$to/drive_c/"
    else
      cp -a "$entry" "$to/drive_c/"
    fi
  done
}

case "$action" in
  start)
    [ $# -eq 4 ] || usage
    mkdir -p "$dir"
    first="$dir/lane-0"
    template="${HDW_WINE_TEMPLATE:-}"
    if [ ! -f "$first/system.reg" ] && [ -n "$template" ] &&
      [ -f "$template/system.reg" ]; then
      copy_prefix "$template" "$first"
    fi
    WINEPREFIX="$first" HDW_BIN="$4" "$(dirname "$0")/prefix.sh"
    stop_lane "$first"
    for ((lane = 1; lane < lanes; lane++)); do
      stop_lane "$dir/lane-$lane"
      copy_prefix "$first" "$dir/lane-$lane"
    done
    # A server per lane that stays up between the tests' processes, and the
    # prefix's own background processes (services and the like, which the
    # first Windows program of a server starts) started now, so that they
    # hold none of a test's output streams open: CTest waits for those to
    # close before it ends a test.
    for ((lane = 0; lane < lanes; lane++)); do
      WINEPREFIX="$dir/lane-$lane" "$wine_run" --start-server
      WINEPREFIX="$dir/lane-$lane" "$wine_run" cmd.exe /c exit \
        </dev/null >/dev/null 2>&1
    done
    echo "wine lanes ready: $lanes prefixes in $dir"
    ;;
  stop)
    for ((lane = 0; lane < lanes; lane++)); do
      stop_lane "$dir/lane-$lane"
    done
    ;;
  *) usage ;;
esac
