// IP-level socket options of UDP and raw sockets, and the control
// messages a receiving socket asks for.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/malloc.h"
#include "sys/socketvar.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/in_pcb.h"
#include "netinet/ip.h"
#include "netinet/udp.h"
#include "netipsec/ipsec.h"

#pragma weak ipsec4_set_policy

namespace {

struct ip_mreq {
	struct in_addr imr_multiaddr;
	struct in_addr imr_interface;
};
static_assert(sizeof(struct ip_mreq) == 8);

int
getoptval(struct sockopt *sopt, uint8_t *val, u_int maxval)
{
	u_int v;
	if (sopt->sopt_size == sizeof(uint8_t)) {
		uint8_t c;
		int error = sockopt_get(sopt, &c, 1);
		if (error)
			return error;
		v = c;
	} else if (sopt->sopt_size == sizeof(int)) {
		int i;
		int error = sockopt_get(sopt, &i, sizeof(i));
		if (error)
			return error;
		v = (u_int)i;
	} else {
		return EINVAL;
	}
	if (v > maxval)
		return EINVAL;
	*val = (uint8_t)v;
	return 0;
}

struct ip_moptions *
moptions(struct inpcb *inp)
{
	if (inp->inp_moptions == nullptr) {
		struct ip_moptions *imo = (struct ip_moptions *)malloc(sizeof(*imo), M_PCB,
		    M_NOWAIT | M_ZERO);
		if (imo == nullptr)
			return nullptr;
		imo->imo_multicast_ttl = IP_DEFAULT_MULTICAST_TTL;
		imo->imo_multicast_loop = 1;
		inp->inp_moptions = imo;
	}
	return inp->inp_moptions;
}

struct ifnet *
mreq_ifp(struct in_addr group, struct in_addr ifaddr)
{
	if (ifaddr.s_addr != INADDR_ANY) {
		struct in_ifaddr *ia = in_findaddr(ifaddr);
		return ia != nullptr ? ia->ia_ifp : nullptr;
	}
	struct sockaddr_in sin;
	sockaddr_in_init(&sin, &group, 0);
	struct rtentry *rt = rtalloc1(sintosa(&sin), 0);
	if (rt == nullptr)
		return nullptr;
	struct ifnet *ifp = rt->rt_ifp;
	rtfree(rt);
	return ifp;
}

int
setflag(struct inpcb *inp, struct sockopt *sopt, int flag)
{
	int v;
	int error = sockopt_getint(sopt, &v);
	if (error)
		return error;
	if (v)
		inp->inp_flags |= flag;
	else
		inp->inp_flags &= ~flag;
	return 0;
}

// Options a socket sends with each datagram: a first-hop word (the
// first address of a source route, else 0) and the options after it.
int
ip_pcbopts(struct inpcb *inp, const struct sockopt *sopt)
{
	m_freem(inp->inp_options);
	inp->inp_options = nullptr;
	const int cnt = (int)sopt->sopt_size;
	if (cnt == 0)
		return 0;
	if (cnt % 4 != 0)
		return EINVAL;
	struct mbuf *m = m_get(M_DONTWAIT, MT_SOOPTS);
	if (m == nullptr)
		return ENOBUFS;
	const uint8_t *v = (const uint8_t *)sopt->sopt_data;
	uint8_t *cp = mtod(m, uint8_t *);
	memset(cp, 0, 4);
	m->m_len = 4;
	int optlen = 1;
	if (v[IPOPT_OPTVAL] != IPOPT_EOL && v[IPOPT_OPTVAL] != IPOPT_NOP) {
		if (cnt < IPOPT_OLEN + 1 || v[IPOPT_OLEN] < IPOPT_OLEN + 1 || v[IPOPT_OLEN] > cnt)
			goto bad;
		optlen = v[IPOPT_OLEN];
	}
	if (v[IPOPT_OPTVAL] == IPOPT_LSRR || v[IPOPT_OPTVAL] == IPOPT_SSRR) {
		if (optlen <= IPOPT_OFFSET + 1 + (int)sizeof(struct in_addr) - 1)
			goto bad;
		if (cnt - (int)sizeof(struct in_addr) > MAX_IPOPTLEN)
			goto bad;
		// The first hop leaves the option: it becomes the destination.
		memcpy(cp, v + IPOPT_OFFSET + 1, sizeof(struct in_addr));
		memcpy(cp + 4, v, IPOPT_OFFSET + 1);
		memcpy(cp + 4 + IPOPT_OFFSET + 1, v + IPOPT_OFFSET + 1 + sizeof(struct in_addr),
		    (size_t)cnt - (IPOPT_OFFSET + 1) - sizeof(struct in_addr));
		cp[4 + IPOPT_OLEN] = (uint8_t)(optlen - sizeof(struct in_addr));
		m->m_len += cnt - (int)sizeof(struct in_addr);
	} else {
		if (cnt > MAX_IPOPTLEN)
			goto bad;
		memcpy(cp + 4, v, (size_t)cnt);
		m->m_len += cnt;
	}
	inp->inp_options = m;
	return 0;
bad:
	m_free(m);
	return EINVAL;
}

} // namespace

