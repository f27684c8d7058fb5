#ifndef _ARM_XSCALE_XSCALE_PMC_H_
#define _ARM_XSCALE_XSCALE_PMC_H_

// The XScale core's performance-monitoring unit (coprocessor 14): its
// overflow interrupt's handler.

#include "sys/types.h"

enum : uint32_t {
	PMNC_E = 0x001,
	PMNC_P = 0x002,
	PMNC_C = 0x004,
	PMNC_D = 0x008,
	PMNC_PMN0_IF = 0x100,
	PMNC_PMN1_IF = 0x200,
	PMNC_CC_IF = 0x400,
};
// The performance monitor's source at the i80321's interrupt unit.
inline constexpr int ICU_IRQ_PMU = 16;

int	xscale_pmc_dispatch(void *frame);

#endif
