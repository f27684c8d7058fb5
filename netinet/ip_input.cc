// IPv4 input: the start-up of the IP layer, the input queue's soft
// interrupt, header checks, local delivery through ip_protox, and the
// statistics and tunables of net.inet.ip.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/domain.h"
#include "sys/protosw.h"
#include "sys/socketvar.h"
#include "sys/time.h"
#include "sys/sysctl.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "net/route.h"
#include "net/pfil.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet/in_pcb.h"
#include "netinet/ip_icmp.h"
#include "netinet/if_inarp.h"
#include "netipsec/ipsec.h"
#include "netipsec/key.h"
#include "netinet/ip_flow.h"
#include "sys/intr.h"
#include "net/if_loop.h"

// IPsec (options IPSEC) through a weak name: without it nothing is asked.
#pragma weak ipsec_tag_in_reject
// Only gateway kernels have the flow cache.
#pragma weak ipflow_create

extern struct domain inetdomain;
extern const struct protosw inetsw[];

// ipintr empties this queue, raising the priority level to splvm while it takes a packet off.
struct ifqueue ipintrq = {nullptr, nullptr, 0, 256, 0};
int ipforwarding = 0;
int ipsendredirects = 1;
int ip_defttl = IPDEFTTL;
int ip_forwsrcrt = 1;
int ip_directedbcast = 0;
int ip_allowsrcrt = 1;
int ip_gif_ttl = 30;
int ip_mtudisc = 1;
int anonportmin = IPPORT_ANONMIN;
int anonportmax = IPPORT_ANONMAX;
int lowportmin = IPPORT_RESERVEDMIN;
int lowportmax = IPPORT_RESERVEDMAX;
// When set on a host that does not forward, a packet for an address of ours must come in on the
// interface holding it, or over loopback.
int ip_checkinterface = 0;
int ip_do_randomid = 0;
int ip_do_loopback_cksum = 0;
// The position in inetsw for a protocol number, held in one byte; ip_init gives numbers without an
// entry the raw one.
uint8_t ip_protox[IPPROTO_MAX];
struct percpu *ipstat_percpu;
// One route shared by successive forwarded packets: ip_forward looks it up and hands the same
// cache to ip_output.
struct route_cache ipforward_rt;

namespace {
// One CPU runs the machine: the per-CPU counters are one array.
uint64_t ipstat[IP_NSTATS];
} // namespace

void
ip_statinc(u_int i)
{
	if (i < IP_NSTATS)
		ipstat[i]++;
}

void
ip_stat_add(u_int i, uint64_t n)
{
	if (i < IP_NSTATS)
		ipstat[i] += n;
}

uint64_t
ip_stat_get(u_int i)
{
	return i < IP_NSTATS ? ipstat[i] : 0;
}

