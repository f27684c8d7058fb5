// AH: the authentication algorithms (shared with ESP), the header size,
// the mutable fields of IPv4 and IPv6 headers, and the transform itself.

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

namespace {

// The size of the ICV field in the old header form, whatever the algorithm.
constexpr int AH_HMAC_INITIV = 16;

bool
old_style(const struct secasvar *sav)
{
	return (sav->flags & SADB_X_EXT_OLD) != 0;
}


} // namespace

// An algorithm missing here is refused by ah_init0 and not offered by ah_attach. A new one needs
// an id below 16 to be reached by the loop in ah_attach, and a MAC that fits the buffer in
// ah_input_cb.
const struct auth_hash *
ah_algorithm_lookup(int alg)
{
	switch (alg) {
	case SADB_AALG_MD5HMAC:
		return &auth_hash_hmac_md5_96;
	case SADB_AALG_SHA1HMAC:
		return &auth_hash_hmac_sha1_96;
	case SADB_X_AALG_SHA2_256:
		return &auth_hash_hmac_sha2_256;
	case SADB_X_AALG_SHA2_384:
		return &auth_hash_hmac_sha2_384;
	case SADB_X_AALG_SHA2_512:
		return &auth_hash_hmac_sha2_512;
	case SADB_X_AALG_RIPEMD160HMAC:
		return &auth_hash_hmac_ripemd_160_96;
	case SADB_X_AALG_AES_XCBC_MAC:
		return &auth_hash_aes_xcbc_mac_96;
	default:
		return nullptr;
	}
}

size_t
ah_hdrsiz(const struct secasvar *sav)
{
	// Without an SA the answer is an estimate: 8 fixed bytes, 4 of sequence number and a 16-byte
	// ICV, 28 in all.
	if (sav == nullptr)
		return 8 + 4 + AH_HMAC_INITIV;
	if (old_style(sav))
		return 8 + AH_HMAC_INITIV;
	KASSERT(sav->tdb_authalgxform != nullptr);
	// The 12 is the fixed part plus the sequence number. A 16-byte MAC gives 28 over IPv4 and 32
	// over IPv6, the same totals that rplen_of and authsize_of add up to.
	const size_t n = sav->tdb_authalgxform->authsize + 12;
	return sav->sah->saidx.dst.sa.sa_family == AF_INET6 ? roundup(n, 8) : roundup(n, 4);
}

// Makes every check before it writes anything, so a refusal leaves both the SA and *cria
// untouched. It opens no crypto session; that is left to the caller, as in ah_init.
int
ah_init0(struct secasvar *sav, const struct xformsw *xsp, struct cryptoini *cria)
{
	const struct auth_hash *thash = ah_algorithm_lookup(sav->auth_alg);
	if (thash == nullptr) {
		if (ipsec_debug)
			log(LOG_DEBUG, "ah_init: unsupported authentication algorithm %u\n", sav->auth_alg);
		return EINVAL;
	}
	// The replay state goes with the header form that carries a sequence.
	if (old_style(sav) == (sav->replay != nullptr)) {
		// Two equal truth values mean a mismatch: an old-style SA that has replay state, or a
		// new-style one that lacks it.
		if (ipsec_debug)
			log(LOG_DEBUG, "ah_init: replay state block inconsistency, %s algorithm %s replay state\n",
			    old_style(sav) ? "old" : "new", sav->replay == nullptr ? "without" : "with");
		return EINVAL;
	}
	if (sav->key_auth == nullptr) {
		if (ipsec_debug)
			log(LOG_DEBUG, "ah_init: no authentication key for %s algorithm\n", thash->name);
		return EINVAL;
	}
	const int keylen = _KEYLEN(sav->key_auth);
	// A keysize of 0 in the algorithm accepts any key length. Otherwise the match must be exact:
	// 128 bits give 16 bytes.
	if (thash->keysize != 0 && keylen != thash->keysize) {
		if (ipsec_debug)
			log(LOG_DEBUG, "ah_init: invalid keylength %d, algorithm %s requires keysize %d\n",
			    keylen, thash->name, thash->keysize);
		return EINVAL;
	}
	sav->tdb_xform = xsp;
	sav->tdb_authalgxform = thash;
	memset(cria, 0, sizeof(*cria));
	cria->cri_alg = thash->type;
	cria->cri_klen = _KEYBITS(sav->key_auth);
	// This points into the SA's key extension and copies nothing, so the key has to stay in place
	// while *cria is in use.
	cria->cri_key = _KEYBUF(sav->key_auth);
	return 0;
}

// Wipes the key bytes but leaves the extension itself allocated. The bindings are cleared even if
// freeing the session fails, and a null tdb_xform is what lets xform_init bind the SA again.
int
ah_zeroize(struct secasvar *sav)
{
	if (sav->key_auth != nullptr)
		memset(_KEYBUF(sav->key_auth), 0, (size_t)_KEYLEN(sav->key_auth));
	const int error = crypto_freesession(sav->crypto_sid);
	sav->crypto_sid = 0;
	sav->tdb_authalgxform = nullptr;
	sav->tdb_xform = nullptr;
	return error;
}

