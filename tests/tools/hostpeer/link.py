"""TAP devices inside a test's namespace: one the test makes for a board
to open, or the one a board made, taken once it shows."""
import fcntl
import os
import select
import socket
import struct
import subprocess
import sys
import time

from . import peer_down, until


def sh(*a):
    subprocess.run(list(a), check=True, capture_output=True)


def exists(dev):
    return subprocess.run(["ip", "link", "show", dev], capture_output=True).returncode == 0


def tap_make(tap, addrs=(), ipv6=False, mtu=None):
    """A TAP for the board to open, up with the host's addresses."""
    sh("ip", "tuntap", "add", "dev", tap, "mode", "tap")
    if mtu:
        sh("ip", "link", "set", tap, "mtu", str(mtu))
    if not ipv6:
        try:
            with open("/proc/sys/net/ipv6/conf/%s/disable_ipv6" % tap, "w") as f:
                f.write("1")
        except OSError:
            pass
    for a in addrs:
        sh("ip", "addr", "add", a, "dev", tap)
    sh("ip", "link", "set", tap, "up")


def tap_remove(tap):
    subprocess.run(["ip", "tuntap", "del", "dev", tap, "mode", "tap"], capture_output=True)


def tap_adopt(tap, addrs=(), limit=10):
    """The TAP the board made, once it shows: up, with the host's
    addresses."""
    if not until(lambda: exists(tap), limit):
        peer_down("the board's TAP %s did not show" % tap)
    sh("ip", "link", "set", tap, "up")
    for a in addrs:
        sh("ip", "addr", "add", a, "dev", tap)


def veth_make(here, there, addrs=(), pid=None):
    """A veth pair: here up with the host's addresses, there moved into
    the network namespace of process pid (for it to take up)."""
    sh("ip", "link", "add", here, "type", "veth", "peer", "name", there)
    for a in addrs:
        sh("ip", "addr", "add", a, "dev", here)
    sh("ip", "link", "set", here, "up")
    if pid is not None:
        if not until(lambda: other_namespace(pid), 10):
            peer_down("process %d did not enter a network namespace of its own" % pid)
        sh("ip", "link", "set", there, "netns", str(pid))


def other_namespace(pid):
    try:
        return os.readlink("/proc/%d/ns/net" % pid) != os.readlink("/proc/self/ns/net")
    except OSError:
        return False



# With ZORVEX_PEER_DELAY set (a time such as "50ms"), every frame the
# namespace sends towards a board waits that long: the board sees slow
# peers. The host's kernel here has no delaying queue discipline, so a
# relay does it: the board opens a TAP of its own, and the relay carries
# frames between that one and the TAP the test and its peers use.
def peer_delay():
    d = os.environ.get("ZORVEX_PEER_DELAY", "").strip()
    if not d:
        return 0.0
    for unit, scale in (("ms", 1e-3), ("us", 1e-6), ("s", 1.0)):
        if d.endswith(unit):
            return float(d[:-len(unit)]) * scale
    return float(d) * 1e-3


def delay_time(round_trips):
    """Seconds of wall time round_trips exchanges add under
    ZORVEX_PEER_DELAY, for a test's deadlines: a test whose board makes
    thousands of calls in a row cannot wait the same with slow peers."""
    return round_trips * peer_delay()


RELAYS = {}


def board_wait_args(argv):
    """What a board's argv gains under ZORVEX_PEER_DELAY: nothing now. A
    board in deterministic time waits in wall time for the answers it is
    owed however late they come, so a delayed peer needs no longer
    --tap-wait."""
    return []


