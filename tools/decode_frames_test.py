#!/usr/bin/env python3
"""Tests of tools/decode_frames.py on synthetic pictures: the strip is drawn
here, from the layout dmcheck --frame-code uses, independently of the
decoder. Run by ctest (tools.decode_frames) with Debian's python3 and
python3-pil, which tools/dev/deps.sh test installs.
"""

import os
import random
import subprocess
import sys
import tempfile
import unittest

from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "decode_frames.py")

GREEN = (0, 64, 20)
RED = (64, 0, 20)


def gray(n):
    n %= 65536
    return n ^ (n >> 1)


def surface(frame, width=640, height=360):
    """The test pattern's two halves with frame's strip in each, as drawn."""
    picture = Image.new("RGB", (width, height), GREEN)
    draw = ImageDraw.Draw(picture)
    half = width // 2
    draw.rectangle((half, 0, width - 1, height - 1), fill=RED)
    block = max(8, half // 40)
    code = gray(frame)
    bits = [1, 0] + [(code >> (15 - i)) & 1 for i in range(16)]
    for left in (0, half):
        for column, bit in enumerate(bits):
            x = left + block * (1 + column)
            for row, white in ((0, bit), (1, 1 - bit)):
                y = block * (1 + row)
                draw.rectangle((x, y, x + block - 1, y + block - 1),
                               fill=(255, 255, 255) if white else (0, 0, 0))
    return picture


def exposed(picture, gain, offset=0):
    return picture.point(lambda v: max(0, min(255, int(v * gain + offset))))


def noisy(picture, sigma, seed=7):
    rng = random.Random(seed)
    data = [max(0, min(255, int(v + rng.gauss(0, sigma)))) for v in picture.tobytes()]
    return Image.frombytes("RGB", picture.size, bytes(data))


def rows_from(top, bottom, split):
    """top's rows above split and bottom's from it on: a rolling shutter's picture."""
    picture = top.copy()
    picture.paste(bottom.crop((0, split, bottom.width, bottom.height)), (0, split))
    return picture


def blank(frame):
    picture = surface(frame)
    picture.paste(picture.crop((0, 100, 640, 101)).resize((640, 100)), (0, 0))
    return picture


def in_camera(picture):
    """picture in a camera's larger frame, at (120, 80)."""
    camera = Image.new("RGB", (1000, 700), (30, 30, 30))
    camera.paste(picture, (120, 80))
    return camera


def decode(*args, env=None):
    return subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True,
                          check=False, env=env)


# Each row: name, why, the picture, the frames it may read as (empty: unreadable),
# and a word the reason must hold when unreadable.
CASES = [
    *[("bit%d" % b, "bit %d alone set in the code: each block reads on its own" % b,
       lambda b=b: surface(next(n for n in range(65536) if gray(n) == 1 << b)),
       [next(n for n in range(65536) if gray(n) == 1 << b)], None) for b in range(16)],
    ("zero", "frame 0: every bit black", lambda: surface(0), [0], None),
    ("last", "frame 65535, the last before the code wraps", lambda: surface(65535), [65535], None),
    ("blend", "a picture exposed across two frames: half of each",
     lambda: Image.blend(surface(12345), surface(12346), 0.5), [12345, 12346], None),
    ("rolling", "a rolling shutter: the top row of blocks from one frame, the row below from "
     "the next", lambda: rows_from(surface(12345), surface(12346), 32), [12345, 12346], None),
    ("dim", "under-exposed to a third: the blocks are compared, not thresholded",
     lambda: exposed(surface(4242), 0.3), [4242], None),
    ("bright", "over-exposed and clipped", lambda: exposed(surface(4242), 1.6, 60), [4242], None),
    ("negative", "a negative: the marker pair says which way the blocks read",
     lambda: exposed(surface(777), -1, 255), [777], None),
    ("noise", "sensor noise of 25 levels", lambda: noisy(surface(31337), 25), [31337], None),
    ("too_dark", "too dark to read: the markers differ by a few levels",
     lambda: exposed(surface(5), 0.05), [], "too dark"),
    ("no_strip", "the pattern without a strip", lambda: blank(5), [], "too dark"),
    ("far_apart", "a blend of two frames whose codes differ in every bit: no bit reads",
     lambda: Image.blend(surface(0), surface(0xAAAA), 0.5), [], "unclear"),
    ("wrong_size", "the wrong size: a camera's frame read without --crop looks for the strip "
     "where the surface is not", lambda: in_camera(surface(99)), [], "too flat"),
    ("too_small", "too small to hold a strip", lambda: surface(1, 640, 360).crop((0, 0, 200, 20)),
     [], "too small"),
]


