// CPU identification and the armv5_ec CPU-function table on the model's
// ARM926EJ-S.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/arm32/cpu_identify.h"
#include "tests/runner/ktest.h"

// Checks which function table set_cpufuncs picks for a CPU ID, and compares the coprocessor 15
// operations that the cpu_* calls leave in the model's log with the expected ones. The log grows
// until it is reset, so a check resets it, makes one call and then counts or indexes entries.
// cputype and cpufuncs are shared by the tests: a nonzero cputype is looked up as it stands, while
// zero makes set_cpufuncs read the main ID.
static uint32_t
op(uint32_t crn, uint32_t crm, uint32_t op2)
{
	return crn << 16 | crm << 8 | op2;
}

static int
count_ops(uint32_t which)
{
	int n = 0;
	const int64_t total = hw_test_hook("arm_cp15_log_count", 0);
	for (int64_t i = 0; i < total; i++)
		n += hw_test_hook("arm_cp15_log_op", i) == which;
	return n;
}

KTEST(arm_cpu, identifies_the_model_arm926ejs)
{
	KT_EXPECT_EQ(set_cpufuncs(), 0);
	KT_EXPECT_EQ(cputype, 0x41069260u);
	struct cpu_info *ci = curcpu();
	cpu_identify("cpu0", ci);
	// cputype has the low four bits masked off, so revisions share one table; the per-CPU ID keeps
	// them, here 5.
	KT_EXPECT_EQ(ci->ci_arm_cpuid, 0x41069265u);
	KT_EXPECT_EQ(ci->ci_arm_cpurev, 5u);
	KT_EXPECT_STREQ(cpu_model, "ARM926EJ-S rev 5 (ARM9EJ-S core)");
	KT_EXPECT_EQ(arm_dcache_align_mask, arm_dcache_align - 1);
}

KTEST(arm_cpu, model_text_for_other_ids)
{
	struct idcase {
		uint32_t	 id;
		const char	*model;
	};
	static const struct idcase cases[] = {
		{0x4401a104, "SA-110 step J (SA-1 core)"},
		{0x4401a100, "SA-110 rev 0 (SA-1 core)"},
		{0x4107b362, "ARM1136J-S r0p2 (ARM11J core)"},
		{0x4106a261, "ARM1026EJ-S rev 1 (ARM10EJ core)"},
		{0x12345678, "unknown CPU (ID = 0x12345678)"},
	};
	struct cpu_info ci = {};
	for (const struct idcase &c : cases) {
		ci.ci_arm_cpuid = c.id;
		identify_arm_cpu("cpu0", &ci);
		KT_EXPECT_STREQ(cpu_model, c.model);
	}
}

KTEST(arm_cpu, arm1026ejs_gets_the_same_table)
{
	cputype = 0x4106a260;	// ARM1026EJ-S: the same table
	KT_EXPECT_EQ(set_cpufuncs(), 0);
	KT_EXPECT(cpufuncs.cf_setttb == armv5_ec_setttb);
	// Writing back before dropping a line saves dirty bytes that share it with data outside the
	// range.
	KT_EXPECT(cpufuncs.cf_dcache_inv_range == armv5_ec_dcache_wbinv_range);
}

// A core outside the port's own files joins the dispatcher's table with a
// record of its own.
static struct cpu_functions other_core_funcs;
static int other_core_setups;
static void
other_core_setup(void)
{
	other_core_setups++;
}
// 0x69052d00 & 0xfffff000 is 0x69052000, so the ID used below matches this record.
CPU_CORE_RECORD(other_core, 0x69052000, 0xfffff000, other_core_funcs, other_core_setup);

KTEST(arm_cpu, a_core_record_from_another_file_is_chosen)
{
	// The table has to be filled before set_cpufuncs selects it. The null cf_sleep tells it apart
	// from armv5_ec's own table once it shows up in cpufuncs.
	other_core_funcs = armv5_ec_cpufuncs;
	other_core_funcs.cf_sleep = nullptr;
	cputype = 0x69052d00;
	KT_EXPECT_EQ(set_cpufuncs(), 0);
	KT_EXPECT_EQ(other_core_setups, 1);
	KT_EXPECT(cpufuncs.cf_sleep == nullptr);
	KT_EXPECT(cpufuncs.cf_setttb == armv5_ec_setttb);
	// Zero drops the made-up ID, so the model's own core is selected again and later tests don't
	// inherit the null cf_sleep.
	cputype = 0;
	KT_EXPECT_EQ(set_cpufuncs(), 0);
	KT_EXPECT(cpufuncs.cf_sleep != nullptr);
}

