#!/usr/bin/env bash
# The ARM64 Wine lane: Windows programs built for ARM64 (aarch64) run here
# under Debian's arm64 Wine, in an arm64 Debian root whose Linux programs
# qemu's user-mode emulator runs (registered with binfmt_misc for aarch64
# programs only; x86 programs, x86 Wine included, are not affected).
#
#   arm64-lane.sh make              makes the lane when it is missing or stale
#                                   and prints its folder
#   arm64-lane.sh companion BIN     installs BIN/KVT.exe (the ARM64 build's
#                                   bin folder) in C:\Program Files\tavrel\KVT
#                                   and registers it as InstallDir
#   arm64-lane.sh run PROGRAM [ARGUMENTS...]
#                                   runs a Windows program in the lane (makes
#                                   the lane first when needed) and exits with
#                                   its exit status
#   arm64-lane.sh start-server      keeps the lane's wine server up, until
#   arm64-lane.sh stop-server       stop-server stops it and what runs in it
#   arm64-lane.sh teardown          stops the server and takes back what this
#                                   script registered or mounted on the machine
#
# The lane is a folder of the cache, HDW_ARM64_LANE (default
# ${XDG_CACHE_HOME:-$HOME/.cache}/executehdw/arm64-lane), named by a hash of
# what defines it (lane_recipe: the Debian sources, the packages, Wine's
# version, how the root is made), so that another recipe makes another lane:
#
#   <hash>/root          the arm64 root, Wine installed; its Wine prefix is
#                        /prefix (no display, no crash debugger)
#   <hash>/.recipe       the recipe, written once the lane is complete
#   <hash>/server.pid    the lane's wine server, while it runs
#   current -> <hash>    the lane the other subcommands use
#   apt/                 the host-side apt set-up for arm64 and its downloads
#
# The root is not installed but unpacked: apt on this machine resolves the
# arm64 packages (the Essential set and wine), downloads them, and each is
# extracted with dpkg-deb. None of their maintainer scripts runs; what they
# would have done that Wine needs (the users and groups, the library cache,
# the wine commands' alternatives) is done here. Only wineboot, which makes
# the prefix, and the registry writes run emulated.
#
# Where programs run: in the root, as their /, with /proc and /dev, and the
# folder PROGRAM is in (and the folders named in HDW_ARM64_LANE_SHARE,
# separated by colons) bound at the same paths as here, so that Z:\ paths
# of this machine work. All of it happens in the mount namespace of the
# lane's wine server, made with unshare when the server starts and entered
# with nsenter by every program: the server, the prefix's services and the
# programs see the same files, nobody outside sees the mounts, and they go
# with the namespace when the server and the last of its processes end, so
# none is ever left behind on the machine. A program runs at most
# HDW_ARM64_LANE_DEADLINE seconds (600 by default), is then ended, and its
# run fails with 124. Without a server started by start-server, a run
# starts one and stops it afterwards, and with it everything the program
# left running; with one, the processes the program left running are ended
# after a second's grace (the server, services and desktop stay).
#
# binfmt_misc: the aarch64 entry (Debian's qemu-user-static line, with the F
# flag, so that the emulator needs no copy in the root) is registered when
# missing, and binfmt_misc mounted when it is not. What this script did
# there is written down in the cache folder; teardown undoes that and
# nothing else.
set -euo pipefail

self="$(realpath "${BASH_SOURCE[0]}")"
readonly self
readonly lanes="${HDW_ARM64_LANE:-${XDG_CACHE_HOME:-$HOME/.cache}/executehdw/arm64-lane}"
readonly deadline="${HDW_ARM64_LANE_DEADLINE:-600}"
# Raised whenever the way the root or the prefix is made changes.
readonly recipe_version=1
readonly packages=(wine wine64)
readonly binfmt=/proc/sys/fs/binfmt_misc
readonly binfmt_entry=qemu-aarch64
readonly binfmt_conf=/usr/lib/binfmt.d/qemu-aarch64.conf
# What this script made on the machine, to be undone by teardown.
readonly registered_mark="$lanes/binfmt-registered-by-lane"
readonly mounted_mark="$lanes/binfmt_misc-mounted-by-lane"
readonly companion_dir='C:\Program Files\tavrel\KVT'
readonly companion_key='HKLM\Software\Tavrel\KVT'

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

