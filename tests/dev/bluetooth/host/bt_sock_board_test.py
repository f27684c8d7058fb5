#!/usr/bin/env python3
"""L2CAP, RFCOMM and SCO sockets from an ARM program on the booted board,
over com1 on a host pseudo-terminal with the "btuart" discipline, against
the remote device of h4_remote.py behind the scripted controller. The
program (tests/dev/bluetooth/bt_sock_prog.c) sends to the remote's L2CAP
echo service, an RFCOMM stream and SCO audio, and reads the echoes;
tshark dissects the line's capture (link type 201) as HCI, L2CAP and
RFCOMM. BT_DEBUG=1 prints what crosses the line and the whole console.

    bt_sock_board_test.py IMAGE PROGRAM MKFFS [--bcsp|--usb]

With --bcsp the program sets the "bcsp" discipline and the controller
speaks BCSP (bcsp_link.py) under the same remote. With --usb the
controller is the USB model "ubt" (its packets carried to the same
remote on a pseudo-terminal): the program picks ubt0's SCO frame size
through hw.ubt0.config first, and after the sockets the controller sends
an SCO packet whose length byte is 197, which halts a receive record
(and the zeros after it one more).
"""
import os
import shutil
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "tools"))
sys.path.insert(0, here)
from hostpeer import capture, image, until  # noqa: E402
from bt_line import boot, tshark_fields  # noqa: E402
from h4_remote import Remote  # noqa: E402
from bcsp_link import BcspRemote  # noqa: E402

image_path, prog, mkffs = sys.argv[1:4]
bcsp = "--bcsp" in sys.argv[4:]
usb = "--usb" in sys.argv[4:]
failures = []
# The transport's node, as the program reads and writes it; six alternate
# settings of 0, 9, 17, 25, 33 and 49 bytes.
USB_WANT = [
    "ubt alt_config: 6", "ubt sco_rxsize: 0", "ubt config 6: EINVAL", "ubt config -1: EINVAL",
    "ubt config 2: 0", "ubt config: 2", "ubt sco_rxsize: 17", "ubt sco_txsize: 17",
    "ubt config while up: errno16", "ubt stats: 0", "ubt receive errors: 2", "bt down: 0",
    "ubt config when down: 0", "ubt sco_rxsize: 49",
    "ubt0: packet too large 197 (lost sync)", "ubt0: packet too large 0 (lost sync)",
]

WANT = [
    "bt discipline: 0", "bt first unit: 0", "bt up: 0", "bt raw connect: 0",
    "l2 socket: 1", "l2 set lm: 0", "l2 lm: 7", "l2 even psm: EINVAL", "l2 connect: 0",
    "l2 omtu: 672", "l2 write: 500", "l2 echo: 500", "l2 echo same: 1",
    "l2 write omtu+1: EMSGSIZE", "l2 write empty: 0", "l2 close: 0",
    "rf socket: 1", "rf channel 0: EDESTADDRREQ", "rf channel 31: EDESTADDRREQ",
    "rf connect: 0", "rf write: 300", "rf echo: 300", "rf echo same: 1", "rf fc info: 0",
    "rf fc credit flow: 1", "rf fc local signals: 140",
    "sco socket: 1", "sco no acl: EHOSTUNREACH", "sco connect: 0", "sco mtu: 64",
    "sco write mtu-1: EMSGSIZE", "sco write: 64", "sco echo: 64", "sco echo same: 1",
    "sco close: 0", "rf close: 0",
    "ls bind: 0", "ls listen: 0", "ls page me: 5", "ls accept: 1", "ls peer is the caller: 1",
    "ls peer psm: 4099", "ls read: 21", "ls hello: 1", "ls reply: 20", "ls close: 0",
    "bt: done",
]


