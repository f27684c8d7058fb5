// The protocol state machine: a station's way from scan to RUN and back,
// deauthentication and beacon misses, an access point going down, the
// authenticator registry.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "net/if.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "tests/net80211/wlan_env.h"

namespace {

// One radio serves all the tests here, together with the global records test_nsent, test_sent and
// test_mgtq_frames. Each test therefore starts with its own attach, directly or through the
// helpers below, and the counters are cleared before the step being measured, so that test_sent[0]
// is the first frame that step caused.
struct test_radio tr;

// An AP (address 02:00:00:00:00:01) heard on channel 6.
void
hear_ap(struct ieee80211com *ic)
{
	struct ieee80211_frame wh;
	memset(&wh, 0, sizeof(wh));
	// A beacon carries its sender in address 2 and the BSSID in address 3, and an access point
	// puts its own address in both. The last byte 1 is what later checks look for in
	// ni_macaddr[5].
	test_mac(wh.i_addr2, 1);
	test_mac(wh.i_addr3, 1);
	// Both arrays are whole information elements: id, length, payload. Rates count in units of 500
	// kb/s with the top bit marking a basic rate, so 0x96 is 22, or 11 Mb/s, the figure the
	// association message prints.
	static const uint8_t ssid[] = {0, 3, 'n', 'e', 't'};
	static const uint8_t rates[] = {1, 4, 0x82, 0x84, 0x8b, 0x96};
	struct ieee80211_scanparams sp;
	memset(&sp, 0, sizeof(sp));
	sp.capinfo = IEEE80211_CAPINFO_ESS;
	sp.chan = sp.bchan = 6;
	sp.bintval = 100;
	// The casts only drop const to fit the fields. The arrays are static, so the pointers stay
	// good after this function returns.
	sp.ssid = (uint8_t *)ssid;
	sp.rates = (uint8_t *)rates;
	ieee80211_add_scan(ic, &sp, &wh, IEEE80211_FC0_SUBTYPE_BEACON, 40, 0);
}

// A station that scanned, heard the AP and went on to authenticate.
struct ieee80211com *
joining_station(void)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, 0, 0);
	test_nsent = 0;
	test_mgtq_frames = 0;
	// The wanted channel has to be set before the scan starts. It narrows the scan to channel 6,
	// which is why exactly one probe request is expected.
	ic->ic_des_chan = &ic->ic_channels[6];
	(*ic->ic_newstate)(ic, IEEE80211_S_SCAN, 1);
	KT_EXPECT_EQ(ic->ic_state, IEEE80211_S_SCAN);
	KT_EXPECT_EQ(test_mgtq_frames, 1);	// the probe request on channel 6
	// The access point must be heard before ieee80211_next_scan runs. That call ends the pass over
	// the single channel, picks the entry just added and goes on to AUTH; with no entry there
	// would be nothing to join.
	hear_ap(ic);
	ieee80211_next_scan(ic);
	return ic;
}

// Takes the station on by asking for each state directly instead of feeding it the access point's
// frames. The subtype passed with RUN names the frame that would have caused the transition. The
// counters are zeroed last, so a caller sees only what its own action sends.
struct ieee80211com *
running_station(void)
{
	struct ieee80211com *ic = joining_station();
	(*ic->ic_newstate)(ic, IEEE80211_S_ASSOC, 0);
	(*ic->ic_newstate)(ic, IEEE80211_S_RUN, IEEE80211_FC0_SUBTYPE_ASSOC_RESP);
	test_nsent = 0;
	test_mgtq_frames = 0;
	return ic;
}

} // namespace

