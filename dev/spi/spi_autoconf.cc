// The SPI bus in the device tree: attached by a controller, it attaches
// the devices of its slave selects by their "slave" locator.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "dev/spi/spivar.h"

namespace {

int
spi_match(device_t, cfdata_t, void *)
{
	return 1;
}

} // namespace

int
spi_search(device_t parent, cfdata_t cf, const int *, void *)
{
	struct spi_softc *sc = (struct spi_softc *)device_private(parent);
	const int slave = cf->cf_loc[0];
	if (!spi_slave_ok(sc, slave))
		return -1;
	struct spi_attach_args sa = {&sc->sc_slaves[slave]};
	if (config_match(parent, cf, &sa) > 0)
		config_attach(parent, cf, &sa, spi_print);
	return 0;
}

namespace {

void
spi_attach(device_t, device_t self, void *aux)
{
	struct spi_softc *sc = (struct spi_softc *)device_private(self);
	const struct spibus_attach_args *sba = (const struct spibus_attach_args *)aux;

	aprint_naive(": SPI bus\n");
	aprint_normal(": SPI bus\n");
	spi_attach_common(sc, sba->sba_controller);
	(void)config_search_ia(spi_search, self, "spi", nullptr);
}

} // namespace

struct cfattach spi_ca = {
	"spi", {nullptr, nullptr}, sizeof(struct spi_softc), DEV_PRIV_SEPARATE,
	spi_match, spi_attach, nullptr, nullptr, nullptr, nullptr,
};
