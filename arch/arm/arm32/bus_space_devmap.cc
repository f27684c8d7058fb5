// The map routines of the SoCs' bus-space tags over the board's device
// map, and the accessors of registers 2 and 4 bytes apart
// (bus_space_devmap.h).

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "uvm/uvm_extern.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/arm32/bus_space_access.h"
#include "arch/arm/arm32/bus_space_devmap.h"

// Turns bus addresses into kernel virtual addresses that serve directly as bus-space handles.
// Mapping first looks for a window in the board's device map and otherwise builds page mappings in
// freshly reserved kernel address space; unmapping makes the same distinction from the handle, so
// no record is kept per mapping. Subregions and register accesses are then plain arithmetic on the
// handle, with the accessors scaling the register offset by their stride.
int
devmap_bs_map(void *, bus_addr_t bpa, bus_size_t size, int flag, bus_space_handle_t *bshp)
{
	const struct pmap_devmap *pd = pmap_devmap_find_pa(bpa, size);
	// A window already mapped costs nothing more: with pd_pa 0x48000000 and pd_va 0xFD000000, bpa
	// 0x48001010 gives the handle 0xFD001010.
	if (pd != nullptr) {
		*bshp = pd->pd_va + (bpa - pd->pd_pa);
		return 0;
	}
	// Mappings cover whole pages, so both ends are rounded outward. With 4096-byte pages, bpa
	// 0x48001F00 and size 0x200 take the two pages from 0x48001000 to 0x48003000, and the handle
	// points 0xF00 into the first.
	const paddr_t pa = trunc_page(bpa);
	const paddr_t endpa = round_page(bpa + size);
	const vaddr_t va = uvm_km_alloc(kernel_map, endpa - pa, 0,
	    UVM_KMF_VAONLY | UVM_KMF_NOWAIT);
	if (va == 0)
		return ENOMEM;
	*bshp = va + (bpa - pa);
	// Uncached is the default because a register access has to reach the device and not be
	// answered from the cache.
	const u_int cache = (flag & BUS_SPACE_MAP_CACHEABLE) ? 0u : (u_int)PMAP_NOCACHE;
	for (paddr_t p = pa; p < endpa; p += PAGE_SIZE)
		pmap_kenter_pa(va + (p - pa), p, VM_PROT_READ | VM_PROT_WRITE, cache);
	pmap_update(pmap_kernel());
	return 0;
}

void
devmap_bs_unmap(void *, bus_space_handle_t h, bus_size_t size)
{
	// Windows of the device map are permanent and shared, so they stay mapped.
	if (pmap_devmap_find_va(h, size) != nullptr)
		return;
	// Rounding recovers the page range reserved by the map routine, which works if the caller
	// passes the same handle and size as at mapping time.
	const vaddr_t va = trunc_page(h);
	const vaddr_t endva = round_page(h + size);
	pmap_kremove(va, endva - va);
	pmap_update(pmap_kernel());
	uvm_km_free(kernel_map, va, endva - va, UVM_KMF_VAONLY);
}

// The new handle points into the parent's mapping and owns no address space of its own, so it
// stops being valid when the parent is unmapped.
int
devmap_bs_subregion(void *, bus_space_handle_t h, bus_size_t off, bus_size_t,
    bus_space_handle_t *nh)
{
	*nh = h + off;
	return 0;
}

void *
devmap_bs_vaddr(void *, bus_space_handle_t h)
{
	return (void *)h;
}

void
devmap_bs_barrier(void *, bus_space_handle_t, bus_size_t, bus_size_t, int)
{
}

// Registers `stride` bytes apart: register n at handle + stride * n, one
// set of accessors per stride.
#define DEVMAP_STRIDE_ACCESSORS(ax, stride) \
	uint8_t ax##_bs_r_1(void *, bus_space_handle_t h, bus_size_t o) \
	{ \
		return (uint8_t)bs_reg_read(h + (stride) * o, 1); \
	} \
	uint16_t ax##_bs_r_2(void *, bus_space_handle_t h, bus_size_t o) \
	{ \
		return (uint16_t)bs_reg_read(h + (stride) * o, 2); \
	} \
	uint32_t ax##_bs_r_4(void *, bus_space_handle_t h, bus_size_t o) \
	{ \
		return bs_reg_read(h + (stride) * o, 4); \
	} \
	void ax##_bs_w_1(void *, bus_space_handle_t h, bus_size_t o, uint8_t v) \
	{ \
		bs_reg_write(h + (stride) * o, 1, v); \
	} \
	void ax##_bs_w_2(void *, bus_space_handle_t h, bus_size_t o, uint16_t v) \
	{ \
		bs_reg_write(h + (stride) * o, 2, v); \
	} \
	void ax##_bs_w_4(void *, bus_space_handle_t h, bus_size_t o, uint32_t v) \
	{ \
		bs_reg_write(h + (stride) * o, 4, v); \
	} \
	void ax##_bs_rm_1(void *t, bus_space_handle_t h, bus_size_t o, uint8_t *p, bus_size_t n) \
	{ \
		generic_bs_rm_1(t, h, (stride) * o, p, n); \
	} \
	void ax##_bs_rm_2(void *t, bus_space_handle_t h, bus_size_t o, uint16_t *p, bus_size_t n) \
	{ \
		generic_armv4_bs_rm_2(t, h, (stride) * o, p, n); \
	} \
	void ax##_bs_rm_4(void *t, bus_space_handle_t h, bus_size_t o, uint32_t *p, bus_size_t n) \
	{ \
		generic_bs_rm_4(t, h, (stride) * o, p, n); \
	} \
	void ax##_bs_wm_1(void *t, bus_space_handle_t h, bus_size_t o, const uint8_t *p, \
	    bus_size_t n) \
	{ \
		generic_bs_wm_1(t, h, (stride) * o, p, n); \
	} \
	void ax##_bs_wm_2(void *t, bus_space_handle_t h, bus_size_t o, const uint16_t *p, \
	    bus_size_t n) \
	{ \
		generic_armv4_bs_wm_2(t, h, (stride) * o, p, n); \
	} \
	void ax##_bs_wm_4(void *t, bus_space_handle_t h, bus_size_t o, const uint32_t *p, \
	    bus_size_t n) \
	{ \
		generic_bs_wm_4(t, h, (stride) * o, p, n); \
	}

// The stride scales the register number whatever the access width: register 3 lies at handle + 6
// for a2x and at handle + 12 for a4x.
DEVMAP_STRIDE_ACCESSORS(a2x, 2)
DEVMAP_STRIDE_ACCESSORS(a4x, 4)

#undef DEVMAP_STRIDE_ACCESSORS
