#!/usr/bin/env python3
"""check-host-programs.py on a small tree: each way a script names a
program is found (a literal command list, one bound to a name first, a
wrapper of the tree's own, which() and a loop over names for it, a
shell line, a test's COMMAND, find_program), what is no command is not,
and each program deps.sh lacks, or the table does not name, is a failure
at its first use.

    host_programs_test.py CHECK FIXTURE"""
import subprocess
import sys

check, fixture = sys.argv[1], sys.argv[2]
r = subprocess.run([sys.executable, check, fixture], capture_output=True, text=True)
got = set(r.stdout.splitlines())
table = "which no row of the program table names (tools/check-host-programs.py)"
want = {
    "tests/peer/host/peer_test.py:6: runs dnsmasq, from package dnsmasq, which tools/deps.sh "
    "does not install",
    "tests/peer/host/peer_test.py:9: runs rpcbind, from package rpcbind, which tools/deps.sh "
    "does not install",
    "tests/peer/host/peer_test.py:14: runs frobnicate, " + table,
    "CMakeLists.txt:3: runs sfdisk, from package fdisk, which tools/deps.sh does not "
    "install",
    "CMakeLists.txt:5: runs qemu-arm, from package qemu-user, which tools/deps.sh does "
    "not install",
    "bench/run.sh:8: runs socat, from package socat, which tools/deps.sh does not install",
}
failures = []
if r.returncode != 1:
    failures.append("exit status %d, not 1" % r.returncode)
for w in sorted(want - got):
    failures.append("missing: " + w)
for w in sorted(got - want):
    failures.append("unexpected: " + w)
listed = subprocess.run([sys.executable, check, fixture, "--list"], capture_output=True,
                        text=True).stdout.split("\n")
names = {l.split()[0] for l in listed if l.strip()}
for w in ("mke2fs", "ip", "e2fsck", "python3", "sort", "cat", "debugfs"):
    if w not in names:
        failures.append("%s not found by the scan" % w)
for w in ("helper", "tshark", "cp437", "x", "zorvex_expect_failure", "NAME"):
    if w in names:
        failures.append("%s taken for a program" % w)
for f in failures:
    print(f)
if failures:
    print("--- output ---\n" + r.stdout + r.stderr)
sys.exit(1 if failures else 0)
