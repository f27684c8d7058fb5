// The Marvell 88E1000-series gigabit copper PHYs: identification, reset
// with carrier sense on transmit, and link, speed and duplex from the
// chip's own status register; the rest is the shared PHY code.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "net/if.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"

namespace {

// Autoconf matches and attaches the PHY, and the controller's media changes, ticks and polls then
// arrive at makphy_service through makphy_funcs. Service handles the command and, unless it
// returns early, has the shared code refresh the status and pass on any change. The function table
// and makphy_match_args stand outside the unnamed namespace, apart from the driver's private
// parts.
constexpr int MII_MAKPHY_PSCR = 16, MII_MAKPHY_PSSR = 17;
constexpr int PSCR_CRS_ON_TX = 0x0800;
constexpr int PSSR_LINK = 0x0400, PSSR_RESOLVED = 0x0800, PSSR_DUPLEX = 0x2000;
constexpr uint32_t MII_OUI_MARVELL = 0x000AC2;

const struct mii_phydesc makphys[] = {
	{MII_OUI_MARVELL, 3, "Marvell 88E1000 Gigabit PHY"},
	{MII_OUI_MARVELL, 5, "Marvell 88E1000 Gigabit PHY"},
	{MII_OUI_MARVELL, 2, "Marvell 88E1011 Gigabit PHY"},
	{MII_OUI_MARVELL, 12, "Marvell 88E1111 Gigabit PHY"},
	{MII_OUI_MARVELL, 33, "Marvell 88E1116 Gigabit PHY"},
	{MII_OUI_MARVELL, 13, "Marvell 88E1145 Quad Gigabit PHY"},
	{MII_OUI_MARVELL, 36, "Marvell 88E1116R Gigabit PHY"},
	{MII_OUI_MARVELL, 41, "Marvell 88E1116R Gigabit PHY"},
	{0, 0, nullptr},
};

// Declared ahead because the function table below needs the names before their definitions.
int makphy_service(struct mii_softc *, struct mii_data *, int);
void makphy_status(struct mii_softc *);
void makphy_reset(struct mii_softc *);

} // namespace

const struct mii_phy_funcs makphy_funcs = {makphy_service, makphy_status, makphy_reset};

int
makphy_match_args(const struct mii_attach_args *ma)
{
	// The result is an autoconf priority: 0 means no match, and the driver with the highest value
	// gets the device.
	return mii_phy_match(ma, makphys) != nullptr ? 10 : 0;
}

