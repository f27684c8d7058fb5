"""A disk whose label's 'a' is the ext2 volume of the boot tests' root
image (its first partition, from sector 2048): the HDL-G's wd0a."""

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


def wd0a_disk(tmp, root):
    """The root image's ext2 volume (its first partition, from sector
    2048) as 'a' of a labelled disk."""
    with open(root, "rb") as f:
        f.seek(FS_AT * SECTOR)
        fs = f.read()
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


if __name__ == "__main__":
    # wd0a_disk.py ROOT_IMAGE OUT: the disk made from ROOT_IMAGE at OUT.
    import shutil
    import sys
    import tempfile
    with tempfile.TemporaryDirectory() as tmp:
        shutil.move(wd0a_disk(tmp, sys.argv[1]), sys.argv[2])
