// Beacons: the element layout, the traffic-indication map as stations
// sleep, DTIM counts and the group bit; power-save queue limits.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "net/if.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/net80211/wlan_env.h"

namespace {

// Builds beacons and power-save queues on a simulated interface and checks the resulting bytes,
// lengths and counters. access_point starts a network and sleeper adds a station to it; the role
// test attaches the radio itself so that it can choose the mode. ieee80211_beacon_alloc returns
// the frame and fills a layout with pointers into it, and ieee80211_beacon_update then rewrites
// the map through those pointers, so frame and layout are used as a pair. The one radio declared
// here is attached again for each test.
struct test_radio tr;

struct ieee80211com *
access_point(void)
{
	// The hook stays set after this function returns, which is why the role test clears it before
	// its own attach. A limit of 256 leaves room for the largest association id used here, 130.
	test_after_attach = [](struct ieee80211com *c) { c->ic_max_aid = 256; };
	struct ieee80211com *ic = test_radio_attach(&tr, 0, IEEE80211_C_HOSTAP, 0);
	ic->ic_opmode = IEEE80211_M_HOSTAP;
	// An access point with a chosen channel has nothing to search for: the SCAN request below
	// starts the network on it, so channel and name must be in place first.
	ic->ic_des_chan = &ic->ic_channels[3];
	ic->ic_des_esslen = 2;
	memcpy(ic->ic_des_essid, "ap", 2);
	(*ic->ic_newstate)(ic, IEEE80211_S_SCAN, 0);
	return ic;
}

struct ieee80211_node *
sleeper(struct ieee80211com *ic, uint16_t aid)
{
	uint8_t mac[6];
	test_mac(mac, aid);
	struct ieee80211_node *ni = ieee80211_dup_bss(&ic->ic_sta, mac);
	// An association id travels with its two top bits set, so station 9 is stored as 0xc009.
	ni->ni_associd = (uint16_t)(0xc000 | aid);
	return ni;
}

} // namespace

KTEST(ieee80211_beacon, the_tim_follows_the_sleeping_stations)
{
	struct ieee80211com *ic = access_point();
	struct ieee80211_beacon_layout bo;
	struct mbuf *m = ieee80211_beacon_alloc(ic, ic->ic_bss, &bo);
	KT_ASSERT(m != nullptr);
	const uint8_t *p = mtod(m, uint8_t *);
	KT_EXPECT_EQ(p[0], IEEE80211_FC0_SUBTYPE_BEACON);
	// Fresh: count 0, the period, no group traffic, an empty bitmap.
	const uint8_t fresh[6] = {5, 4, 0, (uint8_t)ic->ic_dtim_period, 0, 0};
	KT_EXPECT_EQ(memcmp(bo.bo_tim, fresh, sizeof(fresh)), 0);
	// bo_tim_len counts bitmap bytes alone. The element's own length byte adds the count, period
	// and control bytes, hence 4 for a one-byte bitmap.
	KT_EXPECT_EQ(bo.bo_tim_len, 1);
	int len0 = m->m_pkthdr.len;
	// Station 9 is bit 1 of bitmap byte 1, so bytes 0 and 1 are sent from offset 0. Station 130 is
	// bit 2 of byte 130 / 8 = 16, so one byte, 0x04, is sent from offset 16.
	const struct {
		uint16_t aid;
		uint8_t off;
		uint8_t len;
		uint8_t first;
	} cases[] = {{9, 0, 2, 0x00}, {130, 16, 1, 0x04}};
	for (const auto &c : cases) {
		struct ieee80211_node *ni = sleeper(ic, c.aid);
		ieee80211_set_tim(ni, 1);
		// The update returns 1 when the map changes length. Station 130 moves the offset but keeps
		// one byte, so it gives 0.
		KT_EXPECT_EQ(ieee80211_beacon_update(ic, ic->ic_bss, &bo, m, 0), c.len != 1 ? 1 : 0);
		// Bit 0 of the control byte is the group bit; with it masked off, the rest reads directly
		// as the even starting byte.
		KT_EXPECT_EQ(bo.bo_tim[4] & 0xfe, c.off);
		KT_EXPECT_EQ(bo.bo_tim_len, c.len);
		KT_EXPECT_EQ(bo.bo_tim[1], c.len + 3);
		KT_EXPECT_EQ(bo.bo_tim[5], c.first);
		KT_EXPECT_EQ(m->m_pkthdr.len, len0 + c.len - 1);
		if (c.aid == 9)
			KT_EXPECT_EQ(bo.bo_tim[6], 0x02);
		// The map has to shrink back to one byte here, since the next case measures from len0
		// again.
		ieee80211_set_tim(ni, 0);
		ieee80211_beacon_update(ic, ic->ic_bss, &bo, m, 0);
		KT_EXPECT_EQ(bo.bo_tim_len, 1);
		KT_EXPECT_EQ(m->m_pkthdr.len, len0);
		ni->ni_associd = 0;
	}
	// The elements behind the TIM moved with it and back.
	KT_EXPECT_EQ(bo.bo_trailer, bo.bo_tim + 6);
	m_freem(m);
}

