// The IQ80310-family start-up code: entered by the loader with the MMU on or
// off, it runs on from SDRAM with the MMU off, builds the temporary
// first-level table, turns the MMU on and runs the kernel. The loader
// passes nothing the kernel reads.

#include "sys/types.h"
#include "sys/param.h"
#include "arch/arm/include/param.h"
#include "arch/arm/include/vmparam.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "arch/brimos/iq80310/iq80310var.h"

namespace {

// Coprocessor 15 as the start code drives it.
enum : uint32_t {
	CP15_CTRL = 1,
	CP15_TTB = 2,
	CP15_DACR = 3,
	CP15_TLB = 8,
	CTRL_MMU = 0x1,
	CTRL_SYST = 0x100,
};

// SDRAM at KERNEL_BASE in the start-up table.
constexpr uint32_t STARTUP_KERNEL_MIB = 64;

} // namespace

// Every 1 MiB section identity-mapped, privileged read/write, uncached,
// domain 0; then 64 MiB of SDRAM at KERNEL_BASE.
void
iq80310_mmu_init(void)
{
	for (uint32_t i = 0; i < 4096; i++) {
		const uint32_t desc = 0x402 + (i << 20);
		hw_phys_write(IQ80310_STARTUP_L1 + i * 4, &desc, 4);
	}
	for (uint32_t i = 0; i < STARTUP_KERNEL_MIB; i++) {
		const uint32_t desc = (IQ80310_SDRAM_BASE | 0x402) + (i << 20);
		hw_phys_write(IQ80310_STARTUP_L1 + ((KERNEL_BASE >> 20) + i) * 4, &desc, 4);
	}
	hw_cp15_write(CP15_TTB, 0, 0, 0, IQ80310_STARTUP_L1);
	hw_cp15_write(CP15_TLB, 0, 7, 0, 0);		// invalidate I and D TLBs
	hw_cp15_write(CP15_DACR, 0, 0, 0, 1);		// domain 0: client
	// System protection with the MMU: the mini-data clean area is entered
	// with no access bits, readable by the kernel only so, and is read
	// before the CPU's own set-up.
	hw_cp15_write(CP15_CTRL, 0, 0, 0, hw_cp15_read(CP15_CTRL, 0, 0, 0) | CTRL_SYST | CTRL_MMU);
	(void)hw_cp15_read(CP15_TTB, 0, 0, 0);		// the wait for CP15
}

void
iq80310_start(void)
{
	// The next step runs at its physical address (top byte forced), so
	// the MMU goes off first.
	hw_cp15_write(CP15_CTRL, 0, 0, 0, hw_cp15_read(CP15_CTRL, 0, 0, 0) & ~CTRL_MMU);
	iq80310_mmu_init();
	start();
}

// The image's entry point, where the loader jumps.
extern "C" void
hw_kernel_start(uint32_t, uint32_t, uint32_t, uint32_t)
{
	iq80310_start();
}

vaddr_t
kernel_text_end(void)
{
	return arm32_text_end(IQ80310_IMAGE_PA - IQ80310_SDRAM_BASE);
}

vaddr_t
kernel_image_end(void)
{
	return arm32_image_end(IQ80310_IMAGE_PA - IQ80310_SDRAM_BASE);
}
