#!/usr/bin/env python3
"""skip-reasons.py BUILD [--tally FILE]: passes ctest's output through and, just
before ctest's summary line, lists each skipped test with the reason from its output
(read from BUILD/Testing/Temporary/LastTest.log) and each test whose program Wine
failed and wine-run started once more, so the summary stays ctest's last
word. ctest writes that log out only as it ends, so the summary and what follows it
are held back until its output closes. With --tally, the run's failed tests are
added to FILE (one line a run) and the tally of all its runs comes there too."""
import collections
import re
import sys

SUMMARY = re.compile(r"^\d+% tests passed, \d+ tests? failed out of \d+")
TESTING = re.compile(r"^\d+/\d+ Testing: (.*)$")
FAILED = re.compile(r"^\s*\d+ - (.*) \((.*)\)$")
AGAIN = re.compile(r"^wine-run: .*; starting it once more$")


def test_blocks(log_path):
    """(name, lines) for each test in the log."""
    try:
        with open(log_path, encoding="utf-8", errors="replace") as log:
            lines = log.read().splitlines()
    except OSError:
        return []
    found, name, block = [], None, []
    for line in lines + ["0/0 Testing: "]:
        started = TESTING.match(line)
        if not started:
            block.append(line)
            continue
        if name is not None:
            found.append((name, block))
        name, block = started.group(1), []
    return found


def skipped_tests(blocks):
    return [(name, reason(block)) for name, block in blocks
            if any(l.startswith(("Skip regular expression found", "Skip return code")) for l in block)]


def started_again(blocks):
    """Tests whose program wine-run started once more, with its word on why."""
    return [(name, next(l for l in block if AGAIN.match(l))) for name, block in blocks
            if any(AGAIN.match(l) for l in block)]


def reason(block):
    output = block[block.index("Output:") + 2:] if "Output:" in block else block
    if "<end of output>" in output:
        output = output[:output.index("<end of output>")]
    # GoogleTest: "file:line: Skipped", then the message up to "[  SKIPPED ]".
    for i, line in enumerate(output):
        if line.endswith(": Skipped"):
            message = []
            for text in output[i + 1:]:
                if text.startswith("[  SKIPPED ]"):
                    break
                message.append(text.strip())
            return " ".join(m for m in message if m) or "(no message)"
    said = [l.strip() for l in output if l.strip() and not l.startswith("wine client error")]
    return said[-1] if said else "(no reason in its output)"


def failed_tests(held):
    """The names in ctest's closing list of failed tests."""
    if "The following tests FAILED:\n" not in held:
        return []
    listed = held[held.index("The following tests FAILED:\n") + 1:]
    names = []
    for line in listed:
        failed = FAILED.match(line.rstrip("\n"))
        if not failed:
            break
        names.append(failed.group(1))
    return names


def print_tally(tally_path, failed):
    with open(tally_path, "a", encoding="utf-8") as tally:
        tally.write("\t".join(failed) + "\n")
    with open(tally_path, encoding="utf-8") as tally:
        runs = [line.rstrip("\n").split("\t") if line.strip() else [] for line in tally]
    failing_runs = sum(1 for run in runs if run)
    print(f"Runs so far: {len(runs)}, {failing_runs or 'none'} with failed tests" + (":" if failing_runs else "."))
    counts = collections.Counter(name for run in runs for name in run)
    for name, count in counts.most_common():
        which = ", ".join(str(i + 1) for i, run in enumerate(runs) if name in run)
        print(f"  {name}: failed in {count} of {len(runs)} runs (run{'s' if count > 1 else ''} {which})")
    print()


def print_tests(heading, tests):
    if not tests:
        return
    print(heading.format(len(tests)))
    for name, why in tests:
        print(f"  {name}: {why}")
    print()


def main():
    log_path = sys.argv[1] + "/Testing/Temporary/LastTest.log"
    tally_path = sys.argv[3] if sys.argv[2:3] == ["--tally"] else None
    held = None
    for line in iter(sys.stdin.readline, ""):
        if held is None and SUMMARY.match(line):
            held = []
        if held is not None:
            held.append(line)
            continue
        sys.stdout.write(line)
        sys.stdout.flush()
    if held:
        blocks = test_blocks(log_path)
        print_tests("Skipped tests ({}), with their reasons:", skipped_tests(blocks))
        print_tests("Tests whose program Wine failed, started once more ({}):",
                    [(name, why[len("wine-run: "):]) for name, why in started_again(blocks)])
    if tally_path:
        print_tally(tally_path, failed_tests(held or []))
    sys.stdout.write("".join(held or []))
    sys.stdout.flush()


main()
