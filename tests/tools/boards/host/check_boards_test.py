#!/usr/bin/env python3
"""tools/check-boards.py on copies of a small fake tree (one board, one
configuration, its row, a run.sh that names no board): the tree as it is
passes, and each case breaks it one way and must fail with its line.

    check_boards_test.py CHECK FIXTURE
"""

import os
import shutil
import subprocess
import sys
import tempfile

CHECK, FIXTURE = sys.argv[1], sys.argv[2]
CONF = "arch/brimos/alpha/conf/ALPHA"


def edit(path, old, new):
    def apply(tree):
        p = os.path.join(tree, path)
        with open(p) as f:
            text = f.read()
        assert old in text, (path, old)
        with open(p, "w") as f:
            f.write(text.replace(old, new))
    return apply


def add(path, text):
    def apply(tree):
        os.makedirs(os.path.dirname(os.path.join(tree, path)), exist_ok=True)
        with open(os.path.join(tree, path), "w") as f:
            f.write(text)
    return apply


def beta(tree):
    """A second board's configuration, complete but for its row (with its
    majors beside it: without them it is no configuration)."""
    add("arch/brimos/beta/conf/BETA", "config\tzorvex-BETA\troot on ? type ?\n"
        "userland\tarmv4t\nboot\tzorvex-BETA\tmd\n")(tree)
    add("arch/brimos/beta/conf/majors.BETA", "")(tree)


# (what breaks it, the line the check must print; None: it must pass)
CASES = [
    ("as it is", None, None),
    ("a configuration without a row", lambda tree: (beta(tree)),
     "docs/boards.md: no row for the configuration BETA"),
    ("a row without a configuration",
     edit("docs/boards.md", "| none |\n", "| none |\n| `GONE` | x | x | x | x | x | x |\n"),
     "a row for GONE, which is no configuration"),
    ("run.sh naming a configuration",
     edit("run.sh", "build/images.txt", "build/images.txt  # ALPHA's"),
     "run.sh:3: names the board ALPHA"),
    ("run.sh naming a board folder",
     edit("run.sh", "# Boots", "# alpha: boots"), "run.sh:2: names the board alpha"),
    ("run.sh naming a board line's board",
     edit("run.sh", "# Boots", "# Alpha_Evb boots"), "run.sh:2: names the board Alpha_Evb"),
    ("an image without a boot line",
     edit(CONF, "boot\t\tzorvex-ALPHA-wd0e\tdisk e default\n", ""),
     CONF + ": zorvex-ALPHA-wd0e has no boot line"),
    ("a configuration without its userland", edit(CONF, "userland\tarmv4t\n", ""),
     CONF + ": no userland line"),
]


def main():
    failures = 0
    for what, brk, want in CASES:
        with tempfile.TemporaryDirectory() as tmp:
            tree = os.path.join(tmp, "tree")
            shutil.copytree(FIXTURE, tree)
            if brk:
                brk(tree)
            r = subprocess.run([sys.executable, CHECK, tree], capture_output=True, text=True)
            out = r.stdout + r.stderr
            if want is None and r.returncode != 0:
                print("FAIL: %s: should pass:\n%s" % (what, out))
                failures += 1
            elif want is not None and (r.returncode != 1 or want not in out):
                print("FAIL: %s: rc %d, wanted %r:\n%s" % (what, r.returncode, want, out))
                failures += 1
            else:
                print("ok: %s" % what)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
