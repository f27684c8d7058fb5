// The IXP12x0's bus-space tags: registers in a static window of the
// board's device map are used there, others are entered page by page,
// uncached; PCI I/O addresses lie in the I/O window.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/arm32/bus_space_devmap.h"
#include "arch/arm/ixp12x0/ixp12x0reg.h"
#include "arch/arm/ixp12x0/ixp12x0var.h"

namespace {

int
ixp12x0_bs_alloc(void *, bus_addr_t, bus_addr_t, bus_size_t, bus_size_t, bus_size_t, int,
    bus_addr_t *, bus_space_handle_t *)
{
	panic("ixp12x0_bs_alloc(): not implemented\n");
}

void
ixp12x0_bs_free(void *, bus_space_handle_t, bus_size_t)
{
	panic("ixp12x0_bs_free(): not implemented\n");
}

paddr_t
ixp12x0_bs_mmap(void *, bus_addr_t, off_t, int, int)
{
	return (paddr_t)-1;
}

// A PCI I/O address is an offset into the window; one past its end is
// no address at all.
int
ixp12x0_io_bs_map(void *, bus_addr_t bpa, bus_size_t size, int flag, bus_space_handle_t *bshp)
{
	if (bpa > IXP12X0_PCI_IO_END || size > IXP12X0_PCI_IO_SIZE - bpa)
		return EINVAL;
	return devmap_bs_map(nullptr, IXP12X0_PCI_IO_HWBASE + bpa, size, flag, bshp);
}

} // namespace

#define IXP12X0_BS_ACCESS \
	generic_bs_r_1, generic_armv4_bs_r_2, generic_bs_r_4, bs_notimpl_bs_r_8, \
	generic_bs_rm_1, generic_armv4_bs_rm_2, generic_bs_rm_4, bs_notimpl_bs_rm_8, \
	generic_bs_rr_1, generic_armv4_bs_rr_2, generic_bs_rr_4, bs_notimpl_bs_rr_8, \
	generic_bs_w_1, generic_armv4_bs_w_2, generic_bs_w_4, bs_notimpl_bs_w_8, \
	generic_bs_wm_1, generic_armv4_bs_wm_2, generic_bs_wm_4, bs_notimpl_bs_wm_8, \
	generic_bs_wr_1, generic_armv4_bs_wr_2, generic_bs_wr_4, bs_notimpl_bs_wr_8, \
	bs_notimpl_bs_sm_1, bs_notimpl_bs_sm_2, bs_notimpl_bs_sm_4, bs_notimpl_bs_sm_8, \
	bs_notimpl_bs_sr_1, generic_armv4_bs_sr_2, generic_bs_sr_4, bs_notimpl_bs_sr_8, \
	bs_notimpl_bs_c_1, generic_armv4_bs_c_2, bs_notimpl_bs_c_4, bs_notimpl_bs_c_8

struct bus_space ixp12x0_bs_tag = {
	nullptr,
	devmap_bs_map, devmap_bs_unmap, devmap_bs_subregion, ixp12x0_bs_alloc, ixp12x0_bs_free,
	devmap_bs_vaddr, ixp12x0_bs_mmap, devmap_bs_barrier,
	IXP12X0_BS_ACCESS,
};

struct bus_space ixp12x0_pci_io_bs_tag = {
	nullptr,
	ixp12x0_io_bs_map, devmap_bs_unmap, devmap_bs_subregion, ixp12x0_bs_alloc,
	ixp12x0_bs_free, devmap_bs_vaddr, ixp12x0_bs_mmap, devmap_bs_barrier,
	IXP12X0_BS_ACCESS,
};
