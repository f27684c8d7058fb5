// What TCP input leans on for one segment: the reassembly queue, the option
// parser and the round-trip estimator.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/syslog.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/kmem.h"
#include "sys/pool.h"
#include "sys/intr.h"
#include "sys/evcnt.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/in_pcb.h"
#include "netinet6/tcp6_var.h"

// Kernels without IPv6 receive no IPv6 segments.
#pragma weak tcp6_cksum
#pragma weak tcp6_nud_hint
#include "netinet/tcp.h"
#include "netinet/tcp_var.h"

int tcp_do_sack = 1;
int tcp_do_loopback_cksum = 0;
struct evcnt tcp_hwcsum_bad = EVCNT_INITIALIZER(EVCNT_TYPE_MISC, nullptr, "tcp", "hwcsum bad");
struct evcnt tcp_hwcsum_ok = EVCNT_INITIALIZER(EVCNT_TYPE_MISC, nullptr, "tcp", "hwcsum ok");
struct evcnt tcp_hwcsum_data = EVCNT_INITIALIZER(EVCNT_TYPE_MISC, nullptr, "tcp", "hwcsum data");
struct evcnt tcp_swcsum = EVCNT_INITIALIZER(EVCNT_TYPE_MISC, nullptr, "tcp", "swcsum");
// The IPv6 path has no partial-sum case: its "hwcsum data" stays 0.
struct evcnt tcp6_hwcsum_bad = EVCNT_INITIALIZER(EVCNT_TYPE_MISC, nullptr, "tcp6", "hwcsum bad");
struct evcnt tcp6_hwcsum_ok = EVCNT_INITIALIZER(EVCNT_TYPE_MISC, nullptr, "tcp6", "hwcsum ok");
struct evcnt tcp6_hwcsum_data = EVCNT_INITIALIZER(EVCNT_TYPE_MISC, nullptr, "tcp6", "hwcsum data");
struct evcnt tcp6_swcsum = EVCNT_INITIALIZER(EVCNT_TYPE_MISC, nullptr, "tcp6", "swcsum");
EVCNT_ATTACH_STATIC(tcp_hwcsum_bad);
EVCNT_ATTACH_STATIC(tcp_hwcsum_ok);
EVCNT_ATTACH_STATIC(tcp_hwcsum_data);
EVCNT_ATTACH_STATIC(tcp_swcsum);
EVCNT_ATTACH_STATIC(tcp6_hwcsum_bad);
EVCNT_ATTACH_STATIC(tcp6_hwcsum_ok);
EVCNT_ATTACH_STATIC(tcp6_hwcsum_data);
EVCNT_ATTACH_STATIC(tcp6_swcsum);

