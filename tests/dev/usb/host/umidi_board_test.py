#!/usr/bin/env python3
"""USB MIDI on the booted board: the MIDI model (sim/dev/usb/midi_dev.*)
on a root port, the MIDI class over the driver; the root image's first
program (tests/userprog/umidi_prog.c) writes a stream of messages to
/dev/rmidi0 and reads the two notes the model holds. tshark decodes the
event packets of the USB capture; they must be the USB-MIDI encoding of
the stream that python makes here from the class rules (a code index by
message kind, system exclusive in threes, running status written out).
Then a whole standard MIDI file made and read back by python3-mido: the
program writes the file's messages, and the packets must be those of
mido's messages in order.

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

def run(tmp, song=None):
    """Boots the board with the program (and /song); returns the console's
    lines and the bulk OUT transfers' events in order."""
    root = os.path.join(tmp, "root.img")
    pcap = os.path.join(tmp, "usb.pcap")
    subprocess.run([mkroot, root, prog], check=True)
    if song is not None:
        path = os.path.join(tmp, "song")
        with open(path, "wb") as f:
            f.write(song)
        subprocess.run(["debugfs", "-w", "-R", "write %s song" % path,
                        root + "?offset=%d" % (2048 * 512)], check=True, capture_output=True)
    p = subprocess.run([IMAGE, "--disk", root, "--usb", "0.1=umidi", "--usb-pcap", pcap],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    if p.returncode != 0:
        failures.append("status %d %s" % (p.returncode, p.stderr.decode()[-1500:]))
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
    return out, got


def mido_song(tmp):
    """A type-1 file of two tracks written by mido and read back by it:
    notes on several channels, every channel message kind, a long system
    exclusive message, tempo and name meta events (which stay in the
    file). Returns the messages' bytes in the order mido plays them."""
    try:
        import mido
    except ImportError:
        sys.path.append("/usr/lib/python3/dist-packages")
        import mido
    mid = mido.MidiFile(type=1)
    a, b = mido.MidiTrack(), mido.MidiTrack()
    mid.tracks += [a, b]
    a.append(mido.MetaMessage("track_name", name="zorvex", time=0))
    a.append(mido.MetaMessage("set_tempo", tempo=400000, time=0))
    a.append(mido.Message("program_change", channel=2, program=19, time=0))
    for i in range(40):
        a.append(mido.Message("note_on", channel=i % 3, note=40 + i, velocity=1 + i, time=5))
        a.append(mido.Message("note_off", channel=i % 3, note=40 + i, velocity=64, time=7))
    a.append(mido.Message("sysex", data=list(range(1, 40)), time=3))
    b.append(mido.Message("control_change", channel=9, control=7, value=100, time=1))
    b.append(mido.Message("pitchwheel", channel=15, pitch=-4096, time=11))
    b.append(mido.Message("aftertouch", channel=4, value=33, time=13))
    b.append(mido.Message("polytouch", channel=5, note=60, value=90, time=17))
    b.append(mido.Message("songpos", pos=300, time=19))
    path = os.path.join(tmp, "song.mid")
    mid.save(path)
    return [m.bytes() for m in mido.MidiFile(path) if not m.is_meta]


with tempfile.TemporaryDirectory() as tmp:
    out, got = run(tmp)
    lines = out.split("\n")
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
    want = [pk for m in MESSAGES for pk in packets(m)]
    if got != want:
        failures.append("events %r, want %r" % (got, want))
    if failures:
        sys.stdout.write(out[-3000:])

with tempfile.TemporaryDirectory() as tmp:
    song = mido_song(tmp)
    out, got = run(tmp, bytes(b for m in song for b in m))
    expect(out.split("\n"), ["open 0", "wrote %d" % sum(len(m) for m in song), "close 0",
                              "umidi: done"])
    want = [pk for m in song for pk in packets(m)]
    if got != want:
        bad = next((i for i, (g, w) in enumerate(zip(got, want)) if g != w), min(len(got), len(want)))
        failures.append("song: %d events, want %d; first difference at %d: %r, want %r" % (
            len(got), len(want), bad, got[bad:bad + 3], want[bad:bad + 3]))
    if failures:
        sys.stdout.write(out[-3000:])

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
