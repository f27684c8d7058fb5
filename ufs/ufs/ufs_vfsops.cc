// File-system operations common to the UFS family.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mount.h"
#include "sys/time.h"
#include "sys/vnode.h"
#include "sys/lwp.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/quota.h"
#include "ufs/ufs/ufs_extern.h"

namespace {
int ufs_initcount;
}

int
ufs_start(struct mount *, int)
{
	return 0;
}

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

// Quota-control requests of one mount run one at a time.
int
ufs_quotactl(struct mount *mp, void *args)
{
	int error = vfs_busy(mp, nullptr);
	if (error != 0)
		return error;
	mutex_enter(&mp->mnt_updating);
	error = quota_handle_cmd(mp, curlwp, (struct quotactl_args *)args);
	mutex_exit(&mp->mnt_updating);
	vfs_unbusy(mp, false, nullptr);
	return error;
}

// FFS and ext2 both initialise the layer; the first does the work.
void
ufs_init(void)
{
	if (ufs_initcount++ == 0) {
		ufs_ihashinit();
		dqinit();
	}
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
	}
}

// The clock, when the kernel has one (tests may link without it).
void	getnanotime(struct timespec *) __attribute__((weak));
void	getmicrouptime(struct timeval *) __attribute__((weak));

uint32_t
ufs_now_seconds(void)
{
	struct timespec ts = {};
	if (getnanotime != nullptr)
		getnanotime(&ts);
	return (uint32_t)ts.tv_sec;
}

uint64_t
ufs_uptime_revision(void)
{
	struct timeval tv = {};
	if (getmicrouptime != nullptr)
		getmicrouptime(&tv);
	return ((uint64_t)(uint32_t)tv.tv_sec << 32) | (uint32_t)(tv.tv_usec * 4294u);
}
