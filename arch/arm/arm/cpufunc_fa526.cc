// The FA526 CPU functions: cache and TLB operations through coprocessor 15
// on 16-byte lines, the branch target buffer, the wait for interrupt as
// the sleep, and the set-up from boot options.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/cpufunc_fa526.h"
#include "arch/arm/include/pmap.h"

namespace {

inline void
mcr15(uint32_t crn, uint32_t crm, uint32_t op2, uint32_t val)
{
	hw_cp15_write(crn, 0, crm, op2, val);
}

constexpr vaddr_t FA526_LINE = 16;
// Ranges from this length on take the whole-cache operation.
constexpr vsize_t FA526_RANGE_LIMIT = 0x4000;

inline void icache_inv_all(void) { mcr15(7, 5, 0, 0); }
inline void dcache_wbinv_all(void) { mcr15(7, 14, 0, 0); }
inline void btb_inv(void) { mcr15(7, 5, 6, 0); }

// The line operation (c7, CRm, op2) on every line the range touches.
void
lines(vaddr_t va, vsize_t len, uint32_t crm, uint32_t op2)
{
	const vaddr_t off = va & (FA526_LINE - 1);
	va -= off;
	len += off;
	const uint32_t n = (uint32_t)((len + FA526_LINE - 1) / FA526_LINE);
	hw_cp15_write_lines(7, 0, crm, op2, (uint32_t)va, n, (uint32_t)FA526_LINE);
}

} // namespace

void
fa526_setttb(uint32_t ttb)
{
	dcache_wbinv_all();
	icache_inv_all();
	btb_inv();
	armv4_drain_writebuf();
	mcr15(2, 0, 0, ttb);
	armv4_tlb_flushID();
}

// The pmap has cleaned what the old space left.
void
fa526_context_switch(uint32_t ttb)
{
	mcr15(2, 0, 0, ttb);
	armv4_tlb_flushID();
}

void
fa526_tlb_flushID_SE(vaddr_t va)
{
	mcr15(8, 7, 1, (uint32_t)va);
}

void
fa526_tlb_flushI_SE(vaddr_t va)
{
	mcr15(8, 5, 1, (uint32_t)va);
}

// Written code reaches the instruction side only through memory: the data
// cache is written back first.
void
fa526_icache_sync_all(void)
{
	mcr15(7, 10, 0, 0);
	armv4_drain_writebuf();
	icache_inv_all();
}

void
fa526_dcache_wbinv_all(void)
{
	dcache_wbinv_all();
	armv4_drain_writebuf();
}

void
fa526_idcache_wbinv_all(void)
{
	dcache_wbinv_all();
	icache_inv_all();
	armv4_drain_writebuf();
}

void
fa526_dcache_wbinv_range(vaddr_t va, vsize_t len)
{
	if (len >= FA526_RANGE_LIMIT) {
		fa526_dcache_wbinv_all();
		return;
	}
	lines(va, len, 14, 1);
	armv4_drain_writebuf();
}

// Exactly 16 KiB still goes line by line.
void
fa526_dcache_wb_range(vaddr_t va, vsize_t len)
{
	if (len > FA526_RANGE_LIMIT) {
		mcr15(7, 10, 0, 0);
		armv4_drain_writebuf();
		return;
	}
	lines(va, len, 10, 1);
	armv4_drain_writebuf();
}

// A line the range covers only in part holds bytes of others: it is
// written back before it goes, so only the range's own bytes are lost.
void
fa526_dcache_inv_range(vaddr_t va, vsize_t len)
{
	if (len == 0)
		return;
	vaddr_t first = va & ~(FA526_LINE - 1);
	vaddr_t end = (va + len + FA526_LINE - 1) & ~(FA526_LINE - 1);
	if (va != first) {
		mcr15(7, 14, 1, (uint32_t)first);
		first += FA526_LINE;
	}
	if (end > first && ((va + len) & (FA526_LINE - 1)) != 0) {
		end -= FA526_LINE;
		mcr15(7, 14, 1, (uint32_t)end);
	}
	if (end > first) {
		hw_cp15_write_lines(7, 0, 6, 1, (uint32_t)first, (uint32_t)((end - first) / FA526_LINE),
		    (uint32_t)FA526_LINE);
	}
}

