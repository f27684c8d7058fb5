// The OMAP2's UARTs on the on-chip bus: 16550s with registers 4 bytes
// apart at 48 MHz. A UART's clocks are turned on before it is probed (the
// console's are on already); one configured without an interrupt is
// polled from a callout every tick.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "sys/callout.h"
#include "sys/tty.h"
#include "dev/ic/comreg.h"
#include "dev/ic/comvar.h"
#include "arch/arm/omap/omap2reg.h"
#include "arch/arm/omap/omap2var.h"

namespace {

struct obiouart_softc {
	struct com_softc sc_com;
	void	*sc_ih;
	callout_t sc_callout;
};

const struct {
	bus_addr_t addr;
	int unit;
	uint32_t bit;
} uart_clocks[] = {
	{OMAP2_UART1_BASE, 1, 0x200000},
	{OMAP2_UART2_BASE, 2, 0x400000},
	{OMAP2_UART3_BASE, 3, 0x4},
};

// The mapping stays: a UART's clocks are the clock block's to keep. The
// block's registers are a word apart whatever the UART's stride, so it
// takes the plain tag, not the UART's.
void
uart_enable(bus_addr_t addr)
{
	bus_space_tag_t iot = &omap_bs_tag;
	bus_space_handle_t cmh;
	const int err = bus_space_map(iot, OMAP2_CM_BASE, OMAP2_CM_SIZE, 0, &cmh);
	KASSERT(err == 0);
	(void)err;
	for (const auto &u : uart_clocks) {
		if (u.addr != addr)
			continue;
		printf("%s: UART#%d\n", "uart_enable", u.unit);
		const bus_size_t regs[] = {OMAP2_CM_FCLKEN1_CORE, OMAP2_CM_ICLKEN1_CORE};
		for (bus_size_t reg : regs)
			bus_space_write_4(iot, cmh, reg, bus_space_read_4(iot, cmh, reg) | u.bit);
	}
}

int
obiouart_match(device_t, cfdata_t, void *aux)
{
	struct obio_attach_args *const obio = (struct obio_attach_args *)aux;
	bus_space_handle_t bh;

	if (obio->obio_addr == (bus_addr_t)-1)
		panic("obiouart must have addr specified in config.");
	if (obio->obio_size == 0)
		obio->obio_size = OMAP2_UART_SIZE;
	if (com_is_console(obio->obio_iot, obio->obio_addr, nullptr))
		return 1;
	uart_enable(obio->obio_addr);
	if (bus_space_map(obio->obio_iot, obio->obio_addr, obio->obio_size, 0, &bh) != 0)
		return 0;
	const int rv = comprobe1(obio->obio_iot, bh);
	bus_space_unmap(obio->obio_iot, bh, obio->obio_size);
	return rv;
}

// Only an open line is polled: before init opens it the console's own
// polled reads (the root question) would lose their bytes to the line's
// buffer.
void
obiouart_callout(void *arg)
{
	struct obiouart_softc *const osc = (struct obiouart_softc *)arg;
	const struct tty *tp = osc->sc_com.sc_tty;
	const int s = splhigh();
	if (tp != nullptr && (tp->t_state & TTYS_ISOPEN))
		(void)comintr(&osc->sc_com);
	splx(s);
	callout_reset(&osc->sc_callout, 1, obiouart_callout, osc);
}

void
obiouart_attach(device_t, device_t self, void *aux)
{
	struct obiouart_softc *const osc = (struct obiouart_softc *)device_private(self);
	struct com_softc *const sc = &osc->sc_com;
	const struct obio_attach_args *obio = (const struct obio_attach_args *)aux;
	const bus_space_tag_t iot = obio->obio_iot;
	const bus_addr_t iobase = obio->obio_addr;
	bus_space_handle_t ioh = 0;

	sc->sc_xname = device_xname(self);
	sc->sc_unit = device_unit(self);
	sc->sc_frequency = (int)OMAP2_UART_FREQ;
	sc->sc_type = COM_TYPE_NORMAL;
	if (!com_is_console(iot, iobase, &ioh) &&
	    bus_space_map(iot, iobase, obio->obio_size, 0, &ioh) != 0)
		panic(": can't map registers\n");
	// The tag scales register numbers by the stride itself.
	com_init_regs_stride(&sc->sc_regs, iot, ioh, iobase, 1);
	sc->sc_regs.cr_nports = COM_NPORTS;
	com_attach_subr(sc);
	aprint_naive("\n");
	if (obio->obio_intr == -1) {
		callout_init(&osc->sc_callout, 0);
		callout_reset(&osc->sc_callout, 1, obiouart_callout, osc);
	} else {
		osc->sc_ih = intr_establish(obio->obio_intr, IPL_SERIAL, IST_LEVEL, comintr, sc);
		if (osc->sc_ih == nullptr)
			aprint_error_dev(self, "unable to establish interrupt at irq %d\n",
			    obio->obio_intr);
	}
}

} // namespace

struct cfattach obiouart_ca = {
	"obiouart", {nullptr, nullptr}, sizeof(struct obiouart_softc), DEV_PRIV_SEPARATE,
	obiouart_match, obiouart_attach, nullptr, nullptr, nullptr, nullptr,
};
