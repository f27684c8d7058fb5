#!/usr/bin/env python3
"""A user-space file system on the booted board: the first program of a
root image forks a server that mounts /p over /dev/putter and serves an
in-memory tree; the program then works through the mount. Both print one
line per answer (the server one per frame), compared here.

    puffs_board_test.py BUILD_DIR PROGRAM MKROOTIMG
"""

import os
import re
import subprocess
import sys
import tempfile

build, program, mkroot = sys.argv[1:4]
ENOENT, ENXIO, EBUSY, EINVAL, ENOSPC, ENOTEMPTY, EPROTO = 2, 6, 16, 22, 28, 66, 96
EOPNOTSUPP = 45
EROFS = 30
ENOATTR, E2BIG = 93, 7

with tempfile.TemporaryDirectory() as tmp:
    disk = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, disk, program], check=True)
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
out = p.stdout.decode(errors="replace").replace("\r", "")
# The kernel prints this one straight to the console, while program output
# may still wait in the terminal's queue: it can land inside a line.
out = re.sub(r"putter_fop_read: private \d+ not inited\n", "", out)
failures = []
if "puffs: done\n" not in out:
    failures.append("run: status %d\n%s" % (p.returncode, p.stderr.decode(errors="replace")[-2000:]))

want = [
    "puffs_mount: development version mismatch: kernel 30, lib 29",
    "mount vers 29 %d" % -EINVAL,
    "puffs_mount: invalid KFLAGs 0x40",
    "mount kflags 0x40 %d" % -EINVAL,
    # Frames refused at the device by their lengths, and one of the most.
    "frame of 7 bytes %d" % -EINVAL, "frame past its write %d" % -EINVAL,
    "frame under its head %d" % -EINVAL, "frame one over %d" % -EINVAL,
    "frame of the most 131072",
    "mount other fd %d" % -ENOENT,
    "mount 0",
    "mkdir 0",
    "create 1",
    "write 204800",
    "read back 204800",
    "same data 1",
    "size 204800",
    "rename 0",
    "old name %d" % -ENOENT,
    "new name 204800",
    "symlink 0",
    "readlink 11",
    "link text 1",
    "made 40",
    # ".", "..", g, l and the forty.
    "names 44",
    "chmod 0",
    "mode %d" % 0o604,
    "truncated 0",
    "rmdir full %d" % -ENOTEMPTY,
    "unlinked 40",
    "unlink 0",
    "unlink link 0",
    "rmdir 0",
    "statvfs 0",
    "blocks 1234",
    "type puffs|my.fs",
    "report 97 puffs_vnop_lookup",
    "bad errno %d" % -EPROTO,
    "report 22 lookup produced parent cookie",
    "parent cookie %d" % -EPROTO,
    "hello 0",
    "poll 1", "poll revents 1",
    "setextattr 4", "getextattr 4", "extattr value 1", "extattr size 4",
    "listextattr 6", "list names color 1", "deleteextattr 0",
    "getextattr gone %d" % -ENOATTR,
    # Past one message's data room.
    "setextattr too big %d" % -E2BIG,
    # Every reply's errno is checked, rmdir's too.
    "mkdir x120 0",
    "report 120 puffs_vnop_rmdir",
    "rmdir x120 %d" % -EPROTO,
    "write full %d" % -ENOSPC,
    # Mutated replies leave a working mount.
    "after fuzz 0",
    # The server refuses the unmount: the mount stays.
    "unmount busy %d" % -EBUSY,
    "still there 0",
    # The server's own requests: a short flush, a good one, an unknown class.
    "response 5 %d 77" % EINVAL,
    "response 5 0 78",
    "response 3 %d 79" % EOPNOTSUPP,
    "flush asked %d" % -ENOENT,
    # Callers interrupted before and after the server read their request.
    "pause %d" % -ENOENT, "dropped caller's signal 2", "slow caller's signal 2",
    "late reply sent", "late %d" % -ENOENT, "after late 0",
    # The second mount: full paths, no name cache, parents kept.
    "qmount 0",
    "q mkdir a 0", "q mkdir b 0", "q mkdir c 0", "q inodes 1",
    "q consume 1", "q consume bounded 1",
    "q chdir 0", "q dotdot kept 1", "q rename 0", "q dotdot after rename 1",
    # Devices and fifos: attributes from the server, I/O in the kernel.
    "q mknod 0", "q cons type 1", "q cons rdev %d" % (2 << 8), "q cons blksize 65536",
    "written through the device node",
    "q cons write 32",
    "p mknod 0", "p nodev open %d" % -ENXIO,
    "q mkfifo 0", "q fifo type 1", "q fifo write 3", "q fifo read 3", "q fifo data 1",
    "q unlink cons 0", "q unlink fifo 0",
    "q big write 204800", "q big read 204800", "q big same 1",
    "q getfh small %d" % -E2BIG, "q getfh needs 28", "q getfh 0", "q fid len 12",
    "q fid data 1",
    "q twice 0", "q after twice 1",
    "qreport 17 cookie exists", "q reuse %d" % -EPROTO, "q a kept 1",
    "q unmount %d" % -EBUSY, "q still there 1", "q unmount forced 0",
    # The third mount: the old layout, no WRITE, 1000-byte messages.
    "rmount 0", "r stat 0", "r mode %d" % 0o100644, "r ino 1", "r nlink 3", "r uid 7",
    "r gid 8", "r times 1", "r size 5000", "r blocks 16", "r blksize 4096",
    "r read 5000", "r data 1", "r write open %d" % -EROFS,
    "r bye %d" % -ENOENT, "rresponse 7 0 90", "r unmounted by the server 1",
    "smount 0", "s stat %d" % -EOPNOTSUPP, "s unmount 0",
    "server exits",
    "dying server %d" % -ENXIO,
    "after death %d" % -ENOENT,
]
for line in want:
    if line + "\n" not in out:
        failures.append("missing %r" % line)

