#!/usr/bin/env python3
"""Swap as the first program of the booted DE2120 image sees it
(tests/userprog/swap_prog.c), on a small board: the replacement policy's
settings through their sysctl nodes, a partition of a second
disk, a file of the root and a file of an FFS partition as swap areas, their swapctl records decoded
here from the record layouts, anonymous memory twice the size of RAM
written and read back through both, a fork under pressure, and swap-off.
Prints the swap rate against the raw partition's (the ceiling).

    swap_boot_test.py IMAGE PROGRAM MKROOTIMG MKFFS
"""

import os
import re
import struct
import subprocess
import sys
import tempfile

image, program, mkroot, mkffs = sys.argv[1:5]
failures = []
# Small, for memory pressure. The image with its symbol table and every
# file system leaves about 5.5 MiB of 16 free, and the Ethernet port's
# receive pool takes most of it: a 16 MiB board panics out of memory
# before the page daemon runs, so the build passes 32.
RAM_MIB = int(sys.argv[5]) if len(sys.argv) > 5 else 16
SMALL_BYTES = (16 << 12) + 1000
# Room for twice the managed pages and a forked copy of them.
SWAP_MIB = 3 * RAM_MIB
FFS_SWAP = 4 << 20


def check(cond, what):
    if not cond:
        failures.append(what)


def records(out, label, size):
    recs = []
    for m in re.finditer(r"swap: record %s ((?:\w{8} )+)\n" % label, out):
        words = [int(w, 16) for w in m.group(1).split()]
        recs.append(struct.pack("<%dI" % len(words), *words)[:size])
    return recs


def swapent(b):
    """swapent: dev 8, flags, nblks, inuse, priority 4 each, path 1025, pad 3."""
    dev, flags, nblks, inuse, prio = struct.unpack_from("<QiiIi", b, 0)
    path = b[24:24 + 1025].split(b"\0")[0].decode()
    return dict(dev=dev, flags=flags, nblks=nblks, inuse=inuse, prio=prio, path=path,
                rest=bytes(b[24 + len(path):]).strip(b"\0"))


def swapent50(b):
    """swapent50: dev 4, flags, nblks, inuse, priority 4 each, path 1025, pad 3."""
    dev, flags, nblks, inuse, prio = struct.unpack_from("<IiiIi", b, 0)
    path = b[20:20 + 1025].split(b"\0")[0].decode()
    return dict(dev=dev, flags=flags, nblks=nblks, inuse=inuse, prio=prio, path=path,
                rest=bytes(b[20 + len(path):]).strip(b"\0"))