KTEST(ieee80211_proto, a_station_goes_from_scan_to_run)
{
	struct ieee80211com *ic = joining_station();
	KT_EXPECT_EQ(ic->ic_state, IEEE80211_S_AUTH);
	KT_EXPECT_EQ(ic->ic_bss->ni_macaddr[5], 1);
	KT_EXPECT_EQ(ic->ic_curchan, &ic->ic_channels[6]);
	KT_EXPECT_EQ(ic->ic_curmode, IEEE80211_MODE_11G);
	// The count is asserted because the lines below read test_sent[0], which means nothing unless
	// a frame was recorded.
	KT_ASSERT(test_nsent == 1);
	KT_EXPECT_EQ(test_sent[0].subtype, IEEE80211_FC0_SUBTYPE_AUTH);
	KT_EXPECT_EQ(test_sent[0].arg, 1);

	(*ic->ic_newstate)(ic, IEEE80211_S_ASSOC, 0);
	// The count was not cleared after the join, so the association request is the second record.
	// Its argument 0 stands for a first association; on the way back from RUN the same subtype is
	// sent with 1.
	KT_ASSERT(test_nsent == 2);
	KT_EXPECT_EQ(test_sent[1].subtype, IEEE80211_FC0_SUBTYPE_ASSOC_REQ);
	KT_EXPECT_EQ(test_sent[1].arg, 0);

	// The timer is given a non-zero value so that finding 0 afterwards proves that entering RUN
	// stopped it. The debug class is switched on for the association message checked at the end.
	ic->ic_mgt_timer = 5;
	ic->ic_debug = IEEE80211_MSG_DEBUG;
	test_console_reset();
	KT_EXPECT_EQ(ic->ic_ifp->if_link_state, LINK_STATE_UNKNOWN);
	(*ic->ic_newstate)(ic, IEEE80211_S_RUN, IEEE80211_FC0_SUBTYPE_ASSOC_RESP);
	KT_EXPECT_EQ(ic->ic_state, IEEE80211_S_RUN);
	KT_EXPECT_EQ(ic->ic_mgt_timer, 0u);
	KT_EXPECT_EQ(ic->ic_ifp->if_link_state, LINK_STATE_UP);
	KT_EXPECT((ic->ic_bss->ni_flags & IEEE80211_NODE_AUTH) != 0);
	KT_EXPECT_EQ(ic->ic_sta.nt_inact_timer, 15);
	KT_EXPECT_EQ(ic->ic_scan.nt_inact_timer, 15);
	KT_EXPECT(strstr(test_console(),
	    "tw0:  associated with 02:00:00:00:00:01 ssid \"net\" channel 6 start 11Mb\n") != nullptr);
}

KTEST(ieee80211_proto, a_deauthentication_in_run_authenticates_again)
{
	struct {
		uint32_t roaming;
		int sent;
	} const cases[] = {{IEEE80211_ROAMING_AUTO, 1}, {IEEE80211_ROAMING_MANUAL, 0}};
	for (const auto &c : cases) {
		// The state and the link change in the same way for both roaming modes. Only the new
		// authentication frame depends on the mode: with manual roaming the station sits in AUTH
		// and sends nothing by itself.
		struct ieee80211com *ic = running_station();
		ic->ic_roaming = c.roaming;
		(*ic->ic_newstate)(ic, IEEE80211_S_AUTH, IEEE80211_FC0_SUBTYPE_DEAUTH);
		KT_EXPECT_EQ(ic->ic_state, IEEE80211_S_AUTH);
		KT_EXPECT_EQ(ic->ic_ifp->if_link_state, LINK_STATE_DOWN);
		KT_EXPECT_EQ(test_nsent, c.sent);
		if (c.sent) {
			KT_EXPECT_EQ(test_sent[0].subtype, IEEE80211_FC0_SUBTYPE_AUTH);
			KT_EXPECT_EQ(test_sent[0].arg, 1);
		}
		ieee80211_ifdetach(ic);
	}
	// A reauthentication answer in RUN stays in RUN.
	struct ieee80211com *ic = running_station();
	(*ic->ic_newstate)(ic, IEEE80211_S_AUTH, IEEE80211_FC0_SUBTYPE_AUTH);
	// The subtype passed along decides here, not the state asked for. AUTH was requested, yet with
	// an authentication frame as the cause the station only sends frame 2 of the exchange and
	// keeps running.
	KT_EXPECT_EQ(ic->ic_state, IEEE80211_S_RUN);
	KT_EXPECT_EQ(test_sent[0].arg, 2);
}

