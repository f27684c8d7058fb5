/*
 * Lets one driver run on differently wired buses by sending its register accesses through function
 * pointers. A driver maps a region with bus_space_map, passes the resulting handle and an offset
 * to the read and write wrappers, and gives the region back with bus_space_unmap. The wrappers do
 * no checking of their own, so a slot must hold a function before it is used. The generic
 * accessors and the panicking stubs have the same signatures as the slots, so a tag can be
 * assembled from them directly.
 */
#ifndef _SYS_BUS_H_
#define _SYS_BUS_H_

// Bus space: drivers reach device registers through a tag's methods with a
// handle and an offset, never directly. A tag is a record of methods; each
// method gets the tag's cookie first.

#include "sys/types.h"

// Addresses, sizes and handles are all plain u_long, so the compiler will not notice when two of
// them are swapped in a call.
typedef u_long bus_addr_t;
typedef u_long bus_size_t;
// Opaque to drivers: its meaning belongs to the tag that produced it, so a handle must go back to
// that same tag.
typedef u_long bus_space_handle_t;
typedef struct bus_space *bus_space_tag_t;
// Declared here with an incomplete struct, so code can hold and pass a DMA tag without the
// definition in sys/bus_dma.h.
typedef struct arm32_bus_dma_tag *bus_dma_tag_t;

// Separate bits, to be ORed into the flags of bus_space_map. BUS_SPACE_MAP_LINEAR asks for a
// mapping that may be reached through an ordinary pointer, which is what bs_vaddr relies on.
enum : int {
	BUS_SPACE_MAP_CACHEABLE = 0x01,
	BUS_SPACE_MAP_LINEAR = 0x02,
	BUS_SPACE_MAP_PREFETCHABLE = 0x04,
};

// May be ORed together to order reads and writes in one call.
enum : int {
	BUS_SPACE_BARRIER_READ = 0x01,
	BUS_SPACE_BARRIER_WRITE = 0x02,
};

// In the slot names, r and w move one item, rm and wm move many items through one offset, rr and
// wr walk consecutive offsets, sm and sr store one repeated value in those two ways, and c copies
// between regions. The digit is the item width in bytes.
struct bus_space {
	// Handed to the methods untouched by the wrappers, so several tags can share functions and
	// differ in this pointer.
	void	*bs_cookie;

	int	(*bs_map)(void *, bus_addr_t, bus_size_t, int, bus_space_handle_t *);
	void	(*bs_unmap)(void *, bus_space_handle_t, bus_size_t);
	// Takes the parent handle, an offset and a size, and yields a handle for that part. The parent
	// mapping has to outlive it.
	int	(*bs_subregion)(void *, bus_space_handle_t, bus_size_t, bus_size_t,
		    bus_space_handle_t *);
	// Unlike bs_map, which is given an address, this picks one between the two limits, honouring
	// size, alignment and boundary, and returns both address and handle. Pair it with bs_free, and
	// bs_map with bs_unmap.
	int	(*bs_alloc)(void *, bus_addr_t, bus_addr_t, bus_size_t, bus_size_t,
		    bus_size_t, int, bus_addr_t *, bus_space_handle_t *);
	void	(*bs_free)(void *, bus_space_handle_t, bus_size_t);
	void	*(*bs_vaddr)(void *, bus_space_handle_t);
	paddr_t	(*bs_mmap)(void *, bus_addr_t, off_t, int, int);
	void	(*bs_barrier)(void *, bus_space_handle_t, bus_size_t, bus_size_t, int);

	uint8_t	 (*bs_r_1)(void *, bus_space_handle_t, bus_size_t);
	uint16_t (*bs_r_2)(void *, bus_space_handle_t, bus_size_t);
	uint32_t (*bs_r_4)(void *, bus_space_handle_t, bus_size_t);
	uint64_t (*bs_r_8)(void *, bus_space_handle_t, bus_size_t);

	// The last argument counts items, not bytes: bs_rm_2 with a count of 8 fills 16 bytes of the
	// buffer. Repeating one offset suits a data register that feeds a FIFO.
	void	(*bs_rm_1)(void *, bus_space_handle_t, bus_size_t, uint8_t *, bus_size_t);
	void	(*bs_rm_2)(void *, bus_space_handle_t, bus_size_t, uint16_t *, bus_size_t);
	void	(*bs_rm_4)(void *, bus_space_handle_t, bus_size_t, uint32_t *, bus_size_t);
	void	(*bs_rm_8)(void *, bus_space_handle_t, bus_size_t, uint64_t *, bus_size_t);

