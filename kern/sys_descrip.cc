// The descriptor system calls: dup, dup2, dup3, fcntl, close, fstat,
// fpathconf, flock and posix_fadvise (pipe and pipe2 live with the pipes).

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/atomic.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/vnode.h"
#include "sys/stat.h"
#include "sys/syscallargs.h"
#include "lib/libkern/libkern.h"
#include "sys/syscallvar.h"

namespace {

// Runs the calls that act on a descriptor and the open file behind it. The usual path is
// fd_getfile, which takes a reference on the descriptor, then a check of the file's type or mode,
// then a call through f_ops or the vnode layer, and fd_putfile on the way out. fd_close uses that
// reference up instead, so no fd_putfile follows it. The do_ functions work on kernel copies of
// their arguments, and the sys_ functions around them move data to and from user space.
bool
below_limit(struct lwp *l, u_int fd)
{
	// Callers cast a signed number to u_int, so -1 arrives as 4294967295 and fails the comparison
	// like any other number that is too large. No separate test for negatives is needed.
	rlim_t lim = l->l_proc->p_limit->pl_rlimit[RLIMIT_NOFILE].rlim_cur;
	return fd < lim && fd < (u_int)maxfiles;
}

int
dodup(struct lwp *l, int from, int to, int flags, register_t *retval)
{
	struct file *fp = fd_getfile((unsigned)from);
	if (fp == nullptr)
		return EBADF;
	// A count on the file itself replaces the reference on the descriptor, which is then given
	// back. The file stays open while fd_dup2 works, even if another LWP closes the source number
	// meanwhile. closef below drops this count on success and failure alike.
	mutex_enter(&fp->f_lock);
	fp->f_count++;
	mutex_exit(&fp->f_lock);
	fd_putfile((unsigned)from);
	int error = 0;
	// The limit is tested first, so equal numbers at or above it still give EBADF. Otherwise equal
	// numbers skip fd_dup2, and the call succeeds with the descriptor left as it was.
	if (!below_limit(l, (u_int)to))
		error = EBADF;
	else if (from != to)
		error = fd_dup2(fp, (unsigned)to, flags);
	(void)closef(fp);
	*retval = to;
	return error;
}

// The file-system-specific fcntl commands, argument rules as for ioctl.
int
fcntl_forfs(int fd, struct file *fp, u_int cmd, void *arg)
{
	if ((fp->f_flag & (FREAD | FWRITE)) == 0)
		return EBADF;
	const size_t size = FCNTL_PARM_LEN(cmd);
	uint8_t stkbuf[128];
	void *buf = stkbuf;
	void *memp = nullptr;
	if (size > sizeof(stkbuf)) {
		memp = kmem_alloc(size, KM_SLEEP);
		buf = memp;
	}
	int error = 0;
	if ((cmd & F_FSIN) != 0) {
		// With a length of zero there is nothing to fetch, and the buffer carries the argument
		// word itself.
		if (size != 0)
			error = copyin(arg, buf, size);
		else
			*(void **)buf = arg;
	} else if ((cmd & F_FSOUT) != 0 && size != 0) {
		// Cleared because the copyout below sends the full size back: bytes the file system leaves
		// unwritten would otherwise carry old kernel memory to the program.
		memset(buf, 0, size);
	} else if ((cmd & F_FSVOID) != 0) {
		*(void **)buf = arg;
	}
	if (error == 0)
		error = fp->f_ops->fo_fcntl(fp, cmd, buf);
	if (error == 0 && (cmd & F_FSOUT) != 0 && size != 0)
		error = copyout(buf, arg, size);
	if (memp != nullptr)
		kmem_free(memp, size);
	(void)fd;
	return error;
}

} // namespace

int
sys_dup(struct lwp *, const struct sys_dup_args *uap, register_t *retval)
{
	struct file *fp = fd_getfile((unsigned)uap->fd);
	if (fp == nullptr)
		return EBADF;
	int newfd;
	int error = fd_dup(fp, 0, &newfd, false);
	fd_putfile((unsigned)uap->fd);
	*retval = newfd;
	return error;
}

int
sys_dup2(struct lwp *l, const struct sys_dup2_args *uap, register_t *retval)
{
	return dodup(l, uap->from, uap->to, 0, retval);
}

int
sys_dup3(struct lwp *l, const struct sys_dup3_args *uap, register_t *retval)
{
	return dodup(l, uap->from, uap->to, uap->flags, retval);
}

