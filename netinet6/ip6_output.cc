// IPv6 output: extension headers from the packet options, the Jumbo
// Payload, route and interface choice, scope checks, multicast loopback,
// the path MTU and fragmentation.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/malloc.h"
#include "sys/protosw.h"
#include "sys/domain.h"
#include "sys/socketvar.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "net/if_loop.h"
#include "net/route.h"
#include "net/pfil.h"
#include "netinet6/ip6_mroute.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_var.h"
#include "netinet6/icmp6.h"
#include "netinet6/scope6_var.h"
#include "netinet6/nd6.h"
#include "netinet6/in6_pcb.h"
#include "netipsec/ipsec.h"
#include "netipsec/key.h"

#pragma weak ipsec6_check_policy
#pragma weak ipsec6_process_packet
#pragma weak _key_freesp

extern struct pfil_head inet6_pfil_hook;
extern int udp_do_loopback_cksum, tcp_do_loopback_cksum;

namespace {

// Length in bytes of an extension header: the length field counts 8-byte units beyond the first,
// so 0 gives 8 and 2 gives 24. A null header counts as 0, which lets callers add up optional
// headers without testing each.
int
ext_len(const struct ip6_ext *e)
{
	return e != nullptr ? (e->ip6e_len + 1) << 3 : 0;
}

// Puts the 40-byte header into a packet-header mbuf of its own.
int
ip6_splithdr(struct mbuf **mp)
{
	struct mbuf *m = *mp;
	// Nothing to do when the first mbuf holds no more than the header and may be written;
	// otherwise later edits would hit shared storage, or insertion after this mbuf would land
	// behind payload.
	if (m->m_len <= (int)sizeof(struct ip6_hdr) && !M_READONLY(m))
		return 0;
	struct mbuf *mh = m_gethdr(M_DONTWAIT, MT_HEADER);
	if (mh == nullptr) {
		// On failure the whole chain is gone and the caller's pointer is null, so the caller must
		// not free it again.
		m_freem(m);
		*mp = nullptr;
		return ENOBUFS;
	}
	// The packet header moves to the new mbuf and m becomes a plain data mbuf. The total length
	// stays right, because the 40 bytes only change mbufs. MH_ALIGN puts them at the end of the
	// buffer, leaving room in front for a link header.
	m_move_pkthdr(mh, m);
	MH_ALIGN(mh, sizeof(struct ip6_hdr));
	memcpy(mtod(mh, void *), mtod(m, void *), sizeof(struct ip6_hdr));
	mh->m_len = sizeof(struct ip6_hdr);
	m->m_data = (char *)m->m_data + sizeof(struct ip6_hdr);
	m->m_len -= (int)sizeof(struct ip6_hdr);
	mh->m_next = m;
	*mp = mh;
	return 0;
}

// Inserts after the header mbuf one mbuf holding the given bytes.
int
ip6_insert_after_hdr(struct mbuf *m, const void *p, int len)
{
	// Unlike ip6_splithdr, a failure here leaves the chain intact and still owned by the caller,
	// who has to free it.
	if (len > MCLBYTES)
		return ENOBUFS;
	struct mbuf *n = m_get(M_DONTWAIT, MT_DATA);
	if (n == nullptr)
		return ENOBUFS;
	if (len > (int)MLEN && m_clget(n, M_DONTWAIT) == nullptr) {
		m_free(n);
		return ENOBUFS;
	}
	memcpy(mtod(n, void *), p, (size_t)len);
	n->m_len = len;
	n->m_next = m->m_next;
	m->m_next = n;
	// Only the packet length grows; m->m_len still covers just the IPv6 header, as the new bytes
	// sit in n.
	m->m_pkthdr.len += len;
	return 0;
}

// Stores v in network byte order one byte at a time, so p needs no alignment: 65544 becomes 00 01
// 00 08.
void
put32(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)(v >> 24);
	p[1] = (uint8_t)(v >> 16);
	p[2] = (uint8_t)(v >> 8);
	p[3] = (uint8_t)v;
}

// Last step for a whole packet or a single fragment: adds its length to the byte count of the
// source address, if that address is on ifp, then passes it to neighbour discovery. The count
// comes first because m is given away by the call.
int
ip6_send1(struct ifnet *ifp, struct ifnet *origifp, struct mbuf *m,
    const struct sockaddr_in6 *dst, struct rtentry *rt)
{
	const struct ip6_hdr *ip6 = mtod(m, const struct ip6_hdr *);
	struct in6_ifaddr *ia = in6_ifawithifp(ifp, &ip6->ip6_src);
	if (ia != nullptr)
		ia->ia_ifa.ifa_data[1] += (uint64_t)m->m_pkthdr.len;
	return nd6_output(ifp, origifp, m, dst, rt);
}

} // namespace

