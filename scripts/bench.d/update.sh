#!/usr/bin/env bash
# Update figures: manifest, download, verification and installation of a 20 MB package signed
# with minisign, served by the reference service on loopback. Writes bench-results/update.txt.
set -euo pipefail
cd "$(dirname "$0")/../.."
mkdir -p bench-results
KELV_BENCH_OUT=bench-results/update.txt build/tests/kelv_app_tests \
  --gtest_also_run_disabled_tests --gtest_filter='UpdateBench.*' --gtest_brief=1
cat bench-results/update.txt
