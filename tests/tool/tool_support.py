"""Runs intdiff.exe as a user would (under Wine, in a folder of its own) and reads the files it
writes with independent readers: CSV rows, float WAV with its LIST/INFO chunk, SVG as XML."""
import math
import os
import shutil
import struct
import subprocess
import tempfile
import unittest

import numpy as np

TOOL = os.environ.get("INTDIFF_EXE", "")
WINE_RUN = os.environ.get("WINE_RUN", "")


class ToolRun:
    def __init__(self, completed):
        self.code = completed.returncode
        self.stdout = completed.stdout.decode("utf-8", "replace")
        self.stderr = completed.stderr.decode("utf-8", "replace")


class ToolTestCase(unittest.TestCase):
    def setUp(self):
        self.assertTrue(TOOL and WINE_RUN, "INTDIFF_EXE and WINE_RUN must name the tool and the Wine runner")
        self.dir = tempfile.mkdtemp(prefix="intdiff-test-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def run_tool(self, *args, timeout=120):
        completed = subprocess.run([WINE_RUN, TOOL, *args], cwd=self.dir, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        return ToolRun(completed)

    def run_ok(self, *args):
        r = self.run_tool(*args)
        self.assertEqual(r.code, 0, f"intdiff {' '.join(args)} failed:\n{r.stderr}")
        return r

    def assert_fails(self, code, fragments, *args):
        """The run ends with the exit code and one line on stderr holding every fragment."""
        r = self.run_tool(*args)
        self.assertEqual(r.code, code, f"exit code of intdiff {' '.join(args)}; stderr:\n{r.stderr}")
        lines = [l for l in r.stderr.splitlines() if l.strip()]
        self.assertEqual(len(lines), 1, f"one line expected on stderr:\n{r.stderr}")
        for f in fragments:
            self.assertIn(f, lines[0])
        return lines[0]


def read_output_csv(path):
    """(header lines, rows) where each row is (time, value, phase, overrange)."""
    header, rows, columns = [], [], None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("# "):
                header.append(line[2:])
            elif columns is None:
                columns = line.split(",")
            else:
                t, v, phase, over = line.split(",")
                rows.append((float(t), float(v), phase, int(over)))
    assert columns == ["time", "value", "phase", "overrange"], columns
    return header, rows


def main_data(rows):
    t = np.array([r[0] for r in rows if r[2] == "main"])
    v = np.array([r[1] for r in rows if r[2] == "main"])
    return t, v


def fit_sine(t, v, frequency):
    """Amplitude and phase (radians) of the component at frequency, next to an offset and a trend;
    the signal's edges are left out."""
    n = len(t)
    sl = slice(n // 10, n - n // 10)
    w = 2 * math.pi * frequency
    m = np.stack([np.sin(w * t[sl]), np.cos(w * t[sl]), np.ones(len(t[sl])), t[sl]], 1)
    (a, b, _, _), *_ = np.linalg.lstsq(m, v[sl], rcond=None)
    return math.hypot(a, b), math.atan2(b, a)


def ideal_phase(order_total):
    """Phase of the order's ideal result of sin(wt) in the fit's sin/cos terms: the integral
    -cos is at -pi/2, the derivative cos at +pi/2, the second derivative -sin at pi."""
    return (-order_total * math.pi / 2 + math.pi) % (2 * math.pi) - math.pi


def write_wav(path, rate, channels, format_tag, bits, frames, extensible=False):
    """A WAV file of the given frames (a list of per-channel tuples), written here byte by byte."""
    width = bits // 8
    data = bytearray()
    for frame in frames:
        for v in frame:
            if format_tag == 3:
                data += struct.pack("<f" if bits == 32 else "<d", v)
            elif bits == 16:
                data += struct.pack("<h", int(round(v)))
            elif bits == 24:
                data += int(round(v)).to_bytes(3, "little", signed=True)
            else:
                data += struct.pack("<i", int(round(v)))
    block = channels * width
    if extensible:
        sub = struct.pack("<H", format_tag) + bytes.fromhex("000000001000800000aa00389b71")
        fmt = struct.pack("<HHIIHHHHI", 0xFFFE, channels, rate, rate * block, block, bits, 22, bits,
                          (1 << channels) - 1) + sub
    else:
        fmt = struct.pack("<HHIIHH", format_tag, channels, rate, rate * block, block, bits)
        if format_tag != 1:
            fmt += struct.pack("<H", 0)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + bytes(data)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def read_float_wav(path):
    """(format tag, channels, rate, bits, values, info dict) of a WAV file."""
    with open(path, "rb") as f:
        raw = f.read()
    assert raw[:4] == b"RIFF" and raw[8:12] == b"WAVE"
    assert struct.unpack_from("<I", raw, 4)[0] == len(raw) - 8
    at, info, values, fmt = 12, {}, None, None
    while at + 8 <= len(raw):
        cid, size = raw[at:at + 4], struct.unpack_from("<I", raw, at + 4)[0]
        body = raw[at + 8:at + 8 + size]
        if cid == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", body)
        elif cid == b"LIST" and body[:4] == b"INFO":
            p = 4
            while p + 8 <= len(body):
                iid, isize = body[p:p + 4].decode(), struct.unpack_from("<I", body, p + 4)[0]
                info[iid] = body[p + 8:p + 8 + isize].rstrip(b"\0").decode("utf-8")
                p += 8 + isize + (isize & 1)
        elif cid == b"data":
            code = "f" if fmt[5] == 32 else "d"
            values = np.array(struct.unpack("<%d%s" % (len(body) // (fmt[5] // 8), code), body))
        at += 8 + size + (size & 1)
    tag, channels, rate, _, _, bits = fmt
    return tag, channels, rate, bits, values, info
