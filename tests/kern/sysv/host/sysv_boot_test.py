#!/usr/bin/env python3
"""System V interprocess facilities on the booted board: the first program
of a root image (tools/mkrootimg.sh) prints one "name: value" line per
answer.

    sysv_boot_test.py [--fuzz] IMAGE PROGRAM MKROOTIMG IMAGES_DIR

With --fuzz the program is the two-process fuzzer: it must end by itself,
without a panic, with its child exited normally and every table empty.
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "pipe", "host"))
import board_lines  # noqa: E402

EPERM, ENOENT, E2BIG, ENOMEM, EACCES, EBUSY, EEXIST, EINVAL = 1, 2, 7, 12, 13, 16, 17, 22
EAGAIN, EIDRM, ENOMSG, ERANGE, EFBIG = 35, 82, 83, 34, 27

MSG = [
    ("export size", 24 + 40 * 92), ("export limits", 0), ("export limits length", 24),
    ("export queues", 40), ("export queue bytes", 2048),
    ("export one more", -ENOMEM), ("export one more length", 24),
    ("export short", -ENOMEM), ("export short length", 0), ("export other facility", -EINVAL),
    ("created", 1), ("read yes, write EACCES, modify EPERM", 0),
    ("superuser removes", 0), ("superuser removes 0666", 0),
    ("key queue", 1), ("key again", 1), ("key exclusive", -EEXIST), ("key missing", -ENOENT),
    ("send empty", 0), ("empty queued", 1), ("empty bytes", 0),
    ("receive empty", 0), ("empty type", 9), ("type 0", -EINVAL), ("2049 bytes", -EINVAL),
    ("one byte", 0), ("2048 no wait", -EAGAIN), ("blocked sender, queued", 1),
    ("take the byte", 1), ("sender through", 0), ("then queued bytes", 2048),
    ("short buffer", -E2BIG), ("truncated", 100), ("empty no wait", -ENOMSG),
    ("type -5", 1000 + ord("u")), ("type -5 again", 1000 + ord("v")),
    ("type -5 third", 3000 + ord("t")), ("type -5 none left", -ENOMSG),
    ("type 7", 7000 + ord("s")),
    ("remove", 0), ("sleeping receiver", -EIDRM), ("removed id", -EINVAL),
    ("negative identifiers", 0), ("sequence wraps", 1),
    ("lower msgmni", -EBUSY), ("raise msgmni", 0), ("export size after", 24 + 60 * 92),
    ("kept first", 5000 + ord("q")), ("kept second", 4000 + ord("z")),
    ("msgseg 32768", -EINVAL), ("msgseg 4096", 0), ("largest text", 8 * 4096),
    ("still usable", 0), ("remove last", 0),
]

SEM = [
    ("sem export size", 40 + 10 * 56), ("sem created", 1), ("sem nsems", 2),
    ("sem otime before", 0), ("sem empty operations", 0), ("sem otime after", 1),
    ("sem setval", 0), ("sem no wait", -EAGAIN), ("sem value 0", 1), ("sem value 1", 0),
    ("sem blocked, value 0", 1), ("sem blocked, waiting", 1), ("sem setval 1", 0),
    ("sem blocked one through", 0), ("sem after, value 0", 0), ("sem after, value 1", 0),
    ("sem undo child", 0), ("sem undo given back", 3),
    ("sem undo clamp child", 0), ("sem undo clamped at 0", 0),
    ("sem setval -1", -ERANGE), ("sem setval 32768", -ERANGE), ("sem setval 32767", 0),
    ("sem number out of range", -EFBIG),
    ("sem eleventh undo", 0), ("sem undo of ten given back", 0),
    ("sem remove front", 0), ("sem later set", 0), ("sem later values", 567),
    ("sem removed set", -EINVAL), ("sem remove under sleeper", 0), ("sem sleeper", -EIDRM),
    ("sem lower semmns", -EBUSY), ("sem raise semmns", 0), ("sem raise semmni", 0),
    ("sem value kept", 32767), ("sem still usable", 0), ("sem export size after", 40 + 20 * 56),
]

SHM = [
    ("shm export size", 24 + 128 * 76), ("shm pages limit", 1), ("shm one byte", 1),
    ("shm second page", -ENOMEM), ("shm size", 1), ("shm attached", 1),
    ("shm last byte of the page", 7), ("shm attachments", 1), ("shm detach", 0),
    ("shm detach again", -EINVAL), ("shm unaligned", -EINVAL), ("shm rounded down", 1),
    ("shm kept contents", 7), ("shm remove", 0),
    ("shm remove attached", 0), ("shm still usable", 42), ("shm new segment for the key", 1),
    ("shm old identifier", -EINVAL), ("shm last detach", 0),
    ("shm child detach", 0), ("shm parent keeps A", 11), ("shm shared B", 33),
    ("shm A attachments", 1), ("shm B attachments", 1), ("shm child exits attached", 0),
    ("shm B after exit", 1), ("shm attachments after exec", 0),
    ("shm attachments after its exit", 0),
    ("shm lower shmmni", -EBUSY), ("shm lower shmmni to 3", 0), ("shm behind a free slot", 0),
    ("shm A kept", 11), ("shm export size after", 24 + 3 * 76),
    ("shm negative pages", -EINVAL), ("shm shmmax past the pages", -EINVAL),
    ("shm shmmax at the pages", 0), ("shm pages at the top", 1),
    ("shm no attachments allowed", 0), ("shm negative attachments", -EINVAL),
]


FUZZ = [("child status", 0), ("queues left", 0), ("sets left", 0), ("segments left", 0)]


def main():
    fuzz = sys.argv[1] == "--fuzz"
    image, program, mkroot, images = sys.argv[2:6] if fuzz else sys.argv[1:5]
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
    if fuzz:
        if "panic" in out:
            print("--- console ---\n%s" % out)
            return 1
        return board_lines.compare(out, FUZZ, "sysvfuzz: done\n", skip=("rounds",))
    return board_lines.compare(out, MSG + SEM + SHM, "sysvipc: done\n")


if __name__ == "__main__":
    sys.exit(main())
