#!/usr/bin/env python3
"""64 MiB written and read through the SMB file system from the booted
board to smbd over mvgbe0's TAP, in MB/s from the board's own clock
(the board runs in real time), against smbclient's put and get of a file
of the same size to the same share in the same run, from the far end of a
veth pair between two namespaces.

    smbfs_bench.py IMAGE PROGRAM MKFFS MIB
"""

import os
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import ffs_root_disk, host_namespace, rates, skipped  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "tools"))
from hostpeer import board as hboard  # noqa: E402
from hostpeer import link, peers  # noqa: E402

TAP, HOST, BOARD = "ztap0", "10.77.0.1", "10.77.0.2"
VETH, VHOST, VFAR = "zsv0", "10.8.3.1", "10.8.3.2"      # the peer's veth pair
PEER_TIMES = 16     # the host is far faster: a file this many times the board's
USER = "root"
# Both cross a device: what still differs is how many bytes each keeps
# on the wire (seen with tshark on the veth pair).
UNLIKE = ("smbclient keeps dozens of requests in flight, its %s of %d KiB, while the "
          "mount sends one of at most 60 KiB and waits for its reply")


def conf_text(tmp, share):
    return """[global]
  netbios name = SERVER
  smb ports = 139
  interfaces = {tap} {veth} lo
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
""".format(t=tmp, share=share, tap=TAP, veth=VETH)


def main():
    image, prog, mkffs, mib = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    if os.geteuid() != 0 or not os.access("/dev/net/tun", os.R_OK | os.W_OK) or \
            any(shutil.which(t) is None for t in ("smbd", "smbpasswd", "smbclient", "ip")):
        skipped("smbfs", "needs root, /dev/net/tun and samba with smbclient")
        return 0
    host_namespace("bench_smbfs")
    password = "Z" + secrets.token_hex(6).upper()
    with tempfile.TemporaryDirectory(prefix="zorvex-smbbench-") as tmp:
        share = os.path.join(tmp, "share")
        os.makedirs(share)
        for d in ("lock", "state", "cache", "pid", "private"):
            os.makedirs(os.path.join(tmp, d))
        conf = os.path.join(tmp, "smb.conf")
        with open(conf, "w") as f:
            f.write(conf_text(tmp, share))
        disk = ffs_root_disk(tmp, mkffs, prog, quiet=True)
        subprocess.run(["smbpasswd", "-c", conf, "-a", "-s", USER],
                       input="%s\n%s\n" % (password, password), text=True, check=True,
                       capture_output=True)
        board = hboard.Board([image, "--disk", disk, "--tap", TAP, "--realtime",
                              "--quiet-end", "300"], 500)
        smbd = []
        far = None
        try:
            link.tap_adopt(TAP, [HOST + "/24"])
            far = link.Far(VETH, "zsv1", VHOST + "/24", VFAR + "/24")
            peers.smbd(conf, smbd)
            if not board.wait_for("smb: ready", 60):
                print("bench_smbfs: the board never got ready")
                return 1
            u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            u.sendto(("go %s %s" % (USER, password)).encode(), (BOARD, 7000))
            u.close()
            if not board.wait_for("smb: done", 400):
                print("bench_smbfs: the board did not finish")
                print("\n".join(board.report(3000)))
                return 1
            answers = {}
            for l in board.lines():
                if ": " in l:
                    k, v = l.split(": ", 1)
                    answers[k] = v
            size = str(mib << 20)
            if answers.get("bench written") != size or answers.get("bench read") != size:
                print("bench_smbfs: the board's run failed: %r" %
                      {k: v for k, v in answers.items() if k.startswith(("bench", "smbfs"))})
                return 1
            ours_w = int(answers["bench write ms"]) / 1000.0
            ours_r = int(answers["bench read ms"]) / 1000.0
            sys.stderr.write("smbfs: the board's write %.3f s, read %.3f s\n" % (ours_w, ours_r))
            # Through smbclient, protocol NT1, from the far end of the veth pair.
            local = os.path.join(tmp, "local.bin")
            with open(local, "wb") as f:
                block = os.urandom(1 << 20)
                for _ in range(PEER_TIMES * mib):
                    f.write(block)
            back = os.path.join(tmp, "back.bin")
            base = ["smbclient", "//%s/share" % VHOST, "-U", "%s%%%s" % (USER, password),
                    "-m", "NT1", "--option=client min protocol=NT1", "-c"]
            r1, host_w, _, e1 = far.run(base + ["put %s host.bin" % local])
            r2, host_r, _, e2 = far.run(base + ["get host.bin %s" % back])
            if r1 != 0 or r2 != 0 or not os.path.exists(back) or \
                    os.path.getsize(back) != PEER_TIMES * mib << 20:
                print("bench_smbfs: smbclient failed: %s %s" % (e1[-300:], e2[-300:]))
                return 1
            mb = mib * 1.048576
            rates("smbfs %d MiB sequential write to one smbd share (NT LM 0.12)" % mib, mb,
                  ours_w, "smbclient put over a veth pair", host_w, "MB/s",
                  peer_amount=PEER_TIMES * mb, unlike=UNLIKE % ("writes", 127))
            rates("smbfs %d MiB sequential read from one smbd share (NT LM 0.12)" % mib, mb,
                  ours_r, "smbclient get over a veth pair", host_r, "MB/s",
                  peer_amount=PEER_TIMES * mb, unlike=UNLIKE % ("reads", 63))
            return 0
        finally:
            if far is not None:
                far.close()
            board.finish(30)
            peers.stop(smbd)

if __name__ == "__main__":
    sys.exit(main())
