#!/usr/bin/env python3
"""Runs vantrel-check on one installation and checks its verdict.

--table          run without --json and read the printed table instead (no line
                 wider than 80 columns)
--dir FOLDER     the installation (a Linux path; passed to the checker as Z:\\...)
--empty-dir      an empty folder
--dir-with NAME  a folder holding only NAME, copied from the checker's folder
--failing CHECKS these checks (comma-separated) must fail and no other may
--detail TEXT    text the failing checks' figure or reason must contain
--expect-exit N  the checker's exit code
--message TEXT   text its standard error must contain (may be given more than once)
--stdout TEXT    text its standard output must contain
--json-error T   its JSON output must carry an error containing T
--library-output CHECK:TEXT  that check's row in the JSON output must show library
                 output containing TEXT
--seconds N      the run, until its output closes, must end within N seconds
--none-left NAME no process whose command line names NAME under --dir may be
                 left once the checker has ended
--batch          start the checker from a batch file, --dir quoted with a
                 trailing backslash as a user would write it
--sibling HOW    the checker of the other bitness for other-bitness, from the
                 other Windows tree (VANTREL_OTHER_BITNESS_BIN, else build/mingw32
                 for build/mingw and the reverse): "auto" names it with
                 --other-checker when it is built and otherwise lets the check be
                 skipped for want of it; "required" names it, and the test is
                 skipped (exit 77) when it is not built; "same" names this checker
--release-layout run a copy of the checker and its libraries in a folder named
                 like a release zip's (...-win64 or ...-win32), with the sibling's
                 copied likewise beside it when --sibling finds one
--sibling-lacks NAME  with --release-layout, the sibling's copy is made without
                 that file
--skipped CHECK  this check must be skipped, for a reason holding --skip-reason
Arguments after -- go to the checker as they are.
"""
import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# Where Wine itself has no shared resources, the interop checks say so; anywhere
# else they must pass like the rest.
PLATFORM_SKIPS = {"interop", "interop-texels"}
PLATFORM_REASON = "the platform gives no shared handle"


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def is_64_bit(path):
    with open(path, "rb") as f:
        image = f.read(4096)
    at = int.from_bytes(image[0x3C:0x40], "little")
    return int.from_bytes(image[at + 4:at + 6], "little") == 0x8664


def other_tree_checker(checker):
    """The other Windows tree's vantrel-check.exe, or None when it is not built."""
    named = os.environ.get("VANTREL_OTHER_BITNESS_BIN", "")
    if named:
        if re.match(r"^[A-Za-z]:", named):
            named = named[2:].replace("\\", "/")
        folder = named
    else:
        own, other = ("/mingw/bin", "/mingw32/bin") if is_64_bit(checker) else ("/mingw32/bin", "/mingw/bin")
        folder = os.path.dirname(os.path.abspath(checker))
        if not folder.endswith(own):
            return None
        folder = folder[:-len(own)] + other
    path = os.path.join(folder, "vantrel-check.exe")
    return path if os.path.isfile(path) else None


def release_copy(checker, work, tag):
    """The checker and the libraries beside it, copied to a folder named like a release zip's."""
    folder = os.path.join(work, "vantrel-test-programs-" + tag)
    os.mkdir(folder)
    for name in ("vantrel-check.exe", "Vantrel.dll", "VantrelUtils.dll"):
        shutil.copy(os.path.join(os.path.dirname(checker), name), folder)
    return os.path.join(folder, "vantrel-check.exe")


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


