// The Intel gigabit Ethernet driver's copper link: the PHY's reset, its
// attachment through the access path of the chip, the media the MII layer
// offers, and the MAC kept in step with what the PHY negotiated.
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"
#include "dev/pci/if_wmreg.h"
#include "dev/pci/if_wmvar.h"

namespace {

// HV registers as the paged path encodes them: page << 5 | register.
enum : int {
	// With no page part, 25 means register 25 of page 0. For a paged one, 769 << 5 is 0x6020, and
	// register 16 makes it 0x6030.
	HV_OEM_BITS = 25,
	HV_KMRN_MODE_CTRL = 0x6030,	// page 769, register 16
	HV_KMRN_MDIO_SLOW = 0x0400,
	HV_K1_CONFIG = 0x6053,		// page 770, register 19
	IGP3_KMRN_DIAG = 0x6053,	// the same place on the IGP-3
	HV_82578_SPEED_WA = 0x6110,	// page 776, register 16
	HV_WUC = 800 << 5 | 1,
	HV_82578_REG105 = 3 << 5 | 9,
	HV_82578_REG94 = 2 << 5 | 30,
	// The three offsets go to wm_kmrn_readreg and wm_kmrn_writereg, not through the paged path;
	// the names after them are bit masks.
	KUMCTRLSTA_OFFSET_DIAG = 3,
	KUMCTRLSTA_OFFSET_K1_CONFIG = 7,
	KUMCTRLSTA_OFFSET_HD_CTRL = 0x10,
	KUMCTRLSTA_K1_ENABLE = 0x0002,
	KUMCTRLSTA_DIAG_NELPBK = 0x1000,
	IGP3_KMRN_DIAG_PCS_LOCK_LOSS = 0x0002,
	PHY_CTRL_GBE_DISABLE = 0x0018,
};

// The two 80003 values differ only in the lowest byte, 8 against 9, and wm_gmii_statchg switches
// between them as the link speed changes.
constexpr uint32_t TIPG_80003 = 0x00700808, TIPG_80003_10_100 = 0x00700809,
		   TIPG_DEFAULT = 0x00602008;

struct wm_softc *
softc(struct ifnet *ifp)
{
	return (struct wm_softc *)ifp->if_softc;
}

bool
is_old_mii(int c)
{
	return c <= WM_CHIP_82543;
}

struct access_pair {
	mii_readreg_t	rd;
	mii_writereg_t	wr;
};

// The product rows first, then SGMII, then the chip types.
access_pair
choose_access(struct wm_softc *sc, int product)
{
	const int c = sc->sc_chip;
	// A product match wins over the flag and chip tests below. It also records the PHY kind, by
	// which wm_gmii_reset picks its workarounds, so this choice has to come before the first
	// reset.
	switch (product) {
	case 0x10cc: case 0x10cd: case 0x10ce: case 0x10de: case 0x10df: case 0x10e5:
		sc->sc_phy_kind = WMPHY_BM;
		return {wm_gmii_bm_readreg, wm_gmii_bm_writereg};
	case 0x10ea: case 0x10eb:
		sc->sc_phy_kind = WMPHY_82577;
		return {wm_gmii_hv_readreg, wm_gmii_hv_writereg};
	case 0x10ef: case 0x10f0:
		sc->sc_phy_kind = WMPHY_82578;
		return {wm_gmii_hv_readreg, wm_gmii_hv_writereg};
	case 0x1502: case 0x1503:
		sc->sc_phy_kind = WMPHY_82579;
		return {wm_gmii_hv_readreg, wm_gmii_hv_writereg};
	}
	if (sc->sc_flags & WM_FLAG_SGMII)
		return {wm_sgmii_readreg, wm_sgmii_writereg};
	if (c >= WM_CHIP_80003)
		return {wm_gmii_i80003_readreg, wm_gmii_i80003_writereg};
	// These chips would also pass the open-ended 82544 test below, so they have to be picked out
	// before it.
	if (c == WM_CHIP_82580 || c == WM_CHIP_82580ER || c == WM_CHIP_I350) {
		sc->sc_phy_kind = WMPHY_82580;
		return {wm_gmii_82580_readreg, wm_gmii_82580_writereg};
	}
	if (c >= WM_CHIP_82544)
		return {wm_gmii_i82544_readreg, wm_gmii_i82544_writereg};
	return {wm_gmii_i82543_readreg, wm_gmii_i82543_writereg};
}

void
probe_phys(struct wm_softc *sc)
{
	struct mii_data *mii = &sc->sc_mii;
	const int c = sc->sc_chip;
	if (!wm_is_82575_family(c)) {
		mii_attach(sc->sc_dev, mii, (int)0xffffffff, -1, -1, MIIF_DOPAUSE);
		return;
	}
	// Without SGMII only PHY address 1 is probed, whereas the -1 used for the other chips scans
	// every address.
	if (!(sc->sc_flags & WM_FLAG_SGMII)) {
		mii_attach(sc->sc_dev, mii, (int)0xffffffff, 1, -1, MIIF_DOPAUSE);
		return;
	}
	// The SGMII PHY answers on the I2C line only with the external
	// MDIO pins released.
	const uint32_t ext = CSR_READ(sc, WMREG_CTRL_EXT);
	// The STATUS read that follows pushes this write out to the chip, so the 300 ms wait counts
	// from the moment the pins change.
	CSR_WRITE(sc, WMREG_CTRL_EXT, ext & ~0x80u);
	(void)CSR_READ(sc, WMREG_STATUS);
	delay(300 * 1000);
	for (int phy = 1; phy < 8; phy++)
		mii_attach(sc->sc_dev, mii, (int)0xffffffff, phy, -1, MIIF_DOPAUSE);
	// Puts back the whole register as it was read before the probe, whether or not a PHY answered.
	CSR_WRITE(sc, WMREG_CTRL_EXT, ext);
}

// Takes the lock that guards the PHY on this chip and returns 0 once it is held. The ICH test
// comes first so that the range tests see only the other chips. Types from the 82542 up to just
// below the 82571 have no lock and succeed at once.
int
take_reset_ownership(struct wm_softc *sc)
{
	const int c = sc->sc_chip;
	if (wm_is_ich(c))
		return wm_get_swfwhw_semaphore(sc);
	if (c >= WM_CHIP_82575)	// the 82575 family and the 80003
		return wm_get_swfw_semaphore(sc, swfwphysem[sc->sc_lan_function]);
	if (c >= WM_CHIP_82571)
		return wm_get_swsm_semaphore(sc);
	if (c >= WM_CHIP_82542_2_0)
		return 0;
	panic("%s: %s: unknown type\n", device_xname(sc->sc_dev), __func__);
}

// Must mirror take_reset_ownership branch for branch, or it would release a lock that was not the
// one taken. Chips below the 82571 match no branch, as they took nothing.
void
put_reset_ownership(struct wm_softc *sc)
{
	const int c = sc->sc_chip;
	if (wm_is_ich(c))
		wm_put_swfwhw_semaphore(sc);
	else if (c >= WM_CHIP_82575)
		wm_put_swfw_semaphore(sc, swfwphysem[sc->sc_lan_function]);
	else if (c >= WM_CHIP_82571)
		wm_put_swsm_semaphore(sc);
}

int
link_speed_bits(int active)
{
	switch (IFM_SUBTYPE(active)) {
	case IFM_10_T: return (int)CTRL_SPEED_10;
	case IFM_100_TX: return (int)CTRL_SPEED_100;
	case IFM_1000_T: return (int)CTRL_SPEED_1000;
	}
	// Zero cannot signal failure here, because it is also what the speed field holds for 10 Mb/s;
	// callers test for a negative value.
	return -1;
}

} // namespace

