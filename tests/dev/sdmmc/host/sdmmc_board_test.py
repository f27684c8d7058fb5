#!/usr/bin/env python3
"""SD and MMC cards in the TWINTAIL's slot: an ext2 root made by mke2fs
-d boots from ld0e; its first program lists /data (compared with the
staging tree), writes a file there (checked afterwards by e2fsck -fn and
debugfs) and moves raw patterns through /dev/rld0c beyond the file
system (compared with the image's bytes); the same card as
high-capacity SD and as MMC; a write-protected card refuses the writes
and stays as it was (no byte of its image changes).

The same card as the Raspberry Pi's root through its SD host (with
RPI_IMAGE): the listing, writes and raw patterns alike. The SDIO test
card in either slot: its function named from its CIS. With
--dma-image, the TWINTAIL kernel whose slot moves data by DMA roots on the
same card, the model's trace showing the data commands going by DMA.

    sdmmc_board_test.py IMAGE PROGRAM [RPI_IMAGE] [--dma-image=IMAGE]
"""

import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "tools"))
from hostpeer.fnv import fnv1a  # noqa: E402

DMA_IMAGE = next((a.split("=", 1)[1] for a in sys.argv if a.startswith("--dma-image=")), None)
sys.argv = [a for a in sys.argv if not a.startswith("--dma-image=")]
IMAGE, PROGRAM = sys.argv[1:3]
RPI_IMAGE = sys.argv[3] if len(sys.argv) > 3 and not sys.argv[3].startswith("-") else None
del sys.argv[1:4 if RPI_IMAGE else 3]

SECTOR = 512
LEAD = 2048			# the partition's first sector
FS_SECTORS = 32768		# 16 MiB of ext2
RAW_BASE = LEAD + FS_SECTORS	# raw patterns from here to the end
CARD_SECTORS = 40960		# 20 MiB
EPOCH = 1767225600
EINVAL = 22
ENXIO = 6

FILES = {"empty": 0, "one": 1, "s511": 511, "s512": 512, "s513": 513, "page": 4096,
         "sub/mid": 70000, "sub/deeper/big": 300001}


def pattern(n, seed):
    return bytes((i * 13 + seed * 7 + (i >> 9)) & 0xff for i in range(n))


def make_card(tmp, pull=False):
    """The card image: an MBR partition at LEAD holding the ext2 volume,
    raw sectors after it."""
    root = os.path.join(tmp, "root")
    for d in ("sbin", "dev", "data/sub/deeper"):
        os.makedirs(os.path.join(root, d))
    shutil.copyfile(PROGRAM, os.path.join(root, "sbin/init"))
    if pull:
        open(os.path.join(root, "pull"), "w").close()
    os.chmod(os.path.join(root, "sbin/init"), 0o755)
    for i, (name, size) in enumerate(sorted(FILES.items())):
        with open(os.path.join(root, "data", name), "wb") as f:
            f.write(pattern(size, 40 + i))
    for dirpath, dirnames, filenames in os.walk(root):
        for n in dirnames + filenames:
            os.utime(os.path.join(dirpath, n), (EPOCH, EPOCH))
    fs = os.path.join(tmp, "fs.img")
    with open(fs, "wb") as f:
        f.truncate(FS_SECTORS * SECTOR)
    env = dict(os.environ, E2FSPROGS_FAKE_TIME=str(EPOCH))
    subprocess.run(["mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", "-E", "root_owner=0:0",
                    "-d", root, fs], check=True, env=env)
    subprocess.run(["debugfs", "-w", "-f", "-", fs], check=True, capture_output=True, env=env,
                   input=b"cd /dev\nmknod console c 2 0\nsif console mode 020600\n"
                   b"mknod rld0c c 55 2\nsif rld0c mode 020600\n"
                   b"mknod rld0f c 55 5\nsif rld0f mode 020600\n")
    card = os.path.join(tmp, "card.img")
    with open(card, "wb") as f:
        f.truncate(CARD_SECTORS * SECTOR)
    subprocess.run(["sfdisk", "-q", card], input=b"%d,%d,83\n" % (LEAD, FS_SECTORS),
                   check=True, capture_output=True)
    with open(fs, "rb") as src, open(card, "r+b") as dst:
        dst.seek(LEAD * SECTOR)
        dst.write(src.read())
    return card


def boot(card, kind="sd", opts=None, image=None, quiet=5):
    words = ["--board-opt", "sd=" + kind]
    for name, value in (opts or {}).items():
        words += ["--board-opt", "%s=%s" % (name, value)]
    r = subprocess.run([image or IMAGE, "--quiet-end", str(quiet), "--disk", card] + words,
                       input=b"ld0e\n\n\n\n",
                       capture_output=True, timeout=240)
    return r.stdout.decode(errors="replace").replace("\r", "") + r.stderr.decode(errors="replace")


