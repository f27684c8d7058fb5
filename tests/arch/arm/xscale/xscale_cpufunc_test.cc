// The XScale CPU functions on the model's XScale core: the selection by
// identifier, the set-up from boot options, and the cache, TLB and
// table-base sequences as the core's operation log shows them.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/bootconfig.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/xscale/xscale_cpufunc.h"
#include "tests/arch/arm/cp15_ops.h"
#include "tests/arch/arm/panic_catch.h"
#include "tests/runner/ktest.h"

extern int block_userspace_access;

// The board's early interrupt-controller reset, counted (from zero by each
// case that checks it).
static int icu_inits;
void
i80321_icu_init(void)
{
	icu_inits++;
}

namespace {

constexpr uint32_t
op(uint32_t crn, uint32_t crm, uint32_t op2)
{
	return crn << 16 | crm << 8 | op2;
}

constexpr uint32_t OP_ALLOC = op(7, 2, 5), OP_DC_WB = op(7, 10, 1), OP_DC_INV = op(7, 6, 1),
		   OP_IC_INV = op(7, 5, 1), OP_IC_ALL = op(7, 5, 0), OP_BTB = op(7, 5, 6),
		   OP_DRAIN = op(7, 10, 4), OP_CTRL = op(1, 0, 0), OP_TTB = op(2, 0, 0),
		   OP_TLB_ID = op(8, 7, 0);

void log_reset(void) { hw_test_hook("arm_cp15_log_reset", 0); }
int64_t log_count(void) { return hw_test_hook("arm_cp15_log_count", 0); }
uint32_t log_op(int64_t i) { return (uint32_t)hw_test_hook("arm_cp15_log_op", i); }
uint32_t log_val(int64_t i) { return (uint32_t)hw_test_hook("arm_cp15_log_val", i); }

int
count(uint32_t which)
{
	int n = 0;
	for (int64_t i = 0, e = log_count(); i < e; i++)
		n += log_op(i) == which;
	return n;
}

// Index of the first logged write of the kind, or -1.
int64_t
first(uint32_t which)
{
	for (int64_t i = 0, e = log_count(); i < e; i++)
		if (log_op(i) == which)
			return i;
	return -1;
}

void
select_xscale(void)
{
	cputype = 0;
	KT_ASSERT(set_cpufuncs() == 0);
	xscale_cache_clean_addr = 0xFF000000;
}

} // namespace

KTEST(xscale_cpu, each_identifier_selects_the_table)
{
	const uint32_t ids[] = {0x69052420, 0x69052430, 0x69052C20, 0x69052C30, 0x69052E20,
	    0x69052E30};
	icu_inits = 0;
	int n = 0;
	for (uint32_t id : ids) {
		memset(&cpufuncs, 0, sizeof cpufuncs);
		pte_l2_s_proto = 0;
		hw_cp15_write(1, 0, 0, 1, XSCALE_AUXCTL_K | XSCALE_AUXCTL_P);
		log_reset();
		cputype = id;
		KT_EXPECT_EQ(set_cpufuncs(), 0);
		n++;
		KT_EXPECT_EQ(icu_inits, n);
		KT_EXPECT(memcmp(&cpufuncs, &xscale_cpufuncs, sizeof cpufuncs) == 0);
		KT_EXPECT_EQ(hw_test_hook("xscale_cp_log_count", 0), 1);
		KT_EXPECT_EQ(hw_test_hook("xscale_cp_log", 0), (int64_t)14 << 40 | 0x706);
		KT_EXPECT_EQ(cpu_reset_needs_v4_MMU_disable, 1);
		KT_EXPECT_EQ(arm_pdcache_line_size, 32);
		KT_EXPECT_EQ(arm_pdcache_size, 32768);
		KT_EXPECT_EQ(arm_pdcache_ways, 32);
		// The pmap's patterns are the XScale's; write coalescing is
		// left to the set-up.
		KT_EXPECT_EQ(pte_l2_s_proto, 3u);
		KT_EXPECT(pmap_zero_page_func == pmap_zero_page_xscale);
		KT_EXPECT_EQ(hw_cp15_read(1, 0, 0, 1), XSCALE_AUXCTL_K);
	}
	// Unset, the type comes from the identification register without its
	// revision.
	cputype = 0;
	KT_EXPECT_EQ(set_cpufuncs(), 0);
	KT_EXPECT_EQ(cputype, 0x69052E20u);
	KT_EXPECT(cpufuncs.cf_setup == xscale_setup);
}

