// Keys and the WEP cipher: binding and loading keys, frames an independent
// RC4 and CRC-32 made decrypted here and ours equal to theirs, the weak IVs
// skipped, ICV failures, hardware keys stripped only.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "net/if.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/net80211/wlan_env.h"
#include "wep_cases.h"
#include "ccmp_cases.h"
#include "tkip_cases.h"

namespace {

// Checks key handling, the WEP, CCMP and TKIP ciphers and the cipher registry, largely against
// frames computed independently. The usual path is to attach the radio, bind a cipher with
// ieee80211_crypto_newkey, fill in the key's length and bytes, and load it with
// ieee80211_crypto_setkey; wep_key, ccmp_key and tkip_key_of wrap those steps in that order. chain
// cuts a known frame into mbufs, encap or decap works on it, and chain_equals compares the
// outcome. Tests that expect absolute counts depend on the attach starting the statistics from
// zero.
struct test_radio tr;

// A chain of the bytes: a first buffer of first bytes (piece when 0),
// then buffers of at most piece bytes.
struct mbuf *
chain(const uint8_t *p, int len, int piece, int first = 0)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	struct mbuf *last = m;
	// A separate first size lets a caller keep the frame's headers in one buffer while the payload
	// behind them is cut finely.
	int n = first ? first : piece;
	if (n > len)
		n = len;
	// No cluster is attached, so the first part has to fit in a header mbuf's MHLEN bytes and the
	// later ones in a plain mbuf.
	memcpy(mtod(m, uint8_t *), p, (size_t)n);
	m->m_len = n;
	// With len 100 and piece 45 the buffers hold 45, 45 and 10 bytes. The step adds the n just
	// copied, so the short last piece ends the loop exactly at len.
	for (int off = n; off < len; off += n) {
		n = len - off < piece ? len - off : piece;
		struct mbuf *b = m_get(M_WAIT, MT_DATA);
		memcpy(mtod(b, uint8_t *), p + off, (size_t)n);
		b->m_len = n;
		last->m_next = b;
		last = b;
	}
	// The total is kept only in the first mbuf's packet header, and it must equal the sum of the
	// m_len values.
	m->m_pkthdr.len = len;
	return m;
}

bool
chain_equals(struct mbuf *m, const uint8_t *p, int len)
{
	// The length is settled before the copy because m_copydata must not be asked for more than the
	// chain holds. Frames compared here have to fit the 2048-byte buffer.
	if (m->m_pkthdr.len != len)
		return false;
	static uint8_t buf[2048];
	m_copydata(m, 0, len, buf);
	return memcmp(buf, p, (size_t)len) == 0;
}

struct ieee80211_key *
wep_key(struct ieee80211com *ic, int kid, const uint8_t *key, int keylen)
{
	struct ieee80211_key *k = &ic->ic_crypto.cs_nw_keys[kid];
	KT_EXPECT_EQ(ieee80211_crypto_newkey(ic, IEEE80211_CIPHER_WEP,
	    IEEE80211_KEY_XMIT | IEEE80211_KEY_RECV, k), 1);
	// The length and bytes go in between the two calls: newkey binds the cipher, and setkey then
	// lets that cipher judge the length.
	k->wk_keylen = (uint8_t)keylen;
	memcpy(k->wk_key, key, (size_t)keylen);
	KT_EXPECT_EQ(ieee80211_crypto_setkey(ic, k, ic->ic_myaddr), 1);
	return k;
}

} // namespace

KTEST(ieee80211_crypto, wep_keys_shorter_than_5_bytes_are_refused)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, 0, 0);
	KT_EXPECT_EQ(ieee80211_crypto_available(IEEE80211_CIPHER_WEP), 1);
	KT_EXPECT_EQ(ieee80211_crypto_available(IEEE80211_CIPHER_AES_OCB), 0);
	// A group key that is not one of the four finds no slot.
	struct ieee80211_key *uk = &ic->ic_bss->ni_ucastkey;
	KT_EXPECT_EQ(ieee80211_crypto_newkey(ic, IEEE80211_CIPHER_WEP, 0x7, uk), 0);
	KT_EXPECT_EQ(ic->ic_stats.is_crypto_keyfail, 1u);
	struct ieee80211_key *k = &ic->ic_crypto.cs_nw_keys[2];
	KT_EXPECT_EQ(ieee80211_crypto_newkey(ic, IEEE80211_CIPHER_WEP, 0x3 | 0x80, k), 1);
	// The 0x80 passed in is not kept, and software encryption has been added because the radio was
	// attached without any cipher capability.
	KT_EXPECT_EQ(k->wk_flags, IEEE80211_KEY_XMIT | IEEE80211_KEY_RECV | IEEE80211_KEY_SWCRYPT);
	KT_EXPECT_EQ(k->wk_keyix, 2);
	KT_EXPECT_EQ(k->wk_rxkeyix, IEEE80211_KEYIX_NONE);
	// Lengths 4 and 0 fall below the minimum of 5; these two refusals make up the setkey count
	// checked after the loop.
	const struct {
		int len;
		int ok;
	} lens[] = {{4, 0}, {5, 1}, {13, 1}, {0, 0}};
	for (const auto &c : lens) {
		k->wk_keylen = (uint8_t)c.len;
		KT_EXPECT_EQ(ieee80211_crypto_setkey(ic, k, ic->ic_myaddr), c.ok);
	}
	KT_EXPECT_EQ(ic->ic_stats.is_crypto_setkey_cipher, 2u);
	// Index 7 is the size of the cipher table and so no cipher at all, while AES_OCB is a valid
	// index with nothing registered. The two refusals go to different counters.
	KT_EXPECT_EQ(ieee80211_crypto_newkey(ic, 7, 0x3, k), 0);
	KT_EXPECT_EQ(ic->ic_stats.is_crypto_badcipher, 1u);
	KT_EXPECT_EQ(ieee80211_crypto_newkey(ic, IEEE80211_CIPHER_AES_OCB, 0x3, k), 0);
	KT_EXPECT_EQ(ic->ic_stats.is_crypto_nocipher, 1u);
	// Deleting returns the key to the none cipher.
	KT_EXPECT_EQ(ieee80211_crypto_delkey(ic, k), 1);
	KT_EXPECT(k->wk_cipher == &ieee80211_cipher_none);
	KT_EXPECT_EQ(k->wk_keyix, IEEE80211_KEYIX_NONE);
	KT_EXPECT_EQ(k->wk_keylen, 0);
}

