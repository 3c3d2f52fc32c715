#!/usr/bin/env bash
# The Wine wrapper's deadline, from outside, as CTest meets it:
#   tests/wine_run/deadline-test.sh BIN-FOLDER
#
# Runs hdwchild.exe (in BIN-FOLDER) in its "hang" mode, which prints a line,
# starts a copy of itself that sleeps for ten minutes and never ends, through
# scripts/wine-run with a short deadline (HDW_WINE_RUN_DEADLINE), in two
# cases: the program run by the wrapper itself, and the program run by a
# test driver that the wrapper runs (--with-prefix). In each case:
#   - the printed line shows while the program still runs (the output is
#     relayed as it comes, not only at the end);
#   - the wrapper ends soon after the deadline, with exit status 124 and a
#     line that names the deadline and how long the run took;
#   - nothing of the program is left running afterwards.
# Prints what each case got and a pass/fail line; exits non-zero on any
# failure.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/env.sh"

bin="${1:?usage: deadline-test.sh BIN-FOLDER}"
HDW_TEST_LABEL="wine-run deadline test"
[ -f "$bin/hdwchild.exe" ] || hdw_give_up "no $bin/hdwchild.exe"
work="$(mktemp -d "${TMPDIR:-/tmp}/hdw-deadline.XXXXXX")"
trap 'rm -rf "$work"' EXIT

readonly deadline=15
# How long after the deadline the wrapper may take to end the run.
readonly slack=15
failures=0
fail() {
  echo "$HDW_TEST_LABEL: FAIL: $*"
  failures=$((failures + 1))
}

# The processes of this prefix whose command line holds TEXT and that are
# still alive (an ended process that its parent has not reaped yet is not).
alive_with() {
  local text="$1" environ dir pid
  # One grep reads every process's environment; processes come and go.
  for environ in $(grep -lzx -- "WINEPREFIX=$WINEPREFIX" /proc/[0-9]*/environ \
    2>/dev/null || true); do
    dir=${environ%/environ}
    pid=${dir#/proc/}
    { tr '\0' ' ' <"$dir/cmdline" | grep -qF -- "$text"; } 2>/dev/null || continue
    [ "$(awk '{ print $3 }' "$dir/stat" 2>/dev/null)" != Z ] || continue
    echo "$pid $({ tr '\0' ' ' <"$dir/cmdline"; } 2>/dev/null)"
  done
}

# run_case NAME COMMAND...: runs COMMAND (which ends up running the hung
# program and printing the case's line) in the background and checks it.
run_case() {
  local name="$1" line="hung-program-line-$1" output="$work/$1.txt"
  local started=$SECONDS shown_at="" pid status=0 took
  shift
  (cd "$bin" && HDW_WINE_RUN_DEADLINE=$deadline "$@" "$line") \
    </dev/null >"$output" 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    if [ -z "$shown_at" ] && grep -qF -- "$line" "$output"; then
      shown_at=$((SECONDS - started))
    fi
    sleep 0.2
  done
  wait "$pid" || status=$?
  took=$((SECONDS - started))
  echo "--- $name (exit status $status after $took s; the line showed after ${shown_at:-never} s)"
  tr -d '\r' <"$output" | sed 's/^/  /'

  [ -n "$shown_at" ] ||
    fail "$name: expected the line '$line' while the program ran, got none"
  grep -qF -- "$line" "$output" ||
    fail "$name: expected the line '$line' in the output, got none"
  [ "$status" -eq 124 ] || fail "$name: expected exit status 124, got $status"
  grep -qE -- "passed its deadline of $deadline s \(HDW_WINE_RUN_DEADLINE\) and was ended after [0-9]+ s" "$output" ||
    fail "$name: expected a line naming the deadline of $deadline s, got none"
  [ "$took" -ge "$deadline" ] && [ "$took" -le $((deadline + slack)) ] ||
    fail "$name: expected the run to end $deadline to $((deadline + slack)) s after it started, it took $took s"
  local left
  left="$(alive_with "$line"; alive_with "sleep 600000 late")"
  [ -z "$left" ] || fail "$name: expected nothing of the program left running, found: $left"
}

# The program run by the wrapper, and the same program run by a test driver
# (with a long deadline of its own, so that the driver's deadline ends it).
run_case program "$HDW_WINE_RUN" hdwchild.exe hang
run_case driver "$HDW_WINE_RUN" --with-prefix bash -c \
  'echo "driver: started"; HDW_WINE_RUN_DEADLINE=600 "$0" hdwchild.exe hang "$1"' \
  "$HDW_WINE_RUN"

if [ "$failures" -ne 0 ]; then
  echo "$HDW_TEST_LABEL: FAIL ($failures checks failed)"
  exit 1
fi
echo "$HDW_TEST_LABEL: PASS (the output shown as it came, the deadline named, nothing left running; a program and a driver)"
