// The ZT100's start-up code and initarm: its fixed RAM, its device window
// and its console over the port's start-up (arm32_boot.h); and the board's
// way out.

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
#include "arch/arm/include/trap.h"
#include "arch/arm/arm32/arm32_board.h"
#include "arch/brimos/zt100/zt100var.h"
#include "ddb/ddb.h"
#include "sys/device.h"
#include "sys/hook.h"

namespace {

char bootargs[1] = "";

// The device window, at the same address in every table.
const struct pmap_devmap zt100_devmap[] = {
	{ZT100_DEVBASE, ZT100_DEVBASE, 0x100000, VM_PROT_READ | VM_PROT_WRITE, PTE_NOCACHE},
	{0, 0, 0, 0, 0},
};

// The start-up table in 1 MiB sections: the whole space identity-mapped
// uncached, RAM cacheable, and RAM again at KERNEL_BASE.
const struct mmu_init_entry zt100_mmu_init_table[] = {
	{4096, 0x0000, 0x00000402},
	{ZT100_RAM_SIZE >> 20, 0x0000, 0x0000040A},
	{ZT100_RAM_SIZE >> 20, (KERNEL_BASE >> 20) * 4, 0x0000040A},
	{0, 0, 0},
};

// One bank of fixed size at 0.
void
alloc_tables(vaddr_t image_end)
{
	physical_start = 0;
	physical_end = ZT100_RAM_SIZE;
	physmem = (int)(ZT100_RAM_SIZE / PAGE_SIZE);
	bootconfig.dram_block_count = 1;
	bootconfig.dram_blocks[0].address = 0;
	bootconfig.dram_blocks[0].page_count = ZT100_RAM_SIZE / PAGE_SIZE;
	arm32_alloc_tables(image_end);
}

} // namespace

// The image's entry point, where the loader jumps.
extern "C" void
hw_kernel_start(uint32_t, uint32_t, uint32_t, uint32_t)
{
	arm32_mmu_init(zt100_mmu_init_table);
	start();
}

const paddr_t arm32_image_off = ZT100_IMAGE_PA;

vaddr_t
initarm(void *arg)
{
	pmap_devmap_bootstrap(KERNEL_BASE + (hw_cp15_read(2, 0, 0, 0) & ~0x3fffu), zt100_devmap);
	zt100_intr_init();
	if (set_cpufuncs() != 0)
		panic("cpu not recognized!");
	cpu_domains(0x40000001);

	alloc_tables(kernel_image_end());
	arm32_build_kernel_tables(zt100_devmap);
	arm32_boot_vm();
	// The console's accessors translate through the kernel's pmap.
	consinit();
	printf("\nZorvex/brimos (zt100) booting ...\n");
	arm32_boot_args(bootargs);
	return kernelstack.pv_va + USPACE;
}

namespace {

[[noreturn]] void
zt100_reset(void)
{
	cpu_reset();
}

const struct arm32_board zt100_board = {"zt100", zt100_devmap, nullptr, zt100_cons_attach,
    nullptr, nullptr, zt100_reset,
    ARM32_BOARD_PROMPT_CRLF | ARM32_BOARD_COLD_SHUTDOWN | ARM32_BOARD_NO_DUMP,
    nullptr, nullptr, "rebooting...\r\n"};
ARM32_BOARD(zt100_board);

} // namespace
