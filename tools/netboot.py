#!/usr/bin/env python3
"""Boots an image with its root over NFS from real peers inside a network
namespace made for the run (unshare -n -m, as root) that ends with it:
lo up, a TAP with the host address, dnsmasq (address, mask, router, root
path, MTU), rpcbind and nfs-ganesha (VFS back end) exporting ROOT over
NFS version 3 on TCP and UDP without root squashing, then the image with
--tap. Nothing is reachable outside the namespace.

    netboot.py [--bootparams] ROOT IMAGE [machine options...]

With --bootparams (an image built without DHCP) the board's address comes
from rarpd by reverse ARP and its name, root and gateway from
rpc.bootparamd, reached through rpcbind's remote calls, on a class C
network of its own.

The console device node and /etc/init.net are made in ROOT first (the
node needs root). /etc/init.net sends the first program to the host's
side: a TCP echo service (socat, which keeps what it received) for its
1 MiB exchange, a UDP echo service (which keeps one copy of each numbered
datagram) for its datagrams, then an nc connection to the program's own
listener. The
host's side prints what it saw with the prefix "netboot: ".
Exits 77 with a message without root or without a peer.

The pieces are functions, so that tests and benchmarks can set up the same
namespace with a peer changed or missing (import this file).
"""

import hashlib
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "tools"))
from hostpeer import PEER_DOWN, SKIP, link, ns, peers  # noqa: E402,F401

NET = "10.77.0"
HOST = NET + ".1"
TAP = "zni0"
# ZORVEX_NETBOOT_MTU: the TAP's MTU and the one DHCP hands the board.
MTU = int(os.environ.get("ZORVEX_NETBOOT_MTU", "1500"))
ECHO_PORT = 7100
LISTEN_PORT = 7101
UDP_PORT = 7102
TOOLS = ("unshare", "ip", "dnsmasq", "rpcbind", "rpcinfo", "ganesha.nfsd", "socat", "nc")
# The bootparams network: the address reverse ARP gives is set with no
# mask, so the who-am-I goes to the broadcast of the address's class,
# which the host takes only when its /24 is that class (C).
BP_NET = "192.168.78"
BP_CLIENT = BP_NET + ".7"
BP_MAC = "02:5a:56:00:00:07"
BP_TOOLS = ("unshare", "ip", "rarpd", "rpc.bootparamd", "rpcbind", "rpcinfo", "ganesha.nfsd",
            "socat", "nc")
bootparams = False


def bootparams_mode():
    global NET, HOST, bootparams
    NET, HOST, bootparams = BP_NET, BP_NET + ".1", True


def fail(why, code=SKIP):
    print("netboot: %s" % why, file=sys.stderr)
    sys.exit(code)


def say(text):
    sys.stdout.write("netboot: %s\n" % text)
    sys.stdout.flush()


def missing_tool():
    """The first tool of the set-up that is not installed, or None."""
    for tool in BP_TOOLS if bootparams else TOOLS:
        if shutil.which(tool) is None:
            return tool
    return None


def prepare_root(root):
    """The console's node and the first program's network file."""
    console = os.path.join(root, "dev", "console")
    os.makedirs(os.path.dirname(console), exist_ok=True)
    # Runs side by side share the root: another may make the node first.
    try:
        os.mknod(console, 0o20600, os.makedev(2, 0))
    except FileExistsError:
        pass
    os.makedirs(os.path.join(root, "etc"), exist_ok=True)
    # Left as it is when it says the same: a board of another run may be
    # reading it.
    path = os.path.join(root, "etc", "init.net")
    text = "%s %d %d %d\n" % (HOST, ECHO_PORT, LISTEN_PORT, UDP_PORT)
    try:
        with open(path) as f:
            if f.read() == text:
                return
    except OSError:
        pass
    new = "%s.new.%d" % (path, os.getpid())
    with open(new, "w") as f:
        f.write(text)
    os.replace(new, path)


def link_up():
    """Inside the namespace: a private /run, lo, and the TAP at HOST/24."""
    ns.private_run()
    link.sh("ip", "link", "set", "lo", "up")
    link.tap_make(TAP, [HOST + "/24"], mtu=MTU if MTU != 1500 else None)


def link_down():
    link.tap_remove(TAP)


def start_nfs(root, tmp, transports=("UDP", "TCP")):
    """rpcbind and ganesha exporting root; returns their processes once
    MOUNT and NFS answer on each transport served (UDP only: NFS's TCP
    registration withdrawn)."""
    return peers.nfs(HOST, root, tmp, transports)


def start_dhcp(tmp, root_path):
    """dnsmasq on the TAP: address, mask, router, root path and MTU."""
    return peers.dhcp(TAP, tmp, NET + ".50", NET + ".60",
                      ["3,%s" % HOST, "17,%s" % root_path, "26,%d" % MTU], boot_server=HOST)


def board_address(tmp):
    """The address dnsmasq leased last (or reverse ARP gives), or None."""
    return BP_CLIENT if bootparams else peers.lease(tmp)


