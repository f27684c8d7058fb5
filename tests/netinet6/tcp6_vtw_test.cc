// Vestigial TIME-WAIT for TCP over IPv6 at kernel level: connections over
// lo0 (what the node sends itself is recorded and fed back to ip6_input
// by the test) are closed into the IPv6 table; the vestiges then answer
// segments, hold their ports and 4-tuples, chain in the port hash and
// expire, while the IPv4 table stays untouched. The port rules of IPv6
// bindings, dual sockets against IPv4 ones included, are checked here too.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/protosw.h"
#include "sys/domain.h"
#include "sys/mutex.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/callout.h"
#include "sys/sysctl.h"
#include "sys/rndsink.h"
#include "sys/lwp.h"
#include "net/if.h"
#include "net/if_loop.h"
#include "net/route.h"
#include "net/bpf.h"
#include "netinet/in.h"
#include "netinet/in_pcb.h"
#include "netinet/in_var.h"
#include "netinet/ip_icmp.h"
#include "netinet/tcp.h"
#include "netinet/udp.h"
#include "netinet/tcp_var.h"
#include "netinet/tcp_vtw.h"
#include "netinet/tcp_congctl.h"
#include "netinet6/in6.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/in6_var.h"
#include "netinet6/tcp6_var.h"
#include "netinet6/icmp6.h"
#include "netinet6/nd6.h"
#include "lib/libkern/libkern.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"
#include "sys/msgbuf.h"
#include "sys/resource.h"
#include "sys/stat.h"
#include "tests/support/tsup_msgbuf.h"

extern struct domain inetdomain;
void	soinit(void);
void	soinit1(void);

uint32_t
rnd_extract_data(void *p, uint32_t len, uint32_t)
{
	static uint8_t b = 0x33;
	for (uint32_t i = 0; i < len; i++)
		((uint8_t *)p)[i] = b += 41;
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

// The test has no soft interrupts: what lo0 sends waits here.
struct ifqueue looped = {nullptr, nullptr, 0, 1000, 0};
int
rec_output(struct ifnet *, struct mbuf *m, const struct sockaddr *, struct rtentry *)
{
	// Marked as the loopback driver marks what it turns around.
	m->m_flags |= M_LOOP;
	IF_ENQUEUE(&looped, m);
	return 0;
}

void
boot()
{
	static bool done;
	if (done)
		return;
	done = true;
	tmpfs_env_boot(0);
	if (curcpu()->ci_data.cpu_callout == nullptr)
		callout_startup();
	mbinit();
	soinit();
	soinit1();
	softnet_lock = mutex_obj_alloc(MUTEX_DEFAULT, IPL_NONE);
	bpf_setops();
	ifinit1();
	(void)&inetdomain;
	(void)&inet6domain;
	domaininit(true);
	ifinit();
	time_second = 1000;
	loopattach(1);
	if_attachdomain();
	lo0ifp->if_flags |= IFF_UP | IFF_RUNNING;
	lo0ifp->if_output = rec_output;
}

void
advance(int ticks)
{
	for (int i = 0; i < ticks; i++) {
		hardclock_ticks = hardclock_ticks + 1;
		callout_hardclock();
		callout_softclock(nullptr);
	}
}

// A TCP segment of a packet the node sent itself.
struct seen {
	uint16_t sport = 0, dport = 0;
	uint32_t seq = 0, ack = 0;
	uint8_t flags = 0;
};

bool
tcp_of(struct mbuf *m, seen *s)
{
	uint8_t h[60];
	if (m->m_pkthdr.len < 60)
		return false;
	m_copydata(m, 0, 60, h);
	if (h[6] != IPPROTO_TCP)
		return false;
	const uint8_t *t = h + 40;
	s->sport = (uint16_t)(t[0] << 8 | t[1]);
	s->dport = (uint16_t)(t[2] << 8 | t[3]);
	s->seq = (uint32_t)t[4] << 24 | (uint32_t)t[5] << 16 | (uint32_t)t[6] << 8 | t[7];
	s->ack = (uint32_t)t[8] << 24 | (uint32_t)t[9] << 16 | (uint32_t)t[10] << 8 | t[11];
	s->flags = t[13];
	return true;
}

// Feeds everything lo0 sent back to input until nothing is left; the
// last FIN seen from the given port is kept.
void
pump(uint16_t finport = 0, seen *fin = nullptr)
{
	for (;;) {
		mutex_enter(softnet_lock);
		struct mbuf *m = IF_DEQUEUE(&looped);
		if (m == nullptr) {
			mutex_exit(softnet_lock);
			return;
		}
		seen s;
		if (fin != nullptr && tcp_of(m, &s) && s.sport == finport && (s.flags & TH_FIN))
			*fin = s;
		m->m_pkthdr.rcvif = lo0ifp;
		ip6_input(m);
		mutex_exit(softnet_lock);
	}
}

// The next TCP segment the node sent itself, taken off the queue.
bool
next_tcp(seen *s)
{
	for (;;) {
		struct mbuf *m = IF_DEQUEUE(&looped);
		if (m == nullptr)
			return false;
		const bool ok = tcp_of(m, s);
		m_freem(m);
		if (ok)
			return true;
	}
}

void
purge()
{
	struct mbuf *m;
	while ((m = IF_DEQUEUE(&looped)) != nullptr)
		m_freem(m);
}

// A segment from [::1]:sport to [::1]:dport as a peer would send it
// (loopback input takes it without a checksum).
void
feed_tcp(uint16_t sport, uint16_t dport, uint32_t seq, uint32_t ack, uint8_t flags, int dlen = 0)
{
	struct mbuf *m = m_getcl(M_WAIT, MT_DATA, M_PKTHDR);
	const int len = 20 + dlen;
	m->m_len = m->m_pkthdr.len = 40 + len;
	m->m_pkthdr.rcvif = lo0ifp;
	m->m_flags |= M_LOOP;
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, 0, (size_t)(40 + len));
	struct ip6_hdr *ip6 = (struct ip6_hdr *)p;
	ip6->ip6_flow = htonl(0x60000000);
	ip6->ip6_plen = htons((uint16_t)len);
	ip6->ip6_nxt = IPPROTO_TCP;
	ip6->ip6_hlim = 64;
	ip6->ip6_src = in6addr_loopback;
	ip6->ip6_dst = in6addr_loopback;
	uint8_t *t = p + 40;
	t[0] = (uint8_t)(sport >> 8);
	t[1] = (uint8_t)sport;
	t[2] = (uint8_t)(dport >> 8);
	t[3] = (uint8_t)dport;
	for (int i = 0; i < 4; i++) {
		t[4 + i] = (uint8_t)(seq >> (24 - 8 * i));
		t[8 + i] = (uint8_t)(ack >> (24 - 8 * i));
	}
	t[12] = 5 << 4;
	t[13] = flags;
	t[14] = 0x40;
	mutex_enter(softnet_lock);
	ip6_input(m);
	mutex_exit(softnet_lock);
}

struct sockaddr_in6
sin6(const struct in6_addr &a, uint16_t port)
{
	struct sockaddr_in6 s;
	sockaddr_in6_init(&s, &a, htons(port), 0, 0);
	return s;
}

int
bind6(struct socket *so, const struct in6_addr &a, uint16_t port)
{
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_in6 s = sin6(a, port);
	memcpy(mtod(nam, void *), &s, sizeof(s));
	nam->m_len = sizeof(s);
	const int error = sobind(so, nam, curlwp);
	m_freem(nam);
	return error;
}

int
connect6(struct socket *so, uint16_t port)
{
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_in6 s = sin6(in6addr_loopback, port);
	memcpy(mtod(nam, void *), &s, sizeof(s));
	nam->m_len = sizeof(s);
	solock(so);
	const int error = soconnect(so, nam, curlwp);
	sounlock(so);
	m_freem(nam);
	return error;
}

struct socket *
stream6(int opts = 0)
{
	struct socket *so;
	if (socreate(AF_INET6, &so, SOCK_STREAM, 0, curlwp, nullptr) != 0)
		panic("tcp6_vtw_test: socreate");
	so->so_options |= (short)opts;
	return so;
}

struct socket *
listener6(uint16_t port)
{
	struct socket *so = stream6();
	KT_EXPECT_EQ(bind6(so, in6addr_loopback, port), 0);
	KT_EXPECT_EQ(solisten(so, 64, curlwp), 0);
	return so;
}

// A connection from [::1]:cport to the listener, and the accepted socket.
struct socket *
connection(struct socket *l, uint16_t lport, uint16_t cport, struct socket **accepted)
{
	struct socket *c = stream6();
	KT_EXPECT_EQ(bind6(c, in6addr_loopback, cport), 0);
	KT_EXPECT_EQ(connect6(c, lport), 0);
	pump();
	struct socket *s = TAILQ_FIRST(&l->so_q);
	if (s == nullptr)
		panic("tcp6_vtw_test: no connection accepted");
	mutex_enter(softnet_lock);
	(void)soqremque(s, 1);
	// Accepted: the user holds it now.
	s->so_state &= ~SS_NOFDREF;
	mutex_exit(softnet_lock);
	*accepted = s;
	return c;
}

int
set_enable(int *var, int v)
{
	struct sysctlnode node;
	memset(&node, 0, sizeof(node));
	node.sysctl_flags = SYSCTL_VERSION | CTLTYPE_INT | CTLFLAG_READWRITE;
	node.sysctl_size = sizeof(int);
	node.sysctl_data = var;
	int old = 0;
	size_t oldlen = sizeof(old);
	mutex_enter(softnet_lock);
	const int error = sysctl_tcp_vtw_enable(nullptr, 0, &old, &oldlen, &v, sizeof(v), nullptr,
	    nullptr, &node);
	mutex_exit(softnet_lock);
	return error;
}

bool
vestige_of(uint16_t fport, uint16_t lport, struct vestigial_inpcb *vi)
{
	mutex_enter(softnet_lock);
	struct in6pcb *p = in6_pcblookup_connect(&tcb6table, &in6addr_loopback, htons(fport),
	    &in6addr_loopback, htons(lport), vi);
	mutex_exit(softnet_lock);
	return p == nullptr && vi->valid;
}

} // namespace

KTEST(tcp6_vtw, closed_connections_become_vestiges_that_answer_and_hold_their_tuple)
{
	boot();
	// Off by default; the IPv6 switch is its own; a table that cannot be
	// had leaves it 0.
	KT_EXPECT_EQ(tcp6_vtw_enable, 0);
	const int entries = tcp_vtw_entries;
	tcp_vtw_entries = 1 << 28;
	KT_EXPECT_EQ(set_enable(&tcp6_vtw_enable, 1), ENOMEM);
	KT_EXPECT_EQ(tcp6_vtw_enable, 0);
	tcp_vtw_entries = entries;
	KT_EXPECT_EQ(set_enable(&tcp6_vtw_enable, 1), 0);
	KT_EXPECT_EQ(tcp6_vtw_enable, 1);
	KT_EXPECT_EQ(tcp4_vtw_enable, 0);

	// The client closes first: its end reaches TIME_WAIT without a user
	// and becomes a vestige.
	struct socket *l = listener6(7000);
	struct socket *s;
	struct socket *c = connection(l, 7000, 7100, &s);
	(void)soclose(c);
	pump();
	seen fin;
	(void)soclose(s);
	pump(7000, &fin);
	KT_EXPECT(fin.flags & TH_FIN);
	KT_EXPECT_EQ(vtw_count_v6(), 1u);
	KT_EXPECT_EQ(vtw_count_v4(), 0u);
	KT_EXPECT(tcbtable.inpt_vestige != nullptr);
	struct vestigial_inpcb vi;
	KT_ASSERT(vestige_of(7000, 7100, &vi));
	KT_EXPECT_EQ((int)vi.ipv4, 0);
	KT_EXPECT_EQ((int)vi.v6only, 1);
	KT_EXPECT_EQ(vi.rcv_nxt, fin.seq + 1);
	KT_EXPECT_EQ(memcmp(vi.laddr.v6, &in6addr_loopback, 16), 0);
	// The IPv4 side does not see it.
	struct vestigial_inpcb v4;
	struct in_addr lo = {htonl(INADDR_LOOPBACK)};
	mutex_enter(softnet_lock);
	KT_EXPECT(in_pcblookup_connect(&tcbtable, lo, htons(7000), lo, htons(7100), &v4) ==
	    nullptr);
	mutex_exit(softnet_lock);
	KT_EXPECT_EQ((int)v4.valid, 0);

	// A retransmitted FIN is acknowledged from the vestige, at what it
	// has received; data after the close draws a reset.
	purge();
	feed_tcp(7000, 7100, fin.seq, fin.ack, TH_FIN | TH_ACK);
	seen o;
	KT_ASSERT(next_tcp(&o));
	KT_EXPECT_EQ(o.sport, 7100);
	KT_EXPECT_EQ(o.dport, 7000);
	KT_EXPECT_EQ(o.flags, TH_ACK);
	KT_EXPECT_EQ(o.ack, fin.seq + 1);
	KT_EXPECT_EQ(o.seq, fin.ack);
	KT_EXPECT_EQ(vtw_count_v6(), 1u);
	feed_tcp(7000, 7100, fin.seq + 1, fin.ack, TH_ACK, 10);
	KT_ASSERT(next_tcp(&o));
	KT_EXPECT_EQ(o.flags, TH_RST);

	// The port: a bind of [::1]:7100 without reuse fails; with
	// SO_REUSEADDR on [::] it binds, and connecting to the same peer
	// fails while another peer port connects.
	struct socket *b = stream6();
	KT_EXPECT_EQ(bind6(b, in6addr_loopback, 7100), EADDRINUSE);
	(void)soclose(b);
	b = stream6(SO_REUSEADDR);
	KT_EXPECT_EQ(bind6(b, in6addr_any, 7100), 0);
	KT_EXPECT_EQ(connect6(b, 7000), EADDRINUSE);
	(void)soclose(b);
	// An ephemeral port never lands on it either: every choice from a
	// range of the one port is taken.
	const int lo6 = ip6_anonportmin, hi6 = ip6_anonportmax;
	ip6_anonportmin = ip6_anonportmax = 7100;
	b = stream6();
	KT_EXPECT_EQ(bind6(b, in6addr_loopback, 0), EAGAIN);
	(void)soclose(b);
	ip6_anonportmin = lo6;
	ip6_anonportmax = hi6;
	purge();

	// A reset exactly at rcv_nxt removes the vestige; the tuple is free.
	feed_tcp(7000, 7100, fin.seq + 1, 0, TH_RST);
	KT_EXPECT(!vestige_of(7000, 7100, &vi));
	KT_EXPECT_EQ(vtw_count_v6(), 0u);
	b = stream6();
	KT_EXPECT_EQ(bind6(b, in6addr_loopback, 7100), 0);
	(void)soclose(b);
	// With nothing left the tick stops and the hooks go.
	advance(hz);
	KT_EXPECT(tcbtable.inpt_vestige == nullptr);
	KT_EXPECT_EQ(tcp_vtw_was_enabled, 0);

	// Switched off, a closed connection keeps its TIME_WAIT block.
	KT_EXPECT_EQ(set_enable(&tcp6_vtw_enable, 0), 0);
	c = connection(l, 7000, 7101, &s);
	(void)soclose(c);
	pump();
	(void)soclose(s);
	pump();
	KT_EXPECT_EQ(vtw_count_v6(), 0u);
	mutex_enter(softnet_lock);
	struct in6pcb *p = in6_pcblookup_connect(&tcb6table, &in6addr_loopback, htons(7000),
	    &in6addr_loopback, htons(7101));
	KT_ASSERT(p != nullptr);
	KT_EXPECT_EQ(((struct tcpcb *)p->in6p_ppcb)->t_state, TCPS_TIME_WAIT);
	(void)tcp_drop((struct tcpcb *)p->in6p_ppcb, 0);
	mutex_exit(softnet_lock);
	purge();
	(void)soclose(l);
}

KTEST(tcp6_vtw, many_vestiges_of_one_port_chain_in_the_port_hash_and_expire_after_two_msl)
{
	boot();
	KT_EXPECT_EQ(set_enable(&tcp6_vtw_enable, 1), 0);
	// The server closes first, so all of them keep local port 7000: more
	// than two fat pointers' worth in one port chain.
	enum { N = 40 };
	struct socket *l = listener6(7000);
	uint32_t msl = 0;
	for (int i = 0; i < N; i++) {
		struct socket *s;
		struct socket *c = connection(l, 7000, (uint16_t)(7200 + i), &s);
		msl = ((struct tcpcb *)sotoin6pcb(s)->in6p_ppcb)->t_msl;
		(void)soclose(s);
		pump();
		(void)soclose(c);
		pump();
	}
	KT_EXPECT_EQ(vtw_count_v6(), (uint32_t)N);
	KT_EXPECT_EQ(msl, (uint32_t)(tcp_msl_loop ? tcp_msl_loop : 15));
	int found = 0;
	struct vestigial_inpcb vi;
	for (int i = 0; i < N; i++)
		found += vestige_of((uint16_t)(7200 + i), 7000, &vi) ? 1 : 0;
	KT_EXPECT_EQ(found, N);
	KT_EXPECT(!vestige_of(7200 + N, 7000, &vi));
	// The port iterator walks all of them, each once.
	mutex_enter(softnet_lock);
	const struct tcp_hooks *h = tcbtable.inpt_vestige;
	KT_ASSERT(h != nullptr);
	struct tcp_ports_iterator *it = h->tcp_init_ports_v6(&in6addr_loopback, htons(7000), 1);
	uint64_t seenports = 0;
	int walked = 0;
	while (h->tcp_next_port_v6(it, &vi)) {
		walked++;
		const int k = ntohs(vi.fport) - 7200;
		if (k >= 0 && k < N)
			seenports |= 1ull << k;
	}
	mutex_exit(softnet_lock);
	KT_EXPECT_EQ(walked, N);
	KT_EXPECT_EQ(seenports, (1ull << N) - 1);
	// A new SYN from a port that a vestige holds meets the vestige, not
	// the listener: beyond its (empty) window it draws a reset, and no
	// connection is queued.
	purge();
	KT_ASSERT(vestige_of(7210, 7000, &vi));
	feed_tcp(7210, 7000, vi.rcv_nxt + 100, 0, TH_SYN);
	KT_EXPECT(TAILQ_FIRST(&l->so_q) == nullptr && TAILQ_FIRST(&l->so_q0) == nullptr);
	seen o;
	KT_ASSERT(next_tcp(&o));
	KT_EXPECT_EQ(o.sport, 7000);
	KT_EXPECT_EQ(o.flags, TH_RST | TH_ACK);
	KT_EXPECT_EQ(o.ack, vi.rcv_nxt + 101);
	KT_ASSERT(vestige_of(7210, 7000, &vi));
	purge();
	// Two MSL, not a second early (MSL ticks of 500 ms are as many
	// seconds for both directions).
	struct timeval t;
	microuptime(&t);
	t.tv_sec += (time_t)msl - 1;
	mutex_enter(softnet_lock);
	vtw_age_all(&t);
	KT_EXPECT_EQ(vtw_count_v6(), (uint32_t)N);
	t.tv_sec += 2;
	vtw_age_all(&t);
	KT_EXPECT_EQ(vtw_count_v6(), 0u);
	mutex_exit(softnet_lock);
	KT_EXPECT(!vestige_of(7200, 7000, &vi));
	advance(hz);
	KT_EXPECT(tcbtable.inpt_vestige == nullptr);
	KT_EXPECT_EQ(set_enable(&tcp6_vtw_enable, 0), 0);
	(void)soclose(l);
}

// The loopback MSL tunable at 0 falls back to 15 s: the connection's MSL
// and its vestige's lifetime (gone exactly that many seconds on) follow
// it; a set value is taken as it is, the local and remote ones never.
KTEST(tcp6_vtw, a_loopback_vestige_lives_by_the_loopback_msl_or_its_default)
{
	boot();
	KT_EXPECT_EQ(set_enable(&tcp6_vtw_enable, 1), 0);
	static const struct {
		int loop, local, remote;
		uint32_t msl;
	} cases[] = {{0, 10, 60, 15}, {0, 0, 0, 15}, {5, 0, 0, 5}, {2, 10, 60, 2}};
	struct socket *l = listener6(7001);
	uint16_t port = 7400;
	for (const auto &k : cases) {
		const bool failed = ktest_failed();
		tcp_msl_loop = k.loop;
		tcp_msl_local = k.local;
		tcp_msl_remote = k.remote;
		struct socket *s;
		struct socket *c = connection(l, 7001, port, &s);
		KT_EXPECT_EQ(((struct tcpcb *)sotoin6pcb(s)->in6p_ppcb)->t_msl, k.msl);
		(void)soclose(s);
		pump();
		(void)soclose(c);
		pump();
		struct vestigial_inpcb vi;
		KT_EXPECT(vestige_of(port, 7001, &vi));
		KT_EXPECT_EQ(vtw_count_v6(), 1u);
		struct timeval t;
		microuptime(&t);
		t.tv_sec += (time_t)k.msl - 1;
		mutex_enter(softnet_lock);
		vtw_age_all(&t);
		KT_EXPECT_EQ(vtw_count_v6(), 1u);
		t.tv_sec += 1;
		vtw_age_all(&t);
		KT_EXPECT_EQ(vtw_count_v6(), 0u);
		mutex_exit(softnet_lock);
		port++;
		if (!failed && ktest_failed())
			ktest_fail_values(__FILE__, __LINE__, "loopback msl tunable, msl", k.loop, k.msl);
	}
	KT_EXPECT_EQ(set_enable(&tcp6_vtw_enable, 0), 0);
	(void)soclose(l);
}

// A reset answering a segment without ACK acknowledges the segment's
// whole length, SYN and FIN counted, whether a closed port or a vestige
// answers it; one with ACK takes its sequence from that ACK.
KTEST(tcp6_vtw, resets_acknowledge_the_whole_segment_syn_and_fin_counted)
{
	boot();
	const int ppslim = tcp_rst_ppslim;
	tcp_rst_ppslim = -1;
	struct {
		uint8_t flags;
		int dlen;
		uint32_t plus;	// what the reset's ACK adds to the sequence
	} const rows[] = {
		{TH_SYN, 0, 1},
		{TH_FIN, 0, 1},
		{0, 10, 10},
		{TH_PUSH, 1, 1},
		{TH_FIN, 10, 11},
		{TH_SYN | TH_FIN, 3, 5},
	};
	const uint32_t seq = 0x7ffffff0u;
	purge();
	for (const auto &r : rows) {
		feed_tcp(7300, 7399, seq, 0, r.flags, r.dlen);
		seen o;
		KT_ASSERT(next_tcp(&o));
		KT_EXPECT_EQ(o.sport, 7399);
		KT_EXPECT_EQ(o.dport, 7300);
		KT_EXPECT_EQ(o.flags, TH_RST | TH_ACK);
		KT_EXPECT_EQ(o.seq, 0u);
		KT_EXPECT_EQ(o.ack, seq + r.plus);
		KT_EXPECT(!next_tcp(&o));
	}
	feed_tcp(7300, 7399, seq, 0x12345678u, TH_ACK | TH_FIN, 4);
	seen o;
	KT_ASSERT(next_tcp(&o));
	KT_EXPECT_EQ(o.flags, TH_RST);
	KT_EXPECT_EQ(o.seq, 0x12345678u);
	// A reset is never answered.
	feed_tcp(7300, 7399, seq, 0, TH_RST, 4);
	KT_EXPECT(!next_tcp(&o));

	// The vestige: data after the close, with and without a FIN.
	KT_EXPECT_EQ(set_enable(&tcp6_vtw_enable, 1), 0);
	struct socket *l = listener6(7000);
	struct socket *s;
	struct socket *c = connection(l, 7000, 7301, &s);
	(void)soclose(c);
	pump();
	(void)soclose(s);
	pump();
	struct vestigial_inpcb vi;
	KT_ASSERT(vestige_of(7000, 7301, &vi));
	const struct {
		uint8_t flags;
		int dlen;
		uint32_t plus;
	} vrows[] = {
		{0, 10, 10},
		{TH_FIN, 10, 11},
		{TH_PUSH | TH_FIN, 1, 2},
	};
	purge();
	for (const auto &r : vrows) {
		feed_tcp(7000, 7301, vi.rcv_nxt, 0, r.flags, r.dlen);
		KT_ASSERT(next_tcp(&o));
		KT_EXPECT_EQ(o.sport, 7301);
		KT_EXPECT_EQ(o.flags, TH_RST | TH_ACK);
		KT_EXPECT_EQ(o.seq, 0u);
		KT_EXPECT_EQ(o.ack, vi.rcv_nxt + r.plus);
		KT_EXPECT(vestige_of(7000, 7301, &vi));
	}
	purge();
	feed_tcp(7000, 7301, vi.rcv_nxt, 0, TH_RST);
	KT_EXPECT(!vestige_of(7000, 7301, &vi));
	advance(hz);
	KT_EXPECT_EQ(set_enable(&tcp6_vtw_enable, 0), 0);
	(void)soclose(l);
	purge();
	tcp_rst_ppslim = ppslim;
}

namespace {

struct socket *
stream4(int opts)
{
	struct socket *so;
	if (socreate(AF_INET, &so, SOCK_STREAM, 0, curlwp, nullptr) != 0)
		panic("tcp6_vtw_test: socreate");
	so->so_options |= (short)opts;
	return so;
}

int
bind4(struct socket *so, uint16_t port)
{
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_in s;
	struct in_addr any = {INADDR_ANY};
	sockaddr_in_init(&s, &any, htons(port));
	memcpy(mtod(nam, void *), &s, sizeof(s));
	nam->m_len = sizeof(s);
	const int error = sobind(so, nam, curlwp);
	m_freem(nam);
	return error;
}

struct in6_addr
mapped_any()
{
	struct in6_addr a = in6addr_any;
	a.s6_addr[10] = a.s6_addr[11] = 0xff;
	return a;
}

} // namespace

