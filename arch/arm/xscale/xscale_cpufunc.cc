// The XScale core's CPU-function table: cache, TLB and control operations
// through coprocessor 15 at the XScale's encodings, the power mode through
// coprocessor 14, the set-up from boot options and the core's entries in
// the CPU selection.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/uaccess.h"
#include "arch/arm/xscale/xscale_cpufunc.h"

vaddr_t xscale_cache_clean_addr;
vsize_t xscale_cache_clean_size = 0x8000;
vaddr_t xscale_minidata_clean_addr;
vsize_t xscale_minidata_clean_size = 0x800;

extern int block_userspace_access;

#pragma weak i80321_icu_init

namespace {

constexpr uint32_t XSCALE_LINE = 32;
// Ranges from this length on take the whole-cache operation.
constexpr vsize_t XSCALE_RANGE_LIMIT = 0x4000;

inline uint32_t
mrc15(uint32_t crn, uint32_t crm, uint32_t op2)
{
	return hw_cp15_read(crn, 0, crm, op2);
}

inline void
mcr15(uint32_t crn, uint32_t crm, uint32_t op2, uint32_t val)
{
	hw_cp15_write(crn, 0, crm, op2, val);
}

inline void btb_inv(void) { mcr15(7, 5, 6, 0); }
inline void icache_btb_inv(void) { mcr15(7, 5, 0, 0); }
inline void drain(void) { mcr15(7, 10, 4, 0); }

// The line operation (CRm, op2) on every line of the range widened to
// whole lines: at least one line, then while the remaining length stays
// positive. One call into the machine takes all of them.
void
lines(vaddr_t va, vsize_t len, uint32_t crm, uint32_t op2)
{
	const vaddr_t off = va & (XSCALE_LINE - 1);
	va -= off;
	len += off;
	uint32_t n = (uint32_t)((len + XSCALE_LINE - 1) / XSCALE_LINE);
	if (n == 0)
		n = 1;
	hw_cp15_write_lines(7, 0, crm, op2, (uint32_t)va, n, XSCALE_LINE);
}

inline void
range_end(void)
{
	xscale_cpwait();
	drain();
	xscale_cpwait();
}

void
tlb_flushI_whole(vaddr_t)
{
	armv4_tlb_flushI();
}

void
nullop_brnchtgt(u_int)
{
}

constexpr struct cpu_option xscale_options[] = {
	{"branchpredict", CPU_OPT_CLEAR, CPU_OPT_SET, CPU_CONTROL_BPRD_ENABLE},
	{"nocache", CPU_OPT_NONE, CPU_OPT_CLEAR, CPU_CONTROL_IC_ENABLE | CPU_CONTROL_DC_ENABLE},
	{"cpu.branchpredict", CPU_OPT_CLEAR, CPU_OPT_SET, CPU_CONTROL_BPRD_ENABLE},
	{"cpu.cache", CPU_OPT_CLEAR, CPU_OPT_SET, CPU_CONTROL_IC_ENABLE | CPU_CONTROL_DC_ENABLE},
	{"cpu.nocache", CPU_OPT_SET, CPU_OPT_CLEAR, CPU_CONTROL_IC_ENABLE | CPU_CONTROL_DC_ENABLE},
	{"xscale.branchpredict", CPU_OPT_CLEAR, CPU_OPT_SET, CPU_CONTROL_BPRD_ENABLE},
	{"xscale.cache", CPU_OPT_CLEAR, CPU_OPT_SET, CPU_CONTROL_IC_ENABLE | CPU_CONTROL_DC_ENABLE},
	{"xscale.icache", CPU_OPT_CLEAR, CPU_OPT_SET, CPU_CONTROL_IC_ENABLE},
	{"xscale.dcache", CPU_OPT_CLEAR, CPU_OPT_SET, CPU_CONTROL_DC_ENABLE},
};

} // namespace

void
xscale_cpwait(void)
{
	// The XScale completes a CP15 operation before a read of the table
	// base returns.
	(void)mrc15(2, 0, 0);
}

uint32_t
xscale_control(uint32_t clear, uint32_t set)
{
	const uint32_t old = mrc15(1, 0, 0);
	const uint32_t nv = (old & ~clear) ^ set;
	if (nv != old) {
		btb_inv();
		mcr15(1, 0, 0, nv);
	}
	xscale_cpwait();
	return old;
}

uint32_t
xscale_auxctl(uint32_t clear, uint32_t set)
{
	const uint32_t old = hw_cp15_read(1, 0, 0, 1);
	const uint32_t nv = (old & ~clear) ^ set;
	if (nv != old)
		hw_cp15_write(1, 0, 0, 1, nv);
	xscale_cpwait();
	return old;
}

void
xscale_tlb_flushID_SE(vaddr_t va)
{
	mcr15(8, 6, 1, (uint32_t)va);
	mcr15(8, 5, 1, (uint32_t)va);
}

