#!/usr/bin/python3
"""The engine beside NumPy and SciPy on the same data and taps, in one run, as one table.

    /usr/bin/python3 bench/peers.py [--gbench build/native-gcc/bench/engine_gbench] [--values N]
                                    [--rounds R] [--min-time S]

The signal is integer-valued (a sine with a little noise), so every input type holds it exactly.
The engine's figures come from engine_gbench (Google Benchmark, native build) fed with the same
signal file; the taps are the engine's own tables (engine_gbench --orva_taps). The peers:
numpy.convolve and scipy.signal.lfilter for the differentiators, the running sum followed by
convolve and lfilter with the denominator [1, -1] for the integrator, and numpy.copyto for the
pass-through; each peer works in the element's output type, including its conversion of the
input.

Fair terms: both sides write a whole output as long as the signal (engine_gbench
--orva_full_output; the engine is still called in blocks of 4096, as the filter calls it), and
the two are measured in turns, round after round (the engine's whole set of benchmarks, then
every peer), so that a change of the machine's load falls on both. Each ratio is formed per
round; the table gives its median and, in brackets, its lowest and highest value over the rounds.
"""
import argparse
import json
import os
import statistics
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
EXTENSIONS = ["sse2", "avx2", "fma", "avx512f", "avx512bw", "avx512vl", "avx512dq"]


def processor():
    """The processor's model name and the vector extensions it reports."""
    model, flags = "?", set()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                key, _, value = line.partition(":")
                key = key.strip()
                if key == "model name" and model == "?":
                    model = value.strip()
                elif key == "flags" and not flags:
                    flags = set(value.split())
    except OSError:
        pass
    return model, [e for e in EXTENSIONS if e in flags]


def best_rate(fn, n_values, repeat=3):
    fn()
    return n_values / min(timeit.repeat(fn, number=1, repeat=repeat))


def peer_functions(element, x, out_type, taps):
    """The peers of one element and pair: {name: function writing a whole output}."""
    if element == "CIdentity":
        out = np.empty(len(x), dtype=out_type)
        return {"NumPy": lambda: np.copyto(out, x, casting="unsafe")}
    b = np.asarray(taps[::-1], dtype=out_type)  # b[0] weights the newest value
    if element == "CInt1":
        return {"NumPy": lambda: np.convolve(np.cumsum(x, dtype=out_type), b, "valid"),
                "SciPy": lambda: scipy.signal.lfilter(b, np.array([1.0, -1.0], dtype=out_type), x.astype(out_type))}
    return {"NumPy": lambda: np.convolve(x.astype(out_type), b, "valid"),
            "SciPy": lambda: scipy.signal.lfilter(b, np.array([1.0], dtype=out_type), x.astype(out_type))}


def engine_round(gbench, data, min_time):
    run = subprocess.run([gbench, "--orva_data=" + data, "--orva_full_output", "--benchmark_format=json",
                          "--benchmark_min_time=" + min_time,
                          "--benchmark_filter=^(CDiff1|CDiff2|CInt1|CIdentity|memcpy)/"],
                         check=True, capture_output=True, text=True)
    report = json.loads(run.stdout)
    return {b["name"]: b["items_per_second"] for b in report["benchmarks"] if "items_per_second" in b}, \
        report["context"]


def summary(values, digits):
    """median [lowest-highest]"""
    if not values:
        return ""
    fmt = f"{{:.{digits}f}}"
    med = fmt.format(statistics.median(values))
    if len(values) == 1:
        return med
    return f"{med} [{fmt.format(min(values))}–{fmt.format(max(values))}]"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--gbench", default=os.path.join(ROOT, "build", "native-gcc", "bench", "engine_gbench"))
    parser.add_argument("--values", type=int, default=1 << 20)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--min-time", default="0.1")
    args = parser.parse_args()

    rng = np.random.default_rng(11)
    i = np.arange(args.values)
    signal = np.round(8000.0 * np.sin(0.001 * i) + rng.integers(-7, 8, args.values)).astype(np.float64)
    taps = json.loads(subprocess.run([args.gbench, "--orva_taps"], check=True, capture_output=True, text=True).stdout)
    inputs = {tin: signal.astype(t) for tin, t in IN_TYPES.items()}

    # rows[(element, tin, tout)] = {"engine": [{set: rate} per round], "NumPy": [...], "SciPy": [...]}
    rows = {}
    copies = {}
    context = {}
    with tempfile.TemporaryDirectory() as tmp:
        data = os.path.join(tmp, "signal.f64")
        signal.tofile(data)
        for _ in range(args.rounds):
            engine, context = engine_round(args.gbench, data, args.min_time)
            for name, rate in engine.items():
                if name.startswith("memcpy/"):
                    copies.setdefault(name[7:], []).append(rate)
            for element in ELEMENTS:
                for tin in IN_TYPES:
                    for tout, out_type in OUT_TYPES.items():
                        key = f"{element}/{tin}->{tout}/"
                        rates = {name[len(key):]: r for name, r in engine.items() if name.startswith(key)}
                        if not rates:
                            continue
                        row = rows.setdefault((element, tin, tout), {"engine": []})
                        row["engine"].append(rates)
                        for peer, fn in peer_functions(element, inputs[tin], out_type, taps.get(element, [])).items():
                            row.setdefault(peer, []).append(best_rate(fn, args.values))

    model, extensions = processor()
    print(f"# {model}; vector extensions: {' '.join(extensions) or 'none'}; engine kernels: "
          f"{context.get('kernel_sets', '?')}")
    print(f"# {context.get('num_cpus')} CPUs at {context.get('mhz_per_cpu')} MHz, load {context.get('load_avg')}; "
          f"{args.values} values, whole outputs on both sides, {args.rounds} interleaved rounds; "
          f"NumPy {np.__version__}, SciPy {scipy.__version__}; Msamples/s; ratios: median [lowest–highest]")
    head = ["element", "pair", "best", "set", "×scalar", "avx512 ×avx2", "NumPy", "×NumPy", "SciPy", "×SciPy"]
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    for (element, tin, tout), row in rows.items():
        rounds = row["engine"]
        # The best set is the one fastest in most rounds' median.
        sets = rounds[0].keys()
        best_set = max(sets, key=lambda s: statistics.median(r[s] for r in rounds))
        best = [r[best_set] for r in rounds]
        vs_scalar = [r[best_set] / r["scalar"] for r in rounds if "scalar" in r]
        vs_avx2 = [r["avx512"] / r["avx2"] for r in rounds if "avx512" in r and "avx2" in r]
        cells = [element, f"{tin}→{tout}", f"{statistics.median(best) / 1e6:.0f}", best_set,
                 summary(vs_scalar, 2), summary(vs_avx2, 2)]
        for peer in ("NumPy", "SciPy"):
            rates = row.get(peer)
            if rates:
                cells += [f"{statistics.median(rates) / 1e6:.0f}", summary([b / p for b, p in zip(best, rates)], 1)]
            else:
                cells += ["", ""]
        print("| " + " | ".join(cells) + " |")
    for name, rates in copies.items():
        print(f"| memcpy | {name} | {statistics.median(rates) / 1e6:.0f} | | | | | | | |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
