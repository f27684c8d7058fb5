// How user mode leaves the core: the exception kind, the link-register
// value, fault status and address, the instruction word; interrupts,
// virtual time and the decoded-instruction cache.

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "sim/arm/core.h"
#include "sim/machine/machine.h"
#include "sys/hw.h"

namespace {

constexpr uint32_t kL1 = 0x4000;
constexpr uint32_t kCode = 0x00100000;	// one user read/write section

class sim_arm_core : public testing::Test {
protected:
	void SetUp() override
	{
		m_ = &sim::machine_create(*sim::board_find("DE2120"));
		uint32_t sect = 0x00300000u | (3u << 10) | 0x12;
		hw_phys_write(kL1 + (kCode >> 20) * 4, &sect, 4);
		hw_cp15_write(3, 0, 0, 0, 0x1);
		hw_cp15_write(2, 0, 0, 0, kL1);
		hw_cp15_write(8, 0, 7, 0, 0);
		hw_cp15_write(1, 0, 0, 0, hw_cp15_read(1, 0, 0, 0) | 0x3);	// M and A
	}
	void TearDown() override { sim::machine_destroy(); }

	void code(std::initializer_list<uint32_t> words, uint32_t at = 0)
	{
		for (uint32_t w : words) {
			hw_phys_write(0x00300000u + at, &w, 4);
			at += 4;
		}
	}
	hw_uregs regs(uint32_t pc, uint32_t cpsr = 0x10)
	{
		hw_uregs u = {};
		u.r[15] = pc;
		u.cpsr = cpsr;
		return u;
	}
	sim::Machine *m_;
};

constexpr uint32_t kSwi = 0xefa00004;	// swi 0xa00004

TEST_F(sim_arm_core, exceptions_return_the_link_register_the_arm_gives)
{
	struct Case {
		const char *what;
		uint32_t insn, r1, pc, cpsr;
		uint32_t exc, lr, fsr, far;
	};
	const Case cases[] = {
		{"swi: next instruction", kSwi, 0, kCode, 0x10, HW_EXC_SWI, kCode + 4, 0, 0},
		{"coprocessor access: undefined, next instruction", 0xee110f10, 0, kCode, 0x10,
		    HW_EXC_UNDEF, kCode + 4, 0, 0},
		{"load from an unmapped address: data abort, +8", 0xe5910000, 0x00500000, kCode, 0x10,
		    HW_EXC_DABT, kCode + 8, 0x5, 0x00500000},
		{"misaligned word load with A set: alignment fault", 0xe5910000, kCode + 0x102, kCode,
		    0x10, HW_EXC_DABT, kCode + 8, 0x1, kCode + 0x102},
		{"misaligned load from an unmapped address: alignment first", 0xe5910000, 0x00500001,
		    kCode, 0x10, HW_EXC_DABT, kCode + 8, 0x1, 0x00500001},
		{"fetch from an unmapped address: prefetch abort, +4", 0, 0, 0x00500000, 0x10,
		    HW_EXC_PABT, 0x00500004, 0x5, 0x00500000},
		{"mrs from the spsr in user mode: undefined", 0xe14f0000, 0, kCode, 0x10, HW_EXC_UNDEF,
		    kCode + 4, 0, 0},
		{"msr to the spsr in user mode: undefined", 0xe169f001, 0, kCode, 0x10, HW_EXC_UNDEF,
		    kCode + 4, 0, 0},
		{"thumb swi: next halfword", 0xdf05df05, 0, kCode, 0x30, HW_EXC_SWI, kCode + 2, 0, 0},
		{"thumb undefined: next halfword", 0xdeffdeff, 0, kCode, 0x30, HW_EXC_UNDEF, kCode + 2, 0, 0},
		{"thumb load abort: +8", 0x68086808, 0x00500000, kCode, 0x30, HW_EXC_DABT, kCode + 8,
		    0x5, 0x00500000},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		code({c.insn});
		hw_cp15_write(7, 0, 7, 0, 0);
		hw_uregs u = regs(c.pc, c.cpsr);
		u.r[1] = c.r1;
		u.r[0] = 0x5a5a;
		EXPECT_EQ(hw_user_run(&u), c.exc);
		EXPECT_EQ(u.r[15], c.lr);
		EXPECT_EQ(u.r[0], 0x5a5au);	// an aborted load leaves its target alone
		EXPECT_EQ(u.cpsr & 0x3f, c.cpsr);
		if (c.exc == HW_EXC_DABT) {
			EXPECT_EQ(u.fsr, c.fsr);
			EXPECT_EQ(u.far, c.far);
			EXPECT_EQ(hw_cp15_read(5, 0, 0, 0), c.fsr);
			EXPECT_EQ(hw_cp15_read(6, 0, 0, 0), c.far);
		}
		if (c.exc == HW_EXC_PABT) {
			EXPECT_EQ(u.fsr, c.fsr);
			EXPECT_EQ(hw_cp15_read(5, 0, 0, 1), c.fsr);
		}
		if (c.exc == HW_EXC_SWI || c.exc == HW_EXC_UNDEF) {
			EXPECT_EQ(u.insn, c.cpsr & 0x20 ? c.insn & 0xffff : c.insn);
		}
		// The kernel continues in supervisor mode with IRQs masked.
		EXPECT_EQ(hw_cpsr_read() & 0x9f, 0x93u);
	}
}

TEST_F(sim_arm_core, misaligned_word_load_rotates_and_stored_pc_is_address_plus_12)
{
	// Alignment checking off.
	hw_cp15_write(1, 0, 0, 0, hw_cp15_read(1, 0, 0, 0) & ~0x2u);
	// ldr r0, [r1]; str pc, [r2]; swi
	code({0xe5910000, 0xe582f000, kSwi});
	code({0x44332211}, 0x100);
	hw_uregs u = regs(kCode);
	u.r[1] = kCode + 0x101;
	u.r[2] = kCode + 0x200;
	ASSERT_EQ(hw_user_run(&u), HW_EXC_SWI);
	EXPECT_EQ(u.r[0], 0x11443322u) << "the word rotated right by 8";
	uint32_t stored;
	hw_phys_read(0x00300200u, &stored, 4);
	EXPECT_EQ(stored, kCode + 4 + 12);
}

TEST_F(sim_arm_core, raised_irq_ends_user_mode_unless_masked)
{
	code({0xe3a00001, kSwi});	// mov r0, #1; swi
	m_->set_irq(true);
	hw_uregs u = regs(kCode);
	EXPECT_EQ(hw_user_run(&u), HW_EXC_IRQ);
	EXPECT_EQ(u.r[15], kCode + 4);	// the next instruction + 4
	EXPECT_EQ(u.r[0], 0u);
	u = regs(kCode, 0x90);
	EXPECT_EQ(hw_user_run(&u), HW_EXC_SWI);
	EXPECT_EQ(u.r[0], 1u);
}

TEST_F(sim_arm_core, instructions_retire_at_the_cpu_clock)
{
	// r0 = 1000; loop: subs r0, r0, #1; bne loop; swi
	code({0xe3a00ffa, 0xe2500001, 0x1afffffd, kSwi});
	hw_uregs u = regs(kCode);
	uint64_t t0 = hw_clock_ns();
	ASSERT_EQ(hw_user_run(&u), HW_EXC_SWI);
	// 2002 instructions at 500 MHz, between the return to user mode and
	// the exception.
	EXPECT_EQ(hw_clock_ns() - t0,
	    2 * (sim::arm::kExceptionReturnCycles + 2002 + sim::arm::kExceptionEntryCycles));
}

TEST_F(sim_arm_core, a_fault_taken_again_and_again_lets_time_pass)
{
	// ldr r0, [r1] from an unmapped address, resumed at the same
	// instruction each time as a kernel that fixes nothing would: the
	// clock event still comes, and its interrupt is taken on a return.
	code({0xe5910000});
	bool raised = false;
	m_->clock.schedule(m_->clock.now() + 1000000, [this, &raised] {
		m_->set_irq(true);
		raised = true;
	});
	uint32_t exc = 0;
	int runs = 0;
	for (; runs < 100000; runs++) {
		hw_uregs u = regs(kCode);
		u.r[1] = 0x00500000;
		exc = hw_user_run(&u);
		if (exc != HW_EXC_DABT)
			break;
	}
	EXPECT_TRUE(raised);
	EXPECT_EQ(exc, (uint32_t)HW_EXC_IRQ);
	// Each round trip is its return, the aborted load and the entry, at
	// 2 ns a cycle; the interrupt comes on the first return that reaches
	// the event's time.
	const uint64_t ret = 2 * sim::arm::kExceptionReturnCycles;
	const uint64_t trip = ret + 2 * (1 + sim::arm::kExceptionEntryCycles);
	EXPECT_EQ((uint64_t)runs, (1000000 - ret + trip - 1) / trip);
}

TEST_F(sim_arm_core, clock_event_ends_user_mode_after_exactly_its_instructions)
{
	// Straight-line code across 1 KiB blocks, then a loop within one:
	// the interrupt an event raises is taken after exactly k instructions
	// (2 ns each at 500 MHz) from the return to user mode.
	struct Case {
		const char *what;
		bool loop;
		uint32_t k, r0, pc;
	};
	const Case cases[] = {
		{"first instruction", false, 1, 1, kCode + 4},
		{"end of the first block", false, 256, 256, kCode + 1024},
		{"into the second block", false, 257, 257, kCode + 1028},
		{"third block", false, 600, 600, kCode + 2400},
		{"loop: after the branch", true, 1001, 500, kCode + 4},
		{"loop: after the add", true, 1002, 501, kCode + 8},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		if (c.loop) {
			code({0xe3a00000, 0xe2800001, 0xeafffffd});	// mov r0, #0; add; b .-4
		} else {
			for (uint32_t i = 0; i < 700; i++)
				code({0xe2800001}, 4 * i);	// add r0, r0, #1
			code({kSwi}, 4 * 700);
		}
		hw_cp15_write(7, 0, 5, 0, 0);
		m_->set_irq(false);
		const uint64_t ret = sim::arm::kExceptionReturnCycles;
		uint64_t t0 = m_->clock.now();
		m_->clock.schedule(t0 + 2 * (ret + c.k), [this] { m_->set_irq(true); });
		hw_uregs u = regs(kCode);
		ASSERT_EQ(hw_user_run(&u), HW_EXC_IRQ);
		EXPECT_EQ(u.r[0], c.r0);
		EXPECT_EQ(u.r[15], c.pc + 4);
		EXPECT_EQ(m_->clock.now() - t0, 2 * (ret + c.k + sim::arm::kExceptionEntryCycles));
	}
}

TEST_F(sim_arm_core, decoded_instructions_stay_until_the_icache_is_invalidated)
{
	code({0xe3a00001, kSwi});	// mov r0, #1
	hw_uregs u = regs(kCode);
	ASSERT_EQ(hw_user_run(&u), HW_EXC_SWI);
	ASSERT_EQ(u.r[0], 1u);
	code({0xe3a00002});		// mov r0, #2, written behind the cache
	u = regs(kCode);
	hw_user_run(&u);
	EXPECT_EQ(u.r[0], 1u);
	hw_cp15_write(7, 0, 5, 1, kCode);	// invalidate the line by address
	u = regs(kCode);
	hw_user_run(&u);
	EXPECT_EQ(u.r[0], 2u);
	code({0xe3a00003});
	hw_cp15_write(7, 0, 5, 0, 0);	// whole instruction cache
	u = regs(kCode);
	hw_user_run(&u);
	EXPECT_EQ(u.r[0], 3u);

	// An instruction first run after it was written behind the cache, then
	// put back before a whole invalidate: after it, memory's one runs.
	code({0xe3a00007, kSwi}, 8);
	hw_cp15_write(7, 0, 5, 0, 0);
	u = regs(kCode);
	hw_user_run(&u);
	ASSERT_EQ(u.r[0], 3u);
	code({0xe3a00008}, 8);
	u = regs(kCode + 8);
	hw_user_run(&u);
	ASSERT_EQ(u.r[0], 8u) << "never fetched before: read from memory";
	code({0xe3a00007}, 8);
	hw_cp15_write(7, 0, 5, 0, 0);
	u = regs(kCode + 8);
	hw_user_run(&u);
	EXPECT_EQ(u.r[0], 7u);

	// Written after a whole invalidate, before any fetch: the first fetch
	// after the invalidate reads memory, though the page was decoded.
	hw_cp15_write(7, 0, 5, 0, 0);
	code({0xe3a00009}, 8);
	u = regs(kCode + 8);
	hw_user_run(&u);
	EXPECT_EQ(u.r[0], 9u);
	code({0xe3a0000a}, 8);
	u = regs(kCode + 8);
	hw_user_run(&u);
	EXPECT_EQ(u.r[0], 9u) << "fetched since the invalidate: held";
}

// The host-code runs against the interpreter, instruction for instruction:
// registers, flags, memory, the exception and its status, and the time
// the instructions took must all be the same.
TEST_F(sim_arm_core, host_code_runs_match_the_interpreter)
{
	static const uint32_t prog[] = {
		// flags: arithmetic and logical forms, shifts, multiply, conditions
		0xe3a00102, 0xe0901000, 0xe2b12005, 0xe2523006, 0xe2d3447f, 0xe2f45001,
		0xe2756000, 0xe3760001, 0xe3b0720f, 0xe3370102, 0xe0178000, 0xe1d89000,
		0xe1f0a009, 0xe18ab1a0, 0xe02bcfc1, 0xe08c13eb, 0xe0412100,
		0xe1a03022,	// mov r3, r2, lsr #32
		0xe1a04040,	// mov r4, r0, asr #32
		0xe0050394, 0xe0262495, 0x43a07001, 0x02888002, 0xe1510002, 0xc3a09003,
		0xd3a09004, kSwi,
		// mem (0x6c): pre/post-indexed, writeback, byte, register offsets
		0xe3a01601, 0xe2811b02, 0xe3a02055, 0xe5a12004, 0xe4c12001, 0xe5113001,
		0xe2411001, 0xe3a05002, 0xe7811105, 0xe7916105, 0xe5d17001, 0xe2818008,
		0xe5989000, kSwi,
		// abort (0xa4): a load that faults inside a run
		0xe3a00007, 0xe2801001, 0xe3a02602, 0xe5923000, 0xe2804009, kSwi,
		// loop (0xbc): a call and a backward branch in a run
		0xe3a00000, 0xe3a0100a, 0xe0800001, 0xeb000002, 0xe2511001, 0x1afffffb,
		kSwi, 0xe2822001, 0xe1a0f00e,
		// unaligned (0xe0): a word load the alignment check refuses
		0xe3a01601, 0xe2811b02, 0xe5910001, 0xe3a02001, kSwi,
		// self-loop (0xf4): a loop that is a whole run, storing as it goes
		0xe3a00000, 0xe3a0101f, 0xe3a02601, 0xe2822b02, 0xe0800001, 0xe7c20001,
		0xe2511001, 0x1afffffb, kSwi,
		// side exits (0x118): loops back into the run's middle entered with
		// NZCV and with a compare's flags, a taken and a not-taken forward
		// branch, conditions after a compare
		0xe3a00000, 0xe3b01005, 0xe3a02000, 0x20800001, 0xe2511001, 0x1afffffc,
		0xe3a01003, 0xe3510000, 0x10800001, 0xe2511001, 0x1afffffc, 0xe3500015,
		0x0a000000, 0xe3a02001, 0xc3a03001, 0xd3a03002, 0xe3500016, 0x33a05003,
		0x23a06003, 0x83a07003, 0x93a08003, 0xca000000, 0xe3a04007, kSwi,
		// kept flags (0x178): adds, cmn, rsbs and subs read by conditions
		// the host's flags test and by HI and LS after an add, which they
		// do not; adcs after a kept subtract; mrs and a branch's target
		// after a compare
		0xe3e03000, 0xe2934002, 0x83a05001, 0x93a06001, 0x23a07001, 0xe3730001,
		0x03a08001, 0x83a09001, 0xe274a003, 0xb3a0b001, 0xa3a0c001, 0xe0544004,
		0xe0b45004, 0xe1530004, 0xe10f0000, 0xe1540003, 0xeaffffff, 0x63a01009,
		0x43a02009, 0xe1510002, kSwi,
		// edges (0x1cc): a block's last word and the next block's first,
		// post-indexed across them, then a store to a read-only section
		// with flags kept from a compare
		0xe3a01601, 0xe2811b02, 0xe2811fff, 0xe3a02055, 0xe3520056, 0xe5812000,
		0xe4913004, 0xe5813000, 0xb5114004, 0xe3a05501, 0xe5956000, 0xe1560002,
		0x15852000, kSwi,
		// misaligned (0x204): a byte load at an odd address goes, the
		// word load after it faults, with flags kept from cmn
		0xe3a01601, 0xe2811b02, 0xe3710001, 0xe5d12001, 0xe5913002, kSwi,
		// immediates (0x21c): conditional subs and adds, teq with a
		// rotated immediate's carry after a borrow
		0xe3a00005, 0xe3500005, 0x02501006, 0xe10f6000, 0x42912001, 0x23a03001,
		0xe3500006, 0xe3300005, 0xe10f4000, 0x03300106, 0x12207106, 0xe10f5000, kSwi,
	};
	// branches (0x250): a whole run of loops back to a compare, not
	// taken, the most host code a run's instructions make
	code({0xe1500000}, 0x250);
	for (uint32_t k = 1; k < 64; k++)
		code({0x1a000000u | ((0u - (k + 2)) & 0xffffffu)}, 0x250 + 4 * k);
	code({kSwi}, 0x250 + 4 * 64);
	// withheld (0x3d4): a loop run long in host code that then hands the
	// interpreter the three words left of its block, the rest of its
	// allowance kept back, and goes on into the next block
	code({
		0xe3a020c8, 0xe3a04000, 0xe3a01601, 0xe2811b02, 0xe0844002, 0xe5814040, 0xe2522001,
		0x1afffffb, 0xe10f3000, 0xe2844001, 0xe2844002, 0xe2844003, 0xe2844004, 0xe2844005,
		0xef000000
	}, 0x3d4);
	// forward (0x420): jumps forward within a run, taken and not,
	// arriving with a compare's flags, an add's or NZCV where the code
	// before the target leaves the same, other or no flags (after a
	// branch that always jumps), inside a loop; one that always jumps
	// past a word the run cannot take, which ends the run there
	code({
		0xe3a00000, 0xe3a01601, 0xe2811b02, 0xe3a02006, 0xe3a07000, 0xe3a0a000, 0xe3520003,
		0x9a000000, 0xe2900001, 0xe4c12001, 0xe3520002, 0xea000000, 0xe2800064, 0xc2800003,
		0xe1500002, 0x0a000000, 0xe2877001, 0x83a08001, 0xe1b09000, 0x5a000000, 0xe3500001,
		0x228aa001, 0xe3700005, 0x1a000000, 0xe1b0b002, 0x728aa002, 0x8a000000, 0xe2877010,
		0xe4c1a001, 0xe2522001, 0x1affffe6, 0xea000001, 0xe2800001, 0xe10f3000, 0xef000000
	}, 0x420);
	// dead flags (0x4b0): a loop back with an add's flags to a compare,
	// jumps forward with an add's and a subtract's flags to a cmn, then
	// conditions on its flags, one the host's cannot test
	code({
		0xe3a00000, 0xe3a01005, 0xe3a02000, 0xe3e04000, 0xe3510003, 0xc2822001, 0xe2800101,
		0xe0911004, 0x1afffffa, 0xe0905000, 0x7a000001, 0xe2506001, 0x1affffff, 0xe1750006,
		0x43a07001, 0x23a08001, 0x83a09001, 0xe10f3000, 0xef000000
	}, 0x4b0);
	// homes (0x500): in a loop, compares with shifts by 32 and 1, a plain
	// move, byte stores and loads straight from and to the host registers
	// the loop keeps them in, then a word store at an address one short of
	// a word
	code({
		0xe3a01601, 0xe2811b02, 0xe3a02003, 0xe3e03000, 0xe3a04102, 0xe1530024, 0x83a05001,
		0xe1730044, 0x23a06002, 0xe1540083, 0xb3a07003, 0xe1a08004, 0xe0288003, 0xe5e18001,
		0xe4d18001, 0xe0844003, 0xe551a001, 0xe2522001, 0x1afffff1, 0xe5818001, 0xef000000
	}, 0x500);
	// in place (0x560): in a loop, results formed in their host
	// registers where operand 2 is the destination, shifted or not, or
	// all three are one; subs and adds keeping flags read after; moves
	// and mvn through shifts; loads and stores at a scaled register, a
	// negative immediate, a subtracted register and post-indexed, one
	// whose base register takes the data
	code({
		0xe3a01601, 0xe2811d21, 0xe3a02018, 0xe3a00003, 0xe3a03a01, 0xe3a04007, 0xe3a07010,
		0xe0440000, 0xe0833003, 0xe02041a4, 0xe0535000, 0x82800001, 0xe1e08084, 0xe1a09143,
		0xe7810082, 0xe7916102, 0xe5014008, 0xe511a008, 0xe241c008, 0xe59cc000, 0xe4c13004,
		0xe7418002, 0xe751b002, 0xe186c00c, 0xe00bb00c, 0xe1a0e004, 0xe2977101, 0x62899001,
		0xe2522004, 0x1affffe8, 0xef000000
	}, 0x560);
	static const struct {
		const char *what;
		uint32_t at;
		uint32_t exc;
	} cases[] = {
		{"flags", 0x0, HW_EXC_SWI},
		{"mem", 0x6c, HW_EXC_SWI},
		{"abort", 0xa4, HW_EXC_DABT},
		{"loop", 0xbc, HW_EXC_SWI},
		{"unaligned", 0xe0, HW_EXC_DABT},
		{"self-loop", 0xf4, HW_EXC_SWI},
		{"side exits", 0x118, HW_EXC_SWI},
		{"kept flags", 0x178, HW_EXC_SWI},
		{"edges", 0x1cc, HW_EXC_DABT},
		{"misaligned", 0x204, HW_EXC_DABT},
		{"immediates", 0x21c, HW_EXC_SWI},
		{"branches", 0x250, HW_EXC_SWI},
		{"withheld", 0x3d4, HW_EXC_SWI},
		{"forward", 0x420, HW_EXC_SWI},
		{"dead flags", 0x4b0, HW_EXC_SWI},
		{"homes", 0x500, HW_EXC_DABT},
		{"in place", 0x560, HW_EXC_SWI},
	};
	// A user read-only section at 0x00400000 over the code's memory.
	uint32_t ro = 0x00300000u | (2u << 10) | 0x12;
	hw_phys_write(kL1 + (0x00400000u >> 20) * 4, &ro, 4);
	hw_cp15_write(8, 0, 7, 0, 0);
	for (uint32_t k = 0; k < sizeof(prog) / 4; k++)
		code({prog[k]}, 4 * k);
	sim::arm::Core *core = sim::arm::core_current();
	ASSERT_NE(core, nullptr);
	// Entered with the carry set and with every flag clear.
	for (uint32_t psr : {0x20000010u, 0x00000010u})
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		SCOPED_TRACE(psr);
		hw_uregs got[2];
		uint64_t took[2];
		uint8_t data[2][0x420];
		for (int jit = 0; jit < 2; jit++) {
			core->jit = jit != 0;
			// A line's invalidate drops its page's decoded steps, which
			// a whole invalidate keeps while their code is unchanged.
			hw_cp15_write(7, 0, 5, 0, 0);
			hw_cp15_write(7, 0, 5, 1, kCode + c.at);
			std::vector<uint8_t> zero(sizeof(data[0]), 0);
			hw_phys_write(0x00300800u, zero.data(), sizeof(data[0]));
			got[jit] = regs(kCode + c.at, psr);
			uint64_t t0 = m_->clock.now();
			EXPECT_EQ(hw_user_run(&got[jit]), c.exc);
			took[jit] = m_->clock.now() - t0;
			hw_phys_read(0x00300800u, data[jit], sizeof(data[0]));
		}
		for (int r = 0; r < 16; r++)
			EXPECT_EQ(got[1].r[r], got[0].r[r]) << "r" << r;
		EXPECT_EQ(got[1].cpsr, got[0].cpsr);
		EXPECT_EQ(took[1], took[0]);
		EXPECT_EQ(memcmp(data[1], data[0], sizeof(data[0])), 0);
		if (c.exc == HW_EXC_DABT) {
			EXPECT_EQ(got[1].fsr, got[0].fsr);
			EXPECT_EQ(got[1].far, got[0].far);
		}
	}
	core->jit = true;
}

