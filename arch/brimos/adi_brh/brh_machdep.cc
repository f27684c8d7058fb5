// The BRH's initarm: the display, the console, the CPU functions, the
// BECC's interrupt controller, SDRAM (64 MiB of it on a chip of revision
// 7 or earlier), the boot allocations from the pool below the image, the
// kernel's tables and the switch to them; the console set-up; reboot.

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
#include "arch/arm/arm32/bus_space_access.h"
#include "arch/arm/xscale/xscale_cpufunc.h"
#include "arch/arm/becc/beccvar.h"
#include "arch/brimos/adi_brh/brhvar.h"

// Brings the board from the start-up code's temporary table to the kernel's own address space.
// initarm first makes device registers reachable through brh_devmap, then sets up the console, so
// that later failures can be printed. It takes the boot pages from the pool, builds and switches
// to the kernel's tables, and only then sizes memory, which replaces the pool as the free range.
// The physical_* globals carry the layout between these steps. The board table at the end supplies
// the console, halt and interrupt-blocking routines.
int comcnunit = 0;
int comcnspeed = 57600;
tcflag_t comcnmode = CREAD | CS8 | HUPCL;

// The one page handed to xscale_setup_minidata as the mini-data clean area.
pv_addr_t minidataclean;

// The windows abut: 0xF9000000 plus 32 MiB is 0xFB000000, and the last 1 MiB window ends at
// 0xFF500000, where the cache-clean area starts. Enlarging one runs into its neighbour. The zero
// entry ends the table.
const struct pmap_devmap brh_devmap[] = {
	{BRH_PCI_CONF_VBASE, BRH_PCI_CONF_PA, 0x02000000, VM_PROT_READ | VM_PROT_WRITE,
	    PTE_NOCACHE},
	{BRH_PCI_MEM1_VBASE, BRH_PCI_MEM1_PA, 0x02000000, VM_PROT_READ | VM_PROT_WRITE,
	    PTE_NOCACHE},
	{BRH_PCI_MEM2_VBASE, BRH_PCI_MEM2_PA, 0x02000000, VM_PROT_READ | VM_PROT_WRITE,
	    PTE_NOCACHE},
	{BRH_UART1_VBASE, BRH_UART1_PA, 0x00100000, VM_PROT_READ | VM_PROT_WRITE, PTE_NOCACHE},
	{BRH_UART2_VBASE, BRH_UART2_PA, 0x00100000, VM_PROT_READ | VM_PROT_WRITE, PTE_NOCACHE},
	{BRH_LED_VBASE, BRH_LED_PA, 0x00100000, VM_PROT_READ | VM_PROT_WRITE, PTE_NOCACHE},
	{BRH_PCI_IO_VBASE, BRH_PCI_IO_PA, 0x00100000, VM_PROT_READ | VM_PROT_WRITE, PTE_NOCACHE},
	{BRH_BECC_VBASE, BRH_BECC_PA, 0x00100000, VM_PROT_READ | VM_PROT_WRITE, PTE_NOCACHE},
	{0, 0, 0, 0, 0},
};

