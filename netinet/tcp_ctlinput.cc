// What TCP learns from and about the path: ICMP errors, source quench,
// the segment sizes advertised and used, the work of becoming established,
// the header size and initial sequence numbers.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/condvar.h"
#include "sys/protosw.h"
#include "sys/md5.h"
#include "sys/arc4random.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet/ip_icmp.h"
#include "netinet/in_pcb.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/in6_var.h"
#include "netinet6/tcp6_var.h"

// Kernels without IPv6 have no IPv6 connections.
#pragma weak tcp6_localaddr
#pragma weak in6_pcbrtentry
#pragma weak in6_linkmtu
#pragma weak in6_maxmtu
#pragma weak tcp6_mapped_tcpcb
#pragma weak tcp6_notify_mapped
#pragma weak tcp6_mtudisc_callback
#include "netinet/tcp.h"
#include "netinet/tcp_var.h"
#include "netinet/tcp_syncache.h"

// Kernels with TCP input but no output (tests) send nothing again.
#pragma weak tcp_output
#pragma weak syn_cache_unreach

int tcp_msl_enable = 1;
// Segment lifetimes in timer ticks, from which tcp_established picks; zero means its fallback of
// 15, 30 or 60.
int tcp_msl_loop = 2;
int tcp_msl_local = 10;
int tcp_msl_remote = 60;
// Nonzero gives peers that are not loopback the local lifetime, wherever they are.
int tcp_rttlocal = 0;
int tcp_msl_remote_threshold = 6;
// Nonzero ties the advertised segment size to the interface's own MTU instead of the largest
// link's.
int tcp_mss_ifmtu = 0;
// Packets in the window tcp_mtudisc sets; zero selects its byte-based rule.
int tcp_init_win = 0;
int tcp_do_rfc1948 = 0;

extern int sb_max;

namespace {

// Control commands TCP tells apart.
enum : int {
	PRC_QUENCH = 4, PRC_HOSTDEAD = 6, PRC_REDIRECT_NET = 14, PRC_REDIRECT_TOSHOST = 17,
};

// Filled once by tcp_new_iss1. With tcp_do_rfc1948 set it must then stay the same, or the hash for
// one address and port pair would jump between connections.
uint8_t tcp_iss_secret[16];
bool tcp_iss_gotten_secret;

inline struct tcpcb *
intotcpcb(struct inpcb *inp)
{
	return (struct tcpcb *)inp->inp_ppcb;
}

int
ipoptlen(const struct inpcb *inp)
{
	// The options mbuf starts with the first-hop address.
	const struct mbuf *m = inp->inp_options;
	return m != nullptr && m->m_len > (int)sizeof(struct in_addr) ?
	    m->m_len - (int)sizeof(struct in_addr) : 0;
}

} // namespace

// Records an ICMP error on the connection. An established one ignores unreachable errors, since
// they may pass and retransmission goes on.
void
tcp_notify(struct inpcb *inp, int error)
{
	struct tcpcb *tp = intotcpcb(inp);
	if (tp == nullptr)
		return;
	struct socket *so = inp->inp_socket;
	if (tp->t_state == TCPS_ESTABLISHED &&
	    (error == EHOSTUNREACH || error == ENETUNREACH || error == EHOSTDOWN))
		return;
	// The socket's error and its waiters belong to whoever holds its lock.
	KASSERT(solocked(so));
	// Before establishment the error reaches the user only after more than three backoffs and an
	// earlier soft error; until then it is just remembered in t_softerror.
	if (!tcps_haveestablished(tp->t_state) && tp->t_rxtshift > 3 && tp->t_softerror)
		so->so_error = (u_short)error;
	else
		tp->t_softerror = (short)error;
	cv_broadcast(&so->so_cv);
	sorwakeup(so);
	sowwakeup(so);
}

