// Management input through frame input: beacons and their elements, a
// station's way to RUN against an access point's frames, an access point's
// answers to authentication, association and probe requests.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/net80211/wlan_env.h"

namespace {

struct test_radio tr;
const uint8_t ap_mac[6] = {0x02, 0, 0, 0, 0, 0x01};

// Attaches a radio with ieee80211_send_mgmt as its sender, so that sent frames are built in full
// and can be checked byte by byte in test_last_frame. The access point capability is given in
// every mode, which lets one helper serve stations and access points alike.
struct ieee80211com *
radio(enum ieee80211_opmode mode)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, IEEE80211_C_HOSTAP, 0);
	ic->ic_send_mgmt = ieee80211_send_mgmt;
	ic->ic_opmode = mode;
	test_mgtq_frames = 0;
	return ic;
}

// A management frame from sa to da in BSS bssid with the body given.
struct mbuf *
mgmt(int subtype, const uint8_t *sa, const uint8_t *da, const uint8_t *bssid,
    const uint8_t *body, int len)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	// A packet header mbuf holds MHLEN bytes of its own. A longer frame needs a cluster, or the
	// copies below would run past the buffer.
	if (24 + len > MHLEN)
		m_clget(m, M_WAIT);
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, 0, 24);
	// Byte 1 stays 0, which means no direction bits and no protection. The addresses follow at 4,
	// 10 and 16 as destination, sender and BSSID.
	p[0] = (uint8_t)(IEEE80211_FC0_TYPE_MGT | subtype);
	memcpy(p + 4, da, 6);
	memcpy(p + 10, sa, 6);
	memcpy(p + 16, bssid, 6);
	memcpy(p + 24, body, (size_t)len);
	// Both lengths must agree: the first covers this mbuf, the second the whole packet, and here
	// they are the same thing.
	m->m_len = m->m_pkthdr.len = 24 + len;
	return m;
}

// Does what a driver does for a received frame: finds the node, hands the frame to ieee80211_input
// and gives back the node reference. The mbuf belongs to the input routine from then on, so
// callers build a new one for each call.
int
feed(struct ieee80211com *ic, struct mbuf *m)
{
	struct ieee80211_node *ni = ieee80211_find_rxnode(ic, mtod(m, struct ieee80211_frame *));
	int type = ieee80211_input(ic, m, ni, 40, 0);
	ieee80211_free_node(ni);
	return type;
}

// A beacon body: interval, capability, SSID "net", 11b rates, DS channel,
// then extra element bytes.
int
beacon_body(uint8_t *b, uint16_t bintval, u_int chan, const uint8_t *extra, int elen)
{
	// The fixed fields are an 8-byte timestamp, the interval and the capabilities, both low byte
	// first; the elements start at 12. The standard ones take 14 bytes, so the body is 26 + elen
	// bytes long and the caller's buffer must hold that.
	memset(b, 0, 8);
	b[8] = (uint8_t)bintval;
	b[9] = (uint8_t)(bintval >> 8);
	b[10] = IEEE80211_CAPINFO_ESS;
	b[11] = 0;
	const uint8_t ies[] = {0, 3, 'n', 'e', 't', 1, 4, 0x82, 0x84, 0x8b, 0x96, 3, 1,
	    (uint8_t)chan};
	memcpy(b + 12, ies, sizeof(ies));
	// extra may be null when elen is 0, and memcpy must not be given a null pointer even for no
	// bytes.
	if (elen != 0)
		memcpy(b + 12 + sizeof(ies), extra, (size_t)elen);
	return 12 + (int)sizeof(ies) + elen;
}

// Reads a 16-bit field, low byte first, from the last frame sent. Offsets count from the start of
// the frame, so the body begins at 24. An authentication has its algorithm at 24, sequence at 26
// and status at 28; an association response its status at 26 and identifier at 28; a
// deauthentication its reason at 24.
u_int
resp16(int off)
{
	return test_last_frame[off] | (u_int)test_last_frame[off + 1] << 8;
}

} // namespace

KTEST(ieee80211_recv_mgmt, beacons_with_bad_elements_or_intervals_are_dropped)
{
	// Intervals from 25 to 1000 are kept, both ends included. The last row announces 9 payload
	// bytes and brings 2.
	struct {
		uint16_t bintval;
		uint8_t extra[4];
		int elen;
		bool kept;
	} const cases[] = {
		{100, {42, 1, 0}, 3, true},
		{100, {42, 2, 0, 0}, 4, false},	// ERP of length 2
		{20, {}, 0, false},
		{1001, {}, 0, false},
		{25, {}, 0, true},
		{1000, {}, 0, true},
		{100, {7, 9, 'X', 'X'}, 4, false},	// runs past the body
	};
	int n = 0;
	for (const auto &c : cases) {
		struct ieee80211com *ic = radio(IEEE80211_M_STA);
		// Setting the flag and the channel by hand is enough to have beacons entered in ic_scan,
		// without starting a scan that would send probes.
		ic->ic_flags |= IEEE80211_F_SCAN;
		ic->ic_curchan = &ic->ic_channels[6];
		uint8_t body[64];
		int len = beacon_body(body, c.bintval, 6, c.extra, c.elen);
		// The frame type comes back for dropped beacons too, so only the scan table and the
		// counters tell whether one was kept.
		KT_EXPECT_EQ(feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_BEACON, ap_mac, ic->ic_ifp->if_broadcastaddr,
		    ap_mac, body, len)), IEEE80211_FC0_TYPE_MGT);
		struct ieee80211_node *ni = ieee80211_find_node(&ic->ic_scan, ap_mac);
		KT_EXPECT_EQ(ni != nullptr, c.kept);
		if (ni != nullptr)
			ieee80211_free_node(ni);
		// n is the row number: row 1 has the wrong ERP length, rows 2 and 3 the bad intervals, row
		// 6 the overrun. Every row attaches anew, so each counter is either 0 or 1.
		KT_EXPECT_EQ(ic->ic_stats.is_rx_elem_toobig, n == 1 ? 1u : 0u);
		KT_EXPECT_EQ(ic->ic_stats.is_rx_badbintval, n == 2 || n == 3 ? 1u : 0u);
		KT_EXPECT_EQ(ic->ic_stats.is_rx_elem_toosmall, n == 6 ? 1u : 0u);
		ieee80211_ifdetach(ic);
		n++;
	}
}

KTEST(ieee80211_recv_mgmt, a_station_joins_an_access_point_and_is_deauthenticated)
{
	struct ieee80211com *ic = radio(IEEE80211_M_STA);
	ic->ic_des_chan = &ic->ic_channels[6];
	(*ic->ic_newstate)(ic, IEEE80211_S_SCAN, 1);
	uint8_t body[64];
	int len = beacon_body(body, 100, 6, nullptr, 0);
	feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_BEACON, ap_mac, ic->ic_ifp->if_broadcastaddr, ap_mac,
	    body, len));
	ieee80211_next_scan(ic);
	KT_EXPECT_EQ(ic->ic_state, IEEE80211_S_AUTH);
	// Authentication sequence 1, open, to the AP.
	KT_EXPECT_EQ(test_last_fc0, IEEE80211_FC0_SUBTYPE_AUTH);
	// The management type bits are 0, so the first byte of such a frame equals its subtype, which
	// is what the comparisons with test_last_fc0 rely on.
	KT_EXPECT_EQ(resp16(24), 0u);
	KT_EXPECT_EQ(resp16(26), 1u);
	KT_EXPECT_EQ(memcmp(test_last_frame + 4, ap_mac, 6), 0);

	// Three 16-bit fields, low byte first: algorithm 0 (open), sequence 2, status 0. Receiving it
	// is what moves the station from AUTH to ASSOC and makes it send its request.
	const uint8_t auth2[6] = {0, 0, 2, 0, 0, 0};
	feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_AUTH, ap_mac, ic->ic_myaddr, ap_mac, auth2, 6));
	KT_EXPECT_EQ(ic->ic_state, IEEE80211_S_ASSOC);
	KT_EXPECT_EQ(test_last_fc0, IEEE80211_FC0_SUBTYPE_ASSOC_REQ);

	// Capabilities 0x0001 (ESS), status 0, identifier 0xc001, then the rates element. The
	// identifier is stored with its two top bits still set.
	const uint8_t resp[] = {0x01, 0x00, 0, 0, 0x01, 0xc0, 1, 4, 0x82, 0x84, 0x8b, 0x96};
	feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_ASSOC_RESP, ap_mac, ic->ic_myaddr, ap_mac, resp,
	    sizeof(resp)));
	KT_EXPECT_EQ(ic->ic_state, IEEE80211_S_RUN);
	KT_EXPECT_EQ(ic->ic_bss->ni_associd, 0xc001);
	KT_EXPECT_EQ(ic->ic_ifp->if_link_state, LINK_STATE_UP);

	// A deauthentication: back to AUTH, and sequence 1 again.
	test_mgtq_frames = 0;
	const uint8_t reason[2] = {3, 0};
	feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_DEAUTH, ap_mac, ic->ic_myaddr, ap_mac, reason, 2));
	KT_EXPECT_EQ(ic->ic_state, IEEE80211_S_AUTH);
	// The received notice is counted, and the one frame sent after the reset above is the new
	// authentication, since roaming was left as the attach set it.
	KT_EXPECT_EQ(ic->ic_stats.is_rx_deauth, 1u);
	KT_EXPECT_EQ(test_mgtq_frames, 1);
	KT_EXPECT_EQ(test_last_fc0, IEEE80211_FC0_SUBTYPE_AUTH);
	KT_EXPECT_EQ(resp16(26), 1u);
	KT_EXPECT_EQ(ic->ic_ifp->if_link_state, LINK_STATE_DOWN);
}

