# Shared by the end-to-end scripts (sourced after `set -euo pipefail`).
# The caller sets `here` (this folder) first, and `out` (its log folder)
# before anything here can fail.

tmp=$(mktemp -d)
e2e_pids=()

# Sanitizer builds: Qt is not built with them; its known reports are suppressed
# (only when the caller has not chosen options itself). On a real display Qt
# also opens a D-Bus connection whose library keeps a buffer until the end.
supp="$(cd "$here/.." && pwd)/sanitizers"
[ -f "$supp/tsan.supp" ] && export TSAN_OPTIONS="${TSAN_OPTIONS:-suppressions=$supp/tsan.supp}"
{ cat "$supp/lsan.supp" 2>/dev/null || true; echo "leak:libdbus-1.so"; } >"$tmp/lsan.supp"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$tmp/lsan.supp}"

# Ends a process: TERM, up to 5 s, then KILL.
stop() {
    local pid=$1
    [ -n "$pid" ] || return 0
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
# Every process started with `started PID` is stopped on exit, last first.
started() { e2e_pids+=("$1"); }
e2e_cleanup() {
    local i
    for ((i = ${#e2e_pids[@]} - 1; i >= 0; i--)); do stop "${e2e_pids[i]}"; done
    rm -rf "$tmp"
}
trap e2e_cleanup EXIT
trap 'exit 1' INT TERM

fail() {
    echo "FAIL: $*" >&2
    local log
    for log in "$out"/*.log; do
        [ -s "$log" ] && { echo "--- $(basename "$log"):" >&2; cat "$log" >&2; }
    done
    echo "output folder: $out" >&2
    exit 1
}

# Exits 2 with the usage line WORDS unless the script got N arguments.
usage_unless() {
    local n=$1 words=$2
    shift 2
    [ $# -eq "$n" ] || { echo "usage: $0 $words" >&2; exit 2; }
}

# Exits 1 unless every TOOL is on the PATH.
need_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
    done
}

# The log folder `out`, without the screenshots and logs of a former run.
fresh_out() {
    mkdir -p "$out"
    rm -f "$out"/*.png "$out"/*.log
}

# Runs a checker in the background (so that a signal to the script is
# handled at once), for at most SECONDS, its output into LOG and then shown;
# WHAT names it when it fails. The viewer and the simulator must outlive it.
run_checker() {
    local seconds=$1 log=$2 what=$3 rc=0 check_pid
    shift 3
    timeout "$seconds" "$@" >"$log" 2>&1 &
    check_pid=$!
    started "$check_pid"
    wait "$check_pid" || rc=$?
    cat "$log"
    [ $rc -eq 0 ] || fail "$what failed (status $rc)"
    kill -0 "$viewer_pid" 2>/dev/null || fail "the viewer ended during the check"
    kill -0 "$sim_pid" 2>/dev/null || fail "recorder-sim ended during the check"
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

# A free display, chosen by the server itself; exports DISPLAY.
start_xvfb() {
    Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$tmp/display" 2>"$out/xvfb.log" &
    started $!
    poll 60 grep -q '[0-9]' "$tmp/display" || fail "Xvfb did not start"
    export DISPLAY=":$(tr -dc 0-9 <"$tmp/display")"
}

# The simulator program SIM with 16 channels on a free port chosen by the
# kernel (port 0), with more options ARGS; sets sim_pid and port from the
# line it prints.
start_sim() {
    "$1" --addr 127.0.0.1 --port 0 --channels 16 "${@:2}" >"$out/recorder-sim.log" 2>&1 &
    sim_pid=$!
    started "$sim_pid"
    sim_listening() {
        kill -0 "$sim_pid" 2>/dev/null || fail "recorder-sim ended"
        grep -q 'listening on 127.0.0.1:[0-9]' "$out/recorder-sim.log"
    }
    # It encodes every channel before it listens: slow under the sanitizers.
    poll 90 sim_listening || fail "recorder-sim does not listen"
    port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$out/recorder-sim.log" | head -1)
    echo "recorder-sim on 127.0.0.1:$port"
}

# The viewer program `viewer` on the virtual screen, with more environment
# VAR=VALUE words; its output goes to viewer.log. Sets viewer_pid.
start_viewer() {
    env "$@" QT_QPA_PLATFORM=xcb "$viewer" >"$out/viewer.log" 2>&1 &
    viewer_pid=$!
    started "$viewer_pid"
}

# Closes window WIN with CLOSE-WINDOW as a window manager's close button would;
# the viewer (viewer_pid) must then end with status 0 within 60 s (a hang
# never ends; the sanitizers' exit checks on a busy machine take tens of s).
close_and_expect_clean_end() {
    local closewin=$1 win=$2 closed_at rc=0
    "$closewin" "$win"
    closed_at=$(date +%s%N)
    viewer_ended() { ! kill -0 "$viewer_pid" 2>/dev/null; }
    poll 60 viewer_ended || fail "the viewer did not end within 60 s after its window was closed"
    echo "the viewer ended $(( ($(date +%s%N) - closed_at) / 1000000 )) ms after its window was closed"
    wait "$viewer_pid" || rc=$?
    [ "$rc" -eq 0 ] || fail "the viewer ended with status $rc after its window was closed"
}

# The accessibility bus: its programs, and Debian's Python, which has the
# AT-SPI bindings.
launcher=/usr/libexec/at-spi-bus-launcher registryd=/usr/libexec/at-spi2-registryd
py=/usr/bin/python3
need_a11y_tools() {
    need_tools Xvfb xdotool dbus-daemon dbus-send "$launcher" "$registryd" "$py"
    "$py" -c 'import gi; gi.require_version("Atspi", "2.0"); from gi.repository import Atspi' 2>/dev/null ||
        { echo "FAIL: the AT-SPI bindings for Python are missing (scripts/install-deps.sh installs them)" >&2; exit 1; }
}

# Asks a bus (session, or --bus=ADDRESS) whether NAME has an owner, without
# starting anything.
has_owner() {
    timeout 5 dbus-send "$1" --print-reply --reply-timeout=2000 --dest=org.freedesktop.DBus \
        /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "string:$2" 2>/dev/null | grep -q 'boolean true'
}

# A private session bus in the test's own directory, with an accessibility
# bus and its registry, all started by us (not by activation) so that their
# processes are ours to end. Nothing of the caller's desktop is used; exports
# DBUS_SESSION_BUS_ADDRESS and a private XDG_RUNTIME_DIR.
start_a11y_buses() {
    unset AT_SPI_BUS_ADDRESS DBUS_SESSION_BUS_ADDRESS DBUS_SESSION_BUS_PID
    mkdir -p -m 700 "$tmp/runtime"
    export XDG_RUNTIME_DIR="$tmp/runtime"

    dbus-daemon --session --nofork --address="unix:dir=$tmp" --print-address=3 3>"$tmp/bus" 2>"$out/dbus.log" &
    started $!
    poll 60 grep -q '^unix:' "$tmp/bus" || fail "the session bus did not start"
    DBUS_SESSION_BUS_ADDRESS=$(head -1 "$tmp/bus")
    export DBUS_SESSION_BUS_ADDRESS

    "$launcher" --launch-immediately --a11y=1 >"$out/at-spi-bus.log" 2>&1 &
    launcher_pid=$!
    started "$launcher_pid"  # ends the accessibility bus it started
    launcher_up() {
        kill -0 "$launcher_pid" 2>/dev/null || fail "at-spi-bus-launcher ended"
        has_owner --session org.a11y.Bus
    }
    poll 60 launcher_up || fail "the accessibility bus did not start"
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
    poll 60 registry_up || fail "the accessibility registry did not start"
}

# The start of a script that reads the screen, given the script's arguments
# VIEWER RECORDER-SIM SHOT-CHECK CLOSE-WINDOW OUT-DIR (into viewer, sim,
# check, closewin, out): its tools, a fresh `out`, the virtual screen and the
# simulator program.
start_screen_test() {
    usage_unless 5 "VIEWER RECORDER-SIM SHOT-CHECK CLOSE-WINDOW OUT-DIR" "$@"
    viewer=$1 sim=$2 check=$3 closewin=$4 out=$5
    need_tools Xvfb xdotool import
    fresh_out
    start_xvfb
    echo "display $DISPLAY"
    start_sim "$sim"
}

# The same for a script that works the viewer over AT-SPI: also the private
# session and accessibility buses.
start_a11y_test() {
    need_a11y_tools
    fresh_out
    start_xvfb
    start_a11y_buses
    echo "display $DISPLAY, accessibility bus up"
    start_sim "$@"
}
