// The listener side of MLD version 1: a Report when a group is joined
// (and once more after a random delay), answers to Queries after their
// delay, suppression when another listener reports first, and a Done when
// the last listener leaves a group this node reported last.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/socketvar.h"
#include "sys/timevar.h"
#include "sys/arc4random.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_var.h"
#include "netinet6/icmp6.h"
#include "netinet6/scope6_var.h"
#include "netinet6/nd6.h"

namespace {

// Hop-by-Hop header with the Router Alert option (value 0: MLD).
uint8_t hbh_buf[8] = {0, 0, 1, 0, 5, 2, 0, 0};

enum : int { MLD_OTHERLISTENER = 0, MLD_IREPORTEDLAST = 1, MLD_REPORTPENDING = 2 };
constexpr int MLD_UNSOLICITED_REPORT_INTERVAL = 10;	// seconds

bool
reported(const struct in6_addr *g)
{
	// Neither the link's all-nodes group nor reserved/interface-local scopes.
	if (g->s6_addr[1] == 0x02 && g->s6_addr32[1] == 0 && g->s6_addr32[2] == 0 &&
	    g->s6_addr32[3] == htonl(1))
		return false;
	return in6_mc_scope(g) > 1;
}

void
mld_sendpkt(struct in6_multi *in6m, int type, const struct in6_addr *dst)
{
	struct ifnet *ifp = in6m->in6m_ifp;
	struct in6_ifaddr *ia = in6ifa_ifpforlinklocal(ifp, IN6A_ANYCAST | IN6A_DUPLICATED);
	if (ia == nullptr)
		return;
	const bool tentative = (ia->ia6_flags & IN6A_TENTATIVE) != 0;
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return;
	m->m_data = (char *)m->m_data + max_linkhdr;
	m->m_len = m->m_pkthdr.len = 40 + 24;
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, 0, 64);
	struct ip6_hdr *ip6 = (struct ip6_hdr *)p;
	ip6->ip6_flow = htonl(IPV6_VERSION << 24);
	ip6->ip6_nxt = IPPROTO_ICMPV6;
	ip6->ip6_plen = htons(24);
	if (!tentative)
		ip6->ip6_src = ia->ia_addr.sin6_addr;
	ip6->ip6_dst = dst != nullptr ? *dst : in6m->in6m_addr;
	p[40] = (uint8_t)type;
	struct in6_addr g = in6m->in6m_addr;
	in6_clearscope(&g);
	memcpy(p + 48, &g, 16);
	// The sum covers the addresses as they go on the wire.
	struct in6_addr s = ip6->ip6_src, d = ip6->ip6_dst;
	in6_clearscope(&ip6->ip6_src);
	in6_clearscope(&ip6->ip6_dst);
	const uint16_t c = (uint16_t)in6_cksum(m, IPPROTO_ICMPV6, 40, 24);
	ip6->ip6_src = s;
	ip6->ip6_dst = d;
	memcpy(p + 42, &c, 2);
	struct ip6_mcast_opts im6o;
	memset(&im6o, 0, sizeof(im6o));
	im6o.im6o_multicast_ifp = ifp;
	im6o.im6o_multicast_hlim = 1;
	struct ip6_packet_opts opts;
	ip6_initpktopts(&opts);
	opts.ip6po_hbh = (struct ip6_ext *)hbh_buf;
	m->m_flags |= M_MCAST;
	icmp6_statinc(ICMP6_STAT_OUTHIST + (u_int)type);
	icmp6_ifstat_inc(ifp, ICMP6_IFSTAT_OUTMSG);
	icmp6_ifstat_inc(ifp, type == 131 ? 32 : type == 132 ? 33 : 31);
	ip6_output(m, &opts, nullptr, tentative ? IPV6_UNSPECSRC : 0, &im6o, nullptr, nullptr);
}

void
mld_stoptimer(struct in6_multi *in6m)
{
	if (in6m->in6m_timer == -1)
		return;
	callout_stop(&in6m->in6m_callout);
	in6m->in6m_timer = -1;
}

void
mld_starttimer(struct in6_multi *in6m)
{
	in6m->in6m_due = hardclock_ticks + in6m->in6m_timer;
	callout_reset(&in6m->in6m_callout, in6m->in6m_timer, mld_timeo, in6m);
}

} // namespace

void
mld_start_delayed(struct in6_multi *in6m, int delay)
{
	in6m->in6m_timer = delay;
	in6m->in6m_state = MLD_REPORTPENDING;
	mld_starttimer(in6m);
}

