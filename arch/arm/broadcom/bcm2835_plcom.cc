// The PL011 on the SoC bus: a 3 MHz clock, 32-bit register accesses only,
// and no use of the transmit FIFO.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/intr.h"
#include "arch/arm/broadcom/bcm2835reg.h"
#include "arch/arm/broadcom/bcm2835var.h"
#include "dev/ic/plcomvar.h"

namespace {

// Goes by the name in the attach arguments alone; the address and interrupt are not looked at.
int
bcm2835_plcom_match(device_t, cfdata_t, void *aux)
{
	const struct amba_attach_args *aaa = (const struct amba_attach_args *)aux;
	return strcmp(aaa->aaa_name, "plcom") == 0;
}

// The tag, base, handle and flags must be in the softc before plcom_attach_subr, which is given
// nothing else to find the device by. A failed mapping is reported and ends the attach, while a
// missing interrupt handler panics.
void
bcm2835_plcom_attach(device_t, device_t self, void *aux)
{
	struct plcom_softc *sc = (struct plcom_softc *)device_private(self);
	const struct amba_attach_args *aaa = (const struct amba_attach_args *)aux;

	sc->sc_dev = self;
	sc->sc_frequency = BCM2835_UART0_CLK;
	sc->sc_pi.pi_type = PLCOM_TYPE_PL011;
	sc->sc_pi.pi_flags = PLC_FLAG_32BIT_ACCESS;
	sc->sc_pi.pi_iot = aaa->aaa_iot;
	sc->sc_pi.pi_iobase = aaa->aaa_addr;
	sc->sc_hwflags = PLCOM_HW_TXFIFO_DISABLE;
	sc->sc_swflags = 0;
	sc->sc_set_mcr = nullptr;
	sc->sc_set_mcr_arg = nullptr;
	if (bus_space_map(aaa->aaa_iot, aaa->aaa_addr, 4096, 0, &sc->sc_pi.pi_ioh) != 0) {
		aprint_error(": unable to map device\n");
		return;
	}
	plcom_attach_subr(sc);
	// Installed last, so that plcomintr is first called on a softc that is already filled in. The
	// interrupt is level-triggered and runs at the serial priority.
	if (intr_establish(aaa->aaa_intr, IPL_SERIAL, IST_LEVEL, plcomintr, sc) == nullptr)
		panic("%s: cannot install interrupt handler", device_xname(self));
}

} // namespace

struct cfattach plcom_bcm2835_ca = {
	"plcom_bcm2835", {nullptr, nullptr}, sizeof(struct plcom_softc), DEV_PRIV_SEPARATE,
	bcm2835_plcom_match, bcm2835_plcom_attach, nullptr, nullptr, nullptr, nullptr,
};
