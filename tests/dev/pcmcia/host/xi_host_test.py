#!/usr/bin/env python3
"""A Xircom CE card on the booted TWINTAIL, its cable a TAP in a network
namespace this test makes, against the host's own stack: the board
(/sbin/init is tests/dev/usb/ueth_host_prog.c on a root card, 10.9.6.2 on
xi0) and the host (10.9.6.1). The host pings 1 to 1,472 bytes; datagrams
are echoed; a TCP stream is echoed (sha256) and one sent by the board
(sha256). Of the multicast frames scapy writes onto the TAP, all to the
group the board joined (239.1.1.1), only those whose Ethernet address the
card's table holds reach the program: the others (another group's
address, the held one byte-reversed or one byte off, an IPv6 group no one
joined) are dropped by the card. Past the table the same frames all
arrive: once the program's joins make the tenth membership (the card
goes all-multicast), and again with a range of groups in place of
them; with a capture device holding xi0 promiscuous, a unicast frame to
another station reaches the capture. tshark on the TAP finds the board's
42-byte ARP reply and its 43-byte echo reply padded with zeros to 60
bytes, and nothing malformed. With "eject", the card is pulled 20
seconds after power-on while the host floods the board with pings it
answers: xi0 and xirc0 detach without a panic. With VARIANT "mako+modem"
the program (built to open it) holds the Mako's modem open from before
xi0 comes up to the end. Needs root and /dev/net/tun (skipped otherwise).

    xi_host_test.py IMAGE PROGRAM MKROOTIMG VARIANT [eject]
"""

import os
import subprocess

import card_peer  # noqa: E402
from card_peer import BOARD, HOST, TOTAL  # noqa: E402
from hostpeer import link  # noqa: E402

TAP = "zxi0"
STATION = "00:80:c7:11:22:33"
# Ethernet addresses the card's table does not hold, each carrying a
# datagram to the joined group: only the card's filter stops them.
NOT_HELD = ["01:00:5e:01:01:02", "01:01:01:5e:00:01", "01:00:5e:01:01:00", "33:33:00:00:00:02"]
# The interface holds three groups of its own and the test's one: the
# sixth join more is the tenth membership, past the table's nine.
JOINS = 6
# Another station's address: only a promiscuous card takes it in.
STRAY = "02:00:00:00:00:99"


def beyond_table(peer):
    """The program's phases past the card's table: all-multicast from
    memberships, all-multicast from a range, then promiscuous under a
    capture device. To each, the frames the table does not hold (for the
    last, one to another station), then "last" to the board itself."""
    from scapy.all import IP, UDP, Ether, Raw, get_if_hwaddr
    stray = bytes(Ether(dst=STRAY, src=get_if_hwaddr(TAP)) / IP(src=HOST, dst=BOARD) /
                  UDP(sport=7001, dport=7004) / Raw(b"stray!"))
    for phase, frames in ((b"allmulti", [peer.group_frame(d, b"other!") for d in NOT_HELD]),
                          (b"range", [peer.group_frame(d, b"other!") for d in NOT_HELD]),
                          (b"promisc", [stray])):
        msg = b""
        while msg != phase:
            msg, _ = peer.u.recvfrom(2000)
        for f in frames:
            peer.raw.send(f)
        peer.u.sendto(b"last", (BOARD, 7004))
    return []


def inner(img, root, tmp, variant, pull):
    variant, _, modem = variant.partition("+")
    if modem:
        # The modem's node (com2) beside the capture device's.
        subprocess.run(["debugfs", "-w", "-f", "-", root + "?offset=%d" % (2048 * 512)],
                       input=b"cd /dev\nmknod tty02 c 12 2\nsif tty02 mode 020600\n", check=True,
                       capture_output=True, env=dict(os.environ, E2FSPROGS_FAKE_TIME="1767225600"))
    peer = card_peer.Peer(img, tmp, TAP, "0=xircom:%s:tap=%s,1=ata:%s" % (
        variant, link.tap_for_board(TAP), root), "20000:remove:0" if pull else None)
    if pull:
        return peer.eject(["xi0: detached\n", "xirc0: detached\n"])
    failures = peer.exchange((1, 17, 18, 56, 466, 1472),
                             lambda: peer.multicast(NOT_HELD) + beyond_table(peer))
    return peer.finish(failures, STATION, ("modem open: 0",) * (modem == "modem") + (
        "xi0: MAC address " + STATION, "interface: xi0", "aifaddr: 0",
        "promisc on: 0", "promisc off: 0",
        "udp hello answered: 1", "udp echoed: 20", "join: 0",
        "group joined received: 1", "group other received: 0",
        "all-multicast before: 0", "joins to all-multicast: %d" % JOINS,
        "group other received all-multicast: %d" % len(NOT_HELD),
        "all-multicast after drops: 0", "range add: 0", "all-multicast with range: 1",
        "group other received range: %d" % len(NOT_HELD), "range delete: 0",
        "all-multicast after range: 0", "capture promisc: 0",
        "stray unicast captured: 1",
        "tcp echoed bytes: %d" % TOTAL, "tcp client sent: %d" % TOTAL,
        "tcp client close: 0", "ueth: done"))


card_peer.main(inner)
