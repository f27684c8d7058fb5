#!/usr/bin/env python3
"""Power-on to the first program on the GEMINI (zorvex-GEMINI, its root
question answered "wd0e", the ARMv4 first program's volume behind the PCI
IDE chip) against the DE2120 (zorvex-DE2120-wd0e, the same program for
ARMv5 on its SATA disk), in wall seconds and in the boards' own virtual
seconds, the means over BOOTS and DE2120_BOOTS boots in a row in this run.

    gemini_boot_bench.py TREE GEMINI_IMAGE GEMINI_ROOT DE2120_IMAGE ROOT_IMAGE
"""

import os
import shlex
import sys

TREE, GEMINI, GEMINI_ROOT, DE2120, ROOT = sys.argv[1:6]
sys.path.insert(0, os.path.join(TREE, "bench"))
import benchlib  # noqa: E402

# Boots in a row per side: one DE2120 boot is shorter than a phase can be
# timed.
BOOTS, DE2120_BOOTS = 3, 20


def main():
    # The root question's answers come on the console, a line each once
    # its prompt shows.
    script = "printf 'wd0e\\n\\n\\n\\n' | exec %s --disk %s" % (shlex.quote(GEMINI),
                                                               shlex.quote(GEMINI_ROOT))
    gemini = benchlib.back_to_back(
        BOOTS, benchlib.to_first_program(["sh", "-c", script + ' "$@"', "sh"]), "gemini boot")
    de2120 = benchlib.back_to_back(DE2120_BOOTS,
                                   benchlib.to_first_program([DE2120, "--disk", ROOT]),
                                   "de2120 boot")
    for i, clock in enumerate(("wall", "virtual")):
        benchlib.line("GEMINI power-on to the first program (%s)" % clock, gemini[i] / BOOTS,
                      "zorvex-DE2120-wd0e", de2120[i] / DE2120_BOOTS, "s", lower=True,
                      unlike="another board's devices, a console at 19200 baud and the "
                             "root question answered on it",
                      phases=[("%s, %d boots" % (clock, BOOTS), gemini[i]),
                              ("zorvex-DE2120-wd0e %s, %d boots" % (clock, DE2120_BOOTS),
                               de2120[i])])
    return 0


if __name__ == "__main__":
    sys.exit(main())
