#!/usr/bin/env bash
# Start-up to a loaded and to a painted page, memory of the application and its WebKit processes
# with the sign-in page idle, CPU of the whole application over 60 idle seconds, and the cost of
# one desktop idle probe through the gdbus tool. Figures go to bench-results/shell.txt. Runs inside
# the X server and session bus that scripts/bench provides.
#
# KELV_BENCH_BASELINE=path/to/kelvory measures that build first, beside this one, in the same run.
# KELV_BENCH_COLD=1 also measures one start after dropping the page cache (needs root; it slows
# everything else on the machine for a moment).
set -euo pipefail
cd "$(dirname "$0")/../.."
out=bench-results/shell.txt
mkdir -p bench-results
home=$(mktemp -d)
bins=$(mktemp -d)
app=
trap '[ -n "$app" ] && kill $app 2>/dev/null; rm -rf "$home" "$bins"' EXIT

# Each build runs under a name of its own, so its processes are told apart from any other copy of
# the application on the machine and nothing that ends programs by name reaches them. Each sits in
# a folder of its own with the module it loads into the page's process, as in the build tree.
builds=()
place() {
  mkdir -p "$bins/$1"
  cp "$2" "$bins/$1/kelvory-$1"
  if [ -d "$(dirname "$2")/web-process" ]; then cp -r "$(dirname "$2")/web-process" "$bins/$1/"; fi
  builds+=("$1")
}
if [ -n "${KELV_BENCH_BASELINE:-}" ]; then place before "$KELV_BENCH_BASELINE"; fi
place after build/kelvory

# Starts a build and waits for its page to be painted; leaves its pid in $app and its log in $log.
start() {
  log=$(mktemp)
  KELV_STARTUP_TRACE=1 XDG_DATA_HOME=$home "$bins/$1/kelvory-$1" 2>"$log" &
  app=$!
  # Builds that do not report the paint report only the load.
  for _ in $(seq 400); do grep -q 'page painted' "$log" && break; sleep 0.05; done
  grep -q 'page loaded' "$log" || { echo "[shell] $1 did not load its page" >&2; cat "$log" >&2; exit 1; }
}
stop() { kill $app; while kill -0 $app 2>/dev/null; do sleep 0.1; done; app=; rm -f "$log"; }
figure() { sed -n "s/.*page $1 \([0-9]*\) ms.*/\1/p" "$log"; }

. scripts/bench.d/procs.bash

{
  echo "# shell benchmark $(date -u +%FT%TZ) on $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "WebKitGTK $(dpkg-query -W -f='${Version}' libwebkit2gtk-4.1-0), drawn by Xvfb without a graphics card"
  for b in "${builds[@]}"; do
    echo "## $b"
    if [ "${KELV_BENCH_COLD:-}" = 1 ] && sync && echo 3 >/proc/sys/vm/drop_caches 2>/dev/null; then
      start "$b"
      echo "cold start (page cache dropped): loaded $(figure loaded) ms, painted $(figure painted) ms"
      stop
    fi
    loaded=() painted=()
    for i in 1 2 3 4 5; do
      start "$b"
      loaded+=("$(figure loaded)")
      painted+=("$(figure painted)")
      [ "$i" -lt 5 ] && stop
    done
    echo "warm start to page loaded, ms (5 runs): ${loaded[*]}"
    echo "warm start to page painted, ms (5 runs): ${painted[*]:-not reported}"
    sleep 10 # let the page settle
    read -r pss uss per < <(mem)
    t0=$(ticks)
    sleep 60
    t1=$(ticks)
    echo "sign-in page idle: pss_mib $pss, uss_mib $uss; by process (pss/uss):$per"
    echo "idle_cpu_percent_of_one_core_over_60s: $(cpu_percent "$t0" "$t1" 60)"
    stop
  done
  # What the probe cost when it started the tool: one probe on a desktop without the idle monitor
  # is two tool runs. The in-process probe shares the application's bus connection and costs a
  # message exchange, which shows up in the tracking benchmark's per-process figures.
  TIMEFORMAT='%U %S'
  cost=$({ time (for _ in $(seq 20); do gdbus call --session --dest org.gnome.Mutter.IdleMonitor \
    --object-path /org/gnome/Mutter/IdleMonitor/Core --method org.gnome.Mutter.IdleMonitor.GetIdletime \
    >/dev/null 2>&1 || true; done); } 2>&1)
  echo "gdbus tool run: $(echo "$cost" | awk '{printf "%.1f", ($1 + $2) / 20 * 1000}') ms CPU each"
} | tee "$out"
