// The S3C2410's SPI channels on the SoC bus: each channel a bus for its
// devices, the block mapped once for both.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "arch/arm/s3c2xx0/s3c2410reg.h"
#include "arch/arm/s3c2xx0/s3c2xx0var.h"
#include "arch/arm/s3c2xx0/s3c2410_spivar.h"

namespace {

// Attaches one instance per SPI channel and offers its registers to the devices configured beneath
// it. The first instance to attach maps the whole register block into spi_ioh and a later one
// reuses it; each then takes its own channel's subregion. The softc has to be filled before the
// search starts, because the search copies the handles and the channel index from it into the
// child's arguments.
bus_space_handle_t spi_ioh;
bool spi_mapped;
constexpr int spi_intr_of[2] = {S3C2410_INT_SPI0, S3C2410_INT_SPI1};

int
ssspi_match(device_t, cfdata_t, void *aux)
{
	const struct s3c2xx0_attach_args *sa = (const struct s3c2xx0_attach_args *)aux;
	// The index later selects an entry of the two-element spi_intr_of and the register offset, so
	// nothing above 1 may match.
	return sa->sa_index == 0 || sa->sa_index == 1;
}

int
ssspi_print(void *aux, const char *)
{
	const struct ssspi_attach_args *spia = (const struct ssspi_attach_args *)aux;
	if (spia->spia_intr != -1)
		aprint_normal(" intr %d", spia->spia_intr);
	return UNCONF;
}

int
ssspi_search(device_t parent, cfdata_t cf, const int *, void *)
{
	struct ssspi_softc *sc = (struct ssspi_softc *)device_private(parent);
	struct ssspi_attach_args spia = {};
	spia.spia_sc = sc;
	spia.spia_iot = sc->sc_iot;
	spia.spia_ioh = sc->sc_ioh;
	spia.spia_gpioh = sc->sc_gpio_ioh;
	spia.spia_dmat = s3c2xx0_softc->sc_dmat;
	spia.spia_spi_intr = spi_intr_of[sc->sc_index];
	spia.spia_index = sc->sc_index;
	// The child's own interrupt, from its configuration; at -1 ssspi_print leaves it out.
	spia.spia_intr = cf->cf_loc[SSSPICF_INTR];
	if (config_match(parent, cf, &spia) > 0)
		config_attach(parent, cf, &spia, ssspi_print);
	// Zero lets config_search_ia go on to further children after one has been attached.
	return 0;
}

void
ssspi_attach(device_t, device_t self, void *aux)
{
	struct ssspi_softc *sc = (struct ssspi_softc *)device_private(self);
	const struct s3c2xx0_attach_args *sa = (const struct s3c2xx0_attach_args *)aux;
	sc->sc_dev = self;
	bus_space_tag_t iot = sa->sa_iot;
	if (!spi_mapped) {
		if (bus_space_map(iot, S3C2410_SPI_BASE, S3C2410_SPI_SIZE, 0, &spi_ioh) != 0) {
			aprint_error(": can't map registers\n");
			return;
		}
		// Set only once the map has succeeded, so a failure leaves the other channel free to try
		// again.
		spi_mapped = true;
	}
	aprint_normal("\n");
	sc->sc_index = sa->sa_index;
	sc->sc_iot = iot;
	sc->sc_gpio_ioh = s3c2xx0_softc->sc_gpio_ioh;
	sc->sc_pclk = s3c2xx0_softc->sc_pclk;
	(void)bus_space_subregion(iot, spi_ioh, (bus_size_t)sc->sc_index * S3C2410_SPI_CHANNEL,
	    S3C2410_SPI_CHANNEL, &sc->sc_ioh);
	config_search_ia(ssspi_search, self, "ssspi", nullptr);
}

} // namespace

struct cfattach ssspi_ca = {
	"ssspi", {nullptr, nullptr}, sizeof(struct ssspi_softc), DEV_PRIV_SEPARATE, ssspi_match,
	ssspi_attach, nullptr, nullptr, nullptr, nullptr,
};