namespace {

int
sysctl_ip_stats(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	node.sysctl_data = ipstat;
	node.sysctl_size = sizeof(ipstat);
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}

// Works on a copy, so a negative value is refused before the live setting or the queue sees it.
// The queue is retimed under the lock that ipintr holds during input.
int
sysctl_ip_pmtudto(SYSCTLFN_ARGS)
{
	int v = ip_mtudisc_timeout;
	struct sysctlnode node = *rnode;
	node.sysctl_data = &v;
	const int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	if (v < 0)
		return EINVAL;
	mutex_enter(softnet_lock);
	ip_mtudisc_timeout = v;
	if (ip_mtudisc_timeout_q != nullptr)
		rt_timer_queue_change(ip_mtudisc_timeout_q, v);
	mutex_exit(softnet_lock);
	return 0;
}

// Forwarding source-routed packets is the security models' decision.
int
sysctl_ip_forwsrcrt(SYSCTLFN_ARGS)
{
	int v = ip_forwsrcrt;
	struct sysctlnode node = *rnode;
	node.sysctl_data = &v;
	const int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	// Asked for writes alone, once sysctl_lookup has accepted the value; a refusal leaves
	// ip_forwsrcrt as it was.
	const int denied = kauth_authorize_network(l != nullptr ? l->l_cred : nullptr,
	    KAUTH_NETWORK_FORWSRCRT, 0, nullptr, nullptr, nullptr);
	if (denied != 0)
		return denied;
	ip_forwsrcrt = v;
	return 0;
}

void
ip_sysctl_setup(void)
{
	enum { NET = 4, INET = 2, IP = 0 };
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "net", nullptr,
	    nullptr, 0, nullptr, 0, NET, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "inet",
	    nullptr, nullptr, 0, nullptr, 0, NET, INET, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "ip", nullptr,
	    nullptr, 0, nullptr, 0, NET, INET, IP, CTL_EOL);
	// These are written straight through var without a handler, so a setting whose new value needs
	// a check does not belong in this table.
	static const struct {
		const char *name;
		int num;
		int *var;
	} ints[] = {
		{"forwarding", 1, &ipforwarding}, {"redirect", 2, &ipsendredirects},
		{"ttl", 3, &ip_defttl}, {"directed-broadcast", 6, &ip_directedbcast},
		{"allowsrcrt", 7, &ip_allowsrcrt}, {"subnetsarelocal", 8, &subnetsarelocal},
		{"mtudisc", 9, &ip_mtudisc}, {"hostzerobroadcast", 14, &hostzeroisbroadcast},
		{"checkinterface", 20, &ip_checkinterface},
		{"random_id", 22, &ip_do_randomid}, {"do_loopback_cksum", 23, &ip_do_loopback_cksum},
		{"gifttl", 15, &ip_gif_ttl},
	};
	for (const auto &t : ints)
		sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
		    CTLTYPE_INT, t.name, nullptr, nullptr, 0, t.var, 0, NET, INET, IP, t.num, CTL_EOL);
	static const struct {
		const char *name;
		int num;
		int *var;
	} ports[] = {{"anonportmin", 10, &anonportmin}, {"anonportmax", 11, &anonportmax},
		{"lowportmin", 16, &lowportmin}, {"lowportmax", 17, &lowportmax}};
	for (const auto &t : ports)
		sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
		    CTLTYPE_INT, t.name, nullptr, sysctl_net_inet_ip_ports, 0, t.var, 0, NET, INET, IP,
		    t.num, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "forwsrcrt", nullptr, sysctl_ip_forwsrcrt, 0, &ip_forwsrcrt, 0,
	    NET, INET, IP, 5, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "mtudisctimeout", nullptr, sysctl_ip_pmtudto, 0, &ip_mtudisc_timeout, 0,
	    NET, INET, IP, 12, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT, "stats",
	    nullptr, sysctl_ip_stats, 0, nullptr, 0, NET, INET, IP, 24, CTL_EOL);
}

} // namespace

void
ip_init(void)
{
	ip_sysctl_setup();
	const struct protosw *pr = pffindproto(AF_INET, IPPROTO_RAW, SOCK_RAW);
	if (pr == nullptr)
		panic("ip_init");
	// The raw entry is put everywhere first and then overwritten for protocols with an entry of
	// their own, so an unknown protocol still ends in raw input. The order matters: filling
	// afterwards would wipe the real entries.
	memset(ip_protox, (int)(pr - inetsw), sizeof(ip_protox));
	for (pr = inetdomain.dom_protosw; pr < inetdomain.dom_protoswNPROTOSW; pr++)
		if (pr->pr_domain->dom_family == AF_INET && pr->pr_protocol != 0 &&
		    pr->pr_protocol != IPPROTO_RAW)
			ip_protox[pr->pr_protocol] = (uint8_t)(pr - inetsw);
	ip_reass_init();
	ip_ids = ip_id_init();
	ip_id = (uint16_t)time_second;
	ipintrq.ifq_maxlen = 256;
	in_init_tables();
	arp_init();
	inet_pfil_hook.ph_type = PFIL_TYPE_AF;
	inet_pfil_hook.ph_key = (void *)(intptr_t)AF_INET;
	const int error = pfil_head_register(&inet_pfil_hook);
	// Input works without a registered hook head, so a failure is reported and start-up goes on.
	if (error != 0)
		printf("ip_init: WARNING: unable to register pfil hook, error %d\n", error);
}

// Drains the queue in one run under softnet_lock. The interrupt level is raised just around the
// dequeue, so that packets can be queued while ip_input works.
void
ipintr(void *)
{
	mutex_enter(softnet_lock);
	for (;;) {
		const int s = splvm();
		struct mbuf *m = IF_DEQUEUE(&ipintrq);
		splx(s);
		if (m == nullptr)
			break;
		ip_input(m);
	}
	mutex_exit(softnet_lock);
}

