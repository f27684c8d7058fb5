// The TDK Semiconductor 78Q2120 10/100 PHY from revision 4 on: speed
// and duplex from register 0x12.
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "net/if.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"

namespace {

// Claims one 10/100 PHY by model and revision and decodes its speed and duplex, while the shared
// mii_phy code handles commands, reset and attach around tqphy_funcs. The status goes in order:
// link, then the end of negotiation, then the vendor register.
const struct mii_phydesc tqphys[] = {
	{0x00039c, 0x14, "78Q2120 10/100 media interface"},
	{0, 0, nullptr},
};

int
tqphy_service(struct mii_softc *sc, struct mii_data *mii, int cmd)
{
	return mii_phy_std_service(sc, mii, cmd);
}

void
tqphy_status(struct mii_softc *sc)
{
	struct mii_data *mii = sc->mii_pdata;
	int bmsr = PHY_READ(sc, MII_BMSR);
	// Link counts as up if either read shows it, since the first may still carry a latched drop.
	bmsr |= PHY_READ(sc, MII_BMSR);
	if (!mii_phy_status_frame(sc, (bmsr & BMSR_LINK) != 0))
		return;
	if (!(bmsr & BMSR_ACOMP)) {
		mii->mii_media_active |= IFM_NONE;
		return;
	}
	const int diag = PHY_READ(sc, 0x12);
	// 0x0c00 is 100BASE-TX full duplex, 0x0800 is 10BASE-T full duplex, and neither bit means
	// 10BASE-T half duplex.
	mii->mii_media_active |= (diag & 0x0400) ? IFM_100_TX : IFM_10_T;
	if (diag & 0x0800)
		mii->mii_media_active |= IFM_FDX;
}

const struct mii_phy_funcs tqphy_funcs = {tqphy_service, tqphy_status, mii_phy_reset};

int
tqphymatch(device_t, cfdata_t, void *aux)
{
	const struct mii_attach_args *ma = (const struct mii_attach_args *)aux;
	if (mii_phy_match(ma, tqphys) == nullptr)
		return 0;
	// Revisions up to 3 of the 78Q2120 are left to the generic driver.
	if (MII_MODEL(ma->mii_id2) == 0x14 && MII_REV(ma->mii_id2) <= 3)
		return 0;
	// Revision 4 gets here and beats the 1 of ukphymatch; revision 3 has already returned 0.
	return 10;
}

void
tqphyattach(device_t, device_t self, void *aux)
{
	struct mii_softc *sc = (struct mii_softc *)device_private(self);
	const struct mii_attach_args *ma = (const struct mii_attach_args *)aux;
	const struct mii_phydesc *mpd = mii_phy_match(ma, tqphys);
	aprint_naive(": Media interface\n");
	aprint_normal(": %s, rev. %d\n", mpd->mpd_name, MII_REV(ma->mii_id2));
	// MIIF_NOLOOP tells the shared code to offer no loopback media.
	mii_phy_attach_common(sc, self, ma, &tqphy_funcs, ma->mii_flags | MIIF_NOLOOP, false);
}

} // namespace

struct cfattach tqphy_ca = {
	"tqphy", {nullptr, nullptr}, sizeof(struct mii_softc), DEV_PRIV_SEPARATE,
	tqphymatch, tqphyattach, mii_phy_detach, mii_phy_activate, nullptr, nullptr,
};
