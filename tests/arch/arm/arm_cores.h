// The cores a test can put on its board (hook "arm_core_select", argument
// the index), in the order of tests/arch/arm/host/arm_cores.cc.
#ifndef _TESTS_ARCH_ARM_ARM_CORES_H_
#define _TESTS_ARCH_ARM_ARM_CORES_H_

#include "sys/hw.h"

enum arm_core : int64_t {
	CORE_ARM926 = 0,
	CORE_ARM920T = 1,
	CORE_FA526 = 2,
	CORE_SA110 = 3,
	CORE_IXP1200 = 4,
	CORE_ARM1022 = 5,
	CORE_SHEEVA = 6,
	CORE_ARM1136 = 7,
	CORE_I80200 = 8,
};

inline void arm_core_select(arm_core c) { hw_test_hook("arm_core_select", c); }

#endif
