# Sourced by the other scripts: where the builds and the private Wine
# prefixes live, and how a build is made.
HDW_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# What the builds share: the toolchains the tests set up, the Wine prefix
# template, the release, the logs. Each build's own folder is the one its
# preset names (hdw_preset_dir).
HDW_BUILD="${HDW_BUILD:-$HDW_ROOT/build}"

# The build folder of a configure preset, as CMakePresets.json names it
# (in the checkout SOURCE, this one by default).  hdw_preset_dir PRESET [SOURCE]
hdw_preset_dir() {
  cmake -DPRESET="$1" -DSOURCE_DIR="${2:-$HDW_ROOT}" \
    -P "$HDW_ROOT/cmake/preset_binary_dir.cmake"
}
export WINEPREFIX="${WINEPREFIX:-$HDW_BUILD/wine-prefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEARCH=win64
# Runs a command with its output in a log; when it fails, shows the log and
# the command, and fails too:  hdw_quietly LOG COMMAND [ARGUMENTS...]
hdw_quietly() {
  local log="$1"
  shift
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    echo "failed: $*" >&2
    return 1
  fi
}

# The exit status of a check that could not run on this machine: reported as
# skipped, never as passed (CTest's SKIP_RETURN_CODE, Automake's 77).
HDW_SKIPPED=77
# Ends a test driver with its failure line, which begins with the driver's
# name for itself (HDW_TEST_LABEL, "consumer test (win64)" say).
#   hdw_give_up WHAT-WENT-WRONG...
hdw_give_up() {
  echo "${HDW_TEST_LABEL:-$(basename "$0")}: FAIL: $*"
  exit 1
}

# Succeeds when PROGRAM imports ExecuteHDW by name from ExecuteHDW.dll, as
# the architecture's objdump (hdw_architecture) reads it; otherwise says
# what it imports from there.  hdw_imports_by_name PROGRAM
hdw_imports_by_name() {
  local imports
  imports="$("$HDW_OBJDUMP" -p "$1" | sed -n '/DLL Name: ExecuteHDW.dll/,/^$/p')"
  # GNU objdump prints the entry's address before its hint, llvm-objdump not.
  grep -Eq '^[[:space:]]+([0-9a-f]+[[:space:]]+)?[0-9]+[[:space:]]+ExecuteHDW$' \
    <<<"$imports" && return 0
  echo "$1 imports from ExecuteHDW.dll: ${imports:-nothing}"
  return 1
}

# Installs the npm packages of FOLDER/package.json, at the exact versions of
# FOLDER/package-lock.json, with npm's FLAGS, into the folder of the machine
# cache named NAME-<key> for what the install depends on (those two files and
# the flags), unless a run before made it (hdw_cache_find); checks that each
# of FILES (under its node_modules) is there, and prints the folder. What it
# says goes to the error output, each line beginning with "NAME set-up", with
# how long the set-up took.  hdw_npm_setup NAME FOLDER "FLAGS..." FILE...
#
# These are packages for Windows, installed on Linux: --force lets npm take
# packages made for another platform, --ignore-scripts runs nothing of
# theirs. npm's download cache is made beside the install and removed once
# the install is whole: the installed tree is what is kept.
hdw_npm_setup() {
  local name="$1" folder="$2" flags key dest made file started=$SECONDS
  read -r -a flags <<<"$3"
  shift 3
  command -v npm >/dev/null || { echo "$name set-up: npm is not installed" >&2; return 1; }
  key="$({ cat "$folder/package.json" "$folder/package-lock.json"; echo "${flags[*]}"; } |
    sha256sum | cut -c1-16)"
  dest="$HDW_CACHE/$name-$key"
  if hdw_cache_find "$dest"; then
    echo "$name set-up: cached ($((SECONDS - started)) s, $dest)" >&2
    echo "$dest"
    return 0
  fi
  made="$dest.making"
  cp "$folder/package.json" "$folder/package-lock.json" "$made/"
  if ! (cd "$made" && npm ci --force --ignore-scripts "${flags[@]}" \
    --no-audit --no-fund --cache "$made/npm-cache") >"$made/npm.log" 2>&1; then
    cat "$made/npm.log" >&2
    echo "$name set-up: npm ci failed" >&2
    return 1
  fi
  for file in "$@"; do
    [ -f "$made/node_modules/$file" ] ||
      { echo "$name set-up: npm installed no $file" >&2; return 1; }
  done
  rm -rf "$made/npm-cache"
  hdw_cache_keep "$dest"
  echo "$name set-up: installed in $((SECONDS - started)) s ($dest)" >&2
  echo "$dest"
}

