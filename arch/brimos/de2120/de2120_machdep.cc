// The DE2120's initarm: sizes memory, lays out the boot-time allocations
// and the kernel's page tables, brings up the console and the exception
// machinery, parses the boot arguments; and the board's way out (reboot,
// reset).
//
// Routines of subsystems this image may not hold are weak references:
// initarm calls what the image contains, in its place.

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
#include "arch/arm/marvell/mvsocreg.h"
#include "arch/arm/marvell/mvsocvar.h"
#include "arch/brimos/de2120/de2120var.h"
#include "ddb/ddb.h"
#include "sys/device.h"
#include "sys/hook.h"

paddr_t physical_start, physical_end;
paddr_t physical_freestart, physical_freeend;
u_int free_pages;
__attribute__((weak)) int physmem;	// the VM system may define it
// The kernel's first-level table (the pmap's test fixture brings its own).
__attribute__((weak)) pv_addr_t kernel_l1pt;
pv_addr_t kernel_pt_table[KERNEL_PT_COUNT];
pv_addr_t systempage, irqstack, abtstack, undstack, kernelstack;
paddr_t msgbufphys;
char *boot_args;
vaddr_t cpu_reset_address = 0xFFFF0000;

namespace {

char bootargs[255];

constexpr uint32_t DE2120_CONSADDR = 0xF1012000;
constexpr vaddr_t KERNEL_VM_BASE = 0xC1000000;
constexpr vaddr_t KERNEL_VM_END = 0xCD000000;
constexpr vaddr_t VECTOR_PAGE = 0xFFFF0000;
constexpr uint32_t MSGBUF_PAGES = 8;

} // namespace

void	set_stackptr(u_int, u_int);
// The debugger's, where the configuration has one.
#pragma weak db_machine_init

namespace {

// The SoC's registers, at the same address in every table.
const struct pmap_devmap marvell_devmap[] = {
	{DE2120_REGBASE, DE2120_REGBASE, 0x100000, VM_PROT_READ | VM_PROT_WRITE, PTE_NOCACHE},
	{0, 0, 0, 0, 0},
};

// n pages from the bottom of the free range; zeroed unless asked not to.
void
valloc_pages(pv_addr_t *pv, u_int npages, bool zero = true)
{
	pv->pv_pa = physical_freestart;
	physical_freestart += npages * PAGE_SIZE;
	if (physical_freestart > physical_freeend - L1_TABLE_SIZE)
		panic("initarm: out of memory");
	free_pages -= npages;
	pv->pv_va = KERNEL_BASE + pv->pv_pa - physical_start;
	pv->pv_size = npages * PAGE_SIZE;
	if (zero)
		memset((void *)pv->pv_va, 0, npages * PAGE_SIZE);
}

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

} // namespace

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
	physical_freestart = physical_start + (image_end - KERNEL_BASE);
	physical_freeend = physical_end;
	free_pages = (u_int)((physical_freeend - physical_freestart) / PAGE_SIZE);
	memset(&kernel_l1pt, 0, sizeof(kernel_l1pt));

	// The first-level table needs 16 KiB alignment: second-level table
	// pages fill the gap before it.
	size_t npt = 0;
	for (int round = 0; round < 10; round++) {
		if ((physical_freestart & (L1_TABLE_SIZE - 1)) == 0 && kernel_l1pt.pv_pa == 0)
			valloc_pages(&kernel_l1pt, L1_TABLE_SIZE / PAGE_SIZE);
		else if (npt < KERNEL_PT_COUNT)
			valloc_pages(&kernel_pt_table[npt++], 1);
	}
	if (kernel_l1pt.pv_pa == 0 || (kernel_l1pt.pv_pa & (L1_TABLE_SIZE - 1)) != 0)
		panic("initarm: Failed to align the kernel page directory");

	valloc_pages(&systempage, 1);
	systempage.pv_va = VECTOR_PAGE;
	valloc_pages(&irqstack, 1);
	valloc_pages(&abtstack, 1);
	valloc_pages(&undstack, 1);
	// lwp0's u-area; host frames need the whole of USPACE.
	valloc_pages(&kernelstack, UPAGES);
	// The message buffer keeps what it held across a reset: initmsgbuf
	// checks it and starts afresh only when it is not valid.
	pv_addr_t msgbuf;
	valloc_pages(&msgbuf, MSGBUF_PAGES, false);
	msgbufphys = msgbuf.pv_pa;
}

