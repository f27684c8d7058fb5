// The PXA2x0's GPIO pins on the model: functions through the boot window
// and the driver's mapping, and the edge interrupts of pins 0 and 1.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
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
int edges;
void *edge_arg;

uint32_t
gpio_reg(u_int w)
{
	return (uint32_t)hw_test_hook("pxa_gpio_reg", w);
}

// The hook takes the pin number in the low bits and the level in bit 8, so pin 0 high is 0x100.
// The interrupt point after it lets a pending interrupt run before this returns, so callers can
// check the counters at once.
void
pin(u_int p, bool level)
{
	hw_test_hook("pxa_pin", p | (level ? 1u << 8 : 0u));
	hw_intr_point();
}

int
edge(void *arg)
{
	edges++;
	edge_arg = arg;
	return 1;
}

// Without attach only the boot window is set up, so the pin routines can be tried before a driver
// unit exists. With it, the match and attach steps are checked as well.
void
setup(bool attach)
{
	curcpu()->ci_cpl = IPL_NONE;
	pxa_env_fresh();
	edges = 0;
	pxaintc_attached = 0;
	pxa2x0_intr_bootstrap(PXA_ENV_ICU_VA);
	pxaintc_attach(nullptr, nullptr, nullptr);
	splx(IPL_NONE);
	// Must be null before the match below: once a unit is attached, match answers 0, as the last
	// check here shows.
	pxagpio_softc = nullptr;
	pxa2x0_gpio_bootstrap(PXA_ENV_GPIO_VA);
	if (!attach)
		return;
	softc = {};
	dev = {};
	dev.dv_private = &softc;
	strlcpy(dev.dv_xname, "pxagpio0", sizeof(dev.dv_xname));
	struct pxaip_attach_args pxa = {};
	pxa.pxa_iot = &pxa2x0_bs_tag;
	pxa.pxa_addr = PXA2X0_GPIO_BASE;
	pxa.pxa_intr = -1;
	KT_EXPECT_EQ(pxagpio_match(nullptr, nullptr, &pxa), 1);
	// The size started at zero in pxa, so this value was filled in by match.
	KT_EXPECT_EQ(pxa.pxa_size, (bus_size_t)0x70);
	pxa_env_capture(true);
	pxagpio_attach(nullptr, &dev, &pxa);
	pxa_env_capture(false);
	KT_EXPECT_STREQ(pxa_env_console, ": GPIO Controller\n");
	KT_EXPECT(pxagpio_softc == &softc);
	KT_EXPECT_EQ(pxagpio_match(nullptr, nullptr, &pxa), 0);
}

// The board's pin tables: both UARTs and the Bluetooth UART's flow
// control.
const struct pxa2x0_gpioconf btuart_conf[] = {
	{42, GPIO_ALT_FN_1_IN}, {43, GPIO_ALT_FN_2_OUT}, {-1, 0},
};
const struct pxa2x0_gpioconf ffuart_conf[] = {
	{34, GPIO_ALT_FN_1_IN}, {39, GPIO_ALT_FN_2_OUT}, {-1, 0},
};
const struct pxa2x0_gpioconf boarddep_conf[] = {
	{44, GPIO_ALT_FN_1_IN}, {45, GPIO_ALT_FN_2_OUT}, {-1, 0},
};
// A pin of -1 ends each table and a null pointer ends this list.
const struct pxa2x0_gpioconf *const board_gpioconf[] = {
	btuart_conf, ffuart_conf, boarddep_conf, nullptr,
};

} // namespace

KTEST(pxa2x0_gpio, the_board_tables_land_in_the_alternate_function_and_direction_registers)
{
	setup(false);
	pxa2x0_gpio_config(board_gpioconf);
	// Each pin has two bits, 16 pins to a word, so this word holds pins 32 to 47. Pin 42 lands at
	// shift (42 - 32) * 2 = 20 with function 1, and pin 43 at shift 22 with function 2.
	KT_EXPECT_EQ(gpio_reg(GPIO_GAFR0_L + 2),
	    (1u << 4) | (2u << 14) | (1u << 20) | (2u << 22) | (1u << 24) | (2u << 26));
	// One bit per pin here, 32 to a word: outputs 39, 43 and 45 set bits 7, 11 and 13, while the
	// input pins stay clear.
	KT_EXPECT_EQ(gpio_reg(GPIO_GPDR0 + 1), (1u << 7) | (1u << 11) | (1u << 13));
	for (const auto *t : board_gpioconf)
		for (int i = 0; t != nullptr && t[i].pin != -1; i++)
			KT_EXPECT_EQ(pxa2x0_gpio_get_function(t[i].pin) & GPIO_FN_MASK, t[i].value);
}

