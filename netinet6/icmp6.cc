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
#include "sys/protosw.h"
#include "sys/domain.h"
#include "sys/syslog.h"

// Receives ICMPv6 messages, builds and sends errors and echo replies, and publishes the protocol's
// counters and settings through sysctl. icmp6_input checks length and checksum, reports errors to
// the transport protocols through icmp6_notify_error, hands duplicates to the neighbour discovery
// and multicast listener handlers, and passes the message on to the raw sockets. Echo requests are
// answered through icmp6_reflect; icmp6_error filters and rate-limits errors before it quotes the
// offending packet. Both of these consume the mbuf they are given.
int icmp6_nodeinfo = 1;
int icmp6errppslim = 100;
int icmp6_rediraccept = 1;
int icmp6_redirtimeout = 600;
int icmp6_mtudisc_hiwat = 1280;
int icmp6_mtudisc_lowat = 256;

namespace {

// Single counters and two per-type histograms share this array: icmp6_input adds the message type
// to ICMP6_STAT_INHIST, and the code that sends adds it to ICMP6_STAT_OUTHIST.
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
	// The window is the current uptime second, not a sliding one: with a limit of 100, 100 errors
	// late in one second and 100 early in the next all pass. A refused call is not counted.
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
	// Works on a copy, so the shared tree node stays unchanged while sysctl_lookup copies the
	// array out.
	struct sysctlnode node = *rnode;
	node.sysctl_data = icmp6stat;
	node.sysctl_size = sizeof(icmp6stat);
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}

int
sysctl_icmp6_nd6(SYSCTLFN_ARGS)
{
	// These nodes are leaves, so further name components are refused. The node's own number, 19 or
	// 20, tells nd6_sysctl which list is wanted.
	if (namelen != 0)
		return EINVAL;
	return nd6_sysctl(rnode->sysctl_num, oldp, oldlenp, newp, newlen, l);
}

void
icmp6_sysctl_setup(void)
{
	// Numeric path of the subtree, 4.24.58. The parents are created before their children, since
	// sysctl_createv finds the parent by this path.
	enum { NET = 4, INET6 = 24, ICMP6 = 58 };
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "net", nullptr,
	    nullptr, 0, nullptr, 0, NET, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "inet6",
	    nullptr, nullptr, 0, nullptr, 0, NET, INET6, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "icmp6",
	    nullptr, nullptr, 0, nullptr, 0, NET, INET6, ICMP6, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT, "stats",
	    nullptr, sysctl_icmp6_stats, 0, nullptr, 0, NET, INET6, ICMP6, 1, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT, "nd6_drlist",
	    nullptr, sysctl_icmp6_nd6, 0, nullptr, 0, NET, INET6, ICMP6, 19, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT, "nd6_prlist",
	    nullptr, sysctl_icmp6_nd6, 0, nullptr, 0, NET, INET6, ICMP6, 20, CTL_EOL);
	// Gives each variable its name and fixed number below icmp6. No helper function is passed to
	// sysctl_createv, so a written value goes straight into the variable and its readers may meet
	// any int, negative ones included.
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

