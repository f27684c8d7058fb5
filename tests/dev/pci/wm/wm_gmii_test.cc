// The copper link on parts without a PHY driver to take their PHY: the
// media list, the MAC's forced speed on old parts, the status change the
// PHY drivers call, and the registered interface and its detachment.
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/mbuf.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "dev/mii/miivar.h"
#include "dev/pci/if_wmreg.h"
#include "dev/pci/if_wmvar.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/dev/pci/wm/wm_env.h"

namespace {

struct wm_softc *
attached(unsigned product, unsigned kind = TWM_UWIRE, int addrbits = 6)
{
	static bool booted;
	if (!booted)
		twm_boot();
	booted = true;
	struct wm_softc *sc = twm_attach_make(product, kind, addrbits);
	KT_EXPECT_EQ(twm_attach_run(), 0);
	twm_console_reset();
	return sc;
}


} // namespace

KTEST(wm_gmii, no_phy_leaves_media_none)
{
	static const struct {
		unsigned product, kind;
		int addrbits;
		int chip;
	} cases[] = {
		{0x1004, TWM_UWIRE, 6, WM_CHIP_82543},
		{0x100e, TWM_UWIRE, 6, WM_CHIP_82540},
		{0x1076, TWM_SPI, 8, WM_CHIP_82541_2},
	};
	for (const auto &c : cases) {
		struct wm_softc *sc = attached(c.product, c.kind, c.addrbits);
		KT_EXPECT_EQ(sc->sc_chip, c.chip);
		KT_EXPECT(sc->sc_flags & WM_FLAG_HAS_MII);
		KT_EXPECT_EQ(sc->sc_tipg, 0x00602008u);
		KT_EXPECT_EQ(sc->sc_phy_kind, (int)WMPHY_NONE);
		KT_EXPECT(LIST_FIRST(&sc->sc_mii.mii_phys) == nullptr);
		const struct ifmedia_entry *cur = sc->sc_mii.mii_media.ifm_cur;
		KT_ASSERT(cur != nullptr);
		KT_EXPECT_EQ(cur->ifm_media, IFM_ETHER | IFM_NONE);
		// The last resort probes through the paged path.
		KT_EXPECT(sc->sc_mii.mii_readreg == wm_gmii_bm_readreg);
		KT_EXPECT(sc->sc_mii.mii_statchg == wm_gmii_statchg);
		KT_EXPECT(sc->sc_ctrl & CTRL_SLU);
		KT_EXPECT(twm_last_write(WMREG_CTRL) & CTRL_SLU);
		KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
	}
}

KTEST(wm_gmii, fixed_media_force_the_speed_of_old_parts)
{
	static const struct {
		unsigned product;
		int media;
		uint32_t set, clear;
	} cases[] = {
		{0x1004, IFM_ETHER | IFM_100_TX | IFM_FDX,
		 CTRL_FRCSPD | CTRL_FRCFDX | CTRL_FD | CTRL_SPEED_100 | CTRL_SLU,
		 CTRL_ASDE | CTRL_SPEED_1000},
		{0x1004, IFM_ETHER | IFM_1000_T, CTRL_FRCSPD | CTRL_FRCFDX | CTRL_SPEED_1000,
		 CTRL_FD | CTRL_ASDE},
		{0x1004, IFM_ETHER | IFM_10_T, CTRL_FRCSPD | CTRL_FRCFDX, CTRL_SPEED_MASK | CTRL_FD},
		// Later parts leave the speed to the PHY's link.
		{0x100e, IFM_ETHER | IFM_100_TX | IFM_FDX, CTRL_SLU,
		 CTRL_FRCSPD | CTRL_FRCFDX | CTRL_SPEED_MASK | CTRL_FD},
	};
	for (const auto &c : cases) {
		struct wm_softc *sc = attached(c.product);
		struct ifnet *ifp = &sc->sc_ethercom.ec_if;
		sc->sc_ctrl |= CTRL_ASDE | CTRL_SPEED_1000 | CTRL_FRCSPD;
		ifmedia_add(&sc->sc_mii.mii_media, c.media, 0, nullptr);
		ifmedia_set(&sc->sc_mii.mii_media, c.media);
		ifp->if_flags |= IFF_UP;
		KT_EXPECT_EQ(wm_gmii_mediachange(ifp), 0);
		// The PHY reset after it on old parts forces speed and duplex too.
		KT_EXPECT_EQ(sc->sc_ctrl & (c.set | c.clear), c.set);
		KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
	}
}

