// Path MTU from Packet Too Big messages (host routes with an MTU that
// expire) and redirect input with its checks.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/protosw.h"
#include "sys/domain.h"
#include "sys/syslog.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_var.h"
#include "netinet6/icmp6.h"
#include "netinet6/nd6.h"
#include "netinet6/scope6_var.h"
#include "net/if_dl.h"
#include "netipsec/key.h"

// IPsec kernels tell their SA heads of a redirect.
#pragma weak key_sa_routechange

int icmp6_mtudisc_timeout_secs = 600;

namespace {

// Both are null until queues() first runs, so code that counts or adds timers must call it first.
struct rttimer_queue *icmp6_mtudisc_timeout_q, *icmp6_redirect_timeout_q;

struct mtudisc_callback {
	struct mtudisc_callback *next;
	void	(*func)(struct in6_addr *);
};
// Newest entry first; each function appears once.
struct mtudisc_callback *mtudisc_callbacks;

// Runs when a learned path MTU expires. A dynamic host route is deleted outright; any other route
// stays and only forgets its MTU, unless the lock bit is set.
void
icmp6_mtudisc_timeout(struct rtentry *rt, struct rttimer *)
{
	if (rt == nullptr)
		panic("icmp6_mtudisc_timeout: bad route to timeout");
	if ((rt->rt_flags & (RTF_DYNAMIC | RTF_HOST)) == (RTF_DYNAMIC | RTF_HOST))
		rtrequest(RTM_DELETE, rt_getkey(rt), rt->rt_gateway, rt_mask(rt), rt->rt_flags, nullptr);
	else if ((rt->rt_rmx.rmx_locks & 0x1) == 0)
		rt->rt_rmx.rmx_mtu = 0;
}

// Deletes only routes that carry all three flags, so a route that has since changed its kind is
// left alone.
void
icmp6_redirect_timeout(struct rtentry *rt, struct rttimer *)
{
	if (rt == nullptr)
		panic("icmp6_redirect_timeout: bad route to timeout");
	if ((rt->rt_flags & (RTF_GATEWAY | RTF_DYNAMIC | RTF_HOST)) ==
	    (RTF_GATEWAY | RTF_DYNAMIC | RTF_HOST))
		rtrequest(RTM_DELETE, rt_getkey(rt), rt->rt_gateway, rt_mask(rt), rt->rt_flags, nullptr);
}

// Creates the timer queues on first use. The two timeouts are read here once, when each queue is
// made.
void
queues()
{
	if (icmp6_mtudisc_timeout_q == nullptr)
		icmp6_mtudisc_timeout_q = rt_timer_queue_create((u_int)icmp6_mtudisc_timeout_secs);
	if (icmp6_redirect_timeout_q == nullptr)
		icmp6_redirect_timeout_q = rt_timer_queue_create((u_int)icmp6_redirtimeout);
}

// The text lives in one static buffer, so it holds only until the next call; use it at once, and
// once per log line.
const char *
redirect_diag(const struct in6_addr *src, const struct in6_addr *dst, const struct in6_addr *tgt)
{
	static char buf[1024];
	snprintf(buf, sizeof(buf), "(src=%s dst=%s tgt=%s)", ip6_sprintf(src), ip6_sprintf(dst),
	    ip6_sprintf(tgt));
	return buf;
}

} // namespace

// Registering the same function twice is harmless, as the second call finds it and returns. The
// allocation cannot wait, and a failure panics because there is no error to return.
void
icmp6_mtudisc_callback_register(void (*func)(struct in6_addr *))
{
	for (struct mtudisc_callback *c = mtudisc_callbacks; c != nullptr; c = c->next)
		if (c->func == func)
			return;
	struct mtudisc_callback *c = (struct mtudisc_callback *)malloc(sizeof(*c), M_PCB, M_NOWAIT);
	if (c == nullptr)
		panic("icmp6_mtudisc_callback_register");
	c->func = func;
	c->next = mtudisc_callbacks;
	mtudisc_callbacks = c;
}

int
icmp6_mtudisc_callbacks(void)
{
	int n = 0;
	for (struct mtudisc_callback *c = mtudisc_callbacks; c != nullptr; c = c->next)
		n++;
	return n;
}

