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
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"
usage_unless 5 "VIEWER RECORDER-SIM PLAYBACK-CHECK CLOSE-WINDOW OUT-DIR" "$@"
viewer=$1 sim=$2 check=$3 closewin=$4 out=$5
need_tools import
# Live video is not shown here: small, so that the simulator starts soon.
start_a11y_test "$sim" --width 176 --height 120

start_viewer QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
# No byte code of the imported checker written into the source folder.
run_checker 200 "$out/search-playback.log" "the playback check" \
    env PYTHONDONTWRITEBYTECODE=1 "$py" "$here/search_playback.py" "$viewer_pid" "$port" "$check" "$out"

# The search window closes on its own; the main window's close then ends
# the program cleanly.
swin=$(timeout 30 xdotool search --onlyvisible --name '^Velto Client - Search$' 2>/dev/null | head -1)
[ -n "$swin" ] || fail "no search window to close"
"$closewin" "$swin"
search_gone() { ! timeout 30 xdotool search --onlyvisible --name '^Velto Client - Search$' >/dev/null 2>&1; }
poll 60 search_gone || fail "the search window is still shown after its close"
kill -0 "$viewer_pid" 2>/dev/null || fail "the viewer ended when its search window was closed"
win=$(timeout 30 xdotool search --onlyvisible --name '^Velto Client$' 2>/dev/null | head -1)
[ -n "$win" ] || fail "no main window to close"
close_and_expect_clean_end "$closewin" "$win"
echo "PASS: a search window played every channel's recording from the chosen time; FF, REW and pause worked; clean close"
