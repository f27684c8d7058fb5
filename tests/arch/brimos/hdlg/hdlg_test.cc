// The HDL-G's start-up, machine set-up, console, way out, on-board bus and
// buttons on the simulated board, in the image's own kernel.

#include "sys/types.h"
#include "sys/param.h"
#include "arch/arm/include/param.h"
#include "arch/arm/include/vmparam.h"
#include "sys/systm.h"
#include "sys/reboot.h"
#include "sys/hw.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "sys/lwp.h"
#include "arch/arm/include/cpu.h"
#include "lib/libkern/libkern.h"
#include "uvm/uvm_extern.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/include/bootconfig.h"
#include "arch/arm/include/machdep.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/xscale/xscale_cpufunc.h"
#include "arch/arm/xscale/i80321_intr.h"
#include "arch/arm/xscale/i80321_timer.h"
#include "arch/brimos/hdlg/hdlgvar.h"
#include "arch/brimos/hdlg/obiovar.h"
#include "tests/runner/ktest.h"
#include "tests/arch/brimos/board_escape.h"

extern "C" char __executable_start[];

namespace {

uint32_t
fnv_step(uint32_t h, const uint8_t *p, size_t n)
{
	for (size_t i = 0; i < n; i++)
		h = (h ^ p[i]) * 16777619u;
	return h;
}

uint32_t
ram_fnv(uint32_t pa, uint32_t len)
{
	uint8_t buf[4096];
	uint32_t h = 2166136261u;
	for (uint32_t off = 0; off < len; off += sizeof(buf)) {
		const uint32_t n = len - off < sizeof(buf) ? len - off : (uint32_t)sizeof(buf);
		hw_phys_read(pa + off, buf, n);
		h = fnv_step(h, buf, n);
	}
	return h;
}

board_escape escape;

} // namespace

void
hdlg_test_escape(uint32_t how)
{
	board_escape_take(escape, how);
}

namespace {

char console[8192];

} // namespace

// Runs fn until the board powers off or resets (or waits for a key that
// will not come: 0xFF); false if fn returned.
bool
hdlg_until_escape(void (*fn)(void), uint32_t *how)
{
	if (BOARD_ESCAPE_ARM(escape)) {
		*how = escape.how;
		return true;
	}
	fn();
	board_escape_disarm(escape);
	return false;
}

// The whole boot, from the loader's entry to the root device question
// (no disk answers), where the wait for a key ends it back here; true if
// it got there.
bool
hdlg_boot(void)
{
	hw_test_hook("hdlg_load", HDLG_IMAGE_PA);
	if (BOARD_ESCAPE_ARM(escape)) {
		// A byte waiting on the line: the console's idle polls start
		// counting afresh, and the test's own output goes out.
		hw_test_console_inject("\n", 1);
		return escape.how == 0xFF;
	}
	hw_kernel_start(HDLG_IMAGE_PA, 0, 0, 0);
	board_escape_disarm(escape);
	return false;
}

// Kernel code called before any boot runs as lwp0, as the start code's
// would.
void
hdlg_as_lwp0(void)
{
	curcpu()->ci_curlwp = &lwp0;
}

// What the console sent since the last call.
const char *
hdlg_console_text(void)
{
	hw_delay_ns(20000000);
	const uint32_t n = hw_test_console_read(console, (uint32_t)(sizeof(console) - 1));
	// Line ends as the terminal gets them, less the carriage returns.
	uint32_t k = 0;
	for (uint32_t i = 0; i < n; i++)
		if (console[i] != '\r')
			console[k++] = console[i];
	console[k] = '\0';
	return console;
}

namespace {

bool
until_escape(void (*fn)(void), uint32_t *how)
{
	return hdlg_until_escape(fn, how);
}

const char *
console_text(void)
{
	return hdlg_console_text();
}

} // namespace

