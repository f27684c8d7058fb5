// The i80321's bus-space tags: the peripheral register block (fixed
// virtual addresses, sub-regions only), PCI I/O through the permanently
// mapped outbound I/O window, and PCI memory mapped on demand through
// outbound memory window 0.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "uvm/uvm_extern.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/xscale/i80321reg.h"
#include "arch/arm/xscale/i80321var.h"

namespace {

// Builds the bus-space tags from one constant template: each init routine copies it whole, then
// sets the cookie and replaces what differs. The template has no map or unmap, so the plain tag
// works only on handles that already exist. The I/O tag maps by arithmetic inside a standing
// window, while the memory tag creates kernel mappings and removes them again. A handle is a
// kernel virtual address in all of them, which is why a sub-region is a plain addition and the
// same accessors serve every tag.
int
i80321_bs_subregion(void *, bus_space_handle_t h, bus_size_t off, bus_size_t,
    bus_space_handle_t *nh)
{
	*nh = h + off;
	return 0;
}

void *
i80321_bs_vaddr(void *, bus_space_handle_t h)
{
	return (void *)h;
}

paddr_t
i80321_bs_mmap(void *, bus_addr_t, off_t, int, int)
{
	// No user mappings of these spaces.
	return -1;
}

void
i80321_bs_barrier(void *, bus_space_handle_t, bus_size_t, bus_size_t, int)
{
}

void
i80321_io_bs_unmap(void *, bus_space_handle_t, bus_size_t)
{
	// The window stays mapped.
}

int
i80321_io_bs_alloc(void *, bus_addr_t, bus_addr_t, bus_size_t, bus_size_t, bus_size_t, int,
    bus_addr_t *, bus_space_handle_t *)
{
	panic("i80321_io_bs_alloc(): not implemented");
}

void
i80321_io_bs_free(void *, bus_space_handle_t, bus_size_t)
{
	panic("i80321_io_bs_free(): not implemented");
}

// I/O handles are addresses too, but this tag gives out no pointer, so drivers have to use the
// accessors.
void *
i80321_io_bs_vaddr(void *, bus_space_handle_t)
{
	return nullptr;
}

int
i80321_mem_bs_alloc(void *, bus_addr_t, bus_addr_t, bus_size_t, bus_size_t, bus_size_t, int,
    bus_addr_t *, bus_space_handle_t *)
{
	panic("i80321_mem_bs_alloc(): not implemented");
}

void
i80321_mem_bs_free(void *, bus_space_handle_t, bus_size_t)
{
	panic("i80321_mem_bs_free(): not implemented");
}

// The initializer is positional and must follow the field order of struct bus_space. Accessor rows
// run through widths of 1, 2, 4 and 8 bytes; the 8-byte column is unimplemented throughout, as are
// the whole set-multiple row and some narrower set-region and copy entries.
const struct bus_space i80321_bs_tag_template = {
	nullptr,
	nullptr, nullptr, i80321_bs_subregion, nullptr, nullptr,
	i80321_bs_vaddr, i80321_bs_mmap, i80321_bs_barrier,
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

struct bus_space i80321_bs_tag;

void
i80321_bs_init(bus_space_tag_t bs, void *cookie)
{
	*bs = i80321_bs_tag_template;
	bs->bs_cookie = cookie;
}

void
i80321_io_bs_init(bus_space_tag_t bs, void *cookie)
{
	*bs = i80321_bs_tag_template;
	// The map routine casts this cookie back to struct i80321_softc, so it must be that softc. The
	// overrides have to follow the template copy, which resets every field.
	bs->bs_cookie = cookie;
	bs->bs_map = i80321_io_bs_map;
	bs->bs_unmap = i80321_io_bs_unmap;
	bs->bs_alloc = i80321_io_bs_alloc;
	bs->bs_free = i80321_io_bs_free;
	bs->bs_vaddr = i80321_io_bs_vaddr;
}

void
i80321_mem_bs_init(bus_space_tag_t bs, void *cookie)
{
	*bs = i80321_bs_tag_template;
	bs->bs_cookie = cookie;
	bs->bs_map = i80321_mem_bs_map;
	bs->bs_unmap = i80321_mem_bs_unmap;
	bs->bs_alloc = i80321_mem_bs_alloc;
	bs->bs_free = i80321_mem_bs_free;
	bs->bs_mmap = i80321_bs_mmap;
}

// A request must end inside the window: one that ends exactly at its end
// is refused, as the window's last byte is never handed out.
int
i80321_io_bs_map(void *t, bus_addr_t bpa, bus_size_t size, int, bus_space_handle_t *bshp)
{
	struct i80321_softc *sc = (struct i80321_softc *)t;
	const bus_addr_t winbase = sc->sc_ioout_xlate;
	const bus_addr_t winend = winbase + VERDE_OUT_XLATE_IO_WIN_SIZE;

	if (bpa < winbase || bpa >= winend)
		return EINVAL;
	// Comparing with the room left, rather than adding size to bpa, keeps a huge size from
	// wrapping round. The check above guarantees that the subtraction does not underflow. In a
	// 0x10000-byte window, a bpa 0xff00 bytes in leaves 0x100, so a size of 0xff passes and 0x100
	// is refused.
	if (size >= winend - bpa)
		return EINVAL;
	*bshp = sc->sc_iow_vaddr + (bpa - winbase);
	return 0;
}

// Device registers: entered uncached.
int
i80321_mem_bs_map(void *t, bus_addr_t bpa, bus_size_t size, int, bus_space_handle_t *bshp)
{
	struct i80321_softc *sc = (struct i80321_softc *)t;
	const bus_addr_t winbase = sc->sc_owin[0].owin_xlate_lo;
	const bus_addr_t winend = winbase + VERDE_OUT_XLATE_MEM_WIN_SIZE;

	if (bpa < winbase || bpa >= winend)
		return EINVAL;
	if (size >= winend - bpa)
		return EINVAL;
	const paddr_t local = sc->sc_iwin[1].iwin_xlate + (bpa - winbase);
	// Whole pages are mapped around the request. With 4 KiB pages, a local address ending in 0xff0
	// and a size of 0x20 take two pages, and the handle keeps the 0xff0 offset into the first.
	const paddr_t pa = trunc_page(local);
	const paddr_t endpa = round_page(local + size);
	// Reserves address space only, with no memory behind it; the loop below supplies the mappings.
	// It fails rather than sleeps when space is short, which becomes ENOMEM.
	const vaddr_t va = uvm_km_alloc(kernel_map, endpa - pa, 0,
	    UVM_KMF_VAONLY | UVM_KMF_NOWAIT);
	if (va == 0)
		return ENOMEM;
	*bshp = va + (local & PAGE_MASK);
	for (paddr_t p = pa; p < endpa; p += PAGE_SIZE)
		pmap_kenter_pa(va + (p - pa), p, VM_PROT_READ | VM_PROT_WRITE, PMAP_NOCACHE);
	pmap_update(pmap_kernel());
	return 0;
}

void
i80321_mem_bs_unmap(void *, bus_space_handle_t h, bus_size_t size)
{
	// Rounding recovers the page range that the map call reserved, provided the caller passes the
	// same handle and size. The mappings go before the address range is freed, so that its next
	// user cannot meet stale ones.
	const vaddr_t va = trunc_page(h);
	const vaddr_t endva = round_page(h + size);
	pmap_kremove(va, endva - va);
	pmap_update(pmap_kernel());
	uvm_km_free(kernel_map, va, endva - va, UVM_KMF_VAONLY);
}
