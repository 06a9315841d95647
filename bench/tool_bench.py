#!/usr/bin/python3
"""The tool's main job beside GStreamer and NumPy/SciPy on the same files and taps, as tables.

    /usr/bin/python3 bench/tool_bench.py [--values N] [--csv-values N] [--rounds R]
        [--concurrency 1,4,15] [--concurrency-values N] [--dir DIR]

Job A turns a mono 16-bit PCM WAV of N integer values (a sine with a little noise, 48000 Hz)
into a float32 WAV of its first derivative: `scripts/intdiff process IN OUT --order -1
--ratio 0.5 --quiet` against a GStreamer pipeline (filesrc ! wavparse ! audioconvert to F32LE !
audiofirfilter ! wavenc ! filesink, run through GObject introspection, since gst-launch cannot
set the array property `kernel`) and a NumPy script (scipy.io.wavfile, numpy.convolve). Job B
writes the tool's CSV columns instead, against NumPy formatting the same rows. Both peers use
the engine's own first-derivative table (engine_gbench --orva_taps) without the filter's gain;
one round's outputs are compared with ours to find that factor and check the values. The rounds
interleave ours, GStreamer and NumPy, each run a fresh child process timed by wall clock; its
peak memory is the largest resident set of any process of its tree (GNU time, wait4); Wine's
wineserver runs detached and is not counted. The concurrency mode runs k tools at once on k
files and checks their exit codes and outputs against a run of each file alone.

The peers run as `bench/tool_bench.py peer gstreamer|numpy-wav|numpy-csv IN OUT TAPS.json`.
BUILD_DIR names the build (default build/).
"""
import argparse
import filecmp
import io
import json
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
THIS = os.path.abspath(__file__)
RATE = 48000
CSV_HEADER = "time,value,phase,overrange\n"
# The tool's CSV rows for float32 output, main data, no overrange check.
CSV_ROW = "%.12g,%.9g,main,0\n"
CSV_CHUNK = 1 << 16
EDGE = 16  # values left out at each end when comparing: the peers treat the edges differently


# --- the peers, each run in a fresh child ---------------------------------------------------

def diff_taps(taps_file):
    with open(taps_file) as f:
        taps = json.load(f)
    return taps[::-1]  # b[0] weights the newest value


def preroll(n_taps):
    # The tool's first derivative is the slope half a sample before its block time: with 16 taps,
    # output i has x[i + 7] as its newest value. The tool repeats the first and last values as
    # preroll; the NumPy peer pads with them to get the same N outputs.
    ahead = n_taps // 2 - 1
    return n_taps - 1 - ahead, ahead


def peer_gstreamer(src, dst, taps_file):
    import gi
    gi.require_version("Gst", "1.0")
    from gi.repository import Gst
    Gst.init(None)
    b = diff_taps(taps_file)
    pipeline = Gst.parse_launch(
        f'filesrc location="{src}" ! wavparse ! audioconvert ! audio/x-raw,format=F32LE '
        f'! audiofirfilter name=fir ! wavenc ! filesink location="{dst}"')
    fir = pipeline.get_by_name("fir")
    fir.set_property("kernel", b)
    # The latency shifts the output to the same alignment as ours; the element still writes N values.
    fir.set_property("latency", preroll(len(b))[1])
    pipeline.set_state(Gst.State.PLAYING)
    msg = pipeline.get_bus().timed_pop_filtered(Gst.CLOCK_TIME_NONE,
                                                Gst.MessageType.EOS | Gst.MessageType.ERROR)
    pipeline.set_state(Gst.State.NULL)
    if msg.type == Gst.MessageType.ERROR:
        err, debug = msg.parse_error()
        print(f"gstreamer: {err.message} ({debug})", file=sys.stderr)
        return 1
    return 0


def numpy_derivative(src, taps_file):
    import numpy as np
    from scipy.io import wavfile
    rate, x = wavfile.read(src)
    b = np.asarray(diff_taps(taps_file), dtype=np.float32)
    x = np.pad(x, preroll(len(b)), mode="edge").astype(np.float32)
    return rate, np.convolve(x, b, "valid")


def peer_numpy_wav(src, dst, taps_file):
    from scipy.io import wavfile
    rate, y = numpy_derivative(src, taps_file)
    wavfile.write(dst, rate, y)
    return 0


