#!/usr/bin/env python3
"""Capture feedback on every interface of the default image: an ext2 root
whose /sbin/init is tests/net/board/bpf_feedback_prog.c boots on
zorvex-DE2120-wd0e; each interface's line must be the table's and the
board must halt by itself, with no panic.

    bpf_feedback_board_test.py BUILD_DIR PROGRAM MKROOTIMG
"""

import os
import subprocess
import sys
import tempfile

build, prog, mkroot = sys.argv[1:4]

# Interface: what creating, raising, binding, feedback, the link type and
# the two writes answered. A write that succeeded handed its copy to the interface's input routine:
# tun0 has none of its own and drops it. The Ethernet port has no cable.
ROWS = [
    # interface, create, up, attach, link type, write
    ("lo0", "0", "0", "0", "0", "EAFNOSUPPORT"),
    ("tun0", "0", "0", "0", "0", "256"),
    ("tap0", "0", "0", "0", "1", "256"),
    ("mvgbe0", "EINVAL", "0", "0", "1", "256"),
    ("gif0", "0", "0", "0", "0", "ENETDOWN"),
    ("gre0", "0", "0", "0", "0", "ENETDOWN"),
    ("stf0", "0", "0", "0", "0", "ENETDOWN"),
    ("faith0", "0", "0", "0", "0", "EAFNOSUPPORT"),
    ("ppp0", "0", "0", "0", "0", "ENETDOWN"),
    ("pppoe0", "0", "0", "0", "51", "EIO"),
    ("vlan0", "0", "0", "ENXIO", "-1", "ENXIO"),
    ("bridge0", "0", "0", "ENXIO", "-1", "ENXIO"),
]
EXPECT = {r[0]: "create %s up %s attach %s feedback 0 on 1 dlt %s write %s again same"
          % r[1:] for r in ROWS}
EXPECT["nodes"] = "tmpfs 0 bpf 0 tun0 0 tap0 0"

with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, prog], check=True)
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", root],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
out = p.stdout.decode(errors="replace").replace("\r", "")
err = p.stderr.decode(errors="replace")

failures = []
got = {}
for l in out.splitlines():
    name, sep, rest = l.partition(": ")
    if sep and name in EXPECT:
        got[name] = rest.strip()
for name, want in EXPECT.items():
    if got.get(name) != want:
        failures.append("%s: %r, expected %r" % (name, got.get(name), want))
if "bpffb: done" not in out:
    failures.append("no \"bpffb: done\" line")
for text, where in ((out, "console"), (err, "stderr")):
    for l in text.splitlines():
        if "panic" in l or "abort" in l or "runtime error" in l:
            failures.append("%s: %s" % (where, l))
if p.returncode != 0:
    failures.append("exit status %d" % p.returncode)
if failures:
    print("\n".join(failures))
    print("--- console ---\n%s\n--- stderr ---\n%s" % (out, err))
    sys.exit(1)
print("\n".join("%s: %s" % kv for kv in got.items()))
