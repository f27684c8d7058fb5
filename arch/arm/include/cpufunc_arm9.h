#ifndef _ARM_CPUFUNC_ARM9_H_
#define _ARM_CPUFUNC_ARM9_H_

// The ARM9 CPU-function table (the ARM920T): caches written back by set
// and way, lines by virtual address, the set-up from boot options.

#include "sys/types.h"
#include "arch/arm/include/cpufunc.h"

enum : uint32_t {
	CPU_ID_ARM920T = 0x41129200,
	CPU_ID_ARM922T = 0x41029220,
};

extern const struct cpu_functions arm9_cpufuncs;
extern const struct cpu_option arm9_options[];
extern const size_t arm9_noptions;

// The set/way loop's words, from the data cache's geometry: the set field
// steps by a line, the way field sits at the top of the word.
extern uint32_t arm9_dcache_sets_max;
extern uint32_t arm9_dcache_sets_inc;
extern uint32_t arm9_dcache_index_max;
extern uint32_t arm9_dcache_index_inc;

void	arm9_setttb(uint32_t);
void	arm9_tlb_flushID_SE(vaddr_t);
void	arm9_icache_sync_all(void);
void	arm9_icache_sync_range(vaddr_t, vsize_t);
void	arm9_dcache_wbinv_all(void);
void	arm9_dcache_wbinv_range(vaddr_t, vsize_t);
void	arm9_dcache_inv_range(vaddr_t, vsize_t);
void	arm9_dcache_wb_range(vaddr_t, vsize_t);
void	arm9_idcache_wbinv_all(void);
void	arm9_idcache_wbinv_range(vaddr_t, vsize_t);
void	arm9_context_switch(uint32_t);
void	arm9_setup(char *);

// The generic page-table-entry modes, then the ARM9's: every cached
// mapping, the page tables too, write-through (0x8); write-combining
// mappings bufferable only (0x4).
void	pmap_pte_init_arm9(void);

#endif
