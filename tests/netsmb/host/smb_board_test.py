#!/usr/bin/env python3
"""The SMB requester from the booted board against Samba's smbd: the board's
Ethernet port is a TAP in a network namespace of this test's own (root
only; skipped otherwise, or without samba), smbd serves a share on the
host's end, /sbin/init is tests/netsmb/smb_prog.c. The user and a password
made for this run reach the board in its "go" datagram. Half-way smbd is
restarted: the file the board holds open fails, one opened anew reconnects
the circuit (negotiation, session, tree) and reads right. The board's answers
are checked, and tshark's dissection of the TAP's traffic must show the
session request and its positive answer, the eight dialects in order,
session setup with 24 + 24 response bytes, capabilities 0, "Zorvex" and
"NETSMB", and the tree connection to \\\\SERVER\\share with "A:" and a
password of one byte.

    smb_board_test.py BUILD_DIR PROGRAM MKFFS
"""

import fcntl
import hashlib
import os
import re
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lanman_server  # noqa: E402

SKIP = 77
TAP, HOST, BOARD = "ztap0", "10.77.0.1", "10.77.0.2"
USER = "root"
DIALECTS = ["PC NETWORK PROGRAM 1.0", "MICROSOFT NETWORKS 1.03", "MICROSOFT NETWORKS 3.0",
            "LANMAN1.0", "LM1.2X002", "Samba", "NT LANMAN 1.0", "NT LM 0.12"]
EXPECT = {
    "open": "0", "second open": "EBUSY", "empty user": "EINVAL", "unknown ioctl": "ENODEV",
    "bad password": "EAUTH", "session": "0", "share": "0", "raw negotiate": "EPERM",
    "raw echo": "5", "raw echo words": "1", "t2 fsinfo": "18",
    "t2 reply too big": "EMSGSIZE", "t2 nothing copied": "1", "create": "0",
    "write": "100000", "read": "100000", "read same": "1", "read past the end": "10",
    "held file fails": "1", "create again": "0", "read again": "100000",
    "read again same": "1", "file close": "0", "close": "0",
    "smbfs old version": "EINVAL", "smbfs mount": "0", "vfs.samba.version": "101013",
    "put /mnt/f0": "0", "put /mnt/f1": "0", "put /mnt/f61440": "0", "put /mnt/f61441": "0",
    "put /mnt/f16m": "0", "size /mnt/f0": "0", "size /mnt/f1": "1",
    "size /mnt/f61440": "61440", "size /mnt/f61441": "61441", "size /mnt/f16m": "16777216",
    "read 61441 in one": "61441", "stat size": "61441", "host file size": "11",
    "mkdir": "0", "mkdir kept": "0", "put in dir": "0", "rmdir": "0", "put a": "0",
    "put b": "0", "rename over": "0", "put gone": "0", "remove": "0", "put trunc": "0",
    "truncate": "0", "truncated size": "1000", "question mark": "ENOENT",
    "ls many": "1000", "small dir read": "528", "small dir read name": "1",
    "held open": "0", "remove open": "EPERM", "put x": "0", "rename onto open": "EBUSY",
    "link": "EOPNOTSUPP", "symlink": "EOPNOTSUPP", "mknod": "EOPNOTSUPP",
    "unmount busy": "EBUSY", "unmount": "0",
    "put lk": "0", "lock": "0", "host saw the lock": "1", "getlk": "0", "unlock": "0",
    "host saw the unlock": "1", "put mm": "0", "mmap": "0", "mmap read same": "1",
    "msync": "0", "munmap": "0", "mm size": "10000", "mkdir watch": "0", "watch dir": "0",
    "dir notes": "2", "mkdir held": "0", "rename open dir": "0", "rmdir open dir": "0", "put grow": "0", "watch file": "0", "host grew it": "1",
    "file notes": "6", "file event within 10 s": "1", "sync": "0",
    "host saw the sync": "1",
    "lanman mount": "0", "lanman LONGNAME.TXT": "0", "lanman LONGERNAME.TXT": "ENAMETOOLONG",
    "lanman a.b.c": "ENOENT", "lanman x+y.txt": "ENOENT", "lanman stat LONGNAME.TXT": "0",
    "lanman odd error": "EBADRPC", "lanman name max": "255", "lanman watch dir": "0", "lanman unmount": "0",
    "core mount": "0", "core name max": "12", "core blksize": "1024", "core unmount": "0",
    "nt 70000 mount": "0", "nt 70000 blksize": "1024", "nt 70000 unmount": "0",
    "nt 65000 mount": "0", "nt 65000 blksize": "64560", "nt 65000 unmount": "0",
    "put tm": "0", "utimes closed": "0", "tm mtime": "1200000000", "write tm2": "12",
    "utimes open": "0", "tm2 mtime": "1300000000", "utimes now": "0", "tm mtime now": "1",
    "utimes closed again": "0", "put nc": "0", "nc stats": "1", "rename nc": "0",
    "stat old name": "ENOENT", "stat new name": "0", "missing": "ENOENT",
    "missing again": "ENOENT", "pwrite across 4 GiB": "10", "pwrite past 5 GiB": "100",
    "big size hi": "1", "big size lo": str(0x40003039 + 100), "pread across 4 GiB": "10",
    "pread past 5 GiB": "100", "big read same": "1", "hole reads zeros": "1",
    "truncate past 4 GiB": "0", "big truncated to 6 GiB": "1",
    "old.txt mtime before": "1000000000", "append old.txt": "4",
    "first stat nc": "0", "mark1": "ENOENT", "mark2": "ENOENT",
}
BIG_HIGH = (1 << 32) + 0x40003039
SMBFS_SIZES = {"f0": 0, "f1": 1, "f61440": 61440, "f61441": 61441, "f16m": 16 << 20}


