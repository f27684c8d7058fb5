// The CPU-function tables of the ARM920T, FA526, ARM10 and Sheeva cores
// (and the ARM1136's) on the model's cores: selection by main ID, the
// geometry from the cache type register, the set-up from boot options and
// the coprocessor 15 sequences their routines issue.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/lwp.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/cpufunc_arm11.h"
#include "arch/arm/include/cpufunc_arm9.h"
#include "arch/arm/include/cpufunc_armv5.h"
#include "arch/arm/include/cpufunc_fa526.h"
#include "arch/arm/include/cpufunc_sheeva.h"
#include "arch/arm/include/pmap.h"
#include "tests/arch/arm/arm_cores.h"
#include "tests/arch/arm/cp15_ops.h"
#include "tests/runner/ktest.h"

// No LWP starts here; the context-switch code only needs the name.
void
lwp_startup(struct lwp *, struct lwp *)
{
	KT_EXPECT(false);
}

namespace {

constexpr uint32_t
op(uint32_t crn, uint32_t crm, uint32_t op2)
{
	return crn << 16 | crm << 8 | op2;
}

constexpr uint32_t OP_IC_ALL = op(7, 5, 0), OP_IC_LINE = op(7, 5, 1), OP_DC_WB = op(7, 10, 1),
		   OP_DC_WBINV = op(7, 14, 1), OP_DC_INV = op(7, 6, 1), OP_DRAIN = op(7, 10, 4),
		   OP_SW_WB = op(7, 10, 2), OP_SW_WBINV = op(7, 14, 2), OP_DC_WB_ALL = op(7, 10, 0),
		   OP_DC_WBINV_ALL = op(7, 14, 0), OP_TTB = op(2, 0, 0), OP_TLB_ID = op(8, 7, 0),
		   OP_BTB = op(7, 5, 6), OP_CTRL = op(1, 0, 0);

int64_t log_count(void) { return hw_test_hook("arm_cp15_log_count", 0); }
uint32_t log_op(int64_t i) { return (uint32_t)hw_test_hook("arm_cp15_log_op", i); }
uint32_t log_val(int64_t i) { return (uint32_t)hw_test_hook("arm_cp15_log_val", i); }
uint32_t log_psr(int64_t i) { return (uint32_t)hw_test_hook("arm_cp15_log_psr", i); }
void log_reset(void) { hw_test_hook("arm_cp15_log_reset", 0); }

int
writes_of(uint32_t which)
{
	int n = 0;
	for (int64_t i = 0, e = log_count(); i < e; i++)
		n += log_op(i) == which;
	return n;
}

void
fresh_cpu(arm_core core, uint32_t main_id = 0)
{
	arm_core_select(core);
	if (main_id != 0)
		hw_test_hook("arm_core_main_id", main_id);
	cputype = 0;
	vector_page = 0;
	cpu_reset_needs_v4_MMU_disable = 0;
	arm_pcache_type = arm_pcache_unified = 0;
	arm_pdcache_size = arm_pdcache_line_size = arm_pdcache_ways = 0;
	arm_picache_size = arm_picache_line_size = arm_picache_ways = 0;
	arm_dcache_align = arm_dcache_align_mask = 0;
	memset(&cpufuncs, 0, sizeof cpufuncs);
	KT_ASSERT_EQ(set_cpufuncs(), 0);
}

// The data and instruction caches' size, line and ways.
void
expect_geometry(int dsize, int dline, int dways, int isize, int iline, int iways)
{
	KT_EXPECT_EQ(arm_pdcache_size, dsize);
	KT_EXPECT_EQ(arm_pdcache_line_size, dline);
	KT_EXPECT_EQ(arm_pdcache_ways, dways);
	KT_EXPECT_EQ(arm_picache_size, isize);
	KT_EXPECT_EQ(arm_picache_line_size, iline);
	KT_EXPECT_EQ(arm_picache_ways, iways);
}

} // namespace

