#!/usr/bin/python3
"""The Python module beside NumPy and SciPy, at the Python level: the call as a user makes it,
array in, array out, over a whole signal.

    VENV/bin/python bench/python_peers.py [--values N] [--rounds R]

(VENV: a virtual environment with the module installed, as the README says.) Peers of the
same operation, each in float64: the integral beside scipy.integrate.cumulative_trapezoid and
numpy.cumsum; the first derivative beside numpy.gradient, scipy.signal.savgol_filter(deriv=1)
and numpy.convolve with the engine's own table; the second derivative beside numpy.gradient
twice and savgol_filter(deriv=2). The calls take turns round after round; the table gives the
median rate and the median and range of each ratio.
"""
import argparse
import statistics
import sys
import timeit

import numpy as np
import scipy.integrate
import scipy.signal

import orvanta_intdiff as oi

EXTENSIONS = ["sse2", "avx2", "fma", "avx512f", "avx512bw", "avx512vl", "avx512dq"]


def processor():
    model, flags = "?", set()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                key, _, value = line.partition(":")
                if key.strip() == "model name" and model == "?":
                    model = value.strip()
                elif key.strip() == "flags" and not flags:
                    flags = set(value.split())
    except OSError:
        pass
    return model, [e for e in EXTENSIONS if e in flags]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--values", type=int, default=1 << 22)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    fs = 48000.0
    rng = np.random.default_rng(1)
    t = np.arange(args.values) / fs
    x16 = np.round(8000.0 * np.sin(2 * np.pi * 50.0 * t) + rng.integers(-7, 8, args.values)).astype(np.int16)
    x = x16.astype(np.float64)
    taps1 = None

    def diff1_convolve():
        nonlocal taps1
        if taps1 is None:
            # The engine's table, read back from its impulse response.
            impulse = np.zeros(64)
            impulse[31] = 1.0
            taps1 = oi.differentiate(impulse, 1.0)[16:32][::-1].copy()
        return np.convolve(x, taps1, "valid") * fs

    groups = {
        "integral": [("engine integrate, float64 in", lambda: oi.integrate(x, fs)),
                     ("engine integrate, int16 in", lambda: oi.integrate(x16, fs)),
                     ("scipy cumulative_trapezoid", lambda: scipy.integrate.cumulative_trapezoid(x, dx=1 / fs, initial=0)),
                     ("numpy cumsum / fs", lambda: np.cumsum(x) / fs)],
        "first derivative": [("engine differentiate, float64 in", lambda: oi.differentiate(x, fs)),
                             ("engine differentiate, int16 in", lambda: oi.differentiate(x16, fs)),
                             ("numpy gradient", lambda: np.gradient(x, 1 / fs)),
                             ("scipy savgol_filter deriv=1 (17, 4)",
                              lambda: scipy.signal.savgol_filter(x, 17, 4, deriv=1, delta=1 / fs)),
                             ("numpy convolve, the engine's 16 taps", diff1_convolve)],
        "second derivative": [("engine differentiate order=2, float64 in", lambda: oi.differentiate(x, fs, order=2)),
                              ("numpy gradient twice", lambda: np.gradient(np.gradient(x, 1 / fs), 1 / fs)),
                              ("scipy savgol_filter deriv=2 (21, 4)",
                               lambda: scipy.signal.savgol_filter(x, 21, 4, deriv=2, delta=1 / fs))],
    }
    rates = {name: [] for group in groups.values() for name, _ in group}
    for _ in range(args.rounds):
        for group in groups.values():
            for name, fn in group:
                fn()
                rates[name].append(args.values / min(timeit.repeat(fn, number=1, repeat=3)))

    model, extensions = processor()
    print(f"# {model}; vector extensions: {' '.join(extensions)}; engine kernels: {oi.best_kernels()}")
    print(f"# {args.values} values, whole arrays in and out; {args.rounds} interleaved rounds; NumPy {np.__version__}, "
          f"SciPy {scipy.__version__}; Msamples/s; ratio: the group's first (engine) call over this one, "
          f"median [lowest–highest]")
    print("| operation | call | Msamples/s | engine ×this |")
    print("|---|---|---|---|")
    for group_name, group in groups.items():
        engine = rates[group[0][0]]
        for name, _ in group:
            r = rates[name]
            ratios = [e / p for e, p in zip(engine, r)]
            print(f"| {group_name} | {name} | {statistics.median(r) / 1e6:.0f} | "
                  f"{statistics.median(ratios):.1f} [{min(ratios):.1f}–{max(ratios):.1f}] |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
