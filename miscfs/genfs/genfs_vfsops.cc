// Generic file-system operations: statistics and the rename lock.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/mutex.h"
#include "sys/mount.h"
#include "miscfs/genfs/genfs.h"

// Reports fixed statistics, two 512-byte blocks with none free and no files, before
// copy_statvfs_info fills in from the mount, and wraps the per-mount mutex mnt_renamelock, which
// its holder must release.
int
genfs_statvfs(struct mount *mp, struct statvfs *sbp)
{
	sbp->f_bsize = 512;
	sbp->f_frsize = 512;
	sbp->f_iosize = 512;
	sbp->f_blocks = 2;
	sbp->f_bfree = sbp->f_bavail = sbp->f_bresvd = 0;
	sbp->f_files = sbp->f_ffree = sbp->f_favail = sbp->f_fresvd = 0;
	copy_statvfs_info(sbp, mp);
	return 0;
}

void
genfs_renamelock_enter(struct mount *mp)
{
	mutex_enter(&mp->mnt_renamelock);
}

void
genfs_renamelock_exit(struct mount *mp)
{
	mutex_exit(&mp->mnt_renamelock);
}
