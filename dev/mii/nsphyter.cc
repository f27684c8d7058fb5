// The National DP83815, DP83843, DP83847 and DP83849 10/100 PHYs: link,
// speed and duplex from register 0x10, and a reset that waits for the PHY.
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "net/if.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"

namespace {

const struct mii_phydesc nsphyters[] = {
	{0x1000e8, 0x01, "DP83843 10/100 media interface"},
	{0x1000e8, 0x03, "DP83847 10/100 media interface"},
	{0x1000e8, 0x0a, "DP83849 10/100 media interface"},
	{0x1000e8, 0x02, "DP83815 10/100 media interface"},
	{0, 0, nullptr},
};

void
nsphyter_reset(struct mii_softc *sc)
{
	const bool noiso = (sc->mii_flags & MIIF_NOISOLATE) != 0;
	PHY_WRITE(sc, MII_BMCR, noiso ? BMCR_RESET : BMCR_RESET | BMCR_ISO);
	delay(500);
	int reg = 0;
	for (int i = 0; i < 100; i++) {
		reg = PHY_READ(sc, MII_BMCR);
		if (!(reg & BMCR_RESET))
			break;
		delay(1000);
	}
	if (sc->mii_inst != 0 && !noiso)
		PHY_WRITE(sc, MII_BMCR, reg | BMCR_ISO);
}

int
nsphyter_service(struct mii_softc *sc, struct mii_data *mii, int cmd)
{
	return mii_phy_std_service(sc, mii, cmd);
}

void
nsphyter_status(struct mii_softc *sc)
{
	struct mii_data *mii = sc->mii_pdata;
	int bmsr = PHY_READ(sc, MII_BMSR);
	bmsr |= PHY_READ(sc, MII_BMSR);
	const int physts = PHY_READ(sc, 0x10);
	if (!mii_phy_status_frame(sc, (physts & 0x0001) != 0))
		return;
	if (!(bmsr & BMSR_ACOMP)) {
		mii->mii_media_active |= IFM_NONE;
		return;
	}
	mii->mii_media_active |= (physts & 0x0002) ? IFM_10_T : IFM_100_TX;
	if (physts & 0x0004)
		mii->mii_media_active |= IFM_FDX | mii_phy_flowstatus(sc);
}

const struct mii_phy_funcs nsphyter_funcs = {nsphyter_service, nsphyter_status, nsphyter_reset};

int
nsphytermatch(device_t, cfdata_t, void *aux)
{
	return mii_phy_match((const struct mii_attach_args *)aux, nsphyters) != nullptr ? 10 : 0;
}

void
nsphyterattach(device_t, device_t self, void *aux)
{
	mii_phy_std_attach(self, (const struct mii_attach_args *)aux, nsphyters, &nsphyter_funcs, false);
}

} // namespace

struct cfattach nsphyter_ca = {
	"nsphyter", {nullptr, nullptr}, sizeof(struct mii_softc), DEV_PRIV_SEPARATE,
	nsphytermatch, nsphyterattach, mii_phy_detach, mii_phy_activate, nullptr, nullptr,
};
