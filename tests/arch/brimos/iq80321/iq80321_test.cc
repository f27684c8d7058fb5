// The IQ80321's start-up, machine set-up, display, clock start, PCI
// interrupt routing and way out on the simulated board, in the image's own
// kernel.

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
#include "sys/proc.h"
#include "sys/timevar.h"
#include "arch/arm/include/cpu.h"
#include "lib/libkern/libkern.h"
#include "uvm/uvm_extern.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/include/bootconfig.h"
#include "arch/arm/include/machdep.h"
#include "arch/arm/include/cpufunc.h"
#include "dev/pci/pcivar.h"
#include "arch/arm/xscale/xscale_cpufunc.h"
#include "arch/arm/xscale/xscale_pmc.h"
#include "arch/arm/xscale/i80321_intr.h"
#include "arch/arm/xscale/i80321_timer.h"
#include "arch/arm/xscale/i80321var.h"
#include "arch/brimos/iq80321/iq80321var.h"
#include "arch/brimos/iopobio/obiovar.h"
#include "tests/runner/ktest.h"

// Runs the board's kernel code and compares page tables, coprocessor registers, kernel globals,
// console text and display writes with fixed values. Some tests call the early set-up functions
// directly, others boot the whole kernel first. Code that may not return, such as cpu_reboot, runs
// inside until_escape, which turns a reset or power-off into a return value. The display is read
// back through a test hook as a log of writes, and the console is drained before an action where
// only that action's text matters.
bool	iq80321_until_escape(void (*fn)(void), uint32_t *how);
bool	iq80321_boot(void);
const char *iq80321_console_text(void);

namespace {

bool
until_escape(void (*fn)(void), uint32_t *how)
{
	return iq80321_until_escape(fn, how);
}

} // namespace

namespace {

bool
boot(void)
{
	return iq80321_boot();
}

// Reading consumes the text and each call reuses one buffer, so a returned pointer shows new
// contents after the next call.
const char *
console_text(void)
{
	return iq80321_console_text();
}

// The display's writes: how many, and the n-th as digit << 8 | byte.
int
display_writes(void)
{
	return (int)hw_test_hook("iq80321_display", -1);
}

int
display_write(int n)
{
	return (int)hw_test_hook("iq80321_display", n);
}

// The pair the display shows after its last two writes.
int
display_pair(void)
{
	const int n = display_writes();
	// Drops the digit numbers and packs the bytes: writes 0x0002 and 0x019E give 0x029E. With
	// fewer than two writes there is no pair, hence -1.
	return n < 2 ? -1 : (display_write(n - 2) & 0xFF) << 8 | (display_write(n - 1) & 0xFF);
}

// The expected pairs, first digit then second. Blank is 0xFF, so the single zero bit in each byte
// is the one lit segment. The third and seventh rows are equal, so a pair alone does not always
// tell the step.
constexpr uint8_t snake[8][2] = {
	{0x7F, 0x7F}, {0xFB, 0xBF}, {0xFD, 0xFD}, {0xDF, 0xF7},
	{0xEF, 0xEF}, {0xF7, 0xDF}, {0xFD, 0xFD}, {0xBF, 0xFB},
};

// Keeps initarm's result, the new stack pointer, because until_escape runs a function that can
// return nothing.
vaddr_t initarm_sp;

void
run_initarm(void)
{
	iq80321_mmu_init();
	initarm_sp = initarm(nullptr);
}

} // namespace