// The access point's WME parameters, from its association response and
// later from a beacon with a new parameter-set count, are the ones the
// station applies (and its driver is told of).
KTEST(ieee80211_recv_mgmt, a_station_applies_the_access_points_wme_parameters)
{
	struct ieee80211com *ic =
	    test_radio_attach(&tr, 0, IEEE80211_C_HOSTAP | IEEE80211_C_WME, 0);
	ic->ic_send_mgmt = ieee80211_send_mgmt;
	ic->ic_opmode = IEEE80211_M_STA;
	ic->ic_flags |= IEEE80211_F_WME;
	// The callback below is a lambda without captures, as a plain function pointer requires, so it
	// can only reach a static variable. Setting it to 0 separately keeps a repeated run of the
	// test from starting with the old count.
	static int updates;
	updates = 0;
	ic->ic_wme.wme_update = [](struct ieee80211com *) { return ++updates, 0; };
	ic->ic_des_chan = &ic->ic_channels[6];
	(*ic->ic_newstate)(ic, IEEE80211_S_SCAN, 1);
	uint8_t body[96];
	int len = beacon_body(body, 100, 6, nullptr, 0);
	feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_BEACON, ap_mac, ic->ic_ifp->if_broadcastaddr, ap_mac,
	    body, len));
	ieee80211_next_scan(ic);
	const uint8_t auth2[6] = {0, 0, 2, 0, 0, 0};
	feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_AUTH, ap_mac, ic->ic_myaddr, ap_mac, auth2, 6));
	KT_ASSERT_EQ(ic->ic_state, IEEE80211_S_ASSOC);

	// Count 0, as a fresh access point has it; best effort AIFSN 4,
	// CW 2^5..2^9; background 7, 2^4..2^10; video 5, 2^6..2^7, TXOP 33;
	// voice 6, 2^1..2^2, TXOP 20.
	uint8_t wme[26] = {
		221, 24, 0x00, 0x50, 0xf2, 2, 1, 1, 0, 0,
		0x04, 0x95, 0, 0,
		0x27, 0xa4, 0, 0,
		0x45, 0x76, 33, 0,
		0x66, 0x21, 20, 0,
	};
	uint8_t resp[12 + sizeof(wme)] = {0x01, 0x00, 0, 0, 0x01, 0xc0, 1, 4, 0x82, 0x84, 0x8b, 0x96};
	// The WME element goes behind the 6 fixed and 6 rates bytes, which is where the 12 comes from.
	memcpy(resp + 12, wme, sizeof(wme));
	feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_ASSOC_RESP, ap_mac, ic->ic_myaddr, ap_mac, resp,
	    sizeof(resp)));
	KT_ASSERT_EQ(ic->ic_state, IEEE80211_S_RUN);
	KT_EXPECT(ic->ic_bss->ni_flags & IEEE80211_NODE_QOS);
	// Each category has four bytes: AIFSN in the low half of the first with the category number
	// above it, then the window exponents with the maximum in the high half, then TXOP low byte
	// first. So 0x27, 0xa4 means category 1, AIFSN 7, window exponents 4 to 10.
	static const struct {
		uint8_t aifsn, logcwmin, logcwmax, txop;
	} assoc[4] = {{4, 5, 9, 0}, {7, 4, 10, 0}, {5, 6, 7, 33}, {6, 1, 2, 20}};
	for (int ac = 0; ac < 4; ac++) {
		const struct wmeParams *p = &ic->ic_wme.wme_chanParams.cap_wmeParams[ac];
		KT_EXPECT_EQ(p->aifsn, assoc[ac].aifsn);
		KT_EXPECT_EQ(p->logcwmin, assoc[ac].logcwmin);
		KT_EXPECT_EQ(p->logcwmax, assoc[ac].logcwmax);
		KT_EXPECT_EQ(p->txopLimit, assoc[ac].txop);
	}
	// How often the driver is told during the join is left open. Later checks count from this
	// value.
	const int after_assoc = updates;
	KT_EXPECT_GT(after_assoc, 0);

	// A beacon with count 1 and video changed to AIFSN 3, TXOP 40.
	wme[8] = 1;
	// The video record starts at byte 18, so this changes its AIFSN and byte 20 its TXOP. Byte 19
	// is left alone, and the minimum exponent must still be 6. The new count in byte 8 is what
	// makes the station read the element again.
	wme[18] = 0x43;
	wme[20] = 40;
	len = beacon_body(body, 100, 6, wme, sizeof(wme));
	feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_BEACON, ap_mac, ic->ic_ifp->if_broadcastaddr, ap_mac,
	    body, len));
	const struct wmeParams *vi = &ic->ic_wme.wme_chanParams.cap_wmeParams[WME_AC_VI];
	KT_EXPECT_EQ(vi->aifsn, 3);
	KT_EXPECT_EQ(vi->txopLimit, 40);
	KT_EXPECT_EQ(vi->logcwmin, 6);
	KT_EXPECT_EQ(updates, after_assoc + 1);
	// The same count again changes nothing.
	feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_BEACON, ap_mac, ic->ic_ifp->if_broadcastaddr, ap_mac,
	    body, len));
	// The station compares only the count, so repeating the beacon must not call the driver once
	// more.
	KT_EXPECT_EQ(updates, after_assoc + 1);
	ieee80211_ifdetach(ic);
}

KTEST(ieee80211_recv_mgmt, an_access_point_answers_authentication_and_association)
{
	struct ieee80211com *ic = radio(IEEE80211_M_HOSTAP);
	// Channel and name are set before the state change, which takes an access point with a fixed
	// channel straight to RUN. Requests for association are then checked against the name "ap".
	ic->ic_des_chan = &ic->ic_channels[3];
	ic->ic_des_esslen = 2;
	memcpy(ic->ic_des_essid, "ap", 2);
	(*ic->ic_newstate)(ic, IEEE80211_S_SCAN, 0);
	KT_EXPECT_EQ(ic->ic_state, IEEE80211_S_RUN);
	const uint8_t *bssid = ic->ic_bss->ni_bssid;
	uint8_t sta[6];
	test_mac(sta, 0x21);
	// Capabilities ESS, listen interval 10, the SSID "ap" and the four 11b rates: an acceptable
	// request, which the cases below reuse or alter.
	const uint8_t assoc[] = {0x01, 0x00, 10, 0, 0, 2, 'a', 'p', 1, 4, 0x82, 0x84, 0x8b, 0x96};
	// Association before authentication: a deauthentication, reason 9.
	feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_ASSOC_REQ, sta, bssid, bssid, assoc, sizeof(assoc)));
	KT_EXPECT_EQ(test_last_fc0, IEEE80211_FC0_SUBTYPE_DEAUTH);
	KT_EXPECT_EQ(resp16(24), 9u);
	KT_EXPECT_EQ(ic->ic_stats.is_rx_assoc_notauth, 1u);

	const uint8_t auth1[6] = {0, 0, 1, 0, 0, 0};
	feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_AUTH, sta, bssid, bssid, auth1, 6));
	KT_EXPECT_EQ(test_last_fc0, IEEE80211_FC0_SUBTYPE_AUTH);
	KT_EXPECT_EQ(resp16(24), 0u);	// open system, as asked
	KT_EXPECT_EQ(resp16(26), 2u);
	KT_EXPECT_EQ(resp16(28), 0u);
	struct ieee80211_node *ni = ieee80211_find_node(&ic->ic_sta, sta);
	KT_ASSERT(ni != nullptr);
	// The node is found after feed has given back its own reference, so the authentication itself
	// keeps the station in the table.
	KT_EXPECT((ni->ni_flags & (IEEE80211_NODE_AUTH | IEEE80211_NODE_AREF)) ==
	    (IEEE80211_NODE_AUTH | IEEE80211_NODE_AREF));
	ieee80211_free_node(ni);

	// Capability without ESS: status 10.
	uint8_t noess[sizeof(assoc)];
	memcpy(noess, assoc, sizeof(assoc));
	noess[0] = 0;
	feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_ASSOC_REQ, sta, bssid, bssid, noess, sizeof(noess)));
	KT_EXPECT_EQ(test_last_fc0, IEEE80211_FC0_SUBTYPE_ASSOC_RESP);
	KT_EXPECT_EQ(resp16(26), 10u);
	// A refused association also removes the station, which is why it has to authenticate again
	// before the next request.
	KT_EXPECT_EQ(ieee80211_find_node(&ic->ic_sta, sta), nullptr);

	// Authenticated again, then associated: status 0 and identifier 1.
	feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_AUTH, sta, bssid, bssid, auth1, 6));
	feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_ASSOC_REQ, sta, bssid, bssid, assoc, sizeof(assoc)));
	KT_EXPECT_EQ(test_last_fc0, IEEE80211_FC0_SUBTYPE_ASSOC_RESP);
	KT_EXPECT_EQ(resp16(26), 0u);
	// The identifier is 1 with the two top bits set, as it is sent on the air.
	KT_EXPECT_EQ(resp16(28), 0xc001u);
	KT_EXPECT_EQ(ic->ic_sta_assoc, 1);

	// Configured for WPA, a request without the element: reason 11.
	ic->ic_flags |= IEEE80211_F_WPA1;
	// A second address is used because the first station was associated before WPA was switched
	// on.
	uint8_t sta2[6];
	test_mac(sta2, 0x22);
	feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_AUTH, sta2, bssid, bssid, auth1, 6));
	feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_ASSOC_REQ, sta2, bssid, bssid, assoc, sizeof(assoc)));
	KT_EXPECT_EQ(test_last_fc0, IEEE80211_FC0_SUBTYPE_DEAUTH);
	KT_EXPECT_EQ(resp16(24), 11u);
	KT_EXPECT_EQ(ic->ic_stats.is_rx_assoc_badwpaie, 1u);

	// With a WPA element offering only CCMP, CCMP is chosen.
	uint8_t wpa_assoc[64];
	memcpy(wpa_assoc, assoc, sizeof(assoc));
	// After the OUI and type come version 1, group cipher TKIP, one pairwise cipher (4, CCMP) and
	// one key management method (2, PSK). The lengths add up to the announced 22: 4 + 2 + 4 + 2 +
	// 4 + 2 + 4.
	const uint8_t wpa_ie[] = {221, 22, 0x00, 0x50, 0xf2, 1, 1, 0, 0x00, 0x50, 0xf2, 2, 1, 0,
	    0x00, 0x50, 0xf2, 4, 1, 0, 0x00, 0x50, 0xf2, 2};
	memcpy(wpa_assoc + sizeof(assoc), wpa_ie, sizeof(wpa_ie));
	// The deauthentication above took away this station's authentication, so it starts over.
	feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_AUTH, sta2, bssid, bssid, auth1, 6));
	feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_ASSOC_REQ, sta2, bssid, bssid, wpa_assoc,
	    (int)(sizeof(assoc) + sizeof(wpa_ie))));
	KT_EXPECT_EQ(test_last_fc0, IEEE80211_FC0_SUBTYPE_ASSOC_RESP);
	KT_EXPECT_EQ(resp16(26), 0u);
	ni = ieee80211_find_node(&ic->ic_sta, sta2);
	KT_ASSERT(ni != nullptr);
	KT_EXPECT_EQ(ni->ni_rsn.rsn_ucastcipher, IEEE80211_CIPHER_AES_CCM);
	KT_EXPECT_EQ(ni->ni_rsn.rsn_keymgmt, WPA_ASE_8021X_PSK);
	KT_EXPECT(ni->ni_wpa_ie != nullptr);
	ieee80211_free_node(ni);

	// Countermeasures: a refusal answering the frame's sequence.
	ic->ic_flags |= IEEE80211_F_COUNTERM;
	// The same frame was answered with status 0 a moment ago. Only the flag differs, and the
	// refusal still carries sequence 2.
	feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_AUTH, sta2, bssid, bssid, auth1, 6));
	KT_EXPECT_EQ(resp16(26), 2u);
	KT_EXPECT_EQ(resp16(28), 1u);
	KT_EXPECT_EQ(ic->ic_stats.is_rx_auth_countermeasures, 1u);
}

