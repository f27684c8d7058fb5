// The OMAP2's bus-space tags over the board's device map
// (bus_space_devmap.h): registers one byte apart, two and four bytes
// apart, and registers that take no byte access; and its DMA tag.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/hw.h"
#include "arch/arm/arm32/bus_space_access.h"
#include "arch/arm/arm32/bus_space_devmap.h"
#include "arch/arm/omap/omap2var.h"

namespace {

// Supplies the tables of bus operations the drivers call through, and the two helpers that pick a
// tag and test a child's range for the buses. The four tags share their mapping functions and
// differ in how an offset becomes an access; omap_child_tag chooses among them from a child's
// locators. Space is handed out by mapping fixed addresses, so the allocate and free entries
// panic. An operation a tag does not offer holds a bs_notimpl entry, so a driver must keep to the
// widths and forms its tag fills in.
int
omap_bs_alloc(void *, bus_addr_t, bus_addr_t, bus_size_t, bus_size_t, bus_size_t, int,
    bus_addr_t *, bus_space_handle_t *)
{
	panic("%s(): not implemented\n", "omap_bs_alloc");
}

void
omap_bs_free(void *, bus_space_handle_t, bus_size_t)
{
	panic("%s(): not implemented\n", "omap_bs_free");
}

} // namespace

// A byte of a 16-bit unit replaced whole, with no interrupt between the
// read and the write.
void
nobyteacc_bs_w_1(void *, bus_space_handle_t h, bus_size_t o, uint8_t v)
{
	// Both interrupt kinds are masked, since a handler writing the neighbouring byte between the
	// read and the write would have its value overwritten by the old one. The previous state is
	// kept for the end.
	const uint32_t s = hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	// The offset is rounded down to its 16-bit unit, and the low bit then picks the half. With the
	// unit holding 0x1234, writing 0xab at offset 5 stores 0xab34 at offset 4; writing it at
	// offset 4 stores 0x12ab. The other byte is written back as it was read.
	const bus_space_handle_t unit = h + (o & ~(bus_size_t)1);
	uint16_t w = (uint16_t)bs_reg_read(unit, 2);
	if (o & 1)
		w = (uint16_t)((w & 0x00ff) | (uint16_t)(v << 8));
	else
		w = (uint16_t)((w & 0xff00) | v);
	bs_reg_write(unit, 2, w);
	// Puts back the saved bits instead of clearing them, so a caller that already had interrupts
	// masked keeps them masked.
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, s);
}

// The opening members common to the four tags. The initializers go by position, so this list and
// the rows after it must keep the member order of struct bus_space.
#define OMAP_BS_MAPS \
	nullptr, devmap_bs_map, devmap_bs_unmap, devmap_bs_subregion, omap_bs_alloc, \
	    omap_bs_free, devmap_bs_vaddr, bs_notimpl_bs_mmap, devmap_bs_barrier

