#!/usr/bin/env bash
# Checks the ARM64 release archive as a host developer gets it:
#   tests/arm64/package-test.sh [BUILD-FOLDER]
#
# Checks the archive against its sums and unpacks it (scripts/release.sh
# --arch winarm64, the CTest fixture release_archive), checks what it holds
# (the module and the sample companion built for ARM64, both import
# libraries, the header, the CMake package, the Pascal unit, the Node.js
# module and the C# file, the changelog and the README; no sample hosts,
# which need a C++ run time) and that its symbols archive holds the module's
# symbols; builds the C half of tests/consumer against the unpacked tree
# alone (find_package, the import library) with the ARM64 toolchain and runs
# it in the ARM64 Wine lane on the sample companion. Projects for x86-64 and
# for x86 find the package and are turned away by its version file: the
# processor family and the pointer size.
#
# BUILD-FOLDER is the ARM64 build (the preset winarm64's by default). Expects
# the lane with the build's companion registered (the CTest fixture
# arm64_lane). Prints one pass/fail line at the end.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/env.sh"

arch=winarm64
build="${1:-$(hdw_preset_dir "$arch")}"
hdw_architecture "$arch" || exit 2
HDW_TEST_LABEL="package test ($arch)"
work="$build/consumer"

mkdir -p "$work"
install="$(hdw_unpack_release "$arch" "$work/unpacked" "$build")" ||
  hdw_give_up "the release archive did not check out against its sums or unpack"
top="$(basename "$install")"
zip="$build/release/$top.zip"
echo "checked: $build/release/SHA256SUMS"

listing="$(unzip -Z1 "$zip")"
for file in bin/ExecuteHDW.dll lib/libExecuteHDW.dll.a lib/ExecuteHDW.lib \
  include/ExecuteHDW.h include/ExecuteHDWApi.pas node/executehdw.js \
  dotnet/ExecuteHDW.cs lib/cmake/ExecuteHDW/ExecuteHDWConfig.cmake \
  lib/cmake/ExecuteHDW/ExecuteHDWConfigVersion.cmake companion/KVT.exe \
  README.md CHANGELOG.md; do
  grep -qx "$top/$file" <<<"$listing" || hdw_give_up "the archive has no $top/$file"
done
if grep -q "^$top/bin/hdw" <<<"$listing"; then
  hdw_give_up "the archive has sample hosts, which this build cannot make: $(grep "^$top/bin/hdw" <<<"$listing")"
fi
unzip -Z1 "$build/release/$top-symbols.zip" | grep -qx "$top-symbols/bin/ExecuteHDW.dll.debug" ||
  hdw_give_up "the symbols archive has no $top-symbols/bin/ExecuteHDW.dll.debug"
for file in bin/ExecuteHDW.dll companion/KVT.exe; do
  found="$("$HDW_OBJDUMP" -f "$install/$file" | sed -n 's/.*file format \(.*\)$/\1/p')"
  [ "$found" = "$HDW_PE_FORMAT" ] ||
    hdw_give_up "$top/$file is $found, expected $HDW_PE_FORMAT"
done
echo "package: $zip ($HDW_PE_FORMAT)"

# A C host project that sees only the install tree, built for ARM64.
rm -rf "$work/build"
hdw_quietly "$work/configure.log" \
  cmake -S "$HDW_ROOT/tests/consumer" -B "$work/build" -DHDW_CONSUMER_C_ONLY=ON \
  -DCMAKE_TOOLCHAIN_FILE="$HDW_TOOLCHAIN_FILE" \
  -DCMAKE_PREFIX_PATH="$install" -DCMAKE_BUILD_TYPE=Release ||
  hdw_give_up "the consumer did not configure"
hdw_quietly "$work/build.log" cmake --build "$work/build" ||
  hdw_give_up "the consumer did not build"
output="$("$HDW_ROOT/scripts/arm64-lane.sh" run "$work/build/hdw_consumer.exe" 2>&1 |
  tr -d '\r')" || hdw_give_up "hdw_consumer.exe failed: $output"
echo "$output"
grep -q '^C: pass' <<<"$output" || hdw_give_up "expected 'C: pass', got: $output"

# Projects of the other architectures find the package but are turned away.
for other in x86_64 i686; do
  case "$other" in
    x86_64) reason="(arm64)" ;;
    i686) reason="(64bit)" ;;
  esac
  rm -rf "$work/other-$other"
  if cmake -S "$HDW_ROOT/tests/consumer" -B "$work/other-$other" \
    -DCMAKE_TOOLCHAIN_FILE="$HDW_ROOT/cmake/mingw-$other.cmake" \
    -DCMAKE_PREFIX_PATH="$install" >"$work/other-$other.log" 2>&1; then
    hdw_give_up "a consumer for $other was accepted (see $work/other-$other.log)"
  fi
  grep -q "considered but not accepted" "$work/other-$other.log" &&
    grep -qF "ExecuteHDWConfig.cmake, version: 1" "$work/other-$other.log" &&
    grep -qF "$reason" "$work/other-$other.log" ||
    hdw_give_up "the $other consumer failed for another reason than $reason: $(cat "$work/other-$other.log")"
  echo "refused: a consumer for $other $reason"
done

echo "$HDW_TEST_LABEL: PASS (the archive as released, a C consumer built against it and run in the ARM64 Wine lane, x86-64 and x86 consumers turned away)"
