// IGMP versions 1 and 2, host side: a report at a join and in answer to
// queries (delayed at random), suppression by other members' reports, a
// leave when we may have been the last reporter, and per-interface
// memory of a version-1 router.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/queue.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/sysctl.h"
#include "sys/pool.h"
#include "sys/intr.h"
#include "sys/mutex.h"
#include "sys/arc4random.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet/udp.h"
#include "netinet/igmp.h"

// Each in_multi carries a state and a countdown, moved by packets in igmp_input, by joins and
// leaves, and by the fast timer. A query arms random countdowns, igmp_fasttimo sends the report
// when one runs out, and a report heard from another host first cancels it. An interface that
// joins a reportable group or hears a version 1 query gets one router_info on rti_head, whose type
// picks the report version and decides whether leaves are sent. igmp_init must run first, as those
// records come from its pool.
uint64_t igmpstat[IGMP_NSTATS];
// Whoever arms an inm_timer must set this too, or igmp_fasttimo returns early and the countdown
// stands still.
bool igmp_timers_are_running;
struct pool igmp_rti_pool;

namespace {

// What is known of the routers on one interface. rti_age counts slow ticks since the last version
// 1 query and has meaning only while rti_type is IGMP_v1_ROUTER.
struct router_info {
	LIST_ENTRY(router_info) rti_link;
	struct ifnet *rti_ifp;
	int	rti_type;
	int	rti_age;
};
LIST_HEAD(, router_info) rti_head = LIST_HEAD_INITIALIZER(rti_head);

constexpr uint32_t ALLHOSTS = 0xe0000001u;

bool
local_group(struct in_addr a)
{
	return (ntohl(a.s_addr) & 0xffffff00u) == 0xe0000000u;
}

// Finds the interface's record or makes one, assuming a version 2 router until a query shows
// otherwise. The allocation does not sleep, so callers must handle null.
struct router_info *
rti_find(struct ifnet *ifp)
{
	struct router_info *rti;
	LIST_FOREACH(rti, &rti_head, rti_link)
		if (rti->rti_ifp == ifp)
			return rti;
	const int s = splsoftnet();
	rti = (struct router_info *)pool_get(&igmp_rti_pool, PR_NOWAIT);
	splx(s);
	if (rti == nullptr)
		return nullptr;
	memset(rti, 0, sizeof(*rti));
	rti->rti_ifp = ifp;
	rti->rti_type = IGMP_v2_ROUTER;
	LIST_INSERT_HEAD(&rti_head, rti, rti_link);
	return rti;
}

// Yields 1 to bound, so 1 to 50 for a bound of 50. Zero is avoided because an inm_timer of 0 means
// stopped; bound itself must not be 0, as it is a divisor.
u_int
random_delay(u_int bound)
{
	return 1 + _arc4random() % bound;
}

// Builds a 20-byte IP header and an 8-byte message. Without an mbuf it gives up silently, and
// callers advance their state all the same.
void
igmp_sendpkt(struct in_multi *inm, int type)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_HEADER);
	if (m == nullptr)
		return;
	MH_ALIGN(m, 28);
	m->m_len = m->m_pkthdr.len = 28;
	struct ip *ip = mtod(m, struct ip *);
	memset(ip, 0, 28);
	ip->ip_len = htons(28);
	ip->ip_p = IPPROTO_IGMP;
	ip->ip_dst = inm->inm_addr;
	uint8_t *ig = (uint8_t *)(ip + 1);
	ig[0] = (uint8_t)type;
	memcpy(ig + 4, &inm->inm_addr, 4);
	// The checksum covers the 8 bytes after the IP header and is taken while its own field is
	// still zero from the memset.
	const uint16_t sum = (uint16_t)cpu_in_cksum(m, 8, 20, 0);
	memcpy(ig + 2, &sum, 2);
	struct ip_moptions imo;
	memset(&imo, 0, sizeof(imo));
	imo.imo_multicast_ifp = inm->inm_ifp;
	// A TTL of 1 keeps the message on the link, and with loopback off we do not take our own
	// report for another member's.
	imo.imo_multicast_ttl = 1;
	imo.imo_multicast_loop = 0;
	ip_output(m, nullptr, nullptr, 0, &imo, nullptr);
	igmpstat[IGMP_STAT_SND_REPORTS]++;
}

