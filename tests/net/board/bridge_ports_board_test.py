#!/usr/bin/env python3
"""The board as a bridge between two host namespaces: mvgbe0 on the TAP
zba of namespace A (this test's own, 10.80.0.1) and an ASIX USB adapter
(axe0) on the TAP zbb of namespace B (a child's, 10.80.0.2) are the two
members of bridge0 (/sbin/init is tests/net/board/bridge_prog.c, which
joins them when it finds axe0). A and B ping each other and exchange
256 KiB over TCP, the sha256 of what B received and of what A got back
equal to that of what A sent; the board lists B's address learned on
axe0. Before the TCP exchange A's address is pinned on mvgbe0 and B sends
a broadcast with A's address as its source: it is flooded to A, and the
board, asked by B, lists the pinned address still on mvgbe0 (static, no
expiry). Root only; skips otherwise.

    bridge_ports_board_test.py BUILD_DIR PROGRAM MKFFS
"""

import hashlib
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading

TAP_A, TAP_B = "zba", "zbb"
A_IP, B_IP, BOARD_IP = "10.80.0.1", "10.80.0.2", "10.80.0.3"

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from hostpeer import board as hboard  # noqa: E402
from hostpeer import image, link, ns, until  # noqa: E402

# B's side of the TCP exchange: one connection, echoed, then the digest
# of what came in.
SERVER = r"""
import hashlib, socket, sys
l = socket.socket()
l.bind((sys.argv[1], 7101))
l.listen(1)
print("listening", flush=True)
l.settimeout(60)
c, _ = l.accept()
c.settimeout(60)
h = hashlib.sha256()
n = 0
while True:
    b = c.recv(65536)
    if not b:
        break
    h.update(b)
    n += len(b)
    c.sendall(b)
c.close()
print(n, h.hexdigest(), flush=True)
"""

build, prog, mkffs = sys.argv[1:4]
ns.enter_here()
for knob in ("all", "default"):
    with open("/proc/sys/net/ipv6/conf/%s/disable_ipv6" % knob, "w") as f:
        f.write("1")

failures = []


def mac(dev, where=()):
    """dev's Ethernet address as the namespace's own stack names it."""
    r = subprocess.run(list(where) + ["ip", "-j", "link", "show", "dev", dev],
                       capture_output=True, text=True)
    return json.loads(r.stdout)[0].get("address") if r.returncode == 0 else None


