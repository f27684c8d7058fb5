// The wi driver's interface on the HFA384x model: bring-up, the state
// changes the firmware drives (and the channel it may name wrongly), the
// record-access requests and the transmit-completion check.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/proc.h"
#include "sys/hw.h"
#include "sys/sysctl.h"
#include "sys/mbuf.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net80211/ieee80211_var.h"
#include "net80211/ieee80211_ioctl.h"
#include "lib/libkern/libkern.h"
#include "dev/ic/wireg.h"
#include "dev/ic/wivar.h"
#include "tests/runner/ktest.h"
#include "tests/net/net_env.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/dev/ic/wi_env.h"

namespace {

int stack_calls;
int (*stack_newstate)(struct ieee80211com *, enum ieee80211_state, int);

int
counting_newstate(struct ieee80211com *ic, enum ieee80211_state st, int arg)
{
	stack_calls++;
	return stack_newstate(ic, st, arg);
}

// A card of a family attached as an interface, brought up.
struct wi_softc *
running(int64_t desc)
{
	net_boot(true);
	int r;
	struct wi_softc *sc = identified(desc, &r);
	KT_EXPECT_EQ(r, 0);
	capture_on();
	wi_attach_if(sc);
	capture_off();
	stack_newstate = sc->sc_newstate;
	sc->sc_newstate = counting_newstate;
	memset(ukva(UBASE), 0, (size_t)UPAGES * PAGE_SIZE);
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	ifp->if_flags |= IFF_UP;
	KT_EXPECT_EQ(wi_init(ifp), 0);
	KT_EXPECT(ifp->if_flags & IFF_RUNNING);
	return sc;
}

// A record's words as the card holds them.
void
set_rid(uint16_t rid, const uint8_t *b, int n)
{
	hw_test_hook("wi_rid_del", rid);
	for (int i = 0; i < n; i++)
		hw_test_hook("wi_rid_byte", (int64_t)rid | (int64_t)i << 16 | (int64_t)b[i] << 32);
}

int
count_cmds(uint16_t code, int from)
{
	int n = 0;
	for (int i = from; i < hw_test_hook("wi_cmds", 0); i++)
		n += hw_test_hook("wi_cmd_at", i) == code;
	return n;
}

constexpr vaddr_t UREC = UBASE + 0x1000;

int
record(struct wi_softc *sc, u_long cmd, uint16_t type, uint16_t len, const uint16_t *val = nullptr,
    int nval = 0)
{
	struct wlan_cfg_rec *w = (struct wlan_cfg_rec *)ukva(UREC);
	memset(w, 0, sizeof *w);
	w->wr_type = type;
	w->wr_len = len;
	for (int i = 0; i < nval; i++)
		w->wr_val[i] = val[i];
	struct ifreq ifr;
	memset(&ifr, 0, sizeof ifr);
	strlcpy(ifr.ifr_name, "wi0", sizeof ifr.ifr_name);
	ifr.ifr_ifru.ifru_data = (uint32_t)UREC;
	return wi_ioctl(&sc->sc_ec.ec_if, cmd, &ifr);
}

} // namespace

KTEST(wi_if, the_firmware_runs_the_join_and_a_bad_channel_sends_it_back_to_scanning)
{
	struct wi_softc *sc = running(card_desc(2, 0x800B, 1, 4, 2));
	struct ieee80211com *ic = &sc->sc_ic;
	stack_calls = 0;
	const enum ieee80211_state steps[] = {IEEE80211_S_SCAN, IEEE80211_S_AUTH, IEEE80211_S_ASSOC};
	for (enum ieee80211_state st : steps) {
		KT_EXPECT_EQ(ic->ic_newstate(ic, st, -1), 0);
		KT_EXPECT_EQ(ic->ic_state, st);
	}
	KT_EXPECT_EQ(stack_calls, 0);

	const uint8_t bssid[6] = {0x02, 0, 0, 0, 0xB0, 0x06};
	set_rid(WI_RID_CURRENT_BSSID, bssid, 6);
	const uint8_t ssid[8] = {6, 0, 'z', 'o', 'r', 'v', 'e', 'x'};
	set_rid(WI_RID_CURRENT_SSID, ssid, 8);
	// The card names channel 14, which the stack does not use here.
	const uint8_t ch14[2] = {14, 0}, ch6[2] = {6, 0};
	set_rid(WI_RID_CURRENT_CHAN, ch14, 2);
	capture_on();
	hw_test_hook("wi_link", 1);
	wi_intr_events(sc);
	capture_off();
	KT_EXPECT(printed("wi0: invalid channel 14\n"));
	KT_EXPECT_EQ(ic->ic_state, IEEE80211_S_SCAN);
	KT_EXPECT_EQ(stack_calls, 0);

	set_rid(WI_RID_CURRENT_CHAN, ch6, 2);
	hw_test_hook("wi_link", 1);
	wi_intr_events(sc);
	KT_EXPECT_EQ(ic->ic_state, IEEE80211_S_RUN);
	KT_EXPECT_EQ(stack_calls, 1);
	KT_EXPECT(memcmp(ic->ic_bss->ni_bssid, bssid, 6) == 0);
	KT_EXPECT_EQ(ic->ic_bss->ni_esslen, 6);
	KT_EXPECT(memcmp(ic->ic_bss->ni_essid, "zorvex", 6) == 0);
	KT_EXPECT_EQ(ieee80211_chan2ieee(ic, ic->ic_bss->ni_chan), 6u);

	// Disconnected: an infrastructure station goes back to INIT.
	hw_test_hook("wi_link", 2);
	wi_intr_events(sc);
	KT_EXPECT_EQ(ic->ic_state, IEEE80211_S_INIT);
	KT_EXPECT_EQ(stack_calls, 2);
}

KTEST(wi_if, an_enabled_symbol_card_initialised_again_is_neither_reset_nor_given_buffers)
{
	// Symbol's identity on Intersil 2.1.2 firmware.
	struct wi_softc *sc = running(card_desc(3, 0x8002, 2, 1, 2));
	KT_EXPECT_EQ(sc->sc_firmware_type, WI_SYMBOL);
	const int from = hw_test_hook("wi_cmds", 0);
	KT_EXPECT_EQ(wi_init(&sc->sc_ec.ec_if), 0);
	KT_EXPECT_EQ(count_cmds(WI_CMD_INI, from), 0);
	KT_EXPECT_EQ(count_cmds(WI_CMD_ALLOC_MEM, from), 0);
	KT_EXPECT_EQ(count_cmds(WI_CMD_ENABLE, from), 1);

	// An Intersil card is reset and given its three buffers each time.
	sc = running(card_desc(2, 0x800B, 1, 4, 2));
	const int from2 = hw_test_hook("wi_cmds", 0);
	KT_EXPECT_EQ(wi_init(&sc->sc_ec.ec_if), 0);
	KT_EXPECT_EQ(count_cmds(WI_CMD_INI, from2), 1);
	KT_EXPECT_EQ(count_cmds(WI_CMD_ALLOC_MEM, from2), 3);
}

