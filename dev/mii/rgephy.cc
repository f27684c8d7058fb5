// The Realtek RTL8169S/8110S and RTL8211 gigabit PHYs. Revisions 0 and 1
// (inside the RTL8169S/8110S) need DSP code after every reset and link
// change and report through a status word their controller serves as
// register 0x6c; later revisions report through register 0x11. Fixed
// media are set by negotiating with a one-medium advertisement.
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "net/if.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"

namespace {

// Drives gigabit PHYs of two kinds, told apart by the revision that attach stores and rev() reads
// back. rgephy_service turns a media change or a tick into register writes and goes on to refresh,
// which reads the status, reloads the DSP code where a change calls for it and hands over to
// mii_phy_update. Wherever negotiation is started, the advertisement registers are written before
// the BMCR write that starts it.
constexpr uint32_t MII_OUI_REALTEK = 0x000732, MII_OUI_REALTEK_REV = 0x00e04c;
enum : int {
	RGEPHY_CTL_STATUS = 0x6c,	// served by the controller
	// A status word of 0x13 reads as link up at 1000 Mb/s full duplex: 0x02, 0x10 and 0x01.
	CTL_LINK = 0x02, CTL_10 = 0x04, CTL_100 = 0x08, CTL_1000 = 0x10, CTL_FDX = 0x01,
	MII_RGEPHY_SSR = 0x11,
	// A value of 0xa400 reads as 1000BASE-T, full duplex, link up: 0x8000, 0x2000 and 0x0400.
	SSR_LINK = 0x0400, SSR_SPD_MASK = 0xc000, SSR_S10 = 0x0000, SSR_S100 = 0x4000,
	SSR_S1000 = 0x8000, SSR_FDX = 0x2000, SSR_ALDPS = 0x0008,
	ANAR_10_100 = 0x01e0, ANAR_10_BOTH = 0x0060, ANAR_100_BOTH = 0x0180,
	// These split the 10/100 modes by duplex: 0x0020 and 0x0080 are half, 0x0040 and 0x0100 full.
	// Masking one set out of ANAR leaves the other.
	ANAR_HDX_BITS = 0x00a0, ANAR_FDX_BITS = 0x0140,
};

struct rgephy_softc {
	// Must stay the first member: rev() casts the mii_softc pointer it is given back to
	// rgephy_softc.
	struct mii_softc sc_mii;
	int mii_revision;
};

const char RGEPHY_NAME[] = "RTL8169S/8110S/8211 1000BASE-T media interface";
const struct mii_phydesc rgephys[] = {
	{MII_OUI_REALTEK, 0x11, RGEPHY_NAME},
	{MII_OUI_REALTEK_REV, 0x11, RGEPHY_NAME},
	{0, 0, nullptr},
};

int
rev(struct mii_softc *sc)
{
	return ((struct rgephy_softc *)sc)->mii_revision;
}

bool
link_up(struct mii_softc *sc)
{
	if (rev(sc) < 2)
		return (PHY_READ(sc, RGEPHY_CTL_STATUS) & CTL_LINK) != 0;
	return (PHY_READ(sc, MII_RGEPHY_SSR) & SSR_LINK) != 0;
}

void
rgephy_load_dspcode(struct mii_softc *sc)
{
	if (rev(sc) >= 2)
		return;
	// Register 31 selects the register page. Until it is set back to 0 at the end, registers 0 to
	// 4 are not the standard BMCR, ANAR and so on, so nothing may return early or use the standard
	// registers in between.
	PHY_WRITE(sc, 31, 0x0001);
	PHY_WRITE(sc, 21, 0x1000);
	PHY_WRITE(sc, 24, 0x65c7);
	PHY_WRITE(sc, 4, PHY_READ(sc, 4) & ~0x0800);
	PHY_WRITE(sc, 4, PHY_READ(sc, 4) & 0x0fff);
	PHY_WRITE(sc, 3, 0x00a1);
	PHY_WRITE(sc, 2, 0x0008);
	PHY_WRITE(sc, 1, 0x1020);
	PHY_WRITE(sc, 0, 0x1000);
	PHY_WRITE(sc, 4, PHY_READ(sc, 4) | 0x0800);
	PHY_WRITE(sc, 4, PHY_READ(sc, 4) & ~0x0800);
	// Keeps the low 12 bits and replaces the top four: 0x0123 becomes 0x7123. The next four writes
	// fill registers 3 down to 0 for that value.
	PHY_WRITE(sc, 4, (PHY_READ(sc, 4) & 0x0fff) | 0x7000);
	PHY_WRITE(sc, 3, 0xff41);
	PHY_WRITE(sc, 2, 0xde60);
	PHY_WRITE(sc, 1, 0x0140);
	PHY_WRITE(sc, 0, 0x0077);
	PHY_WRITE(sc, 4, (PHY_READ(sc, 4) & 0x0fff) | 0xa000);
	PHY_WRITE(sc, 3, 0xdf01);
	PHY_WRITE(sc, 2, 0xdf20);
	PHY_WRITE(sc, 1, 0xff95);
	PHY_WRITE(sc, 0, 0xfa00);
	PHY_WRITE(sc, 4, (PHY_READ(sc, 4) & 0x0fff) | 0xb000);
	PHY_WRITE(sc, 3, 0xff41);
	PHY_WRITE(sc, 2, 0xde20);
	PHY_WRITE(sc, 1, 0x0140);
	PHY_WRITE(sc, 0, 0x00bb);
	PHY_WRITE(sc, 4, PHY_READ(sc, 4) | 0xf000);
	PHY_WRITE(sc, 3, 0xdf01);
	PHY_WRITE(sc, 2, 0xdf20);
	PHY_WRITE(sc, 1, 0xff95);
	PHY_WRITE(sc, 0, 0xbf00);
	PHY_WRITE(sc, 4, PHY_READ(sc, 4) | 0x0800);
	PHY_WRITE(sc, 4, PHY_READ(sc, 4) & ~0x0800);
	PHY_WRITE(sc, 31, 0x0000);
	delay(40);
}

// Resets the PHY, applies the steps its revision needs and starts negotiation with the 10/100 and
// 1000BASE-T modes advertised. A caller that wants a narrower choice must write its own
// advertisement afterwards.
void
rgephy_reset(struct mii_softc *sc)
{
	mii_phy_reset(sc);
	delay(1000);
	const int r = rev(sc);
	if (r < 2)
		rgephy_load_dspcode(sc);
	else if (r == 3) {
		const int ssr = PHY_READ(sc, MII_RGEPHY_SSR);
		// Written back only when the bit is set, with the other bits as they were read.
		if (ssr & SSR_ALDPS)
			PHY_WRITE(sc, MII_RGEPHY_SSR, ssr & ~SSR_ALDPS);
	} else {
		// Revision 2 and those above 3 come here.
		PHY_WRITE(sc, 31, 0);
		PHY_WRITE(sc, 0x0e, 0);
	}
	PHY_WRITE(sc, MII_ANAR, 0x01e1);
	PHY_WRITE(sc, MII_100T2CR, GTCR_ADV_1000TFDX | GTCR_ADV_1000THDX);
	PHY_WRITE(sc, MII_BMCR, BMCR_RESET | BMCR_AUTOEN | BMCR_STARTNEG);
}

// Wait for the link to drop before the PHY is programmed again.
void
rgephy_loop(struct mii_softc *sc)
{
	if (rev(sc) < 2) {
		// The old revisions are powered down to force the drop, so a later BMCR write by the
		// caller has to clear BMCR_PDOWN again.
		PHY_WRITE(sc, MII_BMCR, BMCR_PDOWN);
		delay(1000);
	}
	// Gives up after 15000 passes of 10 microseconds, about 150 ms plus the register reads; the
	// caller goes on either way.
	for (int i = 0; i < 15000; i++) {
		if (!(PHY_READ(sc, MII_BMSR) & BMSR_LINK))
			break;
		delay(10);
	}
}

int
rgephy_mii_phy_auto(struct mii_softc *sc)
{
	rgephy_loop(sc);
	rgephy_reset(sc);
	// The ability bits of BMSR sit six places above their ANAR twins: 0x7800 >> 6 is 0x01e0, and
	// with the CSMA selector 0x01e1.
	int anar = ((sc->mii_capabilities & BMSR_MEDIAMASK) >> 6) | ANLPAR_CSMA;
	if (sc->mii_flags & MIIF_DOPAUSE)
		anar |= ANAR_PAUSE_SYM | ANAR_PAUSE_ASYM;
	PHY_WRITE(sc, MII_ANAR, anar);
	delay(1000);
	PHY_WRITE(sc, MII_100T2CR, GTCR_ADV_1000TFDX | GTCR_ADV_1000THDX);
	delay(1000);
	PHY_WRITE(sc, MII_BMCR, BMCR_AUTOEN | BMCR_STARTNEG);
	delay(100);
	// Negotiation is left running; its outcome shows up in a later rgephy_status.
	return EJUSTRETURN;
}

void
rgephy_status(struct mii_softc *sc)
{
	struct mii_data *mii = sc->mii_pdata;
	mii->mii_media_status = IFM_AVALID;
	mii->mii_media_active = IFM_ETHER;
	if (link_up(sc))
		mii->mii_media_status |= IFM_ACTIVE;
	const int bmsr = PHY_READ(sc, MII_BMSR);
	const int bmcr = PHY_READ(sc, MII_BMCR);
	if (bmcr & BMCR_ISO) {
		mii->mii_media_active |= IFM_NONE;
		mii->mii_media_status = 0;
		return;
	}
	if (bmcr & BMCR_LOOP)
		mii->mii_media_active |= IFM_LOOP;
	// Until negotiation completes there is no agreed speed to decode, so the medium is given as
	// none; the link bit set above stays.
	if ((bmcr & BMCR_AUTOEN) && !(bmsr & BMSR_ACOMP)) {
		mii->mii_media_active |= IFM_NONE;
		return;
	}
	bool fdx;
	if (rev(sc) < 2) {
		const int st = PHY_READ(sc, RGEPHY_CTL_STATUS);
		if (st & CTL_1000)
			mii->mii_media_active |= IFM_1000_T;
		else if (st & CTL_100)
			mii->mii_media_active |= IFM_100_TX;
		else if (st & CTL_10)
			mii->mii_media_active |= IFM_10_T;
		else
			mii->mii_media_active |= IFM_NONE;
		fdx = (st & CTL_FDX) != 0;
	} else {
		const int ssr = PHY_READ(sc, MII_RGEPHY_SSR);
		switch (ssr & SSR_SPD_MASK) {
		case SSR_S1000:
			mii->mii_media_active |= IFM_1000_T;
			break;
		case SSR_S100:
			mii->mii_media_active |= IFM_100_TX;
			break;
		case SSR_S10:
			mii->mii_media_active |= IFM_10_T;
			break;
		default:
			mii->mii_media_active |= IFM_NONE;
			break;
		}
		fdx = (ssr & SSR_FDX) != 0;
	}
	// Flow control is added for full duplex alone, since pause frames do not apply to half duplex.
	if (fdx)
		mii->mii_media_active |= IFM_FDX | mii_phy_flowstatus(sc);
}

int
refresh(struct mii_softc *sc, int cmd)
{
	struct mii_data *mii = sc->mii_pdata;
	rgephy_status(sc);
	// The values in sc are the earlier ones and those in mii were just read, so the test comes
	// before mii_phy_update. A media change reloads the DSP code even if the two agree.
	if (sc->mii_media_active != mii->mii_media_active ||
	    sc->mii_media_status != mii->mii_media_status || cmd == MII_MEDIACHG)
		rgephy_load_dspcode(sc);
	mii_phy_update(sc, cmd);
	return 0;
}

int
rgephy_service(struct mii_softc *sc, struct mii_data *mii, int cmd)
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
			// Isolated so that it keeps off the bus it shares with the PHY that is now selected.
			PHY_WRITE(sc, MII_BMCR, PHY_READ(sc, MII_BMCR) | BMCR_ISO);
			return 0;
		}
		// An interface that is down gets no new programming, just a status report.
		if (!(ifp->if_flags & IFF_UP))
			break;
		rgephy_reset(sc);
		// Drops the four 10/100 modes; the cases below put back those of the chosen speed.
		int anar = PHY_READ(sc, MII_ANAR) & ~ANAR_10_100;
		int speed;
		switch (IFM_SUBTYPE(ife->ifm_media)) {
		case IFM_AUTO:
			(void)rgephy_mii_phy_auto(sc);
			return refresh(sc, cmd);
		case IFM_NONE:
			PHY_WRITE(sc, MII_BMCR, BMCR_ISO | BMCR_PDOWN);
			return refresh(sc, cmd);
		case IFM_10_T:
			speed = 0;
			anar |= ANAR_10_BOTH;
			break;
		case IFM_100_TX:
			speed = BMCR_S100;
			anar |= ANAR_100_BOTH;
			break;
		case IFM_1000_T:
			speed = BMCR_S1000;
			break;
		default:
			return EINVAL;
		}
		const bool fdx = (ife->ifm_media & IFM_FDX) != 0;
		rgephy_loop(sc);
		if (IFM_SUBTYPE(ife->ifm_media) == IFM_1000_T) {
			// Master or slave is set by hand instead of negotiated: IFF_LINK0 makes this end the
			// master, otherwise it is the slave. The far end has to take the other role.
			int gig = (fdx ? GTCR_ADV_1000TFDX : GTCR_ADV_1000THDX) | GTCR_MAN_MS;
			if (ifp->if_flags & IFF_LINK0)
				gig |= GTCR_ADV_MS;
			PHY_WRITE(sc, MII_100T2CR, gig);
		} else {
			PHY_WRITE(sc, MII_100T2CR, 0);
			// For 10BASE-T full duplex, 0x0001 with 0x0060 is 0x0061, and without the half-duplex
			// bits 0x0041.
			PHY_WRITE(sc, MII_ANAR, anar & ~(fdx ? ANAR_HDX_BITS : ANAR_FDX_BITS));
		}
		PHY_WRITE(sc, MII_BMCR, speed | (fdx ? BMCR_FDX : 0) | BMCR_AUTOEN | BMCR_STARTNEG);
		break;
	}
	case MII_TICK:
		if (!selected || !(ifp->if_flags & IFF_UP))
			return 0;
		// With a fixed medium a tick refreshes the status and restarts nothing.
		if (IFM_SUBTYPE(ife->ifm_media) != IFM_AUTO)
			break;
		if (link_up(sc)) {
			sc->mii_ticks = 0;
			break;
		}
		// A link lost is reported at once; negotiation restarts later.
		if (sc->mii_ticks++ == 0)
			break;
		// With mii_anegticks at 10, the second to tenth ticks in a row without link end here, and
		// the eleventh restarts negotiation.
		if (sc->mii_ticks <= sc->mii_anegticks)
			return 0;
		sc->mii_ticks = 0;
		(void)rgephy_mii_phy_auto(sc);
		break;
	default:
		break;
	}
	return refresh(sc, cmd);
}

