#!/usr/bin/env python3
"""The booted board with its Ethernet port carried on a host TAP device:
the port's drain of host frames runs on whatever kernel stack is current,
so a board that boots to its first program while the host keeps sending
frames shows the drain fits there. Runs in a network namespace of its own
(root and /dev/net/tun needed, else skipped).

    mvgbe_tap_boot_test.py IMAGE ROOT_IMAGE
"""

import os
import shutil
import socket
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from hostpeer import board as hboard  # noqa: E402
from hostpeer import link, ns  # noqa: E402

TAP = "zt0"


def broadcasts():
    """Two seconds of broadcast frames at the TAP while the board boots."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, TAP.encode())
    for _ in range(200):
        try:
            s.sendto(b"x" * 1400, ("10.9.0.255", 9))
        except OSError:
            pass
        time.sleep(0.01)
    s.close()


image, root = sys.argv[1], sys.argv[2]
ns.enter_here()
link.tap_make(TAP, ["10.9.0.1/24"], ipv6=True)
with tempfile.TemporaryDirectory() as tmp:
    disk = os.path.join(tmp, "root.img")
    shutil.copyfile(root, disk)
    sender = threading.Thread(target=broadcasts, daemon=True)
    sender.start()
    board = hboard.Board([image, "--quiet-end", "1", "--disk", disk, "--tap", TAP], 110)
    board.wait_text("init: hello from the first program")
    status = board.finish(100)
out = board.text() + board.err
if "init: hello from the first program" not in out or "unusable" in out:
    print("the board did not reach its first program with the TAP attached (status %d)" % status)
    print("\n".join(board.report(3000)))
    sys.exit(1)
sys.exit(0)
