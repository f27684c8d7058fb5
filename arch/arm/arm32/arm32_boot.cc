// The start-up a board's code is built from (arm32_boot.h): the parts
// that are the same on every board, whatever its memory, devices and
// console.

#include "sys/types.h"
#include "sys/param.h"
#include "arch/arm/include/param.h"
#include "arch/arm/include/vmparam.h"
#include "sys/systm.h"
#include "sys/reboot.h"
#include "sys/hw.h"
#include "sys/lwp.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/bootconfig.h"
#include "arch/arm/include/trap.h"
#include "arch/arm/arm32/arm32_boot.h"
#include "arch/arm/arm32/bus_space_access.h"
#include "dev/cons.h"
#include "sys/hook.h"
#include "ddb/ddb.h"

paddr_t physical_start, physical_end;
// The name the boot-time allocations' failures carry.
const char *arm32_alloc_owner = "initarm";
paddr_t physical_freestart, physical_freeend;
u_int free_pages;
__attribute__((weak)) int physmem;	// the VM system may define it
// The kernel's first-level table (the pmap's test fixture brings its own).
__attribute__((weak)) pv_addr_t kernel_l1pt;
pv_addr_t kernel_pt_table[KERNEL_PT_COUNT];
pv_addr_t systempage, irqstack, abtstack, undstack, kernelstack;
pv_addr_t fiqstack;
bool arm32_want_fiqstack;
paddr_t msgbufphys;
char *boot_args;
vaddr_t cpu_reset_address = ARM32_VECTOR_PAGE;

void	set_stackptr(u_int, u_int);
// The debugger's, where the configuration has one.
#pragma weak db_machine_init

namespace {

constexpr vaddr_t KERNEL_VM_END = KERNEL_VM_BASE + KERNEL_VM_SIZE;
constexpr uint32_t MSGBUF_PAGES = ARM32_MSGBUF_PAGES;

// The boot stack initarm runs on. Host frames are far larger than a
// board's, so it is bigger than a board's 2 KiB.
constexpr size_t SVCSTK_SIZE = 32 * 1024;
alignas(16) char svcstk[SVCSTK_SIZE];

// Host contexts: the loader's stack (left for good), the boot stack, and
// lwp0's kernel stack.
uint64_t loader_ctx[HW_CTX_WORDS];
uint64_t svc_ctx[HW_CTX_WORDS];
uint64_t main_ctx[HW_CTX_WORDS];
// Turning the MMU off takes every kernel stack away: a reboot from a
// kernel thread runs its last steps on a stack outside kernel memory.
alignas(16) char resetstk[8 * 1024];
uint64_t resetfrom_ctx[HW_CTX_WORDS];
uint64_t reset_ctx[HW_CTX_WORDS];
// What the board's entry hands initarm.
void *initarm_arg;

void
start_main(void *)
{
	kernel_main();
	panic("main() returned");
}

void
start_svc(void *)
{
	// The kernel's statics are zero here: the machine loads the image
	// afresh at every power-on and reset, as clearing the bss would leave
	// them.
	vaddr_t sp = initarm(initarm_arg);

	// kernel_main runs on lwp0's kernel stack, whose top initarm returned;
	// the new context's first frame ends every back-trace.
	hw_ctx_init(main_ctx, (void *)(sp - USPACE), USPACE, start_main, nullptr);
	hw_ctx_switch(svc_ctx, main_ctx);
	panic("start: boot stack resumed");
}

// n pages from the bottom of the free range; zeroed unless asked not to.
void
valloc_pages(pv_addr_t *pv, u_int npages, bool zero = true)
{
	pv->pv_pa = physical_freestart;
	physical_freestart += npages * PAGE_SIZE;
	// Also when memory ends below the table's reserve (no memory at all).
	if (physical_freeend < L1_TABLE_SIZE || physical_freestart > physical_freeend - L1_TABLE_SIZE)
		panic("%s: out of memory", arm32_alloc_owner);
	free_pages -= npages;
	pv->pv_va = KERNEL_BASE + pv->pv_pa - physical_start;
	pv->pv_size = npages * PAGE_SIZE;
	if (zero)
		memset((void *)pv->pv_va, 0, npages * PAGE_SIZE);
}

} // namespace

