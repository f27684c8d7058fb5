// The TS-7200's PC/104 bus space: the I/O and memory windows of chip
// select 2 for 16- and 32-bit cycles, their byte-cycle twins 64 MiB lower
// in chip select 1, and a resource map per window; and the routing of
// the bus's three interrupt lines onto EP93xx sources.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/extent.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/ep93xx/ep93xxvar.h"
#include "arch/arm/ep93xx/epgpiovar.h"
#include "arch/brimos/ts7200/ts7200var.h"
#include "arch/brimos/ts7200/ts7200_isa.h"
#include "dev/isa/isavar.h"

// Gives ISA drivers bus access and interrupt lines on the TS-7200. initarm passes two virtual
// bases through isa_tsarm_init; they become the tags' cookies, and the mapping functions shared by
// both tags use the cookie to pick a resource map. A handle is a plain virtual address, cookie
// plus bus address, so mapping only reserves a range in a window that tsarm_devmap already covers.
// Later tspld_attach_isa lets the maps allocate memory and attaches the bus, leaving the chipset
// tag null for isa_attach_hook to fill in.
struct isa_chipset {
	int	unused;
};
struct isa_chipset isa_chipset_tag;

namespace {

// Distance from a chip select 2 address down to its chip select 1 twin. With the I/O base
// 0xF6100000, port 0x300 has the handle 0xF6100300, and its byte cycles go to 0xF2100300.
constexpr vaddr_t BYTE_CYCLES = 0x4000000;

vaddr_t isa_io_vbase, isa_mem_vbase;
struct extent *isaio_ex, *isamem_ex;
bool isa_mallocok;
// Fixed storage lets isa_io_init create the maps during initarm, before ex_flags allows
// allocation.
alignas(8) char isaio_ex_storage[208], isamem_ex_storage[208];

// Any cookie other than the I/O base selects the memory map, so the bases must be set before a tag
// is used.
inline struct extent *
map_of(void *cookie)
{
	return (vaddr_t)cookie == isa_io_vbase ? isaio_ex : isamem_ex;
}

inline int
ex_flags(void)
{
	return EX_NOWAIT | (isa_mallocok ? EX_MALLOCOK : 0);
}

int
isa_bs_map(void *t, bus_addr_t bpa, bus_size_t size, int, bus_space_handle_t *bshp)
{
	// The reservation is the only step that can fail: a range that is taken or outside the map
	// returns the error and leaves *bshp unwritten.
	const int error = extent_alloc_region(map_of(t), bpa, size, ex_flags());
	if (error != 0)
		return error;
	*bshp = (vaddr_t)t + bpa;
	return 0;
}

void
isa_bs_unmap(void *t, bus_space_handle_t h, bus_size_t size)
{
	// Subtracting the cookie turns the handle back into the bus address that was reserved. A
	// failure is only reported on the console, since the function returns nothing.
	if (extent_free(map_of(t), h - (vaddr_t)t, size, ex_flags()) != 0)
		printf("isa_bs_unmap: can't free region\n");
}

int
isa_bs_subregion(void *, bus_space_handle_t h, bus_size_t off, bus_size_t,
    bus_space_handle_t *nh)
{
	*nh = h + off;
	return 0;
}

int
isa_bs_alloc(void *t, bus_addr_t rstart, bus_addr_t rend, bus_size_t size, bus_size_t align,
    bus_size_t boundary, int, bus_addr_t *bpap, bus_space_handle_t *bshp)
{
	u_long addr;
	// EX_FAST takes the first fit rather than looking for the tightest one. The outputs are
	// written only on success.
	const int error = extent_alloc_subregion(map_of(t), rstart, rend, size, align, boundary,
	    EX_FAST | ex_flags(), &addr);
	if (error != 0)
		return error;
	*bpap = addr;
	*bshp = (vaddr_t)t + addr;
	return 0;
}

void
isa_bs_free(void *t, bus_space_handle_t h, bus_size_t size)
{
	isa_bs_unmap(t, h, size);
}

void *
isa_bs_vaddr(void *, bus_space_handle_t h)
{
	// The pointer lies in the window for 16- and 32-bit cycles; the shift to the byte-cycle window
	// is made only in the _1 accessors.
	return (void *)h;
}

void
isa_bs_barrier(void *, bus_space_handle_t, bus_size_t, bus_size_t, int)
{
}

// Bytes in the byte-cycle window; halfwords and words where they are.
uint8_t
isa_bs_r_1(void *t, bus_space_handle_t h, bus_size_t o)
{
	return generic_bs_r_1(t, h - BYTE_CYCLES, o);
}

void
isa_bs_w_1(void *t, bus_space_handle_t h, bus_size_t o, uint8_t v)
{
	generic_bs_w_1(t, h - BYTE_CYCLES, o, v);
}

void
isa_bs_rm_1(void *t, bus_space_handle_t h, bus_size_t o, uint8_t *b, bus_size_t n)
{
	generic_bs_rm_1(t, h - BYTE_CYCLES, o, b, n);
}

void
isa_bs_wm_1(void *t, bus_space_handle_t h, bus_size_t o, const uint8_t *b, bus_size_t n)
{
	generic_bs_wm_1(t, h - BYTE_CYCLES, o, b, n);
}

void
isa_bs_rr_1(void *t, bus_space_handle_t h, bus_size_t o, uint8_t *b, bus_size_t n)
{
	generic_bs_rr_1(t, h - BYTE_CYCLES, o, b, n);
}

void
isa_bs_wr_1(void *t, bus_space_handle_t h, bus_size_t o, const uint8_t *b, bus_size_t n)
{
	generic_bs_wr_1(t, h - BYTE_CYCLES, o, b, n);
}

// The cookie starts null and is filled in by isa_io_init. The entries are positional, so their
// order must match struct bus_space; 8-byte accesses, copies and most set operations go to the
// bs_notimpl stubs.
#define ISA_BS_TAG                                                                    \
	{                                                                             \
		nullptr, isa_bs_map, isa_bs_unmap, isa_bs_subregion, isa_bs_alloc,    \
		isa_bs_free, isa_bs_vaddr, bs_notimpl_bs_mmap, isa_bs_barrier,        \
		isa_bs_r_1, generic_armv4_bs_r_2, generic_bs_r_4, bs_notimpl_bs_r_8,  \
		isa_bs_rm_1, generic_armv4_bs_rm_2, generic_bs_rm_4, bs_notimpl_bs_rm_8, \
		isa_bs_rr_1, generic_armv4_bs_rr_2, generic_bs_rr_4, bs_notimpl_bs_rr_8, \
		isa_bs_w_1, generic_armv4_bs_w_2, generic_bs_w_4, bs_notimpl_bs_w_8,  \
		isa_bs_wm_1, generic_armv4_bs_wm_2, generic_bs_wm_4, bs_notimpl_bs_wm_8, \
		isa_bs_wr_1, generic_armv4_bs_wr_2, generic_bs_wr_4, bs_notimpl_bs_wr_8, \
		bs_notimpl_bs_sm_1, bs_notimpl_bs_sm_2, bs_notimpl_bs_sm_4,           \
		bs_notimpl_bs_sm_8, bs_notimpl_bs_sr_1, generic_armv4_bs_sr_2,        \
		bs_notimpl_bs_sr_4, bs_notimpl_bs_sr_8, bs_notimpl_bs_c_1,            \
		bs_notimpl_bs_c_2, bs_notimpl_bs_c_4, bs_notimpl_bs_c_8,              \
	}

// The three lines the PLD brings out, the sources they reach, and the
// port F pin whose interrupt source it is (-1: none).
const struct {
	int isairq, ep93xxirq, port_f_pin;
} isa_routing[] = {{5, 20, 1}, {6, 33, -1}, {7, 40, -1}};

} // namespace

