// The LXT1000 gigabit copper PHY: link, speed and duplex from its status
// register 0x11.
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "net/if.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"

namespace {

// Matches the PHY by identifier and hands attach, service and reset to the shared MII code. Its
// status routine takes link, negotiation state, speed and duplex from a single read of register
// 0x11, so they describe the same moment. The standard control register is read as well, to catch
// isolation, loopback and a forced medium before the negotiated result is used.
constexpr uint32_t MII_OUI_LEVEL1 = 0x00207b;
enum : int {
	MII_GLXTPHY_SR = 0x11,
	SR_LINK = 0x0400, SR_AN_DONE = 0x0080, SR_FDX = 0x0200, SR_SPEED_SHIFT = 14,
};

const struct mii_phydesc glxtphys[] = {
	{MII_OUI_LEVEL1, 0x03, "LXT1000 1000BASE-T media interface"},
	{MII_OUI_LEVEL1, 0x03, "LXT1000 1000BASE-T media interface"},
	{0, 0, nullptr},
};

int
glxtphy_service(struct mii_softc *sc, struct mii_data *mii, int cmd)
{
	return mii_phy_std_service(sc, mii, cmd);
}

void
glxtphy_status(struct mii_softc *sc)
{
	struct mii_data *mii = sc->mii_pdata;
	struct ifmedia_entry *ife = mii->mii_media.ifm_cur;
	mii->mii_media_status = IFM_AVALID;
	mii->mii_media_active = IFM_ETHER;
	const int sr = PHY_READ(sc, MII_GLXTPHY_SR);
	if (sr & SR_LINK)
		mii->mii_media_status |= IFM_ACTIVE;
	const int bmcr = PHY_READ(sc, MII_BMCR);
	if (bmcr & BMCR_ISO) {
		mii->mii_media_active |= IFM_NONE;
		mii->mii_media_status = 0;
		return;
	}
	if (bmcr & BMCR_LOOP)
		mii->mii_media_active |= IFM_LOOP;
	// A forced medium is reported as selected, which overwrites the loopback bit set just before.
	if (!(bmcr & BMCR_AUTOEN)) {
		mii->mii_media_active = ife->ifm_media;
		return;
	}
	if (!(sr & SR_AN_DONE)) {
		mii->mii_media_active |= IFM_NONE;
		return;
	}
	// The shift binds before the mask, leaving the top two bits: 0xc680 gives 3, 1000baseT, with
	// link, full duplex and negotiation done also set. Codes 0 and 1 both count as 10baseT.
	switch (sr >> SR_SPEED_SHIFT & 3) {
	case 2:
		mii->mii_media_active |= IFM_100_TX;
		break;
	case 3:
		mii->mii_media_active |= IFM_1000_T;
		if (PHY_READ(sc, MII_100T2SR) & GTSR_MS_RES)
			mii->mii_media_active |= IFM_ETH_MASTER;
		break;
	default:
		mii->mii_media_active |= IFM_10_T;
		break;
	}
	if (sr & SR_FDX)
		mii->mii_media_active |= IFM_FDX | mii_phy_flowstatus(sc);
}

const struct mii_phy_funcs glxtphy_funcs = {glxtphy_service, glxtphy_status, mii_phy_reset};

int
glxtphymatch(device_t, cfdata_t, void *aux)
{
	return mii_phy_match((const struct mii_attach_args *)aux, glxtphys) != nullptr ? 10 : 0;
}

void
glxtphyattach(device_t, device_t self, void *aux)
{
	mii_phy_std_attach(self, (const struct mii_attach_args *)aux, glxtphys, &glxtphy_funcs,
	    true);
}

} // namespace

struct cfattach glxtphy_ca = {
	"glxtphy", {nullptr, nullptr}, sizeof(struct mii_softc), DEV_PRIV_SEPARATE,
	glxtphymatch, glxtphyattach, mii_phy_detach, mii_phy_activate, nullptr, nullptr,
};
