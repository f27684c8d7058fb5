// The SoC's GPIO controller on the SoC model: pin control writes only what
// changes (nothing at all for a request of both or neither direction),
// pins read and write through the data registers, and a falling edge on a
// pin reaches its handler at global IRQ 64 + pin as a rising event of the
// inverted input, acknowledged in the cause register.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "sys/evcnt.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/intr.h"
#include "arch/arm/marvell/mvsocvar.h"
#include "arch/arm/marvell/mvsocgppvar.h"
#include "arch/arm/include/frame.h"
#include "tests/runner/ktest.h"
#include "tests/kern/thread/thread_env.h"

// The bus driver comes along with the controller; no configuration here.
struct cfdriver gpio_cd = {};

namespace {

constexpr uint32_t ORION_REGBASE = 0xF1000000, GPP = 0x10100;

uint32_t
orion_reg(uint32_t off)
{
	uint32_t v = 0;
	KT_EXPECT_EQ(hw_reg_read(ORION_REGBASE + off, 4, &v), 0);
	return v;
}

void
orion_set_reg(uint32_t off, uint32_t v)
{
	KT_EXPECT_EQ(hw_reg_write(ORION_REGBASE + off, 4, v), 0);
}

void
orion_irq_entry(void *)
{
	static struct trapframe tf;
	mvsoc_irq_handler(&tf);
}

// The SoC as the board start-up leaves it, its controllers registered and
// IRQs enabled.
void
orion_boot(void)
{
	static bool once;
	if (!once) {
		thread_boot();
		evcnt_init();
	}
	once = true;
	mvsoc_bootstrap(ORION_REGBASE);
	orion_intr_bootstrap();
	nwindow = 8;
	nremap = 2;
	orion_getclks(ORION_REGBASE);
	curcpu()->ci_cpl = IPL_NONE;
	orion_intr_init();
	hw_set_entry(HW_EXC_IRQ, orion_irq_entry);
	hw_cpsr_set_if(HW_PSR_I, 0);
}

struct mvsocgpp_softc sc;

void
gpp_boot(void)
{
	orion_boot();
	sc.sc_iot = &mvsoc_bs_tag;
	KT_ASSERT(bus_space_subregion(&mvsoc_bs_tag, ORION_REGBASE, GPP, MVSOCGPP_SIZE,
	    &sc.sc_ioh) == 0);
	mvsocgpp_attach_common(&sc, "mvsocgpp0", 6);
}

int64_t
writes(bool forget)
{
	return hw_test_hook("orion.gpio_writes", forget ? 0 : -1);
}

void
drive(int pin, bool level)
{
	hw_test_hook("orion.gpio_drive", (int64_t)(pin << 1 | (level ? 1 : 0)));
}

int runs, run_ipl;
void *run_arg;

int
pin_intr(void *arg)
{
	runs++;
	run_arg = arg;
	run_ipl = curcpu()->ci_cpl;
	return 1;
}

} // namespace

KTEST(mvsocgpp, attach_builds_the_pins_from_the_registers)
{
	orion_set_reg(GPP + MVSOCGPP_GPIODOEC, 0xfffffffe);	// pin 0 an output
	orion_set_reg(GPP + MVSOCGPP_GPIODO, 0x1);
	orion_set_reg(GPP + MVSOCGPP_GPIOBE, 0x1);
	orion_set_reg(GPP + MVSOCGPP_GPIODIP, 0x2);
	gpp_boot();
	KT_EXPECT_EQ(sc.sc_npins, 32);
	KT_EXPECT_EQ(sc.sc_pins[0].pin_flags, GPIO_PIN_OUTPUT | GPIO_PIN_PULSATE);
	KT_EXPECT_EQ(sc.sc_pins[0].pin_state, 1);
	KT_EXPECT_EQ(sc.sc_pins[1].pin_flags, GPIO_PIN_INPUT | GPIO_PIN_INVIN);
	// An inverted input at level 0 reads 1.
	KT_EXPECT_EQ(sc.sc_pins[1].pin_state, 1);
	KT_EXPECT_EQ(sc.sc_pins[2].pin_caps,
	    GPIO_PIN_INPUT | GPIO_PIN_OUTPUT | GPIO_PIN_INVIN | GPIO_PIN_PULSATE);
}

