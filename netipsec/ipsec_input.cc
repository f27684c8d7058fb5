// The inbound entry for AH, ESP and IPcomp: the SA by destination,
// protocol and SPI, the transform's input; and the completions that mark
// the packet and hand it up the protocol switch again.

#include "sys/types.h"
#include "stdarg.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/protosw.h"
#include "sys/syslog.h"
#include "machine/intr.h"
#include "net/if.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet6/in6.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "netinet6/in6_var.h"
#include "netinet6/scope6_var.h"
#include "netipsec/ipsec.h"
#include "netipsec/key.h"
#include "netipsec/xform.h"
#include "lib/libkern/libkern.h"

namespace {

// The value lies outside the 8-bit range of a protocol field, so no next header read from a packet
// can equal it; the IPv6 input loop below relies on that to stop.
enum : int { IPPROTO_DONE_ = 257 };

// Takes one counter index per protocol and uses only the matching one. Whatever is neither ESP nor
// AH is counted as IPcomp, so a wrong protocol number is not caught here.
void
stat_inc(int sproto, int esp_i, int ah_i, int ipcomp_i)
{
	if (sproto == IPSEC_PROTO_ESP)
		espstat_inc(esp_i);
	else if (sproto == IPSEC_PROTO_AH)
		ahstat_inc(ah_i);
	else
		ipcompstat_inc(ipcomp_i);
}

void
hdrops_inc(int sproto)
{
	stat_inc(sproto, ESP_STAT_HDROPS, AH_STAT_HDROPS, IPCOMP_STAT_HDROPS);
}

// The input-done mark, or the crypto-done tag retyped into one.
int
mark_done(struct mbuf *m, struct secasvar *sav, struct m_tag *mt, size_t dstlen)
{
	const u_int sproto = sav->sah->saidx.proto;
	// A tag handed over by the transform already holds the SA identity, so changing its id is
	// enough and no allocation can fail on this path.
	if (mt != nullptr) {
		mt->m_tag_id = PACKET_TAG_IPSEC_IN_DONE;
		return 0;
	}
	// IPcomp only compresses and proves nothing about the sender, so without a tag from the
	// transform it leaves no mark.
	if (sproto == IPSEC_PROTO_IPCOMP)
		return 0;
	struct m_tag *t = m_tag_get(PACKET_TAG_IPSEC_IN_DONE, sizeof(struct ipsec_sa_ident), M_NOWAIT);
	if (t == nullptr)
		return ENOMEM;
	struct ipsec_sa_ident *id = (struct ipsec_sa_ident *)m_tag_data(t);
	// Clearing first gives the bytes of the address union beyond dstlen a defined value, as an
	// IPv4 address fills only part of it.
	memset(id, 0, sizeof(*id));
	memcpy(&id->dst, &sav->sah->saidx.dst, dstlen);
	id->proto = (uint8_t)sproto;
	id->spi = sav->spi;
	m_tag_prepend(m, t);
	return 0;
}

} // namespace

