// The SYN cache: entries for SYNs received by listening sockets, their
// SYN|ACK and its retransmission, and the socket made at the final ACK.
// Headers handed in are in network byte order.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/protosw.h"
#include "sys/domain.h"
#include "sys/callout.h"
#include "sys/intr.h"
#include "sys/kmem.h"
#include "sys/pool.h"
#include "sys/mutex.h"
#include "sys/lwp.h"
#include "sys/arc4random.h"
#include "sys/timevar.h"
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
#include "netinet/tcp_syncache.h"
#include "netinet6/ip6.h"
#include "netinet6/tcp6_var.h"

// Kernels without IPv6 receive no IPv6 SYNs.
#pragma weak tcp6_transmit
#pragma weak tcp6_syn_accept

int tcp_syn_cache_size = 293;
// With 293 buckets the whole cache holds at most 10255 entries and one bucket 105, three times the
// average share. syn_cache_insert evicts an old entry when either limit is reached.
int tcp_syn_cache_limit = 293 * 35;
int tcp_syn_bucket_limit = 3 * 35;
// Counts the linked entries. Zero also tells syn_cache_insert that the hash keys may be replaced.
u_long syn_cache_count;
struct pool syn_cache_pool;

namespace {

struct syn_cache_head *tcp_syn_cache;
uint32_t syn_hash1, syn_hash2;

struct tcpiphdr {
	struct ip ti_i;
	struct tcphdr ti_t;
};

// Keyed hash over both ports and the source address, where for IPv6 just the first and last words
// of the address take part. The destination address is left out, so different connections can
// share a hash and syn_cache_lookup still has to compare the full addresses.
uint32_t
syn_hash(const struct sockaddr *src, const struct sockaddr *dst)
{
	if (src->sa_family == AF_INET6) {
		auto *s6 = (const struct sockaddr_in6 *)src;
		auto *d6 = (const struct sockaddr_in6 *)dst;
		const uint32_t ports = (uint32_t)d6->sin6_port << 16 | s6->sin6_port;
		uint32_t first, last;
		memcpy(&first, &s6->sin6_addr.s6_addr[0], 4);
		memcpy(&last, &s6->sin6_addr.s6_addr[12], 4);
		return ((ports ^ syn_hash2) * (first ^ last ^ syn_hash1)) & 0x7fffffff;
	}
	auto *s4 = (const struct sockaddr_in *)src;
	auto *d4 = (const struct sockaddr_in *)dst;
	const uint32_t ports = (uint32_t)d4->sin_port << 16 | s4->sin_port;
	return ((ports ^ syn_hash2) * (s4->sin_addr.s_addr ^ syn_hash1)) & 0x7fffffff;
}

// Retransmission interval in slow ticks, clamped to 2..128. A backoff factor of 1 gives 6 ticks,
// three seconds at two ticks a second; a factor of 64 would give 384 and is cut to 128.
u_int
rxt_of(u_int shift)
{
	u_int t = 6u * (u_int)tcp_backoff[shift];
	return t < 2 ? 2 : t > 128 ? 128 : t;
}

// Turns slow ticks into clock ticks: with hz at 100 and PR_SLOWHZ at 2, an interval of 6 is
// scheduled 6 * 50 = 300 ticks ahead. sc_rxtcur is kept because the timer adds it to the total
// wait.
void
syn_cache_arm(struct syn_cache *sc)
{
	sc->sc_rxtcur = rxt_of(sc->sc_rxtshift);
	callout_schedule(&sc->sc_timer, (int)sc->sc_rxtcur * (hz / PR_SLOWHZ));
}

void syn_cache_timer(void *);

// Unlinks an entry from its bucket and its listener and lowers both counts, but frees nothing;
// syn_cache_put or the timer does that afterwards. The entry must be linked, and sc_hash must
// still be the value it was inserted under.
void
syn_cache_rm(struct syn_cache *sc)
{
	struct syn_cache_head *scp = &tcp_syn_cache[sc->sc_hash % (uint32_t)tcp_syn_cache_size];
	TAILQ_REMOVE(&scp->sch_bucket, sc, sc_bucketq);
	if (sc->sc_tp != nullptr)
		TAILQ_REMOVE(&sc->sc_tp->t_sc, sc, sc_tpq);
	sc->sc_tp = nullptr;
	scp->sch_length--;
	callout_stop(&sc->sc_timer);
	syn_cache_count--;
}

// Gives up an entry that is out of the cache. The memory cannot go at once, because the timer
// handler may already be waiting for softnet_lock with this pointer. The entry is marked dead and
// the handler frees it, either the one under way or one scheduled a tick from now.
void
syn_cache_put(struct syn_cache *sc)
{
	m_freem(sc->sc_ipopts);
	sc->sc_ipopts = nullptr;
	rtcache_free(&sc->sc_route);
	sc->sc_flags |= SCF_DEAD;
	if (!callout_invoking(&sc->sc_timer))
		callout_schedule(&sc->sc_timer, 1);
}

void
syn_cache_free(struct syn_cache *sc)
{
	callout_destroy(&sc->sc_timer);
	const int s = splsoftnet();
	pool_put(&syn_cache_pool, sc);
	splx(s);
}

// Builds the SYN|ACK from the entry alone, so the first answer and the retransmissions take the
// same path. A packet passed as m is merely freed, even when sending fails.
int
syn_cache_respond(struct syn_cache *sc, struct mbuf *m)
{
	m_freem(m);
	u_int optlen = 4;
	// This count must match the bytes written below. With all options it is 4 + 4 + 4 + 12 = 24,
	// so the TCP header is 44 bytes and its offset field 11. The NOPs pad each option to a
	// multiple of four.
	if (sc->sc_request_r_scale != 15)
		optlen += 4;
	if (sc->sc_flags & SCF_SACK_PERMIT)
		optlen += 4;
	if (sc->sc_flags & SCF_TIMESTAMP)
		optlen += 12;
	const bool v6 = sc->sc_src.sa.sa_family == AF_INET6;
	if (v6 && tcp6_transmit == nullptr)
		return EAFNOSUPPORT;
	const int iphlen = v6 ? (int)sizeof(struct ip6_hdr) : (int)sizeof(struct ip);
	const int tlen = (int)(sizeof(struct tcphdr) + optlen);
	const int total = iphlen + tlen;
	m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m != nullptr && max_linkhdr + total > MHLEN &&
	    (m_clget(m, M_DONTWAIT) == nullptr || !(m->m_flags & M_EXT))) {
		m_freem(m);
		m = nullptr;
	}
	if (m == nullptr)
		return ENOBUFS;
	m->m_data = (char *)m->m_data + max_linkhdr;
	m->m_len = m->m_pkthdr.len = total;
	m->m_pkthdr.rcvif = nullptr;
	memset(mtod(m, void *), 0, (size_t)total);
	auto *ip = mtod(m, struct ip *);
	auto *ip6 = mtod(m, struct ip6_hdr *);
	auto *th = (struct tcphdr *)(mtod(m, char *) + iphlen);
	if (v6) {
		ip6->ip6_nxt = IPPROTO_TCP;
		ip6->ip6_dst = sc->sc_src.sin6.sin6_addr;
		ip6->ip6_src = sc->sc_dst.sin6.sin6_addr;
		th->th_sport = sc->sc_dst.sin6.sin6_port;
		th->th_dport = sc->sc_src.sin6.sin6_port;
	} else {
		ip->ip_vhl = 4 << 4 | 5;
		ip->ip_dst = sc->sc_src.sin.sin_addr;
		ip->ip_src = sc->sc_dst.sin.sin_addr;
		ip->ip_p = IPPROTO_TCP;
		th->th_sport = sc->sc_dst.sin.sin_port;
		th->th_dport = sc->sc_src.sin.sin_port;
	}
	th->th_seq = htonl(sc->sc_iss);
	th->th_ack = htonl(sc->sc_irs + 1);
	tcp_setoff(th, (u_int)tlen >> 2);
	th->th_flags = TH_SYN | TH_ACK;
	th->th_win = htons((uint16_t)sc->sc_win);
	uint8_t *o = (uint8_t *)(th + 1);
	*o++ = TCPOPT_MAXSEG;
	*o++ = 4;
	*o++ = (uint8_t)(sc->sc_ourmaxseg >> 8);
	*o++ = (uint8_t)sc->sc_ourmaxseg;
	if (sc->sc_request_r_scale != 15) {
		*o++ = TCPOPT_NOP;
		*o++ = TCPOPT_WINDOW;
		*o++ = 3;
		*o++ = sc->sc_request_r_scale;
	}
	if (sc->sc_flags & SCF_TIMESTAMP) {
		*o++ = TCPOPT_NOP;
		*o++ = TCPOPT_NOP;
		*o++ = TCPOPT_TIMESTAMP;
		*o++ = 10;
		// Our clock runs from sc_timebase, and syn_cache_get hands that base to the connection so
		// its later timestamps continue from this one.
		const uint32_t v[2] = {htonl(tcp_now - sc->sc_timebase), htonl(sc->sc_timestamp)};
		memcpy(o, v, 8);
		o += 8;
	}
	if (sc->sc_flags & SCF_SACK_PERMIT) {
		*o++ = TCPOPT_SACK_PERMITTED;
		*o++ = 2;
		*o++ = TCPOPT_NOP;
		*o++ = TCPOPT_NOP;
	}
	struct tcpcb *tp = sc->sc_tp;
	int ecn = 0;
	// ECN is offered while the listener is still there and has nothing outstanding. The 2 is the
	// ECT(0) code point, which lands in the low bits of the IPv4 TOS or, shifted by 20, of the
	// IPv6 traffic class.
	if ((sc->sc_flags & SCF_ECN_PERMIT) && tp != nullptr && seq_geq(tp->snd_nxt, tp->snd_max)) {
		ecn = 2;
		th->th_flags |= TH_ECE;
		tcp_statinc(TCP_STAT_ECN_SHS);
		if (v6)
			ip6->ip6_flow |= htonl(2u << 20);
		else
			ip->ip_tos |= 2;
		tcp_statinc(TCP_STAT_ECN_ECT);
	}
	struct socket *so = tp != nullptr && tp->t_inpcb != nullptr ? tp->t_inpcb->inp_socket : nullptr;
	if (v6) {
		th->th_sum = 0;
		return tcp6_transmit(m, nullptr, ecn, &sc->sc_route);
	}
	ip->ip_len = htons((uint16_t)tlen);
	th->th_sum = 0;
	th->th_sum = (uint16_t)in4_cksum(m, IPPROTO_TCP, sizeof(struct ip), tlen);
	ip->ip_len = htons((uint16_t)total);
	ip->ip_ttl = (uint8_t)ip_defttl;
	struct mbuf *opts = nullptr;
	// A copy is sent because the entry needs its own options for a retransmission or for the new
	// socket.
	if (sc->sc_ipopts != nullptr)
		opts = m_copym(sc->sc_ipopts, 0, sc->sc_ipopts->m_len, M_DONTWAIT);
	const int error = ip_output(m, opts, &sc->sc_route, ip_mtudisc ? IP_MTUDISC : 0, nullptr, so);
	m_freem(opts);
	return error;
}

