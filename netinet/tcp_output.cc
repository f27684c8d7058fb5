// TCP output: whether to send, building the segment from the template,
// the options and the send buffer, and the persist timer.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/intr.h"
#include "lib/libkern/libkern.h"
#include "kern/init_sysctl_base.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet/in_pcb.h"
#include "netinet/tcp.h"
#include "netinet/tcp_var.h"
#include "netipsec/ipsec.h"
#include "netinet/tcp_congctl.h"
#include "netinet6/ip6.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/tcp6_var.h"

// Kernels without IPv6 have no IPv6 connections.
#pragma weak tcp6_transmit
#pragma weak tcp6_pathmtu
#pragma weak tcp6_localaddr
#pragma weak ipsec4_hdrsiz_tcp
#pragma weak ipsec6_hdrsiz_tcp
#pragma weak ipsec_pcb_skip_ipsec

int tcp_cwm = 0;
int tcp_cwm_burstsize = 4;
int tcp_do_autosndbuf = 1;
int tcp_autosndbuf_inc = 8192;
int tcp_autosndbuf_max = 262144;
int tcp_do_ecn = 0;
int tcp_ecn_maxretries = 1;

// Indexed by t_state, these are the flags a segment starts with. tcp_output strips TH_FIN again
// while data ahead of the FIN stays behind, so the closing states can list it unconditionally.
const uint8_t tcp_outflags[TCP_NSTATES] = {
	TH_RST | TH_ACK, 0, TH_SYN, TH_SYN | TH_ACK, TH_ACK, TH_ACK, TH_FIN | TH_ACK,
	TH_FIN | TH_ACK, TH_FIN | TH_ACK, TH_ACK, TH_ACK,
};

namespace {

struct tcpiphdr {
	struct ip ti_i;
	struct tcphdr ti_t;
};
static_assert(sizeof(struct tcpiphdr) == 40);

constexpr int MAX_TCPOPTLEN = 40;
// An offloaded segment's data: whole segments up to what the 16-bit IP
// total length still holds with the largest headers.
constexpr long TSO_MAXLEN = 65535 - 60 - 20 - MAX_TCPOPTLEN;

void
put32(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)(v >> 24);
	p[1] = (uint8_t)(v >> 16);
	p[2] = (uint8_t)(v >> 8);
	p[3] = (uint8_t)v;
}

// One's complement addition: the carry out of bit 15 is added back in. 0xffff + 1 is 0x10000 and
// folds to 1; a single fold is enough, as the largest sum, 0x1fffe, folds to 0xffff.
uint16_t
cksum_add(uint16_t a, uint16_t b)
{
	uint32_t s = (uint32_t)a + b;
	s = (s & 0xffff) + (s >> 16);
	return (uint16_t)s;
}

