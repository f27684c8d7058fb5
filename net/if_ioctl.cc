// Interface requests: the ioctl entry with its checks and per-interface
// serialisation, the requests every interface answers, the listings, and
// the helpers drivers and protocols use to pass flags, addresses and
// multicast memberships down. Also the send queues and address lookups.
//
// The old (32-byte) request layouts and old commands are translated by
// the compatibility layer when it is linked in.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/domain.h"
#include "sys/protosw.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/time.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/route.h"
#include "net/radix.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"
#include "compat/common/compat_if.h"
#include "netinet6/in6_var.h"
#include "netinet6/nd6.h"

// IPv6 is optional: without it nothing adapts to a new MTU or starts.
#pragma weak in6_if_up
#pragma weak nd6_setmtu
#pragma weak compat_cvtcmd
#pragma weak compat_ifioctl
#pragma weak compat_ifconf
#pragma weak compat_ifdatareq

namespace {

bool
ifioctl_privileged(u_long cmd)
{
	switch (cmd) {
	case SIOCSIFFLAGS:
	case SIOCSIFMETRIC:
	case SIOCSIFMTU:
	case SIOCSIFCAP:
	case SIOCZIFDATA:
	case SIOCADDMULTI:
	case SIOCDELMULTI:
	case SIOCSIFMEDIA:
	case SIOCSIFADDRPREF:
	case SIOCALIFADDR:
	case SIOCDLIFADDR:
	case SIOCSDRVSPEC:
	case SIOCSLINKSTR:
	case SIOCSIFPHYADDR:
	case SIOCSIFPHYADDR_IN6:
	case SIOCSLIFPHYADDR:
	case SIOCDIFPHYADDR:
	case 0x801869ea:
	case 0x801269ee:
	case 0x801669f0:
	case 0x801c69f4:
	case 0x803869e8:
	case 0xc01c69f5:
	case 0xc09069e6:
		return true;
	default:
		return false;
	}
}

int
ifioctl_setpriv(struct lwp *l, struct ifnet *ifp, u_long cmd)
{
	if (l == nullptr)
		return 0;
	return kauth_authorize_network(l->l_cred, KAUTH_NETWORK_INTERFACE,
	    KAUTH_REQ_NETWORK_INTERFACE_SETPRIV, ifp, (void *)cmd, nullptr);
}

int
ifconf_list(struct ifconf *ifc)
{
	const bool copying = ifc->ifc_buf != 0;
	int space = copying ? ifc->ifc_len : 0, done = 0;
	uint32_t uaddr = ifc->ifc_buf;
	struct ifreq ifr;
	struct ifnet *ifp;
	int error;

	IFNET_FOREACH(ifp)
	{
		memset(&ifr, 0, sizeof(ifr));
		memcpy(ifr.ifr_name, ifp->if_xname, IFNAMSIZ);
		if (ifr.ifr_name[IFNAMSIZ - 1] != '\0')
			return ENAMETOOLONG;
		struct ifaddr *ifa = TAILQ_FIRST(&ifp->if_addrlist);
		do {
			if (ifa != nullptr)
				memcpy(&ifr.ifr_addr, ifa->ifa_addr, ifa->ifa_addr->sa_len);
			if (!copying)
				done += (int)sizeof(ifr);
			else if (space - done >= (int)sizeof(ifr)) {
				error = copyout(&ifr, (void *)(uintptr_t)uaddr, sizeof(ifr));
				if (error)
					return error;
				uaddr += sizeof(ifr);
				done += (int)sizeof(ifr);
			}
			if (ifa != nullptr)
				ifa = TAILQ_NEXT(ifa, ifa_list);
		} while (ifa != nullptr);
	}
	ifc->ifc_len = done;
	return 0;
}

int
if_clone_list(struct if_clonereq *ifcr)
{
	ifcr->ifcr_total = if_cloners_count;
	if (ifcr->ifcr_buffer == 0)
		return 0;
	if (ifcr->ifcr_count < 0)
		return EINVAL;
	return if_clone_list_names((char *)(uintptr_t)ifcr->ifcr_buffer, ifcr->ifcr_count);
}

} // namespace