// The interface a multicast-interface option names: an address of it, or
// its index written as an address in 0.0.0.0/8.
struct ifnet *
ip_multicast_if(struct in_addr *a, int *ifindexp)
{
	if (ifindexp != nullptr)
		*ifindexp = 0;
	const uint32_t h = ntohl(a->s_addr);
	if ((h >> 24) == 0) {
		if (h >= if_indexlim || ifindex2ifnet == nullptr || ifindex2ifnet[h] == nullptr)
			return nullptr;
		if (ifindexp != nullptr)
			*ifindexp = (int)h;
		return ifindex2ifnet[h];
	}
	struct in_ifaddr *ia;
	TAILQ_FOREACH(ia, &in_ifaddrhead, ia_list)
		if (ia->ia_addr.sin_addr.s_addr == a->s_addr && ia->ia_ifp != nullptr &&
		    (ia->ia_ifp->if_flags & IFF_MULTICAST))
			return ia->ia_ifp;
	return nullptr;
}

namespace {

int
ip_ctloutput1(int op, struct socket *so, struct sockopt *sopt)
{
	struct inpcb *inp = sotoinpcb(so);
	const bool set = op == 1;
	if (sopt->sopt_level != IPPROTO_IP) {
		// Accepted so that generic code may pass it to any socket.
		if (set && sopt->sopt_level == SOL_SOCKET && sopt->sopt_name == SO_NOHEADER)
			return 0;
		return ENOPROTOOPT;
	}
	int v, error = 0;
	switch (sopt->sopt_name) {
	case IP_OPTIONS:
	case IP_RETOPTS:
		if (set)
			return sopt->sopt_name == IP_OPTIONS ? ip_pcbopts(inp, sopt) : ENOPROTOOPT;
		if (inp->inp_options != nullptr) {
			struct mbuf *c = m_copym(inp->inp_options, 0, M_COPYALL, M_DONTWAIT);
			if (c == nullptr)
				return ENOBUFS;
			return sockopt_setmbuf(sopt, c);
		}
		return 0;
	case IP_TOS:
	case IP_TTL:
	case IP_MINTTL:
		if (set) {
			if ((error = sockopt_getint(sopt, &v)) != 0)
				return error;
			if (sopt->sopt_name == IP_TOS)
				inp->inp_ip.ip_tos = (uint8_t)v;
			else if (sopt->sopt_name == IP_TTL)
				inp->inp_ip.ip_ttl = (uint8_t)v;
			else if (v < 1 || v > 255)
				return EINVAL;
			else
				inp->inp_ip_minttl = (uint8_t)v;
			return 0;
		}
		v = sopt->sopt_name == IP_TOS ? inp->inp_ip.ip_tos :
		    sopt->sopt_name == IP_TTL ? inp->inp_ip.ip_ttl : inp->inp_ip_minttl;
		return sockopt_setint(sopt, v);
	case IP_RECVOPTS:
	case IP_RECVRETOPTS:
	case IP_RECVDSTADDR:
	case IP_RECVIF:
	case IP_RECVTTL: {
		const int f = sopt->sopt_name == IP_RECVOPTS ? INP_RECVOPTS :
		    sopt->sopt_name == IP_RECVRETOPTS ? INP_RECVRETOPTS :
		    sopt->sopt_name == IP_RECVDSTADDR ? INP_RECVDSTADDR :
		    sopt->sopt_name == IP_RECVIF ? INP_RECVIF : INP_RECVTTL;
		if (set)
			return setflag(inp, sopt, f);
		return sockopt_setint(sopt, (inp->inp_flags & f) ? 1 : 0);
	}
	case IP_PORTRANGE:
		if (set) {
			if ((error = sockopt_getint(sopt, &v)) != 0)
				return error;
			switch (v) {
			case IP_PORTRANGE_DEFAULT:
			case IP_PORTRANGE_HIGH:
				inp->inp_flags &= ~INP_LOWPORT;
				return 0;
			case IP_PORTRANGE_LOW:
				inp->inp_flags |= INP_LOWPORT;
				return 0;
			default:
				return EINVAL;
			}
		}
		return sockopt_setint(sopt, (inp->inp_flags & INP_LOWPORT) ? IP_PORTRANGE_LOW :
									     IP_PORTRANGE_DEFAULT);
	case IP_IPSEC_POLICY:
		if (!set || ipsec4_set_policy == nullptr)
			return ENOPROTOOPT;
		return ipsec4_set_policy(inp, IP_IPSEC_POLICY, sopt->sopt_data, sopt->sopt_size,
		    kauth_cred_get());
	case IP_ERRORMTU:
		if (set)
			return ENOPROTOOPT;
		return sockopt_setint(sopt, inp->inp_errormtu);
	case IP_MULTICAST_TTL:
	case IP_MULTICAST_LOOP: {
		if (!set) {
			const struct ip_moptions *imo = inp->inp_moptions;
			uint8_t c = sopt->sopt_name == IP_MULTICAST_TTL ?
			    (imo ? imo->imo_multicast_ttl : (uint8_t)IP_DEFAULT_MULTICAST_TTL) :
			    (imo ? imo->imo_multicast_loop : 1);
			return sockopt_set(sopt, &c, 1);
		}
		struct ip_moptions *imo = moptions(inp);
		if (imo == nullptr)
			return ENOBUFS;
		uint8_t c;
		if ((error = getoptval(sopt, &c, sopt->sopt_name == IP_MULTICAST_TTL ? 255 : 1)) != 0)
			return error;
		if (sopt->sopt_name == IP_MULTICAST_TTL)
			imo->imo_multicast_ttl = c;
		else
			imo->imo_multicast_loop = c;
		return 0;
	}
	case IP_MULTICAST_IF: {
		if (!set) {
			struct in_addr a = {0};
			const struct ip_moptions *imo = inp->inp_moptions;
			if (imo != nullptr && imo->imo_multicast_addr.s_addr != INADDR_ANY) {
				a = imo->imo_multicast_addr;
			} else if (imo != nullptr && imo->imo_multicast_ifp != nullptr) {
				const struct in_ifaddr *ia = in_ifp_first(imo->imo_multicast_ifp);
				if (ia != nullptr)
					a = ia->ia_addr.sin_addr;
			}
			return sockopt_set(sopt, &a, sizeof(a));
		}
		struct in_addr a;
		if ((error = sockopt_get(sopt, &a, sizeof(a))) != 0)
			return error;
		struct ip_moptions *imo = moptions(inp);
		if (imo == nullptr)
			return ENOBUFS;
		if (a.s_addr == INADDR_ANY) {
			imo->imo_multicast_ifp = nullptr;
			imo->imo_multicast_addr.s_addr = INADDR_ANY;
			return 0;
		}
		int ifindex;
		struct ifnet *ifp = ip_multicast_if(&a, &ifindex);
		if (ifp == nullptr || (ifp->if_flags & IFF_MULTICAST) == 0)
			return EADDRNOTAVAIL;
		imo->imo_multicast_ifp = ifp;
		imo->imo_multicast_addr.s_addr = ifindex != 0 ? a.s_addr : INADDR_ANY;
		return 0;
	}
	case IP_ADD_MEMBERSHIP:
	case IP_DROP_MEMBERSHIP: {
		if (!set)
			return EOPNOTSUPP;
		struct ip_mreq mreq;
		if ((error = sockopt_get(sopt, &mreq, sizeof(mreq))) != 0)
			return error;
		if (!IN_MULTICAST(ntohl(mreq.imr_multiaddr.s_addr)))
			return EINVAL;
		struct ifnet *ifp = mreq_ifp(mreq.imr_multiaddr, mreq.imr_interface);
		if (sopt->sopt_name == IP_ADD_MEMBERSHIP &&
		    (ifp == nullptr || (ifp->if_flags & IFF_MULTICAST) == 0))
			return EADDRNOTAVAIL;
		struct ip_moptions *imo = moptions(inp);
		if (imo == nullptr)
			return ENOBUFS;
		u_int i;
		for (i = 0; i < imo->imo_num_memberships; i++)
			if ((ifp == nullptr || imo->imo_membership[i]->inm_ifp == ifp) &&
			    imo->imo_membership[i]->inm_addr.s_addr == mreq.imr_multiaddr.s_addr)
				break;
		if (sopt->sopt_name == IP_ADD_MEMBERSHIP) {
			if (i < imo->imo_num_memberships)
				return EADDRINUSE;
			if (i == IP_MAX_MEMBERSHIPS)
				return ETOOMANYREFS;
			struct in_multi *inm = in_addmulti(&mreq.imr_multiaddr, ifp);
			if (inm == nullptr)
				return ENOBUFS;
			imo->imo_membership[i] = inm;
			imo->imo_num_memberships++;
			return 0;
		}
		if (i == imo->imo_num_memberships)
			return EADDRNOTAVAIL;
		in_delmulti(imo->imo_membership[i]);
		for (; i + 1 < imo->imo_num_memberships; i++)
			imo->imo_membership[i] = imo->imo_membership[i + 1];
		imo->imo_num_memberships--;
		return 0;
	}
	default:
		return ENOPROTOOPT;
	}
}

} // namespace

