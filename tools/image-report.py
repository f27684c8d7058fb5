#!/usr/bin/env python3
"""Writes the report of a kernel image beside it (IMAGE.report): the
start-up routines it holds, and what this kernel does not contain, that is
every optional reference (weak and undefined) that nothing in the image
resolves.

    image-report.py [--libs LIST] [--devsw TABLE] IMAGE [FILES LIBDIR [ALLOWED]]
    image-report.py [--libs LIST] [--devsw TABLE] --check IMAGE FILES LIBDIR [ALLOWED]

LIST names the archives the image is linked from, one a line: every weak
reference in them is counted by kind, resolved or not. With FILES, a name
whose owner is a library a configuration can leave out (a "library" line
whose condition is not "always", or a driver's attachment) is of the kind
"configured-out option"; one the image defines otherwise is of the kind
"test stub": weak only so that a test executable linking less still links,
to be replaced by the area's stub library.

TABLE is the configuration's generated device-switch table: every slot it
names must have its driver's record in the image, or the device would be
missing from a kernel that was configured with it.

With FILES the report lists the faults of the image's optional references
and the counts by kind; --check also prints them and fails on a fault:
- with LIST, a weak reference of the kind "test stub";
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


def selectable_libraries(files):
    """Every library a configuration could select: name -> optional (no
    line selects it always)."""
    libs, always = set(), set()
    for raw in open(files):
        line = raw.split("#", 1)[0]
        p = line.split()
        if len(p) >= 2 and p[0] == "library":
            libs.add(p[1])
            if p[2:] == ["always"]:
                always.add(p[1])
        elif len(p) >= 2 and p[0] in ("attach", "defpseudo", "defpseudodev") and ":" in line:
            libs.add(line.split(":", 1)[1].strip())
    return {lib: lib not in always for lib in libs}


def archive_definitions(path):
    names = set()
    for line in nm(path, "--defined-only").splitlines():
        f = line.split(None, 2)
        if len(f) == 3 and f[1] in "TDBRVW":
            names.add(f[2])
    return names


def selectable_definitions(files, libdir):
    """Names a selectable library defines, and those an optional one does."""
    names, optional = set(), set()
    for lib, opt in selectable_libraries(files).items():
        for cand in ("lib%s_image.a" % lib, "lib%s.a" % lib):
            path = os.path.join(libdir, cand)
            if os.path.exists(path):
                defs = archive_definitions(path)
                names |= defs
                if opt:
                    optional |= defs
                break
    return names, optional


def weak_references(archives):
    refs = set()
    for path in archives:
        for line in nm(path, "--undefined-only").splitlines():
            f = line.split(None, 1)
            if len(f) == 2 and f[0] in ("w", "v") and not f[1].startswith(BY_DESIGN):
                refs.add(f[1])
    return refs


def main():
    args = sys.argv[1:]
    archives = None
    if args[:1] == ["--libs"] and len(args) > 1:
        archives = [l.strip() for l in open(args[1]) if l.strip()]
        args = args[2:]
    slots = []
    if args[:1] == ["--devsw"] and len(args) > 1:
        slots = re.findall(r'\{"(\w+)", -?\d+, -?\d+\}', open(args[1]).read())
        args = args[2:]
    check = args[:1] == ["--check"]
    if check:
        args = args[1:]
    if len(args) not in ((3, 4) if check else (1, 3, 4)):
        sys.exit(__doc__)
    image = args[0]
    missing, steps, local = image_symbols(image)
    lines = ["%s" % image,
             "start-up routines held (%d): %s" % (len(steps), " ".join(sorted(steps))),
             "what this kernel does not contain (%d optional references left unresolved):"
             % len(missing)]
    lines += ["  " + m for m in sorted(missing)]
    faults = ["device switch slot %s has no driver record in the image" % n
              for n in slots if "devsw_record_" + n not in local]
    kinds = None
    if len(args) > 1:
        defined, optional = selectable_definitions(args[1], args[2])
        allowed = set()
        if len(args) == 4:
            allowed = {l.split("#", 1)[0].strip() for l in open(args[3])} - {""}
        refs = weak_references(archives) if archives is not None else set(missing)
        kinds = {"configured-out option": 0, "test stub": 0}
        stubs = []
        for r in refs:
            if r in optional:
                kinds["configured-out option"] += 1
            elif r not in missing:
                kinds["test stub"] += 1
                stubs.append(r)
        lines.append("weak references by kind: %s" %
                     ", ".join("%s %d" % kv for kv in kinds.items()))
        for r in sorted(stubs):
            faults.append("weak reference %s: the image defines it and no configuration can "
                          "leave it out, so it is called strongly (a test that links less takes "
                          "a stub)" % r)
        for m in sorted(missing):
            if m in local:
                faults.append("weak reference %s stays null: the image defines it with internal "
                              "linkage" % m)
            elif m not in optional and m not in allowed:
                faults.append("weak reference %s: no library the configuration could select "
                              "defines it" % m)
        if check:
            for a in sorted(allowed - missing):
                print("%s: allowed reference %s is no longer there" % (image, a))
        lines.append("faults (%d):" % len(faults))
        lines += ["  " + f for f in faults]
    with open(image + ".report", "w") as f:
        f.write("\n".join(lines) + "\n")
    if check:
        for f in faults:
            print("%s: %s" % (image, f))
        print("%s: weak references by kind: %s" %
              (image, ", ".join("%s %d" % kv for kv in kinds.items())))
        print("%s: %d optional references unresolved, %d faults" %
              (image, len(missing), len(faults)))
    return 1 if check and faults else 0


if __name__ == "__main__":
    sys.exit(main())
