// The IPv6 outer family of gif tunnels: wrapping in an outer IPv6 header
// (next header 4 or 41), the tunnel's claim on the dispatcher, unwrapping
// with the ingress check, and dropping the route on path errors.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/domain.h"
#include "sys/protosw.h"
#include "sys/endian.h"
#include <stdarg.h>
#include "net/if.h"
#include "net/if_gif.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/ip_encap.h"
#include "netinet6/in6.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "netinet6/icmp6.h"
#include "lib/libkern/libkern.h"

// Indexed by the PRC_ event number. A zero entry means the event carries no error, and
// in6_gif_ctlinput ignores it.
extern const int inet6ctlerrmap[21];

namespace {
// The host-dead event carries no packet.
constexpr int PRC_HOSTDEAD = 6;
}

namespace {

// The dispatcher calls the generic input shape; IPv6 input routines take
// the packet and offset by reference.
void
in6_gif_input_wrapper(struct mbuf *m, ...)
{
	// The arguments must be read in the order and types the dispatcher passes them: the offset,
	// then the protocol. The result of in6_gif_input can be dropped because it returns
	// IPPROTO_DONE on every path.
	va_list ap;
	va_start(ap, m);
	int off = va_arg(ap, int);
	const int proto = va_arg(ap, int);
	va_end(ap);
	(void)in6_gif_input(&m, &off, proto);
}

void *
in6_gif_ctlinput_wrapper(int cmd, const struct sockaddr *sa, void *d)
{
	return in6_gif_ctlinput(cmd, sa, d);
}

int
rip6_ctloutput_wrapper(int op, struct socket *so, struct sockopt *sopt)
{
	return rip6_ctloutput(op, so, sopt);
}

int
rip6_usrreq_wrapper(struct socket *so, int req, struct mbuf *m, struct mbuf *nam,
    struct mbuf *control, struct lwp *l)
{
	return rip6_usrreq(so, req, m, nam, control, l);
}

// Handed to the dispatcher by in6_gif_attach; tunnelled packets arrive through its input entry and
// path errors through its control entry.
const struct protosw in6_gif_protosw = {
    SOCK_RAW, &inet6domain, 0, PR_ATOMIC | PR_ADDR, in6_gif_input_wrapper, rip6_output,
    in6_gif_ctlinput_wrapper, rip6_ctloutput_wrapper, rip6_usrreq_wrapper, nullptr, nullptr,
    nullptr, nullptr,
};

struct sockaddr_in6
in6_gif_mask(void)
{
	struct sockaddr_in6 m;
	// All ones makes every address bit count in the match. Length and family are then set to real
	// values, so that the mask is itself a well-formed socket address.
	memset(&m, 0xff, sizeof(m));
	m.sin6_len = sizeof(m);
	m.sin6_family = AF_INET6;
	return m;
}

} // namespace

int
in6_gif_output(struct ifnet *ifp, int family, struct mbuf *m)
{
	struct gif_softc *sc = (struct gif_softc *)ifp->if_softc;
	const struct sockaddr_in6 *src = (const struct sockaddr_in6 *)sc->gif_psrc;
	const struct sockaddr_in6 *dst = (const struct sockaddr_in6 *)sc->gif_pdst;
	uint8_t proto, tos;

	if (src == nullptr || dst == nullptr || src->sin6_family != AF_INET6 ||
	    dst->sin6_family != AF_INET6) {
		m_freem(m);
		return EAFNOSUPPORT;
	}
	// The inner packet yields the next header value and its traffic class. This has to happen
	// before the prepend, while the inner header is still in front.
	const int error = gif_inner_class(&m, family, &proto, &tos);
	if (error)
		return error;
	if ((m = m_prepend(m, (int)sizeof(struct ip6_hdr), M_DONTWAIT)) == nullptr)
		return ENOBUFS;
	// The packet's total length is raised by hand to match the 40 bytes prepended.
	m->m_pkthdr.len += (int)sizeof(struct ip6_hdr);
	// The header is written through a pointer, so it has to lie in one buffer.
	if (m->m_len < (int)sizeof(struct ip6_hdr) &&
	    (m = m_pullup(m, (int)sizeof(struct ip6_hdr))) == nullptr)
		return ENOBUFS;
	struct ip6_hdr *ip6 = mtod(m, struct ip6_hdr *);
	memset(ip6, 0, sizeof(*ip6));
	ip6->ip6_nxt = proto;
	ip6->ip6_hlim = (uint8_t)ip6_gif_hlim;
	ip6->ip6_src = src->sin6_addr;
	if (in6_is_unspecified(&dst->sin6_addr)) {
		m_freem(m);
		return ENETUNREACH;
	}
	ip6->ip6_dst = dst->sin6_addr;
	// The traffic class sits in bits 20 to 27 of the first header word: 0xb8 becomes 0x0b800000.
	// Both words stay in host order until be32enc stores the result.
	const uint32_t itos = (uint32_t)tos << 20;
	uint32_t flow = (uint32_t)IPV6_VERSION << 24;
	ip6_ecn_ingress((ifp->if_flags & IFF_LINK1) ? ECN_ALLOWED : ECN_NOCARE, &flow, &itos);
	be32enc(&ip6->ip6_flow, flow);

	if (!gif_route_ok(sc, m))
		return ENETUNREACH;
	// Fragment to the minimum MTU rather than chase the path's.
	return ip6_output(m, nullptr, &sc->gif_ro, IPV6_MINMTU, nullptr, nullptr, nullptr);
}