// Falls back to one segment; snd_ssthresh is untouched, so slow start brings the window back.
void
tcp_quench(struct inpcb *inp, int)
{
	struct tcpcb *tp = intotcpcb(inp);
	if (tp != nullptr) {
		tp->snd_cwnd = tp->t_segsz;
		tp->t_bytes_acked = 0;
	}
}

// The path to the peer learnt a smaller MTU: the connection takes the
// host route that holds it, a window for the new size, and sends all
// unacknowledged data again in smaller segments.
void
tcp_mtudisc(struct inpcb *inp, int)
{
	struct tcpcb *tp = intotcpcb(inp);
	if (tp == nullptr)
		return;
	struct rtentry *rt = in_pcbrtentry(inp);
	if (rt != nullptr && !(rt->rt_flags & RTF_HOST)) {
		// The cached route is a shared network route; dropping it makes the next lookup find the
		// host route that carries the new MTU.
		rtcache_clear(&inp->inp_route);
		if ((rt = in_pcbrtentry(inp)) == nullptr)
			return;
	}
	// The initial window's rule, counted in whole packets of the new MTU;
	// output then scales it to the segments it actually sends.
	if (rt != nullptr && rt->rt_rmx.rmx_mtu != 0) {
		const u_long mtu = rt->rt_rmx.rmx_mtu;
		// For an MTU of 1500, the smaller of 6000 and 4380 is taken, so 4380 bytes; for 576 it is
		// 4 * 576 = 2304.
		const u_long big = 2 * mtu > 4380 ? 2 * mtu : 4380;
		tp->snd_cwnd = tcp_init_win == 0 ? (4 * mtu < big ? 4 * mtu : big) :
		    mtu * (u_long)tcp_init_win;
	}
	tp->snd_nxt = tp->sack_newdata = tp->snd_una;
	if (tcp_output != nullptr)
		(void)tcp_output(tp);
}

// After the IPv4 connections, the same address goes to IPv6 sockets in mapped form,
// ::ffff:a.b.c.d.
void
tcp_mtudisc_callback(struct in_addr faddr)
{
	in_pcbnotifyall(&tcbtable, faddr, EMSGSIZE, tcp_mtudisc);
	if (tcp6_mtudisc_callback == nullptr)
		return;
	struct in6_addr m;
	memset(&m, 0, sizeof(m));
	m.s6_addr[10] = m.s6_addr[11] = 0xff;
	memcpy(&m.s6_addr[12], &faddr, 4);
	tcp6_mtudisc_callback(&m);
}

