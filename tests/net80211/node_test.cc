// Nodes and node tables: references, lookups, association identifiers,
// the 802.11g counts of joining and leaving stations, inactivity, the
// traffic-indication bitmap and the rates chosen for management frames.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "net/if.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/net80211/wlan_env.h"

namespace {

// Shared by all the tests in this file and attached anew by each, so no test depends on the
// stations another one left.
struct test_radio tr;

// Gives a host AP in 11g with short slot and short preamble. The send hook stays as the attach
// left it, and the tests read what was sent from test_sent. The count is zeroed last, so a test's
// first frame is test_sent[0].
struct ieee80211com *
hostap(uint32_t caps = IEEE80211_C_HOSTAP | IEEE80211_C_SHSLOT | IEEE80211_C_SHPREAMBLE)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, caps, 0);
	ic->ic_opmode = IEEE80211_M_HOSTAP;
	KT_EXPECT_EQ(ieee80211_setmode(ic, IEEE80211_MODE_11G), 0);
	test_nsent = 0;
	return ic;
}

// Adds a node to the station table without associating it; ieee80211_node_join does that. The node
// starts with one reference, the table's, so a lookup raises it to 2.
struct ieee80211_node *
station(struct ieee80211com *ic, int n, uint16_t capinfo, bool erp)
{
	uint8_t mac[6];
	test_mac(mac, n);
	struct ieee80211_node *ni = ieee80211_dup_bss(&ic->ic_sta, mac);
	KT_EXPECT(ni != nullptr);
	ni->ni_capinfo = capinfo;
	// Rates as negotiation leaves them: sorted.
	static const struct ieee80211_rateset sorted_g =
	    {12, {2, 4, 11, 12, 18, 22, 24, 36, 48, 72, 96, 108}};
	// The rates decide whether a station counts as ERP: with the 11b set alone it is a non-ERP
	// station, and its join turns protection on.
	ni->ni_rates = erp ? sorted_g : ieee80211_std_rateset_11b;
	return ni;
}

// Counts the entries linked into a table. The BSS node is not among the stations: after 127 joins
// the result is 127.
int
count(struct ieee80211_node_table *nt)
{
	int n = 0;
	struct ieee80211_node *ni;
	TAILQ_FOREACH(ni, &nt->nt_node, ni_list)
		n++;
	return n;
}

} // namespace

KTEST(ieee80211_node, the_128th_station_is_refused_with_status_5)
{
	struct ieee80211com *ic = hostap();
	// The default limit is 128 and identifier 0 is not given out, which leaves 1 to 127. The
	// lowest free one is taken first, so station n gets n.
	for (int n = 1; n <= 127; n++) {
		struct ieee80211_node *ni = station(ic, n, IEEE80211_CAPINFO_SHORT_SLOTTIME, true);
		ieee80211_node_join(ic, ni, IEEE80211_FC0_SUBTYPE_ASSOC_RESP);
		KT_EXPECT_EQ(IEEE80211_AID(ni->ni_associd), n);
		// The two top bits are set in the stored identifier; IEEE80211_AID strips them, so 0xc007
		// is station 7.
		KT_EXPECT_EQ(ni->ni_associd & 0xc000, 0xc000);
	}
	KT_EXPECT_EQ(ic->ic_sta_assoc, 127);
	KT_EXPECT_EQ(test_nsent, 127);
	KT_EXPECT_EQ(test_sent[126].subtype, IEEE80211_FC0_SUBTYPE_ASSOC_RESP);
	KT_EXPECT_EQ(test_sent[126].arg, 0);

	// With no identifier left the join answers with status 5 and drops the node. From here the
	// test looks the station up by address and no longer uses this pointer.
	struct ieee80211_node *late = station(ic, 128, IEEE80211_CAPINFO_SHORT_SLOTTIME, true);
	ieee80211_node_join(ic, late, IEEE80211_FC0_SUBTYPE_REASSOC_RESP);
	KT_EXPECT_EQ(test_nsent, 128);
	KT_EXPECT_EQ(test_sent[127].subtype, IEEE80211_FC0_SUBTYPE_REASSOC_RESP);
	KT_EXPECT_EQ(test_sent[127].arg, 5);
	uint8_t mac[6];
	test_mac(mac, 128);
	KT_EXPECT_EQ(ieee80211_find_node(&ic->ic_sta, mac), nullptr);
	KT_EXPECT_EQ(count(&ic->ic_sta), 127);
	KT_EXPECT_EQ(ic->ic_sta_assoc, 127);

	// A leaving station frees its identifier for the next one.
	test_mac(mac, 40);
	struct ieee80211_node *ni = ieee80211_find_node(&ic->ic_sta, mac);
	KT_ASSERT(ni != nullptr);
	// Gives back the lookup's reference first. The table still holds the node, so the pointer is
	// good for the leave, which then drops the last reference.
	ieee80211_free_node(ni);
	ieee80211_node_leave(ic, ni);
	struct ieee80211_node *again = station(ic, 200, IEEE80211_CAPINFO_SHORT_SLOTTIME, true);
	ieee80211_node_join(ic, again, IEEE80211_FC0_SUBTYPE_ASSOC_RESP);
	// The other 126 identifiers are still in use, so 40 is the only one this station can get.
	KT_EXPECT_EQ(IEEE80211_AID(again->ni_associd), 40);
}