KTEST(ieee80211_proto, two_beacon_misses_probe_then_rescan)
{
	struct ieee80211com *ic = running_station();
	ic->ic_debug = IEEE80211_MSG_STATE;
	// The first miss is answered with a probe request and leaves the state alone. Nothing is
	// received before the second call, so the count is still 1 then, and that second miss clears
	// it and gives up the association.
	ieee80211_beacon_miss(ic);
	KT_EXPECT_EQ(ic->ic_bmiss_count, 1);
	KT_EXPECT_EQ(test_mgtq_frames, 1);
	KT_EXPECT_EQ(test_last_fc0, IEEE80211_FC0_TYPE_MGT | IEEE80211_FC0_SUBTYPE_PROBE_REQ);
	KT_EXPECT_EQ(ic->ic_state, IEEE80211_S_RUN);
	test_console_reset();
	ieee80211_beacon_miss(ic);
	KT_EXPECT_EQ(ic->ic_bmiss_count, 0);
	KT_EXPECT(strstr(test_console(),
	    "tw0: no recent beacons from 02:00:00:00:00:01; rescanning\n") != nullptr);
	// The AP's scan entry counts a failure, and a new pass begins.
	KT_EXPECT_EQ(ic->ic_state, IEEE80211_S_SCAN);
	KT_EXPECT((ic->ic_flags & IEEE80211_F_SCAN) != 0);
	uint8_t mac[6];
	test_mac(mac, 1);
	// The lookup hands back a reference, which ieee80211_free_node returns once the failure count
	// has been read.
	struct ieee80211_node *ni = ieee80211_find_node(&ic->ic_scan, mac);
	KT_ASSERT(ni != nullptr);
	KT_EXPECT_EQ(ni->ni_fails, 1u);
	ieee80211_free_node(ni);
	// Ignored while scanning.
	ieee80211_beacon_miss(ic);
	// The count was already 0 after the second miss, so a 0 here shows that the call made in SCAN
	// did not add to it.
	KT_EXPECT_EQ(ic->ic_bmiss_count, 0);
}

KTEST(ieee80211_proto, a_station_going_down_disassociates)
{
	struct ieee80211com *ic = running_station();
	(*ic->ic_newstate)(ic, IEEE80211_S_INIT, 0);
	KT_EXPECT_EQ(test_nsent, 1);
	KT_EXPECT_EQ(test_sent[0].subtype, IEEE80211_FC0_SUBTYPE_DISASSOC);
	// The farewell depends on the state being left: from RUN a disassociation with 8, from ASSOC a
	// deauthentication with 3, as a later test checks.
	KT_EXPECT_EQ(test_sent[0].arg, 8);
	KT_EXPECT_EQ(ic->ic_ifp->if_link_state, LINK_STATE_DOWN);
	// Reset: a fresh BSS node with the own address.
	KT_EXPECT_EQ(memcmp(ic->ic_bss->ni_macaddr, ic->ic_myaddr, 6), 0);
	KT_EXPECT_EQ(ic->ic_scan.nt_node.tqh_first, ic->ic_bss);
}

