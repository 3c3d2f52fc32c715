#!/usr/bin/env bash
# The Pascal host test for one architecture:
#   tests/hosts/pascal-host-test.sh win32|win64 [module-build-folder]
#
# Builds the sample host samples/hdwpascal.dpr (Delphi mode, with the
# unit bindings/pascal/ExecuteHDWApi.pas) and a small program of another kind that
# uses the unit as it is, checks that both import ExecuteHDW by name from
# ExecuteHDW.dll, and runs the sample host under Wine against the module of
# that architecture in three cases: the sample companion's answer, the
# registry message when the companion's key is missing (pStarted untouched),
# and a failed launch (pStarted 0 and the failure text). Prints what each
# case got and a pass/fail line; exits non-zero on any failure.
#
# Expects the module's build, the Wine prefix and a running wine server
# (scripts/test.sh makes them); sets up Free Pascal with
# scripts/fpc-setup.sh (kept in the machine cache).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/env.sh"
hdw_host_args "$@"

work="$HDW_BUILD/hosts/pascal-$host_arch"
failures=0

# Compiles a Pascal program for the host's architecture with the compilers
# of scripts/fpc-setup.sh (its folder: fpc_root), in Delphi mode, warnings
# as errors:
#   hdw_fpc OUTPUT-FOLDER SOURCE [OPTIONS...]
hdw_fpc() {
  local output="$1" source="$2" compiler
  local target=$HDW_FPC_TARGET units=$HDW_FPC_CPU-$HDW_FPC_TARGET
  shift 2
  # Debian's compiler makes x86-64 code; scripts/fpc-setup.sh builds the
  # one for i386.
  case "$HDW_FPC_CPU" in
    x86_64) compiler=/usr/bin/ppcx64 ;;
    i386) compiler="$fpc_root/compiler/ppcross386" ;;
  esac
  mkdir -p "$output"
  "$compiler" -n -T"$target" -Mdelphi -O2 -vew -Sew \
    -Fu"$fpc_root/rtl/units/$units" -FU"$output" -FE"$output" \
    "$@" "$source"
}

HDW_TEST_LABEL="pascal host ($host_arch)"
# A case that went wrong: counted, and the other cases still run.
fail() {
  echo "$HDW_TEST_LABEL: FAIL: $*"
  failures=$((failures + 1))
}

hdw_check_module || hdw_give_up "no module to test"
fpc_root="$("$HDW_ROOT/scripts/fpc-setup.sh")" ||
  hdw_give_up "Free Pascal could not be set up"
rm -rf "$work"
mkdir -p "$work"

# The sample host, next to a copy of the module.
hdw_fpc "$work" "$HDW_ROOT/samples/hdwpascal.dpr" \
  -Fu"$HDW_ROOT/bindings/pascal" >"$work/compile.log" 2>&1 ||
  { cat "$work/compile.log"; hdw_give_up "hdwpascal.dpr did not compile"; }
hdw_imports_by_name "$work/hdwpascal.exe" ||
  hdw_give_up "hdwpascal.exe does not import ExecuteHDW by name from ExecuteHDW.dll"
cp "$module_dll" "$work/"

# A program that is not this project's (tests/hosts/otherhost.pas), with
# the unit straight from bindings/pascal/.
other="$work/other"
mkdir -p "$other"
hdw_fpc "$other" "$HDW_ROOT/tests/hosts/otherhost.pas" -Fu"$HDW_ROOT/bindings/pascal" \
  >"$other/compile.log" 2>&1 ||
  { cat "$other/compile.log"; hdw_give_up "the unit did not compile into another program"; }
hdw_imports_by_name "$other/otherhost.exe" ||
  hdw_give_up "otherhost.exe does not import ExecuteHDW by name from ExecuteHDW.dll"
echo "$HDW_TEST_LABEL: the unit compiled unchanged into another program (objfpc mode)"

# Runs the sample host with ARGS; its output (UTF-8, CR LF) goes to
# $work/CASE.txt, with the CRs taken out, and its exit status to
# $work/CASE.status. show_case prints a case and sets host_status.
run_host() {
  local name="$1" status=0
  shift
  (cd "$work" && "$HDW_WINE_RUN" hdwpascal.exe "$@") </dev/null \
    >"$work/$name.raw" 2>&1 || status=$?
  tr -d '\r' <"$work/$name.raw" >"$work/$name.txt"
  echo "$status" >"$work/$name.status"
}

show_case() {
  local name="$1"
  host_status="$(cat "$work/$name.status")"
  echo "--- $name (exit status $host_status)"
  sed 's/^/  /' "$work/$name.txt"
}

# Compares the exit status and the lines the case printed with the expected
# ones, in order (the area's hex line is not compared):
#   expect CASE STATUS LINE...
expect() {
  local name="$1" status="$2" got
  shift 2
  [ "$host_status" = "$status" ] ||
    fail "$name: expected exit status $status, got $host_status"
  got="$(grep -v '^area:' "$work/$name.txt")"
  if [ "$got" != "$(printf '%s\n' "$@")" ]; then
    fail "$name: expected"
    printf '    %s\n' "$@"
    echo "  got"
    sed 's/^/    /' <<<"$got"
  fi
}

default_line='command line: (default: <InstallDir>\KVT.exe d)'

# The two cases that only read the companion's key run at once: where
# 32-bit code is emulated, each start of the host takes about a minute.
run_host answer &
answer_pid=$!
run_host launch-failure 'Z:\no\such.exe'
wait "$answer_pid"
show_case answer
expect answer 0 "$default_line" 'launch: started (1)' 'returned: the result area' \
  'text: KVT:ready'
show_case launch-failure
expect launch-failure 3 'command line: Z:\no\such.exe' 'launch: failed (0)' \
  'returned: the result area' 'text: C:\Program Files\tavrel\KVT\KVT.exe d-2'

trap 'hdw_restore_companion_key' EXIT
hdw_remove_companion_key || hdw_give_up "the registry case cannot be set up"
run_host registry-missing
hdw_restore_companion_key
trap - EXIT
show_case registry-missing
expect registry-missing 2 "$default_line" \
  'launch: untouched (nothing was launched)' 'returned: the result area' \
  'text: 读取注册表错误!'

if [ "$failures" -ne 0 ]; then
  echo "$HDW_TEST_LABEL: FAIL ($failures checks failed)"
  exit 1
fi
echo "$HDW_TEST_LABEL: PASS (answer, registry message, launch failure)"
