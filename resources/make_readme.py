#!/usr/bin/env python3
"""Writes a release zip's README.txt and its symbols zip's README-symbols.txt.

make_readme.py BITNESS VERSION BUILD_VERSION SOURCE_DIR OUT_DIR

Whatever the texts say that depends on the bitness or on the checker is read from
the sources that decide it: the names from common/family/program_names.h, the
checks and their count from checker/check_table.cpp, each check's time limit by
the name its row gives it from checker/bounds.h, the error box's text from
common/graphics_device.cpp. A placeholder left unfilled fails, and so does a bound
that is not a name bounds.h gives a value.
"""
import ast
import re
import sys
import textwrap
from pathlib import Path

RELEASE_IMAGES = ("sender-test.exe", "receiver-test.exe", "vantrel-check.exe", "Vantrel.dll", "VantrelUtils.dll")

# The names of each bitness, read as the scripts read them; no bytecode left in the sources.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "common" / "family"))
from program_names import c_strings, program_names  # noqa: E402


def integer(expression, values, name):
    """The value of a constant's C expression: numbers and names joined by + - * / and parentheses."""
    def value(node):
        if isinstance(node, ast.Constant) and type(node.value) is int:
            return node.value
        if isinstance(node, ast.Name):
            if node.id not in values:
                raise LookupError(f"bounds.h: {name} uses {node.id}, which bounds.h does not give before it")
            return values[node.id]
        if isinstance(node, ast.BinOp) and type(node.op) in (ast.Add, ast.Sub, ast.Mult, ast.Div):
            left, right = value(node.left), value(node.right)
            if isinstance(node.op, ast.Add):
                return left + right
            if isinstance(node.op, ast.Sub):
                return left - right
            if isinstance(node.op, ast.Mult):
                return left * right
            if right <= 0 or left < 0:
                raise LookupError(f"bounds.h: {name} divides where C and this script may differ: {expression}")
            return left // right
        raise LookupError(f"bounds.h: {name} = {expression} is not numbers and names joined by + - * /")

    try:
        tree = ast.parse(expression.strip(), mode="eval")
    except SyntaxError:
        raise LookupError(f"bounds.h: {name} = {expression} is not numbers and names joined by + - * /")
    return value(tree.body)


def bounds(source_dir):
    """The value of each constant `const TYPE Name = expression;` of checker/bounds.h, by name."""
    values = {}
    text = (source_dir / "checker/bounds.h").read_text()
    for line in re.findall(r"^(?:constexpr|const)\b.*$", text, re.M):
        match = re.fullmatch(r"(?:constexpr|const)\s+(?:[\w:]+\s+)+(\w+)\s*=\s*([^;]+);\s*(?://.*)?", line)
        if not match:
            raise LookupError(f"a constant of bounds.h reads differently: {line.strip()[:60]}")
        values[match.group(1)] = integer(match.group(2), values, match.group(1))
    return values


def checks(source_dir):
    """(id, kind, bound in ms, summary) of each row of the checker's table, in order."""
    text = (source_dir / "checker/check_table.cpp").read_text()
    table = text[text.index("CheckRows[]"):]
    table = table[:table.index("};")]
    named = bounds(source_dir)
    rows = []
    for row in re.findall(r"\{\s*(\"[^\"]+\",\s*CheckKind::.*?)\}\s*,?\s*(?=\{|$)", table, re.S):
        # The summary is the string after the platform skip; what a user sees comes later.
        match = re.match(r'"([^"]+)",\s*CheckKind::(\w+),\s*(\w+),.*PlatformSkip::\w+,\s*((?:\s*"(?:[^"\\]|\\.)*")+)',
                         row, re.S)
        if not match:
            raise LookupError(f"a row of check_table.cpp reads differently: {row.strip()[:60]}")
        if match.group(3) not in named:
            raise LookupError(f"the {match.group(1)} row of check_table.cpp gives its bound as {match.group(3)}, "
                              "not a name from bounds.h")
        rows.append((match.group(1), match.group(2).lower(), named[match.group(3)], c_strings(match.group(4))))
    if not rows:
        raise LookupError("check_table.cpp has no rows")
    return rows


