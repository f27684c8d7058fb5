// The BRH's start-up code: entered by the loader with the MMU on or off,
// it runs on from SDRAM with the MMU off, builds the temporary first-level
// table (everything one to one, the BECC, both UARTs and the display at
// their kernel addresses), turns the MMU on and runs the kernel. The
// loader passes nothing the kernel reads.

#include "sys/types.h"
#include "sys/param.h"
#include "arch/arm/include/param.h"
#include "arch/arm/include/vmparam.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "arch/brimos/adi_brh/brhvar.h"

namespace {

enum : uint32_t {
	CTRL_SYSTEM = 0x100,	// the mini-data clean area, readable with no access bits
	SECTION_RW_UNCACHED = 0x402,
};

constexpr struct mmu_init_entry brh_startup_sections[] = {
	{4096, 0, SECTION_RW_UNCACHED},
	{1, (BRH_BECC_VBASE >> 20) * 4, BRH_BECC_PA | SECTION_RW_UNCACHED},
	{3, (BRH_UART1_VBASE >> 20) * 4, BRH_UART1_PA | SECTION_RW_UNCACHED},
	{0, 0, 0},
};

} // namespace

void
brh_start(void)
{
	// The next step runs at its SDRAM address, so the MMU goes off first.
	hw_cp15_write(CP15_CTRL, 0, 0, 0, hw_cp15_read(CP15_CTRL, 0, 0, 0) & ~CTRL_MMU);
	arm32_write_sections(BRH_STARTUP_L1, brh_startup_sections);
	hw_cp15_write(CP15_TTB, 0, 0, 0, BRH_STARTUP_L1);
	hw_cp15_write(CP15_TLB, 0, 7, 0, 0);		// invalidate I and D TLBs
	hw_cp15_write(CP15_DACR, 0, 0, 0, 1);		// domain 0: client
	hw_cp15_write(CP15_CTRL, 0, 0, 0, hw_cp15_read(CP15_CTRL, 0, 0, 0) | CTRL_SYSTEM | CTRL_MMU);
	(void)hw_cp15_read(CP15_TTB, 0, 0, 0);		// the wait for CP15
	start();
}

// The image's entry point, where the loader jumps.
extern "C" void
hw_kernel_start(uint32_t, uint32_t, uint32_t, uint32_t)
{
	brh_start();
}

const paddr_t arm32_image_off = BRH_IMAGE_PA - BRH_SDRAM_BASE;
