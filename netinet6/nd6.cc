// Neighbour output, as much as loopback and link multicast need: the
// packet goes to the interface's output routine, which maps multicast
// destinations itself. Resolution of unicast neighbours comes with the
// neighbour cache.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/nd6.h"

int
nd6_output(struct ifnet *ifp, struct ifnet *origifp, struct mbuf *m,
    const struct sockaddr_in6 *dst, struct rtentry *rt)
{
	if ((ifp->if_flags & IFF_LOOPBACK) == 0 && !in6_is_multicast(&dst->sin6_addr)) {
		m_freem(m);
		return EHOSTUNREACH;
	}
	if (ifp->if_flags & IFF_LOOPBACK)
		ifp = origifp != nullptr && (origifp->if_flags & IFF_LOOPBACK) ? origifp : ifp;
	return (*ifp->if_output)(ifp, m, (const struct sockaddr *)dst, rt);
}
