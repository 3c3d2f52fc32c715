#!/usr/bin/env bash
# The Wine wrapper's deadline, from outside, as CTest meets it:
#   tests/wine_run/deadline-test.sh BIN-FOLDER
#
# Runs something that prints a line, starts a child and hangs, through
# scripts/wine-run with a short deadline (HDW_WINE_RUN_DEADLINE), in three
# cases:
#   program  hdwchild.exe (in BIN-FOLDER) in its "hang" mode, which prints a
#            line and starts a copy of itself that sleeps for ten minutes,
#            run by the wrapper itself;
#   driver   the same program run by a test driver that the wrapper runs
#            (--with-prefix);
#   step     a set-up step (--step) with no Wine prefix: a shell that prints
#            a line, starts a wine server in a prefix of its own and a
#            sleeping child, and waits.
# In each case:
#   - while the run goes on, the hung program (or step) and what it started
#     are seen, by the same lookup that later finds them gone: otherwise
#     finding nothing afterwards would prove nothing;
#   - the printed line shows while it still runs (the output is relayed as
#     it comes, not only at the end);
#   - the wrapper ends soon after the deadline, with exit status 124 and a
#     line that names what passed the deadline and how long it ran;
#   - nothing the case started is left running afterwards.
# Prints what each case got and a pass/fail line; exits non-zero on any
# failure.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/env.sh"

bin="${1:?usage: deadline-test.sh BIN-FOLDER}"
HDW_TEST_LABEL="wine-run deadline test"
[ -f "$bin/hdwchild.exe" ] || hdw_give_up "no $bin/hdwchild.exe"
work="$(mktemp -d "${TMPDIR:-/tmp}/hdw-deadline.XXXXXX")"
# The step case's own prefix: its server is stopped should the wrapper have
# left it running.
step_prefix="$work/prefix"
mkdir "$step_prefix"
trap 'WINEPREFIX="$step_prefix" wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT

# How long after the deadline the wrapper may take to end the run.
readonly slack=15
failures=0
fail() {
  echo "$HDW_TEST_LABEL: FAIL: $*"
  failures=$((failures + 1))
}

# Each case runs with a mark of its own in its environment, which every
# process it starts inherits (Wine passes the environment on from process to
# process, as the wrapper's own mark relies on).
readonly case_mark_name=HDW_DEADLINE_TEST_CASE