// A binding holds its port against later ones by how many wildcards
// cover the new address: none with reuse, any without; a dual socket's
// binding covers IPv4 binds of the protocol too, an IPv6-only one never.
KTEST(in6_pcb, bindings_hold_ports_by_wildcards_and_dual_sockets_hold_ipv4_ports)
{
	boot();
	const struct in6_addr lo = in6addr_loopback, any = in6addr_any, m0 = mapped_any();
	enum { V6, DUAL, V4 };
	struct step {
		int kind, opts;
		const struct in6_addr *addr;
	};
	struct row {
		const char *what;
		step first, second;
		int want;
	} rows[] = {
		{"dual [::] holds IPv4 0.0.0.0", {DUAL, 0, &any}, {V4, 0, nullptr}, EADDRINUSE},
		{"IPv6-only [::] leaves IPv4 0.0.0.0", {V6, 0, &any}, {V4, 0, nullptr}, 0},
		{"dual [::ffff:0.0.0.0] holds IPv4 0.0.0.0", {DUAL, 0, &m0}, {V4, 0, nullptr}, EADDRINUSE},
		{"both reuse the port", {DUAL, SO_REUSEPORT, &any}, {V4, SO_REUSEPORT, nullptr}, 0},
		{"only the new one reuses it", {DUAL, 0, &m0}, {V4, SO_REUSEPORT, nullptr}, EADDRINUSE},
		{"reuse sees only exact bindings", {DUAL, 0, &any}, {V4, SO_REUSEPORT, nullptr}, 0},
		{"IPv4 0.0.0.0 holds dual [::ffff:0.0.0.0]", {V4, 0, nullptr}, {DUAL, 0, &m0}, EADDRINUSE},
		{"IPv4 0.0.0.0 leaves dual [::]", {V4, 0, nullptr}, {DUAL, 0, &any}, 0},
		{"IPv6-only [::] leaves dual [::ffff:0.0.0.0]", {V6, 0, &any}, {DUAL, 0, &m0}, 0},
		{"[::1] holds [::] without reuse", {V6, 0, &lo}, {V6, 0, &any}, EADDRINUSE},
		{"[::1] leaves [::] with reuse", {V6, 0, &lo}, {V6, SO_REUSEADDR, &any}, 0},
		{"[::] holds [::1] without reuse", {V6, 0, &any}, {V6, 0, &lo}, EADDRINUSE},
		{"[::] leaves [::1] with reuse", {V6, 0, &any}, {V6, SO_REUSEADDR, &lo}, 0},
		{"[::1] holds [::1] with address reuse", {V6, 0, &lo}, {V6, SO_REUSEADDR, &lo}, EADDRINUSE},
		{"[::1] with port reuse on both", {V6, SO_REUSEPORT, &lo}, {V6, SO_REUSEPORT, &lo}, 0},
	};
	uint16_t port = 7500;
	for (const row &r : rows) {
		port++;
		struct socket *so[2];
		int error[2];
		const step *s[2] = {&r.first, &r.second};
		for (int i = 0; i < 2; i++) {
			if (s[i]->kind == V4) {
				so[i] = stream4(s[i]->opts);
				error[i] = bind4(so[i], port);
				continue;
			}
			so[i] = stream6(s[i]->opts);
			if (s[i]->kind == DUAL)
				sotoin6pcb(so[i])->in6p_flags &= ~IN6P_IPV6_V6ONLY;
			error[i] = bind6(so[i], *s[i]->addr, port);
		}
		// The row's number rides with each answer so a failure names it.
		const int n = (int)(&r - rows) * 1000;
		KT_EXPECT_EQ(n + error[0], n);
		KT_EXPECT_EQ(n + error[1], n + r.want);
		(void)soclose(so[1]);
		(void)soclose(so[0]);
	}

	// The lookup itself: an exact binding wins over a wildcard one, and a
	// lookup without wildcards sees only exact ones.
	struct socket *wild = stream6(SO_REUSEADDR), *exact = stream6(SO_REUSEADDR);
	KT_EXPECT_EQ(bind6(wild, any, 7600), 0);
	KT_EXPECT_EQ(bind6(exact, lo, 7600), 0);
	mutex_enter(softnet_lock);
	KT_EXPECT(in6_pcblookup_port(&tcb6table, &lo, htons(7600), 1, nullptr) == sotoin6pcb(exact));
	KT_EXPECT(in6_pcblookup_port(&tcb6table, &any, htons(7600), 0, nullptr) == sotoin6pcb(wild));
	struct in6_addr other = lo;
	other.s6_addr[15] = 2;
	KT_EXPECT(in6_pcblookup_port(&tcb6table, &other, htons(7600), 0, nullptr) == nullptr);
	KT_EXPECT(in6_pcblookup_port(&tcb6table, &other, htons(7600), 1, nullptr) == sotoin6pcb(wild));
	// A mapped address is never covered by IPv6-only bindings.
	KT_EXPECT(in6_pcblookup_port(&tcb6table, &m0, htons(7600), 1, nullptr) == nullptr);
	mutex_exit(softnet_lock);
	(void)soclose(exact);
	(void)soclose(wild);
}
// The loopback interface's own two addresses are reached through host
// routes over it, as every address of the node is.
KTEST(in6_loop, the_loopback_addresses_have_host_routes_over_lo0)
{
	boot();
	struct in6_addr ll = {};
	ll.s6_addr[0] = 0xfe;
	ll.s6_addr[1] = 0x80;
	ll.s6_addr[3] = (uint8_t)lo0ifp->if_index;
	ll.s6_addr[15] = 1;
	const struct in6_addr *own[] = {&in6addr_loopback, &ll};
	for (const struct in6_addr *a : own) {
		struct sockaddr_in6 sa;
		sockaddr_in6_init(&sa, a, 0, 0, 0);
		struct rtentry *rt = rtalloc1((struct sockaddr *)&sa, 0);
		KT_ASSERT(rt != nullptr);
		KT_EXPECT(rt->rt_flags & RTF_HOST);
		KT_EXPECT(rt->rt_ifp == lo0ifp);
		rtfree(rt);
		// Plain addresses of lo0: not anycast, tentative or deprecated,
		// and never expiring.
		struct in6_ifaddr *ia = in6_ifawithifp(lo0ifp, a);
		KT_ASSERT(ia != nullptr && in6_equal(&ia->ia_addr.sin6_addr, a));
		KT_EXPECT_EQ(ia->ia6_flags, 0u);
		KT_EXPECT_EQ(ia->ia6_lifetime.ia6t_vltime, ND6_INFINITE_LIFETIME);
		KT_EXPECT_EQ(ia->ia6_lifetime.ia6t_pltime, ND6_INFINITE_LIFETIME);
	}
}

namespace {

// One node as "family.path number type flags size handler": numbers from
// the creation pool (1024 on) read "*", as programs find those by name.
void
sysctl_rows(const struct sysctlnode *n, const char *path, char (*out)[64], int *count, int max)
{
	for (uint32_t i = 0; i < n->sysctl_clen; i++) {
		const struct sysctlnode *c = &n->sysctl_child[i];
		char p[48];
		snprintf(p, sizeof(p), "%s.%s", path, c->sysctl_name);
		char num[12];
		if (c->sysctl_num >= 1024)
			strlcpy(num, "*", sizeof(num));
		else
			snprintf(num, sizeof(num), "%d", c->sysctl_num);
		if (*count < max)
			snprintf(out[*count], sizeof(out[0]), "%s %s %u %#x %llu %d", p, num,
			    c->sysctl_flags & SYSCTL_TYPEMASK, c->sysctl_flags & ~0xff00000fu,
			    (unsigned long long)c->sysctl_size, c->sysctl_func != nullptr ? 1 : 0);
		(*count)++;
		if ((c->sysctl_flags & SYSCTL_TYPEMASK) == CTLTYPE_NODE &&
		    (c->sysctl_flags & CTLFLAG_ALIAS) == 0)
			sysctl_rows(c, p, out, count, max);
	}
}

} // namespace

// The protocols' tunables under net.inet and net.inet6: each node's
// name, number, type, rights (0x70 read-write, 0x200 permanent, 0x800
// immediate), size and whether a handler stands in front of it, in the
// order programs list them. What the numbers mean is the programs' view.
KTEST(inet_sysctl, protocol_nodes_keep_their_names_numbers_types_and_rights)
{
	boot();
	static const char *const want[] = {
	    "inet.ip 0 1 0x200 96 0", "inet.ip.forwarding 1 2 0x270 4 0",
	    "inet.ip.redirect 2 2 0x270 4 0", "inet.ip.ttl 3 2 0x270 4 0",
	    "inet.ip.forwsrcrt 5 2 0x270 4 1", "inet.ip.directed-broadcast 6 2 0x270 4 0",
	    "inet.ip.allowsrcrt 7 2 0x270 4 0", "inet.ip.subnetsarelocal 8 2 0x270 4 0",
	    "inet.ip.mtudisc 9 2 0x270 4 0", "inet.ip.anonportmin 10 2 0x270 4 1",
	    "inet.ip.anonportmax 11 2 0x270 4 1", "inet.ip.mtudisctimeout 12 2 0x270 4 1",
	    "inet.ip.hostzerobroadcast 14 2 0x270 4 0", "inet.ip.gifttl 15 2 0x270 4 0",
	    "inet.ip.lowportmin 16 2 0x270 4 1", "inet.ip.lowportmax 17 2 0x270 4 1",
	    "inet.ip.maxfragpackets 18 2 0x270 4 0", "inet.ip.checkinterface 20 2 0x270 4 0",
	    "inet.ip.ifq 21 1 0x200 96 0", "inet.ip.ifq.len 1 2 0x200 4 0",
	    "inet.ip.ifq.maxlen 2 2 0x270 4 0", "inet.ip.ifq.drops 4 2 0x200 4 0",
	    "inet.ip.random_id 22 2 0x270 4 0", "inet.ip.do_loopback_cksum 23 2 0x270 4 0",
	    "inet.ip.stats 24 5 0x200 0 1", "inet.icmp 1 1 0x200 96 0",
	    "inet.icmp.maskrepl 1 2 0x270 4 0", "inet.icmp.returndatabytes 3 2 0x270 4 1",
	    "inet.icmp.errppslimit 4 2 0x270 4 0", "inet.icmp.rediraccept 5 2 0x270 4 0",
	    "inet.icmp.redirtimeout 6 2 0x270 4 1", "inet.icmp.stats 7 5 0x200 0 1",
	    "inet.icmp.bmcastecho 8 2 0x270 4 0", "inet.igmp 2 1 0x200 96 0",
	    "inet.igmp.stats * 5 0x200 0 1", "inet.tcp 6 1 0x200 96 0", "inet.tcp.rfc1323 1 2 0x270 4 0",
	    "inet.tcp.sendspace 2 2 0x270 4 0", "inet.tcp.recvspace 3 2 0x270 4 0",
	    "inet.tcp.mssdflt 4 2 0x270 4 1", "inet.tcp.syn_cache_limit 5 2 0x270 4 0",
	    "inet.tcp.syn_bucket_limit 6 2 0x270 4 0", "inet.tcp.init_win 8 2 0x270 4 0",
	    "inet.tcp.mss_ifmtu 9 2 0x270 4 0", "inet.tcp.sack 10 1 0x200 96 0",
	    "inet.tcp.sack.enable * 2 0x270 4 0", "inet.tcp.sack.maxholes * 2 0x270 4 0",
	    "inet.tcp.sack.globalmaxholes * 2 0x270 4 0", "inet.tcp.sack.globalholes * 2 0x200 4 0",
	    "inet.tcp.win_scale 11 2 0x270 4 0", "inet.tcp.timestamps 12 2 0x270 4 0",
	    "inet.tcp.compat_42 13 2 0x270 4 0", "inet.tcp.cwm 14 2 0x270 4 0",
	    "inet.tcp.cwm_burstsize 15 2 0x270 4 0", "inet.tcp.ack_on_push 16 2 0x270 4 0",
	    "inet.tcp.keepidle 17 2 0x270 4 1", "inet.tcp.keepintvl 18 2 0x270 4 1",
	    "inet.tcp.keepcnt 19 2 0x270 4 1", "inet.tcp.slowhz 20 2 0xa00 4 0",
	    "inet.tcp.log_refused 22 2 0x270 4 0", "inet.tcp.rstppslimit 24 2 0x270 4 0",
	    "inet.tcp.delack_ticks 25 2 0x270 4 0", "inet.tcp.init_win_local 26 2 0x270 4 0",
	    "inet.tcp.ident 27 5 0x270 4 1", "inet.tcp.do_loopback_cksum 29 2 0x270 4 0",
	    "inet.tcp.stats 30 5 0x200 0 1", "inet.tcp.drop 33 5 0x270 0 1",
	    "inet.tcp.msl 34 2 0x270 4 0", "inet.tcp.minmss * 2 0x270 4 0",
	    "inet.tcp.recvbuf_auto * 2 0x270 4 0", "inet.tcp.recvbuf_inc * 2 0x270 4 0",
	    "inet.tcp.recvbuf_max * 2 0x270 4 0", "inet.tcp.sendbuf_auto * 2 0x270 4 0",
	    "inet.tcp.sendbuf_inc * 2 0x270 4 0", "inet.tcp.sendbuf_max * 2 0x270 4 0",
	    "inet.tcp.local_by_rtt * 2 0x270 4 0", "inet.tcp.iss_hash * 2 0x270 4 0",
	    "inet.tcp.keepinit * 2 0x270 4 1", "inet.tcp.pcblist * 5 0x200 0 1",
	    "inet.tcp.congctl * 1 0x200 96 0", "inet.tcp.congctl.available * 3 0x200 1 0",
	    "inet.tcp.congctl.selected * 3 0x270 12 1", "inet.tcp.ecn * 1 0x200 96 0",
	    "inet.tcp.ecn.enable * 2 0x270 4 0", "inet.tcp.ecn.maxretries * 2 0x270 4 0",
	    "inet.tcp.abc * 1 0x200 96 0", "inet.tcp.abc.enable * 2 0x270 4 0",
	    "inet.tcp.abc.aggressive * 2 0x270 4 0", "inet.tcp.mslt * 1 0x200 96 0",
	    "inet.tcp.mslt.enable * 2 0x270 4 0", "inet.tcp.mslt.loopback * 2 0x270 4 0",
	    "inet.tcp.mslt.local * 2 0x270 4 0", "inet.tcp.mslt.remote * 2 0x270 4 0",
	    "inet.tcp.mslt.remote_threshold * 2 0x270 4 0", "inet.tcp.vtw * 1 0x200 96 0",
	    "inet.tcp.vtw.enable * 2 0x270 4 1", "inet.tcp.vtw.entries * 2 0x200 4 0",
	    "inet.udp 17 1 0x200 96 0", "inet.udp.checksum 1 2 0x270 4 0",
	    "inet.udp.sendspace 2 2 0x270 4 0", "inet.udp.recvspace 3 2 0x270 4 0",
	    "inet.udp.do_loopback_cksum 4 2 0x270 4 0", "inet.udp.stats 5 5 0x200 0 1",
	    "inet.udp.pcblist * 5 0x200 0 1", "inet.udp.rfc6056 * 1 0x200 96 0",
	    "inet.udp.rfc6056.available * 3 0x200 96 1", "inet.udp.rfc6056.selected * 3 0x270 16 1",
	    "inet.raw 255 1 0x200 96 0", "inet.raw.pcblist * 5 0x200 0 1", "inet.arp * 1 0x200 96 0",
	    "inet.arp.prune * 2 0x270 4 0", "inet.arp.keep * 2 0x270 4 0", "inet.arp.down * 2 0x270 4 0",
	    "inet.arp.refresh * 2 0x270 4 0", "inet.arp.log_movements * 2 0x270 4 0",
	    "inet.arp.log_permanent_modify * 2 0x270 4 0", "inet.arp.log_wrong_iface * 2 0x270 4 0",
	    "inet.arp.stats * 5 0x200 0 1", "inet6.tcp6 6 1 0x200 96 0",
	    "inet6.tcp6.rfc1323 1 2 0x270 4 0", "inet6.tcp6.sendspace 2 2 0x270 4 0",
	    "inet6.tcp6.recvspace 3 2 0x270 4 0", "inet6.tcp6.mssdflt 4 2 0x270 4 1",
	    "inet6.tcp6.syn_cache_limit 5 2 0x270 4 0", "inet6.tcp6.syn_bucket_limit 6 2 0x270 4 0",
	    "inet6.tcp6.init_win 8 2 0x270 4 0", "inet6.tcp6.mss_ifmtu 9 2 0x270 4 0",
	    "inet6.tcp6.sack 10 1 0x200 96 0", "inet6.tcp6.sack.enable * 2 0x270 4 0",
	    "inet6.tcp6.sack.maxholes * 2 0x270 4 0", "inet6.tcp6.sack.globalmaxholes * 2 0x270 4 0",
	    "inet6.tcp6.sack.globalholes * 2 0x200 4 0", "inet6.tcp6.win_scale 11 2 0x270 4 0",
	    "inet6.tcp6.timestamps 12 2 0x270 4 0", "inet6.tcp6.compat_42 13 2 0x270 4 0",
	    "inet6.tcp6.cwm 14 2 0x270 4 0", "inet6.tcp6.cwm_burstsize 15 2 0x270 4 0",
	    "inet6.tcp6.ack_on_push 16 2 0x270 4 0", "inet6.tcp6.keepidle 17 2 0x270 4 1",
	    "inet6.tcp6.keepintvl 18 2 0x270 4 1", "inet6.tcp6.keepcnt 19 2 0x270 4 1",
	    "inet6.tcp6.slowhz 20 2 0xa00 4 0", "inet6.tcp6.log_refused 22 2 0x270 4 0",
	    "inet6.tcp6.rstppslimit 24 2 0x270 4 0", "inet6.tcp6.delack_ticks 25 2 0x270 4 0",
	    "inet6.tcp6.init_win_local 26 2 0x270 4 0", "inet6.tcp6.ident 27 5 0x270 4 1",
	    "inet6.tcp6.do_loopback_cksum 29 2 0x270 4 0", "inet6.tcp6.stats 30 5 0x200 0 1",
	    "inet6.tcp6.drop 33 5 0x270 0 1", "inet6.tcp6.msl 34 2 0x270 4 0",
	    "inet6.tcp6.pcblist * 5 0x200 0 1", "inet6.tcp6.minmss * 2 0x270 4 0",
	    "inet6.tcp6.recvbuf_auto * 2 0x270 4 0", "inet6.tcp6.recvbuf_inc * 2 0x270 4 0",
	    "inet6.tcp6.recvbuf_max * 2 0x270 4 0", "inet6.tcp6.sendbuf_auto * 2 0x270 4 0",
	    "inet6.tcp6.sendbuf_inc * 2 0x270 4 0", "inet6.tcp6.sendbuf_max * 2 0x270 4 0",
	    "inet6.tcp6.local_by_rtt * 2 0x270 4 0", "inet6.tcp6.iss_hash * 2 0x270 4 0",
	    "inet6.tcp6.keepinit * 2 0x270 4 1", "inet6.tcp6.congctl * 1 0x200 96 0",
	    "inet6.tcp6.congctl.available * 3 0x200 1 0", "inet6.tcp6.congctl.selected * 3 0x270 12 1",
	    "inet6.tcp6.ecn * 1 0x200 96 0", "inet6.tcp6.ecn.enable * 2 0x270 4 0",
	    "inet6.tcp6.ecn.maxretries * 2 0x270 4 0", "inet6.tcp6.abc * 1 0x200 96 0",
	    "inet6.tcp6.abc.enable * 2 0x270 4 0", "inet6.tcp6.abc.aggressive * 2 0x270 4 0",
	    "inet6.tcp6.mslt * 1 0x200 96 0", "inet6.tcp6.mslt.enable * 2 0x270 4 0",
	    "inet6.tcp6.mslt.loopback * 2 0x270 4 0", "inet6.tcp6.mslt.local * 2 0x270 4 0",
	    "inet6.tcp6.mslt.remote * 2 0x270 4 0", "inet6.tcp6.mslt.remote_threshold * 2 0x270 4 0",
	    "inet6.tcp6.vtw * 1 0x200 96 0", "inet6.tcp6.vtw.enable * 2 0x270 4 1",
	    "inet6.tcp6.vtw.entries * 2 0x200 4 0", "inet6.udp6 17 1 0x200 96 0",
	    "inet6.udp6.sendspace 1 2 0x270 4 0", "inet6.udp6.recvspace 2 2 0x270 4 0",
	    "inet6.udp6.do_loopback_cksum 3 2 0x270 4 0", "inet6.udp6.stats 4 5 0x200 0 1",
	    "inet6.udp6.pcblist * 5 0x200 0 1", "inet6.udp6.rfc6056 * 1 0x200 96 0",
	    "inet6.udp6.rfc6056.available * 3 0x200 96 1", "inet6.udp6.rfc6056.selected * 3 0x270 16 1",
	    "inet6.ip6 41 1 0x200 96 0", "inet6.ip6.forwarding 1 2 0x270 4 0",
	    "inet6.ip6.redirect 2 2 0x270 4 0", "inet6.ip6.hlim 3 2 0x270 4 0",
	    "inet6.ip6.stats 6 5 0x200 0 1", "inet6.ip6.maxfragpackets 9 2 0x270 4 0",
	    "inet6.ip6.accept_rtadv 12 2 0x270 4 0", "inet6.ip6.keepfaith 13 2 0x270 4 0",
	    "inet6.ip6.log_interval 14 2 0x270 4 0", "inet6.ip6.hdrnestlimit 15 2 0x270 4 0",
	    "inet6.ip6.dad_count 16 2 0x270 4 0", "inet6.ip6.auto_flowlabel 17 2 0x270 4 0",
	    "inet6.ip6.defmcasthlim 18 2 0x270 4 0", "inet6.ip6.gifhlim 19 2 0x270 4 0",
	    "inet6.ip6.pelu_version 20 3 0x200 15 0", "inet6.ip6.use_deprecated 21 2 0x270 4 0",
	    "inet6.ip6.rr_prune 22 2 0x270 4 0", "inet6.ip6.v6only 24 2 0x270 4 0",
	    "inet6.ip6.anonportmin 28 2 0x270 4 1", "inet6.ip6.anonportmax 29 2 0x270 4 1",
	    "inet6.ip6.lowportmin 30 2 0x270 4 1", "inet6.ip6.lowportmax 31 2 0x270 4 1",
	    "inet6.ip6.use_defaultzone 39 2 0x270 4 0", "inet6.ip6.maxfrags 41 2 0x270 4 0",
	    "inet6.ip6.ifq 42 1 0x200 96 0", "inet6.ip6.ifq.len 1 2 0x200 4 0",
	    "inet6.ip6.ifq.maxlen 2 2 0x270 4 0", "inet6.ip6.ifq.drops 4 2 0x200 4 0",
	    "inet6.ip6.rtadv_maxroutes 43 2 0x270 4 0", "inet6.ip6.rtadv_numroutes 44 2 0x200 4 0",
	    "inet6.ip6.use_tempaddr * 2 0x270 4 0", "inet6.ip6.temppltime * 2 0x270 4 0",
	    "inet6.ip6.tempvltime * 2 0x270 4 0", "inet6.ip6.mcast_pmtu * 2 0x270 4 0",
	    "inet6.ip6.neighborgcthresh * 2 0x270 4 0", "inet6.ip6.maxifprefixes * 2 0x270 4 0",
	    "inet6.ip6.maxifdefrouters * 2 0x270 4 0", "inet6.ip6.maxdynroutes * 2 0x270 4 0",
	    "inet6.icmp6 58 1 0x200 96 0", "inet6.icmp6.stats 1 5 0x200 0 1",
	    "inet6.icmp6.rediraccept 2 2 0x270 4 0", "inet6.icmp6.redirtimeout 3 2 0x270 4 0",
	    "inet6.icmp6.nd6_prune 6 2 0x270 4 0", "inet6.icmp6.nd6_delay 8 2 0x270 4 0",
	    "inet6.icmp6.nd6_umaxtries 9 2 0x270 4 0", "inet6.icmp6.nd6_mmaxtries 10 2 0x270 4 0",
	    "inet6.icmp6.nd6_useloopback 11 2 0x270 4 0", "inet6.icmp6.nodeinfo 13 2 0x270 4 0",
	    "inet6.icmp6.errppslimit 14 2 0x270 4 0", "inet6.icmp6.nd6_maxnudhint 15 2 0x270 4 0",
	    "inet6.icmp6.mtudisc_hiwat 16 2 0x270 4 0", "inet6.icmp6.mtudisc_lowat 17 2 0x270 4 0",
	    "inet6.icmp6.nd6_debug 18 2 0x270 4 0", "inet6.icmp6.nd6_drlist 19 5 0x200 0 1",
	    "inet6.icmp6.nd6_prlist 20 5 0x200 0 1", "inet6.icmp6.maxqueuelen 24 2 0x270 4 0",
	    "inet6.pim6 103 1 0x200 96 0", "inet6.pim6.stats 1 5 0x200 0 1",
	    "inet6.raw6 255 1 0x200 96 0", "inet6.raw6.stats 1 5 0x200 0 1",
	    "inet6.raw6.pcblist * 5 0x200 0 1",
	};
	enum { MAX = 400 };
	static char got[MAX][64];
	int n = 0;
	static const struct {
		int af;
		const char *name;
	} fams[] = {{AF_INET, "inet"}, {AF_INET6, "inet6"}};
	for (const auto &f : fams) {
		const int mib[2] = {CTL_NET, f.af};
		const struct sysctlnode *rnode = nullptr;
		KT_ASSERT_EQ(sysctl_locate(nullptr, mib, 2, &rnode, nullptr), 0);
		KT_ASSERT(rnode != nullptr);
		sysctl_rows(rnode, f.name, got, &n, MAX);
	}
	const int nwant = (int)(sizeof(want) / sizeof(want[0]));
	KT_EXPECT_EQ(n, nwant);
	for (int i = 0; i < n && i < nwant; i++)
		KT_EXPECT_STREQ(got[i], want[i]);
	// The immediate one answers its value: slow ticks a second.
	const int mib[4] = {CTL_NET, AF_INET, IPPROTO_TCP, 20};
	int v = 0;
	size_t len = sizeof(v);
	sysctl_lock(false);
	KT_EXPECT_EQ(sysctl_dispatch(mib, 4, &v, &len, nullptr, 0, mib, nullptr, nullptr), 0);
	sysctl_unlock();
	KT_EXPECT_EQ(v, 2);
	KT_EXPECT_EQ(len, sizeof(v));
}

namespace {

struct notified {
	struct in6pcb *p;
	int error;
} told[8];
int ntold;

void
record_notify(struct in6pcb *p, int error)
{
	if (ntold < 8)
		told[ntold] = {p, error};
	ntold++;
}

struct socket *
udp6_socket(uint16_t lport, uint16_t fport)
{
	struct socket *so;
	if (socreate(AF_INET6, &so, SOCK_DGRAM, 0, curlwp, nullptr) != 0)
		panic("tcp6_vtw_test: socreate");
	KT_EXPECT_EQ(bind6(so, in6addr_loopback, lport), 0);
	if (fport != 0)
		KT_EXPECT_EQ(connect6(so, fport), 0);
	return so;
}

} // namespace

// A control event for [::1] reaches the blocks its quoted ports name,
// with the error of its command; a dead host reaches every block
// connected there whatever its ports; a redirect only drops the routes
// the blocks hold, telling nobody; out-of-range commands and bad
// destinations reach none.
KTEST(in6_pcb, control_events_reach_the_blocks_they_name_with_their_errors)
{
	boot();
	struct socket *a = udp6_socket(7500, 7600);
	struct socket *b = udp6_socket(7501, 7600);
	struct socket *c = udp6_socket(7502, 0);
	struct in6pcb *pa = sotoin6pcb(a), *pb = sotoin6pcb(b);
	// The errors by command: interface down, route dead, interface up,
	// two quenches, message size, host dead, host unreachable, the four
	// unreachables (net, host, protocol, port), fragmentation needed,
	// source route failed, the four redirects, the two time exceeded
	// and a parameter problem.
	static const int want[21] = {0, 0, 0, 0, 0, EMSGSIZE, EHOSTDOWN, EHOSTUNREACH,
	    EHOSTUNREACH, EHOSTUNREACH, ECONNREFUSED, ECONNREFUSED, EMSGSIZE, EHOSTUNREACH, 0, 0,
	    0, 0, 0, 0, ENOPROTOOPT};
	struct sockaddr_in6 dst = sin6(in6addr_loopback, 7600), src = sin6(in6addr_loopback, 7500);
	mutex_enter(softnet_lock);
	for (int cmd = 0; cmd <= 21; cmd++) {
		const bool failed = ktest_failed();
		ntold = 0;
		const int n = in6_pcbnotify(&udb6table, &dst, htons(7600), &src, htons(7500), cmd,
		    nullptr, record_notify);
		const bool redirect = cmd >= 14 && cmd <= 17;
		if (cmd > 20) {
			KT_EXPECT_EQ(n, 0);
			KT_EXPECT_EQ(ntold, 0);
		} else if (redirect) {
			KT_EXPECT_EQ(n, 2);
			KT_EXPECT_EQ(ntold, 0);
		} else if (cmd == 6) {
			KT_EXPECT_EQ(n, 2);
			KT_ASSERT_EQ(ntold, 2);
			KT_EXPECT((told[0].p == pa && told[1].p == pb) || (told[0].p == pb && told[1].p == pa));
			KT_EXPECT_EQ(told[0].error, EHOSTDOWN);
			KT_EXPECT_EQ(told[1].error, EHOSTDOWN);
		} else {
			KT_EXPECT_EQ(n, 1);
			KT_ASSERT_EQ(ntold, 1);
			KT_EXPECT(told[0].p == pa);
			KT_EXPECT_EQ(told[0].error, want[cmd]);
		}
		if (!failed && ktest_failed()) {
			char what[32];
			snprintf(what, sizeof(what), "command %d", cmd);
			ktest_fail(__FILE__, __LINE__, what);
		}
	}
	// The other local port; no quoted source at all reaches both.
	ntold = 0;
	struct sockaddr_in6 src2 = sin6(in6addr_loopback, 7501);
	KT_EXPECT_EQ(in6_pcbnotify(&udb6table, &dst, htons(7600), &src2, htons(7501), 11, nullptr,
	    record_notify), 1);
	KT_EXPECT(ntold == 1 && told[0].p == pb && told[0].error == ECONNREFUSED);
	ntold = 0;
	KT_EXPECT_EQ(in6_pcbnotify(&udb6table, &dst, 0, nullptr, 0, 10, nullptr, record_notify), 2);
	KT_EXPECT_EQ(ntold, 2);
	// The far port must match when given.
	ntold = 0;
	KT_EXPECT_EQ(in6_pcbnotify(&udb6table, &dst, htons(7601), &src, htons(7500), 11, nullptr,
	    record_notify), 0);
	// A destination that is not IPv6, or unspecified, or none.
	struct sockaddr_in6 bad = dst;
	bad.sin6_family = AF_INET;
	KT_EXPECT_EQ(in6_pcbnotify(&udb6table, &bad, 0, nullptr, 0, 6, nullptr, record_notify), 0);
	struct sockaddr_in6 any = sin6(in6addr_any, 7600);
	KT_EXPECT_EQ(in6_pcbnotify(&udb6table, &any, 0, nullptr, 0, 6, nullptr, record_notify), 0);
	KT_EXPECT_EQ(in6_pcbnotify(&udb6table, nullptr, 0, nullptr, 0, 6, nullptr, record_notify), 0);
	KT_EXPECT_EQ(in6_pcbnotify(&udb6table, &dst, 0, nullptr, 0, -1, nullptr, record_notify), 0);
	KT_EXPECT_EQ(ntold, 0);
	// The plain walk (as path-MTU news takes it): every block connected
	// to the address, by its far port when one is given, with the error
	// given; never a block that is not connected there.
	static const struct {
		uint16_t fport;
		int told;
	} plain[] = {{0, 2}, {7600, 2}, {7601, 0}};
	for (const auto &k : plain) {
		ntold = 0;
		in6_pcbnotify(&udb6table, &dst, htons(k.fport), EMSGSIZE, record_notify);
		if (ntold != k.told)
			ktest_fail_values(__FILE__, __LINE__, "plain walk far port, told", k.fport, ntold);
		for (int i = 0; i < ntold && i < 8; i++) {
			KT_EXPECT(told[i].p == pa || told[i].p == pb);
			KT_EXPECT_EQ(told[i].error, EMSGSIZE);
		}
	}
	ntold = 0;
	struct in6_addr far = in6addr_loopback;
	far.s6_addr[0] = 0x20;
	struct sockaddr_in6 elsewhere = sin6(far, 7600);
	in6_pcbnotify(&udb6table, &elsewhere, 0, EMSGSIZE, record_notify);
	KT_EXPECT_EQ(ntold, 0);
	mutex_exit(softnet_lock);
	(void)soclose(a);
	(void)soclose(b);
	(void)soclose(c);
	purge();
}