// Accepts a packet only if its outer addresses are the tunnel's pair reversed and the ingress
// check passes. The packet is taken over at once by clearing *mp, and each path either frees it or
// hands it to gif_decap.
int
in6_gif_input(struct mbuf **mp, int *offp, int proto)
{
	struct mbuf *m = *mp;
	*mp = nullptr;
	struct gif_softc *sc = (struct gif_softc *)encap_getarg(m);
	if (!gif_input_ready(sc, AF_INET6)) {
		m_freem(m);
		ip6_statinc(IP6_STAT_NOGIF);
		return IPPROTO_DONE;
	}
	const struct ip6_hdr *ip6 = mtod(m, const struct ip6_hdr *);
	const struct sockaddr_in6 *src = (const struct sockaddr_in6 *)sc->gif_psrc;
	const struct sockaddr_in6 *dst = (const struct sockaddr_in6 *)sc->gif_pdst;
	// The peer's destination is this end's source, and its source is this end's destination.
	bool ok = in6_equal(&ip6->ip6_dst, &src->sin6_addr) &&
	    in6_equal(&ip6->ip6_src, &dst->sin6_addr);
	if (ok) {
		struct sockaddr_in6 peer;
		sockaddr_in6_init(&peer, &ip6->ip6_src, 0, 0, 0);
		ok = gif_ingress_ok(sc, m, (const struct sockaddr *)&peer);
	}
	if (!ok) {
		m_freem(m);
		ip6_statinc(IP6_STAT_NOGIF);
		return IPPROTO_DONE;
	}
	// Read before m_adj, which cuts off the header ip6 points into. The cast drops the version:
	// 0x6b812345 >> 20 is 0x6b8, which leaves 0xb8.
	const uint8_t otos = (uint8_t)(be32dec(&ip6->ip6_flow) >> 20);
	m_adj(m, *offp);
	if (gif_decap(sc, m, proto, otos) == EPROTONOSUPPORT)
		ip6_statinc(IP6_STAT_NOGIF);
	return IPPROTO_DONE;
}

int
in6_gif_attach(struct gif_softc *sc)
{
	const struct sockaddr_in6 mask = in6_gif_mask();
	// The cookie stored in the softc is what in6_gif_detach later uses to withdraw the claim.
	return gif_encap_attach(sc, AF_INET6, (const struct sockaddr *)&mask, &in6_gif_protosw,
	    &sc->encap_cookie6);
}

int
in6_gif_detach(struct gif_softc *sc)
{
	return gif_encap_detach(sc, &sc->encap_cookie6);
}

void *
in6_gif_ctlinput(int cmd, const struct sockaddr *sa, void *d)
{
	// Family and length are checked first because errors for other protocols may use other address
	// forms.
	if (sa == nullptr || sa->sa_family != AF_INET6 || sa->sa_len != sizeof(struct sockaddr_in6))
		return nullptr;
	// The unsigned cast turns a negative command into a large one, so this one bound protects the
	// table index at both ends.
	if ((unsigned)cmd >= 21 || cmd == PRC_HOSTDEAD || inet6ctlerrmap[cmd] == 0)
		return nullptr;
	const struct icmp6_notify_args *ip6cp = (const struct icmp6_notify_args *)d;
	if (ip6cp == nullptr || ip6cp->ip6c_ip6 == nullptr)
		return nullptr;
	// The offending packet's destination: every IPv6 tunnel whose cached
	// route leads there looks it up again with its next packet.
	const struct in6_addr *dst = &ip6cp->ip6c_ip6->ip6_dst;
	struct gif_softc *sc;
	LIST_FOREACH(sc, &gif_softc_list, gif_list) {
		if ((sc->gif_if.if_flags & IFF_RUNNING) == 0 || sc->gif_psrc == nullptr ||
		    sc->gif_psrc->sa_family != AF_INET6)
			continue;
		// The cached destination is compared, not gif_pdst, since it is the cached route that may
		// be stale.
		const struct sockaddr *rd = sc->gif_ro.ro_sa;
		if (rtcache_validate(&sc->gif_ro) == nullptr || rd == nullptr ||
		    rd->sa_family != AF_INET6)
			continue;
		// Only the cached route is dropped; the tunnel stays configured and in the list, so the
		// walk can go on to others with the same destination.
		if (in6_equal(&((const struct sockaddr_in6 *)rd)->sin6_addr, dst))
			rtcache_free(&sc->gif_ro);
	}
	return nullptr;
}
