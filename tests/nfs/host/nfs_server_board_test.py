#!/usr/bin/env python3
"""The board as an NFS server. zorvex-DE2120-mvgbe0 boots from nfs-ganesha
(dnsmasq, rpcbind) in a network namespace made here, as in nfs_root_test,
with the server's daemon (tests/userprog/nfsd_prog.c) as /sbin/init: it
mounts a tmpfs on /mnt, hands UDP and accepted TCP sockets on port 2049 to
the kernel, exports /mnt to 10.77.0.0/24 and writes the handle of /mnt to
/out/fh on the root. A client written here (struct, over the host's own
stack) then checks the RPC answers, the reserved-port rule, the request
cache, reads and writes of edge sizes, record marks over TCP, the READDIR
bound and a burst of concurrent clients; tshark on the TAP must find
nothing malformed. A child of the daemon watches a file of the root with
kqueue while the host changes it behind ganesha.

    nfs_server_board_test.py IMAGE NFSD_ELF [--bench MIB]

With --bench, only times nfs-cp of MIB MiB to and from the board against
the same copies with ganesha, and prints the figures.

Skips (77) without root or the peers.
"""

import errno
import hashlib
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nfs_root_test import NET, SKIP, TAP, skip  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from hostpeer import until  # noqa: E402
from hostpeer import board as hboard  # noqa: E402
from hostpeer import capture, link, ns, peers  # noqa: E402

NFS = 100003
AUTH_UNIX = 1
BOARD = []
# Wall seconds for the board's run; the runner's limit is 100 s more.
LIMIT = 1100
# Wall seconds for one libnfs command: a 64 MiB copy is some thousands of
# calls in a row, each a slow peer's delay later.
COPY_LIMIT = 120 + link.delay_time(4000)


def step(name):
    if BOARD:
        BOARD[0].step(name)


class Client:
    """NFS calls over UDP or TCP from a chosen local port."""

    def __init__(self, host, tcp=False, port=1023):
        self.host, self.tcp = host, tcp
        # UDP calls go to NFS's port unless told otherwise.
        self.dport = 2049
        self.xid = int.from_bytes(os.urandom(3), "big") << 4
        step = -1 if port <= 1023 else 1
        # Reserved ports are few: the next one when a port is taken (or,
        # for TCP, still waiting after an earlier connection). A connection
        # the board does not answer is a failure, not a reason to go on
        # through the ports five seconds each.
        for p in range(port, port + 300 * step, step):
            self.s = socket.socket(socket.AF_INET,
                                   socket.SOCK_STREAM if tcp else socket.SOCK_DGRAM)
            self.s.settimeout(5)
            try:
                self.s.bind(("0.0.0.0", p))
                if tcp:
                    self.s.connect((host, 2049))
                break
            except OSError as e:
                self.s.close()
                if e.errno in (errno.EADDRINUSE, errno.EADDRNOTAVAIL):
                    continue
                raise

    def close(self):
        self.s.close()

    def cred(self, uid=1000, gid=100, groups=()):
        body = struct.pack(">I", 7) + struct.pack(">I", 4) + b"host"
        body += struct.pack(">III", uid, gid, len(groups)) + b"".join(
            struct.pack(">I", g) for g in groups)
        return struct.pack(">II", AUTH_UNIX, len(body)) + body + struct.pack(">II", 0, 0)

    def raw(self, data, xid=None):
        """Sends a call and returns the reply bytes (None on time-out)."""
        if self.tcp:
            self.s.sendall(struct.pack(">I", 0x80000000 | len(data)) + data)
            return self.read_record()
        for _ in range(3):
            self.s.sendto(data, (self.host, self.dport))
            try:
                while True:
                    r = self.s.recv(70000)
                    if xid is None or r[:4] == struct.pack(">I", xid):
                        return r
            except socket.timeout:
                continue
        return None

    def read_record(self):
        out = b""
        while True:
            hdr = self.recvn(4)
            if hdr is None:
                return None
            mark = struct.unpack(">I", hdr)[0]
            frag = self.recvn(mark & 0x7fffffff)
            if frag is None:
                return None
            out += frag
            if mark & 0x80000000:
                return out

    def recvn(self, n):
        b = b""
        while len(b) < n:
            try:
                c = self.s.recv(n - len(b))
            except (socket.timeout, ConnectionError):
                return None
            if not c:
                return None
            b += c
        return b

    def call(self, proc, args=b"", vers=3, prog=NFS, rpcvers=2, cred=None, xid=None):
        if xid is None:
            self.xid += 1
            xid = self.xid
        hdr = struct.pack(">IIIIII", xid, 0, rpcvers, prog, vers, proc)
        data = hdr + (cred if cred is not None else self.cred()) + args
        return self.raw(data, xid)


def accepted(r):
    """(accept status, body) of a reply, or raises."""
    xid, mtype, stat = struct.unpack_from(">III", r, 0)
    assert mtype == 1 and stat == 0, "denied reply %r" % r[:24]
    flav, vlen = struct.unpack_from(">II", r, 12)
    off = 20 + ((vlen + 3) & ~3)
    return struct.unpack_from(">I", r, off)[0], r[off + 4:]


