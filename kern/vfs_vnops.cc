// Open files whose object is a vnode: opening a path, permission checks,
// reading and writing at the file offset, the file-size limit, stat,
// ioctl, directory reads and the vnode lock with its retry rules.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/atomic.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kauth.h"
#include "sys/resource.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/stat.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/uio.h"
#include "lib/libkern/libkern.h"
#include "sys/verified_exec.h"

#pragma weak veriexec_openchk

// Connects open files and kernel callers to vnode operations. The vnops table leads to functions
// that take the vnode from f_data, turn file flags into IO_ flags and, where the operation needs
// it, hold the vnode lock around the VOP call. vn_open and vn_close keep v_writecount in step with
// FWRITE; vn_marktext and vn_writechk use it and VI_TEXT to keep a file from being run and written
// at the same time. vn_readdir may replace f_data while it walks down a union mount.
int (*vn_union_readdir_hook)(struct vnode **, struct file *, struct lwp *);

namespace {

int vn_read(struct file *, off_t *, struct uio *, kauth_cred_t, int);
int vn_write(struct file *, off_t *, struct uio *, kauth_cred_t, int);
int vn_ioctl(struct file *, u_long, void *);
int vn_fcntl(struct file *, u_int, void *);
int vn_poll(struct file *, int);
int vn_statfile(struct file *, struct stat *);
int vn_closefile(struct file *);
int vn_kqfilter(struct file *, struct knote *);

} // namespace

const struct fileops vnops = {
	vn_read, vn_write, vn_ioctl, vn_fcntl, vn_poll, vn_statfile, vn_closefile, vn_kqfilter,
	fnullop_restart, nullptr, nullptr,
};

int
vn_writechk(struct vnode *vp)
{
	return (vp->v_iflag & VI_TEXT) != 0 ? ETXTBSY : 0;
}

int
vn_openchk(struct vnode *vp, kauth_cred_t cred, int fflags)
{
	if ((fflags & O_DIRECTORY) != 0 && vp->v_type != VDIR)
		return ENOTDIR;
	int mode = 0;
	if ((fflags & FREAD) != 0)
		mode |= VREAD;
	// O_TRUNC counts as writing even without FWRITE: a read-only open with O_TRUNC asks for VREAD
	// | VWRITE.
	if ((fflags & (FWRITE | O_TRUNC)) != 0) {
		if (vp->v_type == VDIR)
			return EISDIR;
		int error = vn_writechk(vp);
		if (error != 0)
			return error;
		mode |= VWRITE;
	}
	return VOP_ACCESS(vp, mode, cred);
}

