// IPv6 input: the input queue, header checks, scopes, the decision
// between local delivery, multicast and forwarding, Hop-by-Hop options
// with the Jumbo Payload, the header walk, and the helpers for header
// chains and ancillary data.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/protosw.h"
#include "sys/socketvar.h"
#include "sys/time.h"
#include "sys/syslog.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "net/route.h"
#include "net/pfil.h"
#include "netinet6/ip6_mroute.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/ip6_var.h"
#include "netinet6/nd6.h"
#include "netinet6/icmp6.h"
#include "netinet6/scope6_var.h"
#include "netinet/ip.h"
#include "netipsec/ipsec.h"
#include "sys/intr.h"
#include "net/if_loop.h"
#include "net/if_faith.h"

// Only kernels with the faith interface have the prefix test.
#pragma weak faithprefix
#pragma weak ipsec_tag_in_reject

bool
ip6_faithprefix(const struct in6_addr *a)
{
	// The weak symbol's address is null in kernels that lack the test, so it has to be checked
	// before the call; the answer is then false.
	return faithprefix != nullptr && faithprefix(a);
}

extern struct pfil_head inet6_pfil_hook;


void
ip6intr(void *)
{
	mutex_enter(softnet_lock);
	for (;;) {
		// The queue is filled at interrupt level, so only the dequeue runs at splvm; the packet
		// itself is handled at the old level.
		const int s = splvm();
		struct mbuf *m = IF_DEQUEUE(&ip6intrq);
		splx(s);
		if (m == nullptr)
			break;
		struct ifnet *rcvif = m->m_pkthdr.rcvif;
		const struct nd6_ifdata *nd = rcvif != nullptr ? nd6_ifinfo(rcvif) : nullptr;
		if (nd != nullptr && (nd->nd_flags & NDIF_DISABLED)) {
			m_freem(m);
			continue;
		}
		ip6_input(m);
	}
	mutex_exit(softnet_lock);
}

namespace {

// The all-nodes groups are no exception: attachment joins them.
bool
in6_group_joined(struct ifnet *ifp, const struct in6_addr *a)
{
	return ifp != nullptr && in6_lookup_multi(a, ifp) != nullptr;
}

// The first record made for a packet stays. Without memory for the tag the packet simply goes on
// unrecorded, so readers must accept a null result from ip6_getdstifaddr.
void
ip6_dstaddr_record(struct mbuf *m, struct in6_ifaddr *ia)
{
	if (ip6_findaux(m) != nullptr)
		return;
	struct ip6_dstaddr_tag *d = ip6_addaux(m);
	if (d == nullptr)
		return;
	d->ip6a_src = ia->ia_addr.sin6_addr;
	d->ip6a_scope_id = in6_addrscope_zone(&ia->ia_addr.sin6_addr, ia->ia_ifa.ifa_ifp);
	d->ip6a_flags = ia->ia6_flags;
}

} // namespace