KTEST(cores_cpu, each_core_takes_its_table_and_geometry)
{
	struct idcase {
		arm_core			 core;
		uint32_t			 main_id;	// 0: the core's own
		const struct cpu_functions	*funcs;
		uint32_t			 cputype;
		int				 type;
		int				 dsize, dline, dways;
		int				 isize, iline, iways;
	};
	static const struct idcase cases[] = {
		{CORE_ARM920T, 0, &arm9_cpufuncs, 0x41129200, 6, 16384, 32, 64, 16384, 32, 64},
		{CORE_FA526, 0, &fa526_cpufuncs, 0x66015260, 14, 16384, 16, 2, 16384, 16, 2},
		{CORE_ARM1022, 0, &arm10_cpufuncs, 0x4105a220, 14, 16384, 32, 4, 16384, 32, 4},
		// The ARM1020E on the same core.
		{CORE_ARM1022, 0x4115a201, &arm10_cpufuncs, 0x4115a200, 14, 16384, 32, 4, 16384,
		    32, 4},
		{CORE_SHEEVA, 0, &sheeva_cpufuncs, 0x56251310, 14, 16384, 32, 4, 16384, 32, 4},
		// The Sheeva's other identity.
		{CORE_SHEEVA, 0x56155712, &sheeva_cpufuncs, 0x56155710, 14, 16384, 32, 4, 16384,
		    32, 4},
		{CORE_ARM1136, 0, &arm11_cpufuncs, 0x4117b360, 14, 16384, 32, 4, 16384, 32, 4},
	};
	for (const struct idcase &c : cases) {
		fresh_cpu(c.core, c.main_id);
		KT_EXPECT_EQ(cputype, c.cputype);
		KT_EXPECT(memcmp(&cpufuncs, c.funcs, sizeof cpufuncs) == 0);
		KT_EXPECT_EQ(arm_pcache_type, c.type);
		KT_EXPECT_EQ(arm_pcache_unified, 0);
		expect_geometry(c.dsize, c.dline, c.dways, c.isize, c.iline, c.iways);
		KT_EXPECT_EQ(arm_dcache_align, c.dline);
		KT_EXPECT_EQ(arm_dcache_align_mask, c.dline - 1);
		if (c.core != CORE_ARM1136)
			KT_EXPECT_EQ(cpu_reset_needs_v4_MMU_disable, 1);
		// Each of these cores stores r15 8 bytes past the instruction.
		KT_EXPECT_EQ(get_pc_str_offset(), 8);
	}
}

// The ARM920T's mappings: every cached one write-through, the page
// tables too; write-combining ones bufferable only.
KTEST(cores_cpu, the_arm920t_maps_cached_memory_write_through)
{
	fresh_cpu(CORE_ARM920T);
	struct pattern {
		const pt_entry_t	*var;
		pt_entry_t		 want;
	};
	const struct pattern cases[] = {
		{&pte_l1_s_cache_mode, 0x8}, {&pte_l2_l_cache_mode, 0x8}, {&pte_l2_s_cache_mode, 0x8},
		{&pte_l1_s_cache_mode_pt, 0x8}, {&pte_l2_l_cache_mode_pt, 0x8},
		{&pte_l2_s_cache_mode_pt, 0x8},
		{&pte_l1_s_wc_mode, 0x4}, {&pte_l2_l_wc_mode, 0x4}, {&pte_l2_s_wc_mode, 0x4},
		{&pte_l1_s_cache_mask, 0xC}, {&pte_l2_l_cache_mask, 0xC}, {&pte_l2_s_cache_mask, 0xC},
	};
	for (const struct pattern &c : cases)
		KT_EXPECT_EQ(*c.var, c.want);
}

