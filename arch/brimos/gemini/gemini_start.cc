// The GEMINI's start-up code: entered by the loader at the image's
// physical address with the MMU off. It builds the temporary first-level
// table in the last 16 KiB of memory, turns the caches and the MMU on and
// runs the kernel; its progress shows as letters on the UART, through the
// UART's physical address until the MMU is on and its virtual one after.

#include "sys/types.h"
#include "sys/param.h"
#include "arch/arm/include/param.h"
#include "arch/arm/include/vmparam.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "arch/arm/arm32/bus_space_access.h"
#include "arch/arm/gemini/geminireg.h"
#include "arch/brimos/gemini/geminivar.h"

namespace {

constexpr uint32_t Lecr_set = 0x00000001u;
constexpr uint32_t Lcontrol_set = 0x0000197fu;
constexpr uint32_t Lcontrol_clr = 0xffffc400u;
constexpr uint32_t Lcontrol_wax = 0x00000080u;
constexpr uint32_t Lctl_ID_dis = 0xffffeffbu;

// Line status: holding register empty, transmitter empty.
constexpr uint32_t UART_LSR = 0x14;
constexpr uint32_t LSR_THRE = 0x20;
constexpr uint32_t LSR_TEMT = 0x40;

void
progress_phys(char c)
{
	uint32_t lsr = 0;
	do
		(void)hw_reg_read(GEMINI_UART_BASE + UART_LSR, 4, &lsr);
	while ((lsr & LSR_THRE) == 0);
	(void)hw_reg_write(GEMINI_UART_BASE, 4, (uint8_t)c);
	do
		(void)hw_reg_read(GEMINI_UART_BASE + UART_LSR, 4, &lsr);
	while ((lsr & LSR_TEMT) == 0);
}

} // namespace

// Section attributes: 0x41e cacheable and bufferable, 0x412 device
// memory; kernel read/write, domain 0.
const struct arm32_section_map mmu_init_table[] = {
	{GEMINI_IMAGE_PA, GEMINI_IMAGE_PA, 128, 0x41e},
	{KERNEL_BASE + GEMINI_IMAGE_PA, GEMINI_IMAGE_PA, 128, 0x41e},
	{GEMINI_GLOBAL_VBASE, GEMINI_GLOBAL_BASE, 1, 0x412},
	{GEMINI_UART_VBASE, GEMINI_UART_BASE, 1, 0x412},
	{GEMINI_WIN47_VBASE, GEMINI_WIN47_BASE, 1, 0x412},
	{GEMINI_WIN478_VBASE, GEMINI_WIN478_BASE, 1, 0x412},
	{GEMINI_DRAMC_VBASE, GEMINI_DRAMC_BASE, 1, 0x412},
	{0, 0, 0, 0},
};

void
gemini_mmu_init(void)
{
	progress_phys('a');
	progress_phys('b');
	arm32_write_section_map(GEMINI_STARTUP_L1, mmu_init_table);
	progress_phys('c');
	hw_cp15_write(CP15_CACHE, 0, 5, 0, 0);		// invalidate the I cache
	hw_cp15_write(CP15_CACHE, 0, 14, 0, 0);		// clean and invalidate the D cache
	hw_cp15_write(CP15_CTRL, 0, 0, 0, hw_cp15_read(CP15_CTRL, 0, 0, 0) & Lctl_ID_dis);
	progress_phys('d');
	hw_cp15_write(CP15_CACHE, 0, 5, 6, 0);		// flush the branch target buffer
	hw_cp15_write(CP15_CACHE, 0, 10, 4, 0);		// drain the write buffer
	hw_cp15_write(CP15_TTB, 0, 0, 0, GEMINI_STARTUP_L1);
	hw_cp15_write(CP15_TLB, 0, 7, 0, 0);		// invalidate the TLB
	hw_cp15_write(CP15_DACR, 0, 0, 0, 0x40000001);	// domains 0 and 15: client
	hw_cp15_write(CP15_CTRL, 0, 1, 0, Lecr_set);	// the extension control register
	const uint32_t ctrl = hw_cp15_read(CP15_CTRL, 0, 0, 0);
	hw_cp15_write(CP15_CTRL, 0, 0, 0, ((ctrl & Lcontrol_wax) & ~Lcontrol_clr) | Lcontrol_set);
	(void)hw_cp15_read(CP15_TTB, 0, 0, 0);		// the wait for CP15
}

void
gemini_start(void)
{
	// IRQ and FIQ masked from the first instruction.
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	gemini_mmu_init();
	// The UART's virtual address, through the start-up table until the
	// kernel's pmap takes over.
	bs_early_pa = gemini_early_pa;
	gemini_putchar('e');
	// The kernel's statics are zero: the machine loads the image afresh at
	// every power-on and reset, as clearing the bss would leave them.
	gemini_putchar('f');
	start();
}

// The image's entry point, where the loader jumps.
extern "C" void
hw_kernel_start(uint32_t, uint32_t, uint32_t, uint32_t)
{
	gemini_start();
}

const paddr_t arm32_image_off = GEMINI_IMAGE_PA - GEMINI_SDRAM_BASE;