// The address is the peer's, and v, when given, is the IP header quoted by the ICMP message. That
// packet was ours, so its source is the local end and its destination the remote one. The return
// value is always null.
void *
tcp_ctlinput(int cmd, const struct sockaddr *sa, void *v)
{
	if (sa->sa_family != AF_INET || sa->sa_len != sizeof(struct sockaddr_in))
		return nullptr;
	// The bound keeps cmd a valid index for inetctlerrmap below; source quench is ignored
	// altogether.
	if ((unsigned)cmd >= 21 || cmd == PRC_QUENCH)
		return nullptr;
	const struct in_addr faddr = ((const struct sockaddr_in *)sa)->sin_addr;
	auto *ip = (struct ip *)v;
	if (cmd >= PRC_REDIRECT_NET && cmd <= PRC_REDIRECT_TOSHOST) {
		// A redirect changes only routes, so each connection to the address looks up its route
		// again and sees no error.
		in_pcbnotifyall(&tcbtable, faddr, 0, in_rtchange);
		return nullptr;
	}
	if (cmd == PRC_MSGSIZE && ip != nullptr && ip_v(ip) == 4) {
		auto *th = (struct tcphdr *)((char *)ip + (ip_hl(ip) << 2));
		struct inpcb *inp = in_pcblookup_connect(&tcbtable, ip->ip_dst, th->th_dport,
		    ip->ip_src, th->th_sport);
		struct tcpcb *tp = inp != nullptr ? intotcpcb(inp) : nullptr;
		// A dual IPv6 socket may carry the connection through mapped
		// addresses.
		if (inp == nullptr && tcp6_mapped_tcpcb != nullptr)
			tp = tcp6_mapped_tcpcb(ip->ip_dst, th->th_dport, ip->ip_src, th->th_sport);
		if (tp == nullptr)
			return nullptr;
		const tcp_seq seq = ntohl(th->th_seq);
		// A quoted sequence number outside what is unacknowledged cannot come from a packet now in
		// flight, so the message is stale or made up.
		if (seq_lt(seq, tp->snd_una) || seq_gt(seq, tp->snd_max))
			return nullptr;
		// The quoted IP header sits inside the ICMP message, so stepping back by its offset gives
		// the ICMP header.
		auto *icp = (const struct icmp *)((const char *)ip - offsetof(struct icmp, icmp_ip));
		const u_int mtu = ntohs(icp->icmp_nextmtu);
		// A message that does not lower the MTU already in use says nothing new.
		if (mtu >= tp->t_pmtud_mtu_sent)
			return nullptr;
		// Below what is known to have passed, it waits for the retransmit
		// timer to confirm it; otherwise the route learns it now.
		if (mtu >= tcp_hdrsz(tp) + tp->t_pmtud_mss_acked) {
			tp->t_flags &= ~TF_PMTUD_PEND;
			icmp_mtudisc((struct icmp *)icp, ip->ip_dst);
			return nullptr;
		}
		// Of several pending messages the one about the earliest segment is kept, as its
		// acknowledgement would come first and disprove the claim.
		if ((tp->t_flags & TF_PMTUD_PEND) && seq_lt(tp->t_pmtud_th_seq, seq))
			return nullptr;
		tp->t_flags |= TF_PMTUD_PEND;
		tp->t_pmtud_th_seq = seq;
		// Kept in network order, as it came.
		tp->t_pmtud_nextmtu = icp->icmp_nextmtu;
		tp->t_pmtud_ip_len = ip->ip_len;
		tp->t_pmtud_ip_hl = (uint16_t)ip_hl(ip);
		return nullptr;
	}
	const struct in_addr any = {INADDR_ANY};
	if (cmd == PRC_HOSTDEAD) {
		in_pcbnotifyall(&tcbtable, faddr, EHOSTDOWN, tcp_notify);
		if (tcp6_notify_mapped != nullptr)
			(void)tcp6_notify_mapped(faddr, 0, any, 0, EHOSTDOWN);
		return nullptr;
	}
	// Commands that map to no error need no notice.
	const int error = inetctlerrmap[cmd];
	if (error == 0)
		return nullptr;
	if (ip != nullptr && ip_v(ip) == 4) {
		auto *th = (struct tcphdr *)((char *)ip + (ip_hl(ip) << 2));
		// With a quoted header only the one connection it names is told; without one, every
		// connection to the address is.
		int n = in_pcbnotify(&tcbtable, faddr, th->th_dport, ip->ip_src, th->th_sport, error,
		    tcp_notify);
		if (n == 0 && tcp6_notify_mapped != nullptr)
			n = tcp6_notify_mapped(faddr, th->th_dport, ip->ip_src, th->th_sport, error);
		// Our SYN|ACK quoted: the peer is its destination, we its source.
		if (n == 0 && syn_cache_unreach != nullptr &&
		    (error == EHOSTUNREACH || error == ENETUNREACH || error == EHOSTDOWN)) {
			// No connection took the error, so it may concern a handshake still held in the SYN
			// cache.
			union syn_cache_sa peer, us;
			memset(&peer, 0, sizeof(peer));
			memset(&us, 0, sizeof(us));
			peer.sin.sin_len = us.sin.sin_len = sizeof(struct sockaddr_in);
			peer.sin.sin_family = us.sin.sin_family = AF_INET;
			peer.sin.sin_addr = faddr;
			peer.sin.sin_port = th->th_dport;
			us.sin.sin_addr = ip->ip_src;
			us.sin.sin_port = th->th_sport;
			syn_cache_unreach(&peer.sa, &us.sa, th);
		}
	} else {
		in_pcbnotifyall(&tcbtable, faddr, error, tcp_notify);
		if (tcp6_notify_mapped != nullptr)
			(void)tcp6_notify_mapped(faddr, 0, any, 0, error);
	}
	return nullptr;
}

