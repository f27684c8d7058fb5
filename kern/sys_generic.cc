// The I/O system calls: read and write with their vector and positioned
// forms, lseek and ioctl.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/atomic.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/vnode.h"
#include "sys/uio.h"
#include "sys/ktrace.h"
#include "sys/syscallargs.h"
#include "lib/libkern/libkern.h"
#include "sys/syscallvar.h"

// The trace points, where the image has the kernel-tracing code.
#pragma weak ktrace_on
#pragma weak ktr_genio
#pragma weak ktr_geniov
#pragma weak ktr_point

namespace {

// A short transfer interrupted after moving data is a success.
int
partial_ok(int error, int cnt, const struct uio *uio)
{
	// A residual that differs from cnt means bytes have moved. With cnt 100 and 40 left, EINTR
	// becomes 0 and the caller reports 60 bytes; EIO with the same numbers stays an error. With
	// nothing moved, ERESTART survives and the call can be restarted.
	if (error != 0 && uio->uio_resid != cnt &&
	    (error == ERESTART || error == EINTR || error == EWOULDBLOCK))
		return 0;
	return error;
}

// Called after partial_ok, which leaves EPIPE alone, so a broken pipe raises SIGPIPE even when
// part of the data went out. F_SETNOSIGPIPE in sys_fcntl sets the flag that holds the signal back;
// EPIPE is returned either way.
void
epipe_signal(struct file *fp, int error)
{
	if (error == EPIPE && (fp->f_flag & FNOSIGPIPE) == 0)
		file_psignal(curproc, SIGPIPE);
}

// The type test must come first: f_data may be read as a vnode only once the file is known to be
// one. A FIFO is a vnode but has no position.
bool
seekable(struct file *fp)
{
	return fp->f_type == DTYPE_VNODE && ((struct vnode *)fp->f_data)->v_type != VFIFO;
}

// Positioned I/O: the object must accept the offset.
int
check_pos(struct file *fp, off_t off)
{
	if (!seekable(fp))
		return ESPIPE;
	struct vnode *vp = (struct vnode *)fp->f_data;
	return VOP_SEEK(vp, fp->f_offset, off, fp->f_cred);
}

// Does one transfer from a single buffer and gives up the caller's descriptor reference on each
// way out, so callers must not call fd_putfile afterwards. The open mode is not tested here; that
// is the caller's part.
int
dofilerw(int fd, struct file *fp, void *buf, size_t nbyte, off_t *offset, int flags,
    register_t *retval, enum uio_rw rw)
{
	// uio_resid is an int, so 0x7fffffff is the longest transfer it can count.
	if (nbyte > 0x7fffffffu) {
		fd_putfile((unsigned)fd);
		return EINVAL;
	}
	struct iovec aiov = {buf, nbyte};
	struct uio auio = {&aiov, 1, 0, (int)nbyte, rw, curproc->p_vmspace};
	const int cnt = (int)nbyte;
	int error;
	if (rw == UIO_READ)
		error = fp->f_ops->fo_read(fp, offset, &auio, fp->f_cred, flags);
	else
		error = fp->f_ops->fo_write(fp, offset, &auio, fp->f_cred, flags);
	error = partial_ok(error, cnt, &auio);
	if (rw == UIO_WRITE)
		epipe_signal(fp, error);
	*retval = cnt - auio.uio_resid;
	// ktrace_on is a weak symbol: in an image without tracing its address is null, so the address
	// must be tested before the value is read.
	if (&ktrace_on != nullptr && ktrace_on != 0 && ktr_genio != nullptr)
		ktr_genio(fd, rw == UIO_WRITE ? 1 : 0, buf, (size_t)(cnt - auio.uio_resid), error);
	fd_putfile((unsigned)fd);
	return error;
}

// Gathers the vector, checks its lengths and makes one transfer over it. Unlike dofilerw it looks
// the descriptor up itself. Once the vector is being read, a failure is carried in error down to
// the common frees instead of returning at once, so the buffers and the descriptor reference are
// released in one place.
int
do_filerwv(int fd, const void *iovp, int iovcnt, off_t *offset, int flags, register_t *retval,
    enum uio_rw rw)
{
	if (iovcnt == 0)
		return EINVAL;
	struct file *fp = fd_getfile((unsigned)fd);
	if (fp == nullptr)
		return EBADF;
	const int need = rw == UIO_READ ? FREAD : FWRITE;
	int error = 0;
	if ((fp->f_flag & need) == 0) {
		fd_putfile((unsigned)fd);
		return EBADF;
	}
	// A null offset means the file's own position and skips check_pos, which lets readv and writev
	// work on pipes and sockets. An offset given by the caller must pass it.
	if (offset == nullptr) {
		offset = &fp->f_offset;
	} else if ((error = check_pos(fp, *offset)) != 0) {
		fd_putfile((unsigned)fd);
		return error;
	}
	struct iovec aiov[UIO_SMALLIOV];
	struct iovec *iov = aiov;
	size_t iovlen = 0;
	if ((flags & FOF_IOV_SYSSPACE) != 0) {
		iov = (struct iovec *)iovp;
	} else {
		if ((u_int)iovcnt > (u_int)IOV_MAX) {
			fd_putfile((unsigned)fd);
			return EINVAL;
		}
		// iovlen stays 0 for the stack array and for a caller's kernel vector, and so tells the
		// end of the function whether iov has to be freed.
		if (iovcnt > UIO_SMALLIOV) {
			iovlen = (size_t)iovcnt * sizeof(struct iovec);
			iov = (struct iovec *)kmem_alloc(iovlen, KM_SLEEP);
		}
		// User vectors hold 32-bit addresses and lengths, so each entry is converted to the
		// kernel's iovec.
		for (int i = 0; i < iovcnt && error == 0; i++) {
			struct iovec32 u;
			error = copyin((const char *)iovp + i * sizeof(u), &u, sizeof(u));
			iov[i].iov_base = syscallarg_uptr(u.iov_base);
			iov[i].iov_len = u.iov_len;
		}
	}
	struct uio auio = {iov, iovcnt, 0, 0, rw, curproc->p_vmspace};
	if ((flags & FOF_IOV_SYSSPACE) != 0)
		uio_setup_sysspace(&auio);
	// The running total is 64 bits wide and tested after each segment. Two segments of 0x40000000
	// bytes pass one by one but add up to 0x80000000, one more than uio_resid can hold, and give
	// EINVAL.
	int64_t total = 0;
	for (int i = 0; i < iovcnt && error == 0; i++) {
		total += (int64_t)iov[i].iov_len;
		if ((int32_t)iov[i].iov_len < 0 || total > 0x7fffffff)
			error = EINVAL;
	}
	// The transfer uses the vector up: the trace gets a copy made before.
	struct iovec *ktriov = nullptr;
	const size_t ktriovlen = (size_t)iovcnt * sizeof(struct iovec);
	if (error == 0 && (flags & FOF_IOV_SYSSPACE) == 0 && &ktrace_on != nullptr &&
	    ktrace_on != 0 && ktr_geniov != nullptr && ktr_point(KTRFAC(KTR_GENIO))) {
		ktriov = (struct iovec *)kmem_alloc(ktriovlen, KM_SLEEP);
		memcpy(ktriov, iov, ktriovlen);
	}
	if (error == 0) {
		auio.uio_resid = (int)total;
		const int cnt = (int)total;
		if (rw == UIO_READ)
			error = fp->f_ops->fo_read(fp, offset, &auio, fp->f_cred,
			    flags & ~FOF_IOV_SYSSPACE);
		else
			error = fp->f_ops->fo_write(fp, offset, &auio, fp->f_cred,
			    flags & ~FOF_IOV_SYSSPACE);
		error = partial_ok(error, cnt, &auio);
		if (rw == UIO_WRITE)
			epipe_signal(fp, error);
		*retval = cnt - auio.uio_resid;
		if (ktriov != nullptr)
			ktr_geniov(fd, rw == UIO_WRITE ? 1 : 0, ktriov,
			    (size_t)(cnt - auio.uio_resid), error);
	}
	if (ktriov != nullptr)
		kmem_free(ktriov, ktriovlen);
	if (iovlen != 0)
		kmem_free(iov, iovlen);
	fd_putfile((unsigned)fd);
	return error;
}

// dofilerw drops the reference taken here, so nothing follows it. Passing f_offset itself together
// with FOF_UPDATE_OFFSET makes the transfer start at the file position and move it on.
int
rw_common(int fd, uint32_t buf, uint32_t nbyte, register_t *retval, enum uio_rw rw)
{
	struct file *fp = fd_getfile((unsigned)fd);
	if (fp == nullptr)
		return EBADF;
	if ((fp->f_flag & (rw == UIO_READ ? FREAD : FWRITE)) == 0) {
		fd_putfile((unsigned)fd);
		return EBADF;
	}
	return dofilerw(fd, fp, syscallarg_uptr(buf), nbyte, &fp->f_offset, FOF_UPDATE_OFFSET,
	    retval, rw);
}

// Works on off, a private copy, without FOF_UPDATE_OFFSET, so the file position stays where it
// was. The mode is tested before the position: pread on the write end of a one-way pipe gives
// EBADF, not ESPIPE.
int
prw_common(int fd, uint32_t buf, uint32_t nbyte, off_t off, register_t *retval,
    enum uio_rw rw)
{
	struct file *fp = fd_getfile((unsigned)fd);
	if (fp == nullptr)
		return EBADF;
	if ((fp->f_flag & (rw == UIO_READ ? FREAD : FWRITE)) == 0) {
		fd_putfile((unsigned)fd);
		return EBADF;
	}
	int error = check_pos(fp, off);
	if (error != 0) {
		fd_putfile((unsigned)fd);
		return error;
	}
	return dofilerw(fd, fp, syscallarg_uptr(buf), nbyte, &off, 0, retval, rw);
}

} // namespace