with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, program, str(SWAP_MIB + 24)], check=True)
    # The swap file: every block allocated (no holes).
    swapfile = os.path.join(tmp, "swapfile")
    with open(swapfile, "wb") as f:
        f.write(b"\xa5" * (SWAP_MIB << 20))
    # 16 pages and a part of one that is not a whole sector either: the
    # part is no swap space.
    small = os.path.join(tmp, "small")
    with open(small, "wb") as f:
        f.write(b"\x5a" * SMALL_BYTES)
    # A file of 16 pages, all holes.
    hole = os.path.join(tmp, "holefile")
    with open(hole, "wb") as f:
        f.truncate(16 << 12)
    for src, name in ((swapfile, "swapfile"), (small, "small"), (hole, "holefile")):
        subprocess.run(["debugfs", "-w", "-R", "write %s %s" % (src, name),
                        root + "?offset=1048576"], check=True, capture_output=True)
    subprocess.run(["debugfs", "-w", "-R", "mkdir mnt", root + "?offset=1048576"], check=True,
                   capture_output=True)
    ffsimg = os.path.join(tmp, "ffs.fs")
    subprocess.run([sys.executable, mkffs, "ufs2", ffsimg, "--swap", str(FFS_SWAP)], check=True)
    with open(ffsimg, "rb") as f:
        ffs = f.read()
    disk = os.path.join(tmp, "swap.img")
    with open(disk, "wb") as f:
        f.truncate((SWAP_MIB + 10) << 20)
    # The second partition: 16 pages a MiB before the FFS one, which
    # takes the last 8 MiB of the disk.
    ffs_start = ((SWAP_MIB + 10) << 20) // 512 - (8 << 20) // 512
    small_start = ffs_start - 2048
    subprocess.run(["sfdisk", "-q", disk], input=b"label: dos\nstart=2048, size=%d, type=82\n"
                   b"start=%d, size=128, type=82\nstart=%d, size=%d, type=a9\n"
                   % (small_start - 2048, small_start, ffs_start, len(ffs) // 512), check=True)
    with open(disk, "r+b") as f:
        f.seek(ffs_start * 512)
        f.write(ffs)
    try:
        run = subprocess.run([image, "--ram", str(RAM_MIB), "--disk", root, "--disk", disk],
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
        out = run.stdout.decode(errors="replace").replace("\r", "")
        err = run.stderr.decode(errors="replace")
        status = run.returncode
    except subprocess.TimeoutExpired as e:
        out = (e.stdout or b"").decode(errors="replace").replace("\r", "")
        err, status = "timed out", -1
    if status != 0 or "swap: halting\n" not in out or "the board halted" not in err:
        failures.append("the run did not halt: status %d, %r" % (status, err[-400:]))

    def value(what):
        m = re.search(r"swap: %s (\w{8}) \n" % re.escape(what), out)
        return None if m is None else int(m.group(1), 16)

    EINVAL, EBUSY = (-22) & 0xFFFFFFFF, (-16) & 0xFFFFFFFF
    # The policy's settings through their sysctl nodes: written value,
    # value before, result of the write, value after.
    settings = [(m.group(1),) + tuple(int(x, 16) for x in m.groups()[1:])
                for m in re.finditer(r"swap: setting (\w+) (\w{8}) (\w{8}) (\w{8}) (\w{8}) \n",
                                     out)]
    check(settings == [("filemin", 81, 10, EINVAL, 10), ("filemin", 80, 10, 0, 80),
                       ("filemin", 10, 80, 0, 10), ("anonmax", 101, 80, EINVAL, 80),
                       ("inactivepct", 40, 33, 0, 40),
                       ("inactivepct", 0xFFFFFFFF, 40, EINVAL, 40),
                       ("inactivepct", 33, 40, 0, 33)], "settings %r" % settings)
    check(value("nswap") == 0, "SWAP_NSWAP without swap %r" % value("nswap"))
    check(value("stats without swap") == EINVAL, "stats without swap")
    check(value("on") == 0, "SWAP_ON of the partition %r" % value("on"))
    check(value("on again") == EBUSY, "second SWAP_ON %r" % value("on again"))
    check(value("nswap after") == 1, "nswapdev after the refusal %r" % value("nswap after"))
    check(value("stats misc 0") == EINVAL, "SWAP_STATS with misc 0")
    check(value("stats") == 1 and value("stats50") == 1, "SWAP_STATS counts")

    # The first partition runs from sector 2048 to the 16-page one.
    part_blocks = small_start - 2048
    new = [swapent(b) for b in records(out, "new", 1052)]
    old = [swapent50(b) for b in records(out, "old", 1048)]
    if len(new) != 1 or len(old) != 1:
        failures.append("records %d %d" % (len(new), len(old)))
    else:
        n, o = new[0], old[0]
        check(n["path"] == "/dev/wd1e" and o["path"] == "/dev/wd1e", "paths %r" % n["path"])
        check(n["dev"] == (16 << 8 | 12) and o["dev"] == n["dev"], "dev %x" % n["dev"])
        check(n["flags"] == 3 and o["flags"] == 3, "flags %x" % n["flags"])
        check(n["nblks"] == part_blocks and o["nblks"] == part_blocks, "nblks %d" % n["nblks"])
        check(n["inuse"] == 0 and n["prio"] == 0, "inuse %d prio %d" % (n["inuse"], n["prio"]))
        check(n["rest"] == b"" and o["rest"] == b"", "padding not zero")
    # Four areas after the second pressure run, in priority order.
    check(value("small file pages") == 16, "16-page file offers %r" % value("small file pages"))
    check(value("small device pages") == 15, "16-page device offers %r"
          % value("small device pages"))
    for what in ("small file on", "small device on", "file on", "device on again",
                 "small file off", "small device off", "device off again"):
        check(value(what) == 0, "%s: %r" % (what, value(what)))
    files = {r["path"]: r for r in (swapent(b) for b in records(out, "file", 1052))}
    check(sorted(files) == ["/dev/wd1e", "/dev/wd1f", "/small", "/swapfile"],
          "file-stage areas %r" % sorted(files))
    if len(files) == 4:
        f = files["/swapfile"]
        check(f["dev"] == 0xFFFFFFFFFFFFFFFF and f["nblks"] == (SWAP_MIB << 20) // 512,
              "swap file record %r" % f)
        check(files["/small"]["nblks"] == SMALL_BYTES // 512,
              "small file record %r" % files["/small"])
        check([files[p]["prio"] for p in ("/small", "/dev/wd1f", "/swapfile", "/dev/wd1e")]
              == [-1, 5, 0, 0], "priorities")
        # The lowest priority value is used, the highest (with room left
        # elsewhere) not at all; the two of priority 0 took clusters in
        # turn.
        check(files["/small"]["inuse"] > 0 and files["/dev/wd1f"]["inuse"] == 0,
              "priorities -1 and 5 in use: %r %r" % (files["/small"]["inuse"],
                                                    files["/dev/wd1f"]["inuse"]))
        check(files["/swapfile"]["inuse"] > 0 and files["/dev/wd1e"]["inuse"] > 0,
              "equal priorities %r %r" % (files["/swapfile"]["inuse"],
                                         files["/dev/wd1e"]["inuse"]))

    m = re.search(r"swap: hole write (\w{8}) read (\w{8}) off (\w{8}) \n", out)
    EIO = (-5) & 0xFFFFFFFF
    check(m is not None and tuple(int(x, 16) for x in m.groups()) == (EIO, EIO, 0),
          "transfers over a hole %r" % (m and m.groups(),))

    rates = {}
    check(value("ffs mount") == 0 and value("ffs file on") == 0 and value("ffs device on") == 0
          and value("ffs device off") == 0, "FFS swap file set-up %r %r %r %r" % (
              value("ffs mount"), value("ffs file on"), value("ffs device on"),
              value("ffs device off")))
    ffsrec = {r["path"]: r for r in (swapent(b) for b in records(out, "ffs", 1052))}
    f = ffsrec.get("/mnt/swapfile")
    check(f is not None and f["nblks"] == FFS_SWAP // 512 and f["inuse"] > 0
          and ffsrec.get("/dev/wd1e", {}).get("inuse", 0) > 0, "FFS stage areas %r" % ffsrec)
    for label in ("device", "file", "ffs"):
        m = re.search(r"swap: %s pressure pages (\w{8}) bad (\w{8}) ms (\w{8}) \n" % label, out)
        if m is None:
            failures.append("no %s pressure line" % label)
            continue
        pages, bad, ms = (int(x, 16) for x in m.groups())
        # Twice the pages the VM system manages (the kernel's own memory
        # aside, the board's RAM); the counters below show the paging.
        check(pages > 0 and bad == 0,
              "%s pressure: %d pages, %d bad" % (label, pages, bad))
        m = re.search(r"swap: %s fork child (\w{8}) parent bad (\w{8}) \n" % label, out)
        check(m is not None and int(m.group(1), 16) == 0 and int(m.group(2), 16) == 0,
              "%s fork views %r" % (label, m and m.groups()))
        m = re.search(r"swap: %s counters inuse (\w{8}) out (\w{8}) in (\w{8}) \n" % label, out)
        if m is not None:
            inuse, sout, sin = (int(x, 16) for x in m.groups())
            check(inuse > 0 and sout > 0 and sin > 0, "%s counters %r" % (label, m.groups()))
            rates[label] = (sout, sin)
        if label == "device":
            m = re.search(r"swap: device off while mapped (\w{8}) flags (\w{8}) bad (\w{8}) \n", out)
            check(m is not None and m.groups() == ("fffffff4", "00000003", "00000000"),
                  "swap-off without room: %r" % (m and m.groups(),))
        m = re.search(r"swap: %s off (\w{8}) inuse (\w{8}) nswap (\w{8}) \n" % label, out)
        check(m is not None and m.groups() == ("00000000", "00000000", "00000000"),
              "%s swap-off %r" % (label, m and m.groups()))
        if label == "device":
            dev_ms = ms
    m = re.search(r"swap: raw pages (\w{8}) ms (\w{8}) \n", out)
    if m is not None and "device" in rates:
        raw_pages, raw_ms = (int(x, 16) for x in m.groups())
        print("swap: device pressure %d ms for its page traffic; raw partition %d pages in %d ms"
              % (dev_ms, raw_pages, raw_ms))

if failures:
    for f in failures:
        print("FAIL:", f)
    print(out[-3000:])
    sys.exit(1)
print("ok")
