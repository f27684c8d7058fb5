// The ARM core model: banked state, coprocessor 15, the TLB in front of the
// table walker, the decoded-instruction cache and the user-mode interpreter.
// One core per machine; the variant is a parameter so that later cores
// (ARM1176, XScale) fit the same frame.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sim/arm/mmu.h"

namespace sim {
class Machine;
}

namespace sim::arm {

enum class Variant : uint8_t {
	ARM926EJS = 0,
	ARM1176JZFS = 1,
	XScale = 2,
	ARM920T = 3,
	FA526 = 4,
	StrongARM = 5,	// SA-110 and the IXP1200's core
	ARM10E = 6,
	Sheeva = 7,
	ARM1136JS = 8,
};

// The instruction set a core runs: what lies above its level is an
// undefined instruction there.
enum class Arch : uint8_t {
	V4 = 0,		// no Thumb, no BX
	V4T = 1,
	V5TE = 2,
	V6 = 3,
};

struct CoreConfig {
	Variant variant;
	uint32_t main_id;
	uint32_t cache_type;
	bool unified_tlb;	// I- and D-side TLB operations act on one TLB
	uint32_t str_pc_offset;	// what a stored r15 reads as, past the instruction
	uint32_t aux_ctrl = 0;	// auxiliary control register at reset
	uint32_t fpsid = 0;	// the VFP unit's identification; 0: no unit
	Arch arch = Arch::V5TE;
	bool cp13_icu = false;	// the i80200's interrupt control unit on coprocessor 13
};

constexpr CoreConfig kArm926 = {Variant::ARM926EJS, 0x41069265, 0x1d172172, true, 12};
// ARM1176JZF-S r0p7 with 64 KiB four-way caches whose ways are larger than a
// page (the P bits of the cache type): four page colours. Its TLB
// operations, I, D and unified, all act on the one TLB the model keeps. Its
// VFP11 unit is revision 5.
constexpr CoreConfig kArm1176 = {Variant::ARM1176JZFS, 0x410fb767, 0x1d9d29d2, false, 8,
    0x00000007, 0x410120b5, Arch::V6};
// ARM920T: 16 KiB 64-way caches of 32-byte lines, split TLBs.
constexpr CoreConfig kArm920t = {Variant::ARM920T, 0x41129200, 0x0d172172, false, 8, 0, 0,
    Arch::V4T};
// FA526: 16 KiB two-way caches of 16-byte lines.
constexpr CoreConfig kFa526 = {Variant::FA526, 0x66015261, 0x1d149149, false, 8, 0, 0,
    Arch::V4};
// The StrongARMs have no cache type register: it reads as the main ID;
// the kernel takes their geometry from a table.
constexpr CoreConfig kSa110 = {Variant::StrongARM, 0x4401a104, 0x4401a104, false, 8, 0, 0,
    Arch::V4};
constexpr CoreConfig kIxp1200 = {Variant::StrongARM, 0x6901c123, 0x6901c123, false, 8, 0, 0,
    Arch::V4};
// ARM1022E-S: 16 KiB four-way caches of 32-byte lines.
constexpr CoreConfig kArm1022 = {Variant::ARM10E, 0x4105a220, 0x1d152152, false, 8, 0, 0,
    Arch::V5TE};
// Sheeva 88SV131 (the Kirkwood's core): 16 KiB four-way caches of 32-byte lines.
constexpr CoreConfig kSheeva = {Variant::Sheeva, 0x56251310, 0x1d152152, true, 8, 0, 0,
    Arch::V5TE};
// ARM1136J-S r1p3: 16 KiB four-way caches of 32-byte lines (ways of a
// page: no colours).
constexpr CoreConfig kArm1136 = {Variant::ARM1136JS, 0x4117b363, 0x1d152152, false, 8, 0, 0,
    Arch::V6};
// An XScale core of the given main ID: 32 KiB instruction and data caches
// of 32-way, 32-byte lines; split TLBs; a stored r15 reads 8 ahead.
constexpr CoreConfig
xscale_config(uint32_t main_id)
{
	return CoreConfig{Variant::XScale, main_id, 0x0b1aa1aa, false, 8};
}
// The i80200: an XScale whose interrupt control unit sits in coprocessor
// 13, between the external IRQ input and the core.
constexpr CoreConfig kI80200 = [] {
	CoreConfig c = xscale_config(0x69052003);
	c.cp13_icu = true;
	return c;
}();

enum Mode : uint32_t {
	MODE_USR = 0x10,
	MODE_FIQ = 0x11,
	MODE_IRQ = 0x12,
	MODE_SVC = 0x13,
	MODE_ABT = 0x17,
	MODE_UND = 0x1b,
	MODE_SYS = 0x1f,
};

// Status register bits.
constexpr uint32_t PSR_N = 1u << 31;
constexpr uint32_t PSR_Z = 1u << 30;
constexpr uint32_t PSR_C = 1u << 29;
constexpr uint32_t PSR_V = 1u << 28;
constexpr uint32_t PSR_Q = 1u << 27;
constexpr uint32_t PSR_I = 0x80;
constexpr uint32_t PSR_F = 0x40;
constexpr uint32_t PSR_T = 0x20;
constexpr uint32_t PSR_MODE = 0x1f;

// The banked registers of one exception mode.
struct Bank {
	uint32_t sp = 0, lr = 0, spsr = 0;
};
enum BankIndex : uint32_t { BANK_SVC = 0, BANK_ABT = 1, BANK_UND = 2, BANK_IRQ = 3, BANK_FIQ = 4, NBANK = 5 };

// A host-code tag no masked address matches: it has bits of the block
// offset above a word's.
constexpr uint32_t TLB_TAG_NONE = 4;
// One TLB entry per 1 KiB block (the smallest mapping unit and the grain of
// subpage permissions); unit_va/unit_size name the section or page it came
// from, which is what a single-entry invalidate removes.
// The size of a power of two, so that host code finds an entry by shifts.
struct alignas(128) TlbEntry {
	uint32_t tag = 0;	// block va | 1 when valid
	// For host code: the block's va when a user read/write takes no
	// fault and RAM is behind the block, else TLB_TAG_NONE, and the host
	// pointer less the block's va, so that one compare of the address
	// masked as its size allows (a misaligned word keeps its low bits)
	// and one add reach the byte.
	uint32_t rtag = TLB_TAG_NONE, wtag = TLB_TAG_NONE;
	uint32_t pa = 0;	// block pa
	uintptr_t rbias = 0, wbias = 0;
	uint8_t *host = nullptr;	// RAM behind the block, or null (device)
	uint32_t unit_va = 0, unit_size = 0;
	uint32_t rfault = 0, wfault = 0;	// user read/write: 0 or the fault status
	// host where a user read/write takes no fault, else null: one test
	// for the fast paths.
	uint8_t *rhost = nullptr, *whost = nullptr;
	Translation t;
};
constexpr uint32_t TLB_ENTRIES = 4096;

struct Core;
struct Decoded;
// An instruction's semantics.
using Handler = void (*)(Core &c, uint32_t insn);
// A decoded instruction's entry: runs it at pc and, while execution stays
// sequential and left (this instruction included) allows, the ones after it
// in the block, each entry dispatching its successor.
using Step = void (*)(Core &c, Decoded *d, uint32_t pc, uint32_t left);
struct Decoded {
	Step fn;
	uint32_t insn;
	// ARM operand fields, extracted once: rd, rn, rm and the immediate
	// shift amount.
	uint8_t rd, rn, rm, sa;
};
// Decoded instructions of one 4 KiB physical page, in both states.
// With them, the page's code as the entries were decoded from it: a whole
// instruction-cache invalidate keeps a page whose code is unchanged.
struct DecodedPage {
	Decoded arm[1024];
	Decoded thumb[2048];
	uint8_t code[4096];
	// Bit k: entries were decoded from bytes 64k..64k+63, and code holds
	// what those bytes were then. Only they need comparing: a slot never
	// decoded reads memory when it runs.
	uint64_t seen = 0;
	// A whole invalidate has passed since code was last compared with
	// memory: the first fetch from the page compares.
	bool unchecked = false;
};

// Cache and TLB maintenance the kernel asked for: without a cache model,
// tests check cache behaviour through these counts (test hook "cp15_ops",
// argument the index below, -1 to reset).
enum CpOp : uint32_t {
	OP_DC_WB_LINE = 0,	// clean one data-cache line
	OP_DC_WBINV_LINE = 1,	// clean and invalidate one line
	OP_DC_INV_LINE = 2,	// invalidate one line
	OP_DC_WB_ALL = 3,	// test-and-clean loop (whole cache)
	OP_DC_WBINV_ALL = 4,	// test-clean-invalidate loop (whole cache)
	OP_DC_INV_ALL = 5,
	OP_IC_INV_LINE = 6,
	OP_IC_INV_ALL = 7,
	OP_DRAIN_WB = 8,
	OP_TLB_ALL = 9,		// whole-TLB invalidates
	OP_TLB_SE = 10,		// single-entry invalidates
	OP_TTB = 11,		// translation-table-base writes
	OP_DACR = 12,		// domain access control writes
	// The XScale's.
	OP_DC_ALLOC_LINE = 13,	// line allocates (c7 c2 5)
	OP_BTB_INV = 14,	// branch target buffer invalidates
	OP_ITLB_ALL = 15,	// split TLB: whole instruction-side invalidates
	OP_ITLB_SE = 16,
	OP_DTLB_ALL = 17,
	OP_DTLB_SE = 18,
	OP_AUX_CTRL = 19,	// auxiliary control writes
	OP_PMNC = 20,		// coprocessor 14 performance-monitor control writes
	OP_IDLE = 21,		// coprocessor 14 power-mode idle entries
	// The ARM1176's.
	OP_PREFETCH_FLUSH = 22,
	OP_WFI = 23,		// waits for an interrupt
	NOPS = 24,
};

struct Core {
	Machine *m = nullptr;
	uint64_t ops[NOPS] = {};
	CoreConfig cfg = kArm926;