// The cache type register's fields on the ARM10 core: sizes, ways, lines,
// the loops' logarithms and the colour bits of an aliasing cache.
KTEST(cores_cpu, cache_type_values_give_the_geometry_and_colour_bits)
{
	struct typecase {
		uint32_t	 ctype;		// 0: the main ID
		int		 unified;
		int		 dsize, dline, dways;
		int		 isize, iline, iways;
		int		 align_mask;
		u_int		 l2_assoc, l2_line, l2_sets;
		vsize_t		 prefer;
	};
	// Field: S in bits 6-8, A in 3-5, M bit 2, L in 0-1, colour bit 11.
	static const struct typecase cases[] = {
		// 16 KB, 4 ways, 32-byte lines each side: 2, 5 and 7.
		{0x1d152152, 0, 16384, 32, 4, 16384, 32, 4, 31, 2, 5, 7, 0},
		// The same with the colour bit on the data side: 4 KB ways,
		// no colour.
		{0x1d952152, 0, 16384, 32, 4, 16384, 32, 4, 31, 2, 5, 7, 0},
		// 4 KB 4-way data with colour: 1 KB ways, still no colour.
		{0x1d8d2152, 0, 4096, 32, 4, 16384, 32, 4, 31, 2, 5, 5, 0},
		// 32 KB 4-way data with colour: 8 KB ways, one colour bit.
		{0x1d992152, 0, 32768, 32, 4, 16384, 32, 4, 31, 2, 5, 8, 0x1000},
		// 64 KB 4-way on both sides with colour: two colour bits.
		{0x1d9d29d2, 0, 65536, 32, 4, 65536, 32, 4, 31, 2, 5, 9, 0x3000},
		// Without the colour bit the same sizes keep no colours.
		{0x1d1d21d2, 0, 65536, 32, 4, 65536, 32, 4, 31, 2, 5, 9, 0},
		// Unified (bit 24 clear): the instruction field is not read.
		{0x1c152000, 1, 16384, 32, 4, 0, 0, 0, 31, 2, 5, 7, 0},
		// M set with A 0: no data cache, its mask all ones.
		{0x1d004152, 0, 768, 0, 0, 16384, 32, 4, -1, 1, 3, 6, 0},
		// Direct-mapped 8 KB with 16-byte lines (M clear, A 0).
		{0x1d101101, 0, 8192, 16, 1, 8192, 16, 1, 15, 0, 4, 9, 0},
		// The register reads as the main ID: nothing decoded.
		{0, 0, 0, 0, 0, 0, 0, 0, 31, 0, 0, 0, 0},
	};
	for (const struct typecase &c : cases) {
		fresh_cpu(CORE_ARM1022);
		arm_pcache_unified = 0;
		arm_pdcache_size = arm_pdcache_line_size = arm_pdcache_ways = 0;
		arm_picache_size = arm_picache_line_size = arm_picache_ways = 0;
		arm_dcache_l2_assoc = arm_dcache_l2_linesize = arm_dcache_l2_nsets = 0;
		arm_cache_prefer_mask = 0;
		arm_dcache_align = 32;
		hw_test_hook("arm_core_cache_type", c.ctype != 0 ? c.ctype : cpufunc_id());
		get_cachetype_cp15();
		KT_EXPECT_EQ(arm_pcache_unified, c.unified);
		expect_geometry(c.dsize, c.dline, c.dways, c.isize, c.iline, c.iways);
		KT_EXPECT_EQ(arm_dcache_align_mask, c.align_mask);
		KT_EXPECT_EQ(arm_dcache_l2_assoc, c.l2_assoc);
		KT_EXPECT_EQ(arm_dcache_l2_linesize, c.l2_line);
		KT_EXPECT_EQ(arm_dcache_l2_nsets, c.l2_sets);
		KT_EXPECT_EQ(arm_cache_prefer_mask, c.prefer);
	}
	hw_test_hook("arm_core_cache_type", 0x1d152152);
}