def tap_for_board(tap):
    """The TAP name to give the board for tap: tap itself, or with
    ZORVEX_PEER_DELAY a TAP of its own behind a delaying relay, ready
    (and so losing no frame) before the board starts; it lasts as long
    as the test."""
    wait = peer_delay()
    if not wait:
        return tap
    side = tap[:12] + "-bd"
    if tap in RELAYS and RELAYS[tap].poll() is None:
        return side
    # A process of its own: a test busy in Python must not hold it up.
    tools = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    p = subprocess.Popen([sys.executable, "-c", "import sys; sys.path.insert(0, %r); "
                          "from hostpeer.link import relay; relay(%r, %r, %r)" % (tools, tap, side, wait)],
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
    if p.stdout.readline().strip() != b"ready":
        peer_down("the delaying relay between %s and %s did not start" % (tap, side))
    RELAYS[tap] = p
    return side


TUNSETIFF, IFF_TAP, IFF_NO_PI = 0x400454CA, 0x0002, 0x1000


def tap_open(tap):
    """A descriptor on tap's frames, this process its far end (a frame
    written is one the TAP receives)."""
    fd = os.open("/dev/net/tun", os.O_RDWR)
    fcntl.ioctl(fd, TUNSETIFF, struct.pack("16sH", tap.encode(), IFF_TAP | IFF_NO_PI))
    return fd


ETH_P_ALL, PACKET_OUTGOING = 3, 4


def raw_socket(dev):
    """A socket on dev's whole frames: one sent goes onto dev's wire as
    it is; raw_take() reads those that came in."""
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
    s.bind((dev, 0))
    return s


def raw_take(s, want, limit):
    """The first frame in on raw socket s within limit seconds for which
    want(frame) holds, or None."""
    end = time.monotonic() + limit
    while True:
        left = end - time.monotonic()
        if left <= 0 or not select.select([s], [], [], left)[0]:
            return None
        f, where = s.recvfrom(65536)
        if where[2] != PACKET_OUTGOING and want(f):
            return f


def relay(tap, side, wait):
    """Frames between tap (the namespace's) and side (the board's), those
    towards the board wait seconds late; until the test ends."""
    parent = os.getppid()
    host = os.open("/dev/net/tun", os.O_RDWR)
    fcntl.ioctl(host, TUNSETIFF, struct.pack("16sH", tap.encode(), IFF_TAP | IFF_NO_PI))
    sh("ip", "tuntap", "add", "dev", side, "mode", "tap")
    try:
        with open("/proc/sys/net/ipv6/conf/%s/disable_ipv6" % side, "w") as f:
            f.write("1")
    except OSError:
        pass
    subprocess.run(["ip", "link", "set", side, "mtu", "65521"], capture_output=True)
    sh("ip", "link", "set", side, "arp", "off", "txqueuelen", "10000", "up")
    pk = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
    for opt in (33, 32):  # SO_RCVBUFFORCE, SO_SNDBUFFORCE: the board's bursts
        pk.setsockopt(socket.SOL_SOCKET, opt, 32 << 20)
    pk.setsockopt(263, 8, 1)  # SOL_PACKET, PACKET_AUXDATA: VLAN tags come apart
    pk.bind((side, 0))
    print("ready", flush=True)
    due = []
    try:
        while os.getppid() == parent:
            timeout = max(0.0, due[0][0] - time.monotonic()) if due else 0.5
            r, _, _ = select.select([host, pk], [], [], timeout)
            if pk in r:
                frame, anc, _, addr = pk.recvmsg(65536, socket.CMSG_SPACE(20))
                frame = retag(frame, anc)
                if addr[2] != socket.PACKET_OUTGOING:
                    try:
                        os.write(host, frame)
                    except OSError:
                        pass
            if host in r:
                due.append((time.monotonic() + wait, os.read(host, 65536)))
            while due and due[0][0] <= time.monotonic():
                try:
                    pk.send(due.pop(0)[1])
                except OSError:
                    pass  # no board on side now: the frame is lost as on a cable
    finally:
        os.close(host)
        tap_remove(side)


def retag(frame, anc):
    """The frame with the VLAN tag the kernel took off it put back."""
    for level, kind, data in anc:
        if level == 263 and kind == 8 and len(data) >= 20:
            status, _, _, _, _, tci, tpid = struct.unpack("IIIHHHH", data[:20])
            if status & 0x10:
                tpid = tpid if status & 0x40 else 0x8100
                return frame[:12] + struct.pack("!HH", tpid, tci) + frame[12:]
    return frame


# The far end's runner: takes its link up, then runs each JSON argv read
# from its standard input and answers with a JSON line: the exit status,
# the wall seconds the command took and the end of its standard output.
FAR_RUNNER = r"""
import json, subprocess, sys, time
dev, addr = sys.argv[1:3]
while subprocess.run(["ip", "link", "show", dev], capture_output=True).returncode:
    time.sleep(0.01)
for c in (["ip", "addr", "add", addr, "dev", dev], ["ip", "link", "set", dev, "up"],
          ["ip", "link", "set", "lo", "up"]):
    subprocess.run(c, check=True)
print(json.dumps({"ready": True}), flush=True)
for l in sys.stdin:
    argv, limit = json.loads(l)
    t0 = time.monotonic()
    try:
        r = subprocess.run(argv, capture_output=True, timeout=limit)
        rc, out, err = r.returncode, r.stdout, r.stderr
    except subprocess.TimeoutExpired:
        rc, out, err = -1, b"", b"still running after %d s" % limit
    dt = time.monotonic() - t0
    print(json.dumps({"rc": rc, "seconds": dt, "out": out.decode(errors="replace")[-4000:],
                      "err": err.decode(errors="replace")[-2000:]}), flush=True)
"""


class Far:
    """A host at the far end of a veth pair: a network namespace of its
    own whose one link is THERE (FAR_ADDR, a CIDR); HERE stays in this
    namespace with HERE_ADDR. The like-for-like peer of a board behind a
    TAP: the host's stack at both ends, a device between them."""

    def __init__(self, here, there, here_addr, far_addr):
        import json
        from . import ns
        self.json, self.here = json, here
        self.p = ns.spawn_inside([sys.executable, "-c", FAR_RUNNER, there, far_addr],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        veth_make(here, there, [here_addr], self.p.pid)
        r, _, _ = select.select([self.p.stdout], [], [], 10)
        if not r or not self.json.loads(self.p.stdout.readline() or "{}").get("ready"):
            self.close()
            peer_down("the far end of the veth pair did not come up")

    def run(self, argv, limit=120):
        """argv run at the far end: (exit status, wall seconds, standard
        output's end, standard error's end); exit status -1 when it ran out
        of LIMIT seconds."""
        self.p.stdin.write(self.json.dumps([list(argv), limit]) + "\n")
        self.p.stdin.flush()
        r, _, _ = select.select([self.p.stdout], [], [], limit + 10)
        a = self.json.loads(self.p.stdout.readline() or "{}") if r else {}
        if not a:
            return -1, 0.0, "", "the far end did not answer"
        return a["rc"], a["seconds"], a["out"], a["err"]

    def start(self, script, out, port, *args):
        """The python script (with args) started at the far end, its
        output to the file out; returns once something listens on TCP port
        port: (exit status, standard error's end) of the start."""
        start = ('s=$1; o=$2; shift 2; python3 -c "$s" "$@" >"$o" 2>&1 </dev/null & '
                 'until ss -Hltn "sport = :%d" | grep -q .; do sleep 0.1; done' % port)
        rc, _, _, err = self.run(["sh", "-c", start, "sh", script, out] + list(args), 20)
        return rc, err

    def close(self):
        if self.p.poll() is None:
            self.p.stdin.close()
            try:
                self.p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()
        if exists(self.here):
            subprocess.run(["ip", "link", "del", self.here], capture_output=True)


def routed_lan(tap, bridge, here_cidr, board, far_net, veth, far_cidr):
    """A board's TAP bridged with this namespace (here_cidr on the bridge)
    and with a Far namespace (far_cidr, on the veth pair veth) that this
    namespace reaches through the board: far_net is routed via board.
    The veth's end here takes an address of 10.255.255.0/24 of its own,
    unused once it is a port of the bridge."""
    tap_make(tap)
    sh("ip", "link", "add", bridge, "type", "bridge")
    sh("ip", "link", "set", tap, "master", bridge)
    sh("ip", "link", "set", bridge, "up")
    sh("ip", "addr", "add", here_cidr, "dev", bridge)
    sh("ip", "route", "add", far_net, "via", board)
    far = Far(veth[0], veth[1], "10.255.255.1/24", far_cidr)
    sh("ip", "link", "set", veth[0], "master", bridge)
    return far
