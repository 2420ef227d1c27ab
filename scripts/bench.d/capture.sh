#!/usr/bin/env bash
# Capture engine figures: the input callback's cost, the hook's and the whole engine's CPU, one
# screenshot step at 1920x1080 and 3840x2160 with the WebP method table, its peak memory, and
# what a Wayland desktop costs (the idle time over the kept bus connection, a portal screenshot).
# Writes bench-results/capture.txt. KELV_BENCH_ENGINE_SECS shortens the 10-minute engine runs.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${KELV_BUILD_DIR:-build}
cmake --build "$BUILD" -j2 --target kelv_capture_bench >/dev/null
BIN="$BUILD/bench/capture/kelv_capture_bench"
OUT=bench-results/capture.txt
SECS=${KELV_BENCH_ENGINE_SECS:-600}
mkdir -p bench-results

# Runs the benchmark on an X server of its own with the given screen size.
on_screen() {
  local size=$1; shift
  xvfb-run -a -s "-screen 0 ${size}x24 -noreset" "$BIN" "$@"
}

{
  echo "# Capture engine benchmarks, $(date -u +%Y-%m-%dT%H:%M:%SZ), $(nproc) cores, $(uname -m)"
  echo "## Input callback"
  on_screen 1920x1080 event-cost
  on_screen 1920x1080 hook-cpu 1000 20
  echo "## Whole capture engine (${SECS} s each)"
  on_screen 1920x1080 engine-cpu 0 "$SECS"
  on_screen 1920x1080 engine-cpu 200 "$SECS"
  on_screen 1920x1080 engine-cpu 0 60 untrusted
  echo "## Screenshot step"
  on_screen 1920x1080 shot-step 10
  on_screen 3840x2160 shot-step 10
  on_screen 3840x2160 shot-peak
  echo "## Wayland desktop (stand-in services on a private bus)"
  "$BIN" desktop-bus 20
} | tee "$OUT"
