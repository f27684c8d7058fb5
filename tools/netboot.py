#!/usr/bin/env python3
"""Boots an image with its root over NFS from real peers inside a network
namespace made for the run (unshare -n -m, as root) that ends with it:
lo up, a TAP with the host address, dnsmasq (address, mask, router, root
path, MTU), rpcbind and nfs-ganesha (VFS back end) exporting ROOT over
NFS version 3 on TCP and UDP without root squashing, then the image with
--tap. Nothing is reachable outside the namespace.

    netboot.py ROOT IMAGE [machine options...]

The console device node is made in ROOT/dev first (it needs root).
Exits 77 with a message without root or without a peer.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

NET = "10.77.0"
TAP = "zni0"
MTU = 1500
SKIP = 77


def fail(why, code=SKIP):
    print("netboot: %s" % why, file=sys.stderr)
    sys.exit(code)


def sh(*a):
    subprocess.run(list(a), check=True, capture_output=True)


def peers(root, tmp):
    """Starts dnsmasq, rpcbind and ganesha; returns their processes."""
    procs = []
    conf = os.path.join(tmp, "ganesha.conf")
    with open(conf, "w") as f:
        f.write("NFS_CORE_PARAM { Protocols = 3; Enable_NLM = false; Enable_RQUOTA = false; }\n"
                "NFS_KRB5 { Active_krb5 = false; }\n"
                "EXPORT { Export_Id = 1; Path = %s; Pseudo = %s; Protocols = 3;"
                " Transports = UDP, TCP; SecType = sys; Access_Type = RW;"
                " Squash = No_Root_Squash; FSAL { Name = VFS; } }\n" % (root, root))
    quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    procs.append(subprocess.Popen(["rpcbind", "-f", "-w"], **quiet))
    time.sleep(0.3)
    procs.append(subprocess.Popen(["ganesha.nfsd", "-F", "-f", conf, "-L",
                                   os.path.join(tmp, "ganesha.log"), "-p",
                                   os.path.join(tmp, "ganesha.pid"), "-N", "NIV_EVENT"], **quiet))
    procs.append(subprocess.Popen(["dnsmasq", "-k", "-p", "0", "-i", TAP, "--bind-interfaces",
                                   "--no-ping", "--dhcp-range=%s.50,%s.60,255.255.255.0,300" %
                                   (NET, NET), "--dhcp-option=3,%s.1" % NET,
                                   "--dhcp-option=17,%s" % root,
                                   "--dhcp-option=26,%d" % MTU,
                                   "--dhcp-boot=x,,%s.1" % NET,
                                   "--dhcp-leasefile=" + os.path.join(tmp, "leases"),
                                   "--pid-file=" + os.path.join(tmp, "dnsmasq.pid")], **quiet))
    # The MOUNT service registers when ganesha is up.
    deadline = time.time() + 20
    while time.time() < deadline:
        r = subprocess.run(["rpcinfo", "-p", NET + ".1"], capture_output=True, text=True)
        if " mountd" in r.stdout and " nfs" in r.stdout:
            break
        time.sleep(0.2)
    else:
        for p in procs:
            p.kill()
        fail("nfs-ganesha did not register with rpcbind (log in %s)" % tmp, 1)
    time.sleep(0.5)
    return procs


def inside(root, image, args):
    tmp = tempfile.mkdtemp(prefix="netboot.")
    procs = []
    try:
        sh("mount", "-t", "tmpfs", "tmpfs", "/run")
        os.makedirs("/run/ganesha", exist_ok=True)
        sh("ip", "link", "set", "lo", "up")
        sh("ip", "tuntap", "add", "dev", TAP, "mode", "tap")
        try:
            with open("/proc/sys/net/ipv6/conf/%s/disable_ipv6" % TAP, "w") as f:
                f.write("1")
        except OSError:
            pass
        sh("ip", "addr", "add", NET + ".1/24", "dev", TAP)
        sh("ip", "link", "set", TAP, "up")
        procs = peers(root, tmp)
        # The server answers in wall time: the board follows the host's
        # clock, so a slow answer is not a timer jump away from a resend.
        clock = [] if "--realtime" in args else ["--realtime"]
        r = subprocess.run([image, "--tap", TAP] + clock + args)
        return r.returncode
    finally:
        for p in procs[::-1]:
            p.terminate()
        for p in procs:
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
        subprocess.run(["ip", "tuntap", "del", "dev", TAP, "mode", "tap"], capture_output=True)
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    if len(sys.argv) < 3:
        fail("usage: netboot.py ROOT IMAGE [machine options...]", 2)
    root, image, args = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3:]
    if os.environ.get("ZORVEX_NETBOOT_INSIDE") == "1":
        sys.exit(inside(root, image, args))
    if os.geteuid() != 0:
        fail("--net needs root (a network namespace, a TAP device and the NFS server)")
    for tool in ("unshare", "ip", "dnsmasq", "rpcbind", "rpcinfo", "ganesha.nfsd"):
        if shutil.which(tool) is None:
            fail("%s is not installed (tools/deps.sh installs the peers)" % tool)
    if not os.path.exists("/dev/net/tun"):
        fail("no /dev/net/tun")
    if not os.path.isdir(root):
        fail("no root directory %s" % root, 2)
    console = os.path.join(root, "dev", "console")
    os.makedirs(os.path.dirname(console), exist_ok=True)
    if not os.path.exists(console):
        os.mknod(console, 0o20600, os.makedev(2, 0))
    env = dict(os.environ, ZORVEX_NETBOOT_INSIDE="1")
    r = subprocess.run(["unshare", "-n", "-m", "--propagation", "private", sys.executable,
                        os.path.abspath(__file__)] + sys.argv[1:], env=env)
    sys.exit(r.returncode)


if __name__ == "__main__":
    main()