// The ARMv7 layout: line sizes from the type register, ways and sets from
// each selected cache's geometry register.
KTEST(cores_cpu, the_armv7_cache_type_reads_each_caches_geometry)
{
	fresh_cpu(CORE_ARM1022);
	arm_cache_prefer_mask = 0;
	// Sets - 1 in bits 13-27, ways - 1 in bits 3-11: a 32 KB 4-way data
	// cache, a 16 KB 2-way instruction cache, a 256 KB 8-way level 2.
	hw_test_hook("arm_core_ccsidr", 0LL << 32 | 255 << 13 | 3 << 3 | 1);
	hw_test_hook("arm_core_ccsidr", 1LL << 32 | 255 << 13 | 1 << 3 | 1);
	hw_test_hook("arm_core_ccsidr", 2LL << 32 | 511 << 13 | 7 << 3 | 2);
	// Bits 29-31 = 4; 8-word lines on both sides.
	hw_test_hook("arm_core_cache_type", 0x80030003);
	get_cachetype_cp15();
	expect_geometry(32768, 32, 4, 16384, 32, 2);
	KT_EXPECT_EQ(arm_dcache_l2_assoc, 8u);
	KT_EXPECT_EQ(arm_dcache_l2_nsets, 512u);
	KT_EXPECT_EQ(arm_dcache_l2_linesize, 16u);
	KT_EXPECT_EQ(arm_cache_prefer_mask, (vsize_t)0x1000);
	KT_EXPECT_EQ(arm_dcache_align, 32);
	KT_EXPECT_EQ(arm_dcache_align_mask, 31);
	KT_EXPECT_EQ(arm_pcache_type, 14);
	hw_test_hook("arm_core_cache_type", 0x1d152152);
}

// The whole-cache clean of the ARM10 table asks again until the core
// reports the cache clean, then drains the write buffer.
KTEST(cores_cpufunc, the_whole_cache_loop_runs_until_the_core_reports_clean)
{
	static const int dirties[] = {0, 1, 5};
	for (int dirty : dirties) {
		fresh_cpu(CORE_ARM1022);
		cp15_ops_reset();
		hw_test_hook("arm_core_dirty_reads", dirty);
		armv5_ec_dcache_wbinv_all();
		KT_EXPECT_EQ(cp15_ops(CP_DC_WBINV_ALL), dirty + 1);
		KT_EXPECT_EQ(cp15_ops(CP_DRAIN_WB), 1);
	}
}

KTEST(cores_cpu, set_way_words_follow_the_geometry)
{
	struct swcase {
		arm_core	 core;
		const uint32_t	*sets_max, *sets_inc, *index_max, *index_inc;
		uint32_t	 want_sets_max, want_index_max;
	};
	// The ARM920T: 8 sets of 64 ways; the ARM1022E: 128 sets of 4.
	static const struct swcase cases[] = {
		{CORE_ARM920T, &arm9_dcache_sets_max, &arm9_dcache_sets_inc, &arm9_dcache_index_max,
		    &arm9_dcache_index_inc, 0xe0, 0xfc000000},
		{CORE_ARM1022, &armv5_dcache_sets_max, &armv5_dcache_sets_inc,
		    &armv5_dcache_index_max, &armv5_dcache_index_inc, 0xfe0, 0xc0000000},
	};
	for (const struct swcase &c : cases) {
		fresh_cpu(c.core);
		KT_EXPECT_EQ(*c.sets_inc, 32u);
		KT_EXPECT_EQ(*c.sets_max, c.want_sets_max);
		KT_EXPECT_EQ(*c.index_max, c.want_index_max);
		KT_EXPECT_EQ(*c.index_inc, 0u - c.want_index_max);
		// The whole-cache clean reaches each line once, from the
		// highest set and way down to set 0, way 0, then drains.
		log_reset();
		cpu_dcache_wbinv_all();
		KT_EXPECT_EQ(writes_of(OP_SW_WBINV), 512);
		KT_ASSERT_EQ(log_count(), 513);
		KT_EXPECT_EQ(log_val(0), c.want_sets_max | c.want_index_max);
		KT_EXPECT_EQ(log_val(511), 0u);
		KT_EXPECT_EQ(log_op(512), OP_DRAIN);
		for (int64_t i = 1; i < 512; i++)
			KT_EXPECT(log_val(i) != log_val(i - 1));
		log_reset();
		cpu_icache_sync_all();
		KT_EXPECT_EQ(writes_of(OP_IC_ALL), 1);
		KT_EXPECT_EQ(writes_of(OP_SW_WB), 512);
		KT_EXPECT_EQ(writes_of(OP_DRAIN), 1);
	}
}