void
fa526_idcache_wbinv_range(vaddr_t va, vsize_t len)
{
	if (len >= FA526_RANGE_LIMIT) {
		fa526_idcache_wbinv_all();
		return;
	}
	lines(va, len, 14, 1);
	lines(va, len, 5, 1);
	armv4_drain_writebuf();
}

void
fa526_icache_sync_range(vaddr_t va, vsize_t len)
{
	if (len >= FA526_RANGE_LIMIT) {
		fa526_icache_sync_all();
		return;
	}
	lines(va, len, 10, 1);
	lines(va, len, 5, 1);
	armv4_drain_writebuf();
}

void
fa526_flush_prefetchbuf(void)
{
	mcr15(7, 5, 4, 0);
}

void
fa526_flush_brnchtgt_E(u_int)
{
	btb_inv();
}

void
fa526_cpu_sleep(int)
{
	mcr15(7, 5, 5, 0);
}

const struct cpu_option fa526_options[] = {
	{"cpu.cache", CPU_OPT_CLEAR, CPU_OPT_SET, 0x1004},
	{"cpu.nocache", CPU_OPT_SET, CPU_OPT_CLEAR, 0x1004},
	{"cpu.writebuf", CPU_OPT_CLEAR, CPU_OPT_SET, 0x0008},
	{"cpu.nowritebuf", CPU_OPT_SET, CPU_OPT_CLEAR, 0x0008},
	{nullptr, CPU_OPT_NONE, CPU_OPT_NONE, 0},
};
const size_t fa526_noptions = 5;

void
fa526_setup(char *args)
{
	uint32_t cpuctrl = parse_cpu_options(args, fa526_options, fa526_noptions, 0x117f);
	if (vector_page == 0xFFFF0000UL)
		cpuctrl |= CPU_CONTROL_VECRELOC;
	cpu_idcache_wbinv_all();
	curcpu()->ci_ctrl = cpuctrl;
	cpu_control(0xffffffff, cpuctrl);
}

const struct cpu_functions fa526_cpufuncs = {
	cpufunc_id,
	cpufunc_nullop,
	cpufunc_control,
	cpufunc_domains,
	fa526_setttb,
	cpufunc_faultstatus,
	cpufunc_faultaddress,
	armv4_tlb_flushID,
	fa526_tlb_flushID_SE,
	armv4_tlb_flushI,
	fa526_tlb_flushI_SE,
	armv4_tlb_flushD,
	armv4_tlb_flushD_SE,
	fa526_icache_sync_all,
	fa526_icache_sync_range,
	fa526_dcache_wbinv_all,
	fa526_dcache_wbinv_range,
	fa526_dcache_inv_range,
	fa526_dcache_wb_range,
	fa526_idcache_wbinv_all,
	fa526_idcache_wbinv_range,
	fa526_flush_prefetchbuf,
	armv4_drain_writebuf,
	cpufunc_nullop,
	fa526_flush_brnchtgt_E,
	fa526_cpu_sleep,
	cpufunc_null_fixup,
	cpufunc_null_fixup,
	fa526_context_switch,
	fa526_setup,
};
static_assert(sizeof(fa526_cpufuncs) == 30 * sizeof(void *), "thirty slots");

namespace {

void
fa526_core_setup(void)
{
	cpu_reset_needs_v4_MMU_disable = 1;
	get_cachetype_cp15();
	arm_dcache_align_mask = arm_dcache_align - 1;
	pmap_pte_init_generic();
}

} // namespace

CPU_CORE_RECORD(fa526, CPU_ID_FA526, ~0x0000000fu, fa526_cpufuncs, fa526_core_setup);
