#!/usr/bin/env python3
"""cut_file.py SOURCE TARGET: writes the first half of SOURCE to TARGET."""
import sys

with open(sys.argv[1], "rb") as source:
    data = source.read()
with open(sys.argv[2], "wb") as target:
    target.write(data[:len(data) // 2])