namespace {

int
send_udp6(struct socket *so, const struct sockaddr_in6 *to, const char *data, int len)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	memcpy(mtod(m, void *), data, (size_t)len);
	m->m_len = m->m_pkthdr.len = len;
	return sosend(so, (struct sockaddr *)const_cast<struct sockaddr_in6 *>(to), nullptr, m,
	    nullptr, 0, curlwp);
}

uint32_t
sum16(const uint8_t *p, int n, uint32_t s = 0)
{
	for (int i = 0; i + 1 < n; i += 2)
		s += (uint32_t)(p[i] << 8 | p[i + 1]);
	if (n & 1)
		s += (uint32_t)(p[n - 1] << 8);
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return s;
}

} // namespace

// What a send names is checked before anything leaves: the address's
// length, family and port, a connected socket given an address, a mapped
// destination where the socket speaks IPv6 only or is bound to an IPv6
// address, and an IPv6 destination from a socket bound to a mapped
// address. A good send leaves as one datagram whose lengths, ports and
// hop limit are right, its sum left to the interface at the sum's offset
// and right (worked out here) once completed.
KTEST(udp6, sends_check_their_destination_and_leave_with_the_right_header)
{
	boot();
	purge();
	struct socket *bound = udp6_socket(7700, 0);
	struct socket *conn = udp6_socket(7701, 7800);
	struct socket *dual;
	KT_ASSERT_EQ(socreate(AF_INET6, &dual, SOCK_DGRAM, 0, curlwp, nullptr), 0);
	sotoin6pcb(dual)->in6p_flags &= ~IN6P_IPV6_V6ONLY;
	struct in6_addr mapped_lo = in6addr_any;
	mapped_lo.s6_addr[10] = mapped_lo.s6_addr[11] = 0xff;
	mapped_lo.s6_addr[12] = 127;
	mapped_lo.s6_addr[15] = 1;
	struct socket *onmapped;
	KT_ASSERT_EQ(socreate(AF_INET6, &onmapped, SOCK_DGRAM, 0, curlwp, nullptr), 0);
	sotoin6pcb(onmapped)->in6p_flags &= ~IN6P_IPV6_V6ONLY;
	KT_EXPECT_EQ(bind6(onmapped, mapped_any(), 7702), 0);
	struct socket *v6only;
	KT_ASSERT_EQ(socreate(AF_INET6, &v6only, SOCK_DGRAM, 0, curlwp, nullptr), 0);
	sotoin6pcb(v6only)->in6p_flags |= IN6P_IPV6_V6ONLY;

	const struct sockaddr_in6 good = sin6(in6addr_loopback, 7800);
	struct sockaddr_in6 shortlen = good, v4fam = good, noport = good;
	shortlen.sin6_len = sizeof(good) - 1;
	v4fam.sin6_family = AF_INET;
	noport.sin6_port = 0;
	const struct sockaddr_in6 tomapped = sin6(mapped_lo, 7800);
	const struct {
		const char *what;
		struct socket *so;
		const struct sockaddr_in6 *to;
		int error;
	} rows[] = {
		{"address a byte short", bound, &shortlen, EINVAL},
		{"not an IPv6 address", bound, &v4fam, EAFNOSUPPORT},
		{"port 0", bound, &noport, EADDRNOTAVAIL},
		{"connected and given an address", conn, &good, EISCONN},
		{"mapped from an IPv6-only socket", v6only, &tomapped, EINVAL},
		{"mapped from a socket bound to ::1", bound, &tomapped, EINVAL},
		{"IPv6 from a socket bound to a mapped address", onmapped, &good, EINVAL},
	};
	for (const auto &r : rows) {
		const bool failed = ktest_failed();
		KT_EXPECT_EQ(send_udp6(r.so, r.to, "xyz", 3), r.error);
		seen o;
		KT_EXPECT(!next_tcp(&o) && (looped.ifq_len == 0));
		if (!failed && ktest_failed())
			ktest_fail(__FILE__, __LINE__, r.what);
	}
	// A dual socket with no port takes one for its first send.
	KT_EXPECT_EQ(sotoin6pcb(dual)->in6p_lport, 0);
	KT_EXPECT_EQ(send_udp6(dual, &good, "q", 1), 0);
	KT_EXPECT(sotoin6pcb(dual)->in6p_lport != 0);
	// So does one sending to a mapped address, bound before the IPv4
	// side takes over (and finds no IPv4 source here).
	struct socket *dual4;
	KT_ASSERT_EQ(socreate(AF_INET6, &dual4, SOCK_DGRAM, 0, curlwp, nullptr), 0);
	sotoin6pcb(dual4)->in6p_flags &= ~IN6P_IPV6_V6ONLY;
	KT_EXPECT_EQ(send_udp6(dual4, &tomapped, "q", 1), EADDRNOTAVAIL);
	KT_EXPECT(sotoin6pcb(dual4)->in6p_lport != 0);
	(void)soclose(dual4);
	purge();

	// The connected one, with no address, and the bound one to ::1.
	const struct {
		struct socket *so;
		const struct sockaddr_in6 *to;
		uint16_t sport;
		int len;
	} sends[] = {
		{conn, nullptr, 7701, 0},
		{conn, nullptr, 7701, 13},
		{bound, &good, 7700, 1},
	};
	for (const auto &s : sends) {
		char data[16];
		for (int i = 0; i < s.len; i++)
			data[i] = (char)('a' + i);
		KT_ASSERT_EQ(send_udp6(s.so, s.to, data, s.len), 0);
		struct mbuf *m = IF_DEQUEUE(&looped);
		KT_ASSERT(m != nullptr);
		KT_EXPECT((looped.ifq_len == 0));
		KT_ASSERT_EQ(m->m_pkthdr.len, 48 + s.len);
		KT_EXPECT_EQ(m->m_pkthdr.csum_flags & M_CSUM_UDPv6, (int)M_CSUM_UDPv6);
		// The header length above, the sum's offset below.
		KT_EXPECT_EQ(m->m_pkthdr.csum_data, 40u << 16 | 6u);
		in6_delayed_cksum(m);
		uint8_t b[64];
		m_copydata(m, 0, 48 + s.len, b);
		m_freem(m);
		KT_EXPECT_EQ(b[0] >> 4, 6);
		KT_EXPECT_EQ(b[4] << 8 | b[5], 8 + s.len);
		KT_EXPECT_EQ(b[6], IPPROTO_UDP);
		KT_EXPECT_EQ(b[7], ip6_defhlim);
		KT_EXPECT_EQ(memcmp(b + 8, &in6addr_loopback, 16), 0);
		KT_EXPECT_EQ(memcmp(b + 24, &in6addr_loopback, 16), 0);
		const uint8_t *u = b + 40;
		KT_EXPECT_EQ(u[0] << 8 | u[1], s.sport);
		KT_EXPECT_EQ(u[2] << 8 | u[3], 7800);
		KT_EXPECT_EQ(u[4] << 8 | u[5], 8 + s.len);
		KT_EXPECT_EQ(memcmp(u + 8, data, (size_t)s.len), 0);
		// The sum over the pseudo-header and the datagram comes out
		// all ones, and is never sent as 0.
		uint32_t sum = sum16(b + 8, 32);
		sum += (uint32_t)(8 + s.len) + IPPROTO_UDP;
		KT_EXPECT_EQ(sum16(u, 8 + s.len, sum), 0xffffu);
		KT_EXPECT(u[6] != 0 || u[7] != 0);
	}
	(void)soclose(bound);
	(void)soclose(conn);
	(void)soclose(dual);
	(void)soclose(onmapped);
	(void)soclose(v6only);
	purge();
}

namespace {

int
setopt6(struct socket *so, int name, const void *v, size_t len)
{
	struct sockopt sopt;
	sockopt_init(&sopt, IPPROTO_IPV6, name, len);
	if (len > 0)
		memcpy(sopt.sopt_data, v, len);
	const int error = sosetopt(so, &sopt);
	sockopt_destroy(&sopt);
	return error;
}

int
setint6(struct socket *so, int name, int v)
{
	return setopt6(so, name, &v, sizeof(v));
}

// The option's value as the socket gives it back, and its length.
int
getopt6(struct socket *so, int name, void *v, size_t *len)
{
	struct sockopt sopt;
	sockopt_init(&sopt, IPPROTO_IPV6, name, 0);
	const int error = sogetopt(so, &sopt);
	*len = sopt.sopt_size;
	if (error == 0 && sopt.sopt_size > 0)
		memcpy(v, sopt.sopt_data, sopt.sopt_size);
	sockopt_destroy(&sopt);
	return error;
}

int
getint6(struct socket *so, int name)
{
	int v = -12345;
	size_t len = 0;
	if (getopt6(so, name, &v, &len) != 0 || len != sizeof(int))
		return -12345;
	return v;
}

} // namespace

// The sticky integer options by their bounds: traffic class -1..255,
// minimum MTU use -1..1, each one below and one above refused; a value
// given in other than an int's length is refused. Before any is set
// the socket answers the defaults; a stream never refuses fragments.
KTEST(ip6_sockopt, sticky_integers_keep_their_bounds_and_defaults)
{
	boot();
	struct socket *so = udp6_socket(7900, 0);
	KT_EXPECT_EQ(getint6(so, IPV6_USE_MIN_MTU), -1);
	KT_EXPECT_EQ(getint6(so, IPV6_TCLASS), 0);
	KT_EXPECT_EQ(getint6(so, IPV6_DONTFRAG), 0);
	const struct {
		int name, v, error, got;
	} rows[] = {
		{IPV6_TCLASS, -2, EINVAL, 0},      {IPV6_TCLASS, -1, 0, 0},
		{IPV6_TCLASS, 0, 0, 0},            {IPV6_TCLASS, 1, 0, 1},
		{IPV6_TCLASS, 255, 0, 255},        {IPV6_TCLASS, 256, EINVAL, 255},
		{IPV6_USE_MIN_MTU, -2, EINVAL, -1}, {IPV6_USE_MIN_MTU, 1, 0, 1},
		{IPV6_USE_MIN_MTU, 2, EINVAL, 1},  {IPV6_USE_MIN_MTU, 0, 0, 0},
		{IPV6_USE_MIN_MTU, -1, 0, -1},     {IPV6_DONTFRAG, 1, 0, 1},
		{IPV6_DONTFRAG, 7, 0, 1},          {IPV6_DONTFRAG, 0, 0, 0},
	};
	for (const auto &r : rows) {
		const bool failed = ktest_failed();
		KT_EXPECT_EQ(setint6(so, r.name, r.v), r.error);
		KT_EXPECT_EQ(getint6(so, r.name), r.got);
		if (!failed && ktest_failed())
			ktest_fail_values(__FILE__, __LINE__, "option, value", r.name, r.v);
	}
	// An int's length or nothing.
	const uint8_t five[5] = {1, 0, 0, 0, 0};
	KT_EXPECT_EQ(setopt6(so, IPV6_TCLASS, five, 3), EINVAL);
	KT_EXPECT_EQ(setopt6(so, IPV6_TCLASS, five, 5), EINVAL);
	KT_EXPECT_EQ(setopt6(so, IPV6_DONTFRAG, five, 3), EINVAL);
	KT_EXPECT_EQ(setopt6(so, IPV6_USE_MIN_MTU, five, 5), EINVAL);
	KT_EXPECT_EQ(getint6(so, IPV6_TCLASS), 255);
	// The hop limit is per packet only, the old traffic class not read.
	KT_EXPECT_EQ(setint6(so, IPV6_HOPLIMIT, 5), ENOPROTOOPT);
	size_t len;
	int v;
	KT_EXPECT_EQ(getopt6(so, IPV6_HOPLIMIT, &v, &len), ENOPROTOOPT);
	KT_EXPECT_EQ(getopt6(so, IPV6_OTCLASS, &v, &len), EINVAL);
	(void)soclose(so);
	struct socket *st = stream6();
	KT_EXPECT_EQ(setint6(st, IPV6_DONTFRAG, 1), 0);
	KT_EXPECT_EQ(getint6(st, IPV6_DONTFRAG), 0);
	(void)soclose(st);
}

// The sticky headers and addresses: extension headers must be whole
// eight-byte units as their length byte says, a routing header of type 0
// with two units for each address left, a next hop a whole unicast IPv6
// address; each is given back as set and cleared by an empty value, each
// kept in its own place.
KTEST(ip6_sockopt, sticky_headers_and_addresses_are_checked_and_given_back)
{
	boot();
	struct socket *so = udp6_socket(7901, 0);
	uint8_t hbh8[8] = {17, 0, 1, 4, 0, 0, 0, 0};
	uint8_t hbh16[16] = {17, 1, 1, 12};
	uint8_t rt24[24] = {17, 2, 0, 1};
	memcpy(rt24 + 8, &in6addr_loopback, 16);
	uint8_t rt_odd[16] = {17, 1, 0, 0};
	uint8_t rt_left[24] = {17, 2, 0, 2};
	uint8_t rt_type1[24] = {17, 2, 1, 1};
	uint8_t rt_zero[8] = {17, 0, 0, 0};
	struct sockaddr_in6 hop = sin6(in6addr_loopback, 0);
	struct sockaddr_in6 hop_any = sin6(in6addr_any, 0);
	struct in6_addr mc = in6addr_any;
	mc.s6_addr[0] = 0xff;
	mc.s6_addr[1] = 0x02;
	mc.s6_addr[15] = 1;
	struct sockaddr_in6 hop_mc = sin6(mc, 0);
	struct sockaddr_in6 hop_v4 = hop;
	hop_v4.sin6_family = AF_INET;
	struct sockaddr_in6 hop_short = hop;
	hop_short.sin6_len = sizeof(hop) - 1;
	struct sockaddr_in6 hop_long = hop;
	hop_long.sin6_len = sizeof(hop) + 1;
	const struct {
		const char *what;
		int name;
		const void *v;
		size_t len;
		int error;
	} rows[] = {
		{"hop-by-hop of one unit", IPV6_HOPOPTS, hbh8, 8, 0},
		{"hop-by-hop shorter than its length byte", IPV6_HOPOPTS, hbh16, 8, EINVAL},
		{"hop-by-hop longer than its length byte", IPV6_HOPOPTS, hbh8, 7, EINVAL},
		{"hop-by-hop of one byte", IPV6_HOPOPTS, hbh8, 1, EINVAL},
		{"hop-by-hop of two units", IPV6_HOPOPTS, hbh16, 16, 0},
		{"destination options", IPV6_DSTOPTS, hbh8, 8, 0},
		{"destination options a byte over", IPV6_DSTOPTS, hbh16, 9, EINVAL},
		{"destination options before the routing header", IPV6_RTHDRDSTOPTS, hbh16, 16, 0},
		{"routing header over one address", IPV6_RTHDR, rt24, 24, 0},
		{"routing header a unit short", IPV6_RTHDR, rt24, 16, EINVAL},
		{"routing header under its fixed part", IPV6_RTHDR, rt24, 7, EINVAL},
		{"routing header of odd length", IPV6_RTHDR, rt_odd, 16, EINVAL},
		{"routing header with a wrong count left", IPV6_RTHDR, rt_left, 24, EINVAL},
		{"routing header of type 1", IPV6_RTHDR, rt_type1, 24, EINVAL},
		{"routing header over no address", IPV6_RTHDR, rt_zero, 8, EINVAL},
		{"next hop ::1", IPV6_NEXTHOP, &hop, sizeof(hop), 0},
		{"next hop unspecified", IPV6_NEXTHOP, &hop_any, sizeof(hop), EINVAL},
		{"next hop multicast", IPV6_NEXTHOP, &hop_mc, sizeof(hop), EINVAL},
		{"next hop not IPv6", IPV6_NEXTHOP, &hop_v4, sizeof(hop), EAFNOSUPPORT},
		{"next hop a byte short by its length", IPV6_NEXTHOP, &hop_short, sizeof(hop), EINVAL},
		{"next hop longer than given", IPV6_NEXTHOP, &hop_long, sizeof(hop), EINVAL},
		{"next hop under a bare address", IPV6_NEXTHOP, &hop, 15, EINVAL},
		{"next hop of a bare address's length", IPV6_NEXTHOP, &hop, 16, EINVAL},
	};
	for (const auto &r : rows) {
		const bool failed = ktest_failed();
		KT_EXPECT_EQ(setopt6(so, r.name, r.v, r.len), r.error);
		if (!failed && ktest_failed())
			ktest_fail(__FILE__, __LINE__, r.what);
	}
	// What stuck, each in its own place.
	const struct {
		int name;
		const void *v;
		size_t len;
	} kept[] = {
		{IPV6_HOPOPTS, hbh16, 16},
		{IPV6_DSTOPTS, hbh8, 8},
		{IPV6_RTHDRDSTOPTS, hbh16, 16},
		{IPV6_RTHDR, rt24, 24},
		{IPV6_NEXTHOP, &hop, sizeof(hop)},
	};
	for (const auto &k : kept) {
		uint8_t got[64];
		size_t len = 0;
		KT_EXPECT_EQ(getopt6(so, k.name, got, &len), 0);
		KT_EXPECT_EQ(len, k.len);
		KT_EXPECT(len == k.len && memcmp(got, k.v, len) == 0);
	}
	// Cleared by an empty value; the others stay.
	KT_EXPECT_EQ(setopt6(so, IPV6_DSTOPTS, nullptr, 0), 0);
	KT_EXPECT_EQ(setopt6(so, IPV6_NEXTHOP, nullptr, 0), 0);
	KT_EXPECT_EQ(setopt6(so, IPV6_RTHDR, nullptr, 0), 0);
	uint8_t got[64];
	size_t len = 99;
	KT_EXPECT_EQ(getopt6(so, IPV6_DSTOPTS, got, &len), 0);
	KT_EXPECT_EQ(len, 0u);
	KT_EXPECT_EQ(getopt6(so, IPV6_NEXTHOP, got, &len), 0);
	KT_EXPECT_EQ(len, 0u);
	KT_EXPECT_EQ(getopt6(so, IPV6_RTHDR, got, &len), 0);
	KT_EXPECT_EQ(len, 0u);
	KT_EXPECT_EQ(getopt6(so, IPV6_RTHDRDSTOPTS, got, &len), 0);
	KT_EXPECT_EQ(len, 16u);
	KT_EXPECT_EQ(getopt6(so, IPV6_HOPOPTS, got, &len), 0);
	KT_EXPECT_EQ(len, 16u);
	// The buffer's bound: 2048 bytes, one more is refused as too big.
	static uint8_t big[2049];
	memset(big, 0, sizeof(big));
	big[1] = 255;
	KT_EXPECT_EQ(setopt6(so, IPV6_HOPOPTS, big, 2049), ENOBUFS);
	big[1] = 0;
	KT_EXPECT_EQ(setopt6(so, IPV6_HOPOPTS, big, 2048), EINVAL);
	(void)soclose(so);
}

// The packet information option: the source and interface as given,
// back as given; an interface that does not exist refused; all zero
// clears it; a stream may name no source; the old-style socket cannot
// use the new names.
KTEST(ip6_sockopt, packet_information_names_an_interface_that_exists)
{
	boot();
	struct socket *so = udp6_socket(7902, 0);
	struct in6_pktinfo pi;
	memset(&pi, 0, sizeof(pi));
	pi.ipi6_addr = in6addr_loopback;
	pi.ipi6_ifindex = lo0ifp->if_index;
	uint8_t over[sizeof(pi) + 1];
	memcpy(over, &pi, sizeof(pi));
	over[sizeof(pi)] = 0;
	KT_EXPECT_EQ(setopt6(so, IPV6_PKTINFO, over, sizeof(pi) - 1), EINVAL);
	KT_EXPECT_EQ(setopt6(so, IPV6_PKTINFO, over, sizeof(over)), EINVAL);
	struct in6_pktinfo bad = pi;
	bad.ipi6_ifindex = (unsigned)if_index + 1;
	KT_EXPECT_EQ(setopt6(so, IPV6_PKTINFO, &bad, sizeof(bad)), ENXIO);
	KT_EXPECT_EQ(setopt6(so, IPV6_PKTINFO, &pi, sizeof(pi)), 0);
	struct in6_pktinfo got;
	size_t len = 0;
	KT_EXPECT_EQ(getopt6(so, IPV6_PKTINFO, &got, &len), 0);
	KT_EXPECT_EQ(len, sizeof(got));
	KT_EXPECT_EQ(memcmp(&got, &pi, sizeof(pi)), 0);
	struct in6_pktinfo zero;
	memset(&zero, 0, sizeof(zero));
	KT_EXPECT_EQ(setopt6(so, IPV6_PKTINFO, &zero, sizeof(zero)), 0);
	KT_EXPECT_EQ(sotoin6pcb(so)->in6p_outputopts->ip6po_pktinfo == nullptr, true);
	memset(&got, 0xaa, sizeof(got));
	KT_EXPECT_EQ(getopt6(so, IPV6_PKTINFO, &got, &len), 0);
	KT_EXPECT_EQ(memcmp(&got, &zero, sizeof(zero)), 0);
	// Old-style sockets: the new names are refused, the classes are not.
	sotoin6pcb(so)->in6p_flags |= IN6P_RFC2292;
	KT_EXPECT_EQ(setopt6(so, IPV6_PKTINFO, &pi, sizeof(pi)), EINVAL);
	KT_EXPECT_EQ(setint6(so, IPV6_TCLASS, 3), 0);
	(void)soclose(so);
	struct socket *st = stream6();
	KT_EXPECT_EQ(setopt6(st, IPV6_PKTINFO, &pi, sizeof(pi)), EINVAL);
	struct in6_pktinfo ifonly = zero;
	ifonly.ipi6_ifindex = lo0ifp->if_index;
	KT_EXPECT_EQ(setopt6(st, IPV6_PKTINFO, &ifonly, sizeof(ifonly)), 0);
	(void)soclose(st);
}

namespace {

// One ancillary item of level IPv6 into a control mbuf.
struct mbuf *
control6(int type, const void *v, int len)
{
	struct mbuf *ctl = m_get(M_WAIT, MT_CONTROL);
	struct cmsghdr *cm = mtod(ctl, struct cmsghdr *);
	cm->cmsg_len = (uint32_t)CMSG_LEN((size_t)len);
	cm->cmsg_level = IPPROTO_IPV6;
	cm->cmsg_type = type;
	memcpy(cm + 1, v, (size_t)len);
	ctl->m_len = (int)CMSG_SPACE((size_t)len);
	return ctl;
}

// The next datagram lo0 took, whole in one buffer.
int
next_looped(uint8_t *b, int room)
{
	struct mbuf *m = IF_DEQUEUE(&looped);
	if (m == nullptr)
		return -1;
	const int n = m->m_pkthdr.len < room ? m->m_pkthdr.len : room;
	m_copydata(m, 0, n, b);
	m_freem(m);
	return n;
}

} // namespace

// A send's ancillary items add to the socket's sticky options for that
// datagram only: the hop limit it names and the sticky traffic class and
// hop-by-hop header all leave in it, and the next send without items
// goes out with the sticky ones alone.
KTEST(ip6_sockopt, ancillary_items_add_to_the_sticky_options_of_one_send)
{
	boot();
	purge();
	struct socket *so = udp6_socket(7903, 0);
	static const uint8_t hbh[8] = {0, 0, 1, 4, 0, 0, 0, 0};	// PadN
	KT_EXPECT_EQ(setint6(so, IPV6_TCLASS, 0x28), 0);
	KT_EXPECT_EQ(setopt6(so, IPV6_HOPOPTS, hbh, sizeof(hbh)), 0);
	const struct sockaddr_in6 to = sin6(in6addr_loopback, 7904);
	struct socket *peer = udp6_socket(7904, 0);
	const int hops = 7;
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	memcpy(mtod(m, void *), "abc", 3);
	m->m_len = m->m_pkthdr.len = 3;
	KT_EXPECT_EQ(sosend(so, (struct sockaddr *)const_cast<struct sockaddr_in6 *>(&to), nullptr,
	    m, control6(IPV6_HOPLIMIT, &hops, sizeof(hops)), 0, curlwp), 0);
	uint8_t b[128];
	for (int round = 0; round < 2; round++) {
		const int n = next_looped(b, sizeof(b));
		KT_ASSERT_EQ(n, 40 + 8 + 8 + (round == 0 ? 3 : 2));
		const uint32_t flow = (uint32_t)b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3];
		KT_EXPECT_EQ(flow >> 28, 6u);
		KT_EXPECT_EQ((flow >> 20) & 0xff, 0x28u);
		KT_EXPECT_EQ(b[4] << 8 | b[5], 8 + 8 + (round == 0 ? 3 : 2));
		KT_EXPECT_EQ(b[6], 0);			// hop-by-hop first
		KT_EXPECT_EQ(b[7], round == 0 ? 7 : 64);
		KT_EXPECT_EQ(b[40], IPPROTO_UDP);
		KT_EXPECT_EQ(memcmp(b + 41, hbh + 1, 7), 0);
		KT_EXPECT_EQ(b[48] << 8 | b[49], 7903);
		KT_EXPECT_EQ(b[50] << 8 | b[51], 7904);
		if (round == 0)
			KT_EXPECT_EQ(send_udp6(so, &to, "de", 2), 0);
	}
	KT_EXPECT_EQ(getint6(so, IPV6_TCLASS), 0x28);
	KT_EXPECT(sotoin6pcb(so)->in6p_outputopts->ip6po_hlim == -1);
	(void)soclose(peer);
	(void)soclose(so);
	purge();
}

