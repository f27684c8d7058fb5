// ESP: confidentiality and, with an authentication algorithm, integrity
// of the payload; header and IV room in front, padding, pad length, next
// header and ICV room behind, the work done by the crypto service.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/syslog.h"
#include "machine/intr.h"
#include "net/if.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet6/in6.h"
#include "netinet6/ip6.h"
#include "netipsec/ipsec.h"
#include "netipsec/key.h"
#include "netipsec/xform.h"
#include "opencrypto/cryptodev.h"
#include "opencrypto/xform.h"
#include "lib/libkern/libkern.h"

// Wraps outgoing payloads in ESP and unwraps incoming ones, in two halves around an asynchronous
// crypto request. esp_input and esp_output check the packet, lay out the descriptors and start the
// work; the matching callback finishes it. The SA may vanish in between, so the first half leaves
// its identity in a tdb_crypto record, from which the callback looks it up again under
// softnet_lock. esp_init has to set the transforms and the crypto session before packets arrive.
// esp_attach registers the ciphers and the handler table and finds the largest IV length, which
// esp_hdrsiz uses when it is given no SA.
int esp_max_ivlen;

namespace {

// Compared with flags & SADB_X_EXT_PMASK, so the values have to sit inside that mask. esp_output
// picks its filler by them, and esp_input_cb drops its check of the last pad byte for PAD_RANDOM.
enum : uint32_t { PAD_SEQUENTIAL = 0x0000, PAD_RANDOM = 0x0100, PAD_ZERO = 0x0200 };

int
hlen_of(const struct secasvar *sav)
{
	// The old form carries just the 4-byte SPI, the newer one a 4-byte sequence number as well.
	// With a 16-byte IV that makes 20 and 24. ivlen is set by esp_init.
	return ((sav->flags & SADB_X_EXT_OLD) ? 4 : 8) + (int)sav->ivlen;
}

int
alen_of(const struct secasvar *sav)
{
	// No authentication counts as an ICV of length zero, so callers can put this into their sums
	// without a test.
	return sav->tdb_authalgxform != nullptr ? sav->tdb_authalgxform->authsize : 0;
}

// The length the payload and its trailer must fill: the cipher's block,
// except that counter mode pads only to the 4 bytes the header needs.
int
padbound(const struct enc_xform *espx)
{
	return espx == &enc_xform_aes_ctr ? 4 : (int)espx->blocksize;
}

bool
is_gcm(const struct secasvar *sav)
{
	return sav->tdb_encalgxform == &enc_xform_aes_gcm;
}

bool
is_gmac(const struct secasvar *sav)
{
	return sav->tdb_encalgxform == &enc_xform_aes_gmac;
}

// Equal in time independent of where they differ.
int
icv_differs(const uint8_t *a, const uint8_t *b, size_t n)
{
	// An early return would make the run time depend on the position of the first wrong byte, so
	// all differences are ORed together and tested once at the end. With n == 0 the two count as
	// equal.
	uint8_t d = 0;
	for (size_t i = 0; i < n; i++)
		d |= (uint8_t)(a[i] ^ b[i]);
	return d != 0;
}

// Records what KEY_ALLOCSA needs to find the SA again in the callbacks. The values are copied, not
// a pointer to the SA kept, because the SA may be gone when the request completes.
void
fill_tc(struct tdb_crypto *tc, const struct secasvar *sav)
{
	tc->tc_spi = sav->spi;
	memcpy(&tc->tc_dst, &sav->sah->saidx.dst, sizeof(tc->tc_dst));
	tc->tc_proto = (uint8_t)sav->sah->saidx.proto;
}

// The crypto-done tag, if any, that vouches for this SA's work.
struct m_tag *
verified_tag(struct mbuf *m, const struct secasvar *sav)
{
	// A packet may carry several such tags, so the search resumes after the last one until
	// protocol, SPI and destination all match. A tag for another SA must not count: on the
	// strength of this result esp_input skips the decryption and esp_input_cb the ICV comparison.
	for (struct m_tag *t = m_tag_find(m, PACKET_TAG_IPSEC_IN_CRYPTO_DONE, nullptr); t != nullptr;
	     t = m_tag_find(m, PACKET_TAG_IPSEC_IN_CRYPTO_DONE, t)) {
		const struct ipsec_sa_ident *id = (const struct ipsec_sa_ident *)m_tag_data(t);
		if (id->proto == sav->sah->saidx.proto && id->spi == sav->spi &&
		    memcmp(&id->dst, &sav->sah->saidx.dst, sizeof(id->dst)) == 0)
			return t;
	}
	return nullptr;
}

// Checks cipher, key and flags of the SA, fills in its transform pointers and opens the crypto
// session. Returns EINVAL for a setup it refuses, otherwise the result of ah_init0 if that failed,
// or of crypto_newsession.
int
esp_init(struct secasvar *sav, const struct xformsw *xsp)
{
	const struct enc_xform *txform = esp_algorithm_lookup(sav->enc_alg);
	if (txform == nullptr) {
		if (ipsec_debug)
			log(LOG_DEBUG, "esp_init: unsupported encryption algorithm %d\n", sav->enc_alg);
		return EINVAL;
	}
	if (sav->key_enc == nullptr) {
		if (ipsec_debug)
			log(LOG_DEBUG, "esp_init: no encoding key for %s algorithm\n", txform->name);
		return EINVAL;
	}
	// True just when IV4B is set without OLD: a 4-byte IV is accepted with the old form alone.
	if ((sav->flags & (SADB_X_EXT_OLD | SADB_X_EXT_IV4B)) == SADB_X_EXT_IV4B) {
		if (ipsec_debug)
			log(LOG_DEBUG, "esp_init: 4-byte IV not supported with protocol\n");
		return EINVAL;
	}
	const int keylen = _KEYLEN(sav->key_enc);
	if (keylen < txform->minkey || keylen > txform->maxkey) {
		if (ipsec_debug)
			log(LOG_DEBUG, "esp_init: invalid key length %u, must be in the range [%u..%u] for algorithm %s\n",
			    (u_int)keylen, (u_int)txform->minkey, (u_int)txform->maxkey, txform->name);
		return EINVAL;
	}
	sav->ivlen = txform->ivsize;
	struct cryptoini cria, crie;
	memset(&cria, 0, sizeof(cria));
	if (sav->auth_alg != 0) {
		const int error = ah_init0(sav, xsp, &cria);
		if (error != 0)
			return error;
	}
	sav->tdb_xform = xsp;
	sav->tdb_encalgxform = txform;
	// These two take the ICV from the cipher's own key, so whatever ah_init0 put into cria is
	// replaced here. A 20-byte key is 16 bytes of AES key plus salt, hence AES-128; 28 and 36 lead
	// to 192 and 256 in the same way.
	if (txform == &enc_xform_aes_gcm || txform == &enc_xform_aes_gmac) {
		// The ICV algorithm follows the key: AES key plus 4 bytes of salt.
		switch (keylen) {
		case 20:
			sav->auth_alg = SADB_X_AALG_AES128GMAC;
			sav->tdb_authalgxform = &auth_hash_gmac_aes_128;
			break;
		case 28:
			sav->auth_alg = SADB_X_AALG_AES192GMAC;
			sav->tdb_authalgxform = &auth_hash_gmac_aes_192;
			break;
		case 36:
			sav->auth_alg = SADB_X_AALG_AES256GMAC;
			sav->tdb_authalgxform = &auth_hash_gmac_aes_256;
			break;
		default:
			// No ICV algorithm for such a key: the SA stays unusable.
			if (ipsec_debug)
				log(LOG_DEBUG, "esp_init: invalid key length %u for algorithm %s\n",
				    (u_int)keylen, txform->name);
			sav->tdb_xform = nullptr;
			sav->tdb_encalgxform = nullptr;
			return EINVAL;
		}
		memset(&cria, 0, sizeof(cria));
		cria.cri_alg = sav->tdb_authalgxform->type;
		cria.cri_klen = _KEYBITS(sav->key_enc);
		cria.cri_key = _KEYBUF(sav->key_enc);
	}
	memset(&crie, 0, sizeof(crie));
	crie.cri_alg = txform->type;
	crie.cri_klen = _KEYBITS(sav->key_enc);
	crie.cri_key = _KEYBUF(sav->key_enc);
	// Both cryptoini records live on this stack frame, so the chain is valid only during the
	// crypto_newsession call.
	if (sav->tdb_authalgxform != nullptr)
		crie.cri_next = &cria;
	return crypto_newsession(&sav->crypto_sid, &crie, crypto_support);
}

int
esp_zeroize(struct secasvar *sav)
{
	// The error is kept but does not stop the rest, so the cipher key is wiped even if this call
	// fails. Clearing tdb_encalgxform afterwards makes the KASSERTs in esp_input and esp_output
	// catch any further use of the SA.
	const int error = ah_zeroize(sav);
	if (sav->key_enc != nullptr)
		memset(_KEYBUF(sav->key_enc), 0, (size_t)_KEYLEN(sav->key_enc));
	sav->tdb_encalgxform = nullptr;
	sav->tdb_xform = nullptr;
	return error;
}

int esp_input_cb(struct cryptop *);
int esp_output_cb(struct cryptop *);

// First half of input. skip is the offset of the ESP header and protoff that of the protocol byte
// which the callback rewrites. The chain is taken over: after an error return the caller must not
// touch m again.
int
esp_input(struct mbuf *m, struct secasvar *sav, int skip, int protoff)
{
	KASSERT(sav != nullptr && sav->tdb_encalgxform != nullptr);
	const struct enc_xform *espx = sav->tdb_encalgxform;
	const struct auth_hash *esph = sav->tdb_authalgxform;
	if (m->m_len < skip + 8 && (m = m_pullup(m, skip + 8)) == nullptr) {
		espstat_inc(ESP_STAT_HDROPS);
		return ENOBUFS;
	}
	const int hlen = hlen_of(sav), alen = alen_of(sav);
	const int plen = m->m_pkthdr.len - (skip + hlen + alen);
	// For 120 bytes with skip 20, hlen 24 and alen 12, plen is 64. The mask test needs padbound to
	// be a power of two: with 16, 64 & 15 is 0 and passes, 60 & 15 is 12 and is refused. Zero or
	// less means that header and ICV leave no room for a payload.
	if (plen <= 0 || (plen & (padbound(espx) - 1)) != 0) {
		if (ipsec_debug)
			log(LOG_DEBUG, "esp_input: payload of %d octets not a multiple of %d octets,  SA %s/%08lx\n",
			    plen, padbound(espx), ipsec_address(&sav->sah->saidx.dst),
			    (u_long)ntohl(sav->spi));
		espstat_inc(ESP_STAT_BADILEN);
		m_freem(m);
		return EINVAL;
	}
	// An early look that spares the crypto work for repeated packets. The number is not
	// authenticated yet, so the window itself is updated later, in esp_input_cb. The sequence
	// number lies 4 bytes into the header, behind the SPI.
	if (esph != nullptr && sav->replay != nullptr) {
		uint32_t seq;
		m_copydata(m, skip + 4, sizeof(seq), &seq);
		if (!ipsec_chkreplay(ntohl(seq), sav)) {
			if (ipsec_debug)
				log(LOG_DEBUG, "esp_input: packet replay check for %s\n", ipsec_logsastr(sav));
			espstat_inc(ESP_STAT_REPLAY);
			m_freem(m);
			return ENOBUFS;
		}
	}
	espstat_inc(ESP_STAT_IBYTES, (uint64_t)(m->m_pkthdr.len - skip - hlen - alen));
	struct m_tag *mtag = verified_tag(m, sav);
	struct cryptop *crp = crypto_getreq(esph != nullptr ? 2 : 1);
	if (crp == nullptr) {
		if (ipsec_debug)
			log(LOG_DEBUG, "esp_input: failed to acquire crypto descriptors\n");
		espstat_inc(ESP_STAT_CRYPTO);
		m_freem(m);
		return ENOBUFS;
	}
	// Room behind the record for the received ICV, which must be set aside because the crypto
	// service writes the computed one over it in the packet. Without authentication, or with a
	// matching tag, nothing is compared and no room is needed.
	const size_t extra = (esph == nullptr || mtag != nullptr) ? 0 : (size_t)alen;
	struct tdb_crypto *tc =
	    (struct tdb_crypto *)malloc(sizeof(*tc) + extra, M_XDATA, M_NOWAIT | M_ZERO);
	if (tc == nullptr) {
		crypto_freereq(crp);
		if (ipsec_debug)
			log(LOG_DEBUG, "esp_input: failed to allocate tdb_crypto\n");
		espstat_inc(ESP_STAT_CRYPTO);
		m_freem(m);
		return ENOBUFS;
	}
	// This may replace the head of the chain, hence &m, and hence crp_buf is set only afterwards.
	const int error = m_makewritable(&m, 0, m->m_pkthdr.len, M_DONTWAIT);
	if (error != 0) {
		m_freem(m);
		free(tc, M_XDATA);
		crypto_freereq(crp);
		if (ipsec_debug)
			log(LOG_DEBUG, "esp_input: m_makewritable failed\n");
		espstat_inc(ESP_STAT_CRYPTO);
		return error;
	}
	tc->tc_ptr = mtag;
	struct cryptodesc *crde;
	if (esph != nullptr) {
		// On input the authentication descriptor comes first: the ICV covers the ciphertext, which
		// decryption then overwrites in place. esp_output uses the opposite order.
		struct cryptodesc *crda = crp->crp_desc;
		crda->crd_skip = skip;
		// GCM authenticates the ciphertext through the cipher itself, so here the descriptor spans
		// the header without its IV, 8 bytes in the newer form. Otherwise it runs from the SPI up
		// to the ICV: 120 - (20 + 12) = 88.
		crda->crd_len = is_gcm(sav) ? hlen - (int)sav->ivlen : m->m_pkthdr.len - (skip + alen);
		crda->crd_inject = m->m_pkthdr.len - alen;
		crda->crd_alg = esph->type;
		if (is_gcm(sav) || is_gmac(sav)) {
			crda->crd_key = _KEYBUF(sav->key_enc);
			crda->crd_klen = _KEYBITS(sav->key_enc);
		} else {
			crda->crd_key = _KEYBUF(sav->key_auth);
			crda->crd_klen = _KEYBITS(sav->key_auth);
		}
		if (mtag == nullptr)
			m_copydata(m, m->m_pkthdr.len - alen, alen, tc + 1);
		crde = crda->crd_next;
	} else
		crde = crp->crp_desc;
	crp->crp_ilen = m->m_pkthdr.len;
	crp->crp_flags = CRYPTO_F_IMBUF;
	crp->crp_buf = m;
	crp->crp_callback = esp_input_cb;
	crp->crp_sid = sav->crypto_sid;
	crp->crp_opaque = tc;
	fill_tc(tc, sav);
	tc->tc_protoff = protoff;
	tc->tc_skip = skip;
	crde->crd_skip = skip + hlen;
	// GMAC authenticates without encrypting, so there is nothing to decrypt.
	crde->crd_len = is_gmac(sav) ? 0 : m->m_pkthdr.len - (skip + hlen + alen);
	// The IV sits directly before the ciphertext: with skip 20, hlen 24 and a 16-byte IV it starts
	// at 28.
	crde->crd_inject = skip + hlen - (int)sav->ivlen;
	crde->crd_flags = 0;
	crde->crd_alg = espx->type;
	crde->crd_key = _KEYBUF(sav->key_enc);
	crde->crd_klen = _KEYBITS(sav->key_enc);
	// With a matching tag the work is already done, so the callback is entered directly, as if the
	// request had completed.
	if (mtag == nullptr)
		return crypto_dispatch(crp);
	return esp_input_cb(crp);
}

// Second half of input: compares the ICV, updates the replay window, strips header and trailer and
// passes the packet to the input routine of its address family. It owns m, tc and crp; the exit at
// bad releases those that are not null, and the SA reference if one was taken.
int
esp_input_cb(struct cryptop *crp)
{
	struct tdb_crypto *tc = (struct tdb_crypto *)crp->crp_opaque;
	KASSERT(tc != nullptr);
	KASSERT(crp->crp_desc != nullptr);
	struct mbuf *m = (struct mbuf *)crp->crp_buf;
	const int skip = tc->tc_skip, protoff = tc->tc_protoff;
	struct m_tag *mtag = tc->tc_ptr;
	uint16_t sport = 0, dport = 0;
	struct secasvar *sav = nullptr;
	int error;
	if (m != nullptr) {
		struct m_tag *pt = m_tag_find(m, PACKET_TAG_IPSEC_NAT_T_PORTS, nullptr);
		if (pt != nullptr) {
			sport = ((const uint16_t *)m_tag_data(pt))[0];
			dport = ((const uint16_t *)m_tag_data(pt))[1];
		}
	}
	const int s = splsoftnet();
	mutex_enter(softnet_lock);
	sav = KEY_ALLOCSA(&tc->tc_dst, tc->tc_proto, tc->tc_spi, sport, dport);
	if (sav == nullptr) {
		espstat_inc(ESP_STAT_NOTDB);
		if (ipsec_debug)
			log(LOG_DEBUG, "esp_input_cb: SA expired while in crypto (SA %s/%08lx proto %u)\n",
			    ipsec_address(&tc->tc_dst), (u_long)ntohl(tc->tc_spi), (u_int)tc->tc_proto);
		error = ENOBUFS;
		goto bad;
	}
	KASSERT(sav->sah->saidx.dst.sa.sa_family == AF_INET ||
	    sav->sah->saidx.dst.sa.sa_family == AF_INET6);
	if (crp->crp_etype != 0) {
		// The request may come back with a different session id, which later packets must use. An
		// SA whose id is 0 has no session and keeps it that way.
		if (sav->crypto_sid != 0)
			sav->crypto_sid = crp->crp_sid;
		// A retry uses the same crp, tc and m, so only the SA reference and the lock are given up.
		// The callback then runs again and repeats the lookup.
		if (crp->crp_etype == EAGAIN) {
			KEY_FREESAV(&sav);
			mutex_exit(softnet_lock);
			splx(s);
			return crypto_dispatch(crp);
		}
		espstat_inc(ESP_STAT_NOXFORM);
		if (ipsec_debug)
			log(LOG_DEBUG, "esp_input_cb: crypto error %d\n", crp->crp_etype);
		error = crp->crp_etype;
		goto bad;
	}
	if (m == nullptr) {
		espstat_inc(ESP_STAT_CRYPTO);
		if (ipsec_debug)
			log(LOG_DEBUG, "esp_input_cb: bogus returned buffer from crypto\n");
		error = EINVAL;
		goto bad;
	}
	espstat_inc(ESP_STAT_HIST + sav->enc_alg);
	{
		// The inner block keeps these initialised variables out of scope at bad; C++ does not let
		// a goto jump forward past them into their scope.
		const int hlen = hlen_of(sav), alen = alen_of(sav);
		if (sav->tdb_authalgxform != nullptr) {
			ahstat_inc(AH_STAT_HIST + sav->auth_alg);
			if (mtag == nullptr) {
				uint8_t aalg[32];
				m_copydata(m, m->m_pkthdr.len - alen, alen, aalg);
				// The tail of the packet now holds the computed ICV, and tc + 1 the received one
				// saved by esp_input.
				if (icv_differs(aalg, (const uint8_t *)(tc + 1), (size_t)alen)) {
					if (ipsec_debug)
						log(LOG_DEBUG, "esp_input_cb: authentication hash mismatch for packet in SA %s/%08lx\n",
						    ipsec_address(&sav->sah->saidx.dst), (u_long)ntohl(sav->spi));
					espstat_inc(ESP_STAT_BADAUTH);
					error = EACCES;
					goto bad;
				}
			}
			m_adj(m, -alen);
		}
		free(tc, M_XDATA);
		// Set to null, like crp below, so that bad does not free them twice. skip, protoff and
		// mtag were copied out of the record beforehand for use further down.
		tc = nullptr;
		crypto_freereq(crp);
		crp = nullptr;
		m->m_flags |= M_DECRYPTED;
		if (sav->replay != nullptr) {
			uint32_t seq;
			m_copydata(m, skip + 4, sizeof(seq), &seq);
			// Placed after the ICV comparison, so that a packet failing it cannot advance the
			// window, and before m_striphdr, which removes the sequence number.
			if (ipsec_updatereplay(ntohl(seq), sav)) {
				if (ipsec_debug)
					log(LOG_DEBUG, "%s: packet replay check for %s\n", "esp_input_cb",
					    ipsec_logsastr(sav));
				espstat_inc(ESP_STAT_REPLAY);
				error = ENOBUFS;
				goto bad;
			}
		}
		error = m_striphdr(m, skip, hlen);
		if (error != 0) {
			espstat_inc(ESP_STAT_HDROPS);
			if (ipsec_debug)
				log(LOG_DEBUG, "esp_input_cb: bad mbuf chain, SA %s/%08lx\n",
				    ipsec_address(&sav->sah->saidx.dst), (u_long)ntohl(sav->spi));
			goto bad;
		}
		uint8_t lastthree[3];
		m_copydata(m, m->m_pkthdr.len - 3, 3, lastthree);
		// The pad length comes from the packet and must fit into what is left. With 64 bytes after
		// skip, 62 is the largest accepted value, since the pad length and next header bytes take
		// two more.
		if (lastthree[1] + 2 > m->m_pkthdr.len - skip) {
			espstat_inc(ESP_STAT_BADILEN);
			if (ipsec_debug)
				log(LOG_DEBUG, "esp_input_cb: invalid padding length %d for %u byte packet in SA %s/%08lx\n",
				    lastthree[1], (u_int)(m->m_pkthdr.len - skip),
				    ipsec_address(&sav->sah->saidx.dst), (u_long)ntohl(sav->spi));
			error = EINVAL;
			goto bad;
		}
		// Sequential padding ends in its own count, as in 1, 2 followed by length 2, so a mismatch
		// points to a wrong key or damaged data. With pad length 0 the byte before it is payload
		// and is not compared.
		if ((sav->flags & SADB_X_EXT_PMASK) != PAD_RANDOM && lastthree[1] != 0 &&
		    lastthree[1] != lastthree[0]) {
			espstat_inc(ESP_STAT_BADENC);
			if (ipsec_debug) {
				log(LOG_DEBUG, "esp_input_cb: decryption failed for packet in SA %s/%08lx\n",
				    ipsec_address(&sav->sah->saidx.dst), (u_long)ntohl(sav->spi));
				log(LOG_DEBUG, "esp_input_cb: %x %x\n", lastthree[0], lastthree[1]);
			}
			error = EINVAL;
			goto bad;
		}
		// Removes the filler and the two trailer bytes, 4 in all for pad length 2. The next header
		// value then replaces the ESP number at protoff, so the IP header names the inner protocol
		// again.
		m_adj(m, -(lastthree[1] + 2));
		m_copyback(m, protoff, 1, &lastthree[2]);
	}
	if (sav->sah->saidx.dst.sa.sa_family == AF_INET6)
		error = ipsec6_common_input_cb(m, sav, skip, protoff, mtag);
	else
		error = ipsec4_common_input_cb(m, sav, skip, protoff, mtag);
	KEY_FREESAV(&sav);
	mutex_exit(softnet_lock);
	splx(s);
	return error;
bad:
	if (sav != nullptr)
		KEY_FREESAV(&sav);
	mutex_exit(softnet_lock);
	splx(s);
	if (m != nullptr)
		m_freem(m);
	if (tc != nullptr)
		free(tc, M_XDATA);
	if (crp != nullptr)
		crypto_freereq(crp);
	return error;
}

// First half of output: makes room in front and behind, writes SPI, sequence number and trailer,
// and queues the encryption. The checks that need no change to the packet come first. The chain is
// used up on failure too.
int
esp_output(struct mbuf *m, struct ipsecrequest *isr, struct mbuf **, int skip, int protoff)
{
	struct secasvar *sav = isr->sav;
	KASSERT(sav != nullptr && sav->tdb_encalgxform != nullptr);
	const struct enc_xform *espx = sav->tdb_encalgxform;
	const struct auth_hash *esph = sav->tdb_authalgxform;
	const int hlen = hlen_of(sav), alen = alen_of(sav);
	const int rlen = m->m_pkthdr.len - skip;
	const int blks = padbound(espx);
	// Filler plus the two trailer bytes. With blks 16 and rlen 60, 62 % 16 is 14, so 2 filler
	// bytes make padding 4 and the sum 64. With rlen 62 the outer modulo turns 16 into 0, and
	// padding is just 2.
	const int padding = ((blks - ((rlen + 2) % blks)) % blks) + 2;
	espstat_inc(ESP_STAT_OUTPUT);
	const union sockaddr_union *dst = &sav->sah->saidx.dst;
	int error = 0;
	struct cryptop *crp = nullptr;
	struct tdb_crypto *tc = nullptr;
	struct cryptodesc *crde;
	uint8_t *pad;
	uint8_t prot;
	if (dst->sa.sa_family != AF_INET && dst->sa.sa_family != AF_INET6) {
		if (ipsec_debug)
			log(LOG_DEBUG, "esp_output: unknown/unsupported protocol family %d, SA %s/%08lx\n",
			    dst->sa.sa_family, ipsec_address(dst), (u_long)ntohl(sav->spi));
		espstat_inc(ESP_STAT_NOPF);
		error = EPFNOSUPPORT;
		goto bad;
	}
	if (skip + hlen + rlen + padding + alen > IP_MAXPACKET) {
		if (ipsec_debug)
			log(LOG_DEBUG, "esp_output: packet in SA %s/%08lx got too big (len %u, max len %u)\n",
			    ipsec_address(dst), (u_long)ntohl(sav->spi),
			    (u_int)(skip + hlen + rlen + padding + alen), (u_int)IP_MAXPACKET);
		espstat_inc(ESP_STAT_TOOBIG);
		error = EMSGSIZE;
		goto bad;
	}
	// Numbers must not start over under the peers' replay windows.
	if (sav->replay != nullptr && sav->replay->count == 0xffffffffu &&
	    (sav->flags & SADB_X_EXT_CYCSEQ) == 0) {
		if (ipsec_debug)
			log(LOG_DEBUG, "esp_output: replay counter wrapped for SA %s/%08lx\n",
			    ipsec_address(dst), (u_long)ntohl(sav->spi));
		espstat_inc(ESP_STAT_WRAP);
		error = EINVAL;
		goto bad;
	}
	espstat_inc(ESP_STAT_OBYTES, (uint64_t)(m->m_pkthdr.len - skip));
	// m takes the result, so after a failure it is null and bad has nothing to free.
	m = m_clone(m);
	if (m == nullptr) {
		if (ipsec_debug)
			log(LOG_DEBUG, "esp_output: cannot clone mbuf chain, SA %s/%08lx\n",
			    ipsec_address(dst), (u_long)ntohl(sav->spi));
		espstat_inc(ESP_STAT_HDROPS);
		error = ENOBUFS;
		goto bad;
	}
	{
		int roff;
		struct mbuf *mo = m_makespace(m, skip, hlen, &roff);
		if (mo == nullptr) {
			if (ipsec_debug)
				log(LOG_DEBUG, "esp_output: failed to inject %u byte ESP hdr for SA %s/%08lx\n",
				    (u_int)hlen, ipsec_address(dst), (u_long)ntohl(sav->spi));
			espstat_inc(ESP_STAT_HDROPS);
			error = ENOBUFS;
			goto bad;
		}
		uint8_t *h = mtod(mo, uint8_t *) + roff;
		memcpy(h, &sav->spi, sizeof(uint32_t));
		// The counter is raised before it is written, so 0xffffffff is still sent, and the check
		// above stops the packet after it unless SADB_X_EXT_CYCSEQ is set. The SPI is stored in
		// network order already; the counter is not.
		if (sav->replay != nullptr) {
			sav->replay->count++;
			const uint32_t seq = htonl(sav->replay->count);
			memcpy(h + 4, &seq, sizeof(seq));
		}
	}
	// One call adds filler, trailer bytes and ICV room, and pad points at the first new byte. With
	// padding 4 and alen 12, the filler is pad[0] and pad[1], pad[2] holds the length 2, pad[3]
	// the next header, and the ICV starts at pad[4].
	pad = (uint8_t *)m_pad(m, padding + alen);
	if (pad == nullptr) {
		if (ipsec_debug)
			log(LOG_DEBUG, "esp_output: m_pad failed for SA %s/%08lx\n", ipsec_address(dst),
			    (u_long)ntohl(sav->spi));
		return ENOBUFS;
	}
	switch (sav->flags & SADB_X_EXT_PMASK) {
	case PAD_RANDOM:
		key_randomfill(pad, (size_t)(padding - 2));
		break;
	case PAD_ZERO:
		memset(pad, 0, (size_t)(padding - 2));
		break;
	default:
		// Sequential, also for the mode value that names none.
		for (int i = 0; i < padding - 2; i++)
			pad[i] = (uint8_t)(i + 1);
		break;
	}
	pad[padding - 2] = (uint8_t)(padding - 2);
	// The inner protocol number has to be saved in the trailer before the byte at protoff is
	// overwritten with ESP.
	m_copydata(m, protoff, 1, &pad[padding - 1]);
	prot = IPSEC_PROTO_ESP;
	m_copyback(m, protoff, 1, &prot);
	crp = crypto_getreq(esph != nullptr ? 2 : 1);
	if (crp == nullptr) {
		if (ipsec_debug)
			log(LOG_DEBUG, "esp_output: failed to acquire crypto descriptors\n");
		espstat_inc(ESP_STAT_CRYPTO);
		error = ENOBUFS;
		goto bad;
	}
	crde = crp->crp_desc;
	crde->crd_skip = skip + hlen;
	crde->crd_len = is_gmac(sav) ? 0 : m->m_pkthdr.len - (skip + hlen + alen);
	crde->crd_flags = CRD_F_ENCRYPT;
	crde->crd_inject = skip + hlen - (int)sav->ivlen;
	crde->crd_alg = espx->type;
	crde->crd_key = _KEYBUF(sav->key_enc);
	crde->crd_klen = _KEYBITS(sav->key_enc);
	tc = (struct tdb_crypto *)malloc(sizeof(*tc), M_XDATA, M_NOWAIT | M_ZERO);
	if (tc == nullptr) {
		crypto_freereq(crp);
		crp = nullptr;
		if (ipsec_debug)
			log(LOG_DEBUG, "esp_output: failed to allocate tdb_crypto\n");
		espstat_inc(ESP_STAT_CRYPTO);
		error = ENOBUFS;
		goto bad;
	}
	tc->tc_isr = isr;
	fill_tc(tc, sav);
	crp->crp_ilen = m->m_pkthdr.len;
	crp->crp_flags = CRYPTO_F_IMBUF;
	crp->crp_buf = m;
	crp->crp_callback = esp_output_cb;
	crp->crp_opaque = tc;
	crp->crp_sid = sav->crypto_sid;
	if (esph != nullptr) {
		// Second in the chain, so that the ICV is computed over the finished ciphertext. For a
		// 120-byte packet with skip 20 and alen 12 it covers 88 bytes from offset 20, and the ICV
		// goes to offset 108.
		struct cryptodesc *crda = crde->crd_next;
		crda->crd_skip = skip;
		crda->crd_len = is_gcm(sav) ? hlen - (int)sav->ivlen : m->m_pkthdr.len - (skip + alen);
		crda->crd_inject = m->m_pkthdr.len - alen;
		crda->crd_alg = esph->type;
		if (is_gcm(sav) || is_gmac(sav)) {
			crda->crd_key = _KEYBUF(sav->key_enc);
			crda->crd_klen = _KEYBITS(sav->key_enc);
		} else {
			crda->crd_key = _KEYBUF(sav->key_auth);
			crda->crd_klen = _KEYBITS(sav->key_auth);
		}
	}
	return crypto_dispatch(crp);
bad:
	if (m != nullptr)
		m_freem(m);
	return error;
}

// Second half of output. The crypto service has filled in ciphertext and ICV in place, so what is
// left is to confirm that the request still uses the same SA, count, and pass the packet to
// ipsec_process_done.
int
esp_output_cb(struct cryptop *crp)
{
	struct tdb_crypto *tc = (struct tdb_crypto *)crp->crp_opaque;
	KASSERT(tc != nullptr);
	struct ipsecrequest *isr = tc->tc_isr;
	struct mbuf *m = (struct mbuf *)crp->crp_buf;
	int error;
	const int s = splsoftnet();
	mutex_enter(softnet_lock);
	struct secasvar *sav = KEY_ALLOCSA(&tc->tc_dst, tc->tc_proto, tc->tc_spi, 0, 0);
	// The request may have moved on to a newer SA meanwhile.
	if (sav == nullptr || isr->sav != sav) {
		espstat_inc(ESP_STAT_NOTDB);
		if (ipsec_debug)
			log(LOG_DEBUG, "esp_output_cb: SA expired while in crypto (SA %s/%08lx proto %u)\n",
			    ipsec_address(&tc->tc_dst), (u_long)ntohl(tc->tc_spi), (u_int)tc->tc_proto);
		error = ENOBUFS;
		goto bad;
	}
	if (crp->crp_etype != 0) {
		if (sav->crypto_sid != 0)
			sav->crypto_sid = crp->crp_sid;
		if (crp->crp_etype == EAGAIN) {
			KEY_FREESAV(&sav);
			mutex_exit(softnet_lock);
			splx(s);
			return crypto_dispatch(crp);
		}
		espstat_inc(ESP_STAT_NOXFORM);
		if (ipsec_debug)
			log(LOG_DEBUG, "esp_output_cb: crypto error %d\n", crp->crp_etype);
		error = crp->crp_etype;
		goto bad;
	}
	if (m == nullptr) {
		espstat_inc(ESP_STAT_CRYPTO);
		if (ipsec_debug)
			log(LOG_DEBUG, "esp_output_cb: bogus returned buffer from crypto\n");
		error = EINVAL;
		goto bad;
	}
	espstat_inc(ESP_STAT_HIST + sav->enc_alg);
	if (sav->tdb_authalgxform != nullptr)
		ahstat_inc(AH_STAT_HIST + sav->auth_alg);
	free(tc, M_XDATA);
	crypto_freereq(crp);
	error = ipsec_process_done(m, isr);
	KEY_FREESAV(&sav);
	mutex_exit(softnet_lock);
	splx(s);
	return error;
bad:
	if (sav != nullptr)
		KEY_FREESAV(&sav);
	mutex_exit(softnet_lock);
	splx(s);
	if (m != nullptr)
		m_freem(m);
	free(tc, M_XDATA);
	crypto_freereq(crp);
	return error;
}

// The initialisers are positional and must follow the field order of struct xformsw.
struct xformsw esp_xformsw = {
	XF_ESP, XFT_CONF | XFT_AUTH, "IPsec ESP", esp_init, esp_zeroize, esp_input, esp_output,
	nullptr,
};

} // namespace

