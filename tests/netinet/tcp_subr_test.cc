// TCP control blocks at kernel level: the template and what settings reach
// it, the prototype header, bare segments and the two ways of dropping.
// IP output and the PCB layer are replaced by recorders.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/sysctl.h"
#include "sys/mbuf.h"
#include "sys/pool.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/protosw.h"
#include "sys/domain.h"
#include "sys/resource.h"
#include "netinet/ip_icmp.h"
#include "sys/mutex.h"
#include "sys/arc4random.h"
#include "sys/evcnt.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "kern/subr_prf.h"
#include "tests/kern/proc/proc_env.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/in_pcb.h"
#include "netinet/tcp.h"
#include "netinet/tcp_var.h"
#include "netinet6/in6_pcb.h"
#include "netinet/tcp_congctl.h"
#include "tests/arch/arm/panic_catch.h"

int physmem = 16384;
int nkmempages = 16384;
int ip_defttl = 64;
int ip_mtudisc = 1;
int sb_max = 262144;
int ip_do_randomid;
kmutex_t *softnet_lock;

uint32_t arc4_next = 0x2545f491;
uint32_t
_arc4random(void)
{
	return arc4_next;
}
u_long in_maxmtu;
int nwakeups;
bool
solocked(const struct socket *so)
{
	return mutex_owned(so->so_lock);
}
void
sorwakeup(struct socket *)
{
	nwakeups++;
}
void
sowwakeup(struct socket *)
{
	nwakeups++;
}
// The family's table, as the IPv4 switch has it.
const int inetctlerrmap[21] = {0, 0, 0, 0, 0, EMSGSIZE, EHOSTDOWN, EHOSTUNREACH, EHOSTUNREACH,
    EHOSTUNREACH, ECONNREFUSED, ECONNREFUSED, 0, EHOSTUNREACH, 0, 0, 0, 0, 0, 0, ENOPROTOOPT};
struct inpcb *lookup_result;
bool local_net;
int
in_localaddr(struct in_addr)
{
	return local_net;
}
// The route to the peer, when a test gives one.
struct rtentry *peer_route;
struct rtentry *
in_pcbrtentry(struct inpcb *)
{
	return peer_route;
}
struct inpcb *
in_pcblookup_connect(struct inpcbtable *, struct in_addr, u_int, struct in_addr, u_int,
    struct vestigial_inpcb *)
{
	return lookup_result;
}
int
in_pcbnotify(struct inpcbtable *, struct in_addr, u_int, struct in_addr, u_int, int e,
    void (*f)(struct inpcb *, int))
{
	if (lookup_result == nullptr)
		return 0;
	f(lookup_result, e);
	return 1;
}
void
in_pcbnotifyall(struct inpcbtable *, struct in_addr, int e, void (*f)(struct inpcb *, int))
{
	if (lookup_result != nullptr)
		f(lookup_result, e);
}
void
in_rtchange(struct inpcb *, int)
{
}
// ICMP's path-MTU learning: what it was handed.
int nmtudisc;
uint16_t mtudisc_nextmtu;
struct in_addr mtudisc_dst;
void
icmp_mtudisc(struct icmp *icp, struct in_addr faddr)
{
	nmtudisc++;
	mtudisc_nextmtu = ntohs(icp->icmp_nextmtu);
	mtudisc_dst = faddr;
}
void
icmp_mtudisc_callback_register(void (*)(struct in_addr))
{
}
void
rtcache_clear(struct route_cache *)
{
}

namespace {
struct mbuf *sent[8];
int nsent, ndetached, ndisconnected;
} // namespace

void
in_pcbinit(struct inpcbtable *t, int, int)
{
	TAILQ_INIT(&t->inpt_queue);
}
void
in_pcbdetach(void *)
{
	ndetached++;
}
void
soisdisconnected(struct socket *)
{
	ndisconnected++;
}
// The test's sockets keep their descriptors: nothing is freed.
void
sofree(struct socket *)
{
	KT_EXPECT(false);
}
int
ip_output(struct mbuf *m, struct mbuf *, struct route_cache *, int, struct ip_moptions *,
    struct socket *, ...)
{
	if (nsent < 8)
		sent[nsent++] = m;
	else
		m_freem(m);
	return 0;
}

namespace {

bool booted;
void
boot()
{
	if (!booted) {
		proc_boot(false);
		sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE,
		    "kern", nullptr, nullptr, 0, nullptr, 0, CTL_KERN, CTL_EOL);
		mbinit();
		static kmutex_t lock;
		mutex_init(&lock, MUTEX_DEFAULT, IPL_NONE);
		softnet_lock = &lock;
		tcp_init();
		booted = true;
	}
	for (int i = 0; i < nsent; i++)
		m_freem(sent[i]);
	nsent = ndetached = ndisconnected = 0;
}

// Static: the board's pointers are 32 bits wide, and the host stack is not
// below 4 GiB.
struct conn {
	struct socket so;
	struct inpcb inp;
	struct tcpcb *tp;
};

void
open_conn(struct conn *c)
{
	memset(&c->so, 0, sizeof(c->so));
	memset(&c->inp, 0, sizeof(c->inp));
	c->inp.inp_socket = &c->so;
	c->so.so_uidinfo = uid_find(0);
	c->inp.inp_laddr.s_addr = htonl(0x7f000001);
	c->inp.inp_faddr.s_addr = htonl(0x0a000002);
	c->inp.inp_lport = htons(1234);
	c->inp.inp_fport = htons(80);
	c->tp = tcp_newtcpcb(AF_INET, &c->inp);
}

// The one's-complement sum over the pseudo-header and the whole segment,
// as a receiver checks it: 0xffff when the segment is correct.
uint16_t
receiver_sum(const struct ip *ip, const uint8_t *seg, int len)
{
	uint32_t s = 0;
	auto add = [&](uint32_t v) { s += v; };
	const uint8_t *a = (const uint8_t *)&ip->ip_src;
	for (int i = 0; i < 8; i += 2)
		add((uint32_t)a[i] << 8 | a[i + 1]);
	add(IPPROTO_TCP);
	add((uint32_t)len);
	for (int i = 0; i < len; i += 2)
		add((uint32_t)seg[i] << 8 | (i + 1 < len ? seg[i + 1] : 0));
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return (uint16_t)s;
}

} // namespace

KTEST(tcp_subr, new_blocks_copy_the_template_and_settings_wait_for_a_rebuild)
{
	boot();
	static struct conn c;
	open_conn(&c);
	KT_ASSERT(c.tp != nullptr);
	struct tcpcb *tp = c.tp;
	KT_EXPECT_EQ(tp->t_state, TCPS_CLOSED);
	KT_EXPECT_EQ(tp->t_rxtcur, 12u);
	KT_EXPECT_EQ(tp->t_rttvar, 48);
	KT_EXPECT_EQ(tp->t_partialacks, -1);
	KT_EXPECT_EQ(tp->snd_cwnd, 0x3fffc000ul);
	KT_EXPECT_EQ(tp->t_segsz, 536);
	KT_EXPECT_EQ(tp->t_flags, (uint32_t)(TF_REQ_SCALE | TF_REQ_TSTMP));
	KT_EXPECT_EQ(tp->t_keepinit, 150u);
	KT_EXPECT_EQ(tp->t_keepidle, 14400u);
	KT_EXPECT_EQ(tp->t_keepintvl, 150u);
	KT_EXPECT_EQ(tp->t_keepcnt, 8u);
	KT_EXPECT_EQ(tp->t_maxidle, 1200u);
	KT_EXPECT_EQ(tp->t_msl, 60u);
	KT_EXPECT_EQ(tp->ts_timebase, tcp_now - 1);
	KT_EXPECT(c.inp.inp_ppcb == tp);
	KT_EXPECT_EQ(c.inp.inp_ip.ip_ttl, 64);
	KT_EXPECT(tcp_newtcpcb(1, &c.inp) == nullptr);
	// An IPv6 block hangs off an IPv6 PCB and copies the same template.
	static struct in6pcb p6;
	struct tcpcb *tp6 = tcp_newtcpcb(24, &p6);
	KT_ASSERT(tp6 != nullptr);
	KT_EXPECT(p6.in6p_ppcb == tp6);
	KT_EXPECT(tp6->t_in6pcb == &p6 && tp6->t_inpcb == nullptr);
	KT_EXPECT_EQ(tp6->t_family, 24);
	KT_EXPECT_EQ(tp6->t_keepidle, 14400u);
	KT_EXPECT_EQ(tcp_iphdrlen(tp6), 40);

	tcp_do_rfc1323 = 0;
	static struct conn d;
	open_conn(&d);
	KT_EXPECT_EQ(d.tp->t_flags, (uint32_t)(TF_REQ_SCALE | TF_REQ_TSTMP));
	tcp_tcpcb_template();
	static struct conn e;
	open_conn(&e);
	KT_EXPECT_EQ(e.tp->t_flags, 0u);
	tcp_do_rfc1323 = 1;
	tcp_tcpcb_template();
	tcp_close(c.tp);
	tcp_close(d.tp);
	tcp_close(e.tp);
	KT_EXPECT_EQ(ndetached, 3);
}

