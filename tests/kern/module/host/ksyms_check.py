#!/usr/bin/env python3
"""Checks a dump of /dev/ksyms against the ARM objects its tables came
from, with arm-linux-gnueabi-readelf and nm as the oracle: the file parses
(five sections, 16-byte symbols, the symbol count in .symtab's info), and
its symbols are the objects' kept symbols, globals first and by name
within each table, in registration order.

    ksyms_check.py DUMP KERNEL_OBJ MODULE_OBJ with-module|kernel-only
"""

import re
import subprocess
import sys

READELF = "arm-linux-gnueabi-readelf"
NM = "arm-linux-gnueabi-nm"


def run(*args):
    return subprocess.run(args, capture_output=True, text=True, check=True).stdout


def symbols(path):
    """(name, value, type, bind, ndx) of every symbol readelf lists."""
    out = []
    for line in run(READELF, "-s", "-W", path).splitlines():
        m = re.match(r"\s*\d+:\s+([0-9a-f]+)\s+\d+\s+(\w+)\s+(\w+)\s+\w+\s+(\S+)\s*(.*)$", line)
        if m:
            out.append((m.group(5), int(m.group(1), 16), m.group(2), m.group(3), m.group(4)))
    return out


def group(sym):
    return 0 if sym[3] == "GLOBAL" else 1


def kept(path):
    """The object's symbols after the keep rules."""
    keep = []
    for name, value, typ, bind, ndx in symbols(path):
        # readelf names a section symbol after its section; its own name is empty.
        if name == "" or ndx == "UND" or typ in ("FILE", "SECTION"):
            continue
        if typ == "NOTYPE" and (name == "gcc2_compiled." or (name == "*ABS*" and value == 0)):
            continue
        keep.append((name, value, typ, bind))
    return keep


def ordered(table):
    """Globals first, then by name (the order among equal names is free)."""
    keys = [(group(s), s[0].encode()) for s in table]
    return keys == sorted(keys)


def section_rows(text):
    """Name, entry size and info of each section readelf -S -W lists."""
    rows = []
    for line in text.splitlines():
        m = re.match(r"\s*\[\s*(\d+)\]\s(.*)$", line)
        if not m or m.group(1) == "0":
            continue
        f = m.group(2).split()
        # Name Type Addr Off Size ES [Flg] Lk Inf Al
        rows.append((f[0], f[5], int(f[-2])))
    return rows


def main():
    dump, kobj, mobj, mode = sys.argv[1:5]
    bad = []
    hdr = run(READELF, "-h", dump)
    for want in ("ELF32", "Number of section headers:         5",
                 "Size of section headers:           40 (bytes)",
                 "Section header string table index: 3"):
        if want not in hdr:
            bad.append("header lacks %r" % want)
    rows = section_rows(run(READELF, "-S", "-W", dump))
    names = [r[0] for r in rows]
    if names != [".symtab", ".strtab", ".shstrtab", ".bss"]:
        bad.append("sections %r" % names)
    tables = [kept(kobj)] + ([kept(mobj)] if mode == "with-module" else [])
    got = [(n, v, t, b) for n, v, t, b, _ in symbols(dump)]
    ndx = {x for *_, x in symbols(dump)}
    for name, es, info in rows:
        if name == ".symtab":
            if es != "10":
                bad.append(".symtab entry size %s" % es)
            if info != len(got):
                bad.append(".symtab info %d, %d symbols" % (info, len(got)))
    if ndx != {"4"}:
        bad.append("section indexes %r" % ndx)
    at = 0
    for want in tables:
        part = got[at:at + len(want)]
        at += len(want)
        if sorted(part) != sorted(want):
            bad.append("symbols differ:\n dump   %r\n wanted %r" % (sorted(part), sorted(want)))
        if not ordered(part):
            bad.append("table out of order: %r" % part)
    if at != len(got):
        bad.append("%d symbols, %d wanted" % (len(got), at))
    # nm reads the file and names every global function and object.
    nm_names = {l.split()[-1] for l in run(NM, "-a", dump).splitlines() if l.strip()}
    globals_ = {s[0] for t in tables for s in t if s[3] == "GLOBAL" and s[2] in ("FUNC", "OBJECT")}
    if not globals_ <= nm_names or not nm_names <= {s[0] for t in tables for s in t}:
        bad.append("nm lists %r, globals %r" % (sorted(nm_names), sorted(globals_)))
    for b in bad:
        print("ksyms_check: %s" % b)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