// On success ni_vp comes back locked and referenced; a failure that goes through bad releases it
// and leaves ni_vp null.
int
vn_open(struct nameidata *ndp, int fmode, int cmode)
{
	struct componentname *cnp = &ndp->ni_cnd;
	kauth_cred_t cred = curlwp->l_cred;
	struct vnode *vp;
	struct vattr va;
	bool created = false;
	int error;

	if ((fmode & (O_CREAT | O_DIRECTORY)) == (O_CREAT | O_DIRECTORY))
		return EINVAL;
	cnp->cn_flags &= TRYEMULROOT | NOCHROOT;
	if ((fmode & O_CREAT) != 0) {
		cnp->cn_nameiop = CREATE;
		cnp->cn_flags |= LOCKPARENT | LOCKLEAF;
		// With O_EXCL a link in the last component is not followed, so the link itself counts as
		// existing and gives EEXIST.
		if ((fmode & (O_EXCL | O_NOFOLLOW)) == 0)
			cnp->cn_flags |= FOLLOW;
	} else {
		cnp->cn_nameiop = LOOKUP;
		cnp->cn_flags |= LOCKLEAF;
		if ((fmode & O_NOFOLLOW) == 0)
			cnp->cn_flags |= FOLLOW;
	}
	error = namei(ndp);
	if (error != 0)
		return error;
	vp = ndp->ni_vp;
	// A weak symbol: its address is null when no such function is linked into the kernel.
	if (veriexec_openchk != nullptr &&
	    (error = veriexec_openchk(curlwp, vp, ndp->ni_pnbuf, fmode)) != 0) {
		if ((fmode & O_CREAT) != 0) {
			VOP_ABORTOP(ndp->ni_dvp, cnp);
			if (ndp->ni_dvp == vp)
				vrele(ndp->ni_dvp);
			else
				vput(ndp->ni_dvp);
			ndp->ni_dvp = nullptr;
		}
		if (vp == nullptr)
			return error;
		goto bad;
	}
	if ((fmode & O_CREAT) != 0) {
		if (vp == nullptr) {
			vattr_null(&va);
			va.va_type = VREG;
			va.va_mode = (mode_t)cmode & ALLPERMS;
			if ((fmode & O_EXCL) != 0)
				va.va_vaflags |= VA_EXCLUSIVE;
			error = VOP_CREATE(ndp->ni_dvp, &ndp->ni_vp, cnp, &va);
			if (error != 0)
				return error;
			// A new file is already empty, and it skips vn_openchk below, so its creator gets it
			// open even when cmode denies access.
			fmode &= ~O_TRUNC;
			vp = ndp->ni_vp;
			created = true;
		} else {
			VOP_ABORTOP(ndp->ni_dvp, cnp);
			// If parent and leaf are the same vnode there is one lock but two references, so the
			// parent's reference goes alone and the lock stays with vp.
			if (ndp->ni_dvp == vp)
				vrele(ndp->ni_dvp);
			else
				vput(ndp->ni_dvp);
			ndp->ni_dvp = nullptr;
			if ((fmode & O_EXCL) != 0) {
				error = EEXIST;
				goto bad;
			}
			fmode &= ~O_CREAT;
		}
	}
	if (vp->v_type == VSOCK) {
		error = EOPNOTSUPP;
		goto bad;
	}
	// A link gets this far only if FOLLOW was left out, as O_NOFOLLOW asks.
	if (vp->v_type == VLNK) {
		error = EFTYPE;
		goto bad;
	}
	if (!created && (error = vn_openchk(vp, cred, fmode)) != 0)
		goto bad;
	if ((fmode & O_TRUNC) != 0) {
		vattr_null(&va);
		va.va_size = 0;
		error = VOP_SETATTR(vp, &va, cred);
		if (error != 0)
			goto bad;
	}
	error = VOP_OPEN(vp, fmode, cred);
	if (error != 0)
		goto bad;
	// Counted last, after VOP_OPEN has succeeded, so the bad path has no count to undo.
	if ((fmode & FWRITE) != 0) {
		mutex_enter(vp->v_interlock);
		vp->v_writecount++;
		mutex_exit(vp->v_interlock);
	}
	return 0;
bad:
	vput(vp);
	ndp->ni_vp = nullptr;
	return error;
}

// flags must match those of the open, or v_writecount no longer balances. The caller's reference
// is consumed by vput.
int
vn_close(struct vnode *vp, int flags, kauth_cred_t cred)
{
	if ((flags & FWRITE) != 0) {
		mutex_enter(vp->v_interlock);
		vp->v_writecount--;
		mutex_exit(vp->v_interlock);
	}
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	int error = VOP_CLOSE(vp, flags, cred);
	vput(vp);
	return error;
}

int
enforce_rlimit_fsize(struct vnode *vp, struct uio *uio, int ioflag)
{
	if (vp->v_type != VREG || uio->uio_rw != UIO_WRITE)
		return 0;
	struct proc *p = curproc;
	const off_t testoff = (ioflag & IO_APPEND) != 0 ? vp->v_size : uio->uio_offset;
	const rlim_t lim = p->p_limit->pl_rlimit[RLIMIT_FSIZE].rlim_cur;
	// With a limit of 1000, 200 bytes at offset 900 end at 1100 and the whole write is refused,
	// not shortened. The sign is tested before the cast, since a negative sum would look huge as
	// an rlim_t.
	if (testoff + uio->uio_resid > 0 && (rlim_t)(testoff + uio->uio_resid) > lim) {
		file_psignal(p, SIGXFSZ);
		return EFBIG;
	}
	return 0;
}

int
vn_rdwr(enum uio_rw rw, struct vnode *vp, void *base, int len, off_t offset,
    enum uio_seg segflg, int ioflg, kauth_cred_t cred, size_t *aresid, struct lwp *l)
{
	int error = 0;
	if ((ioflg & IO_NODELOCKED) == 0)
		vn_lock(vp, (rw == UIO_READ ? LK_SHARED : LK_EXCLUSIVE) | LK_RETRY);
	struct iovec aiov = {base, (size_t)len};
	struct uio auio = {&aiov, 1, offset, len, rw, l->l_proc->p_vmspace};
	if (segflg == UIO_SYSSPACE)
		uio_setup_sysspace(&auio);
	if ((error = enforce_rlimit_fsize(vp, &auio, ioflg)) == 0) {
		if (rw == UIO_READ)
			error = VOP_READ(vp, &auio, ioflg, cred);
		else
			error = VOP_WRITE(vp, &auio, ioflg, cred);
	}
	// A caller that passes no aresid cannot see a short transfer, so one is reported as EIO.
	if (aresid != nullptr)
		*aresid = (size_t)auio.uio_resid;
	else if (auio.uio_resid != 0 && error == 0)
		error = EIO;
	if ((ioflg & IO_NODELOCKED) == 0)
		VOP_UNLOCK(vp);
	return error;
}