// A Packet Too Big for dst (zone already embedded), validated or not.
void
icmp6_mtudisc_update(const struct in6_addr *dst0, uint32_t mtu, int validated)
{
	queues();
	// With IPV6_MMTU at 1280 the floor is 1272. A validated message saying 1200 is raised to 1272,
	// one saying 50 is below 56 and ignored, and an unvalidated one under 1272 is always ignored.
	if (mtu < IPV6_MMTU - 8) {
		if (mtu < 40 + 8 + 8 || !validated)
			return;
		mtu = IPV6_MMTU - 8;
	}
	// Unvalidated messages get their own limit on the number of timed routes. A negative limit
	// means none. Beyond the limit the whole message is dropped, and the callbacks don't run
	// either.
	const long limit = validated ? icmp6_mtudisc_hiwat : icmp6_mtudisc_lowat;
	if (limit >= 0 && (long)rt_timer_count(icmp6_mtudisc_timeout_q) > limit)
		return;
	struct in6_addr dst = *dst0;
	struct sockaddr_in6 sin6;
	sockaddr_in6_init(&sin6, &dst, 0, 0, 0);
	struct rtentry *rt = rtalloc1((const struct sockaddr *)&sin6, 1);
	// The MTU belongs to one destination, so a match on a network route leads to a dynamic host
	// route for it; writing to the network route would affect every host behind it.
	if (rt != nullptr && (rt->rt_flags & RTF_HOST) == 0) {
		struct rtentry *nrt = nullptr;
		struct rt_addrinfo info;
		memset(&info, 0, sizeof(info));
		info.rti_info[RTAX_DST] = (const struct sockaddr *)&sin6;
		info.rti_info[RTAX_GATEWAY] = rt->rt_gateway;
		info.rti_flags = RTF_GATEWAY | RTF_DYNAMIC | RTF_HOST;
		info.rti_ifa = rt->rt_ifa;
		info.rti_ifp = rt->rt_ifp;
		const struct rt_metrics rmx = rt->rt_rmx;
		const bool gw = (rt->rt_flags & RTF_GATEWAY) != 0;
		// A destination on the link has no router, so its host route must not claim a gateway.
		if (!gw)
			info.rti_flags &= ~RTF_GATEWAY;
		rtfree(rt);
		rt = nullptr;
		if (rtrequest1(RTM_ADD, &info, &nrt) == 0 && nrt != nullptr) {
			nrt->rt_rmx = rmx;
			rt = nrt;
		}
	}
	// Without a timer the route is let go before the MTU is stored, so a value learned here has an
	// expiry.
	if (rt != nullptr && rt_timer_add(rt, icmp6_mtudisc_timeout, icmp6_mtudisc_timeout_q) != 0) {
		rtfree(rt);
		rt = nullptr;
	}
	// The MTU can only go down here. With 1400 on the route, a message saying 1300 is stored and
	// one saying 1500 is not; a value at or above the link's MTU is ignored too. Raising it is
	// left to the expiry.
	if (rt != nullptr && (rt->rt_flags & RTF_HOST) && (rt->rt_rmx.rmx_locks & 0x1) == 0 &&
	    (rt->rt_rmx.rmx_mtu == 0 || rt->rt_rmx.rmx_mtu > mtu) &&
	    mtu < in6_linkmtu(rt->rt_ifp)) {
		icmp6_statinc(ICMP6_STAT_PMTUCHG);
		rt->rt_rmx.rmx_mtu = mtu;
	}
	if (rt != nullptr)
		rtfree(rt);
	// The callbacks run even if no route was found or changed. They get the local copy, as they
	// take a non-const address and the caller's is const.
	for (struct mtudisc_callback *c = mtudisc_callbacks; c != nullptr; c = c->next)
		(*c->func)(&dst);
}

// The transports' form: the MTU from the message, the final destination
// of the quoted packet.
void
icmp6_mtudisc_update(struct icmp6_notify_args *ip6cp, int validated)
{
	// A control event may arrive without a packet, and then there is no MTU to read.
	if (ip6cp == nullptr || ip6cp->ip6c_icmp6 == nullptr || ip6cp->ip6c_finaldst == nullptr)
		return;
	icmp6_mtudisc_update(ip6cp->ip6c_finaldst, ntohl(ip6cp->ip6c_icmp6->icmp6_mtu), validated);
}