// Only the entries the triples name are written; the MMU is off, so the
// table is reached by its physical address.
void
arm32_write_sections(uint32_t l1, const struct mmu_init_entry *table)
{
	for (const struct mmu_init_entry *e = table; e->count != 0; e++) {
		uint32_t desc = e->desc;
		for (uint32_t i = 0; i < e->count; i++, desc += 0x100000)
			hw_phys_write(l1 + e->offset + i * 4, &desc, 4);
	}
}

void
arm32_copy_image(uint32_t src, uint32_t dst, uint32_t len)
{
	const uint32_t words = (len + 3) / 4;
	uint32_t w;
	if (src == dst || words == 0)
		return;
	if (src < dst) {
		for (uint32_t i = words; i-- > 0;) {
			hw_phys_read(src + i * 4, &w, 4);
			hw_phys_write(dst + i * 4, &w, 4);
		}
	} else {
		for (uint32_t i = 0; i < words; i++) {
			hw_phys_read(src + i * 4, &w, 4);
			hw_phys_write(dst + i * 4, &w, 4);
		}
	}
}

void
arm32_mmu_init(const struct mmu_init_entry *table)
{
	arm32_write_sections(Lstartup_pagetable, table);

	hw_cp15_write(CP15_TTB, 0, 0, 0, Lstartup_pagetable);
	hw_cp15_write(CP15_TLB, 0, 7, 0, 0);		// invalidate I and D TLBs
	hw_cp15_write(CP15_CACHE, 0, 6, 0, 0);		// invalidate the D cache
	hw_cp15_write(CP15_CACHE, 0, 10, 4, 0);		// drain the write buffer
	hw_cp15_write(CP15_DACR, 0, 0, 0, 0x40000001);	// domains 0 and 15: client
	uint32_t ctrl = hw_cp15_read(CP15_CTRL, 0, 0, 0);
	hw_cp15_write(CP15_CTRL, 0, 0, 0, ctrl | 0x100 | 0x1);	// system protection, MMU
	(void)hw_cp15_read(CP15_TTB, 0, 0, 0);		// CPU wait
}

void
arm32_mmu_on(uint32_t l1)
{
	hw_cp15_write(CP15_TTB, 0, 0, 0, l1);
	hw_cp15_write(CP15_TLB, 0, 7, 0, 0);		// invalidate I and D TLBs
	hw_cp15_write(CP15_DACR, 0, 0, 0, 0x40000001);
	hw_cp15_write(CP15_CTRL, 0, 0, 0, hw_cp15_read(CP15_CTRL, 0, 0, 0) | CTRL_MMU);
}

// Every 1 MiB section one to one, privileged read/write, uncached,
// domain 0; then 64 MiB of SDRAM at KERNEL_BASE. System protection goes
// on with the MMU: the XScale's mini-data clean area is entered with no
// access bits, readable by the kernel only so, and is read before the
// CPU's own set-up.
void
arm32_mmu_init_sdram(uint32_t l1, uint32_t sdram)
{
	for (uint32_t i = 0; i < 4096; i++) {
		const uint32_t desc = 0x402 + (i << 20);
		hw_phys_write(l1 + i * 4, &desc, 4);
	}
	for (uint32_t i = 0; i < 64; i++) {
		const uint32_t desc = (sdram | 0x402) + (i << 20);
		hw_phys_write(l1 + ((KERNEL_BASE >> 20) + i) * 4, &desc, 4);
	}
	hw_cp15_write(CP15_TTB, 0, 0, 0, l1);
	hw_cp15_write(CP15_TLB, 0, 7, 0, 0);		// invalidate I and D TLBs
	hw_cp15_write(CP15_DACR, 0, 0, 0, 1);		// domain 0: client
	hw_cp15_write(CP15_CTRL, 0, 0, 0, hw_cp15_read(CP15_CTRL, 0, 0, 0) | 0x100 | 0x1);
	(void)hw_cp15_read(CP15_TTB, 0, 0, 0);		// the wait for CP15
}

