// TCP against a scripted peer on a recording Ethernet interface: the test
// plays 10.0.0.2, builds its segments by hand, hands them to IP input and
// reads what the kernel sends back. The clock advances tick by tick, so
// the timers run on virtual time.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/pool.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/protosw.h"
#include "sys/domain.h"
#include "sys/mutex.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/callout.h"
#include "sys/rndsink.h"
#include "sys/lwp.h"
#include "sys/cpu.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_dl.h"
#include "net/bpf.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/in_pcb.h"
#include "netinet/if_inarp.h"
#include "netinet/ip.h"
#include "netinet/ip_icmp.h"
#include "netinet/udp.h"
#include "netinet/tcp.h"
#include "netinet/tcp_var.h"
#include "netinet/tcp_syncache.h"
#include "netinet/tcp_vtw.h"
#include "sys/sysctl.h"
#include "sys/un.h"
#include "lib/libkern/libkern.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/runner/ktest.h"
#include "kern/subr_prf.h"

extern struct domain inetdomain;
void	soinit(void);
void	soinit1(void);

uint32_t
rnd_extract_data(void *p, uint32_t len, uint32_t)
{
	static uint8_t b = 0x5a;
	for (uint32_t i = 0; i < len; i++)
		((uint8_t *)p)[i] = b += 37;
	return len;
}
void
rndsink_attach(struct rndsink *)
{
}
void
rndsink_detach(struct rndsink *)
{
}

namespace {

struct ethercom tec;
struct ifqueue sent = {nullptr, nullptr, 0, 100000, 0};
const uint8_t our_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const uint8_t peer_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};
const uint32_t OURS = 0x0a000001, PEER = 0x0a000002;

void
rec_start(struct ifnet *ifp)
{
	struct mbuf *m;
	while ((m = IF_DEQUEUE(&ifp->if_snd)) != nullptr)
		IF_ENQUEUE(&sent, m);
}
int
rec_init(struct ifnet *ifp)
{
	ifp->if_flags |= IFF_RUNNING;
	return 0;
}
int
rec_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	const int error = ether_ioctl(ifp, cmd, data);
	return error == ENETRESET ? 0 : error;
}

struct sockaddr_in
sin4(uint32_t a, uint16_t port = 0)
{
	struct sockaddr_in s;
	struct in_addr ia = {htonl(a)};
	sockaddr_in_init(&s, &ia, htons(port));
	return s;
}

struct ifnet *ifp0;

// Ticks the clock; callouts (TCP's timers, the protocol clocks) run here.
void
advance(int ticks)
{
	for (int i = 0; i < ticks; i++) {
		hardclock_ticks = hardclock_ticks + 1;
		callout_hardclock();
		callout_softclock(nullptr);
	}
}

void
put16(uint8_t *p, uint16_t v)
{
	p[0] = (uint8_t)(v >> 8);
	p[1] = (uint8_t)v;
}
void
put32(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)(v >> 24);
	p[1] = (uint8_t)(v >> 16);
	p[2] = (uint8_t)(v >> 8);
	p[3] = (uint8_t)v;
}
uint32_t
get32(const uint8_t *p)
{
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

struct seg {
	uint32_t src = PEER, dst = OURS;
	uint16_t sport = 4000, dport = 80;
	uint32_t seq = 0, ack = 0;
	uint8_t flags = 0;
	uint16_t win = 65535;
	uint8_t opt[40] = {};
	int optlen = 0;
	int dlen = 0;
	int off_words = 0;	// 0: from the options
	bool bad_sum = false;	// the TCP checksum one off
	uint16_t urp = 0;
	uint8_t tos = 0;
};

// Hands the peer's segment to IP input (the network lock is held).
void
input(const seg &s)
{
	const int thl = 20 + s.optlen, len = 20 + thl + s.dlen;
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	if (len > MHLEN)
		m_clget(m, M_WAIT);
	m->m_len = m->m_pkthdr.len = len;
	m->m_pkthdr.rcvif = ifp0;
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, 0, (size_t)len);
	p[0] = 0x45;
	p[1] = s.tos;
	put16(p + 2, (uint16_t)len);
	p[8] = 64;
	p[9] = IPPROTO_TCP;
	put32(p + 12, s.src);
	put32(p + 16, s.dst);
	uint8_t *t = p + 20;
	put16(t, s.sport);
	put16(t + 2, s.dport);
	put32(t + 4, s.seq);
	put32(t + 8, s.ack);
	t[12] = (uint8_t)((s.off_words ? s.off_words : thl / 4) << 4);
	t[13] = s.flags;
	put16(t + 14, s.win);
	put16(t + 18, s.urp);
	memcpy(t + 20, s.opt, (size_t)s.optlen);
	for (int i = 0; i < s.dlen; i++)
		t[thl + i] = (uint8_t)('a' + i % 26);
	const uint16_t tsum = (uint16_t)(in4_cksum(m, IPPROTO_TCP, 20, thl + s.dlen) ^ s.bad_sum);
	memcpy(t + 16, &tsum, 2);
	const uint16_t sum = (uint16_t)in_cksum(m, 20);
	memcpy(p + 10, &sum, 2);
	ip_input(m);
}

struct out {
	uint16_t sport, dport;
	uint32_t seq, ack;
	uint8_t flags;
	uint16_t win;
	uint8_t opt[40];
	int optlen, dlen;
};

// The next TCP segment sent, if any.
bool
next_tcp(out *o)
{
	struct mbuf *m;
	while ((m = IF_DEQUEUE(&sent)) != nullptr) {
		uint8_t f[14 + 60 + 60];
		const int n = m->m_pkthdr.len < (int)sizeof(f) ? m->m_pkthdr.len : (int)sizeof(f);
		m_copydata(m, 0, n, f);
		const int total = m->m_pkthdr.len;
		m_freem(m);
		if (n < 54 || f[12] != 0x08 || f[13] != 0x00 || f[14 + 9] != IPPROTO_TCP)
			continue;
		const int hl = (f[14] & 0xf) * 4;
		const uint8_t *t = f + 14 + hl;
		o->sport = (uint16_t)(t[0] << 8 | t[1]);
		o->dport = (uint16_t)(t[2] << 8 | t[3]);
		o->seq = get32(t + 4);
		o->ack = get32(t + 8);
		const int thl = (t[12] >> 4) * 4;
		o->flags = t[13];
		o->win = (uint16_t)(t[14] << 8 | t[15]);
		o->optlen = thl - 20;
		memcpy(o->opt, t + 20, (size_t)o->optlen);
		o->dlen = total - 14 - hl - thl;
		return true;
	}
	return false;
}

int
count_tcp(uint8_t flags)
{
	int n = 0;
	out o;
	while (next_tcp(&o))
		if (o.flags == flags)
			n++;
	return n;
}

// A neighbour's link address, from a request it sends for ours.
void
arp_from(uint32_t addr, const uint8_t *mac)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 28;
	m->m_pkthdr.rcvif = ifp0;
	uint8_t *a = mtod(m, uint8_t *);
	memset(a, 0, 28);
	a[1] = 1;
	a[2] = 0x08;
	a[4] = 6;
	a[5] = 4;
	a[7] = 1;
	memcpy(a + 8, mac, 6);
	put32(a + 14, addr);
	put32(a + 24, OURS);
	m->m_flags |= M_BCAST;
	IF_ENQUEUE(&arpintrq, m);
	arpintr(nullptr);
	IF_PURGE(&sent);
}

void
boot()
{
	if (ifp0 != nullptr)
		return;
	tmpfs_env_boot(0);
	if (curcpu()->ci_data.cpu_callout == nullptr)
		callout_startup();
	mbinit();
	soinit();
	soinit1();
	bpf_setops();
	ifinit1();
	(void)&inetdomain;
	(void)&routedomain;
	domaininit(true);
	ifinit();
	time_second = 1000;
	struct ifnet *ifp = &tec.ec_if;
	if_initname(ifp, "tse", 0);
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	ifp->if_start = rec_start;
	ifp->if_init = rec_init;
	ifp->if_ioctl = rec_ioctl;
	ifp->if_mtu = 1500;
	if_attach(ifp);
	ether_ifattach(ifp, our_mac);
	if_attachdomain();
	ifp->if_flags |= IFF_UP | IFF_RUNNING;
	struct in_aliasreq ifra;
	memset(&ifra, 0, sizeof(ifra));
	strlcpy(ifra.ifra_name, "tse0", sizeof(ifra.ifra_name));
	ifra.ifra_addr = sin4(OURS);
	ifra.ifra_mask = sin4(0xffffff00);
	ifra.ifra_mask.sin_len = 8;
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in_control(nullptr, SIOCAIFADDR, &ifra, ifp, curlwp), 0);
	mutex_exit(softnet_lock);
	ifp0 = ifp;
	arp_from(PEER, peer_mac);
}

struct socket *
listener(uint16_t port)
{
	struct socket *so;
	if (socreate(AF_INET, &so, SOCK_STREAM, 0, curlwp, nullptr) != 0)
		panic("tcp_input_test: socreate");
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_in a = sin4(OURS, port);
	memcpy(mtod(nam, void *), &a, sizeof(a));
	nam->m_len = sizeof(a);
	KT_EXPECT_EQ(sobind(so, nam, curlwp), 0);
	m_freem(nam);
	KT_EXPECT_EQ(solisten(so, 5, curlwp), 0);
	return so;
}

struct socket *
connector(uint16_t peerport, uint16_t lport)
{
	struct socket *so;
	if (socreate(AF_INET, &so, SOCK_STREAM, 0, curlwp, nullptr) != 0)
		panic("tcp_input_test: socreate");
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_in a = sin4(OURS, lport);
	memcpy(mtod(nam, void *), &a, sizeof(a));
	nam->m_len = sizeof(a);
	KT_EXPECT_EQ(sobind(so, nam, curlwp), 0);
	a = sin4(PEER, peerport);
	memcpy(mtod(nam, void *), &a, sizeof(a));
	solock(so);
	KT_EXPECT_EQ(soconnect(so, nam, curlwp), 0);
	sounlock(so);
	m_freem(nam);
	return so;
}

struct tcpcb *
lookup(uint16_t peerport, uint16_t ourport)
{
	struct in_addr p = {htonl(PEER)}, o = {htonl(OURS)};
	struct inpcb *inp = in_pcblookup_connect(&tcbtable, p, htons(peerport), o, htons(ourport));
	return inp != nullptr ? (struct tcpcb *)inp->inp_ppcb : nullptr;
}

// A peer SYN with MSS (0: none) and, optionally, timestamps, window scale
// and SACK permitted.
seg
peer_syn(uint16_t sport, uint16_t dport, uint32_t seq, uint16_t mss, bool full)
{
	seg s;
	s.sport = sport;
	s.dport = dport;
	s.seq = seq;
	s.flags = TH_SYN;
	int n = 0;
	if (mss) {
		s.opt[n++] = TCPOPT_MAXSEG;
		s.opt[n++] = 4;
		put16(s.opt + n, mss);
		n += 2;
	}
	if (full) {
		const uint8_t more[] = {1, 3, 3, 2, 4, 2, 1, 1, 1, 1, 8, 10, 0, 0, 0, 100, 0, 0, 0, 0};
		memcpy(s.opt + n, more, sizeof(more));
		n += (int)sizeof(more);
	}
	s.optlen = n;
	return s;
}

// The peer's side of a finished handshake with a listener on ourport.
struct tcpcb *
handshake(uint16_t peerport, uint16_t ourport, uint32_t irs, uint16_t mss, out *synack)
{
	IF_PURGE(&sent);
	input(peer_syn(peerport, ourport, irs, mss, false));
	if (!next_tcp(synack)) {
		KT_EXPECT(false);
		return nullptr;
	}
	seg a;
	a.sport = peerport;
	a.dport = ourport;
	a.seq = irs + 1;
	a.ack = synack->seq + 1;
	a.flags = TH_ACK;
	input(a);
	return lookup(peerport, ourport);
}

} // namespace

KTEST(tcp_input, our_syn_carries_its_options_backs_off_and_gives_up_at_75_seconds)
{
	boot();
	IF_PURGE(&sent);
	struct socket *so = connector(7000, 6000);
	out o;
	KT_ASSERT(next_tcp(&o));
	KT_EXPECT_EQ(o.flags, TH_SYN);
	// MSS; NOP, window scale 3 (sb_max 262144); SACK permitted, NOP, NOP;
	// NOP, NOP, timestamps.
	const uint8_t want[] = {1, 3, 3, 3, 4, 2, 1, 1, 1, 1, 8, 10};
	KT_EXPECT_EQ(o.optlen, 24);
	KT_EXPECT_EQ(o.opt[0], 2);
	KT_EXPECT_EQ(o.opt[1], 4);
	KT_EXPECT_EQ(memcmp(o.opt + 4, want, sizeof(want)), 0);
	// Retransmissions 6, 12, 24 s apart (12, 24, 48 ticks of 500 ms).
	int at[4] = {}, n = 0;
	for (int t = 1; t <= 75 * hz + 10 && n < 4; t++) {
		advance(1);
		if (next_tcp(&o) && o.flags == TH_SYN)
			at[n++] = t;
	}
	KT_EXPECT_EQ(n, 3);
	KT_EXPECT_EQ(at[0], 6 * hz);
	KT_EXPECT_EQ(at[1], 18 * hz);
	KT_EXPECT_EQ(at[2], 42 * hz);
	KT_EXPECT_EQ(so->so_error, ETIMEDOUT);
	KT_EXPECT(lookup(7000, 6000) == nullptr);
	(void)soclose(so);
}

// A SYN-ACK with a window scale of its own completes our open with both
// shifts: the peer's for what it advertises, ours (3) for what we do; one
// without the option leaves both at 0. A simultaneous open (the peer's
// SYN crossing ours, then its ACK) ends the same way.
KTEST(tcp_input, our_open_takes_both_window_shifts_from_the_syn_ack)
{
	boot();
	static const struct {
		int peer_shift;	// -1: no option
		bool crossing;
		int snd, rcv;
	} cases[] = {{2, false, 2, 3}, {0, false, 0, 3}, {14, false, 14, 3}, {-1, false, 0, 0},
	    {2, true, 2, 3}, {-1, true, 0, 0}};
	uint16_t lport = 6100;
	for (const auto &k : cases) {
		const bool failed = ktest_failed();
		IF_PURGE(&sent);
		struct socket *so = connector(7100, lport);
		out o;
		KT_ASSERT(next_tcp(&o));
		KT_ASSERT_EQ(o.flags, TH_SYN);
		seg s;
		s.sport = 7100;
		s.dport = lport;
		s.seq = 555000;
		s.ack = o.seq + 1;
		s.flags = k.crossing ? TH_SYN : TH_SYN | TH_ACK;
		s.win = 8192;
		s.opt[0] = TCPOPT_MAXSEG;
		s.opt[1] = 4;
		s.opt[2] = 0x05;
		s.opt[3] = 0xb4;
		s.optlen = 4;
		if (k.peer_shift >= 0) {
			const uint8_t ws[] = {TCPOPT_NOP, TCPOPT_WINDOW, 3, (uint8_t)k.peer_shift};
			memcpy(s.opt + 4, ws, sizeof(ws));
			s.optlen = 8;
		}
		mutex_enter(softnet_lock);
		input(s);
		if (k.crossing) {
			struct tcpcb *half = lookup(7100, lport);
			KT_ASSERT(half != nullptr);
			KT_EXPECT_EQ(half->t_state, TCPS_SYN_RECEIVED);
			KT_ASSERT(next_tcp(&o));
			KT_EXPECT_EQ(o.flags, TH_SYN | TH_ACK);
			s.seq = 555001;
			s.ack = o.seq + 1;
			s.flags = TH_ACK;
			s.optlen = 0;
			input(s);
		}
		mutex_exit(softnet_lock);
		struct tcpcb *tp = lookup(7100, lport);
		KT_ASSERT(tp != nullptr);
		KT_EXPECT_EQ(tp->t_state, TCPS_ESTABLISHED);
		KT_EXPECT_EQ(tp->snd_scale, k.snd);
		KT_EXPECT_EQ(tp->rcv_scale, k.rcv);
		if (!k.crossing) {
			// The SYN-ACK's own window is never scaled.
			KT_EXPECT_EQ(tp->snd_wnd, 8192u);
			// Our acknowledgement advertises the window shifted by ours.
			KT_ASSERT(next_tcp(&o));
			KT_EXPECT_EQ(o.flags, TH_ACK);
			KT_EXPECT_EQ(o.ack, 555001u);
			KT_EXPECT_EQ((u_long)o.win, (u_long)(tp->rcv_adv - tp->rcv_nxt) >> k.rcv);
		}
		if (!failed && ktest_failed())
			ktest_fail_values(__FILE__, __LINE__, "peer's shift", k.peer_shift, tp->rcv_scale);
		(void)soclose(so);
		lport++;
	}
	IF_PURGE(&sent);
}

KTEST(tcp_input, a_reset_to_our_syn_refuses_and_a_closed_port_answers_with_a_reset)
{
	boot();
	IF_PURGE(&sent);
	struct socket *so = connector(7001, 6001);
	out o;
	KT_ASSERT(next_tcp(&o));
	seg r;
	r.sport = 7001;
	r.dport = 6001;
	r.flags = TH_RST | TH_ACK;
	r.ack = o.seq + 1;
	mutex_enter(softnet_lock);
	input(r);
	KT_EXPECT_EQ(so->so_error, ECONNREFUSED);
	// A SYN to a port nobody listens on: RST|ACK acknowledging it.
	input(peer_syn(4001, 6999, 1000, 1460, false));
	KT_ASSERT(next_tcp(&o));
	KT_EXPECT_EQ(o.flags, TH_RST | TH_ACK);
	KT_EXPECT_EQ(o.ack, 1001u);
	KT_EXPECT_EQ(o.seq, 0u);
	mutex_exit(softnet_lock);
	(void)soclose(so);
}