// Walks the quoted packet's header chain to the header the error is
// about and hands the event to that protocol's control input.
void
icmp6_notify_error(struct mbuf **mp, int off, int icmp6len, int cmd)
{
	struct mbuf *m = *mp;
	const int qoff = off + (int)sizeof(struct icmp6_hdr);
	// Needs the 8-byte ICMPv6 header and a quoted 40-byte IPv6 header, 48 bytes in all. The caller
	// still owns the packet after this return; it is lost only when *mp comes back null.
	if (icmp6len < (int)(sizeof(struct icmp6_hdr) + sizeof(struct ip6_hdr))) {
		icmp6_statinc(ICMP6_STAT_TOOSHORT);
		return;
	}
	if (m->m_len < qoff + (int)sizeof(struct ip6_hdr) &&
	    (m = m_pullup(m, qoff + (int)sizeof(struct ip6_hdr))) == nullptr) {
		*mp = nullptr;
		icmp6_statinc(ICMP6_STAT_TOOSHORT);
		return;
	}
	*mp = m;
	struct icmp6_hdr *icp = (struct icmp6_hdr *)(mtod(m, char *) + off);
	struct ip6_hdr *qip6 = (struct ip6_hdr *)(mtod(m, char *) + qoff);
	struct in6_addr finaldst = qip6->ip6_dst;
	int eoff = qoff + (int)sizeof(struct ip6_hdr);
	int nxt = qip6->ip6_nxt;
	// A pass that goes on moves eoff by at least 8, and eoff is checked against the packet length,
	// so the walk ends on a malformed chain too.
	for (bool more = true; more;) {
		uint8_t h[8];
		switch (nxt) {
		case IPPROTO_HOPOPTS:
		case IPPROTO_DSTOPTS:
		case IPPROTO_AH:
		case IPPROTO_ROUTING:
			if (m->m_pkthdr.len < eoff + 8) {
				icmp6_statinc(ICMP6_STAT_TOOSHORT);
				return;
			}
			m_copydata(m, eoff, 8, h);
			// An address takes two length units, hence the test for a nonzero even value. With
			// h[1] at 4 there are two addresses, and the last starts at eoff + 8 + 16.
			if (nxt == IPPROTO_ROUTING && h[2] == 0 && h[3] != 0 && h[1] != 0 &&
			    (h[1] & 1) == 0) {
				// Type 0 with segments left: its last address is the final one.
				const int last = eoff + 8 + 16 * (h[1] / 2 - 1);
				if (m->m_pkthdr.len < last + 16) {
					icmp6_statinc(ICMP6_STAT_TOOSHORT);
					return;
				}
				m_copydata(m, last, 16, &finaldst);
			}
			// AH counts 4-byte units less two, the others 8-byte units less one: a length of 4
			// means 24 bytes for AH, and 1 means 16 bytes for the rest.
			eoff += nxt == IPPROTO_AH ? (h[1] + 2) * 4 : (h[1] + 1) * 8;
			nxt = h[0];
			break;
		case IPPROTO_FRAGMENT:
			if (m->m_pkthdr.len < eoff + 8) {
				icmp6_statinc(ICMP6_STAT_TOOSHORT);
				return;
			}
			// The upper 13 bits of bytes 2 and 3 are the fragment offset. When it is nonzero nxt
			// stays IPPROTO_FRAGMENT, so the event goes to the protocol entry for that number and
			// not to a transport.
			m_copydata(m, eoff, 8, h);
			// Only a first fragment quotes the next header.
			if ((h[2] << 8 | h[3]) & 0xfff8) {
				more = false;
				break;
			}
			eoff += 8;
			nxt = h[0];
			break;
		default:
			more = false;
			break;
		}
	}
	struct ifnet *rcvif = m->m_pkthdr.rcvif;
	struct sockaddr_in6 dst, src;
	// The zones are set on copies, so the quoted header stays as it was received. fd holds the
	// routing header's last address where one was found, else the quoted destination.
	struct in6_addr fd = finaldst, sa = qip6->ip6_src;
	if (in6_setscope(&fd, rcvif, nullptr) != 0 || in6_setscope(&sa, rcvif, nullptr) != 0)
		return;
	sockaddr_in6_init(&dst, &fd, 0, 0, 0);
	sockaddr_in6_init(&src, &sa, 0, qip6->ip6_flow & htonl(0x000fffff), 0);
	uint32_t mtu = ntohl(icp->icmp6_mtu);
	struct icmp6_notify_args args;
	// The arguments point at locals and into m, so a control input must copy whatever it wants to
	// keep after it returns.
	memset(&args, 0, sizeof(args));
	args.ip6c_m = m;
	args.ip6c_icmp6 = icp;
	args.ip6c_ip6 = qip6;
	args.ip6c_off = eoff;
	args.ip6c_src = &src;
	args.ip6c_finaldst = &fd;
	// The word behind the checksum is an MTU in Packet Too Big alone; for other types the argument
	// is null.
	args.ip6c_cmdarg = icp->icmp6_type == ICMP6_PACKET_TOO_BIG ? &mtu : nullptr;
	args.ip6c_nxt = (uint8_t)nxt;
	const struct protosw *pr = &inet6sw[ip6_protox[nxt]];
	if (pr->pr_ctlinput != nullptr)
		(*pr->pr_ctlinput)(cmd, (const struct sockaddr *)&dst, &args);
}

} // namespace

