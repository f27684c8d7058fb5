// FFS tests over the test block device: images from our image writer on
// a disk in memory, the file system loaded through the buffer cache of the
// disk's block vnode, and the written image checked afterwards.
#ifndef _TESTS_UFS_FFS_FFS_ALLOC_ENV_H_
#define _TESTS_UFS_FFS_FFS_ALLOC_ENV_H_

#include "sys/types.h"
#include "ufs/ufs/inode.h"

struct vnode;

constexpr size_t FALLOC_ENV_DISK = 16 * 1024 * 1024;
extern uint8_t falloc_env_disk[FALLOC_ENV_DISK];
extern size_t falloc_env_len;
extern struct vnode *falloc_env_devvp;

// Every test starts here: the cache and the device.
void	falloc_env_boot(void);
// The image writer's image of that kind with ncg groups on the disk.
int	falloc_env_mkimage(const char *kind, int ncg, bool tree);
// Loads the disk's file system into ump (read-write): the per-mount
// record as the mount fills it, without a mount.
int	falloc_env_load(struct ufs_mountdata *ump);
// Writes every delayed buffer and the superblock and summary back.
int	falloc_env_close(struct ufs_mountdata *ump);
// An inode of no vnode with its own image: enough for the allocators.
struct falloc_env_ino {
	struct inode	ei_inode;
	uint8_t		ei_din[256];
};
void	falloc_env_inode(struct falloc_env_ino *, struct ufs_mountdata *, ino_t);
// The checker and fsstat over the disk: 0 when content.
int	falloc_env_check(char *out, size_t outlen);
// A group header as it is now in the cache (or on the disk).
const struct ffs_cylgroup *falloc_env_cg(struct ufs_mountdata *, int g);

#endif
