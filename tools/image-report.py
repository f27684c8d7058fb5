#!/usr/bin/env python3
"""Writes the report of a kernel image beside it (IMAGE.report): the
start-up routines it holds, and what this kernel does not contain, that is
every optional reference (weak and undefined) that nothing in the image
resolves.

    image-report.py IMAGE
"""

import re
import subprocess
import sys


def main():
    image = sys.argv[1]
    out = subprocess.run(["nm", "-C", image], capture_output=True, text=True, check=True).stdout
    missing, steps = set(), set()
    for line in out.splitlines():
        if line.startswith(" "):
            kind, name = line.split(None, 1)
            if kind in ("w", "v"):
                missing.add(name)
            continue
        f = line.split(None, 2)
        if len(f) == 3:
            m = re.fullmatch(r"init_step_(\w+)", f[2])
            if m:
                steps.add(m.group(1))
    # Link-set bounds are weak by design (an empty set has none), and so is
    # the host's profiling hook.
    missing = {m for m in missing
               if not m.startswith(("__start_link_set_", "__stop_link_set_", "__gmon_start__"))}
    lines = ["%s" % image,
             "start-up routines held (%d): %s" % (len(steps), " ".join(sorted(steps))),
             "what this kernel does not contain (%d optional references left unresolved):"
             % len(missing)]
    lines += ["  " + m for m in sorted(missing)]
    with open(image + ".report", "w") as f:
        f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
