// The S3C2800's two UARTs on the SoC bus: each port's record from the
// chip's table, its sources at the serial level, and the console. The
// controller has no sub-source mask: a port's receive and transmit
// sources go off and on through the framework's global mask.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "arch/arm/s3c2xx0/s3c2800reg.h"
#include "arch/arm/s3c2xx0/s3c2800var.h"
#include "arch/arm/s3c2xx0/sscomvar.h"

// Binds the common driver to this chip: sscom_attach fills the softc from the table, maps the
// registers, connects the interrupts and passes on to sscom_attach_subr. The mask and unmask
// routines are what the common code calls to turn a port's sources off and on, using the interrupt
// numbers stored at attachment. The console entry picks a table record by unit and can run before
// any of this.
const struct sscom_uart_info s3c2800_uart_config[2] = {
	{0, S3C2800_INT_TXD0, S3C2800_INT_RXD0, S3C2800_INT_ERR0, S3C2800_UART0_BASE},
	{1, S3C2800_INT_TXD1, S3C2800_INT_RXD1, S3C2800_INT_ERR1, S3C2800_UART1_BASE},
};

namespace {

// The index must be given as 0 or 1, since sscom_attach uses it directly to index the table.
int
sscom_match(device_t, cfdata_t, void *aux)
{
	const struct s3c2xx0_attach_args *sa = (const struct s3c2xx0_attach_args *)aux;
	return sa->sa_index == 0 || sa->sa_index == 1;
}

void
sscom_attach(device_t, device_t self, void *aux)
{
	struct sscom_softc *sc = (struct sscom_softc *)device_private(self);
	const struct s3c2xx0_attach_args *sa = (const struct s3c2xx0_attach_args *)aux;
	const struct sscom_uart_info *info = &s3c2800_uart_config[sa->sa_index];

	sc->sc_dev = self;
	aprint_normal(": UART%d addr=%lx", sa->sa_index, (u_long)info->iobase);
	sc->sc_unit = sa->sa_index;
	sc->sc_iot = s3c2xx0_softc->sc_iot;
	sc->sc_frequency = s3c2xx0_softc->sc_pclk;
	// Relies on the two ports' interrupt numbers being consecutive, so that these agree with the
	// table's numbers connected below.
	sc->sc_rx_irqno = S3C2800_INT_RXD0 + sa->sa_index;
	sc->sc_tx_irqno = S3C2800_INT_TXD0 + sa->sa_index;
	if (bus_space_map(sc->sc_iot, info->iobase, S3C2800_UART_SIZE, 0, &sc->sc_ioh) != 0) {
		aprint_normal(": failed to map registers\n");
		// The port is left without SSCOM_HW_DEV_OK, so it cannot be opened.
		return;
	}
	aprint_normal("\n");
	(void)s3c2800_intr_establish(info->tx_int, IPL_SERIAL, IST_LEVEL, sscomtxintr, sc);
	(void)s3c2800_intr_establish(info->rx_int, IPL_SERIAL, IST_LEVEL, sscomrxintr, sc);
	(void)s3c2800_intr_establish(info->err_int, IPL_SERIAL, IST_LEVEL, sscomrxintr, sc);
	// Both sources go off before the common attachment, which turns receive back on for the
	// console port only.
	s3c2800_intr_disable((1u << sc->sc_rx_irqno) | (1u << sc->sc_tx_irqno));
	sc->sc_hwflags &= ~(SSCOM_HW_RXINT | SSCOM_HW_TXINT);
	sscom_attach_subr(sc);
}

} // namespace

void
sscom_mask_rx(struct sscom_softc *sc)
{
	s3c2800_intr_disable(1u << sc->sc_rx_irqno);
}

void
sscom_unmask_rx(struct sscom_softc *sc)
{
	s3c2800_intr_enable(1u << sc->sc_rx_irqno);
}

void
sscom_mask_tx(struct sscom_softc *sc)
{
	s3c2800_intr_disable(1u << sc->sc_tx_irqno);
}

void
sscom_unmask_tx(struct sscom_softc *sc)
{
	s3c2800_intr_enable(1u << sc->sc_tx_irqno);
}

int
s3c2800_sscom_cnattach(bus_space_tag_t iot, int unit, int rate, int frequency, tcflag_t cflag)
{
	if (unit < 0 || unit > 1)
		return EINVAL;
	return sscom_cnattach(iot, &s3c2800_uart_config[unit], rate, frequency, cflag);
}

struct cfattach sscom_ca = {
	"sscom", {nullptr, nullptr}, sizeof(struct sscom_softc), DEV_PRIV_SEPARATE,
	sscom_match, sscom_attach, sscom_detach, sscom_activate, nullptr, nullptr,
};
