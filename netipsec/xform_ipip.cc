// IP-in-IP: the outer header that tunnel-mode requests wrap a packet in,
// and the decapsulation of tunnelled packets that IPsec has already
// authenticated or decrypted.

#include "sys/types.h"
#include "stdarg.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/protosw.h"
#include "sys/domain.h"
#include "sys/intr.h"
#include "sys/syslog.h"
#include "net/if.h"
#include "net/if_loop.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/udp.h"
#include "netinet/ip_encap.h"
#include "netinet6/in6.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "netipsec/ipsec.h"
#include "netipsec/key.h"
#include "netipsec/xform.h"
#include "lib/libkern/libkern.h"

// Builds and strips the outer IP header of tunnelled packets. On output, ipip_output reads the
// inner traffic class, prepends a header whose endpoints come from the SA's saidx, and hands the
// chain back through mp. On input, ipe4_attach registers handlers that claim a packet only when
// ipe4_encapcheck finds IPsec flags on its mbuf; both handlers fetch the outer header length and
// end in _ipip_input, which drops the outer header and queues the inner packet for its own
// protocol. Both directions take over the mbuf and count their results in ipipstat.
extern struct domain inetdomain;

// The value 2 switches off the own-source check in _ipip_input; with other values the check stays
// on.
int ipip_allow = 0;

namespace {

uint64_t ipipstat[IPIP_NSTATS];

void
ipipstat_add(int i, uint64_t n = 1)
{
	ipipstat[i] += n;
}

int
ipe4_init(struct secasvar *sav, const struct xformsw *xsp)
{
	sav->tdb_xform = xsp;
	return 0;
}

int
ipe4_zeroize(struct secasvar *sav)
{
	sav->tdb_xform = nullptr;
	return 0;
}

// Fills the input slot of ipe4_xformsw only; decapsulation arrives through the protosw entries
// below. It still owns the mbuf it is given, so it frees it.
int
ipe4_input(struct mbuf *m, struct secasvar *, int, int)
{
	printf("ipe4_input: should never be called\n");
	m_freem(m);
	return EOPNOTSUPP;
}

struct xformsw ipe4_xformsw = {
	XF_IP4, 0, "IPv4 Simple Encapsulation", ipe4_init, ipe4_zeroize, ipe4_input, ipip_output,
	nullptr,
};

const struct protosw ipe4_protosw = {
	SOCK_RAW, &inetdomain, IPPROTO_IPV4, PR_ATOMIC | PR_ADDR | PR_LASTHDR, ip4_input, nullptr,
	nullptr, rip_ctloutput, rip_usrreq, nullptr, nullptr, nullptr, nullptr,
};

const struct protosw ipe4_protosw6 = {
	SOCK_RAW, &inet6domain, IPPROTO_IPV6, PR_ATOMIC | PR_ADDR | PR_LASTHDR, ip4_input6,
	nullptr, nullptr, rip6_ctloutput, rip6_usrreq, nullptr, nullptr, nullptr, nullptr,
};

// The scope an address of link-local reach carries in its second word.
bool
scope_embedded(const struct in6_addr *a)
{
	// For example fe80::1 and ff02::1 qualify, ff05::2 does not.
	return in6_is_linklocal(a) || (in6_is_multicast(a) && in6_mc_scope(a) == 2);
}

// Tells whether the source address of the header at the front of m is configured on a local
// interface. That header must already be contiguous, and v must match its version.
bool
own_address(const struct mbuf *m, int v)
{
	struct ifnet *ifp;
	IFNET_FOREACH(ifp) {
		struct ifaddr *ifa;
		IFADDR_FOREACH(ifa, ifp) {
			const struct sockaddr *sa = ifa->ifa_addr;
			if (sa == nullptr)
				continue;
			if (v == 4 && sa->sa_family == AF_INET &&
			    ((const struct sockaddr_in *)sa)->sin_addr.s_addr ==
				mtod(m, const struct ip *)->ip_src.s_addr)
				return true;
			if (v == 6 && sa->sa_family == AF_INET6 &&
			    memcmp(&((const struct sockaddr_in6 *)sa)->sin6_addr,
				&mtod(m, const struct ip6_hdr *)->ip6_src, 16) == 0)
				return true;
		}
	}
	return false;
}

} // namespace

uint64_t
ipipstat_get(int i)
{
	return ipipstat[i];
}

