"""The real peers of an NFS-rooted board, for scripts already inside a
network namespace of their own (unshare -n -m, as root): the TAP at
10.77.0.1/24, dnsmasq handing out 10.77.0.50-60 with the export as root
path, rpcbind, and nfs-ganesha (VFS back end) exporting a directory over
NFSv3 on UDP and TCP without root squashing."""

import os
import subprocess
import time

NET = "10.77.0"
SERVER = NET + ".1"


def sh(*a):
    subprocess.run(list(a), check=True, capture_output=True)


def tap_up(tap):
    sh("mount", "-t", "tmpfs", "tmpfs", "/run")
    os.makedirs("/run/ganesha", exist_ok=True)
    sh("ip", "link", "set", "lo", "up")
    sh("ip", "tuntap", "add", "dev", tap, "mode", "tap")
    try:
        with open("/proc/sys/net/ipv6/conf/%s/disable_ipv6" % tap, "w") as f:
            f.write("1")
    except OSError:
        pass
    sh("ip", "addr", "add", SERVER + "/24", "dev", tap)
    sh("ip", "link", "set", tap, "up")


def tap_down(tap):
    subprocess.run(["ip", "tuntap", "del", "dev", tap, "mode", "tap"], capture_output=True)


class Peers:
    """rpcbind, ganesha and dnsmasq for `export` on `tap`; files in `tmp`."""

    def __init__(self, tap, export, tmp):
        self.tmp = tmp
        self.conf = os.path.join(tmp, "ganesha.conf")
        with open(self.conf, "w") as f:
            f.write("NFS_CORE_PARAM { Protocols = 3; Enable_NLM = false; Enable_RQUOTA = false; }\n"
                    "NFS_KRB5 { Active_krb5 = false; }\n"
                    "EXPORT { Export_Id = 1; Path = %s; Pseudo = %s; Protocols = 3;"
                    " Transports = UDP, TCP; SecType = sys; Access_Type = RW;"
                    " Squash = No_Root_Squash; FSAL { Name = VFS; } }\n" % (export, export))
        self.procs = [subprocess.Popen(["rpcbind", "-f", "-w"], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)]
        time.sleep(0.3)
        self.ganesha = None
        self.start_ganesha()
        self.procs.append(subprocess.Popen(
            ["dnsmasq", "-k", "-p", "0", "-i", tap, "--bind-interfaces", "--no-ping",
             "--dhcp-range=%s.50,%s.60,255.255.255.0,300" % (NET, NET),
             "--dhcp-option=3,%s" % SERVER, "--dhcp-option=17,%s" % export,
             "--dhcp-boot=x,,%s" % SERVER, "--dhcp-leasefile=" + os.path.join(tmp, "leases"),
             "--pid-file=" + os.path.join(tmp, "dnsmasq.pid")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

    def start_ganesha(self):
        self.ganesha = subprocess.Popen(
            ["ganesha.nfsd", "-F", "-f", self.conf, "-L", os.path.join(self.tmp, "ganesha.log"),
             "-p", os.path.join(self.tmp, "ganesha.pid"), "-N", "NIV_EVENT"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def kill_ganesha(self):
        self.ganesha.kill()
        self.ganesha.wait()

    @staticmethod
    def registered(timeout=20):
        """Whether MOUNT and NFS are registered with rpcbind in time."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            r = subprocess.run(["rpcinfo", "-p", SERVER], capture_output=True, text=True)
            if " mountd" in r.stdout and " nfs" in r.stdout:
                return True
            time.sleep(0.2)
        return False

    def stop(self):
        for pr in [self.ganesha] + self.procs[::-1]:
            if pr.poll() is None:
                pr.terminate()
        for pr in [self.ganesha] + self.procs:
            try:
                pr.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pr.kill()
                pr.wait()