// Takes ownership of m: each path ends in a free, a handler, ip6_forward or an ICMPv6 error. The
// order matters: filter hooks run before the address checks because they may rewrite the header,
// scopes are set before any address or route lookup, and Hop-by-Hop options are read before the
// length checks because a Jumbo Payload supplies the real length.
void
ip6_input(struct mbuf *m)
{
	ip6_delaux(m);
	struct ifnet *rcvif = m->m_pkthdr.rcvif;
	if (m->m_flags & M_EXT)
		ip6_statinc(m->m_next != nullptr ? IP6_STAT_MEXT2M : IP6_STAT_MEXT1);
	else if (m->m_next == nullptr)
		ip6_statinc(IP6_STAT_M1);
	else {
		struct ifnet *cif = (m->m_flags & M_LOOP) ? in6_loopifp() : rcvif;
		const u_int idx = cif != nullptr ? cif->if_index : 0;
		ip6_statinc(IP6_STAT_M2M + (idx < 32 ? idx : 0));
	}
	in6_ifstat_inc(rcvif, IFS6_IN_RECEIVE);
	ip6_statinc(IP6_STAT_TOTAL);
	// The header is read as 32-bit words, so a misaligned one is copied to an aligned place with
	// room for a link header in front. The room is rounded up to four bytes: a max_linkhdr of 14
	// gives 16.
	if (((uintptr_t)(char *)m->m_data & 3) != 0) {
		m = m_copyup(m, sizeof(struct ip6_hdr), (max_linkhdr + 3) & ~3);
		if (m == nullptr) {
			ip6_statinc(IP6_STAT_TOOSMALL);
			in6_ifstat_inc(rcvif, IFS6_IN_HDRERR);
			return;
		}
	} else if (m->m_len < (int)sizeof(struct ip6_hdr) &&
		   (m = m_pullup(m, sizeof(struct ip6_hdr))) == nullptr) {
		ip6_statinc(IP6_STAT_TOOSMALL);
		in6_ifstat_inc(rcvif, IFS6_IN_HDRERR);
		return;
	}
	struct ip6_hdr *ip6 = mtod(m, struct ip6_hdr *);
	if ((ip6_vfc(ip6) & IPV6_VERSION_MASK) != IPV6_VERSION) {
		ip6_statinc(IP6_STAT_BADVERS);
		in6_ifstat_inc(rcvif, IFS6_IN_HDRERR);
		m_freem(m);
		return;
	}
	// Set ahead of the hooks, so that one of them can clear it; ip6_forward records a flow only
	// while it is still set.
	m->m_flags |= M_CANFASTFWD;
	const struct in6_addr odst = ip6->ip6_dst;
	if (pfil_run_hooks(&inet6_pfil_hook, &m, rcvif, PFIL_IN) != 0 || m == nullptr)
		return;
	ip6 = mtod(m, struct ip6_hdr *);
	// True when a hook has changed the destination. ip6_forward then drops its cached route and
	// sends no redirect.
	const bool srcrt = !in6_equal(&odst, &ip6->ip6_dst);
	ip6_statinc(IP6_STAT_NXTHIST + ip6->ip6_nxt);
	if (in6_is_multicast(&ip6->ip6_src) || in6_is_unspecified(&ip6->ip6_dst) ||
	    in6_is_v4mapped(&ip6->ip6_src) || in6_is_v4mapped(&ip6->ip6_dst)) {
		ip6_statinc(IP6_STAT_BADSCOPE);
		in6_ifstat_inc(rcvif, IFS6_IN_ADDRERR);
		m_freem(m);
		return;
	}
	// Setting the scopes writes zones into both addresses, so the header must not be shared with
	// another mbuf.
	if (m_makewritable(&m, 0, sizeof(struct ip6_hdr), M_DONTWAIT) != 0) {
		m_freem(m);
		return;
	}
	ip6 = mtod(m, struct ip6_hdr *);
	// Zones are embedded in addresses only inside the kernel. One that arrives from the wire would
	// pass for our own marking, so it is refused before the receiving interface's zones are
	// written.
	if (in6_embedded_zone(&ip6->ip6_src) || in6_embedded_zone(&ip6->ip6_dst) ||
	    in6_setscope(&ip6->ip6_src, rcvif, nullptr) != 0 ||
	    in6_setscope(&ip6->ip6_dst, rcvif, nullptr) != 0) {
		ip6_statinc(IP6_STAT_BADSCOPE);
		m_freem(m);
		return;
	}
	bool ours = false;
	struct ifnet *deliverifp = nullptr;
	if (in6_is_multicast(&ip6->ip6_dst)) {
		in6_ifstat_inc(rcvif, IFS6_IN_MCAST);
		// A group this node has not joined still goes to a running
		// multicast router, once its options are checked.
		if (in6_group_joined(rcvif, &ip6->ip6_dst))
			ours = true;
		else if (ip6_mrouter == nullptr) {
			ip6_statinc(IP6_STAT_NOTMEMBER);
			ip6_statinc(IP6_STAT_CANTFORWARD);
			in6_ifstat_inc(rcvif, IFS6_IN_DISCARD);
			m_freem(m);
			return;
		}
		deliverifp = rcvif;
	} else {
		// The forwarding route cache answers first: a host route of ours
		// goes through the loopback interface and names the address.
		struct sockaddr_in6 dst;
		sockaddr_in6_init(&dst, &ip6->ip6_dst, 0, 0, 0);
		int hit = 0;
		struct rtentry *rt = rt_gettable(AF_INET6) != nullptr ?
		    rtcache_lookup2(&ip6_forward_rt, (const struct sockaddr *)&dst, 1, &hit) : nullptr;
		ip6_statinc(hit ? IP6_STAT_FORWARD_CACHEHIT : IP6_STAT_FORWARD_CACHEMISS);
		struct in6_ifaddr *ia = nullptr;
		// The mask demands a plain host route: one through a gateway, or a cloned one, does not
		// name an address of ours.
		if (rt != nullptr && (rt->rt_flags & (RTF_GATEWAY | RTF_HOST | RTF_CLONED)) == RTF_HOST &&
		    rt->rt_ifp != nullptr && rt->rt_ifp->if_type == IFT_LOOP && rt->rt_ifa != nullptr &&
		    rt->rt_ifa->ifa_addr->sa_family == AF_INET6)
			ia = (struct in6_ifaddr *)rt->rt_ifa;
		// Addresses without a host route of their own.
		if (ia == nullptr)
			ia = in6_ifawithaddr(&ip6->ip6_dst);
		// A destination routed at an up faith interface is taken in, with
		// the switch on, for the relay's translator sockets.
		if (ia == nullptr && ip6_keepfaith && rt != nullptr && rt->rt_ifp != nullptr &&
		    rt->rt_ifp->if_type == IFT_FAITH && (rt->rt_ifp->if_flags & IFF_UP)) {
			ours = true;
			deliverifp = rt->rt_ifp;
		} else if (ia != nullptr) {
			if (ia->ia6_flags & IN6A_ANYCAST)
				m->m_flags |= M_ANYCAST6;
			// An address still being checked for duplicates, or found to be one, must not receive
			// traffic yet.
			if (ia->ia6_flags & (IN6A_TENTATIVE | IN6A_DUPLICATED)) {
				if (nd6_debug)
					log(LOG_INFO, "ip6_input: packet to an unready address %s->%s\n",
					    ip6_sprintf(&ip6->ip6_src), ip6_sprintf(&ip6->ip6_dst));
				m_freem(m);
				return;
			}
			ours = true;
			deliverifp = ia->ia_ifa.ifa_ifp;
		} else if (!ip6_forwarding) {
			ip6_statinc(IP6_STAT_CANTFORWARD);
			in6_ifstat_inc(rcvif, IFS6_IN_DISCARD);
			m_freem(m);
			return;
		}
	}
	if (deliverifp != nullptr) {
		// The record holds an interface address even when the packet went to a group, which could
		// not serve as the source of an answer.
		struct in6_ifaddr *ia = in6_ifawithifp(deliverifp, &ip6->ip6_dst);
		if (ia != nullptr)
			ip6_dstaddr_record(m, ia);
	}
	uint32_t plen = ntohs(ip6->ip6_plen);
	int off = sizeof(struct ip6_hdr);
	int nxt = ip6->ip6_nxt;
	if (nxt == IPPROTO_HOPOPTS) {
		// A router alert value has 16 bits, so all ones in 32 bits can only mean that the option
		// was absent.
		uint32_t rtalert = ~0u;
		if (ip6_hopopts_input(&plen, &rtalert, &m, &off) != 0)
			return;
		ip6 = mtod(m, struct ip6_hdr *);
		// With a Hop-by-Hop header present the payload cannot be empty, so a zero length needs a
		// Jumbo Payload option. The error points at byte 4, where ip6_plen follows the 4-byte
		// ip6_flow.
		if (ip6->ip6_plen == 0 && plen == 0) {
			ip6_statinc(IP6_STAT_BADOPTIONS);
			in6_ifstat_inc(rcvif, IFS6_IN_DISCARD);
			in6_ifstat_inc(rcvif, IFS6_IN_HDRERR);
			icmp6_error(m, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_HEADER, 4);
			return;
		}
		uint8_t h[2];
		if (m->m_pkthdr.len < (int)sizeof(struct ip6_hdr) + 2) {
			ip6_statinc(IP6_STAT_TOOSHORT);
			m_freem(m);
			return;
		}
		m_copydata(m, sizeof(struct ip6_hdr), 2, h);
		nxt = h[0];
		// On a router the alert brings the packet to the local handlers even though its
		// destination is elsewhere.
		if (rtalert != ~0u && ip6_forwarding)
			ours = true;
	}
	if ((uint32_t)(m->m_pkthdr.len - (int)sizeof(struct ip6_hdr)) < plen) {
		ip6_statinc(IP6_STAT_TOOSHORT);
		in6_ifstat_inc(rcvif, IFS6_IN_TRUNCATED);
		m_freem(m);
		return;
	}
	// Cuts link padding off the tail. A 4-byte payload makes a 44-byte packet; if Ethernet padded
	// it to 46, m_adj gets 44 - 46 = -2 and trims two bytes from the end.
	if ((uint32_t)m->m_pkthdr.len > sizeof(struct ip6_hdr) + plen) {
		if (m->m_len == m->m_pkthdr.len) {
			m->m_len = (int)(sizeof(struct ip6_hdr) + plen);
			m->m_pkthdr.len = m->m_len;
		} else
			m_adj(m, (int)(sizeof(struct ip6_hdr) + plen) - m->m_pkthdr.len);
	}
	ip6 = mtod(m, struct ip6_hdr *);
	if (in6_is_multicast(&ip6->ip6_dst)) {
		if (ip6_mrouter != nullptr && ip6_mforward(ip6, rcvif, m) != 0) {
			ip6_statinc(IP6_STAT_CANTFORWARD);
			m_freem(m);
			return;
		}
		if (!ours) {
			m_freem(m);
			return;
		}
	} else if (!ours) {
		ip6_forward(m, srcrt);
		return;
	}
	ip6_statinc(IP6_STAT_DELIVERED);
	in6_ifstat_inc(deliverifp, IFS6_IN_DELIVER);
	int nest = 0;
	bool rh_present = false;
	// Each handler moves off past its header and returns the next protocol, or IPPROTO_DONE once
	// it has consumed the packet. The nesting limit bounds the work one packet can cause; a limit
	// of zero turns it off.
	while (nxt != IPPROTO_DONE) {
		if (ip6_hdrnestlimit != 0 && ++nest > ip6_hdrnestlimit) {
			ip6_statinc(IP6_STAT_TOOMANYHDR);
			in6_ifstat_inc(rcvif, IFS6_IN_HDRERR);
			m_freem(m);
			return;
		}
		if (m->m_pkthdr.len < off) {
			ip6_statinc(IP6_STAT_TOOSHORT);
			in6_ifstat_inc(rcvif, IFS6_IN_TRUNCATED);
			m_freem(m);
			return;
		}
		if (nxt == IPPROTO_ROUTING) {
			if (rh_present) {
				in6_ifstat_inc(rcvif, IFS6_IN_HDRERR);
				ip6_statinc(IP6_STAT_BADOPTIONS);
				m_freem(m);
				return;
			}
			rh_present = true;
		}
		// Policy is checked only at a protocol that ends the chain, after IPsec headers before it
		// have been processed.
		if ((inet6sw[ip6_protox[nxt]].pr_flags & PR_LASTHDR) && ipsec_tag_in_reject != nullptr) {
			const int reject = ipsec_tag_in_reject(m, IP_FORWARDING,
			    "ip6_input: no SP, packet discarded\n");
			if (reject) {
				m_freem(m);
				return;
			}
		}
		nxt = ip6_inputsw[ip6_protox[nxt]](&m, &off, nxt);
	}
}