// The segment sizes for this connection's path.
int
tcp_segsize(struct tcpcb *tp, int *txsegsizep, int *rxsegsizep)
{
	// This also updates t_segsz and may shrink snd_cwnd, so tcp_output calls it before reading the
	// window. An IPv4 MTU of 1500 with 12 option bytes gives 1460 - 12 = 1448.
	struct inpcb *inp = tp->t_inpcb;
	long size;
	long optlen = (long)tcp_optlen(tp);
	if (inp == nullptr) {
		// An IPv6 socket: the path's MTU less the headers (60 bytes,
		// at least the minimum MTU's; 40 through a mapped address).
		const long hdr = (long)tcp_iphdrlen(tp) + (long)sizeof(struct tcphdr);
		u_long mtu = tcp6_pathmtu(tp->t_in6pcb, nullptr);
		// An MTU of 0 means no path size is known, hence the default. For IPv6, a path below the
		// 1280 minimum yields 1280 - 8 - 60 = 1212.
		size = mtu != 0 ? (long)mtu - hdr : tcp_mssdflt;
		// A path below the minimum MTU gets every packet fragmented: the
		// fragment header must fit in the minimum MTU as well.
		if (tp->t_family == AF_INET6 && mtu != 0 && mtu < IPV6_MMTU)
			size = (long)IPV6_MMTU - 8 - hdr;
		else if (tp->t_family == AF_INET6 && size < (long)IPV6_MMTU - hdr)
			size = (long)IPV6_MMTU - hdr;
		// A weak symbol's address is null when IPsec is not linked in, so the test must precede
		// the call.
		if (ipsec6_hdrsiz_tcp != nullptr)
			optlen += (long)ipsec6_hdrsiz_tcp(tp);
	} else {
		struct rtentry *rt = in_pcbrtentry(inp);
		struct ifnet *ifp = rt != nullptr ? rt->rt_ifp : nullptr;
		const long hdr = (long)(sizeof(struct ip) + sizeof(struct tcphdr));
		// Without path-MTU discovery (off, or given up on a black hole)
		// only a peer on an attached network gets the link's size.
		if (rt == nullptr)
			size = tcp_mssdflt;
		else if (tp->t_mtudisc && rt->rt_rmx.rmx_mtu != 0)
			size = (long)rt->rt_rmx.rmx_mtu - hdr;
		else if (ifp != nullptr && ((ifp->if_flags & IFF_LOOPBACK) || tp->t_mtudisc ||
		    in_localaddr(inp->inp_faddr)))
			size = (long)ifp->if_mtu - hdr;
		else
			size = tcp_mssdflt;
		if (inp->inp_errormtu != 0 && inp->inp_errormtu > 68) {
			const long e = (long)inp->inp_errormtu - (long)(sizeof(struct ip) + sizeof(struct tcphdr));
			if (e < size)
				size = e;
		}
		if (inp->inp_options != nullptr)
			optlen += inp->inp_options->m_len - 4;	// less the first-hop address
		if (ipsec4_hdrsiz_tcp != nullptr)
			optlen += (long)ipsec4_hdrsiz_tcp(tp);
	}
	size -= optlen;
	if (size < 0)
		return EMSGSIZE;
	struct socket *so = tcp_getsocket(tp);
	long tx = (long)tp->t_peermss - optlen;
	if (size < tx)
		tx = size;
	if (so != nullptr && tx > (long)(so->so_snd.sb_hiwat >> 1) && so->so_snd.sb_hiwat >= 2)
		tx = (long)(so->so_snd.sb_hiwat >> 1);
	long rx = (long)tp->t_ourmss - optlen;
	if (size < rx)
		rx = size;
	// t_segsz is a divisor below, and a peer MSS smaller than the options would make tx negative.
	if (tx < 1)
		tx = 1;
	if (tx != (long)tp->t_segsz) {
		// A smaller segment keeps the windows at the same number of segments: 14600 bytes at 1460
		// are 10 segments, so 1000-byte segments give 10000. One segment is the floor; a larger
		// size leaves both windows alone.
		if (tx < (long)tp->t_segsz && tp->t_segsz != 0) {
			u_long c = (tp->snd_cwnd / tp->t_segsz) * (u_long)tx;
			tp->snd_cwnd = c > (u_long)tx ? c : (u_long)tx;
			c = (tp->snd_ssthresh / tp->t_segsz) * (u_long)tx;
			tp->snd_ssthresh = c > (u_long)tx ? c : (u_long)tx;
		}
		tp->t_segsz = (uint16_t)tx;
	}
	*txsegsizep = (int)tx;
	*rxsegsizep = (int)(rx > 0 ? rx : 1);
	return 0;
}

} // namespace

// The result is a configured count of segments, with its own setting for local peers. A count of 0
// selects min(4 * mss, max(2 * mss, 4380)): an mss of 536 gives 2144, 1460 gives 4380 and 4000
// gives 8000.
u_long
tcp_initial_window(const struct tcpcb *tp, int mss)
{
	int iw = tcp_init_win;
	if (tp->t_inpcb != nullptr && in_localaddr(tp->t_inpcb->inp_faddr))
		iw = tcp_init_win_local;
	else if (tp->t_in6pcb != nullptr && tcp6_localaddr(&tp->t_in6pcb->in6p_faddr))
		iw = tcp_init_win_local;
	if (iw == 0) {
		const int a = 2 * mss > 4380 ? 2 * mss : 4380;
		return (u_long)(4 * mss < a ? 4 * mss : a);
	}
	return (u_long)iw * (u_long)mss;
}

// Arms the timer for the next window probe. Retransmit and persist timers exclude one another, so
// the caller must stop TCPT_REXMT first or this panics.
void
tcp_setpersist(struct tcpcb *tp)
{
	if (tcp_timer_isarmed(tp, TCPT_REXMT))
		panic("tcp_output REXMT");
	uint32_t t = (uint32_t)(((tp->t_srtt >> 2) + tp->t_rttvar) >> 3);
	if (t < tp->t_rttmin)
		t = tp->t_rttmin;
	// The backed-off interval is held to 10..120: a base of 4 gives 10 at backoff 1, 32 at 8 and
	// 120 at 64.
	uint32_t iv = t * (uint32_t)tcp_backoff[tp->t_rxtshift];
	if (iv < 10)
		iv = 10;
	if (iv > 120)
		iv = 120;
	tcp_timer_arm(tp, TCPT_PERSIST, iv);
	if (tp->t_rxtshift < TCP_MAXRXTSHIFT)
		tp->t_rxtshift++;
}

