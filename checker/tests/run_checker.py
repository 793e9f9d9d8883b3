#!/usr/bin/env python3
"""Runs vantrel-check on one installation and checks its verdict.

--table          run without --json and read the printed table instead
--dir FOLDER     the installation (a Linux path; passed to the checker as Z:\\...)
--empty-dir      an empty folder
--dir-with NAME  a folder holding only NAME, copied from the checker's folder
--failing CHECKS these checks (comma-separated) must fail and no other may
--detail TEXT    text the failing checks' figure or reason must contain (may be
                 given more than once)
--detail-pattern RE  a regular expression the failing checks' reason must match
--expect-exit N  the checker's exit code
--message TEXT   text its standard error must contain (may be given more than once)
--message-pattern RE  a regular expression its standard error must match
--max-lines N    standard error may have at most N lines
--max-bytes N    standard output may have at most N bytes
--stdout TEXT    text its standard output must contain
--json-error T   its JSON output must carry an error containing T
--library-output CHECK:TEXT  that check's row in the JSON output must show library
                 output containing TEXT
--other-bitness-install FOLDER  run the other Windows tree's checker (exit 77
                 when it is not built) on FOLDER's Vantrel.dll, installed in a
                 folder of its own beside that tree's stand-ins (the partner one
                 as vantrel_base.dll, which it forwards to)
--whole-path     the installation's folder must stand whole on one line of
                 standard error, never broken at one of its spaces
--seconds N      the run, until its output closes, must end within N seconds
--none-left NAME no process whose command line names NAME under --dir may be
                 left once the checker has ended
--batch          start the checker from a batch file, --dir (and the sibling's
                 folder, with --sibling) quoted with a trailing backslash as a
                 user would write it
--sibling HOW    the checker of the other bitness for other-bitness, from the
                 other Windows tree (VANTREL_OTHER_BITNESS_BIN, else build/mingw32
                 for build/mingw and the reverse): "auto" names it with
                 --other-checker when it is built and otherwise lets the check be
                 skipped for want of it; "required" names it, and the test is
                 skipped (exit 77) when it is not built; "same" names this checker
--release-layout HOW  run a copy of the checker and its libraries in a folder
                 named like a release zip's (...-win64 or ...-win32), with the
                 sibling's copied likewise beside it when --sibling finds one:
                 "plain" as unpacked into one folder, "extract-all" as Explorer's
                 Extract All unpacks each zip (X-win64\\X-win64\\...)
--tag-case CASE  the release folders' "win64"/"win32" as "lower", "title" (Win64)
                 or "upper" (WIN64)
--release-library NAME  with --release-layout, each release folder holds the
                 broken library faulty/NAME of its own tree in place of the
                 stand-ins
--sibling-lacks NAME  with --release-layout, the sibling's copy is made without
                 that file
--skipped CHECK  this check must be skipped, for a reason holding --skip-reason
--verdict TEXT   the run's verdict must contain TEXT
--json-key KEY   its JSON output must have KEY
--folder-named NAME  with --empty-dir, the folder's name
--console READER run the checker through READER, which gives it a console screen
                 buffer and prints what the screen shows; --screen texts are
                 looked for there
--screen TEXT    text the console must show (may be given more than once)
--key-after MS   with --console, a key is pressed in the console MS milliseconds
                 after the start
--watch-with ACTOR  run the checker with --watch SECONDS (--watch-seconds) while
                 ACTOR, a partner program, shares and withdraws a texture; the
                 checker's list must show both
Every run is checked for what every run must give: no line wider than 79 columns
(JSON output aside) but one that holds a path of the run alone, never broken, valid UTF-8 JSON for --json, whatever the exit code, and a
check run's verdict (its last line begins "Verdict:"; in JSON, its verdict field).
Arguments after -- go to the checker as they are.
"""
import argparse
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# The release zips' tags, as common/family/program_names.h gives them; no bytecode left in the sources.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "common", "family"))
from program_names import program_names  # noqa: E402

