#!/usr/bin/env python3
"""A USB Ethernet adapter model on the board's first USB port, its cable a
TAP in a network namespace this test makes, against the host's own stack:
the board (/sbin/init is tests/dev/usb/ueth_host_prog.c, 10.9.6.2) and the
host (10.9.6.1). The boot names the model's address; MTUs 45 and 1501 are
refused, 46 and 1500 taken; the host pings 1, 22 (a 64-byte frame), 56, 466 (a 508-byte frame)
and 1,472 bytes; promiscuous mode goes on and off; UDP
datagrams are echoed; of two multicast groups only the joined one reaches
the program; a TCP stream is echoed (sha256) and one sent by the board
(sha256). tshark on the TAP finds nothing malformed and no bad checksum
from the board; with CRC framing, tshark on the USB capture finds every
bulk OUT transfer ending in its frame's CRC-32, least significant byte
first; for the ASIX model the USB capture shows the Rx control written with
the promiscuous bit and then without it and the node address written once
(no re-initialisation), and the 508-byte frame sent as 516 bytes, its
4-byte header and the {0, 0xFFFF} pad after it, no bulk transfer ending on
a packet boundary; the DM9601 and RTL8150L send the 42-byte ARP reply
padded with zeros to 60 bytes (62 with the DM9601's length word); the
KL5KUSB101B sends a 60-byte frame as 64 bytes and a 63-byte one as 128;
the CATC's filter table always holds the broadcast address's one bit and
a join adds the group's bit alone. A LAN9512 whose
link resolves at 1000 Mbit/s (usmsc:gig) sends nothing. The host-to-host cable (upl) has a TUN for its cable:
raw IPv4, MTUs 1025 refused and 1024 taken, no ARP and no multicast, the
host fragmenting for its 1,024 bytes. A model that stalls its first receives (rxstall=N) gives one
"usb error on rx" line, and the board still greets the host within its
sixty tries: the receive back-off stays bounded (unbounded, 120 stalls in a
row would hold the USB soft interrupt 71 s). Needs root and /dev/net/tun
(skipped otherwise).

Crafted receive transfers (rxcraft=HEX) and the Pegasus's collision
reports (collide) show in the console lines and counters (NAME>=N) a row
names after its address line.

    ueth_host_test.py IMAGE PROGRAM MKFFS SPEC ADDRESS-LINE [EXPECTED...]
"""

import hashlib
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from hostpeer import board as hboard  # noqa: E402
from hostpeer import capture, image, inet, link, ns  # noqa: E402

HOST, BOARD, TAP = "10.9.6.1", "10.9.6.2", "zu0"
TOTAL = 1 << 20


def ping(size, seq):
    return inet.ping(BOARD, size, seq, 0x5a5b, 10)


