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
#include "machine/pcb.h"
#include "sys/pax.h"
#include "sys/syscallvar.h"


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

// From the lowest user stack pointer among the process's LWPs that lies in
// its stack region up to the top of the stack: what a new limit must keep.
size_t
uvm_stack_inuse(struct proc *p)
{
	const struct vmspace * const vm = p->p_vmspace;
	if (vm == nullptr || vm->vm_minsaddr <= vm->vm_maxsaddr)	// no user stack
		return 0;
	const vaddr_t top = vm->vm_minsaddr;
	vaddr_t low = top;
	mutex_enter(&p->p_lock);
	struct lwp *l;
	LIST_FOREACH(l, &p->p_lwps, l_sibling) {
		if (l->l_stat == LSIDL || l->l_stat == LSZOMB || lwp_getpcb(l) == nullptr)
			continue;
		const struct trapframe * const tf = lwp_trapframe(l);
		if (tf == nullptr)
			continue;
		const vaddr_t sp = tf->tf_usr_sp;
		if (sp >= vm->vm_maxsaddr && sp < low)
			low = sp;
	}
	mutex_exit(&p->p_lock);
	return (size_t)atop(top - trunc_page(low));
}

// The stack pages between the old and the new limit become accessible at
// once when the limit rises and inaccessible when it falls.
void
uvm_stack_setlimit(struct proc *p, rlim_t oldlim, rlim_t newlim)
{
	struct vmspace * const vm = p->p_vmspace;
	if (vm == nullptr || vm->vm_minsaddr <= vm->vm_maxsaddr || oldlim == newlim)
		return;
	const vaddr_t top = vm->vm_minsaddr;
	const vsize_t room = top - vm->vm_maxsaddr;
	auto below = [top, room](rlim_t lim) {
		return top - (lim < (rlim_t)room ? (vsize_t)round_page((vsize_t)lim) : room);
	};
	const vaddr_t from = below(oldlim), to = below(newlim);
	if (to < from)
		(void)uvm_map_protect(&vm->vm_map, to, from, VM_PROT_READ | VM_PROT_WRITE, false);
	else if (from < to)
		(void)uvm_map_protect(&vm->vm_map, from, to, VM_PROT_NONE, false);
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
