// The address space an LWP runs in, as the pmap sees it.

#include "sys/types.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "uvm/uvm_map.h"
#include "arch/arm/arm32/pmap_internal.h"

// An LWP of a process without an address space of its own (process 0's
// kernel threads) runs in the kernel's.
struct pmap *
pmap_lwp_pmap(struct lwp *l)
{
	if (l == nullptr || l->l_proc == nullptr || l->l_proc->p_vmspace == nullptr)
		return pmap_kernel();
	return l->l_proc->p_vmspace->vm_map.pmap;
}
