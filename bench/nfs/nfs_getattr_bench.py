#!/usr/bin/env python3
"""GETATTR round trips per second over TCP to nfs-ganesha: the mvgbe0
image boots from ganesha's export (dnsmasq, rpcbind and ganesha in a
network namespace of this script's own, the board on a TAP, real time)
and its /sbin/init (bench/nfs/getattr.c) mounts the export again over TCP
without attribute caching and makes COUNT fstat calls, each one GETATTR
(the kernel's counters must agree); the phase is timed on the host
between the console lines that bracket it. The peer figure: a host
python client (XDR by struct, AUTH_UNIX from a reserved port, one call at
a time) making as many GETATTR calls on the export's root handle over
TCP to the same server in the same run, from the far end of a veth pair
between two namespaces. Medians of RUNS runs. Needs
root, /dev/net/tun and the peers.

    nfs_getattr_bench.py IMAGE PROGRAM [RUNS]
"""

import os
import shutil
import socket
import struct
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "nfs", "host"))
from benchlib import line, repeated, skipped, timed  # noqa: E402
import nfs_peers  # noqa: E402
from hostpeer import link, ns, remove_scratch  # noqa: E402

TAP, COUNT = "zbn0", 24000
VETH = "10.8.4"     # the peer's veth pair


def reserved(kind):
    """A socket bound to a free reserved port."""
    for port in range(1023, 600, -1):
        so = socket.socket(socket.AF_INET, kind)
        try:
            so.bind(("", port))
            return so
        except OSError:
            so.close()
    raise OSError("no reserved port")


class Client:
    """One-at-a-time ONC RPC calls with an AUTH_UNIX root credential."""

    def __init__(self):
        self.xid = 0x5a000000

    def call(self, prog, vers, proc, args):
        self.xid += 1
        # Stamp, an empty machine name, uid 0, gid 0, no other groups.
        cred = struct.pack(">5I", 0, 0, 0, 0, 0)
        return self.xid, struct.pack(">6I", self.xid, 0, 2, prog, vers, proc) + \
            struct.pack(">II", 1, len(cred)) + cred + struct.pack(">II", 0, 0) + args

    @staticmethod
    def body(reply, xid):
        """The results behind an accepted, successful reply header."""
        rxid, mtype, stat = struct.unpack_from(">III", reply, 0)
        if rxid != xid or mtype != 1 or stat != 0:
            raise OSError("RPC reply %x/%d/%d" % (rxid, mtype, stat))
        vlen = struct.unpack_from(">I", reply, 16)[0]
        off = 20 + ((vlen + 3) & ~3)
        if struct.unpack_from(">I", reply, off)[0] != 0:
            raise OSError("RPC call not accepted")
        return reply[off + 4:]

    def udp(self, port, prog, vers, proc, args):
        so = reserved(socket.SOCK_DGRAM)
        so.settimeout(5)
        xid, msg = self.call(prog, vers, proc, args)
        so.sendto(msg, (nfs_peers.SERVER, port))
        data = so.recv(65536)
        so.close()
        return self.body(data, xid)


def root_handle(path):
    c = Client()
    port = struct.unpack(">I", c.udp(111, 100000, 2, 3, struct.pack(">4I", 100005, 3, 17, 0)))[0]
    p = path.encode()
    res = c.udp(port, 100005, 3, 1, struct.pack(">I", len(p)) + p + b"\0" * (-len(p) % 4))
    status, n = struct.unpack_from(">II", res, 0)
    if status != 0:
        raise OSError("MNT status %d" % status)
    return res[8:8 + n]


def recv_exact(so, n):
    b = b""
    while len(b) < n:
        chunk = so.recv(n - len(b))
        if not chunk:
            raise OSError("connection closed")
        b += chunk
    return b