frames = [tuple(map(int, m.groups())) for m in
          re.finditer(r"^frame (\d+) (\d+) (\d+) (\d+)$", out, re.M)]
waited = [f for f in frames if f[0] in (1, 2)]
if [f[3] for f in waited[:2]] != [0, 1]:
    failures.append("first waited ids %r" % [f[3] for f in waited[:2]])
# Data move in frames of at most the default message's data room.
reads = [f for f in frames if f[0] == 2 and f[1] == 8]
writes = [f for f in frames if f[0] == 2 and f[1] == 9]
if not reads or any(f[2] != 144 for f in reads):
    failures.append("READ frames carry only their head: %r" % reads[:4])
if sum(f[2] - 144 for f in writes) < 204800 or any(f[2] > 131072 for f in writes):
    failures.append("WRITE frames %r" % writes[:4])
# The mask leaves out ACCESS and CLOSE: neither is sent.
if any(f[0] == 2 and f[1] in (4, 5) for f in frames):
    failures.append("ACCESS or CLOSE sent")

# Time-to-live: the name asked once, the attributes once until the chmod
# dropped them (its reply carries no time-to-live).
if "ttl mode %d\n" % 0o600 not in out:
    failures.append("missing 'ttl mode'")
for what, n in (("lookup ttl", 1), ("getattr ttl", 2)):
    got = len(re.findall(r"^%s$" % what, out, re.M))
    if got != n:
        failures.append("%s %d times, not %d" % (what, got, n))

# A name whose time-to-live ran out: its unused node is recycled by the
# operations thread while the client sleeps, and the server told so. The
# name that holds a minute keeps its node until the unmount.
a, b = out.find("brief looked up 1\n"), out.find("brief slept 1\n")
r = out.find("reclaim brief\n", a if a >= 0 else 0)
if a < 0 or b < 0 or not a < r < b:
    failures.append("no RECLAIM of the expired node while the client slept (%d %d %d)"
                    % (a, r, b))
# A name past its time-to-live whose node is in use is asked again and
# keeps its node, with a grace that outlasts the client's sleep after the
# close.
k0, k1, k2 = (out.find(x) for x in ("keep again 0\n", "keep closed 1\n", "keep slept 1\n"))
if not 0 <= k0 < k1 < k2:
    failures.append("keep lines %d %d %d" % (k0, k1, k2))
elif "reclaim keep\n" in out[:k2]:
    failures.append("the revalidated node was recycled")
elif len(re.findall(r"^frame 2 0 ", out[out.find("brief slept 1\n"):k0], re.M)) != 2:
    # The open's and the stat's.
    failures.append("the name whose time-to-live ran out was not asked again")
t = out.find("reclaim ttl\n")
if 0 <= t < b:
    failures.append("the node whose name still holds was reclaimed")

# The second server names each component with the rest of the path, and
# never sees ".." (the kernel answers it from the parent it kept) nor the
# data of a device or a fifo.
a, b = out.find("q marker full path\n"), out.find("q marker end\n")
qpart = out[a:b] if 0 <= a < b else ""
for want_line in ("qlookup a a/b/..", "qlookup b b/..", "qlookup via via/b",
                  "qlookup huge huge/b"):
    if want_line + "\n" not in qpart:
        failures.append("missing %r" % want_line)
# The old layout: LOOKUPs of 1188 bytes, GETATTRs of 240; a 1000-byte
# message length is raised to 8192, 4096 of them data.
rframes = [tuple(map(int, m.groups())) for m in
           re.finditer(r"^rframe (\d+) (\d+) (\d+) (\d+)$", out, re.M)]
for code, n in ((0, 1188), (6, 240)):
    got = {f[2] for f in rframes if f[0] == 2 and f[1] == code}
    if got != {n}:
        failures.append("old-layout frames of code %d: %r" % (code, sorted(got)))
if any(f[0] == 2 and f[1] == 9 for f in rframes):
    failures.append("a WRITE went to a server without it")
if re.search(r"^sframe 2 6 ", out, re.M):
    failures.append("a GETATTR went to a server without it")
rreads = [int(x) for x in re.findall(r"^rread (\d+)$", out, re.M)]
if rreads != [4096, 4096]:
    failures.append("READs on the 1000-byte mount: %r" % rreads)
if not re.search(r"^rserver read -\d+$", out, re.M):
    failures.append("the third server did not see its mount go")