KTEST(ieee80211_proto, an_access_point_going_down_disassociates_its_stations)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, IEEE80211_C_HOSTAP, 0);
	ic->ic_opmode = IEEE80211_M_HOSTAP;
	// With its channel fixed, an access point has nothing to search for. Asking for SCAN therefore
	// ends in RUN on channel 3 within the same call.
	ic->ic_des_chan = &ic->ic_channels[3];
	(*ic->ic_newstate)(ic, IEEE80211_S_SCAN, 0);
	KT_EXPECT_EQ(ic->ic_state, IEEE80211_S_RUN);
	KT_EXPECT_EQ(ic->ic_curchan, &ic->ic_channels[3]);
	// Three nodes enter the station table but node 2 never joins. Going down must notify only 1
	// and 3, in the order they were added, and still empty the table of all three.
	for (int n = 1; n <= 3; n++) {
		uint8_t mac[6];
		test_mac(mac, n);
		struct ieee80211_node *ni = ieee80211_dup_bss(&ic->ic_sta, mac);
		if (n != 2)
			ieee80211_node_join(ic, ni, IEEE80211_FC0_SUBTYPE_ASSOC_RESP);
	}
	// Cleared so that anything sent for the two joins is not taken for a disassociation.
	test_nsent = 0;
	(*ic->ic_newstate)(ic, IEEE80211_S_INIT, 0);
	KT_EXPECT_EQ(test_nsent, 2);
	KT_EXPECT_EQ(test_sent[0].subtype, IEEE80211_FC0_SUBTYPE_DISASSOC);
	KT_EXPECT_EQ(test_sent[0].mac[5], 1);
	KT_EXPECT_EQ(test_sent[1].mac[5], 3);
	KT_EXPECT_EQ(ic->ic_sta_assoc, 0);
	KT_EXPECT(TAILQ_EMPTY(&ic->ic_sta.nt_node));
}

KTEST(ieee80211_proto, authentication_mode_none_has_a_record_without_operations)
{
	(void)test_radio_attach(&tr, 0, 0, 0);
	const struct {
		int mode;
		const char *name;
	} cases[] = {
		{IEEE80211_AUTH_NONE, "wlan_none"},
		{IEEE80211_AUTH_OPEN, "wlan_internal"},
		{IEEE80211_AUTH_SHARED, "wlan_internal"},
		{IEEE80211_AUTH_8021X, "external"},
		{IEEE80211_AUTH_AUTO, "wlan_internal"},
		{IEEE80211_AUTH_WPA, "external"},
	};
	for (const auto &c : cases) {
		const struct ieee80211_authenticator *a = ieee80211_authenticator_get(c.mode);
		KT_ASSERT(a != nullptr);
		KT_EXPECT_STREQ(a->ia_name, c.name);
		// None of the records has a hook set, so code that uses one has to test each pointer
		// before calling through it.
		KT_EXPECT(a->ia_attach == nullptr && a->ia_detach == nullptr &&
		    a->ia_node_join == nullptr && a->ia_node_leave == nullptr);
	}
	KT_EXPECT_EQ(ieee80211_authenticator_get(6), nullptr);
	// Once the 802.1X record is gone, the lookup returns null and also prints a request to load
	// the module. The console is reset in between so that the message can only come from that
	// lookup.
	ieee80211_authenticator_unregister(IEEE80211_AUTH_8021X);
	test_console_reset();
	KT_EXPECT_EQ(ieee80211_authenticator_get(IEEE80211_AUTH_8021X), nullptr);
	KT_EXPECT(strstr(test_console(),
	    "ieee80211_load_module: load the wlan_xauth module by hand for now.\n") != nullptr);
}

KTEST(ieee80211_proto, running_with_an_802_1x_bss_leaves_it_unauthorized)
{
	struct ieee80211com *ic = joining_station();
	// This must be set before RUN, because entering RUN is what marks the node authorized; the
	// first test checks that flag for a node left at its default mode.
	ic->ic_bss->ni_authmode = IEEE80211_AUTH_8021X;
	(*ic->ic_newstate)(ic, IEEE80211_S_ASSOC, 0);
	(*ic->ic_newstate)(ic, IEEE80211_S_RUN, IEEE80211_FC0_SUBTYPE_REASSOC_RESP);
	KT_EXPECT((ic->ic_bss->ni_flags & IEEE80211_NODE_AUTH) == 0);
}

