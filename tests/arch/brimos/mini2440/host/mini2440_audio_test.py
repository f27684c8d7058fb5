#!/usr/bin/env python3
"""A tone through the booted MINI2440's /dev/audio: the first program opens
the device (a second open is refused with EBUSY, 96000 Hz with EINVAL),
plays half a second of a 441 Hz sine at 44100 Hz, 16-bit stereo, the right
channel at half the left's level, and drains it. The I2S model writes what
the DMA controller fed its FIFO to a WAV file, which python's wave module
reads: its format, the tone's samples in order and the frequency from the
zero crossings; whatever follows the tone is silence.

    mini2440_audio_test.py IMAGE PROGRAM MKROOTIMG
"""

import math
import os
import struct
import subprocess
import sys
import tempfile
import wave

image, prog, mkroot = sys.argv[1:4]
RATE, FRAMES, HZ = 44100, 22050, 441
failures = []


def expected():
    out = []
    for i in range(FRAMES):
        v = round(12000 * math.sin(2 * math.pi * (i % 100) / 100))
        out.append((v, int(v / 2)))
    return out


with tempfile.TemporaryDirectory() as tmp:
    root, wav = os.path.join(tmp, "root.img"), os.path.join(tmp, "out.wav")
    subprocess.run([mkroot, root, prog], check=True, capture_output=True)
    env = dict(os.environ, ZORVEX_MINI2440_I2S_WAV=wav)
    p = subprocess.run([image, "--quiet-end", "2", "--disk", root], input=b"",
                       capture_output=True, timeout=240, env=env)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    lines = out.split("\n")
    for want in ["ssiis0 at ssio0", "udassio0 at ssiis0", "audio0 at udassio0"]:
        if not any(l.startswith(want) for l in lines):
            failures.append("no line %r" % want)
    answers = ["open 0", "second open -16", "rate 96000 -22", "rate 44100 0",
               "written %d" % (FRAMES * 4), "drain 0", "close 0",
               "audio: done"]
    for a in answers:
        if a not in lines:
            failures.append("missing %r" % a)
    if "panic" in out:
        failures.append("panic")
    if not os.path.exists(wav):
        failures.append("no WAV file")
    else:
        with wave.open(wav, "rb") as w:
            fmt = (w.getnchannels(), w.getsampwidth(), w.getframerate())
            n = w.getnframes()
            data = w.readframes(n)
        if fmt != (2, 2, RATE):
            failures.append("format %r" % (fmt,))
        frames = list(struct.iter_unpack("<hh", data))
        if len(frames) < FRAMES:
            failures.append("%d frames, want at least %d" % (len(frames), FRAMES))
        else:
            # The tone may follow silence the layer played before the first
            # block was full: it starts at the first sample that is not zero,
            # one sample after its own zero.
            start = next((i for i, f in enumerate(frames) if f != (0, 0)), 0) - 1
            start = max(start, 0)
            tone = frames[start:start + FRAMES]
            if tone != expected():
                bad = sum(1 for a, b in zip(tone, expected()) if a != b)
                failures.append("%d of %d frames differ from the tone (from %d)" %
                                (bad, FRAMES, start))
            rest = frames[:start] + frames[start + FRAMES:]
            if any(f != (0, 0) for f in rest):
                failures.append("sound outside the tone")
            left = [f[0] for f in tone]
            crossings = sum(1 for a, b in zip(left, left[1:]) if (a < 0) != (b < 0))
            got = crossings / 2 / (FRAMES / RATE)
            if abs(got - HZ) > 2:
                failures.append("%.1f Hz from the zero crossings, want %d" % (got, HZ))
    if failures:
        print(out[-3000:])
        print(p.stderr.decode(errors="replace")[-1000:])
        for f in failures:
            print("FAIL:", f)
        sys.exit(1)
    print("ok")
