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
tmp=$(mktemp -d)

# Sanitizer builds: as in live_view_test.sh.
supp="$(cd "$here/.." && pwd)/sanitizers"
[ -f "$supp/tsan.supp" ] && export TSAN_OPTIONS="${TSAN_OPTIONS:-suppressions=$supp/tsan.supp}"
{ cat "$supp/lsan.supp" 2>/dev/null || true; echo "leak:libdbus-1.so"; } >"$tmp/lsan.supp"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$tmp/lsan.supp}"

# Nothing of the caller's desktop: every bus below is this test's own.
unset AT_SPI_BUS_ADDRESS DBUS_SESSION_BUS_ADDRESS DBUS_SESSION_BUS_PID
mkdir -m 700 "$tmp/runtime"
export XDG_RUNTIME_DIR="$tmp/runtime"
check_pid="" xvfb_pid="" bus_pid="" launcher_pid="" registry_pid="" sim_pid="" viewer_pid=""

stop() {
    local pid=$1
    [ -n "$pid" ] || return 0
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
cleanup() {
    stop "$check_pid"
    stop "$viewer_pid"
    stop "$sim_pid"
    stop "$registry_pid"
    stop "$launcher_pid"  # ends the accessibility bus it started
    stop "$bus_pid"
    stop "$xvfb_pid"
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() {
    echo "FAIL: $*" >&2
    for log in "$out"/*.log; do
        [ -s "$log" ] && { echo "--- $(basename "$log"):" >&2; cat "$log" >&2; }
    done
    exit 1
}

# Polls a command every 0.2 s until it succeeds or SECONDS pass.
poll() {
    local seconds=$1
    shift
    local end=$((SECONDS + seconds))
    until "$@"; do
        [ $SECONDS -lt $end ] || return 1
        sleep 0.2
    done
}

# A free display, chosen by the server itself.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$tmp/display" 2>"$out/xvfb.log" &
xvfb_pid=$!
poll 15 grep -q '[0-9]' "$tmp/display" || fail "Xvfb did not start"
export DISPLAY=":$(tr -dc 0-9 <"$tmp/display")"

# A private session bus in the test's own directory.
dbus-daemon --session --nofork --address="unix:dir=$tmp" --print-address=3 3>"$tmp/bus" 2>"$out/dbus.log" &
bus_pid=$!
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
registry_up() {
    kill -0 "$registry_pid" 2>/dev/null || fail "at-spi2-registryd ended"
    has_owner --bus="$a11y" org.a11y.atspi.Registry
}
poll 10 registry_up || fail "the accessibility registry did not start"
echo "display $DISPLAY, accessibility bus up"

# A free port, chosen by the kernel (port 0); the simulator prints the one it got.
"$sim" --addr 127.0.0.1 --port 0 --channels 16 >"$out/recorder-sim.log" 2>&1 &
sim_pid=$!
sim_listening() {
    kill -0 "$sim_pid" 2>/dev/null || fail "recorder-sim ended"
    grep -q 'listening on 127.0.0.1:[0-9]' "$out/recorder-sim.log"
}
poll 30 sim_listening || fail "recorder-sim does not listen"
port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$out/recorder-sim.log" | head -1)
echo "recorder-sim on 127.0.0.1:$port"

QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 QT_QPA_PLATFORM=xcb "$viewer" >"$out/viewer.log" 2>&1 &
viewer_pid=$!

# In the background, so that a signal to this script is handled at once.
timeout 40 "$py" "$here/atspi_check.py" "$viewer_pid" "$port" >"$out/atspi-check.log" 2>&1 &
check_pid=$!
rc=0
wait "$check_pid" || rc=$?
check_pid=""
cat "$out/atspi-check.log"
[ $rc -eq 0 ] || fail "the AT-SPI check failed (status $rc)"
kill -0 "$viewer_pid" 2>/dev/null || fail "the viewer ended during the check"
kill -0 "$sim_pid" 2>/dev/null || fail "recorder-sim ended during the check"

# With its accessibility bridge live, closing the window still ends the
# program cleanly (under the sanitizers: with no leak and no error report).
win=$(timeout 10 xdotool search --onlyvisible --name '^Velto Client$' 2>/dev/null | head -1)
[ -n "$win" ] || fail "no viewer window to close"
"$closewin" "$win"
ended() { ! kill -0 "$viewer_pid" 2>/dev/null; }
poll 20 ended || fail "the viewer did not end within 20 s after its window was closed"
rc=0
wait "$viewer_pid" || rc=$?
viewer_pid=""
[ "$rc" -eq 0 ] || fail "the viewer ended with status $rc after its window was closed"
echo "PASS: every control reachable by role and name over AT-SPI; connected and disconnected through it; clean close"
