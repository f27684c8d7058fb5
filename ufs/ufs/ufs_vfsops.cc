// File-system operations common to the UFS family.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mount.h"
#include "sys/pool.h"
#include "sys/time.h"
#include "sys/vnode.h"
#include "sys/lwp.h"
#include "ufs/ufs/dir.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/quota.h"
#include "ufs/ufs/ufs_extern.h"
#include "uvm/uvm_vnode.h"

namespace {
// Users of the layer. ufs_init and ufs_done must be paired, as only the step from 0 to 1 builds
// the shared state and only the step back to 0 frees it.
int ufs_initcount;
}

// Scratch directory entries of the largest size.
pool_cache_t ufs_direct_cache;

int
ufs_start(struct mount *, int)
{
	return 0;
}

// On failure *vpp keeps its old contents, unlike in ufs_fhtovp, which clears it first.
int
ufs_root(struct mount *mp, struct vnode **vpp)
{
	struct vnode *nvp;
	int error = mp->mnt_op->vfs_vget(mp, UFS_ROOT_INUMBER, &nvp);
	if (error)
		return error;
	*vpp = nvp;
	return 0;
}

// A file handle's inode, unless it has been freed or reused since.
int
ufs_fhtovp(struct mount *mp, ino_t ino, uint32_t gen, struct vnode **vpp)
{
	struct vnode *nvp;
	*vpp = nullptr;
	int error = mp->mnt_op->vfs_vget(mp, ino, &nvp);
	if (error)
		return error;
	struct inode *ip = VTOI(nvp);
	// The vnode came back locked and referenced, hence vput, which drops both, before the handle
	// is refused.
	if (ip->i_filemode == 0 || ip->i_gennum != gen) {
		vput(nvp);
		return ESTALE;
	}
	*vpp = nvp;
	return 0;
}

// FFS and ext2 both initialise the layer; the first does the work.
void
ufs_init(void)
{
	if (ufs_initcount++ == 0) {
		ufs_direct_cache = pool_cache_init(sizeof(struct ufs_direntry), 0, 0, 0, "ufsdir",
		    nullptr, IPL_NONE, nullptr, nullptr, nullptr);
		ufs_ihashinit();
		dqinit();
	}
}

// May sleep until memory is free. The entry holds whatever its last user left, so fill it before
// use and return it with ufs_direntry_put.
struct ufs_direntry *
ufs_direntry_get(void)
{
	return (struct ufs_direntry *)pool_cache_get(ufs_direct_cache, PR_WAITOK);
}

void
ufs_direntry_put(struct ufs_direntry *ep)
{
	pool_cache_put(ufs_direct_cache, ep);
}

void
ufs_reinit(void)
{
	dqreinit();
}

void
ufs_done(void)
{
	if (--ufs_initcount == 0) {
		ufs_ihashdone();
		dqdone();
		pool_cache_destroy(ufs_direct_cache);
		ufs_direct_cache = nullptr;
	}
}

uint32_t
ufs_now_seconds(void)
{
	struct timespec ts = {};
	getnanotime(&ts);
	return (uint32_t)ts.tv_sec;
}

void
ufs_now(struct timespec *ts)
{
	getnanotime(ts);
}

void
ufs_setvsize(struct vnode *vp, off_t size)
{
	uvm_vnp_setsize(vp, size);
}

uint64_t
ufs_uptime_revision(void)
{
	struct timeval tv = {};
	getmicrouptime(&tv);
	// Seconds take the high half and the fraction the low half: 999999 microseconds give
	// 4293995706, just under 2^32, so the fraction never spills into the seconds.
	return ((uint64_t)(uint32_t)tv.tv_sec << 32) | (uint32_t)(tv.tv_usec * 4294u);
}
