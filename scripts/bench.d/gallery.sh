#!/usr/bin/env bash
# Memory of the whole application while the screenshot gallery is scrolled through 1,000
# full-size screenshots, and the time each page takes to appear. See gallery.mjs.
#
# KELV_BENCH_BASELINE=path/to/kelvory measures that build first, beside this one, in the same run.
set -euo pipefail
cd "$(dirname "$0")/../.."
node scripts/bench.d/gallery.mjs
