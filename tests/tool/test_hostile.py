"""Inputs that nobody here made, through scripts/intdiff as a user runs it: each case below once
gave a wrong answer with exit code 0. CSV time units, epoch times, float64 through the filter,
NaN and overflow, truncated WAV files, every WAV shape users meet (a corpus the test writes
itself), aliased generator settings, paths and plain lines in messages, fmt chunks that
disagree, CSV rows that do not fit their header, bad input quoted in messages, and the
platform's diagnostics. The outputs are read with the test's own readers."""
import concurrent.futures
import math
import os
import struct
import subprocess

import numpy as np

from tool_support import ToolRun, ToolTestCase, main_data, read_float_wav, read_output_csv

SCRIPT = os.environ.get("INTDIFF_SCRIPT", "")
BUILD_DIR = os.environ.get("BUILD_DIR", "")


def wav_bytes(frames, channels, tag, container, rate=1000, valid=None, extensible=False, form=b"RIFF",
              fmt_bits=None, extra_fmt=None):
    """A WAV file of integer container values (PCM) or floats, in any of the shapes users meet:
    plain or extensible header, valid bits below the container (12 in 16), RF64 or RIFX."""
    big = form == b"RIFX"
    e = ">" if big else "<"
    width = container // 8
    data = bytearray()
    for frame in frames:
        for v in frame:
            if tag == 3:
                data += struct.pack(e + ("f" if container == 32 else "d"), v)
            elif container == 8:
                data += struct.pack("B", v + 128)
            else:
                data += int(v).to_bytes(width, "big" if big else "little", signed=True)
    block = channels * width
    if extensible:
        sub = struct.pack(e + "H", tag) + bytes.fromhex("000000001000800000aa00389b71")
        fmt = struct.pack(e + "HHIIHHHHI", 0xFFFE, channels, rate, rate * block, block, container, 22,
                          valid or container, (1 << channels) - 1) + sub
    else:
        fmt = struct.pack(e + "HHIIHH", tag, channels, rate, rate * block, block, fmt_bits or container)
        if tag != 1:
            fmt += struct.pack(e + "H", 0)
    chunks = b"fmt " + struct.pack(e + "I", len(fmt)) + fmt
    if extra_fmt is not None:
        chunks += b"fmt " + struct.pack(e + "I", len(extra_fmt)) + extra_fmt
    if form == b"RF64":
        ds64 = struct.pack("<QQQI", 0, len(data), len(frames), 0)
        body = b"WAVE" + b"ds64" + struct.pack("<I", len(ds64)) + ds64 + chunks + b"data" + \
            struct.pack("<I", 0xFFFFFFFF) + bytes(data)
        return b"RF64" + struct.pack("<I", 0xFFFFFFFF) + body
    body = b"WAVE" + chunks + b"data" + struct.pack(e + "I", len(data)) + bytes(data)
    return form + struct.pack(e + "I", len(body)) + body


def counts(n, channels, bits, shift=0, seed=1):
    """Integer test values that fill the valid bits (left-justified by shift in their container)."""
    rng = np.random.default_rng(seed)
    top = 2 ** (bits - 1)
    return [tuple(int(v) << shift for v in row) for row in rng.integers(-top, top, size=(n, channels))]


