#!/usr/bin/env python3
"""The IP filter's state table on the booted board, with TCP the board
forwards between two namespaces of this test's own (root only; skips
otherwise). /sbin/init is tests/userprog/ipf_state_prog.c: mvgbe0 on
10.91.1.2/24 and 10.91.2.1/24, forwarding; inbound TCP to port 5001
passes and keeps state, all other inbound TCP is refused with a reset.
A (this namespace, 10.91.1.1, on a bridge with the TAP) talks to B (a
namespace of its own behind the board, 10.91.2.2, listening on 5001 and
5002):

- a connection to B's 5002 is refused by the filter's reset, and no
  packet for 5002 leaves the board towards B;
- a connection to B's 5001 carries data both ways: B's answers come back
  only through the state entry (the rule set would reset them);
- the board program's listing of the state table, taken while that
  connection is open, holds that one connection, established both ways,
  with A's own port;
- a connection to B's 5003 (kept too) goes through the map rule: B sees
  it from the board's 10.91.2.1, and so do the frames the board sends
  towards B, while A gets B's answers at its own port;
- an FTP download from B's server on 21 (mapped, through the FTP proxy),
  by python's client and by curl, each once in active and once in
  passive mode, brings B's file whole; the
  board sends B a PORT line carrying its own 10.91.2.1, B's data
  connections come from there too, and the 227 line reaches A as B sent
  it;
- a connection to B's 5004 is held by the auth rule until the board's
  program, already asleep in the authentication minor, gets the SYN
  (A's address and B's port) and lets it pass keeping state: B accepts
  it from A and answers;
- a datagram to B's UDP 5005, where nothing listens, goes through the
  UDP map rule keeping state: B's port unreachable reaches A's connected
  socket as ECONNREFUSED, the error the board sent A quoting A's own
  address and port, every checksum of it good inside and out;
- tshark on the TAP: the board forwarded the SYN to B and B's SYN+ACK to
  A, sent the reset towards A, and every frame it sent has good
  checksums.

    ipf_state_board_test.py BUILD_DIR PROGRAM MKROOTIMG
"""

import ftplib
import hashlib
import os
import re
import socket
import subprocess
import sys
import tempfile

TAP, BRIDGE = "zst0", "zsb0"
MAC = "00:11:22:33:44:55"
A, BOARD = "10.91.1.1", "10.91.1.2"
B, BOARD_B = "10.91.2.2", "10.91.2.1"
KEPT, REFUSED, MAPPED, AUTHED = 5001, 5002, 5003, 5004
UNREACHED = 5005
# B's side: listeners on the four ports; three connections, one at a
# time, their data answered until the peer closes.
B_SERVE = r"""
import select, socket, time
ls = []
for port in (5001, 5002, 5003, 5004):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("0.0.0.0", port))
    s.listen(4)
    ls.append(s)
print("listening", flush=True)
end = time.monotonic() + 40
for _ in range(3):
    r, _, _ = select.select(ls, [], [], max(0, end - time.monotonic()))
    if not r:
        break
    c, peer = r[0].accept()
    print("accepted", c.getsockname()[1], peer[0], peer[1], flush=True)
    c.settimeout(max(1, end - time.monotonic()))
    while True:
        data = c.recv(100)
        if not data:
            break
        c.sendall(data.upper())
    c.close()
    print("closed", flush=True)
"""

# B's FTP server (the system python, which has the Debian package):
# anonymous, the test's file, stopped by the test.
B_FTP = r"""
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
a = DummyAuthorizer()
a.add_anonymous(sys.argv[1])
FTPHandler.authorizer = a
FTPHandler.passive_ports = range(6000, 6010)
FTPServer(("0.0.0.0", 21), FTPHandler).serve_forever()
"""

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from hostpeer import board as hboard  # noqa: E402
from hostpeer import capture, link, ns  # noqa: E402

build, prog, mkroot = sys.argv[1:4]
ns.need_root_and_tun()
if not capture.have_tshark():
    print("tshark is not installed")
    sys.exit(77)
ns.enter_here()
for name in ("all", "default"):
    with open("/proc/sys/net/ipv4/conf/%s/accept_redirects" % name, "w") as f:
        f.write("0")
failures = []


