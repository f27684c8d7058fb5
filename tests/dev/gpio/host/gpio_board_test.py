#!/usr/bin/env python3
"""/dev/gpio on the booted board: an FFS (UFS2) root image whose /sbin/init
is the GPIO program (tests/dev/gpio/gpio_prog.c) boots on
zorvex-DE2120-wd0e; the console must show the GPIO unit's attachment as
the driver prints it and the program's answers.

    gpio_board_test.py BUILD_DIR PROGRAM MKFFS
"""

import os
import subprocess
import sys
import tempfile

build, prog, mkffs = sys.argv[1:4]
PART = 2048 * 512
EPERM, EBADF, ENODEV, EINVAL, ENOTTY = 1, 9, 19, 22, 25

ATTACH = [
    "mvsocgpp0 at mvsoc0 unit 0 offset 0x10100-0x101ff irq 6: "
    "Marvell SoC General Purpose I/O Port Interface",
    "mvsocgpp0: 32 gpio pins",
    "mvsocgpp0: interrupts 64..71, intr 6",
    "mvsocgpp0: interrupts 72..79, intr 7",
    "mvsocgpp0: interrupts 80..87, intr 8",
    "mvsocgpp0: interrupts 88..95, intr 9",
    # The registers as the unit comes out of reset: every pin an input.
    "mvsocgpp0:   Data Out:                 \t0x00000000",
    "mvsocgpp0:   Data Out Enable Control:  \t0xffffffff",
    "mvsocgpp0:   Data Blink Enable:        \t0x00000000",
    "mvsocgpp0:   Data In Polarity:         \t0x00000000",
    "mvsocgpp0:   Data In:                  \t0x00000000",
    "mvsocgpp0:   Interrupt Cause:          \t0x00000000",
    "mvsocgpp0:   Interrupt Mask:           \t0x00000000",
    "mvsocgpp0:   Interrupt Level Mask:     \t0x00000000",
    "gpio0 at mvsocgpp0: 32 pins",
]
ANSWERS = [
    "mknod 0", "open 0", "info 32",
    # Output and blink within the pin's capabilities (input, output,
    # inverted input, blink); it was an input.
    "set out pulsate 0 caps 00000903 old 00000001 ",
    "set flag 4 -%d" % ENODEV,
    "set name led 0", "set name led again -%d" % EINVAL, "rename lamp 0",
    "read lamp 0 value 0", "read led -%d" % EINVAL,
    "write 2 -%d" % EINVAL, "write 1 0 value 0",
    "toggle 0 value 1", "toggle again 0 value 0",
    "read pin 99 -%d" % EINVAL, "attach nothing -%d" % EINVAL,
    "unknown command -%d" % ENOTTY, "write read-only -%d" % EBADF,
    # Pins 3, 5 and 6 were configured (6 before its name was refused).
    "user info 3", "user read set pin 0 value 1",
    "user read other pin -%d" % EPERM, "user write other pin -%d" % EPERM,
    "user set -%d" % EPERM,
    "unset 0", "unset again -%d" % EINVAL, "info after unset 32",
]

failures = []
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
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    if p.returncode != 0 or "gpio: done\n" not in out:
        failures.append("run: status %d %s" % (p.returncode, p.stderr.decode()[-2000:]))
    for l in ATTACH + ANSWERS:
        if l + "\n" not in out:
            failures.append("missing %r" % l)
    if failures:
        failures.append("--- console ---\n" + out)
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