KTEST(tcp_subr, a_keepalive_probe_from_the_template_checks_out_and_compat_adds_a_byte)
{
	boot();
	static struct conn c;
	open_conn(&c);
	c.tp->t_template = tcp_template(c.tp);
	KT_ASSERT(c.tp->t_template != nullptr);
	KT_EXPECT_EQ(c.tp->t_template->m_len, 40);
	for (int compat = 0; compat < 2; compat++) {
		tcp_compat_42 = compat;
		KT_EXPECT_EQ(tcp_respond(c.tp, c.tp->t_template, nullptr, nullptr, 1000, 4999,
		    TH_RST), 0);
		tcp_compat_42 = 0;
		KT_ASSERT_EQ(nsent, compat + 1);
		struct mbuf *m = sent[compat];
		auto *ip = mtod(m, struct ip *);
		auto *th = (struct tcphdr *)(ip + 1);
		KT_EXPECT_EQ(m->m_pkthdr.len, 40 + compat);
		KT_EXPECT_EQ(ntohs(ip->ip_len), 40 + compat);
		KT_EXPECT_EQ(th->th_flags, TH_ACK);
		KT_EXPECT_EQ(ntohl(th->th_seq), 4999u);
		KT_EXPECT_EQ(ntohl(th->th_ack), 1000u);
		KT_EXPECT_EQ(ntohs(th->th_sport), 1234);
		KT_EXPECT_EQ(ntohs(th->th_dport), 80);
		KT_EXPECT_EQ(ip->ip_dst.s_addr, htonl(0x0a000002));
		// Output offloads the sum: the field holds the pseudo-header part,
		// and finishing it over the segment gives a correct checksum.
		KT_EXPECT(m->m_pkthdr.csum_flags & M_CSUM_TCPv4);
		uint8_t seg[64];
		memcpy(seg, th, (size_t)(20 + compat));
		const uint16_t pseudo = th->th_sum;
		((struct tcphdr *)seg)->th_sum = 0;
		uint32_t s = 0;
		for (int i = 0; i < 20 + compat; i += 2)
			s += (uint32_t)seg[i] << 8 | (i + 1 < 20 + compat ? seg[i + 1] : 0);
		s += ntohs(pseudo);
		while (s >> 16)
			s = (s & 0xffff) + (s >> 16);
		const uint16_t fin = (uint16_t)~s;
		seg[16] = (uint8_t)(fin >> 8);
		seg[17] = (uint8_t)fin;
		KT_EXPECT_EQ(receiver_sum(ip, seg, 20 + compat), 0xffff);
	}
	KT_EXPECT_EQ(tcp_respond(c.tp, nullptr, nullptr, nullptr, 0, 0, 0), EINVAL);
	tcp_close(c.tp);
}

KTEST(tcp_subr, a_reply_to_a_syn_keeps_its_options_and_other_replies_do_not)
{
	boot();
	for (int syn = 0; syn < 2; syn++) {
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		auto *ip = mtod(m, struct ip *);
		memset(ip, 0, 48);
		ip->ip_vhl = 0x45;
		ip->ip_src.s_addr = htonl(0x0a000002);
		ip->ip_dst.s_addr = htonl(0x7f000001);
		auto *th = (struct tcphdr *)(ip + 1);
		th->th_sport = htons(80);
		th->th_dport = htons(1234);
		tcp_setoff(th, 7);
		uint8_t *opt = (uint8_t *)(th + 1);
		opt[0] = TCPOPT_MAXSEG, opt[1] = 4, opt[2] = 5, opt[3] = 0xb4;
		opt[4] = TCPOPT_NOP, opt[5] = TCPOPT_NOP, opt[6] = TCPOPT_NOP, opt[7] = TCPOPT_EOL;
		m->m_len = m->m_pkthdr.len = 48;
		KT_EXPECT_EQ(tcp_respond(nullptr, nullptr, m, th, 77, 0,
		    TH_RST | TH_ACK | (syn ? TH_SYN : 0)), 0);
		KT_ASSERT_EQ(nsent, syn + 1);
		struct mbuf *r = sent[syn];
		auto *rip = mtod(r, struct ip *);
		auto *rth = (struct tcphdr *)(rip + 1);
		const int thlen = syn ? 28 : 20;
		KT_EXPECT_EQ((int)tcp_off(rth) * 4, thlen);
		KT_EXPECT_EQ(r->m_pkthdr.len, 20 + thlen);
		KT_EXPECT_EQ(rip->ip_src.s_addr, htonl(0x7f000001));
		KT_EXPECT_EQ(rip->ip_dst.s_addr, htonl(0x0a000002));
		KT_EXPECT_EQ(ntohs(rth->th_sport), 1234);
		KT_EXPECT_EQ(ntohs(rth->th_dport), 80);
		KT_EXPECT_EQ(rth->th_win, 0);
		if (syn)
			KT_EXPECT_EQ(((uint8_t *)(rth + 1))[3], 0xb4);
	}
	struct mbuf *np = m_get(M_WAIT, MT_DATA);
	struct tcphdr th0 = {};
	KT_EXPECT_EQ(tcp_respond(nullptr, nullptr, np, &th0, 0, 0, TH_RST), EINVAL);
}

KTEST(tcp_subr, drop_counts_by_state_and_reports_a_pending_soft_error)
{
	boot();
	const uint64_t drops = tcp_stat_get(TCP_STAT_DROPS);
	const uint64_t conndrops = tcp_stat_get(TCP_STAT_CONNDROPS);
	const uint64_t closed = tcp_stat_get(TCP_STAT_CLOSED);
	static struct conn a, b;
	open_conn(&a);
	a.tp->t_state = TCPS_SYN_SENT;
	a.tp->t_softerror = EHOSTUNREACH;
	tcp_drop(a.tp, ETIMEDOUT);
	KT_EXPECT_EQ(a.so.so_error, EHOSTUNREACH);
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_CONNDROPS), conndrops + 1);
	open_conn(&b);
	b.tp->t_state = TCPS_ESTABLISHED;
	tcp_drop(b.tp, ECONNABORTED);
	KT_EXPECT_EQ(b.so.so_error, ECONNABORTED);
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_DROPS), drops + 1);
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_CLOSED), closed + 2);
	KT_EXPECT_EQ(ndisconnected, 2);
	KT_EXPECT(a.inp.inp_ppcb == nullptr);
}

KTEST(tcp_timer, start_up_fills_the_defaults_and_the_slow_clock_moves_both_counters)
{
	boot();
	KT_EXPECT_EQ(tcp_keepinit, 150u);
	KT_EXPECT_EQ(tcp_keepidle, 14400u);
	KT_EXPECT_EQ(tcp_maxpersistidle, 14400u);
	const uint32_t now = tcp_now, iss = tcp_iss_seq;
	tcp_slowtimo();
	KT_EXPECT_EQ(tcp_now, now + 1);
	KT_EXPECT_EQ(tcp_iss_seq, iss + TCP_ISSINCR);
}

namespace {
struct tcphdr
ack_of(tcp_seq a)
{
	struct tcphdr th = {};
	th.th_ack = htonl(a);
	return th;
}
} // namespace

KTEST(tcp_congctl, reduction_slow_start_and_avoidance_follow_the_byte_counts)
{
	boot();
	static struct conn c;
	open_conn(&c);
	struct tcpcb *tp = c.tp;
	KT_EXPECT(tp->t_congctl == &tcp_newreno_ctl);
	tp->t_segsz = 1460;
	tp->snd_wnd = 3000;
	tp->snd_cwnd = 20000;
	tp->t_congctl->cong_exp(tp);
	KT_EXPECT_EQ(tp->snd_ssthresh, 2920ul);
	KT_EXPECT_EQ(tp->snd_cwnd, 2920ul);

	// Slow start, not retransmitting: an ACK of six segments grows by two.
	tp->snd_ssthresh = 100000;
	tp->snd_cwnd = 4380;
	tp->snd_una = 1000;
	tp->snd_nxt = tp->snd_max = 50000;
	struct tcphdr th = ack_of(1000 + 8760);
	tp->t_congctl->newack(tp, &th);
	KT_EXPECT_EQ(tp->snd_cwnd, 4380ul + 2920);
	// Retransmitting, the limit is one segment.
	tp->snd_cwnd = 4380;
	tp->snd_nxt = 20000;
	tp->t_congctl->newack(tp, &th);
	KT_EXPECT_EQ(tp->snd_cwnd, 4380ul + 1460);

	// Congestion avoidance: ten ACKs of one segment grow the window once.
	tp->snd_ssthresh = 14600;
	tp->snd_cwnd = 14600;
	tp->t_bytes_acked = 0;
	for (int i = 0; i < 10; i++) {
		th = ack_of(tp->snd_una + 1460);
		tp->t_congctl->newack(tp, &th);
		tp->snd_una += 1460;
		KT_EXPECT_EQ(tp->snd_cwnd, i < 9 ? 14600ul : 16060ul);
	}
	// No growth during recovery.
	tp->t_partialacks = 0;
	tp->t_congctl->newack(tp, &th);
	KT_EXPECT_EQ(tp->snd_cwnd, 16060ul);
	tcp_close(tp);
}

