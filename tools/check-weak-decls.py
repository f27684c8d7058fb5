#!/usr/bin/env python3
"""Fails on a weak re-declaration in a .cc of a name that a tracked header
declares: the caller must include the owner's header and write
"#pragma weak NAME" after it, so that the weak reference has the owner's
type. A weak definition (a default on purpose) is not a re-declaration.
Prints how many weak re-declarations remain and how many of them a header
declares.

    check-weak-decls.py ROOT

Not counted as faults: a name whose only headers are the port's (arch/),
which machine-independent code may not include, and the entries of
tools/weak-decls.exempt under ROOT ("file name  # why"), each a header
that cannot be included there yet. An exempt entry that no longer occurs
is a fault, so the list only shrinks.
"""

import os
import re
import subprocess
import sys

WEAK_ATTR = re.compile(r"__attribute__\s*\(\(\s*(?:__)?weak(?:__)?\s*\)\)")
ATTRS = re.compile(r"__attribute__\s*\(\((?:[^()]|\([^()]*\))*\)\)")
PRAGMA = re.compile(r"^\s*#\s*pragma\s+weak\s+(\w+)\s*$")
# A file-scope declaration that ends on its line: a prototype or an extern.
DECL = re.compile(r"^(?!\s)(?!#)(?!return\b)[^;{}=]*?\b(\w+)\s*(\([^;{}]*\))?\s*(?:__attribute__\s*\(\([^;]*\)\))?\s*;\s*(//.*)?$")


# The check's own drifted fixture, run as a tree of its own.
FIXTURE = "tests/tools/weak_decls/fixture/"


def tracked(root, pattern):
    out = subprocess.run(["git", "-C", root, "ls-files", pattern], capture_output=True,
                         text=True, check=True).stdout.split()
    return [f for f in out if os.path.isfile(os.path.join(root, f)) and
            not f.startswith(FIXTURE)]


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def header_names(root):
    names = {}
    for h in tracked(root, "*.h"):
        text = strip_comments(open(os.path.join(root, h), errors="replace").read())
        for line in text.splitlines():
            if line.lstrip().startswith("#"):
                continue
            for m in re.finditer(r"(?<![\w*(])(\w+)\s*\(", line):
                names.setdefault(m.group(1), set()).add(h)
            m = re.match(r"^\s*extern\s+[^(;]*?\b(\w+)\s*(\[[^\]]*\])?\s*;", line)
            if m:
                names.setdefault(m.group(1), set()).add(h)
    return names


def exempt_list(root):
    entries = {}
    path = os.path.join(root, "tools", "weak-decls.exempt")
    if os.path.exists(path):
        for raw in open(path):
            line = raw.split("#", 1)[0].split()
            if len(line) == 2:
                entries[(line[0], line[1])] = False
    return entries


def redeclarations(root):
    """(file, line, name, weak-by-pragma) of every weak re-declaration."""
    found = []
    for f in tracked(root, "*.cc"):
        lines = strip_comments(open(os.path.join(root, f), errors="replace").read()).splitlines()
        pragmas = {}
        for i, line in enumerate(lines, 1):
            m = PRAGMA.match(line)
            if m:
                pragmas[m.group(1)] = i
        for i, line in enumerate(lines, 1):
            weak = WEAK_ATTR.search(line) is not None
            bare = ATTRS.sub(" ", line)
            m = DECL.match(bare)
            if not m:
                continue
            fn = re.search(r"\b(\w+)\s*\(", bare)
            name = fn.group(1) if fn else m.group(1)
            if name in ("void", "int", "char", "long", "const", "struct", "extern"):
                continue
            if weak or name in pragmas:
                found.append((f, i, name))
    return found


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    names = header_names(root)
    exempt = exempt_list(root)
    found = redeclarations(root)
    bad, port, listed = [], 0, 0
    for f, i, n in found:
        if n not in names:
            continue
        if not f.startswith("arch/") and all(h.startswith("arch/") for h in names[n]):
            port += 1
        elif (f, n) in exempt:
            exempt[(f, n)] = True
            listed += 1
        else:
            bad.append((f, i, n))
    for f, i, n in bad:
        print("%s:%d: weak re-declaration of %s, which %s declares: include it and write "
              "#pragma weak %s" % (f, i, n, sorted(names[n])[0], n))
    stale = [k for k, seen in exempt.items() if not seen]
    for f, n in stale:
        print("tools/weak-decls.exempt: %s %s no longer occurs: remove the entry" % (f, n))
    print("weak re-declarations in .cc files: %d; of names a header declares: %d "
          "(the port's contracts %d, exempt %d, faults %d)" %
          (len(found), port + listed + len(bad), port, listed, len(bad)))
    sys.exit(1 if bad or stale else 0)


if __name__ == "__main__":
    main()