KTEST(pxa2x0_gpio, set_function_writes_only_what_changes)
{
	setup(true);
	// The rows run in order and build on each other: a repeated row expects no write because the
	// row before it already set that state. Pin 80 sits in direction word 2, bit 16, and in
	// function word 5, shift 0.
	const struct {
		u_int pin, fn;
		bool writes;
		u_int dir_word, dir_bit, af_word, af_shift;
	} cases[] = {
		{80, GPIO_ALT_FN_2_OUT, true, GPIO_GPDR0 + 2, 16, GPIO_GAFR0_L + 5, 0},
		{80, GPIO_ALT_FN_2_OUT, false, GPIO_GPDR0 + 2, 16, GPIO_GAFR0_L + 5, 0},
		{5, GPIO_OUT | GPIO_SET, true, GPIO_GPDR0, 5, GPIO_GAFR0_L, 10},
		{5, GPIO_OUT | GPIO_SET, false, GPIO_GPDR0, 5, GPIO_GAFR0_L, 10},
		// A plain output asked for the other level is rewritten.
		{5, GPIO_OUT, true, GPIO_GPDR0, 5, GPIO_GAFR0_L, 10},
		{33, GPIO_ALT_FN_1_IN, true, GPIO_GPDR0 + 1, 1, GPIO_GAFR0_L + 2, 2},
		{33, GPIO_ALT_FN_1_IN, false, GPIO_GPDR0 + 1, 1, GPIO_GAFR0_L + 2, 2},
	};
	for (const auto &c : cases) {
		const int64_t before = hw_test_hook("pxa_gpio_writes", 0);
		(void)pxa2x0_gpio_set_function(c.pin, c.fn);
		KT_EXPECT_EQ(hw_test_hook("pxa_gpio_writes", 0) != before, c.writes);
		KT_EXPECT_EQ((gpio_reg(c.dir_word) >> c.dir_bit) & 1, (c.fn & GPIO_OUT) ? 1u : 0u);
		KT_EXPECT_EQ((gpio_reg(c.af_word) >> c.af_shift) & 3, c.fn & GPIO_ALT_FN_MASK);
		// The level is checked for plain outputs only; pins 80 and 33 are on alternate functions
		// and skip it.
		if ((c.fn & GPIO_FN_MASK) == GPIO_OUT)
			KT_EXPECT_EQ(pxa2x0_gpio_get_bit(c.pin), (c.fn & GPIO_SET) ? 1 : 0);
	}
}

KTEST(pxa2x0_gpio, an_edge_on_pin_0_calls_its_handler_once_and_is_acknowledged)
{
	setup(true);
	// Raised before the handler exists, so that the next lowering is a real falling edge.
	pin(0, true);
	void *gh = pxa2x0_gpio_intr_establish(0, GPIO_INTR_FALLING, IPL_SCHED, edge, &softc);
	KT_ASSERT(gh != nullptr);
	KT_EXPECT_EQ(extirq_level[PXA2X0_INT_GPIO0], IPL_SCHED);
	KT_EXPECT_EQ(gpio_reg(GPIO_GFER0) & 1, 1u);
	KT_EXPECT_EQ(gpio_reg(GPIO_GRER0) & 1, 0u);
	// A rising edge is not asked for.
	pin(0, false);
	KT_EXPECT_EQ(edges, 1);
	KT_EXPECT(edge_arg == &softc);
	KT_EXPECT_EQ(gpio_reg(GPIO_GEDR0) & 1, 0u);
	pin(0, true);
	KT_EXPECT_EQ(edges, 1);
	// Held off by the level, taken once at the lowering.
	const int s = splsched();
	pin(0, false);
	KT_EXPECT_EQ(edges, 1);
	// The detect bit stays latched while the level holds the handler off, which is how the edge
	// survives until splx().
	KT_EXPECT_EQ(gpio_reg(GPIO_GEDR0) & 1, 1u);
	splx(s);
	KT_EXPECT_EQ(edges, 2);
	KT_EXPECT_EQ(gpio_reg(GPIO_GEDR0) & 1, 0u);

	// Masked, no edge is seen; unmasked, the trigger is back.
	pxa2x0_gpio_intr_mask(gh);
	pin(0, true);
	pin(0, false);
	KT_EXPECT_EQ(edges, 2);
	pxa2x0_gpio_intr_unmask(gh);
	KT_EXPECT_EQ(gpio_reg(GPIO_GFER0) & 1, 1u);
	pin(0, true);
	pin(0, false);
	// One more than before masking: the edge made while masked is not replayed after the unmask.
	KT_EXPECT_EQ(edges, 3);
}

