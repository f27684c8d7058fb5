// The quota-control entry of the UFS family in kernels with disk quotas.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/mount.h"
#include "sys/lwp.h"
#include "ufs/ufs/quota.h"
#include "ufs/ufs/ufs_extern.h"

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