// The caller must hold a reference from fd_getfile, which is gone on return, and must have checked
// FREAD.
int
dofileread(int fd, struct file *fp, void *buf, size_t nbyte, off_t *offset, int flags,
    register_t *retval)
{
	return dofilerw(fd, fp, buf, nbyte, offset, flags, retval, UIO_READ);
}

int
dofilewrite(int fd, struct file *fp, const void *buf, size_t nbyte, off_t *offset, int flags,
    register_t *retval)
{
	return dofilerw(fd, fp, (void *)buf, nbyte, offset, flags, retval, UIO_WRITE);
}

int
do_filereadv(int fd, const void *iovp, int iovcnt, off_t *offset, int flags, register_t *retval)
{
	return do_filerwv(fd, iovp, iovcnt, offset, flags, retval, UIO_READ);
}

int
do_filewritev(int fd, const void *iovp, int iovcnt, off_t *offset, int flags, register_t *retval)
{
	return do_filerwv(fd, iovp, iovcnt, offset, flags, retval, UIO_WRITE);
}

int
sys_read(struct lwp *, const struct sys_read_args *uap, register_t *retval)
{
	return rw_common(uap->fd, uap->buf, uap->nbyte, retval, UIO_READ);
}

int
sys_write(struct lwp *, const struct sys_write_args *uap, register_t *retval)
{
	return rw_common(uap->fd, uap->buf, uap->nbyte, retval, UIO_WRITE);
}

