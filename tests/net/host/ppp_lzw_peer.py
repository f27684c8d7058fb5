#!/usr/bin/env python3
"""A model of PPP's LZW compressor (CCP option 21) written from its
description, as the other end of the kernel's: codes from 9 bits to the
maximum width, MSB first, fill bits of ones, a sequence number per packet,
CLEAR at the end of a packet when the ratio check says so; the dictionary
is a plain map (a code reused after CLEAR replaces what held it).

    ppp_lzw_peer.py BITS decode IN OUT   kernel frames in, payloads out
    ppp_lzw_peer.py BITS encode IN OUT   plain frames in, frames out

Records: u8 kind (1 compressed, 0 sent uncompressed), u32 length (little
endian), bytes; decode output: u32 length, bytes (the protocol's low byte
and the payload), then 0xFFFFFFFF and the number of CLEARs seen.
"""
import struct
import sys

CLEAR, RATIO_MAX, CHECK_GAP = 256, 0x7fffff, 10000


class Lzw:
    def __init__(self, bits):
        self.maxmax = (1 << bits) - 1
        self.seq = 0
        self.clear()

    def clear(self):
        self.max_ent, self.n_bits = 256, 9
        self.ratio = self.bytes_out = self.in_count = 0
        self.checkpoint = CHECK_GAP
        self.codes = {}
        self.strings = {c: bytes([c]) for c in range(256)}

    def check(self):
        if self.in_count < self.checkpoint:
            return False
        if self.in_count >= RATIO_MAX or self.bytes_out >= RATIO_MAX:
            self.in_count -= self.in_count // 4
            self.bytes_out -= self.bytes_out // 4
        self.checkpoint = self.in_count + CHECK_GAP
        if self.max_ent >= self.maxmax:
            r = (self.in_count * 256) & 0xffffffff
            if self.bytes_out:
                r //= self.bytes_out
            if r < self.ratio or r < 256:
                self.clear()
                return True
            self.ratio = r
        return False

    def install(self, prefix, c):
        self.max_ent += 1
        self.codes[(prefix, c)] = self.max_ent
        self.strings[self.max_ent] = self.strings[prefix] + bytes([c])

    def parse(self, data, emit):
        """The compressor's walk; emit(code, width) for each code."""
        ent = data[0]
        for c in data[1:]:
            if (ent, c) in self.codes:
                ent = self.codes[(ent, c)]
                continue
            emit(ent, self.n_bits)
            if self.max_ent < self.maxmax:
                if self.max_ent >= (1 << self.n_bits) - 1:
                    self.n_bits += 1
                self.install(ent, c)
            ent = c
        emit(ent, self.n_bits)

    def grow_at_boundary(self):
        if self.max_ent >= (1 << self.n_bits) - 1 and self.max_ent < self.maxmax:
            self.n_bits += 1

    def compress(self, data):
        bits = []
        self.parse(data, lambda code, w: bits.append((code, w)))
        total = sum(w for _, w in bits)
        self.bytes_out += (total + 7) // 8
        self.in_count += len(data)
        width_now = self.n_bits
        cleared = self.check()
        if cleared:
            bits.append((CLEAR, width_now))
        else:
            self.grow_at_boundary()
        acc, n = 0, 0
        for code, w in bits:
            acc = (acc << w) | code
            n += w
        pad = (-n) % 8
        acc = (acc << pad) | ((1 << pad) - 1)
        return (acc.to_bytes((n + pad) // 8, "big") if n + pad else b"")

    def incomp(self, data):
        counted = [7]
        self.parse(data, lambda code, w: counted.__setitem__(0, counted[0] + w))
        self.bytes_out += counted[0] // 8
        self.in_count += len(data)
        self.check()
        self.grow_at_boundary()

    def decompress(self, codes_bytes):
        acc = int.from_bytes(codes_bytes, "big") if codes_bytes else 0
        nbits = len(codes_bytes) * 8
        pos = 0
        out = b""
        old = None
        while nbits - pos >= self.n_bits:
            code = (acc >> (nbits - pos - self.n_bits)) & ((1 << self.n_bits) - 1)
            pos += self.n_bits
            if code == CLEAR:
                self.clear()
                return out, True
            if code > self.max_ent:
                s = self.strings[old] + self.strings[old][:1]
            else:
                s = self.strings[code]
            out += s
            if old is not None and self.max_ent < self.maxmax:
                self.install(old, s[0])
                if self.max_ent >= (1 << self.n_bits) - 1 and self.max_ent < self.maxmax:
                    self.n_bits += 1
            old = code
        self.bytes_out += len(codes_bytes)
        self.in_count += len(out)
        self.check()
        return out, False


def records(data):
    i = 0
    while i < len(data):
        kind = data[i]
        n, = struct.unpack_from("<I", data, i + 1)
        yield kind, data[i + 5:i + 5 + n]
        i += 5 + n


bits, mode, src, dst = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
z = Lzw(bits)
out = bytearray()
clears = 0
for kind, frame in records(open(src, "rb").read()):
    if mode == "decode":
        if kind == 0:
            if 0x21 <= (frame[2] << 8 | frame[3]) <= 0xf9:
                z.seq += 1
                z.incomp(frame[3:])
            continue
        assert frame[2:4] == b"\x00\xfd"
        seq = frame[4] << 8 | frame[5]
        assert seq == z.seq, (seq, z.seq)
        z.seq = (z.seq + 1) & 0xffff
        got, cleared = z.decompress(frame[6:])
        clears += cleared
        out += struct.pack("<I", len(got)) + got
    else:
        data = frame[3:]
        codes = z.compress(data)
        f = frame[:2] + b"\x00\xfd" + struct.pack(">H", z.seq & 0xffff) + codes
        z.seq = (z.seq + 1) & 0xffff
        if len(codes) + 6 > len(frame):
            out += b"\x00" + struct.pack("<I", len(frame)) + frame
        else:
            out += b"\x01" + struct.pack("<I", len(f)) + f
if mode == "decode":
    # A last record: how many CLEARs came.
    out += struct.pack("<II", 0xffffffff, clears)
open(dst, "wb").write(out)