KTEST(cores_cpu, setup_turns_boot_options_into_the_control_register)
{
	struct setupcase {
		arm_core	 core;
		const char	*args;
		vaddr_t		 vectors;
		uint32_t	 ctrl;
	};
	static const struct setupcase cases[] = {
		{CORE_ARM920T, nullptr, 0, 0x113f},
		{CORE_ARM920T, "cpu.nocache", 0xFFFF0000UL, 0x213b},
		{CORE_ARM920T, "arm9.writebuf=0", 0, 0x1137},
		{CORE_ARM920T, "cpu.cache=1 arm9.icache=0", 0, 0x013f},
		{CORE_FA526, nullptr, 0, 0x117f},
		{CORE_FA526, "cpu.nocache", 0, 0x017b},
		{CORE_FA526, "cpu.cache=0", 0xFFFF0000UL, 0x217b},
		{CORE_FA526, "cpu.nowritebuf cpu.writebuf=1", 0, 0x1177},
		{CORE_ARM1022, nullptr, 0, 0x190f},
		{CORE_ARM1022, "arm10.icache=0", 0, 0x090f},
		{CORE_SHEEVA, nullptr, 0, 0x190f},
		{CORE_SHEEVA, "sheeva.dcache=0", 0, 0x190b},
		{CORE_SHEEVA, "cpu.cache=1 sheeva.icache=0", 0xFFFF0000UL, 0x290f},
	};
	for (const struct setupcase &c : cases) {
		fresh_cpu(c.core);
		char buf[64] = {};
		if (c.args != nullptr)
			strlcpy(buf, c.args, sizeof buf);
		vector_page = c.vectors;
		// A bit no set-up names: only the ARM9's mask keeps it.
		hw_cp15_write(1, 0, 0, 0, 0x8000);
		if (c.core == CORE_SHEEVA)
			hw_cp15_write(15, 1, 1, 0, 0x1);
		log_reset();
		cpu_setup(c.args != nullptr ? buf : nullptr);
		KT_EXPECT_EQ(curcpu()->ci_ctrl, c.ctrl);
		const uint32_t kept = c.core == CORE_ARM920T ? 0x8000u : 0;
		KT_EXPECT_EQ(cpu_get_control() & ~0x70u, (c.ctrl | kept) & ~0x70u);
		KT_EXPECT_EQ(writes_of(OP_CTRL), 1);
		// Both caches written back before the control register changes.
		KT_EXPECT_GE(writes_of(OP_IC_ALL), 1);
		if (c.core == CORE_SHEEVA) {
			KT_EXPECT_EQ(hw_cp15_read(15, 1, 1, 0), 0x1u | SHEEVA_XFEAT_SET);
			KT_EXPECT_EQ(writes_of(op(7, 7, 0)), 1);
		}
	}
	vector_page = 0;
}

