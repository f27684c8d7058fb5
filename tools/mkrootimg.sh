#!/usr/bin/env bash
# Makes a root disk image for the DE2120 images: an MBR-partitioned disk
# whose first partition (from sector 2048, partition e of the disk's
# fictitious label) holds an ext2 volume made by mke2fs from a staging
# directory: PROGRAM as /sbin/init (or as PATH) and the console's device
# node.
#
#	mkrootimg.sh OUT PROGRAM [SIZE_MIB [PATH]]
#	mkrootimg.sh --dir OUT PROGRAM [PATH]
#	mkrootimg.sh --volume OUT PROGRAM SIZE_MIB
#
# With --dir the staging itself is the output, a root directory for an
# NFS export: /dev is left empty, since a device node needs root (the
# command that serves the directory, run as root, makes the console).
# With --volume the output is the ext2 volume alone, SIZE_MIB long, with
# no partition table (a memory disk's root image).
set -euo pipefail
dir=
volume=
if [ "${1:-}" = --dir ]; then
  dir=1
  shift
  set -- "$1" "$2" 16 "${3:-/sbin/init}"
elif [ "${1:-}" = --volume ]; then
  volume=1
  shift
fi
out=$1
prog=$2
size=${3:-16}
at=${4:-/sbin/init}
case $at in
/*/*) ;;
*) echo "mkrootimg.sh: PATH must be /DIR/NAME" >&2; exit 2 ;;
esac
# Every time stamp is the simulated clock's power-on instant in its
# deterministic mode (2026-01-01 00:00 UTC), so the root's time agrees
# with the board's clock.
export E2FSPROGS_FAKE_TIME=1767225600
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/root/sbin" "$tmp/root/dev" "$tmp/root$(dirname "$at")"
cp "$prog" "$tmp/root$at"
chmod 0755 "$tmp/root$at"
find "$tmp/root" -exec touch -h -d @$E2FSPROGS_FAKE_TIME {} +
if [ -n "$dir" ]; then
	rm -rf "$out.tmp" "$out"
	cp -a "$tmp/root" "$out.tmp"
	mv "$out.tmp" "$out"
	exit 0
fi
fs=$tmp/fs.img
if [ -n "$volume" ]; then
	truncate -s $(( size << 20 )) "$fs"
else
	truncate -s $(( (size << 20) - 2048 * 512 )) "$fs"
fi
uuid=5a6f7276-6578-0000-726f-6f74696d6167
mke2fs -q -F -t ext2 -b 1024 -U $uuid -E root_owner=0:0,hash_seed=$uuid -d "$tmp/root" "$fs"
# Device nodes need no privileges this way: the console is char 2, 0.
debugfs -w -f - "$fs" >/dev/null 2>"$tmp/debugfs.err" <<CMDS
cd /dev
mknod console c 2 0
sif console mode 020600
mknod nsmb0 c 110 0
sif nsmb0 mode 020600
sif $at uid 0
sif $at gid 0
CMDS
if grep -v '^debugfs [0-9]' "$tmp/debugfs.err" >&2; then
	exit 1
fi
if [ -n "$volume" ]; then
	mv "$fs" "$out"
	exit 0
fi
disk=$out.tmp
rm -f "$disk"
truncate -s "${size}M" "$disk"
printf 'label: dos\nstart=2048, type=83\n' | sfdisk -q "$disk"
dd if="$fs" of="$disk" bs=512 seek=2048 conv=notrunc,sparse status=none
mv "$disk" "$out"
