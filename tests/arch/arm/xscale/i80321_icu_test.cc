// The i80321 interrupt unit and the priority levels over it, on the
// model's coprocessor-6 unit: levels are recorded, a source that comes in
// blocked is disabled at the unit and held pending, and the lowering that
// lets it through enables it so that it interrupts once more.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/intr.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/frame.h"
#include "arch/arm/xscale/i80321_intr.h"
#include "tests/arch/arm/panic_catch.h"
#include "tests/arch/arm/xscale/i80321_env.h"
#include "tests/runner/ktest.h"

namespace {

struct run {
	int	 irq;
	int	 cpl;
	void	*arg;
};
struct run runs[16];
int nruns;

void
line(int irq, bool level)
{
	hw_test_hook("i80321_assert", irq | (level ? 1 << 8 : 0));
}

uint32_t
unit_enabled(void)
{
	return (uint32_t)hw_test_hook("i80321_intctl", 0);
}

// Records the run and drops its line, as a device's handler would.
int
handler(void *arg)
{
	const int irq = (int)(uintptr_t)arg & 0xff;
	if (nruns < (int)__arraycount(runs))
		runs[nruns++] = {irq, curcpu()->ci_cpl, arg};
	line(irq, false);
	return 1;
}

// The handler of a source registered with a null argument: irq in the
// argument's place is unknown, so it drops every external line.
int
frame_handler(void *arg)
{
	if (nruns < (int)__arraycount(runs))
		runs[nruns++] = {-1, curcpu()->ci_cpl, arg};
	for (int irq = 27; irq < 32; irq++)
		line(irq, false);
	return 1;
}

void
setup(void)
{
	nruns = 0;
	curcpu()->ci_cpl = IPL_NONE;
	i80321_icu_init();
	i80321_intr_init();	// The counters from zero, as the attachment leaves them, not what an
	// earlier case counted.
	i80321_intr_evcnt_attach();
}

void *
establish(int irq, int ipl)
{
	return i80321_intr_establish(irq, ipl, handler, (void *)(uintptr_t)(0x100 | irq));
}

} // namespace

KTEST(i80321_icu, level5_source_at_spl6_is_held_disabled_and_runs_once_at_splx0)
{
	setup();
	KT_ASSERT(establish(27, IPL_VM) != nullptr);
	KT_EXPECT_EQ(unit_enabled(), 1u << 27);

	const int s = splsched();
	KT_EXPECT_EQ(s, IPL_NONE);
	KT_EXPECT_EQ(curcpu()->ci_cpl, IPL_SCHED);
	line(27, true);
	hw_intr_point();
	KT_EXPECT_EQ(nruns, 0);
	KT_EXPECT_EQ(i80321_ipending, 1u << 27);
	KT_EXPECT_EQ(unit_enabled(), 0u);
	KT_EXPECT_EQ(intrq[27].iq_ev.ev_count, 0u);

	// Lowering to the level itself still blocks it.
	KT_EXPECT_EQ(_spllower(IPL_VM), IPL_SCHED);
	KT_EXPECT_EQ(nruns, 0);
	KT_EXPECT_EQ(unit_enabled(), 0u);

	splx(IPL_NONE);
	KT_ASSERT_EQ(nruns, 1);
	KT_EXPECT_EQ(runs[0].irq, 27);
	KT_EXPECT_EQ(runs[0].cpl, IPL_VM);
	KT_EXPECT_EQ(i80321_ipending, 0u);
	KT_EXPECT_EQ(unit_enabled(), 1u << 27);
	KT_EXPECT_EQ(intrq[27].iq_ev.ev_count, 1u);
	KT_EXPECT_EQ(curcpu()->ci_cpl, IPL_NONE);

	// Nothing more: the line is down.
	hw_intr_point();
	KT_EXPECT_EQ(nruns, 1);
}

