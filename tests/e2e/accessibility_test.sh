#!/usr/bin/env bash
# The real viewer as assistive technology sees it: on a virtual screen, with a
# private session bus and its own accessibility bus and registry, a checker
# reads every control of the window by role and name over AT-SPI, reads the
# status, then connects to the real simulator program through AT-SPI alone
# (writes the port, presses Connect) and reads the recorder clock run; then
# the window is closed and the program must end cleanly.
#
# accessibility_test.sh VIEWER RECORDER-SIM CLOSE-WINDOW OUT-DIR
# The logs stay in OUT-DIR.
set -euo pipefail
if [ $# -ne 4 ]; then
    echo "usage: $0 VIEWER RECORDER-SIM CLOSE-WINDOW OUT-DIR" >&2
    exit 2
fi
viewer=$1 sim=$2 closewin=$3 out=$4
here=$(cd "$(dirname "$0")" && pwd)

mkdir -p "$out"
rm -f "$out"/*.log
# shellcheck source=lib.sh
. "$here/lib.sh"
need_a11y_tools

start_xvfb
start_a11y_buses
echo "display $DISPLAY, accessibility bus up"

start_sim "$sim"

QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 QT_QPA_PLATFORM=xcb "$viewer" >"$out/viewer.log" 2>&1 &
viewer_pid=$!
started "$viewer_pid"

# In the background, so that a signal to this script is handled at once.
timeout 40 "$py" "$here/atspi_check.py" "$viewer_pid" "$port" >"$out/atspi-check.log" 2>&1 &
check_pid=$!
started "$check_pid"
rc=0
wait "$check_pid" || rc=$?
cat "$out/atspi-check.log"
[ $rc -eq 0 ] || fail "the AT-SPI check failed (status $rc)"
kill -0 "$viewer_pid" 2>/dev/null || fail "the viewer ended during the check"
kill -0 "$sim_pid" 2>/dev/null || fail "recorder-sim ended during the check"

# With its accessibility bridge live, closing the window still ends the
# program cleanly (under the sanitizers: with no leak and no error report).
win=$(timeout 10 xdotool search --onlyvisible --name '^Velto Client$' 2>/dev/null | head -1)
[ -n "$win" ] || fail "no viewer window to close"
close_and_expect_clean_end "$closewin" "$win"
echo "PASS: every control reachable by role and name over AT-SPI; connected and disconnected through it; clean close"