// Sends a prepared message back to where it came from.
void
icmp6_reflect(struct mbuf *m, int off)
{
	if (off < (int)sizeof(struct ip6_hdr)) {
		if (nd6_debug)
			log(LOG_DEBUG, "sanity fail: off=%lx, sizeof(ip6)=%lx in %s:%d\n", (u_long)off,
			    (u_long)sizeof(struct ip6_hdr), __FILE__, __LINE__);
		m_freem(m);
		return;
	}
	// Drops the extension headers: the IPv6 header is saved, everything before the ICMPv6 header
	// is cut, and the saved copy goes back in front. With off at 64, 64 bytes go and 40 return,
	// and the packet length is raised by hand for those 40.
	if (off > (int)sizeof(struct ip6_hdr)) {
		struct ip6_hdr nip6;
		m_copydata(m, 0, sizeof(nip6), &nip6);
		m_adj(m, off);
		m = m_prepend(m, sizeof(nip6), M_DONTWAIT);
		if (m == nullptr)
			return;
		m->m_pkthdr.len += (int)sizeof(nip6);
		memcpy(mtod(m, void *), &nip6, sizeof(nip6));
		off = (int)sizeof(struct ip6_hdr);
	}
	const int hl = off + (int)sizeof(struct icmp6_hdr);
	if (m->m_len < hl && (m = m_pullup(m, hl)) == nullptr)
		return;
	struct ip6_hdr *ip6 = mtod(m, struct ip6_hdr *);
	ip6->ip6_nxt = IPPROTO_ICMPV6;
	const struct in6_addr t = ip6->ip6_dst;
	ip6->ip6_dst = ip6->ip6_src;
	struct ifnet *rcvif = m->m_pkthdr.rcvif;
	bool have_src = false;
	if (!in6_is_multicast(&t)) {
		// The address the packet was accepted for decides, when it says.
		const uint32_t unusable = IN6A_ANYCAST | IN6A_TENTATIVE | IN6A_DUPLICATED;
		const struct ip6_dstaddr_tag *d = ip6_getdstifaddr(m);
		// When a tag is present but its address is unusable, the lookup by address is not tried;
		// source selection below decides.
		if (d != nullptr) {
			if (!(d->ip6a_flags & unusable)) {
				ip6->ip6_src = d->ip6a_src;
				have_src = true;
			}
		} else {
			struct in6_ifaddr *ia = in6_ifawithaddr(&t);
			if (ia != nullptr && !(ia->ia6_flags & unusable)) {
				ip6->ip6_src = t;
				have_src = true;
			}
		}
	}
	if (!have_src) {
		struct sockaddr_in6 to;
		sockaddr_in6_init(&to, &ip6->ip6_dst, 0, 0, 0);
		struct in6_addr src;
		int error = in6_selectsrc(&to, nullptr, &src);
		// If selection finds nothing, the first address of the receiving interface serves.
		if (error != 0 && rcvif != nullptr && in6_ifafirst(rcvif) != nullptr) {
			src = in6_ifafirst(rcvif)->ia_addr.sin6_addr;
			error = 0;
		}
		if (error != 0) {
			if (nd6_debug)
				log(LOG_DEBUG, "icmp6_reflect: source can't be determined: dst=%s, error=%d\n",
				    ip6_sprintf(&ip6->ip6_dst), error);
			m_freem(m);
			return;
		}
		ip6->ip6_src = src;
	}
	// Starts from the version alone, so the request's traffic class and flow label are not echoed.
	ip6->ip6_flow = htonl(IPV6_VERSION << 24);
	const struct nd6_ifdata *nd = rcvif != nullptr ? nd6_ifinfo(rcvif) : nullptr;
	ip6->ip6_hlim = nd != nullptr && nd->cur_hop_limit != 0 ? nd->cur_hop_limit :
	    (uint8_t)ip6_defhlim;
	m->m_pkthdr.csum_flags = 0;
	struct icmp6_hdr *icp = (struct icmp6_hdr *)(mtod(m, char *) + off);
	// The field must be zero while the sum is taken. The sum also covers the addresses through the
	// pseudo-header, so the source has to be settled by now.
	icp->icmp6_cksum = 0;
	icp->icmp6_cksum = (uint16_t)in6_cksum(m, IPPROTO_ICMPV6, (uint32_t)off,
	    (uint32_t)(m->m_pkthdr.len - off));
	m->m_flags &= ~(M_BCAST | M_MCAST);
	m->m_pkthdr.rcvif = nullptr;
	// Read now, since ip6_output consumes the packet.
	const uint8_t type = icp->icmp6_type, code = icp->icmp6_code;
	struct ifnet *outif = nullptr;
	if (ip6_output(m, nullptr, nullptr, IPV6_MINMTU, nullptr, nullptr, &outif) != 0 &&
	    outif != nullptr)
		icmp6_ifstat_inc(outif, ICMP6_IFSTAT_OUTERROR);
	// Without an interface there is nothing to charge. A failed send on a known interface counts
	// both as an error and as a message.
	if (outif == nullptr)
		return;
	icmp6_ifstat_inc(outif, ICMP6_IFSTAT_OUTMSG);
	// Output counters follow the input ones' order, 17 further on.
	static const struct {
		uint8_t type;
		uint8_t idx;
	} outs[] = {{1, 2}, {2, 6}, {3, 4}, {4, 5}, {128, 7}, {129, 8}, {130, 14}, {131, 15},
		{132, 16}, {133, 9}, {134, 10}, {135, 11}, {136, 12}, {137, 13}};
	for (const auto &o : outs)
		if (o.type == type)
			icmp6_ifstat_inc(outif, ICMP6_IFSTAT_OUTMSG + o.idx);
	if (type == ICMP6_DST_UNREACH && code == ICMP6_DST_UNREACH_ADMIN)
		icmp6_ifstat_inc(outif, ICMP6_IFSTAT_OUTMSG + ICMP6_IFSTAT_INADMINPROHIB);
}

