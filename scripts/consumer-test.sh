#!/usr/bin/env bash
# Checks one build of the module as a host developer gets it: installs it
# into $HDW_BUILD/install-<arch>, makes the ZIP with CPack and checks what it
# holds (the module and the sample companion built for the package's
# architecture), builds tests/consumer against the installed tree alone
# (find_package through CMAKE_PREFIX_PATH, the import library) and runs it
# under Wine on the sample companion, in a host of the module's own
# architecture. A consumer of the other architecture must be turned away by
# the package's version file.
#
#   scripts/consumer-test.sh win32|win64
#
# Expects the build and the Wine prefix with the companion registered
# (scripts/test.sh makes them). Prints one pass/fail line at the end; exits
# non-zero on any failure.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

arch="${1:?usage: consumer-test.sh win32|win64}"
case "$arch" in
  win32) toolchain=mingw-i686 other_toolchain=mingw-x86_64
    objdump=i686-w64-mingw32-objdump format=pei-i386 bits=32 ;;
  win64) toolchain=mingw-x86_64 other_toolchain=mingw-i686
    objdump=x86_64-w64-mingw32-objdump format=pei-x86-64 bits=64 ;;
  *) echo "unknown architecture $arch" >&2; exit 2 ;;
esac
build="$HDW_BUILD/$arch"
install="$HDW_BUILD/install-$arch"
consumer="$HDW_BUILD/consumer-$arch"

fail() {
  echo "consumer test ($arch): FAIL: $*"
  exit 1
}

# Runs a command with its output in a log; shows the log if it fails.
quietly() {
  local log="$1"
  shift
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    fail "$*"
  fi
}

# The install tree.
rm -rf "$install"
mkdir -p "$consumer"
quietly "$consumer/install.log" cmake --install "$build" --prefix "$install"
for file in bin/ExecuteHDW.dll lib/libExecuteHDW.dll.a include/ExecuteHDW.h \
  lib/cmake/ExecuteHDW/ExecuteHDWConfig.cmake \
  lib/cmake/ExecuteHDW/ExecuteHDWConfigVersion.cmake; do
  [ -f "$install/$file" ] || fail "the install tree has no $file"
done
echo "installed: $install"

# The ZIP: the install tree, the sample hosts, the companion and the README.
quietly "$consumer/cpack.log" cpack -B "$build" --config "$build/CPackConfig.cmake"
zip="$(sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p' "$consumer/cpack.log")"
[ -f "$zip" ] || fail "cpack made no ZIP (see $consumer/cpack.log)"
top="$(basename "$zip" .zip)"
listing="$(unzip -Z1 "$zip")"
for file in bin/ExecuteHDW.dll bin/hdwcall.exe lib/libExecuteHDW.dll.a \
  include/ExecuteHDW.h lib/cmake/ExecuteHDW/ExecuteHDWConfig.cmake \
  companion/KVT.exe README.md; do
  grep -qx "$top/$file" <<<"$listing" || fail "the ZIP has no $top/$file"
done
[[ "$top" == ExecuteHDW-*-"$arch" ]] ||
  fail "the ZIP's name $top does not end in -$arch"
# The module and the companion in the ZIP are built for its architecture.
unpacked="$consumer/unpacked"
rm -rf "$unpacked"
quietly "$consumer/unzip.log" unzip -q "$zip" -d "$unpacked"
for file in bin/ExecuteHDW.dll companion/KVT.exe bin/hdwcall.exe; do
  found="$("$objdump" -f "$unpacked/$top/$file" |
    sed -n 's/.*file format \(.*\)$/\1/p')"
  [ "$found" = "$format" ] ||
    fail "$top/$file is $found, expected $format"
done
echo "package: $zip ($format)"

# A host project that sees only the install tree.
rm -rf "$consumer/build"
quietly "$consumer/configure.log" \
  cmake -S "$HDW_ROOT/tests/consumer" -B "$consumer/build" \
  -DCMAKE_TOOLCHAIN_FILE="$HDW_ROOT/cmake/$toolchain.cmake" \
  -DCMAKE_PREFIX_PATH="$install" -DCMAKE_BUILD_TYPE=Release
quietly "$consumer/build.log" cmake --build "$consumer/build"
exe="$consumer/build/hdw_consumer.exe"

# Linked at load time, importing ExecuteHDW from ExecuteHDW.dll by its name.
imports="$("$objdump" -p "$exe" |
  sed -n '/DLL Name: ExecuteHDW.dll/,/^$/p')"
grep -Eq '^[[:space:]]+[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+ExecuteHDW$' \
  <<<"$imports" || fail "$exe does not import ExecuteHDW by name: $imports"

status=0
(cd "$consumer/build" && wine hdw_consumer.exe) || status=$?
if [ "$status" -ne 0 ]; then
  fail "hdw_consumer.exe exit status $status"
fi

# A project of the other architecture finds the package but is turned away
# by its version file.
rm -rf "$consumer/other"
if cmake -S "$HDW_ROOT/tests/consumer" -B "$consumer/other" \
  -DCMAKE_TOOLCHAIN_FILE="$HDW_ROOT/cmake/$other_toolchain.cmake" \
  -DCMAKE_PREFIX_PATH="$install" >"$consumer/other.log" 2>&1; then
  fail "a consumer of the other architecture was accepted (see $consumer/other.log)"
fi
grep -q "considered but not accepted" "$consumer/other.log" &&
  grep -q "ExecuteHDWConfig.cmake, version: [0-9.]* (${bits}bit)" \
    "$consumer/other.log" ||
  fail "the other architecture failed for another reason: $(cat "$consumer/other.log")"
echo "refused: a consumer of the other architecture (version file: ${bits}-bit only)"

echo "consumer test ($arch): PASS (C and C++ called ExecuteHDW through the installed package)"
