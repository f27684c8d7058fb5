// The G4250's initarm: the device windows in the loader's table, the
// interrupt controller, the CPU functions, the GPIO pins and the console;
// the fixed 64 MiB of SDRAM, the boot allocations from the pool below the
// image, the kernel's tables and the switch to them, the VM system, and
// the boot flags from the DIP switches. Each step shows on the FPGA's
// progress register. Also the console set-up and the board's reboot.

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
#include "arch/arm/xscale/xscale_cpufunc.h"
#include "arch/arm/xscale/pxa2x0_intr.h"
#include "arch/arm/xscale/pxa2x0_gpio.h"
#include "arch/arm/xscale/pxa2x0_space.h"
#include "arch/arm/xscale/pxa2x0var.h"
#include "arch/brimos/g42xxeb/g42xxebvar.h"

int comcnspeed = 115200;
tcflag_t comcnmode = CREAD | CS8 | HUPCL;

pv_addr_t minidataclean;

#define DEVMAP_ENTRY(va, pa) \
	{(va), (pa), 0x100000, VM_PROT_READ | VM_PROT_WRITE, PTE_NOCACHE}

const struct pmap_devmap g42xxeb_devmap[] = {
	DEVMAP_ENTRY(G42XXEB_PLDREG_VBASE, G42XXEB_PLDREG_BASE),
	DEVMAP_ENTRY(G42XXEB_GPIO_VBASE, 0x40E00000u),
	DEVMAP_ENTRY(G42XXEB_CLKMAN_VBASE, PXA2X0_CLKMAN_BASE),
	DEVMAP_ENTRY(G42XXEB_INTCTL_VBASE, PXA2X0_INTCTL_BASE),
	DEVMAP_ENTRY(G42XXEB_FFUART_VBASE, G42XXEB_FFUART_BASE),
	DEVMAP_ENTRY(G42XXEB_BTUART_VBASE, G42XXEB_BTUART_BASE),
	{0, 0, 0, 0, 0},
};

#undef DEVMAP_ENTRY

namespace {

// The board's own pins: the Bluetooth UART's flow control.
const struct pxa2x0_gpioconf boarddep_gpioconf[] = {
	{44, GPIO_ALT_FN_1_IN}, {45, GPIO_ALT_FN_2_OUT}, {-1, 0},
};
const struct pxa2x0_gpioconf btuart_gpioconf[] = {
	{42, GPIO_ALT_FN_1_IN}, {43, GPIO_ALT_FN_2_OUT}, {-1, 0},
};
const struct pxa2x0_gpioconf ffuart_gpioconf[] = {
	{34, GPIO_ALT_FN_1_IN}, {39, GPIO_ALT_FN_2_OUT}, {-1, 0},
};

constexpr vaddr_t KERNEL_TEXT_BASE = KERNEL_BASE + (G42XXEB_IMAGE_PA - G42XXEB_SDRAM_BASE);
constexpr vaddr_t XSCALE_CACHE_CLEAN = 0xFF000000;
constexpr bus_addr_t PROGRESS_IDENTITY = G42XXEB_PLDREG_BASE + G42XXEB_LEDCTL;

// The port's message buffer, which keeps what it held across a reset.
constexpr u_int MSGBUF_PAGES = ARM32_MSGBUF_PAGES;

void
build_kernel_tables(void)
{
	const vaddr_t l1 = kernel_l1pt.pv_va;
	const int rw = VM_PROT_READ | VM_PROT_WRITE;

	pmap_link_l2pt(l1, 0x00000000, &kernel_pt_table[0]);
	for (int i = 0; i < 4; i++)
		pmap_link_l2pt(l1, KERNEL_BASE + (vaddr_t)i * 0x400000, &kernel_pt_table[1 + i]);
	for (int i = 0; i < 4; i++)
		pmap_link_l2pt(l1, KERNEL_VM_BASE + (vaddr_t)i * 0x400000, &kernel_pt_table[5 + i]);
	pmap_curmaxkvaddr = KERNEL_VM_BASE + 4 * 0x400000;

	const vsize_t textsize = round_page(kernel_text_end() - KERNEL_TEXT_BASE);
	const vsize_t totalsize = round_page(kernel_image_end() - KERNEL_TEXT_BASE);
	const paddr_t textpa = physical_start + (G42XXEB_IMAGE_PA - G42XXEB_SDRAM_BASE);
	pmap_map_chunk(l1, KERNEL_TEXT_BASE, textpa, textsize, rw, PTE_CACHE);
	pmap_map_chunk(l1, KERNEL_TEXT_BASE + textsize, textpa + textsize, totalsize - textsize,
	    rw, PTE_CACHE);
	pv_addr_t *const stacks[] = {&irqstack, &abtstack, &undstack, &kernelstack};
	for (pv_addr_t *pv : stacks)
		pmap_map_chunk(l1, pv->pv_va, pv->pv_pa, pv->pv_size, rw, PTE_CACHE);
	pmap_map_chunk(l1, kernel_l1pt.pv_va, kernel_l1pt.pv_pa, L1_TABLE_SIZE, rw,
	    PTE_PAGETABLE);
	for (pv_addr_t &pt : kernel_pt_table)
		pmap_map_chunk(l1, pt.pv_va, pt.pv_pa, PAGE_SIZE, rw, PTE_PAGETABLE);

	xscale_setup_minidata(l1, minidataclean.pv_va, minidataclean.pv_pa);
	// The low vectors, uncached.
	pmap_map_entry(l1, 0, systempage.pv_pa, rw, PTE_NOCACHE);
	pmap_devmap_bootstrap(l1, g42xxeb_devmap);

	xscale_cache_clean_addr = XSCALE_CACHE_CLEAN;
	physical_freestart = physical_start + (kernel_image_end() - KERNEL_BASE);
	physical_freeend = physical_end;
	free_pages = (u_int)((physical_freeend - physical_freestart) / PAGE_SIZE);
}

// Before the pmap: a handle in the device map.
bool
devmap_pa(vaddr_t va, paddr_t *pa)
{
	const struct pmap_devmap *d = pmap_devmap_find_va(va, 1);
	if (d == nullptr)
		return false;
	*pa = d->pd_pa + (va - d->pd_va);
	return true;
}

void
progress_before_pmap(void)
{
	g42xxeb_progress(11);
}

} // namespace

