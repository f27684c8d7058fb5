// The Gemini's interrupt controller, timers, watchdog and PCI bridge on
// the simulated board, in the image's own kernel booted to the root
// question; and the debugger's hook and the reset.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "sys/timevar.h"
#include "sys/timetc.h"
#include "sys/sched.h"
#include "sys/cpu.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/frame.h"
#include "arch/arm/pic/picvar.h"
#include "dev/pci/pcivar.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/ehcireg.h"
#include "dev/usb/ehcivar.h"
#include "arch/arm/gemini/geminireg.h"
#include "arch/arm/gemini/geminivar.h"
#include "arch/arm/gemini/geminiwdtvar.h"
#include "arch/brimos/gemini/geminivar.h"
#include "tests/runner/ktest.h"
#include "tests/arch/brimos/board_escape.h"

namespace {

board_escape escape;
char console[8192];

} // namespace

// The board calls this to leave the running kernel. It hands the shared escape its reason, which
// boot() then sees in escape.how.
void
gemini_test_escape(uint32_t how)
{
	board_escape_take(escape, how);
}

namespace {

// The whole boot, from the loader's entry to the root device question,
// where the wait for a key ends it back here; true if it got there.
bool
boot(void)
{
	// Arming yields zero the first time, so control falls through and starts the kernel. When the
	// escape is taken, control comes back here with a nonzero result, and a reason of 0xFF is the
	// one that counts as a full boot.
	if (BOARD_ESCAPE_ARM(escape)) {
		hw_test_console_inject("\n", 1);
		return escape.how == 0xFF;
	}
	// If the kernel's entry returns by itself, the root question was never reached. The escape is
	// disarmed because its saved context dies with this call.
	hw_kernel_start(0, 0, 0, 0);
	board_escape_disarm(escape);
	return false;
}

// Reading consumes the output, so a call whose result is dropped discards what was printed before.
// The text sits in one static buffer, which the next call overwrites, and carriage returns are
// squeezed out in place.
const char *
console_text(void)
{
	// Gives characters still on their way 20 ms to get out before the read.
	hw_delay_ns(20000000);
	// One byte is held back for the terminator, so at most 8191 are read.
	const uint32_t n = hw_test_console_read(console, (uint32_t)(sizeof(console) - 1));
	uint32_t k = 0;
	for (uint32_t i = 0; i < n; i++)
		if (console[i] != '\r')
			console[k++] = console[i];
	console[k] = '\0';
	return console;
}

// A failed read is recorded as a failed expectation but does not stop the test; v starts at zero
// so the result is defined even then.
uint32_t
reg(uint32_t pa)
{
	uint32_t v = 0;
	KT_EXPECT_EQ(hw_reg_read(pa, 4, &v), 0);
	return v;
}

int
nop_handler(void *)
{
	return 0;
}

// Null when the device did not attach, so callers assert on the result before using it.
struct obio_softc *
obio(void)
{
	device_t dv = device_find_by_xname("obio0");
	return dv == nullptr ? nullptr : (struct obio_softc *)device_private(dv);
}

} // namespace

KTEST(gemini_icu, a_source_takes_the_mode_and_level_of_its_last_type)
{
	KT_ASSERT(boot());
	constexpr int src = 22;		// gpio0: nothing of the board's
	const uint32_t bit = 1u << src;
	// The order makes each type undo bits the one before it left: rising sets mode, low clears
	// mode and sets level, falling sets mode again, high clears both. A driver that just ORs bits
	// in would fail at the second case.
	static const struct {
		int type;
		uint32_t mode, level;
	} cases[] = {
		{IST_EDGE_RISING, bit, 0}, {IST_LEVEL_LOW, 0, bit}, {IST_EDGE_FALLING, bit, bit},
		{IST_LEVEL_HIGH, 0, 0},
	};
	for (const auto &c : cases) {
		void *ih = intr_establish(src, IPL_VM, c.type, nop_handler, nullptr);
		KT_ASSERT(ih != nullptr);
		KT_EXPECT_EQ(reg(GEMINI_IC0_BASE + GEMINI_ICU_MODE) & bit, c.mode);
		KT_EXPECT_EQ(reg(GEMINI_IC0_BASE + GEMINI_ICU_LEVEL) & bit, c.level);
		// The source has to be free again before the next case can establish it with another type.
		intr_disestablish(ih);
	}
}

