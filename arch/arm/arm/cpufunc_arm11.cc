// The ARM11 family (ARM1136, ARM1176): the arm11_ TLB and control
// routines, the armv6_ cache routines and the arm11x6_ sequences that
// work around the cores' errata, their two CPU-function tables and the
// set-up routines that choose the control bits from the boot options.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/cpufunc_arm11.h"
#include "arch/arm/include/pmap.h"

static inline uint32_t
mrc15(uint32_t crn, uint32_t crm, uint32_t op2)
{
	return hw_cp15_read(crn, 0, crm, op2);
}

static inline void
mcr15(uint32_t crn, uint32_t crm, uint32_t op2, uint32_t val)
{
	hw_cp15_write(crn, 0, crm, op2, val);
}

// Data synchronisation barrier.
static inline void
dsb(void)
{
	mcr15(7, 10, 4, 0);
}

// What a no-operation instruction does on the model: nothing; the
// sequences keep their place so that their order reads as the core's.
static inline void
nops(int)
{
}

// Status-register bits the arm11x6 sequences mask; the machine's
// boundary holds IRQ and FIQ (imprecise aborts are not modelled).
constexpr uint32_t ARM11_PSR_IF = HW_PSR_I | HW_PSR_F;

// One line operation (c7, crm, op2) over every data-cache line of
// [va, va + len - 1].
static void
armv6_lines(vaddr_t va, vsize_t len, uint32_t crm, uint32_t op2)
{
	if (len == 0)
		return;
	const vaddr_t line = arm_pdcache_line_size != 0 ? arm_pdcache_line_size : 32;
	const vaddr_t off = va & (line - 1);
	va -= off;
	len += off;
	const uint32_t n = (uint32_t)((len + line - 1) / line);
	hw_cp15_write_lines(7, 0, crm, op2, (uint32_t)va, n, (uint32_t)line);
}

void
arm11_setttb(uint32_t ttb)
{
	mcr15(2, 0, 0, ttb);
	mcr15(8, 7, 0, 0);
	dsb();
}

void
arm11x6_setttb(uint32_t ttb)
{
	mcr15(2, 0, 0, ttb);
	mcr15(8, 7, 0, 0);
	dsb();
}

void
armv6_setttb(uint32_t ttb)
{
	dsb();
	mcr15(2, 0, 0, ttb);
	mcr15(8, 7, 0, 0);
}

void
arm11_context_switch(uint32_t ttb)
{
	dsb();
	mcr15(2, 0, 0, ttb);
	mcr15(8, 7, 0, 0);
	nops(3);
}

void
arm11_tlb_flushID(void)
{
	mcr15(8, 7, 0, 0);
	dsb();
}

void
arm11_tlb_flushI(void)
{
	mcr15(8, 5, 0, 0);
	dsb();
}

void
arm11_tlb_flushD(void)
{
	mcr15(8, 6, 0, 0);
	dsb();
}

void
arm11_tlb_flushID_SE(vaddr_t va)
{
	mcr15(8, 6, 1, (uint32_t)va);
	mcr15(8, 5, 1, (uint32_t)va);
	dsb();
}

void
arm11_tlb_flushI_SE(vaddr_t va)
{
	mcr15(8, 5, 1, (uint32_t)va);
	dsb();
}

void
arm11_tlb_flushD_SE(vaddr_t va)
{
	mcr15(8, 6, 1, (uint32_t)va);
	dsb();
}

void
arm11_drain_writebuf(void)
{
	dsb();
}

void
arm11_sleep(int)
{
	mcr15(7, 0, 4, 0);
}

void
arm11x6_sleep(int)
{
	// The first pass only brings the loop into the instruction cache, so
	// that the barrier and the wait of the second run from it.
	for (int pass = 0; pass < 2; pass++) {
		nops(4);
		if (pass == 1) {
			dsb();
			mcr15(7, 0, 4, 0);
		}
	}
}

void
armv6_dcache_wbinv_all(void)
{
	mcr15(7, 14, 0, 0);
	dsb();
}

void
armv6_icache_sync_all(void)
{
	mcr15(7, 5, 0, 0);
	mcr15(7, 10, 0, 0);
	dsb();
}

void
armv6_icache_sync_range(vaddr_t va, vsize_t len)
{
	armv6_lines(va, len, 5, 1);
	armv6_lines(va, len, 10, 1);
	dsb();
}

void
armv6_dcache_wb_range(vaddr_t va, vsize_t len)
{
	armv6_lines(va, len, 10, 1);
	dsb();
}

void
armv6_dcache_wbinv_range(vaddr_t va, vsize_t len)
{
	armv6_lines(va, len, 14, 1);
	dsb();
}

void
armv6_dcache_inv_range(vaddr_t va, vsize_t len)
{
	armv6_lines(va, len, 6, 1);
	dsb();
}

