#!/usr/bin/env python3
"""The second serial line on a host pseudo-terminal (--serial1 pty): the
board names the slave on standard error before boot; the program
(tests/dev/ic/com1_pty_prog.c) writes a line to the unit (com1 unless
UNIT names another), the host reads it from the pty and answers with a
line the program prints. Once in real time and once in deterministic time
(where the pty is looked at before every idle jump). ANSWERS, lines
separated by commas, go to the console first (a kernel that asks for its
root).

    com1_pty_test.py IMAGE PROGRAM MKFFS [UNIT [ANSWERS]]
"""
import os
import re
import select
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

image, prog, mkffs = sys.argv[1:4]
unit = sys.argv[4] if len(sys.argv) > 4 else "com1"
answers = "".join(a + "\n" for a in sys.argv[5].split(",")).encode() if len(sys.argv) > 5 else b""
PART = 2048 * 512
failures = []


def run(tmp, disk, mode):
    args = [image, "--disk", disk, "--serial1", "pty", "--quiet-end", "10"]
    if mode == "realtime":
        args.append("--realtime")
    board = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    board.stdin.write(answers)
    board.stdin.close()
    out, err = [], []
    threading.Thread(target=lambda: [out.append(l.decode(errors="replace")) for l in board.stdout],
                     daemon=True).start()
    threading.Thread(target=lambda: [err.append(l.decode(errors="replace")) for l in board.stderr],
                     daemon=True).start()
    name = None
    end = time.time() + 20
    while time.time() < end and name is None:
        for l in err:
            m = re.match(r"zorvex: %s on (\S+)" % unit, l)
            if m:
                name = m.group(1)
        time.sleep(0.01)
    if name is None:
        board.kill()
        board.wait()
        failures.append("%s: no pty name on standard error: %r" % (mode, "".join(err)))
        return
    fd = os.open(name, os.O_RDWR | os.O_NOCTTY)
    # Now, not after a flush: the board may have written already.
    tty.setraw(fd, termios.TCSANOW)
    got = b""
    end = time.time() + 60
    while time.time() < end and b"\n" not in got:
        r, _, _ = select.select([fd], [], [], 0.2)
        if r:
            got += os.read(fd, 256)
    if b"hello from " + unit.encode() not in got:
        failures.append("%s: the host read %r from the pty" % (mode, got))
    os.write(fd, b"pong over the wire\n")
    try:
        board.wait(timeout=90)
    except subprocess.TimeoutExpired:
        board.kill()
        board.wait()
    os.close(fd)
    text = "".join(out).replace("\r", "")
    wants = ["%s %s" % (unit, w) for w in (
        "tmpfs: 0", "mknod: 0", "open: 3", "write: %d" % len("hello from %s\n" % unit),
        "read: pong over the wire")] + ["%s: done" % unit]
    for want in wants:
        if want + "\n" not in text:
            failures.append("%s: missing %r\n%s" % (mode, want, text[-1500:]))


with tempfile.TemporaryDirectory() as tmp:
    fsimg = os.path.join(tmp, "root.fs")
    subprocess.run([sys.executable, mkffs, "ufs2", fsimg, "--root", prog], check=True)
    disk = os.path.join(tmp, "root.img")
    with open(disk, "wb") as f:
        f.truncate(16 << 20)
    subprocess.run(["sfdisk", "-q", disk], input=b"label: dos\nstart=2048, type=a9\n", check=True)
    with open(fsimg, "rb") as src, open(disk, "r+b") as dst:
        dst.seek(PART)
        dst.write(src.read())
    for mode in ("realtime", "deterministic"):
        run(tmp, disk, mode)
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
