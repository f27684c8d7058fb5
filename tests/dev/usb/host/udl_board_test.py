#!/usr/bin/env python3
"""The DisplayLink adapter on the booted board: the model
(sim/dev/usb/udl_dev.*) on a root port, its device memory in a file and
the USB traffic captured. The root image's first program
(tests/userprog/udl_prog.c) adds a screen, writes two lines and asks the
display for its kind, picture and video state.

Checked here, apart from the driver and the model: the EDID as it crossed
the bus (reassembled from tshark's fields) passes edid-decode --check; the
timing registers the driver wrote are those python computes from that
EDID's preferred timing with its own LFSR; python decodes the bulk command
stream from the capture into a picture equal to the model's memory; and
the picture shows the two lines in the tree's 8x16 font.

    udl_board_test.py BUILD_DIR PROGRAM MKROOTIMG
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TREE = os.path.join(HERE, "..", "..", "..", "..")
sys.path.insert(0, os.path.join(TREE, "tests", "tools"))
from hostpeer import capture  # noqa: E402

build, prog, mkroot = sys.argv[1:4]
IMAGE = os.path.join(build, "zorvex-DE2120-wd0e")
LINES = ["Hello from Zorvex", "udl0: 800x600, 16 bits"]
failures = []

if not capture.have_tshark() or shutil.which("edid-decode") is None:
    print("tshark and edid-decode are needed")
    sys.exit(1)


def lfsr(count):
    v = 0xFFFF
    for _ in range(count):
        bit = ((v >> 15) ^ (v >> 4) ^ (v >> 2) ^ (v >> 1)) & 1
        v = ((v << 1) | bit) & 0xFFFF
    return v


def dtd_mode(edid):
    """The first detailed timing of a base EDID block, by the EDID layout."""
    d = edid[54:72]
    clock = (d[0] | d[1] << 8) * 10
    ha, hb = d[2] | (d[4] >> 4) << 8, d[3] | (d[4] & 15) << 8
    va, vb = d[5] | (d[7] >> 4) << 8, d[6] | (d[7] & 15) << 8
    hso, hsw = d[8] | (d[11] >> 6) << 8, d[9] | ((d[11] >> 4) & 3) << 8
    vso, vsw = d[10] >> 4 | ((d[11] >> 2) & 3) << 4, (d[10] & 15) | (d[11] & 3) << 4
    return dict(clock=clock, hdisplay=ha, hsync_start=ha + hso, hsync_end=ha + hso + hsw,
                htotal=ha + hb, vdisplay=va, vsync_start=va + vso, vsync_end=va + vso + vsw,
                vtotal=va + vb, phsync=bool(d[17] & 2), pvsync=bool(d[17] & 4))


def timing_writes(m):
    """The register writes of the mode set, in order."""
    w, h = m["hdisplay"], m["vdisplay"]
    out = [(0xFF, 0)]

    def reg(r, v, n):
        for i in range(n):
            out.append((r + i, (v >> (8 * (n - 1 - i))) & 0xFF))
    reg(0x20, 0, 3)
    reg(0x23, w * 2, 3)
    reg(0x26, w * h * 2, 3)
    reg(0x29, w, 3)
    out += [(0xFF, 0xFF), (0xFF, 0), (0x00, 0)]
    hs, vs = m["htotal"] - m["hsync_start"], m["vtotal"] - m["vsync_start"]
    hp = m["hsync_end"] - m["hsync_start"] + 1
    vp = m["vsync_end"] - m["vsync_start"]
    ph, pv = m["phsync"], m["pvsync"]
    for r, v in [(0x01, lfsr(hs)), (0x03, lfsr(hs + w)), (0x05, lfsr(vs)), (0x07, lfsr(vs + h)),
                 (0x09, lfsr(m["htotal"] - 1)), (0x0B, lfsr(1 if ph else hp)),
                 (0x0D, lfsr(hp if ph else 1)), (0x0F, w), (0x11, lfsr(m["vtotal"])),
                 (0x13, lfsr(0 if pv else vp)), (0x15, lfsr(vp if pv else 0)), (0x17, h)]:
        reg(r, v, 2)
    c = m["clock"] // 5
    out += [(0x1B, c & 0xFF), (0x1C, c >> 8), (0xFF, 0xFF)]
    return out


def decode(stream, mem):
    """The adapter's commands applied to mem; the register writes and
    the count of blocks and of bytes that were no command."""
    regs, blocks, bad, p = [], 0, 0, 0
    n = len(stream)
    while p + 2 <= n:
        if stream[p] != 0xAF:
            bad += 1
            p += 1
            continue
        op = stream[p + 1]
        c = stream[p:]
        if op == 0x20:
            regs.append((c[2], c[3]))
            p += 4
        elif op == 0x69:
            addr, cnt = int.from_bytes(c[2:5], "big"), c[5] or 256
            mem[addr:addr + 2 * cnt] = bytes(c[7:9]) * cnt
            p += 9
        elif op == 0x6A:
            dst, cnt, src = int.from_bytes(c[2:5], "big"), c[5] or 256, int.from_bytes(c[6:9], "big")
            for i in range(cnt):   # pixel by pixel: overlapping runs as the adapter does
                mem[dst + 2 * i:dst + 2 * i + 2] = mem[src + 2 * i:src + 2 * i + 2]
            p += 9
        elif op == 0x68:
            addr, cnt = int.from_bytes(c[2:5], "big"), c[5] or 256
            mem[addr:addr + 2 * cnt] = c[6:6 + 2 * cnt]
            p += 6 + 2 * cnt
        elif op == 0xA0:
            blocks += 1
            p += 2
        else:
            bad += 1
            p += 2
    return regs, blocks, bad


def font():
    with open(os.path.join(TREE, "dev", "wsfont", "bold8x16.h")) as f:
        text = f.read()
    body = text[text.index("{", text.index("bold8x16_data")) + 1:]
    body = re.sub(r"//[^\n]*", "", body[:body.index("};")])
    data = [int(x, 16) for x in re.findall(r"0x[0-9a-fA-F]+", body)]
    return lambda ch: data[(ord(ch) - 1) * 16:(ord(ch) - 1) * 16 + 16]


with tempfile.TemporaryDirectory() as tmp:
    root, pcap, memf = (os.path.join(tmp, n) for n in ("root.img", "usb.pcap", "mem"))
    subprocess.run([mkroot, root, prog], check=True)
    p = subprocess.run([IMAGE, "--disk", root, "--usb", "0.1=udl:mem=" + memf,
                        "--usb-pcap", pcap],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    lines = out.split("\n")
    for pat in [r"^udl0 at uhub0 port 1", r"^wsdisplay0 at udl0"]:
        if not re.search(pat, out, re.M):
            failures.append("no line %r" % pat)
    # The class answers a mode switch itself (the driver refuses mode 1).
    answers = ["open cfg 0", "addscreen 0", "open screen 0", "mode 2 0", "mode 0 0",
               "write %d" % sum(len(l) + 2 for l in LINES), "drain 0", "type 49", "ginfo 0",
               "height 600", "width 800", "depth 16", "cmsize 0", "linebytes 1600", "video 1",
               "video on again 0", "video 7 -22", "video off 0", "video 0", "video on 0",
               "mode 1 0", "close 0", "udl: done",
               "error 2, could not read decomp table udl-decomp!"]
    for a in answers:
        if a not in lines:
            failures.append("missing %r" % a)

    # The EDID as read: three answers, each a status byte then the data.
    # (One control transfer at a time: a request's answer is the next.)
    edid_rows = capture.rows(pcap, "usb.bmRequestType == 0xc0 && usb.setup.bRequest == 2 && "
                             "usb.urb_type == 'S'", ["frame.number"])
    answer_rows = capture.rows(pcap, "usb.urb_type == 'C' && usb.control.Response",
                               ["frame.number", "usb.control.Response"])
    edid = b""
    for (frame,) in edid_rows:
        later = [d for n, d in answer_rows if int(n) > int(frame)]
        answer = bytes.fromhex(later[0].replace(":", "")) if later else b""
        if not answer or answer[0] != 0:
            failures.append("EDID answer %r" % answer[:4])
            break
        edid += answer[1:]
    if len(edid) != 128:
        failures.append("EDID of %d bytes read" % len(edid))
    else:
        with open(os.path.join(tmp, "edid.bin"), "wb") as f:
            f.write(edid)
        r = subprocess.run(["edid-decode", "--check", os.path.join(tmp, "edid.bin")],
                           capture_output=True, text=True, timeout=60)
        if r.returncode != 0 or "EDID conformity: PASS" not in r.stdout:
            failures.append("edid-decode: %s" % r.stdout[-800:])

    # The command stream: every bulk OUT submission to endpoint 1 in order.
    chunks = capture.rows(pcap, "usb.urb_type == 'S' && usb.transfer_type == 3 && "
                          "usb.endpoint_address == 0x01 && usb.capdata", ["usb.capdata"])
    stream = bytes.fromhex("".join(c[0].replace(":", "") for c in chunks))
    mem = bytearray(16 << 20)
    regs, blocks, bad = decode(stream, mem)
    if bad:
        failures.append("%d bytes of the stream are no command" % bad)
    if len(edid) == 128:
        want = timing_writes(dtd_mode(edid))
        if regs[:len(want)] != want:
            failures.append("timing writes %r, want %r" % (regs[:len(want)], want))
    # Blanked and unblanked again: the last video writes.
    if (0x1F, 1) not in regs or [r for r in regs if r[0] == 0x1F][-1] != (0x1F, 0):
        failures.append("video writes %r" % [r for r in regs if r[0] == 0x1F])
    W, H = 800, 600
    with open(memf, "rb") as f:
        model = f.read(W * H * 2)
    if bytes(mem[:W * H * 2]) != model:
        diff = sum(1 for i in range(0, W * H * 2, 2) if mem[i:i + 2] != model[i:i + 2])
        failures.append("the decoded picture differs from the model's in %d pixels" % diff)
    # The text: each cell's lit pixels are its glyph's bits; the rest dark.
    glyph = font()
    lit = lambda x, y: model[(y * W + x) * 2:(y * W + x) * 2 + 2] != b"\0\0"  # noqa: E731
    wrong = []
    for row, text in enumerate(LINES):
        for col, ch in enumerate(text):
            bits = glyph(ch)
            for y in range(16):
                for x in range(8):
                    if lit(col * 8 + x, row * 16 + y) != bool(bits[y] & (0x80 >> x)):
                        wrong.append((row, col, ch))
                        break
    if wrong:
        failures.append("cells not their glyphs: %r" % sorted(set(wrong))[:10])
    stray = sum(1 for y in range(32, H) for x in range(16, W) if lit(x, y))
    if stray:
        failures.append("%d lit pixels below the text" % stray)
    if failures:
        failures.append("status %d, console:\n%s\n%s" % (p.returncode, out[-3000:],
                                                        p.stderr.decode()[-1000:]))

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
