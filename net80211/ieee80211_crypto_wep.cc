// The WEP cipher: the 4-byte IV header on every frame, and in software
// RC4 over the payload with a CRC-32 integrity value behind it.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/arc4random.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "lib/libkern/libkern.h"
#include "net80211/ieee80211_var.h"

namespace {

enum : int { WEP_IVLEN = 3, WEP_KIDLEN = 1, WEP_CRCLEN = 4, WEP_HDR = WEP_IVLEN + WEP_KIDLEN };

constexpr uint32_t crc32_entry(uint32_t c)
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

struct rc4 {
	uint8_t s[256];
	uint8_t i, j;
};

// Schedules a key of keylen bytes, repeated to fill 256 steps. keylen must not be 0, because it is
// the divisor; wep_rc4_key passes at least the 3 IV bytes.
void
rc4_init(struct rc4 *r, const uint8_t *key, int keylen)
{
	for (int n = 0; n < 256; n++)
		r->s[n] = (uint8_t)n;
	uint8_t j = 0;
	for (int n = 0; n < 256; n++) {
		j = (uint8_t)(j + r->s[n] + key[n % keylen]);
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

// Runs RC4 in place over len bytes from off, across the chain; the CRC
// goes over the plaintext (before encryption, after decryption). The
// number of bytes the chain lacked.
size_t
rc4_chain(struct rc4 *r, struct mbuf *m, int off, size_t len, uint32_t *crc, bool encrypt)
{
	while (m != nullptr && off >= m->m_len) {
		off -= m->m_len;
		m = m->m_next;
	}
	while (len > 0 && m != nullptr) {
		uint8_t *p = mtod(m, uint8_t *) + off;
		size_t n = (size_t)(m->m_len - off);
		if (n > len)
			n = len;
		for (size_t k = 0; k < n; k++) {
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
	return len;
}

// The per-frame RC4 key is the 3 IV bytes followed by the shared key, so a 5-byte key gives 8
// bytes and a 13-byte key 16. The buffer has room for at most IEEE80211_KEYBUF_SIZE key bytes
// after the IV.
void
wep_rc4_key(struct rc4 *r, const struct ieee80211_key *k, const uint8_t *iv)
{
	uint8_t key[(int)WEP_IVLEN + (int)IEEE80211_KEYBUF_SIZE];
	memcpy(key, iv, WEP_IVLEN);
	memcpy(key + WEP_IVLEN, k->wk_key, k->wk_keylen);
	rc4_init(r, key, WEP_IVLEN + k->wk_keylen);
}

void *
wep_attach(struct ieee80211com *ic, struct ieee80211_key *)
{
	struct ieee80211_wep_ctx *ctx = (struct ieee80211_wep_ctx *)malloc(sizeof(*ctx), M_DEVBUF, M_NOWAIT | M_ZERO);
	if (ctx == nullptr) {
		ic->ic_stats.is_crypto_nomem++;
		return nullptr;
	}
	ctx->wc_ic = ic;
	// A random start makes it unlikely that a key set up again runs through the same IVs from the
	// beginning.
	ctx->wc_iv = _arc4random();
	return ctx;
}

void
wep_detach(struct ieee80211_key *k)
{
	free(k->wk_private, M_DEVBUF);
}

int
wep_setkey(struct ieee80211_key *k)
{
	// Sets only a lower bound of 5 bytes; longer keys of any length pass.
	return k->wk_keylen >= 40 / 8;
}

int
wep_encap(struct ieee80211_key *k, struct mbuf *m, uint8_t keyid)
{
	struct ieee80211_wep_ctx *ctx = (struct ieee80211_wep_ctx *)k->wk_private;
	struct ieee80211com *ic = ctx->wc_ic;
	int hdrlen = ieee80211_hdrspace(ic, mtod(m, void *));

	if (ieee80211_crypto_room(m, hdrlen, WEP_HDR) == nullptr)
		return 0;
	uint32_t iv = ctx->wc_iv;
	// Skip the IVs (B, 255, X) that leak key bytes.
	if ((iv & 0xff00) == 0xff00) {
		// b becomes the first IV byte. Values 3 to 15 are the positions that a key of up to 13
		// bytes takes behind the IV in the RC4 key. Adding 0x0100 carries out of the 255 byte:
		// 0x03ff07 becomes 0x040007, sent as 04 00 07, which passes over the rest of that run of
		// 256.
		uint32_t b = (iv >> 16) & 0xff;
		if (b >= 3 && b < 16)
			iv += 0x0100;
	}
	// Stored before anything later can fail, so an IV is used up even when the frame is dropped.
	// Only the low 24 bits reach the header.
	ctx->wc_iv = iv + 1;
	uint8_t *ivp = mtod(m, uint8_t *) + hdrlen;
	ivp[0] = (uint8_t)(iv >> 16);
	ivp[1] = (uint8_t)(iv >> 8);
	ivp[2] = (uint8_t)iv;
	ivp[3] = keyid;

	if ((k->wk_flags & IEEE80211_KEY_SWCRYPT) == 0)
		return 1;
	ic->ic_stats.is_crypto_wep++;
	struct rc4 r;
	// Reads the IV back from the header just written, the same bytes wep_decap will build its key
	// from.
	wep_rc4_key(&r, k, ivp);
	uint32_t crc = ~0u;
	int off = hdrlen + WEP_HDR;
	size_t missing = rc4_chain(&r, m, off, (size_t)(m->m_pkthdr.len - off), &crc, true);
	if (missing != 0) {
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_CRYPTO, "[%s] out of data for WEP (data_len %zu)\n",
		    ether_sprintf(mtod(m, struct ieee80211_frame *)->i_addr2), missing);
		return 0;
	}
	crc = ~crc;
	uint8_t icv[WEP_CRCLEN] = {(uint8_t)crc, (uint8_t)(crc >> 8), (uint8_t)(crc >> 16),
	    (uint8_t)(crc >> 24)};
	// The ICV is encrypted with the keystream bytes that follow the payload's, so the cipher state
	// must carry on from rc4_chain.
	for (uint8_t &b : icv)
		b ^= rc4_byte(&r);
	return m_append(m, WEP_CRCLEN, icv);
}

int
wep_decap(struct ieee80211_key *k, struct mbuf *m, int hdrlen)
{
	struct ieee80211_wep_ctx *ctx = (struct ieee80211_wep_ctx *)k->wk_private;
	struct ieee80211com *ic = ctx->wc_ic;

	if (k->wk_flags & IEEE80211_KEY_SWCRYPT) {
		ic->ic_stats.is_crypto_wep++;
		const struct ieee80211_frame *wh = mtod(m, const struct ieee80211_frame *);
		struct rc4 r;
		wep_rc4_key(&r, k, mtod(m, uint8_t *) + hdrlen);
		uint32_t crc = ~0u;
		int off = hdrlen + WEP_HDR;
		int datalen = m->m_pkthdr.len - off - WEP_CRCLEN;
		// A negative datalen is reported as the number of bytes lacking and keeps rc4_chain from
		// running with a huge length. With hdrlen 24 and a 30-byte frame, off is 28, datalen is -2
		// and missing is 2.
		size_t missing = datalen < 0 ? (size_t)-datalen :
		    rc4_chain(&r, m, off, (size_t)datalen, &crc, false);
		if (missing != 0) {
			IEEE80211_DPRINTF(ic, IEEE80211_MSG_CRYPTO,
			    "[%s] out of data for WEP (data_len %zu)\n", ether_sprintf(wh->i_addr2),
			    missing);
			ic->ic_stats.is_rx_decryptfail++;
			return 0;
		}
		uint8_t icv[WEP_CRCLEN];
		m_copydata(m, off + datalen, WEP_CRCLEN, icv);
		crc = ~crc;
		bool ok = true;
		// Decrypts the received ICV with the next four keystream bytes and compares it, low byte
		// first, with the CRC of the decrypted payload.
		for (int n = 0; n < WEP_CRCLEN; n++)
			if ((uint8_t)(icv[n] ^ rc4_byte(&r)) != (uint8_t)(crc >> (8 * n)))
				ok = false;
		if (!ok) {
			IEEE80211_DPRINTF(ic, IEEE80211_MSG_CRYPTO, "[%s] WEP ICV mismatch on decrypt\n",
			    ether_sprintf(wh->i_addr2));
			ic->ic_stats.is_rx_decryptfail++;
			return 0;
		}
	}
	// Done for hardware-decrypted frames too, so those must still carry their IV header and ICV on
	// arrival. The header moves by only 4 bytes and overlaps itself, hence memmove.
	memmove(mtod(m, uint8_t *) + WEP_HDR, mtod(m, uint8_t *), (size_t)hdrlen);
	m_adj(m, WEP_HDR);
	m_adj(m, -WEP_CRCLEN);
	return 1;
}

// The ICV is the only integrity check, made with the payload.
int
wep_enmic(struct ieee80211_key *, struct mbuf *, int)
{
	return 1;
}

int
wep_demic(struct ieee80211_key *, struct mbuf *, int)
{
	return 1;
}

} // namespace

// The initialiser is positional, so sizes and functions must keep this order. The last size is 0
// because no separate MIC exists, in line with wep_enmic and wep_demic doing nothing.
const struct ieee80211_cipher ieee80211_cipher_wep = {
	"WEP", IEEE80211_CIPHER_WEP, WEP_HDR, WEP_CRCLEN, 0,
	wep_attach, wep_detach, wep_setkey, wep_encap, wep_decap, wep_enmic, wep_demic,
};

void
wep_register(void)
{
	ieee80211_crypto_register(&ieee80211_cipher_wep);
}
