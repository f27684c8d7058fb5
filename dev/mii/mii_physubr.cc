// What PHY drivers share: identification, reset, media selection,
// autonegotiation and its timer, the once-a-second link check, the media
// list and status reporting to the interface.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/pmf.h"
#include "sys/proc.h"
#include "sys/intr.h"
#include "sys/timevar.h"
#include "net/if.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"

static uint32_t
bitrev8(uint32_t b)
{
	uint32_t r = 0;
	for (int i = 0; i < 8; i++)
		if (b & (1u << i))
			r |= 0x80u >> i;
	return r;
}

uint32_t
mii_oui(int id1, int id2)
{
	uint32_t h = ((uint32_t)id1 << 6 | (uint32_t)id2 >> 10) & 0xffffff;
	return bitrev8(h >> 16) << 16 | bitrev8((h >> 8) & 0xff) << 8 | bitrev8(h & 0xff);
}

const struct mii_phydesc *
mii_phy_match(const struct mii_attach_args *ma, const struct mii_phydesc *mpd)
{
	for (; mpd->mpd_name != nullptr; mpd++)
		if (mii_oui(ma->mii_id1, ma->mii_id2) == mpd->mpd_oui &&
		    (uint32_t)MII_MODEL(ma->mii_id2) == mpd->mpd_model)
			return mpd;
	return nullptr;
}

void
mii_phy_reset(struct mii_softc *sc)
{
	int reg = (sc->mii_flags & MIIF_NOISOLATE) ? BMCR_RESET : BMCR_RESET | BMCR_ISO;
	PHY_WRITE(sc, MII_BMCR, reg);
	for (int i = 0; i < 100; i++) {
		reg = PHY_READ(sc, MII_BMCR);
		if (!(reg & BMCR_RESET))
			break;
		delay(1000);
	}
	if (sc->mii_inst != 0 && !(sc->mii_flags & MIIF_NOISOLATE))
		PHY_WRITE(sc, MII_BMCR, reg | BMCR_ISO);
}

static void
mii_phy_auto_timeout(void *arg)
{
	struct mii_softc *sc = (struct mii_softc *)arg;
	if (!device_is_active(sc->mii_dev))
		return;
	int s = splnet();
	sc->mii_flags &= ~MIIF_DOINGAUTO;
	(void)(*sc->mii_funcs->pf_service)(sc, sc->mii_pdata, MII_POLLSTAT);
	splx(s);
}

static bool
gig_ext(const struct mii_softc *sc)
{
	return (sc->mii_flags & MIIF_HAVE_GTCR) &&
	    (sc->mii_extcapabilities & (EXTSR_1000THDX | EXTSR_1000TFDX));
}

int
mii_phy_auto(struct mii_softc *sc, int wait)
{
	struct mii_data *mii = sc->mii_pdata;
	struct ifmedia_entry *ife = mii->mii_media.ifm_cur;
	if (!(sc->mii_flags & MIIF_DOINGAUTO)) {
		if (sc->mii_flags & MIIF_IS_1000X) {
			int anar = 0;
			if (sc->mii_extcapabilities & EXTSR_1000XFDX)
				anar |= 0x0020;
			if (sc->mii_extcapabilities & EXTSR_1000XHDX)
				anar |= 0x0040;
			if (sc->mii_flags & MIIF_DOPAUSE)
				anar |= 0x0C00;
			PHY_WRITE(sc, MII_ANAR, anar);
		} else {
			int anar = ((sc->mii_capabilities & BMSR_MEDIAMASK) >> 6) | 0x0001;
			if (sc->mii_flags & MIIF_DOPAUSE) {
				anar |= ANAR_PAUSE_SYM;
				if (gig_ext(sc))
					anar |= ANAR_PAUSE_ASYM;
			}
			if (ife != nullptr && IFM_SUBTYPE(ife->ifm_media) == IFM_1000_T)
				anar &= ~0x03E0;
			PHY_WRITE(sc, MII_ANAR, anar);
			if (sc->mii_flags & MIIF_HAVE_GTCR) {
				int gtcr = 0;
				if (sc->mii_extcapabilities & EXTSR_1000TFDX)
					gtcr |= GTCR_ADV_1000TFDX;
				if (sc->mii_extcapabilities & EXTSR_1000THDX)
					gtcr |= GTCR_ADV_1000THDX;
				PHY_WRITE(sc, MII_100T2CR, gtcr);
			}
		}
		PHY_WRITE(sc, MII_BMCR, BMCR_AUTOEN | BMCR_STARTNEG);
	}
	if (wait) {
		for (int i = 0; i < 500; i++) {
			if (PHY_READ(sc, MII_BMSR) & BMSR_ACOMP)
				return 0;
			delay(1000);
		}
		return EIO;
	}
	if (sc->mii_flags & MIIF_AUTOTSLEEP) {
		sc->mii_flags |= MIIF_DOINGAUTO;
		tsleep(&sc->mii_flags, 22, "miiaut", hz >> 1);
		mii_phy_auto_timeout(sc);
		return EJUSTRETURN;
	}
	if (sc->mii_flags & MIIF_DOINGAUTO)
		return EJUSTRETURN;
	sc->mii_flags |= MIIF_DOINGAUTO;
	callout_reset(&sc->mii_nway_ch, hz >> 1, mii_phy_auto_timeout, sc);
	return EJUSTRETURN;
}

