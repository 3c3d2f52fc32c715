#!/usr/bin/env bash
# The whole test suite, from a fresh Debian machine: installs what is
# missing (scripts/install-deps.sh), builds every preset of
# CMakePresets.json one after the other, then runs their CTest entries side
# by side:
#
#   win32, win64  the module of each x86 architecture: the Wine suite, the
#                 module check, hdwcall, the release archive's consumers, the
#                 demo under Xvfb, the Pascal, Node.js and .NET hosts, and
#                 (win64) the signed, reproducible release and the wrapper's
#                 own test; each Wine test in a private Wine prefix that
#                 CTest hands it (tests/CMakeLists.txt)
#   winarm64      the ARM64 module: the module check, its release archive
#                 and a C test host in the emulated ARM64 Wine lane
#                 (scripts/lane.sh arm64)
#   native        the result-area unit tests
#   sanitize      the same under AddressSanitizer and UBSan, and a bounded
#                 fuzz run (HDW_FUZZ_SECONDS, 30 by default)
#
# The machine's cores are used once: the builds take them in turn (each
# build runs as many jobs as there are cores), then the tests share them,
# each build's CTest running the number of tests its test preset names.
# Each stage's output is kept in build/test-logs/; a failed one is shown
# whole. Meanwhile each CTest entry's result line shows as it comes, marked
# with its build. The run ends with each build's CTest results, a table of
# the stages' times and the slowest entries. Exits non-zero on any failure.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

run_started=$SECONDS
logs="$HDW_BUILD/test-logs"
stage_file="$logs/stages.tsv"
rm -rf "$logs"
mkdir -p "$logs"
: >"$stage_file"
presets=(win32 win64 winarm64 native sanitize)

record() {
  printf '%s\t%s\t%s\n' "$1" "$2" "$3" >>"$stage_file"
}

# Runs one stage, timed, its output in LOG; shows the log when it fails.
#   stage NAME LOG COMMAND...
stage() {
  local name=$1 log=$2 started=$SECONDS status=0
  shift 2
  echo "== $name"
  "$@" >"$log" 2>&1 || status=$?
  if [ "$status" -eq 0 ]; then
    record "$name" "$((SECONDS - started))" ok
  else
    record "$name" "$((SECONDS - started))" FAILED
    echo "======== $name: FAILED; its log ($log):"
    cat "$log"
  fi
  return "$status"
}

print_stage_table() {
  echo
  printf '%-40s %8s  %s\n' stage seconds result
  local name seconds result
  while IFS=$'\t' read -r name seconds result; do
    printf '%-40s %8s  %s\n' "$name" "$seconds" "$result"
  done <"$stage_file"
  printf '%-40s %8s\n' "whole run" "$((SECONDS - run_started))"
  echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
}

# The ten slowest CTest entries of every build, from the result lines.
print_slowest() {
  local preset
  echo
  echo "slowest entries:"
  for preset in "${presets[@]}"; do
    [ -f "$logs/test-$preset.log" ] || continue
    sed -nE "s/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec$/\2 $preset \1/p" \
      "$logs/test-$preset.log"
  done | sort -rn | head -n 10 | awk '{ printf "  %8.1f s  %-9s %s\n", $1, $2, $3 }'
}

# Every wine server of the builds' x86 prefixes stops when the run ends,
# however it ends (the ARM64 lane leaves none).
stop_wine_servers() {
  local arch prefix prefixes=()
  for arch in "${HDW_ARCHES[@]}"; do
    prefixes+=("$(hdw_preset_dir "$arch")"/wine/prefix_*)
  done
  for prefix in "${prefixes[@]}"; do
    [ -d "$prefix" ] && WINEPREFIX="$prefix" "$HDW_WINE_RUN" --stop-server
  done
  return 0
}
trap stop_wine_servers EXIT

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
stage install "$logs/install.log" hdw_install || { print_stage_table; exit 1; }

build_preset() {
  cmake --preset "$1" && cmake --build --preset "$1"
}
for preset in "${presets[@]}"; do
  stage "build $preset" "$logs/build-$preset.log" build_preset "$preset" ||
    { print_stage_table; exit 1; }
done
hdw_architecture win32
if [ "$HDW_I386_EMULATED" = 1 ]; then
  echo "win32: 32-bit code runs emulated here (qemu-i386 registered with" \
    "binfmt_misc): the 32-bit build runs its tests labelled emulated_subset" \
    "and reports the others as skipped"
fi

# Progress while a build's tests run: each CTest entry's result line as it
# comes, marked with the build.  show_progress PRESET PID
show_progress() {
  tail -n +1 -s 0.5 --pid="$2" -f "$logs/test-$1.log" |
    grep --line-buffered -E '^ *[0-9]+/[0-9]+ Test +#' |
    sed -u "s/^ */[$1] /"
}

declare -A preset_of=() started_at=()
progress_pids=()
tests_started=$SECONDS
for preset in "${presets[@]}"; do
  ctest --preset "$preset" >"$logs/test-$preset.log" 2>&1 &
  preset_of[$!]=$preset
  started_at[$preset]=$SECONDS
  show_progress "$preset" "$!" &
  progress_pids+=($!)
done

status=0
declare -A result_of=()
while [ "${#preset_of[@]}" -gt 0 ]; do
  test_status=0
  wait -n -p ended "${!preset_of[@]}" || test_status=$?
  preset="${preset_of[$ended]}"
  unset "preset_of[$ended]"
  result=ok
  [ "$test_status" -eq 0 ] || { result=FAILED; status=1; }
  result_of[$preset]=$result
  record "tests $preset" "$((SECONDS - started_at[$preset]))" "$result"
done
record "tests (all builds at once)" "$((SECONDS - tests_started))" \
  "$([ "$status" -eq 0 ] && echo ok || echo FAILED)"

wait "${progress_pids[@]}" 2>/dev/null || true
for preset in "${presets[@]}"; do
  echo
  echo "======== tests $preset: ${result_of[$preset]}"
  sed -n '/^Test project /,$p' "$logs/test-$preset.log"
done
print_stage_table
print_slowest
exit "$status"
