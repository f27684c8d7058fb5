// Raw IPv6 sockets: delivery by protocol and addresses with checksum
// verification, output with the header built and the checksum filled at
// the socket's offset, options and user requests.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/protosw.h"
#include "sys/socketvar.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/stat.h"
#include "sys/sysctl.h"
#include <stdarg.h>
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "net/route.h"
#include "netipsec/ipsec.h"
#include "netinet6/ip6_mroute.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/ip6_var.h"
#include "netinet6/icmp6.h"
#include "netinet6/scope6_var.h"

// Every raw socket's control block is on this table: USRREQ_ATTACH adds it, rip6_input walks it to
// find receivers, and rip6_ctlinput searches it to match errors to sockets.
struct in6pcbtable raw6cbtable;


#pragma weak ipsec6_in_reject

namespace {

// Counters, by index: 0 packets entering rip6_input, 1 checksums verified, 2 checksums that
// failed, 3 packets no socket took, 4 the multicast share of those, 5 deliveries refused by the
// receive buffer, 6 packets sent other than ICMPv6. The array is exported raw through sysctl, so
// its order and its size of 7 * 8 = 56 bytes are what readers see.
uint64_t rip6stat[7];
static_assert(sizeof(rip6stat) == 56);
u_long rip6_sendspace = 8192;
u_long rip6_recvspace = 8192;

// Tests one bit per ICMPv6 type, where a set bit lets the type through. Type 128 uses word 128 >>
// 5 = 4 and bit 128 & 31 = 0. A packet that ends before the type byte passes no filter.
bool
icmp6_filter_passes(const struct in6pcb *p, struct mbuf *m, int off)
{
	uint8_t type;
	if (m->m_pkthdr.len < off + 1)
		return false;
	m_copydata(m, off, 1, &type);
	return (p->in6p_icmp6filt[type >> 5] & (1u << (type & 31))) != 0;
}

// Queues one packet on one socket and consumes m whether or not that succeeds, so the caller must
// hand over a chain it no longer needs.
void
rip6_deliver(struct in6pcb *p, struct mbuf *m, int off, const struct sockaddr_in6 *src)
{
	struct socket *so = p->in6p_socket;
	struct mbuf *opts = nullptr;
	// The ancillary data is built from the IPv6 header, so this has to happen before m_adj cuts
	// that header off.
	if (p->in6p_flags & IN6P_CONTROLOPTS)
		ip6_savecontrol(p, &opts, mtod(m, struct ip6_hdr *), m);
	// Raw IPv6 readers get the payload only; all headers up to off are removed.
	m_adj(m, off);
	// A zero return means the buffer did not take the chains, so both still belong to this
	// function and are freed here.
	if (sbappendaddr(&so->so_rcv, (const struct sockaddr *)src, m, opts) == 0) {
		m_freem(m);
		m_freem(opts);
		rip6stat[5]++;
		return;
	}
	sorwakeup(so);
}

} // namespace

namespace {

// Read-only view of the counters. The node is copied to the stack so that the data pointer and
// size are filled in without changing the registered node.
int
sysctl_net_inet6_raw6_stats(SYSCTLFN_ARGS)
{
	if (newp != nullptr)
		return EPERM;
	struct sysctlnode node = *rnode;
	node.sysctl_data = rip6stat;
	node.sysctl_size = sizeof(rip6stat);
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}

} // namespace

void
rip6_init(void)
{
	in6_pcbinit(&raw6cbtable);
	in6_pcblist_setup(255, "raw6", &raw6cbtable);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT, "stats",
	    nullptr, sysctl_net_inet6_raw6_stats, 0, nullptr, 0, 4, AF_INET6, 255, 1, CTL_EOL);
}