// Consumes m on every path. The checks run from the cheapest to the routing lookup and the
// options, and nothing is changed before all of them pass; then come the neighbour cache, the
// route and the notice to the transports.
void
icmp6_redirect_input(struct mbuf *m, int off)
{
	struct ifnet *ifp = m->m_pkthdr.rcvif;
	const int icmp6len = m->m_pkthdr.len - off;
	// A forwarding node makes its own routing decisions and takes no redirects.
	if (ifp == nullptr || ip6_forwarding || !icmp6_rediraccept) {
		m_freem(m);
		return;
	}
	// 8 bytes of header and two 16-byte addresses make 40. The whole message is made contiguous
	// because the options are parsed through a plain pointer; when m_pullup fails, m is null and
	// already freed.
	if (icmp6len < 40 || (m->m_len < off + icmp6len &&
	    (m = m_pullup(m, off + icmp6len)) == nullptr)) {
		icmp6_statinc(ICMP6_STAT_TOOSHORT);
		if (m != nullptr)
			m_freem(m);
		return;
	}
	const struct ip6_hdr *ip6 = mtod(m, const struct ip6_hdr *);
	const uint8_t *rd = mtod(m, const uint8_t *) + off;
	const struct in6_addr src = ip6->ip6_src;
	struct in6_addr tgt, dst;
	memcpy(&tgt, rd + 8, 16);
	memcpy(&dst, rd + 24, 16);
	// The addresses on the wire have no zone. The receiving interface supplies it, so that they
	// compare correctly with routes and with the source.
	if (in6_setscope(&tgt, ifp, nullptr) != 0 || in6_setscope(&dst, ifp, nullptr) != 0) {
		m_freem(m);
		return;
	}
	// Frees m as well as counting, so each use must be followed by a return, and ip6 and rd are
	// dead afterwards.
	auto bad = [&](void) {
		icmp6_statinc(ICMP6_STAT_BADREDIRECT);
		m_freem(m);
	};
	if (!in6_is_linklocal(&src)) {
		if (nd6_debug)
			log(LOG_ERR, "ICMP6 redirect sent from %s rejected; must be from linklocal\n",
			    ip6_sprintf(&src));
		bad();
		return;
	}
	// Each router lowers the hop limit, so 255 shows that the message was sent on this link.
	if (ip6->ip6_hlim != 255) {
		if (nd6_debug)
			log(LOG_ERR, "ICMP6 redirect sent from %s rejected; hlim=%d (must be 255)\n",
			    ip6_sprintf(&src), ip6->ip6_hlim);
		bad();
		return;
	}
	{
		// Only the router now used for the destination may redirect it: the route's gateway has to
		// be the sender.
		struct sockaddr_in6 sd;
		sockaddr_in6_init(&sd, &dst, 0, 0, 0);
		struct rtentry *rt = rtalloc1((const struct sockaddr *)&sd, 0);
		if (rt == nullptr) {
			if (nd6_debug)
				log(LOG_ERR, "ICMP6 redirect rejected; no route found for redirect dst: %s\n",
				    redirect_diag(&src, &dst, &tgt));
			bad();
			return;
		}
		const struct sockaddr *gw = rt->rt_gateway;
		const bool inet6 = gw != nullptr && gw->sa_family == AF_INET6;
		// Both answers are worked out before the route is released, because gw points into it.
		const bool same = inet6 &&
		    in6_equal(&((const struct sockaddr_in6 *)gw)->sin6_addr, &src);
		rtfree(rt);
		if (!inet6) {
			if (nd6_debug)
				log(LOG_ERR, "ICMP6 redirect rejected; no route with inet6 gateway found for "
				    "redirect dst: %s\n", redirect_diag(&src, &dst, &tgt));
			bad();
			return;
		}
		if (!same) {
			if (nd6_debug)
				log(LOG_ERR, "ICMP6 redirect rejected; not equal to gw-for-src=%s (must be "
				    "same): %s\n", ip6_sprintf(&src), redirect_diag(&src, &dst, &tgt));
			bad();
			return;
		}
	}
	if (in6_is_multicast(&dst)) {
		if (nd6_debug)
			log(LOG_ERR, "ICMP6 redirect rejected; redirect dst must be unicast: %s\n",
			    redirect_diag(&src, &dst, &tgt));
		bad();
		return;
	}
	// A link-local target names a better router; a target equal to the destination means the
	// destination is on the link. If both hold, as with a link-local destination, the on-link case
	// wins below.
	const bool is_router = in6_is_linklocal(&tgt);
	const bool is_onlink = in6_equal(&tgt, &dst);
	if (!is_router && !is_onlink) {
		if (nd6_debug)
			log(LOG_ERR, "ICMP6 redirect rejected; neither router case nor onlink case: %s\n",
			    redirect_diag(&src, &dst, &tgt));
		bad();
		return;
	}
	union nd_opts ndopts;
	// A malformed option drops the message without counting a bad redirect here.
	if (nd6_options(&ndopts, rd + 40, icmp6len - 40) < 0) {
		if (nd6_debug)
			log(LOG_INFO, "icmp6_redirect_input: invalid ND option, rejected: %s\n",
			    redirect_diag(&src, &dst, &tgt));
		m_freem(m);
		return;
	}
	const char *lladdr = nullptr;
	int lladdrlen = 0;
	if (ndopts.nd_opts_tgt_lladdr != nullptr) {
		lladdr = (const char *)(ndopts.nd_opts_tgt_lladdr + 1);
		// The option length is in units of 8 bytes and includes the two-byte option header.
		lladdrlen = ndopts.nd_opts_tgt_lladdr->nd_opt_len << 3;
	}
	// For a 6-byte address (6 + 2 + 7) & ~7 gives 8, so the option must have length 1; another
	// length doesn't belong to this kind of link.
	if (lladdr != nullptr && lladdrlen != ((ifp->if_addrlen + 2 + 7) & ~7)) {
		if (nd6_debug)
			log(LOG_INFO, "icmp6_redirect_input: lladdrlen mismatch for %s (if %d, icmp6 "
			    "packet %d): %s\n", ip6_sprintf(&tgt), ifp->if_addrlen, lladdrlen - 2,
			    redirect_diag(&src, &dst, &tgt));
		bad();
		return;
	}
	// Called even without a link-layer option, with a null address and length 0. The last argument
	// is 1 for a router and 0 for an on-link target.
	nd6_cache_lladdr(ifp, &tgt, lladdr, lladdrlen, ND_REDIRECT, is_onlink ? 0 : 1);
	if (!is_onlink) {
		queues();
		// Limits the routes that redirects can create; a negative setting means no limit. At the
		// limit the neighbour entry above stays, but no route is added and the transports aren't
		// told.
		if (ip6_maxdynroutes >= 0 &&
		    (long)rt_timer_count(icmp6_redirect_timeout_q) >= ip6_maxdynroutes) {
			m_freem(m);
			return;
		}
		struct sockaddr_in6 sdst, sgw, ssrc;
		sockaddr_in6_init(&sdst, &dst, 0, 0, 0);
		sockaddr_in6_init(&sgw, &tgt, 0, 0, 0);
		sockaddr_in6_init(&ssrc, &src, 0, 0, 0);
		struct rtentry *newrt = nullptr;
		rtredirect((const struct sockaddr *)&sdst, (const struct sockaddr *)&sgw, nullptr,
		    RTF_GATEWAY | RTF_HOST, (const struct sockaddr *)&ssrc, &newrt);
		// The timer makes the new route temporary; the reference that rtredirect returned is then
		// dropped.
		if (newrt != nullptr) {
			(void)rt_timer_add(newrt, icmp6_redirect_timeout, icmp6_redirect_timeout_q);
			rtfree(newrt);
		}
	}
	{
		struct sockaddr_in6 sdst;
		sockaddr_in6_init(&sdst, &dst, 0, 0, 0);
		pfctlinput(PRC_REDIRECT_HOST, (const struct sockaddr *)&sdst);
		// A weak symbol, null when the kernel is linked without it.
		if (key_sa_routechange != nullptr)
			key_sa_routechange((struct sockaddr *)&sdst);
	}
	m_freem(m);
}

