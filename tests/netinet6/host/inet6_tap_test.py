#!/usr/bin/env python3
"""IPv6 against the host's own stack: the board boots with its Ethernet
port on a TAP in a network namespace of this test's own (root only; skips
otherwise) and --mac 00:11:22:33:44:55; /sbin/init is
tests/netinet6/inet6_tap_prog.c. Checked:

- attachment and DAD: mvgbe0 holds fe80::211:22ff:fe33:4455; its probe is
  one NS from :: to ff02::1:ff33:4455 for that target without options; an
  added 2001:db8:1::2/64 is probed too and reached through its prefix;
- the host reaches it: UDP "go" answered, ping -6 of 1, 56 and 1,452
  bytes, UDP6 echoes (5, 1,452 and a fragmented 4,000 bytes), ndisc6
  learns 00:11:22:33:44:55 and `ip -6 neigh` shows it;
- the board resolves the host: its pings of the host's link-local address;
- tshark: every ICMPv6 and UDP checksum of the board's packets good, its
  NS/NA hop limit 255, nothing malformed; MLD Reports (Router Alert, hop
  limit 1) for solicited-node groups and none for ff02::1;
- radvd advertising 2001:db8:2::/64: the board makes
  2001:db8:2::211:22ff:fe33:4455 (autoconfigured), the host pings it, and
  the board reaches 2001:db8:9::1 through the default route via radvd;
- a bounded fuzz (600 mutated NS/NA/RA/redirect/MLD/Packet Too Big
  messages, node-information queries and errors quoting crafted header
  chains, from scapy), after which the board still answers;
- router solicitations: at most three from the board once mvgbe0 is up,
  to ff02::2 with hop limit 255, from :: without options or from the
  link-local address with its link-layer address; rdisc6's solicitation
  to the board (a host) gets no advertisement;
- node information from a raw ICMPv6 socket: no-operation, the supported
  types (0x0000000f), the name query answered with "Board.Example" in
  DNS form, the address query unanswered (nodeinfo 1);
- the router and prefix lists radvd gave, through the sysctl export
  (one byte short: ENOMEM and the full length) and the router request;
- forwarding on: a packet the board must send back out mvgbe0 draws a
  redirect naming the host's link-local address as the better first hop,
  with the packet in its redirected-header option;
- a second boot in which scapy answers the DAD probe with an NA for the
  tentative address: the duplicate lines on the console, the
  hardware-duplication line, and no answer to the host afterwards.

    inet6_tap_test.py BUILD_DIR PROGRAM MKFFS
"""

import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
TAP = "ztap0"
MAC = "00:11:22:33:44:55"
LL = "fe80::211:22ff:fe33:4455"
SOLICITED = "ff02::1:ff33:4455"

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from hostpeer import board as hboard  # noqa: E402
from hostpeer import capture, image, link, ns, peers  # noqa: E402

build, prog, mkffs = sys.argv[1:4]
ns.need_root_and_tun()
for tool in ("ping", "ndisc6"):
    if subprocess.run(["which", tool], capture_output=True).returncode != 0:
        print("skipped: needs %s" % tool)
        sys.exit(SKIP)
ns.enter_here()
for knob in ("all", "default"):
    for name, value in (("disable_ipv6", "0"), ("accept_dad", "0"), ("router_solicitations", "0")):
        with open("/proc/sys/net/ipv6/conf/%s/%s" % (knob, name), "w") as f:
            f.write(value)

failures = []


def boot(disk):
    return hboard.Board([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk, "--tap", TAP,
                         "--mac", MAC, "--realtime", "--quiet-end", "60"], 300)


def tap_up():
    """The TAP made and up before the board opens it: a capture or an
    answerer started on a TAP the board made would miss the probes the
    board sends as soon as its interface comes up. The second boot
    finds it still there."""
    if not link.exists(TAP):
        link.tap_make(TAP, ipv6=True)


def start_capture(pcap):
    return capture.Capture(TAP, pcap) if capture.have_tshark() else None


def stop_capture(cap):
    if cap is not None:
        cap.stop()