KTEST(ieee80211_crypto, wep_frames_of_an_independent_rc4_decrypt_here)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, 0, 0);
	// One buffer, and chains whose first buffer holds just the headers.
	const int pieces[] = {2048, 28, 45};
	for (const auto &c : wep_cases) {
		wep_key(ic, c.kid, c.key, c.keylen);
		for (int piece : pieces) {
			// The 2048 entry means the whole frame in one mbuf, which only works up to MHLEN;
			// longer frames are tried in the cut forms alone.
			if (c.framelen > piece && piece > MHLEN)
				continue;
			struct mbuf *m = chain(c.frame, c.framelen, piece);
			struct ieee80211_key *k = ieee80211_crypto_decap(ic, ic->ic_bss, &m, 24);
			KT_ASSERT(m != nullptr);
			KT_EXPECT(k == &ic->ic_crypto.cs_nw_keys[c.kid]);
			static uint8_t want[2048];
			// Decap removes the 4-byte WEP header and the 4-byte ICV but leaves the 24 header
			// bytes as received, protected bit included, so they are copied unaltered.
			memcpy(want, c.frame, 24);
			memcpy(want + 24, c.plain, (size_t)c.plainlen);
			KT_EXPECT(chain_equals(m, want, 24 + c.plainlen));
			m_freem(m);
		}
	}
	KT_EXPECT_EQ(ic->ic_stats.is_rx_decryptfail, 0u);
}

KTEST(ieee80211_crypto, our_wep_frames_equal_the_independent_ones)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, 0, 0);
	for (const auto &c : wep_cases) {
		struct ieee80211_key *k = wep_key(ic, c.kid, c.key, c.keylen);
		// The bytes can only match if key id and IV match too, so both are planted before the
		// frame is encrypted.
		ic->ic_crypto.cs_def_txkey = (uint16_t)c.kid;
		((struct ieee80211_wep_ctx *)k->wk_private)->wc_iv = c.iv;
		static uint8_t plainframe[2048];
		memcpy(plainframe, c.frame, 24);
		// The known header already carries the protected bit, which a frame not yet encrypted
		// lacks. It is taken off here and put back by hand before the comparison.
		plainframe[1] &= (uint8_t)~IEEE80211_FC1_WEP;
		memcpy(plainframe + 24, c.plain, (size_t)c.plainlen);
		struct mbuf *m = chain(plainframe, 24 + c.plainlen, 100);
		struct ieee80211_key *used = ieee80211_crypto_encap(ic, ic->ic_bss, m);
		KT_EXPECT(used == k);
		mtod(m, uint8_t *)[1] |= IEEE80211_FC1_WEP;
		KT_EXPECT(chain_equals(m, c.frame, c.framelen));
		m_freem(m);
	}
	KT_EXPECT_EQ(ic->ic_stats.is_crypto_wep, 3u);
}

KTEST(ieee80211_crypto, weak_ivs_are_skipped)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, 0, 0);
	struct ieee80211_key *k = wep_key(ic, 0, (const uint8_t *)"12345", 5);
	ic->ic_crypto.cs_def_txkey = 0;
	struct ieee80211_wep_ctx *ctx = (struct ieee80211_wep_ctx *)k->wk_private;
	// An IV is skipped when its middle byte is ff and its first byte lies from 03 to 0f: adding
	// 0x100 turns 0x03ff00 into 0x040000. First bytes 02 and 10 fall just outside, and 0x03fe00
	// lacks the ff, so those three go out as they are. The stored counter ends one past the value
	// sent.
	const struct {
		uint32_t state, sent, next;
	} cases[] = {
		{0x03ff00, 0x040000, 0x040001},
		{0x0fff42, 0x100042, 0x100043},
		{0x10ff00, 0x10ff00, 0x10ff01},
		{0x02ff00, 0x02ff00, 0x02ff01},
		{0x03fe00, 0x03fe00, 0x03fe01},
	};
	static const uint8_t frame[24 + 8] = {0x08, 0x01};
	for (const auto &c : cases) {
		ctx->wc_iv = c.state;
		struct mbuf *m = chain(frame, sizeof(frame), 100);
		KT_ASSERT(ieee80211_crypto_encap(ic, ic->ic_bss, m) == k);
		const uint8_t *iv = mtod(m, uint8_t *) + 24;
		// The IV goes out with its high byte first, so the skipped pattern is the one seen in the
		// first two bytes on the air.
		KT_EXPECT_EQ((uint32_t)(iv[0] << 16 | iv[1] << 8 | iv[2]), c.sent);
		KT_EXPECT_EQ(ctx->wc_iv, c.next);
		KT_EXPECT_EQ(m->m_pkthdr.len, (int)sizeof(frame) + 8);
		m_freem(m);
	}
}

