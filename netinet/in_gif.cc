// The IPv4 outer family of gif tunnels: wrapping in an outer IPv4 header
// (protocol 4 or 41), the tunnel's claim on the encapsulation dispatcher,
// and unwrapping with the martian and ingress checks.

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
#include "net/if.h"
#include "net/if_gif.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet/udp.h"
#include "netinet/ip_encap.h"
#include "lib/libkern/libkern.h"

// Wraps packets leaving a gif interface in an IPv4 header and unwraps those that arrive for it. On
// output the inner header yields protocol and TOS, the outer header goes in front, and the route
// checked in gif_ro carries the packet into ip_output. On input the dispatcher enters at
// in_gif_input, which checks the addresses, strips the outer header and leaves the inner packet to
// gif_decap and gif_input. in_gif_output and in_gif_input consume the mbuf whether or not they
// succeed.
extern struct domain inetdomain;

namespace {

const struct protosw in_gif_protosw = {
    SOCK_RAW, &inetdomain, 0, PR_ATOMIC | PR_ADDR, in_gif_input, rip_output, nullptr,
    rip_ctloutput, rip_usrreq, nullptr, nullptr, nullptr, nullptr,
};

// A socket address whose address bits are all set: an exact-match mask.
struct sockaddr_in
in_gif_mask(void)
{
	struct sockaddr_in m;
	memset(&m, 0, sizeof(m));
	m.sin_len = sizeof(m);
	m.sin_family = AF_INET;
	m.sin_addr.s_addr = 0xffffffffu;
	return m;
}

// A source no honest tunnel peer has.
bool
in_gif_martian(uint32_t src)
{
	// The argument is in network order: the class tests need this host-order copy, while the
	// broadcast comparison below uses the original.
	const uint32_t a = ntohl(src);
	const uint32_t first = a >> 24;
	if (IN_MULTICAST(a) || first == 0 || first == 127 || first == 255)
		return true;
	struct in_ifaddr *ia;
	TAILQ_FOREACH(ia, &in_ifaddrhead, ia_list)
	{
		if ((ia->ia_ifp->if_flags & IFF_BROADCAST) &&
		    ia->ia_broadaddr.sin_addr.s_addr == src)
			return true;
	}
	return false;
}

} // namespace

int
in_gif_output(struct ifnet *ifp, int family, struct mbuf *m)
{
	struct gif_softc *sc = (struct gif_softc *)ifp->if_softc;
	const struct sockaddr_in *src = (const struct sockaddr_in *)sc->gif_psrc;
	const struct sockaddr_in *dst = (const struct sockaddr_in *)sc->gif_pdst;
	uint8_t proto, tos;

	if (src == nullptr || dst == nullptr || src->sin_family != AF_INET ||
	    dst->sin_family != AF_INET) {
		m_freem(m);
		return EAFNOSUPPORT;
	}
	// Must run before the outer header is prepended, since it reads the inner header at the front
	// of m. On an error the chain is already freed, so there is nothing to release here.
	const int error = gif_inner_class(&m, family, &proto, &tos);
	if (error)
		return error;
	if (dst->sin_addr.s_addr == 0) {
		m_freem(m);
		return ENETUNREACH;
	}
	struct ip iphdr;
	memset(&iphdr, 0, sizeof(iphdr));
	iphdr.ip_src = src->sin_addr;
	iphdr.ip_dst = dst->sin_addr;
	iphdr.ip_p = proto;
	iphdr.ip_ttl = (uint8_t)ip_gif_ttl;
	// Computed while m_pkthdr.len still counts the inner packet alone: 1400 inner bytes give an
	// outer length of 1420.
	iphdr.ip_len = htons((uint16_t)(m->m_pkthdr.len + (int)sizeof(struct ip)));
	ip_ecn_ingress((ifp->if_flags & IFF_LINK1) ? ECN_ALLOWED : ECN_NOCARE, &iphdr.ip_tos, &tos);

	if ((m = m_prepend(m, (int)sizeof(struct ip), M_DONTWAIT)) == nullptr)
		return ENOBUFS;
	m->m_pkthdr.len += (int)sizeof(struct ip);
	if (m->m_len < (int)sizeof(struct ip) &&
	    (m = m_pullup(m, (int)sizeof(struct ip))) == nullptr)
		return ENOBUFS;
	memcpy(mtod(m, void *), &iphdr, sizeof(iphdr));

	// On failure the helper has freed m. On success it leaves the route in gif_ro, the same cache
	// that ip_output is given next.
	if (!gif_route_ok(sc, m))
		return ENETUNREACH;
	return ip_output(m, nullptr, &sc->gif_ro, 0, nullptr, nullptr);
}

