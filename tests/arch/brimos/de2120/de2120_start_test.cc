// The DE2120's start-up code on its simulated board: the temporary table
// in physical memory, memory sizing from the DRAM chip selects, and the
// boot-time allocations.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "arch/arm/include/bootconfig.h"
#include "arch/arm/include/param.h"
#include "arch/arm/marvell/mvsocvar.h"
#include "arch/brimos/de2120/de2120var.h"
#include "tests/arch/brimos/de2120/brimos_glue.h"
#include "tests/runner/ktest.h"
#include "tests/runner/kvm.h"

// The banked stack pointer each exception mode is given, kept here in
// place of the stand-in that drops them.
static u_int banked_sp[32];

void
set_stackptr(u_int mode, u_int sp)
{
	banked_sp[mode & 0x1f] = sp;
}

namespace {

// The DRAM chip-select registers of the SoC (base, size of bank cs).
constexpr uint32_t DSC_CS_BASE = 0xF1001500;

void
set_bank(int cs, uint32_t base, uint32_t size)
{
	hw_reg_write(DSC_CS_BASE + 8 * cs, 4, base);
	hw_reg_write(DSC_CS_BASE + 8 * cs + 4, 4, size == 0 ? 0 : ((size - 1) & 0xff000000u) | 1);
}

} // namespace

KTEST(de2120_start, temporary_table_in_ram_is_the_triples)
{
	// Something in the table slots before: only named entries change.
	marvell_mmu_init();

	uint32_t l1[4096];
	hw_phys_read(Lstartup_pagetable, l1, sizeof(l1));
	int bad = 0;
	for (uint32_t i = 0; i < 4096; i++) {
		uint32_t want;
		if (i < 128)
			want = (i << 20) | 0x40A;			// cacheable identity
		else if (i >= 0xC00 && i < 0xC80)
			want = ((i - 0xC00) << 20) | 0x40A;	// the kernel at 0xC0000000
		else
			want = (i << 20) | 0x402;			// uncached identity
		if (l1[i] != want && bad++ < 4)
			KT_EXPECT_EQ(l1[i], want);
	}
	KT_EXPECT_EQ(bad, 0);
	KT_EXPECT_EQ(hw_cp15_read(2, 0, 0, 0), Lstartup_pagetable);
	KT_EXPECT_EQ(hw_cp15_read(3, 0, 0, 0), 0x40000001u);
	KT_EXPECT_EQ(hw_cp15_read(1, 0, 0, 0) & 0x101u, 0x101u);

	// The MMU is on: the kernel's view of RAM is at 0xC0000000.
	uint32_t word = 0x5a5aa5a5;
	hw_phys_write(0x00200000, &word, 4);
	KT_EXPECT_EQ(*(volatile uint32_t *)0xC0200000UL, 0x5a5aa5a5u);
}

KTEST(de2120_start, memory_sized_from_the_chip_selects)
{
	mvsoc_bootstrap(DE2120_REGBASE);
	de2120_size_memory();
	KT_EXPECT_EQ(physmem, 32768);	// the board's 128 MiB
	KT_EXPECT_EQ(bootconfig.dram_block_count, 1u);

	// 512 MiB in two banks of 256 MiB.
	set_bank(0, 0, 256u << 20);
	set_bank(1, 256u << 20, 256u << 20);
	de2120_size_memory();
	KT_EXPECT_EQ(physmem, 131072);
	KT_ASSERT_EQ(bootconfig.dram_block_count, 2u);
	KT_EXPECT_EQ(bootconfig.dram_blocks[1].address, 256u << 20);
	KT_EXPECT_EQ(bootconfig.dram_blocks[1].page_count, 65536u);
	KT_EXPECT_EQ(physical_end, 512ul << 20);

	// A third bank does not overrun the two-block description.
	set_bank(2, 512u << 20, 16u << 20);
	de2120_size_memory();
	KT_EXPECT_EQ(bootconfig.dram_block_count, 2u);
	KT_EXPECT_EQ(physmem, 131072);
}

namespace {
void
size_with_hole(void)
{
	set_bank(0, 0, 128u << 20);
	set_bank(1, 256u << 20, 128u << 20);
	de2120_size_memory();
}
} // namespace

KTEST(de2120_start, memory_hole_panics_and_the_board_halts_for_a_key)
{
	console_up();
	hw_test_console_inject("x", 1);		// the key the halt waits for
	uint32_t how = 99;
	KT_ASSERT(run_until_reset(size_with_hole, &how));
	KT_EXPECT_EQ(how, (uint32_t)HW_RESET_WARM);
	KT_EXPECT_EQ(hw_test_hook("orion.resets", 1), 1);	// the SoC's soft reset first
	const char *out = console_text();
	KT_EXPECT(strstr(out, "panic: memory hole not support") != nullptr);
	const char *halted = strstr(out, "The operating system has halted.\r\n\r"
					 "Please press any key to reboot.\r\n\r"
					 "rebooting...\r\n\r");
	KT_EXPECT(halted != nullptr);
}

