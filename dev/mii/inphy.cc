// The Intel i82555 and i82562 10/100 PHYs: speed and duplex from
// register 0x10.
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "net/if.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"

namespace {

// Only the status function is particular to these chips: the shared code handles attach, service
// and reset, and calls inphy_status through inphy_funcs. No state is kept beyond the plain
// mii_softc.
const struct mii_phydesc inphys[] = {
	{0x005500, 0x15, "i82555 10/100 media interface"},
	{0x005500, 0x17, "i82562EH HomePNA interface"},
	{0x005500, 0x32, "i82562EM 10/100 media interface"},
	{0x005500, 0x33, "i82562ET 10/100 media interface"},
	{0x005500, 0x31, "i82562G 10/100 media interface"},
	{0, 0, nullptr},
};

int
inphy_service(struct mii_softc *sc, struct mii_data *mii, int cmd)
{
	return mii_phy_std_service(sc, mii, cmd);
}

void
inphy_status(struct mii_softc *sc)
{
	struct mii_data *mii = sc->mii_pdata;
	int bmsr = PHY_READ(sc, MII_BMSR);
	// The BMSR link bit latches low, so the first read may show a loss that is already over; ORing
	// in the second picks up the present link.
	bmsr |= PHY_READ(sc, MII_BMSR);
	// A false return means the shared code has already settled the report, so nothing may be added
	// to it.
	if (!mii_phy_status_frame(sc, (bmsr & BMSR_LINK) != 0))
		return;
	if (!(bmsr & BMSR_ACOMP)) {
		mii->mii_media_active |= IFM_NONE;
		return;
	}
	const int scr = PHY_READ(sc, 0x10);
	// The 100BASE-TX bit wins; T4 also needs the ability in BMSR, and what is left is 10 Mb/s. So
	// scr 0x0003 gives IFM_100_TX with full duplex, and 0x0001 gives IFM_10_T with full duplex.
	if (scr & 0x0002)
		mii->mii_media_active |= IFM_100_TX;
	else if ((scr & 0x0004) && (bmsr & BMSR_100T4))
		mii->mii_media_active |= IFM_100_T4;
	else
		mii->mii_media_active |= IFM_10_T;
	if (scr & 0x0001)
		mii->mii_media_active |= IFM_FDX | mii_phy_flowstatus(sc);
}

const struct mii_phy_funcs inphy_funcs = {inphy_service, inphy_status, mii_phy_reset};

int
inphymatch(device_t, cfdata_t, void *aux)
{
	return mii_phy_match((const struct mii_attach_args *)aux, inphys) != nullptr ? 10 : 0;
}

void
inphyattach(device_t, device_t self, void *aux)
{
	mii_phy_std_attach(self, (const struct mii_attach_args *)aux, inphys, &inphy_funcs, false);
}

} // namespace

struct cfattach inphy_ca = {
	"inphy", {nullptr, nullptr}, sizeof(struct mii_softc), DEV_PRIV_SEPARATE,
	inphymatch, inphyattach, mii_phy_detach, mii_phy_activate, nullptr, nullptr,
};
