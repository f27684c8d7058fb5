// TCP control blocks: the template, creation, the prototype header, bare
// segments, closing and dropping, reassembly release and the counters.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/pool.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/protosw.h"
#include "sys/domain.h"
#include "sys/callout.h"
#include "sys/mutex.h"
#include "sys/intr.h"
#include "sys/kmem.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/ip_icmp.h"
#include "netinet/in_pcb.h"
#include "netinet/tcp.h"
#include "netinet/tcp_var.h"
#include "netinet/tcp_congctl.h"
#include "netinet/tcp_syncache.h"
#include "netinet/tcp_vtw.h"
#include "netinet6/ip6.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/tcp6_var.h"

// The control-block tests link these files without output, the SYN
// cache and the user requests.
#pragma weak tcp_output
#pragma weak syn_cache_init
#pragma weak syn_cache_cleanup
#pragma weak tcp_usrreq_init
#pragma weak vtw_earlyinit
// Kernels without IPv6 have no IPv6 connections.
#pragma weak tcp6_transmit
#pragma weak tcp6_drain
#pragma weak in6_pcbdetach

int tcp_mssdflt = TCP_MSS;
int tcp_do_rfc1323 = 1;
int tcp_do_win_scale = 1;
int tcp_do_timestamps = 1;
int tcp_rttdflt = 3;
int tcp_compat_42 = 0;
// Set by tcp_drainstub and acted on at the next tcp_fasttimo, so asking for memory back costs one
// store and the walk over the control blocks happens later.
volatile int tcp_drainwanted;
struct inpcbtable tcbtable;

namespace {

constexpr int tcbhashsize = 128;
struct pool tcpcb_pool;
uint64_t tcpstat[TCP_NSTATS];
// tcp_newtcpcb copies this image whole into a new block. Its queue heads are plain zeroes and
// become usable only after the per-block initialisation that follows the copy.
struct tcpcb tcpcb_template;

struct tcpiphdr {
	struct ip ti_i;
	struct tcphdr ti_t;
};
// tcp_template lays this structure over raw mbuf data, so padding between the two headers would
// shift the ports: it has to be 20 bytes of IP followed directly by 20 of TCP.
static_assert(sizeof(struct tcpiphdr) == 40);

} // namespace

void
tcp_statinc(u_int i)
{
	KASSERT(i < TCP_NSTATS);
	tcpstat[i]++;
}

void
tcp_statadd(u_int i, uint64_t n)
{
	KASSERT(i < TCP_NSTATS);
	tcpstat[i] += n;
}

// An index out of range reads as 0 here, whereas tcp_statinc and tcp_statadd assert on it.
uint64_t
tcp_stat_get(u_int i)
{
	return i < TCP_NSTATS ? tcpstat[i] : 0;
}

// Reads the tunables once and freezes them into the template. After a change to one of them this
// has to run again before new blocks pick it up; blocks that already exist keep the values they
// were copied with.
void
tcp_tcpcb_template(void)
{
	struct tcpcb *tp = &tcpcb_template;
	memset(tp, 0, sizeof(*tp));
	tp->t_partialacks = -1;
	// Both start at the largest window that scaling can express, 65535 << 14 = 1073725440 bytes,
	// so neither limits sending until a later step, such as the initial window in syn_cache_get,
	// puts a real value there.
	tp->snd_cwnd = tp->snd_ssthresh = (u_long)TCP_MAXWIN << TCP_MAX_WINSHIFT;
	tp->t_rttmin = TCPTV_MIN;
	tp->t_peermss = tp->t_ourmss = tp->t_segsz = (uint16_t)tcp_mssdflt;
	tp->t_flags = 0;
	// Each option needs its own switch as well as tcp_do_rfc1323: with that one at 0 neither is
	// requested, whatever the other two say.
	if (tcp_do_rfc1323) {
		if (tcp_do_win_scale)
			tp->t_flags |= TF_REQ_SCALE;
		if (tcp_do_timestamps)
			tp->t_flags |= TF_REQ_TSTMP;
	}
	tp->t_srtt = 0;
	tp->t_rttvar = tcp_rttdflt << TCP_RTTVAR_SHIFT;
	// The timeout is computed from the block itself, so the round-trip fields above must already
	// be set. The result is then clamped to TCPTV_MIN..TCPTV_REXMTMAX.
	uint32_t rxt = tcp_rexmtval(tp);
	tp->t_rxtcur = rxt < TCPTV_MIN ? TCPTV_MIN : rxt > TCPTV_REXMTMAX ? TCPTV_REXMTMAX : rxt;
	tp->t_keepinit = tcp_keepinit;
	tp->t_keepidle = tcp_keepidle;
	tp->t_keepintvl = tcp_keepintvl;
	tp->t_keepcnt = tcp_keepcnt;
	// How long unanswered probing may go on: an interval of 150 ticks and a count of 8, for
	// instance, make 1200 ticks.
	tp->t_maxidle = tcp_keepintvl * tcp_keepcnt;
	tp->t_msl = 30 * PR_SLOWHZ;
}

