// The awi driver on the Am79C930 firmware model through its I/O ports:
// a MIB set without waiting leaves the command running, and a frame the
// card spreads over three receive descriptors reaches the stack once.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/mbuf.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net80211/ieee80211_var.h"
#include "lib/libkern/libkern.h"
#include "dev/ic/am79c930var.h"
#include "dev/ic/awivar.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "tests/runner/ktest_allocfail.h"
#include "tests/net/net_env.h"

// The card's waits poll: let the model's time pass with them.
void
delay(unsigned int us)
{
	hw_delay_ns((uint64_t)us * 1000);
}

namespace {

uint8_t
card_r_1(void *, bus_space_handle_t, bus_size_t o)
{
	return (uint8_t)hw_test_hook("awi_rd", (int64_t)o);
}

void
card_w_1(void *, bus_space_handle_t, bus_size_t o, uint8_t v)
{
	(void)hw_test_hook("awi_wr", (int64_t)o << 32 | v);
}

struct bus_space card_tag = [] {
	struct bus_space t;
	memset(&t, 0, sizeof(t));
	t.bs_r_1 = card_r_1;
	t.bs_w_1 = card_w_1;
	return t;
}();

// A fresh card attached as awi0, in I/O mode.
struct awi_softc *
attached()
{
	net_boot(true);
	cold = 1;
	hw_test_hook("awi_new", 0);
	static struct device dev;
	memset(&dev, 0, sizeof dev);
	snprintf(dev.dv_xname, sizeof dev.dv_xname, "awi0");
	dev.dv_flags |= DVF_ACTIVE;
	static struct awi_softc sc;
	memset(&sc, 0, sizeof sc);
	dev.dv_private = &sc;
	sc.sc_dev = &dev;
	sc.sc_chip.sc_iot = &card_tag;
	am79c930_chip_init(&sc.sc_chip, AM79C930_IO_MODE);
	sc.sc_flags |= AWI_F_ENABLED;
	KT_EXPECT_EQ(awi_attach(&sc), 0);
	return &sc;
}

// The management frames the stack handed on, and their lengths.
int nmgmt;
int mgmt_len[8];

void
count_mgmt(struct ieee80211com *, struct mbuf *m, struct ieee80211_node *, int, int, uint32_t)
{
	if (nmgmt < 8)
		mgmt_len[nmgmt] = m->m_pkthdr.len;
	nmgmt++;
}

} // namespace

KTEST(awi, a_mib_set_without_waiting_leaves_its_command_running)
{
	struct awi_softc *sc = attached();
	const int64_t cmds = hw_test_hook("awi_cmds", 0);
	sc->sc_mib_mac[AWI_MAC_SSID] = 0xA5;
	KT_EXPECT_EQ(awi_mib(sc, AWI_CMD_SET_MIB, AWI_MIB_MAC, true), EINPROGRESS);
	KT_EXPECT_EQ(hw_test_hook("awi_cmds", 0), cmds + 1);
	KT_EXPECT_EQ(sc->sc_cmd_inprog, AWI_CMD_SET_MIB);
	KT_EXPECT_EQ(hw_test_hook("awi_status", 0), AWI_STAT_IDLE);
	// The next request waits the running one out first.
	sc->sc_mib_mac[AWI_MAC_SSID] = 0x5A;
	KT_EXPECT_EQ(awi_mib(sc, AWI_CMD_SET_MIB, AWI_MIB_MAC, false), 0);
	KT_EXPECT_EQ(hw_test_hook("awi_cmds", 0), cmds + 2);
	KT_EXPECT_EQ(sc->sc_cmd_inprog, AWI_CMD_IDLE);
	KT_EXPECT_EQ(hw_test_hook("awi_mib", AWI_MIB_MAC << 16 | AWI_MAC_SSID), 0x5A);
}

// The SSID element of the MAC's MIB: id 0, the length, the name and
// zeros to the element's end, whatever the MIB held there before.
KTEST(awi, init_puts_the_desired_ssid_zero_padded_in_the_mib)
{
	struct awi_softc *sc = attached();
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	memcpy(ic->ic_des_essid, "zorvex", 6);
	ic->ic_des_esslen = 6;
	memset(sc->sc_mib_mac + AWI_MAC_SSID, 0xff, 2 + IEEE80211_NWID_LEN);
	ifp->if_flags |= IFF_UP;
	KT_ASSERT_EQ((*ifp->if_init)(ifp), 0);
	const uint8_t *e = sc->sc_mib_mac + AWI_MAC_SSID;
	KT_EXPECT_EQ(e[0], 0);
	KT_EXPECT_EQ(e[1], 6);
	KT_EXPECT(memcmp(e + 2, "zorvex", 6) == 0);
	for (int i = 8; i < 2 + IEEE80211_NWID_LEN; i++)
		KT_EXPECT_EQ(e[i], 0);
	KT_EXPECT_EQ(hw_test_hook("awi_mib", AWI_MIB_MAC << 16 | (AWI_MAC_SSID + 1)), 6);
	KT_EXPECT_EQ(hw_test_hook("awi_mib", AWI_MIB_MAC << 16 | (AWI_MAC_SSID + 8)), 0);
	KT_EXPECT_EQ(hw_test_hook("awi_mib", AWI_MIB_MAC << 16 | (AWI_MAC_SSID + 1 + IEEE80211_NWID_LEN)), 0);
}

KTEST(awi, a_frame_over_three_descriptors_is_delivered_once)
{
	struct awi_softc *sc = attached();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	ifp->if_flags |= IFF_UP;
	KT_EXPECT_EQ(ifp->if_init(ifp), 0);
	// Let the scan's first steps finish before frames come.
	for (int i = 0; i < 50 && (sc->sc_ic.ic_state != IEEE80211_S_SCAN ||
	    sc->sc_substate != AWI_ST_NONE || sc->sc_cmd_inprog); i++) {
		hw_delay_ns(1000000);
		(void)awi_intr(sc);
	}
	KT_EXPECT_EQ(sc->sc_ic.ic_state, IEEE80211_S_SCAN);
	KT_EXPECT_EQ(sc->sc_substate, AWI_ST_NONE);
	sc->sc_recv_mgmt = count_mgmt;
	nmgmt = 0;
	const int64_t frames = hw_test_hook("awi_frames", 0);
	KT_EXPECT_EQ(hw_test_hook("awi_beacon", 1400), 1400);
	KT_EXPECT_EQ(hw_test_hook("awi_frames", 0), frames + 1);
	(void)awi_intr(sc);
	KT_EXPECT_EQ(hw_test_hook("awi_beacon", 100), 100);
	(void)awi_intr(sc);
	(void)awi_intr(sc);
	KT_EXPECT_EQ(nmgmt, 2);
	KT_EXPECT_EQ(mgmt_len[0], 1400);
	KT_EXPECT_EQ(mgmt_len[1], 100);
	KT_EXPECT_EQ(ifp->if_ierrors, 0u);
}