KTEST(wi_if, record_requests_and_their_limits)
{
	struct wi_softc *sc = running(card_desc(2, 0x800B, 1, 4, 2));
	struct ieee80211com *ic = &sc->sc_ic;
	struct wlan_cfg_rec *w = (struct wlan_cfg_rec *)ukva(UREC);

	KT_EXPECT_EQ(record(sc, WLAN_GET_GENERIC, WI_RID_MAC_NODE, 1), ENOSPC);
	// Length 0 is a whole buffer.
	KT_EXPECT_EQ(record(sc, WLAN_GET_GENERIC, WI_RID_MAC_NODE, 0), 0);
	KT_EXPECT_EQ(w->wr_len, 4);
	KT_EXPECT(memcmp(w->wr_val, sc->sc_macaddr, 6) == 0);
	// A word the card lacks the feature for comes from the driver's store:
	// one value word after the length word.
	const uint32_t flags = sc->sc_flags;
	sc->sc_flags &= ~WI_FLAGS_HAS_DBMADJUST;
	sc->sc_dbm_offset = 0x1234;
	KT_EXPECT_EQ(record(sc, WLAN_GET_GENERIC, WI_RID_DBM_ADJUST, 0), 0);
	KT_EXPECT_EQ(w->wr_len, 2);
	KT_EXPECT_EQ(w->wr_val[0], 0x1234);
	KT_EXPECT_EQ(w->wr_val[1], 0);
	sc->sc_flags = flags;
	sc->sc_scan_timer = 5;
	KT_EXPECT_EQ(record(sc, WLAN_GET_GENERIC, 0x0700, 0), EINPROGRESS);
	sc->sc_scan_timer = 0;

	struct {
		uint16_t type, len, v0;
		int want;
	} const sets[] = {
		{WI_RID_TX_RATE, 2, 5, 0},	// 5.5 Mb/s
		{WI_RID_TX_RATE, 2, 6, EINVAL},	// no 6 Mb/s on 802.11b
		{WI_RID_NODENAME, 19, 17, ENOSPC},	// 17 words: past the name store
		{WI_RID_NODENAME, 5, 3, 0},
		{WI_RID_DBM_ADJUST, 2, 1, ENODEV},
	};
	for (const auto &c : sets) {
		const uint16_t val[4] = {c.v0, 0x6977, 0x656E, 0x0074};
		KT_EXPECT_EQ(record(sc, WLAN_SET_GENERIC, c.type, c.len, val, 4), c.want);
	}
	KT_EXPECT_EQ(ic->ic_fixed_rate, 2);
	KT_EXPECT_EQ(sc->sc_tx_rate, 4);
	KT_EXPECT_EQ(sc->sc_nodelen, 6);

	const uint16_t val5[1] = {5};
	// With interface debugging a rate written is told, old and new code
	// and the rate; without it nothing is said.
	const uint16_t eleven[1] = {11};
	capture_on();
	sc->sc_ec.ec_if.if_flags |= IFF_DEBUG;
	KT_EXPECT_EQ(record(sc, WLAN_SET_GENERIC, WI_RID_TX_RATE, 2, eleven, 1), 0);
	sc->sc_ec.ec_if.if_flags &= ~IFF_DEBUG;
	KT_EXPECT_EQ(record(sc, WLAN_SET_GENERIC, WI_RID_TX_RATE, 2, val5, 1), 0);
	capture_off();
	KT_EXPECT_EQ(count_printed("wi_write_txrate: tx rate 0 -> 8 (22)\n"), 1);
	KT_EXPECT_EQ(count_printed("tx rate"), 1);
	KT_EXPECT_EQ(sc->sc_tx_rate, 4);

	// Five management frames wait; a sixth is refused.
	const uint16_t frame[12] = {0x00C0};
	for (int i = 0; i < 5; i++)
		KT_EXPECT_EQ(record(sc, WLAN_SET_GENERIC, 0x0200, 13, frame, 12), 0);
	KT_EXPECT_EQ(record(sc, WLAN_SET_GENERIC, 0x0200, 13, frame, 12), EAGAIN);

	// The WEP key records need the right to read secrets; others do not.
	KT_EXPECT_EQ(record(sc, WLAN_GET_GENERIC, WI_RID_P2_CRYPT_KEY0, 0), 0);
	proc_become(proc_spawn(&proc0, 1000, 100));
	for (uint16_t rid = WI_RID_P2_CRYPT_KEY0; rid <= WI_RID_P2_CRYPT_KEY3; rid++)
		KT_EXPECT_EQ(record(sc, WLAN_GET_GENERIC, rid, 0), EPERM);
	KT_EXPECT_EQ(record(sc, WLAN_GET_GENERIC, WI_RID_MAC_NODE, 0), 0);
	proc_become(&proc0);

	// A disabled card queues nothing.
	wi_stop(&sc->sc_ec.ec_if, 1);
	KT_EXPECT_EQ(record(sc, WLAN_SET_GENERIC, 0x0200, 13, frame, 12), ENETDOWN);
}

// The driver's node: hw.wi, described, with nothing below it yet.
KTEST(wi_if, the_driver_node_sits_below_hw_with_its_description)
{
	net_boot(true);
	static struct sysctlnode nodes[64];
	struct sysctlnode q;
	memset(&q, 0, sizeof(q));
	q.sysctl_flags = SYSCTL_VERSION;
	int name[3] = {CTL_HW, CTL_QUERY};
	size_t sz = sizeof(nodes);
	KT_ASSERT_EQ(old_sysctl(name, 2, nodes, &sz, &q, sizeof(q), nullptr), 0);
	const struct sysctlnode *wi = nullptr;
	for (size_t i = 0; i < sz / sizeof(nodes[0]); i++)
		if (strcmp(nodes[i].sysctl_name, "wi") == 0)
			wi = &nodes[i];
	KT_ASSERT(wi != nullptr);
	KT_EXPECT_EQ(SYSCTL_TYPE(wi->sysctl_flags), (uint32_t)CTLTYPE_NODE);
	const int num = wi->sysctl_num;

	static char desc[4096];
	name[1] = CTL_DESCRIBE;
	sz = sizeof(desc);
	KT_ASSERT_EQ(old_sysctl(name, 2, desc, &sz, nullptr, 0, nullptr), 0);
	const char *found = nullptr;
	for (size_t at = 0; at + 12 <= sz;) {
		const struct sysctldesc *d = (const struct sysctldesc *)(desc + at);
		if (d->descr_num == num)
			found = d->descr_str;
		at += sysctldesc_size(d->descr_len);
	}
	KT_ASSERT(found != nullptr);
	KT_EXPECT_STREQ(found, "Lucent/Prism/Symbol 802.11 controls");

	name[1] = num;
	name[2] = CTL_QUERY;
	sz = sizeof(nodes);
	KT_ASSERT_EQ(old_sysctl(name, 3, nodes, &sz, &q, sizeof(q), nullptr), 0);
	KT_EXPECT_EQ(sz, 0u);
}

KTEST(wi_if, a_completion_naming_descriptor_ten_resets_them_all)
{
	struct wi_softc *sc = running(card_desc(2, 0x800B, 1, 4, 2));
	// Take two descriptors off the free list, as two frames in flight.
	sc->sc_rssd_free = sc->sc_rssd[2].rd_next;
	uint8_t desc[60];
	memset(desc, 0, sizeof desc);
	desc[9] = 10;
	KT_EXPECT_EQ(wi_write_bap(sc, sc->sc_txd[sc->sc_txqueue], 0, desc, sizeof desc), 0);
	capture_on();
	wi_tx_queued(sc);
	wi_intr_events(sc);
	capture_off();
	KT_EXPECT(printed("wi_tx_intr bad idx 0a\n"));
	int free = 0;
	for (struct wi_rssdesc *rd = sc->sc_rssd_free; rd != nullptr; rd = rd->rd_next)
		free++;
	KT_EXPECT_EQ(free, WI_NRSSDESC);
}

