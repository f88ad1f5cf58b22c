#!/usr/bin/env python3
"""Tests of tools/plot_frames.py: it draws a known frame log, prints the title
it drew and writes the PNG. Run by ctest (tools.plot_frames) with Debian's
python3 and python3-matplotlib, which tools/dev/deps.sh test installs.

The known log, tests/system/fixtures/frames-stutter-mix.csv, is a 4 s run of
scenarios/stutter-mix.json with one failed present (frame 199) added:

    dmsim --virtual-time --scenario MIX -- x 4 --no-force-dsc --timing --csv FILE

Its CSV counts 126 missed vblanks in 353 frames, 120 of them while the
display held frame 198 after the failed present; the worst gap is 1008.065 ms,
at frame 200.
"""

import os
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "plot_frames.py")
FIXTURE = os.path.join(HERE, "..", "tests", "system", "fixtures", "frames-stutter-mix.csv")


def plot(csv_path, png_path, *extra):
    return subprocess.run([sys.executable, SCRIPT, csv_path, png_path] + list(extra),
                          capture_output=True, text=True, check=False)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


class PlotFrames(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def test_draws_the_known_run_and_prints_its_title(self):
        out = self.path("run.png")
        result = plot(FIXTURE, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout,
                         "frames-stutter-mix.csv: 353 frames at 119.03 Hz, 126 missed vblanks, "
                         "worst gap 1008.065 ms (frame 200)\n")
        self.assertEqual(result.stderr, "")
        self.assertEqual(png_size(out), (1200, 750))

    def test_crlf_and_a_byte_order_mark_read_the_same(self):
        # As a spreadsheet on Windows may save the log.
        with open(FIXTURE, "rb") as f:
            data = f.read()
        copy = self.path("frames-stutter-mix.csv")
        with open(copy, "wb") as f:
            f.write(b"\xef\xbb\xbf" + data.replace(b"\n", b"\r\n"))
        result = plot(copy, self.path("run.png"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout,
                         "frames-stutter-mix.csv: 353 frames at 119.03 Hz, 126 missed vblanks, "
                         "worst gap 1008.065 ms (frame 200)\n")

    def test_a_run_without_intervals(self):
        # No present-waitable: nothing is known of any frame.
        log = self.path("unpaced.csv")
        with open(log, "w", newline="") as f:
            f.write("Frame,Surface,TimeInSeconds,MsBetweenPresents,MsInPresentAPI,"
                    "MsUntilDisplayed,MsBetweenDisplayChange,Dropped,VblanksElapsed,"
                    "MissedVblanks,PresentStatus,WaitResult\n"
                    "0,0,0.000302,NA,0.001,NA,NA,NA,NA,NA,0x0,none\n"
                    "1,1,0.000606,0.304,0.001,NA,NA,NA,NA,NA,0x0,none\n")
        out = self.path("unpaced.png")
        result = plot(log, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout,
                         "unpaced.csv: 2 frames at refresh n/a, 0 missed vblanks, worst gap n/a\n")
        self.assertIsNotNone(png_size(out))

    def test_not_a_frame_log(self):
        log = self.path("other.csv")
        with open(log, "w") as f:
            f.write("a,b\n1,2\n")
        result = plot(log, self.path("other.png"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("not a dmcheck frame log", result.stderr)
        self.assertFalse(os.path.exists(self.path("other.png")))

    def test_usage(self):
        result = subprocess.run([sys.executable, SCRIPT], capture_output=True, text=True)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr, "usage: plot_frames.py RUN.csv OUT.png [--case N]\n")

    def sweep_log(self):
        # The known run as cases 2 and 3 of a sweep whose case 1 was refused
        # (no rows): case 3 is the known run's first ten rows.
        with open(FIXTURE) as f:
            lines = f.read().splitlines()
        log = self.path("sweep.csv")
        with open(log, "w", newline="") as f:
            f.write("Case," + lines[0] + "\n")
            f.writelines("2," + line + "\n" for line in lines[1:])
            f.writelines("3," + line + "\n" for line in lines[1:11])
        return log

    def test_a_sweeps_case(self):
        # Why each row: the first case in the file by default, a case by
        # number, and the numbers a file does not hold.
        log = self.sweep_log()
        rows = [
            ((), 0, "sweep.csv case 2: 353 frames at 119.03 Hz, 126 missed vblanks, "
                    "worst gap 1008.065 ms (frame 200)\n"),
            (("--case", "3"), 0, "sweep.csv case 3: 10 frames at 119.03 Hz, 0 missed vblanks, "
                                 "worst gap 8.401 ms (frame 1)\n"),
            (("--case", "1"), 1, ""),
        ]
        for extra, code, stdout in rows:
            with self.subTest(extra=extra):
                result = plot(log, self.path("case.png"), *extra)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertEqual(result.stdout, stdout)

    def test_case_of_a_single_run(self):
        result = plot(FIXTURE, self.path("run.png"), "--case", "1")
        self.assertEqual(result.returncode, 1)
        self.assertIn("one run, not a sweep", result.stderr)


if __name__ == "__main__":
    unittest.main()