namespace {

// awi0 up and scanning quietly, management frames counted.
struct awi_softc *
receiving()
{
	struct awi_softc *sc = attached();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	ifp->if_flags |= IFF_UP;
	KT_EXPECT_EQ(ifp->if_init(ifp), 0);
	for (int i = 0; i < 50 && (sc->sc_ic.ic_state != IEEE80211_S_SCAN ||
	    sc->sc_substate != AWI_ST_NONE || sc->sc_cmd_inprog); i++) {
		hw_delay_ns(1000000);
		(void)awi_intr(sc);
	}
	sc->sc_recv_mgmt = count_mgmt;
	nmgmt = 0;
	return sc;
}

uint32_t
peek4(uint32_t a)
{
	uint32_t v = 0;
	for (uint32_t i = 0; i < 4; i++)
		v |= (uint32_t)hw_test_hook("awi_peek", a + i) << (8 * i);
	return v;
}

void
poke(uint32_t a, uint8_t v)
{
	(void)hw_test_hook("awi_poke", (int64_t)a << 8 | v);
}

// The receive descriptors the card filled and the host has not taken.
int
fresh_descriptors(uint32_t *d, int max)
{
	int n = 0;
	for (uint32_t i = 0; i < 24 && n < max; i++) {
		const uint32_t a = AWI_RXBUF_OFF + i * AWI_TXD_SIZE;
		if ((hw_test_hook("awi_peek", a + AWI_RXD_HOST_DESC_STATE) &
		    (AWI_RXD_ST_OWN | AWI_RXD_ST_CONSUMED)) == 0)
			d[n++] = a;
	}
	return n;
}

} // namespace

// Card memory ends at 32 KiB: a fragment the card says runs past it is
// no fragment, one that ends there is.
KTEST(awi, a_fragment_running_past_card_memory_is_an_input_error)
{
	static const struct {
		uint32_t end;
		int delivered;
	} rows[] = {{0x7FFF, 1}, {0x8000, 1}, {0x8001, 0}};
	for (const auto &row : rows) {
		struct awi_softc *sc = receiving();
		struct ifnet *ifp = &sc->sc_ec.ec_if;
		KT_ASSERT_EQ(hw_test_hook("awi_beacon", 100), 100);
		uint32_t d[4];
		KT_ASSERT_EQ(fresh_descriptors(d, 4), 1);
		const uint32_t from = peek4(d[0] + AWI_RXD_START_FRAME);
		const uint32_t to = row.end - 100;
		for (uint32_t i = 0; i < 100 && to + i < 0x8000; i++)
			poke(to + i, (uint8_t)hw_test_hook("awi_peek", from + i));
		for (uint32_t i = 0; i < 4; i++)
			poke(d[0] + AWI_RXD_START_FRAME + i, (uint8_t)(to >> (8 * i)));
		(void)awi_intr(sc);
		KT_EXPECT_EQ(nmgmt, row.delivered);
		KT_EXPECT_EQ(ifp->if_ierrors, row.delivered ? 0u : 1u);
	}
}

// Fragments that never end a frame gather no more than the receive area
// holds: the frame is dropped once it would outgrow it.
KTEST(awi, a_frame_that_never_ends_is_dropped_at_the_receive_area_size)
{
	struct awi_softc *sc = receiving();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	int beacons = 0;
	// 1400-byte beacons: 11 of them fit in the area, the 12th passes it.
	for (; beacons < 12; beacons++) {
		KT_ASSERT_EQ(hw_test_hook("awi_beacon", 1400), 1400);
		uint32_t d[4];
		const int n = fresh_descriptors(d, 4);
		KT_ASSERT_EQ(n, 3);
		for (int i = 0; i < n; i++)
			poke(d[i] + AWI_RXD_HOST_DESC_STATE, 0);
		(void)awi_intr(sc);
		KT_EXPECT_EQ(ifp->if_ierrors, beacons < 11 ? 0u : 1u);
	}
	KT_EXPECT_EQ(nmgmt, 0);
	KT_EXPECT(sc->sc_rxpend == nullptr);
}

// The transmit ring is walked by the links read back from card memory: a
// card that turns a finished descriptor's link onto itself does not hold
// the watchdog in the walk, which then finds the ring stuck and starts
// the card again.
KTEST(awi, a_transmit_ring_looped_by_the_card_ends_its_walk)
{
	struct awi_softc *sc = receiving();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	const uint32_t base = sc->sc_txbase;
	sc->sc_txnext = base + 0x100;
	poke(base + AWI_TXD_STATE, AWI_TXD_ST_DONE);
	for (uint32_t i = 0; i < 4; i++)
		poke(base + AWI_TXD_NEXT + i, (uint8_t)(base >> (8 * i)));
	sc->sc_tx_timer = 1;
	ifp->if_watchdog(ifp);
	KT_EXPECT_EQ(ifp->if_oerrors, 1u);
	KT_EXPECT_EQ(sc->sc_txdone, base);
	KT_EXPECT_EQ(sc->sc_txnext, base);
}

// The self-test's code: passed, failed from 0xf0 up (said at once), or
// still running below that until five seconds have gone.
KTEST(awi, attach_waits_five_seconds_for_the_self_test_and_says_how_it_ended)
{
	const struct {
		uint8_t code;
		int error;
		const char *said;
		uint64_t min_ms, max_ms;
	} cases[] = {
		{0xff, 0, nullptr, 0, 1000},
		{0xf0, ENXIO, "awi0: failed to complete selftest (code f0)\n", 0, 1000},
		{0xef, ENXIO, "awi0: failed to complete selftest (timeout)\n", 5000, 5100},
		{0x00, ENXIO, "awi0: failed to complete selftest (timeout)\n", 5000, 5100},
	};
	for (const auto &c : cases) {
		net_boot(true);
		cold = 1;
		hw_test_hook("awi_new", 0);
		hw_test_hook("awi_selftest", c.code);
		static struct device dev;
		memset(&dev, 0, sizeof dev);
		snprintf(dev.dv_xname, sizeof dev.dv_xname, "awi0");
		dev.dv_flags |= DVF_ACTIVE;
		static struct awi_softc sc;
		memset(&sc, 0, sizeof sc);
		dev.dv_private = &sc;
		sc.sc_dev = &dev;
		sc.sc_chip.sc_iot = &card_tag;
		am79c930_chip_init(&sc.sc_chip, AM79C930_IO_MODE);
		sc.sc_flags |= AWI_F_ENABLED;
		const uint64_t t0 = hw_clock_ns();
		ktest_console_capture();
		const int error = awi_attach(&sc);
		ktest_console_to_host();
		const uint64_t ms = (hw_clock_ns() - t0) / 1000000;
		KT_EXPECT_EQ(error, c.error);
		if (c.said != nullptr)
			KT_EXPECT(strstr(ktest_console_captured(), c.said) != nullptr);
		KT_EXPECT_GE(ms, c.min_ms);
		KT_EXPECT_LE(ms, c.max_ms);
		if (error == 0)
			awi_detach(&sc);
	}
}

namespace {

// The card's commands and interrupts run until the state machine rests.
void
settle(struct awi_softc *sc)
{
	for (int i = 0; i < 50 && (sc->sc_substate != AWI_ST_NONE || sc->sc_cmd_inprog); i++) {
		hw_delay_ns(1000000);
		(void)awi_intr(sc);
	}
}

int
mib(uint8_t type, unsigned idx)
{
	return (int)hw_test_hook("awi_mib", (int64_t)type << 16 | idx);
}

} // namespace

