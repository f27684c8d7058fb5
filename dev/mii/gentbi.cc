// Any 1000BASE-X ten-bit-interface transceiver that shows itself through
// the standard registers alone; a specific driver wins over it.
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "net/if.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"

namespace {

// Claims a transceiver whose status registers offer 1000BASE-X and nothing else, then runs it with
// the standard service and reset routines. Its own status routine decodes the link partner's word
// in the 1000BASE-X layout, and full duplex is reported only when both ends offer it.
enum : int { ANLPAR_X_FD = 0x0020 };

int
gentbi_service(struct mii_softc *sc, struct mii_data *mii, int cmd)
{
	return mii_phy_std_service(sc, mii, cmd);
}

void
gentbi_status(struct mii_softc *sc)
{
	struct mii_data *mii = sc->mii_pdata;
	struct ifmedia_entry *ife = mii->mii_media.ifm_cur;
	mii->mii_media_status = IFM_AVALID;
	mii->mii_media_active = IFM_ETHER;
	int bmsr = PHY_READ(sc, MII_BMSR);
	bmsr |= PHY_READ(sc, MII_BMSR);
	if (bmsr & BMSR_LINK)
		mii->mii_media_status |= IFM_ACTIVE;
	const int bmcr = PHY_READ(sc, MII_BMCR);
	if (bmcr & BMCR_ISO) {
		mii->mii_media_active |= IFM_NONE;
		mii->mii_media_status = 0;
		return;
	}
	if (bmcr & BMCR_LOOP)
		mii->mii_media_active |= IFM_LOOP;
	if (!(bmcr & BMCR_AUTOEN)) {
		mii->mii_media_active = ife->ifm_media;
		return;
	}
	if (!(bmsr & BMSR_ACOMP)) {
		mii->mii_media_active |= IFM_NONE;
		return;
	}
	// The standard registers do not tell the kinds of 1000BASE-X apart, so SX stands for them all.
	mii->mii_media_active |= IFM_1000_SX;
	const int anlpar = PHY_READ(sc, MII_ANLPAR);
	// In this layout bit 5 means full duplex; on copper the same bit is 10baseT. Pause is asked
	// for only on this branch.
	if ((sc->mii_extcapabilities & EXTSR_1000XFDX) && (anlpar & ANLPAR_X_FD))
		mii->mii_media_active |= IFM_FDX | mii_phy_flowstatus(sc);
}

const struct mii_phy_funcs gentbi_funcs = {gentbi_service, gentbi_status, mii_phy_reset};

int
gentbimatch(device_t parent, cfdata_t, void *aux)
{
	const struct mii_attach_args *ma = (const struct mii_attach_args *)aux;
	struct mii_data *mii = ma->mii_data;
	const int bmsr = (*mii->mii_readreg)(parent, ma->mii_phyno, MII_BMSR);
	// The upper byte must hold the extended-status bit alone: 0x0149 passes, while 0x7949 also
	// shows 10/100 abilities and is refused.
	if ((bmsr & 0xff00) != BMSR_EXTSTAT)
		return 0;
	const int extsr = (*mii->mii_readreg)(parent, ma->mii_phyno, MII_EXTSR);
	if (extsr & (EXTSR_1000TFDX | EXTSR_1000THDX))
		return 0;
	// Scores 2, below the 10 that the specific drivers return, so any of those is preferred.
	return (extsr & (EXTSR_1000XFDX | EXTSR_1000XHDX)) ? 2 : 0;
}

void
gentbiattach(device_t, device_t self, void *aux)
{
	struct mii_softc *sc = (struct mii_softc *)device_private(self);
	const struct mii_attach_args *ma = (const struct mii_attach_args *)aux;
	struct mii_data *mii = ma->mii_data;
	aprint_naive(": Media interface\n");
	aprint_normal(": Generic ten-bit interface, rev. %d\n", MII_REV(ma->mii_id2));
	sc->mii_dev = self;
	sc->mii_inst = mii->mii_instance;
	sc->mii_phy = ma->mii_phyno;
	sc->mii_funcs = &gentbi_funcs;
	sc->mii_pdata = mii;
	sc->mii_flags = ma->mii_flags;
	sc->mii_anegticks = 5;
	mii_phy_reset(sc);
	// Only the 1000BASE-X abilities of register 15 count.
	sc->mii_capabilities = PHY_READ(sc, MII_BMSR) & ma->mii_capmask & ~BMSR_MEDIAMASK;
	// The extended-status bit survives the masking above, and without it the extended abilities
	// are not read here.
	if (sc->mii_capabilities & BMSR_EXTSTAT)
		sc->mii_extcapabilities = PHY_READ(sc, MII_EXTSR);
	aprint_normal("%s: ", device_xname(self));
	if (sc->mii_extcapabilities & EXTSR_MEDIAMASK)
		mii_phy_add_media(sc);
	else
		aprint_error("no media present");
	aprint_normal("\n");
}

} // namespace

struct cfattach gentbi_ca = {
	"gentbi", {nullptr, nullptr}, sizeof(struct mii_softc), DEV_PRIV_SEPARATE,
	gentbimatch, gentbiattach, mii_phy_detach, mii_phy_activate, nullptr, nullptr,
};
