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
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"
usage_unless 4 "VIEWER RECORDER-SIM CLOSE-WINDOW OUT-DIR" "$@"
viewer=$1 sim=$2 closewin=$3 out=$4
start_a11y_test "$sim"

start_viewer QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
run_checker 40 "$out/atspi-check.log" "the AT-SPI check" "$py" "$here/atspi_check.py" "$viewer_pid" "$port"

# With its accessibility bridge live, closing the window still ends the
# program cleanly (under the sanitizers: with no leak and no error report).
win=$(timeout 30 xdotool search --onlyvisible --name '^Velto Client$' 2>/dev/null | head -1)
[ -n "$win" ] || fail "no viewer window to close"
close_and_expect_clean_end "$closewin" "$win"
echo "PASS: every control reachable by role and name over AT-SPI; connected and disconnected through it; clean close"
