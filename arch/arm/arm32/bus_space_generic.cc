// The generic bus-space accessors (handles are kernel virtual addresses)
// and the stubs that fill the slots a tag does not implement.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/bus.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/arm32/bus_space_access.h"

// Register access by kernel virtual address, plus panicking stubs for unimplemented slots. The
// public accessors pick a width through the small templates, which add the offset to the handle
// and end in bs_reg_read or bs_reg_write. Those two resolve the physical address, touch RAM
// directly and hand any other address to bs_bus_read or bs_bus_write. An address that does not
// resolve panics. This hook is the one piece of shared state, consulted only while the kernel pmap
// has no pm_l1.
bool (*bs_early_pa)(vaddr_t va, paddr_t *pa);

namespace {

// Before the kernel's pmap exists, a board whose initarm reaches its
// devices early resolves a handle its own way (through its device map).
bool
bs_reg_pa(vaddr_t va, paddr_t *pa)
{
	// The pmap is asked first, so the hook can only add translations, not override them. Once
	// pm_l1 is set, an unmapped address fails even if the hook is still installed.
	if (pmap_extract(pmap_kernel(), va, pa))
		return true;
	return bs_early_pa != nullptr && pmap_kernel()->pm_l1 == nullptr && bs_early_pa(va, pa);
}

} // namespace

// Width is in bytes: 1 and 2 are matched by name and any other value reads 32 bits. The result is
// zero-extended from the narrower types.
uint32_t
bs_reg_read(vaddr_t va, uint32_t width)
{
	paddr_t pa;
	if (!bs_reg_pa(va, &pa))
		panic("bus_space: no mapping at 0x%lx", (u_long)va);
	// One compare tests both ends of RAM: the subtraction is unsigned, so an address below the
	// base wraps to a huge value and fails the test.
	if (pa - hw_ram_base() < hw_ram_size()) {
		switch (width) {
		case 1: return *(volatile uint8_t *)va;
		case 2: return *(volatile uint16_t *)va;
		default: return *(volatile uint32_t *)va;
		}
	}
	return bs_bus_read((uint32_t)pa, width);
}

// Mirror of bs_reg_read: narrower widths store only the low bits of val.
void
bs_reg_write(vaddr_t va, uint32_t width, uint32_t val)
{
	paddr_t pa;
	if (!bs_reg_pa(va, &pa))
		panic("bus_space: no mapping at 0x%lx", (u_long)va);
	if (pa - hw_ram_base() < hw_ram_size()) {
		switch (width) {
		case 1: *(volatile uint8_t *)va = (uint8_t)val; break;
		case 2: *(volatile uint16_t *)va = (uint16_t)val; break;
		default: *(volatile uint32_t *)va = val; break;
		}
		// Without this return a RAM store would also go out as a bus write.
		return;
	}
	bs_bus_write((uint32_t)pa, width, val);
}


namespace {

// T sets the access width as well as the result type, so it must be named by the caller: nothing
// in the arguments lets it be deduced.
template <class T>
T
rd(bus_space_handle_t h, bus_size_t o)
{
	return (T)bs_reg_read(h + o, sizeof(T));
}

// Here T is deduced from the value, so the argument's type decides the width on the bus. Passing a
// plain int would make a 4-byte access.
template <class T>
void
wr(bus_space_handle_t h, bus_size_t o, T v)
{
	bs_reg_write(h + o, sizeof(T), v);
}

// Reads the same offset n times, as a FIFO register needs; only the buffer advances. A count of 0
// touches nothing.
template <class T>
void
rm(bus_space_handle_t h, bus_size_t o, T *buf, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		buf[i] = rd<T>(h, o);
}

template <class T>
void
wm(bus_space_handle_t h, bus_size_t o, const T *buf, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		wr<T>(h, o, buf[i]);
}

// Unlike rm, the offset advances with the buffer: with uint16_t, o = 0x10 and n = 3, it reads
// 0x10, 0x12 and 0x14.
template <class T>
void
rr(bus_space_handle_t h, bus_size_t o, T *buf, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		buf[i] = rd<T>(h, o + i * sizeof(T));
}

// Region write. It has its own name because wr is already the single-value write.
template <class T>
void
wrr(bus_space_handle_t h, bus_size_t o, const T *buf, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		wr<T>(h, o + i * sizeof(T), buf[i]);
}

// Stores one value into n consecutive registers, sizeof(T) bytes apart.
template <class T>
void
sr(bus_space_handle_t h, bus_size_t o, T v, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		wr<T>(h, o + i * sizeof(T), v);
}

} // namespace

