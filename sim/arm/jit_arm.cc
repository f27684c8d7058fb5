// Host code for runs of ARM-state instructions: the common data-processing,
// multiply, load/store and branch forms, translated once into x86-64 code
// that is itself a step (sim/arm/exec.h) and keeps the step contract: it
// runs only with allowance for the whole run (else the interpreter's step
// of the first instruction runs), retires exactly what it ran, and chains
// on as the interpreter's steps do. A load or store the TLB's host pointer
// cannot take leaves the run at that instruction, through the
// interpreter's step for it, before anything of it is done. The code calls
// nothing, so no host frame of it is ever live when the arena is reset.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "sim/arm/exec.h"
#include "sim/machine/machine.h"

namespace sim::arm {

namespace {

constexpr size_t kArenaSize = kJitArenaSize;
constexpr uint32_t kMaxRun = 64;
// A bound on one run's code: no instruction with its exits takes 640 bytes
// (a branch with its loop back, run-loop exit and chain, each converting
// kept flags, takes under 550; the conversions where jumps forward arrive
// take under 200 more, and each comes with a jump forward of under 50),
// and a loop's second copy at most doubles them.
constexpr size_t kMaxRunCode = 2 * kMaxRun * 640 + 2048;

// x86-64 registers.
enum : uint8_t {
	RAX = 0, RCX = 1, RDX = 2, RBX = 3, RBP = 5, RSI = 6, RDI = 7,
	R8 = 8, R9 = 9, R10 = 10, R11 = 11, R12 = 12, R13 = 13, R14 = 14, R15 = 15,
	NOREG = 0xff,
};
// Host registers that hold a run's most used ARM registers.
// The caller-saved ones come first: a run that needs no more saves none.
constexpr uint8_t kCacheRegs[] = {R10, R11, RBP, R13, R14, R15};
constexpr int kNCache = sizeof(kCacheRegs);
// Condition codes.
enum : uint8_t { CC_O = 0, CC_B = 2, CC_AE = 3, CC_E = 4, CC_NE = 5, CC_BE = 6, CC_S = 8 };

constexpr uint8_t kTlbShift = 7;
// Where a run's code goes on from another run: past its frame's pushes and
// the moves of the core and allowance into rbx and r12.
constexpr uint32_t kRunInner = 16;
static_assert(sizeof(TlbEntry) == 1u << kTlbShift);

struct Offsets {
	int32_t r, nzcv, pc, chain_left, withheld, tlb;
	int32_t rtag, wtag, rbias, wbias;
	const uint8_t *arena;
};

class Emitter {
public:
	explicit Emitter(uint8_t *p) : p_(p) {}
	uint8_t *at() const { return p_; }

	void b(uint8_t v) { *p_++ = v; }
	void d32(uint32_t v)
	{
		memcpy(p_, &v, 4);
		p_ += 4;
	}
	void q64(uint64_t v)
	{
		memcpy(p_, &v, 8);
		p_ += 8;
	}
	void rex(bool w, uint8_t reg, uint8_t rm, bool byte_reg = false)
	{
		uint8_t r = 0x40 | (w ? 8 : 0) | ((reg >> 3) << 2) | (rm >> 3);
		if (r != 0x40 || byte_reg)
			b(r);
	}
	// op reg, rm (register to register); opcode of one or two bytes.
	void rr(uint16_t op, uint8_t reg, uint8_t rm, bool w = false, bool byte_reg = false)
	{
		rex(w, reg, rm, byte_reg);
		opcode(op);
		b(0xc0 | ((reg & 7) << 3) | (rm & 7));
	}
	// op reg, [base + disp32]; base is never rsp, rbp, r12 or r13.
	void rm(uint16_t op, uint8_t reg, uint8_t base, int32_t disp, bool w = false)
	{
		rex(w, reg, base);
		opcode(op);
		b(0x80 | ((reg & 7) << 3) | (base & 7));
		d32((uint32_t)disp);
	}
	// op reg, [base + index + disp32]; index is never rsp.
	void rmx(uint16_t op, uint8_t reg, uint8_t base, uint8_t index, int32_t disp,
	    bool w = false, bool byte_reg = false)
	{
		uint8_t r = 0x40 | (w ? 8 : 0) | ((reg >> 3) << 2) | ((index >> 3) << 1) | (base >> 3);
		if (r != 0x40 || byte_reg)
			b(r);
		opcode(op);
		b(0x84 | ((reg & 7) << 3));
		b((uint8_t)(((index & 7) << 3) | (base & 7)));
		d32((uint32_t)disp);
	}
	// lea reg, [base + index << scale]; base is never rbp or r13, index
	// is one of the first eight.
	void lea(uint8_t reg, uint8_t base, uint8_t index, uint8_t scale)
	{
		rex(false, reg, base);
		b(0x8d);
		b((uint8_t)(0x04 | ((reg & 7) << 3)));
		b((uint8_t)((scale << 6) | ((index & 7) << 3) | (base & 7)));
	}
	// lea reg, [base + index << scale + disp32], 32 bits wide (so the
	// sum wraps as the core's does); index NOREG: none. base is never
	// rsp or r12.
	void lea32(uint8_t reg, uint8_t base, uint8_t index, uint8_t scale, int32_t disp)
	{
		uint8_t x = index == 0xff ? 0 : index;
		uint8_t r = 0x40 | ((reg >> 3) << 2) | ((x >> 3) << 1) | (base >> 3);
		if (r != 0x40)
			b(r);
		b(0x8d);
		b((uint8_t)(0x84 | ((reg & 7) << 3)));
		b((uint8_t)((scale << 6) | ((index == 0xff ? 4 : (x & 7)) << 3) | (base & 7)));
		d32((uint32_t)disp);
	}
	void mov_imm(uint8_t reg, uint32_t v)
	{
		rex(false, 0, reg);
		b(0xb8 + (reg & 7));
		d32(v);
	}
	void mov_imm64(uint8_t reg, uint64_t v)
	{
		rex(true, 0, reg);
		b(0xb8 + (reg & 7));
		q64(v);
	}
	// Group-1 ALU with a 32-bit immediate: /ext (0 add, 1 or, 4 and, 5 sub, 7 cmp).
	void alu_imm(uint8_t ext, uint8_t reg, uint32_t v)
	{
		rr(0x81, ext, reg);
		d32(v);
	}
	void shift_imm(uint8_t ext, uint8_t reg, uint8_t n)
	{
		rr(0xc1, ext, reg);
		b(n);
	}
	void setcc(uint8_t cc, uint8_t reg) { rr(0x0f90 + cc, 0, reg, false, true); }
	// A forward jump to be patched; returns where its displacement is.
	uint8_t *jcc(uint8_t cc)
	{
		b(0x0f);
		b(0x80 + cc);
		uint8_t *at = p_;
		d32(0);
		return at;
	}
	uint8_t *jmp()
	{
		b(0xe9);
		uint8_t *at = p_;
		d32(0);
		return at;
	}
	static void patch(uint8_t *at, const uint8_t *target)
	{
		int32_t rel = (int32_t)(target - (at + 4));
		memcpy(at, &rel, 4);
	}

private:
	void opcode(uint16_t op)
	{
		if (op > 0xff)
			b((uint8_t)(op >> 8));
		b((uint8_t)op);
	}
	uint8_t *p_;
};

// What a run's instruction is to the translator.
enum class Kind { None, Dp, Mul, Mem, Branch };

Kind
classify(uint32_t i)
{
	uint32_t cond = i >> 28;
	if (cond == 0xf)
		return Kind::None;
	uint32_t op = (i >> 21) & 15;
	bool s = i & (1u << 20);
	uint32_t rd = (i >> 12) & 15, rn = (i >> 16) & 15, rm = i & 15;
	switch ((i >> 25) & 7) {
	case 0:
		if ((i & 0x90) == 0x90) {
			// MUL and MLA without flags.
			if ((i & 0x0fc000f0u) == 0x00000090u && !s) {
				uint32_t mrd = (i >> 16) & 15, mrn = (i >> 12) & 15, rs = (i >> 8) & 15;
				if (mrd == 15 || rm == 15 || rs == 15 || ((i & (1u << 21)) && mrn == 15))
					return Kind::None;
				return Kind::Mul;
			}
			return Kind::None;
		}
		if (i & 0x10)
			return Kind::None;	// shifted by a register
		if (op >= 8 && op <= 11 && !s)
			return Kind::None;	// status register and miscellaneous
		if (rd == 15 || rn == 15 || rm == 15)
			return Kind::None;
		// A rotate by 0 is RRX, which reads the carry.
		if (((i >> 5) & 3) == 3 && ((i >> 7) & 31) == 0)
			return Kind::None;
		// Logical operations with flags take the shifter's carry.
		if (s && (op <= 1 || op == 8 || op == 9 || op >= 12) && (i & 0xff0) != 0)
			return Kind::None;
		return Kind::Dp;
	case 1:
		if (op >= 8 && op <= 11 && !s)
			return Kind::None;
		if (rd == 15 || rn == 15)
			return Kind::None;
		return Kind::Dp;
	case 2:
	case 3:
		if (((i >> 25) & 7) == 3 && (i & 0x10))
			return Kind::None;
		if (rd == 15 || rn == 15)
			return Kind::None;
		if (((i >> 25) & 7) == 3) {
			if (rm == 15 || (((i >> 5) & 3) == 3 && ((i >> 7) & 31) == 0))
				return Kind::None;
		}
		// Post-indexed with W set is the user-mode (translated) form.
		if (!(i & (1u << 24)) && (i & (1u << 21)))
			return Kind::None;
		return Kind::Mem;
	case 5:
		return Kind::Branch;
	default:
		return Kind::None;
	}
}

// The index in a run of the target of the branch at index k; the
// branch's own index or less for one backwards.
uint32_t
fwd_index(uint32_t i, uint32_t k)
{
	int32_t t = (int32_t)k + 2 + ((int32_t)(i << 8) >> 8);
	return t < 0 ? 0 : (uint32_t)t;
}

// Where a run's flags are: NZCV (in r9d when cached, else the core), or
// the operands of a subtract or add that set them.
enum class Flags : uint8_t { Nzcv, Sub, Add };

class Translator {
public:
	Translator(Emitter &e, const Offsets &o) : e_(e), o_(o) {}

