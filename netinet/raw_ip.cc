// Raw IPv4 sockets: delivery of whole datagrams to matching sockets and
// output with a built or a supplied header.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/protosw.h"
#include "sys/socketvar.h"
#include "sys/sysctl.h"
#include "sys/kauth.h"
#include "sys/stat.h"
#include "sys/lwp.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "net/route.h"
#include "netipsec/ipsec.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/in_pcb.h"
#include "netinet/ip.h"
#include "netinet/ip_icmp.h"
#include "netinet/udp.h"
#include <stdarg.h>

struct inpcbtable rawcbtable;
extern const int inetctlerrmap[21];


#pragma weak ipsec4_in_reject

namespace {
constexpr int PRC_HOSTDEAD = 6, PRC_REDIRECT_NET = 14, PRC_REDIRECT_TOSHOST = 17;
} // namespace

namespace {
u_long rip_sendspace = 8192;
u_long rip_recvspace = 8192;

void
rip_deliver(struct inpcb *inp, struct mbuf *m, const struct sockaddr_in *src)
{
	struct socket *so = inp->inp_socket;
	struct mbuf *opts = nullptr;
	if ((inp->inp_flags & (INP_RECVOPTS | INP_RECVRETOPTS | INP_RECVDSTADDR | INP_RECVIF |
				  INP_RECVTTL)) ||
	    (so->so_options & (SO_TIMESTAMP | SO_OTIMESTAMP)))
		ip_savecontrol(inp, &opts, mtod(m, struct ip *), m);
	if (inp->inp_flags & INP_NOHEADER)
		m_adj(m, ip_hl(mtod(m, struct ip *)) << 2);
	if (sbappendaddr(&so->so_rcv, (const struct sockaddr *)src, m, opts) == 0) {
		m_freem(m);
		m_freem(opts);
		return;
	}
	sorwakeup(so);
}
} // namespace

void
rip_init(void)
{
	enum { NET = 4, INET = 2, RAW = 255 };
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "net", nullptr,
	    nullptr, 0, nullptr, 0, NET, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "inet",
	    nullptr, nullptr, 0, nullptr, 0, NET, INET, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "raw", nullptr,
	    nullptr, 0, nullptr, 0, NET, INET, RAW, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT, "pcblist",
	    nullptr, sysctl_inpcblist, 0, &rawcbtable, 0, NET, INET, RAW, CTL_CREATE, CTL_EOL);
	in_pcbinit(&rawcbtable, 1, 1);
}

void
rip_input(struct mbuf *m, ...)
{
	va_list ap;
	va_start(ap, m);
	(void)va_arg(ap, int);
	const int proto = va_arg(ap, int);
	va_end(ap);
	struct ip *ip = mtod(m, struct ip *);
	struct sockaddr_in src;
	sockaddr_in_init(&src, &ip->ip_src, 0);
	struct inpcb *inp, *last = nullptr;
	bool refused = false;
	TAILQ_FOREACH(inp, &rawcbtable.inpt_queue, inp_queue) {
		if (inp->inp_ip.ip_p != 0 && inp->inp_ip.ip_p != proto)
			continue;
		if (inp->inp_laddr.s_addr != INADDR_ANY && inp->inp_laddr.s_addr != ip->ip_dst.s_addr)
			continue;
		if (inp->inp_faddr.s_addr != INADDR_ANY && inp->inp_faddr.s_addr != ip->ip_src.s_addr)
			continue;
		// A socket whose policy refuses the packet gets nothing.
		if (ipsec4_in_reject != nullptr && ipsec4_in_reject(m, inp->inp_sp)) {
			refused = true;
			continue;
		}
		if (last != nullptr) {
			struct mbuf *n = m_copypacket(m, M_DONTWAIT);
			if (n != nullptr)
				rip_deliver(last, n, &src);
		}
		last = inp;
	}
	if (last != nullptr) {
		rip_deliver(last, m, &src);
		return;
	}
	if (refused) {
		ip_stat_add(IP_STAT_DELIVERED, ~(uint64_t)0);
		m_freem(m);
		return;
	}
	// ICMP and IGMP reach here only for their sockets; others had no
	// receiver at all.
	if (proto != IPPROTO_ICMP && proto != IPPROTO_IGMP) {
		ip_statinc(IP_STAT_NOPROTO);
		icmp_error(m, ICMP_UNREACH, ICMP_UNREACH_PROTOCOL, 0, 0);
		return;
	}
	m_freem(m);
}

