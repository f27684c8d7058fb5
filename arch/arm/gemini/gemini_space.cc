// The Gemini's bus-space tags, registers one byte apart and four bytes
// apart (the UART), over the board's device map (bus_space_devmap.h), and
// its DMA tag.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "arch/arm/arm32/bus_space_devmap.h"
#include "arch/arm/gemini/geminivar.h"

// Drivers reach device registers through two tables of function pointers that share their map,
// unmap, subregion and barrier entries and differ in their accessors: one takes the generic
// routines, the other the a4x ones. Mappings come from the device map, so a driver maps an address
// it already knows, and the allocate and free entries panic. The third table gives bus-DMA callers
// the common ARM routines, with the entries for a window list and a post-sync hook left null.
int
gemini_bs_alloc(void *, bus_addr_t, bus_addr_t, bus_size_t, bus_size_t, bus_size_t, int,
    bus_addr_t *, bus_space_handle_t *)
{
	// No error code comes back to fall back on: the caller stops here, with the address and handle
	// outputs unwritten.
	panic("gemini_io_bs_alloc(): not implemented\n");
}

// Nothing can have come from gemini_bs_alloc, so there is nothing to give back. Mappings end
// through devmap_bs_unmap instead.
void
gemini_bs_free(void *, bus_space_handle_t, bus_size_t)
{
	panic("gemini_io_bs_free(): not implemented\n");
}

// The entries are positional, so they must follow the member order of struct bus_space. Each
// accessor row runs through widths 1, 2, 4 and 8. The 2-byte entries are the armv4 routines, no
// 8-byte access exists, set-multiple has no width at all, set-region only 1 and 2, and copy only
// 2. A driver that needs another access must have its slot filled here first.
struct bus_space gemini_bs_tag = {
	nullptr,
	devmap_bs_map, devmap_bs_unmap, devmap_bs_subregion, gemini_bs_alloc, gemini_bs_free,
	devmap_bs_vaddr, bs_notimpl_bs_mmap, devmap_bs_barrier,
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

// Only single accesses and multiple 1- and 2-byte ones: the UART makes no
// other.
struct bus_space gemini_a4x_bs_tag = {
	nullptr,
	devmap_bs_map, devmap_bs_unmap, devmap_bs_subregion, gemini_bs_alloc, gemini_bs_free,
	devmap_bs_vaddr, bs_notimpl_bs_mmap, devmap_bs_barrier,
	a4x_bs_r_1, a4x_bs_r_2, a4x_bs_r_4, bs_notimpl_bs_r_8,
	a4x_bs_rm_1, a4x_bs_rm_2, bs_notimpl_bs_rm_4, bs_notimpl_bs_rm_8,
	bs_notimpl_bs_rr_1, bs_notimpl_bs_rr_2, bs_notimpl_bs_rr_4, bs_notimpl_bs_rr_8,
	a4x_bs_w_1, a4x_bs_w_2, a4x_bs_w_4, bs_notimpl_bs_w_8,
	a4x_bs_wm_1, a4x_bs_wm_2, bs_notimpl_bs_wm_4, bs_notimpl_bs_wm_8,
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
