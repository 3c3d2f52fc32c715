#!/usr/bin/env bash
# Makes the private Wine prefix: no display needed, no crash debugger (a
# program that crashes ends at once), the sample companion installed in
# C:\Program Files\tavrel\KVT and registered as "InstallDir" in the
# registry view that 32-bit programs read.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "creating Wine prefix $WINEPREFIX (this takes a minute or two)"
  mkdir -p "$WINEPREFIX"
  "$HDW_WINE_RUN" wineboot -i >/dev/null 2>&1
fi

# Writes a registry value. On a busy machine Wine now and then fails to start
# a process; the same write is then made again.
reg_add() {
  local attempt
  for attempt in 1 2 3; do
    "$HDW_WINE_RUN" reg add "$@" /f >/dev/null && return 0
    echo "prefix.sh: reg add $1 failed (attempt $attempt of 3)" >&2
  done
  return 1
}

reg_add 'HKCU\Software\Wine\Drivers' /v Graphics /d null
# No crash debugger: a program that crashes ends at once, with the
# exception's code as its exit status. Wine starts the debugger without
# asking (Auto 1), and the empty command starts none; asking (Auto 0) takes
# a message box, which no one answers without a display, and the program
# would hang.
for view in 64 32; do
  reg_add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
    /v Auto /t REG_SZ /d 1 "/reg:$view"
  reg_add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
    /v Debugger /t REG_SZ /d '' "/reg:$view"
done

companion_dir="$WINEPREFIX/drive_c/Program Files/tavrel/KVT"
mkdir -p "$companion_dir"
cp "$HDW_BIN/KVT.exe" "$companion_dir/KVT.exe"
reg_add 'HKLM\Software\Tavrel\KVT' /v InstallDir /t REG_SZ \
  /d 'C:\Program Files\tavrel\KVT' /reg:32