def peer_numpy_csv(src, dst, taps_file):
    import numpy as np
    rate, y = numpy_derivative(src, taps_file)
    with open(dst, "w") as f:
        f.write(CSV_HEADER)
        # savetxt formats and writes row by row; one format over a chunk of rows gives the same
        # bytes about three times faster.
        for k in range(0, len(y), CSV_CHUNK):
            v = y[k:k + CSV_CHUNK]
            # The instant a first derivative describes: half a sample before its block time.
            t = (np.arange(k, k + len(v)) - 0.5) / rate
            f.write((CSV_ROW * len(v)) % tuple(np.column_stack((t, v)).ravel().tolist()))
    return 0


PEER_MAIN = {"gstreamer": peer_gstreamer, "numpy-wav": peer_numpy_wav, "numpy-csv": peer_numpy_csv}


# --- inputs, runs and checks ----------------------------------------------------------------

def write_wav(path, n, seed):
    import numpy as np
    rng = np.random.default_rng(seed)
    with open(path, "wb") as f:
        f.write(struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + 2 * n, b"WAVE", b"fmt ", 16, 1, 1, RATE,
                            2 * RATE, 2, 16, b"data", 2 * n))
        for k in range(0, n, 10_000_000):
            i = np.arange(k, min(n, k + 10_000_000))
            x = np.round(8000.0 * np.sin(0.001 * i) + rng.integers(-7, 8, len(i)))
            f.write(x.astype("<i2").tobytes())


class Run:
    def __init__(self, wall, peak_mb, rc, log):
        self.wall, self.peak_mb, self.rc, self.log = wall, peak_mb, rc, log

    def failure(self):
        with open(self.log, errors="replace") as f:
            tail = f.read()[-2000:].strip()
        return f"exit {self.rc}: {tail}"


def start(cmd, log):
    # A child forked from this process inherits its resident set as the peak (ru_maxrss is kept
    # across exec), so GNU time, a small process of its own, starts the run and reports its peak.
    with open(log, "w") as out:
        return subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", log + ".rss", *cmd],
                                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT), log


def reap(started, t0):
    """Waits for every run and returns a Run per run, in their order: wall from t0 to its end."""
    runs = {}
    while len(runs) < len(started):
        pid, status = os.waitpid(-1, 0)
        for p, log in started:
            if p.pid == pid:
                p.returncode = os.waitstatus_to_exitcode(status)
                wall = time.perf_counter() - t0
                with open(log + ".rss") as f:
                    peak_kib = int(f.read().split()[-1])  # after a line on how the command ended
                runs[pid] = Run(wall, peak_kib * 1024 / 1e6, p.returncode, log)
    return [runs[p.pid] for p, _ in started]


def measure(cmd, log):
    t0 = time.perf_counter()
    return reap([start(cmd, log)], t0)[0]


def prefix_users(prefix):
    """Windows programs other than Wine's own running in the prefix: they would share the server
    and the processor with the run measured (and a wrapper that stops the server would end them)."""
    users = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                env = f.read().split(b"\0")
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmd = f.read().replace(b"\0", b" ").strip()
        except OSError:
            continue
        if b"WINEPREFIX=" + prefix.encode() in env and b".exe" in cmd.lower() and \
                not cmd.lower().startswith(b"c:\\windows\\"):
            users.append(f"{pid} {cmd.decode(errors='replace')}")
    return users


def wait_for_prefix(prefix):
    told = False
    while users := prefix_users(prefix):
        if not told:
            print(f"waiting for other runs in {prefix} to end: {'; '.join(users)}", flush=True)
            told = True
        time.sleep(2)


def read_wav(path):
    from scipy.io import wavfile
    return wavfile.read(path, mmap=True)[1]


def read_csv(path):
    """The value and time columns of a CSV of ours or the peer's, and whether all rows are main data."""
    import numpy as np
    with open(path, "rb") as f:
        body = f.read().split(CSV_HEADER.encode(), 1)[1]
    rows = np.loadtxt(io.BytesIO(body), delimiter=",", usecols=(0, 1), ndmin=2)
    return rows[:, 1], rows[:, 0], body.count(b",main,0\n") == len(rows)


