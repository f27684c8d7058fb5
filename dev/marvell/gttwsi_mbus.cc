// The TWSI unit as autoconfiguration finds it on the Marvell SoC bus, with
// the iic bus under it.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "dev/i2c/i2cvar.h"
#include "dev/marvell/marvellvar.h"
#include "dev/marvell/gttwsivar.h"

namespace {

// Attaches a TWSI unit and the bus below it. gttwsi_match accepts a unit that has the right name,
// an offset and an interrupt, and sets its register window size; gttwsi_attach maps that window,
// has gttwsi_attach_common set up the controller, and then offers the controller to an iic bus.
int
iicbus_print(void *aux, const char *pnp)
{
	if (pnp != nullptr)
		aprint_normal("iic at %s", pnp);
	return UNCONF;
}

int
gttwsi_match(device_t parent, cfdata_t match, void *aux)
{
	struct mvsoc_attach_args *mva = (struct mvsoc_attach_args *)aux;
	if (strcmp(mva->mva_name, match->cf_name) != 0)
		return 0;
	if (mva->mva_offset == (bus_size_t)-1 || mva->mva_irq == -1)
		return 0;
	mva->mva_size = TWSI_SIZE;
	return 1;
}

void
gttwsi_attach(device_t parent, device_t self, void *aux)
{
	struct gttwsi_softc *sc = (struct gttwsi_softc *)device_private(self);
	struct mvsoc_attach_args *mva = (struct mvsoc_attach_args *)aux;
	bus_space_handle_t ioh;

	aprint_naive("\n");
	aprint_normal(": Marvell TWSI controller\n");
	sc->sc_dev = self;
	if (bus_space_subregion(mva->mva_iot, mva->mva_ioh, mva->mva_offset, mva->mva_size,
	    &ioh) != 0) {
		aprint_error_dev(self, "Cannot map registers\n");
		return;
	}
	// Must come before the bus is looked for: devices found there may start transfers while they
	// attach, and need the callbacks and mutexes in place.
	gttwsi_attach_common(sc, device_xname(self), mva->mva_iot, ioh, mva->mva_irq);
	struct i2cbus_attach_args iba = {"i2c", &sc->sc_i2c};
	(void)config_found_ia(self, "i2cbus", &iba, iicbus_print);
}

} // namespace

struct cfattach gttwsi_mbus_ca = {
	"gttwsi_mbus", {nullptr, nullptr}, sizeof(struct gttwsi_softc), DEV_PRIV_SEPARATE,
	gttwsi_match, gttwsi_attach, nullptr, nullptr, nullptr, nullptr,
};
