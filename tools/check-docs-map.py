#!/usr/bin/env python3
"""The documentation map against the tree.

    check-docs-map.py ROOT

docs/README.md's folder table must name every top-level folder of ROOT,
and every folder one level below dev/, fs/, net*/ and arch/, exactly once,
each with pages that exist; every page of docs/ must be named in the map;
the top-level README's Layout must name every top-level folder; and every
relative link of docs/*.md and README.md must reach a file.  Prints the
figures it checked; exits 1 with a line per fault.
"""

import os
import re
import subprocess
import sys

root = sys.argv[1]
docs = os.path.join(root, "docs")
faults = []

# Folders the build and the editor leave behind are not the tree's.
SKIP = re.compile(r"^(\.git|build.*|out|__pycache__)$")
SECOND = re.compile(r"^(dev|fs|net.*|arch)$")


def tracked():
    """The folders holding files git tracks, in a work tree: what a test
    run or an editor leaves beside them is not the tree's."""
    if not os.path.exists(os.path.join(root, ".git")):
        return None
    r = subprocess.run(["git", "-C", root, "ls-files"], capture_output=True, text=True)
    if r.returncode != 0:
        return None
    dirs = set()
    for path in r.stdout.splitlines():
        parts = path.split("/")
        for i in range(1, min(len(parts), 3)):
            dirs.add("/".join(parts[:i]))
    return dirs


def folders():
    known = tracked()

    def keep(rel):
        return known is None or rel in known
    top = sorted(d for d in os.listdir(root)
                 if os.path.isdir(os.path.join(root, d)) and not SKIP.match(d) and keep(d))
    out = list(top)
    for d in top:
        if SECOND.match(d):
            out += sorted(d + "/" + s for s in os.listdir(os.path.join(root, d))
                          if os.path.isdir(os.path.join(root, d, s)) and not SKIP.match(s)
                          and keep(d + "/" + s))
    return top, out


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


top, wanted = folders()
readme = read(os.path.join(docs, "README.md"))

# Rows of the folder table: | `folder/` | [page](page.md), ... | what |
rows = {}
row = re.compile(r"^\|\s*`([^`]+)/`\s*\|([^|]*)\|")
link = re.compile(r"\[[^\]]*\]\(([^)#\s]+)(#[^)]*)?\)")
for n, line in enumerate(readme.split("\n"), 1):
    m = row.match(line)
    if not m:
        continue
    folder = m.group(1)
    pages = [p for p, _ in link.findall(m.group(2))]
    if folder in rows:
        faults.append("docs/README.md:%d: %s/ is named twice" % (n, folder))
    rows[folder] = pages
    if not pages:
        faults.append("docs/README.md:%d: %s/ names no page" % (n, folder))
    for p in pages:
        if not os.path.isfile(os.path.join(docs, p)):
            faults.append("docs/README.md:%d: %s/ names %s, which does not exist" % (n, folder, p))
    if not os.path.isdir(os.path.join(root, folder)):
        faults.append("docs/README.md:%d: %s/ is not a folder of the tree" % (n, folder))

for f in wanted:
    if f not in rows:
        faults.append("docs/README.md: no row for %s/" % f)

# Every page is on the map.
named = set(p for p, _ in link.findall(readme))
for p in sorted(os.listdir(docs)):
    if p.endswith(".md") and p != "README.md" and p not in named:
        faults.append("docs/README.md: %s is on no row" % p)

# The top-level README's Layout names the same top-level folders.
top_readme = os.path.join(root, "README.md")
if os.path.isfile(top_readme):
    text = read(top_readme)
    m = re.search(r"^## Layout\n(.*?)(?=^## |\Z)", text, re.S | re.M)
    layout = m.group(1) if m else ""
    for f in top:
        if not re.search(r"`%s/" % re.escape(f), layout):
            faults.append("README.md: the Layout does not name %s/" % f)

# Relative links reach files.
pages = [os.path.join(docs, p) for p in sorted(os.listdir(docs)) if p.endswith(".md")]
if os.path.isfile(top_readme):
    pages.append(top_readme)
links = 0
for page in pages:
    for n, line in enumerate(read(page).split("\n"), 1):
        for target, _ in link.findall(line):
            if re.match(r"^[a-z]+:", target):
                continue
            links += 1
            if not os.path.exists(os.path.join(os.path.dirname(page), target)):
                faults.append("%s:%d: link to %s, which does not exist"
                              % (os.path.relpath(page, root), n, target))

print("docs map: %d folders, %d rows, %d pages, %d links" % (len(wanted), len(rows), len(pages), links))
for f in faults:
    print(f)
sys.exit(1 if faults else 0)