namespace {

int
makphymatch(device_t, cfdata_t, void *aux)
{
	return makphy_match_args((struct mii_attach_args *)aux);
}

void
makphyattach(device_t, device_t self, void *aux)
{
	struct mii_softc *sc = (struct mii_softc *)device_private(self);
	struct mii_attach_args *ma = (struct mii_attach_args *)aux;
	struct mii_data *mii = ma->mii_data;
	// Cannot be null here, since attach follows a successful match against the same table.
	const struct mii_phydesc *mpd = mii_phy_match(ma, makphys);
	aprint_naive(": Media interface\n");
	aprint_normal(": %s, rev. %d\n", mpd->mpd_name, MII_REV(ma->mii_id2));
	sc->mii_dev = self;
	sc->mii_inst = mii->mii_instance;
	sc->mii_phy = ma->mii_phyno;
	sc->mii_funcs = &makphy_funcs;
	sc->mii_pdata = mii;
	sc->mii_flags = ma->mii_flags;
	sc->mii_anegticks = 5;
	// The fields above must be set first: register access goes through them. The abilities are
	// read only after the reset.
	makphy_reset(sc);
	sc->mii_capabilities = PHY_READ(sc, MII_BMSR) & ma->mii_capmask;
	// Gigabit abilities are in the extended status register, which is present only when this bit
	// is set. A capability mask without the bit also skips the read.
	if (sc->mii_capabilities & BMSR_EXTSTAT)
		sc->mii_extcapabilities = PHY_READ(sc, MII_EXTSR);
	aprint_normal("%s: ", device_xname(self));
	if ((sc->mii_capabilities & BMSR_MEDIAMASK) || (sc->mii_extcapabilities & EXTSR_MEDIAMASK))
		mii_phy_add_media(sc);
	else
		aprint_error("no media present");
	aprint_normal("\n");
}

void
makphy_reset(struct mii_softc *sc)
{
	int reg = PHY_READ(sc, MII_MAKPHY_PSCR);
	// The mask keeps the 16 register bits of the int that PHY_READ returns; the other control bits
	// are written back as they were.
	PHY_WRITE(sc, MII_MAKPHY_PSCR, (reg & 0xffff) | PSCR_CRS_ON_TX);
	mii_phy_reset(sc);
}

void
makphy_status(struct mii_softc *sc)
{
	struct mii_data *mii = sc->mii_pdata;
	struct ifmedia_entry *ife = mii->mii_media.ifm_cur;
	mii->mii_media_status = IFM_AVALID;
	mii->mii_media_active = IFM_ETHER;
	int pssr = PHY_READ(sc, MII_MAKPHY_PSSR);
	if (pssr & PSSR_LINK)
		mii->mii_media_status |= IFM_ACTIVE;
	int bmcr = PHY_READ(sc, MII_BMCR);
	// Isolation overrides the link bit: the PHY is cut off from the bus, so neither active nor
	// valid may be reported.
	if (bmcr & BMCR_ISO) {
		mii->mii_media_active |= IFM_NONE;
		mii->mii_media_status = 0;
		return;
	}
	if (bmcr & BMCR_LOOP)
		mii->mii_media_active |= IFM_LOOP;
	// With negotiation off the configured medium is the answer, and the resolved bit is not
	// consulted.
	if (!(bmcr & BMCR_AUTOEN)) {
		mii->mii_media_active = ife->ifm_media;
		return;
	}
	// Speed and duplex hold only once the chip marks them as resolved; until then the medium is
	// reported as none.
	if (!(pssr & PSSR_RESOLVED)) {
		mii->mii_media_active |= IFM_NONE;
		return;
	}
	// Bits 15 and 14 hold the speed. For example, pssr 0xac00 gives 2, so IFM_1000_T, and it also
	// has duplex, resolved and link set. The value 3 names no speed and is reported as invalid.
	switch ((pssr >> 14) & 3) {
	case 0:
		mii->mii_media_active |= IFM_10_T;
		break;
	case 1:
		mii->mii_media_active |= IFM_100_TX;
		break;
	case 2:
		mii->mii_media_active |= IFM_1000_T;
		// Master and slave roles exist only in 1000BASE-T, so the extra register is read in this
		// case alone.
		if (PHY_READ(sc, MII_100T2SR) & GTSR_MS_RES)
			mii->mii_media_active |= IFM_ETH_MASTER;
		break;
	default:
		mii->mii_media_active |= IFM_NONE;
		mii->mii_media_status = 0;
		return;
	}
	if (pssr & PSSR_DUPLEX)
		mii->mii_media_active |= IFM_FDX | mii_phy_flowstatus(sc);
}

int
makphy_service(struct mii_softc *sc, struct mii_data *mii, int cmd)
{
	struct ifmedia_entry *ife = mii->mii_media.ifm_cur;
	switch (cmd) {
	case MII_POLLSTAT:
		if ((int)IFM_INST(ife->ifm_media) != sc->mii_inst)
			return 0;
		break;
	case MII_MEDIACHG:
		if ((int)IFM_INST(ife->ifm_media) != sc->mii_inst) {
			// Another PHY was chosen, so this one is isolated to leave the shared bus to it; the
			// status belongs to the chosen PHY.
			PHY_WRITE(sc, MII_BMCR, PHY_READ(sc, MII_BMCR) | BMCR_ISO);
			return 0;
		}
		if (mii->mii_ifp->if_flags & IFF_UP) {
			mii_phy_setmedia(sc);
			if (IFM_SUBTYPE(ife->ifm_media) != IFM_AUTO)
				PHY_WRITE(sc, MII_BMCR, PHY_READ(sc, MII_BMCR) | BMCR_STARTNEG);
		}
		break;
	case MII_TICK:
		if ((int)IFM_INST(ife->ifm_media) != sc->mii_inst)
			return 0;
		// On EJUSTRETURN the tick is over and the status is left as it was.
		if (mii_phy_tick(sc) == EJUSTRETURN)
			return 0;
		break;
	case MII_DOWN:
		mii_phy_down(sc);
		// Shutting down skips the common tail, so no status is read back from a PHY that has just
		// been stopped.
		return 0;
	default:
		break;
	}
	mii_phy_status(sc);
	mii_phy_update(sc, cmd);
	return 0;
}

} // namespace

struct cfattach makphy_ca = {
	"makphy", {nullptr, nullptr}, sizeof(struct mii_softc), DEV_PRIV_SEPARATE,
	makphymatch, makphyattach, mii_phy_detach, mii_phy_activate, nullptr, nullptr,
};
