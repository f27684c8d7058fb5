// The SMDK2800's start-up code: entered by the boot loader in supervisor
// mode with the MMU off, from flash or RAM. It moves the image to its load
// address when it runs elsewhere, writes the start-up section table and
// turns the MMU on. In the hosted build the code runs natively: what
// moves is the image's copy in RAM, and the address the code runs at,
// which the board's code reads from its program counter, comes in the
// first register.

#include "sys/types.h"
#include "sys/param.h"
#include "arch/arm/include/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "arch/brimos/smdk2800/smdk2800var.h"

extern "C" char __executable_start[], edata[];

namespace {

// {count, byte offset, first descriptor}, ended by a zero count.
const struct mmu_init_entry mmu_init_table[] = {
	{4096, 0, 0x00000402},		// all 4 GiB flat, uncached
	{64, 0x200, 0x0800040a},	// SDRAM where it is, cached
	{64, 0x3000, 0x0800040a},	// and at the kernel's base
	{2, 0x3f40, 0x10000402},	// the SoC's registers at 0xfd000000
	{0, 0, 0},
};

} // namespace

void
smdk2800_start(uint32_t pc)
{
	hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
	if (pc != SMDK2800_IMAGE_PA)
		arm32_copy_image(pc, SMDK2800_IMAGE_PA, (uint32_t)(edata - __executable_start));
	hw_cp15_write(CP15_CTRL, 0, 0, 0, hw_cp15_read(CP15_CTRL, 0, 0, 0) & ~CTRL_MMU);
	arm32_write_sections(SMDK2800_STARTUP_L1, mmu_init_table);
	arm32_mmu_on(SMDK2800_STARTUP_L1);
	start();
}

// The image's entry point, where the loader jumps.
extern "C" void
hw_kernel_start(uint32_t r0, uint32_t, uint32_t, uint32_t)
{
	smdk2800_start(r0);
}

const paddr_t arm32_image_off = SMDK2800_IMAGE_PA - SMDK2800_SDRAM_START;
