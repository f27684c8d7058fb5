#!/usr/bin/env python3
"""The pseudo file systems on the booted board: the root image's first
program mounts kernfs, fdesc, ptyfs and procfs and prints what it reads
beside the kernel's own answers; compared here.

    pseudofs_board_test.py BUILD_DIR PROGRAM MKROOTIMG
"""

import os
import re
import subprocess
import sys
import tempfile

build, program, mkroot = sys.argv[1:4]
EPERM, ENOENT, EIO, ENXIO, EBADF, EACCES, EBUSY, ENOTDIR, EINVAL, EROFS = \
    1, 2, 5, 6, 9, 13, 16, 20, 22, 30
EMSGSIZE, EOPNOTSUPP = 40, 45


def run():
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "root.img")
        subprocess.run([mkroot, root, program], check=True)
        p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", root],
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=200)
    return p.returncode, p.stdout.decode(errors="replace").replace("\r", ""), p.stderr.decode(
        errors="replace")


def main():
    rc, out, err = run()
    failures = []
    if os.environ.get("PSEUDOFS_SHOW"):
        print(out)
    if rc != 0 or "pseudofs: done\n" not in out:
        failures.append("run: status %d\n%s" % (rc, err[-3000:]))
    vals = {}
    for line in out.splitlines():
        m = re.match(r"^((?:kernfs|fdesc|ptyfs|procfs|sysctl|self)-\S+) (.*)$", line)
        if m:
            vals[m.group(1)] = m.group(2)

    def get(k):
        if k not in vals:
            failures.append("%s: missing" % k)
            return ""
        return vals[k]

    def want(k, v):
        got = get(k)
        if got != str(v):
            failures.append("%s: want %r, got %r" % (k, str(v), got))

    def text(k):
        h = get(k)
        if not h.endswith(" ."):
            return None
        return bytes.fromhex(h[:-2].strip())

    def listing(k):
        return [tuple(e.split("/")) for e in get(k).split() if e != "|"]

    def stat(k):
        f = get(k).split()
        return dict(zip(f[0::2], f[1::2]))

    check_kernfs(want, text, listing, get, stat, failures)
    check_fdesc(want, text, listing, get, stat, failures)
    check_ptyfs(want, text, listing, get, stat, failures)
    for f in failures:
        print(f)
    if failures:
        print("--- console ---\n" + out[-20000:])
    return 1 if failures else 0


def check_kernfs(want, text, listing, get, stat, failures):
    want("kernfs-mount", 0)
    names = [e[0] for e in listing("kernfs-ls")]
    full = [".", "..", "boottime", "copyright", "hostname", "hz", "loadavg", "msgbuf",
            "pagesize", "physmem", "rootdev", "rrootdev", "time", "version"]
    if [n for n in full if n in names] != names or any(
            n not in names for n in full if n not in ("rootdev", "rrootdev")):
        failures.append("kernfs names %r" % names)
    ents = {e[0]: e for e in listing("kernfs-ls")}
    if ents.get(".", ("", "0"))[1] != "2" or ents.get("..", ("", "0"))[1] != "2":
        failures.append("kernfs . and .. file numbers %r" % [ents.get("."), ents.get("..")])
    if "rootdev" in ents and ents["rootdev"][2] != "6":
        failures.append("rootdev type %r" % (ents["rootdev"],))
    if "rrootdev" in ents and ents["rrootdev"][2] != "2":
        failures.append("rrootdev type %r" % (ents["rrootdev"],))
    if any(e[3] != "32" for e in listing("kernfs-ls")):
        failures.append("kernfs record lengths")
    # A 32-byte buffer: one entry per call, the same entries.
    one = [x.split() for x in get("kernfs-ls32").split(" |") if x.strip()]
    if one != [["/".join(e)] for e in listing("kernfs-ls")]:
        failures.append("kernfs 32-byte listing %r" % one)
    want("kernfs-version", (b"Zorvex 6.1.5 (DE2120)\n").hex() + " .")
    want("kernfs-version-past", 0)
    want("kernfs-pagesize", b"4096\n".hex() + " .")
    bt = text("kernfs-boottime")
    if bt is None or int(bt) != int(get("sysctl-boottime")):
        failures.append("boottime %r vs %r" % (bt, get("sysctl-boottime")))
    hz = text("kernfs-hz")
    if hz is None or int(hz) != int(get("sysctl-hz")):
        failures.append("hz %r vs %r" % (hz, get("sysctl-hz")))
    pm = text("kernfs-physmem")
    if pm is None or int(pm) * 4096 != int(get("sysctl-physmem")) & 0xffffffff:
        failures.append("physmem %r vs %r" % (pm, get("sysctl-physmem")))
    la = text("kernfs-loadavg")
    if la is None or not la.endswith(b" 2048\n"):
        failures.append("loadavg %r" % la)
    t1, t2 = text("kernfs-time1"), text("kernfs-time2")
    if t1 is None or t2 is None or tuple(map(int, t2.split())) <= tuple(map(int, t1.split())):
        failures.append("time %r %r" % (t1, t2))
    want("kernfs-hostname-write", 3)
    want("kernfs-hostname", b"zv\n".hex() + " .")
    want("sysctl-hostname", "zv")
    want("kernfs-hostname-256", -EIO)
    want("kernfs-hostname-254", -EINVAL)
    want("kernfs-hostname-off1", -EINVAL)
    want("kernfs-hostname-after", b"zv\n".hex() + " .")
    ms = stat("kernfs-msgbuf-stat")
    if int(ms.get("size", "0")) <= 0 or int(ms["size"]) != int(get("kernfs-msgbuf-whole")):
        failures.append("msgbuf size %r, read %r" % (ms, get("kernfs-msgbuf-whole")))
    want("kernfs-msgbuf-split-same", 1)
    want("kernfs-msgbuf-boot", 1)
    for k in ("unlink", "link", "symlink", "creat"):
        want("kernfs-" + k, -EROFS)
    want("kernfs-time-write", -EIO)


