#!/usr/bin/env python3
"""Assembles the Symbios drivers' SCRIPTS programs (dev/ic/*.ss) into a
header of word arrays and patch lists.

A source holds one or more programs:

  .program NAME WORDS      start a program that must end at WORDS words
  .extern SYM              an address the driver patches in: each use
                           emits 0 and adds its word index to E_SYM_Used
  .expect SYM I J ...      fail unless E_SYM_Used is exactly I J ...
  .org BYTES               pad with jumps never taken up to BYTES
  .word V                  one data word; an extern for V emits an address
                           word the driver patches
  LABEL:                   a label; "LABEL: @BYTES" also checks its offset

Instructions (the chip's published SCRIPTS forms; jumps to labels are
relative, so a program runs wherever it is copied):

  MOVE n, ADDR, WHEN PHASE         block move, direct
  MOVE FROM OFF, WHEN PHASE        block move, table-indirect from DSA
  MOVE IMM TO REG                  register load
  MOVE REG OP IMM TO REG           read-modify-write (same register),
                                   to SFBR, or from SFBR; OP one of
                                   | & ^ + << >>, "WITH CARRY" for +
  MOVE REG TO SFBR, MOVE SFBR TO REG
  MOVE MEMORY n, SRC, DST
  LOAD REG, n, ADDR | LOAD REG, n, FROM OFF    (and STORE)
  SELECT ATN FROM OFF, ALT          ALT a label or an extern
  WAIT RESELECT ALT, WAIT DISCONNECT
  SET|CLEAR ATN|ACK|TARGET|CARRY
  JUMP|CALL TARGET [, COND], RETURN [, COND], INT|INTFLY CODE [, COND]
  COND: WHEN|IF [NOT] PHASE | [NOT] DATA [AND MASK M]

usage: gen_siop_scripts.py SOURCE OUT.h
"""
import re
import sys

PHASES = {'DATA_OUT': 0, 'DATA_IN': 1, 'CMD': 2, 'STATUS': 3,
          'MSG_OUT': 6, 'MSG_IN': 7}
REGS = {
    'SCNTL0': 0x00, 'SCNTL1': 0x01, 'SCNTL2': 0x02, 'SCNTL3': 0x03,
    'SCID': 0x04, 'SXFER': 0x05, 'SDID': 0x06, 'GPREG': 0x07, 'SFBR': 0x08,
    'SSID': 0x0a, 'ISTAT': 0x14, 'CTEST2': 0x1a,
    'DSA0': 0x10, 'DSA1': 0x11, 'DSA2': 0x12, 'DSA3': 0x13,
}
for i, base in enumerate([0x34, 0x5c, 0x60, 0x64, 0x68, 0x6c, 0x70, 0x74,
                          0x78, 0x7c]):
    for b in range(4):
        REGS['SCRATCH%s%d' % ('ABCDEFGHIJ'[i], b)] = base + b
OPS = {'|': 2, '^': 3, '&': 4, '+': 6, '<<': 1, '>>': 5}
NEVER = (0x80000000, 0x00000000)


class Error(Exception):
    pass


def num(s):
    return int(s, 0)


class Program:
    def __init__(self, name, words):
        self.name, self.size = name, words
        self.words = []		# ints, or (kind, arg) to resolve
        self.labels = {}
        self.checks = []	# (label, byte offset, line)


def cond_bits(cond):
    """The transfer-control bits of a condition; none is 'always'."""
    if not cond:
        return 1 << 19
    m = re.fullmatch(r'(WHEN|IF)\s+(NOT\s+)?(.+)', cond)
    if not m:
        raise Error('bad condition %r' % cond)
    bits = 0 if m.group(2) else 1 << 19
    if m.group(1) == 'WHEN':
        bits |= 1 << 16
    what = m.group(3).strip()
    if what in PHASES:
        return bits | 1 << 17 | PHASES[what] << 24
    m2 = re.fullmatch(r'(\S+)(?:\s+AND\s+MASK\s+(\S+))?', what)
    if not m2:
        raise Error('bad condition %r' % cond)
    data = num(m2.group(1))
    mask = num(m2.group(2)) if m2.group(2) else 0
    return bits | 1 << 18 | mask << 8 | data


def reg(name):
    if name not in REGS:
        raise Error('unknown register %r' % name)
    return REGS[name]


