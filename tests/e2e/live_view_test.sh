#!/usr/bin/env bash
# The real viewer against the real simulator program, on a virtual screen:
# type the simulator's port, press Connect, and read the screen: all 16 tiles
# show moving video of their own channel with their labels, the status label
# runs the recorder's clock; closing the window ends the program.
#
# live_view_test.sh VIEWER RECORDER-SIM SHOT-CHECK CLOSE-WINDOW OUT-DIR
# The screenshots stay in OUT-DIR for a person to look at.
set -euo pipefail
if [ $# -ne 5 ]; then
    echo "usage: $0 VIEWER RECORDER-SIM SHOT-CHECK CLOSE-WINDOW OUT-DIR" >&2
    exit 2
fi
viewer=$1 sim=$2 check=$3 closewin=$4 out=$5

for tool in Xvfb xdotool import; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

mkdir -p "$out"
rm -f "$out"/*.png "$out"/*.log
tmp=$(mktemp -d)

# Sanitizer builds: Qt is not built with them; its known reports are suppressed
# (only when the caller has not chosen options itself). On a real display Qt
# also opens a D-Bus connection whose library keeps a buffer until the end.
supp="$(cd "$(dirname "$0")/.." && pwd)/sanitizers"
[ -f "$supp/tsan.supp" ] && export TSAN_OPTIONS="${TSAN_OPTIONS:-suppressions=$supp/tsan.supp}"
{ cat "$supp/lsan.supp" 2>/dev/null || true; echo "leak:libdbus-1.so"; } >"$tmp/lsan.supp"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$tmp/lsan.supp}"
xvfb_pid="" sim_pid="" viewer_pid=""

stop() {
    local pid=$1
    [ -n "$pid" ] || return 0
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
cleanup() {
    stop "$viewer_pid"
    stop "$sim_pid"
    stop "$xvfb_pid"
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() {
    echo "FAIL: $*" >&2
    echo "--- recorder-sim:" >&2; cat "$out/recorder-sim.log" >&2 2>/dev/null || true
    echo "--- viewer:" >&2; cat "$out/viewer.log" >&2 2>/dev/null || true
    echo "screenshots: $out" >&2
    exit 1
}

# Polls a command every 0.25 s until it succeeds or SECONDS pass.
poll() {
    local seconds=$1
    shift
    local end=$((SECONDS + seconds))
    until "$@"; do
        [ $SECONDS -lt $end ] || return 1
        sleep 0.25
    done
}

# A free display, chosen by the server itself.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$tmp/display" 2>"$out/xvfb.log" &
xvfb_pid=$!
poll 15 grep -q '[0-9]' "$tmp/display" || fail "Xvfb did not start"
export DISPLAY=":$(tr -dc 0-9 <"$tmp/display")"
echo "display $DISPLAY"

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

mkdir -m 700 "$tmp/runtime"
XDG_RUNTIME_DIR="$tmp/runtime" QT_QPA_PLATFORM=xcb "$viewer" >"$out/viewer.log" 2>&1 &
viewer_pid=$!

find_window() {
    kill -0 "$viewer_pid" 2>/dev/null || fail "the viewer ended before showing its window"
    win=$(xdotool search --onlyvisible --name '^Velto Client$' 2>/dev/null | head -1)
    [ -n "$win" ]
}
poll 20 find_window || fail "no viewer window"
eval "$(xdotool getwindowgeometry --shell "$win")"
geom="$X,$Y,$WIDTH,$HEIGHT"
echo "window $win at $geom"

shot() { timeout 10 import -window root "$out/$1.png"; }

# Painted, and no channel yet (so that the checks below are not empty).
painted() { shot before-connect && "$check" none "$geom" "$out/before-connect.png" >"$out/check-before.log"; }
poll 15 painted || { cat "$out/check-before.log"; fail "the window shows no empty 16-tile page before Connect"; }

# Keyboard, as a person without a mouse: the first field (IP/DNS) has the
# focus, Tab goes on along the form: Port, ID, Password, Connect.
timeout 10 xdotool windowfocus --sync "$win" || fail "cannot give the window the keyboard focus"
xdotool key --delay 50 Tab ctrl+a
xdotool type --delay 30 "$port"
xdotool key --delay 50 Tab Tab Tab space
shot after-connect-pressed

live() { shot live-1 && "$check" pattern "$geom" "$out/live-1.png" >"$out/check-live.log"; }
poll 30 live || { cat "$out/check-live.log"; fail "the tiles do not all show their channels"; }

sleep 0.6
shot live-2
"$check" moving "$geom" "$out/live-1.png" "$out/live-2.png" | tee "$out/check-moving.log" ||
    fail "not every tile shows moving video of its channel"

# The clock: the status label's seconds tick. Its first time replaces
# "Receiving DVR Time..." (more than a tick); ticks come at least every 2 s.
ref=live-1
clock_ticked() {
    shot live-3
    local rc=0
    "$check" clock "$geom" "$out/$ref.png" "$out/live-3.png" >"$out/check-clock.log" || rc=$?
    if [ $rc -eq 3 ]; then cp "$out/live-3.png" "$out/clock-ref.png"; ref=clock-ref; fi
    [ $rc -eq 0 ]
}
poll 8 clock_ticked || { cat "$out/check-clock.log"; fail "the status label does not run the recorder clock"; }
cat "$out/check-clock.log"

# Closing the window while the session streams ends the program, cleanly.
"$closewin" "$win"
closed_at=$(date +%s%N)
ended() { ! kill -0 "$viewer_pid" 2>/dev/null; }
poll 20 ended || fail "the viewer did not end within 20 s after its window was closed"
echo "the viewer ended $(( ($(date +%s%N) - closed_at) / 1000000 )) ms after its window was closed"
rc=0
wait "$viewer_pid" || rc=$?
viewer_pid=""
[ "$rc" -eq 0 ] || fail "the viewer ended with status $rc after its window was closed"
kill -0 "$sim_pid" 2>/dev/null || fail "recorder-sim ended during the session"

echo "PASS: 16 tiles live with their labels, clock running, clean close (screenshots in $out)"