const struct mii_phy_funcs rgephy_funcs = {rgephy_service, rgephy_status, rgephy_reset};

int
rgephy_match(device_t, cfdata_t, void *aux)
{
	return mii_phy_match((const struct mii_attach_args *)aux, rgephys) != nullptr ? 10 : 0;
}

void
rgephy_attach(device_t, device_t self, void *aux)
{
	struct rgephy_softc *rsc = (struct rgephy_softc *)device_private(self);
	struct mii_softc *sc = &rsc->sc_mii;
	const struct mii_attach_args *ma = (const struct mii_attach_args *)aux;
	struct mii_data *mii = ma->mii_data;
	const struct mii_phydesc *mpd = mii_phy_match(ma, rgephys);
	aprint_naive(": Media interface\n");
	aprint_normal(": %s, rev. %d\n", mpd->mpd_name, MII_REV(ma->mii_id2));
	// Must be set before the rgephy_reset below, which picks its steps by rev().
	rsc->mii_revision = MII_REV(ma->mii_id2);
	sc->mii_dev = self;
	sc->mii_inst = mii->mii_instance;
	sc->mii_phy = ma->mii_phyno;
	sc->mii_funcs = &rgephy_funcs;
	sc->mii_pdata = mii;
	sc->mii_flags = mii->mii_flags;
	sc->mii_anegticks = 10;
	// "auto" is added by hand below, after the media the status shows.
	sc->mii_capabilities = PHY_READ(sc, MII_BMSR) & ma->mii_capmask & ~BMSR_ANEG;
	aprint_normal("%s: ", device_xname(self));
	if (sc->mii_capabilities & BMSR_EXTSTAT)
		sc->mii_extcapabilities = PHY_READ(sc, MII_EXTSR);
	mii_phy_add_media(sc);
	ifmedia_add(&mii->mii_media, IFM_ETHER | IFM_AUTO | sc->mii_inst << IFM_IMASK_SHIFT,
	    MII_MEDIA_AUTO, nullptr);
	aprint_normal(", auto");
	rgephy_reset(sc);
	aprint_normal("\n");
}

} // namespace

// The private data has to be the size of rgephy_softc, as mii_revision lies beyond the mii_softc
// at its start.
struct cfattach rgephy_ca = {
	"rgephy", {nullptr, nullptr}, sizeof(struct rgephy_softc), DEV_PRIV_SEPARATE,
	rgephy_match, rgephy_attach, mii_phy_detach, mii_phy_activate, nullptr, nullptr,
};
