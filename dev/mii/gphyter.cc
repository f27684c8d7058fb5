// The DP83861, DP83865 and DP83891 gigabit copper PHYs: a reset that
// waits for the PHY, 10 Mb/s abilities taken from the advertisement when
// the status register omits them, the strap report, and link, speed and
// duplex from register 0x11.
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "net/if.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"

namespace {

// Autoconf reaches the match and attach functions through the table at the end; attach fills the
// softc, resets the PHY, then works out which media to offer. After that the shared MII code comes
// in through gphyter_funcs: service passes straight to the standard handler, while status and
// reset are done here. The plain mii_softc holds all the state, and its instance, flags and PHY
// address must be filled in before the first reset uses them.
constexpr uint32_t MII_OUI_NATSEMI = 0x1000e8;
enum : int {
	MII_GPHYTER_STRAP = 0x10,
	MII_GPHYTER_SR = 0x11,
	STRAP_MS_VAL = 0x0080, STRAP_NC_MODE = 0x0400,
	SR_LINK = 0x0004, SR_SPEED_MASK = 0x0018, SR_SPEED_10 = 0x0000,
	SR_SPEED_100 = 0x0008, SR_SPEED_1000 = 0x0010, SR_FDX = 0x0002,
};

// The entry with the null name ends the list, so new models go before it.
const struct mii_phydesc gphyters[] = {
	{MII_OUI_NATSEMI, 0x06, "DP83861 1000BASE-T media interface"},
	{MII_OUI_NATSEMI, 0x07, "DP83865 1000BASE-T media interface"},
	{MII_OUI_NATSEMI, 0x05, "DP83891 1000BASE-T media interface"},
	{0, 0, nullptr},
};

int
gphyter_service(struct mii_softc *sc, struct mii_data *mii, int cmd)
{
	return mii_phy_std_service(sc, mii, cmd);
}

void
gphyter_status(struct mii_softc *sc)
{
	struct mii_data *mii = sc->mii_pdata;
	struct ifmedia_entry *ife = mii->mii_media.ifm_cur;
	mii->mii_media_status = IFM_AVALID;
	mii->mii_media_active = IFM_ETHER;
	// Link comes from register 0x11; these reads only serve the negotiation-complete bit. ORing
	// them accepts completion if either read shows it.
	int bmsr = PHY_READ(sc, MII_BMSR);
	bmsr |= PHY_READ(sc, MII_BMSR);
	const int sr = PHY_READ(sc, MII_GPHYTER_SR);
	if (sr & SR_LINK)
		mii->mii_media_status |= IFM_ACTIVE;
	const int bmcr = PHY_READ(sc, MII_BMCR);
	// An isolated PHY is off the data bus, so its link must not count: the whole status is
	// cleared, including an IFM_ACTIVE set just above.
	if (bmcr & BMCR_ISO) {
		mii->mii_media_active |= IFM_NONE;
		mii->mii_media_status = 0;
		return;
	}
	if (bmcr & BMCR_LOOP)
		mii->mii_media_active |= IFM_LOOP;
	// With negotiation off there is no result to decode, so the configured media word is reported
	// instead.
	if (!(bmcr & BMCR_AUTOEN)) {
		mii->mii_media_active = ife->ifm_media;
		return;
	}
	// Speed and duplex are not settled until negotiation completes, so no medium is named yet; the
	// link flag stays as it was read.
	if (!(bmsr & BMSR_ACOMP)) {
		mii->mii_media_active |= IFM_NONE;
		return;
	}
	// For example, sr 0x0016 masks to 0x0010 and has 0x0002 set, giving IFM_1000_T with IFM_FDX
	// and the flow-control flags.
	switch (sr & SR_SPEED_MASK) {
	case SR_SPEED_10:
		mii->mii_media_active |= IFM_10_T;
		break;
	case SR_SPEED_100:
		mii->mii_media_active |= IFM_100_TX;
		break;
	case SR_SPEED_1000:
		mii->mii_media_active |= IFM_1000_T;
		if (PHY_READ(sc, MII_100T2SR) & GTSR_MS_RES)
			mii->mii_media_active |= IFM_ETH_MASTER;
		break;
	default:
		mii->mii_media_active |= IFM_NONE;
		mii->mii_media_status = 0;
		break;
	}
	if (sr & SR_FDX)
		mii->mii_media_active |= IFM_FDX | mii_phy_flowstatus(sc);
}

void
gphyter_reset(struct mii_softc *sc)
{
	const bool noiso = (sc->mii_flags & MIIF_NOISOLATE) != 0;
	PHY_WRITE(sc, MII_BMCR, noiso ? BMCR_RESET : BMCR_RESET | BMCR_ISO);
	delay(500);
	int reg = 0;
	// At most 100 polls, 1 ms apart, so a PHY that never clears the reset bit holds the caller for
	// about 100 ms and no longer.
	for (int i = 0; i < 100; i++) {
		reg = PHY_READ(sc, MII_BMCR);
		if (!(reg & BMCR_RESET))
			break;
		delay(1000);
	}
	// PHYs after the first share the bus with it, so they are left isolated until selected.
	// Writing reg back keeps the other control bits.
	if (sc->mii_inst != 0 && !noiso)
		PHY_WRITE(sc, MII_BMCR, reg | BMCR_ISO);
}

const struct mii_phy_funcs gphyter_funcs = {gphyter_service, gphyter_status, gphyter_reset};

int
gphytermatch(device_t, cfdata_t, void *aux)
{
	return mii_phy_match((const struct mii_attach_args *)aux, gphyters) != nullptr ? 10 : 0;
}

void
gphyterattach(device_t, device_t self, void *aux)
{
	struct mii_softc *sc = (struct mii_softc *)device_private(self);
	const struct mii_attach_args *ma = (const struct mii_attach_args *)aux;
	// Not null here: attach runs only after gphytermatch found an entry in the same table.
	const struct mii_phydesc *mpd = mii_phy_match(ma, gphyters);
	aprint_naive(": Media interface\n");
	aprint_normal(": %s, rev. %d\n", mpd->mpd_name, MII_REV(ma->mii_id2));
	struct mii_data *mii = ma->mii_data;
	sc->mii_dev = self;
	sc->mii_inst = mii->mii_instance;
	sc->mii_phy = ma->mii_phyno;
	sc->mii_funcs = &gphyter_funcs;
	sc->mii_pdata = mii;
	sc->mii_flags = ma->mii_flags;
	sc->mii_anegticks = 5;
	gphyter_reset(sc);
	sc->mii_capabilities = PHY_READ(sc, MII_BMSR) & ma->mii_capmask;
	// The status register may leave out the 10 Mb/s abilities.
	const int anar = PHY_READ(sc, MII_ANAR);
	// The ANLPAR masks fit the advertisement too, since both registers hold these abilities at the
	// same bits. An anar of 0x0061 adds half and full duplex 10 Mb/s, each still limited by
	// mii_capmask.
	if (anar & ANLPAR_10)
		sc->mii_capabilities |= BMSR_10THDX & ma->mii_capmask;
	if (anar & ANLPAR_10_FD)
		sc->mii_capabilities |= BMSR_10TFDX & ma->mii_capmask;
	// The extended status register exists only if BMSR says so, and it is where the gigabit
	// abilities are listed.
	if (sc->mii_capabilities & BMSR_EXTSTAT)
		sc->mii_extcapabilities = PHY_READ(sc, MII_EXTSR);
	aprint_normal("%s: ", device_xname(self));
	if ((sc->mii_capabilities & BMSR_MEDIAMASK) ||
	    (sc->mii_extcapabilities & EXTSR_MEDIAMASK))
		mii_phy_add_media(sc);
	else
		aprint_error("no media present");
	aprint_normal("\n");
	const int strap = PHY_READ(sc, MII_GPHYTER_STRAP);
	aprint_normal("%s: strapped to %s mode", device_xname(self),
	    (strap & STRAP_MS_VAL) ? "master" : "slave");
	if (strap & STRAP_NC_MODE)
		aprint_normal(", pre-C5 BCM5400 compat enabled");
	aprint_normal("\n");
}

} // namespace

struct cfattach gphyter_ca = {
	"gphyter", {nullptr, nullptr}, sizeof(struct mii_softc), DEV_PRIV_SEPARATE,
	gphytermatch, gphyterattach, mii_phy_detach, mii_phy_activate, nullptr, nullptr,
};
