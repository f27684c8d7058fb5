// The Integrator's bus-space tags. The cookie is the window's base: an
// I/O tag's windows are mapped already, so a handle is the base plus the
// address; a memory tag enters the pages of base plus address into the
// kernel's map. Accesses are the generic ones on kernel addresses.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "uvm/uvm_extern.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/ifpga/ifpgavar.h"

namespace {

// Supplies the operations behind two kinds of bus-space tag, both copied from one template. The
// I/O kind turns an address into a handle by arithmetic alone, while the memory kind replaces map
// and unmap with versions that take kernel address space and enter uncached pages. Handles of
// either kind are plain kernel virtual addresses, so subregions and the access routines need not
// know which kind made them.
int
ifpga_bs_map(void *t, bus_addr_t bpa, bus_size_t, int, bus_space_handle_t *bshp)
{
	*bshp = (bus_space_handle_t)((uintptr_t)t + bpa);
	return 0;
}

// Mapping took no resources, so there is nothing to give back.
void
ifpga_bs_unmap(void *, bus_space_handle_t, bus_size_t)
{
}

int
ifpga_mem_bs_map(void *t, bus_addr_t bpa, bus_size_t size, int, bus_space_handle_t *bshp)
{
	const paddr_t base = (paddr_t)((uintptr_t)t + bpa);
	const paddr_t start = trunc_page(base), end = round_page(base + size);
	// Only address space is taken here, without sleeping; on failure nothing has been entered yet,
	// so ENOMEM needs no undoing.
	const vaddr_t va = uvm_km_alloc(kernel_map, end - start, 0,
	    UVM_KMF_VAONLY | UVM_KMF_NOWAIT);
	if (va == 0)
		return ENOMEM;
	*bshp = va + (base - start);
	for (paddr_t pa = start; pa < end; pa += PAGE_SIZE)
		pmap_kenter_pa(va + (pa - start), pa, VM_PROT_READ | VM_PROT_WRITE, PMAP_NOCACHE);
	pmap_update(pmap_kernel());
	return 0;
}

void
ifpga_mem_bs_unmap(void *, bus_space_handle_t h, bus_size_t size)
{
	// The handle carries the offset within its first page, so rounding recovers the allocated
	// range, provided size is the one given to map.
	const vaddr_t va = trunc_page(h), end = round_page(h + size);
	// The translations go before the address space is freed, or a new owner of the range could
	// meet the old ones.
	pmap_kremove(va, end - va);
	pmap_update(pmap_kernel());
	uvm_km_free(kernel_map, va, end - va, UVM_KMF_VAONLY);
}

int
ifpga_bs_subregion(void *, bus_space_handle_t h, bus_size_t off, bus_size_t,
    bus_space_handle_t *nh)
{
	*nh = h + off;
	return 0;
}

int
ifpga_bs_alloc(void *, bus_addr_t, bus_addr_t, bus_size_t, bus_size_t, bus_size_t, int,
    bus_addr_t *, bus_space_handle_t *)
{
	panic("ifpga_alloc(): Help!");
}

void
ifpga_bs_free(void *, bus_space_handle_t, bus_size_t)
{
	panic("ifpga_free(): Help!");
}

void *
ifpga_bs_vaddr(void *, bus_space_handle_t h)
{
	return (void *)h;
}

void
ifpga_bs_barrier(void *, bus_space_handle_t, bus_size_t, bus_size_t, int)
{
}

} // namespace

// Filled by position, so the order must follow struct bus_space; unsupported widths and operations
// hold the notimpl entries.
struct bus_space ifpga_bs_tag = {
	nullptr,
	ifpga_bs_map, ifpga_bs_unmap, ifpga_bs_subregion, ifpga_bs_alloc, ifpga_bs_free,
	ifpga_bs_vaddr, bs_notimpl_bs_mmap, ifpga_bs_barrier,
	generic_bs_r_1, generic_armv4_bs_r_2, generic_bs_r_4, bs_notimpl_bs_r_8,
	generic_bs_rm_1, generic_armv4_bs_rm_2, generic_bs_rm_4, bs_notimpl_bs_rm_8,
	bs_notimpl_bs_rr_1, generic_armv4_bs_rr_2, generic_bs_rr_4, bs_notimpl_bs_rr_8,
	generic_bs_w_1, generic_armv4_bs_w_2, generic_bs_w_4, bs_notimpl_bs_w_8,
	generic_bs_wm_1, generic_armv4_bs_wm_2, generic_bs_wm_4, bs_notimpl_bs_wm_8,
	generic_bs_wr_1, generic_armv4_bs_wr_2, generic_bs_wr_4, bs_notimpl_bs_wr_8,
	bs_notimpl_bs_sm_1, bs_notimpl_bs_sm_2, bs_notimpl_bs_sm_4, bs_notimpl_bs_sm_8,
	generic_bs_sr_1, generic_armv4_bs_sr_2, generic_bs_sr_4, bs_notimpl_bs_sr_8,
	bs_notimpl_bs_c_1, bs_notimpl_bs_c_2, bs_notimpl_bs_c_4, bs_notimpl_bs_c_8,
};

void
ifpga_create_io_bs_tag(struct bus_space *t, void *base)
{
	*t = ifpga_bs_tag;
	t->bs_cookie = base;
}

void
ifpga_create_mem_bs_tag(struct bus_space *t, void *base)
{
	*t = ifpga_bs_tag;
	t->bs_cookie = base;
	// These overrides must follow the template copy, which would overwrite them.
	t->bs_map = ifpga_mem_bs_map;
	t->bs_unmap = ifpga_mem_bs_unmap;
}