namespace {

int user_irqs;

int
count_user_irq(void *)
{
	user_irqs++;
	return 1;
}

} // namespace

// An IRQ taken while a program runs comes through the framework's
// dispatch, which asks the controller for what is pending.
KTEST(gemini_icu, an_irq_taken_in_user_mode_runs_its_handler)
{
	KT_ASSERT(boot());
	KT_EXPECT(find_pending_irqs == gemini_find_pending_irqs);
	// The line is already low, so with IRQs open the interrupt would be taken by the normal path
	// as soon as it is established, before the dispatch called by hand below.
	const uint32_t s = hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
	struct cpu_info *const ci = curcpu();
	const int cpl = ci->ci_cpl;
	// An IPL_VM handler is held back while the current level is at or above its own, so the level
	// is dropped for the dispatch and put back after it.
	ci->ci_cpl = IPL_NONE;
	user_irqs = 0;
	// gpio0's line stands low: active low, it is pending at once.
	void *ih = intr_establish(22, IPL_VM, IST_LEVEL_LOW, count_user_irq, nullptr);
	KT_ASSERT(ih != nullptr);
	struct trapframe tf = {};
	tf.tf_spsr = 0x10;	// user mode
	pic_irq_dispatch(&tf);
	// The line still stands low, so the handler goes before IRQs are opened; otherwise the source
	// could fire again and spoil the count of one.
	intr_disestablish(ih);
	ci->ci_cpl = cpl;
	hw_cpsr_set_if(HW_PSR_I, s);
	KT_EXPECT_EQ(user_irqs, 1);
}

KTEST(gemini_icu, blocking_clears_an_edges_latch_and_unblocking_a_levels)
{
	KT_ASSERT(boot());
	struct pic_softc *pic = &geminiicu_softc.sc_pic;
	// An edge is cleared on blocking so that a new edge during the handler can latch again. A
	// level would latch straight back while its device holds the line, so its clear waits for the
	// unblocking.
	static const struct {
		int src, type;
		int64_t block_clears, unblock_clears;
	} cases[] = {
		{22, IST_EDGE_RISING, 1, 0},
		{23, IST_LEVEL_HIGH, 0, 1},
	};
	for (const auto &c : cases) {
		void *ih = intr_establish(c.src, IPL_VM, c.type, nop_handler, nullptr);
		KT_ASSERT(ih != nullptr);
		// With IRQs masked no interrupt can block or unblock a source between the samples, so the
		// differences of the write counter belong to the two calls below.
		const uint32_t s = hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
		const int64_t c0 = hw_test_hook("gemini_icu_clear_writes", 0);
		pic->pic_ops->pic_block_irqs(pic, 0, 1u << c.src);
		const int64_t c1 = hw_test_hook("gemini_icu_clear_writes", 0);
		pic->pic_ops->pic_unblock_irqs(pic, 0, 1u << c.src);
		const int64_t c2 = hw_test_hook("gemini_icu_clear_writes", 0);
		hw_cpsr_set_if(HW_PSR_I, s);
		KT_EXPECT_EQ(c1 - c0, c.block_clears);
		KT_EXPECT_EQ(c2 - c1, c.unblock_clears);
		intr_disestablish(ih);
	}
}

