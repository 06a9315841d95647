"""intdiff process on WAV files, read by the tool into the signal source and (--via-parser) through
File Source (Async) -> WAVE Parser -> Orvanta Signal Adapter: 16-bit PCM, 24-bit PCM, float 32 and
64, mono and a chosen channel of stereo, every order, and the same values through either path and
the CSV path."""
import math
import unittest

import numpy as np

from tool_support import ToolTestCase, fit_sine, ideal_phase, main_data, read_output_csv, write_wav

RATE, F, N = 2000, 20.0, 3000
W = 2 * math.pi * F


def sine(amplitude, frequency=F):
    return [amplitude * math.sin(2 * math.pi * frequency * i / RATE) for i in range(N)]


def phase_error(measured, order):
    d = measured - ideal_phase(order)
    return (d + math.pi) % (2 * math.pi) - math.pi


class Tests(ToolTestCase):
    def check_sine(self, out, amplitude, order, frequency=F):
        header, rows = read_output_csv(self.path(out))
        t, v = main_data(rows)
        self.assertEqual(len(t), N)
        self.assertAlmostEqual(t[0], {1: 0.5, 0: 0.0, -1: -0.5, -2: 0.0}[order] / RATE, places=9)
        measured, phase = fit_sine(t, v, frequency)
        w = 2 * math.pi * frequency
        self.assertLess(abs(measured / (amplitude * w ** -order) - 1), 0.005)
        self.assertLess(abs(phase_error(phase, order)), 0.003)
        return header

    def test_wav_types_mono_and_chosen_channel(self):
        # 16-bit counts scaled by 1 mm/s^2; float files in m/s^2; stereo: channel 1 holds the
        # sine, channel 0 another frequency that must not show.
        a = sine(10000)
        other = sine(0.7, 3 * F)
        cases = [
            ("pcm16.wav", 1, 1, 16, [(x,) for x in a], [], 0.001, 10.0),
            ("pcm24.wav", 1, 1, 24, [(x * 256,) for x in a], [], 0.001 / 256, 10.0),
            ("float32.wav", 1, 3, 32, [(x / 1000,) for x in a], [], 1.0, 10.0),
            ("float64-stereo.wav", 2, 3, 64, [(o, x / 1000) for o, x in zip(other, a)], ["--channel", "1"], 1.0, 10.0),
            ("pcm16-stereo.wav", 2, 1, 16, [(o * 1000, x) for o, x in zip(other, a)], ["--channel", "1"], 0.001, 10.0),
        ]
        for name, channels, tag, bits, frames, options, scale, amplitude in cases:
            write_wav(self.path(name), RATE, channels, tag, bits, frames, extensible=(channels > 1))
            outputs = []
            for path in ([], ["--via-parser"]):
                with self.subTest(input=name, path=path):
                    out = name + ("-parser" if path else "") + ".csv"
                    r = self.run_ok("process", name, out, "--quantity", "acceleration", "--scale", repr(scale),
                                    *options, *path)
                    header = self.check_sine(out, amplitude, 1)
                    self.assertTrue(any(h.startswith("input: " + name) for h in header), header)
                    self.assertTrue(any(h.startswith("output quantity: Velocity [m/s]") for h in header), header)
                    self.assertIn("values in: 3000", r.stderr)
                    outputs.append(read_output_csv(self.path(out)))
            with self.subTest(input=name, paths="agree"):
                # The same values of the same type reach the filter either way; the filter's
                # float32 roundings may differ by an ulp where the media samples are cut elsewhere.
                (h1, r1), (h2, r2) = outputs
                self.assertEqual(h1, h2)
                self.assertEqual([r[0] for r in r1], [r[0] for r in r2])
                np.testing.assert_allclose([r[1] for r in r1], [r[1] for r in r2], rtol=3e-7,
                                           atol=3e-7 * max(abs(r[1]) for r in r1))

    def test_every_order_on_16_bit_pcm(self):
        write_wav(self.path("a.wav"), RATE, 1, 1, 16, [(x,) for x in sine(12000)])
        for order in (1, 0, -1, -2):
            with self.subTest(order=order):
                out = f"o{order}.csv"
                self.run_ok("process", "a.wav", out, "--order", str(order), "--ratio", "0.5", "--scale", "0.001",
                            "--quiet")
                self.check_sine(out, 12.0, order)

    def test_twice_on_wav(self):
        write_wav(self.path("a.wav"), RATE, 1, 3, 64, [(x,) for x in sine(3.0)])
        self.run_ok("process", "a.wav", "d.csv", "--twice", "--quantity", "acceleration", "--quiet")
        header, rows = read_output_csv(self.path("d.csv"))
        t, v = main_data(rows)
        amplitude, phase = fit_sine(t, v, F)
        self.assertLess(abs(amplitude / (3.0 / W ** 2) - 1), 0.005)
        self.assertLess(abs(phase_error(phase, 2)), 0.003)
        self.assertTrue(any(h.startswith("output quantity: Displacement [m]") for h in header), header)

    def test_wav_and_csv_paths_agree(self):
        # The same float64 values through the adapter, the tool's WAV reader and the CSV reader
        # give the same output, preroll from the edge values included.
        values = [math.exp(-i / 900) * math.sin(2 * math.pi * 13 * i / RATE) + 0.05 * math.sin(i) for i in range(N)]
        write_wav(self.path("x.wav"), RATE, 1, 3, 64, [(x,) for x in values])
        with open(self.path("x.csv"), "w") as f:
            f.write("".join(f"{x!r}\n" for x in values))
        for order in (1, -1):
            with self.subTest(order=order):
                common = ["--order", str(order), "--ratio", "0.5", "--preroll", "8", "--quiet"]
                self.run_ok("process", "x.wav", f"p{order}.csv", "--via-parser", *common)
                self.run_ok("process", "x.wav", f"w{order}.csv", *common)
                self.run_ok("process", "x.csv", f"c{order}.csv", "--rate", str(RATE), *common)
                _, parser_rows = read_output_csv(self.path(f"p{order}.csv"))
                for other in (f"w{order}.csv", f"c{order}.csv"):
                    _, rows = read_output_csv(self.path(other))
                    self.assertEqual([r[2] for r in parser_rows], [r[2] for r in rows])
                    np.testing.assert_allclose([r[1] for r in parser_rows], [r[1] for r in rows], rtol=1e-12,
                                               atol=1e-12)
                    np.testing.assert_allclose([r[0] for r in parser_rows], [r[0] for r in rows], atol=1e-9)


if __name__ == "__main__":
    unittest.main()
