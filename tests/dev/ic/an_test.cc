// The an driver on its firmware model: the channel sets, the key
// inventory and rates read at attachment, the stuck busy bit, the
// transmit buffer's limit, the receive gap, the key request's lengths
// the LEAP password hash against RFC 2759's published vector, and a
// bounded run of random received frames.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/mbuf.h"
#include "sys/endian.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net80211/ieee80211_var.h"
#include "net80211/ieee80211_ioctl.h"
#include "lib/libkern/libkern.h"
#include "dev/ic/anreg.h"
#include "dev/ic/anvar.h"
#include "tests/runner/ktest.h"
#include "tests/net/net_env.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/dev/ic/wi_env.h"

namespace {

uint16_t
card_r_2(void *, bus_space_handle_t, bus_size_t o)
{
	return (uint16_t)hw_test_hook("an_rd", (int64_t)o);
}

void
card_w_2(void *, bus_space_handle_t, bus_size_t o, uint16_t v)
{
	(void)hw_test_hook("an_wr", (int64_t)o << 32 | v);
}

struct bus_space card_tag = [] {
	struct bus_space t;
	memset(&t, 0, sizeof(t));
	t.bs_r_2 = card_r_2;
	t.bs_w_2 = card_w_2;
	return t;
}();

int enable_error, enables;

int
card_enable(struct an_softc *)
{
	enables++;
	return enable_error;
}

void
card_disable(struct an_softc *)
{
}

// A fresh card of a model variant, attached as an0.
struct an_softc *
attached(int variant)
{
	net_boot(true);
	cold = 1;
	hw_test_hook("an_new", variant);
	static struct device dev;
	memset(&dev, 0, sizeof dev);
	snprintf(dev.dv_xname, sizeof dev.dv_xname, "an0");
	dev.dv_flags |= DVF_ACTIVE;
	static struct an_softc sc;
	memset(&sc, 0, sizeof sc);
	dev.dv_private = &sc;
	sc.sc_dev = &dev;
	sc.sc_iot = &card_tag;
	sc.sc_enable = card_enable;
	sc.sc_disable = card_disable;
	sc.sc_enabled = 1;
	capture_on();
	const int r = an_attach(&sc);
	capture_off();
	KT_EXPECT_EQ(r, 0);
	return &sc;
}

// Attached, up and associated.
struct an_softc *
running()
{
	struct an_softc *sc = attached(0);
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	ifp->if_flags |= IFF_UP;
	KT_EXPECT_EQ(an_init(ifp), 0);
	hw_test_hook("an_link", 0);
	struct ieee80211com *ic = &sc->sc_ic;
	KT_EXPECT_EQ(ic->ic_newstate(ic, IEEE80211_S_RUN, -1), 0);
	KT_EXPECT_EQ(ic->ic_state, IEEE80211_S_RUN);
	return sc;
}

} // namespace

KTEST(an, channel_set_codes_give_their_channels)
{
	static const struct {
		int code, lo, hi;
	} cases[] = {{0, 1, 11}, {1, 1, 13}, {2, 14, 14}, {3, 10, 11}, {4, 10, 13}, {5, 1, 11},
	    {7, 1, 11}, {8, 1, 13}, {9, 1, 14}, {10, 1, 11}, {0xFFFF, 1, 11}};
	for (const auto &c : cases) {
		int lo = 0, hi = 0;
		an_chanset(c.code, &lo, &hi);
		KT_EXPECT_EQ(lo, c.lo);
		KT_EXPECT_EQ(hi, c.hi);
	}
	struct an_softc *sc = attached(5);
	KT_EXPECT(printed("an0: 802.11 address: 02:00:15:f0:00:07, channel: 1-11\n"));
	KT_EXPECT_EQ(sc->sc_ic.ic_channels[12].ic_freq, 0);
}

KTEST(an, a_key_inventory_opening_with_the_transmit_key_sets_only_its_index)
{
	struct an_softc *sc = attached(1);
	KT_EXPECT_EQ(sc->sc_tx_perskey, 2);
	KT_EXPECT_EQ(sc->sc_tx_key, -1);
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(sc->sc_perskeylen[i], 0);
	sc = attached(2);
	KT_EXPECT_EQ(sc->sc_tx_perskey, 1);
	KT_EXPECT_EQ(sc->sc_perskeylen[0], 5);
	KT_EXPECT_EQ(sc->sc_perskeylen[1], 13);
	KT_EXPECT_EQ(sc->sc_wepkeys[0].an_wep_keylen, -1);
}

// The key walk reads records until one fails or names the transmit key;
// a card whose list never ends gets no more reads than its four keys and
// the transmit-key record could take.
KTEST(an, a_key_inventory_that_never_ends_is_read_a_bounded_number_of_times)
{
	struct an_softc *sc = attached(6);
	KT_EXPECT_EQ(hw_test_hook("an_rid_reads", 0xFF15), 1);
	KT_EXPECT(hw_test_hook("an_rid_reads", 0xFF16) <= 4);
	KT_EXPECT_EQ(sc->sc_perskeylen[0], 5);
	KT_EXPECT_EQ(sc->sc_tx_perskey, -1);
}

KTEST(an, capability_rates_with_zeros_between_keep_the_rest_in_order)
{
	struct an_softc *sc = attached(3);
	const struct ieee80211_rateset *rs = &sc->sc_ic.ic_sup_rates[IEEE80211_MODE_11B];
	KT_EXPECT_EQ(rs->rs_nrates, 3);
	KT_EXPECT_EQ(rs->rs_rates[0], 0x02);
	KT_EXPECT_EQ(rs->rs_rates[1], 0x04);
	KT_EXPECT_EQ(rs->rs_rates[2], 0x16);
}

KTEST(an, a_stuck_busy_bit_is_acknowledged_and_the_command_still_issued)
{
	(void)attached(4);
	KT_EXPECT(hw_test_hook("an_acks", AN_EV_CLR_STUCK_BUSY) >= 1);
	// The reset's enable went through.
	KT_EXPECT(hw_test_hook("an_cmds", AN_CMD_ENABLE) >= 1);
}

KTEST(an, a_payload_of_1512_bytes_fits_the_buffer_and_1513_is_dropped)
{
	struct an_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	static const struct {
		int data;	// bytes after the Ethernet header
		bool sent;
	} cases[] = {{1510, true}, {1511, false}, {46, true}};
	for (const auto &c : cases) {
		const int64_t tx = hw_test_hook("an_cmds", AN_CMD_TX);
		const uint64_t oerr = ifp->if_oerrors;
		struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		KT_ASSERT(m != nullptr);
		KT_ASSERT(m_clget(m, M_DONTWAIT) != nullptr);
		struct ether_header *eh = mtod(m, struct ether_header *);
		const uint8_t ap[6] = {0x02, 0, 0, 0, 0xB0, 0x06};
		memcpy(eh->ether_dhost, ap, 6);
		memcpy(eh->ether_shost, sc->sc_ic.ic_myaddr, 6);
		be16enc(&eh->ether_type, 0x0800);
		memset(eh + 1, 0x45, (size_t)c.data);
		m->m_len = m->m_pkthdr.len = (int)sizeof *eh + c.data;
		IF_ENQUEUE(&ifp->if_snd, m);
		an_start(ifp);
		KT_EXPECT_EQ(hw_test_hook("an_cmds", AN_CMD_TX) - tx, c.sent ? 1 : 0);
		KT_EXPECT_EQ(ifp->if_oerrors - oerr, c.sent ? 0u : 1u);
		(void)an_intr(sc);
	}
}

