// The outbound walk of a policy's requests: the next request with a
// usable SA, the tunnel header when one is due, the place of the security
// header, and the finish once a transform is done (UDP encapsulation,
// lengths, the next request or the done mark and back to IP output).

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/syslog.h"
#include "machine/intr.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/udp.h"
#include "netinet6/in6.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "netipsec/ipsec.h"
#include "netipsec/key.h"
#include "netipsec/xform.h"
#include "lib/libkern/libkern.h"

namespace {

// Tells which addresses carry their zone in the second 16-bit word inside the kernel: link-local
// unicast and multicast of scope 2.
bool
scope_embedded(const struct in6_addr *a)
{
	return in6_is_linklocal(a) || (in6_is_multicast(a) && in6_mc_scope(a) == 2);
}

void
end_from_packet4(union sockaddr_union *su, struct in_addr a)
{
	memset(su, 0, sizeof(*su));
	su->sin.sin_len = sizeof(struct sockaddr_in);
	su->sin.sin_family = AF_INET;
	su->sin.sin_addr = a;
}

void
end_from_packet6(union sockaddr_union *su, const struct in6_addr *a)
{
	memset(su, 0, sizeof(*su));
	su->sin6.sin6_len = sizeof(struct sockaddr_in6);
	su->sin6.sin6_family = AF_INET6;
	su->sin6.sin6_addr = *a;
	// Splits the zone from the address, the form SA addresses use. A packet address fe80:3::1
	// becomes fe80::1 with scope id 3.
	if (scope_embedded(a)) {
		su->sin6.sin6_scope_id = ntohs(a->s6_addr16[1]);
		su->sin6.sin6_addr.s6_addr16[1] = 0;
	}
}

uint16_t
port_of(const union sockaddr_union *su)
{
	return su->sa.sa_family == AF_INET6 ? su->sin6.sin6_port : su->sin.sin_port;
}

// Steps through the requests until one has an SA and fills saidx for it. A null result has two
// meanings: with *error zero no request is left to apply, otherwise the packet must be dropped.
// The packet is not freed here in either case.
struct ipsecrequest *
ipsec_nextisr(struct mbuf *m, struct ipsecrequest *isr, int af, struct secasindex *saidx,
    int *error)
{
	KASSERT(af == AF_INET || af == AF_INET6);
	for (;;) {
		*saidx = isr->saidx;
		// Only transport mode may take missing ends from the packet, as its addresses are then
		// those of the SA. The header is read in place, so it must be contiguous in the first
		// mbuf.
		if (isr->saidx.mode == IPSEC_MODE_TRANSPORT) {
			if (af == AF_INET) {
				const struct ip *ip = mtod(m, const struct ip *);
				if (saidx->src.sa.sa_len == 0)
					end_from_packet4(&saidx->src, ip->ip_src);
				if (saidx->dst.sa.sa_len == 0)
					end_from_packet4(&saidx->dst, ip->ip_dst);
			} else {
				const struct ip6_hdr *ip6 = mtod(m, const struct ip6_hdr *);
				if (saidx->src.sa.sa_len == 0)
					end_from_packet6(&saidx->src, &ip6->ip6_src);
				if (saidx->dst.sa.sa_len == 0)
					end_from_packet6(&saidx->dst, &ip6->ip6_dst);
			}
		}
		*error = key_checkrequest(isr, saidx);
		// An error here is final for the packet; a request that may go without an SA shows up as
		// zero with a null sav instead.
		if (*error != 0) {
			ipsecstat_inc(IPSEC_STAT_OUT_NOSA);
			return nullptr;
		}
		if (isr->sav != nullptr)
			break;
		// A request without SA is one of level use: go on without it.
		isr = isr->next;
		if (isr == nullptr) {
			*error = 0;
			return nullptr;
		}
	}
	const struct secasvar *sav = isr->sav;
	const u_int proto = saidx->proto;
	// A disabled protocol drops the packet rather than letting it leave without the processing its
	// policy asks for.
	if ((proto == IPSEC_PROTO_ESP && !esp_enable) || (proto == IPSEC_PROTO_AH && !ah_enable) ||
	    (proto == IPSEC_PROTO_IPCOMP && !ipcomp_enable)) {
		if (ipsec_debug)
			log(LOG_DEBUG, "ipsec_nextisr: IPsec outbound packet dropped due to policy (check your sysctls)\n");
		if (proto == IPSEC_PROTO_ESP)
			espstat_inc(ESP_STAT_PDROPS);
		else if (proto == IPSEC_PROTO_AH)
			ahstat_inc(AH_STAT_PDROPS);
		else
			ipcompstat_inc(IPCOMP_STAT_PDROPS);
		*error = EHOSTUNREACH;
		return nullptr;
	}
	if (sav->tdb_xform == nullptr) {
		if (ipsec_debug)
			log(LOG_DEBUG, "ipsec_nextisr: no transform for SA\n");
		if (proto == IPSEC_PROTO_ESP)
			espstat_inc(ESP_STAT_NOXFORM);
		else if (proto == IPSEC_PROTO_AH)
			ahstat_inc(AH_STAT_NOXFORM);
		else
			ipcompstat_inc(IPCOMP_STAT_NOXFORM);
		*error = EHOSTUNREACH;
		return nullptr;
	}
	return isr;
}

// Where the security header goes in an IPv6 packet: after hop-by-hop
// options, routing and the first destination options before a routing
// header; options for the final destination stay inside the protection.
void
compute_ipsec_pos(struct mbuf *m, int *i, int *off)
{
	*i = (int)sizeof(struct ip6_hdr);
	*off = (int)offsetof(struct ip6_hdr, ip6_nxt);
	int nxt = mtod(m, const struct ip6_hdr *)->ip6_nxt;
	bool dstopt = false;
	for (;;) {
		// The two bytes read below must lie inside the packet; otherwise the last position found
		// stands.
		if (*i + 2 > m->m_pkthdr.len)
			return;
		switch (nxt) {
		case 0:
		case 43:
		case 60: {
			// A destination options header seen after a routing header or after an earlier one
			// ends the walk, and the security header goes in front of it.
			if (nxt == 60 && dstopt)
				return;
			if (nxt == 43 || nxt == 60)
				dstopt = true;
			uint8_t e[2];
			m_copydata(m, *i, 2, e);
			*off = *i;
			nxt = e[0];
			*i += (e[1] + 1) * 8;
			if (*i >= m->m_pkthdr.len)
				return;
			break;
		}
		default:
			return;
		}
	}
}

} // namespace

