// The TS-7200's start-up code and initarm: the temporary table over the
// banks and the device windows, the console on the first UART, the boot
// allocations from the top of the memory below the image, the kernel's
// tables and the switch to them, the four banks to the VM system, the
// interrupt controllers; the reboot through the board's watchdog and the
// DMA windows from the banks.

#include "sys/types.h"
#include "sys/param.h"
#include "arch/arm/include/param.h"
#include "arch/arm/include/vmparam.h"
#include "sys/systm.h"
#include "sys/reboot.h"
#include "sys/hw.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/lwp.h"
#include "sys/termios.h"
#include "sys/timevar.h"
#include "dev/cons.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/bootconfig.h"
#include "arch/arm/include/machdep.h"
#include "arch/arm/arm32/arm32_board.h"
#include "arch/arm/arm32/arm32_boot.h"
#include "arch/arm/arm32/bus_space_access.h"
#include "arch/arm/ep93xx/ep93xxreg.h"
#include "arch/arm/ep93xx/ep93xxvar.h"
#include "arch/brimos/ts7200/ts7200var.h"

#include "arch/brimos/ts7200/ts7200_isa.h"

#define DEVMAP_ENTRY(va, pa, size) \
	{(va), (pa), (size), VM_PROT_READ | VM_PROT_WRITE, PTE_NOCACHE}

const struct pmap_devmap tsarm_devmap[] = {
	DEVMAP_ENTRY(EP93XX_AHB_VBASE, EP93XX_AHB_HWBASE, EP93XX_AHB_SIZE),
	DEVMAP_ENTRY(EP93XX_APB_VBASE, EP93XX_APB_HWBASE, EP93XX_APB_SIZE),
	DEVMAP_ENTRY(TS7200_CS1_VBASE, TS7200_CS1_BASE, TS7200_CS_SIZE),
	DEVMAP_ENTRY(TS7200_CS2_VBASE, TS7200_CS2_BASE, TS7200_CS_SIZE),
	{0, 0, 0, 0, 0},
};

#undef DEVMAP_ENTRY

paddr_t physical_freeend_low;
struct arm32_dma_range tsarm_dma_ranges[TS7200_DRAM_BLOCKS];

namespace {

// The hosted image's statics are not in this memory: its reserve stops
// where it leaves the first bank room for the VM system.
constexpr vaddr_t IMAGE_LIMIT = KERNEL_BASE + 0x00600000;
constexpr u_int MODE_STACK_PAGES = 8;
constexpr u_int MSGBUF_PAGES = 16;
constexpr int TS7200_CONSPEED = 115200;
constexpr tcflag_t TS7200_CONMODE = CREAD | CS8 | HUPCL;

void
alloc_tables(void)
{
	arm32_alloc_page_tables_down();

	arm32_alloc_stacks_down(ARM32_VECTOR_PAGE, MODE_STACK_PAGES, nullptr, MSGBUF_PAGES);
	physical_freeend_low = physical_freeend;
}

// The image's window takes three tables; table 4 stays spare.
const struct arm32_kernel_layout ts7200_layout = {TS7200_IMAGE_PA, ARM32_VECTOR_PAGE, PTE_CACHE,
    3, 0, nullptr};

void
build_kernel_tables(void)
{
	arm32_map_kernel(&ts7200_layout, tsarm_devmap);
	arm32_free_after_image();
}

void	set_stackptr_top(void);

// The rest of memory, before the kernel's pmap starts: bank 0 below the
// boot allocations (the start-up's table among it, no longer used) and
// the other three banks; the mode stacks at the top of their 32 KiB.
void
before_pmap(void)
{
	set_stackptr_top();
	uvm_page_physload(0, atop(physical_freeend_low), 0, atop(physical_freeend_low), 0);
	for (int i = 1; i < TS7200_DRAM_BLOCKS; i++) {
		const paddr_t start = TS7200_BANKS[i];
		const paddr_t end = start + (paddr_t)TS7200_BANK_PAGES * PAGE_SIZE;
		uvm_page_physload(atop(start), atop(end), atop(start), atop(end), 0);
	}
	physmem = TS7200_DRAM_BLOCKS * TS7200_BANK_PAGES;
}

// The board's watchdog resets it: fed, then the shortest period.
[[noreturn]] void
tsarm_watchdog_reset(void)
{
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	bus_space_write_2(&ep93xx_bs_tag, TS7200_CS2_VBASE + (TS7200_WDOG_FEED - TS7200_CS2_BASE), 0,
	    TS7200_WDOG_FEED_MAGIC);
	bus_space_write_2(&ep93xx_bs_tag, TS7200_CS2_VBASE + (TS7200_WDOG_CTRL - TS7200_CS2_BASE), 0,
	    1);
	for (;;)
		hw_delay_ns(1000000);
}

void
watchdog_reset(void)
{
	tsarm_watchdog_reset();
}

} // namespace

void	set_stackptr(u_int, u_int);

namespace {

void
set_stackptr_top(void)
{
	set_stackptr(0x12, (u_int)(irqstack.pv_va + MODE_STACK_PAGES * PAGE_SIZE));
	set_stackptr(0x17, (u_int)(abtstack.pv_va + MODE_STACK_PAGES * PAGE_SIZE));
	set_stackptr(0x1B, (u_int)(undstack.pv_va + MODE_STACK_PAGES * PAGE_SIZE));
}

} // namespace

