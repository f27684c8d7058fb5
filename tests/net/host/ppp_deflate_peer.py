#!/usr/bin/env python3
"""Python's zlib as the other end of a PPP Deflate link (raw streams,
window 15, each packet ended by a sync flush whose 00 00 FF FF is not
sent).

    ppp_deflate_peer.py decode IN OUT   kernel frames in, stream bytes out
    ppp_deflate_peer.py encode IN OUT   plain frames in, compressed frames out

Records: decode input (u8 kind: 1 compressed frame, 0 a frame that went
uncompressed; u32 length; bytes), encode input and both outputs (u32
length; bytes). Lengths little-endian.
"""
import struct
import sys
import zlib

TAIL = b"\x00\x00\xff\xff"


def records(data, kinds):
    i = 0
    while i < len(data):
        kind = None
        if kinds:
            kind = data[i]
            i += 1
        n, = struct.unpack_from("<I", data, i)
        i += 4
        yield kind, data[i:i + n]
        i += n


def stream_bytes(frame):
    proto = frame[2] << 8 | frame[3]
    return frame[3:] if proto < 0x100 else frame[2:]


mode, src, dst = sys.argv[1:4]
data = open(src, "rb").read()
out = bytearray()
if mode == "decode":
    history = b""
    expect = 0
    for kind, frame in records(data, True):
        if kind == 0:
            history += stream_bytes(frame)
            expect = (expect + 1) & 0xffff
            continue
        assert frame[2:4] == b"\x00\xfd", frame[:4]
        seq = frame[4] << 8 | frame[5]
        assert seq == expect, (seq, expect)
        expect = (expect + 1) & 0xffff
        d = zlib.decompressobj(-15, zdict=history[-32768:]) if history else zlib.decompressobj(-15)
        got = d.decompress(frame[6:] + TAIL)
        history += got
        out += struct.pack("<I", len(got)) + got
else:
    c = zlib.compressobj(zlib.Z_DEFAULT_COMPRESSION, zlib.DEFLATED, -15, 8)
    for seq, (_, frame) in enumerate(records(data, False)):
        z = c.compress(stream_bytes(frame)) + c.flush(zlib.Z_SYNC_FLUSH)
        assert z.endswith(TAIL)
        f = frame[:2] + b"\x00\xfd" + struct.pack(">H", seq & 0xffff) + z[:-4]
        out += struct.pack("<I", len(f)) + f
open(dst, "wb").write(out)
