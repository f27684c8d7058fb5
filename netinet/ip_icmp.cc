// ICMP: errors about received datagrams, echo, timestamp and mask
// replies, reflection, and hand-over of errors to the transports.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/protosw.h"
#include "sys/domain.h"
#include "sys/time.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet/ip_icmp.h"
#include "netinet/udp.h"
#include "netinet/in_pcb.h"
#include "netipsec/key.h"
#include <stdarg.h>

// IPsec kernels tell their SA heads of a redirect.
#pragma weak key_sa_routechange

extern const struct protosw inetsw[];

// Payload bytes quoted after the IP header of the datagram an error is about; the sysctl handler
// keeps a new value within 8 to 512.
int icmpreturndatabytes = 8;
int icmpbmcastecho = 0;
int icmperrppslim = 100;
int icmpmaskrepl = 0;
int icmp_rediraccept = 1;
// Seconds that a redirected host route lives; 0 means that no timer is set for it.
int icmp_redirtimeout = 600;
int ip_mtudisc_timeout = 600;
struct rttimer_queue *ip_mtudisc_timeout_q;

namespace {
// The control events handed to the transports (the numbers of the
// protocol switch's control interface).
enum : int {
	// A time-exceeded event is PRC_TIMXCEED_INTRANS plus the message's code, so a reassembly
	// timeout comes out as 18 + 1 = 19.
	PRC_QUENCH = 4, PRC_UNREACH_NET = 8, PRC_UNREACH_HOST = 9, PRC_UNREACH_PROTOCOL = 10,
	PRC_UNREACH_PORT = 11, PRC_UNREACH_SRCFAIL = 13, PRC_TIMXCEED_INTRANS = 18,
	PRC_PARAMPROB = 20,
};
uint64_t icmpstat[ICMP_NSTATS];
void
icmp_statinc(u_int i)
{
	if (i < ICMP_NSTATS)
		icmpstat[i]++;
}
struct timeval icmperrppslim_last;
int icmperrpps_count;
struct rttimer_queue *icmp_redirect_timeout_q;

// Must stay in falling order and end in 0: ip_next_mtu stops at the first entry not above its
// argument, and the 0 stops it for the smallest sizes.
constexpr int mtu_table[] = {65535, 65280, 32000, 17914, 9180, 8166, 4352, 2002, 1492, 1006,
	508, 296, 68, 0};

struct mtudisc_cb {
	void (*func)(struct in_addr);
	struct mtudisc_cb *next;
};
struct mtudisc_cb *icmp_mtudisc_callbacks;

// The types that are not errors: an error may be sent about these.
bool
icmp_is_info_type(int t)
{
	// The range 13 to 18 takes in the timestamp, information and mask pairs. A type not listed
	// counts as an error, redirects among them, so icmp_error sends nothing but a redirect about
	// it.
	return t == ICMP_ECHOREPLY || t == ICMP_ECHO || t == ICMP_ROUTERADVERT ||
	    t == ICMP_ROUTERSOLICIT || (t >= ICMP_TSTAMP && t <= ICMP_MASKREPLY);
}

// Last step of icmp_reflect: sums the message from behind the IP header up to ip_len, without a
// pseudo-header, and gives m to ip_output. The options stay with the caller, which frees them.
void
icmp_send(struct mbuf *m, struct mbuf *opts)
{
	struct ip *ip = mtod(m, struct ip *);
	const int hlen = ip_hl(ip) << 2;
	struct icmp *icp = (struct icmp *)((char *)ip + hlen);
	icp->icmp_cksum = 0;
	icp->icmp_cksum = (uint16_t)in4_cksum(m, 0, hlen, ntohs(ip->ip_len) - hlen);
	m->m_pkthdr.rcvif = nullptr;
	ip_output(m, opts, nullptr, 0, nullptr, nullptr);
}

// Timer callback for routes made by redirects. It deletes a route only when it is both dynamic and
// a host route, so a configured route survives.
void
icmp_redirect_timeout(struct rtentry *rt, struct rttimer *)
{
	if (rt == nullptr)
		panic("icmp_redirect_timeout:  bad route to timeout");
	if ((rt->rt_flags & (RTF_DYNAMIC | RTF_HOST)) == (RTF_DYNAMIC | RTF_HOST))
		rtrequest(RTM_DELETE, rt_getkey(rt), rt->rt_gateway, rt_mask(rt), rt->rt_flags,
		    nullptr);
}

// Undoes icmp_mtudisc: a dynamic host route is deleted, while a host route that was there before
// stays and has its MTU set to 0, unknown, so that it can be learnt afresh. A locked MTU on such a
// route is left alone.
void
icmp_mtudisc_timeout(struct rtentry *rt, struct rttimer *)
{
	if (rt == nullptr)
		panic("icmp_mtudisc_timeout:  bad route to timeout");
	if ((rt->rt_flags & (RTF_DYNAMIC | RTF_HOST)) == (RTF_DYNAMIC | RTF_HOST))
		rtrequest(RTM_DELETE, rt_getkey(rt), rt->rt_gateway, rt_mask(rt), rt->rt_flags,
		    nullptr);
	else if (!(rt->rt_rmx.rmx_locks & RTV_MTU))
		rt->rt_rmx.rmx_mtu = 0;
}

int
sysctl_icmp_stats(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	node.sysctl_data = icmpstat;
	node.sysctl_size = sizeof(icmpstat);
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}

int
sysctl_icmp_returndatabytes(SYSCTLFN_ARGS)
{
	// sysctl_lookup works on v, so a value refused below does not reach the live setting.
	int v = icmpreturndatabytes;
	struct sysctlnode node = *rnode;
	node.sysctl_data = &v;
	const int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	if (v < 8 || v > 512)
		return EINVAL;
	icmpreturndatabytes = v;
	return 0;
}

// The redirect queue lives only while the timeout is not 0.
int
sysctl_icmp_redirtimeout(SYSCTLFN_ARGS)
{
	int v = icmp_redirtimeout;
	struct sysctlnode node = *rnode;
	node.sysctl_data = &v;
	const int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	if (v < 0)
		return EINVAL;
	// ipintr holds this lock during input, so a redirect handled there cannot meet a queue that is
	// being replaced or destroyed.
	mutex_enter(softnet_lock);
	icmp_redirtimeout = v;
	if (v != 0) {
		if (icmp_redirect_timeout_q != nullptr)
			rt_timer_queue_change(icmp_redirect_timeout_q, v);
		else
			icmp_redirect_timeout_q = rt_timer_queue_create((u_int)v);
	} else if (icmp_redirect_timeout_q != nullptr) {
		rt_timer_queue_destroy(icmp_redirect_timeout_q, true);
		// icmp_redirect tests this pointer for null; left set, it would lead to a destroyed queue.
		icmp_redirect_timeout_q = nullptr;
	}
	mutex_exit(softnet_lock);
	return 0;
}

// Parents come before leaves, which are attached by their path of numbers. returndatabytes and
// redirtimeout have handlers that check a new value; the other integers are written directly.
void
icmp_sysctl_setup(void)
{
	enum { NET = 4, INET = 2, ICMP = 1 };
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "net", nullptr,
	    nullptr, 0, nullptr, 0, NET, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "inet",
	    nullptr, nullptr, 0, nullptr, 0, NET, INET, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "icmp",
	    nullptr, nullptr, 0, nullptr, 0, NET, INET, ICMP, CTL_EOL);
	const int rw = CTLFLAG_PERMANENT | CTLFLAG_READWRITE;
	sysctl_createv(nullptr, 0, nullptr, nullptr, rw, CTLTYPE_INT, "maskrepl", nullptr, nullptr,
	    0, &icmpmaskrepl, 0, NET, INET, ICMP, 1, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, rw, CTLTYPE_INT, "returndatabytes", nullptr,
	    sysctl_icmp_returndatabytes, 0, &icmpreturndatabytes, 0, NET, INET, ICMP, 3, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, rw, CTLTYPE_INT, "errppslimit", nullptr,
	    nullptr, 0, &icmperrppslim, 0, NET, INET, ICMP, 4, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, rw, CTLTYPE_INT, "rediraccept", nullptr,
	    nullptr, 0, &icmp_rediraccept, 0, NET, INET, ICMP, 5, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, rw, CTLTYPE_INT, "redirtimeout", nullptr,
	    sysctl_icmp_redirtimeout, 0, &icmp_redirtimeout, 0, NET, INET, ICMP, 6, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT, "stats",
	    nullptr, sysctl_icmp_stats, 0, nullptr, 0, NET, INET, ICMP, 7, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, rw, CTLTYPE_INT, "bmcastecho", nullptr,
	    nullptr, 0, &icmpbmcastecho, 0, NET, INET, ICMP, 8, CTL_EOL);
}

