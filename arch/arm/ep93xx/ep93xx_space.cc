// The EP93xx's bus-space tag: registers in a static window of the
// board's device map are used there, others are entered page by page;
// and the SoC's DMA tag, whose windows the board gives.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "uvm/uvm_extern.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/ep93xx/ep93xxvar.h"

namespace {

int
ep93xx_bs_map(void *, bus_addr_t bpa, bus_size_t size, int flag, bus_space_handle_t *bshp)
{
	const struct pmap_devmap *pd = pmap_devmap_find_pa(bpa, size);
	if (pd != nullptr) {
		*bshp = pd->pd_va + (bpa - pd->pd_pa);
		return 0;
	}
	if (kernel_map == nullptr)
		return ENOMEM;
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

void
ep93xx_bs_unmap(void *, bus_space_handle_t h, bus_size_t size)
{
	if (pmap_devmap_find_va(h, size) != nullptr)
		return;
	const vaddr_t va = trunc_page(h);
	const vaddr_t endva = round_page(h + size);
	pmap_kremove(va, endva - va);
	pmap_update(pmap_kernel());
	uvm_km_free(kernel_map, va, endva - va, UVM_KMF_VAONLY);
}

int
ep93xx_bs_subregion(void *, bus_space_handle_t h, bus_size_t off, bus_size_t,
    bus_space_handle_t *nh)
{
	*nh = h + off;
	return 0;
}

int
ep93xx_bs_alloc(void *, bus_addr_t, bus_addr_t, bus_size_t, bus_size_t, bus_size_t, int,
    bus_addr_t *, bus_space_handle_t *)
{
	panic("ep93xx_bs_alloc(): not implemented\n");
}

void
ep93xx_bs_free(void *, bus_space_handle_t, bus_size_t)
{
	panic("ep93xx_bs_free(): not implemented\n");
}

void *
ep93xx_bs_vaddr(void *, bus_space_handle_t h)
{
	return (void *)h;
}

paddr_t
ep93xx_bs_mmap(void *, bus_addr_t, off_t, int, int)
{
	return (paddr_t)-1;
}

void
ep93xx_bs_barrier(void *, bus_space_handle_t, bus_size_t, bus_size_t, int)
{
}

} // namespace

struct bus_space ep93xx_bs_tag = {
	nullptr,
	ep93xx_bs_map, ep93xx_bs_unmap, ep93xx_bs_subregion, ep93xx_bs_alloc, ep93xx_bs_free,
	ep93xx_bs_vaddr, ep93xx_bs_mmap, ep93xx_bs_barrier,
	generic_bs_r_1, generic_armv4_bs_r_2, generic_bs_r_4, bs_notimpl_bs_r_8,
	generic_bs_rm_1, generic_armv4_bs_rm_2, generic_bs_rm_4, bs_notimpl_bs_rm_8,
	generic_bs_rr_1, generic_armv4_bs_rr_2, generic_bs_rr_4, bs_notimpl_bs_rr_8,
	generic_bs_w_1, generic_armv4_bs_w_2, generic_bs_w_4, bs_notimpl_bs_w_8,
	generic_bs_wm_1, generic_armv4_bs_wm_2, generic_bs_wm_4, bs_notimpl_bs_wm_8,
	generic_bs_wr_1, generic_armv4_bs_wr_2, generic_bs_wr_4, bs_notimpl_bs_wr_8,
	bs_notimpl_bs_sm_1, bs_notimpl_bs_sm_2, bs_notimpl_bs_sm_4, bs_notimpl_bs_sm_8,
	bs_notimpl_bs_sr_1, generic_armv4_bs_sr_2, generic_bs_sr_4, bs_notimpl_bs_sr_8,
	bs_notimpl_bs_c_1, generic_armv4_bs_c_2, bs_notimpl_bs_c_4, bs_notimpl_bs_c_8,
};

// The windows are the board's (ep93xx_bus_dma_init).
struct arm32_bus_dma_tag ep93xx_bus_dma = {
	nullptr, 0, nullptr,
	_bus_dmamap_create, _bus_dmamap_destroy, _bus_dmamap_load, _bus_dmamap_load_mbuf,
	_bus_dmamap_load_uio, _bus_dmamap_load_raw, _bus_dmamap_unload, _bus_dmamap_sync,
	nullptr, _bus_dmamem_alloc, _bus_dmamem_free, _bus_dmamem_map, _bus_dmamem_unmap,
	_bus_dmamem_mmap,
};
