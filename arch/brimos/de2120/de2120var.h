#ifndef _BRIMOS_DE2120_DE2120VAR_H_
#define _BRIMOS_DE2120_DE2120VAR_H_

// The DE2120's start-up code and board hooks, and what they leave behind
// for the rest of the kernel.

#include "sys/types.h"
#include "sys/bus.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/include/machdep.h"

// The loader's r0-r3 at entry; the fourth is the physical address of the
// boot-argument string.
extern uint32_t u_boot_args[4];

// The temporary first-level table: {count, byte offset, first section
// descriptor} triples, ended by a count of 0.
struct mmu_init_entry {
	uint32_t count;
	uint32_t offset;
	uint32_t desc;
};
extern const struct mmu_init_entry mmu_init_table[];
inline constexpr uint32_t Lstartup_pagetable = 0x4000;

// Physical address the boot loader loads the image at.
inline constexpr uint32_t DE2120_IMAGE_PA = 0x00400000;
inline constexpr bus_addr_t DE2120_REGBASE = 0xF1000000;

enum { KERNEL_PT_COUNT = 9 };

extern pv_addr_t kernel_pt_table[KERNEL_PT_COUNT];
extern pv_addr_t systempage, irqstack, abtstack, undstack, kernelstack;
extern int comcnspeed;
extern vaddr_t cpu_reset_address;

// The end of the kernel image, rounded to a page, as a kernel virtual
// address (and of its text): the free range starts there.
vaddr_t	kernel_image_end(void);
vaddr_t	kernel_text_end(void);

[[noreturn]] void marvell_start(uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3);
[[noreturn]] void start(void);
// marvell_start's table and MMU set-up, on their own for tests.
void	marvell_mmu_init(void);
vaddr_t	initarm(void *arg);
[[noreturn]] void marvell_system_reset(void);
[[noreturn]] void cpu_reset(void);

// initarm's memory sizing and boot-time allocation, on their own for
// tests.
void	de2120_size_memory(void);
void	de2120_alloc_tables(vaddr_t image_end);

#endif
