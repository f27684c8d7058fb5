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

// The coprocessor 15 log (tests/arch/arm/host/cp15_log.cc): an operation
// is crn << 16 | crm << 8 | op2.
constexpr uint32_t CP15_LOG_TLB_SE = 8u << 16 | 6u << 8 | 1u;	// c8, c6, 1
constexpr uint32_t CP15_LOG_WBINV_LINE = 7u << 16 | 14u << 8 | 1u;	// c7, c14, 1

// The first and last logged operation op with a value in [lo, hi), or -1.
inline int64_t
cp15_log_first(uint32_t op, vaddr_t lo, vaddr_t hi)
{
	const int64_t n = hw_test_hook("arm_cp15_log_count", 0);
	for (int64_t i = 0; i < n; i++)
		if (hw_test_hook("arm_cp15_log_op", i) == op &&
		    (vaddr_t)hw_test_hook("arm_cp15_log_val", i) >= lo &&
		    (vaddr_t)hw_test_hook("arm_cp15_log_val", i) < hi)
			return i;
	return -1;
}

inline int64_t
cp15_log_last(uint32_t op, vaddr_t lo, vaddr_t hi)
{
	int64_t last = -1;
	const int64_t n = hw_test_hook("arm_cp15_log_count", 0);
	for (int64_t i = 0; i < n; i++)
		if (hw_test_hook("arm_cp15_log_op", i) == op &&
		    (vaddr_t)hw_test_hook("arm_cp15_log_val", i) >= lo &&
		    (vaddr_t)hw_test_hook("arm_cp15_log_val", i) < hi)
			last = i;
	return last;
}

// Whether every data-cache line of [va, va + len) was written back and
// invalidated by a logged operation before log entry before.
inline bool
cp15_log_lines_before(vaddr_t va, vsize_t len, vaddr_t line, int64_t before)
{
	for (vaddr_t l = va; l < va + len; l += line) {
		const int64_t at = cp15_log_last(CP15_LOG_WBINV_LINE, l, l + 1);
		if (at < 0 || at >= before)
			return false;
	}
	return true;
}

#endif
