"""The high-pass arithmetic beside SciPy, natively: the design against butter(N, Wn, 'high',
output='sos'), the filtering against sosfilt with the same sections, for every order, a table of
cut-offs and signals (sines, steps, noise), whole and in pieces.

Run with the path of the native C library (liborva_dsp_c.so) in ORVA_DSP_LIB."""
import ctypes
import os
import unittest

import numpy as np
from scipy import signal

LIB = ctypes.CDLL(os.environ["ORVA_DSP_LIB"])
LIB.orva_highpass_design.restype = ctypes.c_uint
LIB.orva_highpass_design.argtypes = [ctypes.c_uint, ctypes.c_double, ctypes.c_double,
                                     ctypes.POINTER(ctypes.c_double), ctypes.c_uint]
LIB.orva_highpass_settling.restype = ctypes.c_uint
LIB.orva_highpass_settling.argtypes = [ctypes.c_uint, ctypes.c_double, ctypes.c_double, ctypes.c_uint]
LIB.orva_highpass_filter.restype = ctypes.c_int
LIB.orva_highpass_filter.argtypes = [ctypes.c_uint, ctypes.c_double, ctypes.c_double,
                                     ctypes.POINTER(ctypes.c_double), ctypes.POINTER(ctypes.c_double),
                                     ctypes.c_size_t, ctypes.c_size_t]

FS = 1000.0
ORDERS = range(1, 9)
CUTOFFS = [0.05, 1.0, 30.0, 250.0, 480.0]   # Hz at 1 kHz: far below to near Nyquist


def ptr(a):
    return a.ctypes.data_as(ctypes.POINTER(ctypes.c_double))


def design(order, fc, fs=FS):
    sos = np.zeros((8, 6))
    n = LIB.orva_highpass_design(order, fc, fs, ptr(sos), 8)
    return sos[:n]


def ours(order, fc, x, chunk=None, fs=FS):
    x = np.ascontiguousarray(x, dtype=np.float64)
    y = np.empty_like(x)
    ok = LIB.orva_highpass_filter(order, fc, fs, ptr(x), ptr(y), x.size, chunk or x.size)
    assert ok
    return y


def signals(n=6000):
    t = np.arange(n) / FS
    rng = np.random.default_rng(18)
    return {
        "sine 3 Hz + offset": 40.0 + 0.5 * np.sin(2 * np.pi * 3.0 * t),
        "sine 120 Hz": np.sin(2 * np.pi * 120.0 * t + 0.3),
        "step": np.where(np.arange(n) >= 100, 1.0, 0.0),
        "noise": rng.standard_normal(n),
        "int16 noise": np.round(rng.uniform(-32768, 32767, n)),
    }


def rel_error(y, ref):
    return np.max(np.abs(y - ref)) / np.max(np.abs(ref))


class Tests(unittest.TestCase):
    def test_design_equals_butter_for_every_order_and_cutoff(self):
        for order in ORDERS:
            for fc in CUTOFFS:
                with self.subTest(order=order, fc=fc):
                    sos = design(order, fc)
                    ref = signal.butter(order, fc, "highpass", fs=FS, output="sos")
                    self.assertEqual(sos.shape, ref.shape)
                    # Same sections in the same order; the design's roundings differ in the last bits.
                    np.testing.assert_allclose(sos, ref, rtol=1e-13, atol=1e-15)

    def test_filtering_equals_sosfilt_with_the_same_sections(self):
        worst = 0.0
        for order in ORDERS:
            for fc in CUTOFFS:
                sos = design(order, fc)
                for name, x in signals().items():
                    with self.subTest(order=order, fc=fc, signal=name):
                        ref = signal.sosfilt(sos, x)
                        err = rel_error(ours(order, fc, x), ref)
                        worst = max(worst, err)
                        self.assertLessEqual(err, 1e-12)
        print(f"\nworst relative difference to sosfilt: {worst:.3g}")

    def test_state_carries_over_between_pieces(self):
        x = signals()["noise"]
        for order in (1, 4, 7):
            whole = ours(order, 30.0, x)
            for chunk in (1, 7, 4096):
                with self.subTest(order=order, chunk=chunk):
                    np.testing.assert_array_equal(ours(order, 30.0, x, chunk), whole)

    def test_response_is_a_butterworth_high_pass(self):
        # -3 dB at the cut-off, unity far above, N x 20 dB per decade below.
        for order in ORDERS:
            sos = design(order, 10.0)
            w, h = signal.sosfreqz(sos, worN=[1.0, 10.0, 400.0], fs=FS)
            with self.subTest(order=order):
                self.assertAlmostEqual(20 * np.log10(abs(h[1])), -3.0103, places=2)
                self.assertAlmostEqual(abs(h[2]), 1.0, places=3)
                self.assertAlmostEqual(20 * np.log10(abs(h[0])), -20.0 * order, delta=0.1 * order + 0.05)

    def test_settling_count_bounds_the_step_transient(self):
        # After the settling count, what is left of a restart's step response is below 1e-5 of
        # the step, and the count is not more than twice what it takes.
        for order in ORDERS:
            for fc in (1.0, 30.0):
                with self.subTest(order=order, fc=fc):
                    n = LIB.orva_highpass_settling(order, fc, FS, 10**9)
                    y = signal.sosfilt(design(order, fc), np.ones(3 * n + 10))
                    self.assertLess(np.max(np.abs(y[n:])), 1e-5)
                    first = np.nonzero(np.abs(y) >= 1e-5)[0][-1] + 1
                    self.assertLessEqual(n, 2 * first + 10)

    def test_invalid_designs_are_refused(self):
        for order, fc, fs in [(0, 10.0, FS), (9, 10.0, FS), (2, 0.0, FS), (2, -1.0, FS), (2, 500.0, FS),
                              (2, float("nan"), FS), (2, float("inf"), FS), (2, 10.0, 0.0)]:
            with self.subTest(order=order, fc=fc, fs=fs):
                self.assertEqual(len(design(order, fc, fs)), 0)
                self.assertEqual(LIB.orva_highpass_settling(order, fc, fs, 77), 0)


if __name__ == "__main__":
    unittest.main()
