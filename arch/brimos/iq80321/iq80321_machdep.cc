// The IQ80321's initarm: the display and the delay loop, the console, the
// CPU functions, SDRAM from the memory controller, the boot allocations
// from the pool below the image, the kernel's tables and the switch to
// them; the console set-up; and the board's reset.

#include "sys/types.h"
#include "sys/param.h"
#include "arch/arm/include/param.h"
#include "arch/arm/include/vmparam.h"
#include "sys/systm.h"
#include "sys/reboot.h"
#include "sys/hw.h"
#include "sys/bus.h"
#include "sys/lwp.h"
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
#include "arch/arm/xscale/xscale_cpufunc.h"
#include "arch/arm/xscale/xscale_pmc.h"
#include "arch/arm/xscale/i80321_intr.h"
#include "arch/arm/xscale/i80321_timer.h"
#include "arch/arm/xscale/i80321reg.h"
#include "arch/arm/xscale/i80321var.h"
#include "arch/brimos/iq80321/iq80321var.h"
#include "arch/brimos/iopobio/obiovar.h"

int comcnunit = 0;
int comcnspeed = 115200;
tcflag_t comcnmode = CREAD | CS8 | HUPCL;
bus_addr_t comcnaddrs[] = {IQ80321_CONSADDR};

pv_addr_t minidataclean;

const struct pmap_devmap iq80321_devmap[] = {
	{IQ80321_OBIO_BASE, IQ80321_OBIO_BASE, IQ80321_OBIO_SIZE,
	    VM_PROT_READ | VM_PROT_WRITE, PTE_NOCACHE},
	{I80321_IOW_VBASE, VERDE_OUT_XLATE_IO_WIN0_BASE, VERDE_OUT_XLATE_IO_WIN_SIZE,
	    VM_PROT_READ | VM_PROT_WRITE, PTE_NOCACHE},
	{I80321_PMMR_VBASE, VERDE_PMMR_BASE, VERDE_PMMR_SIZE, VM_PROT_READ | VM_PROT_WRITE,
	    PTE_NOCACHE},
	{0, 0, 0, 0, 0},
};

namespace {

// The boot flags keep their compiled-in value: the loader passes none.
char bootargs[1] = "";

constexpr vaddr_t KERNEL_TEXT_BASE = KERNEL_BASE + (IQ80321_IMAGE_PA - IQ80321_SDRAM_BASE);
constexpr vaddr_t DEVWIN_VBASE = 0xFE400000;
constexpr vaddr_t XSCALE_CACHE_CLEAN = 0xFF000000;
// As the port's message buffer takes it.
constexpr u_int MSGBUF_PAGES = ARM32_MSGBUF_PAGES;

// n pages from the top of the pool, downwards; zeroed through their
// physical address unless asked not to.
void
valloc_pages(pv_addr_t *pv, u_int npages, bool zero = true)
{
	const paddr_t size = (paddr_t)npages * PAGE_SIZE;
	if (physical_freeend < physical_freestart + size)
		panic("initarm: out of memory");
	physical_freeend -= size;
	free_pages -= npages;
	pv->pv_pa = physical_freeend;
	pv->pv_va = KERNEL_BASE + pv->pv_pa - physical_start;
	pv->pv_size = size;
	if (zero)
		hw_phys_zero((uint32_t)pv->pv_pa, (uint32_t)size);
}

} // namespace

void
iq80321_size_memory(void)
{
	paddr_t start;
	psize_t size;

	i80321_sdram_bounds(&obio_bs_tag, IQ80321_MCU_PA, &start, &size);
	bootconfig.dram_block_count = 1;
	bootconfig.dram_blocks[0].address = start;
	bootconfig.dram_blocks[0].page_count = size / PAGE_SIZE;
	physical_start = start;
	physical_end = start + (size / PAGE_SIZE) * PAGE_SIZE;
	physmem = (int)(size / PAGE_SIZE);
}

