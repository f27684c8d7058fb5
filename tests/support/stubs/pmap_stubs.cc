// What the ARM pmap and the abort code ask of the VM system, the board and
// the process code, for a machine test that links them without those: no
// fault resolves, no page is allocated, no physical memory is registered,
// no vector page is mapped.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/exec.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "sys/bus.h"
#include "arch/arm/include/pmap.h"
#include "arch/brimos/de2120/de2120var.h"

__attribute__((weak)) int
uvm_fault_internal(struct vm_map *, vaddr_t, vm_prot_t, int)
{
	return EFAULT;
}

__attribute__((weak)) int
uvm_grow(struct proc *, vaddr_t)
{
	return 0;
}

__attribute__((weak)) int
pmap_fault_fixup(pmap_t, vaddr_t, vm_prot_t, int)
{
	return 0;
}

__attribute__((weak)) struct pmap *kernel_pmap_ptr;

__attribute__((weak)) void
lwp_update_creds(struct lwp *)
{
}

// The pmap before (or without) the page allocator.
__attribute__((weak)) bool
uvm_page_physget(paddr_t *)
{
	return false;
}

__attribute__((weak)) struct vm_page *
uvm_pagealloc_strat(struct uvm_object *, voff_t, struct vm_anon *, int, int, int)
{
	return nullptr;
}

__attribute__((weak)) struct vm_page *
uvm_phys_to_vm_page(paddr_t)
{
	return nullptr;
}

__attribute__((weak)) struct vm_physseg vm_physmem[VM_PHYSSEG_MAX];
__attribute__((weak)) int vm_nphysseg;

// The board's vector page, for a pmap test without a board.
__attribute__((weak)) pv_addr_t systempage;

// The page windows, in a CPU test without the pmap.
__attribute__((weak)) void
pmap_zero_page_generic(paddr_t)
{
}

__attribute__((weak)) void
pmap_copy_page_generic(paddr_t, paddr_t)
{
}

__attribute__((weak)) void
vector_page_setprot(vm_prot_t)
{
}

// The instruction-cache call of sysarch without the pmap: no user page is
// mapped, so none holds code to sync.
__attribute__((weak)) void
pmap_icache_sync_range(struct pmap *, vaddr_t, vaddr_t)
{
}

// A new program's registers without the exec code: entry and strings at 0.
__attribute__((weak)) vaddr_t
exec_entry_point(const struct exec_package *)
{
	return 0;
}

__attribute__((weak)) vaddr_t
proc_psstrp(const struct proc *)
{
	return 0;
}

__attribute__((weak)) int
lwp_setprivate(struct lwp *, void *)
{
	return 0;
}

// Mainbus children's bus-space tag, in a driver test without the bus-space
// code: a tag with no operations.
__attribute__((weak)) struct bus_space mainbus_bs_tag;
