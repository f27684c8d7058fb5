#!/usr/bin/env python3
"""The network boot of zorvex-DE2120-mvgbe0 from the build's root directory
in the namespace tools/netboot.py sets up (its functions, with a peer
changed or missing), one case per run, the board in real time as
./run.sh --net runs it (but for the silence of nodhcp):

- capture: the whole boot under tshark on the TAP; the first program's
  1 MiB exchange with the echo service (its two digests, the host's and
  one computed here of the same stream all equal), the host's nc exchange
  with its listener, the board answering ping at its prompt; in the
  capture nothing malformed, the DHCP discover and request field by
  field, MOUNT from a reserved port, NFS over TCP only, every IPv4, UDP
  and TCP checksum good.
- udp: ganesha serving NFS on UDP only: the root is mounted over UDP
  (no NFS over TCP in the capture) and the boot goes on the same way.
- nodhcp: no dnsmasq: eight discovers (secs 0, 1, 3, 6, 10, 15, 20, 25),
  "cannot mount root, error = 60" within a few seconds of wall time, the
  root questions; with dnsmasq started, answering "mvgbe0" (the defaults
  for the rest) retries and boots.
- export: a root path the server does not export: the mountd failure
  line, the interface deconfigured (no answer to ping at the lease's
  address), "cannot mount root, error = " with the same error and the
  questions again.

    netboot_cases_test.py SOURCE BUILD CASE

Skips (77) without root, the peers or tshark.
"""

import hashlib
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from hostpeer import board, inet, remove_scratch  # noqa: E402
from hostpeer import capture as hostcap  # noqa: E402

SKIP = 77
src, build, case = sys.argv[1], sys.argv[2], sys.argv[3]
loader = importlib.util.spec_from_file_location("netboot", os.path.join(src, "tools", "netboot.py"))
nb = importlib.util.module_from_spec(loader)
loader.loader.exec_module(nb)
ROOT = os.path.join(build, "root")
IMAGE = os.path.join(build, "zorvex-DE2120-mvgbe0")
failures = []
# A run's share of the test's time limit: a boot takes under 30 s.
LIMIT = 150


def check(cond, what):
    if not cond:
        failures.append(what)
    return cond


class Console(board.Board):
    """One boot of the image on pipes within the case's time limit;
    expect() waits for a text after the last one found."""

    def __init__(self, args=()):
        super().__init__([IMAGE, "--tap", nb.TAP] + list(args), LIMIT, typed=True)

    def expect(self, text, timeout=90):
        # After the first failure the rest only reads what has come, so
        # that the report prints well inside the test's time limit.
        if super().expect(text, timeout if not failures else 0):
            return True
        first = not failures
        failures.append("%s: %s %r" % (case, "console ended before" if self.ended else "no", text))
        if first and self.stall:
            failures.append("%s: %s" % (case, self.stall))
        return False

    def end(self, timeout=60):
        self.close_input()
        self.expect("The operating system has halted.", timeout)
        return self.finish(10)


def capture(pcap):
    return hostcap.Capture(nb.TAP, pcap)


def fields(pcap, flt, *names):
    """Rows of the named fields of the frames the filter selects, every
    checksum checked."""
    return hostcap.rows(pcap, flt, names or ("frame.number",))


def pinged(addr):
    return subprocess.run(["ping", "-n", "-c", "3", "-i", "0.3", "-W", "1", addr],
                          capture_output=True).returncode == 0


def first_program(con, host, tmp):
    """From the first program's hello to its prompt: the exchange and
    the nc connection; the board answers ping at the prompt."""
    con.expect("init: hello from the first program")
    con.expect("init: net: connected to %s port %d" % (nb.HOST, nb.ECHO_PORT))
    want = hashlib.sha256(inet.prog_stream(58, 1 << 20)).hexdigest()
    for what in ("sent", "received"):
        if con.expect("init: net: %s 1048576 bytes, sha256 " % what):
            con.expect("\n")
            got = con.out[con.at - 65:con.at - 1]
            check(got == want, "%s: digest of what was %s %s, not %s" % (case, what, got, want))
    # The datagrams: what the board sent and got back, as the host's echo
    # service kept them.
    for what in ("udp sent", "udp received"):
        if con.expect("init: net: %s %d bytes, sha256 " % (what, 64 * 1472)):
            con.expect("\n")
            got = con.out[con.at - 65:con.at - 1]
            kept = hashlib.sha256(b"".join(host.udp.kept[k] for k in sorted(host.udp.kept)))
            check(got == kept.hexdigest() and len(host.udp.kept) == 64,
                  "%s: digest of the datagrams %s %s, the host kept %d with %s" %
                  (case, what, got, len(host.udp.kept), kept.hexdigest()))
    con.expect("init: net: listening on port %d" % nb.LISTEN_PORT)
    con.expect("init: net: echoed %d bytes to %s" % (len(host.LINE), nb.HOST))
    con.expect("init: type a line: ")
    host.thread.join(timeout=10)
    check(host.received is not None and hashlib.sha256(host.received).hexdigest() == want,
          "%s: the echo service's copy differs from the stream" % case)
    check(host.reply == host.LINE, "%s: nc got back %r" % (case, host.reply))
    board = nb.board_address(tmp)
    check(board is not None and pinged(board), "%s: no answer to ping at %s" % (case, board))
    con.send("over the wire\n")
    con.expect('init: read "over the wire"')
    check(con.end() == 0, "%s: the image's exit status" % case)