// Offers the packet to each matching socket. A block matches when its protocol is 0 or equal to
// proto and each address it has set equals the packet's. The chain is always consumed and
// IPPROTO_DONE returned.
int
rip6_input(struct mbuf **mp, int *offp, int proto)
{
	struct mbuf *m = *mp;
	const int off = *offp;
	rip6stat[0]++;
	struct ip6_hdr *ip6 = mtod(m, struct ip6_hdr *);
	if (in6_is_v4mapped(&ip6->ip6_src) || in6_is_v4mapped(&ip6->ip6_dst)) {
		m_freem(m);
		return IPPROTO_DONE;
	}
	struct sockaddr_in6 src;
	sockaddr_in6_init(&src, &ip6->ip6_src, 0, 0, 0);
	if (sa6_recoverscope(&src) != 0) {
		m_freem(m);
		return IPPROTO_DONE;
	}
	const bool faith = ip6_faithprefix(&ip6->ip6_dst);
	// last trails one match behind the loop, so only the earlier matches need a copy and the final
	// one gets the original. With three matches there are two copies; with one there is none.
	struct in6pcb *p, *last = nullptr;
	bool refused = false;
	TAILQ_FOREACH(p, &raw6cbtable.t_queue, in6p_queue) {
		const int pp = p->in6p_ip6.ip6_nxt;
		if (pp != 0 && pp != proto)
			continue;
		if (faith && (p->in6p_flags & IN6P_FAITH) == 0)
			continue;
		if (!in6_is_unspecified(&p->in6p_laddr) && !in6_equal(&p->in6p_laddr, &ip6->ip6_dst))
			continue;
		if (!in6_is_unspecified(&p->in6p_faddr) && !in6_equal(&p->in6p_faddr, &ip6->ip6_src))
			continue;
		// The filter applies only to sockets opened for ICMPv6 itself; a socket with protocol 0
		// sees ICMPv6 packets unfiltered.
		if (proto == IPPROTO_ICMPV6 && pp == IPPROTO_ICMPV6 && !icmp6_filter_passes(p, m, off))
			continue;
		// Sockets with -1 want no verification. The sum covers everything after the headers: for a
		// 100-byte packet with off 40, 60 bytes. A bad sum skips only this socket, since another
		// one may not ask for the check.
		if (p->in6p_cksum != -1) {
			rip6stat[1]++;
			if (in6_cksum(m, (uint8_t)proto, (uint32_t)off, (uint32_t)(m->m_pkthdr.len - off)) != 0) {
				rip6stat[2]++;
				continue;
			}
		}
		// A socket whose policy refuses the packet gets nothing.
		if (ipsec6_in_reject != nullptr && ipsec6_in_reject(m, p->in6p_sp)) {
			refused = true;
			continue;
		}
		if (last != nullptr) {
			// If the copy cannot be allocated, that one socket misses the packet and the walk goes
			// on.
			struct mbuf *n = m_copypacket(m, M_DONTWAIT);
			if (n != nullptr)
				rip6_deliver(last, n, off, &src);
		}
		last = p;
	}
	if (last != nullptr) {
		rip6_deliver(last, m, off, &src);
		return IPPROTO_DONE;
	}
	if (refused) {
		// Adding all ones wraps to a subtraction, for example 5 becomes 4. The test for zero keeps
		// the counter from wrapping to a huge value.
		if (ip6_stat_get(IP6_STAT_DELIVERED) > 0)
			ip6_stat_add(IP6_STAT_DELIVERED, ~(uint64_t)0);
		m_freem(m);
		return IPPROTO_DONE;
	}
	rip6stat[3]++;
	if (m->m_flags & M_MCAST)
		rip6stat[4]++;
	// Nobody took it: not delivered after all (adding all ones subtracts
	// one). A packet with no next header stays delivered: nothing in it
	// was left unclaimed.
	if (proto != IPPROTO_NONE && ip6_stat_get(IP6_STAT_DELIVERED) > 0)
		ip6_stat_add(IP6_STAT_DELIVERED, ~(uint64_t)0);
	// ICMPv6 answered itself already; no next header means nothing follows.
	if (proto == IPPROTO_NONE || proto == IPPROTO_ICMPV6)
		m_freem(m);
	else {
		// The receiving interface is read from m, so it must be counted before icmp6_error takes
		// the chain.
		in6_ifstat_inc(m->m_pkthdr.rcvif, IFS6_IN_PROTOUNKNOWN);
		icmp6_error(m, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_NEXTHEADER,
		    ip6_get_prevhdr_off(m, off));
	}
	return IPPROTO_DONE;
}

