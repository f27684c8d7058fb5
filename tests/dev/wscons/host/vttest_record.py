#!/usr/bin/python3
"""Records what vttest writes to a 24 x 80 terminal for a few of its menus,
answering its device-attributes question as the kernel's VT100 emulation
does. Run once by hand; writes tests/dev/wscons/vttest/NAME.bin and prints,
per file, the offsets at which vttest waits for Return (the screens the
kernel test compares)."""

import fcntl
import os
import pty
import select
import struct
import sys
import termios
import time

MENUS = (("cursor", b"1\r", 6), ("screen", b"2\r", 8), ("insdel", b"8\r", 6))


def record(menu, returns, wait=1.0):
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["TERM"] = "vt100"
        os.execvp("vttest", ["vttest", "24x80.80"])
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    chunks = []

    def drain():
        end = time.time() + wait
        while time.time() < end:
            r, _, _ = select.select([fd], [], [], 0.2)
            if not r:
                continue
            try:
                d = os.read(fd, 65536)
            except OSError:
                return
            if not d:
                return
            chunks.append(d)
            if b"\x1b[0c" in d or b"\x1b[c" in d:
                os.write(fd, b"\x1b[?62;6c")

    drain()
    marks = []
    for key in [menu] + [b"\r"] * returns:
        marks.append(sum(len(c) for c in chunks))
        os.write(fd, key)
        drain()
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    return b"".join(chunks), marks[1:]


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "vttest")
    for name, menu, returns in MENUS:
        data, marks = record(menu, returns)
        with open(os.path.join(out, name + ".bin"), "wb") as f:
            f.write(data)
        print(name, len(data), marks)


if __name__ == "__main__":
    sys.exit(main())
