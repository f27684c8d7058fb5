"""The shared part of the event and IPC board tests: boot a root image
(tools/mkrootimg.sh) whose /sbin/init prints one "name: value" line per
answer, then compare the lines with the wanted ones in order."""

import os
import re
import subprocess

LINE = r"^([A-Za-z0-9_,' +-]+): (-?\d+)$"


def boot(build, program, mkroot, images, extra_disks=(), name="root.img", timeout=120,
         image="zorvex-DE2120-wd0e"):
    """The console text of one boot of image (in build), carriage returns
    removed; a board still running after timeout seconds is stopped, with
    what it said."""
    os.makedirs(images, exist_ok=True)
    disk = os.path.join(images, name)
    subprocess.run([mkroot, disk, program], check=True)
    cmd = [os.path.join(build, image), "--disk", disk]
    for d in extra_disks:
        cmd += ["--disk", d]
    try:
        p = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        out = p.stdout
    except subprocess.TimeoutExpired as e:
        out = (e.stdout or b"") + b"\n(board stopped after %d s)\n" % timeout
    return out.decode(errors="replace").replace("\r", "")


def compare(out, want, done, line=LINE, skip=()):
    """Prints what differs from want (a list of (name, value)) and the
    console when anything does; the exit status."""
    got = [(k, int(v)) for k, v in re.findall(line, out, re.M) if k not in skip]
    failures = []
    for i, w in enumerate(want):
        g = got[i] if i < len(got) else None
        if g != w:
            failures.append("line %d: %r, wanted %r" % (i, g, w))
    if done not in out:
        failures.append("no complete run")
    for f in failures:
        print(f)
    if failures:
        print("--- console ---\n%s" % out)
    return 1 if failures else 0


def run(argv, want, done, **kw):
    """BUILD_DIR PROGRAM MKROOTIMG IMAGES_DIR: boots and compares."""
    build, program, mkroot, images = argv[1:5]
    return compare(boot(build, program, mkroot, images), want, done, **kw)
