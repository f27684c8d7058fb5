#!/usr/bin/env python3
"""The TWINTAIL's diskless boot: tools/netboot.py (what ./run.sh --kernel
zorvex-TWINTAIL-ne0 --net runs) boots the image from the build's root
directory over NFS on ne0, from dnsmasq, rpcbind and nfs-ganesha in a
namespace of its own. The console shows, in order, the banner, initarm's
line, the copyright, the board line, ne0 with its Ethernet address, the
DHCP lines, the root, the first program and its network step (1 MiB sent
and echoed over TCP, 64 datagrams over UDP, digests equal to the host's;
the host's nc exchange with its listener), the host's echo requests of 1
to 1472 bytes all answered while the program waits, then the halt.

With a fault the card's model is told to make, the boot still gets
there: "corrupt" gives the second frame taken a next-page pointer outside
the ring ("NIC memory corrupt", a reset), "overflow" refuses the second
frame as if the ring were full (the overrun warning, a reset).

With "multicast", scapy sends frames at the prompt to group addresses
picked by the top six bits of their big-endian CRC-32 (computed here from
zlib's): the all-hosts group the board joined, another group with the
same hash bit, and groups whose bits no group the board may have joined
has. The card's model logs its filter's verdict on each: the first two
are taken, the others filtered.

    g42xxeb_netboot_test.py SOURCE BUILD [corrupt|overflow|multicast]

Skips (77) without root or without the peers.
"""

import os
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "..", "nfs", "host"))
from netboot_run_test import NET, board_netboot, in_order  # noqa: E402


def hash_bit(mac):
    """The filter bit of a group address: the top six bits of the CRC-32
    of its bytes, bits fed low first into a register shifted left, with
    no final inversion (zlib's CRC is the same register mirrored and
    inverted)."""
    crc = zlib.crc32(bytes(int(x, 16) for x in mac.split(":"))) ^ 0xFFFFFFFF
    return int("{:032b}".format(crc)[::-1], 2) >> 26


# Groups the board may join on ne0: the IPv4 all-hosts and all-routers
# groups, and the IPv6 all-nodes, all-routers and solicited-node groups
# of its address.
MAY_JOIN = ["01:00:5e:00:00:01", "01:00:5e:00:00:02", "33:33:00:00:00:01",
            "33:33:00:00:00:02", "33:33:ff:00:00:01"]


def groups():
    """(taken, filtered): the all-hosts group and one more with its bit;
    three groups whose bits none of MAY_JOIN has."""
    joined = {hash_bit(m) for m in MAY_JOIN}
    alias, outside = None, []
    for n in range(1, 4096):
        mac = "01:00:5e:7f:%02x:%02x" % (n >> 8, n & 0xFF)
        bit = hash_bit(mac)
        if alias is None and bit == hash_bit(MAY_JOIN[0]):
            alias = mac
        elif bit not in joined and len(outside) < 3 and \
                all(hash_bit(o) != bit for o in outside):
            outside.append(mac)
    return [MAY_JOIN[0], alias], outside


def main():
    fault = sys.argv[3] if len(sys.argv) > 3 else None
    notice = {
        None: [],
        "corrupt": ["ne0: NIC memory corrupt - invalid packet length"],
        "overflow": ["ne0: warning - receiver ring buffer overrun"],
        "multicast": [],
    }[fault]
    machine_args = []
    if fault in ("corrupt", "overflow"):
        machine_args = ["--board-opt", "ne-fault=%s:2" % fault]
    taken, filtered = groups()
    log = None
    if fault == "multicast":
        log = tempfile.NamedTemporaryFile(prefix="ne-mcast-", suffix=".log")
        machine_args = ["--board-opt", "ne-mcast-log=" + log.name]
        os.environ["ZORVEX_NETBOOT_MCAST"] = ",".join(taken + filtered)

    def verdicts(failures):
        seen = {}
        with open(log.name) as f:
            for line in f:
                verdict, mac = line.split()
                seen[mac] = verdict
        for mac in taken + filtered:
            want = "taken" if mac in taken else "filtered"
            if seen.get(mac) != want:
                failures.append("%s (hash bit %d): %s, not %s" %
                                (mac, hash_bit(mac), seen.get(mac, "never seen"), want))

    def check(console, failures):
        # The card comes up at the first DHCP request; a fault's notice
        # comes before the address is taken.
        in_order("ne0", console, [
            "nfs_boot: trying DHCP/BOOTP",
            "ne0: enabled",
            *notice,
            "nfs_boot: my_addr=%s.5" % NET,
        ], failures)
        if log is not None:
            verdicts(failures)
    board_netboot(sys.argv[1], sys.argv[2], "zorvex-TWINTAIL-ne0", "ne0", [
        "\nZorvex/brimos (g42xxeb) booting ...",
        "initarm: Configuring system ...",
        "Copyright (c) 2026 The Zorvex Project.",
        "Zorvex 6.1.5 (TWINTAIL)",
        "obio0 at pxaip0 intr 8: board 1 version 2",
        "ne0 at obio0 addr 0xe000200 intr 5",
        "ne0: Ethernet address 02:5a:56:00:00:01",
    ], pings=True, check=check, machine_args=machine_args)


if __name__ == "__main__":
    main()
