// The BCM2835's bus-space tag, its bus-DMA tag and the GPIO function
// select. Every peripheral lies in the window the start-up maps
// statically; a bus address of RAM (a VideoCore alias, top two bits set)
// is mapped as the physical address below it.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "uvm/uvm_extern.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/arm32/bus_space_access.h"
#include "arch/arm/broadcom/bcm2835reg.h"
#include "arch/arm/broadcom/bcm2835var.h"

namespace {

// Clears the two alias bits: bus address 0xC0001000 becomes physical 0x00001000.
inline constexpr bus_addr_t BUS_ADDR_MASK = 0x3FFFFFFF;

// The peripheral window is at the same place in every table, the
// start-up's too: a handle in it is its register's bus address moved.
inline bool
in_window(vaddr_t va)
{
	// One unsigned compare checks both ends: an address below the window wraps to a huge
	// difference and fails too.
	return va - BCM2835_PERIPHERALS_VBASE < BCM2835_PERIPHERALS_SIZE;
}

inline uint32_t
window_pa(vaddr_t va)
{
	return (uint32_t)(va - BCM2835_PERIPHERALS_VBASE + BCM2835_PERIPHERALS_BASE);
}

// Chooses the path for each access by address. Inside the window the register is reached by its
// bus address through bs_bus_read; any other handle, such as one from the page-mapping path of
// bcm2835_bs_map, is read at its virtual address. The test is on h + o, so the offset counts too.
template <class T>
T
bcm_r(void *, bus_space_handle_t h, bus_size_t o)
{
	if (in_window(h + o))
		return (T)bs_bus_read(window_pa(h + o), sizeof(T));
	return (T)bs_reg_read(h + o, sizeof(T));
}

template <class T>
void
bcm_w(void *, bus_space_handle_t h, bus_size_t o, T v)
{
	if (in_window(h + o))
		bs_bus_write(window_pa(h + o), sizeof(T), v);
	else
		bs_reg_write(h + o, sizeof(T), v);
}

// The offset stays put: n reads of one register, as a FIFO needs. The region forms below step the
// offset by the element size instead. In all of them n counts elements, not bytes, and 0 does
// nothing.
template <class T>
void
bcm_rm(void *t, bus_space_handle_t h, bus_size_t o, T *buf, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		buf[i] = bcm_r<T>(t, h, o);
}

template <class T>
void
bcm_wm(void *t, bus_space_handle_t h, bus_size_t o, const T *buf, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		bcm_w<T>(t, h, o, buf[i]);
}

template <class T>
void
bcm_rr(void *t, bus_space_handle_t h, bus_size_t o, T *buf, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		buf[i] = bcm_r<T>(t, h, o + i * sizeof(T));
}

template <class T>
void
bcm_wr(void *t, bus_space_handle_t h, bus_size_t o, const T *buf, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		bcm_w<T>(t, h, o + i * sizeof(T), buf[i]);
}

template <class T>
void
bcm_sr(void *t, bus_space_handle_t h, bus_size_t o, T v, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		bcm_w<T>(t, h, o + i * sizeof(T), v);
}

// Copies n halfwords in ascending order, each read and written singly, so source and destination
// may take different paths.
void
bcm_c_2(void *t, bus_space_handle_t h1, bus_size_t o1, bus_space_handle_t h2, bus_size_t o2,
    bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		bcm_w<uint16_t>(t, h2, o2 + i * 2, bcm_r<uint16_t>(t, h1, o1 + i * 2));
}

// A handle is a plain virtual address, so a subregion is just an offset into it. It has no mapping
// of its own, and the parent must stay mapped while it is used.
int
bcm2835_bs_subregion(void *, bus_space_handle_t h, bus_size_t off, bus_size_t,
    bus_space_handle_t *nh)
{
	*nh = h + off;
	return 0;
}

int
bcm2835_bs_alloc(void *, bus_addr_t, bus_addr_t, bus_size_t, bus_size_t, bus_size_t, int,
    bus_addr_t *, bus_space_handle_t *)
{
	panic("%s(): not implemented\n", __func__);
}

void
bcm2835_bs_free(void *, bus_space_handle_t, bus_size_t)
{
	panic("%s(): not implemented\n", __func__);
}

void *
bcm2835_bs_vaddr(void *, bus_space_handle_t h)
{
	return (void *)h;
}

// Reads and writes get the same treatment, a drain of the write buffer over everything; the range
// is ignored.
void
bcm2835_bs_barrier(void *, bus_space_handle_t, bus_size_t, bus_size_t, int flags)
{
	if (flags & (BUS_SPACE_BARRIER_READ | BUS_SPACE_BARRIER_WRITE))
		cpu_drain_writebuf();
}

} // namespace