KTEST(iq80321_start, the_startup_table_maps_all_one_to_one_and_64_mib_at_the_kernel_base)
{
	iq80321_mmu_init();
	static uint32_t l1[4096];
	hw_phys_read(IQ80321_STARTUP_L1, l1, sizeof(l1));
	int bad = 0;
	for (uint32_t i = 0; i < 4096; i++) {
		// Each entry covers 1 MiB, its index being the top 12 address bits. Entries 0xC00 to 0xC3F
		// point at 0xA00 onward instead: 0xC06 must hold 0xA0600402.
		uint32_t want = (i << 20) | 0x402;
		if (i >= 0xC00 && i < 0xC40)
			want = (0xA00 + i - 0xC00) << 20 | 0x402;
		// Counts every mismatch but reports only the first four, so a wrong table does not flood
		// the output.
		if (l1[i] != want && bad++ < 4)
			KT_EXPECT_EQ(l1[i], want);
	}
	KT_EXPECT_EQ(bad, 0);
	// Register 2 is the translation table base, 3 the domain access control, and bit 0 of register
	// 1 turns the MMU on.
	KT_EXPECT_EQ(hw_cp15_read(2, 0, 0, 0), IQ80321_STARTUP_L1);
	KT_EXPECT_EQ(hw_cp15_read(3, 0, 0, 0), 1u);
	KT_EXPECT_EQ(hw_cp15_read(1, 0, 0, 0) & 1u, 1u);
	const uint32_t word = 0x5a5aa5a5;
	// Writes by physical address and reads back by virtual one, which shows the mapping at work
	// and not only the table's contents.
	hw_phys_write(0xA0600000, &word, 4);
	KT_EXPECT_EQ(*(volatile uint32_t *)0xC0600000UL, word);
}

KTEST(iq80321_initarm, memory_from_the_memory_controller_and_the_pool_from_its_top)
{
	iq80321_mmu_init();
	iq80321_size_memory();
	KT_EXPECT_EQ(physical_start, 0xA0000000ul);
	KT_EXPECT_EQ(physical_end, 0xA4000000ul);
	// 64 MiB in 4 KiB pages: 0x4000000 / 0x1000 = 16384.
	KT_EXPECT_EQ(physmem, 16384);
	KT_EXPECT_EQ(bootconfig.dram_block_count, 1u);
	KT_EXPECT_EQ(bootconfig.dram_blocks[0].page_count, 16384u);

	iq80321_alloc_tables();
	// The first pass yields the 16 KiB-aligned first-level table, the
	// ten second-level tables follow below it.
	KT_EXPECT_EQ(kernel_l1pt.pv_pa, 0xA01FC000ul);
	KT_EXPECT_EQ(kernel_l1pt.pv_va, 0xC01FC000ul);
	KT_ASSERT_EQ((int)KERNEL_PT_COUNT, 10);
	for (int i = 0; i < KERNEL_PT_COUNT; i++)
		KT_EXPECT_EQ(kernel_pt_table[i].pv_pa, 0xA01FB000ul - (paddr_t)i * PAGE_SIZE);
	// This is 0xA01F1000, the page just under the last second-level table. Blocks are handed out
	// downward, so a change in the order or size of one moves all those after it.
	const paddr_t below = 0xA01FB000ul - 10 * PAGE_SIZE;
	KT_EXPECT_EQ(systempage.pv_pa, below);
	KT_EXPECT_EQ(systempage.pv_va, 0xFFFF0000ul);
	KT_EXPECT_EQ(irqstack.pv_pa, below - PAGE_SIZE);
	KT_EXPECT_EQ(abtstack.pv_pa, below - 2 * PAGE_SIZE);
	KT_EXPECT_EQ(undstack.pv_pa, below - 3 * PAGE_SIZE);
	// pv_pa is a block's lowest address, so each block lies its own size below the one before;
	// here that is USPACE under undstack.
	KT_EXPECT_EQ(kernelstack.pv_pa, below - 3 * PAGE_SIZE - USPACE);
	KT_EXPECT_EQ(minidataclean.pv_pa, kernelstack.pv_pa - PAGE_SIZE);
	KT_EXPECT_EQ(msgbufphys, minidataclean.pv_pa - ARM32_MSGBUF_PAGES * PAGE_SIZE);
	// Taking from the top leaves the pool's start where it was; only physical_freeend comes down,
	// and free_pages must match what is left between them.
	KT_EXPECT_EQ(physical_freestart, (paddr_t)IQ80321_POOL_START);
	KT_EXPECT_EQ(free_pages, (u_int)((physical_freeend - physical_freestart) / PAGE_SIZE));
}