// The i80200's own interrupt unit is the board's to set up: the I/O
// processor's is left alone.
KTEST(xscale_cpu, the_i80200_takes_the_table_without_the_iop_unit)
{
	icu_inits = 0;
	hw_test_hook("xscale_core_i80200", 0);
	KT_EXPECT_EQ(hw_cp15_read(0, 0, 0, 0), 0x69052003u);
	KT_EXPECT_EQ(hw_cp15_read(0, 0, 0, 1), 0x0b1aa1aau);
	memset(&cpufuncs, 0, sizeof cpufuncs);
	log_reset();
	cputype = 0;
	KT_ASSERT_EQ(set_cpufuncs(), 0);
	KT_EXPECT_EQ(cputype, 0x69052000u);
	KT_EXPECT(memcmp(&cpufuncs, &xscale_cpufuncs, sizeof cpufuncs) == 0);
	KT_EXPECT_EQ(icu_inits, 0);
	KT_EXPECT_EQ(hw_test_hook("xscale_cp_log_count", 0), 1);
	KT_EXPECT_EQ(hw_test_hook("xscale_cp_log", 0), (int64_t)14 << 40 | 0x706);
	KT_EXPECT_EQ(cpu_reset_needs_v4_MMU_disable, 1);
	KT_EXPECT_EQ(arm_pdcache_size, 32768);
	KT_EXPECT_EQ(arm_pdcache_line_size, 32);
	KT_EXPECT_EQ(arm_pdcache_ways, 32);
	KT_EXPECT_EQ(arm_picache_size, 32768);
	KT_EXPECT_EQ(arm_dcache_align_mask, 31);
	KT_EXPECT_EQ(pte_l2_s_proto, 3u);
	KT_EXPECT_EQ(get_pc_str_offset(), 8);
	// Its interrupt unit answers beside the table's coprocessors.
	uint32_t v = 1;
	KT_EXPECT_EQ(hw_cp_read(13, 0, 0, 0, 0, &v), 0);
	KT_EXPECT_EQ(v, 0u);
}

// An XScale identifier with no record here (the IXP425's).
static void
select_unknown_xscale(void *)
{
	cputype = 0x690541c0;
	set_cpufuncs();
}

KTEST(xscale_cpu, another_identifier_panics)
{
	icu_inits = 0;
	KT_EXPECT_STREQ(panic_catch(select_unknown_xscale, nullptr),
	    "No support for this CPU type (690541c0) in kernel");
	KT_EXPECT_EQ(icu_inits, 0);
}

