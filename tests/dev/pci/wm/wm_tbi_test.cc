// The fiber link on the model: the media list attach makes, signal detect
// and the link LED by chip, the forced link of a partner that sends no
// configuration words, the link-up bookkeeping, the status pair, and the
// tick's restarts and its one reinitialisation after a storm.
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "net/if.h"
#include "net/if_media.h"
#include "dev/mii/miivar.h"
#include "dev/pci/if_wmreg.h"
#include "dev/pci/if_wmvar.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/dev/pci/wm/wm_env.h"

namespace {

int inits, starts;

int
count_init(struct ifnet *)
{
	inits++;
	return 0;
}

void
count_start(struct ifnet *)
{
	starts++;
}

// A fiber part attached, the console since then, the write log marked.
struct wm_softc *
fiber(unsigned product, uint32_t status = STATUS_TBIMODE, int rev = 0)
{
	static bool booted;
	if (!booted)
		twm_boot();
	booted = true;
	struct wm_softc *sc = twm_attach_make(product, TWM_UWIRE, 6, status);
	twm_set_rev(rev);
	KT_EXPECT_EQ(twm_attach_run(), 0);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	ifp->if_init = count_init;
	ifp->if_start = count_start;
	inits = starts = 0;
	return sc;
}


int
writes_to(uint32_t reg, int64_t from)
{
	int n = 0;
	for (int64_t i = from, w; (w = hw_test_hook("wm.wlog", i)) >= 0; i++)
		n += (uint32_t)(w >> 32) == reg;
	return n;
}

void
select_media(struct wm_softc *sc, int media)
{
	ifmedia_set(&sc->sc_mii.mii_media, media);
}

} // namespace

KTEST(wm_tbi, attach_lists_the_fiber_media)
{
	static const struct {
		unsigned product;
		uint32_t status;
		bool tbi;
		uint32_t tipg;
		const char *warning;
	} cases[] = {
		{0x1000, 0, true, 0x00a0080a, nullptr},		// the 82542 is always fiber
		{0x1001, STATUS_TBIMODE, true, 0x00602006, nullptr},
		{0x1004, STATUS_TBIMODE, true, 0x00602006, "wm0: WARNING: TBIMODE set on 1000BASE-T product!\n"},
		{0x1012, 0, false, 0x00602008, "wm0: WARNING: TBIMODE clear on 1000BASE-X product!\n"},
		{0x1010, 0, false, 0x00602008, nullptr},
	};
	for (const auto &c : cases) {
		struct wm_softc *sc = fiber(c.product, c.status, c.product == 0x1000 ? 2 : 0);
		KT_EXPECT_EQ(twm_console_has("wm0: 1000baseSX, 1000baseSX-FDX, auto\n"), c.tbi);
		KT_EXPECT_EQ(sc->sc_tipg, c.tipg);
		if (c.warning != nullptr)
			KT_EXPECT(twm_console_has(c.warning));
		else
			KT_EXPECT(!twm_console_has("WARNING"));
		if (!c.tbi)
			continue;
		KT_EXPECT_EQ(sc->sc_tbi_restart_ticks, 5);
		KT_EXPECT(sc->sc_mii.mii_ifp == &sc->sc_ethercom.ec_if);
		const struct ifmedia_entry *cur = sc->sc_mii.mii_media.ifm_cur;
		KT_ASSERT(cur != nullptr);
		KT_EXPECT_EQ(cur->ifm_media, IFM_ETHER | IFM_AUTO);
		KT_EXPECT_EQ(cur->ifm_data, 0x60);
		struct ifmedia_entry *fdx = ifmedia_match(&sc->sc_mii.mii_media,
		    IFM_ETHER | IFM_1000_SX | IFM_FDX, 0);
		KT_ASSERT(fdx != nullptr);
		KT_EXPECT_EQ(fdx->ifm_data, 0x20);
		// Pin 0 (the LED) an output, pin 1 (signal detect) an input.
		KT_EXPECT(sc->sc_ctrl & CTRL_SWDPIO(0));
		KT_EXPECT(!(sc->sc_ctrl & CTRL_SWDPIO(1)));
		KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
	}
}

