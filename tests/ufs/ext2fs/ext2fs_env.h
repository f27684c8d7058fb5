// ext2 tests over the test block device: images from mke2fs, a mount on
// the device's block vnode, and walks through the vnode operations.
#ifndef _TESTS_UFS_EXT2FS_EXT2FS_ENV_H_
#define _TESTS_UFS_EXT2FS_EXT2FS_ENV_H_

#include "sys/types.h"

struct mount;
struct vnode;
struct ext2_superblock;

// The test disk: 4 MiB unless a benchmark asks for more (up to the max).
constexpr uint64_t EXT2_ENV_DISK = 4 * 1024 * 1024;
constexpr uint64_t EXT2_ENV_DISKMAX = 40 * 1024 * 1024;
extern uint8_t ext2_env_disk[EXT2_ENV_DISKMAX];
extern uint64_t ext2_env_disklen;
extern int ext2_env_reads, ext2_env_writes, ext2_env_cacheflushes;

// Every test starts here: the cache, the device, ext2 known.
void	ext2_env_boot(void);
// The clock set to a plausible present.
void	ext2_env_set_clock(void);
// The test disk's driver and ext2 made known to a booted system; the
// disk's device number.
dev_t	ext2_env_attach(void);
// The image made by mke2fs with the
// options (filled from the host's test tree when fill), its listing.
int	ext2_env_mkimage(const char *opts, bool fill, char *listing = nullptr,
	    size_t listlen = 0);
struct ext2_superblock *ext2_env_sb(void);
// Mounts the device (read-only unless rw); the error.
int	ext2_env_mount(bool rw, struct mount **);
int	ext2_env_unmount(struct mount *);
// An update of the mount as the mount call makes it: to read-only or
// read-write, with a reload when asked.
int	ext2_env_update(struct mount *, bool rw, bool reload);
// e2fsck -fn over the disk: its exit status, its output.
int	ext2_env_fsck(char *out = nullptr, size_t outlen = 0);
// A debugfs request over the disk; its output.
int	ext2_env_debugfs(const char *req, char *out, size_t outlen);

// Name lookup in a locked directory; the child locked.
int	ext2_env_lookup(struct vnode *dvp, const char *name, struct vnode **);
// The namespace operations as the system calls drive them, on a
// directory the caller holds locked (and still holds after). Created
// vnodes come back locked.
int	ext2_env_create(struct vnode *dvp, const char *name, int mode, struct vnode **,
	    bool dir = false);
int	ext2_env_symlink(struct vnode *dvp, const char *name, const char *target);
int	ext2_env_mknod(struct vnode *dvp, const char *name, int mode, dev_t, struct vnode **);
int	ext2_env_link(struct vnode *dvp, struct vnode *vp, const char *name);
int	ext2_env_remove(struct vnode *dvp, const char *name, bool dir = false);
// fdvp and tdvp locked by the caller (once when they are the same).
int	ext2_env_rename(struct vnode *fdvp, const char *from, struct vnode *tdvp, const char *to);
// Writes (or reads) len bytes at off; the error.
int	ext2_env_rdwr(struct vnode *, bool write, void *buf, size_t len, off_t off, int ioflag = 0,
	    struct kauth_cred *cred = nullptr);

// Reads the whole file (or link target) into buf; the byte count or -errno.
long	ext2_env_readall(struct vnode *, char *buf, size_t len);
// The listing of the tree under a directory, as the host writes it.
int	ext2_env_listing(struct vnode *root, char *out, size_t outlen, int depth = 16);

#endif
