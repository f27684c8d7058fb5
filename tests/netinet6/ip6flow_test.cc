// The IPv6 flow cache of a gateway kernel at kernel level: packets fed to
// ip6_input on one interface are forwarded out of another (interfaces
// without neighbour discovery, the second one recording what it is
// given); a flow is made after an ordinary forward and taken by the fast
// path, with the cases it must leave to normal input, the aging pass,
// the reap order and the two sysctl nodes.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/domain.h"
#include "sys/mutex.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/callout.h"
#include "sys/rndsink.h"
#include "sys/sysctl.h"
#include "sys/lwp.h"
#include "sys/cpu.h"
#include "net/if.h"
#include "net/if_loop.h"
#include "net/bpf.h"
#include "net/route.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "netinet6/ip6_flow.h"
#include "netinet6/icmp6.h"
#include "lib/libkern/libkern.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/runner/ktest.h"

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

struct ifnet fin, fout;
struct ifqueue out = {nullptr, nullptr, 0, 1000, 0};
// The next hop the last packet out was given, and the error the next
// output answers.
struct sockaddr_in6 out_dst;
int out_error;

int
rec_output(struct ifnet *, struct mbuf *m, const struct sockaddr *dst, struct rtentry *)
{
	memcpy(&out_dst, dst, sizeof(out_dst));
	if (out_error != 0) {
		m_freem(m);
		return out_error;
	}
	IF_ENQUEUE(&out, m);
	return 0;
}
int
drop_output(struct ifnet *, struct mbuf *m, const struct sockaddr *, struct rtentry *)
{
	m_freem(m);
	return 0;
}
void
nostart(struct ifnet *)
{
}
int
noioctl(struct ifnet *, u_long, void *)
{
	return 0;
}

int
drain()
{
	int n = 0;
	struct mbuf *m;
	while ((m = IF_DEQUEUE(&out)) != nullptr) {
		m_freem(m);
		n++;
	}
	return n;
}

struct in6_addr
a6(uint16_t w0, uint16_t w1, uint16_t w2, uint16_t last)
{
	struct in6_addr a = {};
	a.s6_addr16[0] = htons(w0);
	a.s6_addr16[1] = htons(w1);
	a.s6_addr16[2] = htons(w2);
	a.s6_addr16[7] = htons(last);
	return a;
}

struct sockaddr_in6
s6(const struct in6_addr &a)
{
	struct sockaddr_in6 s;
	sockaddr_in6_init(&s, &a, 0, 0, 0);
	return s;
}

void
attach(struct ifnet *ifp, const char *name, int (*output)(struct ifnet *, struct mbuf *,
    const struct sockaddr *, struct rtentry *))
{
	if_initname(ifp, name, 0);
	ifp->if_type = 1;	// other: no neighbour discovery
	ifp->if_mtu = 1500;
	ifp->if_flags = IFF_POINTOPOINT;
	ifp->if_start = nostart;
	ifp->if_ioctl = noioctl;
	if_attach(ifp);
	ifp->if_output = output;
	if_attachdomain();
	ifp->if_flags |= IFF_UP | IFF_RUNNING;
}

int
route(int req, uint16_t net)
{
	struct sockaddr_in6 dst = s6(a6(0x2001, 0xdb8, net, 0));
	struct sockaddr_in6 gw = s6(a6(0x2001, 0xdb8, 2, 1));
	struct in6_addr m = {};
	memset(m.s6_addr, 0xff, 8);
	struct sockaddr_in6 mask = s6(m);
	mutex_enter(softnet_lock);
	const int error = rtrequest(req, (const struct sockaddr *)&dst, (const struct sockaddr *)&gw,
	    (const struct sockaddr *)&mask, RTF_UP | RTF_GATEWAY | RTF_STATIC, nullptr);
	mutex_exit(softnet_lock);
	return error;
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
	softnet_lock = mutex_obj_alloc(MUTEX_DEFAULT, IPL_NONE);
	bpf_setops();
	ifinit1();
	(void)&inet6domain;
	domaininit(true);
	ifinit();
	time_second = 1000;
	time_uptime = 1000;
	loopattach(1);
	if_attachdomain();
	lo0ifp->if_flags |= IFF_UP | IFF_RUNNING;
	lo0ifp->if_output = drop_output;
	attach(&fin, "fin", drop_output);
	attach(&fout, "fout", rec_output);
	const struct in6_addr ain = a6(0x2001, 0xdb8, 1, 2), aout = a6(0x2001, 0xdb8, 2, 2);
	mutex_enter(softnet_lock);
	in6_addr_add(&fin, &ain, 64, 0);
	in6_addr_add(&fout, &aout, 64, 0);
	mutex_exit(softnet_lock);
	ip6_forwarding = 1;
}

