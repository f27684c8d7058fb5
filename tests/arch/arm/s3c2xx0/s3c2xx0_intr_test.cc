// The S3C2xx0 priority framework and the S3C2410 controller on the model's
// controller: the per-level masks, what INTMSK holds at each level, the
// sub-sources' cascade installed once per group, the dispatcher's levels
// and arguments, and the bad registrations.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/intr.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/s3c2xx0/s3c2410reg.h"
#include "arch/arm/s3c2xx0/s3c2xx0var.h"
#include "tests/arch/arm/s3c2xx0/s3c2xx0_env.h"
#include "tests/runner/ktest.h"

namespace {

struct run {
	int	 cpl;
	void	*arg;
};
struct run runs[16];
int nruns;

int
record(void *arg)
{
	if (nruns < (int)__arraycount(runs))
		runs[nruns++] = {curcpu()->ci_cpl, arg};
	return 1;
}

int
sub_handler(void *arg)
{
	hw_test_hook("s3c_sub", (int)(intptr_t)arg);
	return record(arg);
}

uint32_t
intmsk(void)
{
	return s3c_env_reg(S3C2410_INTCTL_BASE + INTCTL_INTMSK);
}

} // namespace

KTEST(s3c2xx0_intr, a_source_is_masked_at_its_level_and_above_and_allowed_below)
{
	s3c_env_attach();
	// Sources 8-14 at levels 1-7.
	for (int level = 1; level <= IPL_HIGH; level++)
		(void)s3c24x0_intr_establish(7 + level, level, IST_NONE, record, nullptr);
	for (int level = 1; level <= IPL_HIGH; level++) {
		const uint32_t bit = 1u << (7 + level);
		for (int at = 0; at < NIPL; at++)
			KT_EXPECT_EQ((s3c2xx0_imask[at] & bit) != 0, at < level);
		KT_EXPECT_EQ(s3c2xx0_ilevel[7 + level], level);
	}
	KT_EXPECT_EQ(s3c2xx0_imask[IPL_HIGH], 0u);
	// Every change writes the level's mask, inverted, into INTMSK.
	for (int at = 0; at < NIPL; at++) {
		s3c2xx0_splx(at);
		KT_EXPECT_EQ(intmsk(), ~s3c2xx0_imask[at]);
		KT_EXPECT_EQ(curcpu()->ci_cpl, at);
	}
	// Raising to a lower level changes nothing; lowering always does.
	KT_EXPECT_EQ(_splraise(IPL_VM), IPL_HIGH);
	KT_EXPECT_EQ(curcpu()->ci_cpl, IPL_HIGH);
	KT_EXPECT_EQ(_spllower(IPL_SOFTCLOCK), IPL_HIGH);
	KT_EXPECT_EQ(intmsk(), ~s3c2xx0_imask[IPL_SOFTCLOCK]);
	s3c2xx0_splx(IPL_NONE);
}

// The controller set up again forgets every source: no level, IPL_NONE
// included, lets any through, and INTMSK at IPL_NONE masks them all.
KTEST(s3c2xx0_intr, a_second_set_up_clears_the_masks_of_every_level)
{
	s3c_env_attach();
	(void)s3c24x0_intr_establish(10, IPL_VM, IST_NONE, record, nullptr);
	(void)s3c24x0_intr_establish(12, IPL_HIGH, IST_NONE, record, nullptr);
	KT_ASSERT((s3c2xx0_imask[IPL_NONE] & (1u << 10 | 1u << 12)) != 0);
	s3c_env_attach();
	for (int at = 0; at < NIPL; at++)
		KT_EXPECT_EQ(s3c2xx0_imask[at], 0u);
	KT_EXPECT_EQ(intmsk(), ~0u);
}

