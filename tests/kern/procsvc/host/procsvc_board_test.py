#!/usr/bin/env python3
"""The process services on the booted board: the first program of an ext2
root image (tests/userprog/procsvc_prog.c) makes core files, accounting
records and trace files and prints one line per answer; the files are read
back from the volume with debugfs and decoded here, the cores with
pyelftools, the trace and accounting files by readers written from the
record tables (independently of the kernel's code).

    procsvc_board_test.py BUILD_DIR PROGRAM MKROOTIMG
"""

import os
import re
import struct
import subprocess
import sys
import tempfile

sys.path.append("/usr/lib/python3/dist-packages")
from elftools.elf.elffile import ELFFile  # noqa: E402

build, program, mkroot = sys.argv[1:4]
PART = 2048 * 512
failures = []


def fail(msg):
    failures.append(msg)


def boot(disk):
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    err = p.stderr.decode(errors="replace")
    if p.returncode != 0 or "procsvc: done\n" not in out:
        fail("run: status %d, %r\n--- console ---\n%s" % (p.returncode, err[-2000:], out))
    return out


class Volume:
    def __init__(self, disk, tmp):
        self.spec = disk + "?offset=%d" % PART
        self.tmp = tmp

    def debugfs(self, cmd):
        return subprocess.run(["debugfs", "-R", cmd, self.spec], capture_output=True,
                              check=True).stdout.decode(errors="replace")

    def read(self, path):
        out = os.path.join(self.tmp, "dump")
        if os.path.exists(out):
            os.unlink(out)
        self.debugfs("dump %s %s" % (path, out))
        if not os.path.exists(out):
            return None
        with open(out, "rb") as f:
            return f.read()

    def names(self, d):
        return [n for n in self.debugfs("ls -p %s" % d).split("\n") if n]

    def listing(self, d):
        """The names in a directory (debugfs's parseable listing)."""
        names = []
        for line in self.names(d):
            f = line.split("/")
            if len(f) >= 6 and f[5] not in (".", ".."):
                names.append(f[5])
        return names


def field(out, pattern):
    m = re.search(pattern, out, re.M)
    return m.groups() if m else None


# ---- cores ----

def parse_notes(b):
    """The notes: 12-byte header, name and descriptor padded to 4 bytes."""
    notes, off = [], 0
    while off + 12 <= len(b):
        namesz, descsz, typ = struct.unpack_from("<III", b, off)
        off += 12
        name = b[off:off + namesz].rstrip(b"\0").decode()
        off += (namesz + 3) & ~3
        notes.append({"n_name": name, "n_type": typ, "n_descsz": descsz,
                      "n_desc": b[off:off + descsz]})
        off += (descsz + 3) & ~3
    if off != len(b):
        fail("notes: %d bytes, parsed %d" % (len(b), off))
    return notes