def fx_error_text(source_dir):
    text = (source_dir / "common/graphics_device.cpp").read_text()
    call = text[text.index("MessageBoxW("):]
    literals = call[:call.index(",", call.index('L"The FX file'))]
    return c_strings(literals[literals.index('L"The FX file'):])


def fill(template, values):
    def value(match):
        if match.group(1) not in values:
            raise LookupError(f"no value for @{match.group(1)}@")
        return values[match.group(1)]

    return re.sub(r"@([A-Z_]+)@", value, template)


def main():
    bitness, version, build_version = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    source_dir, out_dir = Path(sys.argv[4]), Path(sys.argv[5])
    other = 32 if bitness == 64 else 64
    try:
        names, other_names = (program_names(b, source_dir / "common/family/program_names.h") for b in (bitness, other))
        rows = checks(source_dir)
        fx_text = fx_error_text(source_dir)
    except (LookupError, ValueError) as error:
        sys.exit(f"make_readme.py: {error}")

    count = len(rows)
    progress = [f"vantrel-check: [{i + 1}/{count}] {rows[i][0]}: running (at most {rows[i][2] // 1000} s)"
                for i in (0, 1)] + ["..."] + [
                    f"vantrel-check: [{count}/{count}] {rows[-1][0]}: running (at most {rows[-1][2] // 1000} s)"]
    # As the checker's --list prints them, wrapped for Notepad under the summary's column.
    listing = []
    for id_, kind, _, summary in rows:
        head = f"{id_:<20} {kind:<8}  "
        lines = textwrap.wrap(summary, 76 - len(head)) or [""]
        listing += [head + lines[0]] + [" " * len(head) + line for line in lines[1:]]
    values = {
        "VANTREL_BITNESS": str(bitness),
        "VANTREL_OTHER_BITNESS": str(other),
        "RELEASE_TAG": names["releaseTag"],
        "OTHER_RELEASE_TAG": other_names["releaseTag"],
        "PROJECT_VERSION": version,
        "BUILD_VERSION": build_version,
        "VANTREL_WINDOWS_NEEDED": "64-bit Windows" if bitness == 64 else "32-bit or 64-bit Windows",
        # 32-bit programs and libraries go to Program Files (x86) on 64-bit Windows.
        "VANTREL_INSTALL_FOLDER": "C:\\Program Files\\Vantrel" if bitness == 64 else "C:\\Program Files (x86)\\Vantrel",
        "SENDER_WINDOW_TITLE": names["senderWindowTitle"],
        "SENDER_PARTNER_NAME": names["senderPartnerName"],
        "RECEIVER_WINDOW_TITLE": names["receiverWindowTitle"],
        "RECEIVER_PARTNER_NAME": names["receiverPartnerName"],
        "FX_ERROR_TEXT": fx_text,
        "CHECK_COUNT": str(count),
        "REQUIRED_COUNT": str(sum(1 for row in rows if row[1] == "required")),
        "EXPECTED_COUNT": str(sum(1 for row in rows if row[1] == "expected")),
        "CHECK_PROGRESS_EXAMPLE": "\n".join("    " + line for line in progress),
        "CHECK_LIST": "\n".join("    " + line for line in listing),
        "PDB_LIST": "\n".join(f"    {Path(image).stem}.pdb   for {image}" for image in RELEASE_IMAGES),
    }
    out_dir.mkdir(parents=True, exist_ok=True)
    for template, output in (("README.txt.in", "README.txt"), ("README-symbols.txt.in", "README-symbols.txt")):
        try:
            text = fill((source_dir / "resources" / template).read_text(), values)
        except LookupError as error:
            sys.exit(f"make_readme.py: {template}: {error}")
        # Notepad before Windows 10 shows bare LF line ends as one long line.
        (out_dir / output).write_bytes(text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-8"))


if __name__ == "__main__":
    main()