KTEST(tcp_input, the_syn_cache_answers_times_out_and_builds_the_connection)
{
	boot();
	IF_PURGE(&sent);
	struct socket *l = listener(80);
	mutex_enter(softnet_lock);
	// A full SYN: the SYN|ACK echoes each option offered, in its order.
	input(peer_syn(4100, 80, 5000, 1460, true));
	out o;
	KT_ASSERT(next_tcp(&o));
	KT_EXPECT_EQ(o.flags, TH_SYN | TH_ACK);
	KT_EXPECT_EQ(o.ack, 5001u);
	const uint8_t want[] = {1, 3, 3, 3, 1, 1, 8, 10};
	KT_EXPECT_EQ(o.optlen, 24);
	KT_EXPECT_EQ(o.opt[0], 2);
	KT_EXPECT_EQ(memcmp(o.opt + 4, want, sizeof(want)), 0);
	KT_EXPECT_EQ(get32(o.opt + 16), 100u);	// our echo of its timestamp
	KT_EXPECT_EQ(o.opt[20], 4);
	// A bare SYN: MSS only.
	input(peer_syn(4101, 80, 6000, 0, false));
	KT_ASSERT(next_tcp(&o));
	KT_EXPECT_EQ(o.optlen, 4);
	const uint32_t iss = o.seq;
	// An ACK of iss + 2 draws the SYN|ACK again, no reset.
	seg a;
	a.sport = 4101;
	a.seq = 6001;
	a.ack = iss + 2;
	a.flags = TH_ACK;
	input(a);
	KT_ASSERT(next_tcp(&o));
	KT_EXPECT_EQ(o.flags, TH_SYN | TH_ACK);
	// RST at irs + 2 is ignored; at irs + 1 it removes the entry.
	const uint64_t resets = tcp_stat_get(TCP_STAT_SC_RESET);
	seg r;
	r.sport = 4101;
	r.flags = TH_RST;
	r.seq = 6002;
	input(r);
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_SC_RESET), resets);
	r.seq = 6001;
	input(r);
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_SC_RESET), resets + 1);
	// The ACK now finds no entry: reset and badsyn.
	const uint64_t bad = tcp_stat_get(TCP_STAT_BADSYN);
	input(a);
	KT_ASSERT(next_tcp(&o));
	KT_EXPECT_EQ(o.flags, TH_RST);
	KT_EXPECT_EQ(o.seq, iss + 2);
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_BADSYN), bad + 1);
	// A SYN from the listener's own address and port.
	seg self = peer_syn(80, 80, 1, 1460, false);
	self.src = OURS;
	input(self);
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_BADSYN), bad + 2);
	KT_EXPECT(!next_tcp(&o));
	mutex_exit(softnet_lock);

	// The full SYN's entry, never answered: SYN|ACK again 3, 9, 21 and
	// 45 s after the first, gone at 93 s.
	const uint64_t timed = tcp_stat_get(TCP_STAT_SC_TIMED_OUT);
	int at[5] = {}, n = 0;
	for (int t = 1; t <= 94 * hz; t++) {
		advance(1);
		while (next_tcp(&o))
			if (o.flags == (TH_SYN | TH_ACK) && o.dport == 4100 && n < 5)
				at[n++] = t;
		if (t == 93 * hz - 1)
			KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_SC_TIMED_OUT), timed);
	}
	KT_EXPECT_EQ(n, 4);
	KT_EXPECT_EQ(at[0], 3 * hz);
	KT_EXPECT_EQ(at[1], 9 * hz);
	KT_EXPECT_EQ(at[2], 21 * hz);
	KT_EXPECT_EQ(at[3], 45 * hz);
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_SC_TIMED_OUT), timed + 1);

	// A completed handshake: an offered MSS of 100 is raised to 256,
	// none gives 536.
	mutex_enter(softnet_lock);
	struct tcpcb *tp = handshake(4102, 80, 7000, 100, &o);
	KT_ASSERT(tp != nullptr);
	KT_EXPECT_EQ(tp->t_state, TCPS_ESTABLISHED);
	KT_EXPECT_EQ(tp->t_peermss, 256);
	KT_EXPECT_EQ(l->so_qlen, 1);
	tp = handshake(4103, 80, 8000, 0, &o);
	KT_ASSERT(tp != nullptr);
	KT_EXPECT_EQ(tp->t_peermss, 536);
	mutex_exit(softnet_lock);
	(void)soclose(l);
}

KTEST(tcp_input, odd_segments_on_a_live_connection)
{
	boot();
	IF_PURGE(&sent);
	struct socket *l = listener(81);
	mutex_enter(softnet_lock);
	out o;
	struct tcpcb *tp = handshake(4200, 81, 10000, 1460, &o);
	KT_ASSERT(tp != nullptr);
	const uint32_t our = o.seq + 1;
	KT_EXPECT_EQ(tp->rcv_nxt, 10001u);
	seg s;
	s.sport = 4200;
	s.dport = 81;
	s.ack = our;
	// RST at rcv_nxt + 1: an ACK only, the connection stays.
	s.seq = 10002;
	s.flags = TH_RST;
	input(s);
	KT_ASSERT(next_tcp(&o));
	KT_EXPECT_EQ(o.flags, TH_ACK);
	KT_EXPECT_EQ(o.ack, 10001u);
	KT_EXPECT_EQ(tp->t_state, TCPS_ESTABLISHED);
	// SYN at rcv_nxt: ACK with sequence = its ack - 1 and ack 0.
	s.seq = 10001;
	s.flags = TH_SYN | TH_ACK;
	input(s);
	KT_ASSERT(next_tcp(&o));
	KT_EXPECT_EQ(o.flags, TH_ACK);
	KT_EXPECT_EQ(o.seq, our - 1);
	KT_EXPECT_EQ(o.ack, 0u);
	KT_EXPECT_EQ(tp->t_state, TCPS_ESTABLISHED);
	// Data offset 4: dropped, counted.
	const uint64_t badoff = tcp_stat_get(TCP_STAT_RCVBADOFF);
	s.flags = TH_ACK;
	s.off_words = 4;
	s.dlen = 10;
	input(s);
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_RCVBADOFF), badoff + 1);
	KT_EXPECT_EQ(tp->rcv_nxt, 10001u);
	s.off_words = 0;
	// In-order data take the fast path; a second segment is acknowledged
	// at once (every other segment).
	const uint64_t pred = tcp_stat_get(TCP_STAT_PREDDAT);
	s.dlen = 100;
	input(s);
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_PREDDAT), pred + 1);
	KT_EXPECT(!next_tcp(&o));
	s.seq += 100;
	input(s);
	KT_ASSERT(next_tcp(&o));
	KT_EXPECT_EQ(o.ack, 10201u);
	// Out of order: queued and acknowledged at once with a SACK block.
	s.seq = 10301;
	input(s);
	KT_ASSERT(next_tcp(&o));
	KT_EXPECT_EQ(o.ack, 10201u);
	// The gap filled: both delivered.
	s.seq = 10201;
	input(s);
	KT_EXPECT_EQ(tp->rcv_nxt, 10401u);
	IF_PURGE(&sent);
	// PAWS with a 24-day-old timestamp clears ts_recent instead of dropping.
	tp->t_flags |= TF_RCVD_TSTMP | TF_REQ_TSTMP;
	tp->ts_recent = 5000;
	tp->ts_recent_age = tcp_now - (24u * 24 * 3600 * 2 + 1);
	s.seq = 10401;
	s.dlen = 10;
	const uint8_t ts[12] = {1, 1, 8, 10, 0, 0, 0, 10, 0, 0, 0, 0};
	memcpy(s.opt, ts, sizeof(ts));
	s.optlen = 12;
	const uint64_t paws = tcp_stat_get(TCP_STAT_PAWSDROP);
	input(s);
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_PAWSDROP), paws);
	KT_EXPECT_EQ(tp->rcv_nxt, 10411u);
	// A recent one is dropped by PAWS.
	tp->ts_recent = 5000;
	tp->ts_recent_age = tcp_now;
	s.seq = 10411;
	input(s);
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_PAWSDROP), paws + 1);
	KT_EXPECT_EQ(tp->rcv_nxt, 10411u);
	IF_PURGE(&sent);
	tp->t_flags &= ~(TF_RCVD_TSTMP | TF_REQ_TSTMP);
	s.optlen = 0;
	// A zero-window probe of one byte: acknowledged and trimmed.
	struct socket *so = tp->t_inpcb->inp_socket;
	so->so_rcv.sb_hiwat = so->so_rcv.sb_cc;
	tp->rcv_adv = tp->rcv_nxt;
	const uint64_t probes = tcp_stat_get(TCP_STAT_RCVWINPROBE);
	s.dlen = 1;
	input(s);
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_RCVWINPROBE), probes + 1);
	KT_ASSERT(next_tcp(&o));
	KT_EXPECT_EQ(o.ack, 10411u);
	KT_EXPECT_EQ(o.win, 0);
	// The peer's RST at rcv_nxt resets the connection.
	s.dlen = 0;
	s.flags = TH_RST;
	input(s);
	KT_EXPECT(lookup(4200, 81) == nullptr);
	KT_EXPECT_EQ(so->so_error, ECONNRESET);
	mutex_exit(softnet_lock);
	(void)soclose(l);
}

KTEST(tcp_input, fin_wait_2_time_wait_and_keepalive_run_on_the_clock)
{
	boot();
	IF_PURGE(&sent);
	struct socket *l = listener(82);
	mutex_enter(softnet_lock);
	out o;
	struct tcpcb *tp = handshake(4300, 82, 20000, 1460, &o);
	KT_ASSERT(tp != nullptr);
	const uint32_t our = o.seq + 1;
	struct socket *so = tp->t_inpcb->inp_socket;
	// Our close: FIN; the peer acknowledges it: FIN_WAIT_2.
	(void)tcp_usrreq(so, USRREQ_SHUTDOWN, nullptr, nullptr, nullptr, curlwp);
	KT_ASSERT(next_tcp(&o));
	KT_EXPECT_EQ(o.flags, TH_FIN | TH_ACK);
	KT_EXPECT_EQ(o.seq, our);
	seg s;
	s.sport = 4300;
	s.dport = 82;
	s.seq = 20001;
	s.ack = our + 1;
	s.flags = TH_ACK;
	input(s);
	KT_EXPECT_EQ(tp->t_state, TCPS_FIN_WAIT_2);
	// The peer's FIN: TIME_WAIT for 2 MSL; a retransmitted FIN restarts it.
	s.flags = TH_FIN | TH_ACK;
	input(s);
	KT_EXPECT_EQ(tp->t_state, TCPS_TIME_WAIT);
	const uint32_t msl2 = 2 * tp->t_msl;
	mutex_exit(softnet_lock);
	advance((int)msl2 * hz / 2 - 10);
	mutex_enter(softnet_lock);
	KT_EXPECT(lookup(4300, 82) == tp);
	input(s);
	mutex_exit(softnet_lock);
	advance((int)msl2 * hz / 2 - 10);
	KT_EXPECT(lookup(4300, 82) == tp);
	advance(20);
	KT_EXPECT(lookup(4300, 82) == nullptr);

	// Keepalive: probes from 2 h of silence, a drop 2 h 10 min after the
	// last segment; nothing without SO_KEEPALIVE.
	mutex_enter(softnet_lock);
	tp = handshake(4301, 82, 30000, 1460, &o);
	KT_ASSERT(tp != nullptr);
	struct tcpcb *quiet = handshake(4302, 82, 40000, 1460, &o);
	KT_ASSERT(quiet != nullptr);
	tp->t_inpcb->inp_socket->so_options |= SO_KEEPALIVE;
	struct socket *kso = tp->t_inpcb->inp_socket;
	IF_PURGE(&sent);
	mutex_exit(softnet_lock);
	advance(2 * 3600 * hz - 2 * hz);
	KT_EXPECT_EQ(count_tcp(TH_ACK), 0);
	advance(4 * hz);
	KT_EXPECT_EQ(count_tcp(TH_ACK), 1);
	advance(10 * 60 * hz - 60 * hz);
	KT_EXPECT(lookup(4301, 82) == tp);
	advance(120 * hz);
	KT_EXPECT(lookup(4301, 82) == nullptr);
	KT_EXPECT_EQ(kso->so_error, ETIMEDOUT);
	KT_EXPECT(lookup(4302, 82) == quiet);
	(void)soclose(l);
}

KTEST(tcp_input, bounded_fuzz_of_flags_options_and_sequence_numbers)
{
	boot();
	IF_PURGE(&sent);
	struct socket *l = listener(83);
	mutex_enter(softnet_lock);
	uint32_t x = 12345;
	auto rnd = [&x]() {
		x ^= x << 13;
		x ^= x >> 17;
		x ^= x << 5;
		return x;
	};
	out o;
	for (int round = 0; round < 3000; round++) {
		if (round % 300 == 0)
			(void)handshake((uint16_t)(5000 + round / 300), 83, rnd(), 1460, &o);
		struct tcpcb *tp = lookup((uint16_t)(5000 + round / 300), 83);
		seg s;
		s.sport = (uint16_t)(5000 + round / 300 + (rnd() % 4 == 0 ? 1 : 0));
		s.dport = 83;
		const uint32_t r = rnd();
		s.seq = tp != nullptr && (r & 1) ? tp->rcv_nxt + (rnd() % 3000) - 1000 : rnd();
		s.ack = tp != nullptr && (r & 2) ? tp->snd_una + (rnd() % 5) - 2 : rnd();
		s.flags = (uint8_t)rnd();
		s.win = (uint16_t)rnd();
		s.optlen = (int)(rnd() % 11) * 4;
		for (int i = 0; i < s.optlen; i++) {
			static const uint8_t kinds[5] = {1, 2, 3, 4, 8};
			const uint32_t k = rnd() % 8;
			s.opt[i] = k < 5 ? kinds[k] : (uint8_t)rnd();
		}
		s.dlen = (int)(rnd() % 3 == 0 ? rnd() % 1200 : 0);
		s.win = (uint16_t)(r >> 16);
		input(s);
		IF_PURGE(&sent);
	}
	mutex_exit(softnet_lock);
	// Whatever the segments did, the timers still run to the end.
	advance(120 * hz);
	IF_PURGE(&sent);
	(void)soclose(l);
	KT_EXPECT(true);
}

namespace {

struct mbuf *
data_mbuf(int len)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	if (len > MHLEN)
		m_clget(m, M_WAIT);
	m->m_len = m->m_pkthdr.len = len;
	memset(mtod(m, void *), 'x', (size_t)len);
	return m;
}

int
send_bytes(struct tcpcb *tp, int len)
{
	return tcp_usrreq(tp->t_inpcb->inp_socket, USRREQ_SEND, data_mbuf(len), nullptr, nullptr,
	    curlwp);
}

// A segment from the peer acknowledging ack with window win.
void
peer_ack(uint16_t sport, uint16_t dport, uint32_t seq, uint32_t ack, uint16_t win)
{
	seg s;
	s.sport = sport;
	s.dport = dport;
	s.seq = seq;
	s.ack = ack;
	s.win = win;
	s.flags = TH_ACK;
	input(s);
}

} // namespace

KTEST(tcp_output, nagle_small_buffers_persist_probes_and_fast_retransmit)
{
	boot();
	IF_PURGE(&sent);
	struct socket *l = listener(84);
	mutex_enter(softnet_lock);
	out o;
	struct tcpcb *tp = handshake(4400, 84, 50000, 1460, &o);
	KT_ASSERT(tp != nullptr);
	uint32_t una = o.seq + 1;
	// Idle: 100 bytes go at once; 100 more wait for the ACK (Nagle)...
	KT_EXPECT_EQ(send_bytes(tp, 100), 0);
	KT_ASSERT(next_tcp(&o));
	KT_EXPECT_EQ(o.dlen, 100);
	KT_EXPECT_EQ(o.seq, una);
	KT_EXPECT_EQ(send_bytes(tp, 100), 0);
	KT_EXPECT(!next_tcp(&o));
	// ...and go when it comes.
	peer_ack(4400, 84, 50001, una + 100, 65535);
	KT_ASSERT(next_tcp(&o));
	KT_EXPECT_EQ(o.dlen, 100);
	// With TCP_NODELAY a small write goes even with data in flight.
	tp->t_flags |= TF_NODELAY;
	KT_EXPECT_EQ(send_bytes(tp, 50), 0);
	KT_ASSERT(next_tcp(&o));
	KT_EXPECT_EQ(o.dlen, 50);
	tp->t_flags &= ~TF_NODELAY;
	peer_ack(4400, 84, 50001, una + 250, 65535);
	una += 250;
	IF_PURGE(&sent);
	// A send buffer of 2,048 bytes halves the segment size to 1,024.
	struct socket *so = tp->t_inpcb->inp_socket;
	so->so_snd.sb_flags &= ~SB_AUTOSIZE;
	const u_long hiwat = so->so_snd.sb_hiwat;
	so->so_snd.sb_hiwat = 2048;
	KT_EXPECT_EQ(send_bytes(tp, 2048), 0);
	KT_ASSERT(next_tcp(&o));
	KT_EXPECT_EQ(o.dlen, 1024);
	KT_ASSERT(next_tcp(&o));
	KT_EXPECT_EQ(o.dlen, 1024);
	peer_ack(4400, 84, 50001, una + 2048, 65535);
	una += 2048;
	so->so_snd.sb_hiwat = hiwat;
	IF_PURGE(&sent);

	// Five full segments; three duplicate ACKs retransmit the first once,
	// a fourth does not.
	KT_EXPECT_EQ(send_bytes(tp, 5 * 1448), 0);
	int segs = 0;
	while (next_tcp(&o))
		segs += o.dlen > 0;
	KT_EXPECT_GE(segs, 4);
	const uint64_t rexmit = tcp_stat_get(TCP_STAT_SNDREXMITPACK);
	for (int i = 0; i < 3; i++)
		peer_ack(4400, 84, 50001, una, 65535);
	int firsts = 0;
	while (next_tcp(&o))
		firsts += o.seq == una && o.dlen > 0;
	KT_EXPECT_EQ(firsts, 1);
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_SNDREXMITPACK), rexmit + 1);
	peer_ack(4400, 84, 50001, una, 65535);
	firsts = 0;
	while (next_tcp(&o))
		firsts += o.seq == una && o.dlen > 0;
	KT_EXPECT_EQ(firsts, 0);
	// Everything acknowledged: recovery ends.
	peer_ack(4400, 84, 50001, tp->snd_max, 65535);
	una = tp->snd_max;
	KT_EXPECT_EQ(tp->t_partialacks, -1);
	IF_PURGE(&sent);

	// A zero window with data pending: the persist timer, then a one-byte
	// probe.
	peer_ack(4400, 84, 50001, una, 0);
	KT_EXPECT_EQ(tp->snd_wnd, 0u);
	KT_EXPECT_EQ(send_bytes(tp, 500), 0);
	KT_EXPECT(!next_tcp(&o));
	KT_EXPECT(tcp_timer_isarmed(tp, TCPT_PERSIST));
	const uint64_t probes = tcp_stat_get(TCP_STAT_SNDPROBE);
	mutex_exit(softnet_lock);
	advance(6 * hz);
	mutex_enter(softnet_lock);
	KT_ASSERT(next_tcp(&o));
	KT_EXPECT_EQ(o.dlen, 1);
	KT_EXPECT_EQ(o.seq, una);
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_SNDPROBE), probes + 1);
	// The window opens: the rest goes.
	peer_ack(4400, 84, 50001, una + 1, 65535);
	una += 500;
	int got = 0;
	while (next_tcp(&o))
		got += o.dlen;
	KT_EXPECT_EQ(got, 499);
	peer_ack(4400, 84, 50001, una, 65535);

	// Our FIN, never acknowledged: resent from snd_nxt after the timeout.
	(void)tcp_usrreq(so, USRREQ_SHUTDOWN, nullptr, nullptr, nullptr, curlwp);
	KT_ASSERT(next_tcp(&o));
	KT_EXPECT_EQ(o.flags & TH_FIN, TH_FIN);
	KT_EXPECT_EQ(o.seq, una);
	KT_EXPECT_EQ(tp->t_state, TCPS_FIN_WAIT_1);
	mutex_exit(softnet_lock);
	int fins = 0;
	for (int t = 0; t < 10 * hz && fins == 0; t++) {
		advance(1);
		while (next_tcp(&o))
			if (o.flags == (TH_FIN | TH_ACK) && o.seq == una)
				fins++;
	}
	KT_EXPECT_EQ(fins, 1);
	// Retransmissions beyond the twelfth drop the connection: ETIMEDOUT.
	advance(20 * 60 * hz);
	KT_EXPECT(lookup(4400, 84) == nullptr);
	KT_EXPECT_EQ(so->so_error, ETIMEDOUT);
	IF_PURGE(&sent);
	(void)soclose(l);
}