def status(r):
    a, body = accepted(r)
    assert a == 0, "accept status %d" % a
    return struct.unpack_from(">I", body, 0)[0], body[4:]


def opaque(b):
    return struct.pack(">I", len(b)) + b + b"\0" * ((4 - len(b) % 4) % 4)


def fh3(h):
    return opaque(h)


def sattr3_mode(mode):
    return struct.pack(">IIIIIIII", 1, mode, 0, 0, 0, 0, 0, 0)


def skip_fattr3(b):
    return b[84:]


def skip_postop(b):
    return skip_fattr3(b[4:]) if struct.unpack_from(">I", b)[0] else b[4:]


def skip_wcc(b):
    if struct.unpack_from(">I", b)[0]:
        b = b[4 + 24:]
    else:
        b = b[4:]
    return skip_postop(b)


def lookup(c, dirfh, name):
    st, b = status(c.call(3, fh3(dirfh) + opaque(name.encode())))
    if st != 0:
        return st, None
    n = struct.unpack_from(">I", b)[0]
    return 0, b[4:4 + n]


def read_all(c, fh, size, chunk):
    out, off = b"", 0
    while True:
        r = c.call(6, fh3(fh) + struct.pack(">QI", off, chunk))
        assert r is not None, "READ of %d at %d over %s: no reply" % (
            chunk, off, "TCP" if c.tcp else "UDP")
        st, b = status(r)
        assert st == 0, "READ status %d" % st
        b = skip_postop(b)
        cnt, eof, n = struct.unpack_from(">III", b)
        out += b[12:12 + n]
        off += n
        if eof or n == 0:
            return out


