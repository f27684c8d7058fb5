// The S3C2440's UARTs on the SoC bus: each port's record from the chip's
// table, its sub-sources at the highest level, and the console. Without
// an index a port takes unit 0, while no other port is attached.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "arch/arm/s3c2xx0/s3c2410reg.h"
#include "arch/arm/s3c2xx0/s3c2xx0var.h"
#include "arch/arm/s3c2xx0/sscomvar.h"

const struct sscom_uart_info s3c2440_uart_config[3] = {
	{0, S3C2410_INT_TXD0, S3C2410_INT_RXD0, S3C2410_INT_ERR0, S3C2410_UART_BASE(0)},
	{1, S3C2410_INT_TXD1, S3C2410_INT_RXD1, S3C2410_INT_ERR1, S3C2410_UART_BASE(1)},
	{2, S3C2410_INT_TXD2, S3C2410_INT_RXD2, S3C2410_INT_ERR2, S3C2410_UART_BASE(2)},
};

namespace {

uint8_t units_attached;

int
sscom_match(device_t, cfdata_t, void *aux)
{
	const struct s3c2xx0_attach_args *sa = (const struct s3c2xx0_attach_args *)aux;
	if (sa->sa_index == -1)
		return units_attached == 0;
	return sa->sa_index >= 0 && sa->sa_index <= 2;
}

void
sscom_attach(device_t, device_t self, void *aux)
{
	struct sscom_softc *sc = (struct sscom_softc *)device_private(self);
	const struct s3c2xx0_attach_args *sa = (const struct s3c2xx0_attach_args *)aux;
	const int unit = sa->sa_index == -1 ? 0 : sa->sa_index;
	const struct sscom_uart_info *info = &s3c2440_uart_config[unit];

	sc->sc_dev = self;
	sc->sc_unit = unit;
	sc->sc_frequency = s3c2xx0_softc->sc_pclk;
	sc->sc_iot = s3c2xx0_softc->sc_iot;
	sc->sc_rx_irqno = info->rx_int;
	sc->sc_tx_irqno = info->tx_int;
	units_attached |= (uint8_t)(1u << unit);
	sscom_ssio_attach(sc, info);
}

} // namespace

int
s3c2440_sscom_cnattach(bus_space_tag_t iot, int unit, int rate, int frequency, tcflag_t cflag)
{
	if (unit < 0 || unit > 2)
		return EINVAL;
	return sscom_cnattach(iot, &s3c2440_uart_config[unit], rate, frequency, cflag);
}

struct cfattach sscom_ca = {
	"sscom", {nullptr, nullptr}, sizeof(struct sscom_softc), DEV_PRIV_SEPARATE,
	sscom_match, sscom_attach, sscom_detach, sscom_activate, nullptr, nullptr,
};
