#!/usr/bin/env python3
"""TCP from the host into an ARM sink over the gigabit port's model and a
host TAP: the DE2120 image boots a root disk whose /sbin/init is
bench/gbe/sink.c (mvgbe0 = 10.9.0.2); the host (10.9.0.1 on the TAP, in a
network namespace of this script's own) sends MIB MiB in 64 KiB writes,
timed from the connection to the board's "gbe-done" line. The peer, in
the same run: the host's own TCP moving the same amount from the far end
of a veth pair between two namespaces into a sink at the near end. Then
the other way: the sink writes MIB MiB in 64 KiB writes into a second
connection, timed from the connection to its end, against the same veth
figure (the pair carries either direction alike). Also: 1,472-byte UDP
datagrams sent as fast as the host can, those the sink takes per second
from the first sent to its count (the receiver's limit) and the share
delivered, against the same over the veth pair; the share of the sink's
received segments that took header prediction goes to standard error.
All of it at MTU 1500 on the TAP, the port and the veth pair; then the
two TCP figures again at MTU 9000 on all three (JUMBO_PROGRAM, the sink
built to set its port's MTU). Medians of RUNS runs. Needs root and
/dev/net/tun.

    gbe_bench.py IMAGE PROGRAM JUMBO_PROGRAM MKROOTIMG [RUNS]
"""

import os
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import host_namespace, line, rates, repeated, sink_send, veth_tcp, veth_udp  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "tools"))
from hostpeer import board as hboard  # noqa: E402
from hostpeer import link  # noqa: E402

MIB, CHUNK, TAP, DGRAMS = 128, 65536, "zb0", 160000
JUMBO_MIB = 512     # as the jumbo sink is built: at MTU 9000 128 MiB is too short a phase
FAR = []            # the far end of the peer's veth pair
PEER_MIB = 1024     # the host is far faster: more, for as long a phase


def board_run(image, disk, udp=True, mib=MIB):
    """One run over the TAP: (seconds in, predicted share, datagrams per
    second, share arrived, the peer's seconds, the peer's datagrams per
    second, seconds out, ...), or None. Without udp no datagram is sent
    (the sink's wait for them ends after 2 s of silence) and their
    figures are 0."""
    board = hboard.Board([image, "--realtime", "--ram", "128", "--disk", disk, "--tap", TAP], 300)
    t0 = sink_send(board, "10.9.0.2", mib << 20, CHUNK, 120)
    if t0 is None:
        board.kill()
        return None
    c = socket.create_connection(("10.9.0.2", 7002), timeout=60)
    t1, n = time.monotonic(), 0
    while True:
        b = c.recv(1 << 16)
        if not b:
            break
        n += len(b)
    out = time.monotonic() - t1
    c.close()
    if n != mib << 20:
        board.kill()
        print("bench_gbe_tap: %d bytes of %d came back" % (n, mib << 20))
        return None
    board.wait_text("gbe-udp-ready", 120)
    if not udp:
        board.finish(120)
        done = board.seen("gbe-done")
        h = veth_tcp(FAR[0], "10.8.0.1", PEER_MIB << 20, CHUNK)
        if done is None or h is None or board.seen("gbe-mtu-refused") is not None:
            print("\n".join(board.report(3000)))
            return None
        return (done - t0, 0.0, 0.0, 0.0, h, 0.0, out, 0.0, 0.0, 0.0)
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    d = bytes(1472)
    u0 = time.monotonic()
    for _ in range(DGRAMS):
        try:
            u.sendto(d, ("10.9.0.2", 7004))
        except OSError:
            pass
    # The end: a short datagram, again until the sink counts, since the
    # flood may have filled its queue; the count's line ends the
    # receiver's phase.
    u1 = None
    for _ in range(3000):
        u.sendto(b"end", ("10.9.0.2", 7004))
        time.sleep(0.01)
        u1 = board.seen("gbe-udp-count ")
        if u1 is not None:
            break
    board.finish(120)
    done = board.seen("gbe-done")
    if done is None:
        print("\n".join(board.report(3000)))
        return None
    share, got = 0.0, 0
    for l in board.lines():
        if l.startswith("gbe-predicted-permille "):
            share = int(l.split()[1]) / 1000
        if l.startswith("gbe-udp-count "):
            got = int(l.split()[1])
    h = veth_tcp(FAR[0], "10.8.0.1", PEER_MIB << 20, CHUNK)
    udp_ref = veth_udp(FAR[0], "10.8.0.1", DGRAMS, 1472)
    if h is None or udp_ref is None:
        return None
    if u1 is None:
        print("\n".join(board.report(3000)))
        return None
    return (done - t0, share, got / (u1 - u0), 1 - got / DGRAMS, h, udp_ref[0], out, u1 - u0,
            udp_ref[2], udp_ref[1])


