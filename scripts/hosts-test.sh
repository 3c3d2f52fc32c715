#!/usr/bin/env bash
# The hosts in other languages against each build of the module:
#   scripts/hosts-test.sh [win32|win64]...   (default: win32 win64)
#
# Sets up the toolchains first (Free Pascal's Windows units and compiler,
# the Windows builds of Node.js and koffi; kept in the build folder) and
# prints how long that took, then runs scripts/pascal-host-test.sh and
# scripts/node-host-test.sh for each architecture against the module in
# $HDW_BUILD/<arch>. Exits non-zero when any of them fails.
#
# Expects the builds, the Wine prefix and a running wine server
# (scripts/test.sh makes them).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

archs=("$@")
[ ${#archs[@]} -gt 0 ] || archs=(win32 win64)

started=$SECONDS
"$HDW_ROOT/scripts/fpc-setup.sh" &
fpc=$!
"$HDW_ROOT/scripts/node-setup.sh" &
node=$!
status=0
wait "$fpc" || status=1
wait "$node" || status=1
echo "host toolchain set-up: $((SECONDS - started)) s"
[ "$status" -eq 0 ] || exit 1

for arch in "${archs[@]}"; do
  "$HDW_ROOT/scripts/pascal-host-test.sh" "$arch" || status=1
  "$HDW_ROOT/scripts/node-host-test.sh" "$arch" || status=1
done
exit "$status"
