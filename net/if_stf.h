#ifndef _NET_IF_STF_H_
#define _NET_IF_STF_H_

// The 6to4 tunnel interface (stf0): IPv6 to 2002::/16 carried in IPv4
// between the addresses the 6to4 addresses embed.

#include "sys/types.h"
#include "sys/queue.h"
#include "net/if.h"
#include "net/route.h"

struct encaptab;
struct rt_addrinfo;

enum : int { IFT_STF = 215, STF_MTU = 1280, STF_MTU_MIN = 1280, STF_MTU_MAX = 8192 };

struct stf_softc {
	struct ifnet sc_if;
	struct route_cache sc_ro;	// towards the last outer destination
	const struct encaptab *encap_cookie;
	LIST_ENTRY(stf_softc) sc_list;
};

void	stfattach(int);
int	stf_output(struct ifnet *, struct mbuf *, const struct sockaddr *, struct rtentry *);
void	in_stf_input(struct mbuf *, ...);
int	stf_encapcheck(struct mbuf *, int, int, void *);
int	stf_ioctl(struct ifnet *, u_long, void *);
void	stf_rtrequest(int, struct rtentry *, const struct rt_addrinfo *);

#endif
