#!/usr/bin/env bash
# Recorded video in the real viewer against the real simulator program, on a
# virtual screen: open a search window from the main menu, connect, click a
# highlighted day in the calendar, type a time, press Go To Time, and read
# from screenshots that every tile plays its channel's recording of that
# moment while the status clock runs; then Fast Forward, Reverse and pause
# change what the tiles and the clock show. The controls are found by name
# over AT-SPI; the calendar is clicked with the mouse.
#
# search_playback_test.sh VIEWER RECORDER-SIM PLAYBACK-CHECK CLOSE-WINDOW OUT-DIR
# The screenshots and logs stay in OUT-DIR for a person to look at.
set -euo pipefail
if [ $# -ne 5 ]; then
    echo "usage: $0 VIEWER RECORDER-SIM PLAYBACK-CHECK CLOSE-WINDOW OUT-DIR" >&2
    exit 2
fi
viewer=$1 sim=$2 check=$3 closewin=$4 out=$5
here=$(cd "$(dirname "$0")" && pwd)

mkdir -p "$out"
rm -f "$out"/*.png "$out"/*.log
# shellcheck source=lib.sh
. "$here/lib.sh"
need_a11y_tools
command -v import >/dev/null || { echo "FAIL: import is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }

start_xvfb
start_a11y_buses
echo "display $DISPLAY, accessibility bus up"
# Live video is not shown here: small, so that the simulator starts soon.
start_sim "$sim" --width 176 --height 120

QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 QT_QPA_PLATFORM=xcb "$viewer" >"$out/viewer.log" 2>&1 &
viewer_pid=$!
started "$viewer_pid"

# In the background, so that a signal to this script is handled at once;
# no byte code of the imported checker written into the source folder.
PYTHONDONTWRITEBYTECODE=1 timeout 90 "$py" "$here/search_playback.py" "$viewer_pid" "$port" "$check" "$out" >"$out/search-playback.log" 2>&1 &
check_pid=$!
started "$check_pid"
rc=0
wait "$check_pid" || rc=$?
cat "$out/search-playback.log"
[ $rc -eq 0 ] || fail "the playback check failed (status $rc)"
kill -0 "$viewer_pid" 2>/dev/null || fail "the viewer ended during the check"
kill -0 "$sim_pid" 2>/dev/null || fail "recorder-sim ended during the check"

# The search window closes on its own; the main window's close then ends
# the program cleanly.
swin=$(timeout 10 xdotool search --onlyvisible --name '^Velto Client - Search$' 2>/dev/null | head -1)
[ -n "$swin" ] || fail "no search window to close"
"$closewin" "$swin"
search_gone() { ! timeout 5 xdotool search --onlyvisible --name '^Velto Client - Search$' >/dev/null 2>&1; }
poll 10 search_gone || fail "the search window is still shown 10 s after its close"
kill -0 "$viewer_pid" 2>/dev/null || fail "the viewer ended when its search window was closed"
win=$(timeout 10 xdotool search --onlyvisible --name '^Velto Client$' 2>/dev/null | head -1)
[ -n "$win" ] || fail "no main window to close"
close_and_expect_clean_end "$closewin" "$win"
echo "PASS: a search window played every channel's recording from the chosen time; FF, REW and pause worked; clean close"
