// The SMDK2410's keyboard on its SPI channel: the pins, the attention and
// channel interrupts, and the wskbd child.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "sys/bus.h"
#include "dev/wscons/wsconsio.h"
#include "dev/wscons/wskbdvar.h"
#include "arch/arm/s3c2xx0/s3c2xx0var.h"
#include "arch/arm/s3c2xx0/s3c2410_spivar.h"
#include "arch/brimos/smdk2410/sskbdvar.h"

namespace {

int
sskbd_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
sskbd_attach(device_t, device_t self, void *aux)
{
	struct sskbd_softc *sc = (struct sskbd_softc *)device_private(self);
	const struct ssspi_attach_args *spia = (const struct ssspi_attach_args *)aux;
	sc->dev = self;
	aprint_normal("\n");
	sc->iot = spia->spia_iot;
	sc->spi = spia->spia_sc;
	sc->gpio_ioh = spia->spia_gpioh;
	// The pins and the channel go first: the attention's edge finds them ready.
	(void)sskbd_init(sc);
	sc->atn_ih = s3c2410_extint_establish(spia->spia_intr, IPL_VM, IST_EDGE, sskbd_atn_intr,
	    sc);
	sc->spi_ih = s3c24x0_intr_establish(spia->spia_spi_intr, IPL_HIGH, IST_NONE,
	    sskbd_spi_intr, sc);
	sc->soft_ih = softint_establish(SOFTINT_SERIAL, sskbd_soft_intr, sc);
	if (sc->atn_ih == nullptr || sc->spi_ih == nullptr || sc->soft_ih == nullptr) {
		aprint_error("can't establish interrupt handler\n");
		return;
	}
	struct wskbddev_attach_args a = {0, &sskbd_keymapdata, &sskbd_accessops, sc};
	sc->wskbddev = config_found(self, &a, wskbddevprint);
}

} // namespace

struct cfattach sskbd_ca = {
	"sskbd", {nullptr, nullptr}, sizeof(struct sskbd_softc), DEV_PRIV_SEPARATE, sskbd_match,
	sskbd_attach, nullptr, nullptr, nullptr, nullptr,
};