KTEST(i80321_icu, sources_without_inputs_are_never_enabled)
{
	setup();
	const int irqs[] = {4, 5, 22, 26, 27, 31};
	for (int irq : irqs)
		KT_ASSERT(establish(irq, IPL_VM) != nullptr);
	KT_EXPECT_EQ(intr_enabled & 0x04400030u, 0x04400030u);
	KT_EXPECT_EQ(unit_enabled(), (1u << 27) | (1u << 31));
	KT_EXPECT_EQ(ICU_INT_HWMASK, ~0x04400030u);
}

KTEST(i80321_icu, sources_asserting_together_are_served_lowest_first)
{
	setup();
	KT_ASSERT(establish(29, IPL_VM) != nullptr);
	KT_ASSERT(establish(28, IPL_SCHED) != nullptr);
	KT_ASSERT(establish(31, IPL_VM) != nullptr);
	const int s = splhigh();
	line(31, true);
	line(29, true);
	line(28, true);
	hw_intr_point();
	KT_EXPECT_EQ(nruns, 0);
	KT_EXPECT_EQ(i80321_ipending, (1u << 28) | (1u << 29) | (1u << 31));
	splx(s);
	KT_ASSERT_EQ(nruns, 3);
	KT_EXPECT_EQ(runs[0].irq, 28);
	KT_EXPECT_EQ(runs[0].cpl, IPL_SCHED);
	KT_EXPECT_EQ(runs[1].irq, 29);
	KT_EXPECT_EQ(runs[2].irq, 31);
	KT_EXPECT_EQ(unit_enabled(), (1u << 28) | (1u << 29) | (1u << 31));
}

// The blocking masks: a level blocks its sources and the hierarchy adds the
// levels below; a source's handlers block what their levels block.
KTEST(i80321_icu, masks_follow_the_levels_of_the_handlers)
{
	setup();
	KT_ASSERT(establish(27, IPL_VM) != nullptr);
	KT_ASSERT(establish(28, IPL_VM) != nullptr);
	KT_ASSERT(establish(28, IPL_SCHED) != nullptr);
	KT_ASSERT(establish(9, IPL_SCHED) != nullptr);
	KT_ASSERT(establish(11, IPL_HIGH) != nullptr);
	struct {
		int ipl;
		uint32_t mask;
	} const levels[] = {
		{IPL_NONE, 0},
		{IPL_SOFTSERIAL, 0},
		{IPL_VM, (1u << 27) | (1u << 28)},
		{IPL_SCHED, (1u << 27) | (1u << 28) | (1u << 9)},
		{IPL_HIGH, (1u << 27) | (1u << 28) | (1u << 9) | (1u << 11)},
	};
	for (const auto &l : levels)
		KT_EXPECT_EQ(i80321_imask[l.ipl], l.mask);
	KT_EXPECT_EQ(intrq[28].iq_levels, (1 << IPL_VM) | (1 << IPL_SCHED));
	KT_EXPECT_EQ(intrq[28].iq_mask, i80321_imask[IPL_SCHED]);
	KT_EXPECT_EQ(intrq[27].iq_mask, i80321_imask[IPL_VM]);
	KT_EXPECT_EQ(intrq[10].iq_mask, 1u << 10);
	KT_EXPECT_EQ(intrq[28].iq_ist, IST_LEVEL);

	// Source 28's two handlers run in order, each at its own level.
	line(28, true);
	hw_intr_point();
	KT_ASSERT_EQ(nruns, 2);
	KT_EXPECT_EQ(runs[0].cpl, IPL_VM);
	KT_EXPECT_EQ(runs[1].cpl, IPL_SCHED);
	KT_EXPECT_EQ(curcpu()->ci_cpl, IPL_NONE);
}

