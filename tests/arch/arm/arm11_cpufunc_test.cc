// The ARM11 CPU-function tables on the model's ARM1176: selection by
// CPU id, the set-up's control and auxiliary bits, and the coprocessor 15
// sequences of the routines as the core received them.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/lwp.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/cpufunc_arm11.h"
#include "arch/arm/include/pmap.h"
#include "sys/evcnt.h"
#include "tests/arch/arm/cp15_ops.h"
#include "tests/runner/ktest.h"

// No LWP starts here; the context-switch code only needs the name.
void
lwp_startup(struct lwp *, struct lwp *)
{
	// The test fails if a context switch ever gets here, instead of going on quietly with an empty
	// start routine.
	KT_EXPECT(false);
}

namespace {

// Packs a coprocessor 15 register into one number, one byte per field, in the form the model's log
// uses: op(7, 10, 4) is 0x070A04. The two must stay the same, since the tests compare them
// directly.
constexpr uint32_t
op(uint32_t crn, uint32_t crm, uint32_t op2)
{
	return crn << 16 | crm << 8 | op2;
}

constexpr uint32_t PSR_IF = HW_PSR_I | HW_PSR_F;
constexpr uint32_t DSB = op(7, 10, 4);
// Marks a step whose written value is not compared. A step that really expects 0xFFFFFFFF
// therefore cannot be checked.
constexpr uint32_t ANY = 0xFFFFFFFF;

int64_t
log_count(void)
{
	return hw_test_hook("arm_cp15_log_count", 0);
}

// Counts the logged writes to one register since the last arm_cp15_log_reset, so a test resets the
// log before the code it wants to measure.
int
writes_of(uint32_t which)
{
	int n = 0;
	for (int64_t i = 0; i < log_count(); i++)
		n += hw_test_hook("arm_cp15_log_op", i) == which;
	return n;
}

void
fresh_cpu(void)
{
	// A cputype of zero makes set_cpufuncs take the id from the core; a nonzero one is used as
	// given, which is how the table test poses as other CPUs. A zero vector_page keeps the
	// high-vectors bit out of the control values expected later.
	cputype = 0;
	vector_page = 0;
	KT_EXPECT_EQ(set_cpufuncs(), 0);
}

} // namespace

KTEST(arm11_cpu, ids_choose_their_tables)
{
	fresh_cpu();
	KT_EXPECT_EQ(cputype, CPU_ID_ARM1176JZS);
	// The low four bits are the revision, which the comparison leaves open.
	KT_EXPECT_EQ(cpu_id() & 0xFFFFFFF0u, 0x410FB760u);
	struct idcase {
		uint32_t			 id;
		const struct cpu_functions	*funcs;
	};
	static const struct idcase cases[] = {
		{0x4107B360, &arm11_cpufuncs},
		{0x4117B360, &arm11_cpufuncs},
		{0x410FB760, &arm1176_cpufuncs},
	};
	// Setting cputype first overrides the core's own id. Four members that identify a table are
	// compared with the table expected for that id.
	for (const struct idcase &c : cases) {
		cputype = c.id;
		KT_EXPECT_EQ(set_cpufuncs(), 0);
		KT_EXPECT(cpufuncs.cf_setttb == c.funcs->cf_setttb);
		KT_EXPECT(cpufuncs.cf_setup == c.funcs->cf_setup);
		KT_EXPECT(cpufuncs.cf_icache_sync_all == c.funcs->cf_icache_sync_all);
		KT_EXPECT(cpufuncs.cf_sleep == c.funcs->cf_sleep);
	}
	// The loop above proves which table was copied, not what it holds. These checks pin the
	// entries in which the two tables must differ.
	KT_EXPECT(arm1176_cpufuncs.cf_setttb == arm11x6_setttb);
	KT_EXPECT(arm1176_cpufuncs.cf_setup == arm11x6_setup);
	KT_EXPECT(arm11_cpufuncs.cf_setup == arm11_setup);
	KT_EXPECT(arm1176_cpufuncs.cf_flush_prefetchbuf == arm11x6_flush_prefetchbuf);
	KT_EXPECT(arm11_cpufuncs.cf_flush_prefetchbuf == cpufunc_nullop);
	// Without this the next set_cpufuncs would go on using the last id of the loop instead of the
	// core's.
	cputype = 0;
}

