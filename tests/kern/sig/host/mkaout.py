#!/usr/bin/env python3
"""Writes an a.out OMAGIC executable from a static ARM ELF program linked
as one writable segment at the user text address (ld -N -Ttext=0x1000).

Debian's ARM binutils have no a.out target, hence this small writer:
text is the executable sections, data the rest of the file's bytes, bss
what the segment holds beyond them.

usage: mkaout.py IN.elf OUT [--flags N]
"""
import struct
import sys

USRTEXT = 0x1000
MID_ARM6 = 0x8F
OMAGIC = 0x107
PT_LOAD = 1
SHF_ALLOC = 0x2
SHF_EXECINSTR = 0x4


def main():
    args = sys.argv[1:]
    flags = 0
    if '--flags' in args:
        i = args.index('--flags')
        flags = int(args[i + 1], 0)
        del args[i:i + 2]
    src, dst = args
    elf = open(src, 'rb').read()
    if elf[:4] != b'\x7fELF' or elf[4] != 1 or elf[5] != 1:
        sys.exit('%s: not a 32-bit little-endian ELF file' % src)
    (e_entry, e_phoff, e_shoff) = struct.unpack_from('<III', elf, 24)
    (e_phentsize, e_phnum, e_shentsize, e_shnum) = struct.unpack_from('<HHHH', elf, 42)
    loads = []
    for i in range(e_phnum):
        p_type, p_offset, p_vaddr, _, p_filesz, p_memsz = struct.unpack_from(
            '<IIIIII', elf, e_phoff + i * e_phentsize)
        if p_type == PT_LOAD:
            loads.append((p_offset, p_vaddr, p_filesz, p_memsz))
    if len(loads) != 1 or loads[0][1] != USRTEXT:
        sys.exit('%s: want one loadable segment at 0x%x' % (src, USRTEXT))
    offset, vaddr, filesz, memsz = loads[0]
    text_end = vaddr
    for i in range(e_shnum):
        _, _, sh_flags, sh_addr, _, sh_size = struct.unpack_from(
            '<IIIIII', elf, e_shoff + i * e_shentsize)
        if sh_flags & SHF_ALLOC and sh_flags & SHF_EXECINSTR:
            text_end = max(text_end, sh_addr + sh_size)
    text = text_end - vaddr
    data = filesz - text
    bss = memsz - filesz
    midmag = (flags << 26) | (MID_ARM6 << 16) | OMAGIC
    hdr = struct.pack('>I', midmag) + struct.pack('<7I', text, data, bss, 0, e_entry, 0, 0)
    with open(dst, 'wb') as f:
        f.write(hdr)
        f.write(elf[offset:offset + filesz])


if __name__ == '__main__':
    main()
