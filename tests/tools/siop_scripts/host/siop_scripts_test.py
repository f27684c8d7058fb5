#!/usr/bin/env python3
"""The SCRIPTS assembler against the chips' documented encodings, and its
refusals of a layout that moved."""
import os
import re
import subprocess
import sys
import tempfile

ROOT = sys.argv[1]
TOOL = os.path.join(ROOT, 'tools', 'gen_siop_scripts.py')


def run(src):
    with tempfile.TemporaryDirectory() as d:
        s, out = os.path.join(d, 'x.ss'), os.path.join(d, 'x.h')
        open(s, 'w').write(src)
        r = subprocess.run([sys.executable, TOOL, s, out], capture_output=True, text=True)
        return r.returncode, r.stderr, open(out).read() if r.returncode == 0 else ''


def words(header, name):
    m = re.search(r'%s\[\d+\] = \{(.*?)\};' % name, header, re.S)
    return [int(x, 16) for x in re.findall(r'0x[0-9a-f]+', m.group(1))]


failures = []


def check(what, ok):
    if not ok:
        failures.append(what)


# Encodings as the chips' manuals give them.
cases = [
    ('MOVE GPREG & 0xfe TO GPREG', [0x7c07fe00, 0]),
    ('MOVE GPREG | 0x01 TO GPREG', [0x7a070100, 0]),
    ('MOVE 0x12 TO DSA0', [0x78101200, 0]),
    ('MOVE 0x00 TO SCNTL3', [0x78030000, 0]),
    ('MOVE FROM 48, WHEN MSG_IN', [0x1f000030, 0]),
    ('MOVE FROM 96, WHEN DATA_OUT', [0x18000060, 0]),
    ('SELECT ATN FROM 40, ext', [0x43000028, 0]),
    ('WAIT DISCONNECT', [0x48000000, 0]),
    ('CLEAR ACK', [0x60000040, 0]),
    ('SET ATN', [0x58000008, 0]),
    ('INT 0xff02', [0x98080000, 0xff02]),
    ('INT 0xff00, IF NOT 0x00', [0x98040000, 0xff00]),
    ('INTFLY 0', [0x98180000, 0]),
    ('RETURN', [0x90080000, 0]),
    ('JUMP ext, WHEN MSG_IN', [0x870b0000, 0]),
    ('MOVE MEMORY 4, ext, 0x100', [0xc0000004, 0, 0x100]),
    ('LOAD SCRATCHC0, 4, FROM ext', [0xf1600004, 0]),
    ('STORE SCRATCHA0, 4, FROM 236', [0xf0340004, 236]),
    ('MOVE SCRATCHA1 TO SFBR', [0x72350000, 0]),
    ('MOVE SFBR TO SCRATCHA2', [0x6a360000, 0]),
    ('MOVE DSA1 + 0 TO DSA1 WITH CARRY', [0x7f110000, 0]),
]
for text, want in cases:
    rc, err, h = run('.extern ext\n.program p %d\n\t%s\n' % (len(want), text))
    check('%s assembles (%s)' % (text, err), rc == 0)
    if rc == 0:
        check('%s is %s, not %s' % (text, [hex(w) for w in want], [hex(w) for w in words(h, 'p')]),
              words(h, 'p') == want)

# A jump to a label is relative to the instruction after it.
rc, err, h = run('.program p 6\nback:\n\tCLEAR ACK\n\tJUMP back\n\tJUMP fwd\nfwd:\n')
check('relative jumps', rc == 0 and words(h, 'p') == [0x60000040, 0, 0x80880000, 0xfffff0, 0x80880000, 0])

# The layout checks stop the build.
for src, msg in [
        ('.program p 4\n\tCLEAR ACK\nhere: @4\n', 'here at byte 8, not 4'),
        ('.program p 4\n\tCLEAR ACK\n', 'p is 2 words, not 4'),
        ('.extern e\n.program p 2\n\tJUMP e\n.expect e 0\n', 'E_e_Used is [1], not [0]'),
        ('.program p 2\n\tMOVE SCRATCHA0 TO SCRATCHB0\n', 'goes through SFBR'),
        ('.program p 4\n\tCLEAR ACK\n\tCLEAR ACK\n\t.org 4\n', 'already at byte 16'),
        ('.program p 2\n\tJUMP nowhere\n', 'no label nowhere')]:
    rc, err, _ = run(src)
    check('refused: %s (%s)' % (msg, err), rc != 0 and msg in err)

# The real programs: sizes, pinned labels and the patch lists.
with tempfile.TemporaryDirectory() as d:
    out = os.path.join(d, 's.h')
    r = subprocess.run([sys.executable, TOOL, os.path.join(ROOT, 'dev/ic/siop_script.ss'), out],
                       capture_output=True, text=True)
    check('siop_script.ss assembles: ' + r.stderr, r.returncode == 0)
    if r.returncode == 0:
        h = open(out).read()
        for name, n in [('siop_script', 360), ('load_dsa', 25), ('lun_switch', 12),
                        ('tag_switch', 36), ('siop_led_on', 2), ('siop_led_off', 2)]:
            check('%s is %d words' % (name, n), len(words(h, name)) == n)
        s = words(h, 'siop_script')
        check('40 free scheduler slots', all(s[40 + 2 * i] == 0x80000000 for i in range(40)))
        check('15 free reselect slots', all(s[142 + 2 * i] == 0x800c00ff for i in range(15)))
        t = words(h, 'tag_switch')
        check('tag entries by tag', all(t[2 + 2 * i] == 0x800c0000 | i for i in range(16)))
        check('LED slots free', s[26] == s[132] == s[136] == 0x80000000)
        check('load_dsa word 23', words(h, 'load_dsa')[23] == 0x80000000)
        check('E_abs_msgin_Used', 'E_abs_msgin_Used[3] = {175, 183, 191}' in h)

for f in failures:
    print('FAIL:', f)
sys.exit(1 if failures else 0)
