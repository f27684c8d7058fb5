// The GEMINI's initarm: the CPU functions, the device map, the console,
// the memory check, the fixed 128 MiB of SDRAM, the boot allocations from
// above the image, the kernel's tables and the switch to them, the VM
// system and the debugger's hook; its steps show as digits on the UART
// until the console is there. Also the console set-up, the early output
// routines and the board's reboot.

#include "sys/types.h"
#include "sys/param.h"
#include "arch/arm/include/param.h"
#include "arch/arm/include/vmparam.h"
#include "sys/systm.h"
#include "sys/reboot.h"
#include "sys/hw.h"
#include "sys/bus.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/hook.h"
#include "sys/pmf.h"
#include "uvm/uvm_extern.h"
#include "dev/cons.h"
#include "dev/ic/comreg.h"
#include "dev/ic/comvar.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/bootconfig.h"
#include "arch/arm/include/machdep.h"
#include "arch/arm/arm32/arm32_board.h"
#include "arch/arm/arm32/bus_space_access.h"
#include "arch/arm/gemini/geminireg.h"
#include "arch/arm/gemini/geminivar.h"
#include "arch/brimos/gemini/geminivar.h"

const struct pmap_devmap gemini_devmap[] = {
	arm32_devmap_section(GEMINI_GLOBAL_VBASE, GEMINI_GLOBAL_BASE),
	arm32_devmap_section(GEMINI_WATCHDOG_VBASE, GEMINI_WATCHDOG_BASE),
	arm32_devmap_section(GEMINI_UART_VBASE, GEMINI_UART_BASE),
	arm32_devmap_section(GEMINI_WIN47_VBASE, GEMINI_WIN47_BASE),
	arm32_devmap_section(GEMINI_WIN478_VBASE, GEMINI_WIN478_BASE),
	arm32_devmap_section(GEMINI_TIMER_VBASE, GEMINI_TIMER_BASE),
	arm32_devmap_section(GEMINI_DRAMC_VBASE, GEMINI_DRAMC_BASE),
	{0, 0, 0, 0, 0},
};

namespace {

constexpr tcflag_t CONSOLE_MODE = CREAD | CS8 | HUPCL;

} // namespace

// Before the kernel's pmap: a device handle through the device map once
// it is registered, through the start-up table before.
bool
gemini_early_pa(vaddr_t va, paddr_t *pa)
{
	return arm32_section_map_pa(mmu_init_table, va, pa);
}

void
gemini_putchar(int c)
{
	arm32_com_early_putc(GEMINI_UART_VBASE, 4, c);
}

void
gemini_puthex(unsigned int v)
{
	static const char hexdigits[] = "0123456789abcdef";
	gemini_putchar(hexdigits[v & 0xf]);
}

void
gemini_memchk(void)
{
	const uint32_t rmcr = bs_reg_read(GEMINI_DRAMC_VBASE + GEMINI_DRAMC_RMCR, 4);
	if (rmcr != 0)
		panic("%s: RMCR %#x, MEMSIZE %d mismatch\n", "gemini_memchk", rmcr,
		    (int)GEMINI_MEMSIZE_MIB);
	printf("DRAM Remap: base=%dMB, size=%dMB\n", 0, 0);
}

void
gemini_db_trap(int enter)
{
	static int oldwdogstate;

	if (!geminiwdt_present())
		return;
	if (enter)
		oldwdogstate = geminiwdt_enable(0);
	else
		(void)geminiwdt_enable(oldwdogstate);
}

namespace {

// The 2 MiB below the image, where nothing of the kernel lies, are RAM
// for the VM system as well.
void
gemini_load_low(void)
{
	uvm_page_physload(0, atop(GEMINI_IMAGE_PA), 0, atop(GEMINI_IMAGE_PA), 0);
}

} // namespace

vaddr_t
initarm(void *)
{
	gemini_putchar('1');
	if (set_cpufuncs() != 0)
		panic("cpu not recognized!");
	gemini_putchar('3');
	pmap_devmap_register(gemini_devmap);
	gemini_putchar('4');
	consinit();
	gemini_putchar('5');
	printf("\nZorvex/brimos (gemini) booting ...\n");
	printf("initarm: Configuring system ...\n");

	gemini_memchk();

	physical_start = GEMINI_SDRAM_BASE;
	physical_end = GEMINI_SDRAM_BASE + (paddr_t)GEMINI_SDRAM_PAGES * PAGE_SIZE;
	physmem = (int)GEMINI_SDRAM_PAGES;
	bootconfig.dram_block_count = 1;
	bootconfig.dram_blocks[0].address = GEMINI_SDRAM_BASE;
	bootconfig.dram_blocks[0].page_count = GEMINI_SDRAM_PAGES;

	printf("Allocating page tables\n");
	printf("%s: physical_freestart %#lx\n", "setup_real_page_tables",
	    (u_long)(physical_start + (kernel_image_end() - KERNEL_BASE)));
	arm32_want_fiqstack = true;
	arm32_alloc_tables(kernel_image_end());
	printf("%s: kernel_l1pt: %#lx:%#lx\n", "setup_real_page_tables",
	    (u_long)kernel_l1pt.pv_va, (u_long)kernel_l1pt.pv_pa);
	printf("%s: kernel_pt_table:\n", "setup_real_page_tables");
	for (const pv_addr_t &pt : kernel_pt_table)
		printf("\t%#lx:%#lx\n", (u_long)pt.pv_va, (u_long)pt.pv_pa);
	return arm32_boot_traced(gemini_devmap, false, gemini_db_trap, gemini_load_low);
}

namespace {

[[noreturn]] void
gemini_reset(void)
{
	printf("rebooting...\n");
	// Let the UART send what it holds.
	if (gemini_timers_attached())
		delay(2000);
	const uint32_t r = bs_reg_read(GEMINI_GLOBAL_VBASE + GEMINI_GLOBAL_RESET_CTL, 4);
	bs_reg_write(GEMINI_GLOBAL_VBASE + GEMINI_GLOBAL_RESET_CTL, 4, r | GLOBAL_RESET_GLOBAL);
	for (;;)
		hw_delay_ns(1000000000);
}


} // namespace

namespace {

int
gemini_cons_attach(void)
{
	if (comcnattach(&gemini_a4x_bs_tag, GEMINI_UART_BASE, GEMINI_CONSOLE_SPEED,
	    (int)GEMINI_UART_FREQ, COM_TYPE_16650, CONSOLE_MODE) != 0)
		panic("Serial console can not be initialized.");
	return 0;
}

const struct arm32_board gemini_board = {"gemini", gemini_devmap, nullptr, gemini_cons_attach,
    nullptr, nullptr, gemini_reset,
    ARM32_BOARD_REBOOT_TRACE | ARM32_BOARD_PMF | ARM32_BOARD_SPL_ONCE | ARM32_BOARD_REBOOT_POLL,
    nullptr, nullptr, nullptr};
ARM32_BOARD(gemini_board);

} // namespace
