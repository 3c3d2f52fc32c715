#!/usr/bin/env bash
# The private Wine prefixes a build's tests run in, CTest's "wineprefix"
# resources (tests/CMakeLists.txt): each test that runs Windows programs asks
# CTest for one, and scripts/wine-run finds its folder.
#
#   wine-prefixes.sh template           makes the prefix the others are
#                                       copied from, HDW_WINE_TEMPLATE
#                                       (once per version of Wine, outside
#                                       the checkout: kept for later runs
#                                       and other clones)
#   wine-prefixes.sh start DIR IDS BIN  makes DIR/<id> for each id of IDS
#                                       (a list separated by ;), the
#                                       companion from the folder BIN
#                                       installed and registered
#   wine-prefixes.sh stop DIR IDS       stops their wine servers
#
# The first prefix is a copy of the template set up by scripts/prefix.sh (no
# display, no crash debugger, the companion registered); its server is then
# stopped, which writes its registry to disk, and the others are copies of
# it: the registry and the user folders copied, the Windows folder (over a
# gigabyte, never written by the tests) linked file by file. Each prefix's
# server is started for good, with its streams away from any test, and its
# background processes (services and the like, which the first Windows
# program of a server starts) with it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
trap 'echo "wine-prefixes.sh: failed at line $LINENO: $BASH_COMMAND" >&2' ERR

usage() {
  echo "usage: $0 template | start DIR IDS BIN-DIR | stop DIR IDS" >&2
  exit 2
}

stop_server() {
  WINEPREFIX="$1" "$HDW_WINE_RUN" --stop-server
}

# The template is a folder of the machine cache (hdw_cache_find): made whole
# before it is renamed into place, one run at a time.
make_template() {
  local made="$HDW_WINE_TEMPLATE.making"
  if hdw_cache_find "$HDW_WINE_TEMPLATE"; then
    echo "wine prefix template: $HDW_WINE_TEMPLATE (made before)"
    return 0
  fi
  WINEPREFIX="$made" "$HDW_WINE_RUN" wineboot -i
  stop_server "$made"
  [ -f "$made/system.reg" ]
  hdw_cache_keep "$HDW_WINE_TEMPLATE"
  echo "wine prefix template: $HDW_WINE_TEMPLATE"
}

[ $# -ge 1 ] || usage
action=$1
case "$action" in
  template)
    make_template
    ;;
  start)
    [ $# -eq 4 ] || usage
    dir="$(realpath -m "$2")"
    IFS=';' read -r -a ids <<<"$3"
    bin=$4
    make_template
    first="$dir/${ids[0]}"
    for id in "${ids[@]}"; do stop_server "$dir/$id"; done
    hdw_copy_prefix "$HDW_WINE_TEMPLATE" "$first"
    WINEPREFIX="$first" HDW_BIN="$bin" "$HDW_ROOT/scripts/prefix.sh"
    stop_server "$first"
    for id in "${ids[@]:1}"; do
      hdw_copy_prefix "$first" "$dir/$id"
    done
    for id in "${ids[@]}"; do
      WINEPREFIX="$dir/$id" "$HDW_WINE_RUN" --start-server
      WINEPREFIX="$dir/$id" "$HDW_WINE_RUN" cmd.exe /c exit \
        </dev/null >/dev/null 2>&1
    done
    echo "wine prefixes ready: ${ids[*]} in $dir"
    ;;
  stop)
    [ $# -eq 3 ] || usage
    dir="$(realpath -m "$2")"
    IFS=';' read -r -a ids <<<"$3"
    for id in "${ids[@]}"; do stop_server "$dir/$id"; done
    ;;
  *) usage ;;
esac
