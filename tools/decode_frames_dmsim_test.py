#!/usr/bin/env python3
"""The display's side against the pacing report, on dmsim: dmcheck runs with
--frame-code and --timing, dmsim captures what the display scans out at every
vblank (--capture-vblanks) and writes the trace, and tools/decode_frames.py
reads the captures. The trace's flip events are the truth both are checked
against: the decoder must read, at each vblank, the frame the last flip at or
before it put on screen, and its repeated vblanks must be the report's missed
vblanks, except at the end of a run, where a late wake cannot be told from a
missed flip. Run by ctest (tools.decode_frames_dmsim) with Debian's python3
and python3-pil; DMSIM names dmsim.
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "..")
DECODER = os.path.join(HERE, "decode_frames.py")
DMSIM = os.environ.get("DMSIM")


def scenario_file(name):
    return os.path.join(SOURCE, "scenarios", name + ".json")


def small(name, width=640, height=360):
    """The shipped scenario with its modes made small (a capture of 2160x1200
    costs about 0.1 s), its rates and misbehaviour kept."""
    with open(scenario_file(name)) as f:
        text = "".join(line for line in f if not line.lstrip().startswith("//"))
    scenario = json.loads(text)
    for display in scenario["driver"]["displays"]:
        for mode in display["modes"]:
            mode["width"], mode["height"] = width, height
    return scenario


class Run:
    """One dmsim run with its captures, trace, report and the decoder's reading."""

    def __init__(self, workdir, scenario, seconds, vblanks):
        path = os.path.join(workdir, "scenario.json")
        if isinstance(scenario, str):
            path = scenario
        else:
            with open(path, "w") as f:
                json.dump(scenario, f)
        self.captures = os.path.join(workdir, "captures")
        trace = os.path.join(workdir, "trace.jsonl")
        self.run = subprocess.run(
            [DMSIM, "--scenario", path, "--trace", trace, "--capture", self.captures,
             "--capture-vblanks", vblanks, "--", "x", str(seconds), "--mode", "0", "--frame-code",
             "--timing"], capture_output=True, text=True, check=False)
        self.flips = []
        with open(trace) as f:
            for line in f:
                event = json.loads(line)
                if event["call"] == "flip":
                    self.flips.append((event["vblank"], event["frame"]))
        pictures = sorted(os.listdir(self.captures))
        self.decoded = subprocess.run(
            [sys.executable, DECODER] + [os.path.join(self.captures, p) for p in pictures],
            capture_output=True, text=True, check=False)
        self.read = {}
        for line in self.decoded.stdout.splitlines():
            match = re.match(r".*/vblank-(\d+)\.png: frame (\d+)$", line)
            if match:
                self.read[int(match.group(1))] = int(match.group(2))

    def missed(self):
        match = re.search(r"^TIMING vblanks: \d+, missed (\d+) ", self.run.stdout, re.M)
        return int(match.group(1))

    def frames_line(self):
        return self.decoded.stdout.splitlines()[-1]

    def repeated(self, last_vblank=None):
        """Pictures showing the frame of the picture before them, up to last_vblank."""
        vblanks = [v for v in sorted(self.read) if last_vblank is None or v <= last_vblank]
        return sum(1 for a, b in zip(vblanks, vblanks[1:]) if self.read[a] == self.read[b])

    def shown_by_flips(self):
        """The frame on screen at each captured vblank, by the trace's flip events."""
        shown = {}
        for vblank in self.read:
            before = [frame for flip_vblank, frame in self.flips if flip_vblank <= vblank]
            if before:
                shown[vblank] = before[-1]
        return shown


@unittest.skipUnless(DMSIM, "DMSIM names dmsim")
class DisplayAgainstReport(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def check_agreement(self, run):
        self.assertEqual(run.run.returncode, 0, run.run.stderr)
        self.assertEqual(run.decoded.returncode, 0, run.decoded.stdout)
        self.assertEqual(run.read, run.shown_by_flips())
        self.assertTrue(run.flips)

    def test_each_stutter_scenario(self):
        # name, why, seconds: long enough for each cause to happen twice
        for name, why, seconds in [
                ("gpu-hitch", "a slow GPU frame delays its flip by a vblank", 2.2),
                ("late-flip", "a flip the driver takes a vblank late", 2.2),
                ("host-stall", "a stalled thread: late wakes, then a missed vblank", 2.2),
                ("stutter-mix", "all three at 119.04 Hz", 4.2)]:
            with self.subTest(name, why=why):
                workdir = os.path.join(self.dir.name, name)
                os.makedirs(workdir)
                run = Run(workdir, small(name), seconds, "0:1000")
                self.check_agreement(run)
                self.assertGreater(run.missed(), 0, run.run.stdout)
                self.assertEqual(run.repeated(), run.missed())
                self.assertIn(", %d repeated, 0 skipped, 0 unreadable" % run.missed(),
                              run.frames_line())

    def test_a_stall_on_the_last_wait_differs(self):
        # The run's last wait (call 72 of a 1 s run at 72 Hz) stalls 10 ms: the
        # report counts a missed vblank that no later frame can release, while
        # the display showed every frame at its vblank.
        scenario = {
            "windows": {"stalls": [{"first": 72, "us": 10000}]},
            "driver": {"displays": [{"modes": [
                {"width": 640, "height": 360, "refresh": [72000, 1000], "format": 22}]}]}}
        run = Run(self.dir.name, scenario, 1, "0:200")
        self.check_agreement(run)
        self.assertEqual(len(run.flips), 72)
        self.assertEqual(run.missed(), 1, run.run.stdout)
        self.assertEqual(run.repeated(), 0)
        self.assertIn("dmsim: --capture-vblanks: before the first flip: 0\n", run.run.stderr)
        self.assertIn("dmsim: --capture-vblanks: from the display's release on: 73-200\n",
                      run.run.stderr)

    def test_the_mixed_stutter_at_full_size(self):
        # The shipped scenario as it is, 5 s, vblanks 1 to 600: the display is
        # released after vblank 596.
        run = Run(self.dir.name, scenario_file("stutter-mix"), 5, "1:600")
        self.check_agreement(run)
        self.assertEqual(run.missed(), 10, run.run.stdout)
        self.assertEqual(run.frames_line(),
                         "FRAMES: 596 pictures, 586 frames shown, 10 repeated, 0 skipped, "
                         "0 unreadable")
        self.assertIn("PACING: JUDDER (10 missed vblanks, 0 dropped frames, in 5 seconds)",
                      run.run.stdout)


if __name__ == "__main__":
    unittest.main()