// A handler runs with IRQs on: a source its level lets through nests, one
// it blocks waits for it.
KTEST(i80321_icu, handlers_nest_by_level)
{
	setup();
	struct nest {
		static int outer(void *)
		{
			runs[nruns++] = {27, curcpu()->ci_cpl, nullptr};
			line(28, true);		// above: runs inside
			line(29, true);		// same level: waits
			hw_intr_point();
			runs[nruns++] = {-27, curcpu()->ci_cpl, nullptr};
			line(27, false);
			return 1;
		}
	};
	KT_ASSERT(i80321_intr_establish(27, IPL_VM, nest::outer, (void *)1) != nullptr);
	KT_ASSERT(establish(28, IPL_SCHED) != nullptr);
	KT_ASSERT(establish(29, IPL_VM) != nullptr);
	line(27, true);
	hw_intr_point();
	KT_ASSERT_EQ(nruns, 4);
	KT_EXPECT_EQ(runs[0].irq, 27);
	KT_EXPECT_EQ(runs[1].irq, 28);
	KT_EXPECT_EQ(runs[1].cpl, IPL_SCHED);
	KT_EXPECT_EQ(runs[2].irq, -27);
	KT_EXPECT_EQ(runs[2].cpl, IPL_VM);
	KT_EXPECT_EQ(runs[3].irq, 29);
	KT_EXPECT_EQ(i80321_ipending, 0u);
	KT_EXPECT_EQ(curcpu()->ci_cpl, IPL_NONE);
}

KTEST(i80321_icu, a_null_argument_hands_the_handler_the_trap_frame)
{
	setup();
	KT_ASSERT(i80321_intr_establish(30, IPL_VM, frame_handler, nullptr) != nullptr);
	line(30, true);
	hw_intr_point();
	KT_ASSERT_EQ(nruns, 1);
	KT_ASSERT(runs[0].arg != nullptr);
	const struct trapframe *tf = (const struct trapframe *)runs[0].arg;
	// Taken in supervisor mode with IRQs on.
	KT_EXPECT_EQ(tf->tf_spsr & PSR_MODE, (uint32_t)PSR_SVC32_MODE);
	KT_EXPECT_EQ(tf->tf_spsr & HW_PSR_I, 0u);
}

KTEST(i80321_icu, source_31_is_the_last_and_32_panics)
{
	setup();
	KT_EXPECT(establish(31, IPL_VM) != nullptr);
	struct call {
		static void est(void *irq) { (void)establish((int)(uintptr_t)irq, IPL_VM); }
	};
	const char *msg = panic_catch(call::est, (void *)32);
	KT_ASSERT(msg != nullptr);
	KT_EXPECT_STREQ(msg, "i80321_intr_establish: IRQ 32 out of range");
}

KTEST(i80321_icu, disestablishing_the_last_handler_disables_the_source)
{
	setup();
	void *a = establish(27, IPL_VM);
	void *b = establish(27, IPL_SCHED);
	KT_ASSERT(a != nullptr && b != nullptr);
	i80321_intr_disestablish(b);
	KT_EXPECT_EQ(unit_enabled(), 1u << 27);
	KT_EXPECT_EQ(i80321_imask[IPL_SCHED], 1u << 27);
	KT_EXPECT_EQ(intrq[27].iq_levels, 1 << IPL_VM);
	i80321_intr_disestablish(a);
	KT_EXPECT_EQ(unit_enabled(), 0u);
	KT_EXPECT_EQ(i80321_imask[IPL_HIGH], 0u);
	// With no handler the source cannot interrupt.
	line(27, true);
	hw_intr_point();
	KT_EXPECT_EQ(nruns, 0);
	KT_EXPECT_EQ(hw_intr_pending, 0u);
}

namespace {

void *self_cookie;
int self_runs;

void *other_cookie;

// Fires once: it takes itself off the source it shares, and a handler of
// another source takes its place in memory (the freed record reused).
int
self_removing(void *)
{
	self_runs++;
	i80321_intr_disestablish(self_cookie);
	self_cookie = nullptr;
	other_cookie = i80321_intr_establish(29, IPL_VM, handler, (void *)(uintptr_t)0x1ff);
	return 1;
}

} // namespace

