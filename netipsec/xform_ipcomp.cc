// IPcomp: the payload after the IP header deflated through the crypto
// service when that shrinks it, behind a 4-byte header; inflated again on
// input, never beyond what an IP packet can hold.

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

// Next protocol, a zero byte and a 2-byte CPI, as ipcomp_output_cb writes them. The offsets and
// size limits below all build on this length.
constexpr int IPCOMP_HLENGTH = 4;

int ipcomp_input_cb(struct cryptop *);
int ipcomp_output_cb(struct cryptop *);

// Looks up the compression algorithm under enc_alg, where the SA carries its number, and copies
// that to comp_alg, which the callbacks use to index the statistics. No key is involved, so the
// session needs just the algorithm type.
int
ipcomp_init(struct secasvar *sav, const struct xformsw *xsp)
{
	const struct comp_algo *tcomp = ipcomp_algorithm_lookup(sav->enc_alg);
	if (tcomp == nullptr) {
		if (ipsec_debug)
			log(LOG_DEBUG, "ipcomp_init: unsupported compression algorithm %d\n", sav->enc_alg);
		return EINVAL;
	}
	sav->comp_alg = sav->enc_alg;
	sav->tdb_xform = xsp;
	sav->tdb_compalgxform = tcomp;
	struct cryptoini cric;
	memset(&cric, 0, sizeof(cric));
	cric.cri_alg = tcomp->type;
	return crypto_newsession(&sav->crypto_sid, &cric, crypto_support);
}

int
ipcomp_zeroize(struct secasvar *sav)
{
	const int error = crypto_freesession(sav->crypto_sid);
	// 0 stands for no session; the callbacks test for it before they store a new id.
	sav->crypto_sid = 0;
	return error;
}

// First half of input: describes the compressed data to the crypto service and leaves the SA's
// identity in tc for ipcomp_input_cb. The chain is taken over, and every error exit here frees it.
int
ipcomp_input(struct mbuf *m, struct secasvar *sav, int skip, int protoff)
{
	struct cryptop *crp = crypto_getreq(1);
	if (crp == nullptr) {
		m_freem(m);
		if (ipsec_debug)
			log(LOG_DEBUG, "ipcomp_input: no crypto descriptors\n");
		ipcompstat_inc(IPCOMP_STAT_CRYPTO);
		return ENOBUFS;
	}
	struct tdb_crypto *tc = (struct tdb_crypto *)malloc(sizeof(*tc), M_XDATA, M_NOWAIT | M_ZERO);
	if (tc == nullptr) {
		m_freem(m);
		crypto_freereq(crp);
		if (ipsec_debug)
			log(LOG_DEBUG, "ipcomp_input: cannot allocate tdb_crypto\n");
		ipcompstat_inc(IPCOMP_STAT_CRYPTO);
		return ENOBUFS;
	}
	const int error = m_makewritable(&m, 0, m->m_pkthdr.len, M_DONTWAIT);
	if (error != 0) {
		if (ipsec_debug)
			log(LOG_DEBUG, "ipcomp_input: m_makewritable failed\n");
		m_freem(m);
		free(tc, M_XDATA);
		crypto_freereq(crp);
		ipcompstat_inc(IPCOMP_STAT_CRYPTO);
		return error;
	}
	struct cryptodesc *crdc = crp->crp_desc;
	// The compressed data starts behind both headers: for a 100-byte packet with skip 20 that is
	// 76 bytes from offset 24.
	crdc->crd_skip = skip + IPCOMP_HLENGTH;
	crdc->crd_len = m->m_pkthdr.len - (skip + IPCOMP_HLENGTH);
	crdc->crd_inject = 0;
	crdc->crd_flags = 0;
	crdc->crd_alg = sav->tdb_compalgxform->type;
	crp->crp_ilen = m->m_pkthdr.len - (skip + IPCOMP_HLENGTH);
	// A starting value; the callback reads the same field as the length of the inflated data.
	crp->crp_olen = MCLBYTES;
	crp->crp_flags = CRYPTO_F_IMBUF;
	crp->crp_buf = m;
	crp->crp_callback = ipcomp_input_cb;
	crp->crp_sid = sav->crypto_sid;
	crp->crp_opaque = tc;
	tc->tc_spi = sav->spi;
	memcpy(&tc->tc_dst, &sav->sah->saidx.dst, sizeof(tc->tc_dst));
	tc->tc_proto = (uint8_t)sav->sah->saidx.proto;
	tc->tc_protoff = protoff;
	tc->tc_skip = skip;
	return crypto_dispatch(crp);
}

