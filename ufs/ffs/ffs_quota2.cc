// Opening the second-format quota files a superblock names, at mount.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "sys/fcntl.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/quota.h"
#include "ufs/ufs/quota2.h"
#include "ufs/ffs/fs.h"
#include "ufs/ffs/ffs_extern.h"

namespace {

const char *const novnode[MAXQUOTAS] = {
	"%s: can't vget() user quota inode: %d\n",
	"%s: can't vget() group quota inode: %d\n",
};
const char *const noinode[MAXQUOTAS] = {
	"%s: no user quota inode\n",
	"%s: no group quota inode\n",
};
// Indexed by quota type like the message tables above: user first, then group.
const uint8_t typeflag[MAXQUOTAS] = {FS_Q2_DO_TYPE_USER, FS_Q2_DO_TYPE_GROUP};

} // namespace

// Returns 0 at once without second-format quotas. If an inode cannot be had, the files this call
// opened are closed again.
int
ffs_quota2_mount(struct mount *mp)
{
	struct ufs_mountdata *ump = VFSTOUFS(mp);
	const struct ffs_superblock *fs = (const struct ffs_superblock *)ump->um_fs;
	const char *mntpath = mp->mnt_stat.f_mntonname;
	if ((fs->fs_flags & FS_HASQUOTA2) == 0)
		return 0;
	ump->um_ufsflags |= UMF_QUOTA2;
	ump->umq2_bsize = (uint64_t)fs->fs_bsize;
	ump->umq2_bmask = (uint64_t)fs->fs_qblkmask;
	if (fs->fs_q2magic != Q2_HEAD_MAGIC) {
		printf("%s: Invalid quota magic number\n", mntpath);
		return EINVAL;
	}
	// Both types are checked before either is opened, so a missing inode needs no undoing.
	for (int i = 0; i < MAXQUOTAS; i++) {
		if ((fs->fs_q2flags & typeflag[i]) != 0 && fs->fs_q2inos[i] == 0) {
			printf(noinode[i], mntpath);
			return EINVAL;
		}
	}
	bool opened[MAXQUOTAS] = {};
	for (int i = 0; i < MAXQUOTAS; i++) {
		// A type that already has a vnode is kept; its opened entry stays false, so the undo
		// leaves it alone.
		if ((fs->fs_q2flags & typeflag[i]) == 0 || ump->um_quotas[i] != nullptr)
			continue;
		struct vnode *vp;
		int error = ffs_vget(mp, (ino_t)fs->fs_q2inos[i], &vp);
		if (error != 0) {
			printf(novnode[i], mntpath, error);
			for (int j = 0; j < i; j++) {
				if (!opened[j])
					continue;
				(void)vn_close(ump->um_quotas[j], FREAD | FWRITE, ump->um_qcred[j]);
				// NOCRED and FSCRED are markers, not counted credentials, so no reference is
				// dropped for them.
				if (ump->um_qcred[j] != NOCRED && ump->um_qcred[j] != FSCRED)
					kauth_cred_free(ump->um_qcred[j]);
				ump->um_quotas[j] = nullptr;
				ump->um_qcred[j] = NOCRED;
			}
			return error;
		}
		// A mount before the first credential exists does its quota I/O as
		// the file system itself.
		kauth_cred_t cred = curlwp->l_cred;
		if (cred == nullptr)
			cred = FSCRED;
		if (cred != NOCRED && cred != FSCRED)
			kauth_cred_hold(cred);
		ump->um_quotas[i] = vp;
		ump->um_qcred[i] = cred;
		mutex_enter(vp->v_interlock);
		// Counts this as an open for writing, which the vn_close with FWRITE above takes back.
		vp->v_writecount++;
		mutex_exit(vp->v_interlock);
		if (i == GRPQUOTA)
			vp->v_vflag |= VV_SYSTEM;
		// Only the lock is given up; the reference from ffs_vget stays with um_quotas.
		VOP_UNLOCK(vp);
		opened[i] = true;
	}
	// Set once the loop has finished without an error.
	mp->mnt_flag |= MNT_QUOTA;
	return 0;
}
