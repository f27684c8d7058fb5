// The IQ80321's start-up code: entered by the loader with the MMU on or
// off, it runs on from SDRAM with the MMU off, builds the temporary
// first-level table, turns the MMU on and runs the kernel. The loader
// passes nothing the kernel reads.

#include "sys/types.h"
#include "sys/param.h"
#include "arch/arm/include/param.h"
#include "arch/arm/include/vmparam.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "arch/brimos/iq80321/iq80321var.h"

void
iq80321_mmu_init(void)
{
	arm32_mmu_init_sdram(IQ80321_STARTUP_L1, IQ80321_SDRAM_BASE);
}

void
iq80321_start(void)
{
	// The next step runs at its physical address (top byte forced), so
	// the MMU goes off first.
	hw_cp15_write(CP15_CTRL, 0, 0, 0, hw_cp15_read(CP15_CTRL, 0, 0, 0) & ~CTRL_MMU);
	iq80321_mmu_init();
	start();
}

// The image's entry point, where the loader jumps.
extern "C" void
hw_kernel_start(uint32_t, uint32_t, uint32_t, uint32_t)
{
	iq80321_start();
}

const paddr_t arm32_image_off = IQ80321_IMAGE_PA - IQ80321_SDRAM_BASE;