def tshark(pcap, flt, fields=None):
    return capture.read(pcap, flt, fields, capture.as_data(*capture.TEST_PORTS))


def host_ping(n, to=None):
    r = subprocess.run(["ping", "-6", "-c", "1", "-W", "3", "-s", str(n), to or "%s%%%s" % (LL, TAP)],
                       capture_output=True, text=True)
    return r.returncode == 0 and " 0% packet loss" in r.stdout


RADVD_CONF = """interface %s {
    AdvSendAdvert on;
    MinRtrAdvInterval 3;
    MaxRtrAdvInterval 4;
    AdvDefaultLifetime 600;
    prefix 2001:db8:2::/64 {
        AdvOnLink on;
        AdvAutonomous on;
    };
};
""" % TAP


def start_radvd(tmp):
    if subprocess.run(["which", "radvd"], capture_output=True).returncode != 0:
        return None
    conf = os.path.join(tmp, "radvd.conf")
    with open(conf, "w") as f:
        f.write(RADVD_CONF)
    with open("/proc/sys/net/ipv6/conf/all/forwarding", "w") as f:
        f.write("1")
    pid = os.path.join(tmp, "radvd.pid")
    return peers.start(["radvd", "-n", "-C", conf, "-p", pid, "-m", "stderr"],
                       lambda: os.path.exists(pid), "radvd")


def fuzz_nd(count, seed):
    """Mutated ND, RA, redirect, MLD and Packet Too Big messages for the
    board, sent raw on the TAP; targets and sources avoid the host's own
    addresses so that the board's entry for the host stays as it is."""
    import random
    sys.path.append("/usr/lib/python3/dist-packages")
    from scapy.all import (ICMPv6MLQuery, ICMPv6MLReport, ICMPv6ND_NA, ICMPv6ND_NS,  # noqa: E402
                           ICMPv6ND_RA, ICMPv6ND_Redirect, ICMPv6PacketTooBig, Ether, IPv6, Raw,
                           raw, ICMPv6Unknown, ICMPv6DestUnreach, ICMPv6TimeExceeded,
                           ICMPv6ParamProblem, IPv6ExtHdrRouting, IPv6ExtHdrFragment,
                           IPv6ExtHdrHopByHop, UDP)
    rnd = random.Random(seed)
    ps = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))
    ps.bind((TAP, 0))
    link = subprocess.run(["ip", "-o", "link", "show", TAP], capture_output=True, text=True).stdout
    ours = link.split("link/ether ")[1].split()[0]
    for i in range(count):
        src = rnd.choice(["fe80::dead:%x" % rnd.randrange(1 << 16), "::", "2001:db8:7::9"])
        dst = rnd.choice([LL, "ff02::1", SOLICITED])
        tgt = rnd.choice([LL, "fe80::beef:%x" % rnd.randrange(1 << 16), "ff02::1"])
        kind = i % 8
        if kind == 0:
            body = ICMPv6ND_NS(tgt=tgt)
        elif kind == 1:
            body = ICMPv6ND_NA(tgt=tgt, R=rnd.randrange(2), S=rnd.randrange(2), O=rnd.randrange(2))
        elif kind == 2:
            body = ICMPv6ND_RA(chlim=rnd.randrange(256), routerlifetime=rnd.randrange(2) * 60,
                               prf=rnd.randrange(4))
        elif kind == 3:
            body = ICMPv6ND_Redirect(tgt=tgt, dst="2001:db8:7::%x" % rnd.randrange(256))
        elif kind == 4:
            body = rnd.choice([ICMPv6MLQuery(mrd=rnd.randrange(20000)), ICMPv6MLReport()])
        elif kind == 5:
            body = ICMPv6PacketTooBig(mtu=rnd.randrange(2000)) / IPv6(src=LL, dst="2001:db8:7::1")
        elif kind == 6:
            # Node-information queries: random query type, code, flags and
            # subject (none, an address, a name in label form, noise).
            subj = rnd.choice([b"", socket.inet_pton(socket.AF_INET6, LL),
                               b"\x05board\x07example\x00", b"\x05board\x00\x00",
                               bytes(rnd.randrange(256) for _ in range(rnd.randrange(40)))])
            body = ICMPv6Unknown(type=139, code=rnd.randrange(4),
                                 msgbody=struct.pack("!HH", rnd.randrange(7), rnd.randrange(1 << 16)) +
                                 bytes(8) + subj)
        else:
            # Errors quoting a packet of ours with a crafted header chain.
            err = rnd.choice([ICMPv6DestUnreach(code=rnd.randrange(6)),
                              ICMPv6TimeExceeded(code=rnd.randrange(3)),
                              ICMPv6ParamProblem(code=rnd.randrange(4), ptr=rnd.randrange(64)),
                              ICMPv6PacketTooBig(mtu=rnd.randrange(1200, 1500))])
            q = IPv6(src=LL, dst="fe80::dead:1")
            for _ in range(rnd.randrange(3)):
                q = q / rnd.choice([IPv6ExtHdrHopByHop(), IPv6ExtHdrFragment(offset=rnd.randrange(3)),
                                    IPv6ExtHdrRouting(type=0, addresses=["2001:db8:7::2"],
                                                      segleft=rnd.randrange(2))])
            body = err / q / UDP(sport=7000, dport=rnd.randrange(1, 65536)) / \
                Raw(bytes(rnd.randrange(256) for _ in range(rnd.randrange(16))))
        opts = bytes(rnd.randrange(256) for _ in range(8 * rnd.randrange(4)))
        # Option types 1-5 with random lengths (0 among them).
        opts = bytearray(opts)
        for o in range(0, len(opts), 8):
            opts[o] = rnd.randrange(1, 6)
            opts[o + 1] = rnd.randrange(3)
        pkt = Ether(src=ours, dst="33:33:00:00:00:01" if dst.startswith("ff") else MAC) / \
            IPv6(src=src, dst=dst, hlim=rnd.choice([255, 255, 255, 1, 254])) / body / Raw(bytes(opts))
        ps.send(raw(pkt))
        if i % 50 == 49:
            time.sleep(0.02)
    ps.close()