# Where Wine itself has no shared resources, the interop checks say so; anywhere
# else they must pass like the rest.
PLATFORM_SKIPS = {"interop", "interop-texels"}
PLATFORM_REASON = "the platform gives no shared handle"
# An 80-column console wraps a line of 80 into a blank one.
COLUMNS = 79
# Options after which the checker runs no checks and gives no verdict.
NO_VERDICT = {"--help", "-h", "/?", "--list", "--version", "--watch"}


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


def release_tag(checker, case):
    tag = program_names(64 if is_64_bit(checker) else 32)["releaseTag"]
    return {"lower": tag, "title": tag.title(), "upper": tag.upper()}[case]


def release_copy(checker, work, tag, how, library=None):
    """The checker and the libraries beside it, copied to a folder named like a release zip's;
    with `library`, a (bin folder, name) pair, that folder's broken library faulty/NAME in
    place of the stand-in Vantrel.dll."""
    name = "vantrel-test-programs-" + tag
    folder = os.path.join(work, name)
    # Extract All makes a folder named after the zip and unpacks the zip's own folder into it.
    if how == "extract-all":
        folder = os.path.join(folder, name)
    os.makedirs(folder)
    for file in ("vantrel-check.exe", "Vantrel.dll", "VantrelUtils.dll"):
        shutil.copy(os.path.join(os.path.dirname(checker), file), folder)
    if library:
        # The other bitness's broken library is built in this tree, as NAME-32, and
        # forwards to that tree's stand-in.
        broken = os.path.join(library[0], "faulty", library[1])
        if not os.path.isfile(os.path.join(broken, "vantrel_base.dll")):
            shutil.copy(os.path.join(folder, "Vantrel.dll"), os.path.join(folder, "vantrel_base.dll"))
        for file in os.listdir(broken):
            if file.endswith(".dll"):
                shutil.copy(os.path.join(broken, file), folder)
    return os.path.join(folder, "vantrel-check.exe")


def parse_table(text):
    lines = [line for line in text.splitlines() if line.strip()]
    # The verdict, and its full wording when that is long, come after the table.
    for at, line in enumerate(lines):
        if line.startswith(("In full:", "Verdict:")):
            lines = lines[:at]
            break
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


def parse_arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--checker", required=True)
    parser.add_argument("--table", action="store_true")
    parser.add_argument("--dir")
    parser.add_argument("--empty-dir", action="store_true")
    parser.add_argument("--folder-named", default="installation")
    parser.add_argument("--dir-with")
    parser.add_argument("--failing", default="")
    parser.add_argument("--detail", action="append", default=[])
    parser.add_argument("--detail-pattern")
    parser.add_argument("--expect-exit", type=int, required=True)
    parser.add_argument("--message", action="append", default=[])
    parser.add_argument("--message-pattern")
    parser.add_argument("--max-lines", type=int)
    parser.add_argument("--max-bytes", type=int)
    parser.add_argument("--stdout")
    parser.add_argument("--json-error")
    parser.add_argument("--json-key")
    parser.add_argument("--library-output")
    parser.add_argument("--seconds", type=float, default=380)
    parser.add_argument("--whole-path", action="store_true")
    parser.add_argument("--other-bitness-install")
    parser.add_argument("--none-left")
    parser.add_argument("--batch", action="store_true")
    parser.add_argument("--sibling", choices=["auto", "required", "same"])
    parser.add_argument("--release-layout", nargs="?", const="plain", choices=["plain", "extract-all"])
    parser.add_argument("--release-library")
    parser.add_argument("--tag-case", choices=["lower", "title", "upper"], default="lower")
    parser.add_argument("--sibling-lacks")
    parser.add_argument("--skipped")
    parser.add_argument("--skip-reason", default="")
    parser.add_argument("--verdict")
    parser.add_argument("--console")
    parser.add_argument("--screen", action="append", default=[])
    parser.add_argument("--key-after", type=int)
    parser.add_argument("--watch-with")
    parser.add_argument("--watch-seconds", type=float, default=10)
    parser.add_argument("extra", nargs="*")
    return parser.parse_args()


