#!/usr/bin/env bash
# Installs, builds and runs every test (offscreen, simulated devices, virtual time).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
# The serial backend over a null-modem pair: two pseudo-terminals joined by socat.
pair="$(mktemp -d)"
socat "pty,raw,echo=0,link=$pair/a" "pty,raw,echo=0,link=$pair/b" &
socatPid=$!
trap 'kill "$socatPid" 2>/dev/null || true; rm -rf "$pair"' EXIT
for _ in $(seq 100); do [ -e "$pair/a" ] && [ -e "$pair/b" ] && break; sleep 0.1; done
export QT_QPA_PLATFORM=offscreen PLIV_TEST_SERIAL_PAIR="$pair/a,$pair/b"
ctest --test-dir build --output-on-failure -j2
