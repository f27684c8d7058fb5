#!/usr/bin/env python3
"""FAT on the booted board: images mkfs.fat made and mcopy filled are the
second disk; the root image's first program mounts them from /dev/wd1c,
lists and reads them, writes to them, and the volumes are checked
afterwards with fsck.fat -n and read back with mtools.

    fat_board_test.py BUILD_DIR PROGRAM MKROOTIMG IMAGES_DIR
"""

import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys

build, program, mkroot, images = sys.argv[1:5]
EINVAL, EISDIR, ENOTEMPTY, EFBIG, ENOSPC, ESTALE = 22, 21, 66, 27, 28, 70
ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="0")
DOTDOT = []  # volume, directory, ".." listed, parent's stat


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from hostpeer.fnv import fnv1a  # noqa: E402


def make_tree(root, big, short=False):
    files = {
        "readme.txt": b"read me\n",
        "Long File Name.txt": b"a long name\n" * 100,
        "empty": b"",
        "a/b/c/d/e/f/deep file.dat": bytes(range(256)) * 40,
        "dir with spaces/UPPER.TXT": b"upper\n",
        "dir with spaces/MiXeD.Case.name": b"mixed\n" * 1000,
        "sizes/one": b"1",
        "sizes/cluster-ish": os.urandom(4096),
        "sizes/odd": os.urandom(70001),
    }
    if big:
        files["sizes/eight-mib.bin"] = os.urandom(8 << 20)
    if short:
        files = {"readme.txt": files["readme.txt"], "empty": b"",
                 "sizes/odd": files["sizes/odd"], "a/b/c/one": b"1"}
    for name, data in files.items():
        p = os.path.join(root, name)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)
    return files


def bpb(img):
    with open(img, "rb") as f:
        bs = f.read(512)
    bps, spc, res, nfat, rootent, tot16, _, fatsz16 = struct.unpack_from("<HBHBHHBH", bs, 11)
    tot32, fatsz32 = struct.unpack_from("<II", bs, 32)
    total = tot16 or tot32
    fatsz = fatsz16 or fatsz32
    rootsec = (rootent * 32 + bps - 1) // bps
    data = res + nfat * fatsz + rootsec
    return (total - data) // spc + 1


def mk(img, sectors, opts):
    if os.path.exists(img):
        os.unlink(img)
    with open(img, "wb") as f:
        f.truncate(sectors * 512)
    subprocess.run(["mkfs.fat"] + opts + [img], check=True, capture_output=True)


def run_board(root, img):
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", root, "--disk",
                        img], stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
    return p, p.stdout.decode(errors="replace").replace("\r", "")


def mtools(*args):
    return subprocess.run(list(args), capture_output=True, env=ENV)


