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
#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/proc.h"
#include "sys/syslog.h"
#include "sys/ktrace.h"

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
INIT_STEP(exec_vfs_init);

// The null file of the descriptor layer, for a configuration without a
// null device: reads find the end, writes are taken whole.
static int
nullfile_read(struct file *, off_t *, struct uio *, kauth_cred_t, int)
{
	return 0;
}

static int
nullfile_write(struct file *, off_t *, struct uio *uio, kauth_cred_t, int)
{
	uio->uio_resid = 0;
	return 0;
}

static int
nullfile_close(struct file *)
{
	return 0;
}

static const struct fileops nullfile_ops = {
	.fo_read = nullfile_read,
	.fo_write = nullfile_write,
	.fo_ioctl = fbadop_ioctl,
	.fo_fcntl = fnullop_fcntl,
	.fo_poll = fnullop_poll,
	.fo_stat = fbadop_stat,
	.fo_close = nullfile_close,
	.fo_kqfilter = fnullop_kqfilter,
	.fo_restart = fnullop_restart,
	.fo_spare1 = nullptr,
	.fo_spare2 = nullptr,
};

// Opens the null device on descriptor fd, a fresh descriptor from
// fd_allocfile.
static int
open_null(struct proc *p, struct file *fp, int fd)
{
	struct pathbuf *pb = pathbuf_create("/dev/null");
	if (pb == nullptr)
		return ENOMEM;
	struct nameidata nd;
	NDINIT(&nd, LOOKUP, FOLLOW, pb);
	int error = vn_open(&nd, FREAD | FWRITE, 0);
	pathbuf_destroy(pb);
	if (error == ENOENT || error == ENXIO || error == ENODEV) {
		fp->f_flag = FREAD | FWRITE;
		fp->f_type = DTYPE_MISC;
		fp->f_ops = &nullfile_ops;
		fp->f_data = nullptr;
		fd_affix(p, fp, (unsigned)fd);
		return 0;
	}
	if (error != 0)
		return error;
	fp->f_flag = FREAD | FWRITE;
	fp->f_type = DTYPE_VNODE;
	fp->f_ops = &vnops;
	fp->f_data = nd.ni_vp;
	VOP_UNLOCK(nd.ni_vp);
	fd_affix(p, fp, (unsigned)fd);
	return 0;
}

// A set-id program must not find its standard descriptors closed, or the
// first file it opens would become its output.
int
fd_checkstd(void)
{
	struct proc * const p = curproc;
	char closed[16];
	size_t len = 0;

	closed[0] = '\0';
	for (int i = 0; i <= 2; i++) {
		struct file *fp = fd_getfile((unsigned)i);
		if (fp != nullptr) {
			fd_putfile((unsigned)i);
			continue;
		}
		len += (size_t)snprintf(closed + len, sizeof(closed) - len, ",%d", i);
		int fd;
		int error = fd_allocfile(&fp, &fd);
		if (error != 0)
			return error;
		KASSERT(fd == i);
		if ((error = open_null(p, fp, fd)) != 0) {
			fd_abort(p, fp, (unsigned)fd);
			return error;
		}
	}
	if (len == 0)
		return 0;
	mutex_enter(proc_lock);
	struct proc * const pp = p->p_pptr;
	mutex_enter(&pp->p_lock);
	log(LOG_WARNING, "set{u,g}id pid %d (%s) was invoked by uid %d ppid %d (%s) "
	    "with fd %s closed\n", p->p_pid, p->p_comm, (int)kauth_cred_geteuid(pp->p_cred),
	    pp->p_pid, pp->p_comm, closed + 1);
	mutex_exit(&pp->p_lock);
	mutex_exit(proc_lock);
	return 0;
}

#pragma weak ktr_execfd

// The trace learns which descriptors the new image starts with.
void
fd_ktrexecfd(void)
{
	if (ktr_execfd == nullptr)
		return;
	struct filedesc *fdp = curlwp->l_fd;
	for (int fd = 0; fd <= fdp->fd_lastfile; fd++) {
		struct file *fp = fd_getfile((unsigned)fd);
		if (fp == nullptr)
			continue;
		const u_int type = fp->f_type;
		fd_putfile((unsigned)fd);
		ktr_execfd(fd, type);
	}
}
