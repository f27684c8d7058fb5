// IPv4 output: header completion, route and source choice, broadcast and
// multicast rules, identification, checksums and fragmentation.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/intr.h"
#include "sys/socketvar.h"
#include "sys/protosw.h"
#include "sys/domain.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "net/route.h"
#include "net/pfil.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet/in_pcb.h"
#include "netipsec/ipsec.h"
#include "netipsec/key.h"
#include <stdarg.h>

// IPsec (options IPSEC) through weak names: without it nothing is asked.
#pragma weak ipsec4_checkpolicy
#pragma weak ipsec4_process_packet
#pragma weak ipsec_pcb_skip_ipsec
#pragma weak _key_freesp

extern int udp_do_loopback_cksum, tcp_do_loopback_cksum;
int	looutput(struct ifnet *, struct mbuf *, const struct sockaddr *, struct rtentry *);

// Makes room for n more bytes in front of the packet, growing into the free space of the first
// mbuf when there is enough and chaining a new mbuf when not. The returned pointer replaces the
// caller's, which is stale after a new mbuf was added. On nullptr the packet is gone, since
// m_prepend frees the chain when it fails.
struct mbuf *
ip_prepend(struct mbuf *m, int n)
{
	if (M_LEADINGSPACE(m) >= n) {
		m->m_data = (char *)m->m_data - n;
		m->m_len += n;
	} else {
		m = m_prepend(m, n, M_DONTWAIT);
		if (m == nullptr)
			return nullptr;
	}
	// Both branches have grown only the first mbuf, so the packet total is raised here once for
	// either.
	m->m_pkthdr.len += n;
	return m;
}

// Builds the option area of a later fragment from the first one's: options with the copied bit set
// and NOPs go over, others are left out. The result is padded with EOL to a multiple of 4, because
// ip_hl counts 32-bit words; 7 bytes of copied options give 8. jp needs room for as many option
// bytes as ip has.
int
ip_optcopy(const struct ip *ip, struct ip *jp)
{
	const uint8_t *cp = (const uint8_t *)(ip + 1);
	uint8_t *dp = (uint8_t *)(jp + 1);
	int cnt = (ip_hl(ip) << 2) - (int)sizeof(struct ip);
	int optlen;
	for (; cnt > 0; cnt -= optlen, cp += optlen) {
		const uint8_t opt = cp[0];
		if (opt == IPOPT_EOL)
			break;
		if (opt == IPOPT_NOP) {
			*dp++ = IPOPT_NOP;
			optlen = 1;
			continue;
		}
		// A malformed option ends the copy.
		if (cnt < 2)
			break;
		// The length byte includes the type and length bytes themselves, so a value under 2 would
		// stall the walk and one above cnt would run past the header.
		optlen = cp[IPOPT_OLEN];
		if (optlen < 2 || optlen > cnt)
			break;
		if (IPOPT_COPIED(opt)) {
			memcpy(dp, cp, (size_t)optlen);
			dp += optlen;
		}
	}
	int n = (int)(dp - (uint8_t *)(jp + 1));
	for (; n & 3; n++)
		*dp++ = IPOPT_EOL;
	return n;
}

