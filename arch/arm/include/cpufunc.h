#ifndef _ARM_CPUFUNC_H_
#define _ARM_CPUFUNC_H_

// The CPU-function table: every cache, TLB and system-control operation
// the kernel does on the core goes through it. set_cpufuncs fills it at
// boot from the instance of the CPU found.

#include "sys/types.h"
#include "sys/link_set.h"

struct trapframe;

struct cpu_functions {
	uint32_t (*cf_id)(void);
	void	(*cf_cpwait)(void);
	uint32_t (*cf_control)(uint32_t clear, uint32_t toggle);
	void	(*cf_domains)(uint32_t);
	void	(*cf_setttb)(uint32_t);
	uint32_t (*cf_faultstatus)(void);
	uint32_t (*cf_faultaddress)(void);
	void	(*cf_tlb_flushID)(void);
	void	(*cf_tlb_flushID_SE)(vaddr_t);
	void	(*cf_tlb_flushI)(void);
	void	(*cf_tlb_flushI_SE)(vaddr_t);
	void	(*cf_tlb_flushD)(void);
	void	(*cf_tlb_flushD_SE)(vaddr_t);
	void	(*cf_icache_sync_all)(void);
	void	(*cf_icache_sync_range)(vaddr_t, vsize_t);
	void	(*cf_dcache_wbinv_all)(void);
	void	(*cf_dcache_wbinv_range)(vaddr_t, vsize_t);
	void	(*cf_dcache_inv_range)(vaddr_t, vsize_t);
	void	(*cf_dcache_wb_range)(vaddr_t, vsize_t);
	void	(*cf_idcache_wbinv_all)(void);
	void	(*cf_idcache_wbinv_range)(vaddr_t, vsize_t);
	void	(*cf_flush_prefetchbuf)(void);
	void	(*cf_drain_writebuf)(void);
	void	(*cf_flush_brnchtgt_C)(void);
	void	(*cf_flush_brnchtgt_E)(u_int);
	void	(*cf_sleep)(int mode);
	int	(*cf_dataabt_fixup)(void *);
	int	(*cf_prefetchabt_fixup)(void *);
	void	(*cf_context_switch)(uint32_t);
	void	(*cf_setup)(char *);
};

extern struct cpu_functions cpufuncs;
extern const struct cpu_functions armv5_ec_cpufuncs;
extern u_int cputype;
extern int cpu_reset_needs_v4_MMU_disable;

inline uint32_t cpu_id(void) { return cpufuncs.cf_id(); }
inline void cpu_cpwait(void) { cpufuncs.cf_cpwait(); }
inline uint32_t cpu_control(uint32_t c, uint32_t t) { return cpufuncs.cf_control(c, t); }
inline void cpu_domains(uint32_t d) { cpufuncs.cf_domains(d); }
inline void cpu_setttb(uint32_t t) { cpufuncs.cf_setttb(t); }
inline uint32_t cpu_faultstatus(void) { return cpufuncs.cf_faultstatus(); }
inline uint32_t cpu_faultaddress(void) { return cpufuncs.cf_faultaddress(); }
inline void cpu_tlb_flushID(void) { cpufuncs.cf_tlb_flushID(); }
inline void cpu_tlb_flushID_SE(vaddr_t va) { cpufuncs.cf_tlb_flushID_SE(va); }
inline void cpu_tlb_flushI(void) { cpufuncs.cf_tlb_flushI(); }
inline void cpu_tlb_flushI_SE(vaddr_t va) { cpufuncs.cf_tlb_flushI_SE(va); }
inline void cpu_tlb_flushD(void) { cpufuncs.cf_tlb_flushD(); }
inline void cpu_tlb_flushD_SE(vaddr_t va) { cpufuncs.cf_tlb_flushD_SE(va); }
inline void cpu_icache_sync_all(void) { cpufuncs.cf_icache_sync_all(); }
inline void cpu_icache_sync_range(vaddr_t a, vsize_t s) { cpufuncs.cf_icache_sync_range(a, s); }
inline void cpu_dcache_wbinv_all(void) { cpufuncs.cf_dcache_wbinv_all(); }
inline void cpu_dcache_wbinv_range(vaddr_t a, vsize_t s) { cpufuncs.cf_dcache_wbinv_range(a, s); }
inline void cpu_dcache_inv_range(vaddr_t a, vsize_t s) { cpufuncs.cf_dcache_inv_range(a, s); }
inline void cpu_dcache_wb_range(vaddr_t a, vsize_t s) { cpufuncs.cf_dcache_wb_range(a, s); }
inline void cpu_idcache_wbinv_all(void) { cpufuncs.cf_idcache_wbinv_all(); }
inline void cpu_idcache_wbinv_range(vaddr_t a, vsize_t s) { cpufuncs.cf_idcache_wbinv_range(a, s); }
inline void cpu_flush_prefetchbuf(void) { cpufuncs.cf_flush_prefetchbuf(); }
inline void cpu_drain_writebuf(void) { cpufuncs.cf_drain_writebuf(); }
inline void cpu_flush_brnchtgt_C(void) { cpufuncs.cf_flush_brnchtgt_C(); }
inline void cpu_flush_brnchtgt_E(u_int e) { cpufuncs.cf_flush_brnchtgt_E(e); }
inline void cpu_sleep(int m) { cpufuncs.cf_sleep(m); }
inline void cpu_context_switch(uint32_t t) { cpufuncs.cf_context_switch(t); }
inline void cpu_setup(char *args) { cpufuncs.cf_setup(args); }

