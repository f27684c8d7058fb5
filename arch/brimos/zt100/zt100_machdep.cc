// The ZT100's start-up code and initarm: entered from the loader with the
// MMU off, it maps RAM and the device window, brings up the console and the
// exception machinery and runs the kernel on its own stacks; and the
// board's way out.

#include "sys/types.h"
#include "sys/param.h"
#include "arch/arm/include/param.h"
#include "arch/arm/include/vmparam.h"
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
#include "arch/brimos/zt100/zt100var.h"
#include "ddb/ddb.h"
#include "sys/device.h"
#include "sys/hook.h"

paddr_t physical_start, physical_end;
paddr_t physical_freestart, physical_freeend;
u_int free_pages;
__attribute__((weak)) int physmem;
__attribute__((weak)) pv_addr_t kernel_l1pt;
pv_addr_t kernel_pt_table[KERNEL_PT_COUNT];
pv_addr_t systempage, irqstack, abtstack, undstack, kernelstack;
paddr_t msgbufphys;
char *boot_args;
vaddr_t cpu_reset_address = 0xFFFF0000;

void	set_stackptr(u_int, u_int);
// The debugger's, where the configuration has one.
#pragma weak db_machine_init
#pragma weak cpu_Debugger

namespace {

constexpr uint32_t STARTUP_L1 = 0x4000;
constexpr vaddr_t KERNEL_VM_END = KERNEL_VM_BASE + KERNEL_VM_SIZE;
constexpr vaddr_t VECTOR_PAGE = 0xFFFF0000;
constexpr uint32_t MSGBUF_PAGES = 8;

char bootargs[1] = "";

// The device window, at the same address in every table.
const struct pmap_devmap zt100_devmap[] = {
	{ZT100_DEVBASE, ZT100_DEVBASE, 0x100000, VM_PROT_READ | VM_PROT_WRITE, PTE_NOCACHE},
	{0, 0, 0, 0, 0},
};

constexpr size_t SVCSTK_SIZE = 32 * 1024;
alignas(16) char svcstk[SVCSTK_SIZE];
uint64_t loader_ctx[HW_CTX_WORDS];
uint64_t svc_ctx[HW_CTX_WORDS];
uint64_t main_ctx[HW_CTX_WORDS];

// The start-up table in 1 MiB sections: the whole space identity-mapped
// uncached, RAM cacheable, and RAM again at KERNEL_BASE.
void
mmu_init(void)
{
	for (uint32_t i = 0; i < 4096; i++) {
		uint32_t desc = (i << 20) | 0x402;
		if (i < ZT100_RAM_SIZE >> 20)
			desc |= 0x8;
		hw_phys_write(STARTUP_L1 + i * 4, &desc, 4);
	}
	for (uint32_t i = 0; i < ZT100_RAM_SIZE >> 20; i++) {
		uint32_t desc = (i << 20) | 0x40A;
		hw_phys_write(STARTUP_L1 + ((KERNEL_BASE >> 20) + i) * 4, &desc, 4);
	}
	hw_cp15_write(2, 0, 0, 0, STARTUP_L1);
	hw_cp15_write(8, 0, 7, 0, 0);
	hw_cp15_write(7, 0, 6, 0, 0);
	hw_cp15_write(7, 0, 10, 4, 0);
	hw_cp15_write(3, 0, 0, 0, 0x40000001);
	hw_cp15_write(1, 0, 0, 0, hw_cp15_read(1, 0, 0, 0) | 0x100 | 0x1);
	(void)hw_cp15_read(2, 0, 0, 0);
}

void
start_main(void *)
{
	kernel_main();
	panic("main() returned");
}

void
start_svc(void *)
{
	vaddr_t sp = initarm(nullptr);
	hw_ctx_init(main_ctx, (void *)(sp - USPACE), USPACE, start_main, nullptr);
	hw_ctx_switch(svc_ctx, main_ctx);
	panic("start: boot stack resumed");
}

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

void
alloc_tables(vaddr_t image_end)
{
	physical_start = 0;
	physical_end = ZT100_RAM_SIZE;
	physmem = (int)(ZT100_RAM_SIZE / PAGE_SIZE);
	bootconfig.dram_block_count = 1;
	bootconfig.dram_blocks[0].address = 0;
	bootconfig.dram_blocks[0].page_count = ZT100_RAM_SIZE / PAGE_SIZE;
	physical_freestart = physical_start + (image_end - KERNEL_BASE);
	physical_freeend = physical_end;
	free_pages = (u_int)((physical_freeend - physical_freestart) / PAGE_SIZE);
	memset(&kernel_l1pt, 0, sizeof(kernel_l1pt));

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
	valloc_pages(&kernelstack, UPAGES);
	pv_addr_t msgbuf;
	valloc_pages(&msgbuf, MSGBUF_PAGES, false);
	msgbufphys = msgbuf.pv_pa;
}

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
	pmap_devmap_bootstrap(l1, zt100_devmap);

