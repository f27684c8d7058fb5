// TCP over IPv6: the connection table, the input and control-input
// entries of the IPv6 switch, the user requests of IPv6 TCP sockets, and
// what the family-neutral TCP code needs of IPv6 (lookups, the path,
// sending a segment, accepting a connection from the SYN cache).

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/intr.h"
#include "sys/lwp.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/in_pcb.h"
#include "netinet/tcp.h"
#include "netinet/tcp_var.h"
#include "netinet/tcp_vtw.h"
#include "netinet/tcp_syncache.h"
#include "netinet6/in6.h"
#include "netinet6/ip6.h"
#include "netinet6/in6_var.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/ip6_var.h"
#include "netinet6/icmp6.h"
#include "netinet6/scope6_var.h"
#include "netinet6/nd6.h"
#include "netinet6/tcp6_var.h"

// Carries TCP over IPv6 and keeps one table, tcb6table, for native IPv6 connections and for dual
// sockets whose peers are IPv4 addresses in mapped form. Segments pass through tcp6_input to the
// shared tcp_input, and user requests through tcp6_usrreq to shared code that calls back by way of
// tcp6_family. ICMPv6 errors enter at tcp6_ctlinput and reach connections through in6_pcbnotify,
// except message-size reports, which go to the path-MTU code and return through
// tcp6_mtudisc_callback. tcp6_init has to run first, since it sets up the table and registers
// these hooks.
extern const int inet6ctlerrmap[21];

struct in6pcbtable tcb6table;

namespace {

struct in6_addr
mapped(struct in_addr a)
{
	struct in6_addr m;
	memset(&m, 0, sizeof(m));
	m.s6_addr[10] = m.s6_addr[11] = 0xff;
	memcpy(&m.s6_addr[12], &a, 4);
	return m;
}

// A Packet Too Big, or for a connection through mapped addresses an
// IPv4 fragmentation-needed, lowered the path MTU towards the peer: the
// connection forgets its route, takes a window for the new size and
// sends all unacknowledged data again in smaller segments.
void
tcp6_mtudisc(struct in6pcb *p, int)
{
	auto *tp = (struct tcpcb *)p->in6p_ppcb;
	// Acts only on a control block that points back to this PCB; a PCB without one has nothing to
	// send again.
	if (tp == nullptr || tp->t_in6pcb != p)
		return;
	// Has to come before tcp6_pathmtu, which reads the MTU through this same cache and could
	// otherwise answer from the stale route.
	rtcache_clear(&p->in6p_route);
	const u_long mtu = tcp6_pathmtu(p, nullptr);
	// With an MTU of 1280 a native connection is left 1280 - 40 - 20 = 1220 bytes of segment, and
	// a mapped one 1280 - 20 - 20 = 1240.
	const u_long hdr = tp->t_family == AF_INET6 ? sizeof(struct ip6_hdr) : sizeof(struct ip);
	// The values are unsigned, so an MTU of 0 (unknown) or one smaller than the headers would wrap
	// in the subtraction; the window then stays as it is.
	if (mtu > hdr + sizeof(struct tcphdr))
		tp->snd_cwnd = tcp_initial_window(tp, (int)(mtu - hdr - sizeof(struct tcphdr)));
	// Pulling snd_nxt back to the oldest unacknowledged byte is what makes tcp_output below send
	// that data again.
	tp->snd_nxt = tp->sack_newdata = tp->snd_una;
	(void)tcp_output(tp);
}

} // namespace

void
tcp6_mtudisc_callback(struct in6_addr *dst)
{
	struct sockaddr_in6 sin6;
	// The port stays 0 because the MTU belongs to the path towards dst, not to a single
	// connection.
	sockaddr_in6_init(&sin6, dst, 0, 0, 0);
	in6_pcbnotify(&tcb6table, &sin6, 0, EMSGSIZE, tcp6_mtudisc);
}

