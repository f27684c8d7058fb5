// The machine-dependent system call.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/syscallargs.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/uaccess.h"

#include "uvm/uvm_map.h"
#include "sys/syscallvar.h"

enum : int {
	ARM_SYNC_ICACHE = 0,
	ARM_DRAIN_WRITEBUF = 1,
};

// The parameter record of ARM_SYNC_ICACHE (the board's layout).
struct arm_sync_icache_args {
	uint32_t addr;
	uint32_t len;
};
static_assert(sizeof(struct arm_sync_icache_args) == 8);

int
sys_sysarch(struct lwp *l, const struct sys_sysarch_args *uap, register_t *retval)
{
	switch (uap->op) {
	case ARM_SYNC_ICACHE: {
		struct arm_sync_icache_args ua;
		// A failed copy returns before any cache work is done.
		const int error = copyin(syscallarg_uptr(uap->parms), &ua, sizeof(ua));
		if (error != 0)
			return error;
		// The end of the range is added up in vaddr_t, wider than the record's 32-bit fields, so
		// addr + len does not wrap at 4 GB. Without an address space to look the range up in, the
		// whole instruction cache is synchronised.
		struct vmspace * const vm = l->l_proc->p_vmspace;
		if (vm != nullptr)
			pmap_icache_sync_range(vm_map_pmap(&vm->vm_map), ua.addr,
			    (vaddr_t)ua.addr + ua.len);
		else
			cpu_icache_sync_all();
		break;
	}
	case ARM_DRAIN_WRITEBUF:
		cpu_drain_writebuf();
		break;
	default:
		return EINVAL;
	}
	// Both operations return 0 to the user; the error paths leave retval untouched.
	retval[0] = 0;
	return 0;
}

// Its system calls' records.
SYSCALL_RECORD(SYS_sysarch, sys_sysarch, const struct sys_sysarch_args *);
