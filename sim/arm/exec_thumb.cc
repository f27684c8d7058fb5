// Thumb-state instructions of ARMv5TE. BL and BLX are two halfwords, each
// executed on its own as the core does.

#include "sim/arm/exec.h"

namespace sim::arm {

// Returns v shifted and stores the shifter's carry out through co. The types used below are 0 for
// LSL, 1 for LSR, 2 for ASR and 3 for ROR.
uint32_t shift_reg(const Core &c, uint32_t v, uint32_t type, uint32_t n, uint32_t *co);

namespace {

inline uint32_t
lo3(uint32_t i, uint32_t at)
{
	return (i >> at) & 7;
}

void
t_undef(Core &c, uint32_t i)
{
	raise_undef(c, i);
}

void
t_shift_imm(Core &c, uint32_t i)
{
	uint32_t op = (i >> 11) & 3, n = (i >> 6) & 31;
	uint32_t v = c.r[lo3(i, 3)], co;
	uint32_t res;
	// A count of 0 means a plain move for LSL, which must keep C, so the current flag is handed
	// back to set_nzc. For LSR and ASR it encodes a shift by 32, hence the substitution below.
	if (op == 0 && n == 0) {
		res = v;
		co = flag_c(c);
	} else {
		res = shift_reg(c, v, op, n ? n : 32, &co);
	}
	set_nzc(c, res, co);
	c.r[lo3(i, 0)] = res;
}

void
t_addsub(Core &c, uint32_t i)
{
	uint32_t a = c.r[lo3(i, 3)];
	uint32_t b = (i & 0x400) ? lo3(i, 6) : c.r[lo3(i, 6)];
	// The last argument is the carry in. ARM subtracts as a + ~b + carry, so a plain subtraction
	// passes 1 and a plain addition 0.
	c.r[lo3(i, 0)] = (i & 0x200) ? sub_flags(c, a, b, 1) : add_flags(c, a, b, 0);
}

void
t_imm8(Core &c, uint32_t i)
{
	uint32_t rd = lo3(i, 8), imm = i & 0xff;
	switch ((i >> 11) & 3) {
	case 0:
		set_nz(c, imm);
		c.r[rd] = imm;
		break;
	case 1:
		sub_flags(c, c.r[rd], imm, 1);
		break;
	case 2:
		c.r[rd] = add_flags(c, c.r[rd], imm, 0);
		break;
	default:
		c.r[rd] = sub_flags(c, c.r[rd], imm, 1);
		break;
	}
}

void
t_alu(Core &c, uint32_t i)
{
	uint32_t rd = lo3(i, 0);
	uint32_t a = c.r[rd], b = c.r[lo3(i, 3)], co, res;
	// TST, CMP and CMN return early because they only set flags; every other case reaches the
	// shared write of rd at the end.
	switch ((i >> 6) & 15) {
	case 0: res = a & b; set_nz(c, res); break;
	case 1: res = a ^ b; set_nz(c, res); break;
	case 2: res = shift_reg(c, a, 0, b, &co); set_nzc(c, res, co); break;
	case 3: res = shift_reg(c, a, 1, b, &co); set_nzc(c, res, co); break;
	case 4: res = shift_reg(c, a, 2, b, &co); set_nzc(c, res, co); break;
	case 5: res = add_flags(c, a, b, flag_c(c)); break;
	case 6: res = sub_flags(c, a, b, flag_c(c)); break;
	case 7: res = shift_reg(c, a, 3, b, &co); set_nzc(c, res, co); break;
	case 8: set_nz(c, a & b); return;
	case 9: res = sub_flags(c, 0, b, 1); break;
	case 10: sub_flags(c, a, b, 1); return;
	case 11: add_flags(c, a, b, 0); return;
	case 12: res = a | b; set_nz(c, res); break;
	case 13: res = a * b; set_nz(c, res); break;
	case 14: res = a & ~b; set_nz(c, res); break;
	default: res = ~b; set_nz(c, res); break;
	}
	c.r[rd] = res;
}

void
t_hireg(Core &c, uint32_t i)
{
	// Bit 7 is the top bit of rd and moves down to bit 3. For 0x4687 this gives rd = 15 and rm =
	// 0, a MOV to pc.
	uint32_t rd = (i & 7) | ((i >> 4) & 8), rm = (i >> 3) & 15;
	// Read before the link register is written, so BLX through r14 still jumps to its old value.
	uint32_t b = c.r[rm];
	switch ((i >> 8) & 3) {
	case 0: {
		uint32_t v = c.r[rd] + b;
		if (rd == 15)
			c.pc = v & ~1u;
		else
			c.r[rd] = v;
		break;
	}
	case 1:
		sub_flags(c, c.r[rd], b, 1);
		break;
	case 2:
		if (rd == 15)
			c.pc = b & ~1u;
		else
			c.r[rd] = b;
		break;
	default:
		// r15 reads as this instruction's address plus 4, so minus 2 is the next halfword. Bit 0
		// is set so that a later BX returns to Thumb state.
		if (i & 0x80)
			c.r[14] = (c.r[15] - 2) | 1;
		branch_x(c, b);
		break;
	}
}

void
t_ldr_pc(Core &c, uint32_t i)
{
	uint32_t v;
	// r15 may be only halfword aligned, so it is rounded down first: at 0x8002 it reads 0x8006,
	// and an offset field of 1 loads from 0x8008.
	if (rd32(c, (c.r[15] & ~3u) + (i & 0xff) * 4, &v))
		c.r[lo3(i, 8)] = v;
}

void
t_ldst_reg(Core &c, uint32_t i)
{
	uint32_t addr = c.r[lo3(i, 3)] + c.r[lo3(i, 6)];
	uint32_t rd = lo3(i, 0), v;
	switch ((i >> 9) & 7) {
	case 0: wr32(c, addr, c.r[rd]); return;
	case 1: wr16(c, addr, c.r[rd]); return;
	case 2: wr8(c, addr, c.r[rd]); return;
	case 3: if (!rd8(c, addr, &v)) return; v = (uint32_t)(int8_t)v; break;
	case 4: if (!rd32(c, addr, &v)) return; break;
	case 5: if (!rd16(c, addr, &v)) return; break;
	case 6: if (!rd8(c, addr, &v)) return; break;
	default: if (!rd16(c, addr, &v)) return; v = (uint32_t)(int16_t)v; break;
	}
	c.r[rd] = v;
}

void
t_ldst_imm(Core &c, uint32_t i)
{
	uint32_t rd = lo3(i, 0), imm = (i >> 6) & 31, base = c.r[lo3(i, 3)], v;
	switch ((i >> 11) & 3) {
	case 0: wr32(c, base + imm * 4, c.r[rd]); return;
	case 1: if (rd32(c, base + imm * 4, &v)) c.r[rd] = v; return;
	case 2: wr8(c, base + imm, c.r[rd]); return;
	default: if (rd8(c, base + imm, &v)) c.r[rd] = v; return;
	}
}

void
t_ldst_h(Core &c, uint32_t i)
{
	uint32_t rd = lo3(i, 0), addr = c.r[lo3(i, 3)] + ((i >> 6) & 31) * 2, v;
	if (i & 0x800) {
		if (rd16(c, addr, &v))
			c.r[rd] = v;
	} else {
		wr16(c, addr, c.r[rd]);
	}
}

void
t_ldst_sp(Core &c, uint32_t i)
{
	uint32_t rd = lo3(i, 8), addr = c.r[13] + (i & 0xff) * 4, v;
	if (i & 0x800) {
		if (rd32(c, addr, &v))
			c.r[rd] = v;
	} else {
		wr32(c, addr, c.r[rd]);
	}
}

void
t_addr(Core &c, uint32_t i)
{
	uint32_t base = (i & 0x800) ? c.r[13] : (c.r[15] & ~3u);
	c.r[lo3(i, 8)] = base + (i & 0xff) * 4;
}

void
t_sp_adj(Core &c, uint32_t i)
{
	uint32_t d = (i & 0x7f) * 4;
	c.r[13] = (i & 0x80) ? c.r[13] - d : c.r[13] + d;
}

void
t_push_pop(Core &c, uint32_t i)
{
	uint32_t list = i & 0xff;
	bool extra = i & 0x100;
	uint32_t n = __builtin_popcount(list) + (extra ? 1 : 0);
	if (i & 0x800) {
		uint32_t a = c.r[13], vals[9];
		uint32_t k = 0;
		// All words are read into vals before a register changes, so a fault part way leaves SP
		// and the listed registers as they were and the instruction can be run again. Slot 8 is
		// the popped pc.
		for (uint32_t r = 0; r < 9; r++) {
			if (r < 8 ? !(list & (1u << r)) : !extra)
				continue;
			if (!rd32(c, a + 4 * k, &vals[r]))
				return;
			k++;
		}
		c.r[13] = a + 4 * n;
		for (uint32_t r = 0; r < 8; r++)
			if (list & (1u << r))
				c.r[r] = vals[r];
		if (extra)
			branch_x(c, vals[8]);
		return;
	}
	// The lowest register goes to the lowest address: pushing r0, r1 and r14 from 0x1000 writes
	// 0xff4, 0xff8 and 0xffc. SP moves only once every store has succeeded.
	uint32_t a = c.r[13] - 4 * n;
	uint32_t k = 0;
	for (uint32_t r = 0; r < 8; r++) {
		if (!(list & (1u << r)))
			continue;
		if (!wr32(c, a + 4 * k, c.r[r]))
			return;
		k++;
	}
	if (extra && !wr32(c, a + 4 * k, c.r[14]))
		return;
	c.r[13] = a;
}

void
t_bkpt(Core &c, uint32_t i)
{
	c.exc_fsr = 0x2;
	c.exc_far = cur_pc(c);
	raise(c, HW_EXC_PABT, cur_pc(c) + 4);
}

void
t_ldm_stm(Core &c, uint32_t i)
{
	uint32_t rn = lo3(i, 8), list = i & 0xff;
	uint32_t a = c.r[rn];
	uint32_t n = __builtin_popcount(list);
	if (c.align_check && (a & 3)) {
		raise_dabt(c, FSR_ALIGN, a);
		return;
	}
	a &= ~3u;
	if (i & 0x800) {
		uint32_t vals[8];
		uint32_t k = 0;
		for (uint32_t r = 0; r < 8; r++) {
			if (!(list & (1u << r)))
				continue;
			if (!rd32(c, a + 4 * k, &vals[r]))
				return;
			k++;
		}
		// Writeback comes before the copy, so a base that is also in the list ends with its loaded
		// value.
		c.r[rn] = c.r[rn] + 4 * n;
		for (uint32_t r = 0; r < 8; r++)
			if (list & (1u << r))
				c.r[r] = vals[r];
		return;
	}
	uint32_t k = 0;
	for (uint32_t r = 0; r < 8; r++) {
		if (!(list & (1u << r)))
			continue;
		if (!wr32(c, a + 4 * k, c.r[r]))
			return;
		k++;
	}
	// Done last, so a list holding rn stores the old base, and a fault leaves it unchanged.
	c.r[rn] = c.r[rn] + 4 * n;
}

void
t_bcond(Core &c, uint32_t i)
{
	// The shifts sign-extend the 8-bit offset and double it: 0xfe gives -4, which cancels the 4 in
	// r15 and branches to itself.
	if (cond_pass(c, (i >> 8) & 15))
		c.pc = c.r[15] + ((int32_t)(i << 24) >> 23);
}

void
t_swi(Core &c, uint32_t i)
{
	c.exc_insn = i;
	raise(c, HW_EXC_SWI, c.r[15] - 2);
}

void
t_b(Core &c, uint32_t i)
{
	c.pc = c.r[15] + ((int32_t)(i << 21) >> 20);
}

void
t_bl_prefix(Core &c, uint32_t i)
{
	// Sign-extends the 11-bit field and multiplies it by 4096. r14 carries this upper part of the
	// target to the suffix, so nothing may change it in between.
	c.r[14] = c.r[15] + ((int32_t)(i << 21) >> 9);
}

void
t_bl_suffix(Core &c, uint32_t i)
{
	uint32_t t = c.r[14] + ((i & 0x7ff) << 1);
	c.r[14] = (c.r[15] - 2) | 1;
	c.pc = t & ~1u;
}

void
t_blx_suffix(Core &c, uint32_t i)
{
	// ARM code is word aligned, and the clear bit 0 makes branch_x switch to ARM state.
	uint32_t t = (c.r[14] + ((i & 0x7ff) << 1)) & ~3u;
	c.r[14] = (c.r[15] - 2) | 1;
	branch_x(c, t);
}

} // namespace

Step
decode_thumb(uint32_t i, Arch arch)
{
	// The ARMv4 cores have no Thumb state at all; ARMv4T's lacks BLX and
	// BKPT.
	if (arch == Arch::V4)
		return thumb_step<t_undef>;
	if (arch == Arch::V4T &&
	    ((i >> 11) == 29 || (i & 0xff80) == 0x4780 || (i & 0xff00) == 0xbe00))
		return thumb_step<t_undef>;
	switch (i >> 11) {
	case 0: case 1: case 2:
		return thumb_step<t_shift_imm>;
	case 3:
		return thumb_step<t_addsub>;
	case 4: case 5: case 6: case 7:
		return thumb_step<t_imm8>;
	case 8:
		if ((i & 0xfc00) == 0x4000)
			return thumb_step<t_alu>;
		// BLX with the H1 bit set is unpredictable: treat as undefined.
		if ((i & 0xff00) == 0x4700 && (i & 0x7))
			return thumb_step<t_undef>;
		return thumb_step<t_hireg>;
	case 9:
		return thumb_step<t_ldr_pc>;
	case 10: case 11:
		return thumb_step<t_ldst_reg>;
	case 12: case 13: case 14: case 15:
		return thumb_step<t_ldst_imm>;
	case 16: case 17:
		return thumb_step<t_ldst_h>;
	case 18: case 19:
		return thumb_step<t_ldst_sp>;
	case 20: case 21:
		return thumb_step<t_addr>;
	case 22: case 23:
		if ((i & 0xff00) == 0xb000)
			return thumb_step<t_sp_adj>;
		// Matches 0xb4, 0xb5, 0xbc and 0xbd in the top byte; t_push_pop itself tells push from pop
		// by bit 11.
		if ((i & 0x0600) == 0x0400)
			return thumb_step<t_push_pop>;
		if ((i & 0xff00) == 0xbe00)
			return thumb_step<t_bkpt>;
		return thumb_step<t_undef>;
	case 24: case 25:
		return thumb_step<t_ldm_stm>;
	case 26: case 27:
		if (((i >> 8) & 15) == 15)
			return thumb_step<t_swi>;
		if (((i >> 8) & 15) == 14)
			return thumb_step<t_undef>;
		return thumb_step<t_bcond>;
	case 28:
		return thumb_step<t_b>;
	case 29:
		return (i & 1) ? thumb_step<t_undef> : thumb_step<t_blx_suffix>;
	case 30:
		return thumb_step<t_bl_prefix>;
	default:
		return thumb_step<t_bl_suffix>;
	}
}

} // namespace sim::arm
