"""intdiff info, state save / load with process --state, help texts, and the failures and usage
errors with their messages and exit codes."""
import os
import struct
import unittest

from tool_support import ToolTestCase, read_output_csv, write_wav


class Tests(ToolTestCase):
    def test_help_for_tool_and_every_command(self):
        for args in (["--help"], ["process", "--help"], ["info", "--help"], ["state", "--help"],
                     ["state", "save", "--help"], ["state", "load", "--help"], ["help", "process"]):
            with self.subTest(args=args):
                r = self.run_ok(*args)
                self.assertTrue(r.stdout.startswith("Usage: intdiff "), r.stdout)
        self.assertIn("--ratio R", self.run_ok("process", "--help").stdout)
        self.assertEqual(self.run_tool().code, 2)

    def test_info_tells_registration_pins_pages_and_state(self):
        out = self.run_ok("info").stdout
        for fragment in ("name: Orvanta Int / Diff", "class identifier: {8270281E-5B84-4BA7-8B0B-D716785001B0}",
                         "category: DirectShow Filters", "category: Orvanta Transform Filter", "short name: Int / Diff",
                         "merit 0x00200000, filter data version 2, 2 pins", "merit 0x00200000, filter data version 2, 0 pins",
                         "registered pin 0: input", "registered pin 1: output",
                         "type MEDIATYPE_Audio / MEDIASUBTYPE_NULL", "pin \"Input\" (input)", "pin \"Output\" (output)",
                         "offers MEDIATYPE_Audio / MEDIASUBTYPE_IEEE_FLOAT, tag 3, 32 bits", "tag 3, 64 bits",
                         "persisted state: 44 bytes", "property pages: 2", "Orvanta Int / Diff Property Page",
                         "{A92F0DA1-976A-4967-BDF6-9E6677CA5BE9} Orvanta Filter Property Page",
                         "module version: 1.0.0.0"):
            self.assertIn(fragment, out)

    def test_state_save_load_and_process_with_state(self):
        r = self.run_ok("state", "save", "s.state", "--order", "-1", "--ratio", "0.25", "--overrange", "50")
        self.assertIn("44 bytes", r.stdout)
        with open(self.path("s.state"), "rb") as f:
            raw = f.read()
        self.assertEqual(len(raw), 44)
        self.assertEqual(raw[:24], "00000000000 ".encode("utf-16-le"))
        self.assertEqual(struct.unpack("<idd", raw[24:]), (-1, 50.0, 0.25))
        loaded = self.run_ok("state", "load", "s.state").stdout
        self.assertIn("order of integration: -1 (first derivative)", loaded)
        self.assertIn("overrange level: 50 %", loaded)
        self.assertIn("bandwidth / sample frequency: 0.25", loaded)
        # The saved differentiator needs no --ratio; --order on the command line wins over it.
        self.run_ok("process", "--generate", "sine", "--state", "s.state", "--quiet", "d.csv")
        header, _ = read_output_csv(self.path("d.csv"))
        self.assertIn("order -1 (first derivative)", header[0])
        self.assertTrue(any("settings from s.state" in h for h in header), header)
        self.run_ok("process", "--generate", "sine", "--state", "s.state", "--order", "1", "--quiet", "i.csv")
        header, _ = read_output_csv(self.path("i.csv"))
        self.assertIn("order 1 (integration)", header[0])

    def test_failures_name_what_failed_with_code_and_description(self):
        with open(self.path("bad.csv"), "w") as f:
            f.write("time,value\n0,1\n0.001,abc\n")
        with open(self.path("uneven.csv"), "w") as f:
            f.write("t,v\n0,1\n0.001,2\n0.003,3\n0.004,4\n")
        with open(self.path("untimed.csv"), "w") as f:
            f.write("a,b\n1,2\n3,4\n")
        with open(self.path("short.state"), "wb") as f:
            f.write("00000000000 ".encode("utf-16-le") + b"\x01\x00\x00\x00\x00\x00")
        write_wav(self.path("adpcm.wav"), 8000, 1, 2, 4, [(0,)] * 0)
        cases = [
            (["process", "missing.csv", "o.csv"], ["reading missing.csv failed", "(HRESULT 0x80070002)"]),
            (["process", "missing.wav", "o.csv"], ["reading missing.wav failed", "(HRESULT 0x80070002)"]),
            (["process", "bad.csv", "o.csv"],
             ["reading bad.csv failed", "line 3, column 1: \"abc\" is not a number", "(HRESULT 0x8007000D)"]),
            (["process", "uneven.csv", "o.csv"],
             ["reading uneven.csv failed", "the time column is not evenly spaced (line 4)", "(HRESULT 0x8007000D)"]),
            (["process", "untimed.csv", "o.csv"],
             ["reading untimed.csv failed", "no time column: give the sample rate with --rate", "(HRESULT 0x8007000D)"]),
            (["process", "adpcm.wav", "o.csv"],
             ["reading adpcm.wav failed", "unsupported WAV format tag 0x0002", "(HRESULT 0x8007000B)"]),
            # A graph that does not finish in time is stopped, not waited for.
            (["process", "--generate", "sine", "--rate", "100000", "--length", "20", "--timeout", "0.001", "o.csv"],
             ["processing failed: the run did not complete within 0.001 s", "(HRESULT 0x800705B4)"]),
            # The filter's own error information travels into the message.
            (["process", "--generate", "sine", "--state", "short.state", "o.csv"],
             ["loading the filter's state from short.state failed", "sizeRead == sizeToRead", "(HRESULT 0x80434343)"]),
        ]
        for args, fragments in cases:
            with self.subTest(args=args):
                self.assert_fails(1, fragments, *args)

    def test_usage_errors(self):
        frames = [(i, -i) for i in range(100)]
        write_wav(self.path("stereo.wav"), 1000, 2, 1, 16, frames)
        cases = [
            (["process", "stereo.wav", "o.csv"], ["stereo.wav has 2 channels: choose one with --channel N (0 to 1)"]),
            (["process", "stereo.wav", "o.csv", "--channel", "2"], ["--channel 2 is out of range"]),
            (["process", "--generate", "sine", "--order", "-1", "o.csv"], ["differentiation (order -1) needs --ratio R"]),
            (["process", "--generate", "sine", "--order", "-2", "o.csv"], ["differentiation (order -2) needs --ratio R"]),
            (["process", "--generate", "sine", "--order", "3", "o.csv"], ["--order must be between -2 and 1"]),
            (["process", "--generate", "sine", "--bogus", "o.csv"], ["unknown option --bogus"]),
            (["process", "--generate", "sine", "--ratio", "x", "o.csv"], ["--ratio needs a number"]),
            (["process", "--generate", "sine", "o.txt"], ["the output must be a .csv or .wav file"]),
            (["process", "--generate", "sine", "--quantity", "speed", "o.csv"], ["unknown quantity \"speed\""]),
            (["frobnicate"], ["unknown command \"frobnicate\""]),
            # The output would replace the input: by the same name, another spelling, a link.
            (["process", "stereo.wav", "stereo.wav", "--channel", "0"], ["is the input file"]),
            (["process", "stereo.wav", "./sub/../STEREO.wav", "--channel", "0"], ["is the input file"]),
            (["process", "stereo.wav", "link.wav", "--channel", "0"], ["is the input file"]),
        ]
        os.mkdir(self.path("sub"))
        os.link(self.path("stereo.wav"), self.path("link.wav"))
        with open(self.path("stereo.wav"), "rb") as f:
            original = f.read()
        for args, fragments in cases:
            with self.subTest(args=args):
                line = self.assert_fails(2, fragments, *args)
                self.assertTrue(line.startswith("intdiff: "), line)
        with open(self.path("stereo.wav"), "rb") as f:
            self.assertEqual(f.read(), original)


if __name__ == "__main__":
    unittest.main()
