// The Gemini's bus-space tags, registers one byte apart and four bytes
// apart (the UART), and its DMA tag. A range in the board's device map is
// reached through it; any other is entered page by page, uncached unless
// asked otherwise.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "uvm/uvm_extern.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/arm32/bus_space_access.h"
#include "arch/arm/gemini/geminivar.h"

int
gemini_bs_map(void *, bus_addr_t bpa, bus_size_t size, int flag, bus_space_handle_t *bshp)
{
	const struct pmap_devmap *pd = pmap_devmap_find_pa(bpa, size);
	if (pd != nullptr) {
		*bshp = pd->pd_va + (bpa - pd->pd_pa);
		return 0;
	}
	const paddr_t startpa = trunc_page(bpa);
	const paddr_t endpa = round_page(bpa + size);
	const vaddr_t va = uvm_km_alloc(kernel_map, endpa - startpa, 0,
	    UVM_KMF_VAONLY | UVM_KMF_NOWAIT);
	if (va == 0)
		return ENOMEM;
	*bshp = va + (bpa - startpa);
	const u_int cache = (flag & BUS_SPACE_MAP_CACHEABLE) ? 0u : (u_int)PMAP_NOCACHE;
	for (paddr_t pa = startpa; pa < endpa; pa += PAGE_SIZE)
		pmap_kenter_pa(va + (pa - startpa), pa, VM_PROT_READ | VM_PROT_WRITE, cache);
	pmap_update(pmap_kernel());
	return 0;
}

void
gemini_bs_unmap(void *, bus_space_handle_t bsh, bus_size_t size)
{
	if (pmap_devmap_find_va(bsh, size) != nullptr)
		return;
	const vaddr_t startva = trunc_page(bsh);
	const vaddr_t endva = round_page(bsh + size);
	pmap_kremove(startva, endva - startva);
	pmap_update(pmap_kernel());
	uvm_km_free(kernel_map, startva, endva - startva, UVM_KMF_VAONLY);
}

int
gemini_bs_subregion(void *, bus_space_handle_t bsh, bus_size_t offset, bus_size_t,
    bus_space_handle_t *nbshp)
{
	*nbshp = bsh + offset;
	return 0;
}

int
gemini_bs_alloc(void *, bus_addr_t, bus_addr_t, bus_size_t, bus_size_t, bus_size_t, int,
    bus_addr_t *, bus_space_handle_t *)
{
	panic("gemini_io_bs_alloc(): not implemented\n");
}

void
gemini_bs_free(void *, bus_space_handle_t, bus_size_t)
{
	panic("gemini_io_bs_free(): not implemented\n");
}

void *
gemini_bs_vaddr(void *, bus_space_handle_t bsh)
{
	return (void *)bsh;
}

void
gemini_bs_barrier(void *, bus_space_handle_t, bus_size_t, bus_size_t, int)
{
}

struct bus_space gemini_bs_tag = {
	nullptr,
	gemini_bs_map, gemini_bs_unmap, gemini_bs_subregion, gemini_bs_alloc, gemini_bs_free,
	gemini_bs_vaddr, bs_notimpl_bs_mmap, gemini_bs_barrier,
	generic_bs_r_1, generic_armv4_bs_r_2, generic_bs_r_4, bs_notimpl_bs_r_8,
	generic_bs_rm_1, generic_armv4_bs_rm_2, generic_bs_rm_4, bs_notimpl_bs_rm_8,
	generic_bs_rr_1, generic_armv4_bs_rr_2, generic_bs_rr_4, bs_notimpl_bs_rr_8,
	generic_bs_w_1, generic_armv4_bs_w_2, generic_bs_w_4, bs_notimpl_bs_w_8,
	generic_bs_wm_1, generic_armv4_bs_wm_2, generic_bs_wm_4, bs_notimpl_bs_wm_8,
	generic_bs_wr_1, generic_armv4_bs_wr_2, generic_bs_wr_4, bs_notimpl_bs_wr_8,
	bs_notimpl_bs_sm_1, bs_notimpl_bs_sm_2, bs_notimpl_bs_sm_4, bs_notimpl_bs_sm_8,
	generic_bs_sr_1, generic_armv4_bs_sr_2, bs_notimpl_bs_sr_4, bs_notimpl_bs_sr_8,
	bs_notimpl_bs_c_1, generic_armv4_bs_c_2, bs_notimpl_bs_c_4, bs_notimpl_bs_c_8,
};

