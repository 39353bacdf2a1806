#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer + AddressSanitizer +
# UndefinedBehaviorSanitizer) and runs each for the given number of seconds
# (default 30), several at a time, from its committed seed corpus.
# Fails on the first crash, leak, sanitizer report, hang or out-of-memory.
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
secs=${1:-30}
shift || true
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
mapfile -t all < <(grep -E '^[a-z0-9_]+$' fuzz/targets)  # the list fuzz/CMakeLists.txt builds
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")

mkdir -p "$build"
if ! { CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELTO_FUZZ=ON -DVELTO_SANITIZE=address &&
  cmake --build "$build" --target $(printf 'fuzz_%s ' "${targets[@]}"); } >"$build/fuzz-build.log" 2>&1; then
  tail -40 "$build/fuzz-build.log"
  echo "fuzz targets did not build"
  exit 1
fi

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$root/tests/sanitizers/lsan.supp
export QT_QPA_PLATFORM=offscreen

# Longest input per target: the stream targets get room for several units,
# the reply reader room past its 64 KiB buffer.
max_len() {
  case "$1" in
    unit_scan | reply_handling | reply_shell) echo 24000 ;;
    recv_rtsp) echo 70000 ;;
    depacketizer | picture_pipeline) echo 16384 ;;
    *) echo 4096 ;;
  esac
}

# The shell target of the replies reads the corpus of the reply reader.
corpus_of() {
  case "$1" in
    reply_shell) echo reply_handling ;;
    *) echo "$1" ;;
  esac
}

out=${FUZZ_OUT:-$build/fuzz-runs}
rm -rf "$out"
mkdir -p "$out"
par=$(( $(nproc) / 2 ))
[ "$par" -ge 1 ] || par=1

run_one() {
  local t=$1
  mkdir -p "$out/$t/new"
  # New inputs go to the scratch folder; the committed corpus is only read.
  "$build/fuzz/fuzz_$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2560 -max_len="$(max_len "$t")" \
    -print_final_stats=1 -artifact_prefix="$out/$t/" "$out/$t/new" "$root/fuzz/corpus/$(corpus_of "$t")" >"$out/$t.log" 2>&1
}

pids=()
names=()
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$par" ]; do sleep 0.5; done
  run_one "$t" &
  pids+=($!)
  names+=("$t")
done

failed=0
for i in "${!pids[@]}"; do
  t=${names[$i]}
  if wait "${pids[$i]}"; then
    line=$(grep -E '^#[0-9]+.*DONE' "$out/$t.log" | tail -1 || true)
    eps=$(grep -E 'stat::average_exec_per_sec' "$out/$t.log" | awk '{print $2}' || true)
    cov=$(sed -E 's/.*(cov: [0-9]+ ft: [0-9]+).*/\1/' <<<"$line")
    printf 'fuzz %-15s ok   %s exec/s: %s\n' "$t" "$cov" "$eps"
  else
    failed=1
    printf 'fuzz %-15s FAILED (log: %s)\n' "$t" "$out/$t.log"
    grep -E -A25 'ERROR|runtime error|SUMMARY' "$out/$t.log" | head -60 || true
    ls "$out/$t/" | grep -E '^(crash|leak|timeout|oom)-' | sed "s|^|  artifact: $out/$t/|" || true
  fi
done
exit "$failed"