namespace {

// The numbers of a node by its names under net.
int
mib_of(const char *const *names, int n, int *mib)
{
	const struct sysctlnode *node = nullptr;
	mib[0] = CTL_NET;
	const int top[1] = {CTL_NET};
	if (sysctl_locate(nullptr, top, 1, &node, nullptr) != 0 || node == nullptr)
		return -1;
	for (int k = 0; k < n; k++) {
		const struct sysctlnode *next = nullptr;
		for (uint32_t i = 0; i < node->sysctl_clen; i++)
			if (strcmp(node->sysctl_child[i].sysctl_name, names[k]) == 0)
				next = &node->sysctl_child[i];
		if (next == nullptr)
			return -1;
		mib[k + 1] = next->sysctl_num;
		node = next;
	}
	return n + 1;
}

int
sysctl_by_names(const char *const *names, int n, void *old, size_t *oldlen, const void *nw,
    size_t newlen)
{
	int mib[8];
	const int len = mib_of(names, n, mib);
	if (len < 0)
		return ENOENT;
	size_t none = 0;
	sysctl_lock(nw != nullptr);
	const int error = sysctl_dispatch(mib, (u_int)len, old, oldlen != nullptr ? oldlen : &none,
	    nw, newlen, mib, nullptr, nullptr);
	sysctl_unlock();
	return error;
}

} // namespace

// The port algorithms by name for each family: the list of all six, the
// one selected read and written by name (an unknown name refused, the
// choice unchanged), each family's own. The UDP counters read whole and
// are not written.
KTEST(inet_sysctl, port_algorithms_by_name_and_the_udp_counters)
{
	boot();
	static const char *const avail4[] = {"inet", "udp", "rfc6056", "available"};
	static const char *const sel4[] = {"inet", "udp", "rfc6056", "selected"};
	static const char *const avail6[] = {"inet6", "udp6", "rfc6056", "available"};
	static const char *const sel6[] = {"inet6", "udp6", "rfc6056", "selected"};
	static const char all[] = "qor random_start random_pick hash doublehash randinc";
	char buf[96];
	size_t len = sizeof(buf);
	KT_EXPECT_EQ(sysctl_by_names(avail4, 4, buf, &len, nullptr, 0), 0);
	KT_EXPECT_EQ(len, sizeof(all));
	KT_EXPECT_STREQ(buf, all);
	len = sizeof(buf);
	KT_EXPECT_EQ(sysctl_by_names(avail6, 4, buf, &len, nullptr, 0), 0);
	KT_EXPECT_STREQ(buf, all);
	const struct {
		const char *const *names;
		int *algo;
		int *other;
	} fams[] = {{sel4, &inet4_rfc6056algo, &inet6_rfc6056algo},
	    {sel6, &inet6_rfc6056algo, &inet4_rfc6056algo}};
	static const char *const algos[] = {"qor", "random_start", "random_pick", "hash",
	    "doublehash", "randinc"};
	for (const auto &f : fams) {
		const int other = *f.other;
		len = sizeof(buf);
		KT_EXPECT_EQ(sysctl_by_names(f.names, 4, buf, &len, nullptr, 0), 0);
		KT_EXPECT_STREQ(buf, "qor");
		for (int i = 5; i >= 0; i--) {
			char name[16] = {};
			strlcpy(name, algos[i], sizeof(name));
			KT_EXPECT_EQ(sysctl_by_names(f.names, 4, nullptr, nullptr, name, sizeof(name)), 0);
			KT_EXPECT_EQ(*f.algo, i);
			len = sizeof(buf);
			KT_EXPECT_EQ(sysctl_by_names(f.names, 4, buf, &len, nullptr, 0), 0);
			KT_EXPECT_STREQ(buf, algos[i]);
		}
		char bad[16] = "randinc2";
		*f.algo = 3;
		KT_EXPECT_EQ(sysctl_by_names(f.names, 4, nullptr, nullptr, bad, sizeof(bad)), EINVAL);
		KT_EXPECT_EQ(*f.algo, 3);
		// A value out of range reads as the first.
		*f.algo = 6;
		len = sizeof(buf);
		KT_EXPECT_EQ(sysctl_by_names(f.names, 4, buf, &len, nullptr, 0), 0);
		KT_EXPECT_STREQ(buf, "qor");
		*f.algo = -1;
		len = sizeof(buf);
		KT_EXPECT_EQ(sysctl_by_names(f.names, 4, buf, &len, nullptr, 0), 0);
		KT_EXPECT_STREQ(buf, "qor");
		*f.algo = 0;
		KT_EXPECT_EQ(*f.other, other);
	}
	// Ten IPv6 counters, the sent datagrams last; the IPv4 ones by their
	// own list.
	static const char *const stats6[] = {"inet6", "udp6", "stats"};
	uint64_t c[12];
	len = sizeof(c);
	KT_EXPECT_EQ(sysctl_by_names(stats6, 3, c, &len, nullptr, 0), 0);
	KT_EXPECT_EQ(len, 10 * sizeof(uint64_t));
	const uint64_t sent = c[9];
	struct socket *so = udp6_socket(7950, 7951);
	KT_EXPECT_EQ(send_udp6(so, nullptr, "z", 1), 0);
	(void)soclose(so);
	purge();
	len = sizeof(c);
	KT_EXPECT_EQ(sysctl_by_names(stats6, 3, c, &len, nullptr, 0), 0);
	KT_EXPECT_EQ(c[9], sent + 1);
	KT_EXPECT_EQ(sysctl_by_names(stats6, 3, nullptr, nullptr, c, len), EPERM);
	static const char *const stats4[] = {"inet", "udp", "stats"};
	len = sizeof(c);
	KT_EXPECT_EQ(sysctl_by_names(stats4, 3, c, &len, nullptr, 0), 0);
	KT_EXPECT_EQ(len, (size_t)UDP_NSTATS * sizeof(uint64_t));
}

namespace {

// The address-with-prefix-length request as programs lay it out.
struct lifaddr_req {
	char name[16];
	uint32_t flags;
	uint32_t prefixlen;
	union {
		struct sockaddr_in6 sin6;
		uint8_t space[128];
	} addr, dstaddr;
};
static_assert(sizeof(struct lifaddr_req) == 280);

int
control6(u_long cmd, void *data)
{
	mutex_enter(softnet_lock);
	const int error = in6_control(nullptr, cmd, data, lo0ifp, curlwp);
	mutex_exit(softnet_lock);
	return error;
}

struct in6_addr
addr6(uint16_t w0, uint16_t w1, uint16_t w2, uint16_t w7)
{
	struct in6_addr a = in6addr_any;
	const uint16_t w[4] = {w0, w1, w2, 0};
	for (int i = 0; i < 3; i++) {
		a.s6_addr[2 * i] = (uint8_t)(w[i] >> 8);
		a.s6_addr[2 * i + 1] = (uint8_t)w[i];
	}
	a.s6_addr[14] = (uint8_t)(w7 >> 8);
	a.s6_addr[15] = (uint8_t)w7;
	return a;
}

int
get6(u_long cmd, const struct in6_addr &a, struct in6_if_request *r)
{
	memset(r, 0, sizeof(*r));
	strlcpy(r->ifr_name, "lo0", sizeof(r->ifr_name));
	r->ifr_ifru.ifru_addr = sin6(a, 0);
	return control6(cmd, r);
}

} // namespace

// An address added with its lifetimes answers each query: itself, its
// mask by the prefix length, its flags and its lifetimes as times from
// its update; lo0 has no far end; an address not there, a request that
// is not IPv6 and the old set commands are refused.
KTEST(in6_control, an_added_address_answers_each_query_and_the_bad_ones_are_refused)
{
	boot();
	const struct in6_addr a = addr6(0x2001, 0xdb8, 5, 1);
	struct in6_addr_request q;
	memset(&q, 0, sizeof(q));
	strlcpy(q.ifra_name, "lo0", sizeof(q.ifra_name));
	q.ifra_addr = sin6(a, 0);
	struct in6_addr m56 = in6addr_any;
	memset(m56.s6_addr, 0xff, 7);
	q.ifra_prefixmask = sin6(m56, 0);
	q.ifra_lifetime.ia6t_vltime = 3600;
	q.ifra_lifetime.ia6t_pltime = 1800;
	struct in6_addr_request bad = q;
	bad.ifra_addr.sin6_len = sizeof(struct sockaddr_in6) - 1;
	KT_EXPECT_EQ(control6(IN6IOC_ADD_ADDR, &bad), EAFNOSUPPORT);
	bad = q;
	bad.ifra_addr.sin6_family = AF_INET;
	KT_EXPECT_EQ(control6(IN6IOC_ADD_ADDR, &bad), EAFNOSUPPORT);
	KT_ASSERT_EQ(control6(IN6IOC_ADD_ADDR, &q), 0);
	struct in6_ifaddr *ia = in6_ifawithifp(lo0ifp, &a);
	KT_ASSERT(ia != nullptr && in6_equal(&ia->ia_addr.sin6_addr, &a));

	struct in6_if_request r;
	KT_EXPECT_EQ(get6(IN6IOC_GET_ADDR, a, &r), 0);
	KT_EXPECT(in6_equal(&r.ifr_ifru.ifru_addr.sin6_addr, &a));
	KT_EXPECT_EQ(r.ifr_ifru.ifru_addr.sin6_family, AF_INET6);
	KT_EXPECT_EQ(get6(IN6IOC_GET_NETMASK, a, &r), 0);
	KT_EXPECT(in6_equal(&r.ifr_ifru.ifru_addr.sin6_addr, &m56));
	KT_EXPECT_EQ(get6(IN6IOC_GET_FLAGS, a, &r), 0);
	KT_EXPECT_EQ(r.ifr_ifru.ifru_flags6, ia->ia6_flags);
	KT_EXPECT_EQ(r.ifr_ifru.ifru_flags6 & (IN6A_TENTATIVE | IN6A_DEPRECATED | IN6A_DUPLICATED), 0u);
	static const u_long lifetimes[] = {IN6IOC_GET_LIFETIME, IN6IOC_GET_LIFETIME_OLD};
	for (u_long cmd : lifetimes) {
		KT_EXPECT_EQ(get6(cmd, a, &r), 0);
		const struct in6_addr_lifetime &lt = r.ifr_ifru.ifru_lifetime;
		KT_EXPECT_EQ(lt.ia6t_vltime, 3600u);
		KT_EXPECT_EQ(lt.ia6t_pltime, 1800u);
		KT_EXPECT_EQ(lt.ia6t_expire, ia->ia6_updatetime + 3600);
		KT_EXPECT_EQ(lt.ia6t_preferred, ia->ia6_updatetime + 1800);
	}
	KT_EXPECT_EQ(get6(IN6IOC_GET_DSTADDR, a, &r), EINVAL);
	const struct in6_addr other = addr6(0x2001, 0xdb8, 5, 2);
	static const u_long gets[] = {IN6IOC_GET_ADDR, IN6IOC_GET_DSTADDR, IN6IOC_GET_NETMASK,
	    IN6IOC_GET_FLAGS, IN6IOC_GET_LIFETIME, IN6IOC_GET_LIFETIME_OLD, IN6IOC_DEL_ADDR};
	for (u_long cmd : gets)
		KT_EXPECT_EQ(get6(cmd, other, &r), EADDRNOTAVAIL);
	static const u_long sets[] = {IN6IOC_SET_ADDR, IN6IOC_SET_DSTADDR, IN6IOC_SET_NETMASK};
	for (u_long cmd : sets)
		KT_EXPECT_EQ(get6(cmd, a, &r), EINVAL);
	// The counters of the interface: zeroed around what it has.
	KT_EXPECT_EQ(get6(IN6IOC_GET_STATS, a, &r), 0);
	KT_EXPECT_EQ(get6(IN6IOC_GET_ICMP6_STATS, a, &r), 0);
	// Gone with its delete.
	KT_EXPECT_EQ(get6(IN6IOC_DEL_ADDR, a, &r), 0);
	KT_EXPECT(in6_ifawithifp(lo0ifp, &a) == nullptr || !in6_equal(&in6_ifawithifp(lo0ifp, &a)->ia_addr.sin6_addr, &a));
	KT_EXPECT_EQ(get6(IN6IOC_GET_ADDR, a, &r), EADDRNOTAVAIL);
}

// Addresses by prefix length: added whole or as a prefix that takes the
// link-local address's identifier, found by prefix or exactly, deleted;
// lengths past 128 (or 64 for a prefix), host bits in a prefix, and
// addresses that are not whole IPv6 ones are refused.
KTEST(in6_control, addresses_by_prefix_length_are_added_found_and_deleted)
{
	boot();
	const struct in6_addr ll = addr6(0xfe80, 0, 0, 1);
	const struct in6_addr a = addr6(0x2001, 0xdb8, 6, 5);
	auto req = [](const struct in6_addr &x, uint32_t plen, uint32_t flags) {
		struct lifaddr_req l;
		memset(&l, 0, sizeof(l));
		strlcpy(l.name, "lo0", sizeof(l.name));
		l.addr.sin6 = sin6(x, 0);
		l.prefixlen = plen;
		l.flags = flags;
		return l;
	};
	const uint32_t PREFIX = 0x8000;
	struct lifaddr_req l = req(a, 129, 0);
	KT_EXPECT_EQ(control6(LIFADDR_ADD, &l), EINVAL);
	l = req(a, 64, 0);
	l.addr.sin6.sin6_len = 27;
	KT_EXPECT_EQ(control6(LIFADDR_ADD, &l), EINVAL);
	l = req(a, 64, 0);
	l.addr.sin6.sin6_family = AF_INET;
	KT_EXPECT_EQ(control6(LIFADDR_ADD, &l), EINVAL);
	l = req(a, 64, 0);
	l.dstaddr.sin6.sin6_family = AF_INET;
	KT_EXPECT_EQ(control6(LIFADDR_ADD, &l), EINVAL);
	l = req(a, 64, 0);
	l.dstaddr.sin6.sin6_len = 16;
	KT_EXPECT_EQ(control6(LIFADDR_ADD, &l), EINVAL);
	l = req(a, 128, 0);
	KT_EXPECT_EQ(control6(LIFADDR_ADD, &l), 0);
	struct in6_ifaddr *ia = in6_ifawithifp(lo0ifp, &a);
	KT_ASSERT(ia != nullptr && in6_equal(&ia->ia_addr.sin6_addr, &a));
	KT_EXPECT_EQ(ia->ia6_lifetime.ia6t_vltime, ND6_INFINITE_LIFETIME);
	// Found by its prefix, given back with its length.
	const struct in6_addr p6 = addr6(0x2001, 0xdb8, 6, 0);
	l = req(p6, 64, PREFIX);
	KT_EXPECT_EQ(control6(LIFADDR_GET, &l), 0);
	KT_EXPECT(in6_equal(&l.addr.sin6.sin6_addr, &a));
	KT_EXPECT_EQ(l.prefixlen, 128u);
	l = req(p6, 64, PREFIX);
	l.addr.sin6.sin6_addr.s6_addr[15] = 1;
	KT_EXPECT_EQ(control6(LIFADDR_GET, &l), EINVAL);
	l = req(addr6(0x2001, 0xdb8, 7, 0), 64, PREFIX);
	KT_EXPECT_EQ(control6(LIFADDR_GET, &l), EADDRNOTAVAIL);
	// A full-length prefix, and an exact delete, compare the last byte too.
	struct in6_addr near = a;
	near.s6_addr[15] ^= 1;
	l = req(near, 128, PREFIX);
	KT_EXPECT_EQ(control6(LIFADDR_GET, &l), EADDRNOTAVAIL);
	l = req(near, 128, 0);
	KT_EXPECT_EQ(control6(LIFADDR_DEL, &l), EADDRNOTAVAIL);
	KT_EXPECT(in6_ifawithaddr(&a) == ia);
	l = req(a, 128, PREFIX);
	KT_EXPECT_EQ(control6(LIFADDR_GET, &l), 0);
	KT_EXPECT(in6_equal(&l.addr.sin6.sin6_addr, &a));
	// A prefix added: the link-local identifier completes it; at most 64
	// bits, and no host bits.
	KT_ASSERT(in6ifa_ifpforlinklocal(lo0ifp, 0) != nullptr);
	l = req(addr6(0x2001, 0xdb8, 8, 0), 65, PREFIX);
	KT_EXPECT_EQ(control6(LIFADDR_ADD, &l), EINVAL);
	struct in6_addr hostbit = addr6(0x2001, 0xdb8, 8, 0);
	hostbit.s6_addr[8] = 1;
	l = req(hostbit, 64, PREFIX);
	KT_EXPECT_EQ(control6(LIFADDR_ADD, &l), EINVAL);
	l = req(addr6(0x2001, 0xdb8, 8, 0), 64, PREFIX);
	KT_EXPECT_EQ(control6(LIFADDR_ADD, &l), 0);
	struct in6_addr made = addr6(0x2001, 0xdb8, 8, 0);
	memcpy(&made.s6_addr[8], &ll.s6_addr[8], 8);
	ia = in6_ifawithifp(lo0ifp, &made);
	KT_ASSERT(ia != nullptr);
	KT_EXPECT(in6_equal(&ia->ia_addr.sin6_addr, &made));
	l = req(addr6(0x2001, 0xdb8, 8, 0), 64, PREFIX);
	KT_EXPECT_EQ(control6(LIFADDR_GET, &l), 0);
	KT_EXPECT(in6_equal(&l.addr.sin6.sin6_addr, &made));
	KT_EXPECT_EQ(l.prefixlen, 64u);
	// Deleted exactly, then not found.
	l = req(a, 128, 0);
	KT_EXPECT_EQ(control6(LIFADDR_DEL, &l), 0);
	l = req(a, 128, 0);
	KT_EXPECT_EQ(control6(LIFADDR_DEL, &l), EADDRNOTAVAIL);
	l = req(made, 128, 0);
	KT_EXPECT_EQ(control6(LIFADDR_DEL, &l), 0);
	l = req(addr6(0x2001, 0xdb8, 8, 0), 64, PREFIX);
	KT_EXPECT_EQ(control6(LIFADDR_GET, &l), EADDRNOTAVAIL);
}

namespace {

int
tcp_setopt(struct socket *so, int name, const void *v, size_t len)
{
	struct sockopt sopt;
	sockopt_init(&sopt, IPPROTO_TCP, name, len);
	memcpy(sopt.sopt_data, v, len);
	const int error = sosetopt(so, &sopt);
	sockopt_destroy(&sopt);
	return error;
}

int
tcp_getopt(struct socket *so, int name, int *v)
{
	struct sockopt sopt;
	sockopt_init(&sopt, IPPROTO_TCP, name, 0);
	const int error = sogetopt(so, &sopt);
	if (error == 0 && sopt.sopt_size == sizeof(int))
		memcpy(v, sopt.sopt_data, sizeof(int));
	else if (error == 0)
		*v = -99;
	sockopt_destroy(&sopt);
	return error;
}

} // namespace

// The stream options: no delay on and off, the segment size only
// lowered (from 1 to the peer's, others refused), the four keep-alive times each in its own field (0 refused,
// an unsigned int's length only), the idle limit their product, and the
// keep-alive timer armed again after each; the times cannot be read
// back, nor can an option the protocol lacks be set.
KTEST(tcp6, stream_options_set_their_own_fields_and_rearm_the_keepalive)
{
	boot();
	struct socket *l = listener6(7960);
	struct socket *s;
	struct socket *c = connection(l, 7960, 7961, &s);
	struct tcpcb *tp = (struct tcpcb *)sotoin6pcb(c)->in6p_ppcb;
	int v = -1;
	KT_EXPECT_EQ(tcp_getopt(c, TCP_NODELAY, &v), 0);
	KT_EXPECT_EQ(v, 0);
	const int on = 7, off = 0;
	KT_EXPECT_EQ(tcp_setopt(c, TCP_NODELAY, &on, sizeof(on)), 0);
	KT_EXPECT(tp->t_flags & TF_NODELAY);
	KT_EXPECT_EQ(tcp_getopt(c, TCP_NODELAY, &v), 0);
	KT_EXPECT_EQ(v, (int)TF_NODELAY);
	KT_EXPECT_EQ(tcp_setopt(c, TCP_NODELAY, &off, sizeof(off)), 0);
	KT_EXPECT_EQ(tp->t_flags & TF_NODELAY, 0u);
	// The segment size: at most the peer's, at least 1.
	const int peer = tp->t_peermss;
	KT_ASSERT(peer > 100);
	const int sizes[][3] = {{0, peer, EINVAL}, {-1, peer, EINVAL}, {peer + 1, peer, EINVAL},
	    {peer, peer, 0}, {100, 100, 0}, {101, 100, EINVAL}, {1, 1, 0}};
	for (const auto &z : sizes) {
		KT_EXPECT_EQ(tcp_setopt(c, TCP_MAXSEG, &z[0], sizeof(int)), z[2]);
		KT_EXPECT_EQ(tcp_getopt(c, TCP_MAXSEG, &v), 0);
		KT_EXPECT_EQ(v, z[1]);
		if (v != z[1])
			ktest_fail_values(__FILE__, __LINE__, "segment size asked, kept", z[0], v);
	}
	// Keep-alive times.
	const struct {
		int name;
		uint32_t tcpcb::*field;
	} keeps[] = {{TCP_KEEPIDLE, &tcpcb::t_keepidle}, {TCP_KEEPINTVL, &tcpcb::t_keepintvl},
	    {TCP_KEEPCNT, &tcpcb::t_keepcnt}, {TCP_KEEPINIT, &tcpcb::t_keepinit}};
	u_int t = 40;
	for (const auto &k : keeps) {
		const u_int zero = 0;
		const uint32_t before = tp->*k.field;
		KT_EXPECT_EQ(tcp_setopt(c, k.name, &zero, sizeof(zero)), EINVAL);
		KT_EXPECT_EQ(tcp_setopt(c, k.name, &t, 2), EINVAL);
		KT_EXPECT_EQ(tp->*k.field, before);
		callout_stop(&tp->t_timer[TCPT_KEEP]);
		KT_EXPECT_EQ(tcp_setopt(c, k.name, &t, sizeof(t)), 0);
		KT_EXPECT_EQ(tp->*k.field, t);
		KT_EXPECT(tcp_timer_isarmed(tp, TCPT_KEEP));
		KT_EXPECT_EQ(tcp_getopt(c, k.name, &v), ENOPROTOOPT);
		t++;
	}
	KT_EXPECT_EQ(tp->t_keepidle, 40u);
	KT_EXPECT_EQ(tp->t_keepintvl, 41u);
	KT_EXPECT_EQ(tp->t_keepcnt, 42u);
	KT_EXPECT_EQ(tp->t_keepinit, 43u);
	KT_EXPECT_EQ(tp->t_maxidle, 41u * 42u);
	KT_EXPECT_EQ(tcp_setopt(c, 99, &on, sizeof(on)), ENOPROTOOPT);
	KT_EXPECT_EQ(tcp_getopt(c, 99, &v), ENOPROTOOPT);
	(void)soclose(c);
	(void)soclose(s);
	pump();
	(void)soclose(l);
	purge();
}

// The stream tunables with handlers: the default segment size is kept
// only from 32 up, the congestion control chosen by name (an unknown one
// refused), and the counters read whole.
KTEST(tcp6, default_segment_size_congestion_control_and_counters_by_sysctl)
{
	boot();
	static const char *const mss[] = {"inet", "tcp", "mssdflt"};
	const int keep = tcp_mssdflt;
	const int rows[][3] = {{31, EINVAL, 0}, {32, 0, 32}, {33, 0, 33}, {536, 0, 536}, {0, EINVAL, 0}};
	for (const auto &r : rows) {
		tcp_mssdflt = 1000;
		int v = r[0];
		KT_EXPECT_EQ(sysctl_by_names(mss, 3, nullptr, nullptr, &v, sizeof(v)), r[1]);
		KT_EXPECT_EQ(tcp_mssdflt, r[1] == 0 ? r[2] : 1000);
		int got = 0;
		size_t len = sizeof(got);
		KT_EXPECT_EQ(sysctl_by_names(mss, 3, &got, &len, nullptr, 0), 0);
		KT_EXPECT_EQ(got, tcp_mssdflt);
	}
	tcp_mssdflt = keep;
	static const char *const cc[] = {"inet", "tcp", "congctl", "selected"};
	char name[TCPCC_MAXLEN];
	size_t len = sizeof(name);
	KT_EXPECT_EQ(sysctl_by_names(cc, 4, name, &len, nullptr, 0), 0);
	KT_EXPECT_STREQ(name, tcp_congctl_global_name);
	char first[TCPCC_MAXLEN] = {};
	strlcpy(first, name, sizeof(first));
	char nope[TCPCC_MAXLEN] = "nope";
	KT_EXPECT(sysctl_by_names(cc, 4, nullptr, nullptr, nope, sizeof(nope)) != 0);
	KT_EXPECT_STREQ(tcp_congctl_global_name, first);
	static const char *const avail[] = {"inet", "tcp", "congctl", "available"};
	char list[256];
	len = sizeof(list);
	KT_EXPECT_EQ(sysctl_by_names(avail, 4, list, &len, nullptr, 0), 0);
	// Each listed name can be chosen and reads back.
	char *save = list;
	for (char *w = strsep(&save, " "); w != nullptr; w = strsep(&save, " ")) {
		if (*w == '\0')
			continue;
		char want[TCPCC_MAXLEN] = {};
		strlcpy(want, w, sizeof(want));
		KT_EXPECT_EQ(sysctl_by_names(cc, 4, nullptr, nullptr, want, sizeof(want)), 0);
		KT_EXPECT_STREQ(tcp_congctl_global_name, want);
		len = sizeof(name);
		KT_EXPECT_EQ(sysctl_by_names(cc, 4, name, &len, nullptr, 0), 0);
		KT_EXPECT_STREQ(name, want);
	}
	KT_EXPECT_EQ(sysctl_by_names(cc, 4, nullptr, nullptr, first, sizeof(first)), 0);
	static const char *const stats[] = {"inet", "tcp", "stats"};
	uint64_t st[TCP_NSTATS + 4];
	len = sizeof(st);
	KT_EXPECT_EQ(sysctl_by_names(stats, 3, st, &len, nullptr, 0), 0);
	KT_EXPECT_EQ(len, (size_t)TCP_NSTATS * sizeof(uint64_t));
	for (u_int i = 0; i < TCP_NSTATS; i++)
		KT_EXPECT_EQ(st[i], tcp_stat_get(i));
}

