#!/usr/bin/env bash
# Builds and runs the benchmarks with the real clock; prints the figures.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
for b in build/bench/*_bench; do
    [ "$b" = build/bench/month_bench ] && continue # the longest: last, below
    "$b"
done
# Four virtual weeks of logging, irrigation and alarms through the window (minutes).
build/bench/month_bench --days 28