// A window held shut: the persist timer probes with one byte that does
// not advance snd_nxt, backs off to a probe a minute while the peer
// answers, and drops only once the peer has been silent for the whole
// back-off.
// With an interface that cuts segments itself, whole segments of the data
// at hand go out as one packet and the rest after it; a pending ECN flag,
// or an interface without the capability, keeps wire-sized segments.
KTEST(tcp_output, segmentation_offload_sends_whole_segments_as_one_packet)
{
	boot();
	IF_PURGE(&sent);
	struct socket *l = listener(89);
	mutex_enter(softnet_lock);
	static const struct {
		uint16_t port;
		bool cap;
		uint32_t flag;
		int frames[4];	// data lengths of the packets sent; 0 ends
	} cases[] = {
		{4800, true, 0, {8760, 1240, 0, 0}},
		{4801, true, TF_ECN_SND_ECE, {1460, 1460, 1460, 1460}},
		{4802, false, 0, {1460, 1460, 1460, 1460}},
	};
	for (const auto &k : cases) {
		out o;
		struct tcpcb *tp = handshake(k.port, 89, 60000, 1460, &o);
		KT_ASSERT(tp != nullptr);
		IF_PURGE(&sent);
		if (k.cap)
			ifp0->if_capenable |= IFCAP_TSOv4;
		tp->t_flags |= k.flag;
		tp->snd_cwnd = 65535;
		struct socket *so = tp->t_inpcb->inp_socket;
		for (int i = 0; i < 5; i++)
			sbappendstream(&so->so_snd, data_mbuf(2000));
		KT_EXPECT_EQ(tcp_output(tp), 0);
		for (int f : k.frames) {
			if (f == 0) {
				KT_EXPECT(!next_tcp(&o));
				break;
			}
			KT_ASSERT(next_tcp(&o));
			KT_EXPECT_EQ(o.dlen, f);
		}
		ifp0->if_capenable &= ~IFCAP_TSOv4;
		tp->t_flags &= ~k.flag;
		IF_PURGE(&sent);
	}
	mutex_exit(softnet_lock);
	(void)soclose(l);
}

KTEST(tcp_timer, a_closed_window_is_probed_by_the_persist_timer_until_the_peer_falls_silent)
{
	boot();
	IF_PURGE(&sent);
	struct socket *l = listener(85);
	mutex_enter(softnet_lock);
	out o;
	struct tcpcb *tp = handshake(4410, 85, 70000, 1460, &o);
	KT_ASSERT(tp != nullptr);
	struct socket *so = tp->t_inpcb->inp_socket;
	// The window shuts as the first 100 bytes are acknowledged.
	KT_EXPECT_EQ(send_bytes(tp, 100), 0);
	KT_ASSERT(next_tcp(&o));
	const uint32_t una = o.seq + 100;
	peer_ack(4410, 85, 70001, una, 0);
	KT_EXPECT_EQ(tp->snd_wnd, 0u);
	KT_EXPECT_EQ(send_bytes(tp, 300), 0);
	KT_EXPECT(!next_tcp(&o));
	KT_EXPECT(tcp_timer_isarmed(tp, TCPT_PERSIST));
	const uint64_t drops = tcp_stat_get(TCP_STAT_PERSISTDROPS);
	// Half an hour of a live peer answering every probe with the window
	// still shut.
	int probes = 0, last = 0, gap = 0;
	bool rexmt = false, advanced = false;
	mutex_exit(softnet_lock);
	for (int t = 0; t < 30 * 60 * hz; t++) {
		advance(1);
		mutex_enter(softnet_lock);
		while (next_tcp(&o)) {
			if (o.dlen != 1 || o.seq != una)
				continue;
			probes++;
			gap = t - last;
			last = t;
			rexmt |= tcp_timer_isarmed(tp, TCPT_REXMT);
			advanced |= tp->snd_nxt != una;
			peer_ack(4410, 85, 70001, una, 0);
		}
		mutex_exit(softnet_lock);
	}
	KT_EXPECT_GE(probes, 30);
	KT_EXPECT(!rexmt);
	KT_EXPECT(!advanced);
	KT_EXPECT_EQ(gap, 60 * hz);
	KT_EXPECT_EQ(tp->t_rxtshift, TCP_MAXRXTSHIFT);
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_PERSISTDROPS), drops);
	mutex_enter(softnet_lock);
	KT_EXPECT(lookup(4410, 85) == tp);
	mutex_exit(softnet_lock);
	// Silence: dropped once the idle time covers the whole back-off.
	advance(2 * 60 * 60 * hz);
	mutex_enter(softnet_lock);
	KT_EXPECT(lookup(4410, 85) == nullptr);
	KT_EXPECT_EQ(so->so_error, ETIMEDOUT);
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_PERSISTDROPS), drops + 1);
	mutex_exit(softnet_lock);
	IF_PURGE(&sent);
	(void)soclose(l);
}

namespace {

// The SACK blocks of our segment's options, as (left, right) pairs.
int
sack_blocks(const out &o, uint32_t (*b)[2])
{
	for (int i = 0; i < o.optlen;) {
		const uint8_t k = o.opt[i];
		if (k == TCPOPT_EOL)
			break;
		if (k == TCPOPT_NOP) {
			i++;
			continue;
		}
		if (i + 1 >= o.optlen || o.opt[i + 1] < 2)
			break;
		if (k == TCPOPT_SACK) {
			const int n = (o.opt[i + 1] - 2) / 8;
			for (int j = 0; j < n; j++) {
				b[j][0] = get32(o.opt + i + 2 + 8 * j);
				b[j][1] = get32(o.opt + i + 6 + 8 * j);
			}
			return n;
		}
		i += o.opt[i + 1];
	}
	return 0;
}

} // namespace

KTEST(tcp_sack, blocks_most_recent_first_at_most_three_and_the_duplicate_first)
{
	boot();
	IF_PURGE(&sent);
	struct socket *l = listener(85);
	mutex_enter(softnet_lock);
	input(peer_syn(4500, 85, 60000, 1460, true));
	out o;
	KT_ASSERT(next_tcp(&o));
	peer_ack(4500, 85, 60001, o.seq + 1, 16384);
	struct tcpcb *tp = lookup(4500, 85);
	KT_ASSERT(tp != nullptr);
	KT_EXPECT(tp->t_flags & TF_WILL_SACK);
	KT_EXPECT_EQ(tp->snd_scale, 2);
	const uint32_t ack = o.seq + 1;
	seg s;
	s.sport = 4500;
	s.dport = 85;
	s.ack = ack;
	s.flags = TH_ACK;
	s.dlen = 100;
	// Four islands beyond a hole at 60001.
	static const uint32_t islands[4] = {60101u, 60301u, 60501u, 60701u};
	for (uint32_t at : islands) {
		s.seq = at;
		input(s);
	}
	out last;
	bool any = false;
	while (next_tcp(&o)) {
		last = o;
		any = true;
	}
	KT_ASSERT(any);
	KT_EXPECT_EQ(last.ack, 60001u);
	uint32_t b[4][2];
	KT_ASSERT_EQ(sack_blocks(last, b), 3);
	KT_EXPECT_EQ(b[0][0], 60701u);
	KT_EXPECT_EQ(b[0][1], 60801u);
	KT_EXPECT_EQ(b[1][0], 60501u);
	KT_EXPECT_EQ(b[2][0], 60301u);
	// The hole filled; a copy of old data is reported first, as D-SACK.
	s.seq = 60001;
	input(s);
	KT_EXPECT_EQ(tp->rcv_nxt, 60201u);
	IF_PURGE(&sent);
	s.seq = 60001;
	input(s);
	KT_ASSERT(next_tcp(&o));
	KT_ASSERT(sack_blocks(o, b) >= 1);
	KT_EXPECT_EQ(b[0][0], 60001u);
	KT_EXPECT_EQ(b[0][1], 60101u);
	mutex_exit(softnet_lock);
	IF_PURGE(&sent);
	(void)soclose(l);
}

KTEST(tcp_syncache, a_full_cache_evicts_an_old_entry_for_a_new_syn)
{
	boot();
	IF_PURGE(&sent);
	struct socket *l = listener(86);
	mutex_enter(softnet_lock);
	const int limit = tcp_syn_cache_limit;
	const u_long before = syn_cache_count;
	tcp_syn_cache_limit = (int)before + 2;
	const uint64_t over = tcp_stat_get(TCP_STAT_SC_OVERFLOWED);
	KT_EXPECT_STREQ(syn_cache_pool.pr_wchan, "synpl");
	KT_EXPECT_EQ(syn_cache_pool.pr_ipl, IPL_SOFTNET);
	const unsigned long got = syn_cache_pool.pr_nget;
	for (uint16_t p = 4600; p < 4603; p++)
		input(peer_syn(p, 86, 1000u * p, 1460, false));
	KT_EXPECT_EQ(syn_cache_pool.pr_nget, got + 3);
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_SC_OVERFLOWED), over + 1);
	KT_EXPECT_EQ(syn_cache_count, before + 2);
	// A duplicate SYN for a cached entry only resends the SYN|ACK.
	IF_PURGE(&sent);
	const uint64_t dupes = tcp_stat_get(TCP_STAT_SC_DUPESYN);
	input(peer_syn(4602, 86, 1000u * 4602, 1460, false));
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_SC_DUPESYN), dupes + 1);
	KT_EXPECT_EQ(count_tcp(TH_SYN | TH_ACK), 1);
	KT_EXPECT_EQ(syn_cache_count, before + 2);
	tcp_syn_cache_limit = limit;
	mutex_exit(softnet_lock);
	(void)soclose(l);
	// The listener's close takes its entries with it.
	KT_EXPECT_EQ(syn_cache_count, before);
}

// The SYN|ACK goes out through the entry's own route cache, which holds the
// route while the entry waits and passes it to the connection.
KTEST(tcp_syncache, a_pending_entry_holds_its_syn_ack_route_and_the_connection_takes_it)
{
	boot();
	IF_PURGE(&sent);
	struct socket *l = listener(88);
	mutex_enter(softnet_lock);
	struct sockaddr_in d = sin4(PEER);
	struct rtentry *rt = rtalloc1(sintosa(&d), 1);
	KT_ASSERT(rt != nullptr);
	const int refs = rt->rt_refcnt;
	struct sockaddr_in peer = sin4(PEER, 4700), us = sin4(OURS, 88);
	struct syn_cache_head *scp;
	// Each case: SYNs pending, then the references the route holds.
	static const struct { uint16_t port; uint32_t irs; int refs; } syns[] = {
		{4700, 9000, 1}, {4701, 9100, 2},
	};
	out o;
	for (const auto &k : syns) {
		input(peer_syn(k.port, 88, k.irs, 1460, false));
		KT_ASSERT(next_tcp(&o));
		KT_EXPECT_EQ(o.flags, TH_SYN | TH_ACK);
		KT_EXPECT_EQ(rt->rt_refcnt, refs + k.refs);
	}
	struct syn_cache *sc = syn_cache_lookup(sintosa(&peer), sintosa(&us), &scp);
	KT_ASSERT(sc != nullptr);
	KT_EXPECT(rtcache_validate(&sc->sc_route) == rt);
	// A reset ends the second entry and its reference.
	seg r;
	r.sport = 4701;
	r.dport = 88;
	r.flags = TH_RST;
	r.seq = 9101;
	input(r);
	KT_EXPECT_EQ(rt->rt_refcnt, refs + 1);
	// The handshake's ACK: the connection holds the very route.
	seg a;
	a.sport = 4700;
	a.dport = 88;
	a.seq = 9001;
	a.ack = sc->sc_iss + 1;
	a.flags = TH_ACK;
	input(a);
	struct tcpcb *tp = lookup(4700, 88);
	KT_ASSERT(tp != nullptr);
	KT_EXPECT_EQ(tp->t_state, TCPS_ESTABLISHED);
	KT_EXPECT(rtcache_validate(&tp->t_inpcb->inp_route) == rt);
	KT_EXPECT_EQ(rt->rt_refcnt, refs + 1);
	rtfree(rt);
	mutex_exit(softnet_lock);
	(void)soclose(l);
}

KTEST(tcp_input, a_new_syn_beyond_a_time_wait_connection_reaches_the_listener)
{
	boot();
	IF_PURGE(&sent);
	struct socket *l = listener(87);
	mutex_enter(softnet_lock);
	out o;
	struct tcpcb *tp = handshake(4700, 87, 70000, 1460, &o);
	KT_ASSERT(tp != nullptr);
	const uint32_t our = o.seq + 1;
	(void)tcp_usrreq(tp->t_inpcb->inp_socket, USRREQ_SHUTDOWN, nullptr, nullptr, nullptr,
	    curlwp);
	seg s;
	s.sport = 4700;
	s.dport = 87;
	s.seq = 70001;
	s.ack = our + 1;
	s.flags = TH_FIN | TH_ACK;
	input(s);
	KT_EXPECT_EQ(tp->t_state, TCPS_TIME_WAIT);
	IF_PURGE(&sent);
	const uint64_t added = tcp_stat_get(TCP_STAT_SC_ADDED);
	input(peer_syn(4700, 87, 70002 + 1000000, 1460, false));
	KT_EXPECT(lookup(4700, 87) == nullptr);
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_SC_ADDED), added + 1);
	KT_ASSERT(next_tcp(&o));
	KT_EXPECT_EQ(o.flags, TH_SYN | TH_ACK);
	KT_EXPECT_EQ(o.ack, 70002u + 1000000 + 1);
	mutex_exit(softnet_lock);
	IF_PURGE(&sent);
	(void)soclose(l);
}

namespace {

// Writes vtw.enable through its handler, as the sysctl tree would.
int
set_vtw_enable(int v)
{
	struct sysctlnode node;
	memset(&node, 0, sizeof(node));
	node.sysctl_flags = SYSCTL_VERSION | CTLTYPE_INT | CTLFLAG_READWRITE;
	node.sysctl_size = sizeof(int);
	node.sysctl_data = &tcp4_vtw_enable;
	int old = 0;
	size_t oldlen = sizeof(old);
	return sysctl_tcp_vtw_enable(nullptr, 0, &old, &oldlen, &v, sizeof(v), nullptr, nullptr,
	    &node);
}

struct socket *
bound(uint32_t addr, uint16_t port, int opts, int *error)
{
	struct socket *so;
	if (socreate(AF_INET, &so, SOCK_STREAM, 0, curlwp, nullptr) != 0)
		panic("tcp_input_test: socreate");
	so->so_options |= (short)opts;
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_in a = sin4(addr, port);
	memcpy(mtod(nam, void *), &a, sizeof(a));
	nam->m_len = sizeof(a);
	*error = sobind(so, nam, curlwp);
	m_freem(nam);
	return so;
}

} // namespace

namespace {
char console[256];
size_t console_len;
void
console_putc(int c)
{
	if (console_len < sizeof(console) - 1)
		console[console_len++] = (char)c;
}
} // namespace

KTEST(tcp_vtw, closed_time_wait_connections_become_vestiges_that_hold_the_tuple_and_expire)
{
	boot();
	IF_PURGE(&sent);
	// Off by default: no table, no hooks. A table that cannot be had
	// leaves the setting 0.
	KT_EXPECT_EQ(tcp4_vtw_enable, 0);
	KT_EXPECT(tcbtable.inpt_vestige == nullptr);
	const int entries = tcp_vtw_entries;
	tcp_vtw_entries = 1 << 28;
	mutex_enter(softnet_lock);
	console_len = 0;
	void (*const oputc)(int) = v_putc;
	v_putc = console_putc;
	KT_EXPECT_EQ(set_vtw_enable(1), ENOMEM);
	v_putc = oputc;
	console[console_len] = '\0';
	// The console line as the table's set-up words it, without an end.
	static const char head[] = "vtw_control_init: could not allocate ";
	KT_EXPECT_EQ(strncmp(console, head, sizeof(head) - 1), 0);
	KT_EXPECT(console_len > 6 && strcmp(console + console_len - 6, " array") == 0);
	KT_EXPECT_EQ(tcp4_vtw_enable, 0);
	tcp_vtw_entries = entries;
	KT_EXPECT_EQ(set_vtw_enable(1), 0);
	KT_EXPECT_EQ(tcp4_vtw_enable, 1);
	mutex_exit(softnet_lock);

	struct socket *l = listener(89);
	mutex_enter(softnet_lock);
	out o;
	struct tcpcb *tp = handshake(4900, 89, 90000, 1460, &o);
	KT_ASSERT(tp != nullptr);
	const uint32_t our = o.seq + 1;
	const uint32_t msl = tp->t_msl;
	struct socket *so = tp->t_inpcb->inp_socket;
	(void)soqremque(so, 1);
	(void)tcp_usrreq(so, USRREQ_SHUTDOWN, nullptr, nullptr, nullptr, curlwp);
	seg s;
	s.sport = 4900;
	s.dport = 89;
	s.seq = 90001;
	s.ack = our + 1;
	s.flags = TH_ACK;
	input(s);
	KT_EXPECT_EQ(tp->t_state, TCPS_FIN_WAIT_2);
	// The user lets go of the socket.
	so->so_state |= SS_NOFDREF;
	// The peer's FIN: TIME_WAIT, taken over by the table.
	IF_PURGE(&sent);
	s.flags = TH_FIN | TH_ACK;
	input(s);
	KT_EXPECT(lookup(4900, 89) == nullptr);
	KT_EXPECT_EQ(vtw_count_v4(), 1u);
	KT_EXPECT(tcbtable.inpt_vestige != nullptr);
	KT_ASSERT(next_tcp(&o));
	KT_EXPECT_EQ(o.flags, TH_ACK);
	// A retransmitted FIN is acknowledged from the vestige.
	IF_PURGE(&sent);
	input(s);
	KT_ASSERT(next_tcp(&o));
	KT_EXPECT_EQ(o.flags, TH_ACK);
	KT_EXPECT_EQ(o.seq, our + 1);
	KT_EXPECT_EQ(o.ack, 90002u);
	KT_EXPECT_EQ(vtw_count_v4(), 1u);
	// Data after the close: a reset.
	IF_PURGE(&sent);
	seg d = s;
	d.seq = 90002;
	d.flags = TH_ACK;
	d.dlen = 10;
	input(d);
	KT_ASSERT(next_tcp(&o));
	KT_EXPECT_EQ(o.flags, TH_RST);
	// Without an ACK the reset acknowledges the data and nothing more.
	IF_PURGE(&sent);
	d.flags = TH_PUSH;
	input(d);
	KT_ASSERT(next_tcp(&o));
	KT_EXPECT_EQ(o.flags, TH_RST | TH_ACK);
	KT_EXPECT_EQ(o.seq, 0u);
	KT_EXPECT_EQ(o.ack, 90012u);
	mutex_exit(softnet_lock);
	(void)soclose(l);

	// The port: a bind without reuse options fails; with SO_REUSEADDR on
	// the wildcard it binds, and a connect to the same peer fails.
	int error;
	struct socket *b = bound(OURS, 89, 0, &error);
	KT_EXPECT_EQ(error, EADDRINUSE);
	(void)soclose(b);
	b = bound(0, 89, SO_REUSEADDR, &error);
	KT_EXPECT_EQ(error, 0);
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_in a = sin4(PEER, 4900);
	memcpy(mtod(nam, void *), &a, sizeof(a));
	nam->m_len = sizeof(a);
	solock(b);
	KT_EXPECT_EQ(soconnect(b, nam, curlwp), EADDRINUSE);
	sounlock(b);
	a = sin4(PEER, 4901);
	memcpy(mtod(nam, void *), &a, sizeof(a));
	solock(b);
	KT_EXPECT_EQ(soconnect(b, nam, curlwp), 0);
	sounlock(b);
	m_freem(nam);
	mutex_enter(softnet_lock);
	struct tcpcb *btp = lookup(4901, 89);
	KT_ASSERT(btp != nullptr);
	(void)tcp_drop(btp, 0);
	mutex_exit(softnet_lock);
	(void)soclose(b);

	// A reset off the vestige's rcv_nxt (its window is empty) is dropped;
	// one at rcv_nxt removes the vestige.
	struct socket *l2 = listener(90);
	mutex_enter(softnet_lock);
	tp = handshake(4950, 90, 95000, 1460, &o);
	KT_ASSERT(tp != nullptr);
	(void)soqremque(tp->t_inpcb->inp_socket, 1);
	(void)tcp_usrreq(tp->t_inpcb->inp_socket, USRREQ_SHUTDOWN, nullptr, nullptr, nullptr,
	    curlwp);
	tp->t_inpcb->inp_socket->so_state |= SS_NOFDREF;
	seg r;
	r.sport = 4950;
	r.dport = 90;
	r.seq = 95001;
	r.ack = o.seq + 2;
	r.flags = TH_FIN | TH_ACK;
	input(r);
	KT_EXPECT_EQ(vtw_count_v4(), 2u);
	IF_PURGE(&sent);
	r.flags = TH_RST;
	r.seq = 95002 + 5;
	input(r);
	KT_EXPECT_EQ(vtw_count_v4(), 2u);
	r.seq = 95001;
	input(r);
	KT_EXPECT_EQ(vtw_count_v4(), 2u);
	KT_EXPECT_EQ(count_tcp(TH_ACK), 0);
	r.seq = 95002;
	input(r);
	// Deleted out of allocation order: unhashed at once, freed when the
	// older one goes.
	struct vestigial_inpcb vi;
	struct in_addr pa = {htonl(PEER)}, oa = {htonl(OURS)};
	KT_EXPECT(in_pcblookup_connect(&tcbtable, pa, htons(4950), oa, htons(90), &vi) ==
	    nullptr);
	KT_EXPECT_EQ((int)vi.valid, 0);
	KT_EXPECT(in_pcblookup_connect(&tcbtable, pa, htons(4900), oa, htons(89), &vi) ==
	    nullptr);
	KT_EXPECT_EQ((int)vi.valid, 1);
	mutex_exit(softnet_lock);
	(void)soclose(l2);

	// Expiry after 2 MSL of the connection's class (MSL ticks of 500 ms
	// are as many seconds): not a second early; then the tick stops and
	// the hooks go.
	struct timeval now;
	microuptime(&now);
	struct timeval t = now;
	t.tv_sec += (time_t)msl - 1;
	mutex_enter(softnet_lock);
	vtw_age_all(&t);
	KT_EXPECT_EQ(vtw_count_v4(), 2u);
	t.tv_sec += 2;
	vtw_age_all(&t);
	KT_EXPECT_EQ(vtw_count_v4(), 0u);
	// The tuple is free again: the peer's segment finds no one.
	IF_PURGE(&sent);
	input(s);
	KT_ASSERT(next_tcp(&o));
	KT_EXPECT_EQ(o.flags, TH_RST);
	mutex_exit(softnet_lock);
	advance(hz);
	KT_EXPECT(tcbtable.inpt_vestige == nullptr);
	KT_EXPECT_EQ(tcp_vtw_was_enabled, 0);
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(set_vtw_enable(0), 0);
	mutex_exit(softnet_lock);
}

