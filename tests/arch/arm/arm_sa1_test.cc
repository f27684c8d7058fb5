// The other cores of the machine as the kernel sees them, and the
// StrongARM CPU functions on the model's SA-110 and IXP1200: selection by
// main ID, the geometry table, the boot options of their set-up routines
// and their coprocessor 15 sequences.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/lwp.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/cpufunc_sa1.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/include/uaccess.h"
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

int64_t
log_count(void)
{
	return hw_test_hook("arm_cp15_log_count", 0);
}

uint32_t
log_op(int64_t i)
{
	return (uint32_t)hw_test_hook("arm_cp15_log_op", i);
}

uint32_t
log_val(int64_t i)
{
	return (uint32_t)hw_test_hook("arm_cp15_log_val", i);
}

void
log_reset(void)
{
	hw_test_hook("arm_cp15_log_reset", 0);
}

int
writes_of(uint32_t which)
{
	int n = 0;
	for (int64_t i = 0; i < log_count(); i++)
		n += log_op(i) == which;
	return n;
}

void
fresh_cpu(arm_core core)
{
	arm_core_select(core);
	cputype = 0;
	vector_page = 0;
	arm_pcache_type = arm_pcache_unified = 0;
	arm_pdcache_size = arm_pdcache_line_size = arm_pdcache_ways = 0;
	arm_picache_size = arm_picache_line_size = arm_picache_ways = 0;
	arm_dcache_align = arm_dcache_align_mask = 0;
	ixp12x0_cache_clean_size = 0;
	KT_EXPECT_EQ(set_cpufuncs(), 0);
}

// A window the whole-cache clean may read (its contents do not matter).
uint32_t clean_window[0x4000 / 4];

} // namespace

KTEST(arm_cores, main_id_and_cache_type_read_as_configured)
{
	struct idcase {
		arm_core	 core;
		uint32_t	 main_id;
		uint32_t	 cache_type;
	};
	static const struct idcase cases[] = {
		{CORE_ARM926, 0x41069265, 0x1d172172},
		{CORE_ARM920T, 0x41129200, 0x0d172172},
		{CORE_FA526, 0x66015261, 0x1d149149},
		// No cache type register: it reads as the main ID.
		{CORE_SA110, 0x4401a104, 0x4401a104},
		{CORE_IXP1200, 0x6901c123, 0x6901c123},
		{CORE_ARM1022, 0x4105a220, 0x1d152152},
		{CORE_SHEEVA, 0x56251310, 0x1d152152},
		{CORE_ARM1136, 0x4117b363, 0x1d152152},
		{CORE_I80200, 0x69052003, 0x0b1aa1aa},
	};
	for (const struct idcase &c : cases) {
		arm_core_select(c.core);
		KT_EXPECT_EQ(hw_cp15_read(0, 0, 0, 0), c.main_id);
		KT_EXPECT_EQ(hw_cp15_read(0, 0, 0, 1), c.cache_type);
	}
}

KTEST(sa1_cpu, ids_choose_their_tables_and_geometry)
{
	struct idcase {
		arm_core			 core;
		const struct cpu_functions	*funcs;
		uint32_t			 cputype;
		int				 dsize, dline, dways, isize;
	};
	static const struct idcase cases[] = {
		{CORE_SA110, &sa110_cpufuncs, 0x4401a100, 16384, 32, 32, 16384},
		{CORE_IXP1200, &ixp12x0_cpufuncs, 0x6901c120, 16384, 32, 32, 16384},
	};
	for (const struct idcase &c : cases) {
		fresh_cpu(c.core);
		KT_EXPECT_EQ(cputype, c.cputype);
		KT_EXPECT(cpufuncs.cf_setup == c.funcs->cf_setup);
		KT_EXPECT(cpufuncs.cf_flush_prefetchbuf == c.funcs->cf_flush_prefetchbuf);
		KT_EXPECT(cpufuncs.cf_dcache_wbinv_all == sa1_cache_purgeD);
		KT_EXPECT_EQ(arm_pcache_type, 1);
		KT_EXPECT_EQ(arm_pcache_unified, 0);
		KT_EXPECT_EQ(arm_pdcache_size, c.dsize);
		KT_EXPECT_EQ(arm_pdcache_line_size, c.dline);
		KT_EXPECT_EQ(arm_pdcache_ways, c.dways);
		KT_EXPECT_EQ(arm_picache_size, c.isize);
		KT_EXPECT_EQ(arm_picache_line_size, 32);
		KT_EXPECT_EQ(arm_picache_ways, 32);
		KT_EXPECT_EQ(arm_dcache_align, 32);
		KT_EXPECT_EQ(arm_dcache_align_mask, 31);
		KT_EXPECT_EQ(cpu_reset_needs_v4_MMU_disable, 1);
	}
	KT_EXPECT(sa110_cpufuncs.cf_context_switch == sa110_context_switch);
	KT_EXPECT(ixp12x0_cpufuncs.cf_context_switch == ixp12x0_context_switch);
	KT_EXPECT(ixp12x0_cpufuncs.cf_flush_prefetchbuf == ixp12x0_drain_readbuf);
}

