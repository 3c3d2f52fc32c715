#!/usr/bin/env bash
# hdwcall.exe as a person runs it, with programs that ship with the platform
# as the host's command line:
#
#   hostname               the first 20 bytes of what hostname prints itself
#   cmd /c echo KVT:ready  KVT:ready and its line ending
#   whoami                 an answer that starts with the machine's name
#
# Each is given the ways a person types it: as one quoted argument and as
# separate words from this shell (Wine builds hdwcall's command line from
# those words, quoting the ones with spaces), and as one quoted argument on a
# line of a batch file, where hdwcall's command line holds the quotes as
# typed. hdwcall --help and -h answer in a folder without the module, so
# they never load it.
#
# usage: host_command_line.sh WINE BIN-DIR HDWCALL-EXE
#   WINE         runs a Windows program in the prefix (scripts/wine-run)
#   BIN-DIR      the build's folder with ExecuteHDW.dll
#   HDWCALL-EXE  the hdwcall.exe to test
set -uo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 WINE BIN-DIR HDWCALL-EXE" >&2
  exit 2
fi
wine_run=$1
bin_dir=$2
hdwcall=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$bin_dir" || exit 1

failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

# Bytes as hdwcall shows them: printable ASCII as is, every other byte \xHH.
readable() {
  local byte shown=""
  for byte in $(od -An -v -tu1); do
    if ((byte >= 0x20 && byte < 0x7f)); then
      shown+=$(printf '%b' "\\x$(printf %02x "$byte")")
    else
      shown+=$(printf '\\x%02x' "$byte")
    fi
  done
  printf '%s' "$shown"
}

backslashes() { printf '%*s' "$1" '' | tr " " "\\\\"; }

# One argument as the platform's programs split a command line: in quotes,
# a quote as \", backslashes doubled where a quote follows them.
quoted() {
  local text=$1 out='"' count=0 char i
  for ((i = 0; i < ${#text}; i++)); do
    char=${text:i:1}
    case $char in
      \\) count=$((count + 1)) ;;
      \") out+="$(backslashes $((count * 2 + 1)))$char" count=0 ;;
      *) out+="$(backslashes "$count")$char" count=0 ;;
    esac
  done
  printf '%s' "$out$(backslashes $((count * 2)))\""
}

# --- What the platform's programs answer when run directly. ----------------
"$wine_run" hostname >"$work/hostname.out" 2>/dev/null
hostname_text=$(head -c 20 "$work/hostname.out" | readable)
# The machine's name as hostname prints it; the platform keeps at most 15
# characters of it as the computer name that account names start with.
machine=$(head -n 1 "$work/hostname.out" | tr -d '\r')
machine=${machine:0:15}
if [ -z "$machine" ]; then
  fail "hostname run directly printed no name (got '$hostname_text')"
fi

# --- The cases. -------------------------------------------------------------
# Host command line | forms it is given in | how the shown text must read:
# "is TEXT" exactly, or "starts TEXT" in any letter case.
cases=(
  "hostname|all|is $hostname_text"
  'cmd /c echo KVT:ready|all|is KVT:ready\x0d\x0a'
  "whoami|all|starts $machine\\"
  # A program named in quotes, inside the one quoted argument.
  '"C:\windows\system32\cmd.exe" /c echo KVT:ready|one|is KVT:ready\x0d\x0a'
)

windows_path() { "$wine_run" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
windows_hdwcall=$(windows_path "$hdwcall")
windows_batch=$(windows_path "$work/case.bat")

# Runs hdwcall in the given form; its output (CR LF made LF) goes to
# $work/out and the exit status to $work/status.
run_hdwcall() {
  local form=$1 line=$2 status=0
  case $form in
    "one argument from the shell")
      "$wine_run" "$hdwcall" "$line" >"$work/raw" || status=$?
      ;;
    "separate words from the shell")
      # shellcheck disable=SC2086  # the words of the line, as typed
      "$wine_run" "$hdwcall" $line >"$work/raw" || status=$?
      ;;
    "one quoted argument in a batch file")
      printf '@"%s" %s\r\n@echo exit status: %%ERRORLEVEL%%\r\n' \
        "$windows_hdwcall" "$(quoted "$line")" >"$work/case.bat"
      "$wine_run" cmd /c "$windows_batch" >"$work/raw" || status=$?
      status=$(sed -n 's/^exit status: \([0-9]*\).*/\1/p' "$work/raw")
      ;;
  esac
  tr -d '\r' <"$work/raw" >"$work/out"
  echo "${status:-none}" >"$work/status"
}

field() { sed -n "s/^$1: //p" "$work/out"; }

# The area's bytes up to the first zero, from hdwcall's hex line.
area_bytes() {
  local hex
  for hex in $(field area); do
    [ "$hex" = 00 ] && break
    printf '%b' "\\x$hex"
  done
}

for row in "${cases[@]}"; do
  IFS='|' read -r line forms expected <<<"$row"
  kind=${expected%% *}
  want=${expected#* }
  for form in "one argument from the shell" "separate words from the shell" \
    "one quoted argument in a batch file"; do
    if [ "$forms" = one ] && [ "$form" = "separate words from the shell" ]; then
      continue
    fi
    what="[$line] as $form"
    run_hdwcall "$form" "$line"
    status=$(cat "$work/status")
    shown=$(field "command line")
    text=$(field text)
    ok=1
    if [ "$status" != 0 ]; then
      fail "$what: exit status: expected 0, got $status"
      ok=0
    fi
    if [ "$shown" != "$line" ]; then
      fail "$what: command line: expected '$line', got '$shown'"
      ok=0
    fi
    in_area=$(area_bytes | readable)
    if [ "$text" != "$in_area" ]; then
      fail "$what: text: expected the area's bytes shown as '$in_area'," \
        "got '$text'"
      ok=0
    fi
    if [ "$kind" = is ] && [ "$text" != "$want" ]; then
      fail "$what: text: expected '$want', got '$text'"
      ok=0
    fi
    if [ "$kind" = starts ] && [[ "${text^^}" != "${want^^}"* ]]; then
      fail "$what: text: expected it to start with '$want', got '$text'"
      ok=0
    fi
    if [ "$ok" = 1 ]; then
      echo "ok   $what: $text"
    else
      sed 's/^/       | /' "$work/out"
      if [ "$status" = 2 ]; then
        echo "       (a registry message: is the companion registered?" \
          "scripts/prefix.sh does it)"
      fi
    fi
  done
done

# --- Help, in a folder without the module. ----------------------------------
mkdir "$work/alone"
cp "$hdwcall" "$work/alone/hdwcall.exe"
for option in --help -h; do
  what="hdwcall $option without the module"
  status=0
  "$wine_run" "$work/alone/hdwcall.exe" "$option" >"$work/raw" 2>/dev/null ||
    status=$?
  tr -d '\r' <"$work/raw" >"$work/out"
  if [ "$status" = 0 ] && grep -q '^usage: hdwcall' "$work/out" &&
    grep -q '^exit status:' "$work/out" &&
    grep -q '^  5  ExecuteHDW.dll could not be loaded' "$work/out"; then
    echo "ok   $what"
  else
    fail "$what: expected the usage and exit statuses with status 0," \
      "got status $status and:"
    sed 's/^/       | /' "$work/out"
  fi
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
