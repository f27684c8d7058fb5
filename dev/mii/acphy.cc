// The Altima AC101 and AMD Am79C87x 10/100 PHYs: speed and duplex from
// register 0x12; a fibre interface adds the 100baseFX media.
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "net/if.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"

namespace {

// mii_phy_match is given no entry count, so the entry with the null name has to stay last as the
// end mark.
const struct mii_phydesc acphys[] = {
	{0x0010a9, 0x21, "AC101 10/100 media interface"},
	{0x0010a9, 0x12, "AC101L 10/100 media interface"},
	{0x0010a9, 0x21, "Am79C874 10/100 media interface"},
	{0x0010a9, 0x14, "Am79C875 10/100 media interface"},
	{0x0010a9, 0x01, "ACXXX 10/100 media interface"},
	{0, 0, nullptr},
};

int
acphy_service(struct mii_softc *sc, struct mii_data *mii, int cmd)
{
	return mii_phy_std_service(sc, mii, cmd);
}

void
acphy_status(struct mii_softc *sc)
{
	struct mii_data *mii = sc->mii_pdata;
	int bmsr = PHY_READ(sc, MII_BMSR);
	// The link bit of BMSR latches low: the first read may still report a loss that is over, and
	// the second gives the present state. With the two ORed, link counts as up if either read
	// showed it.
	bmsr |= PHY_READ(sc, MII_BMSR);
	const int dr = PHY_READ(sc, 0x12);
	if (!mii_phy_status_frame(sc, (bmsr & BMSR_LINK) != 0))
		return;
	// Speed and duplex bits count only once autonegotiation is complete; until then the medium is
	// reported as none.
	if (!(bmsr & BMSR_ACOMP)) {
		mii->mii_media_active |= IFM_NONE;
		return;
	}
	// For example, dr = 0x0c00 gives IFM_100_TX with IFM_FDX, while dr = 0x0800 gives IFM_10_T
	// with IFM_FDX.
	mii->mii_media_active |= (dr & 0x0400) ? IFM_100_TX : IFM_10_T;
	if (dr & 0x0800)
		mii->mii_media_active |= IFM_FDX;
}

const struct mii_phy_funcs acphy_funcs = {acphy_service, acphy_status, mii_phy_reset};

int
acphymatch(device_t, cfdata_t, void *aux)
{
	return mii_phy_match((const struct mii_attach_args *)aux, acphys) != nullptr ? 10 : 0;
}

void
acphyattach(device_t, device_t self, void *aux)
{
	struct mii_softc *sc = (struct mii_softc *)device_private(self);
	const struct mii_attach_args *ma = (const struct mii_attach_args *)aux;
	struct mii_data *mii = ma->mii_data;
	// Not tested for null, because attach follows a successful acphymatch, which searched the same
	// table.
	const struct mii_phydesc *mpd = mii_phy_match(ma, acphys);
	aprint_naive(": Media interface\n");
	aprint_normal(": %s, rev. %d\n", mpd->mpd_name, MII_REV(ma->mii_id2));
	sc->mii_dev = self;
	sc->mii_inst = mii->mii_instance;
	// PHY_READ and mii_phy_reset get nothing but sc, so the identifying fields are filled in
	// before either is used.
	sc->mii_phy = ma->mii_phyno;
	sc->mii_funcs = &acphy_funcs;
	sc->mii_pdata = mii;
	sc->mii_flags = ma->mii_flags;
	sc->mii_anegticks = 5;
	mii_phy_reset(sc);
	// Abilities missing from the parent's mask are dropped here, so no media are added for them
	// below.
	sc->mii_capabilities = PHY_READ(sc, MII_BMSR) & ma->mii_capmask;
	aprint_normal("%s: ", device_xname(self));
	if (sc->mii_flags & MIIF_HAVEFIBER) {
		// The instance number goes into each media word, which keeps entries of several PHYs on
		// one interface apart.
		const int inst = sc->mii_inst << IFM_IMASK_SHIFT;
		ifmedia_add(&mii->mii_media, IFM_ETHER | IFM_100_FX | inst, 4, nullptr);
		aprint_normal("100baseFX, ");
		ifmedia_add(&mii->mii_media, IFM_ETHER | IFM_100_FX | IFM_FDX | inst, 5, nullptr);
		aprint_normal("100baseFX-FDX, ");
	}
	if (sc->mii_capabilities & BMSR_MEDIAMASK)
		mii_phy_add_media(sc);
	else
		aprint_error("no media present");
	aprint_normal("\n");
}

} // namespace

struct cfattach acphy_ca = {
	"acphy", {nullptr, nullptr}, sizeof(struct mii_softc), DEV_PRIV_SEPARATE,
	acphymatch, acphyattach, mii_phy_detach, mii_phy_activate, nullptr, nullptr,
};
