#!/usr/bin/env python3
"""Fills a kernel image's symbol area (db_symtab) with the image's own
symbols, as a 32-bit ELF file holding a symbol table and its strings,
which the kernel symbol service loads at start-up as the table "zorvex".
The symbols are read with nm; names are kept as the compiler wrote them.

    fill-symtab.py IMAGE
"""

import struct
import subprocess
import sys

image = sys.argv[1]

nm = subprocess.run(["nm", "--defined-only", "-S", image], capture_output=True, text=True,
                    check=True).stdout
area = None
syms = []
for line in nm.splitlines():
    parts = line.split()
    if len(parts) == 4:
        value, size, kind, name = int(parts[0], 16), int(parts[1], 16), parts[2], parts[3]
    elif len(parts) == 3:
        value, size, kind, name = int(parts[0], 16), 0, parts[1], parts[2]
    else:
        continue
    if name == "db_symtab":
        area = (value, size)
    if kind not in "TtDdBbRr" or value == 0 or value > 0xffffffff:
        continue
    stype = 2 if kind in "Tt" else 1          # function, object
    bind = 1 if kind.isupper() else 0         # global, local
    syms.append((name, value, min(size, 0xffffffff), (bind << 4) | stype))
if area is None:
    sys.exit("fill-symtab: no db_symtab in %s" % image)

# Locals first, as in any ELF symbol table.
syms.sort(key=lambda s: (s[3] >> 4, s[1]))
strtab = bytearray(b"\0")
symtab = bytearray(16)                        # the null symbol
nlocal = 1
for name, value, size, info in syms:
    off = len(strtab)
    strtab += name.encode() + b"\0"
    symtab += struct.pack("<IIIBBH", off, value, size, info, 0, 1)
    if info >> 4 == 0:
        nlocal += 1
shstr = b"\0.symtab\0.strtab\0.shstrtab\0"
EHDR, SHDR = 52, 40
sym_off = EHDR
str_off = sym_off + len(symtab)
shs_off = str_off + len(strtab)
sh_off = (shs_off + len(shstr) + 3) & ~3
ehdr = struct.pack("<16sHHIIIIIHHHHHH", b"\x7fELF\x01\x01\x01" + b"\0" * 9, 1, 40, 1, 0, 0,
                   sh_off, 0, EHDR, 0, 0, SHDR, 4, 3)
shdrs = bytes(SHDR)
shdrs += struct.pack("<IIIIIIIIII", 1, 2, 0, 0, sym_off, len(symtab), 2, nlocal, 4, 16)
shdrs += struct.pack("<IIIIIIIIII", 9, 3, 0, 0, str_off, len(strtab), 0, 0, 1, 0)
shdrs += struct.pack("<IIIIIIIIII", 17, 3, 0, 0, shs_off, len(shstr), 0, 0, 1, 0)
blob = ehdr + symtab + strtab + shstr
blob += bytes(sh_off - len(blob)) + shdrs
if len(blob) > area[1]:
    sys.exit("fill-symtab: %d bytes of symbols do not fit the %d-byte area" % (len(blob), area[1]))

# The area's place in the file, from the section that holds it.
with open(image, "r+b") as f:
    data = f.read(64)
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum = struct.unpack_from("<HH", data, 0x3a)
    f.seek(shoff)
    sh = f.read(shentsize * shnum)
    where = None
    for i in range(shnum):
        _, stype, flags, addr, off, size = struct.unpack_from("<IIQQQQ", sh, i * shentsize)
        # Loaded (SHF_ALLOC) with contents in the file (not NOBITS).
        if stype != 8 and flags & 2 and addr <= area[0] < addr + size:
            where = off + area[0] - addr
    if where is None:
        sys.exit("fill-symtab: db_symtab is in no section with file contents")
    f.seek(where)
    f.write(blob)
