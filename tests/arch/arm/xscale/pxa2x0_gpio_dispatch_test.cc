// The shared GPIO interrupt of pins 2 and up on the model: each pin's
// chain of handlers, edges on pins the mask does not hold, the chain's
// removal, and pins 0 and 1 kept out of it.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "sys/hw.h"
#include "sys/timetc.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/xscale/pxa2x0_dmac_var.h"
#include "arch/arm/xscale/pxa2x0_gpio.h"
#include "arch/arm/xscale/pxa2x0_intr.h"
#include "arch/arm/xscale/pxa2x0_space.h"
#include "arch/arm/xscale/pxa2x0var.h"
#include "tests/arch/arm/xscale/i80321_env.h"
#include "tests/arch/arm/xscale/pxa2x0_env.h"
#include "tests/runner/ktest.h"

namespace {

struct pxagpio_softc softc;
struct device dev;
int calls[4];
int levels[4];

uint32_t
gpio_reg(u_int w)
{
	return (uint32_t)hw_test_hook("pxa_gpio_reg", w);
}

void
pin(u_int p, bool level)
{
	hw_test_hook("pxa_pin", p | (level ? 1u << 8 : 0u));
	hw_intr_point();
}

int
pin_handler(void *arg)
{
	const int n = (int)(intptr_t)arg;
	calls[n]++;
	levels[n] = curcpu()->ci_cpl;
	return 1;
}

void
setup(u_int window = PXA2X0_GPIO_SIZE)
{
	curcpu()->ci_cpl = IPL_NONE;
	pxa_env_fresh();
	memset(calls, 0, sizeof(calls));
	memset(levels, 0, sizeof(levels));
	pxaintc_attached = 0;
	pxa2x0_intr_bootstrap(PXA_ENV_ICU_VA);
	pxaintc_attach(nullptr, nullptr, nullptr);
	splx(IPL_NONE);
	pxagpio_softc = nullptr;
	pxa2x0_gpio_bootstrap(PXA_ENV_GPIO_VA);
	softc = {};
	dev = {};
	dev.dv_private = &softc;
	strlcpy(dev.dv_xname, "pxagpio0", sizeof(dev.dv_xname));
	struct pxaip_attach_args pxa = {};
	pxa.pxa_iot = &pxa2x0_bs_tag;
	pxa.pxa_addr = PXA2X0_GPIO_BASE;
	pxa.pxa_size = window;
	pxa.pxa_intr = -1;
	KT_ASSERT_EQ(pxagpio_match(nullptr, nullptr, &pxa), 1);
	pxagpio_attach(nullptr, &dev, &pxa);
}

} // namespace

KTEST(pxa2x0_gpio_dispatch, each_pin_runs_its_chain_at_its_level)
{
	setup();
	void *a = pxa2x0_gpio_intr_establish(36, GPIO_INTR_RISING, IPL_NET, pin_handler, (void *)0);
	void *b = pxa2x0_gpio_intr_establish(36, GPIO_INTR_RISING, IPL_NET, pin_handler, (void *)1);
	void *c = pxa2x0_gpio_intr_establish(70, GPIO_INTR_FALLING, IPL_BIO, pin_handler, (void *)2);
	KT_ASSERT(a != nullptr && b != nullptr && c != nullptr);
	KT_EXPECT_EQ(gpio_reg(GPIO_GRER0 + 1) & (1u << 4), 1u << 4);
	KT_EXPECT_EQ(gpio_reg(GPIO_GFER0 + 2) & (1u << 6), 1u << 6);
	KT_EXPECT_EQ(extirq_level[10], IPL_NET);

	// Rising on 36 runs both of its handlers; pin 70 rises unseen.
	pin(70, true);
	pin(36, true);
	KT_EXPECT_EQ(calls[0], 1);
	KT_EXPECT_EQ(calls[1], 1);
	KT_EXPECT_EQ(calls[2], 0);
	KT_EXPECT_EQ(levels[0], IPL_NET);
	// Both edges at once, in two banks: one pass takes them.
	pin(36, false);
	const int s = splhigh();
	pin(36, true);
	pin(70, false);
	splx(s);
	KT_EXPECT_EQ(calls[0], 2);
	KT_EXPECT_EQ(calls[2], 1);
	KT_EXPECT_EQ(levels[2], IPL_BIO);
	KT_EXPECT_EQ(gpio_reg(GPIO_GEDR0 + 1) | gpio_reg(GPIO_GEDR0 + 2), 0u);

	// Off its chain a handler is not called; the last one off stops the
	// pin's edges.
	pxa2x0_gpio_intr_disestablish(a);
	pin(36, false);
	pin(36, true);
	KT_EXPECT_EQ(calls[0], 2);
	KT_EXPECT_EQ(calls[1], 3);
	pxa2x0_gpio_intr_disestablish(b);
	KT_EXPECT_EQ(gpio_reg(GPIO_GRER0 + 1) & (1u << 4), 0u);
	pxa2x0_gpio_intr_disestablish(c);
	curcpu()->ci_cpl = IPL_NONE;
}