// A redirect for a host: a dynamic host route through the new gateway,
// expiring on the redirect queue, and every protocol told.
void
icmp_redirect(struct icmp *icp, struct in_addr sender)
{
	struct sockaddr_in dst, gw, src;
	sockaddr_in_init(&dst, &icp->icmp_ip.ip_dst, 0);
	sockaddr_in_init(&gw, &icp->icmp_gwaddr, 0);
	sockaddr_in_init(&src, &sender, 0);
	struct rtentry *rt = nullptr;
	// The sender goes along so that rtredirect can compare it with the gateway in use. A route
	// returned in rt carries a reference, released below.
	const int error = rtredirect(sintosa(&dst), sintosa(&gw), nullptr,
	    RTF_GATEWAY | RTF_HOST, sintosa(&src), &rt);
	if (rt != nullptr && icmp_redirtimeout != 0 && icmp_redirect_timeout_q != nullptr) {
		const int e = rt_timer_add(rt, icmp_redirect_timeout, icmp_redirect_timeout_q);
		if (e != 0)
			log(LOG_ERR, "ICMP:  redirect failed to register timeout for route to %x, "
			    "code %d\n", icp->icmp_ip.ip_dst.s_addr, e);
	}
	if (rt != nullptr)
		rtfree(rt);
	(void)error;
	pfctlinput(PRC_REDIRECT_HOST, sintosa(&dst));
	if (key_sa_routechange != nullptr)
		key_sa_routechange(sintosa(&dst));
}

} // namespace