def check(name, img, mode, files, failures, expect_max=None, fat32=False, shrink=0):
    def fail(msg):
        failures.append("%s: %s" % (name, msg))

    with open(os.path.join(images, "mode.txt"), "w") as f:
        f.write(mode)
    mtools("mcopy", "-o", "-i", img, os.path.join(images, "mode.txt"), "::/mode.txt")
    mtools("mcopy", "-o", "-i", img, os.path.join(images, "mode.txt"), "::/LONGFI~1.TXT")
    r = mtools("mcopy", "-s", "-i", img, os.path.join(images, "src-" + name, "src"), "::")
    if r.returncode != 0:
        fail("mcopy: %s" % r.stderr.decode())
    if shrink:
        # Fewer clusters than mkfs.fat makes for this type: the 16-bit
        # total is cut after the fill.
        with open(img, "r+b") as f:
            f.seek(19)
            tot = struct.unpack("<H", f.read(2))[0]
            f.seek(19)
            f.write(struct.pack("<H", tot - shrink))
    nomirror = name.endswith("nomirror")
    if nomirror:
        with open(img, "r+b") as f:
            bs = f.read(512)
            f.seek(40)
            f.write(struct.pack("<H", 0x0081))
        res, fatsz = struct.unpack_from("<H", bs, 14)[0], struct.unpack_from("<I", bs, 36)[0]
        fat_at, fat_len = res * 512, fatsz * 512
        with open(img, "rb") as f:
            f.seek(fat_at)
            fat0 = f.read(fat_len)
    if expect_max is not None and bpb(img) != expect_max:
        fail("max cluster %d, not %d" % (bpb(img), expect_max))
    root = os.path.join(images, "root.img")
    # fsck.fat finds fault with the label area mkfs.fat -A leaves: the
    # Atari volume must only come back as it went.
    before = subprocess.run(["fsck.fat", "-n", img], capture_output=True).stdout
    p, out = run_board(root, img)
    if p.returncode != 0 or "fat: done\n" not in out:
        fail("run: status %d\n%s" % (p.returncode, p.stderr.decode()[-3000:]))

    def line(key):
        m = re.search("^" + re.escape(key) + " (.*)$", out, re.M)
        return m.group(1).strip() if m else None

    def want(key, value):
        got = line(key)
        if got != str(value):
            fail("%s: want %r, got %r" % (key, value, got))

    gemdos = name == "gemdos"
    want("mount", EINVAL if gemdos else 0)
    if gemdos:
        want("mount-gemdos", 0)
    # The node exists (a node is not read: EINVAL); an absent one is ENOENT.
    want("sysctl-msdosfs", -EINVAL)
    want("sysctl-none", -2)
    want("lookup-lower", 0)
    if not gemdos:
        want("lookup-long", -2)
        want("lookup-short", 0)
        want("lookup-src-long", 0)
    want("lookup-longer", -2)
    want("lookup-shorter", -2)
    # The walk equals the source tree: names, sizes, checksums.
    seen = {}
    dirs = set()
    for m in re.finditer(r"^F /mnt/src/(.*) (\d+) (\d+) ([0-9a-f]{8}) *$", out, re.M):
        seen[m.group(1)] = (int(m.group(2)), int(m.group(3)), int(m.group(4), 16))
    for m in re.finditer(r"^D /mnt/src/(.*)$", out, re.M):
        dirs.add(m.group(1).strip())
    # Short names mcopy stored without a long name show in upper case;
    # every name with a long name shows exactly.
    def canon(rel):
        return "/".join(p.lower() if p == p.upper() else p for p in rel.split("/"))
    seen = {canon(k): v for k, v in seen.items()}
    dirs = {canon(d) for d in dirs}
    files = {canon(k): v for k, v in files.items()}
    for rel, data in files.items():
        if rel not in seen:
            fail("walk misses %r" % rel)
            continue
        size, got, h = seen[rel]
        if size != len(data) or got != len(data) or h != fnv1a(data):
            fail("%s: size %d read %d sum %08x, source %d %08x" % (rel, size, got, h,
                                                                  len(data), fnv1a(data)))
    extra = set(seen) - set(files)
    if extra:
        fail("walk has extra files %r" % sorted(extra))
    wantdirs = set()
    for rel in files:
        parts = rel.split("/")[:-1]
        for i in range(1, len(parts) + 1):
            wantdirs.add("/".join(parts[:i]))
    if dirs != wantdirs:
        fail("dirs %r, source %r" % (sorted(dirs), sorted(wantdirs)))

    # Each directory's ".." in its listing is the number stat gives its
    # parent: the root's for the root itself and for its children.
    listed = {m.group(1): (int(m.group(2)), int(m.group(3)))
              for m in re.finditer(r"^U (.+) (\d+) (\d+) *$", out, re.M)}
    wantu = {"/mnt", "/mnt/src"} | {"/mnt/src/" + d for d in dirs}
    if "w" in mode:
        wantu |= {"/mnt/w", "/mnt/w/keep", "/mnt/w/keep/Moved Directory",
                  "/mnt/w/keep/Moved Directory/s"}
    canon_listed = {canon(k): v for k, v in listed.items()}
    for d in sorted(wantu):
        got = canon_listed.get(canon(d))
        DOTDOT.append((name, d, got and got[0], got and got[1]))
        if got is None or got[1] == 0 or got[0] != got[1]:
            fail("'..' of %s: listed %s, parent's stat %s" % (
                d, got and got[0], got and got[1]))

    want("getargs", 0)
    want("getargs-version", 3)
    want("getargs-fspec", 0)
    want("update-short", 0)
    want("getargs-names", 1 if gemdos else 3)
    want("update-nospec", EINVAL)
    want("unmount", 0)
    if not gemdos:
        want("mount-v1", 0)
        want("v1-dirmask", 0o755)
        want("v1-gmtoff", 0)

    if "w" in mode:
        for key in ("mkdir-w", "create", "mkdir", "rmdir", "mkdir-keep", "create-x",
                    "gap-zeros", "create-3", "ftruncate", "create-ro", "chmod-ro",
                    "create-rw", "chmod-rw1", "chmod-rw2", "create-a", "mkdir-d1",
                    "mkdir-d1s", "rename-file", "rename-dir", "rename-over", "mkdir-cross",
                    "cross-bad", "create-small", "cut-50", "grow-200", "regrown-zeros",
                    "rmdir-deleted-only", "unlink-open", "create-again", "old-open-reads",
                    "new-reads"):
            want(key, 1 if key in ("gap-zeros", "regrown-zeros", "old-open-reads",
                                   "new-reads") else 0)
        want("pwrite-gap", 1)
        want("efbig", -EFBIG)
        want("efbig2", -EFBIG)
        want("chown", -EINVAL)
        want("ro-mode", 0o555)
        want("rename-file-onto-dir", -EISDIR)
        want("rename-dir-onto-full", -ENOTEMPTY)
        want("rename-dir-into-own", -EINVAL)
        want("rmdir-full", -ENOTEMPTY)
        want("getdents-31", -EINVAL)
        want("getdents-40", -EINVAL)
        want("root-first", 1)
        want("root-second", 1)
        # mtools sees the changes.
        big = b"".join(bytes(((i * 13 + k) & 0xff) for i in range(65536)) for k in range(16))
        r = mtools("mtype", "-i", img, "::/w/big.bin")
        if r.stdout != big:
            fail("mtype big.bin: %d bytes" % len(r.stdout))
        if line("big-written") != "%08x" % fnv1a(big):
            fail("big-written %r" % line("big-written"))
        r = mtools("mtype", "-i", img, "::/w/keep/Renamed Long Name.txt")
        if r.stdout != b"hello fat\n":
            fail("renamed file: %r %r" % (r.stdout, r.stderr))
        r = mtools("mdir", "-a", "-b", "-i", img, "::/w/keep/Moved Directory")
        if r.returncode != 0 or not r.stdout.decode().strip().rstrip("/").endswith("/s"):
            fail("moved directory: %r %r" % (r.stdout, r.stderr))
        r = mtools("mtype", "-i", img, "::/w/three.bin")
        if r.stdout != b"\x00":
            fail("three.bin: %r" % r.stdout[:8])
        r = mtools("mtype", "-i", img, "::/w/a.txt")
        if r.stdout != b"w":
            fail("a.txt after rename over: %r" % r.stdout)
        r = mtools("mattrib", "-i", img, "::/w/ro.txt", "::/w/a.txt")
        attrs = r.stdout.decode()
        ro = [l for l in attrs.splitlines() if "ro.txt" in l]
        rw = [l for l in attrs.splitlines() if "a.txt" in l]
        if not ro or "R" not in ro[0].split("::")[0]:
            fail("mattrib ro.txt: %r" % attrs)
        if not rw or "R" in rw[0].split("::")[0]:
            fail("mattrib a.txt: %r" % attrs)
        r = mtools("mdir", "-b", "-i", img, "::/w/cross")
        names = sorted(os.path.basename(l) for l in r.stdout.decode().splitlines() if l.strip())
        count = int(line("cross-count") or 0)
        wantn = sorted("a long name of forty-odd characters %03d.txt" % i
                       for i in range(0, count, 2))
        if names != wantn:
            fail("cross: %r" % names[:6])
        r = mtools("mdir", "-b", "-i", img, "::/w")
        listed = sorted(os.path.basename(l.rstrip("/")) for l in r.stdout.decode().splitlines()
                        if l.strip())
        wantw = sorted(["gap.bin", "three.bin", "big.bin", "ro.txt", "a.txt", "keep", "cross",
                        "small.bin", "open.bin"] +
                       (["doomed.txt"] if "h" in mode else []))
        if listed != wantw:
            fail("w lists %r" % listed)
        r = mtools("mdir", "-i", img, "::/w/gap.bin")
        if "100001" not in r.stdout.decode():
            fail("gap.bin size: %r" % r.stdout)
    if "r" in mode:
        want("rootfull-errno", ENOSPC)
    if "h" in mode:
        want("getfh", 0)
        want("fhopen", 0)
        want("fhopen-len12", -EINVAL)
        want("fhopen-deleted", -ESTALE)
        want("fhopen-remount", -ESTALE)
    if "u" in mode:
        # Read-only, then writable, then read-only again.
        for key, value in (("mount-ro", 0), ("create-ro-mount", -30), ("upgrade", 0),
                           ("create-upgraded", 0), ("downgrade", 0),
                           ("create-downgraded", -30), ("unmount-up", 0)):
            want(key, value)
        r = mtools("mtype", "-i", img, "::/up.txt")
        if r.stdout != b"u":
            fail("up.txt after the upgrade: %r" % r.stdout)
    if "t" in mode:
        for key in ("unmount-tz", "mount-tz", "create-tz1", "unmount-tz1", "mount-tz0",
                    "create-tz0"):
            want(key, 0)
        r = mtools("mdir", "-i", img, "::/")
        times = dict(re.findall(r"^TZ(\d)\s+TXT\s+\d+\s+\S+\s+(\d+):", r.stdout.decode(), re.M))
        if len(times) != 2 or (int(times["1"]) - int(times["0"])) % 24 != 1:
            fail("offset 3600 shows as %r\n%s" % (times, r.stdout.decode()))
    if nomirror:
        with open(img, "rb") as f:
            f.seek(fat_at)
            now0, now1 = f.read(fat_len), f.read(fat_len)
        if now0 != fat0:
            fail("FAT copy 0 changed with mirroring off")
        if now1 == fat0:
            fail("FAT copy 1 did not change")
        # fsck.fat reads the copies alike: check the active one in both.
        shutil.copy(img, img + ".fsck")
        with open(img + ".fsck", "r+b") as f:
            f.seek(fat_at)
            f.write(now1)
            f.seek(40)
            f.write(struct.pack("<H", 0))
        img = img + ".fsck"
    r = subprocess.run(["fsck.fat", "-n", "-v", img], capture_output=True)
    if name == "gemdos":
        if subprocess.run(["fsck.fat", "-n", img], capture_output=True).stdout != before:
            fail("fsck.fat sees the Atari volume changed")
    elif r.returncode != 0 and not shrink:
        fail("fsck.fat -n: %d\n%s" % (r.returncode, r.stdout.decode(errors="replace")[-3000:]))
    if fat32:
        # The free count the kernel keeps in FSInfo is fsck's.
        m = re.search(r"(\d+)/(\d+) clusters", r.stdout.decode())
        with open(img, "rb") as f:
            bs = f.read(512)
            fsinfo = struct.unpack_from("<H", bs, 48)[0]
            f.seek(fsinfo * struct.unpack_from("<H", bs, 11)[0])
            fs = f.read(512)
        free = struct.unpack_from("<I", fs, 488)[0]
        if m and free != int(m.group(2)) - int(m.group(1)):
            fail("FSInfo free %d, fsck %s" % (free, m.group(0)))
    if any(f.startswith(name + ":") for f in failures):
        failures.append("--- console %s ---\n%s" % (name, out[-6000:]))