void
g42xxeb_progress(int step)
{
	bus_space_write_1(&pxa2x0_bs_tag, G42XXEB_PLDREG_VBASE, G42XXEB_LEDCTL, (uint8_t)step);
}

// The page-table loop: the first round whose pool top leaves a 16 KiB
// aligned table takes the first-level table, the others the nine
// second-level ones; then the vector page, the mode stacks, lwp0's u-area,
// the mini-data clean area and the message buffer.
void
g42xxeb_alloc_tables(void)
{
	bootconfig.dram_block_count = 1;
	bootconfig.dram_blocks[0].address = G42XXEB_SDRAM_BASE;
	bootconfig.dram_blocks[0].page_count = G42XXEB_SDRAM_PAGES;
	physical_start = G42XXEB_SDRAM_BASE;
	physical_end = G42XXEB_SDRAM_BASE + (paddr_t)G42XXEB_SDRAM_PAGES * PAGE_SIZE;
	physmem = G42XXEB_SDRAM_PAGES;
	physical_freestart = G42XXEB_POOL_START;
	physical_freeend = G42XXEB_POOL_END;
	free_pages = (u_int)((G42XXEB_POOL_END - G42XXEB_POOL_START) / PAGE_SIZE);
	arm32_alloc_page_tables_down();

	g42xxeb_progress(8);
	arm32_valloc_pages_down(&systempage, 1);
	systempage.pv_va = 0;
	arm32_valloc_pages_down(&irqstack, 1);
	arm32_valloc_pages_down(&abtstack, 1);
	arm32_valloc_pages_down(&undstack, 1);
	// lwp0's u-area; host frames need the whole of USPACE.
	arm32_valloc_pages_down(&kernelstack, UPAGES);
	KASSERT(xscale_minidata_clean_size <= PAGE_SIZE);
	arm32_valloc_pages_down(&minidataclean, 1);
	pv_addr_t msgbuf;
	arm32_valloc_pages_down(&msgbuf, MSGBUF_PAGES, false);
	msgbufphys = msgbuf.pv_pa;
}

