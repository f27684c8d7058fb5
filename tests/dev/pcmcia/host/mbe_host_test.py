#!/usr/bin/env python3
"""An MB86960 card on the booted TWINTAIL, its cable a TAP in a network
namespace this test makes, against the host's own stack: the board
(/sbin/init is tests/dev/usb/ueth_host_prog.c on a root card, 10.9.6.2 on
mbe0) and the host (10.9.6.1). The host pings 1 to 1,472 bytes;
datagrams are echoed; a TCP stream is echoed (sha256) and one sent by the
board (sha256). Of the multicast frames scapy writes onto the TAP, all to
the group the board joined (239.1.1.1), those whose Ethernet address
hashes (the little-endian CRC, zlib's) to the joined group's bit of the
card's table reach the program, and those whose bit no membership of the
interface can hold are dropped by the card. tshark on the TAP finds the
board's 42-byte ARP reply and its 29-byte echo reply padded with zeros to
60 bytes, and nothing malformed. With "eject", the card pulls itself
out once 100 frames of the host's flood of pings (from the program's
greeting on) came over its cable: mbe0 detaches without a panic. Needs root and /dev/net/tun
(skipped otherwise).

    mbe_host_test.py IMAGE PROGRAM MKROOTIMG VARIANT [eject]
"""

import zlib

import card_peer  # noqa: E402
from card_peer import GROUP_MAC, TOTAL  # noqa: E402
from hostpeer import link  # noqa: E402

TAP = "zmbe0"
STATION = "00:00:0e:1a:2b:3c"
# Frames of the host's flood the card takes before it is pulled.
PULL_AFTER = 100
# Every group the interface may hold besides the test's: IPv4 all-hosts,
# IPv6 all-nodes and the station's solicited-node group.
OWN = ["01:00:5e:00:00:01", "33:33:00:00:00:01", "33:33:ff:1a:2b:3c"]


def hash_bit(mac):
    """The card's table bit for an address: the top six bits of the
    little-endian CRC register (zlib's CRC-32 before its final
    inversion)."""
    crc = ~zlib.crc32(bytes(int(b, 16) for b in mac.split(":"))) & 0xFFFFFFFF
    return crc >> 26


HELD = card_peer.addresses(2, True, OWN, hash_bit)
NOT_HELD = card_peer.addresses(4, False, OWN, hash_bit)


def inner(img, root, tmp, variant, pull):
    # With pull, the card comes out once the host's flood has brought it
    # PULL_AFTER frames, whatever the time the board took to get there.
    peer = card_peer.Peer(img, tmp, TAP, "0=mbe:%s:tap=%s%s,1=ata:%s" % (
        variant, link.tap_for_board(TAP), ":pull=%d" % PULL_AFTER if pull else "", root))
    if pull:
        return peer.eject(["mbe0: detached\n"])
    failures = peer.exchange((1, 17, 18, 56, 466, 1000, 1471, 1472),
                             lambda: peer.multicast(HELD + NOT_HELD))
    # The kernel's line on the MTU tried may follow the name at once.
    return peer.finish(failures, STATION, (
        "mbe0: Ethernet address " + STATION, "aifaddr: 0",
        "promisc on: 0", "promisc off: 0",
        "udp hello answered: 1", "udp echoed: 20", "join: 0",
        "group joined received: 1", "group other received: %d" % len(HELD),
        "tcp echoed bytes: %d" % TOTAL, "tcp client sent: %d" % TOTAL,
        "tcp client close: 0", "ueth: done"), ["interface: mbe0"])


card_peer.main(inner)
