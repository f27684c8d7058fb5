#!/usr/bin/env python3
"""Local sockets and FIFOs on the booted board: an FFS root image whose
/sbin/init is the socket program (tests/kern/socket/sock_prog.c) boots on
zorvex-DE2120-wd0e and runs the cases on a tmpfs. With "qemu" the same
program's Linux build runs the cases POSIX shares in a directory of the
host's tmpfs under qemu-arm, and its answers must be the board's.

    sock_board_test.py BUILD_DIR PROGRAM_ZORVEX PROGRAM_LINUX MKFFS QEMU_ARM board|qemu
"""

import os
import subprocess
import sys
import tempfile

build, prog, prog_linux, mkffs, qemu, mode = sys.argv[1:7]
PART = 2048 * 512
failures = []

POSIX = [
    "socketpair: 0", "peek twice: 1", "poll empty: 0", "poll data: 101",
    "waitall short: 3", "sigpipe status: 13", "nosignal: EPIPE",
    "large write intact: 1", "dgram 10 of 100: 10", "dgram trunc: 1", "dgram next: 4",
    "1024 vectors: 1024", "1025 vectors: EMSGSIZE",
    "ctrunc read: 1", "ctrunc flag: 1", "fds unchanged: 1", "passed descriptor works: 1",
    "bind: 0", "connect not listening: ECONNREFUSED", "connect: 0", "accepted read: 2",
    "bind in use: EADDRINUSE", "connect other type: EPROTOTYPE",
    "sendto path: 2", "recv path: 2",
    "mkfifo: 0", "fifo nonblock write open: ENXIO", "fifo nonblock read open: 0",
    "fifo read empty no writer: 0", "fifo write open: 0", "fifo read empty writer: EAGAIN",
    "fifo data: 5", "fifo eof: 0", "fifo blocking open read: 1",
]
# This system's own: control data shorter than a header, the linger and
# timeout limits, kqueues are not passed, an immediate lingering close,
# a path that is not a socket, credentials once per stream connection, no
# directory outside a changed root, the trace records of the socket calls.
BOARD = [
    "control 11 bytes: EINVAL", "linger 65536: EDOM", "rcvtimeo 1us: 10000",
    "pass kqueue: EBADF", "linger close: 0",
    "kevent write only: 11", "kevent read data: 3", "kevent read eof: 1",
    "somaxkva 1 MiB: EINVAL", "somaxkva MiB: 16", "dgram receiver full: ENOBUFS",
    "fifo read after eof waits: 11", "accept none: EAGAIN",
    "connwait connect: EINPROGRESS", "connwait again: EALREADY", "connwait accept: 0",
    "connwait write: 1", "paccept nonblock read: EAGAIN", "accept after shutdown: ECONNABORTED", "connect not a socket: ENOTSOCK",
    "creds first: 1", "creds second: 0", "dgram creds: 2",
    "rights 887: EAGAIN", "rights 886: 1", "stream control refused: ENOBUFS",
    "cycle collected: 1", "witness eof: 0",
    "chroot outside directory: EPERM", "chroot inside directory: 1",
    "trace mbsoname: 2", "trace msghdr: 5", "trace sockname: 1", "trace mbcontrol: 1",
    "trace msgcontrol: 1", "trace sent: 2", "trace sent hello: 1",
]


def expect(out, lines):
    for l in lines:
        if l + "\n" not in out:
            failures.append("missing %r" % l)


def board(tmp):
    fsimg = os.path.join(tmp, "root.fs")
    subprocess.run([sys.executable, mkffs, "ufs2", fsimg, "--root", prog], check=True)
    disk = os.path.join(tmp, "root.img")
    with open(disk, "wb") as f:
        f.truncate(16 << 20)
    subprocess.run(["sfdisk", "-q", disk], input=b"label: dos\nstart=2048, type=a9\n", check=True)
    with open(fsimg, "rb") as src, open(disk, "r+b") as dst:
        dst.seek(PART)
        dst.write(src.read())
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    if p.returncode != 0 or "sock: done\n" not in out:
        failures.append("run: status %d\n%s" % (p.returncode, p.stderr.decode(errors="replace")[-2000:]))
    expect(out, ["tmpfs mount: 0"])
    expect(out, ["tmpfs " + l for l in POSIX + BOARD])
    if failures:
        failures.append("--- console ---\n" + out[-6000:])


def host(tmp):
    base = "/dev/shm" if os.path.isdir("/dev/shm") else tmp
    with tempfile.TemporaryDirectory(dir=base) as d:
        p = subprocess.run([qemu, prog_linux], cwd=d, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=60)
    out = p.stdout.decode(errors="replace")
    if p.returncode != 0 or "sock: done\n" not in out:
        failures.append("qemu-arm: status %d" % p.returncode)
    expect(out, ["host " + l for l in POSIX])
    if failures:
        failures.append("--- output ---\n" + out)


with tempfile.TemporaryDirectory() as tmp:
    {"board": board, "qemu": host}[mode](tmp)
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
