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

#endif
