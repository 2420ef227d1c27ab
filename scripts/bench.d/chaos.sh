#!/usr/bin/env bash
# The chaos run, long: the real core in a child process killed and restarted at random some 240
# times against the reference service while the wall clock jumps by hours and days, window names
# run up to 64 KiB, the disk fills up or turns read-only (root only: the test mounts small file
# systems of its own in a mount namespace of its own) and the service answers 400, 404, 500 and
# 503, drops connections and stalls beyond the client's time-outs — at least 500 blocks in six
# sessions. Checks every block on the service exactly once in verified chains, nothing set aside
# that the service accepts and each process's heap within the held-memory bound, and writes the
# figures and the checks to bench-results/chaos.txt. KELV_CHAOS_SEED=N replays a run; the test
# suite runs a short one (tests/sync/chaos_test.cpp).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${KELV_BUILD_DIR:-build}
OUT=bench-results/chaos.txt
mkdir -p bench-results
if ! log=$(cmake --build "$BUILD" -j2 --target kelv_sync_tests kelv-nothing-lost-child \
  kelvory-devservice 2>&1); then
  echo "$log" >&2
  exit 1
fi
KELV_CHAOS_SIZE=long KELV_CHAOS_REPORT="$OUT" \
  "$BUILD/tests/kelv_sync_tests" --gtest_filter='Chaos.*' --gtest_brief=1