// Reads the register first so that its other bits survive. Setting the bit again changes nothing,
// so both the reset and the probe's retry can call this.
void
wm_set_mdio_slow_mode_hv(struct wm_softc *sc)
{
	const int v = wm_gmii_hv_readreg(sc->sc_dev, 1, HV_KMRN_MODE_CTRL);
	wm_gmii_hv_writereg(sc->sc_dev, 1, HV_KMRN_MODE_CTRL, v | HV_KMRN_MDIO_SLOW);
}

// With link, K1 is turned off whatever sc_k1_enable says; without link it goes back to that
// setting. wm_gmii_reset passes 1, so K1 stays off until wm_gmii_linkintr reports the real link
// state.
void
wm_k1_gig_workaround_hv(struct wm_softc *sc, int link)
{
	int k1 = sc->sc_k1_enable;
	if (link) {
		k1 = 0;
		wm_gmii_hv_writereg(sc->sc_dev, 1, HV_K1_CONFIG, 0x0100);
	} else {
		wm_gmii_hv_writereg(sc->sc_dev, 1, HV_K1_CONFIG, 0x4100);
	}
	int kcfg = wm_kmrn_readreg(sc, KUMCTRLSTA_OFFSET_K1_CONFIG);
	kcfg = k1 ? kcfg | KUMCTRLSTA_K1_ENABLE : kcfg & ~KUMCTRLSTA_K1_ENABLE;
	wm_kmrn_writereg(sc, KUMCTRLSTA_OFFSET_K1_CONFIG, kcfg);
	delay(20);

	// Both registers are saved, the MAC is briefly forced with its speed bits cleared, and then
	// the saved values go back. Each delay lets the chip settle before the next step.
	const uint32_t ctrl = CSR_READ(sc, WMREG_CTRL), ext = CSR_READ(sc, WMREG_CTRL_EXT);
	CSR_WRITE(sc, WMREG_CTRL, (ctrl & ~CTRL_SPEED_MASK) | CTRL_FRCSPD);
	CSR_WRITE(sc, WMREG_CTRL_EXT, ext | CTRL_EXT_SPD_BYPS);
	delay(20);
	CSR_WRITE(sc, WMREG_CTRL, ctrl);
	CSR_WRITE(sc, WMREG_CTRL_EXT, ext);
	delay(20);
}