KTEST(pxa2x0_gpio, misuse_panics_with_its_message)
{
	setup(true);
	// Each misuse is wrapped as a function of one pointer, the form pxa_env_panic() calls.
	struct call {
		static void pin2(void *) { (void)pxa2x0_gpio_intr_establish(2, 2, 5, edge, nullptr); }
		static void not_in(void *)
		{
			(void)pxa2x0_gpio_set_function(1, GPIO_OUT);
			(void)pxa2x0_gpio_intr_establish(1, 2, 5, edge, nullptr);
		}
		static void bad_level(void *) { (void)pxa2x0_gpio_intr_establish(0, 3, 5, edge, nullptr); }
		static void shared(void *) { (void)pxa2x0_gpio_intr_establish(0, 5, 5, edge, nullptr); }
		static void unhook(void *gh) { pxa2x0_gpio_intr_disestablish(gh); }
		static void trig(void *) { pxa2x0_gpio_set_intr_level(3, 1); }
	};
	KT_EXPECT_STREQ(pxa_env_panic(call::pin2, nullptr),
	    "pxa2x0_gpio_intr_establish: bad pin number: 2");
	KT_EXPECT_STREQ(pxa_env_panic(call::not_in, nullptr),
	    "pxa2x0_gpio_intr_establish: Pin 1 not GPIO_IN");
	KT_EXPECT_STREQ(pxa_env_panic(call::bad_level, nullptr),
	    "pxa2x0_gpio_intr_establish: bad level: 3");
	// The shared and unhook cases need pin 0 occupied. That this call succeeds also shows that the
	// refused bad_level call left the pin free.
	void *gh = pxa2x0_gpio_intr_establish(0, GPIO_INTR_BOTH, IPL_SCHED, edge, nullptr);
	KT_ASSERT(gh != nullptr);
	KT_EXPECT_STREQ(pxa_env_panic(call::shared, nullptr),
	    "pxa2x0_gpio_intr_establish: illegal shared interrupt");
	KT_EXPECT_STREQ(pxa_env_panic(call::unhook, gh),
	    "pxa2x0_gpio_intr_disestablish: can't unhook GPIO#0");
	KT_EXPECT_STREQ(pxa_env_panic(call::trig, nullptr),
	    "pxa2x0_gpio_set_intr_level: bad level: 1");
	// A panic abandons the call part way, so any level it had raised is put back by hand.
	curcpu()->ci_cpl = IPL_NONE;
}

KTEST(pxa2x0_gpio, establish_without_memory_returns_none_and_changes_nothing)
{
	setup(true);
	// Fails one allocation only; the second attempt below succeeds without clearing it.
	i80321_env_fail_next = true;
	KT_EXPECT(pxa2x0_gpio_intr_establish(1, GPIO_INTR_RISING, IPL_VM, edge, nullptr) == nullptr);
	KT_EXPECT(softc.sc_handlers[1] == nullptr);
	KT_EXPECT_EQ(gpio_reg(GPIO_GRER0) & 2, 0u);
	// Together with the two checks above, this shows that the failed call left no handler, no edge
	// detection and no enabled interrupt source.
	KT_EXPECT_EQ(pxa2x0_imask[IPL_NONE] & (1u << PXA2X0_INT_GPIO1), 0u);
	// The next try has its memory.
	KT_EXPECT(pxa2x0_gpio_intr_establish(1, GPIO_INTR_RISING, IPL_VM, edge, nullptr) != nullptr);
	pin(1, true);
	KT_EXPECT_EQ(edges, 1);
}

KTEST(pxa2x0_gpio, access_before_bootstrap_panics)
{
	setup(false);
	// A base of 0 counts as not bootstrapped, which undoes the window setup() has just installed.
	// Reads and writes each make their own check, hence the two messages.
	pxa2x0_gpio_bootstrap(0);
	struct call {
		static void get(void *) { (void)pxa2x0_gpio_get_bit(3); }
		static void set(void *) { pxa2x0_gpio_set_bit(3); }
	};
	KT_EXPECT_STREQ(pxa_env_panic(call::get, nullptr), "pxagpio_reg_read: not bootstrapped");
	KT_EXPECT_STREQ(pxa_env_panic(call::set, nullptr), "pxagpio_reg_write: not bootstrapped");
}
