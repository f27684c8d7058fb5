// Link, speed and duplex from the standard registers alone, for PHYs
// without a vendor status register the driver knows.
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "net/if.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"

// Works out link and medium in a set order: isolation, fixed medium, unfinished negotiation, then
// the best mode both ends advertise. Gigabit is tried first, and 10/100 is looked at when that
// gives nothing. The findings go into the shared mii_data, and no state is kept between calls.
void
ukphy_status(struct mii_softc *sc)
{
	struct mii_data *mii = sc->mii_pdata;
	struct ifmedia_entry *ife = mii->mii_media.ifm_cur;
	mii->mii_media_status = IFM_AVALID;
	mii->mii_media_active = IFM_ETHER;

	// The link bit latches low: the second read says how it is now.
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
		// With negotiation off nothing was agreed, so the selected medium is reported; the
		// assignment also replaces a loopback bit set above.
		mii->mii_media_active = ife->ifm_media;
		return;
	}
	if (!(bmsr & BMSR_ACOMP)) {
		mii->mii_media_active |= IFM_NONE;
		return;
	}

	const int anar = PHY_READ(sc, MII_ANAR);
	const int anlpar = PHY_READ(sc, MII_ANLPAR);
	int gtcr = 0, gtsr = 0;
	bool gig = false;
	if ((sc->mii_flags & MIIF_HAVE_GTCR) &&
	    (sc->mii_extcapabilities & (EXTSR_1000TFDX | EXTSR_1000THDX))) {
		gtcr = PHY_READ(sc, MII_100T2CR);
		gtsr = PHY_READ(sc, MII_100T2SR);
		// The two registers hold the same mode at different bit positions, so they are tested in
		// pairs instead of being ANDed as below.
		if ((gtcr & GTCR_ADV_1000TFDX) && (gtsr & GTSR_LP_1000TFDX)) {
			mii->mii_media_active |= IFM_1000_T | IFM_FDX;
			gig = true;
		} else if ((gtcr & GTCR_ADV_1000THDX) && (gtsr & GTSR_LP_1000THDX)) {
			mii->mii_media_active |= IFM_1000_T;
			gig = true;
		}
	}
	if (!gig) {
		const int common = anar & anlpar;
		// Best mode first: ANAR 0x01e1 and ANLPAR 0x0061 share 0x0061, which stops at ANLPAR_10_FD
		// and gives 10BASE-T full duplex.
		if (common & ANLPAR_TX_FD)
			mii->mii_media_active |= IFM_100_TX | IFM_FDX;
		else if (common & ANLPAR_T4)
			mii->mii_media_active |= IFM_100_T4;
		else if (common & ANLPAR_TX)
			mii->mii_media_active |= IFM_100_TX;
		else if (common & ANLPAR_10_FD)
			mii->mii_media_active |= IFM_10_T | IFM_FDX;
		else if (common & ANLPAR_10)
			mii->mii_media_active |= IFM_10_T;
		else
			mii->mii_media_active |= IFM_NONE;
	}
	if (gig && (gtsr & GTSR_MS_RES))
		mii->mii_media_active |= IFM_ETH_MASTER;
	// Comes last because it needs the duplex settled above.
	if (mii->mii_media_active & IFM_FDX)
		mii->mii_media_active |= mii_phy_flowstatus(sc);
}