// Control events for a stream peer without a quoted packet: an
// established connection keeps unreachables and a dead host to itself
// and takes the rest as soft errors; a quench, a redirect and an
// out-of-range command leave it alone. A connection still being made
// turns a soft error into the socket's error only after more than three
// retransmissions. Its own and the peer's addresses read back.
KTEST(tcp6, control_events_become_soft_errors_by_state_and_the_addresses_read_back)
{
	boot();
	struct socket *l = listener6(7970);
	struct socket *s;
	struct socket *c = connection(l, 7970, 7971, &s);
	struct tcpcb *tp = (struct tcpcb *)sotoin6pcb(c)->in6p_ppcb;
	KT_ASSERT_EQ(tp->t_state, TCPS_ESTABLISHED);
	const struct sockaddr_in6 peer = sin6(in6addr_loopback, 7970);
	static const int errmap[21] = {0, 0, 0, 0, 0, EMSGSIZE, EHOSTDOWN, EHOSTUNREACH,
	    EHOSTUNREACH, EHOSTUNREACH, ECONNREFUSED, ECONNREFUSED, EMSGSIZE, EHOSTUNREACH, 0, 0,
	    0, 0, 0, 0, ENOPROTOOPT};
	for (int cmd = 0; cmd <= 22; cmd++) {
		tp->t_softerror = 0;
		c->so_error = 0;
		mutex_enter(softnet_lock);
		(void)tcp6_ctlinput(cmd, (const struct sockaddr *)&peer, nullptr);
		mutex_exit(softnet_lock);
		const int e = cmd < 21 ? errmap[cmd] : 0;
		const bool kept = cmd >= 21 || cmd == 4 || cmd == 5 || (cmd >= 14 && cmd <= 17) ||
		    e == EHOSTUNREACH || e == ENETUNREACH || e == EHOSTDOWN;
		KT_EXPECT_EQ(tp->t_softerror, kept ? 0 : e);
		KT_EXPECT_EQ(c->so_error, 0);
		if (tp->t_softerror != (kept ? 0 : e))
			ktest_fail_values(__FILE__, __LINE__, "command, soft error", cmd, tp->t_softerror);
	}
	// The four redirects, and only they, drop the connection's cached
	// route.
	for (int cmd = 12; cmd <= 19; cmd++) {
		struct in6pcb *p = sotoin6pcb(c);
		KT_ASSERT(in6_pcbrtentry(p) != nullptr);
		mutex_enter(softnet_lock);
		(void)tcp6_ctlinput(cmd, (const struct sockaddr *)&peer, nullptr);
		mutex_exit(softnet_lock);
		const bool dropped = rtcache_validate(&p->in6p_route) == nullptr;
		if (dropped != (cmd >= 14 && cmd <= 17))
			ktest_fail_values(__FILE__, __LINE__, "command, route dropped", cmd, dropped);
	}
	tp->t_softerror = 0;
	// A destination that is no IPv6 address of the right length.
	struct sockaddr_in6 bad = peer;
	bad.sin6_len = sizeof(bad) - 1;
	tp->t_softerror = 0;
	mutex_enter(softnet_lock);
	(void)tcp6_ctlinput(11, (const struct sockaddr *)&bad, nullptr);
	bad = peer;
	bad.sin6_family = AF_INET;
	(void)tcp6_ctlinput(11, (const struct sockaddr *)&bad, nullptr);
	mutex_exit(softnet_lock);
	KT_EXPECT_EQ(tp->t_softerror, 0);

	// The addresses.
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	static const int reqs[][2] = {{USRREQ_SOCKADDR, 7971}, {USRREQ_PEERADDR, 7970}};
	for (const auto &r : reqs) {
		nam->m_len = 0;
		solock(c);
		KT_EXPECT_EQ((*c->so_proto->pr_usrreq)(c, r[0], nullptr, nam, nullptr, curlwp), 0);
		sounlock(c);
		KT_EXPECT_EQ(nam->m_len, (int)sizeof(struct sockaddr_in6));
		const struct sockaddr_in6 *a = mtod(nam, const struct sockaddr_in6 *);
		KT_EXPECT_EQ(a->sin6_family, AF_INET6);
		KT_EXPECT_EQ(ntohs(a->sin6_port), r[1]);
		KT_EXPECT(in6_equal(&a->sin6_addr, &in6addr_loopback));
	}
	m_freem(nam);
	(void)soclose(c);
	(void)soclose(s);
	pump();

	// Being made: the SYN waits unanswered.
	struct socket *m = stream6();
	KT_EXPECT_EQ(bind6(m, in6addr_loopback, 7972), 0);
	KT_EXPECT_EQ(connect6(m, 7970), 0);
	purge();
	tp = (struct tcpcb *)sotoin6pcb(m)->in6p_ppcb;
	KT_ASSERT_EQ(tp->t_state, TCPS_SYN_SENT);
	const struct {
		int shift, soft;
		int so_error, soft_after;
	} rows[] = {
		{3, EHOSTUNREACH, 0, ECONNREFUSED},
		{4, 0, 0, ECONNREFUSED},
		{4, EHOSTUNREACH, ECONNREFUSED, EHOSTUNREACH},
	};
	for (const auto &r : rows) {
		tp->t_rxtshift = r.shift;
		tp->t_softerror = (short)r.soft;
		m->so_error = 0;
		mutex_enter(softnet_lock);
		(void)tcp6_ctlinput(11, (const struct sockaddr *)&peer, nullptr);
		mutex_exit(softnet_lock);
		KT_EXPECT_EQ(m->so_error, r.so_error);
		KT_EXPECT_EQ(tp->t_softerror, r.soft_after);
	}
	// Unreachables reach one being made too (a failed source route the
	// last of them); the redirects after it do not.
	static const int made[][2] = {{7, EHOSTUNREACH}, {13, EHOSTUNREACH}, {14, 0}, {17, 0}};
	for (const auto &r : made) {
		tp->t_rxtshift = 0;
		tp->t_softerror = 0;
		mutex_enter(softnet_lock);
		(void)tcp6_ctlinput(r[0], (const struct sockaddr *)&peer, nullptr);
		mutex_exit(softnet_lock);
		KT_EXPECT_EQ(tp->t_softerror, r[1]);
	}
	m->so_error = 0;
	(void)soclose(m);
	(void)soclose(l);
	purge();
}

namespace {

int
raw6_req(struct socket *so, int req, struct mbuf *m, struct mbuf *nam)
{
	solock(so);
	const int error = (*so->so_proto->pr_usrreq)(so, req, m, nam, nullptr, curlwp);
	sounlock(so);
	return error;
}

struct mbuf *
name6(const struct sockaddr_in6 &a, int len = (int)sizeof(struct sockaddr_in6))
{
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	memcpy(mtod(nam, void *), &a, sizeof(a));
	nam->m_len = len;
	return nam;
}

struct mbuf *
payload(int len)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	memset(mtod(m, void *), 0x5a, (size_t)len);
	m->m_len = m->m_pkthdr.len = len;
	return m;
}

uint64_t
raw6_counter(int i)
{
	static const char *const stats[] = {"inet6", "raw6", "stats"};
	uint64_t c[8];
	size_t len = sizeof(c);
	if (sysctl_by_names(stats, 3, c, &len, nullptr, 0) != 0 || len != 7 * sizeof(uint64_t))
		return ~(uint64_t)0;
	return c[i];
}

} // namespace

// A raw IPv6 socket of one protocol: binds only to our own addresses,
// connects by a whole IPv6 address, disconnects once; a send names its
// destination exactly when unconnected; what it sends leaves with the
// protocol as next header and comes back to it. The header switch reads
// on and cannot be turned off; the counters read whole, not written.
KTEST(raw6, bind_connect_send_and_receive_by_their_rules)
{
	boot();
	purge();
	struct socket *so;
	KT_ASSERT_EQ(socreate(AF_INET6, &so, SOCK_RAW, 253, curlwp, nullptr), 0);
	const struct sockaddr_in6 lo = sin6(in6addr_loopback, 0);
	struct sockaddr_in6 x = lo;
	struct mbuf *nam;
	// Bind.
	x.sin6_addr.s6_addr[0] = 0x20;
	nam = name6(x);
	KT_EXPECT_EQ(raw6_req(so, USRREQ_BIND, nullptr, nam), EADDRNOTAVAIL);
	m_freem(nam);
	x = sin6(mapped_any(), 0);
	x.sin6_addr.s6_addr[15] = 1;
	nam = name6(x);
	KT_EXPECT_EQ(raw6_req(so, USRREQ_BIND, nullptr, nam), EADDRNOTAVAIL);
	m_freem(nam);
	// A link-local address in a zone no interface has: ENXIO, unbound.
	struct in6_addr ll = {};
	ll.s6_addr[0] = 0xfe;
	ll.s6_addr[1] = 0x80;
	ll.s6_addr[15] = 1;
	x = sin6(ll, 0);
	x.sin6_scope_id = 200;
	nam = name6(x);
	KT_EXPECT_EQ(raw6_req(so, USRREQ_BIND, nullptr, nam), ENXIO);
	m_freem(nam);
	KT_EXPECT(in6_is_unspecified(&sotoin6pcb(so)->in6p_laddr));
	nam = name6(lo);
	KT_EXPECT_EQ(raw6_req(so, USRREQ_BIND, nullptr, nam), 0);
	m_freem(nam);
	// Unconnected sends.
	KT_EXPECT_EQ(raw6_req(so, USRREQ_SEND, payload(4), nullptr), ENOTCONN);
	x = lo;
	x.sin6_len = sizeof(x) - 1;
	KT_EXPECT_EQ(raw6_req(so, USRREQ_SEND, payload(4), (struct mbuf *)&x), EINVAL);
	x = lo;
	x.sin6_family = AF_INET;
	KT_EXPECT_EQ(raw6_req(so, USRREQ_SEND, payload(4), (struct mbuf *)&x), EAFNOSUPPORT);
	KT_EXPECT_EQ(raw6_req(so, USRREQ_DISCONNECT, nullptr, nullptr), ENOTCONN);
	KT_EXPECT_EQ(looped.ifq_len, 0);
	// Connect.
	nam = name6(lo, (int)sizeof(lo) - 1);
	KT_EXPECT_EQ(raw6_req(so, USRREQ_CONNECT, nullptr, nam), EINVAL);
	m_freem(nam);
	x = lo;
	x.sin6_family = AF_INET;
	nam = name6(x);
	KT_EXPECT_EQ(raw6_req(so, USRREQ_CONNECT, nullptr, nam), EAFNOSUPPORT);
	m_freem(nam);
	nam = name6(lo);
	KT_EXPECT_EQ(raw6_req(so, USRREQ_CONNECT, nullptr, nam), 0);
	m_freem(nam);
	KT_EXPECT(so->so_state & SS_ISCONNECTED);
	KT_EXPECT(in6_equal(&sotoin6pcb(so)->in6p_faddr, &in6addr_loopback));
	KT_EXPECT_EQ(raw6_req(so, USRREQ_SEND, payload(4), (struct mbuf *)const_cast<struct sockaddr_in6 *>(&lo)), EISCONN);
	// A connected send leaves and comes back.
	const uint64_t sent = raw6_counter(6), in = raw6_counter(0);
	const u_long cc = so->so_rcv.sb_cc;
	KT_EXPECT_EQ(raw6_req(so, USRREQ_SEND, payload(12), nullptr), 0);
	KT_EXPECT_EQ(raw6_counter(6), sent + 1);
	KT_ASSERT_EQ(looped.ifq_len, 1);
	struct mbuf *m = looped.ifq_head;
	uint8_t h[40];
	m_copydata(m, 0, 40, h);
	KT_EXPECT_EQ(m->m_pkthdr.len, 52);
	KT_EXPECT_EQ(h[0] >> 4, 6);
	KT_EXPECT_EQ(h[4] << 8 | h[5], 12);
	KT_EXPECT_EQ(h[6], 253);
	KT_EXPECT_EQ(h[7], ip6_defhlim);
	KT_EXPECT_EQ(memcmp(h + 8, &in6addr_loopback, 16), 0);
	KT_EXPECT_EQ(memcmp(h + 24, &in6addr_loopback, 16), 0);
	pump();
	KT_EXPECT_EQ(raw6_counter(0), in + 1);
	KT_EXPECT(so->so_rcv.sb_cc > cc);
	sbflush(&so->so_rcv);
	KT_EXPECT_EQ(raw6_req(so, USRREQ_DISCONNECT, nullptr, nullptr), 0);
	KT_EXPECT(!(so->so_state & SS_ISCONNECTED));
	KT_EXPECT(in6_is_unspecified(&sotoin6pcb(so)->in6p_faddr));
	KT_EXPECT_EQ(raw6_req(so, USRREQ_DISCONNECT, nullptr, nullptr), ENOTCONN);
	// Unconnected, to a link-local address of no zone there is: nothing
	// leaves.
	x = sin6(ll, 0);
	x.sin6_scope_id = 200;
	const uint64_t sent2 = raw6_counter(6);
	KT_EXPECT_EQ(raw6_req(so, USRREQ_SEND, payload(4), (struct mbuf *)&x), ENXIO);
	KT_EXPECT_EQ(raw6_counter(6), sent2);
	KT_EXPECT_EQ(looped.ifq_len, 0);
	// The header switch, as the protocol answers it.
	struct sockopt sopt;
	sockopt_init(&sopt, SOL_SOCKET, 0x100a, 0);
	KT_EXPECT_EQ((*so->so_proto->pr_ctloutput)(0, so, &sopt), 0);
	KT_EXPECT_EQ(sopt.sopt_size, sizeof(int));
	int v = 0;
	memcpy(&v, sopt.sopt_data, sizeof(v));
	KT_EXPECT_EQ(v, 1);
	sockopt_destroy(&sopt);
	const int zero = 0, one = 1;
	sockopt_init(&sopt, SOL_SOCKET, 0x100a, sizeof(int));
	memcpy(sopt.sopt_data, &zero, sizeof(int));
	KT_EXPECT_EQ((*so->so_proto->pr_ctloutput)(1, so, &sopt), EINVAL);
	memcpy(sopt.sopt_data, &one, sizeof(int));
	KT_EXPECT_EQ((*so->so_proto->pr_ctloutput)(1, so, &sopt), 0);
	sockopt_destroy(&sopt);
	// The counters are not written.
	static const char *const stats[] = {"inet6", "raw6", "stats"};
	uint64_t c[7] = {};
	KT_EXPECT_EQ(sysctl_by_names(stats, 3, nullptr, nullptr, c, sizeof(c)), EPERM);
	(void)soclose(so);
	purge();
}

namespace {

// An ICMPv6 message of the given type, code and length from ::1 to
// itself, its sum worked out here, put through input.
void
feed_icmp6(uint8_t type, uint8_t code, int len, bool badsum = false)
{
	uint8_t b[40 + 128];
	memset(b, 0, sizeof(b));
	b[0] = 0x60;
	b[4] = (uint8_t)(len >> 8);
	b[5] = (uint8_t)len;
	b[6] = IPPROTO_ICMPV6;
	b[7] = 255;
	memcpy(b + 8, &in6addr_loopback, 16);
	memcpy(b + 24, &in6addr_loopback, 16);
	uint8_t *c = b + 40;
	c[0] = type;
	c[1] = code;
	// Errors quote an IPv6 header.
	if (type < 128 && len >= 48) {
		c[8] = 0x60;
		c[14] = IPPROTO_UDP;
		memcpy(c + 16, &in6addr_loopback, 16);
		memcpy(c + 32, &in6addr_loopback, 16);
	}
	uint32_t s = sum16(b + 8, 32);
	s += (uint32_t)len + IPPROTO_ICMPV6;
	const uint16_t sum = (uint16_t)~sum16(c, len, s) ^ (badsum ? 1 : 0);
	c[2] = (uint8_t)(sum >> 8);
	c[3] = (uint8_t)sum;
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 0;
	m_copyback(m, 0, 40 + len, b);
	m->m_pkthdr.rcvif = lo0ifp;
	m->m_flags |= M_LOOP;
	mutex_enter(softnet_lock);
	ip6_input(m);
	mutex_exit(softnet_lock);
}

void
lo0_icmp6_stats(uint64_t *c)
{
	struct in6_if_request r;
	memset(&r, 0, sizeof(r));
	strlcpy(r.ifr_name, "lo0", sizeof(r.ifr_name));
	KT_EXPECT_EQ(control6(IN6IOC_GET_ICMP6_STATS, &r), 0);
	memcpy(c, r.ifr_ifru.ifru_icmp6stat, sizeof(r.ifr_ifru.ifru_icmp6stat));
}

} // namespace

// Each ICMPv6 message received counts once on its interface by its type
// and code, a bad sum or a message under the header as an input error;
// the informational ones are checked at their least lengths (one byte
// short counts a bad length, not the type) and their codes (a code
// other than 0 counts a bad code).
KTEST(icmp6, messages_count_by_type_on_the_interface_with_their_length_and_code_bounds)
{
	boot();
	purge();
	enum { NONE = -1 };
	const struct {
		uint8_t type, code;
		int len;
		int idx;	// the per-interface counter, or NONE
		int also;	// a second one, or NONE
		u_int stat;	// a protocol counter that must move, or 0
	} rows[] = {
		{1, 1, 48, ICMP6_IFSTAT_INDSTUNREACH, ICMP6_IFSTAT_INADMINPROHIB, 0},
		{1, 4, 48, ICMP6_IFSTAT_INDSTUNREACH, NONE, 0},
		{2, 0, 48, ICMP6_IFSTAT_INPKTTOOBIG, NONE, 0},
		{3, 0, 48, ICMP6_IFSTAT_INTIMEEXCEED, NONE, 0},
		{4, 0, 48, ICMP6_IFSTAT_INPARAMPROB, NONE, 0},
		{129, 0, 8, ICMP6_IFSTAT_INECHOREPLY, NONE, 0},
		{129, 1, 8, ICMP6_IFSTAT_INECHOREPLY, NONE, ICMP6_STAT_BADCODE},
		{130, 0, 23, NONE, NONE, ICMP6_STAT_BADLEN},
		{130, 0, 24, ICMP6_IFSTAT_INMLDQUERY, NONE, 0},
		{131, 0, 23, NONE, NONE, ICMP6_STAT_BADLEN},
		{131, 0, 24, ICMP6_IFSTAT_INMLDREPORT, NONE, 0},
		{132, 0, 23, ICMP6_IFSTAT_INMLDDONE, NONE, ICMP6_STAT_BADLEN},
		{133, 1, 8, ICMP6_IFSTAT_INRS, NONE, ICMP6_STAT_BADCODE},
		{133, 0, 8, ICMP6_IFSTAT_INRS, NONE, 0},
		{134, 0, 15, ICMP6_IFSTAT_INRA, NONE, ICMP6_STAT_BADLEN},
		{134, 1, 16, ICMP6_IFSTAT_INRA, NONE, ICMP6_STAT_BADCODE},
		{135, 0, 23, ICMP6_IFSTAT_INNS, NONE, ICMP6_STAT_BADLEN},
		{135, 1, 24, ICMP6_IFSTAT_INNS, NONE, ICMP6_STAT_BADCODE},
		{136, 0, 23, ICMP6_IFSTAT_INNA, NONE, ICMP6_STAT_BADLEN},
		{136, 1, 24, ICMP6_IFSTAT_INNA, NONE, ICMP6_STAT_BADCODE},
		{137, 0, 39, ICMP6_IFSTAT_INREDIRECT, NONE, ICMP6_STAT_BADLEN},
		{137, 1, 40, ICMP6_IFSTAT_INREDIRECT, NONE, ICMP6_STAT_BADCODE},
		{134, 0, 16, ICMP6_IFSTAT_INRA, NONE, 0},
		{135, 0, 24, ICMP6_IFSTAT_INNS, NONE, 0},
		{136, 0, 24, ICMP6_IFSTAT_INNA, NONE, 0},
		{137, 0, 40, ICMP6_IFSTAT_INREDIRECT, NONE, 0},
	};
	for (const auto &r : rows) {
		const bool failed = ktest_failed();
		uint64_t before[34], after[34];
		lo0_icmp6_stats(before);
		const uint64_t st = r.stat != 0 ? icmp6_stat_get(r.stat) : 0;
		const uint64_t badlen = icmp6_stat_get(ICMP6_STAT_BADLEN);
		const uint64_t badcode = icmp6_stat_get(ICMP6_STAT_BADCODE);
		feed_icmp6(r.type, r.code, r.len);
		purge();
		lo0_icmp6_stats(after);
		for (int i = 0; i < 17; i++) {
			const uint64_t want = (i == ICMP6_IFSTAT_INMSG || i == r.idx || i == r.also) ? 1 : 0;
			KT_EXPECT_EQ(after[i] - before[i], want);
		}
		if (r.stat != 0)
			KT_EXPECT_EQ(icmp6_stat_get(r.stat), st + 1);
		KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_BADLEN) - badlen, r.stat == ICMP6_STAT_BADLEN ? 1u : 0u);
		KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_BADCODE) - badcode,
		    r.stat == ICMP6_STAT_BADCODE ? 1u : 0u);
		if (!failed && ktest_failed())
			ktest_fail_values(__FILE__, __LINE__, "type, length", r.type, r.len);
	}
	// An echo request is answered: in as an echo, out as a reply.
	uint64_t before[34], after[34];
	lo0_icmp6_stats(before);
	feed_icmp6(128, 0, 8);
	lo0_icmp6_stats(after);
	KT_EXPECT_EQ(after[ICMP6_IFSTAT_INECHO] - before[ICMP6_IFSTAT_INECHO], 1u);
	KT_EXPECT_EQ(after[ICMP6_IFSTAT_OUTMSG] - before[ICMP6_IFSTAT_OUTMSG], 1u);
	KT_EXPECT_EQ(after[ICMP6_IFSTAT_OUTECHOREPLY] - before[ICMP6_IFSTAT_OUTECHOREPLY], 1u);
	KT_EXPECT_EQ(after[ICMP6_IFSTAT_OUTMSG + ICMP6_IFSTAT_INECHOREPLY] -
	    before[ICMP6_IFSTAT_OUTMSG + ICMP6_IFSTAT_INECHOREPLY], 1u);
	struct mbuf *m = IF_DEQUEUE(&looped);
	KT_ASSERT(m != nullptr);
	uint8_t h[48];
	KT_ASSERT(m->m_pkthdr.len >= 48);
	m_copydata(m, 0, 48, h);
	m_freem(m);
	KT_EXPECT_EQ(h[6], IPPROTO_ICMPV6);
	KT_EXPECT_EQ(h[40], 129);
	purge();
	// A bad sum, and a message under the fixed header.
	lo0_icmp6_stats(before);
	const uint64_t sums = icmp6_stat_get(ICMP6_STAT_CHECKSUM);
	feed_icmp6(129, 0, 8, true);
	const uint64_t shorts = icmp6_stat_get(ICMP6_STAT_TOOSHORT);
	feed_icmp6(129, 0, 7);
	lo0_icmp6_stats(after);
	KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_CHECKSUM), sums + 1);
	KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_TOOSHORT), shorts + 1);
	KT_EXPECT_EQ(after[ICMP6_IFSTAT_INERROR] - before[ICMP6_IFSTAT_INERROR], 2u);
	KT_EXPECT_EQ(after[ICMP6_IFSTAT_INMSG] - before[ICMP6_IFSTAT_INMSG], 2u);
	KT_EXPECT_EQ(after[ICMP6_IFSTAT_INECHOREPLY] - before[ICMP6_IFSTAT_INECHOREPLY], 0u);
	purge();
}

// A datagram from a socket with sticky headers and a traffic class:
// the headers follow the fixed one in their order (hop-by-hop, the
// options before the routing header, the routing header, the options
// after it), each naming the next, the UDP header last; the routing
// header's first address becomes the destination and the final one
// takes its place in the header; the class sits in the flow word; the
// payload length covers them all.
KTEST(ip6_output, sticky_headers_go_out_in_order_with_the_route_turned_and_the_class_set)
{
	boot();
	purge();
	// A second address on lo0 for the routing header's first hop.
	const struct in6_addr hop = addr6(0x2001, 0xdb8, 5, 1);
	struct in6_addr_request q;
	memset(&q, 0, sizeof(q));
	strlcpy(q.ifra_name, "lo0", sizeof(q.ifra_name));
	q.ifra_addr = sin6(hop, 0);
	struct in6_addr m64 = in6addr_any;
	memset(m64.s6_addr, 0xff, 8);
	q.ifra_prefixmask = sin6(m64, 0);
	q.ifra_lifetime.ia6t_vltime = q.ifra_lifetime.ia6t_pltime = ND6_INFINITE_LIFETIME;
	KT_ASSERT_EQ(control6(IN6IOC_ADD_ADDR, &q), 0);
	purge();

	struct socket *so = udp6_socket(7980, 7981);
	uint8_t hbh[8] = {0, 0, 1, 4, 0, 0, 0, 0};
	uint8_t d1[16] = {0, 1, 1, 12};
	uint8_t d2[8] = {0, 0, 1, 4};
	uint8_t rt[24] = {0, 2, 0, 1};
	memcpy(rt + 8, &hop, 16);
	KT_ASSERT_EQ(setopt6(so, IPV6_HOPOPTS, hbh, sizeof(hbh)), 0);
	KT_ASSERT_EQ(setopt6(so, IPV6_RTHDRDSTOPTS, d1, sizeof(d1)), 0);
	KT_ASSERT_EQ(setopt6(so, IPV6_RTHDR, rt, sizeof(rt)), 0);
	KT_ASSERT_EQ(setopt6(so, IPV6_DSTOPTS, d2, sizeof(d2)), 0);
	KT_ASSERT_EQ(setint6(so, IPV6_TCLASS, 0xb9), 0);
	KT_ASSERT_EQ(send_udp6(so, nullptr, "hello", 5), 0);
	struct mbuf *m = IF_DEQUEUE(&looped);
	KT_ASSERT(m != nullptr);
	const int ext = 8 + 16 + 24 + 8;
	KT_ASSERT_EQ(m->m_pkthdr.len, 40 + ext + 8 + 5);
	uint8_t b[128];
	m_copydata(m, 0, m->m_pkthdr.len, b);
	m_freem(m);
	// Version 6, class 0xb9, flow label left alone.
	KT_EXPECT_EQ(b[0], 0x6b);
	KT_EXPECT_EQ(b[1] >> 4, 0x9);
	KT_EXPECT_EQ(b[4] << 8 | b[5], ext + 8 + 5);
	KT_EXPECT_EQ(b[6], IPPROTO_HOPOPTS);
	KT_EXPECT_EQ(memcmp(b + 24, &hop, 16), 0);
	const uint8_t *h = b + 40;
	KT_EXPECT_EQ(h[0], IPPROTO_DSTOPTS);
	KT_EXPECT_EQ(memcmp(h + 1, hbh + 1, 7), 0);
	h += 8;
	KT_EXPECT_EQ(h[0], IPPROTO_ROUTING);
	KT_EXPECT_EQ(memcmp(h + 1, d1 + 1, 15), 0);
	h += 16;
	KT_EXPECT_EQ(h[0], IPPROTO_DSTOPTS);
	KT_EXPECT_EQ(h[1], 2);
	KT_EXPECT_EQ(h[2], 0);
	KT_EXPECT_EQ(h[3], 1);
	KT_EXPECT_EQ(memcmp(h + 8, &in6addr_loopback, 16), 0);
	h += 24;
	KT_EXPECT_EQ(h[0], IPPROTO_UDP);
	KT_EXPECT_EQ(memcmp(h + 1, d2 + 1, 7), 0);
	h += 8;
	KT_EXPECT_EQ(h[0] << 8 | h[1], 7980);
	KT_EXPECT_EQ(h[2] << 8 | h[3], 7981);
	KT_EXPECT_EQ(h[4] << 8 | h[5], 13);
	KT_EXPECT_EQ(memcmp(h + 8, "hello", 5), 0);
	// A routing header of another type is refused on the way out.
	sotoin6pcb(so)->in6p_outputopts->ip6po_rthdr->ip6r_type = 1;
	KT_EXPECT_EQ(send_udp6(so, nullptr, "x", 1), EINVAL);
	KT_EXPECT_EQ(looped.ifq_len, 0);
	(void)soclose(so);
	struct in6_if_request r;
	KT_EXPECT_EQ(get6(IN6IOC_DEL_ADDR, hop, &r), 0);
	purge();
}

