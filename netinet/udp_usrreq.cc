// UDP: input demultiplexing, output with the pseudo-header checksum, the
// user requests and the IP-level socket options shared with raw sockets.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/malloc.h"
#include "sys/protosw.h"
#include "sys/socketvar.h"
#include "sys/stat.h"
#include "sys/lwp.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/in_pcb.h"
#include "netinet/ip.h"
#include "netinet/ip_icmp.h"
#include "netinet/udp.h"
#include "sys/sysctl.h"
#include "sys/evcnt.h"
#include "netinet6/ip6_var.h"
#include "netipsec/ipsec.h"
#include <stdarg.h>

// IPv6 is optional in an image.
#pragma weak udp6_input_mapped
#pragma weak ipsec4_in_reject
#pragma weak ipsec4_common_input
#pragma weak ipsec_pcbdisconn
#pragma weak udp6_input_checksum

int udpcksum = 1;
int udp_do_loopback_cksum = 0;

// How each received checksum was settled.
struct evcnt udp_hwcsum_bad = EVCNT_INITIALIZER(EVCNT_TYPE_MISC, nullptr, "udp", "hwcsum bad");
struct evcnt udp_hwcsum_ok = EVCNT_INITIALIZER(EVCNT_TYPE_MISC, nullptr, "udp", "hwcsum ok");
struct evcnt udp_hwcsum_data = EVCNT_INITIALIZER(EVCNT_TYPE_MISC, nullptr, "udp", "hwcsum data");
struct evcnt udp_swcsum = EVCNT_INITIALIZER(EVCNT_TYPE_MISC, nullptr, "udp", "swcsum");
EVCNT_ATTACH_STATIC(udp_hwcsum_bad);
EVCNT_ATTACH_STATIC(udp_hwcsum_ok);
EVCNT_ATTACH_STATIC(udp_hwcsum_data);
EVCNT_ATTACH_STATIC(udp_swcsum);
struct inpcbtable udbtable;
extern const int inetctlerrmap[21];

namespace {
constexpr int PRC_HOSTDEAD = 6, PRC_REDIRECT_NET = 14, PRC_REDIRECT_TOSHOST = 17;
} // namespace

namespace {
int udp_sendspace = 9216;
int udp_recvspace = 40 * (1024 + 16);
uint64_t udpstat[UDP_NSTATS];

void
udp_statinc(u_int i)
{
	udpstat[i]++;
}

struct ip_pseudo {
	struct ip ip;
	struct udphdr uh;
};

void
udp_deliver(struct inpcb *inp, struct mbuf *m, int off, const struct sockaddr_in *src,
    struct ip *ip)
{
	struct socket *so = inp->inp_socket;
	if (ipsec4_in_reject != nullptr && ipsec4_in_reject(m, inp->inp_sp)) {
		icmp_error(m, ICMP_UNREACH, ICMP_UNREACH_ADMIN_PROHIBIT, 0, 0);
		return;
	}
	struct mbuf *opts = nullptr;
	if ((inp->inp_flags & (INP_RECVOPTS | INP_RECVRETOPTS | INP_RECVDSTADDR | INP_RECVIF |
				  INP_RECVTTL)) ||
	    (so->so_options & (SO_TIMESTAMP | SO_OTIMESTAMP)))
		ip_savecontrol(inp, &opts, ip, m);
	m_adj(m, off);
	if (sbappendaddr(&so->so_rcv, (const struct sockaddr *)src, m, opts) == 0) {
		m_freem(m);
		m_freem(opts);
		so->so_rcv.sb_overflowed++;
		udp_statinc(UDP_STAT_FULLSOCK);
		return;
	}
	sorwakeup(so);
}

} // namespace

uint64_t
udp_stat_get(u_int i)
{
	return i < UDP_NSTATS ? udpstat[i] : 0;
}

