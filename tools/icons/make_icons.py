#!/usr/bin/env python3
"""Draws the programs' icons: 48, 32 and 16 pixels, each in 4-, 8- and 32-bit colour,
and 256 pixels in 32-bit colour, stored as PNG as Windows expects at that size.

sender.ico shows an amber triangle sending out waves; receiver.ico a lit cube;
checker.ico a tick on a list. Shapes are sampled 4 x 4 times per pixel, so every
size is drawn from the same geometry rather than scaled from a bitmap.
"""
import struct
import sys
import zlib
from pathlib import Path

SIZES = (48, 32, 16)
# Explorer's large and extra-large views; a BMP this size would be 256 KiB.
LARGE_SIZE = 256
SAMPLES = 4

# The sixteen colours of the standard Windows palette, so 4-bit images look right anywhere.
VGA16 = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
    (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
    (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
# A 6 x 6 x 6 colour cube and forty greys.
PALETTE256 = [(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)]
PALETTE256 += [(round(i * 255 / 39),) * 3 for i in range(40)]


def rounded_square(x, y):
    """Inside the icon's tile: a square from 0.04 to 0.96 with corners of radius 0.18."""
    lo, hi, r = 0.04, 0.96, 0.18
    cx = min(max(x, lo + r), hi - r)
    cy = min(max(y, lo + r), hi - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and lo <= x <= hi and lo <= y <= hi


def inside_polygon(x, y, points):
    inside = False
    j = len(points) - 1
    for i, (xi, yi) in enumerate(points):
        xj, yj = points[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


def sender_colour(x, y):
    if not rounded_square(x, y):
        return None
    triangle = [(0.40, 0.22), (0.70, 0.76), (0.10, 0.76)]
    if inside_polygon(x, y, triangle):
        return (255, 190, 26)
    # Two arcs about the triangle's apex, towards the top right.
    dx, dy = x - 0.40, y - 0.22
    distance = (dx * dx + dy * dy) ** 0.5
    if dx > 0.06 and dy < 0.10:
        for radius in (0.30, 0.46):
            if abs(distance - radius) < 0.045:
                return (250, 250, 250)
    shade = 1.0 - 0.35 * y
    return (int(10 * shade), int(48 * shade), int(110 * shade))


def receiver_colour(x, y):
    if not rounded_square(x, y):
        return None
    top = [(0.50, 0.14), (0.84, 0.32), (0.50, 0.50), (0.16, 0.32)]
    left = [(0.16, 0.32), (0.50, 0.50), (0.50, 0.88), (0.16, 0.70)]
    right = [(0.50, 0.50), (0.84, 0.32), (0.84, 0.70), (0.50, 0.88)]
    if inside_polygon(x, y, top):
        return (255, 190, 26)
    if inside_polygon(x, y, left):
        return (214, 170, 110)
    if inside_polygon(x, y, right):
        return (150, 112, 70)
    shade = 1.0 - 0.35 * y
    return (int(8 * shade), int(90 * shade), int(96 * shade))


def checker_colour(x, y):
    if not rounded_square(x, y):
        return None
    tick = [(0.30, 0.56), (0.42, 0.68), (0.74, 0.30), (0.84, 0.40), (0.42, 0.86), (0.20, 0.66)]
    if inside_polygon(x, y, tick):
        return (60, 200, 90)
    sheet = [(0.22, 0.14), (0.70, 0.14), (0.70, 0.86), (0.22, 0.86)]
    if inside_polygon(x, y, sheet):
        # Ruled lines on the sheet, the list the tick stands for.
        if 0.30 <= x <= 0.62 and any(abs(y - line) < 0.025 for line in (0.26, 0.36, 0.46)):
            return (120, 130, 150)
        return (240, 240, 236)
    shade = 1.0 - 0.35 * y
    return (int(40 * shade), int(44 * shade), int(70 * shade))


def render(shape, size):
    """Returns rows top to bottom of (r, g, b, a)."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            total = [0, 0, 0]
            covered = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    colour = shape((px + (sx + 0.5) / SAMPLES) / size, (py + (sy + 0.5) / SAMPLES) / size)
                    if colour is not None:
                        covered += 1
                        for c in range(3):
                            total[c] += colour[c]
            if covered:
                row.append(tuple(round(t / covered) for t in total) + (round(255 * covered / SAMPLES ** 2),))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def nearest(palette, colour):
    return min(range(len(palette)),
               key=lambda i: sum((palette[i][c] - colour[c]) ** 2 for c in range(3)))


def padded(data):
    return data + b"\0" * (-len(data) % 4)


def and_mask(rows):
    out = b""
    for row in reversed(rows):
        bits = bytearray((len(row) + 7) // 8)
        for x, pixel in enumerate(row):
            if pixel[3] < 128:
                bits[x // 8] |= 0x80 >> (x % 8)
        out += padded(bytes(bits))
    return out


def dib(rows, bit_count):
    size = len(rows)
    if bit_count == 32:
        palette = b""
        pixels = b"".join(padded(b"".join(bytes((b, g, r, a)) for r, g, b, a in row)) for row in reversed(rows))
    else:
        colours = VGA16 if bit_count == 4 else PALETTE256
        palette = b"".join(bytes((b, g, r, 0)) for r, g, b in colours)
        pixels = b""
        for row in reversed(rows):
            indices = [0 if p[3] < 128 else nearest(colours, p) for p in row]
            if bit_count == 4:
                line = bytes((indices[i] << 4) | (indices[i + 1] if i + 1 < size else 0) for i in range(0, size, 2))
            else:
                line = bytes(indices)
            pixels += padded(line)
    mask = and_mask(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bit_count, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    return header + palette + pixels + mask


def png(rows):
    size = len(rows)
    raw = b"".join(b"\0" + b"".join(bytes(pixel) for pixel in row) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def icon_file(shape):
    images = [(LARGE_SIZE, 32, png(render(shape, LARGE_SIZE)))]
    for size in SIZES:
        rows = render(shape, size)
        for bit_count in (4, 8, 32):
            images.append((size, bit_count, dib(rows, bit_count)))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, bit_count, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 16 if bit_count == 4 else 0, 0, 1, bit_count,
                           len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, _, data in images)


def main():
    out_dir = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parents[2] / "resources"
    out_dir.mkdir(parents=True, exist_ok=True)
    (out_dir / "sender.ico").write_bytes(icon_file(sender_colour))
    (out_dir / "receiver.ico").write_bytes(icon_file(receiver_colour))
    (out_dir / "checker.ico").write_bytes(icon_file(checker_colour))


if __name__ == "__main__":
    main()
