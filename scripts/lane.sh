#!/usr/bin/env bash
# The Wine lanes: Windows programs run under a Wine of a Debian release and
# architecture of their own, unpacked into a root in the cache. A lane is one
# entry of the table below (lane_definition): its Debian release, its
# architectures, its Wine packages, and the processor qemu's user-mode
# emulator runs its programs on, if any.
#
#   lane   release   architectures  Wine                     emulated
#   arm64  bookworm  arm64          wine wine64 (Wine 8)     aarch64
#   wine10 trixie    amd64 i386     wine wine64 wine32       (native)
#                                   (Wine 10)
#
#   lane.sh LANE make            makes the lane in the cache when it is
#                                missing or stale, and prints its folder
#   lane.sh LANE prefix DIR BIN  makes DIR a Wine prefix of the lane for one
#                                build's tests: a copy of the lane's own,
#                                with BIN/KVT.exe installed in
#                                C:\Program Files\tavrel\KVT and registered
#                                as InstallDir
#   lane.sh LANE run PROGRAM [ARGUMENTS...]
#                                runs a Windows program in the lane, in the
#                                Wine prefix HDW_LANE_PREFIX, and exits with
#                                its exit status
#
# A lane is a folder of the cache, <cache>/lane-LANE/<hash>, named by a hash
# of what defines it (lane_recipe: the Debian sources, the architectures, the
# packages, how the root is made), so that another recipe makes another
# lane:
#
#   <hash>/root     the root, Wine installed (read-only to programs)
#   <hash>/prefix   the Wine prefix the builds' prefixes are copied from (no
#                   display, no crash debugger)
#   <hash>/view     where each run lays out its view of the root
#   <hash>.lock     held while the lane is looked for or made (hdw_cache_find)
#   apt/            the apt that resolves and downloads the lane's packages,
#                   with its own sources (the machine's, for the lane's
#                   release), lists and downloads (nothing in /etc/apt)
#
# The root is not installed but unpacked: a private apt resolves the
# packages (the Essential set and Wine) and downloads them, and each is
# extracted with dpkg-deb. None of their maintainer scripts runs; what they
# would have done that Wine needs (the users and groups, the library cache,
# the wine commands' alternatives) is done here.
#
# Every run, the making of the lane included, happens in namespaces of its
# own (unshare: user, mount and process ids), and needs no root:
#   - for an emulated lane, binfmt_misc is mounted afresh there, and qemu
#     registered in it for the lane's processor under the name
#     executehdw-<processor> (Debian's qemu-user-static line, with the F
#     flag, so that the root needs no emulator of its own); the machine's
#     binfmt_misc is never touched;
#   - the view is a tmpfs holding the root's folders bound read-only, a
#     /proc and /dev, an empty /tmp and home, the Wine prefix at /prefix,
#     and the folder PROGRAM is in (and the folders named in
#     HDW_LANE_SHARE, separated by colons) at their own paths, so that Z:\
#     paths of this machine work;
#   - once the program has ended, the wine server is given a few seconds to
#     write the registry and end; then the namespace's first process ends,
#     and with it every process and mount of the run. Nothing of a run
#     outlives it, and no run sees another's: two builds' tests, in two
#     clones, run side by side, each in its own prefix.
# A run has a deadline (HDW_LANE_DEADLINE seconds, 600 by default): past
# it, the run is ended with everything in it, and fails with 124 and a line
# that says so.
set -euo pipefail

self="$(realpath "${BASH_SOURCE[0]}")"
readonly self
source "$(dirname "$self")/apt.sh"
source "$(dirname "$self")/env.sh"
[ $# -ge 2 ] || { sed -n '/^#   lane.sh LANE make/,/^#$/p' "$self" | sed 's/^# \{0,1\}//' >&2; exit 2; }
readonly lane_name=$1
shift
readonly deadline="${HDW_LANE_DEADLINE:-600}"
# Raised whenever the way a root or a prefix is made changes.
readonly recipe_version=4
readonly binfmt=/proc/sys/fs/binfmt_misc
machine_release="$(. /etc/os-release && echo "$VERSION_CODENAME")"
readonly machine_release

# The lane's entry of the table above: release, architectures (the first
# is the root's own), packages and the emulated processor (none: native).
case "$lane_name" in
  arm64)
    release=$machine_release architectures=(arm64) packages=(wine wine64)
    emulated=aarch64
    ;;
  wine10)
    release=trixie architectures=(amd64 i386)
    packages=(wine wine64 wine32:i386) emulated=""
    ;;
  *)
    echo "lane.sh: no lane named '$lane_name' (arm64, wine10)" >&2
    exit 2
    ;;