say() { echo "arm64-lane: $*" >&2; }
fail() {
  say "$*"
  exit 1
}

usage() {
  sed -n '/^#   arm64-lane.sh make/,/^#$/p' "$self" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

now() { date +%s.%N; }
since() { awk -v from="$1" -v to="$(now)" 'BEGIN { printf "%.1f", to - from }'; }

# --- what the lane is made of ----------------------------------------------

readonly apt_dir="$lanes/apt"
apt_options=(
  -o Dir::Etc::SourceList=/dev/null
  -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
  -o Dir::Etc::Preferences=/dev/null
  -o Dir::Etc::PreferencesParts="$apt_dir/preferences.d"
  -o Dir::State="$apt_dir/state"
  -o Dir::State::status="$apt_dir/status"
  -o Dir::Cache="$apt_dir/cache"
  -o APT::Architecture=arm64
  -o APT::Architectures=arm64
  -o APT::Install-Recommends=false
  -o Acquire::Languages=none
  -o Debug::NoLocking=true
)

# The machine's deb sources (deb822 or one-line style), in deb822 form and
# without comments.
deb_sources() {
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)Types:[^\n]*deb([ \t\n]|$)/ {
           sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb"); sub(/^\n/, "");
           gsub(/(^|\n)#[^\n]*/, ""); print }' "$file"
  done
  sed -nE 's/^[[:space:]]*deb[[:space:]]+(\[[^]]*\][[:space:]]+)?([^[:space:]]+)[[:space:]]+([^[:space:]]+)[[:space:]]+(.*)$/Types: deb\nURIs: \2\nSuites: \3\nComponents: \4\n/p' \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true
}

# Everything that defines the lane. Wine's version is the one this machine
# has installed for its own architecture (asked of dpkg, which answers at
# once; of apt's candidate where Wine is not installed): the arm64 packages
# come from the same source, so a Wine update here makes a new lane.
lane_recipe() {
  local wine
  wine="$(dpkg-query -W -f='${Version}' wine 2>/dev/null)" ||
    wine="$(apt-cache policy wine 2>/dev/null | sed -n 's/^ *Candidate: //p')"
  echo "recipe $recipe_version"
  echo "packages ${packages[*]} and the Essential set"
  echo "wine $wine"
  deb_sources
}

lane_key() { lane_recipe | sha256sum | cut -c1-16; }

current_lane() {
  local lane
  lane="$(readlink -f "$lanes/current" 2>/dev/null)" || return 1
  [ -f "$lane/.recipe" ] || return 1
  echo "$lane"
}

# --- binfmt_misc -------------------------------------------------------------

ensure_binfmt() {
  mkdir -p "$lanes"
  if [ ! -e "$binfmt/register" ]; then
    "${as_root[@]}" mount -t binfmt_misc binfmt_misc "$binfmt"
    touch "$mounted_mark"
    say "mounted binfmt_misc on $binfmt"
  fi
  if [ ! -e "$binfmt/$binfmt_entry" ]; then
    [ -f "$binfmt_conf" ] || fail "no $binfmt_conf (qemu-user-static)"
    "${as_root[@]}" tee "$binfmt/register" <"$binfmt_conf" >/dev/null
    touch "$registered_mark"
    say "registered $binfmt_entry with binfmt_misc"
  fi
  grep -qx enabled "$binfmt/$binfmt_entry" ||
    fail "$binfmt/$binfmt_entry is registered but disabled"
  # Without the F flag the emulator would be looked for inside the root.
  grep -q '^flags:.*F' "$binfmt/$binfmt_entry" ||
    fail "$binfmt/$binfmt_entry lacks the F flag: the root has no emulator"
}

undo_binfmt() {
  if [ -f "$registered_mark" ]; then
    if [ -e "$binfmt/$binfmt_entry" ]; then
      echo -1 | "${as_root[@]}" tee "$binfmt/$binfmt_entry" >/dev/null
      say "removed the $binfmt_entry registration"
    fi
    rm -f "$registered_mark"
  fi
  if [ -f "$mounted_mark" ]; then
    # Only when nobody registered anything else meanwhile: unmounting would
    # hide their entries from whoever looks for them there.
    local entry others=""
    for entry in "$binfmt"/*; do
      case "${entry##*/}" in register | status | '*') ;; *) others+=" ${entry##*/}" ;; esac
    done
    if [ -z "$others" ]; then
      "${as_root[@]}" umount "$binfmt" && say "unmounted binfmt_misc"
    else
      say "binfmt_misc stays mounted: others registered entries in it:$others"
    fi
    rm -f "$mounted_mark"
  fi
}

# --- running in the root -----------------------------------------------------

# Inside a mount namespace (never this machine's own): /proc and /dev in the
# root unless they are there already, the folders of BINDS (separated by
# newlines) at their own paths, then COMMAND in the root, in WORKDIR, with an
# environment of its own (a Wine prefix of this machine must not leak in).
#   enter ROOT BINDS WORKDIR COMMAND...
enter() {
  local root=$1 binds=$2 workdir=$3 dir
  shift 3
  mountpoint -q "$root/proc" || mount -t proc proc "$root/proc"
  mountpoint -q "$root/dev" || mount --rbind /dev "$root/dev"
  while IFS= read -r dir; do
    [ -n "$dir" ] || continue
    mountpoint -q "$root$dir" && continue
    mkdir -p "$root$dir"
    mount --bind "$dir" "$root$dir"
  done <<<"$binds"
  # shellcheck disable=SC2016 # the inner shell expands them
  exec chroot "$root" /usr/bin/env -i HOME=/root USER=root LANG=C.UTF-8 \
    PATH=/usr/local/bin:/usr/bin:/bin WINEPREFIX=/prefix \
    WINEDEBUG="${WINEDEBUG:--all}" ${HDW_LANE_MARK:+HDW_LANE_MARK="$HDW_LANE_MARK"} \
    /bin/sh -c 'cd "$1" 2>/dev/null || cd /; shift; exec "$@"' sh "$workdir" "$@"
}

# COMMAND in the root, in a mount namespace of its own: for what runs before
# the lane has a server (wineboot, a stray server's end).
#   in_new_namespace ROOT COMMAND...
in_new_namespace() {
  local root=$1
  shift
  unshare --mount --propagation private -- "$self" __enter "$root" "" / "$@"
}

server_pid_file() { echo "$1/server.pid"; }

server_pid() {
  local pid
  pid="$(cat "$(server_pid_file "$1")" 2>/dev/null)" || return 1
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null &&
    tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q wineserver || return 1
  echo "$pid"
}

server_running() { server_pid "$1" >/dev/null; }

# COMMAND in the root, in the namespace of the lane's server.
#   in_lane LANE BINDS WORKDIR COMMAND...
in_lane() {
  local lane=$1 pid
  shift
  pid="$(server_pid "$lane")" || fail "the lane's wine server is not running"
  nsenter --mount="/proc/$pid/ns/mnt" -- "$self" __enter "$lane/root" "$@"
}

# The server's socket, in a folder named after the prefix's device and
# inode, in /tmp/.wine-<uid>, or with Debian's Wine, in the folder of /tmp
# that the prefix's file "wineserver" names.
server_socket() {
  local root=$1 dir=/tmp/.wine-0
  [ -f "$root/prefix/wineserver" ] && dir="/tmp/$(cat "$root/prefix/wineserver")"
  printf '%s%s/server-%x-%x/socket' "$root" "$dir" \
    "$(stat -c %d "$root/prefix")" "$(stat -c %i "$root/prefix")"
}

start_server_in() {
  local lane=$1 root=$1/root pid tries=0
  server_running "$lane" && return 0
  # A server left by a program that ran without ours (wineboot) ends first.
  in_new_namespace "$root" wineserver -k </dev/null >/dev/null 2>&1 || true
  rm -f "$(server_socket "$root")"
  # exec all the way down (the script, unshare, chroot, env, sh): the pid of
  # this background job is the server's own, and so is its namespace.
  setsid "$self" __server "$root" </dev/null >/dev/null 2>&1 &
  pid=$!
  echo "$pid" >"$(server_pid_file "$lane")"
  until [ -S "$(server_socket "$root")" ]; do
    kill -0 "$pid" 2>/dev/null || fail "the lane's wine server did not start"
    [ "$tries" -lt 300 ] || fail "the lane's wine server did not open its socket"
    sleep 0.1
    tries=$((tries + 1))
  done
  # The first program starts the prefix's services and desktop: here, with
  # nothing of any run bound yet.
  in_lane "$lane" "" / wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}

stop_server_in() {
  local lane=$1 pid tries=0
  pid="$(server_pid "$lane")" || {
    rm -f "$(server_pid_file "$lane")"
    return 0
  }
  in_lane "$lane" "" / wineserver -k </dev/null >/dev/null 2>&1 || true
  while kill -0 "$pid" 2>/dev/null && [ "$tries" -lt 100 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  kill -KILL "$pid" 2>/dev/null || true
  rm -f "$(server_pid_file "$lane")"
}

# Wine processes of one run: Windows processes hand their environment on,
# and Wine gives it to their Linux side, so the run's mark finds them all.
marked_processes() {
  local environ pid
  for environ in $(grep -lzx -- "HDW_LANE_MARK=$1" /proc/[0-9]*/environ 2>/dev/null ||
    true); do
    pid=${environ#/proc/}
    echo "${pid%/environ}"
  done
}

# The prefix's own machinery, which a program may start on first use (the
# desktop, on its first window) and the next program uses too.
readonly machinery='wineserver|\\(services|winedevice|plugplay|svchost|rpcss|explorer)\.exe'

# The marked processes of a run but the machinery.
leftovers() {
  local pid
  for pid in $(marked_processes "$1"); do
    tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qiE "$machinery" || echo "$pid"
  done
}

# Ends what a run left running, after a second's grace in which it may end
# by itself.
end_leftovers() {
  local mark=$1 tries=0 pid name left
  left="$(leftovers "$mark")"
  while [ -n "$left" ] && [ "$tries" -lt 10 ]; do
    sleep 0.1
    tries=$((tries + 1))
    left="$(leftovers "$mark")"
  done
  for pid in $left; do
    name="$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)" || name="pid $pid"
    kill -KILL "$pid" 2>/dev/null && say "ended what the program left running: $name"
  done
  return 0
}

# Writes a registry value with reg.exe. On a busy machine Wine now and then
# fails to start a process; the write is then made again.
lane_reg() {
  local lane=$1 attempt
  shift
  for attempt in 1 2 3; do
    in_lane "$lane" "" / wine reg "$@" /f </dev/null >/dev/null 2>&1 && return 0
    say "reg $* failed (attempt $attempt of 3)"
  done
  return 1
}

# --- making the lane ---------------------------------------------------------

fetch_packages() {
  local essential
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/preferences.d" \
    "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial"
  : >"$apt_dir/status"
  deb_sources >"$apt_dir/sources.list.d/lane.sources"
  apt-get "${apt_options[@]}" -q update >"$apt_dir/update.log" 2>&1 || {
    cat "$apt_dir/update.log" >&2
    return 1
  }
  essential="$(apt-cache "${apt_options[@]}" dumpavail |
    awk 'BEGIN { RS = "" } /(^|\n)Essential: yes/ {
           if (match($0, /(^|\n)Package: [^\n]+/)) {
             name = substr($0, RSTART, RLENGTH); sub(/.*Package: /, "", name)
             print name } }' | sort -u)"
  # shellcheck disable=SC2086 # one package a word
  apt-get "${apt_options[@]}" -q -y install --download-only \
    "${packages[@]}" $essential >"$apt_dir/download.log" 2>&1 || {
    cat "$apt_dir/download.log" >&2
    return 1
  }
  # The files of this resolution (the download folder may hold older
  # versions too): "Inst NAME (VERSION SUITE [ARCH])" of the same resolution,
  # simulated, as apt names the files (an epoch's colon as %3a).
  # shellcheck disable=SC2086
  apt-get "${apt_options[@]}" -q -s install "${packages[@]}" $essential |
    awk '/^Inst / { version = $3; sub(/^\(/, "", version); sub(/:/, "%3a", version)
                    match($0, /\[[a-z0-9]+\]\)/); arch = substr($0, RSTART + 1, RLENGTH - 3)
                    print $2 "_" version "_" arch ".deb" }' >"$apt_dir/packages.txt"
}

unpack_root() {
  local root=$1 file count=0 stable
  mkdir -p "$root/usr/bin" "$root/usr/sbin" "$root/usr/lib"
  # Merged /usr, as Debian 12's debootstrap makes it; tar keeps the links.
  ln -s usr/bin "$root/bin"
  ln -s usr/sbin "$root/sbin"
  ln -s usr/lib "$root/lib"
  while read -r file; do
    [ -f "$apt_dir/cache/archives/$file" ] || fail "no downloaded $file"
    dpkg-deb --fsys-tarfile "$apt_dir/cache/archives/$file" |
      nice -n 15 tar -x --keep-directory-symlink -C "$root"
    count=$((count + 1))
  done <"$apt_dir/packages.txt"
  say "unpacked $count packages"
  # What the maintainer scripts would have done that Wine needs: users and
  # groups (base-passwd), the wine commands (the wine package's alternatives
  # point each at its -stable name), the library cache.
  cp "$root/usr/share/base-passwd/passwd.master" "$root/etc/passwd"
  cp "$root/usr/share/base-passwd/group.master" "$root/etc/group"
  for stable in "$root"/usr/bin/*-stable; do
    [ -e "${stable%-stable}" ] || ln -s "${stable##*/}" "${stable%-stable}"
  done
  chroot "$root" /sbin/ldconfig
  mkdir -p "$root/prefix" "$root/root"
  [ -x "$root/usr/bin/wine" ] || fail "no wine in the unpacked root"
}