class Tests(ToolTestCase):
    def setUp(self):
        super().setUp()
        self.assertTrue(SCRIPT and BUILD_DIR, "INTDIFF_SCRIPT and BUILD_DIR must name the wrapper and the build")

    def run_tool(self, *args, timeout=120):
        """Through the wrapper, as a user runs the tool (the assertions of ToolTestCase use it)."""
        completed = subprocess.run([SCRIPT, *args], cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, timeout=timeout, env={**os.environ, "BUILD_DIR": BUILD_DIR})
        return ToolRun(completed)

    intdiff = run_tool
    intdiff_ok = ToolTestCase.run_ok

    def refused(self, code, fragments, *args):
        """Exit code, one line on stderr with every fragment, and no output file."""
        line = self.assert_fails(code, fragments, *args)
        self.assertEqual([n for n in os.listdir(self.dir) if n.startswith(("o.", ".o."))], [])
        return line

    def write(self, name, content):
        with open(self.path(name), "wb" if isinstance(content, bytes) else "w") as f:
            f.write(content)

    def values(self, name):
        _, rows = read_output_csv(self.path(name))
        return main_data(rows)

    def test_time_units_in_a_csv_time_column(self):
        # A time column in ms read as seconds gave 1 sample/s and an integral 1000 times too large.
        n = 400
        cases = [("time [ms]", 1, [], 1000.0, "in ms"), ("Time_ms", 1, [], 1000.0, "in ms"),
                 ("t_ms", 1, [], 1000.0, "in ms"), ("t (us)", 1000, [], 1000.0, "in us"),
                 ("time [µs]", 1000, [], 1000.0, "in µs"), ("time [s]", 0.001, [], 1000.0, "in s"),
                 ("time [min]", 1 / 60000, [], 1000.0, "in min"), ("time", 1, ["--time-unit", "ms"], 1000.0, "in ms")]
        for i, (name, step, options, rate, note) in enumerate(cases):
            with self.subTest(column=name):
                self.write(f"u{i}.csv", f"{name},accel\n" + "".join(f"{k * step!r},1\n" for k in range(n)))
                r = self.intdiff_ok("process", f"u{i}.csv", f"u{i}.out.csv", *options)
                self.assertIn(f'{rate:g} samples/s from the time column "{name}" {note}', r.stderr)
                t, v = self.values(f"u{i}.out.csv")
                # The integral of 1 grows by 1/1000 per sample at 1000 samples/s.
                self.assertAlmostEqual(v[300] - v[100], 0.2, places=9)
                self.assertAlmostEqual(t[1] - t[0], 0.001, places=12)
        self.write("unknown.csv", "time [h2],accel\n0,1\n1,1\n2,1\n")
        self.refused(2, ['the time column "time [h2]"', 'in "h2", a unit the tool does not know', "--time-unit s|ms|us"],
                     "process", "unknown.csv", "o.csv")

    def test_epoch_times_and_values_read_back_as_written(self):
        # Epoch times came out flat at 10 significant digits; the values at 9.
        n, t0 = 500, 1.7e9 + 0.123
        times = [t0 + k / 1000 for k in range(n)]
        x = [math.sin(k / 7) for k in range(n)]
        self.write("epoch.csv", "time,accel\n" + "".join(f"{t!r},{v!r}\n" for t, v in zip(times, x)))
        self.intdiff_ok("process", "epoch.csv", "e.csv", "--order", "0", "--quiet")
        t, v = self.values("e.csv")
        self.assertTrue(np.all(np.diff(t) > 0))
        self.assertEqual(list(v), x)
        np.testing.assert_allclose(t, times, rtol=0, atol=1e-6)

    def test_float64_through_the_filter_float32_only_at_the_end(self):
        # 16-bit input was integrated in float32 and --bits 64 changed nothing.
        frames = [(int(20000 * math.sin(k / 13) + 40),) for k in range(20000)]
        self.write("a.wav", wav_bytes(frames, 1, 1, 16))
        self.intdiff_ok("process", "a.wav", "a.csv", "--quiet")
        self.intdiff_ok("process", "a.wav", "a32.wav", "--quiet")
        self.intdiff_ok("process", "a.wav", "a64.wav", "--bits", "64", "--quiet")
        _, v = self.values("a.csv")
        *_, bits32, v32, _ = read_float_wav(self.path("a32.wav"))
        *_, bits64, v64, _ = read_float_wav(self.path("a64.wav"))
        self.assertEqual((bits32, bits64), (32, 64))
        np.testing.assert_array_equal(v64, v)
        np.testing.assert_array_equal(v32, v.astype(np.float32))
        # Float32 arithmetic would have left the CSV's values float32 numbers.
        self.assertGreater(np.mean(v.astype(np.float32).astype(np.float64) != v), 0.9)

    def test_non_finite_input_and_overflow(self):
        x = [math.sin(k / 30) for k in range(4000)]
        x[100] = float("nan")
        self.write("nan.wav", wav_bytes([(v,) for v in x], 1, 3, 32))
        self.write("inf.csv", "time,accel\n" + "".join(f"{k / 1000},{'inf' if k == 7 else 1}\n" for k in range(50)))
        self.write("big.wav", wav_bytes([(3e38,)] * 4000, 1, 3, 32))
        self.write("huge.wav", wav_bytes([((-1) ** k * 1.7e308,) for k in range(4000)], 1, 3, 64))
        for args, fragments in [
            (["nan.wav", "o.csv"], ["1 input value is NaN or infinite, the first at t = 0.1 s (value 100)",
                                    "--allow-nonfinite"]),
            (["nan.wav", "o.csv", "--via-parser"], ["1 input value is NaN or infinite"]),
            (["inf.csv", "o.csv"], ['line 9, column 1: "inf" is not a finite number']),
            (["big.wav", "o.wav"], ["output values are beyond float32's range", "--bits 64"]),
            (["huge.wav", "o.csv", "--order", "-1", "--ratio", "0.4"], ["output values overflowed to infinity or NaN"]),
        ]:
            with self.subTest(args=args):
                self.refused(1, fragments, "process", *args)
        r = self.intdiff_ok("process", "nan.wav", "n.csv", "--allow-nonfinite")
        header, rows = read_output_csv(self.path("n.csv"))
        line = next(h for h in header if h.startswith("non-finite: "))
        _, v = main_data(rows)
        self.assertEqual(line.strip(), f"non-finite: 1 input value NaN or infinite, {np.sum(~np.isfinite(v))} output values")
        self.assertIn(line.strip(), r.stderr)
        # The integrator's window reaches a few values ahead.
        self.assertTrue(np.all(np.isfinite(v[:90])) and np.isnan(v[-1]))

    def test_truncated_wav_is_read_with_a_warning(self):
        frames = counts(2000, 2, 16)
        self.write("cut.wav", wav_bytes(frames, 2, 1, 16)[:-4001])
        for path in ([], ["--via-parser"]):
            with self.subTest(path=path):
                r = self.intdiff_ok("process", "cut.wav", "c.csv", "--channel", "1", "--order", "0", *path)
                self.assertIn("cut.wav is truncated: its header promises 2000 frames, the file holds 999", r.stderr)
                _, v = self.values("c.csv")
                self.assertEqual(list(v), [f[1] for f in frames[:999]])

    def test_wav_corpus_every_shape(self):
        # Every channel of every shape reads back as the values written, by the tool's reader and
        # (where the platform delivers it) through the WAVE Parser; the rest is refused clearly.
        n = 300
        shapes = []
        for channels in (1, 2, 3, 8):
            for extensible in (False, True):
                for tag, container, valid in ((1, 8, 8), (1, 16, 12), (1, 16, 16), (1, 24, 20), (1, 24, 24),
                                              (1, 32, 32), (3, 32, 32), (3, 64, 64)):
                    shapes.append((channels, extensible, tag, container, valid, b"RIFF"))
        for form in (b"RF64", b"RIFX"):
            shapes += [(2, False, 1, 16, 16, form), (1, False, 1, 24, 24, form), (3, False, 3, 64, 64, form)]
        jobs = []
        for i, (channels, extensible, tag, container, valid, form) in enumerate(shapes):
            if tag == 3:
                frames = [tuple(math.sin(k / (c + 2)) * 10 ** (c - 3) for c in range(channels)) for k in range(n)]
            else:
                frames = counts(n, channels, valid, container - valid, seed=i)
            # A plain header names the valid bits (12 in a 16-bit container), as sox writes it.
            self.write(f"s{i}.wav", wav_bytes(frames, channels, tag, container, valid=valid, extensible=extensible,
                                              form=form, fmt_bits=valid if not extensible else None))
            for c in range(channels):
                paths = [[]] + ([["--via-parser"]] if c == channels - 1 else [])
                for p in paths:
                    jobs.append((i, c, p, [f[c] for f in frames]))

        def run(job):
            i, c, p, expected = job
            out = f"s{i}-{c}{'-p' if p else ''}.csv"
            r = self.intdiff("process", f"s{i}.wav", out, "--channel", str(c), "--order", "0", "--quiet", *p)
            return job, out, r

        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            for (i, c, p, expected), out, r in pool.map(run, jobs):
                with self.subTest(shape=shapes[i], channel=c, path=p):
                    self.assertEqual(r.code, 0, r.stderr)
                    _, v = self.values(out)
                    if shapes[i][2] == 3 and shapes[i][3] == 32:
                        expected = list(np.array(expected, dtype=np.float32).astype(np.float64))
                    self.assertEqual(list(v), expected)
        # What is not PCM or float, or not a WAV file, gets its one line.
        self.write("mp3.wav", wav_bytes([(0,)] * 10, 1, 0x55, 16))
        self.write("odd.wav", wav_bytes(counts(10, 1, 16), 1, 1, 16, fmt_bits=7))
        self.write("text.wav", "not a wave file\n")
        for name, fragment in (("mp3.wav", "unsupported WAV format tag 0x0055"),
                               ("odd.wav", "block alignment does not match"),
                               ("text.wav", "not a WAV file")):
            with self.subTest(refused=name):
                self.refused(1, [f"reading {name} failed", fragment], "process", name, "o.csv")

    def test_a_million_empty_chunks_and_a_timeout_over_the_whole_run(self):
        # The chunk list is read in one pass; the platform's parser, which takes minutes on it,
        # is stopped by the run's deadline, and leaves nothing behind.
        frames = counts(2000, 1, 16)
        wav = wav_bytes(frames, 1, 1, 16)
        junk = (b"junk" + struct.pack("<I", 0)) * 1_000_000
        body = wav[8:36] + junk + wav[36:]
        self.write("million.wav", b"RIFF" + struct.pack("<I", len(body)) + body)
        self.intdiff_ok("process", "million.wav", "m.csv", "--order", "0", "--quiet")
        self.assertEqual(list(self.values("m.csv")[1]), [f[0] for f in frames])
        self.refused(1, ["processing failed: the run did not complete within 3 s"],
                     "process", "million.wav", "o.csv", "--via-parser", "--timeout", "3")

    def test_generator_refuses_aliased_frequencies(self):
        for args in (["sine", "--frequency", "500"], ["sine", "--frequency", "900"],
                     ["chirp", "--frequency", "200"], ["sum", "--frequency", "10", "--frequency2", "600"]):
            with self.subTest(args=args):
                self.refused(2, ["at or above half the sample rate (500 Hz)"],
                             "process", "--generate", *args, "--rate", "1000", "o.csv")

    def test_messages_name_paths_as_given_and_reach_pipes_and_terminals_as_plain_lines(self):
        os.mkdir(self.path("sub"))
        line = self.refused(1, ["reading sub/missing.wav failed"], "process", "sub/missing.wav", "o.csv")
        self.assertNotIn("Z:", line)
        line = self.refused(1, [f"reading {self.path('missing.csv')} failed"], "process", self.path("missing.csv"), "o.csv")
        self.assertNotIn("\\", line)
        # A pipe: the summary as plain lines, no progress line's carriage returns.
        long = ["process", "--generate", "chirp", "--rate", "48000", "--length", "200"]
        r = self.intdiff_ok(*long, "p.csv")
        self.assertNotIn("\r", r.stderr)
        self.assertIn("intdiff: generated chirp", r.stderr)
        # A terminal (a pseudo-terminal from script(1)): no escape sequences, lines not wrapped at
        # 80 columns, the progress line there.
        command = " ".join(["BUILD_DIR=" + BUILD_DIR, SCRIPT, *long, "t.csv"])
        tty = subprocess.run(["script", "-qec", command, "/dev/null"], cwd=self.dir, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(tty.returncode, 0, tty.stdout)
        text = tty.stdout.decode("utf-8", "replace")
        self.assertNotIn("\x1b", text)
        self.assertIn("processing: ", text)
        elapsed = next(l for l in text.replace("\r\n", "\n").split("\n") if l.startswith("  elapsed: "))
        self.assertGreater(len(elapsed), 80)

    def test_fmt_chunks_that_disagree(self):
        frames = counts(500, 1, 16)
        other = struct.pack("<HHIIHH", 1, 1, 2000, 4000, 2, 16)
        self.write("two.wav", wav_bytes(frames, 1, 1, 16, extra_fmt=other))
        for path in ([], ["--via-parser"]):
            with self.subTest(path=path):
                self.refused(1, ["reading two.wav failed", "two fmt chunks that disagree"], "process", "two.wav", "o.csv", *path)
        # The same chunk twice says one thing.
        same = wav_bytes(frames, 1, 1, 16)[20:36]
        self.write("same.wav", wav_bytes(frames, 1, 1, 16, extra_fmt=same))
        self.intdiff_ok("process", "same.wav", "s.csv", "--order", "0", "--quiet")
        self.assertEqual(list(self.values("s.csv")[1]), [f[0] for f in frames])

    def test_csv_rows_must_fit_their_header_and_every_strtod_number_is_read(self):
        rows = "".join(f"{k / 1000},{k}\n" for k in range(100))
        self.write("more.csv", "time,accel\n" + rows + "0.1,1,5\n")
        self.write("fewer.csv", "time,accel,temp\n" + "".join(f"{k / 1000},{k},20\n" for k in range(50)) + "0.05,3\n")
        self.write("noheader.csv", "0,1\n0.001,2\n0.002,3,4\n")
        for name, fragment in (("more.csv", "line 102 has 3 fields, the header has 2"),
                               ("fewer.csv", "line 52 has 2 fields, the header has 3"),
                               ("noheader.csv", "line 3 has 3 fields, the first row has 2")):
            with self.subTest(input=name):
                self.refused(1, [f"reading {name} failed", fragment], "process", name, "o.csv", "--rate", "1000")
        numbers = ["4.9e-324", "2.2250738585072014e-308", "0x1p-3", "+5", "-0", "1e-310"]
        self.write("num.csv", "time,accel\n" + "".join(f"{k / 1000},{s}\n" for k, s in enumerate(numbers)))
        self.intdiff_ok("process", "num.csv", "n.csv", "--order", "0", "--quiet")
        self.assertEqual(list(self.values("n.csv")[1]), [float.fromhex(s) if "0x" in s else float(s) for s in numbers])

    def test_bad_input_is_quoted_short_and_escaped(self):
        self.write("bad.csv", b"time,accel\n0,1\n0.001,\x00\xff" + b"x" * 10_000_000 + b"\n")
        line = self.refused(1, ["line 3, column 1", "\\x00\\xFF", "\u2026\" is not a number"], "process", "bad.csv", "o.csv")
        self.assertLess(len(line), 200)
        self.write("names.csv", b"time,\x1b[31mred\n0,1\n0.001,1\n")
        line = self.refused(2, ['"\\x1B[31mred"'], "process", "names.csv", "o.csv", "--rate", "1000", "--column", "1",
                            "--time-column", "1")
        self.assertNotIn("\x1b", line)

    def test_platform_diagnostics_only_when_asked_for(self):
        # A three-channel extensible header with a mask for one channel makes GStreamer warn.
        data = bytearray(wav_bytes(counts(500, 3, 16), 3, 1, 16, extensible=True))
        struct.pack_into("<I", data, 20 + 20, 1)
        self.write("mask.wav", bytes(data))
        quiet = self.intdiff_ok("process", "mask.wav", "m.csv", "--channel", "0", "--via-parser")
        verbose = self.intdiff_ok("process", "mask.wav", "m.csv", "--channel", "0", "--via-parser", "--verbose")
        self.assertNotIn("GStreamer", quiet.stderr)
        self.assertIn("GStreamer", verbose.stderr)
        self.assertTrue(quiet.stderr.startswith("intdiff: mask.wav"), quiet.stderr)


if __name__ == "__main__":
    import unittest

    unittest.main()
