// ARM-state instructions of ARMv5TE as user mode sees them. Every handler
// leaves the registers untouched when its memory access aborts (the core
// restores the base register on an abort).

#include "sim/arm/exec.h"
#include "sim/arm/exec_vfp.h"

namespace sim::arm {

namespace {

inline uint32_t
ror(uint32_t v, uint32_t n)
{
	n &= 31;
	return n ? (v >> n) | (v << (32 - n)) : v;
}

inline void
set_reg(Core &c, uint32_t rd, uint32_t v)
{
	if (rd == 15)
		c.pc = v & ~3u;
	else
		c.r[rd] = v;
}

// Loaded values written to r15 interwork.
inline void
load_reg(Core &c, uint32_t rd, uint32_t v)
{
	if (rd == 15)
		branch_x(c, v);
	else
		c.r[rd] = v;
}

// Shift by an immediate amount; *co gets the shifter carry.
inline uint32_t
shift_imm(const Core &c, uint32_t v, uint32_t type, uint32_t n, uint32_t *co)
{
	switch (type) {
	case 0:
		if (n == 0) {
			*co = flag_c(c);
			return v;
		}
		*co = (v >> (32 - n)) & 1;
		return v << n;
	case 1:
		if (n == 0) {
			*co = v >> 31;
			return 0;
		}
		*co = (v >> (n - 1)) & 1;
		return v >> n;
	case 2:
		if (n == 0) {
			*co = v >> 31;
			return (uint32_t)((int32_t)v >> 31);
		}
		*co = (v >> (n - 1)) & 1;
		return (uint32_t)((int32_t)v >> n);
	default:
		if (n == 0) {
			*co = v & 1;
			return (flag_c(c) << 31) | (v >> 1);
		}
		*co = (v >> (n - 1)) & 1;
		return ror(v, n);
	}
}

} // namespace

// Shift by a register amount (low byte), shared with Thumb.
uint32_t
shift_reg(const Core &c, uint32_t v, uint32_t type, uint32_t n, uint32_t *co)
{
	n &= 0xff;
	if (n == 0) {
		*co = flag_c(c);
		return v;
	}
	switch (type) {
	case 0:
		if (n < 32) {
			*co = (v >> (32 - n)) & 1;
			return v << n;
		}
		*co = n == 32 ? v & 1 : 0;
		return 0;
	case 1:
		if (n < 32) {
			*co = (v >> (n - 1)) & 1;
			return v >> n;
		}
		*co = n == 32 ? v >> 31 : 0;
		return 0;
	case 2:
		if (n < 32) {
			*co = (v >> (n - 1)) & 1;
			return (uint32_t)((int32_t)v >> n);
		}
		*co = v >> 31;
		return (uint32_t)((int32_t)v >> 31);
	default:
		if ((n & 31) == 0) {
			*co = v >> 31;
			return v;
		}
		*co = (v >> ((n & 31) - 1)) & 1;
		return ror(v, n);
	}
}

namespace {

// Operand forms: immediate, register shifted by a register, and register
// shifted by an immediate with the shift type (or a plain register) fixed
// at decode time.
enum Form { IMM = 0, RSR = 1, RSI_LSL = 2, RSI_LSR = 3, RSI_ASR = 4, RSI_ROR = 5, REG = 6 };

template <unsigned FORM>
inline uint32_t
operand2(Core &c, const Decoded &d, uint32_t *co)
{
	uint32_t i = d.insn;
	if (FORM == IMM) {
		uint32_t rot = (i >> 7) & 0x1e;
		uint32_t v = ror(i & 0xff, rot);
		*co = rot ? v >> 31 : flag_c(c);
		return v;
	}
	uint32_t rm = c.r[d.rm];
	if (FORM == REG) {
		*co = flag_c(c);
		return rm;
	}
	if (FORM >= RSI_LSL)
		return shift_imm(c, rm, FORM - RSI_LSL, d.sa, co);
	// A register-specified shift reads r15 one word further on.
	if ((i & 15) == 15)
		rm += 4;
	return shift_reg(c, rm, (i >> 5) & 3, c.r[(i >> 8) & 15], co);
}

template <unsigned OP, unsigned FORM, bool S>
void
dp(Core &c, const Decoded &d)
{
	uint32_t co;
	uint32_t b = operand2<FORM>(c, d, &co);
	uint32_t rn = d.rn, rd = d.rd;
	uint32_t a = c.r[rn];
	if (FORM == RSR && rn == 15)
		a += 4;
	uint32_t res;
	// With S and rd == r15 user mode has no SPSR to restore: the flags
	// are left as they are and only the branch happens.
	constexpr bool logical = OP <= 1 || OP == 8 || OP == 9 || OP >= 12;
	bool sf = S && rd != 15;
	switch (OP) {
	case 0: res = a & b; break;
	case 1: res = a ^ b; break;
	case 2: res = sf ? sub_flags(c, a, b, 1) : a - b; break;
	case 3: res = sf ? sub_flags(c, b, a, 1) : b - a; break;
	case 4: res = sf ? add_flags(c, a, b, 0) : a + b; break;
	case 5: res = sf ? add_flags(c, a, b, flag_c(c)) : a + b + flag_c(c); break;
	case 6: res = sf ? sub_flags(c, a, b, flag_c(c)) : a - b - (flag_c(c) ^ 1); break;
	case 7: res = sf ? sub_flags(c, b, a, flag_c(c)) : b - a - (flag_c(c) ^ 1); break;
	case 8: res = a & b; break;
	case 9: res = a ^ b; break;
	case 10: res = sub_flags(c, a, b, 1); break;
	case 11: res = add_flags(c, a, b, 0); break;
	case 12: res = a | b; break;
	case 13: res = b; break;
	case 14: res = a & ~b; break;
	default: res = ~b; break;
	}
	if (OP >= 8 && OP <= 11) {
		if (logical)
			set_nzc(c, res, co);
		return;
	}
	if (logical && sf)
		set_nzc(c, res, co);
	set_reg(c, rd, res);
}

// Whether a data-processing instruction names r15 anywhere.
bool
dp_names_r15(uint32_t i)
{
	bool reg = !(i & (1u << 25));
	bool rsr = reg && (i & 0x10);
	return ((i >> 12) & 15) == 15 || ((i >> 16) & 15) == 15 || (reg && (i & 15) == 15) ||
	    (rsr && ((i >> 8) & 15) == 15);
}

// By opcode and S bit; plain[] for instructions that name no r15, by
// whether the condition is always.
template <unsigned FORM>
struct DpTable {
	Step h[32], plain[2][32];
	constexpr DpTable() : h(), plain()
	{
		fill<0>();
	}
	template <unsigned N>
	constexpr void fill()
	{
		if constexpr (N < 32) {
			h[N] = arm_step<(OpHandler)dp<(N >> 1), FORM, (N & 1) != 0>, false>;
			plain[0][N] = arm_step_plain<dp<(N >> 1), FORM, (N & 1) != 0>, false>;
			plain[1][N] = arm_step_plain<dp<(N >> 1), FORM, (N & 1) != 0>, true>;
			fill<N + 1>();
		}
	}
	Step pick(uint32_t i, uint32_t n) const
	{
		return dp_names_r15(i) ? h[n] : plain[(i >> 28) == 0xe][n];
	}
};

constexpr DpTable<IMM> kDpImm;
constexpr DpTable<RSR> kDpRsr;
constexpr DpTable<RSI_LSL> kDpLsl;
constexpr DpTable<RSI_LSR> kDpLsr;
constexpr DpTable<RSI_ASR> kDpAsr;
constexpr DpTable<RSI_ROR> kDpRor;
constexpr DpTable<REG> kDpReg;

// Register operand shifted by an immediate.
Step
decode_dp_rsi(uint32_t i, uint32_t op, bool s)
{
	uint32_t n = op * 2 + s;
	if ((i & 0xff0) == 0)
		return kDpReg.pick(i, n);
	switch ((i >> 5) & 3) {
	case 0: return kDpLsl.pick(i, n);
	case 1: return kDpLsr.pick(i, n);
	case 2: return kDpAsr.pick(i, n);
	default: return kDpRor.pick(i, n);
	}
}

void
undef(Core &c, uint32_t i)
{
	raise_undef(c, i);
}

void
nop(Core &, uint32_t)
{
}

void
swi(Core &c, uint32_t i)
{
	c.exc_insn = i;
	raise(c, HW_EXC_SWI, c.r[15] - 4);
}

void
bkpt(Core &c, uint32_t i)
{
	// A breakpoint without a debugger attached is a prefetch abort with
	// the debug-event status.
	c.exc_fsr = 0x2;
	c.exc_far = cur_pc(c);
	raise(c, HW_EXC_PABT, cur_pc(c) + 4);
}

void
b(Core &c, uint32_t i)
{
	c.pc = c.r[15] + ((int32_t)(i << 8) >> 6);
}

void
bl(Core &c, uint32_t i)
{
	c.r[14] = c.r[15] - 4;
	c.pc = c.r[15] + ((int32_t)(i << 8) >> 6);
}

void
blx_imm(Core &c, uint32_t i)
{
	c.r[14] = c.r[15] - 4;
	uint32_t t = c.r[15] + ((int32_t)(i << 8) >> 6) + ((i >> 23) & 2);
	branch_x(c, t | 1);
}

void
bx(Core &c, uint32_t i)
{
	branch_x(c, c.r[i & 15]);
}

void
blx_reg(Core &c, uint32_t i)
{
	uint32_t t = c.r[i & 15];
	c.r[14] = c.r[15] - 4;
	branch_x(c, t);
}

void
clz(Core &c, uint32_t i)
{
	uint32_t v = c.r[i & 15];
	set_reg(c, (i >> 12) & 15, v ? __builtin_clz(v) : 32);
}

void
mrs(Core &c, uint32_t i)
{
	if (i & (1u << 22)) {
		raise_undef(c, i);	// user mode has no SPSR
		return;
	}
	set_reg(c, (i >> 12) & 15, c.cpsr());
}

void
msr(Core &c, uint32_t i)
{
	if (i & (1u << 22)) {
		raise_undef(c, i);	// user mode has no SPSR
		return;
	}
	uint32_t v = (i & (1u << 25)) ? ror(i & 0xff, (i >> 7) & 0x1e) : c.r[i & 15];
	// User mode may change only the flags.
	if (i & (1u << 19)) {
		c.nzcv = v & 0xf0000000u;
		c.q = v & PSR_Q;
	}
}

inline uint32_t
sat32(int64_t v, Core &c)
{
	if (v > INT32_MAX) {
		c.q = PSR_Q;
		return INT32_MAX;
	}
	if (v < INT32_MIN) {
		c.q = PSR_Q;
		return (uint32_t)INT32_MIN;
	}
	return (uint32_t)v;
}

void
qarith(Core &c, uint32_t i)
{
	int64_t m = (int32_t)c.r[i & 15], n = (int32_t)c.r[(i >> 16) & 15];
	uint32_t op = (i >> 21) & 3;
	if (op & 2)
		n = (int32_t)sat32(2 * n, c);
	int64_t r = (op & 1) ? m - n : m + n;
	set_reg(c, (i >> 12) & 15, sat32(r, c));
}

inline int32_t
half(uint32_t v, bool top)
{
	return top ? (int16_t)(v >> 16) : (int16_t)v;
}

void
dsp_mul(Core &c, uint32_t i)
{
	uint32_t rd = (i >> 16) & 15, rn = (i >> 12) & 15;
	uint32_t rs = c.r[(i >> 8) & 15], rm = c.r[i & 15];
	bool x = i & 0x20, y = i & 0x40;
	switch ((i >> 21) & 3) {
	case 0: {	// SMLAxy
		int64_t p = (int64_t)half(rm, x) * half(rs, y);
		int64_t r = p + (int32_t)c.r[rn];
		if (r != (int32_t)r)
			c.q = PSR_Q;
		set_reg(c, rd, (uint32_t)r);
		break;
	}
	case 1: {	// SMLAWy / SMULWy
		int64_t p = ((int64_t)(int32_t)rm * half(rs, y)) >> 16;
		if (x) {
			set_reg(c, rd, (uint32_t)p);
		} else {
			int64_t r = p + (int32_t)c.r[rn];
			if (r != (int32_t)r)
				c.q = PSR_Q;
			set_reg(c, rd, (uint32_t)r);
		}
		break;
	}
	case 2: {	// SMLALxy
		int64_t p = (int64_t)half(rm, x) * half(rs, y);
		uint64_t acc = ((uint64_t)c.r[rd] << 32) | c.r[rn];
		acc += (uint64_t)p;
		c.r[rn] = (uint32_t)acc;
		c.r[rd] = (uint32_t)(acc >> 32);
		break;
	}
	default:	// SMULxy
		set_reg(c, rd, (uint32_t)(half(rm, x) * half(rs, y)));
		break;
	}
}

void
mul(Core &c, uint32_t i)
{
	uint32_t rd = (i >> 16) & 15;
	uint32_t r = c.r[i & 15] * c.r[(i >> 8) & 15];
	if (i & (1u << 21))
		r += c.r[(i >> 12) & 15];
	if (i & (1u << 20))
		set_nz(c, r);
	set_reg(c, rd, r);
}

void
mull(Core &c, uint32_t i)
{
	uint32_t lo = (i >> 12) & 15, hi = (i >> 16) & 15;
	uint32_t a = c.r[i & 15], b = c.r[(i >> 8) & 15];
	uint64_t r = (i & (1u << 22)) ? (uint64_t)((int64_t)(int32_t)a * (int32_t)b)
				      : (uint64_t)a * b;
	if (i & (1u << 21))
		r += ((uint64_t)c.r[hi] << 32) | c.r[lo];
	c.r[lo] = (uint32_t)r;
	c.r[hi] = (uint32_t)(r >> 32);
	if (i & (1u << 20))
		c.nzcv = (c.nzcv & (PSR_C | PSR_V)) | ((uint32_t)(r >> 32) & PSR_N) | (r == 0 ? PSR_Z : 0);
}

void
swp(Core &c, uint32_t i)
{
	uint32_t addr = c.r[(i >> 16) & 15];
	uint32_t v = c.r[i & 15], old;
	if (i & (1u << 22)) {
		if (!rd8(c, addr, &old) || !wr8(c, addr, v))
			return;
	} else {
		if (!rd32(c, addr, &old) || !wr32(c, addr & ~3u, v))
			return;
	}
	set_reg(c, (i >> 12) & 15, old);
}

// LDR/STR and their byte forms. The general form, for accesses the fast
// path does not take; kept out of line so that the fast path needs no frame.
template <bool L, bool B, bool REG>
[[gnu::noinline]] void
ldst_full(Core &c, uint32_t i)
{
	uint32_t rn = (i >> 16) & 15, rd = (i >> 12) & 15;
	uint32_t off;
	if (REG) {
		uint32_t co;
		off = shift_imm(c, c.r[i & 15], (i >> 5) & 3, (i >> 7) & 31, &co);
	} else {
		off = i & 0xfff;
	}
	uint32_t base = c.r[rn];
	uint32_t moved = (i & (1u << 23)) ? base + off : base - off;
	bool pre = i & (1u << 24);
	uint32_t addr = pre ? moved : base;
	bool wb = !pre || (i & (1u << 21));
	if (L) {
		uint32_t v;
		if (!(B ? rd8(c, addr, &v) : rd32(c, addr, &v)))
			return;
		if (wb)
			c.r[rn] = moved;
		load_reg(c, rd, v);
	} else {
		uint32_t v = rd == 15 ? cur_pc(c) + c.cfg.str_pc_offset : c.r[rd];
		if (!(B ? wr8(c, addr, v) : wr32(c, addr, v)))
			return;
		if (wb)
			set_reg(c, rn, moved);
	}
}

// The same through the TLB's host pointer; false, having done nothing,
// when the access cannot take it.
template <bool L, bool B, bool REG>
bool
ldst_fast(Core &c, uint32_t i)
{
	uint32_t rn = (i >> 16) & 15, rd = (i >> 12) & 15;
	uint32_t off;
	if (REG) {
		uint32_t co;
		off = shift_imm(c, c.r[i & 15], (i >> 5) & 3, (i >> 7) & 31, &co);
	} else {
		off = i & 0xfff;
	}
	uint32_t base = c.r[rn];
	uint32_t moved = (i & (1u << 23)) ? base + off : base - off;
	bool pre = i & (1u << 24);
	uint32_t addr = pre ? moved : base;
	bool wb = !pre || (i & (1u << 21));
	// Anything that writes r15 takes the general form, which branches.
	if (rd == 15 || (wb && rn == 15))
		return false;
	uint8_t *p = (B || !(addr & 3)) ? fast_ptr(c, addr, !L) : nullptr;
	if (p == nullptr)
		return false;
	if (L) {
		uint32_t v;
		if (B)
			v = *p;
		else
			memcpy(&v, p, 4);
		if (wb)
			c.r[rn] = moved;
		c.r[rd] = v;
	} else {
		uint32_t v = c.r[rd];
		if (B)
			*p = (uint8_t)v;
		else
			memcpy(p, &v, 4);
		if (wb)
			c.r[rn] = moved;
	}
	return true;
}

template <bool L, bool B, bool REG>
constexpr Step kLdst = arm_step_fast<ldst_fast<L, B, REG>, ldst_full<L, B, REG>>;

// Halfword, signed and doubleword transfers.
void
ldst_extra(Core &c, uint32_t i)
{
	uint32_t rn = (i >> 16) & 15, rd = (i >> 12) & 15;
	uint32_t off = (i & (1u << 22)) ? ((i >> 4) & 0xf0) | (i & 15) : c.r[i & 15];
	uint32_t base = c.r[rn];
	uint32_t moved = (i & (1u << 23)) ? base + off : base - off;
	bool pre = i & (1u << 24);
	uint32_t addr = pre ? moved : base;
	bool wb = !pre || (i & (1u << 21));
	bool l = i & (1u << 20);
	uint32_t sh = (i >> 5) & 3;
	uint32_t v, v2;
	if (l) {
		switch (sh) {
		case 1:
			if (!rd16(c, addr, &v))
				return;
			break;
		case 2:
			if (!rd8(c, addr, &v))
				return;
			v = (uint32_t)(int8_t)v;
			break;
		default:
			if (!rd16(c, addr, &v))
				return;
			v = (uint32_t)(int16_t)v;
			break;
		}
		if (wb)
			c.r[rn] = moved;
		load_reg(c, rd, v);
		return;
	}
	switch (sh) {
	case 1:
		if (!wr16(c, addr, c.r[rd]))
			return;
		break;
	case 2:		// LDRD
		if ((rd & 1) || (c.align_check && (addr & 7))) {
			if (rd & 1) {
				raise_undef(c, i);
				return;
			}
			raise_dabt(c, FSR_ALIGN, addr);
			return;
		}
		if (!rd32(c, addr, &v) || !rd32(c, addr + 4, &v2))
			return;
		if (wb)
			c.r[rn] = moved;
		c.r[rd] = v;
		load_reg(c, rd + 1, v2);
		return;
	default:	// STRD
		if ((rd & 1) || (c.align_check && (addr & 7))) {
			if (rd & 1) {
				raise_undef(c, i);
				return;
			}
			raise_dabt(c, FSR_ALIGN, addr);
			return;
		}
		if (!wr32(c, addr, c.r[rd]) || !wr32(c, addr + 4, c.r[rd + 1]))
			return;
		break;
	}
	if (wb)
		set_reg(c, rn, moved);
}

void
ldm_stm(Core &c, uint32_t i)
{
	uint32_t rn = (i >> 16) & 15;
	uint32_t list = i & 0xffff;
	uint32_t n = __builtin_popcount(list);
	uint32_t base = c.r[rn];
	bool up = i & (1u << 23), pre = i & (1u << 24);
	uint32_t lo = up ? base : base - 4 * n;
	uint32_t addr = lo + ((pre == up) ? 4 : 0);
	uint32_t wbv = up ? base + 4 * n : base - 4 * n;
	bool wb = i & (1u << 21);
	if (c.align_check && (addr & 3)) {
		raise_dabt(c, FSR_ALIGN, addr);
		return;
	}
	addr &= ~3u;
	if (i & (1u << 20)) {
		uint32_t vals[16];
		uint32_t a = addr;
		for (uint32_t r = 0; r < 16; r++) {
			if (!(list & (1u << r)))
				continue;
			if (!rd32(c, a, &vals[r]))
				return;
			a += 4;
		}
		if (wb)
			c.r[rn] = wbv;
		for (uint32_t r = 0; r < 16; r++)
			if (list & (1u << r))
				load_reg(c, r, vals[r]);
		return;
	}
	uint32_t a = addr;
	for (uint32_t r = 0; r < 16; r++) {
		if (!(list & (1u << r)))
			continue;
		uint32_t v = r == 15 ? cur_pc(c) + c.cfg.str_pc_offset : c.r[r];
		if (!wr32(c, a, v))
			return;
		a += 4;
	}
	if (wb)
		set_reg(c, rn, wbv);
}

Step
decode_misc(uint32_t i)
{
	if ((i & 0x0fbf0fff) == 0x010f0000)
		return arm_step<mrs>;
	if ((i & 0x0fb0fff0) == 0x0120f000)
		return arm_step<msr>;
	if ((i & 0x0ffffff0) == 0x012fff10 || (i & 0x0ffffff0) == 0x012fff20)
		return arm_step<bx>;	// BXJ acts as BX while Jazelle is off
	if ((i & 0x0ffffff0) == 0x012fff30)
		return arm_step<blx_reg>;
	if ((i & 0x0fff0ff0) == 0x016f0f10)
		return arm_step<clz, false>;
	if ((i & 0x0f900ff0) == 0x01000050)
		return arm_step<qarith>;
	if ((i & 0xfff000f0) == 0xe1200070)
		return arm_step<bkpt>;
	if ((i & 0x0f900090) == 0x01000080)
		return arm_step<dsp_mul>;
	return arm_step<undef>;
}

Step
decode_ldst(uint32_t i)
{
	bool l = i & (1u << 20), bb = i & (1u << 22), reg = i & (1u << 25);
	static constexpr Step t[8] = {
		kLdst<false, false, false>, kLdst<true, false, false>,
		kLdst<false, true, false>, kLdst<true, true, false>,
		kLdst<false, false, true>, kLdst<true, false, true>,
		kLdst<false, true, true>, kLdst<true, true, true>,
	};
	return t[(reg ? 4 : 0) | (bb ? 2 : 0) | (l ? 1 : 0)];
}

// What an ARMv4 or ARMv4T core lacks of ARMv5TE: the unconditional space
// (BLX, PLD, the second coprocessor forms), CLZ, BLX by register, BXJ, the
// saturating and DSP multiplies, BKPT, LDRD and STRD; and on ARMv4 BX.
bool
above_v4(uint32_t i, Arch arch)
{
	if ((i >> 28) == 0xf)
		return true;
	if ((i & 0x0ffffff0) == 0x012fff10)
		return arch == Arch::V4;
	if ((i & 0x0ffffff0) == 0x012fff20 || (i & 0x0ffffff0) == 0x012fff30 ||
	    (i & 0x0fff0ff0) == 0x016f0f10 || (i & 0x0f900ff0) == 0x01000050 ||
	    (i & 0x0ff000f0) == 0x01200070 || (i & 0x0f900090) == 0x01000080)
		return true;
	// LDRD and STRD: the extra load/store forms with L clear and SH 2 or 3.
	return (i & 0x0e000090) == 0x00000090 && (i & 0x60) != 0 && (i & 0x00100000) == 0 &&
	    (i & 0x40) != 0;
}

void
ldrex(Core &c, uint32_t i)
{
	const uint32_t addr = c.r[(i >> 16) & 15];
	uint32_t v;
	if ((addr & 3) != 0) {
		raise_dabt(c, FSR_ALIGN, addr);
		return;
	}
	if (!rd32(c, addr, &v))
		return;
	c.excl_open = true;
	c.excl_addr = addr;
	set_reg(c, (i >> 12) & 15, v);
}

// One core, no other observer: the store succeeds while the monitor a
// LDREX opened is still open.
void
strex(Core &c, uint32_t i)
{
	const uint32_t addr = c.r[(i >> 16) & 15];
	if ((addr & 3) != 0) {
		raise_dabt(c, FSR_ALIGN, addr);
		return;
	}
	uint32_t status = 1;
	if (c.excl_open) {
		if (!wr32(c, addr, c.r[i & 15]))
			return;
		status = 0;
	}
	c.excl_open = false;
	set_reg(c, (i >> 12) & 15, status);
}

void
rev(Core &c, uint32_t i)
{
	const uint32_t v = c.r[i & 15];
	uint32_t r;
	switch (i & 0x004000f0) {
	case 0x00000030:	// REV
		r = __builtin_bswap32(v);
		break;
	case 0x000000b0:	// REV16
		r = ((v & 0x00ff00ffu) << 8) | ((v >> 8) & 0x00ff00ffu);
		break;
	default:		// REVSH
		r = (uint32_t)(int32_t)(int16_t)(uint16_t)(((v & 0xff) << 8) | ((v >> 8) & 0xff));
		break;
	}
	set_reg(c, (i >> 12) & 15, r);
}

// SXTB, SXTH, UXTB, UXTH and their adding forms (Rn other than r15).
void
extend(Core &c, uint32_t i)
{
	const uint32_t v = ror(c.r[i & 15], ((i >> 10) & 3) * 8);
	uint32_t r;
	switch ((i >> 20) & 7) {
	case 2:
		r = (uint32_t)(int32_t)(int8_t)v;
		break;
	case 3:
		r = (uint32_t)(int32_t)(int16_t)v;
		break;
	case 6:
		r = v & 0xff;
		break;
	default:
		r = v & 0xffff;
		break;
	}
	const uint32_t rn = (i >> 16) & 15;
	if (rn != 15)
		r += c.r[rn];
	set_reg(c, (i >> 12) & 15, r);
}

// The ARMv6 instructions the core runs: the exclusive word load and store,
// the byte reversals, the sign and zero extensions and CPS (which changes
// nothing in user mode); null for the rest.
Step
decode_v6(uint32_t i)
{
	if ((i & 0xfff1fe20) == 0xf1000000)
		return arm_step<nop>;
	if ((i >> 28) == 0xf)
		return nullptr;
	if ((i & 0x0ff00fff) == 0x01900f9f)
		return arm_step<ldrex>;
	if ((i & 0x0ff00ff0) == 0x01800f90)
		return arm_step<strex>;
	if ((i & 0x0fff0ff0) == 0x06bf0f30 || (i & 0x0fff0ff0) == 0x06bf0fb0 ||
	    (i & 0x0fff0ff0) == 0x06ff0fb0)
		return arm_step<rev>;
	if ((i & 0x0f8003f0) == 0x06800070 && ((i >> 20) & 3) >= 2)
		return arm_step<extend>;
	return nullptr;
}

Step decode_arm_v5te(uint32_t i);

} // namespace

Step
decode_arm(uint32_t i, Arch arch)
{
	if ((arch == Arch::V4 || arch == Arch::V4T) && above_v4(i, arch))
		return arm_step<undef>;
	if (arch == Arch::V6) {
		if (Step s = decode_v6(i))
			return s;
	}
	return decode_arm_v5te(i);
}

namespace {

Step
decode_arm_v5te(uint32_t i)
{
	if ((i >> 28) == 0xf) {
		if ((i & 0xfe000000) == 0xfa000000)
			return arm_step<blx_imm>;
		if ((i & 0x0d70f000) == 0x0550f000)
			return arm_step<nop>;	// PLD
		return arm_step<undef>;
	}
	uint32_t op = (i >> 21) & 15;
	bool s = i & (1u << 20);
	switch ((i >> 25) & 7) {
	case 0:
		if ((i & 0x90) == 0x90) {
			if ((i & 0x60) == 0) {
				if (!(i & (1u << 24))) {
					switch ((i >> 21) & 7) {
					case 0:
					case 1:
						return arm_step<mul, false>;
					case 4:
					case 5:
					case 6:
					case 7:
						return arm_step<mull, false>;
					default:
						return arm_step<undef>;
					}
				}
				if ((i & 0x0fb00ff0) == 0x01000090)
					return arm_step<swp>;
				return arm_step<undef>;
			}
			return arm_step<ldst_extra>;
		}
		if (op >= 8 && op <= 11 && !s)
			return decode_misc(i);
		return (i & 0x10) ? kDpRsr.pick(i, op * 2 + s) : decode_dp_rsi(i, op, s);
	case 1:
		if (op >= 8 && op <= 11 && !s)
			return (i & 0x0fb0f000) == 0x0320f000 ? arm_step<msr> : arm_step<undef>;
		return kDpImm.pick(i, op * 2 + s);
	case 2:
		return decode_ldst(i);
	case 3:
		return (i & 0x10) ? arm_step<undef> : decode_ldst(i);
	case 4:
		return arm_step<ldm_stm>;
	case 5:
		return (i & (1u << 24)) ? arm_step<bl, false> : arm_step<b, false>;
	case 6:
		// Coprocessor transfers: only the VFP unit's reach user mode.
		return vfp_coproc(i) ? arm_step<vfp_insn> : arm_step<undef>;
	default:
		if (i & (1u << 24))
			return arm_step<swi>;
		return vfp_coproc(i) ? arm_step<vfp_insn> : arm_step<undef>;
	}
}

} // namespace

} // namespace sim::arm