make_prefix() {
  local lane=$1 view
  # wineboot starts a server of its own; it is waited for, so that the
  # lane's starts on a quiet prefix.
  nice -n 15 "$self" __fresh "$lane/root" /bin/sh -c 'wineboot -i && wineserver -w' \
    </dev/null >"$lane/wineboot.log" 2>&1 || {
    cat "$lane/wineboot.log" >&2
    fail "wineboot -i failed in the lane"
  }
  start_server_in "$lane"
  lane_reg "$lane" add 'HKCU\Software\Wine\Drivers' /v Graphics /d null
  for view in 64 32; do
    lane_reg "$lane" add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
      /v Auto /t REG_SZ /d 0 "/reg:$view"
    lane_reg "$lane" add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
      /v Debugger /t REG_SZ /d '' "/reg:$view"
  done
  stop_server_in "$lane"
}

make_lane() {
  local key lane started other
  ensure_binfmt
  exec {make_lock}>"$lanes/lock"
  flock "$make_lock"
  key="$(lane_key)"
  lane="$lanes/$key"
  if [ -f "$lane/.recipe" ]; then
    ln -sfn "$key" "$lanes/current"
    echo "$lane"
    return 0
  fi
  started=$(now)
  say "making the lane $lane"
  rm -rf "$lane"
  mkdir -p "$lane"
  fetch_packages
  say "resolved and downloaded $(wc -l <"$apt_dir/packages.txt") arm64 packages ($(since "$started") s)"
  unpack_root "$lane/root"
  say "unpacked the root ($(since "$started") s)"
  make_prefix "$lane"
  lane_recipe >"$lane/.recipe"
  ln -sfn "$key" "$lanes/current"
  # Lanes of other recipes go, unless their server runs; the downloads stay
  # for apt to reuse.
  for other in "$lanes"/*/.recipe; do
    other="${other%/.recipe}"
    [ "$other" = "$lane" ] || [ -L "$other" ] || server_running "$other" ||
      rm -rf "$other"
  done
  say "lane ready: $(du -sh "$lane" | cut -f1) in $(since "$started") s"
  echo "$lane"
}

# The lane, made first where it is missing or stale.
lane_for_use() {
  local lane
  if lane="$(current_lane)" && [ "$(basename "$lane")" = "$(lane_key)" ]; then
    ensure_binfmt
    echo "$lane"
  else
    make_lane
  fi
}

# --- subcommands -------------------------------------------------------------

cmd_companion() {
  local bin=${1:?usage: $0 companion BIN-FOLDER} lane had_server=0
  [ -f "$bin/KVT.exe" ] || fail "no $bin/KVT.exe"
  lane="$(lane_for_use)"
  mkdir -p "$lane/root/prefix/drive_c/Program Files/tavrel/KVT"
  cp "$bin/KVT.exe" "$lane/root/prefix/drive_c/Program Files/tavrel/KVT/KVT.exe"
  server_running "$lane" && had_server=1
  start_server_in "$lane"
  # The view 32-bit programs see, as scripts/prefix.sh writes it.
  lane_reg "$lane" add "$companion_key" /v InstallDir /t REG_SZ \
    /d "$companion_dir" /reg:32
  [ "$had_server" = 1 ] || stop_server_in "$lane"
  say "companion installed from $bin/KVT.exe"
}

cmd_run() {
  [ $# -ge 1 ] || usage
  local lane program=$1 binds="" workdir dir extra started_server=0 status=0
  shift
  lane="$(lane_for_use)"
  # A program of this machine runs from its own folder, bound at its own
  # path; anything else (reg, cmd, a C:\ path) goes to Wine as it is.
  if [ -f "$program" ]; then
    program="$(realpath "$program")"
    binds="$(dirname "$program")"
  fi
  if [ -n "${HDW_ARM64_LANE_SHARE:-}" ]; then
    IFS=: read -r -a extra <<<"$HDW_ARM64_LANE_SHARE"
    for dir in "${extra[@]}"; do
      [ -d "$dir" ] && binds+=$'\n'"$(realpath "$dir")"
    done
  fi
  # Outer folders first, so that an inner one is bound over them.
  binds="$(sort -u <<<"$binds" | awk 'NF { print length, $0 }' | sort -n | cut -d' ' -f2-)"
  # The current folder where the program sees it, else the program's.
  workdir="$(dirname "$program")"
  while IFS= read -r dir; do
    [ -n "$dir" ] || continue
    case "$PWD/" in "$dir"/*) workdir=$PWD ;; esac
  done <<<"$binds"

  if ! server_running "$lane"; then
    start_server_in "$lane"
    started_server=1
  fi
  local mark output program_pid tail_pid
  mark="$$.$(date +%s%N)"
  output="$(mktemp -d "${TMPDIR:-/tmp}/arm64-lane.XXXXXX")"
  # The output goes to a file, followed as it grows: a process the program
  # leaves behind holds no pipe of the caller's.
  : >"$output/out"
  HDW_LANE_MARK=$mark timeout --kill-after=10 "$deadline" \
    "$self" __lane "$lane" "$binds" "$workdir" wine "$program" "$@" \
    >"$output/out" 2>&1 &
  program_pid=$!
  tail -n +1 -s 0.1 -f --pid="$program_pid" "$output/out" &
  tail_pid=$!
  wait "$program_pid" || status=$?
  wait "$tail_pid" 2>/dev/null || true
  [ "$status" -ne 124 ] || say "$program ran past the deadline of $deadline s and was ended"
  if [ "$started_server" = 1 ]; then
    stop_server_in "$lane"
  else
    end_leftovers "$mark"
  fi
  rm -rf "$output"
  return "$status"
}

cmd_teardown() {
  local pid_file
  for pid_file in "$lanes"/*/server.pid; do
    [ -f "$pid_file" ] || continue
    if [ -e "$binfmt/$binfmt_entry" ]; then
      stop_server_in "$(dirname "$pid_file")"
    else
      rm -f "$pid_file"
    fi
  done
  undo_binfmt
}

[ $# -ge 1 ] || usage
action=$1
shift
case "$action" in
  make) make_lane ;;
  companion) cmd_companion "$@" ;;
  run) cmd_run "$@" ;;
  start-server)
    lane="$(lane_for_use)"
    start_server_in "$lane"
    say "server up (pid $(server_pid "$lane"))"
    ;;
  stop-server)
    lane="$(current_lane)" || exit 0
    stop_server_in "$lane"
    ;;
  teardown) cmd_teardown ;;
  # Internal steps: in a new mount namespace, in the lane server's, and
  # inside either.
  __fresh)
    root=$1
    shift
    in_new_namespace "$root" "$@"
    ;;
  __server)
    exec unshare --mount --propagation private -- \
      "$self" __enter "$1" "" / wineserver -f -p
    ;;
  __lane)
    lane=$1
    shift
    pid="$(server_pid "$lane")" || fail "the lane's wine server is not running"
    exec nsenter --mount="/proc/$pid/ns/mnt" -- "$self" __enter "$lane/root" "$@"
    ;;
  __enter) enter "$@" ;;
  *) usage ;;
esac