KTEST(arm11_cpu, cache_geometry_gives_four_colours)
{
	fresh_cpu();
	KT_EXPECT_EQ(arm_pdcache_size, 65536);
	KT_EXPECT_EQ(arm_pdcache_ways, 4);
	KT_EXPECT_EQ(arm_pdcache_line_size, 32);
	KT_EXPECT_EQ(arm_dcache_align_mask, 31);
	// One way holds 65536 / 4 = 16384 bytes, or four 4096-byte pages. Address bits 12 and 13 thus
	// choose the colour: 16384 - 4096 = 0x3000.
	KT_EXPECT_EQ(arm_cache_prefer_mask, (vsize_t)0x3000);
}

KTEST(arm11_cpu, setup_control_bits_from_boot_options)
{
	struct optcase {
		void		(*setup)(char *);
		const char	*args;	// null: no arguments at all
		uint32_t	 ctrl;
	};
	// Bit 0x0004 is the data cache, 0x1000 the instruction cache and 0x0800 branch prediction. A
	// cache option clears or sets both cache bits and a later icache or dcache option overrides
	// one: 0x1107 without 0x1004 is 0x0103, and arm11.dcache=1 brings it to 0x0107. The arm11
	// names win over the cpu names even when they come first in the string, as the case with both
	// branchpredict options shows.
	static const struct optcase cases[] = {
		{arm11x6_setup, nullptr, 0x117F},
		{arm11x6_setup, "", 0x117F},
		{arm11x6_setup, "cpu.nocache", 0x117F & ~0x1004u},
		{arm11x6_setup, "cpu.nocache=0", 0x117F},
		{arm11x6_setup, "arm11.icache=0", 0x117F & ~0x1000u},
		{arm11x6_setup, "arm11.dcache=0", 0x117F & ~0x0004u},
		{arm11x6_setup, "cpu.cache=0 arm11.icache=1", 0x117F & ~0x0004u},
		{arm11x6_setup, "cpu.branchpredict", 0x197F},
		{arm11x6_setup, "arm11.branchpredict=1 cpu.branchpredict=0", 0x197F},
		{arm11_setup, nullptr, 0x1107},
		{arm11_setup, "cpu.nocache", 0x0103},
		{arm11_setup, "arm11.cache=0 arm11.dcache=1", 0x0107},
	};
	fresh_cpu();
	for (const struct optcase &c : cases) {
		// The set-up routines take a writable string, so each literal is copied first. A null
		// entry stays null, to test a boot without arguments.
		char buf[64];
		char *args = nullptr;
		if (c.args != nullptr) {
			strlcpy(buf, c.args, sizeof buf);
			args = buf;
		}
		c.setup(args);
		KT_EXPECT_EQ(curcpu()->ci_ctrl, c.ctrl);
		// ci_ctrl holds the value asked for, while this reads the register back. Bits 4 to 6 are
		// left out on both sides because the arm11_setup values lack them, and the bits above 15
		// because the table does not list them.
		KT_EXPECT_EQ(cpu_get_control() & 0xFFFF & ~0x70u, c.ctrl & ~0x70u);
	}
	// A vector page at the high address adds bit 0x2000: 0x117F becomes 0x317F. It is set back to
	// zero below so that later set-ups do not inherit it.
	vector_page = 0xFFFF0000UL;
	arm11x6_setup(nullptr);
	KT_EXPECT_EQ(curcpu()->ci_ctrl, 0x317Fu);
	vector_page = 0;
}

KTEST(arm11_cpu, arm11x6_setup_masks_control_and_sets_aux_once)
{
	fresh_cpu();
	// The single auxiliary write expected below depends on bit 28 still being clear at this point.
	KT_EXPECT_EQ(hw_cp15_read(1, 0, 0, 1), 0x00000007u);
	// Bit 20 lies outside the clear mask; the extended page-table bit 23
	// and the reset's bits 16 and 18 inside it.
	hw_cp15_write(1, 0, 0, 0, 0x00950078);
	hw_test_hook("arm_cp15_log_reset", 0);
	arm11x6_setup(nullptr);
	// Of the high bits written above, 23, 18 and 16 are cleared and 20 survives, which gives
	// 0x00100000 | 0x117F.
	KT_EXPECT_EQ(cpu_get_control(), 0x0010117Fu);
	KT_EXPECT_EQ(hw_cp15_read(1, 0, 0, 1), 0x10000007u);
	// Two access bits for each of coprocessors 0 to 13 make 28 ones.
	KT_EXPECT_EQ(hw_cp15_read(1, 0, 0, 2), 0x0FFFFFFFu);
	KT_EXPECT_EQ(writes_of(op(1, 0, 1)), 1);
	KT_EXPECT_EQ(writes_of(op(7, 7, 0)), 1);

	hw_test_hook("arm_cp15_log_reset", 0);
	arm11x6_setup(nullptr);
	// The register already holds the wanted value, so a second set-up must not write it again.
	KT_EXPECT_EQ(writes_of(op(1, 0, 1)), 0);
	KT_EXPECT_EQ(hw_cp15_read(1, 0, 0, 1), 0x10000007u);
}

