"""One boot of zorvex-IQ80321-wd0 with the IDE/SATA chip model CHIP: the
root image made from PROGRAM as wd0a, a sparse wd1 of WD1_BYTES."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "..", "..", "tools"))
from rootdisk import wd0a_disk  # noqa: E402


def ide_boot(tmp, image, mkroot, prog, chip, wd1_bytes, timeout):
    """The finished run and wd1's image path."""
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, prog], check=True)
    disk0 = wd0a_disk(tmp, root)
    disk1 = os.path.join(tmp, "wd1.img")
    with open(disk1, "wb") as f:
        f.truncate(wd1_bytes)
    env = dict(os.environ, ZORVEX_IQ80321_IDE=chip)
    p = subprocess.run([image, "--quiet-end", "10", "--disk", disk0, "--disk", disk1],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout, env=env)
    return p, disk1