int
vn_stat(struct vnode *vp, struct stat *sb)
{
	struct vattr va;
	memset(&va, 0, sizeof(va));
	int error = VOP_GETATTR(vp, &va, curlwp->l_cred);
	if (error != 0)
		return error;
	uint32_t mode = va.va_mode;
	switch (vp->v_type) {
	case VREG: mode |= S_IFREG; break;
	case VDIR: mode |= S_IFDIR; break;
	case VBLK: mode |= S_IFBLK; break;
	case VCHR: mode |= S_IFCHR; break;
	case VLNK: mode |= S_IFLNK; break;
	case VSOCK: mode |= S_IFSOCK; break;
	case VFIFO: mode |= S_IFIFO; break;
	// VNON and VBAD have no file type, so a revoked vnode gives EBADF; sb is still untouched at
	// this point.
	default: return EBADF;
	}
	memset(sb, 0, sizeof(*sb));
	sb->st_dev = va.va_fsid;
	sb->st_ino = va.va_fileid;
	sb->st_mode = mode;
	sb->st_nlink = va.va_nlink;
	sb->st_uid = va.va_uid;
	sb->st_gid = va.va_gid;
	sb->st_rdev = va.va_rdev;
	sb->st_size = (int64_t)va.va_size;
	sb->st_atimespec = {va.va_atime.tv_sec, va.va_atime.tv_nsec};
	sb->st_mtimespec = {va.va_mtime.tv_sec, va.va_mtime.tv_nsec};
	sb->st_ctimespec = {va.va_ctime.tv_sec, va.va_ctime.tv_nsec};
	sb->st_birthtimespec = {va.va_birthtime.tv_sec, va.va_birthtime.tv_nsec};
	sb->st_blksize = (uint32_t)va.va_blocksize;
	sb->st_flags = (uint32_t)va.va_flags;
	sb->st_gen = 0;
	// Counted in 512-byte units whatever the block size: 8192 bytes give 16.
	sb->st_blocks = (int64_t)(va.va_bytes / 512);
	return 0;
}

int
vn_lock(struct vnode *vp, int flags)
{
	int error;
	do {
		mutex_enter(vp->v_interlock);
		if ((vp->v_iflag & VI_XLOCK) != 0) {
			if ((flags & LK_NOWAIT) != 0) {
				mutex_exit(vp->v_interlock);
				return EBUSY;
			}
			vwait(vp, VI_XLOCK);
			mutex_exit(vp->v_interlock);
			error = ENOENT;
			// continue goes to the loop condition: without LK_RETRY the caller gets ENOENT, with
			// it the lock is tried again on the vnode that is now dead.
			continue;
		}
		mutex_exit(vp->v_interlock);
		error = VOP_LOCK(vp, flags & ~LK_RETRY);
		// EDEADLK and EBUSY end the loop even with LK_RETRY.
		if (error == 0 || error == EDEADLK || error == EBUSY)
			return error;
	} while ((flags & LK_RETRY) != 0);
	return error;
}

int
vn_marktext(struct vnode *vp)
{
	// A shortcut for a vnode that is already marked; otherwise the flags are set under the
	// interlock, which also guards v_writecount.
	if ((vp->v_iflag & (VI_TEXT | VI_EXECMAP)) == (VI_TEXT | VI_EXECMAP))
		return 0;
	mutex_enter(vp->v_interlock);
	if (vp->v_writecount != 0) {
		mutex_exit(vp->v_interlock);
		return ETXTBSY;
	}
	vp->v_iflag |= VI_TEXT | VI_EXECMAP;
	mutex_exit(vp->v_interlock);
	return 0;
}

// Sets VI_EXECMAP alone, so vn_writechk still lets the file be opened for writing.
void
vn_markexec(struct vnode *vp)
{
	mutex_enter(vp->v_interlock);
	vp->v_iflag |= VI_EXECMAP;
	mutex_exit(vp->v_interlock);
}