	// Registers of the running (user) mode. While an instruction executes,
	// r[15] reads as the architectural pc (address + 8 or + 4) and pc holds
	// the address the next instruction comes from.
	uint32_t r[16] = {};
	uint32_t pc = 0;
	uint32_t nzcv = 0;	// bits 31:28 of the CPSR
	uint32_t q = 0;		// bit 27
	uint32_t psr_rest = MODE_USR;	// mode, T, I, F
	Bank bank[NBANK];
	uint32_t fiq_r8_12[5] = {};

	// Set by an instruction that ends the batch (exception, state change).
	bool stop = false;
	uint32_t chain_left = 0;	// what a chain of steps left of its allowance
	// Allowance a run kept back from the interpreter's steps it handed
	// on to (they take no more than their block holds): not retired.
	uint32_t withheld = 0;
	uint32_t exc = 0;		// HW_EXC_*
	uint32_t exc_lr = 0, exc_fsr = 0, exc_far = 0, exc_insn = 0;

	// Cached control-register decisions.
	bool align_check = false;
	bool mmu_on = false;

	TlbEntry tlb[TLB_ENTRIES];
	// The slots filled since the last whole invalidate: what that
	// invalidate and a domain change have to look at.
	uint16_t tlb_used[TLB_ENTRIES];
	uint32_t tlb_nused = 0;
	uint32_t dacr_seen = 0;	// the domain register the rights follow
	bool tlb_listed[TLB_ENTRIES] = {};
	// The largest mapping unit filled since the last whole invalidate: a
	// single-entry invalidate only looks at the slots such a unit spans.
	uint32_t tlb_maxunit = 0;
	// What user copies walked, held as the TLB holds it (until an
	// invalidate) but one walk a page and with the rights checked at
	// each use, so that a domain change has nothing of them to re-check
	// (copy_resolve in core.cc). A user access that misses the TLB takes
	// its translation from here before walking.
	struct CopyEntry {
		uint32_t tag = 0;	// 4 KiB page va | 1 when valid
		uint32_t unit_va = 0;
		bool listed = false;	// in copy_used
		Translation t;
	};
	static constexpr uint32_t COPY_ENTRIES = 1024;
	CopyEntry copy_tlb[COPY_ENTRIES];
	uint16_t copy_used[COPY_ENTRIES];
	uint32_t copy_nused = 0;
	uint32_t copy_maxunit = 0;
	// The lowest and highest address a unit filled since the last whole
	// invalidate covers, in the TLB or in what copies hold: the kernel's
	// invalidates of its own windows, most of all, fall outside and look
	// at no slot.
	uint32_t held_lo = UINT32_MAX, held_hi = 0;

