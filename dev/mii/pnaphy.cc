// The AMD Am79C901 HomePNA PHY: one medium; a specific driver for the
// same PHY wins over it.
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "net/if.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"

namespace {

// Claims one HomePNA PHY and leaves commands and resets to the shared mii_phy code, which comes
// back here through pnaphy_funcs for the status. Since there is a single medium, the status
// reports the selected entry instead of decoding a speed.
const struct mii_phydesc pnaphys[] = {
	{0x000058, 0x39, "Am79C901 HomePNA 1.0 interface"},
	{0, 0, nullptr},
};

int
pnaphy_service(struct mii_softc *sc, struct mii_data *mii, int cmd)
{
	return mii_phy_std_service(sc, mii, cmd);
}

void
pnaphy_status(struct mii_softc *sc)
{
	struct mii_data *mii = sc->mii_pdata;
	mii->mii_media_status = IFM_AVALID;
	mii->mii_media_active = IFM_ETHER;
	int bmsr = PHY_READ(sc, MII_BMSR);
	// The link bit latches low, so the first read may still show an old drop; ORing in the second
	// lets a recovered link count.
	bmsr |= PHY_READ(sc, MII_BMSR);
	if (bmsr & BMSR_LINK)
		mii->mii_media_status |= IFM_ACTIVE;
	if (PHY_READ(sc, MII_BMCR) & BMCR_ISO) {
		mii->mii_media_active |= IFM_NONE;
		// An isolated PHY is off the bus, so even IFM_AVALID is taken back.
		mii->mii_media_status = 0;
		return;
	}
	mii->mii_media_active = mii->mii_media.ifm_cur->ifm_media;
}

const struct mii_phy_funcs pnaphy_funcs = {pnaphy_service, pnaphy_status, mii_phy_reset};

int
pnaphymatch(device_t, cfdata_t, void *aux)
{
	// 2 beats the 1 that ukphymatch gives for any PHY, and loses to a driver returning 10.
	return mii_phy_match((const struct mii_attach_args *)aux, pnaphys) != nullptr ? 2 : 0;
}

void
pnaphyattach(device_t, device_t self, void *aux)
{
	struct mii_softc *sc = (struct mii_softc *)device_private(self);
	const struct mii_attach_args *ma = (const struct mii_attach_args *)aux;
	const struct mii_phydesc *mpd = mii_phy_match(ma, pnaphys);
	aprint_naive(": Media interface\n");
	aprint_normal(": %s, rev. %d\n", mpd->mpd_name, MII_REV(ma->mii_id2));
	mii_phy_attach_common(sc, self, ma, &pnaphy_funcs, ma->mii_flags | MIIF_IS_HPNA, false);
}

} // namespace

struct cfattach pnaphy_ca = {
	"pnaphy", {nullptr, nullptr}, sizeof(struct mii_softc), DEV_PRIV_SEPARATE,
	pnaphymatch, pnaphyattach, mii_phy_detach, mii_phy_activate, nullptr, nullptr,
};
