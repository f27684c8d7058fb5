#!/usr/bin/env python3
"""/dev/sysmon from the first program of a DE2120 root image
(tests/userprog/sysmon_prog.c): the quiet minors, the power minor, and the
timer's watchdog through the watchdog minor; last the program arms the
watchdog and does not tickle it: the board's model must reset the board,
which boots again (and is stopped then).

    sysmon_boot_test.py BUILD_DIR PROGRAM MKROOTIMG IMAGES_DIR
"""

import os
import select
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../../../kern/pipe/host"))
import board_lines  # noqa: E402

ENODEV, EBUSY, EINVAL, ESRCH, EPERM, EWOULDBLOCK, ENOTTY, ENOTSUP = 19, 16, 22, 3, 1, 35, 25, 86
EOPNOTSUPP = 45
# The poll layer asks for error and hang-up (8, 16) beside what the
# program asked (1, 4); these minors hand back what they are asked.
POLL = 1 | 4 | 8 | 16

WANT = [
    ("remount", 0),
    ("minor 3 open", -ENODEV),
    ("envsys poll", POLL), ("envsys read", -ENODEV), ("envsys kqueue", -EPERM),
    ("wdog poll", POLL), ("wdog read", -ENODEV), ("wdog kqueue", -EPERM),
    ("power open", 0), ("power second open", -EBUSY),
    ("power read 31", -EINVAL), ("power read 33", -EINVAL),
    ("power read empty", -EWOULDBLOCK), ("power nextdict", -ENOTSUP),
    ("power gettype", 0), ("power unknown", -ENOTTY), ("power reopen", 0),
    ("list count", 1), ("list names", 1), ("list mvsoctmr0", 1),
    ("mode 0x20", -EINVAL), ("mode 0x04", -EINVAL), ("period 0", -EOPNOTSUPP), ("mode kept", 0),
    ("arm user 0x12", 0), ("arm again", -EBUSY), ("tickle", 0), ("tickler is me", 1),
    ("disarm", 0), ("tickler disarmed", -ESRCH),
    ("arm user", 0), ("user after close", -ESRCH),
    ("arm kernel", 0), ("kernel after close", 1), ("kernel fed", 1), ("disarm kernel", 0),
    ("arm untickled", 0),
]


RESET = b"orion: board reset (watchdog)"


def run_until_reboot(cmd, limit):
    """The board's console and standard error, merged, up to the first
    line of the boot after the watchdog's reset, when the board is
    stopped; everything said when limit seconds pass first."""
    p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT)
    deadline = time.monotonic() + limit
    text = b""
    while time.monotonic() < deadline:
        ready, _, _ = select.select([p.stdout], [], [], 1.0)
        if not ready:
            continue
        chunk = os.read(p.stdout.fileno(), 65536)
        if not chunk:
            break
        text += chunk
        _, reset, again = text.partition(RESET)
        if reset and b"remount: 0" in again:
            break
    else:
        text += b"\n(board stopped after %d s)\n" % limit
    p.kill()
    p.wait()
    return text.decode(errors="replace").replace("\r", "")


def main():
    build, program, mkroot, images = sys.argv[1:5]
    os.makedirs(images, exist_ok=True)
    disk = os.path.join(images, "root.img")
    subprocess.run([mkroot, disk, program], check=True)
    out = run_until_reboot([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk], 120)
    first, reset, again = out.partition("orion: board reset (watchdog)")
    status = board_lines.compare(first, WANT, "arm untickled: 0\n")
    # Reset before the program's wait ended, and the board came up again.
    if "sysmon: not reset" in first or not reset or "remount: 0" not in again:
        print("no watchdog reset and new boot\n--- console ---\n%s" % out)
        status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
