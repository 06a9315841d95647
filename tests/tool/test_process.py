"""intdiff process on generated and CSV input: amplitudes and phases of every order, the time
column, preroll and overrange columns, WAV output with its header, the plot."""
import concurrent.futures
import math
import os
import struct
import sys
import unittest
import xml.etree.ElementTree as ET

import numpy as np

from tool_support import (ToolTestCase, fit_sine, ideal_phase, main_data, read_float_wav, read_output_csv)

A, F, RATE = 2.0, 10.0, 1000.0
W = 2 * math.pi * F


def phase_error(measured, order_total):
    d = measured - ideal_phase(order_total)
    return (d + math.pi) % (2 * math.pi) - math.pi


class Tests(ToolTestCase):
    def test_generated_sine_every_order(self):
        # Amplitude A * w^-order within 0.5 %, and the corrected time column in phase with the
        # ideal result (uncorrected, orders 1 and -1 are half a sample, 0.031 rad, off).
        cases = [(1, "Velocity", A / W), (0, "Acceleration", A), (-1, "Jerk", A * W), (-2, None, A * W * W)]
        for order, quantity, expected in cases:
            with self.subTest(order=order):
                out = self.path(f"o{order}.csv")
                self.run_ok("process", "--generate", "sine", "--amplitude", str(A), "--frequency", str(F), "--rate",
                            str(RATE), "--length", "2", "--order", str(order), "--ratio", "0.5", "--quantity",
                            "acceleration", "--quiet", out)
                header, rows = read_output_csv(out)
                t, v = main_data(rows)
                self.assertEqual(len(t), 2000)
                self.assertAlmostEqual(t[1] - t[0], 1 / RATE, places=9)
                amplitude, phase = fit_sine(t, v, F)
                self.assertLess(abs(amplitude / expected - 1), 0.005)
                self.assertLess(abs(phase_error(phase, order)), 0.003)
                self.assertIn(f"order {order} (", header[0])
                self.assertTrue(header[0].startswith("intdiff 1."), header[0])
                if quantity:
                    self.assertTrue(any(h.startswith("output quantity: " + quantity) for h in header), header)
                shift = {1: 0.5, 0: 0.0, -1: -0.5, -2: 0.0}[order]
                self.assertAlmostEqual(t[0], shift / RATE, places=9)

    def test_twice_integrates_to_displacement(self):
        out = self.path("twice.csv")
        r = self.run_ok("process", "--generate", "sine", "--amplitude", str(A), "--frequency", str(F), "--order", "1",
                        "--twice", "--quantity", "acceleration", out)
        header, rows = read_output_csv(out)
        t, v = main_data(rows)
        amplitude, phase = fit_sine(t, v, F)
        self.assertLess(abs(amplitude / (A / W ** 2) - 1), 0.005)
        self.assertLess(abs(phase_error(phase, 2)), 0.003)
        self.assertAlmostEqual(t[0], 1.0 / RATE, places=9)
        self.assertTrue(any(h.startswith("output quantity: Displacement [m]") for h in header), header)
        self.assertIn("twice", r.stderr)

    def test_csv_input_with_and_without_time_column(self):
        rate, t0, f = 500.0, 5.0, 4.0
        n = 1500
        values = [3.0 * math.sin(2 * math.pi * f * i / rate) for i in range(n)]
        with open(self.path("timed.csv"), "w") as fh:
            fh.write("# a comment line\ntime [s],accel,other\n")
            for i, x in enumerate(values):
                fh.write(f"{t0 + i / rate:.6f},{x:.9f},7\n")
        with open(self.path("plain.csv"), "w") as fh:
            for i, x in enumerate(values):
                fh.write(f"{i};{x:.9f}\n")
        runs = [("timed.csv", ["--column", "accel"], t0), ("plain.csv", ["--column", "1", "--rate", str(rate)], 0.0)]
        for name, options, start in runs:
            with self.subTest(input=name):
                out = self.path(name + ".out.csv")
                self.run_ok("process", name, out, "--order", "1", *options)
                header, rows = read_output_csv(out)
                t, v = main_data(rows)
                self.assertEqual(len(t), n)
                self.assertAlmostEqual(t[0], start + 0.5 / rate, places=6)
                amplitude, _ = fit_sine(t, v, f)
                self.assertLess(abs(amplitude / (3.0 / (2 * math.pi * f)) - 1), 0.005)
                self.assertTrue(any(name in h for h in header), header)

    def test_output_quantity_follows_every_quantity_and_order(self):
        # A named quantity where the family's chains have one, otherwise the input's unit times
        # seconds to the order's power: never the input's own label for a nonzero order.
        chains = [["Displacement", "Velocity", "Acceleration", "Jerk"],
                  ["Angle", "Angular Velocity", "Angular Acceleration"]]
        units = {"Displacement": "m", "Velocity": "m/s", "Acceleration": "m/s^2", "Jerk": "m/s^3", "Angle": "rad",
                 "Angular Velocity": "rad/s", "Angular Acceleration": "rad/s^2", "Force": "N", "Pressure": "Pa",
                 "Strain": "m/m", "Temperature": "K", "Voltage": "V", "Current": "A", "Sound Pressure": "Pa"}
        seconds = {1: "·s", 2: "·s²", -1: "/s", -2: "/s²"}

        def expected(name, total):
            if total == 0:
                return f"{name} [{units[name]}]"
            for chain in chains:
                if name in chain and 0 <= chain.index(name) - total < len(chain):
                    named = chain[chain.index(name) - total]
                    return f"{named} [{units[named]}]"
            return f"output [{units[name]}{seconds[total]}]"

        cases = [(name, order, twice) for name in units for order, twice in ((1, False), (-1, False), (-2, False), (1, True))]

        def run(case):
            name, order, twice = case
            out = self.path(f"{name}-{order}-{twice}.csv")
            return self.run_tool("process", "--generate", "sine", "--length", "0.1", "--quantity", name, "--order",
                                 str(order), "--ratio", "0.5", *(["--twice"] if twice else []), "--quiet", out), out

        # Side by side: each run waits about a second for Wine's desktop process to let go of its pipes.
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            results = list(pool.map(run, cases))
        for (name, order, twice), (r, out) in zip(cases, results):
            with self.subTest(quantity=name, order=order, twice=twice):
                self.assertEqual(r.code, 0, r.stderr)
                header, _ = read_output_csv(out)
                line = next(h for h in header if h.startswith("output quantity: "))
                self.assertEqual(line.split(";")[0], "output quantity: " + expected(name, order * (2 if twice else 1)))

    def test_rate_beside_a_time_column(self):
        # --rate never makes the time column the values; a usable time column must agree with it.
        n, rate = 2000, 1000.0
        x = [math.sin(2 * math.pi * 7 * i / rate) for i in range(n)]
        with open(self.path("even.csv"), "w") as fh:
            fh.write("time,accel\n" + "".join(f"{2 + i / rate:.6f},{v:.9f}\n" for i, v in enumerate(x)))
        with open(self.path("uneven.csv"), "w") as fh:
            fh.write("time,accel\n" + "".join(f"{(i + (i // 500) * 0.5) / rate:.6f},{v:.9f}\n" for i, v in enumerate(x)))
        self.run_ok("process", "even.csv", "ref.csv", "--order", "0", "--quiet")
        _, ref = read_output_csv(self.path("ref.csv"))
        for name, fragment, start in (("even.csv", 'time column "time" agrees', 2.0),
                                      ("uneven.csv", 'time column "time" not used', 0.0)):
            with self.subTest(input=name):
                r = self.run_ok("process", name, name + ".out.csv", "--order", "0", "--rate", "1000")
                self.assertIn('CSV column "accel"', r.stderr)
                self.assertIn(fragment, r.stderr)
                _, rows = read_output_csv(self.path(name + ".out.csv"))
                self.assertEqual([row[1] for row in rows], [row[1] for row in ref])
                self.assertAlmostEqual(rows[0][0], start, places=9)
        self.assert_fails(2, ["--rate 3000 disagrees with the time column \"time\"", "1000 samples/s"],
                          "process", "even.csv", "o.csv", "--rate", "3000")
        self.assert_fails(2, ['column "time" of even.csv is its time column'],
                          "process", "even.csv", "o.csv", "--rate", "1000", "--column", "time")

    def test_long_csv_streams_and_a_late_fault_leaves_the_target(self):
        # Longer than the rows the rate is taken from: the rest streams and is still checked.
        rate, n, bad = 1000.0, 100000, 90000
        for name, jump in (("even.csv", 0.0), ("late-gap.csv", 0.5)):
            with open(self.path(name), "w") as fh:
                fh.write("t,x\n")
                fh.write("".join(f"{i / rate + (jump if i >= bad else 0.0):.6f},{math.sin(i / 50):.9f}\n"
                                 for i in range(n)))
        r = self.run_ok("process", "even.csv", "even.out.csv", "--order", "0")
        _, rows = read_output_csv(self.path("even.out.csv"))
        t, v = main_data(rows)
        self.assertEqual(len(t), n)
        self.assertAlmostEqual(t[-1], (n - 1) / rate, places=9)
        self.assertAlmostEqual(v[-1], math.sin((n - 1) / 50), places=8)
        self.assertIn(f"values in: {n},", r.stderr)
        with open(self.path("kept.csv"), "w") as fh:
            fh.write("an earlier output\n")
        line = self.assert_fails(1, ["late-gap.csv", f"line {bad + 2}", "not evenly spaced"],
                                 "process", "late-gap.csv", "kept.csv")
        self.assertIn("0x8007000D", line)
        with open(self.path("kept.csv")) as fh:
            self.assertEqual(fh.read(), "an earlier output\n")
        self.assertEqual([f for f in os.listdir(self.dir) if f.endswith(".tmp")], [])

    def test_preroll_and_overrange_columns(self):
        # Output preroll around the main data; overrange marks exactly the media samples that
        # hold a value at or beyond level x full scale (here 0.5 x 0.2 m/s).
        out = self.path("pre.csv")
        r = self.run_ok("process", "--generate", "chirp", "--amplitude", "5", "--frequency", "2", "--frequency2", "20",
                        "--length", "3", "--quantity", "acceleration", "--preroll", "16", "--overrange", "50",
                        "--full-scale", "0.2", out)
        _, rows = read_output_csv(out)
        phases = [row[2] for row in rows]
        self.assertEqual(phases.count("pre"), 16)
        self.assertEqual(phases.count("post"), 16)
        self.assertEqual(phases.count("main"), 3000)
        self.assertEqual(phases[:16], ["pre"] * 16)
        self.assertEqual(phases[-16:], ["post"] * 16)
        marked = [row for row in rows if row[3]]
        self.assertTrue(marked and len(marked) < len(rows))
        for row in rows:
            if abs(row[1]) >= 0.1 * (1 + 1e-6):
                self.assertEqual(row[3], 1, row)
        self.assertIn("preroll asked upstream: 22 values (output preroll 16)", r.stderr)

    def test_wav_output_32_and_64_bit(self):
        csv_out = self.path("v.csv")
        self.run_ok("process", "--generate", "sum", "--quantity", "acceleration", "--quiet", csv_out)
        _, rows = read_output_csv(csv_out)
        _, expected = main_data(rows)
        for bits in (32, 64):
            with self.subTest(bits=bits):
                out = self.path(f"v{bits}.wav")
                self.run_ok("process", "--generate", "sum", "--quantity", "acceleration", "--bits", str(bits),
                            "--quiet", out)
                tag, channels, rate, got_bits, values, info = read_float_wav(out)
                self.assertEqual((tag, channels, rate, got_bits), (3, 1, 1000, bits))
                self.assertEqual(len(values), len(expected))
                np.testing.assert_allclose(values, expected, rtol=1e-6 if bits == 32 else 1e-15, atol=1e-9)
                self.assertTrue(info["ISFT"].startswith("intdiff 1."))
                self.assertIn("order 1 (integration)", info["INAM"])
                self.assertIn("output quantity: Velocity [m/s]", info["ICMT"])
                self.assertIn("generated sum", info["ISRC"])

    def test_plot_has_three_labelled_panels(self):
        out, plot = self.path("p.csv"), self.path("p.svg")
        self.run_ok("process", "--generate", "chirp", "--quantity", "acceleration", "--overrange", "50", "--full-scale", "0.02", "--plot",
                    plot, out)
        root = ET.parse(plot).getroot()
        texts = [t.text for t in root.iter("{http://www.w3.org/2000/svg}text")]
        self.assertEqual(texts.count("time [s]"), 3)
        self.assertIn("Input: Acceleration [m/s^2]", texts)
        self.assertIn("Output: Velocity [m/s]", texts)
        self.assertTrue(any(t and t.startswith("First ") and t.endswith(" s enlarged") for t in texts), texts)
        self.assertIn("overrange", texts)
        self.assertGreaterEqual(len(list(root.iter("{http://www.w3.org/2000/svg}polyline"))), 4)
        # The enlarged panel's two axes put their zero at the same height.
        zero_heights = {}
        for t in root.iter("{http://www.w3.org/2000/svg}text"):
            try:
                value = float(t.text)
            except (TypeError, ValueError):
                continue
            y = float(t.get("y", "0"))
            if value == 0 and y > 670 and t.get("x") in ("84.0", "924.0"):
                zero_heights[t.get("x")] = y
        self.assertEqual(set(zero_heights), {"84.0", "924.0"}, zero_heights)
        self.assertAlmostEqual(zero_heights["84.0"], zero_heights["924.0"], delta=0.5)


if __name__ == "__main__":
    unittest.main()
