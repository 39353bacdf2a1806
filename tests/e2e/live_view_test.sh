#!/usr/bin/env bash
# The real viewer against the real simulator program, on a virtual screen:
# type the simulator's port, press Connect, and read the screen: all 16 tiles
# show moving video of their own channel with their labels, the status label
# runs the recorder's clock; closing the window ends the program.
#
# live_view_test.sh VIEWER RECORDER-SIM SHOT-CHECK CLOSE-WINDOW OUT-DIR
# The screenshots stay in OUT-DIR for a person to look at.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"
start_screen_test "$@"

mkdir -m 700 "$tmp/runtime"
start_viewer XDG_RUNTIME_DIR="$tmp/runtime"

find_window() {
    kill -0 "$viewer_pid" 2>/dev/null || fail "the viewer ended before showing its window"
    win=$(xdotool search --onlyvisible --name '^Velto Client$' 2>/dev/null | head -1)
    [ -n "$win" ]
}
poll 60 find_window || fail "no viewer window"
eval "$(xdotool getwindowgeometry --shell "$win")"
geom="$X,$Y,$WIDTH,$HEIGHT"
echo "window $win at $geom"

shot() { timeout 30 import -window root "$out/$1.png"; }

# Painted, and no channel yet (so that the checks below are not empty).
painted() { shot before-connect && "$check" none "$geom" "$out/before-connect.png" >"$out/check-before.log"; }
poll 60 painted || { cat "$out/check-before.log"; fail "the window shows no empty 16-tile page before Connect"; }

# Keyboard, as a person without a mouse: the first field (IP/DNS) has the
# focus, Tab goes on along the form: Port, ID, Password, Connect.
timeout 30 xdotool windowfocus --sync "$win" || fail "cannot give the window the keyboard focus"
xdotool key --delay 50 Tab ctrl+a
xdotool type --delay 30 "$port"
xdotool key --delay 50 Tab Tab Tab space
shot after-connect-pressed

live() { shot live-1 && "$check" pattern "$geom" "$out/live-1.png" >"$out/check-live.log"; }
poll 60 live || { cat "$out/check-live.log"; fail "the tiles do not all show their channels"; }

# Moving: every tile changes between two shots in a row. The demo's pictures
# repeat every 2 s, and a busy machine can take two shots a whole loop apart,
# so up to three more shots are taken before a still tile counts.
moving_shots=("$out/live-1.png")
moved=1
for k in 2 3 4; do
    sleep 0.6
    shot "live-move-$k"
    moving_shots+=("$out/live-move-$k.png")
    if "$check" moving "$geom" "${moving_shots[@]}" >"$out/check-moving.log"; then moved=0; break; fi
done
cat "$out/check-moving.log"
[ $moved -eq 0 ] || fail "not every tile shows moving video of its channel"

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
poll 60 clock_ticked || { cat "$out/check-clock.log"; fail "the status label does not run the recorder clock"; }
cat "$out/check-clock.log"

# Closing the window while the session streams ends the program, cleanly.
close_and_expect_clean_end "$closewin" "$win"
kill -0 "$sim_pid" 2>/dev/null || fail "recorder-sim ended during the session"

echo "PASS: 16 tiles live with their labels, clock running, clean close (screenshots in $out)"
