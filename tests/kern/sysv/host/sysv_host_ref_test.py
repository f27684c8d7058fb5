#!/usr/bin/env python3
"""The board test's wanted answers against the host's own System V IPC:
the checks where the host's calls are a reference (tests/kern/sysv/host/
sysv_host_ref.c, built natively) must give what the board test wants.

    sysv_host_ref_test.py HOST_PROGRAM
"""

import re
import subprocess
import sys

import sysv_boot_test

def main():
    want = dict(sysv_boot_test.MSG + sysv_boot_test.SEM + sysv_boot_test.SHM)
    out = subprocess.run([sys.argv[1]], capture_output=True, text=True, timeout=60).stdout
    got = re.findall(r"^(.+): (-?\d+)$", out, re.M)
    failures = [(k, int(v), want.get(k)) for k, v in got if want.get(k) != int(v)]
    for k, v, w in failures:
        print("%s: host %d, board test wants %r" % (k, v, w))
    if not got:
        print("no answers from the host program")
    return 1 if failures or not got else 0


if __name__ == "__main__":
    sys.exit(main())