def choose_sibling(options):
    """The sibling checker to use, or None; exits 77 when a required one is not built."""
    if options.sibling == "same":
        return options.checker
    if not options.sibling:
        return None
    sibling = other_tree_checker(options.checker)
    if sibling is None:
        print("no checker of the other bitness built (build the other Windows tree or set "
              "VANTREL_OTHER_BITNESS_BIN)")
        if options.sibling == "required":
            sys.exit(77)
    return sibling


def allowed_skips(options, sibling):
    if options.skipped:
        return {options.skipped: options.skip_reason}
    if sibling is None:
        # A run that names no sibling, or finds none, sees the check stand aside for want of one.
        return {"other-bitness": "vantrel-check.exe found"}
    return {}


def lay_out(options, sibling, work):
    """The checker to run: the one built, or its copy laid out as the release zips unpack."""
    if not options.release_layout:
        return options.checker
    own_bin = os.path.dirname(options.checker)
    library = (own_bin, options.release_library) if options.release_library else None
    checker = release_copy(options.checker, work, release_tag(options.checker, options.tag_case),
                           options.release_layout, library)
    if sibling:
        library = (own_bin, options.release_library + "-32") if options.release_library else None
        copied = release_copy(sibling, work, release_tag(sibling, options.tag_case), options.release_layout,
                              library)
        if options.sibling_lacks:
            os.remove(os.path.join(os.path.dirname(copied), options.sibling_lacks))
    return checker


def batch_command(options, command, sibling, work):
    """The command as a user's batch file gives it, each folder quoted with a trailing backslash."""
    script = os.path.join(work, "check.bat")
    words = ['"%s"' % windows_path(command[1]), '--dir', '"%s\\"' % windows_path(options.dir)]
    if sibling:
        words += ["--other-checker", '"%s\\"' % windows_path(os.path.dirname(sibling))]
    words += command[2:]
    with open(script, "w", newline="\r\n") as f:
        f.write("@echo off\n" + " ".join(words) + "\nexit /b %errorlevel%\n")
    return [options.launcher, "cmd", "/c", windows_path(script)]


def install_for_other_bitness(options, work):
    """The other tree's checker, with options.dir a folder of the library and that tree's stand-ins."""
    checker = other_tree_checker(options.checker)
    if checker is None:
        print("no checker of the other bitness built")
        sys.exit(77)
    folder = os.path.join(work, "installation")
    os.mkdir(folder)
    shutil.copy(os.path.join(options.other_bitness_install, "Vantrel.dll"), folder)
    shutil.copy(os.path.join(os.path.dirname(checker), "Vantrel.dll"), os.path.join(folder, "vantrel_base.dll"))
    shutil.copy(os.path.join(os.path.dirname(checker), "VantrelUtils.dll"), folder)
    options.dir = folder
    return checker


def build_command(options, checker, sibling, work):
    """The command line, the checker's own arguments, and whether the run gives rows of checks."""
    command = [options.launcher, checker]
    if sibling and not options.release_layout and not options.batch:
        command += ["--other-checker", windows_path(sibling)]
    if options.dir and not options.batch:
        command += ["--dir", windows_path(options.dir)]
    if options.empty_dir or options.dir_with:
        folder = os.path.join(work, options.folder_named)
        os.mkdir(folder)
        if options.dir_with:
            shutil.copy(os.path.join(os.path.dirname(options.checker), options.dir_with), folder)
        command += ["--dir", windows_path(folder)]
    expects_rows = (options.expect_exit != 2 and not options.stdout and not options.console
                    and not options.watch_with and not NO_VERDICT.intersection(options.extra))
    if not options.table and expects_rows:
        command.append("--json")
    command += options.extra
    arguments = command[2:]
    if options.batch:
        command = batch_command(options, command, sibling, work)
    if options.console:
        key = ["--key-after", str(options.key_after)] if options.key_after else []
        command = [options.launcher, options.console] + key + command[1:]
    return command, arguments, expects_rows