def check_core(name, data, pattern_at, nlwps):
    import io
    try:
        elf = ELFFile(io.BytesIO(data))
    except Exception as e:  # noqa: BLE001
        fail("%s: not ELF: %s" % (name, e))
        return
    h = elf.header
    if h.e_type != "ET_CORE" or h.e_machine != "EM_ARM" or elf.elfclass != 32 or \
            not elf.little_endian or h.e_phoff != 52 or h.e_ehsize != 52 or h.e_phentsize != 32:
        fail("%s: header %r" % (name, dict(h)))
    segs = list(elf.iter_segments())
    if not segs or segs[-1]["p_type"] != "PT_NOTE" or \
            any(s["p_type"] != "PT_LOAD" for s in segs[:-1]):
        fail("%s: program headers %r" % (name, [s["p_type"] for s in segs]))
        return
    note = segs[-1]
    if note["p_offset"] != 52 + 32 * len(segs) or note["p_flags"] != 4 or note["p_align"] != 4:
        fail("%s: note header %r" % (name, dict(note.header)))
    # Offsets follow one another from the end of the notes.
    off = note["p_offset"] + note["p_filesz"]
    for s in segs[:-1]:
        if s["p_offset"] != off or s["p_align"] != 4096 or s["p_filesz"] > s["p_memsz"]:
            fail("%s: load header %r at %d" % (name, dict(s.header), off))
        off += s["p_filesz"]
    if off != len(data):
        fail("%s: file size %d, headers end at %d" % (name, len(data), off))
    notes = parse_notes(data[note["p_offset"]:note["p_offset"] + note["p_filesz"]])
    want = 1 + 2 * nlwps
    if len(notes) != want:
        fail("%s: %d notes, want %d" % (name, len(notes), want))
        return
    n0 = notes[0]
    if n0["n_name"] != "Zorvex-CORE" or n0["n_type"] != 1 or n0["n_descsz"] != 160:
        fail("%s: process note %r" % (name, (n0["n_name"], n0["n_type"], n0["n_descsz"])))
    desc = n0["n_desc"]
    ver, size, signo = struct.unpack_from("<iii", desc, 0)
    nl = struct.unpack_from("<i", desc, 120)[0]
    comm = desc[124:156].split(b"\0")[0]
    if (ver, size, signo, nl, comm) != (1, 160, 3, nlwps, b"init"):
        fail("%s: process record %r" % (name, (ver, size, signo, nl, comm)))
    lids = []
    for i in range(nlwps):
        a, b = notes[1 + 2 * i], notes[2 + 2 * i]
        m = re.fullmatch(r"Zorvex-CORE@(\d+)", a["n_name"])
        if not m or a["n_name"] != b["n_name"] or a["n_type"] != 33 or a["n_descsz"] != 68 or \
                b["n_type"] != 35 or b["n_descsz"] != 100:
            fail("%s: LWP notes %r" % (name, [(n["n_name"], n["n_type"], n["n_descsz"])
                                               for n in (a, b)]))
            continue
        lids.append(int(m.group(1)))
        if i == 0:
            regs = a["n_desc"]
            r = struct.unpack_from("<17I", regs)
            if (r[4], r[5], r[6], r[8], r[9], r[10]) != (0x44440004, 0x55550005, 0x66660006,
                                                        0x88880008, 0x99990009, 0xaaaa000a):
                fail("%s: registers %s" % (name, " ".join("%08x" % v for v in r)))
    if lids and lids[0] != 1:
        fail("%s: first LWP note is LWP %d" % (name, lids[0]))
    # The pattern page is in a region, and the region's data ends before
    # the zero page after it.
    for s in segs[:-1]:
        if s["p_vaddr"] <= pattern_at < s["p_vaddr"] + s["p_memsz"]:
            start = pattern_at - s["p_vaddr"]
            got = data[s["p_offset"] + start:s["p_offset"] + start + 4096]
            want_pat = b"".join(struct.pack("<I", 0xc0de0000 + i) for i in range(1024))
            if got != want_pat:
                fail("%s: pattern bytes differ" % name)
            # The zero page after the pattern is trimmed.
            if s["p_filesz"] != start + 4096 or s["p_memsz"] < start + 8192:
                fail("%s: pattern region %r" % (name, dict(s.header)))
            tail = data[s["p_offset"] + s["p_filesz"] - 4:s["p_offset"] + s["p_filesz"]]
            if s["p_filesz"] and tail == b"\0\0\0\0":
                fail("%s: region ends with a zero word" % name)
            break
    else:
        fail("%s: no region holds the pattern at %#x" % (name, pattern_at))
    for s in segs[:-1]:
        if s["p_memsz"] == 0:
            fail("%s: empty region" % name)
    # An all-zero region is described without data.
    if not any(s["p_filesz"] == 0 and s["p_flags"] & 2 for s in segs[:-1]):
        fail("%s: no writable region without data" % name)


