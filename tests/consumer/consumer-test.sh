#!/usr/bin/env bash
# Checks one architecture's release archive as a host developer gets it:
# checks build/<arch>/release/SHA256SUMS, unpacks ExecuteHDW-<version>-<arch>.zip,
# checks what it holds (the module and the sample companion built for the
# archive's architecture, both import libraries, the header, the CMake
# package, the Pascal unit, the Node.js module and the C# file, the changelog and the
# README) and that its symbols archive holds the module's symbols, builds
# tests/consumer against the unpacked tree alone (find_package through
# CMAKE_PREFIX_PATH, the import library) and runs it under Wine on the sample
# companion, in a host of the module's own architecture. A consumer of the
# other architecture (its toolchain file named by this one's) must be turned
# away by the package's version file; the other build is not needed.
#
#   tests/consumer/consumer-test.sh win32|win64 [BUILD-FOLDER]
#
# BUILD-FOLDER is the build of that architecture (its preset's by default).
#
# Expects the build's release archive (scripts/release.sh --arch, the CTest
# fixture release_archive) and a Wine prefix with the companion registered
# (the one CTest gives the test, or WINEPREFIX). Prints one pass/fail line
# at the end; exits non-zero on any failure.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/env.sh"

arch="${1:?usage: consumer-test.sh win32|win64 [BUILD-FOLDER]}"
build="${2:-$(hdw_preset_dir "$arch")}"
hdw_architecture "$arch" || exit 2
toolchain=$HDW_TOOLCHAIN_FILE objdump=$HDW_OBJDUMP format=$HDW_PE_FORMAT
other_toolchain=$HDW_OTHER_TOOLCHAIN_FILE bits=$HDW_ARCH_BITS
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
for file in bin/ExecuteHDW.dll bin/hdwcall.exe bin/hdwdemo.exe \
  lib/libExecuteHDW.dll.a lib/ExecuteHDW.lib include/ExecuteHDW.h \
  include/ExecuteHDWApi.pas node/executehdw.js dotnet/ExecuteHDW.cs \
  lib/cmake/ExecuteHDW/ExecuteHDWConfig.cmake \
  lib/cmake/ExecuteHDW/ExecuteHDWConfigVersion.cmake companion/KVT.exe \
  README.md CHANGELOG.md; do
  grep -qx "$top/$file" <<<"$listing" || hdw_give_up "the archive has no $top/$file"
done
unzip -Z1 "$release/$top-symbols.zip" | grep -qx "$top-symbols/bin/ExecuteHDW.dll.debug" ||
  hdw_give_up "the symbols archive has no $top-symbols/bin/ExecuteHDW.dll.debug"
# The module and the programs in the archive are built for its architecture.
for file in bin/ExecuteHDW.dll companion/KVT.exe bin/hdwcall.exe; do
  found="$("$objdump" -f "$install/$file" |
    sed -n 's/.*file format \(.*\)$/\1/p')"
  [ "$found" = "$format" ] ||
    hdw_give_up "$top/$file is $found, expected $format"
done
echo "package: $zip ($format)"

# A host project that sees only the install tree.
rm -rf "$consumer/build"
hdw_quietly "$consumer/configure.log" \
  cmake -S "$HDW_ROOT/tests/consumer" -B "$consumer/build" \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_PREFIX_PATH="$install" -DCMAKE_BUILD_TYPE=Release ||
  hdw_give_up "the consumer did not configure"
hdw_quietly "$consumer/build.log" cmake --build "$consumer/build" ||
  hdw_give_up "the consumer did not build"
exe="$consumer/build/hdw_consumer.exe"

# Linked at load time, importing ExecuteHDW from ExecuteHDW.dll by its name.
hdw_imports_by_name "$exe" || hdw_give_up "$exe does not import ExecuteHDW by name"

status=0
(cd "$consumer/build" && "$HDW_WINE_RUN" hdw_consumer.exe) || status=$?
if [ "$status" -ne 0 ]; then
  hdw_give_up "hdw_consumer.exe exit status $status"
fi

# A project of the other architecture finds the package but is turned away
# by its version file.
rm -rf "$consumer/other"
if cmake -S "$HDW_ROOT/tests/consumer" -B "$consumer/other" \
  -DCMAKE_TOOLCHAIN_FILE="$other_toolchain" \
  -DCMAKE_PREFIX_PATH="$install" >"$consumer/other.log" 2>&1; then
  hdw_give_up "a consumer of the other architecture was accepted (see $consumer/other.log)"
fi
grep -q "considered but not accepted" "$consumer/other.log" &&
  grep -q "ExecuteHDWConfig.cmake, version: [0-9.]* (${bits}bit)" \
    "$consumer/other.log" ||
  hdw_give_up "the other architecture failed for another reason: $(cat "$consumer/other.log")"
echo "refused: a consumer of the other architecture (version file: ${bits}-bit only)"

echo "$HDW_TEST_LABEL: PASS (C and C++ called ExecuteHDW through the released package)"