// Nonzero means that the error is to be suppressed. The arguments are ignored: with the limit at
// 100, the 101st error within a second is refused, whoever it is for.
int
icmp_ratelimit(const struct in_addr *, int, int)
{
	return !ppsratecheck(&icmperrppslim_last, &icmperrpps_count, icmperrppslim);
}

// One hour and 250 ms past midnight gives 3600 * 1000 + 250 = 3600250; the largest value,
// 86399999, fits 32 bits.
uint32_t
iptime(void)
{
	struct timeval tv;
	microtime(&tv);
	return htonl((uint32_t)((tv.tv_sec % 86400) * 1000 + tv.tv_usec / 1000));
}

// Down from 1500 gives 1492, down from 1492 gives 1006, and up from either gives 2002. The
// argument must not be negative, or the table's closing 0 would not stop the search.
int
ip_next_mtu(int mtu, int dir)
{
	int i;
	for (i = 0; i < (int)(sizeof(mtu_table) / sizeof(mtu_table[0])); i++)
		if (mtu >= mtu_table[i])
			break;
	if (dir < 0) {
		if (i == 0)
			return 0;
		return mtu_table[i - 1];
	}
	if (mtu_table[i] == 0)
		return 0;
	// An exact match goes one entry further; otherwise a guess from a plateau-sized datagram would
	// give the same size again.
	if (mtu == mtu_table[i]) {
		if (mtu_table[i + 1] == 0)
			return 0;
		return mtu_table[i + 1];
	}
	return mtu_table[i];
}

// Registering a function twice has no effect. The newest callback runs first, and running out of
// memory panics.
void
icmp_mtudisc_callback_register(void (*func)(struct in_addr))
{
	for (struct mtudisc_cb *c = icmp_mtudisc_callbacks; c != nullptr; c = c->next)
		if (c->func == func)
			return;
	struct mtudisc_cb *c =
	    (struct mtudisc_cb *)malloc(sizeof(*c), M_PCB, M_NOWAIT);
	if (c == nullptr)
		panic("icmp_mtudisc_callback_register");
	c->func = func;
	c->next = icmp_mtudisc_callbacks;
	icmp_mtudisc_callbacks = c;
}