void
mld_start_listening(struct in6_multi *in6m)
{
	if (!reported(&in6m->in6m_addr)) {
		in6m->in6m_timer = -1;
		in6m->in6m_state = MLD_OTHERLISTENER;
		return;
	}
	mld_sendpkt(in6m, 131, nullptr);
	in6m->in6m_timer = (int)(_arc4random() % (uint32_t)(MLD_UNSOLICITED_REPORT_INTERVAL * hz));
	if (in6m->in6m_timer == 0)
		in6m->in6m_timer = 1;
	in6m->in6m_state = MLD_IREPORTEDLAST;
	mld_starttimer(in6m);
}

void
mld_stop_listening(struct in6_multi *in6m)
{
	mld_stoptimer(in6m);
	callout_halt(&in6m->in6m_callout, mutex_owned(softnet_lock) ? softnet_lock : nullptr);
	if (in6m->in6m_state == MLD_IREPORTEDLAST && reported(&in6m->in6m_addr)) {
		struct in6_addr allrouters = {{{0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}}};
		if (in6_setscope(&allrouters, in6m->in6m_ifp, nullptr) == 0)
			mld_sendpkt(in6m, 132, &allrouters);
	}
}

void
mld_timeo(void *arg)
{
	mutex_enter(softnet_lock);
	struct in6_multi *in6m = (struct in6_multi *)arg;
	in6m->in6m_timer = -1;
	if (in6m->in6m_state == MLD_REPORTPENDING)
		mld_start_listening(in6m);
	else {
		mld_sendpkt(in6m, 131, nullptr);
		in6m->in6m_state = MLD_IREPORTEDLAST;
	}
	mutex_exit(softnet_lock);
}

// Queries and other listeners' Reports.
void
mld_input(struct mbuf *m, int off)
{
	struct ifnet *ifp = m->m_pkthdr.rcvif;
	if (m->m_pkthdr.len < off + 24 || ifp == nullptr) {
		icmp6_statinc(ICMP6_STAT_TOOSHORT);
		m_freem(m);
		return;
	}
	uint8_t b[24];
	m_copydata(m, off, 24, b);
	const struct ip6_hdr *ip6 = mtod(m, const struct ip6_hdr *);
	// Only from a link-local source, as RFC 2710 asks.
	if (!in6_is_linklocal(&ip6->ip6_src)) {
		m_freem(m);
		return;
	}
	struct in6_addr group;
	memcpy(&group, b + 8, 16);
	if (!in6_is_unspecified(&group))
		in6_setscope(&group, ifp, nullptr);
	const struct in6_ifextra *x = (const struct in6_ifextra *)ifp->if_afdata[AF_INET6];
	switch (b[0]) {
	case 130: {
		// General query (::) or one for a group: report each matching
		// group within the delay asked, unless a sooner report is due.
		if ((ifp->if_flags & IFF_LOOPBACK) ||
		    (!in6_is_unspecified(&group) && !in6_is_multicast(&group)))
			break;
		const long delay = (long)((b[4] << 8) | b[5]) * hz / 1000;
		for (struct in6_multi *in6m = x != nullptr ? x->in6_multiaddrs : nullptr;
		     in6m != nullptr; in6m = in6m->in6m_next) {
			// A group whose first Report is still held back keeps its timer.
			if (!reported(&in6m->in6m_addr) || in6m->in6m_state == MLD_REPORTPENDING)
				continue;
			if (!in6_is_unspecified(&group) && !in6_equal(&group, &in6m->in6m_addr))
				continue;
			if (delay == 0) {
				mld_stoptimer(in6m);
				mld_sendpkt(in6m, 131, nullptr);
				in6m->in6m_state = MLD_IREPORTEDLAST;
				continue;
			}
			{
				// The callout counts what is left of a pending timer.
				const int left = in6m->in6m_timer == -1 ? -1 :
				    in6m->in6m_due - hardclock_ticks;
				if (left == -1 || left > delay) {
					in6m->in6m_timer = (int)(_arc4random() % (uint32_t)delay);
					if (in6m->in6m_timer == 0)
						in6m->in6m_timer = 1;
					mld_starttimer(in6m);
				}
			}
		}
		break;
	}
	case 131: {
		// Another listener reported: ours is not needed.
		struct in6_multi *in6m = in6_lookup_multi(&group, ifp);
		if (in6m != nullptr && in6_ifawithifp(ifp, &ip6->ip6_src) == nullptr) {
			mld_stoptimer(in6m);
			in6m->in6m_state = MLD_OTHERLISTENER;
		}
		break;
	}
	default:
		break;
	}
	m_freem(m);
}