// The leading tag argument is ignored by all the generic accessors; the handle alone locates the
// register.
uint8_t generic_bs_r_1(void *, bus_space_handle_t h, bus_size_t o) { return rd<uint8_t>(h, o); }
uint16_t generic_armv4_bs_r_2(void *, bus_space_handle_t h, bus_size_t o) { return rd<uint16_t>(h, o); }
uint32_t generic_bs_r_4(void *, bus_space_handle_t h, bus_size_t o) { return rd<uint32_t>(h, o); }
void generic_bs_w_1(void *, bus_space_handle_t h, bus_size_t o, uint8_t v) { wr(h, o, v); }
void generic_armv4_bs_w_2(void *, bus_space_handle_t h, bus_size_t o, uint16_t v) { wr(h, o, v); }
void generic_bs_w_4(void *, bus_space_handle_t h, bus_size_t o, uint32_t v) { wr(h, o, v); }

// The multi, region and set wrappers below name no width: it follows from the type of the buffer
// or value they pass on.
void
generic_bs_rm_1(void *, bus_space_handle_t h, bus_size_t o, uint8_t *b, bus_size_t n)
{
	rm(h, o, b, n);
}
void
generic_armv4_bs_rm_2(void *, bus_space_handle_t h, bus_size_t o, uint16_t *b, bus_size_t n)
{
	rm(h, o, b, n);
}
void
generic_bs_rm_4(void *, bus_space_handle_t h, bus_size_t o, uint32_t *b, bus_size_t n)
{
	rm(h, o, b, n);
}
void
generic_bs_wm_1(void *, bus_space_handle_t h, bus_size_t o, const uint8_t *b, bus_size_t n)
{
	wm(h, o, b, n);
}
void
generic_armv4_bs_wm_2(void *, bus_space_handle_t h, bus_size_t o, const uint16_t *b, bus_size_t n)
{
	wm(h, o, b, n);
}
void
generic_bs_wm_4(void *, bus_space_handle_t h, bus_size_t o, const uint32_t *b, bus_size_t n)
{
	wm(h, o, b, n);
}
void
generic_bs_rr_1(void *, bus_space_handle_t h, bus_size_t o, uint8_t *b, bus_size_t n)
{
	rr(h, o, b, n);
}
void
generic_armv4_bs_rr_2(void *, bus_space_handle_t h, bus_size_t o, uint16_t *b, bus_size_t n)
{
	rr(h, o, b, n);
}
void
generic_bs_rr_4(void *, bus_space_handle_t h, bus_size_t o, uint32_t *b, bus_size_t n)
{
	rr(h, o, b, n);
}
void
generic_bs_wr_1(void *, bus_space_handle_t h, bus_size_t o, const uint8_t *b, bus_size_t n)
{
	wrr(h, o, b, n);
}
void
generic_armv4_bs_wr_2(void *, bus_space_handle_t h, bus_size_t o, const uint16_t *b, bus_size_t n)
{
	wrr(h, o, b, n);
}
void
generic_bs_wr_4(void *, bus_space_handle_t h, bus_size_t o, const uint32_t *b, bus_size_t n)
{
	wrr(h, o, b, n);
}
void
generic_bs_sr_1(void *, bus_space_handle_t h, bus_size_t o, uint8_t v, bus_size_t n)
{
	sr(h, o, v, n);
}
void
generic_armv4_bs_sr_2(void *, bus_space_handle_t h, bus_size_t o, uint16_t v, bus_size_t n)
{
	sr(h, o, v, n);
}
void
generic_bs_sr_4(void *, bus_space_handle_t h, bus_size_t o, uint32_t v, bus_size_t n)
{
	sr(h, o, v, n);
}

// Overlapping ranges copy correctly: from the end when the source is below.
void
generic_armv4_bs_c_2(void *, bus_space_handle_t h1, bus_size_t o1, bus_space_handle_t h2,
    bus_size_t o2, bus_size_t n)
{
	// Handles and offsets are summed before comparing, so overlap is handled even when the two
	// ranges come through different handles.
	const vaddr_t src = h1 + o1, dst = h2 + o2;
	// With src 0x100, dst 0x102 and n = 3, the copies run 0x104 to 0x106, 0x102 to 0x104, 0x100 to
	// 0x102. Going upwards would overwrite 0x102 before it was read.
	if (src < dst) {
		// The test comes before the decrement, so the unsigned index stops after 0 and n = 0
		// copies nothing.
		for (bus_size_t i = n; i-- > 0;)
			wr<uint16_t>(dst, 2 * i, rd<uint16_t>(src, 2 * i));
	} else {
		for (bus_size_t i = 0; i < n; i++)
			wr<uint16_t>(dst, 2 * i, rd<uint16_t>(src, 2 * i));
	}
}