// Finds or makes a host route for the quoted destination, arms its expiry, lowers its MTU and then
// runs the callbacks, even if the MTU stayed as it was. When the route or the timer cannot be had,
// it returns without running them. The quoted IP header must be contiguous and already checked.
void
icmp_mtudisc(struct icmp *icp, struct in_addr faddr)
{
	struct sockaddr_in dst;
	sockaddr_in_init(&dst, &icp->icmp_ip.ip_dst, 0);
	struct rtentry *rt = rtalloc1(sintosa(&dst), 1);
	if (rt == nullptr)
		return;
	// The MTU belongs to the path to one host, so a network route is not changed itself: a dynamic
	// host route through the same gateway is added and starts with a copy of its metrics.
	if (!(rt->rt_flags & RTF_HOST)) {
		struct rtentry *nrt = nullptr;
		const int error = rtrequest(RTM_ADD, sintosa(&dst), rt->rt_gateway, nullptr,
		    RTF_GATEWAY | RTF_HOST | RTF_DYNAMIC, &nrt);
		if (error != 0 || nrt == nullptr) {
			rtfree(rt);
			return;
		}
		nrt->rt_rmx = rt->rt_rmx;
		rtfree(rt);
		rt = nrt;
	}
	// The expiry is armed before the MTU is touched: a lowered MTU without a timer would stay low
	// after the path improves.
	if (ip_mtudisc_timeout_q == nullptr ||
	    rt_timer_add(rt, icmp_mtudisc_timeout, ip_mtudisc_timeout_q) != 0) {
		rtfree(rt);
		return;
	}
	int mtu = ntohs(icp->icmp_nextmtu);
	if (mtu == 0) {
		// An older router: guess from the quoted datagram, one step down.
		mtu = ntohs(icp->icmp_ip.ip_len);
		// Some routers quote the length with the header counted twice. With a route MTU of 1500
		// and a quoted 1520, 20 bytes come off, and the step down from 1500 is 1492.
		if (rt->rt_rmx.rmx_mtu != 0 && (u_long)mtu > rt->rt_rmx.rmx_mtu)
			mtu -= ip_hl(&icp->icmp_ip) << 2;
		if (mtu == 0)
			mtu = rt->rt_rmx.rmx_mtu != 0 ? (int)rt->rt_rmx.rmx_mtu :
			    rt->rt_ifp != nullptr ? (int)rt->rt_ifp->if_mtu : 0;
		mtu = ip_next_mtu(mtu, 1);
	}
	if (!(rt->rt_rmx.rmx_locks & RTV_MTU)) {
		const int ifmtu = rt->rt_ifp != nullptr ? (int)rt->rt_ifp->if_mtu : 0;
		// An implausible size is not taken over; the MTU is locked instead, which ends its
		// lowering on this route. A guess from a 296-byte datagram gives 68 and ends here.
		if (mtu < 296 || mtu > ifmtu) {
			rt->rt_rmx.rmx_locks |= RTV_MTU;
		} else if (rt->rt_rmx.rmx_mtu == 0 || (u_long)mtu < rt->rt_rmx.rmx_mtu) {
			rt->rt_rmx.rmx_mtu = (u_long)mtu;
			icmp_statinc(ICMP_STAT_PMTUCHG);
		}
	}
	rtfree(rt);
	for (struct mtudisc_cb *c = icmp_mtudisc_callbacks; c != nullptr; c = c->next)
		(*c->func)(faddr);
}

uint64_t
icmp_stat_get(u_int i)
{
	return i < ICMP_NSTATS ? icmpstat[i] : 0;
}

void
icmp_init(void)
{
	icmp_sysctl_setup();
	if (icmp_redirtimeout != 0 && icmp_redirect_timeout_q == nullptr)
		icmp_redirect_timeout_q = rt_timer_queue_create((u_int)icmp_redirtimeout);
	if (ip_mtudisc_timeout_q == nullptr)
		ip_mtudisc_timeout_q = rt_timer_queue_create((u_int)ip_mtudisc_timeout);
}

