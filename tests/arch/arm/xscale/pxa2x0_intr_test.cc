// The PXA2x0 interrupt controller and the levels over it, on the model's
// controller: every level change writes that level's mask into the
// controller, so a source below the level stays pending in the hardware.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/intr.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/frame.h"
#include "arch/arm/xscale/pxa2x0_intr.h"
#include "arch/arm/xscale/pxa2x0var.h"
#include "tests/arch/arm/xscale/pxa2x0_env.h"
#include "tests/runner/ktest.h"

namespace {

// One handler invocation. cpl is the CPU's level read inside the handler, which is how the tests
// learn at which level a source was served.
struct run {
	int	 irq;
	int	 cpl;
	void	*arg;
};
// Filled up to 16 entries; both handlers drop further runs, so nruns stops there. setup() resets
// the count alone and leaves old entries in place, so a test has to check nruns before it reads a
// slot.
struct run runs[16];
int nruns;

void
line(int irq, bool level)
{
	// The hook takes a single integer: the source in the low bits and the line's state in bit 8,
	// so line(25, true) passes 0x119.
	hw_test_hook("pxa_assert", irq | (level ? 1 << 8 : 0));
}

uint32_t
icmr(void)
{
	return (uint32_t)hw_test_hook("pxa_icmr", 0);
}

// Records the run and drops its line, as a device's handler would.
int
handler_fn(void *arg)
{
	// Undoes the packing in establish(): 0x117 gives source 23.
	const int irq = (int)(uintptr_t)arg & 0xff;
	if (nruns < (int)__arraycount(runs))
		runs[nruns++] = {irq, curcpu()->ci_cpl, arg};
	line(irq, false);
	return 1;
}

int
frame_handler(void *arg)
{
	if (nruns < (int)__arraycount(runs))
		runs[nruns++] = {-1, curcpu()->ci_cpl, arg};
	line(26, false);
	return 1;
}

// The controller as the internal bus leaves it: attached, the CPU at
// level 7 with IRQs on; then down to level 0.
void
setup(void)
{
	pxa_env_fresh();
	nruns = 0;
	// Set by hand, because splx() writes the controller and that is not bootstrapped yet.
	curcpu()->ci_cpl = IPL_NONE;
	// A line left up by an earlier test would otherwise be pending as soon as its source is
	// enabled.
	for (int i = 0; i < 32; i++)
		line(i, false);
	// Lets the match below succeed again; once attached, a second match has to return 0.
	pxaintc_attached = 0;
	pxa2x0_intr_bootstrap(PXA_ENV_ICU_VA);
	pxa_env_capture(true);
	struct pxaip_attach_args pxa = {};
	pxa.pxa_addr = PXA2X0_INTCTL_BASE;
	KT_EXPECT_EQ(pxaintc_match(nullptr, nullptr, &pxa), 1);
	pxaintc_attach(nullptr, nullptr, &pxa);
	pxa_env_capture(false);
	KT_EXPECT_STREQ(pxa_env_console, ": Interrupt Controller\n");
	KT_EXPECT_EQ(pxaintc_match(nullptr, nullptr, &pxa), 0);
	KT_EXPECT_EQ(curcpu()->ci_cpl, IPL_HIGH);
	KT_EXPECT_EQ(icmr(), 0u);
	splx(IPL_NONE);
}

// Bit 8 keeps the argument non-null for source 0 too, since a null argument makes the handler
// receive the trap frame instead.
void *
establish(int irq, int ipl)
{
	return pxa2x0_intr_establish(irq, ipl, handler_fn, (void *)(uintptr_t)(0x100 | irq));
}

} // namespace

KTEST(pxa2x0_intr, masked_source_stays_pending_and_runs_once_when_a_lowering_unmasks_it)
{
	setup();
	KT_ASSERT(establish(25, IPL_VM) != nullptr);
	// Establishing updates the controller at once for the current level, with no level change in
	// between.
	KT_EXPECT_EQ(icmr(), 1u << 25);

	const int s = splsched();
	KT_EXPECT_EQ(s, IPL_NONE);
	KT_EXPECT_EQ(icmr(), 0u);
	// The line goes up while the mask is empty, so the interrupt point that follows must deliver
	// nothing.
	line(25, true);
	hw_intr_point();
	KT_EXPECT_EQ(nruns, 0);

	// Lowering to its own level still masks it.
	KT_EXPECT_EQ(_spllower(IPL_VM), IPL_SCHED);
	KT_EXPECT_EQ(nruns, 0);
	KT_EXPECT_EQ(icmr(), 0u);

	// The first level below IPL_VM used here. The handler has run by the time splx() returns, at
	// the source's own level, and the CPU then ends at the level asked for.
	splx(IPL_SOFTSERIAL);
	KT_ASSERT_EQ(nruns, 1);
	KT_EXPECT_EQ(runs[0].irq, 25);
	KT_EXPECT_EQ(runs[0].cpl, IPL_VM);
	KT_EXPECT_EQ(curcpu()->ci_cpl, IPL_SOFTSERIAL);
	KT_EXPECT_EQ(icmr(), 1u << 25);
	// The handler dropped the line, so lowering further must not run it again.
	splx(IPL_NONE);
	hw_intr_point();
	KT_EXPECT_EQ(nruns, 1);
}

