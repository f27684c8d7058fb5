#!/usr/bin/env python3
"""Mass storage on the booted board: one image behind the Bulk-Only disk
model (umass0, scsibus0, sd0) and the same image as the second SATA disk
(wd1). The root image's first program (tests/userprog/umass_prog.c) lists
an ext2 and a FAT volume through each: both listings equal the tree the
host put in. Through sd0 it then writes a file, which e2fsck/debugfs and
fsck.fat/mtools find; and on a raw image it reads every block and writes
two places, which the host reads back. Get Max LUN answered 3 gives four
disks, a stalled one a single disk. tshark reads the raw run's capture:
command and status wrappers in pairs, their tags, the SCSI commands. The
same disk saying it speaks ATAPI (interface subclass 5) gets an ATAPI bus
whose probe finds it as sd0; its ext2 volume lists as the host built it
and passes e2fsck after the program's write.

    umass_board_test.py BUILD_DIR PROGRAM MKROOTIMG
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tools"))
from hostpeer import capture  # noqa: E402
from hostpeer.fnv import fnv1a_hex  # noqa: E402

build, prog, mkroot = sys.argv[1:4]
IMAGE = os.path.join(build, "zorvex-DE2120-wd0e")
MIB = 1 << 20
failures = []
ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")

ATTACH = [
    "umass0 at uhub0 port 1 configuration 1 interface 0: Zorvex USB disk, rev 2.00/1.00, addr 2",
    "scsibus0 at umass0: 2 targets, 1 lun per target",
    "sd0 at scsibus0 target 0 lun 0: <Zorvex, USB disk, 1.00> disk removable",
]


def pattern(n, seed):
    return bytes((((i + seed) * 13) + (i >> 9)) & 0xff for i in range(n))


FILES = {
    "readme.txt": b"read me\n",
    "empty": b"",
    "a/b/c/deep.dat": bytes(range(256)) * 40,
    "sizes/odd": pattern(70001, 3),
    "sizes/big.bin": pattern(300000, 4),
}


def make_tree(root):
    for name, data in FILES.items():
        p = os.path.join(root, name)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)


def want_tree():
    """The file lines a walk gives, in any order."""
    return sorted("F /%s %d %d %s " % (n, len(d), len(d), fnv1a_hex(d))
                  for n, d in FILES.items())


def run(root, disk, on_sd, name, opts="", pcap=None):
    args = [IMAGE, "--disk", root]
    args += ["--usb", "0.1=msc:" + disk + opts] if on_sd else ["--disk", disk]
    if pcap:
        args += ["--usb-pcap", pcap]
    p = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    if p.returncode != 0 or "umass: done\n" not in out:
        failures.append("%s: status %d %s\n%s" % (name, p.returncode,
                                                   p.stderr.decode()[-1500:], out[-3000:]))
    return out


def lines_between(out, first, last):
    lines = out.split("\n")
    if first not in lines or last not in lines:
        return None
    return lines[lines.index(first) + 1:lines.index(last)]


def expect(name, out, want):
    lines = out.split("\n")
    at = 0
    for w in want:
        if w not in lines[at:]:
            failures.append("%s: missing after line %d: %r\n%s" % (name, at, w, out[-3000:]))
            return
        at = lines.index(w, at) + 1


def volume(tmp, root, kind, mkfs, check, read_back):
    name = kind
    img = os.path.join(tmp, kind + ".img")
    mkfs(img)
    via_wd = os.path.join(tmp, kind + "-wd.img")
    shutil.copy(img, via_wd)
    out_wd = run(root, via_wd, False, name + " through wd1")
    out_sd = run(root, img, True, name + " through sd0")
    expect(name + " through sd0", out_sd, ATTACH + ["disk sd0", "first read: 4096", kind,
                                                     "mount: 0"])
    expect(name + " through wd1", out_wd, ["disk wd1", "first read: 4096", kind, "mount: 0"])
    tree_wd = lines_between(out_wd, "mount: 0", "end of tree")
    tree_sd = lines_between(out_sd, "mount: 0", "end of tree")
    if tree_sd is None or tree_sd != tree_wd:
        failures.append("%s: the trees differ:\nsd0 %r\nwd1 %r" % (name, tree_sd, tree_wd))
    elif sorted(l for l in tree_sd if l.startswith("F ")) != want_tree():
        failures.append("%s: the tree is not the host's: %r" % (name, tree_sd))
    expect(name + " through sd0", out_sd, ["end of tree", "write: 3000", "unmount: 0"])
    r = subprocess.run(check + [img], capture_output=True, env=ENV)
    if r.returncode != 0:
        failures.append("%s: %s after the writes through sd0: %s" % (
            name, check[0], (r.stdout + r.stderr).decode()[-1500:]))
    got = read_back(img)
    if got != pattern(3000, 5):
        failures.append("%s: written.txt reads back %d bytes, not the program's" % (
            name, len(got) if got is not None else -1))


def mk_ext2(tmp):
    def mk(img):
        src = os.path.join(tmp, "ext2-src")
        make_tree(src)
        with open(img, "wb") as f:
            f.truncate(8 * MIB)
        subprocess.run(["mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", "-d", src, img],
                       check=True, capture_output=True)
    return mk


def mk_fat(tmp):
    def mk(img):
        src = os.path.join(tmp, "fat-src")
        make_tree(src)
        with open(img, "wb") as f:
            f.truncate(8 * MIB)
        subprocess.run(["mkfs.fat", img], check=True, capture_output=True)
        for entry in sorted(os.listdir(src)):
            subprocess.run(["mcopy", "-s", "-i", img, os.path.join(src, entry), "::"],
                           check=True, capture_output=True, env=ENV)
    return mk


def ext2_cat(img):
    r = subprocess.run(["debugfs", "-R", "cat /written.txt", img], capture_output=True)
    return r.stdout if r.returncode == 0 else None


def fat_cat(img):
    r = subprocess.run(["mcopy", "-n", "-i", img, "::/written.txt", "-"], capture_output=True,
                       env=ENV)
    return r.stdout if r.returncode == 0 else None


def raw(tmp, root):
    img = os.path.join(tmp, "raw.img")
    data = bytearray(os.urandom(4 * MIB))
    data[510:512] = b"\0\0"
    data[1080:1082] = b"\0\0"
    with open(img, "wb") as f:
        f.write(data)
    pcap = os.path.join(tmp, "raw.pcap")
    out = run(root, img, True, "raw", pcap=pcap)
    wire(pcap)
    expect("raw", out, ATTACH + [
        "sd0: 4096 KB, 4 cyl, 64 head, 32 sec, 512 bytes/sect x 8192 sectors",
        "disk sd0", "first read: 4096", "raw", "raw open: 0",
        "raw read %d %s " % (len(data), fnv1a_hex(bytes(data))),
        "raw write: 65536",
        "raw reread 65536 %s " % fnv1a_hex(pattern(65536, 7)),
        "raw last: 512", "raw past: 0"])
    with open(img, "rb") as f:
        after = f.read()
    want = bytearray(data)
    want[MIB:MIB + 65536] = pattern(65536, 7)
    want[-512:] = pattern(512, 9)
    if after != bytes(want):
        diff = [i for i in range(0, len(after), 512) if after[i:i + 512] != want[i:i + 512]]
        failures.append("raw: the image differs in sectors %r" % [d // 512 for d in diff[:20]])
    return out


def wire(pcap):
    """tshark's reading of the raw run's capture: Get Max LUN, then one
    status wrapper per command wrapper with its tag, the tags counting up
    from 42, and the program's writes as WRITE(10) commands."""
    if not capture.have_tshark():
        failures.append("tshark is not installed")
        return
    if not capture.rows(pcap, "usbms.setup.bRequest == 0xfe && usb.urb_type == 'S'",
                        ["frame.number"]):
        failures.append("wire: no Get Max LUN request")
    cbws = capture.rows(pcap, "usbms.dCBWSignature == 0x43425355",
                        ["usbms.dCBWTag", "usbms.dCBWDataTransferLength", "usbms.dCBWFlags",
                         "usbms.dCBWLUN", "scsi_sbc.opcode"])
    csws = capture.rows(pcap, "usbms.dCSWSignature == 0x53425355",
                        ["usbms.dCBWTag", "usbms.dCSWStatus", "usbms.dCSWDataResidue"])
    tags = [int(r[0], 16) for r in cbws]
    if not tags or tags != list(range(42, 42 + len(tags))):
        failures.append("wire: command tags %r" % tags[:20])
    if [int(r[0], 16) for r in csws] != tags:
        failures.append("wire: %d commands, %d status wrappers" % (len(cbws), len(csws)))
    if any(r[1] != "0x00" for r in csws):
        failures.append("wire: failed statuses %r" % [r for r in csws if r[1] != "0x00"])
    for r in cbws:
        if int(r[1]) > 0 and (int(r[2], 16) == 0x80) != (r[4] in ("0x28", "0x12", "0x25", "0x5a",
                                                                     "0x1a", "0x03")):
            failures.append("wire: direction of %r" % r)
    writes = capture.rows(pcap, "usbms.dCBWSignature && scsi_sbc.opcode == 0x2a",
                          ["usbms.dCBWDataTransferLength", "scsi_sbc.rdwr10.lba",
                           "scsi_sbc.rdwr10.xferlen"])
    if writes != [["65536", str(MIB // 512), "128"], ["512", str(4 * MIB // 512 - 1), "1"]]:
        failures.append("wire: writes %r" % writes)
    reads = capture.rows(pcap, "usbms.dCBWSignature && scsi_sbc.opcode == 0x28 && "
                         "usbms.dCBWDataTransferLength == 65536", ["scsi_sbc.rdwr10.lba"])
    if [int(r[0]) for r in reads][:64] != list(range(0, 8192, 128)):
        failures.append("wire: 64 KiB reads at %r" % reads[:70])
    for r in capture.rows(pcap, "_ws.malformed", ["frame.number", "usb.data_len",
                                                   "usb.bDescriptorType"]):
        # The language table is read two bytes first, by design.
        if r[1:] != ["2", "0x03"]:
            failures.append("wire: malformed frame %r" % r)


def luns(tmp, root):
    """Get Max LUN answered 3: four LUNs, each a disk; stalled: one."""
    img = os.path.join(tmp, "luns.img")
    with open(img, "wb") as f:
        f.truncate(MIB)
    for opts, n in ((":maxlun3", 4), (":nolun", 1)):
        out = run(root, img, True, "luns" + opts, opts)
        want = ["scsibus0 at umass0: 2 targets, %d lun%s per target" % (n, "s" if n > 1 else "")]
        want += ["sd%d at scsibus0 target 0 lun %d: <Zorvex, USB disk, 1.00> disk removable" %
                 (i, i) for i in range(n)]
        expect("luns" + opts, out, want)
        if "sd%d at" % n in out:
            failures.append("luns%s: more than %d disks" % (opts, n))


def atapi(tmp, root):
    img = os.path.join(tmp, "atapi.img")
    mk_ext2(tmp)(img)
    out = run(root, img, True, "atapi", ":atapi")
    expect("atapi", out, [
        "umass0 at uhub0 port 1 configuration 1 interface 0: Zorvex USB ATAPI disk, "
        "rev 2.00/1.00, addr 2",
        "atapibus0 at umass0: 2 targets",
        "sd0 at atapibus0 drive 0: <Zorvex, USB ATAPI disk, 1.00> disk removable",
        "disk sd0", "first read: 4096", "ext2", "mount: 0"])
    tree = lines_between(out, "mount: 0", "end of tree")
    if tree is None or sorted(l for l in tree if l.startswith("F ")) != want_tree():
        failures.append("atapi: the tree is not the host's: %r" % tree)
    expect("atapi", out, ["end of tree", "write: 3000", "unmount: 0"])
    r = subprocess.run(["e2fsck", "-fn", img], capture_output=True)
    if r.returncode != 0:
        failures.append("atapi: e2fsck after the write: %s" % (r.stdout + r.stderr).decode()[-1500:])
    if ext2_cat(img) != pattern(3000, 5):
        failures.append("atapi: written.txt does not read back")


with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, prog], check=True)
    volume(tmp, root, "ext2", mk_ext2(tmp), ["e2fsck", "-fn"], ext2_cat)
    volume(tmp, root, "fat", mk_fat(tmp), ["fsck.fat", "-n"], fat_cat)
    raw(tmp, root)
    luns(tmp, root)
    atapi(tmp, root)

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
