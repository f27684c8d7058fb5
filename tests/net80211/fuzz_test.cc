// Bounded fuzz runs of the 802.11 layer: management frames drawn from
// templates (elements of every kind the parser knows, WPA, RSN and WME
// among them) and then damaged, fed to a scanning station, an access
// point and an IBSS member; and protected data frames under random keys
// of every cipher, damaged after sealing. Nothing crashes, the tables
// stay consistent, a damaged frame never opens nor moves a receive
// counter, and every undamaged one opens to what was sealed.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "net/if.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/net80211/wlan_env.h"

namespace {

// Management rounds run once per operating mode, so three modes make 60000 frames. The data rounds
// take a new key every 50 frames, 80 keys in all.
constexpr int MGMT_ROUNDS = 20000;
constexpr int DATA_ROUNDS = 4000;

struct test_radio tr;
// Fixed seed, so a run can be repeated draw for draw. Both tests share this state, so a draw added
// anywhere shifts every later one. It must not be zero: the shifts and xors in next() would then
// yield zero for good.
uint32_t rng = 0x9e3779b9;

uint32_t
next(void)
{
	rng ^= rng << 13;
	rng ^= rng >> 17;
	rng ^= rng << 5;
	return rng;
}

// Gives 0 to n - 1; n must not be zero. So below(8) == 0 holds about one time in eight.
uint32_t
below(uint32_t n)
{
	return next() % n;
}

// A chain of the bytes in buffers of random sizes, the first holding
// at least head bytes (the 802.11 header, as drivers and output give it).
struct mbuf *
random_chain(const uint8_t *p, int len, int head = 24)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	if (len > MHLEN)
		m_clget(m, M_WAIT);
	// A frame shorter than head stays whole in the first buffer. Otherwise the split falls
	// anywhere from head to the end: 100 bytes with head 24 put 24 to 100 bytes here, and the rest
	// goes to the loop below.
	int first = len < head ? len : head + (int)below((uint32_t)(len - head + 1));
	if (first > (int)M_TRAILINGSPACE(m))
		first = (int)M_TRAILINGSPACE(m);
	memcpy(mtod(m, uint8_t *), p, (size_t)first);
	m->m_len = first;
	struct mbuf *last = m;
	// Each pass takes at least one byte, so the loop ends. An empty frame skips it and yields one
	// empty buffer.
	for (int off = first; off < len;) {
		struct mbuf *b = m_get(M_WAIT, MT_DATA);
		int n = 1 + (int)below(MLEN);
		if (n > len - off)
			n = len - off;
		memcpy(mtod(b, uint8_t *), p + off, (size_t)n);
		b->m_len = n;
		last->m_next = b;
		last = b;
		off += n;
	}
	// The total goes in the first buffer's packet header only; it must equal the sum of the m_len
	// values.
	m->m_pkthdr.len = len;
	return m;
}

// Only four senders, so the same stations keep coming back in whatever state earlier frames left
// them. None is a group address.
const uint8_t peers[4][6] = {
	{ 0x02, 0, 0, 0, 0, 0x01 }, { 0x02, 0, 0, 0, 0, 0x02 },
	{ 0x02, 0, 0, 0, 0, 0x03 }, { 0x06, 0, 0, 0, 0, 0x04 },
};

// Writes id, length and body, and returns the place for the next element. len must fit one byte;
// zero writes just the two leading bytes.
uint8_t *
put_elem(uint8_t *p, uint8_t id, const uint8_t *body, int len)
{
	*p++ = id;
	*p++ = (uint8_t)len;
	memcpy(p, body, (size_t)len);
	return p + len;
}