def sniff(stop, want, seen):
    """Collects the board's IPv6 frames whose ICMPv6 type is in want."""
    ps = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x86dd))
    ps.bind((TAP, 0))
    ps.settimeout(0.2)
    mac = bytes.fromhex(MAC.replace(":", ""))
    while not stop.is_set():
        try:
            frame = ps.recv(2000)
        except socket.timeout:
            continue
        except OSError:
            time.sleep(0.05)
            continue
        if frame[6:12] == mac and len(frame) > 56 and frame[20] == 58 and frame[54] in want:
            seen.append(frame)
    ps.close()


def check_solicitations(seen):
    rs = [f for f in seen if f[54] == 133]
    if not 1 <= len(rs) <= 3:
        failures.append("%d router solicitations from the board" % len(rs))
    ll = socket.inet_pton(socket.AF_INET6, LL)
    for f in rs:
        plen = struct.unpack("!H", f[18:20])[0]
        src = f[22:38]
        ok = f[0:6] == bytes.fromhex("333300000002") and f[21] == 255 and f[55] == 0 and \
            f[38:54] == socket.inet_pton(socket.AF_INET6, "ff02::2")
        if src == bytes(16):
            ok = ok and plen == 8
        else:
            ok = ok and src == ll and plen == 16 and f[62] == 1 and f[63] == 1 and \
                f[64:70] == bytes.fromhex(MAC.replace(":", ""))
        if not ok:
            failures.append("router solicitation: %s" % f[:80].hex())


def command(u, dest, word):
    """A command for the board's serving loop; its echo is the answer."""
    for _ in range(5):
        u.sendto(word, dest)
        try:
            back = b""
            while back != word:
                back, _ = u.recvfrom(65535)
            return True
        except socket.timeout:
            pass
    failures.append("the board did not take %r" % word)
    return False


