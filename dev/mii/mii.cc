// The controller's side of the PHY bus: probing and attaching PHYs, and
// handing media changes, ticks, polls and shutdown to each of them.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"

// mii_attach builds the list of PHYs in mii_data, and the functions after it walk that list and
// send one command to each PHY's service function. The PHY drivers answer by writing the shared
// mii_media_status and mii_media_active, which ether_mediastatus copies out to the caller. Rows of
// the table are found by position, so their order must not change: lxtphy.cc, for one, passes row
// numbers 4 and 5.
const struct mii_media mii_media_table[MII_NMEDIA] = {
	{0x0400, 0x0001, 0},		// none
	{0, 0x0021, 0},			// 10baseT
	{0x0100, 0x0041, 0},		// 10baseT full duplex
	{0x2000, 0x0201, 0},		// 100baseT4
	{0x2000, 0x0081, 0},		// 100baseTX
	{0x2100, 0x0101, 0},		// 100baseTX full duplex
	{0x0040, 0x0001, 0},		// 1000BASE-X
	{0x0140, 0x0001, 0},		// 1000BASE-X full duplex
	{0x0040, 0x0001, 0x0100},	// 1000baseT
	{0x0040, 0x0001, 0x0200},	// 1000baseT full duplex
};

void
mii_attach(device_t parent, struct mii_data *mii, int capmask, int phyloc, int offloc, int flags)
{
	// A caller may narrow the search by bus address or by position among the PHYs found, not both;
	// -1 means any.
	if (phyloc != -1 && offloc != -1)
		panic("mii_attach: phyloc and offloc specified");
	int lo = phyloc == -1 ? 0 : phyloc, hi = phyloc == -1 ? 31 : phyloc;
	// The list is set up only once, so a later call adds to it and does not lose the PHYs already
	// there.
	if (!(mii->mii_flags & MIIF_INITDONE)) {
		LIST_INIT(&mii->mii_phys);
		mii->mii_flags |= MIIF_INITDONE;
	}
	int offset = 0;
	for (int ma_phyno = lo; ma_phyno <= hi; ma_phyno++) {
		struct mii_softc *child;
		LIST_FOREACH(child, &mii->mii_phys, mii_list)
			if (child->mii_phy == ma_phyno)
				offset++;
		int bmsr = (*mii->mii_readreg)(parent, ma_phyno, MII_BMSR);
		// An empty address tends to read as all zeros or all ones. The last test wants at least
		// one media ability or the extended status bit, all of which lie in the high byte: 0x7949
		// passes, 0x0009 does not.
		if (bmsr == 0 || bmsr == 0xffff || bmsr == -1 || (bmsr & 0xff00) == 0)
			continue;
		if (offloc != -1 && offloc != offset) {
			offset++;
			continue;
		}
		struct mii_attach_args ma;
		ma.mii_data = mii;
		ma.mii_phyno = ma_phyno;
		ma.mii_id1 = (*mii->mii_readreg)(parent, ma_phyno, MII_PHYIDR1);
		ma.mii_id2 = (*mii->mii_readreg)(parent, ma_phyno, MII_PHYIDR2);
		ma.mii_capmask = capmask;
		ma.mii_flags = flags | (mii->mii_flags & MIIF_INHERIT_MASK);
		int locs[1] = {ma_phyno};
		// The driver's attach function runs inside this call and copies mii_instance, so the
		// counter must not move until it returns. The first PHY thus becomes instance 0.
		device_t dev = config_found_sm_loc(parent, "mii", locs, &ma, mii_print,
		    config_stdsubmatch);
		if (dev != nullptr) {
			child = (struct mii_softc *)device_private(dev);
			callout_init(&child->mii_nway_ch, 0);
			// New PHYs go to the head, so the walks below visit the latest one first.
			LIST_INSERT_HEAD(&mii->mii_phys, child, mii_list);
			child->mii_offset = offset;
			mii->mii_instance++;
		}
		offset++;
	}
}

void
mii_detach(struct mii_data *mii, int phyloc, int offloc)
{
	if (phyloc != -1 && offloc != -1)
		panic("mii_detach: phyloc and offloc specified");
	if (!(mii->mii_flags & MIIF_INITDONE))
		return;
	struct mii_softc *child, *next;
	for (child = LIST_FIRST(&mii->mii_phys); child != nullptr; child = next) {
		// Fetched before the detach, which can free the child and its list link.
		next = LIST_NEXT(child, mii_list);
		if (phyloc != -1 && phyloc != child->mii_phy)
			continue;
		if (offloc != -1 && offloc != child->mii_offset)
			continue;
		config_detach(child->mii_dev, DETACH_FORCE);
	}
}