def exchange(port, data):
    """A connection to B's port that has carried data there and B's
    answer back; None when it did not."""
    try:
        c = socket.create_connection((B, port), timeout=10)
    except OSError as e:
        failures.append("the connection to %d: %s" % (port, e))
        return None
    c.settimeout(10)
    try:
        c.sendall(data)
        answer = c.recv(100)
    except OSError as e:
        answer = e
    if answer != data.upper():
        failures.append("B answered %r on %d" % (answer, port))
    return c


def flows(board):
    """The refused and the kept connection; the listing taken while the
    kept one is open."""
    try:
        socket.create_connection((B, REFUSED), timeout=10).close()
        failures.append("the connection to %d was not refused" % REFUSED)
    except ConnectionRefusedError:
        pass
    except OSError as e:
        failures.append("the connection to %d: %s" % (REFUSED, e))
    c = exchange(KEPT, b"kept")
    if c is None:
        return None
    port = c.getsockname()[1]
    mark = len(board.lines())
    socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto(b"list", (BOARD, 7000))
    if not board.wait_for("ipf state: end 1", 30):
        failures.append("the listing did not end with one entry")
    listing = [l for l in board.lines()[mark:] if l.startswith("ipf state: 6 ")]
    want = "ipf state: 6 %s,%d > %s,%d 4/4" % (A, port, B, KEPT)
    if len(listing) != 1 or not listing[0].startswith(want + " "):
        failures.append("listing %r, want %r" % (listing, want))
    else:
        # Both ways through the entry: the handshake's three, the data
        # and its answer at least.
        n = int(listing[0].split()[-1])
        if n < 5:
            failures.append("the entry counted %d packets" % n)
    c.close()
    return port


def mapped():
    """The connection the map rule translates; A's port."""
    c = exchange(MAPPED, b"mapped")
    if c is None:
        return None
    port = c.getsockname()[1]
    c.close()
    return port


