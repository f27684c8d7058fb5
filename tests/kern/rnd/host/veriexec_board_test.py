#!/usr/bin/env python3
"""Verified exec on the booted board: fingerprints are made here (python's
hashlib; RIPEMD-160 by OpenSSL's legacy provider), written as load
dictionaries into /vx on the root image (debugfs), and the first program
loads them through /dev/veriexec and walks the strictness levels; its
answers and the kernel's messages are compared with verified exec's rules.

    veriexec_board_test.py BUILD_DIR PROGRAM MKROOTIMG
"""

import base64
import hashlib
import os
import subprocess
import sys
import tempfile

build, program, mkroot = sys.argv[1:4]
PART = 2048 * 512
EPERM, EBUSY, EBADF, EINVAL, EOPNOTSUPP = 1, 16, 9, 22, 45


def rmd160(data):
    r = subprocess.run(["openssl", "dgst", "-rmd160", "-binary", "-provider", "legacy",
                        "-provider", "default"], input=data, capture_output=True, check=True)
    return r.stdout


def entry(path, fp_type, fp, etype=None, keep=True):
    xml = ['<?xml version="1.0" encoding="UTF-8"?>', '<plist version="1.0">', "<dict>",
           "<key>file</key><string>%s</string>" % path,
           "<key>fp-type</key><string>%s</string>" % fp_type,
           "<key>fp</key><data>%s</data>" % base64.b64encode(fp).decode()]
    if etype is not None:
        xml.append("<key>entry-type</key><integer>%d</integer>" % etype)
    if keep:
        xml.append("<key>keep-filename</key><true/>")
    xml += ["</dict>", "</plist>", ""]
    return "\n".join(xml).encode()


prog = open(program, "rb").read()
sha256 = lambda b: hashlib.sha256(b).digest()
loads = {
    "good": entry("/bin/good", "SHA256", sha256(prog), 1),
    "bad": entry("/bin/bad", "sha256", sha256(b"not the program"), 1),
    "file": entry("/data/file", "RMD160", rmd160(b"a monitored file\n"), 4),
    "w": entry("/data/w", "SHA512", hashlib.sha512(b"written at level 2?\n").digest(), 4),
    "rm": entry("/data/rm", "SHA1", hashlib.sha1(b"removed at level 0\n").digest(), 4),
    "ren": entry("/data/ren", "MD5", hashlib.md5(b"renamed at level 0\n").digest(), 1),
    "good_same": entry("/bin/good", "SHA256", sha256(prog), 1),
    "good_diff": entry("/bin/good", "SHA384", hashlib.sha384(prog).digest(), 1),
    "dir": entry("/data", "SHA256", sha256(b""), 1),
    "badtype": entry("/data/unlisted", "FOO", sha256(b""), 1),
    "badlen": entry("/data/unlisted", "SHA256", bytes(16), 1),
    # One byte short of and one past the type's 32.
    "len31": entry("/data/unlisted", "SHA256", sha256(b"")[:31], 1),
    "len33": entry("/data/unlisted", "SHA256", sha256(b"") + b"\0", 1),
    "badflags": entry("/data/unlisted", "SHA256", sha256(b"not in the tables\n"), 0x20),
    "mntx": entry("/mnt/x", "SHA1", hashlib.sha1(b"tmpfs file\n").digest(), 4),
    "mnt2x": entry("/mnt2/x", "SHA1", hashlib.sha1(b"tmpfs file\n").digest(), 4),
}

with tempfile.TemporaryDirectory() as tmp:
    disk = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, disk, program], check=True)
    cmds = ["mkdir /vx"]
    for name, text in loads.items():
        host = os.path.join(tmp, name + ".xml")
        with open(host, "wb") as f:
            f.write(text)
        cmds.append("write %s /vx/%s.xml" % (host, name))
    cmds += ["cd /dev", "mknod veriexec c 170 0", "sif veriexec mode 020666"]
    subprocess.run(["debugfs", "-w", "-f", "-", "%s?offset=%d" % (disk, PART)],
                   input="\n".join(cmds).encode(), check=True, capture_output=True)
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
out = p.stdout.decode(errors="replace").replace("\r", "")
failures = []
if "veriexec: done\n" not in out:
    failures.append("run: status %d\n%s\n--- console ---\n%s"
                    % (p.returncode, p.stderr.decode(errors="replace")[-2000:], out))

