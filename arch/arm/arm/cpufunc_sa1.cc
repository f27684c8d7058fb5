// The StrongARM CPU functions (SA-110 and IXP12x0): cache and TLB routines
// through coprocessor 15, the whole data cache cleaned by reading a window,
// the cache geometry from a table, and the two set-up routines.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/cpufunc_sa1.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/include/uaccess.h"

// Supplies the function tables, boot options and core records of two StrongARM cores. A record
// ties a CPU ID to its function table and to a set-up step that fills the shared cache-geometry
// variables and the page-table modes. Range routines round to 32-byte lines and hand long ranges
// to the whole-cache routines. Those clean by reading the window that these two variables
// describe, so both must be set before a whole-cache clean can evict anything.
vaddr_t ixp12x0_cache_clean_addr;
vsize_t ixp12x0_cache_clean_size;

static inline void
mcr15(uint32_t crn, uint32_t crm, uint32_t op2, uint32_t val)
{
	hw_cp15_write(crn, 0, crm, op2, val);
}

// The low four bits of both IDs are zero because the table lookup and the core records mask the
// revision away before comparing.
enum : uint32_t {
	CPU_ID_SA110 = 0x4401a100,
	CPU_ID_IXP1200 = 0x6901c120,
	CPU_ID_REVISION_MASK = 0x0000000f,
};

// Must stay a power of two, since addresses are rounded with SA1_LINE - 1. It is also the stride
// of the window reads.
constexpr uint32_t SA1_LINE = 32;
// Range operations fall back to the whole cache from this size on.
constexpr vsize_t SA1_RANGE_LIMIT = 0x4000;

const struct cachetab cachetab[] = {
	// cpuid, type, unified, D size, line, ways, I size, line, ways
	{0x41560200, 0, 1, 0, 0, 0, 0, 0, 0},
	{0x41560250, 0, 1, 0, 0, 0, 0, 0, 0},
	{0x41560300, 0, 1, 4096, 16, 64, 0, 0, 0},
	{0x41560610, 0, 1, 4096, 16, 64, 0, 0, 0},
	{0x41007100, 0, 1, 8192, 32, 4, 0, 0, 0},
	{0x41027100, 0, 1, 4096, 16, 4, 0, 0, 0},
	{0x41047100, 0, 1, 8192, 16, 4, 0, 0, 0},
	{0x41077100, 0, 1, 4096, 16, 4, 0, 0, 0},
	{0x4401a100, 1, 0, 16384, 32, 32, 16384, 32, 32},
	{0x4401a110, 1, 0, 8192, 32, 32, 16384, 32, 32},
	{0x6901b110, 1, 0, 8192, 32, 32, 16384, 32, 32},
	{0x6901c120, 1, 0, 16384, 32, 32, 16384, 32, 32},
	{0, 0, 0, 0, 0, 0, 0, 0, 0},
};

void
get_cachetype_table(void)
{
	// Any revision finds the same row: 0x4401a104 is looked up as 0x4401a100.
	const uint32_t id = cpu_id() & ~CPU_ID_REVISION_MASK;
	// An ID without a row leaves the geometry variables as they were. Both cores registered at the
	// end of the file have one.
	for (const struct cachetab *t = cachetab; t->ct_cpuid != 0; t++) {
		if (t->ct_cpuid != id)
			continue;
		arm_pcache_type = t->ct_pcache_type;
		arm_pcache_unified = t->ct_pcache_unified;
		arm_pdcache_size = t->ct_pdcache_size;
		arm_pdcache_line_size = t->ct_pdcache_line_size;
		arm_pdcache_ways = t->ct_pdcache_ways;
		arm_picache_size = t->ct_picache_size;
		arm_picache_line_size = t->ct_picache_line_size;
		arm_picache_ways = t->ct_picache_ways;
	}
	// The mask works only for a power-of-two line size: 32 gives 0x1f.
	arm_dcache_align = arm_pdcache_line_size;
	arm_dcache_align_mask = arm_dcache_align - 1;
}

void
pmap_pte_init_sa1(void)
{
	// The generic set-up has to come first, because the assignments below replace some of the
	// modes it chose.
	pmap_pte_init_generic();

	// The StrongARM's tables are cached write-back like data; the pmap
	// is told to clean its table stores instead.
	pte_l1_s_cache_mode_pt = L1_S_B | L1_S_C;
	pte_l2_l_cache_mode_pt = L2_B | L2_C;
	pte_l2_s_cache_mode_pt = L2_B | L2_C;
	pmap_needs_pte_sync = 1;
}

