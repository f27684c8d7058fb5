#!/usr/bin/env python3
"""USB MIDI on the booted board: the MIDI model (sim/dev/usb/midi_dev.*)
on a root port, the MIDI class over the driver; the root image's first
program (tests/userprog/umidi_prog.c) writes a stream of messages to
/dev/rmidi0 and reads the two notes the model holds. tshark decodes the
event packets of the USB capture; they must be the USB-MIDI encoding of
the stream that python makes here from the class rules (a code index by
message kind, system exclusive in threes, running status written out).
python3-mido is not used.

    umidi_board_test.py BUILD_DIR PROGRAM MKROOTIMG
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "tools"))
from hostpeer import capture  # noqa: E402

build, prog, mkroot = sys.argv[1:4]
IMAGE = os.path.join(build, "zorvex-DE2120-wd0e")
failures = []

MESSAGES = [
    [0x90, 0x3c, 0x40], [0x90, 0x3e, 0x41], [0x80, 0x3c, 0x00], [0xc5, 0x07],
    [0xb1, 0x07, 0x64], [0xf2, 0x10, 0x02], [0xf0, 0x7d, 0x01, 0x02, 0x03, 0xf7], [0xf8],
]


def packets(msg, cable=0):
    """The USB-MIDI event packets of one message: (cable, CIN, 3 bytes)."""
    s = msg[0]
    if s == 0xf0:
        out = []
        rest = list(msg)
        while len(rest) > 3:
            out.append((cable, 4, rest[:3]))
            rest = rest[3:]
        out.append((cable, {1: 5, 2: 6, 3: 7}[len(rest)], rest + [0] * (3 - len(rest))))
        return out
    if s >= 0xf8:
        return [(cable, 0xf, [s, 0, 0])]
    if s >= 0xf0:
        return [(cable, {1: 5, 2: 2, 3: 3}[len(msg)], msg + [0] * (3 - len(msg)))]
    return [(cable, s >> 4, msg + [0] * (3 - len(msg)))]


def expect(lines, want):
    at = 0
    for w in want:
        if w not in lines[at:]:
            failures.append("missing after line %d: %r" % (at, w))
            return False
        at = lines.index(w, at) + 1
    return True


if not capture.have_tshark():
    print("tshark is not installed")
    sys.exit(1)

with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    pcap = os.path.join(tmp, "usb.pcap")
    subprocess.run([mkroot, root, prog], check=True)
    p = subprocess.run([IMAGE, "--disk", root, "--usb", "0.1=umidi", "--usb-pcap", pcap],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    lines = out.split("\n")
    if p.returncode != 0:
        failures.append("status %d %s" % (p.returncode, p.stderr.decode()[-1500:]))
    expect(lines, [
        "umidi0 at uhub0 port 1 configuration 1 interface 0",
        "umidi0: Zorvex MIDI, rev 2.00/1.00, addr 2",
        "umidi0: (genuine USB-MIDI)",
        "umidi0: out=2, in=2",
        "midi0 at umidi0: <0 >0 on umidi0",
        "midi1 at umidi0: <1 >1 on umidi0",
    ])
    expect(lines, ["open 0", "wrote 23",
                   "read " + " ".join("%08x " % b for b in [0x90, 0x3c, 0x40, 0x80, 0x3c, 0x00]),
                   "close 0", "umidi: done"])
    # The bulk OUT transfers' events, in order.
    rows = capture.rows(pcap, "usbaudio.midi.event && usb.urb_type == 'S' && "
                        "usb.endpoint_address == 0x01",
                        ["usbaudio.midi.cable_number", "usbaudio.midi.code_index",
                         "usbaudio.midi.event"])
    got = []
    for cables, cins, events in rows:
        for c, k, e in zip(cables.split(","), cins.split(","), events.split(",")):
            # The message's bytes as hex, without the packet's padding.
            b = list(bytes.fromhex(e.replace(":", "")))
            got.append((int(c, 0), int(k, 0), b + [0] * (3 - len(b))))
    want = [pk for m in MESSAGES for pk in packets(m)]
    if got != want:
        failures.append("events %r, want %r" % (got, want))
    if failures:
        sys.stdout.write(out[-3000:])

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
