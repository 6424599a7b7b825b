#!/usr/bin/env bash
# Installs, builds and starts the program against the simulated meter.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting pliv on a virtual X display (xvfb-run)."
  exec xvfb-run -a ./build/pliv --simulate "$@"
fi
exec ./build/pliv --simulate "$@"
