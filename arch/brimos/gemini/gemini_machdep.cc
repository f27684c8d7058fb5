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

// The debugger's entry and exit hook, where the configuration has one.
extern void (*db_trap_callback)(int);
#pragma weak db_trap_callback

#define DEVMAP_ENTRY(va, pa) \
	{(va), (pa), 0x100000, VM_PROT_READ | VM_PROT_WRITE, PTE_NOCACHE}

const struct pmap_devmap gemini_devmap[] = {
	DEVMAP_ENTRY(GEMINI_GLOBAL_VBASE, GEMINI_GLOBAL_BASE),
	DEVMAP_ENTRY(GEMINI_WATCHDOG_VBASE, GEMINI_WATCHDOG_BASE),
	DEVMAP_ENTRY(GEMINI_UART_VBASE, GEMINI_UART_BASE),
	DEVMAP_ENTRY(GEMINI_WIN47_VBASE, GEMINI_WIN47_BASE),
	DEVMAP_ENTRY(GEMINI_WIN478_VBASE, GEMINI_WIN478_BASE),
	DEVMAP_ENTRY(GEMINI_TIMER_VBASE, GEMINI_TIMER_BASE),
	DEVMAP_ENTRY(GEMINI_DRAMC_VBASE, GEMINI_DRAMC_BASE),
	{0, 0, 0, 0, 0},
};

#undef DEVMAP_ENTRY

extern "C" char __executable_start[], etext[], edata[], end[];

namespace {

constexpr vaddr_t KERNEL_TEXT_BASE = KERNEL_BASE + (GEMINI_IMAGE_PA - GEMINI_SDRAM_BASE);
constexpr tcflag_t CONSOLE_MODE = CREAD | CS8 | HUPCL;
constexpr u_int MSGBUF_PAGES = ARM32_MSGBUF_PAGES;

// A section of the image, as the linker laid it out at the host's
// addresses, moved to where the board's image has it.
vaddr_t
image_va(const char *sym)
{
	return KERNEL_TEXT_BASE + (vaddr_t)(sym - __executable_start);
}

void
map_row(const char *name, vaddr_t va, vaddr_t va_end, u_long pages)
{
	printf("%20s: 0x%08lx 0x%08lx 0x%08lx 0x%08lx %lu\n", name,
	    (u_long)(va - KERNEL_BASE), (u_long)(va_end - KERNEL_BASE), (u_long)va, (u_long)va_end,
	    pages);
}

void
print_memory_map(void)
{
	const vaddr_t text_end = image_va(etext);
	const vaddr_t data_end = image_va(edata);
	const vaddr_t bss_end = image_va(end);
	const vsize_t textsize = (text_end - KERNEL_TEXT_BASE + 0xffff) & ~(vsize_t)0xffff;

	printf("%22s       Physical              Virtual        Num\n", " ");
	printf("%22s Starting    Ending    Starting    Ending   Pages\n", " ");
	printf("%20s: 0x%08lx 0x%08lx 0x%08lx 0x%08lx %d\n", "SDRAM", (u_long)physical_start,
	    (u_long)physical_end - 1, (u_long)(KERNEL_BASE + physical_start),
	    (u_long)(KERNEL_BASE + physical_end - 1), physmem);
	map_row("text section", KERNEL_TEXT_BASE, text_end - 1, textsize / PAGE_SIZE);
	map_row("data section", text_end, data_end,
	    (round_page(data_end) - trunc_page(text_end)) / PAGE_SIZE);
	map_row("bss section", data_end, bss_end,
	    (round_page(bss_end) - trunc_page(data_end)) / PAGE_SIZE);
	map_row("L1 page directory", kernel_l1pt.pv_va, kernel_l1pt.pv_va + L1_TABLE_SIZE - 1,
	    L1_TABLE_SIZE / PAGE_SIZE);
	printf("%20s: 0x%08lx 0x%08lx 0x%08lx 0x%08lx %d\n", "Exception Vectors",
	    (u_long)systempage.pv_pa, (u_long)systempage.pv_pa + PAGE_SIZE - 1,
	    (u_long)ARM32_VECTOR_PAGE, (u_long)ARM32_VECTOR_PAGE + PAGE_SIZE - 1, 1);
	const struct {
		const char *name;
		const pv_addr_t *pv;
	} stacks[] = {
		{"IRQ stack", &irqstack},
		{"ABT stack", &abtstack},
		{"UND stack", &undstack},
		{"SVC stack", &kernelstack},
	};
	for (const auto &s : stacks)
		map_row(s.name, s.pv->pv_va, s.pv->pv_va + s.pv->pv_size - 1,
		    s.pv->pv_size / PAGE_SIZE);
	printf("%20s: 0x%08lx 0x%08lx                       %u\n", "Message Buffer",
	    (u_long)msgbufphys, (u_long)msgbufphys + MSGBUF_PAGES * PAGE_SIZE - 1, MSGBUF_PAGES);
	map_row("Free Memory", KERNEL_BASE + physical_freestart,
	    KERNEL_BASE + physical_freeend - 1, free_pages);
}

} // namespace

// Before the kernel's pmap: a device handle through the device map once
// it is registered, through the start-up table before.
bool
gemini_early_pa(vaddr_t va, paddr_t *pa)
{
	if (const struct pmap_devmap *d = pmap_devmap_find_va(va, 1)) {
		*pa = d->pd_pa + (va - d->pd_va);
		return true;
	}
	for (const struct gemini_mmu_init_entry *e = mmu_init_table; e->count != 0; e++) {
		if (va - e->va < (vaddr_t)e->count << 20) {
			*pa = e->pa + (va - e->va);
			return true;
		}
	}
	return false;
}

// A store into a holding register still busy would replace the byte
// before it: each waits for the one before to leave the transmitter.
void
gemini_putchar(int c)
{
	constexpr vaddr_t LSR = GEMINI_UART_VBASE + 0x14;
	while ((bs_reg_read(LSR, 4) & 0x20) == 0)
		continue;
	bs_reg_write(GEMINI_UART_VBASE, 4, (uint8_t)c);
	while ((bs_reg_read(LSR, 4) & 0x40) == 0)
		continue;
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
	arm32_alloc_tables(kernel_image_end());
	printf("%s: kernel_l1pt: %#lx:%#lx\n", "setup_real_page_tables",
	    (u_long)kernel_l1pt.pv_va, (u_long)kernel_l1pt.pv_pa);
	printf("%s: kernel_pt_table:\n", "setup_real_page_tables");
	for (const pv_addr_t &pt : kernel_pt_table)
		printf("\t%#lx:%#lx\n", (u_long)pt.pv_va, (u_long)pt.pv_pa);
	printf("Creating L1 page table at 0x%08lx\n", (u_long)kernel_l1pt.pv_pa);
	printf("Mapping kernel\n");
	printf("Constructing L2 page tables\n");
	print_memory_map();

	printf("switching to new L1 page table  @%#lx...", (u_long)kernel_l1pt.pv_pa);
	arm32_build_kernel_tables(gemini_devmap);
	printf("OK.\n");

	printf("bootstrap done.\n");
	printf("init subsystems: stacks vectors undefined page pmap ");
	arm32_boot_vm();
	printf("done.\n");

	if (&db_trap_callback != nullptr)
		db_trap_callback = gemini_db_trap;
	static char bootargs[1] = "";
	arm32_boot_args(bootargs);
	printf("initarm done.\n");
	return kernelstack.pv_va + USPACE;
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
