"""intdiff process --highpass: drift removal in front of Int / Diff. The 1-hour drift case of an
accelerometer with an offset, the chain's values beside SciPy's butter + sosfilt, the header and
the summary naming the filter, and refused settings."""
import os
import unittest

import numpy as np
from scipy import signal

from tool_support import ToolTestCase, main_data, read_float_wav, read_output_csv


def write_int16_wav(path, rate, values):
    data = np.asarray(values, dtype="<i2").tobytes()
    import struct
    fmt = struct.pack("<HHIIHH", 1, 1, rate, rate * 2, 2, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def settling(order, fc, fs):
    """The high-pass filter's settling count: the slowest pole decayed to 1e-6."""
    sos = signal.butter(order, fc, "highpass", fs=fs, output="sos")
    radius = max(np.max(np.abs(np.roots([1, s[4], s[5]]))) for s in sos)
    return int(np.ceil(np.log(1e-6) / np.log(radius)))


class Tests(ToolTestCase):
    def test_one_hour_drift(self):
        # An accelerometer at 1 kHz, 1 count = 1 mm/s^2, with a 40-count offset under a 10 Hz
        # vibration of 1.32 m/s^2 (0.021 m/s of velocity). Integrated as it is, the offset grows
        # to 144 m/s in the hour; with --highpass 1 the velocity's local mean stays within 1 %
        # of the vibration's amplitude over the whole hour (what it keeps is a constant of
        # integration). With --edges repeat the recording's abrupt start leaves a transient of
        # 1.4 % in the first 3 s; the default reflection continues the sine before its start.
        fs, seconds = 1000, 3600
        t = np.arange(fs * seconds) / fs
        accel = np.round(40 + 1320 * np.sin(2 * np.pi * 10 * t))
        wav = self.path("accel.wav")
        write_int16_wav(wav, fs, accel)
        amplitude = 1.32 / (2 * np.pi * 10)
        common = ["--quantity", "acceleration", "--scale", "0.001", "--bits", "64", "--quiet"]

        self.run_ok("process", wav, self.path("raw.wav"), *common)
        raw = read_float_wav(self.path("raw.wav"))[4]
        self.assertAlmostEqual(raw[-1], 144.0, delta=0.1)

        self.run_ok("process", wav, self.path("hp.wav"), "--highpass", "1", *common)
        v = read_float_wav(self.path("hp.wav"))[4]
        self.assertEqual(len(v), fs * seconds)
        means = v.reshape(-1, fs).mean(axis=1)          # 1-s means: the drift
        drift = np.max(np.abs(means - np.median(means)))
        first_minute, last_minute = means[:60].mean(), means[-60:].mean()
        print(f"\ndrift of the 1-s means: {drift / amplitude * 100:.2g} % of the amplitude; "
              f"last minute - first minute: {(last_minute - first_minute) / amplitude * 100:.2g} %; "
              f"without the high-pass the velocity ends at {raw[-1]:.1f} m/s")
        self.assertLess(drift, 0.01 * amplitude)
        self.assertLess(abs(last_minute - first_minute), 0.01 * amplitude)
        # The vibration itself passes (order 4 at ten times its cut-off: -0.0000 dB).
        swing = (v[-fs:].max() - v[-fs:].min()) / 2
        self.assertAlmostEqual(swing / amplitude, 1.0, delta=0.01)

    def test_chain_equals_scipy_and_names_the_filter(self):
        # Order 0 (Int / Diff copies): the main data is SciPy's butter + sosfilt over the block
        # as the tool frames it (the recording continued for the settling as --edges says), to
        # 1e-12, through the tool's reader and through the WAVE Parser and the adapter.
        fs, order, fc = 1000, 3, 7.5
        rng = np.random.default_rng(18)
        x = np.round(300 + 2000 * np.sin(2 * np.pi * 3 * np.arange(4000) / fs) + 500 * rng.standard_normal(4000))
        wav = self.path("in.wav")
        write_int16_wav(wav, fs, x)
        s = settling(order, fc, fs)
        n = s + 5
        framings = {
            "repeat": (np.full(n, x[0]), np.full(n, x[-1])),
            "reflect": (2 * x[0] - x[n:0:-1], 2 * x[-1] - x[-2:-n - 2:-1]),
        }
        sos = signal.butter(order, fc, "highpass", fs=fs, output="sos")
        for edges, (before, after) in framings.items():
            for via in ([], ["--via-parser"]):
                with self.subTest(edges=edges, via=via):
                    out = self.path("out.csv")
                    r = self.run_ok("process", wav, out, "--order", "0", "--highpass", f"{fc},{order}", "--preroll",
                                    "5", "--edges", edges, *via)
                    header, rows = read_output_csv(out)
                    _, got = main_data(rows)
                    framed = np.concatenate([before, x, after])
                    expected = signal.sosfilt(sos, framed)[n:n + len(x)]
                    self.assertEqual(len(got), len(x))
                    self.assertLess(np.max(np.abs(got - expected)) / np.max(np.abs(expected)), 1e-12)
                    self.assertEqual(5, sum(1 for row in rows if row[2] == "pre"))
        text = "Orvanta High-pass, Butterworth order 3, cut-off 7.5 Hz"
        self.assertTrue(any(text in line for line in header), header)
        self.assertTrue(header[0].endswith(text + " -> Orvanta Int / Diff, order 0 (pass-through)"), header[0])
        self.assertIn(text, r.stderr)
        self.assertIn(f"preroll asked upstream: {s + 5} values", r.stderr)

    def test_twice_has_a_high_pass_in_front_of_each_filter(self):
        # Displacement from acceleration with an offset: each integration starts drift-free.
        fs = 1000
        t = np.arange(20 * fs) / fs
        wav = self.path("a.wav")
        write_int16_wav(wav, fs, np.round(25 + 3000 * np.sin(2 * np.pi * 8 * t)))
        out = self.path("d.wav")
        r = self.run_ok("process", wav, out, "--twice", "--highpass", "0.5", "--quantity", "acceleration",
                        "--scale", "0.001", "--bits", "64")
        d = read_float_wav(out)[4]
        amplitude = 3.0 / (2 * np.pi * 8) ** 2
        self.assertIn("high-pass and Int / Diff twice in series", r.stderr)
        self.assertIn("Displacement", r.stderr)
        late = d[10 * fs:]
        self.assertAlmostEqual((late.max() - late.min()) / 2 / amplitude, 1.0, delta=0.01)
        # What is left is a constant of integration, no drift.
        self.assertLess(abs(d[15 * fs:].mean() - d[10 * fs:15 * fs].mean()), 0.01 * amplitude)
        # Without the high-pass the offset integrates twice: 0.025 * 20^2 / 2 = 5 m at the end.
        self.run_ok("process", wav, self.path("raw.wav"), "--twice", "--quantity", "acceleration", "--scale", "0.001",
                    "--bits", "64", "--quiet")
        self.assertGreater(read_float_wav(self.path("raw.wav"))[4][-1], 4.0)

    def test_refused_settings(self):
        cases = [("0", ["--highpass takes HZ or HZ,ORDER", "\"0\""]),
                 ("1,9", ["--highpass takes HZ or HZ,ORDER", "\"1,9\""]),
                 ("1,", ["--highpass takes HZ or HZ,ORDER"]),
                 ("fast", ["--highpass takes HZ or HZ,ORDER"]),
                 ("500", ["the --highpass cut-off (500 Hz) must lie below half the sample rate (500 Hz)"])]
        for value, fragments in cases:
            with self.subTest(value=value):
                self.assert_fails(2, fragments, "process", "--generate", "sine", "--rate", "1000",
                                  self.path("o.csv"), "--highpass", value)
        self.assertFalse(os.path.exists(self.path("o.csv")))


if __name__ == "__main__":
    unittest.main()
