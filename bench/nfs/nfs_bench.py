#!/usr/bin/env python3
"""NFS client benchmark: the mvgbe0 image boots from a ganesha export (NFSv3
over TCP) and its /sbin/init writes MIB MiB sequentially and reads them
back; the host takes the time of each step from the fsynced report lines.
In the same run libnfs's nfs-cp copies MIB MiB to and from the same export.
Prints MB/s of both and the board's WRITE, COMMIT and READ counts.

Usage: nfs_bench.py IMAGE INIT_ELF MIB (as root)."""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

NET = "10.77.0"
TAP = "znb0"


def report(path):
    try:
        with open(path) as f:
            return dict(l.rsplit(" ", 1) for l in f.read().splitlines() if " " in l)
    except OSError:
        return {}


def inside(image, init_elf, mib):
    tmp = tempfile.mkdtemp(prefix="nfsbench.")
    procs = []

    def sh(*a):
        subprocess.run(list(a), check=True, capture_output=True)
    try:
        sh("mount", "-t", "tmpfs", "tmpfs", "/run")
        os.makedirs("/run/ganesha", exist_ok=True)
        sh("ip", "link", "set", "lo", "up")
        sh("ip", "tuntap", "add", "dev", TAP, "mode", "tap")
        sh("ip", "addr", "add", NET + ".1/24", "dev", TAP)
        sh("ip", "link", "set", TAP, "up")
        export = os.path.join(tmp, "export")
        for d in ("", "sbin", "out"):
            os.makedirs(os.path.join(export, d), exist_ok=True)
        os.chmod(export, 0o755)
        shutil.copy(init_elf, os.path.join(export, "sbin", "init"))
        os.chmod(os.path.join(export, "sbin", "init"), 0o755)
        conf = os.path.join(tmp, "ganesha.conf")
        with open(conf, "w") as f:
            f.write("NFS_CORE_PARAM { Protocols = 3; Enable_NLM = false; Enable_RQUOTA = false; }\n"
                    "NFS_KRB5 { Active_krb5 = false; }\n"
                    "EXPORT { Export_Id = 1; Path = %s; Pseudo = %s; Protocols = 3;"
                    " Transports = UDP, TCP; SecType = sys; Access_Type = RW;"
                    " Squash = No_Root_Squash; FSAL { Name = VFS; } }\n" % (export, export))
        procs.append(subprocess.Popen(["rpcbind", "-f", "-w"], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL))
        time.sleep(0.3)
        procs.append(subprocess.Popen(["ganesha.nfsd", "-F", "-f", conf, "-L",
                                       os.path.join(tmp, "ganesha.log"), "-p",
                                       os.path.join(tmp, "ganesha.pid"), "-N", "NIV_EVENT"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        procs.append(subprocess.Popen(["dnsmasq", "-k", "-p", "0", "-i", TAP, "--bind-interfaces",
                                       "--no-ping", "--dhcp-range=%s.50,%s.60,255.255.255.0,300" %
                                       (NET, NET), "--dhcp-option=3,%s.1" % NET,
                                       "--dhcp-option=17,%s" % export,
                                       "--dhcp-boot=x,,%s.1" % NET,
                                       "--dhcp-leasefile=" + os.path.join(tmp, "leases"),
                                       "--pid-file=" + os.path.join(tmp, "dnsmasq.pid")],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        deadline = time.time() + 20
        while time.time() < deadline:
            r = subprocess.run(["rpcinfo", "-p", NET + ".1"], capture_output=True, text=True)
            if " mountd" in r.stdout and " nfs" in r.stdout:
                break
            time.sleep(0.2)
        else:
            print("bench_nfs: ganesha did not register")
            return 1
        time.sleep(0.5)

        # The host's client first, while the export is quiet.
        src = os.path.join(tmp, "src")
        with open(src, "wb") as f:
            block = hashlib.sha256(b"bench").digest() * 2048
            for _ in range(mib * 16):
                f.write(block)
        url = "nfs://%s%s/out/hostbig?version=3" % (NET + ".1", export)
        t0 = time.monotonic()
        subprocess.run(["nfs-cp", src, url], check=True, capture_output=True)
        host_w = time.monotonic() - t0
        back = os.path.join(tmp, "back")
        t0 = time.monotonic()
        subprocess.run(["nfs-cp", url, back], check=True, capture_output=True)
        host_r = time.monotonic() - t0
        os.unlink(back)
        os.unlink(os.path.join(export, "out", "hostbig"))

        rpath = os.path.join(export, "out", "report")
        p = subprocess.Popen([image, "--realtime", "--tap", TAP], stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        seen = {}
        end = time.monotonic() + 900
        while "done" not in seen and time.monotonic() < end and p.poll() is None:
            now = time.monotonic()
            for k in report(rpath):
                seen.setdefault(k, now)
            time.sleep(0.01)
        p.terminate()
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            p.kill()
        rep = report(rpath)
        if rep.get("written") != "0" or rep.get("read") != str(mib << 20) or "start" not in seen:
            print("bench_nfs: the board run failed: %r" % rep)
            return 1
        ours_w = seen["written"] - seen["start"]
        ours_r = seen["read"] - seen["written"]
        mb = mib * 1.048576
        print("nfs: %d MiB sequential over NFSv3/TCP to and from one ganesha export" % mib)
        print("    zorvex write  %8.1f MB/s   (%s WRITEs, %s COMMITs)" %
              (mb / ours_w, rep.get("writes"), rep.get("commits")))
        print("    nfs-cp write  %8.1f MB/s" % (mb / host_w))
        print("    zorvex read   %8.1f MB/s   (%s READs)" % (mb / ours_r, rep.get("reads")))
        print("    nfs-cp read   %8.1f MB/s" % (mb / host_r))
        print("    ratio write   %8.3f, read %.3f (nfs-cp / ours)" %
              (ours_w / host_w, ours_r / host_r))
        return 0
    finally:
        for pr in procs[::-1]:
            pr.terminate()
        for pr in procs:
            try:
                pr.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pr.kill()
        subprocess.run(["ip", "tuntap", "del", "dev", TAP, "mode", "tap"], capture_output=True)
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    image, init_elf, mib = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if os.environ.get("NFS_BENCH_INSIDE") == "1":
        sys.exit(inside(image, init_elf, mib))
    tools = ("unshare", "ip", "dnsmasq", "rpcbind", "rpcinfo", "ganesha.nfsd", "nfs-cp")
    if os.geteuid() != 0 or not os.path.exists("/dev/net/tun") or \
            any(shutil.which(t) is None for t in tools):
        print("bench_nfs: skipped (needs root, /dev/net/tun, ganesha, rpcbind, dnsmasq, nfs-cp)")
        return
    env = dict(os.environ, NFS_BENCH_INSIDE="1")
    r = subprocess.run(["unshare", "-n", "-m", "--propagation", "private", sys.executable,
                        os.path.abspath(__file__)] + sys.argv[1:], env=env)
    sys.exit(r.returncode)


if __name__ == "__main__":
    main()
