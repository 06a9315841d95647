"""The Python module against the filter and on its own.

The bit-identity tests run the same stream through the real graph under Wine (the family's
source -> Int / Diff -> the recorder, tests/python/graph_run.cpp) and through the module, calling
the module's element the way the filter calls its own: every media sample the source delivered,
into output samples of the sizes the recorder received. INTDIFF_GRAPH_RUN and WINE_RUN name the
runner and the build's Wine wrapper; without them those tests are skipped (and say so).
"""
import os
import subprocess
import tempfile
import threading

import numpy as np
import pytest

import orvanta_intdiff as oi

ORDERS = [1, 0, -1, -2]
IN_TYPES = ["int8", "int16", "int32", "int64", "float32", "float64"]
# The filter's input takes five of them (64-bit integers are refused on its pin).
FILTER_IN_TYPES = ["int8", "int16", "int32", "float32", "float64"]
OUT_TYPES = ["float32", "float64"]
GRAPH_RUN = os.environ.get("INTDIFF_GRAPH_RUN")
WINE_RUN = os.environ.get("WINE_RUN")
needs_graph = pytest.mark.skipif(not (GRAPH_RUN and WINE_RUN),
                                 reason="SKIPPED: INTDIFF_GRAPH_RUN and WINE_RUN not set (run through CTest); "
                                        "the module was not compared with the filter")