def pattern(n):
    return bytes(((i * 13 + (i >> 9)) & 0xff) for i in range(n))


def range_locked(path, start, length):
    """Whether another process holds a lock on the range (smbd maps the
    client's locks onto the file's POSIX locks)."""
    with open(path, "r+b") as f:
        try:
            fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB, length, start)
        except OSError:
            return True
        fcntl.lockf(f, fcntl.LOCK_UN, length, start)
        return False


def djb(name):
    h = 5381
    for c in name.encode():
        h = (h * 33 + c) & 0xffffffff
    return h

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from hostpeer import board as hboard  # noqa: E402
from hostpeer import capture, image, link, ns, peers  # noqa: E402

build, prog, mkffs = sys.argv[1:4]
ns.need_root_and_tun()
for tool in ("smbd", "smbpasswd", "tshark", "ip"):
    if shutil.which(tool) is None:
        print("skipped: %s not installed" % tool)
        sys.exit(SKIP)
ns.enter_here()
for knob in ("all", "default"):
    with open("/proc/sys/net/ipv6/conf/%s/disable_ipv6" % knob, "w") as f:
        f.write("1")

failures = []
# Made for this run only; it travels to the board in the "go" datagram.
password = "Z" + secrets.token_hex(6).upper()


def write_conf(tmp):
    share = os.path.join(tmp, "share")
    os.makedirs(share)
    for d in ("lock", "state", "cache", "pid", "private"):
        os.makedirs(os.path.join(tmp, d))
    conf = os.path.join(tmp, "smb.conf")
    with open(conf, "w") as f:
        f.write("""[global]
  netbios name = SERVER
  smb ports = 139
  interfaces = {tap}
  bind interfaces only = yes
  server min protocol = NT1
  ntlm auth = ntlmv1-permitted
  lanman auth = no
  server role = standalone server
  passdb backend = tdbsam:{t}/private/passdb.tdb
  lock directory = {t}/lock
  state directory = {t}/state
  cache directory = {t}/cache
  pid directory = {t}/pid
  private dir = {t}/private
  ncalrpc dir = {t}/state/ncalrpc
  log file = {t}/smbd.log
  load printers = no
  disable spoolss = yes
  printcap name = /dev/null
[share]
  path = {share}
  read only = no
""".format(t=tmp, share=share, tap=TAP))
    return conf


