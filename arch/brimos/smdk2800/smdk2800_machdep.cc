// The SMDK2800's initarm: the CPU functions, the interrupt mask and the
// console; the fixed 32 MiB of SDRAM, the boot allocations from the area
// below the image, the kernel's tables and the switch to them, the VM
// system, and the boot flags from the two switches. Each step shows as a
// progress code on the GPIO byte. Also the console set-up, the PCI DMA
// tag and the board's reboot.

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
#include "sys/proc.h"
#include "sys/hook.h"
#include "sys/pmf.h"
#include "sys/termios.h"
#include "dev/cons.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/bootconfig.h"
#include "arch/arm/include/machdep.h"
#include "arch/arm/arm32/arm32_board.h"
#include "arch/arm/arm32/bus_space_access.h"
#include "arch/arm/s3c2xx0/s3c2800reg.h"
#include "arch/arm/s3c2xx0/s3c2800var.h"
#include "arch/arm/s3c2xx0/sscomvar.h"
#include "arch/brimos/smdk2800/smdk2800var.h"

int comcnspeed = 115200;
tcflag_t comcnmode = CREAD | CS8 | HUPCL;

const struct pmap_devmap smdk2800_devmap[] = {
	{SMDK2800_IO_VBASE, S3C2800_REGS_BASE, S3C2800_REGS_SIZE, VM_PROT_READ | VM_PROT_WRITE,
	    PTE_NOCACHE},
	{0, 0, 0, 0, 0},
};

struct arm32_dma_range smdk2800_dma_ranges[1];
struct arm32_bus_dma_tag smdk2800_bus_dma;

namespace {

// PCI masters see SDRAM at 0x80000000.
constexpr paddr_t PCI_SDRAM_OFFSET = 0x78000000;
// The port's message buffer, which keeps what it held across a reset.
constexpr u_int MSGBUF_PAGES = ARM32_MSGBUF_PAGES;
constexpr uint32_t PROGRESS_PA = S3C2800_GPIO_BASE + GPIO_PDATC;

// Before the kernel's tables the progress byte is reached by physical
// address.
bool progress_mapped;

void
alloc_tables(void)
{
	arm32_one_bank(SMDK2800_SDRAM_START, (psize_t)SMDK2800_SDRAM_PAGES * PAGE_SIZE);
	arm32_alloc_tables_down(SMDK2800_POOL_START, SMDK2800_POOL_END, 0, nullptr);
}

// The vector page's table, four for the kernel's window (the image and
// the boot allocations), four for its virtual memory.
const struct arm32_kernel_layout smdk2800_layout = {SMDK2800_IMAGE_PA - SMDK2800_SDRAM_START,
    0, PTE_NOCACHE, 4, 0, nullptr};

void
build_kernel_tables(void)
{
	arm32_map_kernel(&smdk2800_layout, smdk2800_devmap);
	arm32_free_after_image();
}

// Codes 2, 1, 0 and 7 as lwp0, the vectors, the handlers and the VM
// system's memory come in.
void
progress_stage(enum arm32_boot_stage st)
{
	static const int code[] = {2, 1, 0, 7};
	smdk2800_progress(code[st]);
}

// The switches read 0 while down: a switch down toggles its flag.
void
boot_flags(void)
{
	const uint32_t sw = ~bus_space_read_1(&s3c2xx0_bs_tag, SMDK2800_GPIO_VBASE, GPIO_PDATE);
	if (sw & 0x20)
		boothowto ^= RB_SINGLE;
	if (sw & 0x80)
		boothowto ^= RB_KDB;
}

// The chip's software reset; until it takes, the CPU waits.
[[noreturn]] void
smdk2800_reset(void)
{
	s3c2800_softreset();
	for (;;)
		hw_delay_ns(1000000);
}


} // namespace

void
smdk2800_progress(int code)
{
	const uint8_t bits = (uint8_t)(code & 7);
	if (!progress_mapped) {
		uint32_t v = 0;
		(void)hw_reg_read(PROGRESS_PA, 1, &v);
		(void)hw_reg_write(PROGRESS_PA, 1, (v & ~7u) | bits);
		return;
	}
	const uint8_t v = bus_space_read_1(&s3c2xx0_bs_tag, SMDK2800_GPIO_VBASE, GPIO_PDATC);
	bus_space_write_1(&s3c2xx0_bs_tag, SMDK2800_GPIO_VBASE, GPIO_PDATC,
	    (uint8_t)((v & ~7u) | bits));
}

vaddr_t
initarm(void *)
{
	smdk2800_progress(7);
	if (set_cpufuncs() != 0)
		panic("CPU not recognized!");

	smdk2800_progress(6);
	bs_early_pa = arm32_devmap_pa;
	pmap_devmap_register(smdk2800_devmap);
	progress_mapped = true;
	bus_space_write_4(&s3c2xx0_bs_tag, SMDK2800_INTCTL_VBASE, INTCTL_INTMSK, 0);
	s3c2xx0_intr_bootstrap(SMDK2800_INTCTL_VBASE);
	s3c2xx0_intr_mask_enables = true;
	consinit();

	smdk2800_progress(5);
	alloc_tables();
	smdk2800_progress(4);
	build_kernel_tables();
	smdk2800_progress(3);

	arm32_switch_tables();

	arm32_boot_vm_staged(0, progress_stage);
	cpu_reset_needs_v4_MMU_disable = 1;
	smdk2800_progress(6);

	boot_flags();
	static char bootargs[1] = "";
	arm32_boot_args(bootargs);
	return kernelstack.pv_va + USPACE;
}

// Once: later calls return at once, and a failed attach leaves it to the
// next call.
// The PCI bus's DMA tag: SDRAM as its masters see it.
struct arm32_bus_dma_tag *
s3c2800_pci_dma_init(void)
{
	smdk2800_dma_ranges[0].dr_sysbase = physical_start;
	smdk2800_dma_ranges[0].dr_busbase = physical_start + PCI_SDRAM_OFFSET;
	smdk2800_dma_ranges[0].dr_len = physical_end - physical_start;
	smdk2800_bus_dma = s3c2xx0_bus_dma;
	smdk2800_bus_dma._ranges = smdk2800_dma_ranges;
	smdk2800_bus_dma._nranges = 1;
	return &smdk2800_bus_dma;
}

namespace {

int
smdk2800_cons_attach(void)
{
	int pclk;
	s3c2800_clock_freq2(SMDK2800_CLKMAN_VBASE, nullptr, nullptr, &pclk);
	return s3c2800_sscom_cnattach(&s3c2xx0_bs_tag, 0, comcnspeed, pclk, comcnmode) != 0;
}

const struct arm32_board smdk2800_board = {"smdk2800", smdk2800_devmap, nullptr,
    smdk2800_cons_attach,
    nullptr, nullptr, smdk2800_reset, ARM32_BOARD_CONS_DEVMAP | ARM32_BOARD_PMF,
    nullptr, "rebooting...\n", "rebooting...\n"};
ARM32_BOARD(smdk2800_board);

} // namespace
