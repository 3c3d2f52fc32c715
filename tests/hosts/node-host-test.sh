#!/usr/bin/env bash
# The Node.js host test for one architecture:
#   tests/hosts/node-host-test.sh win32|win64 [module-build-folder]
#
# Runs tests/hosts/node_host_test.js, a host of bindings/node/executehdw.js,
# with the Windows build of Node.js of that architecture under Wine against
# the module of that architecture: the sample companion's answer, the
# registry message when the companion's key is missing (pStarted untouched)
# and a failed launch (pStarted 0 and the failure text), each through the
# synchronous and the asynchronous call, and the event loop running during
# an asynchronous call. Prints what each call got and a pass/fail line;
# exits non-zero on any failure.
#
# Where 32-bit code is emulated (HDW_I386_EMULATED=1, which the build sets
# for its tests when it is configured), the win32 run is skipped: the
# emulator cannot run Node's threads.
#
# Expects the module's build, the Wine prefix and a running wine server
# (scripts/test.sh makes them); sets up Node.js with scripts/node-setup.sh
# (kept in the machine cache).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/env.sh"
hdw_host_args "$@"

HDW_TEST_LABEL="node host ($host_arch)"
hdw_skip_where_i386_emulated "the emulator cannot run Node's threads"

work="$HDW_BUILD/hosts/node-$host_arch"

hdw_check_module || hdw_give_up "no module to test"
modules="$("$HDW_ROOT/scripts/node-setup.sh")/node_modules" ||
  hdw_give_up "Node.js could not be set up"
node="$modules/$HDW_NODE_PACKAGE/bin/node.exe"
rm -rf "$work"
mkdir -p "$work"

# Node.js 22 refuses the Windows version a new prefix reports (Windows 7):
# node.exe alone is told it runs on Windows 10, the rest of the prefix is
# left as it is.
"$HDW_WINE_RUN" reg add 'HKCU\Software\Wine\AppDefaults\node.exe' /v Version \
  /d win10 /f >/dev/null

# Runs the host script on CASES. Under Wine, Node.js fails with EBADF when
# its standard output or error is a pipe: they go to a file, read after.
run_node() {
  local name="$1" status=0
  shift
  (cd "$work" && NODE_PATH="$("$HDW_WINE_RUN" winepath -w "$modules")" "$HDW_WINE_RUN" "$node" \
    "$("$HDW_WINE_RUN" winepath -w "$HDW_ROOT/tests/hosts/node_host_test.js")" \
    "$("$HDW_WINE_RUN" winepath -w "$module_dll")" "$@") </dev/null >"$work/$name.txt" 2>&1 ||
    status=$?
  tr -d '\r' <"$work/$name.txt" | sed 's/^/  /'
  return "$status"
}

failed=0
run_node with-key answer launch-failure async-order || failed=1
trap 'hdw_restore_companion_key' EXIT
hdw_remove_companion_key || hdw_give_up "the registry case cannot be set up"
run_node without-key registry-missing || failed=1
hdw_restore_companion_key
trap - EXIT

[ "$failed" -eq 0 ] || hdw_give_up "see the lines above (output in $work)"
echo "$HDW_TEST_LABEL: PASS (answer, registry message, launch failure; call and callAsync; event loop during callAsync)"