KTEST(mvsocgpp, pin_control_writes_only_what_changes)
{
	gpp_boot();
	writes(true);
	const int both = GPIO_PIN_INPUT | GPIO_PIN_OUTPUT | GPIO_PIN_PULSATE | GPIO_PIN_INVIN;
	mvsocgpp_pin_ctl(&sc, 4, both);
	mvsocgpp_pin_ctl(&sc, 4, GPIO_PIN_PULSATE | GPIO_PIN_INVIN);
	KT_EXPECT_EQ(writes(false), 0);
	// Already an input without blink or inversion: nothing to write.
	mvsocgpp_pin_ctl(&sc, 4, GPIO_PIN_INPUT);
	KT_EXPECT_EQ(writes(false), 0);
	mvsocgpp_pin_ctl(&sc, 4, GPIO_PIN_OUTPUT | GPIO_PIN_PULSATE);
	KT_EXPECT_EQ(writes(true), 2);
	KT_EXPECT_EQ(orion_reg(GPP + MVSOCGPP_GPIODOEC) & (1u << 4), 0u);
	KT_EXPECT_EQ(orion_reg(GPP + MVSOCGPP_GPIOBE) & (1u << 4), 1u << 4);

	mvsocgpp_pin_write(&sc, 4, 1);
	KT_EXPECT_EQ(hw_test_hook("orion.gpio_outputs", 0) & (1 << 4), 1 << 4);
	mvsocgpp_pin_write(&sc, 4, 1);
	KT_EXPECT_EQ(writes(true), 1);
	mvsocgpp_pin_write(&sc, 4, 0);
	KT_EXPECT_EQ(hw_test_hook("orion.gpio_outputs", 0) & (1 << 4), 0);

	drive(9, true);
	KT_EXPECT_EQ(mvsocgpp_pin_read(&sc, 9), 1);
	drive(9, false);
	KT_EXPECT_EQ(mvsocgpp_pin_read(&sc, 9), 0);
}

KTEST(mvsocgpp, falling_edge_reaches_its_handler_as_a_rising_event)
{
	// The line idles high; its rising edge is latched and cleared again
	// by the attachment.
	drive(12, true);
	gpp_boot();
	KT_ASSERT(intr_establish(gpp_irqbase + 12, IPL_VM, 2, pin_intr, &runs) != nullptr);
	const uint32_t bit = 1u << 12;
	KT_EXPECT_EQ(orion_reg(GPP + MVSOCGPP_GPIODOEC) & bit, bit);
	KT_EXPECT_EQ(orion_reg(GPP + MVSOCGPP_GPIODIP) & bit, bit);
	KT_EXPECT_EQ(orion_reg(GPP + MVSOCGPP_GPIOIM) & bit, bit);
	KT_EXPECT_EQ(orion_reg(GPP + MVSOCGPP_GPIOILM) & bit, 0u);
	KT_EXPECT_EQ(runs, 0);

	drive(12, false);
	// The controller saw the inverted input rise; the cause is latched
	// until the handler has run and the source is unblocked.
	KT_EXPECT_EQ(orion_reg(GPP + MVSOCGPP_GPIODI) & bit, bit);
	hw_intr_point();
	KT_EXPECT_EQ(runs, 1);
	KT_EXPECT(run_arg == &runs);
	KT_EXPECT_EQ(run_ipl, IPL_VM);
	KT_EXPECT_EQ(orion_reg(GPP + MVSOCGPP_GPIOIC) & bit, 0u);
	// A rising edge of the pin is no event of this source.
	drive(12, true);
	hw_intr_point();
	KT_EXPECT_EQ(runs, 1);
}

namespace {

int
count_intr(void *arg)
{
	(*(int *)arg)++;
	return 1;
}

} // namespace

