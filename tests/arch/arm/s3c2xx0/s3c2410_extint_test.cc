// The S3C2410's external interrupts 4-19 on the model's GPIO unit: an
// event is held masked from its hard interrupt until its soft interrupt
// has served it, so one that fires again meanwhile is served once.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/s3c2xx0/s3c2410reg.h"
#include "arch/arm/s3c2xx0/s3c2xx0var.h"
#include "tests/arch/arm/s3c2xx0/s3c2xx0_env.h"
#include "tests/runner/ktest.h"

extern struct cfattach ssextio_ca;

namespace {

int served;
int served_cpl;

int
serve(void *)
{
	served++;
	served_cpl = curcpu()->ci_cpl;
	return 1;
}

uint32_t
gpio(uint32_t off)
{
	return s3c_env_reg(S3C2410_GPIO_BASE + off);
}

void
attach_bus(void)
{
	static struct device dev;
	static uint64_t priv[128];
	s3c_env_attach();
	dev = {};
	dev.dv_private = priv;
	memset(priv, 0, sizeof(priv));
	KT_ASSERT(ssextio_ca.ca_devsize <= sizeof(priv));
	KT_EXPECT_EQ(ssextio_ca.ca_match(nullptr, nullptr, nullptr), 1);
	ssextio_ca.ca_attach(nullptr, &dev, nullptr);
	KT_EXPECT_EQ(ssextio_ca.ca_match(nullptr, nullptr, nullptr), 0);
}

void
establish_20(void *)
{
	(void)s3c2410_extint_establish(20, IPL_VM, IST_LEVEL, serve, nullptr);
}

} // namespace

KTEST(s3c2410_extint, an_event_firing_twice_before_its_soft_interrupt_is_served_once)
{
	attach_bus();
	(void)s3c2410_extint_establish(7, IPL_VM, IST_EDGE_RISING, serve, nullptr);
	KT_ASSERT_EQ(s3c_env_nsoftints, 1);
	KT_EXPECT_EQ((gpio(GPIO_EXTINT0) >> 28) & 7, 4u);
	KT_EXPECT_EQ(gpio(GPIO_EINTMASK) & 0x80, 0u);
	served = 0;
	s3c2xx0_splx(IPL_NONE);
	hw_test_hook("s3c_extint", 7);
	s3c2xx0_splx(IPL_NONE);
	KT_EXPECT(s3c_env_softints[0].pending);
	KT_EXPECT_EQ(gpio(GPIO_EINTMASK) & 0x80, 0x80u);	// held masked
	hw_test_hook("s3c_extint", 7);
	s3c2xx0_splx(IPL_NONE);
	KT_EXPECT_EQ(served, 0);

	s3c_env_run_softints();
	KT_EXPECT_EQ(served, 1);
	KT_EXPECT_EQ(served_cpl, IPL_VM);
	KT_EXPECT_EQ(curcpu()->ci_cpl, IPL_NONE);
	KT_EXPECT_EQ(gpio(GPIO_EINTPEND) & 0x80, 0u);
	KT_EXPECT_EQ(gpio(GPIO_EINTMASK) & 0x80, 0u);	// open again
	s3c_env_run_softints();
	KT_EXPECT_EQ(served, 1);
	// The next event is a new one.
	hw_test_hook("s3c_extint", 7);
	s3c2xx0_splx(IPL_NONE);
	s3c_env_run_softints();
	KT_EXPECT_EQ(served, 2);
}

KTEST(s3c2410_extint, an_unestablished_event_stays_masked_and_20_panics)
{
	attach_bus();
	(void)s3c2410_extint_establish(12, IPL_VM, IST_LEVEL, serve, nullptr);
	s3c2xx0_splx(IPL_NONE);
	hw_test_hook("s3c_extint", 13);
	s3c2xx0_splx(IPL_NONE);
	KT_EXPECT(!s3c_env_softints[0].pending);
	KT_EXPECT_EQ(gpio(GPIO_EINTPEND) & (1u << 13), 1u << 13);
	const char *msg = s3c_env_panic(establish_20, nullptr);
	KT_ASSERT(msg != nullptr);
	KT_EXPECT_STREQ(msg, "Bad interrupt no for extio");
}

namespace {

int served_by[24];

int
serve_event(void *arg)
{
	served_by[(int)(intptr_t)arg]++;
	return 1;
}

} // namespace

// Each event of both cascades reaches its own handler and no other: the
// first and last of EINT4-7 and of EINT8-19, and one between.
KTEST(s3c2410_extint, each_event_of_both_cascades_is_served_by_its_own_handler)
{
	static const int events[] = {4, 7, 8, 9, 15, 19};
	attach_bus();
	for (int ev : events)
		(void)s3c2410_extint_establish(ev, IPL_VM, IST_EDGE_RISING, serve_event,
		    (void *)(intptr_t)ev);
	s3c2xx0_splx(IPL_NONE);
	for (int ev : events) {
		memset(served_by, 0, sizeof served_by);
		hw_test_hook("s3c_extint", ev);
		s3c2xx0_splx(IPL_NONE);
		s3c_env_run_softints();
		for (int other = 0; other < 24; other++)
			KT_EXPECT_EQ(served_by[other], other == ev ? 1 : 0);
		KT_EXPECT_EQ(gpio(GPIO_EINTPEND) & (1u << ev), 0u);
		KT_EXPECT_EQ(gpio(GPIO_EINTMASK) & (1u << ev), 0u);
	}
}