KTEST(tcp_congctl, newreno_below_snd_high_and_a_timeout_do_not_enter_recovery)
{
	boot();
	static struct conn c;
	open_conn(&c);
	struct tcpcb *tp = c.tp;
	tp->t_segsz = 1000;
	tp->snd_una = 5000;
	tp->snd_high = 9000;
	tp->t_dupacks = 3;
	struct tcphdr th = ack_of(5000);
	KT_EXPECT_EQ(tp->t_congctl->fast_retransmit(tp, &th), 1);
	KT_EXPECT_EQ(tp->t_dupacks, 0);
	KT_EXPECT_EQ(tp->t_partialacks, -1);
	// At or above snd_high it enters recovery.
	tp->snd_high = 5000;
	tp->snd_wnd = tp->snd_cwnd = 10000;
	tp->snd_nxt = tp->snd_max = 12000;
	tp->t_dupacks = 3;
	KT_EXPECT_EQ(tp->t_congctl->fast_retransmit(tp, &th), 0);
	KT_EXPECT_EQ(tp->t_partialacks, 0);
	KT_EXPECT_EQ(tp->snd_ssthresh, 5000ul);
	KT_EXPECT_EQ(tp->snd_cwnd, 5000ul + 3 * 1000);
	KT_EXPECT_EQ(tp->snd_nxt, 12000u);
	KT_EXPECT_EQ(tp->snd_recover, 12000u);
	// A full ACK leaves recovery with what is still out plus a segment.
	th = ack_of(12000);
	tp->snd_max = 13000;
	tp->t_congctl->fast_retransmit_newack(tp, &th);
	KT_EXPECT_EQ(tp->t_partialacks, -1);
	KT_EXPECT_EQ(tp->snd_cwnd, 2000ul);
	tp->t_congctl->slow_retransmit(tp);
	KT_EXPECT_EQ(tp->snd_cwnd, 1000ul);
	tcp_close(tp);
}

KTEST(tcp_congctl, the_registry_refuses_duplicates_the_selection_and_unknown_names)
{
	boot();
	KT_EXPECT_STREQ(tcp_congctl_avail, "reno newreno");
	KT_EXPECT_STREQ(tcp_congctl_global_name, "newreno");
	KT_EXPECT_EQ(tcp_congctl_register("reno", &tcp_reno_ctl), EEXIST);
	KT_EXPECT_EQ(tcp_congctl_unregister("newreno"), EBUSY);
	KT_EXPECT_EQ(tcp_congctl_unregister("vegas"), ENOENT);
	KT_EXPECT_EQ(tcp_congctl_select(nullptr, "vegas"), EINVAL);
	static const struct tcp_congctl other = tcp_reno_ctl;
	KT_EXPECT_EQ(tcp_congctl_register("fifteen-chars-x", &other), 0);
	KT_EXPECT_STREQ(tcp_congctl_bystruct(&other), "fifteen-cha");
	KT_EXPECT_STREQ(tcp_congctl_avail, "reno newreno fifteen-cha");
	// In use by a connection: refused until it closes.
	static struct conn c;
	open_conn(&c);
	KT_EXPECT_EQ(tcp_congctl_select(c.tp, "fifteen-cha"), 0);
	KT_EXPECT_EQ(tcp_congctl_unregister("fifteen-cha"), EBUSY);
	tcp_close(c.tp);
	KT_EXPECT_EQ(tcp_congctl_unregister("fifteen-cha"), 0);
	KT_EXPECT_STREQ(tcp_congctl_avail, "reno newreno");
}

KTEST(tcp_ctlinput, peer_mss_msl_classes_and_random_initial_sequence_numbers)
{
	boot();
	static struct conn c;
	open_conn(&c);
	struct tcpcb *tp = c.tp;
	c.so.so_snd.sb_hiwat = 32768;
	tcp_mss_from_peer(tp, 100);
	KT_EXPECT_EQ(tp->t_peermss, 256);
	KT_EXPECT_EQ(tp->t_segsz, 256);
	tcp_mss_from_peer(tp, 0);
	KT_EXPECT_EQ(tp->t_peermss, 536);
	// Both ends timestamping leaves 12 bytes less per segment.
	tp->t_flags |= TF_RCVD_TSTMP;
	tcp_mss_from_peer(tp, 1460);
	KT_EXPECT_EQ(tp->t_segsz, 1448);
	KT_EXPECT_EQ(tcp_hdrsz(tp), 52u);

	static const struct { uint32_t laddr; bool local; uint32_t msl; } msl[] = {
		{0x7f000001, false, 2}, {0x0a000001, true, 10}, {0x0a000001, false, 60},
	};
	for (const auto &m : msl) {
		c.inp.inp_laddr.s_addr = htonl(m.laddr);
		local_net = m.local;
		tcp_established(tp);
		KT_EXPECT_EQ(tp->t_msl, m.msl);
		KT_EXPECT_EQ(tp->t_state, TCPS_ESTABLISHED);
		KT_EXPECT(tcp_timer_isarmed(tp, TCPT_KEEP));
	}
	local_net = false;

	static const uint32_t draws[] = {0xdeadbeef, 0x00000001, 0xffffffff};
	for (uint32_t r : draws) {
		arc4_next = r;
		const uint32_t top = tcp_iss_seq;
		const tcp_seq iss = tcp_new_iss(tp, 0);
		KT_EXPECT_EQ(iss, top + (r & 0x00ffffff));
		KT_EXPECT_EQ(tcp_iss_seq, top + TCP_ISSINCR);
	}
	arc4_next = 0x12345678;
	KT_EXPECT_EQ(tcp_new_iss(tp, 1000), 1000u + TCP_ISSINCR + 0x345678);
	tcp_close(tp);
}

KTEST(tcp_ctlinput, soft_errors_and_a_message_too_large_outside_the_window)
{
	boot();
	static struct conn c;
	open_conn(&c);
	struct tcpcb *tp = c.tp;
	lookup_result = &c.inp;
	static struct sockaddr_in sin;
	sin.sin_len = sizeof(sin);
	sin.sin_family = AF_INET;
	sin.sin_addr.s_addr = htonl(0x0a000002);
	const auto *sa = (const struct sockaddr *)&sin;
	// Errors reach the socket under its lock, as ICMP input holds it.
	c.so.so_lock = softnet_lock;
	mutex_enter(softnet_lock);
	// Host unreachable changes nothing for an established connection.
	tp->t_state = TCPS_ESTABLISHED;
	tcp_ctlinput(8, sa, nullptr);
	KT_EXPECT_EQ(tp->t_softerror, 0);
	// Port unreachable: only remembered.
	tcp_ctlinput(11, sa, nullptr);
	KT_EXPECT_EQ(tp->t_softerror, ECONNREFUSED);
	KT_EXPECT_EQ(c.so.so_error, 0);
	// In SYN_SENT after four back-offs with a soft error it reaches the socket.
	tp->t_state = TCPS_SYN_SENT;
	tp->t_rxtshift = 4;
	tcp_ctlinput(11, sa, nullptr);
	KT_EXPECT_EQ(c.so.so_error, ECONNREFUSED);
	mutex_exit(softnet_lock);
	// Without the lock the error is not given: the kernel stops. An error
	// an established connection ignores needs no lock.
	static const struct {
		int state, cmd;
		bool stops;
	} unlocked[] = {
	    {TCPS_SYN_SENT, 11, true}, {TCPS_ESTABLISHED, 11, true}, {TCPS_ESTABLISHED, 8, false},
	};
	for (const auto &u : unlocked) {
		tp->t_state = u.state;
		static int cmd;
		cmd = u.cmd;
		static const struct sockaddr *to;
		to = sa;
		const char *said = panic_catch([](void *) { tcp_ctlinput(cmd, to, nullptr); }, nullptr);
		KT_EXPECT_EQ(said != nullptr, u.stops);
		if (said != nullptr)
			KT_EXPECT(strstr(said, "\"solocked(so)\"") != nullptr);
	}
	tp->t_state = TCPS_SYN_SENT;

	// The ICMP message with the quoted IP header and the start of TCP's.
	alignas(4) static uint8_t msg[offsetof(struct icmp, icmp_ip) + 20 + 20];
	auto &icp = *(struct icmp *)msg;
	icp.icmp_nextmtu = htons(1000);
	auto *qip = (struct ip *)(msg + offsetof(struct icmp, icmp_ip));
	qip->ip_vhl = 0x45;
	qip->ip_len = htons(1500);
	auto *qth = (struct tcphdr *)(msg + offsetof(struct icmp, icmp_ip) + 20);
	tp->snd_una = 5000;
	tp->snd_max = 9000;
	tp->t_pmtud_mtu_sent = 1500;
	// Segments of 1,448 bytes have been acknowledged: a smaller MTU waits
	// for the retransmit timer.
	tp->t_pmtud_mss_acked = 1448;
	static const struct { tcp_seq seq; bool pend; tcp_seq kept; } cases[] = {
		{4999, false, 0}, {9001, false, 0}, {8000, true, 8000}, {8500, true, 8000},
		{6000, true, 6000},
	};
	for (const auto &k : cases) {
		qth->th_seq = htonl(k.seq);
		tcp_ctlinput(PRC_MSGSIZE, sa, qip);
		KT_EXPECT_EQ(!!(tp->t_flags & TF_PMTUD_PEND), k.pend);
		if (k.pend)
			KT_EXPECT_EQ(tp->t_pmtud_th_seq, k.kept);
	}
	KT_EXPECT_EQ(tp->t_pmtud_nextmtu, htons(1000));
	// An MTU not below the largest packet sent is ignored.
	tp->t_flags &= ~TF_PMTUD_PEND;
	icp.icmp_nextmtu = htons(1500);
	tcp_ctlinput(PRC_MSGSIZE, sa, qip);
	KT_EXPECT(!(tp->t_flags & TF_PMTUD_PEND));
	KT_EXPECT_EQ(nmtudisc, 0);
	// Nothing that large acknowledged yet: the route learns it at once,
	// for the quoted destination.
	tp->t_pmtud_mss_acked = 900;
	icp.icmp_nextmtu = htons(1000);
	qip->ip_dst.s_addr = htonl(0x0a000002);
	qth->th_seq = htonl(6000);
	tcp_ctlinput(PRC_MSGSIZE, sa, qip);
	KT_EXPECT(!(tp->t_flags & TF_PMTUD_PEND));
	KT_EXPECT_EQ(nmtudisc, 1);
	KT_EXPECT_EQ(mtudisc_nextmtu, 1000);
	KT_EXPECT_EQ(mtudisc_dst.s_addr, htonl(0x0a000002));
	// The host route learnt 1,000: the window restarts at the initial
	// window of 1,000-byte packets, from snd_una.
	static struct rtentry rt;
	rt.rt_flags = RTF_HOST;
	rt.rt_rmx.rmx_mtu = 1000;
	peer_route = &rt;
	tp->snd_cwnd = 65535;
	tp->snd_nxt = 9000;
	static const struct { int init_win; u_long cwnd; } iw[] = {{0, 4000}, {3, 3000}};
	for (const auto &k : iw) {
		tcp_init_win = k.init_win;
		tcp_mtudisc(&c.inp, EMSGSIZE);
		KT_EXPECT_EQ(tp->snd_cwnd, k.cwnd);
		KT_EXPECT_EQ(tp->snd_nxt, 5000u);
	}
	tcp_init_win = 0;
	peer_route = nullptr;
	lookup_result = nullptr;
	tcp_close(tp);
}