void
armv6_idcache_wbinv_range(vaddr_t va, vsize_t len)
{
	armv6_lines(va, len, 5, 1);
	armv6_lines(va, len, 14, 1);
	dsb();
}

void
armv6_idcache_wbinv_all(void)
{
	mcr15(7, 5, 0, 0);
	armv6_dcache_wbinv_all();
}

void
arm11x6_dcache_wbinv_all(void)
{
	mcr15(7, 14, 0, 0);
	dsb();
}

// The whole instruction cache, invalidated four times with interrupts
// masked: a single invalidate can leave stale lines on these cores.
static void
arm11x6_icache_inv_all(void)
{
	const uint32_t psr = hw_cpsr_set_if(ARM11_PSR_IF, ARM11_PSR_IF);
	for (int i = 0; i < 4; i++)
		mcr15(7, 5, 0, 0);
	hw_cpsr_set_if(ARM11_PSR_IF, psr);
	nops(11);
}

void
arm11x6_idcache_wbinv_all(void)
{
	mcr15(7, 14, 0, 0);
	dsb();
	arm11x6_icache_inv_all();
}

void
arm11x6_icache_sync_all(void)
{
	mcr15(7, 14, 0, 0);
	dsb();
	arm11x6_icache_inv_all();
}

// The instruction-cache range with every exception masked, after the
// process ID and the prefetch buffer that could refill stale lines. The
// kernel's own code is not in the model's caches, so the prefetch of the
// line that holds the sequence is left out.
static void
arm11x6_icache_inv_range(vaddr_t va, vsize_t len)
{
	const uint32_t psr = hw_cpsr_set_if(ARM11_PSR_IF, ARM11_PSR_IF);
	mcr15(13, 0, 0, 0);
	mcr15(7, 5, 4, 0);
	armv6_lines(va, len, 5, 1);
	hw_cpsr_set_if(ARM11_PSR_IF, psr);
	nops(7);
}

void
arm11x6_icache_sync_range(vaddr_t va, vsize_t len)
{
	arm11x6_icache_inv_range(va, len);
	armv6_lines(va, len, 10, 1);
	dsb();
}

void
arm11x6_idcache_wbinv_range(vaddr_t va, vsize_t len)
{
	arm11x6_icache_inv_range(va, len);
	armv6_lines(va, len, 14, 1);
	dsb();
}

void
arm11x6_flush_prefetchbuf(void)
{
	mcr15(7, 5, 4, 0);
}

static void
arm11_nullop_brnchtgt(u_int)
{
}

const struct cpu_functions arm11_cpufuncs = {
	cpufunc_id,
	cpufunc_nullop,
	cpufunc_control,
	cpufunc_domains,
	arm11_setttb,
	cpufunc_faultstatus,
	cpufunc_faultaddress,
	arm11_tlb_flushID,
	arm11_tlb_flushID_SE,
	arm11_tlb_flushI,
	arm11_tlb_flushI_SE,
	arm11_tlb_flushD,
	arm11_tlb_flushD_SE,
	armv6_icache_sync_all,
	armv6_icache_sync_range,
	armv6_dcache_wbinv_all,
	armv6_dcache_wbinv_range,
	armv6_dcache_inv_range,
	armv6_dcache_wb_range,
	armv6_idcache_wbinv_all,
	armv6_idcache_wbinv_range,
	cpufunc_nullop,
	arm11_drain_writebuf,
	cpufunc_nullop,
	arm11_nullop_brnchtgt,
	arm11_sleep,
	cpufunc_null_fixup,
	cpufunc_null_fixup,
	arm11_context_switch,
	arm11_setup,
};

const struct cpu_functions arm1176_cpufuncs = {
	cpufunc_id,
	cpufunc_nullop,
	cpufunc_control,
	cpufunc_domains,
	arm11x6_setttb,
	cpufunc_faultstatus,
	cpufunc_faultaddress,
	arm11_tlb_flushID,
	arm11_tlb_flushID_SE,
	arm11_tlb_flushI,
	arm11_tlb_flushI_SE,
	arm11_tlb_flushD,
	arm11_tlb_flushD_SE,
	arm11x6_icache_sync_all,
	arm11x6_icache_sync_range,
	arm11x6_dcache_wbinv_all,
	armv6_dcache_wbinv_range,
	armv6_dcache_inv_range,
	armv6_dcache_wb_range,
	arm11x6_idcache_wbinv_all,
	arm11x6_idcache_wbinv_range,
	arm11x6_flush_prefetchbuf,
	arm11_drain_writebuf,
	cpufunc_nullop,
	arm11_nullop_brnchtgt,
	arm11x6_sleep,
	cpufunc_null_fixup,
	cpufunc_null_fixup,
	arm11_context_switch,
	arm11x6_setup,
};

