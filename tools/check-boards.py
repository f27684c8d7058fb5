#!/usr/bin/env python3
"""The boards against their page and the run command.

    check-boards.py ROOT

Every configuration (arch/*/<board>/conf/NAME with majors.NAME beside it
and config lines) has a row in docs/boards.md's table, and a table row
names no configuration that is gone; each declares its userland and a
boot line for every image; run.sh names no board (no configuration's
name, board line's name or board folder's). Prints what it checked;
exits 1 with a line per fault.
"""

import glob
import os
import re
import sys

root = sys.argv[1]
faults = []


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def words(text, word):
    return re.match(r"\s*%s\s" % word, text) is not None


confs = {}      # name -> path
names = set()   # every board name: configurations, board lines, folders
for path in sorted(glob.glob(os.path.join(root, "arch", "*", "*", "conf", "*"))):
    name = os.path.basename(path)
    folder = os.path.basename(os.path.dirname(os.path.dirname(path)))
    names.add(folder)
    text = read(path)
    for m in re.finditer(r"^board\s+(\w+):", text, re.M):
        names.add(m.group(1))
    if not os.path.exists(os.path.join(os.path.dirname(path), "majors." + name)):
        continue
    if not re.search(r"^config\s", text, re.M):
        continue
    confs[name] = path
    names.add(name)

for name, path in sorted(confs.items()):
    rel = os.path.relpath(path, root)
    lines = [l.split("#", 1)[0].split() for l in read(path).split("\n")]
    images = [l[1] for l in lines if len(l) > 1 and l[0] == "config"]
    booted = [l[1] for l in lines if len(l) > 1 and l[0] == "boot"]
    if not any(l and l[0] == "userland" for l in lines):
        faults.append("%s: no userland line" % rel)
    for image in images:
        if image not in booted:
            faults.append("%s: %s has no boot line" % (rel, image))

page = os.path.join(root, "docs", "boards.md")
rows = {}
if not os.path.isfile(page):
    faults.append("docs/boards.md: no such page")
else:
    for n, line in enumerate(read(page).split("\n"), 1):
        m = re.match(r"^\|\s*`([A-Z][A-Z0-9_]*)`\s*\|", line)
        if m:
            rows[m.group(1)] = n
    for name in sorted(confs):
        if name not in rows:
            faults.append("docs/boards.md: no row for the configuration %s" % name)
    for name, n in sorted(rows.items()):
        if name not in confs:
            faults.append("docs/boards.md:%d: a row for %s, which is no configuration" % (n, name))

run = os.path.join(root, "run.sh")
if os.path.isfile(run) and names:
    alts = "|".join(sorted((re.escape(n) for n in names), key=len, reverse=True))
    pat = re.compile(r"(^|[^A-Za-z0-9])(%s)([^A-Za-z0-9]|$)" % alts, re.I)
    for n, line in enumerate(read(run).split("\n"), 1):
        m = pat.search(line)
        if m:
            faults.append("run.sh:%d: names the board %s" % (n, m.group(2)))

print("boards: %d configurations, %d rows, %d board names" % (len(confs), len(rows), len(names)))
for f in faults:
    print(f)
sys.exit(1 if faults else 0)