def assemble(text):
    programs, externs, expects = [], set(), []
    p = None
    for lineno, raw in enumerate(text.splitlines(), 1):
        line = raw.split(';', 1)[0].strip()
        if not line:
            continue
        try:
            m = re.fullmatch(r'(\w+):\s*(?:@(\S+))?\s*(.*)', line)
            if m:
                p.labels[m.group(1)] = len(p.words)
                if m.group(2):
                    p.checks.append((m.group(1), num(m.group(2)), lineno))
                line = m.group(3).strip()
                if not line:
                    continue
            op, _, rest = line.partition(' ')
            rest = rest.strip()
            if op == '.program':
                name, words = rest.split()
                p = Program(name, num(words))
                programs.append(p)
            elif op == '.extern':
                externs.add(rest)
            elif op == '.expect':
                f = rest.split()
                expects.append((f[0], [num(x) for x in f[1:]], lineno))
            elif op == '.org':
                want = num(rest) // 4
                if len(p.words) > want or (want - len(p.words)) % 2:
                    raise Error('.org %s: already at byte %d' % (rest, 4 * len(p.words)))
                while len(p.words) < want:
                    p.words += list(NEVER)
            elif op == '.word':
                p.words.append(('extern', rest) if rest in externs else num(rest))
            else:
                p.words += instr(line, externs)
        except (Error, ValueError, KeyError) as e:
            raise Error('line %d: %s: %s' % (lineno, raw.strip(), e))
    return programs, externs, expects


def target_words(first, tgt, externs, rel_bit):
    """An address word: an extern (patched, absolute) or a label
    (relative to the next instruction)."""
    if tgt in externs:
        return first, ('extern', tgt)
    return first | rel_bit, ('rel', tgt)


def instr(line, externs):
    m = re.fullmatch(r'MOVE\s+FROM\s+(\S+),\s*WHEN\s+(\w+)', line)
    if m:
        return [0x18000000 | PHASES[m.group(2)] << 24 | num(m.group(1)), 0]
    m = re.fullmatch(r'MOVE\s+MEMORY\s+(\S+),\s*(\S+),\s*(\S+)', line)
    if m:
        return [0xc0000000 | num(m.group(1)), addr(m.group(2), externs),
                addr(m.group(3), externs)]
    m = re.fullmatch(r'MOVE\s+(\S+),\s*(\S+),\s*WHEN\s+(\w+)', line)
    if m:
        return [0x08000000 | PHASES[m.group(3)] << 24 | num(m.group(1)),
                addr(m.group(2), externs)]
    m = re.fullmatch(r'MOVE\s+(0x[0-9A-Fa-f]+|\d+)\s+TO\s+(\w+)', line)
    if m:
        return [0x78000000 | reg(m.group(2)) << 16 | num(m.group(1)) << 8, 0]
    m = re.fullmatch(r'MOVE\s+(\w+)\s+TO\s+(\w+)', line)
    if m:
        return regmove(m.group(1), '|', 0, m.group(2), False)
    m = re.fullmatch(r'MOVE\s+(\w+)\s*(\||&|\^|\+|<<|>>)\s*(\S+)\s+TO\s+(\w+)(\s+WITH\s+CARRY)?', line)
    if m:
        return regmove(m.group(1), m.group(2), num(m.group(3)), m.group(4), bool(m.group(5)))
    m = re.fullmatch(r'(LOAD|STORE)\s+(\w+),\s*(\d+),\s*(FROM\s+)?(\S+)', line)
    if m:
        w = 0xe0000000 | (1 << 24 if m.group(1) == 'LOAD' else 0) | reg(m.group(2)) << 16 | num(m.group(3))
        if m.group(4):
            return [w | 1 << 28, addr(m.group(5), externs)]
        return [w, addr(m.group(5), externs)]
    m = re.fullmatch(r'SELECT\s+ATN\s+FROM\s+(\S+),\s*(\S+)', line)
    if m:
        return list(target_words(0x43000000 | num(m.group(1)), m.group(2), externs, 1 << 26))
    m = re.fullmatch(r'WAIT\s+RESELECT\s+(\S+)', line)
    if m:
        return list(target_words(0x50000000, m.group(1), externs, 1 << 26))
    if line == 'WAIT DISCONNECT':
        return [0x48000000, 0]
    m = re.fullmatch(r'(SET|CLEAR)\s+(ATN|ACK|TARGET|CARRY)', line)
    if m:
        bit = {'ATN': 0x8, 'ACK': 0x40, 'TARGET': 0x200, 'CARRY': 0x400}[m.group(2)]
        return [(0x58000000 if m.group(1) == 'SET' else 0x60000000) | bit, 0]
    m = re.fullmatch(r'(JUMP|CALL)\s+([^,\s]+)\s*(?:,\s*(.+))?', line)
    if m:
        first = 0x80000000 | (0 if m.group(1) == 'JUMP' else 1) << 27 | cond_bits(m.group(3))
        return list(target_words(first, m.group(2), externs, 1 << 23))
    m = re.fullmatch(r'RETURN\s*(?:,\s*(.+))?', line)
    if m:
        return [0x90000000 | cond_bits(m.group(1)), 0]
    m = re.fullmatch(r'(INT|INTFLY)\s+(\S+?)\s*(?:,\s*(.+))?', line)
    if m:
        fly = 1 << 20 if m.group(1) == 'INTFLY' else 0
        return [0x98000000 | fly | cond_bits(m.group(3)), num(m.group(2))]
    raise Error('unknown instruction')