int
sysctl_rfc6056_available(SYSCTLFN_ARGS)
{
	char buf[96];
	size_t n = 0;
	buf[0] = '\0';
	for (int i = 0; i < RFC6056_NALGOS; i++) {
		if (i != 0)
			buf[n++] = ' ';
		n += strlcpy(buf + n, rfc6056_algos[i], sizeof(buf) - n);
	}
	struct sysctlnode node = *rnode;
	node.sysctl_data = buf;
	node.sysctl_size = n + 1;
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}

int
sysctl_rfc6056_select(SYSCTLFN_ARGS, int *algo)
{
	char buf[16];
	int cur = *algo;
	if (cur < 0 || cur >= RFC6056_NALGOS)
		cur = 0;
	strlcpy(buf, rfc6056_algos[cur], sizeof(buf));
	struct sysctlnode node = *rnode;
	node.sysctl_data = buf;
	node.sysctl_size = sizeof(buf);
	const int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	for (int i = 0; i < RFC6056_NALGOS; i++)
		if (strcmp(buf, rfc6056_algos[i]) == 0) {
			mutex_enter(softnet_lock);
			*algo = i;
			mutex_exit(softnet_lock);
			return 0;
		}
	return EINVAL;
}

namespace {

int
sysctl_udp_stats(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	node.sysctl_data = udpstat;
	node.sysctl_size = sizeof(udpstat);
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}

int
sysctl_rfc6056_selected(SYSCTLFN_ARGS)
{
	return sysctl_rfc6056_select(SYSCTLFN_CALL(rnode), &inet4_rfc6056algo);
}

void
udp_sysctl_setup(void)
{
	enum { NET = 4, INET = 2, UDP = 17 };
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "net", nullptr,
	    nullptr, 0, nullptr, 0, NET, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "inet",
	    nullptr, nullptr, 0, nullptr, 0, NET, INET, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "udp",
	    nullptr, nullptr, 0, nullptr, 0, NET, INET, UDP, CTL_EOL);
	const int rw = CTLFLAG_PERMANENT | CTLFLAG_READWRITE;
	sysctl_createv(nullptr, 0, nullptr, nullptr, rw, CTLTYPE_INT, "checksum", nullptr, nullptr,
	    0, &udpcksum, 0, NET, INET, UDP, 1, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, rw, CTLTYPE_INT, "sendspace", nullptr, nullptr,
	    0, &udp_sendspace, 0, NET, INET, UDP, 2, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, rw, CTLTYPE_INT, "recvspace", nullptr, nullptr,
	    0, &udp_recvspace, 0, NET, INET, UDP, 3, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, rw, CTLTYPE_INT, "do_loopback_cksum", nullptr,
	    nullptr, 0, &udp_do_loopback_cksum, 0, NET, INET, UDP, 4, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT, "pcblist",
	    nullptr, sysctl_inpcblist, 0, &udbtable, 0, NET, INET, UDP, CTL_CREATE, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT, "stats",
	    nullptr, sysctl_udp_stats, 0, nullptr, 0, NET, INET, UDP, 5, CTL_EOL);
	const struct sysctlnode *rfc = nullptr;
	sysctl_createv(nullptr, 0, nullptr, &rfc, CTLFLAG_PERMANENT, CTLTYPE_NODE, "rfc6056",
	    nullptr, nullptr, 0, nullptr, 0, NET, INET, UDP, CTL_CREATE, CTL_EOL);
	if (rfc == nullptr)
		return;
	sysctl_createv(nullptr, 0, &rfc, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRING, "available",
	    nullptr, sysctl_rfc6056_available, 0, nullptr, 96, CTL_CREATE, CTL_EOL);
	sysctl_createv(nullptr, 0, &rfc, nullptr, rw, CTLTYPE_STRING, "selected", nullptr,
	    sysctl_rfc6056_selected, 0, nullptr, 16, CTL_CREATE, CTL_EOL);
}

} // namespace

void
udp_init(void)
{
	udp_sysctl_setup();
	in_pcbinit(&udbtable, 128, 128);
}

