# Sourced by the host tests of other languages (pascal-host-test.sh,
# node-host-test.sh): the architecture a test runs for, the module it loads,
# and the registry state of its cases. Sources env.sh.
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

companion_key='HKLM\Software\Tavrel\KVT'

# Reads "ARCH [MODULE-BUILD]" from a test's arguments: ARCH is win32 or win64,
# MODULE-BUILD the build folder of the module of that bitness (default
# $HDW_BUILD/ARCH). Sets host_arch, host_bits, host_objdump, module_build and
# module_dll, or exits with the usage.
hdw_host_args() {
  local usage="usage: $(basename "$0") win32|win64 [module-build-folder]"
  [ $# -ge 1 ] && [ $# -le 2 ] || { echo "$usage" >&2; exit 2; }
  host_arch="$1"
  case "$host_arch" in
    win32) host_bits=32 host_objdump=i686-w64-mingw32-objdump ;;
    win64) host_bits=64 host_objdump=x86_64-w64-mingw32-objdump ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
  module_build="${2:-$HDW_BUILD/$host_arch}"
  module_dll="$module_build/bin/ExecuteHDW.dll"
}

# Fails unless the module exists and is of the host's bitness.
hdw_check_module() {
  local format
  [ -f "$module_dll" ] || { echo "no module at $module_dll (build $host_arch first)"; return 1; }
  format="$("$host_objdump" -f "$module_dll" | sed -n 's/.*file format //p')"
  case "$host_bits:$format" in
    32:pei-i386 | 64:pei-x86-64) ;;
    *) echo "$module_dll is $format, not a $host_bits-bit module"; return 1 ;;
  esac
}

# Succeeds when PROGRAM imports ExecuteHDW by name from ExecuteHDW.dll.
hdw_imports_by_name() {
  "$host_objdump" -p "$1" | sed -n '/DLL Name: ExecuteHDW.dll/,/^$/p' |
    grep -Eq '^[[:space:]]+[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+ExecuteHDW$'
}

# Removes the companion's registry key from both registry views, so that a
# call ends before it launches anything. hdw_restore_companion_key registers
# the companion again as scripts/prefix.sh does.
hdw_remove_companion_key() {
  local view
  for view in 32 64; do
    "$HDW_WINE_RUN" reg delete "$companion_key" /f "/reg:$view" >/dev/null 2>&1 || true
    if "$HDW_WINE_RUN" reg query "$companion_key" "/reg:$view" >/dev/null 2>&1; then
      echo "could not remove $companion_key from the $view-bit registry view"
      return 1
    fi
  done
}

hdw_restore_companion_key() {
  "$HDW_ROOT/scripts/prefix.sh"
}

# Compiles a Pascal program for the host's architecture with the compilers
# of scripts/fpc-setup.sh, in Delphi mode, warnings as errors:
#   hdw_fpc OUTPUT-FOLDER SOURCE [OPTIONS...]
hdw_fpc() {
  local output="$1" source="$2" compiler target units
  shift 2
  case "$host_arch" in
    win32) compiler="$HDW_BUILD/fpc/compiler/ppcross386" target=win32 units=i386-win32 ;;
    win64) compiler=/usr/bin/ppcx64 target=win64 units=x86_64-win64 ;;
  esac
  mkdir -p "$output"
  "$compiler" -n -T"$target" -Mdelphi -O2 -vew -Sew \
    -Fu"$HDW_BUILD/fpc/rtl/units/$units" -FU"$output" -FE"$output" \
    "$@" "$source"
}