// The pmap does not clean its page-table stores to memory, which the
// table walk reads: the tables stay write-through, their data write-back.
KTEST(sa1_cpu, page_tables_are_write_back_and_the_pmap_told_to_clean_them)
{
	static const arm_core cores[] = {CORE_SA110, CORE_IXP1200};
	for (arm_core core : cores) {
		pte_l1_s_cache_mode_pt = pte_l2_l_cache_mode_pt = pte_l2_s_cache_mode_pt = 0;
		pte_l1_s_cache_mode = pte_l2_l_cache_mode = pte_l2_s_cache_mode = 0;
		pmap_needs_pte_sync = 0;
		fresh_cpu(core);
		KT_EXPECT_EQ(pmap_needs_pte_sync, 1);
		KT_EXPECT_EQ(pte_l1_s_cache_mode, 0xcu);
		KT_EXPECT_EQ(pte_l2_l_cache_mode, 0xcu);
		KT_EXPECT_EQ(pte_l2_s_cache_mode, 0xcu);
		KT_EXPECT_EQ(pte_l1_s_cache_mode_pt, 0xcu);
		KT_EXPECT_EQ(pte_l2_l_cache_mode_pt, 0xcu);
		KT_EXPECT_EQ(pte_l2_s_cache_mode_pt, 0xcu);
		KT_EXPECT_EQ(pte_l1_s_cache_mask, 0xcu);
	}
}

KTEST(sa1_cpu, geometry_table_keyed_without_the_revision)
{
	fresh_cpu(CORE_SA110);
	struct tabcase {
		uint32_t	 cputype;	// as set_cpufuncs would have found it
		int		 dsize, dline;
	};
	// An ID not in the table leaves the globals as they were; the
	// alignment still follows the data line.
	static const struct tabcase cases[] = {
		{0x4401a110, 8192, 32},
		{0x41560300, 4096, 16},
		{0x12345670, 4096, 16},
		{0x6901c120, 16384, 32},
	};
	for (const struct tabcase &c : cases) {
		hw_test_hook("arm_core_main_id", c.cputype | 0x5);
		get_cachetype_table();
		KT_EXPECT_EQ(arm_pdcache_size, c.dsize);
		KT_EXPECT_EQ(arm_pdcache_line_size, c.dline);
		KT_EXPECT_EQ(arm_dcache_align, c.dline);
		KT_EXPECT_EQ(arm_dcache_align_mask, c.dline - 1);
	}
}