namespace {

int
udp4_input_checksum(struct mbuf *m, const struct udphdr *uh, int off, int len)
{
	// A zero checksum means none was computed.
	if (uh->uh_sum == 0)
		return 0;
	struct ifnet *rcvif = m->m_pkthdr.rcvif;
	const uint32_t rx = rcvif != nullptr && (rcvif->if_csum_flags_rx & M_CSUM_UDPv4) ?
	    (uint32_t)M_CSUM_UDPv4 : 0u;
	switch (m->m_pkthdr.csum_flags & (rx | M_CSUM_TCP_UDP_BAD | M_CSUM_DATA)) {
	case M_CSUM_UDPv4 | M_CSUM_TCP_UDP_BAD:
		udp_hwcsum_bad.ev_count++;
		goto bad;
	case M_CSUM_UDPv4 | M_CSUM_DATA: {
		udp_hwcsum_data.ev_count++;
		uint32_t sum = m->m_pkthdr.csum_data;
		if (m->m_pkthdr.csum_flags & M_CSUM_NO_PSEUDOHDR) {
			// All 32 bits: a partial sum near 0xffff plus the length
			// carries, and the carry belongs in the sum.
			const struct ip *ip = mtod(m, const struct ip *);
			sum = in_cksum_phdr(ip->ip_src.s_addr, ip->ip_dst.s_addr,
			    htonl(sum + (uint32_t)len + IPPROTO_UDP));
		}
		if ((sum ^ 0xffff) != 0)
			goto bad;
		return 0;
	}
	case M_CSUM_UDPv4:
		udp_hwcsum_ok.ev_count++;
		return 0;
	default:
		if (rcvif != nullptr && (rcvif->if_flags & IFF_LOOPBACK) && !udp_do_loopback_cksum)
			return 0;
		udp_swcsum.ev_count++;
		if (in4_cksum(m, IPPROTO_UDP, off, len) != 0)
			goto bad;
		return 0;
	}
bad:
	udp_statinc(UDP_STAT_BADSUM);
	return -1;
}

} // namespace

int
udp_input_checksum(int af, struct mbuf *m, const struct udphdr *uh, int off, int len)
{
	switch (af) {
	case AF_INET:
		return udp4_input_checksum(m, uh, off, len);
	case AF_INET6:
		return udp6_input_checksum != nullptr ? udp6_input_checksum(m, uh, off, len) : -1;
	default:
		return -1;
	}
}

namespace {

// A datagram on an ESP-in-UDP socket: a keep-alive is eaten, ESP loses
// its UDP header (and marker) and goes to IPsec input with its ports;
// false when the datagram is ordinary data for the socket.
bool
udp4_espinudp(struct mbuf **mp, int off, int iphlen, const struct inpcb *inp)
{
	struct mbuf *m = *mp;
	const int want = off + 12 < m->m_pkthdr.len ? off + 12 : m->m_pkthdr.len;
	if (m->m_len < want && (*mp = m = m_pullup(m, want)) == nullptr) {
		printf("udp4_espinudp: m_pullup failed\n");
		return true;
	}
	const int plen = m->m_pkthdr.len - off;
	const uint8_t *data = mtod(m, const uint8_t *) + off;
	if (plen == 1 && data[0] == 0xff) {
		m_freem(m);
		return true;
	}
	static const uint8_t zero[8] = {};
	int skip;
	if (inp->inp_flags & INP_ESPINUDP) {
		if (plen < 5 || memcmp(data, zero, 4) == 0)
			return false;
		skip = (int)sizeof(struct udphdr);
	} else {
		if (plen < 13 || memcmp(data, zero, 8) != 0)
			return false;
		skip = (int)sizeof(struct udphdr) + 8;
	}
	const struct udphdr *uh = (const struct udphdr *)(mtod(m, const uint8_t *) + iphlen);
	const uint16_t ports[2] = {uh->uh_sport, uh->uh_dport};
	struct m_tag *tag = m_tag_get(PACKET_TAG_IPSEC_NAT_T_PORTS, sizeof(ports), M_DONTWAIT);
	if (tag == nullptr) {
		printf("udp4_espinudp: m_tag_get failed\n");
		m_freem(m);
		return true;
	}
	memcpy(m_tag_data(tag), ports, sizeof(ports));
	m_tag_prepend(m, tag);
	memmove(mtod(m, uint8_t *) + skip, mtod(m, uint8_t *), (size_t)iphlen);
	m_adj(m, skip);
	struct ip *ip = mtod(m, struct ip *);
	ip->ip_len = htons((uint16_t)(ntohs(ip->ip_len) - skip));
	ip->ip_p = IPSEC_PROTO_ESP;
	ipsec4_common_input(m, iphlen, (int)IPSEC_PROTO_ESP);
	return true;
}

} // namespace

