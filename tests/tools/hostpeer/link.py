"""TAP devices inside a test's namespace: one the test makes for a board
to open, or the one a board made, taken once it shows."""
import os
import subprocess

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
