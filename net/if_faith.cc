// The faith cloner, its output back into the protocol input queues and the
// prefix test the IPv6 input paths ask.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/intr.h"
#include "net/if.h"
#include "net/bpf.h"
#include "net/if_loop.h"
#include "net/if_faith.h"
#include "net/route.h"
#include "netinet6/in6.h"
#include "netinet6/ip6_var.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"
#include "sys/device.h"

namespace {

// Turns output into input: a packet sent to one of these interfaces is tapped, stamped as received
// there and put on the IPv4 or IPv6 input queue for the network soft interrupt. faithattach
// registers the cloner, whose create routine wires faithoutput and faithioctl into the new
// interface. Separately, faithprefix looks up the route of an IPv6 address and tests whether it
// ends at such an interface that is up.
int faith_clone_create(struct if_clone *, int);
int faith_clone_destroy(struct ifnet *);
struct if_clone faith_cloner =
    IF_CLONE_INITIALIZER("faith", faith_clone_create, faith_clone_destroy);

int
faith_clone_create(struct if_clone *ifc, int unit)
{
	struct ifnet *ifp = if_alloc(IFT_FAITH);

	if_initname(ifp, ifc->ifc_name, unit);
	ifp->if_mtu = FAITHMTU;
	ifp->if_flags = IFF_BROADCAST | IFF_MULTICAST;
	ifp->if_ioctl = faithioctl;
	ifp->if_output = faithoutput;
	ifp->if_type = IFT_FAITH;
	ifp->if_hdrlen = 0;
	ifp->if_addrlen = 0;
	ifp->if_dlt = 0;
	if_attach(ifp);
	if_alloc_sadl(ifp);
	bpf_attach(ifp, 0, sizeof(uint32_t), (struct bpf_if **)&ifp->if_bpf);
	return 0;
}

int
faith_clone_destroy(struct ifnet *ifp)
{
	bpf_detach(ifp);
	if_detach(ifp);
	if_free(ifp);
	return 0;
}

void
faithrtrequest(int, struct rtentry *rt, const struct rt_addrinfo *)
{
	// Routes made through an address of the interface take its current MTU; a route without an
	// interface is left as it is.
	if (rt != nullptr && rt->rt_ifp != nullptr)
		rt->rt_rmx.rmx_mtu = rt->rt_ifp->if_mtu;
}

} // namespace

void
faithattach(int)
{
	if_clone_attach(&faith_cloner);
}

int
faithoutput(struct ifnet *ifp, struct mbuf *m, const struct sockaddr *dst, struct rtentry *rt)
{
	if ((m->m_flags & M_PKTHDR) == 0)
		panic("faithoutput no HDR");
	uint32_t af = dst->sa_family;
	if (af == AF_UNSPEC) {
		// With AF_UNSPEC the real family is the first four bytes of the data. They must be
		// contiguous before the copy, and m_pullup frees the chain itself when it fails, so this
		// return has nothing to free.
		if (m->m_len < (int)sizeof(af)) {
			m = m_pullup(m, sizeof(af));
			if (m == nullptr)
				return ENOBUFS;
		}
		memcpy(&af, mtod(m, void *), sizeof(af));
		m_adj(m, sizeof(af));
	}
	if (ifp->if_bpf != nullptr)
		bpf_mtap_af((struct bpf_if *)ifp->if_bpf, af, m);
	// Both flags use up the packet, but a blackhole route reports success while a reject route
	// gives an error that differs for host and network routes.
	if (rt != nullptr && (rt->rt_flags & (RTF_REJECT | RTF_BLACKHOLE))) {
		m_freem(m);
		if (rt->rt_flags & RTF_BLACKHOLE)
			return 0;
		return (rt->rt_flags & RTF_HOST) ? EHOSTUNREACH : ENETUNREACH;
	}
	// The length is read now because the packet belongs to the input queue once it is enqueued.
	const int len = m->m_pkthdr.len;
	ifp->if_opackets++;
	ifp->if_obytes += len;

	struct ifqueue *ifq;
	int isr;
	switch (af) {
	case AF_INET:
		ifq = &ipintrq;
		isr = NETISR_IP;
		break;
	case AF_INET6:
		ifq = &ip6intrq;
		isr = NETISR_IPV6;
		break;
	default:
		m_freem(m);
		return EAFNOSUPPORT;
	}

	m->m_pkthdr.rcvif = ifp;
	const int s = splnet();
	if (IF_QFULL(ifq)) {
		IF_DROP(ifq);
		m_freem(m);
		splx(s);
		return ENOBUFS;
	}
	IF_ENQUEUE(ifq, m);
	schednetisr(isr);
	ifp->if_ipackets++;
	ifp->if_ibytes += len;
	splx(s);
	return 0;
}

int
faithioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct ifreq *ifr = (struct ifreq *)data;

	switch (cmd) {
	case SIOCINITIFADDR: {
		ifp->if_flags |= IFF_UP | IFF_RUNNING;
		struct ifaddr *ifa = (struct ifaddr *)data;
		if (ifa != nullptr)
			ifa->ifa_rtrequest = faithrtrequest;
		return 0;
	}
	case SIOCADDMULTI:
	case SIOCDELMULTI:
		if (ifr == nullptr)
			return EAFNOSUPPORT;
		switch (ifr->ifr_addr.sa_family) {
		case AF_INET:
		case AF_INET6:
			return 0;
		default:
			return EAFNOSUPPORT;
		}
	default: {
		// ENETRESET means the change was made and the hardware should be set up again; there is
		// none here, so it counts as success.
		const int error = ifioctl_common(ifp, cmd, data);
		return error == ENETRESET ? 0 : error;
	}
	}
}

bool
faithprefix(const struct in6_addr *in6)
{
	if (ip6_keepfaith == 0)
		return false;
	struct sockaddr_in6 sin6;
	memset(&sin6, 0, sizeof(sin6));
	sin6.sin6_len = sizeof(sin6);
	sin6.sin6_family = AF_INET6;
	sin6.sin6_addr = *in6;
	struct rtentry *rt = rtalloc1((const struct sockaddr *)&sin6, 0);
	if (rt == nullptr)
		return false;
	// Evaluated before rtfree, since the route must not be read after its reference is given back.
	const bool ret = rt->rt_ifp != nullptr && rt->rt_ifp->if_type == IFT_FAITH &&
	    (rt->rt_ifp->if_flags & IFF_UP) != 0;
	rtfree(rt);
	return ret;
}

// Its record among the pseudo-devices.
PSEUDO_DEVICE(faith);