int
rip_output(struct mbuf *m, ...)
{
	va_list ap;
	va_start(ap, m);
	struct inpcb *inp = va_arg(ap, struct inpcb *);
	va_end(ap);
	struct socket *so = inp->inp_socket;
	int flags = (so->so_options & SO_DONTROUTE ? IP_ROUTETOIF : 0) |
	    (so->so_options & SO_BROADCAST ? IP_ALLOWBROADCAST : 0);
	struct mbuf *opts = inp->inp_options;
	if ((inp->inp_flags & INP_HDRINCL) == 0) {
		if (m->m_pkthdr.len + (int)sizeof(struct ip) > IP_MAXPACKET) {
			m_freem(m);
			return EMSGSIZE;
		}
		const int len = m->m_pkthdr.len;
		if ((m = ip_prepend(m, sizeof(struct ip))) == nullptr)
			return ENOBUFS;
		struct ip *ip = mtod(m, struct ip *);
		memset(ip, 0, sizeof(*ip));
		ip->ip_tos = inp->inp_ip.ip_tos;
		ip->ip_off = 0;
		ip->ip_p = inp->inp_ip.ip_p;
		ip->ip_len = htons((uint16_t)(len + sizeof(struct ip)));
		ip->ip_src = inp->inp_laddr;
		ip->ip_dst = inp->inp_faddr;
		ip->ip_ttl = inp->inp_ip.ip_ttl;
	} else {
		if (m->m_pkthdr.len > IP_MAXPACKET || m->m_pkthdr.len < (int)sizeof(struct ip)) {
			m_freem(m);
			return EINVAL;
		}
		if (m->m_len < (int)sizeof(struct ip) &&
		    (m = m_pullup(m, sizeof(struct ip))) == nullptr)
			return ENOBUFS;
		struct ip *ip = mtod(m, struct ip *);
		const int hlen = ip_hl(ip) << 2;
		// The header's own length must be the datagram's.
		if (ntohs(ip->ip_len) != m->m_pkthdr.len || hlen < (int)sizeof(struct ip) ||
		    hlen > m->m_pkthdr.len) {
			m_freem(m);
			return EINVAL;
		}
		if (m->m_len < hlen && (m = m_pullup(m, hlen)) == nullptr)
			return ENOBUFS;
		ip = mtod(m, struct ip *);
		// Identification 0 asks for one, except on short packets.
		if (ip->ip_id != 0 || m->m_pkthdr.len < IP_MINFRAGSIZE)
			flags |= IP_NOIPNEWID;
		opts = nullptr;
		flags |= IP_RAWOUTPUT;
		ip_statinc(IP_STAT_RAWOUT);
	}
	return ip_output(m, opts, &inp->inp_route, flags, inp->inp_moptions, so);
}

namespace {
void
rip_notify(struct inpcb *inp, int error)
{
	inp->inp_socket->so_error = (u_short)error;
	sorwakeup(inp->inp_socket);
	sowwakeup(inp->inp_socket);
}
} // namespace

int
rip_pcbnotify(struct inpcbtable *t, struct in_addr faddr, struct in_addr laddr, int proto,
    int errno_, void (*notify)(struct inpcb *, int))
{
	if (notify == nullptr)
		return 0;
	int n = 0;
	struct inpcb *inp, *next;
	for (inp = TAILQ_FIRST(&t->inpt_queue); inp != nullptr; inp = next) {
		next = TAILQ_NEXT(inp, inp_queue);
		if (inp->inp_ip.ip_p != 0 && inp->inp_ip.ip_p != proto)
			continue;
		// A socket never bound to a local address sends from any of ours.
		if (inp->inp_faddr.s_addr == faddr.s_addr &&
		    (inp->inp_laddr.s_addr == laddr.s_addr || inp->inp_laddr.s_addr == INADDR_ANY)) {
			(*notify)(inp, errno_);
			n++;
		}
	}
	return n;
}

void *
rip_ctlinput(int cmd, const struct sockaddr *sa, void *v)
{
	if (sa->sa_family != AF_INET || sa->sa_len != sizeof(struct sockaddr_in))
		return nullptr;
	if ((unsigned)cmd >= 21)
		return nullptr;
	const struct in_addr faddr = ((const struct sockaddr_in *)sa)->sin_addr;
	if (cmd >= PRC_REDIRECT_NET && cmd <= PRC_REDIRECT_TOSHOST) {
		in_pcbnotifyall(&rawcbtable, faddr, 0, in_rtchange);
		return nullptr;
	}
	if (inetctlerrmap[cmd] == 0)
		return nullptr;
	const int errno_ = inetctlerrmap[cmd];
	// A quoted datagram names the one conversation it came from.
	if (cmd != PRC_HOSTDEAD && v != nullptr) {
		const struct ip *ip = (const struct ip *)v;
		rip_pcbnotify(&rawcbtable, faddr, ip->ip_src, ip->ip_p, errno_, rip_notify);
		return nullptr;
	}
	in_pcbnotifyall(&rawcbtable, faddr, errno_, rip_notify);
	return nullptr;
}