void
udp_input(struct mbuf *m, ...)
{
	va_list ap;
	va_start(ap, m);
	const int iphlen = va_arg(ap, int);
	va_end(ap);
	udp_statinc(UDP_STAT_IPACKETS);
	if (m->m_len < iphlen + (int)sizeof(struct udphdr) &&
	    (m = m_pullup(m, iphlen + (int)sizeof(struct udphdr))) == nullptr) {
		udp_statinc(UDP_STAT_HDROPS);
		return;
	}
	struct ip *ip = mtod(m, struct ip *);
	struct udphdr *uh = (struct udphdr *)((char *)ip + iphlen);
	// No socket has port 0: dropped without a count or an answer.
	if (uh->uh_dport == 0) {
		m_freem(m);
		return;
	}
	const int ulen = ntohs(uh->uh_ulen);
	const int iplen = ntohs(ip->ip_len);
	if (ulen < (int)sizeof(struct udphdr) || ulen > iplen - iphlen) {
		udp_statinc(UDP_STAT_BADLEN);
		m_freem(m);
		return;
	}
	if (ulen < iplen - iphlen) {
		m_adj(m, ulen - (iplen - iphlen));
		ip->ip_len = htons((uint16_t)(iphlen + ulen));
	}
	if (udp_input_checksum(AF_INET, m, uh, iphlen, ulen) != 0) {
		m_freem(m);
		return;
	}
	struct sockaddr_in src;
	sockaddr_in_init(&src, &ip->ip_src, uh->uh_sport);
	const uint32_t hdst = ntohl(ip->ip_dst.s_addr);
	const int off = iphlen + (int)sizeof(struct udphdr);
	if (IN_MULTICAST(hdst) || in_broadcast(ip->ip_dst, m->m_pkthdr.rcvif)) {
		// Every matching socket gets a copy; a socket without
		// SO_REUSEADDR or SO_REUSEPORT ends the search.
		struct inpcb *inp, *last = nullptr;
		TAILQ_FOREACH(inp, &udbtable.inpt_queue, inp_queue) {
			if (inp->inp_lport != uh->uh_dport)
				continue;
			if (inp->inp_laddr.s_addr != INADDR_ANY && inp->inp_laddr.s_addr != ip->ip_dst.s_addr)
				continue;
			if (inp->inp_faddr.s_addr != INADDR_ANY &&
			    (inp->inp_faddr.s_addr != ip->ip_src.s_addr || inp->inp_fport != uh->uh_sport))
				continue;
			if (last != nullptr) {
				struct mbuf *n = m_copypacket(m, M_DONTWAIT);
				if (n != nullptr)
					udp_deliver(last, n, off, &src, mtod(n, struct ip *));
			}
			last = inp;
			if ((inp->inp_socket->so_options & (SO_REUSEPORT | SO_REUSEADDR)) == 0)
				break;
		}
		if (last == nullptr) {
			udp_statinc(UDP_STAT_NOPORTBCAST);
			m_freem(m);
			return;
		}
		udp_deliver(last, m, off, &src, ip);
		return;
	}
	struct inpcb *inp = in_pcblookup_connect(&udbtable, ip->ip_src, uh->uh_sport, ip->ip_dst,
	    uh->uh_dport);
	if (inp == nullptr) {
		udp_statinc(UDP_STAT_PCBHASHMISS);
		inp = in_pcblookup_bind(&udbtable, ip->ip_dst, uh->uh_dport);
	}
	if (inp != nullptr && ip->ip_ttl < inp->inp_ip_minttl)
		inp = nullptr;
	if (inp == nullptr && udp6_input_mapped != nullptr &&
	    !(m->m_flags & (M_BCAST | M_MCAST)) && udp6_input_mapped(m, off, ip, uh))
		return;
	if (inp == nullptr) {
		if (m->m_flags & (M_BCAST | M_MCAST)) {
			udp_statinc(UDP_STAT_NOPORTBCAST);
			m_freem(m);
			return;
		}
		udp_statinc(UDP_STAT_NOPORT);
		icmp_error(m, ICMP_UNREACH, ICMP_UNREACH_PORT, 0, 0);
		return;
	}
	if ((inp->inp_flags & (INP_ESPINUDP | INP_ESPINUDP_NON_IKE)) && ipsec4_common_input != nullptr &&
	    udp4_espinudp(&m, off, iphlen, inp))
		return;
	ip = mtod(m, struct ip *);
	udp_deliver(inp, m, off, &src, ip);
}