KTEST(wm_tbi, signal_detect_and_led_by_chip)
{
	static const struct {
		unsigned product;
		bool pin1, signal;
		int led_up;		// pin 0 with the link up
	} cases[] = {
		{0x1009, true, false, 1},	// 82544: pin 1 high is no signal
		{0x1009, false, true, 1},
		{0x1012, true, true, 0},	// 82546: high is signal, LED active low
		{0x1012, false, false, 0},
		{0x1011, true, true, 0},	// 82545
	};
	for (const auto &c : cases) {
		struct wm_softc *sc = fiber(c.product);
		twm_set(TWM_PIN1, c.pin1);
		twm_set(TWM_STATUS, STATUS_TBIMODE | STATUS_LU | STATUS_FD);
		twm_waited_us = 0;
		KT_EXPECT_EQ(wm_tbi_mediachange(&sc->sc_ethercom.ec_if), 0);
		KT_EXPECT_EQ(sc->sc_tbi_link, c.signal ? 1 : 0);
		const int led = (CSR_READ(sc, WMREG_CTRL) & CTRL_SWDPIN(0)) ? 1 : 0;
		KT_EXPECT_EQ(led, c.signal ? c.led_up : !c.led_up);
		// Auto: TXCW, 10 ms; with signal the link reset's 2 ms and one poll.
		KT_EXPECT_EQ(twm_waited_us, c.signal ? 10000u + 2000 + 10000 : 10000u);
		KT_EXPECT_EQ(sc->sc_txcw, 0x800001e0u);
	}
}

KTEST(wm_tbi, a_silent_partner_gets_a_forced_link)
{
	struct wm_softc *sc = fiber(0x1012);
	select_media(sc, IFM_ETHER | IFM_1000_SX | IFM_FDX);
	twm_set(TWM_PIN1, 1);
	twm_set(TWM_STATUS, STATUS_TBIMODE);	// no link
	const int64_t mark = twm_get(TWM_WRITES);
	twm_waited_us = 0;
	KT_EXPECT_EQ(wm_tbi_mediachange(&sc->sc_ethercom.ec_if), 0);
	// Fixed media: 1 ms after CTRL, 10 ms after TXCW, fifty 10 ms polls.
	KT_EXPECT_EQ(twm_waited_us, 1000u + 10000 + 50 * 10000);
	KT_EXPECT_EQ(writes_to(WMREG_TXCW, mark), 2);
	KT_EXPECT_EQ(twm_last_write(WMREG_TXCW, mark), (int64_t)TXCW_FD);
	KT_EXPECT(!(sc->sc_txcw & TXCW_ANE));
	KT_EXPECT((sc->sc_ctrl & (CTRL_SLU | CTRL_FD)) == (CTRL_SLU | CTRL_FD));
	KT_EXPECT(!(sc->sc_ctrl & (CTRL_RFCE | CTRL_TFCE)));
	KT_EXPECT_EQ(sc->sc_tbi_link, 0);

	// Configuration words arrive on the forced link with auto media:
	// negotiation restarts with ANE and SLU cleared.
	select_media(sc, IFM_ETHER | IFM_AUTO);
	sc->sc_txcw = 0x800001e0;
	twm_set(TWM_STATUS, STATUS_TBIMODE | STATUS_LU | STATUS_FD);
	(void)hw_test_hook("wm.plain", (int64_t)WMREG_RXCW << 32 | RXCW_C);
	const int64_t mark2 = twm_get(TWM_WRITES);
	wm_tbi_linkintr(sc, ICR_RXCFG);
	KT_EXPECT_EQ(sc->sc_tbi_rxcfg_count, 1);
	KT_EXPECT_EQ(sc->sc_tbi_link, 1);
	KT_EXPECT_EQ(twm_last_write(WMREG_TXCW, mark2), 0x800001e0);
	KT_EXPECT(!(twm_last_write(WMREG_CTRL, mark2) & CTRL_SLU));
	KT_EXPECT(sc->sc_ctrl & CTRL_SLU);
	KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
}

KTEST(wm_tbi, link_up_sets_collision_distance_and_xon)
{
	static const struct {
		unsigned product;
		uint32_t status, ctrl_extra;
		uint32_t cold;
		bool xon;
		uint32_t fcrtl_reg;
	} cases[] = {
		{0x1012, STATUS_LU | STATUS_FD, 0, 0x40, false, WMREG_FCRTL},
		{0x1012, STATUS_LU, CTRL_TFCE, 0x200, true, WMREG_FCRTL},
		{0x1000, STATUS_LU | STATUS_FD, CTRL_TFCE, 0x40, true, WMREG_OLD_FCRTL},
	};
	for (const auto &c : cases) {
		struct wm_softc *sc = fiber(c.product, STATUS_TBIMODE, c.product == 0x1000 ? 3 : 0);
		CSR_WRITE(sc, WMREG_CTRL, sc->sc_ctrl | c.ctrl_extra);
		sc->sc_fcrtl = FCRTL_XONE | 0x100;
		twm_set(TWM_STATUS, STATUS_TBIMODE | c.status);
		const int64_t mark = twm_get(TWM_WRITES);
		wm_tbi_linkintr(sc, ICR_LSC);
		KT_EXPECT_EQ(sc->sc_tbi_link, 1);
		KT_EXPECT_EQ(sc->sc_tctl >> TCTL_COLD_SHIFT & 0x3ff, c.cold);
		KT_EXPECT_EQ(twm_last_write(WMREG_TCTL, mark), (int64_t)sc->sc_tctl);
		KT_EXPECT_EQ(twm_last_write(c.fcrtl_reg, mark), (int64_t)(0x100u | (c.xon ? (uint32_t)FCRTL_XONE : 0u)));
		// Link lost: the LED follows.
		twm_set(TWM_STATUS, STATUS_TBIMODE);
		wm_tbi_linkintr(sc, ICR_LSC);
		KT_EXPECT_EQ(sc->sc_tbi_link, 0);
		KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
	}
}