KTEST(ieee80211_beacon, dtim_counts_and_the_group_bit)
{
	struct ieee80211com *ic = access_point();
	ic->ic_dtim_period = 3;
	struct ieee80211_beacon_layout bo;
	struct mbuf *m = ieee80211_beacon_alloc(ic, ic->ic_bss, &bo);
	KT_ASSERT(m != nullptr);
	// A fresh beacon stands at count 0, so the first update wraps to 3 - 1 = 2 and the count then
	// runs down and round again.
	const int counts[] = {2, 1, 0, 2, 1};
	for (int want : counts) {
		ieee80211_beacon_update(ic, ic->ic_bss, &bo, m, 1);
		KT_EXPECT_EQ(bo.bo_tim[2], want);
		KT_EXPECT_EQ(bo.bo_tim[3], 3);
		KT_EXPECT_EQ(bo.bo_tim[4] & 1, want == 1 ? 1 : 0);
	}
	ieee80211_beacon_update(ic, ic->ic_bss, &bo, m, 0);
	KT_EXPECT_EQ(bo.bo_tim[4] & 1, 0);
	m_freem(m);
}

KTEST(ieee80211_beacon, a_hidden_ssid_goes_out_empty)
{
	struct ieee80211com *ic = access_point();
	ic->ic_flags |= IEEE80211_F_HIDESSID;
	struct ieee80211_beacon_layout bo;
	struct mbuf *m = ieee80211_beacon_alloc(ic, ic->ic_bss, &bo);
	KT_ASSERT(m != nullptr);
	// The elements follow a 24-byte header and 12 fixed bytes: timestamp 8, interval 2,
	// capabilities 2. The capabilities therefore start at 24 + 10.
	const uint8_t *ssid = mtod(m, uint8_t *) + 24 + 12;
	KT_EXPECT_EQ(ssid[0], 0);
	KT_EXPECT_EQ(ssid[1], 0);
	KT_EXPECT_EQ(mtod(m, uint8_t *)[24 + 10] & IEEE80211_CAPINFO_ESS, IEEE80211_CAPINFO_ESS);
	m_freem(m);
}

KTEST(ieee80211_beacon, the_51st_frame_for_a_sleeper_is_dropped)
{
	struct ieee80211com *ic = access_point();
	struct ieee80211_node *ni = sleeper(ic, 5);
	ni->ni_intval = 10;
	for (int i = 0; i < 51; i++) {
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = 20;
		ieee80211_pwrsave(ic, ni, m);
		// ic_ps_pending counts stations with frames held, not frames, so the first one queued
		// raises it.
		if (i == 0)
			KT_EXPECT_EQ(ic->ic_ps_pending, 1);
	}
	KT_EXPECT_EQ(ni->ni_savedq.ifq_len, 50);
	KT_EXPECT_EQ(ni->ni_savedq.ifq_drops, 1);
	// Ages are kept as differences: the first carries the whole age.
	KT_EXPECT_EQ(ni->ni_savedq.ifq_head->m_pkthdr.csum_data, 10u * 100 * 4 / 1024);
	// The age works out as 4000 / 1024 = 3 in whole numbers. The second frame has the same age, so
	// its difference is 0.
	KT_EXPECT_EQ(ni->ni_savedq.ifq_head->m_nextpkt->m_pkthdr.csum_data, 0u);
}

KTEST(ieee80211_beacon, a_dropped_sleepers_frame_is_dumped_only_with_packet_dumps)
{
	const struct {
		uint32_t debug;
		bool dumped;
	} cases[] = {
		{IEEE80211_MSG_DUMPPKTS, true},
		{IEEE80211_MSG_POWER, false},
	};
	for (const auto &c : cases) {
		struct ieee80211com *ic = access_point();
		struct ieee80211_node *ni = sleeper(ic, 5);
		for (int i = 0; i < 51; i++) {
			struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
			// A zeroed header has no direction bits and all-zero addresses, which gives the exact
			// dump text searched for below.
			memset(mtod(m, uint8_t *), 0, 24);
			mtod(m, uint8_t *)[0] = IEEE80211_FC0_TYPE_DATA;
			m->m_len = m->m_pkthdr.len = 24;
			// Debugging and a clean console begin just before the frame that overflows the queue,
			// so the earlier fifty leave no text behind.
			if (i == 50) {
				ic->ic_debug = c.debug;
				test_console_reset();
			}
			ieee80211_pwrsave(ic, ni, m);
		}
		ic->ic_debug = 0;
		KT_EXPECT(strstr(test_console(), "pwr save q overflow, drops 1 (size 50)") != nullptr);
		KT_EXPECT_EQ(strstr(test_console(), "NODS 00:00:00:00:00:00->00:00:00:00:00:00") !=
		    nullptr, c.dumped);
	}
}

