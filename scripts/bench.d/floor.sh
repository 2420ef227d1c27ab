#!/usr/bin/env bash
# The web engine's own floor for a window like the application's (bench/shell/webkit_floor.cpp):
# the same toolkit start, web context and view settings, a 400×680 window, and a page that is
# empty, shows one clock moving on every second, or moves every second what the tracking timer
# moves (four figures and two dots); and, when the tracking benchmark has saved it
# (bench-results/timer-as-drawn.html), the application's own tracking timer as drawn, with those
# same pieces moving and nothing else of the application running. Warm start to the first paint of
# the empty page (5 runs), then for each page its memory 10 s after it showed (PSS and USS of the
# program and its WebKit processes) and its CPU over 60 s; the last page is weighed once more with
# the engine's allocator paced as the application paces it. Figures go to bench-results/floor.txt.
# Runs inside the X server and session bus that scripts/bench provides.
# KELV_FLOOR_PAGES="timer my-page.html" measures other pages (names or HTML files) in their place.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${KELV_BUILD_DIR:-build}
out=bench-results/floor.txt
mkdir -p bench-results
if ! log=$(cmake --build "$BUILD" -j2 --target kelv_webkit_floor 2>&1); then
  echo "$log" >&2
  exit 1
fi
bin="$BUILD/bench/shell/kelv_webkit_floor"
app=
log=
trap '[ -n "$app" ] && kill $app 2>/dev/null; [ -n "$log" ] && rm -f "$log"' EXIT

start() {
  log=$(mktemp)
  KELV_STARTUP_TRACE=1 "$bin" "$1" 2>"$log" &
  app=$!
  for _ in $(seq 400); do grep -q 'page painted' "$log" && break; sleep 0.05; done
  grep -q 'page painted' "$log" || { echo "[floor] the $1 page was not painted" >&2; cat "$log" >&2; exit 1; }
}
stop() { kill $app; while kill -0 $app 2>/dev/null; do sleep 0.1; done; app=; rm -f "$log"; log=; }
painted() { sed -n 's/.*page painted \([0-9]*\) ms.*/\1/p' "$log"; }
. scripts/bench.d/procs.bash

{
  echo "# web engine floor $(date -u +%FT%TZ) on $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "WebKitGTK $(dpkg-query -W -f='${Version}' libwebkit2gtk-4.1-0), drawn by Xvfb without a graphics card"
  painted_ms=()
  for _ in 1 2 3 4 5; do start blank; painted_ms+=("$(painted)"); stop; done
  echo "warm start to the empty page painted, ms (5 runs): ${painted_ms[*]}"
  pages=${KELV_FLOOR_PAGES:-blank clock timer}
  if [ -z "${KELV_FLOOR_PAGES:-}" ] && [ -f bench-results/timer-as-drawn.html ]; then
    pages="$pages bench-results/timer-as-drawn.html"
  fi
  weigh() {
    start "$1"
    sleep 10
    read -r pss uss per < <(mem)
    t0=$(ticks)
    sleep 60
    t1=$(ticks)
    echo "## $1 page$2"
    echo "pss_mib $pss, uss_mib $uss; by process (pss/uss):$per"
    echo "cpu_percent_of_one_core_over_60s: $(cpu_percent "$t0" "$t1" 60)"
    stop
  }
  for page in $pages; do weigh "$page" ""; done
  # The last page once more with the engine's allocator paced in both processes as the
  # application paces it (its module for the page's process, built beside it).
  if [ -d "$BUILD/web-process" ]; then
    KELV_FLOOR_WEB_PROCESS=$(realpath "$BUILD/web-process") weigh "${pages##* }" \
      ", the allocator paced as the application paces it"
  fi
} | tee "$out"