namespace {

// Whether a packet for dst that came in on rcvif is ours; *downmatch
// tells of an address of ours whose interface is down.
bool
ip_ours(struct in_addr dst, struct ifnet *rcvif, bool *downmatch)
{
	// With ip_checkinterface set and forwarding off, the address must belong to rcvif unless the
	// packet came over loopback. rcvif must not be null.
	struct in_ifaddr *ia = in_findaddr(dst);
	if (ia != nullptr && (!ip_checkinterface || ipforwarding || ia->ia_ifp == rcvif ||
				 (rcvif->if_flags & IFF_LOOPBACK))) {
		if (ia->ia_ifp != nullptr && (ia->ia_ifp->if_flags & IFF_UP))
			return true;
		*downmatch = true;
	}
	if (rcvif->if_flags & IFF_BROADCAST) {
		struct ifaddr *ifa;
		IFADDR_FOREACH(ifa, rcvif) {
			if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET)
				continue;
			struct in_ifaddr *a = ifatoia(ifa);
			if (dst.s_addr == a->ia_broadaddr.sin_addr.s_addr ||
			    dst.s_addr == a->ia_netbroadcast || dst.s_addr == a->ia_subnet ||
			    dst.s_addr == a->ia_net)
				return true;
			// An interface with address zero (a booting client) takes
			// everything that arrives on it.
			if (a->ia_addr.sin_addr.s_addr == INADDR_ANY)
				return true;
		}
	}
	return dst.s_addr == INADDR_BROADCAST || dst.s_addr == INADDR_ANY;
}

// Sends m on through the shared route and consumes it. A short copy is kept for what may follow:
// an ICMP error, a redirect or a flow entry. srcrt is nonzero for a source route or a destination
// changed by a filter, and suppresses redirects.
void
ip_forward(struct mbuf *m, int srcrt)
{
	struct ip *ip = mtod(m, struct ip *);
	// These flags describe reception; ip_output would read them as work to be done.
	m->m_pkthdr.csum_flags = 0;
	if ((m->m_flags & (M_BCAST | M_MCAST)) || !in_canforward(ip->ip_dst)) {
		ip_statinc(IP_STAT_CANTFORWARD);
		m_freem(m);
		return;
	}
	// Tested before the decrement, so that the error quotes the header as it arrived. icmp_error
	// consumes m.
	if (ip->ip_ttl <= IPTTLDEC) {
		icmp_error(m, ICMP_TIMXCEED, ICMP_TIMXCEED_INTRANS, 0, 0);
		return;
	}
	struct sockaddr_in dst;
	sockaddr_in_init(&dst, &ip->ip_dst, 0);
	int hit;
	// rt is borrowed from the cache and not freed here. ip_output may change the cache, so rt must
	// not be used after that call; the EMSGSIZE case asks the cache again.
	struct rtentry *rt = rtcache_lookup2(&ipforward_rt, sintosa(&dst), 1, &hit);
	if (rt == nullptr) {
		icmp_error(m, ICMP_UNREACH, ICMP_UNREACH_NET, 0, 0);
		return;
	}
	// The copy gets storage of its own: a shared cluster would see the
	// TTL lowered in place below under the old checksum, and a later
	// error would quote that header.
	static_assert(68 <= MHLEN);
	// Failing to get the copy does not stop forwarding; it just leaves nothing to report an error
	// with.
	struct mbuf *mcopy = m_gethdr(M_DONTWAIT, MT_DATA);
	if (mcopy != nullptr) {
		m_copy_pkthdr(mcopy, m);
		// 68 bytes hold the longest IP header, 60, and 8 bytes of payload.
		const int qlen = 68 < ntohs(ip->ip_len) ? 68 : ntohs(ip->ip_len);
		mcopy->m_len = mcopy->m_pkthdr.len = MIN(qlen, m->m_pkthdr.len);
		m_copydata(m, 0, mcopy->m_len, mtod(mcopy, void *));
	}
	ip->ip_ttl -= IPTTLDEC;
	// Sending back out of the arrival interface on a static route to a
	// source on that subnet: the sender should use the next hop directly.
	int type = 0, code = 0;
	uint32_t dest = 0;
	// Left out are routes that a redirect made or changed, the default route, whose key is address
	// zero, and source-routed packets.
	if (rt->rt_ifp == m->m_pkthdr.rcvif && !(rt->rt_flags & (RTF_DYNAMIC | RTF_MODIFIED)) &&
	    satocsin(rt_getkey(rt))->sin_addr.s_addr != INADDR_ANY && ipsendredirects && !srcrt &&
	    rt->rt_ifa != nullptr) {
		const struct in_ifaddr *ia = ifatoia(rt->rt_ifa);
		if ((ip->ip_src.s_addr & ia->ia_subnetmask) == ia->ia_subnet) {
			// Through a gateway the sender is pointed to that gateway; on a direct route, to the
			// destination itself.
			dest = (rt->rt_flags & RTF_GATEWAY) ? satocsin(rt->rt_gateway)->sin_addr.s_addr :
			    ip->ip_dst.s_addr;
			type = ICMP_REDIRECT;
			code = ICMP_REDIRECT_HOST;
		}
	}
	int mtu = 0;
	// A filter that saw the packet may have asked for the slow path.
	const bool canflow = (m->m_flags & M_CANFASTFWD) && ipflow_create != nullptr;
	// m belongs to ip_output from here, whatever it returns; what is needed later was read before.
	const int error = ip_output(m, nullptr, &ipforward_rt,
	    IP_FORWARDING | (ip_directedbcast ? IP_ALLOWBROADCAST : 0), nullptr, nullptr);
	if (error == 0) {
		ip_statinc(IP_STAT_FORWARD);
		// A packet that earns a redirect was still forwarded, but no flow is recorded for it.
		if (type != 0) {
			ip_statinc(IP_STAT_REDIRECTSENT);
		} else {
			if (canflow && mcopy != nullptr)
				ipflow_create(&ipforward_rt, mcopy);
			m_freem(mcopy);
			return;
		}
	} else {
		ip_statinc(IP_STAT_CANTFORWARD);
	}
	if (mcopy == nullptr)
		return;
	switch (error) {
	case 0:
		break;
	// The packet was too big and could not be fragmented. This replaces a pending redirect, and
	// mtu stays 0 when the route or its interface is not up.
	case EMSGSIZE: {
		type = ICMP_UNREACH;
		code = ICMP_UNREACH_NEEDFRAG;
		struct rtentry *crt = rtcache_validate(&ipforward_rt);
		if (crt != nullptr && crt->rt_ifp != nullptr && (crt->rt_ifp->if_flags & IFF_UP))
			mtu = (int)crt->rt_ifp->if_mtu;
		ip_statinc(IP_STAT_CANTFRAG);
		break;
	}
	// A shortage of buffers here says nothing about the destination, so the sender is not told.
	case ENOBUFS:
		m_freem(mcopy);
		return;
	default:
		type = ICMP_UNREACH;
		code = ICMP_UNREACH_HOST;
		break;
	}
	icmp_error(mcopy, type, code, dest, mtu);
}


