// The files exec reads, reached through the file system: name lookup,
// the attributes and execute permission of the vnode, and reads of it.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/exec.h"

static int
exec_vfs_lookup(struct lwp *, const char *path, struct vnode **vpp)
{
	return namei_simple_kernel(path, NSM_FOLLOW_TRYEMULROOT, vpp);
}

static int
exec_vfs_getattr(struct vnode *vp, struct exec_vattr *eva)
{
	struct vattr va;

	vn_lock(vp, LK_SHARED | LK_RETRY);
	const int error = VOP_GETATTR(vp, &va, kauth_cred_get());
	VOP_UNLOCK(vp);
	if (error != 0)
		return error;
	eva->va_type = (int)va.va_type;
	eva->va_mode = va.va_mode;
	eva->va_uid = va.va_uid;
	eva->va_gid = va.va_gid;
	eva->va_size = va.va_size;
	const int mflag = vp->v_mount != nullptr ? vp->v_mount->mnt_flag : 0;
	eva->va_noexec = (mflag & MNT_NOEXEC) != 0;
	eva->va_nosuid = (mflag & MNT_NOSUID) != 0;
	return 0;
}

static int
exec_vfs_access(struct vnode *vp, struct lwp *l)
{
	vn_lock(vp, LK_SHARED | LK_RETRY);
	const int error = VOP_ACCESS(vp, VEXEC, l->l_cred);
	VOP_UNLOCK(vp);
	return error;
}

static int
exec_vfs_read(struct vnode *vp, void *buf, size_t len, uint64_t off, size_t *resid)
{
	if (len > INT32_MAX || off > (uint64_t)INT64_MAX)
		return EINVAL;
	return vn_rdwr(UIO_READ, vp, buf, (int)len, (off_t)off, UIO_SYSSPACE, 0,
	    kauth_cred_get(), resid, curlwp);
}

static const struct exec_fileops exec_vfs_fileops = {
	.ef_lookup = exec_vfs_lookup,
	.ef_getattr = exec_vfs_getattr,
	.ef_access_exec = exec_vfs_access,
	.ef_read = exec_vfs_read,
	.ef_ref = vref,
	.ef_rele = vrele,
};

// exec finds its files in the file system from now on.
void
exec_vfs_init(void)
{
	exec_fileops = &exec_vfs_fileops;
}