int
rip_ctloutput(int op, struct socket *so, struct sockopt *sopt)
{
	struct inpcb *inp = sotoinpcb(so);
	if (sopt->sopt_level == SOL_SOCKET && sopt->sopt_name == SO_NOHEADER) {
		if (op == 1) {
			int v;
			int error = sockopt_getint(sopt, &v);
			if (error)
				return error;
			// Data without a header cannot carry one to send.
			if (v)
				inp->inp_flags = (inp->inp_flags | INP_NOHEADER) & ~INP_HDRINCL;
			else
				inp->inp_flags &= ~INP_NOHEADER;
			return 0;
		}
		return sockopt_setint(sopt, (inp->inp_flags & INP_NOHEADER) ? 1 : 0);
	}
	if (sopt->sopt_level == IPPROTO_IP && sopt->sopt_name == IP_HDRINCL) {
		if (op == 1) {
			int v;
			int error = sockopt_getint(sopt, &v);
			if (error)
				return error;
			if (v)
				inp->inp_flags |= INP_HDRINCL;
			else
				inp->inp_flags &= ~INP_HDRINCL;
			return 0;
		}
		return sockopt_setint(sopt, (inp->inp_flags & INP_HDRINCL) ? 1 : 0);
	}
	return ip_ctloutput(op, so, sopt);
}

int
rip_usrreq(struct socket *so, int req, struct mbuf *m, struct mbuf *nam, struct mbuf *control,
    struct lwp *l)
{
	if (req == USRREQ_CONTROL)
		return in_control(so, (u_long)m, (void *)nam, (struct ifnet *)control, l);
	struct inpcb *inp = sotoinpcb(so);
	if (req == USRREQ_PURGEIF) {
		in_pcbpurgeif0(&rawcbtable, (struct ifnet *)control);
		in_pcbpurgeif(&rawcbtable, (struct ifnet *)control);
		in_purgeif((struct ifnet *)control);
		return 0;
	}
	if (req == USRREQ_ATTACH) {
		sosetlock(so);
		if (inp != nullptr)
			return EISCONN;
		int error = soreserve(so, rip_sendspace, rip_recvspace);
		if (error != 0)
			return error;
		if ((error = in_pcballoc(so, &rawcbtable)) != 0)
			return error;
		inp = sotoinpcb(so);
		inp->inp_ip.ip_p = (uint8_t)(intptr_t)nam;
		inp->inp_ip.ip_ttl = (uint8_t)ip_defttl;
		return 0;
	}
	if (inp == nullptr) {
		if (req == USRREQ_SEND) {
			m_freem(m);
			m_freem(control);
		}
		return EINVAL;
	}
	int error = 0;
	switch (req) {
	case USRREQ_DETACH:
		in_pcbdetach(inp);
		break;
	case USRREQ_BIND: {
		struct sockaddr_in *sin = mtod(nam, struct sockaddr_in *);
		if (sin->sin_family != AF_INET)
			return EAFNOSUPPORT;
		if (sin->sin_addr.s_addr != INADDR_ANY && in_findaddr(sin->sin_addr) == nullptr)
			return EADDRNOTAVAIL;
		inp->inp_laddr = sin->sin_addr;
		break;
	}
	case USRREQ_CONNECT: {
		struct sockaddr_in *sin = mtod(nam, struct sockaddr_in *);
		if (sin->sin_family != AF_INET)
			return EAFNOSUPPORT;
		if (TAILQ_EMPTY(&in_ifaddrhead))
			return EADDRNOTAVAIL;
		inp->inp_faddr = sin->sin_addr;
		soisconnected(so);
		break;
	}
	case USRREQ_DISCONNECT:
		if ((so->so_state & SS_ISCONNECTED) == 0) {
			error = ENOTCONN;
			break;
		}
		soisdisconnected(so);
		inp->inp_faddr.s_addr = INADDR_ANY;
		break;
	case USRREQ_SHUTDOWN:
		socantsendmore(so);
		break;
	case USRREQ_SEND: {
		m_freem(control);
		if (nam == nullptr) {
			if ((so->so_state & SS_ISCONNECTED) == 0) {
				m_freem(m);
				return ENOTCONN;
			}
			return rip_output(m, inp);
		}
		if (so->so_state & SS_ISCONNECTED) {
			m_freem(m);
			return EISCONN;
		}
		const struct in_addr save = inp->inp_faddr;
		inp->inp_faddr = ((const struct sockaddr_in *)nam)->sin_addr;
		error = rip_output(m, inp);
		inp->inp_faddr = save;
		break;
	}
	case USRREQ_ABORT:
		soisdisconnected(so);
		in_pcbdetach(inp);
		break;
	case USRREQ_SENSE:
		break;
	case USRREQ_SOCKADDR:
		in_setsockaddr(inp, mtod(nam, struct sockaddr_in *));
		nam->m_len = sizeof(struct sockaddr_in);
		break;
	case USRREQ_PEERADDR:
		in_setpeeraddr(inp, mtod(nam, struct sockaddr_in *));
		nam->m_len = sizeof(struct sockaddr_in);
		break;
	default:
		error = EOPNOTSUPP;
		if (req == USRREQ_SENDOOB) {
			m_freem(m);
			m_freem(control);
		}
		break;
	}
	return error;
}