def cores(out, vol):
    pat = field(out, r"^core pattern at ([0-9a-f]+) $")
    pattern_at = int(pat[0], 16) if pat else 0
    st = {}
    for what, pid, status in re.findall(r"^core (\w+): pid (\d+) status ([0-9a-f]+) $", out,
                                        re.M):
        st[what] = (int(pid), int(status, 16))
    want = {"plain": 0x83, "efbig": 0x03, "name": 0x83, "links": 0x03, "owner": 0x03,
            "symlink": 0x03, "setid": 0x03, "lwps": 0x83, "truncate": 0x83, "appendonly": 0x03,
            "setuid": 0x03}
    errs = {"efbig": 27, "links": 13, "owner": 13, "symlink": 79, "setid": 1, "appendonly": 1,
            "setuid": 1}
    for k, v in want.items():
        if k not in st or st[k][1] != v:
            fail("core %s: status %r, want %#x" % (k, st.get(k), v))
            continue
        log = "pid %d (init), uid %d: exited on signal 3 " % (st[k][0],
                                                              1000 if k == "setuid" else 0)
        log += "(core dumped)" if v & 0x80 else "(core not dumped, err = %d)" % errs[k]
        if log + "\n" not in out:
            fail("core %s: missing the log line %r" % (k, log))
    for what, path, nl in (("plain", "/c1/init.core", 1), ("lwps", "/c8/init.core", 3),
                           ("truncate", "/c9/init.core", 1)):
        data = vol.read(path)
        if data is None:
            fail("core %s: no %s" % (what, path))
            continue
        check_core(what, data, pattern_at, nl)
        stat = vol.debugfs("stat %s" % path)
        if not re.search(r"Mode:\s+0600", stat):
            fail("core %s: mode %r" % (what, stat.splitlines()[:3]))
    if vol.listing("/c2") != []:
        fail("core efbig: files %r" % vol.listing("/c2"))
    if vol.listing("/c7") != []:
        fail("core setid: files %r" % vol.listing("/c7"))
    names = vol.listing("/c3")
    pid = st.get("name", (0, 0))[0]
    if len(names) != 1 or not re.fullmatch(r"init-%d-tester-\d+-%%x\.core" % pid, names[0]):
        fail("core name: files %r" % names)
    for d in ("/c4", "/c5"):
        if vol.read(d + "/init.core") != b"old":
            fail("core %s: the old file changed" % d)
    if "core append-only: chflags error 0\n" not in out or vol.read("/c10/init.core") != b"":
        fail("core append-only: the append-only file was written")
    # The set-id core could not be given to root: nothing was written.
    if "core setid allowed: sysctl error 0\n" not in out or \
            vol.read("/var/crash/init.core") not in (None, b""):
        fail("core setuid: a core was written that keeps the process's owner")
    if sorted(vol.listing("/c6")) != ["init.core"]:
        fail("core symlink: files %r" % vol.listing("/c6"))


# ---- accounting ----

def comp_t(v):
    """Decodes a compressed value: 13-bit mantissa, base-8 exponent."""
    return (v & 0x1fff) << (3 * (v >> 13))


def accounting(out, vol):
    for line in ("acct on: error 0", "acct device: error 13", "acct off: error 0",
                 "Accounting started"):
        if line + "\n" not in out:
            fail("acct: missing %r" % line)
    pids = [int(p) for p in re.findall(r"^acct child: pid (\d+)", out, re.M)]
    after = field(out, r"^acct after device: pid (\d+)$")
    if len(pids) != 2 or not after:
        fail("acct: children %r %r" % (pids, after))
        return
    data = vol.read("/acct")
    if data is None or len(data) % 56 != 0:
        fail("acct: file of %r bytes" % (None if data is None else len(data)))
        return
    # The 100-byte file was cut to 56 before the records.
    if data[:56] != b"j" * 56:
        fail("acct: the old record was not kept whole")
    recs = [data[i:i + 56] for i in range(56, len(data), 56)]
    want_flags = [0x01, 0x19, 0x01]
    if len(recs) != 3:
        fail("acct: %d records, want 3" % len(recs))
        return
    ids = [(0, 0), (0, 0), (1234, 77)]
    for rec, flags, (want_uid, want_gid) in zip(recs, want_flags, ids):
        comm = rec[0:16].rstrip(b"\0")
        ut, st, et, pad0 = struct.unpack_from("<HHHH", rec, 16)
        btime, uid, gid, mem, io_ = struct.unpack_from("<qIIHH", rec, 24)
        tty, = struct.unpack_from("<Q", rec, 44)
        flag = rec[52]
        if (comm != b"init" or uid != want_uid or gid != want_gid or pad0 != 0
                or rec[53:56] != b"\0\0\0"):
            fail("acct: record %r" % rec)
        if tty != 0xffffffffffffffff:
            fail("acct: terminal %#x, want all ones" % tty)
        if flag != flags:
            fail("acct: flags %#x, want %#x" % (flag, flags))
        if not 1767225600 <= btime < 1767225600 + 3600:
            fail("acct: start time %d" % btime)
        if comp_t(et) > 64 * 60:
            fail("acct: elapsed time %#x" % et)


# ---- kernel tracing ----

