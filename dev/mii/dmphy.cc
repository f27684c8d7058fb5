// The Davicom DM9101 and DM9102 10/100 PHYs: speed and duplex from
// register 0x11.
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "net/if.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"

namespace {

// Matches the PHYs by identifier and leaves attach, service and reset to the shared MII code,
// adding only its own status reading. The result goes into the mii_data that the softc points to.
const struct mii_phydesc dmphys[] = {
	{0x000676, 0x00, "DM9101 (AMD Am79C873) 10/100 media interface"},
	{0x000676, 0x04, "DM9102 10/100 media interface"},
	{0x00606e, 0x00, "DM9101 (AMD Am79C873) 10/100 media interface"},
	{0, 0, nullptr},
};

int
dmphy_service(struct mii_softc *sc, struct mii_data *mii, int cmd)
{
	return mii_phy_std_service(sc, mii, cmd);
}

void
dmphy_status(struct mii_softc *sc)
{
	struct mii_data *mii = sc->mii_pdata;
	int bmsr = PHY_READ(sc, MII_BMSR);
	bmsr |= PHY_READ(sc, MII_BMSR);
	// When this returns false, nothing more is added to the report and register 0x11 is not read.
	if (!mii_phy_status_frame(sc, (bmsr & BMSR_LINK) != 0))
		return;
	if (!(bmsr & BMSR_ACOMP)) {
		mii->mii_media_active |= IFM_NONE;
		return;
	}
	const int dscsr = PHY_READ(sc, 0x11);
	// Tested from the fastest mode down, so the first bit found decides: 0xa000 would be reported
	// as 100baseTX full duplex. With none of the four set, the medium is none.
	if (dscsr & 0x8000)
		mii->mii_media_active |= IFM_100_TX | IFM_FDX;
	else if (dscsr & 0x4000)
		mii->mii_media_active |= IFM_100_TX;
	else if (dscsr & 0x2000)
		mii->mii_media_active |= IFM_10_T | IFM_FDX;
	else if (dscsr & 0x1000)
		mii->mii_media_active |= IFM_10_T;
	else
		mii->mii_media_active |= IFM_NONE;
}

const struct mii_phy_funcs dmphy_funcs = {dmphy_service, dmphy_status, mii_phy_reset};

int
dmphymatch(device_t, cfdata_t, void *aux)
{
	return mii_phy_match((const struct mii_attach_args *)aux, dmphys) != nullptr ? 10 : 0;
}

void
dmphyattach(device_t, device_t self, void *aux)
{
	mii_phy_std_attach(self, (const struct mii_attach_args *)aux, dmphys, &dmphy_funcs, false);
}

} // namespace

struct cfattach dmphy_ca = {
	"dmphy", {nullptr, nullptr}, sizeof(struct mii_softc), DEV_PRIV_SEPARATE,
	dmphymatch, dmphyattach, mii_phy_detach, mii_phy_activate, nullptr, nullptr,
};
