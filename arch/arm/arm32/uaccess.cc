// User-memory access under the fault-recovery protocol: copyin, copyout,
// the string copies, the fetch and store routines and ucas. The kernel
// never dereferences a user address; the machine moves the bytes through
// the current translation tables with user-mode permission checks and
// reports a fault with its status and address.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/uaccess.h"
#include "arch/arm/include/vmparam.h"

int block_userspace_access;
int (*onfault_user_fault)(struct onfault *, uint32_t, uint32_t);

static inline void
onfault_push(struct onfault *of, uint32_t flags)
{
	struct pcb * const pcb = curpcb;

	KASSERT(pcb != nullptr);
	of->of_prev = pcb->pcb_onfault;
	of->of_flags = flags;
	of->of_error = 0;
	pcb->pcb_onfault = of;
}

static inline void
onfault_pop(struct onfault *of)
{
	curpcb->pcb_onfault = of->of_prev;
}

// The second return of a guarded routine's __builtin_setjmp.
static int
onfault_recover(struct onfault *of)
{
	onfault_pop(of);
	return of->of_error;
}

void
onfault_resume(struct onfault *of, int error)
{
	of->of_error = error;
	curpcb->pcb_onfault = of;
	__builtin_longjmp(of->of_jmpbuf, 1);
}

// The hook learns the direction of the access as the machine reports a
// kernel abort's: bit 11 of the status set for a write.
static int
user_fault(struct onfault *of, uint32_t fsr, uint32_t far, bool write)
{
	if ((of->of_flags & ONFAULT_BAILOUT) || onfault_user_fault == nullptr)
		return EFAULT;
	return (*onfault_user_fault)(of, write ? fsr | ONFAULT_FSR_WRITE : fsr, far);
}

// The user range must lie in the 32-bit space the machine addresses.
static inline bool
user_range_ok(vaddr_t uva, size_t len)
{
	return uva <= 0xFFFFFFFFUL && len <= 0x100000000UL - uva;
}

// Moves len bytes, page by page, between user space and the kernel. A
// fault the abort path resolves is retried from where it stopped.
static int
user_xfer(struct onfault *of, vaddr_t uva, uint8_t *kbuf, size_t len, uint32_t flags)
{
	if (!user_range_ok(uva, len))
		return EFAULT;
	while (len > 0) {
		const uint32_t chunk = MIN(len, PAGE_SIZE - (uva & PAGE_MASK));
		uint32_t done = 0, fsr = 0, far = 0;
		if (hw_user_access(uva, kbuf, chunk, flags, &done, &fsr, &far) == 0)
			done = chunk;
		else {
			const int error = user_fault(of, fsr, far, (flags & HW_UA_WRITE) != 0);
			if (error != 0)
				return error;
		}
		uva += done;
		kbuf += done;
		len -= done;
	}
	return 0;
}

int
copyin(const void *uaddr, void *kaddr, size_t len)
{
	struct onfault of;

	if (len == 0)
		return 0;
	onfault_push(&of, 0);
	if (__builtin_setjmp(of.of_jmpbuf) != 0)
		return onfault_recover(&of);
	const int error = user_xfer(&of, (vaddr_t)uaddr, (uint8_t *)kaddr, len, HW_UA_READ);
	onfault_pop(&of);
	return error;
}

int
copyout(const void *kaddr, void *uaddr, size_t len)
{
	struct onfault of;

	if (len == 0)
		return 0;
	onfault_push(&of, 0);
	if (__builtin_setjmp(of.of_jmpbuf) != 0)
		return onfault_recover(&of);
	const int error = user_xfer(&of, (vaddr_t)uaddr, (uint8_t *)kaddr, len, HW_UA_WRITE);
	onfault_pop(&of);
	return error;
}