KTEST(i80321_icu, a_handler_that_removes_itself_leaves_the_others_of_its_source)
{
	// Removed first, in the middle and last of the source's list, and
	// alone on it. The others' higher level does not let the source in
	// again while it is served.
	static const struct {
		bool before, after;
	} places[] = {{false, true}, {true, true}, {true, false}, {false, false}};
	for (const auto &p : places) {
		setup();
		self_runs = 0;
		void *before = p.before ? establish(30, IPL_HIGH) : nullptr;
		self_cookie = i80321_intr_establish(30, IPL_VM, self_removing, nullptr);
		void *after = p.after ? establish(30, IPL_HIGH) : nullptr;
		KT_ASSERT(self_cookie != nullptr);
		line(30, true);
		hw_intr_point();
		KT_EXPECT_EQ(self_runs, 1);
		KT_EXPECT_EQ(nruns, (before != nullptr) + (after != nullptr));
		KT_EXPECT(self_cookie == nullptr);
		// Alone, it leaves the source off at the unit.
		KT_EXPECT_EQ((unit_enabled() >> 30) & 1, (uint32_t)(p.before || p.after));
		// The source goes on with the others alone.
		line(30, true);
		hw_intr_point();
		KT_EXPECT_EQ(self_runs, 1);
		KT_EXPECT_EQ(nruns, 2 * ((before != nullptr) + (after != nullptr)));
		if (before != nullptr)
			i80321_intr_disestablish(before);
		if (after != nullptr)
			i80321_intr_disestablish(after);
		if (other_cookie != nullptr)
			i80321_intr_disestablish(other_cookie);
		other_cookie = nullptr;
		line(30, false);
	}
}

KTEST(i80321_icu, event_counters_bear_the_names_of_the_table)
{
	setup();
	i80321_intr_evcnt_attach();
	struct {
		int irq;
		const char *name;
	} const names[] = {
		{0, "DMA0 EOT"}, {4, "irq 4"}, {8, "core PMU"}, {9, "TMR0 (hardclock)"},
		{10, "TMR1"}, {11, "I2C0"}, {12, "I2C1"}, {16, "XScale PMU"}, {18, "ATU error"},
		{25, "SSP"}, {27, "irq 27"}, {31, "irq 31"},
	};
	for (const auto &n : names) {
		KT_EXPECT_STREQ(intrq[n.irq].iq_ev.ev_name, n.name);
		KT_EXPECT_STREQ(intrq[n.irq].iq_ev.ev_group, "iop321");
		KT_EXPECT_EQ(intrq[n.irq].iq_ev.ev_type, (uint8_t)EVCNT_TYPE_INTR);
	}
	KT_ASSERT(establish(11, IPL_VM) != nullptr);
	const uint64_t before = curcpu()->ci_data.cpu_nintr;
	line(11, true);
	hw_intr_point();
	KT_EXPECT_EQ(intrq[11].iq_ev.ev_count, 1u);
	KT_EXPECT_EQ(curcpu()->ci_data.cpu_nintr, before + 1);
}

// A PCI device's pin A on device 1 is source 27 on the board's table: its
// handler runs when the device asserts it.
KTEST(i80321_icu, a_pci_device_pin_reaches_its_handler)
{
	setup();
	struct dev {
		static int intr(void *)
		{
			runs[nruns++] = {27, curcpu()->ci_cpl, nullptr};
			hw_test_hook("i80321_pci_pin", 0);
			return 1;
		}
	};
	KT_ASSERT(i80321_intr_establish(ICU_IRQ_XINT0, IPL_VM, dev::intr, (void *)1) != nullptr);
	hw_test_hook("i80321_pci_pin", 1);
	KT_EXPECT_EQ(hw_test_hook("i80321_asserted", 0), 1 << 27);
	hw_intr_point();
	KT_ASSERT_EQ(nruns, 1);
	KT_EXPECT_EQ(runs[0].cpl, IPL_VM);
	KT_EXPECT_EQ(hw_test_hook("i80321_asserted", 0), 0);
}

KTEST(i80321_icu, a_failed_allocation_returns_null_and_changes_nothing)
{
	setup();
	i80321_env_fail_next = true;
	KT_EXPECT(establish(27, IPL_VM) == nullptr);
	KT_EXPECT_EQ(unit_enabled(), 0u);
	KT_EXPECT(TAILQ_EMPTY(&intrq[27].iq_list));
	KT_EXPECT_EQ(i80321_imask[IPL_VM], 0u);
	KT_EXPECT(establish(27, IPL_VM) != nullptr);
	KT_EXPECT_EQ(unit_enabled(), 1u << 27);
}
