#!/usr/bin/env python3
"""The facts of each bitness as program_names.h beside this file gives them, for the
scripts, tests and generators that cannot include it.

program_names.py BITNESS FIELD   prints that field of ProgramNames<BITNESS>, a string
                                 as the compiler reads it (program_names.py 64
                                 receiverWindowTitle), any other value as written
"""
import re
import sys
from pathlib import Path

HEADER = Path(__file__).resolve().with_name("program_names.h")


def c_strings(text):
    """The value of adjacent C string literals (L"..." or "..."), joined as the compiler joins them."""
    return "".join(re.sub(r'\\(.)', r'\1', m) for m in re.findall(r'L?"((?:[^"\\]|\\.)*)"', text))


def program_names(bitness, header=HEADER):
    """The fields of ProgramNames<bitness>, by the names the struct gives them: strings
    as their text, other values as written."""
    text = Path(header).read_text()
    struct = re.search(r"struct ProgramNames\s*\{(.*?)\};", text, re.S)
    match = re.search(rf"constexpr ProgramNames ProgramNames{bitness}\s*=\s*\{{(.*?)\}};", text, re.S)
    if not struct or not match:
        raise LookupError(f"program_names.h has no struct ProgramNames or no ProgramNames{bitness}")
    fields = re.findall(r"(\w+)\s*;", re.sub(r"//.*", "", struct.group(1)))
    values = [v.strip() for v in re.findall(r'\s*(L"(?:[^"\\]|\\.)*"|[^,]+)\s*(?:,|$)', match.group(1).strip())]
    if len(values) != len(fields):
        raise LookupError(f"ProgramNames{bitness} holds {len(values)} values for {len(fields)} fields")
    names = {field: c_strings(value) if value.startswith('L"') else value for field, value in zip(fields, values)}
    wanted = ("senderWindowTitle", "senderPartnerName", "receiverWindowTitle", "receiverPartnerName")
    missing = [field for field in wanted if field not in names]
    if missing:
        raise LookupError(f"ProgramNames{bitness} has no {', '.join(missing)}")
    return names


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip())
    try:
        names = program_names(int(sys.argv[1]))
    except (LookupError, ValueError) as error:
        sys.exit(f"program_names.py: {error}")
    if sys.argv[2] not in names:
        sys.exit(f"program_names.py: ProgramNames{sys.argv[1]} has no field {sys.argv[2]}")
    print(names[sys.argv[2]])


if __name__ == "__main__":
    main()
