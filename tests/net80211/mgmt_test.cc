// Management frames as the layer builds them: association responses,
// authentication with and without a challenge, rates elements, probe
// responses of an IBSS on a frequency-hopping PHY, requests.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/malloc.h"
#include "net/if.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/net80211/wlan_env.h"

namespace {

// One radio serves all the tests here. Each call of radio() attaches it again, so take node and
// channel pointers afresh after the call.
struct test_radio tr;

struct ieee80211com *
radio(enum ieee80211_opmode mode, void (*prepare)(struct ieee80211com *) = nullptr)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0,
	    IEEE80211_C_HOSTAP | IEEE80211_C_IBSS | IEEE80211_C_SHSLOT, 0, prepare);
	// With the real builder behind the hook, the bytes of a sent frame end up in test_last_frame,
	// where the tests read them.
	ic->ic_send_mgmt = ieee80211_send_mgmt;
	ic->ic_opmode = mode;
	test_mgtq_frames = 0;
	return ic;
}

// Copies the BSS node into the station table under a numbered address. The tests use the pointer
// without dropping a reference, since the table's keeps it alive.
struct ieee80211_node *
peer(struct ieee80211com *ic, int n)
{
	uint8_t mac[6];
	test_mac(mac, n);
	return ieee80211_dup_bss(&ic->ic_sta, mac);
}

// Management fields go out low byte first: the bytes 07 c0 read as 0xc007.
inline u_int
le16(int off)
{
	return test_last_frame[off] | (u_int)test_last_frame[off + 1] << 8;
}

// The offset of element id after the fixed fields at body offset fixed, or -1.
int
element(int fixed, uint8_t id)
{
	// 24 is the length of the frame header. Each step skips the id, the length byte and the body:
	// eight rates at offset 30 put the next element at 40. The bound keeps both leading bytes
	// inside the frame. A hit is at least 24, so callers may test for presence with > 0.
	for (int off = 24 + fixed; off + 2 <= test_last_len; off += 2 + test_last_frame[off + 1])
		if (test_last_frame[off] == id)
			return off;
	return -1;
}

} // namespace

KTEST(ieee80211_mgmt, association_responses_carry_the_id_on_success_only)
{
	struct ieee80211com *ic = radio(IEEE80211_M_HOSTAP);
	KT_EXPECT_EQ(ieee80211_setmode(ic, IEEE80211_MODE_11G), 0);
	struct ieee80211_node *ni = peer(ic, 4);
	ni->ni_associd = 0xc000 | 7;
	// Taken before the sends: each takes a reference for its frame, and the count must be back
	// here once the frames are gone.
	u_int ref = ni->ni_refcnt;
	const struct {
		int status;
		u_int aid;
	} cases[] = {{0, 0xc007}, {17, 0}};
	// Two frames leave in all, numbered from 0, so the sequence number checked at the end is the
	// second frame's.
	for (const auto &c : cases) {
		KT_EXPECT_EQ(ieee80211_send_mgmt(ic, ni, IEEE80211_FC0_SUBTYPE_ASSOC_RESP, c.status), 0);
		KT_EXPECT_EQ(test_last_frame[0], IEEE80211_FC0_SUBTYPE_ASSOC_RESP);
		// The body holds capability at 24, status at 26 and identifier at 28. Elements start at
		// 30, hence the 6 given to element().
		KT_EXPECT_EQ(le16(24 + 2), (u_int)c.status);
		KT_EXPECT_EQ(le16(24 + 4), c.aid);
		// ESS, short slot in a host AP's 11g with the capability.
		KT_EXPECT_EQ(le16(24) & 0x0401, 0x0401u);
	}
	// The frame's reference went with it.
	KT_EXPECT_EQ(ni->ni_refcnt, ref);
	KT_EXPECT_EQ(memcmp(test_last_frame + 4, ni->ni_macaddr, 6), 0);
	KT_EXPECT_EQ(memcmp(test_last_frame + 10, ic->ic_myaddr, 6), 0);
	// Twelve rates: eight in the rates element, four extended.
	int r = element(6, 1), x = element(6, 50);
	KT_ASSERT(r > 0 && x > 0);
	KT_EXPECT_EQ(test_last_frame[r + 1], 8);
	KT_EXPECT_EQ(test_last_frame[x + 1], 4);
	// The four extended rates lie at x + 2 to x + 5, so this is the last of them: 108 units of 500
	// kb/s, or 54 Mb/s.
	KT_EXPECT_EQ(test_last_frame[x + 5], 108);
	// Sequence numbers step per frame.
	KT_EXPECT_EQ(le16(22) >> 4, 1u);
}