def inner(img, disk, tmp, spec, address_line, expect):
    """Inside the namespace: the list of failures."""
    failures = []
    cable = spec.split(":")[0] == "upl"
    if cable:
        # Raw IPv4 over a TUN, the cable's MTU; the host fragments for it.
        for c in (["ip", "tuntap", "add", "dev", TAP, "mode", "tun"],
                  ["ip", "link", "set", TAP, "mtu", "1024"],
                  ["ip", "addr", "add", HOST, "peer", BOARD, "dev", TAP],
                  ["ip", "link", "set", TAP, "up"]):
            subprocess.run(c, check=True, capture_output=True)
    else:
        link.tap_make(TAP, [HOST + "/24"])
    pcap = os.path.join(tmp, "tap.pcap")
    usb_pcap = os.path.join(tmp, "usb.pcap")
    shark = capture.Capture(TAP, pcap) if capture.have_tshark() else None
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.bind((HOST, 7001))
    u.settimeout(60)
    lst = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    lst.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    lst.bind((HOST, 7003))
    lst.listen(1)
    lst.settimeout(60)
    gig = "gig" in spec.split(":")
    pulled = any(o.startswith(("pullphy=", "pulltx=")) for o in spec.split(":"))
    # Without link the program's greetings all go unanswered: in the
    # board's own time they pass without waiting.
    argv = [img] + (["--quiet-end", "0"] if gig or pulled else ["--realtime"]) + [
        "--disk", disk, "--usb-pcap", usb_pcap,
        "--usb", "0.1=%s:tap=%s" % (spec, TAP if cable else link.tap_for_board(TAP))]
    board = hboard.Board(argv[:1] + link.board_wait_args(argv) + argv[1:], 240)
    if gig:
        return silent(board, shark, pcap, address_line)
    if pulled:
        failures = unplugged(board, address_line)
        if shark is not None:
            shark.stop()
        return failures
    try:
        msg, _ = u.recvfrom(100)
        if msg != b"hello":
            failures.append("first datagram %r" % msg)
        # The host forgets the board's address so that it asks for it itself.
        subprocess.run(["ip", "neigh", "flush", "dev", TAP], check=True)
        # For the KL5KUSB101B also 60- and 63-byte frames: one 64-byte
        # multiple, then two.
        sizes = (1, 22, 56, 466, 1472) + ((18, 21) if spec.split(":")[0] == "kue" else ())
        for seq, size in enumerate(sizes):
            if not ping(size, seq):
                failures.append("ping of %d bytes not answered intact" % size)
        u.sendto(b"go", (BOARD, 7000))
        u.settimeout(10)
        for i in range(20):
            d = os.urandom(1472 if i % 2 else 1 + i * 37)
            u.sendto(d, (BOARD, 7000))
            try:
                back, _ = u.recvfrom(2000)
                while back == b"hello":
                    back, _ = u.recvfrom(2000)
            except socket.timeout:
                back = None
            if back != d:
                failures.append("datagram %d not echoed intact" % i)
        u.sendto(b"end", (BOARD, 7000))
        u.settimeout(30)
        while msg != b"groups" and not cable:
            msg, _ = u.recvfrom(2000)
        m = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        m.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(HOST))
        if cable:
            m.close()
        else:
            m.sendto(b"other!", ("239.1.1.2", 7004))
        # Until acknowledged: a driver may program its filter a moment
        # after the join returned (the Pegasus one does it in a thread).
        u.settimeout(0.5)
        acked = cable
        for _ in range(0 if cable else 40):
            m.sendto(b"joined", ("239.1.1.1", 7004))
            try:
                while not acked:
                    acked = u.recvfrom(2000)[0] == b"got"
            except socket.timeout:
                pass
            if acked:
                break
        u.settimeout(30)
        if not cable:
            m.sendto(b"last", (BOARD, 7004))
            m.close()
        while msg != b"listening":
            msg, _ = u.recvfrom(2000)
        data = os.urandom(TOTAL)
        c = socket.create_connection((BOARD, 7002), timeout=60)
        got = []

        def drain():
            while True:
                b = c.recv(65536)
                if not b:
                    break
                got.append(b)
        t = threading.Thread(target=drain)
        t.start()
        c.sendall(data)
        c.shutdown(socket.SHUT_WR)
        t.join(120)
        c.close()
        if hashlib.sha256(b"".join(got)).digest() != hashlib.sha256(data).digest():
            failures.append("echoed stream differs (%d of %d bytes)" % (len(b"".join(got)), TOTAL))
        a, _ = lst.accept()
        a.settimeout(60)
        got = []
        while True:
            b = a.recv(65536)
            if not b:
                break
            got.append(b)
        a.close()
        if hashlib.sha256(b"".join(got)).digest() != hashlib.sha256(inet.prog_stream(7, TOTAL)).digest():
            failures.append("board's stream differs (%d bytes)" % len(b"".join(got)))
    except (OSError, socket.timeout) as e:
        failures.append("host side: %r" % e)
    board.finish(60)
    out = board.text()
    # The kernel's line may land inside one of the program's.
    name = address_line.split(":")[0]
    want = 1 if any(o.startswith("rxstall=") for o in spec.split(":")) else 0
    errors = out.count("%s: usb error on rx: " % name)
    if errors != want or (want and "%s: usb error on rx: STALLED\n" % name not in out):
        failures.append("%d receive error lines, not %d" % (errors, want))
    out = out.replace("%s: usb error on rx: STALLED\n" % name, "")
    # The row's own kernel lines, found and then taken out for the same
    # reason.
    for e in expect:
        if re.match(r"^(\w+)>=(\d+)$", e) is None:
            if e + "\n" not in out:
                failures.append("missing %r" % e)
            out = out.replace(e + "\n", "", 1)
    mtus = ("mtu 1025: errno 22", "mtu 1024: 0") if cable else (
        "mtu 45: errno 22", "mtu 1501: errno 22", "mtu 46: 0", "mtu 1500: 0")
    groups = () if cable else ("join: 0", "group joined received: 1", "group other received: 0")
    for line in (address_line, "aifaddr: 0") + mtus + (
                 "mount tmpfs: 0", "mknod bpf: 0", "promisc on: 0", "promisc off: 0", "udp bind: 0", "udp hello answered: 1",
                 "udp echoed: 20") + groups + ("tcp listen: 0", "tcp accept: 0",
                 "tcp echoed bytes: %d" % TOTAL, "tcp server close: 0", "tcp connect: 0",
                 "tcp client sent: %d" % TOTAL, "tcp client shutdown: 0",
                 "tcp client end: 0", "tcp client close: 0", "ueth: done"):
        if line + "\n" not in out:
            failures.append("missing %r" % line)

    # The row's counter expectations: NAME>=N for the interface's counters
    # the program prints.
    for e in expect:
        m = re.match(r"^(\w+)>=(\d+)$", e)
        if m is None:
            continue
        c = re.search(r"^%s: (\d+)$" % m.group(1), out, re.M)
        if c is None or int(c.group(1)) < int(m.group(2)):
            failures.append("%s %s, not at least %s" % (m.group(1), c and c.group(1), m.group(2)))
    if shark is not None:
        shark.stop()
        failures += check_tap(pcap, cable)
        if "crc" in spec.split(":") or "nounion" in spec.split(":"):
            failures += check_crc(usb_pcap)
        if spec.split(":")[0] == "axe":
            failures += check_axe(usb_pcap)
        if spec.split(":")[0] == "cue":
            failures += check_cue(usb_pcap)
        if spec.split(":")[0] == "kue":
            failures += check_kue(usb_pcap, spec)
        if spec.split(":")[0] == "usmsc":
            failures += check_usmsc(usb_pcap)
        if spec.split(":")[0] in ("udav", "url"):
            failures += check_short_frames(usb_pcap, spec.split(":")[0])
    if failures:
        failures += board.report(4000)
    return failures


