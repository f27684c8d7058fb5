#!/usr/bin/env python3
"""modctl on the booted board: the first program of a root image
(tools/mkrootimg.sh) lists the modules, is refused the loads and unloads
the rules refuse, and calls a reserved slot; the first status record it
prints in hex is decoded here, and the list's order is the one the boot's
classes (5, 2, 0) and the built-in order give.

    modctl_boot_test.py BUILD_DIR PROGRAM MKROOTIMG IMAGES_DIR
"""

import os
import re
import struct
import subprocess
import sys

build, program, mkroot, images = sys.argv[1:5]
failures = []
EPERM, ENOENT, ENXIO, ENOMEM, EBUSY, EINVAL, ENOTTY, EOPNOTSUPP, ENOSYS = \
    1, 2, 6, 12, 16, 22, 25, 45, 78

# The built-in modules in the order they are registered, with their class
# and required modules: the security models' bundle, the core-dump module,
# the PPP compressors, then the formats and file systems in the built-in
# table's order.
BUILTIN = [
    ("secmodel_qor44", 5, ["suser", "securelevel", "extensions"]),
    ("extensions", 5, []), ("securelevel", 5, []), ("suser", 5, []),
    ("coredump", 1, []),
    ("ppp_deflate", 1, []), ("ppp_qorcomp", 1, []),
    ("cd9660", 2, []), ("coda", 2, []), ("exec_elf32", 1, []), ("exec_script", 1, []),
    ("ext2fs", 2, ["ffs"]), ("fdesc", 2, []), ("ffs", 2, []), ("hfs", 2, []),
    ("kernfs", 2, []), ("layerfs", 1, []), ("lfs", 2, ["ffs"]), ("mfs", 2, ["ffs"]),
    ("msdos", 2, []), ("nfs", 2, []), ("ntfs", 2, []), ("null", 2, ["layerfs"]),
    ("overlay", 2, ["layerfs"]), ("procfs", 2, []), ("ptyfs", 2, []),
    ("puffs", 2, ["putter"]), ("putter", 3, []), ("smbfs", 2, []), ("tmpfs", 2, []),
    ("udf", 2, []), ("umap", 2, ["layerfs"]), ("union", 2, []),
    # Modules of other libraries, after the built-in table.
    ("wapbl", 2, []),
    ("ksem", 1, []), ("mqueue", 1, []), ("posix_aio", 1, []),
    ("compat", 1, []),
    ("compat_linux", 1, ["exec_elf32", "compat_ossaudio"]),
    ("compat_ossaudio", 1, []),
    ("nfsserver", 1, ["nfs"]),
    ("cgd", 3, []),
    ("dtv", 3, []), ("cir", 3, []), ("pseye", 3, []), ("iic", 3, []), ("dtv_math", 1, []),
    ("au8522", 3, ["iic"]), ("xc5k", 3, ["iic"]), ("auvitek", 3, ["au8522", "xc5k"]),
    ("lg3303", 3, ["iic", "dtv_math"]), ("xc3028", 3, ["iic"]),
    ("emdtv", 3, ["cir", "lg3303", "xc3028"]),
    ("if_axe", 3, []), ("if_otus", 3, []), ("if_rum", 3, []), ("if_urtwn", 3, []),
    ("ccd", 3, []),
    ("bpf", 3, []), ("pf", 3, ["bpf"]),
    ("nsmb", 3, []),
]


def boot_order(present):
    """The loaded list after classes 5, 2 and 0 start what is present: a
    module that requires others goes to the head, any other to the tail."""
    table = [b for b in BUILTIN if b[0] in present]
    req = {n: r for n, _, r in table}
    loaded = []
    started = set()

    def start(name):
        if name in started:
            return
        for r in req[name]:
            start(r)
        started.add(name)
        if req[name]:
            loaded.insert(0, name)
        else:
            loaded.append(name)

    for cls in (5, 2, 0):
        for name, c, _ in table:
            if cls == 0 or c == cls:
                start(name)
    return loaded