void
tcp_init(void)
{
	in_pcbinit(&tcbtable, tcbhashsize, tcbhashsize);
	pool_init(&tcpcb_pool, sizeof(struct tcpcb), 0, 0, 0, "tcpcbpl", nullptr, IPL_SOFTNET);
	// Room for an IPv6 header and a TCP header in front of any payload.
	if (max_protohdr < 60)
		max_protohdr = 60;
	// The 60 bytes are 40 of IPv6 and 20 of TCP. Together with the link header they must fit the
	// data area of one header mbuf, and a configuration where they don't stops here at start-up.
	if (max_linkhdr + 60 > MHLEN)
		panic("tcp_init");
	icmp_mtudisc_callback_register(tcp_mtudisc_callback);
	if (tcp_usrreq_init != nullptr)
		tcp_usrreq_init();
	tcp_timer_init();
	if (syn_cache_init != nullptr)
		syn_cache_init();
	tcp_congctl_init();
	tcp_tcpcb_template();
	tcpipqent_init();
	tcp_sack_init();
	if (vtw_earlyinit != nullptr)
		vtw_earlyinit();
}

struct socket *
tcp_getsocket(const struct tcpcb *tp)
{
	if (tp->t_inpcb != nullptr)
		return tp->t_inpcb->inp_socket;
	if (tp->t_in6pcb != nullptr)
		return tp->t_in6pcb->in6p_socket;
	return nullptr;
}

struct tcpcb *
tcp_sototcpcb(const struct socket *so)
{
	if (so->so_pcb == nullptr)
		return nullptr;
	if (so->so_proto->pr_domain->dom_family == AF_INET6)
		return (struct tcpcb *)sotoin6pcb(so)->in6p_ppcb;
	return (struct tcpcb *)sotoinpcb(so)->inp_ppcb;
}

// The cast of pcb is chosen by family alone, so the caller must pass an inpcb for AF_INET and an
// in6pcb for AF_INET6. For another family, or when the pool has nothing to give without sleeping,
// it returns null and leaves the PCB untouched. On success block and PCB point at each other, a
// link that tcp_close undoes.
struct tcpcb *
tcp_newtcpcb(int family, void *pcb)
{
	if (family != AF_INET && family != AF_INET6)
		return nullptr;
	auto *tp = (struct tcpcb *)pool_get(&tcpcb_pool, PR_NOWAIT);
	if (tp == nullptr)
		return nullptr;
	*tp = tcpcb_template;
	// An empty tail queue holds a pointer to its own head, so the structure copy cannot supply it:
	// each head has to be initialised at its final address.
	TAILQ_INIT(&tp->segq);
	TAILQ_INIT(&tp->timeq);
	TAILQ_INIT(&tp->snd_holes);
	TAILQ_INIT(&tp->t_sc);
	tp->t_family = family;
	// The timers carry tp as their argument. The block must therefore stay allocated until they
	// are halted, which tcp_close does before returning it to the pool.
	for (u_int i = 0; i < TCPT_NTIMERS; i++) {
		callout_init(&tp->t_timer[i], CALLOUT_MPSAFE);
		callout_setfunc(&tp->t_timer[i], tcp_timer_funcs[i], tp);
	}
	callout_init(&tp->t_delack_ch, CALLOUT_MPSAFE);
	if (family == AF_INET6) {
		auto *in6p = (struct in6pcb *)pcb;
		in6p->in6p_ppcb = tp;
		tp->t_in6pcb = in6p;
		// IPv6 never fragments on the way: the path MTU is always sought.
		tp->t_mtudisc = 1;
	} else {
		auto *inp = (struct inpcb *)pcb;
		inp->inp_ppcb = tp;
		// tcp_respond takes the TTL of its IPv4 segments from this field when the connection has
		// an inpcb.
		inp->inp_ip.ip_ttl = (uint8_t)ip_defttl;
		tp->t_inpcb = inp;
		tp->t_mtudisc = ip_mtudisc;
	}
	// The first timestamp sent is then 1, never 0.
	tp->ts_timebase = tcp_now - 1;
	(void)tcp_congctl_select(tp, tcp_congctl_global_name);
	return tp;
}

