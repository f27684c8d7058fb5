// The BCM2835's SD host: a standard-interface controller that takes only
// 32-bit accesses, whose capabilities register gives no base clock (the
// firmware's EMMC clock rate does, as the "frequency" property), and
// whose high-speed bit must stay clear.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "lib/libkern/libkern.h"
#include "common/lib/libprop/proplib.h"
#include "arch/arm/include/intr.h"
#include "arch/arm/broadcom/bcm2835var.h"
#include "dev/sdmmc/sdmmcvar.h"
#include "dev/sdmmc/sdhcreg.h"
#include "dev/sdmmc/sdhcvar.h"

namespace {

struct bcmemmc_softc {
	struct sdhc_softc sc;	// first: the driver's hooks take the device's record
	bus_space_tag_t	 sc_iot;
	bus_space_handle_t sc_ioh;
	void		*sc_ih;
};

enum : uint32_t {
	BCMEMMC_FLAGS = SDHC_FLAG_32BIT_ACCESS | SDHC_FLAG_HOSTCAPS | SDHC_FLAG_NO_HS_BIT,
	BCMEMMC_CAPS = 0x1200001,
};
static_assert(BCMEMMC_FLAGS == 0x2210);

int
bcmemmc_match(device_t, cfdata_t, void *aux)
{
	const struct amba_attach_args *aaa = (const struct amba_attach_args *)aux;
	return strcmp(aaa->aaa_name, "emmc") == 0;
}

void
bcmemmc_attach(device_t, device_t self, void *aux)
{
	struct bcmemmc_softc *sc = (struct bcmemmc_softc *)device_private(self);
	const struct amba_attach_args *aaa = (const struct amba_attach_args *)aux;

	sc->sc.sc_dev = self;
	sc->sc.sc_dmat = aaa->aaa_dmat;
	sc->sc.sc_flags = BCMEMMC_FLAGS;
	sc->sc.sc_caps = BCMEMMC_CAPS;
	uint32_t hz = 0;
	if (!prop_dictionary_get_uint32(device_properties(self), "frequency", &hz))
		hz = 0;
	sc->sc.sc_clkbase = hz / 1000;
	aprint_naive(": SDHC controller\n");
	aprint_normal(": SDHC controller\n");
	sc->sc_iot = aaa->aaa_iot;
	if (bus_space_map(sc->sc_iot, aaa->aaa_addr, aaa->aaa_size, 0, &sc->sc_ioh) != 0) {
		aprint_error_dev(self, "unable to map device\n");
		return;
	}
	sc->sc_ih = intr_establish(aaa->aaa_intr, IPL_SDMMC, IST_LEVEL, sdhc_intr, &sc->sc);
	if (sc->sc_ih == nullptr) {
		aprint_error_dev(self, "failed to establish interrupt %d\n", aaa->aaa_intr);
		bus_space_unmap(sc->sc_iot, sc->sc_ioh, aaa->aaa_size);
		return;
	}
	aprint_normal_dev(self, "interrupting on intr %d\n", aaa->aaa_intr);
	if (sdhc_host_found(&sc->sc, sc->sc_iot, sc->sc_ioh, aaa->aaa_size) != 0)
		aprint_error_dev(self, "couldn't initialize host\n");
}

} // namespace

struct cfattach sdhc_bcm2835_ca = {
	"sdhc_bcm2835", {nullptr, nullptr}, sizeof(struct bcmemmc_softc), DEV_PRIV_SEPARATE,
	bcmemmc_match, bcmemmc_attach, nullptr, nullptr, nullptr, nullptr,
};
