// ICMPv6, as much as the loopback path needs: input with its checksum,
// echo replies, delivery to raw sockets, and errors quoting the offending
// packet. Neighbour discovery, MLD and the rest of the message set come
// with the neighbour cache.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_var.h"
#include "netinet6/icmp6.h"
#include "netinet6/scope6_var.h"

namespace {

uint64_t icmp6_errors_sent;

void
icmp6_reflect(struct mbuf *m, int off)
{
	struct ip6_hdr *ip6 = mtod(m, struct ip6_hdr *);
	const struct in6_addr t = ip6->ip6_dst;
	ip6->ip6_dst = ip6->ip6_src;
	// A reply to a multicast request comes from an address of the interface.
	if (in6_is_multicast(&t) || in6_ifawithaddr(&t) == nullptr) {
		struct in6_ifaddr *ia = m->m_pkthdr.rcvif != nullptr ?
		    in6_ifafirst(m->m_pkthdr.rcvif) : nullptr;
		if (ia == nullptr) {
			m_freem(m);
			return;
		}
		ip6->ip6_src = ia->ia_addr.sin6_addr;
	} else
		ip6->ip6_src = t;
	ip6->ip6_flow = htonl(IPV6_VERSION << 24);
	ip6->ip6_nxt = IPPROTO_ICMPV6;
	ip6->ip6_hlim = (uint8_t)ip6_defhlim;
	struct icmp6_hdr *icp = (struct icmp6_hdr *)(mtod(m, char *) + off);
	icp->icmp6_cksum = 0;
	icp->icmp6_cksum = (uint16_t)in6_cksum(m, IPPROTO_ICMPV6, (uint32_t)off,
	    (uint32_t)(m->m_pkthdr.len - off));
	m->m_flags &= ~(M_BCAST | M_MCAST);
	m->m_pkthdr.rcvif = nullptr;
	ip6_output(m, nullptr, nullptr, 0, nullptr, nullptr, nullptr);
}

} // namespace

void
icmp6_init(void)
{
}

int
icmp6_ctloutput(int op, struct socket *so, struct sockopt *sopt)
{
	return rip6_ctloutput(op, so, sopt);
}

int
icmp6_input(struct mbuf **mp, int *offp, int proto)
{
	struct mbuf *m = *mp;
	const int off = *offp;
	const int icmp6len = m->m_pkthdr.len - off;
	if (icmp6len < (int)sizeof(struct icmp6_hdr)) {
		m_freem(m);
		return IPPROTO_DONE;
	}
	if (m->m_len < off + (int)sizeof(struct icmp6_hdr) &&
	    (m = m_pullup(m, off + (int)sizeof(struct icmp6_hdr))) == nullptr)
		return IPPROTO_DONE;
	if (in6_cksum(m, IPPROTO_ICMPV6, (uint32_t)off, (uint32_t)icmp6len) != 0) {
		m_freem(m);
		return IPPROTO_DONE;
	}
	const struct icmp6_hdr *icp = (const struct icmp6_hdr *)(mtod(m, char *) + off);
	if (icp->icmp6_type == ICMP6_ECHO_REQUEST && icp->icmp6_code == 0) {
		struct mbuf *n = m_dup(m, 0, M_COPYALL, M_DONTWAIT);
		if (n != nullptr && n->m_len < off + (int)sizeof(struct icmp6_hdr))
			n = m_pullup(n, off + (int)sizeof(struct icmp6_hdr));
		if (n != nullptr) {
			struct icmp6_hdr *r = (struct icmp6_hdr *)(mtod(n, char *) + off);
			r->icmp6_type = ICMP6_ECHO_REPLY;
			r->icmp6_code = 0;
			icmp6_reflect(n, off);
		}
	}
	*mp = m;
	return rip6_input(mp, offp, proto);
}

