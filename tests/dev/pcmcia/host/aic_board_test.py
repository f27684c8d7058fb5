#!/usr/bin/env python3
"""The AIC-6360 SCSI card on the booted TWINTAIL.

The SCSI card program on the root (an SD card) writes the card's disk
whole through the raw sd0 and reads it back; the host then compares the
image with the pattern it computes itself (`cmp`). Cases, each a boot of
its own: the target answering at once (64 MiB), disconnecting after every
command, disconnecting once in the middle of a transfer (resumed at the
saved pointer), offering a synchronous transfer (rejected, transfers stay
asynchronous); no target on the bus (selection timeouts, no disk); and
the card pulled out while the program writes (the transfers fail with an
error, the kernel goes on).

    aic_board_test.py IMAGE PROGRAM MKROOTIMG IMAGES_DIR
"""

import os
import re
import shutil
import subprocess
import sys

image, program, mkroot, images = sys.argv[1:5]
ANSWERS = b"ld0e\n\n\n\n"
PIECE = 65536
DISK_BYTES = 64 << 20
SMALL_BYTES = 8 << 20
TINY_BYTES = 1 << 20

failures = []


def expected(size):
    ramp = bytes(i & 0xFF for i in range(PIECE + 256))
    out = bytearray()
    for k in range(size // PIECE):
        sh = (k * 31) & 0xFF
        p = bytearray(ramp[sh:sh + PIECE])
        for s in range(PIECE // 512):
            p[s * 512:s * 512 + 4] = (k * (PIECE // 512) + s).to_bytes(4, "little")
        out += p
    return bytes(out)


def boot(root, card, events=""):
    opts = ["--board-opt", "pccard=0=" + card, "--board-opt", "pccard-events=" + events]
    p = subprocess.run([image, *opts, "--disk", root, "--quiet-end", "45"], input=ANSWERS,
                       capture_output=True, timeout=1500)
    return p.stdout.decode(errors="replace").replace("\r", "")


def answer(out, tag):
    m = re.search("^" + re.escape(tag) + " (.*)$", out, re.M)
    return m.group(1).strip() if m else None


def check(name, out, cond, what):
    if not cond:
        failures.append("%s: %s\n--- console ---\n%s" % (name, what, out[-6000:]))


def blank(name, size):
    path = os.path.join(images, "disk-%s.img" % name)
    with open(path, "wb") as f:
        f.truncate(size)
    return path


def main():
    shutil.rmtree(images, ignore_errors=True)
    os.makedirs(images)
    root = os.path.join(images, "root.img")
    subprocess.run([mkroot, root, program], check=True, capture_output=True)
    wants = {}
    for size in (DISK_BYTES, SMALL_BYTES, TINY_BYTES):
        wants[size] = os.path.join(images, "want-%d.img" % size)
        with open(wants[size], "wb") as f:
            f.write(expected(size))

    # (case, card options, disk size, console line owed)
    for name, opts, size, line in (
            ("plain", "", DISK_BYTES, None),
            ("disconnect", "+disc", SMALL_BYTES, None),
            ("mid", "+mid=3000", SMALL_BYTES, None),
            ("target sdtr", "+sdtr", TINY_BYTES,
             "aic0: unrecognized MESSAGE EXTENDED; sending REJECT")):
        disk = blank(name, size)
        out = boot(root, "aic6360%s:%s" % (opts, disk))
        check(name, out, "aic0 at pcmcia0 function 0" in out, "aic0 attached")
        check(name, out, "sd0 at scsibus0 target 0 lun 0: <ZORVEX, SIMDISK, 1.0>" in out,
              "sd0 attached")
        check(name, out, answer(out, "esp written:") == str(size), "written whole")
        check(name, out, answer(out, "esp read:") == str(size), "read whole")
        check(name, out, answer(out, "esp pieces differing:") == "0", "read as written")
        check(name, out, "panic" not in out and "timed out" not in out, "a panic or timeout")
        check(name, out, "sd0: async, 8-bit transfers" in out and
              re.search(r"^sd0: sync", out, re.M) is None, "asynchronous transfers")
        check(name, out, "aic0: BUS FREE while not idle" not in out, "a stray interrupt")
        check(name, out, line is None or line in out, "missing %r" % line)
        same = subprocess.run(["cmp", wants[size], disk], capture_output=True)
        check(name, out, same.returncode == 0, "cmp: " + same.stdout.decode())
        os.remove(disk)

    # Nobody on the bus: every selection times out, no disk attaches.
    out = boot(root, "aic6360")
    check("absent", out, "aic0 at pcmcia0 function 0" in out, "aic0 attached")
    check("absent", out, "sd0 at" not in out, "no disk")
    check("absent", out, answer(out, "esp open:") not in (None, "0"), "the open fails")
    check("absent", out, "esp: done" in out and "panic" not in out, "the program ends")

    # Pulled out while the program moves data (11 s of virtual time is
    # inside its writes of the large disk).
    disk = blank("pulled", DISK_BYTES)
    out = boot(root, "aic6360:" + disk, events="11000:remove:0")
    ends = [answer(out, "esp write end:"), answer(out, "esp read end:")]
    check("pulled", out, any(e is not None and int(e) < 0 for e in ends),
          "a transfer fails with an error")
    check("pulled", out, answer(out, "esp written:") != str(DISK_BYTES) or
          answer(out, "esp read:") != str(DISK_BYTES), "the transfers stopped early")
    check("pulled", out, "aic0: detached" in out and "sd0: detached" in out, "detached")
    check("pulled", out, "esp: done" in out and "panic" not in out, "the program ends")

    if failures:
        print("\n\n".join(failures))
        sys.exit(1)


main()
