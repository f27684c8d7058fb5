#!/usr/bin/env python3
"""The owner of a descriptor from the first program of a root image
(tools/mkrootimg.sh), as the superuser and as uid 1000: pipes, a UDP
socket and the tunnel device take a process or a group of the caller's
session, refuse what does not exist or lies in another session, and the
board goes on to halt after each; the filter device refuses a user.

    owner_boot_test.py IMAGE PROGRAM MKROOTIMG IMAGES_DIR
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "pipe", "host"))
import board_lines  # noqa: E402

EPERM, ESRCH, EINVAL = 1, 3, 22


def ownership(who):
    return [(who + k, v) for k, v in [
        ("pipe setown -pgrp", 0), ("pipe getown is -pgrp", 1),
        ("pipe setown pid", 0), ("pipe getown is pid", 1),
        ("pipe setown missing pid", -ESRCH), ("pipe setown missing group", -EINVAL),
        ("pipe fiosetown -pgrp", 0), ("pipe fiogetown is -pgrp", 1),
        ("pipe fiosetown int_min", -EINVAL),
        ("pipe tiocspgrp pgrp", 0), ("pipe tiocgpgrp is pgrp", 1),
        ("pipe tiocspgrp negative", -EINVAL), ("pipe setown 0", 0),
        ("udp socket", 0), ("udp tiocspgrp own pid", 0), ("udp tiocgpgrp is pid", 1),
        ("udp fiosetown -pgrp", 0), ("udp fiosetown missing group", -EINVAL),
        ("udp fiosetown int_min", -EINVAL), ("udp setown pid", 0),
    ]]


WANT = ([("remount", 0), ("own group", 1)] + ownership("root ") +
        [("root tun open", 0), ("root tun tiocspgrp pgrp", 0),
         ("root tun tiocgpgrp is pgrp", 1), ("root tun fiosetown -pgrp", 0),
         ("root tun tiocspgrp negative", -EINVAL)] +
        ownership("user ") +
        [("user ipl open", 0), ("user ipl enable", -EPERM), ("user ipl flush", -EPERM),
         ("user run", 0),
         ("other session setown", -EPERM), ("other session tiocspgrp", -EPERM),
         ("other session's process setown", 0),
         ("mq_open every flag", 0), ("ktrace int_min group", -ESRCH)])


def main():
    image, program, mkroot, images = sys.argv[1:5]
    out = board_lines.boot(os.path.dirname(image), program, mkroot, images, timeout=120,
                           image=os.path.basename(image))
    return board_lines.compare(out, WANT, "owner: done\n")


if __name__ == "__main__":
    sys.exit(main())