def trace_records(data, name):
    recs, off = [], 0
    while off < len(data):
        if off + 8 > len(data):
            fail("%s: a partial header at %d" % (name, off))
            break
        length, typ, ver = struct.unpack_from("<ihh", data, off)
        hl = 48 if ver == 2 else 44
        pid, = struct.unpack_from("<i", data, off + 8)
        comm = data[off + 12:off + 29].split(b"\0")[0]
        if ver == 2:
            sec, nsec, lid = struct.unpack_from("<qii", data, off + 32)
            frac = nsec
        else:
            sec, frac, lid = struct.unpack_from("<iii", data, off + 32)
        body = data[off + hl:off + hl + length]
        recs.append(dict(type=typ, ver=ver, pid=pid, comm=comm, sec=sec, frac=frac,
                         lid=lid, body=body))
        off += hl + length
    if off != len(data):
        fail("%s: record lengths end at %d, file is %d bytes" % (name, off, len(data)))
    return recs


def tracing(out, vol):
    want = ["ktrace no facilities: error 22", "ktrace no process: error 3",
            "ktrace device: error 13", "ktrace missing file: error 2",
            "ktrace missing file: created 0", "ktrace other user: error 1",
            "ktrace writers after clearing 0"]
    for line in want:
        if line + "\n" not in out:
            fail("ktrace: missing %r" % line)
    if "nofile" in vol.listing("/"):
        fail("ktrace: the missing file was created")
    blob = bytes(i & 0xff for i in range(10000))
    for v, path in ((0, "/t0"), (2, "/t2")):
        st = field(out, r"^ktrace v%d: pid (\d+) status ([0-9a-f]+) $" % v)
        if not st or int(st[1], 16) != 0x1f00:
            fail("ktrace v%d: child %r" % (v, st))
            continue
        pid = int(st[0])
        data = vol.read(path)
        if not data:
            fail("ktrace v%d: empty file" % v)
            continue
        recs = trace_records(data, path)
        if any(r["ver"] != v for r in recs):
            fail("ktrace v%d: versions %r" % (v, sorted({r["ver"] for r in recs})))
        if recs[0]["type"] != 7 or recs[0]["body"] != b"zorvex" or recs[0]["pid"] != pid:
            fail("ktrace v%d: first record %r" % (v, recs[0]))
        for r in recs:
            if v == 0 and (r["lid"] != 0 or not 0 <= r["frac"] < 1000000):
                fail("ktrace v0: time or zero word %r" % r)
                break
            if v == 2 and (r["lid"] != 1 or not 0 <= r["frac"] < 1000000000 or
                           not 1767225600 <= r["sec"] < 1767225600 + 3600):
                fail("ktrace v2: time or LWP %r" % {k: r[k] for k in ("sec", "frac", "lid")})
                break
            if r["comm"] != b"init":
                fail("ktrace v%d: command %r" % (v, r["comm"]))
                break
        users = [r for r in recs if r["type"] == 8]
        mine = [r for r in users if r["pid"] == pid]
        if len(mine) != 1 or len(mine[0]["body"]) != 2068 or \
                mine[0]["body"][:20] != b"procsvc-label-that-\0":
            fail("ktrace v%d: user records %r" % (v, [(r["pid"], len(r["body"]), r["body"][:20])
                                                      for r in users]))
        else:
            letters = bytes(ord("a") + i % 26 for i in range(2048))
            if mine[0]["body"][20:] != letters:
                fail("ktrace v%d: user data differ" % v)
        kids = [r for r in users if r["pid"] != pid]
        if len(kids) != 1 or kids[0]["body"][:11] != b"grandchild\0":
            fail("ktrace v%d: the forked child's records %r" % (v, kids))
        io = [r for r in recs if r["type"] == 4 and r["pid"] == pid and
              struct.unpack_from("<i", r["body"], 4)[0] == 0 and
              struct.unpack_from("<i", r["body"])[0] != -1]
        sizes = [len(r["body"]) - 8 for r in io]
        if sizes != [4088, 4088, 1824] or b"".join(r["body"][8:] for r in io) != blob:
            fail("ktrace v%d: read records of %r bytes" % (v, sizes))
        calls = [struct.unpack_from("<I", r["body"])[0] for r in recs if r["type"] == 1]
        rets = [struct.unpack_from("<I", r["body"])[0] & 0xffff for r in recs if r["type"] == 2]
        if 306 not in calls or 3 not in calls or 45 not in calls or 306 not in rets:
            fail("ktrace v%d: system calls %r returns %r" % (v, calls, rets))
        # Sleeps: each switch-out record (1) is followed by its switch-in (0),
        # stamped no earlier.
        csw = [(struct.unpack_from("<ii", r["body"]), r["sec"], r["frac"]) for r in recs
               if r["type"] == 6 and r["pid"] == pid]
        outs = [i for i, c in enumerate(csw) if c[0][0] == 1]
        if not outs or any(i + 1 >= len(csw) or csw[i + 1][0][0] != 0 or
                           (csw[i + 1][1], csw[i + 1][2]) < (csw[i][1], csw[i][2])
                           for i in outs):
            fail("ktrace v%d: context switches %r" % (v, [c[0] for c in csw][:12]))
        # Preemption on the way to user mode: switches from user mode.
        ucsw = [struct.unpack_from("<ii", r["body"]) for r in recs if r["type"] == 6]
        if (1, 1) not in ucsw or (0, 1) not in ucsw:
            fail("ktrace v%d: no preemption from user mode %r" % (v, sorted(set(ucsw))))
        vec = [r["body"][8:] for r in recs if r["type"] == 4 and r["pid"] == pid and
               struct.unpack_from("<i", r["body"], 4)[0] == 1]
        if vec != [b"abcdefgh"]:
            fail("ktrace v%d: vectored write records %r" % (v, vec))
        # The exec'd grandchild's descriptors 0-2 (the console): vnodes.
        if len(kids) == 1:
            fds = [struct.unpack_from("<ii", r["body"]) for r in recs
                   if r["type"] == 15 and r["pid"] == kids[0]["pid"]]
            if fds != [(0, 1), (1, 1), (2, 1)]:
                fail("ktrace v%d: exec descriptors %r" % (v, fds))
        names = [r["body"] for r in recs if r["type"] == 3 and r["pid"] == pid]
        if b"/blob" not in names:
            fail("ktrace v%d: names looked up %r" % (v, names))
        mibs = [r["body"] for r in recs if r["type"] == 14 and r["pid"] == pid]
        mibio = [r["body"][8:] for r in recs if r["type"] == 4 and r["pid"] == pid and
                 struct.unpack_from("<i", r["body"])[0] == -1]
        if struct.pack("<ii", 1, 1) not in mibs or b"Zorvex\0" not in mibio:
            fail("ktrace v%d: sysctl records %r %r" % (v, mibs[:4], mibio[:4]))
        # The failed utrace returned ENOSPC.
        enospc = [r for r in recs if r["type"] == 2 and r["body"][:4] == struct.pack("<I", 306)
                  and struct.unpack_from("<i", r["body"], 4)[0] == 28]
        if len(enospc) != 1:
            fail("ktrace v%d: utrace ENOSPC returns %d" % (v, len(enospc)))


