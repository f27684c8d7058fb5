// Priority levels and the interrupt-controller framework, against the
// test controller model.

#include "sys/types.h"
#include "sys/intr.h"
#include "sys/hw.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/frame.h"
#include "arch/arm/pic/picvar.h"
#include "tests/arch/arm/tpic.h"
#include "tests/arch/arm/panic_catch.h"
#include "tests/runner/ktest.h"

static void
establish(int irq, int ipl)
{
	KT_EXPECT(intr_establish(irq, ipl, IST_LEVEL, tpic_handler, tpic_arg(irq)) != nullptr);
}

KTEST(arm_spl, pending_interrupts_replayed_highest_first)
{
	tpic_attach();
	establish(1, IPL_VM);
	establish(2, IPL_SCHED);
	establish(3, IPL_SOFTSERIAL);
	establish(9, IPL_VM);
	KT_EXPECT_EQ(tpic_mask(), 0x20e);

	int s = splhigh();
	KT_EXPECT_EQ(s, IPL_NONE);
	static const int order[] = {3, 9, 1, 2};
	for (int irq : order)
		tpic_assert(irq);
	KT_EXPECT_EQ(tpic_nlog, 0);
	KT_EXPECT_EQ(tpic_mask(), 0);	// blocked at the controller

	splx(s);
	static const struct tpic_run want[] = {
	    {2, IPL_SCHED}, {1, IPL_VM}, {9, IPL_VM}, {3, IPL_SOFTSERIAL}};
	KT_ASSERT_EQ(tpic_nlog, 4);
	for (int i = 0; i < 4; i++) {
		KT_EXPECT_EQ(tpic_log[i].irq, want[i].irq);
		KT_EXPECT_EQ(tpic_log[i].cpl, want[i].cpl);
	}
	KT_EXPECT_EQ(curcpu()->ci_cpl, IPL_NONE);
	KT_EXPECT_EQ(tpic_mask(), 0x20e);	// unblocked again
	KT_EXPECT_EQ(pic_pending_ipls, 0u);
}

KTEST(arm_spl, interrupt_at_or_below_level_stays_blocked)
{
	tpic_attach();
	establish(1, IPL_VM);
	establish(2, IPL_SCHED);
	establish(3, IPL_SOFTSERIAL);

	splvm();
	tpic_assert(1);		// at the level: held
	tpic_assert(3);		// below it: held
	KT_EXPECT_EQ(tpic_nlog, 0);
	KT_EXPECT_EQ(tpic_mask(), 0x4u);

	tpic_assert(2);		// above it: runs at once
	KT_ASSERT_EQ(tpic_nlog, 1);
	KT_EXPECT_EQ(tpic_log[0].irq, 2);
	KT_EXPECT_EQ(tpic_log[0].cpl, IPL_SCHED);
	KT_EXPECT_EQ(curcpu()->ci_cpl, IPL_VM);
	KT_EXPECT_EQ(tpic_mask(), 0x4u);

	splx(IPL_VM);		// no change of level
	KT_EXPECT_EQ(tpic_nlog, 1);

	// Lowering to the soft-serial level runs only the VM source.
	KT_EXPECT_EQ(_spllower(IPL_SOFTSERIAL), IPL_VM);
	KT_ASSERT_EQ(tpic_nlog, 2);
	KT_EXPECT_EQ(tpic_log[1].irq, 1);
	KT_EXPECT_EQ(tpic_mask(), 0x6u);
	KT_EXPECT_EQ(pic_pending_ipls, __BIT(IPL_SOFTSERIAL));

	spl0();
	KT_ASSERT_EQ(tpic_nlog, 3);
	KT_EXPECT_EQ(tpic_log[2].irq, 3);
	KT_EXPECT_EQ(tpic_log[2].cpl, IPL_SOFTSERIAL);
	KT_EXPECT_EQ(tpic_mask(), 0xeu);
}

// Lines raised with no delivery point before the lowering: only the
// machine's pending word knows of them.
KTEST(arm_spl, line_raised_while_the_level_is_high_is_taken_at_the_lowering)
{
	tpic_attach();
	establish(1, IPL_VM);
	establish(2, IPL_SCHED);

	int s = splhigh();
	hw_test_hook("arm_tpic_assert", 2);
	KT_EXPECT_EQ(hw_intr_pending, HW_PENDING_IRQ);
	splx(s);
	KT_ASSERT_EQ(tpic_nlog, 1);
	KT_EXPECT_EQ(tpic_log[0].irq, 2);
	KT_EXPECT_EQ(tpic_log[0].cpl, IPL_SCHED);
	KT_EXPECT_EQ(hw_intr_pending, 0u);

	// A lowering that still blocks the source holds it pending, nothing
	// lost: the next lowering runs it.
	s = splsched();
	hw_test_hook("arm_tpic_assert", 1);
	KT_EXPECT_EQ(_spllower(IPL_VM), IPL_SCHED);
	KT_EXPECT_EQ(tpic_nlog, 1);
	KT_EXPECT_EQ(pic_pending_ipls, __BIT(IPL_VM));
	KT_EXPECT_EQ(hw_intr_pending, 0u);	// blocked at the controller
	splx(s);
	KT_ASSERT_EQ(tpic_nlog, 2);
	KT_EXPECT_EQ(tpic_log[1].irq, 1);
	KT_EXPECT_EQ(tpic_log[1].cpl, IPL_VM);
	KT_EXPECT_EQ(curcpu()->ci_cpl, IPL_NONE);
}