KTEST(wi_if, random_received_frames_in_a_bounded_run)
{
	struct wi_softc *sc = running(card_desc(2, 0x800B, 1, 4, 2));
	struct ieee80211com *ic = &sc->sc_ic;
	const uint8_t bssid[6] = {0x02, 0, 0, 0, 0xB0, 0x06}, ch6[2] = {6, 0};
	set_rid(WI_RID_CURRENT_BSSID, bssid, 6);
	set_rid(WI_RID_CURRENT_CHAN, ch6, 2);
	hw_test_hook("wi_link", 1);
	wi_intr_events(sc);
	KT_EXPECT_EQ(ic->ic_state, IEEE80211_S_RUN);
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	capture_on();
	for (int i = 0; i < 2000; i++) {
		hw_test_hook("wi_fuzz_rx", 7000 + i);
		if (i % 97 == 0)
			hw_test_hook("wi_link", i % 7);
		KT_EXPECT_EQ(wi_intr_events(sc), 1);
		console_len = 0;
		if (ic->ic_state != IEEE80211_S_RUN) {
			hw_test_hook("wi_link", 1);
			wi_intr_events(sc);
		}
	}
	capture_off();
	KT_EXPECT(ifp->if_ierrors > 0);
	KT_EXPECT(ifp->if_ierrors < 2000);
}

KTEST(wi_if, a_card_pulled_with_a_transmission_outstanding_detaches)
{
	struct wi_softc *sc = running(card_desc(2, 0x800B, 1, 4, 2));
	hw_test_hook("wi_hold", 1);
	uint8_t desc[60];
	memset(desc, 0, sizeof desc);
	KT_EXPECT_EQ(wi_write_bap(sc, sc->sc_txd[sc->sc_txqueue], 0, desc, sizeof desc), 0);
	wi_tx_queued(sc);
	KT_EXPECT_EQ(sc->sc_txcmds, 1);
	KT_EXPECT_EQ(wi_activate(sc->sc_dev, DVACT_DEACTIVATE), 0);
	KT_EXPECT_EQ(wi_detach(sc), 0);
	KT_EXPECT_EQ(sc->sc_txcmds, 0);
	KT_EXPECT_EQ(sc->sc_attached, 0);
	KT_EXPECT_EQ(sc->sc_enabled, 0);
}

// An access point holds a frame for a sleeping station on the station's
// node and sends nothing; a frame a power-save poll released goes out
// although the station still sleeps, as does one for an awake station.
KTEST(wi_if, an_access_point_keeps_a_sleeping_stations_frames_on_its_node)
{
	struct wi_softc *sc = running(card_desc(2, 0x800B, 1, 4, 2));
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	ic->ic_opmode = IEEE80211_M_HOSTAP;
	ic->ic_state = IEEE80211_S_RUN;
	const uint8_t sleeper[6] = {0x02, 0, 0, 0, 0x5e, 0x01}, awake[6] = {0x02, 0, 0, 0, 0x5e, 0x02};
	struct ieee80211_node *ns = ieee80211_dup_bss(&ic->ic_sta, sleeper);
	struct ieee80211_node *na = ieee80211_dup_bss(&ic->ic_sta, awake);
	KT_ASSERT(ns != nullptr && na != nullptr);
	ns->ni_flags |= IEEE80211_NODE_PWR_MGT;
	const struct {
		const uint8_t *to;
		bool released;
		int saved, queued;
	} rows[] = {
		{sleeper, false, 1, 0},
		{sleeper, true, 1, 1},
		{awake, false, 1, 2},
	};
	for (const auto &row : rows) {
		struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		KT_ASSERT(m != nullptr);
		m->m_len = m->m_pkthdr.len = ETHER_HDR_LEN + 64;
		memset(mtod(m, uint8_t *), 0, (size_t)m->m_len);
		struct ether_header *eh = mtod(m, struct ether_header *);
		memcpy(eh->ether_dhost, row.to, 6);
		memcpy(eh->ether_shost, ic->ic_myaddr, 6);
		memcpy(&eh->ether_type, "\x08\x00", 2);
		if (row.released)
			m->m_flags |= M_PWR_SAV_BYPASS;
		IF_ENQUEUE(&ifp->if_snd, m);
		const int cmds = count_cmds(WI_CMD_TX_RECLAIM, 0);
		const int refs = ns->ni_refcnt;
		wi_start(ifp);
		KT_EXPECT_EQ(ns->ni_savedq.ifq_len, row.saved);
		KT_EXPECT_EQ(sc->sc_txqueued, row.queued);
		KT_EXPECT_EQ(sc->sc_txalloced, WI_NTXBUF - row.queued);
		KT_EXPECT_EQ(count_cmds(WI_CMD_TX_RECLAIM, 0) - cmds, row.queued == 1 ? 1 : 0);
		KT_EXPECT_EQ(ifp->if_snd.ifq_len, 0);
		if (!row.released && row.to == sleeper)
			KT_EXPECT_EQ(ns->ni_refcnt, refs);
	}
}

// The scan results record: a count word pair, then as many 76-byte
// access-point records as the request holds, at most those found; a
// request shorter than the count is refused.
KTEST(wi_if, scan_results_fill_what_the_request_holds)
{
	struct wi_softc *sc = running(card_desc(2, 0x800B, 1, 4, 2));
	struct wlan_cfg_rec *w = (struct wlan_cfg_rec *)ukva(UREC);
	memset(sc->sc_aps, 0, sizeof sc->sc_aps);
	sc->sc_aps[0].channel = 3;
	sc->sc_aps[1].channel = 6;
	sc->sc_naps = 2;
	// {length words asked (bytes = (words - 1) * 2, 0 a whole buffer),
	// error, records given}.
	static const struct {
		uint16_t len;
		int error, n;
	} rows[] = {
		{2, ENOSPC, 0}, {3, 0, 0}, {40, 0, 0}, {41, 0, 1}, {78, 0, 1}, {79, 0, 2},
		{0, 0, 2},
	};
	for (const auto &r : rows) {
		KT_EXPECT_EQ(record(sc, WLAN_GET_GENERIC, 0x0700, r.len), r.error);
		if (r.error != 0)
			continue;
		int32_t count;
		memcpy(&count, w->wr_val, sizeof count);
		KT_EXPECT_EQ(count, r.n);
		for (int i = 0; i < r.n; i++) {
			struct wi_apinfo ap;
			memcpy(&ap, (const uint8_t *)w->wr_val + 4 + i * sizeof ap, sizeof ap);
			KT_EXPECT_EQ(ap.channel, i == 0 ? 3 : 6);
		}
	}
}

namespace {

// The records a join leaves: the access point, "zorvex" and channel 6.
void
joined_records()
{
	const uint8_t bssid[6] = {0x02, 0, 0, 0, 0xB0, 0x06};
	set_rid(WI_RID_CURRENT_BSSID, bssid, 6);
	const uint8_t ssid[8] = {6, 0, 'z', 'o', 'r', 'v', 'e', 'x'};
	set_rid(WI_RID_CURRENT_SSID, ssid, 8);
	const uint8_t ch6[2] = {6, 0};
	set_rid(WI_RID_CURRENT_CHAN, ch6, 2);
}

} // namespace

