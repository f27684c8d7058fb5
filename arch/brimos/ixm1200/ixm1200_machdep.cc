// The IXM1200's initarm, step by step on the console: the CPU functions,
// the one SDRAM block, the symbol table's size, the boot allocations from
// the bottom of SDRAM (below the image), the kernel's tables and the
// switch to them, the exception set-up, the VM system, the interrupts and
// the cache-clean window. Also the console set-up and the reboot.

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
#include "sys/ksyms.h"
#include "sys/exec_elf.h"
#include "dev/cons.h"
#include "lib/libkern/libkern.h"
#include "uvm/uvm_extern.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/cpufunc_sa1.h"
#include "arch/arm/include/bootconfig.h"
#include "arch/arm/include/machdep.h"
#include "arch/arm/arm32/arm32_board.h"
#include "arch/arm/include/trap.h"
#include "arch/arm/arm32/arm32_boot.h"
#include "arch/arm/arm32/bus_space_access.h"
#include "arch/arm/ixp12x0/ixp12x0reg.h"
#include "arch/arm/ixp12x0/ixp12x0var.h"
#include "arch/brimos/ixm1200/ixm1200var.h"

#define DEVMAP_ENTRY(va, pa, size) \
	{(va), (pa), (size), VM_PROT_READ | VM_PROT_WRITE, PTE_NOCACHE}

const struct pmap_devmap ixm1200_devmap[] = {
	DEVMAP_ENTRY(IXP12X0_SYS_VBASE, IXP12X0_SYS_HWBASE, IXP12X0_SYS_SIZE),
	DEVMAP_ENTRY(IXP12X0_PCI_VBASE, IXP12X0_PCI_HWBASE, IXP12X0_PCI_SIZE),
	DEVMAP_ENTRY(IXP12X0_PCI_IO_VBASE, IXP12X0_PCI_IO_HWBASE, IXP12X0_PCI_IO_SIZE),
	DEVMAP_ENTRY(IXP12X0_PCI_TYPE0_VBASE, IXP12X0_PCI_TYPE0_HWBASE, IXP12X0_PCI_CONF_SIZE),
	DEVMAP_ENTRY(IXP12X0_PCI_TYPE1_VBASE, IXP12X0_PCI_TYPE1_HWBASE, IXP12X0_PCI_CONF_SIZE),
	{0, 0, 0, 0, 0},
};

#undef DEVMAP_ENTRY

vaddr_t ixp12x0_cc_base;
// The vector page's handler words (the exception code's).
extern void (*prefetch_abort_handler_address)(struct trapframe *);
extern void (*data_abort_handler_address)(struct trapframe *);
extern void (*undefined_handler_address)(struct trapframe *);
int pmap_debug_level;