	int32_t reg(uint32_t r) const { return o_.r + 4 * (int32_t)r; }
	// ARM registers through the run's cache: a cached one lives in its
	// host register for the whole run and goes back to the core at every
	// exit (if the run writes it).
	void load(uint8_t x, uint32_t r)
	{
		if (host_[r] == x)
			return;
		if (host_[r] != NOREG)
			e_.rr(0x89, host_[r], x);
		else
			e_.rm(0x8b, x, RBX, reg(r));
	}
	void store(uint32_t r, uint8_t x)
	{
		if (host_[r] == x)
			return;
		if (host_[r] != NOREG)
			e_.rr(0x89, x, host_[r]);
		else
			e_.rm(0x89, x, RBX, reg(r));
	}
	void cache(uint32_t r, uint8_t x, bool written)
	{
		host_[r] = x;
		written_[r] = written;
	}
	// The flags too live in r9d when the run uses them.
	void cache_nzcv(bool written)
	{
		nzcv_cached_ = true;
		nzcv_written_ = written;
	}
	void nzcv_read(uint8_t x)
	{
		if (nzcv_cached_)
			e_.rr(0x89, R9, x);
		else
			e_.rm(0x8b, x, RBX, o_.nzcv);
	}
	void nzcv_write(uint8_t x)
	{
		if (nzcv_cached_)
			e_.rr(0x89, x, R9);
		else
			e_.rm(0x89, x, RBX, o_.nzcv);
	}
	void cache_load()
	{
		if (nzcv_cached_)
			e_.rm(0x8b, R9, RBX, o_.nzcv);
		for (uint32_t r = 0; r < 16; r++)
			if (host_[r] != NOREG)
				e_.rm(0x8b, host_[r], RBX, reg(r));
	}
	void cache_flush()
	{
		if (nzcv_cached_ && nzcv_written_)
			e_.rm(0x89, R9, RBX, o_.nzcv);
		for (uint32_t r = 0; r < 16; r++)
			if (host_[r] != NOREG && written_[r])
				e_.rm(0x89, host_[r], RBX, reg(r));
	}