struct bus_space isa_io_bs_tag = ISA_BS_TAG;
struct bus_space isa_mem_bs_tag = ISA_BS_TAG;

#undef ISA_BS_TAG

void
isa_io_init(vaddr_t iobase, vaddr_t membase)
{
	isa_io_vbase = iobase;
	isa_mem_vbase = membase;
	isa_io_bs_tag.bs_cookie = (void *)iobase;
	isa_mem_bs_tag.bs_cookie = (void *)membase;
	// Both limits are inclusive: 64 KiB of I/O ports and 1 MiB of memory. EX_NOCOALESCE keeps
	// neighbouring reservations as separate records.
	isaio_ex = extent_create("isaio", 0x0, 0xFFFF, isaio_ex_storage, sizeof(isaio_ex_storage),
	    EX_NOCOALESCE | EX_NOWAIT);
	isamem_ex = extent_create("isamem", 0x0, 0xFFFFF, isamem_ex_storage,
	    sizeof(isamem_ex_storage), EX_NOCOALESCE | EX_NOWAIT);
	if (isaio_ex == nullptr || isamem_ex == nullptr)
		panic("isa_io_init(): can't alloc extent maps");
}

void
isa_tsarm_init(vaddr_t iobase, vaddr_t membase)
{
	isa_io_init(iobase, membase);
}