KTEST(ieee80211_mgmt, authentication_frames_carry_the_challenge_when_it_is_owed)
{
	struct ieee80211com *ic = radio(IEEE80211_M_HOSTAP);
	struct ieee80211_node *ni = peer(ic, 4);
	ni->ni_challenge = (uint32_t *)malloc(IEEE80211_CHALLENGE_LEN, M_DEVBUF, M_WAITOK);
	// Each byte holds its own index, so reading 127 at the last place shows that the whole
	// challenge was copied.
	for (int i = 0; i < IEEE80211_CHALLENGE_LEN; i++)
		((uint8_t *)ni->ni_challenge)[i] = (uint8_t)i;
	// The argument packs the status in the high half and the sequence number in the low half. A
	// challenge adds 130 bytes, two of element header and 128 of text. Status 15 suppresses it
	// even at sequence 2, and sequence 1 is sent as algorithm 0 although the node holds a
	// challenge.
	const struct {
		int arg;
		int len;
		u_int alg;
		bool protect;
	} cases[] = {
		{2, 24 + 6 + 130, 1, false},
		{(15 << 16) | 2, 24 + 6, 1, false},
		{3, 24 + 6 + 130, 1, true},
		{1, 24 + 6, 0, false},
		{4, 24 + 6, 1, false},
	};
	for (const auto &c : cases) {
		KT_EXPECT_EQ(ieee80211_send_mgmt(ic, ni, IEEE80211_FC0_SUBTYPE_AUTH, c.arg), 0);
		KT_EXPECT_EQ(test_last_len, c.len);
		KT_EXPECT_EQ(le16(24), c.alg);
		KT_EXPECT_EQ(le16(26), (u_int)(c.arg & 0xffff));
		KT_EXPECT_EQ(le16(28), (u_int)c.arg >> 16);
		KT_EXPECT_EQ((test_last_frame[1] & IEEE80211_FC1_WEP) != 0, c.protect);
		// Protection shows in the header bit alone. The buffer flag is clear in the captured
		// frame, for sequence 3 too.
		KT_EXPECT_EQ(test_last_mflags & M_LINK0, 0);
		if (c.len > 30) {
			KT_EXPECT_EQ(test_last_frame[30], 16);
			KT_EXPECT_EQ(test_last_frame[31], 128);
			KT_EXPECT_EQ(test_last_frame[32 + 127], 127);
		}
	}
	// A host AP arms no timer; a station does.
	KT_EXPECT_EQ(ic->ic_mgt_timer, 0u);
	ic->ic_opmode = IEEE80211_M_STA;
	KT_EXPECT_EQ(ieee80211_send_mgmt(ic, ni, IEEE80211_FC0_SUBTYPE_AUTH, 1), 0);
	KT_EXPECT_EQ(ic->ic_mgt_timer, 5u);
	KT_EXPECT_EQ(ic->ic_ifp->if_timer, 1);
	// Six authentication frames have gone to this node by now and the slot stands at 1, so it does
	// not count every send.
	KT_EXPECT_EQ(ni->ni_stats.ns_tx[4], 1u);
}

