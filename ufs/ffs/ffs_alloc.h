// Disk space and inodes of a mounted fast file system: block and fragment
// allocation in the cylinder groups, inode numbers, the block map that
// allocates, inode write-back and truncation.
#ifndef _UFS_FFS_FFS_ALLOC_H_
#define _UFS_FFS_FFS_ALLOC_H_

#include "sys/types.h"
#include "sys/kauth.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ufs/inode.h"

struct vnode;
struct buf;
struct mount;

static inline struct ffs_superblock *
ffs_ump_fs(const struct ufs_mountdata *ump)
{
	return ump->um_fsload->fl_fs;
}

static inline struct ffs_superblock *
ffs_ip_fs(const struct inode *ip)
{
	return ffs_ump_fs(ip->i_ump);
}

// Entry i of a block-pointer array (an indirect block's contents or the
// inode's direct pointers), 32 or 64 bits wide by the layout.
static inline int64_t
ffs_bap_get(const struct inode *ip, const void *bap, int64_t i)
{
	if (ufs_is_ufs2(ip))
		return ((const int64_t *)bap)[i];
	return ((const int32_t *)bap)[i];
}

static inline void
ffs_bap_set(const struct inode *ip, void *bap, int64_t i, int64_t v)
{
	if (ufs_is_ufs2(ip))
		((int64_t *)bap)[i] = v;
	else
		((int32_t *)bap)[i] = (int32_t)v;
}

// The allocator ffs_hashalloc tries group by group: a fragment (or inode
// number) or 0. Entered with um_lock held; released on success only.
typedef int64_t (*ffs_allocator_t)(struct inode *, int, int64_t, int, int);

// um_lock held on entry, released on every return.
int	ffs_alloc(struct inode *, daddr_t, int64_t, int, int, kauth_cred_t, int64_t *);
int	ffs_realloccg(struct inode *, daddr_t, int64_t, int, int, kauth_cred_t, struct buf **,
	    int64_t *);
// um_lock held, not released.
int64_t	ffs_blkpref_ufs1(struct inode *, daddr_t, int, int, const int32_t *);
int64_t	ffs_blkpref_ufs2(struct inode *, daddr_t, int, int, const int64_t *);
int64_t	ffs_hashalloc(struct inode *, int, int64_t, int, int, ffs_allocator_t);
int64_t	ffs_alloccg(struct inode *, int, int64_t, int, int);
// Freeing a range: 0, or EIO when the maps show it free already (the file
// system is then read-only), EINVAL for a range outside it.
int	ffs_blkfree(struct ufs_mountdata *, int64_t, long, ino_t);
// Frees a range of ip's, or on a journaled mount (for anything but a
// regular file's data, or always) hands it to the journal, which frees it
// with the commit of the transaction that released it.
int	ffs_blkfree_logged(struct inode *ip, int64_t bno, long size, bool always);
int	ffs_blkalloc(struct inode *, int64_t, long);
int	ffs_blkalloc_ump(struct ufs_mountdata *, int64_t, long);
// Group g's header read for modification: 0, EINVAL for a header that
// fails the checks, or the read error (the buffer then released).
int	ffs_read_cg(struct ufs_mountdata *, int, struct buf **);
// The header's write times, as the version keeps them.
void	ffs_set_cgtimes(const struct ufs_mountdata *, struct ffs_cylgroup *);
// Damage found in the maps: the message, and the file system goes
// read-only; the operation then fails with EIO.
void	ffs_fs_damaged(struct ufs_mountdata *, const char *);
void	ffs_fserr(struct ffs_superblock *, uid_t, const char *);

extern int ffs_log_changeopt;

// Inode numbers.
int	ffs_valloc(struct vnode *, int, kauth_cred_t, struct vnode **);
int	ffs_vfree(struct vnode *, ino_t, int);
int	ffs_freefile(struct ufs_mountdata *, ino_t, int);
int64_t	ffs_nodealloccg(struct inode *, int, int64_t, int, int);
// 1 when inode ino is free (or cannot be checked) in the group headers
// read through vp (the device, or a snapshot file), 0 when in use.
int	ffs_checkfreefile(struct ffs_superblock *, int version, struct vnode *, ino_t);

// The block map with allocation, inode write-back and truncation.
int	ffs_balloc(struct vnode *, off_t, int, kauth_cred_t, int, struct buf **);
void	ffs_itimes(struct inode *, const struct timespec *, const struct timespec *,
	    const struct timespec *);
int	ffs_update(struct vnode *, const struct timespec *, const struct timespec *, int);
int	ffs_truncate(struct vnode *, off_t, int, kauth_cred_t);
int	ffs_indirtrunc(struct inode *, daddr_t, daddr_t, daddr_t, int, int64_t *);

extern const struct ufsops ffs_ufsops;

// Vnode operations that write.
int	ffs_write(void *);
int	ffs_full_fsync(struct vnode *, int);
int	ffs_spec_fsync(void *);
void	ffs_gop_size(struct vnode *, off_t, off_t *, int);
int	ffs_openextattr(void *);
int	ffs_closeextattr(void *);
int	ffs_getextattr(void *);
int	ffs_setextattr(void *);
int	ffs_listextattr(void *);
int	ffs_deleteextattr(void *);
// The vectors of device special files and fifos on FFS.
struct vnodeopv_desc;
extern int (**ffs_specop_p)(void *);
extern int (**ffs_fifoop_p)(void *);
extern const struct vnodeopv_desc ffs_specop_opv_desc, ffs_fifoop_opv_desc;
// fsync flag: flush the disk's write cache as well.
constexpr int FFS_FSYNC_CACHE = 0x100;

#endif