namespace {
struct mbuf *
data(int n, char c)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	memset(mtod(m, char *), c, (size_t)n);
	m->m_len = m->m_pkthdr.len = n;
	return m;
}
int
reass(struct tcpcb *tp, tcp_seq seq, int len, char c, uint8_t flags)
{
	struct tcphdr th = {};
	th.th_seq = htonl(seq);
	th.th_flags = flags;
	KT_EXPECT(tcp_reass_lock_try(tp));
	return tcp_reass(tp, &th, data(len, c), &len);
}
} // namespace

KTEST(tcp_input, segments_three_two_one_deliver_in_order_with_the_fin)
{
	boot();
	static struct conn c;
	open_conn(&c);
	struct tcpcb *tp = c.tp;
	c.so.so_rcv.sb_hiwat = 65536;
	tp->t_state = TCPS_ESTABLISHED;
	tp->t_flags |= TF_WILL_SACK;
	tp->rcv_nxt = 1000;
	KT_EXPECT_EQ(reass(tp, 1200, 100, '3', TH_FIN), 0);
	KT_EXPECT_EQ(reass(tp, 1100, 100, '2', 0), 0);
	KT_EXPECT_EQ(tp->t_segqlen, 1);
	KT_EXPECT_EQ(TAILQ_FIRST(&tp->segq)->ipqe_seq, 1100u);
	KT_EXPECT_EQ(TAILQ_FIRST(&tp->segq)->ipqe_len, 200u);
	// A duplicate inside the block is dropped and noted for D-SACK.
	const uint64_t dup = tcp_stat_get(TCP_STAT_RCVDUPPACK);
	KT_EXPECT_EQ(reass(tp, 1150, 20, 'x', 0), 0);
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_RCVDUPPACK), dup + 1);
	KT_EXPECT_EQ(tp->rcv_dsack_block[0], 1150u);
	// Segment 1 overlaps segment 2 by 10 bytes.
	const uint64_t part = tcp_stat_get(TCP_STAT_RCVPARTDUPBYTE);
	KT_EXPECT_EQ(reass(tp, 1000, 110, '1', 0), TH_FIN);
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_RCVPARTDUPBYTE), part + 10);
	KT_EXPECT_EQ(tp->rcv_nxt, 1300u);
	KT_EXPECT_EQ(tp->t_segqlen, 0);
	KT_EXPECT(!(tp->t_flags & TF_REASSEMBLING));
	char got[300];
	KT_ASSERT_EQ((int)c.so.so_rcv.sb_cc, 300);
	m_copydata(c.so.so_rcv.sb_mb, 0, 300, got);
	KT_EXPECT(got[0] == '1' && got[99] == '1' && got[100] == '2' && got[199] == '2' &&
	    got[200] == '3' && got[299] == '3');
	sbflush(&c.so.so_rcv);
	tcp_close(tp);
}

// Data after the last block or just before the first grows that block
// without counting a new out-of-order segment; a new island counts one.
KTEST(tcp_input, a_block_grows_at_either_end_without_a_new_out_of_order_entry)
{
	boot();
	static struct conn c;
	open_conn(&c);
	struct tcpcb *tp = c.tp;
	c.so.so_rcv.sb_hiwat = 65536;
	tp->t_state = TCPS_ESTABLISHED;
	tp->rcv_nxt = 1000;
	const uint64_t oo = tcp_stat_get(TCP_STAT_RCVOOPACK);
	const uint64_t oob = tcp_stat_get(TCP_STAT_RCVOOBYTE);
	// Entries come from their own pool.
	KT_EXPECT_STREQ(tcpipqent_pool.pr_wchan, "tcpipqepl");
	KT_EXPECT_EQ(tcpipqent_pool.pr_ipl, IPL_VM);
	const u_int out0 = tcpipqent_pool.pr_nout;
	KT_EXPECT_EQ(reass(tp, 1100, 100, 'b', 0), 0);
	KT_EXPECT_EQ(tcpipqent_pool.pr_nout, out0 + 1);
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_RCVOOPACK), oo + 1);
	KT_EXPECT_EQ(reass(tp, 1200, 100, 'c', 0), 0);
	KT_EXPECT_EQ(reass(tp, 1050, 50, 'a', 0), 0);
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_RCVOOPACK), oo + 1);
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_RCVOOBYTE), oob + 100);
	KT_ASSERT_EQ(tp->t_segqlen, 1);
	KT_EXPECT_EQ(TAILQ_FIRST(&tp->segq)->ipqe_seq, 1050u);
	KT_EXPECT_EQ(TAILQ_FIRST(&tp->segq)->ipqe_len, 250u);
	KT_EXPECT_EQ(reass(tp, 1400, 100, 'e', TH_FIN), 0);
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_RCVOOPACK), oo + 2);
	KT_EXPECT_EQ(tp->t_segqlen, 2);
	// The most recently changed block leads the arrival order.
	KT_EXPECT_EQ(TAILQ_FIRST(&tp->timeq)->ipqe_seq, 1400u);
	// The gap between them: one block again, and then the front.
	KT_EXPECT_EQ(reass(tp, 1300, 100, 'd', 0), 0);
	KT_ASSERT_EQ(tp->t_segqlen, 1);
	KT_EXPECT_EQ(TAILQ_FIRST(&tp->segq)->ipqe_len, 450u);
	KT_EXPECT_EQ(reass(tp, 1000, 50, '0', 0), TH_FIN);
	KT_EXPECT_EQ(tp->rcv_nxt, 1500u);
	KT_EXPECT_EQ(tp->t_segqlen, 0);
	KT_EXPECT_EQ(tcpipqent_pool.pr_nout, out0);
	char got[500];
	KT_ASSERT_EQ((int)c.so.so_rcv.sb_cc, 500);
	m_copydata(c.so.so_rcv.sb_mb, 0, 500, got);
	KT_EXPECT(got[0] == '0' && got[50] == 'a' && got[100] == 'b' && got[200] == 'c' &&
	    got[300] == 'd' && got[400] == 'e' && got[499] == 'e');
	sbflush(&c.so.so_rcv);
	tcp_close(tp);
}