int
do_fcntl_lock(int fd, int cmd, struct flock *fl)
{
	struct proc *p = curproc;
	struct file *fp = fd_getfile((unsigned)fd);
	if (fp == nullptr)
		return EBADF;
	int error = 0;
	struct vnode *vp = (struct vnode *)fp->f_data;
	if (fp->f_type != DTYPE_VNODE) {
		error = EINVAL;
		goto out;
	}
	// VOP_ADVLOCK is not given the open file, so a start relative to the current position is
	// resolved here: l_start 10 at offset 100 becomes 110.
	if (fl->l_whence == SEEK_CUR)
		fl->l_start += fp->f_offset;
	switch (cmd) {
	case F_SETLK:
	case F_SETLKW: {
		const int flg = F_POSIX | (cmd == F_SETLKW ? F_WAIT : 0);
		switch (fl->l_type) {
		case F_RDLCK:
		case F_WRLCK:
			if ((fp->f_flag & (fl->l_type == F_RDLCK ? FREAD : FWRITE)) == 0) {
				error = EBADF;
				break;
			}
			// The process is marked before its first lock request goes out, and stays marked if
			// that request fails. The test outside the lock only saves taking p_lock again; the
			// bit is set under it so that changes to other p_flag bits are not lost.
			if ((p->p_flag & PK_ADVLOCK) == 0) {
				mutex_enter(&p->p_lock);
				p->p_flag |= PK_ADVLOCK;
				mutex_exit(&p->p_lock);
			}
			error = VOP_ADVLOCK(vp, p, F_SETLK, fl, flg);
			break;
		case F_UNLCK:
			error = VOP_ADVLOCK(vp, p, F_UNLCK, fl, F_POSIX);
			break;
		default:
			error = EINVAL;
			break;
		}
		break;
	}
	case F_GETLK:
		if (fl->l_type != F_RDLCK && fl->l_type != F_UNLCK && fl->l_type != F_WRLCK)
			error = EINVAL;
		else
			error = VOP_ADVLOCK(vp, p, F_GETLK, fl, F_POSIX);
		break;
	default:
		error = EINVAL;
		break;
	}
out:
	fd_putfile((unsigned)fd);
	return error;
}

int
sys_fcntl(struct lwp *l, const struct sys_fcntl_args *uap, register_t *retval)
{
	const int fd = uap->fd;
	const int cmd = uap->cmd;
	void *arg = syscallarg_uptr(uap->arg);
	struct filedesc *fdp = lwp_fd(l);

	switch (cmd) {
	case F_CLOSEM:
		if (fd < 0)
			return EBADF;
		// Closes from the top down, reading fd_lastfile afresh on each pass. With fd 3 and
		// fd_lastfile 7 it closes 7 first and goes on until fd_lastfile is below 3. A slot without
		// a file yet cannot be closed, so the loop sleeps a tick and tries again.
		for (;;) {
			const int last = fdp->fd_lastfile;
			if (last < fd)
				break;
			if (fd_getfile((unsigned)last) != nullptr)
				(void)fd_close((unsigned)last);
			else
				(void)kpause("closem", false, 1, nullptr);	// a half-open slot
		}
		return 0;
	case F_MAXFD:
		*retval = fdp->fd_lastfile;
		return 0;
	case F_GETLK:
	case F_SETLK:
	case F_SETLKW: {
		struct flock fl;
		int error = copyin(arg, &fl, sizeof(fl));
		if (error != 0)
			return error;
		error = do_fcntl_lock(fd, cmd, &fl);
		if (error == 0 && cmd == F_GETLK)
			error = copyout(&fl, arg, sizeof(fl));
		return error;
	}
	default:
		break;
	}

	struct file *fp = fd_getfile((unsigned)fd);
	if (fp == nullptr)
		return EBADF;
	int error = 0;
	if (((u_int)cmd & F_FSCTL) != 0) {
		error = fcntl_forfs(fd, fp, (u_int)cmd, arg);
		fd_putfile((unsigned)fd);
		return error;
	}
	const int iarg = (int)uap->arg;
	switch (cmd) {
	case F_DUPFD:
	case F_DUPFD_CLOEXEC: {
		if (!below_limit(l, (u_int)iarg)) {
			error = EINVAL;
			break;
		}
		int newfd;
		error = fd_dup(fp, iarg, &newfd, cmd == F_DUPFD_CLOEXEC);
		*retval = newfd;
		break;
	}
	case F_GETFD:
		*retval = fdp->fd_dt->dt_ff[fd]->ff_exclose ? 1 : 0;
		break;
	case F_SETFD:
		fd_set_exclose(l, fd, (iarg & FD_CLOEXEC) != 0);
		break;
	case F_GETNOSIGPIPE:
		*retval = (fp->f_flag & FNOSIGPIPE) != 0;
		break;
	case F_SETNOSIGPIPE:
		if (iarg != 0)
			atomic_or_uint((volatile u_int *)&fp->f_flag, FNOSIGPIPE);
		else
			atomic_and_uint((volatile u_int *)&fp->f_flag, ~(u_int)FNOSIGPIPE);
		*retval = 0;
		break;
	case F_GETFL:
		*retval = OFLAGS(fp->f_flag);
		break;
	case F_SETFL: {
		int newflag = FFLAGS(iarg) & FCNTLFLAGS;
		error = fp->f_ops->fo_fcntl(fp, F_SETFL, &newflag);
		if (error != 0)
			break;
		const int oldflag = fp->f_flag;
		int tmp;
		// Only a bit that differs is sent to the object. f_flag is not written until both ioctls
		// have succeeded, so after a failure it still holds the old flags, and passing it to
		// fo_fcntl again asks the object to go back to them.
		if (((newflag ^ oldflag) & FNONBLOCK) != 0) {
			tmp = newflag & FNONBLOCK;
			error = fp->f_ops->fo_ioctl(fp, FIONBIO, &tmp);
			if (error != 0) {
				int cur = fp->f_flag;
				(void)fp->f_ops->fo_fcntl(fp, F_SETFL, &cur);
				break;
			}
		}
		if (((newflag ^ oldflag) & FASYNC) != 0) {
			tmp = newflag & FASYNC;
			error = fp->f_ops->fo_ioctl(fp, FIOASYNC, &tmp);
			if (error != 0) {
				// The first ioctl has to be undone too. If FNONBLOCK was clear and the request set
				// both bits, FIONBIO went out with the bit set; it now goes out with 0 before the
				// old flags are passed back.
				if (((newflag ^ oldflag) & FNONBLOCK) != 0) {
					tmp = oldflag & FNONBLOCK;
					(void)fp->f_ops->fo_ioctl(fp, FIONBIO, &tmp);
				}
				int cur = fp->f_flag;
				(void)fp->f_ops->fo_fcntl(fp, F_SETFL, &cur);
				break;
			}
		}
		fp->f_flag = (fp->f_flag & ~FCNTLFLAGS) | newflag;
		break;
	}
	case F_GETOWN: {
		int tmp = 0;
		error = fp->f_ops->fo_ioctl(fp, FIOGETOWN, &tmp);
		*retval = tmp;
		break;
	}
	case F_SETOWN: {
		int tmp = iarg;
		error = fp->f_ops->fo_ioctl(fp, FIOSETOWN, &tmp);
		break;
	}
	default:
		error = EINVAL;
		break;
	}
	fd_putfile((unsigned)fd);
	return error;
}

