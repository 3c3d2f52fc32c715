#!/usr/bin/env bash
# Checks one architecture's release archive as a host developer gets it:
# checks the build's release/SHA256SUMS, unpacks ExecuteHDW-<version>-<arch>.zip,
# checks what it holds (the module and the sample companion built for the
# archive's architecture, both import libraries, the header, the CMake
# package, the Pascal unit, the Node.js module and the C# file, the changelog
# and the README; the sample hosts where the build has a C++ run time, none
# where it has not) and that its symbols archive holds the module's symbols,
# builds tests/consumer against the unpacked tree alone (find_package
# through CMAKE_PREFIX_PATH, the import library; its C half alone where the
# build has no C++ run time) and runs it on the sample companion, in a host
# of the module's own architecture (under Wine, or in the emulated ARM64
# Wine). That projects of the other architectures are turned away is checked
# by CTest entries of their own (cmake/turned_away.cmake).
#
#   tests/consumer/consumer-test.sh win32|win64|winarm64 [BUILD-FOLDER]
#
# BUILD-FOLDER is the build of that architecture (its preset's by default).
#
# Expects the build's release archive (scripts/release.sh --arch, the CTest
# fixture release_archive) and a Wine prefix with the companion registered
# (the one CTest gives the test, or WINEPREFIX; the ARM64 lane's). Prints one
# pass/fail line at the end; exits non-zero on any failure.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/env.sh"

arch="${1:?usage: consumer-test.sh win32|win64|winarm64 [BUILD-FOLDER]}"
build="${2:-$(hdw_preset_dir "$arch")}"
hdw_architecture "$arch" || exit 2
toolchain=$HDW_TOOLCHAIN_FILE objdump=$HDW_OBJDUMP format=$HDW_PE_FORMAT
release="$build/release"
consumer="$build/consumer"

HDW_TEST_LABEL="consumer test ($arch)"

mkdir -p "$consumer"
install="$(hdw_unpack_release "$arch" "$consumer/unpacked" "$build")" ||
  hdw_give_up "the release archive did not check out against its sums or unpack"
top="$(basename "$install")"
zip="$release/$top.zip"
echo "checked: $release/SHA256SUMS"

listing="$(unzip -Z1 "$zip")"
samples=(bin/hdwcall.exe bin/hdwdemo.exe)
shipped_samples=()
[ "$HDW_CXX_RUNTIME" = 0 ] || shipped_samples=("${samples[@]}")
for file in bin/ExecuteHDW.dll "${shipped_samples[@]}" \
  lib/libExecuteHDW.dll.a lib/ExecuteHDW.lib include/ExecuteHDW.h \
  include/ExecuteHDWApi.pas node/executehdw.js dotnet/ExecuteHDW.cs \
  lib/cmake/ExecuteHDW/ExecuteHDWConfig.cmake \
  lib/cmake/ExecuteHDW/ExecuteHDWConfigVersion.cmake companion/KVT.exe \
  README.md CHANGELOG.md; do
  grep -qx "$top/$file" <<<"$listing" || hdw_give_up "the archive has no $top/$file"
done
if [ "$HDW_CXX_RUNTIME" = 0 ]; then
  for file in "${samples[@]}"; do
    ! grep -qx "$top/$file" <<<"$listing" ||
      hdw_give_up "the archive has $top/$file, which this build cannot make (no C++ run time)"
  done
fi
unzip -Z1 "$release/$top-symbols.zip" | grep -qx "$top-symbols/bin/ExecuteHDW.dll.debug" ||
  hdw_give_up "the symbols archive has no $top-symbols/bin/ExecuteHDW.dll.debug"
# The module and the programs in the archive are built for its architecture.
for file in bin/ExecuteHDW.dll companion/KVT.exe "${shipped_samples[@]:0:1}"; do
  found="$("$objdump" -f "$install/$file" |
    sed -n 's/.*file format \(.*\)$/\1/p')"
  [ "$found" = "$format" ] ||
    hdw_give_up "$top/$file is $found, expected $format"
done
echo "package: $zip ($format)"

# A host project that sees only the install tree.
c_only=OFF
[ "$HDW_CXX_RUNTIME" = 1 ] || c_only=ON
rm -rf "$consumer/build"
hdw_quietly "$consumer/configure.log" \
  cmake -S "$HDW_ROOT/tests/consumer" -B "$consumer/build" \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DHDW_CONSUMER_C_ONLY="$c_only" \
  -DCMAKE_PREFIX_PATH="$install" -DCMAKE_BUILD_TYPE=Release ||
  hdw_give_up "the consumer did not configure"
hdw_quietly "$consumer/build.log" cmake --build "$consumer/build" ||
  hdw_give_up "the consumer did not build"
exe="$consumer/build/hdw_consumer.exe"

# Linked at load time, importing ExecuteHDW from ExecuteHDW.dll by its name.
hdw_imports_by_name "$exe" || hdw_give_up "$exe does not import ExecuteHDW by name"

status=0
(cd "$consumer/build" && "${HDW_PROGRAM_RUNNER[@]}" "$exe") || status=$?
if [ "$status" -ne 0 ]; then
  hdw_give_up "hdw_consumer.exe exit status $status"
fi

echo "$HDW_TEST_LABEL: PASS (C$([ "$HDW_CXX_RUNTIME" = 0 ] || echo " and C++") called ExecuteHDW through the released package)"