KTEST(an, a_receive_gap_above_eight_or_a_frame_past_its_cluster_is_an_input_error)
{
	struct an_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	// Header, gap and payload share one cluster: a longest payload
	// behind a gap would run past it.
	static const struct {
		int gap, payload;	// payload 0: 64 bytes
		bool error;
	} cases[] = {{6, 0, false}, {8, 0, false}, {9, 0, true}, {0, 2024, false},
	    {8, 2016, false}, {8, 2017, true}, {8, 2024, true}, {1, 2024, true}};
	for (const auto &c : cases) {
		const uint64_t ierr = ifp->if_ierrors;
		hw_test_hook("an_rx_gap", (int64_t)c.payload << 8 | c.gap);
		KT_EXPECT_EQ(an_intr(sc), 1);
		KT_EXPECT_EQ(ifp->if_ierrors - ierr, c.error ? 1u : 0u);
	}
}

KTEST(an, key_requests_take_only_lengths_a_key_record_holds)
{
	struct an_softc *sc = attached(0);
	static const struct {
		int len, error;
	} cases[] = {{3, EINVAL}, {17, EINVAL}, {64, EINVAL}, {0, ENETRESET}, {1, EINVAL},
	    {4, EINVAL}, {5, ENETRESET}, {6, EINVAL}, {12, EINVAL}, {13, ENETRESET}, {14, EINVAL}};
	uint8_t *ukey = static_cast<uint8_t *>(ukva(UBASE));
	memset(ukey, 0x61, 64);
	for (const auto &c : cases) {
		struct ieee80211_nwkey nk;
		memset(&nk, 0, sizeof nk);
		nk.i_wepon = 1;
		nk.i_defkid = 1;
		for (int i = 0; i < 4; i++)
			nk.i_key[i].i_keylen = -1;
		// The length under test on the second key, so that an empty one
		// is not refused as the transmit key.
		nk.i_key[0].i_keylen = 5;
		nk.i_key[0].i_keydat = (uint32_t)UBASE;
		nk.i_key[1].i_keylen = c.len;
		nk.i_key[1].i_keydat = (uint32_t)UBASE;
		KT_EXPECT_EQ(an_set_nwkey_wep(sc, &nk), c.error);
		KT_EXPECT_EQ(sc->sc_wepkeys[1].an_wep_keylen, c.error == EINVAL ? -1 : c.len);
		sc->sc_wepkeys[0].an_wep_keylen = -1;
		sc->sc_wepkeys[1].an_wep_keylen = -1;
	}
}

// The key records written: one for each of the four keys that is set
// (a length from 0 to the record's 16; -1 or longer is skipped), then
// the transmit key's when one is named; a fifth entry after the four is
// never read as a key.
KTEST(an, each_set_key_of_four_and_the_transmit_key_are_written)
{
	struct an_softc *sc = attached(0);
	static const struct {
		int lens[5];
		int kid;
		int writes;
	} rows[] = {
		{{5, 13, 0, 16, 5}, 2, 5},
		{{5, -1, 17, 13, 5}, -1, 2},
		{{-1, -1, -1, -1, 5}, 0, 1},
		{{-1, -1, -1, -1, 5}, -1, 0},
	};
	for (const auto &r : rows) {
		struct an_wepkey keys[5];
		memset(keys, 0x5a, sizeof keys);
		for (int i = 0; i < 5; i++)
			keys[i].an_wep_keylen = r.lens[i];
		const int64_t before = hw_test_hook("an_cmds", AN_CMD_ACCESS_WRITE);
		KT_EXPECT_EQ(an_write_wepkey(sc, AN_RID_WEP_VOLATILE, keys, r.kid), 0);
		KT_EXPECT_EQ(hw_test_hook("an_cmds", AN_CMD_ACCESS_WRITE) - before, r.writes);
	}
}

KTEST(an, the_leap_password_record_holds_the_published_hashes)
{
	// RFC 2759, section 9.2: the password "clientPass".
	static const uint8_t hash[16] = {0x44, 0xEB, 0xBA, 0x8D, 0x53, 0x12, 0xB8, 0xD6, 0x11, 0x47,
	    0x44, 0x11, 0xF5, 0x69, 0x89, 0xAE};
	static const uint8_t hashhash[16] = {0x41, 0xC0, 0x0C, 0x58, 0x4B, 0xD2, 0xD9, 0x1C, 0x40,
	    0x17, 0xA2, 0xA1, 0x2F, 0xA5, 0x9F, 0x3F};
	uint8_t out[32];
	an_leap_hash(reinterpret_cast<const uint8_t *>("clientPass"), 10, out);
	KT_EXPECT(memcmp(out, hash, 16) == 0);
	KT_EXPECT(memcmp(out + 16, hashhash, 16) == 0);
}

KTEST(an, random_received_frames_in_a_bounded_run)
{
	struct an_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	for (int seed = 1; seed <= 300; seed++) {
		hw_test_hook("an_fuzz_rx", seed);
		KT_EXPECT_EQ(an_intr(sc), 1);
	}
	KT_EXPECT(ifp->if_flags & IFF_RUNNING);
	KT_EXPECT(ifp->if_ierrors > 0);
	// Nothing left unacknowledged.
	KT_EXPECT_EQ(an_csr_read(sc, AN_EVENT_STAT) & AN_EV_RX, 0);
}

// A card not yet powered is enabled first: its error is init's, and the
// card stays off; once enabled, init brings the interface up.
KTEST(an, init_enables_a_card_that_is_off_and_returns_the_enables_error)
{
	const int errors[] = {EIO, 0};
	for (int e : errors) {
		struct an_softc *sc = attached(0);
		struct ifnet *ifp = &sc->sc_ec.ec_if;
		sc->sc_enabled = 0;
		enable_error = e;
		enables = 0;
		ifp->if_flags |= IFF_UP;
		KT_EXPECT_EQ(an_init(ifp), e);
		KT_EXPECT_EQ(enables, 1);
		KT_EXPECT_EQ(sc->sc_enabled, e == 0 ? 1 : 0);
		KT_EXPECT_EQ((ifp->if_flags & IFF_RUNNING) != 0, e == 0);
		enable_error = 0;
	}
}

