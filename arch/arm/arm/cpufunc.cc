// The CPU-function table and the armv5_ec instance (ARM926EJ-S and
// ARM1026EJ-S): cache, TLB and control operations through coprocessor 15.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/pmap.h"

struct cpu_functions cpufuncs;
u_int cputype;
int cpu_reset_needs_v4_MMU_disable;
vaddr_t vector_page;

int arm_pcache_type;
int arm_pcache_unified;
int arm_picache_size;
int arm_picache_line_size;
int arm_picache_ways;
int arm_pdcache_size;
int arm_pdcache_line_size;
int arm_pdcache_ways;
int arm_dcache_align;
int arm_dcache_align_mask;
u_int arm_dcache_l2_assoc;
u_int arm_dcache_l2_linesize;
u_int arm_dcache_l2_nsets;
vsize_t arm_cache_prefer_mask;

// Coprocessor 15 registers and operations (CRn, op1, CRm, op2).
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

enum : uint32_t {
	CP15_Z_FLAG = 0x40000000,	// "all clean" of the test-and-clean loops
};

// Range operations fall back to the whole cache from this size on.
constexpr vsize_t ARMV5_EC_RANGE_LIMIT = 0x4000;

uint32_t
cpufunc_id(void)
{
	return mrc15(0, 0, 0);
}

void
cpufunc_nullop(void)
{
}

static void
cpufunc_nullop_brnchtgt(u_int)
{
}

static void
cpufunc_nullop_sleep(int)
{
}

int
cpufunc_null_fixup(void *)
{
	return 0;
}

uint32_t
cpufunc_control(uint32_t clear, uint32_t toggle)
{
	const uint32_t old = mrc15(1, 0, 0);
	const uint32_t nv = (old & ~clear) ^ toggle;
	if (nv != old)
		mcr15(1, 0, 0, nv);
	return old;
}

void
cpufunc_domains(uint32_t v)
{
	mcr15(3, 0, 0, v);
}

uint32_t
cpufunc_faultstatus(void)
{
	return mrc15(5, 0, 0);
}

uint32_t
cpufunc_faultaddress(void)
{
	return mrc15(6, 0, 0);
}

uint32_t
cpu_get_control(void)
{
	return mrc15(1, 0, 0);
}

uint32_t
cpu_read_cache_config(void)
{
	return mrc15(0, 0, 1);
}

void
armv4_tlb_flushID(void)
{
	mcr15(8, 7, 0, 0);
}

void
armv4_tlb_flushI(void)
{
	mcr15(8, 5, 0, 0);
}

void
armv4_tlb_flushD(void)
{
	mcr15(8, 6, 0, 0);
}

void
armv4_tlb_flushD_SE(vaddr_t va)
{
	mcr15(8, 6, 1, (uint32_t)va);
}

void
arm10_tlb_flushI_SE(vaddr_t va)
{
	mcr15(8, 5, 1, (uint32_t)va);
}

void
arm10_tlb_flushID_SE(vaddr_t va)
{
	mcr15(8, 6, 1, (uint32_t)va);
	mcr15(8, 5, 1, (uint32_t)va);
}

void
armv4_drain_writebuf(void)
{
	mcr15(7, 10, 4, 0);
}

static inline void
icache_inv_all(void)
{
	mcr15(7, 5, 0, 0);
}

static void
dcache_test_clean(void)
{
	while ((mrc15(7, 10, 3) & CP15_Z_FLAG) == 0)
		;
}

static void
dcache_test_clean_inv(void)
{
	while ((mrc15(7, 14, 3) & CP15_Z_FLAG) == 0)
		;
}

void
armv5_ec_icache_sync_all(void)
{
	icache_inv_all();
	dcache_test_clean();
	armv4_drain_writebuf();
}

void
armv5_ec_dcache_wbinv_all(void)
{
	dcache_test_clean_inv();
	armv4_drain_writebuf();
}

void
armv5_ec_idcache_wbinv_all(void)
{
	icache_inv_all();
	armv5_ec_dcache_wbinv_all();
}

// Runs the line operation (CRm, op2) on every line the range touches,
// lines aligned to the data cache's line size; the machine takes the lines
// in one call.
static void
armv5_ec_lines(vaddr_t va, vsize_t len, uint32_t crm, uint32_t op2)
{
	const vaddr_t line = arm_pdcache_line_size != 0 ? arm_pdcache_line_size : 32;
	const vaddr_t off = va & (line - 1);
	va -= off;
	len += off;
	const uint32_t n = (uint32_t)((len + line - 1) / line);
	hw_cp15_write_lines(7, 0, crm, op2, (uint32_t)va, n, (uint32_t)line);
}

void
armv5_ec_icache_sync_range(vaddr_t va, vsize_t len)
{
	if (len >= ARMV5_EC_RANGE_LIMIT) {
		armv5_ec_icache_sync_all();
		return;
	}
	armv5_ec_lines(va, len, 5, 1);	// invalidate the instruction lines
	armv5_ec_lines(va, len, 10, 1);	// clean the data lines
	armv4_drain_writebuf();
}

