// The EP93xx's UARTs: register for register a PL010 behind a 7.3728 MHz
// clock, so the PrimeCell UART driver runs them as terminals and as the
// console; here the SoC's part: their baud clock's source, the console's
// set-up and the attachment on the SoC bus.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/ep93xx/ep93xxreg.h"
#include "arch/arm/ep93xx/ep93xxvar.h"
#include "dev/ic/plcomvar.h"

namespace {

// With power-control bit 29 clear the UARTs run from the 7.3728 MHz
// clock.
void
epcom_baud_clock(bus_space_tag_t iot)
{
	bus_space_handle_t ioh;
	if (bus_space_map(iot, EP93XX_SYSCON_BASE, EP93XX_SYSCON_SIZE, 0, &ioh) != 0)
		return;
	const uint32_t pwr = bus_space_read_4(iot, ioh, EP93XX_SYSCON_PWRCNT);
	bus_space_write_4(iot, ioh, EP93XX_SYSCON_PWRCNT, pwr & ~EP93XX_PWRCNT_UARTBAUD);
	bus_space_unmap(iot, ioh, EP93XX_SYSCON_SIZE);
}

int
epcom_ts_match(device_t, cfdata_t cf, void *)
{
	return strcmp(cf->cf_name, "epcom") == 0;
}

void
epcom_ts_attach(device_t, device_t self, void *aux)
{
	struct plcom_softc *sc = (struct plcom_softc *)device_private(self);
	struct epsoc_attach_args *sa = (struct epsoc_attach_args *)aux;

	sc->sc_dev = self;
	sc->sc_frequency = EP93XX_UART_CLOCK;
	sc->sc_pi.pi_type = PLCOM_TYPE_PL010;
	sc->sc_pi.pi_flags = PLC_FLAG_32BIT_ACCESS;
	sc->sc_pi.pi_iot = sa->sa_iot;
	sc->sc_pi.pi_iobase = sa->sa_addr;
	sc->sc_pi.pi_size = sa->sa_size;
	if (bus_space_map(sa->sa_iot, sa->sa_addr, sa->sa_size, 0, &sc->sc_pi.pi_ioh) != 0) {
		aprint_error(": unable to map device\n");
		return;
	}
	epcom_baud_clock(sa->sa_iot);
	plcom_attach_subr(sc);
	if (ep93xx_intr_establish(sa->sa_intr, IPL_SERIAL, plcomintr, sc) == nullptr)
		panic("%s: cannot install interrupt handler", device_xname(self));
}

} // namespace

int
epcomcnattach(bus_space_tag_t iot, bus_addr_t iobase, bus_space_handle_t ioh, int ospeed,
    tcflag_t cflag)
{
	struct plcom_instance pi = {
		PLCOM_TYPE_PL010, PLC_FLAG_32BIT_ACCESS, 0, iot, ioh, iobase, 0x1000,
	};
	epcom_baud_clock(iot);
	return plcomcnattach(&pi, ospeed, EP93XX_UART_CLOCK, cflag, 0);
}

struct cfattach epcom_ts_ca = {
	"epcom_ts", {nullptr, nullptr}, sizeof(struct plcom_softc), DEV_PRIV_SEPARATE,
	epcom_ts_match, epcom_ts_attach, nullptr, nullptr, nullptr, nullptr,
};
