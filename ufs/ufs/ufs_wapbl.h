// The journal bracket of the UFS family: every metadata change of a
// journaled mount runs inside a journal transaction. Through the mount's
// operation record, so that a kernel without the journal links none.
#ifndef _UFS_UFS_UFS_WAPBL_H_
#define _UFS_UFS_UFS_WAPBL_H_

#include "sys/mount.h"
#include "sys/vnode.h"
#include "sys/wapbl.h"

inline int
ufs_wapbl_begin2(struct mount *mp, struct vnode *vp, const char *file, int line)
{
	if (mp == nullptr || mp->mnt_wapbl == nullptr)
		return 0;
	if (vp != nullptr)
		vref(vp);
	int error = mp->mnt_wapbl_op->wo_wapbl_begin(mp->mnt_wapbl, file, line);
	if (error != 0 && vp != nullptr)
		vrele(vp);
	return error;
}

inline void
ufs_wapbl_end2(struct mount *mp, struct vnode *vp)
{
	if (mp == nullptr || mp->mnt_wapbl == nullptr)
		return;
	mp->mnt_wapbl_op->wo_wapbl_end(mp->mnt_wapbl);
	if (vp != nullptr)
		vrele(vp);
}

#define UFS_WAPBL_BEGIN(mp)	ufs_wapbl_begin2((mp), nullptr, __FILE__, __LINE__)
#define UFS_WAPBL_END(mp)	ufs_wapbl_end2((mp), nullptr)

#endif
