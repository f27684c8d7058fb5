// The G4250's board bus on the TWINTAIL board's FPGA model: attach, the
// type fields, two sources acknowledged in one hard interrupt and served
// highest first from the soft interrupt, a source masked while pending,
// and misuse.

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
#include "arch/brimos/g42xxeb/g42xxebvar.h"
#include "arch/brimos/g42xxeb/obiovar.h"
#include "tests/arch/arm/xscale/pxa2x0_env.h"
#include "tests/runner/ktest.h"

// Attaches the board bus driver on top of the real interrupt controller and GPIO drivers and
// drives its sources through the model's hooks. setup() builds that stack afresh for every test.
// An edge from source() leads to the hard interrupt, which acknowledges and masks the source,
// marks it pending and schedules the soft interrupt. Scheduling is only counted in softints, so
// handlers run when a test calls obio_softint() itself, and the state between the two halves can
// be checked.
extern struct cfattach obio_ca;

namespace {

struct pxagpio_softc gpio_softc;
struct device gpio_dev;
struct obio_softc sc;
struct device obio_dev;
// Counts the schedulings; its address also serves as the soft interrupt's cookie.
int softints;
int served[8];
int nserved;

// The board's source n as a level; the interrupt, if any, is taken.
void
source(unsigned n, bool level)
{
	// The hook takes the source number in the low bits and the level in bit 8, so source 3 raised
	// is 0x103.
	hw_test_hook("g42xxeb_source", n | (level ? 1u << 8 : 0u));
	// At a raised interrupt level nothing is taken here and the request waits for splx().
	hw_intr_point();
}

uint16_t
fpga_mask(void)
{
	return (uint16_t)hw_test_hook("g42xxeb_fpga_mask", 0);
}

// The argument is the source number itself, so served lists the sources in the order their
// handlers ran.
int
serve(void *arg)
{
	if (nserved < 8)
		served[nserved++] = (int)(intptr_t)arg;
	return 1;
}

// A second handler with a different address, for calls that must be refused.
int
other(void *)
{
	return 1;
}

// The order matters: the interrupt controller comes up before the GPIO driver, and both before the
// bus, which takes its interrupt through GPIO pin 0.
void
setup(void)
{
	// Every test starts at the lowest level, whatever level the previous one ended at.
	curcpu()->ci_cpl = IPL_NONE;
	pxa_env_fresh();
	// Pin 0 idles high: the FPGA pulls it low.
	hw_test_hook("pxa_pin", 0 | 1u << 8);
	softints = 0;
	nserved = 0;
	pxa2x0_intr_bootstrap(PXA_ENV_ICU_VA);
	pxaintc_attach(nullptr, nullptr, nullptr);
	splx(IPL_NONE);
	pxa2x0_gpio_bootstrap(PXA_ENV_GPIO_VA);
	gpio_softc = {};
	gpio_dev = {};
	gpio_dev.dv_private = &gpio_softc;
	strlcpy(gpio_dev.dv_xname, "pxagpio0", sizeof(gpio_dev.dv_xname));
	struct pxaip_attach_args pxa = {};
	pxa.pxa_iot = &pxa2x0_bs_tag;
	pxa.pxa_addr = PXA2X0_GPIO_BASE;
	pxa.pxa_intr = -1;
	KT_EXPECT_EQ(pxagpio_match(nullptr, nullptr, &pxa), 1);
	pxagpio_attach(nullptr, &gpio_dev, &pxa);

	sc = {};
	obio_dev = {};
	obio_dev.dv_private = &sc;
	strlcpy(obio_dev.dv_xname, "obio0", sizeof(obio_dev.dv_xname));
	pxa = {};
	pxa.pxa_iot = &pxa2x0_bs_tag;
	pxa.pxa_addr = (bus_addr_t)-1;
	pxa.pxa_intr = PXA2X0_INT_GPIO0;
	// Set before the attach, which reads and prints it: the high byte 3 is the board and the low
	// byte 5 the version.
	hw_test_hook("g42xxeb_board_id", 0x0305);
	pxa_env_capture(true);
	obio_ca.ca_attach(nullptr, &obio_dev, &pxa);
	pxa_env_capture(false);
}

// pxa_env_panic() passes a single pointer, so the two numbers travel in a structure.
struct establish_args {
	int irq, type;
};

void
establish_bad(void *arg)
{
	const establish_args *a = (const establish_args *)arg;
	(void)obio_intr_establish(&sc, a->irq, IPL_NET, a->type, other, nullptr);
}

void
mask_bad(void *arg)
{
	obio_intr_mask(&sc, (struct obio_handler *)arg);
}

void
unmask_bad(void *arg)
{
	obio_intr_unmask(&sc, (struct obio_handler *)arg);
}

} // namespace