// One element of a kind the parser knows, mostly well formed.
uint8_t *
random_element(uint8_t *p, uint8_t chan)
{
	static const uint8_t rsn[] = { 1, 0, 0x00, 0x0f, 0xac, 4, 1, 0, 0x00, 0x0f, 0xac, 4, 1, 0,
		0x00, 0x0f, 0xac, 2, 0, 0 };
	static const uint8_t wpa[] = { 0x00, 0x50, 0xf2, 1, 1, 0, 0x00, 0x50, 0xf2, 2, 1, 0, 0x00,
		0x50, 0xf2, 2, 1, 0, 0x00, 0x50, 0xf2, 2 };
	static const uint8_t wme_info[] = { 0x00, 0x50, 0xf2, 2, 0, 1, 0 };
	static const uint8_t wme_param[] = { 0x00, 0x50, 0xf2, 2, 1, 1, 0, 0, 0x03, 0xa4, 0, 0,
		0x27, 0xa4, 0, 0, 0x42, 0x43, 94, 0, 0x62, 0x32, 47, 0 };
	static const uint8_t rates[] = { 0x82, 0x84, 0x8b, 0x96, 12, 18, 24, 36, 48, 72, 96, 108,
		1, 2, 3, 4, 5, 6 };
	uint8_t tmp[255];
	// Cases 0 to 12 are known kinds and 13 falls to default, so about one element in fourteen has
	// a random id and random bytes.
	switch (below(14)) {
	case 0:
		// Lengths run from 0 to 34, so 33 and 34 overstep the 32 bytes an SSID may have.
		return put_elem(p, 0, (const uint8_t *)"zorvex-net-with-a-long-name-here-x", (int)below(35));
	case 1:
		return put_elem(p, 1, rates, (int)below(17));
	case 2:
		return put_elem(p, 50, rates + 4, (int)below(14));
	case 3:
		tmp[0] = chan;
		// The length comes out as 0, 1 or 2, with 1, the proper one, about half the time.
		return put_elem(p, 3, tmp, 1 + (int)below(2) - (int)below(2));
	case 4:
		tmp[0] = (uint8_t)below(3);
		tmp[1] = (uint8_t)(1 + below(3));
		tmp[2] = (uint8_t)below(256);
		memset(tmp + 3, (int)below(256), 8);
		// Lengths 3 to 10: 3 stops right before the bitmap, the others carry 1 to 8 bytes of it.
		return put_elem(p, 5, tmp, 3 + (int)below(8));
	case 5:
		tmp[0] = (uint8_t)below(8);
		return put_elem(p, 42, tmp, (int)below(3));
	case 6:
		// Any prefix from nothing to the whole element, so the cut can fall inside a count or a
		// suite selector. The WPA and WME cases do the same.
		return put_elem(p, 48, rsn, (int)below(sizeof(rsn) + 1));
	case 7:
		return put_elem(p, 221, wpa, (int)below(sizeof(wpa) + 1));
	case 8:
		return put_elem(p, 221, wme_info, (int)below(sizeof(wme_info) + 1));
	case 9: {
		memcpy(tmp, wme_param, sizeof(wme_param));
		// Byte 6 holds the parameter set count in its low four bits; varying it makes the set look
		// changed from one frame to the next.
		tmp[6] = (uint8_t)below(16);
		return put_elem(p, 221, tmp, (int)below(sizeof(wme_param) + 1));
	}
	case 10:
		memset(tmp, (int)below(256), 128);
		return put_elem(p, 16, tmp, (int)below(130));
	case 11:
		memcpy(tmp, "XXus", 4);
		return put_elem(p, 7, tmp, (int)below(10));
	case 12:
		tmp[0] = (uint8_t)below(256);
		tmp[1] = (uint8_t)below(256);
		tmp[2] = (uint8_t)below(256);
		tmp[3] = (uint8_t)below(256);
		tmp[4] = (uint8_t)below(256);
		return put_elem(p, 2, tmp, (int)below(6));
	default:
		for (int i = 0; i < 20; i++)
			tmp[i] = (uint8_t)next();
		return put_elem(p, (uint8_t)below(256), tmp, (int)below(21));
	}
}