// Resets the PHY while holding its lock, waits for the chip's configuration to finish, and on ICH
// chips applies the PHY settings again. The type and PHY kind must be known by then, as they
// choose the steps.
void
wm_gmii_reset(struct wm_softc *sc)
{
	const int c = sc->sc_chip;
	// Nothing is held when this fails, so there is nothing to release; the PHY is left as it was
	// and the caller is not told.
	if (take_reset_ownership(sc) != 0) {
		aprint_error_dev(sc->sc_dev, "%s: failed to get semaphore\n", "wm_gmii_reset");
		return;
	}
	if (c == WM_CHIP_82543) {
		// Pin 4 holds the PHY in reset while low.
		sc->sc_ctrl |= CTRL_FRCSPD | CTRL_FRCFDX;
		CSR_WRITE(sc, WMREG_CTRL, sc->sc_ctrl);
		uint32_t ext = CSR_READ(sc, WMREG_CTRL_EXT) & ~0xd10u;
		// Makes pin 4 an output driven low, and the write after the 10 ms wait raises it. Each
		// flush gets the write to the chip before the delay begins, so the low pulse is not cut
		// short.
		CSR_WRITE(sc, WMREG_CTRL_EXT, ext | CTRL_EXT_SWDPIO4);
		CSR_WRITE_FLUSH(sc);
		delay(10 * 1000);
		CSR_WRITE(sc, WMREG_CTRL_EXT, ext | CTRL_EXT_SWDPIO4 | CTRL_EXT_SWDPIN4);
		CSR_WRITE_FLUSH(sc);
		delay(150);
		delay(20 * 1000);
	} else if (wm_is_ich(c)) {
		// The reset bit goes into the written value only, not into sc_ctrl. The second write
		// therefore ends the reset, and later writes of sc_ctrl do not start another.
		CSR_WRITE(sc, WMREG_CTRL, sc->sc_ctrl | CTRL_PHY_RESET);
		delay(100);
		CSR_WRITE(sc, WMREG_CTRL, sc->sc_ctrl);
		delay(150);
	} else if (c > WM_CHIP_82543) {
		CSR_WRITE(sc, WMREG_CTRL, sc->sc_ctrl | CTRL_PHY_RESET);
		delay(20 * 1000);
		CSR_WRITE(sc, WMREG_CTRL, sc->sc_ctrl);
		delay(20 * 1000);
	}
	put_reset_ownership(sc);
	wm_get_cfg_done(sc);
	if (!wm_is_ich(c))
		return;

	delay(10 * 1000);
	if (c == WM_CHIP_PCH) {
		if (sc->sc_phy_kind == WMPHY_82577)
			wm_set_mdio_slow_mode_hv(sc);
		if (sc->sc_phy_kind == WMPHY_82578 && sc->sc_revision <= 2) {
			wm_gmii_hv_writereg(sc->sc_dev, 1, HV_82578_REG105, 0x66c0);
			wm_gmii_hv_writereg(sc->sc_dev, 1, HV_82578_REG94, 0xffff);
		}
		// Register 31 selects the page, so this returns the PHY to page 0 after the paged writes
		// above.
		wm_gmii_i82544_writereg(sc->sc_dev, 1, 31, 0);
		wm_k1_gig_workaround_hv(sc, 1);
	} else if (c == WM_CHIP_PCH2) {
		wm_set_mdio_slow_mode_hv(sc);
	}
	if (c == WM_CHIP_PCH || c == WM_CHIP_PCH2) {
		(void)wm_gmii_hv_readreg(sc->sc_dev, 1, HV_WUC);
		int oem = wm_gmii_hv_readreg(sc->sc_dev, 1, HV_OEM_BITS);
		// Clears bits 2 and 6, sets bit 10 and keeps the rest: a reading of 0x0044 is written back
		// as 0x0400.
		oem = (oem & ~0x44) | 0x400;
		wm_gmii_hv_writereg(sc->sc_dev, 1, HV_OEM_BITS, oem);
	}
}