namespace {

// The IPv6 prototype header: addresses, next header and ports; the rest
// is filled per segment.
struct mbuf *
tcp6_template(struct tcpcb *tp)
{
	struct in6pcb *in6p = tp->t_in6pcb;
	if (in6p == nullptr)
		return nullptr;
	constexpr int hlen = sizeof(struct ip6_hdr) + sizeof(struct tcphdr);
	struct mbuf *m = tp->t_template;
	if (m != nullptr && m->m_len != hlen) {
		m_freem(m);
		m = nullptr;
	}
	if (m == nullptr) {
		m = m_gethdr(M_DONTWAIT, MT_HEADER);
		if (m == nullptr)
			return nullptr;
		m->m_len = m->m_pkthdr.len = hlen;
	}
	auto *ip6 = mtod(m, struct ip6_hdr *);
	memset(ip6, 0, hlen);
	ip6->ip6_flow = htonl(IPV6_VERSION << 24);
	ip6->ip6_nxt = IPPROTO_TCP;
	ip6->ip6_plen = htons(sizeof(struct tcphdr));
	ip6->ip6_src = in6p->in6p_laddr;
	ip6->ip6_dst = in6p->in6p_faddr;
	auto *th = (struct tcphdr *)(ip6 + 1);
	th->th_sport = in6p->in6p_lport;
	th->th_dport = in6p->in6p_fport;
	tcp_setoff(th, 5);
	return m;
}

} // namespace

// Addresses and ports are copied out of the PCB now, so the PCB must be bound and connected first;
// syn_cache_get calls this after connecting. The mbuf is returned, and storing it in t_template is
// left to the caller.
struct mbuf *
tcp_template(struct tcpcb *tp)
{
	if (tp->t_family == AF_INET6)
		return tcp6_template(tp);
	struct inpcb *inp = tp->t_inpcb;
	struct in6pcb *in6p = tp->t_in6pcb;
	if (tp->t_family != AF_INET || (inp == nullptr && in6p == nullptr))
		return nullptr;
	// A dual IPv6 socket through mapped addresses carries IPv4.
	struct in_addr laddr, faddr;
	uint16_t lport, fport;
	if (inp != nullptr) {
		laddr = inp->inp_laddr;
		faddr = inp->inp_faddr;
		lport = inp->inp_lport;
		fport = inp->inp_fport;
	} else {
		// An IPv4-mapped address keeps its IPv4 part in the last four of its sixteen bytes, hence
		// offset 12.
		memcpy(&laddr, &in6p->in6p_laddr.s6_addr[12], 4);
		memcpy(&faddr, &in6p->in6p_faddr.s6_addr[12], 4);
		lport = in6p->in6p_lport;
		fport = in6p->in6p_fport;
	}
	constexpr int hlen = sizeof(struct tcpiphdr);
	struct mbuf *m = tp->t_template;
	if (m != nullptr && m->m_len != hlen) {
		m_freem(m);
		m = nullptr;
	}
	if (m == nullptr) {
		m = m_gethdr(M_DONTWAIT, MT_HEADER);
		if (m == nullptr)
			return nullptr;
		m->m_len = m->m_pkthdr.len = hlen;
	}
	auto *ti = mtod(m, struct tcpiphdr *);
	memset(ti, 0, hlen);
	// This is 0x45: version 4 and a header of five 32-bit words, so no options.
	ti->ti_i.ip_vhl = 4 << 4 | 5;
	// The IP part doubles as the pseudo-header until output fills it in.
	ti->ti_i.ip_p = IPPROTO_TCP;
	ti->ti_i.ip_sum = htons(sizeof(struct tcphdr));
	ti->ti_i.ip_src = laddr;
	ti->ti_i.ip_dst = faddr;
	// Partial checksum over addresses, protocol and the bare header length: 20 + 6 = 26. Length
	// and protocol can be added into one word because a ones' complement sum does not depend on
	// how its terms are grouped.
	ti->ti_t.th_sum = in_cksum_phdr(laddr.s_addr, faddr.s_addr,
	    htons(sizeof(struct tcphdr) + IPPROTO_TCP));
	ti->ti_t.th_sport = lport;
	ti->ti_t.th_dport = fport;
	tcp_setoff(&ti->ti_t, 5);
	return m;
}