KTEST(cores_cpufunc, range_operations_by_line_or_whole_cache)
{
	struct rangecase {
		arm_core	 core;
		void		(*fn)(vaddr_t, vsize_t);
		vaddr_t		 va;
		vsize_t		 len;
		int		 wb, wbinv, inv, iline, whole, drains;
	};
	static const struct rangecase cases[] = {
		{CORE_ARM920T, arm9_dcache_wb_range, 0xc0001000, 64, 2, 0, 0, 0, 0, 1},
		// Mid-line start and end: both lines.
		{CORE_ARM920T, arm9_dcache_wbinv_range, 0xc0001010, 32, 0, 2, 0, 0, 0, 1},
		{CORE_ARM920T, arm9_icache_sync_range, 0xc0001000, 0x3fff, 512, 0, 0, 512, 0, 1},
		{CORE_ARM920T, arm9_icache_sync_range, 0xc0001000, 0x4000, 0, 0, 0, 0, 512, 1},
		{CORE_ARM920T, arm9_idcache_wbinv_range, 0xc0001000, 96, 0, 3, 0, 3, 0, 1},
		{CORE_ARM920T, arm9_dcache_inv_range, 0xc0001000, 64, 0, 0, 2, 0, 0, 0},
		{CORE_FA526, fa526_dcache_wb_range, 0xc0001004, 16, 2, 0, 0, 0, 0, 1},
		// Exactly 16 KiB: a write-back line by line, a write-back and
		// invalidate by the whole cache.
		{CORE_FA526, fa526_dcache_wb_range, 0xc0001000, 0x4000, 1024, 0, 0, 0, 0, 1},
		{CORE_FA526, fa526_dcache_wb_range, 0xc0001000, 0x4001, 0, 0, 0, 0, 1, 1},
		{CORE_FA526, fa526_dcache_wbinv_range, 0xc0001000, 0x4000, 0, 0, 0, 0, 1, 1},
		{CORE_FA526, fa526_dcache_wbinv_range, 0xc0001000, 48, 0, 3, 0, 0, 0, 1},
		{CORE_FA526, fa526_idcache_wbinv_range, 0xc0001000, 32, 0, 2, 0, 2, 0, 1},
		{CORE_FA526, fa526_icache_sync_range, 0xc0001008, 16, 2, 0, 0, 2, 0, 1},
		// Whole lines are invalidated; the partly covered ones written
		// back first.
		{CORE_FA526, fa526_dcache_inv_range, 0xc0001000, 64, 0, 0, 4, 0, 0, 0},
		{CORE_FA526, fa526_dcache_inv_range, 0xc0001004, 64, 0, 2, 3, 0, 0, 0},
		{CORE_FA526, fa526_dcache_inv_range, 0xc0001004, 8, 0, 1, 0, 0, 0, 0},
		{CORE_FA526, fa526_dcache_inv_range, 0xc0001000, 20, 0, 1, 1, 0, 0, 0},
		{CORE_ARM1022, armv5_dcache_wb_range, 0xc000101f, 1, 1, 0, 0, 0, 0, 1},
		{CORE_ARM1022, armv5_dcache_wb_range, 0xc000101f, 2, 2, 0, 0, 0, 0, 1},
		{CORE_ARM1022, armv5_dcache_wbinv_range, 0xc0001000, 0x3fff, 0, 512, 0, 0, 0, 1},
		{CORE_ARM1022, armv5_dcache_wbinv_range, 0xc0001000, 0x4000, 0, 0, 0, 0, 512, 1},
		{CORE_ARM1022, armv5_idcache_wbinv_range, 0xc0001000, 64, 0, 2, 0, 2, 0, 1},
	};
	for (const struct rangecase &c : cases) {
		fresh_cpu(c.core);
		log_reset();
		c.fn(c.va, c.len);
		KT_EXPECT_EQ(writes_of(OP_DC_WB), c.wb);
		KT_EXPECT_EQ(writes_of(OP_DC_WBINV), c.wbinv);
		KT_EXPECT_EQ(writes_of(OP_DC_INV), c.inv);
		KT_EXPECT_EQ(writes_of(OP_IC_LINE), c.iline);
		KT_EXPECT_EQ(writes_of(OP_SW_WB) + writes_of(OP_SW_WBINV) +
		    writes_of(OP_DC_WB_ALL) + writes_of(OP_DC_WBINV_ALL), c.whole);
		KT_EXPECT_EQ(writes_of(OP_DRAIN), c.drains);
		// The last line reached holds the range's last byte.
		const vaddr_t line = (vaddr_t)arm_pdcache_line_size;
		uint32_t last = 0;
		for (int64_t i = 0; i < log_count(); i++)
			if (log_op(i) == OP_DC_WB || log_op(i) == OP_DC_WBINV || log_op(i) == OP_DC_INV)
				last = log_val(i) > last ? log_val(i) : last;
		if (c.wb + c.wbinv + c.inv > 0)
			KT_EXPECT_EQ(last, (uint32_t)((c.va + c.len - 1) & ~(line - 1)));
	}
}

