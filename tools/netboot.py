#!/usr/bin/env python3
"""Boots an image with its root over NFS from real peers inside a network
namespace made for the run (unshare -n -m, as root) that ends with it:
lo up, a TAP with the host address, dnsmasq (address, mask, router, root
path, MTU), rpcbind and nfs-ganesha (VFS back end) exporting ROOT over
NFS version 3 on TCP and UDP without root squashing, then the image with
--tap. Nothing is reachable outside the namespace.

    netboot.py ROOT IMAGE [machine options...]

The console device node and /etc/init.net are made in ROOT first (the
node needs root). /etc/init.net sends the first program to the host's
side: a TCP echo service (socat, which keeps what it received) for its
1 MiB exchange, then an nc connection to the program's own listener. The
host's side prints what it saw with the prefix "netboot: ".
Exits 77 with a message without root or without a peer.

The pieces are functions, so that tests and benchmarks can set up the same
namespace with a peer changed or missing (import this file).
"""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

NET = "10.77.0"
HOST = NET + ".1"
TAP = "zni0"
MTU = 1500
ECHO_PORT = 7100
LISTEN_PORT = 7101
SKIP = 77
PEER_DOWN = 75  # as tests/tools/hostpeer has it: a peer did not start
TOOLS = ("unshare", "ip", "dnsmasq", "rpcbind", "rpcinfo", "ganesha.nfsd", "socat", "nc")
QUIET = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)


def fail(why, code=SKIP):
    print("netboot: %s" % why, file=sys.stderr)
    sys.exit(code)


def say(text):
    sys.stdout.write("netboot: %s\n" % text)
    sys.stdout.flush()


def sh(*a):
    subprocess.run(list(a), check=True, capture_output=True)


def missing_tool():
    """The first tool of the set-up that is not installed, or None."""
    for tool in TOOLS:
        if shutil.which(tool) is None:
            return tool
    return None


def prepare_root(root):
    """The console's node and the first program's network file."""
    console = os.path.join(root, "dev", "console")
    os.makedirs(os.path.dirname(console), exist_ok=True)
    if not os.path.exists(console):
        os.mknod(console, 0o20600, os.makedev(2, 0))
    os.makedirs(os.path.join(root, "etc"), exist_ok=True)
    with open(os.path.join(root, "etc", "init.net"), "w") as f:
        f.write("%s %d %d\n" % (HOST, ECHO_PORT, LISTEN_PORT))


def link_up():
    """Inside the namespace: a private /run, lo, and the TAP at HOST/24."""
    sh("mount", "-t", "tmpfs", "tmpfs", "/run")
    os.makedirs("/run/ganesha", exist_ok=True)
    sh("ip", "link", "set", "lo", "up")
    sh("ip", "tuntap", "add", "dev", TAP, "mode", "tap")
    try:
        with open("/proc/sys/net/ipv6/conf/%s/disable_ipv6" % TAP, "w") as f:
            f.write("1")
    except OSError:
        pass
    sh("ip", "addr", "add", HOST + "/24", "dev", TAP)
    sh("ip", "link", "set", TAP, "up")


def link_down():
    subprocess.run(["ip", "tuntap", "del", "dev", TAP, "mode", "tap"], capture_output=True)


def start_nfs(root, tmp, transports=("UDP", "TCP")):
    """rpcbind and ganesha exporting root; returns their processes once
    the MOUNT and NFS services are registered. With transports ("UDP",)
    the export takes UDP only and NFS's TCP registration is withdrawn, so
    a client asking the portmapper finds NFS on UDP alone."""
    procs = []
    conf = os.path.join(tmp, "ganesha.conf")
    with open(conf, "w") as f:
        f.write("NFS_CORE_PARAM { Protocols = 3; Enable_NLM = false; Enable_RQUOTA = false; }\n"
                "NFS_KRB5 { Active_krb5 = false; }\n"
                "EXPORT { Export_Id = 1; Path = %s; Pseudo = %s; Protocols = 3;"
                " Transports = %s; SecType = sys; Access_Type = RW;"
                " Squash = No_Root_Squash; FSAL { Name = VFS; } }\n"
                % (root, root, ", ".join(transports)))
    procs.append(subprocess.Popen(["rpcbind", "-f", "-w"], **QUIET))
    if not until(lambda: rpc_answers("-p")):
        stop(procs)
        fail("rpcbind did not answer", PEER_DOWN)
    procs.append(subprocess.Popen(["ganesha.nfsd", "-F", "-f", conf, "-L",
                                   os.path.join(tmp, "ganesha.log"), "-p",
                                   os.path.join(tmp, "ganesha.pid"), "-N", "NIV_EVENT"], **QUIET))
    # Registered, then answering a null call on each transport it serves.
    ready = [("-p",)] + [("-" + t[0].lower(), HOST, prog, "3")
                         for t in transports for prog in ("mountd", "nfs")]
    if not until(lambda: all(rpc_answers(*r) for r in ready)):
        stop(procs)
        fail("nfs-ganesha did not register and answer (log in %s)" % tmp, PEER_DOWN)
    if "TCP" not in transports:
        for version in ("3", "4"):
            subprocess.run(["rpcinfo", "-d", "-T", "tcp", "100003", version], capture_output=True)
        if not until(lambda: not nfs_on_tcp()):
            stop(procs)
            fail("NFS's TCP registration stayed", PEER_DOWN)
    return procs