namespace {

// Register n of a 4-byte-stride block is at handle + 4n.
uint8_t
a4x_r_1(void *, bus_space_handle_t h, bus_size_t o)
{
	return (uint8_t)bs_reg_read(h + 4 * o, 1);
}

uint16_t
a4x_r_2(void *, bus_space_handle_t h, bus_size_t o)
{
	return (uint16_t)bs_reg_read(h + 4 * o, 2);
}

uint32_t
a4x_r_4(void *, bus_space_handle_t h, bus_size_t o)
{
	return bs_reg_read(h + 4 * o, 4);
}

void
a4x_w_1(void *, bus_space_handle_t h, bus_size_t o, uint8_t v)
{
	bs_reg_write(h + 4 * o, 1, v);
}

void
a4x_w_2(void *, bus_space_handle_t h, bus_size_t o, uint16_t v)
{
	bs_reg_write(h + 4 * o, 2, v);
}

void
a4x_w_4(void *, bus_space_handle_t h, bus_size_t o, uint32_t v)
{
	bs_reg_write(h + 4 * o, 4, v);
}

void
a4x_rm_1(void *t, bus_space_handle_t h, bus_size_t o, uint8_t *p, bus_size_t n)
{
	generic_bs_rm_1(t, h, 4 * o, p, n);
}

void
a4x_rm_2(void *t, bus_space_handle_t h, bus_size_t o, uint16_t *p, bus_size_t n)
{
	generic_armv4_bs_rm_2(t, h, 4 * o, p, n);
}

void
a4x_wm_1(void *t, bus_space_handle_t h, bus_size_t o, const uint8_t *p, bus_size_t n)
{
	generic_bs_wm_1(t, h, 4 * o, p, n);
}

void
a4x_wm_2(void *t, bus_space_handle_t h, bus_size_t o, const uint16_t *p, bus_size_t n)
{
	generic_armv4_bs_wm_2(t, h, 4 * o, p, n);
}

} // namespace

struct bus_space gemini_a4x_bs_tag = {
	nullptr,
	gemini_bs_map, gemini_bs_unmap, gemini_bs_subregion, gemini_bs_alloc, gemini_bs_free,
	gemini_bs_vaddr, bs_notimpl_bs_mmap, gemini_bs_barrier,
	a4x_r_1, a4x_r_2, a4x_r_4, bs_notimpl_bs_r_8,
	a4x_rm_1, a4x_rm_2, bs_notimpl_bs_rm_4, bs_notimpl_bs_rm_8,
	bs_notimpl_bs_rr_1, bs_notimpl_bs_rr_2, bs_notimpl_bs_rr_4, bs_notimpl_bs_rr_8,
	a4x_w_1, a4x_w_2, a4x_w_4, bs_notimpl_bs_w_8,
	a4x_wm_1, a4x_wm_2, bs_notimpl_bs_wm_4, bs_notimpl_bs_wm_8,
	bs_notimpl_bs_wr_1, bs_notimpl_bs_wr_2, bs_notimpl_bs_wr_4, bs_notimpl_bs_wr_8,
	bs_notimpl_bs_sm_1, bs_notimpl_bs_sm_2, bs_notimpl_bs_sm_4, bs_notimpl_bs_sm_8,
	bs_notimpl_bs_sr_1, bs_notimpl_bs_sr_2, bs_notimpl_bs_sr_4, bs_notimpl_bs_sr_8,
	bs_notimpl_bs_c_1, bs_notimpl_bs_c_2, bs_notimpl_bs_c_4, bs_notimpl_bs_c_8,
};

// DMA sees physical addresses as they are: no windows, no post-sync.
struct arm32_bus_dma_tag gemini_bus_dma_tag = {
	nullptr, 0, nullptr,
	_bus_dmamap_create, _bus_dmamap_destroy, _bus_dmamap_load, _bus_dmamap_load_mbuf,
	_bus_dmamap_load_uio, _bus_dmamap_load_raw, _bus_dmamap_unload, _bus_dmamap_sync,
	nullptr, _bus_dmamem_alloc, _bus_dmamem_free, _bus_dmamem_map, _bus_dmamem_unmap,
	_bus_dmamem_mmap,
};