KTEST(ieee80211_recv_mgmt, shared_key_authentication_needs_the_answer_under_the_key)
{
	struct ieee80211com *ic = radio(IEEE80211_M_HOSTAP);
	ic->ic_des_chan = &ic->ic_channels[3];
	(*ic->ic_newstate)(ic, IEEE80211_S_SCAN, 0);
	// The mode is set on the BSS node after the access point has started, and the stations'
	// authentication frames are judged by it. shared1 asks for algorithm 1, shared key, with
	// sequence 1.
	ic->ic_bss->ni_authmode = IEEE80211_AUTH_SHARED;
	const uint8_t *bssid = ic->ic_bss->ni_bssid;
	uint8_t sta[6];
	test_mac(sta, 0x31);
	const uint8_t shared1[6] = {1, 0, 1, 0, 0, 0};
	// Privacy off: status 13.
	feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_AUTH, sta, bssid, bssid, shared1, 6));
	KT_EXPECT_EQ(resp16(26), 2u);
	KT_EXPECT_EQ(resp16(28), 13u);

	ic->ic_flags |= IEEE80211_F_PRIVACY;
	struct ieee80211_key *k = &ic->ic_crypto.cs_nw_keys[0];
	// The order matters: the cipher is attached to the key slot first, then the length and the
	// bytes are filled in, and only then is the finished key set. Five bytes make a 40-bit WEP
	// key. Slot 0 becomes the default transmit key afterwards.
	KT_EXPECT_EQ(ieee80211_crypto_newkey(ic, IEEE80211_CIPHER_WEP, 3, k), 1);
	k->wk_keylen = 5;
	memcpy(k->wk_key, "abcde", 5);
	KT_EXPECT_EQ(ieee80211_crypto_setkey(ic, k, ic->ic_myaddr), 1);
	ic->ic_crypto.cs_def_txkey = 0;
	// Sequence 1: sequence 2 with the challenge.
	feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_AUTH, sta, bssid, bssid, shared1, 6));
	KT_EXPECT_EQ(resp16(26), 2u);
	KT_EXPECT_EQ(resp16(28), 0u);
	// 24 header bytes, 6 fixed ones, and a challenge element of id, length and 128 bytes of text.
	// It is asserted because the copy below reads all 130 bytes of the element.
	KT_ASSERT(test_last_len == 24 + 6 + 130);
	uint8_t challenge[130];
	memcpy(challenge, test_last_frame + 30, sizeof(challenge));

	uint8_t answer[6 + 130] = {1, 0, 3, 0, 0, 0};
	memcpy(answer + 6, challenge, sizeof(challenge));
	// The right text in clear: status 15.
	feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_AUTH, sta, bssid, bssid, answer, sizeof(answer)));
	// A refusal of frame 3 is still sent as frame 4, so only the status tells it from a success.
	KT_EXPECT_EQ(resp16(26), 4u);
	KT_EXPECT_EQ(resp16(28), 15u);

	// Answers without a whole challenge of 128 bytes: status 15, each
	// counted.
	static const struct {
		int len;	// bytes after the fixed six
		uint8_t elen;	// the challenge element's length byte
	} shorts[] = {{0, 0}, {1, 0}, {2 + 127, 127}, {2 + 129, 129}, {2 + 127, 128}};
	// Nothing at all, an id without its length, whole elements of 127 and 129 bytes, and one that
	// says 128 with only 127 behind it. The longest row uses 6 + 131 = 137 of the 138 bytes in a.
	for (const auto &c : shorts) {
		uint8_t a[6 + 2 + 130];
		memset(a, 0x5a, sizeof(a));
		memcpy(a, answer, sizeof(answer));
		a[6] = 16;	// challenge text
		a[7] = c.elen;
		// The counter is compared as a difference because all rows share one radio. Clearing
		// test_last_fc0 proves that each row got a new answer, since the refusals look alike.
		const uint32_t bad = ic->ic_stats.is_rx_bad_auth;
		test_last_fc0 = 0;
		feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_AUTH, sta, bssid, bssid, a, 6 + c.len));
		KT_EXPECT_EQ(test_last_fc0, IEEE80211_FC0_SUBTYPE_AUTH);
		KT_EXPECT_EQ(resp16(26), 4u);
		KT_EXPECT_EQ(resp16(28), 15u);
		KT_EXPECT_EQ(ic->ic_stats.is_rx_bad_auth - bad, 1u);
	}

	// The wrong text under the key: status 15.
	auto protected_answer = [&](uint8_t flip) {
		uint8_t a[sizeof(answer)];
		memcpy(a, answer, sizeof(a));
		// The text starts at byte 8, after the six fixed bytes, the id and the length, so this
		// alters one byte inside it. A flip of 0 leaves the right answer.
		a[10] ^= flip;
		struct mbuf *m = mgmt(IEEE80211_FC0_SUBTYPE_AUTH, sta, bssid, bssid, a, sizeof(a));
		// feed cannot be used here, because the frame has to be encrypted between the node lookup
		// and the input. The encapsulation must return k, the default key set above.
		struct ieee80211_node *ni = ieee80211_find_rxnode(ic, mtod(m, struct ieee80211_frame *));
		KT_EXPECT(ieee80211_crypto_encap(ic, ni, m) == k);
		// The frame start is taken again because the encapsulation may have moved it. The
		// protected bit tells the input to decrypt the body before reading the answer.
		mtod(m, uint8_t *)[1] |= IEEE80211_FC1_WEP;
		ieee80211_input(ic, m, ni, 40, 0);
		ieee80211_free_node(ni);
	};
	// A wrong answer does not use up the challenge: the right text sent next is accepted without a
	// new frame 1.
	protected_answer(0x01);
	KT_EXPECT_EQ(resp16(26), 4u);
	KT_EXPECT_EQ(resp16(28), 15u);
	// The right text under the key: sequence 4, status 0, authorized.
	protected_answer(0);
	KT_EXPECT_EQ(resp16(26), 4u);
	KT_EXPECT_EQ(resp16(28), 0u);
	struct ieee80211_node *ni = ieee80211_find_node(&ic->ic_sta, sta);
	KT_ASSERT(ni != nullptr);
	KT_EXPECT((ni->ni_flags & IEEE80211_NODE_AUTH) != 0);
	ieee80211_free_node(ni);
}

KTEST(ieee80211_recv_mgmt, probe_requests_are_answered_for_our_ssid)
{
	struct ieee80211com *ic = radio(IEEE80211_M_HOSTAP);
	ic->ic_des_chan = &ic->ic_channels[3];
	ic->ic_des_esslen = 2;
	memcpy(ic->ic_des_essid, "ap", 2);
	(*ic->ic_newstate)(ic, IEEE80211_S_SCAN, 0);
	uint8_t sta[6];
	test_mac(sta, 0x41);
	// An empty SSID asks for any network and is answered, as is our own name; another name is not.
	// With the SSID hidden even the empty request gets no answer, so the name is not given away.
	const struct {
		uint8_t body[12];
		int len;
		bool hidden;
		bool answered;
	} cases[] = {
		{{0, 0, 1, 4, 0x82, 0x84, 0x8b, 0x96}, 8, false, true},
		{{0, 2, 'a', 'p', 1, 4, 0x82, 0x84, 0x8b, 0x96}, 10, false, true},
		{{0, 2, 'x', 'y', 1, 4, 0x82, 0x84, 0x8b, 0x96}, 10, false, false},
		{{0, 0, 1, 4, 0x82, 0x84, 0x8b, 0x96}, 8, true, false},
		{{0, 0}, 2, false, false},
	};
	for (const auto &c : cases) {
		if (c.hidden)
			ic->ic_flags |= IEEE80211_F_HIDESSID;
		test_mgtq_frames = 0;
		feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_PROBE_REQ, sta, ic->ic_ifp->if_broadcastaddr,
		    ic->ic_ifp->if_broadcastaddr, c.body, c.len));
		KT_EXPECT_EQ(test_mgtq_frames, c.answered ? 1 : 0);
		if (c.answered)
			KT_EXPECT_EQ(test_last_fc0, IEEE80211_FC0_SUBTYPE_PROBE_RESP);
	}
	// The temporary nodes went with their answers.
	KT_EXPECT_EQ(ieee80211_find_node(&ic->ic_sta, sta), nullptr);
}

KTEST(ieee80211_recv_mgmt, joins_leaves_and_scans_are_noticed)
{
	struct ieee80211com *ic = radio(IEEE80211_M_STA);
	ic->ic_des_chan = &ic->ic_channels[6];
	(*ic->ic_newstate)(ic, IEEE80211_S_SCAN, 1);
	uint8_t body[64];
	int len = beacon_body(body, 100, 6, nullptr, 0);
	feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_BEACON, ap_mac, ic->ic_ifp->if_broadcastaddr, ap_mac,
	    body, len));
	// Cleared only now, so the finished scan is the first notice and the join the second. The scan
	// notice brings no data, the join the access point's six address bytes.
	test_nnotices = 0;
	ieee80211_next_scan(ic);
	KT_ASSERT(test_nnotices == 1);
	KT_EXPECT_EQ(test_notices[0].what, 105);
	KT_EXPECT_EQ(test_notices[0].len, 0);
	const uint8_t auth2[6] = {0, 0, 2, 0, 0, 0};
	feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_AUTH, ap_mac, ic->ic_myaddr, ap_mac, auth2, 6));
	const uint8_t resp[] = {0x01, 0x00, 0, 0, 0x01, 0xc0, 1, 4, 0x82, 0x84, 0x8b, 0x96};
	feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_ASSOC_RESP, ap_mac, ic->ic_myaddr, ap_mac, resp,
	    sizeof(resp)));
	KT_ASSERT(test_nnotices == 2);
	KT_EXPECT_EQ(test_notices[1].what, 100);
	KT_EXPECT_EQ(test_notices[1].len, 6);
	KT_EXPECT_EQ(memcmp(test_notices[1].data, ap_mac, 6), 0);
	const uint8_t reason[2] = {3, 0};
	feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_DEAUTH, ap_mac, ic->ic_myaddr, ap_mac, reason, 2));
	KT_ASSERT(test_nnotices == 3);
	KT_EXPECT_EQ(test_notices[2].what, 102);

	// An access point's stations: joined, rejoined, left.
	struct ieee80211com *ap = radio(IEEE80211_M_HOSTAP);
	test_nnotices = 0;
	uint8_t sta[6];
	test_mac(sta, 0x51);
	// The node is put into the table directly, without any frames. Joining it twice shows that the
	// kind of notice follows the subtype passed: 103 for an association, 108 for a reassociation,
	// and 104 when it leaves.
	struct ieee80211_node *ni = ieee80211_dup_bss(&ap->ic_sta, sta);
	ieee80211_node_join(ap, ni, IEEE80211_FC0_SUBTYPE_ASSOC_RESP);
	ieee80211_node_join(ap, ni, IEEE80211_FC0_SUBTYPE_REASSOC_RESP);
	ieee80211_node_leave(ap, ni);
	const int want[3] = {103, 108, 104};
	KT_ASSERT(test_nnotices == 3);
	for (int i = 0; i < 3; i++) {
		KT_EXPECT_EQ(test_notices[i].what, want[i]);
		KT_EXPECT_EQ(memcmp(test_notices[i].data, sta, 6), 0);
	}
}

KTEST(ieee80211_recv_mgmt, element_discards_name_the_element_under_its_own_debug_class)
{
	// The first three rows set the element class, the last two only the input class, with the same
	// kinds of element as rows one and two. The whole console text is compared, so any further
	// line would fail the row as well.
	const struct {
		uint32_t debug;
		uint8_t extra[4];
		int elen;
		const char *line;
	} cases[] = {
		{IEEE80211_MSG_ELEMID, {42, 2, 0, 0}, 4,
		    "[tw0:02:00:00:00:00:01] discard ERP information element, bad len 2\n"},
		{IEEE80211_MSG_ELEMID, {200, 1, 0}, 3,
		    "[tw0:02:00:00:00:00:01] discard unhandled information element, id 200, len 1\n"},
		{IEEE80211_MSG_ELEMID, {7, 9, 'X', 'X'}, 4,
		    "[tw0:02:00:00:00:00:01] discard beacon frame, ie past end of frame\n"},
		{IEEE80211_MSG_INPUT, {42, 2, 0, 0}, 4, ""},
		{IEEE80211_MSG_INPUT, {200, 1, 0}, 3, ""},
	};
	for (const auto &c : cases) {
		struct ieee80211com *ic = radio(IEEE80211_M_STA);
		ic->ic_flags |= IEEE80211_F_SCAN;
		ic->ic_curchan = &ic->ic_channels[6];
		ic->ic_debug = c.debug;
		uint8_t body[64];
		int len = beacon_body(body, 100, 6, c.extra, c.elen);
		test_console_reset();
		feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_BEACON, ap_mac, ic->ic_ifp->if_broadcastaddr, ap_mac,
		    body, len));
		KT_EXPECT_STREQ(test_console(), c.line);
		// Switched off again before the detach, so that taking the radio down prints nothing.
		ic->ic_debug = 0;
		ieee80211_ifdetach(ic);
	}
}

