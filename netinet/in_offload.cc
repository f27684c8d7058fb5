// Software segmentation for an interface handed a large TCP segment it
// cannot cut itself: each wire-sized segment gets its own identification,
// sequence number and checksums.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/tcp.h"

namespace {

// Carries the if_output arguments through the void pointer of tcp4_segment. The structure lives on
// the stack of ip_tso_output, which works because tcp4_segment makes its callbacks before it
// returns.
struct tso_output_args {
	struct ifnet *ifp;
	const struct sockaddr *sa;
	struct rtentry *rt;
};

int
ip_tso_output_callback(void *vp, struct mbuf *m)
{
	struct tso_output_args *args = (struct tso_output_args *)vp;
	return (*args->ifp->if_output)(args->ifp, m, args->sa, args->rt);
}

} // namespace

int
tcp4_segment(struct mbuf *m, int (*fn)(void *, struct mbuf *), void *arg)
{
	const int mss = (int)m->m_pkthdr.segsz;
	// The checksums are computed in full below, so no request for them may remain on the packet.
	m->m_pkthdr.csum_flags = 0;
	// A segment size of zero would keep the loop below from advancing.
	if (mss <= 0) {
		m_freem(m);
		return EINVAL;
	}
	if (m->m_len < (int)sizeof(struct ip) && (m = m_pullup(m, sizeof(struct ip))) == nullptr)
		return ENOMEM;
	struct ip *ip = mtod(m, struct ip *);
	const int iphlen = ip_hl(ip) << 2;
	if (ip_v(ip) != IPVERSION || ip->ip_p != IPPROTO_TCP || iphlen < (int)sizeof(struct ip)) {
		m_freem(m);
		return EINVAL;
	}
	if (m->m_len < iphlen + (int)sizeof(struct tcphdr) &&
	    (m = m_pullup(m, iphlen + (int)sizeof(struct tcphdr))) == nullptr)
		return ENOMEM;
	ip = mtod(m, struct ip *);
	struct tcphdr *th = (struct tcphdr *)((char *)ip + iphlen);
	// The high four bits count 32-bit words: 0x80 gives 8 words, so 32 bytes.
	const int thlen = (th->th_x2off >> 4) << 2;
	const int hlen = iphlen + thlen;
	if (thlen < (int)sizeof(struct tcphdr) || m->m_pkthdr.len < hlen) {
		m_freem(m);
		return EINVAL;
	}
	if (m->m_len < hlen && (m = m_pullup(m, hlen)) == nullptr)
		return ENOMEM;
	// Pointers are taken again after each pullup, which may move the headers.
	ip = mtod(m, struct ip *);
	th = (struct tcphdr *)((char *)ip + iphlen);
	uint16_t id = ntohs(ip->ip_id);
	uint32_t seq = ntohl(th->th_seq);

	struct mbuf *hdr = m;
	// From here hdr is a template holding the headers alone, copied for each segment.
	struct mbuf *payload = m_split(hdr, hlen, M_DONTWAIT);
	if (payload == nullptr) {
		m_freem(hdr);
		return ENOMEM;
	}
	int error = 0;
	while (payload != nullptr && payload->m_pkthdr.len > 0) {
		struct mbuf *n = m_dup(hdr, 0, hlen, M_DONTWAIT);
		if (n == nullptr) {
			error = ENOMEM;
			break;
		}
		// With an mss of 1460, 3000 bytes go out as 1460, 1460 and 80, at sequence offsets 0, 1460
		// and 2920.
		const int len = payload->m_pkthdr.len < mss ? payload->m_pkthdr.len : mss;
		struct mbuf *rest = nullptr;
		if (payload->m_pkthdr.len > len) {
			rest = m_split(payload, len, M_DONTWAIT);
			if (rest == nullptr) {
				m_freem(n);
				error = ENOMEM;
				break;
			}
		}
		m_cat(n, payload);
		payload = rest;
		// Set after m_cat, which joins the chains without updating the packet length.
		n->m_pkthdr.len = hlen + len;
		struct ip *nip = mtod(n, struct ip *);
		struct tcphdr *nth = (struct tcphdr *)((char *)nip + iphlen);
		nip->ip_len = htons((uint16_t)(hlen + len));
		nip->ip_id = htons(id++);
		nth->th_seq = htonl(seq);
		seq += (uint32_t)len;
		// A checksum field must be zero while its own sum is taken.
		nip->ip_sum = 0;
		nip->ip_sum = (uint16_t)in_cksum(n, iphlen);
		nth->th_sum = 0;
		nth->th_sum = (uint16_t)in4_cksum(n, IPPROTO_TCP, iphlen, thlen + len);
		// The callback owns n even when it fails. The first error ends the loop; earlier segments
		// have already gone out.
		error = (*fn)(arg, n);
		if (error != 0)
			break;
	}
	m_freem(hdr);
	// Null after a full run; after an error it is the data not yet sent.
	m_freem(payload);
	return error;
}

int
ip_tso_output(struct ifnet *ifp, struct mbuf *m, const struct sockaddr *sa, struct rtentry *rt)
{
	struct tso_output_args args = {ifp, sa, rt};
	return tcp4_segment(m, ip_tso_output_callback, &args);
}