// A source moved to another level is masked exactly below the new one,
// whatever the old one was: up, down, and to the clock's level.
KTEST(s3c2xx0_intr, a_source_moved_to_another_level_is_masked_from_the_new_one)
{
	s3c_env_attach();
	(void)s3c24x0_intr_establish(9, IPL_HIGH, IST_NONE, record, nullptr);
	const uint32_t bit = 1u << 9;
	static const int levels[] = {IPL_SCHED, 2, IPL_HIGH, IPL_VM, IPL_SCHED, 1};
	for (int level : levels) {
		s3c2xx0_update_intr_masks(9, level);
		for (int at = 0; at < NIPL; at++)
			KT_EXPECT_EQ((s3c2xx0_imask[at] & bit) != 0, at < level);
	}
	s3c2xx0_splx(IPL_NONE);
}

// Set-up leaves the processor at least at IPL_VM: a level at or below
// the soft serial one is raised, a higher one kept.
KTEST(s3c2xx0_intr, set_up_raises_a_level_up_to_soft_serial_to_vm)
{
	s3c_env_attach();
	static struct s3c2xx0_intr_handler slots[2][4];
	static const struct {
		int cpl, after;
	} cases[] = {{IPL_SOFTSERIAL, IPL_VM}, {IPL_SCHED, IPL_SCHED}};
	int n = 0;
	for (const auto &c : cases) {
		s3c2xx0_splx(c.cpl);
		s3c2xx0_intr_init(slots[n++], 4);
		KT_EXPECT_EQ(curcpu()->ci_cpl, c.after);
	}
	s3c2xx0_splx(IPL_NONE);
}

KTEST(s3c2xx0_intr, two_sub_sources_of_a_group_install_its_cascade_once)
{
	s3c_env_attach();
	KT_EXPECT_EQ(s3c_env_reg(S3C2410_INTCTL_BASE + INTCTL_INTSUBMSK), 0x7ffu);
	(void)s3c24x0_intr_establish(S3C2410_INT_RXD0, IPL_SERIAL, IST_LEVEL, sub_handler,
	    (void *)(intptr_t)0);
	const struct s3c2xx0_intr_handler cascade = handler[S3C2410_INT_UART0];
	KT_EXPECT_NE((void *)cascade.func, (void *)stray_interrupt);
	KT_EXPECT_EQ(cascade.cookie, (void *)1);
	KT_EXPECT_EQ(cascade.level, IPL_SERIAL);
	(void)s3c24x0_intr_establish(S3C2410_INT_TXD0, IPL_SERIAL, IST_LEVEL, sub_handler,
	    (void *)(intptr_t)1);
	KT_EXPECT_EQ((void *)handler[S3C2410_INT_UART0].func, (void *)cascade.func);
	KT_EXPECT_EQ(handler[S3C2410_INT_UART0].cookie, (void *)1);
	// UART 2's group is the third.
	(void)s3c24x0_intr_establish(S3C2410_INT_ERR2, IPL_SERIAL, IST_LEVEL, sub_handler,
	    (void *)(intptr_t)8);
	KT_EXPECT_EQ(handler[S3C2410_INT_UART2].cookie, (void *)3);
	KT_EXPECT_EQ(s3c_env_reg(S3C2410_INTCTL_BASE + INTCTL_INTSUBMSK), 0x7ffu & ~0x103u);

	// A pending sub-source runs its own handler through its group's; a
	// level still asserted when it is acknowledged may run it once more,
	// with nothing left to do.
	nruns = 0;
	s3c2xx0_splx(IPL_NONE);
	hw_test_hook("s3c_sub", 1 | 1 << 8);
	s3c2xx0_splx(IPL_NONE);
	KT_ASSERT(nruns >= 1);
	KT_EXPECT_LE(nruns, 2);
	KT_EXPECT_EQ(runs[0].arg, (void *)1);
	KT_EXPECT_EQ(runs[0].cpl, IPL_SERIAL);
	KT_EXPECT_EQ(curcpu()->ci_cpl, IPL_NONE);
	const int n = nruns;
	s3c2xx0_splx(IPL_NONE);
	KT_EXPECT_EQ(nruns, n);
}