void
mii_phy_setmedia(struct mii_softc *sc)
{
	struct mii_data *mii = sc->mii_pdata;
	struct ifmedia_entry *ife = mii->mii_media.ifm_cur;
	if (IFM_SUBTYPE(ife->ifm_media) == IFM_AUTO) {
		int bmcr = PHY_READ(sc, MII_BMCR);
		if (!(bmcr & BMCR_AUTOEN) || (sc->mii_flags & (MIIF_FORCEANEG | MIIF_DOPAUSE)))
			(void)mii_phy_auto(sc, 1);
		return;
	}
	int idx = ife->ifm_data;
	if (idx < 0 || idx >= MII_NMEDIA)
		return;
	int bmcr = mii_media_table[idx].mm_bmcr;
	int anar = mii_media_table[idx].mm_anar;
	int gtcr = mii_media_table[idx].mm_gtcr;
	int user = mii->mii_media.ifm_media;
	if (user & IFM_ETH_MASTER) {
		if (IFM_SUBTYPE(ife->ifm_media) != IFM_1000_T)
			panic("mii_phy_setmedia: MASTER on wrong media");
		gtcr |= 0x1800;
	}
	if (user & IFM_FLOW) {
		if (sc->mii_flags & MIIF_IS_1000X) {
			anar |= 0x0C00;
		} else {
			anar |= ANAR_PAUSE_SYM;
			if (gig_ext(sc))
				anar |= ANAR_PAUSE_ASYM;
		}
	}
	if (ife->ifm_media & IFM_LOOP)
		bmcr |= BMCR_LOOP;
	PHY_WRITE(sc, MII_ANAR, anar);
	if (sc->mii_flags & MIIF_HAVE_GTCR)
		PHY_WRITE(sc, MII_100T2CR, gtcr);
	if (IFM_SUBTYPE(ife->ifm_media) == IFM_1000_T)
		(void)mii_phy_auto(sc, 0);
	else
		PHY_WRITE(sc, MII_BMCR, bmcr);
}

int
mii_phy_tick(struct mii_softc *sc)
{
	struct mii_data *mii = sc->mii_pdata;
	struct ifmedia_entry *ife = mii->mii_media.ifm_cur;
	if (!(mii->mii_ifp->if_flags & IFF_UP))
		return EJUSTRETURN;
	int sub = IFM_SUBTYPE(ife->ifm_media);
	if (sub != IFM_AUTO && sub != IFM_1000_T)
		return 0;
	int reg = PHY_READ(sc, MII_BMSR);
	reg |= PHY_READ(sc, MII_BMSR);
	if (reg & BMSR_LINK)
		return 0;
	if (++sc->mii_ticks <= sc->mii_anegticks)
		return EJUSTRETURN;
	sc->mii_ticks = 0;
	(*sc->mii_funcs->pf_reset)(sc);
	return mii_phy_auto(sc, 0) == EJUSTRETURN ? EJUSTRETURN : 0;
}

void
mii_phy_down(struct mii_softc *sc)
{
	if (sc->mii_flags & MIIF_DOINGAUTO) {
		sc->mii_flags &= ~MIIF_DOINGAUTO;
		callout_stop(&sc->mii_nway_ch);
	}
}

void
mii_phy_status(struct mii_softc *sc)
{
	(*sc->mii_funcs->pf_status)(sc);
}

void
mii_phy_update(struct mii_softc *sc, int cmd)
{
	struct mii_data *mii = sc->mii_pdata;
	int active = mii->mii_media_active, status = mii->mii_media_status;
	if (sc->mii_media_active == active && sc->mii_media_status == status &&
	    cmd != MII_MEDIACHG)
		return;
	int s = splnet();
	int state = !(status & IFM_AVALID) ? LINK_STATE_UNKNOWN
	    : (status & IFM_ACTIVE) ? LINK_STATE_UP : LINK_STATE_DOWN;
	if_link_state_change(mii->mii_ifp, state);
	splx(s);
	mii->mii_ifp->if_baudrate = ifmedia_baudrate(active);
	(*mii->mii_statchg)(device_parent(sc->mii_dev));
	sc->mii_media_active = active;
	sc->mii_media_status = status;
}

