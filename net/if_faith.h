#ifndef _NET_IF_FAITH_H_
#define _NET_IF_FAITH_H_

// The faith interface (faithN): IPv6 traffic to the addresses routed at it
// is taken as local, for a user-level IPv6-to-IPv4 relay; what it sends
// loops back into the stack's own input.

#include "sys/types.h"

struct ifnet;
struct mbuf;
struct sockaddr;
struct rtentry;
struct in6_addr;

enum : int { IFT_FAITH = 0xf2, FAITHMTU = 1500 };

void	faithattach(int);
int	faithoutput(struct ifnet *, struct mbuf *, const struct sockaddr *, struct rtentry *);
int	faithioctl(struct ifnet *, u_long, void *);
// Whether the address is routed at an up faith interface, with the switch
// ip6_keepfaith on.
bool	faithprefix(const struct in6_addr *);

#endif