KTEST(xscale_cpu, setup_turns_boot_options_into_control_bits)
{
	select_xscale();
	struct setup_case {
		const char	*args;
		vaddr_t		 vectors;
		uint32_t	 ctrl;
	};
	static const struct setup_case cases[] = {
		{nullptr, 0, 0x197F},
		{nullptr, 0xFFFF0000UL, 0x397F},
		{"xscale.icache=0", 0, 0x097F},
		{"nocache=0", 0, 0x197F},
		{"nocache", 0, 0x197F & ~0x1004u},
		{"cpu.nocache=0", 0, 0x197F},
		{"branchpredict=0 xscale.dcache=0", 0, 0x197F & ~0x804u},
		// Later entries of the table win over earlier ones.
		{"xscale.cache=0 xscale.icache=1", 0xFFFF0000UL, (0x197F & ~0x4u) | 0x2000u},
		{"unrelated=1", 0, 0x197F},
	};
	for (const struct setup_case &c : cases) {
		char buf[64] = {};
		if (c.args != nullptr)
			strlcpy(buf, c.args, sizeof buf);
		vector_page = c.vectors;
		hw_cp15_write(1, 0, 0, 0, 0x78);
		hw_cp15_write(1, 0, 0, 1, XSCALE_AUXCTL_K | XSCALE_AUXCTL_MD_WB_RWA);
		log_reset();
		cpu_setup(c.args != nullptr ? buf : nullptr);
		KT_EXPECT_EQ(curcpu()->ci_ctrl, c.ctrl);
		KT_EXPECT_EQ(cpu_get_control() & 0x3fff, c.ctrl);
		KT_EXPECT_EQ(hw_cp15_read(1, 0, 0, 1), XSCALE_AUXCTL_MD_WB_RWA);
		// Both caches written back and invalidated before the write.
		KT_EXPECT(first(OP_IC_ALL) >= 0 && first(OP_IC_ALL) < first(OP_CTRL));
		KT_EXPECT_EQ(count(OP_ALLOC), 1024);
		KT_EXPECT(first(OP_ALLOC) < first(OP_CTRL));
	}
	vector_page = 0;
}

KTEST(xscale_cpufunc, range_operations_by_line_or_whole_cache)
{
	select_xscale();
	const vaddr_t va = 0xC0001000;
	struct range_case {
		void		(*fn)(vaddr_t, vsize_t);
		vaddr_t		 va;
		vsize_t		 len;
		int		 wb, inv, iinv, alloc, iall;
	};
	static const struct range_case cases[] = {
		// Length 0 at an aligned address still does one line.
		{xscale_cache_cleanD_rng, va, 0, 1, 0, 0, 0, 0},
		// A start mid-line covers the partial first line.
		{xscale_cache_cleanD_rng, va + 0x10, 0x20, 2, 0, 0, 0, 0},
		{xscale_cache_cleanD_rng, va, 0x3FFF, 0x200, 0, 0, 0, 0},
		{xscale_cache_cleanD_rng, va, 0x4000, 0, 0, 0, 1024, 0},
		{xscale_cache_purgeD_rng, va + 4, 0x40, 3, 3, 0, 0, 0},
		{xscale_cache_purgeD_rng, va, 0x3FFF, 0x200, 0x200, 0, 0, 0},
		{xscale_cache_purgeD_rng, va, 0x4000, 0, 0, 0, 1024, 0},
		{xscale_cache_purgeID_rng, va, 0x40, 2, 2, 2, 0, 0},
		{xscale_cache_purgeID_rng, va, 0x4000, 0, 0, 0, 1024, 1},
		{xscale_cache_syncI_rng, va + 0x1f, 2, 2, 0, 2, 0, 0},
		{xscale_cache_syncI_rng, va, 0x10000, 0, 0, 0, 1024, 1},
		// Invalidation never takes the whole cache.
		{xscale_cache_flushD_rng, va, 0, 0, 1, 0, 0, 0},
		{xscale_cache_flushD_rng, va, 0x4000, 0, 0x200, 0, 0, 0},
		{xscale_cache_flushD_rng, va, 0x10000, 0, 0x800, 0, 0, 0},
	};
	for (const struct range_case &c : cases) {
		log_reset();
		c.fn(c.va, c.len);
		KT_EXPECT_EQ(count(OP_DC_WB), c.wb);
		KT_EXPECT_EQ(count(OP_DC_INV), c.inv);
		KT_EXPECT_EQ(count(OP_IC_INV), c.iinv);
		KT_EXPECT_EQ(count(OP_ALLOC), c.alloc);
		KT_EXPECT_EQ(count(OP_IC_ALL), c.iall);
		KT_EXPECT(count(OP_DRAIN) >= 1);
		// Line operations start at the line holding va.
		const int64_t f = c.wb ? first(OP_DC_WB) : c.inv ? first(OP_DC_INV) : -1;
		if (f >= 0)
			KT_EXPECT_EQ(log_val(f), (uint32_t)(c.va & ~(vaddr_t)31));
		// Every routine ends with the wait and the drain in between.
		const int64_t e = log_count();
		KT_EXPECT_EQ(log_op(e - 1), OP_DRAIN);
	}
	// The slots are these routines.
	KT_EXPECT(cpufuncs.cf_dcache_wb_range == xscale_cache_cleanD_rng);
	KT_EXPECT(cpufuncs.cf_dcache_inv_range == xscale_cache_flushD_rng);
	KT_EXPECT(cpufuncs.cf_idcache_wbinv_range == xscale_cache_purgeID_rng);
	KT_EXPECT(cpufuncs.cf_icache_sync_range == xscale_cache_syncI_rng);
}

