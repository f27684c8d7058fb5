// The HDL-G's initarm: the delay loop, the console, the CPU functions,
// SDRAM from the memory controller, the boot allocations from the pool
// below the image, the kernel's tables and the switch to them; the
// console set-up; and the board's way out (power off, reset).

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
#include "arch/arm/arm32/arm32_boot.h"
#include "arch/arm/xscale/xscale_cpufunc.h"
#include "arch/arm/xscale/i80321_intr.h"
#include "arch/arm/xscale/i80321_timer.h"
#include "arch/arm/xscale/i80321reg.h"
#include "arch/arm/xscale/i80321var.h"
#include "arch/brimos/hdlg/hdlgvar.h"
#include "arch/brimos/iopobio/iop_tables.h"
#include "arch/brimos/hdlg/obiovar.h"

const struct obio_xint obio_xint = {OBIO_XINT_BASE, "xint"};

int comcnunit = 0;
int comcnspeed = 115200;
tcflag_t comcnmode = CREAD | CS8 | HUPCL;
bus_addr_t comcnaddrs[] = {HDLG_CONSADDR};

const struct pmap_devmap hdlg_devmap[] = {
	{HDLG_OBIO_BASE, HDLG_OBIO_BASE, HDLG_OBIO_SIZE, VM_PROT_READ | VM_PROT_WRITE,
	    PTE_NOCACHE},
	{I80321_IOW_VBASE, VERDE_OUT_XLATE_IO_WIN0_BASE, VERDE_OUT_XLATE_IO_WIN_SIZE,
	    VM_PROT_READ | VM_PROT_WRITE, PTE_NOCACHE},
	{I80321_PMMR_VBASE, VERDE_PMMR_BASE, VERDE_PMMR_SIZE, VM_PROT_READ | VM_PROT_WRITE,
	    PTE_NOCACHE},
	{0, 0, 0, 0, 0},
};

namespace {

// The boot flags keep their compiled-in value: the loader passes none.
char bootargs[1] = "";

inline uint8_t
board_read(bus_addr_t a)
{
	return bus_space_read_1(&obio_bs_tag, a, 0);
}

inline void
board_write(bus_addr_t a, uint8_t v)
{
	bus_space_write_1(&obio_bs_tag, a, 0, v);
}

} // namespace

void
hardclock_hook(void)
{
}

void
hdlg_size_memory(void)
{
	paddr_t start;
	psize_t size;

	i80321_sdram_bounds(&obio_bs_tag, HDLG_MCU_PA, &start, &size);
	arm32_one_bank(start, size);
}

void
hdlg_alloc_tables(void)
{
	iop_alloc_tables(HDLG_POOL_START, HDLG_POOL_END);
}

vaddr_t
initarm(void *)
{
	i80321_calibrate_delay();
	i80321_hardclock_hook = hardclock_hook;
	consinit();
	if (set_cpufuncs() != 0)
		panic("CPU not recognized!");

	hdlg_size_memory();
	hdlg_alloc_tables();
	iop_build_kernel_tables(HDLG_IMAGE_PA - HDLG_SDRAM_BASE, hdlg_devmap);
	arm32_boot_vm();
	i80321_intr_init();
	arm32_boot_args(bootargs);
	return kernelstack.pv_va + USPACE;
}

namespace {

int
hdlg_cons_attach(void)
{
	return arm32_com_cons_attach(&obio_bs_tag, comcnaddrs[comcnunit], comcnspeed,
	    (int)HDLG_UART_HZ, comcnmode);
}

// A cold reboot tells the power controller it halts; a warm one waits a
// second before it holds interrupts off.
void
hdlg_block(void)
{
	if (cold) {
		board_write(HDLG_PWR_CTRL, board_read(HDLG_PWR_CTRL) | HDLG_PWR_CTRL_COLDHALT);
		return;
	}
	delay(1000000);
	(void)splhigh();
}

void
hdlg_halt(void)
{
	board_write(HDLG_PWR_CMD, HDLG_PWR_CMD_OFF);
	delay(3000000);
	printf("SHUTDOWN FAILED!\n");
}

[[noreturn]] void
hdlg_reset(void)
{
	cpu_idcache_wbinv_all();
	cpu_drain_writebuf();
	board_write(HDLG_PWR_CMD, HDLG_PWR_CMD_RESET);
	delay(1000000);
	printf("RESET FAILED!\n");
	// Spinning on the timer lets time go on.
	for (;;)
		delay(1000000);
}

const struct arm32_board hdlg_board = {"hdlg", hdlg_devmap, hdlg_size_memory, hdlg_cons_attach,
    hdlg_halt, hdlg_block, hdlg_reset,
    ARM32_BOARD_CONS_DEVMAP | ARM32_BOARD_PMF | ARM32_BOARD_RESET_NOFIQ |
	ARM32_BOARD_COLD_SHUTDOWN | ARM32_BOARD_COLD_HALTS,
    nullptr, nullptr, "rebooting...\n\r"};
ARM32_BOARD(hdlg_board);

} // namespace
