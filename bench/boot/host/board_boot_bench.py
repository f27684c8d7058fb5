#!/usr/bin/env python3
"""Power-on to the first program on a board (an image with its root on wd0e,
the boot tests' ext2 volume on the board model's stand-in disk) against
the DE2120 (zorvex-DE2120-wd0e, the same volume on its SATA disk), in wall
seconds and in the boards' own virtual seconds, the medians of three boots
each in this run.

    board_boot_bench.py TREE BOARD BOARD_IMAGE DE2120_IMAGE ROOT_IMAGE
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

TREE, BOARD, IMAGE, DE2120, ROOT = sys.argv[1:6]
sys.path.insert(0, os.path.join(TREE, "bench"))
import benchlib  # noqa: E402

MARK = "init: hello from the first program"


def to_first_program(image, disk):
    def one():
        t0 = time.monotonic()
        run = benchlib.watch([image, "--disk", disk, "--clock-mark", MARK], marks=[MARK],
                             end=MARK + "\n", kill=True, stderr=subprocess.PIPE)
        v = re.search(r"virtual (\d+) ns at", run.err)
        if MARK not in run.seen or v is None:
            sys.stderr.write(run.text[-3000:] + run.err[-1000:])
            return None
        return [run.seen[MARK] - t0, int(v.group(1)) / 1e9]
    return one


def main():
    with tempfile.TemporaryDirectory() as tmp:
        disk = os.path.join(tmp, "root.img")
        shutil.copyfile(ROOT, disk)
        board = benchlib.repeated(3, to_first_program(IMAGE, disk), BOARD.lower() + " boot")
    de2120 = benchlib.repeated(3, to_first_program(DE2120, ROOT), "de2120 boot")
    for i, clock in enumerate(("wall", "virtual")):
        benchlib.line("%s power-on to the first program (%s)" % (BOARD, clock), board[i],
                      "zorvex-DE2120-wd0e", de2120[i], "s", lower=True,
                      unlike="another board's devices and probes on the same root volume")
    return 0


if __name__ == "__main__":
    sys.exit(main())