// With a 1500-byte interface and a largest IPv4 link of 9000, 9000 - 40 = 8960 is advertised,
// unless tcp_mss_ifmtu is set.
u_long
tcp_mss_to_advertise(const struct ifnet *ifp, int af)
{
	u_long mss = 0;
	if (ifp != nullptr)
		mss = af == AF_INET6 && in6_linkmtu != nullptr ?
		    in6_linkmtu(const_cast<struct ifnet *>(ifp)) : ifp->if_mtu;
	// Never less than the largest link of the family: path-MTU discovery
	// finds out what the path takes.
	if (!tcp_mss_ifmtu && af == AF_INET && in_maxmtu > mss)
		mss = in_maxmtu;
	if (!tcp_mss_ifmtu && af == AF_INET6 && &in6_maxmtu != nullptr && in6_maxmtu > mss)
		mss = in6_maxmtu;
	// IP and TCP headers without options; an unknown family counts the TCP header alone.
	const u_long hdr = af == AF_INET ? 40 : af == AF_INET6 ? 60 : 20;
	// The test guards the unsigned subtraction; smaller values are raised to the default below.
	if (mss > hdr)
		mss -= hdr;
	return mss < (u_long)tcp_mssdflt ? (u_long)tcp_mssdflt : mss;
}

u_int
tcp_optlen(const struct tcpcb *tp)
{
	const uint32_t both = TF_REQ_TSTMP | TF_RCVD_TSTMP;
	// The ten-byte timestamp option and two NOPs that align it, sent only once both sides have
	// agreed to it.
	return (tp->t_flags & (both | TF_NOOPT)) == both ? 12 : 0;
}

// An IPv4 connection with timestamps has 20 + 20 + 12 = 52 bytes of headers.
u_int
tcp_hdrsz(const struct tcpcb *tp)
{
	u_int n = tp->t_family == AF_INET ? 20 : tp->t_family == 24 ? 40 : 0;
	return n + sizeof(struct tcphdr) + tcp_optlen(tp);
}

// A new connection's first retransmit time from what the route learnt of
// earlier ones (microseconds in the metrics).
void
tcp_rmx_rtt(struct tcpcb *tp)
{
	struct inpcb *inp = tp->t_inpcb;
	struct rtentry *rt = inp != nullptr ? in_pcbrtentry(inp) :
	    tp->t_in6pcb != nullptr ? in6_pcbrtentry(tp->t_in6pcb) : nullptr;
	// A round trip already measured on this connection beats the route's history.
	if (rt == nullptr || tp->t_srtt != 0)
		return;
	const int32_t rtt = (int32_t)(uint32_t)rt->rt_rmx.rmx_rtt;
	if (rtt == 0)
		return;
	// A locked metric also sets the lower bound, in half-second ticks and never under two.
	if (rt->rt_rmx.rmx_locks & RTV_RTT) {
		int32_t m = rtt / 500000;
		tp->t_rttmin = (uint32_t)(m < 2 ? 2 : m > TCPTV_REXMTMAX ? TCPTV_REXMTMAX : m);
	}
	// One second gives t_srtt 64, the smoothed time in 32nds of a tick. With no stored variance
	// t_rttvar is 32, and the timeout becomes (16 + 32) >> 3 = 6 ticks, or three seconds.
	tp->t_srtt = rtt / 15625;
	const int32_t var = (int32_t)(uint32_t)rt->rt_rmx.rmx_rttvar;
	tp->t_rttvar = var != 0 ? var / 31250 : tp->t_srtt / 2;
	int32_t cur = ((tp->t_srtt >> 2) + tp->t_rttvar) >> 3;
	if (cur < (int32_t)tp->t_rttmin)
		cur = (int32_t)tp->t_rttmin;
	if (cur > TCPTV_REXMTMAX)
		cur = TCPTV_REXMTMAX;
	tp->t_rxtcur = (uint32_t)cur;
}