KTEST(cpu_options, boot_strings_against_the_ixp12x0_list)
{
	struct optcase {
		const char	*args;	// null: no arguments at all
		uint32_t	 ctrl;
	};
	static const struct optcase cases[] = {
		{nullptr, 0x110F},
		{"", 0x110F},
		{"root=wd0a unrelated=1 -s", 0x110F},
		{"cpu.nocache", 0x110F & ~0x1004u},
		{"cpu.nocache=1", 0x110F & ~0x1004u},
		{"cpu.nocache=0", 0x110F},
		{"!cpu.cache", 0x110F & ~0x1004u},
		{"cpu.cache=0", 0x110F & ~0x1004u},
		{"ixp12x0.icache=0", 0x110F & ~0x1000u},
		{"ixp12x0.dcache=0", 0x110F & ~0x0004u},
		{"cpu.nowritebuf", 0x110F & ~0x0008u},
		{"cpu.writebuf=0 ixp12x0.writebuf=1", 0x110F},
		// Rows on the same bits: the later row of the list decides,
		// whatever the order in the string.
		{"ixp12x0.cache=0 cpu.cache=1", 0x110F & ~0x1004u},
		{"cpu.cache=1 ixp12x0.cache=0", 0x110F & ~0x1004u},
		{"cpu.nocache ixp12x0.icache=1", 0x110F & ~0x0004u},
		{"ixp12x0.dcache=0 cpu.nocache=0", 0x110F & ~0x0004u},
	};
	for (const struct optcase &c : cases) {
		char buf[64] = {};
		char *args = nullptr;
		if (c.args != nullptr) {
			strlcpy(buf, c.args, sizeof buf);
			args = buf;
		}
		KT_EXPECT_EQ(parse_cpu_options(args, ixp12x0_options, ixp12x0_noptions, 0x110F),
		    c.ctrl);
	}
	// The list's null row ends it, whatever count is given.
	KT_EXPECT_EQ(parse_cpu_options("cpu.nocache", ixp12x0_options, 1000, 0x110F),
	    0x110F & ~0x1004u);
	KT_EXPECT_EQ(parse_cpu_options("ixp12x0.writebuf=0", ixp12x0_options, 1, 0x110F), 0x110Fu);
}

KTEST(sa1_cpu, setup_writes_the_control_register_and_clock_switching)
{
	struct setupcase {
		arm_core	 core;
		const char	*args;
		vaddr_t		 vectors;
		uint32_t	 ctrl;
		int		 clock_switch;	// register 15 writes
	};
	static const struct setupcase cases[] = {
		{CORE_SA110, nullptr, 0, 0x113F, 1},
		{CORE_SA110, "cpu.nocache", 0xFFFF0000UL, (0x113F & ~0x1004u) | 0x2000u, 1},
		{CORE_SA110, "sa110.writebuf=0", 0, 0x1137, 1},
		{CORE_IXP1200, nullptr, 0, 0x110F, 0},
		{CORE_IXP1200, "cpu.nocache", 0, 0x010B, 0},
		{CORE_IXP1200, "ixp12x0.icache=0", 0xFFFF0000UL, 0x210F, 0},
	};
	for (const struct setupcase &c : cases) {
		fresh_cpu(c.core);
		char buf[64] = {};
		if (c.args != nullptr)
			strlcpy(buf, c.args, sizeof buf);
		vector_page = c.vectors;
		// Bits outside the IXP12x0's mask stay as they were.
		hw_cp15_write(1, 0, 0, 0, 0x4000);
		log_reset();
		cpu_setup(c.args != nullptr ? buf : nullptr);
		KT_EXPECT_EQ(curcpu()->ci_ctrl, c.ctrl);
		const uint32_t kept = c.core == CORE_IXP1200 ? 0x4000u : 0;
		KT_EXPECT_EQ(cpu_get_control() & 0xffff & ~0x70u, (c.ctrl | kept) & ~0x70u);
		KT_EXPECT_EQ(writes_of(op(15, 1, 2)), c.clock_switch);
		KT_EXPECT_EQ(writes_of(op(7, 5, 0)), 1);	// the caches purged first
	}
	vector_page = 0;
}

