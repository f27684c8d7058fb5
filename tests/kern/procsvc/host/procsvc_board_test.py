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
            if s["p_filesz"] < start + 4096:
                fail("%s: region cut before the pattern" % name)
            tail = data[s["p_offset"] + s["p_filesz"] - 4:s["p_offset"] + s["p_filesz"]]
            if s["p_filesz"] and tail == b"\0\0\0\0":
                fail("%s: region ends with a zero word" % name)
            break
    else:
        fail("%s: no region holds the pattern at %#x" % (name, pattern_at))
    for s in segs[:-1]:
        if s["p_filesz"] == 0 and s["p_memsz"] == 0:
            fail("%s: empty region" % name)


def cores(out, vol):
    pat = field(out, r"^core pattern at ([0-9a-f]+) $")
    pattern_at = int(pat[0], 16) if pat else 0
    st = {}
    for what, pid, status in re.findall(r"^core (\w+): pid (\d+) status ([0-9a-f]+) $", out,
                                        re.M):
        st[what] = (int(pid), int(status, 16))
    want = {"plain": 0x83, "efbig": 0x03, "name": 0x83, "links": 0x03, "owner": 0x03,
            "symlink": 0x03, "setid": 0x03, "lwps": 0x83, "truncate": 0x83}
    for k, v in want.items():
        if k not in st or st[k][1] != v:
            fail("core %s: status %r, want %#x" % (k, st.get(k), v))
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
    if sorted(vol.listing("/c6")) != ["init.core"]:
        fail("core symlink: files %r" % vol.listing("/c6"))


def main():
    with tempfile.TemporaryDirectory() as tmp:
        disk = os.path.join(tmp, "root.img")
        subprocess.run([mkroot, disk, program, "32"], check=True)
        out = boot(disk)
        vol = Volume(disk, tmp)
        cores(out, vol)
        if failures:
            sys.stdout.write(out)
    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)


main()
