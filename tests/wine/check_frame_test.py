#!/usr/bin/env python3
"""Tests of tests/wine/check_frame.py, the Wine tests' pixel checker: it must
find a right frame right and each kind of wrong frame wrong, on small frames
built here. Run by ctest (wine_tools.check_frame) without Wine."""

import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "check_frame.py")
W, H = 200, 3  # half 100: the bar may start at 0 to 36


def px(rgb, order):
    r, g, b = rgb
    return bytes((b, g, r, 255) if order == "bgrx" else (r, g, b, 255))


def pattern(off, order, bar_width=64):
    left, right, bar = px((0, 64, 20), order), px((64, 0, 20), order), px((102,) * 3, order)
    half = W // 2
    row = (left * off + bar * bar_width + left * (half - off - bar_width) + right * off +
           bar * bar_width + right * (W - half - off - bar_width))
    return row * H


class CheckFrame(unittest.TestCase):
    def run_check(self, data, order, *kind, size=(W, H)):
        with tempfile.TemporaryDirectory() as tmp:
            frame = os.path.join(tmp, "frame.raw")
            with open(frame, "wb") as f:
                f.write(data)
            args = list(kind)
            if kind[0] in ("image", "capture"):
                image = os.path.join(tmp, "image")
                with open(image, "wb") as f:
                    f.write(kind[1])
                args = [kind[0], image]
            return subprocess.run([sys.executable, SCRIPT, frame, str(size[0]), str(size[1]), order] +
                                  args,
                                  capture_output=True, text=True, check=False)

    def check_cases(self, cases, *kind):
        # (why, frame, order, exit code, text in the line)
        for why, data, order, code, text in cases:
            with self.subTest(why):
                done = self.run_check(data, order, *kind)
                self.assertEqual(done.returncode, code, done.stdout + done.stderr)
                self.assertIn(text, done.stdout)

    def test_patterns(self):
        # (why, frame, order, exit code, text in the line)
        cases = [
            ("bars at the left edge", pattern(0, "bgrx"), "bgrx", 0, "bars at x=0"),
            ("bars as far right as they go", pattern(36, "bgrx"), "bgrx", 0, "bars at x=36"),
            ("an RGBA surface", pattern(7, "rgba"), "rgba", 0, "bars at x=7"),
            ("RGBA bytes read as BGRX: the halves swap colour", pattern(7, "rgba"), "bgrx", 1,
             "x=0"),
            ("bars too narrow", pattern(5, "bgrx", bar_width=60), "bgrx", 1, "row 0"),
            ("one row differs", pattern(5, "bgrx")[:-1] + b"\0", "bgrx", 1, "row 2 differs"),
            ("no bar", pattern(5, "bgrx").replace(px((102,) * 3, "bgrx"),
                                                  px((0, 64, 20), "bgrx")), "bgrx", 1, "no bar"),
            ("a frame of another size", pattern(5, "bgrx")[:-4], "bgrx", 1, "bytes, want"),
        ]
        self.check_cases(cases, "pattern")

    def test_images(self):
        image = bytes(range(256)) * (W * H * 4 // 256) + bytes(W * H * 4 % 256)
        swapped = bytearray(image)
        swapped[0::4], swapped[2::4] = image[2::4], image[0::4]
        cases = [
            ("BGRX as the file has it", image, "bgrx", 0, "byte for byte"),
            ("RGBA: blue and red swapped, X kept", bytes(swapped), "rgba", 0, "byte for byte"),
            ("RGBA left unswapped", image, "rgba", 1, "byte 0 "),
            ("one byte off", image[:1000] + b"\xff" + image[1001:], "bgrx", 1, "byte 1000 "),
        ]
        self.check_cases(cases, "image", image)

    def test_captures(self):
        # dmsim's capture: RGB rows, here with the Sub and Up filters of PNG
        # on alternate rows so that the checker's unfiltering is shown.
        rgb = bytes((i * 7) % 251 for i in range(W * H * 3))
        rows = b""
        for y in range(H):
            row = rgb[y * W * 3:(y + 1) * W * 3]
            if y % 2:
                prev = rgb[(y - 1) * W * 3:y * W * 3]
                rows += b"\2" + bytes((row[i] - prev[i]) & 255 for i in range(len(row)))
            else:
                rows += b"\1" + bytes((row[i] - (row[i - 3] if i >= 3 else 0)) & 255
                                       for i in range(len(row)))

        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body +
                    struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

        png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0)) +
               chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
        bgrx = b"".join(bytes((rgb[i + 2], rgb[i + 1], rgb[i], 0x5A)) for i in range(0, len(rgb), 3))
        rgba = b"".join(bytes((rgb[i], rgb[i + 1], rgb[i + 2], 0)) for i in range(0, len(rgb), 3))
        cases = [
            ("BGRX frame, any fourth byte", bgrx, "bgrx", 0, "byte for byte"),
            ("RGBA frame", rgba, "rgba", 0, "byte for byte"),
            ("RGBA bytes read as BGRX", rgba, "bgrx", 1, "pixel 0"),
            ("one colour byte off", bgrx[:41] + b"\0" + bgrx[42:], "bgrx", 1, "pixel 10:"),
        ]
        self.check_cases(cases, "capture", png)

    def test_frame_codes(self):
        # 320x40: half 160 holds the strip of blocks of 8 in rows 8 to 23.
        width, height, block = 320, 40, 8
        left, right = px((0, 64, 20), "bgrx"), px((64, 0, 20), "bgrx")
        bar = px((102,) * 3, "bgrx")
        row = bar * 64 + left * 96 + bar * 64 + right * 96

        def strip(frame, order="bgrx"):
            code = frame ^ (frame >> 1)
            bits = [1, 0] + [(code >> (15 - i)) & 1 for i in range(16)]
            rows = []
            for y in range(height):
                line = bytearray(row)
                if y // block in (1, 2):
                    for half in (0, 160):
                        for column, bit in enumerate(bits):
                            on = bit if y // block == 1 else 1 - bit
                            x = half + block * (1 + column)
                            line[x * 4:(x + block) * 4] = px((255 * on,) * 3, order) * block
                rows.append(bytes(line))
            return b"".join(rows)

        # (why, frame, the number given, exit code, text in the line)
        cases = [
            ("frame 12345's strip", strip(12345), "12345", 0, "frame 12345's strip, bars at x=0"),
            ("a neighbour's strip: one bit apart", strip(12346), "12345", 1, "strip row 8 x="),
            ("no strip at all", row * height, "0", 1, "strip row 8 x=8"),
            ("the pattern wrong below the strip", strip(3)[:-4] + b"\0\0\0\0", "3", 1,
             "below the strip: row"),
        ]
        for why, data, number, code, text in cases:
            with self.subTest(why):
                done = self.run_check(data, "bgrx", "framecode", number, size=(width, height))
                self.assertEqual(done.returncode, code, done.stdout + done.stderr)
                self.assertIn(text, done.stdout)

    def test_bad_usage(self):
        done = self.run_check(pattern(0, "bgrx"), "argb", "pattern")
        self.assertEqual(done.returncode, 2)


if __name__ == "__main__":
    unittest.main()