namespace {

void
udp_notify(struct inpcb *inp, int error)
{
	inp->inp_socket->so_error = (u_short)error;
	sorwakeup(inp->inp_socket);
	sowwakeup(inp->inp_socket);
}

int
udp_output(struct mbuf *m, struct inpcb *inp)
{
	const int len = m->m_pkthdr.len;
	if (len + (int)sizeof(struct ip_pseudo) > IP_MAXPACKET) {
		m_freem(m);
		return EMSGSIZE;
	}
	m = ip_prepend(m, sizeof(struct ip_pseudo));
	if (m == nullptr)
		return ENOBUFS;
	struct ip_pseudo *ui = mtod(m, struct ip_pseudo *);
	memset(&ui->ip, 0, sizeof(ui->ip));
	ui->ip.ip_p = IPPROTO_UDP;
	ui->ip.ip_src = inp->inp_laddr;
	ui->ip.ip_dst = inp->inp_faddr;
	ui->ip.ip_len = htons((uint16_t)(len + sizeof(struct ip_pseudo)));
	ui->ip.ip_tos = inp->inp_ip.ip_tos;
	ui->ip.ip_ttl = inp->inp_ip.ip_ttl;
	ui->uh.uh_sport = inp->inp_lport;
	ui->uh.uh_dport = inp->inp_fport;
	ui->uh.uh_ulen = htons((uint16_t)(len + sizeof(struct udphdr)));
	ui->uh.uh_sum = 0;
	if (udpcksum) {
		ui->uh.uh_sum = in_cksum_phdr(ui->ip.ip_src.s_addr, ui->ip.ip_dst.s_addr,
		    htons((uint16_t)(len + sizeof(struct udphdr) + IPPROTO_UDP)));
		m->m_pkthdr.csum_flags = M_CSUM_UDPv4;
		m->m_pkthdr.csum_data = __builtin_offsetof(struct udphdr, uh_sum);
	}
	udp_statinc(UDP_STAT_OPACKETS);
	const int flags = (inp->inp_socket->so_options & SO_DONTROUTE ? IP_ROUTETOIF : 0) |
	    (inp->inp_socket->so_options & SO_BROADCAST ? IP_ALLOWBROADCAST : 0);
	return ip_output(m, inp->inp_options, &inp->inp_route, flags, inp->inp_moptions,
	    inp->inp_socket);
}

int
udp_send(struct socket *so, struct inpcb *inp, struct mbuf *m, struct mbuf *nam,
    struct mbuf *control, struct lwp *l)
{
	// UDP takes no control data on output.
	if (control != nullptr && control->m_len != 0) {
		m_freem(control);
		m_freem(m);
		return EINVAL;
	}
	m_freem(control);
	if (nam == nullptr) {
		if (inp->inp_faddr.s_addr == INADDR_ANY) {
			m_freem(m);
			return ENOTCONN;
		}
		return udp_output(m, inp);
	}
	if (inp->inp_faddr.s_addr != INADDR_ANY) {
		m_freem(m);
		return EISCONN;
	}
	// The socket layer hands the destination over as the address itself.
	struct sockaddr_in *sin = (struct sockaddr_in *)nam;
	if (sin->sin_family != AF_INET) {
		m_freem(m);
		return EAFNOSUPPORT;
	}
	// A temporary connection for this one datagram.
	const struct in_addr laddr = inp->inp_laddr;
	int error = in_pcbconnect(inp, sin, l);
	if (error != 0) {
		m_freem(m);
		return error;
	}
	error = udp_output(m, inp);
	inp->inp_faddr.s_addr = INADDR_ANY;
	inp->inp_fport = 0;
	inp->inp_laddr = laddr;
	in_pcbstate(inp, INP_BOUND);
	if (ipsec_pcbdisconn != nullptr && inp->inp_sp != nullptr)
		ipsec_pcbdisconn(inp->inp_sp);
	(void)so;
	return error;
}

} // namespace