// Consumes m on each path: it is freed here or passed to the transform. Here skip is the offset of
// the security header and protoff that of the byte naming it; the latter is only passed on. The
// result is an errno value.
int
ipsec_common_input(struct mbuf *m, int skip, int protoff, int af, int sproto)
{
	stat_inc(sproto, ESP_STAT_INPUT, AH_STAT_INPUT, IPCOMP_STAT_INPUT);
	if ((sproto == IPSEC_PROTO_ESP && !esp_enable) || (sproto == IPSEC_PROTO_AH && !ah_enable) ||
	    (sproto == IPSEC_PROTO_IPCOMP && !ipcomp_enable)) {
		m_freem(m);
		stat_inc(sproto, ESP_STAT_PDROPS, AH_STAT_PDROPS, IPCOMP_STAT_PDROPS);
		return EOPNOTSUPP;
	}
	// Eight bytes must follow skip, so the SPI reads below stay inside the packet, including the
	// AH one that ends at skip + 8. With skip 20, a packet of 27 bytes leaves 7 and is dropped.
	if (m->m_pkthdr.len - skip < 2 * (int)sizeof(uint32_t)) {
		m_freem(m);
		hdrops_inc(sproto);
		if (ipsec_debug)
			log(LOG_DEBUG, "ipsec_common_input: packet too small\n");
		return EINVAL;
	}
	uint32_t spi;
	switch (sproto) {
	case IPSEC_PROTO_ESP:
		m_copydata(m, skip, sizeof(spi), &spi);
		break;
	case IPSEC_PROTO_AH:
		// In AH the SPI follows four bytes of next header, length and reserved space, while ESP
		// starts with it.
		m_copydata(m, skip + 4, sizeof(spi), &spi);
		break;
	case IPSEC_PROTO_IPCOMP: {
		uint16_t cpi;
		m_copydata(m, skip + 2, sizeof(cpi), &cpi);
		// The 16-bit CPI is widened to a 32-bit SPI in network order, the form the lookup takes
		// for all three protocols: bytes 00 02 become 00 00 00 02.
		spi = htonl(ntohs(cpi));
		break;
	}
	default:
		panic("ipsec_common_input called with bad protocol number :%d\n", sproto);
	}
	// Without a NAT traversal tag both ports stay zero in the lookup.
	uint16_t sport = 0, dport = 0;
	struct m_tag *pt = m_tag_find(m, PACKET_TAG_IPSEC_NAT_T_PORTS, nullptr);
	if (pt != nullptr) {
		const uint16_t *ports = (const uint16_t *)m_tag_data(pt);
		sport = ports[0];
		dport = ports[1];
	}
	union sockaddr_union dst;
	memset(&dst, 0, sizeof(dst));
	switch (af) {
	case AF_INET:
		dst.sin.sin_len = sizeof(struct sockaddr_in);
		dst.sin.sin_family = AF_INET;
		m_copydata(m, offsetof(struct ip, ip_dst), sizeof(struct in_addr), &dst.sin.sin_addr);
		break;
	case AF_INET6:
		dst.sin6.sin6_len = sizeof(struct sockaddr_in6);
		dst.sin6.sin6_family = AF_INET6;
		m_copydata(m, offsetof(struct ip6_hdr, ip6_dst), sizeof(struct in6_addr),
		    &dst.sin6.sin6_addr);
		// The packet carries the zone of a scoped address inside the address itself; it has to be
		// moved to the scope field before the address can serve as a lookup key.
		if (sa6_recoverscope(&dst.sin6) != 0) {
			m_freem(m);
			return EINVAL;
		}
		break;
	default:
		if (ipsec_debug)
			log(LOG_DEBUG, "ipsec_common_input: unsupported protocol family %u\n", (u_int)af);
		m_freem(m);
		stat_inc(sproto, ESP_STAT_NOPF, AH_STAT_NOPF, IPCOMP_STAT_NOPF);
		return EPFNOSUPPORT;
	}
	// The raised level covers the lookup, the transform's input and the release of the SA, so
	// every exit from here on has to call splx.
	const int s = splsoftnet();
	struct secasvar *sav = KEY_ALLOCSA(&dst, (u_int)sproto, spi, sport, dport);
	if (sav == nullptr) {
		if (ipsec_debug)
			log(LOG_DEBUG, "ipsec_common_input: no key association found for SA %s/%08lx/%u/%u\n",
			    ipsec_address(&dst), (u_long)ntohl(spi), (u_int)sproto, (u_int)ntohs(dport));
		stat_inc(sproto, ESP_STAT_NOTDB, AH_STAT_NOTDB, IPCOMP_STAT_NOTDB);
		splx(s);
		m_freem(m);
		return ENOENT;
	}
	if (sav->tdb_xform == nullptr) {
		if (ipsec_debug)
			log(LOG_DEBUG, "ipsec_common_input: attempted to use uninitialized SA %s/%08lx/%u\n",
			    ipsec_address(&dst), (u_long)ntohl(spi), (u_int)sproto);
		stat_inc(sproto, ESP_STAT_NOXFORM, AH_STAT_NOXFORM, IPCOMP_STAT_NOXFORM);
		KEY_FREESAV(&sav);
		splx(s);
		m_freem(m);
		return ENXIO;
	}
	const int error = (*sav->tdb_xform->xf_input)(m, sav, skip, protoff);
	// Drops the reference taken by the lookup, whatever the transform returned.
	KEY_FREESAV(&sav);
	splx(s);
	return error;
}