KTEST(ieee80211_mgmt, an_fh_ibss_probe_response_has_fh_and_ibss_parameters)
{
	struct ieee80211com *ic = radio(IEEE80211_M_IBSS,
	    [](struct ieee80211com *c) { c->ic_phytype = IEEE80211_T_FH; });
	ic->ic_phytype = IEEE80211_T_FH;
	// Entry 3 comes back below as hop pattern 3 in hop set 1.
	ic->ic_curchan = &ic->ic_channels[3];
	struct ieee80211_node *ni = peer(ic, 4);
	ni->ni_fhdwell = 200;
	ni->ni_fhindex = 1;
	KT_EXPECT_EQ(ieee80211_send_mgmt(ic, ni, IEEE80211_FC0_SUBTYPE_PROBE_RESP, 0), 0);
	// Twelve fixed bytes come first: timestamp 8, beacon interval 2, capability 2. That also puts
	// the capability at 24 + 10.
	int fh = element(12, 2), ds = element(12, 3), ibss = element(12, 6);
	KT_ASSERT(fh > 0 && ibss > 0);
	KT_EXPECT_EQ(ds, -1);
	KT_EXPECT_EQ(test_last_frame[fh + 1], 5);
	KT_EXPECT_EQ(le16(fh + 2), 200u);
	KT_EXPECT_EQ(test_last_frame[fh + 4], 1);	// hop set
	KT_EXPECT_EQ(test_last_frame[fh + 5], 3);	// hop pattern
	KT_EXPECT_EQ(test_last_frame[fh + 6], 1);
	KT_EXPECT_EQ(test_last_frame[ibss + 1], 2);
	KT_EXPECT_EQ(le16(24 + 10) & 0x0003, (u_int)IEEE80211_CAPINFO_IBSS);

	// An ESS probe response carries the DS set and, in 11g, the ERP element.
	struct ieee80211com *ap = radio(IEEE80211_M_HOSTAP);
	KT_EXPECT_EQ(ieee80211_setmode(ap, IEEE80211_MODE_11G), 0);
	ap->ic_curchan = &ap->ic_channels[11];
	// The station count and the protection flag account for 0x03 in the ERP element. The
	// long-preamble bit 0x04 is expected as well, on a radio attached without the short-preamble
	// capability.
	ap->ic_nonerpsta = 1;
	ap->ic_flags |= IEEE80211_F_USEPROT;
	ni = peer(ap, 5);
	KT_EXPECT_EQ(ieee80211_send_mgmt(ap, ni, IEEE80211_FC0_SUBTYPE_PROBE_RESP, 0), 0);
	ds = element(12, 3);
	int erp = element(12, 42);
	KT_ASSERT(ds > 0 && erp > 0);
	KT_EXPECT_EQ(test_last_frame[ds + 2], 11);
	KT_EXPECT_EQ(test_last_frame[erp + 2], 0x03 | 0x04);
	KT_EXPECT_EQ(element(12, 2), -1);
	KT_EXPECT_EQ(element(12, 6), -1);
}

KTEST(ieee80211_mgmt, requests_deauthentication_and_unknown_types)
{
	struct ieee80211com *ic = radio(IEEE80211_M_STA);
	struct ieee80211_node *ni = peer(ic, 6);
	ni->ni_capinfo = IEEE80211_CAPINFO_SHORT_SLOTTIME;
	ni->ni_esslen = 3;
	memcpy(ni->ni_essid, "net", 3);
	// The last byte, 9, differs from the target's own 6, so the check at 28 + 5 tells the current
	// AP from the new one. The length is explicit because the literal contains zero bytes.
	memcpy(ic->ic_bss->ni_bssid, "\x02\0\0\0\0\x09", 6);
	KT_EXPECT_EQ(ieee80211_send_mgmt(ic, ni, IEEE80211_FC0_SUBTYPE_REASSOC_REQ, 0), 0);
	KT_EXPECT_EQ(le16(24) & 0x0401, 0x0401u);
	// Capability, listen interval and the six-byte current AP address make ten fixed bytes, so the
	// elements start at body offset 10.
	KT_EXPECT_EQ(le16(26), 100u);
	KT_EXPECT_EQ(test_last_frame[28 + 5], 9);	// the current AP
	int ssid = element(10, 0);
	KT_ASSERT(ssid > 0);
	KT_EXPECT_EQ(test_last_frame[ssid + 1], 3);
	KT_EXPECT_EQ(ic->ic_mgt_timer, 5u);

	// Sets the authorization first, so that its absence after the deauthentication proves the send
	// cleared it.
	ieee80211_node_authorize(ni);
	KT_EXPECT_EQ(ieee80211_send_mgmt(ic, ni, IEEE80211_FC0_SUBTYPE_DEAUTH, 7), 0);
	KT_EXPECT_EQ(test_last_len, 26);
	KT_EXPECT_EQ(le16(24), 7u);
	KT_EXPECT((ni->ni_flags & IEEE80211_NODE_AUTH) == 0);

	// A refused subtype must leave no trace but the error count: no frame queued, and the
	// reference taken for the send given back.
	int frames = test_mgtq_frames;
	u_int ref = ni->ni_refcnt;
	KT_EXPECT_EQ(ieee80211_send_mgmt(ic, ni, 0x90, 0), EINVAL);
	KT_EXPECT_EQ(ic->ic_stats.is_tx_unknownmgt, 1u);
	KT_EXPECT_EQ(ni->ni_refcnt, ref);
	KT_EXPECT_EQ(test_mgtq_frames, frames);
}