// Kernel-space transfers (an NFS RPC's data between its mbufs and the
// pager's window, a kernel uio through a file window) move between pages
// whose window changes its page at every use: the machine moves them
// through the tables, as bcopy_page does, rather than each new page
// being mapped on the host only to be copied once. Overlapping moves and
// those outside kernel memory stay plain.
static bool
kcopy_by_machine(const void *src, void *dst, size_t len)
{
	const vaddr_t s = (vaddr_t)src, d = (vaddr_t)dst;
	const vaddr_t end = 0x100000000UL;
	if (s < KERNEL_BASE || d < KERNEL_BASE || len > end - s || len > end - d)
		return false;
	return s + len <= d || d + len <= s;
}

int
kcopy(const void *src, void *dst, size_t len)
{
	struct onfault of;

	if (len == 0)
		return 0;
	onfault_push(&of, 0);
	if (__builtin_setjmp(of.of_jmpbuf) != 0)
		return onfault_recover(&of);
	if (kcopy_by_machine(src, dst, len))
		hw_kernel_copy(dst, src, (uint32_t)len);
	else
		memmove(dst, src, len);
	onfault_pop(&of);
	return 0;
}

int
copystr(const void *kfaddr, void *kdaddr, size_t len, size_t *done)
{
	const char *from = (const char *)kfaddr;
	char *to = (char *)kdaddr;
	size_t n = 0;
	int error = ENAMETOOLONG;

	while (n < len) {
		const char c = from[n];
		to[n++] = c;
		if (c == '\0') {
			error = 0;
			break;
		}
	}
	if (done != nullptr)
		*done = n;
	return error;
}

// The string copies move at most a bounce buffer at a time, never past the
// page they are in, and stop at the NUL, so no byte beyond it is touched
// on either side.
int
copyinstr(const void *uaddr, void *kaddr, size_t len, size_t *done)
{
	struct onfault of;
	vaddr_t uva = (vaddr_t)uaddr;
	char *to = (char *)kaddr;
	size_t n = 0;
	int error = ENAMETOOLONG;

	onfault_push(&of, 0);
	if (__builtin_setjmp(of.of_jmpbuf) != 0)
		return onfault_recover(&of);
	while (n < len) {
		char bounce[64];
		const size_t chunk = MIN(MIN(len - n, sizeof(bounce)),
		    PAGE_SIZE - ((uva + n) & PAGE_MASK));
		const int e = user_xfer(&of, uva + n, (uint8_t *)bounce, chunk, HW_UA_READ);
		if (e != 0) {
			onfault_pop(&of);
			return e;
		}
		const char *nul = (const char *)memchr(bounce, '\0', chunk);
		const size_t take = nul != nullptr ? (size_t)(nul - bounce) + 1 : chunk;
		memcpy(to + n, bounce, take);
		n += take;
		if (nul != nullptr) {
			error = 0;
			break;
		}
	}
	onfault_pop(&of);
	if (done != nullptr)
		*done = n;
	return error;
}

int
copyoutstr(const void *kaddr, void *uaddr, size_t len, size_t *done)
{
	struct onfault of;
	const char *from = (const char *)kaddr;
	size_t n = 0;
	int error = ENAMETOOLONG;

	onfault_push(&of, 0);
	if (__builtin_setjmp(of.of_jmpbuf) != 0)
		return onfault_recover(&of);
	const size_t slen = strnlen(from, len);
	n = slen < len ? slen + 1 : len;
	if (slen < len)
		error = 0;
	const int e = user_xfer(&of, (vaddr_t)uaddr, (uint8_t *)from, n, HW_UA_WRITE);
	onfault_pop(&of);
	if (e != 0)
		return e;
	if (done != nullptr)
		*done = n;
	return error;
}

// Fetch and store of one item: 0, or -1 on a fault.
static int
fusu(const void *uaddr, void *buf, size_t len, uint32_t dir, uint32_t flags)
{
	struct onfault of;

	onfault_push(&of, flags);
	if (__builtin_setjmp(of.of_jmpbuf) != 0) {
		onfault_recover(&of);
		return -1;
	}
	const int error = user_xfer(&of, (vaddr_t)uaddr, (uint8_t *)buf, len, dir);
	onfault_pop(&of);
	return error != 0 ? -1 : 0;
}