namespace {

// Indexed by comcnunit, which must be 0 or 1. These are physical addresses, since obio_bs_map
// looks them up by physical address.
constexpr bus_addr_t comcnaddrs[] = {BRH_UART1_PA, BRH_UART2_PA};

// The boot flags keep their compiled-in value: the loader passes none.
char bootargs[1] = "";

// The image lies 2 MiB into SDRAM, and its virtual address keeps the same offset from KERNEL_BASE.
constexpr vaddr_t KERNEL_TEXT_BASE = KERNEL_BASE + (BRH_IMAGE_PA - BRH_SDRAM_BASE);
constexpr vaddr_t XSCALE_CACHE_CLEAN = 0xFF500000;
constexpr u_int MSGBUF_PAGES = ARM32_MSGBUF_PAGES;
// 0x4000 pages of 4 KiB are 64 MiB.
constexpr uint32_t BECC_64M_PAGES = 0x4000;

// Before the kernel's tables the device map says where a register is.
bool
devmap_pa(vaddr_t va, paddr_t *pa)
{
	// For example 0xFF400010 lies 0x10 into the BECC window and gives 0x04000010. An address
	// outside the map returns false and leaves *pa alone.
	const struct pmap_devmap *d = pmap_devmap_find_va(va, 1);
	if (d == nullptr)
		return false;
	*pa = d->pd_pa + (va - d->pd_va);
	return true;
}

void
brh_alloc_tables(void)
{
	// The pool runs from 0xC0009000 to 0xC0200000, 503 pages. It starts above the 16 KiB start-up
	// table at 0xC0004000, which the MMU still uses until the switch.
	physical_freestart = BRH_POOL_START;
	physical_freeend = BRH_POOL_END;
	free_pages = (u_int)((BRH_POOL_END - BRH_POOL_START) / PAGE_SIZE);
	arm32_alloc_page_tables_down();

	arm32_valloc_pages_down(&systempage, 1);
	// The page is reached at the vector address, not at its address in the pool.
	systempage.pv_va = ARM32_VECTOR_PAGE;
	arm32_valloc_pages_down(&irqstack, 1);
	arm32_valloc_pages_down(&abtstack, 1);
	arm32_valloc_pages_down(&undstack, 1);
	// lwp0's u-area; host frames need the whole of USPACE.
	arm32_valloc_pages_down(&kernelstack, UPAGES);
	// Just one page is allocated for the clean area, so it has to fit.
	KASSERT(xscale_minidata_clean_size <= PAGE_SIZE);
	arm32_valloc_pages_down(&minidataclean, 1);
	// The message buffer keeps what it held across a reset.
	pv_addr_t msgbuf;
	// The old contents are found again only if the buffer lands on the same page, so adding or
	// resizing an allocation above moves it.
	arm32_valloc_pages_down(&msgbuf, MSGBUF_PAGES, false);
	msgbufphys = msgbuf.pv_pa;
}

void
build_kernel_tables(void)
{
	const vaddr_t l1 = kernel_l1pt.pv_va;
	const int rw = VM_PROT_READ | VM_PROT_WRITE;

	// Each link covers 4 MiB: slot 0 the top of the address space, slots 1 to 4 the first 16 MiB
	// of KERNEL_BASE, slots 5 to 8 the first 16 MiB of KERNEL_VM_BASE. The mappings below need
	// them in place.
	pmap_link_l2pt(l1, 0xFFC00000, &kernel_pt_table[0]);
	for (int i = 0; i < 4; i++)
		pmap_link_l2pt(l1, KERNEL_BASE + (vaddr_t)i * 0x400000, &kernel_pt_table[1 + i]);
	for (int i = 0; i < 4; i++)
		pmap_link_l2pt(l1, KERNEL_VM_BASE + (vaddr_t)i * 0x400000, &kernel_pt_table[5 + i]);
	pmap_curmaxkvaddr = KERNEL_VM_BASE + 4 * 0x400000;

	const vsize_t textsize = kernel_text_end() - KERNEL_TEXT_BASE;
	const vsize_t totalsize = kernel_image_end() - KERNEL_TEXT_BASE;
	const paddr_t textpa = physical_start + (BRH_IMAGE_PA - BRH_SDRAM_BASE);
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
	pmap_devmap_bootstrap(l1, brh_devmap);
	xscale_cache_clean_addr = XSCALE_CACHE_CLEAN;

	// Two bits per domain: this opens domain 0, used by the start-up sections, and domain 15, used
	// by the kernel's tables, so that code keeps running across the table switch. Domain 0 is
	// closed only after the TLB flush.
	cpu_domains(0x40000001);
	cpu_setttb((uint32_t)kernel_l1pt.pv_pa);
	cpu_tlb_flushID();
	cpu_domains(0x40000000);	// only the kernel's domain 15 from now on
}

// A chip of revision 7 or earlier reaches no more than 64 MiB.
void
brh_size_memory(void)
{
	becc_rev = (int)(bs_reg_read(BRH_PCI_CONF_VBASE + BECC_PCICORE + BECC_PCI_REV, 4) & 0xff);
	if (becc_rev == 0) {
		bootconfig.dram_blocks[0].page_count = BECC_64M_PAGES;
		physical_end = physical_start + (paddr_t)BECC_64M_PAGES * PAGE_SIZE;
		printf("BECC <= Rev7: memory truncated to 64M\n");
	}
	// Free memory now starts past the image, which keeps the boot pages below it out of the free
	// range. This must therefore follow brh_alloc_tables, which uses the same globals for the
	// pool.
	physical_freestart = physical_start + (kernel_image_end() - KERNEL_BASE);
	physical_freeend = physical_end;
	physmem = (int)((physical_end - physical_start) / PAGE_SIZE);
	free_pages = (u_int)((physical_end - physical_freestart) / PAGE_SIZE);
}

} // namespace

vaddr_t
initarm(void *)
{
	// The register accesses that follow depend on this lookup and on the map registered next.
	bs_early_pa = devmap_pa;
	pmap_devmap_register(brh_devmap);
	becc_vaddr = BRH_BECC_VBASE;
	becc_pcicfg_vaddr = BRH_PCI_CONF_VBASE;
	brh_7seg(' ');
	// The console's set-up waits on delay(), which counts timer A.
	becc_calibrate_delay();
	consinit();
	becc_hardclock_hook = brh_hardclock_hook;
	if (set_cpufuncs() != 0)
		panic("CPU not recognized!");
	becc_icu_init();

	bootconfig.dram_block_count = 1;
	bootconfig.dram_blocks[0].address = BRH_SDRAM_BASE;
	bootconfig.dram_blocks[0].page_count = BRH_SDRAM_SIZE / PAGE_SIZE;
	// Set before build_kernel_tables, which derives the image's physical address from it.
	physical_start = BRH_SDRAM_BASE;
	physical_end = BRH_SDRAM_BASE + BRH_SDRAM_SIZE;
	brh_alloc_tables();
	build_kernel_tables();
	brh_size_memory();

	arm32_boot_vm();
	becc_intr_init();
	arm32_boot_args(bootargs);
	// The top of lwp0's u-area, as the stack grows down.
	return kernelstack.pv_va + USPACE;
}

namespace {


} // namespace

namespace {

void
brh_block(void)
{
	// ORed in, so sources that are already blocked stay blocked.
	curcpu()->ci_cpl |= (int)becc_imask[IPL_HIGH];
}

void
brh_halt(void)
{
	// The digit 8 maps to 0x00, which lights every segment.
	brh_7seg('8');
}

int
brh_cons_attach(void)
{
	return arm32_com_cons_attach(&obio_bs_tag, comcnaddrs[comcnunit], comcnspeed,
	    (int)BRH_UART_HZ, comcnmode);
}

const struct arm32_board brh_board = {"brh", brh_devmap, nullptr, brh_cons_attach,
    brh_halt, brh_block, cpu_reset,
    ARM32_BOARD_CONS_DEVMAP | ARM32_BOARD_PMF | ARM32_BOARD_PMF_COLD_ALWAYS,
    nullptr, "rebooting...\n", "rebooting...\n\r"};
ARM32_BOARD(brh_board);

} // namespace