KTEST(ieee80211_proto, DISABLED_entering_run_with_a_bad_rate_index_stops)
{
	struct ieee80211com *ic = joining_station();
	ktest_console_to_host();
	(*ic->ic_newstate)(ic, IEEE80211_S_ASSOC, 0);
	// Valid indexes run from 0 to rs_nrates - 1, so this is the first one out of range. Nothing is
	// checked after the transition, since the test is meant to stop there.
	ic->ic_bss->ni_txrate = ic->ic_bss->ni_rates.rs_nrates;
	(*ic->ic_newstate)(ic, IEEE80211_S_RUN, 0);
}

KTEST(ieee80211_proto, frame_dump_names_the_addresses_by_direction)
{
	(void)test_radio_attach(&tr, 0, 0, 0);
	uint8_t f[34];
	// Each byte holds its own offset, so the printed addresses show where they were read: address
	// 1 at 4, address 2 at 10 (0x0a), address 3 at 16 (0x10), address 4 at 24 (0x18). The 34 bytes
	// just cover a four-address header and the four IV bytes behind it.
	for (int i = 0; i < 34; i++)
		f[i] = (uint8_t)i;
	struct {
		uint8_t fc0, fc1;
		// len governs only the hex dump, so with 0 the addresses are still decoded. The rate is in
		// 500 kb/s units, 22 printing as 11M, and -1 leaves the rate or the RSSI out.
		int len, rate, rssi;
		const char *want;
	} const cases[] = {
		{ 0x80, 0x00, 4, 2, 30,
		    "NODS 0a:0b:0c:0d:0e:0f->04:05:06:07:08:09(10:11:12:13:14:15) beacon 1M +30\n"
		    " 8000 0203\n" },
		{ 0x08, 0x41, 3, 22, -1,
		    "TODS 0a:0b:0c:0d:0e:0f->10:11:12:13:14:15(04:05:06:07:08:09) data WEP [IV 18 19 1a"
		    " KID 0] 11M\n 0841 02\n" },
		{ 0x08, 0x02, 2, -1, -1,
		    "FRDS 10:11:12:13:14:15->04:05:06:07:08:09(0a:0b:0c:0d:0e:0f) data\n 0802\n" },
		{ 0x04, 0x43, 0, -1, 7,
		    "DSDS 18:19:1a:1b:1c:1d->10:11:12:13:14:15(0a:0b:0c:0d:0e:0f->04:05:06:07:08:09)"
		    " type#4 WEP [IV 1e 1f 20 KID 0] +7\n\n" },
	};
	for (const auto &c : cases) {
		f[0] = c.fc0;
		f[1] = c.fc1;
		test_console_reset();
		ieee80211_dump_pkt(f, c.len, c.rate, c.rssi);
		KT_EXPECT_STREQ(test_console(), c.want);
	}
	// Without the fourth address the IV starts at 24 and its fourth byte is at 27. There 0xc0 >> 6
	// gives key id 3, while the 0x1b left by the fill gave 0.
	f[0] = 0x08;
	f[1] = 0x40;
	f[27] = 0xc0;	// key id 3 in the top bits
	test_console_reset();
	ieee80211_dump_pkt(f, 0, -1, -1);
	KT_EXPECT_STREQ(test_console(),
	    "NODS 0a:0b:0c:0d:0e:0f->04:05:06:07:08:09(10:11:12:13:14:15) data WEP [IV 18 19 1a KID 3]\n\n");
}

