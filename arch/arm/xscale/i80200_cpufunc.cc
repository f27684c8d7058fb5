// The i80200's entry in the CPU selection: the XScale table and set-up,
// without the I/O processor's interrupt unit, which an i80200 board does
// not have (its own unit sits in coprocessor 13, set up by the board).

#include "sys/types.h"
#include "sys/hw.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/xscale/xscale_cpufunc.h"

namespace {

constexpr uint32_t CPU_ID_80200 = 0x69052000;

void
i80200_core_setup(void)
{
	(void)hw_cp_write(14, 0, 0, 0, 0, XSCALE_PMNC_STOP_RESET);
	cpu_reset_needs_v4_MMU_disable = 1;
	get_cachetype_cp15();
	arm_dcache_align_mask = arm_dcache_align - 1;
	pmap_pte_init_xscale();
}

} // namespace

CPU_CORE_RECORD(i80200, CPU_ID_80200, ~0x0000000fu, xscale_cpufuncs, i80200_core_setup);
