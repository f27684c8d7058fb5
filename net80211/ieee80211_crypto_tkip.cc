// The TKIP cipher: the 8-byte extended-IV header, the replay rule, the
// Michael MIC over the whole frame, and in software the per-packet key
// mixing with RC4 and a CRC-32 integrity value.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "lib/libkern/libkern.h"
#include "net80211/ieee80211_var.h"

namespace {

enum : int { TKIP_HDR = 8, TKIP_ICV = 4, TKIP_MIC = 8, EXTIV = 0x20 };

// Per-key state kept between frames, with separate halves for sending and receiving. Each half
// caches a phase-1 result that is valid only while its done flag is set and its iv32 equals the
// upper 32 bits of the frame's counter. The RC4 keys are rebuilt for every frame handled in
// software.
struct tkip_ctx {
	struct ieee80211com *tc_ic;
	uint16_t tx_ttak[5];
	int	tx_phase1_done;
	uint8_t	tx_rc4key[16];
	uint16_t rx_ttak[5];
	int	rx_phase1_done;
	uint8_t	rx_rc4key[16];
	// Counter last parsed by tkip_decap, held until tkip_demic accepts the frame and copies it to
	// wk_keyrsc. The two calls must run as a pair, with no other decap on the same key between
	// them.
	uint64_t rx_rsc;
	// The upper counter halves the cached phase-1 results belong to.
	uint32_t tx_iv32;
	uint32_t rx_iv32;
};

constexpr uint8_t
xtime(uint8_t x)
{
	return (uint8_t)((x << 1) ^ ((x & 0x80) ? 0x1b : 0));
}

// Multiplies in the AES field by shift and add, where adding is XOR and xtime doubles with
// reduction. For example, 2 times 0x80 doubles 2 seven times and gives 0x1b.
constexpr uint8_t
gmul(uint8_t a, uint8_t b)
{
	uint8_t p = 0;
	while (b) {
		if (b & 1)
			p ^= a;
		a = xtime(a);
		b >>= 1;
	}
	return p;
}

constexpr uint8_t
aes_sbox(uint8_t x)
{
	// The S-box is the field inverse, found by trying all candidates, followed by XOR with its
	// four left rotations and 0x63. Zero has no inverse and keeps inv at 0, giving 0x63; input 1
	// is its own inverse and gives 0x1f ^ 0x63 = 0x7c.
	uint8_t inv = 0;
	if (x != 0)
		for (int c = 1; c < 256; c++)
			if (gmul(x, (uint8_t)c) == 1) {
				inv = (uint8_t)c;
				break;
			}
	uint8_t s = inv;
	for (int i = 1; i <= 4; i++)
		s ^= (uint8_t)((inv << i) | (inv >> (8 - i)));
	return s ^ 0x63;
}

// The key-mixing S-box: 2*S and 3*S of the AES S-box in one word.
struct tkip_sbox {
	uint16_t v[256];
	constexpr tkip_sbox() : v()
	{
		for (int i = 0; i < 256; i++) {
			uint8_t s = aes_sbox((uint8_t)i);
			// For index 0 the S-box value is 0x63, so the high byte is 0xc6 (doubled) and the low
			// byte 0xa5 (doubled, XOR itself), which the assertion below checks.
			v[i] = (uint16_t)(xtime(s) << 8 | (uint8_t)(xtime(s) ^ s));
		}
	}
};
constexpr tkip_sbox Sbox;
static_assert(Sbox.v[0] == 0xc6a5 && Sbox.v[1] == 0xf884 && Sbox.v[255] == 0x2c3a);

inline uint16_t
S_(uint16_t v)
{
	// One table serves both bytes of the word: the high byte's entry is used with its two halves
	// swapped, which replaces a second table.
	uint16_t hi = Sbox.v[v >> 8];
	return (uint16_t)(Sbox.v[v & 0xff] ^ (uint16_t)(hi << 8 | hi >> 8));
}

inline uint16_t
mk16(uint8_t hi, uint8_t lo)
{
	return (uint16_t)(hi << 8 | lo);
}

inline uint16_t
rotr1(uint16_t v)
{
	return (uint16_t)(v >> 1 | v << 15);
}

// Mixes the key, the transmitter address and the upper 32 counter bits into five words. Each
// statement uses the word just changed, so their order is part of the algorithm. j switches
// between 0 and 2, so even rounds take key words 0, 2, 4, 6 and odd rounds 1, 3, 5, 7. The result
// holds for all 65536 counters that share iv32, which makes it worth caching.
void
tkip_mixing_phase1(uint16_t *ttak, const uint8_t *tk, const uint8_t *ta, uint32_t iv32)
{
	ttak[0] = (uint16_t)iv32;
	ttak[1] = (uint16_t)(iv32 >> 16);
	ttak[2] = mk16(ta[1], ta[0]);
	ttak[3] = mk16(ta[3], ta[2]);
	ttak[4] = mk16(ta[5], ta[4]);
	for (int i = 0; i < 8; i++) {
		int j = 2 * (i & 1);
		ttak[0] = (uint16_t)(ttak[0] + S_(ttak[4] ^ mk16(tk[1 + j], tk[0 + j])));
		ttak[1] = (uint16_t)(ttak[1] + S_(ttak[0] ^ mk16(tk[5 + j], tk[4 + j])));
		ttak[2] = (uint16_t)(ttak[2] + S_(ttak[1] ^ mk16(tk[9 + j], tk[8 + j])));
		ttak[3] = (uint16_t)(ttak[3] + S_(ttak[2] ^ mk16(tk[13 + j], tk[12 + j])));
		ttak[4] = (uint16_t)(ttak[4] + S_(ttak[3] ^ mk16(tk[1 + j], tk[0 + j])) + i);
	}
}

// Derives one frame's 16-byte RC4 key from the phase-1 words, the key and the low 16 counter bits.
// It works on the copy in ppk, so the cached ttak stays intact for the next frame. As in phase 1,
// the order of the steps matters.
void
tkip_mixing_phase2(uint8_t *rc4key, const uint8_t *tk, const uint16_t *ttak, uint16_t iv16)
{
	uint16_t ppk[6];
	for (int i = 0; i < 5; i++)
		ppk[i] = ttak[i];
	ppk[5] = (uint16_t)(ttak[4] + iv16);
	ppk[0] = (uint16_t)(ppk[0] + S_(ppk[5] ^ mk16(tk[1], tk[0])));
	ppk[1] = (uint16_t)(ppk[1] + S_(ppk[0] ^ mk16(tk[3], tk[2])));
	ppk[2] = (uint16_t)(ppk[2] + S_(ppk[1] ^ mk16(tk[5], tk[4])));
	ppk[3] = (uint16_t)(ppk[3] + S_(ppk[2] ^ mk16(tk[7], tk[6])));
	ppk[4] = (uint16_t)(ppk[4] + S_(ppk[3] ^ mk16(tk[9], tk[8])));
	ppk[5] = (uint16_t)(ppk[5] + S_(ppk[4] ^ mk16(tk[11], tk[10])));
	ppk[0] = (uint16_t)(ppk[0] + rotr1(ppk[5] ^ mk16(tk[13], tk[12])));
	ppk[1] = (uint16_t)(ppk[1] + rotr1(ppk[0] ^ mk16(tk[15], tk[14])));
	ppk[2] = (uint16_t)(ppk[2] + rotr1(ppk[1]));
	ppk[3] = (uint16_t)(ppk[3] + rotr1(ppk[2]));
	ppk[4] = (uint16_t)(ppk[4] + rotr1(ppk[3]));
	ppk[5] = (uint16_t)(ppk[5] + rotr1(ppk[4]));
	// These three bytes equal ivp[0] to ivp[2] in the frame's header. The second repeats the first
	// with bit 0x20 set and 0x80 cleared, which avoids known weak RC4 keys: iv16 0x1234 gives 12
	// 32 34.
	rc4key[0] = (uint8_t)(iv16 >> 8);
	rc4key[1] = (uint8_t)(((iv16 >> 8) | 0x20) & 0x7f);
	rc4key[2] = (uint8_t)iv16;
	rc4key[3] = (uint8_t)((ppk[5] ^ mk16(tk[1], tk[0])) >> 1);
	for (int i = 0; i < 6; i++) {
		rc4key[4 + 2 * i] = (uint8_t)ppk[i];
		rc4key[5 + 2 * i] = (uint8_t)(ppk[i] >> 8);
	}
}

// n must lie between 1 and 31, as a shift by 32 is undefined.
inline uint32_t
rotl32(uint32_t v, int n)
{
	return v << n | v >> (32 - n);
}

// Swaps the bytes within each 16-bit half: 0x11223344 becomes 0x22114433.
inline uint32_t
xswap(uint32_t v)
{
	return ((v & 0xff00ff00u) >> 8) | ((v & 0x00ff00ffu) << 8);
}

inline uint32_t
get_le32(const uint8_t *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

inline void
put_le32(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
	p[2] = (uint8_t)(v >> 16);
	p[3] = (uint8_t)(v >> 24);
}

// Running state of the MIC: l and r start as the two key halves, and buf collects bytes until n
// reaches 4. Because n survives between calls, input may be split anywhere, for instance at mbuf
// borders, without changing the result.
struct michael {
	uint32_t l, r;
	uint8_t buf[4];
	int n;
};

inline void
michael_block(struct michael *mm, uint32_t w)
{
	uint32_t l = mm->l ^ w, r = mm->r;
	r ^= rotl32(l, 17);
	l += r;
	r ^= xswap(l);
	l += r;
	r ^= rotl32(l, 3);
	l += r;
	// A left rotation by 30 is Michael's right rotation by 2.
	r ^= rotl32(l, 30);
	l += r;
	mm->l = l;
	mm->r = r;
}

void
michael_bytes(struct michael *mm, const uint8_t *p, size_t len)
{
	for (size_t i = 0; i < len; i++) {
		mm->buf[mm->n++] = p[i];
		if (mm->n == 4) {
			michael_block(mm, get_le32(mm->buf));
			mm->n = 0;
		}
	}
}

void
michael_final(struct michael *mm, uint8_t mic[TKIP_MIC])
{
	static const uint8_t pad[8] = {0x5a};
	// Padding is 0x5a, zeros up to a word border, then one more zero word, so 4 to 7 zeros in all.
	// With 3 bytes pending, 0x5a completes the word and 4 zeros follow; with none pending, 3 zeros
	// fill the word and 4 more follow.
	michael_bytes(mm, pad, 1);
	while (mm->n != 0) {
		static const uint8_t z = 0;
		michael_bytes(mm, &z, 1);
	}
	michael_block(mm, 0);
	put_le32(mic, mm->l);
	put_le32(mic + 4, mm->r);
}

// Michael over the pseudo header and len payload bytes from off.
void
michael_mic(const uint8_t *key, struct mbuf *m, int off, int len, uint8_t mic[TKIP_MIC])
{
	const struct ieee80211_frame *wh = mtod(m, const struct ieee80211_frame *);
	const uint8_t *a4 = mtod(m, const uint8_t *) + 24;
	uint8_t hdr[16];
	// Michael covers destination then source address, and the DS bits decide which header fields
	// hold them. In a four-address frame the source is the fourth address at offset 24.
	switch (wh->i_fc[1] & IEEE80211_FC1_DIR_MASK) {
	case IEEE80211_FC1_DIR_NODS:
		memcpy(hdr, wh->i_addr1, 6);
		memcpy(hdr + 6, wh->i_addr2, 6);
		break;
	case IEEE80211_FC1_DIR_TODS:
		memcpy(hdr, wh->i_addr3, 6);
		memcpy(hdr + 6, wh->i_addr2, 6);
		break;
	case IEEE80211_FC1_DIR_FROMDS:
		memcpy(hdr, wh->i_addr1, 6);
		memcpy(hdr + 6, wh->i_addr3, 6);
		break;
	default:
		memcpy(hdr, wh->i_addr3, 6);
		memcpy(hdr + 6, a4, 6);
		break;
	}
	hdr[12] = 0;
	if (wh->i_fc[0] & IEEE80211_FC0_SUBTYPE_QOS) {
		int qoff = (wh->i_fc[1] & IEEE80211_FC1_DIR_MASK) == IEEE80211_FC1_DIR_DSTODS ? 30 : 24;
		hdr[12] = mtod(m, const uint8_t *)[qoff] & 0x0f;
	}
	// The zeros bring the pseudo header to 16 bytes, four whole words, so the payload starts on a
	// fresh word.
	hdr[13] = hdr[14] = hdr[15] = 0;
	struct michael mm = {get_le32(key), get_le32(key + 4), {}, 0};
	michael_bytes(&mm, hdr, sizeof(hdr));
	struct mbuf *b = m;
	while (b != nullptr && off >= b->m_len) {
		off -= b->m_len;
		b = b->m_next;
	}
	while (len > 0 && b != nullptr) {
		int k = b->m_len - off < len ? b->m_len - off : len;
		michael_bytes(&mm, mtod(b, const uint8_t *) + off, (size_t)k);
		len -= k;
		off = 0;
		b = b->m_next;
	}
	michael_final(&mm, mic);
}

// RC4 and CRC-32 as for WEP, with a 16-byte per-packet key.
struct rc4 {
	uint8_t s[256];
	uint8_t i, j;
};

void
rc4_init(struct rc4 *r, const uint8_t *key)
{
	for (int n = 0; n < 256; n++)
		r->s[n] = (uint8_t)n;
	uint8_t j = 0;
	for (int n = 0; n < 256; n++) {
		j = (uint8_t)(j + r->s[n] + key[n % 16]);
		uint8_t t = r->s[n];
		r->s[n] = r->s[j];
		r->s[j] = t;
	}
	r->i = r->j = 0;
}

inline uint8_t
rc4_byte(struct rc4 *r)
{
	r->i = (uint8_t)(r->i + 1);
	r->j = (uint8_t)(r->j + r->s[r->i]);
	uint8_t t = r->s[r->i];
	r->s[r->i] = r->s[r->j];
	r->s[r->j] = t;
	return r->s[(uint8_t)(r->s[r->i] + r->s[r->j])];
}

// Eight steps of the bit-reversed CRC-32 polynomial for one byte value. The table lets rc4_crc
// handle a byte per lookup; callers start from all ones and invert the end value.
constexpr uint32_t
crc32_entry(uint32_t c)
{
	for (int k = 0; k < 8; k++)
		c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
	return c;
}

struct crc_table {
	uint32_t v[256];
	constexpr crc_table() : v()
	{
		for (uint32_t i = 0; i < 256; i++)
			v[i] = crc32_entry(i);
	}
};
constexpr crc_table crc32_table;

// In place over len bytes from off; false when the chain is short.
bool
rc4_crc(struct rc4 *r, struct mbuf *m, int off, int len, uint32_t *crc, bool encrypt)
{
	while (m != nullptr && off >= m->m_len) {
		off -= m->m_len;
		m = m->m_next;
	}
	while (len > 0 && m != nullptr) {
		uint8_t *p = mtod(m, uint8_t *) + off;
		int n = m->m_len - off < len ? m->m_len - off : len;
		for (int k = 0; k < n; k++) {
			uint8_t b = p[k];
			if (encrypt) {
				*crc = crc32_table.v[(*crc ^ b) & 0xff] ^ (*crc >> 8);
				p[k] = b ^ rc4_byte(r);
			} else {
				b ^= rc4_byte(r);
				p[k] = b;
				*crc = crc32_table.v[(*crc ^ b) & 0xff] ^ (*crc >> 8);
			}
		}
		len -= n;
		off = 0;
		m = m->m_next;
	}
	// A non-zero rest means the chain ended first; the bytes that were there have already been
	// changed in place.
	return len == 0;
}

// RC4 with the 16-byte key over len bytes from off, then the ICV appended.
bool
wep_encrypt(const uint8_t *rc4key, struct mbuf *m, int off, int len)
{
	struct rc4 r;
	rc4_init(&r, rc4key);
	uint32_t crc = ~0u;
	if (!rc4_crc(&r, m, off, len, &crc, true))
		panic("out of buffers with data_len %zu\n", (size_t)len);
	crc = ~crc;
	uint8_t icv[TKIP_ICV];
	put_le32(icv, crc);
	// The ICV takes the four keystream bytes right after the payload's, so it must use the same
	// rc4 state and come after rc4_crc.
	for (uint8_t &b : icv)
		b ^= rc4_byte(&r);
	return m_append(m, TKIP_ICV, icv) != 0;
}

// Decrypts len bytes from off in place; true when the ICV behind them holds.
bool
wep_decrypt(const uint8_t *rc4key, struct mbuf *m, int off, int len)
{
	struct rc4 r;
	rc4_init(&r, rc4key);
	uint32_t crc = ~0u;
	// A negative len means the frame has no room for its ICV, and is refused before any byte is
	// touched.
	if (len < 0 || !rc4_crc(&r, m, off, len, &crc, false))
		return false;
	uint8_t icv[TKIP_ICV];
	m_copydata(m, off + len, TKIP_ICV, icv);
	crc = ~crc;
	bool ok = true;
	for (int n = 0; n < TKIP_ICV; n++)
		if ((uint8_t)(icv[n] ^ rc4_byte(&r)) != (uint8_t)(crc >> (8 * n)))
			ok = false;
	return ok;
}

void *
tkip_attach(struct ieee80211com *ic, struct ieee80211_key *)
{
	struct tkip_ctx *ctx = (struct tkip_ctx *)malloc(sizeof(*ctx), M_DEVBUF, M_NOWAIT | M_ZERO);
	if (ctx == nullptr) {
		ic->ic_stats.is_crypto_nomem++;
		return nullptr;
	}
	ctx->tc_ic = ic;
	return ctx;
}

void
tkip_detach(struct ieee80211_key *k)
{
	free(k->wk_private, M_DEVBUF);
}

int
tkip_setkey(struct ieee80211_key *k)
{
	struct tkip_ctx *ctx = (struct tkip_ctx *)k->wk_private;
	if (k->wk_keylen != 128 / 8) {
		IEEE80211_DPRINTF(ctx->tc_ic, IEEE80211_MSG_CRYPTO,
		    "%s: Invalid key length %u, expecting %u\n", "tkip_setkey", k->wk_keylen, 16);
		return 0;
	}
	// wk_keytsc holds the next value to send, since tkip_encap uses it before raising it. Starting
	// at 1 lets a receiver whose wk_keyrsc is 0 accept the first frame.
	k->wk_keytsc = 1;
	// Cached phase-1 words were mixed from the previous key, so both halves must be recomputed.
	ctx->tx_phase1_done = 0;
	ctx->rx_phase1_done = 0;
	return 1;
}

int
tkip_encap(struct ieee80211_key *k, struct mbuf *m, uint8_t keyid)
{
	struct tkip_ctx *ctx = (struct tkip_ctx *)k->wk_private;
	struct ieee80211com *ic = ctx->tc_ic;
	const struct ieee80211_frame *wh = mtod(m, const struct ieee80211_frame *);

	if (ic->ic_flags & IEEE80211_F_COUNTERM) {
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_CRYPTO, "[%s] Discard frame due to countermeasures (%s)\n",
		    ether_sprintf(wh->i_addr2), "tkip_encap");
		ic->ic_stats.is_crypto_tkipcm++;
		return 0;
	}
	int hdrlen = ieee80211_hdrspace(ic, mtod(m, void *));
	if (ieee80211_crypto_room(m, hdrlen, TKIP_HDR) == nullptr)
		return 0;
	uint64_t tsc = k->wk_keytsc;
	uint8_t *ivp = mtod(m, uint8_t *) + hdrlen;
	ivp[0] = (uint8_t)(tsc >> 8);
	ivp[1] = (uint8_t)(((tsc >> 8) | 0x20) & 0x7f);
	ivp[2] = (uint8_t)tsc;
	ivp[3] = keyid | EXTIV;
	ivp[4] = (uint8_t)(tsc >> 16);
	ivp[5] = (uint8_t)(tsc >> 24);
	ivp[6] = (uint8_t)(tsc >> 32);
	ivp[7] = (uint8_t)(tsc >> 40);
	if (k->wk_flags & IEEE80211_KEY_SWCRYPT) {
		ic->ic_stats.is_crypto_tkip++;
		// Fetched again because making room for the header may have moved the 802.11 header.
		wh = mtod(m, const struct ieee80211_frame *);
		// Phase 1 runs again only when the upper 32 bits change: counters 0x10000 to 0x1ffff share
		// iv32 1, and 0x20000 needs a new mix.
		if (!ctx->tx_phase1_done || ctx->tx_iv32 != (uint32_t)(tsc >> 16)) {
			tkip_mixing_phase1(ctx->tx_ttak, k->wk_key, wh->i_addr2, (uint32_t)(tsc >> 16));
			ctx->tx_phase1_done = 1;
			ctx->tx_iv32 = (uint32_t)(tsc >> 16);
		}
		tkip_mixing_phase2(ctx->tx_rc4key, k->wk_key, ctx->tx_ttak, (uint16_t)tsc);
		int off = hdrlen + TKIP_HDR;
		if (!wep_encrypt(ctx->tx_rc4key, m, off, m->m_pkthdr.len - off))
			return 0;
	}
	// Raised only on success, so a frame that fails above leaves its value to the next one. When
	// the low 16 bits wrap to 0 the upper half has changed, and the cached phase-1 words no longer
	// apply.
	k->wk_keytsc++;
	if ((uint16_t)k->wk_keytsc == 0)
		ctx->tx_phase1_done = 0;
	return 1;
}

// Must run before tkip_encap: Michael covers the plaintext directly behind the 802.11 header, and
// encryption then covers payload and MIC together. The transmit MIC key is the 8 bytes at wk_key +
// 16, while tkip_demic uses those at + 24. Without force or the software MIC flag the frame is
// left as it is.
int
tkip_enmic(struct ieee80211_key *k, struct mbuf *m, int force)
{
	struct tkip_ctx *ctx = (struct tkip_ctx *)k->wk_private;
	struct ieee80211com *ic = ctx->tc_ic;
	if (!force && (k->wk_flags & IEEE80211_KEY_SWMIC) == 0)
		return 1;
	ic->ic_stats.is_crypto_tkipenmic++;
	int hdrlen = ieee80211_hdrspace(ic, mtod(m, void *));
	uint8_t mic[TKIP_MIC];
	michael_mic(k->wk_key + 16, m, hdrlen, m->m_pkthdr.len - hdrlen, mic);
	return m_append(m, TKIP_MIC, mic);
}

int
tkip_decap(struct ieee80211_key *k, struct mbuf *m, int hdrlen)
{
	struct tkip_ctx *ctx = (struct tkip_ctx *)k->wk_private;
	struct ieee80211com *ic = ctx->tc_ic;
	const struct ieee80211_frame *wh = mtod(m, const struct ieee80211_frame *);
	const uint8_t *ivp = mtod(m, const uint8_t *) + hdrlen;

	if ((ivp[3] & EXTIV) == 0) {
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_CRYPTO, "[%s] missing ExtIV for TKIP cipher\n",
		    ether_sprintf(wh->i_addr2));
		ic->ic_stats.is_rx_tkipformat++;
		return 0;
	}
	if (ic->ic_flags & IEEE80211_F_COUNTERM) {
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_CRYPTO, "[%s] discard frame due to countermeasures (%s)\n",
		    ether_sprintf(wh->i_addr2), "tkip_decap");
		ic->ic_stats.is_crypto_tkipcm++;
		return 0;
	}
	uint64_t tsc = (uint64_t)ivp[2] | (uint64_t)ivp[0] << 8 | (uint64_t)ivp[4] << 16 |
	    (uint64_t)ivp[5] << 24 | (uint64_t)ivp[6] << 32 | (uint64_t)ivp[7] << 40;
	// Only noted here; wk_keyrsc stays put until tkip_demic has accepted the frame.
	ctx->rx_rsc = tsc;
	if (tsc <= k->wk_keyrsc) {
		ieee80211_notify_replay_failure(ic, wh, k, tsc);
		ic->ic_stats.is_rx_tkipreplay++;
		return 0;
	}
	if (k->wk_flags & IEEE80211_KEY_SWCRYPT) {
		ic->ic_stats.is_crypto_tkip++;
		// The cache is tagged with its own upper half: a frame whose MIC then
		// fails leaves the counter behind the cache.
		bool newiv32 = (tsc >> 16) != (k->wk_keyrsc >> 16);
		// Comparing with rx_iv32 and not with wk_keyrsc matters after a failed MIC. Say wk_keyrsc
		// is 0x1fff0 and a frame with 0x20000 decrypts but fails Michael: the cache now belongs to
		// 2, and the next frame with 0x1fff1 must mix again for 1.
		if (!ctx->rx_phase1_done || ctx->rx_iv32 != (uint32_t)(tsc >> 16)) {
			tkip_mixing_phase1(ctx->rx_ttak, k->wk_key, wh->i_addr2, (uint32_t)(tsc >> 16));
			ctx->rx_phase1_done = 1;
			ctx->rx_iv32 = (uint32_t)(tsc >> 16);
		}
		tkip_mixing_phase2(ctx->rx_rc4key, k->wk_key, ctx->rx_ttak, (uint16_t)tsc);
		int off = hdrlen + TKIP_HDR;
		if (!wep_decrypt(ctx->rx_rc4key, m, off, m->m_pkthdr.len - off - TKIP_ICV)) {
			if (newiv32)
				ctx->rx_phase1_done = 0;
			IEEE80211_DPRINTF(ic, IEEE80211_MSG_CRYPTO, "[%s] TKIP ICV mismatch on decrypt\n",
			    ether_sprintf(wh->i_addr2));
			ic->ic_stats.is_rx_tkipicv++;
			return 0;
		}
	}
	// Slides the 802.11 header over the TKIP header so that it meets the payload; the ranges
	// overlap, hence memmove. The ICV is cut off as well, which leaves the Michael MIC as the last
	// 8 bytes for tkip_demic.
	memmove(mtod(m, uint8_t *) + TKIP_HDR, mtod(m, uint8_t *), (size_t)hdrlen);
	m_adj(m, TKIP_HDR);
	m_adj(m, -TKIP_ICV);
	return 1;
}