namespace {

constexpr vaddr_t KERNEL_TEXT_BASE = IXM1200_IMAGE_PA;
constexpr vsize_t CC_AREA_SIZE = 0x8000;
constexpr vsize_t CC_CLEAN_SIZE = 0x4000;
constexpr u_int MSGBUF_PAGES = ARM32_MSGBUF_PAGES;	// what the message buffer's mapping takes

// The boot allocations: upwards from the bottom of SDRAM, cleared.
paddr_t alloc_next;

void
valloc_pages(pv_addr_t *pv, u_int npages, bool zero = true)
{
	pv->pv_pa = alloc_next;
	pv->pv_va = KERNEL_BASE + pv->pv_pa - physical_start;
	pv->pv_size = (vsize_t)npages * PAGE_SIZE;
	alloc_next += pv->pv_size;
	if (zero)
		hw_phys_zero((uint32_t)pv->pv_pa, (uint32_t)pv->pv_size);
}

void
alloc_tables(void)
{
	alloc_next = physical_start;
	memset(&kernel_l1pt, 0, sizeof(kernel_l1pt));
	valloc_pages(&kernel_l1pt, L1_TABLE_SIZE / PAGE_SIZE);
	for (pv_addr_t &pt : kernel_pt_table)
		valloc_pages(&pt, 1);
	if (kernel_l1pt.pv_pa == 0 || (kernel_l1pt.pv_pa & (L1_TABLE_SIZE - 1)) != 0)
		panic("initarm: Failed to align the kernel page directory");

	valloc_pages(&systempage, 1);
	systempage.pv_va = ARM32_VECTOR_PAGE;
	valloc_pages(&irqstack, 1);
	valloc_pages(&abtstack, 1);
	valloc_pages(&undstack, 1);
	// lwp0's u-area; host frames need the whole of USPACE.
	valloc_pages(&kernelstack, UPAGES);
	printf("IRQ stack: p0x%08lx v0x%08lx\n", (u_long)irqstack.pv_pa, (u_long)irqstack.pv_va);
	printf("ABT stack: p0x%08lx v0x%08lx\n", (u_long)abtstack.pv_pa, (u_long)abtstack.pv_va);
	printf("UND stack: p0x%08lx v0x%08lx\n", (u_long)undstack.pv_pa, (u_long)undstack.pv_va);
	printf("SVC stack: p0x%08lx v0x%08lx\n", (u_long)kernelstack.pv_pa,
	    (u_long)kernelstack.pv_va);
	pv_addr_t msgbuf;
	valloc_pages(&msgbuf, MSGBUF_PAGES, false);
	msgbufphys = msgbuf.pv_pa;

	// The cache-clean area on a 32 KiB boundary.
	while ((alloc_next & (CC_AREA_SIZE - 1)) != 0) {
		pv_addr_t skip;
		valloc_pages(&skip, 1);
	}
	pv_addr_t cc;
	valloc_pages(&cc, CC_AREA_SIZE / PAGE_SIZE);
	ixp12x0_cc_base = cc.pv_va;
	ixp12x0_cache_clean_addr = ixp12x0_cc_base;
	ixp12x0_cache_clean_size = CC_CLEAN_SIZE;
}

// The padded image's length, which the kernel's window maps in full.
vsize_t kernel_size;

// Beyond the image's own mapping: its padding, and the cache-clean area,
// read-only and cacheable where it lies (the clean reads it from the
// switch on, before its window is aliased).
void
map_padding_and_clean_area(vaddr_t l1)
{
	const vaddr_t image_end = KERNEL_TEXT_BASE + round_page(kernel_image_end() - KERNEL_TEXT_BASE);
	if (KERNEL_TEXT_BASE + kernel_size > image_end)
		pmap_map_chunk(l1, image_end, IXM1200_IMAGE_PA + (image_end - KERNEL_TEXT_BASE),
		    KERNEL_TEXT_BASE + kernel_size - image_end, VM_PROT_READ | VM_PROT_WRITE,
		    PTE_CACHE);
	pmap_map_chunk(l1, ixp12x0_cc_base, ixp12x0_cc_base - KERNEL_BASE + physical_start,
	    CC_AREA_SIZE, VM_PROT_READ, PTE_CACHE);
}

// The vector page's region, the kernel's (the hosted image can take 12
// MiB), the device windows and the first 16 MiB of kernel virtual memory.
const struct arm32_kernel_layout ixm1200_layout = {IXM1200_IMAGE_PA - IXM1200_SDRAM_BASE,
    ARM32_VECTOR_PAGE, PTE_CACHE, 3, IXP12X0_SYS_VBASE, map_padding_and_clean_area};

void
build_kernel_tables(void)
{
	printf("Creating L1 page table at 0x%08lx\n", (u_long)kernel_l1pt.pv_pa);
	printf("Mapping kernel\n");
	printf("Constructing L2 page tables\n");
	printf("systempage (vector page): p0x%08lx v0x%08lx\n", (u_long)systempage.pv_pa,
	    (u_long)systempage.pv_va);
	arm32_map_kernel(&ixm1200_layout, ixm1200_devmap);
	printf("done.\n");
	arm32_switch_tables();
}

char bootargs[1] = "";

} // namespace

