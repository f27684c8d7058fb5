/*
 * Runs a file system out of one byte array that is reached in two ways: through a memory disk
 * whose block vnode feeds the buffer cache, and through the memdev callbacks handed to ffs_fsload
 * and ffs_fsclose. The order is boot, write an image, load it into a mount record, work on it,
 * close. The checker reads the array directly, so changes still held in the cache are invisible to
 * it until the close has flushed them.
 */
#include "tests/ufs/ffs/ffs_alloc_env.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/kauth.h"
#include "sys/mutex.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "ufs/ffs/ffs_alloc.h"
#include "tests/kern/bio/bio_env.h"
#include "tests/support/tsup_fs.h"
#include "tests/ufs/ffs/ffs_check_host.h"

uint8_t falloc_env_disk[FALLOC_ENV_DISK];
size_t falloc_env_len;
struct vnode *falloc_env_devvp;

namespace {

dev_t envdev;

struct tsup_memdisk fd = {falloc_env_disk, &falloc_env_len, false, nullptr, nullptr, nullptr,
    nullptr, nullptr};

int
md_read(void *, int64_t off, void *buf, size_t len)
{
	// The limit is the length of the current image, not of the array, so a transfer running past
	// the image gets EIO even where the array goes on.
	if (off < 0 || (uint64_t)off + len > falloc_env_len)
		return EIO;
	memcpy(buf, falloc_env_disk + off, len);
	return 0;
}

int
md_write(void *, int64_t off, const void *buf, size_t len)
{
	if (off < 0 || (uint64_t)off + len > falloc_env_len)
		return EIO;
	memcpy(falloc_env_disk + off, buf, len);
	return 0;
}

const struct ffs_dev memdev = {md_read, md_write, nullptr};

}	// namespace

void
falloc_env_boot(void)
{
	bio_boot_nodevice(8192);
	envdev = makedev((uint32_t)tsup_memdisk_attach(&fd, "ffd"), 0);
	KASSERT(bdevvp(envdev, &falloc_env_devvp) == 0);
}

int
falloc_env_mkimage(const char *kind, int ncg, bool tree)
{
	long n = ffs_host_mkimage(kind, ncg, tree, falloc_env_disk, sizeof(falloc_env_disk));
	if (n <= 0)
		return EIO;
	falloc_env_len = (size_t)n;
	return 0;
}

int
falloc_env_load(struct ufs_mountdata *ump)
{
	memset(ump, 0, sizeof(*ump));
	struct ffs_fsload *fl = (struct ffs_fsload *)kmem_zalloc(sizeof(*fl), KM_SLEEP);
	int error = ffs_fsload(&memdev, 0, "/dev/ffd0a", "/mnt", fl);
	if (error) {
		// Nothing points at fl yet, and um_fsload is still null from the memset, so the record has
		// to be freed here.
		kmem_free(fl, sizeof(*fl));
		return error;
	}
	strlcpy(fl->fl_fs->fs_mountpath, "/mnt", sizeof(fl->fl_fs->fs_mountpath));
	struct ffs_superblock *fs = fl->fl_fs;
	ump->um_dev = envdev;
	ump->um_devvp = falloc_env_devvp;
	ump->um_layout = fl->fl_version == 2 ? UFS_LAYOUT_UFS2 : UFS_LAYOUT_UFS1;
	ump->um_fs = fs;
	ump->um_fsload = fl;
	ump->um_ptrsperblk = (uint32_t)fs->fs_ptrsperblk;
	ump->um_ptrshift = 0;
	// Finds the smallest shift whose power of two reaches the pointer count: 2048 pointers give
	// 11.
	while ((1 << ump->um_ptrshift) < fs->fs_ptrsperblk)
		ump->um_ptrshift++;
	// Disk blocks are 512 bytes, hence the 9: 2048-byte fragments have shift 11, which leaves 2,
	// or four disk blocks each.
	ump->um_ptrtodevshift = fs->fs_fragbshift - 9;
	ump->um_bshift = fs->fs_bshift;
	ump->um_seqstep = fs->fs_frag;
	ump->um_shortlinkmax = fs->fs_maxshortlink;
	ump->um_dirchunk = 512;
	ump->um_filesizemax = (off_t)fs->fs_maxfsize;
	mutex_init(&ump->um_lock, MUTEX_DEFAULT, IPL_NONE);
	return 0;
}

int
falloc_env_close(struct ufs_mountdata *ump)
{
	// Flushing precedes invalidation so that delayed writes reach the array. A failure here still
	// lets the load record be closed and freed, and the first error is the one returned.
	int error = vflushbuf(falloc_env_devvp, FSYNC_WAIT);
	if (error == 0)
		error = vinvalbuf(falloc_env_devvp, 1, FSCRED, curlwp, false, 0);
	struct ffs_fsload *fl = ump->um_fsload;
	int cerror = ffs_fsclose(&memdev, fl, fl->fl_fs->fs_ronly != 0);
	kmem_free(fl, sizeof(*fl));
	mutex_destroy(&ump->um_lock);
	return error != 0 ? error : cerror;
}

void
falloc_env_inode(struct falloc_env_ino *ei, struct ufs_mountdata *ump, ino_t ino)
{
	memset(ei, 0, sizeof(*ei));
	ei->ei_inode.i_ump = ump;
	ei->ei_inode.i_number = ino;
	ei->ei_inode.i_dev = ump->um_dev;
	ei->ei_inode.i_devvp = ump->um_devvp;
	ei->ei_inode.i_fs = ump->um_fs;
	// The pointer leads into ei itself, so the structure must stay where it is while the inode is
	// in use; a copy would still point at the old image.
	ei->ei_inode.i_dinimage = ei->ei_din;
}

int
falloc_env_check(char *out, size_t outlen)
{
	return ffs_host_check(falloc_env_disk, falloc_env_len, out, outlen);
}

const struct ffs_cylgroup *
falloc_env_cg(struct ufs_mountdata *ump, int g)
{
	// One static copy serves all calls, so a result is overwritten by the next successful call;
	// take out the numbers needed before asking for another group.
	static uint8_t copy[FFS_MAXBSIZE];
	struct ffs_superblock *fs = ffs_ump_fs(ump);
	struct buf *bp;
	int64_t blk = ffs_fsbtodb(fs, ffs_cgtod(fs, ump->um_fsload->fl_version, g));
	if (bread(ump->um_devvp, blk, fs->fs_cgbytes, NOCRED, 0, &bp) != 0) {
		brelse(bp, 0);
		return nullptr;
	}
	memcpy(copy, bp->b_data, (size_t)fs->fs_cgbytes);
	brelse(bp, 0);
	return (const struct ffs_cylgroup *)copy;
}
