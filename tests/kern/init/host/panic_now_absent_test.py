#!/usr/bin/env python3
"""The panic trigger exists only where assertions are built: the checked
library names the node, and no kernel image (built without assertions)
carries its name or its handler.

    panic_now_absent_test.py CHECKED_ARCHIVE IMAGE...
"""

import subprocess
import sys


def holds_trigger(path):
    data = open(path, "rb").read()
    if b"panic_now" in data:
        return True
    syms = subprocess.run(["nm", "-C", path], capture_output=True, text=True,
                          check=True).stdout
    return "sysctl_kern_trigger_panic" in syms


def main():
    checked, images = sys.argv[1], sys.argv[2:]
    faults = []
    if not holds_trigger(checked):
        faults.append("%s: the checked build lacks the trigger" % checked)
    for image in images:
        if holds_trigger(image):
            faults.append("%s: an image without assertions holds the trigger" % image)
    for f in faults:
        print(f)
    print("%d images checked" % len(images))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