// Sets the segment size from the peer's offer, where zero means no option came. An offer of 1460
// with timestamps leaves 1448 bytes of data.
void
tcp_mss_from_peer(struct tcpcb *tp, int offer)
{
	int mss = offer ? offer : tcp_mssdflt;
	if (mss < 256)
		mss = 256;
	// Stored before options are taken off, as the size the peer stated; the initial window is
	// computed from it.
	tp->t_peermss = (uint16_t)mss;
	struct inpcb *inp = tp->t_inpcb;
	mss -= (int)tcp_optlen(tp);
	if (inp != nullptr)
		mss -= ipoptlen(inp);
	struct rtentry *rt = inp != nullptr ? in_pcbrtentry(inp) :
	    tp->t_in6pcb != nullptr ? in6_pcbrtentry(tp->t_in6pcb) : nullptr;
	struct socket *so = tcp_getsocket(tp);
	// The route's learnt pipe size comes before the socket's own limit.
	u_long bufsize = rt != nullptr && rt->rt_rmx.rmx_sendpipe ? (u_long)rt->rt_rmx.rmx_sendpipe :
	    so != nullptr ? so->so_snd.sb_hiwat : 0;
	if (so != nullptr) {
		// A segment larger than the buffer could never be filled, so the segment shrinks instead.
		if (bufsize < (u_long)mss)
			mss = (int)bufsize;
		else {
			// Whole segments fit the buffer evenly: 32768 with segments of 1448 becomes 23 * 1448
			// = 33304, capped at sb_max.
			bufsize = roundup(bufsize, (u_long)mss);
			if (bufsize > (u_long)sb_max)
				bufsize = (u_long)sb_max;
			(void)sbreserve(&so->so_snd, bufsize, so);
		}
	}
	tp->t_segsz = (uint16_t)mss;
	if (rt != nullptr && rt->rt_rmx.rmx_ssthresh) {
		const u_long s = (u_long)rt->rt_rmx.rmx_ssthresh;
		// The remembered threshold is held to at least two segments, the same floor the window
		// reduction uses.
		tp->snd_ssthresh = s > 2u * (u_long)mss ? s : 2u * (u_long)mss;
	}
}

// Moves the connection to ESTABLISHED, choosing the segment lifetime, starting the keepalive timer
// and sizing the receive buffer. Its callers set the window scales afterwards.
void
tcp_established(struct tcpcb *tp)
{
	struct inpcb *inp = tp->t_inpcb;
	int msl = tcp_msl_remote ? tcp_msl_remote : 60;
	if (tcp_msl_enable && inp != nullptr) {
		// The local address decides loopback and the peer's address decides local; anything else
		// keeps the remote lifetime.
		if (inp->inp_laddr.s_addr == htonl(INADDR_LOOPBACK))
			msl = tcp_msl_loop ? tcp_msl_loop : 15;
		else if (tcp_rttlocal || in_localaddr(inp->inp_faddr))
			msl = tcp_msl_local ? tcp_msl_local : 30;
	} else if (tcp_msl_enable && tp->t_in6pcb != nullptr) {
		struct in6pcb *in6p = tp->t_in6pcb;
		if (in6_is_loopback(&in6p->in6p_laddr))
			msl = tcp_msl_loop ? tcp_msl_loop : 15;
		else if (tcp_rttlocal || tcp6_localaddr(&in6p->in6p_faddr))
			msl = tcp_msl_local ? tcp_msl_local : 30;
	}
	tp->t_msl = (uint32_t)msl;
	tp->t_state = TCPS_ESTABLISHED;
	tcp_timer_arm(tp, TCPT_KEEP, tp->t_keepidle);
	struct socket *so = tcp_getsocket(tp);
	// State and timers above are set even without a socket; only the buffer work needs one.
	if (so == nullptr)
		return;
	struct rtentry *rt = inp != nullptr ? in_pcbrtentry(inp) : in6_pcbrtentry(tp->t_in6pcb);
	u_long bufsize = rt != nullptr && rt->rt_rmx.rmx_recvpipe ? (u_long)rt->rt_rmx.rmx_recvpipe :
	    so->so_rcv.sb_hiwat;
	// A buffer no larger than one segment keeps its size.
	if (bufsize > tp->t_ourmss) {
		bufsize = roundup(bufsize, (u_long)tp->t_ourmss);
		if (bufsize > (u_long)sb_max)
			bufsize = (u_long)sb_max;
		(void)sbreserve(&so->so_rcv, bufsize, so);
	}
}

