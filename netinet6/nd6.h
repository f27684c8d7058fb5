#ifndef _NETINET6_ND6_H_
#define _NETINET6_ND6_H_

// Neighbour discovery as the datapath calls it.

#include "sys/types.h"

struct ifnet;
struct mbuf;
struct rtentry;
struct sockaddr_in6;

int	nd6_output(struct ifnet *, struct ifnet *, struct mbuf *, const struct sockaddr_in6 *,
	    struct rtentry *);

#endif