void
syn_cache_insert(struct syn_cache *sc, struct tcpcb *tp)
{
	const int s = splsoftnet();
	// New keys would make the stored hashes of linked entries useless for lookups, so they are
	// drawn only while the cache is empty.
	if (syn_cache_count == 0) {
		syn_hash1 = _arc4random();
		syn_hash2 = _arc4random();
	}
	sc->sc_hash = syn_hash(&sc->sc_src.sa, &sc->sc_dst.sa);
	struct syn_cache_head *scp = &tcp_syn_cache[sc->sc_hash % (uint32_t)tcp_syn_cache_size];
	// New entries go in at the tail, so the head is the oldest of the bucket and the one to be
	// evicted. It may belong to another listener than tp.
	if (scp->sch_length >= tcp_syn_bucket_limit) {
		tcp_statinc(TCP_STAT_SC_BUCKETOVERFLOW);
		struct syn_cache *old = TAILQ_FIRST(&scp->sch_bucket);
		KASSERT(old != nullptr);
		syn_cache_rm(old);
		syn_cache_put(old);
	} else if (syn_cache_count >= (u_long)tcp_syn_cache_limit) {
		tcp_statinc(TCP_STAT_SC_OVERFLOWED);
		struct syn_cache_head *s2 = scp;
		// At the global limit the victim comes from this bucket if it has one, else from the next
		// non-empty bucket, wrapping at the end of the table. The counter ends the search after
		// one round.
		for (int i = 0; i < tcp_syn_cache_size && TAILQ_EMPTY(&s2->sch_bucket); i++) {
			if (++s2 >= &tcp_syn_cache[tcp_syn_cache_size])
				s2 = tcp_syn_cache;
		}
		struct syn_cache *old = TAILQ_FIRST(&s2->sch_bucket);
		if (old != nullptr) {
			syn_cache_rm(old);
			syn_cache_put(old);
		}
	}
	sc->sc_rxttot = 0;
	sc->sc_rxtshift = 0;
	syn_cache_arm(sc);
	TAILQ_INSERT_HEAD(&tp->t_sc, sc, sc_tpq);
	TAILQ_INSERT_TAIL(&scp->sch_bucket, sc, sc_bucketq);
	scp->sch_length++;
	syn_cache_count++;
	tcp_statinc(TCP_STAT_SC_ADDED);
	splx(s);
}

