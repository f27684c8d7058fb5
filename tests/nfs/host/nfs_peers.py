"""The real peers of an NFS-rooted board, for scripts already inside
network and mount namespaces of their own (hostpeer.ns.run_inside): the
TAP at 10.77.0.1/24, dnsmasq handing out 10.77.0.50-60 with the export as
root path, rpcbind, and nfs-ganesha (VFS back end) exporting a directory
over NFSv3 on UDP and TCP without root squashing."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from hostpeer import link, ns, peers, until  # noqa: E402

NET = "10.77.0"
SERVER = NET + ".1"


def tap_up(tap):
    ns.private_run()
    link.sh("ip", "link", "set", "lo", "up")
    link.tap_make(tap, [SERVER + "/24"])


def tap_down(tap):
    link.tap_remove(tap)


class Peers:
    """rpcbind, ganesha and dnsmasq for `export` on `tap`, each ready
    when made (else the test ends with PEER_DOWN); files in `tmp`."""

    def __init__(self, tap, export, tmp):
        self.tmp = tmp
        self.conf = peers.ganesha_conf(tmp, export)
        self.procs = []
        peers.rpcbind(SERVER, self.procs)
        self.ganesha = None
        self.start_ganesha()
        peers.dhcp(tap, tmp, NET + ".50", NET + ".60",
                   ["3,%s" % SERVER, "17,%s" % export], boot_server=SERVER, procs=self.procs)

    def start_ganesha(self):
        """ganesha, once MOUNT and NFS answer on UDP and TCP."""
        self.ganesha = peers.ganesha(SERVER, self.tmp, self.conf, [])

    @staticmethod
    def registered(timeout=20):
        """Whether MOUNT and NFS are registered with rpcbind in time (the
        benchmark asks; the constructor made sure already)."""
        return bool(until(lambda: peers.registered(SERVER, "100005", "3", "udp") and
                          peers.registered(SERVER, "100003", "3", "tcp"), timeout))

    def kill_ganesha(self):
        self.ganesha.kill()
        self.ganesha.wait()

    def stop(self):
        peers.stop(self.procs + [self.ganesha])
