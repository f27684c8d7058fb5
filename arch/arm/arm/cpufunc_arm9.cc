// The ARM9 CPU functions (ARM920T): the whole data cache by set and way,
// ranges by line, the table switch with both caches written back, and the
// set-up from boot options.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/cpufunc_arm9.h"
#include "arch/arm/include/pmap.h"

uint32_t arm9_dcache_sets_max;
uint32_t arm9_dcache_sets_inc;
uint32_t arm9_dcache_index_max;
uint32_t arm9_dcache_index_inc;

namespace {

inline void
mcr15(uint32_t crn, uint32_t crm, uint32_t op2, uint32_t val)
{
	hw_cp15_write(crn, 0, crm, op2, val);
}

// Ranges from this length on take the whole-cache operation.
constexpr vsize_t ARM9_RANGE_LIMIT = 0x4000;

inline void icache_inv_all(void) { mcr15(7, 5, 0, 0); }

// The set/way operation (c7, CRm, 2) on every line of the data cache: each
// set from the highest down, and in each every way, way 0 last.
void
setway(uint32_t crm)
{
	for (uint32_t set = arm9_dcache_sets_max;; set -= arm9_dcache_sets_inc) {
		for (uint32_t index = arm9_dcache_index_max;; index -= arm9_dcache_index_inc) {
			mcr15(7, crm, 2, set | index);
			if (index == 0 || arm9_dcache_index_inc == 0)
				break;
		}
		if (set == 0 || arm9_dcache_sets_inc == 0)
			break;
	}
}

// The line operation (c7, CRm, op2) on every line the range touches.
void
lines(vaddr_t va, vsize_t len, uint32_t crm, uint32_t op2)
{
	const vaddr_t line = arm_pdcache_line_size != 0 ? arm_pdcache_line_size : 32;
	const vaddr_t off = va & (line - 1);
	va -= off;
	len += off;
	const uint32_t n = (uint32_t)((len + line - 1) / line);
	hw_cp15_write_lines(7, 0, crm, op2, (uint32_t)va, n, (uint32_t)line);
}

void
arm9_dcache_wb_all(void)
{
	setway(10);
	armv4_drain_writebuf();
}

void
nullop_brnchtgt(u_int)
{
}

// No single-entry invalidate on the instruction side: the whole of it.
void
itlb_flush_whole(vaddr_t)
{
	armv4_tlb_flushI();
}

void
nullop_sleep(int)
{
}

} // namespace

void
arm9_tlb_flushID_SE(vaddr_t va)
{
	mcr15(8, 6, 1, (uint32_t)va);
	mcr15(8, 5, 1, (uint32_t)va);
}

// Written code reaches the instruction side only through memory: the data
// cache is written back (and drained) as well.
void
arm9_icache_sync_all(void)
{
	icache_inv_all();
	arm9_dcache_wb_all();
}

void
arm9_dcache_wbinv_all(void)
{
	setway(14);
	armv4_drain_writebuf();
}

void
arm9_idcache_wbinv_all(void)
{
	icache_inv_all();
	arm9_dcache_wbinv_all();
}

void
arm9_icache_sync_range(vaddr_t va, vsize_t len)
{
	if (len >= ARM9_RANGE_LIMIT) {
		arm9_icache_sync_all();
		return;
	}
	lines(va, len, 5, 1);
	lines(va, len, 10, 1);
	armv4_drain_writebuf();
}

void
arm9_dcache_wb_range(vaddr_t va, vsize_t len)
{
	if (len >= ARM9_RANGE_LIMIT) {
		arm9_dcache_wb_all();
		return;
	}
	lines(va, len, 10, 1);
	armv4_drain_writebuf();
}

void
arm9_dcache_wbinv_range(vaddr_t va, vsize_t len)
{
	if (len >= ARM9_RANGE_LIMIT) {
		arm9_dcache_wbinv_all();
		return;
	}
	lines(va, len, 14, 1);
	armv4_drain_writebuf();
}

// Not in the table: it would lose dirty bytes beside the range.
void
arm9_dcache_inv_range(vaddr_t va, vsize_t len)
{
	if (len >= ARM9_RANGE_LIMIT) {
		arm9_dcache_wbinv_all();
		return;
	}
	lines(va, len, 6, 1);
}

void
arm9_idcache_wbinv_range(vaddr_t va, vsize_t len)
{
	if (len >= ARM9_RANGE_LIMIT) {
		arm9_idcache_wbinv_all();
		return;
	}
	lines(va, len, 5, 1);
	lines(va, len, 14, 1);
	armv4_drain_writebuf();
}

void
arm9_setttb(uint32_t ttb)
{
	arm9_idcache_wbinv_all();
	mcr15(2, 0, 0, ttb);
	armv4_tlb_flushID();
}