esac
readonly lane_release=$release
readonly architectures packages emulated
unset release
readonly lanes="${HDW_LANES:-$HDW_CACHE}/lane-$lane_name"
readonly binfmt_conf=/usr/lib/binfmt.d/qemu-$emulated.conf
# How long the wine server may take to end once the program has ended.
readonly server_grace=20
readonly companion_dir='C:\Program Files\tavrel\KVT'

say() { echo "lane $lane_name: $*" >&2; }
fail() {
  say "$*"
  exit 1
}

usage() {
  sed -n '/^#   lane.sh LANE make/,/^#$/p' "$self" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

now() { date +%s.%N; }
since() { awk -v from="$1" -v to="$(now)" 'BEGIN { printf "%.1f", to - from }'; }

# --- what the lane is made of ----------------------------------------------

# Everything that defines the lane.
lane_recipe() {
  echo "recipe $recipe_version"
  echo "lane $lane_name: $lane_release, ${architectures[*]}, emulated: ${emulated:-no}"
  echo "packages ${packages[*]} and the Essential set"
  hdw_apt_sources deb "$lane_release"
}

lane_dir() { echo "$lanes/$(lane_recipe | sha256sum | cut -c1-16)"; }

# --- the namespaces of a run -------------------------------------------------

# COMMAND in namespaces of its own (see above): in the view of the lane
# LANE with the prefix PREFIX (none: the lane's root itself, writable, as
# its /), the folders of BINDS (separated by newlines) bound, in WORKDIR.
#   in_lane LANE PREFIX BINDS WORKDIR COMMAND...
in_lane() {
  exec unshare --user --map-root-user --mount --propagation private --pid --fork \
    --kill-child -- "$self" "$lane_name" __inside "$@"
}

# The first process of the namespaces: this machine's programs (mount,
# chroot) make the view, then the root's take over.
inside() {
  local lane=$1 prefix=$2 binds=$3 workdir=$4 view
  shift 4
  [ -z "$emulated" ] || register_binfmt
  if [ -z "$prefix" ]; then
    view=$lane/root
  else
    view=$lane/view
    lay_out_view "$lane/root" "$view" "$prefix"
  fi
  bind_folders "$view" "$binds"
  # An environment of the root's own (a Wine prefix of this machine must not
  # leak in), but for what the tests tell the program: GoogleTest's sharding
  # and the project's own settings.
  local passed=()
  mapfile -t passed < <(env | grep -E '^(GTEST|HDW)_[A-Z0-9_]*=' || true)
  # shellcheck disable=SC2016 # the inner shell expands them
  chroot "$view" /usr/bin/env -i HOME=/root USER=root LANG=C.UTF-8 \
    PATH=/usr/local/bin:/usr/bin:/bin WINEPREFIX=/prefix \
    WINEDEBUG="${WINEDEBUG:--all}" "${passed[@]}" /bin/sh -c '
      cd "$1" 2>/dev/null || cd /
      grace=$2
      shift 2
      status=0
      "$@" || status=$?
      if [ -d /prefix/drive_c ]; then
        timeout "$grace" wineserver -w 2>/dev/null || wineserver -k 2>/dev/null || true
      fi
      exit "$status"' sh "$workdir" "$server_grace" "$@"
}

register_binfmt() {
  local line
  [ -f "$binfmt_conf" ] || fail "no $binfmt_conf: run scripts/install-deps.sh"
  mount -t binfmt_misc binfmt_misc "$binfmt"
  line="$(sed "s/^:[^:]*:/:executehdw-$emulated:/" "$binfmt_conf")"
  # Without the F flag the emulator would be looked for inside the root.
  [[ $line =~ :[A-Z]*F[A-Z]*$ ]] || line+=F
  echo "$line" >"$binfmt/register"
}

lay_out_view() {
  local root=$1 view=$2 prefix=$3 entry name
  mount -t tmpfs -o mode=755 lane-view "$view"
  for entry in "$root"/*; do
    name=${entry##*/}
    case "$name" in proc | dev | tmp | root | prefix) continue ;; esac
    if [ -L "$entry" ]; then
      cp -P "$entry" "$view/$name"
    elif [ -d "$entry" ]; then
      mkdir "$view/$name"
      mount --bind "$entry" "$view/$name"
      mount -o remount,bind,ro "$view/$name"
    fi
  done
  mkdir "$view/proc" "$view/dev" "$view/tmp" "$view/root" "$view/prefix"
  mount -t proc proc "$view/proc"
  mount --rbind /dev "$view/dev"
  mount -t tmpfs -o mode=1777 lane-tmp "$view/tmp"
  mount -t tmpfs -o mode=700 lane-home "$view/root"
  mount --bind "$prefix" "$view/prefix"
}