void
start(void)
{
	start_with(nullptr);
}

void
start_with(void *arg)
{
	initarm_arg = arg;
	hw_ctx_init(svc_ctx, svcstk, sizeof(svcstk), start_svc, nullptr);
	hw_ctx_switch(loader_ctx, svc_ctx);
	for (;;)
		continue;
}

// The host's linker marks the image's extent; the board's image would
// occupy as much from its load address on.
extern "C" char __executable_start[], etext[], edata[], end[];

// An instrumented build (the sanitizer's) is far larger than any board
// image: its reserve, even its text alone, would run into the kernel's
// virtual space, where the start-up tables and stacks placed after it
// would be mapped twice. The reserve holds nothing the kernel reads (code
// and statics live in the host's own range), so it stops short of that
// space instead.
static vaddr_t
arm32_reserve_end(paddr_t image_pa, const char *last)
{
	const vaddr_t end_va = round_page(KERNEL_BASE + image_pa + (vaddr_t)(last - __executable_start));
	const vaddr_t limit = KERNEL_VM_BASE - 0x100000;
	return end_va > limit ? limit : end_va;
}

vaddr_t
arm32_text_end(paddr_t image_pa)
{
	return arm32_reserve_end(image_pa, etext);
}

vaddr_t
arm32_image_end(paddr_t image_pa)
{
	return arm32_reserve_end(image_pa, end);
}

void
arm32_one_bank(paddr_t start, psize_t size)
{
	bootconfig.dram_block_count = 1;
	bootconfig.dram_blocks[0].address = start;
	bootconfig.dram_blocks[0].page_count = size / PAGE_SIZE;
	physical_start = start;
	physical_end = start + (size / PAGE_SIZE) * PAGE_SIZE;
	physmem = (int)(size / PAGE_SIZE);
}