void
wm_gmii_mediainit(struct wm_softc *sc, int product)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	struct mii_data *mii = &sc->sc_mii;
	sc->sc_flags |= WM_FLAG_HAS_MII;
	sc->sc_tipg = sc->sc_chip == WM_CHIP_80003 ? TIPG_80003 : TIPG_DEFAULT;
	sc->sc_ctrl |= CTRL_SLU;
	CSR_WRITE(sc, WMREG_CTRL, sc->sc_ctrl);

	const access_pair ops = choose_access(sc, product);
	mii->mii_ifp = ifp;
	// mii_attach reaches the PHY through these pointers, so they have to be in place before
	// probe_phys runs.
	mii->mii_readreg = ops.rd;
	mii->mii_writereg = ops.wr;
	mii->mii_statchg = wm_gmii_statchg;

	wm_gmii_reset(sc);
	sc->sc_ethercom.ec_mii = mii;
	// PHY drivers add their media to this list as they attach, so it must be set up before the
	// probe.
	ifmedia_init(&mii->mii_media, 0, wm_gmii_mediachange, wm_gmii_mediastatus);

	probe_phys(sc);
	// First retry, for the PCH2 only: the same access functions, with the MDIO bus slowed down.
	if (LIST_FIRST(&mii->mii_phys) == nullptr && sc->sc_chip == WM_CHIP_PCH2) {
		wm_set_mdio_slow_mode_hv(sc);
		mii_attach(sc->sc_dev, mii, (int)0xffffffff, -1, -1, MIIF_DOPAUSE);
	}
	// Last retry, for any chip: scan again through the BM access functions. They stay installed
	// afterwards, even when no PHY answers.
	if (LIST_FIRST(&mii->mii_phys) == nullptr) {
		mii->mii_readreg = wm_gmii_bm_readreg;
		mii->mii_writereg = wm_gmii_bm_writereg;
		mii_attach(sc->sc_dev, mii, (int)0xffffffff, -1, -1, MIIF_DOPAUSE);
	}
	struct mii_softc *child = LIST_FIRST(&mii->mii_phys);
	// Without a PHY the list still gets one entry, IFM_NONE, so that there is a current medium to
	// report.
	if (child == nullptr) {
		ifmedia_add(&mii->mii_media, IFM_ETHER | IFM_NONE, 0, nullptr);
		ifmedia_set(&mii->mii_media, IFM_ETHER | IFM_NONE);
		sc->sc_phy_kind = WMPHY_NONE;
		return;
	}
	// The ICH8 branch of wm_gmii_linkintr runs only for this PHY kind. The ID is read through the
	// installed access function, which may by now be the BM one.
	if (device_is_a(child->mii_dev, "igphy") &&
	    MII_MODEL(mii->mii_readreg(sc->sc_dev, child->mii_phy, MII_PHYIDR2)) == 0x39)
		sc->sc_phy_kind = WMPHY_IGP_3;
	ifmedia_set(&mii->mii_media, IFM_ETHER | IFM_AUTO);
}