// An IPv6 packet from 2001:db8:1::5 to 2001:db8:<net>::5 with next header
// nxt and 8 bytes after the header, received on fin.
struct mbuf *
packet(uint16_t net, uint8_t nxt, uint8_t hlim = 64, uint32_t label = 0)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	m->m_data = (char *)m->m_data + 16;
	const int len = (int)sizeof(struct ip6_hdr) + 8;
	m->m_len = m->m_pkthdr.len = len;
	m->m_pkthdr.rcvif = &fin;
	auto *ip6 = mtod(m, struct ip6_hdr *);
	memset(ip6, 0, (size_t)len);
	ip6->ip6_flow = htonl(IPV6_VERSION << 24 | label);
	ip6->ip6_plen = htons(8);
	ip6->ip6_nxt = nxt;
	ip6->ip6_hlim = hlim;
	ip6->ip6_src = a6(0x2001, 0xdb8, 1, 5);
	ip6->ip6_dst = a6(0x2001, 0xdb8, net, 5);
	uint8_t *p = (uint8_t *)(ip6 + 1);
	p[5] = 8;	// a UDP length, for anything that looks
	return m;
}

// Through normal input (the ordinary forward); the packets sent.
int
forward(uint16_t net, uint8_t nxt)
{
	mutex_enter(softnet_lock);
	ip6_input(packet(net, nxt));
	mutex_exit(softnet_lock);
	return drain();
}

// Offered to the fast path: 1 when it took the packet (freed otherwise).
int
fast(struct mbuf *m)
{
	const int took = ip6flow_fastforward(&m);
	if (!took && m != nullptr)
		m_freem(m);
	return took;
}

int
sysctl_ip6(const char *node, int v)
{
	static const int ip6mib[3] = {4, 24, 41};
	const struct sysctlnode *rnode = nullptr;
	int mib[4] = {4, 24, 41, -1};
	if (sysctl_locate(nullptr, ip6mib, 3, &rnode, nullptr) != 0 || rnode == nullptr)
		return -1;
	for (uint32_t i = 0; i < rnode->sysctl_clen; i++)
		if (strcmp(rnode->sysctl_child[i].sysctl_name, node) == 0)
			mib[3] = rnode->sysctl_child[i].sysctl_num;
	if (mib[3] < 0)
		return -1;
	size_t oldlen = 0;
	sysctl_lock(true);
	const int error = sysctl_dispatch(mib, 4, nullptr, &oldlen, &v, sizeof(v), mib, nullptr,
	    nullptr);
	sysctl_unlock();
	return error;
}

void
reset()
{
	boot();
	ip6_maxflows = 256;
	mutex_enter(softnet_lock);
	(void)ip6flow_invalidate_all(64);
	mutex_exit(softnet_lock);
	(void)route(RTM_ADD, 9);
	(void)route(RTM_ADD, 8);
	drain();
}

} // namespace