RAN, REFUSED = 7, 100 + EPERM
want = [
    ("mount tmpfs", 0), ("mount tmpfs 2", 0), ("load mntx", 0), ("load mnt2x", 0),
    ("level0 before load unlisted", RAN), ("open veriexec", 0),
    ("open veriexec again", -EBUSY), ("open veriexec as uid 100", -EPERM),
    ("load good", 0), ("load bad", 0), ("load file", 0), ("load w", 0), ("load rm", 0),
    ("load ren", 0), ("load good_same", 0), ("load good_diff", 0), ("load dir", -EBADF),
    ("load badtype", -EOPNOTSUPP), ("load badlen", -EINVAL), ("load len31", -EINVAL), ("load len33", -EINVAL),
    ("load badflags", -EINVAL),
    ("query and dump", 0), ("level0 good", RAN), ("level0 bad", RAN), ("level0 unlisted", RAN),
    ("level0 remove listed", 0), ("level0 rename listed", 0),
    ("strict 1", 0), ("strict back to 0", -EPERM),
    ("level1 good", RAN), ("level1 bad", REFUSED), ("level1 unlisted", RAN),
    ("level1 open file", 0), ("level1 open file for writing", 0), ("level1 write", 8),
    ("level1 open changed file", -EPERM), ("level1 remove listed", -EPERM),
    ("level1 flush", -EPERM), ("level1 unmount", 0), ("level2 unmount", -EPERM),
    ("strict 2", 0), ("level2 good", RAN), ("level2 unlisted", REFUSED),
    ("level2 open unlisted", 0), ("level2 open listed for writing", -EPERM),
    ("level2 open listed", 0), ("level2 rename listed", -EPERM),
    ("level2 rename unlisted", 0),
    ("strict 3", 0), ("level3 open unlisted", -EPERM), ("level3 open listed", 0),
    ("level3 create", -EPERM), ("level3 rename", -EPERM), ("level3 remove unlisted", -EPERM),
    ("level3 unmount", -EPERM),
]
for label, v in want:
    if "%s %d\n" % (label, v) not in out:
        got = [l for l in out.splitlines() if l.startswith(label + " ")]
        failures.append("%s: want %d, got %r" % (label, v, got))

prog_tag = "prog=init pid="
messages = [
    "Veriexec: Not adding `/data': Not a regular file.\n",
    "Veriexec: Invalid or unknown fingerprint type `FOO' for file `/data/unlisted'.\n",
    "Veriexec: Bad fingerprint length for `/data/unlisted'.\n",
    "Veriexec: Duplicate entry for `/bin/good' ignored. (different fingerprint)\n",
    "Veriexec: Contaminated flags `0x20' for `/data/unlisted', skipping.\n",
    "Veriexec: Preventing new file creation in `/data/new'.\n",
    "Veriexec: Preventing rename of `/data/w' to `/data/w2', uid=0, pid=1: Lockdown mode.\n",
    "Veriexec: Preventing rename of `/bin/good' to `/bin/good2', uid=0, pid=1: "
    "IPS mode, file monitored.\n",
    "Veriexec: Monitored file `/data/ren' renamed to non-monitored file `/data/ren2', "
    "uid=0, pid=1.\n",
    "Veriexec: Strict mode, modifying tables not permitted.\n",
    "Veriexec: Lockdown mode, preventing unmount of \"/mnt\".\n",
    "Veriexec: IDS mode, allowing unmount of \"/mnt2\".\n",
    "Veriexec: IPS mode, preventing unmount of \"/mnt\" with monitored files.\n",
    "Veriexec: Mismatch. [/bin/bad]\n",
    "Veriexec: Remove request. [/data/rm, ",
    "Veriexec: Write access request. [/data/w, ",
]
for m in messages:
    if m not in out:
        failures.append("message missing: %r" % m)
# The same fingerprint loaded twice says nothing at verbosity 0.
if "(same fingerprint)" in out:
    failures.append("a same duplicate was reported")

if failures:
    print("\n".join(failures))
    print("--- console ---\n" + out[-6000:])
    sys.exit(1)
