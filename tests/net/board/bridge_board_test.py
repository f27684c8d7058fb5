#!/usr/bin/env python3
"""The Ethernet bridge on the booted board against the host's own bridge:
the board boots with mvgbe0 on a TAP in a network namespace of this test's
own (root only; skips otherwise), /sbin/init is
tests/net/board/bridge_prog.c, which bridges mvgbe0 (a spanning-tree
member, 10.79.0.2) with tap0. On the host the TAP is a port of the host's
bridge with the spanning tree on, whose address is 10.79.0.1: first with
a lower priority (the root, whose timers the board's port runs on), then
with a higher one (the host's port takes the board as root, with its
timers). The host pings the board and has UDP and 256 KiB of
TCP echoed through both bridges (digests of what went and came back
equal); the board lists
its members (mvgbe0 forwarding once the host's root information reached
it) and the host's address learned on mvgbe0. tshark decodes every BPDU
the board sent: configuration BPDUs carrying the board's own identifier,
a topology-change notification once its root port forwards, the host's
acknowledgment, nothing malformed.

    bridge_board_test.py BUILD_DIR PROGRAM MKFFS
"""

import hashlib
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

TAP, HBR = "zbr0", "zhbr0"
HOST_IP, BOARD_IP = "10.79.0.1", "10.79.0.2"
BOARD_MAC = "02:5a:56:00:00:01"
BOARD_ROOT = "8000.2:5a:56:0:0:1"

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from hostpeer import board as hboard  # noqa: E402
from hostpeer import capture, image, link, ns, until  # noqa: E402

build, prog, mkffs = sys.argv[1:4]
ns.need_root_and_tun()
ns.enter_here()
for knob in ("all", "default"):
    with open("/proc/sys/net/ipv6/conf/%s/disable_ipv6" % knob, "w") as f:
        f.write("1")

failures = []


def link_json(dev):
    r = subprocess.run(["ip", "-j", "-d", "link", "show", "dev", dev], capture_output=True, text=True)
    return json.loads(r.stdout)[0] if r.returncode == 0 else {}


def host_root():
    """The root the host's bridge port holds, and whether the bridge has a
    root port."""
    port = link_json(TAP).get("linkinfo", {}).get("info_slave_data", {})
    bridge = link_json(HBR).get("linkinfo", {}).get("info_data", {})
    return "%s root port %s forward delay %s" % (port.get("root_id", ""), bridge.get("root_port", 0),
                                                 bridge.get("forward_delay", 0))


def port_state():
    """The host's bridge port state of the TAP, as ip names it."""
    return link_json(TAP).get("linkinfo", {}).get("info_slave_data", {}).get("state", "none")