bool
icmp6_ratelimit_exceeded(void)
{
	// Asking spends: a false answer takes one from the same per-second allowance that icmp6_error
	// draws on, so ask once per message to be sent.
	return icmp6_ratelimit();
}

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
	// Null when the interface has no IPv6 state attached; the event then goes uncounted.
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
	// Summing the message with its checksum field in place gives 0 when it is intact.
	if (const int sum = in6_cksum(m, IPPROTO_ICMPV6, (uint32_t)off, (uint32_t)icmp6len);
	    sum != 0) {
		if (nd6_debug)
			log(LOG_ERR, "ICMP6 checksum error(%d|%x) %s\n",
			    ((const struct icmp6_hdr *)(mtod(m, char *) + off))->icmp6_type, sum,
			    ip6_sprintf(&mtod(m, const struct ip6_hdr *)->ip6_src));
		icmp6_statinc(ICMP6_STAT_CHECKSUM);
		icmp6_ifstat_inc(rcvif, ICMP6_IFSTAT_INERROR);
		m_freem(m);
		return IPPROTO_DONE;
	}
	const struct icmp6_hdr *icp = (const struct icmp6_hdr *)(mtod(m, char *) + off);
	const int type = icp->icmp6_type, code = icp->icmp6_code;
	icmp6_statinc(ICMP6_STAT_INHIST + (u_int)type);
	// Toward a faith prefix only errors come in (the relay's connections
	// need them, Packet Too Big above all): the node answers nothing for
	// addresses it does not hold.
	if (type >= ICMP6_ECHO_REQUEST && ip6_faithprefix(&mtod(m, struct ip6_hdr *)->ip6_dst)) {
		m_freem(m);
		return IPPROTO_DONE;
	}
	// Copies go to the handlers, which consume them; raw sockets see the
	// message itself.
	auto pass = [&](void (*fn)(struct mbuf *, int, int)) {
		// A full duplicate, so a handler can write to its copy while m goes on to the raw sockets.
		// When memory is short the handler misses the message, but the raw sockets still get it.
		struct mbuf *n = m_dup(m, 0, M_COPYALL, M_DONTWAIT);
		if (n != nullptr)
			fn(n, off, icmp6len);
	};
	// Stays negative when there is nothing to tell the transports. A bad code leaves it so as
	// well, and the message still goes on to the raw sockets.
	int cmd = -1;
	switch (type) {
	case ICMP6_DST_UNREACH:
		icmp6_ifstat_inc(rcvif, ICMP6_IFSTAT_INDSTUNREACH);
		switch (code) {
		case ICMP6_DST_UNREACH_NOROUTE:
		case ICMP6_DST_UNREACH_BEYONDSCOPE:
			cmd = PRC6_UNREACH_NET;
			break;
		case ICMP6_DST_UNREACH_ADMIN:
			icmp6_ifstat_inc(rcvif, ICMP6_IFSTAT_INADMINPROHIB);
			cmd = PRC6_UNREACH_PROTOCOL;
			break;
		case ICMP6_DST_UNREACH_ADDR:
			cmd = PRC6_HOSTDEAD;
			break;
		case ICMP6_DST_UNREACH_NOPORT:
			cmd = PRC6_UNREACH_PORT;
			break;
		default:
			icmp6_statinc(ICMP6_STAT_BADCODE);
			break;
		}
		break;
	case ICMP6_PACKET_TOO_BIG:
		icmp6_ifstat_inc(rcvif, ICMP6_IFSTAT_INPKTTOOBIG);
		cmd = PRC6_MSGSIZE;
		break;
	case ICMP6_TIME_EXCEEDED:
		icmp6_ifstat_inc(rcvif, ICMP6_IFSTAT_INTIMEEXCEED);
		if (code <= 1)
			cmd = code == 0 ? PRC6_TIMXCEED_INTRANS : PRC6_TIMXCEED_REASS;
		else
			icmp6_statinc(ICMP6_STAT_BADCODE);
		break;
	case ICMP6_PARAM_PROB:
		icmp6_ifstat_inc(rcvif, ICMP6_IFSTAT_INPARAMPROB);
		if (code == ICMP6_PARAMPROB_NEXTHEADER)
			cmd = PRC6_UNREACH_PROTOCOL;
		else if (code == ICMP6_PARAMPROB_HEADER || code == ICMP6_PARAMPROB_OPTION)
			cmd = PRC6_PARAMPROB;
		else
			icmp6_statinc(ICMP6_STAT_BADCODE);
		break;
	case ICMP6_ECHO_REQUEST:
		icmp6_ifstat_inc(rcvif, ICMP6_IFSTAT_INECHO);
		if (code != 0)
			icmp6_statinc(ICMP6_STAT_BADCODE);
		break;
	case ICMP6_ECHO_REPLY:
		icmp6_ifstat_inc(rcvif, ICMP6_IFSTAT_INECHOREPLY);
		if (code != 0)
			icmp6_statinc(ICMP6_STAT_BADCODE);
		break;
	case 130:
	case 131:
		// 24 bytes are the 8-byte header and a 16-byte group address. The duplicate is made by
		// hand below because mld_input takes no length and so does not fit pass.
		if (icmp6len < 24) {
			icmp6_statinc(ICMP6_STAT_BADLEN);
			break;
		}
		icmp6_ifstat_inc(rcvif, type == 130 ? ICMP6_IFSTAT_INMLDQUERY : ICMP6_IFSTAT_INMLDREPORT);
		{
			struct mbuf *n = m_dup(m, 0, M_COPYALL, M_DONTWAIT);
			if (n != nullptr)
				mld_input(n, off);
		}
		break;
	case 132:
		icmp6_ifstat_inc(rcvif, ICMP6_IFSTAT_INMLDDONE);
		if (icmp6len < 24)
			icmp6_statinc(ICMP6_STAT_BADLEN);
		break;
	case ND_ROUTER_SOLICIT:
		icmp6_ifstat_inc(rcvif, ICMP6_IFSTAT_INRS);
		if (code != 0) {
			icmp6_statinc(ICMP6_STAT_BADCODE);
			break;
		}
		if (icmp6len < 8) {
			icmp6_statinc(ICMP6_STAT_BADLEN);
			break;
		}
		pass(nd6_rs_input);
		break;
	case ND_ROUTER_ADVERT:
		icmp6_ifstat_inc(rcvif, ICMP6_IFSTAT_INRA);
		if (code != 0) {
			icmp6_statinc(ICMP6_STAT_BADCODE);
			break;
		}
		if (icmp6len < 16) {
			icmp6_statinc(ICMP6_STAT_BADLEN);
			break;
		}
		pass(nd6_ra_input);
		break;
	case ND_NEIGHBOR_SOLICIT:
	case ND_NEIGHBOR_ADVERT:
		icmp6_ifstat_inc(rcvif, type == ND_NEIGHBOR_SOLICIT ? ICMP6_IFSTAT_INNS :
		    ICMP6_IFSTAT_INNA);
		if (code != 0) {
			icmp6_statinc(ICMP6_STAT_BADCODE);
			break;
		}
		// An advertisement has the same fixed part of 24 bytes, so one check serves both types.
		if (icmp6len < (int)sizeof(struct nd_neighbor_solicit)) {
			icmp6_statinc(ICMP6_STAT_BADLEN);
			break;
		}
		pass(type == ND_NEIGHBOR_SOLICIT ? nd6_ns_input : nd6_na_input);
		break;
	case ND_REDIRECT:
		icmp6_ifstat_inc(rcvif, ICMP6_IFSTAT_INREDIRECT);
		if (code != 0) {
			icmp6_statinc(ICMP6_STAT_BADCODE);
			break;
		}
		// 40 bytes are the 8-byte header and two addresses, the target and the destination.
		if (icmp6len < 40) {
			icmp6_statinc(ICMP6_STAT_BADLEN);
			break;
		}
		{
			struct mbuf *n = m_dup(m, 0, M_COPYALL, M_DONTWAIT);
			if (n != nullptr)
				icmp6_redirect_input(n, off);
		}
		break;
	case 138:
		if (code > 1)
			icmp6_statinc(ICMP6_STAT_BADCODE);
		else if (icmp6len < 16)
			icmp6_statinc(ICMP6_STAT_BADLEN);
		break;
	case 139:
		ni6_input(m, off);
		break;
	case 140:
		if (code != 0)
			icmp6_statinc(ICMP6_STAT_BADCODE);
		break;
	case 200:
	case 201:
		break;
	default:
		if (nd6_debug)
			log(LOG_DEBUG, "icmp6_input: unknown type %d(src=%s, dst=%s, ifid=%d)\n", type,
			    ip6_sprintf(&mtod(m, struct ip6_hdr *)->ip6_src),
			    ip6_sprintf(&mtod(m, struct ip6_hdr *)->ip6_dst),
			    rcvif != nullptr ? (int)rcvif->if_index : 0);
		// Types below 128 are errors, and an unknown one must still reach the transports;
		// PRC6_NCMDS, the number past the known commands, is passed for it. Unknown informational
		// types are not reported.
		if (type < 128)
			cmd = PRC6_NCMDS;
		break;
	}
	if (cmd >= 0) {
		icmp6_notify_error(&m, off, icmp6len, cmd);
		// The pull-up in icmp6_notify_error failed and the packet is already freed.
		if (m == nullptr)
			return IPPROTO_DONE;
	}
	// Taken again, since the pull-up in icmp6_notify_error may have replaced the mbuf that icp
	// pointed into.
	icp = (const struct icmp6_hdr *)(mtod(m, char *) + off);
	if (icp->icmp6_type == ICMP6_ECHO_REQUEST && icp->icmp6_code == 0) {
		// The reply is built in a duplicate, as the request itself goes on to the raw sockets. The
		// duplicate's first mbuf may be short, so the header is made contiguous before it is
		// written.
		struct mbuf *n = m_dup(m, 0, M_COPYALL, M_DONTWAIT);
		if (n != nullptr && n->m_len < off + (int)sizeof(struct icmp6_hdr))
			n = m_pullup(n, off + (int)sizeof(struct icmp6_hdr));
		if (n != nullptr) {
			struct icmp6_hdr *r = (struct icmp6_hdr *)(mtod(n, char *) + off);
			r->icmp6_type = ICMP6_ECHO_REPLY;
			r->icmp6_code = 0;
			icmp6_statinc(ICMP6_STAT_REFLECT);
			icmp6_statinc(ICMP6_STAT_OUTHIST + (u_int)ICMP6_ECHO_REPLY);
			icmp6_reflect(n, off);
		}
	}
	*mp = m;
	// *offp is unchanged, so the raw sockets get the message from its ICMPv6 header on, also when
	// its code or length was counted as bad above.
	return rip6_input(mp, offp, proto);
}