void
syn_cache_timer(void *arg)
{
	auto *sc = (struct syn_cache *)arg;
	mutex_enter(softnet_lock);
	callout_ack(&sc->sc_timer);
	// syn_cache_put has already released the options and the route, and the entry is in no list,
	// so just the memory is left to free.
	if (sc->sc_flags & SCF_DEAD) {
		tcp_statinc(TCP_STAT_SC_DELAYED_FREE);
		syn_cache_free(sc);
		mutex_exit(softnet_lock);
		return;
	}
	// Gives up after the last backoff step or once the total wait reaches tcp_keepinit. With a
	// limit of 150 and intervals of 6, 12, 24 and 48, the total is 90 when the fifth interval of
	// 96 begins; at its end 90 + 96 = 186 and the entry is dropped. The handler itself is running,
	// so it can free the entry directly.
	if (sc->sc_rxtshift == TCP_MAXRXTSHIFT || sc->sc_rxttot + sc->sc_rxtcur >= tcp_keepinit) {
		tcp_statinc(TCP_STAT_SC_TIMED_OUT);
		syn_cache_rm(sc);
		m_freem(sc->sc_ipopts);
		rtcache_free(&sc->sc_route);
		syn_cache_free(sc);
		mutex_exit(softnet_lock);
		return;
	}
	tcp_statinc(TCP_STAT_SC_RETRANSMITTED);
	(void)syn_cache_respond(sc, nullptr);
	sc->sc_rxttot += sc->sc_rxtcur;
	sc->sc_rxtshift++;
	syn_cache_arm(sc);
	mutex_exit(softnet_lock);
}

