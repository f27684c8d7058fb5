// The Intel i82553 10/100 PHY: speed and duplex from register 0x10.
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "net/if.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"

namespace {

// Matching goes by the ID registers, where the same chip appears under two vendor numbers; from
// there the shared code attaches, services and resets the PHY. Only the decoding of the negotiated
// medium is done here, called back through iophy_funcs.
const struct mii_phydesc iophys[] = {
	{0x001f00, 0x00, "i82553 10/100 media interface"},
	{0x005500, 0x35, "i82553 10/100 media interface"},
	{0, 0, nullptr},
};

int
iophy_service(struct mii_softc *sc, struct mii_data *mii, int cmd)
{
	return mii_phy_std_service(sc, mii, cmd);
}

void
iophy_status(struct mii_softc *sc)
{
	struct mii_data *mii = sc->mii_pdata;
	int bmsr = PHY_READ(sc, MII_BMSR);
	// The second read gets past the latched link bit, which can still report a loss that has
	// ended.
	bmsr |= PHY_READ(sc, MII_BMSR);
	if (!mii_phy_status_frame(sc, (bmsr & BMSR_LINK) != 0))
		return;
	// Register 0x10 is consulted only after negotiation completes; before that no medium is
	// reported.
	if (!(bmsr & BMSR_ACOMP)) {
		mii->mii_media_active |= IFM_NONE;
		return;
	}
	const int ext0 = PHY_READ(sc, 0x10);
	// The speed bit tells 10 from 100 Mb/s but not which 100 Mb/s medium, so the abilities in BMSR
	// decide, with TX preferred over T4.
	if (!(ext0 & 0x0002))
		mii->mii_media_active |= IFM_10_T;
	else if (bmsr & (BMSR_100TXFDX | BMSR_100TXHDX))
		mii->mii_media_active |= IFM_100_TX;
	else if (bmsr & BMSR_100T4)
		mii->mii_media_active |= IFM_100_T4;
	if (ext0 & 0x0001)
		mii->mii_media_active |= IFM_FDX;
}

const struct mii_phy_funcs iophy_funcs = {iophy_service, iophy_status, mii_phy_reset};

int
iophymatch(device_t, cfdata_t, void *aux)
{
	return mii_phy_match((const struct mii_attach_args *)aux, iophys) != nullptr ? 10 : 0;
}

void
iophyattach(device_t, device_t self, void *aux)
{
	mii_phy_std_attach(self, (const struct mii_attach_args *)aux, iophys, &iophy_funcs, false);
}

} // namespace

struct cfattach iophy_ca = {
	"iophy", {nullptr, nullptr}, sizeof(struct mii_softc), DEV_PRIV_SEPARATE,
	iophymatch, iophyattach, mii_phy_detach, mii_phy_activate, nullptr, nullptr,
};