int
report_type(const struct in_multi *inm)
{
	const struct router_info *rti = (const struct router_info *)inm->inm_rti;
	return rti != nullptr && rti->rti_type == IGMP_v1_ROUTER ? IGMP_v1_HOST_MEMBERSHIP_REPORT :
	    IGMP_v2_HOST_MEMBERSHIP_REPORT;
}

template <typename F>
void
for_each_membership(F f)
{
	if (in_multihashtbl == nullptr)
		return;
	for (u_long i = 0; i <= in_multihash_mask; i++) {
		struct in_multi *inm, *next;
		for (inm = LIST_FIRST(&in_multihashtbl[i]); inm != nullptr; inm = next) {
			// The successor is read before the call, so f may unlink the membership it is given.
			next = LIST_NEXT(inm, inm_list);
			f(inm);
		}
	}
}

int
sysctl_igmp_stats(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	node.sysctl_data = igmpstat;
	node.sysctl_size = sizeof(igmpstat);
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}

} // namespace

void
igmp_init(void)
{
	pool_init(&igmp_rti_pool, sizeof(struct router_info), 0, 0, 0, "igmppl", nullptr,
	    IPL_SOFTNET);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "net", nullptr,
	    nullptr, 0, nullptr, 0, 4, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "inet",
	    nullptr, nullptr, 0, nullptr, 0, 4, 2, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "igmp", nullptr,
	    nullptr, 0, nullptr, 0, 4, 2, 2, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT, "stats",
	    nullptr, sysctl_igmp_stats, 0, nullptr, 0, 4, 2, 2, CTL_CREATE, CTL_EOL);
}