int
sys_close(struct lwp *, const struct sys_close_args *uap, register_t *)
{
	if (fd_getfile((unsigned)uap->fd) == nullptr)
		return EBADF;
	int error = fd_close((unsigned)uap->fd);
	// A close is not restarted: the number may already be free, or given to another file by
	// another LWP, and a second attempt would act on that.
	return error == ERESTART ? EINTR : error;
}

int
do_sys_fstat(int fd, struct stat *sb)
{
	struct file *fp = fd_getfile((unsigned)fd);
	if (fp == nullptr)
		return EBADF;
	int error = fp->f_ops->fo_stat(fp, sb);
	fd_putfile((unsigned)fd);
	return error;
}

int
sys___fstat50(struct lwp *, const struct sys___fstat50_args *uap, register_t *)
{
	struct stat sb;
	int error = do_sys_fstat(uap->fd, &sb);
	if (error == 0)
		error = copyout(&sb, syscallarg_uptr(uap->sb), sizeof(sb));
	return error;
}

int
sys_fpathconf(struct lwp *, const struct sys_fpathconf_args *uap, register_t *retval)
{
	struct file *fp = fd_getfile((unsigned)uap->fd);
	if (fp == nullptr)
		return EBADF;
	int error;
	switch (fp->f_type) {
	case DTYPE_SOCKET:
	case DTYPE_PIPE:
		error = uap->name == 9 ? 0 : EINVAL;	// _PC_PIPE_BUF
		if (error == 0)
			*retval = 512;
		break;
	case DTYPE_VNODE:
		error = VOP_PATHCONF((struct vnode *)fp->f_data, uap->name, retval);
		break;
	default:
		error = EOPNOTSUPP;
		break;
	}
	fd_putfile((unsigned)uap->fd);
	return error;
}

