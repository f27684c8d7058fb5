#!/usr/bin/env python3
"""64 MiB written and read through the SMB file system from the booted
board to smbd over mvgbe0's TAP, in MB/s from the board's own clock
(the board runs in real time), against smbclient's put and get of a file
of the same size to the same share in the same run (over the host's
loopback: the TAP goes with the board).

    smbfs_bench.py IMAGE PROGRAM MKFFS MIB
"""

import os
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import ffs_root_disk, host_namespace  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "tools"))
from hostpeer import board as hboard  # noqa: E402
from hostpeer import link, peers  # noqa: E402

TAP, HOST, BOARD = "ztap0", "10.77.0.1", "10.77.0.2"
USER = "root"


def conf_text(tmp, share):
    return """[global]
  netbios name = SERVER
  smb ports = 139
  interfaces = {tap} lo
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
""".format(t=tmp, share=share, tap=TAP)


def main():
    image, prog, mkffs, mib = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    if os.geteuid() != 0 or not os.access("/dev/net/tun", os.R_OK | os.W_OK) or \
            any(shutil.which(t) is None for t in ("smbd", "smbpasswd", "smbclient", "ip")):
        print("bench_smbfs: skipped (needs root, /dev/net/tun and samba with smbclient)")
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
                              "--quiet-end", "300"], 1000)
        smbd = []
        try:
            link.tap_adopt(TAP, [HOST + "/24"])
            peers.smbd(conf, smbd)
            if not board.wait_for("smb: ready", 60):
                print("bench_smbfs: the board never got ready")
                return 1
            u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            u.sendto(("go %s %s" % (USER, password)).encode(), (BOARD, 7000))
            u.close()
            if not board.wait_for("smb: done", 900):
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
            # The same size through smbclient, protocol NT1.
            local = os.path.join(tmp, "local.bin")
            with open(local, "wb") as f:
                f.write(os.urandom(1 << 20) * mib)
            back = os.path.join(tmp, "back.bin")
            base = ["smbclient", "//127.0.0.1/share", "-U", "%s%%%s" % (USER, password),
                    "-m", "NT1", "--option=client min protocol=NT1", "-c"]
            t0 = time.monotonic()
            r1 = subprocess.run(base + ["put %s host.bin" % local], capture_output=True)
            t1 = time.monotonic()
            r2 = subprocess.run(base + ["get host.bin %s" % back], capture_output=True)
            t2 = time.monotonic()
            if r1.returncode != 0 or r2.returncode != 0 or \
                    os.path.getsize(back) != mib << 20:
                print("bench_smbfs: smbclient failed: %s %s" % (r1.stderr[-300:],
                                                               r2.stderr[-300:]))
                return 1
            host_w, host_r = t1 - t0, t2 - t1
            mb = mib * 1.048576
            print("smbfs: %d MiB sequential to and from one smbd share (NT LM 0.12)" % mib)
            print("    zorvex write    %8.1f MB/s" % (mb / ours_w))
            print("    smbclient put   %8.1f MB/s" % (mb / host_w))
            print("    zorvex read     %8.1f MB/s" % (mb / ours_r))
            print("    smbclient get   %8.1f MB/s" % (mb / host_r))
            print("    ratio write     %8.3f, read %.3f (smbclient / ours)" %
                  (ours_w / host_w, ours_r / host_r))
            return 0
        finally:
            board.finish(30)
            peers.stop(smbd)

if __name__ == "__main__":
    sys.exit(main())
