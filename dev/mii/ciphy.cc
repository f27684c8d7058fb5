// The Cicada CS8201 gigabit PHYs: model fix-ups after every media and
// link change, and speed and duplex from the auxiliary status register.
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "net/if.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"

namespace {

// Programs the PHY for the chosen medium and re-applies its model fix-ups as the link changes.
// Commands enter at ciphy_service, and those that need a report go on to refresh, which calls
// ciphy_status, runs ciphy_fixup if medium or status differ from the softc's copy or the medium
// was just set, and then calls mii_phy_update. The fix-ups depend on the speed and duplex in
// force, so they cannot be done once at attach. The reset hook is the plain mii_phy_reset and does
// not include them.
constexpr uint32_t MII_OUI_CICADA = 0x0003f1, MII_OUI_CICADA_REV = 0x00c08f;
enum : int {
	MII_CIPHY_10BTCSR = 0x16,
	MII_CIPHY_ECTLSR = 0x17,
	MII_CIPHY_MISC = 0x1b,
	MII_CIPHY_AUXCSR = 0x1c,
	CIPHY_10BTCSR_ECHO = 0x2000,
	CIPHY_ECTLSR_ASEL = 0x1000,
	CIPHY_ECTLSR_RCLK = 0x0200,
	CIPHY_MISC_ENHANCED = 0x0004,
	CIPHY_AUXCSR_MDPPS = 0x0004,
	CIPHY_AUXCSR_SPEED = 0x0018,
	CIPHY_SPEED10 = 0x0000,
	CIPHY_SPEED100 = 0x0008,
	CIPHY_SPEED1000 = 0x0010,
	CIPHY_AUXCSR_FDX = 0x0020,
};

const char CIPHY_NAME[] = "Cicada CS8201 10/100/1000TX PHY";
const struct mii_phydesc ciphys[] = {
	{MII_OUI_CICADA, 0x01, CIPHY_NAME}, {MII_OUI_CICADA, 0x20, CIPHY_NAME},
	{MII_OUI_CICADA, 0x21, CIPHY_NAME}, {MII_OUI_CICADA_REV, 0x01, CIPHY_NAME},
	{MII_OUI_CICADA_REV, 0x20, CIPHY_NAME}, {MII_OUI_CICADA_REV, 0x21, CIPHY_NAME},
	{0, 0, nullptr},
};

void
setbit(struct mii_softc *sc, int reg, int bit)
{
	PHY_WRITE(sc, reg, PHY_READ(sc, reg) | bit);
}

void
clrbit(struct mii_softc *sc, int reg, int bit)
{
	PHY_WRITE(sc, reg, PHY_READ(sc, reg) & ~bit);
}

// Full-duplex 10 and 100 Mb/s need the echo bit set; everything else
// needs it clear.
void
duplex_workaround(struct mii_softc *sc, int speed, int fdx)
{
	if ((speed == CIPHY_SPEED10 || speed == CIPHY_SPEED100) && fdx)
		setbit(sc, MII_CIPHY_10BTCSR, CIPHY_10BTCSR_ECHO);
	else
		clrbit(sc, MII_CIPHY_10BTCSR, CIPHY_10BTCSR_ECHO);
}

void
ciphy_fixup(struct mii_softc *sc)
{
	// Bits 4 to 9 of the second identifier register are the model: 0xc201 masks to 0x0200 and
	// gives 0x20.
	const int model = (PHY_READ(sc, MII_PHYIDR2) & 0x03f0) >> 4;
	// Taken once, before the writes below, so speed and duplex come from the same reading. A value
	// of 0x0028 is 100 Mb/s full duplex and sets the echo bit; 0x0030 is 1000 full duplex and
	// clears it.
	const int status = PHY_READ(sc, MII_CIPHY_AUXCSR);
	const int speed = status & CIPHY_AUXCSR_SPEED, fdx = status & CIPHY_AUXCSR_FDX;
	// These two bits depend on the parent controller, not on the PHY model, so they stand outside
	// the switch.
	if (device_is_a(device_parent(sc->mii_dev), "nfe")) {
		setbit(sc, MII_CIPHY_ECTLSR, CIPHY_ECTLSR_ASEL);
		setbit(sc, MII_CIPHY_ECTLSR, CIPHY_ECTLSR_RCLK);
	}
	switch (model) {
	case 0x01:
		setbit(sc, MII_CIPHY_AUXCSR, CIPHY_AUXCSR_MDPPS);
		duplex_workaround(sc, speed, fdx);
		setbit(sc, MII_CIPHY_MISC, CIPHY_MISC_ENHANCED);
		break;
	case 0x20:
	case 0x21:
		duplex_workaround(sc, speed, fdx);
		break;
	default:
		aprint_error_dev(sc->mii_dev, "unknown CICADA PHY model %x\n", model);
		break;
	}
}

void
ciphy_status(struct mii_softc *sc)
{
	struct mii_data *mii = sc->mii_pdata;
	mii->mii_media_status = IFM_AVALID;
	mii->mii_media_active = IFM_ETHER;
	// Read twice because the link bit latches low: the first read can report a drop that is
	// already over.
	int bmsr = PHY_READ(sc, MII_BMSR);
	bmsr |= PHY_READ(sc, MII_BMSR);
	if (bmsr & BMSR_LINK)
		mii->mii_media_status |= IFM_ACTIVE;
	const int bmcr = PHY_READ(sc, MII_BMCR);
	if (bmcr & BMCR_LOOP)
		mii->mii_media_active |= IFM_LOOP;
	// While negotiation is unfinished the speed bits are not used. With a forced medium this test
	// is passed, and the speed and duplex still come from the PHY, not from the selected entry.
	if ((bmcr & BMCR_AUTOEN) && !(bmsr & BMSR_ACOMP)) {
		mii->mii_media_active |= IFM_NONE;
		return;
	}
	const int aux = PHY_READ(sc, MII_CIPHY_AUXCSR);
	switch (aux & CIPHY_AUXCSR_SPEED) {
	case CIPHY_SPEED10:
		mii->mii_media_active |= IFM_10_T;
		break;
	case CIPHY_SPEED100:
		mii->mii_media_active |= IFM_100_TX;
		break;
	case CIPHY_SPEED1000:
		mii->mii_media_active |= IFM_1000_T;
		break;
	// The remaining code, 0x0018, is logged and leaves the report without a medium type.
	default:
		aprint_error_dev(sc->mii_dev, "unknown PHY speed %x\n", aux & CIPHY_AUXCSR_SPEED);
		break;
	}
	if (aux & CIPHY_AUXCSR_FDX)
		mii->mii_media_active |= IFM_FDX;
}

int
refresh(struct mii_softc *sc, int cmd)
{
	struct mii_data *mii = sc->mii_pdata;
	ciphy_status(sc);
	if (sc->mii_media_active != mii->mii_media_active ||
	    sc->mii_media_status != mii->mii_media_status || cmd == MII_MEDIACHG)
		ciphy_fixup(sc);
	mii_phy_update(sc, cmd);
	return 0;
}

int
ciphy_service(struct mii_softc *sc, struct mii_data *mii, int cmd)
{
	struct ifmedia_entry *ife = mii->mii_media.ifm_cur;
	struct ifnet *ifp = mii->mii_ifp;
	const bool selected = (int)IFM_INST(ife->ifm_media) == sc->mii_inst;
	switch (cmd) {
	case MII_POLLSTAT:
		if (!selected)
			return 0;
		break;
	case MII_MEDIACHG: {
		if (!selected) {
			PHY_WRITE(sc, MII_BMCR, PHY_READ(sc, MII_BMCR) | BMCR_ISO);
			return 0;
		}
		if (!(ifp->if_flags & IFF_UP))
			break;
		// Runs on the state before the change; refresh repeats it for MII_MEDIACHG once the new
		// medium has been written.
		ciphy_fixup(sc);
		int speed;
		switch (IFM_SUBTYPE(ife->ifm_media)) {
		case IFM_AUTO:
			(void)mii_phy_auto(sc, 0);
			return refresh(sc, cmd);
		case IFM_NONE:
			PHY_WRITE(sc, MII_BMCR, BMCR_ISO | BMCR_PDOWN);
			return refresh(sc, cmd);
		case IFM_10_T:
			speed = 0;
			break;
		case IFM_100_TX:
			speed = BMCR_S100;
			break;
		case IFM_1000_T:
			speed = BMCR_S1000;
			break;
		default:
			return EINVAL;
		}
		int gig;
		// The duplex choice goes to two registers: the forced-mode bit in speed, and the
		// 1000BASE-T advertisement in gig, which is used only at that speed.
		if (ife->ifm_media & IFM_FDX) {
			speed |= BMCR_FDX;
			gig = GTCR_ADV_1000TFDX;
		} else
			gig = GTCR_ADV_1000THDX;
		PHY_WRITE(sc, MII_100T2CR, 0);
		PHY_WRITE(sc, MII_BMCR, speed);
		PHY_WRITE(sc, MII_ANAR, ANLPAR_CSMA);
		if (IFM_SUBTYPE(ife->ifm_media) == IFM_1000_T) {
			PHY_WRITE(sc, MII_100T2CR, gig);
			PHY_WRITE(sc, MII_BMCR, speed | BMCR_AUTOEN | BMCR_STARTNEG);
			// The master or slave role is set by hand here: IFF_LINK0 on the interface makes this
			// end master, otherwise it is slave. The link partner must take the other role.
			gig |= GTCR_MAN_MS;
			if (ifp->if_flags & IFF_LINK0)
				gig |= GTCR_ADV_MS;
			PHY_WRITE(sc, MII_100T2CR, gig);
		}
		break;
	}
	case MII_TICK: {
		if (!selected || !(ifp->if_flags & IFF_UP))
			return 0;
		if (IFM_SUBTYPE(ife->ifm_media) != IFM_AUTO)
			break;
		int bmsr = PHY_READ(sc, MII_BMSR);
		bmsr |= PHY_READ(sc, MII_BMSR);
		if (bmsr & BMSR_LINK)
			break;
		// Five ticks counted without link fall through to a normal status report. The sixth zeroes
		// the counter, restarts negotiation and returns without one.
		if (++sc->mii_ticks > 5) {
			sc->mii_ticks = 0;
			(void)mii_phy_auto(sc, 0);
			return 0;
		}
		break;
	}
	default:
		break;
	}
	return refresh(sc, cmd);
}

const struct mii_phy_funcs ciphy_funcs = {ciphy_service, ciphy_status, mii_phy_reset};

int
ciphymatch(device_t, cfdata_t, void *aux)
{
	return mii_phy_match((const struct mii_attach_args *)aux, ciphys) != nullptr ? 10 : 0;
}

void
ciphyattach(device_t, device_t self, void *aux)
{
	struct mii_softc *sc = (struct mii_softc *)device_private(self);
	const struct mii_attach_args *ma = (const struct mii_attach_args *)aux;
	struct mii_data *mii = ma->mii_data;
	const struct mii_phydesc *mpd = mii_phy_match(ma, ciphys);
	aprint_naive(": Media interface\n");
	aprint_normal(": %s, rev. %d\n", mpd->mpd_name, MII_REV(ma->mii_id2));
	sc->mii_dev = self;
	sc->mii_inst = mii->mii_instance;
	sc->mii_phy = ma->mii_phyno;
	sc->mii_funcs = &ciphy_funcs;
	sc->mii_pdata = mii;
	sc->mii_flags = ma->mii_flags | MIIF_NOISOLATE;
	sc->mii_anegticks = 5;
	mii_phy_reset(sc);
	// Gives the PHY a millisecond after the reset before its abilities are read, as the media list
	// is built from that reading.
	delay(1000);
	sc->mii_capabilities = PHY_READ(sc, MII_BMSR) & ma->mii_capmask;
	if (sc->mii_capabilities & BMSR_EXTSTAT)
		sc->mii_extcapabilities = PHY_READ(sc, MII_EXTSR);
	aprint_normal("%s: ", device_xname(self));
	if (sc->mii_capabilities & BMSR_MEDIAMASK)
		mii_phy_add_media(sc);
	else
		aprint_error("no media present");
	aprint_normal("\n");
}

} // namespace

// A bare mii_softc is enough, since the model is read from the PHY each time and not stored.
struct cfattach ciphy_ca = {
	"ciphy", {nullptr, nullptr}, sizeof(struct mii_softc), DEV_PRIV_SEPARATE,
	ciphymatch, ciphyattach, mii_phy_detach, mii_phy_activate, nullptr, nullptr,
};
