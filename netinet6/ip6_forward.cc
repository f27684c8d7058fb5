// Forwarding of packets not addressed to this node: hop limit, scope
// and route checks, then output on the route's interface.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/time.h"
#include "sys/syslog.h"
#include "sys/intr.h"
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
#include "net/pfil.h"
#include "netinet/ip.h"
#include "netipsec/ipsec.h"
#include "netipsec/key.h"

extern struct pfil_head inet6_pfil_hook;

// Only gateway kernels have the flow cache.
#pragma weak ip6flow_create
// Only IPsec kernels check forwarded packets against their policies.
#pragma weak ipsec_tag_in_reject
#pragma weak ipsec6_check_policy
#pragma weak ipsec6_process_packet
#pragma weak _key_freesp

// The forwarding-failure logs share one budget: one line per interval.
bool
ip6_log_allowed(void)
{
	if ((int64_t)time_uptime <= ip6_log_time + ip6_log_interval)
		return false;
	ip6_log_time = (int64_t)time_uptime;
	return true;
}

void
ip6_forward(struct mbuf *m, int srcrt)
{
	m->m_pkthdr.csum_flags = 0;
	struct ip6_hdr *ip6 = mtod(m, struct ip6_hdr *);
	struct ifnet *rcvif = m->m_pkthdr.rcvif;
	if ((m->m_flags & (M_BCAST | M_MCAST)) || in6_is_multicast(&ip6->ip6_dst) ||
	    in6_is_unspecified(&ip6->ip6_src)) {
		ip6_statinc(IP6_STAT_CANTFORWARD);
		if (ip6_log_allowed())
			log(LOG_DEBUG, "cannot forward from %s to %s nxt %d received on %s\n",
			    ip6_sprintf(&ip6->ip6_src), ip6_sprintf(&ip6->ip6_dst), ip6->ip6_nxt,
			    rcvif != nullptr ? rcvif->if_xname : "?");
		m_freem(m);
		return;
	}
	// Traffic the inbound policy of its SA, or of its addresses, refuses
	// goes no further.
	if (ipsec_tag_in_reject != nullptr &&
	    ipsec_tag_in_reject(m, IP_FORWARDING, "ip6_forward: no SP for forwarding\n")) {
		ip6_statinc(IP6_STAT_CANTFORWARD);
		m_freem(m);
		return;
	}
	if (ip6->ip6_hlim <= 1) {
		icmp6_error(m, ICMP6_TIME_EXCEEDED, ICMP6_TIME_EXCEED_TRANSIT, 0);
		return;
	}
	ip6->ip6_hlim--;
	// What an error or a redirect quotes; without it they are not sent.
	constexpr int quote_max = IPV6_MMTU - 40 - 8;
	struct mbuf *mcopy =
	    m_copym(m, 0, m->m_pkthdr.len < quote_max ? m->m_pkthdr.len : quote_max, M_DONTWAIT);
	// The outbound policy for a forwarded packet: a discard policy
	// drops it silently, an ipsec one takes it once its source may leave
	// by the route's interface.
	struct secpolicy *sp = nullptr;
	if (ipsec6_check_policy != nullptr) {
		int needipsec = 0, perror = 0;
		sp = ipsec6_check_policy(m, nullptr, 0, &needipsec, &perror);
		if (perror != 0) {
			m_freem(m);
			m_freem(mcopy);
			return;
		}
	}
	struct sockaddr_in6 dst;
	sockaddr_in6_init(&dst, &ip6->ip6_dst, 0, 0, 0);
	int hit = 0;
	struct rtentry *rt = nullptr;
	if (rt_gettable(AF_INET6) != nullptr) {
		// A changed destination is looked up afresh.
		if (srcrt)
			rtcache_free(&ip6_forward_rt);
		rt = rtcache_lookup2(&ip6_forward_rt, (const struct sockaddr *)&dst, 1, &hit);
	}
	ip6_statinc(hit ? IP6_STAT_FORWARD_CACHEHIT : IP6_STAT_FORWARD_CACHEMISS);
	if (rt == nullptr) {
		ip6_statinc(IP6_STAT_NOROUTE);
		if (mcopy != nullptr)
			icmp6_error(mcopy, ICMP6_DST_UNREACH, ICMP6_DST_UNREACH_NOROUTE, 0);
		m_freem(m);
		if (sp != nullptr)
			KEY_FREESP(&sp);
		return;
	}
	struct ifnet *ifp = rt->rt_ifp;
	// Scoped traffic never leaves its zone: the source's zone seen from
	// both interfaces, then the destination's.
	struct in6_addr a = ip6->ip6_src;
	uint32_t outzone = 0, inzone = 0;
	if (in6_setscope(&a, ifp, &outzone) != 0 || in6_setscope(&a, rcvif, &inzone) != 0) {
		ip6_statinc(IP6_STAT_CANTFORWARD);
		ip6_statinc(IP6_STAT_BADSCOPE);
		m_freem(m);
		m_freem(mcopy);
		if (sp != nullptr)
			KEY_FREESP(&sp);
		return;
	}
	if (inzone != outzone) {
		ip6_statinc(IP6_STAT_CANTFORWARD);
		ip6_statinc(IP6_STAT_BADSCOPE);
		in6_ifstat_inc(ifp, IFS6_IN_DISCARD);
		if (ip6_log_allowed())
			log(LOG_DEBUG, "cannot forward src %s, dst %s, nxt %d, rcvif %s, outif %s\n",
			    ip6_sprintf(&ip6->ip6_src), ip6_sprintf(&ip6->ip6_dst), ip6->ip6_nxt,
			    rcvif != nullptr ? rcvif->if_xname : "?", ifp->if_xname);
		if (mcopy != nullptr)
			icmp6_error(mcopy, ICMP6_DST_UNREACH, ICMP6_DST_UNREACH_BEYONDSCOPE, 0);
		m_freem(m);
		if (sp != nullptr)
			KEY_FREESP(&sp);
		return;
	}
	if (sp != nullptr) {
		m_freem(mcopy);
		const int s = splsoftnet();
		(void)ipsec6_process_packet(m, sp->requests);
		splx(s);
		KEY_FREESP(&sp);
		return;
	}
	a = ip6->ip6_dst;
	if (in6_setscope(&a, rcvif, &inzone) != 0 || in6_setscope(&a, ifp, &outzone) != 0 ||
	    inzone != outzone) {
		ip6_statinc(IP6_STAT_CANTFORWARD);
		ip6_statinc(IP6_STAT_BADSCOPE);
		m_freem(m);
		m_freem(mcopy);
		return;
	}
	const u_long linkmtu = in6_linkmtu(ifp);
	if ((u_long)m->m_pkthdr.len > linkmtu) {
		in6_ifstat_inc(ifp, IFS6_IN_TOOBIG);
		if (mcopy != nullptr)
			icmp6_error(mcopy, ICMP6_PACKET_TOO_BIG, 0, (int)linkmtu);
		m_freem(m);
		return;
	}
	struct sockaddr_in6 nh = dst;
	if ((rt->rt_flags & RTF_GATEWAY) && rt->rt_gateway != nullptr)
		memcpy(&nh, rt->rt_gateway, sizeof(nh));
	// Leaving by the interface it came in on: the sender has a better
	// first hop, and hears of it from the copy.
	bool redirect = false;
	if (ifp == rcvif && !srcrt && ip6_sendredirects &&
	    !(rt->rt_flags & (RTF_DYNAMIC | RTF_MODIFIED))) {
		// On a point-to-point link a destination that is our neighbour
		// there would only come straight back: a certain loop.
		if ((ifp->if_flags & IFF_POINTOPOINT) && nd6_is_addr_neighbor(&dst, ifp)) {
			if (mcopy != nullptr)
				icmp6_error(mcopy, ICMP6_DST_UNREACH, ICMP6_DST_UNREACH_ADDR, 0);
			m_freem(m);
			return;
		}
		redirect = true;
	}
	// Packets routed to the node itself keep the zones they came with.
	struct ifnet *origifp = (ifp->if_flags & IFF_LOOPBACK) ? rcvif : ifp;
	in6_clearscope(&ip6->ip6_src);
	in6_clearscope(&ip6->ip6_dst);
	int error = pfil_run_hooks(&inet6_pfil_hook, &m, ifp, PFIL_OUT);
	if (error == 0 && m == nullptr) {
		m_freem(mcopy);
		return;
	}
	if (error != 0 && m != nullptr)
		m_freem(m);
	if (error == 0) {
		// The flow's key is the header as it leaves, before output takes it.
		const bool flow = !redirect && (m->m_flags & M_CANFASTFWD) && ip6flow_create != nullptr;
		struct ip6_hdr key;
		if (flow)
			key = *mtod(m, struct ip6_hdr *);
		error = nd6_output(ifp, origifp, m, &nh, rt);
		if (error != 0) {
			in6_ifstat_inc(ifp, IFS6_OUT_DISCARD);
			ip6_statinc(IP6_STAT_CANTFORWARD);
		} else {
			ip6_statinc(IP6_STAT_FORWARD);
			in6_ifstat_inc(ifp, IFS6_OUT_FORWARD);
			if (redirect)
				ip6_statinc(IP6_STAT_REDIRECTSENT);
			else {
				if (flow)
					ip6flow_create(&ip6_forward_rt, &key);
				m_freem(mcopy);
				return;
			}
		}
	}
	if (mcopy == nullptr)
		return;
	if (error == 0 && redirect)
		icmp6_redirect_output(mcopy, rt);
	else if (error == 0 || error == EMSGSIZE || error == ENOBUFS)
		m_freem(mcopy);
	else
		icmp6_error(mcopy, ICMP6_DST_UNREACH, ICMP6_DST_UNREACH_ADDR, 0);
}