int
ifioctl_common(struct ifnet *ifp, u_long cmd, void *data)
{
	struct ifreq *ifr = (struct ifreq *)data;
	struct ifcapreq *ifcr = (struct ifcapreq *)data;
	struct ifdatareq *ifdr = (struct ifdatareq *)data;

	switch (cmd) {
	case SIOCGIFFLAGS:
		ifr->ifr_flags = ifp->if_flags;
		return 0;
	case SIOCGIFMETRIC:
		ifr->ifr_metric = (int32_t)ifp->if_metric;
		return 0;
	case SIOCGIFMTU:
		ifr->ifr_mtu = (int32_t)ifp->if_mtu;
		return 0;
	case SIOCGIFDLT:
		ifr->ifr_dlt = ifp->if_dlt;
		return 0;
	case SIOCGIFCAP:
		ifcr->ifcr_capabilities = ifp->if_capabilities;
		ifcr->ifcr_capenable = ifp->if_capenable;
		return 0;
	case SIOCGIFDATA:
		ifdr->ifdr_data = ifp->if_data;
		return 0;
	case SIOCZIFDATA: {
		ifdr->ifdr_data = ifp->if_data;
		struct if_data *d = &ifp->if_data;
		d->ifi_ipackets = d->ifi_ierrors = d->ifi_opackets = d->ifi_oerrors = 0;
		d->ifi_collisions = d->ifi_ibytes = d->ifi_obytes = d->ifi_imcasts = 0;
		d->ifi_omcasts = d->ifi_iqdrops = d->ifi_noproto = 0;
		struct timespec ts;
		getnanotime(&ts);
		d->ifi_lastchange_sec = ts.tv_sec;
		d->ifi_lastchange_nsec = (int32_t)ts.tv_nsec;
		return 0;
	}
	case SIOCSIFFLAGS: {
		if ((ifp->if_flags & IFF_UP) && (ifr->ifr_flags & IFF_UP) == 0) {
			const int s = splvm();
			if_down(ifp);
			splx(s);
		}
		if ((ifr->ifr_flags & IFF_UP) && (ifp->if_flags & IFF_UP) == 0) {
			const int s = splvm();
			if_up(ifp);
			splx(s);
		}
		ifp->if_flags = (short)((ifp->if_flags & IFF_CANTCHANGE) |
		    (ifr->ifr_flags & ~IFF_CANTCHANGE));
		return 0;
	}
	case SIOCSIFMETRIC:
		ifp->if_metric = (uint64_t)(int64_t)ifr->ifr_metric;
		return 0;
	case SIOCSIFMTU:
		if (ifp->if_mtu == (uint64_t)(int64_t)ifr->ifr_mtu)
			return 0;
		ifp->if_mtu = (uint64_t)(int64_t)ifr->ifr_mtu;
		if (nd6_setmtu != nullptr)
			nd6_setmtu(ifp);
		return ENETRESET;
	case SIOCSIFCAP: {
		if ((ifcr->ifcr_capenable & ~ifp->if_capabilities) != 0)
			return EINVAL;
		if (ifcr->ifcr_capenable == ifp->if_capenable)
			return 0;
		static const struct {
			uint64_t cap;
			int tx, rx;
		} capcsum[] = {
		    {IFCAP_CSUM_IPv4_Rx, 0, M_CSUM_IPv4},
		    {IFCAP_CSUM_IPv4_Tx, M_CSUM_IPv4, 0},
		    {IFCAP_CSUM_TCPv4_Rx, 0, M_CSUM_TCPv4},
		    {IFCAP_CSUM_TCPv4_Tx, M_CSUM_TCPv4, 0},
		    {IFCAP_CSUM_UDPv4_Rx, 0, M_CSUM_UDPv4},
		    {IFCAP_CSUM_UDPv4_Tx, M_CSUM_UDPv4, 0},
		    {IFCAP_CSUM_TCPv6_Rx, 0, M_CSUM_TCPv6},
		    {IFCAP_CSUM_TCPv6_Tx, M_CSUM_TCPv6, 0},
		    {IFCAP_CSUM_UDPv6_Rx, 0, M_CSUM_UDPv6},
		    {IFCAP_CSUM_UDPv6_Tx, M_CSUM_UDPv6, 0},
		};
		ifp->if_csum_flags_tx = ifp->if_csum_flags_rx = 0;
		for (const auto &c : capcsum)
			if (ifcr->ifcr_capenable & c.cap) {
				ifp->if_csum_flags_tx |= c.tx;
				ifp->if_csum_flags_rx |= c.rx;
			}
		ifp->if_capenable = ifcr->ifcr_capenable;
		return (ifp->if_flags & IFF_UP) ? ENETRESET : 0;
	}
	default:
		return ENOTTY;
	}
}