KTEST(ieee80211_node, association_identifiers_stop_at_2007)
{
	// A driver raises the limit between attach and media set-up.
	test_after_attach = [](struct ieee80211com *c) {
		KT_EXPECT_EQ(c->ic_max_aid, 128);
		// 3000 is more than the standard allows, and media set-up must cut it to 2007 before the
		// bitmap is sized. Identifiers 0 to 2007 need 2008 bits, which is 251 bytes.
		c->ic_max_aid = 3000;
	};
	struct ieee80211com *ic = test_radio_attach(&tr, 0, IEEE80211_C_HOSTAP, 0);
	KT_EXPECT_EQ(ic->ic_max_aid, 2007);
	KT_EXPECT_EQ(ic->ic_tim_len, 251);
}

KTEST(ieee80211_node, reassociation_without_short_slot_keeps_the_counts_balanced)
{
	struct ieee80211com *ic = hostap();
	KT_EXPECT((ic->ic_flags & IEEE80211_F_SHSLOT) != 0);
	struct ieee80211_node *ni = station(ic, 1, IEEE80211_CAPINFO_SHORT_SLOTTIME, true);
	ieee80211_node_join(ic, ni, IEEE80211_FC0_SUBTYPE_ASSOC_RESP);
	KT_EXPECT_EQ(ic->ic_longslotsta, 0);
	// The reassociation request rewrote the capability.
	ni->ni_capinfo = 0;
	// A rejoin must not count the station again, nor count it under its new capability. The
	// long-slot count stays 0 although the node no longer claims short slot.
	ieee80211_node_join(ic, ni, IEEE80211_FC0_SUBTYPE_REASSOC_RESP);
	KT_EXPECT_EQ(ic->ic_longslotsta, 0);
	// The leave must undo what the join counted. Going by the present capability instead, it would
	// take the count from 0 to -1.
	ieee80211_node_leave(ic, ni);
	KT_EXPECT_EQ(ic->ic_longslotsta, 0);
	KT_EXPECT_EQ(ic->ic_sta_assoc, 0);
	KT_EXPECT((ic->ic_flags & IEEE80211_F_SHSLOT) != 0);

	// And the other way: counted at association, uncounted at leave.
	struct ieee80211_node *old = station(ic, 2, 0, false);
	// One 11b station with long slot changes four flags: short slot and short preamble go off,
	// protection and Barker preamble come on.
	ieee80211_node_join(ic, old, IEEE80211_FC0_SUBTYPE_ASSOC_RESP);
	KT_EXPECT_EQ(ic->ic_longslotsta, 1);
	KT_EXPECT_EQ(ic->ic_nonerpsta, 1);
	KT_EXPECT((ic->ic_flags & IEEE80211_F_SHSLOT) == 0);
	KT_EXPECT((ic->ic_flags & IEEE80211_F_USEPROT) != 0);
	KT_EXPECT((ic->ic_flags & IEEE80211_F_USEBARKER) != 0);
	KT_EXPECT((ic->ic_flags & IEEE80211_F_SHPREAMBLE) == 0);
	// Now the station claims short slot while it is still counted as a long-slot one. If the leave
	// trusted this value, the count would stay at 1 and short slot would never come back.
	old->ni_capinfo = IEEE80211_CAPINFO_SHORT_SLOTTIME | IEEE80211_CAPINFO_SHORT_PREAMBLE;
	ieee80211_node_join(ic, old, IEEE80211_FC0_SUBTYPE_REASSOC_RESP);
	KT_EXPECT_EQ(ic->ic_longslotsta, 1);
	ieee80211_node_leave(ic, old);
	KT_EXPECT_EQ(ic->ic_longslotsta, 0);
	KT_EXPECT_EQ(ic->ic_nonerpsta, 0);
	KT_EXPECT((ic->ic_flags & IEEE80211_F_SHSLOT) != 0);
	KT_EXPECT((ic->ic_flags & IEEE80211_F_USEPROT) == 0);
	KT_EXPECT((ic->ic_flags & IEEE80211_F_SHPREAMBLE) != 0);
	KT_EXPECT((ic->ic_flags & IEEE80211_F_USEBARKER) == 0);
}

KTEST(ieee80211_node, join_prints_the_association_line)
{
	struct ieee80211com *ic = hostap();
	// The association line is printed only with this debug class on. The console is cleared before
	// each join, so that each match belongs to the join just made.
	ic->ic_debug = IEEE80211_MSG_ASSOC;
	struct ieee80211_node *ni = station(ic, 9, IEEE80211_CAPINFO_SHORT_SLOTTIME, true);
	test_console_reset();
	ieee80211_node_join(ic, ni, IEEE80211_FC0_SUBTYPE_ASSOC_RESP);
	KT_EXPECT(strstr(test_console(),
	    "tw0: [02:00:00:00:00:09] station associated at aid 1: short preamble, short slot time\n")
	    != nullptr);
	KT_EXPECT((ni->ni_flags & IEEE80211_NODE_ERP) != 0);
	test_console_reset();
	ieee80211_node_join(ic, ni, IEEE80211_FC0_SUBTYPE_REASSOC_RESP);
	KT_EXPECT(strstr(test_console(), "station reassociated at aid 1") != nullptr);
	// A joined station that is not yet authorized gets the allowance of the authentication stage;
	// the authorized ad-hoc peer of the next test gets ic_inact_run.
	KT_EXPECT_EQ(ni->ni_inact, ic->ic_inact_auth);
}

