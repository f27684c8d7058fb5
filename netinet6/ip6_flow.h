#ifndef _NETINET6_IP6_FLOW_H_
#define _NETINET6_IP6_FLOW_H_

// The fast-forwarding flow cache of gateway kernels: recently forwarded
// IPv6 flows, forwarded again straight from Ethernet input.

#include "sys/types.h"

struct mbuf;
struct route_cache;
struct ip6_hdr;
struct ip6flow;

extern int ip6_maxflows, ip6_hashsize, ip6flow_inuse;

void	ip6flow_poolinit(void);
int	ip6flow_init(int);
int	ip6flow_fastforward(struct mbuf **);
// Records the flow of a forwarded packet's header (taken before output)
// through the route cache it went by.
void	ip6flow_create(struct route_cache *, const struct ip6_hdr *);
void	ip6flow_slowtimo(void);
struct ip6flow *ip6flow_reap(int);
int	ip6flow_invalidate_all(int);

#endif