static inline void
icache_inv_all(void)
{
	mcr15(7, 5, 0, 0);
}

static inline void
drain_wb(void)
{
	mcr15(7, 10, 4, 0);
}

// Reads one word of every line of the window: each read evicts a line
// (written back when dirty) and the window itself holds nothing dirty.
static void
read_clean_window(void)
{
	const vsize_t size = ixp12x0_cache_clean_size;
	// With no window nothing is read, and the caller goes on with its remaining steps.
	if (size == 0)
		return;
	// The volatile access keeps the compiler from dropping reads whose values are not used. The
	// window must be mapped and readable.
	const volatile uint32_t *p = (const volatile uint32_t *)ixp12x0_cache_clean_addr;
	for (vsize_t off = 0; off < size; off += SA1_LINE)
		(void)p[off / sizeof(uint32_t)];
}

// Cleans the whole data cache by displacement, then drains, so that the evicted dirty lines have
// also left the write buffer on return.
void
sa1_cache_purgeD(void)
{
	const int old = block_userspace_access;
	// Setting the bit on top of the old value and restoring that value lets calls nest: when
	// sa1_setttb() calls this, the flag is still set afterwards.
	block_userspace_access = old | 1;
	read_clean_window();
	drain_wb();
	block_userspace_access = old;
}

void
sa1_cache_purgeID(void)
{
	icache_inv_all();
	sa1_cache_purgeD();
}

// Old data is written out under the old tables, the base register is changed, and only then are
// the TLBs emptied, so no translation from the old tables outlives the switch.
void
sa1_setttb(uint32_t ttb)
{
	const int old = block_userspace_access;
	block_userspace_access = old | 1;
	sa1_cache_purgeD();
	icache_inv_all();
	drain_wb();
	mcr15(2, 0, 0, ttb);
	mcr15(8, 7, 0, 0);
	// Instructions fetched between the first invalidate and the switch may have been cached again,
	// so the instruction cache is emptied once more.
	icache_inv_all();
	block_userspace_access = old;
}

// The first line and the count of lines the range touches.
static uint32_t
line_span(vaddr_t *va, vsize_t len)
{
	const vaddr_t off = *va & (SA1_LINE - 1);
	*va -= off;
	// With *va 0x101c and len 8 the offset is 28, the start becomes 0x1000 and (8 + 28 + 31) / 32
	// gives 2 lines. A zero length gives 0 lines at an aligned address and 1 at an unaligned one.
	return (uint32_t)((len + off + SA1_LINE - 1) / SA1_LINE);
}

// The SA-1 has no clean-and-invalidate of one line: a clean, then an
// invalidate.
static void
purge_lines(vaddr_t va, vsize_t len)
{
	const uint32_t n = line_span(&va, len);
	for (uint32_t i = 0; i < n; i++) {
		// The clean must precede the invalidate, or the line's dirty bytes would be dropped.
		mcr15(7, 10, 1, (uint32_t)(va + i * SA1_LINE));
		mcr15(7, 6, 1, (uint32_t)(va + i * SA1_LINE));
	}
}

static void
clean_lines(vaddr_t va, vsize_t len)
{
	const uint32_t n = line_span(&va, len);
	hw_cp15_write_lines(7, 0, 10, 1, (uint32_t)va, n, SA1_LINE);
}

// Writes back without invalidating on the line path. The long-range path evicts as well, which
// costs refills but loses no data.
void
sa1_cache_cleanD_rng(vaddr_t va, vsize_t len)
{
	// A length of 0x4000 already takes the whole cache, while 0x3fff at an aligned address still
	// goes through 512 single lines.
	if (len >= SA1_RANGE_LIMIT) {
		sa1_cache_purgeD();
		return;
	}
	clean_lines(va, len);
	drain_wb();
}

void
sa1_cache_purgeD_rng(vaddr_t va, vsize_t len)
{
	if (len >= SA1_RANGE_LIMIT) {
		sa1_cache_purgeD();
		return;
	}
	purge_lines(va, len);
	drain_wb();
}

void
sa1_cache_purgeID_rng(vaddr_t va, vsize_t len)
{
	if (len >= SA1_RANGE_LIMIT) {
		sa1_cache_purgeID();
		return;
	}
	purge_lines(va, len);
	drain_wb();
	icache_inv_all();
}

// Makes freshly written code visible to instruction fetch. The data must be in memory before the
// instruction cache is emptied, or a refill could fetch the old words.
void
sa1_cache_syncI_rng(vaddr_t va, vsize_t len)
{
	if (len >= SA1_RANGE_LIMIT) {
		sa1_cache_purgeID();
		return;
	}
	clean_lines(va, len);
	drain_wb();
	icache_inv_all();
}

