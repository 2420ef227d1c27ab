#!/usr/bin/env bash
# A working day's growth of each process of the application, tracking with short blocks with the
# window shown and then minimised (an hour each by default). See soak.mjs for what it measures and
# the variables that set its spans. A window manager runs beside it because only a window manager
# can minimise a window.
set -euo pipefail
cd "$(dirname "$0")/../.."
openbox >/dev/null 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null || true' EXIT
sleep 1
node scripts/bench.d/soak.mjs