static constexpr struct cpu_option arm11_options[] = {
	{"cpu.cache", CPU_OPT_CLEAR, CPU_OPT_SET, 0x1004},
	{"cpu.nocache", CPU_OPT_SET, CPU_OPT_CLEAR, 0x1004},
	{"arm11.cache", CPU_OPT_CLEAR, CPU_OPT_SET, 0x1004},
	{"arm11.icache", CPU_OPT_CLEAR, CPU_OPT_SET, 0x1000},
	{"arm11.dcache", CPU_OPT_CLEAR, CPU_OPT_SET, 0x0004},
	{"cpu.branchpredict", CPU_OPT_CLEAR, CPU_OPT_SET, 0x0800},
	{"arm11.branchpredict", CPU_OPT_CLEAR, CPU_OPT_SET, 0x0800},
};

enum : uint32_t {
	ARM11_CTRL_BASE = 0x1107,	// MMU, alignment, data cache, system, instruction cache
	ARM11X6_CTRL_BASE = 0x117F,	// and the write buffer, bits 4-6
	ARM11X6_CTRL_CLEAR = 0x03E5FFFF,
	ARM1136_R0_CTRL = 0x00200000,
	CPACR_ALL = 0x0FFFFFFF,	// full access to coprocessors 0-13
};

void
arm11_setup(char *args)
{
	uint32_t cpuctrl = parse_cpu_options(args, arm11_options, __arraycount(arm11_options), ARM11_CTRL_BASE);
	if (vector_page == 0xFFFF0000UL)
		cpuctrl |= CPU_CONTROL_VECRELOC;

	cpu_idcache_wbinv_all();
	mcr15(7, 7, 0, 0);	// invalidate both caches
	mcr15(1, 0, 2, CPACR_ALL);
	curcpu()->ci_ctrl = cpuctrl;
	cpu_control(0xFFFFFFFF, cpuctrl);
	cpu_idcache_wbinv_all();
}

void
arm11x6_setup(char *args)
{
	const uint32_t id = cpu_id() & ~ARM11_CPU_ID_REVISION_MASK;
	uint32_t cpuctrl = parse_cpu_options(args, arm11_options, __arraycount(arm11_options), ARM11X6_CTRL_BASE);
	if (vector_page == 0xFFFF0000UL)
		cpuctrl |= CPU_CONTROL_VECRELOC;

	uint32_t aux_mask = 0xFFFFFFFF, aux_set = 0;
	if (id == CPU_ID_ARM1136JS_R0) {
		cpuctrl |= ARM1136_R0_CTRL;
		aux_mask = 0x7FFFFFFF;
		aux_set = 0x80000000;
	} else if (id == CPU_ID_ARM1176JZS) {
		aux_mask = 0xEFFFFFFF;
		aux_set = 0x10000000;
	}

	cpu_idcache_wbinv_all();
	mcr15(7, 7, 0, 0);	// invalidate both caches
	mcr15(1, 0, 2, CPACR_ALL);
	curcpu()->ci_ctrl = cpuctrl;
	cpu_control(ARM11X6_CTRL_CLEAR, cpuctrl);

	const uint32_t aux = mrc15(1, 0, 1);
	const uint32_t naux = (aux & aux_mask) | aux_set;
	if (naux != aux)
		mcr15(1, 0, 1, naux);
	cpu_idcache_wbinv_all();
}

// The colour mask of a virtually indexed data cache: the way's index
// bits above the page offset, when the cache type's P bit says that
// aliases are possible.
static void
armv6_cache_colours(void)
{
	const uint32_t ctype = cpu_read_cache_config();
	const bool p = (ctype & (1u << 23)) != 0;
	arm_cache_prefer_mask = 0;
	if (!p || arm_pdcache_ways == 0)
		return;
	const u_int way = (u_int)arm_pdcache_size / (u_int)arm_pdcache_ways;
	if (way > PAGE_SIZE)
		arm_cache_prefer_mask = way - PAGE_SIZE;
}

static void
arm11_core_setup(void)
{
	cpu_reset_needs_v4_MMU_disable = 1;
	get_cachetype_cp15();
	arm_dcache_align_mask = arm_dcache_align - 1;
	armv6_cache_colours();
	pmap_pte_init_generic();
}

CPU_CORE_RECORD(arm1136js_r0, CPU_ID_ARM1136JS_R0, ~ARM11_CPU_ID_REVISION_MASK, arm11_cpufuncs,
    arm11_core_setup);
CPU_CORE_RECORD(arm1136js_r1, CPU_ID_ARM1136JS_R1, ~ARM11_CPU_ID_REVISION_MASK, arm11_cpufuncs,
    arm11_core_setup);
CPU_CORE_RECORD(arm1176jzs, CPU_ID_ARM1176JZS, ~ARM11_CPU_ID_REVISION_MASK, arm1176_cpufuncs,
    arm11_core_setup);