// The source route of the packet being processed, kept for a reply.
int ip_nhops;
// Holds the used-up option for ip_srcroute: 4 bytes of sender, a NOP with the 3-byte option head,
// and up to ten hops, 4 + 4 + 40 = 48. It is valid while ip_nhops is not 0.
struct ip_srcrt_rec {
	struct in_addr dst;
	uint8_t nop, srcopt[3];
	struct in_addr route[10];
} ip_srcrt;
static_assert(sizeof(struct ip_srcrt_rec) == 48);

// Our address on the interface that the route to dst uses, or null. The route is released before
// returning, so callers copy the address at once.
struct in_ifaddr *
ip_rtaddr(struct in_addr dst)
{
	struct sockaddr_in sin;
	sockaddr_in_init(&sin, &dst, 0);
	struct rtentry *rt = rtalloc1((const struct sockaddr *)&sin, 1);
	if (rt == nullptr)
		return nullptr;
	struct ifaddr *ifa = rt->rt_ifa;
	rtfree(rt);
	return ifa != nullptr && ifa->ifa_addr->sa_family == AF_INET ? ifatoia(ifa) : nullptr;
}

// Computed as in iptime: one second past midnight UTC gives 1000.
uint32_t
ip_opt_time()
{
	struct timeval tv;
	microtime(&tv);
	return htonl((uint32_t)((tv.tv_sec % 86400) * 1000 + tv.tv_usec / 1000));
}

