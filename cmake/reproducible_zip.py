#!/usr/bin/env python3
"""Rewrites a zip so that its bytes depend on what it holds and nothing else.

reproducible_zip.py ZIP SECONDS

Entries in name order (a folder before what it holds), every one dated SECONDS
(since 1970, UTC; the commit's time), with fixed permissions and no extra fields,
compressed at one fixed level. Two builds of one commit then give identical zips,
wherever and whenever they were made.
"""
import os
import sys
import time
import zipfile

# The zip format starts its calendar in 1980.
EARLIEST = 315532800


def main():
    path, seconds = sys.argv[1], max(int(sys.argv[2]), EARLIEST)
    stamp = time.gmtime(seconds)[:6]
    with zipfile.ZipFile(path) as source:
        entries = [(info.filename, info.is_dir(), b"" if info.is_dir() else source.read(info))
                   for info in source.infolist()]
    names = [name for name, _, _ in entries]
    if len(set(names)) != len(names):
        sys.exit(f"reproducible_zip.py: {path} holds a name twice")
    temporary = path + ".part"
    with zipfile.ZipFile(temporary, "w") as out:
        for name, is_dir, data in sorted(entries, key=lambda entry: entry[0].encode("utf-8")):
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.create_system = 3
            if is_dir:
                info.external_attr = (0o40755 << 16) | 0x10
                info.compress_type = zipfile.ZIP_STORED
            else:
                info.external_attr = 0o100644 << 16
                info.compress_type = zipfile.ZIP_DEFLATED
            out.writestr(info, data, compresslevel=9)
    os.replace(temporary, path)


if __name__ == "__main__":
    main()
