"""Root disks made from the build's root image (its ext2 volume in the
first MBR partition, from sector 2048), for a root a configuration
declares elsewhere: 'a' of a labelled disk (a wd0a or sd0a), or another
MBR partition (f-h), the ones before it small and empty.

    rootdisk.py ROOT_IMAGE OUT [PARTITION]    (default a)
"""

import os
import struct

SECTOR = 512
FS_AT = 2048


def disk_label(fs_sectors, total):
    """A label at sector 1: 'a' the ext2 volume, 'c' the whole disk."""
    parts = [(fs_sectors, FS_AT, 17), (0, 0, 0), (total, 0, 0)]
    head = struct.pack("<IHH16s16sIIIIIIHHIHHHHIII20s20sIHHII", 0x82564557, 14, 0, b"hdlg",
                       b"root", SECTOR, 32, 8, total // 256, 256, total, 0, 0, 0, 3600, 1,
                       0, 0, 0, 0, 0, bytes(20), bytes(20), 0x82564557, 0, len(parts),
                       8192, 0)
    body = b"".join(struct.pack("<IIIBBH", size, off, 0, fstype, 0, 0)
                    for size, off, fstype in parts)
    lab = bytearray(head + body)
    assert len(head) == 148
    s = 0
    for i in range(0, len(lab), 2):
        s ^= lab[i] | lab[i + 1] << 8
    struct.pack_into("<H", lab, 136, s)
    return bytes(lab)


def volume(root):
    with open(root, "rb") as f:
        f.seek(FS_AT * SECTOR)
        return f.read()


def wd0a_disk(tmp, root):
    """The root image's ext2 volume (its first partition, from sector
    2048) as 'a' of a labelled disk."""
    fs = volume(root)
    fs_sectors = len(fs) // SECTOR
    total = FS_AT + fs_sectors
    disk = os.path.join(tmp, "wd0.img")
    with open(disk, "wb") as f:
        f.truncate(total * SECTOR)
        f.seek(SECTOR)
        f.write(disk_label(fs_sectors, total))
        f.seek(FS_AT * SECTOR)
        f.write(fs)
    return disk


# Each empty partition before the volume's: 1 MiB.
GAP = 2048


def mbr_disk(tmp, root, part):
    """The root image's volume in MBR partition part (e the first), each
    before it 1 MiB of nothing."""
    slot = ord(part) - ord("e")
    assert 0 <= slot < 4, part
    fs = volume(root)
    fs_sectors = len(fs) // SECTOR
    entries = [(FS_AT + i * GAP, GAP, 0xda) for i in range(slot)]
    at = FS_AT + slot * GAP
    entries.append((at, fs_sectors, 0x83))
    mbr = bytearray(SECTOR)
    for i, (start, size, kind) in enumerate(entries):
        struct.pack_into("<B3sB3sII", mbr, 446 + 16 * i, 0, b"\xff\xff\xfe", kind,
                         b"\xff\xff\xfe", start, size)
    mbr[510:512] = b"\x55\xaa"
    disk = os.path.join(tmp, "wd0%s.img" % part)
    with open(disk, "wb") as f:
        f.truncate((at + fs_sectors) * SECTOR)
        f.write(mbr)
        f.seek(at * SECTOR)
        f.write(fs)
    return disk


def root_disk(tmp, root, part):
    """The disk whose partition part holds the root image's volume."""
    if part == "a":
        return wd0a_disk(tmp, root)
    return mbr_disk(tmp, root, part)


if __name__ == "__main__":
    import shutil
    import sys
    import tempfile
    with tempfile.TemporaryDirectory() as tmp:
        shutil.move(root_disk(tmp, sys.argv[1], sys.argv[3] if len(sys.argv) > 3 else "a"),
                    sys.argv[2])