void
xscale_cache_flushID(void)
{
	mcr15(7, 7, 0, 0);
	xscale_cpwait();
}

void
xscale_cache_flushI(void)
{
	icache_btb_inv();
	xscale_cpwait();
}

void
xscale_cache_flushD(void)
{
	mcr15(7, 6, 0, 0);
	xscale_cpwait();
}

void
xscale_cache_flushI_SE(vaddr_t va)
{
	mcr15(7, 5, 1, (uint32_t)va);
	xscale_cpwait();
}

void
xscale_cache_flushD_SE(vaddr_t va)
{
	mcr15(7, 10, 1, (uint32_t)va);
	mcr15(7, 6, 1, (uint32_t)va);
	xscale_cpwait();
}

void
xscale_cache_cleanD_E(vaddr_t va)
{
	mcr15(7, 10, 1, (uint32_t)va);
	xscale_cpwait();
}

void
xscale_cache_purgeID_E(vaddr_t va)
{
	mcr15(7, 10, 1, (uint32_t)va);
	xscale_cpwait();
	drain();
	mcr15(7, 5, 1, (uint32_t)va);
	mcr15(7, 6, 1, (uint32_t)va);
	xscale_cpwait();
}

void
xscale_cache_purgeD_E(vaddr_t va)
{
	mcr15(7, 10, 1, (uint32_t)va);
	xscale_cpwait();
	drain();
	mcr15(7, 6, 1, (uint32_t)va);
	xscale_cpwait();
}

// The whole data-cache clean: allocating every line of a clean area half
// displaces, and so writes back, whatever the cache held, and reads no
// memory. Alternating halves makes every allocation miss.
void
xscale_cache_cleanID(void)
{
	const int saved = block_userspace_access;
	block_userspace_access |= 1;
	xscale_cache_clean_addr ^= 0x8000;
	const vaddr_t start = xscale_cache_clean_addr;
	// The lines go in one call; without a cache model their order,
	// downwards on the core, is not seen.
	hw_cp15_write_lines(7, 0, 2, 5, (uint32_t)start,
	    (uint32_t)(xscale_cache_clean_size / XSCALE_LINE), XSCALE_LINE);
	range_end();
	block_userspace_access = saved;
}

void
xscale_cache_cleanD(void)
{
	xscale_cache_cleanID();
}

void
xscale_cache_purgeD(void)
{
	xscale_cache_cleanID();
}

void
xscale_cache_purgeID(void)
{
	icache_btb_inv();
	xscale_cache_cleanID();
}

void
xscale_cache_syncI(void)
{
	xscale_cache_purgeID();
}

void
xscale_cache_clean_minidata(void)
{
	// Before the machine set-up maps the clean area there is none to read.
	if (xscale_minidata_clean_addr == 0)
		return;
	const volatile uint32_t *p = (const volatile uint32_t *)xscale_minidata_clean_addr;
	for (vsize_t off = 0; off < xscale_minidata_clean_size; off += XSCALE_LINE)
		(void)p[off / sizeof(uint32_t)];
	drain();
}

void
xscale_cache_cleanD_rng(vaddr_t va, vsize_t len)
{
	if (len >= XSCALE_RANGE_LIMIT) {
		xscale_cache_cleanID();
		return;
	}
	lines(va, len, 10, 1);
	range_end();
}

void
xscale_cache_cleanID_rng(vaddr_t va, vsize_t len)
{
	xscale_cache_cleanD_rng(va, len);
}

// Each line written back before it is invalidated: the batches keep that
// order line by line.
void
xscale_cache_purgeD_rng(vaddr_t va, vsize_t len)
{
	if (len >= XSCALE_RANGE_LIMIT) {
		xscale_cache_cleanID();
		return;
	}
	lines(va, len, 10, 1);
	lines(va, len, 6, 1);
	range_end();
}

void
xscale_cache_purgeID_rng(vaddr_t va, vsize_t len)
{
	if (len >= XSCALE_RANGE_LIMIT) {
		xscale_cache_purgeID();
		return;
	}
	lines(va, len, 10, 1);
	lines(va, len, 6, 1);
	lines(va, len, 5, 1);
	range_end();
}

void
xscale_cache_syncI_rng(vaddr_t va, vsize_t len)
{
	if (len >= XSCALE_RANGE_LIMIT) {
		xscale_cache_purgeID();
		return;
	}
	lines(va, len, 10, 1);
	lines(va, len, 5, 1);
	range_end();
}

void
xscale_cache_flushD_rng(vaddr_t va, vsize_t len)
{
	lines(va, len, 6, 1);
	drain();
	xscale_cpwait();
}

void
xscale_setttb(uint32_t ttb)
{
	const int saved = block_userspace_access;
	block_userspace_access |= 1;
	xscale_cache_cleanID();
	icache_btb_inv();
	drain();
	xscale_cpwait();
	mcr15(2, 0, 0, ttb);
	armv4_tlb_flushID();
	icache_btb_inv();
	xscale_cpwait();
	block_userspace_access = saved;
}