def silent(board, shark, pcap, address_line):
    """A LAN9512 whose PHY resolves the link at 1000 Mbit/s has no link
    for the driver: the program's sixty greetings leave nothing on the
    cable (tshark on the TAP finds no frame from the board's address)."""
    failures = []
    # The whole line: a prefix seen may still wait for its value.
    if not board.wait_text("udp hello answered: 0\n", 200):
        failures.append("the program's greetings did not end unanswered")
    board.kill()
    out = board.text()
    for line in (address_line, "aifaddr: 0", "udp hello answered: 0"):
        if line + "\n" not in out:
            failures.append("missing %r" % line)
    if shark is not None:
        shark.stop()
        mac = address_line.split()[-1]
        if count(pcap, "eth.src == %s" % mac) != 0:
            failures.append("capture: frames from %s without a 10 or 100 Mbit/s link" % mac)
    if failures:
        failures += board.report(4000)
    return failures


def unplugged(board, address_line):
    """The plug comes out while the interface runs (during a PHY read of
    its tick, or after a frame it sent): the driver detaches (no wait left
    hanging) and the hub reports the port's device gone."""
    failures = []
    name = address_line.split(":")[0]
    gone = "%s: at uhub0 port 1 (addr 2) disconnected\n" % name
    if not board.wait_text(gone, 200):
        failures.append("no %r" % gone)
    board.kill()
    out = board.text()
    at = 0
    for line in (address_line + "\n", "aifaddr: 0\n", name + ": detached\n", gone):
        i = out.find(line, at)
        if i < 0:
            failures.append("%r missing or out of order" % line)
            break
        at = i + len(line)
    for t in ("didn't detach", "panic"):
        if t in out:
            failures.append("unexpected %r" % t)
    if failures:
        failures += board.report(4000)
    return failures


