// The TCP segments pf sends itself: resets and the synproxy handshakes,
// and the MSS a synproxy answer may offer.

#include "dist/pf/net/pfvar.h"
#include "dist/pf/net/pf_state.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/endian.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/tcp.h"
#include "netinet/tcp_var.h"
#include "netinet6/in6.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "lib/libkern/libkern.h"

// Builds bare TCP segments from scratch and hands them to IP output, for answers pf gives in its
// own name. pf_send_tcp lays out an IPv4 or IPv6 header, a TCP header and at most an MSS option in
// one fresh mbuf; pf_send_reset calls it with the blocked segment's addresses and ports swapped.
// pf_calc_mss sends nothing: it bounds an offered MSS by the route to one address, so a caller can
// chain it over both ends. Sending is best effort, as a failed allocation drops the segment
// without telling the caller.
void
pf_send_tcp(const struct pf_rule *r, uint8_t af, const union pf_addr *saddr,
    const union pf_addr *daddr, uint16_t sport, uint16_t dport, uint32_t seq, uint32_t ack,
    uint8_t flags, uint16_t win, uint16_t mss, uint8_t ttl, int tag_generated, uint16_t rtag,
    const void *eh, struct ifnet *)
{
	if (af != PF_INET && af != PF_INET6)
		return;
	// The MSS option takes 4 bytes, so the TCP part is 20 or 24 bytes long and stays a multiple of
	// 4.
	const int tlen = (int)sizeof(struct tcphdr) + (mss ? 4 : 0);
	const int hlen = af == PF_INET ? (int)sizeof(struct ip) : (int)sizeof(struct ip6_hdr);
	const int len = hlen + tlen;
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_HEADER);
	if (m == nullptr)
		return;
	struct pf_mtag *pft = pf_get_mtag(m);
	if (pft == nullptr) {
		m_freem(m);
		return;
	}
	pft->tag = rtag;
	if (tag_generated)
		pft->flags |= PF_TAG_GENERATED;
	if (r != nullptr && r->rtableid >= 0)
		pft->rtableid = (uint32_t)r->rtableid;
	// Leaves max_linkhdr bytes in front, so that the link header can be prepended in place.
	m->m_data = (char *)m->m_data + max_linkhdr;
	m->m_pkthdr.len = m->m_len = len;
	m->m_pkthdr.rcvif = nullptr;
	// The IPv4 sum below runs over the whole length, so th_sum and the IP fields not yet set must
	// read as 0.
	memset(mtod(m, void *), 0, (size_t)len);

	struct ip *ip = mtod(m, struct ip *);
	struct ip6_hdr *ip6 = mtod(m, struct ip6_hdr *);
	if (af == PF_INET) {
		// The zeroed header with these fields is the checksum's
		// pseudo-header.
		ip->ip_p = IPPROTO_TCP;
		ip->ip_len = htons((uint16_t)tlen);
		memcpy(&ip->ip_src, saddr, 4);
		memcpy(&ip->ip_dst, daddr, 4);
	} else {
		ip6->ip6_nxt = IPPROTO_TCP;
		ip6->ip6_plen = htons((uint16_t)tlen);
		memcpy(&ip6->ip6_src, saddr, 16);
		memcpy(&ip6->ip6_dst, daddr, 16);
	}
	struct tcphdr *th = (struct tcphdr *)(mtod(m, char *) + hlen);
	th->th_sport = sport;
	th->th_dport = dport;
	th->th_seq = htonl(seq);
	th->th_ack = htonl(ack);
	// Header length in 32-bit words, in the upper four bits: 24 bytes give 6, stored as 0x60.
	th->th_x2off = (uint8_t)((tlen >> 2) << 4);
	th->th_flags = flags;
	th->th_win = htons(win);
	if (mss) {
		uint8_t *opt = (uint8_t *)(th + 1);
		opt[0] = TCPOPT_MAXSEG;
		opt[1] = 4;
		opt[2] = (uint8_t)(mss >> 8);
		opt[3] = (uint8_t)mss;
	}

	if (af == PF_INET) {
		// Must precede the remaining IP fields: version, TTL and total length would otherwise be
		// added into the TCP sum.
		th->th_sum = (uint16_t)in_cksum(m, len);
		ip->ip_vhl = 0x45;
		ip->ip_tos = 0x10;	// low delay
		ip->ip_len = htons((uint16_t)len);
		ip->ip_off = ip_mtudisc ? htons(IP_DF) : 0;
		ip->ip_ttl = ttl ? ttl : (uint8_t)ip_defttl;
		ip->ip_sum = 0;
		if (eh != nullptr)
			panic("pf_send_tcp: eh != NULL");
		// IPv4 output rebuilds the fragment field of what it originates;
		// don't-fragment survives only when asked for by flag.
		ip_output(m, nullptr, nullptr, ip_mtudisc ? IP_MTUDISC : 0, nullptr, nullptr);
	} else {
		th->th_sum = (uint16_t)in6_cksum(m, IPPROTO_TCP, (uint32_t)hlen, (uint32_t)tlen);
		ip6->ip6_flow = htonl((uint32_t)IPV6_VERSION << 24);
		ip6->ip6_hlim = 64;
		ip6_output(m, nullptr, nullptr, 0, nullptr, nullptr, nullptr);
	}
}

