// The SMDK2410's start-up code: entered by the boot loader in supervisor
// mode with the MMU off, from flash or RAM. It sets the clocks, moves the
// image to its load address when it runs elsewhere, writes the start-up
// section table and turns the MMU on. In the hosted build the code runs
// natively: what moves is the image's copy in RAM, and the address the
// code runs at, which the board's code reads from its program counter,
// comes in the first register.

#include "sys/types.h"
#include "sys/param.h"
#include "arch/arm/include/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "arch/arm/s3c2xx0/s3c2410reg.h"
#include "arch/brimos/smdk2410/smdk2410var.h"

extern "C" char __executable_start[], edata[];

namespace {

// {count, byte offset, first descriptor}, ended by a zero count.
const struct mmu_init_entry smdk2410_sections[] = {
	{4096, 0, 0x00000402},		// all 4 GiB flat, uncached
	{64, 0xc00, 0x3000040a},	// SDRAM where it is, cached
	{64, 0x3000, 0x3000040a},	// and at the kernel's base
	{0, 0, 0},
};

inline void
clk_write(uint32_t off, uint32_t v)
{
	(void)hw_reg_write(S3C2410_CLKMAN_BASE + off, 4, v);
}

inline uint32_t
clk_read(uint32_t off)
{
	uint32_t v = 0;
	(void)hw_reg_read(S3C2410_CLKMAN_BASE + off, 4, &v);
	return v;
}

} // namespace

// In slow mode while the PLL changes: 200 MHz from the 12 MHz crystal,
// HCLK = FCLK / 2, PCLK = HCLK / 2.
void
smdk2410_clock_setup(void)
{
	const uint32_t slow = clk_read(CLKMAN_CLKSLOW);
	clk_write(CLKMAN_CLKSLOW, slow | CLKSLOW_SLOW);
	clk_write(CLKMAN_CLKDIVN, CLKDIVN_HDIVN | CLKDIVN_PDIVN);
	clk_write(CLKMAN_MPLLCON, 0x0005c040);
	clk_write(CLKMAN_CLKSLOW, slow);
}

void
smdk2410_copy_image(uint32_t src, uint32_t dst, uint32_t len)
{
	arm32_copy_image(src, dst, len);
}

void
smdk2410_section_table(uint32_t l1)
{
	arm32_write_sections(l1, smdk2410_sections);
}

void
smdk2410_start(uint32_t pc)
{
	hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
	smdk2410_clock_setup();
	if (pc != SMDK2410_IMAGE_PA)
		smdk2410_copy_image(pc, SMDK2410_IMAGE_PA, (uint32_t)(edata - __executable_start));
	hw_cp15_write(CP15_CTRL, 0, 0, 0, hw_cp15_read(CP15_CTRL, 0, 0, 0) & ~CTRL_MMU);
	smdk2410_section_table(SMDK2410_STARTUP_L1);
	arm32_mmu_on(SMDK2410_STARTUP_L1);
	start();
}

// The image's entry point, where the loader jumps.
extern "C" void
hw_kernel_start(uint32_t r0, uint32_t, uint32_t, uint32_t)
{
	smdk2410_start(r0);
}

const paddr_t arm32_image_off = SMDK2410_IMAGE_PA - SMDK2410_SDRAM_START;
