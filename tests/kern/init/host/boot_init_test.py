#!/usr/bin/env python3
"""The DE2120 images booted to their first program from root disk images
made by tools/mkrootimg.sh (mke2fs -d, sfdisk), driven through the console
as an operator would: answers are typed once their prompt shows.

    boot_init_test.py BUILD_DIR INIT_PROGRAM MKROOTIMG SYSCTL_PROGRAM MKFFS IMAGES_DIR [SCENARIO]

Without a scenario it makes the root images in IMAGES_DIR (the fixture the
scenarios share); with one it boots that scenario from them.
"""

import os
import re
import select
import subprocess
import sys
import time

build, program, mkroot, sysctl_program, mkffs, tmp = sys.argv[1:7]
wanted = sys.argv[7] if len(sys.argv) > 7 else None
failures = []
scenarios = {}


def scenario(fn):
    scenarios[fn.__name__] = fn
    return fn


class Console:
    """One boot of an image, its console on pipes."""

    def __init__(self, image, disk, *args):
        self.p = subprocess.Popen([os.path.join(build, image), "--disk", disk, *args],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        self.out = ""
        self.at = 0

    def expect(self, text, timeout=20):
        """Waits for text after what was matched last; False when it never comes."""
        end = time.monotonic() + timeout
        while True:
            i = self.out.find(text, self.at)
            if i >= 0:
                self.at = i + len(text)
                return True
            left = end - time.monotonic()
            if left <= 0 or self.p.stdout is None:
                return False
            r, _, _ = select.select([self.p.stdout], [], [], left)
            if not r:
                return False
            chunk = os.read(self.p.stdout.fileno(), 4096)
            if not chunk:
                return False
            self.out += chunk.decode(errors="replace").replace("\r", "")

    def expect_any(self, texts, timeout=20):
        """Waits for the first of texts to come; its index, or -1."""
        end = time.monotonic() + timeout
        while True:
            found = [(i, k) for k, i in enumerate(self.out.find(t, self.at) for t in texts)
                     if i >= 0]
            if found:
                i, k = min(found)
                self.at = i + len(texts[k])
                return k
            left = end - time.monotonic()
            if left <= 0 or self.p.stdout is None:
                return -1
            r, _, _ = select.select([self.p.stdout], [], [], left)
            if not r:
                return -1
            chunk = os.read(self.p.stdout.fileno(), 4096)
            if not chunk:
                return -1
            self.out += chunk.decode(errors="replace").replace("\r", "")

    def type(self, line):
        self.p.stdin.write(line.encode())
        self.p.stdin.flush()

    def finish(self):
        """Ends the input; returns the exit status and the rest of the output."""
        self.p.stdin.close()
        self.p.stdin = None
        rest, err = self.p.communicate(timeout=60)
        self.out += rest.decode(errors="replace").replace("\r", "")
        return self.p.returncode, err.decode(errors="replace")


def check(name, con, steps):
    """steps: ("see", text) or ("type", line), in order; then the run ends
    with status 0 and the board halted."""
    for kind, arg in steps:
        if kind == "type":
            con.type(arg)
        elif kind == "none":
            if arg in con.out[con.at:] or arg in con.out:
                failures.append("%s: unexpected %r\n--- console ---\n%s" % (name, arg, con.out))
                con.p.kill()
                return
        elif not con.expect(arg):
            con.p.kill()
            con.finish()
            failures.append("%s: missing %r after offset %d\n--- console ---\n%s"
                            % (name, arg, con.at, con.out))
            return
    status, err = con.finish()
    if status != 0 or "the board halted" not in err:
        failures.append("%s: status %d, %r\n--- console ---\n%s" % (name, status, err, con.out))


HELLO = [("see", "init: hello from the first program\n"),
         ("see", "init: type a line: "), ("type", "hello, world\n"),
         ("see", 'init: read "hello, world"\n')]
HALT = [("see", "init: halting\n"), ("see", "The operating system has halted.\n"),
        ("see", "Please press any key to reboot.\n")]

root = os.path.join(tmp, "root.img")
elsewhere = os.path.join(tmp, "elsewhere.img")
noconsole = os.path.join(tmp, "noconsole.img")
blank = os.path.join(tmp, "blank.img")
sysroot = os.path.join(tmp, "sysctl.img")
ffsroot = os.path.join(tmp, "ffsroot.img")


def make_images():
    os.makedirs(tmp, exist_ok=True)
    subprocess.run([mkroot, root, program], check=True)
    subprocess.run([mkroot, elsewhere, program, "16", "/bin/first"], check=True)
    subprocess.run([mkroot, noconsole, program], check=True)
    subprocess.run(["debugfs", "-w", "-R", "unlink /dev/console", noconsole + "?offset=1048576"],
                   check=True, capture_output=True)
    with open(blank, "wb") as f:
        f.truncate(16 << 20)
    subprocess.run(["sfdisk", "-q", blank], input=b"label: dos\nstart=2048, type=83\n",
                   check=True)
    subprocess.run([mkroot, sysroot, sysctl_program], check=True)
    fsimg = os.path.join(tmp, "ffsroot.fs")
    subprocess.run([sys.executable, mkffs, "ufs2", fsimg, "--root", program], check=True)
    with open(ffsroot, "wb") as f:
        f.truncate(16 << 20)
    subprocess.run(["sfdisk", "-q", ffsroot], input=b"label: dos\nstart=2048, type=a9\n",
                   check=True)
    with open(fsimg, "rb") as src, open(ffsroot, "r+b") as dst:
        dst.seek(2048 * 512)
        dst.write(src.read())


@scenario
def wd0e_boots_to_init():
    # The root on wd0e without a question; the first automatic attempt at
    # /sbin/init says nothing; the program gets the console and one argument.
    check("wd0e boots to init", Console("zorvex-DE2120-wd0e", root), [
        ("see", "Zorvex 6.1.5 (DE2120)\n"),
        ("see", "mvsata0 at mvsoc0"),
        ("see", "wd0: 16384 KB, 32 cyl, 16 head, 63 sec, 512 bytes/sect x 32768 sectors\n"),
        ("see", "boot device: <unknown>\n"),
        ("see", "root on wd0e dumps on wd0b\n"),
        ("see", "root file system type: ext2fs\n"),
    ] + HELLO + [("see", 'init: argc 1 argv[0] "init"\n')] + HALT + [
        ("none", "init: trying"), ("none", "WARNING"), ("none", "warning:")])


@scenario
def scripted_answers():
    # Answers written before any prompt (a script on a pipe) wait for their
    # prompts: the root dialogue's and the program's line all arrive.
    scripted = Console("zorvex-DE2120", root)
    scripted.type("wd0e\n\n\n\nscripted line\n")
    check("scripted answers", scripted, [
        ("see", "root device: wd0e\n"),
        ("see", "init: trying /sbin/init\n"),
        ("see", 'init: read "scripted line"\n')] + HALT)


@scenario
def single_user():
    # A single-user boot gives the program "-s" as its second argument.
    check("single user", Console("zorvex-DE2120-wd0e", root, "--bootargs", "-s"),
          HELLO + [("see", 'init: argc 2 argv[0] "init" argv[1] "-s"\n')] + HALT)


@scenario
def root_dialogue_with_defaults():
    # "root on ?": the operator names the root, takes the dump and file
    # system defaults, then the init path default.
    check("root dialogue with defaults", Console("zorvex-DE2120", root), [
        ("see", "boot device: <unknown>\n"),
        ("see", "root device: "), ("type", "sd0\n"),
        ("see", "use one of: mvgbe0 wd0[a-h] ddb halt reboot\n"),
        ("see", "root device: "), ("type", "wd0e\n"),
        ("see", "dump device (default wd0b): "), ("type", "\n"),
        ("see", "file system (default generic): "), ("type", "nofs\n"),
        # The file systems that can hold the root, newest first.
        ("see", "use one of: generic "), ("see", " ext2fs ffs cd9660 ddb halt reboot\n"),
        ("see", "file system (default generic): "), ("type", "\n"),
        ("see", "root on wd0e dumps on wd0b\n"),
        ("see", "root file system type: ext2fs\n"),
        ("see", "init path (default /sbin/init): "), ("type", "\n"),
        ("see", "init: trying /sbin/init\n"),
    ] + HELLO + HALT)


@scenario
def root_dialogue_naming_ext2fs():
    # A named type and no dump device; "reboot" at the init prompt starts
    # the board again, "halt" at the root prompt stops it.
    check("root dialogue naming ext2fs", Console("zorvex-DE2120", root), [
        ("see", "root device: "), ("type", "wd0e\n"),
        ("see", "dump device (default wd0b): "), ("type", "none\n"),
        ("see", "file system (default generic): "), ("type", "ext2fs\n"),
        ("see", "root on wd0e\n"),
        ("see", "init path (default /sbin/init): "), ("type", "reboot\n"),
        ("see", "rebooting...\n"), ("see", "Zorvex 6.1.5 (DE2120)\n"),
        ("see", "root device: "), ("type", "halt\n"),
        ("see", "The operating system has halted.\n"),
        ("none", "root file system type"), ("none", "init: hello")])


@scenario
def init_paths_and_prompt():
    # No /sbin/init: every built-in path fails, then the operator is asked
    # with the first path as the default; a relative path is refused.
    check("init paths and prompt", Console("zorvex-DE2120-wd0e", elsewhere), [
        ("see", "exec /sbin/init: error 2\n"),
        ("see", "init: trying /sbin/oinit\n"), ("see", "exec /sbin/oinit: error 2\n"),
        ("see", "init: trying /sbin/init.bak\n"), ("see", "exec /sbin/init.bak: error 2\n"),
        ("see", "init path (default /sbin/init): "), ("type", "\n"),
        ("see", "init: trying /sbin/init\n"), ("see", "exec /sbin/init: error 2\n"),
        ("see", "init path (default /sbin/oinit): "), ("type", "bin/first\n"),
        ("see", 'use absolute path, "ddb", "halt", or "reboot"\n'),
        # "ddb" enters the debugger; continuing asks again.
        ("see", "init path (default /sbin/oinit): "), ("type", "ddb\n"),
        ("see", "db> "), ("type", "c\n"),
        ("see", "init path (default /sbin/oinit): "), ("type", "/bin/first\n"),
        ("see", "init: trying /bin/first\n"),
    ] + HELLO + [("see", 'init: argc 1 argv[0] "first"\n')] + HALT)


@scenario
def no_console_node():
    # Without /dev/console start_init only warns; the program, finding no
    # console to open, can say nothing and halts.
    check("no console node", Console("zorvex-DE2120-wd0e", noconsole), [
        ("see", "root file system type: ext2fs\n"), ("see", "warning: no /dev/console\n"),
        ("see", "The operating system has halted.\n"), ("none", "init: hello")])


@scenario
def no_file_system_on_the_root():
    # A disk without a file system: the root cannot be mounted, so the
    # operator is asked for another device, again and again.
    check("no file system on the root", Console("zorvex-DE2120-wd0e", blank), [
        # Every file system of the image, newest first; the list grows as
        # file systems join, so only its start and its oldest are fixed.
        ("see", "Supported file systems: "), ("see", " ext2fs ffs coda cd9660\n"),
        ("see", "no file system for wd0 (dev 0x1004)\n"),
        ("see", "cannot mount root, error = 79\n"),
        ("see", "root device (default wd0e): "), ("type", "\n"),
        ("see", "dump device (default wd0b): "), ("type", "\n"),
        ("see", "file system (default generic): "), ("type", "\n"),
        ("see", "cannot mount root, error = 79\n"),
        ("see", "root device (default wd0e): "), ("type", "halt\n"),
        ("see", "The operating system has halted.\n")])


@scenario
def sysctl_from_the_first_program():
    # The sysctl tree as the first program sees it through __sysctl: the
    # identity nodes, the root device, a host name set by the superuser,
    # refused limits and a read-only node, and its own LWP in kern.lwp.
    check("sysctl from the first program", Console("zorvex-DE2120-wd0e", sysroot), [
        ("see", 'kern.ostype: "Zorvex"\n'),
        ("see", 'kern.osrelease: "6.1.5"\n'),
        ("see", "kern.osrevision: 601000500\n"),
        ("see", 'hw.machine: "brimos"\n'),
        ("see", 'hw.machine_arch: "arm"\n'),
        ("see", "hw.pagesize: 4096\n"),
        ("see", 'kern.root_device: "wd0"\n'),
        ("see", "kern.root_partition: 4\n"),
        ("see", "machdep.booted_kernel: error 45\n"),
        ("see", "kern.hostname set: 0\n"),
        ("see", 'kern.hostname: "zboard"\n'),
        ("see", "kern.maxproc set: 22\n"),
        ("see", "kern.forkfsleep set: 22\n"),
        ("see", "kern.osrevision set: 1\n"),
        ("see", "kern.lwp.1: 128 bytes, lid 1, pid 1\n"),
        ("see", "kern.lwp.1 negative: error 22\n"),
        ("see", "kern.lwp.1 negative: error 22\n"),
        ("see", "kern.vnode: listed, records 1\n"),
        ("see", "kern.vnode short: error 12, 180 bytes\n"),
        ("see", "kern.osrevision in 3: error 12, needed 4, past the buffer 1\n"),
        ("see", "kern.osrevision in 4: error 0, needed 4, past the buffer 1\n"),
        ("see", "kern.ostype in 6: error 12, needed 7, past the buffer 1\n"),
        ("see", "kern.ostype in 7: error 0, needed 7, past the buffer 1\n"),
        ("see", "name of 12: error 20\n"),
        ("see", "name of 13: error 22\n"),
        ("see", "name of 0: error 22\n"),
        ("see", "hw.usermem wired: 0 32768 0\n"),
        ("see", "sysctl: done\n")] + HALT[1:])


@scenario
def ffs_root():
    # An FFS root (UFS2, made by our image writer, The Sleuth Kit reading
    # it) in an MBR partition of the FFS type: the same first program runs.
    check("ffs root", Console("zorvex-DE2120-wd0e", ffsroot), [
        ("see", "root on wd0e dumps on wd0b\n"),
        ("see", "root file system type: ffs\n")] + HELLO + HALT)


# Boards of several sizes: what the chip selects decode, what the kernel
# keeps, and how a board too small for the kernel stops (by a panic that
# says so, not by idling for ever). (RAM in MiB, RAM the chip selects
# decode in MiB, whether the first program runs: None where either is
# right.) 16 MiB is at the edge: the USB controllers' schedules and
# reserves come first, the Ethernet port's receive pool then cannot be had
# and the port goes without it; whether the rest still fits depends on how
# large the build makes the kernel (the sanitizer's is larger).
MEMORY_SIZES = [(16, 16, None), (24, 16, None), (32, 32, True)]
TOO_SMALL = "panic: uvm_wait: out of memory before the page daemon runs: "


@scenario
def board_memory_sizes():
    avail = {}
    for ram, decoded, runs in MEMORY_SIZES:
        name = "%d MiB board" % ram
        con = Console("zorvex-DE2120-wd0e", root, "--ram", str(ram))
        steps = [("see", "total memory = %d KB\n" % (decoded << 10)),
                 ("see", "avail memory = ")]
        if runs is None:
            # Either the first program runs or the panic says why not.
            if not all(con.expect(arg) for _, arg in steps) or \
                    con.expect_any([HELLO[0][1], TOO_SMALL], timeout=60) < 0:
                failures.append("%s: neither the first program nor the panic\n--- console ---\n%s"
                                % (name, con.out))
                steps = []
            elif con.out.endswith(HELLO[0][1], 0, con.at):
                steps = HELLO[1:] + HALT
            else:
                steps = [("see", "db> ")]
        else:
            steps += HELLO + HALT if runs else [("see", TOO_SMALL), ("see", "db> ")]
        for kind, arg in steps:
            if kind == "type":
                con.type(arg)
            elif not con.expect(arg):
                con.p.kill()
                failures.append("%s: missing %r after offset %d\n--- console ---\n%s"
                                % (name, arg, con.at, con.out))
                break
        status, err = con.finish()
        m = re.search(r"avail memory = (\d+) KB\n", con.out)
        if m:
            avail[ram] = int(m.group(1))
        note = ("orion: %d MiB of RAM; the DRAM chip selects decode %d MiB of it"
                % (ram, decoded))
        if (note in err) != (ram != decoded):
            failures.append("%s: the note on undecoded RAM %s: %r"
                            % (name, "missing" if ram != decoded else "unexpected", err))
        if status != 0 or "the board halted" not in err:
            failures.append("%s: status %d, %r\n--- console ---\n%s" % (name, status, err, con.out))
    # What the kernel keeps grows with what the chip selects decode.
    for (a, da, _), (b, db, _) in zip(MEMORY_SIZES, MEMORY_SIZES[1:]):
        if a in avail and b in avail and (avail[b] > avail[a]) != (db > da):
            failures.append("avail memory: %d KB at %d MiB, %d KB at %d MiB"
                            % (avail[a], a, avail[b], b))
    if len(avail) != len(MEMORY_SIZES):
        failures.append("avail memory figures: %r" % avail)


if wanted is None:
    make_images()
    sys.exit(0)
scenarios[wanted]()
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
