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

// The debugger's entry and exit hook, where the configuration has one.
extern void (*db_trap_callback)(int);
#pragma weak db_trap_callback

#define DEVMAP_ENTRY(va, pa) \
	{(va), (pa), 0x100000, VM_PROT_READ | VM_PROT_WRITE, PTE_NOCACHE}

const struct pmap_devmap sdp_devmap[] = {
	DEVMAP_ENTRY(SDP_L4_CORE_VBASE, OMAP2_L4_CORE_BASE),
	DEVMAP_ENTRY(SDP_L4_WAKEUP_VBASE, OMAP2_L4_WAKEUP_BASE),
	{0, 0, 0, 0, 0},
};

#undef DEVMAP_ENTRY

extern "C" char __executable_start[], etext[], edata[], end[];

namespace {

constexpr vaddr_t KERNEL_TEXT_BASE = KERNEL_BASE + (SDP_IMAGE_PA - SDP_SDRAM_BASE);
constexpr tcflag_t CONSOLE_MODE = CREAD | CS8 | HUPCL;
constexpr u_int MSGBUF_PAGES = ARM32_MSGBUF_PAGES;

vaddr_t
image_va(const char *sym)
{
	return KERNEL_TEXT_BASE + (vaddr_t)(sym - __executable_start);
}

inline paddr_t
va_to_pa(vaddr_t va)
{
	return va - KERNEL_BASE + SDP_SDRAM_BASE;
}

void
map_row(const char *name, vaddr_t va, vaddr_t va_end, u_long pages)
{
	printf("%20s: 0x%08lx 0x%08lx 0x%08lx 0x%08lx %lu\n", name, (u_long)va_to_pa(va),
	    (u_long)va_to_pa(va_end), (u_long)va, (u_long)va_end, pages);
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
	map_row("SDRAM", KERNEL_TEXT_BASE, KERNEL_BASE + (physical_end - SDP_SDRAM_BASE) - 1,
	    (u_long)physmem);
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
	map_row("Free Memory", KERNEL_BASE + (physical_freestart - SDP_SDRAM_BASE),
	    KERNEL_BASE + (physical_freeend - SDP_SDRAM_BASE) - 1, free_pages);
}

} // namespace

bool
sdp_early_pa(vaddr_t va, paddr_t *pa)
{
	if (const struct pmap_devmap *d = pmap_devmap_find_va(va, 1)) {
		*pa = d->pd_pa + (va - d->pd_va);
		return true;
	}
	for (const struct sdp_mmu_init_entry *e = mmu_init_table; e->count != 0; e++) {
		if (va - e->va < (vaddr_t)e->count << 20) {
			*pa = e->pa + (va - e->va);
			return true;
		}
	}
	return false;
}

// A store into a holding register still busy would replace the byte
// before it, and the console's set-up resets the FIFOs: each waits for
// the one before, and for itself to leave the transmitter.
int
sdp_putchar(int c)
{
	constexpr vaddr_t LSR = SDP_CONSOLE_VA + 4 * 5;
	while ((bs_reg_read(LSR, 4) & 0x20) == 0)
		continue;
	bs_reg_write(SDP_CONSOLE_VA, 4, (uint8_t)c);
	while ((bs_reg_read(LSR, 4) & 0x40) == 0)
		continue;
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
	printf("Creating L1 page table at 0x%08lx\n", (u_long)kernel_l1pt.pv_pa);
	printf("Mapping kernel\n");
	printf("Constructing L2 page tables\n");
	print_memory_map();

	printf("switching to new L1 page table  @%#lx...", (u_long)kernel_l1pt.pv_pa);
	arm32_build_kernel_tables(sdp_devmap);
	printf("OK.\n");

	printf("bootstrap done.\n");
	printf("init subsystems: stacks vectors undefined page pmap ");
	arm32_boot_vm();
	printf("done.\n");

	if (&db_trap_callback != nullptr)
		db_trap_callback = sdp_db_trap;
	static char bootargs[1] = "";
	arm32_boot_args(bootargs);
	printf("initarm done.\n");
	return kernelstack.pv_va + USPACE;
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
    nullptr, nullptr, sdp_reset, ARM32_BOARD_PROMPT_CRLF,
    nullptr, "rebooting...\r\n", "rebooting...\r\n"};
ARM32_BOARD(sdp_board);

} // namespace