class Run:
    def __init__(self, returncode, out, err, took):
        self.returncode, self.out_bytes, self.took = returncode, out, took
        self.stdout = out.decode(errors="replace")
        self.stderr = err.decode(errors="replace")


# What the launcher gives when Wine's own loader died of a segmentation fault, which
# Wine now and then does while a process exits; a fault of the checker or of a library
# comes back as an exception code instead (see scripts/wine-run).
WINE_CRASHED = 139


def run_checker(command, seconds):
    started = time.monotonic()
    try:
        done = subprocess.run(command, capture_output=True, timeout=seconds)
        if done.returncode == WINE_CRASHED:
            # Said as wine-run says it, so the test command lists the test before its summary.
            print("wine-run: Wine crashed (segmentation fault) running %s; starting it once more"
                  % os.path.basename(command[1]), flush=True)
            started = time.monotonic()
            done = subprocess.run(command, capture_output=True, timeout=seconds)
    except subprocess.TimeoutExpired:
        return None, time.monotonic() - started
    return Run(done.returncode, done.stdout, done.stderr, time.monotonic() - started), None


def read_line(stream, wanted, seconds):
    """Lines of stream up to and with the first that holds wanted; None at its end or after seconds."""
    end = time.monotonic() + seconds
    seen = b""
    while time.monotonic() < end:
        ready, _, _ = select.select([stream], [], [], max(0.0, end - time.monotonic()))
        if not ready:
            break
        line = stream.readline()
        if not line:
            return None
        seen += line
        if wanted.encode() in line:
            return seen
    return None


def announce_while_watching(options, command):
    """Runs the checker's --watch while the actor shares and withdraws one texture."""
    command = command + ["--watch", "%g" % options.watch_seconds]
    started = time.monotonic()
    # Unbuffered, so that select sees every line not yet read.
    watch = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0)
    try:
        seen = read_line(watch.stdout, "Watching the partners", 60)
        if seen is None:
            raise AssertionError("the watch never said it was watching")
        actor = subprocess.Popen([options.launcher, options.watch_with], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, bufsize=0)
        try:
            for command_line, reply in (("create\tVantrel sender test\t0", "created\t0"),
                                        ("share\t0\t3054123456789\t320\t240\t116\t1\tscreen output",
                                         "share-result\t0"),
                                        ("destroy\t0", "destroy-result\t0")):
                actor.stdin.write((command_line + "\n").encode())
                actor.stdin.flush()
                if read_line(actor.stdout, reply, 30) is None:
                    raise AssertionError("the actor did not answer %r with %r" % (command_line, reply))
                time.sleep(1)
            actor.stdin.write(b"exit\n")
            actor.stdin.close()
            actor.wait(30)
        finally:
            if actor.poll() is None:
                actor.kill()
        out, err = watch.communicate(timeout=options.watch_seconds + 60)
    finally:
        if watch.poll() is None:
            watch.kill()
    return Run(watch.returncode, seen + out, err, time.monotonic() - started)


# How long processes the checker started may take to end once it has ended.
LEFTOVER_SECONDS = 20


def look_for_leftovers(options):
    """Failures for processes of the library left running once the checker has ended."""
    if not options.none_left:
        return []
    # Wine ends a job's processes after the checker has gone, and on a loaded machine
    # that can take seconds: what counts is that they go, not how soon.
    name = os.path.basename(options.dir.rstrip("/")) + "\\" + options.none_left
    deadline = time.monotonic() + LEFTOVER_SECONDS
    left = processes_naming(name)
    while left and time.monotonic() < deadline:
        time.sleep(0.2)
        left = processes_naming(name)
    for pid in left:
        os.kill(pid, signal.SIGKILL)
    if left:
        return ["%d process(es) of %s still running %d s after the checker ended"
                % (len(left), options.none_left, LEFTOVER_SECONDS)]
    return []