static int
phy_service(struct mii_softc *sc, struct mii_data *mii, int cmd)
{
	// A deactivated PHY gets no command at all, so its hardware is not touched.
	if (!device_is_active(sc->mii_dev))
		return ENXIO;
	return (*sc->mii_funcs->pf_service)(sc, mii, cmd);
}

int
mii_mediachg(struct mii_data *mii)
{
	// Cleared first, so that if no PHY reports, the result is no medium and no valid status.
	mii->mii_media_status = 0;
	mii->mii_media_active = IFM_NONE;
	struct mii_softc *child;
	LIST_FOREACH(child, &mii->mii_phys, mii_list) {
		int rv = phy_service(child, mii, MII_MEDIACHG);
		// The first error ends the walk, and PHYs further down the list do not get the change.
		if (rv != 0)
			return rv;
	}
	return 0;
}

void
mii_tick(struct mii_data *mii)
{
	struct mii_softc *child;
	// Unlike mii_pollstat, a tick does not clear the shared status first: a driver may return
	// early without refreshing it, and the last report must then stand.
	LIST_FOREACH(child, &mii->mii_phys, mii_list)
		(void)phy_service(child, mii, MII_TICK);
}

void
mii_pollstat(struct mii_data *mii)
{
	mii->mii_media_status = 0;
	mii->mii_media_active = IFM_NONE;
	struct mii_softc *child;
	LIST_FOREACH(child, &mii->mii_phys, mii_list)
		(void)phy_service(child, mii, MII_POLLSTAT);
}

void
mii_down(struct mii_data *mii)
{
	struct mii_softc *child;
	LIST_FOREACH(child, &mii->mii_phys, mii_list)
		(void)phy_service(child, mii, MII_DOWN);
}

int
mii_ifmedia_change(struct mii_data *mii)
{
	return ifmedia_change(&mii->mii_media, mii->mii_ifp);
}

int
mii_anar(int media)
{
	// The mask drops the instance and other options, so flow-control flags or a second PHY do not
	// spoil the match. The results equal the second column of mii_media_table; gigabit and
	// automatic media give 0.
	switch (media & (IFM_TMASK | IFM_NMASK | IFM_FDX)) {
	case IFM_ETHER | IFM_10_T: return 0x0021;
	case IFM_ETHER | IFM_10_T | IFM_FDX: return 0x0041;
	case IFM_ETHER | IFM_100_TX: return 0x0081;
	case IFM_ETHER | IFM_100_TX | IFM_FDX: return 0x0101;
	case IFM_ETHER | IFM_100_T4: return 0x0201;
	default: return 0;
	}
}

int
ether_mediachange(struct ifnet *ifp)
{
	// The cast works only while the ifnet is the first member of ethercom.
	struct ethercom *ec = (struct ethercom *)ifp;
	KASSERT(ec->ec_mii != nullptr);
	// Nothing is programmed while the interface is down, and that is no error.
	if (!(ifp->if_flags & IFF_UP))
		return 0;
	int rv = mii_mediachg(ec->ec_mii);
	// ENXIO only says that a PHY is deactivated, which should not make the media change fail.
	return rv == ENXIO ? 0 : rv;
}

void
ether_mediastatus(struct ifnet *ifp, struct ifmediareq *ifmr)
{
	struct ethercom *ec = (struct ethercom *)ifp;
	struct mii_data *mii = ec->ec_mii;
	KASSERT(mii != nullptr);
	// Poll first, so the copied values are fresh and not those of the last tick.
	mii_pollstat(mii);
	ifmr->ifm_active = mii->mii_media_active;
	ifmr->ifm_status = mii->mii_media_status;
}

int
mii_print(void *aux, const char *pnp)
{
	struct mii_attach_args *ma = (struct mii_attach_args *)aux;
	// Autoconf passes the parent's name only when no driver took the PHY; the IDs are then printed
	// to tell what was found.
	if (pnp != nullptr)
		aprint_normal("OUI 0x%06x model 0x%04x rev %d at %s",
		    (unsigned)mii_oui(ma->mii_id1, ma->mii_id2), MII_MODEL(ma->mii_id2),
		    MII_REV(ma->mii_id2), pnp);
	aprint_normal(" phy %d", ma->mii_phyno);
	return UNCONF;
}
