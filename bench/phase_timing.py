"""Timing of the phases of a benchmark program on the booted board or under
qemu-arm: a phase NAME is bracketed by the console lines "NAME-start" and
"NAME-done", which the host times as they arrive; a line "NAME-us N" (the
qemu-arm build timing itself) wins over the host's timing."""

import os
import select
import subprocess
import sys
import time


def timed(cmd, cwd, phases, timeout=600):
    """Runs cmd; returns ({phase: seconds}, console text, exit status)."""
    p = subprocess.Popen(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT)
    seen, text, end = {}, "", time.monotonic() + timeout
    while True:
        left = end - time.monotonic()
        if left <= 0:
            p.kill()
            break
        r, _, _ = select.select([p.stdout], [], [], left)
        if not r:
            continue
        chunk = os.read(p.stdout.fileno(), 65536)
        now = time.monotonic()
        if not chunk:
            break
        text += chunk.decode(errors="replace").replace("\r", "")
        for ph in phases:
            for m in (ph + "-start", ph + "-done"):
                if m not in seen and m in text:
                    seen[m] = now
    p.wait(timeout=60)
    out = {}
    for l in text.splitlines():
        w = l.split()
        if len(w) == 2 and w[0].endswith("-us") and w[0][:-3] in phases:
            out[w[0][:-3]] = int(w[1]) / 1e6
    for ph in phases:
        if ph not in out and ph + "-done" in seen and ph + "-start" in seen:
            out[ph] = seen[ph + "-done"] - seen[ph + "-start"]
    if p.returncode != 0 or any(ph not in out for ph in phases):
        sys.stderr.write(text[-3000:])
    return out, text, p.returncode