// On 0, *offp lies just past the header, *plenp holds the jumbo length if there was one, and
// *rtalertp the alert value if there was one. On -1 the packet has been freed or handed to
// icmp6_error, and the caller must drop its pointer whatever *mp holds.
int
ip6_hopopts_input(uint32_t *plenp, uint32_t *rtalertp, struct mbuf **mp, int *offp)
{
	struct mbuf *m = *mp;
	const int off = sizeof(struct ip6_hdr);
	if (m->m_pkthdr.len < off + 2) {
		ip6_statinc(IP6_STAT_TOOSHORT);
		m_freem(m);
		return -1;
	}
	uint8_t h2[2];
	m_copydata(m, off, 2, h2);
	// The length byte counts 8-byte units beyond the first: 0 means 8 bytes, 255 means 2,048.
	const int hbhlen = (h2[1] + 1) << 3;
	// A long header (they reach 2,048 bytes) need not fit a plain mbuf.
	int hoff = 0;
	const bool whole = m->m_pkthdr.len >= off + hbhlen;
	if (!whole)
		m_freem(m);
	// A failed pull-down has freed the packet.
	struct mbuf *n = whole ? m_pulldown(m, off, hbhlen, &hoff) : nullptr;
	if (n == nullptr) {
		ip6_statinc(IP6_STAT_TOOSHORT);
		*mp = nullptr;
		return -1;
	}
	*offp = off + hbhlen;
	// Packet offset of a byte of the header.
	uint8_t *hstart = mtod(n, uint8_t *) + hoff;
	// ICMPv6 errors point from the start of the packet, so the first option, two bytes into the
	// header, is at 42.
	auto at = [&](const uint8_t *p) { return off + (int)(p - hstart); };
	uint8_t *opt = hstart + 2;
	int left = hbhlen - 2;
	const struct ip6_hdr *ip6 = mtod(m, const struct ip6_hdr *);
	while (left > 0) {
		int optlen;
		switch (opt[0]) {
		case IP6OPT_PAD1:
			optlen = 1;
			break;
		case IP6OPT_PADN:
			if (left < 2)
				goto toosmall;
			optlen = opt[1] + 2;
			break;
		case IP6OPT_ROUTER_ALERT:
			if (left < 4)
				goto toosmall;
			if (opt[1] != 2) {
				icmp6_error(m, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_HEADER, at(opt + 1));
				return -1;
			}
			*rtalertp = ((uint32_t)opt[2] << 8) | opt[3];
			optlen = 4;
			break;
		case IP6OPT_JUMBO: {
			if (left < 6)
				goto toosmall;
			if (opt[1] != 4) {
				icmp6_error(m, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_HEADER, at(opt + 1));
				return -1;
			}
			if (ip6->ip6_plen != 0) {
				ip6_statinc(IP6_STAT_BADOPTIONS);
				icmp6_error(m, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_HEADER, at(opt));
				return -1;
			}
			const uint32_t jumbo = ((uint32_t)opt[2] << 24) | ((uint32_t)opt[3] << 16) |
			    ((uint32_t)opt[4] << 8) | opt[5];
			// ip6_plen is zero here, so a nonzero *plenp comes from an earlier jumbo option, and a
			// second one is refused. Lengths that fit the ordinary field are refused too: 65,535
			// fails and 65,536 is the least accepted.
			if (*plenp != 0 || jumbo <= IPV6_MAXPACKET) {
				ip6_statinc(IP6_STAT_BADOPTIONS);
				icmp6_error(m, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_HEADER, at(opt + 2));
				return -1;
			}
			*plenp = jumbo;
			optlen = 6;
			break;
		}
		default: {
			if (left < 2)
				goto toosmall;
			const int skip = ip6_unknown_opt(opt, m, at(opt));
			if (skip < 0)
				return -1;
			// An unknown option's length covers its data alone; the type and length bytes add two.
			optlen = skip + 2;
			break;
		}
		}
		opt += optlen;
		left -= optlen;
	}
	return 0;
toosmall:
	ip6_statinc(IP6_STAT_TOOSMALL);
	m_freem(m);
	*mp = nullptr;
	return -1;
}

