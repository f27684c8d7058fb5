#!/usr/bin/env python3
"""The diskless boots' table agrees with what the build's images declare
(images.txt, written by the configuration generator): each row's image is
built, its root directory is the one its userland needs, it asks for its
root exactly when the image does, and it passes the image's declared
options. Copies of the list with one fact changed each give the row's
disagreement.

    netboot_boards_test.py BUILD"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from hostpeer.netboot_boards import disagreements  # noqa: E402

# (image, field, its value in the list, the changed value, what the check says)
CHANGES = [
    ("zorvex-GEMINI-rtk0", 2, "armv4", "armv4t", "root root_v4 for a armv4t userland"),
    ("zorvex-TS7200-epe0", 2, "armv4t", "armv4", "root root for a armv4 userland"),
    ("zorvex-IXM1200", 4, "wd0e", "-", "the image does not ask for its root"),
    ("zorvex-TS7200-epe0", 4, "-", "epe0", "the image asks for its root"),
    ("zorvex-TS7200-epe0", 3, "nfs", "disk e", "the image roots on disk e, not over NFS"),
    ("zorvex-IQ80321-wm0", 5, "--net-card wm", "--net-card fxp",
     "the image's options --net-card fxp missing"),
    ("zorvex-VOZAVEZ-smsh0", 5, None, "--board-opt cpu=pxa255 --bootargs expansion=etherstix",
     "the image's options --board-opt cpu=pxa255 --bootargs expansion=etherstix missing"),
    ("zorvex-MINI2440-dme0", 0, "zorvex-MINI2440-dme0", "zorvex-MINI2440-dme1",
     "zorvex-MINI2440-dme0 is not an image of the build"),
]


def main():
    with open(os.path.join(sys.argv[1], "images.txt")) as f:
        lines = f.readlines()
    failures = ["as built: %s" % b for b in disagreements(lines)]
    for image, field, was, now, says in CHANGES:
        changed, hit = [], False
        for line in lines:
            f = line.rstrip("\n").split("\t")
            if f[0] == image and (was is None or f[field] == was):
                f[field], hit = now, True
            changed.append("\t".join(f) + "\n")
        if not hit:
            failures.append("%s: no field %d of %r in the list" % (image, field, was))
            continue
        got = disagreements(changed)
        if not any(g.endswith(": " + says) for g in got):
            failures.append("%s with field %d %r: %r, not %r" % (image, field, now, got, says))
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