// A management frame from one of the peers, then damaged.
int
random_mgmt(uint8_t *f, struct ieee80211com *ic)
{
	static const uint8_t subtypes[] = {
		IEEE80211_FC0_SUBTYPE_BEACON, IEEE80211_FC0_SUBTYPE_PROBE_RESP,
		IEEE80211_FC0_SUBTYPE_PROBE_REQ, IEEE80211_FC0_SUBTYPE_AUTH,
		IEEE80211_FC0_SUBTYPE_ASSOC_REQ, IEEE80211_FC0_SUBTYPE_REASSOC_REQ,
		IEEE80211_FC0_SUBTYPE_ASSOC_RESP, IEEE80211_FC0_SUBTYPE_REASSOC_RESP,
		IEEE80211_FC0_SUBTYPE_DEAUTH, IEEE80211_FC0_SUBTYPE_DISASSOC, 0x70, 0xd0,
	};
	// The table holds single bytes, so sizeof is its entry count. Probe requests and the last two
	// values have no case in the switch below and go straight from header to elements.
	const uint8_t subtype = subtypes[below(sizeof(subtypes))];
	const uint8_t *sa = peers[below(4)];
	memset(f, 0, 24);
	f[0] = (uint8_t)(IEEE80211_FC0_TYPE_MGT | subtype);
	if (below(16) == 0)
		f[1] = IEEE80211_FC1_WEP;
	const bool to_us = below(2) == 0;
	memcpy(f + 4, to_us ? ic->ic_myaddr : ic->ic_ifp->if_broadcastaddr, 6);
	memcpy(f + 10, sa, 6);
	// Half the frames name the sender as BSSID, like a foreign network; the other half name our
	// own.
	memcpy(f + 16, below(2) ? sa : ic->ic_bss->ni_bssid, 6);
	f[22] = (uint8_t)next();
	f[23] = (uint8_t)next();
	uint8_t *p = f + 24;
	// Mostly channel 6, which radio_in() tunes to; otherwise 0 to 19, which takes in numbers that
	// are no 2.4 GHz channel.
	const uint8_t chan = below(8) == 0 ? (uint8_t)below(20) : 6;
	switch (subtype) {
	case IEEE80211_FC0_SUBTYPE_BEACON:
	case IEEE80211_FC0_SUBTYPE_PROBE_RESP: {
		memset(p, 0, 8);
		p += 8;
		// Usually 100, but one time in eight any 16-bit value, zero included. It is stored low
		// byte first.
		const uint16_t bintval = below(8) == 0 ? (uint16_t)next() : 100;
		*p++ = (uint8_t)bintval;
		*p++ = (uint8_t)(bintval >> 8);
		*p++ = (uint8_t)(below(2) ? IEEE80211_CAPINFO_ESS : IEEE80211_CAPINFO_IBSS);
		*p++ = (uint8_t)below(8);
		break;
	}
	case IEEE80211_FC0_SUBTYPE_AUTH: {
		*p++ = (uint8_t)below(3);
		*p++ = 0;
		*p++ = (uint8_t)(1 + below(4));
		*p++ = 0;
		*p++ = below(4) == 0 ? (uint8_t)below(20) : 0;
		*p++ = 0;
		break;
	}
	case IEEE80211_FC0_SUBTYPE_ASSOC_REQ:
	case IEEE80211_FC0_SUBTYPE_REASSOC_REQ:
		*p++ = (uint8_t)(IEEE80211_CAPINFO_ESS | (below(2) ? IEEE80211_CAPINFO_PRIVACY : 0));
		*p++ = (uint8_t)below(8);
		*p++ = 10;
		*p++ = 0;
		if (subtype == IEEE80211_FC0_SUBTYPE_REASSOC_REQ) {
			memcpy(p, ic->ic_bss->ni_bssid, 6);
			p += 6;
		}
		break;
	case IEEE80211_FC0_SUBTYPE_ASSOC_RESP:
	case IEEE80211_FC0_SUBTYPE_REASSOC_RESP:
		*p++ = IEEE80211_CAPINFO_ESS;
		*p++ = 0;
		*p++ = (uint8_t)below(3);
		*p++ = 0;
		*p++ = (uint8_t)below(256);
		*p++ = 0xc0;
		break;
	case IEEE80211_FC0_SUBTYPE_DEAUTH:
	case IEEE80211_FC0_SUBTYPE_DISASSOC:
		*p++ = (uint8_t)below(10);
		*p++ = 0;
		break;
	default:
		break;
	}
	// The usual elements first, then some of any kind.
	if (below(4) != 0)
		p = put_elem(p, 0, (const uint8_t *)"net", below(4) ? 3 : 0);
	// Rates, like the SSID above and the channel below, are left out about one time in four; the
	// test later expects the missing-element counter to have risen.
	if (below(4) != 0) {
		static const uint8_t r[] = { 0x82, 0x84, 0x8b, 0x96 };
		p = put_elem(p, 1, r, 4);
	}
	if (below(4) != 0) {
		uint8_t c = chan;
		p = put_elem(p, 3, &c, 1);
	}
	for (int n = (int)below(6); n > 0; n--)
		p = random_element(p, chan);
	int len = (int)(p - f);
	// Damage: flipped bits, a cut, or noise appended.
	switch (below(6)) {
	case 0:
		// Flips stay behind the 24-byte header. With nothing behind it the modulus becomes 1, as
		// below(0) would divide by zero; the flip then lands just past the frame.
		for (int n = 1 + (int)below(4); n > 0; n--)
			f[24 + below((uint32_t)(len - 24 > 0 ? len - 24 : 1))] ^= (uint8_t)(1u << below(8));
		break;
	case 1:
		// The cut may leave the whole frame, part of the header or nothing at all, so callers must
		// expect any length from 0.
		len = (int)below((uint32_t)len + 1);
		break;
	case 2:
		for (int n = (int)below(8); n > 0; n--)
			f[len++] = (uint8_t)next();
		break;
	default:
		break;
	}
	return len;
}

