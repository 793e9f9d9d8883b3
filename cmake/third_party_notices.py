#!/usr/bin/env python3
"""Writes THIRD-PARTY-NOTICES.txt for one release zip.

third_party_notices.py OUT SYSROOT_LIB GCC_LIB OWN_LIB_DIR IMAGE=MAP...

Each MAP is the link map lld wrote for IMAGE (link.exe's format, whose last column
names "library:object" for what came out of an archive). Every library an image
took code from is sorted into this project's own, or one of the runtime parts
below; one the script does not know fails the build, so a new runtime part cannot
ship without its notice. The notices are read from the installed packages' own
copyright files: each part's copyright holders and its licences in full (the GPL
version 3 from base-files), without the packages' lists of files and without any
path of the machine that built it, which a Windows user has no use for.
"""
import fnmatch
import re
import sys
import textwrap
from pathlib import Path

MINGW_COPYRIGHT = Path("/usr/share/doc/mingw-w64-common/copyright")
GCC_COPYRIGHT = Path("/usr/share/doc/gcc-mingw-w64-base/copyright")
GPL3 = Path("/usr/share/common-licenses/GPL-3")

# Part name -> what it is, as the notices file introduces it.
PARTS = {
    "mingw-w64 runtime": "the mingw-w64 project's C runtime: the start-up code that runs before main or "
                         "wWinMain (crt2.o, crtbegin.o, crtend.o, libmingw32), its helpers (libmingwex, "
                         "the static parts of libmsvcrt) and the import libraries of the Windows DLLs",
    "winpthreads": "the mingw-w64 project's POSIX threads library (libwinpthread), which the C++ "
                   "runtime's threads, mutexes and condition variables run on",
    "libgcc": "GCC's low-level runtime library (libgcc, libgcc_eh: stack probes, integer arithmetic "
              "helpers, exception unwinding)",
    "libstdc++": "GCC's C++ standard library (libstdc++)",
    "libssp": "GCC's stack protector library (libssp: the check that ends a program whose stack was overwritten)",
}
GCC_PARTS = {"libgcc": ("libgcc", "libgcc_eh"), "libstdc++": ("libstdc++",), "libssp": ("libssp", "libssp_nonshared")}
WINPTHREADS_LIBS = ("libwinpthread", "libpthread")


def part_of(library, obj, sysroot_lib, gcc_lib, own_lib_dir):
    """The runtime part an archive (or, without one, an object file) belongs to; None for our own."""
    if not library:
        # Symbols the linker makes itself show as "<linker-defined>", "<absolute>" and the like.
        if obj.endswith((".obj", ".res")) or obj.startswith("<"):
            return None
        if (sysroot_lib / obj).is_file():
            return "mingw-w64 runtime"
        raise LookupError(f"object {obj} comes from no known folder")
    if (own_lib_dir / f"{library}.a").is_file():
        return None
    for part, names in GCC_PARTS.items():
        if library in names and (gcc_lib / f"{library}.a").is_file():
            return part
    if library in WINPTHREADS_LIBS and (sysroot_lib / f"{library}.a").is_file():
        return "winpthreads"
    if (sysroot_lib / f"{library}.a").is_file():
        return "mingw-w64 runtime"
    raise LookupError(f"library {library} (object {obj}) is none this release knows the licence of")


def source_stem(obj):
    """The source file's name without extension that a runtime object was compiled
    from: mingw-w64's archives name their members LIB_a-STEM.o or LIB_la-STEM.o."""
    return re.sub(r"^.*_l?a-", "", obj).rsplit(".", 1)[0]


def linked_parts(map_file, sysroot_lib, gcc_lib, own_lib_dir):
    """Each runtime part the image took code from, with the stems of its objects."""
    parts = {}
    publics = False
    for line in map_file.read_text(errors="replace").splitlines():
        if "Publics by Value" in line:
            publics = True
            continue
        match = re.match(r"^\s*[0-9a-f]{4}:[0-9a-f]{8}\s+\S+\s+[0-9a-f]{8,16}\s+(?:[fi]\s+)*(.+)$", line)
        if not publics or not match:
            continue
        source = match.group(1).strip()
        if source.startswith("internal .obj file created from .res files"):
            continue
        # "library:object" for archive members, the object alone otherwise.
        library, _, obj = source.rpartition(":")
        part = part_of(library, obj, sysroot_lib, gcc_lib, own_lib_dir)
        if part:
            parts.setdefault(part, set()).add(source_stem(obj))
    if not publics:
        raise LookupError(f"{map_file} has no list of public symbols")
    return parts


def paragraphs(text):
    return [p for p in re.split(r"\n\s*\n", text) if p.strip()]


def field(paragraph, name):
    match = re.search(rf"^{name}:[ \t]*(.*(?:\n[ \t].*)*)", paragraph, re.M)
    return match.group(1) if match else None


def unfold(value):
    """A multi-line field of a machine-readable copyright file as plain text: the
    continuation lines' indent dropped and " ." lines made empty."""
    lines = value.split("\n")
    out = [lines[0].strip()] if lines[0].strip() else []
    for line in lines[1:]:
        line = line[1:] if line.startswith(" ") else line.lstrip("\t")
        out.append("" if line.strip() == "." else line)
    return "\n".join(out).rstrip()


def linked_stanza(patterns, stems):
    """Whether a Files paragraph covers code linked in: a pattern for a whole folder
    ("dir/*") may hold any object, so it counts; so does a public header (under an
    include/ folder), whose inline code reaches the images through the code that
    includes it; a named source file counts only when its object is among STEMS."""
    for pattern in patterns:
        name = pattern.rsplit("/", 1)[-1]
        if name == "*" or "/include/" in pattern:
            return True
        if any(fnmatch.fnmatch(stem + extension, name) for stem in stems for extension in (".c", ".S", ".cpp")):
            return True
    return False


