// The data segment's break, stack growth, the old paging advice call and
// unmapping a range.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/mman.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "machine/vmparam.h"
#include "sys/pax.h"
#include "sys/syscallvar.h"

#pragma weak pax_mprotect

int
sys_obreak(struct lwp *l, const struct sys_obreak_args *uap, register_t *retval)
{
	struct proc * const p = l->l_proc;
	struct vmspace * const vm = p->p_vmspace;
	const vaddr_t nbreak = round_page((vaddr_t)uap->nsize);
	const rlim_t datalim = p->p_limit != nullptr ?
	    p->p_limit->pl_rlimit[RLIMIT_DATA].rlim_cur : RLIM_INFINITY;
	mutex_enter(&p->p_auxlock);
	int error = 0;
	if (nbreak == 0 || (nbreak > vm->vm_daddr && (rlim_t)(nbreak - vm->vm_daddr) > datalim)) {
		error = ENOMEM;
	} else {
		const vaddr_t obreak = round_page(vm->vm_daddr + ptoa((vaddr_t)vm->vm_dsize));
		if (nbreak > obreak) {
			vaddr_t va = obreak;
			vm_prot_t prot = UVM_PROT_RW, maxprot = UVM_PROT_ALL;
			if (pax_mprotect != nullptr)
				pax_mprotect(l, &prot, &maxprot);
			error = uvm_map(&vm->vm_map, &va, nbreak - obreak, nullptr, UVM_UNKNOWN_OFFSET,
			    0, UVM_MAPFLAG(prot, maxprot, UVM_INH_COPY, UVM_ADV_NORMAL,
			    UVM_FLAG_FIXED | UVM_FLAG_ANONLAYER | UVM_FLAG_COW | UVM_FLAG_PADAMAP));
			if (error == 0)
				vm->vm_dsize += (segsz_t)atop(nbreak - obreak);
		} else if (nbreak < obreak) {
			uvm_unmap(&vm->vm_map, nbreak, obreak);
			vm->vm_dsize -= (segsz_t)atop(obreak - nbreak);
		}
	}
	mutex_exit(&p->p_auxlock);
	return error;
}

int
uvm_grow(struct proc *p, vaddr_t sp)
{
	struct vmspace * const vm = p->p_vmspace;
	if (sp < vm->vm_maxsaddr)
		return 0;
	if (sp >= USRSTACK - ptoa((vaddr_t)vm->vm_ssize))
		return 1;
	const vsize_t need = round_page(USRSTACK - sp);
	const rlim_t lim = p->p_limit != nullptr ?
	    p->p_limit->pl_rlimit[RLIMIT_STACK].rlim_cur : RLIM_INFINITY;
	if (lim != RLIM_INFINITY && need > round_page((vsize_t)lim))
		return 0;
	vm->vm_ssize = (segsz_t)atop(need);
	return 1;
}

int
sys_ovadvise(struct lwp *, const struct sys_ovadvise_args *, register_t *)
{
	return EINVAL;
}

void
uvm_deallocate(struct vm_map *map, vaddr_t start, vsize_t size)
{
	if (size == 0)
		return;
	uvm_unmap(map, trunc_page(start), round_page(start + size));
}

// Its system calls' records.
SYSCALL_RECORD(SYS_obreak, sys_obreak, const struct sys_obreak_args *);
SYSCALL_RECORD(SYS_ovadvise, sys_ovadvise, const struct sys_ovadvise_args *);