def processes_naming(text):
    """Pids of this user's processes whose command line holds text."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                command_line = f.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        if text in command_line:
            found.append(int(entry))
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--checker", required=True)
    parser.add_argument("--table", action="store_true")
    parser.add_argument("--dir")
    parser.add_argument("--empty-dir", action="store_true")
    parser.add_argument("--dir-with")
    parser.add_argument("--failing", default="")
    parser.add_argument("--detail")
    parser.add_argument("--expect-exit", type=int, required=True)
    parser.add_argument("--message", action="append", default=[])
    parser.add_argument("--stdout")
    parser.add_argument("--json-error")
    parser.add_argument("--library-output")
    parser.add_argument("--seconds", type=float, default=380)
    parser.add_argument("--none-left")
    parser.add_argument("--batch", action="store_true")
    parser.add_argument("--sibling", choices=["auto", "required", "same"])
    parser.add_argument("--release-layout", action="store_true")
    parser.add_argument("--sibling-lacks")
    parser.add_argument("--skipped")
    parser.add_argument("--skip-reason", default="")
    parser.add_argument("extra", nargs="*")
    options = parser.parse_args()

    sibling = None
    if options.sibling == "same":
        sibling = options.checker
    elif options.sibling:
        sibling = other_tree_checker(options.checker)
        if sibling is None:
            print("no checker of the other bitness built (build the other Windows tree or set "
                  "VANTREL_OTHER_BITNESS_BIN)")
            if options.sibling == "required":
                return 77
    allowed_skips = {}
    if options.skipped:
        allowed_skips[options.skipped] = options.skip_reason
    elif sibling is None:
        # A run that names no sibling, or finds none, sees the check stand aside for want of one.
        allowed_skips["other-bitness"] = "vantrel-check.exe found"

    work = tempfile.mkdtemp(prefix="vantrel-check-")
    try:
        checker = options.checker
        if options.release_layout:
            own, other = ("win64", "win32") if is_64_bit(checker) else ("win32", "win64")
            checker = release_copy(checker, work, own)
            if sibling:
                copied = release_copy(sibling, work, other)
                if options.sibling_lacks:
                    os.remove(os.path.join(os.path.dirname(copied), options.sibling_lacks))
        command = [options.launcher, checker]
        if sibling and not options.release_layout:
            command += ["--other-checker", windows_path(sibling)]
        if options.dir and not options.batch:
            command += ["--dir", windows_path(options.dir)]
        if options.empty_dir or options.dir_with:
            folder = os.path.join(work, "installation")
            os.mkdir(folder)
            if options.dir_with:
                source = os.path.join(os.path.dirname(options.checker), options.dir_with)
                shutil.copy(source, folder)
            command += ["--dir", windows_path(folder)]
        expects_rows = options.expect_exit != 2 and not options.stdout
        if not options.table and expects_rows:
            command.append("--json")
        command += options.extra
        if options.batch:
            script = os.path.join(work, "check.bat")
            words = ['"%s"' % windows_path(options.checker), '--dir', '"%s\\"' % windows_path(options.dir)]
            words += command[2:]
            with open(script, "w", newline="\r\n") as f:
                f.write("@echo off\n" + " ".join(words) + "\nexit /b %errorlevel%\n")
            command = [options.launcher, "cmd", "/c", windows_path(script)]
        started = time.monotonic()
        try:
            run = subprocess.run(command, capture_output=True, text=True, errors="replace",
                                 timeout=options.seconds)
        except subprocess.TimeoutExpired:
            run = None
        took = time.monotonic() - started
    finally:
        shutil.rmtree(work, ignore_errors=True)

    failures = []
    if run is None:
        failures.append("the run, with its output, did not end within %.0f s" % options.seconds)
    if options.none_left:
        # The checker has ended: what it or its libraries started must be gone too.
        time.sleep(3)
        left = processes_naming(os.path.basename(options.dir.rstrip("/")) + "\\" + options.none_left)
        if left:
            failures.append("%d process(es) of %s still running 3 s after the checker ended"
                            % (len(left), options.none_left))
            for pid in left:
                os.kill(pid, signal.SIGKILL)
    print("the run took %.1f s" % took)
    if run is None:
        print("FAILED: " + "; ".join(failures))
        return 1
    if run.returncode != options.expect_exit:
        failures.append("exit code %d, expected %d" % (run.returncode, options.expect_exit))
    for message in options.message:
        if message not in run.stderr:
            failures.append("standard error lacks %r" % message)
    if options.stdout and options.stdout not in run.stdout:
        failures.append("standard output lacks %r" % options.stdout)
    if options.json_error:
        error = json.loads(run.stdout).get("error", "")
        if options.json_error not in error or json.loads(run.stdout)["exit_code"] != options.expect_exit:
            failures.append("JSON error %r, expected one with %r" % (error, options.json_error))

    if options.library_output:
        check, text = options.library_output.split(":", 1)
        for row in json.loads(run.stdout)["checks"]:
            if row["check"] == check and text not in row.get("library_output", ""):
                failures.append("%s: library output %r lacks %r" % (check, row.get("library_output", ""), text))

    failing = [name for name in options.failing.split(",") if name]
    if expects_rows:
        rows = parse_table(run.stdout) if options.table else json.loads(run.stdout)["checks"]
        for row in rows:
            name, result = row["check"], row["result"]
            if name in allowed_skips:
                if result != "skipped" or allowed_skips[name] not in row["detail"]:
                    failures.append("%s: %s (%s), expected skipped with %r"
                                    % (name, result, row["detail"], allowed_skips[name]))
            elif name in failing:
                if result != "fail":
                    failures.append("%s: %s (%s), expected to fail" % (name, result, row["detail"]))
                elif options.detail and options.detail not in row["detail"]:
                    failures.append("%s fails for another reason: %s" % (name, row["detail"]))
            elif name in PLATFORM_SKIPS and result == "skipped":
                if name == "interop" and PLATFORM_REASON not in row["detail"]:
                    failures.append("%s skipped for another reason: %s" % (name, row["detail"]))
            elif result == "fail" or (result == "skipped" and not failing):
                # Beside a broken promise, a check may stand aside for want of
                # what the broken one should have given; nothing else may fail.
                failures.append("%s: %s (%s)" % (name, result, row["detail"]))
        for name in failing + ([options.skipped] if options.skipped else []):
            if name not in [row["check"] for row in rows]:
                failures.append("no row for " + name)

    sys.stdout.write(run.stdout)
    sys.stderr.write(run.stderr)
    if failures:
        print("FAILED: " + "; ".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
