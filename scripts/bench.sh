#!/usr/bin/env bash
# Builds the benchmarks (Release) into build-bench and runs them: the micro
# benchmarks of the hot pieces, then the whole live pipeline with the recorder
# simulator in a process of its own, 16 channels at 30 fps: camera-like
# streams (the figures that count) and the synthetic pattern, at 704x480 and
# 1920x1080, each variant in a fresh process (its own peak memory), each with
# bare FFmpeg decoding the same streams and scaling them to the tile size just
# before and just after its session; then recorded
# playback at X1 in a search window. Streams are encoded
# once and kept in build-bench/bench/sim-cache. Results: build-bench/bench/*.json.
#   PIPELINE_SECONDS  measured seconds per camera variant (default 60)
#   PATTERN_SECONDS   measured seconds per pattern variant (default 20)
#   SEARCH_SECONDS    measured seconds of recorded playback at X1 (default 30)
#   BENCH_BUILD_DIR   build folder (default build-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 4 --target velto_bench velto_pipeline_bench velto_search_bench recorder-sim
export QT_QPA_PLATFORM=offscreen
load() { echo "== load average $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores) =="; }

load
"$build/bench/velto_bench" --benchmark_min_time=0.3 \
    --benchmark_out="$build/bench/micro_bench.json" --benchmark_out_format=json
for variant in camera:704x480:${PIPELINE_SECONDS:-60} camera:1920x1080:${PIPELINE_SECONDS:-60} \
               pattern:704x480:${PATTERN_SECONDS:-20} pattern:1920x1080:${PATTERN_SECONDS:-20}; do
    IFS=: read -r content size seconds <<<"$variant"
    load
    "$build/bench/velto_pipeline_bench" --content "$content" --variants "$size" --seconds "$seconds" --warmup 3 \
        --json "$build/bench/pipeline_${content}_${size}.json"
done
# The same at 1080p with each channel's key frames at a phase of its own (an
# encoder per channel) instead of all at one moment.
load
"$build/bench/velto_pipeline_bench" --content camera --variants 1920x1080 --seconds "${PIPELINE_SECONDS:-60}" \
    --warmup 3 --key-frames spread --json "$build/bench/pipeline_camera_1920x1080_spread.json"
load
# Recorded playback at X1 in a search window (16 recorded channels, 352x240 at 30 fps).
"$build/bench/velto_search_bench" --seconds "${SEARCH_SECONDS:-30}" --warmup 3 --json "$build/bench/search_x1.json"
load