namespace {

// Embeds the zones into both addresses in place, then looks for the exact 4-tuple. A miss still
// returns 0, with null in *sop and *tpp, so callers have to test the pointers. An error means a
// bad zone, and the two outputs are then left unwritten.
int
tcp6_ident_connection(struct sockaddr_in6 *fsin6, struct sockaddr_in6 *lsin6, struct socket **sop,
    struct tcpcb **tpp)
{
	int error = sa6_embedscope(fsin6, ip6_use_defzone);
	if (error == 0)
		error = sa6_embedscope(lsin6, ip6_use_defzone);
	if (error != 0)
		return error;
	struct in6pcb *p = in6_pcblookup_connect(&tcb6table, &fsin6->sin6_addr, fsin6->sin6_port,
	    &lsin6->sin6_addr, lsin6->sin6_port);
	*sop = p != nullptr ? p->in6p_socket : nullptr;
	*tpp = p != nullptr ? (struct tcpcb *)p->in6p_ppcb : nullptr;
	return 0;
}

} // namespace

void
tcp6_init(void)
{
	in6_pcbinit(&tcb6table);
	in6_pcblist_setup(IPPROTO_TCP, "tcp6", &tcb6table);
	// The function is local to this unit, so other code reaches it only through this pointer.
	tcp6_ident_lookup = tcp6_ident_connection;
	tcp_sysctl_setup(AF_INET6, "inet6", "tcp6");
	icmp6_mtudisc_callback_register(tcp6_mtudisc_callback);
}

// Returns IPPROTO_DONE on each path and never writes *mp back, even after a pullup, so the caller
// must treat the packet as gone.
int
tcp6_input(struct mbuf **mp, int *offp, int proto)
{
	struct mbuf *m = *mp;
	// Nobody connects to an anycast address.
	if (m->m_flags & M_ANYCAST6) {
		// The IPv6 header has to be contiguous before the error is built. m_pullup frees the chain
		// when it fails, so only the counter is left to update.
		if (m->m_len < (int)sizeof(struct ip6_hdr) &&
		    (m = m_pullup(m, (int)sizeof(struct ip6_hdr))) == nullptr) {
			tcp_statinc(TCP_STAT_RCVSHORT);
			return IPPROTO_DONE;
		}
		// The last argument is the offset of the destination address in the IPv6 header, 24 bytes.
		icmp6_error(m, ICMP6_DST_UNREACH, ICMP6_DST_UNREACH_ADDR,
		    (int)offsetof(struct ip6_hdr, ip6_dst));
		return IPPROTO_DONE;
	}
	tcp_input(m, *offp, proto);
	return IPPROTO_DONE;
}

struct in6pcb *
tcp6_pcblookup_mapped(struct in_addr src, uint16_t sport, struct in_addr dst, uint16_t dport,
    bool *hashmiss)
{
	const struct in6_addr s = mapped(src), d = mapped(dst);
	struct in6pcb *p = in6_pcblookup_connect(&tcb6table, &s, sport, &d, dport);
	if (p != nullptr)
		return p;
	*hashmiss = true;
	struct in6pcb *wild = nullptr;
	TAILQ_FOREACH(p, &tcb6table.t_queue, in6p_queue) {
		// tcp6_syn_accept gives a connected block state 2, so asking for state 1 keeps a
		// connection to another peer from taking this segment.
		if (p->in6p_state != 1 || p->in6p_lport != dport ||
		    (p->in6p_flags & IN6P_IPV6_V6ONLY))
			continue;
		if (in6_equal(&p->in6p_laddr, &d))
			return p;
		if ((in6_is_unspecified(&p->in6p_laddr) || in6_is_v4mapped_any(&p->in6p_laddr)) &&
		    wild == nullptr)
			wild = p;
	}
	return wild;
}

struct in6pcb *
tcp6_pcblookup(const struct ip6_hdr *ip6, uint16_t sport, uint16_t dport, bool *hashmiss,
    struct vestigial_inpcb *vp)
{
	struct in6pcb *p = in6_pcblookup_connect(&tcb6table, &ip6->ip6_src, sport, &ip6->ip6_dst,
	    dport, vp);
	// With a valid vestige the result can be null while *hashmiss stays untouched, so the caller
	// has to look at vp->valid before it takes null for "no socket".
	if (p != nullptr || (vp != nullptr && vp->valid))
		return p;
	*hashmiss = true;
	return in6_pcblookup_bind(&tcb6table, &ip6->ip6_dst, dport, ip6_faithprefix(&ip6->ip6_dst));
}