// What a connection learnt of the path goes to the route at its close and
// seeds the next connection's retransmit time.
KTEST(tcp_subr, route_metrics_saved_at_close_and_seeding_the_next_connection)
{
	boot();
	IF_PURGE(&sent);
	struct socket *l = listener(8082);
	mutex_enter(softnet_lock);
	out o;
	struct tcpcb *tp = handshake(4300, 8082, 70000, 1460, &o);
	KT_ASSERT(tp != nullptr);
	struct rtentry *rt = in_pcbrtentry(tp->t_inpcb);
	KT_ASSERT(rt != nullptr);
	struct rt_metrics saved = rt->rt_rmx;
	rt->rt_rmx.rmx_locks = 0;
	rt->rt_rmx.rmx_rtt = 500000;
	rt->rt_rmx.rmx_rttvar = 0;
	// Too little sent: nothing is saved.
	tp->t_srtt = 64;
	tp->t_rttvar = 10;
	const struct socket *so = tp->t_inpcb->inp_socket;
	tp->snd_max = tp->iss + (tcp_seq)(16 * so->so_snd.sb_hiwat);
	(void)tcp_close(tp);
	KT_EXPECT_EQ(rt->rt_rmx.rmx_rtt, 500000u);
	KT_EXPECT_EQ(rt->rt_rmx.rmx_rttvar, 0u);
	// More than sixteen send buffers: averaged in, rttvar taken whole.
	tp = handshake(4301, 8082, 80000, 1460, &o);
	KT_ASSERT(tp != nullptr);
	tp->t_srtt = 64;
	tp->t_rttvar = 10;
	tp->snd_max = tp->iss + (tcp_seq)(16 * tp->t_inpcb->inp_socket->so_snd.sb_hiwat) + 1;
	(void)tcp_close(tp);
	KT_EXPECT_EQ(rt->rt_rmx.rmx_rtt, 750000u);
	KT_EXPECT_EQ(rt->rt_rmx.rmx_rttvar, 312500u);
	// The next connection starts from them; a locked rtt sets the floor.
	rt->rt_rmx.rmx_locks = RTV_RTT;
	rt->rt_rmx.rmx_rtt = 2000000;
	rt->rt_rmx.rmx_rttvar = 0;
	tp = handshake(4302, 8082, 90000, 1460, &o);
	KT_ASSERT(tp != nullptr);
	KT_EXPECT_EQ(tp->t_srtt, 128);
	KT_EXPECT_EQ(tp->t_rttvar, 64);
	KT_EXPECT_EQ(tp->t_rttmin, 4u);
	KT_EXPECT_EQ(tp->t_rxtcur, 12u);
	(void)tcp_close(tp);
	rt->rt_rmx = saved;
	mutex_exit(softnet_lock);
	(void)soclose(l);
}

namespace {

// An ICMP unreachable (code 4: fragmentation needed, with the next-hop
// MTU) from a router, quoting the IP header and the first 8 bytes of one
// of our segments (or datagrams of another protocol) to the peer.
void
icmp_msg(uint8_t type, uint8_t code, uint32_t word, uint32_t from, uint32_t to, uint16_t ourport,
    uint16_t peerport, uint32_t seq, uint8_t proto)
{
	const int len = 20 + 8 + 20 + 8;
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = len;
	m->m_pkthdr.rcvif = ifp0;
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, 0, len);
	p[0] = 0x45;
	put16(p + 2, len);
	p[8] = 64;
	p[9] = IPPROTO_ICMP;
	put32(p + 12, from);
	put32(p + 16, OURS);
	uint8_t *ic = p + 20;
	ic[0] = type;
	ic[1] = code;
	put32(ic + 4, word);
	uint8_t *q = ic + 8;
	q[0] = 0x45;
	put16(q + 2, 1500);
	q[6] = 0x40;
	q[8] = 64;
	q[9] = proto;
	put32(q + 12, OURS);
	put32(q + 16, to);
	put16(q + 20, ourport);
	put16(q + 22, peerport);
	put32(q + 24, seq);
	uint32_t acc = 0;
	for (int i = 0; i < len - 20; i += 2)
		acc += (uint32_t)(ic[i] << 8 | ic[i + 1]);
	while (acc >> 16)
		acc = (acc & 0xffff) + (acc >> 16);
	put16(ic + 2, (uint16_t)~acc);
	const uint16_t sum = (uint16_t)in_cksum(m, 20);
	memcpy(p + 10, &sum, 2);
	ip_input(m);
}

void
icmp_about(uint8_t code, uint16_t mtu, uint16_t ourport, uint16_t peerport, uint32_t seq,
    uint8_t proto = IPPROTO_TCP)
{
	icmp_msg(ICMP_UNREACH, code, mtu, 0x0a0000fe, PEER, ourport, peerport, seq, proto);
}

u_long
route_mtu_to_peer()
{
	struct sockaddr_in d = sin4(PEER);
	struct rtentry *rt = rtalloc1(sintosa(&d), 0);
	if (rt == nullptr)
		return 0;
	const u_long mtu = (rt->rt_flags & RTF_HOST) ? rt->rt_rmx.rmx_mtu : 0;
	rtfree(rt);
	return mtu;
}

} // namespace

// A fragmentation-needed message for a segment in flight: believed at once
// while nothing as large has been acknowledged (the host route learns the
// MTU, the data goes again in smaller segments); after larger segments
// were acknowledged it waits for the retransmit timer, which then applies
// it and does nothing else.
KTEST(tcp_ctlinput, fragmentation_needed_shrinks_segments_at_once_or_on_the_retransmit_timer)
{
	boot();
	IF_PURGE(&sent);
	struct socket *l = listener(8090);
	mutex_enter(softnet_lock);
	out o;
	struct tcpcb *tp = handshake(4700, 8090, 100000, 1460, &o);
	KT_ASSERT(tp != nullptr);
	KT_EXPECT(tp->t_mtudisc != 0);
	const uint32_t una = o.seq + 1;
	KT_EXPECT_EQ(send_bytes(tp, 1460), 0);
	KT_ASSERT(next_tcp(&o));
	KT_EXPECT_EQ(o.dlen, 1460);
	// Outside [snd_una, snd_max]: ignored.
	const uint64_t chg = icmp_stat_get(ICMP_STAT_PMTUCHG);
	icmp_about(4, 1000, 8090, 4700, una + 1461);
	KT_EXPECT(!next_tcp(&o));
	KT_EXPECT_EQ(route_mtu_to_peer(), 0u);
	icmp_about(4, 1000, 8090, 4700, una);
	KT_EXPECT_EQ(icmp_stat_get(ICMP_STAT_PMTUCHG), chg + 1);
	KT_EXPECT_EQ(route_mtu_to_peer(), 1000u);
	KT_EXPECT(!(tp->t_flags & TF_PMTUD_PEND));
	KT_ASSERT(next_tcp(&o));
	KT_EXPECT_EQ(o.seq, una);
	KT_EXPECT_EQ(o.dlen, 960);
	KT_ASSERT(next_tcp(&o));
	KT_EXPECT_EQ(o.seq, una + 960);
	KT_EXPECT_EQ(o.dlen, 500);
	peer_ack(4700, 8090, 100001, una + 1460, 65535);
	KT_EXPECT(tp->t_pmtud_mss_acked >= 960u);
	IF_PURGE(&sent);
	KT_EXPECT_EQ(send_bytes(tp, 960), 0);
	KT_ASSERT(next_tcp(&o));
	KT_EXPECT_EQ(o.dlen, 960);
	const uint32_t s2 = una + 1460;
	// 600 is below what has passed: kept, nothing sent, the route as it was.
	icmp_about(4, 600, 8090, 4700, s2);
	KT_EXPECT(tp->t_flags & TF_PMTUD_PEND);
	KT_EXPECT_EQ(tp->t_pmtud_th_seq, s2);
	KT_EXPECT(!next_tcp(&o));
	KT_EXPECT_EQ(route_mtu_to_peer(), 1000u);
	// The retransmit timer finds the quoted segment unacknowledged.
	const uint64_t rexmt = tcp_stat_get(TCP_STAT_REXMTTIMEO);
	bool resent = false;
	mutex_exit(softnet_lock);
	for (int t = 0; t < 10 * hz && !resent; t++) {
		advance(1);
		resent = next_tcp(&o);
	}
	mutex_enter(softnet_lock);
	KT_ASSERT(resent);
	KT_EXPECT_EQ(o.seq, s2);
	KT_EXPECT_EQ(o.dlen, 560);
	KT_EXPECT_EQ(route_mtu_to_peer(), 600u);
	KT_EXPECT(!(tp->t_flags & TF_PMTUD_PEND));
	KT_EXPECT_EQ(tp->t_rxtshift, 0);
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_REXMTTIMEO), rexmt);
	KT_EXPECT(tcp_timer_isarmed(tp, TCPT_REXMT));
	(void)tcp_close(tp);
	struct sockaddr_in d = sin4(PEER);
	struct rtentry *rt = rtalloc1(sintosa(&d), 0);
	if (rt != nullptr) {
		rt->rt_rmx.rmx_mtu = 0;
		rtfree(rt);
	}
	mutex_exit(softnet_lock);
	(void)soclose(l);
}

// A host unreachable quoting our SYN|ACK marks the half-open entry; one
// after three retransmissions removes it.
KTEST(tcp_syncache, an_unreachable_peer_marks_then_removes_its_entry)
{
	boot();
	IF_PURGE(&sent);
	struct socket *l = listener(8091);
	mutex_enter(softnet_lock);
	const u_long before = syn_cache_count;
	input(peer_syn(4800, 8091, 7000, 1460, false));
	out o;
	KT_ASSERT(next_tcp(&o));
	KT_EXPECT_EQ(o.flags, TH_SYN | TH_ACK);
	const uint32_t iss = o.seq;
	KT_EXPECT_EQ(syn_cache_count, before + 1);
	const uint64_t unreach = tcp_stat_get(TCP_STAT_SC_UNREACH);
	// Another sequence number is someone else's segment.
	icmp_about(1, 0, 8091, 4800, iss + 1);
	icmp_about(1, 0, 8091, 4800, iss);
	KT_EXPECT_EQ(syn_cache_count, before + 1);
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_SC_UNREACH), unreach);
	int resent = 0;
	mutex_exit(softnet_lock);
	for (int t = 0; t < 30 * hz && resent < 3; t++) {
		advance(1);
		resent += count_tcp(TH_SYN | TH_ACK);
	}
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(resent, 3);
	icmp_about(1, 0, 8091, 4800, iss);
	KT_EXPECT_EQ(syn_cache_count, before);
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_SC_UNREACH), unreach + 1);
	mutex_exit(softnet_lock);
	(void)soclose(l);
}

namespace {

struct socket *
raw_connected(int proto)
{
	struct socket *so;
	if (socreate(AF_INET, &so, SOCK_RAW, proto, curlwp, nullptr) != 0)
		panic("tcp_input_test: socreate raw");
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_in a = sin4(PEER);
	memcpy(mtod(nam, void *), &a, sizeof(a));
	nam->m_len = sizeof(a);
	solock(so);
	KT_EXPECT_EQ(soconnect(so, nam, curlwp), 0);
	sounlock(so);
	m_freem(nam);
	return so;
}

int raw_notified;
void
raw_count(struct inpcb *, int)
{
	raw_notified++;
}

} // namespace

// A port unreachable quoting a datagram of protocol 1 reaches the raw
// socket of that protocol connected to the peer, not the one of protocol
// 200 connected to the same peer.
KTEST(rip_ctlinput, an_unreachable_reaches_only_the_raw_socket_of_the_quoted_protocol)
{
	boot();
	struct socket *icmp = raw_connected(IPPROTO_ICMP);
	struct socket *other = raw_connected(200);
	mutex_enter(softnet_lock);
	icmp_about(ICMP_UNREACH_PORT, 0, 0, 0, 0, IPPROTO_ICMP);
	mutex_exit(softnet_lock);
	KT_EXPECT_EQ(icmp->so_error, ECONNREFUSED);
	KT_EXPECT_EQ(other->so_error, 0);
	KT_EXPECT_EQ(sosend(icmp, nullptr, nullptr, data_mbuf(8), nullptr, 0, curlwp), ECONNREFUSED);
	KT_EXPECT_EQ(sosend(other, nullptr, nullptr, data_mbuf(8), nullptr, 0, curlwp), 0);
	struct in_addr peer = {htonl(PEER)}, ours = {htonl(OURS)}, elsewhere = {htonl(0x0a000003)};
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(rip_pcbnotify(&rawcbtable, peer, ours, IPPROTO_ICMP, ECONNREFUSED, raw_count), 1);
	KT_EXPECT_EQ(raw_notified, 1);
	KT_EXPECT_EQ(rip_pcbnotify(&rawcbtable, peer, ours, 200, ECONNREFUSED, raw_count), 1);
	KT_EXPECT_EQ(rip_pcbnotify(&rawcbtable, peer, ours, 6, ECONNREFUSED, raw_count), 0);
	KT_EXPECT_EQ(rip_pcbnotify(&rawcbtable, elsewhere, ours, IPPROTO_ICMP, ECONNREFUSED, raw_count), 0);
	mutex_exit(softnet_lock);
	soclose(icmp);
	soclose(other);
	IF_PURGE(&sent);
}

namespace {

// One routing message as a listener reads it: the header and the
// addresses that follow (each padded to 8 bytes).
struct rt_seen {
	struct rt_msghdr h;
	uint8_t addrs[128];
};

// The losing messages queued for the routing socket rs, delivered now.
int
losing_msgs(struct socket *rs, rt_seen *last)
{
	route_intr(nullptr);
	int n = 0;
	for (struct mbuf *rec = rs->so_rcv.sb_mb; rec != nullptr; rec = rec->m_nextpkt) {
		struct mbuf *m = rec;
		while (m != nullptr && m->m_type != MT_DATA && m->m_type != MT_HEADER)
			m = m->m_next;
		if (m == nullptr)
			continue;
		rt_seen r;
		memset(&r, 0, sizeof(r));
		int len = 0;
		for (struct mbuf *c = m; c != nullptr; c = c->m_next)
			len += c->m_len;
		len = len < (int)sizeof(r) ? len : (int)sizeof(r);
		m_copydata(m, 0, len, &r);
		if (r.h.rtm_type == RTM_LOSING) {
			n++;
			*last = r;
		}
	}
	sbflush(&rs->so_rcv);
	return n;
}

uint32_t
sa_addr4(const uint8_t *sa)
{
	return get32(sa + 4);
}

} // namespace

// Every segment of a connection lost: from the fourth retransmission on
// the route is reported losing; a route a redirect made is deleted, a
// static one kept. The listener sees the route's destination, gateway and
// netmask.
KTEST(tcp_timer, retransmissions_report_the_route_losing_and_delete_a_dynamic_one)
{
	boot();
	struct socket *rs;
	KT_ASSERT_EQ(socreate(PF_ROUTE, &rs, SOCK_RAW, 0, curlwp, nullptr), 0);
	const struct {
		uint32_t dst, mask, peer;
		int flags;
		bool kept;
	} cases[] = {
		{0x0a090000, 0xffff0000, 0x0a090005, RTF_GATEWAY | RTF_STATIC, true},
		{0x0a080007, 0, 0x0a080007, RTF_GATEWAY | RTF_HOST | RTF_DYNAMIC, false},
	};
	uint16_t port = 2100;
	for (const auto &c : cases) {
		struct sockaddr_in dst = sin4(c.dst), gw = sin4(PEER), mask = sin4(c.mask);
		mutex_enter(softnet_lock);
		KT_ASSERT_EQ(rtrequest(RTM_ADD, sintosa(&dst), sintosa(&gw),
		    c.mask != 0 ? sintosa(&mask) : nullptr, c.flags, nullptr), 0);
		mutex_exit(softnet_lock);
		struct socket *l = listener(port);
		mutex_enter(softnet_lock);
		IF_PURGE(&sent);
		seg syn = peer_syn(5000, port, 1000, 1460, false);
		syn.src = c.peer;
		input(syn);
		out synack;
		KT_ASSERT(next_tcp(&synack));
		seg a;
		a.src = c.peer;
		a.sport = 5000;
		a.dport = port;
		a.seq = 1001;
		a.ack = synack.seq + 1;
		a.flags = TH_ACK;
		input(a);
		struct in_addr pa = {htonl(c.peer)}, oa = {htonl(OURS)};
		struct inpcb *inp = in_pcblookup_connect(&tcbtable, pa, htons(5000), oa, htons(port));
		KT_ASSERT(inp != nullptr);
		auto *tp = (struct tcpcb *)inp->inp_ppcb;
		KT_EXPECT_EQ(send_bytes(tp, 100), 0);
		mutex_exit(softnet_lock);
		rt_seen seen;
		losing_msgs(rs, &seen);
		int before = 0;
		for (int t = 0; t < 200 * hz && tp->t_rxtshift < TCP_MAXRXTSHIFT / 4 + 1; t++) {
			advance(1);
			if (tp->t_rxtshift <= TCP_MAXRXTSHIFT / 4)
				before += losing_msgs(rs, &seen);
		}
		KT_EXPECT_EQ(tp->t_rxtshift, TCP_MAXRXTSHIFT / 4 + 1);
		// Past a quarter of the back-offs the estimate starts over.
		KT_EXPECT_EQ(tp->t_srtt, 0);
		KT_EXPECT_EQ(before, 0);
		KT_EXPECT_EQ(losing_msgs(rs, &seen), 1);
		mutex_enter(softnet_lock);
		const int want = RTA_DST | RTA_GATEWAY | (c.mask != 0 ? RTA_NETMASK : 0);
		KT_EXPECT_EQ(seen.h.rtm_addrs, want);
		KT_EXPECT_EQ(sa_addr4(seen.addrs), c.dst);
		KT_EXPECT_EQ(sa_addr4(seen.addrs + 16), PEER);
		if (c.mask != 0)
			KT_EXPECT_EQ(sa_addr4(seen.addrs + 32) & 0xffff0000, c.mask);
		struct rtentry *rt = rtalloc1(sintosa(&dst), 0);
		KT_EXPECT_EQ(rt != nullptr && (rt->rt_flags & RTF_GATEWAY) != 0, c.kept);
		if (rt != nullptr)
			rtfree(rt);
		tcp_drop(tp, ETIMEDOUT);
		mutex_exit(softnet_lock);
		soclose(l);
		port++;
	}
	soclose(rs);
	IF_PURGE(&sent);
}