KTEST(cores_cpufunc, sheeva_ranges_go_in_pieces_within_a_page)
{
	fresh_cpu(CORE_SHEEVA);
	struct piece {
		uint32_t	 first, last;
	};
	struct rangecase {
		void		(*fn)(vaddr_t, vsize_t);
		uint32_t	 crm;
		vaddr_t		 va;
		vsize_t		 len;
		int		 npieces;
		struct piece	 pieces[4];
		int		 ilines;
	};
	static const struct rangecase cases[] = {
		// 10000 bytes from 128 before a page: 128, 4096, 4096 and 1696
		// bytes (the length widened to 10016).
		{sheeva_dcache_wbinv_range, 15, 0xc0000f80, 10000, 4,
		    {{0xc0000f80, 0xc0000fff}, {0xc0001000, 0xc0001fff}, {0xc0002000, 0xc0002fff},
			{0xc0003000, 0xc000369f}},
		    0},
		// One byte at the page's last byte: one piece of one line.
		{sheeva_dcache_wb_range, 13, 0xc0000fff, 1, 1, {{0xc0000fe0, 0xc0000fff}}, 0},
		{sheeva_idcache_wbinv_range, 15, 0xc0000fc0, 128, 2,
		    {{0xc0000fc0, 0xc0000fff}, {0xc0001000, 0xc000103f}}, 4},
		// Whole lines only: the edges are written back and invalidated.
		{sheeva_dcache_inv_range, 14, 0xc0001000, 0x80, 1, {{0xc0001000, 0xc000107f}}, 0},
	};
	const uint32_t psr0 = hw_cpsr_read() & 0xc0;
	for (const struct rangecase &c : cases) {
		log_reset();
		cp15_ops_reset();
		c.fn(c.va, c.len);
		int n = 0;
		for (int64_t i = 0; i < log_count(); i++) {
			if (log_op(i) != op(15, c.crm, 0))
				continue;
			KT_ASSERT(n < c.npieces);
			KT_EXPECT_EQ(log_val(i), c.pieces[n].first);
			KT_ASSERT_EQ(log_op(i + 1), op(15, c.crm, 1));
			KT_EXPECT_EQ(log_val(i + 1), c.pieces[n].last);
			// Interrupts masked for the pair, as they were after it.
			KT_EXPECT_EQ(log_psr(i) & 0xc0, 0xc0u);
			KT_EXPECT_EQ(log_psr(i + 1) & 0xc0, 0xc0u);
			n++;
		}
		KT_EXPECT_EQ(n, c.npieces);
		KT_EXPECT_EQ(writes_of(OP_IC_LINE), c.ilines);
		KT_EXPECT_EQ(writes_of(OP_DRAIN), 1);
		KT_EXPECT_EQ(hw_cpsr_read() & 0xc0, psr0);
	}
	// A partly covered line at each end is written back, not lost.
	log_reset();
	cp15_ops_reset();
	sheeva_dcache_inv_range(0xc0001010, 0x80);
	KT_EXPECT_EQ(cp15_ops(CP_DC_WBINV_LINE), 2);
	KT_EXPECT_EQ(cp15_ops(CP_DC_INV_LINE), 3);
	log_reset();
	cp15_ops_reset();
	sheeva_dcache_inv_range(0xc0001004, 4);
	KT_EXPECT_EQ(cp15_ops(CP_DC_WBINV_LINE), 1);
	KT_EXPECT_EQ(cp15_ops(CP_DC_INV_LINE), 0);
}

