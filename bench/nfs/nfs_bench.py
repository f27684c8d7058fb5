#!/usr/bin/env python3
"""NFS client benchmark: the mvgbe0 image boots from a ganesha export (NFSv3
over TCP) and its /sbin/init writes MIB MiB sequentially and reads them
back; the host takes the time of each step from the fsynced report lines.
In the same run libnfs's nfs-cp copies MIB MiB to and from the same export
from the far end of a veth pair between two namespaces (the export offers
8 KiB READs and WRITEs, the board's transfer size, and nfs-cp takes the
server's size: the two move the same bytes a call), and the host
kernel's own client, mounted there with the board's 8 KiB transfer sizes,
writes and reads the same (where the host's kernel can mount NFS; the
output says when it cannot). The two take
ROUNDS turns, the peer's copy then a board's boot, so that a change in the
host's load falls on both; each figure is the median of its rounds (every
round's on standard error). Both read a file they have just written, from
the host's page cache; both end their write with a COMMIT. Prints MB/s of
both; the board's WRITE, COMMIT and READ counts go to standard error.
The export, the peer's source and its copy live in /dev/shm: the figures
are the clients', not those of a disk other programs share (ganesha's
fsync for each COMMIT, the peer's copy written back).

With PEER_IMAGE, IMAGE's read is timed against that board's instead, one
board after the other on the same export (the host's client not run).

Usage: nfs_bench.py IMAGE INIT_ELF MIB [PEER_IMAGE] (as root)."""
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "tools"))
from hostpeer import until  # noqa: E402
from hostpeer import board as hboard  # noqa: E402
from hostpeer import link, ns, peers, remove_scratch  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import rates, skipped  # noqa: E402

NET = "10.77.0"
VETH = "10.8.2"     # the peer's veth pair
# The peer's file, in board files: at 8 KiB calls the peer is no faster
# than the board, and four of them made each round's phases 7 s long.
PEER_TIMES = 1
ROUNDS = 3
# The board's transfer size, which the export offers as its own: nfs-cp
# takes the server's (ganesha's default is 1 MiB).
IO_SIZE = 8192
TAP = "znb0"
# The host kernel's own client, mounted at the far end with the board's
# transfer sizes: write and fsync, then (mounted anew, its cache gone)
# read; its seconds of each on standard output.
KCLIENT = r"""
import os, subprocess, sys, time
server, export, src, mnt, name = sys.argv[1:6]
opts = "vers=3,proto=tcp,rsize=8192,wsize=8192,nolock,addr=" + server
os.makedirs(mnt, exist_ok=True)
def mount():
    subprocess.run(["mount", "-t", "nfs", "-o", opts, server + ":" + export, mnt], check=True)
mount()
path = os.path.join(mnt, "out", name)
t0 = time.monotonic()
with open(src, "rb") as f, open(path, "wb") as o:
    for b in iter(lambda: f.read(65536), b""):
        o.write(b)
    o.flush()
    os.fsync(o.fileno())
w = time.monotonic() - t0
subprocess.run(["umount", mnt], check=True)
mount()
t0 = time.monotonic()
with open(path, "rb") as f:
    n = sum(len(b) for b in iter(lambda: f.read(65536), b""))
r = time.monotonic() - t0
subprocess.run(["umount", mnt], check=True)
print(n, w, r)
"""


def kernel_client():
    """Why the host's kernel cannot be the NFS peer here, or None."""
    if shutil.which("mount.nfs") is None:
        return "no mount.nfs on the host"
    if shutil.which("modprobe") is not None:
        subprocess.run(["modprobe", "-q", "nfs"], capture_output=True)
    with open("/proc/filesystems") as f:
        if not any(l.split()[-1] == "nfs" for l in f if l.strip()):
            return "the host's kernel has no NFS client to mount"
    return None


def report(path):
    try:
        with open(path) as f:
            return dict(l.rsplit(" ", 1) for l in f.read().splitlines() if " " in l)
    except OSError:
        return {}


def board_phases(image, export, mib):
    """The board's write and read phases in seconds, with its report, or
    None (said why) when its run failed."""
    rpath = os.path.join(export, "out", "report")
    # Emptied in place: a name removed behind the server leaves a stale
    # handle for the next board's open.
    if os.path.exists(rpath):
        open(rpath, "w").close()
    board = hboard.Board([image, "--realtime", "--tap", TAP], 400)
    seen = {}

    def note():
        now = time.monotonic()
        for k in report(rpath):
            seen.setdefault(k, now)
        return "done" in seen or board.p.poll() is not None
    until(note, 400, 0.01)
    board.p.terminate()
    board.finish(10)
    rep = report(rpath)
    # At rsize 8192, a READ for every 8 KiB: none of it from the board's cache.
    if rep.get("written") != "0" or rep.get("read") != str(mib << 20) or \
            int(rep.get("reads", 0)) < mib * 128 or "start" not in seen:
        print("bench_nfs: the board run of %s failed: %r" % (os.path.basename(image), rep))
        print("\n".join(board.report(3000)))
        return None
    return seen["written"] - seen["start"], seen["read"] - seen["written"], rep