def extract_fs(card, tmp):
    fs = os.path.join(tmp, "back.img")
    with open(card, "rb") as src, open(fs, "wb") as dst:
        src.seek(LEAD * SECTOR)
        dst.write(src.read(FS_SECTORS * SECTOR))
    return fs


class Card(unittest.TestCase):
    def check_run(self, tmp, card, out):
        self.assertIn("sdcard: done", out, out[-3000:])
        self.assertIn("remount 0\n", out)
        # The tree as the program read it, against the staging files.
        listed = dict(re.findall(r"^F /data/(\S+) (\d+ \S+) $", out, re.M))
        want = {}
        for i, (name, size) in enumerate(sorted(FILES.items())):
            want[name] = "%d %08x" % (size, fnv1a(pattern(size, 40 + i)))
        self.assertEqual(listed, want, out[-3000:])
        dirs = sorted(re.findall(r"^D /data/(\S+)$", out, re.M))
        self.assertEqual(dirs, ["sub", "sub/deeper"])
        self.assertIn("written 150000\n", out)
        # e2fsck on what the card holds now; the new file by debugfs.
        fs = extract_fs(card, tmp)
        r = subprocess.run(["e2fsck", "-fn", fs], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        r = subprocess.run(["debugfs", "-R", "cat /data/written.bin", fs], capture_output=True)
        self.assertEqual(r.stdout, pattern(150000, 3))
        # The raw patterns where the program put them, and its reads back.
        with open(card, "rb") as f:
            data = f.read()
        for s, n, seed in ((RAW_BASE, 512, 1), (RAW_BASE + 8, 4096, 2),
                           (RAW_BASE + 64, 65536, 3), (RAW_BASE + 200, 51200, 4)):
            self.assertEqual(data[s * SECTOR:s * SECTOR + n], pattern(n, seed), "raw %d" % s)
            self.assertIn("raw %d %d: write %d read %d %08x \n" % (s, n, n, n,
                                                                fnv1a(pattern(n, seed))), out)
        self.assertIn("read-1000 %d\n" % -EINVAL, out)
        self.assertIn("read-0 0\n", out)
        self.assertIn("read-at-end 0\n", out)
        self.assertIn("open-part-f %d\n" % -ENXIO, out)

    def test_sd_card_root_listing_writes_and_raw_patterns(self):
        with tempfile.TemporaryDirectory() as tmp:
            card = make_card(tmp)
            out = boot(card)
            for line in ("pxamci0 at obio0 addr 0x41100000: MMC/SD Controller\n",
                         "sdmmc0 at pxamci0\n", "ld0 at sdmmc0: <ZCARD>\n",
                         "ld0: 20480 KB, 40 cyl, 16 head, 63 sec, 512 bytes/sect x 40960 "
                         "sectors\n", "ld0: 1-bit width, bus clock 20.000 MHz\n",
                         "root on ld0e dumps on ld0b\n", "root file system type: ext2fs\n"):
                self.assertIn(line, out, out[-3000:])
            self.assertNotIn("using DMA transfer", out)
            self.check_run(tmp, card, out)

    @unittest.skipUnless(DMA_IMAGE, "no DMA kernel")
    def test_the_dma_kernel_roots_on_the_card_by_dma(self):
        with tempfile.TemporaryDirectory() as tmp:
            card = make_card(tmp)
            out = boot(card, image=DMA_IMAGE, opts={"sd-trace": "1"})
            for line in ("pxamci0 at obio0 addr 0x41100000: MMC/SD Controller\n",
                         "pxamci0: using DMA transfer\n", "ld0 at sdmmc0: <ZCARD>\n",
                         "root on ld0e dumps on ld0b\n"):
                self.assertIn(line, out, out[-3000:])
            self.check_run(tmp, card, out)
            # From the model: sector reads (17, 18) and writes (24, 25) by
            # DMA; 32-byte aligned buffers are the rule.
            cmds = re.findall(r"^pxamci: data cmd (\d+) (dma|pio) (\d+)$", out, re.M)
            dma = [int(op) for op, how, _ in cmds if how == "dma"]
            self.assertGreater(sum(op in (17, 18) for op in dma), 20, cmds[:40])
            self.assertGreater(sum(op in (24, 25) for op in dma), 5, cmds[:40])
            self.assertGreater(len(dma), len(cmds) // 2, cmds[:40])

    def test_card_kinds(self):
        # (kind, the disk's line, its clock line)
        cases = [
            ("sdhc", "<ZCARD>", "1-bit width, bus clock 20.000 MHz"),
            ("mmc", "<ZMMC04>", "1-bit width, bus clock 20.000 MHz"),
        ]
        for kind, name, clock in cases:
            with self.subTest(kind=kind), tempfile.TemporaryDirectory() as tmp:
                card = make_card(tmp)
                out = boot(card, kind)
                self.assertIn("ld0 at sdmmc0: %s\n" % name, out, out[-3000:])
                self.assertIn("ld0: %s\n" % clock, out)
                self.assertIn("x %d sectors\n" % CARD_SECTORS, out)
                self.check_run(tmp, card, out)

    def test_write_protected_card_refuses_writes(self):
        with tempfile.TemporaryDirectory() as tmp:
            card = make_card(tmp)
            with open(card, "rb") as f:
                before = hashlib.sha256(f.read()).hexdigest()
            out = boot(card, opts={"sd-wp": "1"})
            self.assertIn("write-protected", out, out[-3000:])
            # The file's data never reach the card: fsync says so.
            self.assertIn("fsync -5\n", out)
            self.assertIn("ld0e: error writing fsbn", out)
            with open(card, "rb") as f:
                self.assertEqual(hashlib.sha256(f.read()).hexdigest(), before)

    def test_pulled_card_fails_requests_and_comes_back(self):
        with tempfile.TemporaryDirectory() as tmp:
            card = make_card(tmp, pull=True)
            out = boot(card, opts={"sd-pull": "%d:3000" % (RAW_BASE + 1)})
            self.assertIn("sdcard: done", out, out[-3000:])
            for line in ("read-before 512\n", "read-pulling -5\n", "read-pulled -5\n",
                         "slept 0\n", "read-old-disk -5\n", "ld0: detached\n",
                         "unmounting file systems... done\n", "The operating system has halted."):
                self.assertIn(line, out, out[-3000:])
            # Identified again from the start: the same card as a new ld0.
            self.assertEqual(out.count("ld0 at sdmmc0: <ZCARD>\n"), 2, out[-3000:])
            self.assertEqual(out.count("ld0: 1-bit width, bus clock 20.000 MHz\n"), 2)

    def test_root_card_pulled_for_good_still_halts(self):
        # The root's disk is revoked under the mount: the halt's unmount
        # must neither follow the gone device nor wait for it.
        with tempfile.TemporaryDirectory() as tmp:
            card = make_card(tmp, pull=True)
            # Nothing comes back to break the program's six-second sleep.
            out = boot(card, opts={"sd-pull": "%d:0" % (RAW_BASE + 1)}, quiet=10)
            for line in ("read-pulling -5\n", "read-old-disk -5\n", "ld0: detached\n",
                         "unmounting file systems... done\n", "The operating system has halted."):
                self.assertIn(line, out, out[-3000:])
            self.assertEqual(out.count("ld0 at sdmmc0: <ZCARD>\n"), 1, out[-3000:])
            self.assertNotIn("panic", out)

    @unittest.skipUnless(RPI_IMAGE, "no Raspberry Pi image")
    def test_the_raspberry_pis_sd_host_carries_the_same_card(self):
        with tempfile.TemporaryDirectory() as tmp:
            card = make_card(tmp)
            out = boot(card, image=RPI_IMAGE)
            for line in ("sdhc0 at obio0 intr 62: SDHC controller\n",
                         "sdhc0: SD Host Specification 3.0, rev.153\n",
                         "sdmmc0 at sdhc0\n", "ld0 at sdmmc0: <ZCARD>\n",
                         "x %d sectors\n" % CARD_SECTORS,
                         "ld0: 4-bit width, bus clock 50.000 MHz\n",
                         "root on ld0e dumps on ld0b\n", "root file system type: ext2fs\n"):
                self.assertIn(line, out, out[-3000:])
            self.check_run(tmp, card, out)

    def test_an_sdio_card_in_the_slot_shows_its_function(self):
        # No image: the SDIO test card. Its CIS comes through the host's
        # commands; its function has no driver here. No root follows.
        boards = [(IMAGE, "pxamci0")]
        if RPI_IMAGE:
            boards.append((RPI_IMAGE, "sdhc0"))
        for image, host in boards:
            with self.subTest(host=host):
                r = subprocess.run([image, "--quiet-end", "2", "--board-opt", "sd=sdio"], input=b"",
                                   capture_output=True, timeout=120)
                out = r.stdout.decode(errors="replace").replace("\r", "")
                at = out.find("sdmmc0 at %s\n" % host)
                self.assertGreaterEqual(at, 0, out[-3000:])
                self.assertIn("(manufacturer 0x296, product 0x9001) at sdmmc0 function 1"
                              " not configured\n", out[at:], out[-3000:])
                self.assertEqual(out.count(" at sdmmc0"), 1, out[-3000:])
                self.assertNotIn("panic", out)


if __name__ == "__main__":
    unittest.main()