int
sys_pread(struct lwp *, const struct sys_pread_args *uap, register_t *retval)
{
	return prw_common(uap->fd, uap->buf, uap->nbyte, syscallarg_64(uap->offset_lo, uap->offset_hi),
	    retval, UIO_READ);
}

int
sys_pwrite(struct lwp *, const struct sys_pwrite_args *uap, register_t *retval)
{
	return prw_common(uap->fd, uap->buf, uap->nbyte, syscallarg_64(uap->offset_lo, uap->offset_hi),
	    retval, UIO_WRITE);
}

int
sys_readv(struct lwp *, const struct sys_readv_args *uap, register_t *retval)
{
	return do_filereadv(uap->fd, syscallarg_uptr(uap->iovp), uap->iovcnt, nullptr,
	    FOF_UPDATE_OFFSET, retval);
}

int
sys_writev(struct lwp *, const struct sys_writev_args *uap, register_t *retval)
{
	return do_filewritev(uap->fd, syscallarg_uptr(uap->iovp), uap->iovcnt, nullptr,
	    FOF_UPDATE_OFFSET, retval);
}

int
sys_preadv(struct lwp *, const struct sys_preadv_args *uap, register_t *retval)
{
	off_t off = syscallarg_64(uap->offset_lo, uap->offset_hi);
	return do_filereadv(uap->fd, syscallarg_uptr(uap->iovp), uap->iovcnt, &off, 0, retval);
}