// Cuts a packet into a chain linked by m_nextpkt, with m itself trimmed to become the first piece.
// The packet must be longer than mtu. On any error the whole chain, m included, has been freed, so
// the caller must not touch it again.
int
ip_fragment(struct mbuf *m, struct ifnet *ifp, u_long mtu)
{
	struct ip *ip = mtod(m, struct ip *);
	const int hlen = ip_hl(ip) << 2;
	const bool swsum = (m->m_pkthdr.csum_flags & M_CSUM_IPv4) &&
	    (ifp == nullptr || (ifp->if_csum_flags_tx & M_CSUM_IPv4) == 0);
	// Fragment offsets count units of 8 bytes, so the payload per piece is rounded down to a
	// multiple of 8. With mtu 552 and a 20-byte header, 532 becomes 528.
	const int len = (int)((mtu - (u_long)hlen) & ~7ul);
	if ((long)mtu - hlen < 8 || len <= 0) {
		m_freem(m);
		return EMSGSIZE;
	}
	const int total = ntohs(ip->ip_len);
	const uint16_t off0 = ntohs(ip->ip_off);
	const bool mf = (off0 & IP_MF) != 0;
	struct mbuf *mnext = nullptr;
	mptr32<struct mbuf> *mnextp = &m->m_nextpkt;
	int error = 0, nfrags = 0;
	// With mtu 1500, a 20-byte header and ip_len 4020, len is 1480 and m keeps the first 1480
	// payload bytes. The loop then makes a piece at off 1500 with offset field 185 and IP_MF set,
	// and one at off 2980 with field 370, the last 1040 bytes and IP_MF clear.
	for (int off = hlen + len; off < total; off += len) {
		struct mbuf *n = m_gethdr(M_DONTWAIT, MT_HEADER);
		if (n == nullptr) {
			ip_statinc(IP_STAT_ODROPPED);
			error = ENOBUFS;
			break;
		}
		// Leaves 16 free bytes before the header, so that a later prepend can grow in place.
		n->m_data = (char *)n->m_data + 16;
		struct ip *mhip = mtod(n, struct ip *);
		*mhip = *ip;
		n->m_flags |= m->m_flags & (M_MCAST | M_BCAST);
		int mhlen = (int)sizeof(struct ip);
		// The copied options may be shorter than the original ones, so this piece gets its own
		// header length. It still fits in mtu, as len was worked out from the full hlen.
		if (hlen > (int)sizeof(struct ip)) {
			mhlen = ip_optcopy(ip, mhip) + (int)sizeof(struct ip);
			mhip->ip_vhl = (uint8_t)((IPVERSION << 4) | (mhlen >> 2));
		}
		n->m_len = mhlen;
		// off0 is added because the packet may itself be a fragment. For the same reason mf keeps
		// IP_MF set even on the last piece cut here.
		uint16_t noff = (uint16_t)(((off - hlen) >> 3) + (off0 & IP_OFFMASK));
		int plen = len;
		if (off + len >= total)
			plen = total - off;
		if (mf || off + len < total)
			noff |= IP_MF;
		mhip->ip_off = htons(noff);
		mhip->ip_len = htons((uint16_t)(plen + mhlen));
		n->m_next = m_copym(m, off, plen, M_DONTWAIT);
		if (n->m_next == nullptr) {
			m_free(n);
			ip_statinc(IP_STAT_ODROPPED);
			error = ENOBUFS;
			break;
		}
		n->m_pkthdr.len = mhlen + plen;
		n->m_pkthdr.rcvif = nullptr;
		mhip->ip_sum = 0;
		if (swsum) {
			mhip->ip_sum = (uint16_t)in_cksum(n, mhlen);
		} else {
			// The interface will fill the header sum, so the request and the header length, in the
			// upper half of csum_data, are passed on to each new piece.
			n->m_pkthdr.csum_flags = m->m_pkthdr.csum_flags & M_CSUM_IPv4;
			n->m_pkthdr.csum_data = (uint32_t)mhlen << 16;
		}
		ip_statinc(IP_STAT_OFRAGMENTS);
		*mnextp = n;
		mnextp = &n->m_nextpkt;
		nfrags++;
	}
	(void)mnext;
	// The original is trimmed only now, because the loop copies its payload out of m. The m_adj
	// count is negative, which cuts from the tail.
	if (error == 0) {
		m_adj(m, hlen + len - total);
		m->m_pkthdr.len = hlen + len;
		ip->ip_len = htons((uint16_t)m->m_pkthdr.len);
		ip->ip_off = htons((uint16_t)(off0 | IP_MF));
		ip->ip_sum = 0;
		if (swsum) {
			ip->ip_sum = (uint16_t)in_cksum(m, hlen);
			m->m_pkthdr.csum_flags &= ~M_CSUM_IPv4;
		}
		// The pieces are sent all or none: losing one makes the rest useless to the receiver, so a
		// send queue without room for them drops the set at once.
		if (ifp != nullptr && ifp->if_snd.ifq_maxlen - ifp->if_snd.ifq_len < nfrags) {
			ip_statinc(IP_STAT_ODROPPED);
			IF_DROP(&ifp->if_snd);
			error = ENOBUFS;
		}
	}
	if (error != 0) {
		while (m != nullptr) {
			struct mbuf *next = m->m_nextpkt;
			m_freem(m);
			m = next;
		}
	}
	return error;
}

