// Ephemeral mappings: short-lived read-only kernel mappings of pages with
// a generation count instead of a TLB shootdown per use. These kernels
// reserve no arena for them, so an allocation gets no address and the
// callers take their ordinary paths.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "uvm/uvm_emap.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"

vsize_t uvm_emap_size = 32 * 1024 * 1024;
vaddr_t uvm_emap_va;
u_int uvm_emap_gen;

void
uvm_emap_sysinit(void)
{
	uvm_emap_size = round_page(uvm_emap_size);
	uvm_emap_va = 0;
	uvm_emap_gen = 1;
}

vaddr_t
uvm_emap_alloc(vsize_t size, bool)
{
	KASSERT(size > 0 && (size & PAGE_MASK) == 0);
	return 0;
}

void
uvm_emap_free(vaddr_t, vsize_t)
{
}

void
uvm_emap_enter(vaddr_t va, struct vm_page **pgs, u_int npages)
{
	for (u_int i = 0; i < npages; i++)
		pmap_kenter_pa(va + ptoa((vaddr_t)i), VM_PAGE_TO_PHYS(pgs[i]), VM_PROT_READ, 0);
	pmap_update(pmap_kernel());
}

void
uvm_emap_remove(vaddr_t va, vsize_t len)
{
	pmap_kremove(va, len);
	pmap_update(pmap_kernel());
}
