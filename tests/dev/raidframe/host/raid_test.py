#!/usr/bin/env python3
"""RAID sets on the booted board: the first program of a root image drives
RAID 0, 1 and 5 sets over partitions of wd0 and wd1 through the control
ioctls and prints one line per answer; afterwards the components are read
from the host images and compared with a model of the layouts (where each
array sector and its parity live) and with the component-label table.

A second run of the program's fault variant puts failing sector ranges
(the disk model's machine option) under two columns of a RAID 5 set; a
third runs a mirror over two components of 100 MiB for the parity map.

    raid_test.py BUILD_DIR PROGRAM FAULT_PROGRAM MKROOTIMG IMAGES_DIR BIG_PROGRAM
"""

import os
import re
import shutil
import struct
import subprocess
import sys

build, program, fault_program, mkroot, images, big_program = sys.argv[1:7]
failures = []
EINVAL, ENXIO, ENODEV, EBUSY, EBADF, ENOENT = 22, 6, 19, 16, 9, 2
SECTOR = 512
PROTECTED = 64
COMP = 1088                      # sectors per component partition
WD0 = {"f": 32768, "g": 34816, "h": 36864}   # partition starts on the root disk
WD1 = {"e": 2048, "f": 4096, "g": 6144, "h": 8192}

# ComponentLabel: 98 native 32-bit words; the named ones by word index.
LABEL_FIELDS = {"version": 0, "serialNumber": 1, "modCounter": 2, "row": 3, "column": 4,
                "numRows": 5, "numColumns": 6, "clean": 7, "status": 8,
                "sectorsPerStripeUnit": 9, "parityConfig": 12, "blockSize": 14,
                "numBlocks": 15, "partitionSize": 16, "parityMapModCount": 17,
                "autoconfigure": 50, "rootPartition": 51, "lastUnit": 52,
                "numBlocksHi": 54, "partitionSizeHi": 55,
                "parityMapFlags": 18, "parityMapTickMs": 19, "parityMapCooldown": 20,
                "parityMapRegions": 21}


def label_at(img, start):
    area = img[start * SECTOR + 16384:start * SECTOR + 16384 + 1024]
    words = struct.unpack("<98i", area[:392])
    lab = {k: words[i] for k, i in LABEL_FIELDS.items()}
    lab["tail_zero"] = area[392:] == bytes(632)
    lab["map_clean"] = img[start * SECTOR + 17408:start * SECTOR + 17408 + 512] == bytes(512)
    return lab


def sector_data(sector, gen):
    return bytes(((sector * 7 + i * 13 + gen * 101 + (i >> 7)) & 0xff) for i in range(SECTOR))


def gens_of(total, writes):
    g = [1] * total
    for start, n, gen in writes:
        for s in range(start, start + n):
            g[s] = gen
    return g


