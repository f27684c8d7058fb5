#!/usr/bin/env python3
"""The challenge responses against a real SMB peer pair: smbd (Samba) serves a
share in a network namespace made here (unshare -n -m, as root; skipped
otherwise), smbclient logs in with NT LM 0.12 without extended security and
NTLMv1 responses, tshark dissects the exchange, and the responses it shows
for smbd's challenge must be the ones gen_smb_crypt_vectors.py computes (the
same computation the kernel's vectors come from). A wrong password must be
refused by smbd."""
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from hostpeer import capture, ns, peers  # noqa: E402

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
USER = "root"
# Upper case only: the LAN Manager response here has no case folding, so it
# equals smbclient's (which upper-cases) only for such a password.
PASSWORD = "ZORVEX71"


def load_vectors_module():
    spec = importlib.util.spec_from_file_location(
        "gen_smb_crypt_vectors", os.path.join(HERE, "..", "gen_smb_crypt_vectors.py"))
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod


def write_conf(tmp):
    share = os.path.join(tmp, "share")
    os.makedirs(share)
    for d in ("lock", "state", "cache", "pid", "private"):
        os.makedirs(os.path.join(tmp, d))
    conf = os.path.join(tmp, "smb.conf")
    with open(conf, "w") as f:
        f.write("""[global]
  smb ports = 139
  interfaces = lo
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
""".format(t=tmp, share=share))
    return conf


def smbclient(conf, password):
    return subprocess.run(
        ["smbclient", "//127.0.0.1/share", "-s", conf, "-U", "%s%%%s" % (USER, password),
         "-m", "NT1", "-p", "139",
         "--option=client min protocol=NT1", "--option=client use spnego=no",
         "--option=client ntlmv2 auth=no", "--option=client lanman auth=yes",
         "-c", "ls"], capture_output=True, text=True, timeout=60)


def inside():
    vec = load_vectors_module()
    vec.check_published()
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    failures = []
    with tempfile.TemporaryDirectory(prefix="zorvex-smbd-") as tmp:
        conf = write_conf(tmp)
        # The password reaches smbpasswd on its standard input only.
        subprocess.run(["smbpasswd", "-c", conf, "-a", "-s", USER],
                       input="%s\n%s\n" % (PASSWORD, PASSWORD), text=True, check=True,
                       capture_output=True)
        pcap = os.path.join(tmp, "smb.pcap")
        cap = capture.Capture("lo", pcap, cap_filter="tcp port 139")
        smbd = peers.smbd(conf)
        try:
            good = smbclient(conf, PASSWORD)
            if good.returncode != 0:
                failures.append("smbclient with the right password failed: %s %s" %
                                (good.stdout[-300:], good.stderr[-300:]))
            bad = smbclient(conf, "WRONG")
            if bad.returncode == 0 or "LOGON_FAILURE" not in (bad.stdout + bad.stderr):
                failures.append("a wrong password was not refused: %s" % bad.stdout[-300:])
            time.sleep(1)
        finally:
            peers.stop([smbd])
            cap.stop(0)
        r = subprocess.run(["tshark", "-r", pcap, "-Y", "smb", "-T", "fields", "-E",
                            "separator=|", "-e", "smb.cmd", "-e", "smb.flags.response",
                            "-e", "smb.challenge", "-e", "smb.ansi_password",
                            "-e", "smb.unicode_password"],
                           capture_output=True, text=True, check=True)
        challenges = []
        setups = []
        for line in r.stdout.splitlines():
            cmd, resp, ch, ansi, uni = (line.split("|") + [""] * 5)[:5]
            # An AndX chain lists each command; the first is the message's.
            cmd = int(cmd.split(",")[0], 0) if cmd else -1
            if cmd == 0x72 and resp in ("1", "True") and ch:
                challenges.append(bytes.fromhex(ch.replace(":", "")))
            if cmd == 0x73 and resp in ("0", "False") and uni:
                setups.append((bytes.fromhex(ansi.replace(":", "")),
                               bytes.fromhex(uni.replace(":", ""))))
        if len(challenges) < 2 or len(setups) < 2:
            failures.append("tshark showed %d challenges and %d session setups:\n%s" %
                            (len(challenges), len(setups), r.stdout))
        else:
            pw = PASSWORD.encode()
            ch, (lm, nt) = challenges[0], setups[0]
            if len(ch) != 8 or len(lm) != 24 or len(nt) != 24:
                failures.append("unexpected lengths %d %d %d" % (len(ch), len(lm), len(nt)))
            if nt != vec.respond(vec.nt_hash(pw), ch):
                failures.append("NT response differs: sent %s, computed %s" %
                                (nt.hex(), vec.respond(vec.nt_hash(pw), ch).hex()))
            if lm != vec.respond(vec.lm_hash(pw), ch):
                failures.append("LM response differs: sent %s, computed %s" %
                                (lm.hex(), vec.respond(vec.lm_hash(pw), ch).hex()))
            # The refused attempt had its own challenge.
            ch2, (_, nt2) = challenges[1], setups[1]
            if nt2 != vec.respond(vec.nt_hash(b"WRONG"), ch2):
                failures.append("NT response of the wrong password differs")
    for f in failures:
        print(f)
    return 1 if failures else 0


def main():
    if os.environ.get("SMB_TEST_INSIDE") == "1":
        sys.exit(inside())
    if os.geteuid() != 0:
        print("skipped: needs root for a network namespace")
        sys.exit(SKIP)
    for tool in ("unshare", "ip", "ss", "smbd", "smbclient", "smbpasswd", "tshark", "openssl"):
        if shutil.which(tool) is None:
            print("skipped: %s not installed" % tool)
            sys.exit(SKIP)
    sys.exit(ns.run_inside(__file__, sys.argv[1:], "SMB_TEST_INSIDE"))


if __name__ == "__main__":
    main()