// The data side drops the one entry, but the instruction side has to lose its whole TLB, as it has
// no single-entry operation.
void
sa1_tlb_flushID_SE(vaddr_t va)
{
	mcr15(8, 6, 1, (uint32_t)va);
	mcr15(8, 5, 0, 0);
}

// Invalidates both caches without writing back, so dirty data is lost unless it was cleaned
// beforehand.
void
sa1_cache_flushID(void)
{
	mcr15(7, 7, 0, 0);
}

void
sa1_cache_flushI(void)
{
	icache_inv_all();
}

// Discards dirty lines too. sa1_cache_purgeD() is the variant that keeps their contents.
void
sa1_cache_flushD(void)
{
	mcr15(7, 6, 0, 0);
}

void
sa1_cache_flushD_SE(vaddr_t va)
{
	mcr15(7, 6, 1, (uint32_t)va);
}

void
sa1_cache_cleanD_E(vaddr_t va)
{
	mcr15(7, 10, 1, (uint32_t)va);
}

// The drain sits between the clean and the instruction invalidate so that a refetch sees the
// written-back line.
void
sa1_cache_purgeID_E(vaddr_t va)
{
	mcr15(7, 10, 1, (uint32_t)va);
	drain_wb();
	icache_inv_all();
	mcr15(7, 6, 1, (uint32_t)va);
}

void
sa1_cache_purgeD_E(vaddr_t va)
{
	mcr15(7, 10, 1, (uint32_t)va);
	drain_wb();
	mcr15(7, 6, 1, (uint32_t)va);
}

// The pmap has cleaned what the old space left before a switch.
void
sa110_context_switch(uint32_t ttb)
{
	mcr15(2, 0, 0, ttb);
	mcr15(8, 7, 0, 0);
}

void
ixp12x0_context_switch(uint32_t ttb)
{
	// Stores still in the write buffer, table entries among them, reach memory before the new
	// table base is used.
	drain_wb();
	mcr15(2, 0, 0, ttb);
	mcr15(8, 7, 0, 0);
}

// The IXP12x0's read buffer, flushed through register 9.
void
ixp12x0_drain_readbuf(void)
{
	mcr15(9, 0, 0, 0);
}

// Rows are applied in order, so a later one wins: cpu.cache false turns 0x113F into 0x013B, and
// sa110.dcache true then makes it 0x013F.
const struct cpu_option sa110_options[] = {
	{"cpu.cache", CPU_OPT_CLEAR, CPU_OPT_SET, 0x1004},
	{"cpu.nocache", CPU_OPT_SET, CPU_OPT_CLEAR, 0x1004},
	{"sa110.cache", CPU_OPT_CLEAR, CPU_OPT_SET, 0x1004},
	{"sa110.icache", CPU_OPT_CLEAR, CPU_OPT_SET, 0x1000},
	{"sa110.dcache", CPU_OPT_CLEAR, CPU_OPT_SET, 0x0004},
	{"cpu.writebuf", CPU_OPT_CLEAR, CPU_OPT_SET, 0x0008},
	{"cpu.nowritebuf", CPU_OPT_SET, CPU_OPT_CLEAR, 0x0008},
	{"sa110.writebuf", CPU_OPT_CLEAR, CPU_OPT_SET, 0x0008},
	{nullptr, CPU_OPT_NONE, CPU_OPT_NONE, 0},
};
// Counts the terminating row; parse_cpu_options() stops at its null name before using it. A new
// row means raising this number.
const size_t sa110_noptions = 9;

const struct cpu_option ixp12x0_options[] = {
	{"cpu.cache", CPU_OPT_CLEAR, CPU_OPT_SET, 0x1004},
	{"cpu.nocache", CPU_OPT_SET, CPU_OPT_CLEAR, 0x1004},
	{"ixp12x0.cache", CPU_OPT_CLEAR, CPU_OPT_SET, 0x1004},
	{"ixp12x0.icache", CPU_OPT_CLEAR, CPU_OPT_SET, 0x1000},
	{"ixp12x0.dcache", CPU_OPT_CLEAR, CPU_OPT_SET, 0x0004},
	{"cpu.writebuf", CPU_OPT_CLEAR, CPU_OPT_SET, 0x0008},
	{"cpu.nowritebuf", CPU_OPT_SET, CPU_OPT_CLEAR, 0x0008},
	{"ixp12x0.writebuf", CPU_OPT_CLEAR, CPU_OPT_SET, 0x0008},
	{nullptr, CPU_OPT_NONE, CPU_OPT_NONE, 0},
};
const size_t ixp12x0_noptions = 9;