// TF_REASSEMBLING acts as the lock of the reassembly queue and the caller must hold it. An entry
// sits on two lists, by sequence and by time, and has to leave both before it is freed. The result
// tells whether there was anything to free.
bool
tcp_freeq(struct tcpcb *tp)
{
	KASSERT(tp->t_flags & TF_REASSEMBLING);
	bool any = false;
	struct ipqent *q;
	while ((q = TAILQ_FIRST(&tp->segq)) != nullptr) {
		TAILQ_REMOVE(&tp->segq, q, ipqe_q);
		TAILQ_REMOVE(&tp->timeq, q, ipqe_timeq);
		m_freem(q->ipqe_m);
		tcpipqent_free(q);
		any = true;
	}
	tp->t_segqlen = 0;
	return any;
}

// What a connection that moved enough data learnt of the path goes into
// its route's metrics (not the default route's), for the next one.
static void
tcp_rmx_update(struct tcpcb *tp, struct inpcb *inp, struct socket *so)
{
	// Too little data gives poor estimates, so more than sixteen send buffers must have been sent:
	// with a high-water mark of 32768 that is over 524288 bytes past iss. The comparison is modulo
	// the sequence space, so a wrapped snd_max still works.
	if (!seq_lt(tp->iss + (tcp_seq)(16 * so->so_snd.sb_hiwat), tp->snd_max))
		return;
	struct rtentry *rt = in_pcbrtentry(inp);
	if (rt == nullptr)
		return;
	const struct sockaddr *key = rt_getkey(rt);
	if (key == nullptr || (key->sa_family == AF_INET &&
	    ((const struct sockaddr_in *)key)->sin_addr.s_addr == INADDR_ANY))
		return;
	struct rt_metrics *rm = &rt->rt_rmx;
	uint64_t last = 0;
	// A metric locked by the administrator stays as it is. Otherwise an old value is averaged with
	// the new one, so a single connection moves it halfway: 200000 stored and 100000 measured
	// become 150000.
	if (!(rm->rmx_locks & RTV_RTT)) {
		uint64_t v = (uint64_t)(uint32_t)tp->t_srtt * 15625;
		rm->rmx_rtt = tp->t_srtt != 0 && rm->rmx_rtt != 0 ? (rm->rmx_rtt + v) / 2 : v;
		last = v;
	}
	if (!(rm->rmx_locks & RTV_RTTVAR)) {
		uint64_t v = (uint64_t)(uint32_t)tp->t_rttvar * 31250;
		rm->rmx_rttvar = v != 0 && rm->rmx_rttvar != 0 ? (rm->rmx_rttvar + v) / 2 : v;
		last = v;
	}
	const bool locked = (rm->rmx_locks & RTV_SSTHRESH) != 0;
	const uint64_t cand = locked ? last : (uint64_t)tp->snd_ssthresh;
	if ((!locked && tp->snd_ssthresh != 0 && rm->rmx_ssthresh != 0) ||
	    cand < rm->rmx_sendpipe / 2) {
		// The threshold is rounded to whole segments, at least two, and then counted with 40 bytes
		// of headers each. With 10000 bytes and 1460-byte segments, (10000 + 730) / 1460 = 7, and
		// 7 * 1500 = 10500 is what gets stored or averaged. The fallback of 1 avoids dividing by
		// zero.
		const uint64_t seg = tp->t_segsz != 0 ? tp->t_segsz : 1;
		uint64_t v = (cand + seg / 2) / seg;
		if (v < 2)
			v = 2;
		v *= seg + 40;
		rm->rmx_ssthresh = rm->rmx_ssthresh != 0 ? (rm->rmx_ssthresh + v) / 2 : v;
	}
}

