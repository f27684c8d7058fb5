// ICMPv6: input with its checksum and statistics, echo replies,
// neighbour discovery messages to their handlers, delivery to raw
// sockets, errors quoting the offending packet under a rate limit, and
// the net.inet6.icmp6 tree.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"
#include "sys/sysctl.h"
#include "sys/time.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/ip6_var.h"
#include "netinet6/icmp6.h"
#include "netinet6/scope6_var.h"
#include "netinet6/nd6.h"

int icmp6_nodeinfo = 1;
int icmp6errppslim = 100;
int icmp6_rediraccept = 1;
int icmp6_redirtimeout = 600;
int icmp6_mtudisc_hiwat = 1280;
int icmp6_mtudisc_lowat = 256;

namespace {

uint64_t icmp6stat[ICMP6_NSTATS];
time_t icmp6errppslim_last;
int icmp6errpps_count;

// At most icmp6errppslim errors in any one second (0: none, negative: no
// limit).
bool
icmp6_ratelimit()
{
	if (icmp6errppslim < 0)
		return false;
	if (icmp6errppslim == 0)
		return true;
	const time_t now = time_uptime;
	if (now != icmp6errppslim_last) {
		icmp6errppslim_last = now;
		icmp6errpps_count = 0;
	}
	if (icmp6errpps_count >= icmp6errppslim)
		return true;
	icmp6errpps_count++;
	return false;
}

int
sysctl_icmp6_stats(SYSCTLFN_ARGS)
{
	if (newp != nullptr)
		return EPERM;
	struct sysctlnode node = *rnode;
	node.sysctl_data = icmp6stat;
	node.sysctl_size = sizeof(icmp6stat);
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}

void
icmp6_sysctl_setup(void)
{
	enum { NET = 4, INET6 = 24, ICMP6 = 58 };
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "net", nullptr,
	    nullptr, 0, nullptr, 0, NET, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "inet6",
	    nullptr, nullptr, 0, nullptr, 0, NET, INET6, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "icmp6",
	    nullptr, nullptr, 0, nullptr, 0, NET, INET6, ICMP6, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT, "stats",
	    nullptr, sysctl_icmp6_stats, 0, nullptr, 0, NET, INET6, ICMP6, 1, CTL_EOL);
	static const struct {
		const char *name;
		int num;
		int *var;
	} ints[] = {
		{"rediraccept", 2, &icmp6_rediraccept}, {"redirtimeout", 3, &icmp6_redirtimeout},
		{"nd6_prune", 6, &nd6_prune}, {"nd6_delay", 8, &nd6_delay},
		{"nd6_umaxtries", 9, &nd6_umaxtries}, {"nd6_mmaxtries", 10, &nd6_mmaxtries},
		{"nd6_useloopback", 11, &nd6_useloopback}, {"nodeinfo", 13, &icmp6_nodeinfo},
		{"errppslimit", 14, &icmp6errppslim}, {"nd6_maxnudhint", 15, &nd6_maxnudhint},
		{"mtudisc_hiwat", 16, &icmp6_mtudisc_hiwat}, {"mtudisc_lowat", 17, &icmp6_mtudisc_lowat},
		{"nd6_debug", 18, &nd6_debug}, {"maxqueuelen", 24, &nd6_maxqueuelen},
	};
	for (const auto &t : ints)
		sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
		    CTLTYPE_INT, t.name, nullptr, nullptr, 0, t.var, 0, NET, INET6, ICMP6, t.num, CTL_EOL);
}

void
icmp6_reflect(struct mbuf *m, int off)
{
	struct ip6_hdr *ip6 = mtod(m, struct ip6_hdr *);
	const struct in6_addr t = ip6->ip6_dst;
	ip6->ip6_dst = ip6->ip6_src;
	// A reply to a multicast request comes from an address of the interface.
	if (in6_is_multicast(&t) || in6_ifawithaddr(&t) == nullptr) {
		struct in6_ifaddr *ia = m->m_pkthdr.rcvif != nullptr ?
		    in6_ifafirst(m->m_pkthdr.rcvif) : nullptr;
		if (ia == nullptr) {
			m_freem(m);
			return;
		}
		ip6->ip6_src = ia->ia_addr.sin6_addr;
	} else
		ip6->ip6_src = t;
	ip6->ip6_flow = htonl(IPV6_VERSION << 24);
	ip6->ip6_nxt = IPPROTO_ICMPV6;
	ip6->ip6_hlim = (uint8_t)ip6_defhlim;
	struct icmp6_hdr *icp = (struct icmp6_hdr *)(mtod(m, char *) + off);
	icp->icmp6_cksum = 0;
	icp->icmp6_cksum = (uint16_t)in6_cksum(m, IPPROTO_ICMPV6, (uint32_t)off,
	    (uint32_t)(m->m_pkthdr.len - off));
	m->m_flags &= ~(M_BCAST | M_MCAST);
	m->m_pkthdr.rcvif = nullptr;
	ip6_output(m, nullptr, nullptr, 0, nullptr, nullptr, nullptr);
}

} // namespace