KTEST(ieee80211_crypto, an_altered_wep_frame_fails_its_icv)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, 0, 0);
	const auto &c = wep_cases[0];
	wep_key(ic, c.kid, c.key, c.keylen);
	static uint8_t bad[2048];
	memcpy(bad, c.frame, (size_t)c.framelen);
	// The last four bytes are the encrypted ICV, so five from the end is payload. RC4 carries the
	// flipped bit straight into the plaintext, where the CRC no longer agrees.
	bad[c.framelen - 5] ^= 0x01;	// the last payload byte
	struct mbuf *m = chain(bad, c.framelen, 64);
	KT_EXPECT(ieee80211_crypto_decap(ic, ic->ic_bss, &m, 24) == nullptr);
	KT_EXPECT_EQ(ic->ic_stats.is_rx_decryptfail, 1u);
	// After a failure the chain still belongs to the caller, who frees it.
	m_freem(m);
	// Too short for any WEP frame.
	m = chain(c.frame, 31, 64);
	// The smallest frame accepted is 24 bytes of header, 4 of WEP header and 4 of ICV, 32 in all;
	// this one is a byte short.
	KT_EXPECT(ieee80211_crypto_decap(ic, ic->ic_bss, &m, 24) == nullptr);
	KT_EXPECT_EQ(ic->ic_stats.is_rx_tooshort, 1u);
	m_freem(m);
	// A key id that holds no key.
	memcpy(bad, c.frame, (size_t)c.framelen);
	// The key id sits in the top two bits of the WEP header's fourth byte, here 24 + 3 = 27, so
	// this value selects slot 2.
	bad[27] = 2 << 6;
	m = chain(bad, c.framelen, 64);
	KT_EXPECT(ieee80211_crypto_decap(ic, ic->ic_bss, &m, 24) == nullptr);
	KT_EXPECT_EQ(ic->ic_stats.is_rx_badkeyid, 1u);
	m_freem(m);
}

KTEST(ieee80211_crypto, the_key_id_octet_must_lie_inside_a_four_address_frame)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, 0, 0);
	const auto &c = wep_cases[0];
	wep_key(ic, c.kid, c.key, c.keylen);
	// A 30-byte header puts the key-id octet at 33: frames that pass the
	// fixed 32-byte minimum may still end before it.
	static const struct {
		int len;
		bool tooshort;
	} cases[] = {
		{31, true}, {32, true}, {33, true}, {34, false}, {38, false},
	};
	static uint8_t frame[64];
	frame[0] = 0x08;
	frame[1] = 0x43;	// to and from the DS, protected
	frame[30 + 3] = (uint8_t)(c.kid << 6);
	// Reaching octet 33 takes 34 bytes, so 32 and 33 must count as too short although they meet
	// the minimum. Lengths 34 and 38 get past that check and are refused later, which is why decap
	// returns null for them without raising the counter.
	for (const auto &t : cases) {
		const uint32_t shortnow = ic->ic_stats.is_rx_tooshort;
		struct mbuf *m = chain(frame, t.len, t.len);
		KT_EXPECT(ieee80211_crypto_decap(ic, ic->ic_bss, &m, 30) == nullptr);
		KT_EXPECT_EQ(ic->ic_stats.is_rx_tooshort - shortnow, t.tooshort ? 1u : 0u);
		if (m != nullptr)
			m_freem(m);
	}
}

KTEST(ieee80211_crypto, hardware_wep_keys_only_add_and_strip_the_header)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, IEEE80211_C_WEP, 0);
	const auto &c = wep_cases[0];
	struct ieee80211_key *k = wep_key(ic, c.kid, c.key, c.keylen);
	// The attach announced WEP in hardware, so newkey leaves the software flag off, and that flag
	// decides how much encap and decap do below.
	KT_EXPECT_EQ(k->wk_flags & IEEE80211_KEY_SWCRYPT, 0);
	struct mbuf *m = chain(c.frame, c.framelen, 64);
	KT_EXPECT(ieee80211_crypto_decap(ic, ic->ic_bss, &m, 24) == k);
	// Both the 4-byte header and the 4-byte ICV are trimmed, though no decryption is done here.
	// The WEP counter checked below stands for software work and stays at 0.
	KT_EXPECT_EQ(m->m_pkthdr.len, c.framelen - 8);
	KT_EXPECT_EQ(memcmp(mtod(m, uint8_t *), c.frame, 24), 0);
	KT_EXPECT_EQ(ic->ic_stats.is_crypto_wep, 0u);
	m_freem(m);
	ic->ic_crypto.cs_def_txkey = (uint16_t)c.kid;
	m = chain(c.frame, 24 + 10, 64);
	KT_EXPECT(ieee80211_crypto_encap(ic, ic->ic_bss, m) == k);
	// Encap makes room for the WEP header alone; with a hardware key no ICV is appended, so the
	// frame grows by 4 and not 8.
	KT_EXPECT_EQ(m->m_pkthdr.len, 24 + 10 + 4);
	KT_EXPECT_EQ(mtod(m, uint8_t *)[27], c.kid << 6);
	m_freem(m);
}

KTEST(ieee80211_crypto, no_default_key_no_frame)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, 0, 0);
	static const uint8_t frame[24 + 8] = {0x08, 0x01};
	struct mbuf *m = chain(frame, sizeof(frame), 100);
	// Neither a unicast key on the node nor a default transmit key has been set. Encap gives up
	// before touching the frame, which keeps its length and stays with the caller.
	KT_EXPECT(ieee80211_crypto_encap(ic, ic->ic_bss, m) == nullptr);
	KT_EXPECT_EQ(ic->ic_stats.is_tx_nodefkey, 1u);
	KT_EXPECT_EQ(m->m_pkthdr.len, (int)sizeof(frame));
	m_freem(m);
}