// Ends the connection and frees its block: tp must not be used after the call. The socket may be
// gone as well if its user had already closed it. Called with softnet_lock held, and returns with
// it held.
void
tcp_close(struct tcpcb *tp)
{
	struct inpcb *inp = tp->t_inpcb;
	struct socket *so = inp != nullptr ? inp->inp_socket : nullptr;
	if (inp != nullptr && so != nullptr)
		tcp_rmx_update(tp, inp, so);
	int s = splvm();
	// tcp_freeq insists on the reassembly mark, so it is borrowed here. If it was already set it
	// belongs to someone else and is left set.
	bool was = tp->t_flags & TF_REASSEMBLING;
	tp->t_flags |= TF_REASSEMBLING;
	tcp_freeq(tp);
	if (!was)
		tp->t_flags &= ~TF_REASSEMBLING;
	splx(s);
	tcp_free_sackholes(tp);
	if (!TAILQ_EMPTY(&tp->t_sc) && syn_cache_cleanup != nullptr)
		syn_cache_cleanup(tp);
	if (tp->t_congctl != nullptr)
		tcp_congctl_release(tp);
	m_freem(tp->t_template);
	tp->t_template = nullptr;
	// Timer handlers that were already waiting for the lock see this.
	tp->t_flags |= TF_DEAD;
	if (inp != nullptr) {
		// The link from PCB to block is cut before the detach, so tcp_sototcpcb finds null from
		// here on instead of a block about to be freed.
		inp->inp_ppcb = nullptr;
		if (so != nullptr)
			soisdisconnected(so);
		in_pcbdetach(inp);
	} else if (tp->t_in6pcb != nullptr) {
		struct in6pcb *in6p = tp->t_in6pcb;
		so = in6p->in6p_socket;
		in6p->in6p_ppcb = nullptr;
		if (so != nullptr)
			soisdisconnected(so);
		in6_pcbdetach(in6p);
	}
	tcp_statinc(TCP_STAT_CLOSED);
	// callout_halt can give up softnet_lock while it waits for a handler that is already running.
	// That is why the block is marked dead and unlinked first, and why pool_put comes only after
	// all timers and the delayed-ACK callout have stopped.
	for (u_int i = 0; i < TCPT_NTIMERS; i++) {
		callout_halt(&tp->t_timer[i], softnet_lock);
		callout_destroy(&tp->t_timer[i]);
	}
	callout_halt(&tp->t_delack_ch, softnet_lock);
	callout_destroy(&tp->t_delack_ch);
	pool_put(&tcpcb_pool, tp);
	// A socket whose user has closed it lived on for the connection; now
	// that it has no PCB nobody else frees it. (Inside soclose and soabort
	// the socket layer frees it itself.) sofree releases the socket's lock,
	// which is the network lock: it is taken again for the caller.
	if (so != nullptr && (so->so_state & SS_NOFDREF) && so->so_aborting == 0) {
		sofree(so);
		mutex_enter(softnet_lock);
	}
}

void
tcp_drop(struct tcpcb *tp, int error)
{
	struct socket *so = tcp_getsocket(tp);
	if (so == nullptr)
		return;
	if (tcps_havercvdsyn(tp->t_state)) {
		// The state changes before tcp_output runs, because output picks its flags by state and a
		// closed connection sends a reset. A peer whose SYN has not arrived gets nothing.
		tp->t_state = TCPS_CLOSED;
		if (tcp_output != nullptr)
			(void)tcp_output(tp);
		tcp_statinc(TCP_STAT_DROPS);
	} else
		tcp_statinc(TCP_STAT_CONNDROPS);
	// A plain timeout says little, so an error noted earlier is reported in its place: after a
	// recorded EHOSTUNREACH the user sees that and not ETIMEDOUT.
	if (error == ETIMEDOUT && tp->t_softerror)
		error = tp->t_softerror;
	// Must precede tcp_close, which may free the socket.
	so->so_error = (u_short)error;
	tcp_close(tp);
}