def only_a_path(line, paths):
    """Whether line holds one of paths, or a file in one of them, and nothing else but punctuation."""
    core = line.strip().strip("\"'(),.:;")
    return any(core == path or (core.startswith(path + "\\") and " " not in core[len(path):]) for path in paths)


def check_form(arguments, run, paths):
    """What every run must give: lines that fit, valid JSON, a verdict."""
    failures = []
    json_out = "--json" in arguments
    texts = [("standard error", run.stderr)] + ([] if json_out else [("standard output", run.stdout)])
    for name, text in texts:
        # A path is never broken, so a line may be wider for one alone.
        wide = [line for line in text.splitlines() if len(line) > COLUMNS and not only_a_path(line, paths)]
        if wide:
            failures.append("%s has %d line(s) wider than %d columns, the widest %d: %r"
                            % (name, len(wide), COLUMNS, max(map(len, wide)), wide[0][:120]))
    gives_verdict = not NO_VERDICT.intersection(arguments)
    if json_out:
        try:
            document = json.loads(run.out_bytes.decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as error:
            # Exit code and both streams, so a rare failed start can be told from the checker's fault.
            return failures + ["--json gave no valid UTF-8 JSON (%s); exit code %d, standard output %r, "
                               "standard error %r" % (error, run.returncode, run.stdout[-400:], run.stderr[-400:])]
        if document.get("exit_code") != run.returncode:
            failures.append("JSON exit_code %r, the run's %d" % (document.get("exit_code"), run.returncode))
        if gives_verdict and not document.get("verdict", {}).get("text", "").startswith("Verdict:"):
            failures.append("no verdict in the JSON output")
    elif gives_verdict:
        lines = [line for line in run.stdout.splitlines() if line.strip()]
        if not lines or not lines[-1].startswith("Verdict:"):
            failures.append("the last line is not the verdict: %r" % (lines[-1] if lines else ""))
    return failures


def unwrapped(text):
    """The text with each line that goes on, indented, on the next joined back to it."""
    return re.sub(r"\n +", " ", text)


def verdict_of(run, json_out):
    if json_out:
        return json.loads(run.stdout)["verdict"]["text"]
    lines = [line.strip() for line in run.stdout.splitlines() if line.strip()]
    full = [i for i, line in enumerate(lines) if line.startswith("In full:")]
    return " ".join(lines[full[0]:] if full else lines[-1:])


def installation_folder(options, work):
    if options.dir:
        return windows_path(options.dir)
    return windows_path(os.path.join(work, options.folder_named))


def check_messages(options, arguments, run, work):
    failures = []
    if run.returncode != options.expect_exit:
        failures.append("exit code %d, expected %d" % (run.returncode, options.expect_exit))
    for message in options.message:
        if message not in unwrapped(run.stderr):
            failures.append("standard error lacks %r" % message)
    if options.message_pattern and not re.search(options.message_pattern, unwrapped(run.stderr)):
        failures.append("standard error does not match %r" % options.message_pattern)
    if options.max_lines is not None and len(run.stderr.splitlines()) > options.max_lines:
        failures.append("standard error has %d lines, more than %d" % (len(run.stderr.splitlines()), options.max_lines))
    if options.max_bytes is not None and len(run.out_bytes) > options.max_bytes:
        failures.append("standard output has %d bytes, more than %d" % (len(run.out_bytes), options.max_bytes))
    if options.whole_path:
        folder = installation_folder(options, work)
        if not any(folder in line for line in run.stderr.splitlines()):
            failures.append("no line of standard error holds %r whole" % folder)
    if options.stdout and options.stdout not in unwrapped(run.stdout):
        failures.append("standard output lacks %r" % options.stdout)
    screen = " ".join(run.stdout.split())
    for text in options.screen:
        if text not in screen:
            failures.append("the console does not show %r" % text)
    if options.json_error:
        error = json.loads(run.stdout).get("error", "")
        if options.json_error not in error:
            failures.append("JSON error %r, expected one with %r" % (error, options.json_error))
    if options.json_key and options.json_key not in json.loads(run.stdout):
        failures.append("the JSON output has no %r" % options.json_key)
    if options.verdict and options.verdict not in verdict_of(run, "--json" in arguments):
        failures.append("the verdict %r lacks %r" % (verdict_of(run, "--json" in arguments), options.verdict))
    if options.library_output:
        check, text = options.library_output.split(":", 1)
        for row in json.loads(run.stdout)["checks"]:
            if row["check"] == check and text not in row.get("library_output", ""):
                failures.append("%s: library output %r lacks %r" % (check, row.get("library_output", ""), text))
    return failures


def check_rows(options, run, skips):
    failures = []
    failing = [name for name in options.failing.split(",") if name]
    rows = parse_table(run.stdout) if options.table else json.loads(run.stdout)["checks"]
    for row in rows:
        name, result = row["check"], row["result"]
        if name in skips:
            if result != "skipped" or skips[name] not in row["detail"]:
                failures.append("%s: %s (%s), expected skipped with %r" % (name, result, row["detail"], skips[name]))
        elif name in failing:
            if result != "fail":
                failures.append("%s: %s (%s), expected to fail" % (name, result, row["detail"]))
            for detail in options.detail:
                if detail not in row["detail"]:
                    failures.append("%s fails for another reason: %s" % (name, row["detail"]))
            if options.detail_pattern and not re.search(options.detail_pattern, row["detail"]):
                failures.append("%s: %r does not match %r" % (name, row["detail"], options.detail_pattern))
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
    return failures


def check_watch(run):
    failures = []
    text = unwrapped(run.stdout)
    handle = "0x%x" % 3054123456789
    if not re.search(r"\d\d:\d\d:\d\d\.\d{3}  shared     %s by \"Vantrel sender test\": 320 x 240, "
                     r"format 116, usage 1, \"screen output\"" % handle, text):
        failures.append("the watch did not list the texture shared")
    if not re.search(r"withdrawn  %s by \"Vantrel sender test\"" % handle, text):
        failures.append("the watch did not list the texture withdrawn")
    if not re.search(r"Watched [\d.]+ s \(time up\): 1 shared, 1 withdrawn, 0 still shared\.",
                     text):
        failures.append("no summary of what the watch saw")
    return failures


def main():
    options = parse_arguments()
    sibling = choose_sibling(options)
    skips = allowed_skips(options, sibling)
    work = tempfile.mkdtemp(prefix="vantrel-check-")
    try:
        checker = lay_out(options, sibling, work)
        if options.other_bitness_install:
            checker = install_for_other_bitness(options, work)
        command, arguments, expects_rows = build_command(options, checker, sibling, work)
        if options.watch_with:
            run, timed_out = announce_while_watching(options, command), None
            arguments += ["--watch"]
        else:
            run, timed_out = run_checker(command, options.seconds)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    failures = look_for_leftovers(options)
    if run is None:
        print("the run took %.1f s" % timed_out)
        failures.append("the run, with its output, did not end within %.0f s" % options.seconds)
        print("FAILED: " + "; ".join(failures))
        return 1
    print("the run took %.1f s" % run.took)
    paths = [windows_path(work), windows_path(os.path.dirname(options.checker)), installation_folder(options, work)]
    paths += [windows_path(os.path.dirname(sibling))] if sibling else []
    failures += check_form(arguments, run, paths)
    if not failures:
        failures += check_messages(options, arguments, run, work)
        if expects_rows and not options.watch_with:
            failures += check_rows(options, run, skips)
        if options.watch_with:
            failures += check_watch(run)
    sys.stdout.write(run.stdout)
    sys.stderr.write(run.stderr)
    if failures:
        print("FAILED: " + "; ".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
