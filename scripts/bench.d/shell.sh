#!/usr/bin/env bash
# Start-up to a loaded page, memory of the application and its WebKit processes with the page
# idle, and CPU of the whole application over 60 idle seconds. Figures go to
# bench-results/shell.txt. Runs inside the X server and session bus that scripts/bench provides.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=bench-results/shell.txt
mkdir -p bench-results
home=$(mktemp -d)
trap 'kill $app 2>/dev/null || true; rm -rf "$home"' EXIT

starts=()
for i in 1 2 3 4 5; do
  log=$(mktemp)
  KELV_STARTUP_TRACE=1 XDG_DATA_HOME=$home build/kelvory 2>"$log" &
  app=$!
  for _ in $(seq 200); do grep -q 'page loaded' "$log" && break; sleep 0.05; done
  starts+=("$(sed -n 's/.*page loaded \([0-9]*\) ms.*/\1/p' "$log")")
  if [ "$i" -lt 5 ]; then kill $app; wait $app 2>/dev/null || true; fi
  rm -f "$log"
done

pids() { echo $app; pgrep -P $app || true; }
sleep 5  # let the page settle
ticks() { local t=0; for p in $(pids); do
  read -r -a f < <(sed 's/^.*) //' /proc/$p/stat); t=$((t + f[11] + f[12])); done; echo $t; }
mem() { local rss=0 pss=0; for p in $(pids); do
  r=$(awk '/^Rss:/{print $2}' /proc/$p/smaps_rollup); s=$(awk '/^Pss:/{print $2}' /proc/$p/smaps_rollup)
  rss=$((rss + r)); pss=$((pss + s)); done; echo "$rss $pss"; }
read -r rss pss < <(mem)
t0=$(ticks); sleep 60; t1=$(ticks)
hz=$(getconf CLK_TCK)
cpu=$(awk -v d=$((t1 - t0)) -v hz="$hz" 'BEGIN{printf "%.3f", d / hz / 60 * 100}')
{
  echo "# shell benchmark $(date -u +%FT%TZ) on $(nproc) cores"
  echo "startup_to_page_loaded_ms (5 runs): ${starts[*]}"
  echo "processes: $(pids | tr '\n' ' ')"
  echo "idle_memory_rss_kib: $rss"
  echo "idle_memory_pss_kib: $pss"
  echo "idle_cpu_percent_of_one_core_over_60s: $cpu"
} | tee "$out"