def compare(ours, peer):
    """Factor, shift and the largest difference of ours against factor × peer, over the inside."""
    import numpy as np
    n = min(len(ours), len(peer)) - 2 * EDGE
    probe = min(n, 1_000_000)

    def fit(s, lo, hi):
        o = np.asarray(ours[EDGE + lo:EDGE + hi], dtype=np.float64)
        g = np.asarray(peer[EDGE + lo + s:EDGE + hi + s], dtype=np.float64)
        return o, g

    def factor(s, hi):
        num = den = 0.0
        for k in range(0, hi, 10_000_000):
            o, g = fit(s, k, min(hi, k + 10_000_000))
            num, den = num + np.dot(o, g), den + np.dot(g, g)
        return num / den

    def worst(s, f, hi):
        d, lo_o, hi_o = 0.0, np.inf, -np.inf
        for k in range(0, hi, 10_000_000):
            o, g = fit(s, k, min(hi, k + 10_000_000))
            d = max(d, float(np.max(np.abs(o - f * g))))
            lo_o, hi_o = min(lo_o, o.min()), max(hi_o, o.max())
        return d, hi_o - lo_o

    shift = min(range(-3, 4), key=lambda s: worst(s, factor(s, probe), probe)[0])
    f = factor(shift, n)
    d, span = worst(shift, f, n)
    return f, shift, d, span


def check_line(name, ours, peer):
    f, shift, d, span = compare(ours, peer)
    return (f"  {name}: ours = {f:.6g} × {name} (= {f / RATE:.6g} × fs), shift {shift}, "
            f"max |ours - factor × {name}| = {d:.3g} = {d / span:.2e} of our output's range "
            f"({len(ours)} and {len(peer)} values; {EDGE} left out at each end)")


# --- the report -----------------------------------------------------------------------------

def system_lines():
    import numpy
    import scipy
    info = {}
    with open("/proc/cpuinfo") as f:
        for line in f:
            key, _, value = line.partition(":")
            info.setdefault(key.strip(), value.strip())
    flags = info.get("flags", "").split()
    model = info.get("model name", "?")
    if "cpu family" in info:
        model += f", family {info['cpu family']} model {info.get('model', '?')}"
    try:
        import gi
        gi.require_version("Gst", "1.0")
        from gi.repository import Gst
        Gst.init(None)
        gst = Gst.version_string()
    except (ImportError, ValueError) as e:
        gst = f"not available ({e}; bash scripts/install-deps.sh installs it)"
    wine = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()
    vector = " ".join(x for x in ["sse2", "avx2", "avx512f", "avx512bw", "avx512vl", "avx512dq"] if x in flags)
    return [f"# processor: {model}; {os.cpu_count()} cores ({len(os.sched_getaffinity(0))} usable); "
            f"vector extensions: {vector}",
            f"# {gst}; NumPy {numpy.__version__}; SciPy {scipy.__version__}; Wine {wine}; "
            f"load average {' '.join(f'{x:.2f}' for x in os.getloadavg())}"]


def job_table(title, runs):
    print(f"\n{title}\n")
    print("| run | median wall s | spread s | peak MB | wall ours/peer |")
    print("|---|---|---|---|---|")
    ours = statistics.median(r.wall for r in runs["ours"])
    for name, rs in runs.items():
        walls = [r.wall for r in rs]
        med = statistics.median(walls)
        ratio = "" if name == "ours" else f"{ours / med:.2f}"
        print(f"| {name} | {med:.2f} | {min(walls):.2f}-{max(walls):.2f} | "
              f"{max(r.peak_mb for r in rs):.0f} | {ratio} |")


