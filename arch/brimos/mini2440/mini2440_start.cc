// The MINI2440's entry: the boot loader enters with the MMU on through a
// table of its own that maps the kernel's link addresses onto the image;
// r0, the boot-information block's address, goes to initarm unchanged.

#include "sys/types.h"
#include "sys/param.h"
#include "arch/arm/include/param.h"
#include "sys/systm.h"
#include "arch/brimos/mini2440/mini2440var.h"

void
mini2440_start(uint32_t r0)
{
	start_with((void *)(uintptr_t)r0);
}

// The image's entry point, where the loader jumps.
extern "C" void
hw_kernel_start(uint32_t r0, uint32_t, uint32_t, uint32_t)
{
	mini2440_start(r0);
}

const paddr_t arm32_image_off = MINI2440_IMAGE_PA - MINI2440_SDRAM_START;