KTEST(hdlg_start, the_image_is_moved_exactly_from_every_placement)
{
	const uint32_t len = hdlg_image_length();
	static const struct {
		const char *what;
		uint32_t load;		// where the loader puts the bytes
		uint32_t runs_at;	// the address the code runs at
	} cases[] = {
		{"at the link address", 0xA0200000, 0xA0200000},
		{"at the link address, top byte other", 0xA0200000, 0x00200000},
		{"1 MiB below, overlapping", 0xA0100000, 0xA0100000},
		{"1 MiB above, overlapping", 0xA0300000, 0xA0300000},
		{"one page above", 0xA0201000, 0xA0201000},
		{"above, apart", 0xA0E00000, 0xA0E00000},
	};
	for (const auto &c : cases) {
		hw_phys_zero(HDLG_IMAGE_PA, len);
		KT_EXPECT_EQ((uint32_t)hw_test_hook("hdlg_load", c.load), len);
		// The bytes as loaded: the program's own data may move meanwhile.
		const uint32_t want = ram_fnv(c.load, len);
		hdlg_move_image(c.runs_at);
		const uint32_t got = ram_fnv(HDLG_IMAGE_PA, len);
		if (got != want)
			ktest_fail_strings(__FILE__, __LINE__, "image not moved exactly:", c.what, "");
	}
}

KTEST(hdlg_start, the_startup_table_maps_all_one_to_one_and_the_kernel_window)
{
	hdlg_mmu_init();
	static uint32_t l1[4096];
	hw_phys_read(HDLG_STARTUP_L1, l1, sizeof(l1));
	int bad = 0;
	for (uint32_t i = 0; i < 4096; i++) {
		uint32_t want = (i << 20) | 0x402;
		if (i >= 0xC00 && i < 0xC80)
			want = (0xA00 + i - 0xC00) << 20 | 0x402;
		if (l1[i] != want && bad++ < 4)
			KT_EXPECT_EQ(l1[i], want);
	}
	KT_EXPECT_EQ(bad, 0);
	KT_EXPECT_EQ(hw_cp15_read(2, 0, 0, 0), HDLG_STARTUP_L1);
	KT_EXPECT_EQ(hw_cp15_read(3, 0, 0, 0), 1u);
	KT_EXPECT_EQ(hw_cp15_read(1, 0, 0, 0) & 1u, 1u);
	// The kernel's view of SDRAM is at 0xC0000000.
	const uint32_t word = 0x5a5aa5a5;
	hw_phys_write(0xA0600000, &word, 4);
	KT_EXPECT_EQ(*(volatile uint32_t *)0xC0600000UL, word);
}

KTEST(hdlg_initarm, memory_from_the_memory_controller_and_the_pool_from_its_top)
{
	hdlg_mmu_init();
	hdlg_size_memory();
	KT_EXPECT_EQ(physical_start, 0xA0000000ul);
	KT_EXPECT_EQ(physical_end, 0xA4000000ul);
	KT_EXPECT_EQ(physmem, 16384);
	KT_EXPECT_EQ(bootconfig.dram_block_count, 1u);
	KT_EXPECT_EQ(bootconfig.dram_blocks[0].page_count, 16384u);

	hdlg_alloc_tables();
	KT_EXPECT_EQ(kernel_l1pt.pv_pa, 0xA01FC000ul);
	KT_EXPECT_EQ(kernel_l1pt.pv_va, 0xC01FC000ul);
	KT_ASSERT_EQ((int)KERNEL_PT_COUNT, 10);
	for (int i = 0; i < KERNEL_PT_COUNT; i++) {
		KT_EXPECT_EQ(kernel_pt_table[i].pv_pa, 0xA01FB000ul - (paddr_t)i * PAGE_SIZE);
		KT_EXPECT_EQ(kernel_pt_table[i].pv_size, (vsize_t)PAGE_SIZE);
	}
	const paddr_t below = 0xA01FB000ul - 10 * PAGE_SIZE;
	KT_EXPECT_EQ(systempage.pv_pa, below);
	KT_EXPECT_EQ(systempage.pv_va, 0xFFFF0000ul);
	KT_EXPECT_EQ(irqstack.pv_pa, below - PAGE_SIZE);
	KT_EXPECT_EQ(abtstack.pv_pa, below - 2 * PAGE_SIZE);
	KT_EXPECT_EQ(undstack.pv_pa, below - 3 * PAGE_SIZE);
	KT_EXPECT_EQ(kernelstack.pv_pa, below - 3 * PAGE_SIZE - USPACE);
	KT_EXPECT_EQ(minidataclean.pv_pa, kernelstack.pv_pa - PAGE_SIZE);
	KT_EXPECT_EQ(msgbufphys, minidataclean.pv_pa - ARM32_MSGBUF_PAGES * PAGE_SIZE);
	KT_EXPECT_EQ(physical_freeend, msgbufphys);
	KT_EXPECT_EQ(physical_freestart, (paddr_t)HDLG_POOL_START);
	KT_EXPECT_EQ(free_pages, (u_int)((physical_freeend - physical_freestart) / PAGE_SIZE));
}

