#!/usr/bin/env bash
# The real viewer with the keyboard alone, on a virtual screen with the
# accessibility bus: the checker types the connect fields and presses Enter
# in the main window, opens a search window with Ctrl+Shift+N, connects it
# with Enter, moves the calendar's keyboard day to today and picks it, and
# plays from a typed time with Enter. Then Ctrl+W closes the search window
# and Ctrl+Q ends the program, which must end cleanly; no log line carries
# the password typed.
#
# keyboard_test.sh VIEWER RECORDER-SIM OUT-DIR
# The logs stay in OUT-DIR.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"
usage_unless 3 "VIEWER RECORDER-SIM OUT-DIR" "$@"
viewer=$1 sim=$2 out=$3
# Live video is not looked at: small, so that the simulator starts soon.
start_a11y_test "$sim" --width 176 --height 120

secret="Kb-7rw2Qx"
start_viewer QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
run_checker 200 "$out/keyboard-check.log" "the keyboard check" \
    env PYTHONDONTWRITEBYTECODE=1 "$py" "$here/keyboard_check.py" "$viewer_pid" "$port" "$secret"

# The window that has the keyboard.
focus_window() {
    local win
    win=$(timeout 30 xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)
    [ -n "$win" ] || fail "no window named $1"
    timeout 30 xdotool windowfocus --sync "$win" || fail "cannot give $1 the keyboard"
}
focus_window '^Velto Client - Search$'
xdotool key ctrl+w
search_gone() { ! timeout 30 xdotool search --onlyvisible --name '^Velto Client - Search$' >/dev/null 2>&1; }
poll 60 search_gone || fail "Ctrl+W did not close the search window"
kill -0 "$viewer_pid" 2>/dev/null || fail "the viewer ended when Ctrl+W closed its search window"
echo "ok: Ctrl+W closed the search window; the main window stays"

focus_window '^Velto Client$'
xdotool key ctrl+q
viewer_ended() { ! kill -0 "$viewer_pid" 2>/dev/null; }
poll 60 viewer_ended || fail "the viewer did not end within 60 s after Ctrl+Q"
rc=0
wait "$viewer_pid" || rc=$?
[ "$rc" -eq 0 ] || fail "the viewer ended with status $rc after Ctrl+Q"
echo "ok: Ctrl+Q ended the viewer with status 0"
if grep -qF "$secret" "$out/viewer.log"; then fail "the password typed is in the viewer's log"; fi
echo "PASS: connected with Enter in both windows, picked today in the calendar and played from a typed time, all by keyboard; Ctrl+W, Ctrl+Q"