with tempfile.TemporaryDirectory() as tmp:
    disk = image.ffs_disk(tmp, mkffs, prog)
    board = hboard.Board([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk,
                          "--tap", TAP, "--realtime", "--quiet-end", "90"], 400)
    wait_for = board.wait_for
    cap = None
    pcap = os.path.join(tmp, "tap.pcap")
    host_mac = None
    try:
        link.tap_adopt(TAP)
        # The host's bridge is the root: priority 4096 against the board's 32768;
        # 2-second forward delay, 1-second hello, 6-second max age.
        link.sh("ip", "link", "add", HBR, "type", "bridge", "stp_state", "1", "priority", "4096",
                "forward_delay", "200", "hello_time", "100", "max_age", "600")
        link.sh("ip", "link", "set", TAP, "master", HBR)
        link.sh("ip", "addr", "add", HOST_IP + "/24", "dev", HBR)
        link.sh("ip", "link", "set", HBR, "up")
        host_mac = link_json(HBR).get("address")
        if capture.have_tshark():
            cap = capture.Capture(TAP, pcap)
        if not wait_for("bridge: ready", 60):
            raise RuntimeError("the board never got ready")
        if not until(lambda: port_state() == "forwarding", 30):
            failures.append("the host's bridge port never forwarded (%s)" % port_state())
        for size in (56, 1400):
            r = subprocess.run(["ping", "-c", "3", "-i", "0.3", "-W", "3", "-s", str(size), BOARD_IP],
                               capture_output=True, text=True)
            if r.returncode != 0:
                failures.append("ping -s %d through the bridges failed:\n%s" % (size, r.stdout))
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        u.bind(("", 7001))
        u.settimeout(3)
        sent, back = hashlib.sha256(), hashlib.sha256()
        for i in range(20):
            data = bytes((i * 7 + j * 13) & 0xff for j in range(1000 + i))
            sent.update(data)
            u.sendto(data, (BOARD_IP, 7000))
            try:
                got, _ = u.recvfrom(4096)
                back.update(got)
            except socket.timeout:
                failures.append("no echo of datagram %d" % i)
        if sent.hexdigest() != back.hexdigest():
            failures.append("the echoes differ from what was sent")
        # The board's port: root port after the host's BPDUs, forwarding two
        # of the host's forward delays later (its own are 10 s each).
        time.sleep(8)
        u.sendto(b"list", (BOARD_IP, 7000))
        if not wait_for("member mvgbe0 flags 7 state 3 priority 128 cost 55", 10):
            failures.append("the board's port did not forward on the host's timers")
        # Now the host's bridge is the worse one: once the board's port has
        # aged out the host's information the board is the root, and the
        # host takes the board's BPDUs.
        link.sh("ip", "link", "set", HBR, "type", "bridge", "priority", "61440")
        # The host's port holds the board as root, is its root port, and the
        # host runs on the board's 10-second forward delay.
        if not until(lambda: host_root() == BOARD_ROOT + " root port 1 forward delay 1000", 30):
            failures.append("the host's bridge never took the board as root: %r" % host_root())
        time.sleep(3)
        u.sendto(b"quit", (BOARD_IP, 7000))
        # 256 KiB over TCP, echoed: the digests of both ways agree.
        data = bytes((i * 31 + (i >> 8)) & 0xff for i in range(256 * 1024))
        t = socket.create_connection((BOARD_IP, 7001), timeout=30)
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
        if got[0] != len(data) or back.hexdigest() != hashlib.sha256(data).hexdigest():
            failures.append("TCP echo: %d of %d bytes, digests %s" %
                            (got[0], len(data), "differ" if got[0] == len(data) else "-"))
        if not wait_for("bridge: done", 60):
            failures.append("the board did not finish")
    except (RuntimeError, OSError, subprocess.CalledProcessError) as e:
        import traceback
        failures.append(traceback.format_exc())
    finally:
        board.finish(30)
        if cap is not None:
            cap.stop()
    text = board.text()
    wants = ["bridge create: 0", "bridge create other: 0", "tap create: 0",
             "bridge add mvgbe0: 0", "bridge add mvgbe0 again: errno17",
             "bridge add mvgbe0 elsewhere: errno16", "bridge add lo0: EINVAL",
             "tap mtu 1400: 0", "bridge add tap0 at 1400: EINVAL", "bridge add tap0: 0",
             "bridge list length 0: 0", "bridge list needs: 48",
             "bridge get in a set request: EINVAL", "bridge wrong length: EINVAL",
             "bridge cache is: 100", "bridge forward delay is: 15",
             "bridge forward delay 0: EINVAL", "bridge forward delay 10: 0", "bridge hello 1: 0",
             "bridge max age 6: 0", "bridge unprivileged: 0",
             "bridge mvgbe0 spanning tree: 0", "bridge filter on: 0", "bridge up: 0",
             "tap up: 0", "mvgbe aifaddr: 0", "bridge destroy other: 0", "bridge bind: 0",
             "bridge tcp bind: 0", "bridge tcp listen: 0", "bridge echoed: 20",
             "bridge tcp echoed: 262144", "bridge list members: 0",
             "member tap0 flags 3 state 0 priority 128 cost 55",
             "member mvgbe0 flags 7 state 3 priority 128 cost 55",
             "bridge list addresses: 0", "bridge delete tap0: 0", "bridge destroy: 0"]
    if host_mac is not None:
        wants.append("address %s mvgbe0 flags 0 expire 1" % host_mac)
    for want in wants:
        if want + "\n" not in text:
            failures.append("missing %r" % want)
    if cap is not None and os.path.exists(pcap):
        def tshark(flt, fields):
            return capture.rows(pcap, flt, fields, capture.as_data(*capture.TEST_PORTS))
        to_group = "eth.dst == 01:80:c2:00:00:00"
        ours = to_group + " && eth.src == " + BOARD_MAC
        every = tshark(ours, ["frame.number"])
        bpdus = tshark(ours + " && stp", ["stp.protocol", "stp.version", "stp.type", "stp.bridge.prio",
                                          "stp.bridge.hw"])
        if not every or len(bpdus) != len(every):
            failures.append("board frames to the group address %d, decoded BPDUs %d" %
                            (len(every), len(bpdus)))
        configs = [b for b in bpdus if b[2] == "0x00"]
        if not configs or len(configs) != len(bpdus):
            failures.append("the board's BPDUs: %r" % bpdus[:5])
        for b in configs:
            if b[0] != "0x0000" or b[1] != "0" or b[3] != "32768" or b[4] != BOARD_MAC:
                failures.append("a configuration BPDU from the board reads %r" % (b,))
        # The board is the root of what it sends; its times are its own.
        times = tshark(ours + " && stp", ["stp.root.hw", "stp.root.cost", "stp.hello",
                                          "stp.max_age", "stp.forward", "stp.msg_age"])
        if any(t != [BOARD_MAC, "0", "1", "6", "10", "0"] for t in times):
            failures.append("the board's BPDUs carry %r" % times[:5])
        # A notification from the host is answered with the acknowledgment.
        theirs = to_group + " && eth.src != " + BOARD_MAC
        if tshark(theirs + " && stp.type == 0x80", ["frame.number"]) and \
                not tshark(ours + " && stp.flags.tcack == 1", ["frame.number"]):
            failures.append("the board never acknowledged the host's notification")
        roots = [r[0] for r in tshark(theirs + " && stp.type == 0x00", ["stp.root.prio"])]
        if "4096" not in roots:
            failures.append("the host's BPDUs name roots %r" % sorted(set(roots)))
        bad = tshark("_ws.malformed || _ws.expert.severity == error", ["frame.number"])
        if bad:
            failures.append("tshark found malformed frames: %r" % bad)
    if failures:
        failures.append("--- console (exit %r) ---\n" % board.p.returncode + text[-6000:] +
                        board.err[-2000:])
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
