// The main bus's space: registers at a 4-byte stride, so offset n is the
// 32-bit word at handle + 4n.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "uvm/uvm_extern.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/include/vmparam.h"
#include "arch/arm/arm32/bus_space_access.h"

namespace {

// Offsets count registers, not bytes: offset 3 is handle + 12.
inline vaddr_t word(bus_space_handle_t h, bus_size_t o) { return h + 4 * o; }

int
mainbus_bs_map(void *, bus_addr_t addr, bus_size_t size, int flags, bus_space_handle_t *hp)
{
	// An address in the kernel's range is taken as already mapped and becomes the handle
	// unchanged; flags are ignored.
	if (addr >= KERNEL_BASE) {
		*hp = addr;
		return 0;
	}
	// Whole pages are mapped and the offset into the first is added back. With 4 KB pages, addr
	// 0x10000ffc and size 8 map 0x10000000 to 0x10002000, and the handle is va + 0xffc. The size
	// is in bytes, not scaled by the stride.
	const paddr_t start = trunc_page(addr), end = round_page(addr + size);
	// Reserves addresses only, without sleeping; the loop below enters the physical pages.
	vaddr_t va = uvm_km_alloc(kernel_map, end - start, 0, UVM_KMF_VAONLY | UVM_KMF_NOWAIT);
	if (va == 0)
		return ENOMEM;
	*hp = va + (addr - start);
	for (paddr_t pa = start; pa < end; pa += PAGE_SIZE, va += PAGE_SIZE) {
		pmap_kenter_pa(va, pa, VM_PROT_READ | VM_PROT_WRITE, 0);
		// Unless the caller asked for a cacheable mapping, the cache and write-buffer bits are
		// cleared, so that register accesses reach the device.
		if ((flags & BUS_SPACE_MAP_CACHEABLE) == 0) {
			pd_entry_t *pde;
			pt_entry_t *pte;
			if (pmap_get_pde_pte(pmap_kernel(), va, &pde, &pte) && pte != nullptr)
				*pte &= ~(pt_entry_t)(L2_C | L2_B);
		}
	}
	pmap_update(pmap_kernel());
	return 0;
}

void mainbus_bs_unmap(void *, bus_space_handle_t, bus_size_t) {}
void mainbus_bs_barrier(void *, bus_space_handle_t, bus_size_t, bus_size_t, int) {}

// The new handle is already scaled, so offsets add up: offset 2 in a subregion at 4 is h + 24, the
// same as offset 6 in h.
int
mainbus_bs_subregion(void *, bus_space_handle_t h, bus_size_t o, bus_size_t, bus_space_handle_t *nh)
{
	*nh = word(h, o);
	return 0;
}

int
mainbus_bs_alloc(void *, bus_addr_t, bus_addr_t, bus_size_t, bus_size_t, bus_size_t, int,
    bus_addr_t *, bus_space_handle_t *)
{
	panic("mainbus_bs_alloc(): Help!");
}

void
mainbus_bs_free(void *, bus_space_handle_t, bus_size_t)
{
	panic("mainbus_bs_free(): Help!");
}

paddr_t
mainbus_bs_mmap(void *, bus_addr_t addr, off_t off, int, int)
{
	// Gives a page frame number; off is in bytes and is not scaled.
	return (paddr_t)(addr + off) >> PAGE_SHIFT;
}

uint8_t mainbus_bs_r_1(void *, bus_space_handle_t h, bus_size_t o) { return (uint8_t)bs_reg_read(word(h, o), 1); }
// Reads the full 32-bit word and keeps its low half.
uint16_t mainbus_bs_r_2(void *, bus_space_handle_t h, bus_size_t o) { return (uint16_t)bs_reg_read(word(h, o), 4); }
uint32_t mainbus_bs_r_4(void *, bus_space_handle_t h, bus_size_t o) { return bs_reg_read(word(h, o), 4); }
void mainbus_bs_w_1(void *, bus_space_handle_t h, bus_size_t o, uint8_t v) { bs_reg_write(word(h, o), 1, v); }
void
mainbus_bs_w_2(void *, bus_space_handle_t h, bus_size_t o, uint16_t v)
{
	// The value is repeated in both halves of a 32-bit write: 0x1234 goes out as 0x12341234.
	bs_reg_write(word(h, o), 4, (uint32_t)v << 16 | v);
}
void mainbus_bs_w_4(void *, bus_space_handle_t h, bus_size_t o, uint32_t v) { bs_reg_write(word(h, o), 4, v); }

void
mainbus_bs_rm_2(void *, bus_space_handle_t h, bus_size_t o, uint16_t *b, bus_size_t n)
{
	insw16(word(h, o), b, (int)n);
}

void
mainbus_bs_wm_2(void *, bus_space_handle_t h, bus_size_t o, const uint16_t *b, bus_size_t n)
{
	outsw16(word(h, o), b, (int)n);
}

void
mainbus_bs_wm_1(void *, bus_space_handle_t h, bus_size_t o, const uint8_t *b, bus_size_t n)
{
	// Each byte goes to the same register, zero-extended in a 32-bit write, unlike the one-byte
	// access of mainbus_bs_w_1.
	for (bus_size_t i = 0; i < n; i++)
		bs_reg_write(word(h, o), 4, b[i]);
}

} // namespace

// Entries are positional and must keep the member order of struct bus_space; unsupported widths
// and the region, set and copy operations take the bs_notimpl entries.
struct bus_space mainbus_bs_tag = {
	nullptr,
	mainbus_bs_map, mainbus_bs_unmap, mainbus_bs_subregion, mainbus_bs_alloc, mainbus_bs_free,
	nullptr, mainbus_bs_mmap, mainbus_bs_barrier,
	mainbus_bs_r_1, mainbus_bs_r_2, mainbus_bs_r_4, bs_notimpl_bs_r_8,
	bs_notimpl_bs_rm_1, mainbus_bs_rm_2, bs_notimpl_bs_rm_4, bs_notimpl_bs_rm_8,
	bs_notimpl_bs_rr_1, bs_notimpl_bs_rr_2, bs_notimpl_bs_rr_4, bs_notimpl_bs_rr_8,
	mainbus_bs_w_1, mainbus_bs_w_2, mainbus_bs_w_4, bs_notimpl_bs_w_8,
	mainbus_bs_wm_1, mainbus_bs_wm_2, bs_notimpl_bs_wm_4, bs_notimpl_bs_wm_8,
	bs_notimpl_bs_wr_1, bs_notimpl_bs_wr_2, bs_notimpl_bs_wr_4, bs_notimpl_bs_wr_8,
	bs_notimpl_bs_sm_1, bs_notimpl_bs_sm_2, bs_notimpl_bs_sm_4, bs_notimpl_bs_sm_8,
	bs_notimpl_bs_sr_1, bs_notimpl_bs_sr_2, bs_notimpl_bs_sr_4, bs_notimpl_bs_sr_8,
	bs_notimpl_bs_c_1, bs_notimpl_bs_c_2, bs_notimpl_bs_c_4, bs_notimpl_bs_c_8,
};
