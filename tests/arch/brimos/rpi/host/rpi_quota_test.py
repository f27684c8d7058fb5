#!/usr/bin/env python3
"""Second-generation quotas as a program on the booted Raspberry Pi sees
them: the card's second partition holds an FFS volume with a user quota
file (written by tests/ufs/ufs/mkquota2.py). The program mounts it, sets a
hard 40-sector block limit for one user, a hard 2-file limit for another
and a soft 8-sector limit for a third. Past each hard limit its write or
its create is refused with EDQUOT; past the soft one the write is let in
and the grace period starts. The file system says so on the program's
terminal, and the quota-control call reads the usage and the deadlines
back. After the unmount The Sleuth Kit reads the volume: the quota file's
entries hold the same usage, and the directory holds the one file the
limit let in.

    rpi_quota_test.py IMAGE MKROOTIMG QUOTA_PROGRAM SOURCE_DIR
"""

import os
import subprocess
import sys
import tempfile
import unittest

IMAGE, MKROOT, PROG, SRC = sys.argv[1:5]
MKQUOTA = os.path.join(SRC, "tests/ufs/ufs/mkquota2.py")
CHECK = os.path.join(SRC, "tests/ufs/ffs/ffs_check.py")
ANSWERS = b"ld0e\n\n\n\n"
ROOT_MIB = 16
FFS_AT = ROOT_MIB << 11			# sectors
QUOTA_INODE = "4"			# /quota.user of the writer's tree
NODES = b"mkdir mnt\ncd /dev\nmknod ld0f b 55 5\nsif ld0f mode 060600\n"
EDQUOT = "ffffffbb"

WANT = {
    # The console taken as the program's terminal.
    "tty": ["00000000", "00000000"],
    "mount": ["00000000"],
    # Three limits set; /mnt/q made as descriptor 3 and given to 1000;
    # /mnt/d made and given to 1001; /mnt/s made and given to 1002.
    "setup": ["00000000"] * 3 + ["00000003", "00000000"] + ["00000000"] * 2 +
             ["00000003", "00000000"],
    # Five blocks of 8 sectors reach the limit of 40; the sixth is refused.
    "writes": ["00000000"] + ["00001000"] * 5 + [EDQUOT, "00000000"],
    # The second block passes the soft 8 sectors and is let in.
    "soft": ["00000000", "00001000", "00001000", "00000000"],
    # The directory is 1001's first file, f0 its second; f1 is refused.
    "files": ["00000000", "00000000", EDQUOT, "00000000"],
    # Usage; crossing a limit starts the grace of an hour.
    "blocks": ["00000000", "40", "left"],
    "inodes": ["00000000", "2", "left"],
    "over": ["00000000", "16", "left"],
    "unmount": ["00000000"],
}
# Each message comes on the terminal before the program's line of the
# step that caused it.
ORDER = ["setup ", "/mnt: write failed, user block limit reached\n", "writes ",
         "/mnt: warning, user block quota exceeded\n", "soft ",
         "/mnt: write failed, user file limit reached\n", "files ", "quota: done"]


def sh(*cmd, data=None):
    return subprocess.run(cmd, input=data, check=True, capture_output=True).stdout


class RpiQuota(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        t = cls.tmp.name
        disk, vol = os.path.join(t, "card.img"), os.path.join(t, "ffs.img")
        sh(MKROOT, disk, PROG, str(ROOT_MIB))
        sh("debugfs", "-w", "-f", "-", disk + "?offset=1048576", data=NODES)
        sh("python3", MKQUOTA, "image", "plain", vol)
        with open(vol, "rb") as f:
            cls.volsize = len(f.read())
        with open(disk, "r+b") as d, open(vol, "rb") as f:
            d.seek(FFS_AT * 512)
            d.write(f.read())
        table = "label: dos\nstart=2048, size=%d, type=83\nstart=%d, size=%d, type=83\n" % (
            FFS_AT - 2048, FFS_AT, cls.volsize // 512)
        sh("sfdisk", "-q", "--wipe", "never", "--wipe-partitions", "never", disk,
           data=table.encode())
        r = subprocess.run([IMAGE, "--quiet-end", "2", "--disk", disk], input=ANSWERS,
                           capture_output=True, timeout=180)
        cls.status = r.returncode
        cls.out = r.stdout.decode(errors="replace").replace("\r", "")
        cls.got = {}
        for l in cls.out.splitlines():
            w = l.split()
            if w and w[0] in WANT:
                cls.got[w[0]] = w[1:]
                if "left" in w:
                    # The seconds left may have lost one to the clock's tick.
                    cls.got[w[0]] = w[1:-1]
                    cls.left = getattr(cls, "left", []) + [int(w[-1])]
        with open(disk, "rb") as d:
            d.seek(FFS_AT * 512)
            img = d.read(cls.volsize)
        cls.vol = os.path.join(t, "after.img")
        with open(cls.vol, "wb") as f:
            f.write(img)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_past_each_limit_the_program_gets_edquot(self):
        self.assertEqual(self.status, 0, self.out[-3000:])
        self.assertIn("quota: done", self.out, self.out[-3000:])
        self.assertNotIn("panic", self.out)
        self.assertEqual(self.got, WANT, self.out[-3000:])
        self.assertEqual(len(self.left), 3)
        for left in self.left:
            self.assertIn(left, (3599, 3600), self.out[-3000:])

    def test_the_file_system_tells_the_terminal_at_each_limit(self):
        at = 0
        for what in ORDER:
            i = self.out.find(what, at)
            self.assertGreaterEqual(i, 0, (what, self.out[-3000:]))
            at = i + len(what)

    def test_the_quota_file_holds_the_usage_after_the_unmount(self):
        qf = os.path.join(self.tmp.name, "quota.user")
        with open(qf, "wb") as f:
            f.write(sh("icat", "-f", "ufs", self.vol, QUOTA_INODE))
        used = {}
        for l in sh("python3", MKQUOTA, "entries", qf).decode().splitlines()[1:]:
            off, uid, nxt, blocks, btime, files = l.split()
            if uid in ("1000", "1001", "1002"):
                used[uid] = (int(blocks), int(files))
        # 1000 holds /mnt/q's 40 sectors; 1001 the directory's fragment
        # (2 sectors) and two files; 1002 /mnt/s's 16 sectors.
        self.assertEqual(used, {"1000": (40, 1), "1001": (2, 2), "1002": (16, 1)})

    def test_the_volume_is_consistent_and_holds_what_was_let_in(self):
        r = subprocess.run(["python3", CHECK, self.vol], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        names = sh("fls", "-f", "ufs", "-r", "-p", self.vol).decode().split()
        self.assertIn("d/f0", names)
        self.assertNotIn("d/f1", names)
        self.assertIn("q", names)
        self.assertIn("s", names)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
