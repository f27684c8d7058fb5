// Data output: Ethernet frames become 802.11 frames with LLC/SNAP headers,
// EAPOL goes out before keys exist, access categories from VLAN priority
// and type of service, fragments at the threshold, the rates elements.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/net80211/wlan_env.h"

namespace {

struct test_radio tr;
const uint8_t dst_mac[6] = {0x02, 0, 0, 0, 0, 0x55};

struct mbuf *
ether(struct ieee80211com *ic, uint16_t type, int paylen, uint8_t tos = 0,
    const uint8_t *dst = dst_mac)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	if (14 + paylen > MHLEN)
		m_clget(m, M_WAIT);
	// Leading space as the interface's output path leaves it.
	m->m_data = (char *)m->m_data + 64;
	uint8_t *p = mtod(m, uint8_t *);
	memcpy(p, dst, 6);
	memcpy(p + 6, ic->ic_myaddr, 6);
	p[12] = (uint8_t)(type >> 8);
	p[13] = (uint8_t)type;
	for (int i = 0; i < paylen; i++)
		p[14 + i] = (uint8_t)i;
	if (paylen >= 2) {
		p[14] = 0x45;
		p[15] = tos;
	}
	m->m_len = m->m_pkthdr.len = 14 + paylen;
	return m;
}

void
freechain(struct mbuf *m)
{
	while (m != nullptr) {
		struct mbuf *n = m->m_nextpkt;
		m_freem(m);
		m = n;
	}
}

} // namespace

KTEST(ieee80211_output, ethernet_frames_get_snap_and_addresses_by_mode)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, 0, 0);
	memcpy(ic->ic_bss->ni_bssid, "\x02\0\0\0\0\x01", 6);
	const struct {
		enum ieee80211_opmode mode;
		uint8_t fc1;
		int a1, a2, a3;	// 0 destination, 1 source, 2 BSSID
	} cases[] = {
		{IEEE80211_M_STA, IEEE80211_FC1_DIR_TODS, 2, 1, 0},
		{IEEE80211_M_IBSS, IEEE80211_FC1_DIR_NODS, 0, 1, 2},
		{IEEE80211_M_HOSTAP, IEEE80211_FC1_DIR_FROMDS, 0, 2, 1},
	};
	for (const auto &c : cases) {
		ic->ic_opmode = c.mode;
		struct mbuf *m = ieee80211_encap(ic, ether(ic, ETHERTYPE_IP, 40), ic->ic_bss);
		KT_ASSERT(m != nullptr);
		const uint8_t *p = mtod(m, uint8_t *);
		KT_EXPECT_EQ(p[0], IEEE80211_FC0_TYPE_DATA);
		KT_EXPECT_EQ(p[1], c.fc1);
		const uint8_t *who[3] = {dst_mac, ic->ic_myaddr, ic->ic_bss->ni_bssid};
		KT_EXPECT_EQ(memcmp(p + 4, who[c.a1], 6), 0);
		KT_EXPECT_EQ(memcmp(p + 10, who[c.a2], 6), 0);
		KT_EXPECT_EQ(memcmp(p + 16, who[c.a3], 6), 0);
		const uint8_t snap[8] = {0xaa, 0xaa, 0x03, 0, 0, 0, 0x08, 0x00};
		KT_EXPECT_EQ(memcmp(p + 24, snap, 8), 0);
		KT_EXPECT_EQ(m->m_pkthdr.len, 24 + 8 + 40);
		KT_EXPECT(m->m_nextpkt == nullptr);
		m_freem(m);
	}
	// Sequence numbers count per frame.
	KT_EXPECT_EQ(ic->ic_bss->ni_txseqs[0], 3);
	ic->ic_opmode = IEEE80211_M_MONITOR;
	KT_EXPECT(ieee80211_encap(ic, ether(ic, ETHERTYPE_IP, 40), ic->ic_bss) == nullptr);
}