void
icmp6_error(struct mbuf *m, int type, int code, int param)
{
	if (m->m_len < (int)sizeof(struct ip6_hdr) &&
	    (m = m_pullup(m, sizeof(struct ip6_hdr))) == nullptr)
		return;
	const struct ip6_hdr *oip6 = mtod(m, const struct ip6_hdr *);
	// No error about a multicast destination unless the message is Packet
	// Too Big or an unrecognised option the sender asked to hear about,
	// and none about an unspecified or multicast source.
	if (((m->m_flags & (M_BCAST | M_MCAST)) || in6_is_multicast(&oip6->ip6_dst)) &&
	    type != ICMP6_PACKET_TOO_BIG &&
	    !(type == ICMP6_PARAM_PROB && code == ICMP6_PARAMPROB_OPTION)) {
		m_freem(m);
		return;
	}
	if (in6_is_unspecified(&oip6->ip6_src) || in6_is_multicast(&oip6->ip6_src)) {
		m_freem(m);
		return;
	}
	// Never an error about an ICMPv6 error.
	int nxt = -1;
	const int off = ip6_lasthdr(m, 0, IPPROTO_IPV6, &nxt);
	if (nxt == IPPROTO_ICMPV6 && off >= 0 && m->m_pkthdr.len >= off + 1) {
		uint8_t t;
		m_copydata(m, off, 1, &t);
		if (t < 128) {
			m_freem(m);
			return;
		}
	}
	const int maxq = IPV6_MMTU - (int)sizeof(struct ip6_hdr) - (int)sizeof(struct icmp6_hdr);
	const int qlen = m->m_pkthdr.len < maxq ? m->m_pkthdr.len : maxq;
	struct mbuf *n = m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR);
	if (n == nullptr) {
		m_freem(m);
		return;
	}
	n->m_data = (char *)n->m_data + max_linkhdr;
	const int hl = (int)(sizeof(struct ip6_hdr) + sizeof(struct icmp6_hdr));
	if (hl + qlen > (int)M_TRAILINGSPACE(n)) {
		m_freem(n);
		m_freem(m);
		return;
	}
	struct ip6_hdr *ip6 = mtod(n, struct ip6_hdr *);
	memset(ip6, 0, sizeof(*ip6));
	ip6->ip6_flow = htonl(IPV6_VERSION << 24);
	ip6->ip6_nxt = IPPROTO_ICMPV6;
	ip6->ip6_dst = oip6->ip6_src;
	struct in6_ifaddr *ia = in6_ifawithaddr(&oip6->ip6_dst);
	if (ia == nullptr && m->m_pkthdr.rcvif != nullptr)
		ia = in6_ifafirst(m->m_pkthdr.rcvif);
	if (ia == nullptr) {
		m_freem(n);
		m_freem(m);
		return;
	}
	ip6->ip6_src = ia->ia_addr.sin6_addr;
	struct icmp6_hdr *icp = (struct icmp6_hdr *)(ip6 + 1);
	icp->icmp6_type = (uint8_t)type;
	icp->icmp6_code = (uint8_t)code;
	icp->icmp6_pptr = htonl((uint32_t)param);
	m_copydata(m, 0, qlen, (char *)(icp + 1));
	// The quoted header leaves without the kernel's zones.
	struct ip6_hdr *q = (struct ip6_hdr *)(icp + 1);
	in6_clearscope(&q->ip6_src);
	in6_clearscope(&q->ip6_dst);
	n->m_len = n->m_pkthdr.len = hl + qlen;
	n->m_pkthdr.rcvif = m->m_pkthdr.rcvif;
	m_freem(m);
	icmp6_errors_sent++;
	{
		ip6->ip6_hlim = (uint8_t)ip6_defhlim;
		icp->icmp6_cksum = 0;
		icp->icmp6_cksum = (uint16_t)in6_cksum(n, IPPROTO_ICMPV6, sizeof(struct ip6_hdr),
		    (uint32_t)(n->m_pkthdr.len - (int)sizeof(struct ip6_hdr)));
		n->m_pkthdr.rcvif = nullptr;
		ip6_output(n, nullptr, nullptr, 0, nullptr, nullptr, nullptr);
	}
}