// The start-up code: every megabyte identity-mapped, the first bank's
// first 8 MiB at the kernel's base, the SoC's blocks and the two
// chip-select windows at their virtual bases; the MMU on, then start.
void
ts7xxx_start(void)
{
	const uint32_t sect = 0x402;	// section, privileged read/write, uncached
	const struct mmu_init_entry table[] = {
		{4096, 0, sect},
		{8, 0xC00 * 4, sect},
		{1, 0xF00 * 4, EP93XX_AHB_HWBASE | sect},
		{1, 0xF01 * 4, EP93XX_APB_HWBASE | sect},
		{1, 0xF02 * 4, (EP93XX_APB_HWBASE + 0x100000) | sect},
		{64, 0xF03 * 4, TS7200_CS1_BASE | sect},
		{64, 0xF43 * 4, TS7200_CS2_BASE | sect},
		{0, 0, 0},
	};
	arm32_mmu_init(table);
	start();
}

// The image's entry point, where the boot loader jumps.
extern "C" void
hw_kernel_start(uint32_t, uint32_t, uint32_t, uint32_t)
{
	ts7xxx_start();
}

// Where the image sits in RAM, for the board layer's memory map; the
// image's extent below is capped at the boot loader's window.
const paddr_t arm32_image_off = TS7200_IMAGE_PA;

vaddr_t
kernel_text_end(void)
{
	const vaddr_t e = arm32_text_end(TS7200_IMAGE_PA);
	return e < IMAGE_LIMIT ? e : IMAGE_LIMIT;
}

vaddr_t
kernel_image_end(void)
{
	const vaddr_t e = arm32_image_end(TS7200_IMAGE_PA);
	return e < IMAGE_LIMIT ? e : IMAGE_LIMIT;
}

vaddr_t
initarm(void *)
{
	// The board's clock ticks at 64 Hz: the kernel's rate is the board's.
	hz = 64;
	tick = 1000000 / hz;
	consinit();
	if (set_cpufuncs() != 0)
		panic("cpu not recognized!");

	// The shared record holds the first banks; the board's own table
	// all four.
	memset(&bootconfig, 0, sizeof(bootconfig));
	bootconfig.dram_block_count = DRAM_BLOCKS;
	for (int i = 0; i < DRAM_BLOCKS; i++) {
		bootconfig.dram_blocks[i].address = TS7200_BANKS[i];
		bootconfig.dram_blocks[i].page_count = TS7200_BANK_PAGES;
	}
	physical_start = 0;
	physical_end = (paddr_t)TS7200_BANK_PAGES * PAGE_SIZE;
	physical_freestart = 0x9000;
	physical_freeend = TS7200_IMAGE_PA;
	free_pages = (u_int)((physical_freeend - physical_freestart) / PAGE_SIZE);
	physmem = TS7200_BANK_PAGES;

	alloc_tables();
	build_kernel_tables();
	arm32_switch_tables();

	arm32_boot_vm_at(ARM32_VECTOR_PAGE, before_pmap);

	ep93xx_intr_init();
	isa_intr_init();
	isa_tsarm_init(0xF6100000, 0xF5D00000);
	static char bootargs[1] = "";
	arm32_boot_args(bootargs);
	return kernelstack.pv_va + USPACE;
}

bus_dma_tag_t
ep93xx_bus_dma_init(struct arm32_bus_dma_tag *dma_tag_template)
{
	for (int i = 0; i < TS7200_DRAM_BLOCKS; i++) {
		tsarm_dma_ranges[i].dr_sysbase = TS7200_BANKS[i];
		tsarm_dma_ranges[i].dr_busbase = TS7200_BANKS[i];
		tsarm_dma_ranges[i].dr_len = (bus_size_t)TS7200_BANK_PAGES * PAGE_SIZE;
	}
	dma_tag_template->_ranges = tsarm_dma_ranges;
	dma_tag_template->_nranges = TS7200_DRAM_BLOCKS;
	return dma_tag_template;
}

namespace {

int
tsarm_cons_attach(void)
{
	bs_early_pa = arm32_devmap_pa;
	bus_space_handle_t ioh;
	if (bus_space_map(&ep93xx_bs_tag, EP93XX_UART1_BASE, 0x220, 0, &ioh) != 0 ||
	    epcomcnattach(&ep93xx_bs_tag, EP93XX_UART1_BASE, ioh, TS7200_CONSPEED,
		TS7200_CONMODE) != 0)
		panic("can't init serial console");
	return 0;
}

// The halt lines start on a line of their own, whatever the console was
// in the middle of.
void
tsarm_halt(void)
{
	printf("\r\n");
}

const struct arm32_board tsarm_board = {"tsarm", tsarm_devmap, nullptr, tsarm_cons_attach,
    tsarm_halt, nullptr, watchdog_reset,
    ARM32_BOARD_CONS_DEVMAP | ARM32_BOARD_PROMPT_CRLF | ARM32_BOARD_PMF |
	ARM32_BOARD_PMF_COLD_ALWAYS,
    "\r\n", "\r\nrebooting...\r\n", "\r\nrebooting...\r\n"};
ARM32_BOARD(tsarm_board);

} // namespace
