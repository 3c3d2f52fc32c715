#!/usr/bin/env bash
# The whole test suite, from a fresh Debian machine: install what is missing,
# build both modules (win32 and win64, from CMakePresets.json) and the native
# tests, then run side by side, each build in Wine prefixes of its own:
#
#   win32, win64  CTest (the Wine suite in a 32-bit or 64-bit test host, the
#                 module check, hdwcall), then the consumer tests of the
#                 installed package and the ZIP, then the windowed demo
#   native        the result-area unit tests, then the result area under
#                 AddressSanitizer and UBSan with a bounded fuzz run
#
# Where 32-bit code is emulated (qemu-i386 registered with binfmt_misc), the
# 32-bit build runs a named subset only, and says so. Each part's output is
# shown when it ends, and a table of the stages' times at the end. Exits
# non-zero on any failure.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

run_started=$SECONDS
logs="$HDW_BUILD/test-logs"
stage_file="$logs/stages.tsv"
mkdir -p "$logs"
: >"$stage_file"

# Runs one stage, timed; its line goes to the table at the end. A stage that
# could not run here (exit status HDW_SKIPPED) is shown as skipped.
stage() {
  local name=$1 started=$SECONDS status=0 result=ok
  shift
  echo "== $name"
  "$@" || status=$?
  if [ "$status" -eq "$HDW_SKIPPED" ]; then
    result=skipped
    status=0
  fi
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
  printf '%-46s %8s\n' "whole run (the parts after the build at once)" \
    "$((SECONDS - run_started))"
  echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
}

# Every wine server of the builds' prefixes stops when the run ends, however
# it ends.
stop_wine_servers() {
  local prefix
  for prefix in "$HDW_BUILD"/win*/wine/lane-* "$HDW_BUILD"/win*/wine/hosts/lane-* \
    "$HDW_BUILD"/release-wine/lane-*; do
    if [ -d "$prefix" ]; then
      WINEPREFIX="$prefix" "$HDW_WINE_RUN" --stop-server
    fi
  done
  return 0
}
trap stop_wine_servers EXIT

# A freshly made Wine prefix that the builds' test prefixes are copied from
# (scripts/wine-lanes.sh), made while the builds compile.
export HDW_WINE_TEMPLATE="$HDW_BUILD/wine-template"
make_wine_template() {
  [ -f "$HDW_WINE_TEMPLATE/system.reg" ] && return 0
  rm -rf "$HDW_WINE_TEMPLATE"
  mkdir -p "$HDW_WINE_TEMPLATE"
  WINEPREFIX="$HDW_WINE_TEMPLATE" "$HDW_WINE_RUN" wineboot -i || return
  # Stopping the server writes the registry to disk.
  WINEPREFIX="$HDW_WINE_TEMPLATE" "$HDW_WINE_RUN" --stop-server
  [ -f "$HDW_WINE_TEMPLATE/system.reg" ]
}

# The three builds and the Wine prefix at once, each into a log that is shown
# when it fails.
build_all() {
  local -A part_pids=()
  local name status=0
  hdw_build_arch win32 >"$logs/build-win32.log" 2>&1 &
  part_pids[win32]=$!
  hdw_build_arch win64 >"$logs/build-win64.log" 2>&1 &
  part_pids[win64]=$!
  make_wine_template >"$logs/build-wine-template.log" 2>&1 &
  part_pids[wine-template]=$!
  stage "host toolchains (Free Pascal, Node.js)" host_toolchains \
    >"$logs/build-hosts.log" 2>&1 &
  part_pids[hosts]=$!
  for name in win32 win64 wine-template hosts; do
    if wait "${part_pids[$name]}"; then
      echo "built $name"
    else
      tail -n 60 "$logs/build-$name.log"
      echo "build of $name: FAILED (log: $logs/build-$name.log)"
      status=1
    fi
  done
  return "$status"
}

# The released archive, unpacked after its sum is checked, linked by MinGW
# (the CMake package) and by lld-link (ExecuteHDW.lib), with the companion
# registered again as the Wine tests found it.
consumer_tests() {
  local arch=$1 tree
  HDW_BIN="$HDW_BUILD/$arch/bin" "$HDW_ROOT/scripts/prefix.sh" &&
    "$HDW_ROOT/scripts/consumer-test.sh" "$arch" || return
  tree="$(echo "$HDW_BUILD/consumer-$arch/unpacked"/ExecuteHDW-*-"$arch")"
  "$HDW_ROOT/scripts/msvc-consumer-test.sh" "$arch" "$tree"
}

# The Pascal and Node.js hosts against one build (their toolchains were set
# up before the tests started).
host_tests() {
  local arch=$1
  "$HDW_ROOT/scripts/pascal-host-test.sh" "$arch" || return
  "$HDW_ROOT/scripts/node-host-test.sh" "$arch"
}

host_toolchains() {
  local started=$SECONDS status=0 fpc node
  "$HDW_ROOT/scripts/fpc-setup.sh" >"$logs/fpc-setup.log" 2>&1 &
  fpc=$!
  "$HDW_ROOT/scripts/node-setup.sh" >"$logs/node-setup.log" 2>&1 &
  node=$!
  wait "$fpc" || { tail -n 40 "$logs/fpc-setup.log"; status=1; }
  wait "$node" || { tail -n 40 "$logs/node-setup.log"; status=1; }
  echo "host toolchain set-up: $((SECONDS - started)) s"
  return "$status"
}