// Builds a new packet from a 20-byte IP header, an 8-byte ICMP header and the quoted start of n,
// and passes it to icmp_reflect, which turns the addresses round. n is consumed whether or not an
// error goes out. dest matters for a redirect and destmtu for fragmentation needed. The IP header
// of n must be contiguous and in network order.
void
icmp_error(struct mbuf *n, int type, int code, uint32_t dest, int destmtu)
{
	struct ip *oip = mtod(n, struct ip *);
	const int oiphlen = ip_hl(oip) << 2;
	if (type != ICMP_REDIRECT)
		icmp_statinc(ICMP_STAT_ERROR);
	// Never about a packet the security layer decrypted, a fragment other
	// than the first, a broadcast, or an ICMP error.
	if (n->m_flags & M_DECRYPTED)
		goto freeit;
	if (ntohs(oip->ip_off) & (IP_OFFMASK | IP_RF))
		goto freeit;
	if (oip->ip_p == IPPROTO_ICMP && type != ICMP_REDIRECT &&
	    n->m_len >= oiphlen + ICMP_MINLEN &&
	    !icmp_is_info_type(((struct icmp *)((char *)oip + oiphlen))->icmp_type)) {
		icmp_statinc(ICMP_STAT_OLDICMP);
		goto freeit;
	}
	if (n->m_flags & (M_BCAST | M_MCAST))
		goto freeit;
	// Asked after the other tests, so that packets dropped by them do not use up the budget.
	if (icmp_ratelimit(&oip->ip_src, type, code))
		goto freeit;
	{
		// A 1500-byte datagram with a plain header and the default of 8 gives 20 + 8 = 28 bytes
		// quoted and 56 in total.
		int icmplen = ntohs(oip->ip_len);
		if (icmplen > oiphlen + icmpreturndatabytes)
			icmplen = oiphlen + icmpreturndatabytes;
		// n may be the short copy made by ip_forward, whose ip_len still names the full datagram;
		// m_copydata must not run past its end.
		if (icmplen > n->m_pkthdr.len)
			icmplen = n->m_pkthdr.len;
		if (icmplen > 2040)
			icmplen = 2040;
		if (icmplen < oiphlen)
			goto freeit;
		const int total = (int)sizeof(struct ip) + ICMP_MINLEN + icmplen;
		struct mbuf *m = m_gethdr(M_DONTWAIT, MT_HEADER);
		if (m == nullptr)
			goto freeit;
		if (total > MHLEN && m_clget(m, M_DONTWAIT) == nullptr) {
			m_freem(m);
			goto freeit;
		}
		if (type > ICMP_MAXTYPE)
			panic("icmp_error");
		m->m_len = total;
		m->m_pkthdr.len = total;
		struct ip *nip = mtod(m, struct ip *);
		struct icmp *icp = (struct icmp *)(nip + 1);
		memset(nip, 0, sizeof(*nip) + ICMP_MINLEN);
		// The histogram has 40 slots, for types 0 to 39, while type 40 passes the test above.
		if (type < 40)
			icmp_statinc(ICMP_STAT_OUTHIST + (u_int)type);
		icp->icmp_type = (uint8_t)type;
		icp->icmp_code = (uint8_t)code;
		// For a parameter problem the caller's code is the offset of the bad byte: 21 from
		// ip_dooptions becomes pointer 21 with code 0.
		if (type == ICMP_REDIRECT)
			icp->icmp_gwaddr.s_addr = dest;
		else if (type == ICMP_PARAMPROB)
			icp->icmp_pptr = (uint8_t)code, icp->icmp_code = 0;
		else if (type == ICMP_UNREACH && code == ICMP_UNREACH_NEEDFRAG && destmtu)
			icp->icmp_nextmtu = htons((uint16_t)destmtu);
		m_copydata(n, 0, icmplen, (char *)icp + ICMP_MINLEN);
		nip->ip_vhl = (IPVERSION << 4) | 5;
		nip->ip_p = IPPROTO_ICMP;
		nip->ip_tos = 0;
		nip->ip_len = htons((uint16_t)total);
		nip->ip_src = oip->ip_src;
		nip->ip_dst = oip->ip_dst;
		m->m_pkthdr.rcvif = n->m_pkthdr.rcvif;
		// The packet filter's state goes with the error it caused.
		struct m_tag *mtag = m_tag_find(n, PACKET_TAG_PF, nullptr);
		if (mtag != nullptr) {
			// A tag sits on one packet's list at a time, so it leaves n before it joins m.
			m_tag_unlink(n, mtag);
			m_tag_prepend(m, mtag);
		}
		m_freem(n);
		icmp_reflect(m);
		return;
	}
freeit:
	m_freem(n);
}

