// The AMD Am79C901 10BASE-T PHY: link, speed and duplex from register 0x18.
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "net/if.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"

namespace {

// The null entry ends the table and must remain last.
const struct mii_phydesc amhphys[] = {
	{0x000058, 0x37, "Am79C901 10BASE-T interface"},
	{0, 0, nullptr},
};

int
amhphy_service(struct mii_softc *sc, struct mii_data *mii, int cmd)
{
	return mii_phy_std_service(sc, mii, cmd);
}

void
amhphy_status(struct mii_softc *sc)
{
	struct mii_data *mii = sc->mii_pdata;
	// Link, speed and duplex all come from this one read, so they describe the same moment. For
	// example, 0x000c means link up, 10BASE-T, full duplex; 0x0008 means link up with no duplex
	// bit added.
	const int ssr = PHY_READ(sc, 0x18);
	if (!mii_phy_status_frame(sc, (ssr & 0x0008) != 0))
		return;
	// BMSR serves only to tell whether autonegotiation is complete; its link bit is not consulted
	// here.
	if (!(PHY_READ(sc, MII_BMSR) & BMSR_ACOMP)) {
		mii->mii_media_active |= IFM_NONE;
		return;
	}
	mii->mii_media_active |= (ssr & 0x0001) ? IFM_100_TX : IFM_10_T;
	if (ssr & 0x0004)
		mii->mii_media_active |= IFM_FDX;
}

const struct mii_phy_funcs amhphy_funcs = {amhphy_service, amhphy_status, mii_phy_reset};

int
amhphymatch(device_t, cfdata_t, void *aux)
{
	return mii_phy_match((const struct mii_attach_args *)aux, amhphys) != nullptr ? 10 : 0;
}

void
amhphyattach(device_t, device_t self, void *aux)
{
	// No state beyond the plain mii_softc is kept, so the common attach routine does all the work
	// from the table and the functions.
	mii_phy_std_attach(self, (const struct mii_attach_args *)aux, amhphys, &amhphy_funcs, false);
}

} // namespace

struct cfattach amhphy_ca = {
	"amhphy", {nullptr, nullptr}, sizeof(struct mii_softc), DEV_PRIV_SEPARATE,
	amhphymatch, amhphyattach, mii_phy_detach, mii_phy_activate, nullptr, nullptr,
};
