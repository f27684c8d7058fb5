/*
 * Holds the message types, membership states, router versions and timing limits shared by the IGMP
 * code and its callers, along with its entry points.
 */
#ifndef _NETINET_IGMP_H_
#define _NETINET_IGMP_H_

// IGMP versions 1 and 2, host side.

#include "sys/types.h"

struct in_multi;
struct ifnet;
struct mbuf;

enum : int {
	IGMP_MINLEN = 8,
	IGMP_HOST_MEMBERSHIP_QUERY = 0x11,
	IGMP_v1_HOST_MEMBERSHIP_REPORT = 0x12,
	IGMP_v2_HOST_MEMBERSHIP_REPORT = 0x16,
	IGMP_HOST_LEAVE_MESSAGE = 0x17,
	// Values of inm_state, where 0 is none of them; a leave is sent from the first two only.
	IGMP_DELAYING_MEMBER = 1,
	IGMP_IDLE_MEMBER = 2,
	IGMP_LAZY_MEMBER = 3,
	IGMP_SLEEPING_MEMBER = 4,
	IGMP_AWAKENING_MEMBER = 5,
	IGMP_v1_ROUTER = 1,
	IGMP_v2_ROUTER = 2,
	IGMP_MAX_HOST_REPORT_DELAY = 10,	// seconds
	// Calls of igmp_fasttimo per second, which turns the 10-second report delay into 50 ticks.
	PR_FASTHZ = 5,
	IGMP_AGE_THRESHOLD = 540,		// slow ticks: 270 s
};

enum {
	IGMP_STAT_NONE, IGMP_STAT_RCV_TOTAL, IGMP_STAT_RCV_TOOSHORT, IGMP_STAT_RCV_BADSUM,
	IGMP_STAT_RCV_QUERIES, IGMP_STAT_RCV_BADQUERIES, IGMP_STAT_RCV_REPORTS,
	IGMP_STAT_RCV_BADREPORTS, IGMP_STAT_RCV_OURREPORTS, IGMP_STAT_SND_REPORTS, IGMP_NSTATS
};
static_assert(IGMP_NSTATS == 10);

extern uint64_t igmpstat[IGMP_NSTATS];
extern struct pool igmp_rti_pool;

void	igmp_init(void);
void	igmp_input(struct mbuf *, ...);
int	igmp_joingroup(struct in_multi *);
void	igmp_leavegroup(struct in_multi *);
void	igmp_purgeif(struct ifnet *);
void	igmp_fasttimo(void);
void	igmp_slowtimo(void);

#endif