KTEST(pxa2x0_gpio_dispatch, an_edge_the_mask_does_not_hold_is_stray)
{
	setup();
	void *a = pxa2x0_gpio_intr_establish(20, GPIO_INTR_RISING, IPL_NET, pin_handler, (void *)0);
	KT_ASSERT(a != nullptr);
	// Edge detection on pin 40 without a handler.
	pxa2x0_gpio_set_intr_level(40, GPIO_INTR_RISING);
	pxa_env_capture(true);
	pin(40, true);
	pxa_env_capture(false);
	KT_EXPECT_STREQ(pxa_env_console,
	    "stray GPIO interrupt. Bank 1, GEDR 0x00000100, mask 0x00000000\n");
	KT_EXPECT_EQ(gpio_reg(GPIO_GEDR0 + 1), 0u);
	KT_EXPECT_EQ(calls[0], 0);
	pxa2x0_gpio_set_intr_level(40, GPIO_INTR_NONE);
	pxa2x0_gpio_intr_disestablish(a);
	curcpu()->ci_cpl = IPL_NONE;
}

KTEST(pxa2x0_gpio_dispatch, pins_0_and_1_keep_their_own_sources)
{
	setup();
	pin(0, true);
	void *z = pxa2x0_gpio_intr_establish(0, GPIO_INTR_FALLING, IPL_SCHED, pin_handler, (void *)3);
	void *a = pxa2x0_gpio_intr_establish(2, GPIO_INTR_FALLING, IPL_NET, pin_handler, (void *)0);
	KT_ASSERT(z != nullptr && a != nullptr);
	pin(2, true);
	pin(0, false);
	KT_EXPECT_EQ(calls[3], 1);
	KT_EXPECT_EQ(calls[0], 0);
	pin(2, false);
	KT_EXPECT_EQ(calls[3], 1);
	KT_EXPECT_EQ(calls[0], 1);
	pxa2x0_gpio_intr_disestablish(a);
	curcpu()->ci_cpl = IPL_NONE;
}

// A PXA27x's fourth bank: pin 99's falling edge through its own edge
// and detect registers (0x13c, 0x148), and its stray edges named.
KTEST(pxa2x0_gpio_dispatch, a_pxa27x_pin_in_the_fourth_bank_takes_its_edge)
{
	hw_test_hook("pxa_gpio_pins", 121);
	setup(PXA27X_GPIO_SIZE);
	KT_EXPECT_EQ(pxagpio_npins, 121u);
	void *a = pxa2x0_gpio_intr_establish(99, GPIO_INTR_FALLING, IPL_NET, pin_handler, (void *)0);
	KT_ASSERT(a != nullptr);
	KT_EXPECT_EQ(gpio_reg(0x13c / 4), 1u << 3);
	KT_EXPECT_EQ(gpio_reg(0x130 / 4), 0u);
	KT_EXPECT_EQ(gpio_reg(GPIO_GFER0 + 0), 0u);
	pin(99, true);
	KT_EXPECT_EQ(calls[0], 0);
	pin(99, false);
	KT_EXPECT_EQ(calls[0], 1);
	KT_EXPECT_EQ(levels[0], IPL_NET);
	KT_EXPECT_EQ(gpio_reg(0x148 / 4), 0u);

	// Pin 120, the last, without a handler.
	pxa2x0_gpio_set_intr_level(120, GPIO_INTR_RISING);
	pxa_env_capture(true);
	pin(120, true);
	pxa_env_capture(false);
	KT_EXPECT_STREQ(pxa_env_console,
	    "stray GPIO interrupt. Bank 3, GEDR 0x01000000, mask 0x00000008\n");
	pxa2x0_gpio_set_intr_level(120, GPIO_INTR_NONE);
	pin(120, false);
	pxa2x0_gpio_intr_disestablish(a);
	KT_EXPECT_EQ(gpio_reg(0x13c / 4), 0u);
	curcpu()->ci_cpl = IPL_NONE;
	hw_test_hook("pxa_gpio_pins", 81);
}

// What the SoC's other units in the library name; none of them runs here.
int stathz;
int profhz;

void
hardclock(struct clockframe *)
{
}

void
statclock(struct clockframe *)
{
}

void
tc_init(struct timecounter *)
{
}

int
config_match(device_t, cfdata_t, void *)
{
	return 0;
}

device_t
config_attach(device_t, cfdata_t, void *, cfprint_t)
{
	return nullptr;
}

device_t
config_found_sm_loc(device_t, const char *, const int *, void *, cfprint_t, cfsubmatch_t)
{
	return nullptr;
}

cfdata_t
config_search_ia(cfsubmatch_t, device_t, const char *, void *)
{
	return nullptr;
}

void
dmac_dmover_attach(struct dmac_softc *)
{
}