void *
udp_ctlinput(int cmd, const struct sockaddr *sa, void *v)
{
	if (sa->sa_family != AF_INET || sa->sa_len != sizeof(struct sockaddr_in))
		return nullptr;
	if ((unsigned)cmd >= 21)
		return nullptr;
	const struct sockaddr_in *sin = (const struct sockaddr_in *)sa;
	// A dead host concerns every socket talking to it.
	if (cmd == PRC_HOSTDEAD)
		v = nullptr;
	if (cmd >= PRC_REDIRECT_NET && cmd <= PRC_REDIRECT_TOSHOST) {
		in_pcbnotifyall(&udbtable, sin->sin_addr, 0, in_rtchange);
		return nullptr;
	}
	if (inetctlerrmap[cmd] == 0)
		return nullptr;
	const int errno_ = inetctlerrmap[cmd];
	if (v != nullptr) {
		const struct ip *ip = (const struct ip *)v;
		const struct udphdr *uh = (const struct udphdr *)((const char *)ip + (ip_hl(ip) << 2));
		in_pcbnotify(&udbtable, sin->sin_addr, uh->uh_dport, ip->ip_src, uh->uh_sport, errno_,
		    udp_notify);
	} else {
		in_pcbnotifyall(&udbtable, sin->sin_addr, errno_, udp_notify);
	}
	return nullptr;
}

int
udp_ctloutput(int op, struct socket *so, struct sockopt *sopt)
{
	if (sopt->sopt_level != IPPROTO_UDP)
		return ip_ctloutput(op, so, sopt);
	if (op != 1)	// getting
		return EINVAL;
	int v = 0, error = 0;
	switch (sopt->sopt_name) {
	case UDP_ENCAP: {
		error = sockopt_getint(sopt, &v);
		if (error != 0)
			return error;
		struct inpcb *inp = sotoinpcb(so);
		if (ipsec4_common_input == nullptr || inp == nullptr || inp->inp_af != AF_INET)
			return EINVAL;
		const int f = v == UDP_ENCAP_ESPINUDP ? INP_ESPINUDP :
		    v == UDP_ENCAP_ESPINUDP_NON_IKE ? INP_ESPINUDP_NON_IKE : -1;
		if (v != 0 && f < 0)
			return EINVAL;
		inp->inp_flags &= ~(INP_ESPINUDP | INP_ESPINUDP_NON_IKE);
		if (v != 0)
			inp->inp_flags |= f;
		return 0;
	}
	case UDP_RFC6056ALGO:
		error = sockopt_getint(sopt, &v);
		if (error != 0)
			return error;
		return rfc6056_algo_index_select(sotoinpcb(so), v);
	default:
		return ENOPROTOOPT;
	}
}