def mingw_notices(wanted, stems):
    """The copyright holders and licences of the Files paragraphs of mingw-w64's
    machine-readable copyright file whose patterns WANTED accepts and whose code was
    linked (STEMS: the linked objects' source names), then each licence's full text
    once (its own, or the stand-alone paragraph it names). The file lists themselves,
    mostly of headers, stay out: what was linked is said per image."""
    text = MINGW_COPYRIGHT.read_text()
    standalone = {}
    for p in paragraphs(text):
        if p.startswith("License:"):
            name, _, body = p.partition("\n")
            standalone[name.split(":", 1)[1].strip()] = unfold(body)
    holders, texts = [], {}
    for p in paragraphs(text):
        files = field(p, "Files")
        patterns = [pattern for pattern in (files or "").split() if wanted(pattern)]
        if not patterns or not linked_stanza(patterns, stems):
            continue
        name, _, body = field(p, "License").partition("\n")
        name = name.strip()
        holders.append("Copyright: " + "\n           ".join(line.strip() for line in unfold(field(p, "Copyright")).split("\n"))
                       + "\nLicence:   " + name)
        # "A and B" names two licences, each with a stand-alone text.
        for part in [name] if body.strip() else name.split(" and "):
            licence = unfold(body) if body.strip() else standalone.get(part)
            if not licence:
                raise LookupError(f"{MINGW_COPYRIGHT} gives no text of the licence {part}")
            texts.setdefault(part, licence)
    if not holders:
        raise LookupError(f"{MINGW_COPYRIGHT} names none of the files wanted")
    out = ["\n\n".join(holders), ""]
    for name, licence in texts.items():
        out += ["", f"Licence {name}:", "", licence, ""]
    return "\n".join(out).rstrip()


def between(text, start, end):
    """TEXT from the line starting with START up to and including the paragraph with END."""
    begin = text.index(start)
    finish = text.index(end, begin)
    finish = text.find("\n\n", finish)
    return text[begin:finish if finish >= 0 else len(text)].rstrip()


def gcc_notice():
    """GCC's copyright, the GCC Runtime Library Exception and the GPL version 3 it
    amends, both in full: the libraries' licence is the one with the other."""
    text = GCC_COPYRIGHT.read_text()
    return "\n\n".join([
        between(text, "GCC is Copyright", "Free Software Foundation, Inc."),
        "These libraries are licensed under the GNU General Public License, version 3\n"
        "or (at your option) any later version, with the GCC Runtime Library Exception,\n"
        "version 3.1. The exception's text and the licence's follow.",
        between(text, "GCC RUNTIME LIBRARY EXCEPTION", "requirements of the license of GCC."),
        GPL3.read_text().rstrip(),
    ])


def notice_text(part, stems):
    if part == "mingw-w64 runtime":
        return mingw_notices(lambda f: f == "*" or f.startswith("mingw-w64-crt/"), stems)
    if part == "winpthreads":
        return mingw_notices(lambda f: f.startswith("mingw-w64-libraries/winpthreads/") and "tests_pthread" not in f,
                             stems)
    return gcc_notice()


def main():
    out, sysroot_lib, gcc_lib, own_lib_dir = sys.argv[1], Path(sys.argv[2]), Path(sys.argv[3]), Path(sys.argv[4])
    images = {}
    try:
        for argument in sys.argv[5:]:
            image, _, map_file = argument.partition("=")
            images[image] = linked_parts(Path(map_file), sysroot_lib, gcc_lib, own_lib_dir)
    except LookupError as error:
        sys.exit(f"third_party_notices.py: {error}")
    used = [part for part in PARTS if any(part in parts for parts in images.values())]

    lines = ["Third-party notices", "===================", "",
             "The programs and libraries in this folder are this project's own code (see",
             "LICENSE.txt), built with clang against the mingw-w64 runtime and GCC's runtime",
             "libraries. Parts of those runtimes are linked into each file, so that it needs",
             "no DLL beyond Windows' own. Their copyright notices and licences follow, in",
             "full, for the parts named on each file's line below and no others.", "",
             "What each file holds", "--------------------"]
    width = max(len(image) for image in images) + 2
    for image in sorted(images, key=str.lower):
        lines.append(image.ljust(width) + ", ".join(part for part in PARTS if part in images[image]))
    lines.append("")
    # libgcc and libstdc++ come under one text, GCC's.
    sections = [(part,) for part in used if part not in GCC_PARTS] + [tuple(p for p in used if p in GCC_PARTS)]
    for section in filter(None, sections):
        title = section[0] if len(section) == 1 else ", ".join(section[:-1]) + " and " + section[-1]
        lines += [title, "-" * len(title), ""]
        for part in section:
            lines += textwrap.wrap(PARTS[part][0].upper() + PARTS[part][1:] + ".", 78) + [""]
        stems = set().union(*(parts.get(section[0], set()) for parts in images.values()))
        lines += [notice_text(section[0], stems), ""]
    text = "\n".join(lines) + "\n"
    if "/usr/" in text:
        sys.exit("third_party_notices.py: the notices name a path of this machine: "
                 + next(line for line in text.splitlines() if "/usr/" in line))
    # Windows users read it in Notepad: CRLF line ends.
    Path(out).write_bytes(text.replace("\n", "\r\n").encode("utf-8"))


if __name__ == "__main__":
    main()