KTEST(iq80321_initarm, blanks_the_display_first_and_switches_to_its_tables)
{
	uint32_t how;
	// False means initarm returned normally, without a reset or power-off on the way.
	KT_ASSERT(!until_escape(run_initarm, &how));
	// The display's first writes are the blank pair.
	KT_ASSERT(display_writes() >= 2);
	KT_EXPECT_EQ(display_write(0), 0x00FF);
	KT_EXPECT_EQ(display_write(1), 0x01FF);
	KT_EXPECT_EQ(initarm_sp, kernelstack.pv_va + USPACE);
	KT_EXPECT_EQ(hw_cp15_read(2, 0, 0, 0), (uint32_t)kernel_l1pt.pv_pa);
	// Two bits per domain: the start-up value 1 opened domain 0, this one opens domain 15 alone.
	KT_EXPECT_EQ(hw_cp15_read(3, 0, 0, 0), 0x40000000u);
	// Bit 0x8000 is masked out, so the address may lie in either 32 KiB half.
	KT_EXPECT_EQ(xscale_cache_clean_addr & ~0x8000ul, 0xFF000000ul);
	KT_EXPECT(i80321_hardclock_hook == iq80321_hardclock_hook);
	KT_EXPECT_EQ(pmap_curmaxkvaddr, KERNEL_VM_BASE + 0x01000000ul);
	// Some addresses lie inside a block, not at its start, so the offset must carry over: 0x184
	// stays 0x184.
	static const struct {
		vaddr_t va;
		paddr_t pa;
	} maps[] = {
		{0xFE410184, 0xFFFFE184},	// the register block
		{0xFE400010, 0x90000010},	// the PCI I/O window
		{0xFE800000, 0xFE800000},	// the console
		{0xFE840000, 0xFE840000},	// the display
		{0xFE850000, 0xFE850000},
	};
	for (const auto &m : maps) {
		paddr_t pa = 0;
		KT_EXPECT(pmap_extract(pmap_kernel(), m.va, &pa));
		KT_EXPECT_EQ(pa, m.pa);
	}
	// The free range is no longer the small pool: it now starts behind the kernel image and runs
	// to the end of memory.
	KT_EXPECT_EQ(physical_freestart, physical_start + (kernel_image_end() - KERNEL_BASE));
	KT_EXPECT_EQ(physical_freeend, physical_end);
}

KTEST(iq80321_7seg, characters_show_as_their_segments)
{
	// The pair is the first character's byte << 8 | the second's. Here 'x' gives 0xFF, the same as
	// a space.
	static const struct {
		char a, b;
		int pair;
	} cases[] = {
		{'8', 'x', 0x00FF}, {'.', '.', 0xFEFE}, {'0', '1', 0x029E}, {'2', '3', 0x240C},
		{'4', '5', 0x9848}, {'6', '7', 0x401C}, {'9', ' ', 0x18FF}, {'A', '.', 0xFFFE},
	};
	for (const auto &c : cases) {
		// A value other than 0, so the check below proves that the call reset it.
		snakestate = 5;
		iq80321_7seg(c.a, c.b);
		KT_EXPECT_EQ(display_pair(), c.pair);
		// Showing characters restarts the snake at its first pair.
		KT_EXPECT_EQ(snakestate, 0);
		// display_pair masks the digit number away, so it is checked here: first character on
		// digit 0, second on digit 1.
		KT_EXPECT_EQ(display_write(display_writes() - 2) >> 8, 0);
		KT_EXPECT_EQ(display_write(display_writes() - 1) >> 8, 1);
	}
}

KTEST(iq80321_7seg, the_snake_moves_on_every_16th_tick_and_repeats_after_eight)
{
	// Puts the snake back at its first pair; snakefreq, the tick count, is cleared separately so
	// that tick 0 moves.
	iq80321_7seg(' ', ' ');
	snakefreq = 0;
	const int before = display_writes();
	int moves = 0;
	// 256 ticks take the snake twice round its eight pairs: 16 moves of two writes each.
	for (int tick = 0; tick < 2 * 8 * 16; tick++) {
		const int n = display_writes();
		iq80321_hardclock_hook();
		const bool moved = display_writes() != n;
		KT_EXPECT_EQ(moved, tick % 16 == 0);
		if (!moved)
			continue;
		const int i = moves++ % 8;
		KT_EXPECT_EQ(display_pair(), snake[i][0] << 8 | snake[i][1]);
	}
	KT_EXPECT_EQ(moves, 16);
	KT_EXPECT_EQ(display_writes() - before, 32);
}