// Tries to take the reassembly mark and gives up if it is held, so a queue in use is skipped
// rather than waited for. The splvm sections make the test and the set one step; the freeing
// itself runs at the normal level under the mark.
void
tcp_drain_tcpcb(struct tcpcb *tp)
{
	int s = splvm();
	if (tp->t_flags & TF_REASSEMBLING) {
		splx(s);
		return;
	}
	tp->t_flags |= TF_REASSEMBLING;
	splx(s);
	if (tcp_freeq(tp))
		tcp_statinc(TCP_STAT_CONNSDRAINED);
	s = splvm();
	tp->t_flags &= ~TF_REASSEMBLING;
	splx(s);
}

void
tcp_drain(void)
{
	struct inpcb *inp;
	TAILQ_FOREACH(inp, &tcbtable.inpt_queue, inp_queue) {
		auto *tp = (struct tcpcb *)inp->inp_ppcb;
		if (tp != nullptr)
			tcp_drain_tcpcb(tp);
	}
	if (tcp6_drain != nullptr)
		tcp6_drain();
}

void
tcp_drainstub(void)
{
	tcp_drainwanted = 1;
}

void
tcp_fasttimo(void)
{
	if (tcp_drainwanted) {
		tcp_drain();
		tcp_drainwanted = 0;
	}
}

