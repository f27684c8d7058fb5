// The plain bus-space tags' map and unmap over the board's device map.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "uvm/uvm_extern.h"
#include "arch/arm/include/pmap.h"

// A bus-space mapping for a SoC's plain tag: a range inside a static
// window of the device map is used there; another is entered page by page
// in fresh kernel virtual space (ENOMEM when there is none).
int
pmap_devmap_bs_map(bus_addr_t bpa, bus_size_t size, int flag, bus_space_handle_t *bshp)
{
	const struct pmap_devmap *pd = pmap_devmap_find_pa(bpa, size);
	if (pd != nullptr) {
		*bshp = pd->pd_va + (bpa - pd->pd_pa);
		return 0;
	}
	const paddr_t pa = trunc_page(bpa);
	const paddr_t endpa = round_page(bpa + size);
	const vaddr_t va = uvm_km_alloc(kernel_map, endpa - pa, 0, UVM_KMF_VAONLY | UVM_KMF_NOWAIT);
	if (va == 0)
		return ENOMEM;
	*bshp = va + (bpa - pa);
	const u_int cache = (flag & BUS_SPACE_MAP_CACHEABLE) ? 0u : (u_int)PMAP_NOCACHE;
	for (paddr_t p = pa; p < endpa; p += PAGE_SIZE)
		pmap_kenter_pa(va + (p - pa), p, VM_PROT_READ | VM_PROT_WRITE, cache);
	pmap_update(pmap_kernel());
	return 0;
}

// Its undoing: nothing for a static window.
void
pmap_devmap_bs_unmap(bus_space_handle_t h, bus_size_t size)
{
	if (pmap_devmap_find_va(h, size) != nullptr)
		return;
	const vaddr_t va = trunc_page(h);
	const vaddr_t endva = round_page(h + size);
	pmap_kremove(va, endva - va);
	pmap_update(pmap_kernel());
	uvm_km_free(kernel_map, va, endva - va, UVM_KMF_VAONLY);
}