# The test's ports carry random bytes.
AS_DATA = capture.as_data(7000, 7004)


def count(pcap, flt):
    try:
        out = capture.read(pcap, flt, extra=AS_DATA)
    except RuntimeError:
        return -1
    return len([l for l in out.splitlines() if l.strip()])


def check_tap(pcap, cable=False):
    failures = []
    want = [("board's echo replies", "icmp.type == 0 && ip.src == %s" % BOARD),
            ("board's TCP segments", "tcp && ip.src == %s" % BOARD)]
    if not cable:
        want.append(("board's ARP reply", "arp.opcode == 2 && arp.src.proto_ipv4 == %s" % BOARD))
    for what, flt in want:
        if count(pcap, flt) <= 0:
            failures.append("capture: no %s" % what)
    for what, flt in (("malformed frames from the board", "_ws.malformed && ip.src == %s" % BOARD),
                      ("bad checksums from the board",
                       "ip.src == %s && (ip.checksum.status == \"Bad\" || tcp.checksum.status == \"Bad\""
                       " || udp.checksum.status == \"Bad\" || icmp.checksum.status == \"Bad\")" % BOARD)):
        n = count(pcap, flt)
        if n:
            failures.append("capture: %d %s" % (n, what))
    return failures


def pcap_records(path):
    """The captured bytes of each record of a pcap file, by frame number."""
    with open(path, "rb") as f:
        b = f.read()
    out, at, n = {}, 24, 1
    while at + 16 <= len(b):
        incl = struct.unpack_from("<I", b, at + 8)[0]
        out[n] = b[at + 16:at + 16 + incl]
        at += 16 + incl
        n += 1
    return out


def check_crc(usb_pcap):
    """Every bulk transfer the board sent ends in the CRC-32 of what comes
    before it, least significant byte first (tshark picks the transfers,
    the bytes after each usbmon record's 64-byte header are checked); a
    64-byte frame goes out as 68 bytes."""
    rows = capture.rows(usb_pcap, "usb.transfer_type == 3 && usb.endpoint_address == 0x02 && "
                        "usb.urb_type == 'S' && usb.data_len > 0", ["frame.number", "usb.data_len"])
    records = pcap_records(usb_pcap)
    failures, sizes = [], set()
    for number, length in rows:
        b = records[int(number)][64:]
        sizes.add(len(b))
        if len(b) != int(length) or len(b) < 5 or struct.pack("<I", zlib.crc32(b[:-4])) != b[-4:]:
            failures.append("usb capture: frame %s, %s bytes, without its CRC-32" % (number, length))
            break
    if not rows:
        failures.append("usb capture: no bulk OUT transfer")
    elif 68 not in sizes:
        failures.append("usb capture: no 64-byte frame sent as 68 bytes (sizes %r)" % sorted(sizes))
    return failures


def check_axe(usb_pcap):
    """The Rx control writes (request 0x10) and node-address writes (0x14)
    on the default pipe, and the framing of the bulk OUT transfers."""
    failures = []
    writes = capture.rows(
        usb_pcap, "usb.urb_type == 'S' && usb.bmRequestType == 0x40 && "
        "(usb.setup.bRequest == 0x10 || usb.setup.bRequest == 0x14)",
        ["frame.number", "usb.setup.bRequest", "usb.setup.wValue"])
    rx = [(int(n), int(v, 0)) for n, r, v in writes if int(r, 0) == 0x10]
    nodes = [int(n) for n, r, v in writes if int(r, 0) == 0x14]
    on = [n for n, v in rx if v & 1]
    off = [n for n, v in rx if on and n > on[0] and not v & 1]
    if not on or not off:
        failures.append("usb capture: Rx control writes %r, the promiscuous bit not set and cleared"
                        % [v for n, v in rx])
    elif any(n > on[0] for n in nodes):
        failures.append("usb capture: the node address written again (a re-initialisation) after the promiscuous bit")
    rows = capture.rows(usb_pcap, "usb.transfer_type == 3 && usb.endpoint_address == 0x02 && "
                        "usb.urb_type == 'S' && usb.data_len > 0", ["frame.number", "usb.data_len"])
    records = pcap_records(usb_pcap)
    padded = 0
    for number, length in rows:
        b = records[int(number)][64:]
        n = struct.unpack_from("<H", b)[0] if len(b) >= 4 else -1
        if len(b) % 512 == 0:
            failures.append("usb capture: a bulk transfer of %d bytes" % len(b))
        elif len(b) < 4 or struct.unpack_from("<H", b, 2)[0] != n ^ 0xFFFF:
            failures.append("usb capture: frame %s without its header" % number)
        elif n + 4 == 512:
            padded += len(b) == 516 and b[512:] == b"\x00\x00\xff\xff"
        elif len(b) != n + 4:
            failures.append("usb capture: frame %s of %d bytes for a %d-byte frame" % (number, len(b), n))
    if not padded:
        failures.append("usb capture: no 508-byte frame sent with the pad header")
    return failures