class DecodeFrames(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def save(self, name, picture):
        path = os.path.join(self.dir.name, name + ".png")
        picture.save(path)
        return path

    def test_the_table_of_pictures(self):
        for name, why, make, frames, reason in CASES:
            with self.subTest(name, why=why):
                path = self.save(name, make())
                result = decode(path)
                lines = result.stdout.splitlines()
                if frames:
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                    self.assertIn(lines[0], ["%s: frame %d" % (path, f) for f in frames])
                else:
                    self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                    self.assertTrue(lines[0].startswith(path + ": unreadable ("), lines[0])
                    self.assertIn(reason, lines[0])

    def test_repeated_skipped_and_the_wrap(self):
        # vblank order: 65534, 65535 twice (a repeat), 65537 (65536 never showed),
        # an unreadable picture, then 65537 again (a repeat of the last one read).
        paths = [self.save("p%d" % i, p) for i, p in enumerate(
            [surface(65534), surface(65535), surface(65535), surface(65537),
             exposed(surface(1), 0), surface(65537)])]
        csv_path = os.path.join(self.dir.name, "rows.csv")
        result = decode("--csv", csv_path, *paths)
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = result.stdout.splitlines()
        self.assertEqual(lines[:4], ["%s: frame 65534" % paths[0], "%s: frame 65535" % paths[1],
                                     "%s: frame 65535" % paths[2], "%s: frame 65537" % paths[3]])
        self.assertEqual(lines[5], "%s: frame 65537" % paths[5])
        self.assertEqual(lines[6], "FRAMES: 6 pictures, 3 frames shown, 2 repeated, 1 skipped, "
                                   "1 unreadable")
        with open(csv_path) as f:
            rows = f.read().splitlines()
        self.assertEqual(rows[0], "File,Frame,Code,Repeated,Skipped,Unreadable")
        self.assertEqual(rows[4], "%s,65537,%d,0,1," % (paths[3], gray(65537)))
        self.assertTrue(rows[5].startswith(paths[4] + ",,,,,too dark"), rows[5])
        self.assertEqual(len(rows), 7)

    def test_a_pattern_typed_in_a_windows_console_is_expanded_in_name_order(self):
        # No shell expanded it (cmd.exe does not); a pattern matching nothing stays
        # as typed and is named unreadable.
        paths = [self.save("vblank-%06d" % v, surface(f)) for v, f in [(10, 7), (9, 6), (100, 8)]]
        pattern = os.path.join(self.dir.name, "vblank-*.png")
        none = os.path.join(self.dir.name, "none-*.png")
        result = decode(pattern, none)
        lines = result.stdout.splitlines()
        self.assertEqual(lines[:3], ["%s: frame 6" % paths[1], "%s: frame 7" % paths[0],
                                     "%s: frame 8" % paths[2]])
        self.assertTrue(lines[3].startswith(none + ": unreadable ("), lines[3])
        self.assertEqual(result.returncode, 1)

    def test_crop_finds_the_surface_in_a_larger_picture(self):
        path = self.save("camera", in_camera(surface(2024)))
        result = decode("--crop", "120,80,640,360", path)
        self.assertEqual(result.stdout.splitlines()[0], "%s: frame 2024" % path)
        self.assertEqual(result.returncode, 0)
        outside = decode("--crop", "500,400,640,360", path)
        self.assertEqual(outside.returncode, 1)
        self.assertIn("outside the 1000x700 picture", outside.stdout)

    def test_not_a_png(self):
        path = os.path.join(self.dir.name, "text.png")
        with open(path, "w") as f:
            f.write("not a picture\n")
        result = decode(path)
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stdout.startswith(path + ": unreadable (not a picture"))

    def test_usage(self):
        for args, why in [([], "no picture"), (["--crop", "1,2,3", "a.png"], "a crop of three"),
                          (["--crop", "0,0,0,10", "a.png"], "an empty crop"),
                          (["--bogus", "a.png"], "an unknown option")]:
            with self.subTest(why):
                result = decode(*args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertIn("decode_frames.py: ", result.stderr)

    def test_without_pillow_one_line_and_exit_2(self):
        # A PIL that cannot be imported stands first on the path.
        fake = os.path.join(self.dir.name, "fake", "PIL")
        os.makedirs(fake)
        with open(os.path.join(fake, "__init__.py"), "w") as f:
            f.write("raise ImportError('No module named PIL')\n")
        env = dict(os.environ, PYTHONPATH=os.path.dirname(fake))
        result = decode(self.save("any", surface(0)), env=env)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stdout, "")
        self.assertEqual(result.stderr, "decode_frames.py: needs Pillow (Debian: apt install "
                                        "python3-pil; Windows: pip install pillow)\n")


if __name__ == "__main__":
    unittest.main()
