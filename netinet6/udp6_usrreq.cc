// UDP over IPv6: input demultiplexing with the mandatory checksum, output
// with the pseudo-header sum, control events and the user requests.

#include "sys/evcnt.h"
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/protosw.h"
#include "sys/socketvar.h"
#include "sys/stat.h"
#include "sys/lwp.h"
#include "sys/mutex.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet/udp.h"
#include "netinet/ip.h"
#include "netinet/ip_icmp.h"
#include "netinet/in_var.h"
#include "netinet/in_pcb.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/ip6_var.h"
#include "netinet6/icmp6.h"
#include "netinet6/scope6_var.h"
#include "netipsec/ipsec.h"

#pragma weak ipsec4_in_reject
#pragma weak ipsec6_in_reject

// Receives and sends UDP over IPv6, with the blocks of native and dual sockets together in
// udb6table. udp6_input checks length and checksum, picks the sockets and hands them the datagram
// through udp6_deliver, while udp6_input_mapped does the same for IPv4 datagrams meant for dual
// sockets. Sending starts in udp6_usrreq and goes through udp6_output, which turns to
// udp6_output_v4 when the peer is a mapped address. udp6_ctlinput turns ICMPv6 errors into socket
// errors. udp6_init has to set up the table before any of this runs.
struct in6pcbtable udb6table;
// A const at namespace scope has internal linkage in C++ unless it was declared extern before;
// without this line the TCP side could not link to the table.
extern const int inet6ctlerrmap[21];
// Indexed by control command, with 0 for commands that carry no error: 10 gives ECONNREFUSED and
// 13 EHOSTUNREACH. Both ctlinput routines drop a command that maps to 0 unless they pick it out
// earlier, so the positions must not shift.
const int inet6ctlerrmap[21] = {0, 0, 0, 0, 0, EMSGSIZE, EHOSTDOWN, EHOSTUNREACH, EHOSTUNREACH,
	EHOSTUNREACH, ECONNREFUSED, ECONNREFUSED, EMSGSIZE, EHOSTUNREACH, 0, 0, 0, 0, 0, 0, ENOPROTOOPT};

namespace {

int udp6_sendspace = 9216;
// Room for 40 datagrams of 1024 bytes, each stored with its 28-byte sender address: 40 * 1052 =
// 42080.
int udp6_recvspace = 40 * (1024 + (int)sizeof(struct sockaddr_in6));

// The counters as net.inet6.udp6.stats exports them (an interface
// programs read).
enum : u_int {
	// The order is the exported layout, so a counter put in the middle would shift those behind it
	// for programs that read them.
	UDP6_STAT_IPACKETS, UDP6_STAT_HDROPS, UDP6_STAT_BADSUM, UDP6_STAT_NOSUM, UDP6_STAT_BADLEN,
	UDP6_STAT_NOPORT, UDP6_STAT_NOPORTMCAST, UDP6_STAT_FULLSOCK, UDP6_STAT_PCBHASHMISS,
	UDP6_STAT_OPACKETS, UDP6_NSTATS
};
uint64_t udp6stat[UDP6_NSTATS];
// Ten counters of 8 bytes each; a changed count stops the build here.
static_assert(sizeof(udp6stat) == 80);

// Uses up m on every path: it is queued, freed, or given to icmp6_error. off counts all bytes
// ahead of the payload, the UDP header included.
void
udp6_deliver(struct in6pcb *p, struct mbuf *m, int off, const struct sockaddr_in6 *src)
{
	struct socket *so = p->in6p_socket;
	if (ipsec6_in_reject != nullptr && ipsec6_in_reject(m, p->in6p_sp)) {
		icmp6_error(m, ICMP6_DST_UNREACH, ICMP6_DST_UNREACH_ADMIN, 0);
		return;
	}
	// Collected before m_adj, since it is read from the IPv6 header that m_adj cuts off.
	struct mbuf *opts = nullptr;
	if (p->in6p_flags & IN6P_CONTROLOPTS)
		ip6_savecontrol(p, &opts, mtod(m, struct ip6_hdr *), m);
	m_adj(m, off);
	// A result of 0 means that the buffer took neither chain, so both are freed here; after
	// success they belong to the buffer.
	if (sbappendaddr(&so->so_rcv, (const struct sockaddr *)src, m, opts) == 0) {
		m_freem(m);
		m_freem(opts);
		udp6stat[UDP6_STAT_FULLSOCK]++;
		return;
	}
	sorwakeup(so);
}

// There is no connection state to weigh as in tcp6_notify, so each error is posted at once, and
// readers and writers both wake to see it.
void
udp6_notify(struct in6pcb *p, int error)
{
	p->in6p_socket->so_error = (u_short)error;
	sorwakeup(p->in6p_socket);
	sowwakeup(p->in6p_socket);
}

} // namespace