namespace {

// On a loopback interface a deferred transport checksum is left undone
// unless that transport's own switch asks for it.
bool
ip_loopback_skips_cksum(const struct ifnet *ifp, uint32_t flags)
{
	if ((ifp->if_flags & IFF_LOOPBACK) == 0)
		return false;
	return (flags & M_CSUM_TCPv4) ? !tcp_do_loopback_cksum : !udp_do_loopback_cksum;
}

// Hands a copy of an outgoing multicast to looutput for local members, leaving the original to be
// sent. Failing to get a copy is silent and does not stop the transmission.
void
ip_mloopback(struct ifnet *ifp, struct mbuf *m, const struct sockaddr_in *dst)
{
	struct mbuf *copy = m_copypacket(m, M_DONTWAIT);
	if (copy == nullptr)
		return;
	// External storage may be shared with the original, so the header is pulled into the mbuf
	// itself before its checksum is written. m_pullup frees the copy if it fails.
	if ((copy->m_flags & M_EXT) || copy->m_len < (int)sizeof(struct ip))
		copy = m_pullup(copy, sizeof(struct ip));
	if (copy == nullptr)
		return;
	struct ip *ip = mtod(copy, struct ip *);
	if (copy->m_pkthdr.csum_flags & (M_CSUM_TCPv4 | M_CSUM_UDPv4)) {
		in_delayed_cksum(copy);
		copy->m_pkthdr.csum_flags &= ~(M_CSUM_TCPv4 | M_CSUM_UDPv4);
	}
	ip->ip_sum = 0;
	ip->ip_sum = (uint16_t)in_cksum(copy, ip_hl(ip) << 2);
	looutput(ifp, copy, (const struct sockaddr *)dst, nullptr);
}

} // namespace

// Puts the option mbuf's bytes (after its first-hop address) behind the
// fixed header; a non-zero first hop becomes the destination. Returns the
// length added: 0 when the packet would grow too long or no mbuf was had,
// and it then leaves without options.
int
ip_insertoptions(struct mbuf **mp, const struct mbuf *opt)
{
	struct mbuf *m = *mp;
	const int optlen = opt->m_len - 4;
	if (m->m_len < (int)sizeof(struct ip) || optlen <= 0 || (optlen & 3) != 0 ||
	    optlen > MAX_IPOPTLEN || m->m_pkthdr.len + optlen > IP_MAXPACKET)
		return 0;
	struct mbuf *n = m_gethdr(M_DONTWAIT, MT_DATA);
	if (n == nullptr)
		return 0;
	const int hl = (int)sizeof(struct ip) + optlen;
	// The packet header moves to n, which becomes the new front, while m stays behind as plain
	// payload. MH_ALIGN places the IP header at the end of n and so leaves leading space for lower
	// layers.
	m_move_pkthdr(n, m);
	MH_ALIGN(n, hl);
	n->m_len = hl;
	memcpy(mtod(n, uint8_t *), mtod(m, uint8_t *), sizeof(struct ip));
	memcpy(mtod(n, uint8_t *) + sizeof(struct ip), mtod(opt, const uint8_t *) + 4, optlen);
	m_adj(m, (int)sizeof(struct ip));
	n->m_next = m;
	n->m_pkthdr.len += optlen;
	struct ip *ip = mtod(n, struct ip *);
	struct in_addr first;
	memcpy(&first, mtod(opt, const uint8_t *), 4);
	if (first.s_addr != 0)
		ip->ip_dst = first;
	// Only the total length is updated here. The header length field still has its old value until
	// ip_output sets it from the returned count.
	ip->ip_len = htons((uint16_t)(ntohs(ip->ip_len) + optlen));
	*mp = n;
	return optlen;
}