// The option walk of neighbour discovery: each kind's first option is
// kept (prefix information its first and its last), unknown kinds are
// passed over; an option of length 0, one running past the message or a
// lone byte fails the walk and clears what it found; after ten options
// the walk stops, counting too many only when more follow.
KTEST(nd6, options_are_walked_to_their_bounds)
{
	boot();
	static uint8_t b[256];
	union nd_opts o;
	auto opt = [](int at, uint8_t type, uint8_t units) {
		b[at] = type;
		b[at + 1] = units;
		return at + 8 * units;
	};
	memset(b, 0, sizeof(b));
	KT_EXPECT_EQ(nd6_options(&o, b, 0), 0);
	for (const auto *p : o.nd_opt_array)
		KT_EXPECT(p == nullptr);
	// Kinds by their first, prefixes by first and last, unknown skipped.
	int n = 0;
	n = opt(n, ND_OPT_SOURCE_LINKADDR, 1);
	n = opt(n, ND_OPT_PREFIX_INFORMATION, 4);
	n = opt(n, 12, 1);
	n = opt(n, ND_OPT_SOURCE_LINKADDR, 1);
	n = opt(n, ND_OPT_PREFIX_INFORMATION, 4);
	n = opt(n, ND_OPT_TARGET_LINKADDR, 2);
	n = opt(n, ND_OPT_MTU, 1);
	n = opt(n, 4, 1);
	n = opt(n, ND_OPT_PREFIX_INFORMATION, 4);
	KT_EXPECT_EQ(nd6_options(&o, b, n), 0);
	KT_EXPECT(o.nd_opt_array[ND_OPT_SOURCE_LINKADDR] == (struct nd_opt_hdr *)b);
	KT_EXPECT(o.nd_opt_each.pi_first == (struct nd_opt_hdr *)(b + 8));
	KT_EXPECT(o.nd_opt_array[12] == nullptr);
	KT_EXPECT(o.nd_opt_each.pi_end == (struct nd_opt_hdr *)(b + 8 + 32 + 8 + 8 + 32 + 16 + 8 + 8));
	KT_EXPECT(o.nd_opts_tgt_lladdr == (struct nd_opt_hdr *)(b + 8 + 32 + 8 + 8 + 32));
	KT_EXPECT(o.nd_opt_each.mtu == (struct nd_opt_hdr *)(b + 8 + 32 + 8 + 8 + 32 + 16));
	KT_EXPECT(o.nd_opt_each.rh == (struct nd_opt_hdr *)(b + 8 + 32 + 8 + 8 + 32 + 16 + 8));

	// Failures clear what was found.
	const struct {
		const char *what;
		int second_units;	// the second option's length in units
		int len;	// the length given
		int ret;
	} bad[] = {
		{"a zero-length option", 0, 16, -1},
		{"an option past the end", 2, 23, -1},
		{"an option ending at the end", 2, 24, 0},
		{"a lone byte after an option", 0, 9, -1},
	};
	for (const auto &k : bad) {
		const bool failed = ktest_failed();
		memset(b, 0, sizeof(b));
		(void)opt(0, ND_OPT_SOURCE_LINKADDR, 1);
		b[8] = ND_OPT_TARGET_LINKADDR;
		b[9] = (uint8_t)k.second_units;
		const uint64_t st = icmp6_stat_get(ICMP6_STAT_ND_BADOPT);
		KT_EXPECT_EQ(nd6_options(&o, b, k.len), k.ret);
		KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_ND_BADOPT) - st, k.ret < 0 ? 1u : 0u);
		KT_EXPECT_EQ(o.nd_opt_array[ND_OPT_SOURCE_LINKADDR] != nullptr, k.ret == 0);
		if (!failed && ktest_failed())
			ktest_fail(__FILE__, __LINE__, k.what);
	}

	// Ten options at most: nine, ten and eleven source addresses, the
	// last one a target's.
	KT_EXPECT_EQ(nd6_maxndopt, 10);
	for (int count = 9; count <= 11; count++) {
		memset(b, 0, sizeof(b));
		int at = 0;
		for (int i = 0; i < count - 1; i++)
			at = opt(at, ND_OPT_SOURCE_LINKADDR, 1);
		at = opt(at, ND_OPT_TARGET_LINKADDR, 1);
		const uint64_t st = icmp6_stat_get(ICMP6_STAT_ND_TOOMANYOPT);
		KT_EXPECT_EQ(nd6_options(&o, b, at), 0);
		KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_ND_TOOMANYOPT) - st, count > 10 ? 1u : 0u);
		KT_EXPECT_EQ(o.nd_opts_tgt_lladdr != nullptr, count <= 10);
		KT_EXPECT(o.nd_opts_src_lladdr == (struct nd_opt_hdr *)b);
	}
}

namespace {

struct socket *
dgram(int af)
{
	struct socket *so;
	if (socreate(af, &so, SOCK_DGRAM, 0, curlwp, nullptr) != 0)
		panic("tcp6_vtw_test: socreate");
	return so;
}

uint16_t
lport_of(struct socket *so, int af)
{
	return ntohs(af == AF_INET6 ? sotoin6pcb(so)->in6p_lport : sotoinpcb(so)->inp_lport);
}

} // namespace

// Every port algorithm hands out only ports of the range (given either
// way round), each at most once, the scanning ones every port of it, and
// none once all are taken (IPv4 says the address is in use, IPv6 to try again): by bind
// for all of them in both families, by connect for the hashed ones over
// IPv6 (they need both ends).
KTEST(inet_sysctl, each_port_algorithm_hands_out_only_ports_of_its_range_and_each_once)
{
	boot();
	const int lo4 = anonportmin, hi4 = anonportmax, lo6 = ip6_anonportmin, hi6 = ip6_anonportmax;
	enum { LO = 7100, HI = 7107, N = HI - LO + 1 };
	static const int afs[] = {AF_INET, AF_INET6};
	for (int af : afs) {
		for (int algo = 0; algo < 6; algo++) {
			for (int swapped = 0; swapped < 2; swapped++) {
				const bool failed = ktest_failed();
				int &mn = af == AF_INET ? anonportmin : ip6_anonportmin;
				int &mx = af == AF_INET ? anonportmax : ip6_anonportmax;
				mn = swapped ? HI : LO;
				mx = swapped ? LO : HI;
				(af == AF_INET ? inet4_rfc6056algo : inet6_rfc6056algo) = algo;
				const bool by_connect = af == AF_INET6 && (algo == 3 || algo == 4);
				struct socket *s[N + 1];
				uint32_t seen = 0;
				for (int i = 0; i <= N; i++) {
					s[i] = dgram(af);
					int error;
					if (by_connect)
						error = connect6(s[i], (uint16_t)(8000 + i));
					else if (af == AF_INET6)
						error = bind6(s[i], in6addr_any, 0);
					else
						error = bind4(s[i], 0);
					// The two random walks may miss the last free
					// ports; the scans never do.
					const bool random_walk = algo == 2 || algo == 5;
					if (i < N && !(random_walk && error != 0)) {
						KT_EXPECT_EQ(error, 0);
						const int p = lport_of(s[i], af);
						KT_EXPECT(p >= LO && p <= HI);
						if (p >= LO && p <= HI) {
							KT_EXPECT_EQ(seen & (1u << (p - LO)), 0u);
							seen |= 1u << (p - LO);
						}
					} else if (seen == (1u << N) - 1 || error != 0) {
						KT_EXPECT_EQ(error, af == AF_INET6 ? EAGAIN : EADDRINUSE);
					} else {
						// A port a random walk had missed.
						const int p = lport_of(s[i], af);
						KT_EXPECT(p >= LO && p <= HI && (seen & (1u << (p - LO))) == 0);
					}
				}
				if (algo != 2 && algo != 5) {
					KT_EXPECT_EQ(seen, (1u << N) - 1);
					// One port freed, the last handed out or one in
					// the middle: the scan finds it, however far.
					const int freed[] = {N - 1, N / 2};
					for (int k : freed) {
						const int p = lport_of(s[k], af);
						(void)soclose(s[k]);
						s[k] = dgram(af);
						int error;
						if (by_connect)
							error = connect6(s[k], (uint16_t)(8100 + k));
						else if (af == AF_INET6)
							error = bind6(s[k], in6addr_any, 0);
						else
							error = bind4(s[k], 0);
						KT_EXPECT_EQ(error, 0);
						KT_EXPECT_EQ(lport_of(s[k], af), p);
					}
				}
				for (auto *so : s)
					(void)soclose(so);
				if (!failed && ktest_failed())
					ktest_fail_values(__FILE__, __LINE__, "family, algorithm", af, algo);
			}
		}
	}
	inet4_rfc6056algo = inet6_rfc6056algo = 0;
	anonportmin = lo4;
	anonportmax = hi4;
	ip6_anonportmin = lo6;
	ip6_anonportmax = hi6;
	purge();
}

namespace {

struct sockaddr_in
sin4(uint32_t a, uint16_t port)
{
	struct sockaddr_in s;
	struct in_addr x = {htonl(a)};
	sockaddr_in_init(&s, &x, htons(port));
	return s;
}

} // namespace

// An IPv4 datagram names its destination exactly when unconnected and
// takes no control data; an unconnected send is a connection for that
// datagram only: it leaves with the right header and the socket is left
// unconnected, its local address as it was. A disconnect drops the far
// end and the local address chosen for it, once.
KTEST(udp, sends_check_their_destination_and_connect_only_for_the_datagram)
{
	boot();
	purge();
	struct in_aliasreq ifra;
	memset(&ifra, 0, sizeof(ifra));
	strlcpy(ifra.ifra_name, "lo0", sizeof(ifra.ifra_name));
	ifra.ifra_addr = sin4(INADDR_LOOPBACK, 0);
	ifra.ifra_mask = sin4(0xff000000, 0);
	mutex_enter(softnet_lock);
	KT_ASSERT_EQ(in_control(nullptr, SIOCAIFADDR, &ifra, lo0ifp, curlwp), 0);
	mutex_exit(softnet_lock);
	purge();
	struct socket *so = dgram(AF_INET);
	KT_EXPECT_EQ(bind4(so, 7990), 0);
	struct sockaddr_in to = sin4(INADDR_LOOPBACK, 7991);
	KT_EXPECT_EQ(raw6_req(so, USRREQ_SEND, payload(3), nullptr), ENOTCONN);
	struct sockaddr_in6 six = sin6(in6addr_loopback, 7991);
	KT_EXPECT_EQ(raw6_req(so, USRREQ_SEND, payload(3), (struct mbuf *)&six), EAFNOSUPPORT);
	struct mbuf *ctl = m_get(M_WAIT, MT_CONTROL);
	ctl->m_len = 4;
	solock(so);
	KT_EXPECT_EQ((*so->so_proto->pr_usrreq)(so, USRREQ_SEND, payload(3), (struct mbuf *)&to, ctl,
	    curlwp), EINVAL);
	sounlock(so);
	KT_EXPECT_EQ(looped.ifq_len, 0);
	// One datagram, then unconnected again.
	KT_EXPECT_EQ(raw6_req(so, USRREQ_SEND, payload(9), (struct mbuf *)&to), 0);
	const struct inpcb *inp = sotoinpcb(so);
	KT_EXPECT_EQ(inp->inp_faddr.s_addr, (in_addr_t)INADDR_ANY);
	KT_EXPECT_EQ(inp->inp_fport, 0);
	KT_EXPECT_EQ(inp->inp_laddr.s_addr, (in_addr_t)INADDR_ANY);
	KT_EXPECT_EQ(ntohs(inp->inp_lport), 7990);
	struct mbuf *m = IF_DEQUEUE(&looped);
	KT_ASSERT(m != nullptr);
	KT_ASSERT_EQ(m->m_pkthdr.len, 20 + 8 + 9);
	uint8_t b[40];
	m_copydata(m, 0, 37, b);
	m_freem(m);
	KT_EXPECT_EQ(b[0], 0x45);
	KT_EXPECT_EQ(b[2] << 8 | b[3], 37);
	KT_EXPECT_EQ(b[8], ip_defttl);
	KT_EXPECT_EQ(b[9], IPPROTO_UDP);
	KT_EXPECT_EQ(b[12], 127);
	KT_EXPECT_EQ(b[16], 127);
	KT_EXPECT_EQ(b[20] << 8 | b[21], 7990);
	KT_EXPECT_EQ(b[22] << 8 | b[23], 7991);
	KT_EXPECT_EQ(b[24] << 8 | b[25], 17);
	KT_EXPECT_EQ(b[28], 0x5a);
	// Connected: no address may be given, none needed.
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	memcpy(mtod(nam, void *), &to, sizeof(to));
	nam->m_len = sizeof(to);
	solock(so);
	KT_EXPECT_EQ(soconnect(so, nam, curlwp), 0);
	sounlock(so);
	m_freem(nam);
	KT_EXPECT_EQ(raw6_req(so, USRREQ_SEND, payload(3), (struct mbuf *)&to), EISCONN);
	KT_EXPECT_EQ(raw6_req(so, USRREQ_SEND, payload(3), nullptr), 0);
	KT_EXPECT_EQ(looped.ifq_len, 1);
	// Disconnected once: the far end and the chosen local address go,
	// the port stays; a second time there is nothing to disconnect.
	KT_EXPECT(inp->inp_laddr.s_addr == htonl(INADDR_LOOPBACK));
	KT_EXPECT_EQ(raw6_req(so, USRREQ_DISCONNECT, nullptr, nullptr), 0);
	KT_EXPECT(!(so->so_state & SS_ISCONNECTED));
	KT_EXPECT_EQ(inp->inp_faddr.s_addr, (in_addr_t)INADDR_ANY);
	KT_EXPECT_EQ(inp->inp_fport, 0);
	KT_EXPECT_EQ(inp->inp_laddr.s_addr, (in_addr_t)INADDR_ANY);
	KT_EXPECT_EQ(ntohs(inp->inp_lport), 7990);
	KT_EXPECT_EQ(raw6_req(so, USRREQ_DISCONNECT, nullptr, nullptr), ENOTCONN);
	(void)soclose(so);
	purge();
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in_control(nullptr, SIOCDIFADDR, &ifra, lo0ifp, curlwp), 0);
	mutex_exit(softnet_lock);
	purge();
}

// A socket's own port algorithm by its option: 0 to 5, or 0xffff for
// the family's choice; other values refused and the choice kept; the
// option is set only, and no other one of the level exists.
KTEST(udp6, a_sockets_own_port_algorithm_is_chosen_in_range)
{
	boot();
	static const int afs[] = {AF_INET6, AF_INET};
	for (int af : afs) {
		struct socket *so = dgram(af);
		const struct {
			int v, error;
		} rows[] = {{-1, EINVAL}, {0, 0}, {5, 0}, {6, EINVAL}, {0xfffe, EINVAL},
		    {0x10000, EINVAL}, {0xffff, 0}, {3, 0}};
		int kept = 0xffff;
		for (const auto &r : rows) {
			struct sockopt sopt;
			sockopt_init(&sopt, IPPROTO_UDP, 200, sizeof(int));
			memcpy(sopt.sopt_data, &r.v, sizeof(int));
			KT_EXPECT_EQ(sosetopt(so, &sopt), r.error);
			sockopt_destroy(&sopt);
			if (r.error == 0)
				kept = r.v;
			const int now = af == AF_INET6 ? sotoin6pcb(so)->in6p_portalgo :
			    sotoinpcb(so)->inp_portalgo;
			KT_EXPECT_EQ(now, kept);
			if (now != kept)
				ktest_fail_values(__FILE__, __LINE__, "family, value", af, r.v);
		}
		struct sockopt sopt;
		sockopt_init(&sopt, IPPROTO_UDP, 201, sizeof(int));
		memset(sopt.sopt_data, 0, sizeof(int));
		KT_EXPECT_EQ(sosetopt(so, &sopt), ENOPROTOOPT);
		sockopt_destroy(&sopt);
		if (af == AF_INET6) {
			sockopt_init(&sopt, IPPROTO_UDP, 200, 0);
			KT_EXPECT_EQ(sogetopt(so, &sopt), EINVAL);
			sockopt_destroy(&sopt);
		}
		(void)soclose(so);
	}
}

// The port ranges by sysctl in both families: each write keeps its range
// ordered, the anonymous one at 1024 and above up to 65535, the reserved
// one within 600..1023; one past each bound is refused and leaves the
// value.
KTEST(inet_sysctl, port_ranges_stay_ordered_and_within_their_bounds)
{
	boot();
	struct fam {
		const char *f, *p;
		int *amin, *amax, *lmin, *lmax;
	} const fams[] = {
		{"inet", "ip", &anonportmin, &anonportmax, &lowportmin, &lowportmax},
		{"inet6", "ip6", &ip6_anonportmin, &ip6_anonportmax, &ip6_lowportmin, &ip6_lowportmax},
	};
	enum { AMIN, AMAX, LMIN, LMAX };
	static const char *const names[] = {"anonportmin", "anonportmax", "lowportmin", "lowportmax"};
	const struct {
		int which, v, error;
	} rows[] = {
		{AMIN, 1023, EINVAL}, {AMIN, 1024, 0}, {AMIN, 49999, 0}, {AMIN, 50000, EINVAL},
		{AMIN, -1, EINVAL},
		{AMAX, 40000, EINVAL}, {AMAX, 40001, 0}, {AMAX, 65535, 0}, {AMAX, 65536, EINVAL},
		{LMIN, 599, EINVAL}, {LMIN, 600, 0}, {LMIN, 899, 0}, {LMIN, 900, EINVAL},
		{LMAX, 700, EINVAL}, {LMAX, 701, 0}, {LMAX, 1023, 0}, {LMAX, 1024, EINVAL},
	};
	for (const auto &f : fams) {
		const int save[4] = {*f.amin, *f.amax, *f.lmin, *f.lmax};
		int *const vars[4] = {f.amin, f.amax, f.lmin, f.lmax};
		for (const auto &r : rows) {
			const bool failed = ktest_failed();
			*f.amin = 40000;
			*f.amax = 50000;
			*f.lmin = 700;
			*f.lmax = 900;
			const int before = *vars[r.which];
			const char *const path[] = {f.f, f.p, names[r.which]};
			int v = r.v;
			KT_EXPECT_EQ(sysctl_by_names(path, 3, nullptr, nullptr, &v, sizeof(v)), r.error);
			KT_EXPECT_EQ(*vars[r.which], r.error == 0 ? r.v : before);
			int got = 0;
			size_t len = sizeof(got);
			KT_EXPECT_EQ(sysctl_by_names(path, 3, &got, &len, nullptr, 0), 0);
			KT_EXPECT_EQ(got, *vars[r.which]);
			if (!failed && ktest_failed())
				ktest_fail_strings(__FILE__, __LINE__, "family, node", f.f, names[r.which]);
		}
		*f.amin = save[0];
		*f.amax = save[1];
		*f.lmin = save[2];
		*f.lmax = save[3];
	}
}

namespace {

int
lo0_v4(u_long cmd)
{
	struct in_aliasreq ifra;
	memset(&ifra, 0, sizeof(ifra));
	strlcpy(ifra.ifra_name, "lo0", sizeof(ifra.ifra_name));
	ifra.ifra_addr = sin4(INADDR_LOOPBACK, 0);
	ifra.ifra_mask = sin4(0xff000000, 0);
	mutex_enter(softnet_lock);
	const int error = in_control(nullptr, cmd, &ifra, lo0ifp, curlwp);
	mutex_exit(softnet_lock);
	return error;
}

struct mbuf *
ip4_packet(int total, int hl, int iplen)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, 0, (size_t)total);
	if (total > 0)
		p[0] = (uint8_t)(0x40 | hl);
	if (total >= 4) {
		p[2] = (uint8_t)(iplen >> 8);
		p[3] = (uint8_t)iplen;
	}
	if (total >= 20) {
		p[8] = 9;
		p[9] = 253;
		p[12] = p[16] = 127;
		p[15] = p[19] = 1;
	}
	m->m_len = m->m_pkthdr.len = total;
	return m;
}

} // namespace

// A raw IPv4 socket: binds to its own addresses only; with the header
// switch on, a given header must be whole, its length the datagram's and
// within it, and goes out as given; without, the node writes it. The
// switch reads back as set.
KTEST(inpcb, raw_ipv4_headers_given_by_the_program_are_checked_whole)
{
	boot();
	KT_ASSERT_EQ(lo0_v4(SIOCAIFADDR), 0);
	purge();
	struct socket *so;
	KT_ASSERT_EQ(socreate(AF_INET, &so, SOCK_RAW, 253, curlwp, nullptr), 0);
	struct sockaddr_in a = sin4(0x0a000001, 0);
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	memcpy(mtod(nam, void *), &a, sizeof(a));
	nam->m_len = sizeof(a);
	KT_EXPECT_EQ(raw6_req(so, USRREQ_BIND, nullptr, nam), EADDRNOTAVAIL);
	mtod(nam, struct sockaddr_in *)->sin_family = AF_INET6;
	KT_EXPECT_EQ(raw6_req(so, USRREQ_BIND, nullptr, nam), EAFNOSUPPORT);
	a = sin4(INADDR_LOOPBACK, 0);
	memcpy(mtod(nam, void *), &a, sizeof(a));
	KT_EXPECT_EQ(raw6_req(so, USRREQ_BIND, nullptr, nam), 0);
	m_freem(nam);
	// The switch.
	auto get = [&](int level, int name) {
		struct sockopt sopt;
		sockopt_init(&sopt, level, name, 0);
		int v = -1;
		if ((*so->so_proto->pr_ctloutput)(0, so, &sopt) == 0 && sopt.sopt_size == sizeof(int))
			memcpy(&v, sopt.sopt_data, sizeof(int));
		sockopt_destroy(&sopt);
		return v;
	};
	auto set = [&](int level, int name, int v) {
		struct sockopt sopt;
		sockopt_init(&sopt, level, name, sizeof(int));
		memcpy(sopt.sopt_data, &v, sizeof(int));
		const int error = (*so->so_proto->pr_ctloutput)(1, so, &sopt);
		sockopt_destroy(&sopt);
		return error;
	};
	KT_EXPECT_EQ(get(IPPROTO_IP, IP_HDRINCL), 0);
	KT_EXPECT_EQ(set(IPPROTO_IP, IP_HDRINCL, 5), 0);
	KT_EXPECT_EQ(get(IPPROTO_IP, IP_HDRINCL), 1);
	const struct sockaddr_in to = sin4(INADDR_LOOPBACK, 0);
	const struct {
		const char *what;
		int total, hl, iplen, error;
	} rows[] = {
		{"shorter than a header", 19, 5, 19, EINVAL},
		{"a header alone", 20, 5, 20, 0},
		{"length field a byte over", 24, 5, 25, EINVAL},
		{"length field a byte under", 24, 5, 23, EINVAL},
		{"header length under 20", 24, 4, 24, EINVAL},
		{"header length past the datagram", 20, 6, 20, EINVAL},
		{"header length the datagram", 24, 6, 24, 0},
		{"a whole header and data", 28, 5, 28, 0},
	};
	for (const auto &r : rows) {
		const bool failed = ktest_failed();
		KT_EXPECT_EQ(raw6_req(so, USRREQ_SEND, ip4_packet(r.total, r.hl, r.iplen),
		    (struct mbuf *)const_cast<struct sockaddr_in *>(&to)), r.error);
		struct mbuf *m = IF_DEQUEUE(&looped);
		KT_EXPECT_EQ(m != nullptr, r.error == 0);
		if (m != nullptr) {
			KT_EXPECT_EQ(m->m_pkthdr.len, r.total);
			uint8_t h[20];
			m_copydata(m, 0, 20, h);
			KT_EXPECT_EQ(h[0], 0x40 | r.hl);
			KT_EXPECT_EQ(h[9], 253);
			KT_EXPECT_EQ(h[8], 9);
			m_freem(m);
		}
		purge();
		if (!failed && ktest_failed())
			ktest_fail(__FILE__, __LINE__, r.what);
	}
	// Off: the node writes the header before the data.
	KT_EXPECT_EQ(set(IPPROTO_IP, IP_HDRINCL, 0), 0);
	KT_EXPECT_EQ(get(IPPROTO_IP, IP_HDRINCL), 0);
	KT_EXPECT_EQ(raw6_req(so, USRREQ_SEND, payload(6),
	    (struct mbuf *)const_cast<struct sockaddr_in *>(&to)), 0);
	struct mbuf *m = IF_DEQUEUE(&looped);
	KT_ASSERT(m != nullptr);
	KT_EXPECT_EQ(m->m_pkthdr.len, 26);
	uint8_t h[26];
	m_copydata(m, 0, 26, h);
	m_freem(m);
	KT_EXPECT_EQ(h[0], 0x45);
	KT_EXPECT_EQ(h[2] << 8 | h[3], 26);
	KT_EXPECT_EQ(h[9], 253);
	KT_EXPECT_EQ(h[20], 0x5a);
	KT_EXPECT_EQ(sotoinpcb(so)->inp_faddr.s_addr, (in_addr_t)INADDR_ANY);
	// Unconnected with no destination.
	KT_EXPECT_EQ(raw6_req(so, USRREQ_SEND, payload(6), nullptr), ENOTCONN);
	(void)soclose(so);
	purge();
	KT_EXPECT_EQ(lo0_v4(SIOCDIFADDR), 0);
	purge();
}

namespace {

// A SYN from src:5001 to dst:dport over lo0, IPv6 or IPv4 by the family.
void
feed_syn(int af, const void *src, const void *dst, uint16_t dport)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	const int hl = af == AF_INET6 ? 40 : 20;
	m->m_len = m->m_pkthdr.len = hl + 20;
	m->m_pkthdr.rcvif = lo0ifp;
	m->m_flags |= M_LOOP;
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, 0, (size_t)(hl + 20));
	if (af == AF_INET6) {
		p[0] = 0x60;
		p[5] = 20;
		p[6] = IPPROTO_TCP;
		p[7] = 64;
		memcpy(p + 8, src, 16);
		memcpy(p + 24, dst, 16);
	} else {
		p[0] = 0x45;
		p[3] = 40;
		p[8] = 64;
		p[9] = IPPROTO_TCP;
		memcpy(p + 12, src, 4);
		memcpy(p + 16, dst, 4);
		uint32_t s = 0;
		for (int i = 0; i < 20; i += 2)
			s += (uint32_t)(p[i] << 8 | p[i + 1]);
		while (s >> 16)
			s = (s & 0xffff) + (s >> 16);
		p[10] = (uint8_t)(~s >> 8);
		p[11] = (uint8_t)~s;
	}
	uint8_t *t = p + hl;
	t[0] = 5001 >> 8;
	t[1] = 5001 & 0xff;
	t[2] = (uint8_t)(dport >> 8);
	t[3] = (uint8_t)dport;
	t[12] = 5 << 4;
	t[13] = TH_SYN;
	t[14] = 0x40;
	mutex_enter(softnet_lock);
	if (af == AF_INET6)
		ip6_input(m);
	else
		ip_input(m);
	mutex_exit(softnet_lock);
}

} // namespace

// With refused connections logged, a SYN to a closed port names both
// ends: an IPv4 address in dotted quads, an IPv6 one in its shortest form
// (the first longest run of two or more zero words shortened, no zone),
// the texts as Python's ipaddress writes them.
KTEST(tcp_input, refused_connections_are_logged_with_both_addresses_in_their_shortest_text)
{
	boot();
	KT_ASSERT_EQ(lo0_v4(SIOCAIFADDR), 0);
	// Each source by its eight words, and its text.
	static const struct {
		uint16_t w[8];
		const char *text;
	} v6[] = {
		{{0x2001, 0xdb8, 0x0, 0x0, 0x0, 0x0, 0x0, 0x1}, "2001:db8::1"},
		{{0x2001, 0xdb8, 0x0, 0x0, 0x1, 0x0, 0x0, 0x1}, "2001:db8::1:0:0:1"},
		{{0x2001, 0x0, 0x0, 0x1, 0x0, 0x0, 0x0, 0x1}, "2001:0:0:1::1"},
		{{0x1, 0x0, 0x2, 0x0, 0x3, 0x0, 0x4, 0x0}, "1:0:2:0:3:0:4:0"},
		{{0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x5}, "::5"},
		{{0x5, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0}, "5::"},
		{{0x0, 0x1, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0}, "0:1::"},
		{{0x1, 0x0, 0x0, 0x2, 0x0, 0x0, 0x0, 0x3}, "1:0:0:2::3"},
		{{0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8}, "1:2:3:4:5:6:7:8"},
		{{0x2001, 0xdb8, 0x1234, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff}, "2001:db8:1234:ffff:ffff:ffff:ffff:ffff"},
		{{0x0, 0x0, 0x1, 0x0, 0x0, 0x0, 0x1, 0x0}, "0:0:1::1:0"},
		{{0x1, 0x0, 0x0, 0x1, 0x0, 0x0, 0x1, 0x1}, "1::1:0:0:1:1"},
		{{0xfe80, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x9}, "fe80::9"},
	};
	static const struct {
		uint32_t src;
		const char *text;
	} v4[] = {
		{0x0a000001, "10.0.0.1"}, {0xc0a8ff01, "192.168.255.1"}, {0x01020304, "1.2.3.4"},
		{0xfffffffe, "255.255.255.254"},
	};
	static char mb[4096];
	char want[160];
	const int saved = tcp_log_refused;
	for (int logged = 0; logged < 2; logged++) {
		tcp_log_refused = logged;
		for (const auto &c : v6) {
			struct in6_addr src;
			for (int i = 0; i < 8; i++)
				src.s6_addr16[i] = htons(c.w[i]);
			memset(mb, 0, sizeof(mb));
			initmsgbuf(mb, sizeof(mb));
			feed_syn(AF_INET6, &src, &in6addr_loopback, 4321);
			purge();
			snprintf(want, sizeof(want), "Connection attempt to TCP [::1]:4321 from [%s]:5001\n",
			    c.text);
			KT_EXPECT_EQ(tsup_msgbuf_has(want), logged == 1);
			if (logged == 1 && !tsup_msgbuf_has(want))
				ktest_fail(__FILE__, __LINE__, c.text);
		}
		for (const auto &c : v4) {
			const uint32_t src = htonl(c.src), dst = htonl(INADDR_LOOPBACK);
			memset(mb, 0, sizeof(mb));
			initmsgbuf(mb, sizeof(mb));
			feed_syn(AF_INET, &src, &dst, 4322);
			purge();
			snprintf(want, sizeof(want), "Connection attempt to TCP 127.0.0.1:4322 from %s:5001\n",
			    c.text);
			KT_EXPECT_EQ(tsup_msgbuf_has(want), logged == 1);
			if (logged == 1 && !tsup_msgbuf_has(want))
				ktest_fail(__FILE__, __LINE__, c.text);
		}
	}
	tcp_log_refused = saved;
	KT_EXPECT_EQ(lo0_v4(SIOCDIFADDR), 0);
}