KTEST(ieee80211_recv_mgmt, messages_name_the_frames_bssid)
{
	// Addresses 1, 2 and 3 at bytes 4, 10 and 16 of the header.
	const uint8_t a1[6] = {0x02, 0, 0, 0, 0, 0xa1}, a2[6] = {0x02, 0, 0, 0, 0, 0xa2},
	    a3[6] = {0x02, 0, 0, 0, 0, 0xa3};
	const struct {
		enum ieee80211_opmode mode;
		uint8_t fc0, fc1;
		// The offset at which the BSSID is expected. It is address 1 in frames to an access point,
		// PS-Poll included, address 2 in what a station hears from one, and address 3 in ad hoc
		// data and in management frames at an access point.
		int at;
	} cases[] = {
		{IEEE80211_M_STA, IEEE80211_FC0_TYPE_DATA, IEEE80211_FC1_DIR_FROMDS, 10},
		{IEEE80211_M_STA, IEEE80211_FC0_TYPE_MGT, IEEE80211_FC1_DIR_NODS, 10},
		{IEEE80211_M_HOSTAP, IEEE80211_FC0_TYPE_DATA, IEEE80211_FC1_DIR_TODS, 4},
		{IEEE80211_M_HOSTAP, IEEE80211_FC0_TYPE_MGT, IEEE80211_FC1_DIR_NODS, 16},
		{IEEE80211_M_HOSTAP, IEEE80211_FC0_TYPE_CTL | IEEE80211_FC0_SUBTYPE_PS_POLL,
		    IEEE80211_FC1_DIR_NODS, 4},
		{IEEE80211_M_IBSS, IEEE80211_FC0_TYPE_DATA, IEEE80211_FC1_DIR_NODS, 16},
	};
	for (const auto &c : cases) {
		struct ieee80211com *ic = radio(c.mode);
		struct ieee80211_frame wh;
		memset(&wh, 0, sizeof(wh));
		wh.i_fc[0] = c.fc0;
		wh.i_fc[1] = c.fc1;
		memcpy(wh.i_addr1, a1, 6);
		memcpy(wh.i_addr2, a2, 6);
		memcpy(wh.i_addr3, a3, 6);
		const uint8_t *bssid = (const uint8_t *)&wh + c.at;
		// The pointers themselves are compared: the result points into the header passed in and is
		// not a copy, so it lives only as long as the frame.
		KT_EXPECT(ieee80211_getbssid(ic, &wh) == bssid);
		char want[160];
		test_console_reset();
		ieee80211_note_frame(ic, &wh, "seen %d", 3);
		// The expected text is built after the call, because ether_sprintf returns a buffer that
		// it reuses and the message code may need it too.
		snprintf(want, sizeof(want), "tw0: [%s] seen 3\n", ether_sprintf(bssid));
		KT_EXPECT_STREQ(test_console(), want);
		test_console_reset();
		ieee80211_discard_frame(ic, &wh, nullptr, "%s", "why");
		snprintf(want, sizeof(want), "[tw0:%s] discard frame, why\n", ether_sprintf(bssid));
		KT_EXPECT_STREQ(test_console(), want);
		ieee80211_ifdetach(ic);
	}
	struct ieee80211com *ic = radio(IEEE80211_M_STA);
	test_console_reset();
	ieee80211_discard_mac(ic, a3, "auth", "reason %u", 7u);
	// Without a kind the message says just "discard frame", with no gap where the name would
	// stand.
	ieee80211_discard_mac(ic, a3, nullptr, "%s", "no kind");
	KT_EXPECT_STREQ(test_console(),
	    "[tw0:02:00:00:00:00:a3] discard auth frame, reason 7\n"
	    "[tw0:02:00:00:00:00:a3] discard frame, no kind\n");
	ieee80211_ifdetach(ic);
}

KTEST(ieee80211_recv_mgmt, beacon_discards_follow_their_debug_classes)
{
	// The scan sits on channel 6. Channel 7 is valid but not the one listened on, which is
	// reported under the input class alone. Channel 200 and an interval of 20 are faults of the
	// beacon itself and are reported under either the input or the element class, but not under
	// WME.
	const struct {
		uint32_t debug;
		uint16_t bintval;
		u_int chan;
		const char *line;
	} cases[] = {
		{IEEE80211_MSG_INPUT, 100, 7,
		    "[tw0:02:00:00:00:00:01] discard beacon frame, "
		    "for off-channel 7\n"},
		{IEEE80211_MSG_ELEMID, 100, 7, ""},
		{IEEE80211_MSG_INPUT, 100, 200,
		    "[tw0:02:00:00:00:00:01] discard beacon frame, "
		    "invalid channel 200\n"},
		{IEEE80211_MSG_ELEMID, 100, 200,
		    "[tw0:02:00:00:00:00:01] discard beacon frame, "
		    "invalid channel 200\n"},
		{IEEE80211_MSG_INPUT, 20, 6,
		    "[tw0:02:00:00:00:00:01] discard beacon frame, "
		    "bogus beacon interval\n"},
		{IEEE80211_MSG_ELEMID, 20, 6,
		    "[tw0:02:00:00:00:00:01] discard beacon frame, "
		    "bogus beacon interval\n"},
		{IEEE80211_MSG_WME, 20, 6, ""},
	};
	for (const auto &c : cases) {
		struct ieee80211com *ic = radio(IEEE80211_M_STA);
		ic->ic_flags |= IEEE80211_F_SCAN;
		ic->ic_curchan = &ic->ic_channels[6];
		ic->ic_debug = c.debug;
		uint8_t body[64];
		int len = beacon_body(body, c.bintval, c.chan, nullptr, 0);
		test_console_reset();
		feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_BEACON, ap_mac, ic->ic_ifp->if_broadcastaddr, ap_mac,
		    body, len));
		KT_EXPECT_STREQ(test_console(), c.line);
		ic->ic_debug = 0;
		ieee80211_ifdetach(ic);
	}
}

KTEST(ieee80211_recv_mgmt, a_neighbour_made_on_transmit_is_filled_from_its_first_beacon)
{
	struct ieee80211com *ic = radio(IEEE80211_M_IBSS);
	ic->ic_curchan = &ic->ic_channels[6];
	// A node made for sending has only its address and no capabilities yet. The reference taken
	// here is held over both beacons, so the checks read the same node.
	struct ieee80211_node *ni = ieee80211_fakeup_adhoc_node(&ic->ic_sta, ap_mac);
	KT_ASSERT(ni != nullptr);
	KT_ASSERT_EQ(ni->ni_capinfo, 0);
	// Only the first beacon fills the record; later ones bring the timestamp.
	const struct {
		uint16_t bintval;
		uint8_t tstamp0;
	} beacons[] = {{100, 0x11}, {200, 0x22}};
	for (const auto &b : beacons) {
		uint8_t body[64];
		int len = beacon_body(body, b.bintval, 6, nullptr, 0);
		// beacon_body writes a zero timestamp and the ESS capability; both are replaced, since the
		// neighbour belongs to an ad hoc network.
		body[0] = b.tstamp0;
		body[10] = IEEE80211_CAPINFO_IBSS;
		feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_BEACON, ap_mac, ic->ic_ifp->if_broadcastaddr,
		    ap_mac, body, len));
		KT_EXPECT_EQ(ni->ni_tstamp.data[0], b.tstamp0);
	}
	KT_EXPECT_EQ(ni->ni_capinfo, IEEE80211_CAPINFO_IBSS);
	// The second beacon said 200, but the value of the first one stands. Its timestamp, checked in
	// the loop, was taken over all the same.
	KT_EXPECT_EQ(ni->ni_intval, 100);
	KT_EXPECT_EQ(ni->ni_esslen, 3);
	KT_EXPECT_EQ(memcmp(ni->ni_essid, "net", 3), 0);
	KT_EXPECT_EQ(ni->ni_rates.rs_nrates, 4);
	ieee80211_free_node(ni);
	ieee80211_ifdetach(ic);
}

namespace {

// The single address the policy turns away. A test fills it in before sending anything.
uint8_t acl_refused[6];

// A non-zero result means admitted. memcmp gives 0 only for the refused address, so every other
// station passes.
int
acl_check(struct ieee80211com *, const uint8_t mac[IEEE80211_ADDR_LEN])
{
	return memcmp(mac, acl_refused, IEEE80211_ADDR_LEN) != 0;
}

// Only the name and the check are provided; the two hooks between them are null.
const struct ieee80211_aclator test_acl = {"test", nullptr, nullptr, acl_check};

} // namespace

KTEST(ieee80211_recv_mgmt, the_access_control_policy_refuses_authentication_first)
{
	struct ieee80211com *ic = radio(IEEE80211_M_HOSTAP);
	ic->ic_des_chan = &ic->ic_channels[3];
	(*ic->ic_newstate)(ic, IEEE80211_S_SCAN, 0);
	KT_EXPECT_EQ(ic->ic_state, IEEE80211_S_RUN);
	ic->ic_acl = &test_acl;
	const uint8_t *bssid = ic->ic_bss->ni_bssid;
	uint8_t sta[6], other[6];
	test_mac(sta, 0x51);
	test_mac(other, 0x52);
	memcpy(acl_refused, sta, 6);
	const uint8_t auth1[6] = {0, 0, 1, 0, 0, 0};
	// Refused before the countermeasures are looked at: sequence 2, status 1.
	ic->ic_flags |= IEEE80211_F_COUNTERM;
	ic->ic_debug = IEEE80211_MSG_ACL;
	test_console_reset();
	feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_AUTH, sta, bssid, bssid, auth1, 6));
	char want[96];
	// The message names the BSSID and not the refused station, because it is built from the
	// frame's header.
	snprintf(want, sizeof(want), "[tw0:%s] discard auth frame, disallowed by ACL\n",
	    ether_sprintf(bssid));
	KT_EXPECT_STREQ(test_console(), want);
	KT_EXPECT_EQ(test_last_fc0, IEEE80211_FC0_SUBTYPE_AUTH);
	KT_EXPECT_EQ(resp16(26), 2u);
	KT_EXPECT_EQ(resp16(28), 1u);
	KT_EXPECT_EQ(ic->ic_stats.is_rx_acl, 1u);
	KT_EXPECT_EQ(ic->ic_stats.is_rx_auth_countermeasures, 0u);
	KT_EXPECT_EQ(ieee80211_find_node(&ic->ic_sta, sta), nullptr);
	// The countermeasures have to be off before the second station tries, or it would be refused
	// although the policy admits it.
	ic->ic_flags &= ~IEEE80211_F_COUNTERM;
	ic->ic_debug = 0;
	// An allowed station authenticates.
	feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_AUTH, other, bssid, bssid, auth1, 6));
	KT_EXPECT_EQ(resp16(26), 2u);
	KT_EXPECT_EQ(resp16(28), 0u);
	KT_EXPECT_EQ(ic->ic_stats.is_rx_acl, 1u);
	struct ieee80211_node *ni = ieee80211_find_node(&ic->ic_sta, other);
	KT_ASSERT(ni != nullptr);
	ieee80211_free_node(ni);
	// Taken out again so that the radio does not keep pointing to this test's policy.
	ic->ic_acl = nullptr;
}