// The top two bits of the type say what to do with an option this node does not know: skip it,
// drop silently, drop with an error, or drop with an error unless the packet was multicast. Type
// 0x8a, for one, gives 0x80 and always draws the error. A result of -1 means the packet is gone;
// otherwise it is the data length.
int
ip6_unknown_opt(uint8_t *opt, struct mbuf *m, int off)
{
	switch (opt[0] & 0xc0) {
	case 0x00:
		return opt[1];
	case 0x40:
		m_freem(m);
		return -1;
	case 0x80:
		ip6_statinc(IP6_STAT_BADOPTIONS);
		icmp6_error(m, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_OPTION, off);
		return -1;
	default: {
		ip6_statinc(IP6_STAT_BADOPTIONS);
		const struct ip6_hdr *ip6 = mtod(m, const struct ip6_hdr *);
		if (in6_is_multicast(&ip6->ip6_dst) || (m->m_flags & (M_BCAST | M_MCAST)))
			m_freem(m);
		else
			icmp6_error(m, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_OPTION, off);
		return -1;
	}
	}
}

// Steps over the one header of type proto at off and returns the offset behind it, with that
// header's next protocol in *nxtp. A result of -1 means there is nothing to step to: a truncated
// header or a protocol that is no extension header.
int
ip6_nexthdr(struct mbuf *m, int off, int proto, int *nxtp)
{
	if (m == nullptr)
		panic("ip6_nexthdr: m == NULL");
	if ((m->m_flags & M_PKTHDR) == 0 || m->m_pkthdr.len < off)
		return -1;
	uint8_t b[8];
	switch (proto) {
	case IPPROTO_IPV6:
		if (off != 0 || m->m_pkthdr.len < (int)sizeof(struct ip6_hdr))
			return -1;
		m_copydata(m, 6, 1, b);
		if (nxtp != nullptr)
			*nxtp = b[0];
		return sizeof(struct ip6_hdr);
	case IPPROTO_FRAGMENT:
		if (m->m_pkthdr.len < off + 8)
			return -1;
		m_copydata(m, off, 8, b);
		// Only the first fragment holds the headers that follow. A field of 0x0001 has offset 0
		// and goes on; 0x05a9 masks to 1,448 and stops the walk.
		if ((((b[2] << 8) | b[3]) & IP6F_OFF_MASK) != 0)
			return -1;
		if (nxtp != nullptr)
			*nxtp = b[0];
		return off + 8;
	case IPPROTO_AH:
	case IPPROTO_HOPOPTS:
	case IPPROTO_ROUTING:
	case IPPROTO_DSTOPTS: {
		if (m->m_pkthdr.len < off + 2)
			return -1;
		m_copydata(m, off, 2, b);
		// AH counts 4-byte units less two, the others 8-byte units less one: a length byte of 4
		// makes 24 bytes for AH and 40 for the rest.
		const int next = proto == IPPROTO_AH ? off + ((b[1] + 2) << 2) : off + ((b[1] + 1) << 3);
		if (next > m->m_pkthdr.len)
			return -1;
		if (nxtp != nullptr)
			*nxtp = b[0];
		return next;
	}
	default:
		return -1;
	}
}

