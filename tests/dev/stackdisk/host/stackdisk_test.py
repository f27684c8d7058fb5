#!/usr/bin/env python3
"""The disks that stand on other disks, on the booted board: the first
program of a root image (tools/mkrootimg.sh) drives them on a second disk
and prints one line per answer; the component image is then compared,
sector by sector, with encryptions by openssl and python3-cryptography and
with the mappings the drivers must make.

    stackdisk_test.py BUILD_DIR PROGRAM MKROOTIMG IMAGES_DIR
"""

import os
import re
import subprocess
import sys

build, program, mkroot, images = sys.argv[1:5]
failures = []
EPERM, ENOENT, ENXIO, EBADF, EBUSY, EEXIST, EINVAL, EOPNOTSUPP = 1, 2, 6, 9, 16, 17, 22, 45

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
            "aes-bs128 0 again %d w700 %d w1024 1024 getlabel 0 setlabel 0 open-a 0 "
            "unconfig-busy %d unconfig 0 unconfig-again %d open-cgd3 0 close-cgd3 0"
            % (EINVAL, EINVAL, EINVAL, EINVAL, EINVAL, EINVAL, EBUSY, EINVAL, EBUSY, ENXIO))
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


def main():
    os.makedirs(images, exist_ok=True)
    root = os.path.join(images, "root.img")
    subprocess.run([mkroot, root, program], check=True)
    comp = os.path.join(images, "comp.img")
    with open(comp, "wb") as f:
        f.truncate(8 << 20)
    subprocess.run(["sfdisk", "-q", comp],
                   input=b"label: dos\nstart=2048, size=1000, type=a9\n"
                         b"start=4096, size=2000, type=a9\n", check=True)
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
    if os.environ.get("STACKDISK_SHOW"):
        print(out)
    for f in failures:
        print(f)
    if failures:
        print("--- console ---\n" + out)
    return 1 if failures else 0


sys.exit(main())
