#!/usr/bin/env python3
"""The run command's network boot: tools/netboot.py (what ./run.sh --net
runs once the build is made) boots zorvex-DE2120-mvgbe0 from the build's
root directory over NFS from dnsmasq, rpcbind and nfs-ganesha in a
namespace of its own; the console must show the port, the DHCP lines,
"root on server:path", the first program with its network step (the
digests of its 1 MiB sent and echoed equal to the host's, the host's nc
exchange with its listener) and the halt. The disk image
zorvex-DE2120-wd0e still boots from the build's root image in the same run.

    netboot_run_test.py SOURCE BUILD

Skips (77) without root or without the peers.
"""

import hashlib
import os
import re
import select
import shutil
import subprocess
import sys
import time

SKIP = 77
NET = "10.77.0"


def in_order(name, out, want, failures):
    at = 0
    for w in want:
        i = out.find(w, at)
        if i < 0:
            failures.append("%s: missing %r after offset %d" % (name, w, at))
            return False
        at = i + len(w)
    return True


# The first program's datagrams: 64 of 1472 bytes.
UDP_BYTES = 64 * 1472


def exchanges_agree(console, out, failures):
    """The first program's TCP and UDP exchanges: what the board sent,
    what came back and what the host's echo service kept have one sha256
    each way (the console without the host's lines, OUT with them)."""
    ok = True
    for what, board, host in (
            ("TCP", r"^init: net: (?:sent|received) 1048576 bytes, sha256 ([0-9a-f]{64})$",
             r"netboot: the echo service received 1048576 bytes, sha256 ([0-9a-f]{64})$"),
            ("UDP", r"^init: net: udp (?:sent|received) %d bytes, sha256 ([0-9a-f]{64})$" % UDP_BYTES,
             r"netboot: the udp echo service received %d bytes in 64 datagrams, sha256 "
             r"([0-9a-f]{64})$" % UDP_BYTES)):
        digests = re.findall(board, console, re.M) + re.findall(host, out, re.M)
        if len(digests) != 3 or len(set(digests)) != 1:
            ok = False
            failures.append("the board's and the host's %s digests: %r" % (what, digests))
    return ok


def boot(cmd, line, timeout=60, after=None, answers=()):
    """Runs cmd, types each of ANSWERS' replies once its prompt shows
    (the (prompt, reply) pairs in turn, each prompt looked for after the
    one before), types line at init's prompt (once after, too, has been
    seen) and then ends the input; returns the exit status and the
    console."""
    p = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    out, end = b"", time.monotonic() + timeout
    answered, at = 0, 0
    while time.monotonic() < end:
        if not select.select([p.stdout], [], [], 0.5)[0]:
            continue
        chunk = os.read(p.stdout.fileno(), 4096)
        if not chunk:
            break
        out += chunk
        # netboot.py's own lines share the stream and can land inside the
        # board's prompt: look for the prompt without them.
        board = re.sub(rb"netboot: [^\n]*\n", b"", out)
        while answered < len(answers) and p.stdin is not None:
            prompt, reply = answers[answered]
            i = board.find(prompt, at)
            if i < 0:
                break
            p.stdin.write(reply)
            p.stdin.flush()
            answered, at = answered + 1, i + len(prompt)
        if p.stdin is not None and answered == len(answers) and \
                b"init: type a line: " in board and (after is None or after in out):
            p.stdin.write(line)
            p.stdin.close()
            p.stdin = None
    else:
        p.kill()
    return p.wait(), out.decode(errors="replace").replace("\r", "")


def mtu_taken(iface, mtu):
    """A CHECK for board_netboot: the board took the MTU the DHCP server
    handed it, and no interface refused it."""
    def check(console, failures):
        if "nfs_boot: mtu=%d\n" % mtu not in console or "setmtu: " in console:
            failures.append("%s did not take the MTU of %d" % (iface, mtu))
    return check


def console_never_says(*bad):
    """A board check: none of BAD on the console."""
    def check(console, failures):
        for b in bad:
            if b in console:
                failures.append("the console says %r" % b)
    return check


# What a card's driver says when its chip stops answering.
CARD_TIMEOUTS = ("WARNING: SCB timed out", "dmasync timeout", "device timeout",
                 "command queue timeout", "interface not running")


