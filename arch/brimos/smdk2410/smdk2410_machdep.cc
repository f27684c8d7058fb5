// The SMDK2410's initarm: the memory controller for the Ethernet chip's
// bank, the CPU functions, the device windows, the interrupt mask and the
// console; the fixed 32 MiB of SDRAM, the boot allocations from the area
// below the image, the kernel's tables and the switch to them, the VM
// system, and the boot flags from the buttons. Each step shows on the
// LEDs. Also the console set-up, the DMA range and the board's reboot.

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
#include "arch/arm/s3c2xx0/s3c2410reg.h"
#include "arch/arm/s3c2xx0/s3c2xx0var.h"
#include "arch/arm/s3c2xx0/sscomvar.h"
#include "arch/brimos/smdk2410/smdk2410var.h"

int comcnspeed = 115200;
tcflag_t comcnmode = CREAD | CS8 | HUPCL;

#define DEVMAP_ENTRY(va, pa) \
	{(va), (pa), 0x100000, VM_PROT_READ | VM_PROT_WRITE, PTE_NOCACHE}

const struct pmap_devmap smdk2410_devmap[] = {
	DEVMAP_ENTRY(SMDK2410_GPIO_VBASE, S3C2410_GPIO_BASE),
	DEVMAP_ENTRY(SMDK2410_INTCTL_VBASE, S3C2410_INTCTL_BASE),
	DEVMAP_ENTRY(SMDK2410_CLKMAN_VBASE, S3C2410_CLKMAN_BASE),
	DEVMAP_ENTRY(SMDK2410_UART_VBASE, S3C2410_UART0_BASE),
	{0, 0, 0, 0, 0},
};

#undef DEVMAP_ENTRY

namespace {

// The port's message buffer, which keeps what it held across a reset.
constexpr u_int MSGBUF_PAGES = ARM32_MSGBUF_PAGES;

// Before the kernel's tables the LEDs are reached by physical address.
bool leds_mapped;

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

// The first pass whose area top leaves a 16 KiB aligned table takes the
// first-level table, the others the second-level ones; then the vector
// page, the mode stacks, lwp0's u-area and the message buffer.
void
alloc_tables(void)
{
	arm32_one_bank(SMDK2410_SDRAM_START, (psize_t)SMDK2410_SDRAM_PAGES * PAGE_SIZE);
	physical_freestart = SMDK2410_POOL_START;
	physical_freeend = SMDK2410_POOL_END;
	free_pages = (u_int)((SMDK2410_POOL_END - SMDK2410_POOL_START) / PAGE_SIZE);
	memset(&kernel_l1pt, 0, sizeof(kernel_l1pt));
	memset(kernel_pt_table, 0, sizeof(kernel_pt_table));

	size_t npt = 0;
	for (int pass = 0; pass < KERNEL_PT_COUNT + 1; pass++) {
		if (((physical_freeend - L1_TABLE_SIZE) & (L1_TABLE_SIZE - 1)) == 0 &&
		    kernel_l1pt.pv_pa == 0)
			valloc_pages(&kernel_l1pt, L1_TABLE_SIZE / PAGE_SIZE);
		else if (npt < KERNEL_PT_COUNT)
			valloc_pages(&kernel_pt_table[npt++], 1);
	}
	if (kernel_l1pt.pv_pa == 0 || (kernel_l1pt.pv_pa & (L1_TABLE_SIZE - 1)) != 0)
		panic("initarm: Failed to align the kernel page directory\n");

	valloc_pages(&systempage, 1);
	systempage.pv_va = 0;
	valloc_pages(&irqstack, 1);
	valloc_pages(&abtstack, 1);
	valloc_pages(&undstack, 1);
	// lwp0's u-area; host frames need the whole of USPACE.
	valloc_pages(&kernelstack, UPAGES);
	pv_addr_t msgbuf;
	valloc_pages(&msgbuf, MSGBUF_PAGES, false);
	msgbufphys = msgbuf.pv_pa;
}

void
led_before_pmap(void)
{
	smdk2410_led(8);
}

// A button held (its bit reads 0) toggles its flag.
void
boot_flags(void)
{
	const uint32_t f = bus_space_read_4(&s3c2xx0_bs_tag, SMDK2410_GPIO_VBASE, GPIO_PFDAT);
	if ((f & 0x1) == 0)
		boothowto ^= RB_SINGLE;
	if ((f & 0x4) == 0)
		boothowto ^= RB_KDB;
}

// The watchdog resets the chip when its count runs out; until then the
// CPU waits.
[[noreturn]] void
smdk2410_reset(void)
{
	s3c2410_softreset();
	for (;;)
		hw_delay_ns(1000000);
}


} // namespace