KTEST(s3c2xx0_intr, a_source_runs_at_its_level_and_without_a_cookie_gets_the_frame)
{
	s3c_env_attach();
	nruns = 0;
	(void)s3c24x0_intr_establish(9, IPL_VM, IST_NONE, record, nullptr);
	s3c2xx0_splx(IPL_VM);
	hw_test_hook("s3c_pulse", 9);
	// Held at the controller until the level allows it.
	s3c2xx0_splx(IPL_VM);
	KT_EXPECT_EQ(nruns, 0);
	s3c2xx0_splx(IPL_SOFTSERIAL);
	KT_ASSERT_EQ(nruns, 1);
	KT_EXPECT_EQ(runs[0].cpl, IPL_VM);
	KT_EXPECT_NE(runs[0].arg, nullptr);	// the trap frame
	KT_EXPECT_EQ(curcpu()->ci_cpl, IPL_SOFTSERIAL);
	s3c2xx0_splx(IPL_NONE);
}

namespace {

struct bad {
	int irq, type;
};

void
establish_bad(void *arg)
{
	const struct bad *b = (const struct bad *)arg;
	(void)s3c24x0_intr_establish(b->irq, IPL_VM, b->type, record, nullptr);
}

void
establish_at_level(void *arg)
{
	(void)s3c24x0_intr_establish(3, *(const int *)arg, IST_LEVEL, record, nullptr);
}

} // namespace

KTEST(s3c2xx0_intr, a_bogus_source_or_type_panics)
{
	s3c_env_attach();
	const struct bad cases[] = {{43, IST_LEVEL}, {-1, IST_LEVEL}, {10, 7}, {10, -1}};
	for (const struct bad &b : cases) {
		const char *msg = s3c_env_panic(establish_bad, (void *)&b);
		KT_ASSERT(msg != nullptr);
		KT_EXPECT_STREQ(msg, "intr_establish: bogus irq or type");
	}
	// The first and the last good ones.
	const struct bad good[] = {{0, IST_LEVEL}, {42, IST_LEVEL}, {10, IST_NONE}, {10, IST_EDGE_RISING}};
	for (const struct bad &b : good)
		KT_EXPECT(s3c_env_panic(establish_bad, (void *)&b) == nullptr);
}

KTEST(s3c2xx0_intr, a_level_past_the_mask_table_panics)
{
	s3c_env_attach();
	const struct {
		int level;
		const char *said;	// null: accepted
	} cases[] = {
		{NIPL, "intr_establish: bogus level 8"},
		{-1, "intr_establish: bogus level -1"},
		{IPL_HIGH, nullptr},
		{IPL_NONE, nullptr},
	};
	for (const auto &c : cases) {
		const char *msg = s3c_env_panic(establish_at_level, (void *)&c.level);
		if (c.said == nullptr)
			KT_EXPECT(msg == nullptr);
		else
			KT_EXPECT(msg != nullptr && strcmp(msg, c.said) == 0);
	}
}

KTEST(s3c2xx0_intr, an_external_interrupt_below_4_sets_its_trigger_from_the_type)
{
	s3c_env_attach();
	// (type, code): low level 0, high level 1, falling 2, rising 4.
	const int cases[][2] = {{IST_LEVEL, 0}, {IST_LEVEL_HIGH, 1}, {IST_EDGE_FALLING, 2},
		{IST_EDGE_RISING, 4}, {IST_EDGE, 2}, {IST_PULSE, 2}};
	for (const auto &c : cases) {
		(void)s3c24x0_intr_establish(2, IPL_VM, c[0], record, nullptr);
		const uint32_t extint0 = s3c_env_reg(S3C2410_GPIO_BASE + GPIO_EXTINT0);
		KT_EXPECT_EQ((extint0 >> 8) & 7, (uint32_t)c[1]);
	}
}