def patch(img, at, fmt, value):
    with open(img, "r+b") as f:
        f.seek(at)
        f.write(struct.pack(fmt, value))


def loop_chain(img, entry_name):
    """Points the first cluster of a root entry (FAT16) at itself."""
    with open(img, "rb") as f:
        bs = f.read(512)
        bps, spc, res, nfat, rootent = struct.unpack_from("<HBHBH", bs, 11)
        fatsz = struct.unpack_from("<H", bs, 22)[0]
        f.seek((res + nfat * fatsz) * bps)
        root = f.read(rootent * 32)
    for i in range(0, len(root), 32):
        if root[i:i + 11] == entry_name:
            cl = struct.unpack_from("<H", root, i + 26)[0]
            for k in range(nfat):
                patch(img, (res + k * fatsz) * bps + 2 * cl, "<H", cl)
            return
    raise RuntimeError("no entry %r" % entry_name)


def crafted(images, failures):
    """Damaged volumes are refused or give errors: never a crash or a hang."""
    root = os.path.join(images, "root.img")
    cases = [
        ("no-signature", lambda img: patch(img, 510, "<H", 0), EINVAL),
        ("sectors-per-track-64", lambda img: patch(img, 24, "<H", 64), EINVAL),
        ("sector-256", lambda img: patch(img, 11, "<H", 256), EINVAL),
        ("data-past-end", lambda img: patch(img, 22, "<H", 0x7000), EINVAL),
        ("looping-directory", lambda img: loop_chain(img, b"SRC        "), 0),
    ]
    for name, fn, errno in cases:
        img = os.path.join(images, "crafted-" + name + ".img")
        mk(img, 8000, ["-F", "16", "-s", "1"])
        src = os.path.join(images, "src-crafted", "src")
        if not os.path.exists(src):
            make_tree(src, big=False)
        mtools("mcopy", "-s", "-i", img, src, "::")
        fn(img)
        p, out = run_board(root, img)
        m = re.search(r"^mount (-?\d+)", out, re.M)
        if p.returncode != 0 or "fat: done\n" not in out:
            failures.append("crafted %s: status %d\n%s" % (name, p.returncode, out[-3000:]))
        elif m is None or int(m.group(1)) != errno:
            failures.append("crafted %s: mount %r, want %d" % (name, m and m.group(1), errno))
    fat32 = os.path.join(images, "crafted-fat32-root.img")
    mk(fat32, 140000, ["-F", "32", "-s", "1"])
    patch(fat32, 44, "<I", 0x0ffffff0)
    p, out = run_board(root, fat32)
    if "mount %d\n" % EINVAL not in out or "fat: done\n" not in out:
        failures.append("crafted fat32 root cluster: %s" % out[-2000:])
    return len(cases) + 1


