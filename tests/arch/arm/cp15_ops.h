// The core model's counts of cache and TLB maintenance (test hook
// "cp15_ops"); the indices are the model's.
#ifndef _TESTS_ARCH_ARM_CP15_OPS_H_
#define _TESTS_ARCH_ARM_CP15_OPS_H_

#include "sys/hw.h"

enum cp15_op : int64_t {
	CP_DC_WB_LINE = 0,
	CP_DC_WBINV_LINE = 1,
	CP_DC_INV_LINE = 2,
	CP_DC_WB_ALL = 3,
	CP_DC_WBINV_ALL = 4,
	CP_DC_INV_ALL = 5,
	CP_IC_INV_LINE = 6,
	CP_IC_INV_ALL = 7,
	CP_DRAIN_WB = 8,
	CP_TLB_ALL = 9,
	CP_TLB_SE = 10,
	CP_TTB = 11,
	CP_DACR = 12,
	CP_DC_ALLOC_LINE = 13,
	CP_BTB_INV = 14,
	CP_ITLB_ALL = 15,
	CP_ITLB_SE = 16,
	CP_DTLB_ALL = 17,
	CP_DTLB_SE = 18,
	CP_AUX_CTRL = 19,
	CP_PMNC = 20,
	CP_IDLE = 21,
	CP_PREFETCH_FLUSH = 22,
	CP_WFI = 23,
};

inline void cp15_ops_reset(void) { hw_test_hook("cp15_ops", -1); }
inline int64_t cp15_ops(cp15_op op) { return hw_test_hook("cp15_ops", op); }
// TLB invalidates of either kind.
inline int64_t cp15_tlb_ops(void) { return cp15_ops(CP_TLB_ALL) + cp15_ops(CP_TLB_SE); }

#endif
