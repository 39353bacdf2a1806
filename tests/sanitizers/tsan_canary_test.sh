#!/usr/bin/env bash
# Runs the race canary with the project's ThreadSanitizer suppressions and
# passes only when the race is reported, with Qt frames in its stacks.
#   tsan_canary_test.sh CANARY SUPPRESSIONS
set -uo pipefail
out=$(TSAN_OPTIONS="suppressions=$2:halt_on_error=1:exitcode=66" QT_QPA_PLATFORM=offscreen "$1" 2>&1)
rc=$?
fail() { printf '%s\n' "$out" | head -80; echo "canary: $1"; exit 1; }
[ "$rc" -eq 66 ] || fail "exit code $rc, not ThreadSanitizer's 66"
grep -q 'WARNING: ThreadSanitizer: data race' <<<"$out" || fail "no data race reported"
grep -q 'canaryWrite' <<<"$out" || fail "the report is not about the canary's own write"
grep -q 'libQt6Core' <<<"$out" || fail "the racing stacks no longer pass through Qt"
echo "canary: race reported through Qt frames"