KTEST(iq80321_boot, the_display_is_blank_then_shows_the_snake_from_the_first_tick)
{
	KT_ASSERT(boot());
	// Nine moves of the snake, the ticks taken at delivery points.
	(void)spl0();
	// Ticks are taken only with the interrupt masks open. They are closed again after the loop so
	// that the log stands still while it is read.
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, 0);
	// 140 waits of 10 ms are about 140 ticks at 100 Hz; moves on ticks 0, 16 and so on to 128 make
	// nine.
	for (int i = 0; i < 140; i++) {
		delay(10000);
		hw_intr_point();
	}
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	const int n = display_writes();
	KT_ASSERT(n >= 4);
	KT_EXPECT_EQ(display_write(0), 0x00FF);
	KT_EXPECT_EQ(display_write(1), 0x01FF);
	// Every later pair is the snake's next, one for each 16 ticks from
	// the first.
	KT_EXPECT_EQ(n % 2, 0);
	// Pair 0 is the blank, so the snake starts at w = 2, which gives i = 0.
	for (int w = 2; w + 1 < n; w += 2) {
		const int i = (w / 2 - 1) % 8;
		KT_EXPECT_EQ(display_write(w), 0x0000 | snake[i][0]);
		KT_EXPECT_EQ(display_write(w + 1), 0x0100 | snake[i][1]);
	}
	KT_EXPECT(snakefreq > 16);
	// Rounded up because the first tick already moves: 140 ticks give 155 / 16 = 9, the pairs less
	// the blank one.
	KT_EXPECT_EQ((unsigned)(n / 2 - 1), (snakefreq + 15) / 16);
	// The performance monitor's interrupt beside the tick, at level 7.
	const struct intrhand *ih = TAILQ_FIRST(&intrq[ICU_IRQ_PMU].iq_list);
	KT_ASSERT(ih != nullptr);
	KT_EXPECT(ih->ih_func == xscale_pmc_dispatch);
	KT_EXPECT_EQ(ih->ih_ipl, IPL_HIGH);
	KT_EXPECT_EQ(counts_per_hz, 2000000u);
}

namespace {

struct hz_case {
	int hz, want_hz;
	uint32_t counts;
	const char *said;
};

void
check_hz(const struct hz_case &c)
{
	// Must be set before the boot, which starts the clock from it and may replace it.
	hz = c.hz;
	KT_ASSERT(boot());
	const char *out = console_text();
	KT_EXPECT_EQ(hz, c.want_hz);
	KT_EXPECT_EQ(counts_per_hz, c.counts);
	if (c.said != nullptr && strstr(out, c.said) == nullptr)
		ktest_fail_strings(__FILE__, __LINE__, "the boot does not say", c.said, out);
}

// 2000000 counts at 100 Hz make a 200 MHz timer, so 1000 Hz takes 200000 a tick, while 300 does
// not divide it evenly.
const struct hz_case hz_cases[] = {
	{300, 100, 2000000, "Cannot get 300 Hz clock; using 100 Hz\nclock: hz=100 stathz=0 profhz=0\n"},
	{40, 100, 2000000, "Cannot get 40 Hz clock; using 100 Hz\nclock: hz=100 stathz=0 profhz=0\n"},
	{1000, 1000, 200000, "clock: hz=1000 stathz=0 profhz=0\n"},
};

} // namespace

// One boot per case: the clock starts once.
KTEST(iq80321_clock, hz_300_is_not_a_divisor_and_falls_back_to_100) { check_hz(hz_cases[0]); }
KTEST(iq80321_clock, hz_40_is_below_50_and_falls_back_to_100) { check_hz(hz_cases[1]); }
KTEST(iq80321_clock, hz_1000_counts_200000_a_tick) { check_hz(hz_cases[2]); }

