"""Network namespaces of a test's own: the only place tests enter one."""
import ctypes
import os
import subprocess
import sys

from . import skip

CLONE_NEWNET = 0x40000000


def need_root_and_tun():
    if os.geteuid() != 0 or not os.access("/dev/net/tun", os.R_OK | os.W_OK):
        skip("needs root and /dev/net/tun")


def enter_here():
    """This process into a network namespace of its own, lo up; it ends
    with the process."""
    need_root_and_tun()
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET) != 0:
        skip("cannot make a network namespace")
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)


def try_enter_here():
    """enter_here() where root and /dev/net/tun allow; whether it did."""
    if os.geteuid() != 0 or not os.access("/dev/net/tun", os.R_OK | os.W_OK):
        return False
    if ctypes.CDLL(None, use_errno=True).unshare(CLONE_NEWNET) != 0:
        return False
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    return True


def run_inside(script, argv, env_name, mount=True):
    """script argv again in new network (and, with mount, mount)
    namespaces with env_name=1 set; its exit status."""
    env = dict(os.environ, **{env_name: "1"})
    cmd = ["unshare", "-n"] + (["-m", "--propagation", "private"] if mount else [])
    r = subprocess.run(cmd + [sys.executable, os.path.abspath(script)] + list(argv), env=env)
    return r.returncode


def private_run():
    """Inside a mount namespace: a /run of its own for the peers' sockets
    and pid files."""
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/run"], check=True, capture_output=True)
    os.makedirs("/run/ganesha", exist_ok=True)


def spawn_inside(argv, **kw):
    """argv started in a network namespace of its own (a veth's far end
    goes there by its pid); the process."""
    return subprocess.Popen(["unshare", "-n"] + list(argv), **kw)


def _setns(fd):
    if ctypes.CDLL(None, use_errno=True).setns(fd, CLONE_NEWNET) != 0:
        raise OSError(ctypes.get_errno(), "setns")


class inside:
    """The calling thread in the network namespace of process pid for the
    block (root only); sockets and processes made in it stay there after
    it."""

    def __init__(self, pid):
        self.pid = pid

    def __enter__(self):
        self.back = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
        there = os.open("/proc/%d/ns/net" % self.pid, os.O_RDONLY)
        try:
            _setns(there)
        except OSError:
            os.close(self.back)
            raise
        finally:
            os.close(there)
        return self

    def __exit__(self, *exc):
        try:
            _setns(self.back)
        finally:
            os.close(self.back)