KTEST(ieee80211_recv_mgmt, association_request_elements_are_bounded_in_order)
{
	struct ieee80211com *ic = radio(IEEE80211_M_HOSTAP);
	ic->ic_des_chan = &ic->ic_channels[3];
	ic->ic_des_esslen = 2;
	memcpy(ic->ic_des_essid, "ap", 2);
	(*ic->ic_newstate)(ic, IEEE80211_S_SCAN, 0);
	KT_EXPECT_EQ(ic->ic_state, IEEE80211_S_RUN);
	const uint8_t *bssid = ic->ic_bss->ni_bssid;
	uint8_t sta[6];
	test_mac(sta, 0x61);
	const uint8_t basic[4] = {0x82, 0x84, 0x8b, 0x96};
	enum { MISSING, TOOBIG, MISMATCH, NOTAUTH };
	// The rates are checked before the SSID: row 2 has 16 rates and no SSID and is reported for
	// its rates. Sound elements lead on to the next check, and as this station never
	// authenticated, the last two rows end there. An SSID of length 0 counts as a match.
	const struct {
		int nrates;	// -1: no rates element
		int nssid;	// -1: no SSID element; the SSID is "ap", else x's
		int counted;
		const char *line;	// after "[sta] discard assoc_req frame, "
	} cases[] = {
		{-1, 2, MISSING, "no rates"},
		{16, -1, TOOBIG, "bad rates len 16"},
		{15, -1, MISSING, "no ssid"},
		{15, 33, TOOBIG, "bad ssid len 33"},
		{4, 32, MISMATCH, "ssid mismatch: \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\""},
		{15, 1, MISMATCH, "ssid mismatch: \"x\""},
		{15, 2, NOTAUTH, nullptr},
		{4, 0, NOTAUTH, nullptr},
	};
	for (const auto &c : cases) {
		uint8_t body[96] = {0x01, 0x00, 10, 0};
		int len = 4;
		if (c.nssid >= 0) {
			body[len++] = 0;	// SSID
			body[len++] = (uint8_t)c.nssid;
			for (int i = 0; i < c.nssid; i++)
				body[len++] = c.nssid == 2 ? "ap"[i] : 'x';
		}
		if (c.nrates >= 0) {
			body[len++] = 1;	// rates
			body[len++] = (uint8_t)c.nrates;
			for (int i = 0; i < c.nrates; i++)
				body[len++] = i < 4 ? basic[i] : 0x0c;
		}
		// All rows use the same radio, so its counters are cleared each time and can be compared
		// with 0 or 1.
		memset(&ic->ic_stats, 0, sizeof(ic->ic_stats));
		ic->ic_debug = IEEE80211_MSG_ELEMID | IEEE80211_MSG_INPUT;
		test_console_reset();
		feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_ASSOC_REQ, sta, bssid, bssid, body, len));
		ic->ic_debug = 0;
		KT_EXPECT_EQ(ic->ic_stats.is_rx_elem_missing, c.counted == MISSING ? 1u : 0u);
		KT_EXPECT_EQ(ic->ic_stats.is_rx_elem_toobig, c.counted == TOOBIG ? 1u : 0u);
		KT_EXPECT_EQ(ic->ic_stats.is_rx_ssidmismatch, c.counted == MISMATCH ? 1u : 0u);
		KT_EXPECT_EQ(ic->ic_stats.is_rx_assoc_notauth, c.counted == NOTAUTH ? 1u : 0u);
		if (c.line != nullptr) {
			char want[160];
			// A name mismatch is reported with the station's address and no interface name, the
			// other faults with the interface and the BSSID.
			if (c.counted == MISMATCH)
				snprintf(want, sizeof(want), "[%s] discard assoc_req frame, %s\n",
				    ether_sprintf(sta), c.line);
			else
				snprintf(want, sizeof(want), "[tw0:%s] discard assoc_req frame, %s\n",
				    ether_sprintf(bssid), c.line);
			KT_EXPECT_STREQ(test_console(), want);
		}
	}
}

KTEST(ieee80211_recv_mgmt, an_unusable_probe_rate_set_is_reported_under_the_rate_class)
{
	struct ieee80211com *ic = radio(IEEE80211_M_HOSTAP);
	ic->ic_des_chan = &ic->ic_channels[3];
	(*ic->ic_newstate)(ic, IEEE80211_S_SCAN, 0);
	KT_EXPECT_EQ(ic->ic_state, IEEE80211_S_RUN);
	uint8_t sta[6];
	test_mac(sta, 0x71);
	// A basic rate the radio lacks: no answer.
	const uint8_t body[] = {0, 0, 1, 1, 0x81};
	// Both rows get no answer on the air. They differ only in whether the reason is printed, which
	// happens under the rate class and under none of the three others.
	const struct {
		uint32_t debug;
		bool printed;
	} cases[] = {
		{IEEE80211_MSG_XRATE, true},
		{IEEE80211_MSG_ELEMID | IEEE80211_MSG_INPUT | IEEE80211_MSG_ASSOC, false},
	};
	for (const auto &c : cases) {
		ic->ic_debug = c.debug;
		test_mgtq_frames = 0;
		test_console_reset();
		feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_PROBE_REQ, sta, ic->ic_ifp->if_broadcastaddr,
		    ic->ic_ifp->if_broadcastaddr, body, sizeof(body)));
		ic->ic_debug = 0;
		KT_EXPECT_EQ(test_mgtq_frames, 0);
		KT_EXPECT_EQ(strstr(test_console(), "recv'd rate set invalid") != nullptr, c.printed);
	}
}

// An access point under RSN (or WPA alone) reads a station's RSN element
// field by field: the version, the group cipher's selector with its OUI,
// a pairwise and a key management list each one byte short of its count,
// and the capabilities taken when both of their bytes are there. A refusal
// is a deauthentication with reason 13.
KTEST(ieee80211_recv_mgmt, an_rsn_element_is_read_to_its_last_byte)
{
	struct ieee80211com *ic = radio(IEEE80211_M_HOSTAP);
	ic->ic_des_chan = &ic->ic_channels[3];
	ic->ic_des_esslen = 2;
	memcpy(ic->ic_des_essid, "ap", 2);
	(*ic->ic_newstate)(ic, IEEE80211_S_SCAN, 0);
	KT_ASSERT_EQ(ic->ic_state, IEEE80211_S_RUN);
	// These are the access point's own demands: CCMP for group and pairwise traffic and PSK as key
	// management. The capabilities 0x0040 differ from the 0x000c in the station's element, so the
	// node's value later shows whether the element's field was read.
	struct ieee80211_rsnparms *brsn = &ic->ic_bss->ni_rsn;
	brsn->rsn_mcastcipher = IEEE80211_CIPHER_AES_CCM;
	brsn->rsn_mcastkeylen = 16;
	brsn->rsn_ucastcipherset = 1 << IEEE80211_CIPHER_AES_CCM;
	brsn->rsn_keymgmtset = WPA_ASE_8021X_PSK;
	brsn->rsn_caps = 0x0040;
	const uint8_t *bssid = ic->ic_bss->ni_bssid;
	const uint8_t assoc[] = {0x01, 0x00, 10, 0, 0, 2, 'a', 'p', 1, 4, 0x82, 0x84, 0x8b, 0x96};
	const uint8_t auth1[6] = {0, 0, 1, 0, 0, 0};
	// Version, group CCMP, one pairwise CCMP, one key management PSK,
	// capabilities 0x000c.
	const uint8_t full[] = {1, 0, 0x00, 0x0f, 0xac, 4, 1, 0, 0x00, 0x0f, 0xac, 4, 1, 0,
	    0x00, 0x0f, 0xac, 2, 0x0c, 0x00};
	// Offsets in full: version 0, group selector 2 to 5, pairwise count 6, pairwise selector 8 to
	// 11, key management count 12, its selector 14 to 17, capabilities 18 and 19. So 17 bytes cut
	// off the end of the PSK selector and 19 leave half of the capabilities, which then stay at
	// 0x0040. Edits at 4 and 10 spoil an OUI; an edit at 17 changes PSK into 802.1X.
	static const struct {
		uint32_t flags;
		int len;		// bytes of full[] in the element
		int edit, to;		// full[edit] = to, when edit >= 0
		bool taken;
		uint16_t caps;
		uint8_t kmset;		// key management allowed; 0: PSK alone
		uint32_t km;		// chosen
	} cases[] = {
	    {IEEE80211_F_WPA2, 20, -1, 0, true, 0x000c, 0, 0},
	    {IEEE80211_F_WPA2, 19, -1, 0, true, 0x0040, 0, 0},
	    {IEEE80211_F_WPA2, 18, -1, 0, true, 0x0040, 0, 0},
	    {IEEE80211_F_WPA2, 17, -1, 0, false, 0, 0, 0},
	    {IEEE80211_F_WPA2, 20, 0, 2, false, 0, 0, 0},
	    {IEEE80211_F_WPA2, 20, 4, 0xab, false, 0, 0, 0},
	    {IEEE80211_F_WPA2, 20, 10, 0xab, false, 0, 0, 0},
	    // Two pairwise ciphers said, one and three bytes there.
	    {IEEE80211_F_WPA2, 15, 6, 2, false, 0, 0, 0},
	    {IEEE80211_F_WPA1, 20, -1, 0, false, 0, 0, 0},
	    // 802.1X key management: refused where only PSK is allowed, taken
	    // where both are.
	    {IEEE80211_F_WPA2, 20, 17, 1, false, 0, 0, 0},
	    {IEEE80211_F_WPA2, 20, 17, 1, true, 0x000c,
		WPA_ASE_8021X_UNSPEC | WPA_ASE_8021X_PSK, WPA_ASE_8021X_UNSPEC},
	};
	uint8_t sta[6];
	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		const auto &c = cases[i];
		// Both bits are removed first so that each row runs under one protocol. Under WPA alone,
		// the complete RSN element is refused.
		ic->ic_flags = (ic->ic_flags & ~(IEEE80211_F_WPA1 | IEEE80211_F_WPA2)) | c.flags;
		// Every row gets its own station address, so nothing an earlier row left on a node can
		// affect the result.
		test_mac(sta, (int)(0x40 + i));
		brsn->rsn_keymgmtset = c.kmset != 0 ? c.kmset : (uint8_t)WPA_ASE_8021X_PSK;
		uint8_t body[64];
		memcpy(body, assoc, sizeof(assoc));
		int n = (int)sizeof(assoc);
		body[n++] = 48;	// RSN
		body[n++] = (uint8_t)c.len;
		// The whole array is copied whatever the row's length; the frame ends at n, after c.len
		// bytes of it.
		memcpy(body + n, full, sizeof(full));
		if (c.edit >= 0)
			body[n + c.edit] = (uint8_t)c.to;
		n += c.len;
		// What follows the element is not its own.
		body[n] = 0xdd;
		// The two bytes behind the element are overwritten, so a reader going one byte too far
		// would find 0xdd instead of the right continuation and give a different result.
		body[n + 1] = 0xdd;
		feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_AUTH, sta, bssid, bssid, auth1, 6));
		// The authentication was answered too; clearing the count here makes the one frame
		// expected below the answer to the association request.
		test_mgtq_frames = 0;
		feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_ASSOC_REQ, sta, bssid, bssid, body, n));
		KT_EXPECT_EQ(test_mgtq_frames, 1);
		struct ieee80211_node *ni = ieee80211_find_node(&ic->ic_sta, sta);
		if (!c.taken) {
			KT_EXPECT_EQ(test_last_fc0, IEEE80211_FC0_SUBTYPE_DEAUTH);
			KT_EXPECT_EQ(resp16(24), 13u);
			// A refused station may or may not still be in the table. If it is, it must not have
			// been given an identifier, and the reference has to go back.
			if (ni != nullptr) {
				KT_EXPECT_EQ(ni->ni_associd, 0);
				ieee80211_free_node(ni);
			}
			continue;
		}
		KT_EXPECT_EQ(test_last_fc0, IEEE80211_FC0_SUBTYPE_ASSOC_RESP);
		KT_EXPECT_EQ(resp16(26), 0u);
		KT_ASSERT(ni != nullptr);
		KT_EXPECT_EQ(ni->ni_rsn.rsn_ucastcipher, IEEE80211_CIPHER_AES_CCM);
		KT_EXPECT_EQ(ni->ni_rsn.rsn_keymgmt, c.km != 0 ? c.km : (uint32_t)WPA_ASE_8021X_PSK);
		KT_EXPECT_EQ(ni->ni_rsn.rsn_caps, c.caps);
		ieee80211_free_node(ni);
	}
}

