#!/usr/bin/env python3
"""Fails when an executable holds a weak reference that nothing resolves
while a definition of the same name with another signature exists: a
prototype that drifted from its definition, so the reference stays null and
the caller's "absent" path runs for ever.

    check-weak-refs.py EXECUTABLE...
"""

import subprocess
import sys


def symbols(path):
    weak, strong = set(), set()
    out = subprocess.run(["nm", path], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        f = line.split()
        if len(f) == 2 and f[0] in ("w", "v"):
            weak.add(f[1])
        elif len(f) == 3 and f[1] in "TtWVDdBbRr":
            strong.add(f[2])
    return weak - strong, strong


def demangle(names):
    out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True,
                         text=True, check=True).stdout.splitlines()
    return dict(zip(names, out))


def base(text):
    i = text.find("(")
    return text if i < 0 else text[:i]


def check(path):
    unresolved, strong = symbols(path)
    names = sorted(unresolved | strong)
    text = demangle(names)
    defined = {}
    for s in strong:
        defined.setdefault(base(text[s]), []).append(text[s])
    bad = []
    for w in sorted(unresolved):
        b = base(text[w])
        if b in defined:
            bad.append("%s: weak reference %s stays null; defined as %s"
                       % (path, text[w], ", ".join(sorted(defined[b]))))
    return bad


def main():
    bad = []
    for path in sys.argv[1:]:
        bad += check(path)
    for line in bad:
        print(line)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