static void
delay_point(void)
{
	hw_delay_ns(100);
}

static void
register_point(void)
{
	(void)tpic_mask();
}

// A device event after a lowering that found nothing pending is not lost:
// the next delivery point takes it.
KTEST(arm_spl, line_raised_after_a_quiet_lowering_is_taken_at_the_next_delivery_point)
{
	static const struct {
		int64_t after_ns;
		void (*point)(void);
	} cases[] = {
		{0, register_point},	// due at the lowering, not yet run
		{100, delay_point},
	};
	tpic_attach();
	establish(1, IPL_VM);
	for (const auto &c : cases) {
		tpic_nlog = 0;
		int s = splvm();
		hw_test_hook("arm_tpic_assert_after", (c.after_ns << 8) | 1);
		splx(s);
		KT_EXPECT_EQ(tpic_nlog, 0);
		KT_EXPECT_EQ(curcpu()->ci_cpl, IPL_NONE);
		c.point();
		KT_ASSERT_EQ(tpic_nlog, 1);
		KT_EXPECT_EQ(tpic_log[0].irq, 1);
		KT_EXPECT_EQ(tpic_log[0].cpl, IPL_VM);
	}
}

KTEST(arm_spl, splraise_and_splx_only_record_the_level)
{
	struct cpu_info *ci = curcpu();
	KT_EXPECT_EQ(splraise(IPL_VM), IPL_NONE);
	KT_EXPECT_EQ(splsoftnet(), IPL_VM);	// lower: no change
	KT_EXPECT_EQ(ci->ci_cpl, IPL_VM);
	splx(IPL_HIGH);				// above: just stored
	KT_EXPECT_EQ(ci->ci_cpl, IPL_HIGH);
	pic_do_pending_ints(0, IPL_HIGH, nullptr);
	KT_EXPECT_EQ(ci->ci_cpl, IPL_HIGH);
	KT_EXPECT_EQ(splraiseipl(makeiplcookie(IPL_SCHED)), IPL_HIGH);
	splx(IPL_NONE);
	KT_EXPECT_EQ(ci->ci_cpl, IPL_NONE);
}

static int frame_runs;

static int
frame_handler(void *frame)
{
	KT_EXPECT(frame != nullptr);
	frame_runs++;
	tpic_clear(4);
	return 1;
}

KTEST(arm_pic, null_argument_handler_from_splx_is_deferred)
{
	tpic_attach();
	void *ih = intr_establish(4, IPL_VM, IST_LEVEL, frame_handler, nullptr);
	KT_ASSERT(ih != nullptr);
	int s = splvm();
	tpic_assert(4);
	splx(s);
	KT_EXPECT_EQ(pic_deferral_ev.ev_count, 1u);
	KT_EXPECT_STREQ(pic_deferral_ev.ev_group, "deferred");
	KT_EXPECT_STREQ(pic_deferral_ev.ev_name, "intr");
	// The source is unblocked again; its line is still up, so the next
	// delivery point takes it from the IRQ entry, which has a frame.
	KT_EXPECT_EQ(frame_runs, 1);
	KT_EXPECT_EQ(((struct intrsource *)ih)->is_ev.ev_count, 1u);
}