def regmove(src, op, data, dst, carry):
    o = OPS[op]
    if op == '+' and carry:
        o = 7
    if src == dst:
        return [0x78000000 | o << 24 | reg(dst) << 16 | data << 8, 0]
    if dst == 'SFBR':
        return [0x70000000 | o << 24 | reg(src) << 16 | data << 8, 0]
    if src == 'SFBR':
        return [0x68000000 | o << 24 | reg(dst) << 16 | data << 8, 0]
    raise Error('a move between two registers goes through SFBR')


def addr(s, externs):
    if s in externs:
        return ('extern', s)
    return num(s)


def link(programs, externs, expects):
    used, owner = {}, {}
    for p in programs:
        for i, w in enumerate(p.words):
            if isinstance(w, tuple):
                kind, arg = w
                if kind == 'extern':
                    if owner.setdefault(arg, p.name) != p.name:
                        raise Error('%s patched in %s and %s' % (arg, owner[arg], p.name))
                    used.setdefault(arg, []).append(i)
                    p.words[i] = 0
                else:
                    if arg not in p.labels:
                        raise Error('%s: no label %s' % (p.name, arg))
                    # Relative to the instruction after this one.
                    off = 4 * p.labels[arg] - 4 * (i + 1)
                    p.words[i] = off & 0xffffff
        for label, want, lineno in p.checks:
            if 4 * p.labels[label] != want:
                raise Error('line %d: %s at byte %d, not %d' % (lineno, label, 4 * p.labels[label], want))
        if len(p.words) != p.size:
            raise Error('%s is %d words, not %d' % (p.name, len(p.words), p.size))
    for sym, want, lineno in expects:
        if used.get(sym, []) != want:
            raise Error('line %d: E_%s_Used is %s, not %s' % (lineno, sym, used.get(sym, []), want))
    return used


def main():
    src, out = sys.argv[1], sys.argv[2]
    try:
        programs, externs, expects = assemble(open(src).read())
        used = link(programs, externs, expects)
    except Error as e:
        sys.exit('%s: %s' % (src, e))
    lines = ['// Generated by tools/gen_siop_scripts.py from %s: do not edit.' % src.split('/')[-1],
             '#pragma once', '#include <stdint.h>', '']
    for p in programs:
        lines.append('inline constexpr uint32_t %s[%d] = {' % (p.name, p.size))
        for i in range(0, len(p.words), 4):
            lines.append('\t' + ', '.join('0x%08x' % w for w in p.words[i:i + 4]) + ',')
        lines.append('};')
        for label, at in sorted(p.labels.items(), key=lambda kv: kv[1]):
            lines.append('inline constexpr uint32_t Ent_%s_%s = %d;' % (p.name, label, 4 * at))
    for sym in sorted(used):
        lines.append('inline constexpr uint32_t E_%s_Used[%d] = {%s};' % (
            sym, len(used[sym]), ', '.join(str(i) for i in used[sym])))
    open(out, 'w').write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
