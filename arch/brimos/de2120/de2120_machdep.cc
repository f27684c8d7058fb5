// The DE2120's initarm: brings up the SoC and the console, sizes memory,
// and lays out the boot-time allocations, the kernel's tables and the
// exception machinery through the port's start-up (arm32_boot.h) over the
// SoC's register window; and the board's way out (reboot, reset).

#include "sys/types.h"
#include "sys/param.h"
#include "arch/arm/include/param.h"
#include "sys/systm.h"
#include "sys/reboot.h"
#include "sys/hw.h"
#include "sys/bus.h"
#include "sys/lwp.h"
#include "dev/cons.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/intr.h"
#include "arch/arm/include/bootconfig.h"
#include "arch/arm/include/machdep.h"
#include "arch/arm/arm32/arm32_board.h"
#include "arch/arm/include/trap.h"
#include "arch/arm/marvell/mvsocreg.h"
#include "arch/arm/marvell/mvsocvar.h"
#include "arch/brimos/de2120/de2120var.h"
#include "ddb/ddb.h"
#include "sys/device.h"
#include "sys/hook.h"

namespace {

char bootargs[255];

// The SoC's registers, at the same address in every table.
const struct pmap_devmap marvell_devmap[] = {
	{DE2120_REGBASE, DE2120_REGBASE, 0x100000, VM_PROT_READ | VM_PROT_WRITE, PTE_NOCACHE},
	{0, 0, 0, 0, 0},
};

// The PCI Express windows of the CPU: memory (128 MiB at 0xE0000000) and
// I/O (1 MiB at 0xF2000000).
void
setup_pex_window(int tag, uint32_t sizefield, uint32_t base)
{
	uint32_t target, attr;
	int n = mvsoc_target(tag, &target, &attr, nullptr, nullptr);
	if (n < 0 || n >= nwindow)
		return;
	uint32_t ctrl = (sizefield << 16) | (attr << 8) | ((target << 4) & 0xff) | 1;
	bus_space_write_4(&mvsoc_bs_tag, mlmb_base, MVSOC_MLMB_WCR(n), ctrl);
	bus_space_write_4(&mvsoc_bs_tag, mlmb_base, MVSOC_MLMB_WBR(n), base);
}

void
de2120_windows(void)
{
	setup_pex_window(ORION_TAG_PEX0_MEM, 0x07FF, 0xE0000000);
	setup_pex_window(ORION_TAG_PEX0_IO, 0x000F, 0xF2000000);
}

bool
is_accepted_model(uint16_t model)
{
	switch (model) {
	case MARVELL_ORION_1_88F1181:
	case MARVELL_ORION_2_88F1281:
	case MARVELL_ORION_1_88F5082:
	case MARVELL_ORION_1_88F5180N:
	case MARVELL_ORION_1_88F5181:
	case MARVELL_ORION_1_88F5182:
	case MARVELL_ORION_2_88F5281:
	case MARVELL_ORION_1_88F6082:
	case MARVELL_ORION_1_88F6183:
	case MARVELL_ORION_1_88W8660:
		return true;
	}
	return false;
}

// The boot-argument string the loader left at the address of its fourth
// word, kept in the kernel's own buffer (always ended by a NUL).
void
copy_bootargs(void)
{
	bootargs[0] = '\0';
	if (u_boot_args[3] == 0)
		return;
	uint32_t pa = u_boot_args[3];
	for (size_t i = 0; i + 1 < sizeof(bootargs); i++) {
		char c;
		hw_phys_read(pa + (uint32_t)i, &c, 1);
		bootargs[i] = c;
		if (c == '\0')
			return;
	}
	bootargs[sizeof(bootargs) - 1] = '\0';
}

const struct marvell_board de2120_board = {
	is_accepted_model, orion_intr_bootstrap, orion_getclks, 8, 2, de2120_windows,
	"\nZorvex/brimos (de2120) booting ...\n",
};

} // namespace

__attribute__((weak)) const struct marvell_board *
marvell_board_params(void)
{
	return &de2120_board;
}

void
de2120_size_memory(void)
{
	bootconfig.dram_block_count = 0;
	physmem = 0;
	physical_end = 0;
	for (int cs = MARVELL_TAG_SDRAM_CS0; cs <= MARVELL_TAG_SDRAM_CS3; cs++) {
		uint32_t base, size;
		mvsoc_target(cs, nullptr, nullptr, &base, &size);
		if (size == 0)
			continue;
		// The memory description has room for two banks; what a third
		// holds stays unused rather than overrunning it.
		if (bootconfig.dram_block_count == DRAM_BLOCKS) {
			printf("initarm: SDRAM chip select %d ignored\n", cs);
			continue;
		}
		uint32_t n = bootconfig.dram_block_count;
		bootconfig.dram_blocks[n].address = base;
		bootconfig.dram_blocks[n].page_count = size / PAGE_SIZE;
		if (base != physical_end)
			panic("memory hole not support");
		physical_end = (paddr_t)base + size;
		physmem += (int)(size / PAGE_SIZE);
		bootconfig.dram_block_count++;
	}
}

void
de2120_alloc_tables(vaddr_t image_end)
{
	physical_start = bootconfig.dram_blocks[0].address;
	arm32_alloc_tables(image_end);
}

vaddr_t
initarm(void *arg)
{
	// The SoC's registers, identity-mapped in the start-up table as in
	// every table after it.
	// The start-up table is reached through the kernel's map of RAM: low
	// addresses are the host's, not the board's.
	pmap_devmap_bootstrap(KERNEL_BASE + (hw_cp15_read(2, 0, 0, 0) & ~0x3fffu), marvell_devmap);
	const struct marvell_board *board = marvell_board_params();
	mvsoc_bootstrap(DE2120_REGBASE);
	if (!(*board->accepts)(mvsoc_model()))
		panic("unknown model...\n");
	(*board->intr_bootstrap)();
	nwindow = board->nwindow;
	nremap = board->nremap;
	(*board->getclks)(DE2120_REGBASE);
	if (board->windows != nullptr)
		(*board->windows)();

	if (set_cpufuncs() != 0)
		panic("cpu not recognized!");
	cpu_domains(0x40000001);

	consinit();
	if (board->banner != nullptr)
		printf("%s", board->banner);

	copy_bootargs();
	de2120_size_memory();
	de2120_alloc_tables(kernel_image_end());

	arm32_build_kernel_tables(marvell_devmap);
	arm32_boot_vm();
	arm32_boot_args(bootargs);

	arm_device_register = marvell_device_register;
	return kernelstack.pv_va + USPACE;
}


void
marvell_system_reset(void)
{
	bus_space_write_4(&mvsoc_bs_tag, mlmb_base, 0x108, 0x4);	// reset-out: soft reset
	bus_space_write_4(&mvsoc_bs_tag, mlmb_base, 0x10C, 0x1);	// system soft reset
	cpu_reset();
}

namespace {

const struct arm32_board de2120_board_record = {"de2120", marvell_devmap, de2120_size_memory,
    de2120_cons_attach, nullptr, nullptr, marvell_system_reset, ARM32_BOARD_PROMPT_CRLF, nullptr,
    "rebooting...\r\n", "rebooting...\r\n"};
ARM32_BOARD(de2120_board_record);

} // namespace