// Works in two ways. Without m it copies the headers of mtemplate and sends a bare ACK, whatever
// flags says. With m it answers that packet: addresses and ports are swapped and m is consumed, on
// the error returns too. tp may be null, which gives a zero window and default routing.
int
tcp_respond(struct tcpcb *tp, struct mbuf *mtemplate, struct mbuf *m, struct tcphdr *th0,
    tcp_seq ack, tcp_seq seq, int flags)
{
	u_long win = 0;
	struct socket *tso = tp != nullptr ? tcp_getsocket(tp) : nullptr;
	if (tp != nullptr && !(flags & TH_RST) && tso != nullptr)
		win = (u_long)sbspace(&tso->so_rcv);
	int tlen;
	int iplen;
	int family;
	struct mbuf *n;
	const bool bare = m == nullptr;
	if (bare) {
		if (mtemplate == nullptr)
			return EINVAL;
		const int v = ip_v(mtod(mtemplate, struct ip *));
		if (v != 4 && (v != 6 || tcp6_transmit == nullptr))
			return EAFNOSUPPORT;
		family = v == 4 ? AF_INET : AF_INET6;
		iplen = v == 4 ? (int)sizeof(struct ip) : (int)sizeof(struct ip6_hdr);
		n = m_gethdr(M_DONTWAIT, MT_HEADER);
		if (n == nullptr)
			return ENOBUFS;
		if (m_clget(n, M_DONTWAIT) == nullptr || !(n->m_flags & M_EXT)) {
			m_freem(n);
			return ENOBUFS;
		}
		// Leaves room in front for the link header, so that it can be prepended without another
		// mbuf.
		n->m_data = (char *)n->m_data + max_linkhdr;
		memcpy(mtod(n, void *), mtod(mtemplate, void *), (size_t)iplen + sizeof(struct tcphdr));
		tlen = tcp_compat_42 ? 1 : 0;	// a garbage byte for old peers
		flags = TH_ACK;
	} else {
		if (!(m->m_flags & M_PKTHDR)) {
			m_freem(m);
			return EINVAL;
		}
		const int v = ip_v(mtod(m, struct ip *));
		if (v != 4 && (v != 6 || tcp6_transmit == nullptr)) {
			m_freem(m);
			return EAFNOSUPPORT;
		}
		family = v == 4 ? AF_INET : AF_INET6;
		iplen = v == 4 ? (int)sizeof(struct ip) : (int)sizeof(struct ip6_hdr);
		m->m_pkthdr.csum_flags = 0;
		// TCP options are carried over only for a SYN; otherwise the header is cut to 20 bytes.
		int thlen = (int)tcp_off(th0) * 4;
		if (!((flags & TH_SYN) && thlen > (int)sizeof(struct tcphdr)))
			thlen = sizeof(struct tcphdr);
		n = m_gethdr(M_DONTWAIT, MT_HEADER);
		if (n != nullptr && max_linkhdr + iplen + thlen > MHLEN &&
		    (m_clget(n, M_DONTWAIT) == nullptr || !(n->m_flags & M_EXT))) {
			m_freem(n);
			n = nullptr;
		}
		if (n == nullptr) {
			m_freem(m);
			return ENOBUFS;
		}
		n->m_data = (char *)n->m_data + max_linkhdr;
		char *h = mtod(n, char *);
		// The IP header without its options: the TCP header follows.
		memcpy(h, mtod(m, void *), (size_t)iplen);
		// th0 may point into m, so it is copied before m is freed.
		memcpy(h + iplen, th0, (size_t)thlen);
		m_freem(m);
		if (family == AF_INET) {
			auto *ip = (struct ip *)h;
			struct in_addr a = ip->ip_src;
			ip->ip_src = ip->ip_dst;
			ip->ip_dst = a;
			ip->ip_p = IPPROTO_TCP;
		} else {
			auto *ip6 = (struct ip6_hdr *)h;
			struct in6_addr a = ip6->ip6_src;
			ip6->ip6_src = ip6->ip6_dst;
			ip6->ip6_dst = a;
			ip6->ip6_nxt = IPPROTO_TCP;
		}
		auto *th = (struct tcphdr *)(h + iplen);
		uint16_t p = th->th_sport;
		th->th_sport = th->th_dport;
		th->th_dport = p;
		tcp_setoff(th, (u_int)thlen / 4);
		tlen = thlen - (int)sizeof(struct tcphdr);
	}
	auto *th = (struct tcphdr *)(mtod(n, char *) + iplen);
	const int thlen = (int)tcp_off(th) * 4;
	// In the answering case thlen already includes the options, so tlen must not be added again: a
	// 24-byte TCP header over IPv4 makes 20 + 24 = 44. A bare segment with the garbage byte makes
	// 20 + 20 + 1 = 41.
	const int total = iplen + thlen + (bare ? tlen : 0);
	if (bare && tlen)
		((char *)th)[thlen] = 0;
	n->m_len = n->m_pkthdr.len = total;
	th->th_seq = htonl(seq);
	th->th_ack = htonl(ack);
	// Keeps the header length in the high four bits and clears the reserved ones copied from the
	// source header.
	th->th_x2off &= 0xf0;
	th->th_flags = (uint8_t)flags;
	// The field holds the window in scaled units: 200000 free bytes with rcv_scale 2 go out as
	// 50000. The cap comes after the shift, so it limits the field and not the real window.
	if (tp != nullptr)
		win >>= tp->rcv_scale;
	if (win > TCP_MAXWIN)
		win = TCP_MAXWIN;
	th->th_win = htons((uint16_t)win);
	th->th_urp = 0;
	if (family == AF_INET6) {
		th->th_sum = 0;
		auto *ip6 = mtod(n, struct ip6_hdr *);
		ip6->ip6_flow = 0;
		ip6->ip6_nxt = IPPROTO_TCP;
		return tcp6_transmit(n, tp != nullptr ? tp->t_in6pcb : nullptr, 0);
	}
	auto *ip = mtod(n, struct ip *);
	const int seglen = total - iplen;
	// Clears everything in front of the addresses, including values inherited from the answered
	// packet; the fields needed are set again below.
	memset(ip, 0, offsetof(struct ip, ip_src));
	ip->ip_p = IPPROTO_TCP;
	th->th_sum = 0;
	// Only the pseudo-header sum goes in here. The csum flags ask for the rest to be completed
	// further down, with csum_data giving the offset of the field.
	th->th_sum = in_cksum_phdr(ip->ip_src.s_addr, ip->ip_dst.s_addr,
	    htons((uint16_t)(seglen + IPPROTO_TCP)));
	n->m_pkthdr.csum_flags = M_CSUM_TCPv4;
	n->m_pkthdr.csum_data = offsetof(struct tcphdr, th_sum);
	ip->ip_vhl = 4 << 4 | 5;
	ip->ip_len = htons((uint16_t)total);
	ip->ip_ttl = (uint8_t)(tp != nullptr && tp->t_inpcb ? tp->t_inpcb->inp_ip.ip_ttl : ip_defttl);
	if (tp != nullptr && tp->t_inpcb != nullptr) {
		struct inpcb *inp = tp->t_inpcb;
		return ip_output(n, nullptr, &inp->inp_route, 0, nullptr, inp->inp_socket);
	}
	return ip_output(n, nullptr, nullptr, 0, nullptr, nullptr);
}