void
armv5_ec_dcache_wb_range(vaddr_t va, vsize_t len)
{
	if (len >= ARMV5_EC_RANGE_LIMIT) {
		dcache_test_clean();
		armv4_drain_writebuf();
		return;
	}
	armv5_ec_lines(va, len, 10, 1);
	armv4_drain_writebuf();
}

void
armv5_ec_dcache_wbinv_range(vaddr_t va, vsize_t len)
{
	if (len >= ARMV5_EC_RANGE_LIMIT) {
		armv5_ec_dcache_wbinv_all();
		return;
	}
	armv5_ec_lines(va, len, 14, 1);
	armv4_drain_writebuf();
}

void
armv5_ec_dcache_inv_range(vaddr_t va, vsize_t len)
{
	if (len >= ARMV5_EC_RANGE_LIMIT) {
		armv5_ec_dcache_wbinv_all();
		return;
	}
	armv5_ec_lines(va, len, 6, 1);
	armv4_drain_writebuf();
}

void
armv5_ec_idcache_wbinv_range(vaddr_t va, vsize_t len)
{
	if (len >= ARMV5_EC_RANGE_LIMIT) {
		armv5_ec_idcache_wbinv_all();
		return;
	}
	armv5_ec_lines(va, len, 5, 1);
	armv5_ec_lines(va, len, 14, 1);
	armv4_drain_writebuf();
}

void
armv5_ec_setttb(uint32_t ttb)
{
	icache_inv_all();
	dcache_test_clean_inv();
	armv4_drain_writebuf();
	mcr15(2, 0, 0, ttb);
	armv4_tlb_flushID();
}

void
arm10_context_switch(uint32_t ttb)
{
	armv4_drain_writebuf();
	mcr15(2, 0, 0, ttb);
	armv4_tlb_flushID();
}

static constexpr struct cpu_option arm10_options[] = {
	{"cpu.cache", CPU_OPT_CLEAR, CPU_OPT_SET, 0x1004},
	{"cpu.nocache", CPU_OPT_SET, CPU_OPT_CLEAR, 0x1004},
	{"arm10.cache", CPU_OPT_CLEAR, CPU_OPT_SET, 0x1004},
	{"arm10.icache", CPU_OPT_CLEAR, CPU_OPT_SET, 0x1000},
	{"arm10.dcache", CPU_OPT_CLEAR, CPU_OPT_SET, 0x0004},
	{"cpu.writebuf", CPU_OPT_CLEAR, CPU_OPT_SET, 0x0008},
	{"cpu.nowritebuf", CPU_OPT_SET, CPU_OPT_CLEAR, 0x0008},
	{"arm10.writebuf", CPU_OPT_CLEAR, CPU_OPT_SET, 0x0008},
};

void
arm10_setup(char *args)
{
	uint32_t cpuctrl = CPU_CONTROL_MMU_ENABLE | CPU_CONTROL_AFLT_ENABLE |
	    CPU_CONTROL_DC_ENABLE | CPU_CONTROL_WBUF_ENABLE | CPU_CONTROL_SYST_ENABLE |
	    CPU_CONTROL_BPRD_ENABLE | CPU_CONTROL_IC_ENABLE;

	cpuctrl = parse_cpu_options(args, arm10_options, __arraycount(arm10_options), cpuctrl);
	if (vector_page == 0xFFFF0000UL)
		cpuctrl |= CPU_CONTROL_VECRELOC;

	cpu_idcache_wbinv_all();
	mcr15(7, 7, 0, 0);	// invalidate both caches
	curcpu()->ci_ctrl = cpuctrl;
	cpu_control(0xFFFFFFFF, cpuctrl);
	cpu_idcache_wbinv_all();
}

const struct cpu_functions armv5_ec_cpufuncs = {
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
	armv5_ec_dcache_wbinv_range,
	// Write back as well: never discard dirty bytes outside the range.
	armv5_ec_dcache_wbinv_range,
	armv5_ec_dcache_wb_range,
	armv5_ec_idcache_wbinv_all,
	armv5_ec_idcache_wbinv_range,
	cpufunc_nullop,
	armv4_drain_writebuf,
	cpufunc_nullop,
	cpufunc_nullop_brnchtgt,
	cpufunc_nullop_sleep,
	cpufunc_null_fixup,
	cpufunc_null_fixup,
	arm10_context_switch,
	arm10_setup,
};

enum : uint32_t {
	CPU_ID_ARM926EJS = 0x41069260,
	CPU_ID_ARM1026EJS = 0x4106a260,
	CPU_ID_REVISION_MASK = 0x0000000f,
};