int
sys_pwritev(struct lwp *, const struct sys_pwritev_args *uap, register_t *retval)
{
	off_t off = syscallarg_64(uap->offset_lo, uap->offset_hi);
	return do_filewritev(uap->fd, syscallarg_uptr(uap->iovp), uap->iovcnt, &off, 0, retval);
}

int
sys_lseek(struct lwp *l, const struct sys_lseek_args *uap, register_t *retval)
{
	struct file *fp = fd_getfile((unsigned)uap->fd);
	if (fp == nullptr)
		return EBADF;
	int error = 0;
	off_t newoff = 0;
	struct vnode *vp = (struct vnode *)fp->f_data;
	if (!seekable(fp)) {
		error = ESPIPE;
		goto out;
	}
	switch (uap->whence) {
	case SEEK_SET:
		newoff = syscallarg_64(uap->offset_lo, uap->offset_hi);
		break;
	case SEEK_CUR:
		newoff = fp->f_offset + syscallarg_64(uap->offset_lo, uap->offset_hi);
		break;
	case SEEK_END: {
		struct vattr va;
		vn_lock(vp, LK_SHARED | LK_RETRY);
		error = VOP_GETATTR(vp, &va, l->l_cred);
		VOP_UNLOCK(vp);
		if (error != 0)
			goto out;
		newoff = (off_t)va.va_size + syscallarg_64(uap->offset_lo, uap->offset_hi);
		break;
	}
	default:
		error = EINVAL;
		goto out;
	}
	// The file system may refuse the position. f_offset is written only after it has agreed, so a
	// failed lseek moves nothing.
	error = VOP_SEEK(vp, fp->f_offset, newoff, l->l_cred);
	if (error == 0) {
		fp->f_offset = newoff;
		// The result takes two registers, low half first: 0x123456789 gives 0x23456789 and 1.
		retval[0] = (register_t)(uint32_t)newoff;
		retval[1] = (register_t)(uint32_t)((uint64_t)newoff >> 32);
	}
out:
	fd_putfile((unsigned)uap->fd);
	return error;
}