namespace {

// Tells whether the kernel keeps an interface index in the second 16-bit word of the address. The
// index is not on the wire, so callers zero that word before hashing, or the two ends would
// disagree.
bool
scope_embedded(const struct in6_addr *a)
{
	return in6_is_linklocal(a) || (in6_is_multicast(a) && in6_mc_scope(a) == 2);
}

// The bytes ahead of the ICV: 8 fixed, plus 4 for the sequence number in the new form.
int
rplen_of(const struct secasvar *sav)
{
	return old_style(sav) ? 8 : 12;
}

// The ICV field: the MAC padded so that the header ends on 4 bytes over
// IPv4 and on 8 over IPv6; the padding is hashed as zeros.
int
authsize_of(const struct secasvar *sav)
{
	if (old_style(sav))
		return AH_HMAC_INITIV;
	const int n = (int)sav->tdb_authalgxform->authsize;
	// Rounds the whole header and takes the 12 off again: a 16-byte MAC gives 32 - 12 = 20, so 4
	// bytes of padding, while a 12-byte MAC needs none.
	if (sav->sah->saidx.dst.sa.sa_family == AF_INET6)
		return roundup(n + 12, 8) - 12;
	return roundup(n, 4);
}

// How much of the ICV field is the MAC itself.
int
maclen_of(const struct secasvar *sav)
{
	return old_style(sav) ? AH_HMAC_INITIV : (int)sav->tdb_authalgxform->authsize;
}

// Collects the differences of all n bytes without leaving early, so the time taken does not show
// where the first mismatch lies.
int
icv_differs(const uint8_t *a, const uint8_t *b, size_t n)
{
	uint8_t d = 0;
	for (size_t i = 0; i < n; i++)
		d |= (uint8_t)(a[i] ^ b[i]);
	return d != 0;
}

// Zeroes what routers may change on the way, so that both ends compute
// the ICV over the same bytes; on output a source route's final hop
// stands in the destination, as the receiver will see it.
int
ah_massage_headers(struct mbuf **m0, int af, int skip, int alg, int out)
{
	struct mbuf *m = *m0;
	if (af == AF_INET) {
		// The options are walked through one pointer, so the header must be contiguous. m_pullup
		// frees the chain when it fails; here, as on the other error returns, *m0 ends up null and
		// the caller must not free the packet.
		if (m->m_len < skip && (m = *m0 = m_pullup(m, skip)) == nullptr) {
			if (ipsec_debug)
				log(LOG_DEBUG, "ah_massage_headers: m_pullup failed\n");
			return ENOBUFS;
		}
		struct ip *ip = mtod(m, struct ip *);
		// This switch has to agree with the peer's handling of the field, or the ICVs differ.
		if (ip4_ah_cleartos)
			ip->ip_tos = 0;
		ip->ip_ttl = 0;
		ip->ip_sum = 0;
		ip->ip_off = (uint16_t)(ip->ip_off & htons((uint16_t)ip4_ah_offsetmask));
		ip->ip_off = 0;
		uint8_t *p = mtod(m, uint8_t *);
		for (int off = (int)sizeof(struct ip); off < skip;) {
			const uint8_t type = p[off];
			if (type == IPOPT_EOL)
				break;
			if (type == IPOPT_NOP) {
				off++;
				continue;
			}
			// The length byte must lie inside the header and count at least the option's own two
			// bytes; a length of 0 would keep the walk in one place forever.
			if (off + 1 >= skip || p[off + 1] < 2) {
				if (ipsec_debug)
					log(LOG_DEBUG, "ah_massage_headers: illegal IPv4 option length for option %d\n",
					    type);
				m_freem(m);
				*m0 = nullptr;
				return EINVAL;
			}
			const int len = p[off + 1];
			switch (type) {
			// Options of these types enter the hash as they are. Others are zeroed whole, type and
			// length bytes included.
			case 0x82:
			case 0x85:
			case 0x86:
			case 0x94:
			case 0x95:
				break;
			case IPOPT_LSRR:
			case IPOPT_SSRR:
				// The copy has to come before the fall through, which wipes the option. With off
				// 20 and len 11 the address is taken from bytes 27 to 30.
				if (out && len >= 6 && off + len <= skip)
					memcpy(&ip->ip_dst, p + off + len - 4, sizeof(struct in_addr));
				[[fallthrough]];
			default:
				// This leaves only the switch, so an option that overruns the header is not
				// written to; the test after the advance then refuses it. With skip 24, an 8-byte
				// option at 20 moves off to 28.
				if (off + len > skip)
					break;
				memset(p + off, 0, (size_t)len);
				break;
			}
			off += len;
			if (off > skip) {
				if (ipsec_debug)
					log(LOG_DEBUG, "ah_massage_headers(): malformed IPv4 options header\n");
				m_freem(m);
				*m0 = nullptr;
				return EINVAL;
			}
		}
		return 0;
	}
	if (af != AF_INET6)
		return 0;
	struct ip6_hdr ip6;
	m_copydata(m, 0, sizeof(ip6), &ip6);
	if (ip6.ip6_plen == 0) {
		if (ipsec_debug)
			log(LOG_DEBUG, "ah_massage_headers: unsupported IPv6 jumbogram\n");
		m_freem(m);
		*m0 = nullptr;
		return EMSGSIZE;
	}
	// ip6_flow shares its four bytes with the version, so clearing it wipes the version as well,
	// and the next statement puts that back.
	ip6.ip6_flow = 0;
	((uint8_t *)&ip6)[0] = IPV6_VERSION;
	ip6.ip6_hlim = 0;
	if (scope_embedded(&ip6.ip6_src))
		ip6.ip6_src.s6_addr16[1] = 0;
	if (scope_embedded(&ip6.ip6_dst))
		ip6.ip6_dst.s6_addr16[1] = 0;
	m_copyback(m, 0, sizeof(ip6), &ip6);
	if (skip == (int)sizeof(struct ip6_hdr))
		return 0;
	const int total = skip - (int)sizeof(struct ip6_hdr);
	uint8_t *buf;
	bool alloced = false;
	// Extension headers lying in the first mbuf are edited in place. Otherwise a contiguous copy
	// is edited and written back after the walk.
	if (skip < m->m_len)
		buf = mtod(m, uint8_t *) + sizeof(struct ip6_hdr);
	else {
		buf = (uint8_t *)malloc((size_t)total, M_XDATA, M_NOWAIT);
		if (buf == nullptr) {
			if (ipsec_debug)
				log(LOG_DEBUG, "ah_massage_headers: failed to allocate memory for IPv6 headers\n");
			m_freem(m);
			*m0 = nullptr;
			return ENOBUFS;
		}
		m_copydata(m, sizeof(struct ip6_hdr), total, buf);
		alloced = true;
	}
	int nxt = ip6.ip6_nxt;
	int error = 0;
	for (int off = 0; off < total && error == 0;) {
		if (off + 2 > total) {
			error = EINVAL;
			break;
		}
		// The length byte counts 8-byte units beyond the first: 0 means 8 bytes, 2 means 24.
		const int len = (buf[off + 1] + 1) * 8;
		if (off + len > total) {
			error = EINVAL;
			break;
		}
		switch (nxt) {
		case 0:
		case 60:
			// A zero byte is an option by itself, without a length; the others have a type, a
			// length and that many data bytes, which must end inside this header.
			for (int o = off + 2; o < off + len;) {
				if (buf[o] == 0) {
					o++;
					continue;
				}
				if (o + 2 > off + len || o + 2 + buf[o + 1] > off + len) {
					// Leaves only the option loop; the outer loop then stops because error is set.
					error = EINVAL;
					break;
				}
				// This bit in the type marks data that may change on the way. Only the data is
				// zeroed; type and length stay in the hash.
				if (buf[o] & 0x20)
					memset(buf + o + 2, 0, buf[o + 1]);
				o += 2 + buf[o + 1];
			}
			break;
		case 43:
			// Applies only on output with segments still to visit, and only when there is room for
			// at least one address, since addrs[n - 1] is read below.
			if (out && buf[off + 2] == 0 && buf[off + 3] > 0 && len >= 8 + 16) {
				// Type 0: the header as it reaches the final destination.
				const int n = buf[off + 1] / 2;
				struct in6_addr *addrs = (struct in6_addr *)(buf + off + 8);
				for (int i = 0; i < n; i++)
					if (scope_embedded(&addrs[i]))
						addrs[i].s6_addr16[1] = 0;
				// Rotates the route: destination A with list B, C becomes destination C with list
				// A, B and no segments left. The shift runs from the end so that no address is
				// overwritten before it has moved.
				struct in6_addr last = addrs[n - 1];
				for (int i = n - 1; i > 0; i--)
					addrs[i] = addrs[i - 1];
				addrs[0] = ip6.ip6_dst;
				ip6.ip6_dst = last;
				buf[off + 3] = 0;
				m_copyback(m, 0, sizeof(ip6), &ip6);
			}
			break;
		default:
			if (ipsec_debug)
				log(LOG_DEBUG, "ah_massage_headers: unexpected IPv6 header type %d", nxt);
			error = EINVAL;
			break;
		}
		nxt = buf[off];
		off += len;
	}
	// Edits made in place are in the chain already; only the separate copy has to be written back.
	if (error == 0 && alloced)
		m_copyback(m, sizeof(struct ip6_hdr), total, buf);
	if (alloced)
		free(buf, M_XDATA);
	if (error != 0) {
		m_freem(m);
		*m0 = nullptr;
	}
	(void)alg;
	return error;
}

int ah_input_cb(struct cryptop *);
int ah_output_cb(struct cryptop *);

// The session id is stored in the SA, where ah_input and ah_output pick it up for their requests.
int
ah_init(struct secasvar *sav, const struct xformsw *xsp)
{
	struct cryptoini cria;
	const int error = ah_init0(sav, xsp, &cria);
	return error != 0 ? error : crypto_newsession(&sav->crypto_sid, &cria, crypto_support);
}

// The crypto-done tag, if any, that vouches for this SA's work.
struct m_tag *
verified_tag(struct mbuf *m, const struct secasvar *sav)
{
	for (struct m_tag *t = m_tag_find(m, PACKET_TAG_IPSEC_IN_CRYPTO_DONE, nullptr); t != nullptr;
	     t = m_tag_find(m, PACKET_TAG_IPSEC_IN_CRYPTO_DONE, t)) {
		const struct ipsec_sa_ident *id = (const struct ipsec_sa_ident *)m_tag_data(t);
		// All three must match, because a packet may carry several of these tags and one for
		// another SA proves nothing here.
		if (id->proto == sav->sah->saidx.proto && id->spi == sav->spi &&
		    memcmp(&id->dst, &sav->sah->saidx.dst, sizeof(id->dst)) == 0)
			return t;
	}
	return nullptr;
}

// Makes the cheap checks, saves what hashing will destroy and hands the packet to the crypto
// service; the verdict on the ICV comes in ah_input_cb. The packet is consumed on success and on
// error, so the caller must not touch it afterwards.
int
ah_input(struct mbuf *m, struct secasvar *sav, int skip, int protoff)
{
	KASSERT(sav != nullptr && sav->key_auth != nullptr && sav->tdb_authalgxform != nullptr);
	const struct auth_hash *ahx = sav->tdb_authalgxform;
	const int rplen = rplen_of(sav), authsize = authsize_of(sav);
	if (m->m_len < skip + rplen && (m = m_pullup(m, skip + rplen)) == nullptr) {
		if (ipsec_debug)
			log(LOG_DEBUG, "ah_input: cannot pullup header\n");
		ahstat_inc(AH_STAT_HDROPS);
		return ENOBUFS;
	}
	const uint8_t *ah = mtod(m, const uint8_t *) + skip;
	if (sav->replay != nullptr) {
		uint32_t seq;
		memcpy(&seq, ah + 8, 4);
		// Turns a stale sequence number away before the cost of a hash. The window is updated only
		// in ah_input_cb, after the ICV check, so a packet that fails it cannot move the window.
		if (!ipsec_chkreplay(ntohl(seq), sav)) {
			ahstat_inc(AH_STAT_REPLAY);
			if (ipsec_debug)
				log(LOG_DEBUG, "ah_input: packet replay failure: %s\n", ipsec_logsastr(sav));
			m_freem(m);
			return ENOBUFS;
		}
	}
	// The length byte counts 4-byte words less 2, so hl is the header size less 8. With a 12-byte
	// MAC the header has 24 bytes, the byte is 4 and hl is 16.
	const int hl = ah[1] * 4;
	if (hl != authsize + rplen - 8) {
		if (ipsec_debug)
			log(LOG_DEBUG, "ah_input: bad authenticator length %u (expecting %lu) for packet in SA %s/%08lx\n",
			    (u_int)hl, (u_long)(authsize + rplen - 8), ipsec_address(&sav->sah->saidx.dst),
			    (u_long)ntohl(sav->spi));
		ahstat_inc(AH_STAT_BADAUTHL);
		m_freem(m);
		return EACCES;
	}
	// The pullup covered only the part before the ICV, so the ICV's own presence is tested here.
	if (skip + rplen + authsize > m->m_pkthdr.len) {
		ahstat_inc(AH_STAT_HDROPS);
		m_freem(m);
		return EINVAL;
	}
	const uint8_t nxt = ah[0];
	ahstat_inc(AH_STAT_IBYTES, (uint64_t)(m->m_pkthdr.len - skip - hl));
	struct cryptop *crp = crypto_getreq(1);
	if (crp == nullptr) {
		if (ipsec_debug)
			log(LOG_DEBUG, "ah_input: failed to acquire crypto descriptor\n");
		ahstat_inc(AH_STAT_CRYPTO);
		m_freem(m);
		return ENOBUFS;
	}
	struct cryptodesc *crda = crp->crp_desc;
	// The hash runs over the packet from its first byte, IP header included, and crd_inject says
	// where the computed MAC is written.
	crda->crd_skip = 0;
	crda->crd_len = m->m_pkthdr.len;
	crda->crd_inject = skip + rplen;
	crda->crd_alg = ahx->type;
	crda->crd_key = _KEYBUF(sav->key_auth);
	crda->crd_klen = _KEYBITS(sav->key_auth);
	struct m_tag *mtag = verified_tag(m, sav);
	// Room behind the record for the headers and ICV as received. A packet with a matching tag is
	// not altered before the callback, so it needs none.
	const size_t saved = mtag == nullptr ? (size_t)(skip + rplen + authsize) : 0;
	struct tdb_crypto *tc =
	    (struct tdb_crypto *)malloc(sizeof(*tc) + saved, M_XDATA, M_NOWAIT | M_ZERO);
	if (tc == nullptr) {
		if (ipsec_debug)
			log(LOG_DEBUG, "ah_input: failed to allocate tdb_crypto\n");
		ahstat_inc(AH_STAT_CRYPTO);
		crypto_freereq(crp);
		m_freem(m);
		return ENOBUFS;
	}
	// The packet may share storage with other holders, so what is changed below must be made
	// writable first. The chain may be rebuilt by this, which is why nxt was read before and ah is
	// not used after.
	int error = m_makewritable(&m, 0, skip + rplen + authsize, M_DONTWAIT);
	if (error != 0) {
		m_freem(m);
		if (ipsec_debug)
			log(LOG_DEBUG, "ah_input: failed to copyback_cow\n");
		ahstat_inc(AH_STAT_HDROPS);
		free(tc, M_XDATA);
		crypto_freereq(crp);
		return error;
	}
	if (mtag == nullptr) {
		// Must come before the ICV is zeroed and the headers are changed: this copy holds the only
		// received ICV left to compare with.
		m_copydata(m, 0, skip + rplen + authsize, tc + 1);
		m_copyback(m, skip + rplen, authsize, ipseczeroes);
		const int af = sav->sah->saidx.dst.sa.sa_family;
		error = ah_massage_headers(&m, af, skip, ahx->type, 0);
		if (error != 0) {
			ahstat_inc(AH_STAT_HDROPS);
			free(tc, M_XDATA);
			crypto_freereq(crp);
			return error;
		}
	}
	crp->crp_ilen = m->m_pkthdr.len;
	crp->crp_flags = CRYPTO_F_IMBUF;
	crp->crp_buf = m;
	crp->crp_callback = ah_input_cb;
	crp->crp_sid = sav->crypto_sid;
	crp->crp_opaque = tc;
	tc->tc_spi = sav->spi;
	memcpy(&tc->tc_dst, &sav->sah->saidx.dst, sizeof(tc->tc_dst));
	tc->tc_proto = (uint8_t)sav->sah->saidx.proto;
	tc->tc_nxt = nxt;
	tc->tc_protoff = protoff;
	tc->tc_skip = skip;
	tc->tc_ptr = mtag;
	if (ipsec_debug)
		log(LOG_DEBUG, "ah: hash over %d bytes, skip %d: crda len %d skip %d inject %d\n",
		    crp->crp_ilen, tc->tc_skip, crda->crd_len, crda->crd_skip, crda->crd_inject);
	if (mtag == nullptr)
		return crypto_dispatch(crp);
	// With a tag there is nothing to hash, so the callback runs directly within this call.
	return ah_input_cb(crp);
}

// Finishes a packet from ah_input: finds the SA again, compares the ICV, restores the headers,
// updates the replay window, strips AH and passes the packet on. It owns the request, the record
// and the packet, and must release each exactly once on every path.
int
ah_input_cb(struct cryptop *crp)
{
	struct tdb_crypto *tc = (struct tdb_crypto *)crp->crp_opaque;
	KASSERT(tc != nullptr);
	const int skip = tc->tc_skip, protoff = tc->tc_protoff;
	struct m_tag *mtag = tc->tc_ptr;
	struct mbuf *m = (struct mbuf *)crp->crp_buf;
	// The ports take part in the SA lookup and stay 0 when the packet has no NAT-T tag.
	uint16_t sport = 0, dport = 0;
	if (m != nullptr) {
		struct m_tag *pt = m_tag_find(m, PACKET_TAG_IPSEC_NAT_T_PORTS, nullptr);
		if (pt != nullptr) {
			sport = ((const uint16_t *)m_tag_data(pt))[0];
			dport = ((const uint16_t *)m_tag_data(pt))[1];
		}
	}
	int error;
	const int s = splsoftnet();
	mutex_enter(softnet_lock);
	struct secasvar *sav = KEY_ALLOCSA(&tc->tc_dst, tc->tc_proto, tc->tc_spi, sport, dport);
	if (sav == nullptr) {
		ahstat_inc(AH_STAT_NOTDB);
		if (ipsec_debug)
			log(LOG_DEBUG, "ah_input_cb: SA expired while in crypto\n");
		error = ENOBUFS;
		goto bad;
	}
	if (crp->crp_etype != 0) {
		// The request may come back with a new session id, which is kept for later packets. An SA
		// whose id is 0 has given up its session and is left so.
		if (sav->crypto_sid != 0)
			sav->crypto_sid = crp->crp_sid;
		// The same request goes back in, still owning the packet and the record, so neither is
		// freed. The SA reference and the lock must be released first, as the callback will take
		// them anew.
		if (crp->crp_etype == EAGAIN) {
			KEY_FREESAV(&sav);
			mutex_exit(softnet_lock);
			splx(s);
			return crypto_dispatch(crp);
		}
		ahstat_inc(AH_STAT_NOXFORM);
		if (ipsec_debug)
			log(LOG_DEBUG, "ah_input_cb: crypto error %d\n", crp->crp_etype);
		error = crp->crp_etype;
		goto bad;
	}
	ahstat_inc(AH_STAT_HIST + sav->auth_alg);
	crypto_freereq(crp);
	// Cleared so that the cleanup at bad does not free the request twice.
	crp = nullptr;
	if (m == nullptr) {
		ahstat_inc(AH_STAT_CRYPTO);
		if (ipsec_debug)
			log(LOG_DEBUG, "ah_input_cb: bogus returned buffer from crypto\n");
		error = EINVAL;
		goto bad;
	}
	{
		// This authsize is the bare MAC without padding, unlike the variable of that name in
		// ah_input. It must not exceed the 32 bytes of calc.
		const int rplen = rplen_of(sav), authsize = maclen_of(sav);
		uint8_t calc[32];
		m_copydata(m, skip + rplen, authsize, calc);
		if (mtag == nullptr) {
			uint8_t *saved = (uint8_t *)(tc + 1);
			// The saved copy starts at the packet's first byte, so the received ICV lies at the
			// same offset in it as the computed one does in the packet.
			if (icv_differs(saved + skip + rplen, calc, (size_t)authsize)) {
				if (ipsec_debug)
					log(LOG_DEBUG, "ah_input: authentication hash mismatch over %d bytes for packet in SA %s/%08lx\n",
					    authsize, ipsec_address(&sav->sah->saidx.dst), (u_long)ntohl(sav->spi));
				ahstat_inc(AH_STAT_BADAUTH);
				error = EACCES;
				goto bad;
			}
			// The restored header must name what follows AH, so the next-header value replaces
			// AH's own number before the copy goes back. A tagged packet was never altered and
			// needs just that one byte.
			saved[protoff] = tc->tc_nxt;
			m_copyback(m, 0, skip, saved);
		} else
			m_copyback(m, protoff, 1, &tc->tc_nxt);
		free(tc, M_XDATA);
		tc = nullptr;
		m->m_flags |= M_AUTHIPHDR | M_AUTHIPDGM;
		if (sav->replay != nullptr) {
			uint32_t seq;
			m_copydata(m, skip + 8, sizeof(seq), &seq);
			// A nonzero result refuses the packet. The test is needed again because two copies of
			// one packet can both pass the check in ah_input while neither has finished its hash.
			if (ipsec_updatereplay(ntohl(seq), sav)) {
				ahstat_inc(AH_STAT_REPLAY);
				error = ENOBUFS;
				goto bad;
			}
		}
		// Here the padded ICV size is needed: a 16-byte MAC over IPv6 means removing 12 + 20 = 32
		// bytes, or padding would be left in front of the payload.
		error = m_striphdr(m, skip, rplen + authsize_of(sav));
		if (error != 0) {
			if (ipsec_debug)
				log(LOG_DEBUG, "ah_input_cb: mangled mbuf chain for SA %s/%08lx\n",
				    ipsec_address(&sav->sah->saidx.dst), (u_long)ntohl(sav->spi));
			ahstat_inc(AH_STAT_HDROPS);
			goto bad;
		}
	}
	// The packet now belongs to the family's input routine, whatever it returns, so the code below
	// frees only the SA reference.
	if (sav->sah->saidx.dst.sa.sa_family == AF_INET6)
		error = ipsec6_common_input_cb(m, sav, skip, protoff, mtag);
	else
		error = ipsec4_common_input_cb(m, sav, skip, protoff, mtag);
	KEY_FREESAV(&sav);
	mutex_exit(softnet_lock);
	splx(s);
	return error;
// Pointers already given up were set to null, so each test frees just what is still held.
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

// Inserts an AH header at skip, fills it in and sends the packet to be hashed; ah_output_cb
// restores the IP headers and passes it on. The packet is consumed whether or not an error is
// returned.
int
ah_output(struct mbuf *m, struct ipsecrequest *isr, struct mbuf **, int skip, int protoff)
{
	struct secasvar *sav = isr->sav;
	KASSERT(sav != nullptr && sav->tdb_authalgxform != nullptr);
	const struct auth_hash *ahx = sav->tdb_authalgxform;
	const union sockaddr_union *dst = &sav->sah->saidx.dst;
	const int rplen = rplen_of(sav), authsize = authsize_of(sav);
	int error = 0, roff;
	struct mbuf *mi;
	struct cryptop *crp;
	struct tdb_crypto *tc;
	uint8_t *ah;
	uint8_t prot = IPSEC_PROTO_AH;
	ahstat_inc(AH_STAT_OUTPUT);
	if (dst->sa.sa_family != AF_INET && dst->sa.sa_family != AF_INET6) {
		if (ipsec_debug)
			log(LOG_DEBUG, "ah_output: unknown/unsupported protocol family %u, SA %s/%08lx\n",
			    dst->sa.sa_family, ipsec_address(dst), (u_long)ntohl(sav->spi));
		ahstat_inc(AH_STAT_NOPF);
		error = EPFNOSUPPORT;
		goto bad;
	}
	// The finished packet must still fit the 16-bit length: 65520 bytes plus a 24-byte header make
	// 65544, above 65535.
	if (rplen + authsize + m->m_pkthdr.len > IP_MAXPACKET) {
		if (ipsec_debug)
			log(LOG_DEBUG, "ah_output: packet in SA %s/%08lx got too big (len %u, max len %u)\n",
			    ipsec_address(dst), (u_long)ntohl(sav->spi),
			    (u_int)(rplen + authsize + m->m_pkthdr.len), (u_int)IP_MAXPACKET);
		ahstat_inc(AH_STAT_TOOBIG);
		error = EMSGSIZE;
		goto bad;
	}
	ahstat_inc(AH_STAT_OBYTES, (uint64_t)(m->m_pkthdr.len - skip));
	// The headers are about to be rewritten, so shared storage has to be copied first. A failed
	// clone has freed the chain, hence the plain return instead of bad.
	m = m_clone(m);
	if (m == nullptr) {
		if (ipsec_debug)
			log(LOG_DEBUG, "ah_output: cannot clone mbuf chain, SA %s/%08lx\n",
			    ipsec_address(dst), (u_long)ntohl(sav->spi));
		ahstat_inc(AH_STAT_HDROPS);
		return ENOBUFS;
	}
	mi = m_makespace(m, skip, rplen + authsize, &roff);
	if (mi == nullptr) {
		if (ipsec_debug)
			log(LOG_DEBUG, "ah_output: failed to inject %u byte AH header for SA %s/%08lx\n",
			    (u_int)(rplen + authsize), ipsec_address(dst), (u_long)ntohl(sav->spi));
		ahstat_inc(AH_STAT_HDROPS);
		error = ENOBUFS;
		goto bad;
	}
	ah = mtod(mi, uint8_t *) + roff;
	// AH takes over the protocol number of what it protects, so this read must precede the write
	// of IPSEC_PROTO_AH to the same byte below.
	m_copydata(m, protoff, 1, ah);
	ah[1] = (uint8_t)((rplen + authsize - 8) / 4);
	ah[2] = ah[3] = 0;
	memcpy(ah + 4, &sav->spi, 4);
	// The whole ICV field, padding included, is hashed as zeros, matching what ah_input does
	// before it checks.
	memset(ah + rplen, 0, (size_t)authsize);
	if (sav->replay != nullptr) {
		// At this value the next increment would give 0 and repeat old numbers, so the SA stops
		// sending unless SADB_X_EXT_CYCSEQ permits it.
		if (sav->replay->count == 0xffffffffu && (sav->flags & SADB_X_EXT_CYCSEQ) == 0) {
			if (ipsec_debug)
				log(LOG_DEBUG, "ah_output: replay counter wrapped for SA %s/%08lx\n",
				    ipsec_address(dst), (u_long)ntohl(sav->spi));
			ahstat_inc(AH_STAT_WRAP);
			error = EINVAL;
			goto bad;
		}
		// Counted up before use, so a counter of 0 sends 1 first. A later failure does not give
		// the number back; it leaves a gap, never a repeat.
		sav->replay->count++;
		const uint32_t seq = htonl(sav->replay->count);
		memcpy(ah + 8, &seq, 4);
	}
	crp = crypto_getreq(1);
	if (crp == nullptr) {
		if (ipsec_debug)
			log(LOG_DEBUG, "ah_output: failed to acquire crypto descriptors\n");
		ahstat_inc(AH_STAT_CRYPTO);
		error = ENOBUFS;
		goto bad;
	}
	crp->crp_desc->crd_skip = 0;
	crp->crp_desc->crd_len = m->m_pkthdr.len;
	crp->crp_desc->crd_inject = skip + rplen;
	crp->crp_desc->crd_alg = ahx->type;
	crp->crp_desc->crd_key = _KEYBUF(sav->key_auth);
	crp->crp_desc->crd_klen = _KEYBITS(sav->key_auth);
	tc = (struct tdb_crypto *)malloc(sizeof(*tc) + (size_t)skip, M_XDATA, M_NOWAIT | M_ZERO);
	if (tc == nullptr) {
		crypto_freereq(crp);
		if (ipsec_debug)
			log(LOG_DEBUG, "ah_output: failed to allocate tdb_crypto\n");
		ahstat_inc(AH_STAT_CRYPTO);
		error = ENOBUFS;
		goto bad;
	}
	// Saved before the length field grows and the mutable fields are cleared, so the copy that
	// ah_output_cb puts back holds the original values, the old length among them.
	m_copydata(m, 0, skip, tc + 1);
	// The ICV covers the lengths the packet will have.
	if (dst->sa.sa_family == AF_INET) {
		uint16_t len;
		// Bytes 2 and 3 hold the IPv4 total length: 100 with a 24-byte AH header becomes 124.
		m_copydata(m, 2, 2, &len);
		len = htons((uint16_t)(ntohs(len) + rplen + authsize));
		m_copyback(m, 2, 2, &len);
	} else {
		uint16_t len;
		// The IPv6 payload length leaves out the fixed header but counts extension headers, so it
		// grows by the full AH size too.
		m_copydata(m, 4, 2, &len);
		len = htons((uint16_t)(ntohs(len) + rplen + authsize));
		m_copyback(m, 4, 2, &len);
	}
	((uint8_t *)(tc + 1))[protoff] = IPSEC_PROTO_AH;
	// The hash must see AH's number here. The saved copy got the same byte just above, or
	// restoring it would undo this.
	m_copyback(m, protoff, 1, &prot);
	error = ah_massage_headers(&m, dst->sa.sa_family, skip, ahx->type, 1);
	if (error != 0) {
		free(tc, M_XDATA);
		crypto_freereq(crp);
		return error;
	}
	crp->crp_ilen = m->m_pkthdr.len;
	crp->crp_flags = CRYPTO_F_IMBUF;
	crp->crp_buf = m;
	crp->crp_callback = ah_output_cb;
	crp->crp_sid = sav->crypto_sid;
	crp->crp_opaque = tc;
	// Kept so that the callback can tell whether the request still uses the SA that this hash was
	// made with.
	tc->tc_isr = isr;
	tc->tc_spi = sav->spi;
	memcpy(&tc->tc_dst, dst, sizeof(tc->tc_dst));
	tc->tc_proto = (uint8_t)sav->sah->saidx.proto;
	tc->tc_skip = skip;
	tc->tc_protoff = protoff;
	return crypto_dispatch(crp);
bad:
	if (m != nullptr)
		m_freem(m);
	return error;
}

// Completes ah_output once the MAC is in place, under the same locking and retry rules as
// ah_input_cb.
int
ah_output_cb(struct cryptop *crp)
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
		ahstat_inc(AH_STAT_NOTDB);
		if (ipsec_debug)
			log(LOG_DEBUG, "ah_output_cb: SA expired while in crypto\n");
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
		ahstat_inc(AH_STAT_NOXFORM);
		if (ipsec_debug)
			log(LOG_DEBUG, "ah_output_cb: crypto error %d\n", crp->crp_etype);
		error = crp->crp_etype;
		goto bad;
	}
	if (m == nullptr) {
		ahstat_inc(AH_STAT_CRYPTO);
		if (ipsec_debug)
			log(LOG_DEBUG, "ah_output_cb: bogus returned buffer from crypto\n");
		error = EINVAL;
		goto bad;
	}
	ahstat_inc(AH_STAT_HIST + sav->auth_alg);
	// Puts back only the bytes ahead of AH, so the new header and its MAC stay as hashed.
	m_copyback(m, 0, tc->tc_skip, tc + 1);
	free(tc, M_XDATA);
	crypto_freereq(crp);
	// The packet and the request were taken out of the record before it was freed. The packet is
	// handed over here and not freed afterwards.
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
	// Every jump to bad comes before the record and the request are freed, so both are released
	// without a test.
	free(tc, M_XDATA);
	crypto_freereq(crp);
	return error;
}

// Not const, because xform_register writes the list link into the last field.
struct xformsw ah_xformsw = {
	XF_AH, XFT_AUTH, "IPsec AH", ah_init, ah_zeroize, ah_input, ah_output, nullptr,
};

} // namespace

void
ah_attach(void)
{
	// What a key daemon is offered: every algorithm with its key size.
	static struct sadb_alg algs[16];
	int n = 0;
	// Ids without an algorithm are skipped and the rest packed together, so n ends at 7; at most
	// 15 could fill the 16 slots.
	for (int id = 1; id < 16; id++) {
		const struct auth_hash *a = ah_algorithm_lookup(id);
		if (a == nullptr)
			continue;
		algs[n].sadb_alg_id = (uint8_t)id;
		algs[n].sadb_alg_ivlen = 0;
		// Smallest and largest are the same, since each algorithm is offered with one key size: 20
		// bytes are listed as 160 bits.
		algs[n].sadb_alg_minbits = algs[n].sadb_alg_maxbits = (uint16_t)(a->keysize * 8);
		algs[n].sadb_alg_reserved = 0;
		n++;
	}
	key_alg_register(SADB_EXT_SUPPORTED_AUTH, algs, n);
	xform_register(&ah_xformsw);
}
