#!/usr/bin/env bash
# Sync engine figures: time and CPU to seal a block (the record alone, the jiggler scan, the
# whole seal offline and online), and draining 1,000 queued blocks with one 200 KB screenshot
# each against the reference service on loopback (blocks per second, client CPU per block
# beside the bare requests, memory while draining). Writes bench-results/sync.txt.
# KELV_BENCH_DRAIN_BLOCKS and KELV_BENCH_SEAL_BLOCKS change the counts.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${KELV_BUILD_DIR:-build}
OUT=bench-results/sync.txt
mkdir -p bench-results
if ! log=$(cmake --build "$BUILD" -j2 --target kelv_sync_bench kelvory-devservice 2>&1); then
  echo "$log" >&2
  exit 1
fi
BIN="$BUILD/bench/sync/kelv_sync_bench"
{
  echo "# Sync engine benchmarks, $(date -u +%Y-%m-%dT%H:%M:%SZ), $(nproc) cores," \
    "load average $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "## Sealing"
  "$BIN" seal "${KELV_BENCH_SEAL_BLOCKS:-100}"
  echo "## Draining the queue"
  "$BIN" drain "${KELV_BENCH_DRAIN_BLOCKS:-1000}"
} | tee "$OUT"
