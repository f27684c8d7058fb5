// The TISDP2420's start-up code: entered by the loader at the image's
// physical address with the MMU off. It builds the temporary first-level
// table, turns the caches and the MMU on and runs the kernel. It prints
// nothing: the progress characters begin in initarm.

#include "sys/types.h"
#include "sys/param.h"
#include "arch/arm/include/param.h"
#include "arch/arm/include/vmparam.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "arch/arm/arm32/bus_space_access.h"
#include "arch/arm/omap/omap2reg.h"
#include "arch/brimos/sdp24xx/sdp24xxvar.h"

namespace {

constexpr uint32_t Lcontrol_set = 0x0000117fu;
constexpr uint32_t Lcontrol_clr = 0x00000000u;
constexpr uint32_t Lcontrol_wax = 0xfc1a0000u;
constexpr uint32_t Lctl_ID_dis = 0xffffeffbu;

} // namespace

// Section attributes: 0x41e cacheable and bufferable, 0x412 device
// memory; kernel read/write, domain 0.
const struct arm32_section_map mmu_init_table[] = {
	{SDP_SDRAM_BASE, SDP_SDRAM_BASE, SDP_MEMSIZE_MIB, 0x41e},
	{KERNEL_BASE, SDP_SDRAM_BASE, SDP_MEMSIZE_MIB, 0x41e},
	{SDP_L4_CORE_VBASE, OMAP2_L4_CORE_BASE, 1, 0x412},
	{SDP_L4_WAKEUP_VBASE, OMAP2_L4_WAKEUP_BASE, 1, 0x412},
	{0, 0, 0, 0},
};

void
sdp_mmu_init(void)
{
	arm32_write_section_map(SDP_STARTUP_L1, mmu_init_table);
	for (int i = 0; i < 4; i++)
		hw_cp15_write(CP15_CACHE, 0, 5, 0, 0);	// invalidate the I cache
	hw_cp15_write(CP15_CACHE, 0, 14, 0, 0);		// clean and invalidate the D cache
	hw_cp15_write(CP15_CTRL, 0, 0, 0, hw_cp15_read(CP15_CTRL, 0, 0, 0) & Lctl_ID_dis);
	hw_cp15_write(CP15_CACHE, 0, 10, 4, 0);		// drain the write buffer
	hw_cp15_write(CP15_TTB, 0, 0, 0, SDP_STARTUP_L1);
	hw_cp15_write(CP15_TLB, 0, 7, 0, 0);		// invalidate the TLBs
	hw_cp15_write(CP15_DACR, 0, 0, 0, 0x40000001);	// domains 0 and 15: client
	// Branch prediction (bit 11) stays off.
	const uint32_t ctrl = hw_cp15_read(CP15_CTRL, 0, 0, 0);
	hw_cp15_write(CP15_CTRL, 0, 0, 0, ((ctrl & Lcontrol_wax) & ~Lcontrol_clr) | Lcontrol_set);
	(void)hw_cp15_read(CP15_TTB, 0, 0, 0);		// the wait for CP15
}

void
sdp2430_start(void)
{
	// SVC mode with IRQ and FIQ masked from the first instruction.
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	sdp_mmu_init();
	bs_early_pa = sdp_early_pa;
	// The kernel's statics are zero: the machine loads the image afresh
	// at every power-on and reset, as clearing the bss would leave them.
	start();
}

extern "C" void
hw_kernel_start(uint32_t, uint32_t, uint32_t, uint32_t)
{
	sdp2430_start();
}

const paddr_t arm32_image_off = SDP_IMAGE_PA - SDP_SDRAM_BASE;
