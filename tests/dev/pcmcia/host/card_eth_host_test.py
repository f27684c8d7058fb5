#!/usr/bin/env python3
"""An NE2000-class card (an NE2000, DL10019, RTL8019, AX88190, AX88790 or
DL10022) or an SMC91C96 or 91C111 card on the booted TWINTAIL, its cable
a TAP in a network namespace this test makes, against the host's own stack: the
board (/sbin/init is tests/dev/usb/ueth_host_prog.c on a root card,
10.9.6.2 on ne1 or sm0) and the host (10.9.6.1). The interface attaches
with the card's station address; the host pings 1 to 1,472 bytes;
datagrams are echoed; a TCP stream is echoed (sha256) and one sent by the
board (sha256). Of the multicast frames scapy writes onto the TAP, all to
the group the board joined (239.1.1.1): on an NE2000 those whose Ethernet
address hashes (the big-endian CRC, coded here) to the joined group's bit
of the chip's table reach the program and those whose bit no membership
of the interface can hold are dropped; the SMC91C96 driver takes every
group, so all of them arrive. tshark on the TAP finds the board's 42-byte
ARP reply and its 29-byte echo reply padded with zeros to 60 bytes, and
nothing malformed. With "eject", the card pulls itself once the host's
flood of pings, which the board answers, has brought it PULL_AFTER
frames: the interface detaches without a panic, and the program's later
join of the group fails, the interface gone. Needs root and /dev/net/tun (skipped
otherwise).

    card_eth_host_test.py IMAGE PROGRAM MKROOTIMG KIND:VARIANT [eject]
"""

import card_peer  # noqa: E402
from card_peer import TOTAL  # noqa: E402
from hostpeer import link  # noqa: E402

TAP = "zcard0"
NE_ATTACH = "ne1: Ethernet address %s"
# The model's PHY, found only through the port of the chip the driver took.
NE_PHY = "OUI 0x0010a9 model 0x0001 rev 0 at ne1 phy 0"
# Card: the interface, its attach line, its station address, and the texts
# that show the driver took the card's chip for what it is (the 91C111's:
# its internal PHY attached and the medium it negotiated, 100 Mbit/s full
# duplex against the model's partner).
CARDS = {
    "ne:codes": ("ne1", NE_ATTACH, "02:00:5e:12:34:57", ()),
    "ne:dl10019": ("ne1", NE_ATTACH, "00:e0:98:01:02:03", (NE_PHY,)),
    "ne:rtl8019": ("ne1", NE_ATTACH, "00:80:c8:80:19:01", ("ne1: 10base2, 10baseT, 10baseT-FDX, auto, default ",)),
    "ne:ax88190": ("ne1", NE_ATTACH, "00:04:1c:88:19:01", (NE_PHY,)),
    "ne:ax88790": ("ne1", NE_ATTACH, "00:90:cc:88:79:01", (NE_PHY,)),
    "ne:dl10022": ("ne1", NE_ATTACH, "00:e0:98:10:02:22", (NE_PHY,)),
    "sm:upper": ("sm0", "sm0: MAC address %s, default media UTP", "00:00:86:1a:2b:3c", ()),
    # The EM3336's Ethernet half, its interrupt through its parent's.
    "em3336:lan": ("sm0", "sm0: MAC address %s, default media UTP", "00:00:86:1a:2b:3e",
                   ("mhzc0 at pcmcia0 function 0: <MEGAHERTZ, EM3336>\n", "sm0 at mhzc0\n")),
    "sm:c111": ("sm0", "sm0: MAC address %s, default media MII (internal PHY)", "00:00:86:1a:2b:3d",
                ("sm0: SMC91C111, revision 1, ",
                 "sqphy0 at sm0 phy 0: Seeq 80220 10/100 media interface, rev. 0\n",
                 "media: 100baseTX full-duplex\n")),
}
SIZES = (1, 17, 18, 46, 56, 466, 1000, 1471, 1472)
# Frames of the host's flood the card takes before it is pulled.
PULL_AFTER = 100


def crc_be(data):
    """The big-endian CRC register over the bytes, each byte's low bit
    first, as the DP8390's filter runs it."""
    c = 0xFFFFFFFF
    for b in data:
        for k in range(8):
            bit = ((b >> k) & 1) ^ (c >> 31)
            c = ((c << 1) & 0xFFFFFFFF) ^ (0x04C11DB7 if bit else 0)
    return c


def hash_bit(mac):
    """The chip's table bit for an address: the CRC's top six bits."""
    return crc_be(bytes(int(b, 16) for b in mac.split(":"))) >> 26


def groups_for(kind, station):
    """The other addresses sent to and how many of them must arrive."""
    if kind in ("sm", "em3336"):
        others = ["01:00:5e:01:01:02", "01:01:01:5e:00:01", "01:00:5e:01:01:00", "33:33:00:00:00:02"]
        return others, len(others)
    # IPv4 all-hosts, IPv6 all-nodes and the station's solicited-node group.
    own = ["01:00:5e:00:00:01", "33:33:00:00:00:01", "33:33:ff:" + station[9:]]
    held = card_peer.addresses(2, True, own, hash_bit)
    return held + card_peer.addresses(4, False, own, hash_bit), len(held)


def inner(img, root, tmp, card, pull):
    ifname, attach, station, chip_texts = CARDS[card]
    others, arriving = groups_for(card.split(":")[0], station)
    # With pull, the card comes out on the flood's frames, whatever the
    # time the board took to get there.
    peer = card_peer.Peer(img, tmp, TAP, "0=%s:tap=%s%s,1=ata:%s" % (
        card, link.tap_for_board(TAP), ":pull=%d" % PULL_AFTER if pull else "", root))
    if pull:
        return peer.eject([ifname + ": detached\n"])
    failures = peer.exchange(SIZES, lambda: peer.multicast(others))
    # The kernel's line on the MTU tried may follow the name at once.
    return peer.finish(failures, station, (
        attach % station, "aifaddr: 0",
        "promisc on: 0", "promisc off: 0",
        "udp hello answered: 1", "udp echoed: 20", "join: 0",
        "group joined received: 1", "group other received: %d" % arriving,
        "tcp echoed bytes: %d" % TOTAL, "tcp client sent: %d" % TOTAL,
        "tcp client close: 0", "ueth: done"),
        ["interface: " + ifname] + list(chip_texts))


card_peer.main(inner)