void
mii_phy_add_media(struct mii_softc *sc)
{
	struct mii_data *mii = sc->mii_pdata;
	const char *sep = "";
	bool fdx = false;
	int inst = sc->mii_inst;
#define ADD(m, d, s)                                                         \
	do {                                                                 \
		ifmedia_add(&mii->mii_media, (m) | (inst << IFM_IMASK_SHIFT), (d), nullptr); \
		if ((s) != nullptr) {                                        \
			aprint_normal("%s%s", sep, (const char *)(s));       \
			sep = ", ";                                          \
		}                                                            \
	} while (0)
	if (!(sc->mii_flags & MIIF_NOISOLATE))
		ADD(IFM_ETHER | IFM_NONE, 0, (const char *)nullptr);
	if (sc->mii_flags & MIIF_IS_HPNA) {
		if (sc->mii_capabilities & 0x0800)
			ADD(IFM_ETHER | IFM_HPNA_1, 1, "HomePNA1");
	} else {
		if (sc->mii_capabilities & 0x0800)
			ADD(IFM_ETHER | IFM_10_T, 1, "10baseT");
		if (sc->mii_capabilities & 0x1000) {
			ADD(IFM_ETHER | IFM_10_T | IFM_FDX, 2, "10baseT-FDX");
			fdx = true;
		}
		if (sc->mii_capabilities & 0x2000)
			ADD(IFM_ETHER | IFM_100_TX, 4, "100baseTX");
		if (sc->mii_capabilities & 0x4000) {
			ADD(IFM_ETHER | IFM_100_TX | IFM_FDX, 5, "100baseTX-FDX");
			fdx = true;
		}
		if (sc->mii_capabilities & 0x8000)
			ADD(IFM_ETHER | IFM_100_T4, 3, "100baseT4");
		int ext = sc->mii_extcapabilities;
		if (ext & EXTSR_MEDIAMASK) {
			if (ext & EXTSR_1000XHDX) {
				sc->mii_anegticks = 10;
				sc->mii_flags |= MIIF_IS_1000X;
				ADD(IFM_ETHER | IFM_1000_SX, 6, "1000baseSX");
			}
			if (ext & EXTSR_1000XFDX) {
				sc->mii_anegticks = 10;
				sc->mii_flags |= MIIF_IS_1000X;
				ADD(IFM_ETHER | IFM_1000_SX | IFM_FDX, 7, "1000baseSX-FDX");
				fdx = true;
			}
			if (ext & EXTSR_1000THDX) {
				sc->mii_anegticks = 10;
				sc->mii_flags |= MIIF_HAVE_GTCR;
				mii->mii_media.ifm_mask |= IFM_ETH_MASTER;
				ADD(IFM_ETHER | IFM_1000_T, 8, "1000baseT");
			}
			if (ext & EXTSR_1000TFDX) {
				sc->mii_anegticks = 10;
				sc->mii_flags |= MIIF_HAVE_GTCR;
				mii->mii_media.ifm_mask |= IFM_ETH_MASTER;
				ADD(IFM_ETHER | IFM_1000_T | IFM_FDX, 9, "1000baseT-FDX");
				fdx = true;
			}
		}
		if (sc->mii_capabilities & BMSR_ANEG)
			ADD(IFM_ETHER | IFM_AUTO, MII_MEDIA_AUTO, "auto");
		if (fdx && (sc->mii_flags & MIIF_DOPAUSE))
			mii->mii_media.ifm_mask |= IFM_FLOW | IFM_ETH_TXPAUSE | IFM_ETH_RXPAUSE;
	}
#undef ADD
	if (!pmf_device_register1(sc->mii_dev, nullptr, mii_phy_resume, nullptr)) {
		aprint_normal("\n");
		aprint_error_dev(sc->mii_dev, "couldn't establish power handler");
	}
}

void
mii_phy_delete_media(struct mii_softc *sc)
{
	ifmedia_delete_instance(&sc->mii_pdata->mii_media, (u_int)sc->mii_inst);
}

int
mii_phy_flowstatus(struct mii_softc *sc)
{
	if (!(sc->mii_flags & MIIF_DOPAUSE))
		return 0;
	int anar = PHY_READ(sc, MII_ANAR), lpar = PHY_READ(sc, MII_ANLPAR);
	bool ls = anar & ANAR_PAUSE_SYM, la = anar & ANAR_PAUSE_ASYM;
	bool ps = lpar & ANAR_PAUSE_SYM, pa = lpar & ANAR_PAUSE_ASYM;
	if (ls && ps)
		return IFM_FLOW | IFM_ETH_TXPAUSE | IFM_ETH_RXPAUSE;
	if (!ls && la)
		return ps && pa ? IFM_FLOW | IFM_ETH_TXPAUSE : 0;
	if (ls && la && !ps && pa)
		return IFM_FLOW | IFM_ETH_RXPAUSE;
	return 0;
}

