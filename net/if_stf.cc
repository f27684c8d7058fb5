// The 6to4 tunnel interface: IPv6 packets to 6to4 destinations leave in
// IPv4 (protocol 41) to the address the destination embeds; incoming
// protocol-41 packets to our embedded address are checked against
// addresses no honest peer has and queued for IPv6 input.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/malloc.h"
#include "sys/socket.h"
#include "sys/domain.h"
#include "sys/protosw.h"
#include "sys/endian.h"
#include <stdarg.h>
#include "net/if.h"
#include "net/if_stf.h"
#include "net/bpf.h"
#include "net/route.h"
#include "net/if_loop.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet/udp.h"
#include "netinet/ip_encap.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"
#include "sys/device.h"

extern struct domain inetdomain;

namespace {

// Holds at most one entry, since stf_clone_create refuses a second unit; stf_rtrequest relies on
// this when it takes the first.
LIST_HEAD(, stf_softc) stf_softc_list = LIST_HEAD_INITIALIZER(stf_softc_list);

int stf_clone_create(struct if_clone *, int);
int stf_clone_destroy(struct ifnet *);
struct if_clone stf_cloner = IF_CLONE_INITIALIZER("stf", stf_clone_create, stf_clone_destroy);

// Filled by position, so the order must match struct protosw. Only input is the tunnel's own;
// output, options and user requests go to the raw IP handlers.
const struct protosw in_stf_protosw = {
    SOCK_RAW, &inetdomain, IPPROTO_IPV6, PR_ATOMIC | PR_ADDR, in_stf_input, rip_output,
    nullptr, rip_ctloutput, rip_usrreq, nullptr, nullptr, nullptr, nullptr,
};

bool
is_6to4(const struct in6_addr *a)
{
	return a->s6_addr[0] == 0x20 && a->s6_addr[1] == 0x02;
}

// The IPv4 address bytes 2-5 of a 6to4 address embed, in network order.
uint32_t
embedded4(const struct in6_addr *a)
{
	// Copied bytewise because offset 2 need not be aligned for a 32-bit load. Address bytes 20 02
	// 0a 01 02 03 give 10.1.2.3.
	uint32_t v;
	memcpy(&v, &a->s6_addr[2], 4);
	return v;
}

bool
isrfc1918addr(uint32_t a)
{
	const uint32_t h = ntohl(a);
	return (h & 0xff000000u) == 0x0a000000u || (h & 0xfff00000u) == 0xac100000u ||
	    (h & 0xffff0000u) == 0xc0a80000u;
}

// 0 when an outer or embedded IPv4 address may be a peer's, -1 when not.
int
stf_checkaddr4(struct stf_softc *sc, uint32_t addr, struct ifnet *inifp)
{
	const uint32_t h = ntohl(addr);
	const uint32_t first = h >> 24;
	if (IN_MULTICAST(h) || first == 0 || first == 127 || first == 255)
		return -1;
	if (isrfc1918addr(addr) || (h & 0xffff0000u) == 0xa9fe0000u)
		return -1;
	struct in_ifaddr *ia;
	TAILQ_FOREACH(ia, &in_ifaddrhead, ia_list)
	{
		if ((ia->ia_ifp->if_flags & IFF_BROADCAST) && ia->ia_broadaddr.sin_addr.s_addr == addr)
			return -1;
	}
	// Callers pass a null inifp for destinations, which skips the route test; IFF_LINK2 turns it
	// off for sources as well.
	if (sc != nullptr && inifp != nullptr && (sc->sc_if.if_flags & IFF_LINK2) == 0) {
		// Ingress filter: the source must be reached through the interface
		// the packet came in on.
		struct sockaddr_in sin;
		struct in_addr in;
		in.s_addr = addr;
		sockaddr_in_init(&sin, &in, 0);
		struct rtentry *rt = rtalloc1(sintosa(&sin), 0);
		if (rt == nullptr)
			return -1;
		// The comparison is saved first because rt must not be read after rtfree drops the
		// reference.
		const bool same = rt->rt_ifp == inifp;
		rtfree(rt);
		if (!same)
			return -1;
	}
	return 0;
}

int
stf_checkaddr6(struct stf_softc *sc, const struct in6_addr *a, struct ifnet *inifp)
{
	if (is_6to4(a))
		return stf_checkaddr4(sc, embedded4(a), inifp);
	// Compatible and mapped addresses would smuggle IPv4 sources past the
	// checks above.
	if (a->s6_addr32[0] == 0 && a->s6_addr32[1] == 0 && a->s6_addr32[2] == 0) {
		const uint32_t last = ntohl(a->s6_addr32[3]);
		// The unspecified address (0) and loopback (1) have the same 96 zero bits as a compatible
		// address and are let through here.
		if (last != 0 && last != 1)
			return -1;
	}
	if (in6_is_v4mapped(a))
		return -1;
	// Testing only the top bit of the second byte catches both fe80::/10 (0x80) and fec0::/10
	// (0xc0).
	if (a->s6_addr[0] == 0xfe && (a->s6_addr[1] & 0x80) != 0)
		return -1;
	if (in6_is_multicast(a) && (in6_mc_scope(a) == 1 || in6_mc_scope(a) == 2))
		return -1;
	return 0;
}

// Our 6to4 address: one whose embedded IPv4 address is this host's.
struct in6_ifaddr *
stf_getsrcifa6(struct ifnet *ifp)
{
	struct ifaddr *ifa;
	IFADDR_FOREACH(ifa, ifp) {
		if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET6)
			continue;
		struct in6_ifaddr *ia6 = (struct in6_ifaddr *)ifa;
		if (!is_6to4(&ia6->ia_addr.sin6_addr))
			continue;
		struct in_addr in;
		in.s_addr = embedded4(&ia6->ia_addr.sin6_addr);
		// A 6to4 address whose embedded part is not configured on this host is passed over:
		// replies to it would be tunnelled to another machine.
		if (in_findaddr(in) == nullptr)
			continue;
		return ia6;
	}
	return nullptr;
}