# ---- process-table queries ----

def kinfo_proc2(rec):
    """The fields of a 680-byte record the test looks at."""
    f = {}
    f["pid"], f["ppid"], f["sid"], f["pgid"], f["tpgid"] = struct.unpack_from("<5i", rec, 116)
    f["uid"], f["ruid"], f["gid"], f["rgid"] = struct.unpack_from("<4I", rec, 136)
    f["ngroups"], = struct.unpack_from("<h", rec, 216)
    f["tdev"], = struct.unpack_from("<I", rec, 220)
    f["flag"], = struct.unpack_from("<i", rec, 112)
    f["stat"] = rec[360]
    f["comm"] = rec[368:392].split(b"\0")[0]
    f["svuid"], f["svgid"] = struct.unpack_from("<II", rec, 640)
    f["ename"] = rec[648:664].split(b"\0")[0]
    f["realstat"], = struct.unpack_from("<Q", rec, 632)
    f["rssize"], f["tsize"], f["dsize"], f["ssize"] = struct.unpack_from("<4i", rec, 432)
    return f


def listing(out, vol):
    want = ["proc2 zombie: error 0 len 680 stat 5", "proc2 sleeper: error 0",
            "proc2 small buffer: error 12 len 680", "proc2 unknown op: error 22",
            "proc2 negative size: error 22", "proc2 negative count: error 22",
            "proc_args system: error 22", "proc_args strings size: error 0 len 262144",
            "proc_args count size: error 0 len 4", "proc_args init count: error 0 count 1",
            "proc_args init strings: error 0 len 5 first init"]
    for line in want:
        if line + "\n" not in out:
            fail("listing: missing %r" % line)
    spid = field(out, r"^proc2 sleeper: pid (\d+)$")
    rec = vol.read("/proc2.bin")
    if not spid or rec is None or len(rec) != 680:
        fail("listing: sleeper record %r" % (None if rec is None else len(rec)))
    else:
        f = kinfo_proc2(rec)
        pid = int(spid[0])
        got = {k: f[k] for k in ("pid", "ppid", "sid", "pgid", "uid", "ruid", "svuid", "gid",
                                  "rgid", "svgid", "comm", "stat", "tdev", "tpgid", "ename",
                                  "realstat")}
        exp = dict(pid=pid, ppid=1, sid=pid, pgid=pid, uid=1000, ruid=1000, svuid=1000, gid=7,
                   rgid=7, svgid=7, comm=b"init", stat=3, tdev=0xffffffff, tpgid=-1,
                   ename=b"zorvex", realstat=2)
        if got != exp:
            fail("listing: sleeper %r, want %r" % (got, exp))
        if not (0 < f["rssize"] and 0 < f["tsize"] and 0 < f["ssize"]):
            fail("listing: sleeper's sizes %r" % ((f["rssize"], f["tsize"], f["dsize"],
                                                 f["ssize"]),))
    allrecs = vol.read("/proc2all.bin") or b""
    small = vol.read("/proc2small.bin") or b""
    n = len(allrecs) // 680
    size = field(out, r"^proc size: error 0 len (\d+)$")
    if len(allrecs) % 680 or n < 3 or not size or int(size[0]) != n * 848 + 4240:
        fail("listing: %d records, kern.proc size %r" % (n, size))
    pids = [kinfo_proc2(allrecs[i:i + 680])["pid"] for i in range(0, len(allrecs), 680)]
    if 1 not in pids or 0 not in pids:
        fail("listing: pids %r" % pids)
    # The system flag (0x200) marks the kernel's own process only.
    for i in range(n):
        f = kinfo_proc2(allrecs[i * 680:i * 680 + 680])
        if bool(f["flag"] & 0x200) != (f["pid"] == 0):
            fail("listing: pid %d flags %#x" % (f["pid"], f["flag"]))
    # Held in exec: process state 2 and no wait message, where a live
    # record of a sleeper has its LWP's state 3 and message.
    for line in ["exec hold: mknod error 0", "exec hold: spawner error 0 len 680 stat 2 wmesg 0",
                 "exec hold: child found 1 stat 2 wmesg 0", "exec hold: proc_args error 16",
                 "exec hold: spawner status 0", "exec hold: child status 0"]:
        if line + "\n" not in out:
            fail("listing: missing %r" % line)
    if len(small) != n * 100 or any(small[i * 100:i * 100 + 100] !=
                                    allrecs[i * 680:i * 680 + 100] for i in range(n)):
        fail("listing: truncated records differ (%d bytes)" % len(small))


