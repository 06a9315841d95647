"""The Orvanta Int / Diff engine for NumPy arrays.

The same processing elements as the filter, natively: the integral (order 1), a copy (0) and the
first and second derivative (-1, -2) of a sampled signal, scaled by the sample rate so that the
result is in units times seconds or units per second.

    import numpy as np
    from orvanta_intdiff import IntDiff, integrate, differentiate

    v = integrate(acceleration, fs=48000.0)                # one call, whole signal
    stream = IntDiff(-1, 48000.0)                          # streaming: state kept across calls
    for block in blocks:
        out.append(stream.process(block))
    out.append(stream.process(np.empty(0, block.dtype)))   # end of stream: the values still held

An element takes the first L values of a stream (L = its table's length minus one: 15 for the
first derivative, 20 for the second, 12 for the integral) to fill its history and gives one value
for each value after that; an empty call at the end gives the L values it still holds (the
windows past the end, with the stream continued by its last value). So a whole stream gives as
many values as it took, and value k is the window x[k] .. x[k + L] (centred L / 2 values after
x[k]). The engine's sums are defined per call: the same cuts give the same bytes as the filter
(the filter's element is called once per piece it receives, as long as its output room lasts).

HighPass(order, cutoff, sample_rate) is the family's high-pass filter's arithmetic (a Butterworth
cascade of second-order sections, float64), streaming like IntDiff; highpass() the one call.

Inputs: 1-D arrays of int8, int16, int32, int64, float32 or float64 in native byte order, read in
place when contiguous; outputs float32 or float64. The GIL is released while the engine computes.
Refusals of the engine raise EngineError (its result code in .hresult); wrong arguments raise
ValueError or TypeError.
"""
import threading

import numpy as np

from ._engine import EngineError, HighPass, IntDiff, best_kernels

__all__ = ["IntDiff", "HighPass", "EngineError", "integrate", "differentiate", "highpass", "best_kernels"]


_elements = threading.local()


def _whole(order, x, fs, output_dtype):
    """One call of a fresh stream over x, then its end, into one output."""
    x = np.asarray(x)
    # The elements of the last few kinds this thread asked for are kept and reset (a reset
    # element is a fresh one): the integrator's buffer of running sums then stays allocated.
    cache = getattr(_elements, "cache", None)
    if cache is None:
        cache = _elements.cache = {}
    key = (order, float(fs), x.dtype.str, np.dtype(output_dtype).str)
    element = cache.pop(key, None)
    if element is None:
        element = IntDiff(order, fs, output_dtype=output_dtype, input_dtype=x.dtype)
    else:
        element.reset()
    result = element._process_whole(x)
    cache[key] = element
    while len(cache) > 8:
        cache.pop(next(iter(cache)))
    return result


def integrate(x, fs, output_dtype="float64"):
    """The time integral of the whole signal x sampled at fs (len(x) values, units times seconds)."""
    return _whole(1, x, fs, output_dtype)


def differentiate(x, fs, order=1, output_dtype="float64"):
    """The first (order=1) or second (order=2) derivative of the whole signal x sampled at fs."""
    if order not in (1, 2):
        raise ValueError(f"order must be 1 or 2, not {order!r}")
    return _whole(-order, x, fs, output_dtype)


def highpass(x, cutoff, fs, order=2):
    """The family's Butterworth high-pass (order 1 to 8) over the whole signal x, float64, from
    a restarted state (the drift of a recording removed before it is integrated)."""
    return HighPass(order, cutoff, fs).process(x)
