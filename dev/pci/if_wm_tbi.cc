// The Intel gigabit Ethernet driver's fiber link: the MAC exchanges
// configuration words with the partner itself, sees the optical signal on
// pin 1 and drives the link LED on pin 0.
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "net/if.h"
#include "net/if_media.h"
#include "dev/mii/miivar.h"
#include "dev/pci/if_wmreg.h"
#include "dev/pci/if_wmvar.h"

namespace {

// Manages a fiber link without a PHY: it selects the medium, advertises abilities, tracks link
// state and drives the LED. wm_tbi_mediachange programs the configuration word and waits for link;
// afterwards wm_tbi_linkintr reacts to events and wm_tbi_check_link polls and restarts negotiation
// when the link stays down. They share sc_tbi_link, which decides the LED level, and the register
// copies sc_ctrl and sc_txcw, from which CTRL and TXCW are rewritten. wm_tbi_mediainit has to run
// first, since it registers the media and sets the pin directions.
struct wm_softc *
softc(struct ifnet *ifp)
{
	return (struct wm_softc *)ifp->if_softc;
}

// With no medium selected this is false, so callers treat that case as a forced link.
bool
media_is_auto(struct wm_softc *sc)
{
	const struct ifmedia_entry *ife = sc->sc_mii.mii_media.ifm_cur;
	return ife != nullptr && IFM_SUBTYPE(ife->ifm_media) == IFM_AUTO;
}

// Pin 1 reads high with signal on parts after the 82544, low on the rest.
bool
signal_present(struct wm_softc *sc, uint32_t ctrl)
{
	const bool high = (ctrl & CTRL_SWDPIN(1)) != 0;
	return sc->sc_chip > WM_CHIP_82544 ? high : !high;
}

void
link_up(struct wm_softc *sc)
{
	// Negotiation may have changed the pause bits in CTRL, so the copy is refreshed before
	// CTRL_TFCE is tested below.
	sc->sc_ctrl = CSR_READ(sc, WMREG_CTRL);
	const uint32_t cold = (CSR_READ(sc, WMREG_STATUS) & STATUS_FD) ? TX_COLLISION_DISTANCE_FDX
	    : TX_COLLISION_DISTANCE_HDX;
	// The collision distance depends on the duplex, so the old field is masked out before the new
	// one goes in.
	sc->sc_tctl = (sc->sc_tctl & ~TCTL_COLD_MASK) | cold << TCTL_COLD_SHIFT;
	// XON frames make sense only while transmit pause is on, so the bit is rebuilt on every
	// link-up.
	sc->sc_fcrtl &= ~FCRTL_XONE;
	if (sc->sc_ctrl & CTRL_TFCE)
		sc->sc_fcrtl |= FCRTL_XONE;
	CSR_WRITE(sc, WMREG_TCTL, sc->sc_tctl);
	const bool is82542 = sc->sc_chip == WM_CHIP_82542_2_0 || sc->sc_chip == WM_CHIP_82542_2_1;
	CSR_WRITE(sc, is82542 ? WMREG_OLD_FCRTL : WMREG_FCRTL, sc->sc_fcrtl);
	sc->sc_tbi_link = 1;
}

// Raises CTRL_LRST for 1 ms and drops it again to restart the link logic. sc_ctrl itself must not
// contain CTRL_LRST, or the second write would leave the reset asserted. The flushes make the
// delays count from when the chip sees each write.
void
pulse_link_reset(struct wm_softc *sc)
{
	CSR_WRITE(sc, WMREG_CTRL, sc->sc_ctrl | CTRL_LRST);
	CSR_WRITE_FLUSH(sc);
	delay(1000);
	CSR_WRITE(sc, WMREG_CTRL, sc->sc_ctrl);
	CSR_WRITE_FLUSH(sc);
	delay(1000);
}

} // namespace