# Outer folders first, so that an inner one is bound over them.
bind_folders() {
  local view=$1 binds=$2 dir
  while IFS= read -r dir; do
    [ -n "$dir" ] || continue
    mkdir -p "$view$dir"
    mount --bind "$dir" "$view$dir"
  done < <(awk 'NF { print length, $0 }' <<<"$binds" | sort -n -u | cut -d' ' -f2-)
}

# --- making the lane ---------------------------------------------------------

fetch_packages() {
  local apt_dir=$lanes/apt essential
  hdw_private_apt "$apt_dir" deb "$lane_release" "${architectures[@]}"
  essential="$(apt-cache "${hdw_apt[@]}" dumpavail |
    awk 'BEGIN { RS = "" } /(^|\n)Essential: yes/ {
           if (match($0, /(^|\n)Package: [^\n]+/)) {
             name = substr($0, RSTART, RLENGTH); sub(/.*Package: /, "", name)
             print name } }' | sort -u)"
  # shellcheck disable=SC2086 # one package a word
  apt-get "${hdw_apt[@]}" -q -y install --download-only \
    "${packages[@]}" $essential >"$apt_dir/download.log" 2>&1 || {
    cat "$apt_dir/download.log" >&2
    return 1
  }
  # The files of this resolution (the download folder may hold older
  # versions too): "Inst NAME (VERSION SUITE [ARCH])" of the same resolution,
  # simulated, as apt names the files (an epoch's colon as %3a).
  # shellcheck disable=SC2086
  apt-get "${hdw_apt[@]}" -q -s install "${packages[@]}" $essential |
    awk '/^Inst / { version = $3; sub(/^\(/, "", version); sub(/:/, "%3a", version)
                    match($0, /\[[a-z0-9]+\]\)/); arch = substr($0, RSTART + 1, RLENGTH - 3)
                    name = $2; sub(/:.*/, "", name)
                    print name "_" version "_" arch ".deb" }' >"$apt_dir/packages.txt"
}

unpack_root() {
  local root=$1 archives=$lanes/apt/cache/archives file count=0 stable
  mkdir -p "$root/usr/bin" "$root/usr/sbin" "$root/usr/lib"
  # Merged /usr, as Debian 12's debootstrap makes it; tar keeps the links.
  ln -s usr/bin "$root/bin"
  ln -s usr/sbin "$root/sbin"
  ln -s usr/lib "$root/lib"
  while read -r file; do
    [ -f "$archives/$file" ] || fail "no downloaded $file"
    dpkg-deb --fsys-tarfile "$archives/$file" |
      tar -x --keep-directory-symlink -C "$root"
    count=$((count + 1))
  done <"$lanes/apt/packages.txt"
  say "unpacked $count packages"
  # What the maintainer scripts would have done that Wine needs: users and
  # groups (base-passwd), the wine commands (the wine package's alternatives
  # point each at its -stable name), the library cache.
  cp "$root/usr/share/base-passwd/passwd.master" "$root/etc/passwd"
  cp "$root/usr/share/base-passwd/group.master" "$root/etc/group"
  for stable in "$root"/usr/bin/*-stable; do
    [ -e "${stable%-stable}" ] || ln -s "${stable##*/}" "${stable%-stable}"
  done
  mark_zlib_builtin "$root"
  [ -x "$root/usr/bin/wine" ] || fail "no wine in the unpacked root"
}

