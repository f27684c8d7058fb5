#!/usr/bin/env python3
"""The pseudo file systems on the booted board: the root image's first
program mounts kernfs, fdesc, ptyfs and procfs, reads fifos on tmpfs and
on the ext2 root, and prints
what it reads beside the kernel's own answers; compared here.

    pseudofs_board_test.py BUILD_DIR PROGRAM MKROOTIMG
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

build, program, mkroot = sys.argv[1:4]
EPERM, ENOENT, EIO, ENXIO, EBADF, EACCES, EBUSY, ENOTDIR, EINVAL, EROFS = \
    1, 2, 5, 6, 9, 13, 16, 20, 22, 30
EAGAIN, EMSGSIZE, EOPNOTSUPP = 35, 40, 45


LINUX_FILES = ("meminfo", "loadavg", "uptime", "mounts", "stat", "pidstat", "statm")


def run(tmp):
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, program], check=True)
    # The same program again as /sbin/spin, set-user-id 1000.
    subprocess.run(["debugfs", "-w", "-f", "-", root + "?offset=%d" % (2048 * 512)],
                   input=("cd /sbin\nwrite %s spin\nsif spin mode 0104755\nsif spin uid 1000\n"
                          % program).encode(), capture_output=True, check=True)
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", root],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=200)
    # The Linux-format copies the program left on the root volume (an ext2
    # partition from sector 2048), read back with debugfs.
    kept = os.path.join(tmp, "linux")
    os.makedirs(kept)
    for name in LINUX_FILES:
        subprocess.run(["debugfs", "-R", "dump /linux/%s %s/%s" % (name, kept, name),
                        root + "?offset=%d" % (2048 * 512)], capture_output=True)
    return p.returncode, p.stdout.decode(errors="replace").replace("\r", ""), p.stderr.decode(
        errors="replace"), kept


def check_with_procps(kept, get, failures):
    """The copies parsed as the host's /proc is, and procps's free and
    uptime run over them bound on /proc in a mount namespace of their own."""
    def rd(n):
        p = os.path.join(kept, n)
        return open(p).read() if os.path.exists(p) else ""
    mi = rd("meminfo")
    fields = dict(re.findall(r"^(\w+):\s+(\d+) kB$", mi, re.M))
    if "MemTotal" not in fields or "MemFree" not in fields:
        failures.append("meminfo copy %r" % mi)
    if not re.match(r"^(\d+\.\d+) (\d+\.\d+)\n$", rd("uptime")):
        failures.append("uptime copy %r" % rd("uptime"))
    if not re.match(r"^([\d.]+) ([\d.]+) ([\d.]+) (\d+)/(\d+) (\d+)\n$", rd("loadavg")):
        failures.append("loadavg copy %r" % rd("loadavg"))
    # The pid stat: the command in parentheses, then 37 fields.
    m = re.match(r"^(\d+) \((.*)\) (\S) (.*)$", rd("pidstat"))
    if not m or len(m.group(4).split()) != 36:
        failures.append("pid stat copy %r" % rd("pidstat"))
    try:
        p = subprocess.run(["unshare", "-m", "sh", "-c",
                            "mount --make-rprivate / && mount --bind %s /proc && free -k && "
                            "uptime" % kept], capture_output=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired) as e:
        print("procps peer skipped: %s" % e)
        return
    out = p.stdout.decode(errors="replace")
    if p.returncode != 0:
        if b"Operation not permitted" in p.stderr or b"permission" in p.stderr.lower():
            print("procps peer skipped: %s" % p.stderr.decode(errors="replace").strip())
            return
        failures.append("procps: %s" % p.stderr.decode(errors="replace"))
        return
    mem = re.search(r"^Mem:\s+(\d+)\s+\d+\s+(\d+)", out, re.M)
    if not mem or "MemTotal" not in fields or int(mem.group(1)) != int(fields["MemTotal"]) or \
            int(mem.group(2)) != int(fields["MemFree"]):
        failures.append("free %r vs meminfo %r" % (out, fields))
    la = rd("loadavg").split()
    if not re.search(r"load average: %s, %s, %s" % tuple(x.replace(".", "[.,]") for x in la[:3]),
                     out):
        failures.append("uptime %r vs loadavg %r" % (out, la))


def main():
    tmp = tempfile.mkdtemp()
    rc, out, err, kept = run(tmp)
    failures = []
    check_with_procps(kept, get=None, failures=failures)
    if os.environ.get("PSEUDOFS_SHOW"):
        print(out)
    if rc != 0 or "pseudofs: done\n" not in out:
        failures.append("run: status %d\n%s" % (rc, err[-3000:]))
    vals = {}
    for line in out.splitlines():
        m = re.match(r"^((?:kernfs|fdesc|ptyfs|procfs|sysctl|self|fifo)-\S+) (.*)$", line)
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
    check_procfs(want, text, listing, get, stat, failures)
    for f in failures:
        print(f)
    if failures:
        print("--- console ---\n" + out[-20000:])
    shutil.rmtree(tmp, ignore_errors=True)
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
    want("kernfs-absent-versionx", "err %d" % -ENOENT)
    want("kernfs-absent-versio", "err %d" % -ENOENT)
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
    want("fdesc-absent-stdinx", "err %d" % -ENOENT)
    want("fdesc-absent-f", "err %d" % -ENOENT)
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
    want("ptyfs-kq-add", 0)
    want("ptyfs-kq-chflags", 0)
    want("ptyfs-kq-attrib", 0x08)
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
    want("ptyfs-chflags-append", -EINVAL)
    want("ptyfs-chflags-nonowner", -EPERM)
    if [e[0] for e in listing("fdesc-root-ctty")] != ["fd", "stdin", "stdout", "stderr", "tty"]:
        failures.append("fdesc root with a terminal %r" % listing("fdesc-root-ctty"))
    want("fdesc-tty-open", 0)
    want("fdesc-tty-write", 2)
    want("fdesc-tty-master", b"t\r\n".hex() + " .")
    want("ptyfs-sn7", "/dev/pts/7")
    if stat("ptyfs-07").get("ino") != str((7 + 1) * 2 + 1):
        failures.append("ptyfs 07 %r" % stat("ptyfs-07"))
    if [e[0] for e in listing("ptyfs-ls8")] != [".", ".."] + [str(i) for i in range(8)]:
        failures.append("ptyfs listing of 8 %r" % listing("ptyfs-ls8"))
    want("ptyfs-unmount", 0)
    want("ptyfs-mount-jail", 0)
    want("ptyfs-jail-sn", "/dev/pts/0")
    if stat("ptyfs-jail-stat").get("gid") != "4":
        failures.append("jail slave %r" % stat("ptyfs-jail-stat"))
    want("ptyfs-unmount-jail", 0)
    want("ptyfs-ptmget2", 0)
    want("ptyfs-sn2", "/dev/ttyp0")


def check_procfs(want, text, listing, get, stat, failures):
    want("procfs-mount-v2", -EINVAL)
    want("procfs-mount-4", 0)
    want("procfs-meminfo-nolinux", "err %d" % -ENOENT)
    want("procfs-pidstat-nolinux", "err %d" % -ENOENT)
    want("procfs-mount", 0)
    want("procfs-getargs-version", 1)
    want("procfs-getargs-flags", 1)
    want("procfs-statvfs-files", get("sysctl-maxproc"))
    me = int(get("self-pid"))
    for k, ino in (("procfs-root", 2), ("procfs-curproc", 3), ("procfs-self", 4),
                   ("procfs-piddir", (me + 1) * 32 + 3),
                   ("procfs-status-stat", (me + 1) * 32 + 11)):
        if stat(k).get("ino") != str(ino):
            failures.append("%s: inode %r, want %d" % (k, stat(k), ino))
    want("procfs-curproc-link", str(me).encode().hex() + " .")
    want("procfs-self-link", b"curproc".hex() + " .")
    want("procfs-cwd-link", b"/dev".hex() + " .")
    want("fifo-mount", 0)
    for fs in ("fifo-", "fifo-ext2-"):
        for k, v in (("make", 0), ("read-no-writer", 0), ("read-writer-empty", -EAGAIN),
                     ("write", 3), ("read-writer-data", 3)):
            want(fs + k, v)
    want("procfs-1x", "err %d" % -ENOENT)
    for k in ("curprocx", "sel", "statusx", "statu"):
        want("procfs-absent-" + k, "err %d" % -ENOENT)
    # The listed pids are kern.proc2's.
    pids = sorted(int(e[0]) for e in listing("procfs-ls") if e[0].isdigit())
    if pids != sorted(int(x) for x in get("sysctl-proc2").split()):
        failures.append("procfs pids %r vs kern.proc2 %r" % (pids, get("sysctl-proc2")))
    for e in listing("procfs-ls"):
        if e[0].isdigit() and e[1] != str((int(e[0]) + 1) * 32 + 3):
            failures.append("procfs listing number %r" % (e,))
    # status against the program's own calls.
    st = (text("procfs-status") or b"").decode().split()
    if len(st) < 11 or st[1:5] != [get("self-pid"), get("self-ppid"), get("self-pgrp"),
                                   get("self-sid")] or st[5] != "-1,-1" or st[6] != "noflags" \
            or st[-1].split(",")[0] != get("self-egid") or st[-2] != get("self-euid"):
        failures.append("status %r" % st)
    cst = (text("procfs-child-status") or b"").decode().split()
    if len(cst) < 7 or cst[2] != get("self-pid") or cst[5:7] != ["-1,-1", "noflags"]:
        failures.append("child status %r" % cst)
    want("procfs-cmdline", get("sysctl-argv"))
    m16 = get("procfs-map16-whole")
    if not m16.endswith(" .") or len(m16) != 32 + 2:
        failures.append("map %r" % m16)
    want("procfs-map16", m16)
    want("procfs-map-off10", 0)
    maps = (text("procfs-maps") or b"").decode()
    if not re.match(r"^(0x[0-9a-f]+-0x[0-9a-f]+ [r-][w-][x-][ps] [0-9a-f]{8} "
                    r"[0-9a-f]+:[0-9a-f]+ \d+ +\S*\n)+$", maps):
        failures.append("maps %r" % maps)
    want("procfs-mmap", 0)
    ino = stat("procfs-init").get("ino")
    if not re.search(r"^0x[0-9a-f]+-0x[0-9a-f]+ r--s 00000000 [0-9a-f]+:[0-9a-f]+ %s +/sbin/init$"
                     % ino, maps, re.M):
        failures.append("maps names no /sbin/init with inode %s: %r" % (ino, maps))
    want("procfs-regs200", 68)
    want("procfs-regs69", -EINVAL)
    want("procfs-ctl-self-attach", -EINVAL)
    want("procfs-ctl-self-detach", -EPERM)
    want("procfs-note65", -EMSGSIZE)
    want("procfs-note-short", -EOPNOTSUPP)
    want("procfs-unmount-busy", -EBUSY)
    want("procfs-fd-pipe", 0)
    want("procfs-fd-open", 1)
    want("procfs-fd-write", 7)
    want("procfs-fd-written", b"through".hex() + " .")
    want("procfs-fd-read", b"back".hex() + " .")
    for k in ("read", "write", "fstat"):
        want("procfs-fd-%s-closed" % k, -EBADF)
    want("procfs-regs-write-running", -EBUSY)
    want("procfs-ctl-detach-untraced", -EPERM)
    want("procfs-ctl-Stop", -EOPNOTSUPP)
    want("procfs-ctl-attach", 6)
    want("procfs-ctl-attach2", -EBUSY)
    want("procfs-ctl-wait", 4)
    want("procfs-attach-stopped", 1)
    want("procfs-mem-open", 0)
    want("procfs-mem-open2", -EBUSY)
    want("procfs-mem-value", 1234)
    want("procfs-mem-write", 4)
    want("procfs-ctl-run", 3)
    want("procfs-ctl-run-running", -EBUSY)
    want("procfs-ctl-detach", 6)
    # The child saw the value written through mem.
    want("procfs-child-exit", 42)
    want("procfs-ctl-stop", 5)
    want("procfs-stopped", 1)
    want("procfs-zombie-cmdline", b"(init)\0".hex() + " .")
    want("procfs-mem-before-exec", 4)
    want("procfs-spin-started", 1)
    want("procfs-mem-after-setid-exec", 1)
    want("procfs-otheruid-fd", -EACCES)
    want("procfs-unmount", 0)
    # The Linux-format files, parsed as the host's /proc is.
    mi = (text("procfs-meminfo") or b"").decode()
    mem = re.search(r"^Mem: +(\d+) +(\d+) +(\d+)", mi, re.M)
    tot = re.search(r"^MemTotal: +(\d+) kB$", mi, re.M)
    if not mem or not tot or int(mem.group(1)) != int(tot.group(1)) * 1024 or \
            int(mem.group(1)) != int(mem.group(2)) + int(mem.group(3)):
        failures.append("meminfo %r" % mi)
    la = (text("procfs-loadavg") or b"").decode()
    nproc = len(pids)
    if not re.match(r"^\d+\.\d\d \d+\.\d\d \d+\.\d\d 1/%d 30000\n$" % nproc, la):
        failures.append("loadavg %r (%d processes)" % (la, nproc))
    want("procfs-cpuinfo", " .")
    mounts = (text("procfs-mounts") or b"").decode()
    if not re.search(r"^\S+ / ext2 rw 0 0$", mounts, re.M) or \
            not re.search(r"^procfs /proc proc rw 0 0$", mounts, re.M):
        failures.append("mounts %r" % mounts)
    ver = (text("procfs-version") or b"").decode()
    if not ver.startswith("Zorvex version 6.1.5 (") or not ver.endswith(
            " Zorvex 6.1.5 (DE2120)\n"):
        failures.append("version %r" % ver)
    up = (text("procfs-uptime") or b"").decode()
    if not re.match(r"^\d+\.\d\d \d+\.\d\d\n$", up):
        failures.append("uptime %r" % up)
    cs = (text("procfs-cpustat") or b"").decode()
    if not re.match(r"^cpu \d+ \d+ \d+ \d+\ncpu0 \d+ \d+ \d+ \d+\ndisk 0 0 0 0\n"
                    r"page \d+ \d+\nswap \d+ \d+\nintr \d+\nctxt \d+\nbtime %s\n$"
                    % get("sysctl-boottime"), cs):
        failures.append("stat %r" % cs)
    ps = (text("procfs-pidstat") or b"").decode()
    f = re.match(r"^(\d+) \((.*)\) (\S) (.*)\n$", ps)
    rest = f.group(4).split() if f else []
    if not f or len(rest) != 36 or f.group(1) != get("self-pid") or \
            rest[0:3] != [get("self-ppid"), get("self-pgrp"), get("self-sid")]:
        failures.append("pid stat %r" % ps)
    sm = (text("procfs-statm") or b"").decode()
    if not re.match(r"^(\d+ ){6}0\n$", sm):
        failures.append("statm %r" % sm)


sys.exit(main())
