// The memory disk of the ISO 9660 tests, answering the label query (or
// the CD drive's session query) with a session start, and the walks.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/dirent.h"
#include "sys/disklabel.h"
#include "sys/dkio.h"
#include "sys/fcntl.h"
#include "sys/hw.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/stat.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "tests/support/tsup_fs.h"
#include "fs/cd9660/cd9660.h"
#include "tests/kern/bio/bio_env.h"
#include "tests/fs/cd9660/iso_img.h"
#include "tests/fs/cd9660/cd9660_env.h"

// Backs a block device with one static array and runs the mount and walk helpers against it.
// iso_env_boot attaches the array and obtains its block vnode, iso_env_mkimage fills the array,
// and iso_env_mount mounts through that vnode, whose root the tests then walk. Boot has to come
// first, since it sets devvp and resets the three knobs below; a test that wants a session or a
// bad block sets it after boot.
uint8_t iso_env_disk[ISO_ENV_DISK];
int64_t iso_env_label_session = 0;
int64_t iso_env_cd_session = -1;
int64_t iso_env_bad_block = -1;

namespace {

struct vnode *devvp;

int
isod_ioctl(dev_t dev, u_long cmd, void *data)
{
	if (cmd == DIOCGDINFO && iso_env_label_session >= 0) {
		struct disklabel *lp = (struct disklabel *)data;
		memset(lp, 0, sizeof(*lp));
		lp->d_npartitions = 8;
		// Just the partition picked by the low three bits of the minor gets the session start; the
		// vnode made at boot has minor 0, so that is partition 0.
		lp->d_partitions[minor(dev) & 7].p_fsize = (uint32_t)iso_env_label_session;
		return 0;
	}
	if (cmd == 0xc0046306 && iso_env_cd_session >= 0) {
		*(int *)data = (int)iso_env_cd_session;
		return 0;
	}
	// A negative setting turns its query off, so that query ends here like an unknown command.
	return ENOTTY;
}

// Reads that touch the bad block fail.
int
isod_check(struct buf *bp)
{
	if (iso_env_bad_block < 0 || !(bp->b_flags & B_READ))
		return 0;
	// Compares byte ranges, since b_blkno counts DEV_BSIZE units and the bad block 2048-byte ones.
	// With 512-byte units and bad block 20 (bytes 40960 to 43007), a 4096-byte read at b_blkno 76
	// ends at 43008 and fails, while one at 84 starts there and passes.
	const int64_t start = (int64_t)bp->b_blkno * DEV_BSIZE, end = start + bp->b_bcount;
	const int64_t bad = iso_env_bad_block * 2048;
	return start < bad + 2048 && bad < end ? EIO : 0;
}

const uint64_t isod_len = ISO_ENV_DISK;
struct tsup_memdisk isod = {iso_env_disk, &isod_len, true, isod_check, nullptr, isod_ioctl,
    nullptr, nullptr};

// Adapts iso_mountfs, which takes flags by value, to a callback given a pointer; that pointer must
// refer to a uint32_t.
int
iso_mountfs_flags(struct vnode *dev, struct mount *mp, void *flags)
{
	return iso_mountfs(dev, mp, *(uint32_t *)flags);
}

} // namespace

void
iso_env_boot(void)
{
	bio_boot_nodevice(8192);
	const int bmaj = tsup_memdisk_attach(&isod, "isod");
	KASSERT(cd9660_modcmd(0, nullptr) == 0);
	KASSERT(bdevvp(makedev((uint32_t)bmaj, 0), &devvp) == 0);
	iso_env_label_session = 0;
	iso_env_cd_session = -1;
	iso_env_bad_block = -1;
}

struct vnode *
iso_env_devvp(void)
{
	return devvp;
}

uint64_t
iso_env_mkimage(const char *kind, const char *opts, char *want, uint64_t at)
{
	// Clears the whole disk first, so a shorter image, or one placed at a later block, leaves no
	// descriptors of an earlier one readable.
	memset(iso_env_disk, 0, sizeof(iso_env_disk));
	struct iso_img_req r = {kind, opts, iso_env_disk, ISO_ENV_DISK, at * 2048, want,
		want != nullptr ? (uint64_t)ISO_IMG_LISTMAX : 0, 0};
	// The hook takes the request's address as an integer and reports the image length back in
	// r.size.
	if (hw_test_hook("iso_mkimage", (int64_t)(uintptr_t)&r) != 0)
		return 0;
	return r.size;
}

int
iso_env_mount(uint32_t flags, struct mount **mpp, bool rdonly)
{
	const int error = tsup_mount_dev(&cd9660_vfsops, devvp, FREAD, rdonly ? MNT_RDONLY : 0,
	    iso_mountfs_flags, &flags, mpp);
	if (error == 0)
		strlcpy((*mpp)->mnt_stat.f_mntonname, "/mnt", sizeof((*mpp)->mnt_stat.f_mntonname));
	return error;
}

int
iso_env_unmount(struct mount *mp)
{
	return tsup_unmount_dev(mp, devvp, cd9660_unmount);
}

int
iso_env_lookup(struct vnode *dvp, const char *name, struct vnode **vpp)
{
	return tsup_lookup(dvp, name, vpp);
}

int
iso_env_namei(struct mount *mp, const char *path, struct vnode **vpp)
{
	return tsup_namei(mp, path, vpp);
}

long
iso_env_readall(struct vnode *vp, char *buf, size_t len)
{
	return tsup_readall(vp, buf, len);
}

int
iso_env_names(struct vnode *dvp, char *out, size_t outlen)
{
	static char dbuf[2048];
	off_t off = 0;
	int eof = 0;
	out[0] = 0;
	while (!eof) {
		size_t got;
		const int error = tsup_readdir(dvp, dbuf, sizeof(dbuf), &off, &got, &eof);
		if (error)
			return error;
		// No bytes without end of file would repeat the same call forever, so it becomes an error.
		if (got == 0 && !eof)
			return EIO;
		for (size_t p = 0; p < got;) {
			struct dirent *d = (struct dirent *)(dbuf + p);
			p += d->d_reclen;
			strlcat(out, d->d_name, outlen);
			strlcat(out, "\n", outlen);
		}
	}
	return 0;
}

int
iso_env_listing(struct vnode *root, char *out, size_t outlen)
{
	// The image writer's relocation directory is not the tree's.
	return tsup_listing(root, 16, "rr_moved", tsup_line_brief, out, outlen);
}

long
iso_env_find(const void *pat, size_t len, long from)
{
	// The last offset tried is the disk size less len. To find the next match, pass the previous
	// result plus one.
	for (long i = from; i + (long)len <= (long)ISO_ENV_DISK; i++)
		if (memcmp(iso_env_disk + i, pat, len) == 0)
			return i;
	return -1;
}