// Each operating mode's network-mode and access-point bytes of the local
// MIB; the modes that start a network of their own take channel, name,
// beacon period and (but for the demo mode) the firmware's BSSID, and
// the demo mode arms the receive timer.
KTEST(awi, each_operating_mode_initialises_its_mibs_and_network)
{
	static const uint8_t firmware_bssid[6] = {0x02, 0x79, 0x30, 0x00, 0x00, 0xB5};
	const struct {
		enum ieee80211_opmode mode;
		int netmode, ap;
		enum ieee80211_state state;
		int start;	// the sync command's "start a network" byte, -1 none sent
		bool firmware_bssid;
		uint16_t capinfo;
		int rx_timer;
	} rows[] = {
		{IEEE80211_M_STA, 1, 0, IEEE80211_S_SCAN, -1, false, 0, 0},
		{IEEE80211_M_IBSS, 0, 0, IEEE80211_S_SCAN, -1, false, 0, 0},
		{IEEE80211_M_HOSTAP, 1, 1, IEEE80211_S_RUN, 1, true, IEEE80211_CAPINFO_ESS, 0},
		{IEEE80211_M_AHDEMO, 0, 0, IEEE80211_S_RUN, 0, false, IEEE80211_CAPINFO_IBSS, 10},
	};
	for (const auto &r : rows) {
		struct awi_softc *sc = attached();
		struct ieee80211com *ic = &sc->sc_ic;
		struct ifnet *ifp = &sc->sc_ec.ec_if;
		ic->ic_opmode = r.mode;
		ic->ic_ibss_chan = &ic->ic_channels[5];
		ic->ic_lintval = 0x1234;
		memcpy(ic->ic_des_essid, "zorvex", 6);
		ic->ic_des_esslen = 6;
		ifp->if_flags |= IFF_UP;
		KT_ASSERT_EQ(ifp->if_init(ifp), 0);
		settle(sc);
		KT_EXPECT_EQ(ic->ic_state, r.state);
		KT_EXPECT_EQ(mib(AWI_MIB_LOCAL, AWI_LOCAL_NETWORK_MODE), r.netmode);
		KT_EXPECT_EQ(mib(AWI_MIB_LOCAL, AWI_LOCAL_ACTING_AS_AP), r.ap);
		KT_EXPECT_EQ((ic->ic_flags & IEEE80211_F_IBSSON) != 0, r.mode == IEEE80211_M_IBSS);
		// The highest basic rate of 1 and 2 Mb/s, in 100 kb/s.
		KT_EXPECT_EQ(mib(AWI_MIB_MAC, AWI_MAC_TXRATE), 20);
		KT_EXPECT_EQ(mib(AWI_MIB_MAC, AWI_MAC_TXRATE + 1), 0);
		KT_EXPECT_EQ(sc->sc_rx_timer, r.rx_timer);
		if (r.start < 0)
			continue;
		struct ieee80211_node *ni = ic->ic_bss;
		KT_EXPECT_EQ(hw_test_hook("awi_peek", AWI_CA + 3), r.start);
		KT_EXPECT_EQ(sc->sc_cur_chan, 5);
		KT_EXPECT_EQ(ni->ni_capinfo, r.capinfo);
		KT_EXPECT_EQ(mib(AWI_MIB_MGT, AWI_MGT_BEACON_PERIOD), 0x34);
		KT_EXPECT_EQ(mib(AWI_MIB_MGT, AWI_MGT_BEACON_PERIOD + 1), 0x12);
		const int esslen = r.mode == IEEE80211_M_HOSTAP ? 6 : 0;
		KT_EXPECT_EQ(mib(AWI_MIB_MGT, AWI_MGT_SSID + 1), esslen);
		if (esslen != 0)
			KT_EXPECT_EQ(mib(AWI_MIB_MGT, AWI_MGT_SSID + 2), 'z');
		if (r.firmware_bssid) {
			KT_EXPECT(memcmp(ni->ni_bssid, firmware_bssid, 6) == 0);
		} else {
			static const uint8_t zero[6] = {};
			KT_EXPECT(memcmp(ni->ni_bssid, zero, 6) == 0);
			// Without a start the channel stays in the arguments.
			KT_EXPECT_EQ(hw_test_hook("awi_peek", AWI_CA + 0), 5);
			KT_EXPECT_EQ(hw_test_hook("awi_peek", AWI_CA + 1), 0);
			KT_EXPECT_EQ(ifp->if_timer, 1);
		}
	}
}

namespace {

uint8_t
pattern(int i)
{
	return (uint8_t)(i * 13 + 7);
}

void
queue_mgmt(struct awi_softc *sc, int len)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	KT_ASSERT(m != nullptr);
	if (len > (int)MHLEN)
		KT_ASSERT(m_clget(m, M_DONTWAIT) != nullptr);
	for (int i = 0; i < len; i++)
		mtod(m, uint8_t *)[i] = pattern(i);
	m->m_len = m->m_pkthdr.len = len;
	m->m_pkthdr.rcvif = nullptr;
	IF_ENQUEUE(&sc->sc_ic.ic_mgtq, m);
}

} // namespace

