// The Integrator's start-up code and initarm: the core checks, the
// start-up section map with the system bus's window, the memory size from
// the core module, the early console on UART 0 through that window, the
// kernel's tables over the port's start-up (arm32_boot.h) with the
// device map, and the final console through it. Also the console set-up
// and the reset through the system controller.

#include "sys/types.h"
#include "sys/param.h"
#include "arch/arm/include/param.h"
#include "sys/systm.h"
#include "sys/reboot.h"
#include "sys/hw.h"
#include "sys/bus.h"
#include "dev/cons.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/bootconfig.h"
#include "arch/arm/include/machdep.h"
#include "arch/arm/arm32/arm32_board.h"
#include "arch/arm/arm32/bus_space_access.h"
#include "arch/arm/ifpga/ifpgareg.h"
#include "arch/arm/ifpga/ifpgavar.h"
#include "arch/arm/ifpga/plcom_ifpga.h"
#include "dev/ic/plcomvar.h"
#include "arch/brimos/integrator/integratorvar.h"

namespace {

#define DEVMAP_ENTRY(va, pa, size) \
	{(va), (pa), (size), VM_PROT_READ | VM_PROT_WRITE, PTE_NOCACHE}

const struct pmap_devmap integrator_devmap[] = {
	DEVMAP_ENTRY(IFPGA_UART0_VBASE, IFPGA_BASE + IFPGA_UART0_OFF, 0x100000),
	DEVMAP_ENTRY(IFPGA_UART1_VBASE, IFPGA_BASE + IFPGA_UART1_OFF, 0x100000),
	DEVMAP_ENTRY(0xFE000000, 0x60000000, 0x01000000),
	DEVMAP_ENTRY(0xFF000000, 0x61000000, 0x01000000),
	{0, 0, 0, 0, 0},
};

#undef DEVMAP_ENTRY

// Coprocessor 15 as the start code drives it.
enum : uint32_t {
	CP15_ID = 0,
	// Kernel read/write, uncached.
	STARTUP_SECTION = 0x402,
	UART_FR_TXFE = 0x80,
};

// Until the kernel's tables are on, handles in the start-up window reach
// the bus through its formula; after, the device map's windows through
// the map.
bool kernel_tables_on;

bool
integrator_early_pa(vaddr_t va, paddr_t *pa)
{
	if (kernel_tables_on) {
		for (const struct pmap_devmap *d = integrator_devmap; d->pd_size != 0; d++)
			if (va - d->pd_va < d->pd_size) {
				*pa = d->pd_pa + (va - d->pd_va);
				return true;
			}
		return false;
	}
	const vaddr_t off = va - INTEGRATOR_BUS_VBASE;
	if (off >= (vaddr_t)INTEGRATOR_BUS_REGIONS << 20)
		return false;
	*pa = IFPGA_BASE + (off >> 20) * 0x01000000 + (off & 0xFFFFF);
	return true;
}

// The early prints, by the UART's bus address with the MMU off.
void
startup_puts(const char *s)
{
	const uint32_t uart = IFPGA_BASE + IFPGA_UART0_OFF;
	for (; *s != '\0'; s++) {
		(void)hw_reg_write(uart + 0x00, 4, (uint8_t)*s);
		uint32_t fr = 0;
		do {
			if (hw_reg_read(uart + 0x18, 4, &fr) != 0)
				break;
		} while ((fr & UART_FR_TXFE) == 0);
	}
}

[[noreturn]] void
startup_stop(void)
{
	// The start-up loops for ever: here until the machine has nothing
	// left to wait for.
	for (;;)
		hw_idle();
}

void
integrator_mmu_init(void)
{
	const uint32_t l1 = INTEGRATOR_STARTUP_L1;
	auto put = [l1](uint32_t va, uint32_t desc) {
		hw_phys_write(l1 + (va >> 20) * 4, &desc, 4);
	};
	for (uint32_t i = 0; i < 4096; i++)
		put(i << 20, (i << 20) | STARTUP_SECTION);
	// The kernel window: the Part's 63 MiB, or the image's span when
	// it is longer.
	const uint32_t span = (uint32_t)((kernel_image_end() - KERNEL_BASE + 0xFFFFF) >> 20) + 1;
	const uint32_t n = span > INTEGRATOR_STARTUP_KERNEL_SECTIONS ? span :
	    INTEGRATOR_STARTUP_KERNEL_SECTIONS;
	for (uint32_t i = 0; i < n; i++)
		put(KERNEL_BASE + (i << 20), (i << 20) | STARTUP_SECTION);
	for (uint32_t i = 0; i < INTEGRATOR_BUS_REGIONS; i++)
		put(INTEGRATOR_BUS_VBASE + (i << 20), (IFPGA_BASE + i * 0x01000000) | STARTUP_SECTION);

	hw_cp15_write(CP15_TTB, 0, 0, 0, l1);
	hw_cp15_write(CP15_TLB, 0, 7, 0, 0);		// invalidate the TLBs
	hw_cp15_write(CP15_CACHE, 0, 6, 0, 0);		// invalidate the D cache
	hw_cp15_write(CP15_DACR, 0, 0, 0, 1);		// domain 0: client
	hw_cp15_write(CP15_CTRL, 0, 0, 0, hw_cp15_read(CP15_CTRL, 0, 0, 0) | CTRL_MMU);
	(void)hw_cp15_read(CP15_TTB, 0, 0, 0);
}

// The early console on UART 0 through the start-up window.
struct bus_space ifpga_early_tag;
struct plcom_instance ifpga_pi0 = {
	PLCOM_TYPE_PL010, 0, 0, nullptr, 0, IFPGA_BASE + IFPGA_UART0_OFF, IFPGA_UART_SIZE,
};
struct plcom_instance ifpga_pi1 = {
	PLCOM_TYPE_PL010, 0, 0, nullptr, 0, IFPGA_BASE + IFPGA_UART0_OFF, IFPGA_UART_SIZE,
};

// The PCI configuration window covers the top 16 MiB, the high vectors'
// place: the vectors are low, the first second-level table at virtual 0
// with the vector page in it.
void
integrator_low_vectors(void)
{
	const vaddr_t l1 = kernel_l1pt.pv_va;
	memset((void *)kernel_pt_table[0].pv_va, 0, PAGE_SIZE);
	pmap_link_l2pt(l1, 0x00000000, &kernel_pt_table[0]);
	pmap_map_entry(l1, 0, systempage.pv_pa, VM_PROT_READ | VM_PROT_WRITE, PTE_NOCACHE);
	systempage.pv_va = 0;
	cpu_tlb_flushID();
}

inline uint32_t
cm_read(uint32_t reg)
{
	return bs_reg_read(INTEGRATOR_BUS_VBASE + IFPGA_CM_OFF + reg, 4);
}

} // namespace