// An index past the last counter reads as 0 instead of running off the array.
uint64_t
udp6_stat_get(u_int i)
{
	return i < UDP6_NSTATS ? udp6stat[i] : 0;
}

namespace {

int
sysctl_net_inet6_udp6_stats(SYSCTLFN_ARGS)
{
	if (newp != nullptr)
		return EPERM;
	// Works on a copy, so that pointing it at the counters leaves the shared node unchanged.
	struct sysctlnode node = *rnode;
	node.sysctl_data = udp6stat;
	node.sysctl_size = sizeof(udp6stat);
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}

int
sysctl_rfc6056_selected6(SYSCTLFN_ARGS)
{
	return sysctl_rfc6056_select(SYSCTLFN_CALL(rnode), &inet6_rfc6056algo);
}

void
udp6_sysctl_setup(void)
{
	enum { NET = 4, UDP6 = IPPROTO_UDP };
	const int rw = CTLFLAG_PERMANENT | CTLFLAG_READWRITE;
	sysctl_createv(nullptr, 0, nullptr, nullptr, rw, CTLTYPE_INT, "sendspace", nullptr, nullptr,
	    0, &udp6_sendspace, 0, NET, AF_INET6, UDP6, 1, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, rw, CTLTYPE_INT, "recvspace", nullptr, nullptr,
	    0, &udp6_recvspace, 0, NET, AF_INET6, UDP6, 2, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, rw, CTLTYPE_INT, "do_loopback_cksum", nullptr,
	    nullptr, 0, &udp_do_loopback_cksum, 0, NET, AF_INET6, UDP6, 3, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT, "stats",
	    nullptr, sysctl_net_inet6_udp6_stats, 0, nullptr, 0, NET, AF_INET6, UDP6, 4, CTL_EOL);
	const struct sysctlnode *rfc = nullptr;
	sysctl_createv(nullptr, 0, nullptr, &rfc, CTLFLAG_PERMANENT, CTLTYPE_NODE, "rfc6056",
	    nullptr, nullptr, 0, nullptr, 0, NET, AF_INET6, UDP6, CTL_CREATE, CTL_EOL);
	// Without the parent node the two leaves below have no place to hang, so they are left out.
	if (rfc == nullptr)
		return;
	sysctl_createv(nullptr, 0, &rfc, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRING, "available",
	    nullptr, sysctl_rfc6056_available, 0, nullptr, 96, CTL_CREATE, CTL_EOL);
	sysctl_createv(nullptr, 0, &rfc, nullptr, rw, CTLTYPE_STRING, "selected", nullptr,
	    sysctl_rfc6056_selected6, 0, nullptr, 16, CTL_CREATE, CTL_EOL);
}

} // namespace

void
udp6_init(void)
{
	in6_pcbinit(&udb6table);
	in6_pcblist_setup(IPPROTO_UDP, "udp6", &udb6table);
	udp6_sysctl_setup();
}

struct evcnt udp6_hwcsum_bad = EVCNT_INITIALIZER(EVCNT_TYPE_MISC, nullptr, "udp6", "hwcsum bad");
struct evcnt udp6_hwcsum_ok = EVCNT_INITIALIZER(EVCNT_TYPE_MISC, nullptr, "udp6", "hwcsum ok");
// IPv6 has no partial-sum case: its "hwcsum data" stays 0.
struct evcnt udp6_hwcsum_data = EVCNT_INITIALIZER(EVCNT_TYPE_MISC, nullptr, "udp6", "hwcsum data");
struct evcnt udp6_swcsum = EVCNT_INITIALIZER(EVCNT_TYPE_MISC, nullptr, "udp6", "swcsum");
EVCNT_ATTACH_STATIC(udp6_hwcsum_bad);
EVCNT_ATTACH_STATIC(udp6_hwcsum_ok);
EVCNT_ATTACH_STATIC(udp6_hwcsum_data);
EVCNT_ATTACH_STATIC(udp6_swcsum);

