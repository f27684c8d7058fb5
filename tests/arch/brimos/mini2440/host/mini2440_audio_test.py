#!/usr/bin/env python3
"""A tone through the booted MINI2440's /dev/audio: the first program opens
the device (a second open is refused with EBUSY, 96000 Hz with EINVAL),
plays half a second of a 441 Hz sine at 44100 Hz, 16-bit stereo, the right
channel at half the left's level, and drains it; by then all it wrote has
played, the last partial block too. The I2S model writes what
the DMA controller fed its FIFO to a WAV file, which python's wave module
reads: its format, the tone's samples in order and the frequency from the
zero crossings; whatever follows the tone is silence. The codec's L3
bytes, as the board model decodes them from port B, read as the UDA1341
takes them: status 0 with the 384 fs clock and the MSB-justified format,
the DAC alone powered while playing, 44.1 kHz de-emphasis in the DATA0
mode byte, and everything powered down by the close.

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
    p = subprocess.run([image, "--quiet-end", "2", "--disk", root, "--board-opt", "i2s-wav=" + wav,
                        "--board-opt", "l3-trace=1"], input=b"", capture_output=True, timeout=240)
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
    # The drain waits for every written byte, the last partial block too:
    # what has played then covers them, padded to whole blocks, with at
    # most one block of silence after; the offset is the block after the
    # one playing.
    got = {}
    for l in lines:
        k, _, v = l.rpartition(" ")
        if k in ("played", "offset", "block", "ring") and v.isdigit():
            got[k] = int(v)
    if len(got) != 4 or got["block"] == 0:
        failures.append("no position after the drain: %r" % got)
    else:
        bs, written = got["block"], FRAMES * 4
        whole = (written + bs - 1) // bs * bs
        if not whole <= got["played"] <= whole + bs:
            failures.append("played %d after the drain, %d written in %d-byte blocks"
                            % (got["played"], written, bs))
        # The ring in use is the buffer's whole blocks.
        ring = got["ring"] // bs * bs
        off = got["played"] % ring + bs
        if got["offset"] != (0 if off >= ring else off):
            failures.append("offset %d for %d played" % (got["offset"], got["played"]))
    # The L3 transfers: an address byte and the data bytes after it.
    l3 = []
    for l in p.stderr.decode(errors="replace").splitlines():
        if l.startswith("l3: addr "):
            l3.append((int(l.split()[2], 16), []))
        elif l.startswith("l3: data ") and l3:
            l3[-1][1].append(int(l.split()[2], 16))
    STATUS, DATA0 = 0x16, 0x14
    status0 = [d[0] for a, d in l3 if a == STATUS and d and d[0] & 0x80 == 0]
    status1 = [d[0] for a, d in l3 if a == STATUS and d and d[0] & 0x80]
    modes = [b for a, d in l3 if a == DATA0 for b in d if b & 0xe0 == 0x80]
    # System clock bits 5-4 = 01 (384 fs), format bits 3-1 = 100 (MSB).
    if 0x18 not in status0:
        failures.append("no status 0 byte for 384 fs, MSB-justified: %r" % status0)
    if len(status1) < 2 or status1[-2] & 0x03 != 0x01 or status1[-1] & 0x03 != 0:
        failures.append("power bits while playing and after the close: %r" % status1)
    if not modes or (modes[-1] >> 3) & 3 != 2:
        failures.append("DATA0 mode bytes %r: no 44.1 kHz de-emphasis last" % modes)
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
