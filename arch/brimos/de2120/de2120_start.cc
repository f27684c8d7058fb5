// The DE2120's start-up code: entered from the boot loader with the MMU
// off, it builds the temporary first-level table in physical memory,
// turns the MMU on and runs the kernel on its own stacks.

#include "sys/types.h"
#include "sys/param.h"
#include "arch/arm/include/param.h"
#include "arch/arm/include/vmparam.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "arch/brimos/de2120/de2120var.h"

uint32_t u_boot_args[4];

// 1 MiB sections: AP=01 (privileged read/write), domain 0; C for the
// cacheable runs.
const struct mmu_init_entry mmu_init_table[] = {
	{4096, 0x0000, 0x00000402},	// identity map of the whole 4 GiB, uncached
	{128, 0x0000, 0x0000040A},	// the first 128 MiB of it cacheable
	{128, 0x3000, 0x0000040A},	// 0xC0000000-0xC7FFFFFF onto physical 0
	{0, 0, 0},
};

namespace {

// Coprocessor 15 as the start-up code drives it.
enum : uint32_t {
	CP15_CTRL = 1,
	CP15_TTB = 2,
	CP15_DACR = 3,
	CP15_CACHE = 7,
	CP15_TLB = 8,
};

// The boot stack initarm runs on. Host frames are far larger than the
// board's, so it is bigger than the board's 2 KiB.
constexpr size_t SVCSTK_SIZE = 32 * 1024;
alignas(16) char svcstk[SVCSTK_SIZE];

// Host contexts: the loader's stack (left for good), the boot stack, and
// lwp0's kernel stack.
uint64_t loader_ctx[HW_CTX_WORDS];
uint64_t svc_ctx[HW_CTX_WORDS];
uint64_t main_ctx[HW_CTX_WORDS];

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
	vaddr_t sp = initarm(nullptr);

	// kernel_main runs on lwp0's kernel stack, whose top initarm returned;
	// the new context's first frame ends every back-trace.
	hw_ctx_init(main_ctx, (void *)(sp - USPACE), USPACE, start_main, nullptr);
	hw_ctx_switch(svc_ctx, main_ctx);
	panic("start: boot stack resumed");
}

} // namespace

// The image's entry point, where the loader jumps.
extern "C" void
hw_kernel_start(uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3)
{
	marvell_start(r0, r1, r2, r3);
}

void
marvell_start(uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3)
{
	u_boot_args[0] = r0;
	u_boot_args[1] = r1;
	u_boot_args[2] = r2;
	u_boot_args[3] = r3;
	marvell_mmu_init();
	start();
}

void
marvell_mmu_init(void)
{
	// Only the entries the triples name are written; the MMU is off, so
	// the table is reached by its physical address.
	for (const struct mmu_init_entry *e = mmu_init_table; e->count != 0; e++) {
		uint32_t desc = e->desc;
		for (uint32_t i = 0; i < e->count; i++, desc += 0x100000)
			hw_phys_write(Lstartup_pagetable + e->offset + i * 4, &desc, 4);
	}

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
start(void)
{
	hw_ctx_init(svc_ctx, svcstk, sizeof(svcstk), start_svc, nullptr);
	hw_ctx_switch(loader_ctx, svc_ctx);
	for (;;)
		continue;
}

// The host's linker marks the image's extent; the board's image would
// occupy as much from its load address on.
extern "C" char __executable_start[], etext[], end[];

vaddr_t
kernel_text_end(void)
{
	return round_page(KERNEL_BASE + DE2120_IMAGE_PA + (vaddr_t)(etext - __executable_start));
}

// An instrumented build (the sanitizer's) is far larger than any board
// image: its reserve would run into the kernel's virtual space, where the
// start-up tables and stacks placed after it would be mapped twice. The
// reserve holds nothing the kernel reads (statics live in the host's own
// range), so it stops short of that space instead.
vaddr_t
kernel_image_end(void)
{
	const vaddr_t end_va = round_page(KERNEL_BASE + DE2120_IMAGE_PA +
	    (vaddr_t)(end - __executable_start));
	const vaddr_t limit = KERNEL_VM_BASE - 0x100000;
	return end_va > limit && kernel_text_end() <= limit ? limit : end_va;
}