KTEST(gemini_tmr, delay_waits_its_counts_on_the_reference_timer)
{
	KT_ASSERT(boot());
	constexpr uint32_t counter3 = GEMINI_TIMER_BASE + 0x20;
	static const unsigned us[] = {1, 2, 40};
	for (unsigned n : us) {
		const uint32_t before = reg(counter3);
		delay(n);
		// At 25 MHz a microsecond is 25 counts, so delay(40) must use up at least 1000. The
		// earlier value is the larger one, hence before - after.
		const uint32_t after = reg(counter3);
		// The count runs down from its reload value.
		KT_EXPECT(before - after >= 25 * n);
	}
	// The time counter runs up.
	const uint32_t a = -reg(counter3);
	delay(100);
	// Negating the down-counter gives an up-counting value, and the unsigned difference holds
	// across a wrap through zero; 100 us is 2500 counts.
	KT_EXPECT((uint32_t)(-reg(counter3) - a) >= 2500u);
}

KTEST(gemini_tmr, the_time_counter_runs_up_at_25_mhz_through_a_reload)
{
	KT_ASSERT(boot());
	struct timecounter *tc = timecounter;
	KT_EXPECT_STREQ(tc->tc_name, "gpt");
	KT_EXPECT_EQ(tc->tc_frequency, 25000000u);
	constexpr uint32_t counter3 = GEMINI_TIMER_BASE + 0x20;
	const uint32_t s = hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
	// Ten counts before the reference timer reloads.
	KT_ASSERT_EQ(hw_reg_write(counter3, 4, 10), 0);
	const u_int t0 = tc->tc_get_timecount(tc);
	// 4 us is 100 counts and ten are left, so the reload falls inside this wait, between the two
	// readings.
	delay(4);
	const u_int t1 = tc->tc_get_timecount(tc);
	hw_cpsr_set_if(HW_PSR_I, s);
	// Had the timer not reloaded, it would hold a small number; a value in the upper half shows it
	// started again from the top.
	KT_EXPECT(reg(counter3) > 0x80000000u);
	// At least the hundred counts delay waited, and not a wrap's worth.
	KT_EXPECT((u_int)(t1 - t0) >= 100u);
	// 25000 counts are 1 ms, ample for a 4 us wait. A reading that mishandled the reload would
	// give a difference far above it.
	KT_EXPECT((u_int)(t1 - t0) < 25000u);
}

KTEST(gemini_tmr, one_timer_ticks_both_clocks_and_the_statistics_rate_leaves_it)
{
	KT_ASSERT(boot());
	KT_EXPECT_EQ(stathz, hz);
	KT_EXPECT_EQ(profhz, hz);
	// Timer 1 runs at hz with its reload, its first state bit unmasked.
	constexpr uint32_t base = GEMINI_TIMER_BASE;
	const uint32_t count = GEMINI_TIMER_CLOCK_FREQ / (uint32_t)hz;
	KT_EXPECT_EQ(reg(base + GEMINI_TIMER_LOAD(1)), count);
	// The equality also shows that no other bit among the low nine is set, so timer 2 is not
	// enabled.
	KT_EXPECT_EQ(reg(base + GEMINI_TIMER_TMCR) & 0x1ff, GEMINI_TIMER_ENABLE(1) | GEMINI_TIMER_ENABLE(3));
	KT_EXPECT_EQ(reg(base + GEMINI_TIMER_INTRMASK) & GEMINI_TIMER_ENABLE(1), 0u);
	// The whole mask is saved, not just timer 1's bit, so that a change to another timer's
	// interrupts would show as well.
	const uint32_t mask = reg(base + GEMINI_TIMER_INTRMASK);
	setstatclockrate(hz * 2);
	KT_EXPECT_EQ(reg(base + GEMINI_TIMER_LOAD(1)), count);
	KT_EXPECT_EQ(reg(base + GEMINI_TIMER_INTRMASK), mask);
}