// Puts an empty tag on the packet; its presence alone is the mark. On failure it returns -1 with
// the error set and leaves the packet to the caller.
int
ipsec_register_done(struct mbuf *m, int *error)
{
	struct m_tag *t = m_tag_get(PACKET_TAG_IPSEC_OUT_DONE, 0, M_NOWAIT);
	if (t == nullptr) {
		if (ipsec_debug)
			log(LOG_DEBUG, "ipsec_register_done: could not get packet tag\n");
		*error = ENOMEM;
		return -1;
	}
	m_tag_prepend(m, t);
	return 0;
}

// The IPv4 flags make ip_output take the header as it was built and keep its identification.
int
ipsec_reinject_ipstack(struct mbuf *m, int af)
{
	switch (af) {
	case AF_INET:
		return ip_output(m, nullptr, nullptr, IP_RAWOUTPUT | IP_NOIPNEWID, nullptr, nullptr);
	case AF_INET6:
		return ip6_output(m, nullptr, nullptr, 0, nullptr, nullptr, nullptr);
	default:
		panic("ipsec_reinject_ipstack : iunknown protocol family %u\n", (u_int)af);
	}
}

// Consumes m on each path. The address family comes from the SA's destination, not from the
// original packet, so after a tunnel between families it matches the outer header.
int
ipsec_process_done(struct mbuf *m, struct ipsecrequest *isr)
{
	struct secasvar *sav = isr->sav;
	KASSERT(sav != nullptr);
	KASSERT(sav->sah != nullptr);
	const struct secasindex *saidx = &sav->sah->saidx;
	const int af = saidx->dst.sa.sa_family;
	int error = 0;
	bool udp = false;
	if (af == AF_INET && (m->m_len < (int)sizeof(struct ip)) &&
	    (m = m_pullup(m, sizeof(struct ip))) == nullptr)
		return ENOBUFS;
	// UDP encapsulation is defined for IPv4 only; IPv6 SAs go out plain.
	if (sav->natt_type != 0 && af == AF_INET) {
		const int hlen = ip_hl(mtod(m, const struct ip *)) << 2;
		// The UDP header takes 8 bytes; type 1 puts 8 zero bytes behind it, ahead of the ESP
		// header.
		const int size = sav->natt_type == 1 ? 16 : 8;
		int roff;
		struct mbuf *mi = m_makespace(m, hlen, size, &roff);
		if (mi == nullptr) {
			if (ipsec_debug)
				log(LOG_DEBUG, "ipsec_process_done : failed to inject%u byte UDP for SA %s/%08lx\n",
				    (u_int)size, ipsec_address(&saidx->dst), (u_long)ntohl(sav->spi));
			error = ENOBUFS;
			goto bad;
		}
		struct udphdr uh;
		uh.uh_sport = sav->natt_type == 1 ? htons(500) : port_of(&saidx->src);
		uh.uh_dport = port_of(&saidx->dst);
		// m_makespace has already added the gap to the packet length. A 120-byte packet with a
		// 20-byte IP header and a gap of 8 is now 128 long, so the UDP length is 108.
		uh.uh_ulen = htons((uint16_t)(m->m_pkthdr.len - hlen));
		// A zero checksum means none was computed, which UDP over IPv4 allows.
		uh.uh_sum = 0;
		memcpy(mtod(mi, char *) + roff, &uh, sizeof(uh));
		if (size == 16)
			memset(mtod(mi, char *) + roff + 8, 0, 8);
		udp = true;
	}
	switch (af) {
	case AF_INET: {
		struct ip *ip = mtod(m, struct ip *);
		// Has to follow the UDP insertion so that the total length includes it.
		ip->ip_len = htons((uint16_t)m->m_pkthdr.len);
		if (udp)
			ip->ip_p = IPPROTO_UDP;
		break;
	}
	case AF_INET6:
		// The payload length must fit its 16-bit field, so the range is checked before the value
		// is narrowed.
		if (m->m_pkthdr.len < (int)sizeof(struct ip6_hdr) ||
		    m->m_pkthdr.len - (int)sizeof(struct ip6_hdr) > (int)IPV6_MAXPACKET) {
			error = ENXIO;
			goto bad;
		}
		if (m->m_len < (int)sizeof(struct ip6_hdr) &&
		    (m = m_pullup(m, sizeof(struct ip6_hdr))) == nullptr)
			return ENOBUFS;
		mtod(m, struct ip6_hdr *)->ip6_plen =
		    htons((uint16_t)(m->m_pkthdr.len - (int)sizeof(struct ip6_hdr)));
		break;
	default:
		if (ipsec_debug)
			log(LOG_DEBUG, "ipsec_process_done: unknown protocol family %u\n", (u_int)af);
		error = ENXIO;
		goto bad;
	}
	key_sa_recordxfer(sav, m);
	// The next request wraps the result of this one, so a bundle is applied in list order. The
	// done mark is set only after the last request.
	if (isr->next != nullptr) {
		ipsecstat_inc(IPSEC_STAT_OUT_BUNDLESA);
		if (af == AF_INET)
			return ipsec4_process_packet(m, isr->next, 0, 0);
		return ipsec6_process_packet(m, isr->next);
	}
	if (ipsec_register_done(m, &error) < 0)
		goto bad;
	return ipsec_reinject_ipstack(m, af);
bad:
	m_freem(m);
	return error;
}

