#!/usr/bin/env python3
"""A tone from a program on the booted VOZAVEZ: the first program, from the
card in the MMC slot, plays 200 periods of a 500 Hz tone at 8000 Hz,
16-bit stereo, through /dev/audio and drains it. The AC'97 controller's
model writes the frames it took to a WAV file, read back with python's
wave: the format, the tone recomputed here, then only silence.

    vozavez_audio_test.py IMAGE PROGRAM MKROOTIMG
"""

import math
import os
import subprocess
import sys
import tempfile
import wave

image, prog, mkroot = sys.argv[1:4]
failures = []
period = []
for k in range(16):
    x = 2 * math.pi * k / 16
    period.append((round(12000 * math.sin(x)), round(9000 * math.cos(x))))
want = period * 200

with tempfile.TemporaryDirectory() as tmp:
    root, wav = os.path.join(tmp, "root.img"), os.path.join(tmp, "out.wav")
    subprocess.run([mkroot, root, prog], check=True, capture_output=True)
    p = subprocess.run([image, "--quiet-end", "3", "--disk", root, "--bootargs",
                        "expansion=basix", "--board-opt", "acu-wav=" + wav],
                       input=b"ld0e\n\n\n\n", capture_output=True, timeout=240)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    lines = out.split("\n")
    for a in ["open 0", "set 0", "wrote %d" % (len(want) * 4), "drain 0", "close 0",
              "audio: done"]:
        if a not in lines:
            failures.append("missing %r" % a)
    if "panic" in out:
        failures.append("a panic")
    frames = []
    if not os.path.exists(wav):
        failures.append("no WAV file")
    else:
        with wave.open(wav, "rb") as w:
            fmt = (w.getnchannels(), w.getsampwidth(), w.getframerate())
            if fmt != (2, 2, 8000):
                failures.append("format %r" % (fmt,))
            data = w.readframes(w.getnframes())
        for i in range(0, len(data) - 3, 4):
            frames.append((int.from_bytes(data[i:i + 2], "little", signed=True),
                           int.from_bytes(data[i + 2:i + 4], "little", signed=True)))
    # Silence may come first (the ring before the first block); the tone
    # then comes whole, and only silence after it.
    at = 0
    while at < len(frames) and frames[at] == (0, 0):
        at += 1
    if frames[at:at + len(want)] != want:
        failures.append("the tone differs from frame %d (%d frames)" % (at, len(frames)))
    rest = frames[at + len(want):]
    if any(f != (0, 0) for f in rest):
        failures.append("sound after the tone")

if failures:
    print("\n".join(failures))
    print(out[-3000:])
    sys.exit(1)