KTEST(iq80321_pci, only_the_slots_pins_on_the_own_bus_are_routed)
{
	KT_ASSERT(boot());
	KT_ASSERT(i80321_softc != nullptr);
	console_text();
	// Device 4 has only pin A routed, device 6 pins A and B. The last row repeats the first on bus
	// 1, so it fails for its bus alone.
	static const struct {
		int bus, dev, pin, irq;	// pin 1 = A; irq -1: no mapping
	} cases[] = {
		{0, 4, 1, 27}, {0, 6, 1, 29}, {0, 6, 2, 30},
		{0, 4, 2, -1}, {0, 6, 3, -1}, {0, 6, 4, -1}, {0, 5, 1, -1}, {1, 4, 1, -1},
	};
	for (const auto &c : cases) {
		struct pci_attach_record pa = {};
		pa.pc = &i80321_softc->sc_pci_chipset;
		pa.bus = c.bus;
		pa.device = c.dev;
		pa.function = 0;
		pa.intrpin = c.pin;
		pa.intrtag = i80321_pci_make_tag(i80321_softc, c.bus, c.dev, 0);
		pci_intr_handle ih = -1;
		const int r = pa.pc->intr_map(&pa, &ih);
		const char *out = console_text();
		char want[64];
		snprintf(want, sizeof(want), "iq80321_pci_intr_map: no mapping for %d/%d/0\n", c.bus,
		    c.dev);
		KT_EXPECT_EQ(r, c.irq < 0 ? 1 : 0);
		if (c.irq >= 0)
			KT_EXPECT_EQ(ih, c.irq);
		KT_EXPECT_EQ(strstr(out, want) != nullptr, c.irq < 0);
	}
	// Compares pointers: the string must be the table's own entry, not a copy.
	KT_EXPECT(i80321_softc->sc_pci_chipset.intr_string(i80321_softc, 29) == i80321_irqnames[29]);
}

namespace {

// Carries the flags to reboot_now, since until_escape passes no arguments.
int reboot_howto;

void
reboot_now(void)
{
	cpu_reboot(reboot_howto, nullptr);
}

struct reboot_case {
	const char *what;
	int howto;
	int ignore_reset_ms;	// 0: the board resets
	uint32_t how;		// how the run ends
	bool dots;		// the display shows '.' '.' at the end
	const char *said, *not_said;
};

void
check_reboot(const struct reboot_case &c)
{
	console_text();		// drains what came before
	hw_test_hook("iq80321_ignore_reset", c.ignore_reset_ms);
	// The hook gives a running total, so the difference is taken. One write is expected even when
	// the board ignores it.
	const int resets = (int)hw_test_hook("iq80321_reset_writes", 0);
	// Puts a known pair on the display, so dots seen at the end can only come from the way out.
	iq80321_7seg('1', '2');
	reboot_howto = c.howto;
	// Queued in every case. Without it a halt's wait for a key would end the run with 0xFF instead
	// of a reset.
	hw_test_console_inject("k", 1);	// the key a halt waits for
	uint32_t how = 99;
	const bool escaped = until_escape(reboot_now, &how);
	const char *out = console_text();
	KT_EXPECT(escaped);
	KT_EXPECT_EQ(how, c.how);
	KT_EXPECT_EQ((int)hw_test_hook("iq80321_reset_writes", 0) - resets, 1);
	KT_EXPECT_EQ(display_pair() == 0xFEFE, c.dots);
	if (c.said != nullptr && strstr(out, c.said) == nullptr)
		ktest_fail_strings(__FILE__, __LINE__, c.what, "does not say", c.said);
	if (c.not_said != nullptr && strstr(out, c.not_said) != nullptr)
		ktest_fail_strings(__FILE__, __LINE__, c.what, "says", c.not_said);
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, 0);
}

// Also serves as the text that a plain reboot must not print.
const char halt_lines[] =
    "The operating system has halted.\nPlease press any key to reboot.\n\n";

// Each running case on a boot of its own, as the way out leaves the
// devices shut down.
const struct reboot_case running_cases[] = {
	{"halt", RB_NOSYNC | RB_HALT, 0, HW_RESET_WARM, true,
	    "The operating system has halted.\nPlease press any key to reboot.\n\nrebooting...\n",
	    nullptr},
	{"reboot", RB_NOSYNC, 0, HW_RESET_WARM, false, "rebooting...\n", halt_lines},
	{"reboot on a board that ignores the reset", RB_NOSYNC, 100, HW_RESET_POWEROFF, false,
	    "rebooting...\nRESET FAILED!\n", halt_lines},
};

void
running_case(int i)
{
	if (!boot()) {
		ktest_fail_strings(__FILE__, __LINE__, "no boot for", running_cases[i].what, "");
		return;
	}
	check_reboot(running_cases[i]);
}

