#!/usr/bin/env python3
"""The DE2120 image booted with -k: the debugger stops before the root
mount and is driven through the console with a script of lines; once the
system is up, a BREAK on the console line enters it again, now with the
kernel's symbols loaded; a watchpoint set there on the message buffer's
write index stops the halt's messages at each store until it is removed.
What it prints up to each continue is compared with the expected text;
symbol values come from nm of the image.

    ddb_boot_test.py IMAGE ROOT_IMAGE
"""

import os
import re
import select
import subprocess
import sys
import time

image, root = sys.argv[1:3]

def nm_value(name):
    """The value of a symbol of the image, as nm (not the kernel) reads it."""
    out = subprocess.run(["nm", image], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2] == name:
            return int(parts[0], 16)
    raise SystemExit("no symbol %s in the image" % name)


loop = nm_value("_Z15db_command_loopv")
# The pager's prompt, erased after the key.
MORE_QUIT = re.escape("--db_more--" + "\b" * 11 + " " * 11 + "\b" * 11)
# Each line costs the board model close to a second of wall time, so the
# lexer's and the commands' cases are left to the ktests.
early = [
    ("frob", "No such command: frob\n"),
    ("show p", "Ambiguous command: p\n"),
    ("set $r1 = 0t10*3", "$r1             0 = 1e\n"),
    ("p/c 7", "\\007\n"),
    ("show all",
     "callout         all             lock            mbuf            sched_qs\n"
     "pages           arptab          malloc          ncache          uvmexp\n"
     "proc            breaks          map             object          vnode\n"
     "procs           buf             module          page            vmem\n"
     "pools           event           mount           pool            vmems\n"
     "aio_jobs        files           mqueue          registers       watches\n"),
    ("c", ""),
]
late = [
    ("p/a %x" % (loop + 0x20), "zorvex:_Z15db_command_loopv+0x20\n"),
    ("p/a %x" % loop, "zorvex:_Z15db_command_loopv\n"),
    ("x/d db_radix", "zorvex:db_radix:        16\n"),
    # Functions called by their symbols' addresses, with the results in
    # the radix; a word that is no function's entry is not called.
    ("call strlen(ostype)", "6\n"),
    ("call strcmp(ostype, ostype)", "0\n"),
    ("call strlen(ostype, 1, 2, 3, 4, 5, 6, 7, 8, 9)", "6\n"),
    ("call ostype", "Bad function\n"),
    ("call strlen+4", "Bad function\n"),
    ("trace/t 0t999", "trace: pid 999 not found\n"),
    ("show proc", "usage: show proc [/a] [/p] address|pid\n"
     "        /a == argument is an address of any lwp\n"
     "        /p == argument is a pid [default]\n"),
    # The owners' printers, over the root vnode and the kernel map.
    ("show lock 0", "Sorry, kernel not built with the LOCKDEBUG option.\n"),
    ("show pool", "Must specify a pool to print.\n"),
    ("show mqueue", "Global list of the message queues:\n" +
     "%20s %10s %8s %8s %3s %4s %4s %4s\n" % ("Name", "Ptr", "Mode", "Flags", "Ref", "MaxMsg",
                                             "MsgSze", "CurMsg")),
    ("show vnode *rootvnode", re.compile(
        r"OBJECT 0x[0-9a-f]+: locked=0, pgops=0x[0-9a-f]+, npages=\d+, refs=\d+\n\n"
        r"VNODE flags 0x[0-9a-f]+<ROOT[A-Z,]*>\n"
        r"mp 0x[0-9a-f]+ numoutput 0 size 0x[0-9a-f]+ writesize 0x[0-9a-f]+\n"
        r"data 0x[0-9a-f]+ writecount 0 holdcnt \d+\n"
        r"tag VT_\w+\(\d+\) type VDIR\(2\) mount 0x[0-9a-f]+ typedata 0x0\n"
        r"v_lock 0x[0-9a-f]+\n")),
    ("show ncache *rootvnode", "name not found\n"),
    ("show map", re.compile(r"MAP 0x[0-9a-f]+: \[0xc0000000->0x[0-9a-f]+\]\n"
                            r" +#ent=\d+, sz=\d+, ref=1, version=\d+, flags=0x[0-9a-f]+\n")),
    # The newest process is init, waiting on its console descriptors.
    ("show files *allproc", re.compile(
        r"(OBJECT .*\n\nVNODE flags 0x[0-9a-f]+<ISTTY[A-Z,]*>\nmp .*\ndata .*\n"
        r"tag \S+ type VCHR\(4\) .*\nv_lock 0x[0-9a-f]+\n){3}")),
    # Handlers by name: the sleep queues' timeouts are always pending.
    ("show callout", re.compile(r"hardclock_ticks now: \d+\n    ticks  wheel +arg  func\n"
                                r"(?: +-?\d+ +-?\d+/-?\d+ +[0-9a-f]+  \S+\n)*?"
                                r" +\d+ +\d+/\d+ +[0-9a-f]+  _Z14sleepq_timeoutPv\n"
                                r"(?: +-?\d+ +-?\d+/-?\d+ +[0-9a-f]+  \S+\n)*")),
    ("show event/i", re.compile(r"(evcnt type 1: \S+ \S+ = \d+\n)+")),
    # With three lines a page (the typed line is one), "q" at the pager's
    # prompt ends a listing and the next prompt follows.
    ("set $lines = 3", "$lines          18 = 3\n"),
    ("show callout", re.compile(r"hardclock_ticks now: \d+\n" + MORE_QUIT), "q"),
    ("show pools", re.compile(r"POOL [^\n]*\n" + MORE_QUIT), "q"),
    ("set $lines = 0t24", "$lines          3 = 18\n"),
    # The message buffer's write index (kernel memory the machine mirrors)
    # watched: the next kernel message stops at the store.
    ("watch *msgbufp+4 4", ""),
    ("show watches", re.compile(r" Map        Address  Size\n\*0x[0-9a-f]+  c[0-9a-f]{7}  4\n")),
    ("c", ""),
]
XWORD = re.compile(r"[0-9a-f]+:\s+[0-9a-f]+\n")
# Stopped before each store: the word read at the first stop is one less
# than at the second, the store made once continued; removed, the
# watchpoint stops nothing more and the halt goes through.
watch1 = [("x/x *msgbufp+4", XWORD), ("c", "")]
watch2 = [("x/x *msgbufp+4", XWORD), ("dwatch *msgbufp+4", ""),
          ("show watches", "No watchpoints set\n"), ("c", "")]