// Second half of input: fits the packet length to the inflated data, removes the IPcomp header and
// restores the inner protocol number. The SA is looked up anew because it may have gone meanwhile.
// At bad, whatever is not null is released.
int
ipcomp_input_cb(struct cryptop *crp)
{
	struct tdb_crypto *tc = (struct tdb_crypto *)crp->crp_opaque;
	KASSERT(tc != nullptr);
	const int skip = tc->tc_skip, protoff = tc->tc_protoff;
	struct mbuf *m = (struct mbuf *)crp->crp_buf;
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
		ipcompstat_inc(IPCOMP_STAT_NOTDB);
		if (ipsec_debug)
			log(LOG_DEBUG, "ipcomp_input_cb: SA expired while in crypto\n");
		error = ENOBUFS;
		goto bad;
	}
	if (crp->crp_etype != 0) {
		if (sav->crypto_sid != 0)
			sav->crypto_sid = crp->crp_sid;
		// The same request goes out again, so m, tc and crp stay alive, while the SA reference and
		// the lock are dropped before the dispatch.
		if (crp->crp_etype == EAGAIN) {
			KEY_FREESAV(&sav);
			mutex_exit(softnet_lock);
			splx(s);
			return crypto_dispatch(crp);
		}
		ipcompstat_inc(IPCOMP_STAT_NOXFORM);
		if (ipsec_debug)
			log(LOG_DEBUG, "ipcomp_input_cb: crypto error %d\n", crp->crp_etype);
		error = crp->crp_etype;
		goto bad;
	}
	if (m == nullptr) {
		ipcompstat_inc(IPCOMP_STAT_CRYPTO);
		if (ipsec_debug)
			log(LOG_DEBUG, "ipcomp_input_cb: null mbuf returned from crypto\n");
		error = EINVAL;
		goto bad;
	}
	ipcompstat_inc(IPCOMP_STAT_HIST + sav->comp_alg);
	{
		// Both lengths are read out here because crp is freed a few lines further down. Setting
		// crp and tc to null then keeps bad from freeing them again.
		const int clen = crp->crp_ilen;
		const int olen = crp->crp_olen;
		ipcompstat_inc(IPCOMP_STAT_IBYTES, (uint64_t)clen);
		free(tc, M_XDATA);
		tc = nullptr;
		crypto_freereq(crp);
		crp = nullptr;
		// The length fields of the IP header hold 16 bits.
		if (olen > IP_MAXPACKET - skip - IPCOMP_HLENGTH ||
		    olen > m->m_pkthdr.len - skip - IPCOMP_HLENGTH) {
			ipcompstat_inc(IPCOMP_STAT_TOOBIG);
			error = EINVAL;
			goto bad;
		}
		// With skip 20 the first test above admits at most 65535 - 20 - 4 = 65511 inflated bytes.
		// The second keeps this assignment from raising the length beyond what was recorded for
		// the chain, so it can only lower it or leave it.
		m->m_pkthdr.len = olen + IPCOMP_HLENGTH + skip;
		// The header byte read next must be contiguous with the start of the first mbuf. If
		// m_pullup fails, m becomes null and bad skips the free.
		if (m->m_len < skip + IPCOMP_HLENGTH &&
		    (m = m_pullup(m, skip + IPCOMP_HLENGTH)) == nullptr) {
			ipcompstat_inc(IPCOMP_STAT_HDROPS);
			if (ipsec_debug)
				log(LOG_DEBUG, "ipcomp_input_cb: m_pullup failed\n");
			error = EINVAL;
			goto bad;
		}
		// Copied by value before m_striphdr removes the header it comes from. Compression is
		// expected innermost, so a packet that names IPcomp, AH or ESP inside it is refused.
		const uint8_t nproto = mtod(m, const uint8_t *)[skip];
		if (nproto == IPSEC_PROTO_IPCOMP || nproto == IPSEC_PROTO_AH ||
		    nproto == IPSEC_PROTO_ESP) {
			ipcompstat_inc(IPCOMP_STAT_HDROPS);
			if (ipsec_debug)
				log(LOG_DEBUG, "ipcomp_input_cb: nested ipcomp, IPCA %s/%08lx\n",
				    ipsec_address(&sav->sah->saidx.dst), (u_long)ntohl(sav->spi));
			error = EINVAL;
			goto bad;
		}
		error = m_striphdr(m, skip, IPCOMP_HLENGTH);
		if (error != 0) {
			ipcompstat_inc(IPCOMP_STAT_HDROPS);
			if (ipsec_debug)
				log(LOG_DEBUG, "ipcomp_input_cb: bad mbuf chain, IPCA %s/%08lx\n",
				    ipsec_address(&sav->sah->saidx.dst), (u_long)ntohl(sav->spi));
			goto bad;
		}
		// The IP header named IPcomp until now; from here on it names the protocol that was
		// compressed.
		m_copyback(m, protoff, 1, &nproto);
	}
	if (sav->sah->saidx.dst.sa.sa_family == AF_INET6)
		error = ipsec6_common_input_cb(m, sav, skip, protoff, nullptr);
	else
		error = ipsec4_common_input_cb(m, sav, skip, protoff, nullptr);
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