// Turns m round in place and sends it, consuming it in all cases. The old source becomes the
// destination. The new source is the first found of: the address the datagram was sent to, the
// interface address whose broadcast it used, the routing choice if it is on the receiving
// interface, that interface's first address, and the first address off loopback.
void
icmp_reflect(struct mbuf *m)
{
	struct ip *ip = mtod(m, struct ip *);
	const uint32_t src = ntohl(ip->ip_src.s_addr);
	// A source that cannot serve as a destination, such as a multicast address, gets no answer;
	// loopback addresses are let through for local traffic.
	if (!in_canforward(ip->ip_src) && (src >> 24) != IN_LOOPBACKNET) {
		m_freem(m);
		return;
	}
	const struct in_addr t = ip->ip_dst;
	ip->ip_dst = ip->ip_src;
	struct ifnet *rcvif = m->m_pkthdr.rcvif;
	// Reply from the address the datagram was sent to when it is ours.
	struct in_ifaddr *ia = in_findaddr(t);
	if (ia == nullptr && rcvif != nullptr && (rcvif->if_flags & IFF_BROADCAST)) {
		struct ifaddr *ifa;
		TAILQ_FOREACH(ifa, &rcvif->if_addrlist, ifa_list) {
			if (ifa->ifa_addr->sa_family != AF_INET)
				continue;
			if (ifatoia(ifa)->ia_broadaddr.sin_addr.s_addr == t.s_addr) {
				ia = ifatoia(ifa);
				break;
			}
		}
	}
	if (ia == nullptr && rcvif != nullptr) {
		struct route_cache ro;
		memset(&ro, 0, sizeof(ro));
		struct sockaddr_in d;
		sockaddr_in_init(&d, &ip->ip_dst, 0);
		int error = 0;
		// Source selection may settle on another interface's address; it is used only when rcvif
		// has it too.
		struct in_ifaddr *sel = in_selectsrc(&d, &ro, 0, nullptr, &error);
		if (sel != nullptr)
			ia = in_find_on_ifp(rcvif, sel->ia_addr.sin_addr.s_addr);
		rtcache_free(&ro);
	}
	if (ia == nullptr && rcvif != nullptr)
		ia = in_ifp_first(rcvif);
	if (ia == nullptr) {
		struct in_ifaddr *x;
		TAILQ_FOREACH(x, &in_ifaddrhead, ia_list)
			if (x->ia_ifp != nullptr && !(x->ia_ifp->if_flags & IFF_LOOPBACK)) {
				ia = x;
				break;
			}
	}
	if (ia == nullptr) {
		m_freem(m);
		return;
	}
	ip->ip_src = ia->ia_addr.sin_addr;
	ip->ip_ttl = MAXTTL;

	struct mbuf *opts = nullptr;
	// Errors built by icmp_error have a 20-byte header and skip this; it serves replies to
	// requests that carried options.
	const int hlen = ip_hl(ip) << 2;
	if (hlen > (int)sizeof(struct ip)) {
		// The reply's options: the reversed source route (or an empty
		// first hop), then the received record-route, timestamp and
		// security options.
		opts = ip_srcroute();
		if (opts == nullptr && (opts = m_get(M_DONTWAIT, MT_HEADER)) != nullptr) {
			opts->m_len = 4;
			memset(mtod(opts, void *), 0, 4);
		}
		if (opts != nullptr) {
			const uint8_t *cp = (const uint8_t *)(ip + 1);
			int cnt = hlen - (int)sizeof(struct ip);
			for (int optlen; cnt > 0; cnt -= optlen, cp += optlen) {
				const uint8_t opt = cp[IPOPT_OPTVAL];
				if (opt == IPOPT_EOL)
					break;
				if (opt == IPOPT_NOP) {
					optlen = 1;
					continue;
				}
				if (cnt < IPOPT_OLEN + 1)
					break;
				optlen = cp[IPOPT_OLEN];
				if (optlen < IPOPT_OLEN + 1 || optlen > cnt)
					break;
				if ((opt == IPOPT_RR || opt == IPOPT_TS || opt == IPOPT_SECURITY) &&
				    opts->m_len + optlen <= MLEN) {
					memcpy(mtod(opts, uint8_t *) + opts->m_len, cp, (size_t)optlen);
					opts->m_len += optlen;
				}
			}
			// The IP header length counts words: a 7-byte record route brings m_len to 11, and one
			// EOL makes it 12.
			while ((opts->m_len - 4) & 3)
				mtod(opts, uint8_t *)[opts->m_len++] = IPOPT_EOL;
			if (opts->m_len == 4) {
				m_free(opts);
				opts = nullptr;
			}
		}
		// The message itself goes without options.
		const int olen = hlen - (int)sizeof(struct ip);
		// Closes the gap within the first mbuf; later mbufs of the chain need no move. A 28-byte
		// header gives an olen of 8.
		memmove((char *)ip + sizeof(struct ip), (char *)ip + hlen,
		    (size_t)(m->m_len - hlen));
		m->m_len -= olen;
		m->m_pkthdr.len -= olen;
		ip->ip_len = htons((uint16_t)(ntohs(ip->ip_len) - olen));
		ip->ip_vhl = (IPVERSION << 4) | 5;
	}
	m_tag_delete_nonpersistent(m);
	// Left over from the request, these flags would mark the reply as a link-level broadcast or
	// multicast.
	m->m_flags &= ~(M_BCAST | M_MCAST);
	// The receive results of the interface would be taken for checksum requests on output.
	m->m_pkthdr.csum_flags = 0;
	icmp_send(m, opts);
	if (opts != nullptr)
		m_free(opts);
}