// The returned record is the one static sc. Calling this again wipes it, so handlers established
// earlier are gone.
struct obio_softc *
obio_test_attach(void)
{
	setup();
	return &sc;
}

// The soft interrupt as a record of its scheduling: the test serves it.
void *
softint_establish(u_int, void (*)(void *), void *)
{
	return &softints;
}

void
softint_schedule(void *)
{
	softints++;
}

KTEST(g42xxeb_obio, attach_masks_every_source_releases_peripheral_1_and_prints_the_board)
{
	setup();
	KT_EXPECT_STREQ(pxa_env_console, ": board 3 version 5\n");
	KT_EXPECT_EQ(fpga_mask(), 0xFFFFu);
	KT_EXPECT_EQ(sc.sc_intr_mask, 0xFFFFu);
	KT_EXPECT_EQ(hw_test_hook("g42xxeb_fpga_reset", 0) & 4, 4);
	KT_EXPECT_EQ((uint32_t)hw_test_hook("g42xxeb_msc1", 0) >> 16, 0x6888u);
	KT_EXPECT(sc.sc_ih != nullptr);
	KT_EXPECT(sc.sc_si == &softints);
	// Every source has a callable handler from the start, so one that fires without an owner does
	// not reach a null pointer.
	for (int i = 0; i < G42XXEB_N_INTS; i++)
		KT_EXPECT(sc.sc_handler[i].func == obio_spurious);
}

KTEST(g42xxeb_obio, establish_writes_the_type_field_and_unmasks_the_source)
{
	setup();
	// A type field is three bits wide with five sources to a register, so source 9 is in register
	// 1 at shift (9 - 5) * 3 = 12.
	const struct {
		int irq, type;
		int reg;	// 0: sources 0-4, 1: 5-9
		int shift;
		uint32_t code;
	} cases[] = {
		{0, IST_EDGE, 0, 0, 4},
		{4, IST_LEVEL_HIGH, 0, 12, 1},
		{5, IST_LEVEL, 1, 0, 0},
		{9, IST_EDGE_RISING, 1, 12, 5},
		{7, IST_EDGE_BOTH, 1, 6, 6},
		{8, IST_EDGE_FALLING, 1, 9, 4},
		{1, IST_PULSE, 0, 3, 4},
	};
	// The expected mask carries over from case to case: 0xFFFF becomes 0xFFFE after source 0 and
	// 0xFFEE after source 4, so each establish must leave the others' bits alone.
	uint16_t mask = 0xFFFF;
	for (const auto &c : cases) {
		void *ih = obio_intr_establish(&sc, c.irq, IPL_NET, c.type, serve,
		    (void *)(intptr_t)c.irq);
		KT_EXPECT(ih == &sc.sc_handler[c.irq]);
		KT_EXPECT_EQ(((uint32_t)hw_test_hook("g42xxeb_fpga_type", c.reg) >> c.shift) & 7,
		    c.code);
		mask = (uint16_t)(mask & ~(1u << c.irq));
		KT_EXPECT_EQ(fpga_mask(), mask);
	}
}

KTEST(g42xxeb_obio, two_sources_are_taken_in_one_interrupt_and_served_highest_first)
{
	setup();
	void *h3 = obio_intr_establish(&sc, 3, IPL_NET, IST_EDGE, serve, (void *)3);
	void *h7 = obio_intr_establish(&sc, 7, IPL_NET, IST_EDGE, serve, (void *)7);
	KT_ASSERT(h3 != nullptr && h7 != nullptr);
	const uint16_t mask = sc.sc_intr_mask;
	// Both request while interrupts are held off, then one hard interrupt
	// takes both.
	const int s = splhigh();
	source(3, true);
	source(7, true);
	// Both lines are back to rest before interrupts are let in, so only the latched edges can
	// cause the interrupt.
	source(3, false);
	source(7, false);
	splx(s);
	KT_EXPECT_EQ(softints, 1);
	// Bits 3 and 7 together, 0x88, from a single scheduling.
	KT_EXPECT_EQ(sc.sc_intr_pending, (1u << 3) | (1u << 7));
	// Both are already acknowledged in the FPGA, while their masks keep them from interrupting
	// again before they are served.
	KT_EXPECT_EQ(hw_test_hook("g42xxeb_fpga_status", 0) & 0x3FF, 0);
	KT_EXPECT_EQ(fpga_mask(), (uint16_t)(mask | (1u << 3) | (1u << 7)));
	KT_EXPECT_EQ(nserved, 0);
	obio_softint(&sc);
	KT_ASSERT_EQ(nserved, 2);
	KT_EXPECT_EQ(served[0], 7);
	KT_EXPECT_EQ(served[1], 3);
	KT_EXPECT_EQ(sc.sc_intr_pending, 0u);
	// Serving unmasks just the two sources, which brings the mask back to its earlier value.
	KT_EXPECT_EQ(fpga_mask(), mask);
	KT_EXPECT_EQ(curcpu()->ci_cpl, IPL_NONE);
}