def lfn_checksum(short11):
    """The long-name checksum of a short name, as the format defines it."""
    s = 0
    for c in short11:
        s = (((s & 1) << 7) + (s >> 1) + c) & 0xFF
    return s


def long_names(images, failures):
    """Long names whose checksum does not match their short entry: all
    slots wrong, or only one of two. mtools' checksums are first checked
    against the format's; the damaged names read under their short names,
    a sound one beside them (a directory's) as written."""
    root = os.path.join(images, "root.img")
    img = os.path.join(images, "long-names.img")
    mk(img, 8000, ["-F", "16", "-s", "1"])
    src = os.path.join(images, "src-long-names", "src")
    files = make_tree(src, big=False)
    mtools("mcopy", "-s", "-i", img, src, "::")
    with open(img, "rb") as f:
        data = bytearray(f.read())
    bps, spc, res, nfat, rootent = struct.unpack_from("<HBHBH", data, 11)
    fatsz = struct.unpack_from("<H", data, 22)[0]
    fat_at = res * bps
    rootdir = (res + nfat * fatsz) * bps
    first_data = rootdir + rootent * 32
    csize = spc * bps

    def entries(cl):
        """Offsets of the 32-byte entries of the directory starting at cl."""
        out = []
        while 2 <= cl < 0xFFF8:
            at = first_data + (cl - 2) * csize
            out.extend(range(at, at + csize, 32))
            cl = struct.unpack_from("<H", data, fat_at + 2 * cl)[0]
        return out

    def find(offsets, short):
        for at in offsets:
            if data[at:at + 11] == short:
                return struct.unpack_from("<H", data, at + 26)[0]
        raise RuntimeError("no entry %r" % short)

    src_dir = entries(find(range(rootdir, first_data, 32), b"SRC        "))
    spaces = entries(find(src_dir, b"DIRWIT~1   "))
    # Each short entry with its long slots: (short name, slots, long name).
    def named(offsets):
        res, slots = {}, []
        for at in offsets:
            if data[at] in (0, 0xE5):
                slots = []
                continue
            if data[at + 11] == 0x0F:
                slots.append(at)
                continue
            units = b"".join(data[a + 1:a + 11] + data[a + 14:a + 26] + data[a + 28:a + 32]
                             for a in reversed(slots))
            name = units.decode("utf-16-le").split("\0")[0]
            if slots:
                res[name] = (bytes(data[at:at + 11]), slots)
            slots = []
        return res

    shown = {}
    for offsets, path, damage in ((src_dir, "Long File Name.txt", "all"),
                                  (spaces, "MiXeD.Case.name", "one"),
                                  (src_dir, "dir with spaces", None)):
        got = named(offsets)
        if path not in got:
            failures.append("long-names: no long name %r in %r" % (path, sorted(got)))
            return 1
        short, slots = got[path]
        want = lfn_checksum(short)
        for a in slots:
            if data[a + 13] != want:
                failures.append("long-names: mtools' checksum %02x for %r, the format's %02x"
                                % (data[a + 13], path, want))
        hit = slots if damage == "all" else slots[:1] if damage == "one" else []
        for a in hit:
            data[a + 13] = (want + 1) & 0xFF
        base = short[:8].rstrip() + (b"." + short[8:].rstrip() if short[8:].strip() else b"")
        shown[path] = base.decode() if damage else path
    if len(named(spaces)["MiXeD.Case.name"][1]) < 2:
        failures.append("long-names: MiXeD.Case.name has one slot only")
    with open(img, "wb") as f:
        f.write(data)
    p, out = run_board(root, img)
    if p.returncode != 0 or "fat: done\n" not in out:
        failures.append("long-names: status %d\n%s" % (p.returncode, out[-3000:]))
        return 1
    m = re.search(r"^lookup-src-long (-?\d+)", out, re.M)
    if m is None or int(m.group(1)) != -2:
        failures.append("long-names: the damaged long name looked up: %r" % (m and m.group(1)))
    seen = {}
    for m in re.finditer(r"^F /mnt/src/(.*) (\d+) (\d+) ([0-9a-f]{8}) *$", out, re.M):
        seen[m.group(1).lower()] = (m.group(1), int(m.group(2)), int(m.group(3)),
                                    int(m.group(4), 16))
    for path, disp in (("Long File Name.txt", shown["Long File Name.txt"]),
                       ("dir with spaces/MiXeD.Case.name",
                        "dir with spaces/" + shown["MiXeD.Case.name"]),
                       ("dir with spaces/UPPER.TXT", "dir with spaces/UPPER.TXT")):
        data_ = files[path]
        got = seen.get(disp.lower())
        if got is None or got[1:] != (len(data_), len(data_), fnv1a(data_)):
            failures.append("long-names: %r listed as %r: %r" % (path, disp, got))
        if disp != path and path.lower() in seen:
            failures.append("long-names: %r still listed by its long name" % path)
    return 1