def ni_query(qtype, code, subject=b"", flags=0):
    """A node-information query to the board; the reply or None."""
    s = socket.socket(socket.AF_INET6, socket.SOCK_RAW, socket.IPPROTO_ICMPV6)
    s.settimeout(1.5)
    nonce = os.urandom(8)
    msg = bytes([139, code, 0, 0]) + struct.pack("!HH", qtype, flags) + nonce + subject
    s.sendto(msg, (LL, 0, 0, socket.if_nametoindex(TAP)))
    end = time.time() + 1.5
    try:
        while time.time() < end:
            back = s.recv(4000)
            if back[0] == 140 and back[8:16] == nonce:
                return back
    except socket.timeout:
        pass
    finally:
        s.close()
    return None


def check_node_information():
    r = ni_query(0, 1)
    if r is None or len(r) != 16 or r[1] != 0:
        failures.append("node information no-op: %r" % r)
    r = ni_query(1, 1)
    if r is None or r[16:20] != bytes([0, 0, 0, 0x0f]):
        failures.append("node information supported types: %r" % r)
    r = ni_query(2, 0, socket.inet_pton(socket.AF_INET6, LL))
    if r is None or r[4:6] != b"\x00\x02" or r[16:20] != bytes(4) or \
            r[20:] != b"\x05board\x07example\x00\x00":
        failures.append("node information name: %r" % r)
    r = ni_query(3, 0, socket.inet_pton(socket.AF_INET6, LL), 0x0008)
    if r is not None:
        failures.append("node addresses answered with nodeinfo 1: %r" % r)


def check_redirect(seen):
    sys.path.append("/usr/lib/python3/dist-packages")
    from scapy.all import UDP, Ether, IPv6, Raw, raw  # noqa: E402
    link = subprocess.run(["ip", "-o", "link", "show", TAP], capture_output=True, text=True).stdout
    ours = link.split("link/ether ")[1].split()[0]
    hostll = subprocess.run(["ip", "-6", "-o", "addr", "show", "dev", TAP, "scope", "link"],
                            capture_output=True, text=True).stdout.split("inet6 ")[1].split("/")[0]
    ps = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))
    ps.bind((TAP, 0))
    pkt = Ether(src=ours, dst=MAC) / IPv6(src="2001:db8:1::1", dst="2001:db8:9::1", hlim=64) / \
        UDP(sport=5555, dport=9) / Raw(b"redirect me, please")
    for _ in range(3):
        ps.send(raw(pkt))
        time.sleep(0.5)
        if any(f[54] == 137 for f in seen):
            break
    ps.close()
    rd = [f for f in seen if f[54] == 137]
    if not rd:
        failures.append("no redirect from the forwarding board")
        return
    f = rd[0]
    if f[38:54] != socket.inet_pton(socket.AF_INET6, "2001:db8:1::1") or f[21] != 255 or \
            f[62:78] != socket.inet_pton(socket.AF_INET6, hostll) or \
            f[78:94] != socket.inet_pton(socket.AF_INET6, "2001:db8:9::1") or \
            b"redirect me, ple" not in f[94:]:  # cut to 8-byte units
        failures.append("redirect: %s" % f.hex())