namespace {

// Uses the unicast key of the BSS node, which encap and decap reach through the node passed to
// them, so no default key index is needed.
struct ieee80211_key *
ccmp_key(struct ieee80211com *ic, const uint8_t *key)
{
	struct ieee80211_key *k = &ic->ic_bss->ni_ucastkey;
	KT_EXPECT_EQ(ieee80211_crypto_newkey(ic, IEEE80211_CIPHER_AES_CCM,
	    IEEE80211_KEY_XMIT | IEEE80211_KEY_RECV, k), 1);
	k->wk_keylen = 16;
	memcpy(k->wk_key, key, 16);
	KT_EXPECT_EQ(ieee80211_crypto_setkey(ic, k, ic->ic_bss->ni_macaddr), 1);
	return k;
}

} // namespace

KTEST(ieee80211_crypto, ccmp_frames_sealed_by_an_independent_aes_ccm_open_here)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, 0, 0);
	// One buffer, 7-byte pieces (a block over three buffers), 40-byte pieces.
	const int pieces[] = {2048, 7, 40};
	for (const auto &c : ccmp_cases) {
		struct ieee80211_key *k = ccmp_key(ic, c.key);
		for (int piece : pieces) {
			// wk_keyrsc holds the last packet number accepted, and a frame passes only with a
			// higher one. Setting it back to pn - 1 lets the same frame through again for each way
			// of cutting it.
			k->wk_keyrsc = c.pn - 1;
			if (piece > MHLEN && c.framelen > MHLEN)
				continue;
			// The frame header and the 8-byte CCMP header stay together in the first buffer: with
			// 7-byte pieces and a 24-byte header it holds 32 bytes, and only the payload is cut
			// small.
			int first = piece < c.hdrlen + 8 ? c.hdrlen + 8 : piece;
			struct mbuf *m = chain(c.frame, c.framelen, piece, first);
			KT_ASSERT(ieee80211_crypto_decap(ic, ic->ic_bss, &m, c.hdrlen) == k);
			KT_EXPECT(chain_equals(m, c.plain, c.plainlen));
			KT_EXPECT_EQ(k->wk_keyrsc, c.pn);
			m_freem(m);
		}
		// The same frame again is a replay, and the counter stays.
		struct mbuf *m = chain(c.frame, c.framelen, 2048);
		// The loop above left the counter at c.pn, so an equal number is already too old.
		KT_EXPECT(ieee80211_crypto_decap(ic, ic->ic_bss, &m, c.hdrlen) == nullptr);
		KT_EXPECT_EQ(k->wk_keyrsc, c.pn);
		m_freem(m);
	}
	KT_EXPECT_EQ(ic->ic_stats.is_rx_ccmpreplay, 3u);
	KT_EXPECT_EQ(ic->ic_stats.is_rx_ccmpmic, 0u);
	// Each replay is noticed: addresses, cipher, slot, the two counters.
	KT_ASSERT(test_nnotices == 3);
	const struct test_notice &n = test_notices[2];
	KT_EXPECT_EQ(n.what, 106);
	KT_EXPECT_EQ(n.len, 32);
	// The sender, address 2 of the frame, comes first in the notice and the receiver, address 1,
	// second, the reverse of their order in the frame.
	KT_EXPECT_EQ(memcmp(n.data, ccmp_cases[2].frame + 10, 6), 0);
	KT_EXPECT_EQ(memcmp(n.data + 6, ccmp_cases[2].frame + 4, 6), 0);
	KT_EXPECT_EQ(n.data[12], IEEE80211_CIPHER_AES_CCM);
	uint64_t keyrsc, rsc;
	memcpy(&keyrsc, n.data + 16, 8);
	memcpy(&rsc, n.data + 24, 8);
	// A repeated frame carries the very number last accepted, so the key's counter and the frame's
	// are the same here.
	KT_EXPECT_EQ(keyrsc, ccmp_cases[2].pn);
	KT_EXPECT_EQ(rsc, ccmp_cases[2].pn);
}

KTEST(ieee80211_crypto, our_ccmp_frames_equal_the_independent_ones)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, 0, 0);
	for (const auto &c : ccmp_cases) {
		struct ieee80211_key *k = ccmp_key(ic, c.key);
		// CCMP steps the transmit counter before using it, so a key left at pn - 1 sends pn and
		// then holds pn.
		k->wk_keytsc = c.pn - 1;
		struct mbuf *m = chain(c.plain, c.plainlen, 60);
		KT_ASSERT(ieee80211_crypto_encap(ic, ic->ic_bss, m) == k);
		KT_EXPECT(chain_equals(m, c.frame, c.framelen));
		KT_EXPECT_EQ(k->wk_keytsc, c.pn);
		m_freem(m);
	}
	KT_EXPECT_EQ(ic->ic_stats.is_crypto_ccmp, 3u);
}

KTEST(ieee80211_crypto, a_bad_ccmp_mic_keeps_the_counter)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, 0, 0);
	const auto &c = ccmp_cases[1];
	struct ieee80211_key *k = ccmp_key(ic, c.key);
	// The counter has to lie below the frame's own number, or decap would refuse the frame as a
	// replay and not reach the MIC.
	k->wk_keyrsc = 7;
	static uint8_t bad[2048];
	// The three places are the last byte of the MIC, the first encrypted byte, and the first byte
	// of address 1. That address is sent in clear, but the MIC covers it all the same.
	const int flips[] = {c.framelen - 1, c.hdrlen + 8, 4};
	for (int at : flips) {
		memcpy(bad, c.frame, (size_t)c.framelen);
		bad[at] ^= 0x80;
		struct mbuf *m = chain(bad, c.framelen, 2048);
		KT_EXPECT(ieee80211_crypto_decap(ic, ic->ic_bss, &m, c.hdrlen) == nullptr);
		KT_EXPECT_EQ(k->wk_keyrsc, 7u);
		m_freem(m);
	}
	KT_EXPECT_EQ(ic->ic_stats.is_rx_ccmpmic, 3u);
	// Without the extended-IV bit the frame is malformed.
	memcpy(bad, c.frame, (size_t)c.framelen);
	// The extended-IV bit is in the fourth byte of the CCMP header. It is judged before any
	// decryption, so this counts as a format error and not as a MIC failure.
	bad[c.hdrlen + 3] &= (uint8_t)~0x20;
	struct mbuf *m = chain(bad, c.framelen, 2048);
	KT_EXPECT(ieee80211_crypto_decap(ic, ic->ic_bss, &m, c.hdrlen) == nullptr);
	KT_EXPECT_EQ(ic->ic_stats.is_rx_ccmpformat, 1u);
	m_freem(m);
}