// A peer behind a gateway that loses every full-sized segment: after the
// third timeout path-MTU discovery is given up and the segments shrink to
// the default size.
KTEST(tcp_timer, a_black_hole_drops_a_remote_peer_to_the_default_segment_size)
{
	boot();
	struct sockaddr_in dst = sin4(0xc0a80700), gw = sin4(PEER), mask = sin4(0xffffff00);
	mutex_enter(softnet_lock);
	KT_ASSERT_EQ(rtrequest(RTM_ADD, sintosa(&dst), sintosa(&gw), sintosa(&mask),
	    RTF_GATEWAY | RTF_STATIC, nullptr), 0);
	mutex_exit(softnet_lock);
	struct socket *l = listener(2200);
	mutex_enter(softnet_lock);
	IF_PURGE(&sent);
	const uint32_t remote = 0xc0a80705;
	seg syn = peer_syn(5100, 2200, 3000, 1460, false);
	syn.src = remote;
	input(syn);
	out o;
	KT_ASSERT(next_tcp(&o));
	seg a;
	a.src = remote;
	a.sport = 5100;
	a.dport = 2200;
	a.seq = 3001;
	a.ack = o.seq + 1;
	a.flags = TH_ACK;
	input(a);
	const uint32_t una = o.seq + 1;
	struct in_addr pa = {htonl(remote)}, oa = {htonl(OURS)};
	struct inpcb *inp = in_pcblookup_connect(&tcbtable, pa, htons(5100), oa, htons(2200));
	KT_ASSERT(inp != nullptr);
	auto *tp = (struct tcpcb *)inp->inp_ppcb;
	KT_EXPECT(tp->t_mtudisc != 0);
	KT_EXPECT_EQ(send_bytes(tp, 3000), 0);
	KT_ASSERT(next_tcp(&o));
	KT_EXPECT_EQ(o.dlen, 1460);
	IF_PURGE(&sent);
	const uint64_t holes = tcp_stat_get(TCP_STAT_PMTUBLACKHOLE);
	int first[5] = {};
	mutex_exit(softnet_lock);
	for (int t = 0; t < 200 * hz && tp->t_rxtshift < 4; t++) {
		advance(1);
		mutex_enter(softnet_lock);
		while (next_tcp(&o))
			if (o.seq == una && first[tp->t_rxtshift] == 0)
				first[tp->t_rxtshift] = o.dlen;
		mutex_exit(softnet_lock);
	}
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(first[1], 1460);
	KT_EXPECT_EQ(first[2], 1460);
	KT_EXPECT_EQ(first[3], 536);
	KT_EXPECT_EQ(tp->t_mtudisc, 0);
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_PMTUBLACKHOLE), holes + 1);
	tcp_drop(tp, ETIMEDOUT);
	KT_EXPECT_EQ(rtrequest(RTM_DELETE, sintosa(&dst), sintosa(&gw), sintosa(&mask), 0,
	    nullptr), 0);
	mutex_exit(softnet_lock);
	soclose(l);
	IF_PURGE(&sent);
}

namespace {

// The destination link address of the next packet of the protocol sent.
bool
next_to(uint8_t *mac, uint8_t proto = IPPROTO_TCP)
{
	struct mbuf *m;
	while ((m = IF_DEQUEUE(&sent)) != nullptr) {
		uint8_t f[14 + 20];
		const bool tcp = m->m_pkthdr.len >= (int)sizeof(f) &&
		    (m_copydata(m, 0, sizeof(f), f), f[12] == 0x08 && f[13] == 0x00 &&
		    f[14 + 9] == proto);
		m_freem(m);
		if (tcp) {
			memcpy(mac, f, 6);
			return true;
		}
	}
	return false;
}

} // namespace

// A host redirect from the gateway a connection uses: the connection
// and a UDP socket connected to the same host drop their cached routes
// and their next packets go to the new gateway.
KTEST(tcp_ctlinput, a_host_redirect_sends_the_next_packets_through_the_new_gateway)
{
	boot();
	const uint32_t FAR = 0x0a070005, NEWGW = 0x0a000003;
	const uint8_t newgw_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x03};
	arp_from(NEWGW, newgw_mac);
	mutex_enter(softnet_lock);
	struct sockaddr_in dst = sin4(0x0a070000), gw = sin4(PEER), mask = sin4(0xffff0000);
	KT_ASSERT_EQ(rtrequest(RTM_ADD, sintosa(&dst), sintosa(&gw), sintosa(&mask),
	    RTF_GATEWAY | RTF_STATIC, nullptr), 0);
	mutex_exit(softnet_lock);
	struct socket *l = listener(2300);
	struct socket *u;
	KT_ASSERT_EQ(socreate(AF_INET, &u, SOCK_DGRAM, 0, curlwp, nullptr), 0);
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_in fs = sin4(FAR, 6000);
	memcpy(mtod(nam, void *), &fs, sizeof(fs));
	nam->m_len = sizeof(fs);
	solock(u);
	KT_EXPECT_EQ(soconnect(u, nam, curlwp), 0);
	sounlock(u);
	m_freem(nam);
	uint8_t mac[6];
	KT_EXPECT_EQ(sosend(u, nullptr, nullptr, data_mbuf(8), nullptr, 0, curlwp), 0);
	KT_ASSERT(next_to(mac, IPPROTO_UDP));
	KT_EXPECT_EQ(memcmp(mac, peer_mac, 6), 0);
	mutex_enter(softnet_lock);
	seg syn = peer_syn(5000, 2300, 1000, 1460, false);
	syn.src = FAR;
	input(syn);
	out synack;
	KT_ASSERT(next_tcp(&synack));
	seg a;
	a.src = FAR;
	a.sport = 5000;
	a.dport = 2300;
	a.seq = 1001;
	a.ack = synack.seq + 1;
	a.flags = TH_ACK;
	input(a);
	struct in_addr fa = {htonl(FAR)}, oa = {htonl(OURS)};
	struct inpcb *inp = in_pcblookup_connect(&tcbtable, fa, htons(5000), oa, htons(2300));
	KT_ASSERT(inp != nullptr);
	auto *tp = (struct tcpcb *)inp->inp_ppcb;
	KT_EXPECT_EQ(send_bytes(tp, 10), 0);
	KT_ASSERT(next_to(mac));
	KT_EXPECT_EQ(memcmp(mac, peer_mac, 6), 0);
	a.ack = synack.seq + 11;
	input(a);
	icmp_msg(ICMP_REDIRECT, ICMP_REDIRECT_HOST, NEWGW, PEER, FAR, 2300, 5000, synack.seq + 1,
	    IPPROTO_TCP);
	// The connection let its cached route go rather than keep it until
	// the table's next change tells it.
	KT_EXPECT(inp->inp_route._ro_rt == nullptr);
	KT_EXPECT(sotoinpcb(u)->inp_route._ro_rt == nullptr);
	KT_EXPECT_EQ(send_bytes(tp, 10), 0);
	KT_ASSERT(next_to(mac));
	KT_EXPECT_EQ(memcmp(mac, newgw_mac, 6), 0);
	tcp_drop(tp, ECONNABORTED);
	mutex_exit(softnet_lock);
	KT_EXPECT_EQ(sosend(u, nullptr, nullptr, data_mbuf(8), nullptr, 0, curlwp), 0);
	KT_ASSERT(next_to(mac, IPPROTO_UDP));
	KT_EXPECT_EQ(memcmp(mac, newgw_mac, 6), 0);
	soclose(u);
	soclose(l);
	IF_PURGE(&sent);
}

// The header's data offset at its bounds and a wrong checksum on a live
// connection: a header of five words and one that ends exactly at the end
// of the segment are taken; four words, one word past the segment and a
// wrong sum are dropped, counted, not acknowledged and change nothing.
KTEST(tcp_input, data_offset_bounds_and_a_wrong_checksum_on_a_live_connection)
{
	boot();
	IF_PURGE(&sent);
	struct socket *l = listener(83);
	mutex_enter(softnet_lock);
	out o;
	struct tcpcb *tp = handshake(4400, 83, 50000, 1460, &o);
	KT_ASSERT(tp != nullptr);
	const uint32_t our = o.seq + 1;
	struct socket *so = tp->t_inpcb->inp_socket;
	enum { TAKEN, BADOFF, BADSUM };
	static const struct {
		const char *what;
		int off_words, optlen, dlen;
		bool bad_sum;
		uint16_t win;
		int want;
	} cases[] = {
		{"five words and data", 5, 0, 10, false, 65535, TAKEN},
		{"four words", 4, 0, 10, false, 20000, BADOFF},
		{"one word past the segment", 8, 0, 8, false, 20000, BADOFF},
		{"header to the end of the segment", 7, 8, 0, false, 40000, TAKEN},
		{"data taken as header to the end", 7, 0, 8, false, 50000, TAKEN},
		{"checksum one off", 5, 0, 10, true, 60000, BADSUM},
		{"options and data", 7, 8, 3, false, 60000, TAKEN},
	};
	for (const auto &k : cases) {
		const bool failed = ktest_failed();
		IF_PURGE(&sent);
		seg s;
		s.sport = 4400;
		s.dport = 83;
		s.seq = tp->rcv_nxt;
		s.ack = our;
		s.flags = TH_ACK;
		s.win = k.win;
		s.off_words = k.off_words;
		memset(s.opt, TCPOPT_NOP, (size_t)k.optlen);
		s.optlen = k.optlen;
		s.dlen = k.dlen;
		s.bad_sum = k.bad_sum;
		const uint64_t badoff = tcp_stat_get(TCP_STAT_RCVBADOFF);
		const uint64_t badsum = tcp_stat_get(TCP_STAT_RCVBADSUM);
		const uint32_t nxt = tp->rcv_nxt;
		const u_long cc = so->so_rcv.sb_cc;
		const u_long wnd = tp->snd_wnd;
		input(s);
		KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_RCVBADOFF) - badoff, k.want == BADOFF ? 1u : 0u);
		KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_RCVBADSUM) - badsum, k.want == BADSUM ? 1u : 0u);
		// Bytes inside the header are options, never data.
		const int data = k.want != TAKEN ? 0 : k.dlen - (k.off_words * 4 - 20 - k.optlen);
		KT_EXPECT_EQ(tp->rcv_nxt - nxt, (uint32_t)data);
		KT_EXPECT_EQ(so->so_rcv.sb_cc - cc, (u_long)data);
		KT_EXPECT_EQ(tp->snd_wnd, k.want == TAKEN ? (u_long)k.win : wnd);
		if (k.want != TAKEN)
			KT_EXPECT_EQ(sent.ifq_len, 0);
		if (!failed && ktest_failed())
			ktest_fail(__FILE__, __LINE__, k.what);
	}
	IF_PURGE(&sent);
	mutex_exit(softnet_lock);
	(void)soclose(l);
}

// Data never acknowledged on a connection without a round-trip sample:
// retransmitted 6 s after it went, then at doubling intervals up to the
// 64 s ceiling, twelve times in all, each exactly on its tick (not
// before, not later); the connection drops 64 s after the twelfth.
KTEST(tcp_timer, data_retransmissions_back_off_to_the_ceiling_then_the_connection_drops)
{
	boot();
	IF_PURGE(&sent);
	struct socket *l = listener(84);
	mutex_enter(softnet_lock);
	out o;
	struct tcpcb *tp = handshake(4500, 84, 60000, 1460, &o);
	KT_ASSERT(tp != nullptr);
	struct socket *so = tp->t_inpcb->inp_socket;
	KT_EXPECT_EQ(send_bytes(tp, 100), 0);
	KT_ASSERT(next_tcp(&o));
	KT_EXPECT_EQ(o.dlen, 100);
	const uint32_t seq = o.seq;
	IF_PURGE(&sent);
	mutex_exit(softnet_lock);
	static const int want_s[] = {6, 18, 42, 90, 154, 218, 282, 346, 410, 474, 538, 602};
	int at[16], n = 0, dropped_at = -1;
	for (int t = 1; t <= 700 * hz && dropped_at < 0; t++) {
		advance(1);
		out r;
		while (next_tcp(&r)) {
			if (r.dlen == 100 && r.seq == seq && n < 16)
				at[n++] = t;
		}
		if (lookup(4500, 84) == nullptr)
			dropped_at = t;
	}
	KT_EXPECT_EQ(n, 12);
	for (int i = 0; i < 12 && i < n; i++)
		if (at[i] != want_s[i] * hz)
			ktest_fail_values(__FILE__, __LINE__, "retransmission at", at[i], want_s[i] * hz);
	KT_EXPECT_EQ(dropped_at, 666 * hz);
	KT_EXPECT_EQ(so->so_error, ETIMEDOUT);
	(void)soclose(l);
}

