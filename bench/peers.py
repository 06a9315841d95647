#!/usr/bin/python3
"""The engine beside NumPy and SciPy on the same data and taps, in one run, as one table.

    /usr/bin/python3 bench/peers.py [--gbench build/native-gcc/bench/engine_gbench] [--values N]

The signal is integer-valued (a sine with a little noise), so every input type holds it exactly.
The engine's figures come from engine_gbench (Google Benchmark, native build) fed with the same
signal file; the taps are the engine's own tables (engine_gbench --orva_taps). The peers:
numpy.convolve and scipy.signal.lfilter for the differentiators, the running sum followed by
convolve and lfilter with the denominator [1, -1] for the integrator, and numpy.copyto for the
pass-through; each peer works in the element's output type, including its conversion of the
input, and is timed as the best of several runs over the whole signal.
"""
import argparse
import json
import os
import platform
import subprocess
import sys
import tempfile
import timeit

import numpy as np
import scipy.signal

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
IN_TYPES = {"short": np.int16, "int": np.int32, "float": np.float32, "double": np.float64}
OUT_TYPES = {"float": np.float32, "double": np.float64}
ELEMENTS = ["CDiff1", "CDiff2", "CInt1", "CIdentity"]


def best_rate(fn, n_values, repeat=7):
    fn()
    return n_values / min(timeit.repeat(fn, number=1, repeat=repeat))


def peer_rates(element, x, out_type, taps):
    n = len(x)
    if element == "CIdentity":
        out = np.empty(n, dtype=out_type)
        return best_rate(lambda: np.copyto(out, x, casting="unsafe"), n), None
    b = np.asarray(taps[::-1], dtype=out_type)  # b[0] weights the newest value
    if element == "CInt1":
        numpy_fn = lambda: np.convolve(np.cumsum(x, dtype=out_type), b, "valid")
        scipy_fn = lambda: scipy.signal.lfilter(b, np.array([1.0, -1.0], dtype=out_type), x.astype(out_type))
    else:
        numpy_fn = lambda: np.convolve(x.astype(out_type), b, "valid")
        scipy_fn = lambda: scipy.signal.lfilter(b, np.array([1.0], dtype=out_type), x.astype(out_type))
    return best_rate(numpy_fn, n), best_rate(scipy_fn, n)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--gbench", default=os.path.join(ROOT, "build", "native-gcc", "bench", "engine_gbench"))
    parser.add_argument("--values", type=int, default=1 << 20)
    parser.add_argument("--min-time", default="0.3")
    args = parser.parse_args()

    rng = np.random.default_rng(11)
    i = np.arange(args.values)
    signal = np.round(8000.0 * np.sin(0.001 * i) + rng.integers(-7, 8, args.values)).astype(np.float64)
    taps = json.loads(subprocess.run([args.gbench, "--orva_taps"], check=True, capture_output=True, text=True).stdout)

    with tempfile.TemporaryDirectory() as tmp:
        data = os.path.join(tmp, "signal.f64")
        signal.tofile(data)
        run = subprocess.run([args.gbench, "--orva_data=" + data, "--benchmark_format=json",
                              "--benchmark_min_time=" + args.min_time,
                              "--benchmark_filter=^(CDiff1|CDiff2|CInt1|CIdentity|memcpy)/"],
                             check=True, capture_output=True, text=True)
    report = json.loads(run.stdout)
    engine = {b["name"]: b["items_per_second"] for b in report["benchmarks"] if "items_per_second" in b}
    context = report["context"]

    print(f"# {platform.processor() or platform.machine()}, {context.get('num_cpus')} CPUs at "
          f"{context.get('mhz_per_cpu')} MHz, load {context.get('load_avg')}; {args.values} values, "
          f"blocks of 4096; NumPy {np.__version__}, SciPy {scipy.__version__}; Msamples/s")
    head = ["element", "pair", "best", "set", "scalar", "×scalar", "NumPy", "×NumPy", "SciPy", "×SciPy"]
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    for element in ELEMENTS:
        for tin, in_type in IN_TYPES.items():
            for tout, out_type in OUT_TYPES.items():
                key = f"{element}/{tin}->{tout}/"
                rates = {name[len(key):]: r for name, r in engine.items() if name.startswith(key)}
                if not rates:
                    continue
                best_set = max(rates, key=rates.get)
                best, scalar = rates[best_set], rates.get("scalar")
                x = signal.astype(in_type)
                np_rate, sp_rate = peer_rates(element, x, out_type, taps.get(element, []))
                cells = [element, f"{tin}→{tout}", f"{best / 1e6:.0f}", best_set,
                         f"{scalar / 1e6:.0f}", f"{best / scalar:.2f}",
                         f"{np_rate / 1e6:.0f}", f"{best / np_rate:.1f}",
                         f"{sp_rate / 1e6:.0f}" if sp_rate else "", f"{best / sp_rate:.1f}" if sp_rate else ""]
                print("| " + " | ".join(cells) + " |")
    for name, rate in engine.items():
        if name.startswith("memcpy/"):
            print(f"| memcpy | {name[7:]} | {rate / 1e6:.0f} | | | | | | | |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
