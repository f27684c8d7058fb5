// The Sheeva CPU functions: data-cache ranges by a first and a last
// address, in pieces that never cross a page, and the set-up with the
// core's extra-features register.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/cpufunc_sheeva.h"
#include "arch/arm/include/pmap.h"

namespace {

inline void
mcr15(uint32_t crn, uint32_t crm, uint32_t op2, uint32_t val)
{
	hw_cp15_write(crn, 0, crm, op2, val);
}

// The range registers' CRm: what is done to the lines.
enum : uint32_t {
	RANGE_WB = 13,
	RANGE_INV = 14,
	RANGE_WBINV = 15,
};

constexpr vaddr_t SHEEVA_CHUNK = 0x1000;

vaddr_t
line_size(void)
{
	return arm_pdcache_line_size != 0 ? arm_pdcache_line_size : 32;
}

// One range operation: no interrupt handler's cache operation may come
// between the first address and the last.
void
range_op(uint32_t crm, vaddr_t va, vsize_t len)
{
	const uint32_t old = hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	hw_cp15_write(15, 5, crm, 0, (uint32_t)va);
	hw_cp15_write(15, 5, crm, 1, (uint32_t)(va + len - 1));
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, old & (HW_PSR_I | HW_PSR_F));
}

// The range widened to whole lines, in pieces up to the next page
// boundary; with icache the instruction lines of each piece go after it.
void
ranges(uint32_t crm, vaddr_t va, vsize_t len, bool icache)
{
	const vaddr_t line = line_size();
	len += va & (line - 1);
	len = (len + line - 1) & ~(line - 1);
	va &= ~(line - 1);
	while (len > 0) {
		vsize_t chunk = SHEEVA_CHUNK - (va & (SHEEVA_CHUNK - 1));
		if (chunk > len)
			chunk = len;
		range_op(crm, va, chunk);
		if (icache)
			hw_cp15_write_lines(7, 0, 5, 1, (uint32_t)va, (uint32_t)(chunk / line),
			    (uint32_t)line);
		va += chunk;
		len -= chunk;
	}
	armv4_drain_writebuf();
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
sheeva_dcache_wbinv_range(vaddr_t va, vsize_t len)
{
	ranges(RANGE_WBINV, va, len, false);
}

// A line the range covers only in part holds bytes of others: it is
// written back before it goes, so only the range's own bytes are lost.
void
sheeva_dcache_inv_range(vaddr_t va, vsize_t len)
{
	if (len == 0)
		return;
	const vaddr_t line = line_size();
	vaddr_t first = va & ~(line - 1);
	vaddr_t end = (va + len + line - 1) & ~(line - 1);
	if (va != first) {
		range_op(RANGE_WBINV, first, line);
		first += line;
	}
	if (end > first && ((va + len) & (line - 1)) != 0) {
		end -= line;
		range_op(RANGE_WBINV, end, line);
	}
	if (end > first)
		ranges(RANGE_INV, first, end - first, false);
	else
		armv4_drain_writebuf();
}

void
sheeva_dcache_wb_range(vaddr_t va, vsize_t len)
{
	ranges(RANGE_WB, va, len, false);
}

void
sheeva_idcache_wbinv_range(vaddr_t va, vsize_t len)
{
	ranges(RANGE_WBINV, va, len, true);
}

const struct cpu_option sheeva_options[] = {
	{"cpu.cache", CPU_OPT_CLEAR, CPU_OPT_SET, 0x1004},
	{"cpu.nocache", CPU_OPT_SET, CPU_OPT_CLEAR, 0x1004},
	{"sheeva.cache", CPU_OPT_CLEAR, CPU_OPT_SET, 0x1004},
	{"sheeva.icache", CPU_OPT_CLEAR, CPU_OPT_SET, 0x1000},
	{"sheeva.dcache", CPU_OPT_CLEAR, CPU_OPT_SET, 0x0004},
	{"cpu.writebuf", CPU_OPT_CLEAR, CPU_OPT_SET, 0x0008},
	{"cpu.nowritebuf", CPU_OPT_SET, CPU_OPT_CLEAR, 0x0008},
	{"sheeva.writebuf", CPU_OPT_CLEAR, CPU_OPT_SET, 0x0008},
	{nullptr, CPU_OPT_NONE, CPU_OPT_NONE, 0},
};
const size_t sheeva_noptions = 9;

void
sheeva_setup(char *args)
{
	uint32_t cpuctrl = parse_cpu_options(args, sheeva_options, sheeva_noptions, 0x190f);
	const uint32_t xfeat = hw_cp15_read(15, 1, 1, 0);
	hw_cp15_write(15, 1, 1, 0, xfeat | SHEEVA_XFEAT_SET);
	if (vector_page == 0xFFFF0000UL)
		cpuctrl |= CPU_CONTROL_VECRELOC;
	cpu_idcache_wbinv_all();
	mcr15(7, 7, 0, 0);	// invalidate both caches
	curcpu()->ci_ctrl = cpuctrl;
	cpu_control(0xffffffff, cpuctrl);
	cpu_idcache_wbinv_all();
}

const struct cpu_functions sheeva_cpufuncs = {
	cpufunc_id,
	cpufunc_nullop,
	cpufunc_control,
	cpufunc_domains,
	armv5_ec_setttb,
	cpufunc_faultstatus,
	cpufunc_faultaddress,
	armv4_tlb_flushID,
	arm10_tlb_flushID_SE,
	armv4_tlb_flushI,
	arm10_tlb_flushI_SE,
	armv4_tlb_flushD,
	armv4_tlb_flushD_SE,
	armv5_ec_icache_sync_all,
	armv5_ec_icache_sync_range,
	armv5_ec_dcache_wbinv_all,
	sheeva_dcache_wbinv_range,
	sheeva_dcache_inv_range,
	sheeva_dcache_wb_range,
	armv5_ec_idcache_wbinv_all,
	sheeva_idcache_wbinv_range,
	cpufunc_nullop,
	armv4_drain_writebuf,
	cpufunc_nullop,
	nullop_brnchtgt,
	nullop_sleep,
	cpufunc_null_fixup,
	cpufunc_null_fixup,
	arm10_context_switch,
	sheeva_setup,
};
static_assert(sizeof(sheeva_cpufuncs) == 30 * sizeof(void *), "thirty slots");

namespace {

void
sheeva_core_setup(void)
{
	cpu_reset_needs_v4_MMU_disable = 1;
	get_cachetype_cp15();
	arm_dcache_align_mask = arm_dcache_align - 1;
	pmap_pte_init_generic();
}

constexpr uint32_t CPU_ID_REVISION_MASK = 0x0000000f;

} // namespace

CPU_CORE_RECORD(sheeva_88sv131, CPU_ID_SHEEVA_88SV131, ~CPU_ID_REVISION_MASK, sheeva_cpufuncs,
    sheeva_core_setup);
CPU_CORE_RECORD(sheeva_88fr571, CPU_ID_SHEEVA_88FR571, ~CPU_ID_REVISION_MASK, sheeva_cpufuncs,
    sheeva_core_setup);