// A station takes the access point's rates from the association
// response's rates and extended rates elements, not from the element
// behind them.
KTEST(ieee80211_recv_mgmt, an_association_response_gives_its_rates_and_extended_rates)
{
	struct ieee80211com *ic = radio(IEEE80211_M_STA);
	ic->ic_des_chan = &ic->ic_channels[6];
	(*ic->ic_newstate)(ic, IEEE80211_S_SCAN, 1);
	uint8_t body[64];
	int len = beacon_body(body, 100, 6, nullptr, 0);
	feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_BEACON, ap_mac, ic->ic_ifp->if_broadcastaddr, ap_mac,
	    body, len));
	ieee80211_next_scan(ic);
	const uint8_t auth2[6] = {0, 0, 2, 0, 0, 0};
	feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_AUTH, ap_mac, ic->ic_myaddr, ap_mac, auth2, 6));
	KT_ASSERT_EQ(ic->ic_state, IEEE80211_S_ASSOC);
	const uint8_t resp[] = {0x01, 0x00, 0, 0, 0x01, 0xc0, 1, 4, 0x82, 0x84, 0x8b, 0x96,
	    50, 4, 12, 24, 48, 96, 7, 4, 'X', 'X', ' ', 0x24};
	feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_ASSOC_RESP, ap_mac, ic->ic_myaddr, ap_mac, resp,
	    sizeof(resp)));
	KT_ASSERT_EQ(ic->ic_state, IEEE80211_S_RUN);
	const struct ieee80211_rateset *rs = &ic->ic_bss->ni_rates;
	// The two elements are merged and sorted: 12 from the extended rates comes before 22 from the
	// basic element. The basic bit is masked off in the comparison, so 0x8b counts as 11.
	const uint8_t want[] = {2, 4, 11, 12, 22, 24, 48, 96};
	KT_EXPECT_EQ(rs->rs_nrates, sizeof(want));
	// Bounded by both lengths, so that a set that came out too short fails the check above without
	// an overread here.
	for (size_t i = 0; i < sizeof(want) && i < rs->rs_nrates; i++)
		KT_EXPECT_EQ(rs->rs_rates[i] & IEEE80211_RATE_VAL, want[i]);
}

namespace {

// A station that heard the access point and was authenticated: waiting
// for its association response.
struct ieee80211com *
waiting_for_assoc_resp(void)
{
	struct ieee80211com *ic = radio(IEEE80211_M_STA);
	ic->ic_des_chan = &ic->ic_channels[6];
	(*ic->ic_newstate)(ic, IEEE80211_S_SCAN, 1);
	uint8_t body[64];
	int len = beacon_body(body, 100, 6, nullptr, 0);
	feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_BEACON, ap_mac, ic->ic_ifp->if_broadcastaddr, ap_mac,
	    body, len));
	// The beacon has to be in before the scan is ended, since this call chooses the access point
	// from what was heard.
	ieee80211_next_scan(ic);
	const uint8_t auth2[6] = {0, 0, 2, 0, 0, 0};
	feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_AUTH, ap_mac, ic->ic_myaddr, ap_mac, auth2, 6));
	KT_EXPECT_EQ(ic->ic_state, IEEE80211_S_ASSOC);
	return ic;
}

} // namespace

// Association responses the station cannot take, each counted where it
// belongs while the station waits on: one octet short of the fixed
// fields, a refusal, an element past the end, no rates, one rate too
// many; rates we can use none of send it back to scanning.
KTEST(ieee80211_recv_mgmt, unusable_association_responses_are_counted_by_cause)
{
	struct ieee80211com *ic = waiting_for_assoc_resp();
	struct ieee80211_stats *st = &ic->ic_stats;
	// A rates element with 16 rates, 2 to 32 in steps of 2, one more than the 15 a node can take.
	uint8_t many[2 + 16] = {1, 16};
	for (int i = 0; i < 16; i++)
		many[2 + i] = (uint8_t)(2 + 2 * i);
	const struct {
		uint8_t body[40];
		int len;
		// Points into the statistics of the radio attached above. That works because all rows use
		// this one radio, as the station stays in ASSOC after each of them.
		uint32_t *counter;
	} cases[] = {
		{{0x01, 0x00, 0, 0, 0x01}, 5, &st->is_rx_elem_toosmall},
		{{0x01, 0x00, 17, 0, 0x01, 0xc0, 1, 4, 0x82, 0x84, 0x8b, 0x96}, 12, &st->is_rx_auth_fail},
		{{0x01, 0x00, 0, 0, 0x01, 0xc0, 1, 5, 0x82, 0x84, 0x8b, 0x96}, 12,
		    &st->is_rx_elem_toosmall},
		{{0x01, 0x00, 0, 0, 0x01, 0xc0, 0, 3, 'n', 'e', 't'}, 11, &st->is_rx_elem_missing},
		{{0x01, 0x00, 0, 0, 0x01, 0xc0}, 6, &st->is_rx_elem_missing},
		{{0x01, 0x00, 0, 0, 0x01, 0xc0}, 6 + 18, &st->is_rx_elem_toobig},
	};
	for (const auto &c : cases) {
		uint8_t body[64];
		memcpy(body, c.body, sizeof(c.body));
		// The last row holds only its six fixed bytes; its oversized rates element is put in here,
		// which brings the length to 6 + 18.
		if (c.counter == &st->is_rx_elem_toobig)
			memcpy(body + 6, many, sizeof(many));
		const uint32_t before = *c.counter;
		feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_ASSOC_RESP, ap_mac, ic->ic_myaddr, ap_mac, body,
		    c.len));
		KT_EXPECT_EQ(*c.counter, before + 1);
		KT_EXPECT_EQ(ic->ic_state, IEEE80211_S_ASSOC);
		// No identifier was stored, so nothing of the refused response was kept.
		KT_EXPECT_EQ(ic->ic_bss->ni_associd, 0);
	}
	// The response is well formed, but neither 100 nor 7 is a rate this radio has. Unlike the rows
	// above, it ends the attempt, and the station goes back to SCAN.
	const uint8_t norate[] = {0x01, 0x00, 0, 0, 0x01, 0xc0, 1, 2, 0x80 | 100, 7};
	feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_ASSOC_RESP, ap_mac, ic->ic_myaddr, ap_mac, norate,
	    sizeof(norate)));
	KT_EXPECT_EQ(st->is_rx_assoc_norate, 1u);
	KT_EXPECT_EQ(ic->ic_state, IEEE80211_S_SCAN);

	// Fifteen rates are as many as it takes.
	ic = waiting_for_assoc_resp();
	// The element has the highest permitted count, and the odd rates 3, 5 and 7 among the known
	// ones do no harm: the station still reaches RUN.
	const uint8_t fifteen[] = {0x01, 0x00, 0, 0, 0x01, 0xc0, 1, 15, 0x82, 0x84, 0x8b, 0x96, 12, 18,
	    24, 36, 48, 72, 96, 108, 3, 5, 7};
	feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_ASSOC_RESP, ap_mac, ic->ic_myaddr, ap_mac, fifteen,
	    sizeof(fifteen)));
	KT_EXPECT_EQ(ic->ic_state, IEEE80211_S_RUN);
	KT_EXPECT_EQ(ic->ic_stats.is_rx_elem_toobig, 0u);
}

// The access point's capabilities set the preamble and slot time of the
// BSS: short ones when it says so, long ones and Barker when it does not.
KTEST(ieee80211_recv_mgmt, the_association_response_sets_preamble_and_slot_time)
{
	const struct {
		uint16_t capinfo;
		bool shpreamble, shslot;
	} cases[] = {
		{IEEE80211_CAPINFO_ESS, false, false},
		{IEEE80211_CAPINFO_ESS | IEEE80211_CAPINFO_SHORT_PREAMBLE, true, false},
		{IEEE80211_CAPINFO_ESS | IEEE80211_CAPINFO_SHORT_SLOTTIME, false, true},
	};
	for (const auto &c : cases) {
		struct ieee80211com *ic = waiting_for_assoc_resp();
		// The capabilities go in low byte first. The identifier differs from that of the other
		// tests, so finding 0xc005 shows that it came from this response.
		const uint8_t resp[] = {(uint8_t)c.capinfo, (uint8_t)(c.capinfo >> 8), 0, 0, 0x05, 0xc0,
		    1, 4, 0x82, 0x84, 0x8b, 0x96};
		feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_ASSOC_RESP, ap_mac, ic->ic_myaddr, ap_mac, resp,
		    sizeof(resp)));
		KT_ASSERT_EQ(ic->ic_state, IEEE80211_S_RUN);
		KT_EXPECT_EQ(ic->ic_bss->ni_associd, 0xc005);
		KT_EXPECT_EQ(ic->ic_bss->ni_capinfo, c.capinfo);
		KT_EXPECT_EQ((ic->ic_flags & IEEE80211_F_SHPREAMBLE) != 0, c.shpreamble);
		// Barker is the exact opposite of the short preamble, so one of the two flags must be set
		// in every row.
		KT_EXPECT_EQ((ic->ic_flags & IEEE80211_F_USEBARKER) != 0, !c.shpreamble);
		KT_EXPECT_EQ((ic->ic_flags & IEEE80211_F_SHSLOT) != 0, c.shslot);
		// Neither the beacon nor the response carried an ERP or WME element, so neither protection
		// nor QoS may be switched on.
		KT_EXPECT_EQ(ic->ic_flags & IEEE80211_F_USEPROT, 0u);
		KT_EXPECT_EQ(ic->ic_bss->ni_flags & IEEE80211_NODE_QOS, 0);
	}
}

// The fixed fields of an association request are 4 octets, of a
// reassociation request 10: one short is too small, at the length the
// request goes on to its elements (and is found to lack them).
KTEST(ieee80211_recv_mgmt, association_requests_need_their_fixed_fields)
{
	struct ieee80211com *ic = radio(IEEE80211_M_HOSTAP);
	ic->ic_des_chan = &ic->ic_channels[3];
	ic->ic_des_esslen = 2;
	memcpy(ic->ic_des_essid, "ap", 2);
	(*ic->ic_newstate)(ic, IEEE80211_S_SCAN, 0);
	KT_ASSERT_EQ(ic->ic_state, IEEE80211_S_RUN);
	const uint8_t *bssid = ic->ic_bss->ni_bssid;
	uint8_t sta[6];
	test_mac(sta, 0x62);
	const struct {
		int subtype, len;
		bool toosmall;
	} cases[] = {
		{IEEE80211_FC0_SUBTYPE_ASSOC_REQ, 3, true},
		{IEEE80211_FC0_SUBTYPE_ASSOC_REQ, 4, false},
		{IEEE80211_FC0_SUBTYPE_REASSOC_REQ, 9, true},
		{IEEE80211_FC0_SUBTYPE_REASSOC_REQ, 10, false},
	};
	for (const auto &c : cases) {
		// Only the first four bytes are filled. For a reassociation the six zeros behind them
		// stand in the place of the current access point's address. c.len decides where the frame
		// ends, so no element ever follows.
		const uint8_t body[16] = {0x01, 0x00, 10, 0};
		memset(&ic->ic_stats, 0, sizeof(ic->ic_stats));
		feed(ic, mgmt(c.subtype, sta, bssid, bssid, body, c.len));
		KT_EXPECT_EQ(ic->ic_stats.is_rx_elem_toosmall, c.toosmall ? 1u : 0u);
		// At the full length the missing elements are counted instead, which proves that the
		// length check let the request through.
		KT_EXPECT_EQ(ic->ic_stats.is_rx_elem_missing, c.toosmall ? 0u : 1u);
	}
}

