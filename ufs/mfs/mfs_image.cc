// The memory file system's argument record and its image I/O, bounded by
// the image's length; the compiled-in root image.
#include "ufs/mfs/mfsnode.h"
#include "ufs/ffs/fs.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "lib/libkern/libkern.h"

// Checks mount arguments, records one kernel-resident image as the root candidate, and copies
// blocks to and from such an image. mfs_initminiroot sets the base and size that mfs_mountroot
// reads later; a null base means there is no root image.
uint8_t *mfs_rootbase;
uint64_t mfs_rootsize;

int
mfs_checkargs(const void *args, size_t len)
{
	if (args == nullptr || len < sizeof(struct mfs_mountargs))
		return EINVAL;
	return 0;
}

uint64_t
mfs_initminiroot(uint8_t *base, uint64_t imagelen)
{
	if (mfs_rootbase != nullptr)
		panic("mfs_initminiroot() called more than once");
	if (imagelen < 8192 + FFS_SBFIXEDSIZE)
		return 0;
	struct ffs_superblock fs;
	memcpy(&fs, base + 8192, sizeof(fs));
	if (fs.fs_magicnum != FFS_UFS1_MAGIC || fs.fs_bsize < FFS_SBFIXEDSIZE ||
	    fs.fs_bsize > FFS_MAXBSIZE)
		return 0;
	// Fragment size times fragment count: 1024 * 4096 gives 4194304 bytes. The unsigned casts
	// prevent sign extension, and the 64-bit product cannot wrap.
	uint64_t size = (uint64_t)(uint32_t)fs.fs_fragsize * (uint32_t)fs.fs_old_nfrags;
	// The superblock's claim cannot widen the image.
	if (size == 0 || size > imagelen)
		return 0;
	mfs_rootbase = base;
	mfs_rootsize = size;
	return size;
}

void
mfs_resetminiroot(void)
{
	mfs_rootbase = nullptr;
	mfs_rootsize = 0;
}

int
mfs_imageio(uint8_t *base, uint64_t len, int64_t blkno, size_t count, void *data, bool read)
{
	if (blkno < 0 || (uint64_t)blkno > len / FFS_DEVBSIZE)
		return EINVAL;
	uint64_t off = (uint64_t)blkno * FFS_DEVBSIZE;
	// off is at most len here, so the subtraction cannot wrap.
	if (count > len - off)
		return EINVAL;
	if (read)
		memcpy(data, base + off, count);
	else
		memcpy(base + off, data, count);
	return 0;
}
