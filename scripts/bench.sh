#!/usr/bin/env bash
# Builds the benchmarks (Release) into build-bench and runs them: the micro
# benchmarks of the hot pieces, then the whole live pipeline (16 channels at
# 704x480@30 and 1920x1080@30, and 704x480@20 below the receive thread's
# pacing limit). Results: build-bench/bench/*.json.
#   PIPELINE_SECONDS  measured seconds per pipeline variant (default 20)
#   BENCH_BUILD_DIR   build folder (default build-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target velto_bench velto_pipeline_bench
export QT_QPA_PLATFORM=offscreen

echo "== machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) =="
"$build/bench/velto_bench" --benchmark_min_time=0.3 \
    --benchmark_out="$build/bench/micro_bench.json" --benchmark_out_format=json
echo "== load average $(cut -d' ' -f1-3 /proc/loadavg) =="
"$build/bench/velto_pipeline_bench" --seconds "${PIPELINE_SECONDS:-20}" --warmup 3 \
    --json "$build/bench/pipeline_bench.json"
# Below the receive thread's pacing limit, for comparison: 16 x 20 fps.
echo "== load average $(cut -d' ' -f1-3 /proc/loadavg) =="
"$build/bench/velto_pipeline_bench" --seconds 10 --warmup 2 --fps 20 --variants 704x480 \
    --json "$build/bench/pipeline_bench_20fps.json"
echo "== load average $(cut -d' ' -f1-3 /proc/loadavg) =="