// Walks the options in place: 1 when the packet was consumed (an error
// sent, or forwarded along its source route), 0 when input goes on.
int
ip_dooptions(struct mbuf *m)
{
	// For a malformed option, type stays at parameter problem and code is the offset of the bad
	// byte from the start of the header: 21 for the length byte of the first option.
	struct ip *ip = mtod(m, struct ip *);
	uint8_t *cp = (uint8_t *)(ip + 1);
	const int cnt0 = (ip_hl(ip) << 2) - (int)sizeof(struct ip);
	int type = ICMP_PARAMPROB, code = 0;
	bool forward = false;
	// A source route may rewrite ip_dst before a later timestamp option needs the original
	// destination.
	struct in_addr dst = ip->ip_dst;
	struct in_ifaddr *ia;
	int optlen;
	for (int cnt = cnt0; cnt > 0; cnt -= optlen, cp += optlen) {
		const int opt = cp[IPOPT_OPTVAL];
		if (opt == IPOPT_EOL)
			break;
		if (opt == IPOPT_NOP) {
			optlen = 1;
			continue;
		}
		if (cnt < IPOPT_OLEN + 1) {
			code = (int)(&cp[IPOPT_OLEN] - (uint8_t *)ip);
			goto bad;
		}
		optlen = cp[IPOPT_OLEN];
		// A length below 2 would not cover the option's own two bytes, and 0 would keep the walk
		// in place for good.
		if (optlen < IPOPT_OLEN + 1 || optlen > cnt) {
			code = (int)(&cp[IPOPT_OLEN] - (uint8_t *)ip);
			goto bad;
		}
		switch (opt) {
		default:
			break;
		case IPOPT_LSRR:
		case IPOPT_SSRR: {
			if (ip_allowsrcrt == 0) {
				type = ICMP_UNREACH;
				code = ICMP_UNREACH_NET_PROHIB;
				goto bad;
			}
			if (optlen < IPOPT_OFFSET + 1) {
				code = (int)(&cp[IPOPT_OLEN] - (uint8_t *)ip);
				goto bad;
			}
			int off = cp[IPOPT_OFFSET];
			if (off < IPOPT_MINOFF) {
				code = (int)(&cp[IPOPT_OFFSET] - (uint8_t *)ip);
				goto bad;
			}
			// We are not the hop the packet is addressed to. A strict route has then been broken,
			// while a loose one may pass through us unchanged.
			if (in_findaddr(ip->ip_dst) == nullptr) {
				if (opt == IPOPT_SSRR) {
					type = ICMP_UNREACH;
					code = ICMP_UNREACH_SRCFAIL;
					goto bad;
				}
				break;
			}
			// The pointer counts from 1, cp from 0. In an 11-byte option with two hops, pointer 8
			// gives 7, the last slot, and pointer 12 gives 11, past the end.
			off--;
			if (off > optlen - (int)sizeof(struct in_addr)) {
				// Used up: keep it for a reply.
				if (optlen <= 43) {
					// The sender is where a reply's reversed route has to end. An 11-byte option
					// leaves (11 - 3) / 4 = 2 hops.
					ip_srcrt.dst = ip->ip_src;
					ip_srcrt.nop = IPOPT_NOP;
					memcpy(ip_srcrt.srcopt, cp, 3);
					memcpy(ip_srcrt.route, cp + 3, optlen - 3);
					ip_nhops = (optlen - 3) / 4;
				}
				break;
			}
			struct in_addr next;
			memcpy(&next, cp + off, sizeof(next));
			// A strict hop is looked up among the interfaces, a loose one through the routing
			// table.
			if (opt == IPOPT_SSRR) {
				struct sockaddr_in sin;
				sockaddr_in_init(&sin, &next, 0);
				struct ifaddr *ifa = ifa_ifwithladdr((const struct sockaddr *)&sin);
				ia = ifa != nullptr ? ifatoia(ifa) : nullptr;
			} else
				ia = ip_rtaddr(next);
			if (ia == nullptr) {
				type = ICMP_UNREACH;
				code = ICMP_UNREACH_SRCFAIL;
				goto bad;
			}
			// The next hop becomes the destination, and our own address takes its slot, so the
			// option turns into a record of the way travelled.
			ip->ip_dst = next;
			memcpy(cp + off, &ia->ia_addr.sin_addr, sizeof(struct in_addr));
			cp[IPOPT_OFFSET] += sizeof(struct in_addr);
			// A multicast hop is not sent through ip_forward; input goes on with the group as
			// destination.
			forward = !IN_MULTICAST(ntohl(next.s_addr));
			break;
		}
		case IPOPT_RR: {
			if (optlen < IPOPT_OFFSET + 1) {
				code = (int)(&cp[IPOPT_OLEN] - (uint8_t *)ip);
				goto bad;
			}
			int off = cp[IPOPT_OFFSET];
			if (off < IPOPT_MINOFF) {
				code = (int)(&cp[IPOPT_OFFSET] - (uint8_t *)ip);
				goto bad;
			}
			off--;
			if (off > optlen - (int)sizeof(struct in_addr))
				break;
			// When the packet is passing through, the address recorded is that of the interface on
			// the way to its destination.
			ia = in_findaddr(ip->ip_dst);
			if (ia == nullptr)
				ia = ip_rtaddr(ip->ip_dst);
			if (ia == nullptr) {
				type = ICMP_UNREACH;
				code = ICMP_UNREACH_HOST;
				goto bad;
			}
			memcpy(cp + off, &ia->ia_addr.sin_addr, sizeof(struct in_addr));
			cp[IPOPT_OFFSET] += sizeof(struct in_addr);
			break;
		}
		case IPOPT_TS: {
			// Serves as a base here: the error paths below add the offset of the bad byte within
			// the option.
			code = (int)(cp - (uint8_t *)ip);
			if (optlen < 4 || optlen > 40) {
				code += IPOPT_OLEN;
				goto bad;
			}
			int off = cp[IPOPT_OFFSET];
			// Four bytes of option head come before the first slot, and the pointer counts from 1.
			if (off < 5) {
				code += IPOPT_OFFSET;
				goto bad;
			}
			if (off > optlen - 4) {
				// The upper half of the byte counts the hosts that found no room: 0x31 becomes
				// 0x41. A count of 15 cannot grow and makes the option an error.
				const uint8_t oflw = (uint8_t)((cp[3] >> 4) + 1);
				if ((oflw & 0xf) == 0) {
					code += IPOPT_OFFSET;
					goto bad;
				}
				cp[3] = (uint8_t)((oflw << 4) | (cp[3] & 0xf));
				break;
			}
			off--;
			uint8_t *slot = cp + off;
			switch (cp[3] & 0xf) {
			case 0:
				break;
			case 1:
			case 3: {
				// These two forms need 8 bytes, an address and a time.
				if (off + 8 > optlen) {
					code += IPOPT_OFFSET;
					goto bad;
				}
				struct in_addr a;
				if ((cp[3] & 0xf) == 1) {
					struct sockaddr_in sin;
					sockaddr_in_init(&sin, &dst, 0);
					struct ifaddr *ifa = ifaof_ifpforaddr((const struct sockaddr *)&sin,
					    m->m_pkthdr.rcvif);
					// Here continue leaves the switch and moves to the next option, with this one
					// unstamped.
					if (ifa == nullptr)
						continue;
					a = ifatoia(ifa)->ia_addr.sin_addr;
					memcpy(slot, &a, sizeof(a));
				} else {
					// The sender filled in the address; the time is added only if it is one of
					// ours.
					memcpy(&a, slot, sizeof(a));
					if (in_findaddr(a) == nullptr)
						continue;
				}
				// Steps over the address; the time below adds 4 more, so the pointer moves by 8 in
				// all.
				cp[IPOPT_OFFSET] += sizeof(struct in_addr);
				slot += sizeof(struct in_addr);
				break;
			}
			default:
				code += IPOPT_OFFSET + 1;
				goto bad;
			}
			const uint32_t t = ip_opt_time();
			memcpy(slot, &t, sizeof(t));
			cp[IPOPT_OFFSET] += sizeof(uint32_t);
			code = 0;
			break;
		}
		}
	}
	// Done after the walk, so that options behind the source route are processed too.
	if (forward) {
		if (ip_forwsrcrt == 0) {
			type = ICMP_UNREACH;
			code = ICMP_UNREACH_SRCFAIL;
			goto bad;
		}
		ip_forward(m, 1);
		return 1;
	}
	return 0;
bad:
	icmp_error(m, type, code, 0, 0);
	ip_statinc(IP_STAT_BADOPTIONS);
	return 1;
}
} // namespace

