// The AES-CCM (CCMP) cipher: the 8-byte packet-number header, the replay
// rule, and in software CTR encryption with an 8-byte CBC-MAC.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "lib/libkern/libkern.h"
#include "crypto/rijndael/rijndael.h"
#include "net80211/ieee80211_var.h"

namespace {

enum : int { CCMP_HDR = 8, CCMP_MIC = 8, AES_BLOCK = 16, EXTIV = 0x20 };

// One per key, kept in wk_private from attach to detach. cc_aes holds a usable key schedule only
// after ccmp_setkey has run with IEEE80211_KEY_SWCRYPT set; until then it is zeroed memory.
struct ccmp_ctx {
	struct ieee80211com *cc_ic;
	rijndael_ctx cc_aes;
};

void *
ccmp_attach(struct ieee80211com *ic, struct ieee80211_key *)
{
	struct ccmp_ctx *ctx = (struct ccmp_ctx *)malloc(sizeof(*ctx), M_DEVBUF, M_NOWAIT | M_ZERO);
	if (ctx == nullptr) {
		ic->ic_stats.is_crypto_nomem++;
		return nullptr;
	}
	ctx->cc_ic = ic;
	return ctx;
}

void
ccmp_detach(struct ieee80211_key *k)
{
	free(k->wk_private, M_DEVBUF);
}

int
ccmp_setkey(struct ieee80211_key *k)
{
	struct ccmp_ctx *ctx = (struct ccmp_ctx *)k->wk_private;
	if (k->wk_keylen != 128 / 8) {
		IEEE80211_DPRINTF(ctx->cc_ic, IEEE80211_MSG_CRYPTO,
		    "%s: Invalid key length %u, expecting %u\n", "ccmp_setkey", k->wk_keylen, 16);
		return 0;
	}
	if (k->wk_flags & IEEE80211_KEY_SWCRYPT)
		rijndael_set_key(&ctx->cc_aes, k->wk_key, 128);
	return 1;
}

inline void
xor_block(uint8_t *b, const uint8_t *a, size_t n)
{
	for (size_t i = 0; i < n; i++)
		b[i] ^= a[i];
}

// B0, the two AAD blocks folded into the MAC, and the counter block A0.
void
ccmp_init_blocks(rijndael_ctx *aes, const uint8_t *wh, uint64_t pn, size_t dlen,
    uint8_t b0[AES_BLOCK], uint8_t mac[AES_BLOCK], uint8_t a[AES_BLOCK])
{
	bool dstods = (wh[1] & IEEE80211_FC1_DIR_MASK) == IEEE80211_FC1_DIR_DSTODS;
	// The mask keeps the type bits and the QoS bit of the subtype, so only QoS data frames match
	// 0x88. Their QoS field follows the 24-byte header, or the fourth address when both DS bits
	// are set, hence offset 30.
	bool qos = (wh[0] & 0x8c) == 0x88;
	uint8_t prio = qos ? (wh[dstods ? 30 : 24] & 0x0f) : 0;

	// 0x59 is the CCM flags byte: 0x40 for AAD present, 0x18 for an 8-byte MAC, 0x01 for a 2-byte
	// length. The nonce behind it is priority, transmitter address and packet number, here
	// big-endian, and must not repeat under one key.
	b0[0] = 0x59;
	b0[1] = prio;
	memcpy(b0 + 2, wh + 10, IEEE80211_ADDR_LEN);
	for (int i = 0; i < 6; i++)
		b0[8 + i] = (uint8_t)(pn >> (8 * (5 - i)));
	b0[14] = (uint8_t)(dlen >> 8);
	b0[15] = (uint8_t)dlen;
	rijndael_encrypt(aes, b0, mac);

	uint8_t aad[2 * AES_BLOCK];
	memset(aad, 0, sizeof(aad));
	// Header bits that may differ between sealing and checking are cleared so that both ends
	// authenticate the same bytes. From the sequence control field in byte 22 only the fragment
	// number stays.
	aad[2] = wh[0] & 0x8f;
	aad[3] = wh[1] & 0xc7;
	memcpy(aad + 4, wh + 4, 3 * IEEE80211_ADDR_LEN);
	aad[22] = wh[22] & 0x0f;
	aad[23] = 0;
	int len = 22;
	if (dstods) {
		memcpy(aad + 24, wh + 24, IEEE80211_ADDR_LEN);
		len += IEEE80211_ADDR_LEN;
	}
	if (qos) {
		aad[len + 2] = prio;
		aad[len + 3] = 0;
		len += 2;
	}
	// The AAD length goes in front, big-endian: 22 for a plain frame, 24 with QoS, 28 with four
	// addresses, 30 with both. With the 2-byte prefix that is at most 32, so two blocks suffice
	// and the zeroed rest serves as padding.
	aad[0] = (uint8_t)(len >> 8);
	aad[1] = (uint8_t)len;
	xor_block(mac, aad, AES_BLOCK);
	rijndael_encrypt(aes, mac, mac);
	xor_block(mac, aad + AES_BLOCK, AES_BLOCK);
	rijndael_encrypt(aes, mac, mac);

	memcpy(a, b0, AES_BLOCK);
	// Keeping the low three bits turns 0x59 into 0x01, the flags of a counter block. Counter 0 is
	// reserved for the MIC, and ccmp_crypt starts the payload at 1.
	a[0] &= 0x07;
	a[14] = a[15] = 0;
}

// A position in a chain.
struct cursor {
	struct mbuf *m;
	int off;
};

void
cursor_seek(struct cursor *c, struct mbuf *m, int off)
{
	// An offset equal to m_len moves on, so the cursor lands on a real byte and skips empty mbufs;
	// an offset beyond the chain leaves m null.
	while (m != nullptr && off >= m->m_len) {
		off -= m->m_len;
		m = m->m_next;
	}
	c->m = m;
	c->off = off;
}

// Copies n bytes out (write false) or in (write true), advancing.
size_t
cursor_move(struct cursor *c, uint8_t *p, size_t n, bool write)
{
	size_t done = 0;
	while (done < n && c->m != nullptr) {
		size_t room = (size_t)(c->m->m_len - c->off);
		size_t k = n - done < room ? n - done : room;
		uint8_t *q = mtod(c->m, uint8_t *) + c->off;
		if (write)
			memcpy(q, p + done, k);
		else
			memcpy(p + done, q, k);
		done += k;
		c->off += (int)k;
		if (c->off == c->m->m_len) {
			c->m = c->m->m_next;
			c->off = 0;
		}
	}
	return done;
}

// CTR over dlen bytes from off, the MAC over the plaintext. False when
// the chain ends early.
bool
ccmp_crypt(rijndael_ctx *aes, struct mbuf *m, int off, size_t dlen, uint8_t mac[AES_BLOCK],
    uint8_t a[AES_BLOCK], bool encrypt)
{
	struct cursor rd, wr;
	cursor_seek(&rd, m, off);
	// The writer trails the reader by one block, so a block split between mbufs is read whole
	// before its bytes are replaced.
	wr = rd;
	uint16_t ctr = 1;
	while (dlen > 0) {
		size_t n = dlen < (size_t)AES_BLOCK ? dlen : (size_t)AES_BLOCK;
		uint8_t blk[AES_BLOCK], s[AES_BLOCK];
		if (cursor_move(&rd, blk, n, false) != n)
			return false;
		a[14] = (uint8_t)(ctr >> 8);
		a[15] = (uint8_t)ctr;
		ctr++;
		rijndael_encrypt(aes, a, s);
		if (encrypt) {
			// The MAC takes plaintext, so it is fed before the keystream is applied here and after
			// it when decrypting. A short last block changes only n bytes of the MAC, which equals
			// zero padding: 20 bytes make blocks of 16 and 4 under counters 1 and 2.
			xor_block(mac, blk, n);
			rijndael_encrypt(aes, mac, mac);
			xor_block(blk, s, n);
		} else {
			xor_block(blk, s, n);
			xor_block(mac, blk, n);
			rijndael_encrypt(aes, mac, mac);
		}
		cursor_move(&wr, blk, n, true);
		dlen -= n;
	}
	return true;
}

int
ccmp_encap(struct ieee80211_key *k, struct mbuf *m, uint8_t keyid)
{
	struct ccmp_ctx *ctx = (struct ccmp_ctx *)k->wk_private;
	struct ieee80211com *ic = ctx->cc_ic;
	int hdrlen = ieee80211_hdrspace(ic, mtod(m, void *));

	if (ieee80211_crypto_room(m, hdrlen, CCMP_HDR) == nullptr)
		return 0;
	// Raised before use and spent even if a later step fails, so a number is not sealed twice. A
	// counter at 0 sends 1 first.
	uint64_t pn = ++k->wk_keytsc;
	uint8_t *ivp = mtod(m, uint8_t *) + hdrlen;
	// The number is stored low byte first, split around the zero byte and the key ID byte:
	// 0x010203040506 becomes 06 05, then 04 03 02 01 from ivp[4].
	ivp[0] = (uint8_t)pn;
	ivp[1] = (uint8_t)(pn >> 8);
	ivp[2] = 0;
	ivp[3] = keyid | EXTIV;
	ivp[4] = (uint8_t)(pn >> 16);
	ivp[5] = (uint8_t)(pn >> 24);
	ivp[6] = (uint8_t)(pn >> 32);
	ivp[7] = (uint8_t)(pn >> 40);
	if ((k->wk_flags & IEEE80211_KEY_SWCRYPT) == 0)
		return 1;

	ic->ic_stats.is_crypto_ccmp++;
	size_t dlen = (size_t)(m->m_pkthdr.len - hdrlen - CCMP_HDR);
	uint8_t b0[AES_BLOCK], mac[AES_BLOCK], a[AES_BLOCK], s0[AES_BLOCK];
	ccmp_init_blocks(&ctx->cc_aes, mtod(m, uint8_t *), pn, dlen, b0, mac, a);
	// S0 must be computed before ccmp_crypt, which overwrites the counter bytes in a.
	rijndael_encrypt(&ctx->cc_aes, a, s0);
	if (!ccmp_crypt(&ctx->cc_aes, m, hdrlen + CCMP_HDR, dlen, mac, a, true))
		return 0;
	xor_block(mac, s0, CCMP_MIC);
	return m_append(m, CCMP_MIC, mac);
}

int
ccmp_decap(struct ieee80211_key *k, struct mbuf *m, int hdrlen)
{
	struct ccmp_ctx *ctx = (struct ccmp_ctx *)k->wk_private;
	struct ieee80211com *ic = ctx->cc_ic;
	const struct ieee80211_frame *wh = mtod(m, const struct ieee80211_frame *);
	const uint8_t *ivp = mtod(m, const uint8_t *) + hdrlen;

	if ((ivp[3] & EXTIV) == 0) {
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_CRYPTO, "[%s] Missing ExtIV for AES-CCM cipher\n",
		    ether_sprintf(wh->i_addr2));
		ic->ic_stats.is_rx_ccmpformat++;
		return 0;
	}
	uint64_t pn = (uint64_t)ivp[0] | (uint64_t)ivp[1] << 8 | (uint64_t)ivp[4] << 16 |
	    (uint64_t)ivp[5] << 24 | (uint64_t)ivp[6] << 32 | (uint64_t)ivp[7] << 40;
	// An equal number counts as a replay, while gaps are allowed: after 7, another 7 is refused
	// and 9 passes.
	if (pn <= k->wk_keyrsc) {
		ieee80211_notify_replay_failure(ic, wh, k, pn);
		ic->ic_stats.is_rx_ccmpreplay++;
		return 0;
	}
	if (k->wk_flags & IEEE80211_KEY_SWCRYPT) {
		ic->ic_stats.is_crypto_ccmp++;
		// Kept signed so that a frame too short for header and MIC turns negative and is dropped
		// before the cast to size_t.
		int data = m->m_pkthdr.len - hdrlen - CCMP_HDR - CCMP_MIC;
		if (data < 0) {
			ic->ic_stats.is_rx_ccmpformat++;
			return 0;
		}
		uint8_t b0[AES_BLOCK], mac[AES_BLOCK], a[AES_BLOCK], s0[AES_BLOCK], mic[CCMP_MIC];
		ccmp_init_blocks(&ctx->cc_aes, mtod(m, uint8_t *), pn, (size_t)data, b0, mac, a);
		m_copydata(m, m->m_pkthdr.len - CCMP_MIC, CCMP_MIC, mic);
		rijndael_encrypt(&ctx->cc_aes, a, s0);
		xor_block(mic, s0, CCMP_MIC);
		if (!ccmp_crypt(&ctx->cc_aes, m, hdrlen + CCMP_HDR, (size_t)data, mac, a, false) ||
		    memcmp(mac, mic, CCMP_MIC) != 0) {
			IEEE80211_DPRINTF(ic, IEEE80211_MSG_CRYPTO,
			    "[%s] AES-CCM decrypt failed; MIC mismatch\n", ether_sprintf(wh->i_addr2));
			ic->ic_stats.is_rx_ccmpmic++;
			return 0;
		}
	}
	memmove(mtod(m, uint8_t *) + CCMP_HDR, mtod(m, uint8_t *), (size_t)hdrlen);
	m_adj(m, CCMP_HDR);
	m_adj(m, -CCMP_MIC);
	// Moved only after the checks above, so a damaged frame with a high number does not shut out
	// the good ones that follow.
	k->wk_keyrsc = pn;
	return 1;
}

// The MIC travels in the trailer, sealed and checked with the payload.
int
ccmp_enmic(struct ieee80211_key *, struct mbuf *, int)
{
	return 1;
}

int
ccmp_demic(struct ieee80211_key *, struct mbuf *, int)
{
	return 1;
}

} // namespace

const struct ieee80211_cipher ieee80211_cipher_ccmp = {
	"AES-CCM", IEEE80211_CIPHER_AES_CCM, CCMP_HDR, CCMP_MIC, 0,
	ccmp_attach, ccmp_detach, ccmp_setkey, ccmp_encap, ccmp_decap, ccmp_enmic, ccmp_demic,
};

void
ccmp_register(void)
{
	ieee80211_crypto_register(&ieee80211_cipher_ccmp);
}