// Answers the final ACK with a reset numbered by its own ack field, the sequence number the peer
// expects next. tcp_respond consumes m, so neither m nor th may be used afterwards. With a socket,
// soabort gives up the network lock, which is taken again for the caller.
void
reset_and_abort(struct mbuf *m, struct tcphdr *th, struct socket *so)
{
	(void)tcp_respond(nullptr, m, m, th, 0, ntohl(th->th_ack), TH_RST);
	if (so != nullptr) {
		(void)soqremque(so, 1);
		(void)soabort(so);
		mutex_enter(softnet_lock);
	}
	tcp_statinc(TCP_STAT_SC_ABORTED);
}

} // namespace

void
syn_cache_init(void)
{
	pool_init(&syn_cache_pool, sizeof(struct syn_cache), 0, 0, 0, "synpl", nullptr,
	    IPL_SOFTNET);
	tcp_syn_cache = (struct syn_cache_head *)kmem_zalloc(
	    sizeof(struct syn_cache_head) * (size_t)tcp_syn_cache_size, KM_SLEEP);
	for (int i = 0; i < tcp_syn_cache_size; i++)
		TAILQ_INIT(&tcp_syn_cache[i].sch_bucket);
}

// src is the peer and dst the local end, as in the received SYN. headp is written only after the
// address families have been checked, so it must not be read after an early null return.
struct syn_cache *
syn_cache_lookup(const struct sockaddr *src, const struct sockaddr *dst,
    struct syn_cache_head **headp)
{
	if (tcp_syn_cache == nullptr || (src->sa_family != AF_INET && src->sa_family != AF_INET6) ||
	    dst->sa_family != src->sa_family)
		return nullptr;
	auto *s = src;
	auto *d = dst;
	const uint32_t hash = syn_hash(s, d);
	struct syn_cache_head *scp = &tcp_syn_cache[hash % (uint32_t)tcp_syn_cache_size];
	*headp = scp;
	const int x = splsoftnet();
	struct syn_cache *sc;
	TAILQ_FOREACH(sc, &scp->sch_bucket, sc_bucketq) {
		if (sc->sc_hash != hash)
			continue;
		// The comparison spans sa_len bytes, padding included, so callers must fill the unused
		// bytes of the socket addresses the same way each time.
		if (sc->sc_src.sa.sa_family == s->sa_family &&
		    memcmp(&sc->sc_src, s, s->sa_len) == 0 && memcmp(&sc->sc_dst, d, d->sa_len) == 0) {
			splx(x);
			return sc;
		}
	}
	splx(x);
	return nullptr;
}