KTEST(wm_gmii, the_status_change_follows_the_negotiated_link)
{
	constexpr int FLOW = IFM_FLOW | IFM_ETH_TXPAUSE | IFM_ETH_RXPAUSE;
	static const struct {
		int active;
		uint32_t ctrl_fc;
		uint32_t cold;
		bool xone;
	} cases[] = {
		{IFM_ETHER | IFM_1000_T | IFM_FDX | FLOW, CTRL_TFCE | CTRL_RFCE, 0x40, true},
		{IFM_ETHER | IFM_100_TX | IFM_FDX | IFM_FLOW | IFM_ETH_RXPAUSE, CTRL_RFCE, 0x40, false},
		{IFM_ETHER | IFM_100_TX | IFM_FDX | IFM_FLOW | IFM_ETH_TXPAUSE, CTRL_TFCE, 0x40, true},
		{IFM_ETHER | IFM_10_T, 0, 0x200, false},
	};
	for (const auto &c : cases) {
		struct wm_softc *sc = attached(0x100e);
		struct mii_data *mii = &sc->sc_mii;
		ifmedia_add(&mii->mii_media, IFM_ETHER | IFM_AUTO, 0, nullptr);
		ifmedia_set(&mii->mii_media, IFM_ETHER | IFM_AUTO);
		sc->sc_ctrl |= CTRL_TFCE | CTRL_RFCE;
		sc->sc_fcrtl = 0x4000 | FCRTL_XONE;
		sc->sc_tctl = 0x010400fa;
		mii->mii_media_active = c.active;
		wm_gmii_statchg(sc->sc_dev);
		KT_EXPECT_EQ(sc->sc_ctrl & (CTRL_TFCE | CTRL_RFCE), c.ctrl_fc);
		KT_EXPECT_EQ(twm_last_write(WMREG_CTRL), (int64_t)sc->sc_ctrl);
		KT_EXPECT_EQ(twm_last_write(WMREG_TCTL),
		    (int64_t)((0x010400fau & ~TCTL_COLD_MASK) | c.cold << TCTL_COLD_SHIFT));
		KT_EXPECT_EQ((twm_last_write(WMREG_FCRTL) & FCRTL_XONE) != 0, c.xone);
		// The pause bits move from the active word into the record.
		KT_EXPECT_EQ(sc->sc_flow_media, c.active & FLOW);
		KT_EXPECT_EQ(mii->mii_media_active & FLOW, 0);
		struct ifmediareq ifmr;
		memset(&ifmr, 0, sizeof(ifmr));
		wm_gmii_mediastatus(&sc->sc_ethercom.ec_if, &ifmr);
		KT_EXPECT_EQ(ifmr.ifm_active & FLOW, c.active & FLOW);
	}
}

KTEST(wm_gmii, the_interface_registers_and_detaches)
{
	struct wm_softc *sc = attached(0x1076, TWM_SPI, 8);
	const int live = twm_dma_live();
	KT_EXPECT_GT(live, 0);
	KT_EXPECT_EQ(twm_intr_live(), 1);
	wm_attach_ifnet(sc);
	struct ifnet *ifp = ifunit("wm0");
	KT_ASSERT(ifp == &sc->sc_ethercom.ec_if);
	KT_EXPECT(ifp->if_start == wm_start);
	KT_EXPECT(ifp->if_watchdog == wm_watchdog);
	KT_EXPECT(ifp->if_init == wm_init);
	KT_EXPECT_EQ(ifp->if_snd.ifq_maxlen, 256);
	KT_EXPECT_EQ(ifp->if_flags & (IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST),
	    IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST);
	// Up through the interface's own handler, then a frame out.
	KT_EXPECT_EQ(ifp->if_init(ifp), 0);
	KT_EXPECT(ifp->if_flags & IFF_RUNNING);
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 60;
	IF_ENQUEUE(&ifp->if_snd, m);
	ifp->if_start(ifp);
	KT_EXPECT_EQ(twm_last_write(WMREG_TDT), 1);
	KT_EXPECT_EQ(wm_detach(sc->sc_dev, 0), 0);
	KT_EXPECT(ifunit("wm0") == nullptr);
	KT_EXPECT_EQ(twm_dma_live(), 0);
	KT_EXPECT_EQ(twm_intr_live(), 0);
	KT_EXPECT_EQ(twm_last_write(WMREG_TCTL), 0);
	KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
}