	// The offset advances by the item width: bs_rr_4 at offset 0x10 with a count of 3 covers 0x10,
	// 0x14 and 0x18.
	void	(*bs_rr_1)(void *, bus_space_handle_t, bus_size_t, uint8_t *, bus_size_t);
	void	(*bs_rr_2)(void *, bus_space_handle_t, bus_size_t, uint16_t *, bus_size_t);
	void	(*bs_rr_4)(void *, bus_space_handle_t, bus_size_t, uint32_t *, bus_size_t);
	void	(*bs_rr_8)(void *, bus_space_handle_t, bus_size_t, uint64_t *, bus_size_t);

	void	(*bs_w_1)(void *, bus_space_handle_t, bus_size_t, uint8_t);
	void	(*bs_w_2)(void *, bus_space_handle_t, bus_size_t, uint16_t);
	void	(*bs_w_4)(void *, bus_space_handle_t, bus_size_t, uint32_t);
	void	(*bs_w_8)(void *, bus_space_handle_t, bus_size_t, uint64_t);

	void	(*bs_wm_1)(void *, bus_space_handle_t, bus_size_t, const uint8_t *, bus_size_t);
	void	(*bs_wm_2)(void *, bus_space_handle_t, bus_size_t, const uint16_t *, bus_size_t);
	void	(*bs_wm_4)(void *, bus_space_handle_t, bus_size_t, const uint32_t *, bus_size_t);
	void	(*bs_wm_8)(void *, bus_space_handle_t, bus_size_t, const uint64_t *, bus_size_t);

	void	(*bs_wr_1)(void *, bus_space_handle_t, bus_size_t, const uint8_t *, bus_size_t);
	void	(*bs_wr_2)(void *, bus_space_handle_t, bus_size_t, const uint16_t *, bus_size_t);
	void	(*bs_wr_4)(void *, bus_space_handle_t, bus_size_t, const uint32_t *, bus_size_t);
	void	(*bs_wr_8)(void *, bus_space_handle_t, bus_size_t, const uint64_t *, bus_size_t);

	void	(*bs_sm_1)(void *, bus_space_handle_t, bus_size_t, uint8_t, bus_size_t);
	void	(*bs_sm_2)(void *, bus_space_handle_t, bus_size_t, uint16_t, bus_size_t);
	void	(*bs_sm_4)(void *, bus_space_handle_t, bus_size_t, uint32_t, bus_size_t);
	void	(*bs_sm_8)(void *, bus_space_handle_t, bus_size_t, uint64_t, bus_size_t);

	void	(*bs_sr_1)(void *, bus_space_handle_t, bus_size_t, uint8_t, bus_size_t);
	void	(*bs_sr_2)(void *, bus_space_handle_t, bus_size_t, uint16_t, bus_size_t);
	void	(*bs_sr_4)(void *, bus_space_handle_t, bus_size_t, uint32_t, bus_size_t);
	void	(*bs_sr_8)(void *, bus_space_handle_t, bus_size_t, uint64_t, bus_size_t);

	// Source handle and offset come first, then destination handle and offset, then the item
	// count.
	void	(*bs_c_1)(void *, bus_space_handle_t, bus_size_t, bus_space_handle_t,
		    bus_size_t, bus_size_t);
	void	(*bs_c_2)(void *, bus_space_handle_t, bus_size_t, bus_space_handle_t,
		    bus_size_t, bus_size_t);
	void	(*bs_c_4)(void *, bus_space_handle_t, bus_size_t, bus_space_handle_t,
		    bus_size_t, bus_size_t);
	void	(*bs_c_8)(void *, bus_space_handle_t, bus_size_t, bus_space_handle_t,
		    bus_size_t, bus_size_t);
};
// One cookie, eight mapping and barrier slots, and nine access kinds in four widths: 1 + 8 + 36 =
// 45. A slot added or dropped stops the build here, a reminder that tags filled in by position
// must change too.
static_assert(sizeof(struct bus_space) == 45 * sizeof(void *));