// Returns 0 only when no entry could be allocated. A repeated SYN, and a SYN|ACK that could not be
// sent, both return 1: the SYN has been dealt with and the peer is left to try again.
int
syn_cache_add(struct sockaddr *src, struct sockaddr *dst, struct tcphdr *th, u_int tlen,
    struct socket *so, struct mbuf *m, const uint8_t *optp, int optlen,
    struct tcp_opt_info *oi)
{
	(void)tlen;
	auto *tp = tcp_sototcpcb(so);
	long win = sbspace(&so->so_rcv);
	if (win > TCP_MAXWIN)
		win = TCP_MAXWIN;
	if (win < 0)
		win = 0;
	struct mbuf *ipopts = src->sa_family == AF_INET ? ip_srcroute() : nullptr;
	// A scratch control block for the option parser, so that the listener's own block is not
	// changed by what one peer sends. The request flags are preset to let scaling and timestamps
	// be accepted.
	struct tcpcb tb;
	memset(&tb, 0, sizeof(tb));
	tb.t_state = TCPS_LISTEN;
	if (optp != nullptr) {
		tb.t_flags = tcp_do_rfc1323 ? (TF_REQ_SCALE | TF_REQ_TSTMP) : 0;
		TAILQ_INIT(&tb.snd_holes);
		tcp_dooptions(&tb, optp, optlen, th, oi);
	}
	struct syn_cache_head *scp;
	struct syn_cache *sc = syn_cache_lookup(src, dst, &scp);
	if (sc != nullptr) {
		tcp_statinc(TCP_STAT_SC_DUPESYN);
		if (ipopts != nullptr) {
			m_freem(sc->sc_ipopts);
			sc->sc_ipopts = ipopts;
		}
		// The repeated SYN carries a newer timestamp, and the answer has to echo that one.
		sc->sc_timestamp = tb.ts_recent;
		if (syn_cache_respond(sc, nullptr) == 0) {
			tcp_statinc(TCP_STAT_SNDACKS);
			tcp_statinc(TCP_STAT_SNDTOTAL);
		}
		return 1;
	}
	const int s = splsoftnet();
	sc = (struct syn_cache *)pool_get(&syn_cache_pool, PR_NOWAIT);
	splx(s);
	if (sc != nullptr)
		memset(sc, 0, sizeof(*sc));
	if (sc == nullptr) {
		m_freem(ipopts);
		return 0;
	}
	callout_init(&sc->sc_timer, CALLOUT_MPSAFE);
	callout_setfunc(&sc->sc_timer, syn_cache_timer, sc);
	const size_t salen = src->sa_family == AF_INET6 ? sizeof(struct sockaddr_in6) :
	    sizeof(struct sockaddr_in);
	memcpy(&sc->sc_src, src, salen);
	memcpy(&sc->sc_dst, dst, salen);
	sc->sc_ipopts = ipopts;
	sc->sc_irs = ntohl(th->th_seq);
	if (src->sa_family == AF_INET6)
		sc->sc_iss = tcp_new_iss1(&sc->sc_dst.sin6.sin6_addr, &sc->sc_src.sin6.sin6_addr,
		    sc->sc_dst.sin6.sin6_port, sc->sc_src.sin6.sin6_port, sizeof(struct in6_addr), 0);
	else
		sc->sc_iss = tcp_new_iss1(&sc->sc_dst.sin.sin_addr, &sc->sc_src.sin.sin_addr,
		    sc->sc_dst.sin.sin_port, sc->sc_src.sin.sin_port, sizeof(struct in_addr), 0);
	sc->sc_peermaxseg = oi->maxseg;
	sc->sc_ourmaxseg = (uint16_t)tcp_mss_to_advertise(m->m_pkthdr.rcvif, src->sa_family);
	sc->sc_win = (u_long)win;
	// One tick back, so the first timestamp sent is not 0.
	sc->sc_timebase = tcp_now - 1;
	sc->sc_timestamp = tb.ts_recent;
	if ((tb.t_flags & (TF_REQ_TSTMP | TF_RCVD_TSTMP)) == (TF_REQ_TSTMP | TF_RCVD_TSTMP))
		sc->sc_flags |= SCF_TIMESTAMP;
	if ((tb.t_flags & (TF_REQ_SCALE | TF_RCVD_SCALE)) == (TF_REQ_SCALE | TF_RCVD_SCALE)) {
		sc->sc_requested_s_scale = tb.requested_s_scale;
		// Smallest shift at which the 16-bit window field can cover sb_max. For 262144, 65535 << 2
		// = 262140 is just short, so the shift becomes 3.
		u_int sh = 0;
		while (sh < TCP_MAX_WINSHIFT && ((u_long)TCP_MAXWIN << sh) < (u_long)sb_max)
			sh++;
		sc->sc_request_r_scale = (uint8_t)sh;
	} else {
		// 15 is above the largest legal shift of 14 and marks scaling as not in use;
		// syn_cache_respond and syn_cache_get test for it.
		sc->sc_requested_s_scale = 15;
		sc->sc_request_r_scale = 15;
	}
	if ((tb.t_flags & TF_SACK_PERMIT) && tcp_do_sack)
		sc->sc_flags |= SCF_SACK_PERMIT;
	if ((th->th_flags & (TH_ECE | TH_CWR)) && tcp_do_ecn)
		sc->sc_flags |= SCF_ECN_PERMIT;
	sc->sc_tp = tp;
	if (syn_cache_respond(sc, nullptr) == 0) {
		tcp_statinc(TCP_STAT_SNDACKS);
		tcp_statinc(TCP_STAT_SNDTOTAL);
		syn_cache_insert(sc, tp);
	} else {
		// This entry was not inserted, so syn_cache_rm must not be called on it; it goes straight
		// to the delayed free.
		sc->sc_tp = nullptr;
		sc->sc_rxtshift = 0;
		syn_cache_put(sc);
		tcp_statinc(TCP_STAT_SC_DROPPED);
	}
	return 1;
}