// Returns 0 to accept and -1 to drop; the caller still owns the packet either way and frees it on
// -1.
int
udp6_input_checksum(struct mbuf *m, const struct udphdr *uh, int off, int len)
{
	// Looped back here: it never crossed a wire.
	if ((m->m_flags & M_LOOP) && !udp_do_loopback_cksum)
		return 0;
	// The checksum is mandatory over IPv6.
	if (uh->uh_sum == 0) {
		udp6stat[UDP6_STAT_NOSUM]++;
		return -1;
	}
	struct ifnet *rcvif = m->m_pkthdr.rcvif;
	// A hardware verdict counts only if the receiving interface has UDPv6 receive checksumming
	// enabled. Otherwise rx is 0, neither hardware case can match, and the sum is computed in
	// software, even when the bad flag is set.
	const uint32_t rx = rcvif != nullptr && (rcvif->if_csum_flags_rx & M_CSUM_UDPv6) ?
	    (uint32_t)M_CSUM_UDPv6 : 0u;
	switch (m->m_pkthdr.csum_flags & (rx | M_CSUM_TCP_UDP_BAD)) {
	case M_CSUM_UDPv6 | M_CSUM_TCP_UDP_BAD:
		udp6_hwcsum_bad.ev_count++;
		break;
	case M_CSUM_UDPv6:
		udp6_hwcsum_ok.ev_count++;
		return 0;
	default:
		udp6_swcsum.ev_count++;
		if (in6_cksum(m, IPPROTO_UDP, (uint32_t)off, (uint32_t)len) == 0)
			return 0;
		break;
	}
	udp6stat[UDP6_STAT_BADSUM]++;
	return -1;
}

int
udp6_input(struct mbuf **mp, int *offp, int)
{
	struct mbuf *m = *mp;
	const int off = *offp;
	udp6stat[UDP6_STAT_IPACKETS]++;
	if (m->m_len < off + (int)sizeof(struct udphdr) &&
	    (m = m_pullup(m, off + (int)sizeof(struct udphdr))) == nullptr) {
		udp6stat[UDP6_STAT_HDROPS]++;
		return IPPROTO_DONE;
	}
	// Both header pointers are taken only after the pullup, which may have moved the data.
	struct ip6_hdr *ip6 = mtod(m, struct ip6_hdr *);
	struct udphdr *uh = (struct udphdr *)(mtod(m, char *) + off);
	const int plen = m->m_pkthdr.len - off;
	int ulen = ntohs(uh->uh_ulen);
	// A jumbogram's UDP length is 0: the payload length decides.
	if (ulen == 0 && plen > (int)IPV6_MAXPACKET)
		ulen = plen;
	// plen is everything from the UDP header on, so a length that is too large and one that leaves
	// trailing bytes are both refused: 100 bytes with a uh_ulen of 90 are dropped.
	if (ulen != plen || ulen < (int)sizeof(struct udphdr)) {
		udp6stat[UDP6_STAT_BADLEN]++;
		m_freem(m);
		return IPPROTO_DONE;
	}
	if (udp6_input_checksum(m, uh, off, ulen) != 0) {
		m_freem(m);
		return IPPROTO_DONE;
	}
	struct sockaddr_in6 src;
	sockaddr_in6_init(&src, &ip6->ip6_src, uh->uh_sport, 0, 0);
	// Programs expect the zone in the scope field, not in the address: a source held as fe80:2::1
	// becomes fe80::1 with scope 2.
	sa6_recoverscope(&src);
	const int doff = off + (int)sizeof(struct udphdr);
	if (in6_is_multicast(&ip6->ip6_dst)) {
		// Delivery runs one match behind. Each new match sends a copy to the one before it, and
		// the final match gets m itself, so a single receiver costs no copy.
		struct in6pcb *p, *last = nullptr;
		TAILQ_FOREACH(p, &udb6table.t_queue, in6p_queue) {
			if (p->in6p_lport != uh->uh_dport)
				continue;
			if (!in6_is_unspecified(&p->in6p_laddr) && !in6_equal(&p->in6p_laddr, &ip6->ip6_dst))
				continue;
			if (!in6_is_unspecified(&p->in6p_faddr) &&
			    (!in6_equal(&p->in6p_faddr, &ip6->ip6_src) || p->in6p_fport != uh->uh_sport))
				continue;
			if (last != nullptr) {
				// When no mbuf is available, only this one socket misses the datagram and the walk
				// goes on.
				struct mbuf *n = m_copypacket(m, M_DONTWAIT);
				if (n != nullptr)
					udp6_deliver(last, n, doff, &src);
			}
			last = p;
			// A socket with neither reuse option does not share its port, so the search ends with
			// it.
			if ((p->in6p_socket->so_options & (SO_REUSEPORT | SO_REUSEADDR)) == 0)
				break;
		}
		if (last == nullptr) {
			udp6stat[UDP6_STAT_NOPORTMCAST]++;
			m_freem(m);
			return IPPROTO_DONE;
		}
		udp6_deliver(last, m, doff, &src);
		return IPPROTO_DONE;
	}
	struct in6pcb *p = in6_pcblookup_connect(&udb6table, &ip6->ip6_src, uh->uh_sport,
	    &ip6->ip6_dst, uh->uh_dport);
	// No connected block fits, so a bound one is looked for. The miss is counted even if that
	// second lookup succeeds.
	if (p == nullptr) {
		udp6stat[UDP6_STAT_PCBHASHMISS]++;
		p = in6_pcblookup_bind(&udb6table, &ip6->ip6_dst, uh->uh_dport,
		    ip6_faithprefix(&ip6->ip6_dst));
	}
	if (p == nullptr) {
		udp6stat[UDP6_STAT_NOPORT]++;
		icmp6_error(m, ICMP6_DST_UNREACH, ICMP6_DST_UNREACH_NOPORT, 0);
		return IPPROTO_DONE;
	}
	udp6_deliver(p, m, doff, &src);
	return IPPROTO_DONE;
}

