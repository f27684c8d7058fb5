#!/usr/bin/env python3
"""The diskless root of zorvex-DE2120_BOOTPARAM-mvgbe0 (no DHCP in it)
against the host's own peers: rarpd answers reverse ARP from an ethers
file, rpcbind (remote calls on) forwards the broadcast who-am-I to
rpc.bootparamd, which answers it and the get-file calls from a
bootparams file, and nfs-ganesha serves the root; all inside network and
mount namespaces made here, the files the daemons read written here and
mounted over /etc/ethers and /etc/hosts. One case a run:

- boot: the address from reverse ARP, the name, server, root, gateway
  and mask from bootparams, the root mounted and the first program
  running; tshark on the TAP shows the reverse request and reply, the
  call-it of who-am-I and the two get-files, nothing malformed.
- norarp: no rarpd: "revarp failed, error=51" and no root.
- nowhoami: no bootparamd: "nfs_boot: bootparam whoami, error=", no
  root, and the address taken away (no answer to ping).
- unexported: a root path the server does not export: the mountd line,
  the address taken away.
- nogateway: no "gateway" entry: EADDRNOTAVAIL (49), no gateway set.
- nomask: a gateway entry whose path is not a dotted mask: the gateway
  set, no mask, EADDRNOTAVAIL.
- toolong: a server name of 60 bytes and a path of 30: "nfs_boot:
  getfile name too long", the address taken away.

    bootparam_root_test.py IMAGE INIT CASE

Skips (77) without root or without the peers.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from hostpeer import board, capture, link, ns, peers, remove_scratch, until  # noqa: E402

SKIP = 77
# A class C network: the address reverse ARP gives is set with no mask,
# so the who-am-I goes to the broadcast of the address's class, which
# the host takes only when its own /24 is that class.
NET = "192.168.79"
SERVER = NET + ".1"
CLIENT = NET + ".7"
TAP = "zbp0"
MAC = "02:5a:56:00:00:07"
LIMIT = 150
LONG_NAME = "s" * 29 + "." + "s" * 30   # 60 bytes


def skip(why):
    print("skipped: %s" % why)
    sys.exit(SKIP)


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def etc_files(tmp, root_entry, gateway_entry):
    """ethers, hosts and bootparams as the daemons read them: the first
    two in an overlay on /etc of this mount namespace (rarpd reads no
    other place)."""
    upper, work = os.path.join(tmp, "etc"), os.path.join(tmp, "etc.work")
    os.mkdir(upper)
    os.mkdir(work)
    write(os.path.join(upper, "ethers"), "%s client7\n" % MAC)
    write(os.path.join(upper, "hosts"),
          "127.0.0.1 localhost\n%s srv %s\n%s client7\n" % (SERVER, LONG_NAME, CLIENT))
    link.sh("mount", "-t", "overlay", "overlay", "-o",
            "lowerdir=/etc,upperdir=%s,workdir=%s" % (upper, work), "/etc")
    bootparams = os.path.join(tmp, "bootparams")
    write(bootparams, "client7 root=%s%s\n" % (root_entry, gateway_entry))
    return bootparams


def packet_sockets():
    with open("/proc/net/packet") as f:
        return len(f.readlines()) - 1


def rarpd(procs):
    """rarpd in the foreground (-d), answering without a boot image in a
    TFTP directory (-e); ready once its packet socket is open (the
    namespace's first)."""
    return peers.start(["rarpd", "-d", "-e", TAP], lambda: packet_sockets() > 0, "rarpd",
                       procs=procs)


def bootparamd(bootparams, procs):
    return peers.start(["rpc.bootparamd", "-d", "-r", SERVER, "-f", bootparams],
                       lambda: peers.registered(SERVER, "100026", "1", "udp"),
                       "rpc.bootparamd", procs=procs)


def pings(addr):
    return subprocess.run(["ping", "-n", "-c", "2", "-i", "0.3", "-W", "1", addr],
                          capture_output=True).returncode == 0


def check_capture(pcap, failures):
    rows = capture.rows(pcap, "arp.opcode == 3 || arp.opcode == 4",
                        ("arp.opcode", "arp.src.hw_mac", "arp.dst.hw_mac", "arp.dst.proto_ipv4"))
    req = [r for r in rows if r[0] == "3"]
    rep = [r for r in rows if r[0] == "4"]
    if not req or req[0][1] != MAC or req[0][2] != MAC:
        failures.append("capture: reverse requests %r" % req[:2])
    if not rep or rep[0][2] != MAC or rep[0][3] != CLIENT:
        failures.append("capture: reverse replies %r" % rep[:2])
    calls = capture.rows(pcap, "portmap.procedure_v2 == 5 && rpc.msgtyp == 0",
                         ("ip.dst", "portmap.prog", "portmap.proc"))
    # Sent to 255.255.255.255, which a socket of the stack sends to the
    # first broadcast interface's broadcast address.
    if [c[1:] for c in calls[:1]] != [["100026", "1"]] or calls[0][0] != NET + ".255":
        failures.append("capture: call-it of who-am-I %r" % calls[:2])
    got = capture.rows(pcap, "bootparams.procedure_v1 == 2 && rpc.msgtyp == 0",
                       ("bootparams.host", "bootparams.fileid"))
    if [g for g in got] != [["client7", "root"], ["client7", "gateway"]]:
        failures.append("capture: get-file calls %r" % got)
    bad = capture.rows(pcap, "_ws.malformed || _ws.expert.severity >= error", ("frame.number",))
    if bad:
        failures.append("capture: malformed frames %r" % bad[:5])


def inside(image, init_elf, case):
    failures = []
    tmp = tempfile.mkdtemp(prefix="bootparam.")
    procs, ts, con = [], None, None
    try:
        ns.private_run()
        link.sh("ip", "link", "set", "lo", "up")
        link.tap_make(TAP, [SERVER + "/24"])
        export = os.path.join(tmp, "export")
        os.makedirs(os.path.join(export, "sbin"))
        os.chmod(export, 0o755)
        shutil.copy(init_elf, os.path.join(export, "sbin", "init"))
        os.chmod(os.path.join(export, "sbin", "init"), 0o755)
        os.mkdir(os.path.join(export, "dev"))
        os.mknod(os.path.join(export, "dev", "console"), 0o20600, os.makedev(2, 0))
        root_entry = {"unexported": "srv:/nowhere/here",
                      "toolong": "%s:/%s" % (LONG_NAME, "p" * 29)}.get(case, "srv:" + export)
        gateway_entry = {"nogateway": "", "nomask": " gateway=srv:/not/a/mask"}.get(
            case, " gateway=srv:255.255.255.0")
        bootparams = etc_files(tmp, root_entry, gateway_entry)
        peers.start(["rpcbind", "-f", "-w", "-r"], lambda: peers.rpc_answers("-p", SERVER),
                    "rpcbind", procs=procs)
        if case != "nowhoami":
            bootparamd(bootparams, procs)
        procs.append(peers.ganesha(SERVER, tmp, peers.ganesha_conf(tmp, export), []))
        if case != "norarp":
            rarpd(procs)
        pcap = os.path.join(tmp, "tap.pcap")
        if (case == "boot" or os.environ.get("BOOTPARAM_ROOT_TEST_KEEP")) and capture.have_tshark():
            ts = capture.Capture(TAP, pcap)
        # The peers answer in wall time: the board follows the host's clock,
        # so that a slow answer is not a timer jump away from a resend.
        con = board.Board([image, "--realtime", "--tap", TAP, "--mac", MAC], LIMIT, typed=True)
        want = {
            "boot": ["nfs_boot: client_addr=%s (RARP from %s)" % (CLIENT, SERVER),
                     "nfs_boot: server_addr=%s" % SERVER, "nfs_boot: hostname=client7",
                     "nfs_boot: gateway=%s" % SERVER, "nfs_boot: my_mask=255.255.255.0",
                     "root on srv:%s" % export, "init: hello from the first program"],
            "norarp": ["revarp failed, error=51"],
            "nowhoami": ["nfs_boot: client_addr=%s (RARP from %s)" % (CLIENT, SERVER),
                         "nfs_boot: bootparam whoami, error="],
            "unexported": ["nfs_boot: hostname=client7", "nfs_boot: mountd `srv:/nowhere/here', error="],
            # No gateway entry, or one whose path is no mask, and nothing
            # learnt before (no DHCP): not all is known.
            "nogateway": ["nfs_boot: hostname=client7", "cannot mount root, error = 49"],
            "nomask": ["nfs_boot: hostname=client7", "nfs_boot: gateway=%s" % SERVER,
                       "cannot mount root, error = 49"],
            "toolong": ["nfs_boot: hostname=client7", "nfs_boot: getfile name too long",
                        "nfs_boot: bootparam get root: 63"],
        }[case]
        for w in ["nfs_boot: trying RARP (and RPC/bootparam)"] + want:
            if not con.expect(w, LIMIT):
                failures.append("%s: no %r" % (case, w))
                break
        if case == "boot" and not failures:
            for w in ("init: type a line: ", 'init: read "over bootparams"', "init: halting"):
                if not con.expect(w, 60):
                    failures.append("boot: no %r from the first program" % w)
                    break
                if w.endswith(": "):
                    # Configured as bootparams said: it answers ping.
                    if not pings(CLIENT):
                        failures.append("boot: no answer to ping at %s" % CLIENT)
                    con.send("over bootparams\n")
        if case != "boot" and not failures:
            after = ["cannot mount root, error = ", "root device (default mvgbe0): "]
            if want[-1].startswith(after[0]):
                after = after[1:]
            for w in after:
                if not con.expect(w, 60):
                    failures.append("%s: no %r after the failure" % (case, w))
                    break
            # A failure after the address was set takes it away again.
            if case in ("nowhoami", "unexported", "toolong") and not failures and \
                    pings(CLIENT):
                failures.append("%s: the board still answers at %s" % (case, CLIENT))
        con.kill()
        out = con.out
        if "trying DHCP/BOOTP" in out:
            failures.append("%s: the kernel tried DHCP" % case)
        if case in ("nogateway", "nomask") and ("my_mask=" in out or
                                                 (case == "nogateway" and "gateway=" in out)):
            failures.append("%s: a gateway or mask set" % case)
        if case != "boot" and re.search(r"^root on \S+:", out, re.M):
            failures.append("%s: a root was mounted" % case)
        if ts is not None:
            ts.stop()
            ts = None
            check_capture(pcap, failures)
        if failures:
            failures.append("--- console ---\n" + out[-4000:] + "\n--- stderr ---\n" + con.err[-2000:])
    finally:
        if con is not None:
            con.kill()
        if ts is not None:
            ts.stop(0)
        peers.stop(procs)
        link.tap_remove(TAP)
        # BOOTPARAM_ROOT_TEST_KEEP=dir keeps the capture.
        keep = os.environ.get("BOOTPARAM_ROOT_TEST_KEEP")
        if keep and os.path.exists(os.path.join(tmp, "tap.pcap")):
            os.makedirs(keep, exist_ok=True)
            shutil.copy(os.path.join(tmp, "tap.pcap"), keep)
        why = remove_scratch(tmp)
        if why is not None:
            failures.append(why)
    return failures


def main():
    image, init_elf, case = sys.argv[1:4]
    if os.environ.get("BOOTPARAM_ROOT_TEST_INSIDE") == "1":
        failures = inside(image, init_elf, case)
        for f in failures:
            print(f)
        sys.exit(1 if failures else 0)
    if os.geteuid() != 0:
        skip("needs root for a network namespace")
    for tool in ("unshare", "ip", "rarpd", "rpc.bootparamd", "rpcbind", "rpcinfo", "ganesha.nfsd"):
        if shutil.which(tool) is None:
            skip("%s not installed" % tool)
    if not os.path.exists("/dev/net/tun"):
        skip("no /dev/net/tun")
    if not os.path.exists(init_elf):
        skip("no ARM init program (no cross compiler)")
    sys.exit(ns.run_inside(__file__, sys.argv[1:], "BOOTPARAM_ROOT_TEST_INSIDE"))


if __name__ == "__main__":
    main()