# For the host tests of other languages (tests/hosts): the architecture a
# test runs for, the module it loads, and the registry state of its cases.
hdw_companion_key='HKLM\Software\Tavrel\KVT'

# Reads "ARCH [MODULE-BUILD]" from a test's arguments: ARCH is win32 or win64,
# MODULE-BUILD the build folder of the module of that bitness (default: the
# folder of the preset ARCH). Sets host_arch, host_bits, host_objdump,
# module_build and module_dll, or exits with the usage. The companion the
# host's cases register is that build's (HDW_BIN).
hdw_host_args() {
  local usage="usage: $(basename "$0") win32|win64 [module-build-folder]"
  [ $# -ge 1 ] && [ $# -le 2 ] || { echo "$usage" >&2; exit 2; }
  host_arch="$1"
  case "$host_arch" in
    win32 | win64) hdw_architecture "$host_arch" || exit 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
  host_bits=$HDW_ARCH_BITS host_objdump=$HDW_OBJDUMP
  module_build="${2:-$(hdw_preset_dir "$host_arch")}"
  module_dll="$module_build/bin/ExecuteHDW.dll"
  export HDW_BIN="$module_build/bin"
}

# Ends a host test as skipped (HDW_SKIPPED) when the host is 32-bit and
# 32-bit code is emulated here (HDW_I386_EMULATED=1, which the build sets
# for its tests when it is configured), saying WHY the host cannot run there.
#   hdw_skip_where_i386_emulated WHY
hdw_skip_where_i386_emulated() {
  [ "$host_arch" = win32 ] && [ "${HDW_I386_EMULATED:-0}" = 1 ] || return 0
  echo "$HDW_TEST_LABEL: SKIPPED: 32-bit code is emulated here, and $1"
  exit "$HDW_SKIPPED"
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
    "$HDW_WINE_RUN" reg delete "$hdw_companion_key" /f "/reg:$view" >/dev/null 2>&1 || true
    if "$HDW_WINE_RUN" reg query "$hdw_companion_key" "/reg:$view" >/dev/null 2>&1; then
      echo "could not remove $hdw_companion_key from the $view-bit registry view"
      return 1
    fi
  done
}

hdw_restore_companion_key() {
  "$HDW_ROOT/scripts/prefix.sh"
}

# What set-up makes once for the machine, kept outside the checkout so that
# a new clone finds it: the Wine prefix template, the Free Pascal units and
# compiler, the npm packages of the Node.js and .NET hosts.
HDW_CACHE="${HDW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/executehdw}"

# A folder of the machine cache is named by what its contents depend on, so
# that a folder found there is never stale. It is made in FOLDER.making and
# renamed into place when whole, so that a run stopped half-way leaves
# nothing a later run would take for made; two runs at once (two clones'
# tests) take turns through the lock FOLDER.lock, held until the calling
# script ends, the second finding the first's result.
#   hdw_cache_find FOLDER  succeeds when FOLDER was made; otherwise empties
#                          FOLDER.making for the caller to fill, and fails
#   hdw_cache_keep FOLDER  renames the filled FOLDER.making to FOLDER
hdw_cache_find() {
  mkdir -p "$(dirname "$1")"
  exec {hdw_cache_lock}>"$1.lock"
  if ! flock -n "$hdw_cache_lock"; then
    echo "waiting for $1: $(cat "$1.holder" 2>/dev/null || echo "another run") holds it" >&2
    flock "$hdw_cache_lock"
  fi
  echo "pid $$ in $PWD, since $(date '+%F %T')" >"$1.holder"
  [ ! -d "$1" ] || return 0
  rm -rf "$1.making"
  mkdir -p "$1.making"
  return 1
}

hdw_cache_keep() {
  mv "$1.making" "$1"
}

