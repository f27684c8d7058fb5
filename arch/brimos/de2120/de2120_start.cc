// The DE2120's start-up code: entered from the boot loader with the MMU
// off, it keeps the loader's words, builds the temporary first-level table
// in physical memory, turns the MMU on and runs the kernel on its own
// stacks.

#include "sys/types.h"
#include "sys/param.h"
#include "arch/arm/include/param.h"
#include "sys/systm.h"
#include "arch/brimos/de2120/de2120var.h"

uint32_t u_boot_args[4];

// 1 MiB sections: AP=01 (privileged read/write), domain 0; C for the
// cacheable runs.
const struct mmu_init_entry mmu_init_table[] = {
	{4096, 0x0000, 0x00000402},	// identity map of the whole 4 GiB, uncached
	{128, 0x0000, 0x0000040A},	// the first 128 MiB of it cacheable
	{128, 0x3000, 0x0000040A},	// 0xC0000000-0xC7FFFFFF onto physical 0
	{0, 0, 0},
};

// The image's entry point, where the loader jumps.
extern "C" void
hw_kernel_start(uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3)
{
	marvell_start(r0, r1, r2, r3);
}

void
marvell_start(uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3)
{
	u_boot_args[0] = r0;
	u_boot_args[1] = r1;
	u_boot_args[2] = r2;
	u_boot_args[3] = r3;
	marvell_mmu_init();
	start();
}

void
marvell_mmu_init(void)
{
	arm32_mmu_init(mmu_init_table);
}

const paddr_t arm32_image_off = DE2120_IMAGE_PA;