// The stubs keep their register arguments where the panic message points.
[[noreturn]] static void
bs_notimpl(const char *name, u_long a0, u_long a1, u_long a2, u_long a3)
{
	// Volatile makes the stores happen although nothing here reads the array back. It stays valid
	// for inspection because this frame is never left.
	volatile u_long args[4] = {a0, a1, a2, a3};
	panic("bs_notimpl_%s: args at %p", name, (void *)args);
}

paddr_t
bs_notimpl_bs_mmap(void *c, bus_addr_t a, off_t o, int p, int f)
{
	bs_notimpl("mmap", (u_long)c, a, (u_long)o, (u_long)p);
}

// The width is pasted into the function name and into the message: NI_R(4, uint32_t) defines
// bs_notimpl_bs_r_4, which reports "r_4". No return statement is needed because bs_notimpl is
// noreturn.
#define NI_R(sz, type)                                                        \
	type bs_notimpl_bs_r_##sz(void *c, bus_space_handle_t h, bus_size_t o)  \
	{                                                                     \
		bs_notimpl("r_" #sz, (u_long)c, h, o, 0);                       \
	}
#define NI_W(sz, type)                                                        \
	void bs_notimpl_bs_w_##sz(void *c, bus_space_handle_t h, bus_size_t o, type v) \
	{                                                                     \
		bs_notimpl("w_" #sz, (u_long)c, h, o, (u_long)v);               \
	}
// Only four values are kept, so the buffer pointer is recorded and the count is dropped. The type
// carries the const for the write kinds.
#define NI_BUF(kind, sz, type)                                                \
	void bs_notimpl_bs_##kind##_##sz(void *c, bus_space_handle_t h, bus_size_t o, \
	    type *b, bus_size_t)                                              \
	{                                                                     \
		bs_notimpl(#kind "_" #sz, (u_long)c, h, o, (u_long)b);          \
	}
#define NI_VAL(kind, sz, type)                                                \
	void bs_notimpl_bs_##kind##_##sz(void *c, bus_space_handle_t h, bus_size_t o, \
	    type v, bus_size_t)                                               \
	{                                                                     \
		bs_notimpl(#kind "_" #sz, (u_long)c, h, o, (u_long)v);          \
	}
// Keeps the source handle and offset and the destination handle; the destination offset and count
// do not fit.
#define NI_C(sz)                                                              \
	void bs_notimpl_bs_c_##sz(void *c, bus_space_handle_t h1, bus_size_t o1, \
	    bus_space_handle_t h2, bus_size_t, bus_size_t)                    \
	{                                                                     \
		bs_notimpl("c_" #sz, (u_long)c, h1, o1, h2);                    \
	}

// Each macro expands to a whole function definition, hence no semicolons between them.
NI_R(1, uint8_t) NI_R(2, uint16_t) NI_R(4, uint32_t) NI_R(8, uint64_t)
NI_W(1, uint8_t) NI_W(2, uint16_t) NI_W(4, uint32_t) NI_W(8, uint64_t)
NI_BUF(rm, 1, uint8_t) NI_BUF(rm, 2, uint16_t) NI_BUF(rm, 4, uint32_t) NI_BUF(rm, 8, uint64_t)
NI_BUF(rr, 1, uint8_t) NI_BUF(rr, 2, uint16_t) NI_BUF(rr, 4, uint32_t) NI_BUF(rr, 8, uint64_t)
NI_BUF(wm, 1, const uint8_t) NI_BUF(wm, 2, const uint16_t)
NI_BUF(wm, 4, const uint32_t) NI_BUF(wm, 8, const uint64_t)
NI_BUF(wr, 1, const uint8_t) NI_BUF(wr, 2, const uint16_t)
NI_BUF(wr, 4, const uint32_t) NI_BUF(wr, 8, const uint64_t)
NI_VAL(sm, 1, uint8_t) NI_VAL(sm, 2, uint16_t) NI_VAL(sm, 4, uint32_t) NI_VAL(sm, 8, uint64_t)
NI_VAL(sr, 1, uint8_t) NI_VAL(sr, 2, uint16_t) NI_VAL(sr, 4, uint32_t) NI_VAL(sr, 8, uint64_t)
NI_C(1) NI_C(2) NI_C(4) NI_C(8)