qreads = [int(x) for x in re.findall(r"^qread (\d+)$", out, re.M)]
if qreads != [61440, 61440, 61440, 20480]:
    failures.append("READs on the 65536-byte mount: %r" % qreads)
if not re.search(r"^qserver read -\d+$", out, re.M):
    failures.append("the second server did not see its mount go")
if re.search(r"^qlookup \.\. ", qpart, re.M):
    failures.append("a '..' lookup reached the server of a parent-keeping mount")
qframes = [tuple(map(int, m.groups())) for m in
           re.finditer(r"^qframe (\d+) (\d+) (\d+) (\d+)$", qpart, re.M)]
if any(f[0] == 2 and f[1] in (8, 9) for f in qframes):
    failures.append("a device's or fifo's data went to the server")
# The creation that named a's cookie is undone by name; a itself is not
# reclaimed, the kernel still has it.
r = out.find("qreport 17 cookie exists\n")
k = out.find("q a kept 1\n")
if r < 0 or k < 0 or "qreclaim a\n" in out[r:k]:
    failures.append("the node whose cookie a creation reused was reclaimed")
if not re.search(r"^qframe 1 2 48 \d+$", out, re.M):
    failures.append("the second server was never asked to unmount")
if not any(f[0] == 2 and f[1] == 2 for f in qframes):
    failures.append("no MKNOD frame")

if "saw dropped\n" in out:
    failures.append("the request of a caller interrupted before the read reached the server")

if not any(f[0] == 2 and f[1] == 12 for f in frames):
    failures.append("no POLL frame")

# The page-cache mount: data move by buffer I/O at byte offsets.
ENOSPC = 28
for line in ("w mount 0", "w write 102400", "w fsync 0", "w size 102400",
             "w read back 102400", "w same data 1", "w truncate up 0", "w mmap m prot 3",
             "w mmap 1", "w msync 0", "w peek 90 165", "w far write 1", "w hole read 16",
             "w hole zeros 1", "w full write 4096", "w full fsync %d" % -ENOSPC,
             "w full truncate 0", "p mmap %d" % -EOPNOTSUPP, "w unmount 0"):
    if line + "\n" not in out:
        failures.append("missing %r" % line)


def between(start, end):
    a = out.find(start + "\n")
    b = out.find(end + "\n", a + 1)
    return out[a:b] if 0 <= a < b else ""


def covered(part, name):
    """The byte ranges of WRITEs of a node, merged."""
    got = sorted((int(o), int(o) + int(n)) for o, n in
                 re.findall(r"^w write %s (\d+) (\d+)$" % name, part, re.M))
    merged = []
    for lo, hi in got:
        if merged and lo <= merged[-1][1]:
            merged[-1][1] = max(merged[-1][1], hi)
        else:
            merged.append([lo, hi])
    return [tuple(r) for r in merged]


# The finished 64 KiB block is at the server before the write returns,
# the unfinished rest only after fsync, which first sends the size.
before = between("w mount 0", "w write returned")
if covered(before, "f") != [(0, 65536)]:
    failures.append("WRITEs before the 64 KiB-crossing write returned: %r"
                    % covered(before, "f"))
sync = between("w write returned", "w fsync returned")
if covered(sync, "f") != [(65536, 102400)]:
    failures.append("WRITEs of fsync: %r" % covered(sync, "f"))
sa, wr, fs = (sync.find("w setattr f size 102400\n"), sync.find("w write f 65536 "),
              sync.find("w frame 2 16 "))
if not 0 <= sa < wr < fs:
    failures.append("fsync did not send size, pages, FSYNC in turn: %d %d %d" % (sa, wr, fs))
if re.search(r"^w read f ", out, re.M):
    failures.append("a read of cached data went to the server")
# Mapped stores go out by msync.
if covered(between("w stored", "w msync 0"), "m") != [(0, 8192)]:
    failures.append("msync WRITEs: %r" % covered(between("w stored", "w msync 0"), "m"))
# A page-in past what the server knows: the size goes first.
hole = between("w far write returned", "w hole read 16")
sa, rd = hole.find("w setattr h size 100001\n"), hole.find("w read h 0 ")
if not 0 <= sa < rd:
    failures.append("page-in past the server's size: SETATTR at %d, READ at %d" % (sa, rd))
if covered(between("w mount 0", "w far write returned"), "h"):
    failures.append("the far write went out before it was due")
# Write-through: each write's range goes out at once, ahead of the next
# request.
for line in ("v mount 0", "v write 100", "v second write 50", "v size 5050", "v unmount 0"):
    if line + "\n" not in out:
        failures.append("missing %r" % line)
a, b = out.find("v mount 0\n"), out.find("v size 5050\n")
vw = re.findall(r"^v write t (\d+) (\d+)$", out[a:b], re.M) if 0 <= a < b else []
if [tuple(map(int, w)) for w in vw] != [(0, 100), (4096, 954)]:
    failures.append("write-through WRITEs before the next stat: %r" % vw)

if failures:
    print("\n".join(failures))
    print("--- console ---\n" + out[-20000:])
    sys.exit(1)
