// The memory file system: an FFS volume whose disk is a range of memory,
// either in the mounting process (which then serves it) or compiled into
// the kernel as the root image.
#ifndef _UFS_MFS_MFSNODE_H_
#define _UFS_MFS_MFSNODE_H_

#include "sys/types.h"

// The mount argument record as user programs pass it (ARM layout).
struct mfs_mountargs {
	uint32_t ma_name;		// user pointer to the mounted-from name
	uint8_t	ma_reserved[108];
	uint32_t ma_base;		// user address of the image
	uint32_t ma_size;		// image size in bytes
};
static_assert(sizeof(struct mfs_mountargs) == 120);
static_assert(offsetof(struct mfs_mountargs, ma_base) == 112);
static_assert(offsetof(struct mfs_mountargs, ma_size) == 116);

#define MFS_MAJOR	255

// EINVAL unless a whole argument record was given.
int	mfs_checkargs(const void *args, size_t len);

extern uint8_t *mfs_rootbase;
extern uint64_t mfs_rootsize;

// Takes a compiled-in image as the root: its size in bytes, or 0 when it
// holds no version-1 superblock at 8192. imagelen bounds what is looked at.
uint64_t mfs_initminiroot(uint8_t *base, uint64_t imagelen);
// Moves count bytes between the image and data for a request at device
// block blkno; EINVAL when the request does not lie inside the image.
int	mfs_imageio(uint8_t *base, uint64_t len, int64_t blkno, size_t count, void *data, bool read);
// Forgets the root image (tests).
void	mfs_resetminiroot(void);

#endif
