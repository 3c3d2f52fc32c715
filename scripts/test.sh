#!/usr/bin/env bash
# The whole test suite, from a fresh Debian machine: installs what is
# missing, then runs the workflow presets of CMakePresets.json side by side,
# each configuring, building and running the CTest entries of one build:
#
#   win32, win64  the module of each x86 architecture: the Wine suite, the module
#                 check, hdwcall, the release archive's consumers, the demo
#                 under Xvfb, the Pascal and Node.js hosts, and (win64) the
#                 signed, reproducible release; each Wine test in a private
#                 Wine prefix that CTest hands it (tests/CMakeLists.txt)
#   winarm64      the ARM64 module: the module check, its release archive
#                 and a C test host in an emulated ARM64 Wine; its run time
#                 (at configure time) and the Wine lane (a fixture) are made
#                 where the machine has none (scripts/arm64-toolchain.sh,
#                 scripts/arm64-lane.sh)
#   native        the result-area unit tests
#   sanitize      the same under AddressSanitizer and UBSan, and a bounded
#                 fuzz run (HDW_FUZZ_SECONDS, 30 by default)
#
# Where 32-bit code is emulated (qemu-i386 registered with binfmt_misc), the
# 32-bit build, configured there, runs only its CTest label emulated_subset
# and reports the rest as skipped (tests/CMakeLists.txt). Each workflow's
# output is kept in
# build/test-logs/; a failed one is shown whole, and the run ends with each
# build's CTest results and a table of the workflows' times; meanwhile each
# CTest entry's result line shows as it comes. Exits non-zero on any
# failure.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

run_started=$SECONDS
logs="$HDW_BUILD/test-logs"
stage_file="$logs/stages.tsv"
mkdir -p "$logs"
: >"$stage_file"

# Runs one stage, timed; its line goes to the table at the end.
stage() {
  local name=$1 started=$SECONDS status=0 result=ok
  shift
  echo "== $name"
  "$@" || status=$?
  [ "$status" -eq 0 ] || result=FAILED
  printf '%s\t%s\t%s\n' "$name" "$((SECONDS - started))" "$result" \
    >>"$stage_file"
  return "$status"
}

print_stage_table() {
  echo
  printf '%-46s %8s  %s\n' stage seconds result
  local name seconds result
  while IFS=$'\t' read -r name seconds result; do
    printf '%-46s %8s  %s\n' "$name" "$seconds" "$result"
  done <"$stage_file"
  printf '%-46s %8s\n' "whole run (the workflows at once)" \
    "$((SECONDS - run_started))"
  echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
}

# Every wine server of the builds' prefixes stops when the run ends, however
# it ends.
stop_wine_servers() {
  local arch prefix prefixes=("$HDW_WINE_TEMPLATE")
  for arch in "${HDW_ARCHES[@]}"; do
    prefixes+=("$(hdw_preset_dir "$arch")"/wine/prefix_*)
  done
  for prefix in "${prefixes[@]}"; do
    if [ -d "$prefix" ]; then
      WINEPREFIX="$prefix" "$HDW_WINE_RUN" --stop-server
    fi
  done
  return 0
}
trap stop_wine_servers EXIT

# The part of a workflow's log that CTest wrote: each entry's result, then
# the summary.
ctest_results() {
  sed -n '/^Test project /,$p' "$1"
}

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
stage "install" hdw_install || { print_stage_table; exit 1; }

workflows=(win32 win64 winarm64 native sanitize)
if [ -n "${HDW_I386_EMULATED:-}" ]; then
  echo "win32: 32-bit code runs emulated here (qemu-i386 registered with" \
    "binfmt_misc): the 32-bit build runs its tests labelled emulated_subset" \
    "and reports the others as skipped; the 64-bit build runs everything"
fi

# Progress while a workflow runs: each CTest entry's result line as it comes,
# marked with the workflow's name.  show_progress WORKFLOW PID
show_progress() {
  tail -n +1 -s 0.5 --pid="$2" -f "$logs/$1.log" |
    grep --line-buffered -E '^ *[0-9]+/[0-9]+ Test +#' |
    sed -u "s/^ */[$1] /"
}

declare -A started_at=()
declare -A workflow_of=()
progress_pids=()
for workflow in "${workflows[@]}"; do
  cmake --workflow --preset "$workflow" >"$logs/$workflow.log" 2>&1 &
  workflow_of[$!]=$workflow
  started_at[$workflow]=$SECONDS
  echo "started: workflow $workflow (log: $logs/$workflow.log)"
  show_progress "$workflow" "$!" &
  progress_pids+=($!)
done

status=0
declare -A result_of=()
while [ "${#workflow_of[@]}" -gt 0 ]; do
  workflow_status=0
  wait -n -p ended "${!workflow_of[@]}" || workflow_status=$?
  workflow="${workflow_of[$ended]}"
  unset "workflow_of[$ended]"
  result=ok
  if [ "$workflow_status" -ne 0 ]; then
    result=FAILED
    status=1
    echo
    echo "======== workflow $workflow: FAILED; its log:"
    cat "$logs/$workflow.log"
  fi
  result_of[$workflow]=$result
  printf '%s\t%s\t%s\n' "workflow $workflow" \
    "$((SECONDS - started_at[$workflow]))" "$result" >>"$stage_file"
done

wait "${progress_pids[@]}" 2>/dev/null || true
for workflow in "${workflows[@]}"; do
  echo
  echo "======== workflow $workflow: ${result_of[$workflow]}"
  ctest_results "$logs/$workflow.log"
done
print_stage_table
exit "$status"
