// Moving data between kernel buffers and the segments of an I/O request,
// and copies into and out of another address space.

#include "sys/types.h"
#include "uvm/uvm_extern.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/uio.h"
#include "sys/copycount.h"
#include "sys/fcntl.h"
#include "machine/cpu.h"
#include "lib/libkern/libkern.h"

// Moves bytes between kernel buffers and memory named by an address space or a uio. The vmspace
// selects the route: proc0's means a plain kernel copy, the current process's means copyin or
// copyout, and another one goes through uvm_io on its map. uiomove builds on these copies and
// advances the uio as it goes, so successive calls continue where the last one stopped.
bool
vmspace_is_kernel(const struct vmspace *vm)
{
	return vm == proc0.p_vmspace;
}

void
uio_setup_sysspace(struct uio *uio)
{
	uio->uio_vmspace = proc0.p_vmspace;
}

int
copyin_vmspace(struct vmspace *vm, const void *uaddr, void *kaddr, size_t len)
{
	if (len == 0)
		return 0;
	if (vmspace_is_kernel(vm))
		return kcopy(uaddr, kaddr, len);
	if (vm == curproc->p_vmspace)
		return copyin(uaddr, kaddr, len);
	struct iovec iov = {kaddr, len};
	// The uio describes the request from the far side: its offset is the address in vm, while the
	// iovec is the local buffer, hence proc0's vmspace. UIO_READ moves data out of vm into kaddr.
	struct uio uio = {&iov, 1, (off_t)(uintptr_t)uaddr, (int)len, UIO_READ, proc0.p_vmspace};
	return uvm_io(vmspace_map(vm), &uio, 0);
}

int
copyout_vmspace(struct vmspace *vm, const void *kaddr, void *uaddr, size_t len)
{
	if (len == 0)
		return 0;
	if (vmspace_is_kernel(vm))
		return kcopy(kaddr, uaddr, len);
	if (vm == curproc->p_vmspace)
		return copyout(kaddr, uaddr, len);
	struct iovec iov = {(void *)kaddr, len};
	struct uio uio = {&iov, 1, (off_t)(uintptr_t)uaddr, (int)len, UIO_WRITE, proc0.p_vmspace};
	return uvm_io(vmspace_map(vm), &uio, 0);
}

int
copyin_proc(struct proc *p, const void *uaddr, void *kaddr, size_t len)
{
	struct vmspace *vm;
	// The reference keeps the address space alive during the copy even if p exits. It is dropped
	// whether or not the copy succeeds; when getref fails there is none to drop.
	int error = proc_vmspace_getref(p, &vm);
	if (error != 0)
		return error;
	error = copyin_vmspace(vm, uaddr, kaddr, len);
	uvmspace_free(vm);
	return error;
}

int
copyout_proc(struct proc *p, const void *kaddr, void *uaddr, size_t len)
{
	struct vmspace *vm;
	int error = proc_vmspace_getref(p, &vm);
	if (error != 0)
		return error;
	error = copyout_vmspace(vm, kaddr, uaddr, len);
	uvmspace_free(vm);
	return error;
}

int
ioctl_copyin(int ioctlflags, const void *src, void *dst, size_t len)
{
	// FKIOCTL marks an ioctl issued from inside the kernel, whose pointers are kernel addresses
	// that copyin must not be given.
	if ((ioctlflags & FKIOCTL) != 0)
		return kcopy(src, dst, len);
	return copyin(src, dst, len);
}

int
ioctl_copyout(int ioctlflags, const void *src, void *dst, size_t len)
{
	if ((ioctlflags & FKIOCTL) != 0)
		return kcopy(src, dst, len);
	return copyout(src, dst, len);
}

// Stops when either n or the residue runs out, so a short transfer is not an error. With n at 10
// and segments of 4 and 8 bytes, it copies 4, then 6, and leaves 2 in the second segment and in
// uio_resid. On failure the uio reflects only the chunks completed before it.
int
uiomove(void *buf, size_t n, struct uio *uio)
{
	struct vmspace *vm = uio->uio_vmspace;
	char *cp = (char *)buf;
	int error = 0;

	while (n > 0 && uio->uio_resid > 0) {
		struct iovec *iov = uio->uio_iov;
		if (iov->iov_len == 0) {
			uio->uio_iov++;
			uio->uio_iovcnt--;
			continue;
		}
		// A long transfer to or from user space gives up the CPU between chunks when a reschedule
		// is wanted.
		if (!vmspace_is_kernel(vm) && curcpu()->ci_want_resched)
			preempt();
		size_t cnt = iov->iov_len < n ? iov->iov_len : n;
		if (uio->uio_rw == UIO_READ)
			error = copyout_vmspace(vm, cp, iov->iov_base, cnt);
		else
			error = copyin_vmspace(vm, iov->iov_base, cp, cnt);
		if (error != 0)
			break;
		copy_count(COPY_UIO, cnt);
		iov->iov_base = (char *)iov->iov_base + cnt;
		iov->iov_len -= cnt;
		uio->uio_resid -= (int)cnt;
		uio->uio_offset += (off_t)cnt;
		cp += cnt;
		n -= cnt;
	}
	return error;
}

int
uiomove_frombuf(void *buf, size_t buflen, struct uio *uio)
{
	// The upper bound keeps the offset within 32 bits, so the casts to size_t below cannot cut it
	// short.
	if (uio->uio_offset < 0 || uio->uio_offset >= ((off_t)1 << 32))
		return EINVAL;
	// An offset at or past the end moves nothing and returns 0, which a reader sees as end of
	// file. With buflen 100 and offset 30, at most 70 bytes move.
	if ((size_t)uio->uio_offset >= buflen)
		return 0;
	const size_t off = (size_t)uio->uio_offset;
	return uiomove((char *)buf + off, buflen - off, uio);
}

int
ureadc(int c, struct uio *uio)
{
	if (uio->uio_resid <= 0)
		panic("ureadc: non-positive resid");
	struct iovec *iov;
	// Empty segments are skipped; running out of them while uio_resid is still positive means the
	// uio is inconsistent, hence the panic.
	for (;;) {
		if (uio->uio_iovcnt <= 0)
			panic("ureadc: non-positive iovcnt");
		iov = uio->uio_iov;
		if (iov->iov_len > 0)
			break;
		uio->uio_iov++;
		uio->uio_iovcnt--;
	}
	const uint8_t b = (uint8_t)c;
	if (vmspace_is_kernel(uio->uio_vmspace))
		*(uint8_t *)iov->iov_base = b;
	else if (copyout(&b, iov->iov_base, 1) != 0)
		return EFAULT;
	iov->iov_base = (char *)iov->iov_base + 1;
	iov->iov_len--;
	uio->uio_resid--;
	uio->uio_offset++;
	return 0;
}