// A management frame goes after the descriptor at the ring's next place,
// or at the ring's base when it would pass the end, and the next
// descriptor after it (or at the base); a place that would overtake the
// descriptor the card is still on leaves the frame queued and the ring
// full. The descriptor carries the frame's place, length and rate.
KTEST(awi, a_management_frame_takes_the_next_place_in_the_transmit_ring)
{
	constexpr uint32_t B = AWI_TXBUF_OFF, E = AWI_TXBUF_OFF + AWI_TXBUF_SIZE, D = AWI_TXD_SIZE;
	constexpr int L = 100;
	const struct {
		uint32_t next, done;
		bool fits;
		uint32_t frame, ntxd;
		bool sent;
	} rows[] = {
		{B, B, true, B + D, B + D + L, true},
		{E - D - L, E - D - L, true, E - L, B, false},
		{E - D - L + 1, E - D - L + 1, true, B, B + L, false},
		{E - 2 * D - L, E - 2 * D - L, true, E - D - L, E - D, false},
		{E - 2 * D - L + 1, E - 2 * D - L + 1, true, E - D - L + 1, B, false},
		{B, B + D + L + D, true, B + D, B + D + L, true},
		{B, B + D + L + D - 1, false, 0, 0, false},
		{E - D - L + 1, B + L + D, true, B, B + L, false},
		{E - D - L + 1, B + L + D - 1, false, 0, 0, false},
		{B + 1000, B, true, B + 1000 + D, B + 1000 + D + L, false},
	};
	for (const auto &r : rows) {
		struct awi_softc *sc = receiving();
		struct ifnet *ifp = &sc->sc_ec.ec_if;
		struct ieee80211_node *bss = sc->sc_ic.ic_bss;
		bss->ni_rates.rs_nrates = 2;
		bss->ni_rates.rs_rates[0] = 0x82;
		bss->ni_rates.rs_rates[1] = 0x84;
		bss->ni_txrate = 1;
		sc->sc_txnext = r.next;
		sc->sc_txdone = r.done;
		if (r.fits)
			poke(r.ntxd + AWI_TXD_STATE, 0xAA);
		const int64_t sent0 = hw_test_hook("awi_sent", 0);
		queue_mgmt(sc, L);
		ifp->if_start(ifp);
		if (!r.fits) {
			KT_EXPECT(ifp->if_flags & IFF_OACTIVE);
			KT_EXPECT_EQ(sc->sc_ic.ic_mgtq.ifq_len, 1);
			KT_EXPECT_EQ(sc->sc_txnext, r.next);
			KT_EXPECT_EQ(hw_test_hook("awi_sent", 0), sent0);
			IF_PURGE(&sc->sc_ic.ic_mgtq);
			continue;
		}
		KT_EXPECT(!(ifp->if_flags & IFF_OACTIVE));
		KT_EXPECT_EQ(sc->sc_ic.ic_mgtq.ifq_len, 0);
		KT_EXPECT_EQ(peek4(r.next + AWI_TXD_START), r.frame);
		KT_EXPECT_EQ(peek4(r.next + AWI_TXD_NEXT), r.ntxd);
		KT_EXPECT_EQ(peek4(r.next + AWI_TXD_LENGTH) & 0xFFFF, (uint32_t)L);
		KT_EXPECT_EQ(hw_test_hook("awi_peek", r.next + AWI_TXD_RATE), 20);
		KT_EXPECT_EQ(peek4(r.next + AWI_TXD_NDA), 0u);
		KT_EXPECT_EQ(peek4(r.next + AWI_TXD_NDA + 4), 0u);
		KT_EXPECT_EQ(peek4(r.next + AWI_TXD_NRA), 0u);
		KT_EXPECT_EQ(hw_test_hook("awi_peek", r.ntxd + AWI_TXD_STATE), 0);
		KT_EXPECT_EQ(hw_test_hook("awi_peek", r.next + AWI_TXD_STATE),
		    r.sent ? AWI_TXD_ST_DONE : AWI_TXD_ST_OWN);
		for (int i = 0; i < L; i += L - 1)
			KT_EXPECT_EQ(hw_test_hook("awi_peek", r.frame + (uint32_t)i), pattern(i));
		KT_EXPECT_EQ(sc->sc_txnext, r.ntxd);
		KT_EXPECT_EQ(sc->sc_tx_timer, 5);
		KT_EXPECT_EQ(ifp->if_timer, 1);
		// (A frame put at the base, over the card's descriptor, is
		// the card's to misread.)
		if (r.sent) {
			KT_EXPECT_EQ(hw_test_hook("awi_sent", 0), sent0 + 1);
			KT_EXPECT_EQ(hw_test_hook("awi_sent_len", sent0), L);
			KT_EXPECT_EQ(hw_test_hook("awi_sent_rate", sent0), 4);
			KT_EXPECT_EQ(hw_test_hook("awi_sent_byte", sent0 << 16 | (L - 1)), pattern(L - 1));
		}
	}
}

// The media word asked for: its mode, the access-point flag of the
// ad-hoc "flag 0" form, and the fixed rate's index; a rate the card does
// not have is refused, and a request that changes nothing does not
// start the card again.
KTEST(awi, each_media_word_sets_its_mode_and_rate_and_reads_back)
{
	const struct {
		int media;
		int error;
		enum ieee80211_opmode mode;
		bool adhoc_ap;
		int rate;
		int active;	// the media word read back, scanning
	} rows[] = {
		{IFM_AUTO, 0, IEEE80211_M_STA, false, -1, IFM_AUTO},
		{IFM_AUTO | IFM_IEEE80211_ADHOC, 0, IEEE80211_M_IBSS, false, -1,
		    IFM_AUTO | IFM_IEEE80211_ADHOC},
		{IFM_AUTO | IFM_IEEE80211_ADHOC | IFM_FLAG0, 0, IEEE80211_M_AHDEMO, false, -1,
		    IFM_AUTO | IFM_IEEE80211_ADHOC | IFM_FLAG0},
		{IFM_AUTO | IFM_FLAG0, 0, IEEE80211_M_IBSS, true, -1, IFM_AUTO | IFM_FLAG0},
		{IFM_AUTO | IFM_IEEE80211_HOSTAP, 0, IEEE80211_M_HOSTAP, false, -1,
		    IFM_AUTO | IFM_IEEE80211_HOSTAP},
		{IFM_IEEE80211_DS1, 0, IEEE80211_M_STA, false, 0, IFM_IEEE80211_DS1},
		{IFM_IEEE80211_DS2, 0, IEEE80211_M_STA, false, 1, IFM_IEEE80211_DS2},
		{IFM_IEEE80211_DS11, EINVAL, IEEE80211_M_STA, false, -1, IFM_AUTO},
	};
	for (const auto &r : rows) {
		struct awi_softc *sc = receiving();
		struct ieee80211com *ic = &sc->sc_ic;
		struct ifnet *ifp = &sc->sc_ec.ec_if;
		struct ifmedia_entry ime;
		memset(&ime, 0, sizeof ime);
		ime.ifm_media = IFM_IEEE80211 | r.media;
		ic->ic_media.ifm_cur = &ime;
		const int64_t cmds = hw_test_hook("awi_cmds", 0);
		KT_EXPECT_EQ(ic->ic_media.ifm_change(ifp), r.error);
		ic->ic_media.ifm_cur = nullptr;
		KT_EXPECT_EQ(ic->ic_opmode, r.mode);
		KT_EXPECT_EQ((sc->sc_flags & AWI_F_ADHOC_AP) != 0, r.adhoc_ap);
		KT_EXPECT_EQ(ic->ic_fixed_rate, r.rate);
		const bool changed = r.error == 0 && r.media != IFM_AUTO;
		KT_EXPECT_EQ(hw_test_hook("awi_cmds", 0) > cmds, changed);
		if (r.mode == IEEE80211_M_STA || r.mode == IEEE80211_M_IBSS) {
			settle(sc);
			struct ifmediareq imr;
			memset(&imr, 0, sizeof imr);
			ic->ic_media.ifm_status(ifp, &imr);
			KT_EXPECT_EQ(imr.ifm_status, IFM_AVALID);
			KT_EXPECT_EQ(imr.ifm_active, IFM_IEEE80211 | r.active);
		}
	}
}

// While the card's side holds the interrupt lock, the handler waits
// 10000 polls of 5 us for it, says so and leaves the status for later;
// once the lock is free the same status is handled.
KTEST(awi, an_interrupt_waits_fifty_milliseconds_for_a_lock_the_card_holds)
{
	struct awi_softc *sc = receiving();
	KT_ASSERT_EQ(hw_test_hook("awi_beacon", 100), 100);
	const int64_t status = hw_test_hook("awi_peek", AWI_INTSTAT);
	KT_ASSERT(status != 0);
	poke(AWI_LOCKOUT_MAC, 1);
	const uint64_t t0 = hw_clock_ns();
	ktest_console_capture();
	KT_EXPECT_EQ(awi_intr(sc), 0);
	ktest_console_to_host();
	const uint64_t us = (hw_clock_ns() - t0) / 1000;
	KT_EXPECT_GE(us, 50000u);
	KT_EXPECT_LE(us, 52000u);
	KT_EXPECT(strstr(ktest_console_captured(), "awi0: failed to lock interrupt\n") != nullptr);
	KT_EXPECT_EQ(hw_test_hook("awi_peek", AWI_INTSTAT), status);
	KT_EXPECT_EQ(nmgmt, 0);
	poke(AWI_LOCKOUT_MAC, 0);
	KT_EXPECT_EQ(awi_intr(sc), 1);
	KT_EXPECT_EQ(nmgmt, 1);
	KT_EXPECT_EQ(hw_test_hook("awi_peek", AWI_LOCKOUT_HOST), 0);
}