// Each link-status word by operating mode: connected (again, or for an
// ad-hoc station), a changed access point, out of and back in range,
// disconnected and a failed association; a Symbol card that is scanning
// asks for the scan's results when out of range.
KTEST(wi_if, each_link_status_word_by_mode)
{
	enum { INTERSIL = 2, SYMBOL = 3 };
	const struct {
		int family;
		uint16_t word;
		enum ieee80211_opmode mode;
		bool outrange_before;
		int scan_timer;
		enum ieee80211_state want;
		bool outrange;
		int stack_calls;
		int inquiries;
	} rows[] = {
		{INTERSIL, 1, IEEE80211_M_STA, true, 0, IEEE80211_S_RUN, false, 0, 0},
		{INTERSIL, 1, IEEE80211_M_IBSS, true, 0, IEEE80211_S_RUN, false, 1, 0},
		{INTERSIL, 3, IEEE80211_M_STA, false, 0, IEEE80211_S_RUN, false, 1, 0},
		{INTERSIL, 4, IEEE80211_M_STA, false, 0, IEEE80211_S_RUN, true, 0, 0},
		{INTERSIL, 4, IEEE80211_M_IBSS, false, 0, IEEE80211_S_RUN, false, 0, 0},
		{SYMBOL, 4, IEEE80211_M_STA, false, 3, IEEE80211_S_RUN, false, 0, 1},
		{SYMBOL, 4, IEEE80211_M_STA, false, 0, IEEE80211_S_RUN, true, 0, 0},
		{INTERSIL, 5, IEEE80211_M_STA, true, 0, IEEE80211_S_RUN, false, 0, 0},
		{INTERSIL, 2, IEEE80211_M_STA, false, 0, IEEE80211_S_INIT, false, 1, 0},
		{INTERSIL, 2, IEEE80211_M_IBSS, false, 0, IEEE80211_S_RUN, false, 0, 0},
		{INTERSIL, 6, IEEE80211_M_STA, false, 0, IEEE80211_S_INIT, false, 1, 0},
		{INTERSIL, 6, IEEE80211_M_IBSS, false, 0, IEEE80211_S_RUN, false, 0, 0},
		{INTERSIL, 7, IEEE80211_M_STA, true, 0, IEEE80211_S_RUN, true, 0, 0},
	};
	for (const auto &r : rows) {
		struct wi_softc *sc = running(r.family == SYMBOL ? card_desc(3, 0x8002, 2, 1, 2) :
		    card_desc(2, 0x800B, 1, 4, 2));
		struct ieee80211com *ic = &sc->sc_ic;
		ic->ic_opmode = r.mode;
		joined_records();
		hw_test_hook("wi_link", 1);
		wi_intr_events(sc);
		KT_ASSERT_EQ(ic->ic_state, IEEE80211_S_RUN);
		if (r.outrange_before)
			sc->sc_flags |= WI_FLAGS_OUTRANGE;
		sc->sc_scan_timer = r.scan_timer;
		stack_calls = 0;
		const int from = hw_test_hook("wi_cmds", 0);
		hw_test_hook("wi_link", r.word);
		wi_intr_events(sc);
		KT_EXPECT_EQ(ic->ic_state, r.want);
		KT_EXPECT_EQ((sc->sc_flags & WI_FLAGS_OUTRANGE) != 0, r.outrange);
		KT_EXPECT_EQ(stack_calls, r.stack_calls);
		KT_EXPECT_EQ(count_cmds(WI_CMD_INQUIRE, from), r.inquiries);
		KT_EXPECT_EQ(sc->sc_scan_timer, r.scan_timer);
	}
}

// The rate the card reports, in each family's code (Lucent's 5 for
// 5.5 Mb/s, the others' 4 and 8 for 5.5 and 11), with the mode's media
// bits; active only joined and in range; a card that is off has no
// medium.
KTEST(wi_if, the_media_status_decodes_each_familys_rate_code)
{
	enum { LUCENT = 1, INTERSIL = 2 };
	const struct {
		int family;
		uint16_t code;
		enum ieee80211_opmode mode;
		bool outrange;
		int want;
	} rows[] = {
		{LUCENT, 1, IEEE80211_M_STA, false, IFM_IEEE80211_DS1},
		{LUCENT, 2, IEEE80211_M_STA, false, IFM_IEEE80211_DS2},
		{LUCENT, 5, IEEE80211_M_STA, false, IFM_IEEE80211_DS5},
		{LUCENT, 11, IEEE80211_M_STA, false, IFM_IEEE80211_DS11},
		{LUCENT, 4, IEEE80211_M_STA, true, IFM_AUTO},
		{INTERSIL, 1, IEEE80211_M_IBSS, false, IFM_IEEE80211_DS1 | IFM_IEEE80211_ADHOC},
		{INTERSIL, 2, IEEE80211_M_AHDEMO, false,
		    IFM_IEEE80211_DS2 | IFM_IEEE80211_ADHOC | IFM_FLAG0},
		{INTERSIL, 4, IEEE80211_M_HOSTAP, false, IFM_IEEE80211_DS5 | IFM_IEEE80211_HOSTAP},
		{INTERSIL, 8, IEEE80211_M_MONITOR, false, IFM_IEEE80211_DS11 | IFM_IEEE80211_MONITOR},
		{INTERSIL, 5, IEEE80211_M_STA, false, IFM_AUTO},
	};
	for (const auto &r : rows) {
		struct wi_softc *sc = running(r.family == LUCENT ? card_desc(1, 0x0001, 3, 9, 0) :
		    card_desc(2, 0x800B, 1, 4, 2));
		struct ieee80211com *ic = &sc->sc_ic;
		struct ifnet *ifp = &sc->sc_ec.ec_if;
		ic->ic_state = IEEE80211_S_RUN;
		ic->ic_opmode = r.mode;
		if (r.outrange)
			sc->sc_flags |= WI_FLAGS_OUTRANGE;
		const uint8_t code[2] = {(uint8_t)r.code, 0};
		set_rid(WI_RID_CUR_TX_RATE, code, 2);
		struct ifmediareq imr;
		memset(&imr, 0, sizeof imr);
		ic->ic_media.ifm_status(ifp, &imr);
		KT_EXPECT_EQ(imr.ifm_status, IFM_AVALID | (r.outrange ? 0 : IFM_ACTIVE));
		KT_EXPECT_EQ(imr.ifm_active & ~IFM_MMASK, IFM_IEEE80211 | r.want);
		sc->sc_enabled = 0;
		memset(&imr, 0, sizeof imr);
		imr.ifm_status = 5;
		ic->ic_media.ifm_status(ifp, &imr);
		KT_EXPECT_EQ(imr.ifm_active, IFM_IEEE80211 | IFM_NONE);
		KT_EXPECT_EQ(imr.ifm_status, 0);
		sc->sc_enabled = 1;
	}
}

