#!/usr/bin/env bash
# Installs, builds and runs every test (offscreen, simulated devices, virtual time).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j2