// Does not reboot by itself: it brings the kernel only as far as initarm, then sets the current
// lwp and cold by hand, the state in which check_reboot then calls cpu_reboot.
void
cold_reboot(void)
{
	iq80321_mmu_init();
	(void)initarm(nullptr);
	curcpu()->ci_curlwp = &lwp0;
	cold = 1;
	reboot_howto = RB_AUTOBOOT;
}

} // namespace

KTEST(iq80321_reboot, running_halt_shows_dots_waits_for_a_key_then_resets) { running_case(0); }
KTEST(iq80321_reboot, running_reboot_resets_through_the_status_word) { running_case(1); }
KTEST(iq80321_reboot, a_reset_that_does_nothing_says_reset_failed) { running_case(2); }

KTEST(iq80321_reboot, while_cold_it_asks_for_a_key_without_sync_or_dots)
{
	uint32_t how;
	KT_ASSERT(!until_escape(cold_reboot, &how));
	// The flags ask for neither a halt nor RB_NOSYNC, yet while cold the key must be asked for and
	// no sync announced.
	static const struct reboot_case c = {"cold", RB_AUTOBOOT, 0, HW_RESET_WARM, false,
	    "The operating system has halted.\nPlease press any key to reboot.\n\nrebooting...\n",
	    "syncing"};
	check_reboot(c);
}

// A forked child starts its counters from zero but reloads them after an
// overflow as its parent does; without the parent's reload values its
// first overflow would leave it counting a whole 2^32 before the next.
KTEST(xscale_pmc, a_forked_child_keeps_the_parents_reload_values)
{
	KT_ASSERT(boot());
	KT_ASSERT(arm_pmc != nullptr);
	static struct proc parent, child;
	struct pmc_counter_cfg cc = {PMC_EVENT_CCNT_EVERY, 100000, 0};
	struct pmc_counter_cfg pm = {7, 5000, 0};
	KT_ASSERT_EQ(arm_pmc->configure_counter(&parent, PMC_CCNT, &cc), 0);
	KT_ASSERT_EQ(arm_pmc->configure_counter(&parent, PMC_PMN1, &pm), 0);
	// Only the cycle counter is enabled, although two are configured, so the child's enabled mask
	// must have one bit.
	arm_pmc->enable_counter(&parent, PMC_CCNT);
	// Taken after the enable, so it includes the parent: the fork makes it users + 1, and both
	// exits leave users - 1.
	const int users = pmc_usecount[PMC_CCNT];
	xscale_pmc_proc_fork(&parent, &child);
	const struct xscale_pmc_state *ps = (const struct xscale_pmc_state *)parent.p_md.pmc_state;
	const struct xscale_pmc_state *cs = (const struct xscale_pmc_state *)child.p_md.pmc_state;
	KT_ASSERT(ps != nullptr && cs != nullptr && cs != ps);
	// The reload value is the negated period, so that the counter overflows after that many
	// counts: 0 - 100000 is 0xFFFE7960. PMN0 was not configured and stays 0.
	KT_EXPECT_EQ(cs->reset[PMC_CCNT], 0u - 100000u);
	KT_EXPECT_EQ(cs->reset[PMC_PMN1], 0u - 5000u);
	KT_EXPECT_EQ(cs->reset[PMC_PMN0], 0u);
	KT_EXPECT_EQ(cs->pmnc, ps->pmnc);
	for (int i = 0; i < XSCALE_NCOUNTERS; i++) {
		KT_EXPECT_EQ(cs->val[i], 0u);
		KT_EXPECT_EQ(cs->child[i], 0u);
	}
	KT_EXPECT_EQ(child.p_md.pmc_configured, parent.p_md.pmc_configured);
	KT_EXPECT_EQ(arm_pmc->counter_isconfigured(&child, PMC_PMN1), 1);
	KT_EXPECT_EQ(child.p_md.pmc_enabled, 1u << PMC_CCNT);
	KT_EXPECT_EQ(pmc_usecount[PMC_CCNT], users + 1);
	xscale_pmc_proc_exit(&child);
	xscale_pmc_proc_exit(&parent);
	KT_EXPECT(child.p_md.pmc_state == nullptr);
	KT_EXPECT_EQ(pmc_usecount[PMC_CCNT], users - 1);
}
