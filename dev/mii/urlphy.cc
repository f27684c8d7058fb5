// The internal PHY of the Realtek RTL8150L USB controller ("url"): its
// link, speed and duplex live in the controller's media status register,
// which the controller answers as register 0x137.
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "net/if.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"

namespace {

// Drives a PHY whose link state sits in a register of the controller around it, so urlphy_service
// and urlphy_status both ask msr() for the link. The service routine handles the commands itself,
// then lets mii_phy_status and mii_phy_update report. Instance 0 alone is set up in full; attach
// turns others away.
enum : int {
	URL_MSR = 0x137,
	// 0x1c means link up at 100 Mb/s full duplex.
	MSR_LINK = 0x04, MSR_SPEED_100 = 0x08, MSR_DUPLEX = 0x10,
};

int
msr(struct mii_softc *sc)
{
	int v = PHY_READ(sc, URL_MSR);
	// A bit counts as set if either read shows it.
	v |= PHY_READ(sc, URL_MSR);
	return v;
}

void
urlphy_status(struct mii_softc *sc)
{
	struct mii_data *mii = sc->mii_pdata;
	mii->mii_media_status = IFM_AVALID;
	mii->mii_media_active = IFM_ETHER;
	const int m = msr(sc);
	if (m & MSR_LINK)
		mii->mii_media_status |= IFM_ACTIVE;
	if (!(PHY_READ(sc, MII_BMCR) & BMCR_AUTOEN)) {
		// With negotiation off the selected medium is reported, and the speed and duplex bits are
		// not used.
		mii->mii_media_active = mii->mii_media.ifm_cur->ifm_media;
		return;
	}
	int bmsr = PHY_READ(sc, MII_BMSR);
	bmsr |= PHY_READ(sc, MII_BMSR);
	if (!(bmsr & BMSR_ACOMP)) {
		mii->mii_media_active |= IFM_NONE;
		return;
	}
	mii->mii_media_active |= (m & MSR_SPEED_100) ? IFM_100_TX : IFM_10_T;
	if (m & MSR_DUPLEX)
		mii->mii_media_active |= IFM_FDX;
}

int
urlphy_service(struct mii_softc *sc, struct mii_data *mii, int cmd)
{
	struct ifmedia_entry *ife = mii->mii_media.ifm_cur;
	const bool selected = (int)IFM_INST(ife->ifm_media) == sc->mii_inst;
	switch (cmd) {
	case MII_TICK:
		if (!selected || !(mii->mii_ifp->if_flags & IFF_UP) ||
		    IFM_SUBTYPE(ife->ifm_media) != IFM_AUTO)
			return 0;
		// A tick that finds the link up ends here with no status report.
		if (msr(sc) & MSR_LINK)
			return 0;
		// With mii_anegticks at 10, ten ticks without link end here; the eleventh resets the PHY
		// and restarts negotiation.
		if (++sc->mii_ticks <= sc->mii_anegticks)
			return 0;
		sc->mii_ticks = 0;
		(*sc->mii_funcs->pf_reset)(sc);
		if (mii_phy_auto(sc, 0) == EJUSTRETURN)
			return 0;
		break;
	case MII_MEDIACHG:
		// Not isolated when deselected, unlike in rgephy and tlphy: attach sets MIIF_NOISOLATE.
		if (!selected)
			return 0;
		if (mii->mii_ifp->if_flags & IFF_UP)
			mii_phy_setmedia(sc);
		break;
	case MII_POLLSTAT:
		if (!selected)
			return 0;
		break;
	case MII_DOWN:
		mii_phy_down(sc);
		return 0;
	default:
		break;
	}
	mii_phy_status(sc);
	mii_phy_update(sc, cmd);
	return 0;
}

const struct mii_phy_funcs urlphy_funcs = {urlphy_service, urlphy_status, mii_phy_reset};

int
urlphymatch(device_t parent, cfdata_t, void *aux)
{
	const struct mii_attach_args *ma = (const struct mii_attach_args *)aux;
	// An ID whose OUI and model are both non-zero belongs to some other PHY. If either is zero the
	// parent decides, so an ID of all zeros matches under a "url" device and nowhere else.
	if (MII_OUI(ma->mii_id1, ma->mii_id2) != 0 && MII_MODEL(ma->mii_id2) != 0)
		return 0;
	return device_is_a(parent, "url") ? 10 : 0;
}

void
urlphyattach(device_t, device_t self, void *aux)
{
	struct mii_softc *sc = (struct mii_softc *)device_private(self);
	const struct mii_attach_args *ma = (const struct mii_attach_args *)aux;
	struct mii_data *mii = ma->mii_data;
	aprint_naive(": Media interface\n");
	aprint_normal(": Realtek RTL8150L internal media interface\n");
	// A refused PHY still joins the bus's list: its record must be safe to
	// call, and with no media of its own it is never the selected one.
	sc->mii_dev = self;
	sc->mii_inst = mii->mii_instance;
	sc->mii_phy = ma->mii_phyno;
	sc->mii_funcs = &urlphy_funcs;
	sc->mii_pdata = mii;
	if (mii->mii_instance != 0) {
		aprint_error_dev(self, "ignoring this PHY, non-zero instance\n");
		// Leaves before the reset and before any media are added.
		return;
	}
	sc->mii_flags = mii->mii_flags | MIIF_NOISOLATE | MIIF_NOLOOP;
	sc->mii_anegticks = 10;
	mii_phy_reset(sc);
	// Read after the reset; if no media bit survives mii_capmask, the PHY stays attached without
	// media.
	sc->mii_capabilities = PHY_READ(sc, MII_BMSR) & ma->mii_capmask;
	aprint_normal("%s: ", device_xname(self));
	if (sc->mii_capabilities & BMSR_MEDIAMASK)
		mii_phy_add_media(sc);
	else
		aprint_error("no media present");
	aprint_normal("\n");
}

} // namespace

struct cfattach urlphy_ca = {
	"urlphy", {nullptr, nullptr}, sizeof(struct mii_softc), DEV_PRIV_SEPARATE,
	urlphymatch, urlphyattach, mii_phy_detach, mii_phy_activate, nullptr, nullptr,
};