// The initial window by the segment size: four segments, at most the
// larger of two segments and 4380 bytes, unless a fixed count of segments
// is set.
KTEST(tcp_congctl, the_initial_window_by_segment_size)
{
	struct tcpcb tp;
	memset(&tp, 0, sizeof(tp));
	const int saved = tcp_init_win;
	tcp_init_win = 0;
	const struct {
		int mss;
		u_long window;
	} cases[] = {
		{536, 2144}, {1094, 4376}, {1095, 4380}, {1096, 4380}, {1460, 4380}, {2189, 4380},
		{2190, 4380}, {2191, 4382}, {9000, 18000},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(tcp_initial_window(&tp, c.mss), c.window);
	tcp_init_win = 3;
	KT_EXPECT_EQ(tcp_initial_window(&tp, 1460), 4380ul);
	tcp_init_win = saved;
}

// The tunables keep their numbers under net.inet.tcp, the numbers
// programs name them by.
KTEST(tcp_subr, tunables_keep_their_numbers)
{
	boot();
	const struct {
		const char *name;
		int num;
	} nodes[] = {
		{"rfc1323", 1}, {"sendspace", 2}, {"recvspace", 3}, {"syn_cache_limit", 5},
		{"syn_bucket_limit", 6}, {"init_win", 8}, {"mss_ifmtu", 9}, {"win_scale", 11},
		{"timestamps", 12}, {"compat_42", 13}, {"cwm", 14}, {"cwm_burstsize", 15},
		{"ack_on_push", 16}, {"log_refused", 22}, {"rstppslimit", 24}, {"delack_ticks", 25},
		{"init_win_local", 26}, {"do_loopback_cksum", 29}, {"msl", 34}, {"mssdflt", 4},
		{"keepidle", 17}, {"keepintvl", 18}, {"keepcnt", 19}, {"slowhz", 20}, {"ident", 27},
		{"stats", 30}, {"drop", 33},
	};
	for (const auto &n : nodes) {
		const int mib[4] = {CTL_NET, AF_INET, IPPROTO_TCP, n.num};
		const struct sysctlnode *rnode = nullptr;
		KT_EXPECT_EQ(sysctl_locate(nullptr, mib, 4, &rnode, nullptr), 0);
		KT_ASSERT(rnode != nullptr);
		KT_EXPECT_STREQ(rnode->sysctl_name, n.name);
	}
}

// The keepalive times refuse 0 where a timer would spin, the count and
// the first wait take it; the slow tick rate reads as its value; an
// identity request is taken only whole and for the tree's own family.
KTEST(tcp_subr, keepalive_nodes_slow_ticks_and_identity_requests)
{
	boot();
	auto call = [](int num, void *oldp, size_t *oldlen, const void *newp, size_t newlen) {
		int mib[4] = {CTL_NET, AF_INET, IPPROTO_TCP, num};
		sysctl_lock(true);
		const int error = sysctl_dispatch(mib, 4, oldp, oldlen, newp, newlen, mib, nullptr,
		    nullptr);
		sysctl_unlock();
		return error;
	};
	const struct {
		int num;
		u_int *var;
		u_int v;
		int error;
	} cases[] = {
	    {17, &tcp_keepidle, 0, EINVAL}, {17, &tcp_keepidle, 1, 0},
	    {18, &tcp_keepintvl, 0, EINVAL}, {18, &tcp_keepintvl, 1, 0},
	    {19, &tcp_keepcnt, 0, 0},        {19, &tcp_keepcnt, 1, 0},
	};
	for (const auto &c : cases) {
		const u_int saved = *c.var;
		u_int old = 0, v = c.v;
		size_t oldlen = sizeof(old);
		KT_EXPECT_EQ(call(c.num, &old, &oldlen, &v, sizeof(v)), c.error);
		KT_EXPECT_EQ(old, saved);
		KT_EXPECT_EQ(*c.var, c.error == 0 ? c.v : saved);
		*c.var = saved;
	}
	int hz_now = -1;
	size_t len = sizeof(hz_now);
	KT_EXPECT_EQ(call(20, &hz_now, &len, nullptr, 0), 0);
	KT_EXPECT_EQ(hz_now, PR_SLOWHZ);
	// An identity request: two addresses of 128 bytes each.
	uint8_t req[256] = {};
	auto *a = (struct sockaddr_in *)req, *b = (struct sockaddr_in *)(req + 128);
	a->sin_len = b->sin_len = sizeof(*a);
	a->sin_family = AF_INET;
	b->sin_family = AF_INET6;
	uid_t uid;
	len = sizeof(uid);
	KT_EXPECT_EQ(call(27, &uid, &len, req, sizeof(req)), EINVAL);
	b->sin_family = AF_INET;
	a->sin_family = AF_INET6;
	len = sizeof(uid);
	KT_EXPECT_EQ(call(27, &uid, &len, req, sizeof(req)), EINVAL);
	a->sin_family = AF_INET;
	len = sizeof(uid);
	KT_EXPECT_EQ(call(27, &uid, &len, req, sizeof(req) - 1), EINVAL);
	len = sizeof(uid);
	KT_EXPECT_EQ(call(27, &uid, &len, req, sizeof(req)), ESRCH);
}

// The datagram tunables by their numbers, each read and written whole;
// the buffer sizes start at their defaults.
KTEST(udp, tunables_by_number_read_and_written_whole)
{
	boot();
	auto call = [](int num, int *old, int v) {
		int mib[4] = {CTL_NET, AF_INET, IPPROTO_UDP, num};
		size_t oldlen = sizeof(*old);
		sysctl_lock(true);
		const int error = sysctl_dispatch(mib, 4, old, &oldlen, &v, sizeof(v), mib, nullptr,
		    nullptr);
		sysctl_unlock();
		KT_EXPECT_EQ(oldlen, sizeof(int));
		return error;
	};
	const struct {
		int num;
		const int *var;
		int dflt;
	} nodes[] = {
	    {1, &udpcksum, 1},
	    {2, nullptr, 9216},
	    {3, nullptr, 40 * (1024 + 16)},
	    {4, &udp_do_loopback_cksum, -1},
	};
	for (const auto &n : nodes) {
		int old = -1, now = -1;
		KT_EXPECT_EQ(call(n.num, &old, 0x12345), 0);
		if (n.var != nullptr)
			KT_EXPECT_EQ(*n.var, 0x12345);
		if (n.dflt >= 0)
			KT_EXPECT_EQ(old, n.dflt);
		KT_EXPECT_EQ(call(n.num, &now, old), 0);
		KT_EXPECT_EQ(now, 0x12345);
	}
}

// The timers' defaults by value, in slow ticks, and the backoff table:
// doubling to 64 and held there, its sum what a persist gives up after.
KTEST(tcp_timer, defaults_and_the_backoff_table_by_value)
{
	boot();
	KT_EXPECT_EQ(tcp_keepinit, 75u * PR_SLOWHZ);
	KT_EXPECT_EQ(tcp_keepidle, 2u * 60 * 60 * PR_SLOWHZ);
	KT_EXPECT_EQ(tcp_keepintvl, 75u * PR_SLOWHZ);
	KT_EXPECT_EQ(tcp_keepcnt, 8u);
	KT_EXPECT_EQ(tcp_maxpersistidle, 2u * 60 * 60 * PR_SLOWHZ);
	KT_EXPECT_EQ(tcp_delack_ticks, hz / 5);
	KT_EXPECT_EQ(TCP_MAXRXTSHIFT, 12);
	int sum = 0;
	for (int i = 0; i <= TCP_MAXRXTSHIFT; i++) {
		KT_EXPECT_EQ(tcp_backoff[i], i < 6 ? 1 << i : 64);
		sum += tcp_backoff[i];
	}
	KT_EXPECT_EQ(tcp_totbackoff, sum);
	KT_EXPECT_EQ(sum, 511);
}

// A closed port answers a segment with neither SYN nor ACK by acknowledging
// just its data; urgent data stays in the stream when the socket asks for
// it inline and is taken out of it otherwise.
KTEST(tcp_input, a_reset_acknowledges_plain_data_and_urgent_data_inline_or_out_of_band)
{
	boot();
	IF_PURGE(&sent);
	mutex_enter(softnet_lock);
	seg d;
	d.sport = 4003;
	d.dport = 6997;
	d.seq = 5000;
	d.flags = TH_PUSH;
	d.dlen = 10;
	input(d);
	out o;
	KT_ASSERT(next_tcp(&o));
	KT_EXPECT_EQ(o.flags, TH_RST | TH_ACK);
	KT_EXPECT_EQ(o.seq, 0u);
	KT_EXPECT_EQ(o.ack, 5010u);
	mutex_exit(softnet_lock);

	struct socket *l = listener(82);
	static const struct { bool inline_oob; u_long cc; } cases[] = {{true, 10}, {false, 9}};
	uint16_t port = 4210;
	for (const auto &c : cases) {
		mutex_enter(softnet_lock);
		struct tcpcb *tp = handshake(port, 82, 20000, 1460, &o);
		KT_ASSERT(tp != nullptr);
		struct socket *so = tp->t_inpcb->inp_socket;
		if (c.inline_oob)
			so->so_options |= SO_OOBINLINE;
		seg u;
		u.sport = port;
		u.dport = 82;
		u.seq = 20001;
		u.ack = o.seq + 1;
		u.flags = TH_ACK | TH_URG | TH_PUSH;
		u.dlen = 10;
		u.urp = 5;
		input(u);
		KT_EXPECT_EQ(so->so_rcv.sb_cc, c.cc);
		KT_EXPECT_EQ(tp->rcv_nxt, 20011u);
		(void)tcp_drop(tp, 0);
		mutex_exit(softnet_lock);
		port++;
	}
	IF_PURGE(&sent);
	(void)soclose(l);
}

// The persist timer waits at least five seconds (ten slow ticks) even when
// the retransmit estimate is shorter.
KTEST(tcp_timer, the_persist_interval_is_at_least_ten_slow_ticks)
{
	boot();
	IF_PURGE(&sent);
	struct socket *l = listener(86);
	mutex_enter(softnet_lock);
	out o;
	struct tcpcb *tp = handshake(4420, 86, 71000, 1460, &o);
	KT_ASSERT(tp != nullptr);
	KT_EXPECT_EQ(send_bytes(tp, 100), 0);
	KT_ASSERT(next_tcp(&o));
	const uint32_t una = o.seq + 100;
	peer_ack(4420, 86, 71001, una, 0);
	KT_EXPECT_EQ(send_bytes(tp, 300), 0);
	KT_ASSERT(tcp_timer_isarmed(tp, TCPT_PERSIST));
	// An estimate of nine slow ticks, raised to ten.
	callout_stop(&tp->t_timer[TCPT_PERSIST]);
	tp->t_srtt = 0;
	tp->t_rttvar = 9 << 3;
	tp->t_rttmin = 1;
	tp->t_rxtshift = 0;
	tcp_setpersist(tp);
	IF_PURGE(&sent);
	const int slow = hz / PR_SLOWHZ;
	int first = -1;
	mutex_exit(softnet_lock);
	for (int t = 1; t <= 12 * slow && first < 0; t++) {
		advance(1);
		mutex_enter(softnet_lock);
		while (next_tcp(&o))
			if (o.dlen == 1 && o.seq == una && first < 0)
				first = t;
		mutex_exit(softnet_lock);
	}
	KT_EXPECT_GT(first, 9 * slow);
	KT_EXPECT_LE(first, 10 * slow + 1);
	mutex_enter(softnet_lock);
	(void)tcp_drop(tp, 0);
	mutex_exit(softnet_lock);
	IF_PURGE(&sent);
	(void)soclose(l);
}

// The window shift offered in a SYN|ACK grows with the largest buffer
// allowed up to fourteen and no further.
extern int sb_max;

KTEST(tcp_syncache, the_offered_window_shift_stops_at_fourteen)
{
	boot();
	struct socket *l = listener(87);
	const int saved = sb_max;
	static const struct { int max; int shift; } cases[] = {
		{262144, 3}, {TCP_MAXWIN << 13, 13}, {(TCP_MAXWIN << 13) + 1, 14}, {0x7fffffff, 14},
	};
	uint16_t port = 4430;
	for (const auto &c : cases) {
		sb_max = c.max;
		IF_PURGE(&sent);
		mutex_enter(softnet_lock);
		input(peer_syn(port, 87, 72000, 1460, true));
		out o;
		KT_ASSERT(next_tcp(&o));
		mutex_exit(softnet_lock);
		KT_EXPECT_EQ(o.flags, TH_SYN | TH_ACK);
		int shift = -1;
		for (int i = 0; i < o.optlen;) {
			if (o.opt[i] == TCPOPT_EOL)
				break;
			if (o.opt[i] == TCPOPT_NOP) {
				i++;
				continue;
			}
			if (o.opt[i] == TCPOPT_WINDOW && i + 2 < o.optlen)
				shift = o.opt[i + 2];
			if (i + 1 >= o.optlen || o.opt[i + 1] < 2)
				break;
			i += o.opt[i + 1];
		}
		KT_EXPECT_EQ(shift, c.shift);
		if (shift != c.shift)
			ktest_fail_values(__FILE__, __LINE__, "buffer limit", (long)c.max, c.shift);
		port++;
	}
	sb_max = saved;
	IF_PURGE(&sent);
	(void)soclose(l);
}

// ICMP's integer tunables under net.inet.icmp by number, each the size of
// an int.
KTEST(icmp, tunables_keep_their_numbers_and_sizes)
{
	boot();
	const struct {
		const char *name;
		int num;
	} nodes[] = {
	    {"maskrepl", 1}, {"returndatabytes", 3}, {"errppslimit", 4}, {"rediraccept", 5},
	    {"redirtimeout", 6}, {"bmcastecho", 8},
	};
	for (const auto &n : nodes) {
		const int mib[4] = {CTL_NET, AF_INET, IPPROTO_ICMP, n.num};
		const struct sysctlnode *rnode = nullptr;
		const int error = sysctl_locate(nullptr, mib, 4, &rnode, nullptr);
		KT_EXPECT_EQ(error, 0);
		if (error != 0 || rnode == nullptr) {
			ktest_fail_values(__FILE__, __LINE__, n.name, n.num, error);
			continue;
		}
		KT_EXPECT_STREQ(rnode->sysctl_name, n.name);
		KT_EXPECT_EQ(rnode->sysctl_size, sizeof(int));
	}
}

// The connection listing takes exactly four name words (operation,
// argument, record size, count); a TCP connection's record carries its
// TCP state, a UDP socket's none.
KTEST(tcp_subr, the_connection_listing_names_and_tcp_states)
{
	boot();
	auto listing = [](int proto) -> int {
		const int mib[3] = {CTL_NET, AF_INET, proto};
		const struct sysctlnode *p = nullptr;
		if (sysctl_locate(nullptr, mib, 3, &p, nullptr) != 0 || p == nullptr)
			return -1;
		for (u_int i = 0; i < p->sysctl_clen; i++)
			if (strcmp(p->sysctl_child[i].sysctl_name, "pcblist") == 0)
				return p->sysctl_child[i].sysctl_num;
		return -1;
	};
	struct socket *l = listener(88);
	mutex_enter(softnet_lock);
	out o;
	struct tcpcb *tp = handshake(4440, 88, 73000, 1460, &o);
	KT_ASSERT(tp != nullptr);
	mutex_exit(softnet_lock);
	struct socket *u;
	KT_ASSERT_EQ(socreate(AF_INET, &u, SOCK_DGRAM, 0, curlwp, nullptr), 0);
	static struct kinfo_pcb ki[16];
	static const struct { int proto; int words; int error; } shapes[] = {
		{IPPROTO_TCP, 4, 0}, {IPPROTO_TCP, 3, EINVAL}, {IPPROTO_TCP, 5, EINVAL},
		{IPPROTO_UDP, 4, 0},
	};
	for (const auto &s : shapes) {
		const int num = listing(s.proto);
		KT_ASSERT(num >= 0);
		// After the node: operation, argument, record size, count (and
		// one word too many for the five-word case).
		int mib[9] = {CTL_NET, AF_INET, s.proto, num, 0, 0, (int)sizeof(struct kinfo_pcb), 16, 0};
		size_t len = sizeof(ki);
		memset(ki, 0, sizeof(ki));
		sysctl_lock(true);
		const int error = sysctl_dispatch(mib, (u_int)(4 + s.words), ki, &len, nullptr, 0, mib,
		    nullptr, nullptr);
		sysctl_unlock();
		KT_EXPECT_EQ(error, s.error);
		if (error != 0)
			continue;
		const int n = (int)(len / sizeof(struct kinfo_pcb));
		bool found = false;
		for (int i = 0; i < n; i++) {
			if (s.proto == IPPROTO_TCP && ki[i].ki_ppcbaddr == (uint64_t)(uintptr_t)tp) {
				found = true;
				KT_EXPECT_EQ(ki[i].ki_tstate, (uint32_t)TCPS_ESTABLISHED);
			}
			if (s.proto == IPPROTO_UDP && ki[i].ki_sockaddr == (uint64_t)(uintptr_t)u) {
				found = true;
				KT_EXPECT_EQ(ki[i].ki_tstate, 0u);
			}
		}
		KT_EXPECT(found);
	}
	soclose(u);
	mutex_enter(softnet_lock);
	(void)tcp_drop(tp, 0);
	mutex_exit(softnet_lock);
	IF_PURGE(&sent);
	(void)soclose(l);
}

// The persist timer waits an eighth of a quarter of the smoothed round
// trip plus its variance (at least the minimum), times the back-off of
// the shift, kept within 5 to 60 seconds; each arming moves the shift on
// up to its last step.
KTEST(tcp_timer, the_persist_interval_by_round_trip_variance_and_back_off)
{
	boot();
	IF_PURGE(&sent);
	struct socket *l = listener(86);
	mutex_enter(softnet_lock);
	out o;
	struct tcpcb *tp = handshake(4420, 86, 71000, 1460, &o);
	KT_ASSERT(tp != nullptr);
	KT_EXPECT_EQ(send_bytes(tp, 100), 0);
	KT_ASSERT(next_tcp(&o));
	const uint32_t una = o.seq + 100;
	peer_ack(4420, 86, 71001, una, 0);
	KT_EXPECT_EQ(send_bytes(tp, 300), 0);
	KT_EXPECT(!next_tcp(&o));
	KT_EXPECT(tcp_timer_isarmed(tp, TCPT_PERSIST));
	mutex_exit(softnet_lock);
	static const struct {
		int srtt, rttvar;
		u_int rttmin;
		int shift;
		u_int slow;	// slow-clock ticks to the probe
	} cases[] = {
		{0, 0, 2, 0, 10},		// two, raised to five seconds
		{256, 32, 2, 0, 12},		// (64 + 32) / 8
		{256, 32, 2, 1, 24},
		{256, 32, 2, 2, 48},
		{256, 32, 2, 3, 96},
		{256, 32, 2, 4, 120},		// 192, cut to a minute
		{96, 8, 2, 0, 10},		// four: five seconds again
		{96, 8, 11, 0, 11},		// the minimum, 11
		{0, 104, 2, 0, 13},
		{416, 0, 2, 0, 13},
		{256, 32, 2, TCP_MAXRXTSHIFT, 120},
		{0, 72, 2, 0, 10},		// nine: up to ten
		{0, 88, 2, 0, 11},
		{0, 952, 2, 0, 119},
		{0, 960, 2, 0, 120},
		{0, 968, 2, 0, 120},		// 121: down to 120
	};
	for (const auto &c : cases) {
		mutex_enter(softnet_lock);
		callout_stop(&tp->t_timer[TCPT_PERSIST]);
		callout_stop(&tp->t_timer[TCPT_REXMT]);
		tp->t_srtt = c.srtt;
		tp->t_rttvar = c.rttvar;
		tp->t_rttmin = c.rttmin;
		tp->t_rxtshift = c.shift;
		tcp_setpersist(tp);
		KT_EXPECT_EQ(tp->t_rxtshift, c.shift < TCP_MAXRXTSHIFT ? c.shift + 1 : TCP_MAXRXTSHIFT);
		// The probe leaves when the timer runs out, not a tick before.
		mutex_exit(softnet_lock);
		const int ticks = (int)c.slow * (hz / PR_SLOWHZ);
		advance(ticks - 1);
		mutex_enter(softnet_lock);
		bool early = false;
		while (next_tcp(&o))
			early |= o.dlen == 1;
		KT_EXPECT(!early);
		mutex_exit(softnet_lock);
		advance(1);
		mutex_enter(softnet_lock);
		bool probe = false;
		while (next_tcp(&o))
			probe |= o.dlen == 1 && o.seq == una;
		KT_EXPECT(probe);
		peer_ack(4420, 86, 71001, una, 0);
		IF_PURGE(&sent);
		mutex_exit(softnet_lock);
		if (!probe || early)
			ktest_fail_values(__FILE__, __LINE__, "srtt, slow ticks", c.srtt, (long)c.slow);
	}
	IF_PURGE(&sent);
	(void)soclose(l);
}

// A pure acknowledgment of new data in order, with the window as it was
// and the congestion window open, takes the predicted path: counted as
// such, the bytes leave the send buffer, the retransmit timer runs on
// while data is out and stops when all is acknowledged, the largest
// acknowledgment is kept for path MTU discovery. A changed window takes
// the long way, with the same effect on the data.
KTEST(tcp_input, a_pure_ack_in_order_takes_the_predicted_path)
{
	boot();
	IF_PURGE(&sent);
	struct socket *l = listener(87);
	mutex_enter(softnet_lock);
	out o;
	struct tcpcb *tp = handshake(4430, 87, 72000, 1460, &o);
	KT_ASSERT(tp != nullptr);
	struct socket *so = tp->t_inpcb->inp_socket;
	KT_EXPECT_EQ(send_bytes(tp, 1000), 0);
	KT_ASSERT(next_tcp(&o));
	KT_EXPECT_EQ(o.dlen, 1000);
	const uint32_t una = o.seq;
	tp->snd_cwnd = 65535;
	KT_EXPECT_EQ(tp->snd_wnd, 65535u);
	static const struct {
		uint32_t acked;		// in all, from una
		uint16_t win;
		bool predicted, rexmt;
		u_int sb;		// left in the send buffer
		uint32_t mss_acked;
	} steps[] = {
		{300, 65535, true, true, 700, 300},
		{400, 65535, true, true, 600, 300},
		{500, 65534, false, true, 500, 300},
		{1000, 65534, true, false, 0, 500},
	};
	for (const auto &s : steps) {
		const uint64_t pred = tcp_stat_get(TCP_STAT_PREDACK),
			       bytes = tcp_stat_get(TCP_STAT_RCVACKBYTE);
		const uint32_t before = tp->snd_una;
		peer_ack(4430, 87, 72001, una + s.acked, s.win);
		KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_PREDACK) - pred, s.predicted ? 1u : 0u);
		KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_RCVACKBYTE) - bytes, (uint64_t)(una + s.acked - before));
		KT_EXPECT_EQ(tp->snd_una, una + s.acked);
		KT_EXPECT_EQ(tp->snd_fack, tp->snd_una);
		KT_EXPECT_EQ(so->so_snd.sb_cc, s.sb);
		KT_EXPECT_EQ(tcp_timer_isarmed(tp, TCPT_REXMT), s.rexmt);
		KT_EXPECT_EQ(tp->t_pmtud_mss_acked, s.mss_acked);
		KT_EXPECT_EQ(tp->snd_wnd, (u_long)s.win);
		KT_EXPECT(!next_tcp(&o));
	}
	tcp_close(tp);
	mutex_exit(softnet_lock);
	IF_PURGE(&sent);
	(void)soclose(l);
}

// A reset at the next sequence number ends the connection by its state:
// a synchronized one the user still has reports ECONNRESET and counts a
// drop, one closing on both sides just goes; a reset anywhere else in the
// window is answered with an acknowledgment and changes nothing.
KTEST(tcp_input, resets_end_connections_by_state_and_only_at_the_next_sequence)
{
	boot();
	IF_PURGE(&sent);
	enum { EST, CLOSE_WAIT, FIN_WAIT_1, LAST_ACK };
	static const struct {
		int state;
		int at;			// from rcv_nxt
		int tstate;		// the state reached before the reset
		bool closed;
		int error;
		int drops;
	} cases[] = {
		{EST, 0, TCPS_ESTABLISHED, true, ECONNRESET, 1},
		{EST, 1, TCPS_ESTABLISHED, false, 0, 0},
		{EST, 1000, TCPS_ESTABLISHED, false, 0, 0},
		{CLOSE_WAIT, 0, TCPS_CLOSE_WAIT, true, ECONNRESET, 1},
		{FIN_WAIT_1, 0, TCPS_FIN_WAIT_1, true, ECONNRESET, 1},
		{FIN_WAIT_1, 1, TCPS_FIN_WAIT_1, false, 0, 0},
		{LAST_ACK, 0, TCPS_LAST_ACK, true, 0, 0},
	};
	uint16_t port = 4440;
	for (const auto &c : cases) {
		port++;
		// A listener each: the connections stay on its queue.
		struct socket *l = listener(port - 4440 + 88);
		mutex_enter(softnet_lock);
		out o;
		struct tcpcb *tp = handshake(port, (uint16_t)(port - 4440 + 88), 73000, 1460, &o);
		KT_ASSERT(tp != nullptr);
		struct socket *so = tp->t_inpcb->inp_socket;
		uint32_t rseq = 73001;
		if (c.state == CLOSE_WAIT || c.state == LAST_ACK) {
			seg f;
			f.sport = port;
			f.dport = (uint16_t)(port - 4440 + 88);
			f.seq = rseq;
			f.ack = o.seq + 1;
			f.flags = TH_FIN | TH_ACK;
			input(f);
			rseq++;
		}
		if (c.state == FIN_WAIT_1 || c.state == LAST_ACK)
			(void)tcp_usrreq(so, USRREQ_SHUTDOWN, nullptr, nullptr, nullptr, curlwp);
		KT_EXPECT_EQ(tp->t_state, c.tstate);
		IF_PURGE(&sent);
		const uint64_t drops = tcp_stat_get(TCP_STAT_DROPS);
		seg r;
		r.sport = port;
		r.dport = (uint16_t)(port - 4440 + 88);
		r.seq = rseq + (uint32_t)c.at;
		r.flags = TH_RST;
		input(r);
		KT_EXPECT_EQ(lookup(port, (uint16_t)(port - 4440 + 88)) == nullptr, c.closed);
		KT_EXPECT_EQ(so->so_error, c.error);
		KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_DROPS) - drops, (uint64_t)c.drops);
		if (!c.closed) {
			KT_EXPECT_EQ(tp->t_state, c.tstate);
			KT_EXPECT(next_tcp(&o) && o.flags == TH_ACK);
			tcp_close(tp);
		}
		mutex_exit(softnet_lock);
		IF_PURGE(&sent);
		(void)soclose(l);
		if (ktest_failed()) {
			ktest_fail_values(__FILE__, __LINE__, "state, at", c.state, c.at);
			break;
		}
	}
}

