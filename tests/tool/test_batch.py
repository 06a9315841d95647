"""intdiff process IN... --out-dir DIR: many files per call. Every output equals the single run's,
byte for byte; a bad file is reported and the others go on; the exit code says whether any
failed; the batch's own mistakes are usage errors before anything runs."""
import os
import unittest

import numpy as np

from tool_support import ToolTestCase, write_wav


class Tests(ToolTestCase):
    def inputs(self):
        names = []
        for i in range(4):
            name = f"f{i}.wav"
            frames = [(round(1000 * np.sin(2 * np.pi * (5 + i) * k / 1000) + 7 * i),) for k in range(3000 + 100 * i)]
            write_wav(self.path(name), 1000, 1, 1, 16, frames)
            names.append(name)
        with open(self.path("c.csv"), "w") as f:
            f.write("time,value\n" + "".join(f"{k / 100},{(k * 7) % 11}\n" for k in range(500)))
        names.append("c.csv")
        with open(self.path("bad.wav"), "wb") as f:
            f.write(b"RIFF\x04\x00\x00\x00WAVE")
        return names

    def test_outputs_equal_single_runs_and_a_bad_file_does_not_stop_the_others(self):
        names = self.inputs()
        os.mkdir(self.path("out"))
        os.mkdir(self.path("one"))
        options = ["--quantity", "acceleration", "--scale", "0.001", "--highpass", "0.5"]
        for ext in ("csv", "wav"):
            with self.subTest(ext=ext):
                r = self.run_tool("process", *names[:2], "bad.wav", *names[2:], "--out-dir", "out", "--out-ext", ext,
                                  "--jobs", "3", *options)
                self.assertEqual(r.code, 1, r.stderr)
                lines = [l for l in r.stderr.splitlines() if l.strip()]
                self.assertEqual(len(lines), len(names) + 2, r.stderr)
                self.assertEqual(1, sum("bad.wav failed (exit code 1): reading bad.wav failed" in l for l in lines))
                self.assertTrue(lines[-1].startswith(f"intdiff: {len(names) + 1} files: {len(names)} written, 1 failed;"),
                                lines[-1])
                self.assertFalse(os.path.exists(self.path(f"out/bad.{ext}")))
                for name in names:
                    stem = os.path.splitext(name)[0]
                    self.assertEqual(1, sum(l.startswith(f"intdiff: {name} -> out") and " values, " in l for l in lines),
                                     r.stderr)
                    self.run_ok("process", name, f"one/{stem}.{ext}", *options, "--quiet")
                    with open(self.path(f"out/{stem}.{ext}"), "rb") as a, open(self.path(f"one/{stem}.{ext}"), "rb") as b:
                        self.assertEqual(a.read(), b.read(), name)

        r = self.run_tool("process", *names, "--out-dir", "out", "--jobs", "2")
        self.assertEqual(r.code, 0, r.stderr)
        self.assertIn(f"{len(names)} files: {len(names)} written, 0 failed", r.stderr)

    def test_the_batchs_own_mistakes_are_usage_errors(self):
        self.inputs()
        os.mkdir(self.path("out"))
        with open(self.path("f0.csv"), "w") as f:
            f.write("time,value\n0,1\n0.001,2\n")
        cases = [
            (["f0.wav", "f0.csv", "--out-dir", "out"], ["the inputs f0.wav and f0.csv would both be written to out"]),
            (["f0.wav", "--out-dir", "missing"], ["the output folder missing does not exist"]),
            (["--out-dir", "out"], ["give the input files before --out-dir"]),
            (["f0.wav", "--out-dir", "out", "--plot", "p.svg"], ["--plot names one file"]),
            (["f0.wav", "o.csv", "--jobs", "2"], ["--jobs belongs to --out-dir"]),
            (["f0.wav", "--out-dir", "out", "--out-ext", "mp3"], ["--out-ext"]),
        ]
        for args, fragments in cases:
            with self.subTest(args=args):
                self.assert_fails(2, fragments, "process", *args)
        self.assertEqual(os.listdir(self.path("out")), [])


if __name__ == "__main__":
    unittest.main()