	std::vector<std::unique_ptr<DecodedPage>> dpages;	// by RAM page
	std::vector<uint32_t> dpages_used;
	// The 1 KiB code block being executed, per state.
	uint32_t code_tag_arm = 1, code_tag_thumb = 1;
	Decoded *code_arm = nullptr, *code_thumb = nullptr;

	// Host code for runs of ARM instructions (jit_arm.cc): a bump arena,
	// emptied with the decoded pages.
	bool jit = true;
	uint8_t *jit_mem = nullptr;
	size_t jit_used = 0;
	~Core();

	// The XScale's coprocessor 14. The clock counter is kept as its count
	// at ccnt_ref_ns, cycles at the board's rate since then added on read.
	uint32_t pmnc = 0;
	uint64_t ccnt_at = 0, ccnt_ref_ns = 0;
	uint32_t pmn[2] = {};
	uint32_t cclkcfg = 0, pwrmode = 0;
	// A board that takes the performance monitor's interrupt on its
	// interrupt unit (the i80321's source 16) is told of the line; the
	// clock counter's overflow is then an event at its time, not only
	// found by a read.
	std::function<void(bool)> pmu_irq;
	uint64_t pmu_event = 0;

	// The i80200's interrupt control unit: its enables and steering, and
	// the external IRQ input it gates.
	uint32_t intctl = 0, intstr = 0;
	bool extirq_in = false;