// Both addresses are addrsz bytes long. A nonzero addin is a sequence number the result should lie
// beyond.
tcp_seq
tcp_new_iss1(const void *laddr, const void *faddr, uint16_t lport, uint16_t fport,
    size_t addrsz, tcp_seq addin)
{
	if (!tcp_iss_gotten_secret) {
		for (int i = 0; i < 16; i += 4) {
			const uint32_t r = _arc4random();
			memcpy(tcp_iss_secret + i, &r, 4);
		}
		tcp_iss_gotten_secret = true;
	}
	tcp_seq iss;
	if (tcp_do_rfc1948) {
		// The hash gives each address and port pair its own offset, so numbers for one pair rise
		// with tcp_iss_seq while other pairs learn nothing from them.
		MD5_CTX ctx;
		uint8_t d[16];
		MD5Init(&ctx);
		MD5Update(&ctx, (const uint8_t *)laddr, (u_int)addrsz);
		MD5Update(&ctx, (const uint8_t *)&lport, sizeof(lport));
		MD5Update(&ctx, (const uint8_t *)faddr, (u_int)addrsz);
		MD5Update(&ctx, (const uint8_t *)&fport, sizeof(fport));
		MD5Update(&ctx, tcp_iss_secret, sizeof(tcp_iss_secret));
		MD5Final(d, &ctx);
		uint32_t base;
		memcpy(&base, d, 4);
		// Advances on each call, so a later connection over the same pair starts higher.
		tcp_iss_seq += TCP_ISSINCR;
		iss = base + tcp_iss_seq + addin;
	} else {
		// The random part is below 2^24, so with addin the result lies between addin + TCP_ISSINCR
		// and 2^24 beyond that.
		const uint32_t r = _arc4random() & 0x00ffffff;
		if (addin != 0)
			iss = addin + TCP_ISSINCR + r;
		else {
			iss = tcp_iss_seq + r;
			tcp_iss_seq += TCP_ISSINCR;
		}
	}
	// Clears the top bit for old peers that treat sequence numbers as signed.
	if (tcp_compat_42)
		iss &= 0x7fffffff;
	return iss;
}

// Takes the addresses and ports from whichever protocol block the connection has, so they must be
// filled in by then; having neither is a panic.
tcp_seq
tcp_new_iss(struct tcpcb *tp, tcp_seq addin)
{
	struct inpcb *inp = tp->t_inpcb;
	if (inp == nullptr && tp->t_in6pcb != nullptr) {
		struct in6pcb *in6p = tp->t_in6pcb;
		return tcp_new_iss1(&in6p->in6p_laddr, &in6p->in6p_faddr, in6p->in6p_lport,
		    in6p->in6p_fport, sizeof(struct in6_addr), addin);
	}
	if (inp == nullptr)
		panic("tcp_new_iss");
	return tcp_new_iss1(&inp->inp_laddr, &inp->inp_faddr, inp->inp_lport, inp->inp_fport,
	    sizeof(struct in_addr), addin);
}
