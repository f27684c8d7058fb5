#!/usr/bin/env python3
"""The DE2120 image booted with -k: the debugger stops before the root
mount and is driven through the console with a script of lines; what it
prints up to the continue is compared with the expected text.

    ddb_boot_test.py IMAGE ROOT_IMAGE
"""

import os
import select
import subprocess
import sys
import time

image, root = sys.argv[1:3]

# Each line costs the board model close to a second of wall time, so the
# lexer's cases are left to the ktest.
script = [
    "frob",
    "show p",
    "set $r1 = 0t10*3",
    "p/c 7",
    "show all",
    "c",
]
expected = """Breakpoint in pid 0.0 () at     0
db> frob
No such command: frob
db> show p
Ambiguous command: p
db> set $r1 = 0t10*3
$r1             0 = 1e
db> p/c 7
\\007
db> show all
callout   pages     proc      procs     pools     aio_jobs  all       arptab
breaks    buf       event     files     lock      malloc    map       module
mount     mqueue    mbuf      ncache    object    page      pool      registers
sched_qs  uvmexp    vnode     vmem      vmems     watches
db> c
"""

proc = subprocess.Popen([image, "--disk", root, "--bootargs", "-k", "--quiet-end", "1"],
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


# Each line is typed once its prompt shows, as an operator would.
at = 0
for line in script:
    at = wait_for("db> ", at)
    if at < 0:
        break
    proc.stdin.write((line + "\r").encode())
    proc.stdin.flush()
# The continue resumes the start-up: its banner follows.
resumed = wait_for("Copyright", at if at > 0 else 0)
proc.kill()
rest = proc.communicate()[0]
out += rest.decode(errors="replace").replace("\r", "")
start = out.find("Breakpoint in pid")
end = out.find("db> c\n", start)
got = out[start:end + len("db> c\n")] if start >= 0 and end >= 0 else out[-3000:]
if got != expected:
    import difflib
    sys.stdout.writelines(difflib.unified_diff(expected.splitlines(True),
                                               got.splitlines(True), "expected", "got"))
    sys.exit(1)
if resumed < 0:
    print("the start-up did not go on after the continue")
    sys.exit(1)
print("ok")