void
smdk2410_led(int step)
{
	const uint32_t bits = ((uint32_t)step & 0xf) << 4;
	if (!leds_mapped) {
		uint32_t v = 0;
		(void)hw_reg_read(S3C2410_GPIO_BASE + GPIO_PFDAT, 4, &v);
		(void)hw_reg_write(S3C2410_GPIO_BASE + GPIO_PFDAT, 4, (v & ~0xf0u) | bits);
		return;
	}
	const uint32_t v = bus_space_read_4(&s3c2xx0_bs_tag, SMDK2410_GPIO_VBASE, GPIO_PFDAT);
	bus_space_write_4(&s3c2xx0_bs_tag, SMDK2410_GPIO_VBASE, GPIO_PFDAT, (v & ~0xf0u) | bits);
}

vaddr_t
initarm(void *)
{
	smdk2410_led(1);
	// Wait and byte enables on banks 2 and 3; the Ethernet chip's bank
	// 3 at 14 clocks an access.
	uint32_t bwscon = 0;
	(void)hw_reg_read(S3C2410_MEMCTL_BASE + MEMCTL_BWSCON, 4, &bwscon);
	(void)hw_reg_write(S3C2410_MEMCTL_BASE + MEMCTL_BWSCON, 4, bwscon | 0x0000cc00);
	(void)hw_reg_write(S3C2410_MEMCTL_BASE + MEMCTL_BANKCON3, 4, 0x00000f00);

	if (set_cpufuncs() != 0)
		panic("cpu not recognized!");

	smdk2410_led(2);
	bs_early_pa = arm32_devmap_pa;
	const vaddr_t startup_l1 = KERNEL_BASE +
	    ((hw_cp15_read(2, 0, 0, 0) & ~0x3fffu) - SMDK2410_SDRAM_START);
	pmap_devmap_bootstrap(startup_l1, smdk2410_devmap);
	pmap_devmap_register(smdk2410_devmap);
	leds_mapped = true;

	smdk2410_led(3);
	bus_space_write_4(&s3c2xx0_bs_tag, SMDK2410_INTCTL_VBASE, INTCTL_INTMSK, 0xffffffff);
	s3c2xx0_intr_bootstrap(SMDK2410_INTCTL_VBASE);
	consinit();

	smdk2410_led(4);
	alloc_tables();
	// The low vectors; the image 2 MiB into the kernel's window.
	arm32_build_window_tables(smdk2410_devmap, 0, SMDK2410_IMAGE_PA - SMDK2410_SDRAM_START,
	    PTE_NOCACHE);
	smdk2410_led(5);

	smdk2410_led(6);
	cpu_domains(0x40000001);
	cpu_setttb((uint32_t)kernel_l1pt.pv_pa);
	cpu_tlb_flushID();
	cpu_domains(0x40000000);

	smdk2410_led(7);
	arm32_boot_vm_at(0, led_before_pmap);
	cpu_reset_needs_v4_MMU_disable = 1;

	smdk2410_led(9);
	boot_flags();
	static char bootargs[1] = "";
	arm32_boot_args(bootargs);
	smdk2410_led(10);
	return kernelstack.pv_va + USPACE;
}

namespace {

int
smdk2410_cons_attach(void)
{
	int pclk;
	s3c24x0_clock_freq2(SMDK2410_CLKMAN_VBASE, nullptr, nullptr, &pclk);
	return s3c2410_sscom_cnattach(&s3c2xx0_bs_tag, 0, comcnspeed, pclk, comcnmode) != 0;
}

const struct arm32_board smdk2410_board = {"smdk2410", smdk2410_devmap, nullptr,
    smdk2410_cons_attach,
    nullptr, nullptr, smdk2410_reset, ARM32_BOARD_PMF,
    nullptr, "rebooting...\n", "rebooting...\n"};
ARM32_BOARD(smdk2410_board);

} // namespace
