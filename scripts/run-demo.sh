#!/usr/bin/env bash
# Installs what is missing, builds, starts the demo recorder (16 channels) on
# 127.0.0.1:5445 and the viewer; the recorder stops when the viewer quits.
# The build runs CMAKE_BUILD_PARALLEL_LEVEL jobs (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "run-demo: no display (DISPLAY is not set); start it from a desktop session" >&2
    exit 1
fi
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target velto-viewer recorder-sim

simlog=$(mktemp)
./build/recorder-sim --addr 127.0.0.1 --port 5445 --channels 16 >"$simlog" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null || true; wait $sim 2>/dev/null || true; rm -f "$simlog"' EXIT
# The recorder encodes its video before it listens: wait for its own word
# (at most 60 s), so that the first Connect finds it and not some other
# program on the port.
for _ in $(seq 600); do
    grep -q "listening" "$simlog" && break
    if ! kill -0 "$sim" 2>/dev/null; then
        cat "$simlog" >&2
        echo "run-demo: the demo recorder did not start (is port 5445 in use? ss -ltnp | grep 5445)" >&2
        exit 1
    fi
    sleep 0.1
done
grep -q "listening" "$simlog" || { echo "run-demo: the demo recorder does not listen after 60 s" >&2; exit 1; }
cat "$simlog"
echo "Connect to 127.0.0.1, port 5445 (the fields are filled in): press Connect."
echo "Recordings: File > New Search Window, Connect, click a grey day, type a time, Go To Time."
./build/velto-viewer