def start_bootparams(root, tmp):
    """rpcbind with remote calls, rpc.bootparamd, ganesha and rarpd; the
    board's name and address in an overlay on /etc of this mount
    namespace (rarpd reads no other place)."""
    upper, work = os.path.join(tmp, "etc"), os.path.join(tmp, "etc.work")
    os.mkdir(upper)
    os.mkdir(work)
    with open(os.path.join(upper, "ethers"), "w") as f:
        f.write("%s board\n" % BP_MAC)
    with open(os.path.join(upper, "hosts"), "w") as f:
        f.write("127.0.0.1 localhost\n%s server\n%s board\n" % (HOST, BP_CLIENT))
    link.sh("mount", "-t", "overlay", "overlay", "-o",
            "lowerdir=/etc,upperdir=%s,workdir=%s" % (upper, work), "/etc")
    table = os.path.join(tmp, "bootparams")
    with open(table, "w") as f:
        f.write("board root=server:%s gateway=server:255.255.255.0\n" % root)
    procs = []
    peers.start(["rpcbind", "-f", "-w", "-r"], lambda: peers.rpc_answers("-p", HOST),
                "rpcbind", procs=procs)
    peers.start(["rpc.bootparamd", "-d", "-r", HOST, "-f", table],
                lambda: peers.registered(HOST, "100026", "1", "udp"), "rpc.bootparamd",
                procs=procs)
    procs.append(peers.ganesha(HOST, tmp, peers.ganesha_conf(tmp, root), []))
    peers.start(["rarpd", "-d", "-e", TAP], lambda: packet_sockets() > 0, "rarpd",
                procs=procs)
    return procs


def packet_sockets():
    with open("/proc/net/packet") as f:
        return len(f.readlines()) - 1


