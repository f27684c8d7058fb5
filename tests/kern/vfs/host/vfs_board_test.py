#!/usr/bin/env python3
"""The name-space calls on the booted board: the first program of an ext2
root image (tools/mkrootimg.sh) and of an FFS root image (our image
writer) prints one line per answer; the lines are compared with what
dumpe2fs, the image writer's superblock and the calls' rules say, and
e2fsck checks the ext2 volume the program changed.

    vfs_board_test.py BUILD_DIR PROGRAM MKROOTIMG MKFFS IMAGES_DIR [ext2|ffs]

Without a scenario it makes both root images in IMAGES_DIR (the fixture the
scenarios share); with one it boots a copy of that scenario's image.
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

build, program, mkroot, mkffs, images = sys.argv[1:6]
wanted = sys.argv[6] if len(sys.argv) > 6 else None
failures = []
PART = 2048 * 512

EPERM, ENOENT, EBUSY, EEXIST, ENOTDIR, EISDIR, EINVAL, ENOSYS = 1, 2, 16, 17, 20, 21, 22, 78


def boot(disk):
    """Boots the wd0e image on disk; returns the console output."""
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    err = p.stderr.decode(errors="replace")
    if p.returncode != 0 or "the board halted" not in err or "vfs: done\n" not in out:
        failures.append("run on %s: status %d, %r\n--- console ---\n%s"
                        % (os.path.basename(disk), p.returncode, err[-2000:], out))
    return out


def expect(name, out, lines):
    for line in lines:
        if line + "\n" not in out:
            failures.append("%s: missing %r" % (name, line))


def statvfs_line(path, kind, bsize, frsize, iosize, bfree, bresvd, files, ffree, blocks=None):
    """The line the program prints; blocks and bavail follow from the rest
    (blocks only where the test can tell it)."""
    bavail = bfree - bresvd if bfree > bresvd else 0
    return ("statvfs %s: type %s bsize %d frsize %d iosize %d blocks %s bfree %d bavail %d "
            "bresvd %d files %d ffree %d favail %d fresvd 0 namemax 255"
            % (path, kind, bsize, frsize, iosize, "%d" % blocks if blocks is not None else "*",
               bfree, bavail, bresvd, files, ffree, ffree))


def expect_statvfs(name, out, want):
    pat = re.escape(want).replace(r"\*", r"\d+")
    if not re.search("^" + pat + "$", out, re.M):
        got = [l for l in out.splitlines() if l.startswith(want.split(":")[0] + ":")]
        failures.append("%s: want %r, got %r" % (name, want, got))


def copy(tmp, name):
    """A copy of the fixture's image to boot, which the run may change."""
    disk = os.path.join(tmp, name)
    shutil.copyfile(os.path.join(images, name), disk)
    return disk


def make_images():
    os.makedirs(images, exist_ok=True)
    subprocess.run([mkroot, os.path.join(images, "root.img"), program], check=True)
    # FFS (UFS2) in an MBR partition of the FFS type.
    fsimg = os.path.join(images, "ffsroot.fs")
    subprocess.run([sys.executable, mkffs, "ufs2", fsimg, "--root", program], check=True)
    ffsroot = os.path.join(images, "ffsroot.img")
    with open(ffsroot, "wb") as f:
        f.truncate(16 << 20)
    subprocess.run(["sfdisk", "-q", ffsroot], input=b"label: dos\nstart=2048, type=a9\n",
                   check=True)
    with open(fsimg, "rb") as src, open(ffsroot, "r+b") as dst:
        dst.seek(PART)
        dst.write(src.read())