KTEST(ip6flow, made_after_a_forward_and_taken_by_the_fast_path)
{
	reset();
	KT_EXPECT_EQ(ip6flow_inuse, 0);
	KT_EXPECT_EQ(fast(packet(9, IPPROTO_UDP)), 0);	// no flow yet
	KT_EXPECT_EQ(forward(9, IPPROTO_UDP), 1);
	KT_EXPECT_EQ(ip6flow_inuse, 1);
	const uint64_t fwd = ip6_stat_get(IP6_STAT_FASTFORWARD);
	KT_EXPECT_EQ(fast(packet(9, IPPROTO_UDP)), 1);
	struct mbuf *m = IF_DEQUEUE(&out);
	KT_ASSERT(m != nullptr);
	KT_EXPECT_EQ(mtod(m, struct ip6_hdr *)->ip6_hlim, 63);
	m_freem(m);
	// Counted into the statistics at the aging pass, the flow kept.
	ip6flow_slowtimo();
	KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_FASTFORWARD), fwd + 1);
	KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_FASTFORWARDFLOWS), 1u);
	KT_EXPECT_EQ(ip6flow_inuse, 1);
	// Left to normal input: another flow label, hop limit 1, a link
	// multicast, a Hop-by-Hop header.
	KT_EXPECT_EQ(fast(packet(9, IPPROTO_UDP, 64, 0x12345)), 0);
	KT_EXPECT_EQ(fast(packet(9, IPPROTO_UDP, 1)), 0);
	m = packet(9, IPPROTO_UDP);
	m->m_flags |= M_MCAST;
	KT_EXPECT_EQ(fast(m), 0);
	// A Hop-by-Hop packet of the same flow is forwarded normally (the
	// flow is renewed, not doubled), but the fast path never takes one.
	KT_EXPECT_EQ(forward(9, IPPROTO_HOPOPTS), 1);
	KT_EXPECT_EQ(ip6flow_inuse, 1);
	KT_EXPECT_EQ(fast(packet(9, IPPROTO_HOPOPTS)), 0);
	KT_EXPECT_EQ(drain(), 0);
	// Forwarding off: nothing is taken.
	ip6_forwarding = 0;
	KT_EXPECT_EQ(fast(packet(9, IPPROTO_UDP)), 0);
	ip6_forwarding = 1;
	// A flow idle for 5 seconds (ten ticks) goes.
	for (int i = 0; i < 10; i++)
		ip6flow_slowtimo();
	KT_EXPECT_EQ(ip6flow_inuse, 0);
}

KTEST(ip6flow, icmp6_and_maxflows_0_make_none)
{
	reset();
	KT_EXPECT_EQ(forward(9, IPPROTO_ICMPV6), 1);
	KT_EXPECT_EQ(ip6flow_inuse, 0);
	ip6_maxflows = 0;
	KT_EXPECT_EQ(forward(9, IPPROTO_UDP), 1);
	KT_EXPECT_EQ(ip6flow_inuse, 0);
	KT_EXPECT_EQ(fast(packet(9, IPPROTO_UDP)), 0);
	ip6_maxflows = 256;
}

KTEST(ip6flow, a_deleted_route_goes_at_aging_and_first_at_a_reap)
{
	reset();
	KT_EXPECT_EQ(forward(9, IPPROTO_UDP), 1);
	KT_EXPECT_EQ(forward(8, IPPROTO_UDP), 1);
	KT_EXPECT_EQ(ip6flow_inuse, 2);
	// The route of the newer flow goes: a reap down to one flow frees
	// that one although the older one would expire first.
	KT_EXPECT_EQ(route(RTM_DELETE, 8), 0);
	ip6_maxflows = 1;
	mutex_enter(softnet_lock);
	(void)ip6flow_reap(0);
	mutex_exit(softnet_lock);
	KT_EXPECT_EQ(ip6flow_inuse, 1);
	KT_EXPECT_EQ(fast(packet(9, IPPROTO_UDP)), 1);
	KT_EXPECT_EQ(drain(), 1);
	ip6_maxflows = 256;
	(void)route(RTM_ADD, 8);
	KT_EXPECT_EQ(forward(8, IPPROTO_UDP), 1);
	KT_EXPECT_EQ(ip6flow_inuse, 2);
	// Aging frees the flow whose route was deleted, keeps the other.
	KT_EXPECT_EQ(route(RTM_DELETE, 9), 0);
	ip6flow_slowtimo();
	KT_EXPECT_EQ(ip6flow_inuse, 1);
	KT_EXPECT_EQ(fast(packet(8, IPPROTO_UDP)), 1);
	KT_EXPECT_EQ(fast(packet(9, IPPROTO_UDP)), 0);
	drain();
	// At the limit a new flow takes the place of the reap's victim.
	ip6_maxflows = 1;
	(void)route(RTM_ADD, 9);
	KT_EXPECT_EQ(forward(9, IPPROTO_UDP), 1);
	KT_EXPECT_EQ(ip6flow_inuse, 1);
	KT_EXPECT_EQ(fast(packet(9, IPPROTO_UDP)), 1);
	KT_EXPECT_EQ(fast(packet(8, IPPROTO_UDP)), 0);
	drain();
	ip6_maxflows = 256;
}