namespace {

// Steps 17-19: the kernel's own tables, and the switch to them.
void
build_kernel_tables(void)
{
	const vaddr_t l1 = kernel_l1pt.pv_va;

	pmap_link_l2pt(l1, 0xFFC00000, &kernel_pt_table[0]);
	for (int i = 0; i < 4; i++)
		pmap_link_l2pt(l1, KERNEL_BASE + (vaddr_t)i * 0x400000, &kernel_pt_table[1 + i]);
	for (int i = 0; i < 4; i++)
		pmap_link_l2pt(l1, KERNEL_VM_BASE + (vaddr_t)i * 0x400000, &kernel_pt_table[5 + i]);
	pmap_curmaxkvaddr = KERNEL_VM_BASE + 4 * 0x400000;

	const int rw = VM_PROT_READ | VM_PROT_WRITE;
	const vsize_t textsize = kernel_text_end() - KERNEL_BASE;
	const vsize_t totalsize = kernel_image_end() - KERNEL_BASE;
	pmap_map_chunk(l1, KERNEL_BASE, physical_start, textsize, rw, PTE_CACHE);
	pmap_map_chunk(l1, KERNEL_BASE + textsize, physical_start + textsize,
	    totalsize - textsize, rw, PTE_CACHE);
	pv_addr_t *const stacks[] = {&irqstack, &abtstack, &undstack, &kernelstack};
	for (pv_addr_t *pv : stacks)
		pmap_map_chunk(l1, pv->pv_va, pv->pv_pa, pv->pv_size, rw, PTE_CACHE);
	pmap_map_chunk(l1, kernel_l1pt.pv_va, kernel_l1pt.pv_pa, L1_TABLE_SIZE, rw,
	    PTE_PAGETABLE);
	for (pv_addr_t &pt : kernel_pt_table)
		pmap_map_chunk(l1, pt.pv_va, pt.pv_pa, PAGE_SIZE, rw, PTE_PAGETABLE);
	pmap_map_entry(l1, VECTOR_PAGE, systempage.pv_pa, rw, PTE_CACHE);
	pmap_devmap_bootstrap(l1, marvell_devmap);

	cpu_setttb((uint32_t)kernel_l1pt.pv_pa);
	cpu_tlb_flushID();
	cpu_domains(0x40000000);	// only the kernel's domain 15 from now on
}

} // namespace

vaddr_t
initarm(void *arg)
{
	// The SoC's registers, identity-mapped in the start-up table as in
	// every table after it.
	// The start-up table is reached through the kernel's map of RAM: low
	// addresses are the host's, not the board's.
	pmap_devmap_bootstrap(KERNEL_BASE + (hw_cp15_read(2, 0, 0, 0) & ~0x3fffu), marvell_devmap);
	mvsoc_bootstrap(DE2120_REGBASE);
	if (!is_accepted_model(mvsoc_model()))
		panic("unknown model...\n");
	orion_intr_bootstrap();
	nwindow = 8;
	nremap = 2;
	orion_getclks(DE2120_REGBASE);
	setup_pex_window(ORION_TAG_PEX0_MEM, 0x07FF, 0xE0000000);
	setup_pex_window(ORION_TAG_PEX0_IO, 0x000F, 0xF2000000);

	if (set_cpufuncs() != 0)
		panic("cpu not recognized!");
	cpu_domains(0x40000001);

	consinit();
	printf("\nZorvex/brimos (de2120) booting ...\n");

	copy_bootargs();
	de2120_size_memory();
	de2120_alloc_tables(kernel_image_end());

	build_kernel_tables();

	// kernel_main runs as lwp0, on the u-area just allocated.
	uvm_lwp_setuarea(&lwp0, kernelstack.pv_va);
	curcpu()->ci_curlwp = &lwp0;
	arm32_vector_init(VECTOR_PAGE, ARM_VEC_ALL);
	set_stackptr(0x12, (u_int)(irqstack.pv_va + PAGE_SIZE));	// IRQ mode
	set_stackptr(0x17, (u_int)(abtstack.pv_va + PAGE_SIZE));	// abort mode
	set_stackptr(0x1B, (u_int)(undstack.pv_va + PAGE_SIZE));	// undefined mode
	// The abort and undefined-instruction handlers the vectors call.
	arm_trap_init();
	undefined_init();

	uvm_setpagesize();
	uvm_page_physload(physical_freestart >> PAGE_SHIFT, physical_freeend >> PAGE_SHIFT,
	    physical_freestart >> PAGE_SHIFT, physical_freeend >> PAGE_SHIFT, 0);
	pmap_bootstrap(KERNEL_VM_BASE, KERNEL_VM_END);

	boot_args = bootargs;
	parse_mi_bootargs(boot_args);

	if (db_machine_init != nullptr)
		db_machine_init();
	if (boothowto & RB_KDB)
		cpu_Debugger();

	arm_device_register = marvell_device_register;
	return kernelstack.pv_va + USPACE;
}

void
cpu_reboot(int howto, char *bootstr)
{
	// Before autoconfiguration has finished nothing is worth saving.
	if (cold) {
		doshutdownhooks();
		printf("The operating system has halted.\r\n");
		printf("Please press any key to reboot.\r\n");
		cngetc();
		printf("rebooting...\r\n");
		marvell_system_reset();
	}

	if (!(howto & RB_NOSYNC))
		bootsync();
	(void)splhigh();
	if ((howto & (RB_DUMP | RB_HALT)) == RB_DUMP)
		dumpsys();
	doshutdownhooks();
	hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);

	if (howto & RB_HALT) {
		printf("The operating system has halted.\r\n");
		printf("Please press any key to reboot.\r\n");
		cngetc();
	}
	printf("rebooting...\r\n");
	marvell_system_reset();
}

void
marvell_system_reset(void)
{
	bus_space_write_4(&mvsoc_bs_tag, mlmb_base, 0x108, 0x4);	// reset-out: soft reset
	bus_space_write_4(&mvsoc_bs_tag, mlmb_base, 0x10C, 0x1);	// system soft reset
	cpu_reset();
}

void
cpu_reset(void)
{
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	// A panic in initarm may come before the CPU-function table is chosen.
	if (cpufuncs.cf_idcache_wbinv_all != nullptr)
		cpu_idcache_wbinv_all();
	hw_cp15_write(1, 0, 0, 0, 0x30);	// MMU and caches off
	if (cpu_reset_needs_v4_MMU_disable)
		hw_cp15_write(8, 0, 7, 0, 0);
	// Jumping to the boot ROM at cpu_reset_address starts the board anew.
	hw_reset(HW_RESET_WARM);
}