int
vn_readdir(struct file *fp, char *bf, int segflg, u_int count, int *done, struct lwp *l,
    off_t **cookies, int *ncookies)
{
	if (count > 65536)
		count = 65536;
	for (;;) {
		struct vnode *vp = (struct vnode *)fp->f_data;
		if (vp->v_type != VDIR)
			return EINVAL;
		struct iovec aiov = {bf, count};
		struct uio auio = {&aiov, 1, 0, (int)count, UIO_READ, l->l_proc->p_vmspace};
		if (segflg == UIO_SYSSPACE)
			uio_setup_sysspace(&auio);
		int eofflag;
		vn_lock(vp, LK_SHARED | LK_RETRY);
		mutex_enter(&fp->f_lock);
		auio.uio_offset = fp->f_offset;
		mutex_exit(&fp->f_lock);
		int error = VOP_READDIR(vp, &auio, fp->f_cred, &eofflag, cookies, ncookies);
		mutex_enter(&fp->f_lock);
		fp->f_offset = auio.uio_offset;
		mutex_exit(&fp->f_lock);
		VOP_UNLOCK(vp);
		if (error != 0)
			return error;
		// Nothing was read, so this directory is at its end. The hook may put another vnode in vp,
		// and the loop then starts over with whatever f_data holds.
		if ((u_int)auio.uio_resid == count && vn_union_readdir_hook != nullptr) {
			struct vnode *ovp = vp;
			error = vn_union_readdir_hook(&vp, fp, l);
			if (error != 0)
				return error;
			if (vp != ovp)
				continue;
		}
		if ((u_int)auio.uio_resid == count && (vp->v_vflag & VV_ROOT) != 0 &&
		    (vp->v_mount->mnt_flag & MNT_UNION) != 0 &&
		    vp->v_mount->mnt_vnodecovered != nullptr) {
			struct vnode *tvp = vp->v_mount->mnt_vnodecovered;
			// The file's reference moves from the upper directory to the covered one: the new one
			// is taken before f_data changes and the old one dropped after. The offset restarts at
			// 0, as it belonged to the other directory.
			vref(tvp);
			mutex_enter(&fp->f_lock);
			fp->f_data = tvp;
			fp->f_offset = 0;
			mutex_exit(&fp->f_lock);
			vrele(vp);
			continue;
		}
		*done = (int)(count - (u_int)auio.uio_resid);
		return 0;
	}
}

