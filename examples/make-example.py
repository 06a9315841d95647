#!/usr/bin/env python3
"""Writes decaying-vibration.wav, the main job's example: 4 s of an accelerometer at 2000
samples/s, 16-bit PCM mono at 1 count = 1 mm/s^2. A structure at rest (sensor noise only) is
struck at 0.5 s and rings down in two modes (14 Hz and 47 Hz); a little noise throughout. The
acceleration is the derivative of a velocity that starts and ends at rest, so the velocity the
tool computes rings down to zero. Deterministic: the same file on every run."""
import math
import random
import struct
import sys

RATE, SECONDS, STRIKE = 2000, 4.0, 0.5
random.seed(20261224)
values = []
for i in range(int(RATE * SECONDS)):
    t = i / RATE
    a = 0.0
    if t >= STRIKE:
        s = t - STRIKE
        for v, f, tau in ((0.12, 14.0, 0.6), (0.015, 47.0, 0.15)):  # m/s, Hz, s
            w = 2 * math.pi * f
            # d/dt of v exp(-s/tau) sin(w s), in mm/s^2
            a += 1000.0 * v * math.exp(-s / tau) * (w * math.cos(w * s) - math.sin(w * s) / tau)
    a += random.gauss(0.0, 60.0)
    values.append(max(-32768, min(32767, int(round(a)))))
data = struct.pack("<%dh" % len(values), *values)
fmt = struct.pack("<HHIIHH", 1, 1, RATE, RATE * 2, 2, 16)
body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
path = sys.argv[1] if len(sys.argv) > 1 else "decaying-vibration.wav"
with open(path, "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", len(body)) + body)