// Passes back the method's result, zero meaning success by bus_space convention; *h should not be
// used after a failure.
inline int
bus_space_map(bus_space_tag_t t, bus_addr_t a, bus_size_t s, int f, bus_space_handle_t *h)
{
	return t->bs_map(t->bs_cookie, a, s, f, h);
}
// Pass the size given to bus_space_map, since the handle alone need not reveal it.
inline void
bus_space_unmap(bus_space_tag_t t, bus_space_handle_t h, bus_size_t s)
{
	t->bs_unmap(t->bs_cookie, h, s);
}
// Lets a driver address one block of a device from offset 0, without adding the block's base to
// its register numbers.
inline int
bus_space_subregion(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o, bus_size_t s,
    bus_space_handle_t *nh)
{
	return t->bs_subregion(t->bs_cookie, h, o, s, nh);
}
// The generic accessors contain no barriers, so a driver that depends on the order of its accesses
// has to ask for it here, naming the offset and length concerned.
inline void
bus_space_barrier(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o, bus_size_t l, int f)
{
	t->bs_barrier(t->bs_cookie, h, o, l, f);
}
// The offset is passed on unscaled, and the tag's method applies any stride. Where registers lie 4
// bytes apart, offset 3 is found 12 bytes from the base, yet the driver still writes 3.
inline uint8_t
bus_space_read_1(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o)
{
	return t->bs_r_1(t->bs_cookie, h, o);
}
// The width in the name selects the slot, so it has to match the width the device register
// expects; a tag may implement one width and stub another.
inline uint16_t
bus_space_read_2(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o)
{
	return t->bs_r_2(t->bs_cookie, h, o);
}
inline uint32_t
bus_space_read_4(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o)
{
	return t->bs_r_4(t->bs_cookie, h, o);
}
// Writes return nothing, so a caller learns of a device problem by reading a status register, not
// from this call.
inline void
bus_space_write_1(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o, uint8_t v)
{
	t->bs_w_1(t->bs_cookie, h, o, v);
}
inline void
bus_space_write_2(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o, uint16_t v)
{
	t->bs_w_2(t->bs_cookie, h, o, v);
}
inline void
bus_space_write_4(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o, uint32_t v)
{
	t->bs_w_4(t->bs_cookie, h, o, v);
}

// Generic accessors for handles that are kernel virtual addresses, byte
// offsets, no barriers and no byte swapping.
uint8_t	generic_bs_r_1(void *, bus_space_handle_t, bus_size_t);
// Halfword load and store instructions arrived with ARMv4, hence the prefix on the 2-byte
// versions.
uint16_t generic_armv4_bs_r_2(void *, bus_space_handle_t, bus_size_t);
uint32_t generic_bs_r_4(void *, bus_space_handle_t, bus_size_t);
void	generic_bs_w_1(void *, bus_space_handle_t, bus_size_t, uint8_t);
void	generic_armv4_bs_w_2(void *, bus_space_handle_t, bus_size_t, uint16_t);
void	generic_bs_w_4(void *, bus_space_handle_t, bus_size_t, uint32_t);
void	generic_bs_rm_1(void *, bus_space_handle_t, bus_size_t, uint8_t *, bus_size_t);
void	generic_armv4_bs_rm_2(void *, bus_space_handle_t, bus_size_t, uint16_t *, bus_size_t);
void	generic_bs_rm_4(void *, bus_space_handle_t, bus_size_t, uint32_t *, bus_size_t);
void	generic_bs_wm_1(void *, bus_space_handle_t, bus_size_t, const uint8_t *, bus_size_t);
void	generic_armv4_bs_wm_2(void *, bus_space_handle_t, bus_size_t, const uint16_t *,
	    bus_size_t);
void	generic_bs_wm_4(void *, bus_space_handle_t, bus_size_t, const uint32_t *, bus_size_t);
void	generic_bs_rr_1(void *, bus_space_handle_t, bus_size_t, uint8_t *, bus_size_t);
void	generic_armv4_bs_rr_2(void *, bus_space_handle_t, bus_size_t, uint16_t *, bus_size_t);
void	generic_bs_rr_4(void *, bus_space_handle_t, bus_size_t, uint32_t *, bus_size_t);
void	generic_bs_wr_1(void *, bus_space_handle_t, bus_size_t, const uint8_t *, bus_size_t);
void	generic_armv4_bs_wr_2(void *, bus_space_handle_t, bus_size_t, const uint16_t *,
	    bus_size_t);
void	generic_bs_wr_4(void *, bus_space_handle_t, bus_size_t, const uint32_t *, bus_size_t);
void	generic_bs_sr_1(void *, bus_space_handle_t, bus_size_t, uint8_t, bus_size_t);
void	generic_armv4_bs_sr_2(void *, bus_space_handle_t, bus_size_t, uint16_t, bus_size_t);
void	generic_bs_sr_4(void *, bus_space_handle_t, bus_size_t, uint32_t, bus_size_t);
// The one generic copy is for 2-byte items; a tag needs some other function, or a stub, in its
// remaining bs_c slots.
void	generic_armv4_bs_c_2(void *, bus_space_handle_t, bus_size_t, bus_space_handle_t,
	    bus_size_t, bus_size_t);