// Consumes the mbuf on every path: malformed messages are counted and freed, while the rest,
// unknown types included, go on to rip_input for raw sockets.
void
igmp_input(struct mbuf *m, ...)
{
	va_list ap;
	va_start(ap, m);
	const int iphlen = va_arg(ap, int);
	const int proto = va_arg(ap, int);
	va_end(ap);
	struct ifnet *ifp = m->m_pkthdr.rcvif;
	igmpstat[IGMP_STAT_RCV_TOTAL]++;
	struct ip *ip = mtod(m, struct ip *);
	const int iplen = ntohs(ip->ip_len);
	if (iplen < iphlen + IGMP_MINLEN) {
		igmpstat[IGMP_STAT_RCV_TOOSHORT]++;
		m_freem(m);
		return;
	}
	// A report from a booting host has its source rewritten below: shared
	// storage is copied up first.
	const bool rewrite = (m->m_flags & M_EXT) && (ntohl(ip->ip_src.s_addr) >> 24) == 0;
	if ((m->m_len < iphlen + IGMP_MINLEN || rewrite) &&
	    (m = m_pullup(m, iphlen + IGMP_MINLEN)) == nullptr) {
		igmpstat[IGMP_STAT_RCV_TOOSHORT]++;
		return;
	}
	ip = mtod(m, struct ip *);
	const int sum = cpu_in_cksum(m, iplen - iphlen, iphlen, 0);
	// Summing over a message with its checksum in place gives 0 when it is intact.
	if (sum != 0) {
		igmpstat[IGMP_STAT_RCV_BADSUM]++;
		m_freem(m);
		return;
	}
	const uint8_t *ig = mtod(m, const uint8_t *) + iphlen;
	struct in_addr group;
	memcpy(&group, ig + 4, 4);
	const bool loop = ifp != nullptr && (ifp->if_flags & IFF_LOOPBACK);
	switch (ig[0]) {
	case IGMP_HOST_MEMBERSHIP_QUERY:
		igmpstat[IGMP_STAT_RCV_QUERIES]++;
		if (loop)
			break;
		// A zero response time marks a version 1 query. It restarts the 540-tick age, so the
		// interface stays in version 1 mode while such queries keep coming.
		if (ig[1] == 0) {
			struct router_info *rti = rti_find(ifp);
			if (rti == nullptr)
				break;
			rti->rti_type = IGMP_v1_ROUTER;
			rti->rti_age = 0;
			if (ip->ip_dst.s_addr != htonl(ALLHOSTS)) {
				igmpstat[IGMP_STAT_RCV_BADQUERIES]++;
				m_freem(m);
				return;
			}
			for_each_membership([&](struct in_multi *inm) {
				if (inm->inm_ifp == ifp && inm->inm_timer == 0 && !local_group(inm->inm_addr)) {
					inm->inm_state = IGMP_DELAYING_MEMBER;
					inm->inm_timer = random_delay(IGMP_MAX_HOST_REPORT_DELAY * PR_FASTHZ);
					igmp_timers_are_running = true;
				}
			});
		} else {
			if (!IN_MULTICAST(ntohl(ip->ip_dst.s_addr))) {
				igmpstat[IGMP_STAT_RCV_BADQUERIES]++;
				m_freem(m);
				return;
			}
			// The field is in tenths of a second and a fast tick is two tenths: 100 becomes 50
			// ticks, or 10 seconds. A value of 1 would round to 0, which random_delay cannot take.
			u_int t = ig[1] / 2;
			if (t == 0)
				t = 1;
			const struct in_addr dst = ip->ip_dst;
			for_each_membership([&](struct in_multi *inm) {
				if (inm->inm_ifp != ifp || local_group(inm->inm_addr))
					return;
				// A general query goes to all hosts and concerns each group; a group-specific one
				// is addressed to the group it asks about.
				if (dst.s_addr != htonl(ALLHOSTS) && dst.s_addr != inm->inm_addr.s_addr)
					return;
				switch (inm->inm_state) {
				case IGMP_DELAYING_MEMBER:
					// A countdown that already ends within the limit is kept. With t at 10, a
					// timer of 5 stays, while one of 40 is redrawn from 1 to 10.
					if (inm->inm_timer <= t)
						break;
					[[fallthrough]];
				case IGMP_IDLE_MEMBER:
				case IGMP_LAZY_MEMBER:
				case IGMP_AWAKENING_MEMBER:
					inm->inm_state = IGMP_DELAYING_MEMBER;
					inm->inm_timer = random_delay(t);
					igmp_timers_are_running = true;
					break;
				// After a version 1 report from another host, one query is let pass unanswered;
				// the next finds the member awakening and arms its timer.
				case IGMP_SLEEPING_MEMBER:
					inm->inm_state = IGMP_AWAKENING_MEMBER;
					break;
				}
			});
		}
		break;
	case IGMP_v1_HOST_MEMBERSHIP_REPORT:
	case IGMP_v2_HOST_MEMBERSHIP_REPORT: {
		igmpstat[IGMP_STAT_RCV_REPORTS]++;
		if (loop)
			break;
		if (!IN_MULTICAST(ntohl(group.s_addr)) || group.s_addr != ip->ip_dst.s_addr) {
			igmpstat[IGMP_STAT_RCV_BADREPORTS]++;
			m_freem(m);
			return;
		}
		// A host without an address yet sends from 0.x.x.x; the subnet of our first address stands
		// in, so raw listeners can tell which network the report came from.
		if ((ntohl(ip->ip_src.s_addr) >> 24) == 0) {
			struct in_ifaddr *ia = in_ifp_first(ifp);
			if (ia != nullptr)
				ip->ip_src.s_addr = ia->ia_subnet;
		}
		struct in_multi *inm = in_lookup_multi(group, ifp);
		if (inm == nullptr)
			break;
		// Another member has answered for the group, so our pending report is cancelled. The
		// states set below also keep igmp_leavegroup quiet, since we were not the last to report.
		inm->inm_timer = 0;
		igmpstat[IGMP_STAT_RCV_OURREPORTS]++;
		if (ig[0] == IGMP_v1_HOST_MEMBERSHIP_REPORT) {
			const struct router_info *rti = (const struct router_info *)inm->inm_rti;
			if (inm->inm_state == IGMP_DELAYING_MEMBER)
				inm->inm_state = rti != nullptr && rti->rti_type == IGMP_v1_ROUTER ?
				    IGMP_LAZY_MEMBER : IGMP_SLEEPING_MEMBER;
			else
				inm->inm_state = IGMP_SLEEPING_MEMBER;
		} else if (inm->inm_state == IGMP_DELAYING_MEMBER || inm->inm_state == IGMP_IDLE_MEMBER ||
		    inm->inm_state == IGMP_AWAKENING_MEMBER)
			inm->inm_state = IGMP_LAZY_MEMBER;
		break;
	}
	default:
		break;
	}
	rip_input(m, iphlen, proto);
}

