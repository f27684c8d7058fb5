// The memory special devices. Physical memory is reached through a
// one-page window mapped to the wanted page for each copy.

#include "dev/mm.h"
#include "lib/libkern/libkern.h"
#include "machine/machdep.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/event.h"
#include "sys/file.h"
#include "sys/initstep.h"
#include "sys/mutex.h"
#include "sys/param.h"
#include "sys/select.h"
#include "sys/systm.h"
#include "sys/ttycom.h"
#include "sys/uio.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_pmap.h"

namespace {

// Serves reads, writes, mappings and ioctls for four minor devices. mm_readwrite walks the request
// one iovec at a time and, for the two memory devices, hands each round to a helper that moves at
// most one page. The loop ends when nothing is left or a round fails. mm_init has to run first:
// physical copies need the window and its lock, and reads of zeroes need the zero page.
vaddr_t dev_mem_addr;	// the physical-memory window: address space only
void *dev_zero_page;
kmutex_t dev_mem_lock;	// serialises use of the window; a leaf lock

int
mm_open(dev_t, int, int, struct lwp *)
{
	return 0;
}

int
mm_close(dev_t, int, int, struct lwp *)
{
	return 0;
}

void
mm_stop(struct tty *, int)
{
}

int
mm_kqfilter(dev_t dev, struct knote *kn)
{
	return seltrue_kqfilter(dev, kn);
}

// One round of a physical-memory copy: what is left of the offset's page.
int
dev_mem_readwrite(struct uio *uio, struct iovec *iov)
{
	// Offsets of 4 GiB and up are refused before the cast can shorten them. Negative ones fail
	// here too, as they have high bits set once unsigned.
	if ((uint64_t)uio->uio_offset >> 32)
		return EFAULT;
	const paddr_t pa = (paddr_t)uio->uio_offset;
	const vm_prot_t prot = uio->uio_rw == UIO_WRITE ? VM_PROT_WRITE : VM_PROT_READ;
	int error = mm_md_physacc(trunc_page(pa), prot);
	if (error)
		return error;
	const size_t off = pa & PAGE_MASK;
	// With 4 KiB pages, pa 0x1ffc gives off 0xffc and n 4. The bytes after it wait for the next
	// round, which checks and maps their own page.
	size_t n = PAGE_SIZE - off;
	if (n > (size_t)uio->uio_resid)
		n = (size_t)uio->uio_resid;
	if (n > iov->iov_len)
		n = iov->iov_len;
	mutex_enter(&dev_mem_lock);
	pmap_kenter_pa(dev_mem_addr, trunc_page(pa), prot, 0);
	pmap_update(pmap_kernel());
	// The error is only returned after the window is unmapped and unlocked, so a failed copy
	// leaves no mapping behind for the next user.
	error = uiomove((void *)(dev_mem_addr + off), n, uio);
	pmap_kremove(dev_mem_addr, PAGE_SIZE);
	pmap_update(pmap_kernel());
	mutex_exit(&dev_mem_lock);
	return error;
}

int
dev_kmem_readwrite(struct uio *uio, struct iovec *iov)
{
	if ((uint64_t)uio->uio_offset >> 32)
		return EFAULT;
	const vaddr_t va = (vaddr_t)uio->uio_offset;
	size_t n = PAGE_SIZE - (va & PAGE_MASK);
	if (n > (size_t)uio->uio_resid)
		n = (size_t)uio->uio_resid;
	if (n > iov->iov_len)
		n = iov->iov_len;
	const vm_prot_t prot = uio->uio_rw == UIO_WRITE ? VM_PROT_WRITE : VM_PROT_READ;
	// Clipping n to the page keeps this check to a single page. The kernel's own mapping is then
	// used directly, with no window or lock.
	if (va < VM_MIN_KERNEL_ADDRESS || !uvm_kernacc((void *)va, n, prot))
		return EFAULT;
	return uiomove((void *)va, n, uio);
}

} // namespace

void
mm_init(void)
{
	mutex_init(&dev_mem_lock, MUTEX_DEFAULT, IPL_NONE);
	dev_zero_page = (void *)uvm_km_alloc(kernel_map, PAGE_SIZE, 0,
	    UVM_KMF_WIRED | UVM_KMF_ZERO);
	dev_mem_addr = uvm_km_alloc(kernel_map, PAGE_SIZE, 0, UVM_KMF_VAONLY | UVM_KMF_WAITVA);
}
INIT_STEP(mm_init);

int
mm_readwrite(dev_t dev, struct uio *uio, int)
{
	const int m = (int)minor(dev);
	if (m != DEV_MEM && m != DEV_KMEM && m != DEV_NULL && m != DEV_ZERO)
		return ENXIO;
	int error = 0;
	while (uio->uio_resid > 0 && error == 0) {
		struct iovec *iov = uio->uio_iov;
		// An empty iovec must be stepped over here: a round would move zero bytes and the loop
		// would not advance.
		if (iov->iov_len == 0) {
			uio->uio_iov++;
			uio->uio_iovcnt--;
			KASSERT(uio->uio_iovcnt >= 0);
			continue;
		}
		switch (m) {
		case DEV_MEM:
			error = dev_mem_readwrite(uio, iov);
			break;
		case DEV_KMEM:
			error = dev_kmem_readwrite(uio, iov);
			break;
		case DEV_NULL:
			// A write counts as fully consumed. A read leaves uio_resid alone, which the reader
			// sees as end of file.
			if (uio->uio_rw == UIO_WRITE)
				uio->uio_resid = 0;
			return 0;
		case DEV_ZERO:
			if (uio->uio_rw == UIO_WRITE) {
				uio->uio_resid = 0;
				return 0;
			}
			error = uiomove(dev_zero_page, iov->iov_len < PAGE_SIZE ? iov->iov_len :
			    PAGE_SIZE, uio);
			break;
		}
	}
	return error;
}

paddr_t
mm_mmap(dev_t dev, off_t off, int prot)
{
	if (minor(dev) != DEV_MEM)
		return (paddr_t)-1;
	if (off < 0 || (uint64_t)off >> 32)
		return (paddr_t)-1;
	if (mm_md_physacc((paddr_t)off, prot) != 0)
		return (paddr_t)-1;
	// The result is a page frame number, not an address: with PGSHIFT 12, offset 0x3000 gives 3.
	return (paddr_t)(off >> PGSHIFT);
}

int
mm_ioctl(dev_t, u_long cmd, void *data, int, struct lwp *)
{
	switch (cmd) {
	case FIONBIO:
		return 0;
	case FIOASYNC:
		return *(int *)data ? EOPNOTSUPP : 0;
	case FIOSETOWN:
	case FIOGETOWN:
	case TIOCSPGRP:
	case TIOCGPGRP:
	case TIOCGETA:
		return ENOTTY;
	default:
		return EOPNOTSUPP;
	}
}

const struct cdevsw mem_cdevsw = {
	mm_open, mm_close, mm_readwrite, mm_readwrite, mm_ioctl, mm_stop, nullptr, seltrue,
	mm_mmap, mm_kqfilter, D_MPSAFE,
};
DEVSW_RECORD(mem, nullptr, &mem_cdevsw);
