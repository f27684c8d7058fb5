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
#include "arch/arm/arm32/bus_space_devmap.h"
#include "arch/arm/ep93xx/ep93xxvar.h"

namespace {

int
ep93xx_bs_alloc(void *, bus_addr_t, bus_addr_t, bus_size_t, bus_size_t, bus_size_t, int,
    bus_addr_t *, bus_space_handle_t *)
{
	// Panics instead of returning an error, so drivers on this tag must map a known address and
	// not ask for a free range.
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
	// The handle is itself the virtual address of the mapping, so a cast is enough.
	return (void *)h;
}

paddr_t
ep93xx_bs_mmap(void *, bus_addr_t, off_t, int, int)
{
	// Refuses every request, whatever the address: -1 is the failure value of an mmap routine.
	return (paddr_t)-1;
}

// Does nothing, so a call to the barrier on this tag adds no ordering between accesses.
void
ep93xx_bs_barrier(void *, bus_space_handle_t, bus_size_t, bus_size_t, int)
{
}

} // namespace

// The initializers go by position and must keep the member order of struct bus_space. Within each
// row the accessors run by width: 1, 2, 4 and 8 bytes. The 2-byte ones are the ARMv4 versions, and
// the 8-byte ones are all unimplemented. Set-multi has no working width, set-region has 2 and 4
// bytes, and copy has 2 only, so check the row before a driver uses a new operation.
struct bus_space ep93xx_bs_tag = {
	nullptr,
	devmap_bs_map, devmap_bs_unmap, devmap_bs_subregion, ep93xx_bs_alloc, ep93xx_bs_free,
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