	// The flags of the last compare-like setter are kept as its two
	// operands (r9d and esi) and become NZCV only where something needs
	// them so: an exit, a setter that keeps some of them, a condition the
	// host's own flags cannot test.
	Flags flags() const { return fl_; }
	void set_flags(Flags f) { fl_ = f; }
	// The host's flags of the kept setter.
	void flag_op()
	{
		if (fl_ == Flags::Sub) {
			e_.rr(0x39, RSI, R9);		// cmp r9d, esi
		} else {
			e_.rr(0x89, R9, RAX);
			e_.rr(0x01, RSI, RAX);		// add eax, esi
		}
	}
	// NZCV of the kept operands, leaving what the translator believes
	// unchanged (for an exit, after which the run's code goes on).
	void flush_flags()
	{
		if (fl_ == Flags::Nzcv)
			return;
		for (uint8_t x : {RDX, RCX, RDI, R8})
			e_.rr(0x31, x, x);		// xor x, x
		flag_op();
		e_.setcc(CC_S, RDX);
		e_.setcc(CC_E, RCX);
		e_.setcc(fl_ == Flags::Sub ? CC_AE : CC_B, RDI);
		e_.setcc(CC_O, R8);
		e_.lea(RCX, RCX, RDX, 1);		// N Z
		e_.lea(RDI, R8, RDI, 1);		// C V
		e_.lea(RCX, RDI, RCX, 2);		// N Z C V
		e_.shift_imm(4, RCX, 28);
		nzcv_write(RCX);
	}
	void materialize()
	{
		flush_flags();
		fl_ = Flags::Nzcv;
	}
	// The host condition code for an ARM condition on the kept setter's
	// flags, or -1 when none is.
	int host_cc(uint32_t cond) const
	{
		static const int8_t sub[14] = {4, 5, 3, 2, 8, 9, 0, 1, 7, 6, 0xd, 0xc, 0xf, 0xe};
		static const int8_t add[14] = {4, 5, 2, 3, 8, 9, 0, 1, -1, -1, 0xd, 0xc, 0xf, 0xe};
		return fl_ == Flags::Sub ? sub[cond] : add[cond];
	}

	// Skips what follows unless the condition passes; returns the jump to
	// patch, or null for AL.
	uint8_t *cond_skip(uint32_t cond)
	{
		if (cond == 0xe)
			return nullptr;
		if (fl_ != Flags::Nzcv) {
			int cc = host_cc(cond);
			if (cc >= 0) {
				flag_op();
				return e_.jcc((uint8_t)(cc ^ 1));
			}
			materialize();
		}
		nzcv_read(RAX);
		e_.shift_imm(5, RAX, 28);
		e_.mov_imm(RCX, kCond.m[cond]);
		e_.rr(0x0fa3, RAX, RCX);	// bt ecx, eax
		return e_.jcc(CC_AE);		// carry clear: condition fails
	}

	// The carry into eflags.CF (inverted for the borrow forms).
	void carry_in(bool inverted)
	{
		if (nzcv_cached_)
			e_.rr(0x0fba, 4, R9);		// bt r9d, 29
		else
			e_.rm(0x0fba, 4, RBX, o_.nzcv);	// bt [nzcv], 29
		e_.b(29);
		if (inverted)
			e_.b(0xf5);	// cmc
	}

	// NZCV from eflags after an arithmetic operation; borrow: ARM's C is
	// the inverse of the host's.
	void flags_arith(bool borrow)
	{
		e_.setcc(CC_S, RDX);
		e_.setcc(CC_E, RSI);
		e_.setcc(borrow ? CC_AE : CC_B, RDI);
		e_.setcc(CC_O, R8);
		static const uint8_t regs[4] = {RDX, RSI, RDI, R8};
		static const uint8_t shifts[4] = {31, 30, 29, 28};
		for (int k = 0; k < 4; k++) {
			e_.rr(0x0fb6, regs[k], regs[k], false, true);
			e_.shift_imm(4, regs[k], shifts[k]);
		}
		e_.rr(0x09, RSI, RDX);
		e_.rr(0x09, RDI, RDX);
		e_.rr(0x09, R8, RDX);
		nzcv_write(RDX);
	}

	// N and Z from eax; C set to carry (0 or 1) unless keep_c; V kept.
	void flags_logical(bool keep_c, uint32_t carry)
	{
		e_.rr(0x85, RAX, RAX);	// test eax, eax
		e_.setcc(CC_S, RDX);
		e_.setcc(CC_E, RSI);
		e_.rr(0x0fb6, RDX, RDX, false, true);
		e_.shift_imm(4, RDX, 31);
		e_.rr(0x0fb6, RSI, RSI, false, true);
		e_.shift_imm(4, RSI, 30);
		e_.rr(0x09, RSI, RDX);
		nzcv_read(RDI);
		e_.alu_imm(4, RDI, keep_c ? (PSR_C | PSR_V) : PSR_V);
		if (!keep_c && carry)
			e_.alu_imm(1, RDI, PSR_C);
		e_.rr(0x09, RDI, RDX);
		nzcv_write(RDX);
	}

	// Operand 2 into x.
	void operand2(uint32_t i, uint8_t x = RCX)
	{
		if (i & (1u << 25)) {
			uint32_t rot = (i >> 7) & 0x1e, v = i & 0xff;
			e_.mov_imm(x, rot ? (v >> rot) | (v << (32 - rot)) : v);
			return;
		}
		load(x, i & 15);
		uint32_t n = (i >> 7) & 31;
		switch ((i >> 5) & 3) {
		case 0:
			if (n)
				e_.shift_imm(4, x, (uint8_t)n);
			break;
		case 1:
			if (n)
				e_.shift_imm(5, x, (uint8_t)n);
			else
				e_.mov_imm(x, 0);
			break;
		case 2:
			e_.shift_imm(7, x, (uint8_t)(n ? n : 31));
			break;
		default:
			e_.shift_imm(1, x, (uint8_t)n);
			break;
		}
	}

	// A setter that can keep its operands: unconditional, all four flags
	// from an add or subtract of its two operands.
	static bool keeps_operands(uint32_t i)
	{
		uint32_t op = (i >> 21) & 15;
		return (i >> 28) == 0xe && (i & (1u << 20)) &&
		    (op == 2 || op == 3 || op == 4 || op == 10 || op == 11);
	}
	// Before the condition of instruction i: the flags as NZCV when i
	// reads or sets them otherwise.
	void flags_before(uint32_t i, Kind k)
	{
		if (k != Kind::Dp || fl_ == Flags::Nzcv || keeps_operands(i))
			return;
		uint32_t op = (i >> 21) & 15;
		if ((i & (1u << 20)) || (op >= 5 && op <= 7))
			materialize();
	}