KTEST(ieee80211_output, eapol_goes_out_before_a_key_exists)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, 0, 0);
	ic->ic_flags |= IEEE80211_F_PRIVACY;
	KT_EXPECT(ieee80211_encap(ic, ether(ic, ETHERTYPE_IP, 40), ic->ic_bss) == nullptr);
	KT_EXPECT_EQ(ic->ic_stats.is_tx_nodefkey, 1u);
	struct mbuf *m = ieee80211_encap(ic, ether(ic, 0x888e, 40), ic->ic_bss);
	KT_ASSERT(m != nullptr);
	KT_EXPECT_EQ(ic->ic_stats.is_tx_nodefkey, 1u);
	KT_EXPECT_EQ(mtod(m, uint8_t *)[1] & IEEE80211_FC1_WEP, 0);
	KT_EXPECT_EQ(mtod(m, uint8_t *)[24 + 6], 0x88);
	KT_EXPECT_EQ(mtod(m, uint8_t *)[24 + 7], 0x8e);
	m_freem(m);
	// With a group key: data protected, EAPOL still clear (no WPA, no pairwise key).
	struct ieee80211_key *k = &ic->ic_crypto.cs_nw_keys[1];
	KT_EXPECT_EQ(ieee80211_crypto_newkey(ic, IEEE80211_CIPHER_WEP, 3, k), 1);
	k->wk_keylen = 5;
	memcpy(k->wk_key, "abcde", 5);
	ic->ic_crypto.cs_def_txkey = 1;
	m = ieee80211_encap(ic, ether(ic, ETHERTYPE_IP, 40), ic->ic_bss);
	KT_ASSERT(m != nullptr);
	KT_EXPECT((mtod(m, uint8_t *)[1] & IEEE80211_FC1_WEP) != 0);
	m_freem(m);
	m = ieee80211_encap(ic, ether(ic, 0x888e, 40), ic->ic_bss);
	KT_ASSERT(m != nullptr);
	KT_EXPECT_EQ(mtod(m, uint8_t *)[1] & IEEE80211_FC1_WEP, 0);
	m_freem(m);
}

KTEST(ieee80211_output, access_categories_from_vlan_priority_and_tos)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, 0, 0);
	ic->ic_opmode = IEEE80211_M_HOSTAP;
	struct ieee80211_node *ni = ic->ic_bss;
	ni->ni_flags |= IEEE80211_NODE_QOS;
	const struct {
		uint8_t tos;
		int ac;
		int tid;
	} cases[] = {
		{0xb8, 3, 6},	// voice
		{0x28, 2, 5},	// video
		{0x08, 1, 1},	// background
		{0x00, 0, 0},
		{0x10, 0, 0},
	};
	for (const auto &c : cases) {
		struct mbuf *m = ether(ic, ETHERTYPE_IP, 40, c.tos);
		KT_EXPECT_EQ(ieee80211_classify(ic, m, ni), 0);
		KT_EXPECT_EQ((m->m_flags & 0x6000) >> 13, c.ac);
		m = ieee80211_encap(ic, m, ni);
		KT_ASSERT(m != nullptr);
		KT_EXPECT_EQ(mtod(m, uint8_t *)[0], 0x88);
		KT_EXPECT_EQ(mtod(m, uint8_t *)[24], c.tid);
		KT_EXPECT_EQ(m->m_pkthdr.len, 26 + 8 + 40);
		m_freem(m);
	}
	// A VLAN station: priority 5 is video; a frame without the tag is dropped.
	ni->ni_vlan = (5 << 13) | 12;
	struct mbuf *m = ether(ic, ETHERTYPE_IP, 40, 0);
	KT_EXPECT_EQ(ieee80211_classify(ic, m, ni), 1);
	struct m_tag *mtag = m_tag_get(PACKET_TAG_VLAN, sizeof(u_int), M_WAIT);
	*(u_int *)(mtag + 1) = 12;
	m_tag_prepend(m, mtag);
	KT_EXPECT_EQ(ieee80211_classify(ic, m, ni), 0);
	KT_EXPECT_EQ((m->m_flags & 0x6000) >> 13, 2);
	m_freem(m);
	// Without QoS, best effort and the plain header.
	ni->ni_flags &= ~IEEE80211_NODE_QOS;
	m = ether(ic, ETHERTYPE_IP, 40, 0xb8);
	KT_EXPECT_EQ(ieee80211_classify(ic, m, ni), 0);
	KT_EXPECT_EQ(m->m_flags & 0x6000, 0);
	m_freem(m);
}

