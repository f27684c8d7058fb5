#!/usr/bin/env python3
"""The DHCP/BOOTP method of the mvgbe0 image against a responder written
here (struct, on a packet socket on the TAP), inside a network namespace
made here (unshare -n, as root; skipped otherwise):
- silence: the discover goes out 8 times with secs 0, 1, 3, 6, 10, 15, 20
  and 25, "nfs_boot: timeout..." three times, then ETIMEDOUT (60);
- a reply without option 53 is taken as BOOTP, and no request follows;
- a reply with yiaddr 255.255.255.255 is refused with the bad-reply line;
- a reply without a root path ends in the missing-options message and
  EADDRNOTAVAIL (49).

    dhcp_responder_test.py IMAGE
"""

import os
import shutil
import socket
import struct
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from hostpeer import board as hboard  # noqa: E402
from hostpeer import link, ns  # noqa: E402

SKIP = 77
TAP = "zdh0"
SERVER = bytes([10, 77, 0, 1])
HOSTMAC = bytes([2, 0, 0, 0, 0, 0xfe])


def ip_sum(h):
    s = sum(struct.unpack(">10H", h))
    while s >> 16:
        s = (s & 0xffff) + (s >> 16)
    return (~s) & 0xffff


def frame(client_mac, payload):
    udp = struct.pack(">HHHH", 67, 68, 8 + len(payload), 0) + payload
    ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 1, 0, 64, 17, 0, SERVER,
                     b"\xff\xff\xff\xff")
    ip = ip[:10] + struct.pack(">H", ip_sum(ip)) + ip[12:]
    return client_mac + HOSTMAC + b"\x08\x00" + ip + udp


def bootp_reply(req, yiaddr, options):
    p = bytearray(300)
    p[0], p[1], p[2] = 2, 1, 6
    p[4:8] = req[4:8]
    p[16:20] = yiaddr
    p[20:24] = SERVER
    p[28:34] = req[28:34]
    p[236:240] = bytes([99, 130, 83, 99])
    p[240:240 + len(options)] = options
    return bytes(p)


def responder(mode, sock, seen, stop):
    while not stop:
        try:
            f = sock.recv(2048)
        except socket.timeout:
            continue
        if len(f) < 42 or f[12:14] != b"\x08\x00" or f[23] != 17:
            continue
        ihl = (f[14] & 15) * 4
        u = 14 + ihl
        sport, dport = struct.unpack_from(">HH", f, u)
        if (sport, dport) != (68, 67):
            continue
        req = f[u + 8:]
        opts = req[240:]
        mtype = opts[2] if len(opts) > 2 and opts[0] == 53 else 0
        seen.append((mtype, struct.unpack_from(">H", req, 8)[0]))
        if mode == "silence":
            continue
        path = b"\x11\x05/root"
        common = b"\x01\x04\xff\xff\xff\x00\x03\x04" + SERVER
        if mode == "bootp":
            body = bootp_reply(req, bytes([10, 77, 0, 66]), common + path + b"\xff")
        elif mode == "broadcast":
            body = bootp_reply(req, b"\xff\xff\xff\xff", common + path + b"\xff")
        else:
            body = bootp_reply(req, bytes([10, 77, 0, 66]), common + b"\xff")
        sock.send(frame(f[6:12], body))


def run_case(image, mode):
    failures = []
    sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))
    sock.bind((TAP, 0))
    sock.settimeout(0.05)
    seen, stop = [], []
    t = threading.Thread(target=responder, args=(mode, sock, seen, stop))
    t.start()
    # Silence costs no wall time; answers get a moment.
    wait = "0" if mode == "silence" else "5"
    board = hboard.Board([image, "--tap", TAP, "--tap-wait", wait], 90)
    # The BOOTP case is over once the reply is reported (a request would
    # have gone out before); the MOUNT handshake is not wanted. The others
    # end at the root questions, their input having ended.
    if mode == "bootp":
        board.wait_text("next-server")
        board.kill()
    else:
        board.finish(90)
    out = board.text()
    stop.append(1)
    t.join()
    sock.close()
    if mode == "silence":
        if [s[1] for s in seen] != [0, 1, 3, 6, 10, 15, 20, 25] or {s[0] for s in seen} != {1}:
            failures.append("silence: discovers (type, secs) %r" % seen)
        if out.count("nfs_boot: timeout...\n") != 3 or "cannot mount root, error = 60" not in out:
            failures.append("silence: console")
    elif mode == "bootp":
        if "nfs_boot: BOOTP next-server: 10.77.0.1" not in out:
            failures.append("bootp: console")
        if any(s[0] != 1 for s in seen):
            failures.append("bootp: a request followed: %r" % seen)
    elif mode == "broadcast":
        if "nfs_boot: wrong IP addr 255.255.255.255 (bad reply from 10.77.0.1)" not in out:
            failures.append("broadcast: no bad-reply line")
        if "nfs_boot: my_addr" in out:
            failures.append("broadcast: the address was taken")
    else:
        if "nfs_boot: missing options (need IP, netmask, gateway, next-server, root-path)" \
                not in out or "cannot mount root, error = 49" not in out:
            failures.append("no root path: console")
        if "nfs_boot: my_addr=10.77.0.66" not in out:
            failures.append("no root path: the address")
    if failures:
        failures += ["%s: %s" % (mode, r) for r in board.report(1500)]
    return failures


def inside(image):
    failures = []
    try:
        link.sh("ip", "link", "set", "lo", "up")
        link.tap_make(TAP)
        for mode in ("silence", "bootp", "broadcast", "noroot"):
            failures += run_case(image, mode)
    finally:
        link.tap_remove(TAP)
    return failures


def main():
    image = sys.argv[1]
    if os.environ.get("DHCP_TEST_INSIDE") == "1":
        failures = inside(image)
        for f in failures:
            print(f)
        sys.exit(1 if failures else 0)
    if os.geteuid() != 0:
        print("skipped: needs root for a network namespace")
        sys.exit(SKIP)
    for tool in ("unshare", "ip"):
        if shutil.which(tool) is None:
            print("skipped: %s not installed" % tool)
            sys.exit(SKIP)
    if not os.path.exists("/dev/net/tun"):
        print("skipped: no /dev/net/tun")
        sys.exit(SKIP)
    sys.exit(ns.run_inside(__file__, sys.argv[1:], "DHCP_TEST_INSIDE", mount=False))


if __name__ == "__main__":
    main()