bool
mii_phy_resume(device_t dev, const pmf_qual_t *)
{
	struct mii_softc *sc = (struct mii_softc *)device_private(dev);
	(*sc->mii_funcs->pf_reset)(sc);
	return (*sc->mii_funcs->pf_service)(sc, sc->mii_pdata, MII_MEDIACHG) == 0;
}

int
mii_phy_detach(device_t self, int)
{
	struct mii_softc *sc = (struct mii_softc *)device_private(self);
	if (sc->mii_flags & MIIF_DOINGAUTO)
		callout_halt(&sc->mii_nway_ch, nullptr);
	callout_destroy(&sc->mii_nway_ch);
	mii_phy_delete_media(sc);
	LIST_REMOVE(sc, mii_list);
	return 0;
}

int
mii_phy_activate(device_t, devact_t act)
{
	return act == DVACT_DEACTIVATE ? 0 : EOPNOTSUPP;
}

void
mii_phy_attach_common(struct mii_softc *sc, device_t self, const struct mii_attach_args *ma,
    const struct mii_phy_funcs *funcs, int flags, bool gigabit)
{
	struct mii_data *mii = ma->mii_data;
	sc->mii_dev = self;
	sc->mii_inst = mii->mii_instance;
	sc->mii_phy = ma->mii_phyno;
	sc->mii_funcs = funcs;
	sc->mii_pdata = mii;
	sc->mii_flags = flags;
	sc->mii_anegticks = 5;
	(*funcs->pf_reset)(sc);
	sc->mii_capabilities = PHY_READ(sc, MII_BMSR) & ma->mii_capmask;
	if (gigabit && (sc->mii_capabilities & BMSR_EXTSTAT))
		sc->mii_extcapabilities = PHY_READ(sc, MII_EXTSR);
	aprint_normal("%s: ", device_xname(self));
	if ((sc->mii_capabilities & BMSR_MEDIAMASK) ||
	    (sc->mii_extcapabilities & EXTSR_MEDIAMASK))
		mii_phy_add_media(sc);
	else
		aprint_error("no media present");
	aprint_normal("\n");
}

void
mii_phy_std_attach(device_t self, const struct mii_attach_args *ma,
    const struct mii_phydesc *table, const struct mii_phy_funcs *funcs, bool gigabit)
{
	struct mii_softc *sc = (struct mii_softc *)device_private(self);
	const struct mii_phydesc *mpd = mii_phy_match(ma, table);
	aprint_naive(": Media interface\n");
	aprint_normal(": %s, rev. %d\n", mpd->mpd_name, MII_REV(ma->mii_id2));
	mii_phy_attach_common(sc, self, ma, funcs, ma->mii_flags, gigabit);
}

int
mii_phy_std_service(struct mii_softc *sc, struct mii_data *mii, int cmd, bool tick_auto_only)
{
	struct ifmedia_entry *ife = mii->mii_media.ifm_cur;
	const bool selected = (int)IFM_INST(ife->ifm_media) == sc->mii_inst;
	switch (cmd) {
	case MII_POLLSTAT:
		if (!selected)
			return 0;
		break;
	case MII_MEDIACHG:
		if (!selected) {
			PHY_WRITE(sc, MII_BMCR, PHY_READ(sc, MII_BMCR) | BMCR_ISO);
			return 0;
		}
		if (mii->mii_ifp->if_flags & IFF_UP)
			mii_phy_setmedia(sc);
		break;
	case MII_TICK:
		if (!selected)
			return 0;
		if (tick_auto_only && IFM_SUBTYPE(ife->ifm_media) != IFM_AUTO)
			return 0;
		if (mii_phy_tick(sc) == EJUSTRETURN)
			return 0;
		break;
	case MII_DOWN:
		mii_phy_down(sc);
		return 0;
	default:
		break;
	}
	mii_phy_status(sc);
	mii_phy_update(sc, cmd);
	return 0;
}

bool
mii_phy_status_frame(struct mii_softc *sc, bool link)
{
	struct mii_data *mii = sc->mii_pdata;
	mii->mii_media_status = IFM_AVALID;
	mii->mii_media_active = IFM_ETHER;
	if (link)
		mii->mii_media_status |= IFM_ACTIVE;
	const int bmcr = PHY_READ(sc, MII_BMCR);
	if (bmcr & BMCR_ISO) {
		mii->mii_media_active |= IFM_NONE;
		mii->mii_media_status = 0;
		return false;
	}
	if (bmcr & BMCR_LOOP)
		mii->mii_media_active |= IFM_LOOP;
	if (!(bmcr & BMCR_AUTOEN)) {
		mii->mii_media_active = mii->mii_media.ifm_cur->ifm_media;
		return false;
	}
	return true;
}