def ext2(tmp):
    # The volume as mke2fs made it, before the board touches it.
    root = copy(tmp, "root.img")
    dump = subprocess.run(["dumpe2fs", "-h", root + "?offset=%d" % PART], check=True,
                          capture_output=True).stdout.decode()
    sb = dict((k.strip(), v.strip()) for k, v in
              (l.split(":", 1) for l in dump.splitlines() if ":" in l))
    out = boot(root)
    expect_statvfs("ext2 statvfs", out, statvfs_line(
        "/", "ext2fs", int(sb["Block size"]), int(sb["Fragment size"]), int(sb["Block size"]),
        int(sb["Free blocks"]), int(sb["Reserved block count"]), int(sb["Inode count"]),
        int(sb["Free inodes"])))

    # Refusals of a name that is the directory itself, each followed by a
    # stat of "." (the root) and of /tmp, which must succeed.
    dot = [("mkdir", ".", EEXIST), ("mkfifo", ".", EEXIST), ("symlink", ".", EEXIST),
           ("link", ".", EEXIST), ("mknod", ".", EEXIST), ("undelete", ".", EEXIST),
           ("mkdir", "/tmp/.", EEXIST), ("mkdir", "/..", EEXIST), ("mkfifo", "/tmp/.", EEXIST),
           ("symlink", "/tmp/.", EEXIST), ("link", "/tmp/.", EEXIST), ("mknod", "/tmp/.", EEXIST),
           ("undelete", "/tmp/.", EEXIST), ("rename-from", ".", EINVAL),
           ("rename-from", "/tmp/.", EINVAL), ("rename-to", ".", EISDIR),
           ("rename-to", "/tmp/.", EISDIR), ("rename-dir-to", "/tmp/.", EISDIR),
           ("open-creat", ".", EISDIR), ("open-creat", "/tmp/.", EISDIR),
           ("open-excl", "/tmp/.", EEXIST), ("unlink", ".", EBUSY), ("unlink", "/tmp/.", EPERM), ("rmdir", ".", EINVAL),
           ("rmdir", "/tmp/.", EINVAL), ("rmdir", "/..", EINVAL)]
    expect("dot", out, ["dot %s %s: error %d stat 0 0" % c for c in dot])

    # Only whole names match.
    expect("lookup", out, ["lookup /sbin: error 0", "lookup /sbi: error %d" % ENOENT,
                           "lookup /s: error %d" % ENOENT, "lookup /sbinx: error %d" % ENOENT,
                           "lookup /sbin/ini: error %d" % ENOENT, "lookup /sbin/init: error 0",
                           "lookup /sbin/initx: error %d" % ENOENT,
                           "lookup /sbin/init/: error %d" % ENOTDIR])

    expect("tmpfs", out, ['tmpfs mount: error 0 write 10 read 10 "tmpfs data"'])
    expect_statvfs("tmpfs statvfs", out, "statvfs /mnt: type tmpfs bsize 4096 frsize 4096 "
                   "iosize 4096 blocks * bfree * bavail * bresvd 0 files * ffree * favail * "
                   "fresvd 0 namemax 255")

    # A current directory moved out of the process root: ".." stays at the
    # root, with the warning on the console.
    expect("chroot", out, ["chroot: error 0 moved 0 jail differs 1",
                           "chroot chdir: dotdot at root 1 dotdot-dotdot at root 1 cwd at root 1",
                           "chroot fchdir: outside error %d real root error %d" % (EPERM, EPERM),
                           "chroot child: status 0"])
    if not re.search(r"^chrooted pid \d+ uid 0 \(init\) detected outside of its chroot$", out,
                     re.M):
        failures.append("chroot: no warning on the console")

    # The directory-relative stubs answer ENOSYS and post no signal; an
    # unassigned slot posts SIGSYS.
    ats = ["openat", "mknodat", "mkfifoat", "symlinkat", "unlinkat", "renameat", "mkdirat",
           "faccessat", "fstatat", "readlinkat", "fchmodat", "fchownat"]
    expect("at", out, ["at %s: error %d" % (a, ENOSYS) for a in ats] +
           ["at sigsys pending: 0", "unassigned: error %d sigsys pending: 1" % ENOSYS])

    fs = os.path.join(tmp, "root.fs")
    with open(root, "rb") as src, open(fs, "wb") as dst:
        src.seek(PART)
        dst.write(src.read())
    fsck = subprocess.run(["e2fsck", "-fn", fs], capture_output=True)
    if fsck.returncode != 0:
        failures.append("e2fsck after the run:\n" + fsck.stdout.decode(errors="replace"))


def ffs(tmp):
    # FFS (UFS2): fragments of 1024 bytes in blocks of 4096, a minimum of
    # free space; the numbers come from the superblock the writer made.
    with open(os.path.join(images, "ffsroot.fs"), "rb") as f:
        img = f.read()
    sbo = 65536
    bsize, fsize, frag, minfree = struct.unpack_from("<4i", img, sbo + 48)
    ncg, = struct.unpack_from("<i", img, sbo + 44)
    ipg, = struct.unpack_from("<i", img, sbo + 184)
    ndir, nbfree, nifree, nffree = struct.unpack_from("<4q", img, sbo + 1008)
    dsize, = struct.unpack_from("<q", img, sbo + 1088)
    out = boot(copy(tmp, "ffsroot.img"))
    expect_statvfs("ffs statvfs", out, statvfs_line(
        "/", "ffs", bsize, fsize, bsize, nbfree * frag + nffree, dsize * minfree // 100,
        ncg * ipg - 2, nifree, dsize))


if wanted is None:
    make_images()
    sys.exit(0)
with tempfile.TemporaryDirectory() as tmp:
    {"ext2": ext2, "ffs": ffs}[wanted](tmp)
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