// Holds the station counters against the nodes themselves: in access point mode, ic_sta_assoc must
// equal the number of nodes with an association id. A join or leave counted twice or not at all
// shows up here.
void
check_tables(struct ieee80211com *ic)
{
	int assoc = 0;
	struct ieee80211_node *ni;
	TAILQ_FOREACH(ni, &ic->ic_sta.nt_node, ni_list) {
		KT_ASSERT(ni->ni_refcnt >= 1);
		KT_ASSERT(ni->ni_table == &ic->ic_sta);
		if (ni->ni_associd != 0)
			assoc++;
	}
	TAILQ_FOREACH(ni, &ic->ic_scan.nt_node, ni_list)
		KT_ASSERT(ni->ni_refcnt >= 1);
	if (ic->ic_opmode == IEEE80211_M_HOSTAP)
		KT_EXPECT_EQ((int)ic->ic_sta_assoc, assoc);
	// Long-slot and non-ERP stations are counted among the associated ones, so neither count can
	// exceed the total.
	KT_EXPECT(ic->ic_longslotsta <= ic->ic_sta_assoc);
	KT_EXPECT(ic->ic_nonerpsta <= ic->ic_sta_assoc);
}

// Attaches the shared radio tr in the given mode, so the caller must detach it before asking for
// the next.
struct ieee80211com *
radio_in(enum ieee80211_opmode mode)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0,
	    IEEE80211_C_HOSTAP | IEEE80211_C_IBSS | IEEE80211_C_WME | IEEE80211_C_SHSLOT |
	        IEEE80211_C_WEP,
	    0);
	ic->ic_send_mgmt = ieee80211_send_mgmt;
	ic->ic_opmode = mode;
	// Cleared so that the reply count checked for the access point holds none from the mode
	// before.
	test_mgtq_frames = 0;
	ic->ic_curchan = &ic->ic_channels[6];
	ic->ic_des_chan = &ic->ic_channels[6];
	ic->ic_des_esslen = 3;
	memcpy(ic->ic_des_essid, "net", 3);
	KT_EXPECT_EQ(ieee80211_setmode(ic, IEEE80211_MODE_11G), 0);
	// The station is put into the scan state by hand; the other modes get there through the state
	// machine's own handler.
	if (mode == IEEE80211_M_STA) {
		ic->ic_flags |= IEEE80211_F_SCAN;
		ic->ic_state = IEEE80211_S_SCAN;
	} else {
		ic->ic_flags |= IEEE80211_F_WME;
		(*ic->ic_newstate)(ic, IEEE80211_S_SCAN, 0);
	}
	return ic;
}

// Room for the longest frame: header, fixed fields and usual elements take at most 50 bytes, five
// random elements 131 each and the noise 7, 712 in all.
uint8_t frame[4096];

} // namespace