// Yields null for a number it does not know, which esp_attach relies on when it tries 1 to 255.
// is_gcm, is_gmac and padbound compare transforms by address, so these shared objects themselves
// must be returned, not copies.
const struct enc_xform *
esp_algorithm_lookup(int alg)
{
	if (alg >= 256)
		return nullptr;
	switch (alg) {
	case SADB_EALG_DESCBC:
		return &enc_xform_des;
	case SADB_EALG_3DESCBC:
		return &enc_xform_3des;
	case SADB_X_EALG_AES:
		return &enc_xform_rijndael128;
	case SADB_X_EALG_BLOWFISHCBC:
		return &enc_xform_blf;
	case SADB_X_EALG_CAST128CBC:
		return &enc_xform_cast5;
	case SADB_X_EALG_SKIPJACK:
		return &enc_xform_skipjack;
	case SADB_EALG_NULL:
		return &enc_xform_null;
	case SADB_X_EALG_CAMELLIACBC:
		return &enc_xform_camellia;
	case SADB_X_EALG_AESCTR:
		return &enc_xform_aes_ctr;
	case SADB_X_EALG_AESGCM16:
		return &enc_xform_aes_gcm;
	case SADB_X_EALG_AESGMAC:
		return &enc_xform_aes_gmac;
	default:
		return nullptr;
	}
}