def until(cond, limit=20):
    """Polls cond for up to limit seconds of wall time."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if cond():
            return True
        time.sleep(0.1)
    return False


def rpc_answers(*args):
    a = list(args) if args != ("-p",) else ["-p", HOST]
    return subprocess.run(["rpcinfo"] + a, capture_output=True).returncode == 0


def nfs_on_tcp():
    out = subprocess.run(["rpcinfo", "-p", HOST], capture_output=True, text=True).stdout
    return any(l.split()[:3] == ["100003", "3", "tcp"] for l in out.splitlines())


def start_dhcp(tmp, root_path):
    """dnsmasq on the TAP: address, mask, router, root path and MTU."""
    return subprocess.Popen(["dnsmasq", "-k", "-p", "0", "-i", TAP, "--bind-interfaces",
                             "--no-ping", "--dhcp-range=%s.50,%s.60,255.255.255.0,300" %
                             (NET, NET), "--dhcp-option=3,%s" % HOST,
                             "--dhcp-option=17,%s" % root_path,
                             "--dhcp-option=26,%d" % MTU,
                             "--dhcp-boot=x,,%s" % HOST,
                             "--dhcp-leasefile=" + os.path.join(tmp, "leases"),
                             "--pid-file=" + os.path.join(tmp, "dnsmasq.pid")], **QUIET)


def board_address(tmp):
    """The address dnsmasq leased last, or None."""
    try:
        with open(os.path.join(tmp, "leases")) as f:
            rows = [l.split() for l in f if l.strip()]
    except OSError:
        return None
    return rows[-1][2] if rows and len(rows[-1]) > 2 else None


class HostSide:
    """The first program's peers: the echo service (socat keeping a copy
    of what it received) and, once its connection is over, the nc
    exchange with the program's listener."""

    LINE = b"a line from the host's nc\n"

    def __init__(self, tmp):
        self.tmp = tmp
        self.copy = os.path.join(tmp, "echo.received")
        self.echo = subprocess.Popen(
            ["socat", "TCP-LISTEN:%d,bind=%s,reuseaddr" % (ECHO_PORT, HOST),
             "EXEC:tee %s" % self.copy], **QUIET)
        self.nc = None
        self.received = None    # what the echo service got, once it is over
        self.reply = None       # what nc got back from the listener
        self.ended = threading.Event()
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
                return
            self.ended.wait(0.2)
        say("nc found no listener at %s port %d" % (board, LISTEN_PORT))

    def stop(self):
        self.ended.set()
        for p in (self.nc, self.echo):
            if p is not None and p.poll() is None:
                p.kill()
                p.wait()
        self.thread.join(timeout=5)


def stop(procs):
    for p in procs[::-1]:
        if p.poll() is None:
            p.terminate()
    for p in procs:
        try:
            p.wait(timeout=5)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def realtime(args):
    """The server answers in wall time: the board follows the host's
    clock, so a slow answer is not a timer jump away from a resend."""
    return args if "--realtime" in args else ["--realtime"] + args


def inside(root, image, args):
    tmp = tempfile.mkdtemp(prefix="netboot.")
    procs, host = [], None
    try:
        link_up()
        procs = start_nfs(root, tmp)
        procs.append(start_dhcp(tmp, root))
        host = HostSide(tmp)
        r = subprocess.run([image, "--tap", TAP] + realtime(args))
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
    env = dict(os.environ, **{env_name: "1"})
    r = subprocess.run(["unshare", "-n", "-m", "--propagation", "private", sys.executable,
                        os.path.abspath(script)] + argv, env=env)
    return r.returncode


def main():
    if len(sys.argv) < 3:
        fail("usage: netboot.py ROOT IMAGE [machine options...]", 2)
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
