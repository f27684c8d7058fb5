#ifndef _ARM_CPUFUNC_ARMV5_H_
#define _ARM_CPUFUNC_ARMV5_H_

// The ARMv5 cache routines by set and way and the ARM10 CPU-function
// table built on them (the ARM1020E and ARM1022E).

#include "sys/types.h"
#include "arch/arm/include/cpufunc.h"

enum : uint32_t {
	CPU_ID_ARM1020E = 0x4115a200,
	CPU_ID_ARM1022ES = 0x4105a220,
};

extern const struct cpu_functions arm10_cpufuncs;

// The set/way loop's words, from the data cache's geometry.
extern uint32_t armv5_dcache_sets_max;
extern uint32_t armv5_dcache_sets_inc;
extern uint32_t armv5_dcache_index_max;
extern uint32_t armv5_dcache_index_inc;

void	armv5_setttb(uint32_t);
void	armv5_icache_sync_all(void);
void	armv5_icache_sync_range(vaddr_t, vsize_t);
void	armv5_dcache_wbinv_all(void);
void	armv5_dcache_wbinv_range(vaddr_t, vsize_t);
void	armv5_dcache_inv_range(vaddr_t, vsize_t);
void	armv5_dcache_wb_range(vaddr_t, vsize_t);
void	armv5_idcache_wbinv_all(void);
void	armv5_idcache_wbinv_range(vaddr_t, vsize_t);

// The generic page-table-entry modes, then the ARM10's: normal memory
// 0x4 (bufferable), the page tables 0x8 (cacheable) in each entry kind.
void	pmap_pte_init_arm10(void);

#endif
