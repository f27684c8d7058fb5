// The Vozavez module's start-up code: entered by the loader at the
// image's first address with the MMU off and the four argument words in
// the first registers. It keeps the words, sizes the SDRAM on a PXA27x,
// writes its start-up table and turns the MMU on. In the hosted build the
// code runs natively: the probe goes through the memory bus to the copy
// of the image the loader placed, and its result joins the running
// program's own data.

#include "sys/types.h"
#include "sys/param.h"
#include "arch/arm/include/param.h"
#include "arch/arm/include/vmparam.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "arch/brimos/vozavez/vozavezvar.h"

namespace {

enum : uint32_t {
	CP15_ID = 0,
	CTRL_DCACHE = 0x4,
	CTRL_SYST = 0x100,
};

uint32_t
sdram_read(uint32_t pa)
{
	uint32_t v = 0;
	if (hw_reg_read(pa, 4, &v) != 0)
		panic("vozavez_start: no SDRAM at 0x%x", pa);
	return v;
}

void
sdram_write(uint32_t pa, uint32_t v)
{
	if (hw_reg_write(pa, 4, v) != 0)
		panic("vozavez_start: no SDRAM at 0x%x", pa);
}

} // namespace

extern "C" char __executable_start[];

uint32_t u_boot_args[4];
uint32_t ram_size = VOZAVEZ_RAM_DEFAULT;

// The whole 4 GiB one to one, uncached; the first 64 MiB of SDRAM one to
// one and at the kernel's base, cacheable write-through.
const struct mmu_init_entry mmu_init_table[] = {
	{4096, 0x0000, 0x00000402u},
	{64, 0x2800, 0xA000040Au},
	{64, 0x3000, 0xA000040Au},
	{0, 0, 0},
};

uint32_t
vozavez_cpu_gen(void)
{
	return hw_cp15_read(CP15_ID, 0, 0, 0) & CPU_GEN_MASK;
}

// From 64 MiB up: a word that differs from the size is past the end of a
// bigger memory; one that equals it may be the size word itself seen
// through the wrap, which its complement tells.
uint32_t
vozavez_probe_sdram(void)
{
	const uint32_t a = VOZAVEZ_IMAGE_PA + (uint32_t)((char *)&ram_size - __executable_start);
	uint32_t s = VOZAVEZ_RAM_DEFAULT;
	sdram_write(a, s);
	for (;;) {
		if (sdram_read(a + s) == s) {
			sdram_write(a + s, ~s);
			if (sdram_read(a) == ~s)
				break;
			sdram_write(a + s, s);
		}
		s <<= 1;
		sdram_write(a, s);
	}
	sdram_write(a, s);
	return s;
}

void
vozavez_start(uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3)
{
	hw_cp15_write(CP15_CTRL, 0, 0, 0, hw_cp15_read(CP15_CTRL, 0, 0, 0) & ~CTRL_DCACHE);
	u_boot_args[0] = r0;
	u_boot_args[1] = r1;
	u_boot_args[2] = r2;
	u_boot_args[3] = r3;
	if (vozavez_cpu_gen() == CPU_GEN_PXA27X)
		ram_size = vozavez_probe_sdram();

	arm32_write_sections(VOZAVEZ_STARTUP_L1, mmu_init_table);
	hw_cp15_write(CP15_TLB, 0, 7, 0, 0);		// invalidate I and D TLBs
	hw_cp15_write(CP15_TTB, 0, 0, 0, VOZAVEZ_STARTUP_L1);
	hw_cp15_write(CP15_DACR, 0, 0, 0, 0x40000001);	// domains 15 and 0: clients
	hw_cp15_write(CP15_CTRL, 0, 0, 0,
	    hw_cp15_read(CP15_CTRL, 0, 0, 0) | CTRL_SYST | CTRL_MMU);
	(void)hw_cp15_read(CP15_TTB, 0, 0, 0);		// the wait for CP15
	start();
}

// The image's entry point, where the loader jumps.
extern "C" void
hw_kernel_start(uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3)
{
	vozavez_start(r0, r1, r2, r3);
}

const paddr_t arm32_image_off = VOZAVEZ_IMAGE_PA - VOZAVEZ_SDRAM_BASE;
