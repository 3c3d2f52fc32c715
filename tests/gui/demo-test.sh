#!/usr/bin/env bash
# Runs the windowed sample host of one build (win32 or win64) on a virtual X
# display: hdwdemo.exe --auto
# presses Run, which calls the module on the sample companion answering after
# 1.5 s, and writes a report once the answer is shown. A screenshot is taken
# while the window shows the answer. Passes when the window's counter
# advanced during the call and the answer is "KVT:ready".
#
#   tests/gui/demo-test.sh [win32|win64 [BUILD-FOLDER]]
#
# win32 by default; BUILD-FOLDER is the build of that architecture (its
# preset's by default).
#
# Expects the build and the Wine prefix (scripts/test.sh makes them). The prefix draws nothing by default (Graphics=null); this run
# switches it to the X11 driver, with Wine drawing the window frames itself
# (there is no window manager), and back.
#
#   HDW_SAVE_SCREENSHOT=1  save the screenshot as docs/hdwdemo.png (otherwise
#                          it goes to demo/hdwdemo.png in the build folder)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/env.sh"

arch="${1:-win32}"
case "$arch" in
  win32 | win64) ;;
  *) echo "usage: demo-test.sh [win32|win64 [BUILD-FOLDER]]" >&2; exit 2 ;;
esac
build="${2:-$(hdw_preset_dir "$arch")}"
bin="$build/bin"
work="$build/demo"
report="$work/report.txt"
shot="$work/hdwdemo.png"
[ "${HDW_SAVE_SCREENSHOT:-0}" = 1 ] && shot="$HDW_ROOT/docs/hdwdemo.png"
# A 32-bit program can take a minute to start where it is emulated.
wait_seconds=300

HDW_TEST_LABEL="demo test ($arch)"

mkdir -p "$work"
rm -f "$report" "$work/screen.png"

xvfb_pid=""
demo_pid=""
graphics_switched=""
cleanup() {
  if [ -n "$demo_pid" ]; then kill "$demo_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  if [ -n "$graphics_switched" ]; then
    "$HDW_WINE_RUN" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f \
      >/dev/null 2>&1 || true
    "$HDW_WINE_RUN" reg delete 'HKCU\Software\Wine\X11 Driver' /v Decorated /f \
      >/dev/null 2>&1 || true
    # The session's desktop keeps the X11 driver until it ends.
    "$HDW_WINE_RUN" --stop-server
  fi
}
trap cleanup EXIT

# A virtual display on a number no other server uses (Xvfb picks it).
rm -f "$work/display"
Xvfb -displayfd 3 -screen 0 640x400x24 -nolisten tcp 3>"$work/display" \
  >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || hdw_give_up "Xvfb did not start: $(cat "$work/xvfb.log")"
  sleep 0.1
done
[ -s "$work/display" ] || hdw_give_up "Xvfb gave no display number"
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY
echo "display: $DISPLAY"

# Wine draws the window frames with fonts of its own (Marlett for the caption
# buttons). This Wine does not look for them in its data folder, so the
# prefix gets copies of those it lacks.
fonts="$WINEPREFIX/drive_c/windows/Fonts"
mkdir -p "$fonts"
for font in /usr/share/wine/fonts/*; do
  [ -e "$font" ] || continue
  [ -e "$fonts/$(basename "$font")" ] || cp "$font" "$fonts/"
done

graphics_switched=1
"$HDW_WINE_RUN" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d x11 /f >/dev/null
"$HDW_WINE_RUN" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null
# The prefix's session picks its display driver, and the display, when its
# desktop starts, which the programs above may have done already: the demo
# starts a new session, on this display.
"$HDW_WINE_RUN" --stop-server
"$HDW_WINE_RUN" --start-server

windows_report="Z:${report//\//\\}"
(cd "$bin" && exec "$HDW_WINE_RUN" hdwdemo.exe --auto --report "$windows_report" \
  --linger-ms 3000) >"$work/demo.log" 2>&1 &
demo_pid=$!

for _ in $(seq $((wait_seconds * 5))); do
  [ -f "$report" ] && break
  kill -0 "$demo_pid" 2>/dev/null || break
  sleep 0.2
done
[ -f "$report" ] || hdw_give_up "hdwdemo.exe wrote no report (log: $work/demo.log)"

# The answer is on screen when the report exists; give the X server a moment
# to show the last drawing.
sleep 0.5
import -display "$DISPLAY" -window root "$work/screen.png" ||
  hdw_give_up "no screenshot of $DISPLAY"
# Only the window: the empty (black) screen around it cut away.
convert "$work/screen.png" -trim +repage "$shot" 2>/dev/null
# An empty screen trims to a dot: the window was never drawn on the display.
read -r shot_width shot_height < <(identify -format '%w %h\n' "$shot")
((shot_width >= 200 && shot_height >= 100)) ||
  hdw_give_up "the screen shows no window (${shot_width}x${shot_height} after trimming)"
echo "screenshot: $shot (${shot_width}x${shot_height})"

# It exits by itself once it has lingered.
for _ in $(seq 600); do
  kill -0 "$demo_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$demo_pid" 2>/dev/null && hdw_give_up "hdwdemo.exe did not exit after its report"
status=0
wait "$demo_pid" || status=$?
demo_pid=""
[ "$status" -eq 0 ] || hdw_give_up "hdwdemo.exe exit status $status"

line="$(head -n 1 "$report")"
echo "report: $line"
pattern='^counter_before=([0-9]+) counter_after=([0-9]+) started=(-?[0-9]+) answer=(.*)$'
[[ "$line" =~ $pattern ]] || hdw_give_up "the report is not in the expected form"
before="${BASH_REMATCH[1]}"
after="${BASH_REMATCH[2]}"
started="${BASH_REMATCH[3]}"
answer="${BASH_REMATCH[4]}"
[ "$answer" = "KVT:ready" ] || hdw_give_up "expected the answer \"KVT:ready\", got \"$answer\""
[ "$started" = 1 ] || hdw_give_up "expected started = 1, got $started"
((after > before)) ||
  hdw_give_up "the counter did not advance during the call ($before before, $after after)"
echo "$HDW_TEST_LABEL: PASS (counter $before -> $after during the call, answer $answer)"