def tshark_check(ctl, tmp):
    fields = tshark_fields(ctl, tmp, failures)
    if fields is None:
        return
    psms = fields("btl2cap.cmd_code == 0x02", "btl2cap.psm")
    if sorted(set(int(p, 0) for p in psms)) != [0x0003, 0x1001, 0x1003]:
        failures.append("tshark saw connection requests for PSMs %r" % psms)
    dlcis = set(int(d, 0) for v in fields("btrfcomm", "btrfcomm.dlci") for d in v.split(","))
    if not {0, 10} <= dlcis:
        failures.append("tshark saw RFCOMM on DLCIs %r, not 0 and 10" % sorted(dlcis))
    mtus = fields("btrfcomm.max_frame_size", "btrfcomm.max_frame_size")
    if not mtus or set(mtus) != {"127"}:
        failures.append("tshark saw PN frame sizes %r" % mtus)
    sco = fields("bthci_sco", "bthci_sco.length")
    if sco.count("64") != 2:
        failures.append("tshark saw SCO packets of lengths %r" % sco)


class UsbRemote(Remote):
    """The program's Read Scan Enable is answered after an SCO packet
    stating 197 bytes (with them, zeros): the transport halts the record
    that reads its header, and the next one on the zeros, which state 0
    bytes."""
    def answer(self, opcode, params):
        if opcode == 0x0C19:
            self.send(bytes([0x03, 0x01, 0x00, 197]) + bytes(197), bytewise=False, record=False)
        super().answer(opcode, params)


def usb_check(pcap):
    """Commands are class requests of their own length: a command with
    no parameters is a 3-byte control transfer. SCO went out in frames
    of 17 bytes at most."""
    if not capture.have_tshark():
        return
    if os.environ.get("HOSTPEER_KEEP"):
        shutil.copy(pcap, os.environ["HOSTPEER_KEEP"] + ".usb.pcap")
    setup = capture.rows(pcap, "usb.urb_type == 'S' && usb.transfer_type == 2 && "
                         "usb.bmRequestType == 0x20", ["usb.data_len"])
    lengths = [int(r[0]) for r in setup]
    if 3 not in lengths or any(n < 3 for n in lengths):
        failures.append("tshark saw commands of lengths %r" % sorted(set(lengths)))
    iso = capture.rows(pcap, "usb.transfer_type == 0 && usb.endpoint_address == 0x03 && "
                       "usb.urb_type == 'S'", ["usb.iso.iso_len"])
    sizes = [int(n) for r in iso for n in r[0].split(",") if n]
    if not sizes or max(sizes) > 17:
        failures.append("tshark saw SCO frames of %r bytes" % sorted(set(sizes)))


def run(tmp, disk):
    usb_pcap = os.path.join(tmp, "usb.pcap")
    board, fd = boot(image_path, disk, failures, ["0.1=ubt:pty"] if usb else None,
                     ["--usb-pcap", usb_pcap] if usb else ())
    if fd is None:
        return
    ctl = BcspRemote(fd) if bcsp else UsbRemote(fd) if usb else Remote(fd)
    if not until(lambda: "bt: done" in board.text() or board.ended, 180):
        failures.append("the program never finished")
    board.kill()
    ctl.stop = True
    text = board.text()
    want_lines = WANT
    if usb:
        want_lines = USB_WANT + [w for w in WANT if w != "bt discipline: 0"]
    for want in want_lines:
        if want + "\n" not in text:
            failures.append("missing %r" % want)
    if ctl.bad_fcs:
        failures.append("RFCOMM frames with a bad check: %r" % ctl.bad_fcs)
    if bcsp and ctl.bad_frames:
        failures.append("BCSP frames with a bad checksum or length: %r" % ctl.bad_frames[:4])
    if bcsp and not ctl.le_done:
        failures.append("the BCSP link was never established")
    if ctl.caller_got != [b"hello from the board"]:
        failures.append("the caller got %r" % ctl.caller_got)
    payloads = b"".join(p for d, p in ctl.rfcomm_data if d == 10)
    if len(payloads) != 300:
        failures.append("the remote got %d RFCOMM bytes, not 300" % len(payloads))
    tshark_check(ctl, tmp)
    if usb:
        usb_check(usb_pcap)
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
