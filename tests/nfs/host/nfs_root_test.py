#!/usr/bin/env python3
"""The diskless root of zorvex-DE2120-mvgbe0 against real peers: dnsmasq
answers DHCP, rpcbind and nfs-ganesha (VFS back end) serve MOUNT and NFS
version 3, all inside a network namespace made here (unshare -n -m, as
root) with the board's TAP device in it; nothing leaves the namespace.
The console must show the DHCP lines, "root on server:path" and the root's
attributes; the capture (tshark on the TAP, a black-box dissector) must
show the DHCP client's fields as the boot method writes them, RPC calls
from reserved ports with non-zero xids unique per call, and nothing
malformed.

    nfs_root_test.py IMAGE [--scripted]

With --scripted the portmapper, MOUNT and NFS are a server written here
(struct): MOUNT refuses version 3, and a forged NFS reply from another
port precedes each real one; the root must come from version 2 with the
real attributes.
Skips (77) without root or without the peers.
"""

import hashlib
import os
import shutil
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from hostpeer import capture, link, ns, peers, remove_scratch  # noqa: E402

SKIP = 77
NET = "10.77.0"
TAP = "zng0"


def skip(why):
    print("skipped: %s" % why)
    sys.exit(SKIP)


def pcap_packets(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 24:
        return []
    magic = struct.unpack_from("<I", data, 0)[0]
    if magic != 0xa1b2c3d4:
        return []
    off, out = 24, []
    while off + 16 <= len(data):
        _, _, incl, _ = struct.unpack_from("<IIII", data, off)
        out.append(data[off + 16:off + 16 + incl])
        off += 16 + incl
    return out


def udp_of(frame):
    """(src ip, sport, dst ip, dport, payload) of an IPv4 UDP frame."""
    if len(frame) < 42 or frame[12:14] != b"\x08\x00" or frame[23] != 17:
        return None
    ihl = (frame[14] & 15) * 4
    u = 14 + ihl
    sport, dport, ulen = struct.unpack_from(">HHH", frame, u)
    return (frame[26:30], sport, frame[30:34], dport, frame[u + 8:u + ulen])


def dhcp_options(p):
    opts, i = [], 240
    while i < len(p):
        t = p[i]
        if t == 255:
            opts.append((255, b""))
            break
        if t == 0:
            i += 1
            continue
        n = p[i + 1]
        opts.append((t, p[i + 2:i + 2 + n]))
        i += 2 + n
    return opts


def check_capture(pcap, failures):
    frames = pcap_packets(pcap)
    dhcp = [u[4] for u in map(udp_of, frames) if u and u[1] == 68 and u[3] == 67]
    if len(dhcp) < 2:
        failures.append("capture: %d DHCP client messages" % len(dhcp))
        return
    disc, req = dhcp[0], dhcp[-1]
    if disc[0] != 1 or disc[1] != 1 or disc[4:8] != b"\x01\xff\xff\xff":
        failures.append("discover op/htype/xid %r" % disc[:8])
    od, orq = dict(dhcp_options(disc)), dict(dhcp_options(req))
    if od.get(53) != b"\x01" or od.get(55) != bytes([1, 3, 12, 15, 17, 16, 26]) or \
            od.get(60) != b"Zorvex:brimos:kernel:6.1.5" or 255 not in od:
        failures.append("discover options %r" % od)
    if req[4:8] != disc[4:8] or orq.get(53) != b"\x03" or orq.get(51) != struct.pack(">I", 300) \
            or len(orq.get(50, b"")) != 4 or len(orq.get(54, b"")) != 4:
        failures.append("request options %r" % orq)
    calls = []
    for u in map(udp_of, frames):
        if u and u[4][4:8] == b"\0\0\0\0" and len(u[4]) >= 40 and u[3] in (111, 2049) or \
                (u and u[0][:3] == bytes([10, 77, 0]) and u[0][3] != 1 and u[1] != 68 and
                 len(u[4]) >= 40 and u[4][4:8] == b"\0\0\0\0"):
            calls.append(u)
    # GETPORT (MOUNT), MNT, GETPORT (NFS) over UDP, then NFS calls: over
    # TCP (record-marked, counted by tshark) when the server offers it.
    tcp_calls = 0
    if shutil.which("tshark"):
        p = subprocess.run(["tshark", "-r", pcap, "-Y", "tcp && rpc.msgtyp == 0"],
                           capture_output=True, text=True)
        tcp_calls = len([l for l in p.stdout.splitlines() if l.strip()])
    if len(calls) < 3 or len(calls) + tcp_calls < 4:
        failures.append("capture: %d RPC calls over UDP, %d over TCP" % (len(calls), tcp_calls))
    xids = [c[4][0:4] for c in calls]
    if b"\0\0\0\0" in xids:
        failures.append("an RPC call with xid 0")
    retrans = {x for x in xids if xids.count(x) > 1}
    if retrans:
        failures.append("xids repeat (no retransmission expected): %r" % retrans)
    for c in calls:
        if c[1] >= 1024:
            failures.append("RPC call from port %d" % c[1])
        flavour, alen, stamp, mlen = struct.unpack_from(">IIII", c[4], 24)
        if flavour != 1 or stamp != 0 or mlen != 0:
            failures.append("credential %d/%d/%d/%d" % (flavour, alen, stamp, mlen))
    if shutil.which("tshark"):
        p = subprocess.run(["tshark", "-r", pcap, "-Y", "_ws.malformed || _ws.expert.severity >= error"],
                           capture_output=True, text=True)
        if p.stdout.strip():
            failures.append("tshark finds malformed packets:\n" + p.stdout)


def restart_when_written(export, procs, start, failures, sock):
    """When init says (a datagram) it wrote /out/v1 unstably and not yet
    committed, ganesha stops, the file is spoilt as a server that lost
    what it held in memory would leave it, ganesha starts again (a new
    write verifier), and the answer tells init to fsync."""
    while True:
        try:
            data, peer = sock.recvfrom(16)
        except OSError:
            return
        if data != b"s":
            break
        # Asked first: the size of /out/synced as the server holds it.
        synced = os.path.join(export, "out", "synced")
        size = os.path.getsize(synced) if os.path.exists(synced) else 0
        try:
            sock.sendto(str(size).encode(), peer)
        except OSError:
            return
    if data != b"w":
        return
    g = [pr for pr in procs if pr.args[0] == "ganesha.nfsd"][0]
    g.terminate()
    try:
        g.wait(timeout=10)
    except subprocess.TimeoutExpired:
        g.kill()
        g.wait()
    v1 = os.path.join(export, "out", "v1")
    with open(v1, "r+b") as f:
        f.write(b"\0" * os.path.getsize(v1))
    time.sleep(1.1)   # the verifier is made from the start time
    procs[procs.index(g)] = start()
    try:
        sock.sendto(b"g", peer)
    except OSError:
        pass


def check_commits(pcap, failures):
    """Every byte written UNSTABLE is covered, later in the capture, by a
    COMMIT or by a stable WRITE (the files are all closed before the
    halt, and a close writes and commits); WRITEs are of the size the
    mount negotiated or less, and some went out UNSTABLE."""
    p = subprocess.run(["tshark", "-r", pcap, "-Y",
                        "rpc.msgtyp == 0 && (nfs.procedure_v3 == 7 || nfs.procedure_v3 == 21)",
                        "-T", "fields", "-e", "nfs.fh.hash", "-e", "nfs.procedure_v3",
                        "-e", "nfs.offset3", "-e", "nfs.count3", "-e", "nfs.write.stable"],
                       capture_output=True, text=True)
    pending = {}   # file handle -> list of [lo, hi) written unstably, uncommitted
    unstable = commits = 0
    for l in p.stdout.splitlines():
        f = (l.split("\t") + [""] * 5)[:5]
        fhs, procs, offs, cnts = (x.split(",") for x in f[:4])
        stables = f[4].split(",") if f[4] else []
        for fh, proc, off, cnt in zip(fhs, procs, offs, cnts):
            lo, n = int(off), int(cnt)
            hi = lo + n if n else 1 << 63
            if proc == "7":
                stable = int(stables.pop(0)) if stables else 2
                if stable == 0:
                    unstable += 1
                    pending.setdefault(fh, []).append([lo, hi])
                    continue
            else:
                commits += 1
            rest = []
            for a, b in pending.get(fh, []):
                if b <= lo or a >= hi:
                    rest.append([a, b])
                    continue
                if a < lo:
                    rest.append([a, lo])
                if b > hi:
                    rest.append([hi, b])
            pending[fh] = rest
    p = subprocess.run(["tshark", "-r", pcap, "-Y",
                        'rpc.msgtyp == 0 && nfs.procedure_v3 == 3 && nfs.name == "nothere"'],
                       capture_output=True, text=True)
    n = len([l for l in p.stdout.splitlines() if l.strip()])
    if n != 1:
        failures.append("%d LOOKUPs of a missing name opened twice (a negative entry: 1)" % n)
    # The listed directory's fsync: no WRITE or COMMIT with its handle.
    p = subprocess.run(["tshark", "-r", pcap, "-Y", "rpc.msgtyp == 0 && (nfs.procedure_v3 == 16"
                        " || nfs.procedure_v3 == 7 || nfs.procedure_v3 == 21)", "-T", "fields",
                        "-e", "nfs.procedure_v3", "-e", "nfs.fh.hash"],
                       capture_output=True, text=True)
    rows = [l.split("\t") for l in p.stdout.splitlines() if l.strip()]
    dirs = {r[1] for r in rows if r[0] == "16" and len(r) > 1}
    sent = [r for r in rows if r[0] != "16" and len(r) > 1 and r[1] in dirs]
    if not dirs or sent:
        failures.append("directory handles %r, WRITE or COMMIT on them: %r" % (dirs, sent[:3]))
    # The link is read three times, from the server once.
    p = subprocess.run(["tshark", "-r", pcap, "-Y", "rpc.msgtyp == 0 && nfs.procedure_v3 == 5"],
                       capture_output=True, text=True)
    n = len([l for l in p.stdout.splitlines() if l.strip()])
    if n != 1:
        failures.append("%d READLINKs of a link read three times (a cached block: 1)" % n)
    # An exclusive CREATE, then a SETATTR of its mode and times.
    p = subprocess.run(["tshark", "-r", pcap, "-Y", "rpc.msgtyp == 0 && (nfs.procedure_v3 == 8"
                        " || nfs.procedure_v3 == 2)", "-T", "fields", "-e", "nfs.procedure_v3",
                        "-e", "nfs.createmode", "-e", "nfs.mode3"],
                       capture_output=True, text=True)
    seq = [l.split("\t") for l in p.stdout.splitlines() if l.strip()]
    excl = [i for i, f in enumerate(seq) if f[0] == "8" and f[1] == "2"]
    if not excl or excl[0] + 1 >= len(seq) or seq[excl[0] + 1][0] != "2" or \
            seq[excl[0] + 1][2] not in ("384", "0600"):
        failures.append("no exclusive CREATE followed by a SETATTR of mode 0600: %r" % seq[excl[0] - 1:excl[0] + 2] if excl else seq[:12])
    if unstable == 0 or commits == 0:
        failures.append("capture: %d UNSTABLE WRITEs, %d COMMITs" % (unstable, commits))
    left = {fh: r for fh, r in pending.items() if r}
    if left:
        failures.append("unstable bytes never committed: %r" % left)


def scripted_server(stop, log):
    """Portmapper, MOUNT and NFS on UDP, by struct: MOUNT answers version 3
    with a version mismatch, version 2 with a 32-byte handle; every NFS
    reply is preceded by a forged one with the same xid from another
    port, which must be dropped."""
    addr = NET + ".1"
    pm, mnt, nfs, forger = (socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(4))
    pm.bind((addr, 111))
    mnt.bind((addr, 635))
    nfs.bind((addr, 2049))
    forger.bind((addr, 2050))
    for so in (pm, mnt, nfs):
        so.settimeout(0.05)
    fh = bytes(range(1, 33))

    def reply(xid, body, accept=0):
        return struct.pack(">IIIIII", xid, 1, 0, 0, 0, accept) + body

    def fattr2(mode):
        return struct.pack(">17I", 2, 0o40000 | mode, 2, 0, 0, 512, 4096, 0, 8, 1, 2,
                           100, 0, 100, 0, 100, 0)
    while not stop():
        for so in (pm, mnt, nfs):
            try:
                data, peer = so.recvfrom(65536)
            except socket.timeout:
                continue
            if len(data) < 40:
                continue
            xid, mtype, rpcvers, prog, vers, proc = struct.unpack_from(">6I", data, 0)
            log.append((so.getsockname()[1], xid, prog, vers, proc, peer[1]))
            if so is pm:
                want = struct.unpack_from(">4I", data, len(data) - 16)
                port = {100005: 635, 100003: 2049}.get(want[0], 0)
                if want[0] == 100003 and want[2] != 17:
                    port = 0
                so.sendto(reply(xid, struct.pack(">I", port)), peer)
            elif so is mnt:
                if vers == 3:
                    so.sendto(reply(xid, struct.pack(">II", 1, 2), accept=2), peer)
                else:
                    so.sendto(reply(xid, struct.pack(">I", 0) + fh), peer)
            else:
                # Back to back, so that the board takes both at once.
                forger.sendto(reply(xid, struct.pack(">I", 0) + fattr2(0o777)), peer)
                so.sendto(reply(xid, struct.pack(">I", 0) + fattr2(0o711)), peer)
    for so in (pm, mnt, nfs, forger):
        so.close()


def pattern(size):
    return bytes((i * 131 + (i >> 8) + size) & 0xff for i in range(size))


SIZES = (0, 1, 8191, 8192, 8193, 200000)
# Enough names for several directory blocks, so that blocks are read ahead.
LISTED = ["e%04d" % i for i in range(1500)] + ["x" * 255]


def check_pathconf(pcap, export, failures):
    """init's path limits are the server's, as tshark reads its first
    PATHCONF reply."""
    with open(os.path.join(export, "out", "report")) as f:
        rep = dict(l.rsplit(" ", 1) for l in f.read().splitlines() if " " in l)
    fields = ("linkmax", "name_max", "no_trunc", "chown_restricted")
    p = subprocess.run(["tshark", "-r", pcap, "-Y", "rpc.msgtyp == 1 && nfs.procedure_v3 == 20",
                        "-T", "fields"] + sum((["-e", "nfs.pathconf." + f] for f in fields), []),
                       capture_output=True, text=True)
    rows = [l.split("\t") for l in p.stdout.splitlines() if l.strip()]
    if not rows or len(rows[0]) != 4:
        failures.append("no PATHCONF reply in the capture: %r" % p.stdout[:200])
        return
    as_int = {"true": "1", "false": "0"}
    server = [as_int.get(v.strip().lower(), v.strip()) for v in rows[0]]
    for tag, want in zip(("pc-link-max", "pc-name-max", "pc-no-trunc", "pc-chown"), server):
        if rep.get(tag) != want:
            failures.append("init: %s = %r, the server's PATHCONF says %s" %
                            (tag, rep.get(tag), want))


def make_init_tree(export, init_elf):
    """The program as /sbin/init, and what it reads and removes."""
    os.makedirs(os.path.join(export, "sbin"))
    shutil.copy(init_elf, os.path.join(export, "sbin", "init"))
    os.chmod(os.path.join(export, "sbin", "init"), 0o755)
    for d in ("in", "in/dir", "in/emptydir", "out"):
        os.mkdir(os.path.join(export, d))
    with open(os.path.join(export, "in", "data"), "wb") as f:
        f.write(hashlib.sha256(b"seed").digest() * 4000 + b"tail")
    open(os.path.join(export, "in", "gone"), "w").close()
    with open(os.path.join(export, "in", "ren"), "w") as f:
        f.write("r")
    with open(os.path.join(export, "in", "trunc"), "w") as f:
        f.write("t" * 20000)
    with open(os.path.join(export, "in", "over"), "w") as f:
        f.write("o" * 20000)
    for n in LISTED:
        open(os.path.join(export, "in", "dir", n), "w").close()


def check_init_tree(export, failures):
    """The program's answers and its files, read on the host side."""
    rpath = os.path.join(export, "out", "report")
    if not os.path.exists(rpath):
        failures.append("init wrote no report")
        return
    with open(rpath) as f:
        text = f.read()
    rep = dict(l.rsplit(" ", 1) for l in text.splitlines() if " " in l)
    if "done" not in rep:
        failures.append("init's report:\n" + text + "\n(%d bytes)" % len(text))
    want = {"start": "1", "copy-read": str(128004), "copy-close": "0", "list-count":
            str(len(LISTED) + 2), "mkdir": "0", "create": "0", "create-again": "-17",
            "unlink": "0", "unlink-missing": "-2", "rmdir": "0", "rmdir-full": "-66",
            "symlink": "0", "readlink": "6", "readlink-again": "6", "readlink-short": "3", "fsync-dir": "0", "name256": "-63", "name255": "0", "rename": "0", "link": "0", "chmod": "0",
            "trunc-open": "0", "trunc-close": "0", "/out/victim": "0", "open-victim": "0",
            "unlink-open": "0", "silly-while-open": "0", "read-removed": "100",
            "silly-after-close": "-2", "done": "1",
            "/out/rtarget": "0", "/out/rsource": "0", "open-rtarget": "0",
            "rename-onto-open": "0", "rename-silly-while-open": "0",
            "read-replaced": "3000", "rename-silly-after-close": "-2",
            "pc-pipe-buf": "512",
            "pc-sync-io": "1", "pc-path-max": "-22",
            "iothreads-200": "128", "iothreads-neg": "128", "iothreads-0": "0",
            "/out/s6": "0", "iothreads-4": "4", "s7-write": "40000", "s7-fsync": "0",
            "missing-1": "-2", "missing-2": "-2", "mkfifo": "0",
            "over-write": "10000", "over-close": "0",
            "verf-written": "0", "verf-go": "0",
            "synced-write": "3000", "synced-host-size": "3000", "verf-fsync": "0", "verf-close": "0"}
    for i in range(len(SIZES)):
        want["/out/s%d" % i] = "0"
    for k, v in want.items():
        if rep.get(k) != v:
            failures.append("init: %s = %r, want %s" % (k, rep.get(k), v))
    # The root mount's transfers among the I/O statistics: at least the
    # copied file read and the files written above.
    print("iostats: listed %s, read %s KiB, written %s KiB" % (
        rep.get("iostat-listed"), rep.get("iostat-read-kib"), rep.get("iostat-written-kib")))
    if rep.get("iostat-listed") != "1":
        failures.append("init: nfs0 not among hw.iostatnames (%r)" % rep.get("iostat-listed"))
    for k, least in (("iostat-read-kib", 128004 // 1024), ("iostat-written-kib", 400)):
        try:
            got = int(rep.get(k, "-1"))
        except ValueError:
            got = -1
        if got < least:
            failures.append("init: %s = %r, want at least %d" % (k, rep.get(k), least))

    def sha(path):
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()
    if sha(os.path.join(export, "out", "copy")) != sha(os.path.join(export, "in", "data")):
        failures.append("the copy differs from the host's file")
    for i, size in enumerate(SIZES):
        p = os.path.join(export, "out", "s%d" % i)
        if not os.path.exists(p) or sha(p) != hashlib.sha256(pattern(size)).hexdigest():
            failures.append("s%d (%d bytes) differs on the host (%s bytes there)" %
                            (i, size, os.path.getsize(p) if os.path.exists(p) else "no file"))
    # Written without I/O threads, written then fsynced, and written
    # unstably before a server restart that spoilt it.
    for name, size in (("s6", 100000), ("s7", 40000), ("v1", 100000)):
        p = os.path.join(export, "out", name)
        if not os.path.exists(p) or sha(p) != hashlib.sha256(pattern(size)).hexdigest():
            failures.append("%s (%d bytes) differs on the host" % (name, size))
    with open(os.path.join(export, "in", "over"), "rb") as f:
        if f.read() != pattern(10000) + b"o" * 10000:
            failures.append("in/over: the 10,000 bytes written over its start differ")
    names = []
    if os.path.exists(os.path.join(export, "out", "listing")):
        with open(os.path.join(export, "out", "listing")) as f:
            names = sorted(f.read().split("\n")[:-1])
    if names != sorted(LISTED + [".", ".."]):
        failures.append("listing differs: %d names, first extra %r" %
                        (len(names), sorted(set(names) ^ set(LISTED + [".", ".."]))[:3]))
    made = os.path.join(export, "out", "made")
    if not os.path.isdir(made) or (os.stat(made).st_mode & 0o7777) != 0o750:
        failures.append("mkdir: no 0750 directory on the host")
    fp = os.path.join(made, "f")
    if not os.path.exists(fp) or open(fp).read() != "x":
        failures.append("created file missing or not 'x'")
    elif os.stat(fp).st_mode & 0o7777 != 0o600:
        # An exclusive create carries a verifier, not the mode: the
        # SETATTR after it sets the mode.
        failures.append("exclusively created file has mode %o" % (os.stat(fp).st_mode & 0o7777))
    fifo = os.path.join(export, "out", "fifo")
    if not os.path.exists(fifo) or not stat.S_ISFIFO(os.stat(fifo).st_mode) or \
            os.stat(fifo).st_mode & 0o7777 != 0o640:
        failures.append("mkfifo: no 0640 FIFO on the host")
    for gone in ("in/gone", "in/emptydir"):
        if os.path.exists(os.path.join(export, gone)):
            failures.append("%s still there" % gone)
    link = os.path.join(export, "out", "link")
    if not os.path.islink(link) or os.readlink(link) != "made/f":
        failures.append("symlink not made/f on the host")
    out = os.path.join(export, "out")
    if os.path.exists(os.path.join(export, "in", "ren")) or \
            not os.path.exists(os.path.join(out, "renamed")) or \
            open(os.path.join(out, "renamed")).read() != "r":
        failures.append("rename not seen on the host")
    if not os.path.exists(os.path.join(out, "hard")) or \
            os.stat(os.path.join(out, "hard")).st_ino != os.stat(fp).st_ino:
        failures.append("the hard link is not the created file")
    if os.path.exists(os.path.join(out, "s1")) and \
            (os.stat(os.path.join(out, "s1")).st_mode & 0o7777) != 0o600:
        failures.append("chmod not seen on the host")
    if open(os.path.join(export, "in", "trunc")).read() != "abc":
        failures.append("the truncated file is %d bytes on the host" %
                        os.path.getsize(os.path.join(export, "in", "trunc")))
    rt = os.path.join(out, "rtarget")
    if os.path.exists(os.path.join(out, "rsource")) or not os.path.exists(rt) or \
            open(rt, "rb").read() != pattern(700):
        failures.append("the rename onto the open file is not what the host sees")
    left = [n for n in os.listdir(out) if n.startswith(".nfs") or n == "victim"]
    if left:
        failures.append("left in /out after the last close: %r" % left)
    if not os.path.exists(os.path.join(export, "out", "n" * 255)):
        failures.append("the 255-byte name is missing")


def inside(image, scripted, init_elf=None):
    failures = []
    tmp = tempfile.mkdtemp(prefix="nfsroot.")
    procs, ts = [], None
    # The threads that answer or restart peers, ended before the peers are.
    server = restarter = rsock = None
    stopped = []

    try:
        ns.private_run()
        link.sh("ip", "link", "set", "lo", "up")
        link.tap_make(TAP, [NET + ".1/24"])
        export = os.path.join(tmp, "export")
        os.mkdir(export)
        os.chmod(export, 0o755)
        with open(os.path.join(export, "hello"), "w") as f:
            f.write("hello\n")
        if init_elf:
            make_init_tree(export, init_elf)
        conf = peers.ganesha_conf(tmp, export)

        def ganesha():
            return peers.ganesha(NET + ".1", tmp, conf, [])
        if not scripted:
            peers.rpcbind(NET + ".1", procs)
            procs.append(ganesha())
        peers.dhcp(TAP, tmp, NET + ".50", NET + ".60",
                   ["3,%s.1" % NET, "17,%s" % export], boot_server=NET + ".1", procs=procs)
        pcap = os.path.join(tmp, "tap.pcap")
        ts = None
        if capture.have_tshark() and not scripted:
            ts = capture.Capture(TAP, pcap)
        log = []
        if scripted:
            import threading
            server = threading.Thread(target=scripted_server, args=(lambda: stopped, log))
            server.start()
        # init's run follows the host's clock: in deterministic time a
        # server slower than the answer wait (a loaded disk under
        # ganesha) lets the board's clock race to the quiet end while a
        # reply is on its way. init has no console node: its silence
        # must not end the run early.
        quiet = ["--realtime", "--quiet-end", "90"] if init_elf else []
        if init_elf and not scripted:
            import threading
            rsock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            rsock.bind((NET + ".1", 7777))
            rsock.settimeout(110)
            restarter = threading.Thread(target=restart_when_written,
                                         args=(export, procs, ganesha, failures, rsock))
            restarter.start()
        p = subprocess.run([image, "--tap", link.tap_for_board(TAP)] + quiet +
                           link.board_wait_args(quiet), stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=120)
        if restarter is not None:
            rsock.close()
            restarter.join()
            restarter = None
        out = p.stdout.decode(errors="replace").replace("\r", "")
        if server is not None:
            stopped.append(1)
            server.join()
            server = None
        if scripted:
            for w in ("root on %s.1:%s" % (NET, export), "nfs_mountroot: root mode 711 uid 0"):
                if w not in out:
                    failures.append("missing %r" % w)
            vers = [(l[3], l[4]) for l in log if l[0] == 635]
            if vers != [(3, 1), (2, 1)]:
                failures.append("MOUNT calls (version, procedure) %r" % vers)
            nfsv = [l[3] for l in log if l[0] == 2049]
            if not nfsv or set(nfsv) != {2}:
                failures.append("NFS calls at versions %r (the version-3 flag stays)" % nfsv)
            kx = [l[1] for l in log if l[0] in (111, 635)]
            if not kx or kx != list(range(kx[0], kx[0] + len(kx))):
                failures.append("kernel RPC xids not consecutive: %r" % kx)
            if any(l[5] >= 1024 for l in log if l[0] in (111, 635)):
                failures.append("kernel RPC from an unreserved port: %r" % log)
        else:
            want = ["nfs_boot: trying DHCP/BOOTP", "nfs_boot: DHCP next-server: %s.1" % NET,
                    "nfs_boot: my_mask=255.255.255.0", "nfs_boot: gateway=%s.1" % NET,
                    "root on %s.1:%s" % (NET, export), "nfs_mountroot: root mode 755 uid 0"]
            for w in want:
                if w not in out:
                    failures.append("missing %r" % w)
            if "nfs_boot: my_addr=%s.5" % NET not in out:
                failures.append("no address from the DHCP range")
            if init_elf:
                check_init_tree(export, failures)

        if ts is not None:
            ts.stop()
            ts = None
        peers.stop(procs)
        procs = []
        if os.path.exists(pcap) and not scripted:
            check_capture(pcap, failures)
            if init_elf and shutil.which("tshark"):
                check_commits(pcap, failures)
                check_pathconf(pcap, export, failures)
        if failures:
            failures.append("--- console ---\n" + out[-4000:] + "\n--- status %d, stderr ---\n%s" %
                            (p.returncode, p.stderr.decode(errors="replace")[-3000:]))
    finally:
        # A restarter left running would start ganesha again after the
        # stop below, writing into tmp while it is removed.
        if restarter is not None:
            rsock.close()
            restarter.join()
        if server is not None:
            stopped.append(1)
            server.join()
        if ts is not None:
            ts.stop(0)
        peers.stop(procs)
        link.tap_remove(TAP)
        # NFS_ROOT_TEST_KEEP=dir keeps the capture and ganesha's log.
        keep = os.environ.get("NFS_ROOT_TEST_KEEP")
        if keep:
            os.makedirs(keep, exist_ok=True)
            for name in ("tap.pcap", "ganesha.log"):
                if os.path.exists(os.path.join(tmp, name)):
                    shutil.copy(os.path.join(tmp, name), keep)
        why = remove_scratch(tmp)
        if why is not None:
            failures.append(why)
    return failures


def main():
    image = sys.argv[1]
    scripted = "--scripted" in sys.argv[2:]
    init_elf = None
    if "--init" in sys.argv[2:]:
        init_elf = sys.argv[sys.argv.index("--init") + 1]
        if not os.path.exists(init_elf):
            skip("no ARM init program (no cross compiler)")
    if os.environ.get("NFS_ROOT_TEST_INSIDE") == "1":
        failures = inside(image, scripted, init_elf)
        for f in failures:
            print(f)
        sys.exit(1 if failures else 0)
    if os.geteuid() != 0:
        skip("needs root for a network namespace")
    tools = ("unshare", "ip", "dnsmasq") + (() if scripted else ("rpcbind", "rpcinfo", "ganesha.nfsd"))
    for tool in tools:
        if shutil.which(tool) is None:
            skip("%s not installed" % tool)
    if not os.path.exists("/dev/net/tun"):
        skip("no /dev/net/tun")
    sys.exit(ns.run_inside(__file__, sys.argv[1:], "NFS_ROOT_TEST_INSIDE"))


if __name__ == "__main__":
    main()
