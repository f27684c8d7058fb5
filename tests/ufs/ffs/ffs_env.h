// FFS tests over a test block device holding one of the image writer's
// images: mounts on the device's block vnode, inodes by number, file
// contents compared with what The Sleuth Kit reads from the same image.
#ifndef _TESTS_UFS_FFS_FFS_ENV_H_
#define _TESTS_UFS_FFS_FFS_ENV_H_

#include "sys/types.h"
#include "sys/kauth.h"

struct mount;
struct vnode;
struct ffs_superblock;

constexpr uint64_t FFS_ENV_DISK = 48 * 1024 * 1024;
extern uint8_t *ffs_env_disk;		// FFS_ENV_DISK bytes
// Bytes of the disk the device serves (the image's length).
extern uint64_t ffs_env_disklen;
extern char ffs_env_ptype[32];	// the partition type the disk reports, or ""
extern int ffs_env_reads, ffs_env_writes;
// When set, a write the filter refuses is lost (it completes without
// reaching the disk), as in a crash.
extern bool (*ffs_env_write_filter)(int64_t blkno, int bcount);
// While 0 or more, a read that covers this device block fails with EIO.
extern int64_t ffs_env_bad_read;

// Every test starts here: the cache, the device, FFS known.
void	ffs_env_boot(void);
// The image of that kind ("ufs1", "ufs1old", "ufs2") on the disk; false
// when it cannot be had.
bool	ffs_env_load(const char *kind);
// The superblock on the disk (8192 for version 1, 65536 for version 2).
struct ffs_superblock *ffs_env_sb(const char *kind);
// Mounts the device (read-only unless rw) with extra mount flags.
int	ffs_env_mount(bool rw, struct mount **, int mntflags = 0);
int	ffs_env_unmount(struct mount *, int mntflags = 0);
struct vnode *ffs_env_devvp(void);

// Reads the whole file into buf from offset 0; the byte count or -errno.
long	ffs_env_readall(struct vnode *, char *buf, size_t len);
// Reads len bytes at off; the byte count or -errno.
long	ffs_env_read(struct vnode *, off_t off, char *buf, size_t len);
// Writes len bytes at off through the locked vnode as cred; 0 or an error.
int	ffs_env_write(struct vnode *, off_t off, const void *buf, size_t len, kauth_cred_t);

// Every inode `fls -r -p` lists on the original image of that kind read
// through the mount and compared with `icat` (links kept inside the inode
// with the writer's target); failures are the test's.
void	ffs_env_expect_icat(struct mount *, const char *kind);

// Name lookup in a locked directory; the child locked.
int	ffs_env_lookup(struct vnode *dvp, const char *name, struct vnode **);
// The tree from the mount's root listed through readdir and lookup as
// `fls -r -p` lists it: "r/r 5:<TAB>path" lines in on-disk order.
int	ffs_env_fls(struct mount *, char *out, size_t len);

#endif
