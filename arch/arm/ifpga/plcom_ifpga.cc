// The PL010 UARTs on the Integrator's system bus: a 14.7456 MHz clock;
// each unit on the tag of its window in the kernel's device map, the
// console's the same one consinit attached through.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "arch/arm/include/intr.h"
#include "arch/arm/ifpga/ifpgareg.h"
#include "arch/arm/ifpga/ifpgavar.h"
#include "arch/arm/ifpga/plcom_ifpga.h"
#include "dev/ic/plcomvar.h"

namespace {

struct bus_space ifpga_uart_tag[2];

void
ifpga_uart_tags(void)
{
	static bool made;
	if (made)
		return;
	made = true;
	ifpga_create_io_bs_tag(&ifpga_uart_tag[0], (void *)IFPGA_UART0_VBASE);
	ifpga_create_io_bs_tag(&ifpga_uart_tag[1], (void *)IFPGA_UART1_VBASE);
}

// The board has no modem-control lines to drive.
void
plcom_ifpga_set_mcr(void *, int, u_int)
{
}

int
plcom_ifpga_match(device_t, cfdata_t, void *aux)
{
	const struct ifpga_attach_args *ifa = (const struct ifpga_attach_args *)aux;
	return ifa->ifa_addr == IFPGA_UART0_OFF || ifa->ifa_addr == IFPGA_UART1_OFF;
}

void
plcom_ifpga_attach(device_t, device_t self, void *aux)
{
	struct plcom_softc *sc = (struct plcom_softc *)device_private(self);
	const struct ifpga_attach_args *ifa = (const struct ifpga_attach_args *)aux;
	const int n = ifa->ifa_addr == IFPGA_UART0_OFF ? 0 : 1;

	sc->sc_dev = self;
	sc->sc_frequency = IFPGA_UART_CLK;
	sc->sc_pi.pi_type = PLCOM_TYPE_PL010;
	sc->sc_pi.pi_flags = 0;
	sc->sc_pi.pi_iot = ifpga_uart_console_tag(n);
	sc->sc_pi.pi_iobase = IFPGA_BASE + ifa->ifa_addr;
	sc->sc_pi.pi_size = IFPGA_UART_SIZE;
	sc->sc_hwflags = 0;
	sc->sc_swflags = 0;
	sc->sc_set_mcr = plcom_ifpga_set_mcr;
	sc->sc_set_mcr_arg = sc;
	if (bus_space_map(sc->sc_pi.pi_iot, 0, IFPGA_UART_SIZE, 0, &sc->sc_pi.pi_ioh) != 0) {
		aprint_error(": unable to map device\n");
		return;
	}
	plcom_attach_subr(sc);
	if (ifpga_intr_establish(ifa->ifa_irq, IPL_SERIAL, plcomintr, sc) == nullptr)
		panic("%s: cannot install interrupt handler", device_xname(self));
}

} // namespace

bus_space_tag_t
ifpga_uart_console_tag(int n)
{
	ifpga_uart_tags();
	return &ifpga_uart_tag[n];
}

struct cfattach plcom_ifpga_ca = {
	"plcom_ifpga", {nullptr, nullptr}, sizeof(struct plcom_softc), DEV_PRIV_SEPARATE,
	plcom_ifpga_match, plcom_ifpga_attach, nullptr, nullptr, nullptr, nullptr,
};