def host_getattrs(fh, server):
    """Seconds for COUNT GETATTR round trips over one TCP connection."""
    c = Client()
    so = reserved(socket.SOCK_STREAM)
    so.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    so.connect((server, 2049))
    args = struct.pack(">I", len(fh)) + fh + b"\0" * (-len(fh) % 4)
    t0 = time.monotonic()
    for _ in range(COUNT):
        xid, msg = c.call(100003, 3, 1, args)
        so.sendall(struct.pack(">I", 0x80000000 | len(msg)) + msg)
        rec = b""
        last = False
        while not last:
            mark = struct.unpack(">I", recv_exact(so, 4))[0]
            last = (mark & 0x80000000) != 0
            rec += recv_exact(so, mark & 0x7fffffff)
        if struct.unpack_from(">I", c.body(rec, xid), 0)[0] != 0:
            raise OSError("GETATTR failed")
    t = time.monotonic() - t0
    so.close()
    return t


def inner(image, prog, runs):
    tmp = tempfile.mkdtemp(prefix="nfsbench.")
    peers = None
    try:
        nfs_peers.tap_up(TAP)
        export = os.path.join(tmp, "export")
        for d in ("sbin", "dev", "mnt"):
            os.makedirs(os.path.join(export, d))
        os.chmod(export, 0o755)
        shutil.copy(prog, os.path.join(export, "sbin", "init"))
        os.chmod(os.path.join(export, "sbin", "init"), 0o755)
        os.mknod(os.path.join(export, "dev", "console"), 0o20600, os.makedev(2, 0))
        with open(os.path.join(export, "hello"), "w") as f:
            f.write("hello\n")
        peers = nfs_peers.Peers(TAP, export, tmp)
        if not peers.registered():
            print("bench_nfs_getattr: ganesha did not register")
            return 1
        time.sleep(0.5)
        fh = root_handle(export)
        far = link.Far("zgv0", "zgv1", VETH + ".1/24", VETH + ".2/24")

        def peer():
            rc, _, out, err = far.run([sys.executable, os.path.abspath(__file__), "--peer",
                                       VETH + ".1", fh.hex()])
            if rc != 0:
                print("bench_nfs_getattr: the peer failed: %s" % err[-1000:])
                return None
            return float(out.split()[-1])
        def one():
            out, text, status = timed([image, "--realtime", "--tap", TAP], tmp, ("getattr",),
                                      timeout=300)
            calls = [l.split()[1] for l in text.splitlines() if l.startswith("getattr-calls ")]
            failed = [l.split()[1] for l in text.splitlines() if l.startswith("getattr-failed ")]
            if "getattr" not in out or calls != [str(COUNT)] or failed != ["0"]:
                print("bench_nfs_getattr: the board run failed (status %d, GETATTR calls %r, "
                      "failed %r)" % (status, calls, failed))
                return None
            h = peer()
            return None if h is None else (out["getattr"], h)
        z, h = repeated(runs, one, "bench_nfs_getattr")
        far.close()
        line("nfs_getattr %d GETATTR round trips over TCP to ganesha, one at a time" % COUNT,
             COUNT / z, "host python client over a veth pair", COUNT / h, "calls/s",
             unlike="the peer asks for the root's attributes straight, with no file system "
             "or descriptor in its path",
             phases=[("ours", z), ("host python client over a veth pair", h)])
        return 0
    finally:
        if peers is not None:
            peers.stop()
        nfs_peers.tap_down(TAP)
        why = remove_scratch(tmp)
        if why is not None:
            print(why, file=sys.stderr)


def main():
    if sys.argv[1] == "--peer":
        print(host_getattrs(bytes.fromhex(sys.argv[3]), sys.argv[2]))
        return
    image, prog = [os.path.abspath(a) for a in sys.argv[1:3]]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 and sys.argv[3].isdigit() else 1
    if os.environ.get("NFS_GETATTR_BENCH_INSIDE") == "1":
        sys.exit(inner(image, prog, runs))
    if os.geteuid() != 0 or not os.path.exists("/dev/net/tun") or \
            any(shutil.which(t) is None for t in ("unshare", "dnsmasq", "rpcbind", "rpcinfo",
                                                  "ganesha.nfsd")):
        skipped("nfs_getattr", "needs root, /dev/net/tun, unshare and the NFS peers")
        return
    sys.exit(ns.run_inside(__file__, sys.argv[1:], "NFS_GETATTR_BENCH_INSIDE"))


main()