// Host code that once loaded through a TLB entry must not use it after the
// mapping goes and the entry is invalidated: the load faults as the
// interpreter's would, at the same address.
TEST_F(sim_arm_core, host_code_loads_fault_once_their_entry_is_invalidated)
{
	code({0xe3a01501, 0xe5912000, 0xe5913004, 0xe0824003, kSwi}, 0x600);
	code({0xe3a01003, 0xe5912000, 0xe2823001, kSwi}, 0x620);
	code({0xe3a01000, 0xe5912000, 0xe2823001, kSwi}, 0x640);
	code({5, 7});	// what the loads read, through a read-only section
	uint32_t ro = 0x00300000u | (2u << 10) | 0x12, none = 0;
	sim::arm::Core *core = sim::arm::core_current();
	ASSERT_NE(core, nullptr);
	for (int jit = 0; jit < 2; jit++) {
		SCOPED_TRACE(jit);
		core->jit = jit != 0;
		hw_phys_write(kL1 + (0x00400000u >> 20) * 4, &ro, 4);
		// A line's invalidate drops the page's decoded steps (while
		// the TLB holds the code's translation).
		hw_cp15_write(7, 0, 5, 1, kCode + 0x600);
		hw_cp15_write(8, 0, 7, 0, 0);
		hw_uregs u = regs(kCode + 0x600);
		EXPECT_EQ(hw_user_run(&u), HW_EXC_SWI);
		EXPECT_EQ(u.r[4], 12u);
		hw_phys_write(kL1 + (0x00400000u >> 20) * 4, &none, 4);
		hw_cp15_write(8, 0, 7, 1, 0x00400000u);
		u = regs(kCode + 0x600);
		EXPECT_EQ(hw_user_run(&u), HW_EXC_DABT);
		EXPECT_EQ(u.far, 0x00400000u);
		EXPECT_EQ(u.fsr & 0xfu, 0x5u);	// section translation
		// The emptied entry's slot is also that of the first block: a
		// word at 3 there must not look like it.
		u = regs(kCode + 0x620);
		EXPECT_EQ(hw_user_run(&u), HW_EXC_DABT);
		EXPECT_EQ(u.far, 3u);
		EXPECT_EQ(u.fsr & 0xfu, 0x1u);	// alignment
		// Nor may an aligned word at 0, where nothing is mapped.
		u = regs(kCode + 0x640);
		EXPECT_EQ(hw_user_run(&u), HW_EXC_DABT);
		EXPECT_EQ(u.far, 0u);
		EXPECT_EQ(u.fsr & 0xfu, 0x5u);	// section translation
	}
	core->jit = true;
}