// Joined, the node takes the status record's BSSID, channel (one the
// card has; another or none keeps the one it had) and SSID (at most 32
// bytes of it), and the 11b rates.
KTEST(an, the_joined_node_takes_the_status_records_bssid_channel_and_ssid)
{
	static const uint8_t bssid[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
	const struct {
		int chan, ssidlen;
		int want_chan;	// -1: the one it had
		int want_esslen;
	} rows[] = {
		{6, 6, 6, 6},
		{1, 0, 1, 0},
		{11, 32, 11, 32},
		{12, 33, -1, 32},
		{0, 31, -1, 31},
		{255, 6, -1, 6},
	};
	for (const auto &r : rows) {
		struct an_softc *sc = running();
		struct ieee80211com *ic = &sc->sc_ic;
		struct ieee80211_node *ni = ic->ic_bss;
		for (int i = 0; i < 6; i++)
			hw_test_hook("an_status", (int64_t)(AN_STATUS_BSSID + i) << 8 | bssid[i]);
		hw_test_hook("an_status", (int64_t)AN_STATUS_CHANNEL << 8 | r.chan);
		hw_test_hook("an_status", (int64_t)(AN_STATUS_CHANNEL + 1) << 8 | 0);
		hw_test_hook("an_status", (int64_t)AN_STATUS_SSIDLEN << 8 | r.ssidlen);
		for (int i = 0; i < 33; i++)
			hw_test_hook("an_status", (int64_t)(AN_STATUS_SSID + i) << 8 | (uint8_t)('a' + i));
		ni->ni_chan = &ic->ic_channels[3];
		memset(ni->ni_essid, 0, sizeof ni->ni_essid);
		ni->ni_rates.rs_nrates = 0;
		KT_EXPECT_EQ(ic->ic_newstate(ic, IEEE80211_S_RUN, -1), 0);
		KT_EXPECT(memcmp(ni->ni_bssid, bssid, 6) == 0);
		KT_EXPECT(memcmp(ni->ni_macaddr, bssid, 6) == 0);
		KT_EXPECT_EQ(ni->ni_chan, &ic->ic_channels[r.want_chan < 0 ? 3 : r.want_chan]);
		KT_EXPECT_EQ(ni->ni_esslen, r.want_esslen);
		for (int i = 0; i < r.want_esslen; i++)
			KT_EXPECT_EQ(ni->ni_essid[i], (uint8_t)('a' + i));
		KT_EXPECT_EQ(ni->ni_rates.rs_nrates, ic->ic_sup_rates[IEEE80211_MODE_11B].rs_nrates);
		KT_EXPECT(ni->ni_rates.rs_nrates > 0);
	}
}

// The media word asked for: its mode and fixed rate (a rate the card
// does not have refused), a new card set-up only on a change (a mode
// the card lacks failing it and leaving the card off), and the
// word's baud rate; read back, the fixed rate or, without one, the rate
// the card's status names; a card that is off has no medium.
KTEST(an, each_media_word_sets_its_mode_and_rate_and_reads_back)
{
	const struct {
		int media;
		int error;
		enum ieee80211_opmode mode;
		int rate;	// the fixed rate, -1 none
		uint64_t baud;
		bool init;
		int active;	// the subtype read back
		int opmode, rxmode;	// as the card took them, -1 untouched
	} rows[] = {
		{IFM_AUTO, 0, IEEE80211_M_STA, -1, 0, false, IFM_IEEE80211_DS11, -1, -1},
		{IFM_AUTO | IFM_IEEE80211_ADHOC, 0, IEEE80211_M_IBSS, -1, 0, true, IFM_IEEE80211_DS11,
		    AN_OPMODE_IBSS, AN_RXMODE_NO_8023_HEADER},
		{IFM_AUTO | IFM_IEEE80211_HOSTAP, EIO, IEEE80211_M_HOSTAP, -1, 0, true, IFM_NONE, -1, -1},
		{IFM_AUTO | IFM_IEEE80211_MONITOR, 0, IEEE80211_M_MONITOR, -1, 0, true, IFM_IEEE80211_DS11,
		    AN_OPMODE_INFRA_STATION, AN_RXMODE_NO_8023_HEADER | AN_RXMODE_MONITOR_ANYBSS},
		{IFM_IEEE80211_DS1, 0, IEEE80211_M_STA, 2, 1000000, true, IFM_IEEE80211_DS1,
		    AN_OPMODE_INFRA_STATION, AN_RXMODE_NO_8023_HEADER},
		{IFM_IEEE80211_DS2, 0, IEEE80211_M_STA, 4, 2000000, true, IFM_IEEE80211_DS2, -1, -1},
		{IFM_IEEE80211_DS11, 0, IEEE80211_M_STA, 22, 11000000, true, IFM_IEEE80211_DS11, -1, -1},
		{IFM_IEEE80211_DS22, EINVAL, IEEE80211_M_STA, -1, 0, false, IFM_IEEE80211_DS11, -1, -1},
	};
	for (const auto &r : rows) {
		struct an_softc *sc = running();
		struct ieee80211com *ic = &sc->sc_ic;
		struct ifnet *ifp = &sc->sc_ec.ec_if;
		struct ifmedia_entry ime;
		memset(&ime, 0, sizeof ime);
		ime.ifm_media = IFM_IEEE80211 | r.media;
		struct ifmedia_entry *cur = ic->ic_media.ifm_cur;
		ic->ic_media.ifm_cur = &ime;
		ifp->if_baudrate = 7;
		const int64_t enables0 = hw_test_hook("an_cmds", AN_CMD_ENABLE);
		KT_EXPECT_EQ(ic->ic_media.ifm_change(ifp), r.error);
		KT_EXPECT_EQ(ic->ic_opmode, r.mode);
		const struct ieee80211_rateset *rs = &ic->ic_sup_rates[IEEE80211_MODE_11B];
		KT_EXPECT_EQ(ic->ic_fixed_rate < 0 ? -1 : rs->rs_rates[ic->ic_fixed_rate] & IEEE80211_RATE_VAL,
		    r.rate);
		KT_EXPECT_EQ(hw_test_hook("an_cmds", AN_CMD_ENABLE) > enables0, r.init);
		if (r.error == 0)
			KT_EXPECT_EQ(ifp->if_baudrate, r.baud);
		if (r.opmode >= 0) {
			KT_EXPECT_EQ(hw_test_hook("an_cfg", AN_CFG_OPMODE), r.opmode);
			KT_EXPECT_EQ(hw_test_hook("an_cfg", AN_CFG_RXMODE), r.rxmode);
		}
		ic->ic_media.ifm_cur = cur;
		struct ifmediareq imr;
		memset(&imr, 0, sizeof imr);
		ic->ic_media.ifm_status(ifp, &imr);
		KT_EXPECT_EQ(imr.ifm_active & IFM_TMASK, r.active);
		const int enabled = sc->sc_enabled;
		sc->sc_enabled = 0;
		memset(&imr, 0, sizeof imr);
		imr.ifm_status = 5;
		ic->ic_media.ifm_status(ifp, &imr);
		KT_EXPECT_EQ(imr.ifm_active, IFM_IEEE80211 | IFM_NONE);
		KT_EXPECT_EQ(imr.ifm_status, 0);
		sc->sc_enabled = enabled;
	}
}

// The transmit timer counts down a second a call; at zero the card is
// said to have timed out, counted and set up again.
KTEST(an, the_watchdog_counts_the_transmit_timer_down_and_resets_at_zero)
{
	struct an_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	sc->sc_tx_timer = 2;
	const uint64_t oerr = ifp->if_oerrors;
	const int64_t enables0 = hw_test_hook("an_cmds", AN_CMD_ENABLE);
	capture_on();
	ifp->if_watchdog(ifp);
	KT_EXPECT_EQ(sc->sc_tx_timer, 1);
	KT_EXPECT_EQ(ifp->if_timer, 1);
	KT_EXPECT_EQ(ifp->if_oerrors, oerr);
	KT_EXPECT(!printed("an0: device timeout\n"));
	ifp->if_watchdog(ifp);
	capture_off();
	KT_EXPECT_EQ(sc->sc_tx_timer, 0);
	KT_EXPECT_EQ(ifp->if_oerrors, oerr + 1);
	KT_EXPECT(printed("an0: device timeout\n"));
	KT_EXPECT(hw_test_hook("an_cmds", AN_CMD_ENABLE) > enables0);
	// Off, nothing is counted.
	sc->sc_tx_timer = 1;
	sc->sc_enabled = 0;
	ifp->if_watchdog(ifp);
	KT_EXPECT_EQ(sc->sc_tx_timer, 1);
	KT_EXPECT_EQ(ifp->if_timer, 0);
	sc->sc_enabled = 1;
}

// An interrupt for an interface that is running but no longer up turns
// the card's interrupts off and acknowledges every event, taking no
// frame; one not running is not the driver's.
KTEST(an, an_interrupt_while_down_acknowledges_every_event_and_turns_them_off)
{
	struct an_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	hw_test_hook("an_rx_gap", 6);
	KT_ASSERT(an_csr_read(sc, AN_EVENT_STAT) & AN_EV_RX);
	const uint64_t ipk = ifp->if_ipackets;
	ifp->if_flags &= ~IFF_UP;
	KT_EXPECT_EQ(an_intr(sc), 1);
	KT_EXPECT_EQ(an_csr_read(sc, AN_EVENT_STAT) & AN_INTRS, 0);
	KT_EXPECT_EQ(an_csr_read(sc, AN_INT_EN), 0);
	KT_EXPECT_EQ(ifp->if_ipackets, ipk);
	ifp->if_flags &= ~IFF_RUNNING;
	KT_EXPECT_EQ(an_intr(sc), 0);
}

namespace {

int
rid_byte(uint16_t rid, unsigned off)
{
	return (int)hw_test_hook("an_rid", (int64_t)rid << 16 | off);
}

int
rid_word(uint16_t rid, unsigned off)
{
	return rid_byte(rid, off) | rid_byte(rid, off + 1) << 8;
}

int
vkey_byte(uint16_t idx, unsigned off)
{
	return (int)hw_test_hook("an_vkey", (int64_t)idx << 16 | off);
}

} // namespace

// The configuration init hands the card for each mode: operating and
// receive mode, the authentication the keys ask, listen and beacon
// interval, power saving, the IBSS channel, no scan mode and the station
// address; the SSID list with its length word, an empty AP list and the
// eight encapsulation entries.
KTEST(an, init_writes_the_configuration_each_mode_and_key_asks)
{
	const struct {
		enum ieee80211_opmode mode;
		bool privacy, leap, pmgt;
		int opmode, rxmode, auth;
	} rows[] = {
		{IEEE80211_M_STA, false, false, false, AN_OPMODE_INFRA_STATION, 0x0100, 0x0001},
		{IEEE80211_M_STA, true, false, true, AN_OPMODE_INFRA_STATION, 0x0100, 0x0101},
		{IEEE80211_M_STA, true, true, false, AN_OPMODE_INFRA_STATION, 0x0100, 0x1101},
		{IEEE80211_M_IBSS, false, false, false, AN_OPMODE_IBSS, 0x0100, 0x0001},
		{IEEE80211_M_MONITOR, false, false, false, AN_OPMODE_INFRA_STATION, 0x0104, 0},
		{IEEE80211_M_MONITOR, true, false, false, AN_OPMODE_INFRA_STATION, 0x0104, 0x0300},
	};
	for (const auto &r : rows) {
		struct an_softc *sc = attached(0);
		struct ieee80211com *ic = &sc->sc_ic;
		struct ifnet *ifp = &sc->sc_ec.ec_if;
		ic->ic_opmode = r.mode;
		ic->ic_flags &= ~(IEEE80211_F_PRIVACY | IEEE80211_F_PMGTON);
		if (r.privacy)
			ic->ic_flags |= IEEE80211_F_PRIVACY;
		if (r.pmgt)
			ic->ic_flags |= IEEE80211_F_PMGTON;
		sc->sc_use_leap = r.leap;
		ic->ic_lintval = 0x1234;
		ic->ic_ibss_chan = &ic->ic_channels[6];
		memcpy(ic->ic_des_essid, "zorvex", 6);
		ic->ic_des_esslen = 6;
		sc->sc_config[AN_CFG_SCANMODE] = 0xEE;
		sc->sc_wepkeys[1].an_wep_keylen = 5;
		memcpy(sc->sc_wepkeys[1].an_key, "abcde", 5);
		sc->sc_tx_key = 1;
		ifp->if_flags |= IFF_UP;
		KT_ASSERT_EQ(an_init(ifp), 0);
		KT_EXPECT_EQ(hw_test_hook("an_cfg", AN_CFG_OPMODE), r.opmode);
		KT_EXPECT_EQ(hw_test_hook("an_cfg", AN_CFG_RXMODE), r.rxmode);
		KT_EXPECT_EQ(hw_test_hook("an_cfg", AN_CFG_AUTHTYPE), r.auth);
		KT_EXPECT_EQ(hw_test_hook("an_cfg", AN_CFG_LISTEN), 0x1234);
		KT_EXPECT_EQ(hw_test_hook("an_cfg", AN_CFG_BEACON), 0x1234);
		KT_EXPECT_EQ(hw_test_hook("an_cfg", AN_CFG_PSAVE), r.pmgt ? 1 : 0);
		KT_EXPECT_EQ(hw_test_hook("an_cfg", AN_CFG_DS_CHANNEL), 6);
		KT_EXPECT_EQ(hw_test_hook("an_cfg", AN_CFG_SCANMODE), 0);
		for (unsigned i = 0; i < 6; i += 2)
			KT_EXPECT_EQ(hw_test_hook("an_cfg", AN_CFG_MACADDR + i),
			    ic->ic_myaddr[i] | ic->ic_myaddr[i + 1] << 8);
		KT_EXPECT_EQ(rid_word(AN_RID_SSIDLIST, 0), 6);
		KT_EXPECT_EQ(rid_byte(AN_RID_SSIDLIST, 2), 'z');
		KT_EXPECT_EQ(rid_byte(AN_RID_SSIDLIST, 7), 'x');
		KT_EXPECT_EQ(rid_byte(AN_RID_SSIDLIST, 8), 0);
		KT_EXPECT_EQ(rid_byte(AN_RID_SSIDLIST, AN_SSIDLIST_LEN - 1), 0);
		KT_EXPECT_EQ(rid_byte(AN_RID_SSIDLIST, AN_SSIDLIST_LEN), -1);
		for (unsigned i = 0; i < AN_APLIST_LEN; i++)
			KT_EXPECT_EQ(rid_byte(AN_RID_APLIST, i), 0);
		KT_EXPECT_EQ(rid_byte(AN_RID_APLIST, AN_APLIST_LEN), -1);
		for (unsigned i = 0; i < AN_ENCAP_NENTRIES; i++) {
			KT_EXPECT_EQ(rid_word(AN_RID_ENCAP, 4 * i), 0);
			KT_EXPECT_EQ(rid_word(AN_RID_ENCAP, 4 * i + 2), 1);
		}
		KT_EXPECT_EQ(rid_byte(AN_RID_ENCAP, AN_ENCAP_LEN), -1);
		// With privacy the volatile keys go first: key 1 and the
		// transmit key's record naming it.
		if (r.privacy) {
			KT_EXPECT_EQ(vkey_byte(1, 0), 1);
			KT_EXPECT_EQ(vkey_byte(1, 2), 1);
			KT_EXPECT_EQ(vkey_byte(1, 8), 5);
			KT_EXPECT_EQ(vkey_byte(1, 10), 'a');
			KT_EXPECT_EQ(vkey_byte(1, 14), 'e');
			KT_EXPECT_EQ(vkey_byte(1, 15), 0);
			KT_EXPECT_EQ(vkey_byte(AN_KEY_INDEX_TX, 2), 1);
		} else {
			KT_EXPECT_EQ(vkey_byte(1, 0), -1);
		}
	}
}

namespace {

// The request kinds of WLAN_SET_NWKEY on this card.
constexpr int NWKEY_OPEN = 0, NWKEY_WEP = 1, NWKEY_LEAP = 2, NWKEY_PERSIST = 0x100;

// A key request of four keys from user memory at UBASE + 64 * i, each
// -1 (not given) unless named.
void
nwkey_of(struct ieee80211_nwkey *nk, int wepon, int defkid, const int lens[4])
{
	memset(nk, 0, sizeof *nk);
	nk->i_wepon = wepon;
	nk->i_defkid = defkid;
	for (int i = 0; i < 4; i++) {
		nk->i_key[i].i_keylen = lens[i];
		nk->i_key[i].i_keydat = (uint32_t)(UBASE + 64 * i);
	}
}

} // namespace

// Keys set by ioctl: the volatile records the card then holds, the
// transmit key by its number (1 to 4, one that has a key), the keys read
// back with their lengths (a key not asked for is left alone), and the
// authentication each request leaves in the configuration.
KTEST(an, keys_set_by_ioctl_reach_the_card_and_read_back)
{
	struct an_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	uint8_t *u = static_cast<uint8_t *>(ukva(UBASE));
	for (int i = 0; i < 4 * 64; i++)
		u[i] = (uint8_t)(0x40 + i % 64 + i / 64);
	struct ieee80211_nwkey nk;
	// The transmit key must be a key: none, 0, 5, and an empty one.
	static const struct {
		int lens[4];
		int defkid;
		int error;
	} refused[] = {
		{{5, -1, -1, -1}, 0, EINVAL},
		{{5, -1, -1, -1}, 5, EINVAL},
		{{5, -1, 0, -1}, 3, EINVAL},
		{{5, -1, -1, -1}, 2, EINVAL},
	};
	for (const auto &c : refused) {
		nwkey_of(&nk, NWKEY_WEP, c.defkid, c.lens);
		KT_EXPECT_EQ(ifp->if_ioctl(ifp, WLAN_SET_NWKEY, &nk), c.error);
	}
	const int lens[4] = {5, -1, 13, -1};
	nwkey_of(&nk, NWKEY_WEP, 3, lens);
	KT_ASSERT_EQ(ifp->if_ioctl(ifp, WLAN_SET_NWKEY, &nk), 0);
	KT_EXPECT_EQ(hw_test_hook("an_cfg", AN_CFG_AUTHTYPE), 0x0101);
	KT_EXPECT_EQ(vkey_byte(0, 8), 5);
	KT_EXPECT_EQ(vkey_byte(0, 10), u[0]);
	KT_EXPECT_EQ(vkey_byte(0, 14), u[4]);
	KT_EXPECT_EQ(vkey_byte(0, 15), 0);
	KT_EXPECT_EQ(vkey_byte(2, 8), 13);
	KT_EXPECT_EQ(vkey_byte(2, 10), u[128]);
	KT_EXPECT_EQ(vkey_byte(2, 22), u[140]);
	KT_EXPECT_EQ(vkey_byte(2, 23), 0);
	KT_EXPECT_EQ(vkey_byte(1, 0), -1);
	KT_EXPECT_EQ(vkey_byte(AN_KEY_INDEX_TX, 2), 2);

	// Read back into fresh user memory; key 3 not asked for.
	memset(u + 512, 0, 256);
	struct ieee80211_nwkey got;
	memset(&got, 0, sizeof got);
	for (int i = 0; i < 4; i++) {
		got.i_key[i].i_keylen = 64;
		got.i_key[i].i_keydat = (uint32_t)(UBASE + 512 + 64 * i);
	}
	got.i_key[3].i_keydat = 0;
	got.i_key[3].i_keylen = 99;
	KT_ASSERT_EQ(ifp->if_ioctl(ifp, WLAN_GET_NWKEY, &got), 0);
	KT_EXPECT_EQ(got.i_wepon, NWKEY_WEP);
	KT_EXPECT_EQ(got.i_defkid, 3);
	KT_EXPECT_EQ(got.i_key[0].i_keylen, 5);
	KT_EXPECT_EQ(got.i_key[1].i_keylen, 0);
	KT_EXPECT_EQ(got.i_key[2].i_keylen, 13);
	KT_EXPECT_EQ(got.i_key[3].i_keylen, 99);
	KT_EXPECT(memcmp(u + 512, u, 5) == 0);
	KT_EXPECT_EQ(u[512 + 5], 0);
	KT_EXPECT(memcmp(u + 512 + 128, u + 128, 13) == 0);
	KT_EXPECT_EQ(u[512 + 128 + 13], 0);

	// Open again: no privacy, open authentication.
	nwkey_of(&nk, NWKEY_OPEN, 1, lens);
	KT_EXPECT_EQ(ifp->if_ioctl(ifp, WLAN_SET_NWKEY, &nk), 0);
	KT_EXPECT_EQ(sc->sc_ic.ic_flags & IEEE80211_F_PRIVACY, 0u);
	KT_EXPECT_EQ(hw_test_hook("an_cfg", AN_CFG_AUTHTYPE), 0x0001);
	memset(&got, 0, sizeof got);
	KT_ASSERT_EQ(ifp->if_ioctl(ifp, WLAN_GET_NWKEY, &got), 0);
	KT_EXPECT_EQ(got.i_wepon, NWKEY_OPEN);
	// An unknown kind of request.
	nwkey_of(&nk, 7, 1, lens);
	KT_EXPECT_EQ(ifp->if_ioctl(ifp, WLAN_SET_NWKEY, &nk), EINVAL);
}

// Persistent keys go to the card's persistent list (with the transmit
// key's record) and clear the volatile ones; the transmit key read back
// is then the persistent one.
KTEST(an, persistent_keys_go_to_the_cards_list_and_clear_the_volatile_ones)
{
	struct an_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	uint8_t *u = static_cast<uint8_t *>(ukva(UBASE));
	memset(u, 0x33, 256);
	struct ieee80211_nwkey nk;
	const int vol[4] = {5, -1, -1, -1};
	nwkey_of(&nk, NWKEY_WEP, 1, vol);
	KT_ASSERT_EQ(ifp->if_ioctl(ifp, WLAN_SET_NWKEY, &nk), 0);
	KT_EXPECT_EQ(sc->sc_tx_key, 0);
	const int64_t before = hw_test_hook("an_pkeys", 0);
	const int pers[4] = {-1, 13, -1, -1};
	nwkey_of(&nk, NWKEY_WEP | NWKEY_PERSIST, 2, pers);
	KT_ASSERT_EQ(ifp->if_ioctl(ifp, WLAN_SET_NWKEY, &nk), 0);
	// Key 1's record and the transmit key's.
	KT_EXPECT_EQ(hw_test_hook("an_pkeys", 0) - before, 2);
	KT_EXPECT_EQ(sc->sc_tx_perskey, 1);
	KT_EXPECT_EQ(sc->sc_tx_key, -1);
	KT_EXPECT_EQ(sc->sc_perskeylen[1], 13);
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(sc->sc_wepkeys[i].an_wep_keylen, -1);
	struct ieee80211_nwkey got;
	memset(&got, 0, sizeof got);
	for (int i = 0; i < 4; i++)
		got.i_key[i].i_keydat = (uint32_t)(UBASE + 512 + 64 * i);
	KT_ASSERT_EQ(ifp->if_ioctl(ifp, WLAN_GET_NWKEY, &got), 0);
	KT_EXPECT_EQ(got.i_defkid, 2);
	// A persistent key is there but not readable.
	KT_EXPECT_EQ(got.i_key[1].i_keylen, -1);
	KT_EXPECT_EQ(got.i_key[0].i_keylen, 0);
	// A volatile transmit key, the first, names itself again.
	nwkey_of(&nk, NWKEY_WEP, 1, vol);
	KT_ASSERT_EQ(ifp->if_ioctl(ifp, WLAN_SET_NWKEY, &nk), 0);
	KT_EXPECT_EQ(sc->sc_tx_perskey, 1);
	memset(&got, 0, sizeof got);
	KT_ASSERT_EQ(ifp->if_ioctl(ifp, WLAN_GET_NWKEY, &got), 0);
	KT_EXPECT_EQ(got.i_defkid, 1);
}

// LEAP: a request without user and password only turns LEAP on; a user
// and a password are written as the card's user record (its length, the
// name) and password record (32 bytes: the password's hash and the
// hash's hash, published for "clientPass"); more than 32 bytes of either
// is refused, and a card that is off cannot take them.
KTEST(an, leap_writes_the_user_and_the_password_hashes)
{
	static const uint8_t hash[16] = {0x44, 0xEB, 0xBA, 0x8D, 0x53, 0x12, 0xB8, 0xD6, 0x11, 0x47,
	    0x44, 0x11, 0xF5, 0x69, 0x89, 0xAE};
	static const uint8_t hashhash[16] = {0x41, 0xC0, 0x0C, 0x58, 0x4B, 0xD2, 0xD9, 0x1C, 0x40,
	    0x17, 0xA2, 0xA1, 0x2F, 0xA5, 0x9F, 0x3F};
	struct an_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	uint8_t *u = static_cast<uint8_t *>(ukva(UBASE));
	struct ieee80211_nwkey nk;
	const int none[4] = {0, 0, -1, -1};
	nwkey_of(&nk, NWKEY_LEAP, 1, none);
	KT_EXPECT_EQ(ifp->if_ioctl(ifp, WLAN_SET_NWKEY, &nk), 0);
	KT_EXPECT(sc->sc_use_leap);
	KT_EXPECT(sc->sc_ic.ic_flags & IEEE80211_F_PRIVACY);
	KT_EXPECT_EQ(hw_test_hook("an_cfg", AN_CFG_AUTHTYPE), 0x1101);
	KT_EXPECT_EQ(rid_byte(AN_RID_LEAP_USER, 0), -1);
	struct ieee80211_nwkey got;
	memset(&got, 0, sizeof got);
	KT_ASSERT_EQ(ifp->if_ioctl(ifp, WLAN_GET_NWKEY, &got), 0);
	KT_EXPECT_EQ(got.i_wepon, NWKEY_LEAP);

	static const struct {
		int ulen, plen, error;
	} bounds[] = {{33, 10, EINVAL}, {5, 33, EINVAL}};
	for (const auto &b : bounds) {
		const int lens[4] = {b.ulen, b.plen, -1, -1};
		nwkey_of(&nk, NWKEY_LEAP, 1, lens);
		KT_EXPECT_EQ(ifp->if_ioctl(ifp, WLAN_SET_NWKEY, &nk), b.error);
		KT_EXPECT_EQ(rid_byte(AN_RID_LEAP_USER, 0), -1);
	}
	memset(u, 0, 128);
	memcpy(u, "alice", 5);
	memcpy(u + 64, "clientPass", 10);
	const int lens[4] = {5, 10, -1, -1};
	nwkey_of(&nk, NWKEY_LEAP, 1, lens);
	const int64_t disables = hw_test_hook("an_cmds", AN_CMD_DISABLE);
	KT_EXPECT_EQ(ifp->if_ioctl(ifp, WLAN_SET_NWKEY, &nk), 0);
	KT_EXPECT(hw_test_hook("an_cmds", AN_CMD_DISABLE) > disables);
	KT_EXPECT_EQ(rid_word(AN_RID_LEAP_USER, 0), 5);
	KT_EXPECT_EQ(rid_byte(AN_RID_LEAP_USER, 2), 'a');
	KT_EXPECT_EQ(rid_byte(AN_RID_LEAP_USER, 6), 'e');
	KT_EXPECT_EQ(rid_byte(AN_RID_LEAP_USER, 7), 0);
	KT_EXPECT_EQ(rid_byte(AN_RID_LEAP_USER, 33), 0);
	KT_EXPECT_EQ(rid_byte(AN_RID_LEAP_USER, 34), -1);
	KT_EXPECT_EQ(rid_word(AN_RID_LEAP_PASS, 0), 32);
	for (unsigned i = 0; i < 16; i++) {
		KT_EXPECT_EQ(rid_byte(AN_RID_LEAP_PASS, 2 + i), hash[i]);
		KT_EXPECT_EQ(rid_byte(AN_RID_LEAP_PASS, 18 + i), hashhash[i]);
	}
	KT_EXPECT_EQ(hw_test_hook("an_cfg", AN_CFG_AUTHTYPE), 0x1101);
	KT_EXPECT(ifp->if_flags & IFF_RUNNING);
	// A user alone is written without a password.
	memcpy(u, "bob", 3);
	const int user[4] = {3, 0, -1, -1};
	nwkey_of(&nk, NWKEY_LEAP, 1, user);
	KT_EXPECT_EQ(ifp->if_ioctl(ifp, WLAN_SET_NWKEY, &nk), 0);
	KT_EXPECT_EQ(rid_word(AN_RID_LEAP_USER, 0), 3);
	KT_EXPECT_EQ(rid_byte(AN_RID_LEAP_USER, 2), 'b');
	KT_EXPECT_EQ(rid_byte(AN_RID_LEAP_PASS, 2), hash[0]);

	sc->sc_enabled = 0;
	KT_EXPECT_EQ(ifp->if_ioctl(ifp, WLAN_SET_NWKEY, &nk), ENXIO);
}

// A record of odd length written and read back: the bytes it holds and
// not one more, its length given back; a buffer one byte short of it is
// refused, one of its length is enough.
KTEST(an, an_odd_record_reads_back_whole_and_no_further)
{
	struct an_softc *sc = attached(0);
	const uint8_t rec[5] = {'a', 'b', 'c', 'd', 'e'};
	KT_ASSERT_EQ(an_write_rid(sc, 0xFF99, rec, 5), 0);
	KT_EXPECT_EQ(rid_word(0xFF99, 0), 'a' | 'b' << 8);
	KT_EXPECT_EQ(rid_byte(0xFF99, 4), 'e');
	KT_EXPECT_EQ(rid_byte(0xFF99, 5), -1);
	static const struct {
		int room, error;
	} rows[] = {{4, ENOSPC}, {5, 0}, {8, 0}};
	for (const auto &r : rows) {
		uint8_t buf[9];
		memset(buf, 0xEE, sizeof buf);
		int len = r.room;
		capture_on();
		KT_EXPECT_EQ(an_read_rid(sc, 0xFF99, buf, &len), r.error);
		capture_off();
		if (r.error != 0) {
			KT_EXPECT_EQ(len, r.room);
			KT_EXPECT_EQ(buf[0], 0xEE);
			continue;
		}
		KT_EXPECT_EQ(len, 5);
		KT_EXPECT(memcmp(buf, rec, 5) == 0);
		KT_EXPECT_EQ(buf[5], 0xEE);
	}
}

// A frame in pieces of odd and even lengths as the card's buffer holds
// it: the descriptor's payload length, transmit control and gap, the
// station's 802.11 header (data, to the access point, its address, ours,
// the destination), a zero gap, then the payload from the protocol type
// on, every byte in order whether a piece went as it was or through the
// shared buffer, and nothing after it.
KTEST(an, a_frame_in_odd_pieces_fills_the_cards_buffer_byte_for_byte)
{
	static const struct {
		int pieces[4];
		int n;
	} cases[] = {
		{{46}, 1},
		{{3, 5, 38}, 3},
		{{4, 3, 40}, 3},
		{{2, 2, 7}, 3},
		{{6, 1, 1, 9}, 4},
	};
	const uint8_t ap[6] = {0x02, 0, 0, 0, 0xB0, 0x06};
	struct an_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	for (const auto &c : cases) {
		const int64_t tx = hw_test_hook("an_cmds", AN_CMD_TX);
		const uint64_t oerrors = ifp->if_oerrors;
		struct mbuf *top = m_gethdr(M_DONTWAIT, MT_DATA), *m = top;
		KT_ASSERT(top != nullptr);
		struct ether_header *eh = mtod(top, struct ether_header *);
		memcpy(eh->ether_dhost, ap, 6);
		memcpy(eh->ether_shost, sc->sc_ic.ic_myaddr, 6);
		be16enc(&eh->ether_type, 0x88b5);
		top->m_len = (int)sizeof *eh;
		int data = 0;
		for (int i = 0; i < c.n; i++) {
			m->m_next = m_get(M_DONTWAIT, MT_DATA);
			m = m->m_next;
			KT_ASSERT(m != nullptr);
			m->m_len = c.pieces[i];
			for (int k = 0; k < m->m_len; k++)
				mtod(m, uint8_t *)[k] = (uint8_t)(0x30 + data + k);
			data += m->m_len;
		}
		top->m_pkthdr.len = (int)sizeof *eh + data;
		IF_ENQUEUE(&ifp->if_snd, top);
		an_start(ifp);
		KT_ASSERT_EQ(hw_test_hook("an_cmds", AN_CMD_TX) - tx, 1);
		const int paylen = 2 + data;
		auto b = [](int i) { return hw_test_hook("an_tx", i); };
		KT_EXPECT_EQ(b(6) | b(7) << 8, paylen);
		KT_EXPECT_EQ(b(8) | b(9) << 8, 0x003E);
		KT_EXPECT_EQ(b(50) | b(51) << 8, 6);
		// The rate (15) automatic: 0.
		static const int zeros[] = {0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 44, 45,
		    46, 47, 48, 49};
		for (int i : zeros)
			KT_EXPECT_EQ(b(i), 0);
		KT_EXPECT_EQ(b(20), 0x08);
		KT_EXPECT_EQ(b(21), 0x01);
		for (int i = 0; i < 6; i++) {
			KT_EXPECT_EQ(b(24 + i), ap[i]);
			KT_EXPECT_EQ(b(30 + i), sc->sc_ic.ic_myaddr[i]);
			KT_EXPECT_EQ(b(36 + i), ap[i]);
		}
		for (int i = 52; i < 58; i++)
			KT_EXPECT_EQ(b(i), 0);
		KT_EXPECT_EQ(b(58), 0x88);
		KT_EXPECT_EQ(b(59), 0xb5);
		for (int k = 0; k < data; k++)
			KT_EXPECT_EQ(b(60 + k), (0x30 + k) & 0xff);
		KT_EXPECT_EQ(b(58 + paylen), -1);
		KT_EXPECT_EQ(ifp->if_oerrors, oerrors);
		(void)an_intr(sc);
	}
}

// The descriptor's rate: a fixed rate in 500 kb/s units, 0 (the card's
// own choice) when automatic or past the rate set.
KTEST(an, a_frame_carries_the_fixed_rate_or_none)
{
	struct an_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	struct ieee80211com *ic = &sc->sc_ic;
	const struct ieee80211_rateset *rs = &ic->ic_sup_rates[IEEE80211_MODE_11B];
	KT_ASSERT(rs->rs_nrates >= 2);
	const int fixed[] = {-1, 0, rs->rs_nrates - 1, rs->rs_nrates};
	const int want[] = {0, rs->rs_rates[0] & IEEE80211_RATE_VAL,
	    rs->rs_rates[rs->rs_nrates - 1] & IEEE80211_RATE_VAL, 0};
	const uint8_t ap[6] = {0x02, 0, 0, 0, 0xB0, 0x06};
	for (int i = 0; i < 4; i++) {
		ic->ic_fixed_rate = fixed[i];
		struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		KT_ASSERT(m != nullptr);
		struct ether_header *eh = mtod(m, struct ether_header *);
		memcpy(eh->ether_dhost, ap, 6);
		memcpy(eh->ether_shost, ic->ic_myaddr, 6);
		be16enc(&eh->ether_type, 0x0800);
		memset(eh + 1, 0x45, 46);
		m->m_len = m->m_pkthdr.len = (int)sizeof *eh + 46;
		IF_ENQUEUE(&ifp->if_snd, m);
		an_start(ifp);
		KT_EXPECT_EQ(hw_test_hook("an_tx", 15), want[i]);
		(void)an_intr(sc);
	}
	ic->ic_fixed_rate = -1;
}

// The flags request: on a card that is on, up sets the receive mode
// (0xFFFF promiscuous, 0 normal) without starting it over; down stops and
// powers it off; up on a card that is off starts it. Groups are the
// card's to take: a join asks nothing of it. A card gone answers ENXIO.
KTEST(an, the_flags_request_sets_the_receive_mode_or_stops_and_starts)
{
	struct an_softc *sc = running();
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	struct ifreq ifr;
	memset(&ifr, 0, sizeof ifr);
	const int64_t enables0 = hw_test_hook("an_cmds", AN_CMD_ENABLE);
	ifp->if_flags |= IFF_PROMISC;
	ifr.ifr_flags = (short)ifp->if_flags;
	KT_EXPECT_EQ(an_ioctl(ifp, SIOCSIFFLAGS, &ifr), 0);
	KT_EXPECT_EQ(hw_test_hook("an_last_arg", AN_CMD_SET_MODE), 0xFFFF);
	ifp->if_flags &= ~IFF_PROMISC;
	ifr.ifr_flags = (short)ifp->if_flags;
	KT_EXPECT_EQ(an_ioctl(ifp, SIOCSIFFLAGS, &ifr), 0);
	KT_EXPECT_EQ(hw_test_hook("an_last_arg", AN_CMD_SET_MODE), 0);
	KT_EXPECT_EQ(hw_test_hook("an_cmds", AN_CMD_ENABLE), enables0);
	const int64_t cmds = hw_test_hook("an_cmds", AN_CMD_SET_MODE);
	ifr.ifr_flags = (short)(ifp->if_flags & ~IFF_UP);
	KT_EXPECT_EQ(an_ioctl(ifp, SIOCSIFFLAGS, &ifr), 0);
	KT_EXPECT_EQ(sc->sc_enabled, 0);
	KT_EXPECT_EQ(ifp->if_flags & IFF_RUNNING, 0);
	KT_EXPECT_EQ(hw_test_hook("an_cmds", AN_CMD_SET_MODE), cmds);
	enables = 0;
	ifr.ifr_flags = (short)(ifp->if_flags | IFF_UP);
	KT_EXPECT_EQ(an_ioctl(ifp, SIOCSIFFLAGS, &ifr), 0);
	KT_EXPECT_EQ(enables, 1);
	KT_EXPECT_EQ(sc->sc_enabled, 1);
	KT_EXPECT(ifp->if_flags & IFF_RUNNING);
	KT_EXPECT_EQ(hw_test_hook("an_cmds", AN_CMD_ENABLE), enables0 + 1);
	memset(&ifr, 0, sizeof ifr);
	ifr.ifr_addr.sa_family = AF_UNSPEC;
	ifr.ifr_addr.sa_len = sizeof ifr.ifr_addr;
	const uint8_t group[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x07};
	memcpy(ifr.ifr_addr.sa_data, group, 6);
	const uint64_t all = (uint64_t)hw_test_hook("an_cmds", AN_CMD_SET_MODE);
	KT_EXPECT_EQ(an_ioctl(ifp, SIOCADDMULTI, &ifr), 0);
	KT_EXPECT_EQ((uint64_t)hw_test_hook("an_cmds", AN_CMD_SET_MODE), all);
	sc->sc_dev->dv_flags &= ~DVF_ACTIVE;
	KT_EXPECT_EQ(an_ioctl(ifp, SIOCSIFFLAGS, &ifr), ENXIO);
	sc->sc_dev->dv_flags |= DVF_ACTIVE;
}

// The link-status word: a station that loses its association (any word
// but 0x0400) goes back to INIT, and the associated word brings it to
// RUN; each report is acknowledged.
KTEST(an, the_link_status_word_moves_a_station_between_init_and_run)
{
	struct an_softc *sc = running();
	struct ieee80211com *ic = &sc->sc_ic;
	static const struct {
		uint16_t st;
		enum ieee80211_state want;
	} cases[] = {
		{0x8000, IEEE80211_S_INIT}, {0x0400, IEEE80211_S_RUN}, {0x8001, IEEE80211_S_INIT},
		{0x0401, IEEE80211_S_INIT}, {0x0400, IEEE80211_S_RUN},
	};
	for (const auto &c : cases) {
		const int64_t acks = hw_test_hook("an_acks", AN_EV_LINKSTAT);
		(void)hw_test_hook("an_linkstat", c.st);
		(void)an_intr(sc);
		KT_EXPECT_EQ(ic->ic_state, c.want);
		KT_EXPECT_EQ(hw_test_hook("an_acks", AN_EV_LINKSTAT), acks + 1);
	}
}