def check_fdesc(want, text, listing, get, stat, failures):
    want("fdesc-mount", 0)
    # 3 is the descriptor the listing reads through.
    if [e[0] for e in listing("fdesc-fd")] != [".", "..", "0", "1", "2", "3", "5"]:
        failures.append("fdesc fd listing %r" % listing("fdesc-fd"))
    if [e[0] for e in listing("fdesc-root")] != ["fd", "stdin", "stdout", "stderr"]:
        failures.append("fdesc root listing %r" % listing("fdesc-root"))
    want("fdesc-open5", 0)
    # The duplicate shares descriptor 5's offset (moved to 7).
    want("fdesc-read5", b"Zorvex 6.1.5 (DE2120)\n"[7:12].hex() + " .")
    want("fdesc-read5-orig", b"Zorvex 6.1.5 (DE2120)\n"[12:15].hex() + " .")
    want("fdesc-open5-write", -EACCES)
    if stat("fdesc-007") != stat("fdesc-5") or "err" in stat("fdesc-5"):
        failures.append("fdesc 005 %r vs 5 %r" % (stat("fdesc-007"), stat("fdesc-5")))
    want("fdesc-7x", "err %d" % -ENOENT)
    want("fdesc-99999", "err %d" % -ENOENT)
    want("fdesc-64", "err %d" % -EBADF)
    want("fdesc-9", "err %d" % -EBADF)
    want("fdesc-stdin", b"fd/0".hex() + " .")
    # The VFS refuses a non-link before the file system sees it.
    want("fdesc-readlink-fd", -EINVAL)
    want("fdesc-tty", "err %d" % -ENXIO)
    d, real = stat("fdesc-dir"), stat("fdesc-dir-real")
    if "mode" not in d or int(d["mode"]) != int(real.get("mode", "0")) & ~0o111:
        failures.append("fdesc directory mode %r vs %r" % (d, real))
    # A new name is not found (ENOENT) before symlink is asked.
    want("fdesc-symlink", -ENOENT)


def check_ptyfs(want, text, listing, get, stat, failures):
    want("ptyfs-mount-v2-12", -EINVAL)
    want("ptyfs-mount", 0)
    want("ptyfs-ptmget", 0)
    want("ptyfs-sn", "/dev/pts/0")
    s = stat("ptyfs-slave")
    if s.get("uid") != "0" or s.get("gid") != "4" or int(s.get("mode", "0")) != 0o20620:
        failures.append("slave attributes %r" % s)
    if s.get("rdev") != get("ptyfs-fstat-rdev"):
        failures.append("slave rdev %r vs fstat %r" % (s.get("rdev"), get("ptyfs-fstat-rdev")))
    if [e[0] for e in listing("ptyfs-ls")] != [".", "..", "0"]:
        failures.append("ptyfs listing %r" % listing("ptyfs-ls"))
    if stat("ptyfs-00") != s:
        failures.append("ptyfs 00 %r" % stat("ptyfs-00"))
    want("ptyfs-0x", "err %d" % -ENOENT)
    want("ptyfs-5", "err %d" % -ENOENT)
    want("ptyfs-chmod", 0)
    if int(stat("ptyfs-chmod-stat").get("mode", "0")) != 0o20600:
        failures.append("chmod %r" % stat("ptyfs-chmod-stat"))
    # The lookup of a new name for creating answers EROFS before the
    # operation itself is reached.
    want("ptyfs-link", -EROFS)
    want("ptyfs-symlink", -EROFS)
    if [e[0] for e in listing("ptyfs-ls-after")] != [".", "..", "0"]:
        failures.append("ptyfs listing after %r" % listing("ptyfs-ls-after"))
    want("ptyfs-master-read", b"hi\r\n".hex() + " .")
    want("ptyfs-unmount", 0)
    want("ptyfs-ptmget2", 0)
    want("ptyfs-sn2", "/dev/ttyp0")


sys.exit(main())