def signal(rng, dtype, n):
    """Ordinary values with stretches near the type's limits (integers wrap, sums overflow)."""
    dtype = np.dtype(dtype)
    if dtype.kind == "i":
        info = np.iinfo(dtype)
        x = rng.integers(-3000, 3000, n).clip(info.min, info.max)
        wild = rng.integers(info.min, info.max, n, endpoint=True)
    else:
        x = rng.normal(0.0, 1000.0, n)
        wild = rng.normal(0.0, 1.0, n) * (3.0e38 if dtype == np.float32 else 1.0e300)
    start = int(rng.integers(0, n // 2))
    x[start:start + n // 10] = wild[start:start + n // 10]
    with np.errstate(over="ignore"):  # float32 stretches beyond its range become infinities
        return x.astype(dtype)


def run_graph(order, tin, tout, x, pushes, values_per_sample, preroll, fs):
    """The filter's output for x and the recorder's sample sizes, and the preroll D it asked for."""
    with tempfile.TemporaryDirectory() as tmp:
        paths = {k: os.path.join(tmp, k) for k in ("input", "pushes", "output", "report")}
        x.tofile(paths["input"])
        with open(paths["pushes"], "w") as f:
            f.write(" ".join(str(p) for p in pushes))
        run = subprocess.run([WINE_RUN, GRAPH_RUN, str(order), tin, tout, repr(fs), str(values_per_sample),
                              str(preroll), *(paths[k] for k in ("input", "pushes", "output", "report"))],
                             capture_output=True, text=True, timeout=120)
        assert run.returncode == 0, run.stderr
        with open(paths["report"]) as f:
            lines = dict(line.split(" ", 1) for line in f.read().splitlines() if " " in line)
        out = np.fromfile(paths["output"], dtype=tout)
    return out, [int(c) for c in lines["chunks"].split()], int(lines["preroll"])


def pieces_of(x, d, pushes, values_per_sample):
    """The media samples the source delivers, as the runner pushes them."""
    def cut(a):
        return [a[i:i + values_per_sample] for i in range(0, len(a), values_per_sample)]
    result = cut(x[:d])
    pos, k = d, 0
    while pos < len(x) - d:
        n = min(pushes[k % len(pushes)], len(x) - d - pos)
        result += cut(x[pos:pos + n])
        pos, k = pos + n, k + 1
    return result + cut(x[len(x) - d:])


def replay(element, pieces, chunks):
    """The module's element called as the filter calls its own."""
    out, c, filled = [], 0, 0
    for piece in pieces:
        consumed = 0
        while consumed < len(piece) and c < len(chunks):
            taken, values = element.filter(piece[consumed:], chunks[c] - filled)
            consumed += taken
            filled += len(values)
            out.append(values)
            if filled == chunks[c]:
                c, filled = c + 1, 0
            if taken == 0 and len(values) == 0:
                break
    return np.concatenate(out) if out else np.empty(0, element.output_dtype)


def cases():
    for order in ORDERS:
        for tin in FILTER_IN_TYPES:
            for tout in OUT_TYPES:
                yield pytest.param(order, tin, tout, id=f"order{order}-{tin}-{tout}")


@needs_graph
@pytest.mark.parametrize("order,tin,tout", list(cases()))
def test_bit_identical_to_the_filter_in_the_graph(order, tin, tout):
    # Random cuts, the same for both: push sizes, media sample size, the preroll asked downstream.
    seed = abs(hash((order, tin, tout))) % (2 ** 32)
    rng = np.random.default_rng(seed)
    n = int(rng.integers(3000, 6000))
    x = signal(rng, tin, n)
    pushes = [int(p) for p in rng.integers(1, 700, 6)]
    values_per_sample = int(rng.choice([7, 64, 256, 1000]))
    preroll = int(rng.integers(0, 20))
    fs = float(rng.choice([1000.0, 48000.0, 0.37]))
    delivered, chunks, d = run_graph(order, tin, tout, x, pushes, values_per_sample, preroll, fs)
    assert len(delivered) > 0
    element = oi.IntDiff(order, fs, output_dtype=tout, input_dtype=tin)
    expected = replay(element, pieces_of(x, d, pushes, values_per_sample), chunks)
    assert expected.dtype == np.dtype(tout)
    assert len(expected) == len(delivered), f"seed {seed}"
    diff = np.flatnonzero(expected.view(f"u{expected.itemsize}") != delivered.view(f"u{delivered.itemsize}"))
    # NaN payloads may differ where two NaNs meet in one addition (IEEE 754 leaves it open).
    diff = [i for i in diff if not (np.isnan(expected[i]) and np.isnan(delivered[i]))]
    assert not diff, f"seed {seed}: {len(diff)} values differ, first at {diff[0]}: " \
                     f"{expected[diff[0]]!r} (module) vs {delivered[diff[0]]!r} (filter)"


@pytest.mark.parametrize("order", ORDERS)
@pytest.mark.parametrize("tin", IN_TYPES)
def test_process_is_one_call_of_the_element_with_room_for_every_value(order, tin):
    rng = np.random.default_rng(7)
    x = signal(rng, tin, 5000)
    cuts = np.sort(rng.choice(np.arange(1, len(x)), 40, replace=False))
    streaming, low_level = oi.IntDiff(order, 1000.0, input_dtype=tin), oi.IntDiff(order, 1000.0, input_dtype=tin)
    a, b = [], []
    for piece in np.split(x, cuts):
        a.append(streaming.process(piece))
        taken, values = low_level.filter(piece, len(piece))
        assert taken == len(piece)
        b.append(values)
    a.append(streaming.process(x[:0]))
    b.append(low_level.filter(x[:0], 64)[1])
    a, b = np.concatenate(a), np.concatenate(b)
    # A whole stream gives one value per value taken.
    assert len(a) == len(x)
    assert a.tobytes() == b.tobytes()


def test_reset_starts_a_new_stream_and_the_one_call_helpers_equal_a_fresh_stream():
    rng = np.random.default_rng(3)
    x = rng.normal(size=4000)
    element = oi.IntDiff(-1, 500.0)
    first = np.concatenate([element.process(x[:1234]), element.process(x[1234:]), element.process(x[:0])])
    element.reset()
    again = np.concatenate([element.process(x[:1234]), element.process(x[1234:]), element.process(x[:0])])
    assert first.tobytes() == again.tobytes()
    whole = oi.IntDiff(-1, 500.0)
    assert oi.differentiate(x, 500.0).tobytes() == np.concatenate([whole.process(x), whole.process(x[:0])]).tobytes()
    assert len(oi.integrate(x, 500.0)) == len(x)
    assert len(oi.differentiate(x, 500.0, order=2)) == len(x)


def test_results_are_derivatives_and_integrals_in_units_per_second():
    fs = 1000.0
    t = np.arange(20000) / fs
    x = np.sin(2 * np.pi * 5.0 * t)
    # Value k is the window starting at x[k]: its centre lies L / 2 values later.
    d1 = oi.differentiate(x, fs)
    assert np.allclose(d1[100:-100], (2 * np.pi * 5.0 * np.cos(2 * np.pi * 5.0 * (t + 7.5 / fs)))[100:-100], rtol=0, atol=1e-5)
    d2 = oi.differentiate(x, fs, order=2)
    assert np.allclose(d2[100:-100], (-(2 * np.pi * 5.0) ** 2 * np.sin(2 * np.pi * 5.0 * (t + 10 / fs)))[100:-100],
                       rtol=0, atol=2e-3)
    ones = oi.integrate(np.ones(5000, np.int16), fs)
    # The running sum up to x[k + 6], the centre of the smoothing window.
    assert np.allclose(ones[100:-100], ((np.arange(5000) + 7) / fs)[100:-100])


def test_refusals_raise_with_the_engine_text():
    with pytest.raises(oi.EngineError, match="the rate must be a positive number") as e:
        oi.IntDiff(-1, 0.0)
    assert e.value.hresult == 0x80004005
    with pytest.raises(oi.EngineError, match="rate"):
        oi.IntDiff(1, float("nan"), input_dtype="int16")
    element = oi.IntDiff(-2, 100.0)
    element.process(np.zeros(100))
    element.process(np.zeros(0))
    with pytest.raises(oi.EngineError, match="the stream has ended; reset"):
        element.process(np.zeros(10))
    element.reset()
    assert len(element.process(np.zeros(30))) == 10
    with pytest.raises(oi.EngineError, match=r"m_dBwToSampleFreq > 0"):
        oi.IntDiff(-1, 100.0).scale_factor()
    assert oi.IntDiff(-1, 10000.0, ratio=0.5).scale_factor() == 125663.70614359173
    assert oi.IntDiff(1, 10000.0).scale_factor(0.5) == pytest.approx(0.000795774715459, rel=1e-12)
    with pytest.raises(ValueError, match="order must be"):
        oi.IntDiff(3, 100.0)
    with pytest.raises(ValueError, match="order must be 1 or 2"):
        oi.differentiate(np.zeros(10), 100.0, order=3)
    with pytest.raises(TypeError, match="uint16"):
        oi.IntDiff(1, 100.0).process(np.zeros(5, np.uint16))
    with pytest.raises(TypeError, match="float32 or float64"):
        oi.IntDiff(1, 100.0, output_dtype="int16")
    stream = oi.IntDiff(1, 100.0)
    stream.process(np.zeros(5, np.int16))
    with pytest.raises(TypeError, match="this stream's input is int16"):
        stream.process(np.zeros(5, np.float64))
    with pytest.raises(ValueError, match="1-D"):
        stream.process(np.zeros((2, 2), np.int16))
    with pytest.raises(ValueError, match="avx9|unknown kernels"):
        oi.IntDiff(1, 100.0, kernels="avx9")


def test_strided_and_byte_swapped_inputs():
    x = np.random.default_rng(5).normal(size=3000)
    strided = oi.differentiate(x[::2], 100.0)
    assert strided.tobytes() == oi.differentiate(np.ascontiguousarray(x[::2]), 100.0).tobytes()
    with pytest.raises(TypeError, match="native byte order"):
        oi.differentiate(x.astype(">f8" if np.little_endian else "<f8"), 100.0)


@pytest.mark.parametrize("kernels", ["scalar", "sse2", "avx2", "avx512"])
def test_every_kernel_set_of_this_processor_gives_the_same_bytes(kernels):
    rng = np.random.default_rng(11)
    x = signal(rng, "float64", 20000)
    try:
        candidate = oi.IntDiff(-1, 1000.0, output_dtype="float32", kernels=kernels)
    except ValueError as error:
        pytest.skip(f"SKIPPED: {error}; the {kernels} kernels were not compared")
    reference = oi.IntDiff(-1, 1000.0, output_dtype="float32", kernels="scalar")
    assert candidate.kernels == kernels
    a, b = candidate.process(x), reference.process(x)
    same = (a.view("u4") == b.view("u4")) | (np.isnan(a) & np.isnan(b))
    assert same.all()


def test_threads_compute_at_once_and_alike():
    x = np.random.default_rng(2).normal(size=1 << 20)
    expected = oi.integrate(x, 1000.0)
    results = [None] * 4

    def work(i):
        results[i] = oi.integrate(x, 1000.0)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(r.tobytes() == expected.tobytes() for r in results)


@pytest.mark.parametrize("order", range(1, 9))
def test_highpass_is_scipys_butterworth_and_sosfilt_and_streams_exactly(order):
    import scipy.signal
    fs, cutoff = 1000.0, 3.0
    hp = oi.HighPass(order, cutoff, fs)
    assert np.allclose(hp.sos, scipy.signal.butter(order, cutoff, "high", fs=fs, output="sos"), rtol=1e-12, atol=1e-15)
    x = np.random.default_rng(order).normal(size=6000) + np.linspace(0.0, 50.0, 6000)  # a drift
    whole = oi.highpass(x, cutoff, fs, order=order)
    assert whole.tobytes() == scipy.signal.sosfilt(hp.sos, x).tobytes()
    pieces = np.concatenate([hp.process(p) for p in np.array_split(x, [1, 2, 500, 1777, 4000])])
    assert pieces.tobytes() == whole.tobytes()
    hp.reset()
    assert hp.process(x).tobytes() == whole.tobytes()
    # int16 values are taken as float64, exactly.
    assert oi.highpass(x.astype(np.int16), cutoff, fs, order).tobytes() == \
        oi.highpass(x.astype(np.int16).astype(np.float64), cutoff, fs, order).tobytes()
    assert hp.settling > 0


def test_highpass_refuses_what_cannot_be_designed():
    for order, cutoff in [(0, 1.0), (9, 1.0), (2, 0.0), (2, 500.0), (2, float("nan"))]:
        with pytest.raises(ValueError, match="a high-pass needs"):
            oi.HighPass(order, cutoff, 1000.0)