KTEST(ieee80211_output, long_frames_are_fragmented_at_the_threshold)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, 0, 0);
	ic->ic_opmode = IEEE80211_M_STA;
	ic->ic_fragthreshold = 1000;
	const struct {
		bool wep;
		int frags;
		int first;
	} cases[] = {{false, 2, 1000}, {true, 2, 996}};
	for (const auto &c : cases) {
		if (c.wep) {
			ic->ic_flags |= IEEE80211_F_PRIVACY;
			struct ieee80211_key *k = &ic->ic_crypto.cs_nw_keys[0];
			KT_EXPECT_EQ(ieee80211_crypto_newkey(ic, IEEE80211_CIPHER_WEP, 3, k), 1);
			k->wk_keylen = 5;
			ic->ic_crypto.cs_def_txkey = 0;
		}
		struct mbuf *m = ieee80211_encap(ic, ether(ic, ETHERTYPE_IP, 1600 - 14), ic->ic_bss);
		KT_ASSERT(m != nullptr);
		int n = 0, total = 0;
		for (struct mbuf *f = m; f != nullptr; f = f->m_nextpkt, n++) {
			const uint8_t *p = mtod(f, uint8_t *);
			bool last = f->m_nextpkt == nullptr;
			KT_EXPECT_EQ((p[1] & IEEE80211_FC1_MORE_FRAG) != 0, !last);
			KT_EXPECT_EQ(p[22] & 0xf, n);
			KT_EXPECT_EQ((p[1] & IEEE80211_FC1_WEP) != 0, c.wep);
			KT_EXPECT(f->m_pkthdr.len <= 1000);
			total += f->m_pkthdr.len - 24;
		}
		KT_EXPECT_EQ(n, c.frags);
		KT_EXPECT_EQ(m->m_pkthdr.len, c.first);
		KT_EXPECT_EQ(total, 1600 - 14 + 8);
		// The second fragment carries the payload where the first stopped.
		uint8_t b;
		m_copydata(m->m_nextpkt, 24, 1, &b);
		KT_EXPECT_EQ(b, (uint8_t)(c.first - 24 - 8));
		freechain(m);
	}
	KT_EXPECT_EQ(ic->ic_stats.is_tx_fragframes, 2u);
	KT_EXPECT_EQ(ic->ic_stats.is_tx_frags, 2u);
	// Group frames are not fragmented (in station mode every frame is to the AP).
	ic->ic_opmode = IEEE80211_M_IBSS;
	struct mbuf *m = ieee80211_encap(ic, ether(ic, ETHERTYPE_IP, 1600 - 14, 0,
	    ic->ic_ifp->if_broadcastaddr), ic->ic_bss);
	KT_ASSERT(m != nullptr);
	KT_EXPECT(m->m_nextpkt == nullptr);
	freechain(m);
}

KTEST(ieee80211_output, durations_by_rate_and_preamble)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, 0, 0);
	struct ieee80211_frame wh;
	memset(&wh, 0, sizeof(wh));
	wh.i_fc[0] = IEEE80211_FC0_TYPE_DATA;
	wh.i_addr1[0] = 0x02;
	const struct {
		int rate;
		uint32_t flags;
		int result;
		uint16_t plcp, data, rts;
	} cases[] = {
		{2, 0, 0, 832, 314, 1662},
		{22, IEEE80211_F_SHPREAMBLE, 0, 76, 162, 506},
		{12, 0, -1, 0, 0, 0},	// OFDM rates have no 802.11b timing
		{108, 0, -1, 0, 0, 0},
	};
	for (const auto &c : cases) {
		struct ieee80211_duration d0, dn;
		int npkt = -1;
		KT_EXPECT_EQ(ieee80211_compute_duration(&wh, nullptr, 100, c.flags, 2346, c.rate, &d0,
		    &dn, &npkt, 0), c.result);
		if (c.result != 0)
			continue;
		KT_EXPECT_EQ(npkt, 0);
		KT_EXPECT_EQ(d0.d_plcp_len, c.plcp);
		KT_EXPECT_EQ(d0.d_data_dur, c.data);
		KT_EXPECT_EQ(d0.d_rts_dur, c.rts);
		KT_EXPECT_EQ(memcmp(&d0, &dn, sizeof(d0)), 0);
	}
	// Three fragments: the last is the remainder.
	struct ieee80211_duration d0, dn;
	int npkt;
	KT_EXPECT_EQ(ieee80211_compute_duration(&wh, nullptr, 24 + 2500, 0, 1000, 22, &d0, &dn, &npkt, 0), 0);
	KT_EXPECT_EQ(npkt, 3);
	KT_EXPECT_EQ(d0.d_plcp_len, (uint16_t)(((1004 + 24) * 16 + 21) / 22));
	KT_EXPECT_EQ(dn.d_plcp_len, (uint16_t)(((504 + 24) * 16 + 21) / 22));
	// Group frames expect no acknowledgement.
	wh.i_addr1[0] = 0x01;
	KT_EXPECT_EQ(ieee80211_compute_duration(&wh, nullptr, 100, 0, 2346, 2, &d0, &dn, &npkt, 0), 0);
	KT_EXPECT_EQ(d0.d_data_dur, 0);
	// The protection frames.
	wh.i_addr1[0] = 0x02;
	memcpy(wh.i_addr2, ic->ic_myaddr, 6);
	struct mbuf *m = ieee80211_get_rts(ic, &wh, 0x1234);
	KT_ASSERT(m != nullptr);
	KT_EXPECT_EQ(m->m_pkthdr.len, 16);
	KT_EXPECT_EQ(mtod(m, uint8_t *)[0], 0xb4);
	KT_EXPECT_EQ(mtod(m, uint8_t *)[2], 0x34);
	KT_EXPECT_EQ(memcmp(mtod(m, uint8_t *) + 10, ic->ic_myaddr, 6), 0);
	m_freem(m);
	m = ieee80211_get_cts_to_self(ic, 99);
	KT_ASSERT(m != nullptr);
	KT_EXPECT_EQ(m->m_pkthdr.len, 10);
	KT_EXPECT_EQ(mtod(m, uint8_t *)[0], 0xc4);
	KT_EXPECT_EQ(memcmp(mtod(m, uint8_t *) + 4, ic->ic_myaddr, 6), 0);
	m_freem(m);
}

