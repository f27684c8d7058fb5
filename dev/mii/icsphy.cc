// The ICS1889-1893 10/100 PHYs: link, speed and duplex from register
// 0x11; the later models need register 0x13 set after each reset.
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "net/if.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"

namespace {

// Most of the work is left to the shared MII code, which calls back through icsphy_funcs for
// service, status and reset. Attach stores the model number in the softc before handing over,
// because the reset picks its register value by it.
const struct mii_phydesc icsphys[] = {
	{0x00a0be, 0x01, "ICS1889 10/100 media interface"},
	{0x00a0be, 0x02, "ICS1890 10/100 media interface"},
	{0x00a0be, 0x03, "ICS1892 10/100 media interface"},
	{0x00a0be, 0x04, "ICS1893 10/100 media interface"},
	{0, 0, nullptr},
};

struct icsphy_softc {
	// Must stay the first member: the shared code passes a mii_softc pointer, and icsphy_reset
	// casts it back to this type.
	struct mii_softc sc_mii;
	int sc_model;
};

void
icsphy_reset(struct mii_softc *sc)
{
	mii_phy_reset(sc);
	// This follows the shared reset, which could undo it. Model 0x01 takes the default case and
	// register 0x13 is left alone.
	switch (((struct icsphy_softc *)sc)->sc_model) {
	case 0x02:
	case 0x04:
		PHY_WRITE(sc, 0x13, 0x0001);
		break;
	case 0x03:
		PHY_WRITE(sc, 0x13, 0x0003);
		break;
	default:
		break;
	}
	PHY_WRITE(sc, MII_BMCR, BMCR_S100 | BMCR_STARTNEG | BMCR_FDX);
}

int
icsphy_service(struct mii_softc *sc, struct mii_data *mii, int cmd)
{
	return mii_phy_std_service(sc, mii, cmd);
}

void
icsphy_status(struct mii_softc *sc)
{
	struct mii_data *mii = sc->mii_pdata;
	// The register latches: the second read says how it is now.
	(void)PHY_READ(sc, 0x11);
	const int qpr = PHY_READ(sc, 0x11);
	if (!mii_phy_status_frame(sc, (qpr & 0x0001) != 0))
		return;
	// The speed and duplex bits count only once negotiation is complete.
	if (!(qpr & 0x0010)) {
		mii->mii_media_active |= IFM_NONE;
		return;
	}
	// For example, qpr 0xc011 has link, completion, speed and duplex set and gives IFM_100_TX with
	// IFM_FDX.
	mii->mii_media_active |= (qpr & 0x8000) ? IFM_100_TX : IFM_10_T;
	if (qpr & 0x4000)
		mii->mii_media_active |= IFM_FDX;
}

const struct mii_phy_funcs icsphy_funcs = {icsphy_service, icsphy_status, icsphy_reset};

int
icsphymatch(device_t, cfdata_t, void *aux)
{
	return mii_phy_match((const struct mii_attach_args *)aux, icsphys) != nullptr ? 10 : 0;
}

void
icsphyattach(device_t, device_t self, void *aux)
{
	struct icsphy_softc *isc = (struct icsphy_softc *)device_private(self);
	const struct mii_attach_args *ma = (const struct mii_attach_args *)aux;
	// Has to come before the shared attach, as any reset made through icsphy_funcs reads it.
	isc->sc_model = MII_MODEL(ma->mii_id2);
	mii_phy_std_attach(self, ma, icsphys, &icsphy_funcs, false);
}

} // namespace

struct cfattach icsphy_ca = {
	"icsphy", {nullptr, nullptr}, sizeof(struct icsphy_softc), DEV_PRIV_SEPARATE,
	icsphymatch, icsphyattach, mii_phy_detach, mii_phy_activate, nullptr, nullptr,
};
