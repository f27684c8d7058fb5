#!/usr/bin/env python3
"""The first program of an ext2 root image (tests/userprog/kservice_prog.c)
asks for the terminal's status line, generates UUIDs, moves its stack limit,
runs children past their CPU limits, writes a raw disk at security level 1
with and without a file system mounted from it (a FAT volume mkfs.fat made)
and follows a link through the "emul" magic token, natively and from a
Linux program (tests/compat/linux/linux_emul_mark.c, put in the volume as
/lx with debugfs); one "what: value" line per answer. The status line's pc
must lie in the program's executable segment (read with pyelftools).

    kservice_board_test.py BUILD_DIR PROGRAM LINUX_PROGRAM MKROOTIMG
"""

import os
import re
import subprocess
import sys
import tempfile

sys.path.append("/usr/lib/python3/dist-packages")
from elftools.elf.elffile import ELFFile  # noqa: E402

sys.path.append(os.path.join(os.path.dirname(__file__), "../../pipe/host"))
import board_lines  # noqa: E402

EPERM = 1
EINVAL = 22
SIGKILL = 9
SIGSEGV = 11
SIGXCPU = 24

WANT = [
    ("setsid", 0), ("controlling terminal", 0), ("status line", 0),
    ("uuidgen 0", -EINVAL), ("uuidgen 2049", -EINVAL), ("uuidgen 2048", 0),
    ("uuidgen 3", 0), ("uuidgen 1 more", 0),
    ("uuids are version 1", 1), ("uuids are distinct", 1),
    ("getrlimit stack", 0), ("stack limit is 2 MiB", 1),
    ("limit below the stack in use", -EINVAL),
    ("limit 1 MiB", 0), ("limit back to 2 MiB", 0),
    ("recursion of 256 KiB under 128 KiB", 1000 + SIGSEGV),
    ("recursion of 96 KiB under 128 KiB", 0),
    ("recursion of 512 KiB after raising 128 KiB to 1 MiB", 0),
    ("remount", 0), ("tree", 0), ("magiclinks on", 0),
    ("native process through emul", 2), ("linux process through emul", 1),
    ("spin past the soft cpu limit", 1000 + SIGXCPU),
    ("spin past the hard cpu limit", 1000 + SIGKILL),
    ("disk nodes", 0), ("raw write at level 0", 0), ("security level 1", 0),
    ("raw write of an unmounted disk at level 1", 0), ("mount the disk", 0),
    ("raw write of a mounted disk at level 1", -EPERM),
    ("raw read of a mounted disk at level 1", 0),
]


def text_range(program):
    with open(program, "rb") as f:
        for seg in ELFFile(f).iter_segments():
            if seg["p_type"] == "PT_LOAD" and seg["p_flags"] & 1:
                return seg["p_vaddr"], seg["p_vaddr"] + seg["p_memsz"]
    return None


def main():
    build, program, linux_program, mkroot = sys.argv[1:5]
    with tempfile.TemporaryDirectory() as tmp:
        disk = os.path.join(tmp, "root.img")
        subprocess.run([mkroot, disk, program], check=True)
        cmds = "write %s lx\nsif /lx mode 0100755\n" % linux_program
        subprocess.run(["debugfs", "-w", "-f", "-", disk + "?offset=%d" % (2048 * 512)],
                       input=cmds.encode(), check=True, capture_output=True)
        fat = os.path.join(tmp, "fat.img")
        with open(fat, "wb") as f:
            f.truncate(8 << 20)
        subprocess.run(["mkfs.fat", fat], check=True, capture_output=True)
        p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk,
                            "--disk", fat],
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    status = board_lines.compare(out, WANT, "kservice: done\n")
    m = re.search(r"cmd: \S+ 1 \[(0x[0-9a-f]+|0)/0\]", out)
    lo, hi = text_range(program)
    pc = int(m.group(1), 16) if m else None
    if pc is None or not lo <= pc < hi:
        print("status line pc %r, wanted one in [%#x, %#x)\n--- console ---\n%s" %
              (m.group(0) if m else None, lo, hi, out))
        status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