// Takes the route's MTU, else the interface's, and for a native peer lowers it to the MTU recorded
// in the PCB. The result is 0 when neither route nor interface is known, and *ifpp may then be set
// to null.
u_long
tcp6_pathmtu(struct in6pcb *p, struct ifnet **ifpp)
{
	if (in6_is_v4mapped(&p->in6p_faddr)) {
		// IPv4 on the wire: the IPv4 route, in the cache output uses.
		struct in_addr d4;
		memcpy(&d4, &p->in6p_faddr.s6_addr[12], 4);
		struct sockaddr_in sin;
		sockaddr_in_init(&sin, &d4, 0);
		int hit;
		struct rtentry *rt = rtcache_lookup2(&p->in6p_route, (const struct sockaddr *)&sin, 1,
		    &hit);
		struct ifnet *ifp = rt != nullptr ? rt->rt_ifp : nullptr;
		if (ifpp != nullptr)
			*ifpp = ifp;
		// An rmx_mtu of 0 means that the route holds no MTU of its own, so the interface's value
		// is used.
		if (rt != nullptr && rt->rt_rmx.rmx_mtu != 0)
			return rt->rt_rmx.rmx_mtu;
		return ifp != nullptr ? ifp->if_mtu : 0;
	}
	struct rtentry *rt = in6_pcbrtentry(p);
	struct ifnet *ifp = rt != nullptr ? rt->rt_ifp : nullptr;
	const struct in6_addr *d = &p->in6p_faddr;
	if (ifp == nullptr || in6_is_loopback(d) || in6_ifawithaddr(d) != nullptr) {
		// Local and loopback peers are reached through the loopback
		// interface, scoped ones through their zone.
		const uint32_t zone = in6_getscopezone(d);
		if (in6_is_loopback(d) || in6_ifawithaddr(d) != nullptr)
			ifp = in6_loopifp();
		else if (zone != 0 && zone <= if_index)
			ifp = ifindex2ifnet[zone];
	}
	if (ifpp != nullptr)
		*ifpp = ifp;
	u_long mtu = 0;
	// The route's MTU counts only when the route leaves by the interface chosen above. After the
	// switch to the loopback interface it could describe a link that the packets do not take.
	if (rt != nullptr && rt->rt_rmx.rmx_mtu != 0 && rt->rt_ifp == ifp)
		mtu = rt->rt_rmx.rmx_mtu;
	else if (ifp != nullptr)
		mtu = in6_linkmtu(ifp);
	// With a link MTU of 1500, a recorded 1400 gives 1400, while 1000 is below the IPv6 minimum of
	// 1280 and is ignored. The signed comparison comes first, so a negative value never reaches
	// the unsigned cast.
	if (p->in6p_errormtu >= (int)IPV6_MMTU && (mtu == 0 || (u_long)p->in6p_errormtu < mtu))
		mtu = (u_long)p->in6p_errormtu;
	return mtu;
}

int
tcp6_transmit(struct mbuf *m, struct in6pcb *p, int ecn, struct route_cache *ro)
{
	auto *ip6 = mtod(m, struct ip6_hdr *);
	const uint32_t label = p != nullptr ? p->in6p_flowinfo & htonl(IPV6_FLOWLABEL_MASK) : 0;
	// The version fills the top four bits, and the two ECN bits are the lowest of the traffic
	// class, just above the 20-bit label. An ecn of 2 with no label gives 0x60200000 in host
	// order.
	ip6->ip6_flow = label | htonl(IPV6_VERSION << 24 | (uint32_t)(ecn & 3) << 20);
	ip6->ip6_nxt = IPPROTO_TCP;
	// The payload length leaves out the fixed header, which m_pkthdr.len must already count: a
	// packet of 1260 bytes gives 1220.
	ip6->ip6_plen = htons((uint16_t)(m->m_pkthdr.len - (int)sizeof(struct ip6_hdr)));
	struct rtentry *rt = p == nullptr && ro != nullptr ? rtcache_validate(ro) : nullptr;
	ip6->ip6_hlim = (uint8_t)in6_selecthlim(p, rt != nullptr ? rt->rt_ifp : nullptr);
	// A segment for the interface to cut keeps its mark.
	m->m_pkthdr.csum_flags = (m->m_pkthdr.csum_flags & M_CSUM_TSOv6) ? M_CSUM_TSOv6 : M_CSUM_TCPv6;
	// Tells whoever completes the deferred checksum where to store it: th_sum lies 16 bytes into
	// the TCP header.
	m->m_pkthdr.csum_data = offsetof(struct tcphdr, th_sum);
	m->m_pkthdr.rcvif = nullptr;
	if (p == nullptr)
		return ip6_output(m, nullptr, ro, 0, nullptr, nullptr, nullptr);
	return ip6_output(m, p->in6p_outputopts, &p->in6p_route, 0, p->in6p_moptions,
	    p->in6p_socket, nullptr);
}