void
icmp6_statinc(u_int i)
{
	if (i < ICMP6_NSTATS)
		icmp6stat[i]++;
}

uint64_t
icmp6_stat_get(u_int i)
{
	return i < ICMP6_NSTATS ? icmp6stat[i] : 0;
}

void
icmp6_ifstat_inc(struct ifnet *ifp, u_int i)
{
	if (ifp == nullptr || i >= ICMP6_IFSTAT_NSTATS)
		return;
	struct in6_ifextra *x = (struct in6_ifextra *)ifp->if_afdata[AF_INET6];
	if (x != nullptr)
		x->icmp6_ifstat[i]++;
}

void
icmp6_init(void)
{
	icmp6_sysctl_setup();
	nd6_init();
}

int
icmp6_ctloutput(int op, struct socket *so, struct sockopt *sopt)
{
	return rip6_ctloutput(op, so, sopt);
}

int
icmp6_input(struct mbuf **mp, int *offp, int proto)
{
	struct mbuf *m = *mp;
	const int off = *offp;
	const int icmp6len = m->m_pkthdr.len - off;
	struct ifnet *rcvif = m->m_pkthdr.rcvif;
	icmp6_ifstat_inc(rcvif, ICMP6_IFSTAT_INMSG);
	if (icmp6len < (int)sizeof(struct icmp6_hdr)) {
		icmp6_statinc(ICMP6_STAT_TOOSHORT);
		icmp6_ifstat_inc(rcvif, ICMP6_IFSTAT_INERROR);
		m_freem(m);
		return IPPROTO_DONE;
	}
	if (m->m_len < off + (int)sizeof(struct icmp6_hdr) &&
	    (m = m_pullup(m, off + (int)sizeof(struct icmp6_hdr))) == nullptr) {
		icmp6_statinc(ICMP6_STAT_TOOSHORT);
		return IPPROTO_DONE;
	}
	if (in6_cksum(m, IPPROTO_ICMPV6, (uint32_t)off, (uint32_t)icmp6len) != 0) {
		icmp6_statinc(ICMP6_STAT_CHECKSUM);
		icmp6_ifstat_inc(rcvif, ICMP6_IFSTAT_INERROR);
		m_freem(m);
		return IPPROTO_DONE;
	}
	const struct icmp6_hdr *icp = (const struct icmp6_hdr *)(mtod(m, char *) + off);
	const int type = icp->icmp6_type, code = icp->icmp6_code;
	icmp6_statinc(ICMP6_STAT_INHIST + (u_int)type);
	switch (type) {
	case ICMP6_ECHO_REQUEST:
		icmp6_ifstat_inc(rcvif, ICMP6_IFSTAT_INECHO);
		if (code != 0)
			icmp6_statinc(ICMP6_STAT_BADCODE);
		break;
	case ND_NEIGHBOR_SOLICIT:
	case ND_NEIGHBOR_ADVERT: {
		icmp6_ifstat_inc(rcvif, type == ND_NEIGHBOR_SOLICIT ? ICMP6_IFSTAT_INNS :
		    ICMP6_IFSTAT_INNA);
		if (code != 0) {
			icmp6_statinc(ICMP6_STAT_BADCODE);
			break;
		}
		if (icmp6len < (int)sizeof(struct nd_neighbor_solicit)) {
			icmp6_statinc(ICMP6_STAT_TOOSHORT);
			break;
		}
		// The handlers consume their copy; raw sockets see the original.
		struct mbuf *n = m_dup(m, 0, M_COPYALL, M_DONTWAIT);
		if (n != nullptr) {
			if (type == ND_NEIGHBOR_SOLICIT)
				nd6_ns_input(n, off, icmp6len);
			else
				nd6_na_input(n, off, icmp6len);
		}
		break;
	}
	case ICMP6_PACKET_TOO_BIG:
		icmp6_ifstat_inc(rcvif, ICMP6_IFSTAT_INPKTTOOBIG);
		if (code != 0) {
			icmp6_statinc(ICMP6_STAT_BADCODE);
			break;
		}
		if (icmp6len >= (int)sizeof(struct icmp6_hdr) + (int)sizeof(struct ip6_hdr)) {
			// The quoted packet's destination, in this node's zones.
			struct in6_addr d;
			m_copydata(m, off + 8 + 24, 16, &d);
			if (in6_setscope(&d, rcvif, nullptr) == 0)
				icmp6_mtudisc_update(&d, ntohl(icp->icmp6_mtu), 1);
		}
		break;
	case ND_REDIRECT: {
		icmp6_ifstat_inc(rcvif, ICMP6_IFSTAT_INREDIRECT);
		if (code != 0) {
			icmp6_statinc(ICMP6_STAT_BADCODE);
			break;
		}
		struct mbuf *n = m_dup(m, 0, M_COPYALL, M_DONTWAIT);
		if (n != nullptr)
			icmp6_redirect_input(n, off);
		break;
	}
	case 130:
	case 131: {
		icmp6_ifstat_inc(rcvif, type == 130 ? ICMP6_IFSTAT_INMLDQUERY : ICMP6_IFSTAT_INMLDREPORT);
		struct mbuf *n = m_dup(m, 0, M_COPYALL, M_DONTWAIT);
		if (n != nullptr)
			mld_input(n, off);
		break;
	}
	case ND_ROUTER_ADVERT: {
		icmp6_ifstat_inc(rcvif, ICMP6_IFSTAT_INRA);
		if (code != 0) {
			icmp6_statinc(ICMP6_STAT_BADCODE);
			break;
		}
		struct mbuf *n = m_dup(m, 0, M_COPYALL, M_DONTWAIT);
		if (n != nullptr)
			nd6_ra_input(n, off, icmp6len);
		break;
	}
	default:
		break;
	}
	if (icp->icmp6_type == ICMP6_ECHO_REQUEST && icp->icmp6_code == 0) {
		struct mbuf *n = m_dup(m, 0, M_COPYALL, M_DONTWAIT);
		if (n != nullptr && n->m_len < off + (int)sizeof(struct icmp6_hdr))
			n = m_pullup(n, off + (int)sizeof(struct icmp6_hdr));
		if (n != nullptr) {
			struct icmp6_hdr *r = (struct icmp6_hdr *)(mtod(n, char *) + off);
			r->icmp6_type = ICMP6_ECHO_REPLY;
			r->icmp6_code = 0;
			icmp6_statinc(ICMP6_STAT_REFLECT);
			icmp6_statinc(ICMP6_STAT_OUTHIST + (u_int)ICMP6_ECHO_REPLY);
			icmp6_ifstat_inc(rcvif, ICMP6_IFSTAT_OUTMSG);
			icmp6_ifstat_inc(rcvif, ICMP6_IFSTAT_OUTECHOREPLY);
			icmp6_reflect(n, off);
		}
	}
	*mp = m;
	return rip6_input(mp, offp, proto);
}

