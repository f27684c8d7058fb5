"""One timed TCP run into a radio card's sink program on the booted
TWINTAIL (tests/dev/usb/wlan_usb_prog.c as a sink), as radio_bench.py and
wi_bench.py share it: the host listens on 10.79.0.1, the board connects
and reads MIB MiB to their end in CHUNK writes, then answers one byte."""

import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import LIMIT  # noqa: E402

CHUNK = 65536


def while_running(p, op, sock):
    """op() on sock, given up once the board has ended: a board that lost
    the connection's last frames ends on its quiet time, and the host
    would wait out the whole LIMIT for an answer that cannot come."""
    sock.settimeout(1)
    deadline = time.monotonic() + LIMIT
    while True:
        try:
            return op()
        except socket.timeout:
            if p.poll() is not None or time.monotonic() > deadline:
                raise


def sunk_seconds(argv, env, tag, mib, tmp, peer=None):
    """Seconds from the board's connection to its answer, the root card's
    answers typed in; None unless the board says "TAG tcp sunk: N" for all
    the bytes. peer, an air peer already bridged, runs meanwhile."""
    lst = socket.socket()
    # The last run's connection may still wait out its close.
    lst.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    lst.bind(("10.79.0.1", 7003))
    lst.listen(1)
    if peer:
        peer.start()
    answers = os.path.join(tmp, "answers")
    with open(answers, "wb") as f:
        f.write(b"wd0e\n\n\n\n")
    with open(answers, "rb") as f:
        p = subprocess.Popen(argv, stdin=f, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             env=env)
    took = None
    try:
        c, _ = while_running(p, lst.accept, lst)
        c.settimeout(LIMIT)
        buf = bytes(CHUNK)
        t0 = time.monotonic()
        for _ in range((mib << 20) // CHUNK):
            c.sendall(buf)
        c.shutdown(socket.SHUT_WR)
        if while_running(p, lambda: c.recv(1), c) == b"k":
            took = time.monotonic() - t0
        c.close()
    except OSError as e:
        sys.stderr.write("%s's connection: %r\n" % (tag, e))
    finally:
        lst.close()
        try:
            out = p.communicate(timeout=LIMIT)[0].decode(errors="replace")
        except subprocess.TimeoutExpired:
            p.kill()
            out = p.communicate()[0].decode(errors="replace")
        if peer:
            peer.stop()
    if "%s tcp sunk: %d\n" % (tag, mib << 20) not in out.replace("\r", ""):
        sys.stderr.write(out[-3000:])
        return None
    return took