// Each trigger on a pin of each group of 8: the pin an input, inverted
// for a falling edge or a low level, an edge in the edge mask and a level
// in the level mask only; only the active edge reaches its handler. (A
// level's handler here cannot quiet its line, so none is driven.)
KTEST(mvsocgpp, each_trigger_in_each_group_masks_and_inverts_its_pin)
{
	static const struct {
		int pin, type;
		bool idle;		// the line before the event
		bool inverted, level;
	} rows[] = {
		{3, 2, true, true, false},	// falling edge
		{13, 5, false, false, false},	// rising edge
		{20, 3, true, true, true},	// low level
		{29, 4, false, false, true},	// high level
		{10, 2, true, true, false},
		{31, 5, false, false, false},
	};
	constexpr int n = sizeof rows / sizeof rows[0];
	static int runs_of[n];
	for (const auto &r : rows)
		drive(r.pin, r.idle);
	gpp_boot();
	for (int i = 0; i < n; i++) {
		const auto &r = rows[i];
		KT_ASSERT(intr_establish(gpp_irqbase + r.pin, IPL_VM, r.type, count_intr,
		    &runs_of[i]) != nullptr);
	}
	for (int i = 0; i < n; i++) {
		const auto &r = rows[i];
		const uint32_t bit = 1u << r.pin;
		KT_EXPECT_EQ(orion_reg(GPP + MVSOCGPP_GPIODOEC) & bit, bit);
		KT_EXPECT_EQ(orion_reg(GPP + MVSOCGPP_GPIODIP) & bit, r.inverted ? bit : 0u);
		KT_EXPECT_EQ(orion_reg(GPP + MVSOCGPP_GPIOIM) & bit, r.level ? 0u : bit);
		KT_EXPECT_EQ(orion_reg(GPP + MVSOCGPP_GPIOILM) & bit, r.level ? bit : 0u);
	}
	hw_intr_point();
	for (int i = 0; i < n; i++)
		KT_EXPECT_EQ(runs_of[i], 0);
	for (int i = 0; i < n; i++) {
		const auto &r = rows[i];
		if (r.level)
			continue;
		drive(r.pin, !r.idle);
		hw_intr_point();
		KT_EXPECT_EQ(runs_of[i], 1);
		for (int j = 0; j < n; j++)
			if (j != i)
				KT_EXPECT_EQ(runs_of[j], 0);
		KT_EXPECT_EQ(orion_reg(GPP + MVSOCGPP_GPIOIC) & 1u << r.pin, 0u);
		drive(r.pin, r.idle);
		hw_intr_point();
		KT_EXPECT_EQ(runs_of[i], 1);
		runs_of[i] = 0;
	}
}

// Input control with inversion and blinking sets both; output without
// them clears both; each pin's bit only.
KTEST(mvsocgpp, pin_control_sets_inversion_and_blink_on_its_own_bit)
{
	gpp_boot();
	const uint32_t dip = orion_reg(GPP + MVSOCGPP_GPIODIP);
	const uint32_t be = orion_reg(GPP + MVSOCGPP_GPIOBE);
	mvsocgpp_pin_ctl(&sc, 17, GPIO_PIN_INPUT | GPIO_PIN_INVIN | GPIO_PIN_PULSATE);
	KT_EXPECT_EQ(orion_reg(GPP + MVSOCGPP_GPIODIP), dip | 1u << 17);
	KT_EXPECT_EQ(orion_reg(GPP + MVSOCGPP_GPIOBE), be | 1u << 17);
	KT_EXPECT_EQ(orion_reg(GPP + MVSOCGPP_GPIODOEC) & 1u << 17, 1u << 17);
	mvsocgpp_pin_ctl(&sc, 17, GPIO_PIN_OUTPUT);
	KT_EXPECT_EQ(orion_reg(GPP + MVSOCGPP_GPIODIP), dip & ~(1u << 17));
	KT_EXPECT_EQ(orion_reg(GPP + MVSOCGPP_GPIOBE), be & ~(1u << 17));
	KT_EXPECT_EQ(orion_reg(GPP + MVSOCGPP_GPIODOEC) & 1u << 17, 0u);
	mvsocgpp_pin_write(&sc, 31, 1);
	KT_EXPECT_EQ(orion_reg(GPP + MVSOCGPP_GPIODO) & 1u << 31, 1u << 31);
	drive(31, true);
	mvsocgpp_pin_ctl(&sc, 31, GPIO_PIN_INPUT);
	KT_EXPECT_EQ(mvsocgpp_pin_read(&sc, 31), 1);
	KT_EXPECT_EQ(mvsocgpp_pin_read(&sc, 30), 0);
}