def fuzz(images, failures, runs):
    """Mutated boot sector, FSInfo, FAT and directory clusters of small
    FAT16 and FAT32 volumes: every boot ends with the program's last line."""
    import random
    root = os.path.join(images, "root.img")
    src = os.path.join(images, "src-fuzz", "src")
    make_tree(src, big=False)
    with open(os.path.join(images, "mode.txt"), "w") as f:
        f.write("w")
    bases = []
    for kind, sectors, opts in (("16", 8000, ["-F", "16", "-s", "1", "-r", "64"]),
                                ("32", 68000, ["-F", "32", "-s", "1"])):
        base = os.path.join(images, "fuzz-base%s.img" % kind)
        mk(base, sectors, opts)
        mtools("mcopy", "-s", "-i", base, src, "::")
        mtools("mcopy", "-o", "-i", base, os.path.join(images, "mode.txt"), "::/mode.txt")
        with open(base, "rb") as f:
            data = bytearray(f.read())
        res, nfat = struct.unpack_from("<HB", data, 14)
        rootent = struct.unpack_from("<H", data, 17)[0]
        fatsz = struct.unpack_from("<H", data, 22)[0] or struct.unpack_from("<I", data, 36)[0]
        fat_at = res * 512
        dir_at = (res + nfat * fatsz) * 512
        bases.append((data, fat_at, dir_at, dir_at + rootent * 32 + 64 * 512, kind == "32"))
    seed = int(os.environ.get("FAT_FUZZ_SEED", "20261228"))
    for i in range(runs):
        rnd = random.Random(seed + i)
        data, fat_at, dir_at, used_end, fat32 = bases[i % 3 == 2]
        img = bytearray(data)
        for _ in range(rnd.randint(1, 12)):
            area = rnd.choice(("boot", "fat", "dir") + (("fsinfo",) if fat32 else ()))
            if area == "boot":
                at = rnd.randrange(11, 90 if fat32 else 64)
            elif area == "fsinfo":
                at = 512 + rnd.choice((0, 1, 2, 3, 484, 488, 489, 492, 493, 510, 511))
            elif area == "fat":
                at = fat_at + rnd.randrange(0, 512)
            else:
                at = rnd.randrange(dir_at, used_end)
            img[at] = rnd.choice((0, 0xff, 0xe5, 0x0f, rnd.randrange(256)))
        path = os.path.join(images, "fuzz.img")
        with open(path, "wb") as f:
            f.write(img)
        try:
            p, out = run_board(root, path)
        except subprocess.TimeoutExpired:
            failures.append("fuzz %d: hang (FAT_FUZZ_SEED=%d)" % (i, seed + i))
            continue
        if p.returncode != 0 or "fat: done\n" not in out:
            failures.append("fuzz %d: status %d (FAT_FUZZ_SEED=%d)\n%s" % (
                i, p.returncode, seed + i, out[-3000:]))
    return runs