namespace {

int ifioctl_pr1(struct socket *, const struct protosw *, u_long, u_long, void *, struct lwp *);

} // namespace

int
ifioctl_pr(struct socket *so, const struct protosw *pr, u_long cmd, void *data, struct lwp *l)
{
	return ifioctl_pr1(so, pr, cmd, cmd, data, l);
}

namespace {

// ocmd is the command as the program gave it, cmd the one drivers know.
int
ifioctl_pr1(struct socket *so, const struct protosw *pr, u_long ocmd, u_long cmd, void *data,
    struct lwp *l)
{
	struct ifreq *ifr = (struct ifreq *)data;
	int error;

	switch (cmd) {
	case SIOCGIFCONF:
		return ifconf_list((struct ifconf *)data);
	case SIOCINITIFADDR:
		return EPERM;
	default:
		break;
	}

	struct ifnet *ifp = ifunit(ifr->ifr_name);
	switch (cmd) {
	case SIOCIFCREATE:
	case SIOCIFDESTROY:
		if ((error = ifioctl_setpriv(l, ifp, cmd)) != 0)
			return error;
		return cmd == SIOCIFCREATE ? if_clone_create(ifr->ifr_name) :
					     if_clone_destroy(ifr->ifr_name);
	case SIOCIFGCLONERS:
		return if_clone_list((struct if_clonereq *)data);
	default:
		break;
	}
	if (ifp == nullptr)
		return ENXIO;
	if (ifioctl_privileged(cmd) && (error = ifioctl_setpriv(l, ifp, cmd)) != 0)
		return error;

	const short oflags = ifp->if_flags;
	struct ifnet_lock *il = ifp->if_ioctl_lock;
	il->il_nenter++;
	mutex_enter(&il->il_lock);
	error = (*ifp->if_ioctl)(ifp, cmd, data);
	if (error == ENOTTY) {
		if (ocmd != cmd && compat_ifioctl != nullptr)
			error = compat_ifioctl(so, ocmd, cmd, data, l);
		else if (pr != nullptr && pr->pr_usrreq != nullptr)
			error = (*pr->pr_usrreq)(so, USRREQ_CONTROL, (struct mbuf *)cmd,
			    (struct mbuf *)data, (struct mbuf *)ifp, l);
		else
			error = EOPNOTSUPP;
	}
	// A driver may raise IFF_UP without if_up (an address given to a down
	// interface brings it up): IPv6 starts on it here then.
	if ((oflags & IFF_UP) == 0 && (ifp->if_flags & IFF_UP) != 0 && in6_if_up != nullptr) {
		const int s = splvm();
		in6_if_up(ifp);
		splx(s);
	}
	il->il_nexit++;
	mutex_exit(&il->il_lock);
	return error;
}

} // namespace

// Requests no driver knows go to the socket's protocol. An old 32-byte
// request travels as a current one and comes back in its old layout.
int
ifioctl(struct socket *so, u_long cmd, void *data, struct lwp *l)
{
	const struct protosw *pr = so != nullptr ? so->so_proto : nullptr;
	if (compat_ifconf != nullptr && (cmd == OSIOCGIFCONF || cmd == OOSIOCGIFCONF_NEW))
		return compat_ifconf(cmd, data);
	if (compat_ifdatareq != nullptr && (cmd == OSIOCGIFDATA || cmd == OSIOCZIFDATA))
		return compat_ifdatareq(l, cmd, data);
	const u_long ncmd = compat_cvtcmd != nullptr ? compat_cvtcmd(cmd) : cmd;
	if (ncmd == cmd)
		return ifioctl_pr(so, pr, cmd, data, l);
	struct oifreq *oifr = (struct oifreq *)data;
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	memcpy(ifr.ifr_name, oifr->oifr_name, sizeof(oifr->oifr_name));
	memcpy(&ifr.ifr_ifru, oifr->oifr_addr, sizeof(oifr->oifr_addr));
	const int error = ifioctl_pr1(so, pr, cmd, ncmd, &ifr, l);
	memcpy(oifr->oifr_name, ifr.ifr_name, sizeof(oifr->oifr_name));
	memcpy(oifr->oifr_addr, &ifr.ifr_ifru, sizeof(oifr->oifr_addr));
	return error;
}

