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
launcher=/usr/libexec/at-spi-bus-launcher registryd=/usr/libexec/at-spi2-registryd
py=/usr/bin/python3  # Debian's, which has the AT-SPI bindings

for tool in Xvfb xdotool dbus-daemon dbus-send "$launcher" "$registryd" "$py"; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
"$py" -c 'import gi; gi.require_version("Atspi", "2.0"); from gi.repository import Atspi' 2>/dev/null ||
    { echo "FAIL: the AT-SPI bindings for Python are missing (scripts/install-deps.sh installs them)" >&2; exit 1; }

mkdir -p "$out"
rm -f "$out"/*.log
# shellcheck source=lib.sh
. "$here/lib.sh"

# Nothing of the caller's desktop: every bus below is this test's own.
unset AT_SPI_BUS_ADDRESS DBUS_SESSION_BUS_ADDRESS DBUS_SESSION_BUS_PID
mkdir -m 700 "$tmp/runtime"
export XDG_RUNTIME_DIR="$tmp/runtime"

start_xvfb

# A private session bus in the test's own directory.
dbus-daemon --session --nofork --address="unix:dir=$tmp" --print-address=3 3>"$tmp/bus" 2>"$out/dbus.log" &
started $!
poll 10 grep -q '^unix:' "$tmp/bus" || fail "the session bus did not start"
export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$tmp/bus")

# Asks a bus (session, or --bus=ADDRESS) whether NAME has an owner, without
# starting anything.
has_owner() {
    timeout 5 dbus-send "$1" --print-reply --reply-timeout=2000 --dest=org.freedesktop.DBus \
        /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "string:$2" 2>/dev/null | grep -q 'boolean true'
}

# The accessibility bus, started by us (not by activation) so that its
# process is ours to end, and the registry on it, likewise.
"$launcher" --launch-immediately --a11y=1 >"$out/at-spi-bus.log" 2>&1 &
launcher_pid=$!
started "$launcher_pid"  # ends the accessibility bus it started
launcher_up() {
    kill -0 "$launcher_pid" 2>/dev/null || fail "at-spi-bus-launcher ended"
    has_owner --session org.a11y.Bus
}
poll 10 launcher_up || fail "the accessibility bus did not start"
a11y=$(timeout 5 dbus-send --session --print-reply --reply-timeout=2000 --dest=org.a11y.Bus /org/a11y/bus \
    org.a11y.Bus.GetAddress | sed -n 's/^ *string "\(.*\)"$/\1/p')
[ -n "$a11y" ] || fail "the accessibility bus gives no address"
"$registryd" >"$out/at-spi-registry.log" 2>&1 &
registry_pid=$!
started "$registry_pid"
registry_up() {
    kill -0 "$registry_pid" 2>/dev/null || fail "at-spi2-registryd ended"
    has_owner --bus="$a11y" org.a11y.atspi.Registry
}
poll 10 registry_up || fail "the accessibility registry did not start"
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
