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
import subprocess
import sys
import tempfile

image, root = sys.argv[1], sys.argv[2]
if os.geteuid() != 0 or not os.path.exists("/dev/net/tun") or shutil.which("unshare") is None \
        or shutil.which("ip") is None:
    print("skipped: needs root, /dev/net/tun, unshare and ip")
    sys.exit(77)

# Inside the namespace: the TAP up with an address, a background sender of
# broadcast frames at it, and the board.
INNER = r"""
set -e
ip link set lo up
ip tuntap add dev zt0 mode tap
ip addr add 10.9.0.1/24 dev zt0
ip link set zt0 up
python3 - <<'PY' &
import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, b"zt0")
for _ in range(200):
    try:
        s.sendto(b"x" * 1400, ("10.9.0.255", 9))
    except OSError:
        pass
    time.sleep(0.01)
PY
exec "$1" --quiet-end 1 --disk "$2" --tap zt0
"""

with tempfile.TemporaryDirectory() as tmp:
    disk = os.path.join(tmp, "root.img")
    shutil.copyfile(root, disk)
    r = subprocess.run(["unshare", "-n", "sh", "-c", INNER, "sh", image, disk],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
out = (r.stdout + r.stderr).decode(errors="replace")
if "init: hello from the first program" not in out or "unusable" in out:
    print("the board did not reach its first program with the TAP attached "
          "(status %d)\n%s" % (r.returncode, out[-3000:]))
    sys.exit(1)
sys.exit(0)