# Wine 10 takes zlib from Debian's libz-mingw-w64: libwine's maintainer
# script copies each zlib1.dll into Wine's folder of its architecture,
# marked as a builtin DLL (the text at offset 64 of its DOS header).
mark_zlib_builtin() {
  local root=$1 wine_dir mingw_arch wine_arch zlib out
  for wine_dir in "$root"/usr/lib/*-linux-gnu/wine; do
    for mingw_arch in i686 x86_64; do
      wine_arch=$mingw_arch
      [ "$mingw_arch" != i686 ] || wine_arch=i386
      zlib=$root/usr/$mingw_arch-w64-mingw32/lib/zlib1.dll
      out=$wine_dir/$wine_arch-windows/zlib1.dll
      [ -f "$zlib" ] && [ -d "${out%/*}" ] || continue
      {
        head -c 64 "$zlib"
        printf 'Wine builtin DLL\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0'
        tail -c +97 "$zlib"
      } >"$out"
    done
  done
}

# The registry values of every prefix of the lane: no display, and no crash
# debugger in either registry view (a crash ends the program at once,
# instead of waiting on a dialog that nobody can answer).
readonly prefix_settings='
  wine reg add "HKCU\Software\Wine\Drivers" /v Graphics /d null /f &&
  for view in 64 32; do
    wine reg add "HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug" \
      /v Auto /t REG_SZ /d 1 /reg:$view /f &&
    wine reg add "HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug" \
      /v Debugger /t REG_SZ /d "" /reg:$view /f || exit 1
  done'

make_prefix() {
  local lane=$1
  mkdir -p "$lane/prefix" "$lane/view"
  "$self" "$lane_name" __in_lane "$lane" "$lane/prefix" "" / /bin/sh -c \
    "wineboot -i && $prefix_settings" </dev/null >"$lane/wineboot.log" 2>&1 || {
    cat "$lane/wineboot.log" >&2
    fail "making the lane's Wine prefix failed"
  }
}

make_lane() {
  local lane making started other
  lane="$(lane_dir)"
  if hdw_cache_find "$lane"; then
    echo "$lane"
    return 0
  fi
  started=$(now)
  making=$lane.making
  say "making the lane $lane"
  fetch_packages
  say "resolved and downloaded $(wc -l <"$lanes/apt/packages.txt") packages ($(since "$started") s)"
  unpack_root "$making/root"
  "$self" "$lane_name" __in_lane "$making" "" "" / /sbin/ldconfig
  say "unpacked the root ($(since "$started") s)"
  make_prefix "$making"
  say "made the Wine prefix ($(since "$started") s)"
  hdw_cache_keep "$lane"
  # Lanes of other recipes go; the downloads stay for apt to reuse.
  for other in "$lanes"/*; do
    [ -d "$other" ] && [ "$other" != "$lane" ] && [ "$other" != "$lanes/apt" ] &&
      rm -rf "$other"
  done
  say "lane ready: $(du -sh "$lane" | cut -f1) in $(since "$started") s"
  echo "$lane"
}

# --- subcommands -------------------------------------------------------------

cmd_prefix() {
  [ $# -eq 2 ] || usage
  local dir=$1 bin=$2 lane started
  [ -f "$bin/KVT.exe" ] || fail "no $bin/KVT.exe"
  lane="$(make_lane)"
  started=$(now)
  hdw_copy_prefix "$lane/prefix" "$dir"
  mkdir -p "$dir/drive_c/Program Files/tavrel/KVT"
  cp "$bin/KVT.exe" "$dir/drive_c/Program Files/tavrel/KVT/KVT.exe"
  # The view 32-bit programs see, as scripts/prefix.sh writes it.
  "$self" "$lane_name" __in_lane "$lane" "$dir" "" / wine reg add "$hdw_companion_key" \
    /v InstallDir /t REG_SZ /d "$companion_dir" /reg:32 /f </dev/null ||
    fail "registering the companion in $dir failed"
  say "prefix ready: $dir, the companion from $bin/KVT.exe ($(since "$started") s)"
}

cmd_run() {
  [ $# -ge 1 ] || usage
  local lane program=$1 prefix binds="" workdir dir extra started status=0
  shift
  prefix="${HDW_LANE_PREFIX:-}"
  [ -d "$prefix/drive_c" ] ||
    fail "HDW_LANE_PREFIX names no Wine prefix of the lane (lane.sh $lane_name prefix makes one): '$prefix'"
  lane="$(lane_dir)"
  [ -d "$lane" ] || fail "no lane in $lane (lane.sh $lane_name make makes it)"
  # A program of this machine runs from its own folder, bound at its own
  # path; anything else (reg, cmd, a C:\ path) goes to Wine as it is.
  if [ -f "$program" ]; then
    program="$(realpath "$program")"
    binds="$(dirname "$program")"
  fi
  if [ -n "${HDW_LANE_SHARE:-}" ]; then
    IFS=: read -r -a extra <<<"$HDW_LANE_SHARE"
    for dir in "${extra[@]}"; do
      [ -d "$dir" ] && binds+=$'\n'"$(realpath "$dir")"
    done
  fi
  # The current folder where the program sees it, else the program's.
  workdir="$(dirname "$program")"
  while IFS= read -r dir; do
    [ -n "$dir" ] || continue
    case "$PWD/" in "$dir"/*) workdir=$PWD ;; esac
  done <<<"$binds"
  started=$SECONDS
  timeout --kill-after=10 "$deadline" \
    "$self" "$lane_name" __in_lane "$lane" "$(realpath "$prefix")" "$binds" "$workdir" \
    wine "$program" "$@" || status=$?
  [ "$status" -ne 124 ] ||
    say "FAIL: $program passed its deadline of $deadline s (HDW_LANE_DEADLINE) and was ended after $((SECONDS - started)) s"
  return "$status"
}

[ $# -ge 1 ] || usage
action=$1
shift
case "$action" in
  make) make_lane ;;
  prefix) cmd_prefix "$@" ;;
  run) cmd_run "$@" ;;
  # Internal steps: a command in the lane's namespaces, and their first
  # process.
  __in_lane) in_lane "$@" ;;
  __inside) inside "$@" ;;
  *) usage ;;
esac