def map_raid5(a, n, su):
    """(data column, component sector), (parity column, sector) of array sector a."""
    u, o = divmod(a, su)
    d = n - 1
    return (u % n, (u // d) * su + o), (d - (u // d) % n, (u // d) * su + o)


def comp_sector(img, start, sec):
    off = (start + PROTECTED + sec) * SECTOR
    return img[off:off + SECTOR]


def answers(out):
    return dict(re.findall(r"^(raid\d\w* \S+) (-?\d+)$", out, re.M))


def expect(ans, name, want):
    got = ans.get(name)
    if got != str(want):
        failures.append("%s: want %s, got %s" % (name, want, got))


def check_labels(name, img, starts, serial, level, unit):
    mods = set()
    for col, start in enumerate(starts):
        lab = label_at(img, start)
        mods.add(lab["modCounter"])
        want = {"version": 2, "serialNumber": serial, "row": 0, "column": col, "numRows": 1,
                "numColumns": len(starts), "clean": 1, "status": 0, "sectorsPerStripeUnit": 16,
                "parityConfig": ord(level), "blockSize": 512, "numBlocks": COMP - PROTECTED,
                "partitionSize": COMP, "lastUnit": unit, "numBlocksHi": 0, "tail_zero": True,
                "parityMapModCount": lab["modCounter"],
                # A clean shutdown leaves a maintained map with no region marked.
                "parityMapFlags": 3, "parityMapTickMs": 40000, "parityMapCooldown": 8,
                "parityMapRegions": 1, "map_clean": True}
        for k, v in want.items():
            if lab[k] != v:
                failures.append("%s col %d label %s: want %s, got %s" % (name, col, k, v, lab[k]))
    if len(mods) != 1:
        failures.append("%s: labels carry different counters %s" % (name, mods))
    return mods.pop() if len(mods) == 1 else None


def recon_writes(total, gen):
    """The writes the program makes while a rebuild runs."""
    return [((k * 173 + 11) % (total - (1 + k % 16)), 1 + k % 16, gen) for k in range(24)]


def check_raid1(root):
    starts = [WD0["f"], WD0["g"]]
    total = (COMP - PROTECTED) // 16 * 16
    g = gens_of(total, [(100, 40, 2), (7, 3, 2)] + recon_writes(total, 4))
    bad = [a for a in range(total)
           if comp_sector(root, starts[0], a) != sector_data(a, g[a])
           or comp_sector(root, starts[1], a) != sector_data(a, g[a])]
    if bad:
        failures.append("raid1: %d sectors differ from the model (first %d)" % (len(bad), bad[0]))
    check_labels("raid1", root, starts, 4321, "1", 0)


def check_raid5(comp):
    starts = [WD1["e"], WD1["f"], WD1["g"]]
    su, n = 16, 3
    total = (COMP - PROTECTED) // su * su * (n - 1)
    two = [(32 * k, 8, 6) for k in range(24)] + [(32 * k + 20, 8, 7) for k in range(24)]
    before = ([(200, 1, 3), (517, 40, 3)] + two + [(300, 100, 2), (33, 2, 2), (1000, 64, 2)]
              + recon_writes(total, 4))
    g = gens_of(total, before + recon_writes(total, 5))
    bad = []
    for a in range(total):
        (col, sec), _ = map_raid5(a, n, su)
        if comp_sector(comp, starts[col], sec) != sector_data(a, g[a]):
            bad.append(a)
    if bad:
        failures.append("raid5: %d sectors differ from the model (first %d)" % (len(bad), bad[0]))
    # Parity: the model's parity sector is the XOR of the stripe's data, and
    # (independent of the model) every row of the three components XORs to 0.
    rows_bad = 0
    for sec in range(COMP - PROTECTED):
        x = bytes(SECTOR)
        for s in starts:
            x = bytes(p ^ q for p, q in zip(x, comp_sector(comp, s, sec)))
        if x != bytes(SECTOR):
            rows_bad += 1
    if rows_bad:
        failures.append("raid5: %d component rows do not XOR to zero" % rows_bad)
    for a in (0, 16, 32, 96, 2047):
        (col, sec), (pcol, psec) = map_raid5(a, n, su)
        if col == pcol or sec != psec:
            failures.append("raid5 model: address %d data and parity collide" % a)
    mod = check_labels("raid5", comp, starts, 55, "5", 1)
    # The spare served column 1: its label says so, with an older counter,
    # and its data area is the rebuilt column.
    spare = label_at(comp, WD1["h"])
    if spare["column"] != 1 or spare["serialNumber"] != 55 or spare["status"] != 0:
        failures.append("raid5 spare label: %r" % spare)
    if mod is not None and not spare["modCounter"] < mod:
        failures.append("raid5 spare label counter %d not below %d" % (spare["modCounter"], mod))
    # The spare holds column 1 as it was when the copy began: the writes
    # made meanwhile waited for the copy and went to the column alone.
    gb = gens_of(total, before)
    col1 = {}
    for a in range(total):
        (col, sec), (pcol, psec) = map_raid5(a, n, su)
        d = sector_data(a, gb[a])
        if col == 1:
            col1[sec] = d
        elif pcol == 1:
            col1[psec] = bytes(x ^ y for x, y in zip(col1.get(psec, bytes(SECTOR)), d))
    for sec in range(COMP - PROTECTED):
        if comp_sector(comp, WD1["h"], sec) != col1.get(sec, bytes(SECTOR)):
            failures.append("raid5: spare differs from column 1 before the copy at sector %d"
                            % sec)
            break


def make_comp(path):
    with open(path, "wb") as f:
        f.truncate(8 << 20)
    subprocess.run(["sfdisk", "-q", path],
                   input="label: dos\n".encode() + "".join(
                       "start=%d, size=%d, type=a9\n" % (WD1[p], COMP) for p in "efgh").encode(),
                   check=True)


def add_root_parts(root):
    """Partitions f, g and h after the root volume; wd0h is one sector
    smaller than the others: sizes that differ by the least they can."""
    with open(root, "r+b") as f:
        f.truncate(20 << 20)
    subprocess.run(["sfdisk", "-q", "--append", root],
                   input=("start=%d, size=%d, type=a9\nstart=%d, size=%d, type=a9\n"
                          "start=%d, size=%d, type=a9\n"
                          % (WD0["f"], COMP, WD0["g"], COMP, WD0["h"], COMP - 1)).encode(),
                   check=True)


def fault_run():
    root = os.path.join(images, "froot.img")
    comp = os.path.join(images, "fcomp.img")
    subprocess.run([mkroot, root, fault_program], check=True)
    add_root_parts(root)
    make_comp(comp)
    # Column 1 fails in stripe 12 (rows 192-207), column 2 later in stripe 50;
    # the mirror's wd0g where copyback writes its row 12.
    r1 = WD1["f"] + PROTECTED + 200
    r2 = WD1["g"] + PROTECTED + 800
    r3 = WD0["g"] + PROTECTED + 200
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", root, "--disk", comp,
                        "--disk-fault", "0,%s,%d,8" % (comp, r1),
                        "--disk-fault", "0,%s,%d,8" % (comp, r2),
                        "--disk-fault", "0,%s,%d,8" % (root, r3)],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    if "raid: done\n" not in out:
        failures.append("fault run did not finish")
    ans = answers(out)
    for name, want in (("raid5f configure", 0), ("raid5f pm-dirty-at-attach", 255),
                       ("raid5f bad-write-chunk", 25),
                       ("raid5f write-errors", 1), ("raid5f col1", 1), ("raid5f col2", 0),
                       ("raid5f read-chunk25", 5), ("raid5f verify-bad", 0),
                       ("raid5f add-spare", 0), ("raid5f fail-recon", 0),
                       ("raid5f recon-ended", 1), ("raid5f spare-back", 5),
                       ("raid5f col1-after", 1), ("raid5f shutdown", 0),
                       ("raid1c configure", 0), ("raid1c add-spare", 0),
                       ("raid1c fail-recon", 0), ("raid1c spared", 1), ("raid1c copyback", 0),
                       ("raid1c copyback-ended", 1), ("raid1c col1-still-spared", 4),
                       ("raid1c spare-in-use", 6), ("raid1c verify", 0),
                       ("raid1c shutdown", 0)):
        expect(ans, name, want)
    for msg in ("About to (re-)open the device: /dev/wd0g\n",
                "raid1: IO Error.  Marking /dev/wd1f as failed.\n",
                "raid1: IO failed after 5 retries.\n", "raid1: reconstruction failed.\n",
                "raid1: copyback write failed.  Aborting.\n",
                "raid1: Copyback failure.  Status: 1\n"):
        if msg not in out:
            failures.append("fault run: console lacks %r" % msg)
    with open(comp, "rb") as f:
        img = f.read()
    starts = [WD1["e"], WD1["f"], WD1["g"]]
    bad = 0
    for a in range(2048):
        if 1600 <= a < 1664:
            continue
        (col, sec), _ = map_raid5(a, 3, 16)
        if col == 1:
            # The failed column's sectors are what the survivors say.
            got = bytes(x ^ y for x, y in zip(comp_sector(img, starts[0], sec),
                                              comp_sector(img, starts[2], sec)))
        else:
            got = comp_sector(img, starts[col], sec)
        if got != sector_data(a, 1):
            bad += 1
    if bad:
        failures.append("fault run: %d sectors differ from the model" % bad)
    # The failed column's label keeps the counter of before its failure.
    labs = [label_at(img, s) for s in starts]
    if not labs[1]["modCounter"] < labs[0]["modCounter"] == labs[2]["modCounter"]:
        failures.append("fault run: counters %r" % [l["modCounter"] for l in labs])
    if os.environ.get("RAID_SHOW"):
        print(out)


def unreadable_map_run(clean_comp):
    """The set shut down cleanly has a trusted map with nothing marked; with
    one component's map area unreadable the map must come up all dirty."""
    root = os.path.join(images, "mroot.img")
    comp = os.path.join(images, "mcomp.img")
    subprocess.run([mkroot, root, fault_program], check=True)
    shutil.copyfile(clean_comp, comp)
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", root, "--disk", comp,
                        "--disk-fault", "0,%s,%d,1" % (comp, WD1["e"] + 17408 // SECTOR)],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    expect(answers(out), "raid5f pm-dirty-at-attach", 255)


BIG = 204800                     # sectors of a 100 MiB component partition
BIG_STARTS = (2048, 2048 + BIG)


def big_run():
    """Components of 100 MiB (data area 100 MiB less the reserved 32 KiB)
    hold three whole 25 MiB regions and a bit: the map has 3 regions."""
    root = os.path.join(images, "broot.img")
    comp = os.path.join(images, "bcomp.img")
    subprocess.run([mkroot, root, big_program], check=True)
    with open(comp, "wb") as f:
        f.truncate((BIG_STARTS[1] + BIG + 2048) * SECTOR)
    subprocess.run(["sfdisk", "-q", comp],
                   input=("label: dos\n" + "".join("start=%d, size=%d, type=a9\n" % (s, BIG)
                                                   for s in BIG_STARTS)).encode(), check=True)
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", root, "--disk", comp],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    if "raid: done\n" not in out:
        failures.append("big run did not finish")
    data = BIG - PROTECTED
    stripes = data // 16
    region = -(-stripes // 3) * 16
    ans = answers(out)
    for name, want in (("raid1big configure", 0), ("raid1big init-labels", 0),
                       ("raid1big size", data), ("raid1big pm-status", 0),
                       ("raid1big pm-regions", 3), ("raid1big pm-region-size", region),
                       ("raid1big pm-dirty-at-attach", 255), ("raid1big rewrite", 0),
                       ("raid1big rewrite-done", 1), ("raid1big pm-dirty-before", 0),
                       ("raid1big write", 8 * SECTOR), ("raid1big pm-dirty-after", 4),
                       ("raid1big shutdown", 0)):
        expect(ans, name, want)
    with open(comp, "rb") as f:
        for s in BIG_STARTS:
            f.seek(s * SECTOR + 16384)
            words = struct.unpack("<98i", f.read(392))
            if words[LABEL_FIELDS["parityMapRegions"]] != 3 or words[LABEL_FIELDS["clean"]] != 1:
                failures.append("big run: label at %d has regions %d clean %d"
                                % (s, words[LABEL_FIELDS["parityMapRegions"]],
                                   words[LABEL_FIELDS["clean"]]))
            # The write landed in the last region on both halves of the mirror.
            f.seek((s + PROTECTED + 2 * region + 5) * SECTOR)
            if f.read(SECTOR) != sector_data(2 * region + 5, 9):
                failures.append("big run: written sector not on the component at %d" % s)
    if os.environ.get("RAID_SHOW"):
        print(out)


def main():
    os.makedirs(images, exist_ok=True)
    fault_run()
    big_run()
    root = os.path.join(images, "root.img")
    subprocess.run([mkroot, root, program], check=True)
    add_root_parts(root)
    comp = os.path.join(images, "comp.img")
    make_comp(comp)
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", root, "--disk", comp],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    err = p.stderr.decode(errors="replace")
    if p.returncode != 0 or "the board halted" not in err or "raid: done\n" not in out:
        failures.append("run: status %d, %r" % (p.returncode, err[-2000:]))
    ans = answers(out)
    for name, want in (
            ("raid2c spares-11", EINVAL),
            ("raid2c openclose-configure", 0), ("raid2c openclose-parity", 1),
            ("raid2c engine-priority", 221), ("raid2c raidio-priority", 221),
            ("raid2c closed-clean", 1),
            ("raid2c closed-counter-advanced", 1), ("raid2c opened-clean", 0),
            ("raid2c opened-counter-advanced", 1), ("raid2c openclose-shutdown", 0),
            ("raid2c uneven-configure", 0),
            ("raid2c uneven-size", 2 * 1016), ("raid2c uneven-shutdown", 0),
            ("raid2c serial-configure", 0), ("raid2c serial-init", 0), ("raid2c serial-shutdown", 0),
            ("raid2c serial-9", 0), ("raid2c serial-7779", 0), ("raid2c serial-7779-col3", 1),
            ("raid2c serial-7779-col2", 0), ("raid2c serial-7779-shutdown", 0),
            ("raid2c serial-7799", EINVAL), ("raid2c serial-7799-forced", 0),
            ("raid2c serial-7799-shutdown", 0),
            ("raid2c mod-col0-behind", 0), ("raid2c mod-col0-behind-col0", 1),
            ("raid2c mod-col0-behind-col1", 0), ("raid2c mod-col0-behind-col2", 0),
            ("raid2c mod-col0-behind-col3", 0), ("raid2c mod-col0-behind-mended", 0),
            ("raid2c mod-col3-ahead", 0), ("raid2c mod-col3-ahead-col0", 0),
            ("raid2c mod-col3-ahead-col1", 0), ("raid2c mod-col3-ahead-col2", 0),
            ("raid2c mod-col3-ahead-col3", 1), ("raid2c mod-col3-ahead-mended", 0),
            ("raid2c mod-two-two", EINVAL), ("raid2c mod-two-two-mended", 0),
            ("raid2c mod-three", EINVAL), ("raid2c mod-three-mended", 0),
            ("raid2c padded-name", 0), ("raid2c padded-name-col0", 0),
            ("raid2c padded-name-devname", 1), ("raid2c padded-name-shutdown", 0),
            ("raid2c label-col-minus1", EINVAL), ("raid2c label-col-3", 0),
            ("raid2c label-col-3-column", 3), ("raid2c label-col-4", EINVAL),
            ("raid2c fail-col-minus1", EINVAL), ("raid2c fail-col-4", EINVAL),
            ("raid2c rebuild-col-minus1", EINVAL), ("raid2c rebuild-col-4", EINVAL),
            ("raid2c bounds-col3", 0),
            ("raid2c set-autoconfig", 0), ("raid2c set-root", 0),
            ("raid2c switches-on-disk", 4), ("raid2c switches-in-new-labels", 4), ("raid2c switches-off-disk", 4),
            ("raid0 su0", EINVAL), ("raid0 cols0", EINVAL), ("raid0 cols41", EINVAL),
            ("raid0 raid5-one-column", EINVAL), ("raid0 absent-configure", 0),
            ("raid0 absent-status", 1), ("raid0 absent-named", 1), ("raid0 absent-shutdown", 0),
            ("raid0 configure", 0), ("raid0 size-with-settings", 2048), ("raid0 fail", EINVAL),
            ("raid0 recon-status", 100), ("raid0 keep-totals", 0), ("raid0 reset-totals", 0),
            ("raid0 write", 20 * 512), ("raid0 get-totals", 0), ("raid0 totals-user", 1),
            ("raid0 totals-entries", 1), ("raid0 totals-physio", 3), ("raid0 totals-recon", 0),
            ("raid0 totals-histogram", 1), ("raid0 totals-unkept", 1), ("raid0 reset-again", 0),
            ("raid0 totals-zeroed", 1), ("raid0 shutdown", 0),
            ("raid0 info50-unconfigured", ENODEV), ("raid0 unconf-get-size", ENXIO),
            ("raid0 unconf-label", ENXIO), ("raid0 unconf-disk-info", EINVAL),
            ("raid0 unconf-unknown-r", EINVAL), ("raid0 configure50-cols41", EINVAL),
            ("raid0 configure50", 0), ("raid0 configure50-again", EINVAL),
            ("raid0 size50", 2048), ("raid0 info50", 0), ("raid0 info", 0),
            ("raid0 info50-cols", 2), ("raid0 info50-ndevs", 2), ("raid0 info50-nspares", 1),
            ("raid0 info50-col1-name", 1), ("raid0 info50-spare-name", 1),
            ("raid0 info50-spare-status", 5), ("raid0 info50-agrees", 1),
            ("raid0 shutdown50", 0),
            ("raid8 open", ENXIO),
            ("raid1 configure", 0), ("raid1 configure-again", EINVAL), ("raid1 size", 1024),
            ("raid1 init-labels", 0), ("raid1 rewrite", 0), ("raid1 rewrite-done", 1),
            ("raid1 verify", 0), ("raid1 fail", 0), ("raid1 failed", 1),
            ("raid1 verify-degraded", 0), ("raid1 verify-degraded-write", 0),
            ("raid1 rebuild", 0), ("raid1 writes-during-recon", 1), ("raid1 rebuilt", 1), ("raid1 recon-status", 1),
            ("raid1 verify-rebuilt", 0), ("raid1 shutdown", 0),
            ("raid5 layout-10001", EINVAL), ("raid5 recon-unit-2", EINVAL),
            ("raid5 configure", 0), ("raid5 size", 2048), ("raid5 disk-info", 0),
            ("raid5 init-labels", 0), ("raid5 rewrite", 0), ("raid5 rewrite-done", 1),
            ("raid5 parity-good", 1), ("raid5 verify", 0),
            ("raid5 verify-two-writers", 0), ("raid5 bytes-1000", EINVAL),
            ("raid5 wedge-add", 0), ("raid5 part-a-with-wedge", EBUSY), ("raid5 wedge-del", 0),
            # without wedges the default label has no partition a
            ("raid5 part-a-without-wedge", ENXIO),
            ("raid5 sync-cache", 0), ("raid5 get-strategy", 0), ("raid5 strategy-was-fcfs", 1),
            ("raid5 set-strategy-disksort", 0), ("raid5 set-strategy-unknown", ENOENT),
            ("raid5 set-strategy-param", EINVAL), ("raid5 strategy-now-disksort", 1),
            ("raid5 ro-open", 1), ("raid5 ro-set-strategy", EBADF), ("raid5 ro-write-label", EBADF),
            ("raid5 ro-sync-cache", 0),
            ("raid5 pm-status", 0), ("raid5 pm-enabled", 1), ("raid5 pm-regions", 1),
            ("raid5 pm-region-size", 2048), ("raid5 pm-dirty", 1), ("raid5 pm-writes-begun", 1),
            ("raid5 pm-cooldown-129", EINVAL), ("raid5 pm-tick-5", EINVAL),
            ("raid5 pm-count-5000", EINVAL), ("raid5 pm-keep", 0),
            ("raid5 add-spare-one-short", EINVAL), ("raid5 add-spare", 0), ("raid5 remove-spare", 0), ("raid5 fail-col3", EINVAL),
            ("raid5 fail", 0), ("raid5 failed", 1), ("raid5 verify-degraded", 0),
            ("raid5 verify-degraded-write", 0), ("raid5 rewrite-degraded", 0),
            ("raid5 rewrite-degraded-done", 1), ("raid5 fail-recon", 0),
            ("raid5 writes-during-recon", 1), ("raid5 spared", 1),
            ("raid5 recon-status", 1), ("raid5 verify-spared", 0), ("raid5 spare-label", 0),
            ("raid5 spare-label-column", 1), ("raid5 label-col4", EINVAL),
            ("raid5 copyback", 0), ("raid5 writes-during-copyback", 1), ("raid5 copied", 1), ("raid5 copyback-status", 1),
            ("raid5 spare-free", 5), ("raid5 verify-copied", 0), ("raid5 copyback-none", 0),
            ("raid5 copyback-none-ended", 1), ("raid5 shutdown", 0)):
        expect(ans, name, want)
    # Three columns of 16-sector units over 2048 sectors: 32 sectors a
    # track, 4 tracks a column, 5 whole cylinders.
    m = re.search(r"raid5 disk-info-begin\n(.*?)raid5 disk-info-end\n", out, re.S)
    geom = dict(re.findall(r"<key>([a-z-]+)</key>\s*<integer>(\w+)</integer>", m.group(1))) if m else {}
    if m is None or "<key>geometry</key>" not in m.group(1):
        failures.append("no disk-info record with a geometry")
    for key, want in (("sectors-per-unit", 2048), ("sector-size", 512), ("sectors-per-track", 32),
                      ("tracks-per-cylinder", 12), ("cylinders-per-unit", 5)):
        if key not in geom or int(geom[key], 0) != want:
            failures.append("disk-info %s: %r, want %d" % (key, geom.get(key), want))
    if "sizePercentage" in out:
        failures.append("a debug setting after the first empty entry was applied")
    for msg in ("raid1: no disks need copyback\n", "About to (re-)open the device: /dev/wd1f\n",
                "WARNING: truncating disk at c 0 to 1023 blocks\n",
                "WARNING: truncating disk at c 2 to 1023 blocks\n",
                "Spare disk /dev/wd0h (1023 blocks) is too small to serve as a spare "
                "(need 1024 blocks)\n",
                "Hosed component: /dev/wd1h\n", "raid2: Ignoring /dev/wd1h\n",
                "raid2: Component /dev/wd1g being configured at col: 2\n"
                "         Column: 2 Num Columns: 4\n",
                "raid1: RAID Level 5\n", "raid1: Total Sectors: 2048 (1 MB)\n",
                "raid0: detached\n", "raid1: detached\n", "raid2: detached\n",
                "raid0: Device already configured!\n", "raid2: Invalid sectorsPerStripeUnit: 0\n",
                "raid1: Invalid StripeUnitsPerReconstructUnit: 2\n",
                "raid1: Reconstruction of disk at col 1 completed\n",
                "raid0: Reconstruction of disk at col 0 completed\n",
                "RECON: initiating reconstruction on col 1 -> spare at col 3\n",
                "raid0: initiating in-place reconstruction on column 0\n",
                "raid2: Components: /dev/wd1e component1[**FAILED**] /dev/wd1f\n",
                "Ignoring missing component at column 1\n",
                "raid1: Error re-writing parity (4)!\n",
                "raid1: cooldown 129 out of range\n", "raid1: tick time 5ms out of range\n",
                "raid1: region count 5000 too large (more than 4096)\n",
                "[Set debug variable protectedSectors to 64]\n",
                "[Set debug variable diskDebug to 1]\n", 'Unknown debug string "noSuchTunable"\n',
                "[Set debug variable showXorCallCounts to 1]\n",
                "[Set debug variable shutdownDebug to 1]\n",
                "raid2: shutting down: waiting for background work\n",
                "raid2: shutting down: components, queues, engine, layout\n",
                "Call counts for n-way xor routines:  0 0 0 0 0 0 0 0 0 0 \n",
                "Disk at col 0: dev /dev/wd1e numBlocks 1024 blockSize 512 (0 MB)\n",
                "Disk at col 1: dev /dev/wd1f numBlocks 1024 blockSize 512 (0 MB)\n"):
        if msg not in out:
            failures.append("console lacks %r" % msg)
    with open(root, "rb") as f:
        check_raid1(f.read())
    with open(comp, "rb") as f:
        check_raid5(f.read())
    unreadable_map_run(comp)
    if os.environ.get("RAID_SHOW"):
        print(out)
    for f in failures:
        print(f)
    if failures:
        print("--- console ---\n" + out)
    return 1 if failures else 0


sys.exit(main())