def unreached():
    """A datagram through the UDP map rule to a port B does not listen on;
    A's port. The host's stack reports the port unreachable only when it
    quotes the socket's own addresses and ports and its sums are right."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(10)
    s.connect((B, UNREACHED))
    port = s.getsockname()[1]
    try:
        s.send(b"anyone")
        s.recv(100)
        failures.append("a datagram came back from %d" % UNREACHED)
    except ConnectionRefusedError:
        pass
    except OSError as e:
        failures.append("the datagram to %d: %s" % (UNREACHED, e))
    s.close()
    return port


def unreachable(pcap, port):
    sent = 'eth.src == %s' % MAC
    out = capture.rows(pcap, '%s && ip.dst == %s && udp.dstport == %d && !icmp' % (sent, B, UNREACHED),
                       ["ip.src", "udp.srcport"])
    if len(out) != 1 or out[0][0] != BOARD_B:
        failures.append("datagrams to %d left the board as %r" % (UNREACHED, out))
    err = '%s && ip.dst == %s && icmp.type == 3 && icmp.code == 3' % (sent, A)
    back = capture.rows(pcap, err, ["ip.src", "ip.dst", "udp.srcport", "udp.dstport"])
    # The outer header's field first, then the quoted one's.
    want = [["%s,%s" % (B, A), "%s,%s" % (A, B), str(port), str(UNREACHED)]]
    if back != want:
        failures.append("port unreachables the board sent A: %r, want %r" % (back, want))
    bad = capture.rows(pcap, err + ' && (icmp.checksum.status == "Bad" || ip.checksum.status == "Bad" '
                       '|| udp.checksum.status == "Bad")', ["frame.number"])
    if bad:
        failures.append("bad checksums in the port unreachables: %r" % bad)


def authed(board):
    """The connection the auth rule holds until the board's program,
    asleep in the authentication minor, lets it pass with state kept."""
    mark = len(board.lines())
    socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto(b"auth", (BOARD, 7000))
    if not board.wait_for("ipf state: auth waiting", 30):
        failures.append("the program did not wait for a packet")
        return False
    c = exchange(AUTHED, b"authed")
    if c is None:
        return False
    c.close()
    # The console may lag the packets the program let through.
    board.wait_for("ipf state: auth reply: 0", 30)
    got = board.lines()[mark:]
    for want in ("ipf state: auth wait: 0", "ipf state: auth packet %s > %s,%d" % (A, B, AUTHED),
                 "ipf state: auth reply: 0"):
        if want not in got:
            failures.append("missing %r in %r" % (want, got))
    return True


def ftp(tmp, far):
    """Both modes' downloads; B's server log."""
    share = os.path.join(tmp, "share")
    os.mkdir(share)
    data = os.urandom(300000)
    with open(os.path.join(share, "data.bin"), "wb") as f:
        f.write(data)
    log = os.path.join(tmp, "ftp.log")
    rc, _, _, err = far.run(["sh", "-c", 'timeout 60 /usr/bin/python3 -c "$1" "$2" >"$3" 2>&1 </dev/null & '
                             'until ss -Hltn "sport = :21" | grep -q .; do sleep 0.1; done',
                             "sh", B_FTP, share, log], 20)
    if rc != 0:
        failures.append("B's FTP server did not start: %s" % err)
        return None
    for passive in (False, True):
        got = hashlib.sha256()
        try:
            f = ftplib.FTP()
            f.connect(B, 21, timeout=20)
            f.login()
            f.set_pasv(passive)
            f.retrbinary("RETR data.bin", got.update)
            f.quit()
        except (OSError, ftplib.Error) as e:
            failures.append("FTP, passive %s: %s" % (passive, e))
            continue
        if got.digest() != hashlib.sha256(data).digest():
            failures.append("FTP, passive %s: the file differs" % passive)
    # curl as the other client, made to use PORT and PASV themselves.
    for mode in (["-P", "-", "--disable-eprt"], ["--disable-epsv"]):
        out = os.path.join(tmp, "curl.bin")
        r = subprocess.run(["curl", "-sS", "--max-time", "60", "-o", out] + mode +
                           ["ftp://%s/data.bin" % B], capture_output=True, text=True)
        if r.returncode != 0:
            failures.append("curl %s: %s" % (mode, r.stderr.strip()))
            continue
        with open(out, "rb") as f:
            if hashlib.sha256(f.read()).digest() != hashlib.sha256(data).digest():
                failures.append("curl %s: the file differs" % mode)
    far.run(["sh", "-c", 'kill $(ss -Hltnp "sport = :21" | grep -o "pid=[0-9]*" | cut -d= -f2)'], 20)
    return log


def ftp_lines(pcap, log):
    sent = 'eth.src == %s' % MAC
    port = capture.rows(pcap, '%s && ip.dst == %s && ftp.request.command == "PORT"' % (sent, B),
                        ["ftp.request.arg"])
    if len(port) != 2 or not all(p[0].startswith("10,91,2,1,") for p in port):
        failures.append("PORT lines the board sent B: %r" % port)
    orig = capture.rows(pcap, 'eth.dst == %s && ftp.request.command == "PORT"' % MAC,
                        ["ftp.request.arg"])
    if len(orig) != 2 or not all(p[0].startswith("10,91,1,1,") for p in orig):
        failures.append("PORT lines A sent: %r" % orig)
    pasv = capture.rows(pcap, '%s && ip.dst == %s && ftp.response.code == 227' % (sent, A),
                        ["ftp.response.arg"])
    if len(pasv) != 2 or not all("10,91,2,2," in p[0] for p in pasv):
        failures.append("227 lines the board sent A: %r" % pasv)
    with open(log) as f:
        out = f.read()
    if out.count("10.91.2.1") < 4 or A in out:
        failures.append("B's FTP log: %r" % out[-2000:])


def translated(pcap, port):
    sent = 'eth.src == %s' % MAC
    syn = capture.rows(pcap, '%s && ip.dst == %s && tcp.dstport == %d && tcp.flags.syn == 1 && '
                       'tcp.flags.ack == 0' % (sent, B, MAPPED), ["ip.src", "tcp.srcport"])
    if not syn or any(r[0] != BOARD_B for r in syn):
        failures.append("SYNs to %d left the board from %r" % (MAPPED, syn))
    synack = capture.rows(pcap, '%s && ip.src == %s && ip.dst == %s && tcp.srcport == %d && '
                          'tcp.dstport == %d && tcp.flags.syn == 1 && tcp.flags.ack == 1' %
                          (sent, B, A, MAPPED, port), ["frame.number"])
    if not synack:
        failures.append("no SYN+ACK translated back to A's port %d" % port)


def frames(pcap, port):
    sent = 'eth.src == %s' % MAC
    syn = capture.rows(pcap, '%s && ip.dst == %s && tcp.dstport == %d && tcp.srcport == %d && '
                       'tcp.flags.syn == 1 && tcp.flags.ack == 0' % (sent, B, KEPT, port),
                       ["frame.number"])
    if not syn:
        failures.append("the board forwarded no SYN to B")
    synack = capture.rows(pcap, '%s && ip.dst == %s && tcp.srcport == %d && tcp.dstport == %d && '
                          'tcp.flags.syn == 1 && tcp.flags.ack == 1' % (sent, A, KEPT, port),
                          ["frame.number"])
    if not synack:
        failures.append("the board forwarded no SYN+ACK to A")
    leaked = capture.rows(pcap, '%s && tcp.dstport == %d' % (sent, REFUSED), ["frame.number"])
    if leaked:
        failures.append("frames %r for port %d left the board" % (leaked, REFUSED))
    rst = capture.rows(pcap, '%s && ip.src == %s && ip.dst == %s && tcp.srcport == %d && '
                       'tcp.flags.reset == 1' % (sent, B, A, REFUSED), ["tcp.flags.ack"])
    if len(rst) != 1:
        failures.append("resets for port %d: %r" % (REFUSED, rst))
    bad = capture.bad_checksums(pcap, sent + " && tcp")
    if bad:
        failures.append("bad checksums: %s" % bad)


def run(disk, tmp):
    far = link.routed_lan(TAP, BRIDGE, A + "/24", BOARD, "10.91.2.0/24", ("zsv0", "zsv1"),
                          B + "/24")
    pcap = os.path.join(tmp, "tap.pcap")
    cap = capture.Capture(TAP, pcap)
    board = hboard.Board([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk, "--tap", TAP,
                          "--mac", MAC, "--realtime", "--quiet-end", "60"], 300)
    served = os.path.join(tmp, "served")
    port = nport = flog = uport = None
    aport = False
    try:
        if not board.wait_for("ipf state: ready", 90):
            failures.append("the board never got ready")
            return
        for want in ("ipf state: enable: 0", "ipf state: keep rule: 0", "ipf state: refuse rule: 0",
                     "ipf state: address: 0", "ipf state: second address: 0",
                     "ipf state: forwarding: 0", "ipf state: no redirects: 0",
                     "ipf state: bind 7000: 0", "ipf state: keep rule 5003: 0",
                     "ipf state: map rule: 0", "ipf state: keep rule 21: 0",
                     "ipf state: ftp map rule: 0", "ipf state: auth rule 5004: 0",
                     "ipf state: keep rule udp 5005: 0", "ipf state: udp map rule: 0"):
            if want not in board.lines():
                failures.append("missing %r" % want)
        rc, _, _, err = far.run(["ip", "route", "add", "default", "via", BOARD_B], 20)
        if rc != 0:
            failures.append("B has no route: %s" % err)
            return
        # B's server runs on by itself; the runner returns once both ports
        # listen.
        rc, err = far.start(B_SERVE, served, REFUSED)
        if rc != 0:
            failures.append("B's server did not start: %s" % err)
            return
        port = flows(board)
        nport = mapped() if port is not None else None
        flog = ftp(tmp, far) if nport is not None else None
        aport = authed(board) if nport is not None else False
        uport = unreached() if port is not None else None
        socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto(b"quit", (BOARD, 7000))
        if not board.wait_for("ipf state: done", 60):
            failures.append("the program did not finish")
    finally:
        if port is not None:
            far.run(["sh", "-c", 'until [ "$(grep -c closed "$1")" = %d ]; do sleep 0.1; done'
                     % (1 + (nport is not None) + aport), "sh", served], 20)
        cap.stop()
        far.close()
        board.finish()
        if failures:
            failures.append("--- console ---\n" + board.text()[-4000:])
    if port is None:
        return
    with open(served) as f:
        out = f.read()
    if not re.search(r"^accepted %d %s %d$" % (KEPT, re.escape(A), port), out, re.M) or \
            "accepted %d" % REFUSED in out:
        failures.append("B saw %r" % out)
    frames(pcap, port)
    if nport is not None:
        if not re.search(r"^accepted %d %s \d+$" % (MAPPED, re.escape(BOARD_B)), out, re.M):
            failures.append("B saw %r, not the mapped source" % out)
        translated(pcap, nport)
    if aport and not re.search(r"^accepted %d %s \d+$" % (AUTHED, re.escape(A)), out, re.M):
        failures.append("B saw %r, not the authorized connection" % out)
    if flog is not None:
        ftp_lines(pcap, flog)
    if uport is not None:
        unreachable(pcap, uport)


with tempfile.TemporaryDirectory() as tmp:
    disk = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, disk, prog], check=True)
    run(disk, tmp)
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
