#!/usr/bin/env python3
"""What each part of the shipped module weighs, from the linker's map.

    sizes.py [--archive LIB.a ...] NAME=MAP[:FILE] ...

Each argument names a column, the link map of the module (GNU ld's, of the
Linux library or a DLL, or lld's of a DLL) and, after a colon, the shipped
file whose size the table ends with. lld's map names a member of an archive
by the member alone: the archives given with --archive say whose it is. The bytes of every input section that
lands in a loaded output section (code, read-only and written data, unwind
tables; no debug information, no zero-filled data) are added up by the part
the input came from. Prints a Markdown table.
"""
import os
import re
import subprocess
import sys

# The parts, in the table's order: (name, test on the input's path).
PARTS = [
    ("OS layer (src/os)", lambda p: "lp_os" in p),
    ("text helpers, trace log, locks (src/util)", lambda p: "lp_util" in p),
    ("transport (src/net)", lambda p: "lp_net" in p),
    ("codec and message set (src/schema)", lambda p: "lp_schema" in p),
    ("probe engine (src/xqos)", lambda p: "lp_xqos" in p),
    ("host layer (src/module)", lambda p: "lp_module" in p),
    ("component (src/component)", lambda p: "lp_component" in p),
    ("module run-time pieces and version resource", lambda p: "linkprobe.dir" in p),
    ("C++ library (libstdc++)", lambda p: "libstdc++" in p or "libsupc++" in p),
    ("winpthread", lambda p: "libpthread" in p or "winpthread" in p),
    ("libgcc", lambda p: "libgcc" in p),
    ("C run-time start-up and helpers", lambda p: re.search(
        r"(dllcrt2|crtbegin|crtend|crti|crtn|libmingw32|libmingwex|libmoldname)", p)),
    ("import tables of system DLLs", lambda p: re.search(r"lib[a-z0-9_]+\.a\(", p)),
]
OTHER = "linker-made (headers, dynamic-link tables, exports, relocations)"

# Sections GNU ld makes itself for a shared library, which its map lists
# under the first input file.
LINKER_MADE = re.compile(r"^\.(rela\.dyn|rela\.plt|dynsym|dynstr|dynamic|plt|plt\.got|plt\.sec|got|"
                         r"got\.plt|gnu\.hash|gnu\.version.*|eh_frame_hdr)$")

# Member name -> "archive(member)", from --archive.
MEMBERS = {}

# Output sections that take room in the file as loaded.
LOADED = re.compile(r"^\.(text|rdata|rodata|data|eh_fram|eh_frame|eh_frame_hdr|gcc_except_table|"
                    r"init_array|fini_array|ctors|dtors|CRT|tls|idata|edata|rsrc|pdata|xdata|"
                    r"buildid|plt|got|data\.rel\.ro|dynamic|dynsym|dynstr|gnu\.hash|gnu\.version.*|"
                    r"rela\.dyn|rela\.plt|init|fini)$")


def part_of(path):
    for name, test in PARTS:
        if test(path):
            return name
    return OTHER


def read_lld(lines):
    """lld's map: 'Address Size Align Out In Symbol'; after the three numbers
    an output section stands at once, an input section after 8 spaces, a
    symbol after 16."""
    sizes = {}
    output = None
    for line in lines[1:]:
        fields = line.split()
        if len(fields) < 4:
            continue
        text = line[24:]
        if not text.startswith(" "):
            output = text.strip()
        elif not text.startswith(" " * 9) and ":(" in text and LOADED.match(output or ""):
            path = text.strip().rsplit(":(", 1)[0]
            path = MEMBERS.get(path, path)
            sizes[part_of(path)] = sizes.get(part_of(path), 0) + int(fields[1], 16)
    return sizes


def read_gnu(lines):
    """GNU ld's map: output sections at column 0, inputs one space in, with
    address, size and file on the same line or the next."""
    sizes = {}
    output = None
    started = False
    pending = None
    entry = re.compile(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
    for line in lines:
        if line.startswith("Linker script and memory map"):
            started = True
            continue
        if not started:
            continue
        if line and not line[0].isspace():
            output = line.split()[0]
            pending = None
            continue
        if line.startswith(" *") or line.startswith("  "):
            if pending is not None:
                match = entry.match(line)
                if match:
                    add_gnu(sizes, output, match.group(2), match.group(3))
                pending = None
            continue
        if line.startswith(" ."):
            fields = line.split()
            if len(fields) >= 4 and fields[1].startswith("0x"):
                add_gnu(sizes, output, fields[2][2:], " ".join(fields[3:]))
                pending = None
            elif len(fields) == 1:
                pending = fields[0]
    return sizes


def add_gnu(sizes, output, size_hex, path):
    if output is None or not LOADED.match(output):
        return
    size = int(size_hex, 16)
    if size == 0:
        return
    part = OTHER if LINKER_MADE.match(output) else part_of(path)
    sizes[part] = sizes.get(part, 0) + size


def read_map(path):
    with open(path, encoding="utf-8", errors="replace") as handle:
        lines = handle.read().splitlines()
    if lines and lines[0].startswith("Address") and "Align Out" in lines[0]:
        return read_lld(lines)
    return read_gnu(lines)


def add_archive(path):
    listing = subprocess.run(["ar", "t", path], capture_output=True, text=True, check=True)
    name = os.path.basename(path)
    for member in listing.stdout.split():
        MEMBERS.setdefault(member, "%s(%s)" % (name, member))


def main():
    columns = []
    arguments = sys.argv[1:]
    while arguments and arguments[0] == "--archive":
        add_archive(arguments[1])
        arguments = arguments[2:]
    for argument in arguments:
        name, _, rest = argument.partition("=")
        map_path, _, shipped = rest.partition(":")
        columns.append((name, read_map(map_path), shipped))
    names = [name for name, _ in PARTS] + [OTHER]
    print("| part | " + " | ".join(name for name, _, _ in columns) + " |")
    print("|---|" + "---:|" * len(columns))
    for name in names:
        cells = [sizes.get(name, 0) for _, sizes, _ in columns]
        if any(cells):
            print("| %s | %s |" % (name, " | ".join(str(cell) for cell in cells)))
    totals = [sum(sizes.values()) for _, sizes, _ in columns]
    print("| **all loaded sections** | %s |" % " | ".join(str(total) for total in totals))
    files = [str(os.path.getsize(shipped)) if shipped else "" for _, _, shipped in columns]
    if any(files):
        print("| **shipped file, stripped** | %s |" % " | ".join(files))


if __name__ == "__main__":
    main()
