#!/usr/bin/env python3
"""Fails when an executable defines a handler of the native system-call list
without its record (SYSCALL_RECORD beside the handler): the table would
answer that call as an unimplemented one although the code is there. Prints
how many handlers and records it found.

    check-syscall-records.py MASTER EXECUTABLE...
"""

import re
import subprocess
import sys


def handlers(master):
    out = {}
    with open(master) as f:
        for line in f:
            p = line.split("#", 1)[0].split()
            if len(p) == 5 and p[1] == "STD" and p[2] != "nullop":
                out[p[2]] = int(p[0])
    return out


def check(path, std):
    nm = subprocess.run(["nm", "-C", "--defined-only", path], capture_output=True, text=True,
                        check=True).stdout
    defined, records = set(), set()
    for line in nm.splitlines():
        f = line.split(None, 2)
        if len(f) != 3:
            continue
        kind, name = f[1], f[2]
        if kind in "TtWw":
            b = name.split("(", 1)[0]
            if b in std:
                defined.add(b)
        m = re.fullmatch(r"(?:\(anonymous namespace\)::)?syscall_record_(\w+)", name)
        if m and kind in "DdRr" and m.group(1) in std:
            records.add(m.group(1))
    bad = 0
    for h in sorted(defined - records, key=lambda h: std[h]):
        print("%s: system call %d: %s is defined but has no record" % (path, std[h], h))
        bad += 1
    print("%s: %d handlers of %d, %d records, %d without a record" %
          (path, len(defined), len(std), len(records), bad))
    return bad


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    std = handlers(sys.argv[1])
    bad = sum(check(p, std) for p in sys.argv[2:])
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