KTEST(ieee80211_crypto, ccmp_keys_are_16_bytes)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, 0, 0);
	struct ieee80211_key *k = ccmp_key(ic, ccmp_cases[0].key);
	// WEP has a lower limit, but here the length must match exactly: 15 and 32 are refused just as
	// 5 is.
	const struct {
		int len;
		int ok;
	} lens[] = {{5, 0}, {32, 0}, {15, 0}, {16, 1}};
	for (const auto &c : lens) {
		k->wk_keylen = (uint8_t)c.len;
		KT_EXPECT_EQ(ieee80211_crypto_setkey(ic, k, ic->ic_myaddr), c.ok);
	}
}

#ifndef TKIP_CASES_MISSING
namespace {

struct ieee80211_key *
tkip_key_of(struct ieee80211com *ic)
{
	struct ieee80211_key *k = &ic->ic_bss->ni_ucastkey;
	KT_EXPECT_EQ(ieee80211_crypto_newkey(ic, IEEE80211_CIPHER_TKIP,
	    IEEE80211_KEY_XMIT | IEEE80211_KEY_RECV, k), 1);
	// With no capability announced, both the encryption and the Michael code fall to software, and
	// each has a flag of its own.
	KT_EXPECT_EQ(k->wk_flags & (IEEE80211_KEY_SWCRYPT | IEEE80211_KEY_SWMIC),
	    IEEE80211_KEY_SWCRYPT | IEEE80211_KEY_SWMIC);
	// The length covers the 16 cipher bytes only, while 32 are copied: the transmit Michael key
	// follows at offset 16 and the receive one at 24.
	k->wk_keylen = 16;
	memcpy(k->wk_key, tkip_key, 32);
	KT_EXPECT_EQ(ieee80211_crypto_setkey(ic, k, ic->ic_bss->ni_macaddr), 1);
	// Loading the key starts the transmit counter at 1, the number its first frame would carry.
	KT_EXPECT_EQ(k->wk_keytsc, 1u);
	return k;
}

} // namespace

KTEST(ieee80211_crypto, tkip_frames_of_an_independent_mixing_and_michael_open_here)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, 0, 0);
	struct ieee80211_key *k = tkip_key_of(ic);
	for (const auto &c : tkip_cases) {
		k->wk_keyrsc = c.tsc - 1;
		struct mbuf *m = chain(c.rx, c.framelen, 37, c.hdrlen + 8);
		KT_ASSERT(ieee80211_crypto_decap(ic, ic->ic_bss, &m, c.hdrlen) == k);
		// The counter moves only once the MIC is accepted.
		KT_EXPECT_EQ(k->wk_keyrsc, c.tsc - 1);
		// Decap has taken off the TKIP header and the ICV, but the eight Michael bytes still end
		// the frame. ic_demic checks and trims them, so the chain equals the plaintext only after
		// this call.
		KT_EXPECT_EQ(k->wk_cipher->ic_demic(k, m, 0), 1);
		KT_EXPECT_EQ(k->wk_keyrsc, c.tsc);
		KT_EXPECT(chain_equals(m, c.plain, c.plainlen));
		m_freem(m);
		// Again: a replay.
		m = chain(c.rx, c.framelen, 2048);
		KT_EXPECT(ieee80211_crypto_decap(ic, ic->ic_bss, &m, c.hdrlen) == nullptr);
		m_freem(m);
	}
	KT_EXPECT_EQ(ic->ic_stats.is_rx_tkipreplay, 4u);
	KT_EXPECT_EQ(ic->ic_stats.is_rx_tkipicv, 0u);
}

KTEST(ieee80211_crypto, our_tkip_frames_equal_the_independent_ones_across_the_wrap)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, 0, 0);
	struct ieee80211_key *k = tkip_key_of(ic);
	// Cases 1 and 2 are consecutive counters across the 16-bit wrap: the
	// second needs phase 1 again.
	for (int i = 0; i < 4; i++) {
		const auto &c = tkip_cases[i];
		// For case 2 the counter is left as case 1's encap moved it, so the check below proves the
		// step across the wrap and not a planted value.
		if (i != 2)
			k->wk_keytsc = c.tsc;
		// TKIP sends the counter as it stands and steps it afterwards, so it is set to the frame's
		// own number, where the CCMP test sets one less.
		KT_EXPECT_EQ(k->wk_keytsc, c.tsc);
		struct mbuf *m = chain(c.plain, c.plainlen, 50);
		// The Michael code goes on first because it is part of what encap encrypts and what the
		// ICV covers.
		KT_ASSERT(k->wk_cipher->ic_enmic(k, m, 0) == 1);
		KT_ASSERT(ieee80211_crypto_encap(ic, ic->ic_bss, m) == k);
		KT_EXPECT(chain_equals(m, c.tx, c.framelen));
		m_freem(m);
	}
	KT_EXPECT_EQ(ic->ic_stats.is_crypto_tkipenmic, 4u);
}