size_t
esp_hdrsiz(const struct secasvar *sav)
{
	if (sav == nullptr)
		return 33 + (size_t)esp_max_ivlen;
	KASSERT(sav->tdb_encalgxform != nullptr);
	// For the newer header with a 16-byte IV and no authentication this gives 16 + 9 + 8 = 33.
	size_t size = sav->tdb_encalgxform->ivsize + 9 + ((sav->flags & SADB_X_EXT_OLD) ? 4 : 8);
	if (sav->tdb_authalgxform != nullptr && sav->replay != nullptr)
		size += ah_hdrsiz(sav);
	return size;
}

void
esp_attach(void)
{
	// What a key daemon is offered: every cipher with its key range.
	static struct sadb_alg algs[16];
	int n = 0;
	esp_max_ivlen = 0;
	for (int alg = 1; alg < 256; alg++) {
		const struct enc_xform *x = esp_algorithm_lookup(alg);
		if (x == nullptr)
			continue;
		// Taken before the table limit is tested, so a cipher that no longer fits into algs still
		// counts towards the maximum.
		if (x->ivsize > esp_max_ivlen)
			esp_max_ivlen = x->ivsize;
		if (n < 16) {
			algs[n].sadb_alg_id = (uint8_t)alg;
			algs[n].sadb_alg_ivlen = (uint8_t)x->ivsize;
			algs[n].sadb_alg_minbits = (uint16_t)(x->minkey * 8);
			algs[n].sadb_alg_maxbits = (uint16_t)(x->maxkey * 8);
			algs[n].sadb_alg_reserved = 0;
			n++;
		}
	}
	key_alg_register(SADB_EXT_SUPPORTED_ENCRYPT, algs, n);
	xform_register(&esp_xformsw);
}