	cpu_setttb((uint32_t)kernel_l1pt.pv_pa);
	cpu_tlb_flushID();
	cpu_domains(0x40000000);
}

} // namespace

// The image's entry point, where the loader jumps.
extern "C" void
hw_kernel_start(uint32_t, uint32_t, uint32_t, uint32_t)
{
	mmu_init();
	hw_ctx_init(svc_ctx, svcstk, sizeof(svcstk), start_svc, nullptr);
	hw_ctx_switch(loader_ctx, svc_ctx);
	for (;;)
		continue;
}

extern "C" char __executable_start[], etext[], end[];

vaddr_t
kernel_text_end(void)
{
	return round_page(KERNEL_BASE + ZT100_IMAGE_PA + (vaddr_t)(etext - __executable_start));
}

vaddr_t
kernel_image_end(void)
{
	const vaddr_t end_va = round_page(KERNEL_BASE + ZT100_IMAGE_PA +
	    (vaddr_t)(end - __executable_start));
	const vaddr_t limit = KERNEL_VM_BASE - 0x100000;
	return end_va > limit && kernel_text_end() <= limit ? limit : end_va;
}

vaddr_t
initarm(void *arg)
{
	pmap_devmap_bootstrap(KERNEL_BASE + (hw_cp15_read(2, 0, 0, 0) & ~0x3fffu), zt100_devmap);
	zt100_intr_init();
	if (set_cpufuncs() != 0)
		panic("cpu not recognized!");
	cpu_domains(0x40000001);

	alloc_tables(kernel_image_end());
	build_kernel_tables();

	uvm_lwp_setuarea(&lwp0, kernelstack.pv_va);
	curcpu()->ci_curlwp = &lwp0;
	arm32_vector_init(VECTOR_PAGE, ARM_VEC_ALL);
	set_stackptr(0x12, (u_int)(irqstack.pv_va + PAGE_SIZE));
	set_stackptr(0x17, (u_int)(abtstack.pv_va + PAGE_SIZE));
	set_stackptr(0x1B, (u_int)(undstack.pv_va + PAGE_SIZE));
	arm_trap_init();
	undefined_init();

	uvm_setpagesize();
	uvm_page_physload(physical_freestart >> PAGE_SHIFT,
	    physical_freeend >> PAGE_SHIFT, physical_freestart >> PAGE_SHIFT,
	    physical_freeend >> PAGE_SHIFT, 0);
	pmap_bootstrap(KERNEL_VM_BASE, KERNEL_VM_END);
	// The console's accessors translate through the kernel's pmap.
	consinit();
	printf("\nZorvex/brimos (zt100) booting ...\n");

	boot_args = bootargs;
	parse_mi_bootargs(boot_args);
	if (db_machine_init != nullptr)
		db_machine_init();
	if ((boothowto & RB_KDB) && cpu_Debugger != nullptr)
		cpu_Debugger();
	return kernelstack.pv_va + USPACE;
}

void
cpu_reboot(int howto, char *bootstr)
{
	if (!cold && !(howto & RB_NOSYNC))
		bootsync();
	(void)splhigh();
	doshutdownhooks();
	hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
	if (howto & RB_HALT) {
		printf("The operating system has halted.\r\n");
		printf("Please press any key to reboot.\r\n");
		cngetc();
	}
	printf("rebooting...\r\n");
	cpu_reset();
}

void
cpu_reset(void)
{
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	if (cpufuncs.cf_idcache_wbinv_all != nullptr)
		cpu_idcache_wbinv_all();
	hw_cp15_write(1, 0, 0, 0, 0x30);
	hw_reset(HW_RESET_WARM);
}