int
ipe4_encapcheck(struct mbuf *m, int, int, void *)
{
	// A zero result declines the packet, so plain IP-in-IP without IPsec processing never reaches
	// _ipip_input this way.
	return (m->m_flags & (M_AUTHIPHDR | M_AUTHIPDGM | M_DECRYPTED)) != 0 ? 1 : 0;
}

void
ipe4_attach(void)
{
	xform_register(&ipe4_xformsw);
	(void)encap_attach_func(AF_INET, -1, ipe4_encapcheck, &ipe4_protosw, nullptr);
	(void)encap_attach_func(AF_INET6, -1, ipe4_encapcheck, &ipe4_protosw6, nullptr);
}

// Consumes m in either outcome: on success the possibly new chain head is in *mp, on failure the
// packet is freed and *mp is null.
int
ipip_output(struct mbuf *m, struct ipsecrequest *isr, struct mbuf **mp, int, int)
{
	struct secasvar *sav = isr->sav;
	KASSERT(sav != nullptr);
	KASSERT(sav->sah != nullptr);
	const union sockaddr_union *src = &sav->sah->saidx.src, *dst = &sav->sah->saidx.dst;
	// The version is the high nibble: 0x45 gives 4 and 0x60 gives 6.
	const int tp = mtod(m, const uint8_t *)[0] >> 4;
	int error = 0;
	int outer;
	*mp = nullptr;
	if (dst->sa.sa_family == AF_INET && (tp == 4 || tp == 6)) {
		if (src->sa.sa_family != AF_INET || src->sin.sin_addr.s_addr == INADDR_ANY ||
		    dst->sin.sin_addr.s_addr == INADDR_ANY) {
			if (ipsec_debug)
				log(LOG_DEBUG, "ipip_output: unspecified tunnel endpoint address in SA %s/%08lx\n",
				    ipsec_address(dst), (u_long)ntohl(sav->spi));
			ipipstat_add(IPIP_STAT_NOEP);
			error = EINVAL;
			goto bad;
		}
		uint8_t itos;
		uint16_t off = 0;
		if (tp == 4) {
			const struct ip *iip = mtod(m, const struct ip *);
			itos = iip->ip_tos;
			// Only IP_RF is carried outward. DF, MF and the fragment offset describe the inner
			// packet; an IPv6 inner packet leaves off at 0.
			off = iip->ip_off & htons(IP_RF);
		} else {
			const uint32_t flow = ntohl(mtod(m, const struct ip6_hdr *)->ip6_flow);
			// The traffic class sits in bits 20 to 27: 0x6b800000 shifts to 0x6b8, and the cast
			// leaves 0xb8.
			itos = (uint8_t)(flow >> 20);
		}
		// The inner fields had to be saved before this, since the front of the chain now becomes
		// the outer header. On failure m is null, so the exit path has nothing to free.
		m = ip_prepend(m, sizeof(struct ip));
		if (m == nullptr) {
			if (ipsec_debug)
				log(LOG_DEBUG, "ipip_output: M_PREPEND failed\n");
			ipipstat_add(IPIP_STAT_HDROPS);
			error = ENOBUFS;
			goto bad;
		}
		struct ip *oip = mtod(m, struct ip *);
		oip->ip_vhl = (4 << 4) | 5;
		oip->ip_len = htons((uint16_t)m->m_pkthdr.len);
		oip->ip_ttl = (uint8_t)ip_defttl;
		oip->ip_sum = 0;
		oip->ip_src = src->sin.sin_addr;
		oip->ip_dst = dst->sin.sin_addr;
		if (ip_do_randomid)
			oip->ip_id = ip_randomid(ip_ids, 0);
		else {
			// 0 is never an identification.
			if (ip_id == 0xffff)
				ip_id = 1;
			oip->ip_id = htons(ip_id++);
		}
		oip->ip_p = tp == 4 ? IPPROTO_IPV4 : IPPROTO_IPV6;
		oip->ip_off = off;
		ip_ecn_ingress(ECN_ALLOWED, &oip->ip_tos, &itos);
		outer = (int)sizeof(struct ip);
	} else if (dst->sa.sa_family == AF_INET6 && (tp == 4 || tp == 6)) {
		if (in6_is_unspecified(&dst->sin6.sin6_addr) || src->sa.sa_family != AF_INET6 ||
		    in6_is_unspecified(&src->sin6.sin6_addr)) {
			if (ipsec_debug)
				log(LOG_DEBUG, "ipip_output: unspecified tunnel endpoint address in SA %s/%08lx\n",
				    ipsec_address(dst), (u_long)ntohl(sav->spi));
			ipipstat_add(IPIP_STAT_NOEP);
			error = ENOBUFS;
			goto bad;
		}
		uint8_t itos;
		if (tp == 6) {
			struct ip6_hdr *iip6 = mtod(m, struct ip6_hdr *);
			// The embedded scope means something only on this host, so it is cleared before the
			// inner header disappears into the tunnel.
			if (scope_embedded(&iip6->ip6_src))
				iip6->ip6_src.s6_addr16[1] = 0;
			if (scope_embedded(&iip6->ip6_dst))
				iip6->ip6_dst.s6_addr16[1] = 0;
			itos = (uint8_t)(ntohl(iip6->ip6_flow) >> 20);
		} else
			itos = mtod(m, const struct ip *)->ip_tos;
		m = ip6_prepend(m, sizeof(struct ip6_hdr));
		if (m == nullptr) {
			if (ipsec_debug)
				log(LOG_DEBUG, "ipip_output: M_PREPEND failed\n");
			ipipstat_add(IPIP_STAT_HDROPS);
			error = ENOBUFS;
			goto bad;
		}
		struct ip6_hdr *oip6 = mtod(m, struct ip6_hdr *);
		// Unlike ip_len, the IPv6 payload length leaves out the fixed header: a 1000-byte inner
		// packet gives 1000 here but 1020 in the IPv4 case.
		oip6->ip6_plen = htons((uint16_t)(m->m_pkthdr.len - (int)sizeof(struct ip6_hdr)));
		oip6->ip6_hlim = (uint8_t)ip_defttl;
		oip6->ip6_dst = dst->sin6.sin6_addr;
		oip6->ip6_src = src->sin6.sin6_addr;
		// Here the scope goes in, taken from the SA's sockaddr: fe80::1 with scope id 3 becomes
		// fe80:3::1.
		if (scope_embedded(&oip6->ip6_dst))
			oip6->ip6_dst.s6_addr16[1] = htons((uint16_t)dst->sin6.sin6_scope_id);
		if (scope_embedded(&oip6->ip6_src))
			oip6->ip6_src.s6_addr16[1] = htons((uint16_t)src->sin6.sin6_scope_id);
		oip6->ip6_nxt = tp == 4 ? IPPROTO_IPV4 : IPPROTO_IPV6;
		uint8_t otos = 0;
		ip_ecn_ingress(ECN_ALLOWED, &otos, &itos);
		// Version 6, the traffic class and a zero flow label: otos 0xb8 yields 0x6b800000.
		oip6->ip6_flow = htonl(0x60000000u | ((uint32_t)otos << 20));
		outer = (int)sizeof(struct ip6_hdr);
	} else {
		if (ipsec_debug)
			log(LOG_DEBUG, "ipip_output: unsupported protocol family %u\n",
			    (u_int)dst->sa.sa_family);
		ipipstat_add(IPIP_STAT_FAMILY);
		error = EAFNOSUPPORT;
		goto bad;
	}
	ipipstat_add(IPIP_STAT_OPACKETS);
	// Subtracting the outer header makes the byte count cover the inner packet alone.
	ipipstat_add(IPIP_STAT_OBYTES, (uint64_t)(m->m_pkthdr.len - outer));
	*mp = m;
	return 0;
bad:
	if (m != nullptr)
		m_freem(m);
	*mp = nullptr;
	return error;
}

