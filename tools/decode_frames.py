#!/usr/bin/env python3
"""Reads the frame number that dmcheck --frame-code draws, from pictures of the
display taken one per vblank.

    python3 decode_frames.py [--crop X,Y,W,H] [--csv FILE] PICTURE...

PICTURE: PNG files in vblank order: dmsim's --capture-vblanks captures, or the
frames a tester extracted from a capture card's recording or a camera's. For
each it prints `FILE: frame N` or `FILE: unreadable (REASON)`, then

    FRAMES: P pictures, F frames shown, R repeated, S skipped, U unreadable

A repeated picture shows the same frame as the last one read before it (the
display showed an old frame at that vblank); skipped counts the frame numbers
passed over (frames that never showed). The code holds the frame number modulo
65536; the numbers printed are unwrapped, each taken as the nearest to the
one read before it.

The strip: with B = max(8, floor(half / 40)) pixels, where half is half the
surface's width, two rows of 18 blocks of B x B start at (B, B) from the top
left corner of each half. The top row holds a white block, a black block and
the 16 bits of the frame number's Gray code, most significant first, white for
1; the row below holds the same blocks inverted. A bit is read by comparing a
block with the one below it, so the exposure does not matter, and a picture
taken across two frames reads one of the two (neighbours' codes differ in one
bit). The left half is read, the right one when the left cannot be.

The strip is found from the picture's size. In a picture larger than the
surface (a camera's frame), --crop X,Y,W,H gives where the surface is in it,
in the picture's pixels: the strip is laid out on that rectangle as on a
surface of W x H.

--csv FILE writes one row per picture: File, Frame, Code, Repeated, Skipped,
Unreadable. Exit code 0 when every picture was read, 1 when some were
unreadable, 2 for bad usage. Needs Pillow (Debian: python3-pil; Windows: pip
install pillow); without it the script says so and exits 2.
"""

import argparse
import csv
import glob
import os
import sys

BLOCKS = 18
BITS = 16
MIN_BLOCK = 8
HALF_PER_BLOCK = 40
# Brightness (0-255) a marker block must differ from the one below it by:
# less is a picture too dark or too flat to hold a strip.
MIN_CONTRAST = 24
# A bit whose two blocks differ by less than this share of the markers'
# contrast is unclear: the picture caught it changing. One such bit is a
# picture across two neighbouring frames, which reads as either of them.
UNCLEAR_SHARE = 0.25


class Unreadable(Exception):
    pass


def load_pillow():
    """Pillow's Image and ImageStat, or None when Pillow is not installed."""
    try:
        from PIL import Image, ImageStat
    except ImportError:
        return None
    return Image, ImageStat