KTEST(ip6flow, hashsize_and_maxflows_nodes)
{
	reset();
	KT_EXPECT_EQ(forward(9, IPPROTO_UDP), 1);
	KT_EXPECT_EQ(forward(8, IPPROTO_UDP), 1);
	KT_EXPECT_EQ(sysctl_ip6("hashsize", 100), EINVAL);
	KT_EXPECT_EQ(ip6_hashsize, 64);
	KT_EXPECT_EQ(ip6flow_inuse, 2);
	KT_EXPECT_EQ(sysctl_ip6("hashsize", 0), EINVAL);
	KT_EXPECT_EQ(sysctl_ip6("hashsize", 128), 0);
	KT_EXPECT_EQ(ip6_hashsize, 128);
	KT_EXPECT_EQ(ip6flow_inuse, 0);
	// The rebuilt table works.
	KT_EXPECT_EQ(forward(9, IPPROTO_UDP), 1);
	KT_EXPECT_EQ(forward(8, IPPROTO_UDP), 1);
	KT_EXPECT_EQ(fast(packet(9, IPPROTO_UDP)), 1);
	KT_EXPECT_EQ(drain(), 1);
	// Lowering maxflows reaps at once.
	KT_EXPECT_EQ(sysctl_ip6("maxflows", 1), 0);
	KT_EXPECT_EQ(ip6_maxflows, 1);
	KT_EXPECT_EQ(ip6flow_inuse, 1);
	ip6_maxflows = 256;
}

