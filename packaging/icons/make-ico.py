#!/usr/bin/env python3
"""Packs the program's PNG icons into pliv.ico for the Windows build (PNG entries, as Windows
has read them since Vista)."""
import struct
import sys
from pathlib import Path

here = Path(__file__).parent
sizes = [16, 32, 48, 64, 128, 256]
images = [(here / f"pliv-{s}.png").read_bytes() for s in sizes]
out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
offset = 6 + 16 * len(images)
for size, data in zip(sizes, images):
    side = 0 if size == 256 else size  # 0 stands for 256
    out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
for data in images:
    out += data
target = Path(sys.argv[1]) if len(sys.argv) > 1 else here.parent / "windows" / "pliv.ico"
target.write_bytes(bytes(out))