// The pmap has cleaned what the old space left.
void
arm9_context_switch(uint32_t ttb)
{
	armv4_drain_writebuf();
	mcr15(2, 0, 0, ttb);
	armv4_tlb_flushID();
}

const struct cpu_option arm9_options[] = {
	{"cpu.cache", CPU_OPT_CLEAR, CPU_OPT_SET, 0x1004},
	{"cpu.nocache", CPU_OPT_SET, CPU_OPT_CLEAR, 0x1004},
	{"arm9.cache", CPU_OPT_CLEAR, CPU_OPT_SET, 0x1004},
	{"arm9.icache", CPU_OPT_CLEAR, CPU_OPT_SET, 0x1000},
	{"arm9.dcache", CPU_OPT_CLEAR, CPU_OPT_SET, 0x0004},
	{"cpu.writebuf", CPU_OPT_CLEAR, CPU_OPT_SET, 0x0008},
	{"cpu.nowritebuf", CPU_OPT_SET, CPU_OPT_CLEAR, 0x0008},
	{"arm9.writebuf", CPU_OPT_CLEAR, CPU_OPT_SET, 0x0008},
	{nullptr, CPU_OPT_NONE, CPU_OPT_NONE, 0},
};
const size_t arm9_noptions = 9;

// The control bits the set-up may change; the rest stay as they are.
constexpr uint32_t ARM9_CONTROL_MASK = 0x73ff;

void
arm9_setup(char *args)
{
	uint32_t cpuctrl = parse_cpu_options(args, arm9_options, arm9_noptions, 0x113f);
	if (vector_page == 0xFFFF0000UL)
		cpuctrl |= CPU_CONTROL_VECRELOC;
	cpu_idcache_wbinv_all();
	curcpu()->ci_ctrl = cpuctrl;
	cpu_control(ARM9_CONTROL_MASK, cpuctrl);
}

const struct cpu_functions arm9_cpufuncs = {
	cpufunc_id,
	cpufunc_nullop,
	cpufunc_control,
	cpufunc_domains,
	arm9_setttb,
	cpufunc_faultstatus,
	cpufunc_faultaddress,
	armv4_tlb_flushID,
	arm9_tlb_flushID_SE,
	armv4_tlb_flushI,
	itlb_flush_whole,
	armv4_tlb_flushD,
	armv4_tlb_flushD_SE,
	arm9_icache_sync_all,
	arm9_icache_sync_range,
	arm9_dcache_wbinv_all,
	arm9_dcache_wbinv_range,
	// Write back as well: never discard dirty bytes outside the range.
	arm9_dcache_wbinv_range,
	arm9_dcache_wb_range,
	arm9_idcache_wbinv_all,
	arm9_idcache_wbinv_range,
	cpufunc_nullop,
	armv4_drain_writebuf,
	cpufunc_nullop,
	nullop_brnchtgt,
	nullop_sleep,
	cpufunc_null_fixup,
	cpufunc_null_fixup,
	arm9_context_switch,
	arm9_setup,
};
static_assert(sizeof(arm9_cpufuncs) == 30 * sizeof(void *), "thirty slots");

namespace {

// The set/way words from the logarithms of the data cache's geometry.
void
arm9_core_setup(void)
{
	cpu_reset_needs_v4_MMU_disable = 1;
	get_cachetype_cp15();
	arm_dcache_align_mask = arm_dcache_align - 1;
	arm9_dcache_sets_inc = 1u << arm_dcache_l2_linesize;
	arm9_dcache_sets_max =
	    (1u << (arm_dcache_l2_linesize + arm_dcache_l2_nsets)) - arm9_dcache_sets_inc;
	arm9_dcache_index_inc = arm_dcache_l2_assoc != 0 ? 1u << (32 - arm_dcache_l2_assoc) : 0;
	arm9_dcache_index_max = 0u - arm9_dcache_index_inc;
	pmap_pte_init_arm9();
}

constexpr uint32_t CPU_ID_REVISION_MASK = 0x0000000f;

} // namespace

void
pmap_pte_init_arm9(void)
{
	pmap_pte_init_generic();
	pte_l1_s_cache_mode = L1_S_C;
	pte_l2_l_cache_mode = L2_C;
	pte_l2_s_cache_mode = L2_C;
	pte_l1_s_cache_mode_pt = L1_S_C;
	pte_l2_l_cache_mode_pt = L2_C;
	pte_l2_s_cache_mode_pt = L2_C;
	pte_l1_s_wc_mode = L1_S_B;
	pte_l2_l_wc_mode = L2_B;
	pte_l2_s_wc_mode = L2_B;
}

CPU_CORE_RECORD(arm920t, CPU_ID_ARM920T, ~CPU_ID_REVISION_MASK, arm9_cpufuncs, arm9_core_setup);
CPU_CORE_RECORD(arm922t, CPU_ID_ARM922T, ~CPU_ID_REVISION_MASK, arm9_cpufuncs, arm9_core_setup);
