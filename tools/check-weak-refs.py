#!/usr/bin/env python3
"""Fails when an executable holds a weak reference that nothing resolves
while a definition of the same name with another signature exists: a
prototype that drifted from its definition, so the reference stays null and
the caller's "absent" path runs for ever. A weak default beside a strong
definition of another signature is the same drift: the default never gives
way.

    check-weak-refs.py EXECUTABLE...
"""

import re
import subprocess
import sys

# A free function of the kernel: a plain name and its argument list.
FREE_FUNCTION = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*\([^()]*(\([^()]*\)[^()]*)*\)$")


def symbols(path):
    weak, defined, weakdef = set(), set(), set()
    out = subprocess.run(["nm", path], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        f = line.split()
        if len(f) == 2 and f[0] in ("w", "v"):
            weak.add(f[1])
        elif len(f) == 3 and f[1] in "TtWVDdBbRr":
            defined.add(f[2])
            if f[1] in "WV":
                weakdef.add(f[2])
    return weak - defined, defined, weakdef


def demangle(names):
    out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True,
                         text=True, check=True).stdout.splitlines()
    return dict(zip(names, out))


def base(text):
    i = text.find("(")
    return text if i < 0 else text[:i]


def check(path):
    unresolved, strong, weakdef = symbols(path)
    names = sorted(unresolved | strong)
    text = demangle(names)
    defined = {}
    for s in strong:
        defined.setdefault(base(text[s]), []).append(s)
    bad = []
    for w in sorted(unresolved):
        b = base(text[w])
        if b in defined:
            bad.append("%s: weak reference %s stays null; defined as %s"
                       % (path, text[w], ", ".join(sorted(text[s] for s in defined[b]))))
    for w in sorted(weakdef):
        if not FREE_FUNCTION.match(text[w]):
            continue
        b = base(text[w])
        others = [s for s in defined.get(b, [])
                  if s != w and s not in weakdef and FREE_FUNCTION.match(text[s])]
        if others:
            bad.append("%s: weak default %s never gives way to %s"
                       % (path, text[w], ", ".join(sorted(text[s] for s in others))))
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
