#!/usr/bin/env python3
"""An EtherLink III card on the booted TWINTAIL, its cable a TAP in a
network namespace this test makes, against the host's own stack: the
board (/sbin/init is tests/dev/usb/ueth_host_prog.c on a root card,
10.9.6.2 on ep0) and the host (10.9.6.1). ep0 attaches with the card's
station address (the 3c589's, 0035's, 003d's and 0cf1's from its EEPROM,
the 3c562's and the RoadRunners' 3c574 and 0556 from its CIS);
the host pings 1 to 1,472 bytes; datagrams are echoed; a TCP stream is
echoed (sha256) and one sent by the board (sha256). The chip has no
multicast filter: of the frames scapy writes onto the TAP to the group
the board joined, those to other groups' Ethernet addresses arrive too.
tshark on the TAP finds the board's 42-byte ARP reply and its 43-byte
echo reply padded with zeros to 60 bytes, and nothing malformed. With
"eject", the card is pulled 20 seconds after power-on while the host
floods the board with pings it answers: ep0 detaches without a panic.
Needs root and /dev/net/tun (skipped otherwise).

    ep_host_test.py IMAGE PROGRAM MKROOTIMG VARIANT [eject]
"""

import card_peer  # noqa: E402
from card_peer import TOTAL  # noqa: E402
from hostpeer import link  # noqa: E402

TAP = "zep0"
STATIONS = {"3c589": "00:60:08:a1:b2:c3", "3c562": "00:60:08:44:55:66",
            "3c574": "00:60:08:57:40:01", "0035": "00:60:08:00:35:01",
            "003d": "00:60:08:00:3d:01", "0556": "00:60:08:05:56:01",
            "0cf1": "00:60:08:0c:f1:01"}
# Ethernet addresses of other groups, each carrying a datagram to the
# joined one: a card with a filter would drop them.
OTHERS = ["01:00:5e:01:01:02", "01:01:01:5e:00:01", "01:00:5e:01:01:00", "33:33:00:00:00:02"]
SIZES = (1, 17, 18, 46, 56, 466, 1000, 1471, 1472)


def inner(img, root, tmp, variant, pull):
    peer = card_peer.Peer(img, tmp, TAP, "0=ep:%s:tap=%s,1=ata:%s" % (
        variant, link.tap_for_board(TAP), root), "20000:remove:0" if pull else None)
    if pull:
        return peer.eject(["ep0: detached\n"])
    failures = peer.exchange(SIZES, lambda: peer.multicast(OTHERS))
    return peer.finish(failures, STATIONS[variant], (
        "ep0: address %s, 8KB byte-wide FIFO, 5:3 Rx:Tx split" % STATIONS[variant],
        "interface: ep0", "aifaddr: 0", "mtu 1501: errno 22", "mtu 1500: 0",
        "promisc on: 0", "promisc off: 0",
        "udp hello answered: 1", "udp echoed: 20", "join: 0",
        "group joined received: 1", "group other received: %d" % len(OTHERS),
        "tcp echoed bytes: %d" % TOTAL, "tcp client sent: %d" % TOTAL,
        "tcp client close: 0", "ueth: done"))


card_peer.main(inner)
