// The ThunderLAN internal PHY: its own 10BASE-T port plus the
// controller's AUI (10base5) or BNC (10base2) port, and negotiation whose
// result the driver applies itself. The controller publishes which ports
// it has in its "tlphy-media" property (bit 0x1 BNC, 0x2 AUI, 0x4 no
// 10BASE-T port).
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/pmf.h"
#include "net/if.h"
#include "common/lib/libprop/proplib.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"

namespace {

// Runs a PHY whose instance also covers an AUI or BNC port of the controller. The ports found at
// attach are kept in sc_tlphycap, from which tlphy_status names the medium when CTRL_AUISEL is
// set. Negotiation may finish after the call that began it: sc_need_acomp remembers this, and the
// next tlphy_service call that finds MIIF_DOINGAUTO clear has tlphy_acomp write the result to
// BMCR, where tlphy_status reads the duplex.
enum : int {
	MII_TLPHY_CTRL = 0x11,
	CTRL_AUISEL = 0x2000,
	TLPHY_MEDIA_10_2 = 0x1, TLPHY_MEDIA_10_5 = 0x2, TLPHY_MEDIA_NO_10_T = 0x4,
};

struct tlphy_softc {
	// Must stay first: tlphy_service and tlphy_status cast their mii_softc pointer to tlphy_softc.
	struct mii_softc sc_mii;
	int sc_tlphycap;
	bool sc_need_acomp;
};

const struct mii_phydesc tlphys[] = {
	{0x080028, 0x01, "ThunderLAN 10BASE-T media interface"},
	{0, 0, nullptr},
};

// The PHY does not configure itself from what was negotiated.
void
tlphy_acomp(struct tlphy_softc *tsc)
{
	struct mii_softc *sc = &tsc->sc_mii;
	// Cleared here so that the result of one negotiation is applied once.
	tsc->sc_need_acomp = false;
	const int aner = PHY_READ(sc, MII_ANER);
	// If the partner does not negotiate there are no abilities to compare, and the PHY ends up at
	// half duplex below.
	if (aner & ANER_LPAN) {
		const int common = PHY_READ(sc, MII_ANLPAR) & PHY_READ(sc, MII_ANAR);
		if (common & ANLPAR_10_FD) {
			PHY_WRITE(sc, MII_BMCR, BMCR_FDX);
			return;
		}
	}
	// Zero means 10 Mb/s half duplex with negotiation off.
	PHY_WRITE(sc, MII_BMCR, 0);
}

void
tlphy_status(struct mii_softc *sc)
{
	struct tlphy_softc *tsc = (struct tlphy_softc *)sc;
	struct mii_data *mii = sc->mii_pdata;
	mii->mii_media_status = IFM_AVALID;
	mii->mii_media_active = IFM_ETHER;
	const int bmcr = PHY_READ(sc, MII_BMCR);
	if (bmcr & BMCR_ISO) {
		mii->mii_media_active |= IFM_NONE;
		mii->mii_media_status = 0;
		return;
	}
	if (PHY_READ(sc, MII_TLPHY_CTRL) & CTRL_AUISEL) {
		// BNC is tested before AUI, the same order as in tlphyattach, so the medium named here is
		// the one that was added there.
		if (tsc->sc_tlphycap & TLPHY_MEDIA_10_2)
			mii->mii_media_active |= IFM_10_2;
		else if (tsc->sc_tlphycap & TLPHY_MEDIA_10_5)
			mii->mii_media_active |= IFM_10_5;
		else
			printf("%s: AUI selected with no matching media !\n",
			    device_xname(sc->mii_dev));
		// No link bit is read for this port: it counts as up whenever it is selected.
		mii->mii_media_status |= IFM_ACTIVE;
		return;
	}
	int bmsr = PHY_READ(sc, MII_BMSR);
	bmsr |= PHY_READ(sc, MII_BMSR);
	if (bmsr & BMSR_LINK)
		mii->mii_media_status |= IFM_ACTIVE;
	if (bmcr & BMCR_LOOP)
		mii->mii_media_active |= IFM_LOOP;
	mii->mii_media_active |= IFM_10_T;
	if (bmcr & BMCR_FDX)
		mii->mii_media_active |= IFM_FDX;
}

int
refresh(struct mii_softc *sc, int cmd)
{
	mii_phy_status(sc);
	mii_phy_update(sc, cmd);
	return 0;
}

int
tlphy_service(struct mii_softc *sc, struct mii_data *mii, int cmd)
{
	struct tlphy_softc *tsc = (struct tlphy_softc *)sc;
	struct ifmedia_entry *ife = mii->mii_media.ifm_cur;
	const bool selected = (int)IFM_INST(ife->ifm_media) == sc->mii_inst;
	// Comes ahead of the switch so that a finished negotiation is applied before the command acts
	// or reports.
	if (!(sc->mii_flags & MIIF_DOINGAUTO) && tsc->sc_need_acomp)
		tlphy_acomp(tsc);
	switch (cmd) {
	case MII_TICK:
		if (!selected || IFM_SUBTYPE(ife->ifm_media) != IFM_AUTO ||
		    !(mii->mii_ifp->if_flags & IFF_UP))
			return 0;
		if (mii_phy_tick(sc) == EJUSTRETURN)
			return 0;
		return refresh(sc, cmd);
	case MII_MEDIACHG:
		if (!selected) {
			PHY_WRITE(sc, MII_BMCR, PHY_READ(sc, MII_BMCR) | BMCR_ISO);
			return 0;
		}
		if (!(mii->mii_ifp->if_flags & IFF_UP))
			return refresh(sc, cmd);
		switch (IFM_SUBTYPE(ife->ifm_media)) {
		case IFM_AUTO: {
			// EJUSTRETURN means the result is still to come and is applied by a later call. EIO
			// means failure and falls back to 10 Mb/s half duplex. Otherwise the result is there
			// and is applied at once.
			const int r = mii_phy_auto(sc, 1);
			if (r == EJUSTRETURN)
				tsc->sc_need_acomp = true;
			else if (r == EIO)
				PHY_WRITE(sc, MII_BMCR, 0);
			else
				tlphy_acomp(tsc);
			break;
		}
		case IFM_10_2:
		case IFM_10_5:
			// Clearing BMCR also turns negotiation off before the port is switched; the switch
			// then gets 100 ms to settle.
			PHY_WRITE(sc, MII_BMCR, 0);
			PHY_WRITE(sc, MII_TLPHY_CTRL, CTRL_AUISEL);
			delay(100000);
			break;
		default:
			// Leaves the AUI or BNC port for the PHY's own before mii_phy_setmedia programs it.
			PHY_WRITE(sc, MII_TLPHY_CTRL, 0);
			delay(100000);
			mii_phy_setmedia(sc);
			break;
		}
		return refresh(sc, cmd);
	case MII_POLLSTAT:
		if (!selected)
			return 0;
		return refresh(sc, cmd);
	case MII_DOWN:
		mii_phy_down(sc);
		return 0;
	default:
		return refresh(sc, cmd);
	}
}

const struct mii_phy_funcs tlphy_funcs = {tlphy_service, tlphy_status, mii_phy_reset};

int
tlphymatch(device_t, cfdata_t, void *aux)
{
	return mii_phy_match((const struct mii_attach_args *)aux, tlphys) != nullptr ? 10 : 0;
}

void
tlphyattach(device_t parent, device_t self, void *aux)
{
	struct tlphy_softc *tsc = (struct tlphy_softc *)device_private(self);
	struct mii_softc *sc = &tsc->sc_mii;
	const struct mii_attach_args *ma = (const struct mii_attach_args *)aux;
	struct mii_data *mii = ma->mii_data;
	const struct mii_phydesc *mpd = mii_phy_match(ma, tlphys);
	aprint_naive(": Media interface\n");
	aprint_normal(": %s, rev. %d\n", mpd->mpd_name, MII_REV(ma->mii_id2));
	sc->mii_dev = self;
	sc->mii_inst = mii->mii_instance;
	sc->mii_phy = ma->mii_phyno;
	sc->mii_funcs = &tlphy_funcs;
	sc->mii_pdata = mii;
	sc->mii_flags = ma->mii_flags;
	sc->mii_anegticks = 5;
	mii_phy_reset(sc);
	// Starts at 0, so a controller without the property is taken to have the 10BASE-T port and no
	// other.
	uint32_t cap = 0;
	(void)prop_dictionary_get_uint32(device_properties(parent), "tlphy-media", &cap);
	tsc->sc_tlphycap = (int)cap;
	// With no 10BASE-T port the abilities are forced to 0, so that none of the PHY's own media are
	// added below, whatever BMSR says.
	sc->mii_capabilities = (cap & TLPHY_MEDIA_NO_10_T) ? 0
	    : PHY_READ(sc, MII_BMSR) & ma->mii_capmask;
	aprint_normal("%s: ", device_xname(self));
	const int inst = sc->mii_inst << IFM_IMASK_SHIFT;
	bool port = false;
	// The BNC bit hides the AUI bit: 0x3 adds 10base2 and not 10base5. With 0x5, 10base2 is the
	// one medium, as the abilities are 0.
	if (cap & TLPHY_MEDIA_10_2) {
		ifmedia_add(&mii->mii_media, IFM_ETHER | IFM_10_2 | inst, 0, nullptr);
		aprint_normal("10base2");
		port = true;
	} else if (cap & TLPHY_MEDIA_10_5) {
		ifmedia_add(&mii->mii_media, IFM_ETHER | IFM_10_5 | inst, 0, nullptr);
		aprint_normal("10base5");
		port = true;
	}
	if (sc->mii_capabilities & BMSR_MEDIAMASK) {
		if (port)
			aprint_normal(", ");
		mii_phy_add_media(sc);
	} else if (port) {
		// This path does not go through mii_phy_add_media, so the resume handler is registered
		// here. A failure is printed and the attach still stands.
		if (!pmf_device_register1(self, nullptr, mii_phy_resume, nullptr))
			aprint_error_dev(self, "couldn't establish power handler");
	} else
		aprint_error("no media present");
	aprint_normal("\n");
}

} // namespace

struct cfattach tlphy_ca = {
	"tlphy", {nullptr, nullptr}, sizeof(struct tlphy_softc), DEV_PRIV_SEPARATE,
	tlphymatch, tlphyattach, mii_phy_detach, mii_phy_activate, nullptr, nullptr,
};