def checks(host, rootfh, failures):
    def expect(what, got, want):
        if got != want:
            failures.append("%s: %r, want %r" % (what, got, want))

    step("RPC answers")
    c = Client(host)
    # RPC answers.
    r = c.call(0)
    expect("NULL", accepted(r)[0], 0)
    r = c.call(0, rpcvers=3)
    expect("RPC version 3", struct.unpack_from(">IIIII", r, 4), (1, 1, 0, 2, 2))
    a, body = accepted(c.call(0, vers=4))
    expect("NFS version 4", (a, struct.unpack_from(">II", body)), (2, (2, 3)))
    a, _ = accepted(c.call(18, vers=2))
    expect("v2 procedure 18", a, 3)
    r = c.call(1, fh3(rootfh), cred=struct.pack(">II", 9, 0) + struct.pack(">II", 0, 0))
    expect("unknown flavour", struct.unpack_from(">IIII", r, 4), (1, 1, 1, 2))
    # 17 groups and a 401-byte credential: no reply.
    c17 = Client(host, port=1000)
    c17.s.settimeout(1)
    expect("17 groups", c17.call(1, fh3(rootfh), cred=c17.cred(groups=range(17))), None)
    bad = struct.pack(">II", AUTH_UNIX, 401) + b"\0" * 404 + struct.pack(">II", 0, 0)
    expect("401-byte credential", c17.call(1, fh3(rootfh), cred=bad), None)
    c17.close()
    # Port 1024 is too weak; 1023 passes.
    weak = Client(host, port=1024)
    r = weak.call(1, fh3(rootfh))
    expect("port 1024", struct.unpack_from(">IIII", r, 4), (1, 1, 1, 5))
    weak.close()
    expect("GETATTR from 1023", status(c.call(1, fh3(rootfh)))[0], 0)
    # Handle lengths.
    for ln in (1, 27, 65):
        a, _ = accepted(c.call(1, struct.pack(">I", ln) + b"\0" * ((ln + 3) & ~3)))
        expect("handle length %d" % ln, a, 4)
    expect("empty handle", status(c.call(1, struct.pack(">I", 0)))[0], 70)
    # A file the board made.
    st, hello = lookup(c, rootfh, "hello")
    expect("LOOKUP hello", st, 0)
    if hello:
        expect("READ hello", read_all(c, hello, 0, 8192), b"hello from the board\n")
    expect("LOOKUP 256", lookup(c, rootfh, "n" * 256)[0], 63)
    # FSINFO: 61440 over UDP, 65536 over TCP.
    t = Client(host, tcp=True)
    for cl, want in ((c, 61440), (t, 65536)):
        st, b = status(cl.call(19, fh3(rootfh)))
        b = skip_postop(b)
        expect("FSINFO rtmax (%s)" % ("tcp" if cl.tcp else "udp"),
               struct.unpack_from(">I", b)[0], want)
        expect("FSINFO properties", struct.unpack_from(">I", b, 44)[0], 0x1b)
    step("writes of edge sizes")
    # Writes of edge sizes, read back over both transports.
    for size in (0, 1, 65535, 65536, 65537, 1 << 20):
        name = "w%d" % size
        data = bytes((i * 131 + (i >> 8) + size) & 0xff for i in range(size))
        st, b = status(t.call(8, fh3(rootfh) + opaque(name.encode()) + struct.pack(">I", 0) +
                              sattr3_mode(0o644)))
        if st != 0:
            failures.append("CREATE %s: %d" % (name, st))
            continue
        fh = b[8:8 + struct.unpack_from(">I", b, 4)[0]]
        off = 0
        while off < size or (size == 0 and off == 0):
            n = min(32768 if size > 65537 else 65536, size - off)
            st, _ = status(t.call(7, fh3(fh) + struct.pack(">QII", off, n, 2) + opaque(data[off:off + n])))
            if st != 0:
                failures.append("WRITE %s at %d: %d" % (name, off, st))
                break
            off += n
            if size == 0:
                break
        got = read_all(t, fh, size, 65536)
        if hashlib.sha256(got).digest() != hashlib.sha256(data).digest():
            failures.append("%s read back over TCP: %d bytes" % (name, len(got)))
        if size <= 65537:
            got = read_all(c, fh, size, 8192)
            if got != data:
                failures.append("%s read back over UDP: %d bytes" % (name, len(got)))
    step("request cache and READDIR")
    # The cache: a retransmitted REMOVE gets the same bytes.
    status(c.call(8, fh3(rootfh) + opaque(b"gone") + struct.pack(">I", 0) + sattr3_mode(0o644)))
    c.xid += 1
    r1 = c.call(12, fh3(rootfh) + opaque(b"gone"), xid=c.xid)
    r2 = c.call(12, fh3(rootfh) + opaque(b"gone"), xid=c.xid)
    expect("REMOVE status", status(r1)[0], 0)
    expect("retransmitted REMOVE", r2, r1)
    expect("LOOKUP gone", lookup(c, rootfh, "gone")[0], 2)
    # READDIR of 3,000 names with a count of 1,000,000 stays in a record.
    st, many = lookup(c, rootfh, "many")
    names, cookie, eof, biggest = 0, 0, False, 0
    while many and not eof:
        r = t.call(16, fh3(many) + struct.pack(">QQI", cookie, 0, 1000000))
        if r is None:
            failures.append("READDIR: no reply (connection closed?)")
            break
        biggest = max(biggest, len(r))
        st, b = status(r)
        if st != 0:
            failures.append("READDIR at cookie %d: status %d" % (cookie, st))
            break
        b = skip_postop(b)[8:]
        before = names
        while struct.unpack_from(">I", b)[0] == 1:
            n = struct.unpack_from(">I", b, 12)[0]
            b = b[16 + ((n + 3) & ~3):]
            cookie = struct.unpack_from(">Q", b)[0]
            b = b[8:]
            names += 1
        eof = struct.unpack_from(">I", b, 4)[0] == 1
        if not eof and names == before:
            # Asked again it would answer the same for ever.
            failures.append("READDIR at cookie %d: no entry and no end" % cookie)
            break
    expect("READDIR names", names, 3002)
    if biggest > 65940:
        failures.append("READDIR reply of %d bytes" % biggest)
    # Record marks: two fragments make one call; 0-length fragment too.
    call = struct.pack(">IIIIII", 4242, 0, 2, NFS, 3, 0) + c.cred()
    t.s.sendall(struct.pack(">I", 10) + call[:10] + struct.pack(">I", 0) +
                struct.pack(">I", 0x80000000 | (len(call) - 10)) + call[10:])
    r = t.read_record()
    expect("two fragments", r is not None and r[:4] == struct.pack(">I", 4242), True)
    t.close()
    step("record marks")
    # A mark above 65940 closes the connection, and so do 70,000 bytes
    # of fragments that never end.
    t = Client(host, tcp=True)
    t.s.sendall(struct.pack(">I", 0x80000000 | 65941))
    expect("mark 65941 closes", t.recvn(1), None)
    t.close()
    t = Client(host, tcp=True)
    try:
        for _ in range(7):
            t.s.sendall(struct.pack(">I", 10000) + b"\0" * 10000)
    except OSError:
        pass
    expect("70,000 unended bytes close", t.recvn(1), None)
    t.close()
    step("a burst of 40 clients")
    # A burst: 40 clients, UDP and TCP, every call answered.
    lost = []

    def worker(i):
        try:
            cl = Client(host, tcp=i % 2 == 1, port=1023 - 2 * i)
            for _ in range(25):
                r = cl.call(1, fh3(rootfh))
                if r is None or status(r)[0] != 0:
                    lost.append(i)
            cl.close()
        except Exception as e:  # noqa: BLE001
            lost.append((i, repr(e)))
    ths = [threading.Thread(target=worker, args=(i,)) for i in range(40)]
    for th in ths:
        th.start()
    for th in ths:
        th.join()
    if lost:
        failures.append("burst: calls unanswered %r" % lost[:10])
    c.close()


