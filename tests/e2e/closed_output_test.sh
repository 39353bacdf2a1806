#!/usr/bin/env bash
# The real viewer started with nowhere to write: its standard output and
# error on a pipe whose reader has gone (a launcher that closed it, or
# `velto-viewer 2>&1 | head -1`), or closed. Every log line then goes to
# stderr (the system log is kept out of its view), and Qt writes there too.
# Its window must show, and closing it must end the program with status 0.
#
# closed_output_test.sh VIEWER RECORDER-SIM CLOSE-WINDOW OUT-DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"
usage_unless 4 "VIEWER RECORDER-SIM CLOSE-WINDOW OUT-DIR" "$@"
viewer=$1 closewin=$3 out=$4
py=/usr/bin/python3
need_tools Xvfb xdotool "$py"
fresh_out
start_xvfb

# With a system log on this machine the lines would go there: a mount of
# its own keeps /dev/log out of the viewer's view.
wrap=()
if [ -e /dev/log ]; then
    unshare --mount true 2>/dev/null || fail "/dev/log is there and cannot be hidden (unshare --mount)"
    wrap=(unshare --mount sh -c 'mount --bind /dev/null /dev/log && exec "$@"' sh)
fi

# Starts the viewer with its outputs as MODE says and waits for its end;
# writes its pid, then its exit status (negative: the signal that ended it).
spawn() {
    "$py" - "$@" <<'PY'
import os, subprocess, sys
mode, pid_file, status_file, cmd = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
if mode == "dead-pipe":
    r, w = os.pipe()
    os.close(r)
    p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=w, stderr=w)
    os.close(w)
else:
    p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, preexec_fn=lambda: (os.close(1), os.close(2)))
with open(pid_file, "w") as f:
    f.write(str(p.pid))
status = p.wait()
with open(status_file, "w") as f:
    f.write(str(status))
PY
}

for mode in dead-pipe closed; do
    echo "--- standard output and error: $mode"
    rm -f "$tmp/pid" "$tmp/status"
    spawn "$mode" "$tmp/pid" "$tmp/status" env -u XDG_RUNTIME_DIR QT_QPA_PLATFORM=xcb "${wrap[@]}" "$viewer" &
    spawn_pid=$!
    started "$spawn_pid"
    poll 20 test -s "$tmp/pid" || fail "$mode: the viewer did not start"
    viewer_pid=$(cat "$tmp/pid")
    started "$viewer_pid"

    find_window() {
        [ ! -s "$tmp/status" ] || fail "$mode: the viewer ended with status $(cat "$tmp/status") before showing its window"
        win=$(xdotool search --onlyvisible --name '^Velto Client$' 2>/dev/null | head -1)
        [ -n "$win" ]
    }
    poll 60 find_window || fail "$mode: no viewer window"
    echo "window $win"
    "$closewin" "$win"
    poll 60 test -s "$tmp/status" || fail "$mode: the viewer did not end within 60 s after its window was closed"
    wait "$spawn_pid" || true
    [ "$(cat "$tmp/status")" = 0 ] || fail "$mode: the viewer ended with status $(cat "$tmp/status")"
    echo "$mode: the window showed, and the viewer ended with status 0 when it was closed"
done
