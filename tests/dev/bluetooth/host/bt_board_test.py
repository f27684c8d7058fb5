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
import re
import subprocess
import sys
import tempfile
import termios
import tty

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "tools"))
sys.path.insert(0, here)
from hostpeer import board as hboard  # noqa: E402
from hostpeer import image, until  # noqa: E402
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
    if subprocess.run(["which", "tshark"], capture_output=True).returncode != 0:
        print("note: no tshark: the line's packets are not dissected")
        return
    path = os.path.join(tmp, "h4.pcap")
    ctl.pcap(path)

    def fields(flt, field):
        r = subprocess.run(["tshark", "-r", path, "-Y", flt, "-T", "fields", "-e", field],
                           capture_output=True, text=True)
        if r.returncode != 0:
            failures.append("tshark: %s" % r.stderr.strip())
        return [v for v in r.stdout.splitlines() if v.strip()]
    bad = fields("_ws.malformed", "frame.number")
    if bad:
        failures.append("tshark found malformed packets: %r" % bad)
    opcodes = [int(v, 16) for v in fields("bthci_cmd", "bthci_cmd.opcode")]
    for op in (0x0C03, 0x1009, 0x1005, 0x1003, 0x1001, 0x1002, 0x0C14):
        if op not in opcodes:
            failures.append("tshark saw no command %#06x from the board: %r" % (op, opcodes))
    if 0x0C03 in opcodes and opcodes.index(0x0C03) != 0:
        failures.append("the reset was not the first command: %r" % opcodes)
    if not fields("bthci_evt.code == 0x0e", "bthci_evt.code"):
        failures.append("tshark saw no Command Complete")
    if os.environ.get("HOSTPEER_KEEP"):
        subprocess.run(["cp", path, os.environ["HOSTPEER_KEEP"]])


def run(tmp, disk):
    # Deterministic time: the line's bytes arrive at its rate in the
    # board's time, so a loaded host cannot make the receiver overrun, and
    # the pty is looked at before every idle jump.
    board = hboard.Board([image_path, "--disk", disk, "--serial1", "pty",
                          "--quiet-end", "10"], 240)
    m = until(lambda: re.search(r"^zorvex: com1 on (\S+)", board.err, re.M), 20)
    if m is None:
        board.kill()
        failures.append("no pty name: %r" % board.err)
        return
    fd = os.open(m.group(1), os.O_RDWR | os.O_NOCTTY)
    # Now, not after a flush: the board may have written already.
    tty.setraw(fd, termios.TCSANOW)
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