KTEST(cores_cpufunc, table_switch_sequences)
{
	struct seqcase {
		arm_core	 core;
		void		(*fn)(uint32_t);
		uint32_t	 want[8];
		int		 n;
	};
	static const struct seqcase cases[] = {
		{CORE_FA526, fa526_setttb,
		    {OP_DC_WBINV_ALL, OP_IC_ALL, OP_BTB, OP_DRAIN, OP_TTB, OP_TLB_ID}, 6},
		{CORE_FA526, fa526_context_switch, {OP_TTB, OP_TLB_ID}, 2},
		{CORE_ARM920T, arm9_context_switch, {OP_DRAIN, OP_TTB, OP_TLB_ID}, 3},
		{CORE_ARM1022, arm10_context_switch, {OP_DRAIN, OP_TTB, OP_TLB_ID}, 3},
	};
	for (const struct seqcase &c : cases) {
		fresh_cpu(c.core);
		log_reset();
		c.fn(0x00104000);
		KT_ASSERT_EQ(log_count(), (int64_t)c.n);
		for (int i = 0; i < c.n; i++)
			KT_EXPECT_EQ(log_op(i), c.want[i]);
		KT_EXPECT_EQ(hw_cp15_read(2, 0, 0, 0), 0x00104000u);
	}
	// The set/way cores write both caches back before the switch.
	struct wholecase {
		arm_core	 core;
		void		(*fn)(uint32_t);
	};
	static const struct wholecase wholes[] = {
		{CORE_ARM920T, arm9_setttb},
		{CORE_ARM1022, armv5_setttb},
	};
	for (const struct wholecase &c : wholes) {
		fresh_cpu(c.core);
		log_reset();
		c.fn(0x00108000);
		KT_ASSERT_EQ(log_count(), 516);
		KT_EXPECT_EQ(log_op(0), OP_IC_ALL);
		KT_EXPECT_EQ(writes_of(OP_SW_WBINV), 512);
		KT_EXPECT_EQ(log_op(513), OP_DRAIN);
		KT_EXPECT_EQ(log_op(514), OP_TTB);
		KT_EXPECT_EQ(log_op(515), OP_TLB_ID);
	}
	// The FA526's own entries.
	fresh_cpu(CORE_FA526);
	cp15_ops_reset();
	cpu_tlb_flushID_SE(0xc0123000);
	cpu_tlb_flushI_SE(0xc0123000);
	cpu_flush_brnchtgt_E(0);
	cpu_flush_prefetchbuf();
	KT_EXPECT_EQ(cp15_ops(CP_TLB_SE), 2);
	KT_EXPECT_EQ(cp15_ops(CP_BTB_INV), 1);
	KT_EXPECT_EQ(cp15_ops(CP_PREFETCH_FLUSH), 1);
	// The sleep is the wait for interrupt: a raised line ends it, masked
	// or not.
	const uint32_t old = hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	hw_test_hook("arm_core_irq", 1);
	cpu_sleep(0);
	KT_EXPECT_EQ(cp15_ops(CP_WFI), 1);
	hw_test_hook("arm_core_irq", 0);
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, old & (HW_PSR_I | HW_PSR_F));
	// The ARM920T has no single-entry invalidate on the instruction side.
	fresh_cpu(CORE_ARM920T);
	cp15_ops_reset();
	cpu_tlb_flushI_SE(0xc0123000);
	KT_EXPECT_EQ(cp15_ops(CP_ITLB_ALL), 1);
	cpu_tlb_flushID_SE(0xc0123000);
	KT_EXPECT_EQ(cp15_ops(CP_ITLB_SE), 1);
	KT_EXPECT_EQ(cp15_ops(CP_DTLB_SE), 1);
}

KTEST(cores_cpu, the_arm10_pte_modes_are_0x4_and_0x8_for_the_page_tables)
{
	pmap_pte_init_arm10();
	KT_EXPECT_EQ(pte_l1_s_cache_mode, 0x4u);
	KT_EXPECT_EQ(pte_l2_l_cache_mode, 0x4u);
	KT_EXPECT_EQ(pte_l2_s_cache_mode, 0x4u);
	KT_EXPECT_EQ(pte_l1_s_cache_mode_pt, 0x8u);
	KT_EXPECT_EQ(pte_l2_l_cache_mode_pt, 0x8u);
	KT_EXPECT_EQ(pte_l2_s_cache_mode_pt, 0x8u);
	// The rest is the generic set-up's.
	KT_EXPECT_EQ(pte_l1_s_cache_mask, 0xcu);
	pmap_pte_init_generic();
}
