#!/usr/bin/env python3
"""What the audio tests compare the kernel's output with.

  audio_oracle.py g711 OUT
      768 lines: the 256 mu-law bytes decoded, the 256 A-law bytes decoded
      (both by audioop), then for i in 0..255 the mu-law and A-law codes
      audioop gives (i - 128) * 256 as "MU AL".
  audio_oracle.py rate IN OUT FROMRATE TORATE CIN COUT PREC VALID BE
      IN (signed linear frames) through a plain transcription of the rate
      and channel converter's loop, written to OUT.
  audio_oracle.py play IN OUT
      mu-law 8000 Hz mono as the play path makes it for 16-bit stereo
      48000 Hz hardware: decoded to 16 bits, then the rate converter.
  audio_oracle.py record IN OUT
      16-bit stereo 48000 Hz as the record path makes it for a mu-law
      8000 Hz mono reader: the rate converter, then the high byte encoded.
  audio_oracle.py sine OUT FRAMES
      a 16-bit stereo 48000 Hz test signal: 440 Hz left, 1000 Hz right.
"""
import math
import struct
import sys
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import audioop


def frames_of(data, prec, ch, be):
    k = prec // 8
    order = "big" if be else "little"
    n = len(data) // (k * ch)
    out = []
    for f in range(n):
        fr = []
        for c in range(ch):
            off = (f * ch + c) * k
            fr.append(int.from_bytes(data[off:off + k], order, signed=True))
        out.append(fr)
    return out


def bytes_of(frames, prec, be):
    k = prec // 8
    order = "big" if be else "little"
    mask = (1 << prec) - 1
    return b"".join((v & mask).to_bytes(k, order) for fr in frames for v in fr)


def map_channels(fr, cin, cout):
    if cin == 2 and cout == 1:
        return [int((fr[0] + fr[1]) / 2)]
    if cout >= cin:
        out = list(fr)
        if cin == 1 and cout > 1:
            out.append(fr[0])
        return (out + [0] * cout)[:cout]
    return fr[:cout]


def top_bits(n):
    return 0 if n == 0 else (0xffffffff << (32 - n)) & 0xffffffff


def signed32(v):
    v &= 0xffffffff
    return v - (1 << 32) if v & 0x80000000 else v


def rate(frames, fr_rate, to_rate, cin, cout, prec, valid):
    out = []
    if fr_rate == to_rate:
        return [map_channels(f, cin, cout) for f in frames]
    if to_rate < fr_rate:
        count = 0
        for f in frames:
            count += to_rate
            if count >= fr_rate:
                count -= fr_rate
                out.append(map_channels(f, cin, cout))
        return out
    count = fr_rate + to_rate
    prev = [0] * cin
    nxt = [0] * cin
    i = 0
    while True:
        if count >= to_rate:
            if i == len(frames):
                break
            count -= to_rate
            prev = nxt
            nxt = frames[i]
            i += 1
        ratio = (count * 256) // to_rate
        fr = []
        for c in range(cin):
            v = (nxt[c] * ratio + prev[c] * (256 - ratio)) >> 8
            if prec == 32:
                v = signed32(v & top_bits(valid))
            fr.append(v)
        out.append(map_channels(fr, cin, cout))
        count += fr_rate
    return out


def ulaw_decode16(data):
    return frames_of(audioop.ulaw2lin(data, 2), 16, 1, False)


def ulaw_encode_msb(v):
    # The kernel's encoder takes the most significant byte only.
    return audioop.lin2ulaw(struct.pack("<h", (v >> 8) * 256), 2)


def main():
    cmd = sys.argv[1]
    if cmd == "g711":
        with open(sys.argv[2], "w") as f:
            for i in range(256):
                f.write("%d\n" % struct.unpack("<h", audioop.ulaw2lin(bytes([i]), 2))[0])
            for i in range(256):
                f.write("%d\n" % struct.unpack("<h", audioop.alaw2lin(bytes([i]), 2))[0])
            for i in range(256):
                v = struct.pack("<h", (i - 128) * 256)
                f.write("%d %d\n" % (audioop.lin2ulaw(v, 2)[0], audioop.lin2alaw(v, 2)[0]))
    elif cmd == "rate":
        src, dst = sys.argv[2], sys.argv[3]
        fr_rate, to_rate, cin, cout, prec, valid, be = map(int, sys.argv[4:11])
        frames = frames_of(open(src, "rb").read(), prec, cin, be)
        out = rate(frames, fr_rate, to_rate, cin, cout, prec, valid)
        open(dst, "wb").write(bytes_of(out, prec, be))
    elif cmd == "play":
        frames = ulaw_decode16(open(sys.argv[2], "rb").read())
        out = rate(frames, 8000, 48000, 1, 2, 16, 16)
        open(sys.argv[3], "wb").write(bytes_of(out, 16, False))
    elif cmd == "record":
        frames = frames_of(open(sys.argv[2], "rb").read(), 16, 2, False)
        out = rate(frames, 48000, 8000, 2, 1, 16, 16)
        open(sys.argv[3], "wb").write(b"".join(ulaw_encode_msb(f[0]) for f in out))
    elif cmd == "sine":
        n = int(sys.argv[3])
        frames = [[int(12000 * math.sin(2 * math.pi * 440 * t / 48000)),
                   int(9000 * math.sin(2 * math.pi * 1000 * t / 48000))] for t in range(n)]
        open(sys.argv[2], "wb").write(bytes_of(frames, 16, False))
    else:
        sys.exit("unknown command " + cmd)


main()