def vendor_writes(usb_pcap, request):
    """(frame, wValue, wIndex) of each vendor write with this request."""
    rows = capture.rows(
        usb_pcap, "usb.urb_type == 'S' && usb.bmRequestType == 0x40 && usb.setup.bRequest == %d"
        % request, ["frame.number", "usb.setup.wValue", "usb.setup.wIndex"])
    return [(int(n), int(v, 0), int(i, 0)) for n, v, i in rows]


def bulk_out(usb_pcap):
    """The bytes of each bulk OUT transfer the board submitted."""
    rows = capture.rows(usb_pcap, "usb.transfer_type == 3 && usb.endpoint_address == 0x02 && "
                        "usb.urb_type == 'S' && usb.data_len > 0", ["frame.number"])
    records = pcap_records(usb_pcap)
    return [records[int(n)][64:] for (n,) in rows]


def hash_bit(mac, bits):
    """The filter-table bit of an address: the reflected CRC-32 from all
    ones, without the final inversion, its low BITS bits."""
    return (zlib.crc32(mac) ^ 0xFFFFFFFF) & ((1 << bits) - 1)


def table_bits(t):
    return {i for i in range(len(t) * 8) if t[i >> 3] >> (i & 7) & 1}


def check_cue(usb_pcap):
    """Promiscuous mode is bit 4 of register 0x60, written on and off
    with no chip reset (request 0xF4) in between. Every 64-byte filter
    table written at 0xFA80 (request 0xFC) that is not all ones holds the
    broadcast address's bit, and the board's join of 239.1.1.1 adds that
    group's bit and nothing else: the broadcast address is one bit of the
    table, its groups one each."""
    ctl = [(n, v) for n, v, i in vendor_writes(usb_pcap, 0xFA) if i == 0x60]
    on = [n for n, v in ctl if v & 0x10]
    off = [n for n, v in ctl if on and n > on[0] and not v & 0x10 and v]
    if not on or not off:
        return ["usb capture: register 0x60 writes %r, the promiscuous bit not set and cleared"
                % [v for n, v in ctl]]
    if any(on[0] < n < off[0] for n, _, _ in vendor_writes(usb_pcap, 0xF4)):
        return ["usb capture: the chip reset between the promiscuous writes (a re-initialisation)"]
    records = pcap_records(usb_pcap)
    tables = [table_bits(records[n][64:]) for n, _, i in vendor_writes(usb_pcap, 0xFC)
              if i == 0xFA80 and len(records[n]) == 64 + 64]
    tables = [t for t in tables if len(t) < 512]
    bcast = hash_bit(b"\xff" * 6, 9)
    group = hash_bit(bytes([0x01, 0x00, 0x5e, 0x01, 0x01, 0x01]), 9)
    if not tables or any(bcast not in t for t in tables):
        return ["usb capture: filter tables %r without the broadcast bit %d"
                % ([sorted(t) for t in tables], bcast)]
    if not any(b - a == {group} for a, b in zip(tables, tables[1:])):
        return ["usb capture: no table adding only the joined group's bit %d: %r"
                % (group, [sorted(t) for t in tables])]
    return []