// False leaves m untouched and still the caller's. True means that m has been used up, including
// when it was refused by policy or the buffer was full.
bool
udp6_input_mapped(struct mbuf *m, int off, const struct ip *ip, const struct udphdr *uh)
{
	struct in6_addr a;
	memset(&a, 0, sizeof(a));
	a.s6_addr[10] = a.s6_addr[11] = 0xff;
	memcpy(&a.s6_addr[12], &ip->ip_src, 4);
	// A socket connected to the sender comes first; it hears no one else.
	struct in6pcb *p, *wild = nullptr;
	TAILQ_FOREACH(p, &udb6table.t_queue, in6p_queue)
		if (p->in6p_state == 2 && p->in6p_lport == uh->uh_dport &&
		    p->in6p_fport == uh->uh_sport && in6_equal(&p->in6p_faddr, &a) &&
		    memcmp(&p->in6p_laddr.s6_addr[12], &ip->ip_dst, 4) == 0)
			break;
	if (p == nullptr) {
		TAILQ_FOREACH(p, &udb6table.t_queue, in6p_queue) {
			if (p->in6p_state != 1 || p->in6p_lport != uh->uh_dport ||
			    (p->in6p_flags & IN6P_IPV6_V6ONLY))
				continue;
			// A block bound to exactly this destination ends the walk at once, while a wildcard
			// block is only remembered, so the exact one wins wherever it stands in the queue.
			if (in6_is_v4mapped(&p->in6p_laddr) &&
			    memcmp(&p->in6p_laddr.s6_addr[12], &ip->ip_dst, 4) == 0)
				break;
			if ((in6_is_unspecified(&p->in6p_laddr) || in6_is_v4mapped_any(&p->in6p_laddr)) &&
			    wild == nullptr)
				wild = p;
		}
	}
	// p is null here only if both walks ran to the end of the queue without a break, so the
	// wildcard comes last.
	if (p == nullptr)
		p = wild;
	if (p == nullptr)
		return false;
	struct sockaddr_in6 src;
	sockaddr_in6_init(&src, &a, uh->uh_sport, 0, 0);
	// Counted only once a socket has been found; a datagram answered with false does not show up
	// in these counters.
	udp6stat[UDP6_STAT_IPACKETS]++;
	if (ipsec4_in_reject != nullptr && ipsec4_in_reject(m, p->in6p_sp)) {
		icmp_error(m, ICMP_UNREACH, ICMP_UNREACH_ADMIN_PROHIBIT, 0, 0);
		return true;
	}
	// IPv6 ancillary data describes an IPv6 header; this one has none.
	struct socket *so = p->in6p_socket;
	// Everything after off is stored as payload, so off must already cover the UDP header.
	m_adj(m, off);
	if (sbappendaddr(&so->so_rcv, (const struct sockaddr *)&src, m, nullptr) == 0) {
		m_freem(m);
		udp6stat[UDP6_STAT_FULLSOCK]++;
		return true;
	}
	sorwakeup(so);
	return true;
}