int
ip_ctloutput(int op, struct socket *so, struct sockopt *sopt)
{
	const int error = ip_ctloutput1(op, so, sopt);
	struct inpcb *inp = sotoinpcb(so);
	struct ip_moptions *imo = inp != nullptr ? inp->inp_moptions : nullptr;
	// A record left at its defaults is no record at all.
	if (op == 1 && sopt->sopt_level == IPPROTO_IP && imo != nullptr &&
	    imo->imo_multicast_ifp == nullptr && imo->imo_multicast_ttl == IP_DEFAULT_MULTICAST_TTL &&
	    imo->imo_multicast_loop == 1 && imo->imo_num_memberships == 0) {
		free(imo, M_PCB);
		inp->inp_moptions = nullptr;
	}
	return error;
}

struct mbuf *
ip_savecontrol(struct inpcb *inp, struct mbuf **mp, struct ip *ip, struct mbuf *m)
{
	struct mbuf *first = nullptr, *last = nullptr;
	auto add = [&](struct mbuf *c) {
		if (c == nullptr)
			return;
		if (last == nullptr)
			first = c;
		else
			last->m_next = c;
		last = c;
	};
	const struct socket *so = inp->inp_socket;
	const int sopts = so != nullptr ? so->so_options : 0;
	if (sopts & (SO_TIMESTAMP | SO_OTIMESTAMP)) {
		struct timeval tv;
		microtime(&tv);
		if (sopts & SO_OTIMESTAMP) {
			int32_t old[2] = {(int32_t)tv.tv_sec, (int32_t)tv.tv_usec};
			add(sbcreatecontrol(old, sizeof(old), SCM_OTIMESTAMP, SOL_SOCKET));
		} else {
			// The seconds and microseconds without the trailing pad.
			add(sbcreatecontrol(&tv, (int)offsetof(struct timeval, __tv_pad), SCM_TIMESTAMP,
			    SOL_SOCKET));
		}
	}
	if (inp->inp_flags & INP_RECVDSTADDR)
		add(sbcreatecontrol(&ip->ip_dst, sizeof(struct in_addr), IP_RECVDSTADDR, IPPROTO_IP));
	if (inp->inp_flags & INP_RECVIF) {
		struct sockaddr_dl sdl;
		memset(&sdl, 0, sizeof(sdl));
		sdl.sdl_len = sizeof(sdl);
		sdl.sdl_family = AF_LINK;
		sdl.sdl_index = m->m_pkthdr.rcvif != nullptr ? m->m_pkthdr.rcvif->if_index : 0;
		add(sbcreatecontrol(&sdl, sizeof(sdl), IP_RECVIF, IPPROTO_IP));
	}
	if (inp->inp_flags & INP_RECVTTL)
		add(sbcreatecontrol(&ip->ip_ttl, 1, IP_RECVTTL, IPPROTO_IP));
	*mp = first;
	return first;
}

void
ip_freemoptions(struct ip_moptions *imo)
{
	if (imo == nullptr)
		return;
	for (u_int i = 0; i < imo->imo_num_memberships; i++)
		in_delmulti(imo->imo_membership[i]);
	free(imo, M_PCB);
}
