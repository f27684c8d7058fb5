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
#include "arch/brimos/iopobio/iop_tables.h"
#include "arch/brimos/iopobio/obiovar.h"

const struct obio_xint obio_xint = {OBIO_XINT_BASE, "xint"};

int comcnunit = 0;
int comcnspeed = 115200;
tcflag_t comcnmode = CREAD | CS8 | HUPCL;
bus_addr_t comcnaddrs[] = {IQ80321_CONSADDR};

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

} // namespace

void
iq80321_size_memory(void)
{
	paddr_t start;
	psize_t size;

	i80321_sdram_bounds(&obio_bs_tag, IQ80321_MCU_PA, &start, &size);
	arm32_one_bank(start, size);
}

void
iq80321_alloc_tables(void)
{
	iop_alloc_tables(IQ80321_POOL_START, IQ80321_POOL_END);
}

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
	iop_build_kernel_tables(IQ80321_IMAGE_PA - IQ80321_SDRAM_BASE, iq80321_devmap);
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