// Delivers a copy of an outgoing multicast packet back to this host; m itself is left for the
// caller to send. Failure to get memory just means no local copy, and no error is reported.
void
ip6_mloopback(struct ifnet *ifp, struct mbuf *m, const struct sockaddr_in6 *dst)
{
	struct mbuf *copy = m_copypacket(m, M_DONTWAIT);
	if (copy == nullptr)
		return;
	// The copy may share external storage with m. Clearing the zones below writes to the header,
	// so it is first pulled into storage of the copy's own; otherwise m would lose its zones too.
	if ((copy->m_flags & M_EXT) || copy->m_len < (int)sizeof(struct ip6_hdr)) {
		copy = m_copyup(copy, sizeof(struct ip6_hdr), max_linkhdr);
		if (copy == nullptr)
			return;
	}
	struct ip6_hdr *ip6 = mtod(copy, struct ip6_hdr *);
	in6_clearscope(&ip6->ip6_src);
	in6_clearscope(&ip6->ip6_dst);
	looutput(ifp, copy, (const struct sockaddr *)dst, nullptr);
}

// Room for n bytes in front; the packet length grows with it.
struct mbuf *
ip6_prepend(struct mbuf *m, int n)
{
	// Free space before the data is used by moving the data pointer back; only without it is
	// another mbuf linked in front. When that fails, m_prepend has freed the chain, so the caller
	// must drop its old pointer.
	if (M_LEADINGSPACE(m) >= n) {
		m->m_data = (char *)m->m_data - n;
		m->m_len += n;
	} else if ((m = m_prepend(m, n, M_DONTWAIT)) == nullptr)
		return nullptr;
	m->m_pkthdr.len += n;
	return m;
}

// Finds the path MTU for dst. A separate ro_pmtu is looked up by address, which matters when a
// routing header makes ro lead to an intermediate hop; with the same cache in both arguments, the
// route already in ro serves. With neither a route nor an interface it returns EHOSTUNREACH and
// leaves *mtup unset.
int
ip6_getpmtu(struct route_cache *ro_pmtu, struct route_cache *ro, struct ifnet *ifp,
    const struct in6_addr *dst, u_long *mtup, int *alwaysfragp)
{
	struct rtentry *rt = nullptr;
	int alwaysfrag = 0;
	if (ro_pmtu != nullptr && ro_pmtu != ro && rt_gettable(AF_INET6) != nullptr) {
		struct sockaddr_in6 sa;
		sockaddr_in6_init(&sa, dst, 0, 0, 0);
		int hit;
		rt = rtcache_lookup2(ro_pmtu, (const struct sockaddr *)&sa, 1, &hit);
	} else if (ro != nullptr)
		rt = rtcache_validate(ro);
	u_long mtu;
	if (rt != nullptr) {
		if (ifp == nullptr)
			ifp = rt->rt_ifp;
		const u_long ifmtu = in6_linkmtu(ifp);
		mtu = rt->rt_rmx.rmx_mtu;
		// Zero means the route has no value of its own, so the link's is used.
		if (mtu == 0)
			mtu = ifmtu;
		else if (mtu < IPV6_MMTU) {
			// A path below the IPv6 minimum of 1280 does not shrink packets further; instead each
			// must carry a fragment header. A route value of 1000 yields mtu 1280 with alwaysfrag
			// set.
			alwaysfrag = 1;
			mtu = IPV6_MMTU;
		} else if (mtu > ifmtu) {
			// A route can't carry more than its link: 9000 on a 1500-byte link becomes 1500, and
			// the route is corrected too unless its value is locked.
			mtu = ifmtu;
			if ((rt->rt_rmx.rmx_locks & 0x1) == 0)
				rt->rt_rmx.rmx_mtu = mtu;
		}
	} else if (ifp != nullptr)
		mtu = in6_linkmtu(ifp);
	else
		return EHOSTUNREACH;
	*mtup = mtu;
	if (alwaysfragp != nullptr)
		*alwaysfragp = alwaysfrag;
	return 0;
}