void
iq80321_alloc_tables(void)
{
	physical_freestart = IQ80321_POOL_START;
	physical_freeend = IQ80321_POOL_END;
	free_pages = (u_int)((IQ80321_POOL_END - IQ80321_POOL_START) / PAGE_SIZE);
	memset(&kernel_l1pt, 0, sizeof(kernel_l1pt));
	memset(kernel_pt_table, 0, sizeof(kernel_pt_table));

	// The first-level table needs 16 KiB alignment: second-level table
	// pages fill the gap above it.
	size_t npt = 0;
	for (int round = 0; round < KERNEL_PT_COUNT + 1; round++) {
		if (((physical_freeend - L1_TABLE_SIZE) & (L1_TABLE_SIZE - 1)) == 0 &&
		    kernel_l1pt.pv_pa == 0)
			valloc_pages(&kernel_l1pt, L1_TABLE_SIZE / PAGE_SIZE);
		else if (npt < KERNEL_PT_COUNT)
			valloc_pages(&kernel_pt_table[npt++], 1);
	}
	if (kernel_l1pt.pv_pa == 0 || (kernel_l1pt.pv_pa & (L1_TABLE_SIZE - 1)) != 0)
		panic("initarm: Failed to align the kernel page directory");

	valloc_pages(&systempage, 1);
	systempage.pv_va = ARM32_VECTOR_PAGE;
	valloc_pages(&irqstack, 1);
	valloc_pages(&abtstack, 1);
	valloc_pages(&undstack, 1);
	// lwp0's u-area; host frames need the whole of USPACE.
	valloc_pages(&kernelstack, UPAGES);
	KASSERT(xscale_minidata_clean_size <= PAGE_SIZE);
	valloc_pages(&minidataclean, 1);
	// The message buffer keeps what it held across a reset.
	pv_addr_t msgbuf;
	valloc_pages(&msgbuf, MSGBUF_PAGES, false);
	msgbufphys = msgbuf.pv_pa;
}

namespace {

void
build_kernel_tables(void)
{
	const vaddr_t l1 = kernel_l1pt.pv_va;
	const int rw = VM_PROT_READ | VM_PROT_WRITE;

	pmap_link_l2pt(l1, 0xFFC00000, &kernel_pt_table[0]);
	for (int i = 0; i < 4; i++)
		pmap_link_l2pt(l1, KERNEL_BASE + (vaddr_t)i * 0x400000, &kernel_pt_table[1 + i]);
	pmap_link_l2pt(l1, DEVWIN_VBASE, &kernel_pt_table[5]);
	for (int i = 0; i < 4; i++)
		pmap_link_l2pt(l1, KERNEL_VM_BASE + (vaddr_t)i * 0x400000, &kernel_pt_table[6 + i]);
	pmap_curmaxkvaddr = KERNEL_VM_BASE + 4 * 0x400000;

	const vsize_t textsize = kernel_text_end() - KERNEL_TEXT_BASE;
	const vsize_t totalsize = kernel_image_end() - KERNEL_TEXT_BASE;
	const paddr_t textpa = physical_start + (IQ80321_IMAGE_PA - IQ80321_SDRAM_BASE);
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
	pmap_map_entry(l1, ARM32_VECTOR_PAGE, systempage.pv_pa, rw, PTE_CACHE);
	pmap_devmap_bootstrap(l1, iq80321_devmap);

	physical_freestart = physical_start + (kernel_image_end() - KERNEL_BASE);
	physical_freeend = physical_end;
	free_pages = (u_int)((physical_freeend - physical_freestart) / PAGE_SIZE);
	xscale_cache_clean_addr = XSCALE_CACHE_CLEAN;

	cpu_domains(0x40000001);
	cpu_setttb((uint32_t)kernel_l1pt.pv_pa);
	cpu_tlb_flushID();
	cpu_domains(0x40000000);	// only the kernel's domain 15 from now on
}

} // namespace

vaddr_t
initarm(void *)
{
	iq80321_7seg(' ', ' ');
	i80321_calibrate_delay();
	i80321_hardclock_hook = iq80321_hardclock_hook;
	i80321_initclocks_hook = iq80321_initclocks;
	consinit();
	if (set_cpufuncs() != 0)
		panic("CPU not recognized!");
	// The core's performance counters as the counter calls' back end.
	xscale_pmu_init();

	iq80321_size_memory();
	iq80321_alloc_tables();
	build_kernel_tables();
	arm32_boot_vm();
	i80321_intr_init();
	arm32_boot_args(bootargs);
	return kernelstack.pv_va + USPACE;
}

namespace {

int
iq80321_cons_attach(void)
{
	return arm32_com_cons_attach(&obio_bs_tag, comcnaddrs[comcnunit], comcnspeed,
	    (int)IQ80321_UART_HZ, comcnmode);
}

[[noreturn]] void
iq80321_reset(void)
{
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	bus_space_write_4(&obio_bs_tag, IQ80321_RESET_VA, 0, IQ80321_RESET_VALUE);
	printf("RESET FAILED!\n");
	// Spinning on the timer lets time go on.
	for (;;)
		delay(1000000);
}

void
iq80321_halt(void)
{
	iq80321_7seg('.', '.');
}

const struct arm32_board iq80321_board = {"iq80321", iq80321_devmap, iq80321_size_memory,
    iq80321_cons_attach,
    iq80321_halt, nullptr, iq80321_reset,
    ARM32_BOARD_CONS_DEVMAP | ARM32_BOARD_PMF | ARM32_BOARD_PMF_COLD_ALWAYS,
    nullptr, "rebooting...\n", "rebooting...\n\r"};
ARM32_BOARD(iq80321_board);

} // namespace