KTEST(arm_cpufunc, range_operations_by_line_or_whole_cache)
{
	set_cpufuncs();
	const int line = arm_pdcache_line_size;
	KT_ASSERT(line >= 16);

	// A range from the middle of one line to the middle of the next covers
	// both lines.
	hw_test_hook("arm_cp15_log_reset", 0);
	// With 32-byte lines this is 0xC0001010 to 0xC000102F, touching the lines at 0xC0001000 and
	// 0xC0001020. The first logged address shows the start rounded down.
	cpu_icache_sync_range(0xC0001000 + line / 2, line);
	KT_EXPECT_EQ(count_ops(op(7, 5, 1)), 2);
	KT_EXPECT_EQ(count_ops(op(7, 10, 1)), 2);
	KT_EXPECT_EQ(hw_test_hook("arm_cp15_log_val", 0), 0xC0001000);
	KT_EXPECT_EQ(count_ops(op(7, 10, 4)), 1);	// drained at the end

	hw_test_hook("arm_cp15_log_reset", 0);
	// One byte under the 0x4000 limit still goes line by line, and the partly covered last line
	// counts: 512 operations with 32-byte lines.
	cpu_icache_sync_range(0xC0001000, 0x3FFF);
	KT_EXPECT_EQ(count_ops(op(7, 5, 1)), 0x4000 / line);
	KT_EXPECT_EQ(count_ops(op(7, 5, 0)), 0);

	hw_test_hook("arm_cp15_log_reset", 0);
	cpu_icache_sync_range(0xC0001000, 0x4000);
	KT_EXPECT_EQ(count_ops(op(7, 5, 1)), 0);
	KT_EXPECT_EQ(count_ops(op(7, 5, 0)), 1);	// whole instruction cache

	// dcache_inv_range writes back too.
	hw_test_hook("arm_cp15_log_reset", 0);
	cpu_dcache_inv_range(0xC0001000, line);
	KT_EXPECT_EQ(count_ops(op(7, 14, 1)), 1);
	KT_EXPECT_EQ(count_ops(op(7, 6, 1)), 0);
}

KTEST(arm_cpufunc, tlb_and_table_base_operations)
{
	set_cpufuncs();
	struct tlbcase {
		void		(*fn)(void);
		uint32_t	 op;
	};
	static const struct tlbcase cases[] = {
		{cpu_tlb_flushID, 0x080700},
		{cpu_tlb_flushI, 0x080500},
		{cpu_tlb_flushD, 0x080600},
		{cpu_drain_writebuf, 0x070a04},
	};
	for (const struct tlbcase &c : cases) {
		hw_test_hook("arm_cp15_log_reset", 0);
		c.fn();
		KT_EXPECT_EQ(hw_test_hook("arm_cp15_log_count", 0), 1);
		KT_EXPECT_EQ(hw_test_hook("arm_cp15_log_op", 0), c.op);
	}
	hw_test_hook("arm_cp15_log_reset", 0);
	cpu_tlb_flushID_SE(0xC0123000);
	KT_EXPECT_EQ(hw_test_hook("arm_cp15_log_op", 0), op(8, 6, 1));
	KT_EXPECT_EQ(hw_test_hook("arm_cp15_log_op", 1), op(8, 5, 1));
	KT_EXPECT_EQ(hw_test_hook("arm_cp15_log_val", 1), 0xC0123000);

	const uint32_t ttb = hw_cp15_read(2, 0, 0, 0);
	hw_test_hook("arm_cp15_log_reset", 0);
	cpu_setttb(0x8000);
	KT_EXPECT_EQ(hw_cp15_read(2, 0, 0, 0), 0x8000u);
	const int64_t n = hw_test_hook("arm_cp15_log_count", 0);
	// The TLB flush has to come last: done before the new base is in place, entries could be
	// refilled from the old table.
	KT_EXPECT_EQ(hw_test_hook("arm_cp15_log_op", n - 1), op(8, 7, 0));
	KT_EXPECT_EQ(hw_test_hook("arm_cp15_log_op", 0), op(7, 5, 0));
	cpu_context_switch(ttb);
	KT_EXPECT_EQ(hw_cp15_read(2, 0, 0, 0), ttb);

	const uint32_t ctrl = cpu_get_control();
	KT_EXPECT_EQ(cpu_control(CPU_CONTROL_WBUF_ENABLE, 0), ctrl);
	KT_EXPECT_EQ(cpu_get_control() & CPU_CONTROL_WBUF_ENABLE, 0u);
}

KTEST(arm_cpufunc, setup_applies_boot_options)
{
	set_cpufuncs();
	char args[] = "cpu.nocache cpu.writebuf=0";
	cpu_setup(nullptr);
	KT_EXPECT_EQ(curcpu()->ci_ctrl, 0x190Fu);
	vector_page = 0xFFFF0000UL;
	cpu_setup(args);
	// 0x100C is the caches (0x1004) plus the write buffer (0x0008), and the high vector_page adds
	// 0x2000: 0x190F becomes 0x2903.
	KT_EXPECT_EQ(curcpu()->ci_ctrl, (0x190Fu & ~0x100Cu) | 0x2000u);
	KT_EXPECT_EQ(cpu_get_control() & 0x3fff & ~0x70u, (0x190Fu & ~0x100Cu) | 0x2000u);
}