// A frame whose bytes are shared with another owner (a socket buffer keeps
// its cluster for a retransmission) is encrypted in a copy: the owner's
// bytes stay plaintext and the frame still opens under the key.
KTEST(ieee80211_output, software_encryption_leaves_shared_storage_alone)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, 0, 0);
	ic->ic_opmode = IEEE80211_M_STA;
	ic->ic_flags |= IEEE80211_F_PRIVACY;
	struct ieee80211_key *k = &ic->ic_crypto.cs_nw_keys[0];
	KT_ASSERT_EQ(ieee80211_crypto_newkey(ic, IEEE80211_CIPHER_WEP, 3, k), 1);
	KT_EXPECT((k->wk_flags & IEEE80211_KEY_SWCRYPT) != 0);
	k->wk_keylen = 5;
	memcpy(k->wk_key, "abcde", 5);
	ic->ic_crypto.cs_def_txkey = 0;
	constexpr int PAY = 300;
	const bool header_apart[] = {true, false};
	for (bool apart : header_apart) {
		// Ethernet header in a buffer of its own before a shared payload
		// cluster, or the whole frame in one shared cluster.
		struct mbuf *m = ether(ic, ETHERTYPE_IP, apart ? 0 : PAY);
		struct mbuf *shared = m, *keep;
		if (apart) {
			struct mbuf *c = m_get(M_WAIT, MT_DATA);
			m_clget(c, M_WAIT);
			for (int i = 0; i < PAY; i++)
				mtod(c, uint8_t *)[i] = (uint8_t)i;
			c->m_len = PAY;
			m->m_next = c;
			m->m_pkthdr.len += PAY;
			shared = c;
		} else {
			mtod(m, uint8_t *)[14] = 0;	// undo ether()'s IP bytes
			mtod(m, uint8_t *)[15] = 1;
		}
		keep = m_copym(shared, 0, M_COPYALL, M_WAIT);
		KT_ASSERT(keep != nullptr);
		const int keepoff = apart ? 0 : 14;
		m = ieee80211_encap(ic, m, ic->ic_bss);
		KT_ASSERT(m != nullptr);
		KT_ASSERT(ieee80211_crypto_encap(ic, ic->ic_bss, m) == k);
		uint8_t b[PAY];
		m_copydata(keep, keepoff, PAY, b);
		int changed = 0;
		for (int i = 0; i < PAY; i++)
			changed += b[i] != (uint8_t)i;
		KT_EXPECT_EQ(changed, 0);
		KT_ASSERT(ieee80211_crypto_decap(ic, ic->ic_bss, &m, 24) == k);
		KT_ASSERT_EQ(m->m_pkthdr.len, 24 + 8 + PAY);
		m_copydata(m, 24 + 8, PAY, b);
		changed = 0;
		for (int i = 0; i < PAY; i++)
			changed += b[i] != (uint8_t)i;
		KT_EXPECT_EQ(changed, 0);
		m_freem(m);
		m_freem(keep);
	}
}