	// The exclusive monitor of LDREX and STREX: open after a LDREX,
	// closed by a STREX and by every exception.
	bool excl_open = false;
	uint32_t excl_addr = 0;

	uint64_t retired = 0;
	// When set before anything is decoded: counts every instruction run
	// by class (sim/arm/mix.h), one at a time and slowly.
	uint64_t *mix = nullptr;
	uint64_t time_rem = 0;	// fraction of a nanosecond carried between batches

	// The VFP unit (coprocessors 10 and 11), when cfg.fpsid names one.
	struct Vfp {
		uint32_t fpsid = 0, fpexc = 0, fpscr = 0, fpinst = 0, fpinst2 = 0;
		uint64_t d[16] = {};
	} vfp;

	uint32_t cpsr() const { return nzcv | q | psr_rest; }
	void set_cpsr(uint32_t v)
	{
		nzcv = v & 0xf0000000u;
		q = v & PSR_Q;
		psr_rest = v & 0xffu;
	}
	bool thumb() const { return psr_rest & PSR_T; }
};

// Creates the machine's core and fills m.core.
Core *core_install(Machine &m, const CoreConfig &cfg = kArm926);
// The core of the current machine, or null.
Core *core_current();
// The i80200's external IRQ input: what its interrupt unit passes on to the
// core's IRQ or FIQ line. A board with this core raises it instead of the
// core's IRQ line.
void i80200_extirq(Machine &m, bool level);

// Translation for a user access at va through the TLB (filling it on a
// miss). Returns 0 and the entry, or the fault status.
uint32_t tlb_lookup(Core &c, uint32_t va, bool write, const TlbEntry **e);
void tlb_flush_all(Core &c);
void tlb_flush_va(Core &c, uint32_t va);
// The decoded-instruction cache follows the instruction cache operations.
void icache_flush_all(Core &c);
void icache_flush_va(Core &c, uint32_t va);

// Runs user mode until an exception or the instruction budget is spent;
// returns the instructions executed.
uint64_t core_run(Core &c, uint64_t budget);

// Cycles the core spends taking an exception from user mode (the vector
// fetch, the pipeline refill, the entry code saving the trap frame) and
// returning to it (restoring the frame, the refill); instructions take
// one each. The kernel's own code between costs nothing here, so without
// them a program that takes the same fault over and over would stop the
// clock.
constexpr uint64_t kExceptionEntryCycles = 64;
constexpr uint64_t kExceptionReturnCycles = 64;

// Decoders (exec_arm.cc, exec_thumb.cc), for a core of the given level:
// what lies above it decodes as undefined.
Step decode_arm(uint32_t insn, Arch arch = Arch::V5TE);
Step decode_thumb(uint32_t insn, Arch arch = Arch::V5TE);

// The operand fields of an ARM instruction's entry.
inline void
arm_fields(Decoded *d, uint32_t i)
{
	d->insn = i;
	d->rd = (i >> 12) & 15;
	d->rn = (i >> 16) & 15;
	d->rm = i & 15;
	d->sa = (i >> 7) & 31;
}

// Translates the run of ARM instructions at d (address pc, words at code,
// to_end slots to the end of its 1 KiB block) into a step of host code;
// null when there is no run worth it (jit_arm.cc).
Step jit_translate(Core &c, Decoded *d, uint32_t pc, uint32_t pa, const uint8_t *code,
    uint32_t to_end);
constexpr size_t kJitArenaSize = 32u << 20;
// Whether step is a run's host code. A run takes any allowance: it hands
// an interpreter's step only what that step's block holds and adds the
// rest to withheld.
inline bool
jit_step(const Core &c, Step step)
{
	return c.jit_mem != nullptr &&
	    (uintptr_t)(void *)step - (uintptr_t)c.jit_mem < kJitArenaSize;
}
// The code bytes at physical address pa were decoded.
void code_seen(Core &c, uint32_t pa, const void *bytes, uint32_t len);
// Every decoded page back to undecoded, keeping the pages.
void icache_flush_decoded(Core &c);

} // namespace sim::arm