namespace {

int enable_error, enables, disables;

int
card_enable(struct awi_softc *)
{
	enables++;
	return enable_error;
}

void
card_disable(struct awi_softc *)
{
	disables++;
}

} // namespace

// A card that is off is powered first: the front end's error is init's
// and nothing else is done; a card that then fails its self-test is
// powered off again and stays disabled.
KTEST(awi, init_powers_a_card_that_is_off_and_returns_the_front_ends_error)
{
	const struct {
		int enable_error;
		uint8_t selftest;
		int error;
		int disables;
		bool enabled;
	} rows[] = {
		{EIO, 0xff, EIO, 0, false},
		{0, 0xf3, ENXIO, 1, false},
		{0, 0xff, 0, 0, true},
	};
	for (const auto &r : rows) {
		struct awi_softc *sc = attached();
		struct ifnet *ifp = &sc->sc_ec.ec_if;
		sc->sc_flags &= ~AWI_F_ENABLED;
		sc->sc_enable = card_enable;
		sc->sc_disable = card_disable;
		enable_error = r.enable_error;
		enables = disables = 0;
		hw_test_hook("awi_selftest", r.selftest);
		const int64_t cmds = hw_test_hook("awi_cmds", 0);
		ifp->if_flags |= IFF_UP;
		ktest_console_capture();
		KT_EXPECT_EQ(ifp->if_init(ifp), r.error);
		ktest_console_to_host();
		KT_EXPECT_EQ(enables, 1);
		KT_EXPECT_EQ(disables, r.disables);
		KT_EXPECT_EQ((sc->sc_flags & AWI_F_ENABLED) != 0, r.enabled);
		KT_EXPECT_EQ((ifp->if_flags & IFF_RUNNING) != 0, r.enabled);
		if (r.enable_error != 0)
			KT_EXPECT_EQ(hw_test_hook("awi_cmds", 0), cmds);
	}
}

// The local and management MIBs as the firmware holds them once init has
// set them: the host's buffer areas little-endian, the fixed bytes and the
// network mode of a station.
KTEST(awi, init_leaves_the_local_and_management_mibs_the_firmware_reads)
{
	struct awi_softc *sc = attached();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	ifp->if_flags |= IFF_UP;
	KT_ASSERT_EQ(ifp->if_init(ifp), 0);
	settle(sc);
	static const uint8_t local[AWI_MIB_LOCAL_LEN] = {
		1, 0, 0, 0, 1, 0, 0xEE, 1,	// byte 6 is the firmware's
		1, 0, 0, 1, 0, 0,
		0x00, 0x06, 0x00, 0x00,		// transmit area at 0x600
		0x68, 0x18, 0x00, 0x00,		// of 0x1868 bytes
		0x68, 0x1E, 0x00, 0x00,		// receive area at 0x1E68
		0x98, 0x41, 0x00, 0x00,		// of 0x4198 bytes
		0, 0,
	};
	for (unsigned i = 0; i < AWI_MIB_LOCAL_LEN; i++) {
		if (i == 6)
			continue;
		KT_EXPECT_EQ(mib(AWI_MIB_LOCAL, i), local[i]);
	}
	static const struct {
		unsigned idx;
		int v;
	} mgt[] = {{0, 0}, {3, 1}, {4, 0}, {5, 0}, {AWI_MGT_WEP, 0}};
	for (const auto &m : mgt)
		KT_EXPECT_EQ(mib(AWI_MIB_MGT, m.idx), m.v);
	KT_EXPECT_EQ(mib(AWI_MIB_MAC, AWI_MAC_PROMISC), 0);
}

namespace {

int
join(struct awi_softc *sc, int i)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	struct ifreq ifr;
	memset(&ifr, 0, sizeof ifr);
	ifr.ifr_addr.sa_family = AF_UNSPEC;
	const uint8_t group[6] = {0x01, 0x00, 0x5e, 0x11, 0x22, (uint8_t)(0x30 + i)};
	memcpy(ifr.ifr_addr.sa_data, group, 6);
	return ifp->if_ioctl(ifp, SIOCADDMULTI, &ifr);
}

int
join_all_ip(struct awi_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	struct ifreq ifr;
	memset(&ifr, 0, sizeof ifr);
	ifr.ifr_addr.sa_family = AF_INET;	// 0.0.0.0: every IP group
	return ifp->if_ioctl(ifp, SIOCADDMULTI, &ifr);
}

} // namespace

// The card filters up to four exact groups in the address MIB, the unused
// slots zero; a fifth group or a range takes all groups (exact filter
// off); promiscuous mode but for an access point takes every frame.
KTEST(awi, groups_fill_the_address_mib_until_a_fifth_or_a_range_takes_them_all)
{
	const struct {
		enum ieee80211_opmode mode;
		bool promisc;
		int groups;
		bool range;
		int exact, prom;
		bool allmulti;
	} rows[] = {
		{IEEE80211_M_STA, false, 0, false, 1, 0, false},
		{IEEE80211_M_STA, false, 1, false, 1, 0, false},
		{IEEE80211_M_STA, false, 3, false, 1, 0, false},
		{IEEE80211_M_STA, false, 4, false, 1, 0, false},
		{IEEE80211_M_STA, false, 5, false, 0, 0, true},
		{IEEE80211_M_STA, false, 1, true, 0, 0, true},
		{IEEE80211_M_STA, true, 1, false, 0, 1, true},
		{IEEE80211_M_IBSS, true, 0, false, 0, 1, true},
		{IEEE80211_M_HOSTAP, true, 2, false, 1, 0, false},
	};
	for (const auto &r : rows) {
		struct awi_softc *sc = attached();
		struct ifnet *ifp = &sc->sc_ec.ec_if;
		sc->sc_ic.ic_opmode = r.mode;
		memcpy(sc->sc_ic.ic_des_essid, "zorvex", 6);
		sc->sc_ic.ic_des_esslen = 6;
		ifp->if_flags |= IFF_UP | (r.promisc ? IFF_PROMISC : 0);
		KT_ASSERT_EQ(ifp->if_init(ifp), 0);
		settle(sc);
		KT_ASSERT(ifp->if_flags & IFF_RUNNING);
		// The slots as an earlier, longer list left them.
		for (unsigned i = AWI_ADDR_GROUP; i < AWI_ADDR_GROUP + 6 * AWI_GROUP_SLOTS; i++)
			sc->sc_mib_addr[i] = 0xEE;
		for (int g = 0; g < r.groups; g++)
			KT_EXPECT_EQ(join(sc, g), 0);
		if (r.range)
			KT_EXPECT_EQ(join_all_ip(sc), 0);
		if (r.groups == 0 && !r.range) {
			KT_ASSERT_EQ(ifp->if_init(ifp), 0);
			settle(sc);
		}
		KT_EXPECT_EQ(mib(AWI_MIB_LOCAL, AWI_LOCAL_MCAST_EXACT), r.exact);
		KT_EXPECT_EQ(mib(AWI_MIB_MAC, AWI_MAC_PROMISC), r.prom);
		KT_EXPECT_EQ((ifp->if_flags & IFF_ALLMULTI) != 0, r.allmulti);
		if (!r.exact)
			continue;
		// The list is newest first.
		for (int s = 0; s < (int)AWI_GROUP_SLOTS; s++) {
			const unsigned a = AWI_ADDR_GROUP + 6 * s;
			if (s < r.groups) {
				KT_EXPECT_EQ(mib(AWI_MIB_ADDR, a), 0x01);
				KT_EXPECT_EQ(mib(AWI_MIB_ADDR, a + 3), 0x11);
				KT_EXPECT_EQ(mib(AWI_MIB_ADDR, a + 5), 0x30 + r.groups - 1 - s);
			} else {
				for (unsigned b = 0; b < 6; b++)
					KT_EXPECT_EQ(mib(AWI_MIB_ADDR, a + b), 0);
			}
		}
		// The station's own address stays in front of them.
		for (unsigned b = 0; b < 6; b++)
			KT_EXPECT_EQ(mib(AWI_MIB_ADDR, AWI_ADDR_MAC + b), sc->sc_ic.ic_myaddr[b]);
	}
}

