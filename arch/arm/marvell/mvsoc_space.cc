// The SoC's bus-space tag. Offsets are byte offsets (registers are where
// the data sheet puts them). The register block is mapped at boot at the
// virtual address equal to its physical one, so a handle inside it is also
// the bus address the machine's register accessors take.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/systm.h"
#include "sys/bus.h"

#include "arch/arm/marvell/mvsocreg.h"
#include "arch/arm/marvell/mvsocvar.h"
#include "arch/arm/arm32/bus_space_access.h"

namespace {

// Implements bus-space access to the SoC's registers, with handles that are plain addresses.
// Mapping hands out the address itself when the range lies in the register block mapped at boot,
// and the accessors add the offset and go through the two helpers at the top. The tag at the end
// gathers these functions into one table; operations it does not support panic with their name.
inline uint32_t
reg_read(bus_space_handle_t h, bus_size_t o, uint32_t width)
{
	return bs_bus_read((uint32_t)(h + o), width);
}

inline void
reg_write(bus_space_handle_t h, bus_size_t o, uint32_t width, uint32_t v)
{
	bs_bus_write((uint32_t)(h + o), width, v);
}

uint8_t
mvsoc_bs_r_1(void *, bus_space_handle_t h, bus_size_t o)
{
	return (uint8_t)reg_read(h, o, 1);
}

uint16_t
mvsoc_bs_r_2(void *, bus_space_handle_t h, bus_size_t o)
{
	return (uint16_t)reg_read(h, o, 2);
}

uint32_t
mvsoc_bs_r_4(void *, bus_space_handle_t h, bus_size_t o)
{
	return reg_read(h, o, 4);
}

void
mvsoc_bs_w_1(void *, bus_space_handle_t h, bus_size_t o, uint8_t v)
{
	reg_write(h, o, 1, v);
}

void
mvsoc_bs_w_2(void *, bus_space_handle_t h, bus_size_t o, uint16_t v)
{
	reg_write(h, o, 2, v);
}

void
mvsoc_bs_w_4(void *, bus_space_handle_t h, bus_size_t o, uint32_t v)
{
	reg_write(h, o, 4, v);
}

// Reads the same register n times, as a data port or FIFO needs; the offset does not advance.
template <class T>
void
bs_rm(void *, bus_space_handle_t h, bus_size_t o, T *buf, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		buf[i] = (T)reg_read(h, o, sizeof(T));
}

// Steps through consecutive registers: for 16-bit items the offsets are o, o + 2, o + 4 and so on.
template <class T>
void
bs_rr(void *, bus_space_handle_t h, bus_size_t o, T *buf, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		buf[i] = (T)reg_read(h, o + i * sizeof(T), sizeof(T));
}

// The writing twin of bs_rm, feeding the whole buffer to one offset in order.
template <class T>
void
bs_wm(void *, bus_space_handle_t h, bus_size_t o, const T *buf, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		reg_write(h, o, sizeof(T), buf[i]);
}

template <class T>
void
bs_wr(void *, bus_space_handle_t h, bus_size_t o, const T *buf, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		reg_write(h, o + i * sizeof(T), sizeof(T), buf[i]);
}

// Fills n consecutive registers with one value.
template <class T>
void
bs_sr(void *, bus_space_handle_t h, bus_size_t o, T v, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		reg_write(h, o + i * sizeof(T), sizeof(T), v);
}

// Overlapping ranges copy correctly: downward when the source is below.
void
mvsoc_bs_c_2(void *, bus_space_handle_t h1, bus_size_t o1, bus_space_handle_t h2,
    bus_size_t o2, bus_size_t n)
{
	// Offsets are folded into the addresses first, so the overlap test also holds when the two
	// handles differ. The count n is in 16-bit units.
	bus_addr_t src = h1 + o1, dst = h2 + o2;
	if (src < dst) {
		// With src 0x100, dst 0x102 and n 3, item 2 moves first, from 0x104 to 0x106. Going upward
		// would overwrite 0x102 before it was read. Testing before the decrement lets n of 0 copy
		// nothing, though i is unsigned.
		for (bus_size_t i = n; i-- > 0;)
			reg_write(dst, 2 * i, 2, reg_read(src, 2 * i, 2));
	} else {
		for (bus_size_t i = 0; i < n; i++)
			reg_write(dst, 2 * i, 2, reg_read(src, 2 * i, 2));
	}
}

// Slots the SoC tag does not implement.
[[noreturn]] void
notimpl(const char *what, const void *args)
{
	// The array belongs to the calling stub's frame and is still valid here, because the stub is
	// never returned to.
	panic("bs_notimpl_%s: args at %p", what, args);
}

// Defines one panicking stub per slot, with the slot's own parameter list so that it fits the
// function pointer.
#define NOTIMPL(name, ...)                                                   \
	void bs_notimpl_##name(void *c, bus_space_handle_t h, bus_size_t o, __VA_ARGS__) \
	{                                                                    \
		const void *args[3] = {c, (void *)h, (void *)o};             \
		notimpl(#name, args);                                        \
	}

// Written out because it has a return type; no return statement is needed after a noreturn call.
uint64_t
bs_notimpl_r_8(void *c, bus_space_handle_t h, bus_size_t o)
{
	const void *args[3] = {c, (void *)h, (void *)o};
	notimpl("r_8", args);
}
NOTIMPL(w_8, uint64_t)
NOTIMPL(rm_8, uint64_t *, bus_size_t)
NOTIMPL(rr_8, uint64_t *, bus_size_t)
NOTIMPL(wm_8, const uint64_t *, bus_size_t)
NOTIMPL(wr_8, const uint64_t *, bus_size_t)
NOTIMPL(sm_1, uint8_t, bus_size_t)
NOTIMPL(sm_2, uint16_t, bus_size_t)
NOTIMPL(sm_4, uint32_t, bus_size_t)
NOTIMPL(sm_8, uint64_t, bus_size_t)
NOTIMPL(sr_1, uint8_t, bus_size_t)
NOTIMPL(sr_8, uint64_t, bus_size_t)
NOTIMPL(c_1, bus_space_handle_t, bus_size_t, bus_size_t)
NOTIMPL(c_4, bus_space_handle_t, bus_size_t, bus_size_t)
NOTIMPL(c_8, bus_space_handle_t, bus_size_t, bus_size_t)
#undef NOTIMPL

paddr_t
bs_notimpl_mmap(void *c, bus_addr_t a, off_t o, int prot, int flags)
{
	const void *args[3] = {c, (void *)a, (void *)(uintptr_t)o};
	notimpl("mmap", args);
}

// Succeeds only for ranges wholly inside the register block, and otherwise returns ENOMEM with the
// handle unset. The bounds test subtracts instead of adding address and size, so a large address
// cannot wrap past it, and the size is checked first to keep that subtraction from going below
// zero.
int
mvsoc_bs_map(void *cookie, bus_addr_t addr, bus_size_t size, int flags,
    bus_space_handle_t *bshp)
{
	// A non-zero cookie names the decode window the address lies in; the
	// windows with remap registers translate it.
	if (cookie != nullptr) {
		uint32_t base;
		int w = mvsoc_target((int)(uintptr_t)cookie, nullptr, nullptr, &base, nullptr);
		if (w == -1)
			return ENOMEM;
		// Moves the address from the remapped side of the window to the CPU's side: with base
		// 0xf0000000 and remap 0, address 0x1000 becomes 0xf0001000. Windows from nremap up have
		// no such register, so the address stays as it is.
		if (w < nremap) {
			uint32_t remap = bus_space_read_4(&mvsoc_bs_tag, mlmb_base,
			    MVSOC_MLMB_WRLR(w)) & MVSOC_MLMB_WRLR_REMAP_MASK;
			addr = addr + base - remap;
		}
	}

	// The boot-time device mapping holds the register block at its
	// physical address.
	if (regbase != ~0UL && addr >= regbase && size <= MVSOC_REGSIZE &&
	    addr - regbase <= MVSOC_REGSIZE - size) {
		*bshp = addr;
		return 0;
	}
	// Other ranges need kernel virtual space.
	return ENOMEM;
}

void
mvsoc_bs_unmap(void *, bus_space_handle_t, bus_size_t)
{
	// Nothing was allocated for the static device mapping.
}

// Handles are addresses, so a subregion is a sum and needs no release of its own.
int
mvsoc_bs_subregion(void *, bus_space_handle_t h, bus_size_t off, bus_size_t,
    bus_space_handle_t *nh)
{
	*nh = h + off;
	return 0;
}

int
mvsoc_bs_alloc(void *, bus_addr_t, bus_addr_t, bus_size_t, bus_size_t, bus_size_t, int,
    bus_addr_t *, bus_space_handle_t *)
{
	panic("%s(): not implemented\n", "mvsoc_bs_alloc");
}

void
mvsoc_bs_free(void *, bus_space_handle_t, bus_size_t)
{
	panic("%s(): not implemented\n", "mvsoc_bs_free");
}

void *
mvsoc_bs_vaddr(void *, bus_space_handle_t h)
{
	return (void *)h;
}

// Does nothing, so callers get no ordering beyond what the register accessors themselves provide.
void
mvsoc_bs_barrier(void *, bus_space_handle_t, bus_size_t, bus_size_t, int)
{
}

} // namespace

// The initializers are positional, so their order must follow struct bus_space. Each access group
// runs through widths 1, 2, 4 and 8.
struct bus_space mvsoc_bs_tag = {
	nullptr,

