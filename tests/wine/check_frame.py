#!/usr/bin/env python3
"""Checks a frame the test driver copied back (rows tight, 4 bytes a pixel).

  check_frame.py FRAME WIDTH HEIGHT ORDER pattern
      the moving test pattern: two halves (left green, right red) and a grey
      bar 64 pixels wide at the same distance from the left edge of each
      half, on every row; the distance is whatever the frame's time made it
  check_frame.py FRAME WIDTH HEIGHT ORDER image FILE
      the raw BGRX image FILE, byte for byte, as a surface of ORDER holds it

ORDER is bgrx or rgba, the surface's byte order. Prints one line saying what
it found; exit code 0 when the frame is right, 1 when not, 2 on bad usage.
"""
import sys

BAR_WIDTH = 64
# UNORM8 of the pattern's colours (red, green, blue): 0.25 -> 64, 0.08 -> 20,
# 0.4 -> 102; alpha 1.0 -> 255.
LEFT = (0, 64, 20)
RIGHT = (64, 0, 20)
BAR = (102, 102, 102)


def pixel(rgb, order):
    r, g, b = rgb
    return bytes((b, g, r, 255) if order == "bgrx" else (r, g, b, 255))


def check_pattern(data, width, height, order):
    row_bytes = width * 4
    row = data[:row_bytes]
    for y in range(1, height):
        if data[y * row_bytes:(y + 1) * row_bytes] != row:
            return f"row {y} differs from row 0"
    half = width // 2
    left, right, bar = (pixel(c, order) for c in (LEFT, RIGHT, BAR))
    first_bar = row.find(bar)
    if first_bar < 0 or first_bar % 4:
        return "no bar in the left half"
    off = first_bar // 4
    if off > half - BAR_WIDTH:
        return f"the bar starts at x={off}, past the left half"
    want = (left * off + bar * BAR_WIDTH + left * (half - off - BAR_WIDTH) + right * off +
            bar * BAR_WIDTH + right * (width - half - off - BAR_WIDTH))
    if row != want:
        x = next(i for i in range(len(row)) if row[i] != want[i]) // 4
        got = row[x * 4:x * 4 + 4].hex()
        return f"row 0 x={x}: {got}, want {want[x * 4:x * 4 + 4].hex()} (bars at {off})"
    return None, off


def check_image(data, image, order):
    if order == "rgba":
        swapped = bytearray(image)
        swapped[0::4], swapped[2::4] = image[2::4], image[0::4]
        image = bytes(swapped)
    if len(data) != len(image):
        return f"{len(data)} bytes, the image has {len(image)}"
    if data != image:
        i = next(i for i in range(len(data)) if data[i] != image[i])
        return f"byte {i} (pixel {i // 4}) is {data[i]}, want {image[i]}"
    return None


def main(argv):
    if len(argv) < 6 or argv[4] not in ("bgrx", "rgba") or argv[5] not in ("pattern", "image") \
            or (argv[5] == "image") != (len(argv) == 7):
        print(__doc__, file=sys.stderr)
        return 2
    path, width, height, order, kind = argv[1], int(argv[2]), int(argv[3]), argv[4], argv[5]
    with open(path, "rb") as f:
        data = f.read()
    if len(data) != width * height * 4:
        print(f"{path}: {len(data)} bytes, want {width}x{height}x4")
        return 1
    if kind == "pattern":
        result = check_pattern(data, width, height, order)
        if isinstance(result, tuple):
            print(f"{path}: the test pattern, bars at x={result[1]}")
            return 0
    else:
        with open(argv[6], "rb") as f:
            result = check_image(data, f.read(), order)
        if result is None:
            print(f"{path}: the image, byte for byte")
            return 0
    print(f"{path}: {result}")
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
