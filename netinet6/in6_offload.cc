// Software segmentation of a large TCP-over-IPv6 segment for an interface
// that cannot cut it itself: each wire-sized segment gets its own lengths,
// sequence number and checksum.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/tcp.h"
#include "netinet6/in6.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "netinet6/nd6.h"

namespace {

// Cuts one oversized TCP packet into segments of at most segsz payload bytes and passes each to an
// output function. tcp6_segment validates the headers, splits them from the payload, then gives
// every slice its own header copy. ip6_tso_output plugs in nd6_output through a callback that
// unpacks its arguments. The packet handed in is consumed on success and on failure alike.
struct ip6_tso_output_args {
	struct ifnet *ifp;
	struct ifnet *origifp;
	const struct sockaddr_in6 *dst;
	struct rtentry *rt;
};

int
ip6_tso_output_callback(void *vp, struct mbuf *m)
{
	struct ip6_tso_output_args *args = (struct ip6_tso_output_args *)vp;
	return nd6_output(args->ifp, args->origifp, m, args->dst, args->rt);
}

} // namespace

int
tcp6_segment(struct mbuf *m, int (*fn)(void *, struct mbuf *), void *arg)
{
	const int mss = (int)m->m_pkthdr.segsz;
	const int iphlen = (int)sizeof(struct ip6_hdr);
	m->m_pkthdr.csum_flags = 0;
	if (mss <= 0) {
		m_freem(m);
		return EINVAL;
	}
	if (m->m_len < iphlen && (m = m_pullup(m, iphlen)) == nullptr)
		return ENOMEM;
	// The TCP header follows the fixed header directly.
	if (mtod(m, struct ip6_hdr *)->ip6_nxt != IPPROTO_TCP ||
	    m->m_pkthdr.len < iphlen + (int)sizeof(struct tcphdr)) {
		m_freem(m);
		return EINVAL;
	}
	if (m->m_len < iphlen + (int)sizeof(struct tcphdr) &&
	    (m = m_pullup(m, iphlen + (int)sizeof(struct tcphdr))) == nullptr)
		return ENOMEM;
	struct tcphdr *th = (struct tcphdr *)(mtod(m, char *) + iphlen);
	// The top four bits count 32-bit words: 0x80 gives 8, so 32 bytes, and hlen becomes 72.
	const int thlen = (th->th_x2off >> 4) << 2;
	const int hlen = iphlen + thlen;
	if (thlen < (int)sizeof(struct tcphdr) || m->m_pkthdr.len < hlen) {
		m_freem(m);
		return EINVAL;
	}
	if (m->m_len < hlen && (m = m_pullup(m, hlen)) == nullptr)
		return ENOMEM;
	// m_pullup may have moved the headers, so the earlier pointer cannot be kept.
	th = (struct tcphdr *)(mtod(m, char *) + iphlen);
	uint32_t seq = ntohl(th->th_seq);

	struct mbuf *hdr = m;
	struct mbuf *payload = m_split(hdr, hlen, M_DONTWAIT);
	if (payload == nullptr) {
		m_freem(hdr);
		return ENOMEM;
	}
	int error = 0;
	// With mss 1440, a 3000-byte payload leaves as 1440, 1440 and 120 bytes.
	while (payload != nullptr && payload->m_pkthdr.len > 0) {
		struct mbuf *n = m_dup(hdr, 0, hlen, M_DONTWAIT);
		if (n == nullptr) {
			error = ENOMEM;
			break;
		}
		// A short tail goes as a short segment rather than being lost.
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
		// n now owns that slice; moving on here keeps the final m_freem from freeing it twice.
		payload = rest;
		n->m_pkthdr.len = hlen + len;
		struct ip6_hdr *nip6 = mtod(n, struct ip6_hdr *);
		struct tcphdr *nth = (struct tcphdr *)((char *)nip6 + iphlen);
		// The payload length excludes the fixed header: 32 + 1440 gives 1472.
		nip6->ip6_plen = htons((uint16_t)(thlen + len));
		nth->th_seq = htonl(seq);
		seq += (uint32_t)len;
		// The sum covers this field, so it must be zero first.
		nth->th_sum = 0;
		nth->th_sum = (uint16_t)in6_cksum(n, IPPROTO_TCP, (uint32_t)iphlen, (uint32_t)(thlen + len));
		error = (*fn)(arg, n);
		if (error != 0)
			break;
	}
	m_freem(hdr);
	m_freem(payload);
	return error;
}

int
ip6_tso_output(struct ifnet *ifp, struct ifnet *origifp, struct mbuf *m,
    const struct sockaddr_in6 *dst, struct rtentry *rt)
{
	// A stack record suffices because the callback runs only before tcp6_segment returns.
	struct ip6_tso_output_args args = {ifp, origifp, dst, rt};
	return tcp6_segment(m, ip6_tso_output_callback, &args);
}