def dissect(pcap):
    fields = ["nbss.type", "smb.cmd", "smb.flags.response", "smb.dialect.name",
              "smb.ansi_pwlen", "smb.unicode_pwlen", "smb.server_cap", "smb.native_os",
              "smb.native_lanman", "smb.path", "smb.service", "smb.pwlen", "smb.maxcount_low",
              "smb.data_len_low"]
    args = ["tshark", "-r", pcap, "-d", "tcp.port==139,nbss", "-T", "fields", "-E",
            "separator=|", "-E", "occurrence=a", "-E", "aggregator=;"]
    for f in fields:
        args += ["-e", f]
    r = subprocess.run(args, capture_output=True, text=True)
    rows = []
    for line in r.stdout.splitlines():
        rows.append(dict(zip(fields, line.split("|"))))
    return rows, r.stdout + r.stderr


def dissect_more(pcap):
    fields = ["smb.cmd", "smb.flags.response", "smb.locking.num_locks",
              "smb.locking.num_unlocks", "smb.nt.function", "smb.nt.notify.completion_filter",
              "smb.trans2.cmd", "smb.spi_loi", "smb.search_pattern"]
    args = ["tshark", "-r", pcap, "-d", "tcp.port==139,nbss",
            "-T", "fields", "-E", "separator=|", "-E", "occurrence=f"]
    for f in fields:
        args += ["-e", f]
    r = subprocess.run(args, capture_output=True, text=True)
    return [dict(zip(fields, line.split("|"))) for line in r.stdout.splitlines()], r.stderr


