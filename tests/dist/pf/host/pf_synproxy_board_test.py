#!/usr/bin/env python3
"""pf's reset answer and synproxy on the booted board, with the host's TCP
at both ends (root only; skips otherwise). /sbin/init is
tests/userprog/pf_synproxy_prog.c: mvgbe0 on 10.92.1.2/24 and
10.92.2.1/24, forwarding; TCP to port 5002 is blocked with a reset, TCP
to port 5001 passes under a synproxy state, to 5003 under a modulated
one. A (this namespace, 10.92.1.1, on a bridge with the TAP) talks to B
(a namespace of its own behind the board, 10.92.2.2, listening on the
three ports):

- a connection to B's 5002 is refused by pf's RST|ACK, sent in B's name
  with sequence 0 and acknowledging A's SYN + 1, and nothing for 5002
  reaches B;
- connections to B's 5001 and 5003 carry random data to B and back whole
  (sha256 on both sides); B accepts them from A's own address and port;
- through the modulated state on 5003 each side's sequence numbers reach
  the other moved by an offset of their own, and the acknowledgements
  of them come back moved back (tshark on both sides of the board);
- tshark on the TAP: pf answered A's SYN itself (pf's segments carry type
  of service 0x10), and its SYN to B, asking for A's MSS, leaves only
  after A's ACK finished the handshake with pf; every frame the board sent
  has good checksums.

    pf_synproxy_board_test.py BUILD_DIR PROGRAM MKROOTIMG
"""

import hashlib
import os
import re
import socket
import subprocess
import sys
import tempfile

TAP, BRIDGE = "zpf0", "zpb0"
MAC = "00:11:22:33:44:55"
A, BOARD = "10.92.1.1", "10.92.1.2"
B, BOARD_B = "10.92.2.2", "10.92.2.1"
PROXIED, BLOCKED, MODULATED = 5001, 5002, 5003
DATA = os.urandom(200000)
# B's side: listeners on the three ports; two connections, one at a time,
# each read to its end, its digest printed, the bytes sent back.
B_SERVE = r"""
import hashlib, select, socket, time
ls = []
for port in (5001, 5002, 5003):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("0.0.0.0", port))
    s.listen(4)
    ls.append(s)
end = time.monotonic() + 60
for _ in range(2):
    r, _, _ = select.select(ls, [], [], max(0, end - time.monotonic()))
    if not r:
        break
    c, peer = r[0].accept()
    print("accepted", c.getsockname()[1], peer[0], peer[1], flush=True)
    c.settimeout(max(1, end - time.monotonic()))
    got = b""
    while True:
        data = c.recv(65536)
        if not data:
            break
        got += data
    print("sha256", c.getsockname()[1], hashlib.sha256(got).hexdigest(), flush=True)
    c.sendall(got)
    c.close()
    print("closed", flush=True)
"""

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from hostpeer import board as hboard  # noqa: E402
from hostpeer import capture, link, ns  # noqa: E402

build, prog, mkroot = sys.argv[1:4]
ns.need_root_and_tun()
if not capture.have_tshark():
    print("tshark is not installed")
    sys.exit(77)
ns.enter_here()
for name in ("all", "default"):
    with open("/proc/sys/net/ipv4/conf/%s/accept_redirects" % name, "w") as f:
        f.write("0")
failures = []


def refused():
    try:
        socket.create_connection((B, BLOCKED), timeout=10).close()
        failures.append("the connection to %d was not refused" % BLOCKED)
    except ConnectionRefusedError:
        pass
    except OSError as e:
        failures.append("the connection to %d: %s" % (BLOCKED, e))


def carried(to):
    """A's port of the connection to B's port to, once its data came
    back; None when it did not."""
    try:
        c = socket.create_connection((B, to), timeout=20)
    except OSError as e:
        failures.append("the connection to %d: %s" % (to, e))
        return None
    port = c.getsockname()[1]
    c.settimeout(30)
    back = hashlib.sha256()
    n = 0
    try:
        c.sendall(DATA)
        c.shutdown(socket.SHUT_WR)
        while True:
            data = c.recv(65536)
            if not data:
                break
            back.update(data)
            n += len(data)
    except OSError as e:
        failures.append("the data through %d: %s" % (to, e))
    c.close()
    if back.digest() != hashlib.sha256(DATA).digest():
        failures.append("%d of %d bytes came back, not the same" % (n, len(DATA)))
    return port


