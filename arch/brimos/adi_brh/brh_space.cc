// The BRH's on-board bus-space tag: handles are virtual addresses in
// brh_devmap, reached through the kernel's tables (and, before they
// exist, through the same map).

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "arch/arm/include/pmap.h"
#include "arch/brimos/adi_brh/brhvar.h"
#include "arch/brimos/iopobio/obio_bs_ops.h"

namespace {

// Turns a physical device address into a handle by finding its window in the registered device
// map, so mapping allocates nothing. UART 2 at 0x03100000 becomes 0xFF100000. An address with no
// window fails with ENOMEM. The accessors in the tag then use the handle as a plain virtual
// address.
int
obio_bs_map(void *, bus_addr_t bpa, bus_size_t size, int, bus_space_handle_t *bshp)
{
	const struct pmap_devmap *pd = pmap_devmap_find_pa(bpa, size);
	if (pd == nullptr)
		return ENOMEM;
	*bshp = pd->pd_va + (bpa - pd->pd_pa);
	return 0;
}

// Nothing to undo, as the windows are static.
void
obio_bs_unmap(void *, bus_space_handle_t, bus_size_t)
{
}

} // namespace

// Positional, by operation and then by width 1, 2, 4, 8. The 8-byte slots are unimplemented, and
// the 2-byte ones that exist use the ARMv4 variants.
struct bus_space obio_bs_tag = {
	nullptr,
	obio_bs_map, obio_bs_unmap, obio_bs_subregion, obio_bs_alloc, obio_bs_free,
	obio_bs_vaddr, bs_notimpl_bs_mmap, obio_bs_barrier,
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