def board_netboot(src, build, image, iface, attach, timeout=240, pings=False, long_frame=None,
                  check=None, root_name="root", host=".5", machine_args=(),
                  end="The operating system has halted.", answers=()):
    """Boots a board's NFS-root image through tools/netboot.py (what
    ./run.sh --kernel IMAGE --net runs) and checks its console: the
    attach lines given, "root on IFACE", the DHCP lines, the root, the
    first program with its network step (1 MiB sent and echoed, digests
    equal to the host's; the host's nc exchange with its listener), then
    the halt. With pings, the host's echo requests of sizes up to 1472
    bytes while the program waits at its prompt, all answered. Exits 77
    without root or without the peers; exits 1 with the failures, 0 when
    all is well. CHECK(console, failures), when given, adds the board's
    own checks; ROOT_NAME is the build's root directory to serve (root_v4
    for the cores without BX); HOST the address's start after the net
    (the DHCP server picks it by the card's address); MACHINE_ARGS the
    image's own options (its boot arguments); END the console's last line
    (a board that powers itself off never says it halted); ANSWERS the
    (prompt, reply) pairs typed before init's prompt, in turn (the root
    question of an image that asks for its root)."""
    if os.geteuid() != 0:
        print("skipped: needs root for a network namespace")
        sys.exit(SKIP)
    for tool in ("unshare", "ip", "dnsmasq", "rpcbind", "rpcinfo", "ganesha.nfsd"):
        if shutil.which(tool) is None:
            print("skipped: %s not installed" % tool)
            sys.exit(SKIP)
    root = os.path.join(build, root_name)
    failures = []
    line = ("over %s\n" % iface).encode()
    if pings:
        os.environ["ZORVEX_NETBOOT_PINGS"] = "1"
    if long_frame is not None:
        os.environ["ZORVEX_NETBOOT_LONG_FRAME"] = long_frame[0]
    status, out = boot([sys.executable, os.path.join(src, "tools", "netboot.py"), root,
                        os.path.join(build, image), *machine_args], line, timeout=timeout,
                       after=b"netboot: ping: " if pings else None, answers=answers)
    if status == SKIP:
        print("skipped: the peers could not be started")
        sys.exit(SKIP)
    console = re.sub(r"netboot: [^\n]*\n", "", out)
    ok = in_order(iface, console, list(attach) + [
        "root on %s" % iface,
        "nfs_boot: trying DHCP/BOOTP",
        "nfs_boot: my_addr=%s%s" % (NET, host),
        "root on %s.1:%s" % (NET, os.path.abspath(root)),
        "init: hello from the first program",
        "init: net: sent 1048576 bytes, sha256 ",
        "init: net: received 1048576 bytes, sha256 ",
        "init: net: udp sent %d bytes, sha256 " % UDP_BYTES,
        "init: net: udp received %d bytes, sha256 " % UDP_BYTES,
        "init: net: echoed 26 bytes to %s.1" % NET,
        'init: read "over %s"' % iface,
        end,
    ], failures)
    if not exchanges_agree(console, out, failures):
        ok = False
    if long_frame is not None:
        if "netboot: long frame: sent 1518 bytes" not in out:
            print("skipped: scapy could not send the long frame")
            sys.exit(SKIP)
        in_order(iface, console, long_frame[1], failures)
    # The host's lines may start in the middle of the board's prompt line.
    largest = int(os.environ.get("ZORVEX_NETBOOT_MTU", "1500")) - 28
    if pings and not re.search(r"netboot: ping: \d+ sizes from 1 to %d bytes, 0 unanswered" % largest,
                               out):
        ok = False
        failures.append("echo requests unanswered")
    if check is not None:
        check(console, failures)
    if not ok or failures:
        failures.append("--- console ---\n%s\n--- status %d" % (out[-4000:], status))
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


def main():
    src, build = sys.argv[1], sys.argv[2]
    failures = []
    r = subprocess.run([os.path.join(src, "run.sh"), "--help"], capture_output=True, text=True)
    if "--net" not in r.stdout:
        failures.append("run.sh --help does not list --net")
    if os.geteuid() != 0:
        print("skipped: needs root for a network namespace")
        sys.exit(SKIP)
    for tool in ("unshare", "ip", "dnsmasq", "rpcbind", "rpcinfo", "ganesha.nfsd"):
        if shutil.which(tool) is None:
            print("skipped: %s not installed" % tool)
            sys.exit(SKIP)
    root = os.path.join(build, "root")
    t0 = time.monotonic()
    status, out = boot([sys.executable, os.path.join(src, "tools", "netboot.py"), root,
                        os.path.join(build, "zorvex-DE2120-mvgbe0")], b"over the wire\n")
    if status == SKIP:
        print("skipped: the peers could not be started")
        sys.exit(SKIP)
    # The host's own lines share the output with the console and can land
    # inside a console line: the console is read with them taken out.
    console = re.sub(r"netboot: [^\n]*\n", "", out)
    ok = in_order("mvgbe0", console, [
        "Zorvex 6.1.5 (DE2120)",
        "mvgbec0 at mvsoc0 unit 0 offset 0x70000-0x73fff: Marvell Gigabit Ethernet Controller",
        "mvgbe0 at mvgbec0 port 0 irq 21",
        "makphy0 at mvgbe0 phy 8: Marvell 88E1116R Gigabit PHY, rev. 1",
        "nfs_boot: trying DHCP/BOOTP",
        "nfs_boot: DHCP next-server: %s.1" % NET,
        "nfs_boot: my_addr=%s.5" % NET,
        "nfs_boot: my_mask=255.255.255.0",
        "nfs_boot: gateway=%s.1" % NET,
        "root on %s.1:%s" % (NET, os.path.abspath(root)),
        "init: hello from the first program",
        "init: net: connected to %s.1 port 7100" % NET,
        "init: net: sent 1048576 bytes, sha256 ",
        "init: net: received 1048576 bytes, sha256 ",
        "init: net: udp sent %d bytes, sha256 " % UDP_BYTES,
        "init: net: udp received %d bytes, sha256 " % UDP_BYTES,
        "init: net: listening on port 7101",
        "init: net: echoed 26 bytes to %s.1" % NET,
        'init: read "over the wire"',
        "init: halting",
        "unmounting file systems... done",
        "The operating system has halted.",
    ], failures)
    print("mvgbe0: power-on to the halt in %.1f s of wall time" % (time.monotonic() - t0))
    if not exchanges_agree(console, out, failures):
        ok = False
    want = "netboot: nc to %s.5" % NET
    if not re.search(r"netboot: nc to %s\.5\d port 7101: sent 26 bytes, got back 26, the same$"
                     % NET.replace(".", r"\."), out, re.M):
        ok = False
        failures.append("no nc exchange with the board's listener (%s...)" % want)
    if not ok:
        failures.append("--- console ---\n%s\n--- status %d" % (out[-4000:], status))
    status, out = boot([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk",
                        os.path.join(build, "root.img")], b"from the disk\n")
    if not in_order("wd0e", out, ["root on wd0e", 'init: read "from the disk"',
                                  "The operating system has halted."], failures) \
            or status != 0:
        failures.append("--- wd0e console ---\n%s\n--- status %d" % (out[-3000:], status))
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
