#!/usr/bin/env python3
"""A keyboard and a mouse through the HID device from an ARM program on
the booted board: com1 on a host pseudo-terminal with the "btuart" (or,
with --bcsp, the "bcsp") discipline, and a scripted HID remote behind
the controller of h4_remote.py. The program gives the hub the peer's
dictionary (tests/dev/bluetooth/bt_hid_prog.c); the HID device connects
its control and interrupt channels (PSMs 0x11 and 0x13) to the remote;
on the first LED report the remote sends a keyboard report (Left Shift
and 0x04 down), a mouse report (button 1, X 5, Y -3, wheel +1) and both
released; the program reads the events from the keyboard's and
pointer's nodes. tshark dissects the line's capture as HID.
BT_DEBUG=1 prints the whole console.

    bt_hid_board_test.py IMAGE PROGRAM MKFFS [--bcsp]
"""
import os
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "tools"))
sys.path.insert(0, here)
from hostpeer import image, until  # noqa: E402
from bt_line import boot, tshark_fields  # noqa: E402
from h4_remote import Remote  # noqa: E402
from bcsp_link import BcspRemote  # noqa: E402

image_path, prog, mkffs = sys.argv[1:4]
bcsp = "--bcsp" in sys.argv[4:]
unit = "bcsp0" if bcsp else "btuart0"
failures = []
HID_INTR = 0x13
UP, DOWN = 1, 2
M_UP, M_DOWN, DX, DY, DZ = 4, 5, 6, 7, 10
ENXIO = 6
REPORTS = [
    bytes([0xA1, 0x01, 0x02, 0, 0x04, 0, 0, 0, 0, 0]),
    bytes([0xA1, 0x02, 0x01, 5, 0xFD, 1]),
    bytes([0xA1, 0x01, 0, 0, 0, 0, 0, 0, 0, 0]),
    bytes([0xA1, 0x02, 0, 0, 0, 0]),
]


def errno(n):
    return "errno%02d" % n


WANT = [
    "hid socket: 4", "hid unit up: 0", "hid mknod: 0", "hid hub open: 5", "hid attach: 0",
    "hid attach again: EADDRINUSE", "hid kbd open: 1", "hid mouse open: 1",
    "hid kbd version: 0", "hid mouse version: 0",
    "hid kbd type: 21", "hid mouse type: 14", "hid first key: 20",
    # Left Shift before the key it shifts, both released.
    "kbd event %d %d" % (DOWN, 0xE1), "kbd event %d %d" % (DOWN, 0x04),
    "kbd event %d %d" % (UP, 0xE1), "kbd event %d %d" % (UP, 0x04),
    # Y upwards; a wheel step of +1 is Z -1.
    "mouse event %d 0" % M_DOWN, "mouse event %d 5" % DX, "mouse event %d 3" % DY,
    "mouse event %d -1" % DZ, "mouse event %d 0" % M_UP,
    "hid mouse more: EAGAIN", "hid detach: 0", "hid detach again: " + errno(ENXIO),
    "hid: done",
]
KERNEL = [
    "bthub0 at " + unit, "bthidev0 at bthub0", "btkbd0 at bthidev0 reportid 1",
    "wskbd0 at btkbd0", "btms0 at bthidev0 reportid 2: 3 buttons and Z dir.",
    "wsmouse0 at btms0", "bthidev0: connected",
]


class HidPeer:
    """Mixed in before a remote: the HID device's interrupt channel."""
    reports_sent = False

    def l2cap(self, cid, payload):
        chan = self.chans.get(cid)
        if chan is not None and chan[1] == HID_INTR and payload[:1] == b"\xa2":
            self.leds = getattr(self, "leds", []) + [payload.hex()]
            if not self.reports_sent:
                self.reports_sent = True
                for r in REPORTS:
                    self.acl(chan[0], r)
            return
        super().l2cap(cid, payload)


class H4Hid(HidPeer, Remote):
    pass


class BcspHid(HidPeer, BcspRemote):
    pass


def tshark_check(ctl, tmp):
    fields = tshark_fields(ctl, tmp, failures)
    if fields is None:
        return
    psms = sorted(set(int(p, 0) for p in fields("btl2cap.cmd_code == 0x02", "btl2cap.psm")))
    if psms != [0x11, 0x13]:
        failures.append("tshark saw connection requests for PSMs %r" % psms)
    # DATA transactions: the remote's four input reports, and the LED
    # reports (output) before them.
    kinds = fields("bthid.transaction_type == 0x0a", "bthid.parameter.report_type")
    inputs = [k for k in kinds if int(k, 0) == 1]
    outputs = [k for k in kinds if int(k, 0) == 2]
    if len(inputs) != 4 or not outputs or len(kinds) != len(inputs) + len(outputs):
        failures.append("tshark saw HID data of report types %r" % kinds)


def run(tmp, disk):
    board, fd = boot(image_path, disk, failures)
    if fd is None:
        return
    ctl = BcspHid(fd) if bcsp else H4Hid(fd)
    if not until(lambda: "hid: done" in board.text() or board.ended, 180):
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
    # Every LED report is the keyboard's, one byte of LEDs after it.
    for r in getattr(ctl, "leds", []):
        if len(r) != 6 or not r.startswith("a201"):
            failures.append("an LED report %r" % r)
    if bcsp and not ctl.le_done:
        failures.append("the BCSP link was never established")
    tshark_check(ctl, tmp)
    if failures:
        failures.append("board output:\n" + text[-3000:])
        if os.environ.get("BT_DEBUG"):
            print(text)
        failures.append("board errors:\n" + board.err[-1500:])
    os.close(fd)


with tempfile.TemporaryDirectory() as tmp:
    run(tmp, image.ffs_disk(tmp, mkffs, prog))
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
