#!/usr/bin/env python3
"""The ESP406 SCSI card on the booted TWINTAIL.

A program on the root (an SD card) writes the card's 64 MiB disk whole
through the raw sd0 and reads it back; the host then compares the image
with the pattern it computes itself (`cmp`). Cases, each a boot of its
own: the target answering at once, disconnecting after every command
(reselected for data and status), disconnecting once in the middle of a
transfer (resumed at the saved pointer), and the card pulled out while
the program writes (the transfers fail, the kernel goes on); the target
offering a synchronous transfer or sending an unknown extended message;
a reselection naming two targets.

    esp_board_test.py IMAGE PROGRAM MKROOTIMG IMAGES_DIR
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
            # Offered period 10 offset 20: answered with offset 0, the
            # card stays asynchronous.
            ("target sdtr", "+sdtr=10/20", TINY_BYTES, "sd0: async, 8-bit transfers"),
            ("weird message", "+weird", TINY_BYTES,
             "esp0: unrecognized MESSAGE EXTENDED; sending REJECT")):
        disk = os.path.join(images, "disk-%s.img" % name)
        want_path = wants[size]
        with open(disk, "wb") as f:
            f.truncate(size)
        out = boot(root, "esp406%s:%s" % (opts, disk))
        check(name, out, "esp0: ESP406, 40MHz, SCSI ID 7\n" in out, "the banner")
        check(name, out, "esp0: pseudo-DMA" in out, "the pseudo-DMA line")
        check(name, out, "sd0 at scsibus0 target 0 lun 0: <ZORVEX, SIMDISK, 1.0>" in out,
              "sd0 attached")
        check(name, out, answer(out, "esp written:") == str(size), "written whole")
        check(name, out, answer(out, "esp read:") == str(size), "read whole")
        check(name, out, answer(out, "esp pieces differing:") == "0", "read as written")
        check(name, out, "panic" not in out and "timed out" not in out, "a panic or timeout")
        check(name, out, line is None or line in out, "missing %r" % line)
        same = subprocess.run(["cmp", want_path, disk], capture_output=True)
        check(name, out, same.returncode == 0, "cmp: " + same.stdout.decode())
        os.remove(disk)

    # A reselection naming two targets: a device reset is queued and the
    # reselection given up with a bus reset; the kernel goes on without
    # the disk.
    disk = os.path.join(images, "disk-twobits.img")
    with open(disk, "wb") as f:
        f.truncate(TINY_BYTES)
    out = boot(root, "esp406+disc+twobits:" + disk)
    check("two bits", out, "esp0: reselect with invalid selid 03; sending DEVICE RESET\n" in out,
          "the device reset")
    check("two bits", out, "esp0: identify failed, state 3" in out, "the reselection given up")
    check("two bits", out, "esp: done" in out and "panic" not in out, "the program ends")

    # Pulled out while the program moves data (11 s of virtual time is
    # inside its writes): the transfer in flight and the later ones fail
    # with an error, the devices detach, the kernel goes on.
    disk = os.path.join(images, "disk-pulled.img")
    with open(disk, "wb") as f:
        f.truncate(SMALL_BYTES)
    out = boot(root, "esp406:" + disk, events="11000:remove:0")
    ends = [answer(out, "esp write end:"), answer(out, "esp read end:")]
    check("pulled", out, any(e is not None and int(e) < 0 for e in ends),
          "a transfer fails with an error")
    check("pulled", out, answer(out, "esp written:") != str(SMALL_BYTES) or
          answer(out, "esp read:") != str(SMALL_BYTES), "the transfers stopped early")
    check("pulled", out, "esp0: detached" in out and "sd0: detached" in out, "detached")
    check("pulled", out, "esp: done" in out and "panic" not in out, "the program ends")

    if failures:
        print("\n\n".join(failures))
        sys.exit(1)


main()