// The arguments after m are read as offset, then protocol, which is the order in which
// ipsec4_common_input_cb calls through the protocol switch. The error is dropped because this
// entry returns nothing.
void
ipsec4_common_input(struct mbuf *m, ...)
{
	va_list ap;
	va_start(ap, m);
	const int off = va_arg(ap, int);
	const int proto = va_arg(ap, int);
	va_end(ap);
	(void)ipsec_common_input(m, off, offsetof(struct ip, ip_p), AF_INET, proto);
}

// Finds the byte that names the security header, which the transform needs, then hands the packet
// over. Each path clears *mp and returns the done value, since the caller no longer owns the
// packet.
int
ipsec6_common_input(struct mbuf **mp, int *offp, int proto)
{
	const int off = *offp;
	struct mbuf *m = *mp;
	if (off < (int)sizeof(struct ip6_hdr)) {
		if (ipsec_debug)
			log(LOG_DEBUG, "ipsec6_common_input: bad offset %u\n", (u_int)off);
		hdrops_inc(proto);
		m_freem(m);
		*mp = nullptr;
		return IPPROTO_DONE_;
	}
	int protoff;
	if (off == (int)sizeof(struct ip6_hdr))
		protoff = offsetof(struct ip6_hdr, ip6_nxt);
	else {
		// Walks the extension headers from the fixed header until one ends at or past off. Here
		// protoff is the start of the current header and l its length, still zero on the first
		// pass.
		int l = 0, nxt;
		uint8_t nxt8;
		m_copydata(m, offsetof(struct ip6_hdr, ip6_nxt), 1, &nxt8);
		nxt = nxt8;
		protoff = (int)sizeof(struct ip6_hdr);
		do {
			protoff += l;
			if (protoff + 2 > m->m_pkthdr.len)
				break;
			uint8_t e[2];
			m_copydata(m, protoff, 2, e);
			// AH counts its length in 4-byte units less two, the other headers in 8-byte units
			// less one. A length byte of 4 thus means 24 bytes for AH and 40 for the others.
			l = nxt == IPSEC_PROTO_AH ? (e[1] + 2) << 2 : (e[1] + 1) << 3;
			nxt = e[0];
		} while (protoff + l < off);
		// The walk must end exactly at off. With off 48, one 8-byte header gives 40 + 8 and
		// passes; a 16-byte header gives 56 and the packet is dropped.
		if (protoff + l != off) {
			if (ipsec_debug)
				log(LOG_DEBUG, "ipsec6_common_input: bad packet header chain, protoff %u, l %u, off %u\n",
				    (u_int)protoff, (u_int)l, (u_int)off);
			hdrops_inc(proto);
			m_freem(m);
			*mp = nullptr;
			return IPPROTO_DONE_;
		}
		// The header that ends at the offset names the security protocol.
	}
	(void)ipsec_common_input(m, off, protoff, AF_INET6, proto);
	*mp = nullptr;
	return IPPROTO_DONE_;
}

// Runs when the transform has finished with an IPv4 packet. It consumes m on each path and borrows
// sav, which it does not release.
int
ipsec4_common_input_cb(struct mbuf *m, struct secasvar *sav, int skip, int protoff,
    struct m_tag *mt)
{
	KASSERT(sav != nullptr && sav->sah != nullptr);
	KASSERT(sav->sah->saidx.dst.sa.sa_family == AF_INET);
	const u_int sproto = sav->sah->saidx.proto;
	KASSERT(sproto == IPSEC_PROTO_ESP || sproto == IPSEC_PROTO_AH || sproto == IPSEC_PROTO_IPCOMP);
	if (m == nullptr) {
		if (ipsec_debug)
			log(LOG_DEBUG, "ipsec4_common_input_cb: null mbuf");
		stat_inc((int)sproto, ESP_STAT_BADKCR, AH_STAT_BADKCR, IPCOMP_STAT_BADKCR);
		return EINVAL;
	}
	// m_pullup frees the chain when it fails, so this path must not free it again.
	if (m->m_len < skip && (m = m_pullup(m, skip)) == nullptr) {
		if (ipsec_debug)
			log(LOG_DEBUG, "ipsec4_common_input_cb: processing failed for SA %s/%08lx\n",
			    ipsec_address(&sav->sah->saidx.dst), (u_long)ntohl(sav->spi));
		hdrops_inc((int)sproto);
		return ENOBUFS;
	}
	struct ip *ip = mtod(m, struct ip *);
	ip->ip_len = htons((uint16_t)m->m_pkthdr.len);
	const int prot = ip->ip_p;
	// The mark has to be on the packet before the policy check and before the next protocol's
	// input sees it.
	if (mark_done(m, sav, mt, sav->sah->saidx.dst.sa.sa_len) != 0) {
		if (ipsec_debug)
			log(LOG_DEBUG, "ipsec4_common_input_cb: failed to get tag\n");
		hdrops_inc((int)sproto);
		m_freem(m);
		return ENOMEM;
	}
	key_sa_recordxfer(sav, m);
	const struct protosw *pr = &inetsw[ip_protox[prot]];
	// Policy is checked only when the next protocol is a final one. For another security header
	// the check waits until that one has been processed too.
	if ((pr->pr_flags & PR_LASTHDR) != 0 && ipsec4_in_reject(m, nullptr)) {
		m_freem(m);
		return EINVAL;
	}
	(*pr->pr_input)(m, skip, prot);
	return 0;
}