	void dp(uint32_t i)
	{
		uint32_t op = (i >> 21) & 15, rd = (i >> 12) & 15, rn = (i >> 16) & 15;
		bool s = i & (1u << 20);
		// An immediate the host's own instruction takes.
		static const int8_t imm_ext[16] = {4, 6, 5, -1, 0, -1, -1, -1, 4, 6, 5, 0, 1, -1, -1, -1};
		if ((i & (1u << 25)) && (imm_ext[op] >= 0 || op == 13)) {
			uint32_t rot = (i >> 7) & 0x1e, v = i & 0xff;
			v = rot ? (v >> rot) | (v << (32 - rot)) : v;
			if ((op == 10 || op == 11) && keeps_operands(i)) {
				// A compare's result goes nowhere: only its operands.
				load(R9, rn);
				e_.mov_imm(RSI, v);
				fl_ = op == 11 ? Flags::Add : Flags::Sub;
				return;
			}
			// Without flags from the host's, the result forms in its
			// register's home.
			uint8_t x = RAX;
			if ((!s || keeps_operands(i)) && !(op >= 8 && op <= 11) && host_[rd] != NOREG)
				x = host_[rd];
			if (op == 13) {
				e_.mov_imm(x, v);
			} else {
				load(x, rn);
				if (keeps_operands(i)) {
					e_.rr(0x89, x, R9);
					e_.mov_imm(RSI, v);
					fl_ = op == 4 || op == 11 ? Flags::Add : Flags::Sub;
				}
				e_.alu_imm((uint8_t)imm_ext[op], x, v);
			}
			if (x != RAX)
				return;
			if (s && !keeps_operands(i)) {
				if (op == 2 || op == 4 || op == 10 || op == 11)
					flags_arith(op == 2 || op == 10);
				else
					flags_logical(rot == 0, v >> 31);
			}
			if (!(op >= 8 && op <= 11))
				store(rd, RAX);
			return;
		}
		bool keep = keeps_operands(i);
		if ((op == 10 || op == 11) && keep) {
			operand2(i, RSI);
			load(R9, rn);
			fl_ = op == 11 ? Flags::Add : Flags::Sub;
			return;
		}
		if (op == 13 && !s && (i & 0xff0) == 0) {
			// A plain move goes straight to its register's home.
			if (host_[rd] != NOREG) {
				load(host_[rd], i & 15);
			} else if (host_[i & 15] != NOREG) {
				store(rd, host_[i & 15]);
			} else {
				load(RAX, i & 15);
				store(rd, RAX);
			}
			return;
		}
		// And, eor, sub, add, orr, mov and mvn without flags from the
		// host's: the result forms in its register's home, from operand
		// 2's own host register when it is a plain one the first
		// operand's move does not overwrite.
		uint8_t x = host_[rd];
		if (x != NOREG && (!s || keep) &&
		    (op <= 2 || op == 4 || op == 12 || op == 13 || op == 15)) {
			uint32_t rm = i & 15;
			if (op == 13 || op == 15) {
				operand2(i, x);
				if (op == 15)
					e_.rr(0xf7, 2, x);	// not
				return;
			}
			uint8_t src = RCX;
			if ((i & 0xff0) == 0 && host_[rm] != NOREG && (host_[rm] != x || rn == rd))
				src = host_[rm];
			else
				operand2(i);
			if (keep) {
				load(R9, rn);
				e_.rr(0x89, src, RSI);
				fl_ = op == 4 ? Flags::Add : Flags::Sub;
			}
			load(x, rn);
			static const uint8_t alu[16] = {0x21, 0x31, 0x29, 0, 0x01, 0, 0, 0, 0, 0, 0, 0,
			    0x09};
			e_.rr(alu[op], src, x);
			return;
		}
		operand2(i);
		if (op != 13 && op != 15)
			load(RAX, rn);
		if (keep) {
			if (op == 3) {
				e_.rr(0x89, RCX, R9);
				e_.rr(0x89, RAX, RSI);
			} else {
				e_.rr(0x89, RAX, R9);
				e_.rr(0x89, RCX, RSI);
			}
			fl_ = (op == 4 || op == 11) ? Flags::Add : Flags::Sub;
		}
		bool write = !(op >= 8 && op <= 11);
		switch (op) {
		case 0: case 8: e_.rr(0x21, RCX, RAX); break;	// and eax, ecx
		case 1: case 9: e_.rr(0x31, RCX, RAX); break;	// xor
		case 2: case 10: e_.rr(0x29, RCX, RAX); break;	// sub
		case 3:						// rsb
			e_.rr(0x29, RAX, RCX);
			e_.rr(0x89, RCX, RAX);
			break;
		case 4: case 11: e_.rr(0x01, RCX, RAX); break;	// add
		case 5:
			carry_in(false);
			e_.rr(0x11, RCX, RAX);	// adc
			break;
		case 6:
			carry_in(true);
			e_.rr(0x19, RCX, RAX);	// sbb
			break;
		case 7:
			carry_in(true);
			e_.rr(0x19, RAX, RCX);	// sbb ecx, eax
			e_.rr(0x89, RCX, RAX);
			break;
		case 12: e_.rr(0x09, RCX, RAX); break;	// or
		case 13: e_.rr(0x89, RCX, RAX); break;	// mov
		case 14:
			e_.rr(0xf7, 2, RCX);	// not ecx
			e_.rr(0x21, RCX, RAX);
			break;
		default:
			e_.rr(0xf7, 2, RCX);
			e_.rr(0x89, RCX, RAX);
			break;
		}
		if (s && !keep) {
			bool logical = op <= 1 || op == 8 || op == 9 || op >= 12;
			if (logical) {
				bool imm = i & (1u << 25);
				uint32_t rot = (i >> 7) & 0x1e, v = i & 0xff;
				bool keep = !imm || rot == 0;
				uint32_t co = keep ? 0 : (((v >> rot) | (v << (32 - rot))) >> 31);
				flags_logical(keep, co);
			} else {
				bool borrow = op == 2 || op == 3 || op == 6 || op == 7 || op == 10;
				flags_arith(borrow);
			}
		}
		if (write)
			store(rd, RAX);
	}

	void mul(uint32_t i)
	{
		load(RAX, i & 15);
		load(RCX, (i >> 8) & 15);
		e_.rr(0x0faf, RAX, RCX);		// imul eax, ecx
		if (i & (1u << 21)) {
			load(RCX, (i >> 12) & 15);
			e_.rr(0x01, RCX, RAX);		// add eax, ecx
		}
		store((i >> 16) & 15, RAX);
	}