def layout(width, height):
    """The block size, or Unreadable when the rectangle cannot hold the strip."""
    half = width // 2
    block = max(MIN_BLOCK, half // HALF_PER_BLOCK)
    if half < (BLOCKS + 2) * block or height < 4 * block:
        raise Unreadable("%dx%d is too small for the strip" % (width, height))
    return block


def read_half(grey, stat, left, top, block):
    """The Gray code of the strip at (left + B, top + B) of the picture grey."""
    # The middle half of each block: a blurred or slightly shifted picture
    # still reads its own block there.
    inset = block // 4

    def brightness(column, row):
        x = left + block * (1 + column) + inset
        y = top + block * (1 + row) + inset
        return stat(grey.crop((x, y, x + block - 2 * inset, y + block - 2 * inset))).mean[0]

    diffs = [brightness(c, 0) - brightness(c, 1) for c in range(BLOCKS)]
    white, black = diffs[0], -diffs[1]
    if white < 0 and black < 0:
        # A negative: the markers say which way the blocks read.
        diffs = [-d for d in diffs]
        white, black = -white, -black
    contrast = min(white, black)
    if contrast < MIN_CONTRAST:
        if max(abs(diffs[0]), abs(diffs[1])) < MIN_CONTRAST:
            raise Unreadable("too dark or too flat: the markers differ by %.0f" % max(white, black))
        raise Unreadable("no strip: the marker blocks do not read white, black")
    unclear = [i for i, d in enumerate(diffs[2:]) if abs(d) < contrast * UNCLEAR_SHARE]
    if len(unclear) > 1:
        raise Unreadable("bits %s unclear" % ", ".join(str(BITS - 1 - i) for i in unclear))
    code = 0
    for d in diffs[2:]:
        code = code * 2 + (1 if d > 0 else 0)
    return code


def gray_to_number(code):
    n = code
    shift = 1
    while shift < BITS:
        n ^= n >> shift
        shift *= 2
    return n


def decode(path, pillow, crop):
    """The frame number modulo 65536 and its code, or Unreadable."""
    image_module, stat_module = pillow
    try:
        with image_module.open(path) as picture:
            picture.load()
            grey = picture.convert("L")
    except (OSError, ValueError, SyntaxError) as e:
        raise Unreadable("not a picture: %s" % e)
    x, y, w, h = crop if crop is not None else (0, 0, grey.width, grey.height)
    if x + w > grey.width or y + h > grey.height:
        raise Unreadable("the crop %d,%d,%d,%d is outside the %dx%d picture" %
                         (x, y, w, h, grey.width, grey.height))
    block = layout(w, h)
    try:
        code = read_half(grey, stat_module.Stat, x, y, block)
    except Unreadable as left:
        try:
            code = read_half(grey, stat_module.Stat, x + w // 2, y, block)
        except Unreadable:
            raise left
    return gray_to_number(code), code


def parse_crop(text):
    parts = text.split(",")
    try:
        values = [int(p) for p in parts]
    except ValueError:
        values = []
    if len(values) != 4 or values[0] < 0 or values[1] < 0 or values[2] < 1 or values[3] < 1:
        raise argparse.ArgumentTypeError("expected X,Y,W,H (whole pixels, W and H above 0), got '%s'"
                                         % text)
    return tuple(values)


def expand(pictures):
    """Windows' consoles hand a pattern such as frames\\*.png over as typed: a
    name that is no file but holds a wildcard is expanded here, in name order
    (dmsim's six-digit vblank numbers sort so). One that matches nothing stays,
    to be named unreadable."""
    names = []
    for name in pictures:
        matches = [] if os.path.exists(name) or not glob.has_magic(name) else sorted(glob.glob(name))
        names.extend(matches or [name])
    return names


class Parser(argparse.ArgumentParser):
    def error(self, message):
        self.print_usage(sys.stderr)
        sys.stderr.write("decode_frames.py: %s\n" % message)
        sys.exit(2)


def main(argv):
    parser = Parser(prog="decode_frames.py",
                    description="Reads dmcheck --frame-code's frame numbers from pictures of "
                                "the display, one per vblank, in vblank order.")
    parser.add_argument("pictures", nargs="+", metavar="PICTURE", help="PNG files in vblank order")
    parser.add_argument("--crop", type=parse_crop, metavar="X,Y,W,H",
                        help="where the surface is in a larger picture")
    parser.add_argument("--csv", metavar="FILE", help="write one row per picture to FILE")
    args = parser.parse_args(argv[1:])
    args.pictures = expand(args.pictures)
    pillow = load_pillow()
    if pillow is None:
        sys.stderr.write("decode_frames.py: needs Pillow (Debian: apt install python3-pil;"
                         " Windows: pip install pillow)\n")
        return 2
    rows = []
    previous = None
    shown = repeated = skipped = unreadable = 0
    for path in args.pictures:
        row = {"File": path, "Frame": "", "Code": "", "Repeated": "", "Skipped": "",
               "Unreadable": ""}
        try:
            number, code = decode(path, pillow, args.crop)
        except Unreadable as e:
            unreadable += 1
            row["Unreadable"] = str(e)
            print("%s: unreadable (%s)" % (path, e))
            rows.append(row)
            continue
        if previous is None:
            frame = number
        else:
            # Unwrapped across 65536: the nearest to the frame before.
            step = (number - previous) % 65536
            frame = previous + (step if step < 32768 else step - 65536)
        passed = 0
        if previous is not None and frame == previous:
            repeated += 1
        else:
            shown += 1
            if previous is not None and frame > previous + 1:
                passed = frame - previous - 1
                skipped += passed
        row.update(Frame=frame, Code=code, Repeated=int(frame == previous), Skipped=passed)
        previous = frame
        print("%s: frame %d" % (path, frame))
        rows.append(row)
    print("FRAMES: %d pictures, %d frames shown, %d repeated, %d skipped, %d unreadable" %
          (len(args.pictures), shown, repeated, skipped, unreadable))
    if args.csv is not None:
        try:
            with open(args.csv, "w", newline="") as f:
                writer = csv.DictWriter(f, fieldnames=list(rows[0].keys()), lineterminator="\n")
                writer.writeheader()
                writer.writerows(rows)
        except OSError as e:
            sys.stderr.write("decode_frames.py: %s: %s\n" % (args.csv, e.strerror or e))
            return 2
    return 1 if unreadable else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
