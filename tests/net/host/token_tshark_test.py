#!/usr/bin/env python3
"""Token-ring frames as the framing layer sends them, read by tshark from a
capture of link type IEEE 802: the 802.5 header, the routing field, LLC and
SNAP must decode as the layer meant them."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

TEST = sys.argv[1]
if shutil.which("tshark") is None:
    print("tshark missing")
    sys.exit(77)

# Each test body in a process of its own, as the runner has them.
frames = []
for name in ["broadcast_routing_follows_link0_and_link1", "arp_rarp_and_raw_frames",
             "arp_reply_goes_back_the_way_the_request_came"]:
    out = subprocess.run([TEST, f"--gtest_filter=token.{name}"],
                         capture_output=True, text=True, timeout=60)
    if out.returncode != 0:
        print(out.stdout, out.stderr)
        sys.exit(1)
    frames += [bytes.fromhex(l.split()[1]) for l in out.stderr.splitlines()
               if l.startswith("token-frame ")]
assert len(frames) == 11, len(frames)

with tempfile.TemporaryDirectory() as d:
    cap = os.path.join(d, "tr0.pcap")
    with open(cap, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xa1b2c3d4, 2, 4, 0, 0, 65535, 6))
        for i, fr in enumerate(frames):
            f.write(struct.pack("<IIII", i, 0, len(fr), len(fr)))
            f.write(fr)
    fields = ["tr.ac", "tr.fc", "tr.dst", "tr.sr", "tr.rif_bytes", "tr.broadcast",
              "llc.dsap", "llc.type", "arp.hw.type"]
    cmd = ["tshark", "-r", cap, "-T", "fields", "-E", "separator=|"]
    for x in fields:
        cmd += ["-e", x]
    res = subprocess.run(cmd, capture_output=True, text=True, timeout=60,
                         env=dict(os.environ, HOME=d))
    assert res.returncode == 0, res.stderr
    rows = [dict(zip(fields, l.split("|"))) for l in res.stdout.splitlines()]
assert len(rows) == len(frames), (len(rows), len(frames))

def check(i, **want):
    row = rows[i]
    for k, v in want.items():
        got = row[k.replace("_", ".", 1).replace("hw_type", "hw.type")]
        assert got == v, f"frame {i}: {k} {got!r} != {v!r} ({row})"

# The broadcast cases: link0+link1, link0, link1 alone, none.
for i in range(4):
    check(i, tr_ac="0x10", tr_fc="0x40", tr_dst="ff:ff:ff:ff:ff:ff", llc_type="0x0800",
          llc_dsap="0xaa")
check(0, tr_sr="1", tr_rif_bytes="2", tr_broadcast="128")   # all-routes explorer (0x82 & 0xE0)
check(1, tr_sr="1", tr_rif_bytes="2", tr_broadcast="192")   # single-route explorer (0xC2 & 0xE0)
check(2, tr_sr="0")
check(3, tr_sr="0")
# ARP and reverse ARP, hardware type IEEE 802.
for i, t in zip(range(4, 8), ["0x0806", "0x0806", "0x8035", "0x8035"]):
    check(i, llc_type=t, arp_hw_type="6", tr_sr="0")
# A raw frame of type 0 has no LLC; a group one carries the explorer.
check(8, tr_dst="10:00:5a:00:00:02", llc_dsap="0x45", llc_type="")  # the data itself
check(9, tr_sr="1", llc_type="0x0806")
# The ARP reply kept its request's 6-byte routing field.
check(10, tr_dst="10:00:5a:00:00:02", tr_sr="1", tr_rif_bytes="6", llc_type="0x0806")
print(f"{len(rows)} frames decoded as sent")