// An 80003 also sets the half-duplex control of the Kumeran interface and
// the inter-packet gap by the speed: gigabit 0 and 0x00700808, slower 4
// and 0x00700809.
KTEST(wm_gmii, an_80003_times_its_gap_by_the_speed)
{
	static const struct {
		int active;
		uint32_t kmrn, tipg;
	} cases[] = {
		{IFM_ETHER | IFM_1000_T | IFM_FDX, 0x00100000, 0x00700808},
		{IFM_ETHER | IFM_100_TX | IFM_FDX, 0x00100004, 0x00700809},
		{IFM_ETHER | IFM_10_T, 0x00100004, 0x00700809},
	};
	for (const auto &c : cases) {
		struct wm_softc *sc = attached(0x100e);
		sc->sc_chip = WM_CHIP_80003;
		const int64_t from = twm_get(TWM_WRITES);
		sc->sc_mii.mii_media_active = c.active;
		wm_gmii_statchg(sc->sc_dev);
		KT_EXPECT_EQ(twm_last_write(WMREG_KUMCTRLSTA, from), (int64_t)c.kmrn);
		KT_EXPECT_EQ(twm_last_write(WMREG_TIPG, from), (int64_t)c.tipg);
		KT_EXPECT_EQ(sc->sc_tipg, c.tipg);
		// Other chips leave both alone.
		sc->sc_chip = WM_CHIP_82540;
		const int64_t again = twm_get(TWM_WRITES);
		wm_gmii_statchg(sc->sc_dev);
		KT_EXPECT_EQ(twm_last_write(WMREG_KUMCTRLSTA, again), -1);
		KT_EXPECT_EQ(twm_last_write(WMREG_TIPG, again), -1);
	}
}

// A link change on an 82543 with the link up sets the MAC's speed and
// duplex from what the PHY negotiated; a link down, a media of no speed,
// or a later chip leaves CTRL alone.
KTEST(wm_gmii, a_link_change_sets_an_82543s_speed)
{
	static const struct {
		unsigned product;
		bool up;
		int active;
		int64_t ctrl;	// the speed and duplex bits written, or -1
	} cases[] = {
		{0x1004, true, IFM_ETHER | IFM_100_TX | IFM_FDX, CTRL_SPEED_100 | CTRL_FD},
		{0x1004, true, IFM_ETHER | IFM_1000_T | IFM_FDX, CTRL_SPEED_1000 | CTRL_FD},
		{0x1004, true, IFM_ETHER | IFM_10_T, 0},
		{0x1004, true, IFM_ETHER | IFM_NONE, -1},
		{0x1004, false, IFM_ETHER | IFM_100_TX | IFM_FDX, -1},
		{0x100e, true, IFM_ETHER | IFM_100_TX | IFM_FDX, -1},
	};
	for (const auto &c : cases) {
		struct wm_softc *sc = attached(c.product);
		twm_set(TWM_STATUS, c.up ? (uint32_t)STATUS_LU : 0u);
		sc->sc_ctrl |= CTRL_SPEED_1000 | CTRL_FD;
		const uint32_t before = sc->sc_ctrl;
		sc->sc_mii.mii_media_active = c.active;
		const int64_t from = twm_get(TWM_WRITES);
		// No link change: nothing at all.
		wm_gmii_linkintr(sc, 0);
		KT_EXPECT_EQ(twm_get(TWM_WRITES), from);
		wm_gmii_linkintr(sc, ICR_LSC);
		if (c.ctrl < 0) {
			KT_EXPECT_EQ(twm_last_write(WMREG_CTRL, from), -1);
			KT_EXPECT_EQ(sc->sc_ctrl, before);
		} else {
			KT_EXPECT_EQ(twm_last_write(WMREG_CTRL, from),
			    (int64_t)((before & ~(CTRL_SPEED_MASK | CTRL_FD)) | (uint32_t)c.ctrl));
			KT_EXPECT_EQ(sc->sc_ctrl & (CTRL_SPEED_MASK | CTRL_FD), (uint32_t)c.ctrl);
		}
		KT_EXPECT_EQ(twm_console_has("unknown media"), c.active == (IFM_ETHER | IFM_NONE));
		twm_set(TWM_STATUS, 0);
	}
}
