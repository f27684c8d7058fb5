#!/usr/bin/env python3
"""The docs' "Temporary, until" lists against the tree.

    check-docs-temporary.py ROOT

Each page of ROOT/docs has at most one "## Temporary, until" list, after
every other heading.  Each entry of it names what it waits for, as
"(waits for `name`)" (what lands then) or "(until `name` is gone)" (the
stand-in that goes then), more names separated by commas: a name with a
"/" is a file or folder of the tree, any other a symbol (a function,
record, record member, variable or macro defined in the tree's sources).
The check fails when an entry names nothing, when what it waits for
already exists, or when the stand-in it names is gone: the entry is
stale.  Prints the figures it checked.
"""

import os
import re
import sys

root = sys.argv[1]
docs = os.path.join(root, "docs")
faults = []

SKIP_DIR = re.compile(r"^(\.git|build.*|out|__pycache__|docs|fixture.*)$")
SOURCES = (".cc", ".c", ".h", ".S", ".py", ".sh", ".cmake")
NAMES = r"((?:`[^`]+`(?:,\s*|\s+or\s+|\s+and\s+)?)+)"
WAITS = re.compile(r"\(waits for %s\)" % NAMES)
GONE = re.compile(r"\(until %s (?:is|are) gone\)" % NAMES)


def source_files():
    for d, subdirs, files in os.walk(root):
        subdirs[:] = [s for s in subdirs if not SKIP_DIR.match(s)]
        for f in files:
            if f.endswith(SOURCES):
                yield os.path.join(d, f)


def definition_patterns(sym):
    s = re.escape(sym)
    return [
        # a function: its name at the start of the line (the return type
        # on the line above), or after the type; not a prototype
        re.compile(r"^(?:[A-Za-z_][\w:<>*& \t]*[ \t*&])?%s[ \t]*\([^;]*$" % s, re.M),
        re.compile(r"^(?:struct|union|class|enum)[ \t]+%s[ \t]*(?:\{|:[^:]|$)" % s, re.M),
        re.compile(r"^#\s*define\s+%s\b" % s, re.M),
        # a variable at file scope
        re.compile(r"^(?!extern|typedef|return)[A-Za-z_][\w:<>*& \t]*[ \t*]%s[ \t]*(?:\[[^\]]*\])?[ \t]*(?:=[^=]|;)" % s, re.M),
        # a record member (a name specific enough not to be met elsewhere)
        re.compile(r"^[ \t]+[A-Za-z_][\w:<>*& \t]*[ \t*]%s[ \t]*(?:\[[^\]]*\])?;" % s, re.M),
        # a Python or shell function
        re.compile(r"^(?:def[ \t]+%s[ \t]*\(|%s[ \t]*\(\)[ \t]*\{)" % (s, s), re.M),
    ]


_texts = None


def defined(sym):
    global _texts
    if _texts is None:
        _texts = []
        for p in source_files():
            try:
                with open(p, encoding="utf-8", errors="replace") as f:
                    _texts.append((p, f.read()))
            except OSError:
                pass
    pats = definition_patterns(sym)
    for p, t in _texts:
        if sym not in t:
            continue
        for pat in pats:
            m = pat.search(t)
            if m:
                line = t.count("\n", 0, m.start()) + 1
                return "%s:%d" % (os.path.relpath(p, root), line)
    return None


def exists(name):
    if "/" in name:
        return "exists" if os.path.exists(os.path.join(root, name)) else None
    where = defined(name)
    return "%s defines" % where if where else None


pages = sorted(p for p in os.listdir(docs) if p.endswith(".md"))
entries = 0
for page in pages:
    lines = open(os.path.join(docs, page), encoding="utf-8").read().split("\n")
    heads = [(i, l) for i, l in enumerate(lines) if l.startswith("#")]
    temps = [(i, l) for i, l in heads if re.match(r"^#+ Temporary", l)]
    if not temps:
        continue
    if len(temps) > 1:
        faults.append("docs/%s: %d \"Temporary\" lists, one is kept" % (page, len(temps)))
    i, head = temps[-1]
    if head != "## Temporary, until":
        faults.append("docs/%s:%d: the list's heading is \"%s\"" % (page, i + 1, head))
    if heads[-1][0] != i:
        faults.append("docs/%s:%d: a heading follows the \"Temporary, until\" list" % (page, heads[-1][0] + 1))
    # Entries: a "- " line and its continuation lines.
    items = []
    for n in range(i + 1, len(lines)):
        l = lines[n]
        if l.startswith("#"):
            break
        if l.startswith("- "):
            items.append([n + 1, l])
        elif items and l.strip():
            items[-1][1] += " " + l.strip()
    for n, text in items:
        entries += 1
        waits, gone = WAITS.search(text), GONE.search(text)
        if not waits and not gone:
            faults.append("docs/%s:%d: the entry names nothing it waits for" % (page, n))
            continue
        for name in re.findall(r"`([^`]+)`", waits.group(1)) if waits else []:
            where = exists(name)
            if where:
                faults.append("docs/%s:%d: waits for %s, which %s" % (page, n, name, where))
        for name in re.findall(r"`([^`]+)`", gone.group(1)) if gone else []:
            if not exists(name):
                faults.append("docs/%s:%d: waits until %s is gone, and it is" % (page, n, name))

print("temporary lists: %d entries in %d pages" % (entries, len(pages)))
for f in faults:
    print(f)
sys.exit(1 if faults else 0)