// What the fast path takes, by the header's bounds: a whole link MTU and
// not a byte more, hop limit 2 (leaving with 1), a header split over two
// buffers or off its word boundary (copied up, then taken); the packet
// leaves toward the route's gateway with its bytes otherwise unchanged.
// Uses, forwards and failed outputs reach the statistics and the route
// at the next aging pass.
KTEST(ip6flow, the_fast_path_by_length_hop_limit_and_layout_and_what_it_counts)
{
	reset();
	KT_EXPECT_EQ(forward(9, IPPROTO_UDP), 1);
	KT_ASSERT_EQ(ip6flow_inuse, 1);
	ip6flow_slowtimo();
	const uint64_t total = ip6_stat_get(IP6_STAT_TOTAL), fwd = ip6_stat_get(IP6_STAT_FORWARD),
		       ffwd = ip6_stat_get(IP6_STAT_FASTFORWARD),
		       cant = ip6_stat_get(IP6_STAT_CANTFORWARD),
		       odrop = ip6_stat_get(IP6_STAT_ODROPPED);
	struct sockaddr_in6 d = s6(a6(0x2001, 0xdb8, 9, 5));
	struct rtentry *rt = rtalloc1((const struct sockaddr *)&d, 0);
	KT_ASSERT(rt != nullptr);
	const uint64_t use = (uint64_t)rt->rt_use;
	rtfree(rt);
	// The whole MTU in one cluster, and a byte more.
	static const struct { int len; int taken; } lens[] = {{1500, 1}, {1501, 0}};
	for (const auto &k : lens) {
		struct mbuf *m = packet(9, IPPROTO_UDP);
		const int pad = k.len - m->m_pkthdr.len;
		struct mbuf *t = m_getcl(M_WAIT, MT_DATA, 0);
		memset(mtod(t, void *), 0, (size_t)pad);
		t->m_len = pad;
		m->m_next = t;
		m->m_pkthdr.len += pad;
		if (fast(m) != k.taken)
			ktest_fail_values(__FILE__, __LINE__, "length, taken", k.len, !k.taken);
	}
	KT_EXPECT_EQ(drain(), 1);
	// Hop limit 2 goes out with 1, toward the gateway.
	memset(&out_dst, 0, sizeof(out_dst));
	KT_EXPECT_EQ(fast(packet(9, IPPROTO_UDP, 2)), 1);
	struct mbuf *m = IF_DEQUEUE(&out);
	KT_ASSERT(m != nullptr);
	uint8_t b[48];
	m_copydata(m, 0, 48, b);
	m_freem(m);
	struct mbuf *ref = packet(9, IPPROTO_UDP, 2);
	uint8_t w[48];
	m_copydata(ref, 0, 48, w);
	m_freem(ref);
	w[7] = 1;
	KT_EXPECT_EQ(memcmp(b, w, 48), 0);
	KT_EXPECT_EQ(out_dst.sin6_family, AF_INET6);
	const struct in6_addr gw = a6(0x2001, 0xdb8, 2, 1);
	KT_EXPECT(in6_equal(&out_dst.sin6_addr, &gw));
	// A header of 39 bytes in its first buffer is left alone; one off
	// its word boundary is copied up and taken.
	m = packet(9, IPPROTO_UDP);
	struct mbuf *rest = m_get(M_WAIT, MT_DATA);
	memcpy(mtod(rest, void *), mtod(m, char *) + 39, 9);
	rest->m_len = 9;
	m->m_len = 39;
	m->m_next = rest;
	KT_EXPECT_EQ(fast(m), 0);
	m = m_gethdr(M_WAIT, MT_DATA);
	m->m_data = (char *)m->m_data + 18;
	ref = packet(9, IPPROTO_UDP);
	m_copydata(ref, 0, 48, w);
	m_freem(ref);
	memcpy(mtod(m, void *), w, 48);
	m->m_len = m->m_pkthdr.len = 48;
	m->m_pkthdr.rcvif = &fin;
	KT_EXPECT_EQ(fast(m), 1);
	m = IF_DEQUEUE(&out);
	KT_ASSERT(m != nullptr);
	KT_EXPECT_EQ((uintptr_t)mtod(m, char *) & 3, 0u);
	m_copydata(m, 0, 48, b);
	m_freem(m);
	w[7] = 63;
	KT_EXPECT_EQ(memcmp(b, w, 48), 0);
	// The outgoing interface down: left to normal input.
	fout.if_flags &= ~IFF_UP;
	KT_EXPECT_EQ(fast(packet(9, IPPROTO_UDP)), 0);
	fout.if_flags |= IFF_UP;
	// A failed output is taken but counted as dropped.
	out_error = ENOBUFS;
	KT_EXPECT_EQ(fast(packet(9, IPPROTO_UDP)), 1);
	out_error = 0;
	KT_EXPECT_EQ(drain(), 0);
	// Four uses: three forwarded, one dropped; what was refused above
	// was no use.
	ip6flow_slowtimo();
	KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_TOTAL) - total, 4u);
	KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_FORWARD) - fwd, 3u);
	KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_FASTFORWARD) - ffwd, 3u);
	KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_CANTFORWARD) - cant, 1u);
	KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_ODROPPED) - odrop, 1u);
	KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_FASTFORWARDFLOWS), 1u);
	rt = rtalloc1((const struct sockaddr *)&d, 0);
	KT_ASSERT(rt != nullptr);
	KT_EXPECT_EQ((uint64_t)rt->rt_use - use, 4u);
	rtfree(rt);
	// Counted once: the next pass adds nothing.
	ip6flow_slowtimo();
	KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_TOTAL) - total, 4u);
	KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_FORWARD) - fwd, 3u);
}