def run(image):
    """The program's run on one image: its failures, or none."""
    global failures
    failures = []
    os.makedirs(images, exist_ok=True)
    disk = os.path.join(images, "modctl.img")
    subprocess.run([mkroot, disk, program], check=True)
    p = subprocess.run([os.path.join(build, image), "--disk", disk],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    if "modctl: done\n" not in out:
        print("%s: no complete run\n--- console ---\n%s" % (image, out))
        return 1
    v = {m.group(1): m.group(2) for m in re.finditer(r"^([A-Za-z0-9_ ]+): (\S*)$", out, re.M)}
    mods = re.findall(r"^module (\S+) class (-?\d+) refs (-?\d+) requires (\S*)$", out, re.M)
    n = len(mods)

    def want(key, value):
        if v.get(key) != str(value):
            failures.append("%s: %r, wanted %r" % (key, v.get(key), str(value)))

    want("stat none", 0)
    want("stat none length", 392 * n)
    want("stat one", 0)
    want("stat one length", 392 * n)
    want("stat one untouched", 1)
    rec = bytes.fromhex(v.get("stat first", ""))
    if len(rec) != 392:
        failures.append("first record of %d bytes" % len(rec))
    else:
        name, req, addr, source, cls, size, refs = struct.unpack("<32s320sQiiII", rec[:376])
        name = name.split(b"\0")[0].decode()
        req = req.split(b"\0")[0].decode()
        if (name, str(cls), str(refs), req) != (mods[0][0], mods[0][1], mods[0][2], mods[0][3]):
            failures.append("first record %r, first listed %r" % ((name, cls, refs, req), mods[0]))
        if addr != 0 or size != 0 or source != 0 or rec[376:] != bytes(16):
            failures.append("first record: address %d size %d source %d reserved %r"
                            % (addr, size, source, rec[376:]))
    present = {m[0] for m in mods}
    names = [m[0] for m in mods]
    if names != boot_order(present):
        failures.append("list %r, boot order gives %r" % (names, boot_order(present)))
    for m in mods:
        users = sum(1 for o in mods if m[0] in o[3].split(","))
        if int(m[2]) != users:
            failures.append("%s: %s references, %d users" % (m[0], m[2], users))
    for must in ("suser", "securelevel", "extensions", "secmodel_qor44", "ffs", "tmpfs",
                 "exec_elf32", "exec_script", "coredump", "wapbl"):
        if must not in present:
            failures.append("%s not loaded" % must)
    # The stacked-disk drivers' and the ASIX, RT2501USB, AR9170,
    # RTL8188CU and PlayStation Eye drivers' modules, driver class.
    for drv in ("cgd", "ccd", "if_axe", "if_rum", "if_otus", "if_urtwn", "pseye"):
        if (drv, "3") not in [(m[0], m[1]) for m in mods]:
            failures.append("%s: no driver-class module" % drv)
    # The packet filter's record names the capture device's, which it
    # therefore holds.
    if image.startswith("zorvex-DE2120_PF"):
        if ("pf", "3", "0", "bpf") not in mods or ("bpf", "3", "1", "") not in mods:
            failures.append("pf and bpf records: %r" % [m for m in mods if m[0] in ("pf", "bpf")])
    elif "bpf" not in present:
        failures.append("bpf: no driver-class module")
    want("load props without length", EINVAL)
    want("load length without props", EINVAL)
    want("load props 4097", ENOMEM)
    # A dictionary of exactly 4096 bytes passes the check and is parsed: the
    # load goes on to the (absent) linker; one byte more is refused.
    want("load props 4096", ENOSYS)
    want("load props 4097 of a dictionary", ENOMEM)
    want("command 3", EINVAL)
    want("load nonesuch", ENOSYS)
    want("unload secmodel_qor44", EPERM)
    want("unload ffs", EBUSY if any("ffs" in m[3].split(",") for m in mods) else 0)
    want("unload nonesuch", ENOENT)
    # The journal cannot be unloaded.
    want("unload wapbl", EOPNOTSUPP)
    want("unload tmpf", ENOENT)
    want("unload tmpfsx", ENOENT)
    want("unload tmpfs", 0)
    if "stat after unload: last tmpfs refs -1 of %d\n" % n not in out:
        failures.append("after unloading tmpfs: %r" % re.findall(r"^stat after unload.*$", out, re.M))
    want("load tmpfs", EPERM)
    want("load tmpfs forced", 0)
    if "puffs" in present:
        want("unload puffs", 0)
        want("unload putter", ENOTTY)
    want("reserved slot", ENOSYS)
    want("reserved slot SIGSYS", 1)
    want("ksyms node", 0)
    # The image carries its own symbols (tools/fill-symtab.py): the
    # symbol device opens.
    want("ksyms open", 0)
    for f in failures:
        print("%s: %s" % (image, f))
    if failures:
        print("--- console ---\n%s" % out)
    return 1 if failures else 0


def main():
    # The plain image, and the one with the packet filter built in.
    status = 0
    for image in ("zorvex-DE2120-wd0e", "zorvex-DE2120_PF-wd0e"):
        status |= run(image)
    return status


if __name__ == "__main__":
    sys.exit(main())