// A scan command dwells 100 ms on a channel when probing (a station's
// scans always probe), on the channel the stack is at (direct sequence:
// no pattern, no set); each next channel's step sets probing in the
// management MIB before its command.
KTEST(awi, a_scan_command_names_its_channel_and_dwell)
{
	struct awi_softc *sc = attached();
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	for (unsigned i = 0; i < 6; i++)
		poke(AWI_CA + i, 0xEE);
	ifp->if_flags |= IFF_UP;
	KT_ASSERT_EQ(ifp->if_init(ifp), 0);
	settle(sc);
	for (int step = 0; step < 3; step++) {
		KT_ASSERT_EQ(ic->ic_state, IEEE80211_S_SCAN);
		KT_EXPECT(ic->ic_flags & IEEE80211_F_ASCAN);
		const int chan = (int)ieee80211_chan2ieee(ic, ic->ic_curchan);
		KT_EXPECT_EQ(hw_test_hook("awi_peek", AWI_CA), 100);
		KT_EXPECT_EQ(hw_test_hook("awi_peek", AWI_CA + 1), 0);
		KT_EXPECT_EQ(hw_test_hook("awi_peek", AWI_CA + 2), chan);
		KT_EXPECT_EQ(hw_test_hook("awi_peek", AWI_CA + 3), 0);
		KT_EXPECT_EQ(hw_test_hook("awi_peek", AWI_CA + 4), 0);
		KT_EXPECT_EQ(hw_test_hook("awi_peek", AWI_CA + 5), 0);
		KT_EXPECT_EQ(sc->sc_cur_chan, chan);
		if (step > 0)
			KT_EXPECT_EQ(mib(AWI_MIB_MGT, AWI_MGT_ACTIVE_SCAN), 1);
		// The card's scan of this channel ends: on to the next.
		const int64_t cmds = hw_test_hook("awi_cmds", 0);
		(void)ieee80211_next_scan(ic);
		settle(sc);
		KT_EXPECT_EQ(hw_test_hook("awi_cmds", 0), cmds + (step == 0 ? 2 : 1));
		KT_EXPECT((int)ieee80211_chan2ieee(ic, ic->ic_curchan) != chan);
	}
}

// A stop kills the receiver and flushes every transmit queue: the flush
// names all of them (1, 0, 0, 0, 0); a stopped card is not running and
// its timers are off.
KTEST(awi, a_stop_flushes_every_transmit_queue)
{
	const int disables[] = {0, 1};
	for (int disable : disables) {
		struct awi_softc *sc = receiving();
		struct ifnet *ifp = &sc->sc_ec.ec_if;
		for (unsigned i = 0; i < 6; i++)
			poke(AWI_CA + i, 0xEE);
		sc->sc_tx_timer = sc->sc_rx_timer = 3;
		ifp->if_timer = 1;
		const int64_t cmds = hw_test_hook("awi_cmds", 0);
		ifp->if_stop(ifp, disable);
		KT_EXPECT_EQ(hw_test_hook("awi_cmds", 0), cmds + 2);
		static const int ca[] = {1, 0, 0, 0, 0, 0xEE};
		for (unsigned i = 0; i < 6; i++)
			KT_EXPECT_EQ(hw_test_hook("awi_peek", AWI_CA + i), ca[i]);
		KT_EXPECT_EQ(ifp->if_flags & (IFF_RUNNING | IFF_OACTIVE), 0);
		KT_EXPECT_EQ(ifp->if_timer, 0);
		KT_EXPECT_EQ(sc->sc_tx_timer, 0);
		KT_EXPECT_EQ(sc->sc_rx_timer, 0);
		KT_EXPECT_EQ((sc->sc_flags & AWI_F_ENABLED) != 0, disable == 0);
		// A second stop of a disabled card does nothing.
		if (disable) {
			ifp->if_stop(ifp, 1);
			KT_EXPECT_EQ(hw_test_hook("awi_cmds", 0), cmds + 2);
		}
	}
}

// A demo-mode network that hears nothing: the receive timer of ten
// watchdog calls runs down, the watchdog re-arming itself each second,
// and the tenth sends the card back to scanning.
KTEST(awi, ten_silent_seconds_in_the_demo_mode_send_the_card_scanning)
{
	struct awi_softc *sc = attached();
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	ic->ic_opmode = IEEE80211_M_AHDEMO;
	ic->ic_ibss_chan = &ic->ic_channels[5];
	ifp->if_flags |= IFF_UP;
	KT_ASSERT_EQ(ifp->if_init(ifp), 0);
	settle(sc);
	KT_ASSERT_EQ(ic->ic_state, IEEE80211_S_RUN);
	KT_ASSERT_EQ(sc->sc_rx_timer, 10);
	for (int i = 1; i < 10; i++) {
		ifp->if_watchdog(ifp);
		KT_EXPECT_EQ(sc->sc_rx_timer, 10 - i);
		KT_EXPECT_EQ(ifp->if_timer, 1);
		KT_EXPECT_EQ(ic->ic_state, IEEE80211_S_RUN);
	}
	const int64_t cmds = hw_test_hook("awi_cmds", 0);
	ifp->if_watchdog(ifp);
	KT_EXPECT_EQ(sc->sc_rx_timer, 0);
	settle(sc);
	KT_EXPECT(hw_test_hook("awi_cmds", 0) > cmds);
	KT_EXPECT_EQ(ic->ic_state, IEEE80211_S_SCAN);
}