// Tells the sender of a forwarded packet of a better first hop: the
// router the route names, or the destination itself when it is on-link.
// The packet (a copy of the forwarded one, zones embedded) is consumed.
void
icmp6_redirect_output(struct mbuf *m0, struct rtentry *rt)
{
	icmp6_statinc(ICMP6_STAT_OUTERRHIST + 11);	// kind: redirect
	struct mbuf *m = nullptr;
	struct ifnet *ifp = rt != nullptr ? rt->rt_ifp : nullptr;
	if (!ip6_forwarding || m0 == nullptr || rt == nullptr || !(rt->rt_flags & RTF_UP) ||
	    ifp == nullptr)
		goto fail;
	{
		// On failure m_pullup has freed m0 and no reply exists yet, so this returns without going
		// to fail.
		if (m0->m_len < (int)sizeof(struct ip6_hdr) &&
		    (m0 = m_pullup(m0, sizeof(struct ip6_hdr))) == nullptr)
			return;
		const struct ip6_hdr *sip6 = mtod(m0, const struct ip6_hdr *);
		// The copy may share storage whose zones output has already
		// cleared: take them from the interface again.
		struct in6_addr psrc = sip6->ip6_src;
		in6_setscope(&psrc, ifp, nullptr);
		struct sockaddr_in6 src_sa;
		sockaddr_in6_init(&src_sa, &psrc, 0, 0, 0);
		// A redirect helps only a sender on the same link as the better hop, and only for unicast
		// destinations.
		if (!nd6_is_addr_neighbor(&src_sa, ifp) || in6_is_multicast(&sip6->ip6_dst))
			goto fail;
		if (icmp6_ratelimit_exceeded())
			goto fail;
		m = m_getcl(M_DONTWAIT, MT_HEADER, M_PKTHDR);
		if (m == nullptr)
			goto fail;
		m->m_pkthdr.rcvif = nullptr;
		m->m_len = 0;
		// Leaves space in front for the link header. This and the zero length must come before
		// M_TRAILINGSPACE, which measures from them.
		m->m_data = (char *)m->m_data + max_linkhdr;
		int maxlen = (int)M_TRAILINGSPACE(m);
		if (maxlen > (int)IPV6_MMTU)
			maxlen = (int)IPV6_MMTU;
		const int lloptlen = (ifp->if_addrlen + 2 + 7) & ~7;
		// The fixed 80 bytes and a link-layer option must fit; for a 6-byte address that makes 88.
		if (maxlen < (int)sizeof(struct ip6_hdr) + 40 + lloptlen)
			goto fail;
		// The source must be a usable link-local address, since receivers refuse redirects from
		// any other kind; icmp6_redirect_input does the same.
		struct in6_ifaddr *ll = in6ifa_ifpforlinklocal(ifp,
		    IN6A_ANYCAST | IN6A_TENTATIVE | IN6A_DUPLICATED);
		if (ll == nullptr)
			goto fail;
		const struct in6_addr ifp_ll6 = ll->ia_addr.sin6_addr;
		struct in6_addr router_ll6;
		bool have_router = false;
		if ((rt->rt_flags & RTF_GATEWAY) && rt->rt_gateway != nullptr &&
		    rt->rt_gateway->sa_family == AF_INET6) {
			const struct in6_addr *g = &((const struct sockaddr_in6 *)rt->rt_gateway)->sin6_addr;
			if (in6_is_linklocal(g)) {
				router_ll6 = *g;
				have_router = true;
			}
		}
		struct ip6_hdr *ip6 = mtod(m, struct ip6_hdr *);
		memset(ip6, 0, sizeof(*ip6));
		ip6->ip6_flow = htonl(IPV6_VERSION << 24);
		ip6->ip6_nxt = IPPROTO_ICMPV6;
		// Receivers insist on 255.
		ip6->ip6_hlim = 255;
		ip6->ip6_src = ifp_ll6;
		ip6->ip6_dst = psrc;
		uint8_t *nd = (uint8_t *)(ip6 + 1);
		memset(nd, 0, 40);
		nd[0] = ND_REDIRECT;
		struct in6_addr tgt, dst = sip6->ip6_dst;
		// An on-link destination is its own target. Through a router, the target must be that
		// router's link-local address, so a route with any other kind of gateway yields no
		// redirect.
		if (!(rt->rt_flags & RTF_GATEWAY))
			tgt = dst;	// on-link
		else if (have_router)
			tgt = router_ll6;
		else
			goto fail;
		memcpy(nd + 8, &tgt, 16);
		memcpy(nd + 24, &dst, 16);
		m->m_len = m->m_pkthdr.len = (int)sizeof(struct ip6_hdr) + 40;
		uint8_t *p = nd + 40;
		// The target's link-layer address, when its neighbour entry has one.
		{
			struct rtentry *nrt = nd6_lookup(&tgt, 0, ifp);
			if (nrt != nullptr && !(nrt->rt_flags & RTF_GATEWAY) &&
			    (nrt->rt_flags & RTF_LLINFO) && nrt->rt_gateway != nullptr &&
			    nrt->rt_gateway->sa_family == AF_LINK) {
				const struct sockaddr_dl *sdl = (const struct sockaddr_dl *)nrt->rt_gateway;
				if (sdl->sdl_alen != 0 && m->m_len + 80 + lloptlen <= maxlen) {
					memset(p, 0, (size_t)lloptlen);
					p[0] = ND_OPT_TARGET_LINKADDR;
					// Length in units of 8 bytes: 8 >> 3 = 1 for a 6-byte address.
					p[1] = (uint8_t)(lloptlen >> 3);
					memcpy(p + 2, CLLADDR(sdl), sdl->sdl_alen);
					p += lloptlen;
					m->m_len += lloptlen;
					m->m_pkthdr.len += lloptlen;
				}
			}
		}
		// As much of the packet as fits, in 8-byte units.
		if (!(m0->m_flags & 0x20) && m->m_len < maxlen) {
			// With 1280 available and 88 used, 1192 bytes remain, of which 8 go to the option
			// header. A 1500-byte packet is cut to 1184 and the length field is 1192 / 8 = 149.
			const int room = (maxlen - m->m_len) & ~7;
			int len;
			if (m0->m_pkthdr.len > room - 8) {
				m_adj(m0, (room - 8) - m0->m_pkthdr.len);
				len = room;
			} else {
				// A packet that fits is cut down to a multiple of 8: 100 bytes become 96, and with
				// the option header 104, so the length field is 13.
				m_adj(m0, -(m0->m_pkthdr.len & 7));
				len = m0->m_pkthdr.len + 8;
			}
			memset(p, 0, 8);
			p[0] = ND_OPT_REDIRECTED_HEADER;
			p[1] = (uint8_t)(len >> 3);
			m->m_len += 8;
			m->m_pkthdr.len += 8;
			// The quoted packet leaves without the kernel's zones.
			if (m0->m_len >= (int)sizeof(struct ip6_hdr)) {
				struct ip6_hdr *q = mtod(m0, struct ip6_hdr *);
				in6_clearscope(&q->ip6_src);
				in6_clearscope(&q->ip6_dst);
			}
			m->m_next = m0;
			m->m_pkthdr.len += m0->m_pkthdr.len;
			// The chain owns the packet now; clearing m0 keeps the code below from freeing it
			// again.
			m0 = nullptr;
		}
		if (m0 != nullptr) {
			m_freem(m0);
			m0 = nullptr;
		}
		ip6 = mtod(m, struct ip6_hdr *);
		// The zones were needed for the neighbour lookup but mustn't go out on the wire. They are
		// cleared before the checksum, which covers these bytes.
		in6_clearscope((struct in6_addr *)(nd + 8));
		in6_clearscope((struct in6_addr *)(nd + 24));
		ip6->ip6_plen = htons((uint16_t)(m->m_pkthdr.len - (int)sizeof(struct ip6_hdr)));
		struct icmp6_hdr *icp = (struct icmp6_hdr *)nd;
		// The field lies inside the summed data and has to be zero while the sum is taken.
		icp->icmp6_cksum = 0;
		icp->icmp6_cksum = (uint16_t)in6_cksum(m, IPPROTO_ICMPV6, sizeof(struct ip6_hdr),
		    (uint32_t)(m->m_pkthdr.len - (int)sizeof(struct ip6_hdr)));
		// ip6_output takes m whether it succeeds or not, so this path returns instead of falling
		// into fail.
		if (ip6_output(m, nullptr, nullptr, 0, nullptr, nullptr, nullptr) != 0)
			icmp6_ifstat_inc(ifp, ICMP6_IFSTAT_OUTERROR);
		icmp6_ifstat_inc(ifp, ICMP6_IFSTAT_OUTMSG);
		// Output counters follow the input ones in the same order, so redirects sent are at 17 +
		// 13 = 30.
		icmp6_ifstat_inc(ifp, ICMP6_IFSTAT_OUTMSG + ICMP6_IFSTAT_INREDIRECT);
		icmp6_statinc(ICMP6_STAT_OUTHIST + (u_int)ND_REDIRECT);
		return;
	}
// Either mbuf may be null here, depending on how far the work got.
fail:
	if (m != nullptr)
		m_freem(m);
	if (m0 != nullptr)
		m_freem(m0);
}
