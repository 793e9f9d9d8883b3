#!/usr/bin/env python3
"""pixel_at.py IMAGE X Y [X Y ...]: prints 'r g b' (0-255) of each pixel, one a line."""
import subprocess
import sys


def main():
    ppm = subprocess.run(["convert", sys.argv[1], "-depth", "8", "ppm:-"], check=True, capture_output=True).stdout
    # Header: P6, width, height, maximum value, each after white space.
    fields, offset = [], 0
    while len(fields) < 4:
        while ppm[offset:offset + 1].isspace():
            offset += 1
        start = offset
        while not ppm[offset:offset + 1].isspace():
            offset += 1
        fields.append(ppm[start:offset])
    offset += 1
    width, height = int(fields[1]), int(fields[2])
    coordinates = [int(v) for v in sys.argv[2:]]
    for x, y in zip(coordinates[0::2], coordinates[1::2]):
        if not (0 <= x < width and 0 <= y < height):
            sys.exit(f"({x}, {y}) is outside the {width} x {height} image")
        i = offset + 3 * (y * width + x)
        print(ppm[i], ppm[i + 1], ppm[i + 2])


if __name__ == "__main__":
    main()