namespace {

// A dual socket's datagram to a mapped address leaves as IPv4 with the
// IPv4 pseudo-header sum.
int
udp6_output_v4(struct in6pcb *p, struct mbuf *m, const struct sockaddr_in6 *to)
{
	struct sockaddr_in sin;
	struct in_addr dst;
	memcpy(&dst, &to->sin6_addr.s6_addr[12], 4);
	sockaddr_in_init(&sin, &dst, to->sin6_port);
	const int len = m->m_pkthdr.len;
	const int ulen = len + (int)sizeof(struct udphdr);
	// The total length is a 16-bit field: 65535 - 20 leaves 65515 for UDP, or 65507 bytes of
	// payload.
	if (ulen > IP_MAXPACKET - (int)sizeof(struct ip)) {
		m_freem(m);
		return EMSGSIZE;
	}
	// Shared by in_selectsrc and ip_output, so a route found while choosing the source can serve
	// for sending too. Each later exit has to free it.
	struct route_cache ro;
	memset(&ro, 0, sizeof(ro));
	struct in_addr src;
	if (in6_is_unspecified(&p->in6p_laddr) || in6_is_v4mapped_any(&p->in6p_laddr)) {
		int error = 0;
		struct in_ifaddr *ia = in_selectsrc(&sin, &ro, p->in6p_socket->so_options, nullptr, &error);
		if (ia == nullptr) {
			rtcache_free(&ro);
			m_freem(m);
			return error != 0 ? error : EADDRNOTAVAIL;
		}
		src = ia->ia_addr.sin_addr;
	} else
		memcpy(&src, &p->in6p_laddr.s6_addr[12], 4);
	m = ip6_prepend(m, (int)(sizeof(struct ip) + sizeof(struct udphdr)));
	// On failure the chain is treated as already gone, so only the route is released.
	if (m == nullptr) {
		rtcache_free(&ro);
		return ENOBUFS;
	}
	struct ip *ip = mtod(m, struct ip *);
	memset(ip, 0, sizeof(*ip));
	ip->ip_p = IPPROTO_UDP;
	ip->ip_src = src;
	ip->ip_dst = dst;
	struct udphdr *uh = (struct udphdr *)(ip + 1);
	uh->uh_sport = p->in6p_lport;
	uh->uh_dport = to->sin6_port;
	uh->uh_ulen = htons((uint16_t)ulen);
	uh->uh_sum = 0;
	// The sum covers the pseudo-header, so the addresses have to be in place and uh_sum has to be
	// 0 beforehand.
	uint16_t sum = (uint16_t)in4_cksum(m, IPPROTO_UDP, sizeof(struct ip), ulen);
	// In IPv4 a checksum field of 0 says that none was computed, so a sum of 0 is sent as its
	// equivalent 0xffff.
	uh->uh_sum = sum == 0 ? 0xffff : sum;
	ip->ip_len = htons((uint16_t)(ulen + (int)sizeof(struct ip)));
	ip->ip_ttl = (uint8_t)in6_selecthlim(nullptr, nullptr);
	ip->ip_tos = 0;
	const int so_opts = p->in6p_socket->so_options;
	const int flags = (so_opts & SO_DONTROUTE ? IP_ROUTETOIF : 0) |
	    (so_opts & SO_BROADCAST ? IP_ALLOWBROADCAST : 0);
	udp6stat[UDP6_STAT_OPACKETS]++;
	const int error = ip_output(m, nullptr, &ro, flags, nullptr, p->in6p_socket);
	rtcache_free(&ro);
	return error;
}

// Takes over m and control whatever the result. Once m has been handed on it is set to null, so
// that the code at release does not free it a second time.
int
udp6_output(struct in6pcb *p, struct mbuf *m, const struct sockaddr *addr, struct mbuf *control,
    struct lwp *l)
{
	struct ip6_packet_opts opt, *optp = p->in6p_outputopts;
	bool tmpopt = false;
	int error = 0;
	struct in6_addr laddr, faddr;
	uint16_t fport;
	const int plen = m->m_pkthdr.len;
	const uint32_t ulen = (uint32_t)plen + sizeof(struct udphdr);
	struct ip6_hdr *ip6;
	struct udphdr *uh;
	if (control != nullptr) {
		error = ip6_setpktopts(control, &opt, p->in6p_outputopts,
		    l != nullptr ? l->l_cred : nullptr, IPPROTO_UDP);
		if (error != 0)
			goto release;
		optp = &opt;
		// Records that opt was filled in, so release clears it then and never touches an
		// uninitialised one.
		tmpopt = true;
	}
	if (addr != nullptr) {
		// Copied because sa6_embedscope writes the zone into the address and clears the scope
		// field; the caller's address must not change.
		struct sockaddr_in6 to = *(const struct sockaddr_in6 *)addr;
		if (to.sin6_len != sizeof(to)) {
			error = EINVAL;
			goto release;
		}
		if (to.sin6_family != AF_INET6) {
			error = EAFNOSUPPORT;
			goto release;
		}
		if ((error = sa6_embedscope(&to, ip6_use_defzone)) != 0)
			goto release;
		if (to.sin6_port == 0) {
			error = EADDRNOTAVAIL;
			goto release;
		}
		if (!in6_is_unspecified(&p->in6p_faddr)) {
			error = EISCONN;
			goto release;
		}
		if (in6_is_v4mapped(&to.sin6_addr)) {
			// An unbound socket or one bound to a mapped address may send IPv4, but one bound to a
			// native IPv6 address has no source to offer.
			if ((p->in6p_flags & IN6P_IPV6_V6ONLY) ||
			    (!in6_is_unspecified(&p->in6p_laddr) && !in6_is_v4mapped(&p->in6p_laddr))) {
				error = EINVAL;
				goto release;
			}
			if (p->in6p_lport == 0 && (error = in6_pcbbind(p, nullptr, l)) != 0)
				goto release;
			m_freem(control);
			control = nullptr;
			error = udp6_output_v4(p, m, &to);
			// udp6_output_v4 uses up the chain on success and on failure alike.
			m = nullptr;
			goto release;
		}
		// A socket bound to a mapped address speaks IPv4 only.
		if (in6_is_v4mapped(&p->in6p_laddr)) {
			error = EINVAL;
			goto release;
		}
		faddr = to.sin6_addr;
		fport = to.sin6_port;
		// The bound address is the source unless packet options name another one; in that case, or
		// when the socket is unbound, in6_selectsrc decides.
		if (!in6_is_unspecified(&p->in6p_laddr) &&
		    !(optp != nullptr && optp->ip6po_pktinfo != nullptr &&
			!in6_is_unspecified(&optp->ip6po_pktinfo->ipi6_addr)))
			laddr = p->in6p_laddr;
		else if ((error = in6_selectsrc(&to, optp, &laddr, p->in6p_moptions)) != 0)
			goto release;
		// Comes after the choice of source, so a failure there leaves the socket without a port.
		if (p->in6p_lport == 0 && (error = in6_pcbbind(p, nullptr, l)) != 0)
			goto release;
	} else {
		if (in6_is_unspecified(&p->in6p_faddr)) {
			error = ENOTCONN;
			goto release;
		}
		if (in6_is_v4mapped(&p->in6p_faddr)) {
			if (p->in6p_flags & IN6P_IPV6_V6ONLY) {
				log(LOG_INFO,
				    "udp6_output: IPV6_V6ONLY option was set for a connected socket\n");
				error = EINVAL;
				goto release;
			}
			struct sockaddr_in6 to;
			sockaddr_in6_init(&to, &p->in6p_faddr, p->in6p_fport, 0, 0);
			m_freem(control);
			control = nullptr;
			error = udp6_output_v4(p, m, &to);
			m = nullptr;
			goto release;
		}
		laddr = p->in6p_laddr;
		faddr = p->in6p_faddr;
		fport = p->in6p_fport;
	}
	m = ip6_prepend(m, (int)(sizeof(struct ip6_hdr) + sizeof(struct udphdr)));
	if (m == nullptr) {
		error = ENOBUFS;
		goto release;
	}
	ip6 = mtod(m, struct ip6_hdr *);
	// The low 28 bits, traffic class and flow label, come from the socket; the top four are masked
	// off to make room for the version.
	ip6->ip6_flow = (p->in6p_flowinfo & htonl(0x0fffffff)) | htonl(IPV6_VERSION << 24);
	ip6->ip6_nxt = IPPROTO_UDP;
	ip6->ip6_hlim = (uint8_t)in6_selecthlim(p, nullptr);
	ip6->ip6_src = laddr;
	ip6->ip6_dst = faddr;
	ip6->ip6_plen = 0;
	uh = (struct udphdr *)(ip6 + 1);
	uh->uh_sport = p->in6p_lport;
	uh->uh_dport = fport;
	// The largest length that fits is 65535, a payload of 65527 bytes. Anything longer is sent as
	// 0, the jumbogram form that udp6_input accepts.
	uh->uh_ulen = ulen <= IPV6_MAXPACKET ? htons((uint16_t)ulen) : 0;
	uh->uh_sum = 0;
	m->m_pkthdr.csum_flags = M_CSUM_UDPv6;
	// The sum is left for later: the field holds 0 for now, and csum_data gives its offset in the
	// UDP header, 6 bytes.
	m->m_pkthdr.csum_data = __builtin_offsetof(struct udphdr, uh_sum);
	udp6stat[UDP6_STAT_OPACKETS]++;
	error = ip6_output(m, optp, &p->in6p_route, 0, p->in6p_moptions, p->in6p_socket, nullptr);
	m = nullptr;
// The single way out. m is still set only if nobody took it over, and control is null when the
// mapped branch has already freed it, which m_freem accepts.
release:
	if (m != nullptr)
		m_freem(m);
	if (tmpopt)
		ip6_clearpktopts(&opt, -1);
	m_freem(control);
	return error;
}

} // namespace