void
in_gif_input(struct mbuf *m, ...)
{
	va_list ap;
	va_start(ap, m);
	// The dispatcher passes the outer header length first and the protocol second; the two reads
	// must keep that order.
	const int off = va_arg(ap, int);
	const int proto = va_arg(ap, int);
	va_end(ap);

	struct gif_softc *sc = (struct gif_softc *)encap_getarg(m);
	if (!gif_input_ready(sc, AF_UNSPEC)) {
		m_freem(m);
		ip_statinc(IP_STAT_NOGIF);
		return;
	}
	const struct ip *ip = mtod(m, const struct ip *);
	const struct sockaddr_in *src = (const struct sockaddr_in *)sc->gif_psrc;
	const struct sockaddr_in *dst = (const struct sockaddr_in *)sc->gif_pdst;
	// The ends are mirrored on input: the packet's destination must be the tunnel's source, and
	// its source the tunnel's destination.
	bool ok = ip->ip_dst.s_addr == src->sin_addr.s_addr &&
	    ip->ip_src.s_addr == dst->sin_addr.s_addr && !in_gif_martian(ip->ip_src.s_addr);
	if (ok) {
		struct sockaddr_in peer;
		memset(&peer, 0, sizeof(peer));
		peer.sin_len = sizeof(peer);
		peer.sin_family = AF_INET;
		peer.sin_addr = ip->ip_src;
		ok = gif_ingress_ok(sc, m, sintosa(&peer));
	}
	if (!ok) {
		m_freem(m);
		ip_statinc(IP_STAT_NOGIF);
		return;
	}
	// Saved now because m_adj cuts off the outer header that ip points into.
	const uint8_t otos = ip->ip_tos;
	m_adj(m, off);
	// gif_decap consumes m whatever it returns. A protocol other than 4 or 41 is counted as having
	// no tunnel; a failed pullup is not counted here.
	if (gif_decap(sc, m, proto, otos) == EPROTONOSUPPORT)
		ip_statinc(IP_STAT_NOGIF);
}

// The steps both outer families share.

int
gif_inner_class(struct mbuf **mp, int family, uint8_t *proto, uint8_t *tos)
{
	// m_pullup may replace the head of the chain, so the new head goes back through mp on success.
	// On failure the chain is freed and *mp still holds the old pointer, which the caller must not
	// use.
	struct mbuf *m = *mp;
	switch (family) {
	case AF_INET:
		if (m->m_len < (int)sizeof(struct ip) &&
		    (m = m_pullup(m, (int)sizeof(struct ip))) == nullptr)
			return ENOBUFS;
		*proto = IPPROTO_IPV4;
		*tos = mtod(m, const struct ip *)->ip_tos;
		break;
	case AF_INET6:
		if (m->m_len < 40 && (m = m_pullup(m, 40)) == nullptr)
			return ENOBUFS;
		*proto = IPPROTO_IPV6;
		*tos = (uint8_t)(be32dec(mtod(m, const void *)) >> 20);
		break;
	default:
		m_freem(m);
		return EAFNOSUPPORT;
	}
	*mp = m;
	return 0;
}

bool
gif_route_ok(struct gif_softc *sc, struct mbuf *m)
{
	int hit;
	struct rtentry *rt = rtcache_lookup2(&sc->gif_ro, sc->gif_pdst, 1, &hit);
	if (rt == nullptr) {
		m_freem(m);
		return false;
	}
	// Routed into the tunnel itself: every packet would come back here.
	if (rt->rt_ifp == &sc->gif_if) {
		// Drops the looping route so that the next packet looks it up again instead of reusing it.
		rtcache_free(&sc->gif_ro);
		m_freem(m);
		return false;
	}
	return true;
}

