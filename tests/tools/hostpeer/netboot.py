"""A board's diskless boot through tools/netboot.py (what ./run.sh --kernel
IMAGE --net runs): dnsmasq, rpcbind and nfs-ganesha in a namespace of its
own serve the build's root directory, the console is read as it comes,
answers are typed at their prompts, and what the board printed is checked
against what the host's peers saw. The boards' cases are the table in
netboot_boards.py; tests/nfs runs the DE2120's own with these pieces."""
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

from . import SKIP

NET = "10.77.0"
# The first program's datagrams: 64 of 1472 bytes.
UDP_BYTES = 64 * 1472
PEERS = ("unshare", "ip", "dnsmasq", "rpcbind", "rpcinfo", "ganesha.nfsd")
# What a card's driver says when its chip stops answering.
CARD_TIMEOUTS = ("WARNING: SCB timed out", "dmasync timeout", "device timeout",
                 "command queue timeout", "interface not running")
# The same for the i8254x family's gigabit chips and their PHY bus.
WM_TIMEOUTS = ("device timeout", "interface not running", "MDIC read timed out",
               "MDIC write timed out", "failed to get semaphore")
# The questions of an image that asks for its root, with the answers that
# root it on the card over NFS: the card, no dump device, nfs, the default
# first program.
ROOT_QUESTIONS = ((b"root device: ", None), (b"dump device: ", b"\n"),
                  (b"file system (default generic): ", b"nfs\n"),
                  (b"init path (default /sbin/init): ", b"\n"))


def in_order(name, out, want, failures):
    """Each of WANT in OUT, each after the one before."""
    at = 0
    for w in want:
        i = out.find(w, at)
        if i < 0:
            failures.append("%s: missing %r after offset %d" % (name, w, at))
            return False
        at = i + len(w)
    return True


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


def boot(cmd, line, timeout=60, after=None, answers=(), env=None):
    """Runs cmd, types each of ANSWERS' replies once its prompt shows
    (the (prompt, reply) pairs in turn, each prompt looked for after the
    one before), types line at init's prompt (once after, too, has been
    seen) and then ends the input; returns the exit status and the
    console. The run is killed at TIMEOUT seconds."""
    p = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, env=env)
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


def need_peers():
    if os.geteuid() != 0:
        print("skipped: needs root for a network namespace")
        sys.exit(SKIP)
    for tool in PEERS:
        if shutil.which(tool) is None:
            print("skipped: %s not installed" % tool)
            sys.exit(SKIP)


def run(src, build, case):
    """Boots CASE (a netboot_boards.Case) and checks its console: the
    attach lines, "root on IFACE" (with the root questions and their
    answers first when the image asks), the DHCP lines, the root, the
    first program with its network step (1 MiB sent and echoed, digests
    equal to the host's; UDP; the host's nc exchange with its listener),
    then the case's last line. With pings, the host's echo requests of
    every size up to the MTU's while the program waits at its prompt, all
    answered; with an MTU, the board took it from DHCP. Exits 77 without
    root or without the peers; 1 with the failures, 0 when all is well."""
    need_peers()
    with tempfile.TemporaryDirectory() as tmp:
        extra = case.prepare(tmp) if case.prepare is not None else {}
        sys.exit(_run(src, build, case, extra))


def _run(src, build, case, extra):
    root = os.path.join(build, case.root)
    failures = []
    iface = case.iface
    env = dict(os.environ, **case.env, **extra.get("env", {}))
    if case.pings:
        env["ZORVEX_NETBOOT_PINGS"] = "1"
    if case.long_frame is not None:
        env["ZORVEX_NETBOOT_LONG_FRAME"] = case.long_frame[0]
    if case.mtu is not None:
        env["ZORVEX_NETBOOT_MTU"] = str(case.mtu)
    answers, asked = (), []
    if case.asks:
        answers = [(q, a if a is not None else (iface + "\n").encode()) for q, a in ROOT_QUESTIONS]
        asked = [(q + a).decode() for q, a in answers[:3]]
    status, out = boot([sys.executable, os.path.join(src, "tools", "netboot.py"), root,
                        os.path.join(build, case.image), *case.args, *extra.get("args", ())],
                       ("over %s\n" % iface).encode(), timeout=case.timeout,
                       after=b"netboot: ping: " if case.pings else None, answers=answers, env=env)
    if status == SKIP:
        print("skipped: the peers could not be started")
        sys.exit(SKIP)
    console = re.sub(r"netboot: [^\n]*\n", "", out)
    ok = in_order(iface, console, list(case.attach) + asked + [
        "root on %s" % iface,
        "nfs_boot: trying DHCP/BOOTP",
        "nfs_boot: my_addr=%s%s" % (NET, case.host),
        "root on %s.1:%s" % (NET, os.path.abspath(root)),
        "init: hello from the first program",
        "init: net: sent 1048576 bytes, sha256 ",
        "init: net: received 1048576 bytes, sha256 ",
        "init: net: udp sent %d bytes, sha256 " % UDP_BYTES,
        "init: net: udp received %d bytes, sha256 " % UDP_BYTES,
        "init: net: echoed 26 bytes to %s.1" % NET,
        'init: read "over %s"' % iface,
        case.end,
    ], failures)
    if not exchanges_agree(console, out, failures):
        ok = False
    if case.long_frame is not None:
        if "netboot: long frame: sent 1518 bytes" not in out:
            print("skipped: scapy could not send the long frame")
            sys.exit(SKIP)
        in_order(iface, console, case.long_frame[1], failures)
    # The host's lines may start in the middle of the board's prompt line.
    largest = (case.mtu or 1500) - 28
    if case.pings and not re.search(
            r"netboot: ping: \d+ sizes from 1 to %d bytes, 0 unanswered" % largest, out):
        ok = False
        failures.append("echo requests unanswered")
    if case.mtu is not None and ("nfs_boot: mtu=%d\n" % case.mtu not in console or
                                 "setmtu: " in console):
        failures.append("%s did not take the MTU of %d" % (iface, case.mtu))
    for bad in case.never:
        if bad in console:
            failures.append("the console says %r" % bad)
    for check in (case.check, extra.get("check")):
        if check is not None:
            check(console, failures)
    if not ok or failures:
        failures.append("--- console ---\n%s\n--- status %d" % (out[-4000:], status))
    for f in failures:
        print(f)
    return 1 if failures else 0
