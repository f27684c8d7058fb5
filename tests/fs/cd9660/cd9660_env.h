// ISO 9660 tests over a memory disk: images xorriso made, mounts on the
// disk's block vnode, walks through the vnode operations.
#ifndef _TESTS_FS_CD9660_CD9660_ENV_H_
#define _TESTS_FS_CD9660_CD9660_ENV_H_

#include "sys/types.h"

struct mount;
struct vnode;

constexpr uint64_t ISO_ENV_DISK = 32 * 1024 * 1024;
extern uint8_t iso_env_disk[ISO_ENV_DISK];
// The session start the disk's label answers with (-1: no label, the
// drive's ioctl answers instead).
extern int64_t iso_env_label_session;
extern int64_t iso_env_cd_session;
// A 2048-byte block whose reads fail with EIO (-1: none).
extern int64_t iso_env_bad_block;

void	iso_env_boot(void);
// The disk's block vnode.
struct vnode *iso_env_devvp(void);
// The image of a tree (iso_img.py's kinds) at block 'at' of the disk;
// its length (0 on failure). The listing of the source tree in want.
uint64_t iso_env_mkimage(const char *kind, const char *opts, char *want = nullptr,
	    uint64_t at = 0);
int	iso_env_mount(uint32_t flags, struct mount **, bool rdonly = true);
int	iso_env_unmount(struct mount *);
int	iso_env_lookup(struct vnode *dvp, const char *name, struct vnode **);
// A path from the root, each component looked up; the last one locked.
int	iso_env_namei(struct mount *, const char *path, struct vnode **);
long	iso_env_readall(struct vnode *, char *buf, size_t len);
// The names of one directory, as readdir gives them, one per line.
int	iso_env_names(struct vnode *dvp, char *out, size_t outlen);
// The listing of the tree under the root, lines as iso_img.py prints them.
int	iso_env_listing(struct vnode *root, char *out, size_t outlen);
// The byte offset of the first occurrence of a byte string in the disk.
long	iso_env_find(const void *pat, size_t len, long from = 0);

#endif