// The reap's victim at the limit: the flow due to expire first, and of
// two due together the one used less; the victim's place goes to the new
// flow, the other stays.
KTEST(ip6flow, the_reap_takes_the_flow_due_first_then_the_least_used)
{
	reset();
	// Every route first: a new one leaves the flows' cached routes to be
	// looked up again.
	(void)route(RTM_ADD, 7);
	(void)route(RTM_ADD, 6);
	ip6_maxflows = 2;
	KT_EXPECT_EQ(forward(9, IPPROTO_UDP), 1);
	ip6flow_slowtimo();
	KT_EXPECT_EQ(forward(8, IPPROTO_UDP), 1);
	ip6flow_slowtimo();
	KT_ASSERT_EQ(ip6flow_inuse, 2);
	// Used a tick after net 8 was made: net 9 is now due last.
	KT_EXPECT_EQ(fast(packet(9, IPPROTO_UDP)), 1);
	drain();
	KT_EXPECT_EQ(forward(7, IPPROTO_UDP), 1);
	KT_EXPECT_EQ(ip6flow_inuse, 2);
	KT_EXPECT_EQ(fast(packet(8, IPPROTO_UDP)), 0);
	KT_EXPECT_EQ(fast(packet(9, IPPROTO_UDP)), 1);
	KT_EXPECT_EQ(fast(packet(7, IPPROTO_UDP)), 1);
	drain();
	// Both due at the same tick: the one used less goes, whichever of
	// them the list holds first.
	static const struct { int uses7, uses9; uint16_t gone, kept; } ties[] = {
	    {1, 2, 7, 9}, {2, 1, 9, 7}};
	for (const auto &k : ties) {
		mutex_enter(softnet_lock);
		(void)ip6flow_invalidate_all(64);
		mutex_exit(softnet_lock);
		KT_EXPECT_EQ(forward(9, IPPROTO_UDP), 1);
		KT_EXPECT_EQ(forward(7, IPPROTO_UDP), 1);
		for (int i = 0; i < k.uses7; i++)
			KT_EXPECT_EQ(fast(packet(7, IPPROTO_UDP)), 1);
		for (int i = 0; i < k.uses9; i++)
			KT_EXPECT_EQ(fast(packet(9, IPPROTO_UDP)), 1);
		drain();
		KT_EXPECT_EQ(forward(6, IPPROTO_UDP), 1);
		KT_EXPECT_EQ(ip6flow_inuse, 2);
		if (fast(packet(k.gone, IPPROTO_UDP)) != 0 || fast(packet(k.kept, IPPROTO_UDP)) != 1 ||
		    fast(packet(6, IPPROTO_UDP)) != 1)
			ktest_fail_values(__FILE__, __LINE__, "tie: the flow to go, the flow kept", k.gone, k.kept);
		drain();
	}
	ip6_maxflows = 256;
}

namespace {

// A packet from 2001:db8:1::5 to 2001:db8:<net>::5, len bytes in all, its
// payload length to match, received on fin.
struct mbuf *
long_packet(uint16_t net, int len)
{
	struct mbuf *m = packet(net, IPPROTO_UDP);
	const int pad = len - m->m_pkthdr.len;
	struct mbuf *t = m_getcl(M_WAIT, MT_DATA, 0);
	for (int i = 0; i < pad; i++)
		mtod(t, uint8_t *)[i] = (uint8_t)i;
	t->m_len = pad;
	m->m_next = t;
	m->m_pkthdr.len = len;
	mtod(m, struct ip6_hdr *)->ip6_plen = htons((uint16_t)(len - 40));
	return m;
}

} // namespace

