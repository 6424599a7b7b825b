#!/usr/bin/env bash
# Regenerates every picture of the user guide (docs/screenshots/) from the real program on the
# simulated meter, under a virtual display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
xvfb-run -a -s "-screen 0 1280x800x24" ./build/tools/pliv-screenshots docs/screenshots
