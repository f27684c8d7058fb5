// TCP input: segment acceptance, connection lookup, header prediction and
// the state machine. The header stays in network order (the helpers read
// it so); its host-order values live in locals and trimming writes back.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/callout.h"
#include "sys/intr.h"
#include "sys/time.h"
#include "sys/syslog.h"
#include <stdarg.h>
#include "lib/libkern/libkern.h"
#include "kern/init_sysctl_base.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet/in_pcb.h"
#include "netipsec/ipsec.h"
#include "netinet6/ip6.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/tcp6_var.h"

// Kernels without IPv6 receive no IPv6 segments.
#pragma weak tcp6_pcblookup
#pragma weak tcp6_pcblookup_mapped
#pragma weak tcp6_savecontrol
#pragma weak tcp6_nud_hint
#pragma weak ipsec4_in_reject
#pragma weak ipsec6_in_reject
#include "netinet/tcp.h"
#include "netinet/tcp_var.h"
#include "netinet/tcp_vtw.h"
#include "netinet/tcp_congctl.h"
#include "netinet/tcp_syncache.h"

// Takes each received TCP segment from header checks to its connection, then through a short path
// for the expected in-order case or the full state machine, and ends in output, a reply or a drop.
// Segments for listening sockets go through the SYN cache, which may hand back a new connection to
// carry on with; those for closed connections kept as vestiges are answered apart. In the main
// path m belongs to the function until a socket buffer, the reassembly queue or a reply takes it,
// and the exit labels at the end rely on that. Trimming moves th_seq, tlen and hdroptlen together,
// and the header is updated before helpers read it again.
int tcp_log_refused = 0;
int tcp_rst_ppslim = 100;
int tcp_ackdrop_ppslim = 100;
int tcp_do_autorcvbuf = 1;
int tcp_autorcvbuf_inc = 16384;
int tcp_autorcvbuf_max = 262144;
int tcp_ack_on_push = 0;
int tcp_init_win_local = 4;