def reset(pcap):
    """pf's answer to A's SYN for the blocked port (A may have sent the SYN
    again before it came; each gets the same)."""
    syns = capture.rows(pcap, 'eth.dst == %s && ip.src == %s && tcp.dstport == %d && '
                        'tcp.flags == 0x002' % (MAC, A, BLOCKED), ["tcp.srcport", "tcp.seq_raw"])
    # pf's segments carry type of service 0x10, which B's stack does not.
    rsts = capture.rows(pcap, 'eth.src == %s && ip.src == %s && ip.dst == %s && tcp.srcport == %d'
                        % (MAC, B, A, BLOCKED),
                        ["tcp.dstport", "tcp.flags", "tcp.seq_raw", "tcp.ack_raw", "ip.dsfield"])
    if not syns or not rsts or any(r != syns[0] for r in syns) or \
            any(r != [syns[0][0], "0x0014", "0", str((int(syns[0][1]) + 1) % 2**32), "0x10"]
                for r in rsts):
        failures.append("the resets %r for the SYNs %r" % (rsts, syns))
    leaked = capture.rows(pcap, 'eth.src == %s && tcp.dstport == %d' % (MAC, BLOCKED),
                          ["frame.number"])
    if leaked:
        failures.append("frames %r for port %d left the board" % (leaked, BLOCKED))


def handshakes(pcap, port):
    """pf finishes A's handshake before its own SYN goes to B."""
    a = 'ip.src == %s && tcp.srcport == %d && tcp.dstport == %d' % (A, port, PROXIED)
    # A may send its SYN again before pf's answer; pf answers each alike.
    syns = capture.rows(pcap, 'eth.dst == %s && %s && tcp.flags == 0x002' % (MAC, a),
                        ["frame.number", "tcp.seq_raw", "tcp.options.mss_val"])
    synacks = capture.rows(pcap, 'eth.src == %s && ip.src == %s && ip.dst == %s && '
                           'tcp.dstport == %d && tcp.flags == 0x012' % (MAC, B, A, port),
                           ["frame.number", "tcp.seq_raw", "tcp.ack_raw", "ip.dsfield"])
    if not syns or not synacks:
        failures.append("A's SYNs %r, the board's SYN|ACKs %r" % (syns, synacks))
        return
    syn, synack = syns[0], synacks[0]
    if int(synack[2]) != (int(syn[1]) + 1) % 2**32 or synack[3] != "0x10":
        failures.append("pf's SYN|ACK %r for A's SYN %r" % (synack, syn))
    acks = capture.rows(pcap, 'eth.dst == %s && %s && tcp.flags.syn == 0 && tcp.flags.ack == 1 && '
                        'tcp.ack_raw == %d' % (MAC, a, (int(synack[1]) + 1) % 2**32),
                        ["frame.number"])
    to_b = capture.rows(pcap, 'eth.src == %s && ip.dst == %s && tcp.dstport == %d'
                        % (MAC, B, PROXIED),
                        ["frame.number", "tcp.flags", "tcp.srcport", "tcp.options.mss_val"])
    if not acks or not to_b:
        failures.append("A's ACKs %r, the board's frames to B %r" % (acks, to_b))
        return
    first = to_b[0]
    # pf's SYN to B asks for A's MSS.
    if first[1:] != ["0x0002", str(port), syn[2]] or int(first[0]) < int(acks[0][0]) or \
            int(synack[0]) < int(syn[0]):
        failures.append("A: SYN %r, SYN|ACK %r, ACK %r; to B first %r"
                        % (syn, synack, acks[0], first))
    bad = capture.bad_checksums(pcap, 'eth.src == %s && tcp' % MAC)
    if bad:
        failures.append("bad checksums: %s" % bad)


