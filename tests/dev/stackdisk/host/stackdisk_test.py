#!/usr/bin/env python3
"""The disks that stand on other disks, on the booted board: the first
program of a root image (tools/mkrootimg.sh) drives them on a second disk
and prints one line per answer; the component image is then compared,
sector by sector, with encryptions by openssl and python3-cryptography and
with the mappings the drivers must make.

    stackdisk_test.py BUILD_DIR PROGRAM MKROOTIMG IMAGES_DIR
"""

import os
import plistlib
import re
import struct
import zlib
import subprocess
import sys

build, program, mkroot, images = sys.argv[1:5]
failures = []
EPERM, ENOENT, ENXIO, EBADF, EACCES, EBUSY, EEXIST, EINVAL = 1, 2, 6, 9, 13, 16, 17, 22
EOPNOTSUPP, EBADMSG, ENAMETOOLONG = 45, 88, 63

try:
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    try:
        from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish, TripleDES
    except ImportError:
        Blowfish, TripleDES = algorithms.Blowfish, algorithms.TripleDES
except ImportError:
    Cipher = None


def pattern(n, seed):
    return bytes((i * 7 + seed * 31 + (i >> 9)) & 0xff for i in range(n))


def keybytes(bits, seed):
    return bytes((i * 13 + 1 + seed) & 0xff for i in range(bits // 8))


CIPHERS = {"aes-cbc": (16, "aes-%d-cbc"), "3des-cbc": (8, "des-ede3-cbc"),
           "blowfish-cbc": (8, "bf-cbc")}


def openssl_cbc(alg, key, iv, data):
    block, name = CIPHERS[alg]
    name = name % (len(key) * 8) if "%" in name else name
    cmd = ["openssl", "enc", "-e", "-nopad", "-" + name, "-K", key.hex(), "-iv", iv.hex()]
    if alg == "blowfish-cbc":
        cmd[2:2] = ["-provider", "legacy", "-provider", "default"]
    return subprocess.run(cmd, input=data, capture_output=True, check=True).stdout


def py_cbc(alg, key, iv, data):
    algo = {"aes-cbc": algorithms.AES, "3des-cbc": TripleDES, "blowfish-cbc": Blowfish}[alg]
    enc = Cipher(algo(key), modes.CBC(iv)).encryptor()
    return enc.update(data) + enc.finalize()


def sector_iv(cbc, alg, ivmethod, key, sector):
    block = CIPHERS[alg][0]
    nbytes = block if ivmethod == "encblkno1" else (128 if alg == "aes-cbc" else 64)
    numbuf = sector.to_bytes(8, "little") + bytes(nbytes - 8)
    return cbc(alg, key, bytes(block), numbuf)[-block:]


def expect_cgd(out, comp):
    cases = re.findall(r"^cgd (\S+) (\d+) (\S+): config (-?\d+) write (-?\d+) read (-?\d+) "
                       r"same (\d) sector (\d+) unconfig (-?\d+)$", out, re.M)
    if len(cases) != 11:
        failures.append("cgd: %d cases reported" % len(cases))
    for seed, (alg, bits, ivm, e, w, r, same, sector, unc) in enumerate(cases, 1):
        name = "cgd %s %s %s" % (alg, bits, ivm)
        if (e, w, r, same, unc) != ("0", "1024", "1024", "1", "0"):
            failures.append("%s: config %s write %s read %s same %s unconfig %s"
                            % (name, e, w, r, same, unc))
            continue
        key = keybytes(int(bits), seed)
        plain = pattern(1024, seed)
        sector = int(sector)
        peers = []
        if Cipher is not None:
            peers.append(("python3-cryptography", py_cbc))
        # openssl's enc takes Blowfish keys of its default length only.
        if alg != "blowfish-cbc" or len(key) == 16:
            peers.append(("openssl", openssl_cbc))
        for peer, cbc in peers:
            for i in range(2):
                iv = sector_iv(cbc, alg, ivm, key, sector + i)
                want = cbc(alg, key, iv, plain[512 * i:512 * (i + 1)])
                got = comp[512 * (sector + i):512 * (sector + i + 1)]
                if got != want:
                    failures.append("%s: sector %d differs from %s" % (name, sector + i, peer))
    line = re.search(r"^cgd refusals:.*$", out, re.M)
    want = ("cgd refusals: key8200 %d 3des128 %d aes-bs64 %d bf-36 %d cipher %d ivmethod %d "
            "cipher255 %d cipher256 %d aes-bs128 0 again %d w700 %d w1024 1024 getlabel 0 setlabel 0 open-a 0 "
            "unconfig-busy %d unconfig 0 unconfig-again %d cgd3-before 0 open-cgd3 0 cgd3-open 1 "
            "close-cgd3 0 cgd3-after 0"
            % (EINVAL, EINVAL, EINVAL, EINVAL, EINVAL, EINVAL, EINVAL, ENAMETOOLONG, EBUSY, EINVAL,
               EBUSY, ENXIO))
    if line is None or line.group(0) != want:
        failures.append("cgd refusals: want %r, got %r" % (want, line and line.group(0)))
    # The 1024-byte write at sector 10 is sectors 10 and 11, under the
    # key of the last configuration (aes-cbc 128, encblkno1, seed 0).
    if Cipher is not None:
        key = keybytes(128, 0)
        plain = pattern(1024, 9)
        for s in (10, 11):
            iv = sector_iv(py_cbc, "aes-cbc", "encblkno1", key, s)
            if comp[512 * s:512 * (s + 1)] != py_cbc("aes-cbc", key, iv,
                                                     plain[512 * (s - 10):512 * (s - 9)]):
                failures.append("cgd: sector %d of the 1024-byte write differs" % s)


def pattern_at(comp, sector, seed, nsec=1):
    return comp[512 * sector:512 * (sector + nsec)] == pattern(512 * nsec, seed)


def expect_line(out, name, want):
    line = re.search("^" + re.escape(name) + ":.*$", out, re.M)
    if line is None or line.group(0) != name + ":" + want:
        failures.append("%s: want %r, got %r" % (name, want, line and line.group(0)))


E, F = 2048, 4096   # first sectors of wd1e (1000 sectors) and wd1f (2000)


def expect_ccd(out, comp):
    # Interleave 16: the first component is cut to 992 sectors; unit block
    # 100 is block 52 of the first, 2000 is block 1008 of the second.
    expect_line(out, "ccd interleave 16", " config 0 unit 0 size 2992 b100 100 b2000 101 "
                "b2991 102 past-end 0 unconfig 0")
    for sector, seed, where in ((E + 52, 100, "b100"), (F + 1008, 101, "b2000"),
                                (F + 1999, 102, "b2991")):
        if not pattern_at(comp, sector, seed):
            failures.append("ccd interleave: %s not at component sector %d" % (where, sector))
    expect_line(out, "ccd concatenated", " config 0 size 3000 b1500 103 b999x2 104 again %d "
                "getlabel 0 setlabel 0 open-a 0 unconfig-busy %d unconfig 0 getlabel-after %d"
                % (EBUSY, EBUSY, ENXIO))
    if not pattern_at(comp, F + 500, 103):
        failures.append("ccd concatenated: block 1500 not at block 500 of the second")
    both = pattern(1024, 104)
    if comp[512 * (E + 999):512 * (E + 1000)] != both[:512] or comp[512 * F:512 * (F + 1)] != both[512:]:
        failures.append("ccd concatenated: the request across block 1000 is not split there")
    expect_line(out, "ccd samesize", " config 0 size 2000 unconfig 0 flags8 %d n65537 %d n0 %d"
                % (EINVAL, EINVAL, EINVAL))


BLK = 4096


def comp_image(blocks, blksize=BLK, nblocks=None, offsets=None, tail=b""):
    """A compressed image as the vnode disk reads it: a 128-byte preamble,
    the block size and block count (big-endian), the offset table and the
    zlib streams."""
    data = [zlib.compress(b) for b in blocks]
    n = len(blocks) if nblocks is None else nblocks
    at = 136 + 8 * (len(blocks) + 1)
    if offsets is None:
        offsets = [at]
        for d in data:
            offsets.append(offsets[-1] + len(d))
    return (b"zorvex compressed image".ljust(128, b"\0") + struct.pack(">II", blksize, n)
            + b"".join(struct.pack(">Q", o) for o in offsets) + b"".join(data) + tail)


def vnd_files():
    blocks = [pattern(BLK, 200 + i) for i in range(5)]
    files = {"comp.img": comp_image(blocks), "cache.img": comp_image(blocks[:3]),
             "bs1000.img": comp_image([bytes(1000)], blksize=1000),
             # The block count + 1 wraps to 0 in 32 bits.
             "nblocks-wrap.img": comp_image(blocks[:1], nblocks=0xFFFFFFFF),
             "nblocks0.img": comp_image([], nblocks=0),
             "short.img": comp_image(blocks[:2])[:150]}
    good = comp_image(blocks[:3])
    at = 136 + 8 * 4
    offs = list(struct.unpack(">4Q", good[136:at]))
    body = good[at:]
    def with_offsets(o, tail=b""):
        return good[:136] + b"".join(struct.pack(">Q", x) for x in o) + body + tail
    files["backwards.img"] = with_offsets([offs[0], offs[2], offs[1], offs[3]])
    files["past-file.img"] = with_offsets(offs[:3] + [len(good) + 1])
    files["before-table.img"] = with_offsets([offs[0] - 16] + offs[1:])
    # One block whose compressed range is far larger than any stream of
    # its size, in a file long enough to hold it.
    files["huge-block.img"] = with_offsets(offs[:3] + [offs[2] + 64 * BLK], bytes(64 * BLK))
    corrupt = bytearray(good)
    corrupt[offs[0]:offs[0] + 2] = b"\x00\x00"
    files["corrupt.img"] = bytes(corrupt)
    return files


def expect_vnd(out, root):
    img = root + "?offset=%d" % (2048 * 512)
    expect_line(out, "vnd refusals", " directory %d device %d missing %d geometry-big %d "
                "geometry-700 %d unconfig-none %d"
                % (EOPNOTSUPP, EOPNOTSUPP, ENOENT, EINVAL, EINVAL, ENXIO))
    stat = subprocess.run(["debugfs", "-R", "stat /vnd/plain", img], capture_output=True,
                          check=True).stdout.decode()
    ino = re.search(r"Inode: (\d+)", stat)
    expect_line(out, "vnd plain", " config 0 size 1048576 geometry 32x64x1 percyl 2048 raw-offset 0 raw-size 2048 label-sum 0 again %d s8 50 "
                "s2047 51 tail-read 512 tail-same 1 at-end 0 w700 %d past-end %d query 0 unit 0 ino %s open-a 0 unconfig-busy %d "
                "unconfig-force 0 unconfig-again %d"
                % (EBUSY, EINVAL, EINVAL, ino.group(1) if ino else "?", EBUSY, ENXIO))
    expect_line(out, "vnd small", " config 0 size 1047552 geometry 1x1x2046 percyl 1 raw-offset 0 raw-size 2046 label-sum 0 unconfig 0")
    expect_line(out, "vnd sparse", " config 0 size 1048576 s100 52 hole-read 512 hole-zero 1 "
                "unconfig 0")
    expect_line(out, "vnd readonly", " config 0 write %d read 512 unconfig 0" % EACCES)
    expect_line(out, "vnd compressed", " config 0 size 20480 block1 1 last 1 across 1 at-end 0 "
                "past-end %d write %d unconfig 0 bs1000.img %d nblocks-wrap.img %d "
                "nblocks0.img %d backwards.img %d past-file.img %d huge-block.img %d "
                "short.img %d before-table.img %d corrupt 0 corrupt-read %d unconfig 0"
                % ((EINVAL, EACCES) + (EINVAL,) * 8 + (EBADMSG,)))
    expect_line(out, "vnd cache", " config 0 first 1 spoil 8 cached 1 other 1 again %d "
                "unconfig 0" % EBADMSG)
    # Interleave 4 (one 2048-byte sector) is accepted; the unit counts the
    # component's 512 sectors as its size.
    expect_line(out, "ccd 2048-byte sectors", " vnd 0 interleave1 %d interleave4 0 size 512 "
                "unconfig 0 vnd-unconfig 0" % EINVAL)
    if "vnd0: compressed file, " not in out:
        failures.append("vnd: no message for the corrupt block")
    # The files as e2fsprogs reads them back.
    want = bytearray(b"".join(pattern(4096, 60 + i) for i in range(256)))
    want[8 * 512:10 * 512] = pattern(1024, 50)
    want[2047 * 512:2048 * 512] = pattern(512, 51)
    sparse = bytearray(1 << 20)
    sparse[-512:] = pattern(512, 62 + 255)
    sparse[100 * 512:101 * 512] = pattern(512, 52)
    for name, data in (("plain", bytes(want)), ("sparse", bytes(sparse))):
        got = subprocess.run(["debugfs", "-R", "cat /vnd/" + name, img], capture_output=True,
                             check=True).stdout
        if got != data:
            failures.append("vnd %s: the file differs from what was written through the unit"
                            % name)


G, H = 12288, 14336  # wd1g and wd1h, 2048 sectors each
DM_SUSPEND, DM_FOUND, DM_STATUS_TABLE = 0x2, 0x4, 0x10
DM_ACTIVE_PRESENT, DM_INACTIVE_PRESENT = 0x20, 0x40
NAME127, NAME128 = "r" * 127, "s" * 128


def dm_request(command, version=(4, 16, 0), **keys):
    d = {"version": list(version), "command": command}
    d.update(keys)
    return plistlib.dumps(d, fmt=plistlib.FMT_XML)


def linear(start, length, params):
    return {"start": start, "length": length, "type": "linear", "params": params}


def striped(start, length, params):
    return {"start": start, "length": length, "type": "striped", "params": params}


# The device-mapper script: (name, step) where a step is a request (bytes)
# or an I/O line for the program. Minors: tmp 1 (removed), lin 2, pair 3,
# gap 4, str 5.
DM_STEPS = [
    ("v417", dm_request("version", version=(4, 17, 0))),
    ("v405", dm_request("version", version=(4, 5, 0))),
    ("targets", dm_request("targets")),
    ("create-tmp", dm_request("create", name="tmp")),
    ("create-tmp-again", dm_request("create", name="tmp")),
    ("remove-tmp", dm_request("remove", name="tmp")),
    ("create-lin", dm_request("create", name="lin")),
    ("info-empty", dm_request("info", name="lin")),
    ("reload-lin", dm_request("reload", name="lin",
                              cmd_data=[linear(0, 1000, "/dev/wd1c 2048")])),
    ("info-loaded", dm_request("info", name="lin")),
    ("resume-lin", dm_request("resume", name="lin")),
    ("status-lin", dm_request("table", name="lin", flags=DM_STATUS_TABLE)),
    ("w-lin", "w 2 10 1 70"),
    ("r-lin", "r 2 10 1 70"),
    ("create-pair", dm_request("create", name="pair")),
    ("reload-pair", dm_request("reload", name="pair", cmd_data=[
        linear(0, 100, "/dev/wd1c 8000"), linear(100, 100, "/dev/wd1c 9000")])),
    ("resume-pair", dm_request("resume", name="pair")),
    ("w-pair", "w 3 90 20 71"),
    ("r-pair", "r 3 90 20 71"),
    ("create-gap", dm_request("create", name="gap")),
    ("reload-gap", dm_request("reload", name="gap", cmd_data=[
        linear(0, 100, "/dev/wd1c 10000"), linear(200, 100, "/dev/wd1c 11000")])),
    ("resume-gap", dm_request("resume", name="gap")),
    ("w-gap", "w 4 90 20 75"),
    ("create-str", dm_request("create", name="str")),
    ("reload-str", dm_request("reload", name="str", cmd_data=[
        striped(0, 2048, "2 64 /dev/wd1g 0 /dev/wd1h 0")])),
    ("resume-str", dm_request("resume", name="str")),
    ("w-str100", "w 5 10 100 74"),
    ("w-str64", "w 5 64 1 72"),
    ("w-str128", "w 5 128 1 73"),
    ("status-str", dm_request("status", name="str", flags=DM_STATUS_TABLE)),
    ("deps-str", dm_request("deps", name="str")),
    ("bad-noofs", dm_request("reload", name="gap", cmd_data=[linear(0, 10, "/dev/wd1c")])),
    ("bad-noparams", dm_request("reload", name="gap", cmd_data=[
        {"start": 0, "length": 10, "type": "linear"}])),
    ("bad-nodisk", dm_request("reload", name="gap", cmd_data=[linear(0, 10, "/dev/nothere 0")])),
    ("bad-0stripes", dm_request("reload", name="gap", cmd_data=[striped(0, 10, "0 64")])),
    ("bad-5stripes", dm_request("reload", name="gap", cmd_data=[striped(
        0, 10, "5 64 /dev/wd1g 0 /dev/wd1h 0 /dev/wd1g 0 /dev/wd1h 0 /dev/wd1g 0")])),
    ("bad-chunk0", dm_request("reload", name="gap", cmd_data=[
        striped(0, 10, "2 0 /dev/wd1g 0 /dev/wd1h 0")])),
    ("bad-pairs", dm_request("reload", name="gap", cmd_data=[striped(0, 10, "2 64 /dev/wd1g 0")])),
    ("bad-kind", dm_request("reload", name="gap", cmd_data=[
        {"start": 0, "length": 10, "type": "abcdefghijklmnopqrst", "params": "x"}])),
    # Four stripes, the most a table may have; names matched whole.
    ("create-four", dm_request("create", name="four")),
    ("reload-four", dm_request("reload", name="four", cmd_data=[striped(
        0, 16, "4 64 /dev/wd1g 0 /dev/wd1h 0 /dev/wd1g 4096 /dev/wd1h 4096")])),
    ("info-fou", dm_request("info", name="fou")),
    ("info-fours", dm_request("info", name="fours")),
    ("remove-four", dm_request("remove", name="four")),
    ("info-gap", dm_request("info", name="gap")),
    ("rename-127", dm_request("rename", name="lin", cmd_data=[NAME127])),
    ("rename-128", dm_request("rename", name=NAME127, cmd_data=[NAME128])),
    ("rename-used", dm_request("rename", name=NAME127, cmd_data=["pair"])),
    ("resume-empty", dm_request("resume", name="pair")),
    ("status-pair", dm_request("status", name="pair")),
    ("info-pair", dm_request("info", name="pair")),
    ("info-none", dm_request("info", name="none")),
    ("unknown", dm_request("frobnicate", name="pair")),
    ("user", "u"),
    ("user-names", dm_request("names")),
    ("user-create", dm_request("create", name="user")),
    ("user-info", dm_request("info", name="pair")),
    ("user-table", dm_request("table", name="str")),
    ("user-remove", dm_request("remove", name="str")),
    ("user-names-after", dm_request("names")),
]


def dm_files():
    files, script = {}, []
    for i, (name, step) in enumerate(DM_STEPS):
        if isinstance(step, bytes):
            files["%02d.xml" % i] = step
            script.append("x /dm/%02d.xml" % i)
        else:
            script.append(step)
    files["script"] = ("\n".join(script) + "\n").encode()
    return files


def dm_answers(out):
    """step name -> (error, reply dictionary or line)"""
    got = {}
    for m in re.finditer(r"^dm (\d+): error (\d+)\n<<<\n(.*?)\n>>>$", out, re.M | re.S):
        step = DM_STEPS[int(m.group(1))][0]
        text = m.group(3)
        got[step] = (int(m.group(2)), plistlib.loads(text.encode()) if text.strip() else None)
    for m in re.finditer(r"^dm (\d+):((?: \S+ -?\d+)+)$", out, re.M):
        name, step = DM_STEPS[int(m.group(1))]
        if not isinstance(step, bytes):
            got[name] = (0, m.group(2).strip())
    return got


def expect_dm(out, comp):
    got = dm_answers(out)

    def want(step, error, check=None, what=""):
        if step not in got:
            failures.append("dm %s: no answer" % step)
            return
        e, reply = got[step]
        if e != error:
            failures.append("dm %s: error %d, want %d" % (step, e, error))
        elif check is not None:
            try:
                ok = check(reply)
            except (KeyError, IndexError, TypeError):
                ok = False
            if not ok:
                failures.append("dm %s: %s; got %r" % (step, what, reply))

    want("v417", 0, lambda r: r["version"] == [4, 17, 0], "version 4.17.0 unchanged")
    want("v405", 0, lambda r: r["version"] == [4, 16, 0], "version 4.5.0 answered 4.16.0")
    want("targets", 0, lambda r: [(t["name"], t["ver"]) for t in r["cmd_data"]]
         == [("linear", [1, 0, 2]), ("striped", [1, 0, 3])], "the two built-in kinds")
    want("create-tmp", 0, lambda r: r["minor"] == 1 and r["flags"] & DM_FOUND, "minor 1, found")
    want("create-tmp-again", EEXIST)
    want("remove-tmp", 0)
    want("create-lin", 0, lambda r: r["minor"] == 2, "minor 2 after the removal")
    want("info-empty", 0, lambda r: r["target_count"] == 0 and not r["flags"] & (
        DM_ACTIVE_PRESENT | DM_INACTIVE_PRESENT), "no tables")
    want("reload-lin", 0, lambda r: r["flags"] & DM_INACTIVE_PRESENT, "inactive present")
    want("info-loaded", 0, lambda r: r["target_count"] == 0 and r["flags"] & DM_INACTIVE_PRESENT
         and not r["flags"] & DM_ACTIVE_PRESENT, "inactive only")
    want("resume-lin", 0, lambda r: r["flags"] & DM_FOUND, "found")
    want("status-lin", 0, lambda r: r["cmd_data"] == [{"start": 0, "length": 1000,
         "type": "linear", "status": 1, "params": "/dev/wd1c 2048"}]
         and r["flags"] & DM_ACTIVE_PRESENT, "the linear entry with its parameters")
    want("w-lin", 0, lambda r: r == "write 512")
    want("r-lin", 0, lambda r: r == "read 512 same 1")
    for step in ("create-pair", "reload-pair", "resume-pair", "create-gap", "reload-gap",
                 "resume-gap", "create-str", "reload-str", "resume-str"):
        want(step, 0)
    want("w-pair", 0, lambda r: r == "write 10240")
    want("r-pair", 0, lambda r: r == "read 10240 same 1")
    want("w-gap", 0, lambda r: r == "write %d" % EINVAL, "EINVAL after the covered part")
    want("w-str100", 0, lambda r: r == "write 51200")
    want("w-str64", 0, lambda r: r == "write 512")
    want("w-str128", 0, lambda r: r == "write 512")
    want("status-str", 0, lambda r: r["cmd_data"][0]["params"] == "2 64 /dev/wd1g 0 /dev/wd1h 0",
         "striped parameters")
    want("deps-str", 0, lambda r: r["cmd_data"] == [(16 << 8) | 14, (16 << 8) | 15],
         "wd1g and wd1h")
    for bad, error in (("bad-noofs", EINVAL), ("bad-noparams", EINVAL), ("bad-nodisk", ENOENT),
                       ("bad-0stripes", EINVAL), ("bad-5stripes", EINVAL),
                       ("bad-chunk0", EINVAL), ("bad-pairs", EINVAL), ("bad-kind", ENOENT)):
        want(bad, error)
    want("create-four", 0)
    want("reload-four", 0)
    want("info-fou", ENOENT)
    want("info-fours", ENOENT)
    want("remove-four", 0)
    want("info-gap", 0, lambda r: r["target_count"] == 2 and not r["flags"] & DM_INACTIVE_PRESENT,
         "the failed loads left no inactive table")
    want("rename-127", 0)
    want("rename-128", EINVAL)
    want("rename-used", EEXIST)
    want("resume-empty", 0)
    want("status-pair", 0, lambda r: r.get("cmd_data") == [], "an empty active table")
    want("info-pair", 0, lambda r: r["target_count"] == 0, "no targets")
    want("info-none", ENOENT)
    want("unknown", 0, lambda r: r["command"] == "frobnicate" and "minor" not in r, "nothing run")
    want("user", 0, lambda r: r == "setuid 0")
    names = lambda r: sorted(d["name"] for d in r["cmd_data"])
    want("user-names", 0, lambda r: names(r) == sorted([NAME127, "pair", "gap", "str"]),
         "the four devices")
    want("user-create", EPERM)
    want("user-info", 0)
    want("user-table", 0)
    want("user-remove", EPERM)
    want("user-names-after", 0, lambda r: names(r) == sorted([NAME127, "pair", "gap", "str"]),
         "nothing created or removed without privilege")
    # The blocks on the component disk.
    sec = lambda s: comp[512 * s:512 * (s + 1)]
    if sec(2058) != pattern(512, 70):
        failures.append("dm linear: block 10 not at block 2058 of wd1c")
    both = pattern(20 * 512, 71)
    if comp[512 * 8090:512 * 8100] != both[:5120] or comp[512 * 9000:512 * 9010] != both[5120:]:
        failures.append("dm linear pair: blocks 90-109 not split 10 + 10")
    gap = pattern(20 * 512, 75)
    if comp[512 * 10090:512 * 10100] != gap[:5120]:
        failures.append("dm gap: the covered part was not written")
    p100 = pattern(100 * 512, 74)
    if comp[512 * (G + 10):512 * (G + 64)] != p100[:54 * 512]:
        failures.append("dm striped: blocks 10-63 not on the first disk")
    if comp[512 * (H + 1):512 * (H + 46)] != p100[55 * 512:]:
        failures.append("dm striped: blocks 65-109 not at 1-45 of the second disk")
    if sec(H) != pattern(512, 72):
        failures.append("dm striped: block 64 not at block 0 of the second disk")
    if sec(G + 64) != pattern(512, 73):
        failures.append("dm striped: block 128 not at block 64 of the first disk")


def main():
    os.makedirs(images, exist_ok=True)
    root = os.path.join(images, "root.img")
    subprocess.run([mkroot, root, program], check=True)
    # The vnode disk's files in the root volume, written by debugfs.
    stage = os.path.join(images, "vnd")
    os.makedirs(stage, exist_ok=True)
    cmds = ["mkdir vnd", "cd vnd"]
    for name, data in vnd_files().items():
        with open(os.path.join(stage, name), "wb") as f:
            f.write(data)
        cmds.append("write %s %s" % (os.path.join(stage, name), name))
    cmds += ["cd /", "mkdir dm", "cd dm"]
    for name, data in dm_files().items():
        path = os.path.join(stage, "dm-" + name)
        with open(path, "wb") as f:
            f.write(data)
        cmds.append("write %s %s" % (path, name))
    subprocess.run(["debugfs", "-w", "-f", "-", root + "?offset=%d" % (2048 * 512)],
                   input="\n".join(cmds).encode(), capture_output=True, check=True)
    comp = os.path.join(images, "comp.img")
    with open(comp, "wb") as f:
        f.truncate(8 << 20)
    subprocess.run(["sfdisk", "-q", comp],
                   input=b"label: dos\nstart=2048, size=1000, type=a9\n"
                         b"start=4096, size=2000, type=a9\nstart=12288, size=2048, type=a9\n"
                         b"start=14336, size=2048, type=a9\n", check=True)
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", root, "--disk", comp],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    err = p.stderr.decode(errors="replace")
    if p.returncode != 0 or "the board halted" not in err or "stackdisk: done\n" not in out:
        failures.append("run: status %d, %r\n--- console ---\n%s" % (p.returncode, err[-2000:],
                                                                    out))
    with open(comp, "rb") as f:
        data = f.read()
    expect_cgd(out, data)
    expect_ccd(out, data)
    expect_vnd(out, root)
    expect_dm(out, data)
    if os.environ.get("STACKDISK_SHOW"):
        print(out)
    for f in failures:
        print(f)
    if failures:
        print("--- console ---\n" + out)
    return 1 if failures else 0


sys.exit(main())