def dhcp_checks(pcap):
    """The discover and the request as the boot method builds them."""
    rows = fields(pcap, "dhcp && udp.srcport == 68", "dhcp.option.dhcp", "dhcp.hw.type",
                  "dhcp.hw.len", "dhcp.hops", "dhcp.id", "dhcp.flags", "dhcp.ip.client",
                  "dhcp.ip.your", "dhcp.ip.server", "dhcp.ip.relay",
                  "dhcp.option.request_list_item", "dhcp.option.vendor_class_id",
                  "dhcp.option.requested_ip_address", "dhcp.option.dhcp_server_id",
                  "dhcp.option.ip_address_lease_time", "udp.length", "ip.dst", "udp.dstport")
    kinds = [r[0] for r in rows]
    if not check(kinds[:2] == ["1", "3"], "capture: DHCP messages from the board %r" % kinds):
        return
    zero = "0.0.0.0"
    for r in rows[:2]:
        check(r[1:4] == ["0x01", "6", "0"] and r[5] == "0x0000" and r[6:10] == [zero] * 4,
              "capture: DHCP header %r" % r[:10])
        check(r[10] == "1,3,12,15,17,16,26", "capture: parameter list %r" % r[10])
        check(r[11] == "Zorvex:brimos:kernel:6.1.5", "capture: vendor class %r" % r[11])
        check(r[15] == "556" and r[16] == "255.255.255.255" and r[17] == "67",
              "capture: DHCP datagram %r" % r[15:])
    check(rows[0][4] == "0x01ffffff", "capture: xid %r" % rows[0][4])
    check(rows[0][4] == rows[1][4], "capture: the request's xid %r" % rows[1][4])
    offer = fields(pcap, "dhcp.option.dhcp == 2", "dhcp.ip.your")
    check(offer and rows[1][12] == offer[0][0] and rows[1][13] == nb.HOST and rows[1][14] == "300",
          "capture: the request's address, server and lease %r (offered %r)" % (rows[1][12:15], offer))
    check(rows[0][12:15] == ["", "", ""], "capture: the discover carries request options")


def common_capture_checks(pcap, nfs_over):
    for what, bad in (("malformed frames", hostcap.read(pcap, "_ws.malformed || _ws.expert.severity >= error")),
                      ("bad checksums", hostcap.bad_checksums(pcap, "frame"))):
        check(not bad, "capture: %d %s:\n%s" % (len(bad.splitlines()), what, bad[:3000]))
    mounts = fields(pcap, "mount && rpc.msgtyp == 0", "udp.srcport", "tcp.srcport")
    check(mounts and all(r[0] and int(r[0]) < 1024 for r in mounts),
          "capture: MOUNT calls not all over UDP from a reserved port %r" % mounts)
    other = "udp" if nfs_over == "tcp" else "tcp"
    calls = fields(pcap, "nfs && rpc.msgtyp == 0 && %s" % nfs_over)
    check(len(calls) >= 3, "capture: %d NFS calls over %s" % (len(calls), nfs_over.upper()))
    n = len(fields(pcap, "nfs && rpc.msgtyp == 0 && %s" % other))
    check(n == 0, "capture: %d NFS calls over %s" % (n, other.upper()))


def last_frames(pcap):
    """The capture's last frames, for a boot that stopped short."""
    p = subprocess.run(["tshark", "-n", "-r", pcap], capture_output=True, text=True, timeout=120)
    rows = p.stdout.splitlines()
    failures.append("%s: the capture's last %d of %d frames:\n%s" %
                    (case, min(len(rows), 40), len(rows), "\n".join(rows[-40:])))


def boot_normal(tmp, transports, nfs_over):
    pcap = os.path.join(tmp, "boot.pcap")
    procs = nb.start_nfs(ROOT, tmp, transports)
    procs.append(nb.start_dhcp(tmp, ROOT))
    ts = capture(pcap)
    host = nb.HostSide(tmp)
    con = Console(nb.realtime([]))
    try:
        con.expect("nfs_boot: trying DHCP/BOOTP")
        con.expect("nfs_boot: DHCP next-server: %s" % nb.HOST)
        con.expect("root on %s:%s" % (nb.HOST, ROOT))
        first_program(con, host, tmp)
        if not failures:
            print("%s: power-on to the halt in %.1f s of wall time" % (case, time.monotonic() - con.t0))
    finally:
        stuck = bool(failures)
        con.kill()
        host.stop()
        ts.stop()
        nb.stop(procs)
    if stuck:
        last_frames(pcap)
    if case == "capture":
        dhcp_checks(pcap)
    common_capture_checks(pcap, nfs_over)
    return con