watch_stop = re.compile(r"Stopped in pid 1\.1 \(init\) at\s+zorvex:_Z10logputchari\+0x[0-9a-f]+\n")
# Before the symbols are loaded the stop names a number; after, a symbol.
early_stop = re.compile(r"Stopped in pid 0\.0 \(\) at\s+[0-9a-f]+\n")
late_stop = re.compile(r"Stopped in pid \d+\.\d+ \(\S*\) at\s+zorvex:\S+\+0x[0-9a-f]+\n")
MARKER = "~BREAK~"

proc = subprocess.Popen([image, "--disk", root, "--bootargs", "-k", "--quiet-end", "1",
                         "--break-marker", MARKER],
                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                        stderr=subprocess.STDOUT)
out = ""


def wait_for(text, at, timeout=30):
    """Reads the console until text shows after at; the index after it."""
    global out
    end = time.monotonic() + timeout
    while True:
        i = out.find(text, at)
        if i >= 0:
            return i + len(text)
        left = end - time.monotonic()
        if left <= 0:
            return -1
        r, _, _ = select.select([proc.stdout], [], [], left)
        if not r:
            return -1
        chunk = os.read(proc.stdout.fileno(), 4096)
        if not chunk:
            return -1
        out += chunk.decode(errors="replace").replace("\r", "")


def type_line(line):
    proc.stdin.write((line + "\r").encode())
    proc.stdin.flush()


def session(name, stop, lines, at):
    """One stop: the stop line, then each line typed at its prompt."""
    start = wait_for("Stopped in pid", at)
    if start < 0:
        return fail("%s: the debugger did not stop" % name)
    start -= len("Stopped in pid")
    at = start
    for entry in lines:
        line = entry[0]
        at = wait_for("db> ", at)
        if at < 0:
            return fail("%s: no prompt for %r" % (name, line))
        type_line(line)
        if len(entry) > 2:
            # Keys for the pager, typed without a line end.
            at = wait_for("--db_more--", at)
            if at < 0:
                return fail("%s: no pager prompt for %r" % (name, line))
            proc.stdin.write(entry[2].encode())
            proc.stdin.flush()
    end = wait_for("db> c\n", start)
    got = out[start:end] if end >= 0 else out[start:]
    m = stop.match(got)
    if m is None:
        return fail("%s: the stop line is not the expected form: %r" % (name, got[:200]))
    # A line's expected text is a string, or a compiled pattern where it
    # holds addresses.
    want = "".join("db> %s\n%s" % (line, text if isinstance(text, str) else text.pattern)
                   for line, text, *_ in lines)
    pattern = "".join(re.escape("db> %s\n" % line) +
                      (re.escape(text) if isinstance(text, str) else text.pattern)
                      for line, text, *_ in lines)
    if re.fullmatch(pattern, got[m.end():]) is None:
        import difflib
        sys.stdout.writelines(difflib.unified_diff(want.splitlines(True),
                                                   got[m.end():].splitlines(True),
                                                   "expected", "got"))
        return fail("%s: the output differs" % name)
    return end


def fail(msg):
    proc.kill()
    print(msg)
    print(out[-3000:])
    sys.exit(1)


at = session("-k", early_stop, early, 0)
# The continue resumes the start-up; the first program then waits for a
# line, and a BREAK on the line enters the debugger.
at = wait_for("init: type a line: ", at)
if at < 0:
    fail("the start-up did not go on after the continue")
type_line(MARKER)
at = session("BREAK", late_stop, late, at)
# The line init waited for: it says so and halts, through kernel messages.
type_line("hello")
w1 = session("watch", watch_stop, watch1, at)
w2 = session("watch again", watch_stop, watch2, w1)
words = [int(m.group(1), 16) for m in
         re.finditer(r"db> x/x \*msgbufp\+4\n[0-9a-f]+:\s+([0-9a-f]+)\n", out[at:])]
if len(words) != 2 or words[1] != words[0] + 1:
    fail("the watched index did not move by one store between the stops: %r" % words)
if wait_for("The operating system has halted.", w2) < 0:
    fail("the halt did not go through once the watchpoint was removed")
proc.kill()
proc.communicate()
print("ok")
