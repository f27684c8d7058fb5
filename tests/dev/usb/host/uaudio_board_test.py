#!/usr/bin/env python3
"""USB audio on the booted board: the audio model (sim/dev/usb/uac_dev.*)
on a root port plays into a WAV file and records from one that python's
wave module wrote; the root image's first program
(tests/userprog/uaudio_prog.c) lists the mixer, sets a volume, plays a
second of a 1 kHz tone through /dev/sound and records 19200 bytes.

The tone is recomputed here with math.sin and must be in the model's WAV
sample for sample, between silence only; the recording's FNV-1a must be
that of the WAV the model recorded from. Without sox, python's wave,
struct and math make and check the signals.

    uaudio_board_test.py BUILD_DIR PROGRAM MKROOTIMG
"""

import math
import os
import struct
import subprocess
import sys
import tempfile
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "tools"))
from hostpeer import capture  # noqa: E402
from hostpeer.fnv import fnv1a  # noqa: E402

build, prog, mkroot = sys.argv[1:4]
IMAGE = os.path.join(build, "zorvex-DE2120-wd0e")
failures = []

ATTACH = [
    "uaudio0 at uhub0 port 1 configuration 1 interface 0",
    "uaudio0: Zorvex USB audio, rev 2.00/1.00, addr 2",
    "uaudio0: audio rev 1.00",
    "audio0 at uaudio0: full duplex, playback, capture, independent",
]
# Classes 0-3, then the driver's controls in unit order.
ANSWERS = [
    "open mixer 0",
    "control 0 outputs type 0 class 0",
    "control 3 record type 0 class 3",
    "control 4 speaker.mute type 1 class 0",
    "control 5 speaker type 3 class 0",
    "control 6 sel6-i8i5 type 1 class 3",
    "control 7 mix8-i4 type 3 class 3",
    "control 8 mix8-i5 type 3 class 3",
    "mixer write 0", "mixer read 0",
    # Levels 200 and 100 read back as 202 and 102 (the device's 1 dB
    # steps), whose average a one-channel read answers.
    "mono level 152",
    "open play 0", "set play 0", "wrote %d" % (100 * 441 * 4), "drain 0", "close play 0",
    "open record 0", "set record 0", "read 19200", "close record 0",
]


def tone():
    out = []
    for k in range(441):
        x = 2 * math.pi * 1000 * k / 44100
        out.append((round(12000 * math.sin(x + 0.3)), round(9000 * math.cos(x + 0.3))))
    return out * 100


def expect(lines, want):
    at = 0
    for w in want:
        if w not in lines[at:]:
            failures.append("missing after line %d: %r" % (at, w))
            return False
        at = lines.index(w, at) + 1
    return True


with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, prog], check=True)
    played = os.path.join(tmp, "played.wav")
    source = os.path.join(tmp, "source.wav")
    # What the model records from: a 48 kHz chirp-like ramp of two tones.
    frames = bytearray()
    for k in range(48000):
        frames += struct.pack("<hh", round(8000 * math.sin(2 * math.pi * 440 * k / 48000)),
                              round(5000 * math.sin(2 * math.pi * 3000 * k / 48000)))
    with wave.open(source, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(48000)
        w.writeframes(bytes(frames))
    pcap = os.path.join(tmp, "usb.pcap")
    p = subprocess.run([IMAGE, "--disk", root, "--usb",
                        "0.1=uaudio:play=%s:rec=%s" % (played, source), "--usb-pcap", pcap],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    lines = out.split("\n")
    if p.returncode != 0:
        failures.append("status %d %s" % (p.returncode, p.stderr.decode()[-1500:]))
    expect(lines, ATTACH)
    expect(lines, ANSWERS)
    want_fnv = "record fnv %08x " % fnv1a(bytes(frames[:19200]))
    if want_fnv not in lines:
        failures.append("recording: want %r" % want_fnv)
    expect(lines, ["uaudio: done"])

    with wave.open(played, "rb") as w:
        if (w.getnchannels(), w.getsampwidth(), w.getframerate()) != (2, 2, 44100):
            failures.append("WAV format %r" % ((w.getnchannels(), w.getsampwidth(),
                                                w.getframerate()),))
        data = w.readframes(w.getnframes())
    got = list(struct.iter_unpack("<hh", data))
    want = tone()
    first = next((i for i, f in enumerate(got) if f != (0, 0)), len(got))
    if got[first:first + len(want)] != want:
        bad = next((i for i in range(len(want)) if first + i >= len(got) or
                    got[first + i] != want[i]), None)
        failures.append("the tone differs from frame %r on (it starts at %d of %d)" %
                        (bad, first, len(got)))
    elif any(f != (0, 0) for f in got[first + len(want):]):
        failures.append("sound after the tone")
    # tshark reads the class descriptors the driver was given: revision
    # 1.00, the three input terminals, the feature unit on terminal 1.
    if capture.have_tshark():
        rev = set(r[0] for r in capture.rows(pcap, "usbaudio.ac_if_hdr.bcdADC",
                                             ["usbaudio.ac_if_hdr.bcdADC"]))
        if rev != {"1"} and rev != {"0x0100"}:
            failures.append("tshark: bcdADC %r" % rev)
        types = capture.rows(pcap, "usbaudio.ac_if_input.wTerminalType",
                             ["usbaudio.ac_if_input.wTerminalType"])
        if not types or set(types[0][0].split(",")) != {"0x0101", "0x0201", "0x0603"}:
            failures.append("tshark: input terminals %r" % types)
        fu = capture.rows(pcap, "usbaudio.ac_if_fu.bUnitID",
                          ["usbaudio.ac_if_fu.bUnitID", "usbaudio.ac_if_fu.bSourceID"])
        if not fu or fu[0] != ["2", "1"]:
            failures.append("tshark: feature unit %r" % fu)
    if failures:
        sys.stdout.write(out[-3000:])

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