// Takes one datagram through alignment, header and length checks, the packet filter and the
// options, and then to forwarding, or to reassembly and delivery. m is consumed on each path, and
// ip is read again where m may have been replaced. softnet_lock must be held, as in ipintr,
// because ip_nhops, ip_srcrt and ipforward_rt are shared between packets.
void
ip_input(struct mbuf *m)
{
	if (TAILQ_EMPTY(&in_ifaddrhead)) {
		m_freem(m);
		return;
	}
	ip_statinc(IP_STAT_TOTAL);
	if (((uintptr_t)mtod(m, char *) & 3) != 0) {
		// The header is read as words: a new leading mbuf with room for
		// a link header in front.
		if ((m = m_copyup(m, sizeof(struct ip), (max_linkhdr + 3) & ~3)) == nullptr) {
			ip_statinc(IP_STAT_TOOSMALL);
			return;
		}
	} else if (m->m_len < (int)sizeof(struct ip) &&
	    (m = m_pullup(m, sizeof(struct ip))) == nullptr) {
		ip_statinc(IP_STAT_TOOSMALL);
		return;
	}
	struct ip *ip = mtod(m, struct ip *);
	if (ip_v(ip) != IPVERSION) {
		ip_statinc(IP_STAT_BADVERS);
		m_freem(m);
		return;
	}
	int hlen = ip_hl(ip) << 2;
	bool srcrt = false;
	if (hlen < (int)sizeof(struct ip)) {
		ip_statinc(IP_STAT_BADHLEN);
		m_freem(m);
		return;
	}
	if (hlen > m->m_len) {
		if ((m = m_pullup(m, hlen)) == nullptr) {
			ip_statinc(IP_STAT_BADHLEN);
			return;
		}
		ip = mtod(m, struct ip *);
	}
	struct ifnet *rcvif = m->m_pkthdr.rcvif;
	const bool loop = rcvif != nullptr && (rcvif->if_flags & IFF_LOOPBACK);
	const uint32_t src = ntohl(ip->ip_src.s_addr), dst = ntohl(ip->ip_dst.s_addr);
	// A multicast address cannot be a source, and loopback addresses are valid only on a loopback
	// interface.
	if (IN_MULTICAST(src) || (!loop && (IN_LOOPBACK(src) || IN_LOOPBACK(dst)))) {
		ip_statinc(IP_STAT_BADADDR);
		m_freem(m);
		return;
	}
	// Both flags set means that the interface found the sum bad, M_CSUM_IPv4 alone that it found
	// it good. Otherwise the sum is computed here, except on loopback while ip_do_loopback_cksum
	// is 0.
	const uint32_t cflags = m->m_pkthdr.csum_flags & (M_CSUM_IPv4 | M_CSUM_IPv4_BAD);
	if (cflags == (M_CSUM_IPv4 | M_CSUM_IPv4_BAD) ||
	    (cflags != M_CSUM_IPv4 && !(loop && !ip_do_loopback_cksum) && in_cksum(m, hlen) != 0)) {
		ip_statinc(IP_STAT_BADSUM);
		m_freem(m);
		return;
	}
	const int len = ntohs(ip->ip_len);
	if (len < hlen) {
		ip_statinc(IP_STAT_BADLEN);
		m_freem(m);
		return;
	}
	if (m->m_pkthdr.len < len) {
		ip_statinc(IP_STAT_TOOSHORT);
		m_freem(m);
		return;
	}
	// Link padding goes: a 40-byte datagram in a minimum Ethernet frame arrives as 46 bytes, and
	// m_adj with -6 cuts the tail of a chain.
	if (m->m_pkthdr.len > len) {
		if (m->m_len == m->m_pkthdr.len) {
			m->m_len = len;
			m->m_pkthdr.len = len;
		} else {
			m_adj(m, len - m->m_pkthdr.len);
		}
	}
	// A filter that wants the flow's later packets on the full path
	// clears it.
	m->m_flags |= M_CANFASTFWD;
	{
		// A filter may rewrite the destination (a redirect to a local
		// service): such a packet is treated as source-routed.
		const struct in_addr fdst = ip->ip_dst;
		// The filter may consume or replace m, so nothing is freed here on a refusal, and ip is
		// read again afterwards.
		if (pfil_run_hooks(&inet_pfil_hook, &m, rcvif, PFIL_IN) != 0 || m == nullptr)
			return;
		ip = mtod(m, struct ip *);
		srcrt = ip->ip_dst.s_addr != fdst.s_addr;
	}
	hlen = ip_hl(ip) << 2;
	// Must come before the options are read, or a reply could use the source route of an earlier
	// packet.
	ip_nhops = 0;
	if (hlen > (int)sizeof(struct ip) && ip_dooptions(m))
		return;
	// Read after the options, which may have put a new destination in place.
	const uint32_t odst = ntohl(ip->ip_dst.s_addr);
	bool downmatch = false;
	// Multicast passes for now; membership is checked below.
	const bool ours = IN_MULTICAST(odst) ? true : ip_ours(ip->ip_dst, rcvif, &downmatch);
	if (!ours) {
		if (ipforwarding == 0) {
			ip_statinc(IP_STAT_CANTFORWARD);
			m_freem(m);
		} else if (downmatch) {
			icmp_error(m, ICMP_UNREACH, ICMP_UNREACH_HOST, 0, 0);
			ip_statinc(IP_STAT_CANTFORWARD);
		} else if (ipsec_tag_in_reject != nullptr &&
		    ipsec_tag_in_reject(m, IP_FORWARDING, "ip_input: no SP for forwarding\n")) {
			ip_statinc(IP_STAT_CANTFORWARD);
			m_freem(m);
		} else {
			ip_forward(m, srcrt);
		}
		return;
	}
	// Local groups and IGMP are let in without membership on the interface.
	if (IN_MULTICAST(odst) && !IN_LOCAL_GROUP(odst) && in_lookup_multi(ip->ip_dst, rcvif) == nullptr &&
	    ip->ip_p != IPPROTO_IGMP) {
		ip_statinc(IP_STAT_CANTFORWARD);
		m_freem(m);
		return;
	}
	if (ntohs(ip->ip_off) & (IP_MF | IP_OFFMASK)) {
		// Nonzero leaves m to be freed here. Zero with a null m means that the fragment is held
		// until the rest arrives; otherwise m is the whole datagram.
		if (ip_reass_packet(&m, ip) != 0) {
			m_freem(m);
			return;
		}
		if (m == nullptr)
			return;
		ip = mtod(m, struct ip *);
	}
	const int p = ip->ip_p;
	// Protocols that do not check their inbound policy themselves.
	if ((inetsw[ip_protox[p]].pr_flags & PR_LASTHDR) && ipsec_tag_in_reject != nullptr &&
	    ipsec_tag_in_reject(m, 0, "ip_input: no SP, packet discarded\n")) {
		m_freem(m);
		return;
	}
	// The handler called next takes m over. The header length is read from ip again, since
	// reassembly may have changed the header.
	ip_statinc(IP_STAT_DELIVERED);
	(*inetsw[ip_protox[p]].pr_input)(m, ip_hl(ip) << 2, p);
}

