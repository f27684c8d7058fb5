// The i80312's bus-space tags: the peripheral registers (fixed virtual
// addresses, sub-regions only), PCI I/O through the two permanently
// mapped I/O windows, and PCI memory mapped on demand through the
// outbound memory windows.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "uvm/uvm_extern.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/xscale/i80312var.h"

namespace {

// Builds the tags from one template in which a handle is a plain kernel virtual address, so the
// generic accessors and sub-region arithmetic work on all of them. The init functions copy the
// template, store the cookie, which the PCI map routines take to be the softc, and put in their
// own routines. Mapping finds the outbound window that holds a PCI address and turns the offset
// into a handle. I/O handles point into mappings that stay for good, while each memory mapping
// takes kernel address space that its unmap must give back.
int
i80312_bs_subregion(void *, bus_space_handle_t h, bus_size_t off, bus_size_t,
    bus_space_handle_t *nh)
{
	*nh = h + off;
	return 0;
}

void *
i80312_bs_vaddr(void *, bus_space_handle_t h)
{
	return (void *)h;
}

// A result of -1 is how a bus-space mmap refuses the request.
paddr_t
i80312_bs_mmap(void *, bus_addr_t, off_t, int, int)
{
	// No user mappings of these spaces.
	return -1;
}

void
i80312_bs_barrier(void *, bus_space_handle_t, bus_size_t, bus_size_t, int)
{
}

void
i80312_io_bs_unmap(void *, bus_space_handle_t, bus_size_t)
{
	// The window stays mapped.
}

// Addresses are not handed out here; a driver maps the address its device was already given, and a
// call to this routine stops the kernel.
int
i80312_io_bs_alloc(void *, bus_addr_t, bus_addr_t, bus_size_t, bus_size_t, bus_size_t, int,
    bus_addr_t *, bus_space_handle_t *)
{
	panic("i80312_io_bs_alloc(): not implemented");
}

void
i80312_io_bs_free(void *, bus_space_handle_t, bus_size_t)
{
	panic("i80312_io_bs_free(): not implemented");
}

// Gives no direct pointer for I/O space, unlike the memory tag, which keeps the template's routine
// and returns the handle itself.
void *
i80312_io_bs_vaddr(void *, bus_space_handle_t)
{
	return nullptr;
}

int
i80312_mem_bs_alloc(void *, bus_addr_t, bus_addr_t, bus_size_t, bus_size_t, bus_size_t, int,
    bus_addr_t *, bus_space_handle_t *)
{
	panic("i80312_mem_bs_alloc(): not implemented");
}

void
i80312_mem_bs_free(void *, bus_space_handle_t, bus_size_t)
{
	panic("i80312_mem_bs_free(): not implemented");
}

// The leading null slots include map and unmap. A tag made by i80312_bs_init keeps them null, so
// its users can only take sub-regions of a handle they already have.
const struct bus_space i80312_bs_tag_template = {
	nullptr,
	nullptr, nullptr, i80312_bs_subregion, nullptr, nullptr,
	i80312_bs_vaddr, i80312_bs_mmap, i80312_bs_barrier,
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

struct bus_space i80312_bs_tag;

void
i80312_bs_init(bus_space_tag_t bs, void *cookie)
{
	*bs = i80312_bs_tag_template;
	bs->bs_cookie = cookie;
}

void
i80312_io_bs_init(bus_space_tag_t bs, void *cookie)
{
	*bs = i80312_bs_tag_template;
	bs->bs_cookie = cookie;
	bs->bs_map = i80312_io_bs_map;
	bs->bs_unmap = i80312_io_bs_unmap;
	bs->bs_alloc = i80312_io_bs_alloc;
	bs->bs_free = i80312_io_bs_free;
	bs->bs_vaddr = i80312_io_bs_vaddr;
}

void
i80312_mem_bs_init(bus_space_tag_t bs, void *cookie)
{
	*bs = i80312_bs_tag_template;
	bs->bs_cookie = cookie;
	bs->bs_map = i80312_mem_bs_map;
	bs->bs_unmap = i80312_mem_bs_unmap;
	bs->bs_alloc = i80312_mem_bs_alloc;
	bs->bs_free = i80312_mem_bs_free;
	bs->bs_mmap = i80312_bs_mmap;
}

namespace {

// The window [value, value + size) holding the request, which must end
// before the window's last byte: 0, or EINVAL.
int
in_window(bus_addr_t bpa, bus_size_t size, uint32_t value, uint32_t winsize, bus_addr_t *off)
{
	// An empty window matches nothing. Testing both bounds first also keeps the subtractions below
	// from wrapping.
	if (winsize == 0 || bpa < value || bpa >= (bus_addr_t)value + winsize)
		return EINVAL;
	// With a window at 0 of size 0x10000 and a request at 0xfff0, 0x10 bytes remain: a size of 0xf
	// fits, 0x10 is refused.
	if (size >= (bus_addr_t)value + winsize - bpa)
		return EINVAL;
	*off = bpa - value;
	return 0;
}

} // namespace

int
i80312_io_bs_map(void *t, bus_addr_t bpa, bus_size_t size, int, bus_space_handle_t *bshp)
{
	struct i80312_softc *sc = (struct i80312_softc *)t;
	bus_addr_t off;

	// The primary window is tried first and wins if both hold the address. The start-up must have
	// mapped the windows at these virtual addresses, as nothing is entered here.
	if (in_window(bpa, size, sc->sc_pioout_base, sc->sc_pioout_size, &off) == 0) {
		*bshp = sc->sc_piow_vaddr + off;
		return 0;
	}
	if (in_window(bpa, size, sc->sc_sioout_base, sc->sc_sioout_size, &off) == 0) {
		*bshp = sc->sc_siow_vaddr + off;
		return 0;
	}
	return EINVAL;
}

// Device registers: entered uncached.
int
i80312_mem_bs_map(void *t, bus_addr_t bpa, bus_size_t size, int, bus_space_handle_t *bshp)
{
	struct i80312_softc *sc = (struct i80312_softc *)t;
	bus_addr_t off;
	paddr_t local;

	if (in_window(bpa, size, sc->sc_pmemout_base, sc->sc_pmemout_size, &off) == 0)
		local = I80312_PMW_PA + off;
	else if (in_window(bpa, size, sc->sc_smemout_base, sc->sc_smemout_size, &off) == 0)
		local = I80312_SMW_PA + off;
	else
		return EINVAL;
	// Whole pages are mapped: offset 0x1234 with size 0x100 in the secondary window is local
	// 0x88001234, so with 4 KiB pages 0x88001000 to 0x88002000 is entered and the handle ends in
	// 0x234. That offset comes from the bus address, so the window bases must be page aligned.
	const paddr_t pa = trunc_page(local);
	const paddr_t endpa = round_page(local + size);
	// Reserves address space only, with no memory behind it, and fails rather than sleeps when
	// none is free.
	const vaddr_t va = uvm_km_alloc(kernel_map, endpa - pa, 0,
	    UVM_KMF_VAONLY | UVM_KMF_NOWAIT);
	if (va == 0)
		return ENOMEM;
	for (paddr_t p = pa; p < endpa; p += PAGE_SIZE)
		pmap_kenter_pa(va + (p - pa), p, VM_PROT_READ | VM_PROT_WRITE, PMAP_NOCACHE);
	pmap_update(pmap_kernel());
	*bshp = va + (bpa & PAGE_MASK);
	return 0;
}

void
i80312_mem_bs_unmap(void *, bus_space_handle_t h, bus_size_t size)
{
	// The same rounding as in the map recovers the page range, so callers pass the handle and size
	// they mapped with.
	const vaddr_t va = trunc_page(h);
	const vaddr_t endva = round_page(h + size);
	// The mappings go before the address range is freed; otherwise its next owner could still
	// reach device registers through it.
	pmap_kremove(va, endva - va);
	pmap_update(pmap_kernel());
	uvm_km_free(kernel_map, va, endva - va, UVM_KMF_VAONLY);
}
