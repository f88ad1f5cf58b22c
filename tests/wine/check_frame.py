#!/usr/bin/env python3
"""Checks a frame the test driver copied back (rows tight, 4 bytes a pixel).

  check_frame.py FRAME WIDTH HEIGHT ORDER pattern
      the moving test pattern: two halves (left green, right red) and a grey
      bar 64 pixels wide at the same distance from the left edge of each
      half, on every row; the distance is whatever the frame's time made it
  check_frame.py FRAME WIDTH HEIGHT ORDER image FILE
      the raw BGRX image FILE, byte for byte, as a surface of ORDER holds it
  check_frame.py FRAME WIDTH HEIGHT ORDER framecode N
      the pattern drawn with --frame-code for frame N: below the strip as
      for pattern; in its rows, the pattern's row with the blocks of N's
      strip (white, black, the Gray code of N modulo 65536, the inverses
      below) in each half, every pixel
  check_frame.py FRAME WIDTH HEIGHT ORDER capture PNG
      dmsim's capture PNG of the same frame (8-bit RGB, as scan-out shows it):
      red, green and blue of every pixel, byte for byte

ORDER is bgrx or rgba, the surface's byte order. Prints one line saying what
it found; exit code 0 when the frame is right, 1 when not, 2 on bad usage.
"""
import struct
import sys
import zlib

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


def check_frame_code(data, width, height, order, frame):
    half = width // 2
    block = max(8, half // 40)
    if half < 20 * block or height < 4 * block:
        return f"{width}x{height} cannot hold the strip"
    row_bytes = width * 4
    below = check_pattern(data[4 * block * row_bytes:], width, height - 4 * block, order)
    if not isinstance(below, tuple):
        return f"below the strip: {below}"
    pattern_row = data[4 * block * row_bytes:(4 * block + 1) * row_bytes]
    code = (frame % 65536) ^ ((frame % 65536) >> 1)
    bits = [1, 0] + [(code >> (15 - i)) & 1 for i in range(16)]
    white, black = pixel((255, 255, 255), order), pixel((0, 0, 0), order)
    for y in range(4 * block):
        want = bytearray(pattern_row)
        if y // block in (1, 2):
            for left in (0, half):
                for column, bit in enumerate(bits):
                    x = left + block * (1 + column)
                    on = bit if y // block == 1 else 1 - bit
                    want[x * 4:(x + block) * 4] = (white if on else black) * block
        got = data[y * row_bytes:(y + 1) * row_bytes]
        if got != want:
            x = next(i for i in range(row_bytes) if got[i] != want[i]) // 4
            return (f"strip row {y} x={x}: {got[x * 4:x * 4 + 4].hex()}, "
                    f"want {want[x * 4:x * 4 + 4].hex()} (frame {frame})")
    return None, below[1]


def read_capture(path):
    """The RGB rows of an 8-bit RGB PNG without interlacing, as dmsim writes."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, color, _, _, interlace = header
    if depth != 8 or color != 2 or interlace:
        raise ValueError(f"{path}: not 8-bit RGB without interlacing")
    raw, stride, rows, prev = zlib.decompress(idat), width * 3, [], bytearray(width * 3)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 3] if i >= 3 else 0
            b, c = prev[i], (prev[i - 3] if i >= 3 else 0)
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, b"".join(rows)


def check_capture(data, width, height, order, path):
    cw, ch, rgb = read_capture(path)
    if (cw, ch) != (width, height):
        return f"dmsim's capture is {cw}x{ch}"
    colour = (2, 1, 0) if order == "bgrx" else (0, 1, 2)
    for i in range(width * height):
        got = bytes(data[i * 4 + k] for k in colour)
        if got != rgb[i * 3:i * 3 + 3]:
            return f"pixel {i}: red, green, blue {got.hex()}, dmsim's {rgb[i * 3:i * 3 + 3].hex()}"
    return None


def main(argv):
    if len(argv) < 6 or argv[4] not in ("bgrx", "rgba") \
            or argv[5] not in ("pattern", "image", "capture", "framecode") \
            or (argv[5] != "pattern") != (len(argv) == 7):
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
    elif kind == "framecode":
        result = check_frame_code(data, width, height, order, int(argv[6]))
        if isinstance(result, tuple):
            print(f"{path}: frame {argv[6]}'s strip, bars at x={result[1]}")
            return 0
    elif kind == "capture":
        result = check_capture(data, width, height, order, argv[6])
        if result is None:
            print(f"{path}: dmsim's capture, byte for byte")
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
