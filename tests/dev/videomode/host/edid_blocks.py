#!/usr/bin/python3
"""EDID blocks for the parser's tests, built here from the published
layout, and what edid-decode reads in them.

    edid_blocks.py block N OUT       the 128 bytes of case N
    edid_blocks.py decode FILE       edid-decode's identity and modes, one a line
    edid_blocks.py gtf W H R         the GTF timing of W x H at R Hz
"""
import re
import subprocess
import sys


def vendor(s):
    v = 0
    for ch in s:
        v = v << 5 | (ord(ch) - 0x40)
    return [v >> 8, v & 0xff]


def detailed(clock_khz, h, v, flags):
    """h, v: active, sync offset, sync width, blanking."""
    ha, ho, hw, hb = h
    va, vo, vw, vb = v
    c = clock_khz // 10
    return [c & 0xff, c >> 8, ha & 0xff, hb & 0xff, (ha >> 8) << 4 | (hb >> 8),
            va & 0xff, vb & 0xff, (va >> 8) << 4 | (vb >> 8), ho & 0xff, hw & 0xff,
            (vo & 0xf) << 4 | (vw & 0xf),
            (ho >> 8) << 6 | (hw >> 8) << 4 | (vo >> 4) << 2 | (vw >> 4),
            0, 0, 0, 0, 0, flags]


def text(kind, s):
    b = s.encode()[:13]
    b = b + b"\n" + b" " * 12 if len(b) < 13 else b
    return [0, 0, 0, kind, 0] + list(b[:13])


def std(w, aspect, hz):
    return [w // 8 - 31, aspect << 6 | (hz - 60)]


def block(case):
    b = [0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0]
    if case in (0, 1, 2):
        b += vendor("DEL") + [0x9a, 0x13, 0x01, 0x02, 0x03, 0x04, 10, 20, 1, 3]
        b += [0x0e, 34, 27, 120, 0xea]
        b += [0xee, 0x91, 0xa3, 0x54, 0x4c, 0x99, 0x26, 0x0f, 0x50, 0x54]
        # Established: 640x480x60, 800x600x60, 1024x768x60.
        b += [0x21, 0x08, 0x00]
        b += std(1280, 2, 60) + std(1280, 0, 60) + std(1600, 1, 60) + [1, 1] * 5
        # 1024x768 at 60 Hz with porches of its own: replaces the established one.
        b += detailed(64000, (1024, 16, 128, 304), (768, 3, 6, 38), 0x1e)
        b += text(0xfc, "Zorvex 17")
        b += [0, 0, 0, 0xfd, 0, 50, 75, 30, 82, 5, 0, 0x0a] + [0x20] * 6
        b += detailed(71000, (1280, 48, 32, 160), (800, 3, 6, 23), 0x3e)	# stereo
    else:
        b += vendor("ZZZ") + [0x34, 0x12, 0xde, 0xad, 0xbe, 0xef, 52, 30, 1, 4]
        b += [0x80 | 0x01, 52, 32, 255, 0x0b]
        b += [0x2b, 0x35, 0xa3, 0x54, 0x4c, 0x99, 0x26, 0x0f, 0x50, 0x54]
        # Established: 720x400x70, 640x480x67 (no standard mode), 800x600x60,
        # 800x600x72, 1024x768x87i.
        b += [0x91, 0x90, 0x00]
        b += std(1152, 1, 75) + [1, 1] * 7
        b += text(0xff, "ABC123")
        b += text(0xfe, "a comment")
        b += [0, 0, 0, 0xfd, 0, 48, 85, 31, 94, 20, 2, 0, 60, 80, 0x58, 0x02, 128, 40]
        b += [0, 0, 0, 0xfa, 0] + std(1400, 1, 60) + std(1280, 2, 60) + \
            std(1152, 1, 75) + [1, 1] * 3 + [0x0a]
    b += [0, 0]
    b[127] = (256 - sum(b[:127]) % 256) % 256
    assert len(b) == 128, len(b)
    if case == 1:
        b[127] ^= 1
    if case == 2:
        b[0] = 1
        b[127] = (b[127] - 1) % 256
    return bytes(b)


def decode(path):
    out = subprocess.run(["edid-decode", path], capture_output=True, text=True).stdout
    lines = []
    m = re.search(r"Manufacturer: (\w+)", out)
    lines.append("vendor %s" % m.group(1))
    m = re.search(r"Model: (\d+)", out)
    lines.append("product %04x" % int(m.group(1)))
    m = re.search(r"Serial Number: (\d+)", out)
    if m:
        # The number as bytes 12-15 in block order.
        lines.append("serial %s" % int(m.group(1)).to_bytes(4, "little").hex())
    m = re.search(r"Display Product Name: '([^']*)'", out)
    if m:
        lines.append("name %s" % m.group(1))
    modes = set()
    for line in out.splitlines():
        mm = re.match(r"\s*(?:DMT 0x\w+|IBM|Apple|VESA|GTF|CVT|DTD\s+\d+)\s*:?\s+(\d+)x(\d+)(i?)"
                      r"\s+([\d.]+) Hz(.*)", line)
        if not mm or "field sequential" in mm.group(5) or "stereo" in mm.group(5).lower():
            continue	# stereo timings are not modes
        hz = float(mm.group(4))
        if mm.group(3):
            hz = hz / 2	# interlaced: edid-decode lists fields, the record frames
        modes.add("mode %sx%s@%d" % (mm.group(1), mm.group(2), int(hz + 0.5)))
    return "\n".join(lines + sorted(modes)) + "\n"


def divide(a, b):
    return (a + b // 2) // b


def gtf(h_pixels, v_lines, freq, margin_ppt=18, min_porch=1, vsync_rqd=3, hsync_pct=8,
        min_vsbp=550, M=600, C=40, K=128, J=20):
    """The ten integer steps without interlace or margins."""
    v_lines_rnd, top_margin, interlace, v_field_rqd = v_lines, 0, 0, freq
    h_period_est = divide(divide(2 * 10**12, v_field_rqd) - 2 * 10**6 * min_vsbp,
                          2 * (v_lines_rnd + 2 * top_margin + min_porch) + interlace)
    vsync_bp = divide(min_vsbp * 10**6, h_period_est)
    total_v_lines = vsync_bp + interlace + v_lines_rnd + min_porch + 2 * top_margin
    v_field_est = divide(divide(10**15, h_period_est), total_v_lines)
    h_period = divide(h_period_est * v_field_est, 1000 * v_field_rqd)
    h_pixels_rnd = divide(h_pixels, 8) * 8
    total_active = h_pixels_rnd
    duty = ((C - J) * K + 256 * J) * 1000 - M * K * h_period // 10**6
    h_blank = divide(divide(total_active * duty, 25600000 - duty), 16) * 16
    total = total_active + h_blank
    h_sync = divide(total * hsync_pct // 100, 8) * 8
    h_sync_end = h_pixels_rnd + divide(h_blank, 2)
    ns = (h_period + 500) // 1000
    clock = (total * 10**6 + ns // 2) // ns
    return [clock, h_pixels_rnd, h_sync_end - h_sync, h_sync_end, total, v_lines_rnd,
            v_lines_rnd + min_porch, v_lines_rnd + min_porch + vsync_rqd, total_v_lines]


if __name__ == "__main__":
    if sys.argv[1] == "block":
        open(sys.argv[3], "wb").write(block(int(sys.argv[2])))
    elif sys.argv[1] == "decode":
        sys.stdout.write(decode(sys.argv[2]))
    elif sys.argv[1] == "gtf":
        print(" ".join(str(v) for v in gtf(*map(int, sys.argv[2:5]))))