def libnfs_checks(host, tmp, failures):
    """libnfs's tools (NFS version 3 over TCP) against the board, with the
    daemon's MOUNT on port 20048."""
    if shutil.which("nfs-ls") is None:
        print("libnfs-utils not installed: its checks are skipped")
        return
    url = "nfs://%s/mnt/%%s?nfsport=2049&mountport=20048" % host

    def run(*a):
        try:
            return subprocess.run(list(a), capture_output=True, text=True, timeout=COPY_LIMIT)
        except subprocess.TimeoutExpired:
            return subprocess.CompletedProcess(a, -1, "", "timed out")
    step("libnfs listings")
    r = run("nfs-ls", url % "")
    if r.returncode != 0 or "hello" not in r.stdout or "many" not in r.stdout:
        failures.append("nfs-ls: status %d\n%s%s" % (r.returncode, r.stdout[-2000:], r.stderr[-1000:]))
    r = run("nfs-ls", "-R", url % "")
    listed = [l for l in r.stdout.splitlines() if "many/" in l]
    if r.returncode != 0 or len(listed) != 3000:
        failures.append("nfs-ls -R: status %d, %d names under many/\n%s" % (
            r.returncode, len(listed), r.stdout[-1500:]))
    r = run("nfs-cat", url % "hello")
    if r.stdout != "hello from the board\n":
        failures.append("nfs-cat hello: %r %r" % (r.stdout[:200], r.stderr[-500:]))
    for size in (0, 1, 65535, 65536, 65537, 64 << 20):
        step("nfs-cp of %d bytes" % size)
        src = os.path.join(tmp, "src%d" % size)
        back = os.path.join(tmp, "back%d" % size)
        data = os.urandom(size)
        with open(src, "wb") as f:
            f.write(data)
        r1 = run("nfs-cp", src, url % ("cp%d" % size))
        r2 = run("nfs-cp", url % ("cp%d" % size), back)
        got = open(back, "rb").read() if os.path.exists(back) else None
        if r1.returncode or r2.returncode or got is None or \
                hashlib.sha256(got).digest() != hashlib.sha256(data).digest():
            failures.append("nfs-cp of %d bytes: %d/%d, %r bytes back; %s %s" % (
                size, r1.returncode, r2.returncode, None if got is None else len(got),
                r1.stderr[-300:], r2.stderr[-300:]))


EXT2_TREE = {
    "top.txt": b"on the ext2 volume\n",
    "zero": b"",
    "dir/a.bin": bytes((i * 7 + 1) & 0xff for i in range(5000)),
    "dir/sub/b.bin": bytes((i * 13 + 5) & 0xff for i in range(100000)),
}
EXT2_DIRS = ("dir", "dir/sub", "dir/sub/empty")


def make_ext2(tmp):
    """An ext2 volume made by mke2fs -d from EXT2_TREE, its root open to
    every writer."""
    tree = os.path.join(tmp, "tree")
    for d in EXT2_DIRS:
        os.makedirs(os.path.join(tree, d), exist_ok=True)
    for name, data in EXT2_TREE.items():
        with open(os.path.join(tree, name), "wb") as f:
            f.write(data)
    img = os.path.join(tmp, "ext2.img")
    subprocess.run(["mke2fs", "-q", "-F", "-t", "ext2", "-b", "4096", "-E", "root_owner=0:0",
                    "-d", tree, img, "160M"], check=True, capture_output=True)
    # The clients' root is the export's anonymous user: lost+found is to be
    # listable by it as well.
    for cmd in ("set_inode_field / mode 041777", "set_inode_field /lost+found mode 040755"):
        subprocess.run(["debugfs", "-w", "-R", cmd, img], check=True, capture_output=True)
    return img