void	set_stackptr(u_int, u_int);

void
pmap_debug(int level)
{
	pmap_debug_level = level;
	printf("pmap_debug: level=%d\n", pmap_debug_level);
}

// The largest end of a section the ELF header at start lists.
int
ixm1200_symbol_size(const void *start)
{
	const struct Elf32_Ehdr *eh = (const struct Elf32_Ehdr *)start;
	if (memcmp(eh->e_ident, "\177ELF", 4) != 0)
		return 0;
	const struct Elf32_Shdr *sh =
	    (const struct Elf32_Shdr *)((const char *)start + eh->e_shoff);
	uint32_t size = 0;
	for (int i = 0; i < eh->e_shnum; i++) {
		if (sh[i].sh_offset == 0)
			continue;
		const uint32_t e = sh[i].sh_offset + sh[i].sh_size;
		if (e > size)
			size = e;
	}
	return (int)size;
}

vaddr_t
initarm(void *)
{
	consinit();
	printf("\nZorvex/brimos (IXM1200) booting ...\n");
	if (set_cpufuncs() != 0)
		panic("CPU not recognized!");

	memset(&bootconfig, 0, sizeof(bootconfig));
	bootconfig.dram_block_count = 1;
	bootconfig.dram_blocks[0].address = IXM1200_SDRAM_BASE;
	bootconfig.dram_blocks[0].page_count = IXM1200_SDRAM_PAGES;
	pmap_debug(-1);

	// The symbol table stands where the image's symbol area is (the
	// hosted image keeps it among its statics).
	const int symbolsize = ixm1200_symbol_size(db_symtab);
	const vsize_t kernsize = kernel_image_end() - KERNEL_TEXT_BASE;
	printf("kernsize=0x%x\n", (u_int)kernsize);
	// Padded to 16 KiB and 16 KiB more, but not past the image's reserve
	// (an instrumented build's is capped 1 MiB below kernel virtual
	// memory, where no table maps a padding).
	kernel_size = ((kernsize - 1) & ~(vsize_t)0x3FFF) + 0x8000;
	if (KERNEL_TEXT_BASE + kernel_size > KERNEL_VM_BASE - 0x100000)
		kernel_size = KERNEL_VM_BASE - 0x100000 - KERNEL_TEXT_BASE;

	physical_start = IXM1200_SDRAM_BASE;
	physical_end = physical_start + (paddr_t)IXM1200_SDRAM_PAGES * PAGE_SIZE;
	physmem = (int)IXM1200_SDRAM_PAGES;
	physical_freestart = physical_start + (IXM1200_IMAGE_PA - IXM1200_SDRAM_BASE) + kernel_size;
	physical_freeend = physical_end;
	printf("Allocating page tables\n");
	free_pages = (u_int)((physical_freeend - physical_freestart) / PAGE_SIZE);
	printf("CP15 Register1 = 0x%08x\n", cpu_get_control());
	printf("freestart = 0x%08lx, free_pages = %d (0x%08x)\n", (u_long)physical_freestart,
	    (int)free_pages, free_pages);
	printf("physical_start = 0x%08lx, physical_end = 0x%08lx\n", (u_long)physical_start,
	    (u_long)physical_end);

	alloc_tables();
	build_kernel_tables();

	uvm_lwp_setuarea(&lwp0, kernelstack.pv_va);
	curcpu()->ci_curlwp = &lwp0;
	cpu_idcache_wbinv_all();
	arm32_vector_init(ARM32_VECTOR_PAGE, ARM_VEC_ALL);

	printf("init subsystems: stacks ");
	set_stackptr(0x12, (u_int)(irqstack.pv_va + PAGE_SIZE));
	set_stackptr(0x17, (u_int)(abtstack.pv_va + PAGE_SIZE));
	set_stackptr(0x1B, (u_int)(undstack.pv_va + PAGE_SIZE));
	if (pmap_debug_level >= 0)
		printf("kstack V%08lx P%08lx\n", (u_long)kernelstack.pv_va,
		    (u_long)kernelstack.pv_pa);

	printf("vectors ");
	arm_trap_init();
	printf("\ndata_abort_handler_address = %08x\n",
	    (uint32_t)(uintptr_t)data_abort_handler_address);
	printf("prefetch_abort_handler_address = %08x\n",
	    (uint32_t)(uintptr_t)prefetch_abort_handler_address);
	printf("undefined_handler_address = %08x\n",
	    (uint32_t)(uintptr_t)undefined_handler_address);
	printf("undefined ");
	undefined_init();

	printf("page ");
	uvm_setpagesize();
	uvm_page_physload(atop(physical_freestart), atop(physical_freeend),
	    atop(physical_freestart), atop(physical_freeend), 0);
	printf("pmap ");
	pmap_bootstrap(KERNEL_VM_BASE, KERNEL_VM_BASE + KERNEL_VM_SIZE);
	printf("irq ");
	ixp12x0_intr_init();
	printf("done.\n");

	printf("freestart = 0x%08lx, free_pages = %d (0x%x)\n", (u_long)physical_freestart,
	    (int)free_pages, free_pages);
	printf("freemempos=%08lx\n", (u_long)alloc_next);
	printf("switching to new L1 page table  @%#lx... \n", (u_long)kernel_l1pt.pv_pa);
	consinit();
	printf("consinit \n");
	ixdp_ixp12x0_cc_setup();
	printf("bootstrap done.\n");

	ksyms_addsyms_elf(symbolsize, db_symtab, db_symtab + symbolsize);
	arm32_boot_args(bootargs);
	return kernelstack.pv_va + USPACE;
}