// First half of output: queues the payload for compression. Whether an IPcomp header is added is
// decided in ipcomp_output_cb, when the compressed size is known, so the packet gets no extra room
// here.
int
ipcomp_output(struct mbuf *m, struct ipsecrequest *isr, struct mbuf **, int skip, int protoff)
{
	struct secasvar *sav = isr->sav;
	KASSERT(sav != nullptr && sav->tdb_compalgxform != nullptr);
	const struct comp_algo *ipcompx = sav->tdb_compalgxform;
	const union sockaddr_union *dst = &sav->sah->saidx.dst;
	int error = 0;
	struct cryptop *crp;
	struct cryptodesc *crdc;
	struct tdb_crypto *tc;
	// A payload below the algorithm's minimum goes on as it is, without an IPcomp header, and
	// counts as done rather than as an error.
	if (m->m_pkthdr.len - skip < (int)ipcompx->minlen) {
		ipcompstat_inc(IPCOMP_STAT_MINLEN);
		return ipsec_process_done(m, isr);
	}
	ipcompstat_inc(IPCOMP_STAT_OUTPUT);
	if (dst->sa.sa_family != AF_INET && dst->sa.sa_family != AF_INET6) {
		ipcompstat_inc(IPCOMP_STAT_NOPF);
		if (ipsec_debug)
			log(LOG_DEBUG, "ipcomp_output: unknown/unsupported protocol family %d, IPCA %s/%08lx\n",
			    dst->sa.sa_family, ipsec_address(dst), (u_long)ntohl(sav->spi));
		error = EPFNOSUPPORT;
		goto bad;
	}
	// Tested with the uncompressed length, as the outcome of the compression is still open at this
	// point.
	if (m->m_pkthdr.len + IPCOMP_HLENGTH > IP_MAXPACKET) {
		ipcompstat_inc(IPCOMP_STAT_TOOBIG);
		if (ipsec_debug)
			log(LOG_DEBUG, "ipcomp_output: packet in IPCA %s/%08lx got too big (len %u, max len %u)\n",
			    ipsec_address(dst), (u_long)ntohl(sav->spi),
			    (u_int)(m->m_pkthdr.len + IPCOMP_HLENGTH), (u_int)IP_MAXPACKET);
		error = EMSGSIZE;
		goto bad;
	}
	ipcompstat_inc(IPCOMP_STAT_OBYTES, (uint64_t)(m->m_pkthdr.len - skip));
	m = m_clone(m);
	if (m == nullptr) {
		ipcompstat_inc(IPCOMP_STAT_HDROPS);
		if (ipsec_debug)
			log(LOG_DEBUG, "ipcomp_output: cannot clone mbuf chain, IPCA %s/%08lx\n",
			    ipsec_address(dst), (u_long)ntohl(sav->spi));
		// m is already null here, so there is nothing left to free at bad.
		return ENOBUFS;
	}
	crp = crypto_getreq(1);
	if (crp == nullptr) {
		ipcompstat_inc(IPCOMP_STAT_CRYPTO);
		if (ipsec_debug)
			log(LOG_DEBUG, "ipcomp_output: failed to acquire crypto descriptor\n");
		error = ENOBUFS;
		goto bad;
	}
	crdc = crp->crp_desc;
	crdc->crd_skip = skip;
	crdc->crd_len = m->m_pkthdr.len - skip;
	crdc->crd_flags = CRD_F_COMP;
	// The result is written over the payload from the same offset, so the IP header in front stays
	// untouched.
	crdc->crd_inject = skip;
	crdc->crd_alg = ipcompx->type;
	tc = (struct tdb_crypto *)malloc(sizeof(*tc), M_XDATA, M_NOWAIT | M_ZERO);
	if (tc == nullptr) {
		ipcompstat_inc(IPCOMP_STAT_CRYPTO);
		if (ipsec_debug)
			log(LOG_DEBUG, "ipcomp_output: failed to allocate tdb_crypto\n");
		crypto_freereq(crp);
		error = ENOBUFS;
		goto bad;
	}
	tc->tc_isr = isr;
	tc->tc_spi = sav->spi;
	memcpy(&tc->tc_dst, dst, sizeof(tc->tc_dst));
	tc->tc_proto = (uint8_t)sav->sah->saidx.proto;
	// Kept for the callback, which needs both offsets to insert the header and to rewrite the
	// protocol byte.
	tc->tc_skip = skip;
	tc->tc_protoff = protoff;
	crp->crp_ilen = m->m_pkthdr.len;
	crp->crp_flags = CRYPTO_F_IMBUF;
	crp->crp_buf = m;
	crp->crp_callback = ipcomp_output_cb;
	crp->crp_opaque = tc;
	crp->crp_sid = sav->crypto_sid;
	return crypto_dispatch(crp);
bad:
	if (m != nullptr)
		m_freem(m);
	return error;
}

