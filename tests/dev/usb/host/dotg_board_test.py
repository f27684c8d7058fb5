#!/usr/bin/env python3
"""USB behind the Raspberry Pi's OTG core on the booted board. The core
attaches on the SoC bus, its bus and emulated root hub follow, the
loopback device model on the root port attaches as ugen0 at high speed,
and the ugen program (tests/dev/usb/ugen_prog.c), /sbin/init of the ext2
root on ld0e, moves data through its endpoints byte for byte. Rows of
other cases: a refused core identification, a device behind a hub.

    dotg_board_test.py IMAGE PROGRAM UMASS_PROGRAM MKROOTIMG

With the mass-storage model on the root port, the umass program
(tests/userprog/umass_prog.c) lists an ext2 volume through umass0 and
sd0 as the host built it and writes a file e2fsck and debugfs accept.
"""

import os
import subprocess
import sys
import tempfile
import unittest

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "../../../tools"))
from hostpeer import fnv  # noqa: E402
from hostpeer.fnv import fnv1a_hex  # noqa: E402

IMAGE, PROGRAM, UMASS_PROGRAM, MKROOTIMG = sys.argv[1:5]
del sys.argv[1:5]
MIB = 1 << 20

SECTOR = 512
LEAD = 2048
FS_SECTORS = 16384
EPOCH = 1767225600


def pattern(n, base):
    return bytes(((i + base) * 7 + 3) & 0xff for i in range(n))


def data_line(what, data):
    return "%s %d diff -1 fnv %08x " % (what, len(data), fnv.fnv1a(data))


def make_card(tmp):
    """An MBR partition at LEAD holding an ext2 root with the program as
    /sbin/init."""
    root = os.path.join(tmp, "root")
    for d in ("sbin", "dev"):
        os.makedirs(os.path.join(root, d))
    with open(PROGRAM, "rb") as src, open(os.path.join(root, "sbin/init"), "wb") as dst:
        dst.write(src.read())
    os.chmod(os.path.join(root, "sbin/init"), 0o755)
    fs = os.path.join(tmp, "fs.img")
    with open(fs, "wb") as f:
        f.truncate(FS_SECTORS * SECTOR)
    env = dict(os.environ, E2FSPROGS_FAKE_TIME=str(EPOCH))
    subprocess.run(["mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", "-E", "root_owner=0:0",
                    "-d", root, fs], check=True, env=env)
    subprocess.run(["debugfs", "-w", "-f", "-", fs], check=True, capture_output=True, env=env,
                   input=b"cd /dev\nmknod console c 2 0\nsif console mode 020600\n")
    card = os.path.join(tmp, "card.img")
    with open(card, "wb") as f:
        f.truncate((LEAD + FS_SECTORS) * SECTOR)
    subprocess.run(["sfdisk", "-q", card], input=b"%d,%d,83\n" % (LEAD, FS_SECTORS),
                   check=True, capture_output=True)
    with open(fs, "rb") as src, open(card, "r+b") as dst:
        dst.seek(LEAD * SECTOR)
        dst.write(src.read())
    return card


def boot(card, usb, opts=None):
    args = [IMAGE, "--quiet-end", "5", "--disk", card]
    for u in usb:
        args += ["--usb", u]
    for name, value in (opts or {}).items():
        args += ["--board-opt", "%s=%s" % (name, value)]
    r = subprocess.run(args, input=b"ld0e\n\n\n\n", capture_output=True, timeout=240)
    return r.stdout.decode(errors="replace").replace("\r", "") + r.stderr.decode(errors="replace")


ATTACH = [
    "dotg0 at obio0 intr 9: USB controller",
    "usb0 at dotg0: USB revision 2.0",
    "uhub0 at usb0: Broadcom DWC OTG root hub, class 9/0, rev 2.00/1.00, addr 1",
]
PROGRAM_LINES = [
    "device info 0 vendor 0x5a5a / product 0x0001 addr 2 config 1 driver ugen0",
    "write 3000 3000", data_line("loopback", pattern(3000, 0)),
    "write 5000 5000", data_line("through the ring", pattern(5000, 3)),
    data_line("written behind", pattern(12000, 4)),
    "ugen: done",
]