	// Returns the jumps to the instruction's exit.
	void mem(uint32_t i, uint8_t **miss, int *nmiss)
	{
		bool pre = i & (1u << 24), up = i & (1u << 23), byte = i & (1u << 22);
		bool wb = !pre || (i & (1u << 21)), l = i & (1u << 20);
		uint32_t rn = (i >> 16) & 15, rd = (i >> 12) & 15, rm = i & 15;
		bool regoff = i & (1u << 25);
		uint32_t imm = i & 0xfff;
		// The offset: a register scaled by up to 8 adds by lea, from its
		// host register when it has one; other shifts and subtracts go
		// through ecx.
		uint8_t idx = NOREG, scale = 0;
		if (regoff) {
			uint32_t n = (i >> 7) & 31, type = (i >> 5) & 3;
			if (up && type == 0 && n <= 3) {
				idx = host_[rm] != NOREG ? host_[rm] : (uint8_t)RCX;
				if (idx == RCX)
					load(RCX, rm);
				scale = (uint8_t)n;
			} else {
				load(RCX, rm);
				switch (type) {
				case 0:
					if (n)
						e_.shift_imm(4, RCX, (uint8_t)n);
					break;
				case 1:
					if (n)
						e_.shift_imm(5, RCX, (uint8_t)n);
					else
						e_.mov_imm(RCX, 0);
					break;
				case 2:
					e_.shift_imm(7, RCX, (uint8_t)(n ? n : 31));
					break;
				default:
					e_.shift_imm(1, RCX, (uint8_t)n);
					break;
				}
				idx = RCX;
			}
		}
		// The base where it lives; the address in a, the written-back
		// base in edi.
		uint8_t base = host_[rn];
		if (base == NOREG) {
			base = pre ? (uint8_t)RDI : (uint8_t)RAX;
			load(base, rn);
		}
		bool off = regoff || imm != 0;
		uint8_t a = base;
		if (pre ? (off || wb) : true) {
			if (!off) {
				if (base != RDI)
					e_.rr(0x89, base, RDI);
			} else if (!regoff) {
				e_.lea32(RDI, base, NOREG, 0, up ? (int32_t)imm : -(int32_t)imm);
			} else if (up) {
				e_.lea32(RDI, base, idx, scale, 0);
			} else {
				if (base != RDI)
					e_.rr(0x89, base, RDI);
				e_.rr(0x29, RCX, RDI);		// sub edi, ecx
			}
			if (pre)
				a = RDI;
		}
		// The TLB entry of the address, as the interpreter's fast path:
		// its offset in the table is the block number times the entry's
		// size, a power of two. Its read or write tag holds only where
		// the access takes no fault and RAM is behind it.
		e_.rr(0x89, a, RDX);
		e_.shift_imm(5, RDX, (uint8_t)(10 - kTlbShift));
		e_.alu_imm(4, RDX, (TLB_ENTRIES - 1) << kTlbShift);
		// A word's low address bits kept make a misaligned one miss
		// too.
		e_.rr(0x89, a, RCX);
		e_.alu_imm(4, RCX, byte ? ~0x3ffu : ~0x3fcu);
		e_.rmx(0x3b, RCX, RBX, RDX, o_.tlb + (l ? o_.rtag : o_.wtag));	// cmp ecx, [tag]
		miss[(*nmiss)++] = e_.jcc(CC_NE);
		e_.rmx(0x8b, R8, RBX, RDX, o_.tlb + (l ? o_.rbias : o_.wbias), true);
		// A cached register takes the data directly, unless the base's
		// writeback into the same register must come first.
		if (l) {
			uint8_t x = host_[rd] != NOREG && !(wb && rd == rn) ? host_[rd] : (uint8_t)RDX;
			e_.rmx(byte ? 0x0fb6 : 0x8b, x, R8, a, 0);	// [r8 + a]
			if (wb)
				store(rn, RDI);
			if (x == RDX)
				store(rd, RDX);
		} else {
			uint8_t x = host_[rd] != NOREG ? host_[rd] : (uint8_t)RDX;
			if (x == RDX)
				load(RDX, rd);
			e_.rmx(byte ? 0x88 : 0x89, x, R8, a, 0, false, byte);
			if (wb)
				store(rn, RDI);
		}
	}

	// Every run keeps one frame: rbx and r12 (the core and the
	// allowance) and the callee-saved registers of the cache, so that a
	// run goes on into the next without leaving it.
	void push_frame()
	{
		static const uint8_t order[] = {RBX, R12, RBP, R13, R14, R15};
		for (uint8_t x : order) {
			if (x >= 8)
				e_.b(0x41);
			e_.b(0x50 + (x & 7));
		}
	}
	void pop_regs()
	{
		static const uint8_t order[] = {R15, R14, R13, RBP, R12, RBX};
		for (uint8_t x : order) {
			if (x >= 8)
				e_.b(0x41);
			e_.b(0x58 + (x & 7));
		}
	}
	void pop_frame()
	{
		cache_flush();
		pop_regs();
	}

	// Leaves the run for the step at slot, running it with the allowance
	// left minus done; step null: the slot's own entry.
	void leave_to(Decoded *slot, uint32_t pc, uint32_t done, Step step)
	{
		flush_flags();
		if (step == nullptr) {
			chain_to(slot, pc, done);
			return;
		}
		handed(pc, done);
		e_.rr(0x89, RBX, RDI, true);		// mov rdi, rbx
		e_.mov_imm64(RSI, (uint64_t)(uintptr_t)slot);
		e_.mov_imm(RDX, pc);
		pop_frame();
		if (step != nullptr) {
			e_.mov_imm64(RAX, (uint64_t)(uintptr_t)step);
		} else {
			e_.rm(0x8b, RAX, RSI, 0, true);	// mov rax, [rsi]: the slot's step
		}
		e_.rr(0xff, 4, RAX);			// jmp rax
	}

	// To the slot's step; when it is a run, into its code past the
	// frame it shares.
	void chain_to(Decoded *slot, uint32_t pc, uint32_t done)
	{
		cache_flush();
		e_.mov_imm64(RSI, (uint64_t)(uintptr_t)slot);
		e_.rm(0x8b, RAX, RSI, 0, true);		// mov rax, [rsi]: the slot's step
		e_.rr(0x89, RAX, RCX, true);
		e_.mov_imm64(RDX, (uint64_t)(uintptr_t)o_.arena);
		e_.rr(0x29, RDX, RCX, true);		// sub rcx, rdx
		e_.rr(0x81, 7, RCX, true);
		e_.d32((uint32_t)kArenaSize);		// cmp rcx, size
		uint8_t *other = e_.jcc(CC_AE);
		if (done)
			e_.alu_imm(5, R12, done);
		e_.rr(0x81, 0, RAX, true);
		e_.d32(kRunInner);			// add rax, inner
		e_.rr(0xff, 4, RAX);			// jmp rax
		Emitter::patch(other, e_.at());
		handed(pc, done);
		e_.rr(0x89, RBX, RDI, true);
		e_.mov_imm(RDX, pc);
		pop_regs();
		e_.rr(0xff, 4, RAX);
	}

