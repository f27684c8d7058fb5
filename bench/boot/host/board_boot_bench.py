#!/usr/bin/env python3
"""Power-on to the first program on a board (an image with its root on wd0e,
the boot tests' ext2 volume on the board model's stand-in disk) against
the DE2120 (zorvex-DE2120-wd0e, the same volume on its SATA disk), in wall
seconds and in the boards' own virtual seconds, the means over BOOTS and
DE2120_BOOTS boots in a row in this run (a boot is shorter than a phase
can be timed).

    board_boot_bench.py TREE BOARD BOARD_IMAGE DE2120_IMAGE ROOT_IMAGE
"""

import os
import shutil
import sys
import tempfile

TREE, BOARD, IMAGE, DE2120, ROOT = sys.argv[1:6]
sys.path.insert(0, os.path.join(TREE, "bench"))
import benchlib  # noqa: E402

BOOTS, DE2120_BOOTS = 30, 20


def main():
    with tempfile.TemporaryDirectory() as tmp:
        disk = os.path.join(tmp, "root.img")
        shutil.copyfile(ROOT, disk)
        board = benchlib.back_to_back(BOOTS, benchlib.to_first_program([IMAGE, "--disk", disk]),
                                      BOARD.lower() + " boot")
    de2120 = benchlib.back_to_back(DE2120_BOOTS,
                                   benchlib.to_first_program([DE2120, "--disk", ROOT]),
                                   "de2120 boot")
    for i, clock in enumerate(("wall", "virtual")):
        benchlib.line("%s power-on to the first program (%s)" % (BOARD, clock),
                      board[i] / BOOTS, "zorvex-DE2120-wd0e", de2120[i] / DE2120_BOOTS, "s",
                      lower=True,
                      unlike="another board's devices and probes on the same root volume",
                      phases=[("%s, %d boots" % (clock, BOOTS), board[i]),
                              ("zorvex-DE2120-wd0e %s, %d boots" % (clock, DE2120_BOOTS),
                               de2120[i])])
    return 0


if __name__ == "__main__":
    sys.exit(main())
