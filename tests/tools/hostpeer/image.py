"""Root images for boards: an FFS of one program as /sbin/init on a DOS
label."""
import os
import subprocess
import sys

PART = 2048 * 512


def ffs_disk(tmp, mkffs, prog, size=16 << 20, files=(), name="root.img"):
    """tmp/NAME: a DOS label with one partition at sector 2048 whose UFS2
    holds prog as /sbin/init (tests/ufs/ffs/mkffs.py) and files, each a
    (path, host file) pair."""
    fsimg = os.path.join(tmp, "root.fs")
    extra = []
    for dest, src in files:
        extra += ["--file", "%s=%s" % (dest, src)]
    subprocess.run([sys.executable, mkffs, "ufs2", fsimg, "--root", prog] + extra, check=True)
    disk = os.path.join(tmp, name)
    with open(disk, "wb") as f:
        f.truncate(size)
    subprocess.run(["sfdisk", "-q", disk], input=b"label: dos\nstart=2048, type=a9\n", check=True)
    copy_sparse(fsimg, disk, PART)
    os.unlink(fsimg)
    return disk


def copy_sparse(src, dst, at=0, blk=64 << 10):
    """src into the existing file dst from byte at, its zero blocks left
    as dst's holes: many boards side by side each hold a copy."""
    zero = bytes(blk)
    with open(src, "rb") as s, open(dst, "r+b") as d:
        off = 0
        while True:
            chunk = s.read(blk)
            if not chunk:
                break
            if chunk != zero[:len(chunk)]:
                d.seek(at + off)
                d.write(chunk)
            off += len(chunk)