KTEST(de2120_start, first_level_table_aligned_whatever_the_image_end)
{
	ktest_kvm_init();
	mvsoc_bootstrap(DE2120_REGBASE);
	de2120_size_memory();
	// The image's end 0, 1, 2, 3 pages past a 16 KiB boundary: 0, 3, 2, 1
	// second-level tables come before the first-level one.
	static const int before[4] = {0, 3, 2, 1};
	for (int k = 0; k < 4; k++) {
		const vaddr_t end = 0xC0800000UL + (vaddr_t)k * PAGE_SIZE;
		const paddr_t start = end - KERNEL_BASE;
		de2120_alloc_tables(end);
		KT_EXPECT_EQ(kernel_l1pt.pv_pa & 0x3fff, 0ul);
		KT_EXPECT_EQ(kernel_l1pt.pv_pa, start + (paddr_t)before[k] * PAGE_SIZE);
		int n = 0;
		for (const struct pv_addr_rec &pt : kernel_pt_table)
			n += pt.pv_pa != 0 && pt.pv_size == PAGE_SIZE;
		KT_EXPECT_EQ(n, KERNEL_PT_COUNT);
		// Then the vector page, the mode stacks, lwp0's u-area and the
		// message buffer, in that order.
		const paddr_t after = start + 13 * PAGE_SIZE;
		KT_EXPECT_EQ(systempage.pv_pa, after);
		KT_EXPECT_EQ(systempage.pv_va, 0xFFFF0000ul);
		KT_EXPECT_EQ(irqstack.pv_pa, after + PAGE_SIZE);
		KT_EXPECT_EQ(undstack.pv_pa, after + 3 * PAGE_SIZE);
		KT_EXPECT_EQ(kernelstack.pv_va, KERNEL_BASE + after + 4 * PAGE_SIZE);
		KT_EXPECT_EQ(msgbufphys, after + 4 * PAGE_SIZE + USPACE);
		KT_EXPECT_EQ(physical_freestart, msgbufphys + 8 * PAGE_SIZE);
		KT_EXPECT_EQ(free_pages, (physical_freeend - physical_freestart) / PAGE_SIZE);
	}
}

// The RPI's start-up asks for FIQ mode's stack: its page between the
// vector page and the IRQ stack, and FIQ mode's banked stack pointer at
// its top; without the ask there is none and FIQ mode's pointer is unset.
KTEST(de2120_start, fiq_stack_where_a_board_asks_for_one)
{
	ktest_kvm_init();
	mvsoc_bootstrap(DE2120_REGBASE);
	de2120_size_memory();
	for (int k = 0; k < 2; k++) {
		const bool want = k == 1;
		arm32_want_fiqstack = want;
		banked_sp[0x11] = 0;
		de2120_alloc_tables(0xC0800000UL);
		arm32_set_mode_stacks();
		const paddr_t after = systempage.pv_pa + PAGE_SIZE;
		KT_EXPECT_EQ(fiqstack.pv_pa, want ? after : 0);
		KT_EXPECT_EQ(irqstack.pv_pa, want ? after + PAGE_SIZE : after);
		KT_EXPECT_EQ(banked_sp[0x11],
		    want ? (u_int)(fiqstack.pv_va + PAGE_SIZE) : 0u);
		KT_EXPECT_EQ(banked_sp[0x12], (u_int)(irqstack.pv_va + PAGE_SIZE));
	}
	arm32_want_fiqstack = false;
}

KTEST(de2120_start, message_buffer_not_cleared_by_the_allocation)
{
	ktest_kvm_init();
	mvsoc_bootstrap(DE2120_REGBASE);
	de2120_size_memory();
	de2120_alloc_tables(0xC0800000UL);
	const paddr_t msgbuf = msgbufphys;
	uint32_t words[2] = {0x063061, 0x11223344};
	hw_phys_write((uint32_t)msgbuf, words, sizeof(words));
	uint32_t stack_word = 0xdeadbeef;
	hw_phys_write((uint32_t)kernelstack.pv_pa, &stack_word, 4);

	de2120_alloc_tables(0xC0800000UL);
	KT_EXPECT_EQ(msgbufphys, msgbuf);
	uint32_t got[2];
	hw_phys_read((uint32_t)msgbuf, got, sizeof(got));
	KT_EXPECT_EQ(got[0], words[0]);
	KT_EXPECT_EQ(got[1], words[1]);
	hw_phys_read((uint32_t)kernelstack.pv_pa, &stack_word, 4);
	KT_EXPECT_EQ(stack_word, 0u);
}