// Turns an entry into a connection on the final ACK. Null means no entry matched, and m is still
// the caller's. SYN_CACHE_CONSUMED means m is gone and there is no socket. Otherwise the new
// socket is returned and m stays with the caller.
struct socket *
syn_cache_get(struct sockaddr *src, struct sockaddr *dst, struct tcphdr *th, u_int hlen,
    u_int tlen, struct socket *so, struct mbuf *m)
{
	(void)hlen;
	(void)tlen;
	struct syn_cache_head *scp;
	int s = splsoftnet();
	struct syn_cache *sc = syn_cache_lookup(src, dst, &scp);
	if (sc == nullptr) {
		splx(s);
		return nullptr;
	}
	const tcp_seq ack = ntohl(th->th_ack), seq = ntohl(th->th_seq);
	// The ACK must confirm our SYN exactly, and its sequence number must fall in the offered
	// window: with irs 1000 and a window of 5000, 1001 to 6001 pass. Anything else gets the
	// SYN|ACK again and leaves the entry in place.
	if (ack != sc->sc_iss + 1 || seq_leq(seq, sc->sc_irs) ||
	    seq_gt(seq, sc->sc_irs + 1 + (tcp_seq)sc->sc_win)) {
		(void)syn_cache_respond(sc, m);
		splx(s);
		return SYN_CACHE_CONSUMED;
	}
	// From here on the entry belongs to this function alone, so every return below has to hand it
	// to syn_cache_put.
	syn_cache_rm(sc);
	splx(s);
	struct socket *oso = so;
	so = sonewconn(so, true);
	if (so == nullptr) {
		reset_and_abort(m, th, nullptr);
		syn_cache_put(sc);
		return SYN_CACHE_CONSUMED;
	}
	// The new socket is of the listener's family; an IPv6 one takes
	// IPv4 through mapped addresses.
	if (so->so_proto->pr_domain->dom_family == AF_INET6) {
		if (tcp6_syn_accept == nullptr || tcp6_syn_accept(so, src, dst, &sc->sc_route) != 0) {
			reset_and_abort(m, th, so);
			syn_cache_put(sc);
			return SYN_CACHE_CONSUMED;
		}
	} else {
		struct inpcb *inp = sotoinpcb(so);
		auto *s_in = (struct sockaddr_in *)src;
		auto *d_in = (struct sockaddr_in *)dst;
		inp->inp_laddr = d_in->sin_addr;
		inp->inp_lport = d_in->sin_port;
		in_pcbstate(inp, INP_BOUND);
		inp->inp_options = ip_srcroute();
		// A source route that came with this ACK wins over the options saved from the SYN. When
		// the saved ones are used the entry's pointer is cleared, or syn_cache_put would free them
		// under the new PCB.
		if (inp->inp_options == nullptr) {
			inp->inp_options = sc->sc_ipopts;
			sc->sc_ipopts = nullptr;
		}
		// The route the SYN|ACK took serves the connection.
		rtcache_copy(&inp->inp_route, &sc->sc_route);
		rtcache_free(&sc->sc_route);
		struct sockaddr_in sin = *s_in;
		if (in_pcbconnect(inp, &sin, &lwp0) != 0) {
			reset_and_abort(m, th, so);
			syn_cache_put(sc);
			return SYN_CACHE_CONSUMED;
		}
	}
	auto *tp = tcp_sototcpcb(so);
	auto *ltp = tcp_sototcpcb(oso);
	// Overwrites the flags that came from the template, so scaling and timestamps are on only if
	// the handshake agreed on them. TF_NODELAY is the one flag inherited from the listener.
	tp->t_flags = ltp != nullptr ? (ltp->t_flags & TF_NODELAY) : 0;
	if (sc->sc_request_r_scale != 15) {
		tp->requested_s_scale = sc->sc_requested_s_scale;
		tp->snd_scale = sc->sc_requested_s_scale;
		tp->request_r_scale = sc->sc_request_r_scale;
		tp->rcv_scale = sc->sc_request_r_scale;
		tp->t_flags |= TF_REQ_SCALE | TF_RCVD_SCALE;
	}
	if (sc->sc_flags & SCF_TIMESTAMP)
		tp->t_flags |= TF_REQ_TSTMP | TF_RCVD_TSTMP;
	tp->ts_timebase = sc->sc_timebase;
	tp->t_template = tcp_template(tp);
	if (tp->t_template == nullptr) {
		tcp_drop(tp, ENOBUFS);
		m_freem(m);
		syn_cache_put(sc);
		tcp_statinc(TCP_STAT_SC_ABORTED);
		return SYN_CACHE_CONSUMED;
	}
	tp->iss = sc->sc_iss;
	tp->irs = sc->sc_irs;
	tp->snd_una = tp->snd_nxt = tp->snd_max = tp->snd_up = tp->snd_recover = tp->snd_high =
	    tp->iss;
	tp->rcv_nxt = tp->rcv_adv = tp->irs + 1;
	tp->t_state = TCPS_SYN_RECEIVED;
	tcp_timer_arm(tp, TCPT_KEEP, tp->t_keepinit);
	tcp_statinc(TCP_STAT_ACCEPTS);
	if ((sc->sc_flags & SCF_SACK_PERMIT) && tcp_do_sack)
		tp->t_flags |= TF_WILL_SACK;
	if ((sc->sc_flags & SCF_ECN_PERMIT) && tcp_do_ecn)
		tp->t_flags |= TF_ECN_PERMIT;
	tp->t_ourmss = sc->sc_ourmaxseg;
	tcp_mss_from_peer(tp, sc->sc_peermaxseg);
	// If the SYN|ACK had to be repeated the path may be losing packets, so sending starts with a
	// single segment. t_peermss must have been settled by tcp_mss_from_peer first.
	tp->snd_cwnd = sc->sc_rxtshift != 0 ? tp->t_peermss : tcp_initial_window(tp, tp->t_peermss);
	tcp_rmx_rtt(tp);
	tp->snd_wl1 = sc->sc_irs;
	tp->rcv_up = sc->sc_irs + 1;
	tp->snd_up = tp->snd_una;
	// The SYN|ACK already sent takes up one sequence number, while snd_una stays at iss until
	// input processes the ACK.
	tp->snd_max = tp->snd_nxt = tp->iss + 1;
	tcp_timer_arm(tp, TCPT_REXMT, tp->t_rxtcur);
	// The SYN|ACK offered sc_win bytes, so the advertised edge has to include them: rcv_nxt 1001
	// and a window of 5000 give 6001.
	if (seq_gt(tp->rcv_nxt + (tcp_seq)sc->sc_win, tp->rcv_adv))
		tp->rcv_adv = tp->rcv_nxt + (tcp_seq)sc->sc_win;
	tp->last_ack_sent = tp->rcv_nxt;
	tp->t_partialacks = -1;
	tp->t_dupacks = 0;
	tcp_statinc(TCP_STAT_SC_COMPLETED);
	syn_cache_put(sc);
	return so;
}

