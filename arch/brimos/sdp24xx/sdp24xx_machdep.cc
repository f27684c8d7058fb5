// The TISDP2420's initarm: the CPU functions and the cycle counter, the
// device map, the console, the fixed 64 MiB of SDRAM, the boot
// allocations from above the image, the kernel's tables and the switch to
// them, the VM system and the debugger's hook; its steps show as
// characters on the UART until the console is there. Also the console
// set-up, the early output routine and the board's reboot through the
// watchdog.

#include "sys/types.h"
#include "sys/param.h"
#include "arch/arm/include/param.h"
#include "arch/arm/include/vmparam.h"
#include "sys/systm.h"
#include "sys/reboot.h"
#include "sys/hw.h"
#include "sys/bus.h"
#include "dev/cons.h"
#include "dev/ic/comreg.h"
#include "dev/ic/comvar.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/bootconfig.h"
#include "arch/arm/include/machdep.h"
#include "arch/arm/arm32/arm32_board.h"
#include "arch/arm/include/arm11_pmc.h"
#include "arch/arm/arm32/bus_space_access.h"
#include "arch/arm/omap/omap2reg.h"
#include "arch/arm/omap/omap2var.h"
#include "arch/brimos/sdp24xx/sdp24xxvar.h"

const struct pmap_devmap sdp_devmap[] = {
	arm32_devmap_section(SDP_L4_CORE_VBASE, OMAP2_L4_CORE_BASE),
	arm32_devmap_section(SDP_L4_WAKEUP_VBASE, OMAP2_L4_WAKEUP_BASE),
	{0, 0, 0, 0, 0},
};

namespace {

constexpr tcflag_t CONSOLE_MODE = CREAD | CS8 | HUPCL;

} // namespace

bool
sdp_early_pa(vaddr_t va, paddr_t *pa)
{
	return arm32_section_map_pa(mmu_init_table, va, pa);
}

int
sdp_putchar(int c)
{
	arm32_com_early_putc(SDP_CONSOLE_VA, 4, c);
	return c;
}

void
sdp_db_trap(int enter)
{
	static int oldwdogstate;

	if (enter)
		oldwdogstate = omapwdt32k_enable(0);
	else
		(void)omapwdt32k_enable(oldwdogstate);
}

vaddr_t
initarm(void *)
{
	sdp_putchar('d');
	if (set_cpufuncs() != 0)
		panic("cpu not recognized!");
	// delay counts cycles from here on.
	arm11_pmc_ccnt_init();
	pmap_devmap_register(sdp_devmap);
	consinit();
	sdp_putchar('h');
	printf("\nZorvex/brimos (SDP24xx) booting ...\n");
	printf("initarm: Configuring system ...\n");

	physical_start = SDP_SDRAM_BASE;
	physical_end = SDP_SDRAM_BASE + (paddr_t)SDP_SDRAM_PAGES * PAGE_SIZE;
	// The 3 MiB below the image are not the VM system's.
	physmem = (int)((physical_end - SDP_IMAGE_PA) / PAGE_SIZE);
	bootconfig.dram_block_count = 1;
	bootconfig.dram_blocks[0].address = SDP_IMAGE_PA;
	bootconfig.dram_blocks[0].page_count = (uint32_t)physmem;

	printf("Allocating page tables\n");
	arm32_alloc_tables(kernel_image_end());
	return arm32_boot_traced(sdp_devmap, true, sdp_db_trap);
}

namespace {

[[noreturn]] void
sdp_reset(void)
{
	// Let the UART send what it holds: the watchdog fires within 100 us.
	delay(2000);
	omapwdt32k_reboot();
	cpu_reset();
}

} // namespace

namespace {

int
sdp_cons_attach(void)
{
	bus_space_handle_t ioh;
	sdp_putchar('e');
	if (bus_space_map(&omap_a4x_bs_tag, OMAP2_UART1_BASE, 1024, 0, &ioh) != 0)
		panic("Serial console can not be mapped.");
	if (comcnattach(&omap_a4x_bs_tag, OMAP2_UART1_BASE, SDP_CONSOLE_SPEED,
	    (int)OMAP2_UART_FREQ, COM_TYPE_NORMAL, CONSOLE_MODE) != 0)
		panic("Serial console can not be initialized.");
	bus_space_unmap(&omap_a4x_bs_tag, ioh, 1024);
	sdp_putchar('g');
	return 0;
}

const struct arm32_board sdp_board = {"sdp", sdp_devmap, nullptr, sdp_cons_attach,
    nullptr, nullptr, sdp_reset,
    ARM32_BOARD_REBOOT_TRACE | ARM32_BOARD_PMF | ARM32_BOARD_PMF_COLD_ALWAYS,
    nullptr, "rebooting...\n", "rebooting...\n"};
ARM32_BOARD(sdp_board);

} // namespace
