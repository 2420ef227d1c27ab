#!/usr/bin/env bash
# Sync engine figures: time and CPU to seal a block (the record alone, the jiggler scan, the
# whole seal offline and online), and draining 1,000 queued blocks with one 200 KB screenshot
# each against the reference service on loopback (blocks per second, client CPU per block
# beside the bare requests, memory while draining), and the exit time of the core while its sync
# loop flushes a long queue to a service answering in 2.5 s, with a capture running. Writes
# bench-results/sync.txt.
# KELV_BENCH_DRAIN_BLOCKS and KELV_BENCH_SEAL_BLOCKS change the counts; KELV_BENCH_EXIT_QUEUES
# the queue lengths of the exit figure (default "4 20 100"). KELV_BENCH_COMPARE_BUILD names
# another, already built tree (an older core, such as the main branch's build): the exit figure
# is then also built against its libraries and run there, for a before/after comparison.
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
QUEUES=${KELV_BENCH_EXIT_QUEUES:-4 20 100}

# Builds bench/sync/exit_bench.cpp alone against the tree $1 with that tree's own compiler
# flags and link line (read from its kelv_sync_bench target), and runs it. Nothing is written
# into that tree.
exit_bench_of() {
  local tree dir tmp compiler flags defines includes libs
  tree=$(cd "$1" && pwd)
  dir="$tree/bench/sync/CMakeFiles/kelv_sync_bench.dir"
  tmp=$(mktemp -d)
  compiler=$(awk '{print $1; exit}' "$dir/link.txt")
  flags=$(sed -n 's/^CXX_FLAGS = //p' "$dir/flags.make")
  defines=$(sed -n 's/^CXX_DEFINES = //p' "$dir/flags.make")
  includes=$(sed -n 's/^CXX_INCLUDES = //p' "$dir/flags.make")
  # The libraries of its link line, given relative to bench/sync of that tree.
  libs=$(sed -e 's/^.* -o kelv_sync_bench //' "$dir/link.txt")
  eval "$compiler $flags $defines $includes -DKELV_EXIT_BENCH_MAIN -c $PWD/bench/sync/exit_bench.cpp -o $tmp/exit_bench.o" &&
    (cd "$tree/bench/sync" && eval "$compiler $flags $tmp/exit_bench.o -o $tmp/exit_bench $libs") &&
    "$tmp/exit_bench" $QUEUES
  local rc=$?
  rm -rf "$tmp"
  return $rc
}
{
  echo "# Sync engine benchmarks, $(date -u +%Y-%m-%dT%H:%M:%SZ), $(nproc) cores," \
    "load average $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "## Sealing"
  "$BIN" seal "${KELV_BENCH_SEAL_BLOCKS:-100}"
  echo "## Draining the queue"
  "$BIN" drain "${KELV_BENCH_DRAIN_BLOCKS:-1000}"
  echo "## Exit while the sync loop flushes a long queue to a slow service"
  echo "### this tree ($(git rev-parse --short HEAD 2>/dev/null || echo unknown))"
  # shellcheck disable=SC2086
  "$BIN" exit $QUEUES
  if [ -n "${KELV_BENCH_COMPARE_BUILD:-}" ]; then
    src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$KELV_BENCH_COMPARE_BUILD/CMakeCache.txt")
    echo "### $KELV_BENCH_COMPARE_BUILD (sources $src at $(git -C "$src" rev-parse --short HEAD 2>/dev/null || echo unknown))"
    exit_bench_of "$KELV_BENCH_COMPARE_BUILD"
  fi
} | tee "$OUT"