// Called through pr_input with the header length and protocol as int varargs, and consumes m.
// After the length and checksum tests, an error goes at deliver to the control input of the quoted
// protocol and then to raw sockets. A request that can be answered is rewritten in place and
// reflected, and raw sockets get a copy. Other messages, redirects included once applied, go on to
// raw sockets.
void
icmp_input(struct mbuf *m, ...)
{
	va_list ap;
	va_start(ap, m);
	const int hlen = va_arg(ap, int);
	const int proto = va_arg(ap, int);
	va_end(ap);
	struct ip *ip = mtod(m, struct ip *);
	const int icmplen = ntohs(ip->ip_len) - hlen;
	if (icmplen < ICMP_MINLEN) {
		icmp_statinc(ICMP_STAT_TOOSHORT);
		m_freem(m);
		return;
	}
	// With a 20-byte IP header this makes up to 56 bytes contiguous, enough to read a quoted
	// header without options.
	const int i = hlen + (icmplen < ICMP_ADVLENMIN ? icmplen : ICMP_ADVLENMIN);
	// Replies are written in place: a first mbuf on shared or read-only
	// storage is copied out (pulling up always gives a plain mbuf).
	if ((m->m_len < i || M_READONLY(m)) && (m = m_pullup(m, i)) == nullptr) {
		icmp_statinc(ICMP_STAT_TOOSHORT);
		return;
	}
	ip = mtod(m, struct ip *);
	if (in4_cksum(m, 0, hlen, icmplen) != 0) {
		icmp_statinc(ICMP_STAT_CHECKSUM);
		m_freem(m);
		return;
	}
	struct icmp *icp = (struct icmp *)((char *)ip + hlen);
	const int type = icp->icmp_type;
	// Types 40 and above reach raw sockets only, counted nowhere.
	if (type >= 40)
		goto raw;
	icmp_statinc(ICMP_STAT_INHIST + (u_int)type);
	{
	// Raw sockets see a request as it came, before it is turned round.
	struct mbuf *copy = nullptr;
	// The duplicate has storage of its own because the reply is written into m. If it cannot be
	// made, the reply still goes out and raw sockets miss the request.
	if (type == ICMP_ECHO || type == ICMP_TSTAMP || type == ICMP_MASKREQ)
		copy = m_dup(m, 0, m->m_pkthdr.len, M_DONTWAIT);
	const int code = icp->icmp_code;
	int cmd = 0;
	switch (type) {
	case ICMP_UNREACH:
		if (code > 15) {
			icmp_statinc(ICMP_STAT_BADCODE);
			goto raw_in;
		}
		// Codes 1, 7, 8, 10 and 12 to 15 fall to the default and count as host unreachable.
		switch (code) {
		case 0: case 6: case 9: case 11: cmd = PRC_UNREACH_NET; break;
		case 2: cmd = PRC_UNREACH_PROTOCOL; break;
		case 3: cmd = PRC_UNREACH_PORT; break;
		case 4: cmd = PRC_MSGSIZE; break;
		case 5: cmd = PRC_UNREACH_SRCFAIL; break;
		default: cmd = PRC_UNREACH_HOST; break;
		}
		goto deliver;
	case ICMP_SOURCEQUENCH:
		if (code != 0) {
			icmp_statinc(ICMP_STAT_BADCODE);
			goto raw_in;
		}
		cmd = PRC_QUENCH;
		goto deliver;
	case ICMP_TIMXCEED:
		if (code > 1) {
			icmp_statinc(ICMP_STAT_BADCODE);
			goto raw_in;
		}
		cmd = PRC_TIMXCEED_INTRANS + code;
		goto deliver;
	case ICMP_PARAMPROB:
		if (code > 1) {
			icmp_statinc(ICMP_STAT_BADCODE);
			goto raw_in;
		}
		cmd = PRC_PARAMPROB;
		goto deliver;
	case ICMP_ECHO:
		if (!icmpbmcastecho && (m->m_flags & (M_MCAST | M_BCAST))) {
			icmp_statinc(ICMP_STAT_BMCASTECHO);
			goto raw_in;
		}
		// The type is changed after the last test, so a request refused above reaches raw sockets
		// unaltered.
		icp->icmp_type = ICMP_ECHOREPLY;
		goto reflect;
	case ICMP_TSTAMP:
		if (icmplen < ICMP_TSLEN) {
			icmp_statinc(ICMP_STAT_BADLEN);
			goto raw_in;
		}
		if (!icmpbmcastecho && (m->m_flags & (M_MCAST | M_BCAST))) {
			icmp_statinc(ICMP_STAT_BMCASTTSTAMP);
			goto raw_in;
		}
		icp->icmp_type = ICMP_TSTAMPREPLY;
		icp->icmp_dun.id_ts.rtime = iptime();
		icp->icmp_dun.id_ts.ttime = icp->icmp_dun.id_ts.rtime;
		goto reflect;
	case ICMP_MASKREQ: {
		if (icmpmaskrepl == 0)
			goto raw_in;
		if (icmplen < ICMP_MASKLEN) {
			icmp_statinc(ICMP_STAT_BADLEN);
			goto raw_in;
		}
		struct ifnet *rcvif = m->m_pkthdr.rcvif;
		struct in_addr a = ip->ip_dst;
		// Such a destination does not tell which network is meant, so the interface address is
		// looked up by the sender instead.
		if (a.s_addr == INADDR_ANY || a.s_addr == INADDR_BROADCAST)
			a = ip->ip_src;
		struct sockaddr_in sa;
		sockaddr_in_init(&sa, &a, 0);
		struct ifaddr *ifa = rcvif != nullptr ? ifaof_ifpforaddr(sintosa(&sa), rcvif) : nullptr;
		if (ifa == nullptr)
			goto raw_in;
		struct in_ifaddr *ia = ifatoia(ifa);
		icp->icmp_type = ICMP_MASKREPLY;
		icp->icmp_dun.id_mask = ia->ia_sockmask.sin_addr.s_addr;
		// The asker has no address yet. icmp_reflect sends to ip_src, so the broadcast or peer
		// address is put there.
		if (ip->ip_src.s_addr == INADDR_ANY) {
			if (rcvif->if_flags & IFF_BROADCAST)
				ip->ip_src = ia->ia_broadaddr.sin_addr;
			else if (rcvif->if_flags & IFF_POINTOPOINT)
				ip->ip_src = ia->ia_dstaddr.sin_addr;
		}
		goto reflect;
	}
	case ICMP_REDIRECT:
		if (code > 3) {
			icmp_statinc(ICMP_STAT_BADCODE);
			goto raw_in;
		}
		if (icmp_rediraccept == 0) {
			m_freem(m);
			return;
		}
		// The 36-byte test comes first, since ip_hl of the quoted header may be read only once
		// that header is known to be there. A quoted header of 24 bytes asks for 8 + 8 + 24 = 40.
		if (icmplen < ICMP_ADVLENMIN || icmplen < ICMP_MINLEN + 8 + (ip_hl(&icp->icmp_ip) << 2) ||
		    ip_hl(&icp->icmp_ip) < 5) {
			icmp_statinc(ICMP_STAT_BADLEN);
			goto raw_in;
		}
		icmp_redirect(icp, ip->ip_src);
		goto raw_in;
	default:
		goto raw_in;
	}
deliver:
	{
		if (icmplen < ICMP_ADVLENMIN || icmplen < ICMP_MINLEN + 8 + (ip_hl(&icp->icmp_ip) << 2) ||
		    ip_hl(&icp->icmp_ip) < 5) {
			icmp_statinc(ICMP_STAT_BADLEN);
			m_freem(m);
			return;
		}
		// Only 36 bytes were made contiguous: a quoted header with
		// options puts the transport's ports beyond them.
		const int quoted = hlen + ICMP_MINLEN + (ip_hl(&icp->icmp_ip) << 2) + 8;
		if (m->m_len < quoted) {
			if ((m = m_pullup(m, quoted)) == nullptr) {
				icmp_statinc(ICMP_STAT_TOOSHORT);
				m_freem(copy);
				return;
			}
			ip = mtod(m, struct ip *);
			icp = (struct icmp *)((char *)ip + hlen);
		}
		if (IN_MULTICAST(ntohl(icp->icmp_ip.ip_dst.s_addr))) {
			icmp_statinc(ICMP_STAT_BADCODE);
			goto raw_in;
		}
		struct sockaddr_in sin;
		sockaddr_in_init(&sin, &icp->icmp_ip.ip_dst, 0);
		// Protocol numbers without an entry of their own map to the raw one. The handler gets a
		// pointer into m and must not free it, since raw sockets are given m next.
		auto ctl = inetsw[ip_protox[icp->icmp_ip.ip_p]].pr_ctlinput;
		if (ctl != nullptr)
			(*ctl)(cmd, sintosa(&sin), &icp->icmp_ip);
		goto raw_in;
	}
reflect:
	{
		icmp_statinc(ICMP_STAT_REFLECT);
		icmp_statinc(ICMP_STAT_OUTHIST + icp->icmp_type);
		// Replies to a broadcast come from our own address.
		if (m->m_flags & (M_MCAST | M_BCAST)) {
			struct in_ifaddr *ia = m->m_pkthdr.rcvif ? in_ifp_first(m->m_pkthdr.rcvif) : nullptr;
			if (ia != nullptr)
				ip->ip_dst = ia->ia_addr.sin_addr;
		}
		// m is gone after this call, and ip and icp with it.
		icmp_reflect(m);
		if (copy != nullptr)
			rip_input(copy, hlen, proto);
		return;
	}
raw_in:
	// m itself is still unaltered on this path, so the duplicate is not needed.
	m_freem(copy);
	}
raw:
	rip_input(m, hlen, proto);
}