// Runs after tkip_decap, on a frame already stripped of TKIP header and ICV. Without force or the
// software MIC flag nothing is compared, yet the MIC is still removed and the counter still
// committed. Committing here means a frame that fails Michael does not use up its number.
int
tkip_demic(struct ieee80211_key *k, struct mbuf *m, int force)
{
	struct tkip_ctx *ctx = (struct tkip_ctx *)k->wk_private;
	struct ieee80211com *ic = ctx->tc_ic;
	if (force || (k->wk_flags & IEEE80211_KEY_SWMIC)) {
		ic->ic_stats.is_crypto_tkipdemic++;
		int hdrlen = ieee80211_hdrspace(ic, mtod(m, void *));
		int len = m->m_pkthdr.len - hdrlen - TKIP_MIC;
		// Too short to hold a MIC: dropped without being reported as a Michael failure.
		if (len < 0)
			return 0;
		uint8_t mic[TKIP_MIC], mic0[TKIP_MIC];
		michael_mic(k->wk_key + 24, m, hdrlen, len, mic);
		m_copydata(m, hdrlen + len, TKIP_MIC, mic0);
		if (memcmp(mic, mic0, TKIP_MIC) != 0) {
			ieee80211_notify_michael_failure(ic, mtod(m, const struct ieee80211_frame *),
			    k->wk_rxkeyix != IEEE80211_KEYIX_NONE ? k->wk_rxkeyix : k->wk_keyix);
			return 0;
		}
	}
	m_adj(m, -TKIP_MIC);
	k->wk_keyrsc = ctx->rx_rsc;
	return 1;
}

} // namespace

const struct ieee80211_cipher ieee80211_cipher_tkip = {
	"TKIP", IEEE80211_CIPHER_TKIP, TKIP_HDR, TKIP_ICV, TKIP_MIC,
	tkip_attach, tkip_detach, tkip_setkey, tkip_encap, tkip_decap, tkip_enmic, tkip_demic,
};

void
tkip_register(void)
{
	ieee80211_crypto_register(&ieee80211_cipher_tkip);
}