int
ifaddrpref_ioctl(struct socket *so, u_long cmd, void *data, struct ifnet *ifp, struct lwp *l)
{
	struct if_addrprefreq *ifap = (struct if_addrprefreq *)data;
	const struct sockaddr *sa = &ifap->ifap_addr.sa;

	switch (cmd) {
	case SIOCSIFADDRPREF:
		if (ifioctl_setpriv(l, ifp, cmd) != 0)
			return EPERM;
		break;
	case SIOCGIFADDRPREF:
		break;
	default:
		return EOPNOTSUPP;
	}
	if (so != nullptr && so->so_proto != nullptr && so->so_proto->pr_domain != nullptr &&
	    sa->sa_family != so->so_proto->pr_domain->dom_family)
		return EINVAL;
	const struct sockaddr *any = sockaddr_any_by_family(sa->sa_family);
	if (any == nullptr || sa->sa_len != any->sa_len)
		return EINVAL;
	union {
		struct sockaddr sa;
		uint8_t space[128];
	} want, have;
	sockaddr_externalize(&want.sa, sizeof(want), sa);
	struct ifaddr *ifa;
	IFADDR_FOREACH(ifa, ifp)
	{
		if (ifa->ifa_addr->sa_family != sa->sa_family)
			continue;
		sockaddr_externalize(&have.sa, sizeof(have), ifa->ifa_addr);
		if (sockaddr_cmp(&want.sa, &have.sa) != 0)
			continue;
		if (cmd == SIOCSIFADDRPREF)
			ifa->ifa_preference = ifap->ifap_preference;
		else {
			ifap->ifap_preference = ifa->ifa_preference;
			sockaddr_copy(&ifap->ifap_addr.sa, sizeof(ifap->ifap_addr), ifa->ifa_addr);
		}
		return 0;
	}
	return EADDRNOTAVAIL;
}

int
ifpromisc(struct ifnet *ifp, int on)
{
	const int pcount = ifp->if_pcount;
	short nflags;

	if (on) {
		if (ifp->if_pcount++ != 0)
			return 0;
		nflags = ifp->if_flags | IFF_PROMISC;
	} else {
		if (--ifp->if_pcount > 0)
			return 0;
		nflags = ifp->if_flags & ~IFF_PROMISC;
	}
	const int error = if_flags_set(ifp, nflags);
	if (error)
		ifp->if_pcount = pcount;
	return error;
}

int
if_flags_set(struct ifnet *ifp, const short flags)
{
	if (ifp->if_setflags != nullptr)
		return (*ifp->if_setflags)(ifp, flags);
	const short oflags = ifp->if_flags;
	const short cantflags = (short)((oflags ^ flags) & IFF_CANTCHANGE);
	ifp->if_flags ^= cantflags;
	if (((oflags ^ flags) & ~IFF_PROMISC) == 0 && (oflags & IFF_UP) == 0)
		return 0;
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_flags = (short)(flags & ~IFF_CANTCHANGE);
	const int error = (*ifp->if_ioctl)(ifp, SIOCSIFFLAGS, &ifr);
	if (error)
		ifp->if_flags ^= cantflags;
	return error;
}

int
if_addr_init(struct ifnet *ifp, struct ifaddr *ifa, bool src)
{
	if (ifp->if_initaddr != nullptr)
		return (*ifp->if_initaddr)(ifp, ifa, src);
	if (!src) {
		const int rc = (*ifp->if_ioctl)(ifp, SIOCSIFDSTADDR, ifa);
		if (rc != ENOTTY)
			return rc;
	}
	return (*ifp->if_ioctl)(ifp, SIOCINITIFADDR, ifa);
}