TEST_F(sim_arm_core, identifies_as_arm926ejs)
{
	EXPECT_EQ(hw_cp15_read(0, 0, 0, 0), 0x41069265u);
	EXPECT_EQ(hw_cp15_read(0, 0, 0, 1), 0x1d172172u);
	EXPECT_EQ(hw_cp15_read(7, 0, 14, 3) & 0x40000000u, 0x40000000u);	// clean
}

TEST_F(sim_arm_core, user_compare_and_swap_through_user_permissions)
{
	uint32_t word = 7, actual = 0, fsr = 0, far = 0;
	hw_phys_write(0x00300100u, &word, 4);
	EXPECT_EQ(hw_user_cas32(kCode + 0x100, 7, 9, &actual, &fsr, &far), 0u);
	EXPECT_EQ(actual, 7u);
	EXPECT_EQ(hw_user_cas32(kCode + 0x100, 7, 11, &actual, &fsr, &far), 0u);
	EXPECT_EQ(actual, 9u);
	EXPECT_EQ(hw_user_cas32(0x00500000, 0, 1, &actual, &fsr, &far), 1u);
	EXPECT_EQ(fsr, 0x5u);
	EXPECT_EQ(far, 0x00500000u);
}

} // namespace

namespace {

// The ARM1176's identification and its ARMv6 registers; its wait for
// interrupt ends on a raised line even while the status register masks
// it, and is counted.
TEST_F(sim_arm_core, arm1176_registers_and_wait_for_interrupt)
{
	sim::arm::Core *c = sim::arm::core_install(*m_, sim::arm::kArm1176);
	EXPECT_EQ(hw_cp15_read(0, 0, 0, 0), 0x410fb767u);
	EXPECT_EQ(hw_cp15_read(0, 0, 0, 1), 0x1d9d29d2u);
	EXPECT_EQ(hw_cp15_read(1, 0, 0, 1), 7u);
	hw_cp15_write(1, 0, 0, 2, 0x0fffffff);
	EXPECT_EQ(hw_cp15_read(1, 0, 0, 2), 0x0fffffffu);
	const uint32_t ctrl = hw_cp15_read(1, 0, 0, 0);
	hw_cp15_write(1, 0, 0, 1, 0x10000007);
	EXPECT_EQ(hw_cp15_read(1, 0, 0, 1), 0x10000007u);
	EXPECT_EQ(hw_cp15_read(1, 0, 0, 0), ctrl);	// a register of its own

	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	m_->set_irq(true);
	hw_cp15_write(7, 0, 0, 4, 0);
	EXPECT_EQ(c->ops[sim::arm::OP_WFI], 1u);
	hw_cp15_write(7, 0, 5, 4, 0);
	EXPECT_EQ(c->ops[sim::arm::OP_PREFETCH_FLUSH], 1u);
	EXPECT_EQ(c->ops[sim::arm::OP_IC_INV_ALL], 0u);
	m_->set_irq(false);
}

} // namespace