// ICMPv6 errors become socket errors of the blocks the quoted datagram
// came from; Packet Too Big updates the path MTU, trusted when a block is
// connected for exactly that datagram. Output's own message-size event
// (no packet) only tells the sockets that asked for path MTUs.
void *
udp6_ctlinput(int cmd, const struct sockaddr *sa, void *d)
{
	if (sa == nullptr || sa->sa_family != AF_INET6 || sa->sa_len != sizeof(struct sockaddr_in6))
		return nullptr;
	if ((unsigned)cmd >= PRC6_NCMDS)
		return nullptr;
	const struct sockaddr_in6 *sa6 = (const struct sockaddr_in6 *)sa;
	void (*notify)(struct in6pcb *, int) = udp6_notify;
	// The error map holds 0 for these commands, so they are handled before the check against it.
	// With d cleared they apply to the address alone.
	if (cmd >= 14 && cmd <= 17) {
		notify = in6_rtchange;
		d = nullptr;
	} else if (cmd == PRC6_HOSTDEAD)
		d = nullptr;
	else if (cmd == PRC6_MSGSIZE)
		notify = in6_rtchange;
	else if (inet6ctlerrmap[cmd] == 0)
		return nullptr;
	struct icmp6_notify_args *ip6cp = (struct icmp6_notify_args *)d;
	if (ip6cp != nullptr && ip6cp->ip6c_m == nullptr) {
		// From output: the path MTU of a refused datagram.
		if (cmd == PRC6_MSGSIZE && ip6cp->ip6c_cmdarg != nullptr)
			in6_pcbnotify(&udb6table, sa6, 0, nullptr, 0, cmd, ip6cp->ip6c_cmdarg, nullptr);
		return nullptr;
	}
	if (ip6cp == nullptr) {
		in6_pcbnotify(&udb6table, sa6, 0, nullptr, 0, cmd, nullptr, notify);
		return nullptr;
	}
	struct mbuf *m = ip6cp->ip6c_m;
	const int off = ip6cp->ip6c_off;
	// Too short to hold both ports: no socket can be told apart, and a message-size report counts
	// as unconfirmed.
	if (m->m_pkthdr.len < off + 4) {
		if (cmd == PRC6_MSGSIZE)
			icmp6_mtudisc_update(ip6cp, 0);
		return nullptr;
	}
	uint16_t ports[2];
	// Copied out because the quoted header may be split across mbufs. The datagram was sent from
	// here, so ports[0] is the local port and ports[1] the peer's.
	m_copydata(m, off, 4, ports);
	if (cmd == PRC6_MSGSIZE) {
		const bool valid = in6_pcblookup_connect(&udb6table, &sa6->sin6_addr, ports[1],
		    &ip6cp->ip6c_src->sin6_addr, ports[0]) != nullptr;
		icmp6_mtudisc_update(ip6cp, valid ? 1 : 0);
	}
	// Unlike in TCP, a message-size report also comes through here, with in6_rtchange as the
	// routine and the extra argument passed along.
	in6_pcbnotify(&udb6table, sa6, ports[1], ip6cp->ip6c_src, ports[0], cmd, ip6cp->ip6c_cmdarg,
	    notify);
	return nullptr;
}