class Otg(unittest.TestCase):
    def expect_in_order(self, out, lines):
        at = 0
        for want in lines:
            i = out.find(want + "\n", at)
            self.assertGreaterEqual(i, 0, "missing %r\n--- console ---\n%s" % (want, out[-6000:]))
            at = i
        for bad in ("panic", "error="):
            self.assertNotIn(bad, out, out[-6000:])

    def test_loopback_on_the_root_port_carries_the_ugen_program(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = boot(make_card(tmp), ["0.1=loopback"])
            self.expect_in_order(out, ATTACH + [
                "ugen0 at uhub0 port 1: Zorvex USB loopback, class 255/0, rev 2.00/1.00, addr 2",
            ] + PROGRAM_LINES)

    def test_core_identification_bounds(self):
        # The two accepted ranges end at 0x4f542000 and 0x4f543fff.
        rows = [("0x4f541fff", False), ("0x4f542000", True), ("0x4f543fff", True),
                ("0x4f544000", False)]
        with tempfile.TemporaryDirectory() as tmp:
            card = make_card(tmp)
            for snpsid, ok in rows:
                with self.subTest(snpsid=snpsid):
                    out = boot(card, [], opts={"otg-snpsid": snpsid})
                    if ok:
                        self.assertIn("usb0 at dotg0: USB revision 2.0\n", out, out[-4000:])
                        self.assertNotIn("oops\n", out)
                    else:
                        self.assertIn("oops\n", out, out[-4000:])
                        self.assertIn("dotg0: couldn't initialize host, error=1\n", out)
                        self.assertNotIn("usb0 at dotg0", out)

    def test_an_answer_past_the_packet_fails_the_transfer(self):
        # The device's first answer at its new address comes 65 bytes on a
        # 64-byte endpoint, or 2047, past the receive bounce buffer too:
        # the descriptor read fails, the hub gives the port up, nothing
        # else is hurt.
        for size in (65, 2047):
            with self.subTest(size=size), tempfile.TemporaryDirectory() as tmp:
                out = boot(make_card(tmp), ["0.1=loopback"],
                           opts={"otg-pad": "2:%d" % size})
                self.expect_in_order(out, ATTACH + ["uhub0: device problem, disabling port 1",
                                                    "ugen: done"])
                self.assertNotIn("ugen0 at", out)

    def test_slower_loopbacks_behind_a_high_speed_hub_go_through_splits(self):
        for speed in ("full", "low"):
            with self.subTest(speed=speed), tempfile.TemporaryDirectory() as tmp:
                out = boot(make_card(tmp), ["0.1=hub:4", "0.1.2=loopback"],
                           opts={"usb-behind": speed, "otg-trace": "1"})
                self.expect_in_order(out, ATTACH + [
                    "uhub1 at uhub0 port 1: NEC HighSpeed Hub, class 9/0, rev 2.00/1.00, addr 2",
                    "uhub1: single transaction translator",
                    "ugen0 at uhub1 port 2: Zorvex USB loopback, class 255/0, rev 2.00/1.00, "
                    "addr 3",
                ] + PROGRAM_LINES[1:])
                self.assertIn("dwc-otg: split transactions to address 0 through hub 2 port 2\n",
                              out)
                self.assertNotIn("before two starts of frame", out)
                self.assertNotIn("low-speed bit wrong", out)

    def test_an_ext2_volume_through_umass_and_sd0(self):
        files = {"readme.txt": b"read me\n", "empty": b"", "a/b/deep.dat": bytes(range(256)) * 40,
                 "sizes/odd": pattern(70001, 3), "sizes/big.bin": pattern(300000, 4)}
        with tempfile.TemporaryDirectory() as tmp:
            src = os.path.join(tmp, "src")
            for name, data in files.items():
                p = os.path.join(src, name)
                os.makedirs(os.path.dirname(p), exist_ok=True)
                with open(p, "wb") as f:
                    f.write(data)
            img = os.path.join(tmp, "ext2.img")
            with open(img, "wb") as f:
                f.truncate(8 * MIB)
            subprocess.run(["mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", "-d", src, img],
                           check=True, capture_output=True)
            root = os.path.join(tmp, "root.img")
            subprocess.run([MKROOTIMG, root, UMASS_PROGRAM], check=True, capture_output=True)
            out = boot(root, ["0.1=msc:" + img])
            self.expect_in_order(out, ATTACH + [
                "umass0 at uhub0 port 1 configuration 1 interface 0: Zorvex USB disk, "
                "rev 2.00/1.00, addr 2",
                "scsibus0 at umass0: 2 targets, 1 lun per target",
                "sd0 at scsibus0 target 0 lun 0: <Zorvex, USB disk, 1.00> disk removable",
                "disk sd0", "first read: 4096", "ext2", "mount: 0", "end of tree",
                "write: 3000", "unmount: 0", "umass: done"])
            lines = out.split("\n")
            tree = lines[lines.index("mount: 0") + 1:lines.index("end of tree")]
            want = sorted("F /%s %d %d %s " % (n, len(d), len(d), fnv1a_hex(d))
                          for n, d in files.items())
            self.assertEqual(sorted(l for l in tree if l.startswith("F ")), want)
            r = subprocess.run(["e2fsck", "-fn", img], capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            r = subprocess.run(["debugfs", "-R", "cat /written.txt", img], capture_output=True)
            # The program's pattern (tests/userprog/umass_prog.c).
            self.assertEqual(r.stdout, bytes((((i + 5) * 13) + (i >> 9)) & 0xff
                                             for i in range(3000)))


if __name__ == "__main__":
    unittest.main()
