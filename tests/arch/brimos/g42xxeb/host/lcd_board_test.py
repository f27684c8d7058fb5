#!/usr/bin/env python3
"""The TWINTAIL's LCD and key matrix on the booted board: the first
program of an SD card's root adds an 8-bit screen with the VT100
emulation, writes text and a line-drawing run there and switches the
video on, when the board dumps the frame its LCD controller scans; every
pixel of that frame is compared with the glyphs of the font's source
table (dev/wsfont/bold8x16.h) placed by the text's cells and colours
(white, then red after SGR 31); lines the program wrote through a
mapping of the screen (mapped mode) show in the same frame. Then key 5 (column 1, row 1) is held in
the model: the program reads its key-down with code 5 and, on release,
the all-keys-up event from /dev/wskbd0.

    lcd_board_test.py IMAGE PROGRAM FONT_HEADER
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

IMAGE, PROGRAM, FONT = sys.argv[1:4]
SECTOR, LEAD, FS_SECTORS = 512, 2048, 8192
W, H, FW, FH = 240, 320, 8, 16
WHITE, RED = 7, 1


def font():
    """Glyphs 1-254, 16 row bytes each, from the table's text."""
    with open(FONT) as f:
        body = f.read().split("{", 1)[1].split("}", 1)[0]
    body = re.sub(r"//[^\n]*", "", body)
    data = [int(v, 16) for v in re.findall(r"0x[0-9a-fA-F]{2}", body)]
    assert len(data) == 254 * 16
    return {ch: data[(ch - 1) * 16:ch * 16] for ch in range(1, 255)}


def make_card(tmp):
    root = os.path.join(tmp, "root")
    for d in ("sbin", "dev"):
        os.makedirs(os.path.join(root, d))
    shutil.copyfile(PROGRAM, os.path.join(root, "sbin/init"))
    os.chmod(os.path.join(root, "sbin/init"), 0o755)
    fs = os.path.join(tmp, "fs.img")
    with open(fs, "wb") as f:
        f.truncate(FS_SECTORS * SECTOR)
    subprocess.run(["mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", "-E", "root_owner=0:0",
                    "-d", root, fs], check=True)
    nodes = [("console", 2, 0), ("ttyE0", 60, 0), ("ttyEcfg", 60, 255), ("wskbd0", 61, 0)]
    cmds = "cd /dev\n" + "".join("mknod %s c %d %d\nsif %s mode 020600\n" % (n, a, b, n)
                                  for n, a, b in nodes)
    subprocess.run(["debugfs", "-w", "-f", "-", fs], check=True, capture_output=True,
                   input=cmds.encode())
    card = os.path.join(tmp, "card.img")
    with open(card, "wb") as f:
        f.truncate((LEAD + FS_SECTORS) * SECTOR)
    subprocess.run(["sfdisk", "-q", card], input=b"%d,%d,83\n" % (LEAD, FS_SECTORS),
                   check=True, capture_output=True)
    with open(fs, "rb") as src, open(card, "r+b") as dst:
        dst.seek(LEAD * SECTOR)
        dst.write(src.read())
    return card


def cell(frame, row, col):
    return [frame[(row * FH + y) * W + col * FW:(row * FH + y) * W + col * FW + FW]
            for y in range(FH)]


def main():
    failures = []
    glyphs = font()
    with tempfile.TemporaryDirectory() as tmp:
        card = make_card(tmp)
        dump = os.path.join(tmp, "frame.raw")
        opts = ["--board-opt", "lcd-dump=" + dump, "--board-opt", "keys=0x20:200"]
        r = subprocess.run([IMAGE, *opts, "--quiet-end", "5", "--disk", card],
                           input=b"ld0e\n\n\n\n",
                           capture_output=True, timeout=240)
        out = r.stdout.decode(errors="replace").replace("\r", "")
        err = r.stderr.decode(errors="replace")
        want = ["kmkbd0 at obio0", "wskbd0 at kmkbd0",
                "lcd0 at obio0: PXA2x0 LCD controller", "wsdisplay0 at lcd0",
                "open control 0", "add screen 0", "open screen 0", "drain 0",
                "line bytes call 0", "line bytes 240", "info call 0", "height 320",
                "width 240", "depth 8", "video 0", "mapped mode 0", "mmap 0", "video again 0",
                "open keyboard 0",
                "read 16", "type 2", "value 5", "read 16", "type 3", "value 0", "lcd: done"]
        lines = out.split("\n")
        at = 0
        for w in want:
            found = [i for i in range(at, len(lines)) if lines[i].startswith(w)]
            if not found:
                failures.append("missing after line %d: %r" % (at, w))
                break
            at = found[0] + 1
        # The kernel's line comes between the program's, wherever its
        # queued output stands.
        if "LCD control: 4080" not in lines:
            failures.append("no LCD control line")
        if not os.path.exists(dump):
            failures.append("no frame dumped")
        else:
            with open(dump, "rb") as f:
                frame = f.read()
            if len(frame) != W * H * 2:
                failures.append("frame of %d bytes" % len(frame))
            # Cells: text and colour; the cursor's cell (row 2, column 7)
            # aside, every other cell is background.
            text = {}
            for i, ch in enumerate("ZORVEX"):
                text[(0, i)] = (ch, WHITE)
            for i, ch in enumerate("RED"):
                text[(1, i)] = (ch, RED)
            bad = 0
            # Lines 200-219 as the program wrote them through its mapping
            # (the last dump follows those writes); cells below the text
            # rows hold nothing else.
            for y in range(H):
                line = frame[y * W:(y + 1) * W]
                if 200 <= y < 220:
                    if list(line) != [16 + ((x + y) & 0x3f) for x in range(W)]:
                        failures.append("mapped line %d differs" % y)
                        break
                elif y >= 12 * FH and any(line):
                    failures.append("line %d not blank" % y)
                    break
            for row in range(12):
                for col in range(W // FW):
                    got = cell(frame, row, col)
                    if row == 2 and col in (4, 5, 6):
                        # A horizontal line: one pixel row fully lit in white.
                        if not any(all(p == WHITE for p in line) for line in got):
                            failures.append("no line at (2, %d)" % col)
                        continue
                    if (row, col) == (2, 7):
                        continue
                    ch, fg = text.get((row, col), (" ", WHITE))
                    g = glyphs[ord(ch)]
                    exp = [[fg if g[y] & (0x80 >> x) else 0 for x in range(FW)]
                           for y in range(FH)]
                    if [list(line) for line in got] != exp:
                        bad += 1
                        if bad <= 3:
                            failures.append("cell (%d, %d) differs" % (row, col))
            if bad:
                failures.append("%d cells differ" % bad)
        if failures:
            sys.stderr.write(out[-3000:] + err[-1500:])
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


sys.exit(main())