KTEST(xscale_cpufunc, whole_cleans_alternate_the_two_halves)
{
	select_xscale();
	block_userspace_access = 2;
	vaddr_t low[2], high[2];
	for (int i = 0; i < 2; i++) {
		log_reset();
		cpu_dcache_wbinv_all();
		KT_EXPECT_EQ(count(OP_ALLOC), 1024);
		KT_EXPECT_EQ(count(OP_IC_ALL), 0);
		low[i] = high[i] = log_val(first(OP_ALLOC));
		for (int64_t k = 0, e = log_count(); k < e; k++) {
			if (log_op(k) != OP_ALLOC)
				continue;
			low[i] = MIN(low[i], (vaddr_t)log_val(k));
			high[i] = MAX(high[i], (vaddr_t)log_val(k));
		}
		KT_EXPECT_EQ(block_userspace_access, 2);
	}
	KT_EXPECT_EQ(low[0], 0xFF008000UL);
	KT_EXPECT_EQ(high[0], 0xFF00FFE0UL);
	KT_EXPECT_EQ(low[1], 0xFF000000UL);
	KT_EXPECT_EQ(high[1], 0xFF007FE0UL);
	KT_EXPECT_EQ(xscale_cache_clean_addr, 0xFF000000UL);
	// No memory is read for it, and the core counted the allocations.
	cp15_ops_reset();
	cpu_idcache_wbinv_all();
	KT_EXPECT_EQ(cp15_ops(CP_DC_ALLOC_LINE), 1024);
	KT_EXPECT_EQ(cp15_ops(CP_IC_INV_ALL), 1);
	block_userspace_access = 0;
}

KTEST(xscale_cpufunc, control_writes_only_a_change)
{
	select_xscale();
	const uint32_t ctrl = cpu_get_control();
	log_reset();
	KT_EXPECT_EQ(cpu_control(0, 0), ctrl);
	KT_EXPECT_EQ(cpu_control(CPU_CONTROL_BPRD_ENABLE, ctrl & CPU_CONTROL_BPRD_ENABLE), ctrl);
	KT_EXPECT_EQ(count(OP_CTRL), 0);
	KT_EXPECT_EQ(count(OP_BTB), 0);
	KT_EXPECT_EQ(cpu_control(0, CPU_CONTROL_BPRD_ENABLE), ctrl);
	KT_EXPECT_EQ(count(OP_CTRL), 1);
	// The branch target buffer goes before the new value is written.
	KT_EXPECT(first(OP_BTB) >= 0 && first(OP_BTB) < first(OP_CTRL));
	KT_EXPECT_EQ(cpu_get_control(), ctrl ^ CPU_CONTROL_BPRD_ENABLE);
}

