#!/usr/bin/env python3
"""The MINI2440_INSTALL image: its root is the ext2 volume built into the
kernel as md0, whatever disk the loader's block names, and the first
program runs from it.

    mini2440_install_test.py IMAGE SD_IMAGE
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

IMAGE, SD = sys.argv[1], sys.argv[2]


def boot(*args, env=None, answers=b""):
    e = {k: v for k, v in os.environ.items() if not k.startswith("ZORVEX_MINI2440_")}
    e.update(env or {})
    r = subprocess.run([IMAGE, "--quiet-end", "2"] + list(args), input=answers,
                       capture_output=True, timeout=120, env=e)
    return (r.returncode, r.stdout.decode(errors="replace").replace("\r", ""),
            r.stderr.decode(errors="replace"))


def in_order(test, out, want):
    at = 0
    for line in want:
        i = out.find(line, at)
        test.assertGreaterEqual(i, 0, "%r missing after %d\n%s" % (line, at, out))
        at = i + len(line)


class Mini2440Install(unittest.TestCase):
    def test_the_first_program_runs_from_the_memory_disk(self):
        # (SD card in the slot, the block's root entry, the boot device
        # it names): the root is md0a every time, not the card's
        # partition e.
        cases = [
            (False, None, "<unknown>"),
            (True, None, "ld0"),
            (True, "", "<unknown>"),
        ]
        for card, rootdev, bootdev in cases:
            with self.subTest(card=card, rootdev=rootdev), \
                    tempfile.TemporaryDirectory() as tmp:
                args, env = [], {}
                if card:
                    disk = os.path.join(tmp, "sd.img")
                    shutil.copyfile(SD, disk)
                    args = ["--disk", disk]
                if rootdev is not None:
                    env["ZORVEX_MINI2440_ROOTDEV"] = rootdev
                status, out, err = boot(*args, env=env, answers=b"from md0\n")
                self.assertEqual(status, 0, out + err)
                in_order(self, out, [
                    "Zorvex 6.1.5 (MINI2440_INSTALL)",
                    "md0: root image of 3072 KB\n",
                    "boot device: %s\n" % bootdev,
                    "root on md0a dumps on md0b\n",
                    "root file system type: ext2fs\n",
                    "init: hello from the first program\n",
                    'init: read "from md0"\n',
                    "init: halting\n", "The operating system has halted.\n"])
                self.assertNotIn("root device: ", out)
                self.assertNotIn("panic", out)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
