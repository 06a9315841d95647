"""The edge error of intdiff process for each --edges mode beside NumPy's one-sided edges.

Sines of 0.01 to 0.2 fs at four phases go through the tool as CSV (1 kHz, 1000 values); the
error of the first and last 10 main values against the exact derivative or integral is given in
percent of the result's amplitude (the worst over the phases), next to the tool's error inside
the recording (values 100 to 900) and to np.gradient with edge_order 1 and 2 (one-sided edges;
the second derivative as np.gradient twice) and scipy's cumulative_trapezoid (integral from 0).
An integral is compared up to its constant (the mean difference inside the recording); its
"start" is the error of its first value against the integral from the first instant, which the
preroll before the recording adds to every value.
Prints a markdown table. Run after a build: /usr/bin/python3 bench/edge_errors.py"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy.integrate import cumulative_trapezoid

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOL = os.path.join(ROOT, "scripts", "intdiff")
FS, N, EDGE = 1000.0, 1000, 10
FREQS = [0.01, 0.02, 0.05, 0.1, 0.2]
PHASES = [0.0, 0.7, 1.9, 2.8]
MODES = ["repeat", "reflect", "zero"]
ORDERS = [-1, -2, 1]


def exact(order, a, w, phi, t):
    if order == -1:
        return a * w * np.cos(w * t + phi)
    if order == -2:
        return -a * w * w * np.sin(w * t + phi)
    return a * (np.cos(phi) - np.cos(w * t + phi)) / w


def run_tool(folder, x, order, mode):
    src, out = os.path.join(folder, "in.csv"), os.path.join(folder, "out.csv")
    t = np.arange(len(x)) / FS
    with open(src, "w") as f:
        f.write("time,value\n")
        f.writelines(f"{a!r},{b!r}\n" for a, b in zip(t, x))
    subprocess.run([TOOL, "process", src, out, "--order", str(order), "--ratio", "0.5", "--edges", mode, "--quiet"],
                   check=True, stdin=subprocess.DEVNULL)
    rows = [l.split(",") for l in open(out) if l and not l.startswith("#") and not l.startswith("time")]
    main = [(float(r[0]), float(r[1])) for r in rows if r[2] == "main"]
    return np.array([m[0] for m in main]), np.array([m[1] for m in main])


def numpy_result(order, x, edge_order):
    dt = 1 / FS
    if order == -1:
        return np.gradient(x, dt, edge_order=edge_order)
    if order == -2:
        return np.gradient(np.gradient(x, dt, edge_order=edge_order), dt, edge_order=edge_order)
    return cumulative_trapezoid(x, dx=dt, initial=0.0)


def errors(y, ideal, scale, constant_free=False):
    d = y - ideal
    if constant_free:
        # An integral is known up to its constant: the one the recording's inside gives.
        d = d - d[100:900].mean()
    e = np.abs(d) / scale * 100
    return max(e[:EDGE].max(), e[-EDGE:].max()), e[100:900].max()


def main():
    t = np.arange(N) / FS
    table = {}
    with tempfile.TemporaryDirectory() as folder:
        for order in ORDERS:
            for f in FREQS:
                w = 2 * np.pi * f * FS
                scale = w ** (-order)
                row = {}
                for phi in PHASES:
                    x = np.sin(w * t + phi)
                    for mode in MODES:
                        tt, y = run_tool(folder, x, order, mode)
                        edge, inner = errors(y, exact(order, 1.0, w, phi, tt), scale, order == 1)
                        row[mode] = max(row.get(mode, 0), edge)
                        row["inner"] = max(row.get("inner", 0), inner)
                        if order == 1:
                            start = abs(y[0] - exact(order, 1.0, w, phi, tt[0])) / scale * 100
                            row[mode + "start"] = max(row.get(mode + "start", 0), start)
                    for eo in (1, 2):
                        edge, inner = errors(numpy_result(order, x, eo), exact(order, 1.0, w, phi, t), scale,
                                             order == 1)
                        row[f"np{eo}"] = max(row.get(f"np{eo}", 0), edge)
                        row[f"npinner"] = max(row.get("npinner", 0), inner)
                table[(order, f)] = row
    names = {-1: "first derivative", -2: "second derivative", 1: "integral"}
    print("| order | f / fs | repeat | reflect | zero | tool inside | NumPy edge_order 1 | NumPy edge_order 2 | NumPy inside |")
    print("|---|---|---|---|---|---|---|---|---|")
    for order in ORDERS:
        for f in FREQS:
            r = table[(order, f)]
            if order == 1:
                cells = " | ".join(f"{r[m]:.3g} (start {r[m + 'start']:.3g})" for m in MODES)
                print(f"| {order} ({names[order]}) | {f:g} | {cells} | {r['inner']:.3g} | | {r['np1']:.3g} | "
                      f"{r['npinner']:.3g} |")
                continue
            print(f"| {order} ({names[order]}) | {f:g} | {r['repeat']:.3g} | {r['reflect']:.3g} | {r['zero']:.3g} | "
                  f"{r['inner']:.3g} | {r['np1']:.3g} | {r['np2']:.3g} | {r['npinner']:.3g} |")


if __name__ == "__main__":
    sys.exit(main())
