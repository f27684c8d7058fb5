#!/usr/bin/env python3
"""Power-on to the first program on the GEMINI (zorvex-GEMINI, its root
question answered "wd0e", the ARMv4 first program's volume behind the PCI
IDE chip) against the DE2120 (zorvex-DE2120-wd0e, the same program for
ARMv5 on its SATA disk), in wall seconds and in the boards' own virtual
seconds, the medians of three boots each in this run.

    gemini_boot_bench.py TREE GEMINI_IMAGE GEMINI_ROOT DE2120_IMAGE ROOT_IMAGE
"""

import os
import shlex
import sys

TREE, GEMINI, GEMINI_ROOT, DE2120, ROOT = sys.argv[1:6]
sys.path.insert(0, os.path.join(TREE, "bench"))
import benchlib  # noqa: E402


def main():
    # The root question's answers come on the console, a line each once
    # its prompt shows.
    script = "printf 'wd0e\\n\\n\\n\\n' | exec %s --disk %s" % (shlex.quote(GEMINI),
                                                               shlex.quote(GEMINI_ROOT))
    gemini = benchlib.repeated(3, benchlib.to_first_program(["sh", "-c", script + ' "$@"', "sh"]),
                               "gemini boot")
    de2120 = benchlib.repeated(3, benchlib.to_first_program([DE2120, "--disk", ROOT]),
                                "de2120 boot")
    for i, clock in enumerate(("wall", "virtual")):
        benchlib.line("GEMINI power-on to the first program (%s)" % clock, gemini[i],
                      "zorvex-DE2120-wd0e", de2120[i], "s", lower=True,
                      unlike="another board's devices, a console at 19200 baud and the "
                             "root question answered on it")
    return 0


if __name__ == "__main__":
    sys.exit(main())