int
wm_gmii_mediachange(struct ifnet *ifp)
{
	struct wm_softc *sc = softc(ifp);
	struct ifmedia_entry *ife = sc->sc_mii.mii_media.ifm_cur;
	// On an interface that is down this is a success that changes neither sc_ctrl nor the chip.
	if (!(ifp->if_flags & IFF_UP))
		return 0;
	sc->sc_ctrl &= ~(CTRL_SPEED_MASK | CTRL_FD);
	sc->sc_ctrl |= CTRL_SLU;
	// Only chips up to the 82543 have a fixed medium forced on the MAC. Newer ones, and any chip
	// set to automatic, run with both force bits clear.
	if (ife != nullptr && IFM_SUBTYPE(ife->ifm_media) != IFM_AUTO && is_old_mii(sc->sc_chip)) {
		sc->sc_ctrl &= ~CTRL_ASDE;
		sc->sc_ctrl |= CTRL_FRCSPD | CTRL_FRCFDX;
		if (ife->ifm_media & IFM_FDX)
			sc->sc_ctrl |= CTRL_FD;
		switch (IFM_SUBTYPE(ife->ifm_media)) {
		// The speed field was cleared above, and zero already means 10 Mb/s.
		case IFM_10_T:
			break;
		case IFM_100_TX:
			sc->sc_ctrl |= CTRL_SPEED_100;
			break;
		case IFM_1000_T:
			sc->sc_ctrl |= CTRL_SPEED_1000;
			break;
		default:
			panic("wm_gmii_mediachange: bad media 0x%x", ife->ifm_media);
		}
	} else {
		sc->sc_ctrl &= ~(CTRL_FRCSPD | CTRL_FRCFDX);
	}
	CSR_WRITE(sc, WMREG_CTRL, sc->sc_ctrl);
	// On the 82543 this reset sets the force bits again, even for an automatic medium;
	// wm_gmii_linkintr then supplies the negotiated speed and duplex.
	if (is_old_mii(sc->sc_chip))
		wm_gmii_reset(sc);
	const int error = mii_mediachg(&sc->sc_mii);
	// ENXIO counts as success, so a port without a usable PHY does not make the media change fail.
	return error == ENXIO ? 0 : error;
}

void
wm_gmii_mediastatus(struct ifnet *ifp, struct ifmediareq *ifmr)
{
	struct wm_softc *sc = softc(ifp);
	ether_mediastatus(ifp, ifmr);
	// The pause bits come from sc_flow_media because wm_gmii_statchg may have stripped them from
	// mii_media_active.
	ifmr->ifm_active = (ifmr->ifm_active & ~(IFM_FLOW | IFM_ETH_TXPAUSE | IFM_ETH_RXPAUSE)) |
	    sc->sc_flow_media;
}

void
wm_gmii_statchg(device_t self)
{
	struct wm_softc *sc = (struct wm_softc *)device_private(self);
	struct mii_data *mii = &sc->sc_mii;
	constexpr int FLOW = IFM_FLOW | IFM_ETH_TXPAUSE | IFM_ETH_RXPAUSE;
	// All three fields are cleared first, so that nothing from the previous link survives when the
	// new one has no pause or another duplex.
	sc->sc_ctrl &= ~(CTRL_TFCE | CTRL_RFCE);
	sc->sc_tctl &= ~TCTL_COLD_MASK;
	sc->sc_fcrtl &= ~FCRTL_XONE;

	const struct ifmedia_entry *ife = mii->mii_media.ifm_cur;
	// Under autonegotiation the negotiated pause bits replace the stored ones. With a fixed medium
	// the value left by wm_ioctl stands.
	if (ife != nullptr && IFM_SUBTYPE(ife->ifm_media) == IFM_AUTO &&
	    (mii->mii_media_active & FLOW) != sc->sc_flow_media) {
		sc->sc_flow_media = mii->mii_media_active & FLOW;
		mii->mii_media_active &= ~FLOW;
	}
	if (sc->sc_flow_media & IFM_FLOW) {
		// Sending pause frames also takes XON, which tells the partner to resume once the receive
		// buffer has drained.
		if (sc->sc_flow_media & IFM_ETH_TXPAUSE) {
			sc->sc_ctrl |= CTRL_TFCE;
			sc->sc_fcrtl |= FCRTL_XONE;
		}
		if (sc->sc_flow_media & IFM_ETH_RXPAUSE)
			sc->sc_ctrl |= CTRL_RFCE;
	}
	const uint32_t cold = (mii->mii_media_active & IFM_FDX) ? TX_COLLISION_DISTANCE_FDX
	    : TX_COLLISION_DISTANCE_HDX;
	sc->sc_tctl |= cold << TCTL_COLD_SHIFT;

	CSR_WRITE(sc, WMREG_CTRL, sc->sc_ctrl);
	CSR_WRITE(sc, WMREG_TCTL, sc->sc_tctl);
	const bool is82542 = sc->sc_chip == WM_CHIP_82542_2_0 || sc->sc_chip == WM_CHIP_82542_2_1;
	CSR_WRITE(sc, is82542 ? WMREG_OLD_FCRTL : WMREG_FCRTL, sc->sc_fcrtl);
	// The 80003 needs settings that follow the speed: gigabit gets 0 and 0x00700808, anything else
	// 4 and 0x00700809.
	if (sc->sc_chip == WM_CHIP_80003) {
		const bool gig = IFM_SUBTYPE(mii->mii_media_active) == IFM_1000_T;
		wm_kmrn_writereg(sc, KUMCTRLSTA_OFFSET_HD_CTRL, gig ? 0 : 4);
		sc->sc_tipg = gig ? TIPG_80003 : TIPG_80003_10_100;
		CSR_WRITE(sc, WMREG_TIPG, sc->sc_tipg);
	}
}