int
tcp6_syn_accept(struct socket *so, const struct sockaddr *src, const struct sockaddr *dst,
    struct route_cache *ro)
{
	struct in6pcb *p = sotoin6pcb(so);
	if (p == nullptr)
		return EINVAL;
	struct sockaddr_in6 s6, d6;
	if (src->sa_family == AF_INET) {
		const auto *s4 = (const struct sockaddr_in *)src;
		const auto *d4 = (const struct sockaddr_in *)dst;
		struct in6_addr a = mapped(s4->sin_addr), b = mapped(d4->sin_addr);
		sockaddr_in6_init(&s6, &a, s4->sin_port, 0, 0);
		sockaddr_in6_init(&d6, &b, d4->sin_port, 0, 0);
	} else {
		s6 = *(const struct sockaddr_in6 *)src;
		d6 = *(const struct sockaddr_in6 *)dst;
	}
	// Checked before any field of the PCB is written, so a duplicate 4-tuple leaves the PCB as it
	// was.
	if (in6_pcblookup_connect(&tcb6table, &s6.sin6_addr, s6.sin6_port, &d6.sin6_addr,
		d6.sin6_port) != nullptr)
		return EADDRINUSE;
	p->in6p_laddr = d6.sin6_addr;
	p->in6p_lport = d6.sin6_port;
	p->in6p_faddr = s6.sin6_addr;
	p->in6p_fport = s6.sin6_port;
	// The old label bits have to go first, or the OR below would mix two labels. For an IPv4 peer
	// the label stays 0.
	p->in6p_flowinfo &= ~htonl(IPV6_FLOWLABEL_MASK);
	if (ip6_auto_flowlabel && src->sa_family == AF_INET6)
		p->in6p_flowinfo |= htonl(ip6_randomflowlabel());
	p->in6p_state = 2;
	if (src->sa_family == AF_INET6) {
		// For an IPv6 peer the route moves into the PCB and the caller's cache is released; for an
		// IPv4 peer ro is left alone.
		rtcache_copy(&p->in6p_route, ro);
		rtcache_free(ro);
	}
	// A connection through mapped addresses speaks IPv4 on the wire.
	auto *tp = (struct tcpcb *)p->in6p_ppcb;
	// tcp6_mtudisc takes the IP header size from t_family, and tcp6_nud_hint uses it to skip
	// connections without an IPv6 neighbour.
	if (tp != nullptr && src->sa_family == AF_INET)
		tp->t_family = AF_INET;
	return 0;
}

int
tcp6_ctloutput_ip6(int op, struct socket *so, struct sockopt *sopt)
{
	return ip6_ctloutput(op, so, sopt);
}

int
tcp6_cksum(struct mbuf *m, int off, int len)
{
	return in6_cksum(m, IPPROTO_TCP, (uint32_t)off, (uint32_t)len);
}