class Bench:
    """The runs of one invocation: ours and the peers on files in one temporary folder."""

    def __init__(self, build, tmp, taps):
        self.prefix = os.path.join(build, "wine-prefix")
        self.tmp = tmp
        self.taps_file = self.path("taps.json")
        with open(self.taps_file, "w") as f:
            json.dump(taps, f)

    def path(self, name):
        return os.path.join(self.tmp, name)

    @staticmethod
    def ours_cmd(src, dst, ratio="0.5"):
        return [os.path.join(ROOT, "scripts", "intdiff"), "process", src, dst, "--order", "-1", "--ratio", ratio,
                "--quiet"]

    def peer_cmd(self, kind, src, dst):
        return [sys.executable, THIS, "peer", kind, src, dst, self.taps_file]

    def run_ours(self, src, dst, ratio="0.5"):
        wait_for_prefix(self.prefix)
        return must(measure(self.ours_cmd(src, dst, ratio), dst + ".log"), f"ours on {os.path.basename(src)}")

    def check_ratio(self):
        """The ratio sets the filter's output scale factor; the values must not depend on it. These are
        also the first runs, which pay for a new prefix or a cold Wine server outside the tables."""
        src = self.path("ratio.wav")
        write_wav(src, 100_000, 3)
        self.run_ours(src, self.path("ratio-0.5.wav"))
        self.run_ours(src, self.path("ratio-0.25.wav"), "0.25")
        same = (read_wav(self.path("ratio-0.5.wav")) == read_wav(self.path("ratio-0.25.wav"))).all()
        print("# check: --ratio 0.25 gives " +
              ("the same values as --ratio 0.5: the table does not depend on the ratio, so CDiff1 is the "
               "ratio-0.5 first derivative" if same else
               "other values than --ratio 0.5: CDiff1 stands in as the table of the same tap count"))

    def job(self, name, n, ext, peers, rounds):
        """Rounds of ours and each peer (name, kind), interleaved; the first round's outputs checked."""
        src = self.path(f"job{name}.wav")
        write_wav(src, n, 11)
        runs = {"ours": [], **{peer: [] for peer, _ in peers}}
        for r in range(rounds):
            outs = {peer: self.path(f"job{name}-{peer}.{ext}") for peer in runs}
            runs["ours"].append(self.run_ours(src, outs["ours"]))
            for peer, kind in peers:
                dst = outs[peer]
                runs[peer].append(must(measure(self.peer_cmd(kind, src, dst), dst + ".log"), f"{peer}, round {r + 1}"))
            if r == 0:
                print(f"# check, job {name}, round 1:")
                self.check(outs, ext)
            for dst in outs.values():
                os.remove(dst)
        os.remove(src)
        return runs

    @staticmethod
    def check(outs, ext):
        if ext == "wav":
            mine = read_wav(outs["ours"])
            for peer, dst in outs.items():
                if peer != "ours":
                    print(check_line(peer, mine, read_wav(dst)))
            return
        mine, t_mine, main_mine = read_csv(outs["ours"])
        for peer, dst in outs.items():
            if peer != "ours":
                theirs, t_theirs, main_theirs = read_csv(dst)
                print(check_line(peer, mine, theirs))
                print(f"  time columns {'equal' if (t_mine == t_theirs).all() else 'differ'}; "
                      f"every row main,0: ours {main_mine}, {peer} {main_theirs}")

    def concurrency(self, levels, n):
        files = [self.path(f"conc{i}.wav") for i in range(max(levels))]
        alone = []
        for i, src in enumerate(files):
            write_wav(src, n, 100 + i)
            alone.append(self.run_ours(src, self.path(f"conc{i}.alone.wav")))
        one = n / statistics.median(r.wall for r in alone)
        rows = []
        for k in levels:
            outs = [self.path(f"conc{i}.k{k}.wav") for i in range(k)]
            wait_for_prefix(self.prefix)
            t0 = time.perf_counter()
            runs = reap([start(self.ours_cmd(files[i], outs[i]), outs[i] + ".log") for i in range(k)], t0)
            identical = 0
            for i, (run, out) in enumerate(zip(runs, outs)):
                if run.rc != 0:
                    print(f"# k={k}, run {i}: {run.failure()}")
                if os.path.exists(out):
                    identical += filecmp.cmp(out, self.path(f"conc{i}.alone.wav"), shallow=False)
                    os.remove(out)
            wall = max(r.wall for r in runs)
            # Only runs that gave the whole output count towards the throughput.
            rows.append((k, wall, identical * n / wall, sorted({r.rc for r in runs}), identical,
                         max(r.peak_mb for r in runs)))
        print(f"\nConcurrency: k simultaneous runs of ours, {n} values each, WAV -> float32 WAV; one run alone: "
              f"median {n / one:.2f} s over {len(alone)} files, {one / 1e6:.2f} Mvalues/s\n")
        print("| k | wall s, first start to last end | Mvalues/s of the identical outputs | × one run | exit codes "
              "| outputs identical to alone | peak MB of a run |")
        print("|---|---|---|---|---|---|---|")
        for k, wall, rate, codes, identical, peak in rows:
            print(f"| {k} | {wall:.2f} | {rate / 1e6:.2f} | {rate / one:.2f} | {','.join(map(str, codes))} "
                  f"| {identical}/{k} | {peak:.0f} |")