def first_run(tmp, disk):
    pcap = os.path.join(tmp, "tap.pcap")
    board = None
    cap = None
    radvd = None
    stop = threading.Event()
    seen = []
    try:
        tap_up()
        threading.Thread(target=sniff, args=(stop, (133, 137), seen), daemon=True).start()
        subprocess.run(["ip", "-6", "addr", "add", "2001:db8:1::1/64", "dev", TAP, "nodad"],
                       check=True)
        subprocess.run(["ip", "-6", "addr", "add", "2001:db8:2::1/64", "dev", TAP, "nodad"],
                       check=True)
        subprocess.run(["ip", "-6", "addr", "add", "2001:db8:9::1/128", "dev", "lo"], check=True)
        cap = start_capture(pcap)
        board = boot(disk)
        # radvd starts once the board has solicited (an advertisement
        # before the first solicitation rightly stops them).
        end = time.time() + 30
        while time.time() < end and not any(f[54] == 133 for f in seen) and \
                board.p.poll() is None:
            time.sleep(0.05)
        radvd = start_radvd(tmp)
        if not board.wait_for("v6: ready", 60):
            raise RuntimeError("the board never got ready")
        u = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        u.settimeout(0.5)
        dest = socket.getaddrinfo("%s%%%s" % (LL, TAP), 7000, socket.AF_INET6,
                                  socket.SOCK_DGRAM)[0][4]
        got = False
        # The address answers once its DAD is over.
        for _ in range(40):
            u.sendto(b"go", dest)
            try:
                back, _ = u.recvfrom(100)
                if back == b"go":
                    got = True
                    break
            except socket.timeout:
                pass
        if not got:
            failures.append("no answer to go from %s" % LL)
        if not board.wait_for("v6: serving", 60):
            raise RuntimeError("the board's own cases did not finish")
        u.settimeout(2)
        for n in (5, 1452, 4000):
            data = bytes((i * 3 + n) & 0xff for i in range(n))
            u.sendto(data, dest)
            back = b""
            try:
                # Late answers to the repeated "go" may come first.
                while back in (b"", b"go"):
                    back, _ = u.recvfrom(65535)
            except socket.timeout:
                pass
            if back != data:
                failures.append("udp6 %d to the board: %d bytes back" % (n, len(back)))
        for n in (1, 56, 1452):
            if not host_ping(n):
                failures.append("host ping -6 -s %d failed" % n)
        # The global address: resolved through its prefix's on-link route.
        for n in (56, 1452):
            if not host_ping(n, "2001:db8:1::2"):
                failures.append("host ping -6 -s %d 2001:db8:1::2 failed" % n)
        if radvd is not None and not host_ping(56, "2001:db8:2::211:22ff:fe33:4455"):
            failures.append("host ping -6 of the autoconfigured address failed")
        nd = subprocess.run(["ndisc6", "-1", "-r", "3", LL, TAP], capture_output=True, text=True)
        if MAC.upper() not in nd.stdout.upper():
            failures.append("ndisc6 did not learn %s: %r" % (MAC, nd.stdout + nd.stderr))
        neigh = subprocess.run(["ip", "-6", "neigh", "show", "dev", TAP], capture_output=True,
                               text=True).stdout
        if not any(LL in l and MAC in l for l in neigh.splitlines()):
            failures.append("ip -6 neigh does not show the board: %r" % neigh)
        check_solicitations(seen)
        if subprocess.run(["which", "rdisc6"], capture_output=True).returncode == 0:
            rd = subprocess.run(["rdisc6", "-1", "-r", "1", "-w", "1000", LL, TAP],
                                capture_output=True, text=True)
            if rd.returncode == 0 or "Hop limit" in rd.stdout:
                failures.append("the board answered rdisc6: %r" % rd.stdout)
        if command(u, dest, b"name"):
            check_node_information()
        if radvd is not None:
            command(u, dest, b"lists")
        sink = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        sink.bind(("::", 7100))
        command(u, dest, b"flow")
        sink.close()
        try:
            sys.path.append("/usr/lib/python3/dist-packages")
            import scapy.all  # noqa: F401
            if command(u, dest, b"fwd1"):
                check_redirect(seen)
        except ImportError:
            pass
        # A bounded fuzz of the board's ND and ICMPv6 input; it must still
        # answer afterwards.
        try:
            sys.path.append("/usr/lib/python3/dist-packages")
            import scapy.all  # noqa: F401
            fuzz_nd(600, 60)
            time.sleep(0.5)
            if not host_ping(56):
                failures.append("no echo after the ND fuzz")
        except ImportError:
            pass
        # The capture ends while the TAP is still there (it goes with the board).
        stop_capture(cap)
        cap = None
        u.sendto(b"quit", dest)
        if not board.wait_for("v6: done", 20):
            failures.append("the board did not finish")
        u.close()
    except (RuntimeError, OSError, subprocess.CalledProcessError) as e:
        failures.append(str(e))
    finally:
        stop.set()
        if board is not None:
            board.finish()
        stop_capture(cap)
        if radvd is not None:
            radvd.terminate()
            radvd.wait(timeout=10)
    text = board.text() if board is not None else ""
    if radvd is not None:
        for want in ("accept_rtadv: 0", "autoconf address: 0", "autoconf flags: 64",
                     "board ping6 via the default route 56: 56", "drlist length: 0",
                     "drlist routers: 1", "drlist one byte short: error 12",
                     "drlist full length back: 1", "drlist whole: 0",
                     "drlist link-local router: 1", "drlist lifetime: 600", "prlist whole: 0",
                     "prlist radvd prefix and routers: 2", "get routers: 0",
                     "get routers lifetime: 600", "rtmsg default route added: 1",
                     "rtmsg radvd prefix route added: 1"):
            if want + "\n" not in text:
                failures.append("missing %r" % want)
    for want in ("lo0 up: 0", "mvgbe0 up: 0", "v6 bind: 0", "v6 go: 0", "v6 peer link-local: 1",
                 "v6 peer zone is mvgbe0: 1", "board ping6 1: 1", "board ping6 56: 56",
                 "board ping6 1452: 1452", "add 2001:db8:1::2/64: 0",
                 "board ping6 global 1: 1", "board ping6 global 56: 56", "ns received: 1", "na sent: 1",
                 "rs sent: 1", "hostname: 0", "forwarding: 0", "flow connect: 0",
                 "flow connected send: 7", "flow disconnected sendto: 7"):
        if want + "\n" not in text:
            failures.append("missing %r" % want)
    echoed = [int(l.split(": ")[1]) for l in text.splitlines() if l.startswith("board echoed: ")]
    if not echoed or echoed[0] < 3:
        failures.append("the board echoed %r" % echoed)
    if os.path.exists(pcap):
        dad = tshark(pcap, "eth.src == %s && icmpv6.type == 135 && ipv6.src == ::" % MAC,
                     ["ipv6.dst", "icmpv6.nd.ns.target_address", "ipv6.hlim", "icmpv6.opt"])
        rows = [r.split("\t") for r in dad.splitlines()]
        ll_rows = [r for r in rows if r[1:2] == [LL]]
        g_rows = [r for r in rows if r[1:2] == ["2001:db8:1::2"]]
        if len(ll_rows) != 1 or ll_rows[0][:3] != [SOLICITED, LL, "255"] or \
                any(r[3:4] not in ([], [""]) for r in rows) or \
                [r[0] for r in g_rows] != ["ff02::1:ff00:2"]:
            failures.append("DAD probes on the wire: %r" % rows)
        bad = tshark(pcap, 'eth.src == %s && (icmpv6.checksum.status == "Bad" || '
                     'udp.checksum.status == "Bad" || _ws.malformed || _ws.expert.severity == error)'
                     % MAC)
        if bad:
            failures.append("bad packets from the board:\n" + bad)
        hl = tshark(pcap, "eth.src == %s && (icmpv6.type == 135 || icmpv6.type == 136) && "
                    "ipv6.hlim != 255" % MAC)
        if hl:
            failures.append("ND with another hop limit:\n" + hl)
        na = tshark(pcap, "eth.src == %s && icmpv6.type == 136" % MAC,
                    ["icmpv6.nd.na.target_address", "icmpv6.opt.linkaddr"])
        if not any(l.startswith(LL) and MAC in l for l in na.splitlines()):
            failures.append("no advertisement of %s with its address: %r" % (LL, na))
        # MLD: Reports for solicited-node groups (the capture may start
        # after the link-local one's), with the Router Alert, hop limit 1;
        # none for ff02::1.
        mld = tshark(pcap, "eth.src == %s && icmpv6.type == 131" % MAC,
                     ["icmpv6.mld.multicast_address", "ipv6.hlim", "ipv6.opt.router_alert"])
        rows = [r.split("\t") for r in mld.splitlines()]
        if not rows or not all(r[0].startswith("ff02::1:ff") and r[1] == "1" and r[2:3] == ["0"]
                               for r in rows) or \
                any(r[0] == "ff02::1" for r in rows):
            failures.append("MLD reports on the wire: %r" % rows)
        # Flow label: random after connect, 0 once disconnected.
        fl = tshark(pcap, "eth.src == %s && udp.dstport == 7100" % MAC, ["ipv6.flow", "data.data"])
        rows = [r.split("\t") for r in fl.splitlines()]
        names = [bytes.fromhex(r[1].replace(":", "")) if len(r) > 1 else b"" for r in rows]
        labels = [int(r[0], 16) if r[0] else -1 for r in rows]
        if names != [b"fl-conn", b"fl-disc"] or not 0 < labels[0] < 1 << 20 or labels[1] != 0:
            failures.append("flow labels on the wire: %r" % rows)
        frags = tshark(pcap, "eth.src == %s && ipv6.nxt == 44" % MAC)
        if not frags:
            failures.append("no fragment from the board was seen")
            if os.environ.get("ZORVEX_KEEP_PCAP"):
                subprocess.run(["cp", pcap, os.environ["ZORVEX_KEEP_PCAP"]])
    if failures:
        failures.append("--- console (first boot) ---\n" + text[-6000:] +
                        board.err[-2000:])