// An old command's request has room for 16 address bytes only.
int
ifreq_setaddr(u_long cmd, struct ifreq *ifr, const struct sockaddr *sa)
{
	const bool old = compat_cvtcmd != nullptr && compat_cvtcmd(cmd) != cmd;
	const size_t room =
	    old ? sizeof(oifreq::oifr_addr) : sizeof(ifr->ifr_ifru.ifru_space);
	if (sa->sa_len > room)
		return EFBIG;
	sockaddr_copy(&ifr->ifr_addr, room, sa);
	return 0;
}

const struct sockaddr *
ifreq_getaddr(u_long, const struct ifreq *ifr)
{
	return &ifr->ifr_addr;
}

int
if_mcast_op(struct ifnet *ifp, const unsigned long cmd, const struct sockaddr *sa)
{
	if (ifp->if_mcastop != nullptr)
		return (*ifp->if_mcastop)(ifp, cmd, sa);
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	const int error = ifreq_setaddr(cmd, &ifr, sa);
	if (error)
		return error;
	return (*ifp->if_ioctl)(ifp, cmd, &ifr);
}

// Send queues.

int
ifq_enqueue(struct ifnet *ifp, struct mbuf *m)
{
	const int s = splvm();
	if (IF_QFULL(&ifp->if_snd)) {
		IF_DROP(&ifp->if_snd);
		splx(s);
		m_freem(m);
		return ENOBUFS;
	}
	const int len = m->m_pkthdr.len;
	const bool mcast = (m->m_flags & M_MCAST) != 0;
	IF_ENQUEUE(&ifp->if_snd, m);
	ifp->if_obytes += len;
	if (mcast)
		ifp->if_omcasts++;
	if ((ifp->if_flags & IFF_OACTIVE) == 0 && ifp->if_start != nullptr)
		(*ifp->if_start)(ifp);
	splx(s);
	return 0;
}

int
ifq_enqueue2(struct ifnet *ifp, struct ifqueue *ifq, struct mbuf *m)
{
	const int s = splvm();
	struct ifqueue *q = ifq != nullptr ? ifq : &ifp->if_snd;
	if (IF_QFULL(q)) {
		IF_DROP(&ifp->if_snd);
		ifp->if_oerrors++;
		splx(s);
		m_freem(m);
		return ENOBUFS;
	}
	IF_ENQUEUE(q, m);
	splx(s);
	return 0;
}

// Address lookups: deactivated interfaces are skipped.

namespace {

inline bool
live(const struct ifnet *ifp)
{
	return ifp->if_output != if_nulloutput;
}

bool
masked_equal(const struct sockaddr *a, const struct sockaddr *b, const struct sockaddr *mask)
{
	const uint8_t *pa = (const uint8_t *)a, *pb = (const uint8_t *)b,
		      *pm = (const uint8_t *)mask;
	for (int i = 2; i < mask->sa_len; i++) {
		const uint8_t x = (uint8_t)((i < a->sa_len ? pa[i] : 0) ^ (i < b->sa_len ? pb[i] : 0));
		if (x & pm[i])
			return false;
	}
	return true;
}

} // namespace

struct ifaddr *
ifa_ifwithaddr(const struct sockaddr *addr)
{
	struct ifnet *ifp;
	struct ifaddr *ifa;

	IFNET_FOREACH(ifp)
	{
		if (!live(ifp))
			continue;
		IFADDR_FOREACH(ifa, ifp)
		{
			if (ifa->ifa_addr->sa_family != addr->sa_family)
				continue;
			if (sockaddr_cmp(addr, ifa->ifa_addr) == 0)
				return ifa;
			if ((ifp->if_flags & IFF_BROADCAST) && ifa->ifa_broadaddr != nullptr &&
			    ifa->ifa_broadaddr->sa_len != 0 &&
			    sockaddr_cmp(ifa->ifa_broadaddr, addr) == 0)
				return ifa;
		}
	}
	return nullptr;
}