with tempfile.TemporaryDirectory(prefix="zorvex-smb-") as tmp:
    disk = image.ffs_disk(tmp, mkffs, prog)
    conf = write_conf(tmp)
    share = os.path.join(tmp, "share")
    os.makedirs(os.path.join(share, "many"), exist_ok=True)
    names = ["entry-%04d.txt" % i for i in range(1000)]
    for n in names:
        open(os.path.join(share, "many", n), "w").close()
    EXPECT["ls many hash"] = str(sum(djb(n) for n in names) & 0x7fffffff)
    with open(os.path.join(share, "host.txt"), "w") as f:
        f.write("from host\n\n")
    with open(os.path.join(share, "old.txt"), "w") as f:
        f.write("old\n")
    os.utime(os.path.join(share, "old.txt"), (1000000000, 1000000000))
    subprocess.run(["smbpasswd", "-c", conf, "-a", "-s", USER],
                   input="%s\n%s\n" % (password, password), text=True, check=True,
                   capture_output=True)
    # Each 16 MiB transfer is some thousand exchanges of 61,440 bytes.
    slow = link.delay_time(1500)
    board = hboard.Board([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk,
                          "--tap", TAP, "--realtime", "--quiet-end", "120"], 400 + 3 * slow)
    wait_for = board.wait_for

    cap = smbd = lanman = None
    pcap = os.path.join(tmp, "tap.pcap")

    def start_smbd():
        return peers.smbd(conf)
    try:
        link.tap_adopt(TAP)
        subprocess.run(["ip", "addr", "add", HOST + "/24", "dev", TAP], check=True)
        # The mount moves 16 MiB each way: a buffer big enough to drop nothing.
        cap = capture.Capture(TAP, pcap, buffer_mb=64)
        smbd = start_smbd()
        lanman = lanman_server.Server(HOST)
        lanman.start()
        time.sleep(1.5)
        if not wait_for("smb: ready", 60):
            raise RuntimeError("the board never got ready")
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        u.sendto(("go %s %s" % (USER, password)).encode(), (BOARD, 7000))
        if not wait_for("smb: restart", 90):
            raise RuntimeError("the board never asked for the restart")
        smbd.terminate()
        smbd.wait(timeout=30)
        smbd = start_smbd()
        u.sendto(b"restarted", (BOARD, 7000))
        sh = os.path.join(tmp, "share")
        # Each 16 MiB transfer is a phase of its own: on a slow link one
        # limit over both and everything after them runs out while the
        # board is still busy.
        for phase in ("put /mnt/f16m: 0", "size /mnt/f16m: 16777216"):
            if not wait_for(phase, 120 + slow):
                raise RuntimeError("the board never reached %s" % phase)
        if not wait_for("smb: locked", 120 + slow):
            raise RuntimeError("the board never locked")
        lk = os.path.join(sh, "lk")
        # Bytes 10 to 29 asked for: 29 held, 9 and 30 free.
        held = [range_locked(lk, o, 1) for o in (9, 10, 29, 30)]
        if held != [False, True, True, False]:
            failures.append("bytes 9, 10, 29, 30 locked on the host: %s" % held)
        u.sendto(b"lock checked", (BOARD, 7000))
        if not wait_for("smb: unlocked", 60):
            raise RuntimeError("the board never unlocked")
        if range_locked(lk, 0, 100):
            failures.append("the range is still locked after the unlock")
        u.sendto(b"unlock checked", (BOARD, 7000))
        if not wait_for("smb: synced", 60):
            raise RuntimeError("the board never synced")
        with open(os.path.join(sh, "mm"), "rb") as f:
            f.seek(100)
            if f.read(1) != b"S":
                failures.append("a byte stored through the mapping was not written by sync")
        u.sendto(b"sync checked", (BOARD, 7000))
        if not wait_for("smb: watching dir", 60):
            raise RuntimeError("the board never watched the directory")
        time.sleep(1)
        open(os.path.join(sh, "watch", "from-host"), "w").close()
        if not wait_for("smb: watching file", 60):
            raise RuntimeError("the board never watched the file")
        with open(os.path.join(sh, "grow"), "ab") as f:
            f.write(b"g" * 1000)
        u.sendto(b"grown", (BOARD, 7000))
        u.close()
        if not wait_for("smb: done", 90):
            raise RuntimeError("the board did not finish")
    except (RuntimeError, OSError, subprocess.CalledProcessError) as e:
        failures.append(str(e))
    finally:
        board.finish(30)
        if smbd is not None:
            smbd.terminate()
            smbd.wait(timeout=30)
        if lanman is not None:
            lanman.stop()
        if cap is not None:
            cap.stop(2)
    answers = {}
    # The kernel's log goes to the console at once, so it can land inside a
    # line the program is still writing out.
    text = re.sub(r"Unmapped error \d+:\d+\n", "", board.text())
    for l in text.splitlines():
        if ": " in l:
            k, v = l.rstrip("\n").split(": ", 1)
            answers[k] = v
    for k, v in EXPECT.items():
        if answers.get(k) != v:
            failures.append("%s: %r, expected %r" % (k, answers.get(k), v))
    if any(password in l for l in board.lines()):
        failures.append("the password showed on the console")
    rows, raw = dissect(pcap) if os.path.exists(pcap) else ([], "")
    nbss = [int(r["nbss.type"].split(";")[0], 0) for r in rows if r.get("nbss.type")]
    if 0x81 not in nbss or 0x82 not in nbss or nbss.index(0x81) > nbss.index(0x82):
        failures.append("no session request answered positively: %s" % nbss[:6])
    neg = [r for r in rows if r.get("smb.cmd", "").split(";")[0] in ("0x72", "114") and
           r.get("smb.flags.response") in ("0", "False")]
    if not neg or neg[0]["smb.dialect.name"].split(";") != DIALECTS:
        failures.append("dialects offered: %s" % (neg[0]["smb.dialect.name"] if neg else None))
    ssn = [r for r in rows if r.get("smb.cmd", "").split(";")[0] in ("0x73", "115") and
           r.get("smb.flags.response") in ("0", "False")]
    if not ssn:
        failures.append("no session setup seen")
    else:
        s = ssn[-1]
        if s.get("smb.ansi_pwlen") != "24" or s.get("smb.unicode_pwlen") != "24":
            failures.append("password lengths %s %s" % (s.get("smb.ansi_pwlen"),
                                                       s.get("smb.unicode_pwlen")))
        if s.get("smb.native_os") != "Zorvex" or s.get("smb.native_lanman") != "NETSMB":
            failures.append("client names %r %r" % (s.get("smb.native_os"),
                                                   s.get("smb.native_lanman")))
        if int(s.get("smb.server_cap") or "1", 0) != 0:
            failures.append("capabilities %s" % s.get("smb.server_cap"))
    tree = [r for r in rows if r.get("smb.cmd", "").split(";")[0] in ("0x75", "117") and
            r.get("smb.flags.response") in ("0", "False")]
    # Bad password, good one, and the reconnection after the restart.
    if len(neg) < 3 or len(tree) < 2:
        failures.append("negotiations %d and tree connections %d: no reconnection?" %
                        (len(neg), len(tree)))
    if not tree:
        failures.append("no tree connection seen")
    else:
        t = tree[-1]
        if t.get("smb.path") != "\\\\SERVER\\share" or t.get("smb.service") != "A:" or \
                t.get("smb.pwlen") != "1":
            failures.append("tree connection %r %r %r" % (t.get("smb.path"),
                                                         t.get("smb.service"),
                                                         t.get("smb.pwlen")))
    reads = [int(r["smb.maxcount_low"].split(";")[0], 0) for r in rows
             if r.get("smb.cmd", "").split(";")[0] in ("0x2e", "46") and
             r.get("smb.flags.response") in ("0", "False") and r.get("smb.maxcount_low")]
    if reads[:2] != [61440, 38560]:
        failures.append("READ ANDX counts asked: %s" % reads)
    # The server's copy of what the board wrote.
    data = bytes(((i * 7 + (i >> 8)) & 0xff) for i in range(100000))
    try:
        with open(os.path.join(tmp, "share", "data.bin"), "rb") as f:
            on_host = f.read()
    except OSError:
        on_host = b""
    if hashlib.sha256(on_host).digest() != hashlib.sha256(data).digest():
        failures.append("the host's file differs (%d bytes)" % len(on_host))
    # What the mount left on the server.
    for name, size in SMBFS_SIZES.items():
        path = os.path.join(tmp, "share", name)
        want = hashlib.sha256(pattern(size)).hexdigest()
        try:
            with open(path, "rb") as f:
                got = hashlib.sha256(f.read()).hexdigest()
        except OSError:
            got = None
        if got != want:
            failures.append("host copy of %s: %s, expected %s" % (name, got, want))
        if answers.get("sum /mnt/" + name) != want:
            failures.append("board's read of %s: %s" % (name, answers.get("sum /mnt/" + name)))
    sh = os.path.join(tmp, "share")
    for name, present in (("d", False), ("kept", True), ("a", False), ("b", True),
                          ("gone", False), ("held", True), ("x", True), ("a?b", False),
                          ("y", False), ("z", False), ("node", False), ("hd", False),
                          ("hd2", False)):
        if os.path.lexists(os.path.join(sh, name)) != present:
            failures.append("%s on the host: %s" % (name, not present))
    if os.path.isfile(os.path.join(sh, "kept", "inner")) is False:
        failures.append("kept/inner missing on the host")
    try:
        with open(os.path.join(sh, "b"), "rb") as f:
            if f.read() != pattern(1):
                failures.append("b does not hold a's byte after the rename")
        if os.path.getsize(os.path.join(sh, "trunc")) != 1000:
            failures.append("trunc is %d bytes" % os.path.getsize(os.path.join(sh, "trunc")))
    except OSError as e:
        failures.append(str(e))
    try:
        with open(os.path.join(sh, "mm"), "rb") as f:
            mm = f.read()
        want = bytearray(pattern(10000))
        want[5000:5010] = b"M" * 10
        want[100:101] = b"S"
        if mm != bytes(want):
            failures.append("the mapped file on the host: %d bytes, %s" %
                            (len(mm), "differs" if len(mm) == 10000 else "wrong length"))
    except OSError as e:
        failures.append(str(e))
    lrows, _ = dissect_more(pcap) if os.path.exists(pcap) else ([], "")
    locks = [r for r in lrows if r.get("smb.cmd", "").split(";")[0] in ("0x24", "36") and
             r.get("smb.flags.response") in ("0", "False")]
    if not any(r.get("smb.locking.num_locks") == "1" for r in locks) or \
            not any(r.get("smb.locking.num_unlocks") == "1" for r in locks):
        failures.append("LOCKING ANDX lock and unlock not both seen: %s" % locks[:4])
    notify = [r for r in lrows if r.get("smb.cmd", "").split(";")[0] in ("0xa0", "160") and
              r.get("smb.flags.response") in ("0", "False")]
    if not notify or notify[0].get("smb.nt.function") != "4" or \
            int(notify[0].get("smb.nt.notify.completion_filter") or "0", 0) != 0x5f:
        failures.append("NT TRANSACT notify requests: %s" % notify[:2])
    if not any(r.get("smb.cmd", "").split(";")[0] in ("0xa4", "164") for r in lrows):
        failures.append("no NT CANCEL seen")
    # Times, sizes past 4 GiB and the name cache, on the host's copies.
    try:
        st = os.stat(os.path.join(sh, "tm"))
        if int(st.st_mtime) != 1200000000 or int(st.st_atime) != 1000000000:
            failures.append("tm's times on the host: %d %d" % (st.st_mtime, st.st_atime))
        st = os.stat(os.path.join(sh, "old.txt"))
        with open(os.path.join(sh, "old.txt")) as f:
            appended = f.read()
        if appended != "old\nnew\n" or st.st_mtime < 1700000000:
            failures.append("old.txt on the host: %r, modified at %d" % (appended, st.st_mtime))
        st = os.stat(os.path.join(sh, "tm2"))
        if int(st.st_mtime) != 1300000000:
            failures.append("tm2's modification time on the host: %d" % st.st_mtime)
        with open(os.path.join(sh, "big"), "rb") as f:
            hb = bytes(((i + 77) * 13 + ((i + 77) >> 9)) & 0xff for i in range(110))
            f.seek((1 << 32) - 5)
            across = f.read(10)
            f.seek(BIG_HIGH)
            high = f.read(100)
            f.seek(3 << 30)
            hole = f.read(64)
        st = os.stat(os.path.join(sh, "big"))
        if across != hb[:10] or high != hb[10:110] or hole != bytes(64):
            failures.append("big's bytes on the host differ")
        if st.st_size != 6 << 30:
            failures.append("big is %d bytes on the host" % st.st_size)
        if st.st_blocks * 512 > 64 << 20:
            failures.append("big is not sparse on the host (%d blocks)" % st.st_blocks)
    except OSError as e:
        failures.append(str(e))
    if os.path.lexists(os.path.join(sh, "nc")) or not os.path.isfile(os.path.join(sh, "nc2")):
        failures.append("nc was not renamed to nc2 on the host")
    t2 = [r for r in lrows if r.get("smb.cmd", "").split(";")[0] in ("0x32", "50") and
          r.get("smb.flags.response") in ("0", "False")]

    def t2_seen(sub, level):
        return any(r.get("smb.trans2.cmd") and int(r["smb.trans2.cmd"], 0) == sub and
                   r.get("smb.spi_loi") and int(r["smb.spi_loi"], 0) == level for r in t2)
    if not t2_seen(8, 0x104):
        failures.append("no SET_FILE_INFORMATION of the end of file (0x104) seen")
    if not t2_seen(8, 0x101):
        failures.append("no SET_FILE_INFORMATION of the basic information (0x101) seen")
    if not (t2_seen(6, 1004) or t2_seen(6, 1)):
        failures.append("no SET_PATH_INFORMATION of the times seen")
    # Six stats of nc between two marks came from the name cache (at most
    # one search when the attributes expire on a slow run).
    pats = [r.get("smb.search_pattern") for r in t2]
    try:
        between = pats[pats.index("\\mark1"):pats.index("\\mark2")]
        if between.count("\\nc") > 1:
            failures.append("searches for nc between the marks: %d" % between.count("\\nc"))
    except ValueError:
        failures.append("the marks' searches were not seen")
    missing = [r for r in t2 if r.get("smb.search_pattern") == "\\missing"]
    if len(missing) != 2:
        failures.append("searches for a missing name: %d (negative entries are not trusted)" %
                        len(missing))
    if lanman is not None:
        # Only the 8.3 name was sent; the refused names never left the board.
        if lanman.created != {"LONGNAME.TXT"}:
            failures.append("names created on the scripted server: %s" % lanman.created)
        sent = [p for (_, _, p) in lanman.seen if p]
        for bad in ("LONGERNAME", "a.b.c", "x+y"):
            if any(bad in p for p in sent):
                failures.append("%s was sent to the scripted server" % bad)
        if any(cmd in (0xa0, 0xa2) for (port, cmd, _) in lanman.seen if port in (1139, 1140)):
            failures.append("NT requests sent to a server without NT SMBs")
        if not any(port == 1139 and cmd == 0x81 for (port, cmd, _) in lanman.seen):
            failures.append("no core SEARCH on the LANMAN1.0 session")
    if "Unmapped error 9:99" not in board.text():
        failures.append("no \"Unmapped error 9:99\" on the console")
    if failures:
        print("\n".join(board.report(6000)))
        sys.stdout.write(raw[-3000:])
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