namespace {

// One expected coprocessor write, compared with the log entry at the same position.
struct step {
	uint32_t op;
	uint32_t val;	// ANY: not checked
	bool	 masked;	// IRQ and FIQ masked at this write
};

// One routine and its writes in order. nsteps has to be given because the unused slots of steps
// are zero and look like real entries; a longer sequence needs a larger array.
struct seqcase {
	const char	*name;
	void		(*run)(void);
	struct step	 steps[10];
	int		 nsteps;
};

// The order of the steps is part of what is tested. arm11x6_setttb and arm11_setttb change the
// table base, flush the TLB and then drain, while armv6_setttb and arm11_context_switch drain
// first. The arm11x6 routines invalidate the whole instruction cache four times with interrupts
// masked. Their range versions write zero to c13 and flush the prefetch buffer before invalidating
// lines, all masked, and clean the data cache with interrupts open again. In armv6_dcache_wb_range
// a length of 0x21 reaches one byte into a second 32-byte line, hence two line writes.
const struct seqcase seqcases[] = {
	{"arm11x6_setttb", [] { arm11x6_setttb(0x8000); },
	    {{op(2, 0, 0), 0x8000, false}, {op(8, 7, 0), 0, false}, {DSB, ANY, false}}, 3},
	{"arm11_setttb", [] { arm11_setttb(0x8000); },
	    {{op(2, 0, 0), 0x8000, false}, {op(8, 7, 0), ANY, false}, {DSB, ANY, false}}, 3},
	{"armv6_setttb", [] { armv6_setttb(0x8000); },
	    {{DSB, ANY, false}, {op(2, 0, 0), 0x8000, false}, {op(8, 7, 0), ANY, false}}, 3},
	{"arm11_context_switch", [] { arm11_context_switch(0x8000); },
	    {{DSB, ANY, false}, {op(2, 0, 0), 0x8000, false}, {op(8, 7, 0), ANY, false}}, 3},
	{"arm11x6_icache_sync_all", [] { arm11x6_icache_sync_all(); },
	    {{op(7, 14, 0), ANY, false}, {DSB, ANY, false}, {op(7, 5, 0), ANY, true},
		{op(7, 5, 0), ANY, true}, {op(7, 5, 0), ANY, true}, {op(7, 5, 0), ANY, true}}, 6},
	{"arm11x6_idcache_wbinv_all", [] { arm11x6_idcache_wbinv_all(); },
	    {{op(7, 14, 0), ANY, false}, {DSB, ANY, false}, {op(7, 5, 0), ANY, true},
		{op(7, 5, 0), ANY, true}, {op(7, 5, 0), ANY, true}, {op(7, 5, 0), ANY, true}}, 6},
	{"arm11_tlb_flushID_SE", [] { arm11_tlb_flushID_SE(0xC0123000); },
	    {{op(8, 6, 1), 0xC0123000, false}, {op(8, 5, 1), 0xC0123000, false},
		{DSB, ANY, false}}, 3},
	{"arm11_tlb_flushI_SE", [] { arm11_tlb_flushI_SE(0xC0123000); },
	    {{op(8, 5, 1), 0xC0123000, false}, {DSB, ANY, false}}, 2},
	{"arm11_tlb_flushD_SE", [] { arm11_tlb_flushD_SE(0xC0123000); },
	    {{op(8, 6, 1), 0xC0123000, false}, {DSB, ANY, false}}, 2},
	{"arm11_tlb_flushID", [] { arm11_tlb_flushID(); },
	    {{op(8, 7, 0), ANY, false}, {DSB, ANY, false}}, 2},
	{"arm11_tlb_flushI", [] { arm11_tlb_flushI(); },
	    {{op(8, 5, 0), ANY, false}, {DSB, ANY, false}}, 2},
	{"arm11_tlb_flushD", [] { arm11_tlb_flushD(); },
	    {{op(8, 6, 0), ANY, false}, {DSB, ANY, false}}, 2},
	{"arm11_drain_writebuf", [] { arm11_drain_writebuf(); }, {{DSB, ANY, false}}, 1},
	{"armv6_icache_sync_all", [] { armv6_icache_sync_all(); },
	    {{op(7, 5, 0), ANY, false}, {op(7, 10, 0), ANY, false}, {DSB, ANY, false}}, 3},
	{"armv6_idcache_wbinv_all", [] { armv6_idcache_wbinv_all(); },
	    {{op(7, 5, 0), ANY, false}, {op(7, 14, 0), ANY, false}, {DSB, ANY, false}}, 3},
	{"arm11x6_dcache_wbinv_all", [] { arm11x6_dcache_wbinv_all(); },
	    {{op(7, 14, 0), ANY, false}, {DSB, ANY, false}}, 2},
	// A range from the middle of one line into the next covers both.
	{"armv6_icache_sync_range", [] { armv6_icache_sync_range(0xC0001010, 0x20); },
	    {{op(7, 5, 1), 0xC0001000, false}, {op(7, 5, 1), 0xC0001020, false},
		{op(7, 10, 1), 0xC0001000, false}, {op(7, 10, 1), 0xC0001020, false},
		{DSB, ANY, false}}, 5},
	{"armv6_dcache_inv_range", [] { armv6_dcache_inv_range(0xC0001000, 0x20); },
	    {{op(7, 6, 1), 0xC0001000, false}, {DSB, ANY, false}}, 2},
	{"armv6_dcache_wb_range", [] { armv6_dcache_wb_range(0xC0001000, 0x21); },
	    {{op(7, 10, 1), 0xC0001000, false}, {op(7, 10, 1), 0xC0001020, false},
		{DSB, ANY, false}}, 3},
	{"armv6_idcache_wbinv_range", [] { armv6_idcache_wbinv_range(0xC0001000, 0x20); },
	    {{op(7, 5, 1), 0xC0001000, false}, {op(7, 14, 1), 0xC0001000, false},
		{DSB, ANY, false}}, 3},
	{"arm11x6_icache_sync_range", [] { arm11x6_icache_sync_range(0xC0001010, 0x20); },
	    {{op(13, 0, 0), 0, true}, {op(7, 5, 4), ANY, true}, {op(7, 5, 1), 0xC0001000, true},
		{op(7, 5, 1), 0xC0001020, true}, {op(7, 10, 1), 0xC0001000, false},
		{op(7, 10, 1), 0xC0001020, false}, {DSB, ANY, false}}, 7},
	{"arm11x6_idcache_wbinv_range", [] { arm11x6_idcache_wbinv_range(0xC0001000, 0x20); },
	    {{op(13, 0, 0), 0, true}, {op(7, 5, 4), ANY, true}, {op(7, 5, 1), 0xC0001000, true},
		{op(7, 14, 1), 0xC0001000, false}, {DSB, ANY, false}}, 5},
	{"arm11x6_flush_prefetchbuf", [] { arm11x6_flush_prefetchbuf(); },
	    {{op(7, 5, 4), ANY, false}}, 1},
};

} // namespace

