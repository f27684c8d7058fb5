// The PXA2x0's bus-space tag for registers 4 bytes apart (the UARTs):
// register n is at handle + 4n, read and written with the asked width
// (bus_space_devmap.h).

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "arch/arm/arm32/bus_space_access.h"
#include "arch/arm/arm32/bus_space_devmap.h"
#include "arch/arm/xscale/pxa2x0_space.h"

// Multiple 4-byte accesses stay out of the tag, as the UARTs never make
// them.
struct bus_space pxa2x0_a4x_bs_tag = {
	nullptr,
	devmap_bs_map, devmap_bs_unmap, devmap_bs_subregion, pxa2x0_bs_alloc, pxa2x0_bs_free,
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