int
sys_flock(struct lwp *, const struct sys_flock_args *uap, register_t *)
{
	struct file *fp = fd_getfile((unsigned)uap->fd);
	if (fp == nullptr)
		return EBADF;
	int error;
	int how = uap->how;
	struct vnode *vp = (struct vnode *)fp->f_data;
	struct flock lf = {0, 0, 0, 0, SEEK_SET};
	const int flags = F_FLOCK | ((how & LOCK_NB) != 0 ? 0 : F_WAIT);
	if (fp->f_type != DTYPE_VNODE) {
		error = EOPNOTSUPP;
		goto out;
	}
	switch (how & ~LOCK_NB) {
	case LOCK_UN:
		lf.l_type = F_UNLCK;
		atomic_and_uint((volatile u_int *)&fp->f_flag, ~(u_int)FHASLOCK);
		error = VOP_ADVLOCK(vp, fp, F_UNLCK, &lf, F_FLOCK);
		goto out;
	case LOCK_EX:
		lf.l_type = F_WRLCK;
		break;
	case LOCK_SH:
		lf.l_type = F_RDLCK;
		break;
	default:
		error = EINVAL;
		goto out;
	}
	atomic_or_uint((volatile u_int *)&fp->f_flag, FHASLOCK);
	// The lock's owner is the open file, not the process as in do_fcntl_lock, so descriptors made
	// by dup share one lock. Start 0 with length 0 covers the whole file.
	error = VOP_ADVLOCK(vp, fp, F_SETLK, &lf, flags);
out:
	fd_putfile((unsigned)uap->fd);
	return error;
}

int
do_posix_fadvise(int fd, off_t offset, off_t len, int advice)
{
	const off_t maxoff = (off_t)0x7fffffffffffffffLL;
	if (len == 0)
		len = maxoff;
	if (len < 0 || offset > maxoff - len)
		return EINVAL;
	struct file *fp = fd_getfile((unsigned)fd);
	if (fp == nullptr)
		return EBADF;
	int error = 0;
	struct vnode *vp = (struct vnode *)fp->f_data;
	if (fp->f_type != DTYPE_VNODE) {
		error = (fp->f_type == DTYPE_SOCKET || fp->f_type == DTYPE_PIPE) ? ESPIPE
		    : EOPNOTSUPP;
		goto out;
	}
	if ((advice == POSIX_FADV_WILLNEED || advice == POSIX_FADV_DONTNEED) &&
	    vp->v_type != VREG && vp->v_type != VBLK)
		goto out;
	switch (advice) {
	case POSIX_FADV_NORMAL:
	case POSIX_FADV_RANDOM:
	case POSIX_FADV_SEQUENTIAL:
		mutex_enter(&fp->f_lock);
		fp->f_advice = (u_int)advice;
		mutex_exit(&fp->f_lock);
		break;
	case POSIX_FADV_WILLNEED:
		// Read-ahead waits for the page cache.
		break;
	case POSIX_FADV_DONTNEED: {
		// The range is rounded inwards to 4096-byte pages, since a page partly outside it may
		// still be wanted. Offset 100 with length 10000 gives end 10100, s 4096 and e 8192: one
		// page. Offset 100 with length 4000 gives 4096 for both, and nothing is done.
		const off_t end = offset + len;
		off_t s = (offset + 4095) & ~(off_t)4095;
		off_t e = end & ~(off_t)4095;
		if (s < offset || s >= e)
			break;
		// VOP_PUTPAGES is entered with the interlock held and releases it itself, so no exit
		// follows.
		mutex_enter(vp->v_interlock);
		error = VOP_PUTPAGES(vp, s, e, 0x10 | 0x8);	// clean and deactivate
		break;
	}
	case POSIX_FADV_NOREUSE:
		break;
	default:
		error = EINVAL;
		break;
	}
out:
	fd_putfile((unsigned)fd);
	return error;
}

// The error number goes back as the call's result while the call itself succeeds, because
// posix_fadvise returns its error instead of setting errno.
int
sys___posix_fadvise50(struct lwp *, const struct sys___posix_fadvise50_args *uap,
    register_t *retval)
{
	*retval = do_posix_fadvise(uap->fd, syscallarg_64(uap->offset_lo, uap->offset_hi),
	    syscallarg_64(uap->len_lo, uap->len_hi), uap->advice);
	return 0;
}

// Its system calls' records.
SYSCALL_RECORD(SYS_close, sys_close, const struct sys_close_args *);
SYSCALL_RECORD(SYS_dup, sys_dup, const struct sys_dup_args *);
SYSCALL_RECORD(SYS_dup2, sys_dup2, const struct sys_dup2_args *);
SYSCALL_RECORD(SYS_fcntl, sys_fcntl, const struct sys_fcntl_args *);
SYSCALL_RECORD(SYS_flock, sys_flock, const struct sys_flock_args *);
SYSCALL_RECORD(SYS_fpathconf, sys_fpathconf, const struct sys_fpathconf_args *);
SYSCALL_RECORD(SYS___posix_fadvise50, sys___posix_fadvise50, const struct sys___posix_fadvise50_args *);
SYSCALL_RECORD(SYS___fstat50, sys___fstat50, const struct sys___fstat50_args *);
SYSCALL_RECORD(SYS_dup3, sys_dup3, const struct sys_dup3_args *);