KTEST(arm11_cpufunc, register_sequences)
{
	fresh_cpu();
	// Interrupts open, so that the masked steps show.
	const uint32_t psr = hw_cpsr_set_if(PSR_IF, 0);
	for (const struct seqcase &c : seqcases) {
		hw_test_hook("arm_cp15_log_reset", 0);
		c.run();
		// A routine that masks interrupts must also open them again before it returns.
		KT_EXPECT_EQ(hw_cpsr_read() & PSR_IF, 0u);
		// With a different number of writes the positions no longer match, so the case is reported
		// once by name and its steps are skipped.
		if (log_count() != c.nsteps) {
			printf("%s: %lld writes\n", c.name, (long long)log_count());
			KT_EXPECT_EQ(log_count(), c.nsteps);
			continue;
		}
		for (int i = 0; i < c.nsteps; i++) {
			const struct step &s = c.steps[i];
			// Both bits must be set; a write with just IRQ or just FIQ masked counts as unmasked.
			const bool masked =
			    (hw_test_hook("arm_cp15_log_psr", i) & PSR_IF) == PSR_IF;
			if (hw_test_hook("arm_cp15_log_op", i) != s.op ||
			    (s.val != ANY && hw_test_hook("arm_cp15_log_val", i) != s.val) ||
			    masked != s.masked) {
				// The message names the routine and the step, which the bare failure after it
				// could not.
				printf("%s: step %d is %06llx=%llx masked %d\n", c.name, i,
				    (long long)hw_test_hook("arm_cp15_log_op", i),
				    (long long)hw_test_hook("arm_cp15_log_val", i), masked);
				KT_EXPECT(false);
			}
		}
	}
	// Puts back the interrupt state from before the test.
	hw_cpsr_set_if(PSR_IF, psr);
}