int
udp_usrreq_common(struct socket *so, const void *pcb, int req, struct mbuf *m,
    struct mbuf *control, bool *done)
{
	*done = true;
	if (pcb == nullptr) {
		if (req == USRREQ_SEND) {
			m_freem(m);
			m_freem(control);
		}
		return EINVAL;
	}
	switch (req) {
	case USRREQ_LISTEN:
	case USRREQ_ACCEPT:
	case USRREQ_CONNECT2:
	case USRREQ_RCVD:
	case USRREQ_RCVOOB:
		return EOPNOTSUPP;
	case USRREQ_SENDOOB:
		m_freem(m);
		m_freem(control);
		return EOPNOTSUPP;
	case USRREQ_SHUTDOWN:
		socantsendmore(so);
		return 0;
	case USRREQ_SENSE:
		((struct stat *)m)->st_blksize = (uint32_t)so->so_snd.sb_hiwat;
		return 0;
	}
	*done = false;
	return 0;
}

int
udp_usrreq(struct socket *so, int req, struct mbuf *m, struct mbuf *nam, struct mbuf *control,
    struct lwp *l)
{
	if (req == USRREQ_CONTROL)
		return in_control(so, (u_long)m, (void *)nam, (struct ifnet *)control, l);
	struct inpcb *inp = sotoinpcb(so);
	if (req == USRREQ_PURGEIF) {
		in_pcbpurgeif0(&udbtable, (struct ifnet *)control);
		in_purgeif((struct ifnet *)control);
		in_pcbpurgeif(&udbtable, (struct ifnet *)control);
		return 0;
	}
	if (req == USRREQ_ATTACH) {
		sosetlock(so);
		if (inp != nullptr)
			return EISCONN;
		int error = 0;
		if (so->so_snd.sb_hiwat == 0 || so->so_rcv.sb_hiwat == 0)
			error = soreserve(so, (u_long)udp_sendspace, (u_long)udp_recvspace);
		if (error != 0)
			return error;
		if ((error = in_pcballoc(so, &udbtable)) != 0)
			return error;
		sotoinpcb(so)->inp_ip.ip_ttl = (uint8_t)ip_defttl;
		return 0;
	}
	bool done;
	int error = udp_usrreq_common(so, inp, req, m, control, &done);
	if (done)
		return error;
	switch (req) {
	case USRREQ_DETACH:
		in_pcbdetach(inp);
		break;
	case USRREQ_BIND:
		error = in_pcbbind(inp, mtod(nam, struct sockaddr_in *), l);
		break;
	case USRREQ_CONNECT:
		error = in_pcbconnect(inp, mtod(nam, struct sockaddr_in *), l);
		if (error == 0)
			soisconnected(so);
		break;
	case USRREQ_DISCONNECT:
		if (inp->inp_faddr.s_addr == INADDR_ANY) {
			error = ENOTCONN;
			break;
		}
		so->so_state &= ~SS_ISCONNECTED;
		inp->inp_faddr.s_addr = INADDR_ANY;
		inp->inp_fport = 0;
		inp->inp_laddr.s_addr = INADDR_ANY;
		in_pcbstate(inp, INP_BOUND);
		if (ipsec_pcbdisconn != nullptr && inp->inp_sp != nullptr)
			ipsec_pcbdisconn(inp->inp_sp);
		break;
	case USRREQ_SEND:
		error = udp_send(so, inp, m, nam, control, l);
		break;
	case USRREQ_ABORT:
		soisdisconnected(so);
		in_pcbdetach(inp);
		break;
	case USRREQ_SOCKADDR:
	case USRREQ_PEERADDR:
		(req == USRREQ_PEERADDR ? in_setpeeraddr : in_setsockaddr)(inp,
		    mtod(nam, struct sockaddr_in *));
		nam->m_len = sizeof(struct sockaddr_in);
		break;
	default:
		panic("udp_usrreq");
	}
	return error;
}