// Sends one IPv4 packet and gives up m on every path, so the caller must not use it afterwards,
// whatever is returned. The order is options, route, source address, identification, IPsec, packet
// filter, then checksums and fragmentation. With IP_RETURNMTU the variadic argument must be an int
// pointer, which is written only when IP_DF forbids fragmenting.
int
ip_output(struct mbuf *m, struct mbuf *opt, struct route_cache *ro, int flags,
    struct ip_moptions *imo, struct socket *so, ...)
{
	int *mtu_p = nullptr;
	if (flags & IP_RETURNMTU) {
		va_list ap;
		va_start(ap, so);
		mtu_p = va_arg(ap, int *);
		va_end(ap);
	}
	int hlen = (int)sizeof(struct ip);
	if (opt != nullptr && opt->m_len > 4 && (flags & (IP_FORWARDING | IP_RAWOUTPUT)) == 0)
		hlen += ip_insertoptions(&m, opt);
	struct ip *ip = mtod(m, struct ip *);
	// Forwarded and raw packets arrive with a finished header, so their header length is read
	// instead of written. This also lets fragments re-enter with their offset intact.
	if ((flags & (IP_FORWARDING | IP_RAWOUTPUT)) == 0) {
		ip->ip_vhl = (uint8_t)((IPVERSION << 4) | (hlen >> 2));
		ip->ip_off = 0;
		ip_statinc(IP_STAT_LOCALOUT);
	} else {
		hlen = ip_hl(ip) << 2;
	}
	struct route_cache iproute;
	memset(&iproute, 0, sizeof(iproute));
	const bool privro = ro == nullptr;
	if (privro)
		ro = &iproute;
	struct sockaddr_in dst;
	// dst is the next hop, which a gateway route replaces further down, while ip_dst keeps the
	// final destination.
	sockaddr_in_init(&dst, &ip->ip_dst, 0);
	struct ifnet *ifp = nullptr;
	struct in_ifaddr *ia = nullptr;
	struct rtentry *rt = nullptr;
	u_long mtu = 0;
	int error = 0;
	bool natt_refrag = false;
	const uint32_t hdst = ntohl(ip->ip_dst.s_addr);
	const bool mcast = IN_MULTICAST(hdst) || ip->ip_dst.s_addr == INADDR_BROADCAST;
	// The route table is bypassed, and a TTL of 1 stops any router from passing the packet on. rt
	// stays null, so path MTU discovery does not set IP_DF here.
	if (flags & IP_ROUTETOIF) {
		struct ifaddr *ifa = ifa_ifwithladdr(sintosa(&dst));
		if (ifa == nullptr) {
			ip_statinc(IP_STAT_NOROUTE);
			error = ENETUNREACH;
			goto bad;
		}
		ia = ifatoia(ifa);
		ifp = ifa->ifa_ifp;
		mtu = ifp->if_mtu;
		ip->ip_ttl = 1;
	} else if (mcast && imo != nullptr && imo->imo_multicast_ifp != nullptr) {
		ifp = imo->imo_multicast_ifp;
		mtu = ifp->if_mtu;
		ia = in_ifp_first(ifp);
	} else {
		int hit;
		rt = rtcache_lookup2(ro, sintosa(&dst), 1, &hit);
		if (rt == nullptr) {
			ip_statinc(IP_STAT_NOROUTE);
			error = EHOSTUNREACH;
			goto bad;
		}
		ifp = rt->rt_ifp;
		ia = ifatoia(rt->rt_ifa);
		// A route MTU overrides that of the interface: 1400 on the route wins over 1500 on the
		// link, and 0 means none is set.
		mtu = rt->rt_rmx.rmx_mtu != 0 ? rt->rt_rmx.rmx_mtu : ifp->if_mtu;
		rt->rt_use++;
		if (rt->rt_flags & RTF_GATEWAY)
			memcpy(&dst, rt->rt_gateway, sizeof(dst));
	}
	if (mcast) {
		m->m_flags |= ip->ip_dst.s_addr == INADDR_BROADCAST ? M_BCAST : M_MCAST;
		// A limited broadcast never leaves the link either.
		ip->ip_ttl = imo != nullptr ? imo->imo_multicast_ttl : (uint8_t)IP_DEFAULT_MULTICAST_TTL;
		if (IN_MULTICAST(hdst))
			m->m_flags &= ~M_BCAST;
		if (ifp == nullptr || (IN_MULTICAST(hdst) && (ifp->if_flags & IFF_MULTICAST) == 0) ||
		    (!IN_MULTICAST(hdst) && (ifp->if_flags & (IFF_BROADCAST | IFF_POINTOPOINT)) == 0)) {
			ip_statinc(IP_STAT_NOROUTE);
			error = ENETUNREACH;
			goto bad;
		}
		if (ip->ip_src.s_addr == INADDR_ANY) {
			struct in_ifaddr *fa = in_ifp_first(ifp);
			if (fa == nullptr) {
				error = EADDRNOTAVAIL;
				goto bad;
			}
			ip->ip_src = fa->ia_addr.sin_addr;
		}
		if (IN_MULTICAST(hdst) && in_lookup_multi(ip->ip_dst, ifp) != nullptr &&
		    (imo == nullptr || imo->imo_multicast_loop))
			ip_mloopback(ifp, m, &dst);
		// The local copy was made before this test, so a packet with TTL 0 still reaches members
		// on this host. That is a success, not an error.
		if (ip->ip_ttl == 0 || (ifp->if_flags & IFF_LOOPBACK)) {
			m_freem(m);
			goto done;
		}
	} else {
		if (ip->ip_src.s_addr == INADDR_ANY && ia != nullptr)
			ip->ip_src = ia->ia_addr.sin_addr;
		if (IN_MULTICAST(ntohl(ip->ip_src.s_addr))) {
			ip_statinc(IP_STAT_ODROPPED);
			error = EADDRNOTAVAIL;
			goto bad;
		}
		// The test is on the next hop and catches subnet broadcasts. These need the caller's
		// explicit permission and are refused, not fragmented, when larger than the interface MTU.
		if (in_broadcast(dst.sin_addr, ifp)) {
			if ((ifp->if_flags & IFF_BROADCAST) == 0) {
				error = EADDRNOTAVAIL;
				goto bad;
			}
			if ((flags & IP_ALLOWBROADCAST) == 0) {
				error = EACCES;
				goto bad;
			}
			if (ntohs(ip->ip_len) > (int)ifp->if_mtu) {
				error = EMSGSIZE;
				goto bad;
			}
			m->m_flags |= M_BCAST;
		} else {
			m->m_flags &= ~M_BCAST;
		}
	}
	// A forwarded packet keeps its identification, and so do re-entering fragments, which must
	// share one value to be reassembled. A TSO packet reserves one value per segment: 4000 payload
	// bytes with segsz 1460 take (4000 + 1459) / 1460 = 3.
	if ((flags & (IP_FORWARDING | IP_NOIPNEWID)) == 0) {
		if (ntohs(ip->ip_len) < IP_MINFRAGSIZE)
			ip->ip_id = 0;
		else if ((m->m_pkthdr.csum_flags & M_CSUM_TSOv4) && m->m_pkthdr.segsz != 0)
			ip->ip_id = ip_newid_range(ia, (ntohs(ip->ip_len) - hlen +
			    m->m_pkthdr.segsz - 1) / m->m_pkthdr.segsz);
		else
			ip->ip_id = ip_newid(ia);
	}
	if ((flags & IP_MTUDISC) && rt != nullptr && (rt->rt_rmx.rmx_locks & RTV_MTU) == 0)
		ip->ip_off |= htons(IP_DF);
	// A packet under a policy of type ipsec leaves through the transforms
	// and comes back here marked done.
	if (ipsec4_checkpolicy != nullptr &&
	    m_tag_find(m, PACKET_TAG_IPSEC_OUT_DONE, nullptr) == nullptr) {
		int perror = 0;
		struct inpcbpolicy *pcbsp = nullptr;
		if (so != nullptr && so->so_proto->pr_domain->dom_family == AF_INET &&
		    sotoinpcb(so) != nullptr)
			pcbsp = sotoinpcb(so)->inp_sp;
		// A connected socket known to go clear is spared the lookup.
		struct secpolicy *sp = nullptr;
		const int s = splsoftnet();
		if (!ipsec_pcb_skip_ipsec(pcbsp, IPSEC_DIR_OUTBOUND))
			sp = ipsec4_checkpolicy(m, IPSEC_DIR_OUTBOUND, flags & IP_FORWARDING, &perror,
			    pcbsp);
		splx(s);
		// A NAT-traversal SA with a smaller fragment size: the clear packet
		// is cut to that size here, and each piece comes back to be sealed
		// on its own.
		const struct secasvar *sav = sp != nullptr && sp->requests != nullptr
		    ? sp->requests->sav : nullptr;
		// Each piece cut to natt_frag comes back no longer than that limit, so this test fails for
		// it and it goes on to the transforms. The limit is read before the policy is released, as
		// sav is reached through sp.
		if (sav != nullptr && sav->natt_type != 0 && sav->natt_frag < ntohs(ip->ip_len)) {
			mtu = sav->natt_frag;
			natt_refrag = true;
			KEY_FREESP(&sp);
			sp = nullptr;
		}
		if (sp != nullptr) {
			// The transforms cover the payload as it is: no sum left to fill.
			if (m->m_pkthdr.csum_flags & (M_CSUM_TCPv4 | M_CSUM_UDPv4)) {
				in_delayed_cksum(m);
				m->m_pkthdr.csum_flags &= ~(M_CSUM_TCPv4 | M_CSUM_UDPv4);
			}
			error = ipsec4_process_packet(m, sp->requests, flags, 0);
			// No SA yet: the packet waits for the key daemon's answer.
			if (error == ENOENT)
				error = 0;
			KEY_FREESP(&sp);
			goto done;
		}
		if (perror == -EINVAL) {
			// A discard policy drops the packet without telling the sender.
			m_freem(m);
			error = 0;
			goto done;
		}
		// The policy check may report errors with either sign; callers get a positive errno.
		if (perror != 0) {
			error = perror < 0 ? -perror : perror;
			goto bad;
		}
	}
	// On an error the hook has the packet already.
	if ((error = pfil_run_hooks(&inet_pfil_hook, &m, ifp, PFIL_OUT)) != 0)
		goto done;
	if (m == nullptr)
		goto done;
	// The hook may have replaced the mbuf or changed the header, so both values are read again.
	ip = mtod(m, struct ip *);
	hlen = ip_hl(ip) << 2;
	m->m_pkthdr.csum_data |= (uint32_t)hlen << 16;
	if (!((ifp->if_flags & IFF_LOOPBACK) && !ip_do_loopback_cksum))
		m->m_pkthdr.csum_flags |= M_CSUM_IPv4;
	{
		const struct sockaddr *to = (const struct sockaddr *)&dst;
		// This comes before the size test because such a packet is meant to exceed the MTU; the
		// interface or ip_tso_output does the cutting.
		if (m->m_pkthdr.csum_flags & M_CSUM_TSOv4) {
			// Segments are summed as they are cut.
			ip->ip_sum = 0;
			if (ifp->if_capenable & IFCAP_TSOv4)
				error = (*ifp->if_output)(ifp, m, to, rt);
			else
				error = ip_tso_output(ifp, m, to, rt);
			goto done;
		}
		if (ntohs(ip->ip_len) <= (int)mtu) {
			ip->ip_sum = 0;
			// sw holds the checksums that are wanted but that the interface cannot compute, which
			// leaves them to software.
			const uint32_t sw = m->m_pkthdr.csum_flags & ~(uint32_t)ifp->if_csum_flags_tx;
			if (sw & M_CSUM_IPv4) {
				ip->ip_sum = (uint16_t)in_cksum(m, hlen);
				m->m_pkthdr.csum_flags &= ~M_CSUM_IPv4;
			}
			if ((sw & (M_CSUM_TCPv4 | M_CSUM_UDPv4)) && !ip_loopback_skips_cksum(ifp, sw)) {
				in_delayed_cksum(m);
				m->m_pkthdr.csum_flags &= ~(M_CSUM_TCPv4 | M_CSUM_UDPv4);
			}
			error = (*ifp->if_output)(ifp, m, to, rt);
			goto done;
		}
		// The transport sum covers the whole payload, so it must be filled in while the packet is
		// still in one piece.
		if ((m->m_pkthdr.csum_flags & (M_CSUM_TCPv4 | M_CSUM_UDPv4)) &&
		    !ip_loopback_skips_cksum(ifp, m->m_pkthdr.csum_flags)) {
			in_delayed_cksum(m);
			m->m_pkthdr.csum_flags &= ~(M_CSUM_TCPv4 | M_CSUM_UDPv4);
		}
		if (ntohs(ip->ip_off) & IP_DF) {
			if (mtu_p != nullptr)
				*mtu_p = (int)mtu;
			ip_statinc(IP_STAT_CANTFRAG);
			error = EMSGSIZE;
			goto bad;
		}
		error = ip_fragment(m, ifp, mtu);
		if (error != 0) {
			m = nullptr;
			goto done;
		}
		// Each piece is unlinked before it is handed over, with its successor saved first since
		// the output call consumes it. After the first failure the remaining pieces are freed
		// unsent. Re-entry strips IP_RETURNMTU because no pointer is passed along.
		for (; m != nullptr;) {
			struct mbuf *next = m->m_nextpkt;
			m->m_nextpkt = nullptr;
			if (error != 0)
				m_freem(m);
			else if (natt_refrag)
				error = ip_output(m, nullptr, nullptr,
				    (flags & ~IP_RETURNMTU) | IP_RAWOUTPUT | IP_NOIPNEWID, imo, so);
			else
				error = (*ifp->if_output)(ifp, m, to, rt);
			m = next;
		}
		if (error == 0)
			ip_statinc(IP_STAT_FRAGMENTED);
	}
// Only the private route cache is released, after the last use of rt; a cache supplied by the
// caller stays filled for its next packet.
done:
	if (privro)
		rtcache_free(ro);
	return error;
// For errors found while m is still owned here. Paths that have already given the packet away must
// go to done, or it would be freed twice.
bad:
	m_freem(m);
	goto done;
}