KTEST(arm11_cpufunc, operations_counted_by_the_core)
{
	fresh_cpu();
	cp15_ops_reset();
	// This goes through the installed table, so the counts also show that the arm1176 entry is in
	// use: one clean of the data cache, four instruction cache invalidates and one drain.
	cpu_icache_sync_all();
	KT_EXPECT_EQ(cp15_ops(CP_DC_WBINV_ALL), 1);
	KT_EXPECT_EQ(cp15_ops(CP_IC_INV_ALL), 4);
	KT_EXPECT_EQ(cp15_ops(CP_DRAIN_WB), 1);

	cp15_ops_reset();
	// Loading the base already in use runs the whole sequence without changing the address space
	// the test runs in.
	cpu_setttb(hw_cp15_read(2, 0, 0, 0));
	KT_EXPECT_EQ(cp15_ops(CP_TTB), 1);
	KT_EXPECT_EQ(cp15_ops(CP_TLB_ALL), 1);
	cpu_tlb_flushID_SE(0xC0123000);
	// One address costs two operations, one for the data TLB and one for the instruction TLB.
	KT_EXPECT_EQ(cp15_ops(CP_TLB_SE), 2);

	cp15_ops_reset();
	// 0x40 bytes from an aligned address are two 32-byte lines, so each line operation is counted
	// twice. No whole-cache invalidate may take their place.
	cpu_icache_sync_range(0xC0001000, 0x40);
	KT_EXPECT_EQ(cp15_ops(CP_PREFETCH_FLUSH), 1);
	KT_EXPECT_EQ(cp15_ops(CP_IC_INV_LINE), 2);
	KT_EXPECT_EQ(cp15_ops(CP_DC_WB_LINE), 2);
	KT_EXPECT_EQ(cp15_ops(CP_IC_INV_ALL), 0);
}

KTEST(arm11_pmap, prefer_moves_to_the_objects_colour)
{
	fresh_cpu();
	struct prefcase {
		vsize_t	 mask;
		vaddr_t	 hint, va;
		int	 td;
		vaddr_t	 want;
	};
	// The colour is the address under the mask. Hint 0x5000 has colour 0x1000, so 0x10000 moves up
	// to 0x11000 when td is 0 and down to 0xD000 when it is 1. Hint 0x4000 has colour 0, so
	// 0x13000 goes up to 0x14000 or down to 0x10000.
	static const struct prefcase cases[] = {
		{0x3000, 0x5000, 0x10000, 0, 0x11000},
		{0x3000, 0x5000, 0x10000, 1, 0xD000},
		{0x3000, 0x5000, 0x11000, 0, 0x11000},	// already at its colour
		{0x3000, 0x5000, 0x11000, 1, 0x11000},
		{0x3000, 0x7000, 0x10000, 0, 0x13000},
		{0x3000, 0x4000, 0x13000, 0, 0x14000},
		{0x3000, 0x4000, 0x13000, 1, 0x10000},
		{0x0000, 0x5000, 0x10000, 0, 0x10000},	// no colours: pages only
		{0x0000, 0x5000, 0x10000, 1, 0x10000},
	};
	for (const struct prefcase &c : cases) {
		arm_cache_prefer_mask = c.mask;
		// The event counters keep running across cases, so each case compares against its own
		// starting values.
		const uint64_t change = pmap_prefer_change_ev.ev_count;
		const uint64_t nochange = pmap_prefer_nochange_ev.ev_count;
		vaddr_t va = c.va;
		pmap_prefer(c.hint, &va, c.td);
		KT_EXPECT_EQ(va, c.want);
		// The result and the hint must agree in every colour bit and in the offset within the
		// page, whichever way the address moved.
		KT_EXPECT_EQ((va ^ c.hint) & (c.mask | 0xFFF), (vaddr_t)0);
		const bool moved = c.want != c.va;
		// Exactly one of the two counters rises by one for each call: the first if the address
		// moved, the second if it was already right.
		KT_EXPECT_EQ(pmap_prefer_change_ev.ev_count - change, moved ? 1u : 0u);
		KT_EXPECT_EQ(pmap_prefer_nochange_ev.ev_count - nochange, moved ? 0u : 1u);
	}
	// The mask is global, so it goes back to the value that the cache geometry gives.
	arm_cache_prefer_mask = 0x3000;
}
