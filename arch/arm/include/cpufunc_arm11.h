/*
 * Declares the main IDs, the two tables and the routines for their slots. Each routine has the
 * signature of a cpu_functions member, so it can be stored there directly and reached through the
 * cpu_* wrappers.
 */
#ifndef _ARM_CPUFUNC_ARM11_H_
#define _ARM_CPUFUNC_ARM11_H_

// The ARM11 CPU-function tables (arm11_cpufuncs for the ARM1136,
// arm1176_cpufuncs for the ARM1176) and their routines.

#include "sys/types.h"
#include "arch/arm/include/cpufunc.h"

// The IDs have their low four bits zero, so clear the revision before comparing: 0x4117B362
// becomes 0x4117B360. The two ARM1136 values differ in bit 20, which that mask leaves alone, so
// they stay distinct.
enum : uint32_t {
	CPU_ID_ARM1136JS_R0 = 0x4107B360,
	CPU_ID_ARM1136JS_R1 = 0x4117B360,
	CPU_ID_ARM1176JZS = 0x410FB760,
	ARM11_CPU_ID_REVISION_MASK = 0x0000000F,
};

extern const struct cpu_functions arm11_cpufuncs;
extern const struct cpu_functions arm1176_cpufuncs;

void	arm11_setttb(uint32_t);
void	arm11x6_setttb(uint32_t);
void	armv6_setttb(uint32_t);
void	arm11_context_switch(uint32_t);
void	arm11_tlb_flushID(void);
void	arm11_tlb_flushI(void);
void	arm11_tlb_flushD(void);
void	arm11_tlb_flushID_SE(vaddr_t);
void	arm11_tlb_flushI_SE(vaddr_t);
void	arm11_tlb_flushD_SE(vaddr_t);
void	arm11_drain_writebuf(void);
void	arm11_sleep(int);
void	arm11x6_sleep(int);
void	armv6_icache_sync_all(void);
// The range routines take a start address and a length, not an end address.
void	armv6_icache_sync_range(vaddr_t, vsize_t);
void	armv6_dcache_wbinv_all(void);
void	armv6_dcache_wbinv_range(vaddr_t, vsize_t);
void	armv6_dcache_inv_range(vaddr_t, vsize_t);
void	armv6_dcache_wb_range(vaddr_t, vsize_t);
void	armv6_idcache_wbinv_all(void);
void	armv6_idcache_wbinv_range(vaddr_t, vsize_t);
void	arm11x6_dcache_wbinv_all(void);
void	arm11x6_idcache_wbinv_all(void);
void	arm11x6_icache_sync_all(void);
void	arm11x6_icache_sync_range(vaddr_t, vsize_t);
void	arm11x6_idcache_wbinv_range(vaddr_t, vsize_t);
void	arm11x6_flush_prefetchbuf(void);
void	arm11_setup(char *);
void	arm11x6_setup(char *);

#endif