bool
gif_input_ready(const struct gif_softc *sc, int family)
{
	return sc != nullptr && (sc->gif_if.if_flags & IFF_UP) != 0 && sc->gif_psrc != nullptr &&
	    sc->gif_pdst != nullptr && (family == AF_UNSPEC || sc->gif_psrc->sa_family == family);
}

// IFF_LINK2 on the tunnel turns this filter off, and a packet without a receive interface passes
// too. The mbuf is only read, so the caller still owns it.
bool
gif_ingress_ok(const struct gif_softc *sc, const struct mbuf *m, const struct sockaddr *peer)
{
	// Ingress filter: the peer must be reached through the interface the
	// packet came in on.
	if ((sc->gif_if.if_flags & IFF_LINK2) != 0 || m->m_pkthdr.rcvif == nullptr)
		return true;
	struct rtentry *rt = rtalloc1(peer, 0);
	if (rt == nullptr)
		return false;
	// Compared before rtfree gives up the reference, after which rt may be gone.
	const bool ok = rt->rt_ifp == m->m_pkthdr.rcvif;
	rtfree(rt);
	return ok;
}

int
gif_decap(struct gif_softc *sc, struct mbuf *m, int proto, uint8_t otos)
{
	struct ifnet *gifp = &sc->gif_if;
	const int mode = (gifp->if_flags & IFF_LINK1) ? ECN_ALLOWED : ECN_NOCARE;
	int af;
	switch (proto) {
	case IPPROTO_IPV4: {
		if (m->m_len < (int)sizeof(struct ip) &&
		    (m = m_pullup(m, (int)sizeof(struct ip))) == nullptr)
			return ENOBUFS;
		struct ip *inner = mtod(m, struct ip *);
		ip_ecn_egress(mode, &otos, &inner->ip_tos);
		af = AF_INET;
		break;
	}
	case IPPROTO_IPV6: {
		if (m->m_len < 40 && (m = m_pullup(m, 40)) == nullptr)
			return ENOBUFS;
		uint32_t flow = be32dec(mtod(m, const void *));
		// The first word holds a 4-bit version, the 8-bit traffic class and a 20-bit flow label.
		// 0x6b812345 >> 20 is 0x6b8, and the cast drops the version, leaving 0xb8.
		uint8_t itos = (uint8_t)(flow >> 20);
		ip_ecn_egress(mode, &otos, &itos);
		// Only the class bits are replaced: with itos now 0xbb, 0x6b812345 becomes 0x6bb12345.
		flow = (flow & ~0x0ff00000u) | ((uint32_t)itos << 20);
		be32enc(mtod(m, void *), flow);
		af = AF_INET6;
		break;
	}
	default:
		m_freem(m);
		return EPROTONOSUPPORT;
	}
	gif_input(m, af, gifp);
	return 0;
}

int
gif_encap_attach(struct gif_softc *sc, int af, const struct sockaddr *mask,
    const struct protosw *psw, const struct encaptab **cookie)
{
	// Both ends must be configured first, as the claim is made on the address pair. It names no
	// single protocol (-1); gif_decap tells IPv4 from IPv6 payloads later.
	if (sc->gif_psrc == nullptr || sc->gif_pdst == nullptr)
		return EINVAL;
	*cookie = encap_attach(af, -1, sc->gif_psrc, mask, sc->gif_pdst, mask, psw, sc);
	return *cookie == nullptr ? EEXIST : 0;
}

// The cookie is cleared only when encap_detach succeeds, so after a failure the claim is still
// known and detaching can be tried again. Without a cookie nothing is detached and 0 is returned.
// The cached route is dropped in each case.
int
gif_encap_detach(struct gif_softc *sc, const struct encaptab **cookie)
{
	int error = 0;

	if (*cookie != nullptr) {
		error = encap_detach(*cookie);
		if (error == 0)
			*cookie = nullptr;
	}
	rtcache_free(&sc->gif_ro);
	return error;
}

int
in_gif_attach(struct gif_softc *sc)
{
	const struct sockaddr_in mask = in_gif_mask();
	return gif_encap_attach(sc, AF_INET, (const struct sockaddr *)&mask, &in_gif_protosw,
	    &sc->encap_cookie4);
}

int
in_gif_detach(struct gif_softc *sc)
{
	return gif_encap_detach(sc, &sc->encap_cookie4);
}
