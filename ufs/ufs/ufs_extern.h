// Routines of the shared UFS layer called by FFS and ext2.
#ifndef _UFS_UFS_UFS_EXTERN_H_
#define _UFS_UFS_UFS_EXTERN_H_

#include "sys/types.h"
#include "sys/kauth.h"
#include "sys/vnode.h"
#include "ufs/ufs/inode.h"

struct mount;
struct vnode;
struct inode;
struct vattr;
struct buf;
struct ufs_direntry;
struct ufs_dirslot;
struct ufs_mountdata;
struct componentname;
struct uio;

void	ufs_init(void);
void	ufs_reinit(void);
void	ufs_done(void);
int	ufs_start(struct mount *, int);
int	ufs_root(struct mount *, struct vnode **);
int	ufs_quotactl(struct mount *, void *);

// Seconds of the current time; a file revision seeded from the uptime.
uint32_t ufs_now_seconds(void);
uint64_t ufs_uptime_revision(void);
void	ufs_now(struct timespec *);
// Tells the paging layer the file's new size.
void	ufs_setvsize(struct vnode *, off_t);

// Vnode operations every UFS-family file system shares.
// The last close: an unlinked file's storage is released, the inode
// written; the vnode is unlocked.
int	ufs_inactive(void *);
// The shared part of reclaim: the inode written a last time, out of the
// hash, the device released. Freeing the records is the caller's.
int	ufs_reclaim(struct vnode *);
// The page cache's allocation hooks. ufs_balloc_range gives a byte range
// its blocks through the file's pages (flags: BALLOC_*); the caller has
// raised the VM write size to the range's end.
//
// The page-cache glue (library ufs_balloc, over the VM system and the
// generic page I/O) is optional: a kernel without the VM system keeps a
// regular file's data in the buffer cache, and then the file has no
// pages that could disagree with it. ufs_pagecache tells which.
int	ufs_balloc_range(struct vnode *, off_t, off_t len, kauth_cred_t, int flags)
    __attribute__((weak));
// Data of [uio offset, + len) copied through the file's page windows (UBC_*
// flags; the window is unmapped afterwards for a running program's file).
int	ufs_ubc_uiomove(struct vnode *, struct uio *, off_t len, int ioflag, int ubcflags)
    __attribute__((weak));
// Zeros written over [off, off + len) of the file's pages.
void	ufs_ubc_zerorange(struct vnode *, off_t off, off_t len) __attribute__((weak));
// How far the file's pages may be written (the VM write size).
void	ufs_setwritesize(struct vnode *, off_t) __attribute__((weak));
// Starts writing the dirty pages of [start, end) (PGO_* flags; 0 end: to
// the end of the file) and returns the flush's error.
int	ufs_putpages(struct vnode *, off_t start, off_t end, int flags);
inline bool
ufs_pagecache(const struct vnode *vp)
{
	return vp->v_type == VREG && ufs_balloc_range != nullptr;
}
int	ufs_gop_alloc(struct vnode *, off_t, off_t len, int flags, kauth_cred_t);
// GOP_UPDATE_ACCESSED, GOP_UPDATE_MODIFIED: the time flags they set.
void	ufs_gop_markupdate(struct vnode *, int flags);
int	ufs_pathconf(void *);
int	ufs_advlock(void *);
int	ufs_print(void *);

// The largest link count: the on-disk count is a signed 16-bit field.
constexpr int UFS_LINK_MAX = 32767;
constexpr ino_t UFS_WHITEOUT_INUMBER = 1;
constexpr uint32_t FLAGS_IMMUTABLE_APPEND = FLAGS_IMMUTABLE | FLAGS_APPEND;
// Flags only the superuser may set.
constexpr uint32_t FLAGS_SYSTEM = 0xffff0000;
constexpr mode_t UFS_ISTXT = 01000, UFS_ISGID = 02000;

// Pending time flags applied; the inode written through the file system.
void	ufs_itimes_pending(struct inode *);
int	ufs_update(struct vnode *, const struct timespec *, const struct timespec *, int);

// Where the short symbolic links of an FFS inode live: its block pointers.
inline uint8_t *
ufs_dip_shortlink(struct inode *ip)
{
	return ufs_is_ufs2(ip) ? (uint8_t *)ufs_din2(ip)->dn_direct :
	    (uint8_t *)ufs_din1(ip)->dn_direct;
}

// Size of the buffer of logical block lbn: whole blocks, except that the
// last block of a file within the direct blocks ends at a fragment.
int	ufs_blksize(const struct inode *, daddr_t lbn);

// Directories: format, lookup and entry checks.
extern int dirchk;
bool	ufs_dir_typed(const struct ufs_mountdata *);
bool	ufs_dirent_bad(const struct ufs_mountdata *, const struct ufs_direntry *, int offinblk);
int	ufs_dirbadentry(struct vnode *, const struct ufs_direntry *, int offinblk);
int	ufs_blkatoff(struct vnode *, off_t, char **, struct buf **, bool modify);
int	ufs_lookup(void *);

// Directory entry maintenance at the place a lookup left in a slot.
void	ufs_makedirentry(struct inode *, const struct componentname *, struct ufs_direntry *);
int	ufs_direnter(struct vnode *, const struct ufs_dirslot *, struct ufs_direntry *,
	    struct componentname *);
int	ufs_dirremove(struct vnode *, const struct ufs_dirslot *, struct inode *, int cnflags);
int	ufs_dirrewrite(struct inode *, off_t, struct inode *, ino_t, int newtype, uint32_t iflags);
int	ufs_dirempty(struct inode *, ino_t parent, kauth_cred_t);
int	ufs_parentcheck(struct vnode *upper, struct vnode *lower, kauth_cred_t, int *found,
	    struct vnode **);
struct ufs_direntry *ufs_direntry_get(void);
void	ufs_direntry_put(struct ufs_direntry *);

// Attributes, directory reading and I/O glue.
int	ufs_open(void *);
int	ufs_close(void *);
int	ufs_access(void *);
int	ufs_getattr(void *);
int	ufs_setattr(void *);
int	ufs_readdir(void *);
int	ufs_readlink(void *);
int	ufsspec_read(void *);
int	ufsspec_write(void *);
int	ufsspec_close(void *);
int	ufsfifo_read(void *);
int	ufsfifo_write(void *);
int	ufsfifo_close(void *);
void	ufs_vinit(struct mount *, vop_t *specops, vop_t *fifoops, struct vnode **);

// Namespace operations.
int	ufs_create(void *);
int	ufs_mknod(void *);
int	ufs_symlink(void *);
int	ufs_mkdir(void *);
int	ufs_link(void *);
int	ufs_remove(void *);
int	ufs_rmdir(void *);
int	ufs_whiteout(void *);
int	ufs_rename(void *);
int	ufs_makeinode(int mode, struct vnode *, struct vnode **, struct componentname *);
int	do_relookup(struct vnode *, struct ufs_dirslot *, struct vnode **, struct componentname *);
int	lock_vnode_sequence(struct vnode *, struct ufs_dirslot *, struct vnode **,
	    struct componentname *, bool, int, struct vnode *, struct ufs_dirslot *,
	    struct vnode **, struct componentname *, bool);

int	ufs_fhtovp(struct mount *, ino_t, uint32_t gen, struct vnode **);

#endif