// Drops the entry when the peer resets a half-open connection. The sequence number must be that of
// the SYN or the one after it; any other is ignored, so a stray reset does not remove the entry.
void
syn_cache_reset(struct sockaddr *src, struct sockaddr *dst, struct tcphdr *th)
{
	struct syn_cache_head *scp;
	const int s = splsoftnet();
	struct syn_cache *sc = syn_cache_lookup(src, dst, &scp);
	const tcp_seq seq = ntohl(th->th_seq);
	if (sc == nullptr || seq_lt(seq, sc->sc_irs) || seq_gt(seq, sc->sc_irs + 1)) {
		splx(s);
		return;
	}
	syn_cache_rm(sc);
	tcp_statinc(TCP_STAT_SC_RESET);
	syn_cache_put(sc);
	splx(s);
}

// th is the header of our own SYN|ACK as quoted in the error, which is why its sequence number is
// checked against sc_iss. src and dst must still be in cache order, the peer first.
void
syn_cache_unreach(const struct sockaddr *src, const struct sockaddr *dst, struct tcphdr *th)
{
	if (syn_cache_count == 0)
		return;
	struct syn_cache_head *scp;
	const int s = splsoftnet();
	struct syn_cache *sc = syn_cache_lookup(src, dst, &scp);
	if (sc == nullptr || ntohl(th->th_seq) != sc->sc_iss) {
		splx(s);
		return;
	}
	// One error may be passing trouble. The first just sets the flag, and a later one removes the
	// entry once the SYN|ACK has been retransmitted at least three times.
	if ((sc->sc_flags & SCF_UNREACH) && sc->sc_rxtshift >= 3) {
		syn_cache_rm(sc);
		tcp_statinc(TCP_STAT_SC_UNREACH);
		syn_cache_put(sc);
	} else
		sc->sc_flags |= SCF_UNREACH;
	splx(s);
}

// Called from tcp_close while tp is still valid. Entries keep a pointer to their listener, so they
// all have to go before its block is freed. syn_cache_rm takes each off t_sc, which is what ends
// the loop.
void
syn_cache_cleanup(struct tcpcb *tp)
{
	const int s = splsoftnet();
	struct syn_cache *sc;
	while ((sc = TAILQ_FIRST(&tp->t_sc)) != nullptr) {
		KASSERT(sc->sc_tp == tp);
		syn_cache_rm(sc);
		syn_cache_put(sc);
	}
	TAILQ_INIT(&tp->t_sc);
	splx(s);
}