def questions(con):
    """The root questions after a failed mount, answered for mvgbe0."""
    con.expect("root device (default mvgbe0): ")


def answer_questions(con):
    con.send("mvgbe0\n")
    con.expect("dump device: ")
    con.send("\n")
    con.expect("file system (default nfs): ")
    con.send("\n")


def boot_without_dhcp(tmp):
    pcap = os.path.join(tmp, "boot.pcap")
    procs = nb.start_nfs(ROOT, tmp)
    ts = capture(pcap)
    host = nb.HostSide(tmp)
    # In deterministic time, so that the silence costs little wall time;
    # the boot after it asks little of the server.
    con = Console()
    try:
        con.expect("nfs_boot: trying DHCP/BOOTP")
        if con.expect("cannot mount root, error = 60\n"):
            wall = time.monotonic() - con.t0
            print("nodhcp: 30 s of virtual silence in %.1f s of wall time" % wall)
            check(wall < 30, "nodhcp: the silence took %.1f s of wall time" % wall)
        check(con.out.count("nfs_boot: timeout...\n") == 3, "nodhcp: timeout lines")
        questions(con)
        time.sleep(0.5)
        secs = [r[0] for r in fields(pcap, "dhcp.option.dhcp == 1", "dhcp.secs")]
        check(secs == ["0", "1", "3", "6", "10", "15", "20", "25"],
              "nodhcp: discovers with secs %r" % secs)
        procs.append(nb.start_dhcp(tmp, ROOT))
        answer_questions(con)
        con.expect("nfs_boot: trying DHCP/BOOTP")
        con.expect("nfs_boot: DHCP next-server: %s" % nb.HOST)
        con.expect("root on %s:%s" % (nb.HOST, ROOT))
        # An asked root asks for the first program's path as well.
        con.expect("init path (default /sbin/init): ")
        con.send("\n")
        first_program(con, host, tmp)
    finally:
        con.kill()
        host.stop()
        ts.stop()
        nb.stop(procs)
    n = len(fields(pcap, "_ws.malformed || _ws.expert.severity >= error"))
    check(n == 0, "nodhcp: capture: %d malformed frames" % n)
    return con


def boot_wrong_export(tmp):
    wrong = ROOT + "-not-exported"
    procs = nb.start_nfs(ROOT, tmp)
    procs.append(nb.start_dhcp(tmp, wrong))
    con = Console(nb.realtime([]))
    try:
        con.expect("nfs_boot: my_addr=")
        if con.expect("nfs_boot: mountd `%s:%s', error=" % (nb.HOST, wrong)):
            m = re.compile(r"(\d+)\n").match(con.out, con.at)
            error = m.group(1) if m else "?"
            check(m is not None and error != "0", "export: the mountd line's error")
            con.expect("cannot mount root, error = %s\n" % error)
            questions(con)
            board = nb.board_address(tmp)
            check(board is not None and not pinged(board),
                  "export: the board still answers at %s" % board)
            # The questions again, and the way out of them.
            con.send("mvgbe0\n")
            con.expect("dump device: ")
            con.send("\n")
            con.expect("file system (default nfs): ")
            con.send("halt\n")
            con.expect("The operating system has halted.")
        check("root on %s:" % nb.HOST not in con.out, "export: a root was mounted")
    finally:
        con.kill()
        nb.stop(procs)
    return con


def inside():
    tmp = tempfile.mkdtemp(prefix="netboot-%s." % case)
    con = None
    try:
        nb.link_up()
        if case == "capture":
            con = boot_normal(tmp, ("UDP", "TCP"), "tcp")
        elif case == "udp":
            con = boot_normal(tmp, ("UDP",), "udp")
        elif case == "nodhcp":
            con = boot_without_dhcp(tmp)
        elif case == "export":
            con = boot_wrong_export(tmp)
        else:
            failures.append("no case %s" % case)
    finally:
        nb.link_down()
        check(remove_scratch(tmp) is None, "the scratch folder %s stayed" % tmp)
    if failures and con is not None:
        failures.append("--- console ---\n%s" % con.out[-5000:])
    for f in failures:
        print(f)
    return 1 if failures else 0


def main():
    if os.environ.get("NETBOOT_CASE_INSIDE") == "1":
        sys.exit(inside())
    if os.geteuid() != 0:
        print("skipped: needs root for a network namespace")
        sys.exit(SKIP)
    tool = nb.missing_tool() or (None if shutil.which("tshark") else "tshark")
    if tool is not None:
        print("skipped: %s not installed" % tool)
        sys.exit(SKIP)
    if not os.path.exists("/dev/net/tun"):
        print("skipped: no /dev/net/tun")
        sys.exit(SKIP)
    nb.prepare_root(ROOT)
    sys.exit(nb.enter_namespace(__file__, sys.argv[1:], "NETBOOT_CASE_INSIDE"))


if __name__ == "__main__":
    main()