KTEST(tcp_input, options_in_a_syn_and_the_first_rtt_sample)
{
	boot();
	static struct conn c;
	open_conn(&c);
	struct tcpcb *tp = c.tp;
	tp->t_state = TCPS_SYN_SENT;
	struct tcphdr th = {};
	th.th_flags = TH_SYN | TH_ACK;
	static const uint8_t opts[] = {TCPOPT_MAXSEG, 4, 0x05, 0xb4, TCPOPT_NOP,
	    TCPOPT_WINDOW, 3, 15, TCPOPT_SACK_PERMITTED, 2, TCPOPT_TIMESTAMP, 10, 0, 0, 0, 7,
	    0, 0, 0, 9, 99, 3, 0, TCPOPT_MAXSEG, 3, 1};
	struct tcp_opt_info oi = {};
	tcp_dooptions(tp, opts, sizeof(opts), &th, &oi);
	KT_EXPECT_EQ(oi.maxseg, 1460);
	KT_EXPECT_EQ(tp->requested_s_scale, 14);
	KT_EXPECT(tp->t_flags & TF_RCVD_SCALE);
	KT_EXPECT(tp->t_flags & TF_WILL_SACK);
	KT_EXPECT(tp->t_flags & TF_RCVD_TSTMP);
	KT_EXPECT_EQ(oi.ts_val, 7u);
	KT_EXPECT_EQ(oi.ts_ecr, 9u);
	KT_EXPECT_EQ(tp->ts_recent, 7u);
	// An MSS claiming more bytes than remain ends the walk; not in a SYN, none taken.
	static const uint8_t tail[] = {TCPOPT_MAXSEG, 4, 0x01};
	oi = {};
	tcp_dooptions(tp, tail, sizeof(tail), &th, &oi);
	KT_EXPECT_EQ(oi.maxseg, 0);
	th.th_flags = TH_ACK;
	tcp_dooptions(tp, opts, 4, &th, &oi);
	KT_EXPECT_EQ(oi.maxseg, 0);

	tp->t_srtt = 0;
	tp->t_softerror = EHOSTUNREACH;
	tcp_xmit_timer(tp, 3);
	KT_EXPECT_EQ(tp->t_srtt, 96);
	KT_EXPECT_EQ(tp->t_rttvar, 24);
	KT_EXPECT_EQ(tp->t_rxtcur, 9u);
	KT_EXPECT_EQ(tp->t_softerror, 0);
	tcp_close(tp);
}

KTEST(tcp_input, the_checksum_is_checked_in_software_or_taken_from_the_interface)
{
	boot();
	const int tlen = 7;
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	auto *ip = mtod(m, struct ip *);
	memset(ip, 0, 47);
	ip->ip_vhl = 0x45;
	ip->ip_p = IPPROTO_TCP;
	ip->ip_len = htons(47);
	ip->ip_src.s_addr = htonl(0x0a000002);
	ip->ip_dst.s_addr = htonl(0x0a000001);
	auto *th = (struct tcphdr *)(ip + 1);
	th->th_sport = htons(80);
	th->th_seq = htonl(0x01020304);
	tcp_setoff(th, 5);
	memcpy(th + 1, "payload", 7);
	m->m_len = m->m_pkthdr.len = 47;
	const uint16_t s = receiver_sum(ip, (const uint8_t *)th, 27);
	th->th_sum = htons((uint16_t)~s);
	KT_ASSERT_EQ(receiver_sum(ip, (const uint8_t *)th, 27), 0xffff);
	const uint64_t bad = tcp_stat_get(TCP_STAT_RCVBADSUM);
	KT_EXPECT_EQ(tcp_input_checksum(AF_INET, m, th, 20, 20, tlen), 0);
	((char *)(th + 1))[3] ^= 1;
	KT_EXPECT_EQ(tcp_input_checksum(AF_INET, m, th, 20, 20, tlen), -1);
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_RCVBADSUM), bad + 1);
	// An interface that verified the sum: its word is taken as is.
	static struct ifnet ifp;
	ifp.if_csum_flags_rx = M_CSUM_TCPv4;
	m->m_pkthdr.rcvif = &ifp;
	m->m_pkthdr.csum_flags = M_CSUM_TCPv4 | M_CSUM_DATA;
	m->m_pkthdr.csum_data = 0xffff;
	const uint64_t sw = tcp_swcsum.ev_count;
	KT_EXPECT_EQ(tcp_input_checksum(AF_INET, m, th, 20, 20, tlen), 0);
	m->m_pkthdr.csum_flags = M_CSUM_TCPv4 | M_CSUM_TCP_UDP_BAD;
	KT_EXPECT_EQ(tcp_input_checksum(AF_INET, m, th, 20, 20, tlen), -1);
	KT_EXPECT_EQ(tcp_swcsum.ev_count, sw);
	m_freem(m);
}

// The IPv6 software sum, as the IPv6 layer would compute it.
int tcp6_sum_result, tcp6_sum_calls;
int
tcp6_cksum(struct mbuf *, int, int)
{
	tcp6_sum_calls++;
	return tcp6_sum_result;
}

namespace {

int
copy_out(const void *from, void *to, size_t len)
{
	memcpy(to, from, len);
	return 0;
}

// The count of the counter group/name as the export shows it, or -1.
int64_t
exported(const char *group, const char *name)
{
	static uint8_t buf[16384];
	size_t len = sizeof(buf);
	if (evcnt_export(EVCNT_TYPE_ANY, 0, buf, &len, copy_out) != 0)
		return -1;
	for (size_t at = 0; at < len;) {
		const auto *r = (const struct evcnt_sysctl *)(buf + at);
		if (r->ev_len == 0)
			break;
		if (strcmp(r->ev_strings, group) == 0 && strcmp(r->ev_strings + r->ev_grouplen + 1, name) == 0)
			return (int64_t)r->ev_count;
		at += (size_t)r->ev_len * 8;
	}
	return -1;
}

} // namespace

KTEST(tcp_input, checksum_counters_are_event_counters_per_family)
{
	boot();
	evcnt_init();
	static struct ifnet ifp;
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 60;
	memset(mtod(m, void *), 0, 60);
	m->m_pkthdr.rcvif = &ifp;
	struct tcphdr th = {};
	static const struct {
		uint32_t rx, csum, mflags;
		int sum, want;
		const char *counter;	// the one IPv6 counter that grows, or none
	} cases[] = {
		// Offload only counts when the interface announces it.
		{M_CSUM_TCPv6, M_CSUM_TCPv6, 0, 1, 0, "hwcsum ok"},
		{M_CSUM_TCPv6, M_CSUM_TCPv6 | M_CSUM_TCP_UDP_BAD, 0, 0, -1, "hwcsum bad"},
		{0, M_CSUM_TCPv6, 0, 0, 0, "swcsum"},
		{0, 0, 0, 1, -1, "swcsum"},
		// Looped back: not summed, whatever interface it names.
		{0, 0, M_LOOP, 1, 0, nullptr},
	};
	static const char *const names[] = {"hwcsum ok", "hwcsum bad", "hwcsum data", "swcsum"};
	for (const auto &c : cases) {
		ifp.if_csum_flags_rx = c.rx;
		m->m_pkthdr.csum_flags = c.csum;
		m->m_flags = (m->m_flags & ~M_LOOP) | c.mflags;
		tcp6_sum_result = c.sum;
		int64_t before[4], before4[4];
		for (int i = 0; i < 4; i++) {
			before[i] = exported("tcp6", names[i]);
			before4[i] = exported("tcp", names[i]);
			KT_EXPECT(before[i] >= 0);
			KT_EXPECT(before4[i] >= 0);
		}
		const int calls = tcp6_sum_calls;
		const uint64_t bad = tcp_stat_get(TCP_STAT_RCVBADSUM);
		KT_EXPECT_EQ(tcp_input_checksum(AF_INET6, m, &th, 40, 20, 0), c.want);
		KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_RCVBADSUM) - bad, c.want != 0 ? 1u : 0u);
		const bool sw = c.counter != nullptr && strcmp(c.counter, "swcsum") == 0;
		KT_EXPECT_EQ(tcp6_sum_calls - calls, sw ? 1 : 0);
		for (int i = 0; i < 4; i++) {
			const bool grows = c.counter != nullptr && strcmp(c.counter, names[i]) == 0;
			KT_EXPECT_EQ(exported("tcp6", names[i]) - before[i], grows ? 1 : 0);
			KT_EXPECT_EQ(exported("tcp", names[i]), before4[i]);
		}
	}
	// The IPv4 ones are exported too, and count IPv4 segments.
	ifp.if_csum_flags_rx = M_CSUM_TCPv4;
	m->m_pkthdr.csum_flags = M_CSUM_TCPv4;
	const int64_t ok = exported("tcp", "hwcsum ok");
	KT_EXPECT_EQ(tcp_input_checksum(AF_INET, m, &th, 20, 20, 0), 0);
	KT_EXPECT_EQ(exported("tcp", "hwcsum ok") - ok, 1);
	m_freem(m);
}

