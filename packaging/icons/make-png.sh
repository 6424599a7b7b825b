#!/usr/bin/env bash
# Renders the PNG sizes of the program's icon from pliv.svg (needs librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"
for s in 16 32 48 64 128 256; do
  rsvg-convert -w "$s" -h "$s" pliv.svg -o "pliv-$s.png"
done