// Stubs for the slots a tag does not implement: each panics with its name.
paddr_t	bs_notimpl_bs_mmap(void *, bus_addr_t, off_t, int, int);
// A stub keeps a slot from being null, so an unsupported access stops with a named panic instead
// of a jump through address zero.
uint8_t	bs_notimpl_bs_r_1(void *, bus_space_handle_t, bus_size_t);
uint16_t bs_notimpl_bs_r_2(void *, bus_space_handle_t, bus_size_t);
uint32_t bs_notimpl_bs_r_4(void *, bus_space_handle_t, bus_size_t);
uint64_t bs_notimpl_bs_r_8(void *, bus_space_handle_t, bus_size_t);
void	bs_notimpl_bs_w_1(void *, bus_space_handle_t, bus_size_t, uint8_t);
void	bs_notimpl_bs_w_2(void *, bus_space_handle_t, bus_size_t, uint16_t);
void	bs_notimpl_bs_w_4(void *, bus_space_handle_t, bus_size_t, uint32_t);
void	bs_notimpl_bs_w_8(void *, bus_space_handle_t, bus_size_t, uint64_t);
// Declares a stub that takes a buffer pointer. BS_NOTIMPL_BUF(rm, 1, uint8_t) becomes
// bs_notimpl_bs_rm_1 with a uint8_t * argument; the write kinds pass a const type to match their
// slots.
#define BS_NOTIMPL_BUF(kind, sz, type)                                              \
	void bs_notimpl_bs_##kind##_##sz(void *, bus_space_handle_t, bus_size_t, type *, \
	    bus_size_t);
// The same for the sm and sr kinds, whose fourth argument is a value rather than a pointer.
#define BS_NOTIMPL_VAL(kind, sz, type)                                              \
	void bs_notimpl_bs_##kind##_##sz(void *, bus_space_handle_t, bus_size_t, type,   \
	    bus_size_t);
// Six kinds in four widths give 24 declarations. The macros end their own semicolons, so none
// follow here.
BS_NOTIMPL_BUF(rm, 1, uint8_t) BS_NOTIMPL_BUF(rm, 2, uint16_t)
BS_NOTIMPL_BUF(rm, 4, uint32_t) BS_NOTIMPL_BUF(rm, 8, uint64_t)
BS_NOTIMPL_BUF(rr, 1, uint8_t) BS_NOTIMPL_BUF(rr, 2, uint16_t)
BS_NOTIMPL_BUF(rr, 4, uint32_t) BS_NOTIMPL_BUF(rr, 8, uint64_t)
BS_NOTIMPL_BUF(wm, 1, const uint8_t) BS_NOTIMPL_BUF(wm, 2, const uint16_t)
BS_NOTIMPL_BUF(wm, 4, const uint32_t) BS_NOTIMPL_BUF(wm, 8, const uint64_t)
BS_NOTIMPL_BUF(wr, 1, const uint8_t) BS_NOTIMPL_BUF(wr, 2, const uint16_t)
BS_NOTIMPL_BUF(wr, 4, const uint32_t) BS_NOTIMPL_BUF(wr, 8, const uint64_t)
BS_NOTIMPL_VAL(sm, 1, uint8_t) BS_NOTIMPL_VAL(sm, 2, uint16_t)
BS_NOTIMPL_VAL(sm, 4, uint32_t) BS_NOTIMPL_VAL(sm, 8, uint64_t)
BS_NOTIMPL_VAL(sr, 1, uint8_t) BS_NOTIMPL_VAL(sr, 2, uint16_t)
BS_NOTIMPL_VAL(sr, 4, uint32_t) BS_NOTIMPL_VAL(sr, 8, uint64_t)
#undef BS_NOTIMPL_BUF
#undef BS_NOTIMPL_VAL
void	bs_notimpl_bs_c_1(void *, bus_space_handle_t, bus_size_t, bus_space_handle_t,
	    bus_size_t, bus_size_t);
void	bs_notimpl_bs_c_2(void *, bus_space_handle_t, bus_size_t, bus_space_handle_t,
	    bus_size_t, bus_size_t);
void	bs_notimpl_bs_c_4(void *, bus_space_handle_t, bus_size_t, bus_space_handle_t,
	    bus_size_t, bus_size_t);
void	bs_notimpl_bs_c_8(void *, bus_space_handle_t, bus_size_t, bus_space_handle_t,
	    bus_size_t, bus_size_t);

// Block I/O for 16-bit devices on the low half of a 32-bit bus word; the
// port is a kernel virtual address.
void	read_multi_1(vaddr_t port, uint8_t *buf, int count);
// Like its neighbours it takes an address instead of a tag and handle, so the tag's methods, and
// any offset scaling they do, are bypassed.
void	write_multi_1(vaddr_t port, const uint8_t *buf, int count);
void	insw(vaddr_t port, void *buf, int count);
void	outsw(vaddr_t port, const void *buf, int count);
void	insw16(vaddr_t port, void *buf, int count);
void	outsw16(vaddr_t port, const void *buf, int count);
void	inswm8(vaddr_t port, void *buf, int count);
void	outswm8(vaddr_t port, const void *buf, int count);

// The main bus: registers at a 4-byte stride.
extern struct bus_space mainbus_bs_tag;

#endif