// One core's entry in set_cpufuncs' table: the identities it answers
// ((cputype & ccr_mask) == ccr_id), its function table, and what else the
// core needs set up once the table is in place (cache geometry, the page
// table entry bits). A core's file adds its records with CPU_CORE_RECORD,
// so a new core joins without changing the dispatcher.
struct cpu_core_record {
	uint32_t			 ccr_id;
	uint32_t			 ccr_mask;
	const struct cpu_functions	*ccr_funcs;
	void				(*ccr_setup)(void);
};
__link_set_decl(cpu_cores, const struct cpu_core_record);
#define CPU_CORE_RECORD(name, id, mask, funcs, setup)                          \
	static const struct cpu_core_record cpu_core_##name = {id, mask, &(funcs), setup}; \
	__link_set_add_rodata(cpu_cores, cpu_core_##name)

// Fills cpufuncs from the record that answers cputype (read from the
// core when still 0); panics when no record does.
int	set_cpufuncs(void);
uint32_t cpu_get_control(void);
uint32_t cpu_read_cache_config(void);
// Cache geometry from the cache type register (arm_p*cache_*); a register
// that reads as the main ID (not implemented) leaves it as it was.
void	get_cachetype_cp15(void);
// How far past a storing instruction a stored r15 points.
int	get_pc_str_offset(void);

// The armv5_ec instance.
uint32_t cpufunc_id(void);
void	cpufunc_nullop(void);
int	cpufunc_null_fixup(void *);
uint32_t cpufunc_control(uint32_t clear, uint32_t toggle);
void	cpufunc_domains(uint32_t);
uint32_t cpufunc_faultstatus(void);
uint32_t cpufunc_faultaddress(void);
void	armv5_ec_setttb(uint32_t);
void	armv4_tlb_flushID(void);
void	armv4_tlb_flushI(void);
void	armv4_tlb_flushD(void);
void	armv4_tlb_flushD_SE(vaddr_t);
void	arm10_tlb_flushID_SE(vaddr_t);
void	arm10_tlb_flushI_SE(vaddr_t);
void	armv5_ec_icache_sync_all(void);
void	armv5_ec_icache_sync_range(vaddr_t, vsize_t);
void	armv5_ec_dcache_wbinv_all(void);
void	armv5_ec_dcache_wbinv_range(vaddr_t, vsize_t);
void	armv5_ec_dcache_inv_range(vaddr_t, vsize_t);
void	armv5_ec_dcache_wb_range(vaddr_t, vsize_t);
void	armv5_ec_idcache_wbinv_all(void);
void	armv5_ec_idcache_wbinv_range(vaddr_t, vsize_t);
void	armv4_drain_writebuf(void);
void	arm10_context_switch(uint32_t);
void	arm10_setup(char *);

// Control-register bits.
enum : uint32_t {
	CPU_CONTROL_MMU_ENABLE = 0x00000001,
	CPU_CONTROL_AFLT_ENABLE = 0x00000002,
	CPU_CONTROL_DC_ENABLE = 0x00000004,
	CPU_CONTROL_WBUF_ENABLE = 0x00000008,
	CPU_CONTROL_LABT_ENABLE = 0x00000040,
	CPU_CONTROL_SYST_ENABLE = 0x00000100,
	CPU_CONTROL_BPRD_ENABLE = 0x00000800,
	CPU_CONTROL_IC_ENABLE = 0x00001000,
	CPU_CONTROL_VECRELOC = 0x00002000,
};

// Cache geometry, from the cache type register.
extern int arm_pcache_type;
extern int arm_pcache_unified;
extern int arm_picache_size;
extern int arm_picache_line_size;
extern int arm_picache_ways;
extern int arm_pdcache_size;
extern int arm_pdcache_line_size;
extern int arm_pdcache_ways;
extern int arm_dcache_align;
extern int arm_dcache_align_mask;
extern u_int arm_dcache_l2_assoc;
extern u_int arm_dcache_l2_linesize;
extern u_int arm_dcache_l2_nsets;
// The virtual-address bits above the page offset that select a data-cache
// colour; 0 for a cache without aliases.
extern vsize_t arm_cache_prefer_mask;

// The vector page's address; the start-up code sets it.
extern vaddr_t vector_page;

// A boot option of a core's set-up: what a false and a true value do to the
// control register's bits.
enum cpu_option_action : int {
	CPU_OPT_NONE = 0,
	CPU_OPT_SET = 1,
	CPU_OPT_CLEAR = 2,
};

struct cpu_option {
	const char		*name;
	cpu_option_action	 if_false;
	cpu_option_action	 if_true;
	uint32_t		 bits;
};

// The control value after the boot options of a core's list: each row
// looked up as a boolean boot option in list order, up to n rows or a row
// with a null name; an absent option changes nothing, so a later row on
// the same bits decides. A null string leaves the value.
uint32_t parse_cpu_options(const char *args, const struct cpu_option *opts, size_t n,
    uint32_t cpuctrl);

#endif
