#!/usr/bin/env python3
"""Power-on to the first program on the HDL-G (zorvex-HDL_G-wd0a, its root
the boot tests' ext2 volume as wd0a behind the Acard) against the DE2120
(zorvex-DE2120-wd0e, the same volume as wd0e on its SATA disk), in wall
seconds and in the boards' own virtual seconds, the means over BOOTS and
DE2120_BOOTS boots in a row in this run.

    hdlg_boot_bench.py TREE HDLG_IMAGE DE2120_IMAGE ROOT_IMAGE
"""

import os
import sys
import tempfile

TREE, HDLG, DE2120, ROOT = sys.argv[1:5]
sys.path.insert(0, os.path.join(TREE, "bench"))
sys.path.insert(0, os.path.join(TREE, "tools"))
import benchlib  # noqa: E402

# Boots in a row per side: one DE2120 boot is shorter than a phase can be
# timed.
BOOTS, DE2120_BOOTS = 3, 20
from rootdisk import wd0a_disk  # noqa: E402


def main():
    with tempfile.TemporaryDirectory() as tmp:
        disk = wd0a_disk(tmp, ROOT)
        hdlg = benchlib.back_to_back(BOOTS, benchlib.to_first_program([HDLG, "--disk", disk]),
                                     "hdlg boot")
    de2120 = benchlib.back_to_back(DE2120_BOOTS,
                                   benchlib.to_first_program([DE2120, "--disk", ROOT]),
                                   "de2120 boot")
    for i, clock in enumerate(("wall", "virtual")):
        benchlib.line("HDL-G power-on to the first program (%s)" % clock, hdlg[i] / BOOTS,
                      "zorvex-DE2120-wd0e", de2120[i] / DE2120_BOOTS, "s", lower=True,
                      unlike="another board's devices and probes on the same root volume",
                      phases=[("%s, %d boots" % (clock, BOOTS), hdlg[i]),
                              ("zorvex-DE2120-wd0e %s, %d boots" % (clock, DE2120_BOOTS),
                               de2120[i])])
    return 0


if __name__ == "__main__":
    sys.exit(main())
