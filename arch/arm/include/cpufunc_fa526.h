#ifndef _ARM_CPUFUNC_FA526_H_
#define _ARM_CPUFUNC_FA526_H_

// The FA526 CPU-function table: 16-byte cache lines, whole-cache
// operations of their own, a branch target buffer and a wait for
// interrupt in coprocessor 15.

#include "sys/types.h"
#include "arch/arm/include/cpufunc.h"

enum : uint32_t {
	CPU_ID_FA526 = 0x66015260,
};

extern const struct cpu_functions fa526_cpufuncs;
extern const struct cpu_option fa526_options[];
extern const size_t fa526_noptions;

void	fa526_setttb(uint32_t);
void	fa526_context_switch(uint32_t);
void	fa526_tlb_flushID_SE(vaddr_t);
void	fa526_tlb_flushI_SE(vaddr_t);
void	fa526_icache_sync_all(void);
void	fa526_icache_sync_range(vaddr_t, vsize_t);
void	fa526_dcache_wbinv_all(void);
void	fa526_dcache_wbinv_range(vaddr_t, vsize_t);
void	fa526_dcache_inv_range(vaddr_t, vsize_t);
void	fa526_dcache_wb_range(vaddr_t, vsize_t);
void	fa526_idcache_wbinv_all(void);
void	fa526_idcache_wbinv_range(vaddr_t, vsize_t);
void	fa526_flush_prefetchbuf(void);
void	fa526_flush_brnchtgt_E(u_int);
void	fa526_cpu_sleep(int);
void	fa526_setup(char *);

#endif