// An error about a packet that has not been through input: its addresses
// take the zone of the interface first.
void
icmp6_error2(struct mbuf *m, int type, int code, int param, struct ifnet *ifp)
{
	// Without an interface there is no zone to give the addresses, so no error is sent.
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
		// Picks the counter for this kind of error: a reassembly timeout, time exceeded with code
		// 1, lands in 528, and combinations not listed in 533. It is bumped ahead of the tests
		// below, so the figures include errors that are never sent.
		u_int kind = 533;
		if (type == ICMP6_DST_UNREACH && code <= 4)
			kind = 521 + (u_int)code;
		else if (type == ICMP6_PACKET_TOO_BIG)
			kind = 526;
		else if (type == ICMP6_TIME_EXCEEDED && code <= 1)
			kind = 527 + (u_int)code;
		else if (type == ICMP6_PARAM_PROB && code <= 2)
			kind = 529 + (u_int)code;
		else if (type == ND_REDIRECT)
			kind = 532;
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
	// If the last header cannot be found, off is negative and the test is passed over, so the
	// error may still go out. Types below 128 are errors, and a redirect is treated like one.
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
	// Comes after the other tests, so packets they turn away do not use up the allowance.
	if (icmp6_ratelimit()) {
		icmp6_statinc(ICMP6_STAT_TOOFREQ);
		m_freem(m);
		return;
	}
	// The whole error must fit the minimum IPv6 MTU: 1280 - 40 - 8 leaves 1232 bytes for the
	// quote.
	const int maxq = IPV6_MMTU - (int)sizeof(struct ip6_hdr) - (int)sizeof(struct icmp6_hdr);
	const int qlen = m->m_pkthdr.len < maxq ? m->m_pkthdr.len : maxq;
	struct mbuf *n = m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR);
	if (n == nullptr) {
		if (nd6_debug)
			log(LOG_DEBUG, "ENOBUFS in icmp6_error %d\n", 413);
		m_freem(m);
		return;
	}
	// Keeps room in front, so the link header can be added without another mbuf.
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
	// The error comes from the address the packet was sent to when this node holds it and it is
	// usable. Otherwise, as for a packet being forwarded, selection picks a source for the way
	// back to the sender.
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
	// Packet Too Big carries its MTU in this same word, so param is a byte offset or an MTU
	// depending on type.
	icp->icmp6_pptr = htonl((uint32_t)param);
	m_copydata(m, 0, qlen, (char *)(icp + 1));
	// The quoted header leaves without the kernel's zones.
	struct ip6_hdr *q = (struct ip6_hdr *)(icp + 1);
	in6_clearscope(&q->ip6_src);
	in6_clearscope(&q->ip6_dst);
	n->m_len = n->m_pkthdr.len = hl + qlen;
	n->m_pkthdr.rcvif = m->m_pkthdr.rcvif;
	// oip6 pointed into m, so nothing below may use it.
	m_freem(m);
	icmp6_statinc(ICMP6_STAT_OUTHIST + (u_int)type);
	{
		ip6->ip6_hlim = (uint8_t)ip6_defhlim;
		icp->icmp6_cksum = 0;
		icp->icmp6_cksum = (uint16_t)in6_cksum(n, IPPROTO_ICMPV6, sizeof(struct ip6_hdr),
		    (uint32_t)(n->m_pkthdr.len - (int)sizeof(struct ip6_hdr)));
		n->m_pkthdr.rcvif = nullptr;
		// The message is at most 1280 bytes, so unlike icmp6_reflect this call need not ask for
		// the minimum MTU.
		ip6_output(n, nullptr, nullptr, 0, nullptr, nullptr, nullptr);
	}
}
