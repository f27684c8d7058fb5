#!/usr/bin/env python3
"""The CompactFlash socket of the "netcf" expansion board on the booted
VOZAVEZ (PXA255 module), a serial card in it. The kernel waits on its
diskless root's DHCP, which nothing answers, while the model moves the
card (virtual time, from power-on). A card present at boot is attached
once; a removal prints "removal event" and detaches the card's com; a
pull and push within the socket thread's quarter-second settling sleep
gives no event; an insertion prints "insertion event" and attaches it
again. A socket empty at boot attaches nothing until the card comes.

    vozavez_pcic_board_test.py IMAGE
"""

import os
import re
import subprocess
import sys

IMAGE = sys.argv[1]
COM = "com1 at pcmcia0 function 0: <ZORVEX, SERIAL CARD, 16550>\n"


def boot(card, events):
    p = subprocess.run([IMAGE, "--quiet-end", "20", "--bootargs", "expansion=netcf",
                        "--board-opt", "pccard=" + card, "--board-opt", "pccard-events=" + events],
                       input=b"", capture_output=True, timeout=240)
    return p.stdout.decode(errors="replace").replace("\r", "")


def in_order(out, lines):
    at = 0
    for w in lines:
        i = out.find(w, at)
        if i < 0:
            return w
        at = i + len(w)
    return None


CASES = [
    # name, card at boot, events, lines in order, insertions, removals,
    # attachments of the card's com
    ("present_at_boot_then_moved", "serial",
     "8000:remove;11000:insert:serial;14000:remove;14150:insert:serial",
     ["pxapcic0 at pxaip0: 1 slot\n", "pcmcia0 at pxapcic0\n", COM,
      "com1: ns16550a, working fifo\n", "nfs_boot: trying DHCP/BOOTP\n",
      "pxapcic0: removal event\n", "com1: detached\n", "pxapcic0: insertion event\n",
      COM, "nfs_boot: timeout"], 1, 1, 2),
    ("empty_at_boot_then_inserted", "", "8000:insert:serial",
     ["pxapcic0 at pxaip0: 1 slot\n", "pcmcia0 at pxapcic0\n",
      "nfs_boot: trying DHCP/BOOTP\n", "pxapcic0: insertion event\n", COM,
      "nfs_boot: timeout"], 1, 0, 1),
]


def main():
    failures = []
    for name, card, events, lines, ins, rem, coms in CASES:
        out = boot(card, events)
        missing = in_order(out, lines)
        if missing is not None:
            failures.append("%s: missing %r" % (name, missing))
        got = (out.count("insertion event"), out.count("removal event"), out.count(COM))
        if got != (ins, rem, coms):
            failures.append("%s: insertions, removals, attachments %r, not %r" %
                            (name, got, (ins, rem, coms)))
        # At boot, before any event, the card is attached once or not at all.
        boot_part = out.split("nfs_boot: trying")[0]
        if boot_part.count(COM) != (1 if card else 0):
            failures.append("%s: %d attachments at boot" % (name, boot_part.count(COM)))
        if re.search(r"panic|uvm_fault", out):
            failures.append("%s: a panic" % name)
        if failures and failures[-1].startswith(name):
            failures.append("--- console ---\n" + out)
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