void
wm_gmii_linkintr(struct wm_softc *sc, uint32_t icr)
{
	struct mii_data *mii = &sc->sc_mii;
	if (!(icr & ICR_LSC))
		return;
	// Polls the PHY first, so that mii_media_active describes the new link before the code below
	// relies on it.
	mii_tick(mii);
	const bool up = (CSR_READ(sc, WMREG_STATUS) & STATUS_LU) != 0;
	const int c = sc->sc_chip;
	// The 82543 runs with speed and duplex forced, so the MAC has to be told what the PHY
	// negotiated: 100 Mb/s full duplex puts CTRL_SPEED_100 and CTRL_FD into sc_ctrl. An unknown
	// medium is logged and the old setting kept.
	if (c == WM_CHIP_82543 && up) {
		const int speed = link_speed_bits(mii->mii_media_active);
		if (speed < 0) {
			printf("unknown media (%x)\n", mii->mii_media_active);
		} else {
			sc->sc_ctrl = (sc->sc_ctrl & ~(CTRL_SPEED_MASK | CTRL_FD)) | (uint32_t)speed;
			if (mii->mii_media_active & IFM_FDX)
				sc->sc_ctrl |= CTRL_FD;
			CSR_WRITE(sc, WMREG_CTRL, sc->sc_ctrl);
		}
	}
	if (c == WM_CHIP_ICH8 && sc->sc_phy_kind == WMPHY_IGP_3 && !up &&
	    IFM_SUBTYPE(mii->mii_media_active) == IFM_1000_T) {
		// The IGP-3 can lose its PCS lock at gigabit speed: reset it a
		// few times, then fall back to the slower speeds.
		int tries;
		for (tries = 0; tries < 10; tries++) {
			(void)wm_gmii_i80003_readreg(sc->sc_dev, 1, IGP3_KMRN_DIAG);
			if (wm_gmii_i80003_readreg(sc->sc_dev, 1, IGP3_KMRN_DIAG) &
			    IGP3_KMRN_DIAG_PCS_LOCK_LOSS)
				break;
			wm_gmii_reset(sc);
			delay(5 * 1000);
		}
		if (tries == 10) {
			CSR_WRITE(sc, WMREG_PHY_CTRL,
			    CSR_READ(sc, WMREG_PHY_CTRL) | PHY_CTRL_GBE_DISABLE);
			// Both writes build on this one reading, so the loopback bit is pulsed on and left off
			// while the other bits keep their values.
			const int diag = wm_kmrn_readreg(sc, KUMCTRLSTA_OFFSET_DIAG);
			wm_kmrn_writereg(sc, KUMCTRLSTA_OFFSET_DIAG, diag | KUMCTRLSTA_DIAG_NELPBK);
			wm_kmrn_writereg(sc, KUMCTRLSTA_OFFSET_DIAG, diag & ~KUMCTRLSTA_DIAG_NELPBK);
		}
	}
	if (c == WM_CHIP_PCH)
		wm_k1_gig_workaround_hv(sc, up);
	if (sc->sc_phy_kind == WMPHY_82578 && up &&
	    IFM_SUBTYPE(mii->mii_media_active) == IFM_1000_T) {
		delay(200 * 1000);
		// The two values differ only in bit 2, so the pair raises that bit and drops it again;
		// swapping the writes would leave it set.
		wm_gmii_hv_writereg(sc->sc_dev, 1, HV_82578_SPEED_WA, 0x0404);
		wm_gmii_hv_writereg(sc->sc_dev, 1, HV_82578_SPEED_WA, 0x0400);
	}
}
