#!/usr/bin/env python3
"""The PaX protections on the booted board: the first program of a root
image prints its answers and the probes of three children it runs by exec
(one without randomisation, two with it); the lines are compared with the
write-or-execute rule and the randomisation's ranges.

    pax_board_test.py BUILD_DIR PROGRAM MKROOTIMG
"""

import os
import subprocess
import sys
import tempfile

build, program, mkroot = sys.argv[1:4]
EACCES = 13

with tempfile.TemporaryDirectory() as tmp:
    disk = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, disk, program], check=True)
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
out = p.stdout.decode(errors="replace").replace("\r", "")
failures = []
if "pax: done\n" not in out:
    failures.append("run: status %d\n%s\n--- console ---\n%s"
                    % (p.returncode, p.stderr.decode(errors="replace")[-2000:], out))


def words(label):
    for line in out.splitlines():
        if line.startswith(label + " "):
            return [int(w, 16) for w in line[len(label) + 1:].split()]
    failures.append("missing %r" % label)
    return None


def expect(label, want):
    got = words(label)
    if got is not None and got != want:
        failures.append("%s: got %s, want %s" % (label, got, want))


expect("nodes", [16, 12])
expect("nodes exec", [12, 1])
expect("default rwx", [1, 0])
expect("default back to rwx", [0, 0])
expect("set mprotect.global", [0, 0])
expect("global rwx then rx", [1, 0x1234])
expect("global rx then rw", [1, EACCES])
expect("global rx then r", [0, 0])
expect("set aslr.global", [0, 0])

probes = [[int(w, 16) for w in l.split()[1:]] for l in out.splitlines()
          if l.startswith("probe ")]
if len(probes) != 3:
    failures.append("probes: %r" % probes)
else:
    base = probes[0]
    for n, pr in enumerate(probes):
        anon, fixed, hint, sp = pr
        if fixed != 0x30000000 or hint != 0x38000000:
            failures.append("probe %d: fixed %#x, hint %#x" % (n, fixed, hint))
    for n, pr in enumerate(probes[1:], 1):
        d = pr[0] - base[0]
        if d % 4096 or not 0 <= d < 256 << 20:
            failures.append("probe %d: mapping moved by %#x" % (n, d))
        s = base[3] - pr[3]
        if s % 4096 or not 0 <= s < 16 << 20:
            failures.append("probe %d: stack moved by %#x" % (n, s))
    if probes[1][0] == probes[2][0] and probes[1][3] == probes[2][3]:
        failures.append("two randomised execs placed everything alike: %r" % probes)

if failures:
    print("\n".join(failures))
    sys.exit(1)