KTEST(g42xxeb_obio, a_source_masked_while_pending_stays_masked)
{
	setup();
	struct obio_handler *h = (struct obio_handler *)obio_intr_establish(&sc, 5, IPL_NET,
	    IST_EDGE, serve, (void *)5);
	source(5, true);
	source(5, false);
	KT_EXPECT_EQ(sc.sc_intr_pending, 1u << 5);
	// The source is already masked by the hard interrupt. This call makes the masking last, so the
	// soft interrupt still runs the handler once but does not unmask the source afterwards.
	obio_intr_mask(&sc, h);
	obio_softint(&sc);
	KT_EXPECT_EQ(nserved, 1);
	KT_EXPECT_EQ(fpga_mask() & (1u << 5), 1u << 5);
	// Requesting again while masked: nothing is taken until unmasked.
	source(5, true);
	source(5, false);
	KT_EXPECT_EQ(softints, 1);
	obio_intr_unmask(&sc, h);
	// The edge latched during the masking is taken now, without a new one from the source.
	hw_intr_point();
	KT_EXPECT_EQ(softints, 2);
	obio_softint(&sc);
	KT_EXPECT_EQ(nserved, 2);
}

KTEST(g42xxeb_obio, disestablish_with_another_function_changes_nothing)
{
	setup();
	(void)obio_intr_establish(&sc, 2, IPL_NET, IST_EDGE, serve, (void *)2);
	const uint16_t mask = fpga_mask();
	pxa_env_capture(true);
	// The function must match the established one; otherwise the driver complains and leaves
	// handler and mask alone.
	obio_intr_disestablish(&sc, 2, other);
	pxa_env_capture(false);
	KT_EXPECT_STREQ(pxa_env_console, "obio0: bad intr_disestablish\n");
	KT_EXPECT_EQ(fpga_mask(), mask);
	KT_EXPECT(sc.sc_handler[2].func == serve);
	// With the right function the source is masked again and its entry returns to the spurious
	// handler.
	obio_intr_disestablish(&sc, 2, serve);
	KT_EXPECT_EQ(fpga_mask() & (1u << 2), 1u << 2);
	KT_EXPECT(sc.sc_handler[2].func == obio_spurious);
}

KTEST(g42xxeb_obio, misuse_panics_with_its_message)
{
	setup();
	// Source 10 is the first past the valid 0 to 9. The second case uses a valid source, so that
	// its type is what gets rejected.
	establish_args a10 = {10, IST_EDGE}, t8 = {1, IST_EDGE_BOTH + 1};
	KT_EXPECT_STREQ(pxa_env_panic(establish_bad, &a10), "Bad irq no. for obio (10)");
	KT_EXPECT_STREQ(pxa_env_panic(establish_bad, &t8), "Bad interrupt type for obio (8)");
	// A well-formed handler that is not an entry of sc_handler is refused just as a null pointer
	// is.
	struct obio_handler outside = {serve, nullptr, 0};
	KT_EXPECT_STREQ(pxa_env_panic(mask_bad, nullptr), "Bad arg for obio_intr_mask");
	KT_EXPECT_STREQ(pxa_env_panic(mask_bad, &outside), "Bad arg for obio_intr_mask");
	KT_EXPECT_STREQ(pxa_env_panic(unmask_bad, &outside), "Bad arg for obio_intr_unmask");
}

KTEST(g42xxeb_obio, a_source_without_handler_is_spurious)
{
	setup();
	pxa_env_capture(true);
	// The default entry's argument lets the handler name its source, and it returns 1 as a normal
	// handler does.
	KT_EXPECT_EQ(sc.sc_handler[6].func(sc.sc_handler[6].arg), 1);
	pxa_env_capture(false);
	KT_EXPECT_STREQ(pxa_env_console, "Spurious interrupt 6 on On-board peripheral");
}

KTEST(g42xxeb_gpio, establishing_pin_2_panics)
{
	setup();
	// The static member gives pxa_env_panic() a plain function to call.
	struct args {
		static void run(void *)
		{
			(void)pxa2x0_gpio_intr_establish(2, GPIO_INTR_FALLING, IPL_NET, other, nullptr);
		}
	};
	KT_EXPECT_STREQ(pxa_env_panic(args::run, nullptr),
	    "pxa2x0_gpio_intr_establish: bad pin number: 2");
}