KTEST(ieee80211_crypto, a_bad_michael_mic_keeps_the_counter_and_notifies)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, 0, 0);
	struct ieee80211_key *k = tkip_key_of(ic);
	const auto &c = tkip_cases[0];
	// Case 0 carries counter 1, so a key standing at 0 lets it past the replay check.
	k->wk_keyrsc = 0;
	// The transmit frame's MIC is under the other Michael key.
	struct mbuf *m = chain(c.tx, c.framelen, 2048);
	// The encryption key is the same in both directions, so decryption and ICV succeed and the
	// fault shows only in the Michael check.
	KT_ASSERT(ieee80211_crypto_decap(ic, ic->ic_bss, &m, c.hdrlen) == k);
	KT_EXPECT_EQ(k->wk_cipher->ic_demic(k, m, 0), 0);
	KT_EXPECT_EQ(k->wk_keyrsc, 0u);
	KT_EXPECT_EQ(ic->ic_stats.is_rx_tkipmic, 1u);
	KT_ASSERT(test_nnotices == 1);
	KT_EXPECT_EQ(test_notices[0].what, 107);
	// The 14 bytes are two addresses, the cipher and the slot; unlike a replay notice, this one
	// carries no counters.
	KT_EXPECT_EQ(test_notices[0].len, 14);
	KT_EXPECT_EQ(test_notices[0].data[12], IEEE80211_CIPHER_TKIP);
	KT_EXPECT_EQ(test_notices[0].data[13], 0);
	m_freem(m);
	// The same counter is still good once.
	m = chain(c.rx, c.framelen, 2048);
	KT_ASSERT(ieee80211_crypto_decap(ic, ic->ic_bss, &m, c.hdrlen) == k);
	KT_EXPECT_EQ(k->wk_cipher->ic_demic(k, m, 0), 1);
	KT_EXPECT_EQ(k->wk_keyrsc, 1u);
	m_freem(m);
	// An altered byte fails the ICV.
	static uint8_t bad[2048];
	memcpy(bad, tkip_cases[2].rx, (size_t)tkip_cases[2].framelen);
	// The last 4 bytes are the ICV and the 8 before them the Michael code, so nine from the end
	// lies within the latter. The ICV covers it, so decap already refuses the frame and ic_demic
	// is not called.
	bad[tkip_cases[2].framelen - 9] ^= 1;
	k->wk_keyrsc = 0;
	m = chain(bad, tkip_cases[2].framelen, 2048);
	KT_EXPECT(ieee80211_crypto_decap(ic, ic->ic_bss, &m, 24) == nullptr);
	KT_EXPECT_EQ(ic->ic_stats.is_rx_tkipicv, 1u);
	m_freem(m);
}

KTEST(ieee80211_crypto, tkip_countermeasures_stop_both_ways_and_keys_are_16_bytes)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, 0, 0);
	struct ieee80211_key *k = tkip_key_of(ic);
	// While this flag is set, TKIP refuses to encrypt and to decrypt, and both refusals go to the
	// same counter, giving the 2 expected below.
	ic->ic_flags |= IEEE80211_F_COUNTERM;
	const auto &c = tkip_cases[0];
	struct mbuf *m = chain(c.plain, c.plainlen, 2048);
	KT_EXPECT(ieee80211_crypto_encap(ic, ic->ic_bss, m) == nullptr);
	m_freem(m);
	m = chain(c.rx, c.framelen, 2048);
	KT_EXPECT(ieee80211_crypto_decap(ic, ic->ic_bss, &m, c.hdrlen) == nullptr);
	m_freem(m);
	KT_EXPECT_EQ(ic->ic_stats.is_crypto_tkipcm, 2u);
	// The 32 bytes stored include the Michael keys, yet a length of 32 is refused: wk_keylen must
	// give the cipher key alone.
	const struct {
		int len;
		int ok;
	} lens[] = {{32, 0}, {5, 0}, {16, 1}};
	for (const auto &l : lens) {
		k->wk_keylen = (uint8_t)l.len;
		KT_EXPECT_EQ(ieee80211_crypto_setkey(ic, k, ic->ic_myaddr), l.ok);
	}
}
// A frame of no payload still has its Michael code: the eight octets
// after the header are checked, and a frame shorter than the code is
// refused.
KTEST(ieee80211_crypto, michael_covers_an_empty_payload)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, 0, 0);
	struct ieee80211_key *k = tkip_key_of(ic);
	// Both directions' Michael keys alike, so our code checks as theirs.
	memcpy(k->wk_key + 24, k->wk_key + 16, 8);
	uint8_t hdr[24];
	memset(hdr, 0, sizeof(hdr));
	hdr[0] = IEEE80211_FC0_TYPE_DATA;
	// The direction decides which addresses Michael covers: from the distribution system, the
	// destination is address 1 and the source is address 3.
	hdr[1] = IEEE80211_FC1_DIR_FROMDS;
	memcpy(hdr + 4, ic->ic_myaddr, 6);
	test_mac(hdr + 10, 2);
	test_mac(hdr + 16, 3);
	struct mbuf *m = chain(hdr, 24, 2048);
	KT_ASSERT_EQ(k->wk_cipher->ic_enmic(k, m, 1), 1);
	KT_EXPECT_EQ(m->m_pkthdr.len, 24 + 8);
	KT_EXPECT_EQ(k->wk_cipher->ic_demic(k, m, 1), 1);
	KT_EXPECT_EQ(ic->ic_stats.is_rx_tkipmic, 0u);
	m_freem(m);
	// The header is followed by 7 bytes, one short of a Michael code, so there is nothing complete
	// to compare.
	m = chain(hdr, 24, 2048);
	KT_ASSERT(m_append(m, 7, hdr) == 1);
	KT_EXPECT_EQ(k->wk_cipher->ic_demic(k, m, 1), 0);
	m_freem(m);
}
#else
KTEST(ieee80211_crypto, tkip_frames_need_scapy)
{
	// Without the generated frames this test passes and leaves a note, so the gap can be seen in
	// the output.
	hw_test_note("skipped: scapy (python3-scapy) is missing, no TKIP frames to check against");
}
#endif