def dad_answerer(stop):
    """Answers the board's DAD probe with an NA for its tentative address."""
    sys.path.append("/usr/lib/python3/dist-packages")
    from scapy.all import Ether, ICMPv6ND_NA, ICMPv6NDOptDstLLAddr, IPv6, raw  # noqa: E402
    ps = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x86dd))
    ps.bind((TAP, 0))
    ps.settimeout(0.2)
    link = subprocess.run(["ip", "-o", "link", "show", TAP], capture_output=True, text=True).stdout
    ours = link.split("link/ether ")[1].split()[0]
    while not stop.is_set():
        try:
            frame = ps.recv(2000)
        except socket.timeout:
            continue
        except OSError:
            time.sleep(0.05)  # the TAP is not up yet
            continue
        e = Ether(frame)
        if e.src != MAC or not e.haslayer("ICMPv6ND_NS") or e[IPv6].src != "::":
            continue
        na = (Ether(src=ours, dst="33:33:00:00:00:01") /
              IPv6(src="fe80::99", dst="ff02::1", hlim=255) /
              ICMPv6ND_NA(tgt=e["ICMPv6ND_NS"].tgt, R=0, S=0, O=1) /
              ICMPv6NDOptDstLLAddr(lladdr="02:00:00:00:00:99"))
        try:
            ps.send(raw(na))
        except OSError:
            pass
    ps.close()