KTEST(pxa2x0_intr, each_level_mask_enables_a_source_only_below_its_level)
{
	struct {
		int irq, level;
		// For example 0x1f sets bits 0 to 4, so an IPL_VM source is masked from level 5 up. A
		// source at IPL_NONE has no level below its own and is never enabled.
		uint32_t levels;	// bit n: enabled at level n
	} const cases[] = {
		{22, IPL_HIGH, 0x7f},
		{26, IPL_SCHED, 0x3f},
		{25, IPL_VM, 0x1f},
		{9, IPL_SOFTCLOCK, 0x01},
		{8, IPL_NONE, 0x00},
	};
	setup();
	for (const auto &c : cases)
		KT_ASSERT(establish(c.irq, c.level) != nullptr);
	for (const auto &c : cases) {
		for (int l = 0; l < NIPL; l++) {
			const bool on = (pxa2x0_imask[l] >> c.irq) & 1;
			KT_EXPECT_EQ(on, ((c.levels >> l) & 1) != 0);
		}
		KT_EXPECT_EQ(extirq_level[c.irq], c.level);
	}
	KT_EXPECT_EQ(pxa2x0_imask[IPL_HIGH], 0u);
	// Every level change writes its mask.
	for (int l = 0; l < NIPL; l++) {
		// The count must grow by exactly one for each splx(), even on the first pass, where the
		// CPU is already at level 0. A raise that changes nothing, tested below, writes nothing.
		const int64_t before = hw_test_hook("pxa_icmr_writes", 0);
		splx(l);
		KT_EXPECT_EQ(icmr(), pxa2x0_imask[l]);
		// intr_mask is the software copy of the mask and has to agree with the register.
		KT_EXPECT_EQ(intr_mask, pxa2x0_imask[l]);
		KT_EXPECT_EQ(hw_test_hook("pxa_icmr_writes", 0), before + 1);
	}
	splx(IPL_NONE);
	// A raise to the current level or below changes nothing.
	(void)splvm();
	const int64_t before = hw_test_hook("pxa_icmr_writes", 0);
	KT_EXPECT_EQ(splsoftnet(), IPL_VM);
	KT_EXPECT_EQ(curcpu()->ci_cpl, IPL_VM);
	KT_EXPECT_EQ(hw_test_hook("pxa_icmr_writes", 0), before);
	splx(IPL_NONE);
}

KTEST(pxa2x0_intr, the_highest_pending_source_is_served_first_and_a_null_argument_gets_the_frame)
{
	setup();
	KT_ASSERT(establish(21, IPL_HIGH) != nullptr);
	KT_ASSERT(establish(23, IPL_VM) != nullptr);
	KT_ASSERT(pxa2x0_intr_establish(26, IPL_SCHED, frame_handler, nullptr) != nullptr);
	// Holding the top level lets all three lines go up before any is served, so the order seen
	// comes from the dispatcher and not from the order of assertion.
	const int s = splhigh();
	line(21, true);
	line(23, true);
	line(26, true);
	hw_intr_point();
	KT_EXPECT_EQ(nruns, 0);
	splx(s);
	KT_ASSERT_EQ(nruns, 3);
	// Order follows the source number, not the level: 26 comes first, then 23, and 21 last
	// although it has the highest level.
	KT_EXPECT_EQ(runs[0].irq, -1);
	KT_EXPECT_EQ(runs[0].cpl, IPL_SCHED);
	KT_EXPECT_EQ(runs[1].irq, 23);
	// Each source runs at its own level, whatever ran before it.
	KT_EXPECT_EQ(runs[1].cpl, IPL_VM);
	KT_EXPECT_EQ(runs[2].irq, 21);
	KT_EXPECT_EQ(runs[2].cpl, IPL_HIGH);
	const struct trapframe *tf = (const struct trapframe *)runs[0].arg;
	KT_ASSERT(tf != nullptr);
	// The saved mode is supervisor because the interrupt was taken from kernel code, inside the
	// splx() above.
	KT_EXPECT_EQ(tf->tf_spsr & PSR_MODE, (uint32_t)PSR_SVC32_MODE);
	KT_EXPECT_EQ(curcpu()->ci_cpl, IPL_NONE);
	KT_EXPECT_EQ(icmr(), pxa2x0_imask[IPL_NONE]);
}