namespace {

// Sends one payload and consumes both m and control on every path. The bad label frees m; the out
// label is for paths where m is already gone.
int
rip6_output1(struct mbuf *m, struct socket *so, struct sockaddr_in6 *dstsock, struct mbuf *control)
{
	struct in6pcb *p = sotoin6pcb(so);
	// Options passed with this call are built in opt and replace optp for this packet only; the
	// socket's own options serve as input to that and as the default.
	struct ip6_packet_opts opt, *optp = p->in6p_outputopts;
	int error = 0;
	bool tmpopt = false;
	if (control != nullptr) {
		error = ip6_setpktopts(control, &opt, p->in6p_outputopts,
		    curlwp != nullptr ? curlwp->l_cred : nullptr, so->so_proto->pr_protocol);
		if (error != 0) {
			m_freem(m);
			m_freem(control);
			return error;
		}
		optp = &opt;
		tmpopt = true;
	}
	const int proto = p->in6p_ip6.ip6_nxt;
	const int plen = m->m_pkthdr.len;
	// Declared without initialisers because the gotos below jump forward past this point's
	// successors, and C++ forbids jumping over an initialisation.
	struct ip6_hdr *ip6;
	struct in6_addr src;
	int off;
	// A connected socket's peer had its scope embedded at connect time, so only an address given
	// with the send needs it here.
	if ((so->so_state & SS_ISCONNECTED) == 0) {
		if ((error = sa6_embedscope(dstsock, ip6_use_defzone)) != 0)
			goto bad;
	}
	// m_pullup frees the chain when it fails, hence out and not bad. Messages under 8 bytes skip
	// this step.
	if (proto == IPPROTO_ICMPV6 && m->m_len < 8 && plen >= 8 &&
	    (m = m_pullup(m, 8)) == nullptr) {
		error = ENOBUFS;
		goto out;
	}
	// A bound address wins over automatic selection, but a source address given in the packet
	// options overrides both through the second call.
	if (!in6_is_unspecified(&p->in6p_laddr))
		src = p->in6p_laddr;
	else if ((error = in6_selectsrc(dstsock, optp, &src, p->in6p_moptions)) != 0)
		goto bad;
	if (optp != nullptr && optp->ip6po_pktinfo != nullptr &&
	    !in6_is_unspecified(&optp->ip6po_pktinfo->ipi6_addr) &&
	    (error = in6_selectsrc(dstsock, optp, &src)) != 0)
		goto bad;
	m = ip6_prepend(m, sizeof(struct ip6_hdr));
	if (m == nullptr) {
		error = ENOBUFS;
		goto out;
	}
	ip6 = mtod(m, struct ip6_hdr *);
	// The mask keeps the low 28 bits, traffic class and flow label, so the socket's flow
	// information cannot disturb the version in the top four.
	ip6->ip6_flow = (p->in6p_flowinfo & htonl(0x0fffffff)) | htonl(IPV6_VERSION << 24);
	ip6->ip6_nxt = (uint8_t)proto;
	ip6->ip6_hlim = (uint8_t)in6_selecthlim(p, nullptr);
	ip6->ip6_src = src;
	ip6->ip6_dst = dstsock->sin6_addr;
	ip6->ip6_plen = 0;
	// ICMPv6 always has its checksum at byte 2, whatever the socket's setting; other protocols use
	// the socket's offset, where a negative value means none is filled in. With offset 2, a 4-byte
	// payload is accepted and a 3-byte one gets EINVAL.
	off = proto == IPPROTO_ICMPV6 ? 2 : p->in6p_cksum;
	if (off >= 0) {
		// Two checksum bytes must fit inside the payload.
		if (plen < off + 2) {
			error = EINVAL;
			goto bad;
		}
		// The field is part of the summed data, so it must be zero while the sum is computed;
		// leftover user bytes would corrupt the result.
		const uint16_t zero = 0;
		m_copyback(m, (int)sizeof(struct ip6_hdr) + off, 2, &zero);
		const uint16_t sum = (uint16_t)in6_cksum(m, (uint8_t)proto, sizeof(struct ip6_hdr),
		    (uint32_t)plen);
		m_copyback(m, (int)sizeof(struct ip6_hdr) + off, 2, &sum);
	}
	{
		struct ifnet *oifp = nullptr;
		// ip6_output owns the chain from here on, even when it returns an error, so m must not be
		// freed again.
		error = ip6_output(m, optp, &p->in6p_route, 0, p->in6p_moptions, so, &oifp);
		m = nullptr;
		if (proto != IPPROTO_ICMPV6)
			rip6stat[6]++;
	}
	goto out;
bad:
	m_freem(m);
out:
	if (tmpopt)
		ip6_clearpktopts(&opt, -1);
	m_freem(control);
	return error;
}

} // namespace