KTEST(sa1_cpufunc, range_operations_by_line_or_whole_cache)
{
	fresh_cpu(CORE_SA110);
	ixp12x0_cache_clean_addr = (vaddr_t)clean_window;
	ixp12x0_cache_clean_size = sizeof clean_window;
	struct rangecase {
		void		(*fn)(vaddr_t, vsize_t);
		vaddr_t		 va;
		vsize_t		 len;
		int		 cleans, invs, icache_all, drains;
	};
	static const struct rangecase cases[] = {
		{sa1_cache_cleanD_rng, 0xc0001000, 64, 2, 0, 0, 1},
		// An unaligned start still covers the range's last byte.
		{sa1_cache_cleanD_rng, 0xc0001004, 64, 3, 0, 0, 1},
		{sa1_cache_cleanD_rng, 0xc000101c, 8, 2, 0, 0, 1},
		{sa1_cache_purgeD_rng, 0xc0001000, 96, 3, 3, 0, 1},
		{sa1_cache_purgeID_rng, 0xc0001010, 32, 2, 2, 1, 1},
		{sa1_cache_syncI_rng, 0xc0001000, 32, 1, 0, 1, 1},
		// 16 KiB and more: the whole cache, by reading the window.
		{sa1_cache_cleanD_rng, 0xc0001000, 16384, 0, 0, 0, 1},
		{sa1_cache_purgeD_rng, 0xc0001000, 16384, 0, 0, 0, 1},
		{sa1_cache_purgeID_rng, 0xc0001000, 16384, 0, 0, 1, 1},
		{sa1_cache_syncI_rng, 0xc0001000, 65536, 0, 0, 1, 1},
	};
	for (const struct rangecase &c : cases) {
		log_reset();
		c.fn(c.va, c.len);
		KT_EXPECT_EQ(writes_of(op(7, 10, 1)), c.cleans);
		KT_EXPECT_EQ(writes_of(op(7, 6, 1)), c.invs);
		KT_EXPECT_EQ(writes_of(op(7, 5, 0)), c.icache_all);
		KT_EXPECT_EQ(writes_of(op(7, 10, 4)), c.drains);
		// Each line is cleaned before it is invalidated, and the last
		// line written is the one holding the range's last byte.
		for (int64_t i = 0; i + 1 < log_count(); i++) {
			if (log_op(i) == op(7, 6, 1))
				KT_EXPECT(log_op(i - 1) == op(7, 10, 1) && log_val(i - 1) == log_val(i));
		}
		if (c.cleans > 0) {
			uint32_t last = 0;
			for (int64_t i = 0; i < log_count(); i++)
				if (log_op(i) == op(7, 10, 1))
					last = log_val(i);
			KT_EXPECT_EQ(last, (uint32_t)((c.va + c.len - 1) & ~31u));
		}
	}
	KT_EXPECT_EQ(block_userspace_access, 0);
}

KTEST(sa1_cpufunc, table_switch_purges_then_invalidates)
{
	fresh_cpu(CORE_IXP1200);
	log_reset();
	cpu_setttb(0x00104000);
	static const uint32_t want[] = {
		op(7, 10, 4), op(7, 5, 0), op(7, 10, 4), op(2, 0, 0), op(8, 7, 0), op(7, 5, 0),
	};
	KT_ASSERT_EQ(log_count(), (int64_t)__arraycount(want));
	for (size_t i = 0; i < __arraycount(want); i++)
		KT_EXPECT_EQ(log_op((int64_t)i), want[i]);
	KT_EXPECT_EQ(log_val(3), 0x00104000u);
	log_reset();
	cpu_context_switch(0x00108000);
	KT_EXPECT_EQ(log_count(), 3);
	KT_EXPECT_EQ(log_op(1), op(2, 0, 0));
	log_reset();
	cpu_flush_prefetchbuf();
	KT_EXPECT_EQ(writes_of(op(9, 0, 0)), 1);
	log_reset();
	cpu_tlb_flushID_SE(0xc0123000);
	KT_EXPECT_EQ(writes_of(op(8, 6, 1)), 1);
	KT_EXPECT_EQ(writes_of(op(8, 5, 0)), 1);
	cp15_ops_reset();
	cpu_tlb_flushI_SE(0xc0123000);
	KT_EXPECT_EQ(cp15_ops(CP_ITLB_ALL), 1);
}

// The start-up's writes of the implementation registers are accepted;
// a process ID other than 0 stops the machine.
KTEST(sa1_core, implementation_registers_and_process_id_zero)
{
	arm_core_select(CORE_IXP1200);
	hw_cp15_write(9, 0, 0, 0, 0);
	hw_cp15_write(9, 0, 0, 4, 0);
	hw_cp15_write(13, 0, 0, 0, 0);
	static const uint32_t crms[] = {0, 1, 2, 3, 8};
	for (uint32_t crm : crms)
		hw_cp15_write(15, 0, crm, 0, 0);
	KT_EXPECT_EQ(hw_cp15_read(0, 0, 0, 0), 0x6901c123u);
}

KTEST(sa1_core, DISABLED_a_nonzero_process_id_stops_the_machine)
{
	arm_core_select(CORE_SA110);
	hw_cp15_write(13, 0, 0, 0, 0x02000000);
	KT_EXPECT(false);
}