with tempfile.TemporaryDirectory() as tmp:
    disk = image.ffs_disk(tmp, mkffs, prog)
    link.tap_make(TAP_A, [A_IP + "/24"])
    link.tap_make(TAP_B)
    holder = ns.spawn_inside(["sleep", "600"], stdin=subprocess.DEVNULL)
    in_b = ["nsenter", "-t", str(holder.pid), "-n"]
    board = hboard.Board([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk,
                          "--tap", TAP_A, "--usb", "0.1=axe:tap=" + TAP_B, "--realtime",
                          "--quiet-end", "90"], 300)
    server = None
    mac_a = mac(TAP_A)
    mac_b = None
    try:
        if not board.wait_for("bridge: ready", 120):
            raise RuntimeError("the board never got ready")
        if not until(lambda: link.other_namespace(holder.pid), 10):
            raise RuntimeError("B's holder has no namespace of its own")
        link.sh("ip", "link", "set", TAP_B, "netns", str(holder.pid))
        link.sh(*in_b, "sh", "-c", "echo 1 > /proc/sys/net/ipv6/conf/all/disable_ipv6")
        link.sh(*in_b, "ip", "link", "set", "lo", "up")
        link.sh(*in_b, "ip", "addr", "add", B_IP + "/24", "dev", TAP_B)
        link.sh(*in_b, "ip", "link", "set", TAP_B, "up")
        mac_b = mac(TAP_B, in_b)
        for side, cmd, to in (("A", ["ping"], B_IP), ("B", in_b + ["ping"], A_IP)):
            for size in (56, 1400):
                r = subprocess.run(cmd + ["-c", "3", "-i", "0.3", "-W", "3", "-s", str(size), to],
                                   capture_output=True, text=True)
                if r.returncode != 0:
                    failures.append("ping -s %d from %s to %s failed:\n%s" % (size, side, to, r.stdout))
        # The pin, then a frame from B's side claiming A's address.
        sa = link.raw_socket(TAP_A)
        with ns.inside(holder.pid):
            sb = link.raw_socket(TAP_B)
        pin = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        pin.sendto(b"pin" + bytes.fromhex(mac_a.replace(":", "")), (BOARD_IP, 7000))
        if not board.wait_for("bridge pin: 0", 20):
            raise RuntimeError("the board did not pin A's address")
        spoof = b"\xff" * 6 + bytes.fromhex(mac_a.replace(":", "")) + b"\x88\xb5" + \
            b"spoofed source".ljust(46, b"\0")
        sb.send(spoof)
        if link.raw_take(sa, lambda f: f[12:28] == spoof[12:28], 10) is None:
            failures.append("B's frame with A's source was not flooded to A")
        # Listed at B's asking: a frame from A now would learn A anew. B
        # has the board's address from A's neighbours (the pin's), as the
        # board answers ARP only on the port with its address.
        r = subprocess.run(["ip", "-j", "neigh", "show", BOARD_IP, "dev", TAP_A],
                           capture_output=True, text=True)
        board_mac = json.loads(r.stdout or "[{}]")[0].get("lladdr")
        if not board_mac:
            raise RuntimeError("A has no neighbour entry for the board")
        link.sh(*in_b, "ip", "neigh", "replace", BOARD_IP, "lladdr", board_mac, "dev", TAP_B,
                "nud", "permanent")
        off = len(board.text())
        with ns.inside(holder.pid):
            ask = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        ask.sendto(b"list", (BOARD_IP, 7000))
        ask.close()
        if not board.wait_text("bridge list end\n", 20, after=off):
            raise RuntimeError("the board did not list its addresses at B's asking")
        where = [l for l in board.text()[off:].split("\n") if l.startswith("address " + mac_a)]
        if where != ["address %s mvgbe0 flags 1 expire 0" % mac_a]:
            failures.append("after B's frame claiming it, A's address is listed as %r" % where)
        sa.close()
        sb.close()
        server = subprocess.Popen(in_b + [sys.executable, "-c", SERVER, B_IP],
                                  stdout=subprocess.PIPE, text=True)
        if server.stdout.readline().strip() != "listening":
            raise RuntimeError("B's server did not start")
        data = bytes((i * 31 + (i >> 8)) & 0xff for i in range(256 * 1024))
        want = hashlib.sha256(data).hexdigest()
        t = socket.create_connection((B_IP, 7101), timeout=30)
        back = hashlib.sha256()
        got = [0]

        def reader():
            while True:
                try:
                    b = t.recv(65536)
                except OSError:
                    return
                if not b:
                    return
                back.update(b)
                got[0] += len(b)
        rt = threading.Thread(target=reader, daemon=True)
        rt.start()
        t.sendall(data)
        t.shutdown(socket.SHUT_WR)
        rt.join(60)
        t.close()
        b_saw = server.stdout.readline().split()
        if b_saw != [str(len(data)), want]:
            failures.append("B received %r, A sent %d bytes %s" % (b_saw, len(data), want))
        if got[0] != len(data) or back.hexdigest() != want:
            failures.append("A got back %d of %d bytes, digest %s" % (got[0], len(data),
                                                                      back.hexdigest()))
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        u.sendto(b"list", (BOARD_IP, 7000))
        if not board.wait_for("bridge list addresses: 0", 20):
            failures.append("the board did not list its addresses")
        u.sendto(b"quit", (BOARD_IP, 7000))
        if not board.wait_for("bridge: done", 60):
            failures.append("the board did not finish")
    except (RuntimeError, OSError, subprocess.CalledProcessError) as e:
        import traceback
        failures.append(traceback.format_exc())
    finally:
        board.finish(30)
        if server is not None:
            server.kill()
            server.wait()
        holder.kill()
        holder.wait()
    text = board.text()
    if not mac_a or not mac_b:
        failures.append("no address for A's TAP (%r) or B's (%r)" % (mac_a, mac_b))
    wants = ["bridge create: 0", "bridge add mvgbe0: 0", "bridge add axe0: 0", "bridge up: 0",
             "axe up: 0", "mvgbe aifaddr: 0", "bridge list members: 0",
             "member mvgbe0 flags 3 state 0 priority 128 cost 55",
             "member axe0 flags 3 state 0 priority 128 cost 55",
             "bridge pin: 0",
             "address %s axe0 flags 0 expire 1" % mac_b,
             "bridge delete axe0: 0", "bridge destroy: 0"]
    for want in wants:
        if want + "\n" not in text:
            failures.append("missing %r" % want)
    if failures:
        failures.append("--- console (exit %r) ---\n" % board.p.returncode + text[-6000:] +
                        board.err[-2000:])
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