namespace {
char dumped[512];
size_t dumped_len;
void
dump_putc(int c)
{
	if (dumped_len < sizeof(dumped) - 1)
		dumped[dumped_len++] = (char)c;
}

void
sack(struct tcpcb *tp, tcp_seq ack, tcp_seq l, tcp_seq r)
{
	struct tcphdr th = {};
	th.th_flags = TH_ACK;
	th.th_ack = htonl(ack);
	uint8_t opt[10] = {TCPOPT_SACK, 10};
	for (int i = 0; i < 4; i++) {
		opt[2 + i] = (uint8_t)(l >> (24 - 8 * i));
		opt[6 + i] = (uint8_t)(r >> (24 - 8 * i));
	}
	tcp_sack_option(tp, &th, opt, sizeof(opt));
}
} // namespace

KTEST(tcp_sack, holes_split_retire_and_stop_at_the_limit)
{
	boot();
	static struct conn c;
	open_conn(&c);
	struct tcpcb *tp = c.tp;
	tp->t_flags |= TF_WILL_SACK;
	tp->snd_una = 1000;
	tp->snd_max = 100000;
	sack(tp, 1000, 5000, 6000);
	KT_ASSERT_EQ(tp->snd_numholes, 1);
	struct sackhole *h = TAILQ_FIRST(&tp->snd_holes);
	KT_EXPECT_EQ(h->start, 1000u);
	KT_EXPECT_EQ(h->end, 5000u);
	KT_EXPECT_EQ(tp->rcv_lastsack, 6000u);
	KT_EXPECT_EQ(tp->snd_fack, 6000u);
	// A block inside the hole splits it.
	h->rxmit = 2500;
	sack(tp, 1000, 2000, 3000);
	KT_ASSERT_EQ(tp->snd_numholes, 2);
	h = TAILQ_FIRST(&tp->snd_holes);
	struct sackhole *h2 = TAILQ_NEXT(h, sackhole_q);
	KT_EXPECT_EQ(h->end, 2000u);
	KT_EXPECT_EQ(h->rxmit, 2000u);
	KT_EXPECT_EQ(h2->start, 3000u);
	KT_EXPECT_EQ(h2->end, 5000u);
	KT_EXPECT_EQ(h2->rxmit, 3000u);
	int rx;
	KT_EXPECT(tcp_sack_output(tp, &rx) == h2);
	KT_EXPECT_EQ(rx, 1000);
	// The debugger's view of it.
	dumped_len = 0;
	void (*const oputc)(int) = v_putc;
	v_putc = dump_putc;
	sack_dump(tp);
	v_putc = oputc;
	dumped[dumped_len] = '\0';
	KT_EXPECT_EQ(strcmp(dumped, "snd_una=1000, snd_max=100000\n"
				    "rcv_lastsack=6000, snd_fack=6000\n"
				    "numholes=2\n"
				    "\t1000-2000, rxmit=2000\n"
				    "\t3000-5000, rxmit=3000\n"),
	    0);
	// The cumulative ACK retires the first hole and trims the second.
	struct tcphdr th = {};
	th.th_ack = htonl(3500);
	tcp_del_sackholes(tp, &th);
	KT_ASSERT_EQ(tp->snd_numholes, 1);
	KT_EXPECT_EQ(TAILQ_FIRST(&tp->snd_holes)->start, 3500u);
	// Blocks beyond the scoreboard add holes up to 32; the 33rd is refused.
	tp->snd_una = 3500;
	for (int i = 0; i < 40; i++)
		sack(tp, 3500, 10000 + 1000 * (tcp_seq)i, 10500 + 1000 * (tcp_seq)i);
	KT_EXPECT_EQ(tp->snd_numholes, 32);
	KT_EXPECT_EQ(tcp_sack_globalholes, 32);
	KT_EXPECT_STREQ(sackhole_pool.pr_wchan, "sackholepl");
	KT_EXPECT_EQ(sackhole_pool.pr_ipl, IPL_SOFTNET);
	KT_EXPECT_EQ(sackhole_pool.pr_nout, 32u);
	tcp_close(tp);
	KT_EXPECT_EQ(tcp_sack_globalholes, 0);
	KT_EXPECT_EQ(sackhole_pool.pr_nout, 0u);
}

// A segment bridging two blocks, overlapping the end of one and the start
// of the next, leaves one block and counts both overlaps; the urgent byte
// is taken out of whichever mbuf holds it.
KTEST(tcp_input, a_bridging_segment_merges_three_and_the_urgent_byte_leaves_the_data)
{
	static struct domain tdom;
	static struct protosw tpr;
	tdom.dom_family = AF_INET;
	tpr.pr_domain = &tdom;
	boot();
	static struct conn c;
	open_conn(&c);
	struct tcpcb *tp = c.tp;
	c.so.so_rcv.sb_hiwat = 65536;
	tp->t_state = TCPS_ESTABLISHED;
	tp->rcv_nxt = 1000;
	KT_EXPECT_EQ(reass(tp, 1100, 100, 'a', 0), 0);
	KT_EXPECT_EQ(reass(tp, 1300, 100, 'c', 0), 0);
	KT_ASSERT_EQ(tp->t_segqlen, 2);
	const uint64_t pp = tcp_stat_get(TCP_STAT_RCVPARTDUPPACK);
	const uint64_t pb = tcp_stat_get(TCP_STAT_RCVPARTDUPBYTE);
	// 1180-1320: 20 bytes over each block.
	KT_EXPECT_EQ(reass(tp, 1180, 140, 'b', 0), 0);
	KT_ASSERT_EQ(tp->t_segqlen, 1);
	KT_EXPECT_EQ(TAILQ_FIRST(&tp->segq)->ipqe_seq, 1100u);
	KT_EXPECT_EQ(TAILQ_FIRST(&tp->segq)->ipqe_len, 300u);
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_RCVPARTDUPPACK) - pp, 1u);
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_RCVPARTDUPBYTE) - pb, 40u);
	char got[300];
	m_copydata(TAILQ_FIRST(&tp->segq)->ipqe_m, 0, 300, got);
	KT_EXPECT(got[0] == 'a' && got[99] == 'a' && got[100] == 'b' && got[199] == 'b' &&
	    got[200] == 'c' && got[299] == 'c');
	// The urgent pointer's byte in the first or the second mbuf.
	static const struct { int urp; int first; char want; } urgent[] = {{3, 10, 'C'}, {15, 10, 'O'}};
	for (const auto &k : urgent) {
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		struct mbuf *n = m_get(M_WAIT, MT_DATA);
		memcpy(mtod(m, char *), "ABCDEFGHIJ", 10);
		memcpy(mtod(n, char *), "KLMNOPQRST", 10);
		m->m_len = k.first;
		n->m_len = 10;
		m->m_next = n;
		m->m_pkthdr.len = 20;
		struct tcphdr th = {};
		th.th_urp = htons((uint16_t)k.urp);
		tp->t_oobflags = 0;
		// The socket finds its block only for this call.
		c.so.so_pcb = &c.inp;
		c.so.so_proto = &tpr;
		tcp_pulloutofband(&c.so, &th, m, 0);
		c.so.so_pcb = nullptr;
		c.so.so_proto = nullptr;
		KT_EXPECT_EQ(tp->t_iobc, k.want);
		KT_EXPECT(tp->t_oobflags & TCPOOB_HAVEDATA);
		KT_EXPECT_EQ(m->m_len + n->m_len, 19);
		KT_EXPECT_EQ(m->m_pkthdr.len, 20);
		char rest[19];
		m_copydata(m, 0, 19, rest);
		KT_EXPECT(memchr(rest, k.want, 19) == nullptr);
		m_freem(m);
	}
	tcp_close(tp);
}