KTEST(ieee80211_proto, start_up_registers_the_ciphers_then_the_external_authenticator)
{
	(void)test_radio_attach(&tr, 0, 0, 0);
	void (*const order[])(void) = {ccmp_register, tkip_register, wep_register,
	    ieee80211_external_auth_setup};
	KT_ASSERT_EQ(ieee80211_nfuncs, __arraycount(order));
	for (size_t i = 0; i < __arraycount(order); i++)
		KT_EXPECT(ieee80211_funcs[i] == order[i]);
	// Both records are removed first, so finding them again proves that this call registered them
	// and not the start-up run.
	ieee80211_authenticator_unregister(IEEE80211_AUTH_8021X);
	ieee80211_authenticator_unregister(IEEE80211_AUTH_WPA);
	ieee80211_external_auth_setup();
	const int modes[] = {IEEE80211_AUTH_8021X, IEEE80211_AUTH_WPA};
	for (int mode : modes) {
		const struct ieee80211_authenticator *a = ieee80211_authenticator_get(mode);
		KT_ASSERT(a != nullptr);
		KT_EXPECT_STREQ(a->ia_name, "external");
	}
}

// A beacon missed while a scan runs over the association is no miss: no
// count, no probe.
KTEST(ieee80211_proto, a_beacon_miss_during_a_scan_over_the_association_is_ignored)
{
	struct ieee80211com *ic = running_station();
	// Only the flag changes and the state stays RUN. Clearing it and missing one more beacon shows
	// that the flag alone had held the count back.
	ic->ic_flags |= IEEE80211_F_SCAN;
	ieee80211_beacon_miss(ic);
	KT_EXPECT_EQ(ic->ic_bmiss_count, 0);
	KT_EXPECT_EQ(test_mgtq_frames, 0);
	KT_EXPECT_EQ(ic->ic_state, IEEE80211_S_RUN);
	ic->ic_flags &= ~IEEE80211_F_SCAN;
	ieee80211_beacon_miss(ic);
	KT_EXPECT_EQ(ic->ic_bmiss_count, 1);
}

// The slot time after an ERP reset: short in 11a and for an 11g access
// point that can, long otherwise.
KTEST(ieee80211_proto, erp_reset_sets_the_slot_time_by_mode)
{
	// The radio is capable of short slots, so the outcome depends only on mode and role. An 11g
	// station starts with long slots and takes the short ones from its access point's association
	// response.
	struct ieee80211com *ic = test_radio_attach(&tr, 0, IEEE80211_C_SHSLOT, 0);
	const struct {
		enum ieee80211_phymode mode;
		enum ieee80211_opmode op;
		bool shslot;
	} cases[] = {
		{IEEE80211_MODE_11B, IEEE80211_M_STA, false},
		{IEEE80211_MODE_11A, IEEE80211_M_STA, true},
		{IEEE80211_MODE_11G, IEEE80211_M_STA, false},
		{IEEE80211_MODE_11G, IEEE80211_M_HOSTAP, true},
	};
	for (const auto &c : cases) {
		ic->ic_curmode = c.mode;
		ic->ic_opmode = c.op;
		// Start from the other slot time.
		if (c.shslot)
			ic->ic_flags &= ~IEEE80211_F_SHSLOT;
		else
			ic->ic_flags |= IEEE80211_F_SHSLOT;
		ieee80211_reset_erp(ic);
		KT_EXPECT_EQ((ic->ic_flags & IEEE80211_F_SHSLOT) != 0, c.shslot);
	}
}

