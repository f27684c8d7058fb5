// The IQ80310-family initarm: the display, the CPU functions, the delay
// loop, the console, the secondary PCI bus's reset, SDRAM from the
// i80312's memory controller, the boot allocations from the pool below
// the image, the kernel's tables and the switch to them; the console
// set-up; the reset through the boot monitor; the RAID label reader.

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
#include "arch/arm/xscale/xscale_pmc.h"
#include "arch/arm/xscale/i80200_intr.h"
#include "arch/arm/xscale/i80312var.h"
#include "arch/brimos/iq80310/iq80310var.h"
#include "arch/brimos/iopobio/iop_tables.h"
#include "arch/brimos/iopobio/obiovar.h"

// The on-board devices' inputs are the board interrupts their xint3
// locator names.
const struct obio_xint obio_xint = {0, "xint3"};

int comcnunit = 0;
int comcnspeed = 115200;
tcflag_t comcnmode = CREAD | CS8 | HUPCL;
bus_addr_t comcnaddrs[] = {IQ80310_UART2, IQ80310_UART1};

const struct pmap_devmap iq80310_devmap[] = {
	{IQ80310_OBIO_BASE, IQ80310_OBIO_BASE, IQ80310_OBIO_SIZE,
	    VM_PROT_READ | VM_PROT_WRITE, PTE_NOCACHE},
	{I80312_PIOW_VBASE, I80312_PIOW_PA, I80312_IOW_SIZE, VM_PROT_READ | VM_PROT_WRITE,
	    PTE_NOCACHE},
	{I80312_SIOW_VBASE, I80312_SIOW_PA, I80312_IOW_SIZE, VM_PROT_READ | VM_PROT_WRITE,
	    PTE_NOCACHE},
	{I80312_PMMR_VBASE, I80312_PMMR_PA, PAGE_SIZE, VM_PROT_READ | VM_PROT_WRITE,
	    PTE_NOCACHE},
	{0, 0, 0, 0, 0},
};

namespace {

// The boot flags keep their compiled-in value: the loader passes none.
char bootargs[1] = "";

// Before the kernel's tables the start-up table maps everything but the
// kernel window one to one: the i80312's registers at their physical
// address.
bool
iq80310_early_pa(vaddr_t va, paddr_t *pa)
{
	if (va - KERNEL_BASE < 64u << 20)
		return false;
	*pa = va;
	return true;
}

// The secondary bus starts from reset: the bridge's reset bit held for
// 10 ms.
void
secondary_pci_reset(void)
{
	const bus_addr_t bc = I80312_PMMR_PA + I80312_PPB_BASE + PPB_REG_BRIDGECTL;
	const uint32_t old = bus_space_read_4(&obio_bs_tag, bc, 0);
	bus_space_write_4(&obio_bs_tag, bc, 0, old | PPB_BC_SECONDARY_RESET);
	delay(10000);
	bus_space_write_4(&obio_bs_tag, bc, 0, old);
}

} // namespace

void
iq80310_size_memory(void)
{
	paddr_t start;
	psize_t size;

	i80312_sdram_bounds(&obio_bs_tag, I80312_PMMR_PA + I80312_MEM_BASE, &start, &size);
	arm32_one_bank(start, size);
}

void
iq80310_alloc_tables(void)
{
	iop_alloc_tables(IQ80310_POOL_START, IQ80310_POOL_END);
}

vaddr_t
initarm(void *)
{
	bs_early_pa = iq80310_early_pa;
	iq80310_7seg(' ', ' ');
	if (set_cpufuncs() != 0)
		panic("CPU not recognized!");
	i80200_icu_init();
	iq80310_calibrate_delay();
	consinit();
	// The core's performance counters as the counter calls' back end.
	xscale_pmu_init();
	secondary_pci_reset();

	iq80310_size_memory();
	iq80310_alloc_tables();
	iop_build_kernel_tables(IQ80310_IMAGE_PA - IQ80310_SDRAM_BASE, iq80310_devmap);
	arm32_boot_vm();
	iq80310_intr_init();
	arm32_boot_args(bootargs);
	return kernelstack.pv_va + USPACE;
}

namespace {

// Back to the boot monitor at physical 0.
[[noreturn]] void
iq80310_reset(void)
{
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	cpu_reset();
}

} // namespace

namespace {

void
iq80310_block(void)
{
	curcpu()->ci_cpl |= (int)iq80310_imask[IPL_HIGH];
}

void
iq80310_halt(void)
{
	iq80310_7seg('.', '.');
}

int
iq80310_cons_attach(void)
{
	return arm32_com_cons_attach(&obio_bs_tag, comcnaddrs[comcnunit], comcnspeed,
	    (int)IQ80310_UART_HZ, comcnmode);
}

const struct arm32_board iq80310_board = {"iq80310", iq80310_devmap, nullptr, iq80310_cons_attach,
    iq80310_halt, iq80310_block, iq80310_reset,
    ARM32_BOARD_CONS_DEVMAP | ARM32_BOARD_PMF | ARM32_BOARD_PMF_COLD_ALWAYS,
    nullptr, "rebooting...\n", "rebooting...\n"};
ARM32_BOARD(iq80310_board);

} // namespace