def check_usmsc(usb_pcap):
    """Promiscuous mode is MAC_CSR (0x100) bit 18, written on and off with
    no chip reset (HW_CFG, 0x14, bit 3) in between; every bulk OUT
    transfer is its two command words and the frame."""
    records = pcap_records(usb_pcap)
    writes = []
    for n, _, reg in vendor_writes(usb_pcap, 0xA0):
        b = records[n][64:]
        if len(b) == 4:
            writes.append((n, reg, struct.unpack("<I", b)[0]))
    csr = [(n, v) for n, r, v in writes if r == 0x100]
    on = [n for n, v in csr if v & (1 << 18)]
    off = [n for n, v in csr if on and n > on[0] and not v & (1 << 18)]
    failures = []
    if not on or not off:
        failures.append("usb capture: MAC_CSR writes %r, the promiscuous bit not set and cleared"
                        % [hex(v) for n, v in csr])
    elif any(on[0] < n < off[0] and r == 0x14 and v & 8 for n, r, v in writes):
        failures.append("usb capture: the chip reset between the promiscuous writes")
    for b in bulk_out(usb_pcap):
        a, c = struct.unpack_from("<II", b) if len(b) >= 8 else (0, -1)
        if a & 0x3000 != 0x3000 or a & 0x7FF != c or c + 8 != len(b):
            failures.append("usb capture: a %d-byte transfer with command words %#x %#x" % (len(b), a, c))
            break
    return failures


def check_short_frames(usb_pcap, chip):
    """The board's 42-byte ARP replies go out padded to 60 bytes with
    zeros: for the DM9601 as a 62-byte transfer whose length word says 60,
    for the RTL8150L as a bare 60-byte transfer."""
    head = 2 if chip == "udav" else 0
    arps = [b for b in bulk_out(usb_pcap) if len(b) >= head + 14 and b[head + 12:head + 14] == b"\x08\x06"]
    if not arps:
        return ["usb capture: no ARP frame sent"]
    for b in arps:
        if len(b) != head + 60 or (head and struct.unpack_from("<H", b)[0] != 60) or any(b[head + 42:]):
            return ["usb capture: a 42-byte ARP frame sent as %s" % b.hex()]
    return []


def check_kue(usb_pcap, spec):
    """Every bulk OUT transfer is a 64-byte multiple whose bytes after the
    frame are zero; with room for fewer filter addresses than the board
    joined, the list is never written longer than the room and the filter
    word ends all-multicast (bit 1)."""
    failures, padded = [], 0
    for b in bulk_out(usb_pcap):
        n = struct.unpack_from("<H", b)[0] if len(b) >= 2 else -1
        if len(b) % 64 or n < 0 or n + 2 > len(b) or len(b) - 64 >= n + 2:
            failures.append("usb capture: a %d-byte transfer for a %d-byte frame" % (len(b), n))
            break
        if any(b[n + 2:]):
            failures.append("usb capture: padding of a %d-byte frame not zero" % n)
            break
        padded += len(b) > n + 2
    if not padded:
        failures.append("usb capture: no padded transfer")
    sizes = {(struct.unpack_from("<H", b)[0], len(b)) for b in bulk_out(usb_pcap) if len(b) >= 2}
    for n, want in ((60, 64), (63, 128)):
        if (n, want) not in sizes:
            failures.append("usb capture: no %d-byte frame sent as %d bytes (%r)"
                            % (n, want, sorted(sizes)))
    room = [int(o[6:]) for o in spec.split(":") if o.startswith("mcast=")]
    if room:
        lists = [v for _, v, _ in vendor_writes(usb_pcap, 0x01)]
        words = [v for _, v, _ in vendor_writes(usb_pcap, 0x02)]
        if any(v > room[0] for v in lists):
            failures.append("usb capture: address lists of %r for room for %d" % (lists, room[0]))
        if not words or not words[-1] & 0x02:
            failures.append("usb capture: filter words %r, not all-multicast at the end" % words)
    return failures


def main():
    img, prog, mkffs, spec, address_line = sys.argv[1:6]
    ns.enter_here()
    with tempfile.TemporaryDirectory() as tmp:
        failures = inner(img, image.ffs_disk(tmp, mkffs, prog), tmp, spec, address_line,
                         sys.argv[6:])
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


main()