// A beacon's elements in order, each by its identifier and length, the
// last ending the frame: an ad-hoc station's carries the IBSS parameter
// set where an access point's carries the traffic-indication map.
KTEST(ieee80211_beacon, elements_in_order_for_each_role)
{
	const struct {
		enum ieee80211_opmode mode;
		uint16_t capbit;
		uint8_t ids[4], lens[4];
		uint8_t last[4];	// the role's element's body
	} roles[] = {
		{IEEE80211_M_HOSTAP, IEEE80211_CAPINFO_ESS, {0, 1, 3, 5}, {2, 8, 1, 4},
		    {0, 0, 0, 0}},
		{IEEE80211_M_IBSS, IEEE80211_CAPINFO_IBSS, {0, 1, 3, 6}, {2, 8, 1, 2},
		    {0, 0, 0, 0}},
	};
	for (const auto &r : roles) {
		test_after_attach = nullptr;
		struct ieee80211com *ic = test_radio_attach(&tr, 0,
		    IEEE80211_C_HOSTAP | IEEE80211_C_IBSS, 0);
		ic->ic_opmode = r.mode;
		// The 11g mode brings the last two elements checked below, as its rates do not fit in the
		// eight of the basic element.
		KT_EXPECT_EQ(ieee80211_setmode(ic, IEEE80211_MODE_11G), 0);
		ic->ic_des_esslen = 2;
		memcpy(ic->ic_des_essid, "ap", 2);
		ieee80211_create_ibss(ic, &ic->ic_channels[3]);
		ic->ic_dtim_period = 3;
		struct ieee80211_beacon_layout bo;
		struct mbuf *m = ieee80211_beacon_alloc(ic, ic->ic_bss, &bo);
		KT_ASSERT(m != nullptr);
		const uint8_t *p = mtod(m, const uint8_t *);
		const int len = m->m_pkthdr.len;
		static const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
		KT_EXPECT_EQ(memcmp(p + 4, bcast, 6), 0);
		KT_EXPECT_EQ(memcmp(p + 10, ic->ic_myaddr, 6), 0);
		KT_EXPECT_EQ(memcmp(p + 16, ic->ic_bss->ni_bssid, 6), 0);
		const uint16_t intval = (uint16_t)(p[32] | p[33] << 8);
		KT_EXPECT_EQ(intval, ic->ic_bss->ni_intval);
		const uint16_t caps = (uint16_t)(p[34] | p[35] << 8);
		KT_EXPECT_EQ(caps & (IEEE80211_CAPINFO_ESS | IEEE80211_CAPINFO_IBSS), r.capbit);
		int at = 36;
		// Each step moves by the element's own length byte: the name at 36 takes 4 bytes, the
		// rates at 40 take 10, the channel at 50 takes 3, and the role's element starts at 53.
		for (int i = 0; i < 4; i++) {
			KT_ASSERT(at + 2 <= len);
			KT_EXPECT_EQ(p[at], r.ids[i]);
			KT_EXPECT_EQ(p[at + 1], r.lens[i]);
			if (r.ids[i] == 3)
				KT_EXPECT_EQ(p[at + 2], 3);	// the channel
			if (r.ids[i] == 5) {
				KT_EXPECT_EQ(p[at + 3], 3);	// the DTIM period
				KT_EXPECT(p + at == bo.bo_tim);
			}
			if (r.ids[i] == 6)
				KT_EXPECT_EQ(memcmp(p + at + 2, r.last, 2), 0);
			at += 2 + p[at + 1];
		}
		// The 802.11g information, then the rates past eight.
		KT_ASSERT(at + 2 <= len);
		KT_EXPECT_EQ(p[at], 42);
		at += 2 + p[at + 1];
		KT_ASSERT(at + 2 <= len);
		KT_EXPECT_EQ(p[at], 50);
		at += 2 + p[at + 1];
		// Ending exactly at the frame's length rules out a further element or stray bytes.
		KT_EXPECT_EQ(at, len);
		m_freem(m);
	}
}