# The freshly made Wine prefix that the tests' prefixes are copied from
# (scripts/wine-prefixes.sh), one per version of Wine: where 32-bit code is
# emulated, making it takes minutes.
hdw_wine_version="$(/usr/lib/wine/wine64 --version 2>/dev/null | tr -cs 'A-Za-z0-9.\n' '-' | sed 's/-$//' || true)"
export HDW_WINE_TEMPLATE="${HDW_WINE_TEMPLATE:-$HDW_CACHE/wine-template-${hdw_wine_version:-none}}"
# Every Windows program, the platform's own included, starts through this.
HDW_WINE_RUN="$HDW_ROOT/scripts/wine-run"
# The two builds of the module, one per preset of CMakePresets.json: win32
# (i686, PE32) and win64 (x86-64, PE32+), each in its preset's folder.
HDW_ARCHES=(win32 win64)
# What the release packs: those two and the ARM64 build (preset winarm64,
# aarch64, PE32+, with clang; its tests run in an emulated ARM64 Wine).
HDW_RELEASE_ARCHES=(win32 win64 winarm64)
# The programs scripts/run.sh and scripts/prefix.sh use: the 32-bit build's.
HDW_BIN="${HDW_BIN:-$(hdw_preset_dir win32)/bin}"

# Installs what is missing (the project's set-up).
hdw_install() {
  "$HDW_ROOT/scripts/install-deps.sh"
}

# Configures one build with its preset, in the preset's folder, and builds it.
hdw_build_arch() {
  local arch=$1
  (cd "$HDW_ROOT" && cmake --preset "$arch" >/dev/null &&
    cmake --build --preset "$arch" -j "$(nproc)")
}

# Reads the facts of an architecture (HDW_OBJDUMP, HDW_PE_FORMAT,
# HDW_TOOLCHAIN_FILE, HDW_NODE_PACKAGE and the rest) from the file its
# configured build wrote; they are written once, in its toolchain file.
#   hdw_architecture win32|win64
hdw_architecture() {
  local facts
  facts="$(hdw_preset_dir "$1")/architecture.env" || return
  if [ ! -f "$facts" ]; then
    echo "no $facts: configure the $1 build first (cmake --preset $1)" >&2
    return 1
  fi
  source "$facts"
}

# Checks an architecture's release archive against the SHA256SUMS beside it
# (scripts/release.sh --arch writes them to the folder release/ of the
# build, the preset ARCH's by default) and unpacks it into DEST, which it
# empties first; prints the unpacked tree's folder.
#   hdw_unpack_release ARCH DEST [BUILD-FOLDER]
hdw_unpack_release() {
  local arch="$1" dest="$2" release zip
  release="${3:-$(hdw_preset_dir "$arch")}/release"
  if [ ! -f "$release/SHA256SUMS" ]; then
    echo "no $release/SHA256SUMS (scripts/release.sh --arch $arch makes it)" >&2
    return 1
  fi
  # The sums first: nothing is unpacked that does not match them.
  (cd "$release" && sha256sum --quiet -c SHA256SUMS) >&2 || return
  zip="$(echo "$release"/ExecuteHDW-*-"$arch".zip)"
  rm -rf "$dest"
  mkdir -p "$dest"
  unzip -q "$zip" -d "$dest" >&2 || return
  echo "$dest/$(basename "$zip" .zip)"
}

# Makes TO a copy of the Wine prefix FROM, whose server has ended: the
# registry and the user folders copied, the Windows folder (over a gigabyte,
# never written by the tests) linked file by file where both are on one file
# system.  hdw_copy_prefix FROM TO
hdw_copy_prefix() {
  local from=$1 to=$2 entry
  rm -rf "$to"
  mkdir -p "$to/drive_c"
  # .update-timestamp too: without it Wine sets the copy up again at once.
  cp -a "$from/dosdevices" "$from"/*.reg "$from/.update-timestamp" "$to/"
  for entry in "$from/drive_c"/*; do
    if [ "$(basename "$entry")" = windows ]; then
      cp -al "$entry" "$to/drive_c/" 2>/dev/null || cp -a "$entry" "$to/drive_c/"
    else
      cp -a "$entry" "$to/drive_c/"
    fi
  done
}

# The 32-bit build: what scripts/run.sh and the default prefix use.
hdw_build() {
  hdw_build_arch win32
}

# Keeps one wine server up for the whole run and stops it (only this
# prefix's) when the calling script ends.
hdw_start_wineserver() {
  mkdir -p "$WINEPREFIX"
  "$HDW_WINE_RUN" --start-server
  trap '"$HDW_WINE_RUN" --stop-server' EXIT
}