// Consumes m on each path. It picks the request, adds an outer header if one is due and starts the
// transform, whose completion goes on in ipsec_process_done. A true tunalready skips the tunnel
// step.
int
ipsec4_process_packet(struct mbuf *m, struct ipsecrequest *isr, int, int tunalready)
{
	struct secasindex saidx;
	int error = 0;
	const int s = splsoftnet();
	isr = ipsec_nextisr(m, isr, AF_INET, &saidx, &error);
	// No request applies and there was no error, so the packet is marked done and sent on without
	// further protection.
	if (isr == nullptr) {
		if (error != 0)
			goto bad;
		if (ipsec_register_done(m, &error) < 0)
			goto bad;
		splx(s);
		return ipsec_reinject_ipstack(m, AF_INET);
	}
	{
		struct secasvar *sav = isr->sav;
		const union sockaddr_union *dst = &sav->sah->saidx.dst;
		if (!tunalready) {
			const bool dst4 = dst->sa.sa_family == AF_INET;
			int setdf = 0;
			if (m->m_len < (int)sizeof(struct ip) &&
			    (m = m_pullup(m, sizeof(struct ip))) == nullptr) {
				error = ENOBUFS;
				goto bad;
			}
			// Decided from the inner header now, because that header is no longer in front after
			// encapsulation. Setting 0 leaves the outer DF bit alone, 1 sets it, and other values
			// copy it from the packet.
			if (dst4) {
				if (ip4_ipsec_dfbit == 0)
					setdf = 0;
				else if (ip4_ipsec_dfbit == 1)
					setdf = 1;
				else
					setdf = (ntohs(mtod(m, struct ip *)->ip_off) & IP_DF) != 0;
			}
			struct ip *ip = mtod(m, struct ip *);
			// An outer header is also needed in transport mode when the SA ends at another address
			// than the packet's. The family test comes first, so the IPv4 view of dst is read only
			// for an IPv4 SA.
			if (isr->saidx.mode == IPSEC_MODE_TUNNEL || !dst4 ||
			    (dst->sin.sin_addr.s_addr != INADDR_ANY &&
				dst->sin.sin_addr.s_addr != ip->ip_dst.s_addr)) {
				// The header becomes payload of the tunnel and must be complete now, as nothing
				// further along this path fills in its length or checksum.
				ip->ip_len = htons((uint16_t)m->m_pkthdr.len);
				ip->ip_sum = 0;
				ip->ip_sum = (uint16_t)in_cksum(m, ip_hl(ip) << 2);
				struct mbuf *mp = nullptr;
				error = ipip_output(m, isr, &mp, 0, 0);
				// ipip_output has taken the packet over, so the pointer is dropped to keep the bad
				// path from freeing it a second time.
				m = nullptr;
				if (mp == nullptr && error == 0) {
					if (ipsec_debug)
						log(LOG_DEBUG, "ipsec4_process_packet: ipip_output returns no mbuf and no error!");
					error = EFAULT;
				}
				if (error != 0) {
					if (mp != nullptr)
						m_freem(mp);
					goto bad;
				}
				m = mp;
				if (dst4 && setdf) {
					if (m->m_len < (int)sizeof(struct ip) &&
					    (m = m_pullup(m, sizeof(struct ip))) == nullptr) {
						error = ENOBUFS;
						goto bad;
					}
					mtod(m, struct ip *)->ip_off |= htons(IP_DF);
				}
			}
		}
		// For this transform the outer header is the whole job; no security header follows and the
		// finish runs at once.
		if (sav->tdb_xform->xf_type == XF_IP4) {
			error = ipsec_process_done(m, isr);
			splx(s);
			return error;
		}
		int i, off;
		// i is where the security header goes and off the byte that will name it. A 20-byte IPv4
		// header gives 20 and 9.
		if (dst->sa.sa_family == AF_INET) {
			i = ip_hl(mtod(m, const struct ip *)) << 2;
			off = (int)offsetof(struct ip, ip_p);
		} else {
			// An IPv6 destination means the outer header was just built, so the position is right
			// behind the fixed header and no extension headers are walked.
			i = (int)sizeof(struct ip6_hdr);
			off = (int)offsetof(struct ip6_hdr, ip6_nxt);
		}
		error = (*sav->tdb_xform->xf_output)(m, isr, nullptr, i, off);
		splx(s);
		return error;
	}
bad:
	// Reached with m null when the packet is already gone, through a failed pullup or the tunnel
	// step.
	splx(s);
	if (m != nullptr)
		m_freem(m);
	return error;
}