// Each option of a SYN at its exact length is taken and one byte shorter
// or longer is passed over; a length running past the end or below two
// ends the walk; window scales up to the largest are kept as sent.
KTEST(tcp_input, option_lengths_exact_short_long_and_past_the_end)
{
	boot();
	static struct conn c;
	open_conn(&c);
	struct tcpcb *tp = c.tp;
	tp->t_state = TCPS_SYN_SENT;
	const int saved_sack = tcp_do_sack;
	tcp_do_sack = 1;
	struct tcphdr th = {};
	th.th_flags = TH_SYN | TH_ACK;
	enum { NONE = 0, MSS = 1, SCALE = 2, SACKP = 4, TS = 8 };
	static const struct {
		const char *what;
		uint8_t opt[16];
		int n;
		int took;
		int scale;	// requested shift when SCALE is taken
	} cases[] = {
		{"mss exact", {2, 4, 0x05, 0xb3}, 4, MSS, 0},
		{"mss short", {2, 3, 0x05, 1, 1}, 5, NONE, 0},
		{"mss long", {2, 5, 0x05, 0xb3, 0}, 5, NONE, 0},
		{"mss past the end", {2, 4, 0x05}, 3, NONE, 0},
		{"scale exact", {3, 3, 7}, 3, SCALE, 7},
		{"scale short", {3, 2, 1}, 3, NONE, 0},
		{"scale long", {3, 4, 7, 0}, 4, NONE, 0},
		{"scale at the largest", {3, 3, 14}, 3, SCALE, 14},
		{"scale one past the largest", {3, 3, 15}, 3, SCALE, 14},
		{"scale far past the largest", {3, 3, 255}, 3, SCALE, 14},
		{"sack permitted exact", {4, 2}, 2, SACKP, 0},
		{"sack permitted long", {4, 3, 0}, 3, NONE, 0},
		{"timestamps exact", {8, 10, 0, 0, 1, 2, 0, 0, 0, 3}, 10, TS, 0},
		{"timestamps short", {8, 9, 0, 0, 1, 2, 0, 0, 0, 3}, 10, NONE, 0},
		{"timestamps long", {8, 11, 0, 0, 1, 2, 0, 0, 0, 3, 0}, 11, NONE, 0},
		{"timestamps past the end", {8, 10, 0, 0, 1, 2, 0, 0, 0}, 9, NONE, 0},
		{"last option ends at the end", {1, 1, 2, 4, 0x05, 0xb3}, 6, MSS, 0},
		{"length one ends the walk", {0x21, 1, 2, 4, 0x05, 0xb3}, 6, NONE, 0},
		{"length zero ends the walk", {0x21, 0, 2, 4, 0x05, 0xb3}, 6, NONE, 0},
		{"kind without a length", {1, 1, 1, 2}, 4, NONE, 0},
		{"end of list stops", {0, 2, 4, 0x05, 0xb3}, 5, NONE, 0},
		{"unknown option passed over", {0x21, 4, 9, 9, 2, 4, 0x05, 0xb3}, 8, MSS, 0},
	};
	for (const auto &k : cases) {
		const bool failed = ktest_failed();
		tp->t_flags &= ~(TF_RCVD_SCALE | TF_WILL_SACK | TF_SACK_PERMIT | TF_RCVD_TSTMP);
		tp->requested_s_scale = 0;
		struct tcp_opt_info oi = {};
		tcp_dooptions(tp, k.opt, k.n, &th, &oi);
		KT_EXPECT_EQ(oi.maxseg, (k.took & MSS) ? 0x5b3 : 0);
		KT_EXPECT_EQ((tp->t_flags & TF_RCVD_SCALE) != 0, (k.took & SCALE) != 0);
		KT_EXPECT_EQ(tp->requested_s_scale, k.scale);
		KT_EXPECT_EQ((tp->t_flags & TF_SACK_PERMIT) != 0, (k.took & SACKP) != 0);
		KT_EXPECT_EQ(oi.ts_present != 0, (k.took & TS) != 0);
		if (k.took & TS) {
			KT_EXPECT_EQ(oi.ts_val, 0x102u);
			KT_EXPECT_EQ(oi.ts_ecr, 3u);
		}
		if (!failed && ktest_failed())
			ktest_fail(__FILE__, __LINE__, k.what);
	}
	tcp_do_sack = saved_sack;
	tcp_close(tp);
}

// Congestion-control names are matched whole: a name one letter shorter or
// longer than a registered one, or its tail, selects nothing and leaves
// the selection as it was.
KTEST(tcp_congctl, names_are_matched_whole_not_as_prefixes)
{
	boot();
	static const struct {
		const char *name;
		int err;
	} cases[] = {
		{"ren", EINVAL}, {"renoo", EINVAL}, {"eno", EINVAL}, {"newren", EINVAL},
		{"newrenoo", EINVAL}, {"", EINVAL}, {"reno", 0}, {"newreno", 0},
	};
	for (const auto &k : cases) {
		const int err = tcp_congctl_select(nullptr, k.name);
		if (err != k.err)
			ktest_fail_values(__FILE__, __LINE__, k.name, err, k.err);
		KT_EXPECT_STREQ(tcp_congctl_global_name, err == 0 ? k.name : "newreno");
		if (err == 0)
			KT_EXPECT_EQ(tcp_congctl_select(nullptr, "newreno"), 0);
	}
	KT_EXPECT_EQ(tcp_congctl_unregister("ren"), ENOENT);
	KT_EXPECT_EQ(tcp_congctl_unregister("renoo"), ENOENT);
}

// The option's length bounds (two bytes and whole blocks of eight, at
// least one), and the hole limits at 0 and 1.
KTEST(tcp_sack, option_lengths_and_hole_limits_at_their_bounds)
{
	boot();
	static struct conn c;
	open_conn(&c);
	struct tcpcb *tp = c.tp;
	tp->t_flags |= TF_WILL_SACK;
	tp->snd_una = 1000;
	tp->snd_max = 100000;
	// Four blocks in the option, each 1000 bytes after a gap of 1000.
	uint8_t opt[2 + 4 * 8];
	opt[0] = TCPOPT_SACK;
	for (int b = 0; b < 4; b++) {
		const tcp_seq l = 2000 + 2000 * (tcp_seq)b, r = l + 1000;
		for (int i = 0; i < 4; i++) {
			opt[2 + 8 * b + i] = (uint8_t)(l >> (24 - 8 * i));
			opt[6 + 8 * b + i] = (uint8_t)(r >> (24 - 8 * i));
		}
	}
	struct tcphdr th = {};
	th.th_flags = TH_ACK;
	th.th_ack = htonl(1000);
	const struct {
		int optlen;
		int holes;
	} lens[] = {{2, 0}, {9, 0}, {10, 1}, {11, 0}, {17, 0}, {18, 2}, {26, 3}, {34, 4}};
	for (const auto &c2 : lens) {
		opt[1] = (uint8_t)c2.optlen;
		tcp_sack_option(tp, &th, opt, c2.optlen);
		KT_EXPECT_EQ(tp->snd_numholes, c2.holes);
		tcp_free_sackholes(tp);
	}
	const int saved = tcp_sack_tp_maxholes;
	const struct {
		int limit;
		int holes;
	} limits[] = {{0, 0}, {1, 1}, {2, 2}};
	for (const auto &l : limits) {
		tcp_sack_tp_maxholes = l.limit;
		opt[1] = 34;
		tcp_sack_option(tp, &th, opt, 34);
		KT_EXPECT_EQ(tp->snd_numholes, l.holes);
		tcp_free_sackholes(tp);
	}
	tcp_sack_tp_maxholes = saved;
	tcp_close(tp);
	KT_EXPECT_EQ(tcp_sack_globalholes, 0);
}

// In recovery only the first partial ACK stops the retransmit timer; the
// window after each is the data still to send plus a segment.
KTEST(tcp_congctl, only_the_first_partial_ack_stops_the_retransmit_timer)
{
	boot();
	static struct conn c;
	open_conn(&c);
	struct tcpcb *tp = c.tp;
	tp->t_segsz = 1000;
	tp->snd_una = 5000;
	tp->snd_high = 5000;
	tp->snd_wnd = tp->snd_cwnd = 10000;
	tp->snd_nxt = tp->snd_max = 12000;
	tp->t_dupacks = 3;
	struct tcphdr th = ack_of(5000);
	KT_ASSERT_EQ(tp->t_congctl->fast_retransmit(tp, &th), 0);
	KT_ASSERT_EQ(tp->t_partialacks, 0);
	const u_long ocwnd = tp->snd_cwnd;
	tcp_timer_arm(tp, TCPT_REXMT, 50);
	th = ack_of(7000);
	tp->t_congctl->fast_retransmit_newack(tp, &th);
	KT_EXPECT_EQ(tp->t_partialacks, 1);
	KT_EXPECT(!tcp_timer_isarmed(tp, TCPT_REXMT));
	KT_EXPECT_EQ(tp->snd_cwnd, ocwnd + 5000 + 1000 - 7000);
	tp->snd_una = 7000;
	tcp_timer_arm(tp, TCPT_REXMT, 50);
	th = ack_of(8000);
	tp->t_congctl->fast_retransmit_newack(tp, &th);
	KT_EXPECT_EQ(tp->t_partialacks, 2);
	KT_EXPECT(tcp_timer_isarmed(tp, TCPT_REXMT));
	tcp_close(tp);
}

// With selective acknowledgements a partial ACK of more than two segments
// lets two out, of two or fewer one; the full ACK that ends recovery sets
// the window from what is still out against the threshold alone.
KTEST(tcp_sack, partial_ack_segment_counts_and_the_window_after_recovery)
{
	boot();
	static struct conn c;
	open_conn(&c);
	struct tcpcb *tp = c.tp;
	tp->t_flags |= TF_WILL_SACK;
	tp->t_segsz = 1000;
	static const struct { tcp_seq acked; u_long cwnd; } partial[] = {
		{1000, 1000}, {2000, 1000}, {2999, 1000}, {3000, 2000}, {5000, 2000},
	};
	for (const auto &p : partial) {
		tp->snd_una = 10000;
		tp->snd_nxt = tp->sack_newdata = tp->snd_max = 40000;
		tp->snd_recover = 40000;
		tp->t_partialacks = 0;
		struct tcphdr th = ack_of(10000 + p.acked);
		tcp_sack_newack(tp, &th);
		KT_EXPECT_EQ(tp->snd_cwnd, p.cwnd);
		KT_EXPECT_EQ(tp->t_partialacks, 1);
	}
	static const struct { tcp_seq out; u_long cwnd_before, cwnd; } full[] = {
		{6000, 20000, 5000}, {4999, 20000, 5999}, {5000, 20000, 5000}, {1000, 500, 2000},
	};
	for (const auto &f : full) {
		tp->snd_una = 10000;
		tp->snd_recover = 20000;
		tp->snd_max = 20000 + f.out;
		tp->snd_ssthresh = 5000;
		tp->snd_cwnd = f.cwnd_before;
		tp->t_partialacks = 2;
		struct tcphdr th = ack_of(20000);
		tcp_sack_newack(tp, &th);
		KT_EXPECT_EQ(tp->snd_cwnd, f.cwnd);
		KT_EXPECT_EQ(tp->t_partialacks, -1);
	}
	tcp_close(tp);
}

