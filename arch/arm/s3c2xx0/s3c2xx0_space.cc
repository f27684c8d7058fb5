// The S3C2xx0 bus-space tag: on-chip registers mapped through the
// board's device map when it covers them, else entered page by page.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "uvm/uvm_extern.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/arm32/bus_space_devmap.h"
#include "arch/arm/s3c2xx0/s3c2xx0var.h"

int
s3c2xx0_bs_alloc(void *, bus_addr_t, bus_addr_t, bus_size_t, bus_size_t, bus_size_t, int,
    bus_addr_t *, bus_space_handle_t *)
{
	panic("s3c2xx0_io_bs_alloc(): not implemented\n");
}

void
s3c2xx0_bs_free(void *, bus_space_handle_t, bus_size_t)
{
	panic("s3c2xx0_io_bs_free(): not implemented\n");
}

struct bus_space s3c2xx0_bs_tag = {
	nullptr,
	devmap_bs_map, devmap_bs_unmap, devmap_bs_subregion, s3c2xx0_bs_alloc, s3c2xx0_bs_free,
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

// The SoC's DMA tag: no windows, the generic routines, no post-sync
// (the caches are handled before a transfer).
struct arm32_bus_dma_tag s3c2xx0_bus_dma = {
	nullptr, 0, nullptr,
	_bus_dmamap_create, _bus_dmamap_destroy, _bus_dmamap_load, _bus_dmamap_load_mbuf,
	_bus_dmamap_load_uio, _bus_dmamap_load_raw, _bus_dmamap_unload, _bus_dmamap_sync,
	nullptr, _bus_dmamem_alloc, _bus_dmamem_free, _bus_dmamem_map, _bus_dmamem_unmap,
	_bus_dmamem_mmap,
};