// The arguments after m are untyped and must be passed in exactly this order: socket, destination,
// control. The destination may be modified when its scope is embedded.
int
rip6_output(struct mbuf *m, ...)
{
	va_list ap;
	va_start(ap, m);
	struct socket *so = va_arg(ap, struct socket *);
	struct sockaddr_in6 *dst = va_arg(ap, struct sockaddr_in6 *);
	struct mbuf *control = va_arg(ap, struct mbuf *);
	va_end(ap);
	return rip6_output1(m, so, dst, control);
}

// Raw sockets only lose their cached route on an error; Packet Too Big
// is trusted when a raw block is connected for the quoted packet's ends
// and protocol.
void *
rip6_ctlinput(int cmd, const struct sockaddr *sa, void *d)
{
	extern const int inet6ctlerrmap[21];
	if (sa == nullptr || sa->sa_family != AF_INET6 || sa->sa_len != sizeof(struct sockaddr_in6))
		return nullptr;
	// The unsigned cast also rejects negative commands before cmd is used as an index.
	if ((unsigned)cmd >= PRC6_NCMDS)
		return nullptr;
	const struct sockaddr_in6 *sa6 = (const struct sockaddr_in6 *)sa;
	// These commands are handled without any quoted packet, so the argument is dropped and no
	// source address narrows the notification.
	if ((cmd >= 14 && cmd <= 17) || cmd == PRC6_HOSTDEAD)
		d = nullptr;
	else if (cmd != PRC6_MSGSIZE && inet6ctlerrmap[cmd] == 0)
		return nullptr;
	struct icmp6_notify_args *ip6cp = (struct icmp6_notify_args *)d;
	if (ip6cp != nullptr && ip6cp->ip6c_m == nullptr)
		ip6cp = nullptr;	// output's own event: nothing quoted
	const struct sockaddr_in6 *src = ip6cp != nullptr ? ip6cp->ip6c_src : nullptr;
	if (ip6cp != nullptr && cmd == PRC6_MSGSIZE) {
		// The quoted packet was sent from here, so its destination is looked up as the foreign
		// address and its source as the local one. A socket with protocol 0 never validates the
		// message; the update is still called, with 0.
		const struct in6pcb *p = in6_pcblookup_connect(&raw6cbtable, &sa6->sin6_addr, 0,
		    &src->sin6_addr, 0);
		const bool valid = p != nullptr && p->in6p_ip6.ip6_nxt != 0 &&
		    p->in6p_ip6.ip6_nxt == ip6cp->ip6c_nxt;
		icmp6_mtudisc_update(ip6cp, valid ? 1 : 0);
	}
	in6_pcbnotify(&raw6cbtable, sa6, 0, src, 0, cmd, ip6cp != nullptr ? ip6cp->ip6c_cmdarg :
	    nullptr, in6_rtchange);
	return nullptr;
}

