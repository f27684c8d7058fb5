// The on-chip UARTs' attachment on the model's UARTs, over the serial
// driver built with the same interrupt model (its terminal attachment
// stood in): which UART matches, the unit enable before the probe, the
// console matched unprobed, the clock and the interrupt.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "sys/hw.h"
#include "sys/termios.h"
#include "dev/cons.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "dev/ic/comreg.h"
#include "dev/ic/comvar.h"
#include "arch/arm/xscale/pxa2x0_gpio.h"
#include "arch/arm/xscale/pxa2x0_intr.h"
#include "arch/arm/xscale/pxa2x0_space.h"
#include "arch/arm/xscale/pxa2x0var.h"
#include "arch/arm/xscale/pxauart.h"
#include "tests/arch/arm/xscale/pxa2x0_env.h"
#include "tests/runner/ktest.h"

namespace {

struct com_softc *attached;

} // namespace

// The terminal side of the serial driver, which the attachment hands over
// to last.
void
com_attach_subr(struct com_softc *sc)
{
	attached = sc;
}

int
device_unit(device_t dev)
{
	return dev->dv_unit;
}

namespace {

// A value of the full-function UART's line control no probe leaves.
constexpr uint8_t LCR_UNTOUCHED = 0x1b;

void
mark_lcr(void)
{
	bus_space_write_1(&pxa2x0_a4x_bs_tag, PXA_ENV_FFUART_VA, com_std_map[COM_REG_LCR],
	    LCR_UNTOUCHED);
}

int64_t
lcr(void)
{
	return hw_test_hook("pxa_uart_lcr", 0);
}

const struct pxa2x0_gpioconf ff_pins[] = {
	{34, GPIO_ALT_FN_1_IN}, {39, GPIO_ALT_FN_2_OUT}, {-1, 0},
};
const struct pxa2x0_gpioconf *const ff_conf[] = {ff_pins, nullptr};

void
setup(void)
{
	curcpu()->ci_cpl = IPL_NONE;
	pxa_env_fresh();
	pxaintc_attached = 0;
	pxa2x0_intr_bootstrap(PXA_ENV_ICU_VA);
	pxaintc_attach(nullptr, nullptr, nullptr);
	splx(IPL_NONE);
	pxagpio_softc = nullptr;
	pxa2x0_gpio_bootstrap(PXA_ENV_GPIO_VA);
	pxa2x0_clkman_bootstrap(PXA_ENV_CLKMAN_VA);
	pxaip_sc = nullptr;
	cn_tab = nullptr;
	attached = nullptr;
}

} // namespace

KTEST(pxauart, a_uart_matches_only_at_its_address_source_and_pins)
{
	setup();
	struct {
		bus_addr_t addr;
		int intr;
		bool pins;
		int match;
	} const cases[] = {
		{0x40100000u, 22, false, 0},	// pins not set to the UART
		{0x40100000u, 22, true, 1},
		{0x40100000u, 21, true, 0},	// the other UART's source
		{0x40300000u, 22, true, 0},	// no UART there
		{0x40200000u, 21, true, 0},	// its pins are not set to it
	};
	for (const auto &c : cases) {
		if (c.pins)
			pxa2x0_gpio_config(ff_conf);
		struct pxaip_attach_args pxa = {};
		pxa.pxa_addr = c.addr;
		pxa.pxa_intr = c.intr;
		pxa.pxa_iot = &pxa2x0_bs_tag;
		mark_lcr();
		KT_EXPECT_EQ(pxauart_match(nullptr, nullptr, &pxa), c.match);
		// Only a UART that matched was probed (the probe sets 8 bits).
		KT_EXPECT_EQ(lcr(), c.match ? (int64_t)LCR_8BITS : (int64_t)LCR_UNTOUCHED);
	}
	// The full-function UART's probe saw its unit enabled.
	pxa2x0_gpio_config(ff_conf);
	struct pxaip_attach_args pxa = {};
	pxa.pxa_iot = &pxa2x0_bs_tag;
	pxa.pxa_addr = 0x40100000u;
	pxa.pxa_intr = 22;
	KT_EXPECT_EQ(pxauart_match(nullptr, nullptr, &pxa), 1);
	KT_EXPECT_EQ(hw_test_hook("pxa_uart_ier_at_lcr", 0), IER_EUART);
	KT_EXPECT_EQ(pxa.pxa_size, (bus_size_t)0x20);
}

KTEST(pxauart, the_console_matches_unprobed_and_attaches_with_its_clock_and_interrupt)
{
	setup();
	pxa2x0_gpio_config(ff_conf);
	pxa2x0_clkman_config(CKEN_FFUART, false);
	KT_ASSERT_EQ(comcnattach(&pxa2x0_a4x_bs_tag, 0x40100000u, 115200, 14745600,
	    COM_TYPE_PXA2x0, CS8 | CREAD | HUPCL), 0);
	// The console's set-up leaves the unit on, so its output goes out.
	KT_EXPECT_EQ(hw_test_hook("pxa_uart_ier", 0), IER_EUART);
	mark_lcr();
	struct pxaip_attach_args pxa = {};
	pxa.pxa_iot = &pxa2x0_bs_tag;
	pxa.pxa_addr = 0x40100000u;
	pxa.pxa_intr = 22;
	KT_EXPECT_EQ(pxauart_match(nullptr, nullptr, &pxa), 1);
	KT_EXPECT_EQ(lcr(), LCR_UNTOUCHED);

	static struct {
		struct com_softc com;
		void *ih;
	} softc;
	struct device dev = {};
	dev.dv_private = &softc;
	strlcpy(dev.dv_xname, "com0", sizeof(dev.dv_xname));
	pxauart_attach(nullptr, &dev, &pxa);
	KT_ASSERT(attached == &softc.com);
	KT_EXPECT_EQ(attached->sc_frequency, 14745600);
	KT_EXPECT_EQ(attached->sc_type, (int)COM_TYPE_PXA2x0);
	KT_EXPECT(attached->sc_regs.cr_iot == &pxa2x0_a4x_bs_tag);
	KT_EXPECT_EQ(attached->sc_regs.cr_ioh, (bus_space_handle_t)PXA_ENV_FFUART_VA);
	KT_EXPECT_EQ((uint32_t)hw_test_hook("pxa_cken", 0) & CKEN_FFUART, (uint32_t)CKEN_FFUART);
	KT_EXPECT_EQ(extirq_level[22], IPL_SERIAL);
	KT_EXPECT(handler[22].func == comintr);
	// The register map reaches the model's registers 4 bytes apart.
	CSR_WRITE_1(&attached->sc_regs, COM_REG_LCR, 0x07);
	KT_EXPECT_EQ(lcr(), 0x07);
	cn_tab = nullptr;
}