int
tcp_output(struct tcpcb *tp)
{
	struct inpcb *inp = tp->t_inpcb;
	const bool v6 = tp->t_family == AF_INET6;
	if (tp->t_family != AF_INET && !v6)
		return EAFNOSUPPORT;
	if (v6 ? tp->t_in6pcb == nullptr || tcp6_transmit == nullptr :
	    inp == nullptr && tp->t_in6pcb == nullptr)
		return EINVAL;
	struct socket *so = tcp_getsocket(tp);
	const int iphlen = tcp_iphdrlen(tp);
	if (tp->t_template == nullptr ||
	    tp->t_template->m_len < iphlen + (int)sizeof(struct tcphdr))
		panic("tcp_output");
	int txsegsize, rxsegsize;
	int error = tcp_segsize(tp, &txsegsize, &rxsegsize);
	if (error != 0)
		return error;
	// Sampled once, ahead of the loop: a write of one and a half segments on an idle connection
	// still counts as idle on the second pass, so its short tail is not held back.
	const bool idle = tp->snd_max == tp->snd_una;
	// Segmentation offload, when the route's interface cuts segments of
	// the wire's family and no IPv6 path needs fragments.
	bool has_tso = false;
	{
		const struct route_cache *ro = inp != nullptr ? &inp->inp_route :
		    &tp->t_in6pcb->in6p_route;
		struct rtentry *rt = rtcache_validate(ro);
		if (rt != nullptr && rt->rt_ifp != nullptr)
			has_tso = (rt->rt_ifp->if_capenable & (v6 ? IFCAP_TSOv6 : IFCAP_TSOv4)) != 0;
		if (has_tso && v6) {
			const u_long mtu = tcp6_pathmtu(tp->t_in6pcb, nullptr);
			has_tso = mtu == 0 || mtu >= IPV6_MMTU;
		}
		// The interface cuts clear segments only: with IPsec, only a
		// connection its socket's cache knows to go clear may use it.
		if (has_tso && ipsec_pcb_skip_ipsec != nullptr)
			has_tso = ipsec_pcb_skip_ipsec(inp != nullptr ? inp->inp_sp :
			    tp->t_in6pcb->in6p_sp, IPSEC_DIR_OUTBOUND) != 0;
	}
	if (tcp_cwm) {
		const u_long c = (u_long)tcp_cwm_burstsize * (u_long)txsegsize + (tp->snd_nxt - tp->snd_una);
		if (tp->snd_cwnd > c)
			tp->snd_cwnd = c;
	} else if (idle && tcp_now - tp->t_rcvtime >= tp->t_rxtcur) {
		// With nothing in flight and nothing received for a whole retransmit timeout, no ACKs are
		// left to pace a large window, so sending restarts from the initial one.
		const u_long iw = tcp_initial_window(tp, txsegsize);
		if (tp->snd_cwnd > iw)
			tp->snd_cwnd = iw;
	}
	int maxburst = 4;
	bool sendalot;
again:
	sendalot = false;
	bool use_tso = has_tso && !(tp->t_flags & (TF_ECN_SND_CWR | TF_ECN_SND_ECE));
	(void)tcp_reass_lock_try(tp);
	int sack_numblks = tcp_sack_numblks(tp);
	int txseg = txsegsize;
	if (sack_numblks > 0) {
		// The option costs 4 bytes plus 8 per block: two blocks take 20 and leave 1428 of 1448.
		const int l = 8 * sack_numblks + 4;
		if (l > txseg)
			sack_numblks = 0;
		else {
			// A D-SACK block must go in one segment only.
			if (tp->rcv_sack_flags & TCPSACK_HAVED)
				use_tso = false;
			txseg -= l;
		}
	}
	// snd_nxt behind snd_max means data is being resent; the scoreboard moves it past ranges the
	// peer already holds.
	if ((tp->t_flags & TF_WILL_SACK) && seq_lt(tp->snd_nxt, tp->snd_max))
		tcp_sack_adjust(tp);
	long off = (long)(int32_t)(tp->snd_nxt - tp->snd_una);
	long win = (long)(tp->snd_wnd < tp->snd_cwnd ? tp->snd_wnd : tp->snd_cwnd);
	int flags = tcp_outflags[tp->t_state];
	bool sack_rxmit = false;
	int sack_bytes_rxmt = 0;
	struct sackhole *p = nullptr;
	long len = 0;
	// t_partialacks is -1 outside fast recovery. Within it, a hole with bytes left to resend goes
	// ahead of new data.
	if ((tp->t_flags & TF_WILL_SACK) && tp->t_partialacks >= 0) {
		p = tcp_sack_output(tp, &sack_bytes_rxmt);
		if (p != nullptr) {
			const long w = (long)(tp->snd_wnd < tp->snd_cwnd ? tp->snd_wnd : tp->snd_cwnd);
			long cwin = w - sack_bytes_rxmt;
			if (cwin < 0)
				cwin = 0;
			// Data past snd_recover was sent after recovery began, so a hole reaching beyond that
			// point is resent only up to it.
			if (seq_gt(p->end, tp->snd_recover)) {
				if (seq_geq(p->rxmit, tp->snd_recover))
					p = nullptr;
				else {
					const long l = (long)(int32_t)(tp->snd_recover - p->rxmit);
					len = cwin < l ? cwin : l;
				}
			} else {
				const long l = (long)(int32_t)(p->end - p->rxmit);
				len = cwin < l ? cwin : l;
			}
			if (p != nullptr) {
				off = (long)(int32_t)(p->rxmit - tp->snd_una);
				// A FIN takes a sequence number but no buffer byte, so a hole may end one past the
				// buffer; the copy must stop at sb_cc.
				if (off + len > (long)so->so_snd.sb_cc)
					len = (long)so->so_snd.sb_cc - off;
				if (len > 0)
					sack_rxmit = true;
			}
		}
	}
	if (tp->t_force) {
		// A forced send into a closed window pretends a window of one byte, which becomes the
		// probe. If the window is open, the persist state ends instead.
		if (win == 0) {
			if (off < (long)so->so_snd.sb_cc)
				flags &= ~TH_FIN;
			win = 1;
		} else {
			callout_stop(&tp->t_timer[TCPT_PERSIST]);
			tp->t_rxtshift = 0;
		}
	}
	if (!sack_rxmit) {
		const long cc = (long)so->so_snd.sb_cc;
		if ((tp->t_flags & TF_WILL_SACK) && tp->t_partialacks >= 0) {
			if ((long)tp->snd_wnd < cc) {
				len = (long)tp->snd_wnd - off;
				flags &= ~TH_FIN;
			} else
				len = cc - off;
			if (len > 0) {
				// In recovery the window is charged for new data sent since sack_newdata and for
				// resent hole bytes: 10000 with 3000 and 2000 used leaves 5000.
				long cwin = (long)tp->snd_cwnd - (long)(int32_t)(tp->snd_nxt - tp->sack_newdata) -
				    sack_bytes_rxmt;
				if (cwin < 0)
					cwin = 0;
				if (cwin < len) {
					len = cwin;
					flags &= ~TH_FIN;
				}
			}
		} else if (win < cc) {
			// The window ends before the buffer does, so the FIN, which follows the last byte, has
			// to wait.
			len = win - off;
			flags &= ~TH_FIN;
		} else
			len = cc - off;
	}
	// Negative when the window shrank below what was sent, or when the FIN is already out: with an
	// empty buffer off is then 1 and len -1. Clearing TH_FIN keeps it from being repeated.
	if (len < 0) {
		flags &= ~TH_FIN;
		len = 0;
		if (win == 0) {
			// The retransmit timer must stop first, as tcp_setpersist panics otherwise. Pulling
			// snd_nxt back makes the probe start at the first unacknowledged byte.
			callout_stop(&tp->t_timer[TCPT_REXMT]);
			tp->t_rxtshift = 0;
			tp->snd_nxt = tp->snd_una;
			if (!tcp_timer_isarmed(tp, TCPT_PERSIST))
				tcp_setpersist(tp);
		}
	}
	if (tcp_do_autosndbuf && (so->so_snd.sb_flags & SB_AUTOSIZE)) {
		const u_long hi = so->so_snd.sb_hiwat, cc = so->so_snd.sb_cc;
		// The buffer grows when it, and not the window, is the limit: at 32768 bytes, snd_wnd must
		// be at least 26216, 28672 bytes must be queued, and the unsent part must fit the window.
		// A refused reservation ends automatic sizing.
		if ((tp->snd_wnd / 4) * 5 >= hi && cc >= (hi / 8) * 7 &&
		    cc < (u_long)tcp_autosndbuf_max &&
		    (long)(cc - (tp->snd_nxt - tp->snd_una)) <= win) {
			u_long n = hi + (u_long)tcp_autosndbuf_inc;
			if (n > (u_long)tcp_autosndbuf_max)
				n = (u_long)tcp_autosndbuf_max;
			if (!sbreserve(&so->so_snd, n, so))
				so->so_snd.sb_flags &= ~SB_AUTOSIZE;
		}
	}
	if (len > txseg) {
		if (use_tso) {
			// Offload takes whole segments, so no short one lands mid-stream: 5000 bytes at 1448
			// become 4344, and sendalot brings the rest on a later pass.
			len = (len < TSO_MAXLEN ? len : TSO_MAXLEN) / txseg * txseg;
			if (len <= txseg)
				use_tso = false;
		} else
			len = txseg;
		flags &= ~TH_FIN;
		sendalot = true;
	} else {
		use_tso = false;
		sendalot = sack_rxmit;
	}
	if (sack_rxmit && seq_lt(p->rxmit + (tcp_seq)len, tp->snd_una + (tcp_seq)so->so_snd.sb_cc))
		flags &= ~TH_FIN;
	// From here on win is the receive window to advertise, no longer the send window.
	win = (long)sbspace(&so->so_rcv);
	bool send = false;
	if (len) {
		// A full segment goes at once. A short one goes if it empties the buffer while the
		// connection was idle or has TF_NODELAY, and no more data is announced; if it is forced or
		// resent; or if it fills half of max_sndwnd.
		if (len >= txseg)
			send = true;
		else if (!(so->so_state & SS_MORETOCOME) && (idle || (tp->t_flags & TF_NODELAY)) &&
		    len + off >= (long)so->so_snd.sb_cc)
			send = true;
		else if (tp->t_force || len >= (long)(tp->max_sndwnd / 2) ||
		    seq_lt(tp->snd_nxt, tp->snd_max) || sack_rxmit)
			send = true;
	}
	if (!send && win > 0) {
		const long maxw = (long)TCP_MAXWIN << tp->rcv_scale;
		// adv is how far the right edge would move past what was already promised. It earns a
		// segment of its own at two segments or half the buffer: with 1460 and 65536, from 2920
		// bytes.
		long adv = (win < maxw ? win : maxw) - (long)(int32_t)(tp->rcv_adv - tp->rcv_nxt);
		if (adv >= 2L * rxsegsize || 2 * adv >= (long)so->so_rcv.sb_hiwat)
			send = true;
	}
	if (!send && ((tp->t_flags & TF_ACKNOW) || (flags & (TH_SYN | TH_RST | TH_FIN)) ||
	    seq_gt(tp->snd_up, tp->snd_una)))
		send = true;
	if (!send) {
		// Nothing goes out, yet something must wake the connection later: outstanding SACK data
		// gets the retransmit timer, queued data the persist timer, unless one of the two already
		// runs.
		if ((tp->t_flags & TF_WILL_SACK) && tp->snd_una != tp->snd_max &&
		    !tcp_timer_isarmed(tp, TCPT_REXMT) && !tcp_timer_isarmed(tp, TCPT_PERSIST)) {
			tcp_timer_arm(tp, TCPT_REXMT, tp->t_rxtcur);
		} else if (so->so_snd.sb_cc && !tcp_timer_isarmed(tp, TCPT_REXMT) &&
		    !tcp_timer_isarmed(tp, TCPT_PERSIST)) {
			tp->t_rxtshift = 0;
			tcp_setpersist(tp);
		}
		int s = splvm();
		tp->t_flags &= ~TF_REASSEMBLING;
		splx(s);
		return 0;
	}

	// Options.
	uint8_t opt[MAX_TCPOPTLEN];
	u_int optlen = 0;
	if (flags & TH_SYN) {
		tp->snd_nxt = tp->iss;
		struct ifnet *oifp = nullptr;
		if (inp == nullptr)
			(void)tcp6_pathmtu(tp->t_in6pcb, &oifp);
		else {
			struct rtentry *rt = in_pcbrtentry(inp);
			oifp = rt != nullptr ? rt->rt_ifp : nullptr;
		}
		tp->t_ourmss = (uint16_t)tcp_mss_to_advertise(oifp, tp->t_family);
		if (!(tp->t_flags & TF_NOOPT)) {
			opt[0] = TCPOPT_MAXSEG;
			opt[1] = 4;
			opt[2] = (uint8_t)(tp->t_ourmss >> 8);
			opt[3] = (uint8_t)tp->t_ourmss;
			optlen = 4;
			if ((tp->t_flags & TF_REQ_SCALE) &&
			    (!(flags & TH_ACK) || (tp->t_flags & TF_RCVD_SCALE))) {
				opt[optlen++] = TCPOPT_NOP;
				opt[optlen++] = TCPOPT_WINDOW;
				opt[optlen++] = 3;
				opt[optlen++] = tp->request_r_scale;
			}
			if (tcp_do_sack) {
				opt[optlen++] = TCPOPT_SACK_PERMITTED;
				opt[optlen++] = 2;
				opt[optlen++] = TCPOPT_NOP;
				opt[optlen++] = TCPOPT_NOP;
			}
		}
	}
	// Timestamps are offered on the initial SYN and otherwise used if the peer sent them. Two NOPs
	// align the 32-bit values; with the three SYN options above, the total comes to 24 bytes.
	if ((tp->t_flags & (TF_REQ_TSTMP | TF_NOOPT)) == TF_REQ_TSTMP && !(flags & TH_RST) &&
	    ((flags & (TH_SYN | TH_ACK)) == TH_SYN || (tp->t_flags & TF_RCVD_TSTMP))) {
		opt[optlen++] = TCPOPT_NOP;
		opt[optlen++] = TCPOPT_NOP;
		opt[optlen++] = TCPOPT_TIMESTAMP;
		opt[optlen++] = 10;
		const uint32_t tsval = tcp_now - tp->ts_timebase;
		put32(opt + optlen, tsval);
		put32(opt + optlen + 4, tp->ts_recent);
		optlen += 8;
		if (tp->rfbuf_ts == 0 && (so->so_rcv.sb_flags & SB_AUTOSIZE))
			tp->rfbuf_ts = tsval;
	}
	if (sack_numblks > 0 && optlen + 4 + 8 <= MAX_TCPOPTLEN) {
		const u_int start = optlen;
		opt[optlen++] = TCPOPT_NOP;
		opt[optlen++] = TCPOPT_NOP;
		opt[optlen++] = TCPOPT_SACK;
		opt[optlen++] = 2;
		int n = 0;
		// A D-SACK block has to come first, which is how the peer recognises it. It is reported
		// once, then cleared.
		if (tp->rcv_sack_flags & TCPSACK_HAVED) {
			put32(opt + optlen, tp->rcv_dsack_block[0]);
			put32(opt + optlen + 4, tp->rcv_dsack_block[1]);
			optlen += 8;
			n++;
			tp->rcv_sack_flags &= ~TCPSACK_HAVED;
		}
		struct ipqent *q;
		TAILQ_FOREACH(q, &tp->timeq, ipqe_timeq) {
			if (n >= sack_numblks || optlen + 8 > MAX_TCPOPTLEN)
				break;
			put32(opt + optlen, q->ipqe_seq);
			put32(opt + optlen + 4,
			    q->ipqe_seq + q->ipqe_len + ((q->ipqe_flags & TH_FIN) ? 1 : 0));
			optlen += 8;
			n++;
		}
		// The length is filled in once the blocks are counted: three make 2 + 24 = 26. With none,
		// the four bytes already written are taken back.
		opt[start + 3] = (uint8_t)(2 + 8 * n);
		if (n == 0)
			optlen = start;
	}
	{
		int s = splvm();
		tp->t_flags &= ~TF_REASSEMBLING;
		splx(s);
	}
	// The header's data offset counts 32-bit words, so the options must end on one.
	while (optlen & 3)
		opt[optlen++] = TCPOPT_EOL;
	const int hdrlen = iphlen + (int)sizeof(struct tcphdr) + (int)optlen;
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_HEADER);
	if (m != nullptr && max_linkhdr + hdrlen > MHLEN) {
		if (m_clget(m, M_DONTWAIT) == nullptr || !(m->m_flags & M_EXT)) {
			m_freem(m);
			m = nullptr;
		}
	}
	if (m == nullptr) {
		error = ENOBUFS;
		goto out;
	}
	m->m_data = (char *)m->m_data + max_linkhdr;
	m->m_len = hdrlen;
	if (len) {
		if (tp->t_force && len == 1)
			tcp_statinc(TCP_STAT_SNDPROBE);
		else if (seq_lt(tp->snd_nxt, tp->snd_max) || sack_rxmit) {
			tcp_statinc(TCP_STAT_SNDREXMITPACK);
			tcp_statadd(TCP_STAT_SNDREXMITBYTE, (uint64_t)len);
		} else {
			tcp_statinc(TCP_STAT_SNDPACK);
			tcp_statadd(TCP_STAT_SNDBYTE, (uint64_t)len);
		}
		if (len <= (long)M_TRAILINGSPACE(m)) {
			m_copydata(so->so_snd.sb_mb, (int)off, (int)len, mtod(m, char *) + hdrlen);
			m->m_len += (int)len;
		} else {
			m->m_next = m_copym(so->so_snd.sb_mb, (int)off, (int)len, M_DONTWAIT);
			if (m->m_next == nullptr) {
				m_freem(m);
				error = ENOBUFS;
				goto out;
			}
		}
		if (off + len == (long)so->so_snd.sb_cc)
			flags |= TH_PUSH;
	} else {
		if (tp->t_flags & TF_ACKNOW)
			tcp_statinc(TCP_STAT_SNDACKS);
		else if (flags & (TH_SYN | TH_FIN | TH_RST))
			tcp_statinc(TCP_STAT_SNDCTRL);
		else if (seq_gt(tp->snd_up, tp->snd_una))
			tcp_statinc(TCP_STAT_SNDURG);
		else
			tcp_statinc(TCP_STAT_SNDWINUP);
	}
	m->m_pkthdr.len = hdrlen + (int)len;
	m->m_pkthdr.rcvif = nullptr;
	{
		memcpy(mtod(m, void *), mtod(tp->t_template, void *),
		    (size_t)iphlen + sizeof(struct tcphdr));
		auto *th = (struct tcphdr *)(mtod(m, char *) + iphlen);
		int ecn_tos = 0;
		if (tp->t_state == TCPS_SYN_SENT && tcp_do_ecn) {
			// ECE and CWR together on a SYN ask for ECN. Retransmitted SYNs repeat the request
			// while t_ecn_retries lasts, then go plain, in case the path drops such SYNs.
			if (!(tp->t_flags & TF_SYN_REXMT)) {
				flags |= TH_ECE | TH_CWR;
				tp->t_ecn_retries = (uint8_t)tcp_ecn_maxretries;
			} else if (tp->t_ecn_retries > 0) {
				tp->t_ecn_retries--;
				flags |= TH_ECE | TH_CWR;
			}
		}
		if (tp->t_flags & TF_ECN_PERMIT) {
			if (len > 0 && seq_geq(tp->snd_nxt, tp->snd_max) && !(tp->t_force && len == 1)) {
				ecn_tos = 2;
				tcp_statinc(TCP_STAT_ECN_ECT);
			}
			if (tp->t_flags & TF_ECN_SND_CWR) {
				flags |= TH_CWR;
				tp->t_flags &= ~TF_ECN_SND_CWR;
			}
			if (tp->t_flags & TF_ECN_SND_ECE)
				flags |= TH_ECE;
		}
		// A bare ACK uses snd_max: snd_nxt may have been pulled back, and the peer could discard
		// an ACK with an old sequence number.
		tcp_seq seq;
		if (sack_rxmit) {
			seq = p->rxmit;
			p->rxmit += (tcp_seq)len;
		} else if (len || (flags & (TH_SYN | TH_FIN)) || tcp_timer_isarmed(tp, TCPT_PERSIST))
			seq = tp->snd_nxt;
		else
			seq = tp->snd_max;
		th->th_seq = htonl(seq);
		th->th_ack = htonl(tp->rcv_nxt);
		if (optlen)
			memcpy(th + 1, opt, optlen);
		tcp_setoff(th, (u_int)(sizeof(struct tcphdr) + optlen) >> 2);
		th->th_flags = (uint8_t)flags;
		// Avoids silly windows: space below both a quarter of the buffer and one segment is
		// advertised as zero.
		if (win < (long)(so->so_rcv.sb_hiwat / 4) && win < (long)rxsegsize)
			win = 0;
		if (win > (long)TCP_MAXWIN << tp->rcv_scale)
			win = (long)TCP_MAXWIN << tp->rcv_scale;
		// This comes last to override both limits above: an edge once promised must not move back.
		if (win < (long)(int32_t)(tp->rcv_adv - tp->rcv_nxt))
			win = (long)(int32_t)(tp->rcv_adv - tp->rcv_nxt);
		th->th_win = htons((uint16_t)(win >> tp->rcv_scale));
		// The offset is capped at the field's 65535. Without urgent data snd_up follows snd_una;
		// left behind, it would look ahead again after a sequence wrap.
		if (seq_gt(tp->snd_up, tp->snd_nxt)) {
			uint32_t u = tp->snd_up - tp->snd_nxt;
			th->th_urp = htons((uint16_t)(u > 65535 ? 65535 : u));
			th->th_flags |= TH_URG;
		} else
			tp->snd_up = tp->snd_una;
		m->m_pkthdr.csum_data = offsetof(struct tcphdr, th_sum);
		if (use_tso) {
			// Each segment's length goes into its own sum as it is cut.
			m->m_pkthdr.csum_flags = v6 ? M_CSUM_TSOv6 : M_CSUM_TSOv4;
			m->m_pkthdr.segsz = (uint32_t)txseg;
		} else {
			m->m_pkthdr.csum_flags = v6 ? M_CSUM_TCPv6 : M_CSUM_TCPv4;
			// The sum copied from the template is completed with the length of options and data,
			// in network order like the sum itself: 12 + 1448 adds htons(1460).
			if (!v6 && len + (long)optlen)
				th->th_sum = cksum_add(th->th_sum, htons((uint16_t)(len + (long)optlen)));
		}
		// A forced probe in persist state leaves snd_nxt alone, so the same byte can be sent
		// again.
		if (!tp->t_force || !tcp_timer_isarmed(tp, TCPT_PERSIST)) {
			const tcp_seq startseq = tp->snd_nxt;
			if (flags & (TH_SYN | TH_FIN)) {
				if (flags & TH_SYN)
					tp->snd_nxt++;
				if (flags & TH_FIN)
					tp->snd_nxt++;
			}
			if (!sack_rxmit)
				tp->snd_nxt += (tcp_seq)len;
			if (seq_gt(tp->snd_nxt, tp->snd_max)) {
				tp->snd_max = tp->snd_nxt;
				// One segment is timed at a time, and only when snd_max advances: an ACK for
				// resent data would not tell which copy it answers.
				if (tp->t_rtttime == 0) {
					tp->t_rtttime = tcp_now;
					tp->t_rtseq = startseq;
					tcp_statinc(TCP_STAT_SEGSTIMED);
				}
			}
			if (!tcp_timer_isarmed(tp, TCPT_REXMT) &&
			    ((sack_rxmit && tp->snd_nxt != tp->snd_max) || tp->snd_nxt != tp->snd_una)) {
				if (tcp_timer_isarmed(tp, TCPT_PERSIST)) {
					callout_stop(&tp->t_timer[TCPT_PERSIST]);
					tp->t_rxtshift = 0;
				}
				tcp_timer_arm(tp, TCPT_REXMT, tp->t_rxtcur);
			}
		} else if (seq_gt(tp->snd_nxt + (tcp_seq)len, tp->snd_max))
			tp->snd_max = tp->snd_nxt + (tcp_seq)len;
		const int pktlen = m->m_pkthdr.len;
		if (v6) {
			error = tcp6_transmit(m, tp->t_in6pcb, ecn_tos);
			if (error == 0 && (uint32_t)pktlen > tp->t_pmtud_mtu_sent)
				tp->t_pmtud_mtu_sent = (uint32_t)pktlen;
			goto out;
		}
		struct ip *ip = mtod(m, struct ip *);
		memset(ip, 0, offsetof(struct ip, ip_src));
		ip->ip_p = IPPROTO_TCP;
		ip->ip_len = htons((uint16_t)m->m_pkthdr.len);
		const int oflags = (tp->t_mtudisc ? IP_MTUDISC : 0) |
		    (so->so_options & SO_DONTROUTE ? IP_ROUTETOIF : 0);
		if (inp != nullptr) {
			ip->ip_ttl = inp->inp_ip.ip_ttl;
			ip->ip_tos = (uint8_t)(inp->inp_ip.ip_tos | ecn_tos);
			error = ip_output(m, inp->inp_options, &inp->inp_route, oflags, nullptr, so);
		} else {
			// Through a mapped address: the IPv6 socket's hop limit.
			struct in6pcb *in6p = tp->t_in6pcb;
			ip->ip_ttl = (uint8_t)(in6p->in6p_hops >= 0 ? in6p->in6p_hops : ip_defttl);
			ip->ip_tos = (uint8_t)ecn_tos;
			error = ip_output(m, nullptr, &in6p->in6p_route, oflags, nullptr, so);
		}
		if (error == 0) {
			if ((uint32_t)pktlen > tp->t_pmtud_mtu_sent)
				tp->t_pmtud_mtu_sent = (uint32_t)pktlen;
		}
	}