// Decodes one half (instruction or data) of an ARMv4/v5 cache type
// register; the data half also gives the logarithms of the set/way loops.
// A half with its colour bit set aliases across pages: its way size above
// the page joins the colour bits. Ways of a page or less cannot alias.
static void
decode_cache_half(uint32_t field, int *size, int *line_size, int *ways, u_int *l2_assoc,
    u_int *l2_linesize, u_int *l2_nsets)
{
	const u_int len = field & 0x3;
	const bool m = (field & 0x4) != 0;
	const u_int assoc = (field >> 3) & 0x7;
	const u_int sz = (field >> 6) & 0x7;
	const bool colour = (field & 0x800) != 0;
	const u_int multiplier = m ? 3 : 2;

	*line_size = 1 << (len + 3);
	if (assoc != 0) {
		*ways = multiplier << (assoc - 1);
		if (colour && sz + 9 > assoc + 12)
			arm_cache_prefer_mask |= (1u << (sz + 9 - assoc)) - 0x1000;
	} else if (!m)
		*ways = 1;
	else {
		*ways = 0;
		*line_size = 0;
	}
	*size = multiplier << (sz + 8);
	if (l2_assoc != nullptr) {
		*l2_assoc = assoc + multiplier - 2;
		*l2_linesize = len + 3;
		*l2_nsets = 6 + sz - assoc - len;
	}
}

// The ARMv7 layout: the line sizes in the type register, the rest in the
// geometry of each selected cache.
static void
get_cachetype_v7(uint32_t ctype)
{
	auto geometry = [](uint32_t sel, int *ways, int *sets) {
		hw_cp15_write(0, 2, 0, 0, sel);
		const uint32_t id = hw_cp15_read(0, 1, 0, 0);
		*ways = (int)((id >> 3) & 0x1ff) + 1;
		*sets = (int)((id >> 13) & 0x7fff) + 1;
		return id;
	};
	int ways, sets;
	geometry(0, &ways, &sets);
	arm_pdcache_line_size = 1 << (((ctype >> 16) & 0xf) + 2);
	arm_pdcache_ways = ways;
	arm_pdcache_size = arm_pdcache_line_size * ways * sets;
	arm_cache_prefer_mask = 0x1000;
	arm_dcache_align = arm_pdcache_line_size;
	geometry(1, &ways, &sets);
	arm_picache_line_size = 1 << ((ctype & 0xf) + 2);
	arm_picache_ways = ways;
	arm_picache_size = arm_picache_line_size * ways * sets;
	const uint32_t l2 = geometry(2, &ways, &sets);
	arm_dcache_l2_assoc = ways;
	arm_dcache_l2_nsets = sets;
	arm_dcache_l2_linesize = 1 << ((l2 & 3) + 2);
	arm_pcache_type = 14;
	arm_dcache_align_mask = arm_pdcache_line_size - 1;
}

void
get_cachetype_cp15(void)
{
	const uint32_t ctype = cpu_read_cache_config();

	// An unimplemented cache type register reads as the main ID.
	if (ctype == cpufunc_id()) {
		arm_dcache_align_mask = arm_dcache_align - 1;
		return;
	}
	if ((ctype >> 29) == 4) {
		get_cachetype_v7(ctype);
		return;
	}
	arm_pcache_type = (ctype >> 25) & 0xf;
	if ((ctype & (1u << 24)) == 0)
		arm_pcache_unified = 1;
	if (!arm_pcache_unified) {
		decode_cache_half(ctype & 0xfff, &arm_picache_size, &arm_picache_line_size,
		    &arm_picache_ways, nullptr, nullptr, nullptr);
	}
	decode_cache_half((ctype >> 12) & 0xfff, &arm_pdcache_size, &arm_pdcache_line_size,
	    &arm_pdcache_ways, &arm_dcache_l2_assoc, &arm_dcache_l2_linesize,
	    &arm_dcache_l2_nsets);
	// An absent data cache leaves an alignment of 0, its mask all ones.
	arm_dcache_align = arm_pdcache_line_size;
	arm_dcache_align_mask = arm_dcache_align - 1;
}

// What the ARMv5 cores with the armv5_ec table need beside it.
static void
armv5_ec_core_setup(void)
{
	cpu_reset_needs_v4_MMU_disable = 1;
	get_cachetype_cp15();
	arm_dcache_align_mask = arm_dcache_align - 1;
	pmap_pte_init_generic();
}

CPU_CORE_RECORD(arm926ejs, CPU_ID_ARM926EJS, ~CPU_ID_REVISION_MASK, armv5_ec_cpufuncs,
    armv5_ec_core_setup);
CPU_CORE_RECORD(arm1026ejs, CPU_ID_ARM1026EJS, ~CPU_ID_REVISION_MASK, armv5_ec_cpufuncs,
    armv5_ec_core_setup);

int
set_cpufuncs(void)
{
	if (cputype == 0)
		cputype = cpufunc_id() & ~CPU_ID_REVISION_MASK;
	const struct cpu_core_record *const *rp;
	__link_set_foreach(rp, cpu_cores) {
		const struct cpu_core_record *r = *rp;
		if ((cputype & r->ccr_mask) != r->ccr_id)
			continue;
		cpufuncs = *r->ccr_funcs;
		r->ccr_setup();
		return 0;
	}
	panic("No support for this CPU type (%08x) in kernel", cputype);
}

int
get_pc_str_offset(void)
{
	// A stored pc is the storing instruction's address + 8 on ARMv5.
	return 8;
}
