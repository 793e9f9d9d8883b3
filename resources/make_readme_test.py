#!/usr/bin/env python3
"""make_readme.py on a copy of the sources it reads, changed as a maintainer might change them:
a check's bound is taken by the name its row gives from checker/bounds.h, and a bound it cannot
resolve stops it with a message that names what is wrong."""
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
READ = ("common/family/program_names.h", "common/graphics_device.cpp", "checker/check_table.cpp",
        "checker/bounds.h", "resources/README.txt.in", "resources/README-symbols.txt.in")


class MakeReadme(unittest.TestCase):
    def run_on(self, changes):
        """Exit code, standard error and README.txt of make_readme.py on the sources with `changes`
        ((file, pattern, replacement) each, the pattern to be found exactly once)."""
        with tempfile.TemporaryDirectory() as folder:
            root = Path(folder)
            for name in READ:
                (root / name).parent.mkdir(parents=True, exist_ok=True)
                shutil.copy(REPO / name, root / name)
            for name, pattern, replacement in changes:
                text, count = re.subn(pattern, replacement, (root / name).read_text(), flags=re.M)
                self.assertEqual(count, 1, f"{pattern} in {name}")
                (root / name).write_text(text)
            done = subprocess.run([sys.executable, str(REPO / "resources/make_readme.py"), "64", "1.0.0", "b",
                                   str(root), str(root / "out")], capture_output=True, text=True)
            readme = root / "out/README.txt"
            return done.returncode, done.stderr, readme.read_text() if readme.exists() else ""

    def test_a_bound_changed_in_bounds_h_reaches_the_readme(self):
        code, error, readme = self.run_on(
            [("checker/bounds.h", r"^const DWORD CreateBoundMs = \d+;", "const DWORD CreateBoundMs = 2 * (10000 + 3000);"),
             ("checker/bounds.h", r"^const DWORD OtherBitnessBoundMs = \d+;", "const DWORD OtherBitnessBoundMs = 7000;")])
        self.assertEqual(code, 0, error)
        self.assertIn("[1/16] create: running (at most 26 s)", readme)
        self.assertIn("[16/16] other-bitness: running (at most 7 s)", readme)

    def test_a_bound_it_cannot_resolve_stops_it_by_name(self):
        rows = [
            ("a row gives digits", "checker/check_table.cpp", r'("create", CheckKind::Required, )CreateBoundMs,',
             r"\g<1>30000,", "the create row of check_table.cpp gives its bound as 30000, not a name from bounds.h"),
            ("a row names no constant", "checker/check_table.cpp", r'("shared", CheckKind::Required, )SharedBoundMs,',
             r"\g<1>SharedBoundMS,", "gives its bound as SharedBoundMS, not a name from bounds.h"),
            ("a value uses an unknown name", "checker/bounds.h", r"= 10000 \+ LatencyLimitMs;",
             "= 10000 + LatencyMs;", "WholeRunWatchMs uses LatencyMs, which bounds.h does not give before it"),
            ("a value uses a name given later", "checker/bounds.h", r"^const DWORD CreateBoundMs = \d+;",
             "const DWORD CreateBoundMs = LoadMs;", "CreateBoundMs uses LoadMs, which bounds.h does not give before it"),
            ("a value is no sum of numbers", "checker/bounds.h", r"^const DWORD CreateBoundMs = \d+;",
             "const DWORD CreateBoundMs = 30000u;", "CreateBoundMs = 30000u is not numbers and names joined by"),
            ("a constant runs over two lines", "checker/bounds.h", r"^const DWORD CreateBoundMs = (\d+);",
             r"const DWORD CreateBoundMs =\n    \1;", "a constant of bounds.h reads differently: const DWORD CreateBoundMs ="),
        ]
        for name, file, pattern, replacement, message in rows:
            with self.subTest(name):
                code, error, readme = self.run_on([(file, pattern, replacement)])
                self.assertNotEqual(code, 0)
                self.assertIn(message, error)
                self.assertEqual(readme, "")


if __name__ == "__main__":
    unittest.main()
