#!/usr/bin/env python3
"""Raw HCI sockets from an ARM program on the booted board, over com1 on
a host pseudo-terminal (--serial1 pty) with the "btuart" discipline,
against the scripted controller of h4_controller.py. The program
(tests/dev/bluetooth/bt_prog.c) switches the unit on, reads what the
controller reported, and shows what root and an ordinary user may send
and see. tshark reads the capture of the line (link type 201).
BT_DEBUG=1 prints what crosses the line and the whole console.

    bt_board_test.py IMAGE PROGRAM MKFFS
"""
import os
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "tools"))
sys.path.insert(0, here)
from hostpeer import image, until  # noqa: E402
from bt_line import boot, tshark_fields  # noqa: E402
from h4_controller import Controller  # noqa: E402

image_path, prog, mkffs = sys.argv[1:4]
failures = []

WANT = [
    "bt tmpfs: 0", "bt mknod: 0", "bt open: 3", "bt raw: 0", "bt discipline: 0",
    "bt socket: 4", "bt first unit: 0", "bt unit name: btuart0",
    "bt past the last unit: errno06", "bt up: 0", "bt flags: 3",
    "bt info: 0", "bt acl mtu: 310", "bt acl buffers: 8", "bt address last byte: 17",
    # Sniff (0x4) is not among the controller's features.
    "bt policy: 0", "bt policy kept: 3",
    "bt bind: 0", "bt connect: 0", "bt read bdaddr: 4", "bt reply length: 13",
    "bt reply event: 14", "bt reply opcode: 4105",
    "user bind: 0", "user connect: 0", "user reset: EPERM", "user inquiry 4: EPERM",
    "user policy: EPERM", "user read bdaddr: 4",
    "user: 4", "user saw command 1 key 0 reply 1",
    "root: 4", "root saw command 1 key 1 reply 1",
    "bt stats: 0", "bt err_rx: 2", "bt evt_rx counted: 1", "bt cmd_tx counted: 1",
    "bt: done",
]


def tshark_check(ctl, tmp):
    fields = tshark_fields(ctl, tmp, failures)
    if fields is None:
        return
    opcodes = [int(v, 16) for v in fields("bthci_cmd", "bthci_cmd.opcode")]
    for op in (0x0C03, 0x1009, 0x1005, 0x1003, 0x1001, 0x1002, 0x0C14):
        if op not in opcodes:
            failures.append("tshark saw no command %#06x from the board: %r" % (op, opcodes))
    if 0x0C03 in opcodes and opcodes.index(0x0C03) != 0:
        failures.append("the reset was not the first command: %r" % opcodes)
    if not fields("bthci_evt.code == 0x0e", "bthci_evt.code"):
        failures.append("tshark saw no Command Complete")


def run(tmp, disk):
    board, fd = boot(image_path, disk, failures)
    if fd is None:
        return
    ctl = Controller(fd)
    if not until(lambda: "bt: done" in board.text() or board.ended, 180):
        failures.append("the program never finished")
    board.kill()
    ctl.stop = True
    text = board.text()
    # The kernel's message goes straight to the console, and may land in
    # the middle of a line the program has queued there.
    msg = "btuart0: Unknown packet type=0x1!\n"
    if text.count(msg) != 2:
        failures.append("%d unknown-packet-type messages, not 2" % text.count(msg))
    clean = text.replace(msg, "")
    for want in WANT:
        if want + "\n" not in clean:
            failures.append("missing %r" % want)
    if ctl.commands[:1] != [0x0C03]:
        failures.append("the first command was not the reset: %r" % ctl.commands[:8])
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