// Sends one packet and takes ownership of m whatever the result. The order is: policy lookup,
// extension headers, header fields, IPsec if a policy applies, route and scope checks, multicast
// copies, MTU, hooks, then whole or fragmented transmission. Addresses carry embedded zones until
// just before the hooks. A null ro is replaced by a local cache that is released at the end.
int
ip6_output(struct mbuf *m, struct ip6_packet_opts *opt, struct route_cache *ro, int flags,
    struct ip6_mcast_opts *im6o, struct socket *so, struct ifnet **ifpp)
{
	// The policy is asked of the packet as the caller gave it, before
	// extension headers and the routing header's first hop go in.
	struct secpolicy *sp = nullptr;
	// The symbol is weak and thus null when IPsec is not linked in. sp then stays null, which
	// skips the transform step and the release at the end.
	if (ipsec6_check_policy != nullptr) {
		struct inpcbpolicy *pcbsp = nullptr;
		// The family is tested first, because the control block may be read as an IPv6 one only
		// for an IPv6 socket.
		if (so != nullptr && so->so_proto->pr_domain->dom_family == AF_INET6 &&
		    sotoin6pcb(so) != nullptr)
			pcbsp = sotoin6pcb(so)->in6p_sp;
		int needipsec = 0, perror = 0;
		sp = ipsec6_check_policy(m, pcbsp, flags, &needipsec, &perror);
		if (perror != 0) {
			m_freem(m);
			// A discard policy drops the packet without telling the sender.
			return perror == -EINVAL ? 0 : (perror < 0 ? -perror : perror);
		}
	}
	struct route_cache ip6route;
	memset(&ip6route, 0, sizeof(ip6route));
	if (ro == nullptr)
		ro = &ip6route;
	int error = 0;
	struct ifnet *ifp = nullptr, *origifp = nullptr;
	struct rtentry *rt = nullptr;
	u_long mtu = 0;
	int alwaysfrag = 0;
	struct sockaddr_in6 dst;
	// The low half keeps what the transport stored; the upper half is the header length ahead of
	// the transport, 40 for now, and is set again once extension headers are in.
	m->m_pkthdr.csum_data = (m->m_pkthdr.csum_data & 0xffff) | (40u << 16);
	struct ip6_ext *hbh = opt != nullptr ? opt->ip6po_hbh : nullptr;
	struct ip6_ext *dest1 = opt != nullptr ? opt->ip6po_dest1 : nullptr;
	struct ip6_rthdr *rh = opt != nullptr ? opt->ip6po_rthdr : nullptr;
	struct ip6_ext *dest2 = opt != nullptr ? opt->ip6po_dest2 : nullptr;
	// A first Destination Options header goes out only before a Routing header.
	if (rh == nullptr)
		dest1 = nullptr;
	const int exthlen = ext_len(hbh) + ext_len(dest1) + ext_len((struct ip6_ext *)rh) +
	    ext_len(dest2);
	// The second Destination Options header is left out, since it travels in the fragmentable
	// part. With Hop-by-Hop 8, Routing 24 and second options 8, exthlen is 40 and unfraglen 32.
	const int unfraglen = ext_len(hbh) + ext_len(dest1) + ext_len((struct ip6_ext *)rh);
	struct in6_addr finaldst;
	struct ip6_hdr *ip6 = mtod(m, struct ip6_hdr *);
	// Kept aside because a routing header replaces the address in the packet. It fills the last
	// slot of the hop list and decides later whether the final target is multicast.
	finaldst = ip6->ip6_dst;
	const uint32_t paylen = (uint32_t)m->m_pkthdr.len - sizeof(struct ip6_hdr) + (uint32_t)exthlen;
	bool jumbo = paylen > IPV6_MAXPACKET;
	if (exthlen != 0 || jumbo) {
		if ((error = ip6_splithdr(&m)) != 0)
			goto done;
		ip6 = mtod(m, struct ip6_hdr *);
		// One block, chained in wire order: Hop-by-Hop (with the jumbo
		// option), first Destination Options, Routing, second Destination
		// Options; each takes the next-header byte of what precedes it.
		// Built in kernel memory: kernel stacks are small.
		const size_t blksz = 2048 + 16;
		// Two areas in one allocation: the first collects the finished chain, the second is
		// scratch space for editing the Hop-by-Hop header, so that the caller's options stay
		// unchanged.
		uint8_t *blk = (uint8_t *)malloc(2 * blksz, M_TEMP, M_NOWAIT);
		if (blk == nullptr) {
			m_freem(m);
			error = ENOBUFS;
			goto done;
		}
		uint8_t *h = blk + blksz;
		int n = 0;
		// Points at the next-header byte still to be filled, first the one in the IPv6 header. The
		// original protocol is saved in upper and goes into the last extension header.
		uint8_t *prevnxt = &ip6->ip6_nxt;
		uint8_t upper = ip6->ip6_nxt;
		auto add = [&](const void *h, int len, uint8_t type) {
			*prevnxt = type;
			memcpy(blk + n, h, (size_t)len);
			prevnxt = &blk[n];
			n += len;
		};
		const int hbhlen = ext_len(hbh) + (jumbo ? 8 : 0);
		// Checked before anything is copied, since the copies below have no bounds of their own.
		if (hbhlen + ext_len(dest1) + ext_len((struct ip6_ext *)rh) + ext_len(dest2) >
		    (int)blksz - 16) {
			free(blk, M_TEMP);
			m_freem(m);
			error = ENOBUFS;
			goto done;
		}
		if (hbh != nullptr || jumbo) {
			int hl = ext_len(hbh);
			if (hbh != nullptr)
				memcpy(h, hbh, (size_t)hl);
			else {
				h[1] = 0;
				hl = 2;	// the option fills the rest of 8 bytes
			}
			if (jumbo) {
				// Two bytes of padding plus the 6-byte jumbo option make exactly one more 8-byte
				// unit, hence the length field goes up by one. Without a caller's header, 2 header
				// bytes plus 6 option bytes are 8, and the length field stays 0.
				if (hbh != nullptr) {
					h[hl++] = IP6OPT_PADN;
					h[hl++] = 0;
					h[1]++;
				}
				h[hl++] = IP6OPT_JUMBO;
				h[hl++] = 4;
				// The jumbo length must include the 8 bytes this option adds, which paylen does
				// not yet count: a payload of 65536 is written as 65544.
				put32(h + hl, paylen + 8);
				hl += 4;
			}
			add(h, hl, IPPROTO_HOPOPTS);
		}
		if (dest1 != nullptr)
			add(dest1, ext_len(dest1), IPPROTO_DSTOPTS);
		if (rh != nullptr)
			add(rh, ext_len((struct ip6_ext *)rh), IPPROTO_ROUTING);
		if (dest2 != nullptr)
			add(dest2, ext_len(dest2), IPPROTO_DSTOPTS);
		*prevnxt = upper;
		error = ip6_insert_after_hdr(m, blk, n);
		free(blk, M_TEMP);
		if (error != 0) {
			m_freem(m);
			goto done;
		}
		if (rh != nullptr) {
			if (rh->ip6r_type != 0) {
				m_freem(m);
				error = EINVAL;
				goto done;
			}
			// The first listed hop becomes the destination; the final
			// destination moves to the end of the list.
			uint8_t *w = mtod(m->m_next, uint8_t *) + hbhlen + ext_len(dest1);
			struct ip6_rthdr *wrh = (struct ip6_rthdr *)w;
			// Each address takes two 8-byte units, so half the length field is the number of
			// addresses. With hops A, B and final destination D, segs is 2: the packet goes to A
			// and the list becomes B, D.
			const int segs = wrh->ip6r_segleft;
			struct in6_addr *addrs = (struct in6_addr *)(w + 8);
			if (segs > 0 && segs <= wrh->ip6r_len / 2) {
				struct sockaddr_in6 first;
				sockaddr_in6_init(&first, &addrs[0], 0, 0, 0);
				if ((error = sa6_embedscope(&first, ip6_use_defzone)) != 0) {
					m_freem(m);
					goto done;
				}
				ip6->ip6_dst = first.sin6_addr;
				for (int i = 0; i < segs - 1; i++)
					addrs[i] = addrs[i + 1];
				addrs[segs - 1] = finaldst;
				// The zone embedded in the address has meaning only inside this node and must not
				// appear in the routing header on the wire.
				in6_clearscope(&addrs[segs - 1]);
			}
		}
	}
	ip6 = mtod(m, struct ip6_hdr *);
	if (jumbo) {
		// Zero tells receivers to take the length from the jumbo option, and it also bars the
		// packet from fragmentation further down.
		ip6->ip6_plen = 0;
	} else
		ip6->ip6_plen = htons((uint16_t)(m->m_pkthdr.len - (int)sizeof(struct ip6_hdr)));
	m->m_pkthdr.csum_data = (m->m_pkthdr.csum_data & 0xffff) | ((40u + (uint32_t)exthlen) << 16);
	// An unspecified source passes only if the caller asked for it with IPV6_UNSPECSRC; a
	// multicast address is never valid as a source.
	if ((in6_is_unspecified(&ip6->ip6_src) && (flags & IPV6_UNSPECSRC) == 0) ||
	    in6_is_multicast(&ip6->ip6_src)) {
		ip6_statinc(IP6_STAT_BADSCOPE);
		error = EOPNOTSUPP;
		goto bad;
	}
	ip6_statinc(IP6_STAT_LOCALOUT);
	if (opt != nullptr && opt->ip6po_tclass >= 0) {
		uint32_t flow = ntohl(ip6->ip6_flow);
		// The upper six bits and the lower two are filled independently, each only if still zero
		// in the header. With tclass 0xb9 and a flow word already holding 0x00200000, the first
		// part adds 0x0b800000 and the second is left alone.
		if ((flow & 0x0fc00000) == 0)
			flow |= ((uint32_t)opt->ip6po_tclass & 0xfc) << 20;
		if ((flow & 0x00300000) == 0)
			flow |= ((uint32_t)opt->ip6po_tclass & 0x03) << 20;
		ip6->ip6_flow = htonl(flow);
	}
	// A hop limit of -1 means not given. Multicast then takes the socket's or the system's
	// default, while unicast keeps the value already in the header.
	if (opt != nullptr && opt->ip6po_hlim != -1)
		ip6->ip6_hlim = (uint8_t)opt->ip6po_hlim;
	else if (in6_is_multicast(&ip6->ip6_dst))
		ip6->ip6_hlim = im6o != nullptr ? im6o->im6o_multicast_hlim : (uint8_t)ip6_defmcasthlim;
	if (sp != nullptr) {
		// The transforms cover the payload as it is: no sum left to fill.
		if (m->m_pkthdr.csum_flags & (M_CSUM_TCPv6 | M_CSUM_UDPv6)) {
			in6_delayed_cksum(m);
			m->m_pkthdr.csum_flags &= ~(M_CSUM_TCPv6 | M_CSUM_UDPv6);
		}
		const int s = splsoftnet();
		error = ipsec6_process_packet(m, sp->requests);
		splx(s);
		// Route selection has not run yet, so the local cache holds nothing and returning here,
		// past the cleanup at done, loses nothing. m belongs to the IPsec code by now.
		KEY_FREESP(&sp);
		// No SA yet: the packet waits for the key daemon's answer.
		return error == ENOENT ? 0 : error;
	}
	{
		struct sockaddr_in6 d;
		sockaddr_in6_init(&d, &ip6->ip6_dst, 0, 0, 0);
		// Groups are not cloned into host routes.
		error = in6_selectroute(&d, opt, im6o, ro, &ifp, &rt,
		    in6_is_multicast(&ip6->ip6_dst) ? 0 : 1);
	}
	// An interface can be chosen without a route. The destination is still put into the cache,
	// because ip6_getpmtu validates it below.
	if (error == 0 && rt == nullptr && ifp != nullptr && ro != nullptr) {
		struct sockaddr_in6 d;
		sockaddr_in6_init(&d, &ip6->ip6_dst, 0, 0, 0);
		error = rtcache_setdst(ro, (const struct sockaddr *)&d);
	}
	if (error != 0) {
		in6_ifstat_inc(ifp, IFS6_OUT_DISCARD);
		goto bad;
	}
	if ((flags & IPV6_FORWARDING) == 0)
		in6_ifstat_inc(ifp, IFS6_OUT_REQUEST);
	if (rt != nullptr) {
		rt->rt_use++;
		// For traffic to one of the node's own addresses, ifp is loopback while origifp is the
		// interface that owns the address; the scope check below and the output routine use the
		// latter.
		origifp = rt->rt_ifa != nullptr ? rt->rt_ifa->ifa_ifp : ifp;
	} else
		origifp = ifp;
	// ::1 lives on the loopback interface alone: a packet from it that
	// loops back to another interface's address would be refused there.
	if ((ifp->if_flags & IFF_LOOPBACK) && in6_is_loopback(&ip6->ip6_src))
		origifp = ifp;
	// A scoped address must belong to the zone of the interface it leaves by.
	{
		// Loopback carries every zone of the node.
		const bool lo = (ifp->if_flags & IFF_LOOPBACK) != 0;
		const uint32_t sz = in6_getscopezone(&ip6->ip6_src);
		const uint32_t dz = in6_getscopezone(&ip6->ip6_dst);
		// Zone 0 means the address is not tied to an interface and passes. An address in zone 2
		// leaving by interface 3 is refused.
		if (!lo && ((sz != 0 && sz != origifp->if_index) || (dz != 0 && dz != origifp->if_index))) {
			ip6_statinc(IP6_STAT_BADSCOPE);
			in6_ifstat_inc(origifp, IFS6_OUT_DISCARD);
			error = EHOSTUNREACH;
			goto bad;
		}
	}
	// dst is the next hop handed to the link layer: the destination itself unless an explicit next
	// hop or, failing that, a gateway route overrides it. Groups are always sent to directly.
	sockaddr_in6_init(&dst, &ip6->ip6_dst, 0, 0, 0);
	if (rt != nullptr && !in6_is_multicast(&ip6->ip6_dst)) {
		if (opt != nullptr && opt->ip6po_nexthop != nullptr &&
		    rtcache_validate(&opt->ip6po_nextroute) != nullptr)
			memcpy(&dst, opt->ip6po_nexthop, sizeof(dst));
		else if ((rt->rt_flags & RTF_GATEWAY) && rt->rt_gateway != nullptr &&
			 rt->rt_gateway->sa_family == AF_INET6)
			memcpy(&dst, rt->rt_gateway, sizeof(dst));
	}
	if (!in6_is_multicast(&ip6->ip6_dst))
		m->m_flags &= ~(M_BCAST | M_MCAST);
	else {
		m->m_flags |= M_MCAST;
		in6_ifstat_inc(ifp, IFS6_OUT_MCAST);
		if ((ifp->if_flags & IFF_MULTICAST) == 0) {
			ip6_statinc(IP6_STAT_NOROUTE);
			in6_ifstat_inc(ifp, IFS6_OUT_DISCARD);
			error = ENETUNREACH;
			goto bad;
		}
		// A group the sender named without its zone is the one of the
		// interface it leaves by.
		struct in6_addr group = ip6->ip6_dst;
		if (in6_getscopezone(&group) == 0)
			(void)in6_setscope(&group, ifp, nullptr);
		const bool joined = in6_lookup_multi(&group, ifp) != nullptr;
		if (joined && (im6o == nullptr || im6o->im6o_multicast_loop))
			ip6_mloopback(ifp, m, &dst);
		// Packets this node sends to a group go to the multicast router
		// too (not those it forwards).
		if (ip6_mrouter != nullptr && (flags & IPV6_FORWARDING) == 0 &&
		    ip6_mforward(ip6, ifp, m) != 0) {
			// A nonzero result means the packet must not be sent, and it is still ours to free.
			// error is 0 here, so the caller sees success.
			m_freem(m);
			goto done;
		}
		// These packets must not leave the node. Any local copy was made above, so dropping the
		// original counts as success.
		if (ip6->ip6_hlim == 0 || (ifp->if_flags & IFF_LOOPBACK) ||
		    in6_mc_scope(&ip6->ip6_dst) == IPV6_ADDR_SCOPE_INTFACELOCAL) {
			m_freem(m);
			goto done;
		}
	}
	if (ifpp != nullptr)
		*ifpp = ifp;
	error = ip6_getpmtu(ro, ro, ifp, &finaldst, &mtu, &alwaysfrag);
	if (error != 0)
		goto bad;
	// Multicast defaults to the minimum MTU, as one route value can't speak for all receivers; an
	// ip6po_minmtu of 0 turns that off and 1 forces the minimum for unicast as well. On a
	// 1500-byte link a group packet without options gets 1280.
	if (mtu > IPV6_MMTU &&
	    ((flags & IPV6_MINMTU) || (opt != nullptr && opt->ip6po_minmtu == 1) ||
		(in6_is_multicast(&finaldst) && (opt == nullptr || opt->ip6po_minmtu != 0))))
		mtu = IPV6_MMTU;
	// Routing, scope checks and group lookups are done with the zones, so they can go now; the
	// hooks and the wire see plain addresses.
	in6_clearscope(&ip6->ip6_src);
	in6_clearscope(&ip6->ip6_dst);
	if (ip6->ip6_nxt == IPPROTO_HOPOPTS) {
		uint32_t dummy1 = 0, dummy2 = ~0u;
		int off;
		// A nonzero result means the packet was consumed, hence m is cleared so that bad does not
		// free it twice. On success the chain may have changed, so ip6 is read again.
		if (ip6_hopopts_input(&dummy1, &dummy2, &m, &off) != 0) {
			m = nullptr;
			error = EINVAL;
			goto bad;
		}
		ip6 = mtod(m, struct ip6_hdr *);
	}
	if ((error = pfil_run_hooks(&inet6_pfil_hook, &m, ifp, PFIL_OUT)) != 0)
		goto bad;
	// A hook may keep the packet and still report success; there is nothing left to send then.
	if (m == nullptr)
		goto done;
	ip6 = mtod(m, struct ip6_hdr *);
	{
		const int tlen = m->m_pkthdr.len;
		const bool tso = (m->m_pkthdr.csum_flags & M_CSUM_TSOv6) != 0;
		bool dofrag;
		if (opt != nullptr && (opt->ip6po_flags & IP6PO_DONTFRAG)) {
			// The path demands a fragment header and the caller forbids one, so the packet can't
			// be sent.
			if (alwaysfrag) {
				error = EMSGSIZE;
				goto bad;
			}
			// The limit here is the link MTU and not the path's: a packet that fits the link goes
			// out whole even if the path is narrower. One that does not is refused, after the path
			// MTU has been reported to the sockets concerned.
			if (!tso && (u_long)tlen > in6_linkmtu(ifp)) {
				uint32_t m32 = (uint32_t)mtu;
				struct sockaddr_in6 pd;
				sockaddr_in6_init(&pd, &finaldst, 0, 0, 0);
				struct icmp6_notify_args na;
				memset(&na, 0, sizeof(na));
				na.ip6c_finaldst = &pd.sin6_addr;
				na.ip6c_cmdarg = &m32;
				pfctlinput2(PRC_MSGSIZE, (const struct sockaddr *)&pd, &na);
				error = EMSGSIZE;
				goto bad;
			}
			dofrag = false;
		} else {
			if (alwaysfrag && tso) {
				error = EINVAL;
				goto bad;
			}
			// A TSO packet may exceed the MTU, because it is cut into segments later and not into
			// fragments.
			dofrag = alwaysfrag || (!tso && (u_long)tlen > mtu);
		}
		if (!dofrag) {
			// A checksum the interface does not offload is made here;
			// loopback carries it as it is unless its transport asks
			// for checksums there (input then verifies them).
			const uint32_t sw = m->m_pkthdr.csum_flags & ~(uint32_t)ifp->if_csum_flags_tx;
			if ((sw & (M_CSUM_TCPv6 | M_CSUM_UDPv6)) &&
			    ((ifp->if_flags & IFF_LOOPBACK) == 0 ||
				((sw & M_CSUM_TCPv6) ? tcp_do_loopback_cksum : udp_do_loopback_cksum))) {
				in6_delayed_cksum(m);
				m->m_pkthdr.csum_flags &= ~(M_CSUM_TCPv6 | M_CSUM_UDPv6);
			}
			// The interface can't segment, so it is done in software. This branch bypasses
			// ip6_send1, so the address's byte count is kept here.
			if (tso && (ifp->if_capenable & IFCAP_TSOv6) == 0) {
				struct in6_ifaddr *ia = in6_ifawithifp(ifp, &ip6->ip6_src);
				if (ia != nullptr)
					ia->ia_ifa.ifa_data[1] += (uint64_t)m->m_pkthdr.len;
				error = ip6_tso_output(ifp, origifp, m, &dst, rt);
			} else
				error = ip6_send1(ifp, origifp, m, &dst, rt);
			m = nullptr;
			goto done;
		}
		if (mtu < IPV6_MMTU || ip6->ip6_plen == 0) {
			in6_ifstat_inc(ifp, IFS6_OUT_FRAGFAIL);
			error = EMSGSIZE;
			goto bad;
		}
		// Keeps each fragment's payload length within its 16-bit field.
		if (mtu > IPV6_MAXPACKET)
			mtu = IPV6_MAXPACKET;
		const int hlen = (int)sizeof(struct ip6_hdr) + unfraglen;
		// Data per fragment, rounded down to a multiple of 8 because offsets count 8-byte units:
		// 1500 - 40 - 8 = 1452 becomes 1448.
		const int len = (int)((mtu - (u_long)hlen - sizeof(struct ip6_frag)) & ~7u);
		// Also catches headers longer than the MTU: with mtu 1280 and hlen 2088, the unsigned
		// difference wraps and turns into -816 as an int.
		if (len < 8) {
			in6_ifstat_inc(ifp, IFS6_OUT_FRAGFAIL);
			error = EMSGSIZE;
			goto bad;
		}
		// One identification is shared by all fragments of the packet, which is how the receiver
		// matches them.
		const uint32_t id = htonl(ip6_randomid());
		// The next-header byte that names what follows the unfragmentable
		// part; the inserted headers lie in mbufs of their own.
		int nxtat = (int)offsetof(struct ip6_hdr, ip6_nxt);
		// Ends with nxtat at the last unfragmentable header. With Hop-by-Hop 8 and Routing 24,
		// hlen is 72 and at goes 40, 48, 72, leaving nxtat at 48. Without such headers the loop
		// does not run and the byte in the IPv6 header is used.
		for (int at = (int)sizeof(struct ip6_hdr); at < hlen;) {
			uint8_t e[2];
			m_copydata(m, at, 2, e);
			nxtat = at;
			at += (e[1] + 1) << 3;
		}
		uint8_t savednxt;
		// The old value goes into each fragment header. Changing it once in m is enough, since the
		// copies of the first hlen bytes then all name the fragment header.
		m_copydata(m, nxtat, 1, &savednxt);
		const uint8_t fragnxt = IPPROTO_FRAGMENT;
		m_copyback(m, nxtat, 1, &fragnxt);
		// The checksum covers the entire payload, so it has to be filled in before the data is cut
		// up.
		if (m->m_pkthdr.csum_flags & (M_CSUM_TCPv6 | M_CSUM_UDPv6)) {
			in6_delayed_cksum(m);
			m->m_pkthdr.csum_flags &= ~(M_CSUM_TCPv6 | M_CSUM_UDPv6);
		}
		struct mbuf *frags = nullptr, *lastf = nullptr;
		// With tlen 3040, hlen 40 and len 1448, off takes 40, 1488 and 2936, giving pieces of
		// 1448, 1448 and 104 bytes at offsets 0, 1448 and 2896.
		for (int off = hlen; off < tlen; off += len) {
			struct mbuf *f = m_gethdr(M_DONTWAIT, MT_HEADER);
			if (f == nullptr) {
				ip6_statinc(IP6_STAT_ODROPPED);
				error = ENOBUFS;
				break;
			}
			// Linked in before it is filled, so that a failure further down still leaves it on the
			// list for the final loop to free.
			if (lastf != nullptr)
				lastf->m_nextpkt = f;
			else
				frags = f;
			lastf = f;
			f->m_flags = (m->m_flags & 0x7ff6) | M_PKTHDR;
			f->m_pkthdr.rcvif = nullptr;
			const int flen = off + len >= tlen ? tlen - off : len;
			// The unfragmentable part, then the fragment header; long
			// extension headers need a cluster.
			if (hlen + 8 > (int)MHLEN - max_linkhdr &&
			    (hlen + 8 > (int)MCLBYTES - max_linkhdr || m_clget(f, M_DONTWAIT) == nullptr)) {
				ip6_statinc(IP6_STAT_ODROPPED);
				error = ENOBUFS;
				break;
			}
			f->m_data = (char *)f->m_data + max_linkhdr;
			m_copydata(m, 0, hlen, mtod(f, void *));
			struct ip6_frag *fh = (struct ip6_frag *)(mtod(f, char *) + hlen);
			fh->ip6f_nxt = savednxt;
			fh->ip6f_reserved = 0;
			// The byte offset is a multiple of 8, so it fits the field unshifted and leaves the
			// low bits free for the more-fragments flag.
			fh->ip6f_offlg = htons((uint16_t)((off - hlen) & IP6F_OFF_MASK));
			if (off + len < tlen)
				fh->ip6f_offlg |= htons(IP6F_MORE_FRAG);
			fh->ip6f_ident = id;
			f->m_len = hlen + 8;
			struct mbuf *data = m_copym(m, off, flen, M_DONTWAIT);
			if (data == nullptr) {
				ip6_statinc(IP6_STAT_ODROPPED);
				error = ENOBUFS;
				break;
			}
			f->m_next = data;
			f->m_pkthdr.len = hlen + 8 + flen;
			struct ip6_hdr *fip = mtod(f, struct ip6_hdr *);
			fip->ip6_plen = htons((uint16_t)(flen + unfraglen + 8));
			ip6_statinc(IP6_STAT_OFRAGMENTS);
			in6_ifstat_inc(ifp, IFS6_OUT_FRAGCREAT);
		}
		in6_ifstat_inc(ifp, IFS6_OUT_FRAGOK);
		m_freem(m);
		m = nullptr;
		// Nothing is sent until all fragments exist. After a failure in building or sending, the
		// remaining ones are freed, as the receiver could not reassemble the packet. The link is
		// read first because sending gives f away.
		for (struct mbuf *f = frags; f != nullptr;) {
			struct mbuf *next = (struct mbuf *)f->m_nextpkt;
			f->m_nextpkt = nullptr;
			if (error == 0)
				error = ip6_send1(ifp, origifp, f, &dst, rt);
			else
				m_freem(f);
			f = next;
		}
		if (error == 0)
			ip6_statinc(IP6_STAT_FRAGMENTED);
	}
done:
	// Does not touch m: whoever jumps here has already sent, freed or lost it. Paths that still
	// own the packet go through bad, which frees it and comes back.
	if (sp != nullptr)
		KEY_FREESP(&sp);
	if (ro == &ip6route)
		rtcache_free(&ip6route);
	return error;
bad:
	if (m != nullptr)
		m_freem(m);
	goto done;
}