int
ipsec6_common_input_cb(struct mbuf *m, struct secasvar *sav, int skip, int protoff,
    struct m_tag *mt)
{
	KASSERT(sav != nullptr && sav->sah != nullptr);
	KASSERT(sav->sah->saidx.dst.sa.sa_family == AF_INET6);
	const u_int sproto = sav->sah->saidx.proto;
	KASSERT(sproto == IPSEC_PROTO_ESP || sproto == IPSEC_PROTO_AH || sproto == IPSEC_PROTO_IPCOMP);
	if (m == nullptr) {
		if (ipsec_debug)
			log(LOG_DEBUG, "ipsec6_common_input_cb: null mbuf");
		stat_inc((int)sproto, ESP_STAT_BADKCR, AH_STAT_BADKCR, IPCOMP_STAT_BADKCR);
		return EINVAL;
	}
	if (m->m_len < (int)sizeof(struct ip6_hdr) &&
	    (m = m_pullup(m, sizeof(struct ip6_hdr))) == nullptr) {
		if (ipsec_debug)
			log(LOG_DEBUG, "ipsec6_common_input_cb: processing failed for SA %s/%08lx\n",
			    ipsec_address(&sav->sah->saidx.dst), (u_long)ntohl(sav->spi));
		hdrops_inc((int)sproto);
		return EACCES;
	}
	// The payload length excludes the fixed 40-byte header, unlike the IPv4 total length.
	mtod(m, struct ip6_hdr *)->ip6_plen =
	    htons((uint16_t)(m->m_pkthdr.len - (int)sizeof(struct ip6_hdr)));
	if (mark_done(m, sav, mt, sizeof(struct sockaddr_in6)) != 0) {
		if (ipsec_debug)
			log(LOG_DEBUG, "ipsec_common_input_cb: failed to get tag\n");
		hdrops_inc((int)sproto);
		m_freem(m);
		return ENOMEM;
	}
	key_sa_recordxfer(sav, m);
	uint8_t nxt8;
	// By now the byte at protoff must name what follows the removed security header; it picks the
	// first handler.
	m_copydata(m, protoff, 1, &nxt8);
	int nxt = nxt8;
	int nest = 0;
	// Takes the place of the IPv6 input loop for the rest of the packet. Each handler may replace
	// m, advances skip and returns the next header number, or the done value once it has consumed
	// the packet.
	while (nxt != IPPROTO_DONE_) {
		// A limit of zero turns the check off. Otherwise the count bounds how many headers one
		// packet can make the loop process.
		if (ip6_hdrnestlimit != 0 && ++nest > ip6_hdrnestlimit) {
			ip6_statinc(IP6_STAT_TOOMANYHDR);
			m_freem(m);
			return EINVAL;
		}
		if (m->m_pkthdr.len < skip) {
			ip6_statinc(IP6_STAT_TOOSHORT);
			in6_ifstat_inc(m->m_pkthdr.rcvif, IFS6_IN_TRUNCATED);
			m_freem(m);
			return EINVAL;
		}
		if ((inet6sw[ip6_protox[nxt]].pr_flags & PR_LASTHDR) && ipsec6_in_reject(m, nullptr)) {
			m_freem(m);
			return EINVAL;
		}
		nxt = ip6_inputsw[ip6_protox[nxt]](&m, &skip, nxt);
	}
	return 0;
}