int
rip6_ctloutput(int op, struct socket *so, struct sockopt *sopt)
{
	if (sopt->sopt_level == SOL_SOCKET && sopt->sopt_name == 0x100a) {
		// Here op 0 reads an option and op 1 sets one. This option always reads as 1, and setting
		// it to 0 is refused.
		if (op == 0)
			return sockopt_setint(sopt, 1);
		if (op == 1) {
			int v;
			int error = sockopt_getint(sopt, &v);
			if (error != 0)
				return error;
			return v == 0 ? EINVAL : 0;
		}
		return 0;
	}
	if (sopt->sopt_level == IPPROTO_IPV6 && sopt->sopt_name == IPV6_CHECKSUM)
		return ip6_raw_ctloutput(op, so, sopt);
	// The multicast routing daemon's options.
	if (sopt->sopt_level == IPPROTO_IPV6 && sopt->sopt_name >= MRT6_OINIT &&
	    sopt->sopt_name <= MRT6_INIT)
		return op == 1 ? ip6_mrouter_set(so, sopt) : ip6_mrouter_get(so, sopt);
	if (sopt->sopt_level == IPPROTO_ICMPV6) {
		struct in6pcb *p = sotoin6pcb(so);
		if (sopt->sopt_name != ICMP6_FILTER || p->in6p_ip6.ip6_nxt != IPPROTO_ICMPV6)
			return ENOPROTOOPT;
		if (op == 1) {
			// The filter is replaced as a whole; a partial one is rejected before anything is
			// copied.
			if (sopt->sopt_size != sizeof(p->in6p_icmp6filt))
				return EINVAL;
			return sockopt_get(sopt, p->in6p_icmp6filt, sizeof(p->in6p_icmp6filt));
		}
		return sockopt_set(sopt, p->in6p_icmp6filt, sizeof(p->in6p_icmp6filt));
	}
	return ip6_ctloutput(op, so, sopt);
}