// With ECN agreed, a congestion mark on arriving data makes us echo it
// until the peer says it has reduced its window; the not-congested mark
// is counted; the peer's echo reduces our window once a recovery point
// is passed and asks it to say so.
KTEST(tcp_input, congestion_marks_are_echoed_until_the_window_is_reduced)
{
	boot();
	IF_PURGE(&sent);
	struct socket *l = listener(96);
	mutex_enter(softnet_lock);
	out o;
	struct tcpcb *tp = handshake(4460, 96, 74000, 1460, &o);
	KT_ASSERT(tp != nullptr);
	tp->t_flags |= TF_ECN_PERMIT;
	static const struct {
		uint8_t tos, flags;
		int ce, ect;
		bool echo;
	} steps[] = {
		{0, TH_ACK, 0, 0, false},
		{2, TH_ACK, 0, 1, false},
		{1, TH_ACK, 0, 0, false},
		{3, TH_ACK, 1, 0, true},
		{0, TH_ACK, 0, 0, true},
		{2, TH_ACK, 0, 1, true},
		{0, TH_ACK | TH_CWR, 0, 0, false},
		{3, TH_ACK | TH_CWR, 1, 0, true},
	};
	uint32_t seq = 74001;
	for (const auto &st : steps) {
		const uint64_t ce = tcp_stat_get(TCP_STAT_ECN_CE), ect = tcp_stat_get(TCP_STAT_ECN_ECT);
		seg d;
		d.sport = 4460;
		d.dport = 96;
		d.seq = seq;
		d.ack = o.seq + 1;
		d.flags = st.flags;
		d.tos = st.tos;
		d.dlen = 10;
		input(d);
		seq += 10;
		KT_EXPECT_EQ(tp->rcv_nxt, seq);
		KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_ECN_CE) - ce, (uint64_t)st.ce);
		KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_ECN_ECT) - ect, (uint64_t)st.ect);
		KT_EXPECT_EQ((tp->t_flags & TF_ECN_SND_ECE) != 0, st.echo);
	}
	sbflush(&tp->t_inpcb->inp_socket->so_rcv);
	// The peer's echo: before the recovery point nothing, at it the
	// window is cut to half of the smaller of ours and the peer's.
	tp->snd_cwnd = 20 * tp->t_segsz;
	tp->snd_recover = tp->snd_una + 1;
	tp->t_flags &= ~TF_ECN_SND_CWR;
	seg e;
	e.sport = 4460;
	e.dport = 96;
	e.seq = seq;
	e.ack = o.seq + 1;
	e.flags = TH_ACK | TH_ECE;
	input(e);
	KT_EXPECT_EQ(tp->snd_cwnd, 20u * tp->t_segsz);
	KT_EXPECT(!(tp->t_flags & TF_ECN_SND_CWR));
	tp->snd_recover = tp->snd_una;
	input(e);
	KT_EXPECT_EQ(tp->snd_cwnd, 10u * tp->t_segsz);
	KT_EXPECT_EQ(tp->snd_ssthresh, 10u * tp->t_segsz);
	KT_EXPECT_EQ(tp->snd_recover, tp->snd_max);
	KT_EXPECT(tp->t_flags & TF_ECN_SND_CWR);
	tcp_close(tp);
	mutex_exit(softnet_lock);
	IF_PURGE(&sent);
	(void)soclose(l);
}

// With window moderation on, a send may put out no more than the burst
// size of segments beyond what is already in flight, whatever the window
// (bursts of up to four: one send never puts out more in a row).
KTEST(tcp_output, window_moderation_limits_a_burst_beyond_what_is_in_flight)
{
	boot();
	IF_PURGE(&sent);
	const int cwm0 = tcp_cwm, burst0 = tcp_cwm_burstsize;
	static const struct {
		int cwm, burst;
		int inflight;	// segments out before the send
		int sent;	// segments the send puts out
	} cases[] = {
		{1, 4, 0, 4}, {1, 2, 0, 2}, {1, 1, 0, 1}, {1, 3, 2, 3}, {1, 2, 1, 2},
		// Off, one send puts out at most four segments in a row.
		{0, 2, 0, 4},
	};
	uint16_t port = 4470;
	for (const auto &c : cases) {
		port++;
		struct socket *l = listener((uint16_t)(port - 4470 + 100));
		mutex_enter(softnet_lock);
		out o;
		struct tcpcb *tp = handshake(port, (uint16_t)(port - 4470 + 100), 75000, 1000, &o);
		KT_ASSERT(tp != nullptr);
		tcp_cwm = 0;
		tp->snd_cwnd = 100000;
		if (c.inflight > 0) {
			KT_EXPECT_EQ(send_bytes(tp, 1000 * c.inflight), 0);
			int out = 0;
			while (next_tcp(&o))
				out += o.dlen > 0;
			KT_EXPECT_EQ(out, c.inflight);
		}
		IF_PURGE(&sent);
		tcp_cwm = c.cwm;
		tcp_cwm_burstsize = c.burst;
		tp->snd_cwnd = 100000;
		KT_EXPECT_EQ(send_bytes(tp, 10000), 0);
		int n = 0;
		while (next_tcp(&o))
			n += o.dlen > 0;
		KT_EXPECT_EQ(n, c.sent);
		if (c.cwm)
			KT_EXPECT_EQ(tp->snd_cwnd, (u_long)(1000 * (c.burst + c.inflight)));
		tcp_cwm = 0;
		tcp_close(tp);
		mutex_exit(softnet_lock);
		IF_PURGE(&sent);
		(void)soclose(l);
	}
	tcp_cwm = cwm0;
	tcp_cwm_burstsize = burst0;
}

// Data in order is acknowledged at every second segment, or by the
// delayed-acknowledgment timer a fifth of a second after a lone one, not
// a tick before; a push is acknowledged at once when the tunable asks.
KTEST(tcp_input, lone_segments_are_acknowledged_by_the_delayed_ack_timer)
{
	boot();
	IF_PURGE(&sent);
	struct socket *l = listener(97);
	mutex_enter(softnet_lock);
	out o;
	struct tcpcb *tp = handshake(4480, 97, 76000, 1460, &o);
	KT_ASSERT(tp != nullptr);
	const uint32_t ours = o.seq + 1;
	uint32_t seq = 76001;
	auto data = [&](uint8_t flags) {
		seg d;
		d.sport = 4480;
		d.dport = 97;
		d.seq = seq;
		d.ack = ours;
		d.flags = (uint8_t)(TH_ACK | flags);
		d.dlen = 100;
		input(d);
		seq += 100;
	};
	auto acked = [&]() {
		out a;
		bool got = false;
		while (next_tcp(&a))
			if ((a.flags & TH_ACK) && a.dlen == 0) {
				got = true;
				KT_EXPECT_EQ(a.ack, seq);
			}
		return got;
	};
	KT_EXPECT_EQ(tcp_delack_ticks, hz / 5);
	// One segment: held; the second: acknowledged at once.
	data(0);
	KT_EXPECT(!acked());
	KT_EXPECT(tp->t_flags & TF_DELACK);
	data(0);
	KT_EXPECT(acked());
	KT_EXPECT(!(tp->t_flags & TF_DELACK));
	// A lone one: the timer answers it, on its tick.
	data(0);
	KT_EXPECT(!acked());
	mutex_exit(softnet_lock);
	advance(tcp_delack_ticks - 1);
	mutex_enter(softnet_lock);
	KT_EXPECT(!acked());
	mutex_exit(softnet_lock);
	advance(1);
	mutex_enter(softnet_lock);
	KT_EXPECT(acked());
	KT_EXPECT(!(tp->t_flags & TF_DELACK));
	// Nothing more once answered.
	mutex_exit(softnet_lock);
	advance(hz);
	mutex_enter(softnet_lock);
	KT_EXPECT(!acked());
	// A push with the tunable on: at once.
	const int push0 = tcp_ack_on_push;
	tcp_ack_on_push = 1;
	data(TH_PUSH);
	KT_EXPECT(acked());
	tcp_ack_on_push = 0;
	data(TH_PUSH);
	KT_EXPECT(!acked());
	tcp_ack_on_push = push0;
	sbflush(&tp->t_inpcb->inp_socket->so_rcv);
	tcp_close(tp);
	mutex_exit(softnet_lock);
	IF_PURGE(&sent);
	(void)soclose(l);
}

// Draining takes the out-of-order data of every connection and counts the
// connections drained, but not of one being reassembled at that moment;
// the stub only asks for a drain.
KTEST(tcp_input, a_drain_takes_the_reassembly_queues_but_not_one_in_use)
{
	boot();
	IF_PURGE(&sent);
	struct socket *l = listener(98);
	mutex_enter(softnet_lock);
	out o;
	struct tcpcb *tp = handshake(4490, 98, 77000, 1460, &o);
	KT_ASSERT(tp != nullptr);
	const u_int out0 = tcpipqent_pool.pr_nout;
	for (int i = 0; i < 2; i++) {
		seg d;
		d.sport = 4490;
		d.dport = 98;
		d.seq = 77001 + 200 + 300 * (uint32_t)i;
		d.ack = o.seq + 1;
		d.flags = TH_ACK;
		d.dlen = 100;
		input(d);
	}
	KT_EXPECT_EQ(tp->t_segqlen, 2);
	KT_EXPECT_EQ(tcpipqent_pool.pr_nout, out0 + 2);
	const uint64_t drained = tcp_stat_get(TCP_STAT_CONNSDRAINED);
	KT_ASSERT(tcp_reass_lock_try(tp));
	tcp_drain();
	KT_EXPECT_EQ(tp->t_segqlen, 2);
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_CONNSDRAINED), drained);
	tp->t_flags &= ~TF_REASSEMBLING;
	tcp_drain();
	KT_EXPECT_EQ(tp->t_segqlen, 0);
	KT_EXPECT(TAILQ_EMPTY(&tp->segq));
	KT_EXPECT_EQ(tcpipqent_pool.pr_nout, out0);
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_CONNSDRAINED), drained + 1);
	KT_EXPECT(!(tp->t_flags & TF_REASSEMBLING));
	// Nothing left: a drain counts nothing.
	tcp_drain();
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_CONNSDRAINED), drained + 1);
	tcp_drainwanted = 0;
	tcp_drainstub();
	KT_EXPECT_EQ(tcp_drainwanted, 1);
	tcp_drainwanted = 0;
	tcp_close(tp);
	mutex_exit(softnet_lock);
	IF_PURGE(&sent);
	(void)soclose(l);
}

// A segment the interface has no room to queue (ENOBUFS) is no error to
// the sender: it counts a self-quench, the window falls to one segment
// with no bytes counted towards growing it, and the data leaves later
// from the retransmission timer.
KTEST(tcp_output, a_full_interface_queue_quenches_the_window_to_one_segment)
{
	boot();
	IF_PURGE(&sent);
	struct socket *l = listener(86);
	mutex_enter(softnet_lock);
	out sa;
	struct tcpcb *tp = handshake(4086, 86, 5000, 1460, &sa);
	KT_ASSERT(tp != nullptr);
	IF_PURGE(&sent);
	tp->t_bytes_acked = 7;
	const uint64_t quench = tcp_stat_get(TCP_STAT_SELFQUENCH);
	const int maxlen = ifp0->if_snd.ifq_maxlen;
	ifp0->if_snd.ifq_maxlen = 0;
	KT_EXPECT_EQ(send_bytes(tp, 100), 0);
	ifp0->if_snd.ifq_maxlen = maxlen;
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_SELFQUENCH) - quench, 1u);
	KT_EXPECT_EQ(tp->snd_cwnd, (u_long)tp->t_segsz);
	KT_EXPECT_EQ(tp->t_bytes_acked, 0);
	out o;
	KT_EXPECT(!next_tcp(&o));
	mutex_exit(softnet_lock);
	int t = 0, data = 0;
	for (; t < 20 * hz && data == 0; t++) {
		advance(1);
		while (next_tcp(&o))
			if (o.dlen == 100 && o.seq == sa.seq + 1)
				data++;
	}
	KT_EXPECT_EQ(data, 1);
	(void)soclose(l);
}

namespace {

// A pure acknowledgement of ack from the peer with one SACK block.
void
peer_sack(uint16_t sport, uint16_t dport, uint32_t seq, uint32_t ack, uint32_t left,
    uint32_t right)
{
	seg s;
	s.sport = sport;
	s.dport = dport;
	s.seq = seq;
	s.ack = ack;
	s.win = 16384;
	s.flags = TH_ACK;
	const uint8_t o[4] = {TCPOPT_NOP, TCPOPT_NOP, TCPOPT_SACK, 10};
	memcpy(s.opt, o, 4);
	put32(s.opt + 4, left);
	put32(s.opt + 8, right);
	s.optlen = 12;
	input(s);
}

} // namespace

// SACK recovery from our side: the third duplicate acknowledgement whose
// blocks cover all but the first of four segments sends that one again,
// once, with the window at one segment and the threshold at half the
// flight; later duplicates send nothing the peer has. The acknowledgement
// of all four ends recovery: the threshold's two segments, one more for
// the acknowledgement, and that many new segments from where the data
// stopped.
KTEST(tcp_output, sack_recovery_resends_only_the_hole)
{
	boot();
	IF_PURGE(&sent);
	struct socket *l = listener(87);
	mutex_enter(softnet_lock);
	input(peer_syn(4600, 87, 70000, 1000, true));
	out o;
	KT_ASSERT(next_tcp(&o));
	const uint32_t s0 = o.seq + 1;
	peer_ack(4600, 87, 70001, s0, 16384);
	struct tcpcb *tp = lookup(4600, 87);
	KT_ASSERT(tp != nullptr);
	KT_ASSERT(tp->t_flags & TF_WILL_SACK);
	const int mss = tp->t_segsz;
	KT_EXPECT_EQ(send_bytes(tp, 8 * mss), 0);
	int first = 0;
	uint32_t high = s0;
	while (next_tcp(&o))
		if (o.dlen > 0) {
			first++;
			high = o.seq + (uint32_t)o.dlen;
		}
	KT_ASSERT_EQ(first, 4);
	int resent = 0, other = 0;
	for (int d = 1; d <= 6; d++) {
		peer_sack(4600, 87, 70001, s0, s0 + (uint32_t)mss,
		    s0 + (uint32_t)((d < 3 ? d + 1 : 4) * mss));
		while (next_tcp(&o)) {
			if (o.dlen == 0)
				continue;
			if (d == 3 && o.seq == s0 && o.dlen == mss)
				resent++;
			else
				other++;
		}
		if (d == 3) {
			KT_EXPECT_EQ(tp->snd_cwnd, (u_long)mss);
			KT_EXPECT_EQ(tp->snd_ssthresh, (u_long)(2 * mss));
		}
	}
	KT_EXPECT_EQ(resent, 1);
	KT_EXPECT_EQ(other, 0);
	peer_ack(4600, 87, 70001, high, 16384);
	int n = 0;
	while (next_tcp(&o)) {
		if (o.dlen == 0)
			continue;
		KT_EXPECT_EQ(o.seq, high + (uint32_t)(n * mss));
		KT_EXPECT_EQ(o.dlen, mss);
		n++;
	}
	KT_EXPECT_EQ(n, 3);
	KT_EXPECT_EQ(tp->snd_cwnd, (u_long)(3 * mss));
	KT_EXPECT_EQ(tp->snd_ssthresh, (u_long)(2 * mss));
	mutex_exit(softnet_lock);
	(void)soclose(l);
}

// The user's close of a connection in FIN_WAIT_2 disconnects its socket
// and gives the peer the connection's idle limit to finish (the 2MSL
// timer armed when that limit is 1 or more, not at 0); a close with a
// linger time of zero drops the connection at once with a reset, one
// with a linger time sends its FIN.
KTEST(tcp_output, a_close_in_fin_wait_2_waits_the_idle_limit_and_lingering_zero_resets)
{
	boot();
	IF_PURGE(&sent);
	struct socket *l = listener(89);
	mutex_enter(softnet_lock);
	static const int idles[] = {0, 1, 1200};
	for (int i = 0; i < 3; i++) {
		out o;
		const uint16_t port = (uint16_t)(4700 + i);
		struct tcpcb *tp = handshake(port, 89, 80000, 1460, &o);
		KT_ASSERT(tp != nullptr);
		const uint32_t our = o.seq + 1;
		struct socket *so = tp->t_inpcb->inp_socket;
		(void)tcp_usrreq(so, USRREQ_SHUTDOWN, nullptr, nullptr, nullptr, curlwp);
		IF_PURGE(&sent);
		seg s;
		s.sport = port;
		s.dport = 89;
		s.seq = 80001;
		s.ack = our + 1;
		s.flags = TH_ACK;
		input(s);
		KT_ASSERT_EQ(tp->t_state, TCPS_FIN_WAIT_2);
		KT_EXPECT(!tcp_timer_isarmed(tp, TCPT_2MSL));
		tp->t_maxidle = idles[i];
		KT_EXPECT(tcp_disconnect(tp) == tp);
		KT_EXPECT(so->so_state & SS_ISDISCONNECTED);
		if (tcp_timer_isarmed(tp, TCPT_2MSL) != (idles[i] > 0))
			ktest_fail_values(__FILE__, __LINE__, "idle limit, timer armed", idles[i],
			    tcp_timer_isarmed(tp, TCPT_2MSL));
	}
	static const struct { int linger; uint8_t flags; bool gone; } closes[] = {
	    {0, TH_RST | TH_ACK, true}, {5, TH_FIN | TH_ACK, false}};
	for (int i = 0; i < 2; i++) {
		out o;
		const uint16_t port = (uint16_t)(4710 + i);
		struct tcpcb *tp = handshake(port, 89, 81000, 1460, &o);
		KT_ASSERT(tp != nullptr);
		IF_PURGE(&sent);
		struct socket *so = tp->t_inpcb->inp_socket;
		so->so_options |= SO_LINGER;
		so->so_linger = (short)closes[i].linger;
		const uint64_t drops = tcp_stat_get(TCP_STAT_DROPS);
		struct tcpcb *left = tcp_disconnect(tp);
		KT_EXPECT_EQ(left == nullptr, closes[i].gone);
		KT_EXPECT_EQ(lookup(port, 89) == nullptr, closes[i].gone);
		KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_DROPS) - drops, closes[i].gone ? 1u : 0u);
		KT_ASSERT(next_tcp(&o));
		KT_EXPECT_EQ(o.flags, closes[i].flags);
	}
	mutex_exit(softnet_lock);
	(void)soclose(l);
}

