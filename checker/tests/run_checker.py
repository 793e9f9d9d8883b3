#!/usr/bin/env python3
"""Runs vantrel-check on one installation and checks its verdict.

--table          run without --json and read the printed table instead (no line
                 wider than 80 columns)
--dir FOLDER     the installation (a Linux path; passed to the checker as Z:\\...)
--empty-dir      an empty folder
--dir-with NAME  a folder holding only NAME, copied from the checker's folder
--failing CHECK  that check must fail and no other may
--detail TEXT    text the failing check's figure or reason must contain
--expect-exit N  the checker's exit code
--message TEXT   text its standard error must contain
Arguments after -- go to the checker as they are.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

# Where Wine itself has no shared resources, the interop checks say so; anywhere
# else they must pass like the rest.
PLATFORM_SKIPS = {"interop", "interop-texels"}
PLATFORM_REASON = "the platform gives no shared handle"


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def parse_table(text):
    lines = [line for line in text.splitlines() if line.strip()]
    wide = [line for line in lines if len(line) > 80]
    if wide:
        raise AssertionError("lines wider than 80 columns:\n" + "\n".join(wide))
    header = lines[0]
    if not re.match(r"check\s+kind\s+result\s+figure or reason$", header):
        raise AssertionError("no table header in:\n" + text)
    starts = [header.index(word) for word in ("kind", "result", "figure or reason")]
    rows = []
    for line in lines[1:]:
        # A long reason goes on under its column on lines of its own.
        if rows and not line[:starts[2]].strip():
            rows[-1]["detail"] += " " + line[starts[2]:].strip()
            continue
        rows.append({
            "check": line[:starts[0]].strip(),
            "kind": line[starts[0]:starts[1]].strip(),
            "result": line[starts[1]:starts[2]].strip(),
            "detail": line[starts[2]:].strip(),
        })
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--checker", required=True)
    parser.add_argument("--table", action="store_true")
    parser.add_argument("--dir")
    parser.add_argument("--empty-dir", action="store_true")
    parser.add_argument("--dir-with")
    parser.add_argument("--failing")
    parser.add_argument("--detail")
    parser.add_argument("--expect-exit", type=int, required=True)
    parser.add_argument("--message")
    parser.add_argument("extra", nargs="*")
    options = parser.parse_args()

    work = tempfile.mkdtemp(prefix="vantrel-check-")
    try:
        command = [options.launcher, options.checker]
        if options.dir:
            command += ["--dir", windows_path(options.dir)]
        if options.empty_dir or options.dir_with:
            folder = os.path.join(work, "installation")
            os.mkdir(folder)
            if options.dir_with:
                source = os.path.join(os.path.dirname(options.checker), options.dir_with)
                shutil.copy(source, folder)
            command += ["--dir", windows_path(folder)]
        if not options.table and options.expect_exit != 2:
            command.append("--json")
        command += options.extra
        run = subprocess.run(command, capture_output=True, text=True, errors="replace", timeout=380)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    failures = []
    if run.returncode != options.expect_exit:
        failures.append("exit code %d, expected %d" % (run.returncode, options.expect_exit))
    if options.message and options.message not in run.stderr:
        failures.append("standard error lacks %r" % options.message)

    if options.expect_exit != 2:
        rows = parse_table(run.stdout) if options.table else json.loads(run.stdout)["checks"]
        for row in rows:
            name, result = row["check"], row["result"]
            if name == options.failing:
                if result != "fail":
                    failures.append("%s: %s (%s), expected to fail" % (name, result, row["detail"]))
                elif options.detail and options.detail not in row["detail"]:
                    failures.append("%s fails for another reason: %s" % (name, row["detail"]))
            elif name in PLATFORM_SKIPS and result == "skipped":
                if name == "interop" and PLATFORM_REASON not in row["detail"]:
                    failures.append("%s skipped for another reason: %s" % (name, row["detail"]))
            elif result == "fail" or (result == "skipped" and not options.failing):
                # Beside a broken promise, a check may stand aside for want of
                # what the broken one should have given; nothing else may fail.
                failures.append("%s: %s (%s)" % (name, result, row["detail"]))
        if options.failing and options.failing not in [row["check"] for row in rows]:
            failures.append("no row for " + options.failing)

    sys.stdout.write(run.stdout)
    sys.stderr.write(run.stderr)
    if failures:
        print("FAILED: " + "; ".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
