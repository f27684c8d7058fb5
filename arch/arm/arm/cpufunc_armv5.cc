// The ARMv5 cache routines of the ARM10 cores: the whole data cache by set
// and way, ranges by line, and the ARM10 CPU-function table.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/cpufunc_armv5.h"
#include "arch/arm/include/pmap.h"

uint32_t armv5_dcache_sets_max;
uint32_t armv5_dcache_sets_inc;
uint32_t armv5_dcache_index_max;
uint32_t armv5_dcache_index_inc;

namespace {

inline void
mcr15(uint32_t crn, uint32_t crm, uint32_t op2, uint32_t val)
{
	hw_cp15_write(crn, 0, crm, op2, val);
}

// Ranges from this length on take the whole-cache operation.
constexpr vsize_t ARMV5_RANGE_LIMIT = 0x4000;

inline void icache_inv_all(void) { mcr15(7, 5, 0, 0); }

// The set/way operation (c7, CRm, 2) on every line of the data cache, way
// 0 of each set last, then the write buffer drained.
void
setway(uint32_t crm)
{
	for (uint32_t set = armv5_dcache_sets_max;; set -= armv5_dcache_sets_inc) {
		for (uint32_t index = armv5_dcache_index_max;; index -= armv5_dcache_index_inc) {
			mcr15(7, crm, 2, set | index);
			if (index == 0 || armv5_dcache_index_inc == 0)
				break;
		}
		if (set == 0 || armv5_dcache_sets_inc == 0)
			break;
	}
	armv4_drain_writebuf();
}

// The line operation (c7, CRm, op2) on every line the range touches, lines
// of the data cache's size on both sides.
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
nullop_brnchtgt(u_int)
{
}

void
nullop_sleep(int)
{
}

} // namespace

void
armv5_icache_sync_all(void)
{
	icache_inv_all();
	setway(10);
}

void
armv5_dcache_wbinv_all(void)
{
	setway(14);
}

void
armv5_idcache_wbinv_all(void)
{
	icache_inv_all();
	setway(14);
}

void
armv5_icache_sync_range(vaddr_t va, vsize_t len)
{
	if (len >= ARMV5_RANGE_LIMIT) {
		armv5_icache_sync_all();
		return;
	}
	lines(va, len, 5, 1);
	lines(va, len, 10, 1);
	armv4_drain_writebuf();
}

void
armv5_dcache_wb_range(vaddr_t va, vsize_t len)
{
	if (len >= ARMV5_RANGE_LIMIT) {
		setway(10);
		return;
	}
	lines(va, len, 10, 1);
	armv4_drain_writebuf();
}

void
armv5_dcache_wbinv_range(vaddr_t va, vsize_t len)
{
	if (len >= ARMV5_RANGE_LIMIT) {
		armv5_dcache_wbinv_all();
		return;
	}
	lines(va, len, 14, 1);
	armv4_drain_writebuf();
}

// Not in the table: it would lose dirty bytes beside the range.
void
armv5_dcache_inv_range(vaddr_t va, vsize_t len)
{
	if (len >= ARMV5_RANGE_LIMIT) {
		armv5_dcache_wbinv_all();
		return;
	}
	lines(va, len, 6, 1);
	armv4_drain_writebuf();
}

void
armv5_idcache_wbinv_range(vaddr_t va, vsize_t len)
{
	if (len >= ARMV5_RANGE_LIMIT) {
		armv5_idcache_wbinv_all();
		return;
	}
	lines(va, len, 5, 1);
	lines(va, len, 14, 1);
	armv4_drain_writebuf();
}

void
armv5_setttb(uint32_t ttb)
{
	armv5_idcache_wbinv_all();
	mcr15(2, 0, 0, ttb);
	armv4_tlb_flushID();
}

const struct cpu_functions arm10_cpufuncs = {
	cpufunc_id,
	cpufunc_nullop,
	cpufunc_control,
	cpufunc_domains,
	armv5_setttb,
	cpufunc_faultstatus,
	cpufunc_faultaddress,
	armv4_tlb_flushID,
	arm10_tlb_flushID_SE,
	armv4_tlb_flushI,
	arm10_tlb_flushI_SE,
	armv4_tlb_flushD,
	armv4_tlb_flushD_SE,
	armv5_icache_sync_all,
	armv5_icache_sync_range,
	armv5_dcache_wbinv_all,
	armv5_dcache_wbinv_range,
	// Write back as well: never discard dirty bytes outside the range.
	armv5_dcache_wbinv_range,
	armv5_dcache_wb_range,
	armv5_idcache_wbinv_all,
	armv5_idcache_wbinv_range,
	cpufunc_nullop,
	armv4_drain_writebuf,
	cpufunc_nullop,
	nullop_brnchtgt,
	nullop_sleep,
	cpufunc_null_fixup,
	cpufunc_null_fixup,
	arm10_context_switch,
	arm10_setup,
};
static_assert(sizeof(arm10_cpufuncs) == 30 * sizeof(void *), "thirty slots");

void
pmap_pte_init_arm10(void)
{
	pmap_pte_init_generic();
	pte_l1_s_cache_mode = L1_S_B;
	pte_l2_l_cache_mode = L2_B;
	pte_l2_s_cache_mode = L2_B;
	pte_l1_s_cache_mode_pt = L1_S_C;
	pte_l2_l_cache_mode_pt = L2_C;
	pte_l2_s_cache_mode_pt = L2_C;
}

namespace {

// The set/way words from the logarithms of the data cache's geometry.
void
arm10_core_setup(void)
{
	cpu_reset_needs_v4_MMU_disable = 1;
	get_cachetype_cp15();
	arm_dcache_align_mask = arm_dcache_align - 1;
	armv5_dcache_sets_inc = 1u << arm_dcache_l2_linesize;
	armv5_dcache_sets_max =
	    (1u << (arm_dcache_l2_linesize + arm_dcache_l2_nsets)) - armv5_dcache_sets_inc;
	armv5_dcache_index_inc = arm_dcache_l2_assoc != 0 ? 1u << (32 - arm_dcache_l2_assoc) : 0;
	armv5_dcache_index_max = 0u - armv5_dcache_index_inc;
	pmap_pte_init_generic();
}

constexpr uint32_t CPU_ID_REVISION_MASK = 0x0000000f;

} // namespace

CPU_CORE_RECORD(arm1020e, CPU_ID_ARM1020E, ~CPU_ID_REVISION_MASK, arm10_cpufuncs,
    arm10_core_setup);
CPU_CORE_RECORD(arm1022es, CPU_ID_ARM1022ES, ~CPU_ID_REVISION_MASK, arm10_cpufuncs,
    arm10_core_setup);