def ext2_checks(host, ext2fh, export, img_sums, failures):
    """The exported ext2 volume: libnfs's listing and reads against the
    tree mke2fs laid out, copies of edge sizes, gathered version-2 writes,
    then the unmount and the refusal after it."""
    def run(*a):
        try:
            return subprocess.run(list(a), capture_output=True, timeout=COPY_LIMIT)
        except subprocess.TimeoutExpired:
            return subprocess.CompletedProcess(a, -1, b"", b"timed out")
    url = "nfs://%s/ext/%%s?nfsport=2049&mountport=20048" % host
    step("ext2 listings and reads")
    if shutil.which("nfs-ls") is not None:
        r = run("nfs-ls", "-R", url % "")
        names = set()
        for ln in r.stdout.decode(errors="replace").splitlines():
            parts = ln.split()
            if parts and parts[-1] not in (".", "..") and not parts[-1].endswith(("/.", "/..")):
                names.add(parts[-1])
        want = set(EXT2_TREE) | set(EXT2_DIRS)
        missing = want - names
        if r.returncode != 0 or missing:
            failures.append("ext2 nfs-ls -R: status %d, missing %r\n%s" % (
                r.returncode, sorted(missing), r.stdout[-1500:]))
        for name, data in EXT2_TREE.items():
            r = run("nfs-cat", url % name)
            if hashlib.sha256(r.stdout).digest() != hashlib.sha256(data).digest():
                failures.append("ext2 nfs-cat %s: %d bytes, status %d %r" % (
                    name, len(r.stdout), r.returncode, r.stderr[-300:]))
        tmp = os.path.dirname(img_sums["img"])
        for size in (0, 1, 65535, 65536, 65537, 64 << 20):
            step("ext2 nfs-cp of %d bytes" % size)
            src = os.path.join(tmp, "esrc%d" % size)
            back = os.path.join(tmp, "eback%d" % size)
            data = os.urandom(size)
            with open(src, "wb") as f:
                f.write(data)
            r1 = run("nfs-cp", src, url % ("cp%d" % size))
            r2 = run("nfs-cp", url % ("cp%d" % size), back)
            got = open(back, "rb").read() if os.path.exists(back) else None
            img_sums["/cp%d" % size] = hashlib.sha256(data).hexdigest()
            if r1.returncode or r2.returncode or got is None or \
                    hashlib.sha256(got).digest() != hashlib.sha256(data).digest():
                failures.append("ext2 nfs-cp of %d bytes: %d/%d, %r bytes back" % (
                    size, r1.returncode, r2.returncode, None if got is None else len(got)))
            for f in (src, back):
                if os.path.exists(f):
                    os.unlink(f)
    # Version 2 over UDP: two writes of 8,192 bytes sent together are
    # gathered; a lone one is answered once its delay is over.
    step("ext2 gathered writes")
    c = Client(host)
    st, b = status(c.call(8, fh3(ext2fh) + opaque(b"v2w") + struct.pack(">I", 0) +
                          sattr3_mode(0o666)))
    if st != 0:
        failures.append("ext2 CREATE v2w: %d" % st)
    else:
        root2 = ext2fh + b"\0" * (32 - len(ext2fh))
        r = c.call(4, root2 + opaque(b"v2w"), vers=2)
        st = struct.unpack_from(">I", accepted(r)[1])[0]
        if st != 0:
            failures.append("ext2 v2 LOOKUP v2w: %d" % st)
        else:
            fh2 = accepted(r)[1][4:36]
            data = os.urandom(3 * 8192)
            # Both calls are made first and then sent back to back: on a
            # loaded host the time between two calls being built can pass
            # the server's 10 ms gathering delay.
            xids, calls = [], []
            for i in range(2):
                c.xid += 1
                xids.append(c.xid)
                hdr = struct.pack(">IIIIII", c.xid, 0, 2, NFS, 2, 8) + c.cred()
                calls.append(hdr + fh2 + struct.pack(">III", 0, i * 8192, 0) +
                             opaque(data[i * 8192:(i + 1) * 8192]))
            for call in calls:
                c.s.sendto(call, (host, 2049))
            got = {}
            try:
                while len(got) < 2:
                    rr = c.s.recv(70000)
                    got[struct.unpack_from(">I", rr)[0]] = rr
            except socket.timeout:
                pass
            sts = [struct.unpack_from(">I", accepted(got[x])[1])[0] if x in got else None
                   for x in xids]
            if sts != [0, 0]:
                failures.append("ext2 gathered v2 writes: statuses %r" % sts)
            else:
                # One file-system write: both replies carry its attributes.
                a0, a1 = (accepted(got[x])[1][4:72] for x in xids)
                if a0 != a1:
                    failures.append("ext2 gathered v2 writes: replies differ")
            r = c.call(8, fh2 + struct.pack(">III", 0, 16384, 0) + opaque(data[16384:]),
                       vers=2)
            if r is None or struct.unpack_from(">I", accepted(r)[1])[0] != 0:
                failures.append("ext2 lone v2 write: %r" % (r and r[:40]))
            img_sums["/v2w"] = hashlib.sha256(data).hexdigest()
    # The volume goes away; its handles are refused afterwards.
    step("ext2 unmount")
    with open(os.path.join(export, "out", "unmount"), "w") as f:
        f.write("now\n")
    done = os.path.join(export, "out", "unmounted")
    # The board makes the file and then writes its line: wait for the line.
    deadline = time.time() + 60
    res = None
    while time.time() < deadline:
        if os.path.exists(done):
            with open(done) as f:
                text = f.read()
            if text.endswith("\n"):
                res = text.strip()
                break
        time.sleep(0.3)
    if res != "unmount 0":
        failures.append("ext2 unmount: %r" % res)
    else:
        st, _ = lookup(c, ext2fh, "top.txt")
        if st != 13:
            failures.append("ext2 LOOKUP after the unmount: %d, want 13" % st)
    c.close()