KTEST(ieee80211_fuzz, damaged_management_frames_leave_the_tables_consistent)
{
	const enum ieee80211_opmode modes[] = { IEEE80211_M_STA, IEEE80211_M_HOSTAP,
		IEEE80211_M_IBSS };
	for (enum ieee80211_opmode mode : modes) {
		struct ieee80211com *ic = radio_in(mode);
		for (int round = 0; round < MGMT_ROUNDS; round++) {
			// Open at rounds 0, 1024 and so on, shared key at 512, 1536 and so on.
			if (round % 512 == 0 && mode == IEEE80211_M_HOSTAP)
				ic->ic_bss->ni_authmode = (uint8_t)(round % 1024 ? IEEE80211_AUTH_SHARED :
				                                                  IEEE80211_AUTH_OPEN);
			// 700 is no multiple of 512, so the WPA2 flag and the authentication mode meet in
			// changing combinations.
			if (round % 700 == 0)
				ic->ic_flags ^= IEEE80211_F_WPA2;
			const int len = random_mgmt(frame, ic);
			struct mbuf *m = random_chain(frame, len);
			// The sender address ends at byte 16, so a shorter frame cannot be looked up and is
			// charged to the BSS node. Either way a reference is held, and dropped after the input
			// call.
			struct ieee80211_node *ni = len >= 16 ?
			    ieee80211_find_rxnode(ic, mtod(m, struct ieee80211_frame *)) :
			    ieee80211_ref_node(ic->ic_bss);
			(void)ieee80211_input(ic, m, ni, (int)below(60), 0);
			ieee80211_free_node(ni);
			if (round % 256 == 0) {
				check_tables(ic);
				ieee80211_watchdog(ic);
			}
		}
		// The last check inside the loop was at round 19968; this one covers the 31 rounds after
		// it.
		check_tables(ic);
		// The run reached past the first checks: beacons were taken and
		// bad elements seen, and an access point answered.
		if (mode != IEEE80211_M_HOSTAP)
			KT_EXPECT(ic->ic_stats.is_rx_beacon > 20);
		KT_EXPECT(ic->ic_stats.is_rx_elem_toosmall > 10);
		KT_EXPECT(ic->ic_stats.is_rx_elem_missing > 10);
		if (mode == IEEE80211_M_HOSTAP) {
			KT_EXPECT(test_mgtq_frames > 100);
			KT_EXPECT(ic->ic_stats.is_rx_assoc_notauth + ic->ic_stats.is_rx_auth_fail > 0);
		}
		ieee80211_ifdetach(ic);
	}
}

namespace {

struct ieee80211_key *
random_key(struct ieee80211com *ic, int *trailer)
{
	static const u_int ciphers[] = { IEEE80211_CIPHER_WEP, IEEE80211_CIPHER_TKIP,
		IEEE80211_CIPHER_AES_CCM };
	const u_int cipher = ciphers[below(3)];
	struct ieee80211_key *k;
	// Half the WEP keys go into a shared slot. The unicast key must then be deleted, or sealing
	// would prefer it and the test's check that k was used would fail.
	if (cipher == IEEE80211_CIPHER_WEP && below(2) == 0) {
		const int kid = (int)below(4);
		k = &ic->ic_crypto.cs_nw_keys[kid];
		ic->ic_crypto.cs_def_txkey = (uint16_t)kid;
		ieee80211_crypto_delkey(ic, &ic->ic_bss->ni_ucastkey);
	} else {
		k = &ic->ic_bss->ni_ucastkey;
	}
	KT_EXPECT(ieee80211_crypto_newkey(ic, (int)cipher, IEEE80211_KEY_XMIT | IEEE80211_KEY_RECV,
	    k) == 1);
	// trailer is what sealing adds behind the payload: 4 for the WEP checksum, 12 for TKIP (8
	// Michael and 4 checksum), 8 for the CCMP MIC.
	switch (cipher) {
	case IEEE80211_CIPHER_WEP:
		k->wk_keylen = below(2) ? 5 : 13;
		*trailer = 4;
		break;
	case IEEE80211_CIPHER_TKIP:
		k->wk_keylen = 16;
		*trailer = 12;
		break;
	default:
		k->wk_keylen = 16;
		*trailer = 8;
		break;
	}
	for (int i = 0; i < 32; i++)
		k->wk_key[i] = (uint8_t)next();
	// One key seals and opens here: both Michael keys alike.
	memcpy(k->wk_key + 24, k->wk_key + 16, 8);
	KT_EXPECT(ieee80211_crypto_setkey(ic, k, ic->ic_bss->ni_macaddr) == 1);
	// Slots are used again for new keys; a counter left from an earlier one could make the first
	// frames look like replays.
	k->wk_keyrsc = 0;
	return k;
}

// The longest sealed frame is 26 + 8 + 1499 + 12 = 1545 bytes, so 2048 holds it.
uint8_t sealed[2048];
uint8_t plain[2048];
uint8_t opened[2048];

} // namespace