// Rows run read, read multi, read region, write, write multi, write region, set multi, set region
// and copy, each for widths 1, 2, 4 and 8. Set region exists for widths 1 and 2, copy for width 2
// alone.
struct bus_space omap_bs_tag = {
	OMAP_BS_MAPS,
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

// Offers single accesses of 1, 2 and 4 bytes and multi accesses of 1 and 2. Region, set and copy
// operations are not there, so a driver that works with omap_bs_tag may not work on a child with a
// stride.
struct bus_space omap_a2x_bs_tag = {
	OMAP_BS_MAPS,
	a2x_bs_r_1, a2x_bs_r_2, a2x_bs_r_4, bs_notimpl_bs_r_8,
	a2x_bs_rm_1, a2x_bs_rm_2, bs_notimpl_bs_rm_4, bs_notimpl_bs_rm_8,
	bs_notimpl_bs_rr_1, bs_notimpl_bs_rr_2, bs_notimpl_bs_rr_4, bs_notimpl_bs_rr_8,
	a2x_bs_w_1, a2x_bs_w_2, a2x_bs_w_4, bs_notimpl_bs_w_8,
	a2x_bs_wm_1, a2x_bs_wm_2, bs_notimpl_bs_wm_4, bs_notimpl_bs_wm_8,
	bs_notimpl_bs_wr_1, bs_notimpl_bs_wr_2, bs_notimpl_bs_wr_4, bs_notimpl_bs_wr_8,
	bs_notimpl_bs_sm_1, bs_notimpl_bs_sm_2, bs_notimpl_bs_sm_4, bs_notimpl_bs_sm_8,
	bs_notimpl_bs_sr_1, bs_notimpl_bs_sr_2, bs_notimpl_bs_sr_4, bs_notimpl_bs_sr_8,
	bs_notimpl_bs_c_1, bs_notimpl_bs_c_2, bs_notimpl_bs_c_4, bs_notimpl_bs_c_8,
};

// Fills in the same operations as the two-byte stride's tag, so a driver that runs with one finds
// its operations in the other.
struct bus_space omap_a4x_bs_tag = {
	OMAP_BS_MAPS,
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

// No byte accesses but the single write's emulation.
struct bus_space nobyteacc_bs_tag = {
	OMAP_BS_MAPS,
	generic_bs_r_1, generic_armv4_bs_r_2, generic_bs_r_4, bs_notimpl_bs_r_8,
	generic_bs_rm_1, generic_armv4_bs_rm_2, generic_bs_rm_4, bs_notimpl_bs_rm_8,
	generic_bs_rr_1, generic_armv4_bs_rr_2, generic_bs_rr_4, bs_notimpl_bs_rr_8,
	nobyteacc_bs_w_1, generic_armv4_bs_w_2, generic_bs_w_4, bs_notimpl_bs_w_8,
	bs_notimpl_bs_wm_1, generic_armv4_bs_wm_2, generic_bs_wm_4, bs_notimpl_bs_wm_8,
	bs_notimpl_bs_wr_1, generic_armv4_bs_wr_2, generic_bs_wr_4, bs_notimpl_bs_wr_8,
	bs_notimpl_bs_sm_1, bs_notimpl_bs_sm_2, bs_notimpl_bs_sm_4, bs_notimpl_bs_sm_8,
	bs_notimpl_bs_sr_1, generic_armv4_bs_sr_2, bs_notimpl_bs_sr_4, bs_notimpl_bs_sr_8,
	bs_notimpl_bs_c_1, generic_armv4_bs_c_2, bs_notimpl_bs_c_4, bs_notimpl_bs_c_8,
};

#undef OMAP_BS_MAPS

// DMA sees physical addresses as they are: no windows, no post-sync.
struct arm32_bus_dma_tag omap_bus_dma_tag = {
	nullptr, 0, nullptr,
	_bus_dmamap_create, _bus_dmamap_destroy, _bus_dmamap_load, _bus_dmamap_load_mbuf,
	_bus_dmamap_load_uio, _bus_dmamap_load_raw, _bus_dmamap_unload, _bus_dmamap_sync,
	nullptr, _bus_dmamem_alloc, _bus_dmamem_free, _bus_dmamem_map, _bus_dmamem_unmap,
	_bus_dmamem_mmap,
};

// Turns two locators into a tag; a combination it does not support is a configuration error and
// panics, so a caller gets a usable tag or does not return.
bus_space_tag_t
omap_child_tag(const int *loc)
{
	if (loc[OMAPCF_NOBYTEACC] == 1) {
		// The tag without byte access adds offsets to the handle unscaled, so it cannot serve
		// registers spread further apart.
		if (loc[OMAPCF_MULT] != 1)
			panic("nobyteacc specified for device with non-byte multiplier\n");
		return &nobyteacc_bs_tag;
	}
	switch (loc[OMAPCF_MULT]) {
	case 1:
		return &omap_bs_tag;
	case 2:
		return &omap_a2x_bs_tag;
	case 4:
		return &omap_a4x_bs_tag;
	// Strides other than 1, 2 and 4 end here, 0 and -1 included.
	default:
		panic("Unsupported EMIFS multiplier.");
	}
}

bool
omap_child_fits(bus_addr_t base, bus_size_t wsize, bus_addr_t addr, bus_size_t size)
{
	const bus_addr_t end = base + wsize;
	// This test must come first: it ensures that end - addr below is above zero and cannot wrap.
	// For the core window end is 0x49000000, so a child at 0x48ffff00 has 0x100 bytes left: size
	// 0xff is accepted, size 0x100 is refused.
	if (addr < base || addr >= end)
		return false;
	// A child that ends at the window's end is refused with the rest. The
	// room left is compared so that a huge size cannot wrap past the end.
	return size == 0 || size < end - addr;
}