// Follows the chain until ip6_nexthdr can go no further and returns the offset of that last
// header, so a truncated chain ends at the header that was cut. *nxtp is written only after a
// step, so a caller should set it to proto beforehand.
int
ip6_lasthdr(struct mbuf *m, int off, int proto, int *nxtp)
{
	int nxt = proto;
	for (;;) {
		const int newoff = ip6_nexthdr(m, off, proto, &nxt);
		if (newoff < 0)
			return off;
		if (newoff < off)
			return -1;
		if (newoff == off)
			return newoff;
		off = newoff;
		proto = nxt;
		if (nxtp != nullptr)
			*nxtp = nxt;
	}
}

// The chain is walked across buffers: the headers an output path
// inserts, and looped packets, lie in buffers of their own.
int
ip6_get_prevhdr_off(struct mbuf *m, int off)
{
	// The result is the offset of the byte that names the header at off. For a header right behind
	// the IPv6 header that is ip6_nxt, at 6.
	int at = (int)offsetof(struct ip6_hdr, ip6_nxt);
	if (off == (int)sizeof(struct ip6_hdr))
		return at;
	int len = sizeof(struct ip6_hdr);
	uint8_t nxt;
	m_copydata(m, at, 1, &nxt);
	// An extension header's first byte names its successor. With 8 bytes of Hop-by-Hop options at
	// 40 and off 48, one round sets at to 40 and len to 48, and 40 is returned. The caller's off
	// must be a header boundary, as the walk stops at the first header reaching it.
	while (len < off && len + 2 <= m->m_pkthdr.len) {
		uint8_t e[2];
		m_copydata(m, len, 2, e);
		int l;
		if (nxt == IPPROTO_FRAGMENT)
			l = 8;
		else if (nxt == IPPROTO_AH)
			l = (e[1] + 2) << 2;
		else
			l = (e[1] + 1) << 3;
		at = len;
		nxt = e[0];
		len += l;
	}
	return at;
}