// The station's other ways back, each with what it sends: from RUN to
// ASSOC a reassociation request (none with manual roaming); from ASSOC
// down to INIT a deauthentication for leaving; from AUTH or ASSOC back
// to SCAN the access point's failure counted (and a new scan only when
// roaming is automatic); the second authentication frame on an AUTH
// answer while authenticating.
KTEST(ieee80211_proto, a_stations_ways_back_send_what_they_owe)
{
	// RUN -> ASSOC.
	const struct {
		int roaming;
		int nsent;
	} back[] = {{IEEE80211_ROAMING_AUTO, 1}, {IEEE80211_ROAMING_MANUAL, 0}};
	for (const auto &c : back) {
		struct ieee80211com *ic = running_station();
		ic->ic_roaming = (uint16_t)c.roaming;
		(*ic->ic_newstate)(ic, IEEE80211_S_ASSOC, 0);
		KT_EXPECT_EQ(ic->ic_state, IEEE80211_S_ASSOC);
		KT_ASSERT_EQ(test_nsent, c.nsent);
		if (c.nsent > 0) {
			KT_EXPECT_EQ(test_sent[0].subtype, IEEE80211_FC0_SUBTYPE_ASSOC_REQ);
			KT_EXPECT_EQ(test_sent[0].arg, 1);
		}
		ieee80211_ifdetach(ic);
	}

	// ASSOC -> INIT.
	struct ieee80211com *ic = joining_station();
	(*ic->ic_newstate)(ic, IEEE80211_S_ASSOC, 0);
	// The join and the step to ASSOC have already sent frames; clearing the count leaves the
	// deauthentication as the only one.
	test_nsent = 0;
	(*ic->ic_newstate)(ic, IEEE80211_S_INIT, 0);
	KT_EXPECT_EQ(ic->ic_state, IEEE80211_S_INIT);
	KT_ASSERT_EQ(test_nsent, 1);
	KT_EXPECT_EQ(test_sent[0].subtype, IEEE80211_FC0_SUBTYPE_DEAUTH);
	KT_EXPECT_EQ(test_sent[0].arg, 3);	// leaving
	ieee80211_ifdetach(ic);

	// AUTH or ASSOC -> SCAN.
	const struct {
		enum ieee80211_state from;
		int roaming;
		bool scans;
	} fails[] = {
		{IEEE80211_S_AUTH, IEEE80211_ROAMING_AUTO, true},
		{IEEE80211_S_ASSOC, IEEE80211_ROAMING_AUTO, true},
		{IEEE80211_S_AUTH, IEEE80211_ROAMING_MANUAL, false},
	};
	for (const auto &c : fails) {
		ic = joining_station();
		if (c.from == IEEE80211_S_ASSOC)
			(*ic->ic_newstate)(ic, IEEE80211_S_ASSOC, 0);
		ic->ic_roaming = (uint16_t)c.roaming;
		uint8_t mac[6];
		test_mac(mac, 1);
		// The reference is held across the transition so that ni_fails can be read afterwards, and
		// it is given back before the radio is detached.
		struct ieee80211_node *ap = ieee80211_find_node(&ic->ic_scan, mac);
		KT_ASSERT(ap != nullptr);
		const int fails_before = ap->ni_fails;
		// With the flag cleared by hand, finding it set later means that the transition began a
		// scan. Under manual roaming the state still becomes SCAN, but the flag stays clear.
		ic->ic_flags &= ~IEEE80211_F_SCAN;
		(*ic->ic_newstate)(ic, IEEE80211_S_SCAN, 0);
		KT_EXPECT_EQ(ic->ic_state, IEEE80211_S_SCAN);
		KT_EXPECT_EQ(ap->ni_fails, fails_before + 1);
		KT_EXPECT_EQ((ic->ic_flags & IEEE80211_F_SCAN) != 0, c.scans);
		ieee80211_free_node(ap);
		ieee80211_ifdetach(ic);
	}

	// AUTH -> AUTH on the answer.
	ic = joining_station();
	// AUTH is asked for twice from AUTH. With 0 as the cause nothing goes out; with an
	// authentication frame as the cause the reply is frame 2.
	test_nsent = 0;
	(*ic->ic_newstate)(ic, IEEE80211_S_AUTH, 0);
	KT_EXPECT_EQ(test_nsent, 0);
	(*ic->ic_newstate)(ic, IEEE80211_S_AUTH, IEEE80211_FC0_SUBTYPE_AUTH);
	KT_ASSERT_EQ(test_nsent, 1);
	KT_EXPECT_EQ(test_sent[0].subtype, IEEE80211_FC0_SUBTYPE_AUTH);
	KT_EXPECT_EQ(test_sent[0].arg, 2);
	ieee80211_ifdetach(ic);
}