int
stf_clone_create(struct if_clone *ifc, int unit)
{
	if (!LIST_EMPTY(&stf_softc_list))
		return EEXIST;
	struct stf_softc *sc = (struct stf_softc *)malloc(sizeof(*sc), M_DEVBUF, M_WAITOK | M_ZERO);
	struct ifnet *ifp = &sc->sc_if;
	if_initname(ifp, ifc->ifc_name, unit);
	// Hooked up before the interface is attached, which works because stf_encapcheck turns packets
	// away until IFF_UP is set. It also keeps the failure path short: only sc has to be freed.
	sc->encap_cookie = encap_attach_func(AF_INET, IPPROTO_IPV6, stf_encapcheck,
	    &in_stf_protosw, sc);
	if (sc->encap_cookie == nullptr) {
		printf("%s: unable to attach encap\n", ifp->if_xname);
		free(sc, M_DEVBUF);
		return EIO;
	}
	ifp->if_softc = sc;
	ifp->if_mtu = STF_MTU;
	ifp->if_flags = 0;
	ifp->if_type = IFT_STF;
	ifp->if_ioctl = stf_ioctl;
	ifp->if_output = stf_output;
	ifp->if_dlt = 0;
	ifp->if_snd.ifq_maxlen = ifqmaxlen;
	if_attach(ifp);
	if_alloc_sadl(ifp);
	bpf_attach(ifp, 0, sizeof(uint32_t), (struct bpf_if **)&ifp->if_bpf);
	LIST_INSERT_HEAD(&stf_softc_list, sc, sc_list);
	return 0;
}

int
stf_clone_destroy(struct ifnet *ifp)
{
	struct stf_softc *sc = (struct stf_softc *)ifp->if_softc;
	LIST_REMOVE(sc, sc_list);
	encap_detach(sc->encap_cookie);
	bpf_detach(ifp);
	if_detach(ifp);
	// The cached route lives inside sc and holds a reference, so it must be released before the
	// memory goes.
	rtcache_free(&sc->sc_ro);
	free(sc, M_DEVBUF);
	return 0;
}

void
stf_tap(struct ifnet *ifp, struct mbuf *m)
{
	if (ifp->if_bpf != nullptr) {
		// The capture header is the address family as four bytes in host order, matching the link
		// type 0 and header size given to bpf_attach.
		uint32_t af = AF_INET6;
		bpf_mtap2((struct bpf_if *)ifp->if_bpf, &af, sizeof(af), m);
	}
}

} // namespace

void
stfattach(int)
{
	LIST_INIT(&stf_softc_list);
	if_clone_attach(&stf_cloner);
}

int
stf_encapcheck(struct mbuf *m, int, int proto, void *arg)
{
	struct stf_softc *sc = (struct stf_softc *)arg;
	// With IFF_LINK0 set no incoming packet is claimed, so the interface only sends.
	if (sc == nullptr || (sc->sc_if.if_flags & IFF_UP) == 0 ||
	    (sc->sc_if.if_flags & IFF_LINK0) != 0 || proto != IPPROTO_IPV6)
		return 0;
	if (m->m_pkthdr.len < (int)sizeof(struct ip))
		return 0;
	struct ip ip;
	// Copied out because the header may be split over several mbufs; the length test above keeps
	// the copy inside the packet.
	m_copydata(m, 0, sizeof(ip), &ip);
	if ((ip.ip_vhl >> 4) != 4)
		return 0;
	struct in6_ifaddr *ia6 = stf_getsrcifa6(&sc->sc_if);
	if (ia6 == nullptr)
		return 0;
	const uint32_t ours = embedded4(&ia6->ia_addr.sin6_addr);
	if (ip.ip_dst.s_addr != ours)
		return 0;
	// The source must lie in the IPv4 part the prefix covers.
	const uint32_t mask = embedded4(&ia6->ia_prefixmask.sin6_addr);
	if ((ip.ip_src.s_addr & mask) != (ours & mask))
		return 0;
	// A match priority for the encapsulation code, where 0 means not ours; 32 stands for the fully
	// matched destination address.
	return 32;
}