void
arm32_alloc_tables(vaddr_t image_end)
{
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
		panic("%s: Failed to align the kernel page directory", arm32_alloc_owner);

	valloc_pages(&systempage, 1);
	systempage.pv_va = ARM32_VECTOR_PAGE;
	memset(&fiqstack, 0, sizeof(fiqstack));
	if (arm32_want_fiqstack)
		valloc_pages(&fiqstack, 1);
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

// n pages from the top of the free range, downwards, zeroed through
// their physical address unless asked not to: the boards whose boot
// allocations lie below their image.
void
arm32_valloc_pages_down(pv_addr_t *pv, u_int npages, bool zero)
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

// From the top down: the first round whose top leaves a 16 KiB aligned
// table takes the first-level table, the others the second-level ones.
void
arm32_alloc_page_tables_down(void)
{
	memset(&kernel_l1pt, 0, sizeof(kernel_l1pt));
	memset(kernel_pt_table, 0, sizeof(kernel_pt_table));
	size_t npt = 0;
	for (int round = 0; round < KERNEL_PT_COUNT + 1; round++) {
		if (((physical_freeend - L1_TABLE_SIZE) & (L1_TABLE_SIZE - 1)) == 0 &&
		    kernel_l1pt.pv_pa == 0)
			arm32_valloc_pages_down(&kernel_l1pt, L1_TABLE_SIZE / PAGE_SIZE);
		else if (npt < KERNEL_PT_COUNT)
			arm32_valloc_pages_down(&kernel_pt_table[npt++], 1);
	}
	if (kernel_l1pt.pv_pa == 0 || (kernel_l1pt.pv_pa & (L1_TABLE_SIZE - 1)) != 0)
		panic("initarm: Failed to align the kernel page directory");
}

void
arm32_alloc_stacks_down(vaddr_t vectors, u_int stack_pages, pv_addr_t *extra, u_int msgbuf_pages)
{
	arm32_valloc_pages_down(&systempage, 1);
	systempage.pv_va = vectors;
	arm32_valloc_pages_down(&irqstack, stack_pages);
	arm32_valloc_pages_down(&abtstack, stack_pages);
	arm32_valloc_pages_down(&undstack, stack_pages);
	// lwp0's u-area; host frames need the whole of USPACE.
	arm32_valloc_pages_down(&kernelstack, UPAGES);
	if (extra != nullptr)
		arm32_valloc_pages_down(extra, 1);
	// The message buffer keeps what it held across a reset.
	pv_addr_t msgbuf;
	arm32_valloc_pages_down(&msgbuf, msgbuf_pages, false);
	msgbufphys = msgbuf.pv_pa;
}

void
arm32_alloc_tables_down(paddr_t pool_start, paddr_t pool_end, vaddr_t vectors, pv_addr_t *extra)
{
	physical_freestart = pool_start;
	physical_freeend = pool_end;
	free_pages = (u_int)((pool_end - pool_start) / PAGE_SIZE);
	arm32_alloc_page_tables_down();
	arm32_alloc_stacks_down(vectors, 1, extra, MSGBUF_PAGES);
}

void
arm32_map_kernel(const struct arm32_kernel_layout *kl, const struct pmap_devmap *devmap)
{
	const vaddr_t l1 = kernel_l1pt.pv_va;
	const int rw = VM_PROT_READ | VM_PROT_WRITE;
	const vaddr_t text_base = KERNEL_BASE + kl->kl_image_off;

	// The order of the links is the order of the kernel's table list.
	pmap_link_l2pt(l1, kl->kl_vectors & ~(vaddr_t)0x3fffff, &kernel_pt_table[0]);
	for (u_int i = 0; i < kl->kl_image_tables; i++)
		pmap_link_l2pt(l1, KERNEL_BASE + (vaddr_t)i * 0x400000, &kernel_pt_table[1 + i]);
	if (kl->kl_devwin != 0)
		pmap_link_l2pt(l1, kl->kl_devwin, &kernel_pt_table[1 + kl->kl_image_tables]);
	for (int i = 0; i < 4; i++)
		pmap_link_l2pt(l1, KERNEL_VM_BASE + (vaddr_t)i * 0x400000,
		    &kernel_pt_table[KERNEL_PT_COUNT - 4 + i]);
	pmap_curmaxkvaddr = KERNEL_VM_BASE + 4 * 0x400000;

	const vsize_t textsize = round_page(kernel_text_end() - text_base);
	const vsize_t totalsize = round_page(kernel_image_end() - text_base);
	const paddr_t textpa = physical_start + kl->kl_image_off;
	pmap_map_chunk(l1, text_base, textpa, textsize, rw, PTE_CACHE);
	pmap_map_chunk(l1, text_base + textsize, textpa + textsize, totalsize - textsize, rw,
	    PTE_CACHE);
	pv_addr_t *const stacks[] = {&fiqstack, &irqstack, &abtstack, &undstack, &kernelstack};
	for (pv_addr_t *pv : stacks)
		if (pv->pv_size != 0)
			pmap_map_chunk(l1, pv->pv_va, pv->pv_pa, pv->pv_size, rw, PTE_CACHE);
	pmap_map_chunk(l1, kernel_l1pt.pv_va, kernel_l1pt.pv_pa, L1_TABLE_SIZE, rw,
	    PTE_PAGETABLE);
	for (pv_addr_t &pt : kernel_pt_table)
		pmap_map_chunk(l1, pt.pv_va, pt.pv_pa, PAGE_SIZE, rw, PTE_PAGETABLE);
	if (kl->kl_map_extra != nullptr)
		kl->kl_map_extra(l1);
	pmap_map_entry(l1, kl->kl_vectors, systempage.pv_pa, rw, kl->kl_vector_cache);
	pmap_devmap_bootstrap(l1, devmap);
}

void
arm32_free_after_image(void)
{
	physical_freestart = physical_start + (kernel_image_end() - KERNEL_BASE);
	physical_freeend = physical_end;
	free_pages = (u_int)((physical_freeend - physical_freestart) / PAGE_SIZE);
}

void
arm32_switch_tables(void)
{
	cpu_domains(0x40000001);
	cpu_setttb((uint32_t)kernel_l1pt.pv_pa);
	cpu_tlb_flushID();
	cpu_domains(0x40000000);	// only the kernel's domain 15 from now on
}

void
arm32_build_kernel_tables(const struct pmap_devmap *devmap)
{
	const struct arm32_kernel_layout kl = {0, ARM32_VECTOR_PAGE, PTE_CACHE, 4, 0, nullptr};

	arm32_map_kernel(&kl, devmap);
	cpu_setttb((uint32_t)kernel_l1pt.pv_pa);
	cpu_tlb_flushID();
	cpu_domains(0x40000000);	// only the kernel's domain 15 from now on
}

void
arm32_build_window_tables(const struct pmap_devmap *devmap, vaddr_t vectors, paddr_t image_off,
    int vector_cache)
{
	const struct arm32_kernel_layout kl = {image_off, vectors, vector_cache, 4, 0, nullptr};

	arm32_map_kernel(&kl, devmap);
	arm32_free_after_image();
}

bool
arm32_devmap_pa(vaddr_t va, paddr_t *pa)
{
	const struct pmap_devmap *d = pmap_devmap_find_va(va, 1);
	if (d == nullptr)
		return false;
	*pa = d->pd_pa + (va - d->pd_va);
	return true;
}

void
arm32_com_early_putc(vaddr_t va, u_int stride, int c)
{
	constexpr uint32_t LSR_TXRDY = 0x20, LSR_TSRE = 0x40;
	const vaddr_t lsr = va + 5 * stride;

	while ((bs_reg_read(lsr, 4) & LSR_TXRDY) == 0)
		continue;
	bs_reg_write(va, 4, (uint8_t)c);
	while ((bs_reg_read(lsr, 4) & LSR_TSRE) == 0)
		continue;
}

void
arm32_write_section_map(uint32_t l1, const struct arm32_section_map *map)
{
	constexpr uint32_t SECTION_FRAME = 0xfff00000u;
	static uint32_t table[L1_TABLE_SIZE / 4];

	memset(table, 0, sizeof(table));
	for (const struct arm32_section_map *e = map; e->count != 0; e++) {
		uint32_t pa = e->pa;
		for (uint32_t i = 0; i < e->count; i++, pa += 0x100000)
			table[(e->va >> 20) + i] = (pa & SECTION_FRAME) | e->attr;
	}
	hw_phys_write(l1, table, sizeof(table));
}

bool
arm32_section_map_pa(const struct arm32_section_map *map, vaddr_t va, paddr_t *pa)
{
	if (arm32_devmap_pa(va, pa))
		return true;
	for (const struct arm32_section_map *e = map; e->count != 0; e++) {
		if (va - e->va < (vaddr_t)e->count << 20) {
			*pa = e->pa + (va - e->va);
			return true;
		}
	}
	return false;
}

void
arm32_set_mode_stacks(void)
{
	if (fiqstack.pv_size != 0)
		set_stackptr(0x11, (u_int)(fiqstack.pv_va + PAGE_SIZE));	// FIQ mode
	set_stackptr(0x12, (u_int)(irqstack.pv_va + PAGE_SIZE));	// IRQ mode
	set_stackptr(0x17, (u_int)(abtstack.pv_va + PAGE_SIZE));	// abort mode
	set_stackptr(0x1B, (u_int)(undstack.pv_va + PAGE_SIZE));	// undefined mode
}

void
arm32_boot_vm(void)
{
	arm32_boot_vm_at(ARM32_VECTOR_PAGE, nullptr);
}

namespace {

// Both entry points: stage (when given) hears each step, before_pmap
// (when given) runs once the VM system has the free range.
void
boot_vm(vaddr_t vectors, void (*stage)(enum arm32_boot_stage), void (*before_pmap)(void))
{
	// kernel_main runs as lwp0, on the u-area just allocated.
	uvm_lwp_setuarea(&lwp0, kernelstack.pv_va);
	curcpu()->ci_curlwp = &lwp0;
	if (stage != nullptr)
		stage(ARM32_BOOT_UAREA);
	arm32_vector_init(vectors, ARM_VEC_ALL);
	arm32_set_mode_stacks();
	if (stage != nullptr)
		stage(ARM32_BOOT_VECTORS);
	// The abort and undefined-instruction handlers the vectors call.
	arm_trap_init();
	undefined_init();
	if (stage != nullptr)
		stage(ARM32_BOOT_TRAPS);

	uvm_setpagesize();
	uvm_page_physload(physical_freestart >> PAGE_SHIFT, physical_freeend >> PAGE_SHIFT,
	    physical_freestart >> PAGE_SHIFT, physical_freeend >> PAGE_SHIFT, 0);
	if (stage != nullptr)
		stage(ARM32_BOOT_PHYSLOAD);
	if (before_pmap != nullptr)
		before_pmap();
	pmap_bootstrap(KERNEL_VM_BASE, KERNEL_VM_END);
}

} // namespace

void
arm32_boot_vm_staged(vaddr_t vectors, void (*stage)(enum arm32_boot_stage))
{
	boot_vm(vectors, stage, nullptr);
}

void
arm32_boot_vm_at(vaddr_t vectors, void (*before_pmap)(void))
{
	boot_vm(vectors, nullptr, before_pmap);
}

void
arm32_boot_args(char *args)
{
	boot_args = args;
	parse_mi_bootargs(boot_args);

	if (db_machine_init != nullptr)
		db_machine_init();
	if (boothowto & RB_KDB)
		cpu_Debugger();
}

// The debugger's entry and exit hook, where the configuration has one.
extern void (*db_trap_callback)(int);
#pragma weak db_trap_callback

// A kernel-window address's physical one and back, over RAM's start.
static u_long
window_pa(vaddr_t va)
{
	return (u_long)(va - KERNEL_BASE + physical_start);
}

static void
map_row(const char *name, vaddr_t va, vaddr_t va_end, u_long pages)
{
	printf("%20s: 0x%08lx 0x%08lx 0x%08lx 0x%08lx %lu\n", name, window_pa(va),
	    window_pa(va_end), (u_long)va, (u_long)va_end, pages);
}

// A section of the image, as the linker laid it out at the host's
// addresses, moved to where the board's image has it.
static vaddr_t
image_va(const char *sym)
{
	return KERNEL_BASE + arm32_image_off + (vaddr_t)(sym - __executable_start);
}

static void
print_memory_map(bool ram_from_image)
{
	const vaddr_t text_base = KERNEL_BASE + arm32_image_off;
	const vaddr_t text_end = image_va(etext);
	const vaddr_t data_end = image_va(edata);
	const vaddr_t bss_end = image_va(end);
	const vsize_t textsize = (text_end - text_base + 0xffff) & ~(vsize_t)0xffff;

	printf("%22s       Physical              Virtual        Num\n", " ");
	printf("%22s Starting    Ending    Starting    Ending   Pages\n", " ");
	map_row("SDRAM", ram_from_image ? text_base : KERNEL_BASE,
	    KERNEL_BASE + (physical_end - physical_start) - 1, (u_long)physmem);
	map_row("text section", text_base, text_end - 1, textsize / PAGE_SIZE);
	map_row("data section", text_end, data_end,
	    (round_page(data_end) - trunc_page(text_end)) / PAGE_SIZE);
	map_row("bss section", data_end, bss_end,
	    (round_page(bss_end) - trunc_page(data_end)) / PAGE_SIZE);
	map_row("L1 page directory", kernel_l1pt.pv_va, kernel_l1pt.pv_va + L1_TABLE_SIZE - 1,
	    L1_TABLE_SIZE / PAGE_SIZE);
	printf("%20s: 0x%08lx 0x%08lx 0x%08lx 0x%08lx %d\n", "Exception Vectors",
	    (u_long)systempage.pv_pa, (u_long)systempage.pv_pa + PAGE_SIZE - 1,
	    (u_long)ARM32_VECTOR_PAGE, (u_long)ARM32_VECTOR_PAGE + PAGE_SIZE - 1, 1);
	const struct {
		const char *name;
		const pv_addr_t *pv;
	} stacks[] = {
		{"FIQ stack", &fiqstack},
		{"IRQ stack", &irqstack},
		{"ABT stack", &abtstack},
		{"UND stack", &undstack},
		{"SVC stack", &kernelstack},
	};
	for (const auto &s : stacks) {
		if (s.pv == &fiqstack && !arm32_want_fiqstack)
			continue;
		map_row(s.name, s.pv->pv_va, s.pv->pv_va + s.pv->pv_size - 1,
		    s.pv->pv_size / PAGE_SIZE);
	}
	printf("%20s: 0x%08lx 0x%08lx                       %u\n", "Message Buffer",
	    (u_long)msgbufphys, (u_long)msgbufphys + ARM32_MSGBUF_PAGES * PAGE_SIZE - 1,
	    ARM32_MSGBUF_PAGES);
	map_row("Free Memory", KERNEL_BASE + (physical_freestart - physical_start),
	    KERNEL_BASE + (physical_freeend - physical_start) - 1, free_pages);
}

vaddr_t
arm32_boot_traced(const struct pmap_devmap *devmap, bool ram_from_image,
    void (*db_trap)(int), void (*before_pmap)(void))
{
	printf("Creating L1 page table at 0x%08lx\n", (u_long)kernel_l1pt.pv_pa);
	printf("Mapping kernel\n");
	printf("Constructing L2 page tables\n");
	print_memory_map(ram_from_image);

	printf("switching to new L1 page table  @%#lx...", (u_long)kernel_l1pt.pv_pa);
	arm32_build_kernel_tables(devmap);
	printf("OK.\n");

	printf("bootstrap done.\n");
	printf("init subsystems: stacks vectors undefined page pmap ");
	arm32_boot_vm_at(ARM32_VECTOR_PAGE, before_pmap);
	printf("done.\n");

	if (&db_trap_callback != nullptr)
		db_trap_callback = db_trap;
	static char bootargs[1] = "";
	arm32_boot_args(bootargs);
	printf("initarm done.\n");
	return kernelstack.pv_va + USPACE;
}

void
arm32_halt_prompt(void)
{
	printf("The operating system has halted.\r\n");
	printf("Please press any key to reboot.\r\n");
	cngetc();
}

namespace {

[[noreturn]] void
reset_mmu_off(void *)
{
	hw_cp15_write(1, 0, 0, 0, 0x30);	// MMU and caches off
	if (cpu_reset_needs_v4_MMU_disable)
		hw_cp15_write(8, 0, 7, 0, 0);
	// Jumping to the boot ROM at cpu_reset_address starts the board anew.
	hw_reset(HW_RESET_WARM);
}

} // namespace

void
cpu_reset(void)
{
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	// A panic in initarm may come before the CPU-function table is chosen.
	if (cpufuncs.cf_idcache_wbinv_all != nullptr)
		cpu_idcache_wbinv_all();
	hw_ctx_init(reset_ctx, resetstk, sizeof(resetstk), reset_mmu_off, nullptr);
	hw_ctx_switch(resetfrom_ctx, reset_ctx);
	for (;;)
		continue;
}