void
wm_tbi_mediainit(struct wm_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	if (sc->sc_product->wmp_flags == WMP_F_COPPER)
		aprint_error_dev(sc->sc_dev, "WARNING: TBIMODE set on 1000BASE-T product!\n");
	const bool is82542 = sc->sc_chip == WM_CHIP_82542_2_0 || sc->sc_chip == WM_CHIP_82542_2_1;
	sc->sc_tipg = is82542 ? 0x00a0080a : 0x00602006;
	sc->sc_tbi_restart_ticks = 5;
	sc->sc_mii.mii_ifp = ifp;
	ifmedia_init(&sc->sc_mii.mii_media, 0, wm_tbi_mediachange, wm_tbi_mediastatus);
	// Pin 1 becomes an input for the optical signal and pin 0 an output for the LED.
	sc->sc_ctrl = (sc->sc_ctrl & ~CTRL_SWDPIO(1)) | CTRL_SWDPIO(0);
	CSR_WRITE(sc, WMREG_CTRL, sc->sc_ctrl);

	// The data column is the ability bits that wm_tbi_mediachange later reads back through
	// ifm_data.
	static const struct {
		int media, data;
		const char *lead, *name;
	} media[] = {
		{IFM_ETHER | IFM_1000_SX, TXCW_HD, "", "1000baseSX"},
		{IFM_ETHER | IFM_1000_SX | IFM_FDX, TXCW_FD, ", ", "1000baseSX-FDX"},
		{IFM_ETHER | IFM_AUTO, TXCW_HD | TXCW_FD, ", ", "auto"},
	};
	aprint_normal("%s: ", device_xname(sc->sc_dev));
	for (const auto &m : media) {
		ifmedia_add(&sc->sc_mii.mii_media, m.media, m.data, nullptr);
		aprint_normal("%s%s", m.lead, m.name);
	}
	aprint_normal("\n");
	ifmedia_set(&sc->sc_mii.mii_media, IFM_ETHER | IFM_AUTO);
}

int
wm_tbi_mediachange(struct ifnet *ifp)
{
	struct wm_softc *sc = softc(ifp);
	const struct ifmedia_entry *ife = sc->sc_mii.mii_media.ifm_cur;
	const bool autom = media_is_auto(sc);
	// The medium's data is the abilities it advertises (half, full or
	// both): without them a partner has nothing to resolve against.
	sc->sc_txcw = ife != nullptr ? (uint32_t)ife->ifm_data & (TXCW_HD | TXCW_FD) : 0;
	if (autom || (ife != nullptr && (ife->ifm_media & IFM_FLOW)))
		sc->sc_txcw |= TXCW_SYM_PAUSE | TXCW_ASYM_PAUSE;
	if (autom) {
		sc->sc_txcw |= TXCW_ANE;
	} else {
		// Nothing is negotiated on a forced medium, so link and full duplex are set by hand and
		// both pause directions are switched off.
		sc->sc_ctrl = (sc->sc_ctrl | CTRL_SLU | CTRL_FD) & ~(CTRL_RFCE | CTRL_TFCE);
		CSR_WRITE(sc, WMREG_CTRL, sc->sc_ctrl);
		delay(1000);
	}
	CSR_WRITE(sc, WMREG_TXCW, sc->sc_txcw);
	CSR_WRITE_FLUSH(sc);
	delay(10000);

	// Without light there is no point in waiting for link, so the half-second poll below is
	// skipped.
	if (!signal_present(sc, CSR_READ(sc, WMREG_CTRL))) {
		sc->sc_tbi_link = 0;
	} else {
		if (autom)
			pulse_link_reset(sc);
		int i;
		// Up to 50 polls of 10 ms. i reaches 50 only when link never came, which is what the test
		// after the loop relies on.
		for (i = 0; i < 50; i++) {
			delay(10000);
			if (CSR_READ(sc, WMREG_STATUS) & STATUS_LU)
				break;
		}
		if (i < 50) {
			link_up(sc);
		} else {
			(void)wm_check_for_link(sc);
			// wm_check_for_link may just have forced the link; it counts as down until a later
			// event or poll sees STATUS_LU.
			sc->sc_tbi_link = 0;
		}
	}
	wm_tbi_set_linkled(sc);
	return 0;
}

void
wm_tbi_mediastatus(struct ifnet *ifp, struct ifmediareq *ifmr)
{
	struct wm_softc *sc = softc(ifp);
	ifmr->ifm_status = IFM_AVALID;
	ifmr->ifm_active = IFM_ETHER;
	const uint32_t status = CSR_READ(sc, WMREG_STATUS);
	// Without link, duplex and pause mean nothing, so the report ends with IFM_NONE.
	if (!(status & STATUS_LU)) {
		ifmr->ifm_active |= IFM_NONE;
		return;
	}
	ifmr->ifm_status |= IFM_ACTIVE;
	ifmr->ifm_active |= IFM_1000_SX;
	if (status & STATUS_FD)
		ifmr->ifm_active |= IFM_FDX;
	// Pause is reported from the live register, not from what was advertised.
	const uint32_t ctrl = CSR_READ(sc, WMREG_CTRL);
	if (ctrl & CTRL_RFCE)
		ifmr->ifm_active |= IFM_FLOW | IFM_ETH_RXPAUSE;
	if (ctrl & CTRL_TFCE)
		ifmr->ifm_active |= IFM_FLOW | IFM_ETH_TXPAUSE;
}