// A packet of the outgoing link's MTU is forwarded whole; one a byte
// longer draws Packet Too Big back to its source, naming that MTU and
// quoting as much of the packet (as forwarded, hop limit spent) as the
// minimum MTU leaves room for.
KTEST(ip6_forward, the_outgoing_mtu_at_its_bound_and_the_error_it_draws)
{
	reset();
	ip6_maxflows = 0;
	// The way back to the source, by fin.
	struct sockaddr_in6 dst = s6(a6(0x2001, 0xdb8, 1, 0));
	struct sockaddr_in6 gw = s6(a6(0x2001, 0xdb8, 1, 1));
	struct in6_addr msk = {};
	memset(msk.s6_addr, 0xff, 8);
	struct sockaddr_in6 mask = s6(msk);
	mutex_enter(softnet_lock);
	(void)rtrequest(RTM_ADD, (const struct sockaddr *)&dst, (const struct sockaddr *)&gw,
	    (const struct sockaddr *)&mask, RTF_UP | RTF_GATEWAY | RTF_STATIC, nullptr);
	mutex_exit(softnet_lock);
	fin.if_output = rec_output;
	const uint64_t toobig = icmp6_stat_get(ICMP6_STAT_OUTHIST + (u_int)ICMP6_PACKET_TOO_BIG);
	static const struct { int len; bool forwarded; } lens[] = {{1500, true}, {1501, false}};
	for (const auto &k : lens) {
		const bool failed = ktest_failed();
		mutex_enter(softnet_lock);
		ip6_input(long_packet(9, k.len));
		mutex_exit(softnet_lock);
		struct mbuf *o = IF_DEQUEUE(&out);
		KT_ASSERT(o != nullptr);
		uint8_t h[48 + 48];
		m_copydata(o, 0, o->m_pkthdr.len < (int)sizeof(h) ? o->m_pkthdr.len : (int)sizeof(h), h);
		if (k.forwarded) {
			KT_EXPECT_EQ(o->m_pkthdr.len, 1500);
			KT_EXPECT_EQ(h[6], IPPROTO_UDP);
			KT_EXPECT_EQ(h[7], 63);
		} else {
			KT_EXPECT_EQ(o->m_pkthdr.len, 1280);
			KT_EXPECT_EQ(h[4] << 8 | h[5], 1240);
			KT_EXPECT_EQ(h[6], IPPROTO_ICMPV6);
			const struct in6_addr src = a6(0x2001, 0xdb8, 1, 5);
			KT_EXPECT_EQ(memcmp(h + 24, &src, 16), 0);
			KT_EXPECT_EQ(h[40], ICMP6_PACKET_TOO_BIG);
			KT_EXPECT_EQ(h[41], 0);
			KT_EXPECT_EQ((uint32_t)h[44] << 24 | h[45] << 16 | h[46] << 8 | h[47], 1500u);
			// The quote: the header as forwarded, its length the packet's.
			KT_EXPECT_EQ(h[48] >> 4, 6);
			KT_EXPECT_EQ(h[48 + 4] << 8 | h[48 + 5], 1501 - 40);
			KT_EXPECT_EQ(h[48 + 7], 63);
			KT_EXPECT_EQ(memcmp(h + 48 + 8, &src, 16), 0);
			KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_OUTHIST + (u_int)ICMP6_PACKET_TOO_BIG) - toobig, 1u);
		}
		m_freem(o);
		KT_EXPECT_EQ(drain(), 0);
		if (!failed && ktest_failed())
			ktest_fail_values(__FILE__, __LINE__, "length", k.len, k.forwarded);
	}
	fin.if_output = drop_output;
	ip6_maxflows = 256;
}

// A table of no buckets (or fewer) is refused and leaves the one there;
// one bucket is a table.
KTEST(ip6flow, a_table_needs_at_least_one_bucket)
{
	reset();
	KT_EXPECT_EQ(forward(9, IPPROTO_UDP), 1);
	KT_EXPECT_EQ(ip6flow_init(0), 1);
	KT_EXPECT_EQ(ip6flow_init(-1), 1);
	KT_EXPECT_EQ(ip6_hashsize, 64);
	KT_EXPECT_EQ(fast(packet(9, IPPROTO_UDP)), 1);
	KT_EXPECT_EQ(drain(), 1);
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(ip6flow_invalidate_all(1), 0);
	mutex_exit(softnet_lock);
	KT_EXPECT_EQ(ip6_hashsize, 1);
	KT_EXPECT_EQ(forward(9, IPPROTO_UDP), 1);
	KT_EXPECT_EQ(forward(8, IPPROTO_UDP), 1);
	KT_EXPECT_EQ(fast(packet(9, IPPROTO_UDP)), 1);
	KT_EXPECT_EQ(fast(packet(8, IPPROTO_UDP)), 1);
	KT_EXPECT_EQ(drain(), 2);
}
