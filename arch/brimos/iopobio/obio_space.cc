// The on-board bus's bus-space tag. The window is mapped one to one in
// the start-up table and in the kernel's, so a handle in it (or above it,
// the I/O processor's registers in the start-up map) is the register's
// bus address at every stage of the boot; a handle from a mapping of our
// own goes through the kernel's tables.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "uvm/uvm_extern.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/include/pte.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/arm32/bus_space_access.h"
#include "arch/arm/xscale/xscale_cpufunc.h"
#include "arch/brimos/iopobio/obiovar.h"
#include "arch/brimos/iopobio/obio_bs_ops.h"

namespace {

inline bool
identity(bus_space_handle_t h)
{
	return h >= IOP_OBIO_BASE;
}

template <class T>
T
obio_r(void *, bus_space_handle_t h, bus_size_t o)
{
	if (identity(h))
		return (T)bs_bus_read((uint32_t)(h + o), sizeof(T));
	return (T)bs_reg_read(h + o, sizeof(T));
}

template <class T>
void
obio_w(void *, bus_space_handle_t h, bus_size_t o, T v)
{
	if (identity(h))
		bs_bus_write((uint32_t)(h + o), sizeof(T), v);
	else
		bs_reg_write(h + o, sizeof(T), v);
}

template <class T>
void
obio_rm(void *t, bus_space_handle_t h, bus_size_t o, T *buf, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		buf[i] = obio_r<T>(t, h, o);
}

template <class T>
void
obio_wm(void *t, bus_space_handle_t h, bus_size_t o, const T *buf, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		obio_w<T>(t, h, o, buf[i]);
}

void
obio_rr_1(void *t, bus_space_handle_t h, bus_size_t o, uint8_t *buf, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		buf[i] = obio_r<uint8_t>(t, h, o + i);
}

} // namespace

struct bus_space obio_bs_tag = {
	nullptr,
	obio_bs_map, obio_bs_unmap, obio_bs_subregion, obio_bs_alloc, obio_bs_free,
	obio_bs_vaddr, bs_notimpl_bs_mmap, obio_bs_barrier,
	obio_r<uint8_t>, obio_r<uint16_t>, obio_r<uint32_t>, bs_notimpl_bs_r_8,
	obio_rm<uint8_t>, obio_rm<uint16_t>, bs_notimpl_bs_rm_4, bs_notimpl_bs_rm_8,
	obio_rr_1, bs_notimpl_bs_rr_2, bs_notimpl_bs_rr_4, bs_notimpl_bs_rr_8,
	obio_w<uint8_t>, obio_w<uint16_t>, obio_w<uint32_t>, bs_notimpl_bs_w_8,
	obio_wm<uint8_t>, obio_wm<uint16_t>, bs_notimpl_bs_wm_4, bs_notimpl_bs_wm_8,
	bs_notimpl_bs_wr_1, bs_notimpl_bs_wr_2, bs_notimpl_bs_wr_4, bs_notimpl_bs_wr_8,
	bs_notimpl_bs_sm_1, bs_notimpl_bs_sm_2, bs_notimpl_bs_sm_4, bs_notimpl_bs_sm_8,
	bs_notimpl_bs_sr_1, bs_notimpl_bs_sr_2, bs_notimpl_bs_sr_4, bs_notimpl_bs_sr_8,
	bs_notimpl_bs_c_1, bs_notimpl_bs_c_2, bs_notimpl_bs_c_4, bs_notimpl_bs_c_8,
};

// A range of the static device map is already mapped; anything else is
// mapped uncached and unbuffered here.
int
obio_bs_map(void *, bus_addr_t bpa, bus_size_t size, int, bus_space_handle_t *bshp)
{
	const struct pmap_devmap *pd = pmap_devmap_find_pa(bpa, size);
	if (pd != nullptr) {
		*bshp = pd->pd_va + (bpa - pd->pd_pa);
		return 0;
	}
	// Before the VM system there is no space to map into.
	if (kernel_map == nullptr)
		return ENOMEM;
	const paddr_t pa = trunc_page(bpa);
	const paddr_t endpa = round_page(bpa + size);
	const vaddr_t va = uvm_km_alloc(kernel_map, endpa - pa, 0,
	    UVM_KMF_VAONLY | UVM_KMF_NOWAIT);
	if (va == 0)
		return ENOMEM;
	*bshp = va + (bpa & PAGE_MASK);
	for (paddr_t p = pa; p < endpa; p += PAGE_SIZE) {
		const vaddr_t v = va + (p - pa);
		pmap_kenter_pa(v, p, VM_PROT_READ | VM_PROT_WRITE, 0);
		pd_entry_t *pde;
		pt_entry_t *pte;
		if (pmap_get_pde_pte(pmap_kernel(), v, &pde, &pte)) {
			*pte &= ~(pt_entry_t)L2_XS_CACHE_MASK;
			cpu_tlb_flushD_SE(v);
		}
	}
	pmap_update(pmap_kernel());
	return 0;
}

void
obio_bs_unmap(void *, bus_space_handle_t h, bus_size_t size)
{
	if (pmap_devmap_find_va(h, size) != nullptr)
		return;
	const vaddr_t va = trunc_page(h);
	const vaddr_t endva = round_page(h + size);
	pmap_kremove(va, endva - va);
	pmap_update(pmap_kernel());
	uvm_km_free(kernel_map, va, endva - va, UVM_KMF_VAONLY);
}