// The pointer goes into the packet's own buffer, so a write through it changes the chain, and it
// is good only while that buffer stays in place.
uint8_t *
ip6_get_prevhdr(struct mbuf *m, int off)
{
	int in = 0;
	struct mbuf *n = m_getptr(m, ip6_get_prevhdr_off(m, off), &in);
	return n != nullptr ? mtod(n, uint8_t *) + in : &mtod(m, struct ip6_hdr *)->ip6_nxt;
}

namespace {

// Copies the whole header into a single mbuf, as the caller needs it contiguous, and leaves the
// packet untouched. The copy is the caller's to free; null means a truncated header or no memory.
struct mbuf *
ip6_pullexthdr(struct mbuf *m, int off, int nxt)
{
	uint8_t h[2];
	if (m->m_pkthdr.len < off + 2)
		return nullptr;
	m_copydata(m, off, 2, h);
	const int len = nxt == IPPROTO_AH ? (h[1] + 2) << 2 : (h[1] + 1) << 3;
	if (m->m_pkthdr.len < off + len)
		return nullptr;
	struct mbuf *n = m_get(M_DONTWAIT, MT_DATA);
	// Option headers reach 2,048 bytes, more than a plain mbuf holds, so long ones get a cluster;
	// the room is checked again afterwards.
	if (n != nullptr && len >= (int)MLEN && m_clget(n, M_DONTWAIT) == nullptr) {
		m_free(n);
		n = nullptr;
	}
	if (n == nullptr || len > (int)M_TRAILINGSPACE(n)) {
		if (n != nullptr)
			m_free(n);
		return nullptr;
	}
	m_copydata(m, off, len, mtod(n, void *));
	n->m_len = len;
	return n;
}

// Appends a control message at the end of the chain *mp heads (mbuf
// links are 32-bit words, so the chain is walked rather than pointed into).
void
add_control(struct mbuf ***mpp, void *p, int size, int type, int level)
{
	// Without memory this one item is left out, and the data is still delivered.
	struct mbuf *c = sbcreatecontrol(p, size, type, level);
	if (c == nullptr)
		return;
	struct mbuf **mp = *mpp;
	if (*mp == nullptr) {
		*mp = c;
		return;
	}
	struct mbuf *last = *mp;
	while (last->m_next != nullptr)
		last = last->m_next;
	last->m_next = c;
}

} // namespace