// On a directly attached prefix: loopback, link-local, or sharing the
// prefix of one of this node's addresses.
bool
tcp6_localaddr(const struct in6_addr *a)
{
	if (in6_is_loopback(a) || in6_is_linklocal(a))
		return true;
	for (struct in6_ifaddr *ia = in6_ifaddr_list; ia != nullptr; ia = ia->ia_next) {
		bool match = true;
		// The XOR leaves the differing bits and the mask keeps those inside the prefix. With a /64
		// mask, 2001:db8::1 and 2001:db8::99 match, since bytes 8 to 15 are masked out. The loop
		// ends at the first byte that differs.
		for (int i = 0; i < 16 && match; i++)
			match = ((a->s6_addr[i] ^ ia->ia_addr.sin6_addr.s6_addr[i]) &
			    ia->ia_prefixmask.sin6_addr.s6_addr[i]) == 0;
		if (match)
			return true;
	}
	return false;
}

void
tcp6_drain(void)
{
	struct in6pcb *p;
	// The walk reads p's link after the body has run, so tcp_drain_tcpcb must not free the block.
	TAILQ_FOREACH(p, &tcb6table.t_queue, in6p_queue) {
		auto *tp = (struct tcpcb *)p->in6p_ppcb;
		if (tp != nullptr)
			tcp_drain_tcpcb(tp);
	}
}

struct tcpcb *
tcp6_mapped_tcpcb(struct in_addr faddr, uint16_t fport, struct in_addr laddr, uint16_t lport)
{
	const struct in6_addr f = mapped(faddr), l = mapped(laddr);
	struct in6pcb *p = in6_pcblookup_connect(&tcb6table, &f, fport, &l, lport);
	// Null stands for no matching connection as well as for one without a control block.
	return p != nullptr ? (struct tcpcb *)p->in6p_ppcb : nullptr;
}

int
tcp6_notify_mapped(struct in_addr faddr, uint16_t fport, struct in_addr laddr, uint16_t lport,
    int error)
{
	if (faddr.s_addr == INADDR_ANY)
		return 0;
	const struct in6_addr f = mapped(faddr), l = mapped(laddr);
	int n = 0;
	struct in6pcb *p, *next;
	for (p = TAILQ_FIRST(&tcb6table.t_queue); p != nullptr; p = next) {
		// Fetched before tcp6_notify runs, so the walk does not depend on p staying in the queue.
		next = TAILQ_NEXT(p, in6p_queue);
		if (p->in6p_state != 2 || (p->in6p_flags & IN6P_IPV6_V6ONLY) ||
		    !in6_equal(&p->in6p_faddr, &f))
			continue;
		// A foreign port of 0 skips this test, so the error reaches all connections to that peer;
		// any other port requires the full 4-tuple to match.
		if (fport != 0 && (p->in6p_fport != fport || p->in6p_lport != lport ||
		    !in6_equal(&p->in6p_laddr, &l)))
			continue;
		tcp6_notify(p, error);
		// Counts the blocks handed to tcp6_notify, even those where it returned without recording
		// anything.
		n++;
	}
	return n;
}

void
tcp6_savecontrol(struct in6pcb *p, struct mbuf *m)
{
	if (!(p->in6p_flags & IN6P_CONTROLOPTS))
		return;
	// Freed and cleared before the new data is collected, so in6p_inputopts never points at freed
	// mbufs, even when ip6_savecontrol stores nothing.
	m_freem(p->in6p_inputopts);
	p->in6p_inputopts = nullptr;
	ip6_savecontrol(p, &p->in6p_inputopts, mtod(m, struct ip6_hdr *), m);
}

void
tcp6_nud_hint(struct tcpcb *tp)
{
	if (tp->t_family != AF_INET6 || tp->t_in6pcb == nullptr)
		return;
	struct rtentry *rt = in6_pcbrtentry(tp->t_in6pcb);
	if (rt != nullptr)
		nd6_nud_hint(rt, nullptr, 0);
}

