"""examples/batch_dask.py on a two-worker LocalCluster over a handful of generated recordings,
each output compared with `intdiff process` on the same file (the tool under Wine, through
scripts/intdiff). INTDIFF_SCRIPT and BUILD_DIR name the wrapper and the build; without them the
test is skipped and says so.

The values agree to rounding, not to the bit: the tool feeds the filter in media samples of 4096
values and the example in one call, and the engine's sums are defined per call."""
import csv
import os
import subprocess
import sys

import numpy as np
import pytest
import scipy.io.wavfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLE = os.path.join(ROOT, "examples", "batch_dask.py")
INTDIFF = os.environ.get("INTDIFF_SCRIPT")


def read_values(path):
    with open(path) as f:
        rows = [r for r in csv.reader(line for line in f if not line.startswith("#"))]
    head = rows[0]
    return np.array([[float(r[head.index("time")]), float(r[head.index("value")])] for r in rows[1:]])


@pytest.mark.skipif(not (INTDIFF and os.environ.get("BUILD_DIR")),
                    reason="SKIPPED: INTDIFF_SCRIPT and BUILD_DIR not set (run through CTest); the Dask example "
                           "was not compared with the tool")
@pytest.mark.parametrize("order", [1, -1, -2])
def test_two_worker_cluster_gives_the_tools_values_for_every_file(tmp_path, order):
    rng = np.random.default_rng(21 - order)
    recordings = tmp_path / "in"
    recordings.mkdir()
    fs = 2000.0
    for i in range(3):
        n = int(rng.integers(5000, 12000))
        t = np.arange(n) / fs
        x = np.sin(2 * np.pi * (3 + 5 * i) * t) + 0.1 * rng.normal(size=n) + 0.5 * t
        with open(recordings / f"rec{i}.csv", "w") as f:
            f.write("value\n" + "".join(f"{v!r}\n" for v in x))
    wav = (8000 * np.sin(2 * np.pi * 11.0 * np.arange(9000) / fs)).astype(np.int16)
    scipy.io.wavfile.write(recordings / "rec3.wav", int(fs), wav)
    with open(recordings / "short.csv", "w") as f:
        f.write("value\n1.0\n2.0\n")  # fewer values than the preroll: reported, the rest goes on
    out = tmp_path / "out"
    run = subprocess.run([sys.executable, EXAMPLE, str(recordings), str(out), "--order", str(order), "--rate",
                          repr(fs), "--workers", "2"], capture_output=True, text=True, timeout=300)
    assert run.returncode == 1, run.stderr  # the short file failed
    assert "4 of 5 files written" in run.stderr
    with open(out / "summary.csv") as f:
        summary = {r["file"]: r for r in csv.DictReader(f)}
    assert "fewer than the filter's preroll" in summary["short.csv"]["error"]
    assert 1 <= len({r["worker"] for r in summary.values()}) <= 2

    for name in ["rec0.csv", "rec1.csv", "rec2.csv", "rec3.wav"]:
        stem = os.path.splitext(name)[0]
        tool_out = tmp_path / f"tool-{stem}.csv"
        args = [INTDIFF, "process", str(recordings / name), str(tool_out), "--order", str(order), "--quiet"]
        if name.endswith(".csv"):
            args += ["--rate", repr(fs)]
        if order < 0:
            args += ["--ratio", "0.5"]
        tool = subprocess.run(args, capture_output=True, text=True, timeout=120)
        assert tool.returncode == 0, tool.stderr
        ours, theirs = read_values(out / f"{stem}.csv"), read_values(tool_out)
        assert summary[name]["error"] == "" and int(summary[name]["values"]) == len(ours)
        assert ours.shape == theirs.shape, name
        # The same instants (the tool forms them in another order of operations).
        assert np.allclose(ours[:, 0], theirs[:, 0], rtol=1e-13, atol=0), f"{name}: times"
        scale = np.abs(theirs[:, 1]).max()
        assert np.allclose(ours[:, 1], theirs[:, 1], rtol=0, atol=1e-12 * scale), \
            f"{name}: largest difference {np.abs(ours[:, 1] - theirs[:, 1]).max()!r} of {scale!r}"