def set_mtu(mtu):
    """The TAP and both ends of the veth pair at MTU."""
    link.sh("ip", "link", "set", TAP, "mtu", str(mtu))
    link.sh("ip", "link", "set", "zbv0", "mtu", str(mtu))
    rc, _, _, err = FAR[0].run(["ip", "link", "set", "zbv1", "mtu", str(mtu)])
    if rc != 0:
        raise SystemExit("bench_gbe_tap: the far end kept its MTU: %s" % err)


def tcp_lines(mtu, mib, z, z_out, h):
    rates("gbe_tap TCP at MTU %d, %d MiB host -> ARM sink in 64 KiB writes, mvgbe0 over the TAP"
          % (mtu, mib), mib * 1.048576, z, "host over a veth pair", h, "MB/s",
          peer_amount=PEER_MIB * 1.048576)
    rates("gbe_tap TCP at MTU %d, %d MiB ARM -> host in 64 KiB writes, mvgbe0 over the TAP"
          % (mtu, mib), mib * 1.048576, z_out, "host over a veth pair", h, "MB/s",
          peer_amount=PEER_MIB * 1.048576)


def main():
    image, prog, jumbo, mkroot = [os.path.abspath(a) for a in sys.argv[1:5]]
    runs = int(sys.argv[5]) if len(sys.argv) > 5 and sys.argv[5].isdigit() else 3
    host_namespace("bench_gbe_tap")
    link.tap_make(TAP, ["10.9.0.1/24"], ipv6=True)
    FAR.append(link.Far("zbv0", "zbv1", "10.8.0.1/24", "10.8.0.2/24"))
    with tempfile.TemporaryDirectory() as tmp:
        disk = os.path.join(tmp, "root.img")
        subprocess.run([mkroot, disk, prog], check=True, capture_output=True)
        z, share, udp, udp_lost, h, udp_ref, z_out, udp_s, udp_ref_s, udp_ref_lost = repeated(
            runs, lambda: board_run(image, disk), "bench_gbe_tap")
        set_mtu(9000)
        jdisk = os.path.join(tmp, "root9000.img")
        subprocess.run([mkroot, jdisk, jumbo], check=True, capture_output=True)
        jz, _, _, _, jh, _, jz_out, _, _, _ = repeated(
            runs, lambda: board_run(image, jdisk, udp=False, mib=JUMBO_MIB), "bench_gbe_tap")
    FAR[0].close()
    sys.stderr.write("gbe: header-predicted %.3f of the sink's received segments\n" % share)
    tcp_lines(1500, MIB, z, z_out, h)
    tcp_lines(9000, JUMBO_MIB, jz, jz_out, jh)
    what = "gbe_tap UDP %d datagrams of 1,472 bytes host -> ARM sink" % DGRAMS
    phases = [("ours", udp_s), ("host over a veth pair", udp_ref_s)]
    line(what + ", received per second at the receiver's limit", udp, "host over a veth pair",
         udp_ref, "datagrams/s", phases=phases)
    line(what + ", the share delivered", 1 - udp_lost, "host over a veth pair", 1 - udp_ref_lost,
         "of those sent", phases=phases)


main()