// The flags ioctl: up on an enabled card sets its MIBs again without a
// new init; down stops and disables it; up again initialises it.
KTEST(awi, the_flags_ioctl_sets_the_mibs_or_stops_the_card)
{
	struct awi_softc *sc = receiving();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	struct ifreq ifr;
	memset(&ifr, 0, sizeof ifr);
	ifp->if_flags |= IFF_PROMISC;
	ifr.ifr_flags = (short)ifp->if_flags;
	const int64_t cmds = hw_test_hook("awi_cmds", 0);
	KT_EXPECT_EQ(ifp->if_ioctl(ifp, SIOCSIFFLAGS, &ifr), 0);
	// The five MIBs, nothing else.
	KT_EXPECT_EQ(hw_test_hook("awi_cmds", 0), cmds + 5);
	KT_EXPECT_EQ(mib(AWI_MIB_MAC, AWI_MAC_PROMISC), 1);
	KT_EXPECT(ifp->if_flags & IFF_RUNNING);
	ifp->if_flags &= ~IFF_PROMISC;
	ifr.ifr_flags = (short)(ifp->if_flags & ~IFF_UP);
	KT_EXPECT_EQ(ifp->if_ioctl(ifp, SIOCSIFFLAGS, &ifr), 0);
	KT_EXPECT_EQ(sc->sc_flags & AWI_F_ENABLED, 0u);
	KT_EXPECT_EQ(ifp->if_flags & IFF_RUNNING, 0);
	ifr.ifr_flags = (short)(ifp->if_flags | IFF_UP);
	KT_EXPECT_EQ(ifp->if_ioctl(ifp, SIOCSIFFLAGS, &ifr), 0);
	KT_EXPECT(sc->sc_flags & AWI_F_ENABLED);
	KT_EXPECT(ifp->if_flags & IFF_RUNNING);
	KT_EXPECT_EQ(mib(AWI_MIB_MAC, AWI_MAC_PROMISC), 0);
}

// A frame over three descriptors that finds no mbuf or cluster for one
// of its pieces is an input error and none of it goes up, nothing of it
// kept; the next frame arrives whole.
KTEST(awi, a_fragment_without_an_mbuf_drops_its_frame_and_the_next_arrives)
{
	struct awi_softc *sc = receiving();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	for (u_int nth = 1;; nth++) {
		const struct ktest_mem_out before = ktest_mem_out();
		const uint64_t errors = ifp->if_ierrors;
		nmgmt = 0;
		ktest_allocfail_nth(nth);
		KT_EXPECT_EQ(hw_test_hook("awi_beacon", 1400), 1400);
		(void)awi_intr(sc);
		(void)awi_intr(sc);
		const u_int failed = ktest_allocfail_off();
		if (failed == 0) {
			KT_EXPECT(nth > 1);
			KT_EXPECT_EQ(nmgmt, 1);
			KT_EXPECT_EQ(mgmt_len[0], 1400);
			break;
		}
		KT_EXPECT_EQ(nmgmt, 0);
		KT_EXPECT(ifp->if_ierrors > errors);
		KT_EXPECT(sc->sc_rxpend == nullptr);
		KT_EXPECT_MEM_OUT(before);
		KT_EXPECT_EQ(hw_test_hook("awi_beacon", 100), 100);
		(void)awi_intr(sc);
		(void)awi_intr(sc);
		KT_EXPECT_EQ(nmgmt, 1);
		KT_EXPECT_EQ(mgmt_len[0], 100);
		KT_ASSERT(nth < 10);
	}
}

// A shutdown stops a running card and powers it down; only a
// deactivation is taken.
KTEST(awi, a_shutdown_stops_and_powers_down_a_running_card)
{
	struct awi_softc *sc = receiving();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	KT_EXPECT_EQ(awi_activate(sc->sc_dev, (devact_t)1), EOPNOTSUPP);
	KT_EXPECT(!sc->sc_invalid);
	KT_EXPECT(ifp->if_flags & IFF_RUNNING);
	awi_shutdown(sc);
	KT_EXPECT_EQ(ifp->if_flags & IFF_RUNNING, 0);
	KT_EXPECT_EQ(sc->sc_flags & AWI_F_ENABLED, 0);
	KT_EXPECT_EQ(sc->sc_ic.ic_state, IEEE80211_S_INIT);
	KT_EXPECT_EQ(awi_detach(sc), 0);
	KT_EXPECT_EQ(sc->sc_flags & AWI_F_ATTACHED, 0);
}

// A deactivated card is gone for good: its detach stops the interface
// without a command to the card, once; a second detach does nothing.
KTEST(awi, a_deactivated_card_detaches_without_a_word_to_it)
{
	struct awi_softc *sc = receiving();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	KT_EXPECT_EQ(awi_activate(sc->sc_dev, DVACT_DEACTIVATE), 0);
	KT_EXPECT(sc->sc_invalid);
	const int64_t cmds = hw_test_hook("awi_cmds", 0);
	KT_EXPECT_EQ(awi_detach(sc), 0);
	KT_EXPECT_EQ(hw_test_hook("awi_cmds", 0), cmds);
	KT_EXPECT_EQ(sc->sc_flags & (AWI_F_ATTACHED | AWI_F_ENABLED), 0);
	KT_EXPECT_EQ(ifp->if_flags & IFF_RUNNING, 0);
	KT_EXPECT(sc->sc_powerhook == nullptr);
	KT_EXPECT_EQ(awi_detach(sc), 0);
}

// The watchdog: a transmit timer running out with nothing reclaimed is
// said, counted as an output error and starts the card over; one still
// running keeps the watchdog called each second; the receive timer counts
// down the same way.
KTEST(awi, the_watchdog_counts_its_timers_down_and_restarts_a_stuck_card)
{
	struct awi_softc *sc = receiving();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	sc->sc_tx_timer = 2;
	sc->sc_rx_timer = 3;
	ifp->if_timer = 1;
	ifp->if_watchdog(ifp);
	KT_EXPECT_EQ(sc->sc_tx_timer, 1);
	KT_EXPECT_EQ(sc->sc_rx_timer, 2);
	KT_EXPECT_EQ(ifp->if_timer, 1);
	KT_EXPECT_EQ(ifp->if_oerrors, 0u);
	sc->sc_rx_timer = 0;
	const int64_t cmds = hw_test_hook("awi_cmds", 0);
	void (*saved)(int) = v_putc;
	ktest_console_capture();
	ifp->if_watchdog(ifp);
	v_putc = saved;
	KT_EXPECT(strstr(ktest_console_captured(), "awi0: device timeout\n") != nullptr);
	KT_EXPECT_EQ(ifp->if_oerrors, 1u);
	KT_EXPECT(hw_test_hook("awi_cmds", 0) > cmds);
	KT_EXPECT(ifp->if_flags & IFF_RUNNING);
	// Nothing left running: the watchdog is not called again.
	sc->sc_tx_timer = 0;
	sc->sc_rx_timer = 1;
	ifp->if_timer = 1;
	ifp->if_watchdog(ifp);
	KT_EXPECT_EQ(sc->sc_rx_timer, 0);
	KT_EXPECT_EQ(ifp->if_timer, 0);
}

