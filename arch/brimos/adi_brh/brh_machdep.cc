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

int comcnunit = 0;
int comcnspeed = 57600;
tcflag_t comcnmode = CREAD | CS8 | HUPCL;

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

constexpr bus_addr_t comcnaddrs[] = {BRH_UART1_PA, BRH_UART2_PA};

// The boot flags keep their compiled-in value: the loader passes none.
char bootargs[1] = "";

constexpr vaddr_t XSCALE_CACHE_CLEAN = 0xFF500000;
constexpr uint32_t BECC_64M_PAGES = 0x4000;

void
brh_alloc_tables(void)
{
	KASSERT(xscale_minidata_clean_size <= PAGE_SIZE);
	arm32_alloc_tables_down(BRH_POOL_START, BRH_POOL_END, ARM32_VECTOR_PAGE, &minidataclean);
}

const struct arm32_kernel_layout brh_layout = {BRH_IMAGE_PA - BRH_SDRAM_BASE, ARM32_VECTOR_PAGE,
    PTE_CACHE, 4, 0, xscale_map_minidataclean};

void
build_kernel_tables(void)
{
	arm32_map_kernel(&brh_layout, brh_devmap);
	xscale_cache_clean_addr = XSCALE_CACHE_CLEAN;
	arm32_switch_tables();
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
	physical_freestart = physical_start + (kernel_image_end() - KERNEL_BASE);
	physical_freeend = physical_end;
	physmem = (int)((physical_end - physical_start) / PAGE_SIZE);
	free_pages = (u_int)((physical_end - physical_freestart) / PAGE_SIZE);
}

} // namespace

vaddr_t
initarm(void *)
{
	bs_early_pa = arm32_devmap_pa;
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
	physical_start = BRH_SDRAM_BASE;
	physical_end = BRH_SDRAM_BASE + BRH_SDRAM_SIZE;
	brh_alloc_tables();
	build_kernel_tables();
	brh_size_memory();

	arm32_boot_vm();
	becc_intr_init();
	arm32_boot_args(bootargs);
	return kernelstack.pv_va + USPACE;
}

namespace {


} // namespace

namespace {

void
brh_block(void)
{
	curcpu()->ci_cpl |= (int)becc_imask[IPL_HIGH];
}

void
brh_halt(void)
{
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
