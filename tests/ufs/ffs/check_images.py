#!/usr/bin/env python3
"""The image writer's output as The Sleuth Kit reads it: fls -r lists every
path of the writer's manifest with its inode, icat returns the bytes written,
istat the sizes, for version 1 (both superblock layouts) and version 2;
fsstat the summary of each group of an image with 65 of them."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mkffs  # noqa: E402


def run(*args):
    return subprocess.run(args, check=True, capture_output=True).stdout


def check(kind, tmp):
    im = mkffs.build(kind)
    path = os.path.join(tmp, kind + '.img')
    with open(path, 'wb') as f:
        f.write(im.img)
    listing = {}
    for line in run('fls', '-r', '-p', path).decode().splitlines():
        meta, name = line.split('\t', 1)
        ino = int(meta.split()[-1].rstrip(':'))
        if not name.startswith('$OrphanFiles'):
            listing['/' + name] = ino
    want = {p: ino for p, ino, _, _ in im.manifest}
    assert listing == want, (kind, sorted(set(listing.items()) ^ set(want.items())))
    for p, ino, k, size in im.manifest:
        if k == 'l' and size < (60 if im.v == 1 else 120):
            continue
        data = run('icat', path, str(ino))
        assert len(data) == size, (kind, p, len(data), size)
    big = run('icat', path, str(want['/big.bin']))
    assert big == mkffs.pattern(15 * mkffs.BSIZE + 123, 5), kind
    sparse = run('icat', path, str(want['/sparse.bin']))
    far = 12 + im.nindir + 3
    assert sparse[:mkffs.BSIZE] == mkffs.pattern(mkffs.BSIZE, 9)
    assert sparse[far * mkffs.BSIZE:] == mkffs.pattern(mkffs.BSIZE, 11)
    assert sparse[mkffs.BSIZE:far * mkffs.BSIZE].count(0) == (far - 1) * mkffs.BSIZE
    # icat does not read targets kept inside the inode; istat does.
    assert b'symbolic link to: hello.txt' in run('istat', path, str(want['/link']))
    assert run('icat', path, str(want['/longlink'])).endswith(b'/target')
    stat = run('fsstat', path).decode()
    assert ('UFS 1' if im.v == 1 else 'UFS 2') in stat, kind


def many_groups(tmp):
    """More groups than one fragment of summary holds (64): fsstat reads
    the summary area for every group the superblock counts."""
    ncg = mkffs.NCG
    mkffs.NCG = 65
    try:
        im = mkffs.build('ufs1')
    finally:
        mkffs.NCG = ncg
    path = os.path.join(tmp, 'groups.img')
    with open(path, 'wb') as f:
        f.write(im.img)
    stat = run('fsstat', path).decode()
    assert stat.count('from the superblock summary area') == 65, stat[-2000:]


def main():
    with tempfile.TemporaryDirectory() as tmp:
        for kind in ('ufs1', 'ufs1old', 'ufs2'):
            check(kind, tmp)
        many_groups(tmp)
    print('ok')


if __name__ == '__main__':
    main()
