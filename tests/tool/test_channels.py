"""Several channels in one run, through scripts/intdiff: every chosen channel of a WAV file or
value column of a CSV file through a chain of its own in one graph, written as one
multi-channel WAV or one CSV with a column per channel, equal byte for byte to separate
one-channel runs; and the refusals around it."""
import math
import os
import struct
import subprocess

import numpy as np

from test_hostile import BUILD_DIR, SCRIPT, wav_bytes
from tool_support import ToolRun, ToolTestCase


def csv_rows(path):
    """The data rows of a CSV output, as lists of their texts."""
    with open(path, encoding="utf-8") as f:
        lines = [l.rstrip("\n") for l in f if not l.startswith("#")]
    return lines[0].split(","), [l.split(",") for l in lines[1:]]


def wav_data(path):
    """(channels, bits, raw data bytes) of a float WAV file."""
    with open(path, "rb") as f:
        raw = f.read()
    at, fmt = 12, None
    while at + 8 <= len(raw):
        cid, size = raw[at:at + 4], struct.unpack_from("<I", raw, at + 4)[0]
        if cid == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", raw, at + 8)
        elif cid == b"data":
            return fmt[1], fmt[5], raw[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    raise AssertionError("no data chunk")


class Tests(ToolTestCase):
    def run_tool(self, *args, timeout=120):
        completed = subprocess.run([SCRIPT, *args], cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, timeout=timeout, env={**os.environ, "BUILD_DIR": BUILD_DIR})
        return ToolRun(completed)

    def setUp(self):
        super().setUp()
        n = 9000  # several media samples
        self.frames = [(int(3000 * math.sin(k / 9)), int(200 * math.cos(k / 31)) + 17, (k * 37) % 2001 - 1000)
                       for k in range(n)]
        with open(self.path("three.wav"), "wb") as f:
            f.write(wav_bytes(self.frames, 3, 1, 16, rate=2000))
        with open(self.path("three.csv"), "w") as f:
            f.write("time,x,y,z\n" + "".join(f"{k / 2000!r},{a},{b},{c}\n" for k, (a, b, c) in enumerate(self.frames)))

    def test_every_channel_equals_single_runs(self):
        cases = [
            ("three.wav", ["--channel", "all"], ["0", "1", "2"], "--channel", ["--order", "1"]),
            ("three.wav", ["--channel", "0,2"], ["0", "2"], "--channel",
             ["--order", "-1", "--ratio", "0.4", "--highpass", "2,3", "--preroll", "7"]),
            ("three.csv", ["--column", "all"], ["x", "y", "z"], "--column", ["--order", "-2", "--ratio", "0.3"]),
            ("three.csv", ["--column", "z,x"], ["z", "x"], "--column", ["--twice", "--overrange", "50"]),
        ]
        for name, choose, channels, option, settings in cases:
            with self.subTest(input=name, choose=choose, settings=settings):
                r = self.run_ok("process", name, "all.csv", *choose, *settings)
                self.assertIn(", ".join(channels) if option == "--channel" else '"' + '", "'.join(channels) + '"',
                              r.stderr.splitlines()[0])
                self.run_ok("process", name, "all.wav", *choose, *settings, "--quiet")
                columns, rows = csv_rows(self.path("all.csv"))
                self.assertEqual(columns, ["time"] + [f"value {c}" for c in channels] + ["phase"] +
                                 [f"overrange {c}" for c in channels])
                count, bits, data = wav_data(self.path("all.wav"))
                # Float32 for integer input, float64 for a CSV's (as one-channel runs write them).
                self.assertEqual((count, bits), (len(channels), 64 if name.endswith(".csv") else 32))
                together = np.frombuffer(data, dtype="<f4" if bits == 32 else "<f8").reshape(-1, len(channels))
                for i, c in enumerate(channels):
                    self.run_ok("process", name, "one.csv", option, c, *settings, "--quiet")
                    self.run_ok("process", name, "one.wav", option, c, *settings, "--quiet")
                    _, single = csv_rows(self.path("one.csv"))
                    self.assertEqual([(row[0], row[1 + i], row[1 + len(channels)], row[2 + len(channels) + i])
                                      for row in rows], [tuple(row) for row in single])
                    _, _, alone = wav_data(self.path("one.wav"))
                    self.assertEqual(together[:, i].tobytes(), alone)

    def test_refusals(self):
        for args, fragment in [
            (["three.wav", "o.csv", "--channel", "3"], "--channel 3 is out of range"),
            (["three.wav", "o.csv", "--channel", "0,0"], "names channel 0 twice"),
            (["three.wav", "o.csv", "--channel", "one"], "--channel takes a channel number"),
            (["three.wav", "o.csv", "--channel", "all", "--via-parser"], "--via-parser, --from and --to take one channel"),
            (["three.wav", "o.csv", "--channel", "all", "--plot", "p.svg"], "--plot shows one channel"),
            (["three.csv", "o.csv", "--column", "x,w"], 'no column "w"'),
        ]:
            with self.subTest(args=args):
                code = 1 if "no column" in fragment else 2
                self.assert_fails(code, [fragment], "process", *args)
                self.assertFalse(os.path.exists(self.path("o.csv")))


if __name__ == "__main__":
    import unittest

    unittest.main()
