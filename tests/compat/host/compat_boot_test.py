#!/usr/bin/env python3
"""The old-release rows on the booted board: the first program of a root
image (tools/mkrootimg.sh) runs each old call beside its current one and
prints one "name: value" line per answer.

    compat_boot_test.py BUILD_DIR PROGRAM MKROOTIMG IMAGES_DIR
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "kern", "pipe", "host"))
import board_lines  # noqa: E402

EOPNOTSUPP, EALREADY, ETIMEDOUT, ENOTTY, EPERM, ENXIO, ENOENT, EBADF, EFAULT, EBUSY, EINVAL, EROFS, EAGAIN, EPROTONOSUPPORT, ENOSYS = (
    45, 37, 60, 25, 1, 6, 2, 9, 14, 16, 22, 30, 35, 43, 78)

ONE_PATH = [
    ("stat", 0), ("stat30", 0), ("stat30 same", 1), ("stat13", 0), ("stat13 same", 1),
    ("lstat", 0), ("lstat30", 0), ("lstat30 same", 1), ("lstat13", 0), ("lstat13 same", 1),
]

WANT = ONE_PATH * 2 + [
    ("fstat", 0), ("fstat30", 0), ("fstat30 same", 1), ("fstat13", 0), ("fstat13 same", 1),
    ("fstat30 bad fd", -EBADF), ("stat30 missing", -ENOENT),
    ("gettimeofday", 0), ("time zone zero", 1), ("past zone", 1), ("seconds near", 1),
    ("microseconds", 1),
    ("setitimer", 0), ("getitimer50", 0), ("interval kept", 1), ("value near", 1),
    ("getitimer", 0), ("old interval", 1), ("past record", 1),
    ("setitimer unreadable", -EFAULT), ("setitimer timer 3", -EINVAL),
    ("setitimer off with old", 0), ("old value returned", 1),
    ("clock_getres50", 0), ("clock_getres", 0), ("resolution same", 1),
    ("clock_gettime", 0), ("clock bad id", -EINVAL), ("socket family 99", -EPROTONOSUPPORT),
    ("wait4 child", 1), ("wait4 status", 3), ("usage 72 bytes", 1),
    ("getrusage children", 0), ("children 72 bytes", 1), ("getrusage self", 0),
    ("getrusage 2", -EINVAL),
    ("nanosleep", 0), ("nothing left", 1), ("nanosleep bad", -EINVAL),
    ("sigtimedwait", 0), ("signal in info", 30), ("sigtimedwait none", -EAGAIN),
    ("utimes", -EROFS), ("utimes50", -EROFS), ("lutimes", -EROFS), ("utimes unreadable", -EFAULT),
    ("utimes missing", -ENOENT), ("clock_settime bad", -EINVAL),
    ("oboottime", 0), ("oboottime length", 8), ("oboottime same", 1),
    ("statvfs1", 0), ("statfs", 0), ("statfs sizes", 1), ("statfs names", 1),
    ("statfs 256 bytes", 1), ("fstatfs", 0),
    ("fstatfs 256 bytes", 1), ("getfsstat count", 1), ("getfsstat 300 bytes", 1),
    ("one record only", 1),
    ("select50", 0), ("select50 bad usec", -EINVAL), ("pollts50", 0),
    ("pollts50 unreadable", -EFAULT),
    ("timer_create", 0), ("timer_settime50", 0), ("timer_gettime", 0), ("timer_gettime50", 0),
    ("timer same", 1), ("timer_gettime50 bad id", -EINVAL),
    ("adjtime50", 0), ("old delta", 1), ("ntp_gettime30", 1), ("ntp 24 bytes", 1),
    ("getfh30", 1), ("handle 28 bytes", 1), ("fhstat30", 0), ("fhstat30 same", 1),
    ("mknod50 read-only", -EROFS),
    ("finish compat", 0), ("old row gone", -ENOSYS), ("oboottime gone", -ENOENT),
    ("start compat", 0), ("old row back", 0), ("oboottime back", 0),
    ("inet socket", 1), ("lo0 address", 1), ("old get address", 0), ("current get address", 0),
    ("16-bit family", 1), ("same address", 1), ("old set netmask", 0), ("current get netmask", 0),
    ("netmask family 2", 1), ("command 200 passes", 1), ("old get no interface", -ENXIO),
    ("wordless request, argument 0", -EOPNOTSUPP),
    ("wordless request, argument an address", -EOPNOTSUPP),
    ("wordless routing request", -EOPNOTSUPP), ("wordless protocol request", -EOPNOTSUPP),
    ("ifconf measure", 0), ("ifconf", 0), ("ifconf length", 1), ("ifconf records", 1),
    ("very old ifconf measure", 0), ("very old no longer", 1), ("ifconf short buffer", 0),
    ("one record fits", 1),
    ("old ifdata", 0), ("current ifdata", 0), ("ifdata same", 1), ("zero unprivileged", EPERM),
    ("get and zero", 0), ("counters zero", 1), ("ifdata bad command", 1),
    ("fuzz old requests", 1),
    ("getdents30", 1), ("getdents same", 1), ("getdents30 at end", 0),
    ("getdents30 offset past 32 bits", -EINVAL),
    ("getdents30 not a directory", -EINVAL),
    ("lwp_park50 unparked", -EALREADY), ("lwp_park50 past", -ETIMEDOUT),
    ("lwp_park50 bad time", -EINVAL),
    ("mq_open", 1), ("mq_timedsend50", 0), ("mq_receive", 5), ("message and priority", 1),
    ("mq_timedsend50 again", 0), ("mq_timedreceive50", 3), ("mq_timedreceive50 past", -ETIMEDOUT),
    ("mq_timedsend50 unreadable", -EFAULT),
    ("aio_suspend50 none", -EAGAIN), ("aio_suspend50 too many", -EAGAIN),
    ("aio_suspend50 unreadable time", -EFAULT),
    ("kqueue", 1), ("kevent50 timeout", 0), ("kevent50 unreadable", -EFAULT),
    ("kevent50 bad time", -EINVAL),
    ("quotactl50 get", -EOPNOTSUPP), ("quotactl50 unknown", -EOPNOTSUPP),
    ("quotactl50 missing", -ENOENT),
    ("sigaction version 1", 0), ("sigaction version 5", -EINVAL), ("kill old frame", 0),
    ("handler ran", 1), ("record at r2 and sp", 1), ("user mode saved", 1),
    ("pc after the call", 1), ("mask saved", 1), ("mask restored", 1),
    ("sigreturn supervisor", -EINVAL), ("sigreturn irq masked", -EINVAL),
    ("sigreturn none", -EFAULT), ("finish compat busy", -EBUSY),
    ("sigaction14", 0), ("sigaction14 old action", 0), ("old action handler", 1), ("old row still there", 0),
    ("thumb address", 1), ("sigaction thumb", 0), ("thumb handler ran", 1),
    ("sigaltstack", 0), ("sigaction onstack", 0), ("on-stack word", 1),
    ("frame on the alternate stack", 1), ("off the stack after return", 0),
    ("again on the alternate stack", 1),
    ("remount root", 0), ("mknod50 random", 0), ("mknod50 clockctl", 0), ("stat random", 0),
    ("device number kept", 1), ("open random", 1), ("old sources", 0), ("current sources", 0),
    ("sources same", 1), ("old sources 11", -EINVAL), ("old source by name missing", -ENOENT),
    ("old unknown rnd command", -ENOTTY), ("open clockctl", 1), ("old clock adjtime", 0),
    ("old delta out", 1), ("old clock adjtime delta", 0), ("old clock adjtime reset", 0),
    ("old delta held", 1), ("old clock settime bad", -EINVAL), ("old clock unknown", -EINVAL),
    ("open big", 1), ("ftruncate 5 GiB", 0), ("stat big", 0), ("stat30 big", 0),
    ("stat30 big same", 1), ("stat13 big", 0), ("stat13 big same", 1), ("fstat30 big", 0),
    ("fstat30 big same", 1),
    ("fchown big", 0), ("stat big owned", 0), ("big owner and group", 1),
    ("stat30 big owned", 0), ("stat30 big owned same", 1), ("stat13 big owned", 0),
    ("stat13 big owned same", 1),
]


def main():
    build, program, mkroot, images = sys.argv[1:5]
    out = board_lines.boot(build, program, mkroot, images)
    status = board_lines.compare(out, WANT, "compat: done\n")
    # The refused directory offset is reported on the console.
    if "zorvex30_getdents: dir offset too large on fs /" not in out:
        print("no report of the directory offset\n--- console ---\n%s" % out)
        status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