KTEST(ieee80211_crypto, each_cipher_enters_the_registry_through_its_own_register_call)
{
	test_radio_attach(&tr, 0, 0, 0);
	const struct {
		const struct ieee80211_cipher *cip;
		void (*reg)(void);
		bool mic_in_trailer;
	} cases[] = {
		{&ieee80211_cipher_wep, wep_register, true},
		{&ieee80211_cipher_ccmp, ccmp_register, true},
		{&ieee80211_cipher_tkip, tkip_register, false},
	};
	for (const auto &c : cases) {
		// Taking the cipher out first shows that the register call alone brings it back. It also
		// leaves the registry complete for the tests that follow.
		ieee80211_crypto_unregister(c.cip);
		KT_EXPECT_EQ(ieee80211_crypto_available(c.cip->ic_cipher), 0);
		c.reg();
		KT_EXPECT_EQ(ieee80211_crypto_available(c.cip->ic_cipher), 1);
		if (c.mic_in_trailer) {
			// No separate MIC: both MIC slots pass any frame untouched.
			KT_EXPECT_EQ(c.cip->ic_enmic(nullptr, nullptr, 1), 1);
			KT_EXPECT_EQ(c.cip->ic_demic(nullptr, nullptr, 1), 1);
		}
	}
}

namespace {

// Set to zero before each newkey call under test; one call means the first request was met, two
// that it was refused and repeated for software.
int alloc_calls;
// Affects only requests for a hardware key; software requests get their slot whatever it says.
bool alloc_hw_room;

// A driver with no hardware slot left unless told so; software keys take
// slot 3.
int
tight_alloc(struct ieee80211com *, const struct ieee80211_key *k, uint16_t *keyix,
    uint16_t *rxkeyix)
{
	alloc_calls++;
	// Returning 0 reports that no slot is free. newkey then sets the software flag and asks again,
	// and that second request passes this test.
	if (!(k->wk_flags & IEEE80211_KEY_SWCRYPT) && !alloc_hw_room)
		return 0;
	*keyix = *rxkeyix = 3;
	return 1;
}

int
refuse_delete(struct ieee80211com *, const struct ieee80211_key *)
{
	return 0;
}

} // namespace

// A cipher the hardware does but has no room for falls back to software,
// TKIP with its MIC too; one the hardware has room for stays in it; the
// driver's refusal to delete a key is counted and the key still goes.
KTEST(ieee80211_crypto, keys_the_hardware_has_no_room_for_fall_back_to_software)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0,
	    IEEE80211_C_WEP | (1u << IEEE80211_CIPHER_TKIP) | IEEE80211_C_TKIPMIC, 0);
	ic->ic_crypto.cs_key_alloc = tight_alloc;
	const uint16_t xr = IEEE80211_KEY_XMIT | IEEE80211_KEY_RECV;
	// Where TKIP finds no room it gains both software flags, because the announced hardware MIC
	// cannot serve a key that is not in hardware. AES_CCM is not among the capabilities, so it is
	// a software key from its first request and counts no fallback.
	const struct {
		int cipher;
		bool room;
		uint16_t flags;
		uint32_t fallbacks;
	} cases[] = {
		{IEEE80211_CIPHER_TKIP, false,
		    (uint16_t)(xr | IEEE80211_KEY_SWCRYPT | IEEE80211_KEY_SWMIC), 1},
		{IEEE80211_CIPHER_WEP, false, (uint16_t)(xr | IEEE80211_KEY_SWCRYPT), 1},
		{IEEE80211_CIPHER_TKIP, true, xr, 0},
		{IEEE80211_CIPHER_AES_CCM, true, (uint16_t)(xr | IEEE80211_KEY_SWCRYPT), 0},
	};
	for (const auto &c : cases) {
		struct ieee80211_key *k = &ic->ic_bss->ni_ucastkey;
		ieee80211_crypto_resetkey(ic, k, IEEE80211_KEYIX_NONE);
		alloc_calls = 0;
		alloc_hw_room = c.room;
		// The statistic adds up over the passes, so each one compares the difference.
		const uint32_t before = ic->ic_stats.is_crypto_swfallback;
		KT_EXPECT_EQ(ieee80211_crypto_newkey(ic, c.cipher, xr | 0x80, k), 1);
		KT_EXPECT_EQ(k->wk_flags, c.flags);
		KT_EXPECT_EQ(k->wk_keyix, 3);
		KT_EXPECT_EQ(ic->ic_stats.is_crypto_swfallback - before, c.fallbacks);
		// One request is made in any case, and a fallback adds a second.
		KT_EXPECT_EQ(alloc_calls, (int)c.fallbacks + 1);
		KT_EXPECT(k->wk_cipher != &ieee80211_cipher_none);
		KT_EXPECT_EQ(ieee80211_crypto_delkey(ic, k), 1);
	}
	// Falling back is not a failure: the key is usable, so the failure counter does not move.
	KT_EXPECT_EQ(ic->ic_stats.is_crypto_keyfail, 0u);
	KT_EXPECT_EQ(ic->ic_stats.is_crypto_delkey_fail, 0u);
	// Installed only after the loop, so that the deletions above go through unrefused and their
	// failure count is still 0.
	ic->ic_crypto.cs_key_delete = refuse_delete;
	struct ieee80211_key *k = &ic->ic_bss->ni_ucastkey;
	alloc_hw_room = true;
	KT_EXPECT_EQ(ieee80211_crypto_newkey(ic, IEEE80211_CIPHER_WEP, xr, k), 1);
	KT_EXPECT_EQ(ieee80211_crypto_delkey(ic, k), 1);
	KT_EXPECT_EQ(ic->ic_stats.is_crypto_delkey_fail, 1u);
	KT_EXPECT(k->wk_cipher == &ieee80211_cipher_none);
	KT_EXPECT_EQ(k->wk_keyix, IEEE80211_KEYIX_NONE);
}