	// ecx = the allowance an interpreter's step at pc is handed: what is
	// left, but no more than its block holds; the rest is withheld.
	void handed(uint32_t pc, uint32_t done)
	{
		uint32_t room = 256 - ((pc >> 2) & 0xff);
		e_.rr(0x89, R12, RCX);			// mov ecx, r12d
		if (done)
			e_.alu_imm(5, RCX, done);
		e_.alu_imm(7, RCX, room);
		uint8_t *fits = e_.jcc(CC_BE);
		e_.rr(0x89, RCX, RDX);
		e_.alu_imm(5, RDX, room);
		e_.rm(0x01, RDX, RBX, o_.withheld);	// add [withheld], edx
		e_.mov_imm(RCX, room);
		Emitter::patch(fits, e_.at());
	}

	// Back to the run loop with pc and what is left of the allowance.
	void leave_run(uint32_t pc, uint32_t done)
	{
		flush_flags();
		e_.b(0xc7);
		e_.b(0x83);
		e_.d32((uint32_t)o_.pc);
		e_.d32(pc);				// mov dword [pc], imm
		e_.rr(0x89, R12, RAX);
		e_.alu_imm(5, RAX, done);
		e_.rm(0x89, RAX, RBX, o_.chain_left);
		pop_frame();
		e_.b(0xc3);
	}

	// Past the run: to the run loop when the allowance is spent or the
	// block ends, else on to the next slot.
	void fall_through(Decoded *d, uint32_t pc, uint32_t n, bool block_end)
	{
		if (block_end) {
			leave_run(pc + 4 * n, n);
			return;
		}
		e_.rr(0x81, 7, R12);
		e_.d32(n);				// cmp r12d, n
		uint8_t *more = e_.jcc(CC_NE);
		leave_run(pc + 4 * n, n);
		Emitter::patch(more, e_.at());
		leave_to(d + n, pc + 4 * n, n, nullptr);
	}