// The WPA vendor element read by its lengths after the 4-octet OUI and
// type: its minimum of 14, the pairwise and key management lists to
// their last octet, the capabilities only when both of their octets are
// there, the TKIP pair chosen.
KTEST(ieee80211_recv_mgmt, a_wpa_element_is_read_to_its_last_byte)
{
	struct ieee80211com *ic = radio(IEEE80211_M_HOSTAP);
	ic->ic_des_chan = &ic->ic_channels[3];
	ic->ic_des_esslen = 2;
	memcpy(ic->ic_des_essid, "ap", 2);
	(*ic->ic_newstate)(ic, IEEE80211_S_SCAN, 0);
	KT_ASSERT_EQ(ic->ic_state, IEEE80211_S_RUN);
	ic->ic_flags |= IEEE80211_F_WPA1;
	struct ieee80211_rsnparms *brsn = &ic->ic_bss->ni_rsn;
	brsn->rsn_mcastcipher = IEEE80211_CIPHER_TKIP;
	brsn->rsn_mcastkeylen = 16;
	// Both pairwise ciphers are allowed, so the choice below is made between the two that the
	// station lists.
	brsn->rsn_ucastcipherset = (1 << IEEE80211_CIPHER_TKIP) | (1 << IEEE80211_CIPHER_AES_CCM);
	brsn->rsn_keymgmtset = WPA_ASE_8021X_PSK;
	brsn->rsn_caps = 0x0040;
	const uint8_t *bssid = ic->ic_bss->ni_bssid;
	const uint8_t assoc[] = {0x01, 0x00, 10, 0, 0, 2, 'a', 'p', 1, 4, 0x82, 0x84, 0x8b, 0x96};
	const uint8_t auth1[6] = {0, 0, 1, 0, 0, 0};
	// OUI and type, version, group TKIP, two pairwise (CCMP, TKIP), one
	// key management PSK, capabilities 0x000c.
	const uint8_t full[] = {0x00, 0x50, 0xf2, 1, 1, 0, 0x00, 0x50, 0xf2, 2, 2, 0,
	    0x00, 0x50, 0xf2, 4, 0x00, 0x50, 0xf2, 2, 1, 0, 0x00, 0x50, 0xf2, 2, 0x0c, 0x00};
	// Offsets in full: OUI and type 0 to 3, version 4, group selector 6 to 9, pairwise count 10,
	// two selectors 12 to 19, key management count 20, its selector 22 to 25, capabilities 26 and
	// 27. So 25 bytes cut the PSK selector, 21 cut its count, and 27 leave half of the
	// capabilities, which are then not taken.
	static const struct {
		int len;
		bool taken;
		uint16_t caps;
	} cases[] = {
		{28, true, 0x000c}, {27, true, 0x0040}, {26, true, 0x0040}, {25, false, 0},
		{21, false, 0}, {13, false, 0},
	};
	uint8_t sta[6];
	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		const auto &c = cases[i];
		test_mac(sta, (int)(0x70 + i));
		uint8_t body[64];
		memcpy(body, assoc, sizeof(assoc));
		int n = (int)sizeof(assoc);
		body[n++] = 221;
		body[n++] = (uint8_t)c.len;
		memcpy(body + n, full, sizeof(full));
		n += c.len;
		// Bytes of full beyond the element's end are overwritten, so that reading too far cannot
		// find the right values by luck.
		body[n] = 0xdd;
		body[n + 1] = 0xdd;
		feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_AUTH, sta, bssid, bssid, auth1, 6));
		test_mgtq_frames = 0;
		ic->ic_debug = IEEE80211_MSG_ELEMID | IEEE80211_MSG_WPA;
		test_console_reset();
		feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_ASSOC_REQ, sta, bssid, bssid, body, n));
		ic->ic_debug = 0;
		KT_EXPECT_EQ(test_mgtq_frames, 1);
		// Below its minimum the element is refused for its length alone.
		KT_EXPECT_EQ(strstr(test_console(), "too short, len") != nullptr, c.len < 14);
		struct ieee80211_node *ni = ieee80211_find_node(&ic->ic_sta, sta);
		if (!c.taken) {
			KT_EXPECT_EQ(test_last_fc0, IEEE80211_FC0_SUBTYPE_DEAUTH);
			KT_EXPECT_EQ(resp16(24), 13u);
			if (ni != nullptr)
				ieee80211_free_node(ni);
			continue;
		}
		KT_EXPECT_EQ(test_last_fc0, IEEE80211_FC0_SUBTYPE_ASSOC_RESP);
		KT_ASSERT(ni != nullptr);
		// CCMP stands first in the station's list and the BSS allows it, yet the expected choice
		// is TKIP: the order of the list does not decide.
		KT_EXPECT_EQ(ni->ni_rsn.rsn_ucastcipher, IEEE80211_CIPHER_TKIP);
		KT_EXPECT_EQ(ni->ni_rsn.rsn_ucastkeylen, 16);
		KT_EXPECT_EQ(ni->ni_rsn.rsn_keymgmt, (uint32_t)WPA_ASE_8021X_PSK);
		KT_EXPECT_EQ(ni->ni_rsn.rsn_caps, c.caps);
		ieee80211_free_node(ni);
	}
	// A WEP group key: its selector's length (40 or 104 bits) must be
	// the BSS's.
	brsn->rsn_mcastcipher = IEEE80211_CIPHER_WEP;
	// Selector 1 is the 40-bit key of 5 bytes and selector 5 the 104-bit key of 13 bytes. Each is
	// tried once with its own length and once with the other, and only matching pairs are taken.
	const struct {
		uint8_t sel;
		uint8_t keylen;
		bool taken;
	} groups[] = {{1, 5, true}, {1, 13, false}, {5, 13, true}, {5, 5, false}};
	for (size_t i = 0; i < sizeof(groups) / sizeof(groups[0]); i++) {
		const auto &g = groups[i];
		brsn->rsn_mcastkeylen = g.keylen;
		// These addresses start at 0x78, clear of the 0x70 to 0x75 used above, so every station is
		// new.
		test_mac(sta, (int)(0x78 + i));
		uint8_t body[64];
		memcpy(body, assoc, sizeof(assoc));
		int n = (int)sizeof(assoc);
		body[n++] = 221;
		body[n++] = 28;
		memcpy(body + n, full, sizeof(full));
		// Byte 9 is the last byte of the group selector. The OUI before it stays as it is.
		body[n + 9] = g.sel;
		n += 28;
		feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_AUTH, sta, bssid, bssid, auth1, 6));
		test_mgtq_frames = 0;
		feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_ASSOC_REQ, sta, bssid, bssid, body, n));
		KT_EXPECT_EQ(test_mgtq_frames, 1);
		KT_EXPECT_EQ(test_last_fc0, g.taken ? IEEE80211_FC0_SUBTYPE_ASSOC_RESP :
		    IEEE80211_FC0_SUBTYPE_DEAUTH);
		struct ieee80211_node *ni = ieee80211_find_node(&ic->ic_sta, sta);
		if (ni != nullptr)
			ieee80211_free_node(ni);
	}
}

// The association request a station sends, byte by byte after the
// capabilities: the listen interval, on reassociation the current BSSID,
// the access point's name and rates, the WME information element only
// when WME is on and the access point offered it, then the driver's
// optional element.
KTEST(ieee80211_recv_mgmt, association_requests_carry_their_elements_in_order)
{
	static const uint8_t opt[5] = {0xdd, 3, 0x12, 0x34, 0x56};
	// What the access point is said to have sent. It ends in 0x80 while the request must end in 0,
	// so the check also shows that the station builds its own element and does not echo this one.
	static const uint8_t wme_seen[9] = {221, 7, 0x00, 0x50, 0xf2, 2, 0, 1, 0x80};
	const struct {
		int subtype;
		bool wme_on, wme_offered, optie;
	} cases[] = {
		{IEEE80211_FC0_SUBTYPE_ASSOC_REQ, false, false, false},
		{IEEE80211_FC0_SUBTYPE_ASSOC_REQ, true, false, false},
		{IEEE80211_FC0_SUBTYPE_ASSOC_REQ, false, true, false},
		{IEEE80211_FC0_SUBTYPE_ASSOC_REQ, true, true, true},
		{IEEE80211_FC0_SUBTYPE_REASSOC_REQ, true, true, false},
		{IEEE80211_FC0_SUBTYPE_REASSOC_REQ, false, false, true},
	};
	for (const auto &c : cases) {
		struct ieee80211com *ic = waiting_for_assoc_resp();
		struct ieee80211_node *ni = ic->ic_bss;
		// The two bytes differ, so the expected 0x23, 0x01 proves that the low byte goes out
		// first.
		ic->ic_lintval = 0x0123;
		if (c.wme_on)
			ic->ic_flags |= IEEE80211_F_WME;
		else
			ic->ic_flags &= ~IEEE80211_F_WME;
		if (c.wme_offered)
			ieee80211_saveie(&ni->ni_wme_ie, wme_seen);
		else if (ni->ni_wme_ie != nullptr) {
			// The node owns its saved copy, so it is freed before the pointer is cleared. Leaving
			// the pointer set would have the node use and free that memory again.
			free(ni->ni_wme_ie, M_DEVBUF);
			ni->ni_wme_ie = nullptr;
		}
		ic->ic_opt_ie = c.optie ? (uint8_t *)opt : nullptr;
		ic->ic_opt_ie_len = c.optie ? sizeof(opt) : 0;
		test_mgtq_frames = 0;
		IEEE80211_SEND_MGMT(ic, ni, c.subtype, 0);
		// Withdrawn as soon as the frame is built: the pointer refers to a static array, which
		// nobody may free.
		ic->ic_opt_ie = nullptr;
		ic->ic_opt_ie_len = 0;
		KT_ASSERT_EQ(test_mgtq_frames, 1);
		KT_EXPECT_EQ(test_last_fc0, c.subtype);
		uint8_t want[128];
		int n = 0;
		// The capabilities are copied from the sent frame itself, so the byte comparison cannot
		// fail on them; the ESS bit is checked separately at the end.
		want[n++] = test_last_frame[24];	// capabilities, as the node wants
		want[n++] = test_last_frame[25];
		want[n++] = 0x23;
		want[n++] = 0x01;
		if (c.subtype == IEEE80211_FC0_SUBTYPE_REASSOC_REQ) {
			// Only a reassociation names the current access point, which pushes every later
			// element back by six bytes.
			memcpy(want + n, ap_mac, 6);
			n += 6;
		}
		const uint8_t ssid[] = {0, 3, 'n', 'e', 't'};
		memcpy(want + n, ssid, sizeof(ssid));
		n += (int)sizeof(ssid);
		// The rates as negotiated with the access point.
		KT_ASSERT_EQ(ni->ni_rates.rs_nrates, 4);
		want[n++] = 1;
		want[n++] = 4;
		for (int i = 0; i < 4; i++)
			want[n++] = ni->ni_rates.rs_rates[i];
		if (c.wme_on && c.wme_offered) {
			const uint8_t info[9] = {221, 7, 0x00, 0x50, 0xf2, 2, 0, 1, 0};
			memcpy(want + n, info, sizeof(info));
			n += (int)sizeof(info);
		}
		if (c.optie) {
			memcpy(want + n, opt, sizeof(opt));
			n += (int)sizeof(opt);
		}
		// Checking the exact length shows that nothing follows the last expected element, which
		// the comparison of n bytes alone would miss.
		KT_EXPECT_EQ(test_last_len, 24 + n);
		KT_EXPECT_EQ(memcmp(test_last_frame + 24, want, (size_t)n), 0);
		KT_EXPECT_EQ(test_last_frame[24] & IEEE80211_CAPINFO_ESS, IEEE80211_CAPINFO_ESS);
		ic->ic_flags &= ~IEEE80211_F_WME;
	}
}

