#!/usr/bin/env python3
"""mutate.py REPO [--no-suite] [--mutant NAME]... [--shard K/N --results FILE] [AREA...]:
applies each mutant of tests/mutants.txt in turn to the x64 tree's sources, builds that
tree, runs the tests of the mutant's area and, for a survivor, the whole x64 suite;
restores the file and prints killed, survived, stale or build-failed per mutant and a
score per area. With --shard it takes every Nth mutant only, and --results keeps the
outcomes for `mutate.py --report FILE...`, which prints the table of several shards.
Started by scripts/mutate.sh, which gives it a display, the Wine prefix and the desktop
keeper."""
import argparse
import collections
import json
import os
import re
import signal
import subprocess
import sys
import time

CATALOGUE = "tests/mutants.txt"
TREE = "build/mingw"


class Mutant:
    def __init__(self, name, line):
        self.name = name
        self.line = line
        self.fields = {}

    def __getattr__(self, key):
        try:
            return self.fields[key]
        except KeyError:
            raise AttributeError(key) from None


def unescape(text):
    """The catalogue's \\n, \\t and \\\\ as the characters they stand for."""
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "t": "\t", "r": "\r"}.get(m.group(1), m.group(1)), text)


def read_catalogue(path):
    """(areas: name -> test programs, mutants) from the catalogue."""
    areas, mutants, current = {}, [], None
    with open(path, encoding="utf-8") as catalogue:
        for number, raw in enumerate(catalogue, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            key, _, value = line.partition(" ")
            value = value.strip()
            if key == "area":
                name, _, programs = value.partition(":")
                areas[name.strip()] = programs.split()
            elif key == "mutant":
                current = Mutant(value, number)
                mutants.append(current)
            elif current is not None and key in ("in", "file", "find", "replace", "equivalent"):
                current.fields[key] = value
            else:
                sys.exit(f"{path}:{number}: not a catalogue line: {line}")
    for m in mutants:
        missing = [k for k in ("in", "file", "find") if k not in m.fields]
        if missing:
            sys.exit(f"{path}:{m.line}: mutant {m.name} has no {', '.join(missing)}")
        if m.fields["in"] not in areas:
            sys.exit(f"{path}:{m.line}: mutant {m.name} names no known area: {m.fields['in']}")
        m.fields.setdefault("replace", "")
    return areas, mutants


class Restorer:
    """Holds the one file a mutant changed and puts it back on every way out,
    also after a runner that was killed outright (the journal)."""

    def __init__(self, repo):
        self.journal = os.path.join(repo, TREE, "mutant-applied.json")
        self.path = None
        self.original = None
        if os.path.exists(self.journal):
            with open(self.journal, encoding="utf-8") as j:
                left = json.load(j)
            self._write(left["path"], left["original"].encode("latin-1"))
            os.remove(self.journal)
            print(f"restored {left['path']}, left mutated by an earlier run")

    @staticmethod
    def _write(path, data):
        with open(path, "wb") as f:
            f.write(data)

    def apply(self, path, original, mutated):
        with open(self.journal, "w", encoding="utf-8") as j:
            json.dump({"path": path, "original": original.decode("latin-1")}, j)
        self.path, self.original = path, original
        self._write(path, mutated)

    def restore(self):
        if self.path is None:
            return
        self._write(self.path, self.original)
        self.path = self.original = None
        os.remove(self.journal)


def run(command, log, cwd):
    with open(log, "ab") as out:
        out.write(("\n$ " + " ".join(command) + "\n").encode())
        out.flush()
        return subprocess.run(command, cwd=cwd, stdout=out, stderr=subprocess.STDOUT).returncode


def tests_by_program(repo):
    """Test name -> the program (or script) its command runs, from ctest's own list."""
    listing = subprocess.run(["ctest", "--test-dir", TREE, "--show-only=json-v1"], cwd=repo,
                             capture_output=True, text=True, check=True)
    programs = {}
    for test in json.loads(listing.stdout)["tests"]:
        named = [os.path.basename(a) for a in test.get("command", []) if re.search(r"\.(exe|sh|py)$", a)]
        programs[test["name"]] = named[0] if named else ""
    return programs


def name_regex(names):
    return "^(" + "|".join(re.escape(n) for n in sorted(names)) + ")$"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("repo")
    parser.add_argument("--no-suite", action="store_true",
                        help="a survivor of its area's tests is not run against the whole suite")
    parser.add_argument("--test-jobs", type=int, default=os.cpu_count(), help="tests run at once")
    parser.add_argument("--mutant", action="append", default=[], help="only the mutants of these names")
    parser.add_argument("--shard", default="1/1", help="K/N: every Nth mutant, from the Kth")
    parser.add_argument("--results", help="a file to keep the outcomes in, for --report")
    parser.add_argument("--report", nargs="+", help="prints the table of these results files and ends")
    parser.add_argument("areas", nargs="*")
    args = parser.parse_intermixed_args()
    repo = args.repo
    areas, mutants = read_catalogue(os.path.join(repo, CATALOGUE))
    if args.report:
        return report(areas, mutants, args.report)
    unknown = [a for a in args.areas if a not in areas]
    if unknown:
        sys.exit(f"no area named {', '.join(unknown)}; the areas: {' '.join(areas)}")
    chosen = [m for m in mutants if (not args.areas or m.fields["in"] in args.areas)
              and (not args.mutant or m.name in args.mutant)]
    shard, shards = (int(x) for x in args.shard.split("/"))
    chosen = chosen[shard - 1::shards]

    restorer = Restorer(repo)

    def interrupted(signum, _frame):
        restorer.restore()
        sys.exit(128 + signum)

    signal.signal(signal.SIGINT, interrupted)
    signal.signal(signal.SIGTERM, interrupted)
    signal.signal(signal.SIGHUP, interrupted)

    log_dir = os.path.join(repo, "build", "logs", "mutants")
    os.makedirs(log_dir, exist_ok=True)
    build = ["cmake", "--build", TREE]
    if run(build, os.path.join(log_dir, "build-unmutated.log"), repo) != 0:
        sys.exit("the unmutated x64 tree does not build; see build/logs/mutants/build-unmutated.log")
    programs = tests_by_program(repo)
    ctest = ["ctest", "--test-dir", TREE, "-j", str(args.test_jobs), "--no-tests=error", "--output-on-failure"]

    def fails(selection, log):
        """Whether the tests fail, and fail again when the failed ones run once more:
        a test that fails once under load is no kill."""
        if run(ctest + selection, log, repo) == 0:
            return False
        return run(ctest + ["--rerun-failed"], log, repo) != 0

    results = []
    started = time.monotonic()
    try:
        for index, m in enumerate(chosen, 1):
            began = time.monotonic()
            log = os.path.join(log_dir, m.name + ".log")
            open(log, "w").close()
            path = os.path.join(repo, m.file)
            find, replace = unescape(m.find).encode(), unescape(m.replace).encode()
            with open(path, "rb") as f:
                original = f.read()
            found = original.count(find)
            by = ""
            if found != 1:
                outcome = "stale" if found == 0 else f"stale (found {found} times)"
            else:
                restorer.apply(path, original, original.replace(find, replace))
                if run(build, log, repo) != 0:
                    outcome = "build-failed"
                else:
                    own = {n for n, p in programs.items() if p in areas[m.fields["in"]]}
                    if fails(["-R", name_regex(own)], log):
                        outcome, by = "killed", "by its area's tests"
                    elif "equivalent" in m.fields or args.no_suite:
                        outcome = "survived"
                    elif fails(["-E", name_regex(own)], log):
                        outcome, by = "killed", "by the whole suite"
                    else:
                        outcome = "survived"
                restorer.restore()
            if "equivalent" in m.fields:
                outcome = "equivalent" if outcome == "survived" else f"{outcome} (marked equivalent)"
            results.append((m, outcome))
            if args.results:
                with open(args.results, "a", encoding="utf-8") as kept:
                    kept.write(f"{m.name}\t{outcome}\n")
            print(f"[{index}/{len(chosen)}] {m.fields['in']:<10} {m.name:<44} {outcome} {by}"
                  f" ({time.monotonic() - began:.0f} s)", flush=True)
            if outcome.startswith("survived"):
                print(f"    {m.file}: {m.find}  ->  {m.replace or '(removed)'}", flush=True)
    finally:
        restorer.restore()
        # The tree is left built from the sources as they are.
        run(build, os.path.join(log_dir, "build-unmutated.log"), repo)

    print_table(areas, results, time.monotonic() - started)
    return 0


def report(areas, mutants, files):
    """The table of the outcomes that shards kept, in the catalogue's order."""
    outcomes = {}
    for name in files:
        with open(name, encoding="utf-8") as kept:
            for line in kept:
                mutant, _, outcome = line.rstrip("\n").partition("\t")
                outcomes[mutant] = outcome
    results = [(m, outcomes[m.name]) for m in mutants if m.name in outcomes]
    for m, outcome in results:
        if outcome.startswith("survived"):
            print(f"survived: {m.fields['in']} {m.name}: {m.file}: {m.find}  ->  {m.replace or '(removed)'}")
    print_table(areas, results, None)
    return 0


def print_table(areas, results, seconds):
    table = collections.OrderedDict((a, collections.Counter()) for a in areas if any(m.fields["in"] == a
                                                                                   for m, _ in results))
    for m, outcome in results:
        kind = outcome.split(" ")[0]
        table[m.fields["in"]][kind if kind in ("killed", "survived", "stale", "equivalent") else "build-failed"] += 1
        table[m.fields["in"]]["mutants"] += 1
    total = collections.Counter()
    print()
    print(f"{'area':<12}{'mutants':>8}{'killed':>8}{'survived':>9}{'stale':>7}{'equiv.':>7}{'build':>7}  score")
    for area, c in list(table.items()) + [("all", None)]:
        if c is None:
            c = total
        else:
            total.update(c)
        judged = c["killed"] + c["survived"]
        score = f"{100.0 * c['killed'] / judged:.1f} %" if judged else "-"
        print(f"{area:<12}{c['mutants']:>8}{c['killed']:>8}{c['survived']:>9}{c['stale']:>7}{c['equivalent']:>7}"
              f"{c['build-failed']:>7}  {score}")
    if seconds is not None:
        print(f"{len(results)} mutants in {seconds / 60:.1f} min; logs in build/logs/mutants/")


if __name__ == "__main__":
    sys.exit(main())
