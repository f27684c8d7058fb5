// The PXA2x0's on-chip UARTs on the 16550-class serial driver: registers
// 4 bytes apart, clocked at 14.7456 MHz, the unit enable in IER. A UART
// attaches only when its pins are set to it.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "dev/ic/comreg.h"
#include "dev/ic/comvar.h"
#include "arch/arm/xscale/pxa2x0_gpio.h"
#include "arch/arm/xscale/pxa2x0_intr.h"
#include "arch/arm/xscale/pxa2x0_space.h"
#include "arch/arm/xscale/pxa2x0var.h"
#include "arch/arm/xscale/pxauart.h"

namespace {

// Matches and attaches serial ports against a fixed table keyed by register address, which gives
// each port's interrupt, clock bit and pin list. Match checks those facts, then probes the
// hardware unless the port is the console; attach looks the address up again, maps the registers,
// turns the clock on and hands over to the common com driver. Pin lists end at pin -1.
const struct pxa2x0_gpioconf ffuart_gpio[] = {
	{34, GPIO_ALT_FN_1_IN}, {39, GPIO_ALT_FN_2_OUT}, {-1, 0},
};
const struct pxa2x0_gpioconf btuart_gpio[] = {
	{42, GPIO_ALT_FN_1_IN}, {43, GPIO_ALT_FN_2_OUT}, {-1, 0},
};
const struct pxa2x0_gpioconf stuart_gpio[] = {
	{46, GPIO_ALT_FN_2_IN}, {47, GPIO_ALT_FN_1_OUT}, {-1, 0},
};
// With no pins before the terminator, the pin loop in pxauart_match passes at once, so address,
// interrupt and probe decide.
const struct pxa2x0_gpioconf hwuart_gpio[] = {
	{-1, 0},
};

struct uart_desc {
	bus_addr_t	 addr;
	int		 intr;
	u_int		 cken;
	const struct pxa2x0_gpioconf *gpio;
};
const struct uart_desc uarts[] = {
	{0x40100000u, 22, CKEN_FFUART, ffuart_gpio},
	{0x40200000u, 21, CKEN_BTUART, btuart_gpio},
	{0x40700000u, 20, CKEN_STUART, stuart_gpio},
	{0x41600000u, 7, CKEN_HWUART, hwuart_gpio},
};

const struct uart_desc *
uart_at(bus_addr_t addr)
{
	// Only the exact base address matches: 0x40100000 finds the first entry, 0x40100004 gives
	// null.
	for (const struct uart_desc &u : uarts)
		if (u.addr == addr)
			return &u;
	return nullptr;
}

struct pxauart_softc {
	struct com_softc sc_com;
	void	*sc_ih;
};

} // namespace

int
pxauart_match(struct device *, struct cfdata *, void *aux)
{
	struct pxaip_attach_args *pxa = (struct pxaip_attach_args *)aux;
	const struct uart_desc *u = uart_at(pxa->pxa_addr);
	if (u == nullptr || pxa->pxa_intr != u->intr)
		return 0;
	// Only the function bits are compared, so pin 34 must already be on alternate function 1 as
	// input; one wrong pin rejects the port.
	for (int i = 0; u->gpio[i].pin != -1; i++)
		if ((pxa2x0_gpio_get_function(u->gpio[i].pin) & GPIO_FN_MASK) !=
		    (u->gpio[i].value & GPIO_FN_MASK))
			return 0;
	pxa->pxa_size = 0x20;
	// The console is accepted before the mapping and the IER write below, so its live registers
	// stay untouched.
	if (com_is_console(&pxa2x0_a4x_bs_tag, pxa->pxa_addr, nullptr))
		return 1;
	bus_space_handle_t ioh;
	if (bus_space_map(&pxa2x0_a4x_bs_tag, pxa->pxa_addr, pxa->pxa_size, 0, &ioh) != 0)
		return 0;
	// The unit must be on for the probe to see it.
	bus_space_write_1(&pxa2x0_a4x_bs_tag, ioh, com_std_map[COM_REG_IER], IER_EUART);
	const int rv = comprobe1(&pxa2x0_a4x_bs_tag, ioh);
	bus_space_unmap(&pxa2x0_a4x_bs_tag, ioh, pxa->pxa_size);
	return rv;
}

void
pxauart_attach(struct device *, struct device *self, void *aux)
{
	struct pxauart_softc *psc = (struct pxauart_softc *)device_private(self);
	struct com_softc *sc = &psc->sc_com;
	struct pxaip_attach_args *pxa = (struct pxaip_attach_args *)aux;
	const struct uart_desc *u = uart_at(pxa->pxa_addr);

	sc->sc_xname = device_xname(self);
	sc->sc_unit = device_unit(self);
	sc->sc_frequency = (int)PXA2X0_COM_FREQ;
	sc->sc_type = COM_TYPE_PXA2x0;
	bus_space_handle_t ioh;
	// For the console, ioh comes from com_is_console and the short circuit skips a second mapping.
	if (!com_is_console(&pxa2x0_a4x_bs_tag, pxa->pxa_addr, &ioh) &&
	    bus_space_map(&pxa2x0_a4x_bs_tag, pxa->pxa_addr, pxa->pxa_size, 0, &ioh) != 0) {
		aprint_normal(": can't map registers\n");
		return;
	}
	com_init_regs_stride(&sc->sc_regs, &pxa2x0_a4x_bs_tag, ioh, pxa->pxa_addr, 1);
	// The clock goes on before com_attach_subr takes over the port.
	if (u != nullptr)
		pxa2x0_clkman_config(u->cken, true);
	com_attach_subr(sc);
	// Hooked up last, once sc is filled in, because comintr receives sc as its argument.
	psc->sc_ih = pxa2x0_intr_establish(pxa->pxa_intr, IPL_SERIAL, comintr, sc);
}

struct cfattach pxauart_ca = {
	"pxauart", {nullptr, nullptr}, sizeof(struct pxauart_softc), DEV_PRIV_SEPARATE,
	pxauart_match, pxauart_attach, nullptr, nullptr, nullptr, nullptr,
};