// Consumes m on each path, like its IPv4 counterpart, but compares scoped addresses for the tunnel
// decision and has to place the security header among extension headers.
int
ipsec6_process_packet(struct mbuf *m, struct ipsecrequest *isr)
{
	struct secasindex saidx;
	int error = 0;
	const int s = splsoftnet();
	isr = ipsec_nextisr(m, isr, AF_INET6, &saidx, &error);
	if (isr == nullptr) {
		if (error != 0)
			goto bad;
		if (ipsec_register_done(m, &error) < 0)
			goto bad;
		splx(s);
		return ipsec_reinject_ipstack(m, AF_INET6);
	}
	{
		struct secasvar *sav = isr->sav;
		const union sockaddr_union *dst = &sav->sah->saidx.dst;
		if (m->m_len < (int)sizeof(struct ip6_hdr) &&
		    (m = m_pullup(m, sizeof(struct ip6_hdr))) == nullptr) {
			error = ENOBUFS;
			goto bad;
		}
		bool tunnel = isr->saidx.mode == IPSEC_MODE_TUNNEL || dst->sa.sa_family != AF_INET6;
		// An unspecified SA destination matches any packet and does not force a tunnel.
		if (!tunnel && !in6_is_unspecified(&dst->sin6.sin6_addr)) {
			struct in6_addr a = dst->sin6.sin6_addr;
			// The SA keeps the zone apart while the packet has it embedded, so it is put back for
			// the comparison. Without this, fe80::1 with scope 3 would differ from fe80:3::1 and
			// cause a needless tunnel.
			if (scope_embedded(&a))
				a.s6_addr16[1] = htons((uint16_t)dst->sin6.sin6_scope_id);
			tunnel = !in6_equal(&a, &mtod(m, const struct ip6_hdr *)->ip6_dst);
		}
		if (tunnel) {
			// Checked before the length is narrowed to 16 bits for the inner header.
			if (m->m_pkthdr.len - (int)sizeof(struct ip6_hdr) > (int)IPV6_MAXPACKET) {
				error = ENXIO;
				goto bad;
			}
			mtod(m, struct ip6_hdr *)->ip6_plen =
			    htons((uint16_t)(m->m_pkthdr.len - (int)sizeof(struct ip6_hdr)));
			struct mbuf *mp = nullptr;
			error = ipip_output(m, isr, &mp, 0, 0);
			m = nullptr;
			if (mp == nullptr && error == 0) {
				if (ipsec_debug)
					log(LOG_DEBUG, "ipsec6_process_packet: ipip_output returns no mbuf and no error!");
				error = EFAULT;
			}
			if (error != 0) {
				if (mp != nullptr)
					m_freem(mp);
				goto bad;
			}
			m = mp;
		}
		if (sav->tdb_xform->xf_type == XF_IP4) {
			error = ipsec_process_done(m, isr);
			splx(s);
			return error;
		}
		int i, off;
		// An IPv4 destination here means the packet now has an IPv4 outer header. Its length is
		// read from the header, which must therefore be contiguous first.
		if (dst->sa.sa_family == AF_INET) {
			if (m->m_len < (int)sizeof(struct ip) &&
			    (m = m_pullup(m, sizeof(struct ip))) == nullptr) {
				error = ENOBUFS;
				goto bad;
			}
			i = ip_hl(mtod(m, const struct ip *)) << 2;
			off = (int)offsetof(struct ip, ip_p);
		} else
			compute_ipsec_pos(m, &i, &off);
		error = (*sav->tdb_xform->xf_output)(m, isr, nullptr, i, off);
		splx(s);
		return error;
	}
bad:
	splx(s);
	if (m != nullptr)
		m_freem(m);
	return error;
}
