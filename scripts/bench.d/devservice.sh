#!/usr/bin/env bash
# Requests per second that the reference service sustains for POST /sync/activity on this
# machine: 1, 4 and 8 clients, each its own member posting a valid hash chain over one kept-alive
# connection, against a temporary database and against a database file. Loopback only, a fixed
# number of requests. Also the time to make the blurred copy of one screenshot at three screen
# sizes. Figures go to bench-results/devservice.txt.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${KELV_BUILD_DIR:-build}
out=bench-results/devservice.txt
mkdir -p bench-results
if ! log=$(cmake --build "$build" --target kelvory-devservice kelvory-devservice-bench \
  kelvory-devservice-blur-bench 2>&1); then
  echo "$log" >&2
  exit 1
fi

work=$(mktemp -d)
svc=""
cleanup() { [ -n "$svc" ] && kill "$svc" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

users=()
for i in 1 2 3 4 5 6 7 8; do users+=(--seed-user "bench$i@example.com:bench-pass"); done

# Starts the service with the given extra arguments; sets $svc and $port.
start() {
  "$build/kelvory-devservice" --port 0 "${users[@]}" "$@" >"$work/out" 2>"$work/err" &
  svc=$!
  port=""
  for _ in $(seq 400); do
    port=$(sed -n 's|^listening on http://127.0.0.1:\([0-9]*\)$|\1|p' "$work/out")
    [ -n "$port" ] && return 0
    sleep 0.05
  done
  echo "[bench] the service did not start" >&2
  cat "$work/err" >&2
  return 1
}

stop() { kill "$svc"; wait "$svc" 2>/dev/null || true; svc=""; }

{
  echo "# POST /sync/activity on $(nproc) cores, $(date -u +%Y-%m-%dT%H:%M:%SZ)," \
    "load average $(cut -d' ' -f1-3 /proc/loadavg)"
  for db in temporary file; do
    if [ "$db" = file ]; then start --db "$work/bench.db"; else start; fi
    for clients in 1 4 8; do
      per=$((4000 / clients))
      line=$("$build/devservice/kelvory-devservice-bench" "$port" "$clients" "$per")
      echo "db=$db $line"
    done
    stop
    rm -f "$work"/bench.db*
  done
  "$build/devservice/kelvory-devservice-blur-bench" 5
} | tee "$out"
