#!/usr/bin/env python3
"""The device hub from an ARM program on the booted board: com1 on a host
pseudo-terminal with the "btuart" discipline and the scripted controller
of h4_controller.py; the unit's hub attaches when the program switches it
on, and the program's peer dictionaries (python's plistlib wrote them)
fail as they should. With --bcsp the program sets the "bcsp" discipline
and the controller speaks BCSP (bcsp_link.py), resending what the board's
receiver lost. BT_DEBUG=1 prints the whole console.

    bt_hub_board_test.py IMAGE PROGRAM MKFFS [--bcsp]
"""
import os
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "tools"))
sys.path.insert(0, here)
from hostpeer import image, until  # noqa: E402
from bt_line import boot  # noqa: E402
from h4_controller import Controller  # noqa: E402
from bcsp_link import BcspLink  # noqa: E402

image_path, prog, mkffs = sys.argv[1:4]
bcsp = "--bcsp" in sys.argv[4:]
failures = []


class BcspController(BcspLink, Controller):
    def __init__(self, fd, **kw):
        # The third reliable packet (an answer of the unit's start-up) is
        # lost once: the unit comes up only if it goes again.
        self.bcsp_init(lose=[2])
        super().__init__(fd, **kw)


WANT = [
    "bt tmpfs: 0", "bt mknod: 0", "bt open: 3", "bt raw: 0", "bt discipline: 0",
    "hub socket: 4", "hub unit up: 0", "hub mknod: 0", "hub open: 5",
    "hub no such hub: errno06", "hub zero remote: EINVAL", "hub no driver: errno06",
    "hub detach nothing: errno06", "hub other request: errno25", "hub read: errno19",
    "hub: done",
]
# What the kernel says of the hub and of the peer no driver took.
KERNEL = ["bthub0 at %s0" % ("bcsp" if bcsp else "btuart"),
          "bthub0: device-type 'mystery', not configured"]


def run(disk):
    board, fd = boot(image_path, disk, failures)
    if fd is None:
        return
    ctl = BcspController(fd) if bcsp else Controller(fd)
    if not until(lambda: "hub: done" in board.text() or board.ended, 180):
        failures.append("the program never finished")
    board.kill()
    ctl.stop = True
    text = board.text()
    for want in WANT:
        if want + "\n" not in text:
            failures.append("missing %r" % want)
    for want in KERNEL:
        if want not in text:
            failures.append("the kernel never said %r" % want)
    if bcsp and ctl.bad_frames:
        failures.append("BCSP frames with a bad checksum or length: %r" % ctl.bad_frames[:4])
    if bcsp and not ctl.le_done:
        failures.append("the BCSP link was never established")
    if bcsp and ctl.resent == 0:
        failures.append("the lost packet was never resent")
    if failures:
        failures.append("board output:\n" + text[-3000:])
        if os.environ.get("BT_DEBUG"):
            print(text)
        failures.append("board errors:\n" + board.err[-1500:])
    os.close(fd)


with tempfile.TemporaryDirectory() as tmp:
    run(image.ffs_disk(tmp, mkffs, prog))
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