// An authentication frame's fixed fields are six octets: five are too
// small and leave the station waiting, six take it on.
KTEST(ieee80211_recv_mgmt, authentication_frames_need_six_octets)
{
	struct ieee80211com *ic = radio(IEEE80211_M_STA);
	ic->ic_des_chan = &ic->ic_channels[6];
	(*ic->ic_newstate)(ic, IEEE80211_S_SCAN, 1);
	uint8_t body[64];
	int len = beacon_body(body, 100, 6, nullptr, 0);
	feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_BEACON, ap_mac, ic->ic_ifp->if_broadcastaddr, ap_mac,
	    body, len));
	ieee80211_next_scan(ic);
	KT_ASSERT_EQ(ic->ic_state, IEEE80211_S_AUTH);
	const uint8_t auth2[6] = {0, 0, 2, 0, 0, 0};
	feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_AUTH, ap_mac, ic->ic_myaddr, ap_mac, auth2, 5));
	// The same bytes are sent twice, first cut by one. The counter must go to 1 here and stay
	// there after the full frame.
	KT_EXPECT_EQ(ic->ic_stats.is_rx_elem_toosmall, 1u);
	KT_EXPECT_EQ(ic->ic_state, IEEE80211_S_AUTH);
	feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_AUTH, ap_mac, ic->ic_myaddr, ap_mac, auth2, 6));
	KT_EXPECT_EQ(ic->ic_stats.is_rx_elem_toosmall, 1u);
	KT_EXPECT_EQ(ic->ic_state, IEEE80211_S_ASSOC);
}

// A running station's deauthentication and disassociation: each needs
// its reason's two octets and our address; a disassociation takes it back
// to associating, a deauthentication to authenticating, each counted.
KTEST(ieee80211_recv_mgmt, leave_notices_need_their_reason_and_our_address)
{
	const uint8_t resp[] = {0x01, 0x00, 0, 0, 0x01, 0xc0, 1, 4, 0x82, 0x84, 0x8b, 0x96};
	const uint8_t reason[2] = {3, 0};
	static const uint8_t other[6] = {0x02, 0, 0, 0, 0, 0x99};
	const struct {
		int subtype;
		int len;
		bool to_us;
		enum ieee80211_state after;
		// The expected counters, one of which is 1 in each row: too short, not addressed to us, or
		// taken. The length is checked at 1 and 2 bytes because the reason code is all that such a
		// frame carries.
		uint32_t toosmall, discard, deauths, disassocs;
	} cases[] = {
		{IEEE80211_FC0_SUBTYPE_DISASSOC, 1, true, IEEE80211_S_RUN, 1, 0, 0, 0},
		{IEEE80211_FC0_SUBTYPE_DISASSOC, 2, false, IEEE80211_S_RUN, 0, 1, 0, 0},
		{IEEE80211_FC0_SUBTYPE_DISASSOC, 2, true, IEEE80211_S_ASSOC, 0, 0, 0, 1},
		{IEEE80211_FC0_SUBTYPE_DEAUTH, 1, true, IEEE80211_S_RUN, 1, 0, 0, 0},
		{IEEE80211_FC0_SUBTYPE_DEAUTH, 2, true, IEEE80211_S_AUTH, 0, 0, 1, 0},
	};
	for (const auto &c : cases) {
		struct ieee80211com *ic = waiting_for_assoc_resp();
		// Every row joins anew, since an accepted notice takes the station out of RUN.
		feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_ASSOC_RESP, ap_mac, ic->ic_myaddr, ap_mac, resp,
		    sizeof(resp)));
		KT_ASSERT_EQ(ic->ic_state, IEEE80211_S_RUN);
		// Cleared after the join, so that only the notice itself is counted.
		memset(&ic->ic_stats, 0, sizeof(ic->ic_stats));
		feed(ic, mgmt(c.subtype, ap_mac, c.to_us ? ic->ic_myaddr : other, ap_mac, reason,
		    c.len));
		KT_EXPECT_EQ(ic->ic_state, c.after);
		KT_EXPECT_EQ(ic->ic_stats.is_rx_elem_toosmall, c.toosmall);
		KT_EXPECT_EQ(ic->ic_stats.is_rx_mgtdiscard, c.discard);
		KT_EXPECT_EQ(ic->ic_stats.is_rx_deauth, c.deauths);
		KT_EXPECT_EQ(ic->ic_stats.is_rx_disassoc, c.disassocs);
	}
	// While scanning neither is taken.
	struct ieee80211com *ic = radio(IEEE80211_M_STA);
	ic->ic_des_chan = &ic->ic_channels[6];
	(*ic->ic_newstate)(ic, IEEE80211_S_SCAN, 1);
	memset(&ic->ic_stats, 0, sizeof(ic->ic_stats));
	feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_DEAUTH, ap_mac, ic->ic_myaddr, ap_mac, reason, 2));
	feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_DISASSOC, ap_mac, ic->ic_myaddr, ap_mac, reason, 2));
	// Both frames are well formed and addressed to us. They are discarded for the state alone and
	// counted like the one meant for another station.
	KT_EXPECT_EQ(ic->ic_stats.is_rx_mgtdiscard, 2u);
	KT_EXPECT_EQ(ic->ic_state, IEEE80211_S_SCAN);
}

// A beacon's fixed fields are twelve octets: eleven are too small, twelve
// go on to the elements (and lack them).
KTEST(ieee80211_recv_mgmt, beacons_need_their_twelve_fixed_octets)
{
	// The body is built in full each time and cut by len, so at 12 the fixed fields are complete
	// and the elements are gone.
	for (int len = 11; len <= 12; len++) {
		struct ieee80211com *ic = radio(IEEE80211_M_STA);
		ic->ic_flags |= IEEE80211_F_SCAN;
		ic->ic_curchan = &ic->ic_channels[6];
		uint8_t body[64];
		(void)beacon_body(body, 100, 6, nullptr, 0);
		feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_BEACON, ap_mac, ic->ic_ifp->if_broadcastaddr,
		    ap_mac, body, len));
		KT_EXPECT_EQ(ic->ic_stats.is_rx_elem_toosmall, len == 11 ? 1u : 0u);
		KT_EXPECT_EQ(ic->ic_stats.is_rx_elem_missing, len == 12 ? 1u : 0u);
		ieee80211_ifdetach(ic);
	}
}

// A scanning station's beacon elements at their limits: fifteen rates and
// a 32-octet name taken, one more refused; a missing name refused; the DS
// channel element naming another channel, or one not available, refused,
// one without a channel passed over; an unknown element counted and the
// beacon kept.
KTEST(ieee80211_recv_mgmt, beacon_elements_at_their_limits)
{
	// The expected outcomes. All but KEPT name the one counter that must go up, and the beacon
	// then leaves no entry in the scan table.
	enum { KEPT, TOOBIG, MISSING, MISMATCH, BADCHAN };
	const struct {
		int nrates, nssid;	// -1: no element
		// The scan is on channel 6: 7 exists but is not the current one, while 14 is not available
		// on this radio. These two have separate counters.
		int ds;			// -1: no element, 0: empty element
		bool unknown;
		int result;
	} cases[] = {
		{15, 3, 6, false, KEPT}, {16, 3, 6, false, TOOBIG}, {4, 32, 6, false, KEPT},
		{4, 33, 6, false, TOOBIG}, {4, -1, 6, false, MISSING}, {4, 3, 7, false, MISMATCH},
		{4, 3, 14, false, BADCHAN}, {4, 3, 0, false, KEPT}, {4, 3, -1, true, KEPT},
	};
	for (const auto &c : cases) {
		struct ieee80211com *ic = radio(IEEE80211_M_STA);
		ic->ic_flags |= IEEE80211_F_SCAN;
		ic->ic_curchan = &ic->ic_channels[6];
		uint8_t body[128];
		memset(body, 0, 12);
		body[8] = 100;
		body[10] = IEEE80211_CAPINFO_ESS;
		int n = 12;
		if (c.nssid >= 0) {
			body[n++] = 0;
			body[n++] = (uint8_t)c.nssid;
			for (int i = 0; i < c.nssid; i++)
				body[n++] = 'a';
		}
		body[n++] = 1;
		body[n++] = (uint8_t)c.nrates;
		static const uint8_t rates[16] = {0x82, 0x84, 0x8b, 0x96, 12, 18, 24, 36, 48, 72, 96,
		    108, 3, 5, 7, 9};
		for (int i = 0; i < c.nrates; i++)
			body[n++] = rates[i];
		if (c.ds > 0) {
			body[n++] = 3;
			body[n++] = 1;
			body[n++] = (uint8_t)c.ds;
		} else if (c.ds == 0) {
			body[n++] = 3;
			body[n++] = 0;
		}
		if (c.unknown) {
			body[n++] = 99;
			body[n++] = 2;
			body[n++] = 1;
			body[n++] = 2;
		}
		feed(ic, mgmt(IEEE80211_FC0_SUBTYPE_BEACON, ap_mac, ic->ic_ifp->if_broadcastaddr,
		    ap_mac, body, n));
		struct ieee80211_node *ni = ieee80211_find_node(&ic->ic_scan, ap_mac);
		KT_EXPECT_EQ(ni != nullptr, c.result == KEPT);
		if (ni != nullptr) {
			KT_EXPECT_EQ(ni->ni_rates.rs_nrates, c.nrates);
			KT_EXPECT_EQ(ni->ni_esslen, c.nssid);
			// This holds also for the rows without a channel element or with an empty one: the
			// entry then gets the channel the radio is listening on.
			KT_EXPECT(ni->ni_chan == &ic->ic_channels[6]);
			ieee80211_free_node(ni);
		}
		const struct ieee80211_stats *st = &ic->ic_stats;
		KT_EXPECT_EQ(st->is_rx_elem_toobig, c.result == TOOBIG ? 1u : 0u);
		KT_EXPECT_EQ(st->is_rx_elem_missing, c.result == MISSING ? 1u : 0u);
		KT_EXPECT_EQ(st->is_rx_chanmismatch, c.result == MISMATCH ? 1u : 0u);
		KT_EXPECT_EQ(st->is_rx_badchan, c.result == BADCHAN ? 1u : 0u);
		// Counting an unknown element does not make the beacon bad; its row expects both the count
		// and an entry in the table.
		KT_EXPECT_EQ(st->is_rx_elem_unknown, c.unknown ? 1u : 0u);
		ieee80211_ifdetach(ic);
	}
}
