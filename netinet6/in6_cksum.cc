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

// The sum of the pseudo-header (addresses without their embedded zone,
// upper-layer length, next header) and len bytes from off; the result is
// stored into headers as it is.
int
in6_cksum(struct mbuf *m, uint8_t nxt, uint32_t off, uint32_t len)
{
	uint32_t sum = 0;
	if (nxt != 0) {
		struct ip6_hdr ip6;
		m_copydata(m, 0, sizeof(ip6), &ip6);
		for (int i = 0; i < 8; i++) {
			uint16_t s = (uint16_t)((ip6.ip6_src.s6_addr[2 * i] << 8) | ip6.ip6_src.s6_addr[2 * i + 1]);
			uint16_t d = (uint16_t)((ip6.ip6_dst.s6_addr[2 * i] << 8) | ip6.ip6_dst.s6_addr[2 * i + 1]);
			// The zone is the kernel's, not the wire's.
			if (i == 1) {
				if (in6_is_linklocal(&ip6.ip6_src) ||
				    (in6_is_multicast(&ip6.ip6_src) && in6_mc_scope(&ip6.ip6_src) <= 2))
					s = 0;
				if (in6_is_linklocal(&ip6.ip6_dst) ||
				    (in6_is_multicast(&ip6.ip6_dst) && in6_mc_scope(&ip6.ip6_dst) <= 2))
					d = 0;
			}
			sum += s + d;
		}
		sum += (len >> 16) + (len & 0xffff) + nxt;
	}
	return cpu_in_cksum(m, (int)len, (int)off, sum);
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