KTEST(pxa2x0_intr, sources_outside_7_to_31_panic_on_establish)
{
	setup();
	// pxa_env_panic() takes a function with one pointer argument, so the source number travels as
	// a pointer; going through intptr_t keeps -1 intact.
	struct call {
		static void est(void *irq) { (void)establish((int)(intptr_t)irq, IPL_VM); }
	};
	const struct {
		int irq;
		const char *msg;
	} cases[] = {
		{6, "intr_establish: bogus irq number 6"},
		{32, "intr_establish: bogus irq number 32"},
		{-1, "intr_establish: bogus irq number -1"},
		{7, nullptr},
		{31, nullptr},
	};
	for (const auto &c : cases) {
		const char *msg = pxa_env_panic(call::est, (void *)(intptr_t)c.irq);
		// A null message means the call must return without a panic; 7 and 31 are the two ends of
		// the accepted range.
		if (c.msg == nullptr)
			KT_EXPECT(msg == nullptr);
		else
			KT_EXPECT_STREQ(msg, c.msg);
	}
}

// A PXA27x's sources 0-6 are its own (the USB host's is 3).
KTEST(pxa2x0_intr, a_pxa27x_takes_sources_below_7)
{
	(void)hw_test_hook("pxa_main_id", 0x69054117);
	setup();
	struct call {
		static void est(void *irq) { (void)establish((int)(intptr_t)irq, IPL_VM); }
	};
	// Sources 0 and 3 are accepted here, while a negative number is still refused with the same
	// message.
	KT_EXPECT(pxa_env_panic(call::est, (void *)(intptr_t)0) == nullptr);
	KT_EXPECT(pxa_env_panic(call::est, (void *)(intptr_t)3) == nullptr);
	KT_EXPECT_STREQ(pxa_env_panic(call::est, (void *)(intptr_t)-1),
	    "intr_establish: bogus irq number -1");
}

KTEST(pxa2x0_intr, an_unclaimed_source_prints_stray_once_and_stays_masked)
{
	setup();
	// Enabled below level 5 with no handler.
	{
		const uint32_t s = hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
		pxa2x0_update_intr_masks(24, IPL_VM);
		hw_cpsr_set_if(HW_PSR_I, s);
	}
	KT_EXPECT_EQ(icmr(), 1u << 24);
	pxa_env_capture(true);
	line(24, true);
	hw_intr_point();
	// The line stays up throughout. Each return to level 0 would take the interrupt again if the
	// first stray had not removed the source from the masks.
	for (int round = 0; round < 3; round++) {
		(void)splhigh();
		splx(IPL_NONE);
	}
	pxa_env_capture(false);
	KT_EXPECT_STREQ(pxa_env_console, "stray interrupt 24\n");
	KT_EXPECT_EQ(icmr() & (1u << 24), 0u);
	for (int l = 0; l < NIPL; l++)
		KT_EXPECT_EQ(pxa2x0_imask[l] & (1u << 24), 0u);
	line(24, false);
}

KTEST(pxa2x0_intr, a_disestablished_source_still_asserted_never_fires_again)
{
	setup();
	void *ih = establish(23, IPL_VM);
	KT_ASSERT(ih != nullptr);
	pxa2x0_intr_disestablish(ih);
	for (int l = 0; l < NIPL; l++)
		KT_EXPECT_EQ(pxa2x0_imask[l] & (1u << 23), 0u);
	// Level and handler go back to what a source without an owner has.
	KT_EXPECT_EQ(extirq_level[23], IPL_HIGH);
	KT_EXPECT(handler[23].func == stray_interrupt);

	pxa_env_capture(true);
	line(23, true);
	hw_intr_point();
	for (int round = 0; round < 3; round++) {
		(void)splhigh();
		splx(IPL_NONE);
	}
	pxa_env_capture(false);
	// Unlike the stray case above, not even one message appears: the source is masked already, so
	// the stray handler is never reached.
	KT_EXPECT_STREQ(pxa_env_console, "");
	KT_EXPECT_EQ(nruns, 0);
	KT_EXPECT_EQ(icmr() & (1u << 23), 0u);
	// Lowered by hand, as no handler ran to do it; the single run counted below then comes from
	// the new assertion.
	line(23, false);

	// The same source taken again later runs its new handler.
	KT_ASSERT(establish(23, IPL_VM) != nullptr);
	line(23, true);
	hw_intr_point();
	KT_EXPECT_EQ(nruns, 1);
}

KTEST(pxa2x0_intr, disestablish_of_a_bogus_cookie_panics)
{
	setup();
	struct call {
		// The cookie is the address of a slot in handler[], and its index is the source number,
		// hence the 3 in the message.
		static void dis(void *) { pxa2x0_intr_disestablish(&handler[3]); }
	};
	KT_EXPECT_STREQ(pxa_env_panic(call::dis, nullptr), "intr_disestablish: bogus irq number 3");
}