bool
integrator_core_ok(void)
{
	uint32_t proc = 0;
	if (hw_reg_read(IFPGA_BASE + IFPGA_CM_OFF + IFPGA_CM_PROC, 4, &proc) != 0 || proc != 0) {
		startup_puts("Core has no cp15\r\n");
		return false;
	}
	const uint32_t arch = (hw_cp15_read(CP15_ID, 0, 0, 0) >> 8) & 0xF;
	if (arch != 2 && arch != 3) {
		startup_puts("Core has no MMU\r\n");
		return false;
	}
	return true;
}

uint32_t
integrator_sdram_size(uint32_t cm_sdram, uint32_t start)
{
	switch ((cm_sdram >> 2) & 7) {
	case 0:
		return 16u << 20;
	case 1:
		return 32u << 20;
	case 2:
		return 64u << 20;
	case 3:
		return 128u << 20;
	case 4:
		return 0x10000000u - start;
	default:
		printf("CM_SDRAM retuns unknown value, using 16M\n");
		return 16u << 20;
	}
}

// The image's entry point, where the loader jumps with the MMU off (its
// first register unused).
extern "C" void
hw_kernel_start(uint32_t, uint32_t, uint32_t, uint32_t)
{
	if (!integrator_core_ok())
		startup_stop();
	integrator_mmu_init();
	start();
}

const paddr_t arm32_image_off = INTEGRATOR_KERNEL_BASE_PHYS;

vaddr_t
initarm(void *)
{
	if (set_cpufuncs() != 0)
		panic("CPU not recognized!");
	bs_early_pa = integrator_early_pa;
	// The board's console runs at 38400, eight bits.
	plcomcnspeed = 38400;
	plcomcnmode = CS8 | CREAD;

	// The early console: UART 0 through the start-up window.
	ifpga_create_io_bs_tag(&ifpga_early_tag,
	    (void *)(uintptr_t)(INTEGRATOR_BUS_VBASE + (IFPGA_UART0_OFF >> 24) * 0x100000));
	ifpga_pi0.pi_iot = &ifpga_early_tag;
	// The window is mapped already: the handle is its base.
	(void)bus_space_map(&ifpga_early_tag, 0, IFPGA_UART_SIZE, 0, &ifpga_pi0.pi_ioh);
	if (plcomcnattach(&ifpga_pi0, plcomcnspeed, IFPGA_UART_CLK, plcomcnmode, 0) != 0)
		panic("can't init serial console");

	// The memory from the core module: one block, DMA-capable.
	physical_start = cm_read(IFPGA_CM_STAT) & 0x00FF0000;
	const uint32_t size = integrator_sdram_size(cm_read(IFPGA_CM_SDRAM), physical_start);
	memset(&bootconfig, 0, sizeof(bootconfig));
	bootconfig.dram_block_count = 1;
	bootconfig.dram_blocks[0].address = physical_start;
	bootconfig.dram_blocks[0].page_count = size / PAGE_SIZE;
	bootconfig.dram_blocks[0].block_flags = 3;
	physical_end = physical_start + size;
	physmem = (int)(size / PAGE_SIZE);

	arm32_alloc_owner = "initarm";
	arm32_alloc_tables(kernel_image_end());
	arm32_build_kernel_tables(integrator_devmap);
	kernel_tables_on = true;
	integrator_low_vectors();

	// The final console: the same UART through the device map.
	plcomcndetach();
	consinit();

	arm32_boot_vm_at(0, nullptr);
	ifpga_intr_init();
	// The loader hands no arguments on.
	static char bootargs[1] = "";
	arm32_boot_args(bootargs);
	return kernelstack.pv_va + USPACE;
}

namespace {

// The system controller resets the board a moment after the write; a
// board that stays is reset as the port's start-up does it.
void
integrator_reset(void)
{
	ifpga_reset();
	hw_delay_ns(1000000);
	cpu_reset();
}

} // namespace

namespace {

int
integrator_cons_attach(void)
{
	ifpga_pi1.pi_iot = ifpga_uart_console_tag(0);
	(void)bus_space_map(ifpga_pi1.pi_iot, 0, IFPGA_UART_SIZE, 0, &ifpga_pi1.pi_ioh);
	if (plcomcnattach(&ifpga_pi1, plcomcnspeed, IFPGA_UART_CLK, plcomcnmode, 0) != 0)
		panic("can't init serial console");
	return 0;
}

const struct arm32_board integrator_board = {"integrator", integrator_devmap, nullptr,
    integrator_cons_attach,
    nullptr, nullptr, integrator_reset, 0,
    nullptr, "rebooting...\n", "rebooting...\n"};
ARM32_BOARD(integrator_board);

} // namespace
