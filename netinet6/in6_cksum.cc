// The IPv6 upper-layer checksum over the pseudo-header, and the checksum
// filled in software when the interface does not.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "lib/libkern/libkern.h"
#include "netinet/ip.h"
#include "netinet6/in6.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"

namespace {

bool
in6_has_zone(const struct in6_addr *a)
{
	return in6_is_linklocal(a) || (in6_is_multicast(a) && in6_mc_scope(a) <= 2);
}

// The pseudo-header of the IPv6 header at ip6off (addresses without their
// embedded zone, upper-layer length, next header) seeds the sum of len
// bytes from off.
int
in6_cksum_at(struct mbuf *m, int ip6off, uint8_t nxt, uint32_t off, uint32_t len)
{
	uint32_t sum = 0;
	if (nxt != 0) {
		// The copy also keeps odd-aligned or split headers readable.
		struct ip6_hdr ip6;
		m_copydata(m, ip6off, sizeof(ip6), &ip6);
		const bool zs = in6_has_zone(&ip6.ip6_src), zd = in6_has_zone(&ip6.ip6_dst);
		for (int i = 0; i < 8; i++) {
			uint16_t s = (uint16_t)((ip6.ip6_src.s6_addr[2 * i] << 8) | ip6.ip6_src.s6_addr[2 * i + 1]);
			uint16_t d = (uint16_t)((ip6.ip6_dst.s6_addr[2 * i] << 8) | ip6.ip6_dst.s6_addr[2 * i + 1]);
			// The zone is the kernel's, not the wire's.
			if (i == 1) {
				if (zs)
					s = 0;
				if (zd)
					d = 0;
			}
			sum += s + d;
		}
		sum += (len >> 16) + (len & 0xffff) + nxt;
	}
	return cpu_in_cksum(m, (int)len, (int)off, sum);
}

} // namespace

// The sum of the pseudo-header and len bytes from off; the result is
// stored into headers as it is.
int
in6_cksum(struct mbuf *m, uint8_t nxt, uint32_t off, uint32_t len)
{
	if (nxt != 0 && off < sizeof(struct ip6_hdr))
		panic("in6_cksum: offset too short for IPv6 header");
	return in6_cksum_at(m, 0, nxt, off, len);
}

void
in6_delayed_cksum(struct mbuf *m)
{
	const int hlen = (int)(m->m_pkthdr.csum_data >> 16);
	const int off = (int)(m->m_pkthdr.csum_data & 0xffff);
	const uint8_t nxt = (m->m_pkthdr.csum_flags & M_CSUM_UDPv6) ? IPPROTO_UDP : IPPROTO_TCP;
	uint16_t zero = 0;
	m_copyback(m, hlen + off, 2, &zero);
	uint16_t sum = (uint16_t)in6_cksum(m, nxt, (uint32_t)hlen, (uint32_t)(m->m_pkthdr.len - hlen));
	// UDP sends a zero sum as all ones (zero means none).
	if (sum == 0 && nxt == IPPROTO_UDP)
		sum = 0xffff;
	m_copyback(m, hlen + off, 2, &sum);
}

// A deferred checksum of a packet whose IPv6 header starts at hdrlen (a
// link header may come first); flag is the one checksum it finishes.
void
ip6_undefer_csum(struct mbuf *m, size_t hdrlen, uint32_t flag)
{
	KASSERT(flag == M_CSUM_TCPv6 || flag == M_CSUM_UDPv6);
	struct ip6_hdr ip6;
	m_copydata(m, (int)hdrlen, sizeof(ip6), &ip6);
	const uint32_t toff = m->m_pkthdr.csum_data >> 16;
	const int at = (int)hdrlen + (int)toff + (int)(m->m_pkthdr.csum_data & 0xffff);
	const uint32_t len = sizeof(ip6) + ntohs(ip6.ip6_plen) - toff;
	uint16_t sum = 0;
	m_copyback(m, at, 2, &sum);
	sum = (uint16_t)in6_cksum_at(m, (int)hdrlen, flag == M_CSUM_UDPv6 ? IPPROTO_UDP : IPPROTO_TCP,
	    (uint32_t)hdrlen + toff, len);
	if (sum == 0 && flag == M_CSUM_UDPv6)
		sum = 0xffff;
	m_copyback(m, at, 2, &sum);
	m->m_pkthdr.csum_flags &= ~flag;
}