// Builds the ancillary data a socket has asked for, one control message for each item. A failed
// header copy ends the work early, but the messages already on the chain stay.
void
ip6_savecontrol(struct in6pcb *in6p, struct mbuf **mp, struct ip6_hdr *ip6, struct mbuf *m)
{
	struct socket *so = in6p->in6p_socket;
	if (so->so_options & (SO_TIMESTAMP | SO_OTIMESTAMP)) {
		struct timeval tv;
		microtime(&tv);
		// With both options set, only the old format is sent.
		if (so->so_options & SO_OTIMESTAMP) {
			int32_t old[2] = {(int32_t)tv.tv_sec, (int32_t)tv.tv_usec};
			add_control(&mp, old, sizeof(old), SCM_OTIMESTAMP, SOL_SOCKET);
		} else {
			// The seconds and microseconds without the trailing pad.
			add_control(&mp, &tv, (int)offsetof(struct timeval, __tv_pad), SCM_TIMESTAMP,
			    SOL_SOCKET);
		}
	}
	// The timestamp serves any packet, but what follows reads IPv6 fields, so a header of another
	// version stops here.
	if ((ip6_vfc(ip6) & IPV6_VERSION_MASK) != IPV6_VERSION)
		return;
	const bool old = (in6p->in6p_flags & IN6P_RFC2292) != 0;
	if (in6p->in6p_flags & IN6P_PKTINFO) {
		struct in6_pktinfo pi;
		pi.ipi6_addr = ip6->ip6_dst;
		// The embedded zone is an internal form; the application gets the interface index instead.
		in6_clearscope(&pi.ipi6_addr);
		pi.ipi6_ifindex = m->m_pkthdr.rcvif != nullptr ? m->m_pkthdr.rcvif->if_index : 0;
		add_control(&mp, &pi, sizeof(pi), old ? IPV6_2292PKTINFO : IPV6_PKTINFO, IPPROTO_IPV6);
	}
	if (in6p->in6p_flags & IN6P_HOPLIMIT) {
		int hlim = ip6->ip6_hlim;
		add_control(&mp, &hlim, sizeof(hlim), old ? IPV6_2292HOPLIMIT : IPV6_HOPLIMIT,
		    IPPROTO_IPV6);
	}
	if (in6p->in6p_flags & IN6P_TCLASS) {
		// The class lies below the 4 version bits: 0x6b800000 >> 20 is 0x6b8, and the mask leaves
		// 0xb8.
		int tclass = (int)((ntohl(ip6->ip6_flow) >> 20) & 0xff);
		add_control(&mp, &tclass, sizeof(tclass), IPV6_TCLASS, IPPROTO_IPV6);
	}
	if ((in6p->in6p_flags & IN6P_HOPOPTS) && ip6->ip6_nxt == IPPROTO_HOPOPTS) {
		struct mbuf *e = ip6_pullexthdr(m, sizeof(struct ip6_hdr), IPPROTO_HOPOPTS);
		if (e == nullptr) {
			ip6_statinc(IP6_STAT_TOOSHORT);
			return;
		}
		add_control(&mp, mtod(e, void *), e->m_len, old ? IPV6_2292HOPOPTS : IPV6_HOPOPTS,
		    IPPROTO_IPV6);
		m_free(e);
	}
	if (in6p->in6p_flags & (IN6P_RTHDR | IN6P_DSTOPTS)) {
		int off = sizeof(struct ip6_hdr), nxt = ip6->ip6_nxt;
		// The walk also passes headers nobody asked for, since a wanted one may lie behind them,
		// and it ends at the first other protocol. Each matching header gets a message of its own.
		while (nxt == IPPROTO_HOPOPTS || nxt == IPPROTO_AH || nxt == IPPROTO_DSTOPTS ||
		    nxt == IPPROTO_ROUTING) {
			struct mbuf *e = ip6_pullexthdr(m, off, nxt);
			if (e == nullptr) {
				ip6_statinc(IP6_STAT_TOOSHORT);
				return;
			}
			const struct ip6_ext *x = mtod(e, const struct ip6_ext *);
			if (nxt == IPPROTO_DSTOPTS && (in6p->in6p_flags & IN6P_DSTOPTS))
				add_control(&mp, mtod(e, void *), e->m_len,
				    old ? IPV6_2292DSTOPTS : IPV6_DSTOPTS, IPPROTO_IPV6);
			else if (nxt == IPPROTO_ROUTING && (in6p->in6p_flags & IN6P_RTHDR))
				add_control(&mp, mtod(e, void *), e->m_len,
				    old ? IPV6_2292RTHDR : IPV6_RTHDR, IPPROTO_IPV6);
			off += e->m_len;
			// x points into e, so the next protocol has to be read before e is freed.
			nxt = x->ip6e_nxt;
			m_free(e);
		}
	}
}

