#!/usr/bin/env python3
"""Writes the system-call fuzzer's tables: every ioctl request word the
kernel's headers define, and the character devices of a configuration.

    gen_fuzz_tables.py OUT_HEADER SOURCE_DIR MAJORS_FILE

Request words come from the `_IO`/`_IOR`/`_IOW`/`_IOWR` forms (a length
given as `sizeof` of a record is that record's checked size, from its
`static_assert`) and from the hexadecimal words that have the shape of a
request: one direction, a printable group and, without data, no length.
The devices are the configured character majors of the majors file.
"""

import os
import re
import sys

out, src, majors = sys.argv[1:4]
DIRS = ["sys", "net", "dev", "netinet", "netinet6", "net80211", "netbt", "netsmb", "opencrypto",
        "dist", "fs", "miscfs", "ufs", "coda", "nfs"]
BASIC = {"int": 4, "int32_t": 4, "uint32_t": 4, "u_int": 4, "unsigned int": 4, "int16_t": 2,
         "uint16_t": 2, "int64_t": 8, "uint64_t": 8, "char": 1, "u_char": 1, "uint8_t": 1,
         "wdog_mode": 4}
DIR = {"_IO": 0x20000000, "_IOR": 0x40000000, "_IOW": 0x80000000, "_IOWR": 0xc0000000,
       "AUDIO_IOWR": 0xc0000000}

headers = []
for d in DIRS:
    for root, _, files in os.walk(os.path.join(src, d)):
        headers += [os.path.join(root, f) for f in files if f.endswith(".h")]
headers.sort()
texts = {h: open(h, errors="replace").read() for h in headers}

sizes = {}
for root, _, files in os.walk(src):
    if "/tests" in root or "/build" in root or "/." in root:
        continue
    for f in files:
        if f.endswith(".h"):
            t = open(os.path.join(root, f), errors="replace").read()
            for m in re.finditer(r"static_assert\(sizeof\(\s*((?:struct |union )?\w+)\s*\)\s*==\s*(\d+)", t):
                sizes.setdefault(m.group(1), int(m.group(2)))


def number(tok):
    tok = tok.strip()
    m = re.fullmatch(r"'(\\?.)'", tok)
    if m:
        c = m.group(1)
        return ord(c[-1]) if not c.startswith("\\") else None
    m = re.fullmatch(r"sizeof\s*\(\s*(.+?)\s*\)", tok)
    if m:
        t = m.group(1)
        return BASIC.get(t, sizes.get(t))
    try:
        return int(tok.rstrip("uUlL"), 0)
    except ValueError:
        return None


def shaped(w):
    d, length, group = w & 0xe0000000, (w >> 16) & 0x1fff, (w >> 8) & 0xff
    if not 0x20 <= group <= 0x7e:
        return False
    return (d == 0x20000000 and length == 0) or d in (0x40000000, 0x80000000, 0xc0000000)


words, unresolved = set(), 0
FORM = re.compile(r"\b(_IOWR|_IOW|_IOR|_IO|AUDIO_IOWR)\s*\(\s*('[^']*'|\w+)\s*,\s*(\w+)\s*(?:,\s*([^()]*(?:\([^()]*\))?[^()]*?))?\s*\)")
HEX = re.compile(r"\b[A-Z][A-Z0-9_]*\s*(?:=|\s)\s*\(?\s*(0x[0-9a-fA-F]{8})[uUlL]*\b")
for h in headers:
    t = texts[h]
    for m in FORM.finditer(t):
        kind, g, n, ln = m.groups()
        g, n = number(g), number(n)
        ln = 0 if ln is None else number(ln)
        if g is None or n is None or ln is None:
            unresolved += 1
            continue
        words.add(DIR[kind] | ((ln & 0x1fff) << 16) | (g << 8) | n)
    for m in HEX.finditer(t):
        w = int(m.group(1), 16)
        if shaped(w):
            words.add(w)

devs = []
for line in open(majors):
    f = line.split()
    if len(f) < 4 or f[0] != "device-major" or f[2] != "char" or f[-1] == "-":
        continue
    name, major = f[1], int(f[3])
    # The root's own disk and raw memory stay out: writing them is
    # root's right, not a kernel fault. /dev/null and /dev/zero stand
    # for the memory device.
    if name in ("wd", "dk", "swap"):
        continue
    minors = (2, 12) if name == "mem" else (0,)
    devs += [(name, major, m) for m in minors]

with open(out + ".tmp", "w") as o:
    o.write("// Made by gen_fuzz_tables.py from the kernel's headers and its majors.\n")
    o.write("// %d request words (%d forms left unresolved).\n" % (len(words), unresolved))
    o.write("static const uint32_t ioctl_words[] = {\n")
    ws = sorted(words)
    for i in range(0, len(ws), 6):
        o.write("\t" + " ".join("0x%08x," % w for w in ws[i:i + 6]) + "\n")
    o.write("};\n")
    o.write("static const struct fz_dev { const char *name; uint16_t major, minor; } fz_devs[] = {\n")
    for name, major, minor in devs:
        o.write('\t{"/dev/%s%s", %d, %d},\n' % (name, minor if name == "mem" else "", major, minor))
    o.write("};\n")
os.replace(out + ".tmp", out)
