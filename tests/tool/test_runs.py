"""scripts/intdiff itself, as a user runs it: runs side by side in one clone, interrupts, a full
disk, a missing output folder, bounded memory on long inputs, and a fresh build's prefix from its
first two runs until its server ends by itself. After every run, no other process may still hold
the run's stdout or stderr: a reader of them (`2>&1 | cat`, these tests) would wait for it."""
import glob
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

from tool_support import ToolTestCase

SCRIPT = os.environ.get("INTDIFF_SCRIPT", "")
BUILD_DIR = os.environ.get("BUILD_DIR", "")
EARLIER = b"an earlier file at the target\n" * 30
# A generated input that streams for several seconds into a float32 WAV.
LONG = ["--generate", "chirp", "--rate", "48000", "--length", "2000", "--bits", "32", "--quiet"]


def process_text(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
    except OSError:
        return "?"


def holders(inodes):
    """Processes other than this one and the Wine servers that hold one of the pipes. (A server
    keeps the pipes that a program's standard handles wrap until it has seen the program end, a
    moment after; it keeps them for good only while another process holds such a handle.)"""
    names = {f"pipe:[{i}]" for i in inodes}
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        if int(pid) == os.getpid() or process_text(pid).startswith("/usr/lib/wine/wineserver"):
            continue
        try:
            fds = os.listdir(f"/proc/{pid}/fd")
        except OSError:
            continue
        for fd in fds:
            try:
                if os.readlink(f"/proc/{pid}/fd/{fd}") in names:
                    found.append(f"{pid}: {process_text(pid)}")
                    break
            except OSError:
                pass
    return found


def wine_processes(prefix):
    """The live processes that run in the Wine prefix."""
    found = []
    entry = b"WINEPREFIX=" + os.fsencode(prefix)
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if entry not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{pid}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    continue
        except OSError:
            continue
        found.append(process_text(pid))
    return found


class Run:
    """One scripts/intdiff run in a process group of its own; its pipes are read as it goes."""

    def __init__(self, args, cwd, env):
        self.proc = subprocess.Popen([SCRIPT, *args], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        self.pipes = [os.fstat(f.fileno()).st_ino for f in (self.proc.stdout, self.proc.stderr)]
        self.chunks = ([], [])
        self.readers = [threading.Thread(target=self._read, args=(f, chunks), daemon=True)
                        for f, chunks in zip((self.proc.stdout, self.proc.stderr), self.chunks)]
        for r in self.readers:
            r.start()

    @staticmethod
    def _read(f, chunks):
        while True:
            chunk = f.read1(65536)
            if not chunk:
                break
            chunks.append(chunk)

    def finish(self, timeout):
        """Waits for the wrapper (killing its group after timeout); sets code, stdout, stderr,
        timed_out, held (processes still holding its pipes), open (its pipes still not at their
        end 10 s later) and peak_mb, the largest resident
        set of the wrapper and every process it waited for (the tool's Wine process among them)."""
        self.timed_out = False

        def kill():
            self.timed_out = True
            os.killpg(self.proc.pid, signal.SIGKILL)

        timer = threading.Timer(timeout, kill)
        timer.start()
        _, status, usage = os.wait4(self.proc.pid, 0)
        timer.cancel()
        self.proc.returncode = self.code = os.waitstatus_to_exitcode(status)
        self.peak_mb = usage.ru_maxrss / 1024
        self.held = holders(self.pipes)
        for r in self.readers:
            r.join(10)
        self.open = any(r.is_alive() for r in self.readers)
        self.stdout, self.stderr = (b"".join(c).decode("utf-8", "replace") for c in self.chunks)
        self.proc.stdout.close()
        self.proc.stderr.close()
        return self


class Tests(ToolTestCase):
    def setUp(self):
        super().setUp()
        self.assertTrue(SCRIPT and BUILD_DIR, "INTDIFF_SCRIPT and BUILD_DIR must name the wrapper and the build")

    def start(self, *args, env=None):
        return Run(args, self.dir, {**os.environ, "BUILD_DIR": BUILD_DIR, **(env or {})})

    def finish(self, run, timeout=120):
        run.finish(timeout)
        self.assertFalse(run.timed_out, f"the run did not end within {timeout} s; stderr:\n{run.stderr}")
        self.assertEqual(run.held, [], "processes still hold the run's stdout or stderr after it ended")
        self.assertFalse(run.open, "the run's stdout or stderr stayed open after it ended")
        return run

    def wrapper(self, *args, env=None, timeout=120):
        return self.finish(self.start(*args, env=env), timeout)

    def wrapper_ok(self, *args, env=None):
        r = self.wrapper(*args, env=env)
        self.assertEqual(r.code, 0, f"intdiff {' '.join(args)} failed:\n{r.stderr}")
        return r

    def temporaries(self, folder, name):
        return glob.glob(os.path.join(glob.escape(folder), f".{glob.escape(name)}.intdiff-*.tmp"))

    def read(self, name, limit=-1):
        with open(self.path(name), "rb") as f:
            return f.read(limit)

    def test_runs_side_by_side_match_runs_alone(self):
        common = ["process", "--generate", "chirp", "--rate", "48000", "--length", "5", "--quiet"]
        cases = [("a.csv", []), ("b.wav", []), ("c.csv", ["--order", "-1", "--ratio", "0.25"])]
        for name, extra in cases:
            self.wrapper_ok(*common, *extra, name)
            os.rename(self.path(name), self.path("alone-" + name))
        runs = [(name, self.start(*common, *extra, name)) for name, extra in cases]
        for name, run in runs:
            with self.subTest(output=name):
                self.finish(run)
                self.assertEqual((run.code, run.stderr), (0, ""))
                self.assertEqual(self.read(name), self.read("alone-" + name))

    def test_interrupt_leaves_no_output(self):
        # Ctrl-C reaches the whole process group; kill signals the wrapper alone; SIGTERM to the
        # group too (a service manager stopping it).
        cases = [(signal.SIGINT, True, 130), (signal.SIGINT, False, 130), (signal.SIGTERM, False, 143),
                 (signal.SIGTERM, True, 143)]
        for sig, group, code in cases:
            with self.subTest(signal=sig.name, to="process group" if group else "wrapper"):
                with open(self.path("long.wav"), "wb") as f:
                    f.write(EARLIER)
                run = self.start("process", *LONG, "long.wav")
                partial = []
                # Streaming has begun once the temporary file beside the target has grown.
                deadline = time.monotonic() + 60
                while run.proc.poll() is None and time.monotonic() < deadline:
                    partial = self.temporaries(self.dir, "long.wav")
                    if partial and os.path.getsize(partial[0]) > 1 << 20:
                        break
                    time.sleep(0.01)
                self.assertIsNone(run.proc.poll(), "the run ended before it was interrupted")
                self.assertTrue(partial, "no temporary output appeared within 60 s")
                (os.killpg if group else os.kill)(run.proc.pid, sig)
                self.finish(run)
                self.assertEqual(run.code, code, run.stderr)
                self.assertEqual(run.stderr.splitlines(), ["intdiff: interrupted"])
                self.assertEqual(self.read("long.wav", len(EARLIER) + 1), EARLIER)
                self.assertEqual(self.temporaries(self.dir, "long.wav"), [])

    def test_output_on_a_full_disk(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a small tmpfs needs root")
        disk = tempfile.mkdtemp(prefix="intdiff-small-disk-")
        self.addCleanup(os.rmdir, disk)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", disk], capture_output=True)
        if mounted.returncode != 0:
            self.skipTest("cannot mount a 1 MiB tmpfs here: " + mounted.stderr.decode(errors="replace").strip())
        self.addCleanup(subprocess.run, ["umount", disk], check=True)
        # Either output is several MiB.
        for name in ("out.csv", "out.wav"):
            with self.subTest(output=name):
                target = os.path.join(disk, name)
                with open(target, "wb") as f:
                    f.write(EARLIER)
                r = self.wrapper("process", "--generate", "chirp", "--rate", "48000", "--length", "20", "--quiet", target)
                self.assertEqual(r.code, 1, r.stderr)
                lines = r.stderr.splitlines()
                self.assertEqual(len(lines), 1, r.stderr)
                self.assertIn(name, lines[0])
                self.assertIn("(HRESULT 0x80070070)", lines[0])  # ERROR_DISK_FULL
                with open(target, "rb") as f:
                    self.assertEqual(f.read(len(EARLIER) + 1), EARLIER)
                self.assertEqual(self.temporaries(disk, name), [])
                os.remove(target)

    def test_missing_output_folder_is_refused_before_processing(self):
        # The input would stream for minutes: only a refusal before processing ends in time.
        for target in ("missing/out.csv", self.path("missing/out.wav")):
            with self.subTest(target=target):
                r = self.wrapper("process", "--generate", "chirp", "--rate", "48000", "--length", "20000", "--quiet",
                                 target, timeout=30)
                self.assertEqual(r.code, 2, r.stderr)
                lines = r.stderr.splitlines()
                self.assertEqual(len(lines), 1, r.stderr)
                self.assertTrue(lines[0].startswith("intdiff: "), lines[0])
                self.assertIn(target, lines[0])
                self.assertFalse(os.path.exists(self.path("missing")))

    def test_memory_stays_bounded_on_long_inputs(self):
        # The peak resident set of the run (the tool's Wine process is the largest) stays under
        # 96 MB and does not grow with the input: 10^7 values held as doubles alone take 80 MB.
        for name, extra in (("m.csv", []), ("m.wav", ["--plot", "m.svg"])):
            with self.subTest(output=name):
                peak = {}
                for n in (10 ** 6, 10 ** 7):
                    r = self.wrapper_ok("process", "--generate", "chirp", "--rate", "100000", "--length",
                                        str(n // 100000), "--quiet", name, *extra)
                    peak[n] = r.peak_mb
                self.assertLess(peak[10 ** 7], 96, peak)
                self.assertLessEqual(peak[10 ** 7], 1.25 * peak[10 ** 6] + 8, peak)

    def test_fresh_build_from_first_runs_until_the_server_ends(self):
        # A build of its own (the built files linked), so a prefix of its own: created by the
        # first of two runs started at once, the modules registered by the tool alone.
        build = tempfile.mkdtemp(prefix="intdiff-build-")
        prefix = os.path.join(build, "wine-prefix")
        self.addCleanup(shutil.rmtree, build, ignore_errors=True)
        # Only if the test fails before the server has ended: it is this test's own prefix.
        self.addCleanup(subprocess.run, ["wineserver", "-k"], env={**os.environ, "WINEPREFIX": prefix},
                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for module in ("Tools/intdiff.exe", "Family/OvxFamily.dll",
                       "OrvaDirectX/TransformFilter/OvxIntDiff/OvxIntDiff.ax"):
            os.makedirs(os.path.dirname(os.path.join(build, module)), exist_ok=True)
            os.symlink(os.path.join(BUILD_DIR, module), os.path.join(build, module))
        linger = 5
        env = {"BUILD_DIR": build, "INTDIFF_SERVER_LINGER": str(linger)}
        common = ["process", "--generate", "sine", "--quiet"]
        self.wrapper_ok(*common, "alone.csv")
        runs = [self.start(*common, "first.csv", env=env), self.start(*common, "second.csv", env=env)]
        for name, run in zip(("first.csv", "second.csv"), runs):
            with self.subTest(run=name):
                self.finish(run, timeout=240)
                self.assertEqual((run.code, run.stderr), (0, ""))
                self.assertEqual(self.read(name), self.read("alone.csv"))
        # Once Wine's desktop process has closed (a second after its last program), the next run
        # starts it again, and it inherits the tool's stderr: that run's pipes must still end
        # with the run (finish checks).
        deadline = time.monotonic() + 30
        while any("explorer.exe" in p for p in wine_processes(prefix)) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertIn("name: Orvanta Int / Diff", self.wrapper_ok("info", env=env).stdout)
        # No run stops the server: it ends by itself, and every Wine process of the prefix with it.
        deadline = time.monotonic() + linger + 60
        while wine_processes(prefix) and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(wine_processes(prefix), [])


if __name__ == "__main__":
    unittest.main()