void
wm_tbi_set_linkled(struct wm_softc *sc)
{
	// Active low after the 82544.
	const bool level = (sc->sc_tbi_link != 0) != (sc->sc_chip > WM_CHIP_82544);
	// On chips after the 82544 a link gives true != true, so the pin goes low and the LED lights;
	// on older ones it gives true != false and the pin goes high.
	sc->sc_ctrl = level ? sc->sc_ctrl | CTRL_SWDPIN(0) : sc->sc_ctrl & ~CTRL_SWDPIN(0);
	CSR_WRITE(sc, WMREG_CTRL, sc->sc_ctrl);
}

// Compares optical signal, link status and received configuration words (RXCW_C) to switch between
// forced and negotiated link. Combinations outside the two cases change nothing, and the result is
// 0 in every case.
int
wm_check_for_link(struct wm_softc *sc)
{
	const uint32_t rxcw = CSR_READ(sc, WMREG_RXCW);
	const uint32_t ctrl = CSR_READ(sc, WMREG_CTRL);
	const uint32_t status = CSR_READ(sc, WMREG_STATUS);
	if (signal_present(sc, ctrl) && !(status & STATUS_LU) && !(rxcw & RXCW_C)) {
		// The partner sends no configuration words: force the link.
		sc->sc_tbi_link = 0;
		// ANE is dropped in the register alone; sc_txcw keeps it, so negotiation can be resumed
		// later.
		CSR_WRITE(sc, WMREG_TXCW, sc->sc_txcw & ~TXCW_ANE);
		sc->sc_ctrl = ctrl | CTRL_SLU | CTRL_FD;
		CSR_WRITE(sc, WMREG_CTRL, sc->sc_ctrl);
	} else if ((status & STATUS_LU) && (rxcw & RXCW_C) && media_is_auto(sc)) {
		// Words arrive on a forced link: negotiate again.
		sc->sc_tbi_link = 1;
		CSR_WRITE(sc, WMREG_TXCW, sc->sc_txcw);
		CSR_WRITE(sc, WMREG_CTRL, sc->sc_ctrl & ~CTRL_SLU);
	}
	return 0;
}

void
wm_tbi_linkintr(struct wm_softc *sc, uint32_t icr)
{
	const uint32_t status = CSR_READ(sc, WMREG_STATUS);
	// Link change takes precedence: when both causes arrive together, the configuration word is
	// not counted.
	if (icr & ICR_LSC) {
		if (status & STATUS_LU)
			link_up(sc);
		else
			sc->sc_tbi_link = 0;
		wm_tbi_set_linkled(sc);
	} else if (icr & ICR_RXCFG) {
		// wm_tbi_check_link reads this count to recognise a partner that keeps sending words
		// without link coming up.
		sc->sc_tbi_rxcfg_count++;
		(void)wm_check_for_link(sc);
	}
}

void
wm_tbi_check_link(struct wm_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	const uint32_t status = CSR_READ(sc, WMREG_STATUS);
	(void)CSR_READ(sc, WMREG_RXCW);
	(void)CSR_READ(sc, WMREG_CTRL);
	if (!(status & STATUS_LU))
		sc->sc_tbi_link = 0;
	else if (!sc->sc_tbi_link)
		sc->sc_tbi_link = 1;
	if ((ifp->if_flags & IFF_UP) && !(status & STATUS_LU)) {
		sc->sc_tbi_link = 0;
		// The count must run more than 100 past its base; both are zeroed before the interface is
		// initialised again, so that the same words can't trigger a second restart.
		if (sc->sc_tbi_rxcfg_count - sc->sc_tbi_rxcfg_base > 100) {
			// A storm of configuration words: start over once.
			sc->sc_tbi_rxcfg_count = sc->sc_tbi_rxcfg_base = 0;
			if (ifp->if_init != nullptr)
				(void)ifp->if_init(ifp);
			if (ifp->if_start != nullptr)
				ifp->if_start(ifp);
		} else if (media_is_auto(sc) && ++sc->sc_tbi_ticks >= sc->sc_tbi_restart_ticks) {
			// With the limit of 5 from wm_tbi_mediainit, the fifth such poll without link gets
			// here and the count starts over.
			sc->sc_tbi_ticks = 0;
			pulse_link_reset(sc);
			// Writing the word without ANE and then with it gives the chip a fresh edge that
			// starts negotiation anew.
			CSR_WRITE(sc, WMREG_TXCW, sc->sc_txcw & ~TXCW_ANE);
			CSR_WRITE(sc, WMREG_TXCW, sc->sc_txcw);
		}
	}
	wm_tbi_set_linkled(sc);
}