struct ifaddr *
ifa_ifwithdstaddr(const struct sockaddr *addr)
{
	struct ifnet *ifp;
	struct ifaddr *ifa;

	IFNET_FOREACH(ifp)
	{
		if (!live(ifp) || (ifp->if_flags & IFF_POINTOPOINT) == 0)
			continue;
		IFADDR_FOREACH(ifa, ifp)
		{
			if (ifa->ifa_addr->sa_family != addr->sa_family || ifa->ifa_dstaddr == nullptr)
				continue;
			if (sockaddr_cmp(addr, ifa->ifa_dstaddr) == 0)
				return ifa;
		}
	}
	return nullptr;
}

struct ifaddr *
ifa_ifwithnet(const struct sockaddr *addr)
{
	if (addr->sa_family == AF_LINK) {
		const struct sockaddr_dl *sdl = (const struct sockaddr_dl *)addr;
		if (sdl->sdl_index != 0 && sdl->sdl_index < if_indexlim &&
		    ifindex2ifnet[sdl->sdl_index] != nullptr && live(ifindex2ifnet[sdl->sdl_index]))
			return ifnet_addrs[sdl->sdl_index];
	}
	struct ifaddr *best = nullptr, *ifa;
	struct ifnet *ifp;
	IFNET_FOREACH(ifp)
	{
		if (!live(ifp))
			continue;
		IFADDR_FOREACH(ifa, ifp)
		{
			if (ifa->ifa_addr->sa_family != addr->sa_family || ifa->ifa_netmask == nullptr)
				continue;
			if (!masked_equal(addr, ifa->ifa_addr, ifa->ifa_netmask))
				continue;
			if (best == nullptr || rn_refines(ifa->ifa_netmask, best->ifa_netmask))
				best = ifa;
		}
	}
	return best;
}

struct ifaddr *
ifa_ifwithladdr(const struct sockaddr *addr)
{
	struct ifaddr *ifa;

	if ((ifa = ifa_ifwithaddr(addr)) != nullptr || (ifa = ifa_ifwithdstaddr(addr)) != nullptr)
		return ifa;
	return ifa_ifwithnet(addr);
}

struct ifaddr *
ifa_ifwithaf(int af)
{
	struct ifnet *ifp;
	struct ifaddr *ifa;

	IFNET_FOREACH(ifp)
	{
		if (!live(ifp))
			continue;
		IFADDR_FOREACH(ifa, ifp)
		{
			if (ifa->ifa_addr->sa_family == af)
				return ifa;
		}
	}
	return nullptr;
}

struct ifaddr *
ifaof_ifpforaddr(const struct sockaddr *addr, struct ifnet *ifp)
{
	if (!live(ifp) || addr->sa_family >= AF_MAX)
		return nullptr;
	struct ifaddr *ifa, *last = nullptr;
	IFADDR_FOREACH(ifa, ifp)
	{
		if (ifa->ifa_addr->sa_family != addr->sa_family)
			continue;
		last = ifa;
		if (ifa->ifa_netmask == nullptr) {
			if (sockaddr_cmp(addr, ifa->ifa_addr) == 0 ||
			    (ifa->ifa_dstaddr != nullptr && sockaddr_cmp(addr, ifa->ifa_dstaddr) == 0))
				return ifa;
			continue;
		}
		if (masked_equal(addr, ifa->ifa_addr, ifa->ifa_netmask))
			return ifa;
	}
	return last;
}

void
link_rtrequest(int cmd, struct rtentry *rt, const struct rt_addrinfo *info)
{
	if (cmd != RTM_ADD || rt->rt_ifa == nullptr || rt->rt_ifa->ifa_ifp == nullptr)
		return;
	const struct sockaddr *dst = rt_getkey(rt);
	if (dst == nullptr)
		return;
	struct ifaddr *ifa = ifaof_ifpforaddr(dst, rt->rt_ifa->ifa_ifp);
	if (ifa == nullptr)
		return;
	rt_replace_ifa(rt, ifa);
	if (ifa->ifa_rtrequest != nullptr && ifa->ifa_rtrequest != link_rtrequest)
		(*ifa->ifa_rtrequest)(cmd, rt, info);
}