// The reset answering a blocked segment.
void
pf_send_reset(struct mbuf *, int, struct pf_pdesc *pd, const struct pf_rule *r)
{
	const struct tcphdr *th = (const struct tcphdr *)pd->hdr;
	// SYN and FIN each take up one sequence number besides the payload: a bare SYN at 1000 is
	// acknowledged with 1001.
	uint32_t ack = ntohl(th->th_seq) + pd->p_len;
	if (th->th_flags & TH_SYN)
		ack++;
	if (th->th_flags & TH_FIN)
		ack++;
	pf_trace.resets++;
	pf_send_tcp(r, pd->af, pd->dst, pd->src, th->th_dport, th->th_sport, ntohl(th->th_ack), ack,
	    TH_RST | TH_ACK, 0, 0, r->return_ttl, 1, 0, nullptr, nullptr);
}

// Starts from tcp_mssdflt, raises it to what the route's interface can carry, then caps it at the
// offer. An MTU of 1500 allows 1460 for IPv4 and 1440 for IPv6; without a route the default
// stands. The result is never below 64, even for an offer of 0.
uint16_t
pf_calc_mss(const union pf_addr *addr, uint8_t af, uint16_t offer)
{
	union {
		struct sockaddr sa;
		struct sockaddr_in sin;
		struct sockaddr_in6 sin6;
	} dst;
	memset(&dst, 0, sizeof(dst));
	int hlen = 0;
	if (af == PF_INET) {
		hlen = (int)sizeof(struct ip);
		dst.sin.sin_len = sizeof(dst.sin);
		dst.sin.sin_family = AF_INET;
		memcpy(&dst.sin.sin_addr, addr, 4);
	} else {
		hlen = (int)sizeof(struct ip6_hdr);
		dst.sin6.sin6_len = sizeof(dst.sin6);
		dst.sin6.sin6_family = AF_INET6;
		memcpy(&dst.sin6.sin6_addr, addr, 16);
	}
	uint16_t mss = (uint16_t)tcp_mssdflt;
	struct rtentry *rt = rtalloc1(&dst.sa, 0);
	if (rt != nullptr) {
		if (rt->rt_ifp != nullptr)
			mss = (uint16_t)MAX((int)mss,
			    (uint16_t)(rt->rt_ifp->if_mtu - (u_long)hlen - sizeof(struct tcphdr)));
		// Gives back the reference rtalloc1 took.
		rtfree(rt);
	}
	mss = MIN(mss, offer);
	return MAX(mss, (uint16_t)64);
}