KTEST(ieee80211_fuzz, damaged_protected_frames_never_open_nor_move_the_counter)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, 0, 0);
	struct ieee80211_key *k = nullptr;
	int trailer = 0, opened_count = 0;
	for (int round = 0; round < DATA_ROUNDS; round++) {
		// Round 0 draws the first key, so k is set before any use.
		if (round % 50 == 0)
			k = random_key(ic, &trailer);
		const bool qos = below(4) == 0;
		const int hdrlen = qos ? 26 : 24;
		const int payload = (int)below(1500);
		memset(plain, 0, (size_t)hdrlen);
		plain[0] = (uint8_t)(IEEE80211_FC0_TYPE_DATA | (qos ? IEEE80211_FC0_SUBTYPE_QOS : 0));
		// Direction 0, 1 or 2, never both DS bits: that would mean a fourth address and a header
		// longer than hdrlen.
		plain[1] = (uint8_t)below(3);
		memcpy(plain + 4, peers[0], 6);
		memcpy(plain + 10, ic->ic_myaddr, 6);
		memcpy(plain + 16, ic->ic_bss->ni_bssid, 6);
		if (qos)
			plain[24] = (uint8_t)below(8);
		for (int i = 0; i < payload; i++)
			plain[hdrlen + i] = (uint8_t)next();
		struct mbuf *m = random_chain(plain, hdrlen + payload, hdrlen);
		// Michael covers the plain payload and is itself encrypted, so it must be added before
		// encapsulation.
		if (k->wk_cipher->ic_enmic != nullptr && (k->wk_flags & IEEE80211_KEY_SWMIC))
			KT_ASSERT(k->wk_cipher->ic_enmic(k, m, 0) == 1);
		struct ieee80211_key *used = ieee80211_crypto_encap(ic, ic->ic_bss, m);
		KT_ASSERT(used == k);
		const int len = m->m_pkthdr.len;
		// For TKIP with a plain header and 100 bytes of payload: 24 + 8 + 100 + 12 = 144.
		KT_ASSERT(len == hdrlen + (int)k->wk_cipher->ic_header + payload + trailer);
		m_copydata(m, 0, len, sealed);
		m_freem(m);

		// A damaged copy first: a flipped bit behind the cipher header or a
		// cut frame.
		const uint64_t rsc = k->wk_keyrsc;
		// Damage starts behind the cipher header because that has reserved bits no check covers; a
		// flip there could still open. The part behind is never empty, as the trailer alone is at
		// least 4 bytes.
		const int body = hdrlen + (int)k->wk_cipher->ic_header;
		static uint8_t bad[2048];
		memcpy(bad, sealed, (size_t)len);
		int badlen = len;
		if (below(2) == 0)
			bad[body + below((uint32_t)(len - body))] ^= (uint8_t)(1u << below(8));
		else
			badlen = body + (int)below((uint32_t)(len - body));
		// The damaged copy must come before the good one. Both carry the same packet number, so
		// with TKIP and CCMP the reverse order would have it refused as a replay, whatever its
		// damage.
		m = random_chain(bad, badlen, hdrlen);
		struct ieee80211_key *got = ieee80211_crypto_decap(ic, ic->ic_bss, &m, hdrlen);
		bool ok = got != nullptr;
		// For TKIP, decapsulation may pass and Michael still fail; a refusal at either step
		// counts.
		if (ok && got->wk_cipher->ic_demic != nullptr && (got->wk_flags & IEEE80211_KEY_SWMIC))
			ok = got->wk_cipher->ic_demic(got, m, 0) == 1;
		KT_EXPECT(!ok);
		KT_EXPECT_EQ(k->wk_keyrsc, rsc);
		if (m != nullptr)
			m_freem(m);

		// Then the frame itself, which opens to what was sealed.
		m = random_chain(sealed, len, hdrlen);
		got = ieee80211_crypto_decap(ic, ic->ic_bss, &m, hdrlen);
		KT_ASSERT(got == k);
		if (k->wk_cipher->ic_demic != nullptr && (k->wk_flags & IEEE80211_KEY_SWMIC))
			KT_ASSERT(k->wk_cipher->ic_demic(k, m, 0) == 1);
		// Cipher header and trailer must both be gone again: the 144 bytes of the TKIP example
		// shrink to 124.
		KT_ASSERT(m->m_pkthdr.len == hdrlen + payload);
		m_copydata(m, 0, hdrlen + payload, opened);
		KT_EXPECT(memcmp(opened + hdrlen, plain + hdrlen, (size_t)payload) == 0);
		opened_count++;
		m_freem(m);
	}
	KT_EXPECT_EQ(opened_count, DATA_ROUNDS);
}
