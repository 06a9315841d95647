"""intdiff process --from/--to: a part of a WAV recording through the graph's seeking (the
recorder passes IMediaSeeking upstream as renderers do, through Int / Diff and the adapter to the
WAVE Parser), the preroll taken from the values just outside the range. Every order's main data
equals the same span of a whole-file run (the integral up to its constant of integration)."""
import os
import unittest

import numpy as np

from tool_support import ToolTestCase, read_output_csv, write_wav


class Tests(ToolTestCase):
    def setUp(self):
        super().setUp()
        fs = 1000
        t = np.arange(5000) / fs
        x = np.round(3000 * np.sin(2 * np.pi * 7 * t) + 500 * np.sin(2 * np.pi * 31 * t + 1) + 40)
        write_wav(self.path("r.wav"), fs, 1, 1, 16, [(v,) for v in x])

    def spans(self, order, *range_args):
        whole, part = self.path("whole.csv"), self.path("part.csv")
        common = ["--order", str(order), "--ratio", "0.5", "--quiet"]
        self.run_ok("process", "r.wav", whole, "--via-parser", *common)
        self.run_ok("process", "r.wav", part, *range_args, "--preroll", "4", *common)
        whole_rows = {round(r[0] * 1e7): r[1] for r in read_output_csv(whole)[1] if r[2] == "main"}
        header, rows = read_output_csv(part)
        main = [(r[0], r[1]) for r in rows if r[2] == "main"]
        cut = np.array([whole_rows[round(t * 1e7)] for t, _ in main])
        return header, rows, np.array([v for _, v in main]), cut, np.array([t for t, _ in main])

    def test_every_order_equals_the_span_of_a_whole_run(self):
        for order in (0, -1, -2, 1):
            with self.subTest(order=order):
                header, rows, part, cut, t = self.spans(order, "--from", "1.2345", "--to", "3.5")
                # Values 1235 to 3499: the first at or after --from, the last before --to.
                self.assertEqual(len(part), 3500 - 1235)
                self.assertAlmostEqual(t[0] - t[1] + 0.001, 0.0, places=9)
                self.assertEqual(4, sum(1 for r in rows if r[2] == "pre"))
                self.assertEqual(4, sum(1 for r in rows if r[2] == "post"))
                self.assertTrue(any(l.startswith("range: the main data is values 1235 to 3499") for l in header), header)
                if order == 1:
                    # Up to the constant: the part starts integrating at its leading preroll.
                    part = part - (part - cut).mean()
                scale = np.max(np.abs(cut))
                # The filter's roundings at media sample cuts differ between the two runs.
                self.assertLess(np.max(np.abs(part - cut)) / scale, 1e-12)

    def test_a_range_at_the_file_start_makes_up_the_missing_preroll(self):
        # Two values before the range exist; the rest of the leading preroll is reflected.
        header, rows, part, cut, t = self.spans(-1, "--from", "0.002", "--to", "0.5")
        self.assertEqual(len(part), 498)
        self.assertAlmostEqual(t[0], 0.002 - 0.0005, places=9)
        # Away from the start both runs see the same values.
        self.assertLess(np.max(np.abs(part[20:] - cut[20:])) / np.max(np.abs(cut)), 1e-12)

    def test_refused_ranges(self):
        with open(self.path("c.csv"), "w") as f:
            f.write("time,value\n0,1\n0.001,2\n0.002,3\n")
        cases = [(["r.wav", "o.csv", "--from", "2", "--to", "1"], ["--from must lie before --to"]),
                 (["c.csv", "o.csv", "--from", "0.001"], ["--from and --to belong to a WAV input"]),
                 (["r.wav", "o.csv", "--from", "4.9995"], ["leaves 0 values of r.wav (5000 values)"])]
        for args, fragments in cases:
            with self.subTest(args=args):
                self.assert_fails(2, fragments, "process", *args)
        self.assertFalse(os.path.exists(self.path("o.csv")))


if __name__ == "__main__":
    unittest.main()