int
udp6_ctloutput(int op, struct socket *so, struct sockopt *sopt)
{
	// At the UDP level only op 1 with option 200 is accepted, and its integer picks the socket's
	// port selection algorithm; other levels go on to the IPv6 options.
	if (sopt->sopt_level == IPPROTO_UDP) {
		if (op != 1)
			return EINVAL;
		if (sopt->sopt_name != 200)
			return ENOPROTOOPT;
		int v;
		int error = sockopt_getint(sopt, &v);
		if (error != 0)
			return error;
		return in6_rfc6056_algo_index_select(sotoin6pcb(so), v);
	}
	return ip6_ctloutput(op, so, sopt);
}

int
udp6_usrreq(struct socket *so, int req, struct mbuf *m, struct mbuf *nam, struct mbuf *control,
    struct lwp *l)
{
	// This request carries the command in m, its data in nam and the interface in control, so it
	// has to be answered before any of them is used as an mbuf.
	if (req == USRREQ_CONTROL)
		return in6_control(so, (u_long)m, (void *)nam, (struct ifnet *)control, l);
	if (req == USRREQ_PURGEIF) {
		mutex_enter(softnet_lock);
		in6_pcbpurgeif0(&udb6table, (struct ifnet *)control);
		in6_purgeif((struct ifnet *)control);
		in6_pcbpurgeif(&udb6table, (struct ifnet *)control);
		mutex_exit(softnet_lock);
		return 0;
	}
	struct in6pcb *p = sotoin6pcb(so);
	if (req == USRREQ_ATTACH) {
		// Runs before the test for an existing PCB, so the socket has its lock even when attach
		// returns an error.
		sosetlock(so);
		if (p != nullptr)
			return EINVAL;
		int error = in6_pcballoc(so, &udb6table);
		if (error != 0)
			return error;
		if ((error = soreserve(so, (u_long)udp6_sendspace, (u_long)udp6_recvspace)) != 0)
			return error;
		sotoin6pcb(so)->in6p_cksum = -1;
		return 0;
	}
	bool done;
	// Requests that the shared UDP code has fully answered come back with done set; the switch
	// sees only the rest.
	int error = udp_usrreq_common(so, p, req, m, control, &done);
	if (done)
		return error;
	switch (req) {
	case USRREQ_DETACH:
		in6_pcbdetach(p);
		break;
	case USRREQ_BIND:
		error = in6_pcbbind(p, mtod(nam, struct sockaddr_in6 *), l);
		break;
	case USRREQ_CONNECT:
		// A connected socket has to disconnect before it can take another peer.
		if (!in6_is_unspecified(&p->in6p_faddr))
			return EISCONN;
		error = in6_pcbconnect(p, mtod(nam, struct sockaddr_in6 *), l);
		if (error == 0)
			soisconnected(so);
		break;
	case USRREQ_DISCONNECT:
		if (in6_is_unspecified(&p->in6p_faddr))
			return ENOTCONN;
		in6_pcbdisconnect(p);
		// Cleared so that the next send or connect chooses a source again; an address set by an
		// earlier bind is lost as well.
		p->in6p_laddr = in6addr_any;
		so->so_state &= ~SS_ISCONNECTED;
		break;
	case USRREQ_SEND:
		// Here nam is the socket address itself, not an mbuf holding one as in bind and connect;
		// null means send to the connected peer.
		error = udp6_output(p, m, (const struct sockaddr *)nam, control, l);
		break;
	case USRREQ_ABORT:
		// Done while the PCB is still attached, since in6_pcbdetach ends its use.
		soisdisconnected(so);
		in6_pcbdetach(p);
		break;
	case USRREQ_SOCKADDR:
	case USRREQ_PEERADDR:
		(req == USRREQ_PEERADDR ? in6_setpeeraddr : in6_setsockaddr)(p,
		    mtod(nam, struct sockaddr_in6 *));
		nam->m_len = sizeof(struct sockaddr_in6);
		break;
	default:
		error = EOPNOTSUPP;
		break;
	}
	return error;
}
