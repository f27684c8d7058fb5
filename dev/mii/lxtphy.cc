// The Level One LXT970 and LXT971 10/100 PHYs, with a fibre mode: the
// LXT970 reports through register 0x14, the LXT971 through the standard
// registers.
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "net/if.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"

namespace {

// Attach picks one of two function tables by model; they share service and reset and differ only
// in the status function. Media changes pass through lxtphy_service first, which sets or clears
// the fibre bit before the standard handler acts.
enum : int {
	MII_LXTPHY_CONFIG = 0x13, MII_LXTPHY_CSR = 0x14, MII_LXTPHY_MIRQ = 0x11,
	CONFIG_100BASEFX = 0x0004, CSR_LINK = 0x2000, CSR_SPEED = 0x0800, CSR_DUPLEX = 0x1000,
	MIRQ_INTEN = 0x0002,
};

const struct mii_phydesc lxtphys[] = {
	{0x782000, 0x00, "LXT970 10/100 media interface"},
	{0x00207b, 0x0e, "LXT971/2 10/100 media interface"},
	{0, 0, nullptr},
};

void
lxtphy_reset(struct mii_softc *sc)
{
	mii_phy_reset(sc);
	// Done after the reset, which may bring the register back to its default. The
	// read-modify-write clears the interrupt enable alone and keeps the other bits.
	PHY_WRITE(sc, MII_LXTPHY_MIRQ, PHY_READ(sc, MII_LXTPHY_MIRQ) & ~MIRQ_INTEN);
}

void
lxtphy_status(struct mii_softc *sc)
{
	struct mii_data *mii = sc->mii_pdata;
	const int csr = PHY_READ(sc, MII_LXTPHY_CSR);
	// The link comes from the same register as speed and duplex, so one read of it serves all
	// three. A false return ends the report as the shared code left it.
	if (!mii_phy_status_frame(sc, (csr & CSR_LINK) != 0))
		return;
	int bmsr = PHY_READ(sc, MII_BMSR);
	bmsr |= PHY_READ(sc, MII_BMSR);
	if (!(bmsr & BMSR_ACOMP)) {
		mii->mii_media_active |= IFM_NONE;
		return;
	}
	// For example, csr 0x3800 means link, 100 Mb/s and full duplex.
	mii->mii_media_active |= (csr & CSR_SPEED) ? IFM_100_TX : IFM_10_T;
	if (csr & CSR_DUPLEX)
		mii->mii_media_active |= IFM_FDX;
}

int
lxtphy_service(struct mii_softc *sc, struct mii_data *mii, int cmd)
{
	struct ifmedia_entry *ife = mii->mii_media.ifm_cur;
	// The fibre bit is touched only for the chosen PHY on an interface that is up; otherwise the
	// command goes straight on. Picking any medium other than 100BASE-FX clears the bit, so going
	// back to copper needs no extra step.
	if (cmd == MII_MEDIACHG && (int)IFM_INST(ife->ifm_media) == sc->mii_inst &&
	    (mii->mii_ifp->if_flags & IFF_UP)) {
		const int cfg = PHY_READ(sc, MII_LXTPHY_CONFIG);
		PHY_WRITE(sc, MII_LXTPHY_CONFIG, IFM_SUBTYPE(ife->ifm_media) == IFM_100_FX
		    ? cfg | CONFIG_100BASEFX : cfg & ~CONFIG_100BASEFX);
	}
	return mii_phy_std_service(sc, mii, cmd);
}

const struct mii_phy_funcs lxtphy_funcs = {lxtphy_service, lxtphy_status, lxtphy_reset};
const struct mii_phy_funcs lxtphy971_funcs = {lxtphy_service, ukphy_status, lxtphy_reset};

int
lxtphymatch(device_t, cfdata_t, void *aux)
{
	return mii_phy_match((const struct mii_attach_args *)aux, lxtphys) != nullptr ? 10 : 0;
}

void
lxtphyattach(device_t, device_t self, void *aux)
{
	struct mii_softc *sc = (struct mii_softc *)device_private(self);
	const struct mii_attach_args *ma = (const struct mii_attach_args *)aux;
	struct mii_data *mii = ma->mii_data;
	const struct mii_phydesc *mpd = mii_phy_match(ma, lxtphys);
	aprint_naive(": Media interface\n");
	aprint_normal(": %s, rev. %d\n", mpd->mpd_name, MII_REV(ma->mii_id2));
	sc->mii_dev = self;
	sc->mii_inst = mii->mii_instance;
	sc->mii_phy = ma->mii_phyno;
	// Chosen before the reset below, which is called through this pointer.
	sc->mii_funcs = mpd->mpd_model == 0x0e ? &lxtphy971_funcs : &lxtphy_funcs;
	sc->mii_pdata = mii;
	sc->mii_flags = ma->mii_flags;
	sc->mii_anegticks = 5;
	(*sc->mii_funcs->pf_reset)(sc);
	sc->mii_capabilities = PHY_READ(sc, MII_BMSR) & ma->mii_capmask;
	aprint_normal("%s: ", device_xname(self));
	if (sc->mii_flags & MIIF_HAVEFIBER) {
		const int inst = sc->mii_inst << IFM_IMASK_SHIFT;
		// The media word carries the instance, which ties the entry to this PHY when service
		// compares it. The values 4 and 5 are the 100baseTX rows of mii_media_table, half and full
		// duplex; fibre uses the same speed and duplex settings.
		ifmedia_add(&mii->mii_media, IFM_ETHER | IFM_100_FX | inst, 4, nullptr);
		aprint_normal("100baseFX, ");
		ifmedia_add(&mii->mii_media, IFM_ETHER | IFM_100_FX | IFM_FDX | inst, 5, nullptr);
		aprint_normal("100baseFX-FDX, ");
	}
	// Copper media are added from the abilities in BMSR; the fibre entries above depend on the
	// flag alone.
	if (sc->mii_capabilities & BMSR_MEDIAMASK)
		mii_phy_add_media(sc);
	else
		aprint_error("no media present");
	aprint_normal("\n");
}

} // namespace

struct cfattach lxtphy_ca = {
	"lxtphy", {nullptr, nullptr}, sizeof(struct mii_softc), DEV_PRIV_SEPARATE,
	lxtphymatch, lxtphyattach, mii_phy_detach, mii_phy_activate, nullptr, nullptr,
};