void
tcp6_notify(struct in6pcb *p, int error)
{
	auto *tp = (struct tcpcb *)p->in6p_ppcb;
	if (tp == nullptr)
		return;
	struct socket *so = p->in6p_socket;
	// An established connection ignores unreachable reports, which may be passing; its own
	// retransmissions decide whether it survives.
	if (tp->t_state == TCPS_ESTABLISHED &&
	    (error == EHOSTUNREACH || error == ENETUNREACH || error == EHOSTDOWN))
		return;
	// The socket's error and its waiters belong to whoever holds its lock.
	KASSERT(solocked(so));
	// The error turns hard only before the connection is established, after more than 3
	// retransmission backoffs, and with a soft error already noted. With t_rxtshift at 4 and
	// t_softerror at 0, a first EHOSTUNREACH is kept as soft and a second one lands in so_error.
	if (!tcps_haveestablished(tp->t_state) && tp->t_rxtshift > 3 && tp->t_softerror)
		so->so_error = (u_short)error;
	else
		tp->t_softerror = (short)error;
	cv_broadcast(&so->so_cv);
	sorwakeup(so);
	sowwakeup(so);
}

void *
tcp6_ctlinput(int cmd, const struct sockaddr *sa, void *d)
{
	if (sa == nullptr || sa->sa_family != AF_INET6 || sa->sa_len != sizeof(struct sockaddr_in6))
		return nullptr;
	// The cast turns a negative cmd into a large number, so one comparison bounds the index into
	// inet6ctlerrmap at both ends.
	if ((unsigned)cmd >= PRC6_NCMDS || cmd == 4)
		return nullptr;
	const struct sockaddr_in6 *sa6 = (const struct sockaddr_in6 *)sa;
	void (*notify)(struct in6pcb *, int) = tcp6_notify;
	// These commands map to 0 in inet6ctlerrmap, so they have to be picked out before the test
	// that drops such commands. Clearing d sends them down the path that knows only the address.
	if (cmd >= 14 && cmd <= 17) {
		notify = in6_rtchange;
		d = nullptr;
	} else if (cmd == PRC6_HOSTDEAD)
		d = nullptr;
	else if (cmd != PRC6_MSGSIZE && inet6ctlerrmap[cmd] == 0)
		return nullptr;
	struct icmp6_notify_args *ip6cp = (struct icmp6_notify_args *)d;
	// Output's own message-size events: segments shrink through the
	// path-MTU callback.
	if (ip6cp != nullptr && ip6cp->ip6c_m == nullptr)
		return nullptr;
	if (ip6cp == nullptr) {
		if (cmd != PRC6_MSGSIZE)
			in6_pcbnotify(&tcb6table, sa6, 0, nullptr, 0, cmd, nullptr, notify);
		return nullptr;
	}
	struct mbuf *m = ip6cp->ip6c_m;
	const int off = ip6cp->ip6c_off;
	// Both ports take 4 bytes. Without them no connection can be matched, so a message-size report
	// is passed on as unconfirmed.
	if (m->m_pkthdr.len < off + 4) {
		if (cmd == PRC6_MSGSIZE)
			icmp6_mtudisc_update(ip6cp, 0);
		return nullptr;
	}
	// The ports, and the sequence number when quoted.
	struct tcphdr th;
	memset(&th, 0, sizeof(th));
	// Eight bytes reach the end of th_seq. With 4 to 7 quoted, only the ports are copied and
	// th_seq keeps the 0 from the memset.
	const bool seq = m->m_pkthdr.len >= off + 8;
	m_copydata(m, off, seq ? 8 : 4, &th);
	// The quoted segment is one that this node sent, so ports[0] is the local port and ports[1]
	// the peer's.
	const uint16_t ports[2] = {th.th_sport, th.th_dport};
	if (cmd == PRC6_MSGSIZE) {
		// Trusted only for a segment of a connection we have; the new MTU
		// reaches the connections through the path-MTU callback.
		const bool valid = in6_pcblookup_connect(&tcb6table, &sa6->sin6_addr, ports[1],
		    &ip6cp->ip6c_src->sin6_addr, ports[0]) != nullptr;
		icmp6_mtudisc_update(ip6cp, valid ? 1 : 0);
		return nullptr;
	}
	const int n = in6_pcbnotify(&tcb6table, sa6, ports[1], ip6cp->ip6c_src, ports[0], cmd,
	    nullptr, notify);
	// Needed for the SYN cache below: a half-open connection there has no PCB yet, so
	// in6_pcbnotify finds no block for it.
	const int error = inet6ctlerrmap[cmd];
	// Our SYN|ACK quoted: the peer is its destination, we its source.
	if (n == 0 && seq && ip6cp->ip6c_src != nullptr &&
	    (error == EHOSTUNREACH || error == ENETUNREACH || error == EHOSTDOWN)) {
		union syn_cache_sa peer, us;
		memset(&peer, 0, sizeof(peer));
		memset(&us, 0, sizeof(us));
		peer.sin6.sin6_len = us.sin6.sin6_len = sizeof(struct sockaddr_in6);
		peer.sin6.sin6_family = us.sin6.sin6_family = AF_INET6;
		peer.sin6.sin6_port = th.th_dport;
		peer.sin6.sin6_addr = sa6->sin6_addr;
		us.sin6.sin6_port = th.th_sport;
		us.sin6.sin6_addr = ip6cp->ip6c_src->sin6_addr;
		syn_cache_unreach(&peer.sa, &us.sa, &th);
	}
	return nullptr;
}