// An error about a packet that has not been through input: its addresses
// take the zone of the interface first.
void
icmp6_error2(struct mbuf *m, int type, int code, int param, struct ifnet *ifp)
{
	if (ifp == nullptr) {
		m_freem(m);
		return;
	}
	if (m->m_len < (int)sizeof(struct ip6_hdr) &&
	    (m = m_pullup(m, sizeof(struct ip6_hdr))) == nullptr)
		return;
	struct ip6_hdr *ip6 = mtod(m, struct ip6_hdr *);
	if (in6_setscope(&ip6->ip6_src, ifp, nullptr) != 0 ||
	    in6_setscope(&ip6->ip6_dst, ifp, nullptr) != 0) {
		m_freem(m);
		return;
	}
	icmp6_error(m, type, code, param);
}

void
icmp6_error(struct mbuf *m, int type, int code, int param)
{
	icmp6_statinc(ICMP6_STAT_ERROR);
	{
		u_int kind = 533;
		if (type == ICMP6_DST_UNREACH && code <= 4)
			kind = 521 + (u_int)code;
		else if (type == ICMP6_PACKET_TOO_BIG)
			kind = 526;
		else if (type == ICMP6_TIME_EXCEEDED && code <= 1)
			kind = 527 + (u_int)code;
		else if (type == ICMP6_PARAM_PROB && code <= 2)
			kind = 529 + (u_int)code;
		icmp6_statinc(kind);
	}
	if (m->m_len < (int)sizeof(struct ip6_hdr) &&
	    (m = m_pullup(m, sizeof(struct ip6_hdr))) == nullptr)
		return;
	const struct ip6_hdr *oip6 = mtod(m, const struct ip6_hdr *);
	// No error about a multicast destination unless the message is Packet
	// Too Big or an unrecognised option the sender asked to hear about,
	// and none about an unspecified or multicast source.
	if (((m->m_flags & (M_BCAST | M_MCAST)) || in6_is_multicast(&oip6->ip6_dst)) &&
	    type != ICMP6_PACKET_TOO_BIG &&
	    !(type == ICMP6_PARAM_PROB && code == ICMP6_PARAMPROB_OPTION)) {
		m_freem(m);
		return;
	}
	if (in6_is_unspecified(&oip6->ip6_src) || in6_is_multicast(&oip6->ip6_src)) {
		m_freem(m);
		return;
	}
	// Never an error about an ICMPv6 error.
	int nxt = -1;
	const int off = ip6_lasthdr(m, 0, IPPROTO_IPV6, &nxt);
	if (nxt == IPPROTO_ICMPV6 && off >= 0 && m->m_pkthdr.len >= off + 1) {
		uint8_t t;
		m_copydata(m, off, 1, &t);
		if (t < 128 || t == ND_REDIRECT) {
			icmp6_statinc(ICMP6_STAT_CANTERROR);
			m_freem(m);
			return;
		}
	}
	if (icmp6_ratelimit()) {
		icmp6_statinc(ICMP6_STAT_TOOFREQ);
		m_freem(m);
		return;
	}
	const int maxq = IPV6_MMTU - (int)sizeof(struct ip6_hdr) - (int)sizeof(struct icmp6_hdr);
	const int qlen = m->m_pkthdr.len < maxq ? m->m_pkthdr.len : maxq;
	struct mbuf *n = m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR);
	if (n == nullptr) {
		m_freem(m);
		return;
	}
	n->m_data = (char *)n->m_data + max_linkhdr;
	const int hl = (int)(sizeof(struct ip6_hdr) + sizeof(struct icmp6_hdr));
	if (hl + qlen > (int)M_TRAILINGSPACE(n)) {
		m_freem(n);
		m_freem(m);
		return;
	}
	struct ip6_hdr *ip6 = mtod(n, struct ip6_hdr *);
	memset(ip6, 0, sizeof(*ip6));
	ip6->ip6_flow = htonl(IPV6_VERSION << 24);
	ip6->ip6_nxt = IPPROTO_ICMPV6;
	ip6->ip6_dst = oip6->ip6_src;
	struct in6_ifaddr *ia = in6_ifawithaddr(&oip6->ip6_dst);
	if (ia != nullptr && (ia->ia6_flags & (IN6A_ANYCAST | IN6A_TENTATIVE | IN6A_DUPLICATED)))
		ia = nullptr;
	if (ia != nullptr)
		ip6->ip6_src = ia->ia_addr.sin6_addr;
	else {
		struct sockaddr_in6 to;
		sockaddr_in6_init(&to, &oip6->ip6_src, 0, 0, 0);
		if (in6_selectsrc(&to, nullptr, &ip6->ip6_src) != 0) {
			m_freem(n);
			m_freem(m);
			return;
		}
	}
	struct icmp6_hdr *icp = (struct icmp6_hdr *)(ip6 + 1);
	icp->icmp6_type = (uint8_t)type;
	icp->icmp6_code = (uint8_t)code;
	icp->icmp6_pptr = htonl((uint32_t)param);
	m_copydata(m, 0, qlen, (char *)(icp + 1));
	// The quoted header leaves without the kernel's zones.
	struct ip6_hdr *q = (struct ip6_hdr *)(icp + 1);
	in6_clearscope(&q->ip6_src);
	in6_clearscope(&q->ip6_dst);
	n->m_len = n->m_pkthdr.len = hl + qlen;
	n->m_pkthdr.rcvif = m->m_pkthdr.rcvif;
	m_freem(m);
	icmp6_statinc(ICMP6_STAT_OUTHIST + (u_int)type);
	{
		ip6->ip6_hlim = (uint8_t)ip6_defhlim;
		icp->icmp6_cksum = 0;
		icp->icmp6_cksum = (uint16_t)in6_cksum(n, IPPROTO_ICMPV6, sizeof(struct ip6_hdr),
		    (uint32_t)(n->m_pkthdr.len - (int)sizeof(struct ip6_hdr)));
		n->m_pkthdr.rcvif = nullptr;
		ip6_output(n, nullptr, nullptr, 0, nullptr, nullptr, nullptr);
	}
}