KTEST(ieee80211_node, transmit_lookup_by_operating_mode)
{
	struct ieee80211com *ic = hostap();
	const uint8_t group[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
	uint8_t unknown[6];
	test_mac(unknown, 77);

	// Group frames go out through the BSS node, whatever stations exist. The lookup returns a
	// reference that the caller must drop.
	struct ieee80211_node *ni = ieee80211_find_txnode(ic, group);
	KT_EXPECT_EQ(ni, ic->ic_bss);
	ieee80211_free_node(ni);
	KT_EXPECT_EQ(ieee80211_find_txnode(ic, unknown), nullptr);
	KT_EXPECT_EQ(ic->ic_stats.is_tx_nonode, 1u);

	// The same unknown address now yields the BSS node: a station sends everything through its
	// access point, so nothing is counted as missing.
	ic->ic_opmode = IEEE80211_M_STA;
	ni = ieee80211_find_txnode(ic, unknown);
	KT_EXPECT_EQ(ni, ic->ic_bss);
	ieee80211_free_node(ni);

	ic->ic_opmode = IEEE80211_M_IBSS;
	// Making up a peer copies from the BSS node. Comparing the count afterwards shows that no
	// reference to it is left behind.
	u_int bssref = ic->ic_bss->ni_refcnt;
	ni = ieee80211_find_txnode(ic, unknown);
	KT_ASSERT(ni != nullptr);
	KT_EXPECT(ni != ic->ic_bss);
	// One reference is the table's, the other the caller's. After the drop below, a second lookup
	// must find the same node and not make another.
	KT_EXPECT_EQ(ni->ni_refcnt, 2u);
	KT_EXPECT((ni->ni_flags & IEEE80211_NODE_AUTH) != 0);
	KT_EXPECT_EQ(ni->ni_inact_reload, ic->ic_inact_run);
	KT_EXPECT_EQ(memcmp(&ni->ni_rates, &ic->ic_bss->ni_rates, sizeof(ni->ni_rates)), 0);
	KT_EXPECT_EQ(ni->ni_table, &ic->ic_sta);
	KT_EXPECT_EQ(ic->ic_bss->ni_refcnt, bssref);
	ieee80211_free_node(ni);
	KT_EXPECT_EQ(ieee80211_find_txnode(ic, unknown), ni);
	KT_EXPECT_EQ(ni->ni_refcnt, 2u);
	ieee80211_free_node(ni);
	// Still the single miss of the host AP lookup: neither a station nor an IBSS adds one.
	KT_EXPECT_EQ(ic->ic_stats.is_tx_nonode, 1u);
}

KTEST(ieee80211_node, receive_lookup_falls_back_to_the_bss_node)
{
	struct ieee80211com *ic = hostap();
	struct ieee80211_node *sta = station(ic, 5, 0, true);
	struct ieee80211_frame wh;
	memset(&wh, 0, sizeof(wh));
	wh.i_fc[0] = IEEE80211_FC0_TYPE_DATA;
	// The second address is the transmitter, which names the node in data and management frames.
	memcpy(wh.i_addr2, sta->ni_macaddr, 6);
	struct ieee80211_node *ni = ieee80211_find_rxnode(ic, &wh);
	KT_EXPECT_EQ(ni, sta);
	KT_EXPECT_EQ(ni->ni_refcnt, 2u);
	ieee80211_free_node(ni);

	// Control frames but PS-Poll name the node by their first address.
	struct {
		uint8_t fc0;
		bool by_addr1;
	} const ctl[] = {
		{IEEE80211_FC0_TYPE_CTL | 0xb0, true},	// RTS
		{IEEE80211_FC0_TYPE_CTL | 0xc0, true},	// CTS
		{IEEE80211_FC0_TYPE_CTL | IEEE80211_FC0_SUBTYPE_PS_POLL, false},
		{IEEE80211_FC0_TYPE_MGT | IEEE80211_FC0_SUBTYPE_PROBE_REQ, false},
	};
	for (const auto &c : ctl) {
		memset(&wh, 0, sizeof(wh));
		wh.i_fc[0] = c.fc0;
		// The other address stays zero, so a lookup that read the wrong one would not find the
		// station and would return the BSS node.
		memcpy(c.by_addr1 ? wh.i_addr1 : wh.i_addr2, sta->ni_macaddr, 6);
		ni = ieee80211_find_rxnode(ic, &wh);
		KT_EXPECT_EQ(ni, sta);
		ieee80211_free_node(ni);
	}
	memset(&wh, 0, sizeof(wh));
	test_mac(wh.i_addr2, 66);
	// Unlike the transmit lookup, this one does not return null for a stranger. The BSS node comes
	// back with a reference, which has to be dropped like any other.
	ni = ieee80211_find_rxnode(ic, &wh);
	KT_EXPECT_EQ(ni, ic->ic_bss);
	ieee80211_free_node(ni);
}

KTEST(ieee80211_node, the_key_map_reference_goes_with_the_last_holder)
{
	struct ieee80211com *ic = hostap();
	struct ieee80211_node *sta = station(ic, 5, 0, true);
	// The receive key slot under which the station can be entered in the key map.
	sta->ni_ucastkey.wk_rxkeyix = 2;
	struct ieee80211_frame wh;
	memset(&wh, 0, sizeof(wh));
	memcpy(wh.i_addr2, sta->ni_macaddr, 6);
	// Without a slot from the hardware the station is found by address and then entered in the map
	// at its key slot. The map takes a reference of its own: table, caller and map make 3.
	struct ieee80211_node *ni = ieee80211_find_rxnode_withkey(ic, &wh, IEEE80211_KEYIX_NONE);
	KT_EXPECT_EQ(ni, sta);
	KT_EXPECT_EQ(ic->ic_sta.nt_keyixmap[2], sta);
	KT_EXPECT_EQ(sta->ni_refcnt, 3u);
	// By slot alone now.
	struct ieee80211_node *by_slot = ieee80211_find_rxnode_withkey(ic, &wh, 2);
	KT_EXPECT_EQ(by_slot, sta);
	// These two drops give back what the two lookups took, leaving 2 for the table and the map.
	ieee80211_free_node(by_slot);
	ieee80211_free_node(ni);
	// Out of the table: only the map holds it, and the last holder's drop frees it.
	mutex_enter(&ic->ic_sta.nt_nodelock);
	ieee80211_ref_node(sta);
	mutex_exit(&ic->ic_sta.nt_nodelock);
	KT_EXPECT_EQ(sta->ni_refcnt, 3u);
	ieee80211_free_node(sta);
	KT_EXPECT_EQ(sta->ni_refcnt, 2u);
	// This drop takes the count from 2 to 1. What remains is the map's reference, which must not
	// keep the node alive: the slot is cleared and the node leaves the table. The station pointer
	// is dead afterwards, so the checks use the map and a fresh address.
	ieee80211_free_node(sta);
	KT_EXPECT_EQ(ic->ic_sta.nt_keyixmap[2], nullptr);
	uint8_t mac[6];
	test_mac(mac, 5);
	KT_EXPECT_EQ(ieee80211_find_node(&ic->ic_sta, mac), nullptr);
	KT_EXPECT_EQ(count(&ic->ic_sta), 0);
}

KTEST(ieee80211_node, a_referenced_node_outlives_its_table)
{
	struct ieee80211com *ic = hostap();
	struct ieee80211_node *sta = station(ic, 7, 0, true);
	ieee80211_node_join(ic, sta, IEEE80211_FC0_SUBTYPE_ASSOC_RESP);
	ieee80211_ref_node(sta);	// a pending frame's
	// The leave unlinks the node and clears its table pointer and identifier, but the frame's
	// reference keeps the memory. The count falls from 2 to 1.
	ieee80211_node_leave(ic, sta);
	KT_EXPECT_EQ(sta->ni_table, nullptr);
	KT_EXPECT_EQ(sta->ni_refcnt, 1u);
	KT_EXPECT_EQ(sta->ni_associd, 0);
	KT_EXPECT_EQ(count(&ic->ic_sta), 0);
	KT_EXPECT_EQ(ic->ic_sta_assoc, 0);
	// The last drop happens with no table behind the node, so the free must work with ni_table
	// null.
	ieee80211_free_node(sta);
}

KTEST(ieee80211_node, inactive_stations_are_probed_then_removed)
{
	struct ieee80211com *ic = hostap();
	struct ieee80211_node *sta = station(ic, 3, IEEE80211_CAPINFO_SHORT_SLOTTIME, true);
	ieee80211_node_join(ic, sta, IEEE80211_FC0_SUBTYPE_ASSOC_RESP);
	// Without this flag the host AP's sweep would pass the station by, as it does with the quiet
	// one below.
	sta->ni_flags |= IEEE80211_NODE_AREF;
	sta->ni_inact = 4;
	// Clears the association response from the record, so that test_sent[0] can only be the
	// deauthentication.
	test_nsent = 0;
	test_mgtq_frames = 0;
	// 4 -> 3: nothing; 3 -> 2 and 2 -> 1: a null data frame; 1 -> 0: deauthenticated.
	const struct {
		int inact;
		int nulls;
		int deauths;
	} steps[] = {{3, 0, 0}, {2, 1, 0}, {1, 2, 0}};
	for (const auto &s : steps) {
		ieee80211_timeout_stations(&ic->ic_sta);
		KT_EXPECT_EQ(sta->ni_inact, s.inact);
		KT_EXPECT_EQ(test_mgtq_frames, s.nulls);
		KT_EXPECT_EQ(test_nsent, s.deauths);
		// Every sweep sets the table's timer again; without that there would be no next one.
		KT_EXPECT_EQ(ic->ic_sta.nt_inact_timer, 15);
	}
	KT_EXPECT_EQ(test_last_fc0, IEEE80211_FC0_TYPE_DATA | IEEE80211_FC0_SUBTYPE_NODATA);
	// The count reaches 0: the station is told its authentication expired, its association is
	// undone and its node is removed. The pointer must not be used after this.
	ieee80211_timeout_stations(&ic->ic_sta);
	KT_EXPECT_EQ(test_nsent, 1);
	KT_EXPECT_EQ(test_sent[0].subtype, IEEE80211_FC0_SUBTYPE_DEAUTH);
	KT_EXPECT_EQ(test_sent[0].arg, IEEE80211_REASON_AUTH_EXPIRE);
	KT_EXPECT_EQ(count(&ic->ic_sta), 0);
	KT_EXPECT_EQ(ic->ic_stats.is_node_timeout, 1u);
	KT_EXPECT_EQ(ic->ic_sta_assoc, 0);

	// A host AP skips stations without an authentication reference.
	struct ieee80211_node *quiet = station(ic, 4, 0, true);
	// One more step would remove this station, so an unchanged 1 shows that the sweep did not
	// touch it.
	quiet->ni_inact = 1;
	ieee80211_timeout_stations(&ic->ic_sta);
	KT_EXPECT_EQ(quiet->ni_inact, 1);

	// Authenticated but not associated: never probed, still there at 1,
	// gone at 0.
	struct ieee80211_node *authed = station(ic, 6, 0, true);
	authed->ni_flags |= IEEE80211_NODE_AREF;
	authed->ni_inact = 2;
	test_mgtq_frames = 0;
	ieee80211_timeout_stations(&ic->ic_sta);
	uint8_t mac[6];
	test_mac(mac, 6);
	struct ieee80211_node *still = ieee80211_find_node(&ic->ic_sta, mac);
	KT_EXPECT_EQ(still, authed);
	// The lookup's reference has to go, so that only the table's is left when the next sweep
	// removes the node. The null check is needed because a failed KT_EXPECT does not stop the
	// test.
	if (still != nullptr)
		ieee80211_free_node(still);
	KT_EXPECT_EQ(authed->ni_inact, 1);
	KT_EXPECT_EQ(test_mgtq_frames, 0);
	ieee80211_timeout_stations(&ic->ic_sta);
	KT_EXPECT_EQ(ieee80211_find_node(&ic->ic_sta, mac), nullptr);
}

KTEST(ieee80211_node, scan_candidates_age_out)
{
	struct ieee80211com *ic = hostap();
	uint8_t mac[6];
	test_mac(mac, 11);
	struct ieee80211_node *ni = ieee80211_alloc_node(&ic->ic_scan, mac);
	KT_ASSERT(ni != nullptr);
	// A fresh scan candidate starts with 20 sweeps. The test shortens this to 2 so that the second
	// sweep removes it.
	KT_EXPECT_EQ(ni->ni_inact, 20);
	ni->ni_inact = 2;
	ieee80211_timeout_scan_candidates(&ic->ic_scan);
	// At 1 it is still in the table.
	struct ieee80211_node *still = ieee80211_find_node(&ic->ic_scan, mac);
	KT_EXPECT_EQ(still, ni);
	if (still != nullptr)
		ieee80211_free_node(still);
	KT_EXPECT_EQ(ni->ni_inact, 1);
	ieee80211_timeout_scan_candidates(&ic->ic_scan);
	KT_EXPECT_EQ(ieee80211_find_node(&ic->ic_scan, mac), nullptr);
	KT_EXPECT_EQ(ic->ic_scan.nt_inact_timer, 15);
	// The BSS node's own entry stays: its count was set to the table's.
	KT_EXPECT_EQ(ieee80211_find_node(&ic->ic_scan, ic->ic_myaddr), ic->ic_bss);
}

KTEST(ieee80211_node, power_save_frames_age_and_clear_the_tim)
{
	struct ieee80211com *ic = hostap();
	struct ieee80211_node *sta = station(ic, 9, IEEE80211_CAPINFO_SHORT_SLOTTIME, true);
	ieee80211_node_join(ic, sta, IEEE80211_FC0_SUBTYPE_ASSOC_RESP);
	sta->ni_flags |= IEEE80211_NODE_AREF;
	// High enough that the station stays clear of probing: the four sweeps of this test bring it
	// to 6, and probes begin at 2.
	sta->ni_inact = 10;
	// A sweep drops frames from the head while their age is below 15, then takes 15 off the new
	// head alone. So 5 and 14 go, 20 becomes 5, and 40 is untouched until it reaches the head.
	const uint32_t ages[] = {5, 14, 20, 40};
	for (uint32_t age : ages) {
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		// A saved frame carries its remaining age in the checksum field of the packet header.
		m->m_pkthdr.csum_data = age;
		IF_ENQUEUE(&sta->ni_savedq, m);
	}
	ieee80211_set_tim(sta, 1);
	// Counts stations with frames waiting, not frames: four are queued here and the count is 1.
	// Identifier 1 is bit 1 of byte 0, hence 0x02.
	KT_EXPECT_EQ(ic->ic_ps_pending, 1);
	KT_EXPECT_EQ(ic->ic_tim_bitmap[0], 0x02);
	ieee80211_timeout_stations(&ic->ic_sta);
	KT_EXPECT_EQ(sta->ni_savedq.ifq_len, 2);
	KT_EXPECT_EQ(sta->ni_stats.ns_ps_discard, 2u);
	KT_EXPECT_EQ(sta->ni_savedq.ifq_head->m_pkthdr.csum_data, 5u);
	KT_EXPECT_EQ(ic->ic_ps_pending, 1);
	// 5 goes, 40 becomes 25; 25 becomes 10; 10 goes.
	const int left[] = {1, 1, 0};
	// The 40 first ages in the second sweep, which is why one frame is left twice. When the queue
	// runs empty the sweep itself clears the station's bit and marks the TIM as changed.
	for (int n : left) {
		ieee80211_timeout_stations(&ic->ic_sta);
		KT_EXPECT_EQ(sta->ni_savedq.ifq_len, n);
	}
	KT_EXPECT_EQ(sta->ni_stats.ns_ps_discard, 4u);
	KT_EXPECT_EQ(ic->ic_ps_pending, 0);
	KT_EXPECT_EQ(ic->ic_tim_bitmap[0], 0);
	KT_EXPECT((ic->ic_flags & IEEE80211_F_TIMUPDATE) != 0);
}

KTEST(ieee80211_node, tim_bits_by_association_identifier)
{
	struct ieee80211com *ic = hostap();
	struct ieee80211_node *ni = station(ic, 1, 0, true);
	// The byte is the identifier divided by 8, the bit its remainder: 9 is byte 1, bit 1, and 127
	// is byte 15, bit 7.
	const struct {
		uint16_t aid;
		int byte;
		uint8_t bit;
	} cases[] = {{9, 1, 0x02}, {127, 15, 0x80}, {1, 0, 0x02}};
	for (const auto &c : cases) {
		// The two top bits are set as in a real association and must be masked off before the
		// bitmap is indexed.
		ni->ni_associd = (uint16_t)(0xc000 | c.aid);
		ic->ic_flags &= ~IEEE80211_F_TIMUPDATE;
		ieee80211_set_tim(ni, 1);
		KT_EXPECT_EQ(ic->ic_tim_bitmap[c.byte], c.bit);
		KT_EXPECT_EQ(ic->ic_ps_pending, 1);
		KT_EXPECT((ic->ic_flags & IEEE80211_F_TIMUPDATE) != 0);
		// Clearing the update flag again shows that setting a bit already set does nothing: the
		// station is not counted twice and no beacon update is asked for.
		ic->ic_flags &= ~IEEE80211_F_TIMUPDATE;
		ieee80211_set_tim(ni, 1);
		KT_EXPECT_EQ(ic->ic_ps_pending, 1);
		KT_EXPECT((ic->ic_flags & IEEE80211_F_TIMUPDATE) == 0);
		ieee80211_set_tim(ni, 0);
		KT_EXPECT_EQ(ic->ic_tim_bitmap[c.byte], 0);
		KT_EXPECT_EQ(ic->ic_ps_pending, 0);
	}
	// The identifiers were written in by hand and never allocated by a join, so the node gives
	// them up here.
	ni->ni_associd = 0;
}

KTEST(ieee80211_node, management_rate_prefers_fixed_then_current_then_basic)
{
	struct ieee80211com *ic = hostap();
	struct ieee80211_node *ni = ic->ic_bss;
	// 11g basic rates: 1, 2, 5.5, 11; the lowest-indexed is 2 (1 Mb/s).
	KT_EXPECT_EQ(ieee80211_get_rate(ni), 2);
	// The node's current rate counts only in the running state. Index 11 is the last of the twelve
	// rates, 108.
	ic->ic_state = IEEE80211_S_RUN;
	ni->ni_txrate = 11;
	KT_EXPECT_EQ(ieee80211_get_rate(ni), 108);
	// The fixed rate is an index into the rates of the mode, not of the node, and it wins over the
	// current rate.
	ic->ic_fixed_rate = 5;	// 18 in the 11g set
	KT_EXPECT_EQ(ieee80211_get_rate(ni), 18);
	// The 11b set has no 18, so the fixed rate cannot be used. The result is the lowest basic
	// rate, 2, with a message on the console.
	ni->ni_rates = ieee80211_std_rateset_11b;
	ic->ic_debug = IEEE80211_MSG_DEBUG;
	test_console_reset();
	KT_EXPECT_EQ(ieee80211_get_rate(ni), 2);
	KT_EXPECT(strstr(test_console(), "fixed rate 18 (9.0 Mb/s) not in rate set") != nullptr);
}

KTEST(ieee80211_node, average_signal_by_operating_mode)
{
	struct ieee80211com *ic = hostap();
	// The IBSS capability on a and c but not on b, and the joins of a and b but not of c, give
	// each mode a different set to average.
	struct ieee80211_node *a = station(ic, 1, IEEE80211_CAPINFO_IBSS, true);
	struct ieee80211_node *b = station(ic, 2, 0, true);
	struct ieee80211_node *c = station(ic, 3, IEEE80211_CAPINFO_IBSS, true);
	a->ni_rssi = 30;
	b->ni_rssi = 61;
	c->ni_rssi = 41;
	ieee80211_node_join(ic, a, IEEE80211_FC0_SUBTYPE_ASSOC_RESP);
	ieee80211_node_join(ic, b, IEEE80211_FC0_SUBTYPE_ASSOC_RESP);
	// Averages are cut to whole numbers: (30 + 61) / 2 gives 45, (30 + 41) / 2 gives 35, and 132 /
	// 3 is exactly 44.
	KT_EXPECT_EQ(ieee80211_getrssi(ic), 45);	// host AP: a and b
	ic->ic_opmode = IEEE80211_M_IBSS;
	KT_EXPECT_EQ(ieee80211_getrssi(ic), 35);	// IBSS: a and c
	ic->ic_opmode = IEEE80211_M_AHDEMO;
	KT_EXPECT_EQ(ieee80211_getrssi(ic), 44);	// all three
	ic->ic_opmode = IEEE80211_M_STA;
	// A station reports the signal of its BSS node alone; the three nodes in the table do not
	// enter into it.
	ic->ic_bss->ni_rssi = 77;
	KT_EXPECT_EQ(ieee80211_getrssi(ic), 77);
}

KTEST(ieee80211_node, walks_visit_every_node_once_while_the_function_removes)
{
	struct ieee80211com *ic = hostap();
	for (int n = 1; n <= 5; n++) {
		struct ieee80211_node *ni = station(ic, n, 0, true);
		ieee80211_node_join(ic, ni, IEEE80211_FC0_SUBTYPE_ASSOC_RESP);
	}
	// Static, because a lambda that is passed as a plain function pointer cannot capture locals.
	static int visits;
	static struct ieee80211com *wic;
	visits = 0;
	wic = ic;
	// The callback removes the very node it is given. The walk must neither lose its place nor
	// visit a node twice, so five stations make exactly five visits.
	ieee80211_iterate_nodes(&ic->ic_sta, [](void *, struct ieee80211_node *ni) {
		visits++;
		ieee80211_node_leave(wic, ni);
	}, nullptr);
	KT_EXPECT_EQ(visits, 5);
	KT_EXPECT_EQ(count(&ic->ic_sta), 0);
	KT_EXPECT_EQ(ic->ic_sta_assoc, 0);
}

KTEST(ieee80211_node, ssid_and_channel_lookups)
{
	struct ieee80211com *ic = hostap();
	struct ieee80211_node *a = station(ic, 1, 0, true);
	struct ieee80211_node *b = station(ic, 2, 0, true);
	// One name is the beginning of the other, so a match must compare the length as well as the
	// bytes.
	a->ni_esslen = 3;
	memcpy(a->ni_essid, "abc", 3);
	b->ni_esslen = 4;
	memcpy(b->ni_essid, "abcd", 4);
	b->ni_chan = &ic->ic_channels[6];
	const uint8_t zero[6] = {};
	// An all-zero address matches by name alone, which finds b. With a real address, both the
	// address and the name must fit.
	struct ieee80211_node *ni = ieee80211_find_node_with_ssid(&ic->ic_sta, zero, 4,
	    (const uint8_t *)"abcd");
	KT_EXPECT_EQ(ni, b);
	ieee80211_free_node(ni);
	KT_EXPECT_EQ(ieee80211_find_node_with_ssid(&ic->ic_sta, a->ni_macaddr, 4,
	    (const uint8_t *)"abcd"), nullptr);
	ni = ieee80211_find_node_with_ssid(&ic->ic_sta, a->ni_macaddr, 3, (const uint8_t *)"abc");
	KT_EXPECT_EQ(ni, a);
	ieee80211_free_node(ni);
	// Address and channel must both match: the same address on channel entry 1 finds nothing.
	ni = ieee80211_find_node_with_channel(&ic->ic_sta, b->ni_macaddr, &ic->ic_channels[6]);
	KT_EXPECT_EQ(ni, b);
	ieee80211_free_node(ni);
	KT_EXPECT_EQ(ieee80211_find_node_with_channel(&ic->ic_sta, b->ni_macaddr,
	    &ic->ic_channels[1]), nullptr);
}

// Dropping a reference: one of several goes at once; the last one is kept
// and said, so that the free that follows sees it.
KTEST(ieee80211_node, the_test_and_drop_keeps_the_last_reference)
{
	struct ieee80211com *ic = hostap();
	struct ieee80211_node *sta = station(ic, 5, 0, true);
	const u_int held = sta->ni_refcnt;
	mutex_enter(&ic->ic_sta.nt_nodelock);
	ieee80211_ref_node(sta);
	mutex_exit(&ic->ic_sta.nt_nodelock);
	KT_EXPECT_EQ(sta->ni_refcnt, held + 1);
	// Runs while more than one reference is left. With one held at the start, it makes a single
	// pass from 2 to 1, which returns 0.
	for (u_int n = held + 1; n > 1; n--) {
		KT_EXPECT_EQ(ieee80211_node_dectestref(sta), 0);
		KT_EXPECT_EQ(sta->ni_refcnt, n - 1);
	}
	KT_EXPECT_EQ(ieee80211_node_dectestref(sta), 1);
	KT_EXPECT_EQ(sta->ni_refcnt, 1u);
	// Asking again gives the same answer, since the last reference is never taken away here, only
	// reported.
	KT_EXPECT_EQ(ieee80211_node_dectestref(sta), 1);
	KT_EXPECT_EQ(sta->ni_refcnt, 1u);
}

namespace {

// What the driver was told of each association.
int assoc_calls, assoc_isnew;

// Stands in for the driver's hook. It keeps only the latest flag, so the tests check it after each
// call.
void
note_newassoc(struct ieee80211_node *, int isnew)
{
	assoc_calls++;
	assoc_isnew = isnew;
}

} // namespace

// The driver hears of every new station: a join as new, its rejoin as
// old; a neighbour taken from a beacon and a made-up ad-hoc peer as new,
// both authorized at once. The neighbour takes the beacon's fields, its
// name cut to 32 bytes.
KTEST(ieee80211_node, the_driver_hears_of_each_new_station)
{
	struct ieee80211com *ic = hostap();
	ic->ic_newassoc = note_newassoc;
	assoc_calls = 0;
	struct ieee80211_node *ni = station(ic, 1, 0, true);
	ieee80211_node_join(ic, ni, IEEE80211_FC0_SUBTYPE_ASSOC_RESP);
	KT_EXPECT_EQ(assoc_calls, 1);
	KT_EXPECT_EQ(assoc_isnew, 1);
	// The driver is told of a rejoin too, but with the flag 0.
	ieee80211_node_join(ic, ni, IEEE80211_FC0_SUBTYPE_REASSOC_RESP);
	KT_EXPECT_EQ(assoc_calls, 2);
	KT_EXPECT_EQ(assoc_isnew, 0);
	ieee80211_node_leave(ic, ni);

	ic->ic_opmode = IEEE80211_M_IBSS;
	// Lengths on both sides of the 32-byte limit: 31 and 32 are kept whole, 33 is cut to 32.
	const struct {
		int ssidlen, esslen;
	} names[] = {{31, 31}, {32, 32}, {33, 32}};
	int n = 10;
	for (const auto &c : names) {
		struct ieee80211_frame wh;
		memset(&wh, 0, sizeof(wh));
		test_mac(wh.i_addr2, n);
		// Set apart from the transmitter by 50, so that a mix-up of the node's address and its
		// BSSID would show.
		test_mac(wh.i_addr3, n + 50);
		uint8_t ssid[2 + 40], tstamp[8];
		ssid[0] = 0;	// the name element
		ssid[1] = (uint8_t)c.ssidlen;
		// All 40 bytes are filled whatever length is claimed, so only the limit on the length
		// keeps the 33rd byte out.
		for (int i = 0; i < 40; i++)
			ssid[2 + i] = (uint8_t)('a' + i);
		for (int i = 0; i < 8; i++)
			tstamp[i] = (uint8_t)(0x10 + i);
		struct ieee80211_scanparams sp;
		memset(&sp, 0, sizeof(sp));
		sp.ssid = ssid;
		sp.tstamp = tstamp;
		// The values differ from one another, so a field copied into the wrong place fails its
		// check.
		sp.bintval = 300;
		sp.capinfo = IEEE80211_CAPINFO_IBSS;
		sp.erp = 0x04;
		sp.timoff = 7;
		sp.fhdwell = 9;
		sp.fhindex = 3;
		const int before = count(&ic->ic_sta);
		assoc_calls = 0;
		struct ieee80211_node *nb = ieee80211_add_neighbor(ic, &wh, &sp);
		KT_ASSERT(nb != nullptr);
		KT_EXPECT_EQ(assoc_calls, 1);
		KT_EXPECT_EQ(assoc_isnew, 1);
		KT_EXPECT(nb->ni_flags & IEEE80211_NODE_AUTH);
		KT_EXPECT_EQ(count(&ic->ic_sta), before + 1);
		KT_EXPECT_EQ(nb->ni_esslen, c.esslen);
		KT_EXPECT(memcmp(nb->ni_essid, ssid + 2, (size_t)c.esslen) == 0);
		KT_EXPECT(memcmp(nb->ni_macaddr, wh.i_addr2, 6) == 0);
		KT_EXPECT(memcmp(nb->ni_bssid, wh.i_addr3, 6) == 0);
		KT_EXPECT(memcmp(nb->ni_tstamp.data, tstamp, 8) == 0);
		KT_EXPECT_EQ(nb->ni_intval, 300);
		KT_EXPECT_EQ(nb->ni_capinfo, IEEE80211_CAPINFO_IBSS);
		KT_EXPECT_EQ(nb->ni_erp, 0x04);
		KT_EXPECT_EQ(nb->ni_timoff, 7);
		KT_EXPECT_EQ(nb->ni_fhdwell, 9);
		KT_EXPECT_EQ(nb->ni_fhindex, 3);
		// The channel is not among the beacon parameters; it comes from the BSS node.
		KT_EXPECT(nb->ni_chan == ic->ic_bss->ni_chan);
		n++;
	}

	uint8_t mac[6];
	test_mac(mac, 40);
	assoc_calls = 0;
	// Called directly here; the transmit lookup of an IBSS makes its peers with the same
	// authorization and rates.
	struct ieee80211_node *peer = ieee80211_fakeup_adhoc_node(&ic->ic_sta, mac);
	KT_ASSERT(peer != nullptr);
	KT_EXPECT_EQ(assoc_calls, 1);
	KT_EXPECT_EQ(assoc_isnew, 1);
	KT_EXPECT(peer->ni_flags & IEEE80211_NODE_AUTH);
	KT_EXPECT_EQ(peer->ni_rates.rs_nrates, ic->ic_bss->ni_rates.rs_nrates);
	KT_EXPECT(memcmp(peer->ni_rates.rs_rates, ic->ic_bss->ni_rates.rs_rates,
	    (size_t)peer->ni_rates.rs_nrates) == 0);
	// Takes the hook down, so that nothing later on this radio reports into these counters.
	ic->ic_newassoc = nullptr;
}

// The first BSS node's security defaults: the unicast ciphers the
// hardware can do (AES-OCB and CKIP only with their capabilities), WEP of
// 13 bytes unicast, TKIP of 16 multicast, PSK of the two key managements.
KTEST(ieee80211_node, the_first_bss_offers_the_ciphers_the_hardware_does)
{
	const uint32_t base = (1u << IEEE80211_CIPHER_WEP) | (1u << IEEE80211_CIPHER_TKIP) |
	    (1u << IEEE80211_CIPHER_AES_CCM);
	const struct {
		uint32_t caps, set;
	} cases[] = {
		{0, base},
		{IEEE80211_C_AES, base | (1u << IEEE80211_CIPHER_AES_OCB)},
		{IEEE80211_C_CKIP, base | (1u << IEEE80211_CIPHER_CKIP)},
		{IEEE80211_C_AES | IEEE80211_C_CKIP,
		    base | (1u << IEEE80211_CIPHER_AES_OCB) | (1u << IEEE80211_CIPHER_CKIP)},
	};
	// The defaults are worked out during the attach, so each set of capabilities needs an attach
	// of its own.
	for (const auto &c : cases) {
		struct ieee80211com *ic = test_radio_attach(&tr, 0, IEEE80211_C_HOSTAP | c.caps, 0);
		const struct ieee80211_rsnparms *rsn = &ic->ic_bss->ni_rsn;
		// The capabilities widen the set on offer only. The chosen ciphers and key lengths below
		// are the same in all four cases.
		KT_EXPECT_EQ(rsn->rsn_ucastcipherset, c.set);
		KT_EXPECT_EQ(rsn->rsn_ucastcipher, IEEE80211_CIPHER_WEP);
		KT_EXPECT_EQ(rsn->rsn_ucastkeylen, 13);
		KT_EXPECT_EQ(rsn->rsn_mcastcipher, IEEE80211_CIPHER_TKIP);
		KT_EXPECT_EQ(rsn->rsn_mcastkeylen, 16);
		KT_EXPECT_EQ(rsn->rsn_keymgmtset, WPA_ASE_8021X_UNSPEC | WPA_ASE_8021X_PSK);
		KT_EXPECT_EQ(rsn->rsn_keymgmt, WPA_ASE_8021X_PSK);
		KT_EXPECT_EQ(ic->ic_max_aid, IEEE80211_AID_DEF);
		// Rounded up to whole bytes: a limit of 128 gives 135 / 8, or 16 bytes.
		KT_EXPECT_EQ(ic->ic_tim_len, (IEEE80211_AID_DEF + 7) / 8);
		KT_EXPECT_EQ(ic->ic_inact_init, IEEE80211_INACT_INIT);
		KT_EXPECT_EQ(ic->ic_inact_auth, IEEE80211_INACT_AUTH);
		KT_EXPECT_EQ(ic->ic_inact_run, IEEE80211_INACT_RUN);
		KT_EXPECT_EQ(ic->ic_inact_probe, IEEE80211_INACT_PROBE);
	}
}
