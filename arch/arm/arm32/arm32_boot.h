#ifndef _ARM32_ARM32_BOOT_H_
#define _ARM32_ARM32_BOOT_H_

// The start-up every board's code is built from: the temporary
// first-level table and the switch to the boot stack, the boot-time
// allocations from the free range, the kernel's own tables, the exception
// and VM set-up after them, and the reset. The board brings what is its
// own: its memory, its device window, its console and its order.

#include "sys/types.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/include/machdep.h"

// Coprocessor 15's registers and the MMU's enable bit, as the start-up
// code drives them.
inline constexpr uint32_t CP15_CTRL = 1, CP15_TTB = 2, CP15_DACR = 3, CP15_CACHE = 7, CP15_TLB = 8;
inline constexpr uint32_t CTRL_MMU = 0x1;

// The temporary first-level table: {count, byte offset, first section
// descriptor} triples, ended by a count of 0.
struct mmu_init_entry {
	uint32_t count;
	uint32_t offset;
	uint32_t desc;
};
// Where the temporary table stands in physical memory.
inline constexpr uint32_t Lstartup_pagetable = 0x4000;
inline constexpr vaddr_t ARM32_VECTOR_PAGE = 0xFFFF0000;

// A board whose start-up links more second-level tables (its device
// windows' own) builds this file with its count.
#ifndef ARM32_KERNEL_PT_COUNT
#define ARM32_KERNEL_PT_COUNT 9
#endif
enum { KERNEL_PT_COUNT = ARM32_KERNEL_PT_COUNT };
extern pv_addr_t kernel_pt_table[KERNEL_PT_COUNT];
extern pv_addr_t systempage, irqstack, abtstack, undstack, kernelstack;
// FIQ mode's stack, for a board whose start-up gives it one: set
// arm32_want_fiqstack before arm32_alloc_tables, which then takes its page
// between the vector page and the IRQ stack.
extern pv_addr_t fiqstack;
extern bool arm32_want_fiqstack;
extern vaddr_t cpu_reset_address;

// A start-up table that maps away from one to one: {virtual address,
// physical address, count of 1 MiB sections, descriptor attributes},
// ended by a count of 0.
struct arm32_section_map {
	uint32_t va, pa, count, attr;
};
// With the MMU off: the first-level table at physical l1, built whole and
// stored in one write (the machine rechecks what it mirrors of a table
// page at every store into it).
void	arm32_write_section_map(uint32_t l1, const struct arm32_section_map *map);
// Before the kernel's pmap: a register's physical address through the
// device map once it is registered, through the start-up table before.
bool	arm32_section_map_pa(const struct arm32_section_map *map, vaddr_t va, paddr_t *pa);

// Writes the table's entries at Lstartup_pagetable and turns the MMU on.
void	arm32_mmu_init(const struct mmu_init_entry *table);
// With the MMU off: the table's entries into the first-level table at
// physical l1; and an image's len bytes moved from src to dst in whole
// words, from the last word down when src lies below dst, else from the
// first up, so that an overlap is copied intact.
void	arm32_write_sections(uint32_t l1, const struct mmu_init_entry *table);
void	arm32_copy_image(uint32_t src, uint32_t dst, uint32_t len);
// The same for a board whose SDRAM (at sdram) is away from 0: everything
// one to one and 64 MiB of SDRAM at KERNEL_BASE, the table at l1.
void	arm32_mmu_init_sdram(uint32_t l1, uint32_t sdram);
// A board's device map entry: a 1 MiB window, uncached.
inline constexpr struct pmap_devmap
arm32_devmap_section(vaddr_t va, paddr_t pa)
{
	return {va, pa, 0x100000, VM_PROT_READ | VM_PROT_WRITE, PTE_NOCACHE};
}
// One byte out of a 16550 at va (its registers stride bytes apart),
// polled, before the console and beside it. A store into a holding
// register still busy would replace the byte before it, and the console's
// set-up resets the FIFOs: each byte waits for the one before, and for
// itself to leave the transmitter.
void	arm32_com_early_putc(vaddr_t va, u_int stride, int c);
// With the MMU off: the start-up table at physical l1 as the table, the
// TLBs invalidated, domains 0 and 15 as clients, and the MMU on.
void	arm32_mmu_on(uint32_t l1);
// Runs the board's initarm on the boot stack, then kernel_main as lwp0.
[[noreturn]] void start(void);
// The same, initarm's argument given (a boot loader's block).
[[noreturn]] void start_with(void *arg);