// The slots are positional, so their order must follow struct bus_space. The bs_notimpl entries
// stand where this tag has no routine: all 64-bit forms, set-multiple, the 32-bit set-region and
// the copies other than 16-bit. A driver that needs one must have its slot filled first.
struct bus_space bcm2835_bs_tag = {
	nullptr,
	bcm2835_bs_map, bcm2835_bs_unmap, bcm2835_bs_subregion, bcm2835_bs_alloc,
	bcm2835_bs_free, bcm2835_bs_vaddr, bcm2835_bs_mmap, bcm2835_bs_barrier,
	bcm_r<uint8_t>, bcm_r<uint16_t>, bcm_r<uint32_t>, bs_notimpl_bs_r_8,
	bcm_rm<uint8_t>, bcm_rm<uint16_t>, bcm_rm<uint32_t>, bs_notimpl_bs_rm_8,
	bcm_rr<uint8_t>, bcm_rr<uint16_t>, bcm_rr<uint32_t>, bs_notimpl_bs_rr_8,
	bcm_w<uint8_t>, bcm_w<uint16_t>, bcm_w<uint32_t>, bs_notimpl_bs_w_8,
	bcm_wm<uint8_t>, bcm_wm<uint16_t>, bcm_wm<uint32_t>, bs_notimpl_bs_wm_8,
	bcm_wr<uint8_t>, bcm_wr<uint16_t>, bcm_wr<uint32_t>, bs_notimpl_bs_wr_8,
	bs_notimpl_bs_sm_1, bs_notimpl_bs_sm_2, bs_notimpl_bs_sm_4, bs_notimpl_bs_sm_8,
	bcm_sr<uint8_t>, bcm_sr<uint16_t>, bs_notimpl_bs_sr_4, bs_notimpl_bs_sr_8,
	bs_notimpl_bs_c_1, bcm_c_2, bs_notimpl_bs_c_4, bs_notimpl_bs_c_8,
};

// Tries the static device map first, which costs no address space and ignores the flags. Otherwise
// whole pages are mapped around the range. With 4 KB pages, bus address 0xC0001804 and size 0x1000
// give physical 0x1804, pages 0x1000 up to 0x3000, and a handle 0x804 into the new mapping.
int
bcm2835_bs_map(void *, bus_addr_t ba, bus_size_t size, int flags, bus_space_handle_t *bshp)
{
	const bus_addr_t bpa = ba & BUS_ADDR_MASK;
	const struct pmap_devmap *pd = pmap_devmap_find_pa(bpa, size);
	if (pd != nullptr) {
		*bshp = pd->pd_va + (bpa - pd->pd_pa);
		return 0;
	}
	// Before the kernel map exists only statically mapped ranges can be had.
	if (kernel_map == nullptr)
		return ENOMEM;
	const paddr_t pa = trunc_page(bpa);
	const paddr_t endpa = round_page(bpa + size);
	const vaddr_t va = uvm_km_alloc(kernel_map, endpa - pa, 0, UVM_KMF_VAONLY | UVM_KMF_NOWAIT);
	if (va == 0)
		return ENOMEM;
	*bshp = va + (bpa & PAGE_MASK);
	for (paddr_t p = pa; p < endpa; p += PAGE_SIZE) {
		const vaddr_t v = va + (p - pa);
		pmap_kenter_pa(v, p, VM_PROT_READ | VM_PROT_WRITE,
		    (flags & BUS_SPACE_MAP_CACHEABLE) ? 0u : (u_int)PMAP_NOCACHE);
	}
	pmap_update(pmap_kernel());
	return 0;
}

// Undoes bcm2835_bs_map and must be given the same size, or the rounding finds other pages. Ranges
// in the static map stay as they are. The mappings are removed before the addresses are freed, so
// that no new owner of them meets the old pages.
void
bcm2835_bs_unmap(void *, bus_space_handle_t h, bus_size_t size)
{
	if (pmap_devmap_find_va(h, size) != nullptr)
		return;
	const vaddr_t va = trunc_page(h);
	const vaddr_t endva = round_page(h + size);
	pmap_kremove(va, endva - va);
	pmap_update(pmap_kernel());
	uvm_km_free(kernel_map, va, endva - va, UVM_KMF_VAONLY);
}

// Returns a page frame number, not an address. Frame numbers of 32-bit addresses stay far below
// bit 30, which leaves that bit free to carry the write-combining request.
paddr_t
bcm2835_bs_mmap(void *, bus_addr_t ba, off_t off, int prot, int flags)
{
	paddr_t pa = (ba & BUS_ADDR_MASK) + (paddr_t)off;
	paddr_t pg = pa >> PAGE_SHIFT;
	if (flags & BUS_SPACE_MAP_PREFETCHABLE)
		pg |= 0x40000000;	// write-combined
	return pg;
}

// The SoC bus sets the one range (RAM at bus 0x40000000) at attach.
struct arm32_bus_dma_tag bcm2835_bus_dma_tag = {
	nullptr, 0, nullptr,
	_bus_dmamap_create, _bus_dmamap_destroy, _bus_dmamap_load, _bus_dmamap_load_mbuf,
	_bus_dmamap_load_uio,
	_bus_dmamap_load_raw, _bus_dmamap_unload, _bus_dmamap_sync, nullptr,
	_bus_dmamem_alloc, _bus_dmamem_free, _bus_dmamem_map, _bus_dmamem_unmap, _bus_dmamem_mmap,
};

// Unlocked: its callers are attach routines, one at a time.
void
bcm2835gpio_function_select(u_int pin, u_int func)
{
	const u_int mask = 7;
	KASSERT(func <= mask);
	// Each 32-bit register holds ten pins of three bits. Pin 11 is in the second register, at
	// offset 4, with shift 3, so its field is bits 3 to 5.
	const bus_addr_t reg = BCM2835_IOPHYSTOVIRT(BCM2835_GPIO_BASE) + (pin / 10) * 4;
	const u_int shift = (pin % 10) * 3;
	// Read, change and write back, since the other nine pins share the register. A pin that
	// already has the function is not written at all.
	uint32_t v = bcm_r<uint32_t>(nullptr, reg, 0);
	if (((v >> shift) & mask) == func)
		return;
	aprint_debug("bcm2835: changing FSEL%u to %#o\n", pin, func);
	v = (v & ~(mask << shift)) | (func << shift);
	bcm_w<uint32_t>(nullptr, reg, 0, v);
}
