#ifndef _ARM_CPUFUNC_SHEEVA_H_
#define _ARM_CPUFUNC_SHEEVA_H_

// The Sheeva CPU-function table: the ARMv5 "ec" routines with the core's
// own data-cache range operations (a first and a last address through
// coprocessor 15) and its set-up.

#include "sys/types.h"
#include "arch/arm/include/cpufunc.h"

enum : uint32_t {
	CPU_ID_SHEEVA_88SV131 = 0x56251310,
	CPU_ID_SHEEVA_88FR571 = 0x56155710,
	// Bits of the extra-features register the set-up turns on.
	SHEEVA_XFEAT_SET = 0x30000000,
};

extern const struct cpu_functions sheeva_cpufuncs;
extern const struct cpu_option sheeva_options[];
extern const size_t sheeva_noptions;

void	sheeva_dcache_wbinv_range(vaddr_t, vsize_t);
void	sheeva_dcache_inv_range(vaddr_t, vsize_t);
void	sheeva_dcache_wb_range(vaddr_t, vsize_t);
void	sheeva_idcache_wbinv_range(vaddr_t, vsize_t);
void	sheeva_setup(char *);

#endif
