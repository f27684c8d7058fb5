// The Marvell SoC bus and its timer unit in the device tree: the bus maps
// the register block and offers every peripheral of the identified model.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "arch/arm/marvell/mvsocvar.h"
#include "arch/arm/marvell/mvsoctmrvar.h"

// Maps the SoC's register block and passes each peripheral that mvsoc_attach_common finds to
// autoconfiguration. The bus's softc travels through that call as the opaque argument and comes
// back in mvsoc_found, which starts the search for a driver. A child's match function records its
// register size in the shared attach arguments, and the print and attach steps then use it.
inline constexpr bus_size_t MVSOC_REGSIZE = 0x100000;

struct mvsoc_softc {
	device_t	 sc_dev;
	bus_addr_t	 sc_addr;
	bus_space_tag_t	 sc_iot;
	bus_space_handle_t sc_ioh;
	bus_dma_tag_t	 sc_dmat;
};

// The SoC's bus-DMA tag, where the bus-DMA code provides one.
extern struct arm32_bus_dma_tag mvsoc_bus_dma_tag __attribute__((weak));

static int
mvsoc_match(device_t parent, cfdata_t match, void *aux)
{
	return 1;
}

// A non-null pnp means no driver took the unit, so the line names the unit and its bus. Otherwise
// only the locators are added.
int
mvsoc_print(void *aux, const char *pnp)
{
	struct mvsoc_attach_args *mva = (struct mvsoc_attach_args *)aux;

	if (pnp != nullptr) {
		aprint_normal("%s at %s unit %d", mva->mva_name, pnp, mva->mva_unit);
	} else {
		if (mva->mva_unit != -1)
			aprint_normal(" unit %d", mva->mva_unit);
		if (mva->mva_offset != (bus_size_t)-1) {
			aprint_normal(" offset 0x%04lx", (u_long)mva->mva_offset);
			// The end is inclusive: offset 0x12000 with size 0x100 prints up to 0x120ff.
			if (mva->mva_size > 0)
				aprint_normal("-0x%04lx",
				    (u_long)(mva->mva_offset + mva->mva_size - 1));
		}
		if (mva->mva_irq != -1)
			aprint_normal(" irq %d", mva->mva_irq);
	}
	return UNCONF;
}

int
mvsoc_search(device_t parent, cfdata_t cf, const int *ldesc, void *aux)
{
	return config_match(parent, cf, aux);
}

static void
mvsoc_found(void *arg, struct mvsoc_attach_args *mva)
{
	struct mvsoc_softc *sc = (struct mvsoc_softc *)arg;

	config_found_sm_loc(sc->sc_dev, "mvsoc", nullptr, mva, mvsoc_print, mvsoc_search);
}

static void
mvsoc_attach(device_t parent, device_t self, void *aux)
{
	struct mvsoc_softc *sc = (struct mvsoc_softc *)device_private(self);

	sc->sc_dev = self;
	// Relies on mvsoc_bootstrap having stored the base already.
	sc->sc_addr = (bus_addr_t)regbase;
	sc->sc_iot = &mvsoc_bs_tag;
	// The tag is a weak symbol whose address is null when nothing defines it; children then
	// receive a null DMA tag.
	sc->sc_dmat = &mvsoc_bus_dma_tag != nullptr ? &mvsoc_bus_dma_tag : nullptr;
	if (bus_space_map(sc->sc_iot, sc->sc_addr, MVSOC_REGSIZE, 0, &sc->sc_ioh) != 0) {
		aprint_error_dev(self, "can't map registers\n");
		// Without a mapping no child is offered.
		return;
	}
	mvsoc_attach_common(device_xname(self), sc->sc_iot, sc->sc_ioh, sc->sc_addr, sc->sc_dmat,
	    mvsoc_found, sc);
}

struct cfattach mvsoc_ca = {
	"mvsoc", {nullptr, nullptr}, sizeof(struct mvsoc_softc), DEV_PRIV_SEPARATE, mvsoc_match,
	mvsoc_attach, nullptr, nullptr, nullptr, nullptr,
};

// The timer unit.

static int
mvsoctmr_match(device_t parent, cfdata_t match, void *aux)
{
	// Matching also sets mva_size, which mvsoctmr_attach passes on.
	return mvsoc_match_unit(match->cf_name, (struct mvsoc_attach_args *)aux, MVSOCTMR_SIZE);
}

static void
mvsoctmr_attach(device_t parent, device_t self, void *aux)
{
	struct mvsoctmr_softc *sc = (struct mvsoctmr_softc *)device_private(self);
	struct mvsoc_attach_args *mva = (struct mvsoc_attach_args *)aux;

	mvsoctmr_attach_common(sc, self, device_xname(self), mva->mva_iot, mva->mva_ioh,
	    mva->mva_offset, mva->mva_size);
}

struct cfattach mvsoctmr_ca = {
	"mvsoctmr", {nullptr, nullptr}, sizeof(struct mvsoctmr_softc), DEV_PRIV_SEPARATE,
	mvsoctmr_match, mvsoctmr_attach, nullptr, nullptr, nullptr, nullptr,
};