KTEST(wm_tbi, media_status)
{
	struct wm_softc *sc = fiber(0x1012);
	static const struct {
		uint32_t status, ctrl_extra;
		int st, active;
	} cases[] = {
		{0, 0, IFM_AVALID, IFM_ETHER | IFM_NONE},
		{STATUS_LU, 0, IFM_AVALID | IFM_ACTIVE, IFM_ETHER | IFM_1000_SX},
		{STATUS_LU | STATUS_FD, CTRL_RFCE, IFM_AVALID | IFM_ACTIVE,
		 IFM_ETHER | IFM_1000_SX | IFM_FDX | IFM_FLOW | IFM_ETH_RXPAUSE},
		{STATUS_LU | STATUS_FD, CTRL_RFCE | CTRL_TFCE, IFM_AVALID | IFM_ACTIVE,
		 IFM_ETHER | IFM_1000_SX | IFM_FDX | IFM_FLOW | IFM_ETH_RXPAUSE | IFM_ETH_TXPAUSE},
	};
	for (const auto &c : cases) {
		twm_set(TWM_STATUS, STATUS_TBIMODE | c.status);
		CSR_WRITE(sc, WMREG_CTRL, sc->sc_ctrl | c.ctrl_extra);
		struct ifmediareq ifmr;
		memset(&ifmr, 0, sizeof(ifmr));
		wm_tbi_mediastatus(&sc->sc_ethercom.ec_if, &ifmr);
		KT_EXPECT_EQ(ifmr.ifm_status, c.st);
		KT_EXPECT_EQ(ifmr.ifm_active, c.active);
	}
}

KTEST(wm_tbi, tick_restarts_every_fifth_and_reinitialises_once_after_a_storm)
{
	struct wm_softc *sc = fiber(0x1012);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	twm_set(TWM_PIN1, 1);
	twm_set(TWM_STATUS, STATUS_TBIMODE);	// link down
	sc->sc_txcw = 0x800001e0;
	// Down interface: the tick only follows the link.
	int64_t mark = twm_get(TWM_WRITES);
	for (int i = 0; i < 10; i++)
		wm_tbi_check_link(sc);
	KT_EXPECT_EQ(writes_to(WMREG_TXCW, mark), 0);
	ifp->if_flags |= IFF_UP;
	mark = twm_get(TWM_WRITES);
	for (int i = 0; i < 10; i++)
		wm_tbi_check_link(sc);
	// Ticks 5 and 10: TXCW without ANE, then with it.
	KT_EXPECT_EQ(writes_to(WMREG_TXCW, mark), 4);
	KT_EXPECT_EQ(twm_last_write(WMREG_TXCW, mark), 0x800001e0);
	KT_EXPECT_EQ(inits, 0);

	// 100 configuration interrupts are not a storm; 101 are, once.
	for (int i = 0; i < 100; i++)
		wm_tbi_linkintr(sc, ICR_RXCFG);
	wm_tbi_check_link(sc);
	KT_EXPECT_EQ(inits, 0);
	wm_tbi_linkintr(sc, ICR_RXCFG);
	wm_tbi_check_link(sc);
	KT_EXPECT_EQ(inits, 1);
	KT_EXPECT_EQ(starts, 1);
	wm_tbi_check_link(sc);
	KT_EXPECT_EQ(inits, 1);
	KT_EXPECT_EQ(sc->sc_tbi_rxcfg_count - sc->sc_tbi_rxcfg_base, 0);

	// The link comes back: the tick says so.
	twm_set(TWM_STATUS, STATUS_TBIMODE | STATUS_LU | STATUS_FD);
	wm_tbi_check_link(sc);
	KT_EXPECT_EQ(sc->sc_tbi_link, 1);
	KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
}