// Queues a path MTU report as a control message without data, so a reader learns of it through the
// receive buffer. A null mtu means there is nothing to report.
void
ip6_notify_pmtu(struct in6pcb *in6p, const struct sockaddr_in6 *dst, uint32_t *mtu)
{
	struct socket *so = in6p->in6p_socket;
	if (mtu == nullptr)
		return;
	struct ip6_mtuinfo mi;
	memset(&mi, 0, sizeof(mi));
	mi.ip6m_mtu = *mtu;
	mi.ip6m_addr = *dst;
	// Moves the zone out of the address into the form applications expect; an address whose zone
	// cannot be recovered is not reported.
	if (sa6_recoverscope(&mi.ip6m_addr) != 0)
		return;
	struct mbuf *c = sbcreatecontrol(&mi, sizeof(mi), IPV6_PATHMTU, IPPROTO_IPV6);
	if (c == nullptr)
		return;
	// Zero means the buffer had no room and did not take the message, which is then freed and the
	// report lost.
	if (sbappendaddr(&so->so_rcv, (const struct sockaddr *)&mi.ip6m_addr, nullptr, c) == 0) {
		m_freem(c);
		return;
	}
	sorwakeup(so);
}

// Its protocol's input handler among the soft interrupts.
NETISR_HANDLER(NETISR_IPV6, ip6intr);
