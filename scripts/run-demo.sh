#!/usr/bin/env bash
# Installs what is missing, builds, starts the demo recorder (16 channels) on
# 127.0.0.1:5445 and the viewer; the recorder stops when the viewer quits.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
./build/recorder-sim --channels 16 --port 5445 &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
# The recorder encodes its video before it listens: wait for it (at most 60 s),
# so that the first Connect finds it.
for _ in $(seq 600); do
    if (exec 3<>/dev/tcp/127.0.0.1/5445) 2>/dev/null; then break; fi
    kill -0 "$sim" 2>/dev/null || { echo "recorder-sim did not start" >&2; exit 1; }
    sleep 0.1
done
./build/velto-viewer
