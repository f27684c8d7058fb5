// The Quality Semiconductor QS6612 10/100 PHY: speed and duplex from
// register 0x1f.
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "net/if.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"

namespace {

// Reports link, speed and duplex for one 10/100 PHY; the shared mii_phy code does the rest and
// calls back through qsphy_funcs. The status is taken in steps: link first, then whether
// negotiation is done, and last the vendor register, which is not looked at before that.
const struct mii_phydesc qsphys[] = {
	{0x00068a, 0x00, "QS6612 10/100 media interface"},
	{0, 0, nullptr},
};

void
qsphy_reset(struct mii_softc *sc)
{
	mii_phy_reset(sc);
	// Register 0x1e is vendor specific, so it is cleared here, after the generic reset, each time
	// the PHY is reset through qsphy_funcs.
	PHY_WRITE(sc, 0x1e, 0);
}

int
qsphy_service(struct mii_softc *sc, struct mii_data *mii, int cmd)
{
	return mii_phy_std_service(sc, mii, cmd);
}

void
qsphy_status(struct mii_softc *sc)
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
	int pctl = PHY_READ(sc, 0x1f);
	pctl |= PHY_READ(sc, 0x1f);
	// Bits 2 to 4 hold one mode code, not separate flags: 0x18 is 100BASE-TX full duplex, while an
	// unlisted code such as 0x0c gives IFM_NONE.
	switch (pctl & 0x001c) {
	case 0x04: mii->mii_media_active |= IFM_10_T; break;
	case 0x08: mii->mii_media_active |= IFM_100_TX; break;
	case 0x10: mii->mii_media_active |= IFM_100_T4; break;
	case 0x14: mii->mii_media_active |= IFM_10_T | IFM_FDX; break;
	case 0x18: mii->mii_media_active |= IFM_100_TX | IFM_FDX; break;
	default: mii->mii_media_active |= IFM_NONE; break;
	}
}

const struct mii_phy_funcs qsphy_funcs = {qsphy_service, qsphy_status, qsphy_reset};

int
qsphymatch(device_t, cfdata_t, void *aux)
{
	return mii_phy_match((const struct mii_attach_args *)aux, qsphys) != nullptr ? 10 : 0;
}

void
qsphyattach(device_t, device_t self, void *aux)
{
	mii_phy_std_attach(self, (const struct mii_attach_args *)aux, qsphys, &qsphy_funcs, false);
}

} // namespace

struct cfattach qsphy_ca = {
	"qsphy", {nullptr, nullptr}, sizeof(struct mii_softc), DEV_PRIV_SEPARATE,
	qsphymatch, qsphyattach, mii_phy_detach, mii_phy_activate, nullptr, nullptr,
};