// The watchdog: the transmit timer counts down a second a call and at
// zero the card is said to have timed out, counted and set up again; the
// scan timer counts down too, an Intersil card asking for the results
// from two seconds left on.
KTEST(wi_if, the_watchdog_counts_the_transmit_and_scan_timers_down)
{
	struct wi_softc *sc = running(card_desc(2, 0x800B, 1, 4, 2));
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	sc->sc_tx_timer = 2;
	const uint64_t oerr = ifp->if_oerrors;
	int from = hw_test_hook("wi_cmds", 0);
	capture_on();
	ifp->if_watchdog(ifp);
	KT_EXPECT_EQ(sc->sc_tx_timer, 1);
	KT_EXPECT_EQ(ifp->if_timer, 1);
	KT_EXPECT(!printed("wi0: device timeout\n"));
	ifp->if_watchdog(ifp);
	capture_off();
	KT_EXPECT_EQ(sc->sc_tx_timer, 0);
	KT_EXPECT_EQ(ifp->if_oerrors, oerr + 1);
	KT_EXPECT(printed("wi0: device timeout\n"));
	KT_EXPECT_EQ(count_cmds(WI_CMD_INI, from), 1);
	const struct {
		int family;
		int timer_after;	// the scan timer after the call
		int inquiries;
		int if_timer;
	} rows[] = {
		{2, 3, 0, 1}, {2, 2, 1, 1}, {2, 1, 1, 1}, {2, 0, 1, 0}, {3, 2, 0, 1}, {3, 0, 0, 0},
	};
	for (const auto &r : rows) {
		if (r.family == 3)
			sc = running(card_desc(3, 0x8002, 2, 1, 2));
		ifp = &sc->sc_ec.ec_if;
		sc->sc_scan_timer = r.timer_after + 1;
		from = hw_test_hook("wi_cmds", 0);
		ifp->if_watchdog(ifp);
		KT_EXPECT_EQ(sc->sc_scan_timer, r.timer_after);
		KT_EXPECT_EQ(count_cmds(WI_CMD_INQUIRE, from), r.inquiries);
		KT_EXPECT_EQ(ifp->if_timer, r.if_timer);
	}
}

namespace {

// The last value written to record rid from write n on, -1 none.
int64_t
last_record_word(uint16_t rid, int64_t from)
{
	int64_t v = -1;
	for (int64_t i = from; i < hw_test_hook("wi_writes", 0); i++)
		if (hw_test_hook("wi_write_rid", i) == rid)
			v = hw_test_hook("wi_write_word", i << 16);
	return v;
}

} // namespace

// Initialisation tells the card its port type by mode: a station 1, the
// ad-hoc demo mode 3, an access point 6, an IBSS station the card's own
// IBSS port type (IBSS on in the flags); monitoring, the test command,
// and port type 3 on Lucent firmware only.
KTEST(wi_if, initialisation_writes_the_port_type_of_each_mode)
{
	const struct {
		int family;
		enum ieee80211_opmode mode;
		int64_t port;	// -1 none written
		bool ibsson;
		int monitor_cmds;
	} rows[] = {
		{2, IEEE80211_M_STA, 1, false, 0},
		{2, IEEE80211_M_AHDEMO, 3, false, 0},
		{2, IEEE80211_M_HOSTAP, 6, false, 0},
		{2, IEEE80211_M_IBSS, -2, true, 0},
		{2, IEEE80211_M_MONITOR, -1, false, 1},
		{1, IEEE80211_M_MONITOR, 3, false, 1},
	};
	for (const auto &r : rows) {
		struct wi_softc *sc = running(r.family == 1 ? card_desc(1, 0x0001, 3, 9, 0) :
		    card_desc(2, 0x800B, 1, 4, 2));
		struct ieee80211com *ic = &sc->sc_ic;
		ic->ic_opmode = r.mode;
		const int64_t from = hw_test_hook("wi_writes", 0);
		const int cmds = hw_test_hook("wi_cmds", 0);
		(void)wi_init(&sc->sc_ec.ec_if);
		const int64_t want = r.port == -2 ? sc->sc_ibss_port : r.port;
		KT_EXPECT_EQ(last_record_word(WI_RID_PORTTYPE, from), want);
		KT_EXPECT_EQ((ic->ic_flags & IEEE80211_F_IBSSON) != 0, r.ibsson);
		KT_EXPECT_EQ(count_cmds(WI_CMD_TEST_MONITOR, cmds), r.monitor_cmds);
	}
}

