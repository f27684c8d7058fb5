#!/usr/bin/env python3
"""The kernel TCP device on the booted IQ80321 against the host's stack:
the board boots zorvex-IQ80321-wd0 with fxp0 on a TAP in a network
namespace of this test's own (root only; skips otherwise), /sbin/init is
tests/dev/kttcp/kttcp_prog.c. The host sends the device's receive request
a stream whose byte i is i mod 251, N bytes and 4096 more: the device
reports N, and what read(2) takes after it is the stream's rest, in
place. A peer that closes after 400000 bytes ends a receive of 1000000
with 400000. The device's send of 1000000 bytes reaches the host's sink
whole, every byte the device's fill byte 0x6B (never what the buffers
held before).

    kttcp_board_test.py IMAGE PROGRAM MKROOTIMG
"""

import os
import socket
import subprocess
import sys
import tempfile
import threading

TAP, HOST, BOARD = "zkt0", "10.78.0.1", "10.78.0.2"
N, MORE, SHORT, SENT = 1000000, 4096, 400000, 1000000

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "tools"))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "..", "tools"))
from hostpeer import board as hboard  # noqa: E402
from hostpeer import link, ns  # noqa: E402
from rootdisk import wd0a_disk  # noqa: E402

image, prog, mkroot = sys.argv[1:4]
ns.enter_here()
for knob in ("all", "default"):
    with open("/proc/sys/net/ipv6/conf/%s/disable_ipv6" % knob, "w") as f:
        f.write("1")

WANT = [
    "kttcp mknod: 0",
    "kttcp open: 0",
    "kttcp aifaddr: 0",
    "kttcp listen: 0",
    "kttcp: ready",
    "kttcp recv: 0 %d" % N,
    "kttcp rest: %d" % MORE,
    "kttcp rest out of place: 0",
    "kttcp recv from a closing peer: 0 %d" % SHORT,
    "kttcp connect: 0",
    "kttcp send nothing: 0 0",
    "kttcp send: 0 %d" % SENT,
    "kttcp: done",
]


def stream(start, n):
    return bytes((start + i) % 251 for i in range(n))


def sink(ls, got):
    """The bytes one connection brings, and how many are not 0x6B."""
    c, _ = ls.accept()
    c.settimeout(120)
    n = other = 0
    while True:
        b = c.recv(1 << 16)
        if not b:
            break
        n += len(b)
        other += len(b) - b.count(0x6B)
    c.close()
    got.extend((n, other))


def send_to_board(data):
    c = socket.create_connection((BOARD, 7200), timeout=60)
    c.sendall(data)
    c.shutdown(socket.SHUT_WR)
    return c


failures = []
link.tap_make(TAP, [HOST + "/24"])
ls = socket.socket()
ls.bind((HOST, 7201))
ls.listen(1)
ls.settimeout(200)
got = []
th = threading.Thread(target=sink, args=(ls, got), daemon=True)
th.start()
with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, prog], check=True, capture_output=True)
    board = hboard.Board([image, "--realtime", "--disk", wd0a_disk(tmp, root), "--tap", TAP,
                          "--quiet-end", "30"], 240)
    try:
        if not board.wait_for("kttcp: ready", 120):
            raise RuntimeError("the board never got ready")
        c = send_to_board(stream(0, N + MORE))
        if not board.wait_text("kttcp rest out of place: ", 60):
            failures.append("the first connection's rest never came")
        c.close()
        send_to_board(stream(0, SHORT)).close()
        if not board.wait_for("kttcp: done", 120):
            failures.append("the board did not finish")
    except (RuntimeError, OSError) as e:
        failures.append(str(e))
    finally:
        board.finish(30)
        th.join(30)
        ls.close()
        link.tap_remove(TAP)
    lines = [l for l in board.lines() if l.startswith("kttcp")]
    if lines != WANT:
        failures.append("the board's lines:\n  %s\nwanted:\n  %s" % ("\n  ".join(lines),
                                                                    "\n  ".join(WANT)))
    if got != [SENT, 0]:
        failures.append("the host's sink got (bytes, bytes other than 0x6B) %r, wanted %r" %
                        (got, [SENT, 0]))
    if failures:
        failures.extend(board.report(6000))
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