namespace {

void
tcp6_purgeif(struct ifnet *ifp)
{
	in6_pcbpurgeif0(&tcb6table, ifp);
	in6_purgeif(ifp);
	in6_pcbpurgeif(&tcb6table, ifp);
}

int
tcp6_alloc(struct socket *so)
{
	return in6_pcballoc(so, &tcb6table);
}

void
tcp6_detach(void *pcb)
{
	in6_pcbdetach((struct in6pcb *)pcb);
}

int
tcp6_bind(void *pcb, struct mbuf *nam, struct lwp *l)
{
	struct in6pcb *p = (struct in6pcb *)pcb;
	if (nam != nullptr)
		return in6_pcbbind(p, mtod(nam, struct sockaddr_in6 *), l);
	// Without a name a port is chosen only if there is none yet, so repeating the call on a bound
	// PCB changes nothing.
	return p->in6p_lport == 0 ? in6_pcbbind(p, nullptr, l) : 0;
}

int
tcp6_connect(void *pcb, struct tcpcb *tp, struct mbuf *nam, struct lwp *l)
{
	auto *to = mtod(nam, struct sockaddr_in6 *);
	// Through a mapped address the connection is IPv4 on the wire, and
	// nobody connects to a broadcast or multicast address.
	const bool v4 = nam->m_len >= (int)sizeof(*to) && to->sin6_len == sizeof(*to) &&
	    to->sin6_family == AF_INET6 && in6_is_v4mapped(&to->sin6_addr);
	if (v4) {
		struct in_addr dst;
		memcpy(&dst, &to->sin6_addr.s6_addr[12], 4);
		if (dst.s_addr == INADDR_BROADCAST || IN_MULTICAST(ntohl(dst.s_addr)))
			return EADDRNOTAVAIL;
	}
	// The table's own connect chooses the source and a port.
	const int error = in6_pcbconnect((struct in6pcb *)pcb, to, l);
	// Set only after success, so a failed connect leaves the control block's family unchanged. A
	// malformed name left v4 false and was for in6_pcbconnect to judge.
	if (error == 0 && v4)
		tp->t_family = AF_INET;
	return error;
}

void
tcp6_disconnect(void *pcb)
{
	in6_pcbdisconnect((struct in6pcb *)pcb);
}

void
tcp6_setaddr(void *pcb, struct mbuf *nam, bool peer)
{
	(peer ? in6_setpeeraddr : in6_setsockaddr)((struct in6pcb *)pcb,
	    mtod(nam, struct sockaddr_in6 *));
}

// The entries are positional and must follow the member order of struct tcp_family. The offset
// lets shared code find the control block pointer inside a PCB that it sees only as void.
const struct tcp_family tcp6_family = {in6_control, tcp6_purgeif,
    offsetof(struct in6pcb, in6p_ppcb), sizeof(struct sockaddr_in6), AF_INET6, tcp6_alloc,
    tcp6_detach, tcp6_bind, tcp6_connect, tcp6_disconnect, tcp6_setaddr};

} // namespace

int
tcp6_usrreq(struct socket *so, int req, struct mbuf *m, struct mbuf *nam, struct mbuf *control,
    struct lwp *l)
{
	return tcp_usrreq_family(&tcp6_family, so, req, m, nam, control, l);
}