namespace {

vaddr_t initarm_sp;

void
run_initarm(void)
{
	hdlg_mmu_init();
	initarm_sp = initarm(nullptr);
}

} // namespace

KTEST(hdlg_initarm, switches_to_its_tables_and_returns_the_kernel_stack_top)
{
	uint32_t how;
	KT_ASSERT(!until_escape(run_initarm, &how));
	KT_EXPECT_EQ(initarm_sp, kernelstack.pv_va + USPACE);
	KT_EXPECT_EQ(hw_cp15_read(2, 0, 0, 0), (uint32_t)kernel_l1pt.pv_pa);
	KT_EXPECT_EQ(hw_cp15_read(3, 0, 0, 0), 0x40000000u);
	// Each clean flips the half it reads.
	KT_EXPECT_EQ(xscale_cache_clean_addr & ~0x8000ul, 0xFF000000ul);
	KT_EXPECT(i80321_hardclock_hook == hardclock_hook);
	KT_EXPECT_EQ(pmap_curmaxkvaddr, KERNEL_VM_BASE + 0x01000000ul);
	// The device windows in the kernel's tables: the I/O processor's
	// registers, the PCI I/O window and the on-board window.
	paddr_t pa = 0;
	KT_EXPECT(pmap_extract(pmap_kernel(), 0xFE410500, &pa));
	KT_EXPECT_EQ(pa, 0xFFFFE500ul);
	KT_EXPECT(pmap_extract(pmap_kernel(), 0xFE400010, &pa));
	KT_EXPECT_EQ(pa, 0x90000010ul);
	KT_EXPECT(pmap_extract(pmap_kernel(), 0xFE8D0002, &pa));
	KT_EXPECT_EQ(pa, 0xFE8D0002ul);
	// lwp0's stack is mapped in them.
	*(volatile uint32_t *)kernelstack.pv_va = 0x600d;
	uint32_t word;
	hw_phys_read((uint32_t)kernelstack.pv_pa, &word, 4);
	KT_EXPECT_EQ(word, 0x600du);
	// The rest of memory, from the image's end, goes to the VM system.
	KT_EXPECT_EQ(physical_freestart, physical_start + (kernel_image_end() - KERNEL_BASE));
	KT_EXPECT_EQ(physical_freeend, physical_end);
}

namespace {

uint16_t
uart_divisor(void)
{
	uint32_t lcr, lo, hi;
	hw_reg_read(HDLG_CONSADDR + 3, 1, &lcr);
	hw_reg_write(HDLG_CONSADDR + 3, 1, lcr | 0x80);
	hw_reg_read(HDLG_CONSADDR + 0, 1, &lo);
	hw_reg_read(HDLG_CONSADDR + 1, 1, &hi);
	hw_reg_write(HDLG_CONSADDR + 3, 1, lcr);
	return (uint16_t)(hi << 8 | lo);
}

void
bad_console(void)
{
	comcnaddrs[0] = 0xFE900000;
	consinit();
}

} // namespace

KTEST(hdlg_consinit, attaches_once_and_later_calls_do_nothing)
{
	hdlg_as_lwp0();
	consinit();
	KT_EXPECT_EQ(uart_divisor(), 1843200 / (16 * 115200));
	hw_test_console_inject("", 0);
	printf("one\n");
	comcnspeed = 9600;
	consinit();
	KT_EXPECT_EQ(uart_divisor(), 1843200 / (16 * 115200));
	KT_EXPECT(strstr(console_text(), "one") != nullptr);
	comcnspeed = 115200;
}

KTEST(hdlg_consinit, a_console_address_that_does_not_map_panics)
{
	hdlg_as_lwp0();
	uint32_t how = 99;
	KT_ASSERT(until_escape(bad_console, &how));
	KT_EXPECT_STREQ(panicstr, "can't init serial console @fe900000");
	comcnaddrs[0] = HDLG_CONSADDR;
}