namespace {

// awi0 running in the demo mode on channel 6.
struct awi_softc *
demo_running(int extra_flags)
{
	struct awi_softc *sc = attached();
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	ic->ic_opmode = IEEE80211_M_AHDEMO;
	ic->ic_ibss_chan = &ic->ic_channels[5];
	ifp->if_flags |= IFF_UP | extra_flags;
	KT_EXPECT_EQ(ifp->if_init(ifp), 0);
	settle(sc);
	KT_EXPECT_EQ(ic->ic_state, IEEE80211_S_RUN);
	return sc;
}

const uint8_t far_sta[6] = {0x02, 0x00, 0x00, 0x00, 0x0d, 0x0e};

// An Ethernet frame of type 0x88b5 to far_sta with n payload bytes
// counting from 0x40, queued and output started.
void
send_ether(struct awi_softc *sc, int n)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	KT_ASSERT(m != nullptr);
	struct ether_header *eh = mtod(m, struct ether_header *);
	memcpy(eh->ether_dhost, far_sta, 6);
	memcpy(eh->ether_shost, sc->sc_ic.ic_myaddr, 6);
	mtod(m, uint8_t *)[12] = 0x88;
	mtod(m, uint8_t *)[13] = 0xb5;
	for (int i = 0; i < n; i++)
		mtod(m, uint8_t *)[14 + i] = (uint8_t)(0x40 + i);
	m->m_len = m->m_pkthdr.len = 14 + n;
	IF_ENQUEUE(&ifp->if_snd, m);
	ifp->if_start(ifp);
}

int64_t
sent_byte(int64_t n, int i)
{
	return hw_test_hook("awi_sent_byte", n << 16 | i);
}

} // namespace

// In the demo mode a data frame goes out with no distribution bits, to
// its destination from its source in the network the card made; with
// the Ethernet-in-802.11 framing (link0) the Ethernet frame follows the
// 802.11 header whole, otherwise LLC/SNAP and the type replace the
// Ethernet header. Each frame takes the next sequence number.
KTEST(awi, demo_mode_data_frames_in_either_framing_byte_for_byte)
{
	static const struct {
		int flags;
		int body;	// bytes after the 802.11 header before the payload
	} cases[] = {{IFF_LINK0, 14}, {0, 8}};
	for (const auto &c : cases) {
		struct awi_softc *sc = demo_running(c.flags);
		struct ifnet *ifp = &sc->sc_ec.ec_if;
		const uint8_t *bssid = sc->sc_ic.ic_bss->ni_bssid;
		const int64_t n0 = hw_test_hook("awi_sent", 0);
		for (int k = 0; k < 2; k++) {
			send_ether(sc, 50);
			// The card sends once the interrupt reclaims the ring.
			settle(sc);
			KT_EXPECT_EQ(ifp->if_oerrors, 0u);
			KT_ASSERT_EQ(hw_test_hook("awi_sent", 0), n0 + k + 1);
			const int64_t n = n0 + k;
			KT_EXPECT_EQ(hw_test_hook("awi_sent_len", n), 24 + c.body + 50);
			KT_EXPECT_EQ(sent_byte(n, 0), 0x08);
			KT_EXPECT_EQ(sent_byte(n, 1) & 0x03, 0);
			for (int i = 0; i < 6; i++) {
				KT_EXPECT_EQ(sent_byte(n, 4 + i), far_sta[i]);
				KT_EXPECT_EQ(sent_byte(n, 10 + i), sc->sc_ic.ic_myaddr[i]);
				KT_EXPECT_EQ(sent_byte(n, 16 + i), bssid[i]);
			}
			const int seq = (int)(sent_byte(n, 22) | sent_byte(n, 23) << 8) >> 4;
			static int first_seq;
			if (k == 0)
				first_seq = seq;
			else
				KT_EXPECT_EQ(seq, (first_seq + 1) & 0xfff);
			if (c.flags & IFF_LINK0) {
				for (int i = 0; i < 6; i++) {
					KT_EXPECT_EQ(sent_byte(n, 24 + i), far_sta[i]);
					KT_EXPECT_EQ(sent_byte(n, 30 + i), sc->sc_ic.ic_myaddr[i]);
				}
			} else {
				static const uint8_t snap[6] = {0xaa, 0xaa, 0x03, 0, 0, 0};
				for (int i = 0; i < 6; i++)
					KT_EXPECT_EQ(sent_byte(n, 24 + i), snap[i]);
			}
			KT_EXPECT_EQ(sent_byte(n, 24 + c.body - 2), 0x88);
			KT_EXPECT_EQ(sent_byte(n, 24 + c.body - 1), 0xb5);
			for (int i = 0; i < 50; i++)
				KT_EXPECT_EQ(sent_byte(n, 24 + c.body + i), 0x40 + i);
		}
		KT_EXPECT_EQ(ifp->if_oerrors, 0u);
		KT_EXPECT_EQ(ifp->if_opackets, 2u);
	}
}

namespace {

int data_in, data_len;
uint8_t data_bytes[128];

void
keep_input(struct ifnet *, struct mbuf *m)
{
	data_in++;
	data_len = m->m_pkthdr.len;
	m_copydata(m, 0, MIN(data_len, (int)sizeof data_bytes), data_bytes);
	m_freem(m);
}

void
stage(int i, uint8_t v)
{
	(void)hw_test_hook("awi_stage", (int64_t)i << 8 | v);
}

} // namespace

// In the demo mode with the Ethernet-in-802.11 framing, a data frame heard
// carries an Ethernet header after its 802.11 one: it comes up as that
// Ethernet frame, from the station the inner header names (not the relay
// the 802.11 header names), every payload byte in place, down to a
// one-byte payload.
KTEST(awi, demo_mode_frames_heard_in_the_ethernet_framing_come_up_whole)
{
	struct awi_softc *sc = demo_running(IFF_LINK0);
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	ifp->if_input = keep_input;
	data_in = 0;
	const uint8_t *me = sc->sc_ic.ic_myaddr, *bssid = sc->sc_ic.ic_bss->ni_bssid;
	static const uint8_t relay[6] = {0x02, 0x00, 0x00, 0x00, 0x0a, 0x0b};
	static const int payloads[] = {40, 1};
	for (int n : payloads) {
		stage(0, 0x08);
		stage(1, 0x00);
		for (int i = 0; i < 6; i++) {
			stage(4 + i, me[i]);
			stage(10 + i, relay[i]);
			stage(16 + i, bssid[i]);
			stage(24 + i, me[i]);
			stage(30 + i, far_sta[i]);
		}
		stage(22, (uint8_t)(n << 4));
		stage(36, 0x88);
		stage(37, 0xb5);
		for (int i = 0; i < n; i++)
			stage(38 + i, (uint8_t)(0x60 + i));
		const int before = data_in;
		KT_ASSERT_EQ(hw_test_hook("awi_hear", 38 + n), 38 + n);
		(void)awi_intr(sc);
		(void)awi_intr(sc);
		KT_ASSERT_EQ(data_in, before + 1);
		KT_EXPECT_EQ(data_len, 14 + n);
		for (int i = 0; i < 6; i++) {
			KT_EXPECT_EQ(data_bytes[i], me[i]);
			KT_EXPECT_EQ(data_bytes[6 + i], far_sta[i]);
		}
		KT_EXPECT_EQ(data_bytes[12], 0x88);
		KT_EXPECT_EQ(data_bytes[13], 0xb5);
		for (int i = 0; i < n; i++)
			KT_EXPECT_EQ(data_bytes[14 + i], 0x60 + i);
	}
	KT_EXPECT_EQ(ifp->if_ierrors, 0u);
}