void
in_stf_input(struct mbuf *m, ...)
{
	va_list ap;
	va_start(ap, m);
	const int off = va_arg(ap, int);
	const int proto = va_arg(ap, int);
	va_end(ap);

	struct stf_softc *sc = (struct stf_softc *)encap_getarg(m);
	if (proto != IPPROTO_IPV6 || sc == nullptr || (sc->sc_if.if_flags & IFF_UP) == 0) {
		m_freem(m);
		return;
	}
	struct ifnet *ifp = &sc->sc_if;
	const struct ip *ip = mtod(m, const struct ip *);
	if (stf_checkaddr4(sc, ip->ip_dst.s_addr, nullptr) < 0 ||
	    stf_checkaddr4(sc, ip->ip_src.s_addr, m->m_pkthdr.rcvif) < 0) {
		m_freem(m);
		return;
	}
	// Read now, because m_adj cuts the outer header off.
	const uint8_t otos = ip->ip_tos;
	m_adj(m, off);
	// m_pullup frees the chain when it fails, so there is nothing left to free on this return.
	if (m->m_len < (int)sizeof(struct ip6_hdr) &&
	    (m = m_pullup(m, (int)sizeof(struct ip6_hdr))) == nullptr)
		return;
	struct ip6_hdr *ip6 = mtod(m, struct ip6_hdr *);
	if (stf_checkaddr6(sc, &ip6->ip6_dst, nullptr) < 0 ||
	    stf_checkaddr6(sc, &ip6->ip6_src, m->m_pkthdr.rcvif) < 0) {
		m_freem(m);
		return;
	}
	uint32_t flow = be32dec(&ip6->ip6_flow);
	// The cast drops the version: flow 0x60300000 >> 20 is 0x603, which leaves traffic class 0x03.
	uint8_t itos = (uint8_t)(flow >> 20);
	ip_ecn_egress((ifp->if_flags & IFF_LINK1) ? ECN_ALLOWED : ECN_NOCARE, &otos, &itos);
	flow = (flow & ~0x0ff00000u) | ((uint32_t)itos << 20);
	be32enc(&ip6->ip6_flow, flow);

	// Changed only after the source checks, which need the interface the outer packet arrived on.
	m->m_pkthdr.rcvif = ifp;
	stf_tap(ifp, m);
	// Blocks network interrupts so that the full test and the enqueue act on the same queue state.
	const int s = splnet();
	if (IF_QFULL(&ip6intrq)) {
		IF_DROP(&ip6intrq);
		splx(s);
		m_freem(m);
		return;
	}
	ifp->if_ipackets++;
	ifp->if_ibytes += (uint64_t)m->m_pkthdr.len;
	IF_ENQUEUE(&ip6intrq, m);
	schednetisr(NETISR_IPV6);
	splx(s);
}