// Timestamps are read most significant byte first, every byte of both
// words; the old compatibility mode keeps initial sequence numbers below
// 2^31 without touching the low bits.
KTEST(tcp_input, timestamp_words_in_full_and_compat_sequence_numbers)
{
	boot();
	static struct conn c;
	open_conn(&c);
	struct tcpcb *tp = c.tp;
	tp->t_state = TCPS_SYN_SENT;
	struct tcphdr th = {};
	th.th_flags = TH_SYN | TH_ACK;
	static const uint8_t opts[] = {TCPOPT_TIMESTAMP, 10, 0x81, 0x82, 0x83, 0x84,
	    0xf1, 0x02, 0x03, 0xff};
	struct tcp_opt_info oi = {};
	tcp_dooptions(tp, opts, sizeof(opts), &th, &oi);
	KT_EXPECT_EQ(oi.ts_val, 0x81828384u);
	KT_EXPECT_EQ(oi.ts_ecr, 0xf10203ffu);

	tcp_compat_42 = 1;
	arc4_next = 0x00fffffe;
	KT_EXPECT_EQ(tcp_new_iss(tp, 0x80000001), 0x01ffffffu);
	arc4_next = 0x00000001;
	KT_EXPECT_EQ(tcp_new_iss(tp, 0xfffff000), 0x00fff001u);
	tcp_compat_42 = 0;
	tcp_close(tp);
}

// An island out of order counts as a packet out of order; a partial
// duplicate only when it overlaps a block already held.
KTEST(tcp_input, out_of_order_islands_count_partial_duplicates_only_on_overlap)
{
	boot();
	static struct conn c;
	open_conn(&c);
	struct tcpcb *tp = c.tp;
	c.so.so_rcv.sb_hiwat = 65536;
	tp->t_state = TCPS_ESTABLISHED;
	tp->rcv_nxt = 1000;
	const uint64_t oo = tcp_stat_get(TCP_STAT_RCVOOPACK);
	const uint64_t part = tcp_stat_get(TCP_STAT_RCVPARTDUPPACK);
	const uint64_t partb = tcp_stat_get(TCP_STAT_RCVPARTDUPBYTE);
	KT_EXPECT_EQ(reass(tp, 1200, 100, 'a', 0), 0);
	KT_EXPECT_EQ(reass(tp, 1400, 100, 'b', 0), 0);
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_RCVOOPACK), oo + 2);
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_RCVPARTDUPPACK), part);
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_RCVPARTDUPBYTE), partb);
	KT_EXPECT_EQ(tp->t_segqlen, 2);
	tcp_close(tp);
}

// Round-trip samples in turn: the smoothed time (1/32 ticks) moves an
// eighth of the way, the variance (1/16 ticks) a quarter, the retransmit
// time is their sum kept between the minimum (or the sample plus two)
// and 128; a smoothed time that would fall to 0 or below is 4. Values
// worked out by a model apart from the code. A local connection whose
// smoothed time passes the threshold takes the remote MSL.
KTEST(tcp_input, round_trip_samples_move_the_smoothed_time_variance_and_timeout)
{
	boot();
	static struct conn c;
	open_conn(&c);
	struct tcpcb *tp = c.tp;
	static const struct {
		int srtt0, rttvar0;	// the state before; srtt0 -1: the one left
		uint32_t rtt;
		int srtt, rttvar;
		u_int rxtcur;
	} cases[] = {
		{0, 0, 3, 96, 24, 9},
		{-1, 0, 3, 96, 18, 7},
		{-1, 0, 3, 96, 14, 6},
		{-1, 0, 10, 124, 39, 13},
		{-1, 0, 1, 113, 41, 13},
		{-1, 0, 1, 103, 41, 13},
		{-1, 0, 0, 91, 43, 13},
		{-1, 0, 40, 240, 182, 53},
		{5, 0, 0x3fffffff, 1, 4, 128},
		{4, 0, 0x3fffffff, 4, 4, 128},
		{64, 0, 0, 56, 8, 3},
		{0, 0, 60, 1920, 480, 128},
		{320, 0, 10, 320, 4, 12},	// the sample plus two bounds it
		{328, 0, 10, 327, 1, 12},
	};
	for (const auto &k : cases) {
		const bool failed = ktest_failed();
		if (k.srtt0 >= 0) {
			tp->t_srtt = k.srtt0;
			tp->t_rttvar = k.rttvar0;
		}
		tp->t_rttmin = 2;
		tp->t_rxtshift = 3;
		tp->t_rtttime = 77;
		tcp_xmit_timer(tp, k.rtt);
		KT_EXPECT_EQ(tp->t_srtt, k.srtt);
		KT_EXPECT_EQ(tp->t_rttvar, k.rttvar);
		KT_EXPECT_EQ(tp->t_rxtcur, k.rxtcur);
		KT_EXPECT_EQ(tp->t_rxtshift, 0);
		KT_EXPECT_EQ(tp->t_rtttime, 0u);
		if (!failed && ktest_failed())
			ktest_fail_values(__FILE__, __LINE__, "srtt before, rtt", k.srtt0, (long)k.rtt);
	}
	const int local0 = tcp_rttlocal;
	static const struct {
		int local, srtt0;
		uint32_t msl0, msl;
	} msls[] = {
		{1, 8, 5, 60}, {1, 7, 5, 60}, {1, 6, 5, 5}, {0, 8, 5, 5}, {1, 8, 61, 61},
	};
	for (const auto &k : msls) {
		tcp_rttlocal = k.local;
		tp->t_srtt = k.srtt0;
		tp->t_rttvar = 8;
		tp->t_msl = k.msl0;
		tcp_xmit_timer(tp, 0);
		KT_EXPECT_EQ(tp->t_msl, k.msl);
	}
	tcp_rttlocal = local0;
	tcp_close(tp);
}

// A segment running into the next block by n bytes gives up exactly those
// n (counted as partly duplicate) and the stream is whole; n of 0 joins
// the two as they are.
KTEST(tcp_input, a_segment_overlapping_the_next_block_gives_up_exactly_the_overlap)
{
	boot();
	static const int overlaps[] = {0, 1, 2, 99};
	for (int ov : overlaps) {
		static struct conn c;
		open_conn(&c);
		struct tcpcb *tp = c.tp;
		c.so.so_rcv.sb_hiwat = 65536;
		tp->t_state = TCPS_ESTABLISHED;
		tp->rcv_nxt = 1000;
		const uint64_t partb = tcp_stat_get(TCP_STAT_RCVPARTDUPBYTE);
		const uint64_t oob = tcp_stat_get(TCP_STAT_RCVOOBYTE);
		// The later block first, then a segment from 1050 up to and into
		// it; reaching it just so, the segment grows the block (no new
		// out-of-order bytes).
		KT_EXPECT_EQ(reass(tp, 1200, 100, 'b', 0), 0);
		KT_EXPECT_EQ(reass(tp, 1050, 150 + ov, 'a', 0), 0);
		KT_ASSERT_EQ(tp->t_segqlen, 1);
		const struct ipqent *q = TAILQ_FIRST(&tp->segq);
		KT_EXPECT_EQ(q->ipqe_seq, 1050u);
		KT_EXPECT_EQ(q->ipqe_len, 250u);
		KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_RCVPARTDUPBYTE) - partb, (uint64_t)ov);
		KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_RCVOOBYTE) - oob, ov == 0 ? 100u : 250u);
		KT_EXPECT_EQ(reass(tp, 1000, 50, '0', 0), 0);
		KT_ASSERT_EQ((int)c.so.so_rcv.sb_cc, 300);
		char got[300];
		m_copydata(c.so.so_rcv.sb_mb, 0, 300, got);
		int bad = 0;
		for (int i = 0; i < 300; i++)
			bad += got[i] != (i < 50 ? '0' : i < 200 ? 'a' : 'b');
		KT_EXPECT_EQ(bad, 0);
		KT_EXPECT_EQ(tp->rcv_nxt, 1300u);
		sbflush(&c.so.so_rcv);
		tcp_close(tp);
		if (ktest_failed()) {
			ktest_fail_values(__FILE__, __LINE__, "overlap", ov, 0);
			break;
		}
	}
}
