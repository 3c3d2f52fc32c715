# Sourced by the host tests of other languages (pascal-host-test.sh,
# node-host-test.sh): the architecture a test runs for, the module it loads,
# and the registry state of its cases. Sources env.sh.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/env.sh"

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
    win32 | win64) hdw_architecture "$host_arch" || exit 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
  host_bits=$HDW_ARCH_BITS host_objdump=$HDW_OBJDUMP
  module_build="${2:-$HDW_BUILD/$host_arch}"
  module_dll="$module_build/bin/ExecuteHDW.dll"
}

# Fails unless the module exists and is of the host's bitness.
hdw_check_module() {
  local format
  [ -f "$module_dll" ] || { echo "no module at $module_dll (build $host_arch first)"; return 1; }
  format="$("$host_objdump" -f "$module_dll" | sed -n 's/.*file format //p')"
  if [ "$format" != "$HDW_PE_FORMAT" ]; then
    echo "$module_dll is $format, not a $host_bits-bit module ($HDW_PE_FORMAT)"
    return 1
  fi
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
  local output="$1" source="$2" compiler
  local target=$HDW_FPC_TARGET units=$HDW_FPC_CPU-$HDW_FPC_TARGET
  shift 2
  # Debian's compiler makes x86-64 code; scripts/fpc-setup.sh builds the
  # one for i386.
  case "$HDW_FPC_CPU" in
    x86_64) compiler=/usr/bin/ppcx64 ;;
    i386) compiler="$HDW_BUILD/fpc/compiler/ppcross386" ;;
  esac
  mkdir -p "$output"
  "$compiler" -n -T"$target" -Mdelphi -O2 -vew -Sew \
    -Fu"$HDW_BUILD/fpc/rtl/units/$units" -FU"$output" -FE"$output" \
    "$@" "$source"
}
