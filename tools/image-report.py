#!/usr/bin/env python3
"""Writes the report of a kernel image beside it (IMAGE.report): the
start-up routines it holds, and what this kernel does not contain, that is
every optional reference (weak and undefined) that nothing in the image
resolves.

    image-report.py IMAGE
    image-report.py --check IMAGE FILES LIBDIR [ALLOWED]

With --check it also fails on a fault of the image's optional references,
listing them in the report and printing the counts:
- a weak reference left null although the image defines the name with
  internal linkage (a static or anonymous-namespace definition the
  reference can never reach);
- a weak reference that no library the configuration could select defines
  (every "library NAME ..." line of FILES, found in LIBDIR as
  libNAME_image.a or libNAME.a): its owner is no option a configuration can
  leave out, so the reference is a name that drifted or was never written.
  ALLOWED, when given, names references (one demangled name a line) that
  are being mended elsewhere; an entry the image no longer has is printed,
  not a fault.
"""

import os
import re
import subprocess
import sys

# Link-set bounds are weak by design (an empty set has none), and so is
# the host's profiling hook.
BY_DESIGN = ("__start_link_set_", "__stop_link_set_", "__gmon_start__")


def nm(path, *flags):
    return subprocess.run(["nm", "-C", *flags, path], capture_output=True, text=True,
                          check=True).stdout


def image_symbols(image):
    missing, steps, local = set(), set(), set()
    for line in nm(image).splitlines():
        if line.startswith(" "):
            kind, name = line.split(None, 1)
            # A versioned name is a host library's (the sanitizer runtime's),
            # never the kernel's.
            if kind in ("w", "v") and not name.startswith(BY_DESIGN) and "@" not in name:
                missing.add(name)
            continue
        f = line.split(None, 2)
        if len(f) != 3:
            continue
        m = re.fullmatch(r"init_step_(\w+)", f[2])
        if m:
            steps.add(m.group(1))
        if f[1] in "tdbr":
            local.add(re.sub(r"^\(anonymous namespace\)::", "", f[2]))
    return missing, steps, local


def selectable_definitions(files, libdir):
    names = set()
    for raw in open(files):
        line = raw.split("#", 1)[0]
        p = line.split()
        # A library line, or the library after an attachment's or a
        # pseudo-device's colon.
        if len(p) >= 2 and p[0] == "library":
            lib = p[1]
        elif p and p[0] in ("attach", "defpseudo", "defpseudodev") and ":" in line:
            lib = line.rsplit(":", 1)[1].strip()
            if not lib:
                continue
        else:
            continue
        for cand in ("lib%s_image.a" % lib, "lib%s.a" % lib):
            path = os.path.join(libdir, cand)
            if os.path.exists(path):
                for line in nm(path, "--defined-only").splitlines():
                    f = line.split(None, 2)
                    if len(f) == 3 and f[1] in "TDBRVW":
                        names.add(f[2])
                break
    return names


def main():
    args = sys.argv[1:]
    check = args[:1] == ["--check"]
    if check:
        args = args[1:]
    if (not check and len(args) != 1) or (check and len(args) not in (3, 4)):
        sys.exit(__doc__)
    image = args[0]
    missing, steps, local = image_symbols(image)
    lines = ["%s" % image,
             "start-up routines held (%d): %s" % (len(steps), " ".join(sorted(steps))),
             "what this kernel does not contain (%d optional references left unresolved):"
             % len(missing)]
    lines += ["  " + m for m in sorted(missing)]
    faults = []
    if check:
        defined = selectable_definitions(args[1], args[2])
        allowed = set()
        if len(args) == 4:
            allowed = {l.split("#", 1)[0].strip() for l in open(args[3])} - {""}
        for m in sorted(missing):
            if m in local:
                faults.append("weak reference %s stays null: the image defines it with internal "
                              "linkage" % m)
            elif m not in defined and m not in allowed:
                faults.append("weak reference %s: no library the configuration could select "
                              "defines it" % m)
        for a in sorted(allowed - missing):
            print("%s: allowed reference %s is no longer there" % (image, a))
        lines.append("faults (%d):" % len(faults))
        lines += ["  " + f for f in faults]
    with open(image + ".report", "w") as f:
        f.write("\n".join(lines) + "\n")
    if check:
        for f in faults:
            print("%s: %s" % (image, f))
        print("%s: %d optional references unresolved, %d faults" %
              (image, len(missing), len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