// A switch at 0 (bit clear) flips its flag from what the kernel was
// built with.
void
g42xxeb_boot_flags(void)
{
	const uint8_t sw = bus_space_read_1(&pxa2x0_bs_tag, G42XXEB_PLDREG_VBASE, G42XXEB_DIPSW);
	if ((sw & 1) == 0)
		boothowto ^= RB_KDB;
	if ((sw & 2) == 0)
		boothowto ^= RB_SINGLE;
}

vaddr_t
initarm(void *)
{
	// Through the loader's identity map: the device windows come next.
	(void)hw_reg_write(PROGRESS_IDENTITY, 1, 1);
	bs_early_pa = devmap_pa;
	const vaddr_t loader_l1 = KERNEL_BASE +
	    ((hw_cp15_read(2, 0, 0, 0) & ~0x3FFFu) - G42XXEB_SDRAM_BASE);
	pmap_devmap_bootstrap(loader_l1, g42xxeb_devmap);

	g42xxeb_progress(2);
	// The 32.768 kHz oscillator on.
	bus_space_write_4(&pxa2x0_bs_tag, G42XXEB_CLKMAN_VBASE, CLKMAN_OSCC, 2);
	pxa2x0_intr_bootstrap(G42XXEB_INTCTL_VBASE);

	g42xxeb_progress(3);
	if (set_cpufuncs() != 0)
		panic("cpu not recognized!");
	g42xxeb_progress(4);
	cpu_domains(0x40000001);

	g42xxeb_progress(5);
	static const struct pxa2x0_gpioconf *const g42xxeb_gpioconf[] = {
		btuart_gpioconf, ffuart_gpioconf, boarddep_gpioconf, nullptr,
	};
	pxa2x0_gpio_bootstrap(G42XXEB_GPIO_VBASE);
	pxa2x0_gpio_config(g42xxeb_gpioconf);

	g42xxeb_progress(6);
	consinit();

	g42xxeb_progress(7);
	printf("\nZorvex/brimos (g42xxeb) booting ...\n");
	printf("initarm: Configuring system ...\n");

	g42xxeb_alloc_tables();
	build_kernel_tables();

	g42xxeb_progress(9);
	cpu_setttb((uint32_t)kernel_l1pt.pv_pa);
	cpu_tlb_flushID();
	cpu_domains(0x40000000);	// only the kernel's domain 15 from now on

	g42xxeb_progress(10);
	arm32_boot_vm_at(0, progress_before_pmap);

	g42xxeb_progress(12);
	g42xxeb_boot_flags();
	static char bootargs[1] = "";
	arm32_boot_args(bootargs);

	g42xxeb_progress(13);
	g42xxeb_progress(0);
	return kernelstack.pv_va + USPACE;
}

namespace {


} // namespace

namespace {

int
g42xxeb_cons_attach(void)
{
	const uint32_t cken = bus_space_read_4(&pxa2x0_bs_tag, G42XXEB_CLKMAN_VBASE, CLKMAN_CKEN);
	if (comcnattach(&pxa2x0_a4x_bs_tag, G42XXEB_FFUART_BASE, comcnspeed,
	    (int)G42XXEB_UART_HZ, COM_TYPE_PXA2x0, comcnmode) == 0) {
		bus_space_write_4(&pxa2x0_bs_tag, G42XXEB_CLKMAN_VBASE, CLKMAN_CKEN,
		    cken | CKEN_FFUART);
		return 0;
	}
	if (comcnattach(&pxa2x0_a4x_bs_tag, G42XXEB_BTUART_BASE, comcnspeed,
	    (int)G42XXEB_UART_HZ, COM_TYPE_PXA2x0, comcnmode) == 0)
		bus_space_write_4(&pxa2x0_bs_tag, G42XXEB_CLKMAN_VBASE, CLKMAN_CKEN,
		    cken | CKEN_BTUART);
	return 0;
}

const struct arm32_board g42xxeb_board = {"g42xxeb", g42xxeb_devmap, nullptr, g42xxeb_cons_attach,
    nullptr, nullptr, cpu_reset,
    ARM32_BOARD_CONS_DEVMAP | ARM32_BOARD_REBOOT_TRACE | ARM32_BOARD_PMF | ARM32_BOARD_SPL_ONCE,
    nullptr, "rebooting...\n", "rebooting...\n"};
ARM32_BOARD(g42xxeb_board);

} // namespace
