"""The capture a board program printed as "hex bpf ..." lines (the
capture device's records: time, lengths, header length, frame, padded to
4 bytes) written as a pcap file of a link type, for tshark."""

import struct


def write_pcap(console, path, linktype):
    data = bytes.fromhex("".join(l.split(" ", 2)[2] for l in console.splitlines()
                                 if l.startswith("hex bpf ")))
    frames = []
    off = 0
    while off + 18 <= len(data):
        _sec, _usec, caplen, _datalen, hl = struct.unpack_from("<IIIIH", data, off)
        frames.append(data[off + hl:off + hl + caplen])
        off = (off + hl + caplen + 3) & ~3
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xa1b2c3d4, 2, 4, 0, 0, 65535, linktype))
        for i, fr in enumerate(frames):
            f.write(struct.pack("<IIII", i, 0, len(fr), len(fr)))
            f.write(fr)
    return frames