# The processes of the case marked MARK that are alive (an ended process
# that its parent has not reaped yet is not), whose name (as the kernel
# keeps it: a Windows program's file name, a script's interpreter) matches
# the pattern NAME and whose command line holds TEXT, as "pid command line".
#   case_processes MARK NAME TEXT
case_processes() {
  local mark="$1" name="$2" text="$3" environ dir pid comm
  # One grep reads every process's environment; processes come and go.
  for environ in $(grep -lzx -- "$case_mark_name=$mark" /proc/[0-9]*/environ \
    2>/dev/null || true); do
    dir=${environ%/environ}
    pid=${dir#/proc/}
    comm="$(cat "$dir/comm" 2>/dev/null)" || continue
    # shellcheck disable=SC2053  # NAME is a pattern
    [[ $comm == $name ]] || continue
    { tr '\0' ' ' <"$dir/cmdline" | grep -qF -- "$text"; } 2>/dev/null || continue
    [ "$(awk '{ print $3 }' "$dir/stat" 2>/dev/null)" != Z ] || continue
    echo "$pid $({ tr '\0' ' ' <"$dir/cmdline"; } 2>/dev/null)"
  done
}

# run_case NAME LINE DEADLINE SUBJECT WATCHED COMMAND...: runs COMMAND
# (which ends up printing LINE and hanging) in the background under the
# deadline DEADLINE, and checks it. SUBJECT is what the wrapper's failure
# line names; WATCHED the processes the case must see while it runs and
# find gone afterwards, a line each: "NAME TEXT" as case_processes takes
# them.
run_case() {
  local name="$1" line="$2" deadline="$3" subject="$4" watched="$5"
  local output="$work/$1.txt" mark="$1.$$.$RANDOM"
  local started=$SECONDS shown_at="" pid status=0 took
  local -a names texts seen_at
  local process_name text i
  shift 5
  while read -r process_name text; do
    names+=("$process_name")
    texts+=("$text")
    seen_at+=("")
  done <<<"$watched"

  (cd "$bin" && export "$case_mark_name=$mark" &&
    HDW_WINE_RUN_DEADLINE=$deadline "$@") </dev/null >"$output" 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    if [ -z "$shown_at" ] && grep -qF -- "$line" "$output"; then
      shown_at=$((SECONDS - started))
    fi
    for i in "${!names[@]}"; do
      [ -z "${seen_at[i]}" ] || continue
      [ -z "$(case_processes "$mark" "${names[i]}" "${texts[i]}")" ] ||
        seen_at[i]=$((SECONDS - started))
    done
    sleep 0.2
  done
  wait "$pid" || status=$?
  took=$((SECONDS - started))
  echo "--- $name (exit status $status after $took s; the line showed after ${shown_at:-never} s)"
  tr -d '\r' <"$output" | sed 's/^/  /'

  for i in "${!names[@]}"; do
    [ -n "${seen_at[i]}" ] ||
      fail "$name: expected to see ${names[i]} '${texts[i]}' while the run went on, saw none (finding it gone afterwards would prove nothing)"
  done
  [ -n "$shown_at" ] ||
    fail "$name: expected the line '$line' while the run went on, got none"
  grep -qF -- "$line" "$output" ||
    fail "$name: expected the line '$line' in the output, got none"
  [ "$status" -eq 124 ] || fail "$name: expected exit status 124, got $status"
  local reported
  reported="$(grep -oE -- "wine-run: FAIL: $subject passed its deadline of $deadline s \(HDW_WINE_RUN_DEADLINE\) and was ended after [0-9]+ s" "$output" |
    grep -oE '[0-9]+ s$' | cut -d' ' -f1)" || true
  if [ -z "$reported" ]; then
    fail "$name: expected a line naming '$subject', the deadline of $deadline s and how long it ran, got none"
  elif [ "$reported" -lt "$deadline" ] || [ "$reported" -gt "$took" ]; then
    fail "$name: expected the run's reported duration to lie between $deadline and $took s, got $reported s"
  fi
  [ "$took" -ge "$deadline" ] && [ "$took" -le $((deadline + slack)) ] ||
    fail "$name: expected the run to end $deadline to $((deadline + slack)) s after it started, it took $took s"
  local left=""
  for i in "${!names[@]}"; do
    left+="$(case_processes "$mark" "${names[i]}" "${texts[i]}")"
  done
  [ -z "$left" ] || fail "$name: expected nothing of the case left running, found: $left"
}

readonly hung_child="hdwchild.exe sleep 600000 late"

# The program run by the wrapper, and the same program run by a test driver
# (with a long deadline of its own, so that the driver's deadline ends it).
run_case program hung-line-program 15 hdwchild.exe \
  "hdwchild.exe hang hung-line-program
$hung_child" \
  "$HDW_WINE_RUN" hdwchild.exe hang hung-line-program
run_case driver hung-line-driver 15 bash \
  "hdwchild.exe hang hung-line-driver
$hung_child" \
  "$HDW_WINE_RUN" --with-prefix bash -c \
  'echo "driver: started"; HDW_WINE_RUN_DEADLINE=600 "$0" hdwchild.exe hang "$1"' \
  "$HDW_WINE_RUN" hung-line-driver

# A set-up step, with no Wine prefix of the wrapper's: it owns the wine
# server it started, which is ended with it.
run_case step hung-line-step 5 "set-up step hung_step" \
  "sh hung-line-step
sleep sleep 600001
wineserver* " \
  env -u WINEPREFIX -u CTEST_RESOURCE_GROUP_0_WINEPREFIX \
  "$HDW_WINE_RUN" --step hung_step sh -c \
  'echo "$0"; WINEPREFIX="$1" wineserver -p; sleep 600001 & wait' \
  hung-line-step "$step_prefix"

if [ "$failures" -ne 0 ]; then
  echo "$HDW_TEST_LABEL: FAIL ($failures checks failed)"
  exit 1
fi
echo "$HDW_TEST_LABEL: PASS (each hung run and its child seen while it ran, its output shown as it came, the deadline named, nothing left running; a program, a driver and a set-up step)"