// Dispatches the socket requests. On USRREQ_SEND and USRREQ_SENDOOB the data and control chains
// belong to this function, so each early exit has to free them.
int
rip6_usrreq(struct socket *so, int req, struct mbuf *m, struct mbuf *nam, struct mbuf *control,
    struct lwp *l)
{
	struct in6pcb *p = sotoin6pcb(so);
	// For this request the mbuf parameters carry other things: the command, its data and the
	// interface.
	if (req == USRREQ_CONTROL)
		return in6_control(so, (u_long)m, (void *)nam, (struct ifnet *)control, l);
	if (req == USRREQ_PURGEIF) {
		mutex_enter(softnet_lock);
		in6_pcbpurgeif0(&raw6cbtable, (struct ifnet *)control);
		in6_purgeif((struct ifnet *)control);
		in6_pcbpurgeif(&raw6cbtable, (struct ifnet *)control);
		mutex_exit(softnet_lock);
		return 0;
	}
	if (req == USRREQ_ATTACH) {
		sosetlock(so);
		if (p != nullptr)
			panic("rip6_attach");
		int error;
		if ((error = soreserve(so, rip6_sendspace, rip6_recvspace)) != 0)
			return error;
		if ((error = in6_pcballoc(so, &raw6cbtable)) != 0)
			return error;
		p = sotoin6pcb(so);
		// nam is not an mbuf here but the protocol number cast to a pointer. The defaults that
		// follow mean no checksum handling and a filter that passes every ICMPv6 type.
		p->in6p_ip6.ip6_nxt = (uint8_t)(intptr_t)nam;
		p->in6p_cksum = -1;
		memset(p->in6p_icmp6filt, 0xff, sizeof(p->in6p_icmp6filt));
		return 0;
	}
	if (p == nullptr) {
		if (req == USRREQ_SEND) {
			m_freem(m);
			m_freem(control);
		}
		return EINVAL;
	}
	int error = 0;
	switch (req) {
	case USRREQ_DETACH:
		// The multicast routing state must be shut down before the socket it refers to loses its
		// control block.
		if (so == ip6_mrouter)
			(void)ip6_mrouter_done();
		in6_pcbdetach(p);
		break;
	case USRREQ_ABORT:
		if (so == ip6_mrouter)
			(void)ip6_mrouter_done();
		soisdisconnected(so);
		in6_pcbdetach(p);
		break;
	case USRREQ_BIND: {
		struct sockaddr_in6 a = *mtod(nam, struct sockaddr_in6 *);
		if (nam->m_len != sizeof(a))
			return EINVAL;
		if (a.sin6_family != AF_INET6 || in6_ifaddr_list == nullptr)
			return EADDRNOTAVAIL;
		if ((error = sa6_embedscope(&a, ip6_use_defzone)) != 0)
			return error;
		if (in6_is_v4mapped(&a.sin6_addr))
			return EADDRNOTAVAIL;
		// The unspecified address is accepted as it is and makes the socket receive for any local
		// address; another address must belong to this host and have none of these flag bits set.
		if (!in6_is_unspecified(&a.sin6_addr)) {
			struct in6_ifaddr *ia = in6_ifawithaddr(&a.sin6_addr);
			if (ia == nullptr || (ia->ia6_flags & 0x1f))
				return EADDRNOTAVAIL;
		}
		p->in6p_laddr = a.sin6_addr;
		break;
	}
	case USRREQ_CONNECT: {
		struct sockaddr_in6 a = *mtod(nam, struct sockaddr_in6 *);
		if (nam->m_len != sizeof(a))
			return EINVAL;
		if (in6_ifaddr_list == nullptr)
			return EADDRNOTAVAIL;
		if (a.sin6_family != AF_INET6)
			return EAFNOSUPPORT;
		if ((error = sa6_embedscope(&a, ip6_use_defzone)) != 0)
			return error;
		struct in6_addr src;
		if (!in6_is_unspecified(&p->in6p_laddr))
			src = p->in6p_laddr;
		else if ((error = in6_selectsrc(&a, p->in6p_outputopts, &src)) != 0)
			return error;
		// Storing both addresses narrows rip6_input to packets from this peer to this local
		// address.
		p->in6p_laddr = src;
		p->in6p_faddr = a.sin6_addr;
		soisconnected(so);
		break;
	}
	case USRREQ_DISCONNECT:
		if ((so->so_state & SS_ISCONNECTED) == 0)
			return ENOTCONN;
		// Only the peer is cleared; the local address stays as connect or bind left it.
		p->in6p_faddr = in6addr_any;
		so->so_state &= ~SS_ISCONNECTED;
		break;
	case USRREQ_SHUTDOWN:
		socantsendmore(so);
		break;
	case USRREQ_SEND: {
		struct sockaddr_in6 dst;
		if (so->so_state & SS_ISCONNECTED) {
			if (nam != nullptr) {
				m_freem(m);
				m_freem(control);
				return EISCONN;
			}
			sockaddr_in6_init(&dst, &p->in6p_faddr, 0, 0, 0);
		} else {
			if (nam == nullptr) {
				m_freem(m);
				m_freem(control);
				return ENOTCONN;
			}
			const struct sockaddr_in6 *s = (const struct sockaddr_in6 *)nam;
			if (s->sin6_len != sizeof(dst)) {
				m_freem(m);
				m_freem(control);
				return EINVAL;
			}
			dst = *s;
			if (dst.sin6_family != AF_INET6) {
				m_freem(m);
				m_freem(control);
				return EAFNOSUPPORT;
			}
		}
		error = rip6_output1(m, so, &dst, control);
		break;
	}
	case USRREQ_SENSE:
		break;
	case USRREQ_SOCKADDR:
		in6_setsockaddr(p, mtod(nam, struct sockaddr_in6 *));
		nam->m_len = sizeof(struct sockaddr_in6);
		break;
	case USRREQ_PEERADDR:
		in6_setpeeraddr(p, mtod(nam, struct sockaddr_in6 *));
		nam->m_len = sizeof(struct sockaddr_in6);
		break;
	default:
		// Request numbers from 18 up are a caller's error and panic; the lower ones not handled
		// above get EOPNOTSUPP.
		if (req >= 18)
			panic("rip6_usrreq");
		if (req == USRREQ_SENDOOB) {
			m_freem(m);
			m_freem(control);
		}
		error = EOPNOTSUPP;
		break;
	}
	return error;
}