def kq_checks(export, failures):
    """The board's kqueue on /kq/file of its NFS root while the host
    changes the file behind ganesha: every change must show within an
    attribute time-out and the poller's 2.5 s."""
    step("kqueue notes")
    out = os.path.join(export, "out", "kq")
    ready = os.path.join(export, "out", "kqready")
    deadline = time.time() + 30
    while time.time() < deadline and (not os.path.exists(ready) or
                                      "ready" not in open(ready).read()):
        time.sleep(0.3)
    got = dict(l.split() for l in open(ready).read().splitlines()) if os.path.exists(ready) else {}
    if got.get("write-filter") != "22" or got.get("ready") != "0":
        failures.append("kqueue registration: %r" % got)
        return
    seen = [0]

    def note(what, test, limit=75):
        end = time.time() + limit
        while time.time() < end:
            lines = open(out).read().splitlines() if os.path.exists(out) else []
            for i in range(seen[0], len(lines)):
                tag, v = lines[i].split()
                if test(tag, int(v)):
                    seen[0] = i + 1
                    return
            time.sleep(0.2)
        failures.append("kqueue: no %s (lines %r)" % (
            what, open(out).read().splitlines()[seen[0]:] if os.path.exists(out) else None))
    f = os.path.join(export, "kq", "file")
    with open(f, "ab") as fh:
        fh.write(b"x" * 100)
    note("read note of 100 bytes", lambda t, v: t == "read" and v == 100)
    note("write and extend notes", lambda t, v: t == "vnode" and v & 6 == 6)
    time.sleep(1.1)
    os.truncate(f, 20)
    note("write note of a shrink", lambda t, v: t == "vnode" and v & 6 == 2)
    time.sleep(1.1)
    os.chmod(f, 0o600)
    note("attribute note", lambda t, v: t == "vnode" and v & 8)
    time.sleep(1.1)
    os.link(f, f + ".2")
    note("link note", lambda t, v: t == "vnode" and v & 16)


def ext2_image_checks(img, sums, failures):
    """The image after the board unmounted it: e2fsck finds it clean and
    debugfs reads what the clients wrote."""
    r = subprocess.run(["e2fsck", "-fn", img], capture_output=True, text=True)
    if r.returncode != 0:
        failures.append("e2fsck -fn: %d\n%s%s" % (r.returncode, r.stdout[-2000:], r.stderr[-500:]))
    for path, want in sums.items():
        if not path.startswith("/"):
            continue
        out = img + ".dump"
        subprocess.run(["debugfs", "-R", "dump %s %s" % (path, out), img], capture_output=True)
        got = hashlib.sha256(open(out, "rb").read()).hexdigest() if os.path.exists(out) else None
        if got != want:
            failures.append("debugfs %s: %s, want %s" % (path, got, want))
        if os.path.exists(out):
            os.unlink(out)


# The benchmark's copies each way are made this many times over: one of
# 64 MiB to or from the board's memory file system is too short a phase
# to time, and the board has no memory for a larger file (its 128 MiB
# hold no 96 MiB one in tmpfs: the write fails with NOSPC).
BENCH_TIMES = 3
# Rounds of both servers, interleaved, whose medians are the figures: one
# copy each is at the mercy of whatever else the host does at that moment.
BENCH_ROUNDS = 5