KTEST(ieee80211_mgmt, management_buffers_by_size)
{
	(void)radio(IEEE80211_M_STA);
	uint8_t *frm;
	// The size decides the storage: 150 bytes and the header fit in the mbuf itself, while 180
	// need external storage. The body must start on a four-byte boundary with room for the 24-byte
	// header in front.
	struct mbuf *m = ieee80211_getmgtframe(&frm, 150);
	KT_ASSERT(m != nullptr);
	KT_EXPECT((m->m_flags & M_EXT) == 0);
	KT_EXPECT(((uintptr_t)frm & 3) == 0);
	KT_EXPECT_EQ(M_LEADINGSPACE(m) >= 24, true);
	m_freem(m);
	m = ieee80211_getmgtframe(&frm, 180);
	KT_ASSERT(m != nullptr);
	KT_EXPECT((m->m_flags & M_EXT) != 0);
	m_freem(m);
}

KTEST(ieee80211_mgmt, a_probe_request_counts_as_management_too)
{
	struct ieee80211com *ic = radio(IEEE80211_M_STA);
	struct ieee80211_node *ni = ic->ic_bss;
	// Only differences are checked, so whatever was counted before does not matter. A probe
	// request steps both slots, its own and the one for management.
	const uint32_t probes = ni->ni_stats.ns_tx[1], mgmt = ni->ni_stats.ns_tx[2];
	const uint8_t extra[] = {221, 2, 0xaa, 0xbb};
	KT_EXPECT_EQ(ieee80211_send_probereq(ni, ic->ic_myaddr, ic->ic_ifp->if_broadcastaddr,
	    ic->ic_ifp->if_broadcastaddr, (const uint8_t *)"net", 3, extra, sizeof(extra)), 0);
	KT_EXPECT_EQ(test_last_fc0, IEEE80211_FC0_SUBTYPE_PROBE_REQ);
	KT_EXPECT_EQ(ni->ni_stats.ns_tx[1], probes + 1);
	KT_EXPECT_EQ(ni->ni_stats.ns_tx[2], mgmt + 1);
	// SSID first, the extra bytes last.
	KT_EXPECT_EQ(test_last_frame[24], 0);
	KT_EXPECT_EQ(test_last_frame[25], 3);
	KT_EXPECT_EQ(test_last_frame[test_last_len - 4], 221);
	KT_EXPECT_EQ(test_last_frame[test_last_len - 1], 0xbb);
	// Any other management frame counts once, as management.
	KT_EXPECT_EQ(ieee80211_send_mgmt(ic, ni, IEEE80211_FC0_SUBTYPE_DISASSOC, 3), 0);
	KT_EXPECT_EQ(ni->ni_stats.ns_tx[1], probes + 1);
	KT_EXPECT_EQ(ni->ni_stats.ns_tx[2], mgmt + 2);
}
