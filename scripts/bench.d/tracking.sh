#!/usr/bin/env bash
# Memory and CPU of the whole application over a tracked span with the window shown, covered by
# another window, behind a locked screen and minimised, and pictures of each step a member sees.
# See tracking.mjs. A window manager runs beside it because only a window manager can minimise a
# window.
set -euo pipefail
cd "$(dirname "$0")/../.."
openbox >/dev/null 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null || true' EXIT
sleep 1
node scripts/bench.d/tracking.mjs