// The rates element takes the first eight rates, the extended rates
// element the rest: none at seven or eight, one rate at nine.
KTEST(ieee80211_output, rates_past_eight_go_in_the_extended_rates_element)
{
	static const uint8_t all[12] = {0x82, 0x84, 0x8b, 0x96, 12, 18, 24, 36, 48, 72, 96, 108};
	const int counts[] = {1, 7, 8, 9, 12};
	for (int n : counts) {
		struct ieee80211_rateset rs;
		memset(&rs, 0, sizeof(rs));
		rs.rs_nrates = (uint8_t)n;
		memcpy(rs.rs_rates, all, (size_t)n);
		uint8_t buf[32];
		memset(buf, 0xee, sizeof(buf));
		uint8_t *end = ieee80211_add_rates(buf, &rs);
		const int first = n > 8 ? 8 : n;
		KT_EXPECT_EQ(end - buf, 2 + first);
		KT_EXPECT_EQ(buf[0], 1);
		KT_EXPECT_EQ(buf[1], first);
		KT_EXPECT_EQ(memcmp(buf + 2, all, (size_t)first), 0);
		uint8_t *xend = ieee80211_add_xrates(end, &rs);
		if (n <= 8) {
			KT_EXPECT(xend == end);
			KT_EXPECT_EQ(*end, 0xee);
			continue;
		}
		KT_EXPECT_EQ(xend - end, 2 + n - 8);
		KT_EXPECT_EQ(end[0], 50);
		KT_EXPECT_EQ(end[1], n - 8);
		KT_EXPECT_EQ(memcmp(end + 2, all + 8, (size_t)(n - 8)), 0);
		KT_EXPECT_EQ(*xend, 0xee);
	}
}

// A station steps a frame down past each class its BSS admits only
// under control, voice to video to best effort to background; an access
// point keeps the class the frame asked for.
KTEST(ieee80211_output, a_station_steps_down_past_admission_controlled_classes)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, 0, 0);
	struct ieee80211_node *ni = ic->ic_bss;
	ni->ni_flags |= IEEE80211_NODE_QOS;
	const struct {
		enum ieee80211_opmode mode;
		uint8_t acm[4];	// by class: best effort, background, video, voice
		uint8_t tos;
		int ac;
	} cases[] = {
		{IEEE80211_M_STA, {0, 0, 0, 0}, 0xb8, WME_AC_VO},
		{IEEE80211_M_STA, {0, 0, 0, 1}, 0xb8, WME_AC_VI},
		{IEEE80211_M_STA, {0, 0, 1, 1}, 0xb8, WME_AC_BE},
		{IEEE80211_M_STA, {1, 0, 1, 1}, 0xb8, WME_AC_BK},
		{IEEE80211_M_STA, {1, 1, 1, 1}, 0xb8, WME_AC_BK},
		{IEEE80211_M_STA, {0, 0, 1, 0}, 0x28, WME_AC_BE},
		{IEEE80211_M_STA, {1, 0, 0, 0}, 0x00, WME_AC_BK},
		{IEEE80211_M_STA, {0, 0, 1, 0}, 0xb8, WME_AC_VO},
		{IEEE80211_M_HOSTAP, {1, 1, 1, 1}, 0xb8, WME_AC_VO},
		{IEEE80211_M_HOSTAP, {1, 1, 1, 1}, 0x28, WME_AC_VI},
	};
	for (const auto &c : cases) {
		ic->ic_opmode = c.mode;
		for (int ac = 0; ac < 4; ac++)
			ic->ic_wme.wme_params[ac].acm = c.acm[ac];
		struct mbuf *m = ether(ic, ETHERTYPE_IP, 40, c.tos);
		KT_EXPECT_EQ(ieee80211_classify(ic, m, ni), 0);
		KT_EXPECT_EQ((m->m_flags & 0x6000) >> 13, c.ac);
		m_freem(m);
	}
}