// A replay notice names the key's receive slot when it has one of its
// own, else its transmit slot.
KTEST(ieee80211_crypto, a_replay_notice_names_the_receive_slot_first)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, 0, 0);
	struct ieee80211_key *k = wep_key(ic, 1, (const uint8_t *)"abcde", 5);
	struct ieee80211_frame wh;
	memset(&wh, 0, sizeof(wh));
	test_mac(wh.i_addr2, 3);
	memcpy(wh.i_addr1, ic->ic_myaddr, 6);
	// With no receive slot the transmit slot 1 is named, and with 1 and 6 the receive slot 6. When
	// both are 2 they agree.
	const struct {
		uint16_t keyix, rxkeyix;
		uint8_t named;
	} cases[] = {{1, IEEE80211_KEYIX_NONE, 1}, {1, 6, 6}, {2, 2, 2}};
	for (const auto &c : cases) {
		k->wk_keyix = c.keyix;
		k->wk_rxkeyix = c.rxkeyix;
		// Clearing the count makes the next notice land at index 0, where the checks below read
		// it.
		test_nnotices = 0;
		ieee80211_notify_replay_failure(ic, &wh, k, 77);
		KT_ASSERT_EQ(test_nnotices, 1);
		KT_EXPECT_EQ(test_notices[0].what, 106);
		KT_EXPECT_EQ(test_notices[0].data[12], IEEE80211_CIPHER_WEP);
		KT_EXPECT_EQ(test_notices[0].data[13], c.named);
		uint64_t rsc;
		memcpy(&rsc, test_notices[0].data + 24, 8);
		KT_EXPECT_EQ(rsc, 77u);
	}
	// The slots were altered only to shape the notice; the key is given back the pair that newkey
	// sets for index 1.
	k->wk_keyix = 1;
	k->wk_rxkeyix = IEEE80211_KEYIX_NONE;
}

// The registry takes a cipher at the last index below the count (its
// own template again), refuses the count itself and a second template
// for a taken index, each in its own words, and lets only the registered
// template go.
KTEST(ieee80211_crypto, the_registry_refuses_bad_indexes_and_other_templates)
{
	test_radio_attach(&tr, 0, 0, 0);
	// The copy of the WEP template matches the registered one in every field, so its refusal must
	// rest on the address: the registry compares pointers, not contents.
	struct ieee80211_cipher past = ieee80211_cipher_none, other = ieee80211_cipher_wep;
	past.ic_cipher = IEEE80211_CIPHER_MAX;
	KT_ASSERT_EQ(ieee80211_cipher_none.ic_cipher, IEEE80211_CIPHER_MAX - 1);
	test_console_reset();
	// Registering the same template again is accepted without a word, which is what the empty
	// console shows.
	ieee80211_crypto_register(&ieee80211_cipher_none);
	KT_EXPECT_STREQ(test_console(), "");
	KT_EXPECT_EQ(ieee80211_crypto_available(IEEE80211_CIPHER_MAX - 1), 1);
	ieee80211_crypto_register(&past);
	KT_EXPECT_STREQ(test_console(),
	    "ieee80211_crypto_register: cipher NONE has an invalid cipher index 7\n");
	test_console_reset();
	ieee80211_crypto_unregister(&past);
	KT_EXPECT_STREQ(test_console(),
	    "ieee80211_crypto_unregister: cipher NONE has an invalid cipher index 7\n");
	test_console_reset();
	ieee80211_crypto_register(&other);
	KT_EXPECT(strstr(test_console(), "registered with a different template") != nullptr);
	// A refused template must not disturb the entry, so WEP is still available after both
	// attempts.
	KT_EXPECT_EQ(ieee80211_crypto_available(IEEE80211_CIPHER_WEP), 1);
	test_console_reset();
	ieee80211_crypto_unregister(&other);
	KT_EXPECT(strstr(test_console(), "registered with a different template") != nullptr);
	KT_EXPECT_EQ(ieee80211_crypto_available(IEEE80211_CIPHER_WEP), 1);
}

// A missing cipher with a module name is asked for by that name, one
// without is not; either way there is no key.
KTEST(ieee80211_crypto, a_missing_cipher_asks_for_its_module_by_name)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, 0, 0);
	struct ieee80211_key *k = &ic->ic_crypto.cs_nw_keys[0];
	const struct {
		int cipher;
		const char *line;
	} cases[] = {
		{2, "ieee80211_load_module: load the wlan_aes_ocb module by hand for now.\n"},
		{4, "ieee80211_load_module: load the wlan_ckip module by hand for now.\n"},
		{5, ""},
	};
	// The index must be free beforehand, or newkey would bind the cipher and ask for no module.
	for (const auto &c : cases) {
		KT_ASSERT_EQ(ieee80211_crypto_available((u_int)c.cipher), 0);
		const uint32_t before = ic->ic_stats.is_crypto_nocipher;
		test_console_reset();
		// Asking for a module only prints a line here. The table is still empty when newkey looks
		// again, so it fails whether or not a name was known, and the counter rises by one in
		// either case.
		KT_EXPECT_EQ(ieee80211_crypto_newkey(ic, c.cipher, IEEE80211_KEY_XMIT, k), 0);
		KT_EXPECT_STREQ(test_console(), c.line);
		KT_EXPECT_EQ(ic->ic_stats.is_crypto_nocipher, before + 1);
	}
}
