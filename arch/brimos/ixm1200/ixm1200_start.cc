// The IXM1200's start-up code: entered by the loader at 0xC0200100 with
// the MMU off. The kernel runs where it was loaded: the temporary table
// maps every megabyte to itself, and the core's peripheral block at the
// device map's address; then the MMU goes on and the kernel starts.

#include "sys/types.h"
#include "sys/param.h"
#include "arch/arm/include/param.h"
#include "arch/arm/include/vmparam.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "arch/arm/arm32/arm32_boot.h"
#include "arch/arm/ixp12x0/ixp12x0reg.h"
#include "arch/brimos/ixm1200/ixm1200var.h"

namespace {

// Coprocessor 15 as the start code drives it.
enum : uint32_t {
	CP15_RB = 9,
	CP15_PID = 13,
	CP15_IMPL = 15,
	CTRL_CLEAR = 0x2 | 0x80 | 0x200 | 0x2000,	// alignment, big-endian, ROM, high vectors
	CTRL_SET = 0x4 | 0x8 | 0x100 | 0x1000,	// D cache, write buffer, system, I cache
	SECTION_RW = 0x402,	// privileged read/write, domain 0, uncached
};

} // namespace

void
ixm1200_start(void)
{
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	uint32_t ctrl = hw_cp15_read(CP15_CTRL, 0, 0, 0);
	ctrl = (ctrl & ~(CTRL_MMU | CTRL_CLEAR)) | CTRL_SET;
	hw_cp15_write(CP15_CTRL, 0, 0, 0, ctrl);
	hw_cp15_write(CP15_TTB, 0, 0, 0, 0);
	hw_cp15_write(CP15_DACR, 0, 0, 0, 1);		// domain 0: client
	hw_cp15_write(CP15_CACHE, 0, 7, 0, 0);		// invalidate I and D caches
	hw_cp15_write(CP15_CACHE, 0, 10, 4, 0);		// drain the write buffer
	hw_cp15_write(CP15_TLB, 0, 7, 0, 0);		// invalidate the TLBs
	// The StrongARM's own registers: read buffer, process ID, clock and
	// test registers.
	hw_cp15_write(CP15_RB, 0, 0, 0, 0);
	hw_cp15_write(CP15_RB, 0, 0, 4, 0);
	hw_cp15_write(CP15_PID, 0, 0, 0, 0);
	static const uint32_t impl_crm[] = {0, 1, 2, 3, 8};
	for (uint32_t crm : impl_crm)
		hw_cp15_write(CP15_IMPL, 0, crm, 0, 0);

	// The table is built whole and stored in one write: the machine
	// rechecks what it mirrors of a table page at every store into it.
	static uint32_t l1[L1_TABLE_SIZE / 4];
	for (uint32_t i = 0; i < 4096; i++)
		l1[i] = (i << 20) | SECTION_RW;
	l1[IXP12X0_SYS_VBASE >> 20] = (uint32_t)IXP12X0_SYS_HWBASE | (uint32_t)SECTION_RW;
	hw_phys_write((uint32_t)IXM1200_STARTUP_L1, l1, sizeof(l1));

	hw_cp15_write(CP15_TTB, 0, 0, 0, (uint32_t)IXM1200_STARTUP_L1);
	hw_cp15_write(CP15_TLB, 0, 7, 0, 0);
	hw_cp15_write(CP15_CTRL, 0, 0, 0, hw_cp15_read(CP15_CTRL, 0, 0, 0) | CTRL_MMU);
	(void)hw_cp15_read(CP15_TTB, 0, 0, 0);		// the wait for CP15
	start();
}

// The image's entry point, where the loader jumps; it passes nothing.
extern "C" void
hw_kernel_start(uint32_t, uint32_t, uint32_t, uint32_t)
{
	ixm1200_start();
}

const paddr_t arm32_image_off = IXM1200_IMAGE_PA - IXM1200_SDRAM_BASE;
