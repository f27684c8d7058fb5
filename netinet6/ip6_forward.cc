// Forwarding of packets not addressed to this node: hop limit, scope
// and route checks, then output on the route's interface.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/time.h"
#include "sys/syslog.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_var.h"
#include "netinet6/icmp6.h"
#include "netinet6/scope6_var.h"
#include "netinet6/nd6.h"
#include "netinet6/ip6_flow.h"

// Only gateway kernels have the flow cache.
#pragma weak ip6flow_create

void
ip6_forward(struct mbuf *m, int)
{
	struct ip6_hdr *ip6 = mtod(m, struct ip6_hdr *);
	struct ifnet *rcvif = m->m_pkthdr.rcvif;
	if ((m->m_flags & (M_BCAST | M_MCAST)) || in6_is_unspecified(&ip6->ip6_src) ||
	    in6_is_multicast(&ip6->ip6_dst)) {
		ip6_statinc(IP6_STAT_CANTFORWARD);
		m_freem(m);
		return;
	}
	if (ip6->ip6_hlim <= 1) {
		in6_ifstat_inc(rcvif, IFS6_IN_DISCARD);
		icmp6_error(m, ICMP6_TIME_EXCEEDED, ICMP6_TIME_EXCEED_TRANSIT, 0);
		return;
	}
	ip6->ip6_hlim--;
	struct sockaddr_in6 dst;
	sockaddr_in6_init(&dst, &ip6->ip6_dst, 0, 0, 0);
	int hit = 0;
	struct rtentry *rt = rt_gettable(AF_INET6) != nullptr ?
	    rtcache_lookup2(&ip6_forward_rt, (const struct sockaddr *)&dst, 1, &hit) : nullptr;
	ip6_statinc(hit ? IP6_STAT_FORWARD_CACHEHIT : IP6_STAT_FORWARD_CACHEMISS);
	if (rt == nullptr) {
		ip6_statinc(IP6_STAT_NOROUTE);
		in6_ifstat_inc(rcvif, IFS6_IN_NOROUTE);
		icmp6_error(m, ICMP6_DST_UNREACH, ICMP6_DST_UNREACH_NOROUTE, 0);
		return;
	}
	struct ifnet *ifp = rt->rt_ifp;
	// Scoped traffic never leaves its zone.
	if ((in6_getscopezone(&ip6->ip6_src) != 0 &&
		in6_getscopezone(&ip6->ip6_src) != ifp->if_index) ||
	    (in6_getscopezone(&ip6->ip6_dst) != 0 &&
		in6_getscopezone(&ip6->ip6_dst) != ifp->if_index)) {
		ip6_statinc(IP6_STAT_CANTFORWARD);
		ip6_statinc(IP6_STAT_BADSCOPE);
		if (time_uptime >= ip6_log_time + ip6_log_interval) {
			ip6_log_time = time_uptime;
			log(LOG_DEBUG, "cannot forward src %s, dst %s, nxt %d, rcvif %s, outif %s\n",
			    ip6_sprintf(&ip6->ip6_src), ip6_sprintf(&ip6->ip6_dst), ip6->ip6_nxt,
			    rcvif != nullptr ? rcvif->if_xname : "?", ifp->if_xname);
		}
		ip6->ip6_hlim++;
		icmp6_error(m, ICMP6_DST_UNREACH, ICMP6_DST_UNREACH_BEYONDSCOPE, 0);
		return;
	}
	if ((u_long)m->m_pkthdr.len > in6_linkmtu(ifp)) {
		in6_ifstat_inc(ifp, IFS6_IN_TOOBIG);
		const u_long mtu = in6_linkmtu(ifp);
		ip6->ip6_hlim++;
		icmp6_error(m, ICMP6_PACKET_TOO_BIG, 0, (int)mtu);
		return;
	}
	struct sockaddr_in6 nh = dst;
	if ((rt->rt_flags & RTF_GATEWAY) && rt->rt_gateway != nullptr)
		memcpy(&nh, rt->rt_gateway, sizeof(nh));
	// Leaving by the interface it came in on: the sender has a better
	// first hop, and hears of it from a copy.
	struct mbuf *mcopy = nullptr;
	if (ifp == rcvif && ip6_sendredirects && !(rt->rt_flags & (RTF_DYNAMIC | RTF_MODIFIED))) {
		mcopy = m_copym(m, 0, m->m_pkthdr.len < (int)IPV6_MMTU ? m->m_pkthdr.len : (int)IPV6_MMTU,
		    M_DONTWAIT);
		// On a point-to-point link a destination that is our neighbour
		// there would only come straight back: a certain loop.
		if ((ifp->if_flags & IFF_POINTOPOINT) && nd6_is_addr_neighbor(&dst, ifp)) {
			if (mcopy != nullptr) {
				mtod(mcopy, struct ip6_hdr *)->ip6_hlim++;
				icmp6_error(mcopy, ICMP6_DST_UNREACH, ICMP6_DST_UNREACH_ADDR, 0);
			}
			m_freem(m);
			return;
		}
	}
	in6_clearscope(&ip6->ip6_src);
	in6_clearscope(&ip6->ip6_dst);
	// The flow's key is the header as it leaves, before output takes it.
	const bool flow = (m->m_flags & M_CANFASTFWD) && ip6flow_create != nullptr;
	struct ip6_hdr key;
	if (flow)
		key = *ip6;
	const int error = nd6_output(ifp, ifp, m, &nh, rt);
	if (error == 0) {
		ip6_statinc(IP6_STAT_FORWARD);
		in6_ifstat_inc(ifp, IFS6_OUT_FORWARD);
		if (flow)
			ip6flow_create(&ip6_forward_rt, &key);
	} else
		ip6_statinc(IP6_STAT_CANTFORWARD);
	if (mcopy != nullptr && error == 0) {
		ip6_statinc(IP6_STAT_REDIRECTSENT);
		icmp6_redirect_output(mcopy, rt);
	} else if (mcopy != nullptr)
		m_freem(mcopy);
}
