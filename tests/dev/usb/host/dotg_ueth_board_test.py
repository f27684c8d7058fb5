#!/usr/bin/env python3
"""The USB Ethernet model (CDC Ethernet) on the RPI's OTG root port, its
cable a TAP in a network namespace this test makes, against the host's own
stack: the booted board (/sbin/init is tests/dev/usb/dotg_ueth_prog.c,
10.9.6.2 on cdce0) greets the host (10.9.6.1) over UDP, and the host's
echo requests of 1, 56 and 1,472 bytes come back from the board intact,
with good checksums, before the host's "end" halts it. Needs root and
/dev/net/tun (skipped otherwise).

    dotg_ueth_board_test.py IMAGE PROGRAM MKROOTIMG
"""

import os
import socket
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tools"))
from hostpeer import board as hboard  # noqa: E402
from hostpeer import inet, link, ns  # noqa: E402

HOST, BOARD, TAP = "10.9.6.1", "10.9.6.2", "zo0"


def ping(size, seq):
    return inet.ping(BOARD, size, seq, 0x5a5c, 10)


def main():
    image, prog, mkroot = sys.argv[1:4]
    ns.enter_here()
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "root.img")
        subprocess.run([mkroot, root, prog], check=True, stdout=subprocess.DEVNULL)
        link.tap_make(TAP, [HOST + "/24"])
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        u.bind((HOST, 7001))
        u.settimeout(120)
        board = hboard.Board([image, "--realtime", "--disk", root,
                              "--usb", "0.1=cdce:tap=%s" % link.tap_for_board(TAP)], 300,
                             typed=True)
        board.send("ld0e\n\n\n\n")
        try:
            if not board.wait_text("udp bind: ", 240):
                raise OSError("the program did not bind its socket")
            msg, _ = u.recvfrom(100)
            if msg != b"hello":
                failures.append("first datagram %r" % msg)
            u.sendto(b"go", (BOARD, 7000))
            # The host asks for the board's address itself.
            subprocess.run(["ip", "neigh", "flush", "dev", TAP], check=True)
            for seq, size in enumerate((1, 56, 1472)):
                if not ping(size, seq):
                    failures.append("ping of %d bytes not answered intact" % size)
            u.sendto(b"end", (BOARD, 7000))
        except (OSError, socket.timeout) as e:
            failures.append("host side: %r" % e)
        board.finish(60)
        out = board.text()
        for line in ("usb0 at dotg0: USB revision 2.0",
                     "cdce0 at uhub0 port 1", "cdce0: address 02:00:5a:0e:00:01",
                     "aifaddr: 0", "udp bind: 0", "udp hello answered: 1", "host ended: 1",
                     "dotgeth: done"):
            if line not in out:
                failures.append("missing %r" % line)
        if "panic" in out:
            failures.append("panic")
        if failures:
            failures += board.report(4000)
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


main()