int
sys_ioctl(struct lwp *l, const struct sys_ioctl_args *uap, register_t *)
{
	const int fd = uap->fd;
	u_long com = uap->com;
	void *data = syscallarg_uptr(uap->data);
	struct file *fp = fd_getfile((unsigned)fd);
	if (fp == nullptr)
		return EBADF;
	int error = 0;
	uint8_t stkbuf[128];
	void *memp = nullptr;
	size_t alloc = 0;
	void *buf = data;
	size_t size = 0;
	size_t copylen;

	if ((fp->f_flag & (FREAD | FWRITE)) == 0) {
		error = EBADF;
		goto out;
	}
	// Close-on-exec belongs to the descriptor, not to the open file, so these two commands never
	// reach the object.
	if (com == FIOCLEX || com == FIONCLEX) {
		fd_set_exclose(l, fd, com == FIOCLEX);
		goto out;
	}
	size = IOCPARM_LEN(com);
	copylen = size;
	// Disk labels in their 272-byte form: the buffer takes the 276-byte one.
	if (com == 0x41106465 || com == 0x81106466 || com == 0x81106467 || com == 0x41106472) {
		// Adds 4 to the length coded in the command: 0x110 (272) becomes 0x114 (276). copylen
		// keeps the program's 272, so the copies in and out stay inside its buffer, while the
		// object sees the longer command, with the last 4 bytes zero on input.
		com ^= 0x40000;
		size = IOCPARM_LEN(com);
	}
	if (size > IOCPARM_MAX) {
		error = ENOTTY;
		goto out;
	}
	// A command with nothing in its upper half carries no length or direction, and the object gets
	// the program's pointer as it is.
	if ((com >> 16) != 0) {
		buf = stkbuf;
		if (size > sizeof(stkbuf)) {
			alloc = size;
			memp = kmem_alloc(alloc, KM_SLEEP);
			buf = memp;
		}
		if ((com & IOC_IN) != 0) {
			if (size != 0) {
				error = copyin(data, buf, copylen);
				if (error != 0)
					goto out;
				if (size > copylen)
					memset((char *)buf + copylen, 0, size - copylen);
			} else {
				*(void **)buf = data;
			}
		} else if ((com & IOC_OUT) != 0 && size != 0) {
			// Cleared first, because copylen bytes go back to the program even if the object fills
			// in fewer.
			memset(buf, 0, size);
		} else if ((com & IOC_VOID) != 0) {
			*(void **)buf = data;
		}
	}
	switch (com) {
	case FIONBIO:
		// The setting is recorded in f_flag and then passed to the object. The atomic update keeps
		// other bits of f_flag intact if they are changed atomically at the same moment.
		if (*(int *)buf != 0)
			atomic_or_uint((volatile u_int *)&fp->f_flag, FNONBLOCK);
		else
			atomic_and_uint((volatile u_int *)&fp->f_flag, ~(u_int)FNONBLOCK);
		error = fp->f_ops->fo_ioctl(fp, FIONBIO, buf);
		break;
	case FIOASYNC:
		if (*(int *)buf != 0)
			atomic_or_uint((volatile u_int *)&fp->f_flag, FASYNC);
		else
			atomic_and_uint((volatile u_int *)&fp->f_flag, ~(u_int)FASYNC);
		error = fp->f_ops->fo_ioctl(fp, FIOASYNC, buf);
		break;
	default:
		error = fp->f_ops->fo_ioctl(fp, com, buf);
		if (error == 0 && (com & IOC_OUT) != 0 && size != 0)
			error = copyout(buf, data, copylen);
		break;
	}
out:
	if (memp != nullptr)
		kmem_free(memp, alloc);
	fd_putfile((unsigned)fd);
	// Neither of these values is an error number for programs. Both become ENOTTY, the usual
	// answer for a command the object does not know.
	if (error == -1) {
		printf("sys_ioctl: _IO%s%s('%c', %lu, %lu) returned -1: pid=%d comm=%s\n",
		    (com & IOC_IN) ? "W" : "", (com & IOC_OUT) ? "R" : "", (char)IOCGROUP(com),
		    com & 0xff, IOCPARM_LEN(com), l->l_proc->p_pid, l->l_proc->p_comm);
		error = ENOTTY;
	} else if (error == EPASSTHROUGH) {
		error = ENOTTY;
	}
	return error;
}

// Its system calls' records.
SYSCALL_RECORD(SYS_read, sys_read, const struct sys_read_args *);
SYSCALL_RECORD(SYS_write, sys_write, const struct sys_write_args *);
SYSCALL_RECORD(SYS_ioctl, sys_ioctl, const struct sys_ioctl_args *);
SYSCALL_RECORD(SYS_readv, sys_readv, const struct sys_readv_args *);
SYSCALL_RECORD(SYS_writev, sys_writev, const struct sys_writev_args *);
SYSCALL_RECORD(SYS_pread, sys_pread, const struct sys_pread_args *);
SYSCALL_RECORD(SYS_pwrite, sys_pwrite, const struct sys_pwrite_args *);
SYSCALL_RECORD(SYS_lseek, sys_lseek, const struct sys_lseek_args *);
SYSCALL_RECORD(SYS_preadv, sys_preadv, const struct sys_preadv_args *);
SYSCALL_RECORD(SYS_pwritev, sys_pwritev, const struct sys_pwritev_args *);
