#ifndef _ARM_UACCESS_H_
#define _ARM_UACCESS_H_

// The ARM side of the user-space moves declared in sys/systm.h: page
// copies for the pmap and the fault-recovery hooks of the abort path.

#include "sys/types.h"
#include "sys/systm.h"

struct onfault;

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