namespace {

// An IPv6 socket's inbound policy against a segment, IPv4 ones through
// mapped addresses included.
bool
in_reject(struct mbuf *m, int af, struct in6pcb *in6p)
{
	if (af == AF_INET)
		return ipsec4_in_reject != nullptr && ipsec4_in_reject(m, in6p->in6p_sp);
	return ipsec6_in_reject != nullptr && ipsec6_in_reject(m, in6p->in6p_sp);
}

// Each pair belongs to one ppsratecheck limit, shared by all connections: one for resets, one for
// ACKs that answer doubtful segments.
struct timeval tcp_rst_ppslim_last, tcp_ackdrop_ppslim_last;
int tcp_rst_ppslim_count, tcp_ackdrop_ppslim_count;

// 24 days in slow ticks, after which a remembered timestamp may have wrapped and proves nothing.
constexpr uint32_t TCP_PAWS_IDLE = 24u * 24 * 60 * 60 * PR_SLOWHZ;

inline void
nud_hint(struct tcpcb *tp)
{
	if (tp->t_family == AF_INET6 && tcp6_nud_hint != nullptr)
		tcp6_nud_hint(tp);
}

uint32_t
be32(const uint8_t *p)
{
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// The flag is cleared with interrupts blocked, as a change to t_flags from interrupt level in
// between would be lost.
void
reass_unlock(struct tcpcb *tp)
{
	const int s = splvm();
	tp->t_flags &= ~TF_REASSEMBLING;
	splx(s);
}

void
addr_str(char buf[16], struct in_addr a)
{
	const uint8_t *p = (const uint8_t *)&a.s_addr;
	snprintf(buf, 16, "%u.%u.%u.%u", p[0], p[1], p[2], p[3]);
}

// The text of an IPv6 address without its embedded zone.
void
addr6_str(char buf[46], const struct in6_addr *a)
{
	struct in6_addr b = *a;
	// Link-local addresses and groups of narrow scope carry the zone in bytes 2 and 3, which is
	// not part of the printed address.
	if (in6_is_linklocal(&b) || (in6_is_multicast(&b) && in6_mc_scope(&b) <= 2))
		b.s6_addr[2] = b.s6_addr[3] = 0;
	int best = -1, bestlen = 0;
	for (int i = 0; i < 8;) {
		int j = i;
		while (j < 8 && b.s6_addr[2 * j] == 0 && b.s6_addr[2 * j + 1] == 0)
			j++;
		// Only runs of two or more zero groups count, and on a tie the first wins.
		if (j - i > bestlen && j - i > 1) {
			best = i;
			bestlen = j - i;
		}
		i = j == i ? i + 1 : j;
	}
	char *p = buf;
	const char *end = buf + 46;
	for (int i = 0; i < 8; i++) {
		if (i == best) {
			// The group before has already printed its colon, so one more completes the pair.
			// fe80::1 comes out as "fe80:", ":" and "1".
			p += snprintf(p, (size_t)(end - p), "%s", i == 0 ? "::" : ":");
			i += bestlen - 1;
			continue;
		}
		const unsigned w = (unsigned)(b.s6_addr[2 * i] << 8 | b.s6_addr[2 * i + 1]);
		p += snprintf(p, (size_t)(end - p), "%x%s", w, i < 7 ? ":" : "");
	}
	*p = 0;
}

long
rcv_space(const struct sockbuf *sb)
{
	return sbspace(sb);
}

// A segment for a closed connection kept as a vestige: answered without
// a tcpcb; a retransmitted FIN restarts the vestige's 2 MSL.
void
tcp_vtw_input(int af, struct mbuf *m, struct tcphdr *th, int toff, int off, int tlen,
    struct vestigial_inpcb *vp)
{
	if (tcp_input_checksum(af, m, th, toff, off, tlen) != 0) {
		m_freem(m);
		return;
	}
	int tiflags = th->th_flags;
	tcp_seq seq = ntohl(th->th_seq);
	const tcp_seq ack = ntohl(th->th_ack);
	uint32_t urp = ntohs(th->th_urp);
	bool ackneeded = false;
	enum { DROP, ACK, ACK_RATELIM, RESET } what;
	// Positive when the segment starts before what the closed connection had already received.
	int32_t todrop = (int32_t)(vp->rcv_nxt - seq);
	if (todrop > 0) {
		// The SYN takes the first sequence number, so removing it moves the sequence on and the
		// urgent offset back by one.
		if (tiflags & TH_SYN) {
			tiflags &= ~TH_SYN;
			seq++;
			if (urp > 1)
				urp--;
			else {
				tiflags &= ~TH_URG;
				urp = 0;
			}
			todrop--;
		}
		// Nothing new is left. With todrop equal to tlen a FIN would still be new, which is why
		// that case is excluded.
		if (todrop > tlen || (todrop == tlen && !(tiflags & TH_FIN))) {
			if (tiflags & TH_RST) {
				what = DROP;
				goto out;
			}
			tiflags &= ~(TH_FIN | TH_RST);
			ackneeded = true;
			todrop = tlen;
			tcp_statinc(TCP_STAT_RCVDUPPACK);
			tcp_statadd(TCP_STAT_RCVDUPBYTE, (uint64_t)todrop);
		} else if ((tiflags & TH_RST) && seq != vp->rcv_nxt) {
			what = ACK_RATELIM;
			goto out;
		} else {
			tcp_statinc(TCP_STAT_RCVPARTDUPPACK);
			tcp_statadd(TCP_STAT_RCVPARTDUPBYTE, (uint64_t)todrop);
		}
		seq += (tcp_seq)todrop;
		tlen -= todrop;
		if (urp > (uint32_t)todrop)
			urp -= (uint32_t)todrop;
		else {
			tiflags &= ~TH_URG;
			urp = 0;
		}
	}
	// Nobody is left to read new data, so the peer is told with a reset.
	if (tlen > 0) {
		tcp_statinc(TCP_STAT_RCVAFTERCLOSE);
		what = RESET;
	} else if (seq_gt(seq, vp->rcv_nxt + vp->rcv_wnd)) {
		tcp_statinc(TCP_STAT_RCVPACKAFTERWIN);
		// A SYN above the old sequence space asks for a new connection; a vestige cannot give way
		// to one here, so it is reset.
		if ((tiflags & TH_SYN) && seq_gt(seq, vp->rcv_nxt))
			what = RESET;
		else
			what = (tiflags & TH_RST) ? DROP : ACK;
	} else if (tiflags & TH_RST) {
		if (seq != vp->rcv_nxt)
			what = ACK_RATELIM;
		else {
			// Only a reset at exactly the expected sequence number removes the vestige.
			vtw_del(vp->ctl, vp->vtw);
			what = DROP;
		}
	} else if (!(tiflags & TH_ACK))
		what = ackneeded ? ACK : DROP;
	else {
		// Most likely the peer's FIN again because our ACK was lost: wait anew and acknowledge
		// again.
		vtw_restart(vp);
		what = ACK;
	}
out:
	switch (what) {
	case ACK_RATELIM:
		if (ppsratecheck(&tcp_ackdrop_ppslim_last, &tcp_ackdrop_ppslim_count,
			tcp_ackdrop_ppslim) == 0)
			break;
		[[fallthrough]];
	case ACK:
		// What the vestige has received: the segment's own end would
		// leave a retransmitted FIN unacknowledged.
		(void)tcp_respond(nullptr, m, m, th, vp->rcv_nxt, ack, TH_ACK);
		return;
	case RESET:
		// A reset is never answered with a reset.
		if (tiflags & TH_RST)
			break;
		// The reset takes its sequence number from the peer's ACK; without one it acknowledges all
		// the segment occupied, counting SYN and FIN as one each.
		if (tiflags & TH_ACK)
			(void)tcp_respond(nullptr, m, m, th, 0, ack, TH_RST);
		else
			(void)tcp_respond(nullptr, m, m, th,
			    seq + (tcp_seq)tlen + ((tiflags & TH_SYN) ? 1 : 0) + ((tiflags & TH_FIN) ? 1 : 0),
			    0, TH_RST | TH_ACK);
		return;
	case DROP:
		break;
	}
	m_freem(m);
}

} // namespace

// Acknowledges every second segment at once: the first sets TF_DELACK and starts the timer, and
// the next one finds the flag and asks for an immediate ACK.
void
tcp_setup_ack(struct tcpcb *tp, const struct tcphdr *th)
{
	if ((tp->t_flags & TF_DELACK) || (tcp_ack_on_push && (th->th_flags & TH_PUSH)))
		tp->t_flags |= TF_ACKNOW;
	else {
		tp->t_flags |= TF_DELACK;
		callout_reset(&tp->t_delack_ch, tcp_delack_ticks, tcp_delack, tp);
	}
}

// The IP layer passes the offset of the TCP header as the one extra argument. The function
// consumes m on each path.
void
tcp_input(struct mbuf *m, ...)
{
	va_list ap;
	va_start(ap, m);
	const int toff = va_arg(ap, int);
	va_end(ap);

	struct tcp_opt_info opti;
	memset(&opti, 0, sizeof(opti));
	tcp_statinc(TCP_STAT_RCVTOTAL);
	// TCP runs between two hosts, so a segment sent to a group or broadcast at the link layer is
	// dropped with no reply.
	if (m->m_flags & (M_BCAST | M_MCAST | M_ANYCAST6)) {
		m_freem(m);
		return;
	}
	const int ipv = ip_v(mtod(m, struct ip *));
	// IPv6 segments are accepted only when the weak IPv6 lookup is linked in.
	if (ipv != 4 && (ipv != 6 || tcp6_pcblookup == nullptr)) {
		m_freem(m);
		return;
	}
	const int af = ipv == 4 ? AF_INET : AF_INET6;
	// m_pullup frees the chain when it fails, so there is nothing left to free here.
	if (m->m_len < toff + (int)sizeof(struct tcphdr) &&
	    (m = m_pullup(m, toff + (int)sizeof(struct tcphdr))) == nullptr) {
		tcp_statinc(TCP_STAT_RCVSHORT);
		return;
	}
	struct ip *ip = nullptr;
	struct ip6_hdr *ip6 = nullptr;
	int tlen;
	uint8_t iptos;
	if (af == AF_INET) {
		ip = mtod(m, struct ip *);
		// Header and data length together at this point; the TCP header's own length comes off
		// after it has been checked.
		tlen = (int)ntohs(ip->ip_len) - toff;
		iptos = ip->ip_tos;
	} else {
		ip6 = mtod(m, struct ip6_hdr *);
		// Mapped addresses never travel as IPv6; nobody answers an
		// unspecified source or a group.
		if (in6_is_v4mapped(&ip6->ip6_src) || in6_is_v4mapped(&ip6->ip6_dst) ||
		    in6_is_unspecified(&ip6->ip6_src) || in6_is_multicast(&ip6->ip6_dst)) {
			m_freem(m);
			return;
		}
		tlen = m->m_pkthdr.len - toff;
		iptos = (uint8_t)(ntohl(ip6->ip6_flow) >> 20);
	}
	struct tcphdr *th = (struct tcphdr *)(mtod(m, char *) + toff);
	const int off = (int)tcp_off(th) << 2;
	// The offset must cover the fixed header and stay within the segment; otherwise the options or
	// data would lie outside it.
	if (off < (int)sizeof(struct tcphdr) || off > tlen) {
		tcp_statinc(TCP_STAT_RCVBADOFF);
		m_freem(m);
		return;
	}
	tlen -= off;
	const uint8_t *optp = nullptr;
	int optlen = 0;
	if (off > (int)sizeof(struct tcphdr)) {
		if (m->m_len < toff + off) {
			if ((m = m_pullup(m, toff + off)) == nullptr) {
				tcp_statinc(TCP_STAT_RCVSHORT);
				return;
			}
			// m_pullup may have moved the headers to another mbuf, so the pointers into the old
			// one are taken again.
			if (af == AF_INET)
				ip = mtod(m, struct ip *);
			else
				ip6 = mtod(m, struct ip6_hdr *);
			th = (struct tcphdr *)(mtod(m, char *) + toff);
		}
		optlen = off - (int)sizeof(struct tcphdr);
		optp = (const uint8_t *)(th + 1);
		// The usual layout of two NOPs and a timestamp is read directly, and the null optp then
		// skips tcp_dooptions. SYNs take the general path, as they carry other options as well.
		if ((optlen == 12 || (optlen > 12 && optp[12] == TCPOPT_EOL)) && optp[0] == TCPOPT_NOP &&
		    optp[1] == TCPOPT_NOP && optp[2] == TCPOPT_TIMESTAMP && optp[3] == 10 &&
		    !(th->th_flags & TH_SYN)) {
			opti.ts_present = 1;
			opti.ts_val = be32(optp + 4);
			opti.ts_ecr = be32(optp + 8);
			optp = nullptr;
		}
	}
	int tiflags = th->th_flags;
	int hdroptlen = toff + off;
	bool dupseg = false, needoutput = false, ourfinisacked = false;
	tcp_seq th_seq, th_ack;
	uint32_t tiwin;
	uint32_t ts_rtt = 0;
	struct inpcb *inp = nullptr;
	struct in6pcb *in6p = nullptr;
	struct tcpcb *tp = nullptr;
	struct socket *so = nullptr;
	struct tcpcb *tpr;
	uint16_t th_urp;

	struct vestigial_inpcb vestige;
// Entered again when a new SYN has closed a connection in TIME_WAIT, so the header must still be
// as it arrived.
findpcb:
	if (af == AF_INET) {
		// An exact match on both ends comes first, then a listening or unconnected socket on the
		// local port. A vestige stops the search, since the old connection still owns the pair.
		inp = in_pcblookup_connect(&tcbtable, ip->ip_src, th->th_sport, ip->ip_dst,
		    th->th_dport, &vestige);
		if (inp == nullptr && !vestige.valid) {
			tcp_statinc(TCP_STAT_PCBHASHMISS);
			inp = in_pcblookup_bind(&tcbtable, ip->ip_dst, th->th_dport);
		}
		// No IPv4 socket: a dual IPv6 one through mapped addresses.
		if (inp == nullptr && !vestige.valid && tcp6_pcblookup_mapped != nullptr) {
			bool miss = false;
			in6p = tcp6_pcblookup_mapped(ip->ip_src, th->th_sport, ip->ip_dst, th->th_dport,
			    &miss);
			if (miss)
				tcp_statinc(TCP_STAT_PCBHASHMISS);
		}
	} else {
		bool miss = false;
		in6p = tcp6_pcblookup(ip6, th->th_sport, th->th_dport, &miss, &vestige);
		if (miss)
			tcp_statinc(TCP_STAT_PCBHASHMISS);
	}
	if (inp == nullptr && in6p == nullptr && vestige.valid) {
		tcp_vtw_input(af, m, th, toff, off, tlen, &vestige);
		return;
	}
	if (inp == nullptr && in6p == nullptr) {
		tcp_statinc(TCP_STAT_NOPORT);
		// Only a plain SYN counts as a connection attempt; stray ACKs and resets are not logged.
		if (tcp_log_refused && (tiflags & (TH_RST | TH_ACK | TH_SYN)) == TH_SYN) {
			if (af == AF_INET) {
				char src[16], dst[16];
				addr_str(dst, ip->ip_dst);
				addr_str(src, ip->ip_src);
				log(LOG_INFO, "Connection attempt to TCP %s:%d from %s:%d\n", dst,
				    ntohs(th->th_dport), src, ntohs(th->th_sport));
			} else {
				char src[46], dst[46];
				addr6_str(dst, &ip6->ip6_dst);
				addr6_str(src, &ip6->ip6_src);
				log(LOG_INFO, "Connection attempt to TCP [%s]:%d from [%s]:%d\n", dst,
				    ntohs(th->th_dport), src, ntohs(th->th_sport));
			}
		}
		tp = nullptr;
		th_seq = ntohl(th->th_seq);
		th_ack = ntohl(th->th_ack);
		// The reset code needs the host-order sequence numbers read just above.
		goto dropwithreset_ratelim;
	}
	if (inp != nullptr) {
		// A listening socket's SYN is checked once its addresses are.
		if (ipsec4_in_reject != nullptr && (inp->inp_socket->so_options & SO_ACCEPTCONN) == 0 &&
		    ipsec4_in_reject(m, inp->inp_sp))
			goto drop;
		// A segment with a lower TTL has crossed more routers than this socket accepts.
		if (ip->ip_ttl < inp->inp_ip_minttl)
			goto drop;
		tp = (struct tcpcb *)inp->inp_ppcb;
		so = inp->inp_socket;
	} else {
		if ((in6p->in6p_socket->so_options & SO_ACCEPTCONN) == 0 && in_reject(m, af, in6p))
			goto drop;
		tp = (struct tcpcb *)in6p->in6p_ppcb;
		so = in6p->in6p_socket;
	}
	th_seq = ntohl(th->th_seq);
	th_ack = ntohl(th->th_ack);
	if (tp == nullptr)
		goto dropwithreset_ratelim;
	if (tp->t_state == TCPS_CLOSED)
		goto drop;
	if (tcp_input_checksum(af, m, th, toff, off, tlen) != 0)
		goto drop;
	tiwin = (uint32_t)ntohs(th->th_win);
	// The window in a SYN is never scaled.
	if (!(tiflags & TH_SYN))
		tiwin <<= tp->snd_scale;
	th_urp = ntohs(th->th_urp);
	if (in6p != nullptr && tcp6_savecontrol != nullptr)
		tcp6_savecontrol(in6p, m);

	if (so->so_options & SO_ACCEPTCONN) {
		union syn_cache_sa src, dst;
		memset(&src, 0, sizeof(src));
		memset(&dst, 0, sizeof(dst));
		if (af == AF_INET) {
			sockaddr_in_init(&src.sin, &ip->ip_src, th->th_sport);
			sockaddr_in_init(&dst.sin, &ip->ip_dst, th->th_dport);
		} else {
			src.sin6.sin6_len = dst.sin6.sin6_len = sizeof(struct sockaddr_in6);
			src.sin6.sin6_family = dst.sin6.sin6_family = AF_INET6;
			src.sin6.sin6_port = th->th_sport;
			dst.sin6.sin6_port = th->th_dport;
			src.sin6.sin6_addr = ip6->ip6_src;
			dst.sin6.sin6_addr = ip6->ip6_dst;
		}
		// A fresh SYN is recorded in the SYN cache only; no connection exists until the
		// handshake's last ACK arrives.
		if ((tiflags & (TH_RST | TH_ACK | TH_SYN)) == TH_SYN) {
			if (af == AF_INET) {
				if (IN_MULTICAST(ntohl(ip->ip_dst.s_addr)) ||
				    in_broadcast(ip->ip_dst, m->m_pkthdr.rcvif))
					goto drop;
				// A SYN whose source equals its destination would make the socket talk to itself.
				if (th->th_sport == th->th_dport &&
				    ip->ip_src.s_addr == ip->ip_dst.s_addr) {
					tcp_statinc(TCP_STAT_BADSYN);
					goto drop;
				}
			} else if (th->th_sport == th->th_dport &&
			    in6_equal(&ip6->ip6_src, &ip6->ip6_dst)) {
				tcp_statinc(TCP_STAT_BADSYN);
				goto drop;
			}
			if ((inp != nullptr && ipsec4_in_reject != nullptr &&
				ipsec4_in_reject(m, inp->inp_sp)) ||
			    (in6p != nullptr && in_reject(m, af, in6p))) {
				tp = nullptr;
				goto dropwithreset;
			}
			// On success the SYN cache has taken the mbuf, and clearing m keeps the drop exit from
			// freeing it again.
			if (so->so_qlen <= so->so_qlimit &&
			    syn_cache_add(&src.sa, &dst.sa, th, (u_int)tlen, so, m, optp, optlen, &opti))
				m = nullptr;
			goto drop;
		}
		// A reset may cancel a handshake in progress, but it never touches the listening socket.
		if (tiflags & TH_RST) {
			syn_cache_reset(&src.sa, &dst.sa, th);
			goto drop;
		}
		if ((tiflags & (TH_ACK | TH_SYN)) != TH_ACK)
			goto badsyn;
		// The final ACK of a handshake turns the cache entry into a real socket. Null means no
		// matching entry, and SYN_CACHE_CONSUMED means the segment is already disposed of.
		struct socket *nso = syn_cache_get(&src.sa, &dst.sa, th, (u_int)toff, (u_int)tlen, so,
		    m);
		if (nso == nullptr)
			goto badsyn;
		if (nso == SYN_CACHE_CONSUMED)
			return;
		so = nso;
		tp = tcp_sototcpcb(so);
		if (tp == nullptr)
			goto badsyn;
		// The window was scaled with the listening socket's factor, so it is worked out again with
		// the new connection's.
		tiwin = (uint32_t)ntohs(th->th_win) << tp->snd_scale;
	}

	// Preliminaries for every connection.
	tp->t_rcvtime = tcp_now;
	// Anything heard from the peer puts off the next keepalive probe.
	if (tcps_haveestablished(tp->t_state))
		tcp_timer_arm(tp, TCPT_KEEP, tp->t_keepidle);
	if (optp != nullptr)
		tcp_dooptions(tp, optp, optlen, th, &opti);
	if (tp->t_flags & TF_WILL_SACK)
		tcp_del_sackholes(tp, th);
	if (tp->t_flags & TF_ECN_PERMIT) {
		if (tiflags & TH_CWR)
			tp->t_flags &= ~TF_ECN_SND_ECE;
		// The low two bits are the ECN field: 3 means a router met congestion, which is echoed to
		// the peer until it answers with CWR.
		switch (iptos & 3) {
		case 3:
			tp->t_flags |= TF_ECN_SND_ECE;
			tcp_statinc(TCP_STAT_ECN_CE);
			break;
		case 2:
			tcp_statinc(TCP_STAT_ECN_ECT);
			break;
		default:
			break;
		}
		// cong_exp moves snd_recover up to snd_max, so further echoes from the same window do not
		// cut it again.
		if ((tiflags & TH_ECE) && seq_geq(tp->snd_una, tp->snd_recover) &&
		    tp->t_congctl != nullptr)
			tp->t_congctl->cong_exp(tp);
	}
	if (opti.ts_present && opti.ts_ecr) {
		// One is added so that zero can mean no measurement; users of ts_rtt subtract it again.
		// Results beyond the PAWS limit come from a nonsense echo and are discarded.
		ts_rtt = (tcp_now - tp->ts_timebase) - opti.ts_ecr + 1;
		if (ts_rtt > TCP_PAWS_IDLE)
			ts_rtt = 0;
	}

	// Header prediction.
	if (tp->t_state == TCPS_ESTABLISHED &&
	    (tiflags & (TH_SYN | TH_FIN | TH_RST | TH_URG | TH_ACK | TH_ECE | TH_CWR)) == TH_ACK &&
	    (!opti.ts_present || seq_geq(opti.ts_val, tp->ts_recent)) && th_seq == tp->rcv_nxt &&
	    tiwin != 0 && tiwin == tp->snd_wnd && tp->snd_nxt == tp->snd_max) {
		if (opti.ts_present && seq_leq(th_seq, tp->last_ack_sent)) {
			tp->ts_recent_age = tcp_now;
			tp->ts_recent = opti.ts_val;
		}
		// A pure ACK may take the short path only when snd_cwnd does not limit sending and no
		// recovery runs, because the congestion functions are skipped here.
		if (tlen == 0) {
			if (seq_gt(th_ack, tp->snd_una) && seq_leq(th_ack, tp->snd_max) &&
			    tp->snd_cwnd >= tp->snd_wnd && tp->t_partialacks < 0) {
				if (ts_rtt)
					tcp_xmit_timer(tp, ts_rtt - 1);
				else if (tp->t_rtttime && seq_gt(th_ack, tp->t_rtseq))
					tcp_xmit_timer(tp, tcp_now - tp->t_rtttime);
				const uint32_t acked = th_ack - tp->snd_una;
				tcp_statinc(TCP_STAT_PREDACK);
				tcp_statinc(TCP_STAT_RCVACKPACK);
				tcp_statadd(TCP_STAT_RCVACKBYTE, acked);
				tp->t_lastm = nullptr;
				sbdrop(&so->so_snd, (int)acked);
				tp->t_lastoff -= acked;
				// An ACK beyond the segment quoted in a pending too-big message shows that it got
				// through, so the message was false.
				if ((tp->t_flags & TF_PMTUD_PEND) && seq_gt(th_ack, tp->t_pmtud_th_seq))
					tp->t_flags &= ~TF_PMTUD_PEND;
				// tcp_ctlinput compares a reported MTU with this largest acknowledged amount to
				// decide whether to believe it at once.
				if (acked > tp->t_pmtud_mss_acked)
					tp->t_pmtud_mss_acked = acked;
				tp->snd_una = th_ack;
				tp->snd_fack = tp->snd_una;
				nud_hint(tp);
				if (seq_lt(tp->snd_high, tp->snd_una))
					tp->snd_high = tp->snd_una;
				m_freem(m);
				// All acknowledged: nothing to time. Otherwise the timer starts again, unless the
				// persist timer is in use, as the two do not run together.
				if (tp->snd_una == tp->snd_max)
					callout_stop(&tp->t_timer[TCPT_REXMT]);
				else if (!tcp_timer_isarmed(tp, TCPT_PERSIST))
					tcp_timer_arm(tp, TCPT_REXMT, tp->t_rxtcur);
				sowwakeup(so);
				if (so->so_snd.sb_cc)
					(void)tcp_output(tp);
				return;
			}
		} else if (th_ack == tp->snd_una && TAILQ_EMPTY(&tp->segq) &&
		    tlen <= rcv_space(&so->so_rcv)) {
			tp->rcv_nxt += (tcp_seq)tlen;
			tcp_statinc(TCP_STAT_PREDDAT);
			nud_hint(tp);
			tcp_statinc(TCP_STAT_RCVPACK);
			tcp_statadd(TCP_STAT_RCVBYTE, (uint64_t)tlen);
			u_long newsize = 0;
			if (tcp_do_autorcvbuf && opti.ts_ecr && (so->so_rcv.sb_flags & SB_AUTOSIZE)) {
				// An echo of a stamp later than rfbuf_ts ends one measuring round, about a round
				// trip, and the bytes counted in it decide on growth.
				if (opti.ts_ecr > tp->rfbuf_ts && opti.ts_ecr - tp->rfbuf_ts < PR_SLOWHZ) {
					const u_long hi = so->so_rcv.sb_hiwat;
					// A 65536-byte buffer grows to 81920 once more than 57344 bytes, seven
					// eighths, arrived in a round.
					if (tp->rfbuf_cnt > (hi / 8) * 7 && hi < (u_long)tcp_autorcvbuf_max) {
						newsize = hi + (u_long)tcp_autorcvbuf_inc;
						if (newsize > (u_long)tcp_autorcvbuf_max)
							newsize = (u_long)tcp_autorcvbuf_max;
					}
					tp->rfbuf_ts = 0;
					tp->rfbuf_cnt = 0;
				} else
					tp->rfbuf_cnt += (uint32_t)tlen;
			}
			if (so->so_state & SS_CANTRCVMORE)
				m_freem(m);
			else {
				// If the larger reservation fails, automatic sizing ends for this socket.
				if (newsize && !sbreserve(&so->so_rcv, newsize, so))
					so->so_rcv.sb_flags &= ~SB_AUTOSIZE;
				m_adj(m, hdroptlen);
				sbappendstream(&so->so_rcv, m);
			}
			sorwakeup(so);
			tcp_setup_ack(tp, th);
			if (tp->t_flags & TF_ACKNOW)
				(void)tcp_output(tp);
			return;
		}
	}

	{
		long w = rcv_space(&so->so_rcv);
		if (w < 0)
			w = 0;
		// The window never shrinks below what was already advertised, as the peer may have sent
		// data to fill it.
		if (w < (long)(int32_t)(tp->rcv_adv - tp->rcv_nxt))
			w = (long)(int32_t)(tp->rcv_adv - tp->rcv_nxt);
		tp->rcv_wnd = (u_long)w;
	}
	// Leaving the short path breaks the measuring round, so buffer sizing starts over.
	tp->rfbuf_ts = 0;
	tp->rfbuf_cnt = 0;

	switch (tp->t_state) {
	case TCPS_SYN_SENT:
		// An ACK of something we never sent belongs to an old connection; the reset clears it at
		// the peer.
		if ((tiflags & TH_ACK) &&
		    (seq_leq(th_ack, tp->iss) || seq_gt(th_ack, tp->snd_max)))
			goto dropwithreset;
		// Only a reset that acknowledges our SYN is believed, since no receive sequence number is
		// known yet to check it against.
		if (tiflags & TH_RST) {
			if (tiflags & TH_ACK)
				tcp_drop(tp, ECONNREFUSED);
			goto drop;
		}
		if (!(tiflags & TH_SYN))
			goto drop;
		if (tiflags & TH_ACK) {
			tp->snd_una = th_ack;
			if (seq_lt(tp->snd_nxt, tp->snd_una))
				tp->snd_nxt = tp->snd_una;
			if (seq_lt(tp->snd_high, tp->snd_una))
				tp->snd_high = tp->snd_una;
			callout_stop(&tp->t_timer[TCPT_REXMT]);
			if ((tiflags & TH_ECE) && tcp_do_ecn) {
				tp->t_flags |= TF_ECN_PERMIT;
				tcp_statinc(TCP_STAT_ECN_SHS);
			}
		}
		tp->irs = th_seq;
		// The peer's SYN takes one sequence number.
		tp->rcv_nxt = tp->rcv_adv = tp->irs + 1;
		tp->t_flags |= TF_ACKNOW;
		tcp_mss_from_peer(tp, opti.maxseg);
		// A SYN that had to be sent again hints at loss, so sending starts with one segment
		// instead of the full initial window.
		tp->snd_cwnd = (tp->t_flags & TF_SYN_REXMT) ? tp->t_peermss :
		    tcp_initial_window(tp, tp->t_peermss);
		tcp_rmx_rtt(tp);
		if (tiflags & TH_ACK) {
			tcp_statinc(TCP_STAT_CONNECTS);
			tcp_established(tp);
			soisconnected(so);
			// Scaling applies only if both sides offered it in their SYNs.
			if ((tp->t_flags & (TF_RCVD_SCALE | TF_REQ_SCALE)) ==
			    (TF_RCVD_SCALE | TF_REQ_SCALE)) {
				tp->snd_scale = tp->requested_s_scale;
				tp->rcv_scale = tp->request_r_scale;
			}
			(void)tcp_reass_lock_try(tp);
			(void)tcp_reass(tp, nullptr, nullptr, &tlen);
			if (tp->t_rtttime)
				tcp_xmit_timer(tp, tcp_now - tp->t_rtttime);
		} else
			tp->t_state = TCPS_SYN_RECEIVED;
		// Past the SYN, to the first data byte. Data beyond the window is cut off below, and the
		// FIN behind it goes too.
		th_seq++;
		if (tlen > (int)tp->rcv_wnd) {
			const int todrop = tlen - (int)tp->rcv_wnd;
			m_adj(m, -todrop);
			tlen = (int)tp->rcv_wnd;
			tiflags &= ~TH_FIN;
			tcp_statinc(TCP_STAT_RCVPACKAFTERWIN);
			tcp_statadd(TCP_STAT_RCVBYTEAFTERWIN, (uint64_t)todrop);
		}
		th->th_seq = htonl(th_seq);
		// One below th_seq, so that step6 is sure to take this segment's window.
		tp->snd_wl1 = th_seq - 1;
		tp->rcv_up = th_seq;
		goto step6;
	case TCPS_SYN_RECEIVED:
		// Checked here before any trimming, so a handshake ACK outside the range is refused first.
		if ((tiflags & TH_ACK) &&
		    (seq_leq(th_ack, tp->iss) || seq_gt(th_ack, tp->snd_max)))
			goto dropwithreset;
		break;
	default:
		break;
	}

	// PAWS.
	if (opti.ts_present && !(tiflags & TH_RST) && tp->ts_recent &&
	    seq_lt(opti.ts_val, tp->ts_recent)) {
		// After 24 idle days the remembered stamp may only look newer because the clock wrapped,
		// so it is forgotten and the segment accepted.
		if (tcp_now - tp->ts_recent_age > TCP_PAWS_IDLE)
			tp->ts_recent = 0;
		else {
			tcp_statinc(TCP_STAT_RCVDUPPACK);
			tcp_statadd(TCP_STAT_RCVDUPBYTE, (uint64_t)tlen);
			tcp_statinc(TCP_STAT_PAWSDROP);
			tcp_new_dsack(tp, th_seq, (uint32_t)tlen);
			goto dropafterack;
		}
	}

	// Trim to the window.
	{
		// With rcv_nxt 1000, th_seq 900 and 150 bytes, 100 are old and 50 stay, starting at 1000.
		int todrop = (int)(tp->rcv_nxt - th_seq);
		if (todrop > 0) {
			if (tiflags & TH_SYN) {
				tiflags &= ~TH_SYN;
				th_seq++;
				if (th_urp > 1)
					th_urp--;
				else {
					tiflags &= ~TH_URG;
					th_urp = 0;
				}
				todrop--;
			}
			// The segment is wholly old. If only its FIN is new, todrop equals tlen and the FIN is
			// kept.
			if (todrop > tlen || (todrop == tlen && !(tiflags & TH_FIN))) {
				if (tiflags & TH_RST)
					goto drop;
				// The peer did not hear our last ACK: its FIN again
				// keeps TIME_WAIT for another 2 MSL.
				if ((tiflags & TH_FIN) && tp->t_state == TCPS_TIME_WAIT)
					tcp_timer_arm(tp, TCPT_2MSL, 2 * tp->t_msl);
				tiflags &= ~(TH_FIN | TH_RST);
				tp->t_flags |= TF_ACKNOW;
				todrop = tlen;
				// Keeps a retransmitted segment from being counted as a duplicate ACK further
				// down.
				dupseg = true;
				tcp_statinc(TCP_STAT_RCVDUPPACK);
				tcp_statadd(TCP_STAT_RCVDUPBYTE, (uint64_t)todrop);
			} else if ((tiflags & TH_RST) && th_seq != tp->rcv_nxt)
				goto dropafterack_ratelim;
			else {
				tcp_statinc(TCP_STAT_RCVPARTDUPPACK);
				tcp_statadd(TCP_STAT_RCVPARTDUPBYTE, (uint64_t)todrop);
			}
			// Needs the sequence number from before the trim, as it reports the duplicate range to
			// the peer.
			tcp_new_dsack(tp, th_seq, (uint32_t)todrop);
			// Old bytes stay in the mbuf for now; m_adj removes them together with the headers
			// when the data is delivered.
			hdroptlen += todrop;
			th_seq += (tcp_seq)todrop;
			tlen -= todrop;
			if (th_urp > todrop)
				th_urp = (uint16_t)(th_urp - todrop);
			else {
				tiflags &= ~TH_URG;
				th_urp = 0;
			}
		}
		// The process has closed and can read nothing more, so new data ends the connection with a
		// reset.
		if ((so->so_state & SS_NOFDREF) && tp->t_state > TCPS_CLOSE_WAIT && tlen) {
			tcp_close(tp);
			tp = nullptr;
			tcp_statinc(TCP_STAT_RCVAFTERCLOSE);
			goto dropwithreset;
		}
		// Bytes past the right edge of the window; a segment that is cut there loses its FIN as
		// well.
		todrop = (int)((th_seq + (tcp_seq)tlen) - (tp->rcv_nxt + (tcp_seq)tp->rcv_wnd));
		if (todrop > 0) {
			tcp_statinc(TCP_STAT_RCVPACKAFTERWIN);
			if (todrop >= tlen) {
				tcp_statadd(TCP_STAT_RCVBYTEAFTERWIN, (uint64_t)tlen);
				// The peer reuses the port pair: the old connection is closed and the lookup
				// repeated, so the SYN can reach a listening socket.
				if ((tiflags & TH_SYN) && tp->t_state == TCPS_TIME_WAIT &&
				    seq_gt(th_seq, tp->rcv_nxt)) {
					tcp_close(tp);
					tp = nullptr;
					goto findpcb;
				}
				// A probe of a closed window: its data is discarded, but its ACK is still
				// processed and an answer is sent.
				if (tp->rcv_wnd == 0 && th_seq == tp->rcv_nxt) {
					tp->t_flags |= TF_ACKNOW;
					tcp_statinc(TCP_STAT_RCVWINPROBE);
				} else
					goto dropafterack;
			} else
				tcp_statadd(TCP_STAT_RCVBYTEAFTERWIN, (uint64_t)todrop);
			m_adj(m, -todrop);
			tlen -= todrop;
			tiflags &= ~(TH_PUSH | TH_FIN);
		}
	}
	// Helpers read the header from here on, so it must show the trimmed sequence number and urgent
	// offset.
	th->th_seq = htonl(th_seq);
	th->th_urp = htons(th_urp);
	// Only a segment that covers the last acknowledged point updates the stamp, so an out-of-order
	// one cannot push it ahead and get earlier data rejected.
	if (opti.ts_present && seq_leq(th_seq, tp->last_ack_sent) &&
	    seq_leq(tp->last_ack_sent,
		th_seq + (tcp_seq)tlen + ((tiflags & (TH_SYN | TH_FIN)) ? 1 : 0))) {
		tp->ts_recent_age = tcp_now;
		tp->ts_recent = opti.ts_val;
	}

	// RST.
	if (tiflags & TH_RST) {
		// A reset inside the window but not at the expected number gets an ACK instead; a real
		// peer then resets again with the right number.
		if (th_seq != tp->rcv_nxt)
			goto dropafterack_ratelim;
		switch (tp->t_state) {
		case TCPS_SYN_RECEIVED:
			so->so_error = ECONNREFUSED;
			goto close;
		case TCPS_ESTABLISHED:
		case TCPS_FIN_WAIT_1:
		case TCPS_FIN_WAIT_2:
		case TCPS_CLOSE_WAIT:
			so->so_error = ECONNRESET;
		close:
			tp->t_state = TCPS_CLOSED;
			tcp_statinc(TCP_STAT_DROPS);
			tcp_close(tp);
			goto drop;
		// Both sides have already closed, so the user sees no error.
		case TCPS_CLOSING:
		case TCPS_LAST_ACK:
		case TCPS_TIME_WAIT:
			tcp_close(tp);
			goto drop;
		default:
			goto drop;
		}
	}
	if (tiflags & TH_SYN) {
		if (th_seq == tp->rcv_nxt) {
			(void)tcp_respond(tp, m, m, th, 0, th_ack - 1, TH_ACK);
			return;
		}
		goto dropafterack_ratelim;
	}

	// Acknowledgement.
	if (!(tiflags & TH_ACK)) {
		if (tp->t_flags & TF_ACKNOW)
			goto dropafterack;
		goto drop;
	}
	// The ACK of our SYN completes the handshake. Data queued earlier is delivered now, and
	// snd_wl1 is set so that step6 takes the window.
	if (tp->t_state == TCPS_SYN_RECEIVED) {
		if (seq_lt(th_ack, tp->snd_una) || seq_gt(th_ack, tp->snd_max))
			goto dropwithreset;
		tcp_statinc(TCP_STAT_CONNECTS);
		soisconnected(so);
		tcp_established(tp);
		if ((tp->t_flags & (TF_RCVD_SCALE | TF_REQ_SCALE)) == (TF_RCVD_SCALE | TF_REQ_SCALE)) {
			tp->snd_scale = tp->requested_s_scale;
			tp->rcv_scale = tp->request_r_scale;
		}
		(void)tcp_reass_lock_try(tp);
		(void)tcp_reass(tp, nullptr, nullptr, &tlen);
		tp->snd_wl1 = th_seq - 1;
	}
	if (seq_leq(th_ack, tp->snd_una)) {
		if (tlen > 0) {
			// A very old ACK is tolerated only together with data that is next in order.
			if (th_seq != tp->rcv_nxt && seq_lt(th_ack, tp->snd_una - (tcp_seq)tp->max_sndwnd))
				goto dropafterack;
		} else if (!dupseg && tiwin == tp->snd_wnd) {
			tcp_statinc(TCP_STAT_RCVDUPACK);
			// Duplicates mean loss only while data is being timed and the ACK equals snd_una;
			// otherwise the count begins again.
			if (!tcp_timer_isarmed(tp, TCPT_REXMT) || th_ack != tp->snd_una)
				tp->t_dupacks = 0;
			else if (tp->t_partialacks < 0 &&
			    (++tp->t_dupacks == tcprexmtthresh ||
				((tp->t_flags & TF_WILL_SACK) &&
				    (int)(tp->snd_fack - th_ack) > tcprexmtthresh * tp->t_segsz))) {
				// Reached at the third duplicate, or with SACK when more than three segments'
				// worth, 4380 bytes at 1460 each, has been reported beyond the ACK.
				if (tp->t_congctl->fast_retransmit(tp, th) == 0)
					goto drop;
			} else if (tp->t_dupacks > tcprexmtthresh) {
				tp->snd_cwnd += tp->t_segsz;
				(void)tcp_output(tp);
				goto drop;
			}
		}
		goto step6;
	}
	// Runs before snd_una moves, since partial-ACK handling measures against the old value.
	if (tp->t_flags & TF_WILL_SACK)
		tcp_sack_newack(tp, th);
	else
		tp->t_congctl->fast_retransmit_newack(tp, th);
	if (seq_gt(th_ack, tp->snd_max)) {
		tcp_statinc(TCP_STAT_RCVACKTOOMUCH);
		goto dropafterack;
	}
	{
		const uint32_t acked = th_ack - tp->snd_una;
		tcp_statinc(TCP_STAT_RCVACKPACK);
		tcp_statadd(TCP_STAT_RCVACKBYTE, acked);
		// A timestamp echo is preferred to the single timed segment.
		if (ts_rtt)
			tcp_xmit_timer(tp, ts_rtt - 1);
		else if (tp->t_rtttime && seq_gt(th_ack, tp->t_rtseq))
			tcp_xmit_timer(tp, tcp_now - tp->t_rtttime);
		if (th_ack == tp->snd_max) {
			callout_stop(&tp->t_timer[TCPT_REXMT]);
			needoutput = true;
		} else if (!tcp_timer_isarmed(tp, TCPT_PERSIST))
			tcp_timer_arm(tp, TCPT_REXMT, tp->t_rxtcur);
		// Must also come before snd_una is updated, as the newly acknowledged bytes are counted
		// from it.
		tp->t_congctl->newack(tp, th);
		// The FIN takes one number after the data: with 500 bytes buffered, 501 acknowledged means
		// our FIN arrived.
		if (acked > so->so_snd.sb_cc) {
			tp->snd_wnd -= so->so_snd.sb_cc;
			sbdrop(&so->so_snd, (int)so->so_snd.sb_cc);
			ourfinisacked = true;
		} else {
			tp->t_lastm = nullptr;
			sbdrop(&so->so_snd, (int)acked);
			tp->t_lastoff -= acked;
			tp->snd_wnd -= acked;
			ourfinisacked = false;
		}
		sowwakeup(so);
		if ((tp->t_flags & TF_PMTUD_PEND) && seq_gt(th_ack, tp->t_pmtud_th_seq))
			tp->t_flags &= ~TF_PMTUD_PEND;
		if (acked > tp->t_pmtud_mss_acked)
			tp->t_pmtud_mss_acked = acked;
		tp->snd_una = th_ack;
		nud_hint(tp);
		if (seq_gt(tp->snd_una, tp->snd_fack))
			tp->snd_fack = tp->snd_una;
		if (seq_lt(tp->snd_nxt, tp->snd_una))
			tp->snd_nxt = tp->snd_una;
		if (seq_lt(tp->snd_high, tp->snd_una))
			tp->snd_high = tp->snd_una;
		switch (tp->t_state) {
		case TCPS_FIN_WAIT_1:
			if (ourfinisacked) {
				// With the receive side closed too, a timer limits the wait for a FIN that may
				// never come.
				if (so->so_state & SS_CANTRCVMORE) {
					soisdisconnected(so);
					if (tp->t_maxidle > 0)
						tcp_timer_arm(tp, TCPT_2MSL, tp->t_maxidle);
				}
				tp->t_state = TCPS_FIN_WAIT_2;
			}
			break;
		case TCPS_CLOSING:
			if (ourfinisacked) {
				tp->t_state = TCPS_TIME_WAIT;
				// The other timers must not fire in TIME_WAIT, where only the 2 MSL wait counts.
				tcp_canceltimers(tp);
				tcp_timer_arm(tp, TCPT_2MSL, 2 * tp->t_msl);
				soisdisconnected(so);
			}
			break;
		case TCPS_LAST_ACK:
			if (ourfinisacked) {
				tcp_close(tp);
				goto drop;
			}
			break;
		case TCPS_TIME_WAIT:
			// Only a repeated FIN is expected here, so the wait restarts and the ACK goes out
			// again.
			tcp_timer_arm(tp, TCPT_2MSL, 2 * tp->t_msl);
			goto dropafterack;
		default:
			break;
		}
	}

step6:
	// A window is taken from a newer segment, from a newer ACK at the same sequence, or when the
	// same ACK offers more, so a late segment cannot bring back an old window.
	if ((tiflags & TH_ACK) &&
	    (seq_lt(tp->snd_wl1, th_seq) ||
		(tp->snd_wl1 == th_seq &&
		    (seq_lt(tp->snd_wl2, th_ack) || (tp->snd_wl2 == th_ack && tiwin > tp->snd_wnd))))) {
		if (tlen == 0 && tp->snd_wl2 == th_ack && tiwin > tp->snd_wnd)
			tcp_statinc(TCP_STAT_RCVWINUPD);
		tp->snd_wnd = tiwin;
		tp->snd_wl1 = th_seq;
		tp->snd_wl2 = th_ack;
		if (tp->snd_wnd > tp->max_sndwnd)
			tp->max_sndwnd = tp->snd_wnd;
		needoutput = true;
	}

	// Urgent data.
	if ((tiflags & TH_URG) && th_urp && !tcps_havercvdfin(tp->t_state)) {
		// An urgent offset that would take the receive buffer past sb_max is ignored, and the data
		// is handled as ordinary.
		if ((u_long)th_urp + so->so_rcv.sb_cc > (u_long)sb_max) {
			th_urp = 0;
			tiflags &= ~TH_URG;
			goto dodata;
		}
		if (seq_gt(th_seq + th_urp, tp->rcv_up)) {
			tp->rcv_up = th_seq + th_urp;
			// With 100 bytes buffered and an urgent offset of 5 at rcv_nxt, the mark is 104, just
			// before the fifth new byte.
			so->so_oobmark = so->so_rcv.sb_cc + (tp->rcv_up - tp->rcv_nxt) - 1;
			if (so->so_oobmark == 0)
				so->so_state |= SS_RCVATMARK;
			sohasoutofband(so);
			tp->t_oobflags &= ~(TCPOOB_HAVEDATA | TCPOOB_HADDATA);
		}
		// The urgent byte is taken out only if this segment holds it and the user did not ask for
		// it inline.
		if (th_urp <= (uint16_t)tlen && !(so->so_options & SO_OOBINLINE)) {
			th->th_urp = htons(th_urp);
			tcp_pulloutofband(so, th, m, hdroptlen);
		}
	} else if (seq_gt(tp->rcv_nxt, tp->rcv_up))
		tp->rcv_up = tp->rcv_nxt;
dodata:
	if ((tlen || (tiflags & TH_FIN)) && !tcps_havercvdfin(tp->t_state)) {
		(void)tcp_reass_lock_try(tp);
		// Delivered directly only if nothing is queued ahead of it; any other segment goes through
		// tcp_reass.
		if (th_seq == tp->rcv_nxt && TAILQ_EMPTY(&tp->segq) &&
		    tp->t_state == TCPS_ESTABLISHED) {
			tcp_setup_ack(tp, th);
			tp->rcv_nxt += (tcp_seq)tlen;
			nud_hint(tp);
			tiflags = th->th_flags & TH_FIN ? (tiflags | TH_FIN) : (tiflags & ~TH_FIN);
			tcp_statinc(TCP_STAT_RCVPACK);
			tcp_statadd(TCP_STAT_RCVBYTE, (uint64_t)tlen);
			if (so->so_state & SS_CANTRCVMORE)
				m_freem(m);
			else {
				m_adj(m, hdroptlen);
				sbappendstream(&so->so_rcv, m);
			}
			// The reassembly flag is dropped before the reader is woken.
			reass_unlock(tp);
			sorwakeup(so);
		} else {
			m_adj(m, hdroptlen);
			// tcp_reass reads the FIN from the header, so one trimmed away above must be cleared
			// there too.
			th->th_flags = (uint8_t)((th->th_flags & ~TH_FIN) | (tiflags & TH_FIN));
			tiflags = tcp_reass(tp, th, m, &tlen);
			// Acknowledged at once, since a gap should give the peer its duplicate ACKs without
			// delay.
			tp->t_flags |= TF_ACKNOW;
		}
		// The data has passed to the socket buffer or the reassembly queue, or has been freed.
		m = nullptr;
	} else {
		m_freem(m);
		m = nullptr;
		tiflags &= ~TH_FIN;
	}

	if (tiflags & TH_FIN) {
		if (!tcps_havercvdfin(tp->t_state)) {
			socantrcvmore(so);
			tp->t_flags |= TF_ACKNOW;
			// The FIN takes one sequence number, and the check on the state counts it only once.
			tp->rcv_nxt++;
		}
		switch (tp->t_state) {
		case TCPS_SYN_RECEIVED:
		case TCPS_ESTABLISHED:
			tp->t_state = TCPS_CLOSE_WAIT;
			break;
		case TCPS_FIN_WAIT_1:
			// Our own FIN is still unacknowledged, or the ACK handling above would already have
			// moved to FIN_WAIT_2.
			tp->t_state = TCPS_CLOSING;
			break;
		case TCPS_FIN_WAIT_2:
			tp->t_state = TCPS_TIME_WAIT;
			tcp_canceltimers(tp);
			tcp_timer_arm(tp, TCPT_2MSL, 2 * tp->t_msl);
			soisdisconnected(so);
			break;
		case TCPS_TIME_WAIT:
			tcp_timer_arm(tp, TCPT_2MSL, 2 * tp->t_msl);
			break;
		default:
			break;
		}
	}
	if (needoutput || (tp->t_flags & TF_ACKNOW))
		(void)tcp_output(tp);
	// With no descriptor and nothing queued, the connection can shrink to a vestige. This comes
	// last because tp is not used afterwards.
	if (tp->t_state == TCPS_TIME_WAIT && (so->so_state & SS_NOFDREF) && vtw_family(tp) != 0 &&
	    TAILQ_EMPTY(&tp->segq))
		(void)vtw_add(vtw_family(tp), tp);
	return;

badsyn:
	tcp_statinc(TCP_STAT_BADSYN);
	// The reset must not be tied to the listening socket's connection.
	tp = nullptr;
	goto dropwithreset;

// Limited so that a flood of doubtful segments does not draw an equal flood of ACKs.
dropafterack_ratelim:
	if (ppsratecheck(&tcp_ackdrop_ppslim_last, &tcp_ackdrop_ppslim_count, tcp_ackdrop_ppslim) ==
	    0)
		goto drop;
	goto dropafterack2;

dropafterack:
	if (tiflags & TH_RST)
		goto drop;
dropafterack2:
	m_freem(m);
	tp->t_flags |= TF_ACKNOW;
	(void)tcp_output(tp);
	return;

dropwithreset_ratelim:
	if (ppsratecheck(&tcp_rst_ppslim_last, &tcp_rst_ppslim_count, tcp_rst_ppslim) == 0)
		goto drop;

dropwithreset:
	if (tiflags & TH_RST)
		goto drop;
	// A reset sent in answer to a multicast or broadcast segment could come from many hosts at
	// once.
	if (af == AF_INET &&
	    (IN_MULTICAST(ntohl(ip->ip_dst.s_addr)) || in_broadcast(ip->ip_dst, m->m_pkthdr.rcvif)))
		goto drop;
	tpr = tp;
	// Without a socket the reply is built from the segment alone.
	if (tpr != nullptr && tcp_getsocket(tpr) == nullptr)
		tpr = nullptr;
	// As the peer would expect it: a bare SYN with sequence number 1000 is answered with a reset
	// that acknowledges 1001.
	if (tiflags & TH_ACK)
		(void)tcp_respond(tpr, m, m, th, 0, th_ack, TH_RST);
	else {
		if (tiflags & TH_SYN)
			tlen++;
		if (tiflags & TH_FIN)
			tlen++;
		(void)tcp_respond(tpr, m, m, th, th_seq + (tcp_seq)tlen, 0, TH_RST | TH_ACK);
	}
	return;

// For segments that nothing has taken over; no reply is sent.
drop:
	m_freem(m);
}