def modulated(pcap, port):
    """Each side's sequence numbers leave the board moved by an offset of
    their own (taken from the SYN and the SYN|ACK), and the other side's
    acknowledgements of them are moved back."""
    fields = ["tcp.seq_raw", "tcp.ack_raw", "tcp.flags"]
    a = 'tcp.srcport == %d && tcp.dstport == %d' % (port, MODULATED)
    b = 'tcp.srcport == %d && tcp.dstport == %d' % (MODULATED, port)
    a_in = capture.rows(pcap, 'eth.dst == %s && ip.src == %s && %s' % (MAC, A, a), fields)
    a_out = capture.rows(pcap, 'eth.src == %s && ip.dst == %s && %s' % (MAC, B, a), fields)
    b_in = capture.rows(pcap, 'eth.dst == %s && ip.src == %s && %s' % (MAC, B, b), fields)
    b_out = capture.rows(pcap, 'eth.src == %s && ip.dst == %s && %s' % (MAC, A, b), fields)
    if not a_in or not a_out or not b_in or not b_out or len(a_out) < 10 or \
            [r[2] for r in (a_in[0], a_out[0], b_in[0], b_out[0])] != ["0x0002", "0x0002",
                                                                      "0x0012", "0x0012"]:
        failures.append("modulated frames: A %r > %r, B %r > %r"
                        % (a_in[:1], a_out[:1], b_in[:1], b_out[:1]))
        return
    da = (int(a_out[0][0]) - int(a_in[0][0])) % 2**32
    db = (int(b_out[0][0]) - int(b_in[0][0])) % 2**32

    def moved(inn, out, ds, da):
        seqs = {(int(r[0]) + ds) % 2**32 for r in inn}
        acks = {(int(r[1]) - da) % 2**32 for r in inn if int(r[2], 16) & 0x10}
        return all(int(r[0]) in seqs for r in out) and \
            all(int(r[1]) in acks for r in out if int(r[2], 16) & 0x10)

    if da == 0 or db == 0 or not moved(a_in, a_out, da, db) or not moved(b_in, b_out, db, da):
        failures.append("offsets %d and %d: A's %r reached B as %r; B's %r reached A as %r"
                        % (da, db, a_in[:4], a_out[:4], b_in[:4], b_out[:4]))


def run(disk, tmp):
    far = link.routed_lan(TAP, BRIDGE, A + "/24", BOARD, "10.92.2.0/24", ("zpv0", "zpv1"),
                          B + "/24")
    pcap = os.path.join(tmp, "tap.pcap")
    cap = capture.Capture(TAP, pcap)
    board = hboard.Board([os.path.join(build, "zorvex-DE2120_PF-wd0e"), "--disk", disk,
                          "--tap", TAP, "--mac", MAC, "--realtime", "--quiet-end", "60"], 300)
    served = os.path.join(tmp, "served")
    port = mport = None
    try:
        if not board.wait_for("pf synproxy: ready", 90):
            failures.append("the board never got ready")
            return board.text()
        for want in ("start: 0", "begin: 0", "reset rule: 0", "synproxy rule: 0",
                     "modulate rule: 0", "commit: 0",
                     "address: 0", "second address: 0", "forwarding: 0", "no redirects: 0",
                     "bind 7000: 0"):
            if "pf synproxy: " + want not in board.lines():
                failures.append("missing %r" % want)
        rc, _, _, err = far.run(["ip", "route", "add", "default", "via", BOARD_B], 20)
        if rc != 0:
            failures.append("B has no route: %s" % err)
            return board.text()
        rc, err = far.start(B_SERVE, served, BLOCKED)
        if rc != 0:
            failures.append("B's server did not start: %s" % err)
            return board.text()
        refused()
        port = carried(PROXIED)
        mport = carried(MODULATED) if port is not None else None
        socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto(b"quit", (BOARD, 7000))
        if not board.wait_for("pf synproxy: done", 60):
            failures.append("the program did not finish")
        # A's SYN and ACK and B's SYN|ACK, each taken by the proxy, at least.
        counted = board.value("pf synproxy: counted")
        if counted is None or not counted.isdigit() or int(counted) < 3:
            failures.append("synproxy counted %r" % counted)
    finally:
        if port is not None:
            far.run(["sh", "-c", 'until [ "$(grep -c closed "$1")" = %d ]; do sleep 0.1; done'
                     % (1 + (mport is not None)), "sh", served], 20)
        cap.stop(settle=1)
        far.close()
        board.finish()
    reset(pcap)
    with open(served) as f:
        out = f.read()
    if port is None:
        failures.append("B saw %r" % out)
        return board.text()
    for to, p in ((PROXIED, port), (MODULATED, mport)):
        if p is not None and (
                not re.search(r"^accepted %d %s %d$" % (to, re.escape(A), p), out, re.M) or
                "sha256 %d %s\n" % (to, hashlib.sha256(DATA).hexdigest()) not in out):
            failures.append("B saw %r" % out)
    handshakes(pcap, port)
    if mport is not None:
        modulated(pcap, mport)
    return board.text()


with tempfile.TemporaryDirectory() as tmp:
    disk = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, disk, prog], check=True)
    console = run(disk, tmp)
if failures:
    failures.append("--- console ---\n" + console[-4000:])
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
