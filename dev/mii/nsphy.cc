// The National DP83840 10/100 PHY: a reset that waits for the control
// register to read back, bits of register 0x17 set before each media
// change, and the speed from register 0x19 when the partner does not
// negotiate.
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "net/if.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"

namespace {

enum : int { MII_NSPHY_PCR = 0x17, MII_NSPHY_PAR = 0x19, PCR_BITS = 0x0562, PAR_10 = 0x0040 };

const struct mii_phydesc nsphys[] = {
	{0x1000e8, 0x00, "DP83840 10/100 media interface"},
	{0, 0, nullptr},
};

void
nsphy_reset(struct mii_softc *sc)
{
	const bool noiso = (sc->mii_flags & MIIF_NOISOLATE) != 0;
	PHY_WRITE(sc, MII_BMCR, noiso ? BMCR_RESET : BMCR_RESET | BMCR_ISO);
	delay(1000);
	// The control register reads 0 for a while after the reset.
	int reg = 0;
	for (int i = 0; i < 1000; i++) {
		reg = PHY_READ(sc, MII_BMCR);
		if (reg != 0 && !(reg & BMCR_RESET))
			break;
		delay(2000);
	}
	if (sc->mii_inst != 0 && !noiso)
		PHY_WRITE(sc, MII_BMCR, reg | BMCR_ISO);
}

void
nsphy_status(struct mii_softc *sc)
{
	struct mii_data *mii = sc->mii_pdata;
	int bmsr = PHY_READ(sc, MII_BMSR);
	bmsr |= PHY_READ(sc, MII_BMSR);
	if (!mii_phy_status_frame(sc, (bmsr & BMSR_LINK) != 0))
		return;
	if (!(bmsr & BMSR_ACOMP)) {
		mii->mii_media_active |= IFM_NONE;
		return;
	}
	if (PHY_READ(sc, MII_ANER) & ANER_LPAN) {
		const int common = PHY_READ(sc, MII_ANAR) & PHY_READ(sc, MII_ANLPAR);
		if (common & ANLPAR_TX_FD)
			mii->mii_media_active |= IFM_100_TX | IFM_FDX;
		else if (common & ANLPAR_T4)
			mii->mii_media_active |= IFM_100_T4;
		else if (common & ANLPAR_TX)
			mii->mii_media_active |= IFM_100_TX;
		else if (common & ANLPAR_10_FD)
			mii->mii_media_active |= IFM_10_T | IFM_FDX;
		else if (common & ANLPAR_10)
			mii->mii_media_active |= IFM_10_T;
		else
			mii->mii_media_active |= IFM_NONE;
		return;
	}
	mii->mii_media_active |= (PHY_READ(sc, MII_NSPHY_PAR) & PAR_10) ? IFM_10_T : IFM_100_TX;
}

int
nsphy_service(struct mii_softc *sc, struct mii_data *mii, int cmd)
{
	struct ifmedia_entry *ife = mii->mii_media.ifm_cur;
	if (cmd == MII_MEDIACHG && (int)IFM_INST(ife->ifm_media) == sc->mii_inst &&
	    (mii->mii_ifp->if_flags & IFF_UP))
		PHY_WRITE(sc, MII_NSPHY_PCR, PHY_READ(sc, MII_NSPHY_PCR) | PCR_BITS);
	return mii_phy_std_service(sc, mii, cmd);
}

const struct mii_phy_funcs nsphy_funcs = {nsphy_service, nsphy_status, nsphy_reset};

int
nsphymatch(device_t, cfdata_t, void *aux)
{
	return mii_phy_match((const struct mii_attach_args *)aux, nsphys) != nullptr ? 10 : 0;
}

void
nsphyattach(device_t, device_t self, void *aux)
{
	mii_phy_std_attach(self, (const struct mii_attach_args *)aux, nsphys, &nsphy_funcs, false);
}

} // namespace

struct cfattach nsphy_ca = {
	"nsphy", {nullptr, nullptr}, sizeof(struct mii_softc), DEV_PRIV_SEPARATE,
	nsphymatch, nsphyattach, mii_phy_detach, mii_phy_activate, nullptr, nullptr,
};