// An answered echo counts on the way out once as a message and once as an
// echo reply, nothing else of the output counters moving; an answer of
// 1,280 bytes in all goes out whole, one of 1,281 in fragments (answers
// keep to the minimum MTU).
KTEST(icmp6, an_echo_reply_counts_only_as_a_message_and_a_reply_on_the_way_out)
{
	boot();
	purge();
	static const struct {
		int len, packets;
	} cases[] = {{8, 1}, {64, 1}, {1240, 1}, {1241, 2}};
	for (const auto &c : cases) {
		uint64_t before[34], after[34];
		lo0_icmp6_stats(before);
		if (c.len <= 128)
			feed_icmp6(128, 0, c.len);
		else {
			// Longer than the helper's buffer: an echo of zero bytes.
			static uint8_t b[40 + 1400];
			memset(b, 0, sizeof(b));
			b[0] = 0x60;
			b[4] = (uint8_t)(c.len >> 8);
			b[5] = (uint8_t)c.len;
			b[6] = IPPROTO_ICMPV6;
			b[7] = 255;
			memcpy(b + 8, &in6addr_loopback, 16);
			memcpy(b + 24, &in6addr_loopback, 16);
			b[40] = 128;
			uint32_t s = sum16(b + 8, 32);
			s += (uint32_t)c.len + IPPROTO_ICMPV6;
			const uint16_t sum = (uint16_t)~sum16(b + 40, c.len, s);
			b[42] = (uint8_t)(sum >> 8);
			b[43] = (uint8_t)sum;
			struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
			m->m_len = m->m_pkthdr.len = 0;
			m_copyback(m, 0, 40 + c.len, b);
			m->m_pkthdr.rcvif = lo0ifp;
			m->m_flags |= M_LOOP;
			mutex_enter(softnet_lock);
			ip6_input(m);
			mutex_exit(softnet_lock);
		}
		lo0_icmp6_stats(after);
		for (int i = ICMP6_IFSTAT_OUTMSG; i < 34; i++) {
			const uint64_t want = i == ICMP6_IFSTAT_OUTMSG || i == ICMP6_IFSTAT_OUTECHOREPLY;
			KT_EXPECT_EQ(after[i] - before[i], want);
		}
		int n = 0;
		struct mbuf *m;
		while ((m = IF_DEQUEUE(&looped)) != nullptr) {
			n++;
			m_freem(m);
		}
		KT_EXPECT_EQ(n, c.packets);
	}
}

// An address's lifetimes become times from now, an infinite one 0; one
// added as deprecated is preferred no longer from now; the same address
// added again takes the new lifetimes and flags. Preferred longer than
// valid and the marks only the kernel sets are refused.
KTEST(in6_control, lifetimes_become_times_from_now_and_deprecated_addresses_from_at_once)
{
	boot();
	const uint32_t INF = ND6_INFINITE_LIFETIME;
	static const struct {
		uint32_t vl, pl;
		uint32_t flags;
		bool fresh;		// a new address (else the last one again)
		uint32_t pltime;	// as kept
		int expire, preferred;	// seconds from now, -1 for 0
		uint32_t kept;		// flags kept, of these three
	} cases[] = {
		{3600, 1800, 0, true, 1800, 3600, 1800, 0},
		{INF, INF, 0, true, INF, -1, -1, 0},
		{INF, 1800, 0, true, 1800, -1, 1800, 0},
		{3600, 3600, 0, true, 3600, 3600, 3600, 0},
		{3600, 1800, IN6A_DEPRECATED, true, 0, 3600, 0, IN6A_DEPRECATED},
		{7200, 600, 0, false, 600, 7200, 600, 0},
		{7200, 600, IN6A_DEPRECATED, false, 0, 7200, 0, IN6A_DEPRECATED},
	};
	uint16_t last = 0x50;
	for (const auto &c : cases) {
		if (c.fresh)
			last++;
		const struct in6_addr a = addr6(0x2001, 0xdb8, 0x77, last);
		struct in6_addr_request q;
		memset(&q, 0, sizeof(q));
		strlcpy(q.ifra_name, "lo0", sizeof(q.ifra_name));
		q.ifra_addr = sin6(a, 0);
		struct in6_addr m56 = in6addr_any;
		memset(m56.s6_addr, 0xff, 7);
		q.ifra_prefixmask = sin6(m56, 0);
		q.ifra_lifetime.ia6t_vltime = c.vl;
		q.ifra_lifetime.ia6t_pltime = c.pl;
		q.ifra_flags = c.flags;
		const time_t now = time_second;
		KT_ASSERT_EQ(control6(IN6IOC_ADD_ADDR, &q), 0);
		struct in6_ifaddr *ia = in6_ifawithifp(lo0ifp, &a);
		KT_ASSERT(ia != nullptr && in6_equal(&ia->ia_addr.sin6_addr, &a));
		const struct in6_addr_lifetime &lt = ia->ia6_lifetime;
		KT_EXPECT_EQ(lt.ia6t_vltime, c.vl);
		KT_EXPECT_EQ(lt.ia6t_pltime, c.pltime);
		KT_EXPECT_EQ(lt.ia6t_expire, c.expire < 0 ? 0 : now + c.expire);
		KT_EXPECT_EQ(lt.ia6t_preferred, c.preferred < 0 ? 0 : now + c.preferred);
		KT_EXPECT_EQ(ia->ia6_flags & (IN6A_DEPRECATED | IN6A_DUPLICATED | IN6A_TENTATIVE), c.kept);
	}
	// Preferred longer than valid is refused, as are the marks only the
	// kernel sets; a new address valid for no time is not made.
	static const struct {
		uint32_t vl, pl, flags;
		int error;
	} refused[] = {
		{3600, 3601, 0, EINVAL}, {3600, INF, 0, EINVAL}, {0, 0, 0, 0},
		{3600, 1800, IN6A_DUPLICATED, EINVAL}, {3600, 1800, IN6A_NODAD, EINVAL},
		{3600, 1800, IN6A_AUTOCONF, EINVAL}, {3600, 1800, IN6A_DETACHED, EINVAL},
	};
	for (const auto &c : refused) {
		const struct in6_addr a = addr6(0x2001, 0xdb8, 0x78, 1);
		struct in6_addr_request q;
		memset(&q, 0, sizeof(q));
		strlcpy(q.ifra_name, "lo0", sizeof(q.ifra_name));
		q.ifra_addr = sin6(a, 0);
		struct in6_addr m56 = in6addr_any;
		memset(m56.s6_addr, 0xff, 7);
		q.ifra_prefixmask = sin6(m56, 0);
		q.ifra_lifetime.ia6t_vltime = c.vl;
		q.ifra_lifetime.ia6t_pltime = c.pl;
		q.ifra_flags = c.flags;
		KT_EXPECT_EQ(control6(IN6IOC_ADD_ADDR, &q), c.error);
		const struct in6_ifaddr *ia = in6_ifawithifp(lo0ifp, &a);
		KT_EXPECT(ia == nullptr || !in6_equal(&ia->ia_addr.sin6_addr, &a));
	}
}

namespace {

// Feeds what lo0 sent back to IPv4 input until nothing is left.
void
pump4()
{
	for (;;) {
		mutex_enter(softnet_lock);
		struct mbuf *m = IF_DEQUEUE(&looped);
		if (m == nullptr) {
			mutex_exit(softnet_lock);
			return;
		}
		m->m_pkthdr.rcvif = lo0ifp;
		ip_input(m);
		mutex_exit(softnet_lock);
	}
}

int
name4(struct socket *so, uint32_t addr, uint16_t port, bool connect)
{
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_in s;
	struct in_addr a = {htonl(addr)};
	sockaddr_in_init(&s, &a, htons(port));
	memcpy(mtod(nam, void *), &s, sizeof(s));
	nam->m_len = sizeof(s);
	int error;
	if (connect) {
		solock(so);
		error = soconnect(so, nam, curlwp);
		sounlock(so);
	} else
		error = sobind(so, nam, curlwp);
	m_freem(nam);
	return error;
}

} // namespace

// A closed IPv4 connection's vestige holds its port as a bound PCB would:
// a new binding of its address without reuse is refused, one of the
// wildcard with SO_REUSEADDR is not, SO_REUSEPORT alone does not share
// with a vestige that had not asked for it; another user may not take
// the port, its owner may.
KTEST(inpcb, an_ipv4_vestige_holds_its_port_by_address_option_and_owner)
{
	boot();
	KT_ASSERT_EQ(lo0_v4(SIOCAIFADDR), 0);
	KT_ASSERT_EQ(set_enable(&tcp4_vtw_enable, 1), 0);
	const uint32_t LO = INADDR_LOOPBACK;
	struct socket *l = stream4(0);
	KT_ASSERT_EQ(name4(l, LO, 7300, false), 0);
	KT_ASSERT_EQ(solisten(l, 8, curlwp), 0);
	struct socket *c = stream4(0);
	c->so_uidinfo = uid_find(100);
	KT_ASSERT_EQ(name4(c, LO, 7301, false), 0);
	KT_ASSERT_EQ(name4(c, LO, 7300, true), 0);
	pump4();
	struct socket *s = TAILQ_FIRST(&l->so_q);
	KT_ASSERT(s != nullptr);
	mutex_enter(softnet_lock);
	(void)soqremque(s, 1);
	s->so_state &= ~SS_NOFDREF;
	mutex_exit(softnet_lock);
	// The client closes first and keeps the vestige of 127.0.0.1:7301.
	(void)soclose(c);
	pump4();
	(void)soclose(s);
	pump4();
	KT_ASSERT_EQ(vtw_count_v4(), 1u);
	const uint32_t ANY = INADDR_ANY;
	const int RA = SO_REUSEADDR, RP = SO_REUSEPORT;
	static const struct {
		uint32_t addr;
		int opts;
		uid_t uid;
		int error;
	} cases[] = {
		{LO, 0, 0, EADDRINUSE},
		{ANY, 0, 0, EADDRINUSE},
		{LO, RA, 0, EADDRINUSE},
		{ANY, RA, 0, 0},
		{LO, RP, 0, EADDRINUSE},
		{ANY, RP, 0, EADDRINUSE},
		{ANY, RA, 200, EADDRINUSE},
		{ANY, RA, 100, 0},
	};
	for (const auto &k : cases) {
		struct socket *b = stream4(k.opts);
		if (k.uid != 0)
			b->so_uidinfo = uid_find(k.uid);
		KT_EXPECT_EQ(name4(b, k.addr, 7301, false), k.error);
		(void)soclose(b);
		if (ktest_failed()) {
			ktest_fail_values(__FILE__, __LINE__, "options, uid", k.opts, (long)k.uid);
			break;
		}
	}
	// Another port is free to all.
	struct socket *b = stream4(0);
	b->so_uidinfo = uid_find(200);
	KT_EXPECT_EQ(name4(b, LO, 7302, false), 0);
	(void)soclose(b);
	(void)soclose(l);
	purge();
}

