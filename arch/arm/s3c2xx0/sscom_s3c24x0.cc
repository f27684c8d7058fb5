// The S3C24x0's UART ports on its SoC bus: their sub-sources, which the
// S3C2410 and S3C2440 controllers mask alike, and the rest of a port's
// attachment.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/intr.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "arch/arm/s3c2xx0/s3c2410reg.h"
#include "arch/arm/s3c2xx0/s3c2xx0var.h"
#include "arch/arm/s3c2xx0/sscomvar.h"

namespace {

inline uint32_t
subbit(int irqno)
{
	return 1u << (irqno - S3C2410_SUBIRQ_MIN);
}

} // namespace

void
sscom_mask_rx(struct sscom_softc *sc)
{
	s3c2410_mask_subinterrupts(subbit(sc->sc_rx_irqno));
}

void
sscom_unmask_rx(struct sscom_softc *sc)
{
	s3c2410_unmask_subinterrupts(subbit(sc->sc_rx_irqno));
}

void
sscom_mask_tx(struct sscom_softc *sc)
{
	s3c2410_mask_subinterrupts(subbit(sc->sc_tx_irqno));
}

void
sscom_unmask_tx(struct sscom_softc *sc)
{
	s3c2410_unmask_subinterrupts(subbit(sc->sc_tx_irqno));
}

// The rest of an attachment on the SoC bus, its port's record chosen:
// the registers, the sub-sources at the highest level, masked until the
// port opens.
void
sscom_ssio_attach(struct sscom_softc *sc, const struct sscom_uart_info *info)
{
	if (bus_space_map(sc->sc_iot, info->iobase, SSCOM_SIZE, 0, &sc->sc_ioh) != 0) {
		aprint_normal(": failed to map registers\n");
		return;
	}
	aprint_normal("\n");
	(void)s3c24x0_intr_establish(info->tx_int, IPL_SERIAL, IST_LEVEL, sscomtxintr, sc);
	(void)s3c24x0_intr_establish(info->rx_int, IPL_SERIAL, IST_LEVEL, sscomrxintr, sc);
	(void)s3c24x0_intr_establish(info->err_int, IPL_SERIAL, IST_LEVEL, sscomrxintr, sc);
	sscom_mask_rx(sc);
	sscom_mask_tx(sc);
	sc->sc_hwflags &= ~(SSCOM_HW_RXINT | SSCOM_HW_TXINT);
	sscom_attach_subr(sc);
}