def must(run, what):
    if run.rc != 0:
        raise SystemExit(f"tool_bench: {what} failed, {run.failure()}")
    return run


def main():
    if sys.argv[1:2] == ["peer"]:
        if len(sys.argv) != 6 or sys.argv[2] not in PEER_MAIN:
            print(f"usage: {sys.argv[0]} peer {'|'.join(PEER_MAIN)} IN OUT TAPS.json", file=sys.stderr)
            return 2
        return PEER_MAIN[sys.argv[2]](*sys.argv[3:])

    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--values", type=int, default=10**8, help="values of job A's input (WAV -> WAV)")
    parser.add_argument("--csv-values", type=int, default=10**7, help="values of job B's input (WAV -> CSV)")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--concurrency", default="1,4,15",
                        help='numbers of simultaneous runs, comma-separated; "" skips the mode')
    parser.add_argument("--concurrency-values", type=int, default=10**7, help="values of each file there")
    parser.add_argument("--dir", default="/tmp", help="where the temporary folder goes")
    args = parser.parse_args()
    levels = [int(k) for k in args.concurrency.split(",") if k.strip()]

    build = os.path.abspath(os.environ.get("BUILD_DIR", os.path.join(ROOT, "build")))
    gbench = os.path.join(build, "native-gcc", "bench", "engine_gbench")
    for need in (os.path.join(build, "Tools", "intdiff.exe"), gbench):
        if not os.path.exists(need):
            print(f"tool_bench: {need} is missing: build first", file=sys.stderr)
            return 1
    os.environ["BUILD_DIR"] = build

    for line in system_lines():
        print(line)
    taps = json.loads(subprocess.run([gbench, "--orva_taps"], check=True, capture_output=True, text=True).stdout)
    taps = taps["CDiff1"]
    tmp = tempfile.mkdtemp(prefix="tool_bench.", dir=args.dir)
    try:
        bench = Bench(build, tmp, taps)
        print(f"# taps: CDiff1 of `{gbench} --orva_taps` ({len(taps)} values, index 0 the oldest), "
              f"reversed for the peers; BUILD_DIR={build}")
        print(f"# job A: {args.values} values, WAV -> float32 WAV; job B: {args.csv_values} values, WAV -> CSV; "
              f"{args.rounds} rounds interleaved; a fresh process per run")
        print("# commands (IN, OUT in the temporary folder):")
        print(f"#   ours:      {' '.join(bench.ours_cmd('IN.wav', 'OUT.wav|OUT.csv'))}")
        print(f"#   gstreamer: {' '.join(bench.peer_cmd('gstreamer', 'IN.wav', 'OUT.wav'))}")
        print(f"#   numpy:     {' '.join(bench.peer_cmd('numpy-wav', 'IN.wav', 'OUT.wav'))}  (job B: peer numpy-csv)")
        print("#   gstreamer pipeline: filesrc ! wavparse ! audioconvert ! audio/x-raw,format=F32LE "
              f"! audiofirfilter kernel=b latency={preroll(len(taps))[1]} ! wavenc ! filesink")
        print("#   numpy: scipy.io.wavfile.read, numpy.pad (edge values), numpy.convolve in float32, "
              "scipy.io.wavfile.write; CSV rows formatted like the tool's, one format string per chunk",
              flush=True)
        bench.check_ratio()
        job_a = bench.job("A", args.values, "wav", [("gstreamer", "gstreamer"), ("numpy", "numpy-wav")], args.rounds)
        job_b = bench.job("B", args.csv_values, "csv", [("numpy", "numpy-csv")], args.rounds)
        job_table(f"Job A: {args.values} values, 16-bit PCM WAV -> float32 WAV, first derivative", job_a)
        job_table(f"Job B: {args.csv_values} values, 16-bit PCM WAV -> CSV", job_b)
        if levels:
            bench.concurrency(levels, args.concurrency_values)
        print("\n# peak MB: the largest resident set of any one process of a run's tree (GNU time's %M, "
              "ru_maxrss of wait4); Wine's wineserver and its services run detached and are not counted")
        print(f"# load average at the end: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