	// A jump forward within the run, to the instruction at index to,
	// with the flags as they are now.
	void forward_jump(uint8_t *at, uint32_t to)
	{
		fwd_[nfwd_++] = {at, to, fl_};
	}
	// Before the instruction at index k: the jumps forward to it arrive
	// with the flags where the code from here on expects them, which is
	// where the instruction before leaves them unless it always branches
	// (dead), else NZCV when they disagree.
	// When the instruction at k sets all four flags before anything
	// reads them (flags_dead), the jumps arrive with the flags as they are.
	void forward_label(uint32_t k, bool dead, bool flags_dead)
	{
		int m = 0;
		Fwd here[kMaxRun];
		for (int f = 0; f < nfwd_; f++) {
			if (fwd_[f].to == k)
				here[m++] = fwd_[f];
			else
				fwd_[f - m] = fwd_[f];
		}
		nfwd_ -= m;
		if (m == 0)
			return;
		if (flags_dead) {
			if (dead)
				fl_ = here[0].fl;
			for (int f = 0; f < m; f++)
				Emitter::patch(here[f].at, e_.at());
			return;
		}
		Flags to = dead ? here[0].fl : fl_;
		for (int f = 0; f < m; f++)
			if (here[f].fl != to)
				to = Flags::Nzcv;
		if (!dead && fl_ != to)
			materialize();
		// One conversion for each kind of kept flags that arrives.
		uint8_t *over = nullptr, *joins[2];
		int njoins = 0;
		for (Flags kept : {Flags::Sub, Flags::Add}) {
			if (kept == to)
				continue;
			bool any = false;
			for (int f = 0; f < m; f++)
				if (here[f].fl == kept) {
					if (!any && !dead && over == nullptr)
						over = e_.jmp();
					if (!any)
						fl_ = kept;
					any = true;
					Emitter::patch(here[f].at, e_.at());
				}
			if (any) {
				flush_flags();
				joins[njoins++] = e_.jmp();
			}
		}
		fl_ = to;
		if (over != nullptr)
			Emitter::patch(over, e_.at());
		for (int j = 0; j < njoins; j++)
			Emitter::patch(joins[j], e_.at());
		for (int f = 0; f < m; f++)
			if (here[f].fl == to)
				Emitter::patch(here[f].at, e_.at());
	}
	bool forward_done() const { return nfwd_ == 0; }

private:
	struct Fwd {
		uint8_t *at;
		uint32_t to;
		Flags fl;
	};
	Emitter &e_;
	const Offsets &o_;
	Fwd fwd_[kMaxRun];
	int nfwd_ = 0;
	uint8_t host_[16] = {NOREG, NOREG, NOREG, NOREG, NOREG, NOREG, NOREG, NOREG,
	    NOREG, NOREG, NOREG, NOREG, NOREG, NOREG, NOREG, NOREG};
	bool written_[16] = {};
	bool nzcv_cached_ = false, nzcv_written_ = false;
	Flags fl_ = Flags::Nzcv;
};

// With ZORVEX_JIT_PERFMAP set, each run's host code is named by its guest
// address in the host profiler's map file, and with ZORVEX_JIT_DUMP=DIR
// its bytes go to DIR/run-ADDRESS.bin, to find and read the hot ones.
void
note_run(uint32_t pc, const uint8_t *start, size_t size)
{
	static int on = -1;
	static const char *dump;
	if (on < 0) {
		dump = getenv("ZORVEX_JIT_DUMP");
		on = getenv("ZORVEX_JIT_PERFMAP") != nullptr || dump != nullptr;
	}
	if (!on)
		return;
	char path[512];
	snprintf(path, sizeof path, "/tmp/perf-%d.map", (int)getpid());
	if (FILE *f = fopen(path, "a")) {
		fprintf(f, "%lx %zx run_%08x\n", (unsigned long)(uintptr_t)start, size, pc);
		fclose(f);
	}
	if (dump == nullptr)
		return;
	snprintf(path, sizeof path, "%s/run-%08x-%lx.bin", dump, pc,
	    (unsigned long)(uintptr_t)start);
	if (FILE *f = fopen(path, "w")) {
		fwrite(start, 1, size, f);
		fclose(f);
	}
}

Offsets
offsets(Core &c)
{
	Offsets o;
	auto at = [&c](const void *p) { return (int32_t)((const char *)p - (const char *)&c); };
	o.r = at(&c.r[0]);
	o.nzcv = at(&c.nzcv);
	o.pc = at(&c.pc);
	o.chain_left = at(&c.chain_left);
	o.withheld = at(&c.withheld);
	o.tlb = at(&c.tlb[0]);
	const TlbEntry &t = c.tlb[0];
	auto in = [&t](const void *p) { return (int32_t)((const char *)p - (const char *)&t); };
	o.rtag = in(&t.rtag);
	o.wtag = in(&t.wtag);
	o.arena = c.jit_mem;
	o.rbias = in(&t.rbias);
	o.wbias = in(&t.wbias);
	return o;
}

} // namespace

Core::~Core()
{
	if (jit_mem != nullptr)
		munmap(jit_mem, kArenaSize);
}

Step
jit_translate(Core &c, Decoded *d, uint32_t pc, uint32_t pa, const uint8_t *code,
    uint32_t to_end)
{
	if (!c.jit)
		return nullptr;
	uint32_t words[kMaxRun];
	Kind kinds[kMaxRun];
	uint32_t n = 0;
	while (n < to_end && n < kMaxRun) {
		memcpy(&words[n], code + 4 * n, 4);
		kinds[n] = classify(words[n]);
		if (kinds[n] == Kind::None)
			break;
		// A conditional branch is a side exit: the run goes on past it,
		// and so does one that always jumps forward to a word the run
		// may still reach.
		if (kinds[n++] == Kind::Branch && (words[n - 1] >> 28) == 0xe) {
			uint32_t t = fwd_index(words[n - 1], n - 1);
			if ((words[n - 1] & (1u << 24)) || t <= n - 1 || t >= to_end || t >= kMaxRun)
				break;
		}
	}
	// A jump forward that the run does not reach after all ends it.
	for (bool cut = true; cut;) {
		cut = false;
		for (uint32_t k = 0; k + 1 < n; k++)
			if (kinds[k] == Kind::Branch && (words[k] >> 28) == 0xe &&
			    fwd_index(words[k], k) >= n) {
				n = k + 1;
				cut = true;
				break;
			}
	}
	if (n < 2)
		return nullptr;

	if (c.jit_mem == nullptr) {
		void *p = mmap(nullptr, kArenaSize, PROT_READ | PROT_WRITE | PROT_EXEC,
		    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		if (p == MAP_FAILED) {
			c.jit = false;
			return nullptr;
		}
		c.jit_mem = (uint8_t *)p;
		c.jit_used = 0;
	}
	if (c.jit_used + kMaxRunCode > kArenaSize) {
		// Full: every translation goes, and the pages decode afresh.
		icache_flush_decoded(c);
		c.jit_used = 0;
	}

	// The slots of the run carry their fields for the interpreter's steps
	// that a run leaves to.
	for (uint32_t k = 0; k < n; k++)
		arm_fields(&d[k], words[k]);
	code_seen(c, pa, words, 4 * n);

	Offsets o = offsets(c);
	uint8_t *begin = c.jit_mem + c.jit_used;
	Emitter e(begin);
	Translator t(e, o);

	// An unconditional setter of all four flags from its operands: the
	// flags before it are dead, so code may arrive there with them in any
	// form.
	bool flags_dead[kMaxRun];
	// Instructions inside a loop within the run run many times for each
	// load of the cache, so their registers weigh more.
	int weight[kMaxRun];
	for (uint32_t k = 0; k < n; k++) {
		flags_dead[k] = kinds[k] == Kind::Dp && Translator::keeps_operands(words[k]);
		weight[k] = 1;
	}
	for (uint32_t k = 0; k < n; k++) {
		if (kinds[k] != Kind::Branch)
			continue;
		int32_t t = (int32_t)k + 2 + ((int32_t)(words[k] << 8) >> 8);
		if (t >= 0 && t <= (int32_t)k)
			for (uint32_t q = (uint32_t)t; q <= k; q++)
				weight[q] = 4;
	}

	// The run's most used registers live in host registers.
	int uses[16] = {};
	bool writes[16] = {};
	for (uint32_t k = 0; k < n; k++) {
		uint32_t i = words[k];
		int w = weight[k];
		switch (kinds[k]) {
		case Kind::Dp: {
			uint32_t op = (i >> 21) & 15;
			if (!(op >= 8 && op <= 11)) {
				uses[(i >> 12) & 15] += w;
				writes[(i >> 12) & 15] = true;
			}
			if (op != 13 && op != 15)
				uses[(i >> 16) & 15] += w;
			if (!(i & (1u << 25)))
				uses[i & 15] += w;
			break;
		}
		case Kind::Mul:
			uses[(i >> 16) & 15] += w;
			writes[(i >> 16) & 15] = true;
			uses[i & 15] += w;
			uses[(i >> 8) & 15] += w;
			if (i & (1u << 21))
				uses[(i >> 12) & 15] += w;
			break;
		case Kind::Mem: {
			uint32_t rn = (i >> 16) & 15, rd = (i >> 12) & 15;
			uses[rn] += w;
			uses[rd] += w;
			if (!(i & (1u << 24)) || (i & (1u << 21)))
				writes[rn] = true;
			if (i & (1u << 20))
				writes[rd] = true;
			if (i & (1u << 25))
				uses[i & 15] += w;
			break;
		}
		case Kind::Branch:
			if (i & (1u << 24)) {
				uses[14] += w;
				writes[14] = true;
			}
			break;
		case Kind::None:
			break;
		}
	}
	int flag_uses = 0;
	bool flag_writes = false;
	for (uint32_t k = 0; k < n; k++) {
		uint32_t i = words[k], op = (i >> 21) & 15;
		bool reads_c = kinds[k] == Kind::Dp && op >= 5 && op <= 7;
		bool sets = (kinds[k] == Kind::Dp && (i & (1u << 20)));
		flag_uses += ((i >> 28) != 0xe) + reads_c + sets;
		flag_writes |= sets;
	}
	if (flag_uses >= 2)
		t.cache_nzcv(flag_writes);
	for (int h = 0; h < kNCache; h++) {
		int best = -1;
		for (int r = 0; r < 15; r++)
			if (uses[r] >= 2 && (best < 0 || uses[r] > uses[best]))
				best = r;
		if (best < 0)
			break;
		t.cache((uint32_t)best, kCacheRegs[h], writes[best]);
		uses[best] = 0;
	}

	uint8_t *start = e.at();
	t.push_frame();
	e.rr(0x89, RDI, RBX, true);		// mov rbx, rdi
	e.rr(0x89, RCX, R12);			// mov r12d, ecx
	if (e.at() - start != kRunInner)
		c.m->fatal("host code of a run: its inner entry moved");
	// Too little allowance: the interpreter runs the first instruction.
	e.rr(0x81, 7, R12);
	e.d32(n);				// cmp r12d, n
	uint8_t *short_jump = e.jcc(CC_B);
	t.cache_load();

	// A loop back that finds NZCV at its head while its own flags are
	// kept goes to a second copy of the run from the head on, entered
	// with them kept, so that neither copy converts them on every pass.
	struct Miss {
		uint8_t *at[4];
		int n;
		uint32_t k;
		Flags fl;
	};
	Miss misses[2 * kMaxRun];
	uint32_t nmisses = 0;
	uint8_t *label[2][kMaxRun];
	Flags label_fl[2][kMaxRun];
	uint32_t from[2] = {0, n};
	uint8_t *peel_jump = nullptr;
	Flags peel_fl = Flags::Nzcv;
	for (int pass = 0; pass < 2; pass++) {
		if (pass == 1) {
			if (peel_jump == nullptr)
				break;
			Emitter::patch(peel_jump, e.at());
			t.set_flags(peel_fl);
		}
		for (uint32_t k = from[pass]; k < n; k++) {
			uint32_t i = words[k];
			t.forward_label(k, k > from[pass] && kinds[k - 1] == Kind::Branch &&
			    (words[k - 1] >> 28) == 0xe, flags_dead[k]);
			label[pass][k] = e.at();
			label_fl[pass][k] = t.flags();
			t.flags_before(i, kinds[k]);
			uint8_t *skip = t.cond_skip(i >> 28);
			switch (kinds[k]) {
			case Kind::Dp:
				t.dp(i);
				break;
			case Kind::Mul:
				t.mul(i);
				break;
			case Kind::Mem: {
				Miss &ms = misses[nmisses++];
				ms.n = 0;
				ms.k = k;
				ms.fl = t.flags();
				t.mem(i, ms.at, &ms.n);
				break;
			}
			case Kind::Branch: {
				uint32_t bpc = pc + 4 * k;
				uint32_t target = bpc + 8 + (uint32_t)((int32_t)(i << 8) >> 6);
				if (i & (1u << 24)) {
					e.mov_imm(RAX, bpc + 4);
					t.store(14, RAX);
				}
				// The run loop when the allowance is spent, on within
				// the block, else the run loop.
				uint32_t done = k + 1;
				uint8_t *more = nullptr;
				if (target >= pc && target <= bpc) {
					// A loop within the run goes round in host code
					// while the allowance lasts for the whole run once
					// more; the allowance counts from the run's first
					// instruction. The code at the target must hold
					// the flags as they are here, or as NZCV.
					uint32_t j = (target - pc) >> 2;
					Flags now = t.flags();
					uint8_t *to = nullptr;
					bool flush = false, peel = false;
					for (int p = pass; p >= 0 && to == nullptr; p--)
						if (j >= from[p] && (label_fl[p][j] == now || flags_dead[j]))
							to = label[p][j];
					if (to == nullptr && pass == 0 && peel_jump == nullptr &&
					    label_fl[0][j] == Flags::Nzcv) {
						peel = true;
						from[1] = j;
						peel_fl = now;
					}
					for (int p = pass; p >= 0 && to == nullptr && !peel; p--)
						if (j >= from[p] && label_fl[p][j] == Flags::Nzcv) {
							to = label[p][j];
							flush = true;
						}
					uint8_t *out = nullptr;
					if (to != nullptr || peel) {
						// Round again while r12d - (done - j) >= n,
						// which the way out takes back.
						e.alu_imm(5, R12, done - j);
						e.rr(0x81, 7, R12);
						e.d32(n);		// cmp r12d, n
						uint8_t *round;
						if (flush) {
							out = e.jcc(CC_B);
							t.flush_flags();
							round = e.jmp();
							Emitter::patch(out, e.at());
						} else {
							round = e.jcc(CC_AE);
						}
						if (peel)
							peel_jump = round;
						else
							Emitter::patch(round, to);
						e.alu_imm(0, R12, done - j);
					}
					e.rr(0x81, 7, R12);
					e.d32(done);
					more = e.jcc(CC_NE);
					t.leave_run(target, done);
					Emitter::patch(more, e.at());
					t.leave_to(d + j, target, done, nullptr);
				} else if (target > bpc && target < pc + 4 * n) {
					// Forward within the run: the words jumped over
					// count back into the allowance, which counts
					// from the run's first instruction.
					uint32_t skipped = ((target - pc) >> 2) - done;
					if (skipped)
						e.alu_imm(0, R12, skipped);
					t.forward_jump(e.jmp(), (target - pc) >> 2);
				} else if ((target & ~0x3ffu) == (bpc & ~0x3ffu)) {
					// Elsewhere in the block, back or past the run.
					e.rr(0x81, 7, R12);
					e.d32(done);
					more = e.jcc(CC_NE);
					t.leave_run(target, done);
					Emitter::patch(more, e.at());
					Decoded *slot = d + ((int32_t)(target - pc) >> 2);
					t.leave_to(slot, target, done, nullptr);
				} else {
					t.leave_run(target, done);
				}
				break;
			}
			case Kind::None:
				break;
			}
			if (skip != nullptr)
				Emitter::patch(skip, e.at());
		}
		if (!t.forward_done())
			c.m->fatal("host code of the run at 0x%08x: a jump forward lost", pc);
		t.fall_through(d, pc, n, n == to_end);
	}

	// The exits of loads and stores the fast path cannot take.
	for (uint32_t m = 0; m < nmisses; m++) {
		const Miss &ms = misses[m];
		for (int j = 0; j < ms.n; j++)
			Emitter::patch(ms.at[j], e.at());
		t.set_flags(ms.fl);
		t.leave_to(&d[ms.k], pc + 4 * ms.k, ms.k, decode_arm(words[ms.k], c.cfg.arch));
	}
	Emitter::patch(short_jump, e.at());
	e.rr(0x89, RBX, RDI, true);
	e.mov_imm64(RSI, (uint64_t)(uintptr_t)d);
	e.mov_imm(RDX, pc);
	e.rr(0x89, R12, RCX);
	t.pop_regs();
	e.mov_imm64(RAX, (uint64_t)(uintptr_t)decode_arm(words[0], c.cfg.arch));
	e.rr(0xff, 4, RAX);

	if ((size_t)(e.at() - begin) > kMaxRunCode)
		c.m->fatal("host code of the run at 0x%08x outgrew its bound", pc);
	note_run(pc, begin, (size_t)(e.at() - begin));
	c.jit_used += (size_t)(e.at() - begin);
	c.jit_used = (c.jit_used + 15) & ~(size_t)15;
	return (Step)(void *)start;
}

} // namespace sim::arm