void
xscale_context_switch(uint32_t ttb)
{
	mcr15(2, 0, 0, ttb);
	armv4_tlb_flushID();
	xscale_cpwait();
}

void
xscale_cpu_sleep(int)
{
	(void)hw_cp_write(14, 7, 0, 0, 0, XSCALE_PWRMODE_IDLE);
}

void
xscale_setup(char *args)
{
	uint32_t cpuctrl = CPU_CONTROL_MMU_ENABLE | CPU_CONTROL_AFLT_ENABLE |
	    CPU_CONTROL_DC_ENABLE | CPU_CONTROL_WBUF_ENABLE | 0x10 | 0x20 |
	    CPU_CONTROL_LABT_ENABLE | CPU_CONTROL_SYST_ENABLE | CPU_CONTROL_BPRD_ENABLE |
	    CPU_CONTROL_IC_ENABLE;

	cpuctrl = parse_cpu_options(args, xscale_options, __arraycount(xscale_options), cpuctrl);
	if (vector_page == 0xFFFF0000UL)
		cpuctrl |= CPU_CONTROL_VECRELOC;

	cpu_idcache_wbinv_all();
	curcpu()->ci_ctrl = cpuctrl;
	cpu_control(0xFFFFFFFF, cpuctrl);
	// Write coalescing on.
	xscale_auxctl(XSCALE_AUXCTL_K, 0);
}

const struct cpu_functions xscale_cpufuncs = {
	cpufunc_id,
	xscale_cpwait,
	xscale_control,
	cpufunc_domains,
	xscale_setttb,
	cpufunc_faultstatus,
	cpufunc_faultaddress,
	armv4_tlb_flushID,
	xscale_tlb_flushID_SE,
	armv4_tlb_flushI,
	tlb_flushI_whole,
	armv4_tlb_flushD,
	armv4_tlb_flushD_SE,
	xscale_cache_syncI,
	xscale_cache_syncI_rng,
	xscale_cache_purgeD,
	xscale_cache_purgeD_rng,
	xscale_cache_flushD_rng,
	xscale_cache_cleanD_rng,
	xscale_cache_purgeID,
	xscale_cache_purgeID_rng,
	cpufunc_nullop,
	armv4_drain_writebuf,
	cpufunc_nullop,
	nullop_brnchtgt,
	xscale_cpu_sleep,
	cpufunc_null_fixup,
	cpufunc_null_fixup,
	xscale_context_switch,
	xscale_setup,
};
static_assert(sizeof(xscale_cpufuncs) == 30 * sizeof(void *), "thirty slots");

namespace {

// What the XScale needs once its table is in place.
void
xscale_core_setup(void)
{
	if (i80321_icu_init != nullptr)
		i80321_icu_init();
	(void)hw_cp_write(14, 0, 0, 0, 0, XSCALE_PMNC_STOP_RESET);
	cpu_reset_needs_v4_MMU_disable = 1;
	get_cachetype_cp15();
	arm_dcache_align_mask = arm_dcache_align - 1;
	pmap_pte_init_xscale();
}

constexpr uint32_t XSCALE_ID_MASK = ~0x0000000fu;

} // namespace

CPU_CORE_RECORD(i80321_400, 0x69052420, XSCALE_ID_MASK, xscale_cpufuncs, xscale_core_setup);
CPU_CORE_RECORD(i80321_600, 0x69052430, XSCALE_ID_MASK, xscale_cpufuncs, xscale_core_setup);
CPU_CORE_RECORD(i80321_400_b0, 0x69052c20, XSCALE_ID_MASK, xscale_cpufuncs, xscale_core_setup);
CPU_CORE_RECORD(i80321_600_b0, 0x69052c30, XSCALE_ID_MASK, xscale_cpufuncs, xscale_core_setup);
CPU_CORE_RECORD(i80219_400, 0x69052e20, XSCALE_ID_MASK, xscale_cpufuncs, xscale_core_setup);
CPU_CORE_RECORD(i80219_600, 0x69052e30, XSCALE_ID_MASK, xscale_cpufuncs, xscale_core_setup);
// The PXA250 (steppings A and B), the PXA255 and the PXA27x.
CPU_CORE_RECORD(pxa250_a, 0x69052100, XSCALE_ID_MASK, xscale_cpufuncs, xscale_core_setup);
CPU_CORE_RECORD(pxa250_b, 0x69052900, XSCALE_ID_MASK, xscale_cpufuncs, xscale_core_setup);
CPU_CORE_RECORD(pxa255, 0x69052d00, XSCALE_ID_MASK, xscale_cpufuncs, xscale_core_setup);
CPU_CORE_RECORD(pxa27x, 0x69054110, XSCALE_ID_MASK, xscale_cpufuncs, xscale_core_setup);
