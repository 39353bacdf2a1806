#!/usr/bin/env bash
# Installs what is missing, builds and runs every test; builds everything with
# clang's lock analysis (-Wthread-safety, findings are errors); then every test
# again under AddressSanitizer + UndefinedBehaviorSanitizer, the threaded tests
# under ThreadSanitizer, and every fuzz target for 30 s. A sanitizer report
# ends its test process with an error, so any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest -j "$jobs" --output-on-failure --timeout 180)

echo "== clang thread-safety analysis: everything builds"
# Only compiled: unoptimised and without debug information, which the analysis does not need.
CC=clang-14 CXX=clang++-14 cmake -S . -B build-tsa -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-O0 \
  -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DVELTO_THREAD_SAFETY=ON >/dev/null
cmake --build build-tsa -j "$jobs"

supp=$root/tests/sanitizers
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: every test"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTO_SANITIZE=address >/dev/null
cmake --build build-asan -j "$jobs"
(cd build-asan && ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 LSAN_OPTIONS=suppressions=$supp/lsan.supp \
  ctest -j "$jobs" --output-on-failure --timeout 300)

echo "== ThreadSanitizer: the threaded tests"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTO_SANITIZE=thread >/dev/null
cmake --build build-tsan -j "$jobs"
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1:suppressions=$supp/tsan.supp \
  ctest -j "$jobs" --output-on-failure --timeout 300 -L threaded)

echo "== fuzz targets, 30 s each"
bash scripts/fuzz.sh 30