def second_run(tmp, disk):
    try:
        sys.path.append("/usr/lib/python3/dist-packages")
        import scapy.all  # noqa: F401
    except ImportError:
        return
    stop = threading.Event()
    tap_up()
    threading.Thread(target=dad_answerer, args=(stop,), daemon=True).start()
    board = boot(disk)
    try:
        if not board.wait_text("manual intervention required", 60):
            failures.append("no duplicate found with an answered probe")
        # The duplicate lines come from the DAD timer and may land inside
        # the program's own line.
        if not board.wait_for("v6: ready", 60, between="mvgbe0: "):
            raise RuntimeError("the board never got ready (second boot)")
        u = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        u.settimeout(0.5)
        dest = socket.getaddrinfo("%s%%%s" % (LL, TAP), 7000, socket.AF_INET6,
                                  socket.SOCK_DGRAM)[0][4]
        for _ in range(4):
            u.sendto(b"go", dest)
            try:
                u.recvfrom(100)
                failures.append("a duplicated address answered")
                break
            except socket.timeout:
                pass
        u.close()
    except (RuntimeError, OSError, subprocess.CalledProcessError) as e:
        failures.append(str(e))
    finally:
        stop.set()
        board.kill()
    text = board.text()
    for want in ("mvgbe0: DAD detected duplicate IPv6 address %s: NS in/out=0/1, NA in=1" % LL,
                 "mvgbe0: DAD complete for %s - duplicate found" % LL,
                 "mvgbe0: manual intervention required",
                 "mvgbe0: possible hardware address duplication detected, disable IPv6"):
        if want + "\n" not in text:
            failures.append("second boot: missing %r" % want)
    if failures:
        failures.append("--- console (second boot) ---\n" + text[-4000:])


with tempfile.TemporaryDirectory() as tmp:
    disk = image.ffs_disk(tmp, mkffs, prog)
    try:
        first_run(tmp, disk)
        second_run(tmp, disk)
    finally:
        link.tap_remove(TAP)
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