void
isa_intr_init(void)
{
}

// One-way switch: nothing here clears it, so it must wait until the kernel allocator works.
void
isa_bs_mallocok(void)
{
	isa_mallocok = true;
}

vaddr_t
isa_io_data_vaddr(void)
{
	return isa_io_vbase;
}

vaddr_t
isa_mem_data_vaddr(void)
{
	return isa_mem_vbase;
}

int
isa_intr_alloc(isa_chipset_tag_t, int mask, int type, int *irq)
{
	if (type == IST_NONE)
		panic("intr_alloc: bogus type");
	// The lowest permitted line wins: a mask of 0xC0 gives 6. Nothing is recorded, so the same
	// mask gives the same line again. With none of bits 5 to 7 set, the result is 1 and *irq is
	// untouched.
	for (int i = 5; i <= 7; i++)
		if (mask & (1 << i)) {
			*irq = i;
			return 0;
		}
	return 1;
}

void *
isa_intr_establish(isa_chipset_tag_t, int irq, int, int level, int (*func)(void *), void *arg)
{
	for (const auto &r : isa_routing) {
		if (r.isairq != irq)
			continue;
		void *ih = ep93xx_intr_establish(r.ep93xxirq, level, func, arg);
		// A line that comes in on a port F pin keeps that pin an input,
		// out of the GPIO framework's hands.
		device_t gpio = ih != nullptr && r.port_f_pin >= 0 ?
		    device_find_by_xname("epgpio0") : nullptr;
		if (gpio != nullptr)
			epgpio_in((struct epgpio_softc *)device_private(gpio), EPGPIO_PORT_F,
			    r.port_f_pin);
		return ih;
	}
	return nullptr;
}

void
isa_intr_disestablish(isa_chipset_tag_t, void *cookie)
{
	ep93xx_intr_disestablish(cookie);
}

const struct evcnt *
isa_intr_evcnt(isa_chipset_tag_t, int)
{
	return nullptr;
}

const char *
isa_intr_typename(int type)
{
	switch (type) {
	case IST_NONE: return "none";
	case IST_PULSE: return "pulsed";
	case IST_EDGE: return "edge-triggered";
	case IST_LEVEL: return "level-triggered";
	}
	panic("isa_intr_typename: invalid type %d", type);
}

void
isa_attach_hook(device_t, device_t, struct isabus_attach_args *iba)
{
	iba->iba_ic = &isa_chipset_tag;
	// No newline: the text continues the line autoconfiguration has begun for the bus.
	printf(": PC/104 expansion bus");
}

void
isa_detach_hook(isa_chipset_tag_t, device_t)
{
}

// The board PLD's deferred step: allocation for the maps from now on,
// then the bus.
void
tspld_attach_isa(device_t self)
{
	struct isabus_attach_args iba = {};
	// Must precede config_found_ia, because drivers attached below it reserve their ranges through
	// these maps.
	isa_bs_mallocok();
	iba.iba_busname = "isa";
	iba.iba_iot = &isa_io_bs_tag;
	iba.iba_memt = &isa_mem_bs_tag;
	iba.iba_dmat = nullptr;
	iba.iba_ic = nullptr;
	config_found_ia(self, "isabus", &iba, isabusprint);
}
