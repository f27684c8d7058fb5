#!/usr/bin/env python3
"""The generic USB device on the booted board: the loopback device model on
bus 0's port 1 attaches as ugen0, and an FFS root whose /sbin/init is the
ugen program (tests/dev/usb/ugen_prog.c) reads its descriptors, sends
control requests and moves data through its endpoint nodes.

    ugen_board_test.py BUILD_DIR PROGRAM MKFFS
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tools"))
from hostpeer import fnv, image  # noqa: E402

build, prog, mkffs = sys.argv[1:4]
EPERM, EIO, ENXIO, EBUSY, EINVAL, EAGAIN, ETIMEDOUT = 1, 5, 6, 16, 22, 35, 60
POLLIN, POLLOUT, POLLERR = 1, 4, 8

# What the model's loopback device is made of (sim/dev/usb/usb_spec.cc).
DEVICE = [18, 1, 0x00, 0x02, 0xff, 0, 0, 64, 0x5a, 0x5a, 0x01, 0x00, 0x00, 0x01, 1, 2, 3, 1]
CONFIG = [9, 2, 32, 0, 1, 1, 0, 0x80, 50,
          9, 4, 0, 0, 2, 0xff, 0, 0, 0,
          7, 5, 0x81, 2, 0x00, 0x02, 0,
          7, 5, 0x02, 2, 0x00, 0x02, 0]


def pattern(n, base):
    return bytes(((i + base) * 7 + 3) & 0xff for i in range(n))


def data_line(what, data):
    return "%s %d diff -1 fnv %08x " % (what, len(data), fnv.fnv1a(data))


def full(size):
    got = CONFIG[:size] + [0xee] * (33 - min(size, 32))
    return "full desc %d 0 : %s" % (size, " ".join(str(b) for b in got[:33]))


ATTACH = ["ugen0 at uhub0 port 1: Zorvex USB loopback, class 255/0, rev 2.00/1.00, addr 2"]
ANSWERS = [
    "open unit 1 -%d" % ENXIO,
    "open control 0", "open control again 0",
    "device desc 0 " + " ".join(str(b) for b in DEVICE),
    "config desc -1 0 total 32 ifaces 1 value 1",
    "config desc 0 0 total 32 ifaces 1 value 1",
    "config desc 5 -%d total 0 ifaces 0 value 0" % EINVAL,
    "iface desc 0 endpoints 2 class 255",
    "iface desc 1 -%d" % EINVAL,
    "ep desc 0 0 addr 129 type 2 mps 512",
    "ep desc 1 0 addr 2 type 2 mps 512",
    "ep desc 2 -%d addr 0 type 0 mps 0" % EINVAL,
    full(64), full(12),
    "string 2 0 len 26 USB loopback",
    "string 9 -%d" % EINVAL,
    "get config 0 1",
    "count alts 0 1", "count alts 3 -%d" % EINVAL, "get alt 0 0",
    # Without strings read from the device: the names its numbers give.
    "device info 0 vendor 0x5a5a / product 0x0001 addr 2 config 1 driver ugen0",
    "request device 0 actlen 18 18 1",
    "request set address -%d" % EINVAL, "request set config -%d" % EINVAL,
    "request set interface -%d" % EINVAL, "request 32768 -%d" % EINVAL,
    "request read-only -%d" % EPERM, "set config read-only -%d" % EPERM,
    "short ok on control -%d" % EINVAL, "fionbio on control 0",
    "poll control %d" % POLLERR, "read control -19",
    "close control again 0",
    "open ep 3 -%d" % ENXIO, "open ep 1 for writing -%d" % ENXIO,
    "open ep 1 0", "open ep 1 again -%d" % EBUSY, "open ep 2 0",
    "set config while open -%d" % EBUSY,
    "poll ep 1 %d" % POLLIN, "poll ep 2 %d" % POLLOUT,
    # Bulk without a ring: always ready; no write filter on an IN endpoint.
    "kevent bulk in 1 data 0", "kevent bulk out 1 data 0",
    "kevent write on bulk in -%d" % EINVAL,
    "write 3000 3000", data_line("loopback", pattern(3000, 0)),
    "write 50 50", "read 100 of 50 -%d" % EIO, "write 50 again 50", "short ok 0",
    data_line("read 100 short ok", pattern(50, 1)),
    "timeout 100 0", "read nothing -%d" % ETIMEDOUT,
    "read-ahead opt 16384 32768 -%d" % EINVAL, "read-ahead opt 0 -%d" % EINVAL,
    "read-ahead opt 2 MiB -%d" % EINVAL, "read-ahead on ep 2 -%d" % EINVAL,
    "read-ahead on 0", "poll read-ahead %d" % POLLIN,
    # The ring full: 16384 bytes wait.
    "kevent read-ahead 1 data 16384", "read-ahead off 0",
    data_line("after the ring", pattern(20480, 2)[16384:]),
    "read-ahead on again 0", "non-blocking 0", "read-ahead empty -%d" % EAGAIN,
    "write 5000 5000", data_line("through the ring", pattern(5000, 3)),
    "write-behind on 0", "kevent write-behind 1 data 16384", "write 12000 behind 12000",
    data_line("written behind", pattern(12000, 4)), "write-behind off 0",
    "close ep 1 0", "close ep 2 0", "set config 0",
]

failures = []
with tempfile.TemporaryDirectory() as tmp:
    disk = image.ffs_disk(tmp, mkffs, prog)
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk,
                        "--usb", "0.1=loopback"],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    if p.returncode != 0 or "ugen: done\n" not in out:
        failures.append("run: status %d %s" % (p.returncode, p.stderr.decode()[-2000:]))
    at = 0
    for want in ATTACH + ANSWERS:
        i = out.find(want + "\n", at)
        if i < 0:
            failures.append("missing %r" % want)
        else:
            at = i
    for bad in ("panic", "no edesc", "no pipe", "not open", "error="):
        if bad in out:
            failures.append("unexpected %r" % bad)
    if failures:
        failures.append("--- console ---\n" + out)
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