# ---- process tracing ----

def ptracing(out):
    want = ["ptrace self attach: error 22", "ptrace stop: status 00001e7f ",
            "ptrace attach traced: error 16", "ptrace read: word 00001234 ",
            "ptrace write: error 0", "ptrace read back: word 0000002a ",
            "ptrace write ras: error 13", "ptrace io across pages: error 0 len 32 same 1",
            "ptrace event mask 8: error 22", "ptrace lwpinfo 0: error 0 lwp 1 event 0",
            "ptrace lwpinfo last: error 0 lwp 0", "ptrace dump core 1024: error 22",
            "ptrace continue 64: error 22", "ptrace getregs: error 0",
            "ptrace setregs: error 0", "ptrace continue: error 0",
            # The moved program counter runs the function that exits with
            # the word the debugger wrote.
            "ptrace continued: status 00002a00 ", "ptrace continue running: error 16",
            # The refusal's reason on the debugger's controlling terminal:
            # the child runs (state 2) and has no stop to collect.
            "ptrace controlling terminal: error 0", "stat 2 flag 1",
            # Two SIGTRAP stops (entry and exit), then the child's exit 5.
            "ptrace syscall: debugger status 37", "ptrace detach: tracer status 7",
            "ptrace detach: parent 1",
            # Only LWP 3 ran after the debugger let the LWPs go: its exit 33.
            "ptrace lwps stop: status 00001e7f ", "ptrace lwps continue -3: error 0",
            "ptrace lwps end: status 00002100 ",
            "pmc info: error 6", "pmc control: error 6"]
    for line in want:
        if line + "\n" not in out:
            fail("ptrace: missing %r" % line)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        disk = os.path.join(tmp, "root.img")
        subprocess.run([mkroot, disk, program, "32"], check=True)
        out = boot(disk)
        vol = Volume(disk, tmp)
        cores(out, vol)
        accounting(out, vol)
        tracing(out, vol)
        listing(out, vol)
        ptracing(out)
        if failures:
            sys.stdout.write(out)
    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)


main()