KTEST(arm_pic, establish_rules)
{
	tpic_attach();
	struct pic_softc hidden = {tpic.pic_ops, nullptr, {}, {}, 0, 32, 0, 0, "hidden"};
	pic_add(&hidden, -1);
	KT_EXPECT_EQ(hidden.pic_id, 1);

	void *a = intr_establish(5, IPL_VM, IST_LEVEL, tpic_handler, tpic_arg(5));
	KT_ASSERT(a != nullptr);
	KT_EXPECT_STREQ(((struct intrsource *)a)->is_source, "irq 5");
	KT_EXPECT_STREQ(((struct intrsource *)a)->is_ev.ev_group, "tpic");
	// A second handler on one IRQ is refused; the first stays.
	KT_EXPECT(intr_establish(5, IPL_SCHED, IST_LEVEL, tpic_handler, tpic_arg(5)) == nullptr);
	// Nothing covers 40: tpic has 32, the other has no global base.
	KT_EXPECT(intr_establish(40, IPL_VM, IST_LEVEL, tpic_handler, tpic_arg(40)) == nullptr);
	KT_EXPECT_EQ(pic_alloc_irq(&tpic), 0);

	// Removing masks the source; a new source of the level reuses its slot
	// and is unmasked like a first one.
	struct intrsource *b = (struct intrsource *)intr_establish(6, IPL_VM, IST_LEVEL,
	    tpic_handler, tpic_arg(6));
	KT_ASSERT(b != nullptr);
	const int idx = b->is_iplidx;
	KT_EXPECT_EQ(idx, 1);
	intr_disestablish(b);
	KT_EXPECT_EQ(tpic_mask(), 1u << 5);
	struct intrsource *c = (struct intrsource *)intr_establish(7, IPL_VM, IST_LEVEL,
	    tpic_handler, tpic_arg(7));
	KT_ASSERT(c != nullptr);
	KT_EXPECT_EQ(c->is_iplidx, idx);
	KT_EXPECT_EQ(tpic_mask(), (1u << 5) | (1u << 7));
	tpic_assert(7);
	KT_ASSERT_EQ(tpic_nlog, 1);
	KT_EXPECT_EQ(tpic_log[0].irq, 7);
}

static void
dispatch_once(void *)
{
	struct trapframe tf = {};
	pic_irq_dispatch(&tf);
}

// A board that never set its root routine would take one interrupt again
// for ever; the dispatch stops the machine with a reason instead.
KTEST(arm_spl, a_dispatch_without_a_find_pending_routine_panics)
{
	int (*const saved)(void) = find_pending_irqs;
	find_pending_irqs = nullptr;
	const char *msg = panic_catch(dispatch_once, nullptr);
	find_pending_irqs = saved;
	KT_ASSERT(msg != nullptr);
	KT_EXPECT_STREQ(msg, "pic_irq_dispatch: no find-pending routine");
}

// The pending bits a controller's sources have at one level (bits with
// no source and sources of other levels left out); a source marked
// pending by hand is held until the level drops, then runs once.
KTEST(arm_pic, pending_sources_by_level_and_one_marked_by_hand)
{
	tpic_attach();
	establish(1, IPL_VM);
	establish(2, IPL_SCHED);
	establish(3, IPL_SOFTSERIAL);
	establish(9, IPL_VM);
	establish(31, IPL_VM);
	establish(0, IPL_HIGH);
	const uint32_t pending = 0x8000021Fu | 1u << 20;	// 4 and 20 have no source
	// {level, its sources among the pending}
	static const struct {
		int ipl;
		uint32_t want;
	} rows[] = {
		{IPL_VM, 1u << 1 | 1u << 9 | 1u << 31}, {IPL_SCHED, 1u << 2},
		{IPL_SOFTSERIAL, 1u << 3}, {IPL_HIGH, 1u << 0}, {IPL_SOFTCLOCK, 0},
	};
	for (const auto &r : rows) {
		KT_EXPECT_EQ(pic_find_pending_irqs_by_ipl(&tpic, 0, pending, r.ipl), r.want);
		KT_EXPECT_EQ(pic_find_pending_irqs_by_ipl(&tpic, 0, 0, r.ipl), 0u);
	}
	KT_EXPECT_EQ(pic_find_pending_irqs_by_ipl(&tpic, 0, 1u << 31, IPL_VM), 1u << 31);
	KT_EXPECT_EQ(pic_find_pending_irqs_by_ipl(&tpic, 0, 1u << 4, IPL_VM), 0u);

	const int s = splhigh();
	pic_mark_pending(&tpic, 9);
	pic_mark_pending(&tpic, 31);
	KT_EXPECT_EQ(tpic.pic_pending_irqs[0], 1u << 9 | 1u << 31);
	KT_EXPECT_EQ(tpic.pic_pending_ipls, 1u << IPL_VM);
	KT_EXPECT_EQ(pic_pending_ipls, 1u << IPL_VM);
	KT_EXPECT_EQ(pic_pending_pics, 1u << tpic.pic_id);
	KT_EXPECT_EQ(tpic_nlog, 0);
	splx(s);
	KT_ASSERT_EQ(tpic_nlog, 2);
	KT_EXPECT_EQ(tpic_log[0].irq, 9);
	KT_EXPECT_EQ(tpic_log[0].cpl, IPL_VM);
	KT_EXPECT_EQ(tpic_log[1].irq, 31);
	KT_EXPECT_EQ(tpic_log[1].cpl, IPL_VM);
	KT_EXPECT_EQ(tpic.pic_pending_irqs[0], 0u);
	KT_EXPECT_EQ(pic_pending_ipls, 0u);
	KT_EXPECT_EQ(pic_pending_pics, 0u);
}