KTEST(gemini_tmr, every_tick_of_the_one_timer_runs_both_clocks)
{
	KT_ASSERT(boot());
	const struct schedstate_percpu *spc = &curcpu()->ci_schedstate;
	// Without profiling each statistics call charges one tick to a state.
	auto charged = [spc] {
		// Summing over the states makes the result independent of which state a tick is charged
		// to.
		uint64_t n = 0;
		for (uint64_t t : spc->spc_cp_time)
			n += t;
		return n;
	};
	// The clock's interrupts taken while delay waits.
	const int s = spl0();
	// Both gates must open for the clock to be taken: spl0 lowers the priority level, and this
	// clears the CPU's own IRQ mask. The starting counts are read afterwards, so a tick already
	// pending is less likely to fall inside the measurement.
	const uint32_t psr = hw_cpsr_set_if(HW_PSR_I, 0);
	const int h0 = hardclock_ticks;
	const uint64_t s0 = charged();
	delay(105000);
	const int ticks = hardclock_ticks - h0;
	const uint64_t stat = charged() - s0;
	hw_cpsr_set_if(HW_PSR_I, psr);
	splx(s);
	// The wait is 105 ms: at an hz of 100 that is ten periods with half a period to spare.
	KT_EXPECT(ticks >= 10);
	KT_EXPECT_EQ(stat, (uint64_t)ticks);
}

KTEST(gemini_wdt, periods_load_their_counts_and_a_long_one_is_refused)
{
	KT_ASSERT(boot());
	KT_ASSERT(geminiwdt_sc != nullptr);
	struct sysmon_wdog *smw = &geminiwdt_sc->sc_smw;
	// A count is the period times 25 MHz: 2 s gives 50000000. 171 s gives 4275000000, which still
	// fits in 32 bits, while 172 s would need 4300000000, past 4294967295, and is refused. A
	// period of 0 loads the same count as the default.
	static const struct {
		u_int period;
		int error;
		int64_t load;
	} cases[] = {
		{WDOG_PERIOD_DEFAULT, 0, 66000000}, {2, 0, 50000000}, {171, 0, 4275000000},
		{172, EINVAL, -1}, {0, 0, 66000000}, {5, 0, 125000000},
	};
	for (const auto &c : cases) {
		smw->smw_mode = SMW_MODE_KTICKLE;
		smw->smw_period = c.period;
		KT_EXPECT_EQ(geminiwdt_setmode(smw), c.error);
		if (c.error == 0) {
			KT_EXPECT_EQ(hw_test_hook("gemini_wdt_load", 0), c.load);
			KT_EXPECT_EQ(hw_test_hook("gemini_wdt_cr", 0) & 3, 3);
		}
	}
	// Leaves the watchdog stopped, so the counts loaded above cannot run out later.
	smw->smw_mode = SMW_MODE_DISARMED;
	KT_EXPECT_EQ(geminiwdt_setmode(smw), 0);
	KT_EXPECT_EQ(hw_test_hook("gemini_wdt_cr", 0) & 0xf, 0);
}

KTEST(gemini_wdt, arming_twice_arms_once_and_the_debugger_disarms_it)
{
	KT_ASSERT(boot());
	// The return value is the state before the call: 0 when this arms it, 1 when it was armed
	// already.
	KT_EXPECT_EQ(geminiwdt_enable(1), 0);
	KT_EXPECT_EQ(geminiwdt_enable(1), 1);
	KT_EXPECT_EQ(hw_test_hook("gemini_wdt_cr", 0) & 3, 3);
	// An argument of 1 is the entry to the debugger and 0 the way out. Entry stops the counter but
	// the armed state is remembered, so the exit starts it again.
	gemini_db_trap(1);
	KT_EXPECT_EQ(hw_test_hook("gemini_wdt_cr", 0) & 3, 0);
	gemini_db_trap(0);
	KT_EXPECT_EQ(hw_test_hook("gemini_wdt_cr", 0) & 3, 3);
	// Disarmed for good this time; the pair of calls after it shows that leaving the debugger does
	// not arm a watchdog that was off.
	KT_EXPECT_EQ(geminiwdt_enable(0), 1);
	gemini_db_trap(1);
	gemini_db_trap(0);
	KT_EXPECT_EQ(hw_test_hook("gemini_wdt_cr", 0) & 3, 0);
}

