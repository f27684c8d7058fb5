// The internal PHY of the 3Com controllers ("ex"): no identification of
// its own and no isolation, so only the first instance is served.
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "net/if.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"

namespace {

void
exphy_reset(struct mii_softc *sc)
{
	mii_phy_reset(sc);
	// Out of reset it may be left without a medium; start it at 100 full
	// duplex with negotiation on.
	PHY_WRITE(sc, MII_BMCR, BMCR_S100 | BMCR_AUTOEN | BMCR_FDX);
}

int
exphy_service(struct mii_softc *sc, struct mii_data *mii, int cmd)
{
	struct ifmedia_entry *ife = mii->mii_media.ifm_cur;
	// A PHY that cannot isolate itself is not served while another
	// instance's media is selected.
	if ((int)IFM_INST(ife->ifm_media) != sc->mii_inst)
		return 0;
	switch (cmd) {
	case MII_MEDIACHG:
		if (mii->mii_ifp->if_flags & IFF_UP)
			mii_phy_setmedia(sc);
		break;
	case MII_DOWN:
		mii_phy_down(sc);
		return 0;
	case MII_TICK:
		if (IFM_SUBTYPE(ife->ifm_media) != IFM_AUTO)
			return 0;
		if (mii_phy_tick(sc) == EJUSTRETURN)
			return 0;
		break;
	default:
		break;
	}
	mii_phy_status(sc);
	mii_phy_update(sc, cmd);
	return 0;
}

const struct mii_phy_funcs exphy_funcs = {exphy_service, ukphy_status, exphy_reset};

int
exphymatch(device_t parent, cfdata_t, void *aux)
{
	const struct mii_attach_args *ma = (const struct mii_attach_args *)aux;
	if (MII_OUI(ma->mii_id1, ma->mii_id2) != 0 && MII_MODEL(ma->mii_id2) != 0)
		return 0;
	return device_is_a(parent, "ex") ? 10 : 0;
}

void
exphyattach(device_t, device_t self, void *aux)
{
	struct mii_softc *sc = (struct mii_softc *)device_private(self);
	const struct mii_attach_args *ma = (const struct mii_attach_args *)aux;
	struct mii_data *mii = ma->mii_data;
	aprint_naive(": Media interface\n");
	aprint_normal(": 3Com internal media interface\n");
	// A refused PHY still joins the bus's list: its record must be safe to
	// call, and with no media of its own it is never the selected one.
	sc->mii_dev = self;
	sc->mii_inst = mii->mii_instance;
	sc->mii_phy = ma->mii_phyno;
	sc->mii_funcs = &exphy_funcs;
	sc->mii_pdata = mii;
	if (mii->mii_instance != 0) {
		aprint_error_dev(self, "ignoring this PHY, non-zero instance\n");
		return;
	}
	sc->mii_flags = ma->mii_flags | MIIF_NOISOLATE;
	sc->mii_anegticks = 5;
	exphy_reset(sc);
	sc->mii_capabilities = PHY_READ(sc, MII_BMSR) & ma->mii_capmask;
	if (sc->mii_capabilities & BMSR_MEDIAMASK) {
		aprint_normal("%s: ", device_xname(self));
		mii_phy_add_media(sc);
		aprint_normal("\n");
	} else
		aprint_error_dev(self, "no media present\n");
}

} // namespace

struct cfattach exphy_ca = {
	"exphy", {nullptr, nullptr}, sizeof(struct mii_softc), DEV_PRIV_SEPARATE,
	exphymatch, exphyattach, mii_phy_detach, mii_phy_activate, nullptr, nullptr,
};
