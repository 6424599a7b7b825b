#!/usr/bin/env bash
# Shows a test that depends on the machine's speed or on how threads happen to interleave,
# before it reaches a user: the built suite (./build) runs several times in a row, then once
# on a single CPU with a CPU-bound load beside it on that same CPU.
#   TIMING_REPEAT=N   runs in a row (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
export QT_QPA_PLATFORM=offscreen
repeat=${TIMING_REPEAT:-3}

echo "== The suite ${repeat} times in a row"
start=$SECONDS
ctest --test-dir build --output-on-failure -j2 -E package_check --repeat "until-fail:${repeat}"
echo "== ${repeat} runs in a row: $((SECONDS - start)) s"

echo "== The suite on one CPU beside a CPU-bound load"
taskset -c 0 bash -c 'while :; do :; done' &
hog=$!
trap 'kill "$hog" 2>/dev/null || true' EXIT
start=$SECONDS
taskset -c 0 ctest --test-dir build --output-on-failure -j2 -E package_check --timeout 1200
echo "== One CPU beside a load: $((SECONDS - start)) s"
