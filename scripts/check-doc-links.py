#!/usr/bin/env python3
"""Fails when a link in the tracked Markdown files points at nothing, or when a page
under docs/ is not linked from README.md exactly once (the front page is the index)."""
import re
import subprocess
import sys
from pathlib import Path

top = Path(__file__).resolve().parent.parent
link = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")


def slug(heading):
    # As the common Markdown renderers make heading anchors.
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def anchors(path):
    return {slug(line.lstrip("#")) for line in path.read_text(encoding="utf-8").splitlines()
            if line.startswith("#")}


def problems():
    files = subprocess.run(["git", "ls-files", "*.md"], cwd=top, capture_output=True, text=True,
                           check=True).stdout.split()
    for name in files:
        page = top / name
        if not page.exists():
            continue
        for number, line in enumerate(page.read_text(encoding="utf-8").splitlines(), 1):
            for target in link.findall(line):
                if re.match(r"[a-z]+:", target):
                    continue
                path, _, anchor = target.partition("#")
                goal = (page.parent / path).resolve() if path else page
                if not goal.exists():
                    yield f"{name}:{number}: {target}: no such file"
                elif anchor and goal.suffix == ".md" and anchor not in anchors(goal):
                    yield f"{name}:{number}: {target}: no such heading"
    front = (top / "README.md").read_text(encoding="utf-8")
    for page in sorted((top / "docs").glob("*.md")):
        count = len(re.findall(r"\]\(docs/" + re.escape(page.name) + r"[)#]", front))
        if count != 1:
            yield f"README.md links docs/{page.name} {count} times, not once"


found = list(problems())
for line in found:
    print(line)
sys.exit(1 if found else 0)