def inside(image, init_elf, mib, peer_image=None):
    tmp = tempfile.mkdtemp(prefix="nfsbench.",
                           dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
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
        procs += peers.nfs(NET + ".1", export, tmp, io_size=IO_SIZE)
        peers.dhcp(TAP, tmp, NET + ".50", NET + ".60", ["3,%s.1" % NET, "17,%s" % export],
                   boot_server=NET + ".1", procs=procs)
        if peer_image is not None:
            return against_board(image, peer_image, export, mib)

        # The peer's file: PEER_TIMES of the board's.
        src = os.path.join(tmp, "src")
        with open(src, "wb") as f:
            block = hashlib.sha256(b"bench").digest() * 2048
            for _ in range(PEER_TIMES * mib * 16):
                f.write(block)
        far = link.Far("znv0", "znv1", VETH + ".1/24", VETH + ".2/24")
        # A new name each round: a name removed behind ganesha is a stale
        # handle for the next lookup of it.
        url = "nfs://%s%s/out/hostbig%%d?version=3" % (VETH + ".1", export)
        back = os.path.join(tmp, "back")
        times = {"host_w": [], "host_r": [], "ours_w": [], "ours_r": [], "kern_w": [],
                 "kern_r": []}
        no_kernel = kernel_client()
        try:
            for n in range(ROUNDS):
                if no_kernel is None:
                    rk, _, out, err = far.run([sys.executable, "-c", KCLIENT, VETH + ".1", export,
                                               src, os.path.join(tmp, "mnt"), "kern%d" % n])
                    if rk != 0 or len(out.split()) != 3 or \
                            int(out.split()[0]) != PEER_TIMES * mib << 20:
                        print("bench_nfs: the host kernel's client failed: %s" % err[-300:])
                        return 1
                    os.unlink(os.path.join(export, "out", "kern%d" % n))
                    times["kern_w"].append(float(out.split()[1]))
                    times["kern_r"].append(float(out.split()[2]))
                rw, host_w, _, err_w = far.run(["nfs-cp", src, url % n])
                rr, host_r, _, err_r = far.run(["nfs-cp", url % n, back])
                if rw != 0 or rr != 0 or os.path.getsize(back) != PEER_TIMES * mib << 20:
                    print("bench_nfs: nfs-cp failed: %s %s" % (err_w[-300:], err_r[-300:]))
                    return 1
                os.unlink(back)
                os.unlink(os.path.join(export, "out", "hostbig%d" % n))
                got = board_phases(image, export, mib)
                if got is None:
                    return 1
                ours_w, ours_r, rep = got
                for k, v in (("host_w", host_w), ("host_r", host_r), ("ours_w", ours_w),
                             ("ours_r", ours_r)):
                    times[k].append(v)
                mb = mib * 1.048576
                sys.stderr.write("nfs round %d: write %.1f against %.1f MB/s, read %.1f against "
                                 "%.1f; %s WRITEs, %s COMMITs, %s READs\n" %
                                 (n + 1, mb / ours_w, PEER_TIMES * mb / host_w, mb / ours_r,
                                  PEER_TIMES * mb / host_r, rep.get("writes"),
                                  rep.get("commits"), rep.get("reads")))
        finally:
            far.close()
        med = {k: statistics.median(v) for k, v in times.items() if v}
        mb = mib * 1.048576
        rates("nfs client %d MiB sequential write over NFSv3/TCP to ganesha" % mib, mb,
              med["ours_w"], "nfs-cp at 8 KiB over a veth pair", med["host_w"], "MB/s",
              peer_amount=PEER_TIMES * mb)
        rates("nfs client %d MiB sequential read over NFSv3/TCP from ganesha" % mib, mb,
              med["ours_r"], "nfs-cp at 8 KiB over a veth pair", med["host_r"], "MB/s",
              peer_amount=PEER_TIMES * mb)
        kern = "the host kernel's client at 8 KiB over a veth pair"
        for step, what in (("w", "write over NFSv3/TCP to"), ("r", "read over NFSv3/TCP from")):
            title = "nfs client %d MiB sequential %s ganesha, against the host's kernel" % (
                mib, what)
            if no_kernel is not None:
                skipped(title, no_kernel)
                continue
            rates(title, mb, med["ours_" + step], kern, med["kern_" + step], "MB/s",
                  peer_amount=PEER_TIMES * mb)
        return 0
    finally:
        peers.stop(procs)
        link.tap_remove(TAP)
        why = remove_scratch(tmp)
        if why is not None:
            print(why, file=sys.stderr)


def against_board(image, peer_image, export, mib):
    """The read phase of IMAGE against PEER_IMAGE's, one after the other,
    from the same export over the same TAP."""
    ours = board_phases(image, export, mib)
    peer = board_phases(peer_image, export, mib)
    if ours is None or peer is None:
        return 1
    rates("nfs client %d MiB sequential read over NFSv3/TCP from ganesha on %s" %
          (mib, os.path.basename(image)), mib * 1.048576, ours[1],
          os.path.basename(peer_image), peer[1], "MB/s")
    return 0


def main():
    image, init_elf, mib = sys.argv[1], sys.argv[2], int(sys.argv[3])
    peer_image = sys.argv[4] if len(sys.argv) > 4 else None
    if os.environ.get("NFS_BENCH_INSIDE") == "1":
        sys.exit(inside(image, init_elf, mib, peer_image))
    tools = ("ip", "dnsmasq", "rpcbind", "rpcinfo", "ganesha.nfsd", "nfs-cp")
    if os.geteuid() != 0 or not os.path.exists("/dev/net/tun") or \
            any(shutil.which(t) is None for t in tools):
        skipped("nfs client", "needs root, /dev/net/tun, ganesha, rpcbind, dnsmasq, nfs-cp")
        return
    sys.exit(ns.run_inside(__file__, sys.argv[1:], "NFS_BENCH_INSIDE"))

if __name__ == "__main__":
    main()