KTEST(xscale_cpufunc, tlb_table_base_and_switch_sequences)
{
	select_xscale();
	// One entry: the data side, then the instruction side.
	log_reset();
	cpu_tlb_flushID_SE(0xC0123000);
	KT_EXPECT_EQ(log_count(), 2);
	KT_EXPECT_EQ(log_op(0), op(8, 6, 1));
	KT_EXPECT_EQ(log_op(1), op(8, 5, 1));
	KT_EXPECT_EQ(log_val(1), 0xC0123000u);
	// An instruction-TLB entry is the whole instruction TLB.
	cp15_ops_reset();
	cpu_tlb_flushI_SE(0xC0123000);
	cpu_tlb_flushD_SE(0xC0124000);
	KT_EXPECT_EQ(cp15_ops(CP_ITLB_ALL), 1);
	KT_EXPECT_EQ(cp15_ops(CP_DTLB_SE), 1);
	KT_EXPECT_EQ(cp15_ops(CP_DTLB_ALL) + cp15_ops(CP_ITLB_SE), 0);

	// The table base: the caches cleaned before it, the TLBs and the
	// instruction cache invalidated after.
	const uint32_t ttb = hw_cp15_read(2, 0, 0, 0);
	block_userspace_access = 0;
	log_reset();
	cpu_setttb(0x8000);
	KT_EXPECT_EQ(hw_cp15_read(2, 0, 0, 0), 0x8000u);
	KT_EXPECT_EQ(block_userspace_access, 0);
	const int64_t t = first(OP_TTB);
	KT_EXPECT(t > 0);
	KT_EXPECT_EQ(count(OP_ALLOC), 1024);
	KT_EXPECT(first(OP_ALLOC) < t && first(OP_IC_ALL) < t && first(OP_DRAIN) < t);
	KT_EXPECT_EQ(log_op(t + 1), OP_TLB_ID);
	KT_EXPECT_EQ(log_op(t + 2), OP_IC_ALL);
	KT_EXPECT_EQ(log_count(), t + 3);

	// A context switch does no cache work.
	log_reset();
	cpu_context_switch(ttb);
	KT_EXPECT_EQ(log_count(), 2);
	KT_EXPECT_EQ(log_op(0), OP_TTB);
	KT_EXPECT_EQ(log_op(1), OP_TLB_ID);
	KT_EXPECT_EQ(hw_cp15_read(2, 0, 0, 0), ttb);
}

// The single-entry and whole-cache operations, each its own sequence of
// cache writes with the address it names: a line written back before it
// is invalidated, the write buffer drained between, the instruction side
// before the data side.
KTEST(xscale_cpufunc, each_entry_operation_writes_its_sequence)
{
	select_xscale();
	const vaddr_t va = 0xC0345620;
	const uint32_t v = (uint32_t)va;
	struct step {
		uint32_t op, val;
	};
	static const struct {
		void (*whole)(void);
		void (*one)(vaddr_t);
		int n;
		struct step steps[4];
	} rows[] = {
		{xscale_cache_flushID, nullptr, 1, {{op(7, 7, 0), 0}}},
		{xscale_cache_flushI, nullptr, 1, {{op(7, 5, 0), 0}}},
		{xscale_cache_flushD, nullptr, 1, {{op(7, 6, 0), 0}}},
		{nullptr, xscale_cache_flushI_SE, 1, {{op(7, 5, 1), v}}},
		{nullptr, xscale_cache_flushD_SE, 2, {{op(7, 10, 1), v}, {op(7, 6, 1), v}}},
		{nullptr, xscale_cache_cleanD_E, 1, {{op(7, 10, 1), v}}},
		{nullptr, xscale_cache_purgeID_E, 4,
		    {{op(7, 10, 1), v}, {op(7, 10, 4), 0}, {op(7, 5, 1), v}, {op(7, 6, 1), v}}},
		{nullptr, xscale_cache_purgeD_E, 3,
		    {{op(7, 10, 1), v}, {op(7, 10, 4), 0}, {op(7, 6, 1), v}}},
		{nullptr, xscale_tlb_flushID_SE, 2, {{op(8, 6, 1), v}, {op(8, 5, 1), v}}},
	};
	for (const auto &r : rows) {
		log_reset();
		if (r.whole != nullptr)
			r.whole();
		else
			r.one(va);
		KT_ASSERT_EQ(log_count(), r.n);
		for (int i = 0; i < r.n; i++) {
			KT_EXPECT_EQ(log_op(i), r.steps[i].op);
			KT_EXPECT_EQ(log_val(i), r.steps[i].val);
		}
	}
}