void
sa110_setup(char *args)
{
	uint32_t cpuctrl = parse_cpu_options(args, sa110_options, sa110_noptions, 0x113F);
	if (vector_page == 0xFFFF0000UL)
		cpuctrl |= CPU_CONTROL_VECRELOC;
	// The caches are written back before the control register changes, since the new value may
	// turn them off.
	cpu_idcache_wbinv_all();
	// The per-CPU copy records the same value that is written to the register.
	curcpu()->ci_ctrl = cpuctrl;
	cpu_control(0xFFFFFFFF, cpuctrl);
	// Clock switching on.
	mcr15(15, 1, 2, 0);
}

void
ixp12x0_setup(char *args)
{
	uint32_t cpuctrl = parse_cpu_options(args, ixp12x0_options, ixp12x0_noptions, 0x110F);
	if (vector_page == 0xFFFF0000UL)
		cpuctrl |= CPU_CONTROL_VECRELOC;
	cpu_idcache_wbinv_all();
	curcpu()->ci_ctrl = cpuctrl;
	// Passes the mask 0x338F where sa110_setup() passes all ones. The default 0x110F and the
	// option bits 0x1004 and 0x0008 lie inside it.
	cpu_control(0x338F, cpuctrl);
}

// No single-entry invalidate on the instruction side.
static void
sa1_tlb_flushI_SE(vaddr_t)
{
	mcr15(8, 5, 0, 0);
}

static void
sa1_nullop_brnchtgt(u_int)
{
}

static void
sa1_nullop_sleep(int)
{
}

// The initialiser is positional, so the order must match struct cpu_functions exactly. The cores
// differ in just the three parameters.
#define SA1_CPUFUNCS(prefetchbuf, context_switch, setup)                       \
	{                                                                      \
		cpufunc_id,                                                    \
		cpufunc_nullop,                                                \
		cpufunc_control,                                               \
		cpufunc_domains,                                               \
		sa1_setttb,                                                    \
		cpufunc_faultstatus,                                           \
		cpufunc_faultaddress,                                          \
		armv4_tlb_flushID,                                             \
		sa1_tlb_flushID_SE,                                            \
		armv4_tlb_flushI,                                              \
		sa1_tlb_flushI_SE,                                             \
		armv4_tlb_flushD,                                              \
		armv4_tlb_flushD_SE,                                           \
		sa1_cache_purgeID,                                             \
		sa1_cache_syncI_rng,                                           \
		sa1_cache_purgeD,                                              \
		sa1_cache_purgeD_rng,                                          \
		sa1_cache_purgeD_rng,                                          \
		sa1_cache_cleanD_rng,                                          \
		sa1_cache_purgeID,                                             \
		sa1_cache_purgeID_rng,                                         \
		prefetchbuf,                                                   \
		armv4_drain_writebuf,                                          \
		cpufunc_nullop,                                                \
		sa1_nullop_brnchtgt,                                           \
		sa1_nullop_sleep,                                              \
		cpufunc_null_fixup,                                            \
		cpufunc_null_fixup,                                            \
		context_switch,                                                \
		setup,                                                         \
	}

// An invalidate of a data range writes it back as well (the same routine
// in both slots): dirty bytes beside the range are never lost.
const struct cpu_functions sa110_cpufuncs =
    SA1_CPUFUNCS(cpufunc_nullop, sa110_context_switch, sa110_setup);
const struct cpu_functions ixp12x0_cpufuncs =
    SA1_CPUFUNCS(ixp12x0_drain_readbuf, ixp12x0_context_switch, ixp12x0_setup);

// Takes the geometry from the ID table, where the FA526 and Sheeva set-ups call
// get_cachetype_cp15().
static void
sa1_core_setup(void)
{
	cpu_reset_needs_v4_MMU_disable = 1;
	get_cachetype_table();
	pmap_pte_init_sa1();
}

// The mask leaves the revision out of the match, so one record serves every stepping of the core.
CPU_CORE_RECORD(sa110, CPU_ID_SA110, ~CPU_ID_REVISION_MASK, sa110_cpufuncs, sa1_core_setup);
CPU_CORE_RECORD(ixp1200, CPU_ID_IXP1200, ~CPU_ID_REVISION_MASK, ixp12x0_cpufuncs,
    sa1_core_setup);