long
fuword(const void *uaddr)
{
	uint8_t b[4];
	if (fusu(uaddr, b, 4, HW_UA_READ, 0) != 0)
		return -1;
	return (long)(int32_t)(b[0] | b[1] << 8 | b[2] << 16 | (uint32_t)b[3] << 24);
}

int
fusword(const void *uaddr)
{
	uint8_t b[2];
	if (fusu(uaddr, b, 2, HW_UA_READ, 0) != 0)
		return -1;
	return b[0] | b[1] << 8;
}

int
fubyte(const void *uaddr)
{
	uint8_t b;
	if (fusu(uaddr, &b, 1, HW_UA_READ, 0) != 0)
		return -1;
	return b;
}

int
fuswintr(const void *uaddr)
{
	uint8_t b[2];
	if (block_userspace_access)
		return -1;
	if (fusu(uaddr, b, 2, HW_UA_READ, ONFAULT_BAILOUT) != 0)
		return -1;
	return b[0] | b[1] << 8;
}

int
suword(void *uaddr, long value)
{
	const uint32_t v = (uint32_t)value;
	uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
	return fusu(uaddr, b, 4, HW_UA_WRITE, 0);
}

int
susword(void *uaddr, short value)
{
	uint8_t b[2] = {(uint8_t)value, (uint8_t)((uint16_t)value >> 8)};
	return fusu(uaddr, b, 2, HW_UA_WRITE, 0);
}

int
subyte(void *uaddr, int value)
{
	uint8_t b = (uint8_t)value;
	return fusu(uaddr, &b, 1, HW_UA_WRITE, 0);
}

int
suswintr(void *uaddr, short value)
{
	uint8_t b[2] = {(uint8_t)value, (uint8_t)((uint16_t)value >> 8)};
	if (block_userspace_access)
		return -1;
	return fusu(uaddr, b, 2, HW_UA_WRITE, ONFAULT_BAILOUT);
}

// The compare-and-swap is one machine operation, so no other thread runs
// between its load and its store; after a fault the abort path resolved,
// it starts again from the load.
int
ucas_32(volatile uint32_t *uaddr, uint32_t old, uint32_t nv, uint32_t *ret)
{
	struct onfault of;
	const vaddr_t uva = (vaddr_t)uaddr;

	if (!user_range_ok(uva, 4))
		return EFAULT;
	onfault_push(&of, 0);
	if (__builtin_setjmp(of.of_jmpbuf) != 0)
		return onfault_recover(&of);
	for (;;) {
		uint32_t actual = 0, fsr = 0, far = 0;
		if (hw_user_cas32(uva, old, nv, &actual, &fsr, &far) == 0) {
			*ret = actual;
			break;
		}
		const int error = user_fault(&of, fsr, far, true);
		if (error != 0) {
			onfault_pop(&of);
			return error;
		}
	}
	onfault_pop(&of);
	return 0;
}

int
ucas_int(volatile u_int *uaddr, u_int old, u_int nv, u_int *ret)
{
	return ucas_32(uaddr, old, nv, ret);
}

int
ucas_ptr(volatile void *uaddr, void *old, void *nv, void **ret)
{
	uint32_t actual;
	const int error = ucas_32((volatile uint32_t *)uaddr, (uint32_t)(uintptr_t)old,
	    (uint32_t)(uintptr_t)nv, &actual);
	if (error == 0)
		*ret = (void *)(uintptr_t)actual;
	return error;
}

// The pmap's zero and copy windows change their page every time: the
// machine moves the data through the tables rather than by mapping each
// page anew on the host.
void
bcopy_page(vaddr_t src, vaddr_t dst)
{
	hw_kernel_copy((void *)dst, (const void *)src, PAGE_SIZE);
}

void
bzero_page(vaddr_t va)
{
	hw_kernel_zero((void *)va, PAGE_SIZE);
}