KTEST(gemini_pci, a_run_of_accesses_to_one_register_writes_the_address_once)
{
	KT_ASSERT(boot());
	struct obio_softc *sc = obio();
	KT_ASSERT(sc != nullptr);
	const pci_tag tag = gemini_pci_make_tag(sc, 0, 1, 0);
	// The bridge is reached through an address register and a data register. The first read below
	// selects register 0, the second finds it still selected, and the read of register 8 has to
	// select again, making two writes in all.
	const int64_t w0 = hw_test_hook("gemini_pci_addr_writes", 0);
	const pcireg_t id = gemini_pci_conf_read(sc, tag, 0);
	KT_EXPECT_EQ(gemini_pci_conf_read(sc, tag, 0), id);
	KT_EXPECT_EQ(hw_test_hook("gemini_pci_addr_writes", 0) - w0, 1);
	// The Acard chip in slot 1.
	KT_EXPECT_EQ(id, 0x00081191u);
	(void)gemini_pci_conf_read(sc, tag, 8);
	KT_EXPECT_EQ(hw_test_hook("gemini_pci_addr_writes", 0) - w0, 2);
}

KTEST(gemini_pci, an_absent_device_reads_all_ones)
{
	KT_ASSERT(boot());
	struct obio_softc *sc = obio();
	KT_ASSERT(sc != nullptr);
	// Drops the boot's output, so that the search for the message covers just the reads that
	// follow.
	console_text();
	// Answered by the bridge with all ones; where the cycle faults, the
	// read says so.
	KT_EXPECT_EQ(gemini_pci_conf_read(sc, gemini_pci_make_tag(sc, 0, 5, 0), 0), 0xffffffffu);
	KT_EXPECT(strstr(console_text(), "bad address") == nullptr);
	// From here the model faults the cycle instead of answering it. Function 2 in the next read
	// makes all three numbers in the message distinct.
	hw_test_hook("gemini_pci_absent_faults", 1);
	KT_EXPECT_EQ(gemini_pci_conf_read(sc, gemini_pci_make_tag(sc, 0, 5, 2), 0), 0xffffffffu);
	hw_test_hook("gemini_pci_absent_faults", 0);
	KT_EXPECT(strstr(console_text(), "conf_read: 0/5/2 bad address\n") != nullptr);
}

namespace {

int calls[3];

int
count0(void *)
{
	calls[0]++;
	return 1;
}

int
count1(void *)
{
	calls[1]++;
	return 1;
}

} // namespace

KTEST(gemini_pci, handlers_share_one_source_and_every_one_runs)
{
	KT_ASSERT(boot());
	struct obio_softc *sc = obio();
	KT_ASSERT(sc != nullptr);
	const pci_tag bridge = gemini_pci_make_tag(sc, 0, 0, 0);
	// The IDE chip's handler is queued already.
	KT_ASSERT(sc->sc_pci_intrq.iq_first != nullptr);
	// The queue holds one handler on the interrupt controller for all its entries. It must stay
	// the same object while any entry remains, and here the IDE entry stays throughout.
	void *const shared = sc->sc_pci_intrq.iq_ih;
	// With the queue at IDE, a, b, the first round unlinks from the middle and then the tail; the
	// second takes the tail first.
	for (int order = 0; order < 2; order++) {
		void *a = gemini_pci_intr_establish(sc, GEMINI_IRQ_PCI, IPL_VM, count0, nullptr);
		void *b = gemini_pci_intr_establish(sc, GEMINI_IRQ_PCI, IPL_VM, count1, nullptr);
		KT_ASSERT(a != nullptr && b != nullptr);
		KT_EXPECT(sc->sc_pci_intrq.iq_ih == shared);
		calls[0] = calls[1] = 0;
		// Both run though the first claims the interrupt.
		KT_EXPECT_EQ(gemini_pci_intr_handler(sc), 1);
		KT_EXPECT_EQ(calls[0], 1);
		KT_EXPECT_EQ(calls[1], 1);
		gemini_pci_intr_disestablish(sc, order == 0 ? a : b);
		gemini_pci_intr_disestablish(sc, order == 0 ? b : a);
		// A record not in the queue is ignored.
		gemini_pci_intr_disestablish(sc, a);
		KT_EXPECT(sc->sc_pci_intrq.iq_ih == shared);
		KT_EXPECT((gemini_pci_conf_read(sc, bridge, GEMINI_PCI_CTRL2) & PCI_CTRL2_INTMASK) ==
		    PCI_CTRL2_INTMASK);
	}
}