// The metrics a closing connection leaves on its route, by case: the
// round-trip time (microseconds, 15625 a tick of eighths) replaces a
// stored one of 0 and is averaged with another, but a connection with no
// sample stores 0; the variance the same way (31250 a tick of quarters);
// the threshold, rounded to whole segments of at least two (each with
// its 40 bytes of headers), is averaged into a stored one and stored
// anew only when under half the send pipe.
KTEST(tcp_subr, route_metrics_by_what_the_route_already_has)
{
	boot();
	IF_PURGE(&sent);
	static const struct {
		int srtt;
		uint64_t rm_rtt;
		int rttvar;
		uint64_t rm_rttvar;
		u_long ssthresh;
		uint64_t rm_ssthresh, sendpipe;
		uint64_t want_rtt, want_rttvar, want_ssthresh;
	} cases[] = {
	    {0, 500000, 0, 1000, 0, 0, 0, 0, 0, 0},
	    {32, 0, 4, 0, 14600, 0, 0, 500000, 125000, 0},
	    {32, 300000, 4, 25000, 14600, 20000, 0, 400000, 75000, 17500},
	    {32, 300000, 4, 25000, 1000, 0, 4000, 400000, 75000, 3000},
	    {32, 300000, 4, 25000, 1000, 0, 2000, 400000, 75000, 0},
	    {1, 1, 1, 1, 4380, 3000, 0, 7813, 15625, 3750},
	    {32, 0, 4, 0, 2920, 0, 8000, 500000, 125000, 3000},
	    {32, 0, 4, 0, 3650, 0, 8000, 500000, 125000, 4500},
	};
	uint16_t port = 4800;
	for (const auto &k : cases) {
		const bool failed = ktest_failed();
		// A listener each: the closed connections stay in its queue.
		struct socket *l = listener((uint16_t)(8083 + (port - 4800)));
		mutex_enter(softnet_lock);
		out o;
		struct tcpcb *tp = handshake(port, (uint16_t)(8083 + (port - 4800)), 70000, 1460, &o);
		port++;
		KT_ASSERT(tp != nullptr);
		KT_ASSERT_EQ(tp->t_segsz, 1460);
		struct rtentry *rt = in_pcbrtentry(tp->t_inpcb);
		KT_ASSERT(rt != nullptr);
		rt->rt_rmx.rmx_locks = 0;
		rt->rt_rmx.rmx_rtt = k.rm_rtt;
		rt->rt_rmx.rmx_rttvar = k.rm_rttvar;
		rt->rt_rmx.rmx_ssthresh = k.rm_ssthresh;
		rt->rt_rmx.rmx_sendpipe = k.sendpipe;
		tp->t_srtt = k.srtt;
		tp->t_rttvar = k.rttvar;
		tp->snd_ssthresh = k.ssthresh;
		tp->snd_max = tp->iss + (tcp_seq)(16 * tp->t_inpcb->inp_socket->so_snd.sb_hiwat) + 1;
		(void)tcp_close(tp);
		KT_EXPECT_EQ(rt->rt_rmx.rmx_rtt, k.want_rtt);
		KT_EXPECT_EQ(rt->rt_rmx.rmx_rttvar, k.want_rttvar);
		KT_EXPECT_EQ(rt->rt_rmx.rmx_ssthresh, k.want_ssthresh);
		rt->rt_rmx.rmx_rtt = rt->rt_rmx.rmx_rttvar = rt->rt_rmx.rmx_ssthresh = 0;
		rt->rt_rmx.rmx_sendpipe = 0;
		mutex_exit(softnet_lock);
		(void)soclose(l);
		if (!failed && ktest_failed())
			ktest_fail_values(__FILE__, __LINE__, "case of srtt, stored rtt", k.srtt, (long long)k.rm_rtt);
	}
}

// What a SYN asks for is granted in the SYN-ACK only as far as the
// tunables allow: congestion marking for a SYN with ECE or CWR (or both)
// when it is on, never when it is off or the SYN asks nothing; SACK when
// it is on and the SYN offers it.
KTEST(tcp_syncache, ecn_and_sack_are_granted_by_request_and_tunable)
{
	boot();
	IF_PURGE(&sent);
	struct socket *l = listener(8090);
	mutex_enter(softnet_lock);
	const int ecn = tcp_do_ecn, sack = tcp_do_sack;
	static const struct {
		uint8_t flags;
		int do_ecn, do_sack;
		bool full;	// offers SACK
		bool ece, sackok;
	} cases[] = {
	    {TH_ECE | TH_CWR, 1, 1, true, true, true}, {TH_ECE, 1, 1, false, true, false},
	    {TH_CWR, 1, 1, false, true, false},	   {0, 1, 1, false, false, false},
	    {TH_ECE | TH_CWR, 0, 1, true, false, true}, {TH_ECE | TH_CWR, 1, 0, true, true, false},
	};
	uint16_t port = 4900;
	for (const auto &k : cases) {
		const bool failed = ktest_failed();
		tcp_do_ecn = k.do_ecn;
		tcp_do_sack = k.do_sack;
		seg s = peer_syn(port++, 8090, 91000, 1460, k.full);
		s.flags |= k.flags;
		input(s);
		out o;
		KT_ASSERT(next_tcp(&o));
		KT_EXPECT_EQ(o.flags & (TH_SYN | TH_ACK), TH_SYN | TH_ACK);
		KT_EXPECT_EQ((o.flags & TH_ECE) != 0, k.ece);
		KT_EXPECT_EQ(o.flags & TH_CWR, 0);
		bool sackok = false;
		for (int i = 0; i + 1 < o.optlen;) {
			if (o.opt[i] == TCPOPT_NOP) {
				i++;
				continue;
			}
			if (o.opt[i] == TCPOPT_EOL || o.opt[i + 1] < 2)
				break;
			sackok |= o.opt[i] == TCPOPT_SACK_PERMITTED;
			i += o.opt[i + 1];
		}
		KT_EXPECT_EQ(sackok, k.sackok);
		if (!failed && ktest_failed())
			ktest_fail_values(__FILE__, __LINE__, "SYN flags, ecn", k.flags, k.do_ecn);
	}
	tcp_do_ecn = ecn;
	tcp_do_sack = sack;
	IF_PURGE(&sent);
	mutex_exit(softnet_lock);
	(void)soclose(l);
}

// The SYN-ACK's options, byte by byte: our MSS for the link (1460 on
// 1500 bytes) alone for a SYN that offers nothing; with window scaling,
// timestamps and SACK offered, each answered in its own padded place.
KTEST(tcp_syncache, the_syn_acks_options_byte_by_byte)
{
	boot();
	IF_PURGE(&sent);
	struct socket *l = listener(8092);
	mutex_enter(softnet_lock);
	seg s = peer_syn(4990, 8092, 97000, 1460, false);
	input(s);
	out o;
	KT_ASSERT(next_tcp(&o));
	KT_EXPECT_EQ(o.flags, TH_SYN | TH_ACK);
	KT_EXPECT_EQ(o.ack, 97001u);
	static const uint8_t mss_only[] = {TCPOPT_MAXSEG, 4, 0x05, 0xb4};
	KT_ASSERT_EQ(o.optlen, (int)sizeof(mss_only));
	KT_EXPECT_EQ(memcmp(o.opt, mss_only, sizeof(mss_only)), 0);
	s = peer_syn(4991, 8092, 98000, 1460, true);
	input(s);
	KT_ASSERT(next_tcp(&o));
	// Scale 3: the least that lets a window cover the 256 KB buffer limit;
	// our clock reads 1 at the entry's time base; the peer's 100 echoed.
	KT_EXPECT_EQ(sb_max, 262144ul);
	static const uint8_t all[] = {
	    TCPOPT_MAXSEG, 4, 0x05, 0xb4, TCPOPT_NOP, TCPOPT_WINDOW, 3, 3,
	    TCPOPT_NOP, TCPOPT_NOP, TCPOPT_TIMESTAMP, 10, 0, 0, 0, 1, 0, 0, 0, 100,
	    TCPOPT_SACK_PERMITTED, 2, TCPOPT_NOP, TCPOPT_NOP,
	};
	KT_ASSERT_EQ(o.optlen, (int)sizeof(all));
	for (int i = 0; i < o.optlen; i++)
		if (o.opt[i] != all[i])
			ktest_fail_values(__FILE__, __LINE__, "SYN-ACK option byte", i, o.opt[i]);
	KT_EXPECT_EQ(o.ack, 98001u);
	IF_PURGE(&sent);
	mutex_exit(softnet_lock);
	(void)soclose(l);
}

// A segment is at most half the send buffer (a buffer of exactly two
// full segments still sends full ones), and never more than the peer's
// MSS; a buffer under two bytes sets no bound. The window follows the
// smaller segment in whole segments.
KTEST(tcp_output, segments_are_at_most_half_the_send_buffer)
{
	boot();
	IF_PURGE(&sent);
	struct socket *l = listener(8094);
	l->so_qlimit = 16;
	mutex_enter(softnet_lock);
	static const struct {
		u_long hiwat;
		int seg;
	} cases[] = {{2920, 1460}, {2921, 1460}, {65536, 1460}, {2919, 1459}, {2918, 1459},
	    {2048, 1024}, {2049, 1024}};
	uint16_t port = 5030;
	for (const auto &k : cases) {
		const bool failed = ktest_failed();
		out o;
		struct tcpcb *tp = handshake(port++, 8094, 99500, 1460, &o);
		KT_ASSERT(tp != nullptr);
		KT_EXPECT_EQ(tp->t_segsz, 1460);
		struct socket *so = tp->t_inpcb->inp_socket;
		so->so_snd.sb_hiwat = k.hiwat;
		const u_long cwnd = tp->snd_cwnd;
		IF_PURGE(&sent);
		KT_EXPECT_EQ(send_bytes(tp, 1500), 0);
		KT_ASSERT(next_tcp(&o));
		KT_EXPECT_EQ(o.dlen, k.seg);
		KT_EXPECT_EQ(tp->t_segsz, k.seg);
		if (k.seg < 1460)
			KT_EXPECT_EQ(tp->snd_cwnd, (cwnd / 1460) * (u_long)k.seg);
		else
			KT_EXPECT_EQ(tp->snd_cwnd, cwnd);
		IF_PURGE(&sent);
		if (!failed && ktest_failed())
			ktest_fail_values(__FILE__, __LINE__, "send buffer, segment", (long long)k.hiwat,
			    o.dlen);
	}
	mutex_exit(softnet_lock);
	(void)soclose(l);
}

// A peer's timestamp is read whole however its option is laid out: the
// usual twelve bytes (NOP, NOP, timestamp), the same followed by the end
// of the list, or the timestamp first; each value, all four bytes of it,
// becomes the one we echo (the segments are bare acknowledgements at the
// point we last acknowledged, where a newer value is always taken).
KTEST(tcp_input, a_peers_timestamp_is_taken_whole_in_each_layout)
{
	boot();
	IF_PURGE(&sent);
	struct socket *l = listener(8095);
	mutex_enter(softnet_lock);
	input(peer_syn(5050, 8095, 60000, 1460, true));
	out o;
	KT_ASSERT(next_tcp(&o));
	KT_ASSERT_EQ(o.flags, TH_SYN | TH_ACK);
	// Our own first timestamp, to echo.
	uint32_t ours = 0;
	for (int i = 0; i + 9 < o.optlen; i++)
		if (o.opt[i] == TCPOPT_TIMESTAMP && o.opt[i + 1] == 10) {
			ours = (uint32_t)(o.opt[i + 2] << 24 | o.opt[i + 3] << 16 | o.opt[i + 4] << 8 |
			    o.opt[i + 5]);
			break;
		}
	seg s;
	s.sport = 5050;
	s.dport = 8095;
	s.seq = 60001;
	s.ack = o.seq + 1;
	s.flags = TH_ACK;
	static const struct {
		uint8_t opt[16];
		int optlen;
		uint32_t val;
	} layouts[] = {
		{{1, 1, 8, 10, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0}, 12, 0x11223344},
		{{1, 1, 8, 10, 0x11, 0x22, 0x33, 0x45, 0, 0, 0, 0, 0, 0, 0, 0}, 16, 0x11223345},
		{{8, 10, 0x11, 0x22, 0x34, 0x01, 0, 0, 0, 0, 1, 1}, 12, 0x11223401},
		{{1, 1, 8, 10, 0x12, 0x01, 0x02, 0x03, 0, 0, 0, 0}, 12, 0x12010203},
	};
	struct tcpcb *tp = nullptr;
	for (const auto &k : layouts) {
		memcpy(s.opt, k.opt, sizeof(k.opt));
		const int eo = k.opt[0] == 8 ? 6 : 8;	// where the echo goes
		s.opt[eo] = (uint8_t)(ours >> 24);
		s.opt[eo + 1] = (uint8_t)(ours >> 16);
		s.opt[eo + 2] = (uint8_t)(ours >> 8);
		s.opt[eo + 3] = (uint8_t)ours;
		s.optlen = k.optlen;
		input(s);
		if (tp == nullptr)
			tp = lookup(5050, 8095);
		KT_ASSERT(tp != nullptr);
		if (tp->ts_recent != k.val)
			ktest_fail_values(__FILE__, __LINE__, "timestamp taken, wanted", tp->ts_recent,
			    k.val);
	}
	KT_EXPECT_EQ(tp->t_state, TCPS_ESTABLISHED);
	KT_EXPECT(tp->t_flags & TF_RCVD_TSTMP);
	IF_PURGE(&sent);
	mutex_exit(softnet_lock);
	(void)soclose(l);
}

// Urgent data may overfill the send buffer by up to 512 bytes, not one
// more; what is taken moves the urgent pointer to the end of the buffer.
KTEST(tcp_usrreq, urgent_data_overfills_the_send_buffer_by_512_bytes_at_most)
{
	boot();
	IF_PURGE(&sent);
	struct socket *l = listener(8096);
	mutex_enter(softnet_lock);
	out o;
	struct tcpcb *tp = handshake(5060, 8096, 61000, 1460, &o);
	KT_ASSERT(tp != nullptr);
	struct socket *so = tp->t_inpcb->inp_socket;
	// The peer shuts its window: what we send stays buffered.
	peer_ack(5060, 8096, 61001, o.seq + 1, 0);
	KT_EXPECT_EQ(send_bytes(tp, 1000), 0);
	KT_EXPECT_EQ(so->so_snd.sb_cc, 1000u);
	so->so_snd.sb_flags &= ~SB_AUTOSIZE;
	so->so_snd.sb_mbmax = 1u << 20;
	so->so_snd.sb_hiwat = 1000 - 511;
	KT_EXPECT_EQ(sbspace(&so->so_snd), -511);
	auto oob = [&]() {
		return tcp_usrreq(so, USRREQ_SENDOOB, data_mbuf(1), nullptr, nullptr, curlwp);
	};
	KT_EXPECT_EQ(oob(), 0);
	KT_EXPECT_EQ(so->so_snd.sb_cc, 1001u);
	KT_EXPECT_EQ(tp->snd_up, tp->snd_una + 1001);
	KT_EXPECT_EQ(sbspace(&so->so_snd), -512);
	KT_EXPECT_EQ(oob(), 0);
	KT_EXPECT_EQ(so->so_snd.sb_cc, 1002u);
	KT_EXPECT_EQ(tp->snd_up, tp->snd_una + 1002);
	KT_EXPECT_EQ(oob(), ENOBUFS);
	KT_EXPECT_EQ(so->so_snd.sb_cc, 1002u);
	KT_EXPECT_EQ(tp->snd_up, tp->snd_una + 1002);
	IF_PURGE(&sent);
	mutex_exit(softnet_lock);
	(void)soclose(l);
}

// A connection a listener accepts takes its linger setting; lingering
// with no time given becomes lingering two minutes.
KTEST(tcp_input, an_accepted_connection_lingers_as_its_listener_or_the_default_time)
{
	boot();
	IF_PURGE(&sent);
	struct socket *l = listener(8093);
	mutex_enter(softnet_lock);
	static const struct {
		bool on;
		short linger, want;
	} cases[] = {{true, 0, 120}, {true, 5, 5}, {false, 0, 0}, {false, 7, 7}};
	uint16_t port = 5010;
	for (const auto &k : cases) {
		if (k.on)
			l->so_options |= SO_LINGER;
		else
			l->so_options &= ~SO_LINGER;
		l->so_linger = k.linger;
		out o;
		struct tcpcb *tp = handshake(port++, 8093, 99000, 1460, &o);
		KT_ASSERT(tp != nullptr);
		struct socket *so = tp->t_inpcb->inp_socket;
		if (so->so_linger != k.want || ((so->so_options & SO_LINGER) != 0) != k.on)
			ktest_fail_values(__FILE__, __LINE__, "listener's linger, accepted", k.linger,
			    so->so_linger);
	}
	IF_PURGE(&sent);
	mutex_exit(softnet_lock);
	(void)soclose(l);
}

// In-order data on the predicted path goes to the receive buffer whole,
// counted as predicted; without a timestamp to time it the buffer keeps
// its size and its automatic sizing.
KTEST(tcp_input, predicted_data_fills_the_buffer_and_leaves_its_size)
{
	boot();
	IF_PURGE(&sent);
	struct socket *l = listener(8091);
	mutex_enter(softnet_lock);
	out o;
	struct tcpcb *tp = handshake(4950, 8091, 95000, 1460, &o);
	KT_ASSERT(tp != nullptr);
	struct socket *so = tp->t_inpcb->inp_socket;
	const u_long hiwat = so->so_rcv.sb_hiwat;
	const int flags = so->so_rcv.sb_flags;
	const uint64_t pred = tcp_stat_get(TCP_STAT_PREDDAT);
	seg s;
	s.sport = 4950;
	s.dport = 8091;
	s.ack = o.seq + 1;
	s.flags = TH_ACK;
	s.win = 65535;
	uint32_t seq = 95001;
	for (int i = 0; i < 3; i++) {
		s.seq = seq;
		s.dlen = 500;
		input(s);
		seq += 500;
	}
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_PREDDAT) - pred, 3u);
	KT_EXPECT_EQ(so->so_rcv.sb_cc, 1500u);
	KT_EXPECT_EQ(so->so_rcv.sb_hiwat, hiwat);
	KT_EXPECT_EQ(so->so_rcv.sb_flags, flags);
	KT_EXPECT_EQ(tp->rcv_nxt, seq);
	IF_PURGE(&sent);
	mutex_exit(softnet_lock);
	(void)soclose(l);
}

// No round-trip sample from a retransmitted segment: after the
// retransmission timer sent the data again, the acknowledgement of it
// leaves the smoothed time and variance as they were and updates no
// estimate.
KTEST(tcp_timer, an_acknowledged_retransmission_gives_no_round_trip_sample)
{
	boot();
	IF_PURGE(&sent);
	struct socket *l = listener(8092);
	mutex_enter(softnet_lock);
	out o;
	struct tcpcb *tp = handshake(4960, 8092, 96000, 1460, &o);
	KT_ASSERT(tp != nullptr);
	const uint32_t una = o.seq + 1;
	KT_EXPECT_EQ(send_bytes(tp, 100), 0);
	KT_ASSERT(next_tcp(&o));
	const uint64_t rexmt = tcp_stat_get(TCP_STAT_REXMTTIMEO);
	mutex_exit(softnet_lock);
	bool resent = false;
	for (int t = 0; t < 10 * hz && !resent; t++) {
		advance(1);
		resent = next_tcp(&o) && o.dlen == 100 && o.seq == una;
	}
	mutex_enter(softnet_lock);
	KT_ASSERT(resent);
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_REXMTTIMEO) - rexmt, 1u);
	const int srtt = tp->t_srtt, rttvar = tp->t_rttvar;
	const uint64_t updated = tcp_stat_get(TCP_STAT_RTTUPDATED);
	mutex_exit(softnet_lock);
	advance(hz);
	mutex_enter(softnet_lock);
	peer_ack(4960, 8092, 96001, una + 100, 65535);
	KT_EXPECT_EQ(tp->snd_una, una + 100);
	KT_EXPECT_EQ(tp->t_srtt, srtt);
	KT_EXPECT_EQ(tp->t_rttvar, rttvar);
	KT_EXPECT_EQ(tcp_stat_get(TCP_STAT_RTTUPDATED), updated);
	IF_PURGE(&sent);
	mutex_exit(softnet_lock);
	(void)soclose(l);
}