int
stf_output(struct ifnet *ifp, struct mbuf *m, const struct sockaddr *dst, struct rtentry *)
{
	struct stf_softc *sc = (struct stf_softc *)ifp->if_softc;

	if ((ifp->if_flags & IFF_UP) == 0) {
		m_freem(m);
		return ENETDOWN;
	}
	struct in6_ifaddr *ia6 = stf_getsrcifa6(ifp);
	if (ia6 == nullptr) {
		m_freem(m);
		ifp->if_oerrors++;
		return ENETDOWN;
	}
	if (m->m_len < (int)sizeof(struct ip6_hdr) &&
	    (m = m_pullup(m, (int)sizeof(struct ip6_hdr))) == nullptr) {
		ifp->if_oerrors++;
		return ENOBUFS;
	}
	const struct ip6_hdr *ip6 = mtod(m, const struct ip6_hdr *);
	// Copied before the prepend, after which ip6 may no longer point at the start of the data.
	const uint8_t itos = (uint8_t)(be32dec(&ip6->ip6_flow) >> 20);
	struct in_addr to;
	const struct sockaddr_in6 *dst6 = (const struct sockaddr_in6 *)dst;
	// The packet's own destination comes first; the next hop is used only when that is not 6to4,
	// which is how native IPv6 destinations are reached through a 6to4 relay.
	if (is_6to4(&ip6->ip6_dst))
		to.s_addr = embedded4(&ip6->ip6_dst);
	else if (dst6 != nullptr && dst6->sin6_family == AF_INET6 && is_6to4(&dst6->sin6_addr))
		to.s_addr = embedded4(&dst6->sin6_addr);
	else {
		m_freem(m);
		ifp->if_oerrors++;
		return ENETUNREACH;
	}
	stf_tap(ifp, m);
	if ((m = m_prepend(m, (int)sizeof(struct ip), M_DONTWAIT)) == nullptr) {
		ifp->if_oerrors++;
		return ENOBUFS;
	}
	// m_prepend adjusts the mbuf's length but not the packet header's, and ip_len below is taken
	// from the latter.
	m->m_pkthdr.len += (int)sizeof(struct ip);
	if (m->m_len < (int)sizeof(struct ip) &&
	    (m = m_pullup(m, (int)sizeof(struct ip))) == nullptr) {
		ifp->if_oerrors++;
		return ENOBUFS;
	}
	struct ip *ip = mtod(m, struct ip *);
	// Version, header length, identification and checksum stay zero here; ip_output fills them in.
	memset(ip, 0, sizeof(*ip));
	ip->ip_src.s_addr = embedded4(&ia6->ia_addr.sin6_addr);
	ip->ip_dst = to;
	ip->ip_p = IPPROTO_IPV6;
	ip->ip_ttl = (uint8_t)ip_gif_ttl;
	ip->ip_len = htons((uint16_t)m->m_pkthdr.len);
	ip_ecn_ingress((ifp->if_flags & IFF_LINK1) ? ECN_ALLOWED : ECN_NOCARE, &ip->ip_tos, &itos);

	struct sockaddr_in sin;
	sockaddr_in_init(&sin, &to, 0);
	int hit;
	struct rtentry *rt = rtcache_lookup2(&sc->sc_ro, sintosa(&sin), 1, &hit);
	if (rt == nullptr) {
		m_freem(m);
		ifp->if_oerrors++;
		return ENETUNREACH;
	}
	// Routed back into the tunnel: it would wrap for ever.
	if (rt->rt_ifp == ifp) {
		// Dropped from the cache so that a later packet looks the route up afresh.
		rtcache_free(&sc->sc_ro);
		m_freem(m);
		ifp->if_oerrors++;
		return ENETUNREACH;
	}
	ifp->if_opackets++;
	ifp->if_obytes += (uint64_t)(m->m_pkthdr.len - (int)sizeof(struct ip));
	return ip_output(m, nullptr, &sc->sc_ro, 0, nullptr, nullptr);
}

void
stf_rtrequest(int cmd, struct rtentry *rt, const struct rt_addrinfo *)
{
	if (cmd != RTM_ADD || rt == nullptr)
		return;
	struct stf_softc *sc = LIST_FIRST(&stf_softc_list);
	// Gives new routes the tunnel's current MTU, or the default when no interface exists.
	rt->rt_rmx.rmx_mtu = sc != nullptr ? sc->sc_if.if_mtu : (uint64_t)STF_MTU;
}

int
stf_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct ifreq *ifr = (struct ifreq *)data;
	int error;

	switch (cmd) {
	case SIOCINITIFADDR: {
		struct ifaddr *ifa = (struct ifaddr *)data;
		if (ifa == nullptr || ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET6)
			return EAFNOSUPPORT;
		const struct sockaddr_in6 *sin6 = (const struct sockaddr_in6 *)ifa->ifa_addr;
		if (!is_6to4(&sin6->sin6_addr) || isrfc1918addr(embedded4(&sin6->sin6_addr)))
			return EINVAL;
		ifa->ifa_rtrequest = stf_rtrequest;
		// Assigning an address is what brings the tunnel up; from here on stf_encapcheck can claim
		// packets.
		ifp->if_flags |= IFF_UP;
		return 0;
	}
	case SIOCADDMULTI:
	case SIOCDELMULTI: {
		if (ifr == nullptr)
			return EAFNOSUPPORT;
		const struct sockaddr *sa = ifreq_getaddr(cmd, ifr);
		return sa->sa_family == AF_INET6 ? 0 : EAFNOSUPPORT;
	}
	case SIOCSIFMTU:
		if (ifr->ifr_mtu < STF_MTU_MIN || ifr->ifr_mtu > STF_MTU_MAX)
			return EINVAL;
		error = ifioctl_common(ifp, cmd, data);
		// ENETRESET asks the driver to reinitialise after a successful change, and there is no
		// hardware to reset.
		return error == ENETRESET ? 0 : error;
	default:
		return ifioctl_common(ifp, cmd, data);
	}
}

// Its record among the pseudo-devices.
PSEUDO_DEVICE(stf);
