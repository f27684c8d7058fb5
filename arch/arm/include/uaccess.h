#ifndef _ARM_UACCESS_H_
#define _ARM_UACCESS_H_

// Moving data between the kernel and user space. User addresses are never
// dereferenced: every access goes through the machine's user-access
// routine, page by page, with user-mode permission checks. Results are 0
// or an error number (EFAULT for an address that cannot be accessed); the
// word routines return -1 instead.

#include "sys/types.h"

struct onfault;

int	copyin(const void *uaddr, void *kaddr, size_t len);
int	copyout(const void *kaddr, void *uaddr, size_t len);
int	kcopy(const void *src, void *dst, size_t len);
int	copystr(const void *kfaddr, void *kdaddr, size_t len, size_t *done);
int	copyinstr(const void *uaddr, void *kaddr, size_t len, size_t *done);
int	copyoutstr(const void *kaddr, void *uaddr, size_t len, size_t *done);

long	fuword(const void *uaddr);
int	fusword(const void *uaddr);
int	fubyte(const void *uaddr);
int	fuswintr(const void *uaddr);
int	suword(void *uaddr, long value);
int	susword(void *uaddr, short value);
int	subyte(void *uaddr, int value);
int	suswintr(void *uaddr, short value);

int	ucas_32(volatile uint32_t *uaddr, uint32_t old, uint32_t nv, uint32_t *ret);
int	ucas_int(volatile u_int *uaddr, u_int old, u_int nv, u_int *ret);
int	ucas_ptr(volatile void *uaddr, void *old, void *nv, void **ret);

void	bcopy_page(vaddr_t src, vaddr_t dst);
void	bzero_page(vaddr_t va);

// Nonzero: the interrupt-safe accessors fail at once.
extern int block_userspace_access;

// The abort path's part in a guarded access that faulted on a user
// address: 0 when the fault was resolved and the access is retried, else
// the error the access returns. The abort handler installs it; until then
// every such fault is EFAULT. A write sets ONFAULT_FSR_WRITE in the status.
enum : uint32_t { ONFAULT_FSR_WRITE = 0x800 };
extern int (*onfault_user_fault)(struct onfault *of, uint32_t fsr, uint32_t far);

// For the abort handler: a kernel data abort it cannot resolve while a
// recovery record is set ends the guarded routine with the error.
[[noreturn]] void onfault_resume(struct onfault *of, int error);

#endif
