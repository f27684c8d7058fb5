// Routines of the shared UFS layer called by FFS and ext2.
#ifndef _UFS_UFS_UFS_EXTERN_H_
#define _UFS_UFS_UFS_EXTERN_H_

#include "sys/types.h"
#include "sys/kauth.h"

struct mount;
struct vnode;
struct inode;
struct vattr;

void	ufs_init(void);
void	ufs_reinit(void);
void	ufs_done(void);
int	ufs_start(struct mount *, int);
int	ufs_root(struct mount *, struct vnode **);
int	ufs_quotactl(struct mount *, void *);

// Seconds of the current time; a file revision seeded from the uptime.
uint32_t ufs_now_seconds(void);
uint64_t ufs_uptime_revision(void);

// Vnode operations every UFS-family file system shares.
// The last close: an unlinked file's storage is released, the inode
// written; the vnode is unlocked.
int	ufs_inactive(void *);
// The shared part of reclaim: the inode written a last time, out of the
// hash, the device released. Freeing the records is the caller's.
int	ufs_reclaim(struct vnode *);
int	ufs_pathconf(void *);
int	ufs_advlock(void *);
int	ufs_print(void *);

// Block-relative scan helpers.
void	ufs_itimes(struct inode *, const struct timespec *, const struct timespec *,
	    const struct timespec *);

#endif
