#!/usr/bin/env python3
"""Every handler the system-call table names is reached in the kernel
images: the table refers to each handler weakly, with the signature its
argument record gives, so a handler defined with any other signature is a
different symbol and its slot answers as an unassigned one. The symbols of
each image (nm -C) must show no handler that the table references weakly
and unresolved while the image defines the same name otherwise.

    table_handlers_test.py IMAGE...
"""

import re
import subprocess
import sys

SYM = re.compile(r"^\s*[0-9a-f]*\s+([A-Za-z])\s+((?:compat_\d+_)?sys_\w+)\((.*)\)$")
failures = []
for image in sys.argv[1:]:
    nm = subprocess.run(["nm", "-C", image], check=True, capture_output=True, text=True).stdout
    wanted, defined = {}, {}
    for line in nm.splitlines():
        m = SYM.match(line)
        if not m:
            continue
        kind, name, sig = m.groups()
        if kind == "w":
            wanted[name] = sig
        elif kind in "TtWV":
            defined.setdefault(name, []).append(sig)
    if not wanted and not defined:
        failures.append("%s: no handlers found" % image)
    for name, sig in sorted(wanted.items()):
        if name in defined:
            failures.append("%s: the table calls %s(%s), the image defines %s" % (
                image, name, sig, " and ".join("%s(%s)" % (name, s) for s in defined[name])))
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
