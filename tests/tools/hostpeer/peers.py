"""The host's peers, started and stopped here only, each start ending
once the peer shows it is ready (a registration, a listening socket, a
pid file) rather than after a sleep. A peer that never gets ready ends
the test with PEER_DOWN."""
import os
import subprocess

from . import peer_down, until

QUIET = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)


def start(argv, ready, what, limit=20, procs=None, **kw):
    """argv started; once ready() holds, the process (appended to procs
    when given). Else everything in procs is stopped and the test ends."""
    p = subprocess.Popen(argv, **(kw or QUIET))
    if procs is not None:
        procs.append(p)
    if not until(lambda: ready() or p.poll() is not None, limit) or p.poll() is not None:
        stop(procs if procs is not None else [p])
        peer_down("%s%s" % (what, " (exit status %d)" % p.returncode if p.returncode is not None
                             else " was not ready in %d s" % limit))
    return p


def stop(procs):
    """Ends the peers, the last started first."""
    for p in procs[::-1]:
        if p.poll() is None:
            p.terminate()
    for p in procs:
        try:
            p.wait(timeout=5)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def listening(port, proto="tcp"):
    """A socket of this namespace listens on (tcp) or is bound to (udp)
    port."""
    want = "%04X" % port
    try:
        with open("/proc/net/%s" % proto) as f:
            rows = [l.split() for l in f.readlines()[1:]]
    except OSError:
        return False
    return any(r[1].split(":")[1] == want and (proto != "tcp" or r[3] == "0A") for r in rows)


def rpcinfo(args):
    """rpcinfo's run; a peer that takes its call and never answers counts
    as not answering, within the caller's readiness limit."""
    try:
        return subprocess.run(["rpcinfo"] + list(args), capture_output=True, text=True,
                              timeout=10)
    except subprocess.TimeoutExpired:
        return subprocess.CompletedProcess(args, -1, "", "")


def rpc_answers(*args):
    return rpcinfo(args).returncode == 0


def registered(host, prog, vers, proto):
    out = rpcinfo(["-p", host]).stdout
    return any(l.split()[:3] == [prog, vers, proto] for l in out.splitlines())


def ganesha_conf(tmp, export, transports=("UDP", "TCP"), io_size=None):
    """With io_size, the export offers that READ and WRITE size as both its
    largest and its preferred one, so a client that takes the server's
    size moves io_size bytes a call."""
    conf = os.path.join(tmp, "ganesha.conf")
    sizes = "" if io_size is None else (
        " MaxRead = %d; MaxWrite = %d; PrefRead = %d; PrefWrite = %d;" % ((io_size,) * 4))
    with open(conf, "w") as f:
        f.write("NFS_CORE_PARAM { Protocols = 3; Enable_NLM = false; Enable_RQUOTA = false; }\n"
                "NFS_KRB5 { Active_krb5 = false; }\n"
                "EXPORT { Export_Id = 1; Path = %s; Pseudo = %s; Protocols = 3;"
                " Transports = %s; SecType = sys; Access_Type = RW;"
                " Squash = No_Root_Squash;%s FSAL { Name = VFS; } }\n"
                % (export, export, ", ".join(transports), sizes))
    return conf


def rpcbind(host, procs):
    return start(["rpcbind", "-f", "-w"], lambda: rpc_answers("-p", host), "rpcbind",
                 procs=procs)


def ganesha(host, tmp, conf, procs, transports=("UDP", "TCP")):
    """nfs-ganesha (needs a private /run); ready once MOUNT and NFS
    version 3 answer a null call on each transport it serves."""
    ready = [("-" + t[0].lower(), host, prog, "3") for t in transports for prog in ("mountd", "nfs")]
    return start(["ganesha.nfsd", "-F", "-f", conf, "-L", os.path.join(tmp, "ganesha.log"),
                  "-p", os.path.join(tmp, "ganesha.pid"), "-N", "NIV_EVENT"],
                 lambda: all(rpc_answers(*r) for r in ready),
                 "nfs-ganesha (log in %s)" % tmp, procs=procs)


def nfs(host, export, tmp, transports=("UDP", "TCP"), io_size=None):
    """rpcbind and ganesha exporting export over NFS version 3; with
    transports ("UDP",) NFS's TCP registration is withdrawn as well, so a
    client asking the portmapper finds NFS on UDP alone."""
    procs = []
    rpcbind(host, procs)
    ganesha(host, tmp, ganesha_conf(tmp, export, transports, io_size), procs, transports)
    if "TCP" not in transports:
        for version in ("3", "4"):
            subprocess.run(["rpcinfo", "-d", "-T", "tcp", "100003", version], capture_output=True)
        if not until(lambda: not registered(host, "100003", "3", "tcp"), 10):
            stop(procs)
            peer_down("NFS's TCP registration stayed")
    return procs


def dhcp(tap, tmp, first, last, options, boot_server=None, procs=None):
    """dnsmasq answering DHCP on tap alone (no DNS) for first..last/24
    with a 300 s lease and the given dhcp-options; ready once its pid
    file is written (after it bound its socket)."""
    pid = os.path.join(tmp, "dnsmasq.pid")
    if os.path.exists(pid):
        os.unlink(pid)
    argv = ["dnsmasq", "-k", "-p", "0", "-i", tap, "--bind-interfaces", "--no-ping",
            "--dhcp-range=%s,%s,255.255.255.0,300" % (first, last)]
    argv += ["--dhcp-option=%s" % o for o in options]
    if boot_server:
        argv.append("--dhcp-boot=x,,%s" % boot_server)
    argv += ["--dhcp-leasefile=" + os.path.join(tmp, "leases"), "--pid-file=" + pid]
    return start(argv, lambda: os.path.exists(pid) and listening(67, "udp"), "dnsmasq",
                 procs=procs)


def lease(tmp):
    """The address dnsmasq leased last, or None."""
    try:
        with open(os.path.join(tmp, "leases")) as f:
            rows = [l.split() for l in f if l.strip()]
    except OSError:
        return None
    return rows[-1][2] if rows and len(rows[-1]) > 2 else None


def smbd(conf, procs=None):
    """Samba's smbd on conf, in a session of its own; ready once it
    listens on port 139."""
    return start(["smbd", "--foreground", "--no-process-group", "-s", conf],
                 lambda: listening(139), "smbd", limit=30, procs=procs,
                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                 start_new_session=True)


def socat_listen(port, host, exec_cmd):
    """socat taking one connection on host:port into exec_cmd."""
    return start(["socat", "TCP-LISTEN:%d,bind=%s,reuseaddr" % (port, host), "EXEC:%s" % exec_cmd],
                 lambda: listening(port), "socat on port %d" % port)
