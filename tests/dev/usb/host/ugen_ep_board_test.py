#!/usr/bin/env python3
"""The generic USB device's interrupt and isochronous endpoints on the
booted board: the endpoints device model on bus 0's port 1 attaches as
ugen0, and an FFS root whose /sbin/init is tests/dev/usb/ugen_ep_prog.c
moves data through the interrupt queue and the isochronous ring, asks poll
and kqueue, detaches and rescans the device through the driver-control
device, and has it unplugged while it sleeps in a read; then the same
device behind a hub is unplugged under a sleeping reader.

    ugen_ep_board_test.py BUILD_DIR PROGRAM MKFFS
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tools"))
from hostpeer import capture, fnv, image  # noqa: E402

build, prog, mkffs = sys.argv[1:4]
EIO, ENXIO, ENODEV, EINVAL, EAGAIN = 5, 6, 19, 22, 35
POLLIN = 1


def pattern(n, base):
    return bytes(((i + base) * 7 + 3) & 0xff for i in range(n))


def data_line(what, data):
    return "%s %d diff -1 fnv %08x " % (what, len(data), fnv.fnv1a(data))


DEVICE = "Zorvex USB endpoints, class 255/0, rev 2.00/1.00, addr 2"
ATTACH = "ugen0 at uhub0 port 1: " + DEVICE
# The kernel's lines, in order: attached at boot, detached, attached again
# by the rescan, then unplugged.
KERNEL = [ATTACH, "ugen0: detached", ATTACH, "ugen0: detached",
          "ugen0: at uhub0 port 1 (addr 2) disconnected"]
# The program's lines, in order (it writes them at its end).
WANT = [
    "open control 0", "kevent control -%d" % ENODEV,
    "open intr in 0", "open intr out 0", "poll intr empty 0", "kevent intr empty 0",
    "kevent write on intr -%d" % EINVAL,
    "write intr 100 100", "kevent intr 1 data 100", "poll intr %d" % POLLIN,
    data_line("read intr 30", pattern(100, 1)[:30]),
    data_line("read intr rest", pattern(100, 1)[30:]),
    "read intr non-blocking -%d" % EAGAIN,
    "timeout 100 0", "read intr timeout -%d" % EAGAIN,
    # The character queue keeps 1020 bytes; the rest of the 1100 is lost.
    "write intr 1100 1100", data_line("read intr queue", pattern(1100, 2)[:1020]),
    "close intr in 0", "close intr out 0",
    # Isochronous OUT is refused; the ring stays nearly full of whole,
    # ordered packets however far the reader is behind.
    "open isoc for writing -%d" % EINVAL, "open isoc 0", "poll isoc %d" % POLLIN,
    "kevent write on isoc -%d" % EINVAL,
] + ["isoc behind %d kevent 1 ring 1 read 1 bad 0 breaks 0" % w for w in (37, 53, 111, 300)] + [
    "isoc reads 20 packets 1 bad 0 breaks 0 gaps 0", "close isoc 0",
    # Two alternate settings; switching is refused while an endpoint is
    # open, and setting 1's bulk IN 4 replaces setting 0's endpoints.
    "count alts 0 2", "set alt while open -%d" % EINVAL, "set alt 5 -%d" % EINVAL,
    "set alt 1 0", "get alt 0 1", "open intr in on 1 -%d" % ENXIO, "open bulk in on 1 0",
    "set alt 0 0", "open bulk in on 0 -%d" % ENXIO,
    # Detached, then offered again by rescans of its hub: a port locator
    # that does not match offers nothing.
    "open drvctl 0", "detach ugen0 0", "open after detach -%d" % ENXIO,
    "rescan port 2 0", "open after port 2 -%d" % ENXIO,
    "rescan port 1 0", "open after port 1 0",
    "rescan again 0", "open ugen1 -%d" % ENXIO,
    # Unplugged while a reader sleeps: the reader wakes with EIO and the
    # detach goes on once it has left.
    "open intr in again 0", "ask for the unplug 0",
    "read while unplugged -%d" % EIO, "read after unplug -%d" % EIO,
    "open after unplug -%d" % ENXIO,
    "ugen: done",
]


def boot(disk, args, ordered, unexpected, what):
    """Boots the board with the program as init; what it misses of each
    list of lines (in order) or shows of the unexpected texts."""
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk] + args,
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    bad = []
    if p.returncode != 0 or "ugen: done\n" not in out:
        bad.append("%srun: status %d %s" % (what, p.returncode, p.stderr.decode()[-2000:]))
    for lines in ordered:
        at = 0
        for want in lines:
            i = out.find(want + "\n", at)
            if i < 0:
                bad.append("%smissing %r" % (what, want))
            else:
                at = i + 1
    for t in unexpected:
        if t in out:
            bad.append("%sunexpected %r" % (what, t))
    if bad:
        bad.append("--- console ---\n" + out)
    return bad


failures = []
with tempfile.TemporaryDirectory() as tmp:
    disk = image.ffs_disk(tmp, mkffs, prog)
    pcap = os.path.join(tmp, "usb.pcap")
    failures += boot(disk, ["--usb", "0.1=endpoints", "--usb-pcap", pcap], (KERNEL, WANT),
                     ("panic", "no edesc", "no pipe", "not open", "error="), "")

    # tshark reads the capture: nothing malformed but the two-byte reads
    # of string descriptors (their header only, as the stack reads them
    # first); the interrupt pipes carry the program's 1200 bytes packet for
    # packet both ways (the queue's loss is the kernel's); every
    # isochronous transfer asks 8 packets of 512 and brings 8 of the
    # model's numbered 200-byte packets, numbered on from one transfer to
    # the next.
    bad = capture.rows(pcap, "_ws.malformed", ["frame.number", "usb.data_len",
                                               "usb.bDescriptorType"])
    for r in bad:
        if r[1:] != ["2", "0x03"]:
            failures.append("malformed frame %r" % r)
    sent = pattern(100, 1) + pattern(1100, 2)
    for urb, ep in (("S", "0x02"), ("C", "0x81")):
        got = b"".join(bytes.fromhex(r[0]) for r in capture.rows(
            pcap, "usb.transfer_type == 1 && usb.endpoint_address == %s && "
            "usb.urb_type == '%s' && usb.data_len > 0" % (ep, urb), ["usb.capdata"]))
        if got != sent:
            failures.append("interrupt %s %s: %d bytes, not the program's" % (ep, urb, len(got)))
    asked = capture.rows(pcap, "usb.transfer_type == 0 && usb.urb_type == 'S'",
                         ["usb.endpoint_address", "usb.iso.numdesc", "usb.iso.iso_len"])
    came = capture.rows(pcap, "usb.transfer_type == 0 && usb.urb_type == 'C'",
                        ["usb.endpoint_address", "usb.iso.numdesc", "usb.iso.iso_len",
                         "usb.iso.data", "usb.urb_status"])
    if len(asked) < 20 or len(came) != len(asked):
        failures.append("isochronous: %d asked, %d came" % (len(asked), len(came)))
    for r in asked:
        if r != ["0x83", "8,8", ",".join(["512"] * 8)]:
            failures.append("isochronous submission %r" % r)
            break
    last = None
    for r in came:
        if r[:3] != ["0x83", "8,8", ",".join(["200"] * 8)] or r[4] != "0":
            failures.append("isochronous completion %r" % r[:3] + r[4:])
            break
        for pkt in (bytes.fromhex(x) for x in r[3].split(",")):
            n = int.from_bytes(pkt[:4], "little")
            if pkt[4:] != bytes((n * 7 + i) & 0xff for i in range(4, 200)) or (
                    last is not None and n != last + 1):
                failures.append("isochronous packet %d after %r" % (n, last))
                break
            last = n

    # The same device behind a four-port hub, on its port 3: pulled out
    # while the program sleeps in a read, it detaches from the hub, which
    # stays, and the reader wakes.
    HUB_KERNEL = ["ugen0 at uhub2 port 3: " + DEVICE.replace("addr 2", "addr 3"),
                  "ugen0: detached", "ugen0: at uhub2 port 3 (addr 3) disconnected"]
    HUB_WANT = ["open control 0", "behind a hub at 3", "open intr in again 0",
                "ask for the unplug 0", "read while unplugged -%d" % EIO,
                "read after unplug -%d" % EIO, "open after unplug -%d" % ENXIO,
                "ugen: done"]
    failures += boot(disk, ["--usb", "0.1=hub:4", "--usb", "0.1.3=endpoints"],
                     (HUB_KERNEL, HUB_WANT), ("panic", "uhub2: detached", "not open", "error="),
                     "hub: ")
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
