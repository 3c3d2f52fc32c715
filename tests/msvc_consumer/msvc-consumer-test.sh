#!/usr/bin/env bash
# Builds a host the way a Visual Studio user would link one, with tools that
# read and write the same formats: tests/msvc_consumer/consumer.c compiled by
# clang for the MSVC target and linked by lld-link against the installed
# ExecuteHDW.lib alone (no MinGW libraries, no C run time: the consumer has
# its own entry point and takes ExitProcess and the rest from a kernel32
# import library made here with llvm-dlltool). Then runs it under Wine on the
# sample companion.
#
#   tests/msvc_consumer/msvc-consumer-test.sh win32|win64|winarm64 [BUILD-FOLDER]
#
# BUILD-FOLDER is the build of that architecture (its preset's by default).
#
# Expects the build's release archive (scripts/release.sh --arch, the CTest
# fixture release_archive), which it checks against its sums and unpacks,
# and a Wine prefix with the companion registered (the one CTest gives the
# test, or WINEPREFIX). Prints one pass/fail line at the end.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/env.sh"

arch="${1:?usage: msvc-consumer-test.sh win32|win64|winarm64 [BUILD-FOLDER]}"
build="${2:-$(hdw_preset_dir "$arch")}"
hdw_architecture "$arch" || exit 2
target=$HDW_MSVC_TARGET machine=$HDW_DLLTOOL_MACHINE
dlltool_flags=("${HDW_DLLTOOL_FLAGS[@]}") kernel32_def=$HDW_KERNEL32_DEF
sources="$HDW_ROOT/tests/msvc_consumer"
work="$build/msvc-consumer"

HDW_TEST_LABEL="MSVC-format consumer test ($arch)"

rm -rf "$work"
mkdir -p "$work"
install="$(hdw_unpack_release "$arch" "$work/unpacked" "$build")" ||
  hdw_give_up "the release archive did not check out against its sums or unpack"
[ -f "$install/lib/ExecuteHDW.lib" ] || hdw_give_up "no lib/ExecuteHDW.lib in $install"

llvm-dlltool -m "$machine" "${dlltool_flags[@]}" -d "$sources/$kernel32_def" \
  -l "$work/kernel32.lib"
clang --target="$target" -O2 -Wall -Wextra -Werror -I"$install/include" \
  -c "$sources/consumer.c" -o "$work/consumer.obj"
# lld-link's defaults for x86 include /safeseh: the objects clang makes for
# the MSVC target and the import libraries are compatible with it, so the
# consumer links with it on, as a Visual Studio project does.
lld-link /nologo /entry:start /subsystem:console /nodefaultlib \
  "/out:$work/consumer.exe" "$work/consumer.obj" \
  "$install/lib/ExecuteHDW.lib" "$work/kernel32.lib"

imports="$(llvm-readobj --coff-imports "$work/consumer.exe")"
grep -A3 'Name: ExecuteHDW.dll' <<<"$imports" |
  grep -Eq 'Symbol: ExecuteHDW \(' ||
  hdw_give_up "consumer.exe does not import ExecuteHDW by name: $imports"

cp "$install/bin/ExecuteHDW.dll" "$work/"
status=0
(cd "$work" && "${HDW_PROGRAM_RUNNER[@]}" "$work/consumer.exe" \
  >"$work/output.txt" 2>&1) || status=$?
output="$(tr -d '\r' <"$work/output.txt")"
echo "$output"
[ "$status" -eq 0 ] || hdw_give_up "consumer.exe exit status $status"
echo "$HDW_TEST_LABEL: PASS (clang for the MSVC target, lld-link, ExecuteHDW.lib alone)"
