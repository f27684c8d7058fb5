// Test support the file-system tests share: a disk in memory, one
// directory read through VOP_READDIR into a kernel buffer, and the 32-bit
// FNV-1a hash the tests and their host image writers use to name file
// contents.
#ifndef _TESTS_SUPPORT_TSUP_FS_H_
#define _TESTS_SUPPORT_TSUP_FS_H_

#include "sys/types.h"

struct vnode;
struct buf;

// A disk in memory behind a block and a character device: requests finish
// before the strategy returns, nothing past *lenp bytes of data. A test's
// check may fail a request first (its error; 0 lets it through), its
// take_write drop a write it acknowledges; reads and writes are counted
// where the counters are given, and ioctl answers the device's requests.
struct tsup_memdisk {
	uint8_t	*data;
	const uint64_t *lenp;
	bool	readonly;		// writes fail
	int	(*check)(struct buf *);
	bool	(*take_write)(int64_t, int);
	int	(*ioctl)(dev_t, u_long, void *);
	int	*reads, *writes;
};

// Attaches the disk under name; its block device's major number.
int	tsup_memdisk_attach(struct tsup_memdisk *, const char *name);

// One VOP_READDIR of dvp (locked as its file system wants it) for len
// bytes at *off into buf: its error; *off moved past what was read, *got
// the bytes read and *eof the end flag (either may be null); cookies as
// VOP_READDIR gives them.
int	tsup_readdir(struct vnode *dvp, void *buf, size_t len, off_t *off, size_t *got, int *eof,
	    off_t **cookies = nullptr, int *ncookies = nullptr);

// One name looked up in dvp (locked); a path walked from the mount's root
// to a locked node; a file's data, or a link's target, read into buf: the
// bytes read, or the error negated.
struct mount;
int	tsup_lookup(struct vnode *dvp, const char *name, struct vnode **vpp);
int	tsup_namei(struct mount *mp, const char *path, struct vnode **vpp);
long	tsup_readall(struct vnode *vp, char *buf, size_t len);

uint32_t tsup_fnv(const void *p, size_t n);

// A tree listing as the host image writers print theirs: one line a node
// below root, down to depth levels, sorted by byte; skip (compared without
// case, may be null) is a top-level name the image writer made, not the
// tree. A line is what line writes for the node's path, its attributes and
// its content: the data's hash, a link's target, "-" for a directory,
// "error<N>" where the read failed. The first error found.
struct vattr;
typedef void tsup_line_fn(char *line, size_t len, const char *path, const struct vattr *va,
    uint32_t type, const char *content);
int	tsup_listing(struct vnode *root, int depth, const char *skip, tsup_line_fn *line,
	    char *out, size_t outlen);
// "path mode size content", a directory's size printed as 0.
tsup_line_fn tsup_line_brief;

// A mount of fs on devvp opened for mode, mountfs (given arg) reading it;
// on failure the device is closed again and *mpp is null.
struct vfsops;
int	tsup_mount_dev(struct vfsops *fs, struct vnode *devvp, int mode, int mntflag,
	    int (*mountfs)(struct vnode *, struct mount *, void *), void *arg,
	    struct mount **mpp);
// The unmount undoing it: unmount's error, else 0 with the device's
// buffers invalidated (all that was written is on the disk then).
int	tsup_unmount_dev(struct mount *mp, struct vnode *devvp, int (*unmount)(struct mount *, int));

#endif