// Second half of output: adds the IPcomp header if the payload became smaller and passes the
// packet on either way. A request that has changed to another SA meanwhile is dropped.
int
ipcomp_output_cb(struct cryptop *crp)
{
	struct tdb_crypto *tc = (struct tdb_crypto *)crp->crp_opaque;
	KASSERT(tc != nullptr);
	struct ipsecrequest *isr = tc->tc_isr;
	const int skip = tc->tc_skip, protoff = tc->tc_protoff;
	struct mbuf *m = (struct mbuf *)crp->crp_buf;
	int error;
	const int s = splsoftnet();
	mutex_enter(softnet_lock);
	struct secasvar *sav = KEY_ALLOCSA(&tc->tc_dst, tc->tc_proto, tc->tc_spi, 0, 0);
	// The request may have moved on to a newer SA meanwhile.
	if (sav == nullptr || isr->sav != sav) {
		ipcompstat_inc(IPCOMP_STAT_NOTDB);
		if (ipsec_debug)
			log(LOG_DEBUG, "ipcomp_output_cb: SA expired while in crypto\n");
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
		ipcompstat_inc(IPCOMP_STAT_NOXFORM);
		if (ipsec_debug)
			log(LOG_DEBUG, "ipcomp_output_cb: crypto error %d\n", crp->crp_etype);
		error = crp->crp_etype;
		goto bad;
	}
	if (m == nullptr) {
		ipcompstat_inc(IPCOMP_STAT_CRYPTO);
		if (ipsec_debug)
			log(LOG_DEBUG, "ipcomp_output_cb: bogus return buffer from crypto\n");
		error = EINVAL;
		goto bad;
	}
	ipcompstat_inc(IPCOMP_STAT_HIST + sav->comp_alg);
	// crp_ilen was set to the whole packet, IP header included, so skip is taken off before
	// comparing. For a 1020-byte packet with skip 20 the header goes in when crp_olen is below
	// 1000.
	if (crp->crp_ilen - skip > crp->crp_olen) {
		int roff;
		struct mbuf *mo = m_makespace(m, skip, IPCOMP_HLENGTH, &roff);
		if (mo == nullptr) {
			ipcompstat_inc(IPCOMP_STAT_WRAP);
			if (ipsec_debug)
				log(LOG_DEBUG, "ipcomp_output: failed to inject IPCOMP header for IPCA %s/%08lx\n",
				    ipsec_address(&sav->sah->saidx.dst), (u_long)ntohl(sav->spi));
			error = ENOBUFS;
			goto bad;
		}
		uint8_t *h = mtod(mo, uint8_t *) + roff;
		// The inner protocol number goes into the first header byte and must be read before
		// protoff is overwritten with IPcomp below.
		m_copydata(m, protoff, 1, h);
		h[1] = 0;
		// Normally the algorithm number serves as CPI; with SADB_X_EXT_RAWCPI it is the low 16
		// bits of the SPI. An SPI of 0x00001234 in host order is sent as the bytes 0x12 0x34.
		const uint16_t cpi = (sav->flags & SADB_X_EXT_RAWCPI) == 0
		    ? htons((uint16_t)sav->enc_alg)
		    : htons((uint16_t)(ntohl(sav->spi) & 0xffff));
		memcpy(h + 2, &cpi, 2);
		const uint8_t prot = IPSEC_PROTO_IPCOMP;
		m_copyback(m, protoff, 1, &prot);
		// The IP length must follow the new size. IPv4 holds the total length at offset 2; IPv6
		// holds, at offset 4, the length without its fixed 40-byte header. A 540-byte packet is
		// thus entered as 540 or as 500.
		if (sav->sah->saidx.dst.sa.sa_family == AF_INET) {
			const uint16_t len = htons((uint16_t)m->m_pkthdr.len);
			m_copyback(m, 2, 2, &len);
		} else {
			const uint16_t len = htons((uint16_t)(m->m_pkthdr.len - (int)sizeof(struct ip6_hdr)));
			m_copyback(m, 4, 2, &len);
		}
	} else {
		// Without a gain no header is inserted, and protocol and length fields keep their values,
		// so the receiver sees an ordinary packet.
		ipcompstat_inc(IPCOMP_STAT_USELESS);
		if (ipsec_debug)
			log(LOG_DEBUG, "ipcomp_output_cb: compression was useless : initial size was %dand compressed size is %d\n",
			    crp->crp_ilen - skip, crp->crp_olen);
	}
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

// The initialisers are positional and must follow the field order of struct xformsw; ipcomp_attach
// registers the table.
struct xformsw ipcomp_xformsw = {
	XF_IPCOMP, XFT_COMP, "IPcomp", ipcomp_init, ipcomp_zeroize, ipcomp_input, ipcomp_output,
	nullptr,
};

} // namespace

// Deflate is the one algorithm known here; any other number gives null, which ipcomp_init turns
// into EINVAL.
const struct comp_algo *
ipcomp_algorithm_lookup(int alg)
{
	return alg == SADB_X_CALG_DEFLATE ? &comp_algo_deflate_nogrow : nullptr;
}

void
ipcomp_attach(void)
{
	xform_register(&ipcomp_xformsw);
}