// Every page of the clean window aliases the kernel's first text page,
// cacheable: reading the window fills the data cache with lines of that
// page alone, evicting what was dirty.
void
ixdp_ixp12x0_cc_setup(void)
{
	paddr_t kaddr;
	(void)pmap_extract(pmap_kernel(), KERNEL_TEXT_BASE, &kaddr);
	for (vaddr_t va = ixp12x0_cc_base; va < ixp12x0_cc_base + CC_AREA_SIZE;
	     va += PAGE_SIZE) {
		pd_entry_t *pde;
		pt_entry_t *pte;
		if (!pmap_get_pde_pte(pmap_kernel(), va, &pde, &pte))
			panic("ixdp_ixp12x0_cc_setup: no entry for 0x%lx", (u_long)va);
		*pte = (kaddr & L2_S_FRAME) | L2_S_PROTO() | L2_S_PROT(false, false) |
		    pte_l2_s_cache_mode | L2_TYPE_S;
		cpu_dcache_wb_range((vaddr_t)pte, sizeof(*pte));
		cpu_tlb_flushD_SE(va);
	}
	ixp12x0_cache_clean_addr = ixp12x0_cc_base;
	ixp12x0_cache_clean_size = CC_CLEAN_SIZE;
}

namespace {


} // namespace

namespace {

int
ixm1200_cons_attach(void)
{
	bs_early_pa = arm32_devmap_pa;
	if (ixpcomcnattach(&ixp12x0_bs_tag, IXPCOM_UART_HWBASE, IXPCOM_UART_VBASE,
	    IXM1200_CONSPEED, IXM1200_CONMODE) != 0)
		panic("can't init serial console @%lx", (u_long)IXPCOM_UART_HWBASE);
	return 0;
}

const struct arm32_board ixm1200_board = {"ixm1200", ixm1200_devmap, nullptr, ixm1200_cons_attach,
    nullptr, nullptr, ixp12x0_reset,
    ARM32_BOARD_CONS_DEVMAP | ARM32_BOARD_PMF | ARM32_BOARD_REBOOT_POLL | ARM32_BOARD_RESET_NOFIQ,
    "Halted while still in the ICE age.\n", "rebooting...\n", "rebooting...\n"};
ARM32_BOARD(ixm1200_board);

} // namespace
