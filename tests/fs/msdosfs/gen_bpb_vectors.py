#!/usr/bin/env python3
"""Boot sectors made by mkfs.fat and the geometry fsck.fat reads from them."""
import os
import re
import subprocess
import sys
import tempfile

# mkfs.fat options, size in KiB.
configs = [
    ('-F 12 -a -S 512 -s 1 -R 2 -f 1 -r 16', 2049),	# 4083 clusters: the last FAT12 size
    ('-F 16 -a -S 512 -s 1 -R 1 -f 1 -r 16', 2053),
    ('-F 12 -S 4096 -s 1', 8192),
    ('-F 16 -S 512 -s 4 -f 2 -r 512', 65536),
    ('-F 16 -S 4096 -s 2', 131072),
    ('-F 32 -S 512 -s 8', 300000),
    ('-F 32 -S 4096 -s 1', 300000),
    ('-F 32 -S 512 -s 64', 1100000),
    ('-F 16 -A', 16384),
    ('-F 16 -A', 131072),	# logical sectors of several device sectors
    ('-F 16 -S 512 -s 4 -h 63', 16384),	# hidden sectors beside a 16-bit total
    ('-F 32 -S 512 -s 8 -h 2048', 300000),
]

def num(pat, text):
    m = re.search(pat, text)
    return int(m.group(1)) if m else 0

out = []
with tempfile.TemporaryDirectory() as tmp:
    img = os.path.join(tmp, 'v.img')
    for opts, kib in configs:
        if os.path.exists(img):
            os.unlink(img)
        subprocess.run(['mkfs.fat', '-C'] + opts.split() + [img, str(kib)], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        v = subprocess.run(['fsck.fat', '-n', '-v', img], capture_output=True).stdout.decode('latin-1')
        bps = num(r'(\d+) bytes per logical sector', v)
        with open(img, 'rb') as f:
            boot = f.read(512)
            fsinfo_no = int.from_bytes(boot[48:50], 'little') if '32 bit' in v else 0
            f.seek(fsinfo_no * bps)
            fsinfo = f.read(bps) if fsinfo_no else b''
        fields = dict(
            gemdos=int('-A' in opts),
            bps=bps,
            cluster=num(r'(\d+) bytes per cluster', v),
            fatbits=num(r'FATs, (\d+) bit entries', v),
            fatstart=num(r'First FAT starts at byte \d+ \(sector (\d+)\)', v),
            fatsecs=num(r'per FAT \(= (\d+) sectors\)', v),
            rootclus=num(r'Root directory start at cluster (\d+)', v),
            rootsec=num(r'Root directory starts at byte \d+ \(sector (\d+)\)', v),
            datasec=num(r'Data area starts at byte \d+ \(sector (\d+)\)', v),
            clusters=num(r'(\d+) data clusters', v),
            total=num(r'(\d+) sectors total', v),
            hidden=num(r'(\d+) hidden sectors', v),
            nextfree=int.from_bytes(fsinfo[492:496], 'little') if fsinfo else 0,
        )
        hexs = lambda b: ''.join('\\x%02x' % x for x in b)
        out.append('{"%s", %s, "%s", "%s"},' % (
            opts, ', '.join(str(fields[k]) for k in fields), hexs(boot), hexs(fsinfo[:1024])))
with open(sys.argv[1], 'w') as f:
    f.write('\n'.join(out) + '\n')
