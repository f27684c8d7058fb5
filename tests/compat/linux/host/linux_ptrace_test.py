#!/usr/bin/env python3
"""The register requests of process tracing from an old-convention Linux
program (tests/compat/linux/linux_ptrace.c) against its child, on
zorvex-DE2120-wd0e. The requests are off until linux_ptrace_disabled is
cleared: the image boots with -k, the debugger clears it at the address nm
gives, and the program then runs as the first program behind the native
preinit (which mounts a tmpfs and becomes /bin/linux_prog).

    linux_ptrace_test.py IMAGE PROGRAM_DIR
"""

import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

image, progs = sys.argv[1:3]
EPERM, ESRCH, EIO, EFAULT, EBUSY = 1, 3, 5, 14, 16
WANT = [
    ("stopped", 1),
    ("getregs no process", -ESRCH),
    ("getregs untraced", -EPERM),
    ("request 3", -EIO),
    ("request 14", -EIO),
    ("getregs bad address", -EFAULT),
    ("setregs bad address", -EFAULT),
    ("getregs", 0),
    ("r0 is kill's result", 1),
    ("r1 is the signal", 1),
    ("nothing past the record", 1),
    ("r0 twice", 1),
    ("user mode", 1),
    ("pc in main", 1),
    ("sp near ours", 1),
    ("setregs", 0),
    ("getregs again", 0),
    ("r0 now", 77),
    ("still user mode", 1),
    ("pipe", 0),
    ("runner traced", 1),
    ("getregs running", -EBUSY),
    ("setregs running", -EBUSY),
    ("runner reaped", 1),
    ("continue", 0),
    ("reaped", 1),
    ("exit status", 77),
]


def nm_value(name):
    out = subprocess.run(["nm", image], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2] == name:
            return int(parts[0], 16)
    raise SystemExit("no symbol %s in the image" % name)


def make_root(tmp):
    root = os.path.join(tmp, "root")
    for d in ("sbin", "dev", "bin", "w"):
        os.makedirs(os.path.join(root, d))
    shutil.copy(os.path.join(progs, "linux_preinit.zorvex.elf"), os.path.join(root, "sbin/init"))
    shutil.copy(os.path.join(progs, "linux_ptrace"), os.path.join(root, "bin/linux_prog"))
    for f in ("sbin/init", "bin/linux_prog"):
        os.chmod(os.path.join(root, f), 0o755)
    fs = os.path.join(tmp, "fs.img")
    with open(fs, "wb") as f:
        f.truncate((8 << 20) - 2048 * 512)
    env = dict(os.environ, E2FSPROGS_FAKE_TIME="1767225600")
    subprocess.run(["mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", "-E", "root_owner=0:0",
                    "-d", root, fs], check=True, env=env)
    subprocess.run(["debugfs", "-w", "-f", "-", fs], check=True, capture_output=True, env=env,
                   input=b"cd /dev\nmknod console c 2 0\nsif console mode 020600\n")
    disk = os.path.join(tmp, "root.img")
    with open(disk, "wb") as f:
        f.truncate(8 << 20)
    subprocess.run(["sfdisk", "-q", disk], input=b"label: dos\nstart=2048, type=83\n",
                   check=True)
    with open(fs, "rb") as src, open(disk, "r+b") as dst:
        dst.seek(2048 * 512)
        dst.write(src.read())
    return disk


def main():
    flag = nm_value("linux_ptrace_disabled")
    with tempfile.TemporaryDirectory() as tmp:
        disk = make_root(tmp)
        proc = subprocess.Popen([image, "--disk", disk, "--bootargs", "-k"],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        out = ""
        end = time.monotonic() + 90
        typed = 0
        script = ["w/l %x 0" % flag, "c"]
        while time.monotonic() < end and "ptrace done\n" not in out:
            r, _, _ = select.select([proc.stdout], [], [], 1)
            if r:
                chunk = os.read(proc.stdout.fileno(), 4096)
                if not chunk:
                    break
                out += chunk.decode(errors="replace").replace("\r", "")
            if typed < len(script) and out.count("db> ") > typed:
                proc.stdin.write((script[typed] + "\r").encode())
                proc.stdin.flush()
                typed += 1
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    failures = []
    got = {}
    for line in out.splitlines():
        if line.startswith("ptrace ") and ": " in line:
            k, v = line[len("ptrace "):].rsplit(": ", 1)
            got[k] = v
    for k, v in WANT:
        if got.get(k) != str(v):
            failures.append("%s: want %s, got %s" % (k, v, got.get(k)))
    if "ptrace done\n" not in out:
        failures.append("the program did not finish")
    if failures:
        print("\n".join(failures))
        print(out[-4000:])
        return 1
    print("ok")
    return 0


sys.exit(main())