// The settings initialisation writes beside the port type: the IBSS a
// Lucent card creates for a named network, the listen interval as the
// longest sleep, the IBSS channel, the sizes and thresholds the driver
// keeps, rates as bits (basic ones apart), the retry count, promiscuous
// mode (never for an access point), an access point's beacon interval
// and DTIM period, and a station's join request naming the BSSID and
// channel it wants.
KTEST(wi_if, initialisation_writes_each_setting_the_card_keeps)
{
	const struct {
		int family;
		enum ieee80211_opmode mode;
		bool promisc, named, join;
		int64_t create, prom, beacon, dtim;
		uint8_t rates[4];
		int64_t basic, support;
	} rows[] = {
		{2, IEEE80211_M_STA, false, true, false, 0, 0, -1, -1, {0x82, 0x84, 0x0B, 0x16}, 0x3, 0xF},
		{2, IEEE80211_M_STA, true, true, true, 0, 1, -1, -1, {0x84, 0x0B, 0x96}, 0xA, 0xE},
		{2, IEEE80211_M_HOSTAP, true, true, false, 0, 0, 0x0064, 1, {0x82, 0x16}, 0x1, 0x9},
		{2, IEEE80211_M_IBSS, false, true, false, 0, 0, -1, -1, {0x8B, 0x02}, 0x4, 0x5},
		{1, IEEE80211_M_IBSS, false, true, false, 1, 0, -1, -1, {0x82}, -1, -1},
		{1, IEEE80211_M_IBSS, false, false, false, 0, 0, -1, -1, {0x82}, -1, -1},
		{1, IEEE80211_M_STA, false, true, true, 0, 0, -1, -1, {0x82}, -1, -1},
	};
	for (const auto &r : rows) {
		struct wi_softc *sc = running(r.family == 1 ? card_desc(1, 0x0001, 3, 9, 0) :
		    card_desc(2, 0x800B, 1, 4, 2));
		struct ieee80211com *ic = &sc->sc_ic;
		struct ifnet *ifp = &sc->sc_ec.ec_if;
		ic->ic_opmode = r.mode;
		ic->ic_lintval = 0x0064;
		ic->ic_ibss_chan = &ic->ic_channels[3];
		memcpy(ic->ic_des_essid, "zorvex", 6);
		ic->ic_des_esslen = r.named ? 6 : 0;
		static const uint8_t want_bssid[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
		if (r.join) {
			ic->ic_flags |= IEEE80211_F_DESBSSID;
			memcpy(ic->ic_des_bssid, want_bssid, 6);
			ic->ic_des_chan = &ic->ic_channels[9];
		} else {
			ic->ic_flags &= ~IEEE80211_F_DESBSSID;
			ic->ic_des_chan = IEEE80211_CHAN_ANYC;
		}
		if (r.promisc)
			ifp->if_flags |= IFF_PROMISC;
		else
			ifp->if_flags &= ~IFF_PROMISC;
		sc->sc_max_datalen = 2304;
		sc->sc_rts_thresh = 2347;
		sc->sc_alt_retry = 7;
		struct ieee80211_rateset *rs = &ic->ic_sup_rates[IEEE80211_MODE_11B];
		rs->rs_nrates = 0;
		while (rs->rs_nrates < 4 && r.rates[rs->rs_nrates] != 0) {
			rs->rs_rates[rs->rs_nrates] = r.rates[rs->rs_nrates];
			rs->rs_nrates++;
		}
		const int64_t from = hw_test_hook("wi_writes", 0);
		KT_ASSERT_EQ(wi_init(ifp), 0);
		KT_EXPECT_EQ(last_record_word(WI_RID_CREATE_IBSS, from), r.create);
		KT_EXPECT_EQ(last_record_word(WI_RID_MAX_SLEEP, from), 0x0064);
		KT_EXPECT_EQ(last_record_word(WI_RID_OWN_CHNL, from), 3);
		KT_EXPECT_EQ(last_record_word(WI_RID_MAX_DATALEN, from), 2304);
		KT_EXPECT_EQ(last_record_word(WI_RID_RTS_THRESH, from), 2347);
		KT_EXPECT_EQ(last_record_word(WI_RID_PROMISC, from), r.prom);
		KT_EXPECT_EQ(last_record_word(WI_RID_OWN_BEACON_INT, from), r.beacon);
		KT_EXPECT_EQ(last_record_word(WI_RID_DTIM_PERIOD, from), r.dtim);
		// Bits 0-3: 1, 2, 5.5 and 11 Mb/s; Intersil firmware only.
		KT_EXPECT_EQ(last_record_word(WI_RID_BASIC_RATE, from), r.basic);
		KT_EXPECT_EQ(last_record_word(WI_RID_SUPPORT_RATE, from), r.support);
		KT_EXPECT_EQ(last_record_word(WI_RID_ALT_RETRY_CNT, from), r.family == 2 ? 7 : -1);
		// Lucent firmware takes no join request.
		int64_t join = -1;
		for (int64_t i = from; i < hw_test_hook("wi_writes", 0); i++)
			if (hw_test_hook("wi_write_rid", i) == WI_RID_JOIN_REQ)
				join = i;
		KT_EXPECT_EQ(join >= 0, r.join && r.family == 2);
		if (join >= 0) {
			KT_EXPECT_EQ(hw_test_hook("wi_write_len", join), 4);
			for (int w = 0; w < 3; w++)
				KT_EXPECT_EQ(hw_test_hook("wi_write_word", join << 16 | w),
				    want_bssid[2 * w] | want_bssid[2 * w + 1] << 8);
			KT_EXPECT_EQ(hw_test_hook("wi_write_word", join << 16 | 3), 9);
		}
		ifp->if_flags &= ~IFF_PROMISC;
		ic->ic_flags &= ~IEEE80211_F_DESBSSID;
		ic->ic_des_chan = IEEE80211_CHAN_ANYC;
	}
}

namespace {

int
join_group(struct wi_softc *sc, int i, bool all_ip = false)
{
	struct ifreq ifr;
	memset(&ifr, 0, sizeof ifr);
	if (all_ip) {
		ifr.ifr_addr.sa_family = AF_INET;	// 0.0.0.0: every IP group
	} else {
		ifr.ifr_addr.sa_family = AF_UNSPEC;
		const uint8_t g[6] = {0x01, 0x00, 0x5e, 0x00, (uint8_t)(i >> 8), (uint8_t)i};
		memcpy(ifr.ifr_addr.sa_data, g, 6);
	}
	return wi_ioctl(&sc->sc_ec.ec_if, SIOCADDMULTI, &ifr);
}

// The index of the last write of record rid from write n on, -1 none.
int64_t
last_write_of(uint16_t rid, int64_t from)
{
	int64_t n = -1;
	for (int64_t i = from; i < hw_test_hook("wi_writes", 0); i++)
		if (hw_test_hook("wi_write_rid", i) == rid)
			n = i;
	return n;
}

} // namespace

// The card filters up to 16 groups, the list written newest first and
// as long as it is; a 17th group, a range or promiscuous mode write the
// whole list empty and take all groups.
KTEST(wi_if, groups_go_to_the_cards_list_until_it_must_take_them_all)
{
	const struct {
		int groups;
		bool range, promisc;
		int words;	// of the list written
		bool allmulti;
	} rows[] = {
		{1, false, false, 3, false},
		{2, false, false, 6, false},
		{16, false, false, 48, false},
		{17, false, false, 48, true},
		{1, true, false, 48, true},
		{1, false, true, 48, true},
	};
	for (const auto &r : rows) {
		struct wi_softc *sc = running(card_desc(2, 0x800B, 1, 4, 2));
		struct ifnet *ifp = &sc->sc_ec.ec_if;
		for (int g = 0; g < r.groups; g++)
			KT_EXPECT_EQ(join_group(sc, 0x100 + g), 0);
		if (r.range)
			KT_EXPECT_EQ(join_group(sc, 0, true), 0);
		int64_t from = hw_test_hook("wi_writes", 0) - 1;
		if (r.promisc) {
			ifp->if_flags |= IFF_PROMISC;
			from = hw_test_hook("wi_writes", 0);
			KT_ASSERT_EQ(wi_init(ifp), 0);
		}
		const int64_t n = last_write_of(WI_RID_MCAST_LIST, from);
		KT_ASSERT(n >= 0);
		KT_EXPECT_EQ(hw_test_hook("wi_write_len", n), r.words);
		KT_EXPECT_EQ((ifp->if_flags & IFF_ALLMULTI) != 0, r.allmulti);
		if (r.allmulti) {
			for (int w = 0; w < 48; w += 47)
				KT_EXPECT_EQ(hw_test_hook("wi_write_word", n << 16 | w), 0);
		} else {
			// Newest first: the last group joined heads the list.
			for (int g = 0; g < r.groups; g++) {
				const int id = 0x100 + r.groups - 1 - g;
				KT_EXPECT_EQ(hw_test_hook("wi_write_word", n << 16 | (3 * g)), 0x0001);
				KT_EXPECT_EQ(hw_test_hook("wi_write_word", n << 16 | (3 * g + 1)), 0x005e);
				KT_EXPECT_EQ(hw_test_hook("wi_write_word", n << 16 | (3 * g + 2)),
				    (id >> 8) | (id & 0xFF) << 8);
			}
		}
		ifp->if_flags &= ~IFF_PROMISC;
	}
}

// The flags ioctl on a running card writes promiscuous mode at once (an
// access point's never) without initialising it again; down stops and
// disables the card, up initialises it.
KTEST(wi_if, the_promiscuous_flag_reaches_a_running_card)
{
	const struct {
		enum ieee80211_opmode mode;
		bool promisc;
		int64_t word;
	} rows[] = {
		{IEEE80211_M_STA, true, 1},
		{IEEE80211_M_STA, false, 0},
		{IEEE80211_M_HOSTAP, true, 0},
	};
	for (const auto &r : rows) {
		struct wi_softc *sc = running(card_desc(2, 0x800B, 1, 4, 2));
		struct ifnet *ifp = &sc->sc_ec.ec_if;
		sc->sc_ic.ic_opmode = r.mode;
		struct ifreq ifr;
		memset(&ifr, 0, sizeof ifr);
		// (The flag itself is the interface layer's to keep.)
		if (r.promisc)
			ifp->if_flags |= IFF_PROMISC;
		else
			ifp->if_flags &= ~IFF_PROMISC;
		ifr.ifr_flags = (short)ifp->if_flags;
		const int64_t from = hw_test_hook("wi_writes", 0);
		const int cmds = hw_test_hook("wi_cmds", 0);
		KT_EXPECT_EQ(wi_ioctl(ifp, SIOCSIFFLAGS, &ifr), 0);
		KT_EXPECT_EQ(last_record_word(WI_RID_PROMISC, from), r.word);
		// Not initialised again for it.
		KT_EXPECT_EQ(count_cmds(WI_CMD_ENABLE, cmds), 0);
		// Down: the card is stopped and disabled.
		ifr.ifr_flags = (short)(ifp->if_flags & ~IFF_UP);
		KT_EXPECT_EQ(wi_ioctl(ifp, SIOCSIFFLAGS, &ifr), 0);
		KT_EXPECT_EQ(sc->sc_enabled, 0);
		KT_EXPECT_EQ(ifp->if_flags & IFF_RUNNING, 0);
		// Up again: initialised.
		ifr.ifr_flags = (short)(ifp->if_flags | IFF_UP);
		KT_EXPECT_EQ(wi_ioctl(ifp, SIOCSIFFLAGS, &ifr), 0);
		KT_EXPECT(ifp->if_flags & IFF_RUNNING);
	}
}

// A management frame queued by record 0x0200 goes out in a descriptor
// laid out for the firmware: transmit control (an access point's with its
// own bit), the rate an access point names in 100 kb/s, the 802.11 header,
// no fourth address, the body's length, the two addresses again where an
// 802.3 header would be, then the body.
KTEST(wi_if, a_management_frame_goes_out_in_the_firmwares_descriptor)
{
	const struct {
		enum ieee80211_opmode mode;
		uint16_t ctl;
		bool rate;
	} rows[] = {
		{IEEE80211_M_STA, 0x000E, false},
		{IEEE80211_M_HOSTAP, 0x002E, true},
	};
	static const uint8_t frame[32] = {
		0x40, 0x00, 0x00, 0x00,
		0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
		0x02, 0x10, 0x20, 0x30, 0x40, 0x50,
		0x02, 0x61, 0x62, 0x63, 0x64, 0x65,
		0x70, 0x01,
		0x00, 0x06, 'z', 'o', 'r', 'v', 'e', 'x',
	};
	for (const auto &r : rows) {
		struct wi_softc *sc = running(card_desc(2, 0x800B, 1, 4, 2));
		struct ieee80211com *ic = &sc->sc_ic;
		struct ifnet *ifp = &sc->sc_ec.ec_if;
		if (r.mode != IEEE80211_M_STA) {
			ic->ic_opmode = r.mode;
			KT_ASSERT_EQ(wi_init(ifp), 0);
		}
		ic->ic_fixed_rate = 1;
		uint16_t words[16];
		memcpy(words, frame, sizeof frame);
		const int64_t sent = hw_test_hook("wi_sent", 0);
		KT_ASSERT_EQ(record(sc, WLAN_SET_GENERIC, 0x0200, 17, words, 16), 0);
		ifp->if_start(ifp);
		KT_ASSERT_EQ(hw_test_hook("wi_sent", 0), sent + 1);
		auto b = [](int i) { return (int)hw_test_hook("wi_sent_byte", i); };
		for (int i = 0; i < 12; i++)
			if (i != 9 && i != 11)
				KT_EXPECT_EQ(b(i), 0);
		KT_EXPECT(b(9) >= 0 && b(9) < WI_NRSSDESC);
		const struct ieee80211_node *bss = ic->ic_bss;
		const int rate = bss->ni_rates.rs_rates[1] & IEEE80211_RATE_VAL;
		KT_EXPECT_EQ(bss->ni_txrate, 1);
		KT_EXPECT_EQ(b(11), r.rate ? rate * 5 : 0);
		KT_EXPECT_EQ(b(12) | b(13) << 8, r.ctl);
		for (int i = 0; i < 24; i++)
			KT_EXPECT_EQ(b(14 + i), frame[i]);
		for (int i = 38; i < 44; i++)
			KT_EXPECT_EQ(b(i), 0);
		KT_EXPECT_EQ(b(44) | b(45) << 8, 8);
		for (int i = 0; i < 12; i++)
			KT_EXPECT_EQ(b(46 + i), frame[4 + i]);
		KT_EXPECT_EQ(b(58), 0);
		KT_EXPECT_EQ(b(59), 0);
		for (int i = 0; i < 8; i++)
			KT_EXPECT_EQ(b(60 + i), frame[24 + i]);
		// The descriptor the completion will be matched with.
		const struct wi_rssdesc *rd = &sc->sc_rssd[b(9)];
		KT_EXPECT_EQ(rd->rd_desc.id_len, 32u);
		KT_EXPECT_EQ(rd->rd_desc.id_rateidx, 1);
		KT_EXPECT_EQ(sc->sc_txpending[1], 1);
		KT_EXPECT_EQ(ifp->if_timer, 1);
	}
}

// Init that fails at the card's enable or its reset ends with the error,
// said so, the interface not running and the card's interrupts off.
KTEST(wi_if, an_initialisation_that_fails_says_so_and_leaves_the_interface_down)
{
	const uint16_t failing[] = {WI_CMD_ENABLE, WI_CMD_INI};
	for (uint16_t code : failing) {
		struct wi_softc *sc = running(card_desc(2, 0x800B, 1, 4, 2));
		struct ifnet *ifp = &sc->sc_ec.ec_if;
		hw_test_hook("wi_fail_cmd", code);
		capture_on();
		const int error = wi_init(ifp);
		capture_off();
		hw_test_hook("wi_fail_cmd", -1);
		KT_EXPECT(error != 0);
		KT_EXPECT(printed("wi0: interface not running\n"));
		KT_EXPECT_EQ(ifp->if_flags & IFF_RUNNING, 0);
		KT_EXPECT_EQ(wi_csr_read(sc, WI_INT_EN), 0);
		KT_EXPECT_EQ(sc->sc_tx_timer, 0);
	}
}

// The card keeps the four shared keys only: setting one of them (or
// deleting one that has a key) marks the card's keys stale, and the
// update's end writes them again; a key outside the four (a pairwise one)
// is not the card's.
KTEST(wi_if, the_shared_keys_are_the_cards_and_rewritten_at_the_updates_end)
{
	struct wi_softc *sc = running(card_desc(2, 0x800B, 1, 4, 2));
	struct ieee80211com *ic = &sc->sc_ic;
	struct ieee80211_crypto_state *cs = &ic->ic_crypto;
	static const uint8_t mac[6] = {};
	for (int k = 0; k < IEEE80211_WEP_NKID; k++) {
		sc->sc_flags |= WI_FLAGS_WEP_VALID;
		KT_EXPECT_EQ(cs->cs_key_set(ic, &cs->cs_nw_keys[k], mac), 1);
		KT_EXPECT_EQ(sc->sc_flags & WI_FLAGS_WEP_VALID, 0u);
	}
	// Beside the four: not the card's, nothing marked.
	struct ieee80211_key other;
	memset(&other, 0, sizeof other);
	other.wk_keylen = 5;
	sc->sc_flags |= WI_FLAGS_WEP_VALID;
	KT_EXPECT_EQ(cs->cs_key_set(ic, &other, mac), 0);
	KT_EXPECT_EQ(cs->cs_key_set(ic, &cs->cs_nw_keys[IEEE80211_WEP_NKID], mac), 0);
	KT_EXPECT_EQ(cs->cs_key_delete(ic, &other), 0);
	KT_EXPECT_EQ(cs->cs_key_delete(ic, &cs->cs_nw_keys[IEEE80211_WEP_NKID]), 0);
	KT_EXPECT(sc->sc_flags & WI_FLAGS_WEP_VALID);
	// Deleting an empty slot changes nothing; one with a key does.
	cs->cs_nw_keys[2].wk_keylen = 0;
	KT_EXPECT_EQ(cs->cs_key_delete(ic, &cs->cs_nw_keys[2]), 1);
	KT_EXPECT(sc->sc_flags & WI_FLAGS_WEP_VALID);
	// Still valid: the update's end writes nothing.
	int64_t from = hw_test_hook("wi_writes", 0);
	cs->cs_key_update_end(ic);
	KT_EXPECT_EQ(hw_test_hook("wi_writes", 0), from);
	cs->cs_nw_keys[2].wk_keylen = 5;
	KT_EXPECT_EQ(cs->cs_key_delete(ic, &cs->cs_nw_keys[2]), 1);
	KT_EXPECT_EQ(sc->sc_flags & WI_FLAGS_WEP_VALID, 0u);
	from = hw_test_hook("wi_writes", 0);
	cs->cs_key_update_end(ic);
	KT_EXPECT(hw_test_hook("wi_writes", 0) > from);
}

// Records asked of a card that is off come from the driver's store: the
// words it keeps (RTS threshold, data length, authentication mode) as
// set, and the node name with its length in words rounded up, its bytes
// from word 1, and a request too short for it refused. The automatic rate
// (3) undoes a fixed one.
KTEST(wi_if, records_of_a_card_that_is_off_come_from_the_store)
{
	struct wi_softc *sc = running(card_desc(2, 0x800B, 1, 4, 2));
	struct ieee80211com *ic = &sc->sc_ic;
	struct wlan_cfg_rec *w = (struct wlan_cfg_rec *)ukva(UREC);
	wi_stop(&sc->sc_ec.ec_if, 1);
	KT_ASSERT(!sc->sc_enabled);
	const int writes = (int)hw_test_hook("wi_writes", 0);
	static const struct {
		uint16_t rid, v;
	} words[] = {
		{WI_RID_RTS_THRESH, 0x0921}, {WI_RID_MAX_DATALEN, 0x0456}, {WI_RID_CNFAUTHMODE, 2},
	};
	for (const auto &c : words) {
		const uint16_t val[2] = {c.v, 0x7777};
		KT_EXPECT_EQ(record(sc, WLAN_SET_GENERIC, c.rid, 2, val, 2), 0);
		KT_EXPECT_EQ(record(sc, WLAN_GET_GENERIC, c.rid, 0), 0);
		KT_EXPECT_EQ(w->wr_len, 2);
		KT_EXPECT_EQ(w->wr_val[0], c.v);
	}
	KT_EXPECT_EQ(sc->sc_rts_thresh, 0x0921);
	KT_EXPECT_EQ(sc->sc_max_datalen, 0x0456);
	KT_EXPECT_EQ(sc->sc_cnfauthmode, 2);

	const uint16_t name[4] = {3, 0x6977, 0x6e65, 0x0074};	// "wient\0"
	KT_EXPECT_EQ(record(sc, WLAN_SET_GENERIC, WI_RID_NODENAME, 5, name, 4), 0);
	KT_EXPECT_EQ(sc->sc_nodelen, 6);
	KT_EXPECT(memcmp(sc->sc_nodename, "wient", 6) == 0);
	// Six bytes and the length word need four words of room.
	KT_EXPECT_EQ(record(sc, WLAN_GET_GENERIC, WI_RID_NODENAME, 4), ENOSPC);
	KT_EXPECT_EQ(record(sc, WLAN_GET_GENERIC, WI_RID_NODENAME, 5), 0);
	KT_EXPECT_EQ(w->wr_val[0], 3);
	KT_EXPECT(memcmp(&w->wr_val[1], "wient", 6) == 0);
	// A name of odd length counts its last byte as a whole word.
	sc->sc_nodelen = 5;
	KT_EXPECT_EQ(record(sc, WLAN_GET_GENERIC, WI_RID_NODENAME, 0), 0);
	KT_EXPECT_EQ(w->wr_val[0], 3);
	KT_EXPECT(memcmp(&w->wr_val[1], "wien", 4) == 0);
	// None of it reached the card.
	KT_EXPECT_EQ(hw_test_hook("wi_writes", 0), writes);

	const uint16_t eleven[1] = {11}, automatic[1] = {3};
	KT_EXPECT_EQ(record(sc, WLAN_SET_GENERIC, WI_RID_TX_RATE, 2, eleven, 1), 0);
	KT_EXPECT_EQ(ic->ic_fixed_rate, 3);
	KT_EXPECT_EQ(record(sc, WLAN_SET_GENERIC, WI_RID_TX_RATE, 2, automatic, 1), 0);
	KT_EXPECT_EQ(ic->ic_fixed_rate, -1);
}

// A scan request (record 0x0600) as each family asks its card: Intersil
// writes its scan-request record (all channels 0x3FFF, rates 0x000F),
// Symbol its scan record (0x0082), Lucent an inquiry for scan results
// (0xF101); each then waits five seconds of the watchdog. An access point
// or a card that is off asks nothing.
KTEST(wi_if, a_scan_request_in_each_familys_words)
{
	static const struct {
		int64_t desc;
		uint16_t rid;		// written, 0 none
		int words;
		uint16_t w0, w1;
		bool inquire;
	} cases[] = {
		{card_desc(2, 0x800B, 1, 4, 2), WI_RID_SCAN_REQ, 2, 0x3FFF, 0x000F, false},
		{card_desc(3, 0x8002, 2, 1, 2), WI_RID_SYMBOL_SCAN, 1, 0x0082, 0, false},
		{card_desc(1, 0x0001, 6, 0, 6), 0, 0, 0, 0, true},
	};
	for (const auto &c : cases) {
		struct wi_softc *sc = running(c.desc);
		struct ifnet *ifp = &sc->sc_ec.ec_if;
		const int writes = (int)hw_test_hook("wi_writes", 0);
		const int cmds = (int)hw_test_hook("wi_cmds", 0);
		ifp->if_timer = 0;
		KT_EXPECT_EQ(record(sc, WLAN_SET_GENERIC, 0x0600, 2), 0);
		KT_EXPECT_EQ(sc->sc_scan_timer, 5);
		KT_EXPECT_EQ(ifp->if_timer, 1);
		if (c.rid != 0) {
			KT_ASSERT_EQ(hw_test_hook("wi_writes", 0), writes + 1);
			KT_EXPECT_EQ(hw_test_hook("wi_write_rid", writes), c.rid);
			KT_EXPECT_EQ(hw_test_hook("wi_write_len", writes), c.words);
			KT_EXPECT_EQ(hw_test_hook("wi_write_word", (int64_t)writes << 16), c.w0);
			if (c.words > 1)
				KT_EXPECT_EQ(hw_test_hook("wi_write_word", (int64_t)writes << 16 | 1), c.w1);
		} else {
			KT_EXPECT_EQ(hw_test_hook("wi_writes", 0), writes);
		}
		KT_EXPECT_EQ(count_cmds(WI_CMD_INQUIRE, cmds), c.inquire ? 1 : 0);
		if (c.inquire) {
			int at = cmds;
			while (hw_test_hook("wi_cmd_at", at) != WI_CMD_INQUIRE)
				at++;
			KT_EXPECT_EQ(hw_test_hook("wi_cmd_arg", at), 0xF101);
		}
	}
	// Off, or an access point: nothing asked, no timer.
	struct wi_softc *sc = running(card_desc(2, 0x800B, 1, 4, 2));
	sc->sc_scan_timer = 0;
	const int writes = (int)hw_test_hook("wi_writes", 0);
	const enum ieee80211_opmode mode = sc->sc_ic.ic_opmode;
	sc->sc_ic.ic_opmode = IEEE80211_M_HOSTAP;
	KT_EXPECT_EQ(record(sc, WLAN_SET_GENERIC, 0x0600, 2), 0);
	sc->sc_ic.ic_opmode = mode;
	KT_EXPECT_EQ(hw_test_hook("wi_writes", 0), writes);
	KT_EXPECT_EQ(sc->sc_scan_timer, 0);
	wi_stop(&sc->sc_ec.ec_if, 1);
	KT_EXPECT_EQ(record(sc, WLAN_SET_GENERIC, 0x0600, 2), 0);
	KT_EXPECT_EQ(hw_test_hook("wi_writes", 0), writes);
	KT_EXPECT_EQ(sc->sc_scan_timer, 0);
}
