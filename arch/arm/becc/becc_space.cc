// The BECC's PCI I/O and memory bus-space tags: both windows are mapped
// whole in the board's device map, so a mapping is an offset into one of
// them; a request outside its window is refused.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "arch/arm/becc/beccvar.h"

namespace {

int
becc_bs_subregion(void *, bus_space_handle_t h, bus_size_t off, bus_size_t,
    bus_space_handle_t *nh)
{
	*nh = h + off;
	return 0;
}

void *
becc_bs_vaddr(void *, bus_space_handle_t h)
{
	return (void *)h;
}

paddr_t
becc_bs_mmap(void *, bus_addr_t, off_t, int, int)
{
	return -1;
}

void
becc_bs_barrier(void *, bus_space_handle_t, bus_size_t, bus_size_t, int)
{
}

void
becc_bs_unmap(void *, bus_space_handle_t, bus_size_t)
{
	// The windows stay mapped.
}

// [bpa, bpa + size) inside [base, base + winsize): its offset, or EINVAL.
int
in_window(bus_addr_t bpa, bus_size_t size, uint32_t base, uint32_t winsize, bus_addr_t *off)
{
	if (bpa < base || size > winsize || bpa - base > winsize - size)
		return EINVAL;
	*off = bpa - base;
	return 0;
}

int
becc_io_bs_map(void *t, bus_addr_t bpa, bus_size_t size, int, bus_space_handle_t *bshp)
{
	struct becc_softc *sc = (struct becc_softc *)t;
	bus_addr_t off;
	if (in_window(bpa, size, sc->sc_ioout_xlate, BECC_PCI_IO_SIZE, &off) != 0)
		return EINVAL;
	*bshp = sc->sc_pci_io_base + off;
	return 0;
}

int
becc_io_bs_alloc(void *, bus_addr_t, bus_addr_t, bus_size_t, bus_size_t, bus_size_t, int,
    bus_addr_t *, bus_space_handle_t *)
{
	panic("becc_io_bs_alloc(): not implemented\n");
}

void
becc_io_bs_free(void *, bus_space_handle_t, bus_size_t)
{
	panic("becc_io_bs_free(): not implemented\n");
}

// PCI I/O has no linear address.
void *
becc_io_bs_vaddr(void *, bus_space_handle_t)
{
	return nullptr;
}

int
becc_mem_bs_map(void *t, bus_addr_t bpa, bus_size_t size, int, bus_space_handle_t *bshp)
{
	struct becc_softc *sc = (struct becc_softc *)t;
	bus_addr_t off;
	if (in_window(bpa, size, sc->sc_owin[0], BECC_PCI_MEM_SIZE, &off) != 0)
		return EINVAL;
	*bshp = sc->sc_pci_mem_base[0] + off;
	return 0;
}

int
becc_mem_bs_alloc(void *, bus_addr_t, bus_addr_t, bus_size_t, bus_size_t, bus_size_t, int,
    bus_addr_t *, bus_space_handle_t *)
{
	panic("becc_mem_bs_alloc(): not implemented\n");
}

void
becc_mem_bs_free(void *, bus_space_handle_t, bus_size_t)
{
	panic("becc_mem_bs_free(): not implemented\n");
}

// The disk drivers move their data with the multiple and region
// accessors: they are the generic ones over the same windows.
const struct bus_space becc_bs_tag_template = {
	nullptr,
	nullptr, becc_bs_unmap, becc_bs_subregion, nullptr, nullptr,
	becc_bs_vaddr, becc_bs_mmap, becc_bs_barrier,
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

} // namespace

void
becc_io_bs_init(bus_space_tag_t bs, void *cookie)
{
	*bs = becc_bs_tag_template;
	bs->bs_cookie = cookie;
	bs->bs_map = becc_io_bs_map;
	bs->bs_alloc = becc_io_bs_alloc;
	bs->bs_free = becc_io_bs_free;
	bs->bs_vaddr = becc_io_bs_vaddr;
}

void
becc_mem_bs_init(bus_space_tag_t bs, void *cookie)
{
	*bs = becc_bs_tag_template;
	bs->bs_cookie = cookie;
	bs->bs_map = becc_mem_bs_map;
	bs->bs_alloc = becc_mem_bs_alloc;
	bs->bs_free = becc_mem_bs_free;
}
