#!/usr/bin/env python3
"""NFS client benchmark: the mvgbe0 image boots from a ganesha export (NFSv3
over TCP) and its /sbin/init writes MIB MiB sequentially and reads them
back; the host takes the time of each step from the fsynced report lines.
In the same run libnfs's nfs-cp copies MIB MiB to and from the same export.
Prints MB/s of both and the board's WRITE, COMMIT and READ counts.

Usage: nfs_bench.py IMAGE INIT_ELF MIB (as root)."""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "tools"))
from hostpeer import until  # noqa: E402
from hostpeer import board as hboard  # noqa: E402
from hostpeer import link, ns, peers  # noqa: E402

NET = "10.77.0"
TAP = "znb0"


def report(path):
    try:
        with open(path) as f:
            return dict(l.rsplit(" ", 1) for l in f.read().splitlines() if " " in l)
    except OSError:
        return {}


def inside(image, init_elf, mib):
    tmp = tempfile.mkdtemp(prefix="nfsbench.")
    procs = []

    try:
        ns.private_run()
        link.sh("ip", "link", "set", "lo", "up")
        link.tap_make(TAP, [NET + ".1/24"], ipv6=True)
        export = os.path.join(tmp, "export")
        for d in ("", "sbin", "out"):
            os.makedirs(os.path.join(export, d), exist_ok=True)
        os.chmod(export, 0o755)
        shutil.copy(init_elf, os.path.join(export, "sbin", "init"))
        os.chmod(os.path.join(export, "sbin", "init"), 0o755)
        procs += peers.nfs(NET + ".1", export, tmp)
        peers.dhcp(TAP, tmp, NET + ".50", NET + ".60", ["3,%s.1" % NET, "17,%s" % export],
                   boot_server=NET + ".1", procs=procs)

        # The host's client first, while the export is quiet.
        src = os.path.join(tmp, "src")
        with open(src, "wb") as f:
            block = hashlib.sha256(b"bench").digest() * 2048
            for _ in range(mib * 16):
                f.write(block)
        url = "nfs://%s%s/out/hostbig?version=3" % (NET + ".1", export)
        t0 = time.monotonic()
        subprocess.run(["nfs-cp", src, url], check=True, capture_output=True)
        host_w = time.monotonic() - t0
        back = os.path.join(tmp, "back")
        t0 = time.monotonic()
        subprocess.run(["nfs-cp", url, back], check=True, capture_output=True)
        host_r = time.monotonic() - t0
        os.unlink(back)
        os.unlink(os.path.join(export, "out", "hostbig"))

        rpath = os.path.join(export, "out", "report")
        board = hboard.Board([image, "--realtime", "--tap", TAP], 900)
        seen = {}

        def note():
            now = time.monotonic()
            for k in report(rpath):
                seen.setdefault(k, now)
            return "done" in seen or board.p.poll() is not None
        until(note, 900, 0.01)
        board.p.terminate()
        board.finish(10)
        rep = report(rpath)
        if rep.get("written") != "0" or rep.get("read") != str(mib << 20) or "start" not in seen:
            print("bench_nfs: the board run failed: %r" % rep)
            print("\n".join(board.report(3000)))
            return 1
        ours_w = seen["written"] - seen["start"]
        ours_r = seen["read"] - seen["written"]
        mb = mib * 1.048576
        print("nfs: %d MiB sequential over NFSv3/TCP to and from one ganesha export" % mib)
        print("    zorvex write  %8.1f MB/s   (%s WRITEs, %s COMMITs)" %
              (mb / ours_w, rep.get("writes"), rep.get("commits")))
        print("    nfs-cp write  %8.1f MB/s" % (mb / host_w))
        print("    zorvex read   %8.1f MB/s   (%s READs)" % (mb / ours_r, rep.get("reads")))
        print("    nfs-cp read   %8.1f MB/s" % (mb / host_r))
        print("    ratio write   %8.3f, read %.3f (nfs-cp / ours)" %
              (ours_w / host_w, ours_r / host_r))
        return 0
    finally:
        peers.stop(procs)
        link.tap_remove(TAP)
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    image, init_elf, mib = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if os.environ.get("NFS_BENCH_INSIDE") == "1":
        sys.exit(inside(image, init_elf, mib))
    tools = ("ip", "dnsmasq", "rpcbind", "rpcinfo", "ganesha.nfsd", "nfs-cp")
    if os.geteuid() != 0 or not os.path.exists("/dev/net/tun") or \
            any(shutil.which(t) is None for t in tools):
        print("bench_nfs: skipped (needs root, /dev/net/tun, ganesha, rpcbind, dnsmasq, nfs-cp)")
        return
    sys.exit(ns.run_inside(__file__, sys.argv[1:], "NFS_BENCH_INSIDE"))

if __name__ == "__main__":
    main()