	mvsoc_bs_map,
	mvsoc_bs_unmap,
	mvsoc_bs_subregion,
	mvsoc_bs_alloc,
	mvsoc_bs_free,
	mvsoc_bs_vaddr,
	bs_notimpl_mmap,
	mvsoc_bs_barrier,

	mvsoc_bs_r_1, mvsoc_bs_r_2, mvsoc_bs_r_4, bs_notimpl_r_8,
	bs_rm<uint8_t>, bs_rm<uint16_t>, bs_rm<uint32_t>, bs_notimpl_rm_8,
	bs_rr<uint8_t>, bs_rr<uint16_t>, bs_rr<uint32_t>, bs_notimpl_rr_8,
	mvsoc_bs_w_1, mvsoc_bs_w_2, mvsoc_bs_w_4, bs_notimpl_w_8,
	bs_wm<uint8_t>, bs_wm<uint16_t>, bs_wm<uint32_t>, bs_notimpl_wm_8,
	bs_wr<uint8_t>, bs_wr<uint16_t>, bs_wr<uint32_t>, bs_notimpl_wr_8,
	bs_notimpl_sm_1, bs_notimpl_sm_2, bs_notimpl_sm_4, bs_notimpl_sm_8,
	bs_notimpl_sr_1, bs_sr<uint16_t>, bs_sr<uint32_t>, bs_notimpl_sr_8,
	bs_notimpl_c_1, mvsoc_bs_c_2, bs_notimpl_c_4, bs_notimpl_c_8,
};