// Set by a drain request, which may come where the network lock
// cannot be taken; the next fast timeout does the work.
bool ip_drainwanted;

void
ip_slowtimo(void)
{
	mutex_enter(softnet_lock);
	ip_reass_slowtimo();
	mutex_exit(softnet_lock);
}

void
ip_fasttimo(void)
{
	// The flag is cleared after the drain, while the lock is held; arp_fasttimo runs outside the
	// lock.
	if (ip_drainwanted) {
		mutex_enter(softnet_lock);
		ip_reass_drain();
		ip_drainwanted = false;
		mutex_exit(softnet_lock);
	}
	arp_fasttimo();
}

// Takes no lock and just leaves a note for ip_fasttimo.
void
ip_drainstub(void)
{
	ip_drainwanted = true;
	arp_drainstub();
}

// Drains at once, for callers that can take the lock.
void
ip_drain(void)
{
	mutex_enter(softnet_lock);
	ip_reass_drain();
	mutex_exit(softnet_lock);
}

// The reversed source route of the packet being processed: the first hop
// back, then the option with the hops in reverse order ending with the
// packet's source.
struct mbuf *
ip_srcroute(void)
{
	if (ip_nhops == 0)
		return nullptr;
	struct mbuf *m = m_get(M_DONTWAIT, MT_SOOPTS);
	if (m == nullptr)
		return nullptr;
	// Two words beside the hops. For hops A, B and sender S the 16 bytes are B, the option head,
	// A, S.
	m->m_len = (ip_nhops + 2) * (int)sizeof(struct in_addr);
	uint8_t *p = mtod(m, uint8_t *);
	memcpy(p, &ip_srcrt.route[ip_nhops - 1], 4);
	p += 4;
	// The NOP fills the 3-byte head up to a word, so the addresses stay aligned. The length byte
	// is still right, since S takes the place of B, and the pointer goes back to the first slot.
	p[0] = IPOPT_NOP;
	p[1] = ip_srcrt.srcopt[0];
	p[2] = ip_srcrt.srcopt[1];
	p[3] = IPOPT_MINOFF;
	p += 4;
	for (int i = ip_nhops - 2; i >= 0; i--, p += 4)
		memcpy(p, &ip_srcrt.route[i], 4);
	memcpy(p, &ip_srcrt.dst, 4);
	return m;
}

// Its protocol's input handler among the soft interrupts.
NETISR_HANDLER(NETISR_IP, ipintr);
