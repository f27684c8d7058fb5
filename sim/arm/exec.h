// Shared pieces of the ARM and Thumb interpreters: exceptions, flags and
// memory accesses with the TLB fast path.
#pragma once

#include <cstring>
#include <type_traits>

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
	uint8_t *host = write ? e.whost : e.rhost;
	if (e.tag != ((va & ~0x3ffu) | 1) || host == nullptr)
		return nullptr;
	return host + (va & 0x3ff);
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

// A handler taking the extracted operand fields.
using OpHandler = void (*)(Core &c, const Decoded &d);

// The step of an instruction that neither reads r15 nor moves pc nor ends
// the batch: it leaves r[15] and pc to whoever needs them, and sets pc
// only when the chain ends. AL: the condition is always.
template <OpHandler F, bool AL>
[[gnu::noinline]] void
arm_step_plain(Core &c, Decoded *d, uint32_t pc, uint32_t left)
{
	if (AL || cond_pass(c, d->insn >> 28))
		F(c, *d);
	if (left == 1) {
		c.pc = pc + 4;
		c.chain_left = 0;
		return;
	}
	d[1].fn(c, d + 1, pc + 4, left - 1);
}

// The step of handler F (a Handler or an OpHandler). Sequential flow
// chains on, and so does a branch back within the 1 KiB block; a chain
// never runs past its allowance, which bounds its depth. STOPS says
// whether F may end the batch (c.stop is clear whenever a step starts).
template <auto F, bool STOPS = true>
[[gnu::noinline]] void
arm_step(Core &c, Decoded *d, uint32_t pc, uint32_t left)
{
	uint32_t i = d->insn;
	c.r[15] = pc + 8;
	c.pc = pc + 4;
	if (i >= 0xe0000000u || cond_pass(c, i >> 28)) {
		if constexpr (std::is_same_v<decltype(F), OpHandler>)
			F(c, *d);
		else
			F(c, i);
	}
	if ((STOPS && c.stop) || left == 1) {
		c.chain_left = left - 1;
		return;
	}
	uint32_t npc = c.pc;
	if (npc == pc + 4) {
		d[1].fn(c, d + 1, npc, left - 1);
		return;
	}
	if (npc <= pc && (npc & ~0x3ffu) == (pc & ~0x3ffu)) {
		Decoded *t = d - ((pc - npc) >> 2);
		t->fn(c, t, npc, left - 1);
		return;
	}
	c.chain_left = left - 1;
}

// A handler with a fast path F that never ends the batch and, when F
// declines, the general form G.
using FastHandler = bool (*)(Core &c, uint32_t insn);
template <FastHandler F, Handler G>
void
arm_step_fast(Core &c, Decoded *d, uint32_t pc, uint32_t left)
{
	uint32_t i = d->insn;
	c.r[15] = pc + 8;
	c.pc = pc + 4;
	if ((i >= 0xe0000000u || cond_pass(c, i >> 28)) && !F(c, i)) {
		arm_step<G>(c, d, pc, left);
		return;
	}
	if (left == 1) {
		c.chain_left = 0;
		return;
	}
	d[1].fn(c, d + 1, pc + 4, left - 1);
}

template <Handler F>
void
thumb_step(Core &c, Decoded *d, uint32_t pc, uint32_t left)
{
	c.r[15] = pc + 4;
	c.pc = pc + 2;
	F(c, d->insn);
	if (c.stop || left == 1) {
		c.chain_left = left - 1;
		return;
	}
	uint32_t npc = c.pc;
	if (npc == pc + 2) {
		d[1].fn(c, d + 1, npc, left - 1);
		return;
	}
	if (npc <= pc && (npc & ~0x3ffu) == (pc & ~0x3ffu)) {
		Decoded *t = d - ((pc - npc) >> 1);
		t->fn(c, t, npc, left - 1);
		return;
	}
	c.chain_left = left - 1;
}

} // namespace sim::arm