// The header a driver has built for it, byte by byte: a data frame's
// direction and addresses by operating mode, a management frame's fixed
// order, a zero duration, and the sequence number of the node's first
// counter shifted past the fragment bits and counted on.
KTEST(ieee80211_output, headers_set_up_for_drivers_by_type_and_mode)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, IEEE80211_C_HOSTAP | IEEE80211_C_IBSS, 0);
	struct ieee80211_node *ni = ic->ic_bss;
	static const uint8_t sa[6] = {2, 0, 0, 0, 0, 0xAA}, da[6] = {2, 0, 0, 0, 0, 0xDD},
	    bssid[6] = {2, 0, 0, 0, 0, 0xBB};
	const struct {
		enum ieee80211_opmode mode;
		int type;
		uint8_t fc1;
		const uint8_t *a1, *a2, *a3;
	} cases[] = {
		{IEEE80211_M_STA, IEEE80211_FC0_TYPE_DATA, IEEE80211_FC1_DIR_TODS, bssid, sa, da},
		{IEEE80211_M_IBSS, IEEE80211_FC0_TYPE_DATA, IEEE80211_FC1_DIR_NODS, da, sa, bssid},
		{IEEE80211_M_AHDEMO, IEEE80211_FC0_TYPE_DATA | IEEE80211_FC0_SUBTYPE_NODATA,
		    IEEE80211_FC1_DIR_NODS, da, sa, bssid},
		{IEEE80211_M_HOSTAP, IEEE80211_FC0_TYPE_DATA, IEEE80211_FC1_DIR_FROMDS, da, bssid, sa},
		{IEEE80211_M_STA, IEEE80211_FC0_TYPE_MGT | IEEE80211_FC0_SUBTYPE_PROBE_REQ,
		    IEEE80211_FC1_DIR_NODS, da, sa, bssid},
		{IEEE80211_M_HOSTAP, IEEE80211_FC0_TYPE_MGT | IEEE80211_FC0_SUBTYPE_BEACON,
		    IEEE80211_FC1_DIR_NODS, da, sa, bssid},
	};
	ni->ni_txseqs[0] = 0x0ABC;
	uint16_t seq = 0x0ABC;
	for (const auto &c : cases) {
		ic->ic_opmode = c.mode;
		uint8_t b[24];
		memset(b, 0xEE, sizeof(b));
		ieee80211_send_setup(ic, ni, (struct ieee80211_frame *)b, c.type, sa, da, bssid);
		KT_EXPECT_EQ(b[0], c.type);
		KT_EXPECT_EQ(b[1], c.fc1);
		KT_EXPECT_EQ(b[2], 0);
		KT_EXPECT_EQ(b[3], 0);
		KT_EXPECT_EQ(memcmp(b + 4, c.a1, 6), 0);
		KT_EXPECT_EQ(memcmp(b + 10, c.a2, 6), 0);
		KT_EXPECT_EQ(memcmp(b + 16, c.a3, 6), 0);
		KT_EXPECT_EQ(b[22], (uint8_t)(seq << 4));
		KT_EXPECT_EQ(b[23], (uint8_t)(seq >> 4));
		seq++;
		KT_EXPECT_EQ(ni->ni_txseqs[0], seq);
	}
	ic->ic_opmode = IEEE80211_M_STA;
}

// Control frames: the header is all of a CTS or ACK (10 octets) and of an
// RTS or PS-Poll (16), so none has a payload to cut into fragments, and
// none waits for an acknowledgement.
KTEST(ieee80211_output, control_frame_durations_have_no_payload_and_no_ack)
{
	(void)test_radio_attach(&tr, 0, 0, 0);
	const struct {
		uint8_t fc0;
		int len;
	} cases[] = {{0xc4, 10}, {0xd4, 10}, {0xb4, 16}, {0xa4, 16}};
	for (const auto &c : cases) {
		struct ieee80211_frame wh;
		memset(&wh, 0, sizeof(wh));
		wh.i_fc[0] = c.fc0;
		wh.i_addr1[0] = 0x02;
		struct ieee80211_duration d0, dn;
		int npkt = -7;
		KT_EXPECT_EQ(ieee80211_compute_duration(&wh, nullptr, c.len, 0, 1, 2, &d0, &dn, &npkt, 0),
		    0);
		KT_EXPECT_EQ(npkt, 0);
		KT_EXPECT_EQ(d0.d_data_dur, 0);
		KT_EXPECT_EQ(d0.d_plcp_len, (uint16_t)((c.len + 4) * 8));
		KT_EXPECT_EQ(memcmp(&d0, &dn, sizeof(d0)), 0);
	}
}