readonly emulated_subset="module check, answers, registry failures, launch \
failures, message pump, one nested call"

# One build's tests, in its own Wine prefixes: CTest puts the suite in the
# lanes under <build>/wine, and the other programs (the released archive's
# consumers, the demo, the hosts in other languages) run beside it, in
# <build>/wine/hosts: the suite's 2,000-call soak is the longest entry of
# all, and where 32-bit code is emulated each 32-bit process takes about a
# minute to start.
arch_tests() {
  local arch=$1 status=0 programs_pid
  local hosts_wine="$HDW_BUILD/$arch/wine/hosts"
  "$HDW_ROOT/scripts/wine-lanes.sh" start "$hosts_wine" 1 \
    "$HDW_BUILD/$arch/bin" || return
  WINEPREFIX="$hosts_wine/lane-0" programs_tests "$arch" \
    >"$logs/$arch-programs.log" 2>&1 &
  programs_pid=$!
  if emulated_build "$arch"; then
    echo "win32: 32-bit code runs emulated here (HDW_I386_EMULATED: qemu-i386" \
      "registered with binfmt_misc), where every 32-bit process starts" \
      "slowly and Wine's threads can crash the emulator: the 32-bit build" \
      "runs the subset ($emulated_subset; CTest label emulated_subset), the" \
      "64-bit build runs everything"
    stage "win32: CTest, emulated subset" hdw_ctest win32-emulated || status=1
  else
    stage "$arch: CTest (Wine suite, module check)" hdw_ctest "$arch" ||
      status=1
  fi
  wait "$programs_pid" || status=1
  cat "$logs/$arch-programs.log"
  return "$status"
}

emulated_build() {
  [ "$1" = win32 ] && [ -n "${HDW_I386_EMULATED:-}" ]
}

# A build's released archive, windowed demo and hosts in other languages;
# where the build is emulated, the Pascal host only.
programs_tests() {
  local arch=$1 status=0
  if emulated_build "$arch"; then
    stage "win32: Pascal host" "$HDW_ROOT/scripts/pascal-host-test.sh" win32 ||
      status=1
    stage "win32: Node.js host" "$HDW_ROOT/scripts/node-host-test.sh" win32 ||
      status=1
    echo "win32: consumer and demo tests not run here (emulated subset)"
    return "$status"
  fi
  stage "$arch: consumer tests (MinGW, lld-link)" consumer_tests "$arch" ||
    status=1
  stage "$arch: demo test (Xvfb)" "$HDW_ROOT/scripts/demo-test.sh" "$arch" ||
    status=1
  stage "$arch: Pascal and Node.js hosts" host_tests "$arch" || status=1
  return "$status"
}

# The release built twice more, signed, in fresh folders; the signed
# programs run in a Wine prefix of their own (one lane, from the template).
release_tests() {
  local wine="$HDW_BUILD/release-wine"
  "$HDW_ROOT/scripts/wine-lanes.sh" start "$wine" 1 "$HDW_BUILD/win64/bin" &&
    WINEPREFIX="$wine/lane-0" stage \
      "release: reproducible, signed (--verify)" \
      "$HDW_ROOT/scripts/signing-test.sh"
}

# The result area's unit tests built natively, then under AddressSanitizer
# and UBSan with a bounded fuzz run (HDW_FUZZ_SECONDS, 30 by default): the
# workflow presets native and sanitize.
native_tests() {
  local status=0
  stage "native: result-area unit tests" \
    cmake --workflow --preset native || status=1
  stage "native: ASan+UBSan, fuzz" \
    cmake --workflow --preset sanitize || status=1
  return "$status"
}

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
if ! stage "install" hdw_install ||
  ! stage "build: win32, win64; a Wine prefix; host toolchains" \
    build_all ||
  ! stage "release: archives, symbols, SHA256SUMS" \
    "$HDW_ROOT/scripts/release.sh"; then
  print_stage_table
  exit 1
fi

# The three parts at once; each one's output is shown as it ends.
status=0
declare -A parts=()
for part in win32 win64 native release; do
  case "$part" in
    native) native_tests >"$logs/$part.log" 2>&1 & ;;
    release) release_tests >"$logs/$part.log" 2>&1 & ;;
    *) arch_tests "$part" >"$logs/$part.log" 2>&1 & ;;
  esac
  parts[$!]=$part
  echo "started: $part tests (log: $logs/$part.log)"
done
while [ "${#parts[@]}" -gt 0 ]; do
  part_status=0
  wait -n -p ended "${!parts[@]}" || part_status=$?
  part="${parts[$ended]}"
  unset "parts[$ended]"
  echo
  echo "======== $part tests: $([ "$part_status" -eq 0 ] && echo passed || echo FAILED)"
  cat "$logs/$part.log"
  [ "$part_status" -eq 0 ] || status=1
done

print_stage_table
exit "$status"