namespace {

void
reass_unlock(struct tcpcb *tp)
{
	const int s = splvm();
	tp->t_flags &= ~TF_REASSEMBLING;
	splx(s);
}

void
remove_entry(struct tcpcb *tp, struct ipqent *q, struct ipqent **keep)
{
	TAILQ_REMOVE(&tp->segq, q, ipqe_q);
	TAILQ_REMOVE(&tp->timeq, q, ipqe_timeq);
	tp->t_segqlen--;
	if (*keep == nullptr)
		*keep = q;
	else
		tcpipqent_free(q);
}

uint32_t
be32(const uint8_t *p)
{
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

} // namespace

struct pool tcpipqent_pool;

void
tcpipqent_init(void)
{
	pool_init(&tcpipqent_pool, sizeof(struct ipqent), 0, 0, 0, "tcpipqepl", nullptr, IPL_VM);
}

struct ipqent *
tcpipqent_alloc(void)
{
	const int s = splvm();
	auto *q = (struct ipqent *)pool_get(&tcpipqent_pool, PR_NOWAIT);
	splx(s);
	if (q != nullptr)
		memset(q, 0, sizeof(*q));
	return q;
}

void
tcpipqent_free(struct ipqent *q)
{
	const int s = splvm();
	pool_put(&tcpipqent_pool, q);
	splx(s);
}

bool
tcp_reass_lock_try(struct tcpcb *tp)
{
	const int s = splvm();
	const bool free = !(tp->t_flags & TF_REASSEMBLING);
	tp->t_flags |= TF_REASSEMBLING;
	splx(s);
	return free;
}

int
tcp_reass(struct tcpcb *tp, const struct tcphdr *th, struct mbuf *m, int *tlen)
{
	KASSERT(tp->t_flags & TF_REASSEMBLING);
	if (th != nullptr) {
		tcp_seq pkt_seq = ntohl(th->th_seq);
		int pkt_len = *tlen;
		uint8_t pkt_flags = th->th_flags;
		int oobyte = pkt_len, partdup = 0;
		struct ipqent *keep = nullptr, *p = nullptr, *q, *nq;
		// The common cases need no walk: the stream goes on after the
		// last block, or a retransmission fills the gap just before
		// the first one. Growing a block is no new out-of-order entry.
		struct ipqent *last = TAILQ_LAST(&tp->segq, ipqehead);
		struct ipqent *first = TAILQ_FIRST(&tp->segq);
		if (last != nullptr && pkt_seq == last->ipqe_seq + last->ipqe_len) {
			last->ipqe_len += (u_int)pkt_len;
			last->ipqe_flags |= pkt_flags;
			m_cat(last->ipqe_m, m);
			TAILQ_REMOVE(&tp->timeq, last, ipqe_timeq);
			TAILQ_INSERT_HEAD(&tp->timeq, last, ipqe_timeq);
			goto deliver;
		}
		if (first != nullptr && pkt_seq + (tcp_seq)pkt_len == first->ipqe_seq) {
			m_cat(m, first->ipqe_m);
			first->ipqe_m = m;
			first->ipqe_seq = pkt_seq;
			first->ipqe_len += (u_int)pkt_len;
			first->ipqe_flags |= pkt_flags;
			TAILQ_REMOVE(&tp->timeq, first, ipqe_timeq);
			TAILQ_INSERT_HEAD(&tp->timeq, first, ipqe_timeq);
			goto deliver;
		}
		if (last != nullptr && seq_gt(pkt_seq, last->ipqe_seq + last->ipqe_len))
			p = last;
		for (q = p != nullptr ? nullptr : first; q != nullptr; q = nq) {
			nq = TAILQ_NEXT(q, ipqe_q);
			const tcp_seq qend = q->ipqe_seq + q->ipqe_len;
			const tcp_seq pend = pkt_seq + (tcp_seq)pkt_len;
			if (seq_lt(qend, pkt_seq)) {
				p = q;
				continue;
			}
			if (seq_gt(q->ipqe_seq, pend))
				break;
			if (seq_leq(q->ipqe_seq, pkt_seq) && seq_geq(qend, pend)) {
				tcp_statinc(TCP_STAT_RCVDUPPACK);
				tcp_statadd(TCP_STAT_RCVDUPBYTE, (uint64_t)pkt_len);
				tcp_new_dsack(tp, pkt_seq, (uint32_t)pkt_len);
				m_freem(m);
				if (keep != nullptr)
					tcpipqent_free(keep);
				reass_unlock(tp);
				return 0;
			}
			if (seq_leq(pkt_seq, q->ipqe_seq) && seq_geq(pend, qend)) {
				m_freem(q->ipqe_m);
				partdup += (int)q->ipqe_len;
				remove_entry(tp, q, &keep);
				continue;
			}
			if (seq_lt(q->ipqe_seq, pkt_seq)) {
				// q starts before and ends inside or at the segment.
				const int overlap = (int)(qend - pkt_seq);
				m_adj(m, overlap);
				partdup += overlap;
				oobyte -= overlap;
				m_cat(q->ipqe_m, m);
				m = q->ipqe_m;
				pkt_len += (int)q->ipqe_len - overlap;
				pkt_seq = q->ipqe_seq;
				pkt_flags |= q->ipqe_flags;
				remove_entry(tp, q, &keep);
				continue;
			}
			// q starts inside or at the end of the segment and goes beyond.
			const int overlap = (int)(pend - q->ipqe_seq);
			if (overlap > 0) {
				m_adj(m, -overlap);
				partdup += overlap;
				oobyte -= overlap;
				pkt_len -= overlap;
			}
			m_cat(m, q->ipqe_m);
			pkt_len += (int)q->ipqe_len;
			pkt_flags |= q->ipqe_flags;
			remove_entry(tp, q, &keep);
			break;
		}
		if (keep == nullptr && (keep = tcpipqent_alloc()) == nullptr) {
			tcp_statinc(TCP_STAT_RCVMEMDROP);
			m_freem(m);
			reass_unlock(tp);
			return 0;
		}
		tcp_statinc(TCP_STAT_RCVOOPACK);
		tcp_statadd(TCP_STAT_RCVOOBYTE, (uint64_t)oobyte);
		if (partdup > 0) {
			tcp_statinc(TCP_STAT_RCVPARTDUPPACK);
			tcp_statadd(TCP_STAT_RCVPARTDUPBYTE, (uint64_t)partdup);
		}
		keep->ipqe_m = m;
		keep->ipqe_seq = pkt_seq;
		keep->ipqe_len = (u_int)pkt_len;
		keep->ipqe_flags = pkt_flags;
		if (p == nullptr)
			TAILQ_INSERT_HEAD(&tp->segq, keep, ipqe_q);
		else
			TAILQ_INSERT_AFTER(&tp->segq, p, keep, ipqe_q);
		tp->t_segqlen++;
		TAILQ_INSERT_HEAD(&tp->timeq, keep, ipqe_timeq);
	}
deliver:
	// Delivery: entries never touch, so at most one is in order.
	struct ipqent *q = TAILQ_FIRST(&tp->segq);
	if (!tcps_haveestablished(tp->t_state) || q == nullptr || q->ipqe_seq != tp->rcv_nxt) {
		reass_unlock(tp);
		return 0;
	}
	tp->rcv_nxt += q->ipqe_len;
	const int fin = q->ipqe_flags & TH_FIN;
	// Data moved forward: the peer's neighbour entry is reachable.
	if (tp->t_family == AF_INET6 && tcp6_nud_hint != nullptr)
		tcp6_nud_hint(tp);
	TAILQ_REMOVE(&tp->segq, q, ipqe_q);
	TAILQ_REMOVE(&tp->timeq, q, ipqe_timeq);
	tp->t_segqlen--;
	struct socket *so = tcp_getsocket(tp);
	if (so != nullptr && !(so->so_state & SS_CANTRCVMORE))
		sbappendstream(&so->so_rcv, q->ipqe_m);
	else
		m_freem(q->ipqe_m);
	tcpipqent_free(q);
	reass_unlock(tp);
	if (so != nullptr)
		sorwakeup(so);
	return fin;
}

void
tcp_dooptions(struct tcpcb *tp, const uint8_t *cp, int cnt, const struct tcphdr *th,
    struct tcp_opt_info *oi)
{
	const bool syn = (th->th_flags & TH_SYN) && tp->t_state <= TCPS_SYN_SENT;
	for (; cnt > 0;) {
		const uint8_t opt = cp[0];
		if (opt == TCPOPT_EOL)
			break;
		int optlen;
		if (opt == TCPOPT_NOP)
			optlen = 1;
		else {
			if (cnt < 2)
				break;
			optlen = cp[1];
			if (optlen < 2 || optlen > cnt)
				break;
		}
		switch (opt) {
		case TCPOPT_MAXSEG:
			if (optlen == 4 && syn)
				oi->maxseg = (uint16_t)(cp[2] << 8 | cp[3]);
			break;
		case TCPOPT_WINDOW:
			if (optlen == 3 && syn) {
				tp->t_flags |= TF_RCVD_SCALE;
				tp->requested_s_scale = cp[2];
				if (cp[2] > TCP_MAX_WINSHIFT) {
					log(LOG_ERR, "TCP: invalid wscale %d, assuming %d\n", cp[2],
					    TCP_MAX_WINSHIFT);
					tp->requested_s_scale = TCP_MAX_WINSHIFT;
				}
			}
			break;
		case TCPOPT_SACK_PERMITTED:
			if (optlen == 2 && syn && tcp_do_sack)
				tp->t_flags |= TF_WILL_SACK | TF_SACK_PERMIT;
			break;
		case TCPOPT_TIMESTAMP:
			if (optlen == 10) {
				oi->ts_present = 1;
				oi->ts_val = be32(cp + 2);
				oi->ts_ecr = be32(cp + 6);
				if (syn) {
					tp->t_flags |= TF_RCVD_TSTMP;
					tp->ts_recent = oi->ts_val;
					tp->ts_recent_age = tcp_now;
				}
			}
			break;
		case TCPOPT_SACK:
			tcp_sack_option(tp, th, cp, optlen);
			break;
		default:
			break;
		}
		cp += optlen;
		cnt -= optlen;
	}
}

void
tcp_xmit_timer(struct tcpcb *tp, uint32_t rtt)
{
	tcp_statinc(TCP_STAT_RTTUPDATED);
	if (tp->t_srtt != 0) {
		int32_t delta = (int32_t)(rtt << 2) - (tp->t_srtt >> (TCP_RTT_SHIFT - 2));
		if ((tp->t_srtt += delta) <= 0)
			tp->t_srtt = 4;
		if (delta < 0)
			delta = -delta;
		delta -= tp->t_rttvar >> (TCP_RTTVAR_SHIFT - 2);
		if ((tp->t_rttvar += delta) <= 0)
			tp->t_rttvar = 4;
		if (tcp_rttlocal && tcp_msl_enable && tp->t_srtt > tcp_msl_remote_threshold &&
		    tp->t_msl < (uint32_t)tcp_msl_remote)
			tp->t_msl = (uint32_t)tcp_msl_remote;
	} else {
		tp->t_srtt = (int32_t)(rtt << TCP_RTT_SHIFT);
		tp->t_rttvar = (int32_t)(rtt << (TCP_RTTVAR_SHIFT - 1));
	}
	tp->t_rtttime = 0;
	tp->t_rxtshift = 0;
	uint32_t rxt = tcp_rexmtval(tp);
	uint32_t lo = tp->t_rttmin > rtt + 2 ? tp->t_rttmin : rtt + 2;
	if (rxt < lo)
		rxt = lo;
	if (rxt > TCPTV_REXMTMAX)
		rxt = TCPTV_REXMTMAX;
	tp->t_rxtcur = rxt;
	tp->t_softerror = 0;
}

int
tcp_input_checksum(int af, struct mbuf *m, const struct tcphdr *th, int toff, int off, int tlen)
{
	if (af == AF_INET6) {
		struct ifnet *rcvif = m->m_pkthdr.rcvif;
		const uint32_t rx6 = rcvif != nullptr && (rcvif->if_csum_flags_rx & M_CSUM_TCPv6) ?
		    (uint32_t)M_CSUM_TCPv6 : 0u;
		switch (m->m_pkthdr.csum_flags & (rx6 | M_CSUM_TCP_UDP_BAD | M_CSUM_DATA)) {
		case M_CSUM_TCPv6 | M_CSUM_TCP_UDP_BAD:
			tcp6_hwcsum_bad.ev_count++;
			tcp_statinc(TCP_STAT_RCVBADSUM);
			return -1;
		case M_CSUM_TCPv6:
			tcp6_hwcsum_ok.ev_count++;
			return 0;
		default:
			// Looped back here: it never crossed a wire.
			if ((m->m_flags & M_LOOP) && !tcp_do_loopback_cksum)
				return 0;
			tcp6_swcsum.ev_count++;
			if (tcp6_cksum == nullptr || tcp6_cksum(m, toff, tlen + off) != 0) {
				tcp_statinc(TCP_STAT_RCVBADSUM);
				return -1;
			}
			return 0;
		}
	}
	if (af != AF_INET) {
		tcp_statinc(TCP_STAT_RCVBADSUM);
		return -1;
	}
	struct ifnet *rcvif = m->m_pkthdr.rcvif;
	const uint32_t rx = rcvif != nullptr && (rcvif->if_csum_flags_rx & M_CSUM_TCPv4) ?
	    (uint32_t)M_CSUM_TCPv4 : 0u;
	switch (m->m_pkthdr.csum_flags & (rx | M_CSUM_TCP_UDP_BAD | M_CSUM_DATA)) {
	case M_CSUM_TCPv4 | M_CSUM_TCP_UDP_BAD:
		tcp_hwcsum_bad.ev_count++;
		goto bad;
	case M_CSUM_TCPv4 | M_CSUM_DATA: {
		tcp_hwcsum_data.ev_count++;
		uint32_t sum = m->m_pkthdr.csum_data;
		if (m->m_pkthdr.csum_flags & M_CSUM_NO_PSEUDOHDR) {
			const struct ip *ip = mtod(m, const struct ip *);
			sum = in_cksum_phdr(ip->ip_src.s_addr, ip->ip_dst.s_addr,
			    htonl(sum + (uint32_t)tlen + (uint32_t)off + IPPROTO_TCP));
		}
		if ((sum ^ 0xffff) != 0)
			goto bad;
		return 0;
	}
	case M_CSUM_TCPv4:
		tcp_hwcsum_ok.ev_count++;
		return 0;
	default:
		if (rcvif != nullptr && (rcvif->if_flags & IFF_LOOPBACK) && !tcp_do_loopback_cksum)
			return 0;
		tcp_swcsum.ev_count++;
		if (in4_cksum(m, IPPROTO_TCP, toff, tlen + off) != 0)
			goto bad;
		return 0;
	}
bad:
	tcp_statinc(TCP_STAT_RCVBADSUM);
	return -1;
}

void
tcp_pulloutofband(struct socket *so, const struct tcphdr *th, struct mbuf *m, int off)
{
	int cnt = off + ntohs(th->th_urp) - 1;
	for (; m != nullptr; m = m->m_next) {
		if (m->m_len > cnt) {
			char *cp = mtod(m, char *) + cnt;
			struct tcpcb *tp = tcp_sototcpcb(so);
			tp->t_iobc = *cp;
			tp->t_oobflags |= TCPOOB_HAVEDATA;
			memmove(cp, cp + 1, (size_t)(m->m_len - cnt - 1));
			m->m_len--;
			return;
		}
		cnt -= m->m_len;
	}
	panic("tcp_pulloutofband");
}