out:
	if (error != 0) {
		if (sack_rxmit && p != nullptr)
			p->rxmit -= (tcp_seq)len;
		if (tp->t_flags & TF_DELACK)
			callout_reset(&tp->t_delack_ch, tcp_delack_ticks, tcp_delack, tp);
		if (error == ENOBUFS) {
			tcp_statinc(TCP_STAT_SELFQUENCH);
			if (inp != nullptr)
				tcp_quench(inp, 0);
			else {
				// tcp_quench takes an inpcb, which this connection lacks, so its window is cut to
				// one segment in place.
				tp->snd_cwnd = tp->t_segsz;
				tp->t_bytes_acked = 0;
			}
			return 0;
		}
		// Once a SYN has been received such an error may pass, so it is kept in t_softerror and
		// the call succeeds; before that the caller gets it.
		if ((error == EHOSTUNREACH || error == ENETDOWN) &&
		    tcps_havercvdsyn(tp->t_state)) {
			tp->t_softerror = (short)error;
			return 0;
		}
		return error;
	}
	tcp_statinc(TCP_STAT_SNDTOTAL);
	if (tp->t_flags & TF_DELACK)
		tcp_statinc(TCP_STAT_DELACK);
	if (win > 0 && seq_gt(tp->rcv_nxt + (tcp_seq)win, tp->rcv_adv))
		tp->rcv_adv = tp->rcv_nxt + (tcp_seq)win;
	// The segment carried rcv_nxt, so a pending immediate or delayed ACK is now satisfied.
	tp->last_ack_sent = tp->rcv_nxt;
	tp->t_flags &= ~TF_ACKNOW;
	if (tp->t_flags & TF_DELACK) {
		tp->t_flags &= ~TF_DELACK;
		callout_stop(&tp->t_delack_ch);
	}
	// Reno loops while sendalot is set; for other controls maxburst counts down from 4 and ends
	// the call after four passes.
	if (sendalot && (tp->t_congctl == &tcp_reno_ctl || --maxburst > 0))
		goto again;
	return 0;
}
