// Shared pieces of the ARM and Thumb interpreters: exceptions, flags and
// memory accesses with the TLB fast path.
#pragma once

#include <cstring>

#include "sim/arm/core.h"
#include "sys/hw.h"

namespace sim::arm {

inline void
raise(Core &c, uint32_t exc, uint32_t lr)
{
	c.exc = exc;
	c.exc_lr = lr;
	c.stop = true;
}

// The address of the executing instruction.
inline uint32_t
cur_pc(const Core &c)
{
	return c.r[15] - (c.thumb() ? 4 : 8);
}

inline void
raise_undef(Core &c, uint32_t insn)
{
	c.exc_insn = insn;
	raise(c, HW_EXC_UNDEF, cur_pc(c) + (c.thumb() ? 2 : 4));
}

inline void
raise_dabt(Core &c, uint32_t fsr, uint32_t far)
{
	c.exc_fsr = fsr;
	c.exc_far = far;
	raise(c, HW_EXC_DABT, cur_pc(c) + 8);
}

constexpr uint16_t
cond_mask(unsigned cond)
{
	uint16_t m = 0;
	for (unsigned f = 0; f < 16; f++) {
		bool n = f & 8, z = f & 4, cf = f & 2, v = f & 1, ok = false;
		switch (cond) {
		case 0: ok = z; break;
		case 1: ok = !z; break;
		case 2: ok = cf; break;
		case 3: ok = !cf; break;
		case 4: ok = n; break;
		case 5: ok = !n; break;
		case 6: ok = v; break;
		case 7: ok = !v; break;
		case 8: ok = cf && !z; break;
		case 9: ok = !cf || z; break;
		case 10: ok = n == v; break;
		case 11: ok = n != v; break;
		case 12: ok = !z && n == v; break;
		case 13: ok = z || n != v; break;
		default: ok = true; break;
		}
		if (ok)
			m |= (uint16_t)(1u << f);
	}
	return m;
}

struct CondTable {
	uint16_t m[16];
	constexpr CondTable() : m()
	{
		for (unsigned i = 0; i < 16; i++)
			m[i] = cond_mask(i);
	}
};
inline constexpr CondTable kCond;

inline bool
cond_pass(const Core &c, uint32_t cond)
{
	return (kCond.m[cond] >> (c.nzcv >> 28)) & 1;
}

inline uint32_t
flag_c(const Core &c)
{
	return (c.nzcv >> 29) & 1;
}

inline void
set_nz(Core &c, uint32_t res)
{
	c.nzcv = (c.nzcv & (PSR_C | PSR_V)) | (res & PSR_N) | (res == 0 ? PSR_Z : 0);
}

inline void
set_nzc(Core &c, uint32_t res, uint32_t carry)
{
	c.nzcv = (c.nzcv & PSR_V) | (res & PSR_N) | (res == 0 ? PSR_Z : 0) | (carry << 29);
}

inline void
set_nzcv(Core &c, uint32_t res, uint32_t carry, uint32_t ovf)
{
	c.nzcv = (res & PSR_N) | (res == 0 ? PSR_Z : 0) | (carry << 29) | (ovf << 28);
}

// a + b + cin with flags.
inline uint32_t
add_flags(Core &c, uint32_t a, uint32_t b, uint32_t cin)
{
	uint64_t wide = (uint64_t)a + b + cin;
	uint32_t res = (uint32_t)wide;
	set_nzcv(c, res, (uint32_t)(wide >> 32), ((a ^ res) & (b ^ res)) >> 31);
	return res;
}

// a - b - !cin, as a + ~b + cin.
inline uint32_t
sub_flags(Core &c, uint32_t a, uint32_t b, uint32_t cin)
{
	return add_flags(c, a, ~b, cin);
}

// Branch with interworking: bit 0 selects Thumb.
inline void
branch_x(Core &c, uint32_t target)
{
	if (target & 1) {
		if (!c.thumb()) {
			c.psr_rest |= PSR_T;
			c.stop = true;
		}
		c.pc = target & ~1u;
	} else {
		if (c.thumb()) {
			c.psr_rest &= ~PSR_T;
			c.stop = true;
		}
		c.pc = target & ~3u;
	}
}

// Slow paths (core.cc): MMU off, TLB miss, faults, devices, alignment.
// On a fault they raise the data abort and return false.
bool mem_read_slow(Core &c, uint32_t va, uint32_t size, uint32_t *val);
bool mem_write_slow(Core &c, uint32_t va, uint32_t size, uint32_t val);

inline uint8_t *
fast_ptr(Core &c, uint32_t va, bool write)
{
	TlbEntry &e = c.tlb[(va >> 10) & (TLB_ENTRIES - 1)];
	if (e.tag != ((va & ~0x3ffu) | 1) || e.host == nullptr || (write ? e.wfault : e.rfault))
		return nullptr;
	return e.host + (va & 0x3ff);
}

inline bool
rd32(Core &c, uint32_t va, uint32_t *v)
{
	uint8_t *p;
	if (!(va & 3) && (p = fast_ptr(c, va, false)) != nullptr) {
		memcpy(v, p, 4);
		return true;
	}
	return mem_read_slow(c, va, 4, v);
}

inline bool
rd16(Core &c, uint32_t va, uint32_t *v)
{
	uint8_t *p;
	if (!(va & 1) && (p = fast_ptr(c, va, false)) != nullptr) {
		uint16_t h;
		memcpy(&h, p, 2);
		*v = h;
		return true;
	}
	return mem_read_slow(c, va, 2, v);
}

inline bool
rd8(Core &c, uint32_t va, uint32_t *v)
{
	uint8_t *p = fast_ptr(c, va, false);
	if (p != nullptr) {
		*v = *p;
		return true;
	}
	return mem_read_slow(c, va, 1, v);
}

inline bool
wr32(Core &c, uint32_t va, uint32_t v)
{
	uint8_t *p;
	if (!(va & 3) && (p = fast_ptr(c, va, true)) != nullptr) {
		memcpy(p, &v, 4);
		return true;
	}
	return mem_write_slow(c, va, 4, v);
}

inline bool
wr16(Core &c, uint32_t va, uint32_t v)
{
	uint8_t *p;
	if (!(va & 1) && (p = fast_ptr(c, va, true)) != nullptr) {
		uint16_t h = (uint16_t)v;
		memcpy(p, &h, 2);
		return true;
	}
	return mem_write_slow(c, va, 2, v);
}

inline bool
wr8(Core &c, uint32_t va, uint32_t v)
{
	uint8_t *p = fast_ptr(c, va, true);
	if (p != nullptr) {
		*p = (uint8_t)v;
		return true;
	}
	return mem_write_slow(c, va, 1, v);
}

} // namespace sim::arm