namespace {

int
vn_read(struct file *fp, off_t *offset, struct uio *uio, kauth_cred_t cred, int flags)
{
	struct vnode *vp = (struct vnode *)fp->f_data;
	int ioflag = (int)fp->f_advice & IO_ADV_MASK;
	if ((fp->f_flag & FNONBLOCK) != 0)
		ioflag |= IO_NDELAY;
	// FRSYNC has an effect only together with FFSYNC.
	if ((fp->f_flag & (FFSYNC | FRSYNC)) == (FFSYNC | FRSYNC))
		ioflag |= IO_SYNC;
	if ((fp->f_flag & FALTIO) != 0)
		ioflag |= IO_ALTSEMANTICS;
	if ((fp->f_flag & FDIRECT) != 0)
		ioflag |= IO_DIRECT;
	vn_lock(vp, LK_SHARED | LK_RETRY);
	uio->uio_offset = *offset;
	const int count = uio->uio_resid;
	int error = VOP_READ(vp, uio, ioflag, cred);
	// Advances by what was moved, even after an error: 100 asked and 40 left adds 60. Without the
	// flag the caller's offset stays put.
	if ((flags & FOF_UPDATE_OFFSET) != 0)
		*offset += count - uio->uio_resid;
	VOP_UNLOCK(vp);
	return error;
}

int
vn_write(struct file *fp, off_t *offset, struct uio *uio, kauth_cred_t cred, int flags)
{
	struct vnode *vp = (struct vnode *)fp->f_data;
	int ioflag = ((int)fp->f_advice & IO_ADV_MASK) | IO_UNIT;
	if (vp->v_type == VREG && (fp->f_flag & O_APPEND) != 0)
		ioflag |= IO_APPEND;
	if ((fp->f_flag & FNONBLOCK) != 0)
		ioflag |= IO_NDELAY;
	if ((fp->f_flag & FFSYNC) != 0 ||
	    (vp->v_mount != nullptr && (vp->v_mount->mnt_flag & MNT_SYNCHRONOUS) != 0))
		ioflag |= IO_SYNC;
	else if ((fp->f_flag & FDSYNC) != 0)
		ioflag |= IO_DSYNC;
	if ((fp->f_flag & FALTIO) != 0)
		ioflag |= IO_ALTSEMANTICS;
	if ((fp->f_flag & FDIRECT) != 0)
		ioflag |= IO_DIRECT;
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	uio->uio_offset = *offset;
	const int count = uio->uio_resid;
	// Done under the exclusive vnode lock, so for an append v_size cannot move between the check
	// and the write.
	int error = enforce_rlimit_fsize(vp, uio, ioflag);
	if (error == 0)
		error = VOP_WRITE(vp, uio, ioflag, cred);
	if ((flags & FOF_UPDATE_OFFSET) != 0) {
		if ((ioflag & IO_APPEND) != 0) {
			// An append begins at the end of the file, not at *offset, so the position is taken
			// from the uio; an empty write leaves it alone.
			if (count != 0)
				*offset = uio->uio_offset;
		} else {
			*offset += count - uio->uio_resid;
		}
	}
	VOP_UNLOCK(vp);
	return error;
}

int
vn_ioctl(struct file *fp, u_long com, void *data)
{
	struct vnode *vp = (struct vnode *)fp->f_data;
	struct vattr va;
	int error;

	switch (vp->v_type) {
	case VREG:
	case VDIR:
		if (com == FIONREAD) {
			vn_lock(vp, LK_SHARED | LK_RETRY);
			error = VOP_GETATTR(vp, &va, curlwp->l_cred);
			VOP_UNLOCK(vp);
			if (error == 0)
				*(int *)data = (int)((off_t)va.va_size - fp->f_offset);
			return error;
		}
		if (com == FIONWRITE || com == FIONSPACE) {
			*(int *)data = 0;
			return 0;
		}
		if (com == FIOGETBMAP || com == FIOGETBMAP_OLD) {
			// The old command carries a 32-bit block number, both ways; a negative one is refused
			// before VOP_BMAP.
			daddr_t bn = com == FIOGETBMAP ? *(daddr_t *)data : *(int32_t *)data;
			if (bn < 0)
				return EINVAL;
			daddr_t pbn;
			error = VOP_BMAP(vp, bn, nullptr, &pbn, nullptr);
			if (error == 0) {
				if (com == FIOGETBMAP)
					*(daddr_t *)data = pbn;
				else
					*(int32_t *)data = (int32_t)pbn;
			}
			return error;
		}
		// Accepted with nothing to do here, so the file system is not called.
		if (com == FIONBIO || com == FIOASYNC)
			return 0;
		[[fallthrough]];
	case VFIFO:
	case VCHR:
	case VBLK:
		error = VOP_IOCTL(vp, com, data, fp->f_flag, curlwp->l_cred);
		if (error == 0 && com == TIOCSCTTY) {
			// The session's terminal vnode, held until its last close or
			// the leader's exit.
			struct proc *p = curproc;
			// Starting at vp means that a process without a session drops the reference just
			// taken, while otherwise the session's former terminal is released, after proc_lock is
			// dropped.
			struct vnode *ovp = vp;
			vref(vp);
			mutex_enter(proc_lock);
			struct session *s = p->p_pgrp != nullptr ? p->p_pgrp->pg_session : nullptr;
			if (s != nullptr) {
				ovp = s->s_ttyvp;
				s->s_ttyvp = vp;
			}
			mutex_exit(proc_lock);
			if (ovp != nullptr)
				vrele(ovp);
		}
		return error;
	default:
		return EPASSTHROUGH;
	}
}

int
vn_fcntl(struct file *fp, u_int com, void *data)
{
	struct vnode *vp = (struct vnode *)fp->f_data;
	return VOP_FCNTL(vp, com, data, fp->f_flag, curlwp->l_cred);
}

int
vn_poll(struct file *fp, int events)
{
	return VOP_POLL((struct vnode *)fp->f_data, events);
}

int
vn_kqfilter(struct file *fp, struct knote *kn)
{
	return VOP_KQFILTER((struct vnode *)fp->f_data, kn);
}

int
vn_statfile(struct file *fp, struct stat *sb)
{
	struct vnode *vp = (struct vnode *)fp->f_data;
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	int error = vn_stat(vp, sb);
	VOP_UNLOCK(vp);
	return error;
}

int
vn_closefile(struct file *fp)
{
	return vn_close((struct vnode *)fp->f_data, fp->f_flag, fp->f_cred);
}

} // namespace