// RAM as one bank of size bytes at start: the memory description, the
// physical range and the page count.
void	arm32_one_bank(paddr_t start, psize_t size);
// The end of an image loaded at image_pa, rounded to a page, as a kernel
// virtual address (and of its text): the free range starts there.
vaddr_t	arm32_text_end(paddr_t image_pa);
vaddr_t	arm32_image_end(paddr_t image_pa);
// Where the board's image is loaded, above the start of its RAM: with
// arm32_image.cc, the image's extent follows from it.
extern const paddr_t arm32_image_off;
// The boot-time allocations from image_end on: the first-level table,
// the second-level tables, the vector page, the mode stacks, lwp0's
// u-area and the message buffer. physical_start and physical_end are the
// board's, set before.
void	arm32_alloc_tables(vaddr_t image_end);
// Each exception mode's stack pointer to the top of its stack (FIQ's
// only where it has one).
void	arm32_set_mode_stacks(void);
extern const char *arm32_alloc_owner;
// n pages from the top of the free range, for a board that allocates
// downwards from its image (panics "initarm: out of memory").
void	arm32_valloc_pages_down(pv_addr_t *pv, u_int npages, bool zero = true);
// The first-level table and the second-level ones so, from the top down.
void	arm32_alloc_page_tables_down(void);
// After those: the vector page at vectors, the mode stacks of stack_pages
// each, lwp0's u-area, a page of the board's own (extra, null: none) and
// the message buffer.
void	arm32_alloc_stacks_down(vaddr_t vectors, u_int stack_pages, pv_addr_t *extra,
	    u_int msgbuf_pages);
// All of it from a pool below the image, with one-page stacks.
void	arm32_alloc_tables_down(paddr_t pool_start, paddr_t pool_end, vaddr_t vectors,
	    pv_addr_t *extra);

// Where a board's kernel tables put things: the image image_off above
// physical_start in the kernel's window, image_tables second-level
// tables for that window, a device window with a table of its own (0:
// none) after them, and the vector page at vectors (0: the low vectors).
// The last four tables hold the first 16 MiB of kernel virtual memory.
struct arm32_kernel_layout {
	paddr_t kl_image_off;
	vaddr_t kl_vectors;
	int kl_vector_cache;
	u_int kl_image_tables;
	vaddr_t kl_devwin;
	// The board's own mappings, just before the vector page's (null: none).
	void (*kl_map_extra)(vaddr_t l1);
};
// The kernel's own tables over the boot allocations, as the layout gives
// them, and the board's device map; no switch.
void	arm32_map_kernel(const struct arm32_kernel_layout *kl, const struct pmap_devmap *devmap);
// The free range: all from the image's end to physical_end.
void	arm32_free_after_image(void);
// To the kernel's tables: domains 0 and 15 as clients over the switch,
// then the kernel's alone.
void	arm32_switch_tables(void);
// The kernel's own tables over those allocations and the board's device
// window, and the switch to them.
void	arm32_build_kernel_tables(const struct pmap_devmap *devmap);
// The same for a board whose boot allocations lie below its image (image_off
// above physical_start in the kernel's window), its vector page at vectors
// (0: the low vectors) with the cache mode given; the free range becomes
// all from the image's end; no switch.
void	arm32_build_window_tables(const struct pmap_devmap *devmap, vaddr_t vectors,
	    paddr_t image_off, int vector_cache);
// Before the kernel's pmap, a register's physical address from the
// registered device map (bs_early_pa's for the boards that map their
// registers so).
bool	arm32_devmap_pa(vaddr_t va, paddr_t *pa);
// lwp0 on its u-area, the vectors, the mode stacks, the exception
// handlers, the free range to the VM system and the kernel's pmap.
void	arm32_boot_vm(void);
// The same with the vectors at a board's own page (0: the low vectors),
// and a step of its own just before the pmap starts (none: null).
void	arm32_boot_vm_at(vaddr_t vectors, void (*before_pmap)(void));
// The same, telling a board's hook as each stage is reached, for boards
// that show their start-up's progress.
enum arm32_boot_stage {
	ARM32_BOOT_UAREA,	// lwp0 has its u-area
	ARM32_BOOT_VECTORS,	// vectors and mode stacks are in place
	ARM32_BOOT_TRAPS,	// the exception handlers are installed
	ARM32_BOOT_PHYSLOAD,	// the VM system has the free range
};
void	arm32_boot_vm_staged(vaddr_t vectors, void (*stage)(enum arm32_boot_stage));
// The boot arguments' flags, and the debugger they may ask for.
void	arm32_boot_args(char *args);

// The rest of initarm for a board that traces its start-up on the
// console: the memory map (RAM, from the image's start when
// ram_from_image, the image's sections, the boot allocations and the free
// range, each row its physical and kernel addresses), the kernel's tables
// and the switch, the VM system, the debugger's hook (db_trap), the boot
// arguments, each step's line as it goes; lwp0's stack top. before_pmap,
// when given, runs between the free range's loading and the pmap's start.
vaddr_t	arm32_boot_traced(const struct pmap_devmap *devmap, bool ram_from_image,
	    void (*db_trap)(int), void (*before_pmap)(void) = nullptr);

// The reboot's wait for a key, its lines ended with CR LF.
void	arm32_halt_prompt(void);

// The board's: its initarm and its image's extent, which the helpers
// call; the reset the board's way out ends in.
vaddr_t	initarm(void *arg);
vaddr_t	kernel_image_end(void);
vaddr_t	kernel_text_end(void);
[[noreturn]] void cpu_reset(void);

#endif