def bench(host, rootfh, export, tmp, size):
    """nfs-cp of `size` bytes to and from the board (over its TAP), and
    the same with ganesha from the far end of a veth pair between two
    namespaces (each copy BENCH_TIMES times), BENCH_ROUNDS rounds of
    both in turn, each a result line of bench/benchlib.py with the medians.
    Both serve from memory they were just written into (the board's tmpfs,
    the host's page cache). nfs-cp will not write over a file: each round
    removes each server's copy by an NFS REMOVE."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                    "bench"))
    from benchlib import medians, rates
    # Ganesha is far faster: it copies a file four times as large, for
    # phases as long.
    src, big = os.path.join(tmp, "bench.src"), os.path.join(tmp, "bench.big")
    with open(src, "wb") as f:
        f.write(os.urandom(size))
    with open(big, "wb") as f:
        for _ in range(4):
            f.write(open(src, "rb").read())
    board = "nfs://%s/mnt/bench?nfsport=2049&mountport=20048" % host
    far = link.Far("zsv0", "zsv1", "10.8.5.1/24", "10.8.5.2/24")
    c = Client(host)

    def board_remove():
        # nfs-cp made it as root, in the root's directory.
        r = c.call(12, fh3(rootfh) + opaque(b"bench"), cred=c.cred(0, 0))
        return r is not None and status(r)[0] == 0

    # Ganesha's copy goes by an NFS REMOVE too: a file removed behind it
    # stays open in it, and its reads slowed round by round so.
    g = Client(NET + ".1")

    def host_remove():
        r = g.call(12, fh3(ganesha_root) + opaque(b"bench"), cred=g.cred(0, 0))
        return r is not None and status(r)[0] == 0

    sides = (("board", board, local_run, src, size, board_remove),
             ("ganesha", "nfs://10.8.5.1%s/bench" % export, far.run, big, 4 * size, host_remove))
    rows = []
    try:
        g.dport = 111
        mount_port = struct.unpack_from(">I", accepted(g.call(
            3, struct.pack(">IIII", 100005, 3, 17, 0), vers=2, prog=100000))[1])[0]
        g.dport = mount_port
        st, b = status(g.call(1, opaque(export.encode()), vers=3, prog=100005, cred=g.cred(0, 0)))
        if st != 0:
            print("ganesha's MOUNT of %s: %d" % (export, st))
            return 1
        ganesha_root = b[4:4 + struct.unpack_from(">I", b)[0]]
        g.dport = 2049
        for rnd in range(BENCH_ROUNDS):
            row = {}
            # Each goes first in every other round: neither always meets
            # the host as the other left it.
            for who, url, run, f, n, remove in sides[::1 if rnd % 2 == 0 else -1]:
                # Earlier rounds' writes are written back now, not in a
                # timed phase: every side starts from the same host.
                os.sync()
                back = os.path.join(tmp, "bench.back")
                t_w = 0.0
                for i in range(BENCH_TIMES):
                    if i and not remove():
                        print("%s: the copy was not removed" % who)
                        return 1
                    r1, t1, _, e1 = run(["nfs-cp", f, url])
                    if r1 != 0:
                        print("%s: nfs-cp failed: %s" % (who, e1[-300:]))
                        return 1
                    t_w += t1
                t_r = 0.0
                for _ in range(BENCH_TIMES):
                    r2, t2, _, e2 = run(["nfs-cp", url, back])
                    ok = r1 == 0 and r2 == 0 and os.path.exists(back) and os.path.getsize(back) == n
                    if not ok:
                        print("%s: nfs-cp failed: %s %s" % (who, e1[-300:], e2[-300:]))
                        return 1
                    t_r += t2
                    os.unlink(back)
                if not remove():
                    print("%s: the copy was not removed" % who)
                    return 1
                row[who] = (t_w, t_r)
            rows.append(row["board"] + row["ganesha"])
            # The phases on standard error, to see a short or odd one.
            print("round %d: board %.3f s write, %.3f s read; ganesha %.3f s write, %.3f s read"
                  % ((rnd + 1,) + rows[-1]), file=sys.stderr, flush=True)
    finally:
        c.close()
        g.close()
        far.close()
    bw, br, gw, gr = medians(rows)
    mb = size / 1e6 * BENCH_TIMES
    rates("nfsserver nfs-cp of %d MiB %d times to the board's server over its TAP" %
          (size >> 20, BENCH_TIMES), mb, bw, "ganesha over a veth pair", gw, "MB/s",
          peer_amount=4 * mb)
    rates("nfsserver nfs-cp of %d MiB %d times from the board's server over its TAP" %
          (size >> 20, BENCH_TIMES), mb, br, "ganesha over a veth pair", gr, "MB/s",
          peer_amount=4 * mb)
    return 0


def local_run(argv):
    """argv here, as link.Far.run answers: (status, seconds, out, err)."""
    t0 = time.monotonic()
    r = subprocess.run(argv, capture_output=True, text=True)
    return r.returncode, time.monotonic() - t0, r.stdout, r.stderr


def inside(image, nfsd_elf, bench_size=0):
    failures = []
    tmp = tempfile.mkdtemp(prefix="nfssrv.")
    procs = []
    board = None

    try:
        ns.private_run()
        link.sh("ip", "link", "set", "lo", "up")
        link.tap_make(TAP, [NET + ".1/24"])
        export = os.path.join(tmp, "export")
        os.makedirs(os.path.join(export, "sbin"))
        os.chmod(export, 0o755)
        shutil.copy(nfsd_elf, os.path.join(export, "sbin", "init"))
        os.makedirs(os.path.join(export, "kq"))
        with open(os.path.join(export, "kq", "file"), "wb") as f:
            f.write(b"k" * 50)
        os.chmod(os.path.join(export, "sbin", "init"), 0o755)
        conf = os.path.join(tmp, "ganesha.conf")
        with open(conf, "w") as f:
            f.write("NFS_CORE_PARAM { Protocols = 3; Enable_NLM = false; Enable_RQUOTA = false; }\n"
                    "NFS_KRB5 { Active_krb5 = false; }\n"
                    "EXPORT { Export_Id = 1; Path = %s; Pseudo = %s; Protocols = 3;"
                    " Transports = UDP, TCP; SecType = sys; Access_Type = RW;"
                    " Squash = No_Root_Squash;%s FSAL { Name = VFS; } }\n" % (
                        export, export,
                        # The host changes files behind ganesha for the
                        # kqueue checks: it is to see them at once.
                        "" if bench_size else " Attr_Expiration_Time = 0;"))
        peers.rpcbind(NET + ".1", procs)
        procs.append(peers.ganesha(NET + ".1", tmp, conf, []))
        leases = os.path.join(tmp, "leases")
        peers.dhcp(TAP, tmp, NET + ".50", NET + ".60", ["3,%s.1" % NET, "17,%s" % export],
                   boot_server=NET + ".1", procs=procs)
        pcap = os.path.join(tmp, "tap.pcap")
        # A capture on the TAP copies each frame in the board's write to
        # it, and ganesha's veth has none: the benchmark goes without.
        if capture.have_tshark() and not bench_size:
            procs.append(capture.Capture(TAP, pcap).p)
        # The board follows the host clock: the daemon idles between calls
        # and its peers answer in wall time.
        img = None if bench_size else make_ext2(tmp)
        img_sums = {"img": img}
        disk = ["--disk", img] if img else []
        board = hboard.Board([image, "--tap", TAP, "--realtime", "--quiet-end", "600"] + disk,
                             LIMIT)
        BOARD.append(board)

        def stop_peers():
            for pr in procs:
                pr.kill()
            for pr in procs:
                pr.wait()
            link.tap_remove(TAP)
        board.watchdog(LIMIT + 20, stop_peers)
        board.step("boot")
        ready = os.path.join(export, "out", "ready")
        until(lambda: os.path.exists(ready) or board.p.poll() is not None, 120, 0.3)
        host = None
        if os.path.exists(leases):
            for ln in open(leases):
                parts = ln.split()
                if len(parts) >= 3 and parts[2].startswith(NET + "."):
                    host = parts[2]
        report = ""
        if not os.path.exists(ready) or host is None:
            failures.append("the daemon did not get ready (board at %r)" % host)
        else:
            # The report reaches the root when the board's client writes it
            # back.
            deadline = time.time() + 20
            while "nfsd" not in report and time.time() < deadline:
                report = open(os.path.join(export, "out", "report")).read()
                time.sleep(0.5)
            rep = dict(l.split(" ", 1) for l in report.splitlines() if " " in l)
            want = {"mount": "0", "mntd": "-78", "udp": "0", "addsock-udp": "0",
                    "addsock-udp2": "-1", "exports": "0", "getfh": "0", "tcp-bind": "0",
                    "tcp-listen": "0", "nfsd": "0", "mount-bind": "0", "mount-listen": "0"}
            if img:
                want.update({"ext2-mount": "0", "ext2-exports": "0", "ext2-getfh": "0"})
            for k, v in want.items():
                if rep.get(k) != v:
                    failures.append("daemon: %s = %r, want %s" % (k, rep.get(k), v))
            rootfh = bytes.fromhex(open(os.path.join(export, "out", "fh")).read().strip())
            if bench_size:
                if bench(host, rootfh, export, tmp, bench_size):
                    failures.append("the benchmark did not run")
                bench_size = -1
            try:
                if bench_size < 0:
                    raise StopIteration
                kq_checks(export, failures)
                checks(host, rootfh, failures)
                libnfs_checks(host, tmp, failures)
                fh2 = os.path.join(export, "out", "fh2")
                if rep.get("ext2-mount") != "0" or not os.path.exists(fh2):
                    failures.append("ext2 volume not exported: %r" % rep.get("ext2-mount"))
                else:
                    ext2_checks(host, bytes.fromhex(open(fh2).read().strip()), export,
                                img_sums, failures)
            except StopIteration:
                pass
            except Exception as e:  # noqa: BLE001
                import traceback
                failures.append("client: " + traceback.format_exc())
        if board.p.poll() is None:
            board.p.terminate()
        board.finish(10)
        time.sleep(0.5)
        peers.stop(procs)
        procs = []
        if img and "/v2w" in img_sums:
            ext2_image_checks(img, img_sums, failures)
        keep = os.environ.get("NFS_SERVER_TEST_KEEP")
        if keep and os.path.exists(pcap):
            shutil.copy(pcap, keep)
        if os.path.exists(pcap):
            # Only the first 60,000 frames are dissected: reassembling all of
            # the 64 MiB copies takes tshark longer than the test may run.
            r = subprocess.run(["tshark", "-r", pcap, "-c", "60000", "-Y",
                                "(rpc || nfs) && (_ws.malformed || _ws.expert.severity == error)"],
                               capture_output=True, text=True)
            if r.stdout.strip():
                failures.append("tshark finds malformed frames:\n" + r.stdout[:3000])
        if failures:
            failures.append("--- daemon report ---\n" + report)
            failures += board.report(4000)
    finally:
        # Every writer into tmp ended and waited for first (the capture
        # engine, ganesha, dnsmasq): killed alone they went on writing
        # while tmp was removed, and left their copies behind.
        peers.stop(procs)
        if board is not None:
            board.kill()
        link.tap_remove(TAP)
        try:
            shutil.rmtree(tmp)
        except OSError as e:
            failures.append("%s not removed: %s" % (tmp, e))
    return failures


def main():
    image, nfsd_elf = sys.argv[1], sys.argv[2]
    bench_size = 0
    if "--bench" in sys.argv[3:]:
        bench_size = int(sys.argv[sys.argv.index("--bench") + 1]) << 20
    if not os.path.exists(nfsd_elf):
        skip("no ARM daemon program (no cross compiler)")
    if os.environ.get("NFS_SERVER_TEST_INSIDE") == "1":
        failures = inside(image, nfsd_elf, bench_size)
        for f in failures:
            print(f)
        sys.exit(1 if failures else 0)
    if os.geteuid() != 0:
        skip("needs root for a network namespace")
    tools = ("unshare", "ip", "dnsmasq", "rpcbind", "rpcinfo", "ganesha.nfsd", "mke2fs",
             "e2fsck", "debugfs")
    for tool in tools + (("nfs-cp",) if bench_size else ()):
        if shutil.which(tool) is None:
            skip("%s not installed" % tool)
    if not os.path.exists("/dev/net/tun"):
        skip("no /dev/net/tun")
    sys.exit(ns.run_inside(__file__, sys.argv[1:], "NFS_SERVER_TEST_INSIDE"))


if __name__ == "__main__":
    main()
