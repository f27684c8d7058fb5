#!/usr/bin/env python3
"""bench_ucom_loop's copy counts on a 1 MB run, held to what each path must
do with every payload byte: cross the user boundary twice, pass the
controller out and in, and on the terminal path enter the output queue,
leave it by one copy into a transfer buffer, and enter and leave the input
queue; ugen touches no queue. The result line must be in the convention and its figures the sums
over the payload.

    ucom_loop_copies_test.py BENCH SOURCE"""
import os
import re
import subprocess
import sys

bench, src = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(src, "bench"))
import benchlib  # noqa: E402

r = subprocess.run([bench, "--copies-of=1000000"], capture_output=True, text=True, timeout=100)
failures = []
if r.returncode != 0:
    sys.exit("bench_ucom_loop ended %d: %s %s" % (r.returncode, r.stdout, r.stderr))
phases = {}
for m in re.finditer(r"^(ucom|ugen) phase of (\d+) bytes, bytes copied: (.*)$", r.stderr, re.M):
    sites = dict((k, int(v)) for k, v in (s.split() for s in m.group(3).split(", ")))
    phases[m.group(1)] = (int(m.group(2)), sites)
if sorted(phases) != ["ucom", "ugen"]:
    sys.exit("no copy counts for both phases on standard error: %r" % r.stderr)

for name, (p, s) in phases.items():
    if p < 1000000:
        failures.append("%s moved %d bytes, under the 1 MB asked" % (name, p))
    if s["uio"] != 2 * p:
        failures.append("%s: %d bytes across the user boundary, not 2 x %d" % (name, s["uio"], p))
    # The FTDI model heads each packet in with its status bytes.
    if not 2 * p <= s["dma"] <= 2 * p + p // 8:
        failures.append("%s: %d bytes of DMA for 2 x %d" % (name, s["dma"], p))
p, s = phases["ucom"]
if s["clist"] != 3 * p:
    failures.append("ucom: %d bytes through the queues, not 3 x %d" % (s["clist"], p))
if s["ucom"] != p:
    failures.append("ucom: %d bytes into transfer buffers, not %d" % (s["ucom"], p))
p, s = phases["ugen"]
if s["clist"] != 0 or s["ucom"] != 0:
    failures.append("ugen went through the queues or the serial layer: %r" % s)
if s["usbd"] != 2 * p:
    failures.append("ugen: %d bytes between transfer and DMA buffers, not 2 x %d" % (s["usbd"], p))

lines = [l for l in r.stdout.splitlines() if "copied per byte" in l]
if len(lines) != 1 or benchlib.check(lines):
    failures.append("no one conventional copies line: %r" % r.stdout)
else:
    m = re.search(r": ([\d.]+) bytes; ugen bulk loopback ([\d.]+) bytes;", lines[0])
    for got, name in zip(m.groups() if m else (), ("ucom", "ugen")):
        p, s = phases[name]
        want = sum(s.values()) / p
        if abs(float(got) - want) > 0.01 * want:
            failures.append("%s: %s bytes per byte, the counts give %.4f" % (name, got, want))
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
