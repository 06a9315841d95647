#!/usr/bin/env python3
"""Integrates or differentiates a folder of recordings on a Dask cluster, one task per file,
through the engine's Python module (orvanta_intdiff), and writes one CSV per file and a summary.

    .venv/bin/python examples/batch_dask.py IN_DIR OUT_DIR [--order N] [--rate HZ]
        [--scheduler tcp://HOST:8786 | --workers N]

IN_DIR: WAV files (PCM or float, one channel; the values as they are, scale 1) and CSV files of
one value column with a header (--rate gives their sample rate). Each output holds the columns
time and value as `intdiff process` writes them for the same file: the recording is continued
beyond its ends by point reflection (2 x[0] - x[k]) for the filter's preroll, the values are the
filter's float64 results, and the time is the instant each value describes (half a sample later
for the integral, half a sample earlier for the first derivative). summary.csv lists every file
with its count, range, seconds of work, the worker that did it and any error; a file that fails does not stop the others.

Without --scheduler a LocalCluster of --workers processes runs on this machine. For one machine,
`intdiff process` with the shell's parallelism is enough; this is for an archive of thousands of
recordings or for several machines (start `dask scheduler` and `dask worker ADDRESS` on them, with
the module installed on every worker, and pass --scheduler).
"""
import argparse
import csv
import os
import sys
import time

import numpy as np

# The filter's preroll per order: half its table (13, 16, 21 coefficients), none for the copy.
PREROLL = {1: 6, 0: 0, -1: 8, -2: 10}
# Where a value lies between its block times: the integral half a sample later, the first
# derivative half a sample earlier (the tool's time column).
TIME_SHIFT = {1: 0.5, 0: 0.0, -1: -0.5, -2: 0.0}


def read_recording(path, rate):
    """(values as float64, sample rate) of a WAV or one-column CSV file."""
    if path.lower().endswith(".wav"):
        import scipy.io.wavfile
        fs, x = scipy.io.wavfile.read(path)
        if x.ndim != 1:
            raise ValueError(f"{os.path.basename(path)}: {x.shape[1]} channels; one is processed")
        return x.astype(np.float64), float(fs)
    if rate is None:
        raise ValueError(f"{os.path.basename(path)}: a CSV needs --rate")
    return np.loadtxt(path, delimiter=",", skiprows=1, usecols=0, ndmin=1, dtype=np.float64), float(rate)


def process_file(path, out_dir, order, rate, ratio):
    """One task: read, filter, write; returns the file's summary row."""
    import orvanta_intdiff as oi
    from dask.distributed import get_worker
    start = time.perf_counter()
    worker = get_worker().address
    name = os.path.splitext(os.path.basename(path))[0]
    try:
        x, fs = read_recording(path, rate)
        d = PREROLL[order]
        if len(x) <= d:
            raise ValueError(f"{os.path.basename(path)}: {len(x)} values, fewer than the filter's preroll + 1")
        # The recording continued beyond both ends by point reflection, as the tool does.
        padded = np.concatenate([2 * x[0] - x[d:0:-1], x, 2 * x[-1] - x[-2:-d - 2:-1]]) if d else x
        element = oi.IntDiff(order, fs, ratio=ratio, output_dtype="float64", input_dtype=np.float64)
        y = element.process(padded)[:len(x)]
        t = (np.arange(len(x)) + TIME_SHIFT[order]) / fs
        out = os.path.join(out_dir, name + ".csv")
        with open(out + ".part", "w", newline="") as f:
            f.write("time,value\n")
            for ti, yi in zip(t.tolist(), y.tolist()):
                f.write(f"{ti!r},{yi!r}\n")
        os.replace(out + ".part", out)
        return {"file": os.path.basename(path), "values": len(y), "min": float(y.min()), "max": float(y.max()),
                "seconds": round(time.perf_counter() - start, 4), "worker": worker, "error": ""}
    except Exception as error:  # one file's failure is reported, the batch goes on
        return {"file": os.path.basename(path), "values": 0, "min": "", "max": "",
                "seconds": round(time.perf_counter() - start, 4), "worker": worker, "error": str(error)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("in_dir")
    parser.add_argument("out_dir")
    parser.add_argument("--order", type=int, default=1, choices=[1, 0, -1, -2])
    parser.add_argument("--rate", type=float, help="sample rate of CSV inputs, Hz")
    parser.add_argument("--ratio", type=float, default=0.0, help="bandwidth / sample frequency (scale factor only)")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler (default: a LocalCluster)")
    parser.add_argument("--workers", type=int, default=2, help="LocalCluster worker processes")
    args = parser.parse_args()

    from dask.distributed import Client, LocalCluster

    files = sorted(os.path.join(args.in_dir, f) for f in os.listdir(args.in_dir)
                   if f.lower().endswith((".wav", ".csv")))
    if not files:
        print(f"batch_dask: no .wav or .csv files in {args.in_dir}", file=sys.stderr)
        return 2
    os.makedirs(args.out_dir, exist_ok=True)
    cluster = None
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
    try:
        futures = client.map(process_file, files, out_dir=os.path.abspath(args.out_dir), order=args.order,
                             rate=args.rate, ratio=args.ratio, pure=False)
        rows = client.gather(futures)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    with open(os.path.join(args.out_dir, "summary.csv"), "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=["file", "values", "min", "max", "seconds", "worker", "error"])
        writer.writeheader()
        writer.writerows(rows)
    failed = [r for r in rows if r["error"]]
    print(f"batch_dask: {len(rows) - len(failed)} of {len(rows)} files written to {args.out_dir}"
          + (f"; {len(failed)} failed (summary.csv)" if failed else ""), file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
