// The loopback interface: packets a host sends to itself go straight back
// onto the protocol input queues. lo0 exists from start-up and is never
// destroyed; more units come from the "lo" cloner.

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
#include "net/route.h"
#include "machine/intr.h"
#include "sys/device.h"

struct ifnet *lo0ifp;

// The loopback checksum settings belong to IPv4 and its transports; these
// stand (off) until they define them.
__attribute__((weak)) int udp_do_loopback_cksum;
__attribute__((weak)) int tcp_do_loopback_cksum;
__attribute__((weak)) int ip_do_loopback_cksum;

__attribute__((weak)) void
looutput_undefer(struct mbuf *, int)
{
}

namespace {

int loop_clone_create(struct if_clone *, int);
int loop_clone_destroy(struct ifnet *);

struct if_clone loop_cloner = IF_CLONE_INITIALIZER("lo", loop_clone_create, loop_clone_destroy);

int
loop_clone_create(struct if_clone *ifc, int unit)
{
	struct ifnet *ifp = if_alloc(IFT_LOOP);

	if_initname(ifp, ifc->ifc_name, unit);
	ifp->if_mtu = LOMTU;
	ifp->if_flags = IFF_LOOPBACK | IFF_RUNNING | IFF_MULTICAST;
	ifp->if_ioctl = loioctl;
	ifp->if_output = looutput;
	ifp->if_type = IFT_LOOP;
	ifp->if_hdrlen = 0;
	ifp->if_addrlen = 0;
	ifp->if_dlt = 0;
	if (unit == 0)
		lo0ifp = ifp;
	if_attach(ifp);
	if_alloc_sadl(ifp);
	bpf_attach(ifp, 0, sizeof(uint32_t), (struct bpf_if **)&ifp->if_bpf);
	return 0;
}

int
loop_clone_destroy(struct ifnet *ifp)
{
	if (ifp == lo0ifp)
		return EPERM;
	bpf_detach(ifp);
	if_detach(ifp);
	if_free(ifp);
	return 0;
}

} // namespace

void
loopattach(int)
{
	(void)loop_clone_create(&loop_cloner, 0);
	if_clone_attach(&loop_cloner);
}

int
looutput(struct ifnet *ifp, struct mbuf *m, const struct sockaddr *dst, struct rtentry *rt)
{
	if ((m->m_flags & M_PKTHDR) == 0)
		panic("looutput: no header mbuf");
	if ((ifp->if_flags & IFF_LOOPBACK) && ifp->if_bpf != nullptr)
		bpf_mtap_af((struct bpf_if *)ifp->if_bpf, dst->sa_family, m);
	m->m_pkthdr.rcvif = ifp;
	if (rt != nullptr && (rt->rt_flags & (RTF_REJECT | RTF_BLACKHOLE))) {
		m_freem(m);
		if (rt->rt_flags & RTF_BLACKHOLE)
			return 0;
		return (rt->rt_flags & RTF_HOST) ? EHOSTUNREACH : ENETUNREACH;
	}
	const int len = m->m_pkthdr.len;
	ifp->if_opackets++;
	ifp->if_obytes += len;
	m_tag_delete_nonpersistent(m);

	struct ifqueue *ifq;
	int isr;
	switch (dst->sa_family) {
	case AF_INET: {
		const uint32_t csum = m->m_pkthdr.csum_flags;
		if ((csum & M_CSUM_UDPv4) && udp_do_loopback_cksum)
			looutput_undefer(m, AF_INET);
		else if ((csum & M_CSUM_TCPv4) && tcp_do_loopback_cksum)
			looutput_undefer(m, AF_INET);
		else if ((csum & M_CSUM_IPv4) && ip_do_loopback_cksum)
			looutput_undefer(m, AF_INET);
		m->m_pkthdr.csum_flags = 0;
		ifq = &ipintrq;
		isr = NETISR_IP;
		break;
	}
	case AF_INET6: {
		const uint32_t csum = m->m_pkthdr.csum_flags;
		if (((csum & M_CSUM_UDPv6) && udp_do_loopback_cksum) ||
		    ((csum & M_CSUM_TCPv6) && tcp_do_loopback_cksum))
			looutput_undefer(m, AF_INET6);
		m->m_pkthdr.csum_flags = 0;
		m->m_flags |= M_LOOP;
		ifq = &ip6intrq;
		isr = NETISR_IPV6;
		break;
	}
	default:
		printf("%s: can't handle af%d\n", ifp->if_xname, dst->sa_family);
		m_freem(m);
		return EAFNOSUPPORT;
	}

	const int s = splvm();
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

namespace {
void
lortrequest(int, struct rtentry *rt, const struct rt_addrinfo *)
{
	if (rt != nullptr && lo0ifp != nullptr)
		rt->rt_rmx.rmx_mtu = lo0ifp->if_mtu;
}
} // namespace

int
loioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct ifreq *ifr = (struct ifreq *)data;
	int error;

	switch (cmd) {
	case SIOCINITIFADDR: {
		ifp->if_flags |= IFF_UP;
		struct ifaddr *ifa = (struct ifaddr *)data;
		if (ifa != nullptr)
			ifa->ifa_rtrequest = lortrequest;
		return 0;
	}
	case SIOCSIFMTU:
		if ((unsigned)ifr->ifr_mtu > LOMTU_MAX)
			return EINVAL;
		error = ifioctl_common(ifp, cmd, data);
		return error == ENETRESET ? 0 : error;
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
	default:
		return ifioctl_common(ifp, cmd, data);
	}
}

// Its record among the pseudo-devices.
PSEUDO_DEVICE(loop);