// Reports at once and again after 1 to 50 fast ticks, which covers a lost first report. On ENOMEM
// nothing was sent and the caller must undo the membership.
int
igmp_joingroup(struct in_multi *inm)
{
	inm->inm_state = IGMP_IDLE_MEMBER;
	if (local_group(inm->inm_addr) || (inm->inm_ifp->if_flags & IFF_LOOPBACK)) {
		inm->inm_timer = 0;
		return 0;
	}
	struct router_info *rti = rti_find(inm->inm_ifp);
	if (rti == nullptr)
		return ENOMEM;
	// A borrowed pointer: the record belongs to rti_head and is freed by igmp_purgeif.
	inm->inm_rti = rti;
	igmp_sendpkt(inm, report_type(inm));
	inm->inm_state = IGMP_DELAYING_MEMBER;
	inm->inm_timer = random_delay(IGMP_MAX_HOST_REPORT_DELAY * PR_FASTHZ);
	igmp_timers_are_running = true;
	return 0;
}

void
igmp_leavegroup(struct in_multi *inm)
{
	// Only these two states mean that the last report heard for the group may have been ours.
	if (inm->inm_state != IGMP_DELAYING_MEMBER && inm->inm_state != IGMP_IDLE_MEMBER)
		return;
	const struct router_info *rti = (const struct router_info *)inm->inm_rti;
	if (local_group(inm->inm_addr) || (inm->inm_ifp->if_flags & IFF_LOOPBACK) ||
	    (rti != nullptr && rti->rti_type == IGMP_v1_ROUTER))
		return;
	igmp_sendpkt(inm, IGMP_HOST_LEAVE_MESSAGE);
}

void
igmp_fasttimo(void)
{
	if (!igmp_timers_are_running)
		return;
	mutex_enter(softnet_lock);
	// Cleared before the walk and set again by any countdown still running; clearing it afterwards
	// would stop those.
	igmp_timers_are_running = false;
	for_each_membership([](struct in_multi *inm) {
		if (inm->inm_timer == 0)
			return;
		if (--inm->inm_timer == 0) {
			if (inm->inm_state == IGMP_DELAYING_MEMBER) {
				igmp_sendpkt(inm, report_type(inm));
				inm->inm_state = IGMP_IDLE_MEMBER;
			}
		} else
			igmp_timers_are_running = true;
	});
	mutex_exit(softnet_lock);
}

void
igmp_slowtimo(void)
{
	mutex_enter(softnet_lock);
	struct router_info *rti;
	// The 540th slow tick without a version 1 query returns the interface to version 2.
	LIST_FOREACH(rti, &rti_head, rti_link)
		if (rti->rti_type == IGMP_v1_ROUTER && ++rti->rti_age >= IGMP_AGE_THRESHOLD) {
			rti->rti_type = IGMP_v2_ROUTER;
		}
	mutex_exit(softnet_lock);
}

void
igmp_purgeif(struct ifnet *ifp)
{
	struct router_info *rti;
	LIST_FOREACH(rti, &rti_head, rti_link)
		if (rti->rti_ifp == ifp) {
			LIST_REMOVE(rti, rti_link);
			pool_put(&igmp_rti_pool, rti);
			// Stopping here is required, as the loop would otherwise step through the freed
			// record; rti_find keeps one per interface, so none is missed.
			return;
		}
}