def main():
    failures = []
    shutil.rmtree(images, ignore_errors=True)
    os.makedirs(images)
    subprocess.run([mkroot, os.path.join(images, "root.img"), program], check=True)
    only = os.environ.get("FAT_ONLY")
    # name, sectors, mkfs.fat options, mode, highest cluster, sectors cut
    cases = [
        ("fat12", 4140, ["-a", "-F", "12", "-s", "1", "-r", "512", "-R", "1", "-f", "2"], "w",
         4084),
        ("fat16", 4152, ["-a", "-F", "16", "-s", "1", "-r", "512", "-R", "1", "-f", "2"], "wu",
         4088),
        # mkfs.fat (and fsck.fat) take the lowest FAT16 counts for FAT12:
        # this one is only read.
        ("fat16-4085", 4152, ["-a", "-F", "16", "-s", "1", "-r", "512", "-R", "1", "-f", "2"],
         "", 4085, 3),
        ("fat32", 140000, ["-F", "32", "-s", "1"], "wht", None),
        # FAT copy 1 alone in use: copy 0 must stay as mkfs.fat left it.
        ("fat32-nomirror", 140000, ["-F", "32", "-s", "2"], "w", None),
        ("fat16-32k", 280000, ["-F", "16", "-s", "64"], "w", None),
        ("fat16-4k", 8 * 4400, ["-F", "16", "-S", "4096", "-s", "1", "-r", "512"], "w", None),
        # The Atari variant: no signature, names in 8.3 only.
        ("gemdos", 32768, ["-A"], "", None),
        ("rootfull", 8000, ["-F", "16", "-s", "1", "-r", "16"], "r", None),
    ]
    ran = []
    for name, sectors, opts, mode, maxc, *cut in cases:
        if only and name not in only.split(","):
            continue
        ran.append(name)
        img = os.path.join(images, name + ".img")
        mk(img, sectors, opts)
        src = os.path.join(images, "src-" + name, "src")
        os.makedirs(src)
        files = make_tree(src, big=name == "fat32", short=name == "gemdos")
        check(name, img, mode, files, failures, maxc, fat32=name.startswith("fat32"),
              shrink=cut[0] if cut else 0)
    if not only or "fuzz" in only.split(","):
        n = fuzz(images, failures, int(os.environ.get("FAT_FUZZ_RUNS", "12")))
        ran.extend("fuzz%d" % i for i in range(n))
    if not only or "long-names" in only.split(","):
        n = long_names(images, failures)
        ran.extend("long-names%d" % i for i in range(n))
    if not only or "crafted" in only.split(","):
        n = crafted(images, failures)
        ran.extend("crafted%d" % i for i in range(n))
    print("%-16s %-40s %8s %8s" % ("volume", "directory", "'..'", "parent"))
    for row in DOTDOT:
        print("%-16s %-40s %8s %8s" % row)
    for f in failures:
        print(f)
    bad = {f.split(":")[0] for f in failures if not f.startswith("---")}
    print("%d passed, %d failed" % (len(ran) - len(bad), len(bad)))
    return 1 if failures else 0


sys.exit(main())