// Consumes m on each path, by freeing it or queueing it. iphlen is the number of bytes to strip,
// while hlen is just the fixed header needed to read the traffic class.
void
_ipip_input(struct mbuf *m, int iphlen)
{
	ipipstat_add(IPIP_STAT_IPACKETS);
	const uint8_t v0 = mtod(m, const uint8_t *)[0];
	int hlen;
	switch (v0 >> 4) {
	case 4:
		hlen = (int)sizeof(struct ip);
		break;
	case 6:
		hlen = (int)sizeof(struct ip6_hdr);
		break;
	default:
		if (ipsec_debug)
			log(LOG_DEBUG, "_ipip_input: bad protocol version 0x%x (%u) for outer header\n",
			    v0, (u_int)(v0 >> 4));
		ipipstat_add(IPIP_STAT_FAMILY);
		m_freem(m);
		return;
	}
	// m_pullup frees the chain when it fails, so these exits must not free it again.
	if (m->m_len < hlen && (m = m_pullup(m, hlen)) == nullptr) {
		if (ipsec_debug)
			log(LOG_DEBUG, "ipip_input: m_pullup (1) failed\n");
		ipipstat_add(IPIP_STAT_HDROPS);
		return;
	}
	// Must be read before m_adj discards the outer header.
	const uint8_t otos = hlen == (int)sizeof(struct ip) ? mtod(m, const struct ip *)->ip_tos
	    : (uint8_t)(ntohl(mtod(m, const struct ip6_hdr *)->ip6_flow) >> 20);
	m_adj(m, iphlen);
	// Tests the IPv4 minimum only. A 30-byte IPv6 inner packet passes here and is dropped later,
	// when 40 bytes cannot be pulled up.
	if (m->m_pkthdr.len < (int)sizeof(struct ip)) {
		ipipstat_add(IPIP_STAT_HDROPS);
		m_freem(m);
		return;
	}
	// m_adj can leave the first mbuf empty, so one byte is made contiguous before the version is
	// read.
	if (m->m_len < 1 && (m = m_pullup(m, 1)) == nullptr) {
		ipipstat_add(IPIP_STAT_HDROPS);
		return;
	}
	const uint8_t v1 = mtod(m, const uint8_t *)[0];
	int ihlen;
	switch (v1 >> 4) {
	case 4:
		ihlen = (int)sizeof(struct ip);
		break;
	case 6:
		ihlen = (int)sizeof(struct ip6_hdr);
		break;
	default:
		if (ipsec_debug)
			log(LOG_DEBUG, "_ipip_input: bad protocol version 0x%x (%u) for inner header\n",
			    v1, (u_int)(v1 >> 4));
		ipipstat_add(IPIP_STAT_FAMILY);
		m_freem(m);
		return;
	}
	if (m->m_len < ihlen && (m = m_pullup(m, ihlen)) == nullptr) {
		if (ipsec_debug)
			log(LOG_DEBUG, "ipip_input: m_pullup (2) failed\n");
		ipipstat_add(IPIP_STAT_HDROPS);
		return;
	}
	if (ihlen == (int)sizeof(struct ip)) {
		ip_ecn_egress(ip4_ipsec_ecn, &otos, &mtod(m, struct ip *)->ip_tos);
	} else {
		struct ip6_hdr *ip6 = mtod(m, struct ip6_hdr *);
		const uint32_t flow = ntohl(ip6->ip6_flow);
		uint8_t itos = (uint8_t)(flow >> 20);
		ip_ecn_egress(ip6_ipsec_ecn, &otos, &itos);
		// The mask keeps version and flow label and replaces the traffic class: 0x60012345 with
		// itos 0x03 becomes 0x60312345.
		ip6->ip6_flow = htonl((flow & 0xf00fffffu) | ((uint32_t)itos << 20));
	}
	const struct ifnet *rcv = m->m_pkthdr.rcvif;
	// An inner source equal to one of our own addresses is accepted only from a loopback
	// interface; a packet with no receiving interface is checked too.
	if ((rcv == nullptr || (rcv->if_flags & IFF_LOOPBACK) == 0) && ipip_allow != 2 &&
	    own_address(m, v1 >> 4)) {
		ipipstat_add(IPIP_STAT_SPOOF);
		m_freem(m);
		return;
	}
	// Counted ahead of the queue test, so packets dropped for a full queue are included.
	ipipstat_add(IPIP_STAT_IBYTES, (uint64_t)m->m_pkthdr.len);
	struct ifqueue *q = ihlen == (int)sizeof(struct ip) ? &ipintrq : &ip6intrq;
	// Interrupts stay blocked from the full test through the enqueue, so the queue cannot fill in
	// between.
	const int s = splnet();
	if (IF_QFULL(q)) {
		IF_DROP(q);
		splx(s);
		m_freem(m);
		ipipstat_add(IPIP_STAT_QFULL);
		if (ipsec_debug)
			log(LOG_DEBUG, "ipip_input: packet dropped because of full queue\n");
		return;
	}
	IF_ENQUEUE(q, m);
	schednetisr(ihlen == (int)sizeof(struct ip) ? NETISR_IP : NETISR_IPV6);
	splx(s);
}

void
ip4_input(struct mbuf *m, ...)
{
	va_list ap;
	va_start(ap, m);
	// The first variadic argument is the outer header length; later ones are ignored.
	const int off = va_arg(ap, int);
	va_end(ap);
	_ipip_input(m, off);
}

void
ip4_input6(struct mbuf *m, ...)
{
	va_list ap;
	va_start(ap, m);
	const int off = va_arg(ap, int);
	va_end(ap);
	_ipip_input(m, off);
}