KTEST(gemini_pci, the_last_handler_gone_clears_the_lines_and_the_source)
{
	KT_ASSERT(boot());
	struct obio_softc *sc = obio();
	KT_ASSERT(sc != nullptr);
	const pci_tag bridge = gemini_pci_make_tag(sc, 0, 0, 0);
	// The bridge's interrupt enable bits, read back through configuration space.
	auto lines = [&] {
		return gemini_pci_conf_read(sc, bridge, GEMINI_PCI_CTRL2) & PCI_CTRL2_INTMASK;
	};
	// The IDE chip's handler, alone in the queue, leaves it for a while.
	struct gemini_pci_intrq_entry *ide = sc->sc_pci_intrq.iq_first;
	KT_ASSERT(ide != nullptr && ide->iq_next == nullptr);
	// The function and argument are copied out before the entry is removed, since the record may
	// not be used after that; the last step of the test needs them to queue the handler again.
	int (*const ide_func)(void *) = ide->iq_func;
	void *const ide_arg = ide->iq_arg;
	gemini_pci_intr_disestablish(sc, ide);
	KT_EXPECT(sc->sc_pci_intrq.iq_ih == nullptr);
	KT_EXPECT_EQ(lines(), 0u);
	for (int order = 0; order < 2; order++) {
		void *a = gemini_pci_intr_establish(sc, GEMINI_IRQ_PCI, IPL_VM, count0, nullptr);
		// Read afresh in each round, because the controller's handler is made anew when the first
		// entry joins an empty queue.
		void *const shared = sc->sc_pci_intrq.iq_ih;
		void *b = gemini_pci_intr_establish(sc, GEMINI_IRQ_PCI, IPL_VM, count1, nullptr);
		KT_ASSERT(a != nullptr && b != nullptr && shared != nullptr);
		KT_EXPECT(sc->sc_pci_intrq.iq_ih == shared);
		KT_EXPECT_EQ(lines(), PCI_CTRL2_INTMASK);
		gemini_pci_intr_disestablish(sc, order == 0 ? b : a);
		KT_EXPECT(sc->sc_pci_intrq.iq_ih == shared);
		KT_EXPECT_EQ(lines(), PCI_CTRL2_INTMASK);
		gemini_pci_intr_disestablish(sc, order == 0 ? a : b);
		KT_EXPECT(sc->sc_pci_intrq.iq_ih == nullptr);
		// An empty queue's tail points back at its own head. Left pointing into the removed
		// record, it would make the next establish link its entry there and the queue would appear
		// empty.
		KT_EXPECT(sc->sc_pci_intrq.iq_last == &sc->sc_pci_intrq.iq_first);
		KT_EXPECT_EQ(lines(), 0u);
	}
	// Puts the IDE chip's handler back, so the kernel has its interrupt again.
	KT_EXPECT(gemini_pci_intr_establish(sc, GEMINI_IRQ_PCI, IPL_BIO, ide_func, ide_arg) !=
	    nullptr);
}