// A send's options start as a copy of the sticky ones, each header and
// address its own copy; a chain of control buffers is read item by item
// at aligned steps, other levels skipped, and a buffer that is not
// control or an item whose length is below a header or past the buffer
// fails it, leaving nothing allocated.
KTEST(ip6_sockopt, ancillary_chains_copy_the_sticky_options_and_fail_whole)
{
	boot();
	struct socket *so = udp6_socket(7905, 0);
	static const uint8_t hbh[8] = {0, 0, 1, 4, 0, 0, 0, 0};
	static const uint8_t dst16[16] = {0, 1, 1, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
	uint8_t rt24[24] = {0, 2, 0, 1};
	memcpy(rt24 + 8, &in6addr_loopback, 16);
	const struct sockaddr_in6 hop = sin6(in6addr_loopback, 0);
	struct in6_pktinfo pi;
	memset(&pi, 0, sizeof(pi));
	pi.ipi6_addr = in6addr_loopback;
	KT_EXPECT_EQ(setopt6(so, IPV6_HOPOPTS, hbh, sizeof(hbh)), 0);
	static const uint8_t dst8[8] = {0, 0, 1, 4, 0xa, 0xb, 0xc, 0xd};
	KT_EXPECT_EQ(setopt6(so, IPV6_RTHDRDSTOPTS, dst8, sizeof(dst8)), 0);
	KT_EXPECT_EQ(setopt6(so, IPV6_DSTOPTS, dst16, sizeof(dst16)), 0);
	KT_EXPECT_EQ(setopt6(so, IPV6_RTHDR, rt24, sizeof(rt24)), 0);
	KT_EXPECT_EQ(setopt6(so, IPV6_NEXTHOP, &hop, sizeof(hop)), 0);
	KT_EXPECT_EQ(setopt6(so, IPV6_PKTINFO, &pi, sizeof(pi)), 0);
	KT_EXPECT_EQ(setint6(so, IPV6_TCLASS, 9), 0);
	KT_EXPECT_EQ(setint6(so, IPV6_USE_MIN_MTU, 1), 0);
	KT_EXPECT_EQ(setint6(so, IPV6_DONTFRAG, 1), 0);
	struct ip6_packet_opts *st = sotoin6pcb(so)->in6p_outputopts;
	KT_ASSERT(st != nullptr);
	const struct ktest_mem_out before = ktest_mem_out();
	struct ip6_packet_opts opt;
	KT_ASSERT_EQ(ip6_setpktopts(nullptr, &opt, st, nullptr, IPPROTO_UDP), 0);
	KT_EXPECT_EQ(opt.ip6po_hlim, -1);
	KT_EXPECT_EQ(opt.ip6po_tclass, 9);
	KT_EXPECT_EQ(opt.ip6po_minmtu, 1);
	KT_EXPECT_EQ(opt.ip6po_flags & IP6PO_DONTFRAG, IP6PO_DONTFRAG);
	const struct {
		const void *copy, *orig;
		size_t len;
	} parts[] = {
		{opt.ip6po_hbh, st->ip6po_hbh, 8},	{opt.ip6po_dest1, st->ip6po_dest1, 8},
		{opt.ip6po_dest2, st->ip6po_dest2, 16}, {opt.ip6po_rthdr, st->ip6po_rthdr, 24},
		{opt.ip6po_nexthop, st->ip6po_nexthop, sizeof(hop)},
		{opt.ip6po_pktinfo, st->ip6po_pktinfo, sizeof(pi)},
	};
	for (const auto &p : parts) {
		KT_ASSERT(p.copy != nullptr && p.orig != nullptr);
		KT_EXPECT(p.copy != p.orig);
		KT_EXPECT_EQ(memcmp(p.copy, p.orig, p.len), 0);
	}
	KT_EXPECT_EQ(memcmp(opt.ip6po_dest2, dst16, 16), 0);
	KT_EXPECT_EQ(memcmp(opt.ip6po_rthdr, rt24, 24), 0);
	ip6_clearpktopts(&opt, -1);
	KT_EXPECT_MEM_OUT(before);

	// Two items in one buffer, one of another level between them: both
	// IPv6 items are taken.
	const int hops = 3, tclass = 0x44;
	struct mbuf *ctl = m_get(M_WAIT, MT_CONTROL);
	uint8_t *b = mtod(ctl, uint8_t *);
	int off = 0;
	auto item = [&](int level, int type, const void *v, int len) {
		struct cmsghdr *cm = (struct cmsghdr *)(b + off);
		cm->cmsg_len = (uint32_t)CMSG_LEN((size_t)len);
		cm->cmsg_level = level;
		cm->cmsg_type = type;
		memcpy(cm + 1, v, (size_t)len);
		off += (int)CMSG_SPACE((size_t)len);
	};
	const uint8_t odd[3] = {1, 2, 3};
	item(IPPROTO_IPV6, IPV6_HOPLIMIT, &hops, sizeof(hops));
	item(SOL_SOCKET, IPV6_TCLASS, odd, sizeof(odd));
	item(IPPROTO_IPV6, IPV6_TCLASS, &tclass, sizeof(tclass));
	ctl->m_len = off + (int)sizeof(struct cmsghdr) - 1;	// a fragment of a header left over
	KT_EXPECT_EQ(ip6_setpktopts(ctl, &opt, st, nullptr, IPPROTO_UDP), 0);
	KT_EXPECT_EQ(opt.ip6po_hlim, 3);
	KT_EXPECT_EQ(opt.ip6po_tclass, 0x44);
	ip6_clearpktopts(&opt, -1);
	KT_EXPECT_EQ(ktest_mem_out().kmem, before.kmem);
	// The first item's length below a header, or past the buffer's end;
	// at the buffer's end exactly it is taken.
	struct cmsghdr *cm = mtod(ctl, struct cmsghdr *);
	static const struct {
		int len, room, error;
	} lens[] = {
		{(int)sizeof(struct cmsghdr) - 1, 64, EINVAL},
		{(int)CMSG_LEN(sizeof(int)), (int)CMSG_LEN(sizeof(int)) - 1, EINVAL},
		{(int)CMSG_LEN(sizeof(int)), (int)CMSG_LEN(sizeof(int)), 0},
	};
	for (const auto &k : lens) {
		cm->cmsg_len = (uint32_t)k.len;
		ctl->m_len = k.room;
		KT_EXPECT_EQ(ip6_setpktopts(ctl, &opt, st, nullptr, IPPROTO_UDP), k.error);
		KT_EXPECT(opt.ip6po_hbh == nullptr || k.error == 0);
		KT_EXPECT(opt.ip6po_pktinfo == nullptr || k.error == 0);
		ip6_clearpktopts(&opt, -1);
		KT_EXPECT_EQ(ktest_mem_out().kmem, before.kmem);
	}
	// An item that is a bare header, the buffer's last bytes: an empty
	// routing header, which takes the sticky one out of this send alone.
	cm->cmsg_len = (uint32_t)CMSG_LEN(0);
	cm->cmsg_type = IPV6_RTHDR;
	ctl->m_len = (int)CMSG_LEN(0);
	KT_EXPECT_EQ(ip6_setpktopts(ctl, &opt, st, nullptr, IPPROTO_UDP), 0);
	KT_EXPECT(opt.ip6po_rthdr == nullptr);
	KT_EXPECT(opt.ip6po_hbh != nullptr);
	KT_EXPECT(st->ip6po_rthdr != nullptr);
	ip6_clearpktopts(&opt, -1);
	KT_EXPECT_EQ(ktest_mem_out().kmem, before.kmem);
	cm->cmsg_type = IPV6_HOPLIMIT;
	// A data buffer after a good control one fails the whole chain.
	cm->cmsg_len = (uint32_t)CMSG_LEN(sizeof(int));
	ctl->m_len = (int)CMSG_SPACE(sizeof(int));
	ctl->m_next = m_get(M_WAIT, MT_DATA);
	KT_EXPECT_EQ(ip6_setpktopts(ctl, &opt, st, nullptr, IPPROTO_UDP), EINVAL);
	KT_EXPECT(opt.ip6po_hbh == nullptr && opt.ip6po_pktinfo == nullptr &&
	    opt.ip6po_nexthop == nullptr && opt.ip6po_rthdr == nullptr);
	KT_EXPECT_EQ(opt.ip6po_tclass, -1);
	KT_EXPECT_EQ(ktest_mem_out().kmem, before.kmem);
	m_freem(ctl);
	(void)soclose(so);
}

// The path MTU a connected socket reads: the route's when it has one and
// the link allows it, the link's otherwise, never below the minimum or
// above the largest packet; only read, and only when connected.
KTEST(ip6_sockopt, the_path_mtu_read_by_a_connected_socket_from_route_and_link)
{
	boot();
	struct socket *un = udp6_socket(7906, 0);
	struct ip6_mtuinfo mi;
	size_t len = 0;
	KT_EXPECT_EQ(getopt6(un, IPV6_PATHMTU, &mi, &len), ENOTCONN);
	struct socket *so = udp6_socket(7907, 7908);
	KT_EXPECT_EQ(setopt6(so, IPV6_PATHMTU, &mi, sizeof(mi)), ENOPROTOOPT);
	struct sockaddr_in6 lo = sin6(in6addr_loopback, 0);
	struct rtentry *rt = rtalloc1((const struct sockaddr *)&lo, 0);
	KT_ASSERT(rt != nullptr);
	KT_ASSERT(rt->rt_ifp == lo0ifp);
	const uint64_t ifmtu = lo0ifp->if_mtu;
	const uint32_t rmx = (uint32_t)rt->rt_rmx.rmx_mtu;
	struct nd6_ifdata *nd = nd6_ifinfo(lo0ifp);
	KT_ASSERT(nd != nullptr);
	// The link's MTU: the interface's, or the one its advertisements
	// set when that is lower.
	static const struct {
		uint64_t ifmtu;
		uint32_t link, rmx;
		uint32_t want;
	} rows[] = {
		{1500, 0, 0, 1500},	{70000, 0, 0, 65535},    {65535, 0, 0, 65535},
		{65536, 0, 0, 65535},	{1500, 1400, 0, 1400},   {1500, 1500, 0, 1500},
		{1500, 1499, 0, 1499},	{1500, 0, 1400, 1400},   {1500, 0, 1280, 1280},
		{1500, 0, 1279, 1280},	{1500, 1400, 1450, 1400}, {1500, 0, 1600, 1500},
	};
	for (const auto &k : rows) {
		const bool failed = ktest_failed();
		lo0ifp->if_mtu = k.ifmtu;
		nd6_setmtu(lo0ifp);
		nd->link_mtu = k.link;
		rt->rt_rmx.rmx_mtu = k.rmx;
		memset(&mi, 0xee, sizeof(mi));
		len = 0;
		KT_EXPECT_EQ(getopt6(so, IPV6_PATHMTU, &mi, &len), 0);
		KT_EXPECT_EQ(len, sizeof(mi));
		KT_EXPECT_EQ(mi.ip6m_mtu, k.want);
		KT_EXPECT_EQ(mi.ip6m_addr.sin6_len, 0);
		if (!failed && ktest_failed())
			ktest_fail_values(__FILE__, __LINE__, "link, route", (int)k.ifmtu, (int)k.rmx);
	}
	// A route's MTU above its link's is lowered to the link's.
	KT_EXPECT_EQ(rt->rt_rmx.rmx_mtu, 1500u);
	rt->rt_rmx.rmx_mtu = rmx;
	lo0ifp->if_mtu = ifmtu;
	nd6_setmtu(lo0ifp);
	nd->link_mtu = 0;
	rtfree(rt);
	(void)soclose(so);
	(void)soclose(un);
}

// Urgent data: the segment carries the urgent flag and a pointer past the
// last urgent byte; the receiver marks the byte before it in the stream
// and keeps the last one apart, read once (a peek leaves it), refused
// before it comes, after it was read, or when urgent data stays in line.
KTEST(tcp6, urgent_data_marks_its_last_byte_and_is_read_once)
{
	boot();
	purge();
	struct socket *l = listener6(7950);
	struct socket *a;
	struct socket *c = connection(l, 7950, 7951, &a);
	pump();
	auto rcvoob = [&](int flags, char *got) {
		struct mbuf *m = m_get(M_WAIT, MT_DATA);
		solock(a);
		const int error = tcp_usrreq(a, USRREQ_RCVOOB, m, (struct mbuf *)(intptr_t)flags,
		    nullptr, curlwp);
		sounlock(a);
		if (error == 0 && got != nullptr)
			*got = *mtod(m, char *);
		m_freem(m);
		return error;
	};
	char got = 0;
	KT_EXPECT_EQ(rcvoob(0, &got), EINVAL);
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	memcpy(mtod(m, void *), "xyz", 3);
	m->m_len = m->m_pkthdr.len = 3;
	KT_ASSERT_EQ(sosend(c, nullptr, nullptr, m, nullptr, MSG_OOB, curlwp), 0);
	mutex_enter(softnet_lock);
	struct mbuf *seg = IF_DEQUEUE(&looped);
	mutex_exit(softnet_lock);
	KT_ASSERT(seg != nullptr);
	uint8_t b[40 + 60 + 3];
	KT_ASSERT(seg->m_pkthdr.len <= (int)sizeof(b));
	m_copydata(seg, 0, seg->m_pkthdr.len, b);
	const uint8_t *t = b + 40;
	const int thlen = (t[12] >> 4) * 4;
	KT_EXPECT_EQ(seg->m_pkthdr.len, 40 + thlen + 3);
	KT_EXPECT_EQ(t[13] & (TH_URG | TH_ACK | TH_PUSH), TH_URG | TH_ACK | TH_PUSH);
	KT_EXPECT_EQ(t[18] << 8 | t[19], 3);
	KT_EXPECT_EQ(memcmp(t + thlen, "xyz", 3), 0);
	seg->m_pkthdr.rcvif = lo0ifp;
	mutex_enter(softnet_lock);
	ip6_input(seg);
	mutex_exit(softnet_lock);
	pump();
	KT_EXPECT_EQ(a->so_oobmark, 2);
	KT_EXPECT_EQ(a->so_rcv.sb_cc, 2u);
	got = 0;
	KT_EXPECT_EQ(rcvoob(MSG_PEEK, &got), 0);
	KT_EXPECT_EQ(got, 'z');
	got = 0;
	KT_EXPECT_EQ(rcvoob(0, &got), 0);
	KT_EXPECT_EQ(got, 'z');
	KT_EXPECT_EQ(rcvoob(0, &got), EINVAL);
	// Ancillary data with the request is refused; so is reading urgent
	// data apart on a socket that keeps it in line.
	struct mbuf *ctl = m_get(M_WAIT, MT_CONTROL);
	ctl->m_len = 4;
	m = m_get(M_WAIT, MT_DATA);
	solock(a);
	KT_EXPECT_EQ(tcp_usrreq(a, USRREQ_RCVOOB, m, nullptr, ctl, curlwp), EINVAL);
	sounlock(a);
	a->so_options |= SO_OOBINLINE;
	KT_EXPECT_EQ(rcvoob(0, &got), EINVAL);
	a->so_options &= ~SO_OOBINLINE;
	// The stream's block size is its send buffer's.
	struct stat st;
	memset(&st, 0, sizeof(st));
	solock(a);
	KT_EXPECT_EQ(tcp_usrreq(a, USRREQ_SENSE, (struct mbuf *)&st, nullptr, nullptr, curlwp), 0);
	sounlock(a);
	KT_EXPECT_EQ((u_long)st.st_blksize, a->so_snd.sb_hiwat);
	(void)soclose(a);
	(void)soclose(c);
	(void)soclose(l);
	pump();
	purge();
}

// An echo request behind extension headers is answered without them: the
// reply's header names ICMPv6 at once, its length is the message's, its
// hop limit the link's and its sum right over the new header.
KTEST(icmp6, an_echo_behind_extension_headers_is_answered_without_them)
{
	boot();
	purge();
	// Hop-by-hop options of eight bytes, then destination options of
	// sixteen, then the echo request.
	static const struct {
		int hdrs;
	} cases[] = {{1}, {2}};
	for (const auto &c : cases) {
		uint8_t b[40 + 24 + 12];
		memset(b, 0, sizeof(b));
		const int ext = c.hdrs == 1 ? 8 : 24;
		const int plen = ext + 12;
		b[0] = 0x60;
		b[4] = 0;
		b[5] = (uint8_t)plen;
		b[6] = c.hdrs == 1 ? IPPROTO_DSTOPTS : IPPROTO_HOPOPTS;
		b[7] = 9;
		memcpy(b + 8, &in6addr_loopback, 16);
		memcpy(b + 24, &in6addr_loopback, 16);
		uint8_t *e = b + 40;
		if (c.hdrs == 2) {
			e[0] = IPPROTO_DSTOPTS;	// hop-by-hop: PadN of four
			e[2] = 1;
			e[3] = 4;
			e += 8;
			e[0] = IPPROTO_ICMPV6;	// destination options, two units
			e[1] = 1;
			e[2] = 1;
			e[3] = 12;
			e += 16;
		} else {
			e[0] = IPPROTO_ICMPV6;
			e[2] = 1;
			e[3] = 4;
			e += 8;
		}
		uint8_t *icmp = e;
		icmp[0] = ICMP6_ECHO_REQUEST;
		icmp[4] = 0x12;
		icmp[5] = 0x34;
		icmp[7] = 7;
		memcpy(icmp + 8, "ping", 4);
		uint32_t s = sum16(b + 8, 32);
		s += 12 + IPPROTO_ICMPV6;
		const uint16_t sum = (uint16_t)~sum16(icmp, 12, s);
		icmp[2] = (uint8_t)(sum >> 8);
		icmp[3] = (uint8_t)sum;
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = 0;
		m_copyback(m, 0, 40 + plen, b);
		m->m_pkthdr.rcvif = lo0ifp;
		m->m_flags |= M_LOOP;
		mutex_enter(softnet_lock);
		ip6_input(m);
		mutex_exit(softnet_lock);
		struct mbuf *r = IF_DEQUEUE(&looped);
		KT_ASSERT(r != nullptr);
		uint8_t a[64];
		KT_ASSERT_EQ(r->m_pkthdr.len, 40 + 12);
		m_copydata(r, 0, 52, a);
		m_freem(r);
		KT_EXPECT_EQ(a[0], 0x60);
		KT_EXPECT_EQ(a[4] << 8 | a[5], 12);
		KT_EXPECT_EQ(a[6], IPPROTO_ICMPV6);
		KT_EXPECT_EQ(a[7], nd6_ifinfo(lo0ifp)->cur_hop_limit);
		KT_EXPECT_EQ(memcmp(a + 8, &in6addr_loopback, 16), 0);
		KT_EXPECT_EQ(memcmp(a + 24, &in6addr_loopback, 16), 0);
		KT_EXPECT_EQ(a[40], ICMP6_ECHO_REPLY);
		KT_EXPECT_EQ(a[41], 0);
		KT_EXPECT_EQ(memcmp(a + 44, icmp + 4, 8), 0);
		uint32_t t = sum16(a + 8, 32);
		t += 12 + IPPROTO_ICMPV6;
		KT_EXPECT_EQ(sum16(a + 40, 12, t), 0xffffu);
		KT_EXPECT_EQ(looped.ifq_len, 0);
	}
}

// A dual socket's datagram to a mapped address leaves as IPv4: the
// header's length, protocol, addresses and the IPv6 default hop limit as
// its time to live, the UDP header's ports and length, and the sum over
// the IPv4 pseudo-header right; from a socket bound to the mapped
// address as from one bound to none.
KTEST(udp6, a_datagram_to_a_mapped_address_leaves_as_ipv4_with_its_own_sum)
{
	boot();
	purge();
	KT_ASSERT_EQ(lo0_v4(SIOCAIFADDR), 0);
	// Sums on the loopback interface too, to check the header's.
	const int loopsum = ip_do_loopback_cksum;
	ip_do_loopback_cksum = 1;
	struct in6_addr mapped = in6addr_any;
	mapped.s6_addr[10] = mapped.s6_addr[11] = 0xff;
	mapped.s6_addr[12] = 127;
	mapped.s6_addr[15] = 1;
	const struct sockaddr_in6 to = sin6(mapped, 7981);
	for (int bound = 0; bound < 2; bound++) {
		struct socket *so;
		KT_ASSERT_EQ(socreate(AF_INET6, &so, SOCK_DGRAM, 0, curlwp, nullptr), 0);
		sotoin6pcb(so)->in6p_flags &= ~IN6P_IPV6_V6ONLY;
		KT_EXPECT_EQ(bind6(so, bound ? mapped : in6addr_any, 7980), 0);
		KT_ASSERT_EQ(send_udp6(so, &to, "abcde", 5), 0);
		struct mbuf *m = IF_DEQUEUE(&looped);
		KT_ASSERT(m != nullptr);
		KT_EXPECT_EQ(looped.ifq_len, 0);
		uint8_t b[33];
		KT_ASSERT_EQ(m->m_pkthdr.len, 33);
		m_copydata(m, 0, 33, b);
		m_freem(m);
		KT_EXPECT_EQ(b[0], 0x45);
		KT_EXPECT_EQ(b[1], 0);
		KT_EXPECT_EQ(b[2] << 8 | b[3], 33);
		KT_EXPECT_EQ(b[8], ip6_defhlim);
		KT_EXPECT_EQ(b[9], IPPROTO_UDP);
		static const uint8_t lo[4] = {127, 0, 0, 1};
		KT_EXPECT_EQ(memcmp(b + 12, lo, 4), 0);
		KT_EXPECT_EQ(memcmp(b + 16, lo, 4), 0);
		KT_EXPECT_EQ(sum16(b, 20), 0xffffu);
		KT_EXPECT_EQ(b[20] << 8 | b[21], 7980);
		KT_EXPECT_EQ(b[22] << 8 | b[23], 7981);
		KT_EXPECT_EQ(b[24] << 8 | b[25], 13);
		KT_EXPECT_EQ(memcmp(b + 28, "abcde", 5), 0);
		uint32_t s = sum16(b + 12, 8);
		s += IPPROTO_UDP + 13;
		KT_EXPECT_EQ(sum16(b + 20, 13, s), 0xffffu);
		(void)soclose(so);
	}
	ip_do_loopback_cksum = loopsum;
	KT_EXPECT_EQ(lo0_v4(SIOCDIFADDR), 0);
	purge();
}

namespace {

// The ident or drop node of a family's TCP, given a pair of addresses
// (foreign first) in its 256-byte form.
int
ident6(const char *node, const struct sockaddr_in6 &f, const struct sockaddr_in6 &l, void *old,
    size_t *oldlen, size_t newlen = 256)
{
	const char *const names[3] = {"inet6", "tcp6", node};
	uint8_t ss[257];
	memset(ss, 0, sizeof(ss));
	memcpy(ss, &f, sizeof(f));
	memcpy(ss + 128, &l, sizeof(l));
	return sysctl_by_names(names, 3, old, oldlen, ss, newlen);
}

} // namespace

// Who holds a connection, asked by its two addresses: found or not, none
// for a connection that is not there or a pair of mixed kinds; the drop
// request takes no answer, needs the pair, a pair of the whole size, and
// a connection that is there. The four numbers form names an IPv4
// connection only.
KTEST(tcp6, ident_and_drop_by_the_connections_addresses)
{
	boot();
	purge();
	struct socket *l = listener6(7990);
	struct socket *a;
	struct socket *c = connection(l, 7990, 7991, &a);
	pump();
	const struct sockaddr_in6 srv = sin6(in6addr_loopback, 7990),
				 cli = sin6(in6addr_loopback, 7991),
				 none = sin6(in6addr_loopback, 7992);
	// Its owner without credentials (as here) is not told, only that the
	// connection exists.
	KT_ASSERT(a->so_cred == nullptr);
	uint32_t uid = 0xeeeeeeee;
	size_t len = sizeof(uid);
	KT_EXPECT_EQ(ident6("ident", cli, srv, &uid, &len), EPERM);
	KT_EXPECT_EQ(ident6("ident", cli, srv, nullptr, nullptr), 0);
	KT_EXPECT_EQ(ident6("ident", srv, cli, nullptr, nullptr), 0);
	len = sizeof(uid);
	KT_EXPECT_EQ(ident6("ident", none, srv, &uid, &len), ESRCH);
	len = sizeof(uid);
	KT_EXPECT_EQ(ident6("ident", cli, srv, &uid, &len, 255), EINVAL);
	struct in6_addr mapped = in6addr_any;
	mapped.s6_addr[10] = mapped.s6_addr[11] = 0xff;
	mapped.s6_addr[12] = 127;
	mapped.s6_addr[15] = 1;
	const struct sockaddr_in6 m4 = sin6(mapped, 7990);
	len = sizeof(uid);
	KT_EXPECT_EQ(ident6("ident", cli, m4, &uid, &len), EINVAL);
	struct sockaddr_in6 shortname = cli;
	shortname.sin6_len = sizeof(shortname) - 1;
	len = sizeof(uid);
	KT_EXPECT_EQ(ident6("ident", shortname, srv, &uid, &len), EINVAL);
	struct sockaddr_in6 v4fam = cli;
	v4fam.sin6_family = AF_INET;
	len = sizeof(uid);
	KT_EXPECT_EQ(ident6("ident", v4fam, srv, &uid, &len), EINVAL);
	// The four numbers form: IPv4 only.
	int mib[10];
	static const char *const idpath[] = {"inet6", "tcp6", "ident"};
	const int n = mib_of(idpath, 3, mib);
	KT_ASSERT_EQ(n, 4);
	mib[4] = 1;
	mib[5] = 2;
	mib[6] = 3;
	mib[7] = 4;
	len = sizeof(uid);
	sysctl_lock(false);
	KT_EXPECT_EQ(sysctl_dispatch(mib, 8, &uid, &len, nullptr, 0, mib, nullptr, nullptr),
	    EPROTONOSUPPORT);
	KT_EXPECT_EQ(sysctl_dispatch(mib, 7, &uid, &len, nullptr, 0, mib, nullptr, nullptr), EINVAL);
	sysctl_unlock();
	// Drop: no answer asked, the pair given whole.
	len = sizeof(uid);
	KT_EXPECT_EQ(ident6("drop", cli, srv, &uid, &len), EINVAL);
	static const char *const droppath[] = {"inet6", "tcp6", "drop"};
	KT_EXPECT_EQ(sysctl_by_names(droppath, 3, nullptr, nullptr, nullptr, 0), EPERM);
	KT_EXPECT_EQ(ident6("drop", cli, srv, nullptr, nullptr, 255), ENOMEM);
	KT_EXPECT_EQ(ident6("drop", none, srv, nullptr, nullptr), ESRCH);
	KT_EXPECT_EQ(a->so_error, 0);
	KT_EXPECT(!(a->so_state & SS_ISDISCONNECTED));
	(void)soclose(a);
	(void)soclose(c);
	(void)soclose(l);
	pump();
	purge();
}

namespace {

int
connect_to(struct socket *so, const struct sockaddr_in6 &to)
{
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	memcpy(mtod(nam, void *), &to, sizeof(to));
	nam->m_len = sizeof(to);
	solock(so);
	const int error = soconnect(so, nam, curlwp);
	sounlock(so);
	m_freem(nam);
	return error;
}

struct in6_addr
mapped_of(uint32_t v4)
{
	struct in6_addr a = mapped_any();
	const uint32_t n = htonl(v4);
	memcpy(&a.s6_addr[12], &n, 4);
	return a;
}

} // namespace

// A dual socket connected to a mapped address takes an IPv4 source of
// ours in mapped form (the one it is bound to, else the one facing the
// destination), a port when it had none, the far end as given and no
// flow label; a socket for IPv6 only, one bound to a native IPv6
// address, the mapped unspecified address and a pair already connected
// are refused.
KTEST(in6_pcb, a_connection_to_a_mapped_address_takes_a_mapped_source)
{
	boot();
	KT_ASSERT_EQ(lo0_v4(SIOCAIFADDR), 0);
	const struct in6_addr far = mapped_of(INADDR_LOOPBACK), ours = mapped_of(INADDR_LOOPBACK);
	const struct sockaddr_in6 to = sin6(far, 7991);
	static const struct {
		const char *what;
		bool v6only;
		int bind;	// 0 none, 1 mapped wildcard with a port, 2 mapped ours, 3 native ::1
		int error;
	} cases[] = {
	    {"unbound", false, 0, 0},
	    {"bound to the mapped wildcard", false, 1, 0},
	    {"bound to our mapped address", false, 2, 0},
	    {"bound to a native address", false, 3, EINVAL},
	    {"for IPv6 only", true, 0, EINVAL},
	};
	for (const auto &k : cases) {
		const bool failed = ktest_failed();
		struct socket *so = dgram(AF_INET6);
		struct in6pcb *p = sotoin6pcb(so);
		if (!k.v6only)
			p->in6p_flags &= ~IN6P_IPV6_V6ONLY;
		else
			p->in6p_flags |= IN6P_IPV6_V6ONLY;
		p->in6p_flowinfo = htonl(0x12345);
		if (k.bind == 1)
			KT_EXPECT_EQ(bind6(so, mapped_any(), 7992), 0);
		else if (k.bind == 2)
			KT_EXPECT_EQ(bind6(so, ours, 7993), 0);
		else if (k.bind == 3)
			KT_EXPECT_EQ(bind6(so, in6addr_loopback, 7994), 0);
		KT_EXPECT_EQ(connect_to(so, to), k.error);
		if (k.error == 0) {
			KT_EXPECT(in6_equal(&p->in6p_laddr, &ours));
			KT_EXPECT(in6_equal(&p->in6p_faddr, &far));
			KT_EXPECT_EQ(ntohs(p->in6p_fport), 7991);
			KT_EXPECT_NE(p->in6p_lport, 0);
			if (k.bind == 1)
				KT_EXPECT_EQ(ntohs(p->in6p_lport), 7992);
			if (k.bind == 2)
				KT_EXPECT_EQ(ntohs(p->in6p_lport), 7993);
			KT_EXPECT_EQ(ntohl(p->in6p_flowinfo) & 0xfffff, 0u);
			KT_EXPECT(so->so_state & SS_ISCONNECTED);
			// The same pair again from a second socket on that port.
			struct socket *again = dgram(AF_INET6);
			sotoin6pcb(again)->in6p_flags &= ~IN6P_IPV6_V6ONLY;
			so->so_options |= SO_REUSEADDR;
			again->so_options |= SO_REUSEADDR;
			if (bind6(again, ours, ntohs(p->in6p_lport)) == 0)
				KT_EXPECT_EQ(connect_to(again, to), EADDRINUSE);
			(void)soclose(again);
		} else {
			KT_EXPECT(!(so->so_state & SS_ISCONNECTED));
			KT_EXPECT(in6_is_unspecified(&p->in6p_faddr));
		}
		(void)soclose(so);
		if (!failed && ktest_failed())
			ktest_fail(__FILE__, __LINE__, k.what);
	}
	// The mapped unspecified address is no destination; the mapped form
	// of an address no interface faces has no source.
	struct socket *so = dgram(AF_INET6);
	sotoin6pcb(so)->in6p_flags &= ~IN6P_IPV6_V6ONLY;
	KT_EXPECT_EQ(connect_to(so, sin6(mapped_any(), 7991)), EADDRNOTAVAIL);
	KT_EXPECT_NE(connect_to(so, sin6(mapped_of(0xc0000201), 7991)), 0);
	KT_EXPECT(in6_is_unspecified(&sotoin6pcb(so)->in6p_faddr));
	(void)soclose(so);
	purge();
	KT_EXPECT_EQ(lo0_v4(SIOCDIFADDR), 0);
	purge();
}

// A fresh table hands out the top of each range first and goes down from
// there: the anonymous range and the low one, for IPv6 and IPv4 datagram
// sockets alike.
KTEST(in6_pcb, the_first_ports_of_a_fresh_table_are_the_top_of_each_range)
{
	boot();
	static const struct {
		int af;
		bool low;
		uint16_t first;
	} cases[] = {
	    {AF_INET6, false, 65535}, {AF_INET6, true, 1023}, {AF_INET, false, 65535},
	    {AF_INET, true, 1023},
	};
	for (const auto &k : cases) {
		const bool failed = ktest_failed();
		struct socket *so[2];
		for (int i = 0; i < 2; i++) {
			so[i] = dgram(k.af);
			if (k.low) {
				const int v = 2;
				struct sockopt sopt;
				sockopt_init(&sopt, k.af == AF_INET6 ? IPPROTO_IPV6 : IPPROTO_IP,
				    k.af == AF_INET6 ? (int)IPV6_PORTRANGE : (int)IP_PORTRANGE, sizeof(v));
				memcpy(sopt.sopt_data, &v, sizeof(v));
				KT_EXPECT_EQ(sosetopt(so[i], &sopt), 0);
				sockopt_destroy(&sopt);
			}
			struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
			if (k.af == AF_INET6) {
				const struct sockaddr_in6 a = sin6(in6addr_any, 0);
				memcpy(mtod(nam, void *), &a, sizeof(a));
				nam->m_len = sizeof(a);
			} else {
				const struct sockaddr_in a = sin4(INADDR_ANY, 0);
				memcpy(mtod(nam, void *), &a, sizeof(a));
				nam->m_len = sizeof(a);
			}
			KT_EXPECT_EQ(sobind(so[i], nam, curlwp), 0);
			m_freem(nam);
			KT_EXPECT_EQ(lport_of(so[i], k.af), k.first - i);
		}
		for (int i = 0; i < 2; i++)
			(void)soclose(so[i]);
		if (!failed && ktest_failed())
			ktest_fail_values(__FILE__, __LINE__, "family, low range", k.af, k.low);
	}
	purge();
}

namespace {

// The group datagrams nobody took, by their place among the counters.
constexpr int NOPORTMCAST6 = 6;

uint64_t
udp6_counter(int i)
{
	static const char *const names[] = {"inet6", "udp6", "stats"};
	uint64_t c[10] = {};
	size_t len = sizeof(c);
	KT_EXPECT_EQ(sysctl_by_names(names, 3, c, &len, nullptr, 0), 0);
	return c[i];
}

// A UDP datagram from [::1]:sport to [dst]:dport arriving on lo0, its sum
// worked out here.
void
feed_udp6(const struct in6_addr &dst, uint16_t sport, uint16_t dport)
{
	uint8_t b[40 + 8 + 4];
	memset(b, 0, sizeof(b));
	b[0] = 0x60;
	b[5] = 12;
	b[6] = IPPROTO_UDP;
	b[7] = 64;
	memcpy(b + 8, &in6addr_loopback, 16);
	memcpy(b + 24, &dst, 16);
	uint8_t *u = b + 40;
	u[0] = (uint8_t)(sport >> 8);
	u[1] = (uint8_t)sport;
	u[2] = (uint8_t)(dport >> 8);
	u[3] = (uint8_t)dport;
	u[5] = 12;
	memcpy(u + 8, "mcst", 4);
	uint32_t s = sum16(b + 8, 32) + 12 + IPPROTO_UDP;
	const uint16_t c = (uint16_t)~sum16(u, 12, s);
	u[6] = (uint8_t)(c >> 8);
	u[7] = (uint8_t)c;
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 0;
	m_copyback(m, 0, sizeof(b), b);
	m->m_pkthdr.rcvif = lo0ifp;
	m->m_flags |= M_LOOP | (dst.s6_addr[0] == 0xff ? (int)M_MCAST : 0);
	mutex_enter(softnet_lock);
	ip6_input(m);
	mutex_exit(softnet_lock);
}

} // namespace

// A datagram to a group reaches every socket of its port that shares it
// (SO_REUSEPORT) and is bound to the wildcard, one copy each with the
// sender's address and port; a socket of another port gets none, nor one
// connected (it has a local address of its own, not the group), whoever
// its peer. A group datagram nobody takes is counted as such.
KTEST(udp6, a_group_datagram_reaches_each_socket_that_shares_its_port)
{
	boot();
	purge();
	const struct in6_addr g = {{{0xff, 0x0e, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 5}}};
	int e = 0;
	mutex_enter(softnet_lock);
	struct in6_multi *in6m = in6_addmulti(&g, lo0ifp, &e);
	mutex_exit(softnet_lock);
	KT_ASSERT(in6m != nullptr);
	static const struct {
		const char *what;
		uint16_t port;
		int connect;	// 0 none, 1 the sender, 2 another port of it
		bool gets;
	} socks[] = {
	    {"wildcard", 7760, 0, true},
	    {"a second wildcard", 7760, 0, true},
	    {"another port", 7761, 0, false},
	    {"connected to the sender", 7760, 1, false},
	    {"connected elsewhere", 7760, 2, false},
	    {"a third wildcard", 7760, 0, true},
	};
	struct socket *so[6];
	for (int i = 0; i < 6; i++) {
		so[i] = dgram(AF_INET6);
		so[i]->so_options |= SO_REUSEPORT;
		KT_EXPECT_EQ(bind6(so[i], in6addr_any, socks[i].port), 0);
		if (socks[i].connect != 0)
			KT_EXPECT_EQ(connect_to(so[i], sin6(in6addr_loopback,
			    socks[i].connect == 1 ? 7770 : 7771)), 0);
	}
	const uint64_t nomcast = udp6_counter(NOPORTMCAST6);
	feed_udp6(g, 7770, 7760);
	for (int i = 0; i < 6; i++) {
		const u_long cc = so[i]->so_rcv.sb_cc;
		if ((cc > 0) != socks[i].gets)
			ktest_fail_strings(__FILE__, __LINE__, "group datagram", socks[i].what,
			    cc > 0 ? "received" : "not received");
		// One copy: its four bytes, from [::1]:7770.
		if (cc > 0) {
			struct mbuf *rec = so[i]->so_rcv.sb_mb;
			KT_EXPECT_EQ(rec->m_type, MT_SONAME);
			const struct sockaddr_in6 *from = mtod(rec, const struct sockaddr_in6 *);
			KT_EXPECT_EQ(ntohs(from->sin6_port), 7770);
			KT_EXPECT(in6_equal(&from->sin6_addr, &in6addr_loopback));
			KT_EXPECT_EQ(from->sin6_len, sizeof(struct sockaddr_in6));
			KT_EXPECT_EQ(from->sin6_family, AF_INET6);
			KT_EXPECT_EQ(from->sin6_flowinfo, 0u);
			KT_EXPECT_EQ(from->sin6_scope_id, 0u);
			KT_EXPECT_EQ(m_length(rec->m_next), 4u);
			KT_EXPECT(rec->m_nextpkt == nullptr);
		}
	}
	KT_EXPECT_EQ(udp6_counter(NOPORTMCAST6), nomcast);
	// A port nobody has.
	feed_udp6(g, 7770, 7762);
	KT_EXPECT_EQ(udp6_counter(NOPORTMCAST6) - nomcast, 1u);
	for (int i = 0; i < 6; i++)
		(void)soclose(so[i]);
	mutex_enter(softnet_lock);
	in6_delmulti(in6m);
	mutex_exit(softnet_lock);
	purge();
}

// IPv4 tunables whose writes are checked: the path-MTU and redirect
// timeouts take 0 and up (a negative value refused, the old one kept),
// read back as written; the returned data bytes of errors take 8 to 512.
KTEST(inet_sysctl, checked_ipv4_tunables_take_their_ranges_only)
{
	boot();
	static const char *const pmtud[] = {"inet", "ip", "mtudisctimeout"};
	static const char *const redir[] = {"inet", "icmp", "redirtimeout"};
	static const char *const retb[] = {"inet", "icmp", "returndatabytes"};
	static const struct {
		const char *const *names;
		int *var;
		int v, error;
	} rows[] = {
	    {pmtud, &ip_mtudisc_timeout, -1, EINVAL},	 {pmtud, &ip_mtudisc_timeout, 0, 0},
	    {pmtud, &ip_mtudisc_timeout, 300, 0},	 {redir, &icmp_redirtimeout, -1, EINVAL},
	    {redir, &icmp_redirtimeout, 0, 0},	 {redir, &icmp_redirtimeout, 450, 0},
	    {retb, &icmpreturndatabytes, 7, EINVAL},	 {retb, &icmpreturndatabytes, 8, 0},
	    {retb, &icmpreturndatabytes, 512, 0},	 {retb, &icmpreturndatabytes, 513, EINVAL},
	};
	const int saved[] = {ip_mtudisc_timeout, icmp_redirtimeout, icmpreturndatabytes};
	for (const auto &r : rows) {
		const int before = *r.var;
		KT_EXPECT_EQ(sysctl_by_names(r.names, 3, nullptr, nullptr, &r.v, sizeof(r.v)), r.error);
		KT_EXPECT_EQ(*r.var, r.error == 0 ? r.v : before);
		int got = -99;
		size_t len = sizeof(got);
		KT_EXPECT_EQ(sysctl_by_names(r.names, 3, &got, &len, nullptr, 0), 0);
		KT_EXPECT_EQ(got, *r.var);
		if (*r.var != (r.error == 0 ? r.v : before))
			ktest_fail_strings(__FILE__, __LINE__, "tunable", r.names[2], "not as written");
	}
	ip_mtudisc_timeout = saved[0];
	KT_EXPECT_EQ(sysctl_by_names(redir, 3, nullptr, nullptr, &saved[1], sizeof(int)), 0);
	icmpreturndatabytes = saved[2];
}

// An IPv4 error about a connection a dual socket carries through mapped
// addresses reaches that connection: by the quoted ports when the
// message quotes its segment (not with other ports), and every such
// connection to the address when it does not; a dead host and a message
// too large about another segment change nothing.
KTEST(tcp6, ipv4_errors_reach_a_connection_through_mapped_addresses)
{
	boot();
	KT_ASSERT_EQ(lo0_v4(SIOCAIFADDR), 0);
	const uint32_t LO = INADDR_LOOPBACK;
	struct socket *l = stream4(0);
	KT_ASSERT_EQ(name4(l, LO, 7400, false), 0);
	KT_ASSERT_EQ(solisten(l, 8, curlwp), 0);
	struct socket *c = stream6();
	sotoin6pcb(c)->in6p_flags &= ~IN6P_IPV6_V6ONLY;
	KT_ASSERT_EQ(bind6(c, mapped_any(), 7401), 0);
	KT_ASSERT_EQ(connect_to(c, sin6(mapped_of(LO), 7400)), 0);
	pump4();
	struct tcpcb *tp = (struct tcpcb *)sotoin6pcb(c)->in6p_ppcb;
	KT_ASSERT(tp != nullptr);
	KT_ASSERT_EQ(tp->t_state, TCPS_ESTABLISHED);
	struct sockaddr_in to;
	struct in_addr lo = {htonl(LO)};
	sockaddr_in_init(&to, &lo, 0);
	// The quoted header and the start of our segment.
	uint8_t q[20 + 8];
	memset(q, 0, sizeof(q));
	q[0] = 0x45;
	q[9] = IPPROTO_TCP;
	memcpy(q + 12, &lo, 4);
	memcpy(q + 16, &lo, 4);
	static const struct {
		const char *what;
		int cmd;
		bool quoted;
		uint16_t sport, dport;
		int soft;
	} rows[] = {
	    {"parameter problem about our segment", 20, true, 7401, 7400, ENOPROTOOPT},
	    {"about another local port", 20, true, 7402, 7400, 0},
	    {"about another far port", 20, true, 7401, 7409, 0},
	    {"parameter problem with no quote", 20, false, 0, 0, ENOPROTOOPT},
	    {"port unreachable, established", 11, true, 7401, 7400, ECONNREFUSED},
	    {"a dead host", 6, false, 0, 0, 0},
	    {"a quench", 4, true, 7401, 7400, 0},
	};
	for (const auto &r : rows) {
		tp->t_softerror = 0;
		c->so_error = 0;
		q[20] = (uint8_t)(r.sport >> 8);
		q[21] = (uint8_t)r.sport;
		q[22] = (uint8_t)(r.dport >> 8);
		q[23] = (uint8_t)r.dport;
		mutex_enter(softnet_lock);
		(void)tcp_ctlinput(r.cmd, (const struct sockaddr *)&to, r.quoted ? (void *)q : nullptr);
		mutex_exit(softnet_lock);
		if (tp->t_softerror != r.soft || c->so_error != 0)
			ktest_fail_strings(__FILE__, __LINE__, "IPv4 error", r.what, "not as it should be");
	}
	tp->t_softerror = 0;
	(void)soclose(c);
	(void)soclose(l);
	pump4();
	purge();
	KT_EXPECT_EQ(lo0_v4(SIOCDIFADDR), 0);
	purge();
}