class UdpEcho:
    """Echoes each datagram to its sender and keeps the first copy of each
    number (the first 4 bytes, little-endian); at the end marker
    (0xffffffff) it says how many bytes it kept and their sha256, in
    number order."""

    END = 0xffffffff

    def __init__(self, ended):
        self.ended = ended
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((HOST, UDP_PORT))
        self.sock.settimeout(0.2)
        self.kept = {}
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        said = False
        while not self.ended.is_set():
            try:
                data, peer = self.sock.recvfrom(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            if len(data) < 4:
                continue
            seq = int.from_bytes(data[:4], "little")
            if seq == self.END and not said:
                said = True
                kept = b"".join(self.kept[k] for k in sorted(self.kept))
                say("the udp echo service received %d bytes in %d datagrams, sha256 %s" %
                    (len(kept), len(self.kept), hashlib.sha256(kept).hexdigest()))
            elif seq != self.END:
                self.kept.setdefault(seq, data)
            self.sock.sendto(data, peer)

    def stop(self):
        self.thread.join(timeout=5)
        self.sock.close()


class HostSide:
    """The first program's peers: the echo service (socat keeping a copy
    of what it received) and, once its connection is over, the nc
    exchange with the program's listener."""

    LINE = b"a line from the host's nc\n"

    def __init__(self, tmp):
        self.tmp = tmp
        self.copy = os.path.join(tmp, "echo.received")
        self.echo = peers.socat_listen(ECHO_PORT, HOST, "tee %s" % self.copy)
        self.nc = None
        self.received = None    # what the echo service got, once it is over
        self.reply = None       # what nc got back from the listener
        self.ended = threading.Event()
        self.udp = UdpEcho(self.ended)
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while self.echo.poll() is None:
            if self.ended.wait(0.1):
                return
        try:
            with open(self.copy, "rb") as f:
                data = f.read()
        except OSError:
            data = None
        if data is None:
            say("the echo service had no connection")
            return
        self.received = data
        say("the echo service received %d bytes, sha256 %s" %
            (len(data), hashlib.sha256(data).hexdigest()))
        board = board_address(self.tmp)
        if board is None:
            say("no lease to find the board by")
            return
        deadline = time.time() + 60
        while not self.ended.is_set() and time.time() < deadline:
            self.nc = subprocess.Popen(["nc", "-q", "1", board, str(LISTEN_PORT)],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL)
            out, _ = self.nc.communicate(self.LINE)
            if self.nc.returncode == 0 or out:
                self.reply = out
                say("nc to %s port %d: sent %d bytes, got back %d, %s" %
                    (board, LISTEN_PORT, len(self.LINE), len(out),
                     "the same" if out == self.LINE else "not the same"))
                mac = os.environ.get("ZORVEX_NETBOOT_LONG_FRAME")
                if mac:
                    self.long_frame(mac, board)
                groups = os.environ.get("ZORVEX_NETBOOT_MCAST")
                if groups:
                    self.multicast(groups, board)
                if os.environ.get("ZORVEX_NETBOOT_PINGS") == "1":
                    self.pings(board)
                return
            self.ended.wait(0.2)
        say("nc found no listener at %s port %d" % (board, LISTEN_PORT))

    # Echo request payloads: every size up to 64 bytes, then steps to the
    # largest one unfragmented frame carries (longer steps past 1500).
    PING_SIZES = list(range(1, 65)) + list(range(125, MTU - 28, 61 * max(1, MTU // 1500))) + \
        [MTU - 28]

    def pings(self, board):
        """One echo request of each size to the board, while it waits at
        its prompt; prints the sizes unanswered."""
        lost = [n for n in self.PING_SIZES if not self.ended.is_set() and
                subprocess.run(["ping", "-n", "-q", "-c", "1", "-W", "5", "-s", str(n), board],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0]
        say("ping: %d sizes from %d to %d bytes, %d unanswered %r" %
            (len(self.PING_SIZES), self.PING_SIZES[0], self.PING_SIZES[-1], len(lost), lost))

    # A VLAN-tagged frame of the longest tagged size (1522 bytes with its
    # check sequence: 1518 without), made and sent by scapy on the TAP.
    LONG_FRAME = """
import sys
from scapy.all import Ether, Dot1Q, IP, UDP, Raw, sendp
f = Ether(dst=sys.argv[1]) / Dot1Q(vlan=7) / IP(src=sys.argv[2], dst=sys.argv[3]) / UDP(dport=9)
f = f / Raw(b"z" * (1518 - len(f)))
sendp(f, iface=sys.argv[4], verbose=False)
print(len(f))
"""

    def long_frame(self, mac, board):
        """One frame longer than the longest untagged one to the board,
        sent by scapy (the system's python3 carries it)."""
        r = subprocess.run(["/usr/bin/python3", "-c", self.LONG_FRAME, mac, HOST, board, TAP],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        say("long frame: %s" % ("sent %s bytes" % r.stdout.decode().strip()
                                if r.returncode == 0 else "scapy could not send it"))

    # One UDP frame to each group address given (comma-separated), made
    # and sent by scapy on the TAP.
    MCAST_FRAMES = """
import sys
from scapy.all import Ether, IP, UDP, Raw, sendp
for mac in sys.argv[1].split(","):
    sendp(Ether(dst=mac) / IP(src=sys.argv[2], dst="224.0.0.251") / UDP(dport=9) / Raw(b"m" * 64),
          iface=sys.argv[3], verbose=False)
"""

    def multicast(self, groups, board):
        """Frames to the group addresses in GROUPS, for the board's
        filter to judge."""
        r = subprocess.run(["/usr/bin/python3", "-c", self.MCAST_FRAMES, groups, HOST, TAP],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        say("multicast: %s" % ("sent %d frames" % len(groups.split(","))
                               if r.returncode == 0 else "scapy could not send them"))

    def stop(self):
        self.ended.set()
        for p in (self.nc, self.echo):
            if p is not None and p.poll() is None:
                p.kill()
                p.wait()
        self.thread.join(timeout=5)
        self.udp.stop()


def stop(procs):
    peers.stop(procs)


def realtime(args):
    """The server answers in wall time: the board follows the host's
    clock, so a slow answer is not a timer jump away from a resend."""
    return args if "--realtime" in args else ["--realtime"] + args


def inside(root, image, args):
    tmp = tempfile.mkdtemp(prefix="netboot.")
    procs, host = [], None
    try:
        link_up()
        if bootparams:
            procs = start_bootparams(root, tmp)
            args = ["--mac", BP_MAC] + args
        else:
            procs = start_nfs(root, tmp)
            procs.append(start_dhcp(tmp, root))
        host = HostSide(tmp)
        r = subprocess.run([image, "--tap", link.tap_for_board(TAP)] + realtime(args))
        return r.returncode
    finally:
        if host is not None:
            host.stop()
        stop(procs)
        link_down()
        shutil.rmtree(tmp, ignore_errors=True)


def enter_namespace(script, argv, env_name):
    """Runs script argv again in a new network and mount namespace with
    env_name=1 set; returns its exit status."""
    return ns.run_inside(script, argv, env_name)


def main():
    if sys.argv[1:2] == ["--bootparams"]:
        bootparams_mode()
        del sys.argv[1]
        os.environ["ZORVEX_NETBOOT_BOOTPARAMS"] = "1"
    elif os.environ.get("ZORVEX_NETBOOT_BOOTPARAMS") == "1":
        bootparams_mode()
    if len(sys.argv) < 3:
        fail("usage: netboot.py [--bootparams] ROOT IMAGE [machine options...]", 2)
    root, image, args = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3:]
    if os.environ.get("ZORVEX_NETBOOT_INSIDE") == "1":
        sys.exit(inside(root, image, args))
    if os.geteuid() != 0:
        fail("--net needs root (a network namespace, a TAP device and the NFS server)")
    tool = missing_tool()
    if tool is not None:
        fail("%s is not installed (tools/deps.sh installs the peers)" % tool)
    if not os.path.exists("/dev/net/tun"):
        fail("no /dev/net/tun")
    if not os.path.isdir(root):
        fail("no root directory %s" % root, 2)
    prepare_root(root)
    sys.exit(enter_namespace(__file__, sys.argv[1:], "ZORVEX_NETBOOT_INSIDE"))


if __name__ == "__main__":
    main()
