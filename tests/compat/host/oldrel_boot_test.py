#!/usr/bin/env python3
"""The calls of earlier releases on the booted board: the first program of
a root image (tools/mkrootimg.sh) calls them by number beside the current
ones and prints one "name: value" line per answer.

    oldrel_boot_test.py IMAGE PROGRAM MKROOTIMG IMAGES_DIR
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "kern", "pipe", "host"))
import board_lines  # noqa: E402

ESRCH, EFAULT, EINVAL, ENOMEM, ENOENT, EBADF, ECHILD, EOPNOTSUPP, ENOTDIR, EPERM, ENOTTY, ENOTCONN = (
    3, 14, 22, 12, 2, 9, 10, 45, 20, 1, 25, 57)

IPC = [
    ("msgget", 1), ("set owner 70000", 0), ("stat", 0), ("msgctl14 stat", 0),
    ("owner 4464", 4464), ("msgctl14 record", 1), ("msgsys control stat", 0),
    ("msgsys record", 1), ("msgctl50 stat", 0), ("msgctl50 record", 1),
    ("msgctl50 pointers 0", 1),
    ("msgsys function 4", -EINVAL), ("msgsys function -1", -EINVAL),
    ("queue still there", 0), ("queue untouched", 1),
    ("msgctl14 set", 0), ("set taken", 1),
    ("msgsys send", 0), ("msgsys receive", 6), ("received", 1), ("msgsys get", 1),
    ("msgctl50 remove", 0), ("msgctl14 stat unreadable", -EFAULT),
    ("msgctl14 removed", -EINVAL),
    ("semsys get", 1), ("semsys setval", 0), ("semctl14 getval", 42), ("semctl50 setval", 0),
    ("semctl14 getall", 0), ("values", 1), ("semsys config", 0), ("semsys stat", 0),
    ("semsys record", 1), ("semctl50 stat", 0), ("semctl50 record", 1),
    ("semsys function 4", -EINVAL),
    ("shmsys get", 1), ("shmsys attach", 1), ("shmsys stat", 0), ("shmsys record", 1),
    ("one attachment", 1), ("shmctl50 stat", 0), ("shmctl50 record", 1),
    ("shmctl14 stat", 0), ("shmsys detach", 0), ("shmsys function 4", -EINVAL),
    ("sets size", 0), ("sets size 40 + 48 each", 1), ("sets", 0), ("sets length", 40 + 48 * 10),
    ("current sets", 0), ("current sets length", 40 + 56 * 10), ("sets same", 1),
    ("the one set", 1), ("permission part", 1),
    ("sets short", -ENOMEM), ("sets short length", 40 + 48 * 9),
    ("queues size", 0), ("queues size 24 + 80 each", 1), ("segments size", 0),
    ("segments 64 each", 1), ("segments", 0), ("the one segment", 1), ("code 7", -EINVAL),
]

FILES = [
    ("stat12 and lstat12 records", 6), ("fstat12", 0), ("fstat12 record", 1),
    ("stat12 missing", -ENOENT), ("fstat12 bad descriptor", -EBADF),
    ("getdirentries12", 1), ("first base", 0), ("second base past the first", 1),
    ("getdirentries12 unwritable buffer", -EFAULT), ("base untouched", 1),
    ("getdirentries12 of a file", -EINVAL), ("base still untouched", 1), ("remount root", 0),
    ("write-only", 1), ("getdirentries12 write-only", -EBADF),
    ("getrlimit43 file size", 0), ("unlimited", 1), ("wide limits", 4), ("setrlimit43", 0),
    ("set limits", 1), ("getrlimit43 resource 11", -EINVAL),
    ("getpagesize", 4096), ("msync12", 0), ("child's write seen, then not", 21),
    ("uname09", 0), ("names", 4), ("version field", 1), ("setdomainname", 0),
    ("getdomainname", 0), ("domain name", 1),
    ("wait43 child", 1), ("wait43 status", 5), ("wait43 none left", -ECHILD),
    ("maxtypenum", 0), ("maxtypenum value", 10),
    ("type 1", 0), ("type 1 record", 1), ("type 8", -EOPNOTSUPP), ("type 0", -EOPNOTSUPP),
    ("type 10", -EOPNOTSUPP), ("type -1", -EOPNOTSUPP), ("conf without a type", -ENOTDIR),
    ("conf read-only", -EPERM),
]

TTY = [
    ("getp", 0), ("setn raw", 0), ("raw in termios", 1), ("9600 both ways", 1), ("getp again", 0),
    ("raw read back", 1), ("lbic literal and 8-bit", 0), ("setp cooked", 0), ("cooked in termios", 1), ("speed 7200", 0),
    ("reads as code 17", 1),
    ("setc", 0), ("second end of line off", 1), ("getc", 0), ("getc same", 1),
    ("setltc", 0), ("local characters", 1), ("getltc", 0), ("getltc same", 1),
    ("lbis echo control", 0), ("lbic echo control", 0), ("echo control on, then off", 11),
    ("lget off", 0), ("lset no hang-up", 0), ("hang-up off", 0), ("hpcl", 0), ("hang-up on", 1),
    ("old getd", 0), ("discipline", 0), ("unlisted command", -ENOTTY),
]

SOCK = [
    ("udp socket", 1), ("lo0 address", 1), ("bind", 0), ("getsockname43", 0), ("family 2 in two bytes", 1),
    ("getsockname43 unwritable", -EFAULT), ("connect", 0), ("send43", 3), ("recv43", 3),
    ("received abc", 1), ("recvfrom43", 4), ("sender family 2", 1),
    ("recvfrom43 without address", 1),
    ("listen", 0), ("tcp connect", 0), ("accept43", 1), ("peer family 2", 1),
    ("getpeername43", 0), ("same peer", 1), ("getpeername43 unconnected", -ENOTCONN),
    ("socketpair", 0), ("sendmsg43 one descriptor", 1), ("recvmsg43", 1), ("rights length 4", 4),
    ("received descriptor open", 1), ("sendmsg43 212 bytes", 1), ("recvmsg43 212 bytes", 1),
    ("rights length 212", 212), ("sendmsg43 216 bytes", -EINVAL), ("sendmsg43 negative", -EINVAL),
    ("recvmsg43 room 225", -EINVAL), ("recvmsg43 room of one", 1),
    ("one fits exactly", 4), ("recvmsg43 no room", 1), ("rights length 0", 0),
]

SIG = [
    ("sigaction13", 0), ("sigaction14 read", 0), ("current action", 1), ("sigaction13 read", 0),
    ("same action", 1), ("sigaction13 signal 64", -EINVAL),
    ("sigvec flags 0", 0), ("restart set", 2), ("sigvec flags 2", 0), ("restart clear", 0),
    ("sigvec read", 0), ("read back flags", 2),
    ("sigblock", 0), ("sigsetmask", 1), ("sigprocmask13 unblock", 1),
    ("sigprocmask13 how 4", -EINVAL),
    ("setsid", 1), ("process group", 1), ("killpg signal 64", -EINVAL), ("killpg signal -1", -EINVAL),
    ("killpg group 65537", 0), ("child saw 31 pending", 7), ("first process skipped", 0), ("killpg no group", -ESRCH),
    ("33 pending natively", 1), ("sigpending13", 1), ("none pending", 0),
    ("sigaltstack13", 0), ("sigstack read", 0), ("sigstack record", 1), ("sigstack set", 0),
    ("sigaltstack13 read", 0), ("size 40960", 1), ("sigaltstack13 disable", 0),
    ("sigaltstack13 unreadable", -EFAULT),
    ("contexts refused", 5), ("mask untouched", 1 << 30), ("sigreturn13 none", -EFAULT),
    ("sigreturn13 unreadable", -EFAULT), ("sigreturn13 registers", 1), ("sigreturn13 mask", 1),
]


def main():
    image, program, mkroot, images = sys.argv[1:5]
    os.makedirs(images, exist_ok=True)
    disk = os.path.join(images, "root.img")
    subprocess.run([mkroot, disk, program], check=True)
    try:
        p = subprocess.run([image, "--disk", disk], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=240)
        out = p.stdout
    except subprocess.TimeoutExpired as e:
        out = (e.stdout or b"") + b"\n(board stopped after 240 s)\n"
    out = out.decode(errors="replace").replace("\r", "")
    return board_lines.compare(out, IPC + FILES + TTY + SOCK + SIG, "oldrel: done\n")


if __name__ == "__main__":
    sys.exit(main())
