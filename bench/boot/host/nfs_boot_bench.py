#!/usr/bin/env python3
"""Power-on to the first instruction of init with the root over NFS:
zorvex-DE2120-mvgbe0's libraries booted NFS_BOOTS times (each boot a child
process with an Ethernet address of its own) against dnsmasq, rpcbind and
nfs-ganesha in the namespace tools/netboot.py sets up, and against the
wd0e image's boot from its disk (bench_boot_init, DISK_BOOTS times) in
the same run. The
virtual time includes the pauses the boot method makes after bringing
the port up and after each address (3 s each). Goal: under two seconds
of wall time. Needs root; skipped otherwise.

    nfs_boot_bench.py SOURCE ROOT PROBE INIT_BENCH [PROBE OPTIONS: --boots N, --console]
"""

import importlib.util
import os
import re
import subprocess
import sys
import tempfile

src, root, probe, init_bench = sys.argv[1:5]
loader = importlib.util.spec_from_file_location("netboot", os.path.join(src, "tools", "netboot.py"))
nb = importlib.util.module_from_spec(loader)
loader.loader.exec_module(nb)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from benchlib import line, skipped  # noqa: E402
FIGURES = re.compile(r"virtual ([0-9.]+) ms, wall ([0-9.]+) ms, ([0-9]+) boots")
# Boots in a row: one is shorter than a phase can be timed.
NFS_BOOTS = 3
DISK_BOOTS = 30


def run(cmd):
    p = subprocess.run(cmd + ["--figures"], stdout=subprocess.PIPE, text=True, timeout=240)
    last = p.stdout.strip().splitlines()[-1] if p.stdout.strip() else "(nothing)"
    sys.stderr.write("%s: %s\n" % (os.path.basename(cmd[0]), last))
    m = FIGURES.search(last)
    if m is None or p.returncode != 0:
        return None
    return float(m.group(1)), float(m.group(2)), int(m.group(3))


def inside():
    tmp = tempfile.mkdtemp(prefix="nfsbootbench.")
    procs = []
    try:
        nb.link_up()
        procs = nb.start_nfs(os.path.abspath(root), tmp)
        procs.append(nb.start_dhcp(tmp, os.path.abspath(root)))
        nfs = run([probe, "--tap", nb.TAP, "--boots", str(NFS_BOOTS)] + sys.argv[5:])
    finally:
        nb.stop(procs)
        nb.link_down()
        nb.remove_scratch(tmp)
    disk = run([init_bench, "--boots", str(DISK_BOOTS)])
    if nfs is None or disk is None:
        return 1
    line("boot_nfs power-on to init's first instruction, root over NFS", nfs[1],
         "the same from the disk", disk[1], "ms wall", lower=True,
         unlike="the root from ganesha over the TAP, not from a disk",
         phases=[("ours, %d boots" % nfs[2], nfs[1] * nfs[2] / 1e3),
                 ("from the disk, %d boots" % disk[2], disk[1] * disk[2] / 1e3)])
    return 0


def main():
    if os.environ.get("NFS_BOOT_BENCH_INSIDE") == "1":
        sys.exit(inside())
    if os.geteuid() != 0 or nb.missing_tool() is not None or not os.path.exists("/dev/net/tun"):
        skipped("boot_nfs", "needs root, /dev/net/tun and the peers of tools/deps.sh")
        return
    nb.prepare_root(os.path.abspath(root))
    sys.exit(nb.enter_namespace(__file__, sys.argv[1:], "NFS_BOOT_BENCH_INSIDE"))


if __name__ == "__main__":
    main()