KTEST(gemini_ehci, the_interrupt_acknowledges_its_cause_and_leaves_a_quiet_controller_alone)
{
	KT_ASSERT(boot());
	static const struct {
		const char *dev, *hook;
	} units[] = {{"ehci0", "gemini_usb0"}, {"ehci1", "gemini_usb1"}};
	for (const auto &u : units) {
		device_t dv = device_find_by_xname(u.dev);
		KT_ASSERT(dv != nullptr);
		const char *hook = u.hook;
		// The attachment's bus-control setting.
		KT_EXPECT_EQ(hw_test_hook(hook, 0), 3);
		// Keeps a real interrupt from adding an acknowledgement of its own between the two
		// samples.
		const uint32_t s = hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
		const int64_t acks = hw_test_hook(hook, 1);
		// Zero means not claimed: with no cause pending the core is left out, yet the cause
		// register is still written once.
		KT_EXPECT_EQ(ehci_obio_intr(device_private(dv)), 0);
		KT_EXPECT_EQ(hw_test_hook(hook, 1) - acks, 1);
		hw_cpsr_set_if(HW_PSR_I, s);
	}
}

KTEST(gemini_ehci, a_cause_from_the_controller_goes_to_the_core)
{
	KT_ASSERT(boot());
	device_t dv = device_find_by_xname("ehci0");
	KT_ASSERT(dv != nullptr);
	struct ehci_controller *sc = (struct ehci_controller *)device_private(dv);
	// The core's identity as the attachment gives it.
	KT_EXPECT_EQ(sc->sc_vendor_id, 0x159b);
	KT_EXPECT_STREQ(sc->sc_vendor_name, "SL351x");
	KT_EXPECT_EQ(sc->sc_usbrev, USBREV_2_0);
	// The operational registers start sc_op_offset bytes into the mapping, after the capability
	// registers.
	auto op = [sc](bus_size_t a) {
		return bus_space_read_4(sc->sc_regs_tag, sc->sc_regs_handle, sc->sc_op_offset + a);
	};
	// The doorbell raises a real interrupt; masked, it stays pending for the checks and for the
	// handler called by hand.
	const uint32_t s = hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
	// The doorbell raises the controller's line and so the cause's bit 2.
	bus_space_write_4(sc->sc_regs_tag, sc->sc_regs_handle, sc->sc_op_offset + EHCI_USBCMD,
	    op(EHCI_USBCMD) | EHCI_CMD_IAAD);
	KT_EXPECT_EQ(op(EHCI_USBSTS) & EHCI_STS_IAA, (uint32_t)EHCI_STS_IAA);
	KT_EXPECT_EQ(reg(0x68000000 + 0xc0) & 4, 4u);
	// The core claims it and acknowledges the controller's status.
	KT_EXPECT_EQ(ehci_obio_intr(sc), 1);
	// Status is cleared at the controller, which drops its line, and the cause bit must then be
	// gone too. If either stayed set, the interrupt would come back once IRQs are restored.
	KT_EXPECT_EQ(op(EHCI_USBSTS) & EHCI_STS_IAA, 0u);
	KT_EXPECT_EQ(reg(0x68000000 + 0xc0) & 4, 0u);
	hw_cpsr_set_if(HW_PSR_I, s);
}

KTEST(gemini_board, putchar_and_puthex_send_one_character_each)
{
	KT_ASSERT(boot());
	console_text();
	// Just the lowest four bits are printed, so 0x1234 gives the single digit 4.
	gemini_puthex(0x1234);
	gemini_putchar('!');
	KT_EXPECT_EQ(strcmp(console_text(), "4!"), 0);
}

KTEST(gemini_board, a_second_consinit_touches_nothing)
{
	KT_ASSERT(boot());
	// The line control register stands for the UART's setup here: it is compared before and after
	// the repeated call.
	const uint8_t lcr = (uint8_t)reg(GEMINI_UART_BASE + 0x0c);
	consinit();
	KT_EXPECT_EQ((uint8_t)reg(GEMINI_UART_BASE + 0x0c), lcr);
}
