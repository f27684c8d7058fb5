#ifndef _NETINET_IP_FLOW_H_
#define _NETINET_IP_FLOW_H_

// The fast-forwarding flow cache of gateway kernels: recently forwarded
// IPv4 flows, forwarded again straight from Ethernet input.

#include "sys/types.h"

struct mbuf;
struct route_cache;
struct ip;
struct ipflow;

extern int ip_maxflows, ip_hashsize, ipflow_inuse;

void	ipflow_poolinit(void);
int	ipflow_init(int);
// 1 when the packet was forwarded or consumed, 0 when the caller goes on
// with it.
int	ipflow_fastforward(struct mbuf *);
// Records the flow of a forwarded packet (a copy of its head will do)
// through the route cache it went by.
void	ipflow_create(const struct route_cache *, struct mbuf *);
struct ipflow *ipflow_lookup(const struct ip *);
void	ipflow_addstats(struct ipflow *);
void	ipflow_free(struct ipflow *);
struct ipflow *ipflow_reap(bool);
void	ipflow_prune(void);
void	ipflow_slowtimo(void);
int	ipflow_invalidate_all(int);
// The TTL decrement with its incremental checksum update.
void	ipflow_decttl(struct ip *);

#endif
