// IPv6 input at kernel level: packets built here are fed to ip6_input on
// lo0 and the statistics, or the ICMPv6 error they draw (looped back onto
// the input queue), are read back: header nesting, a second routing
// header, fragments (atomic, overlapping, first one last, the queue
// limit), routing and destination option errors, the Jumbo Payload, and
// the scope table.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/domain.h"
#include "sys/mutex.h"
#include "sys/time.h"
#include "sys/rndsink.h"
#include "sys/lwp.h"
#include "net/if.h"
#include "net/if_loop.h"
#include "net/bpf.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "netinet6/icmp6.h"
#include "netinet6/scope6_var.h"
#include "lib/libkern/libkern.h"
#include "sys/msgbuf.h"
#include "sys/sysctl.h"
#include "net/pfil.h"
#include "netinet6/nd6.h"
#include "netinet6/in6_pcb.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/support/tsup_msgbuf.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"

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

// What the node sends itself is recorded here: the test has no soft
// interrupts to run the loopback queue.
struct ifqueue looped = {nullptr, nullptr, 0, 1000, 0};
int
rec_output(struct ifnet *, struct mbuf *m, const struct sockaddr *, struct rtentry *)
{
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
	mbinit();
	softnet_lock = mutex_obj_alloc(MUTEX_DEFAULT, IPL_NONE);
	bpf_setops();
	ifinit1();
	(void)&inet6domain;
	domaininit(true);
	ifinit();
	time_second = 1000;
	loopattach(1);
	if_attachdomain();
	lo0ifp->if_flags |= IFF_UP | IFF_RUNNING;
	lo0ifp->if_output = rec_output;
}

// A packet from ::1 to ::1 whose payload (after the fixed header) is given.
struct mbuf *
pkt(uint8_t nxt, const uint8_t *pl, int len, int plen = -1)
{
	struct mbuf *m = m_getcl(M_WAIT, MT_DATA, M_PKTHDR);
	m->m_len = m->m_pkthdr.len = 40 + len;
	m->m_pkthdr.rcvif = lo0ifp;
	struct ip6_hdr *ip6 = mtod(m, struct ip6_hdr *);
	memset(ip6, 0, 40);
	ip6->ip6_flow = htonl(0x60000000);
	ip6->ip6_plen = htons((uint16_t)(plen >= 0 ? plen : len));
	ip6->ip6_nxt = nxt;
	ip6->ip6_hlim = 64;
	ip6->ip6_src = in6addr_loopback;
	ip6->ip6_dst = in6addr_loopback;
	memcpy(ip6 + 1, pl, (size_t)len);
	return m;
}

void
feed(struct mbuf *m)
{
	mutex_enter(softnet_lock);
	ip6_input(m);
	mutex_exit(softnet_lock);
}

// The next ICMPv6 message this node sent itself, or none: type, code, pointer.
struct icmp_seen {
	int type = -1, code = -1;
	uint32_t pptr = 0;
};
icmp_seen
next_error()
{
	icmp_seen r;
	for (;;) {
		struct mbuf *m = IF_DEQUEUE(&looped);
		if (m == nullptr)
			return r;
		uint8_t h[48];
		if (m->m_pkthdr.len >= 48) {
			m_copydata(m, 0, 48, h);
			if (h[6] == IPPROTO_ICMPV6 && h[40] < 128) {
				r.type = h[40];
				r.code = h[41];
				r.pptr = (uint32_t)h[44] << 24 | (uint32_t)h[45] << 16 | (uint32_t)h[46] << 8 | h[47];
				m_freem(m);
				return r;
			}
		}
		m_freem(m);
	}
}

void
drain()
{
	struct mbuf *m;
	while ((m = IF_DEQUEUE(&looped)) != nullptr)
		m_freem(m);
}

// A fragment: offset in bytes, more flag, identifier, data bytes.
struct mbuf *
frag(uint32_t id, int off, bool more, int len, uint8_t fill, uint8_t nxt = IPPROTO_NONE)
{
	uint8_t b[8 + 2048];
	b[0] = nxt;
	b[1] = 0;
	const uint16_t ol = (uint16_t)(off | (more ? 1 : 0));
	b[2] = (uint8_t)(ol >> 8);
	b[3] = (uint8_t)ol;
	const uint32_t nid = htonl(id);
	memcpy(b + 4, &nid, 4);
	memset(b + 8, fill, (size_t)len);
	return pkt(IPPROTO_FRAGMENT, b, 8 + len);
}

} // namespace

KTEST(ip6_input, header_nesting_limit_and_a_second_routing_header)
{
	boot();
	// 51 Destination Options headers of 8 bytes (PadN), then nothing.
	uint8_t b[51 * 8];
	for (int i = 0; i < 51; i++) {
		b[8 * i] = i == 50 ? IPPROTO_NONE : IPPROTO_DSTOPTS;
		b[8 * i + 1] = 0;
		b[8 * i + 2] = IP6OPT_PADN;
		b[8 * i + 3] = 4;
		memset(b + 8 * i + 4, 0, 4);
	}
	const uint64_t many = ip6_stat_get(IP6_STAT_TOOMANYHDR);
	feed(pkt(IPPROTO_DSTOPTS, b, sizeof(b)));
	KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_TOOMANYHDR), many + 1);
	ip6_hdrnestlimit = 0;
	feed(pkt(IPPROTO_DSTOPTS, b, sizeof(b)));
	KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_TOOMANYHDR), many + 1);
	ip6_hdrnestlimit = 50;
	// Two routing headers with no segments left: the second is dropped
	// without an error.
	uint8_t rh[16] = {IPPROTO_ROUTING, 0, 0, 0, 0, 0, 0, 0, IPPROTO_NONE, 0, 0, 0, 0, 0, 0, 0};
	const uint64_t bad = ip6_stat_get(IP6_STAT_BADOPTIONS);
	feed(pkt(IPPROTO_ROUTING, rh, sizeof(rh)));
	KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_BADOPTIONS), bad + 1);
	KT_EXPECT_EQ(next_error().type, -1);
}

KTEST(ip6_input, routing_destination_options_and_jumbo_errors)
{
	boot();
	drain();
	// Type 0 with one segment left: parameter problem at byte 2 of the header.
	uint8_t rh[24] = {IPPROTO_NONE, 2, 0, 1};
	feed(pkt(IPPROTO_ROUTING, rh, sizeof(rh)));
	icmp_seen e = next_error();
	KT_EXPECT_EQ(e.type, ICMP6_PARAM_PROB);
	KT_EXPECT_EQ(e.code, 0);
	KT_EXPECT_EQ(e.pptr, 42u);
	// A destination option running past the header: too small, no error.
	uint8_t d[8] = {IPPROTO_NONE, 0, 0x07, 9, 0, 0, 0, 0};
	const uint64_t small = ip6_stat_get(IP6_STAT_TOOSMALL);
	feed(pkt(IPPROTO_DSTOPTS, d, sizeof(d)));
	KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_TOOSMALL), small + 1);
	KT_EXPECT_EQ(next_error().type, -1);
	// Unknown options: 10 draws code 2 at the option, 01 is silent.
	uint8_t u[8] = {IPPROTO_NONE, 0, 0x87, 4, 0, 0, 0, 0};
	feed(pkt(IPPROTO_DSTOPTS, u, sizeof(u)));
	e = next_error();
	KT_EXPECT_EQ(e.type, ICMP6_PARAM_PROB);
	KT_EXPECT_EQ(e.code, 2);
	KT_EXPECT_EQ(e.pptr, 42u);
	u[2] = 0x47;
	feed(pkt(IPPROTO_DSTOPTS, u, sizeof(u)));
	KT_EXPECT_EQ(next_error().type, -1);
	// A Jumbo option with a non-zero payload length: pointer at its type.
	uint8_t j[8] = {IPPROTO_NONE, 0, IP6OPT_JUMBO, 4, 0, 1, 0, 0};
	feed(pkt(IPPROTO_HOPOPTS, j, sizeof(j)));
	e = next_error();
	KT_EXPECT_EQ(e.type, ICMP6_PARAM_PROB);
	KT_EXPECT_EQ(e.pptr, 42u);
	// Payload length 0 with Hop-by-Hop and no Jumbo option: pointer 4.
	uint8_t h[8] = {IPPROTO_NONE, 0, IP6OPT_PADN, 4, 0, 0, 0, 0};
	feed(pkt(IPPROTO_HOPOPTS, h, sizeof(h), 0));
	e = next_error();
	KT_EXPECT_EQ(e.type, ICMP6_PARAM_PROB);
	KT_EXPECT_EQ(e.pptr, 4u);
	// A jumbo length of 65535 is refused (pointer at the value).
	uint8_t j2[8] = {IPPROTO_NONE, 0, IP6OPT_JUMBO, 4, 0, 0, 0xff, 0xff};
	feed(pkt(IPPROTO_HOPOPTS, j2, sizeof(j2), 0));
	e = next_error();
	KT_EXPECT_EQ(e.type, ICMP6_PARAM_PROB);
	KT_EXPECT_EQ(e.pptr, 44u);
	// No receiver for protocol 200: unrecognised next header at byte 6.
	uint8_t any[8] = {};
	feed(pkt(200, any, sizeof(any)));
	e = next_error();
	KT_EXPECT_EQ(e.type, ICMP6_PARAM_PROB);
	KT_EXPECT_EQ(e.code, 1);
	KT_EXPECT_EQ(e.pptr, 6u);
	// Next header 59 is silent.
	feed(pkt(IPPROTO_NONE, any, sizeof(any)));
	KT_EXPECT_EQ(next_error().type, -1);
}

KTEST(ip6_input, fragments_atomic_overlapping_first_last_and_limits)
{
	boot();
	drain();
	uint64_t reass = ip6_stat_get(IP6_STAT_REASSEMBLED);
	// An atomic fragment is delivered at once.
	feed(frag(1, 0, false, 16, 0xaa));
	KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_REASSEMBLED), reass + 1);
	// An overlapping fragment is dropped; the queue still completes.
	const uint64_t dropped = ip6_stat_get(IP6_STAT_FRAGDROPPED);
	feed(frag(2, 0, true, 16, 1));
	feed(frag(2, 8, true, 16, 2));
	KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_FRAGDROPPED), dropped + 1);
	feed(frag(2, 16, false, 8, 3));
	KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_REASSEMBLED), reass + 2);
	// The first fragment arriving last completes the queue.
	feed(frag(3, 16, false, 8, 3));
	feed(frag(3, 8, true, 8, 2));
	KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_REASSEMBLED), reass + 2);
	feed(frag(3, 0, true, 8, 1));
	KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_REASSEMBLED), reass + 3);
	// No queues at all with the limit 0; none refused with -1.
	ip6_maxfragpackets = 0;
	const uint64_t d0 = ip6_stat_get(IP6_STAT_FRAGDROPPED);
	feed(frag(4, 0, true, 8, 1));
	KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_FRAGDROPPED), d0 + 1);
	ip6_maxfragpackets = -1;
	feed(frag(5, 0, true, 8, 1));
	feed(frag(5, 8, false, 8, 1));
	KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_REASSEMBLED), reass + 4);
	ip6_maxfragpackets = 200;
	// An incomplete queue times out after 60 s with time exceeded code 1,
	// quoting the first fragment; without it, silently.
	feed(frag(6, 0, true, 8, 1));
	feed(frag(7, 8, false, 8, 1));
	drain();
	for (int i = 0; i < 119; i++)
		frag6_slowtimo();
	KT_EXPECT_EQ(next_error().type, -1);
	const uint64_t to = ip6_stat_get(IP6_STAT_FRAGTIMEOUT);
	frag6_slowtimo();
	KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_FRAGTIMEOUT), to + 2);
	icmp_seen e = next_error();
	KT_EXPECT_EQ(e.type, ICMP6_TIME_EXCEEDED);
	KT_EXPECT_EQ(e.code, 1);
	KT_EXPECT_EQ(next_error().type, -1);
}

KTEST(scope6, scopes_zones_identifiers_and_labels)
{
	boot();
	struct {
		uint8_t a0, a1, a15;
		int scope;
	} const cases[] = {
		{0xff, 0x05, 1, 5}, {0xff, 0x08, 1, 14}, {0, 0, 1, 2}, {0, 0, 0, 14}, {0xfe, 0xc0, 1, 5},
		{0xfe, 0x80, 1, 2}, {0xff, 0x02, 1, 2}, {0xff, 0x01, 1, 1}, {0x20, 0x01, 1, 14},
	};
	for (const auto &c : cases) {
		struct in6_addr a = {};
		a.s6_addr[0] = c.a0;
		a.s6_addr[1] = c.a1;
		a.s6_addr[15] = c.a15;
		KT_EXPECT_EQ(in6_addrscope(&a), c.scope);
	}
	// fe80::1 on lo0 carries lo0's index in its second word.
	struct in6_addr ll = {{{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}};
	KT_EXPECT_EQ(in6_setscope(&ll, lo0ifp, nullptr), 0);
	KT_EXPECT_EQ(ntohs(ll.s6_addr16[1]), (int)lo0ifp->if_index);
	struct in6_addr lo = in6addr_loopback;
	KT_EXPECT_EQ(in6_setscope(&lo, lo0ifp, nullptr), 0);
	KT_EXPECT(in6_equal(&lo, &in6addr_loopback));
	struct sockaddr_in6 s;
	sockaddr_in6_init(&s, &ll, 0, 0, 0);
	s.sin6_addr.s6_addr16[1] = 0;
	s.sin6_scope_id = 99;
	KT_EXPECT_EQ(sa6_embedscope(&s, 0), ENXIO);
	// Identifiers and labels: labels fit in 20 bits; after 180 s the
	// generators reseed and their top bits (31 and 19) flip.
	const uint32_t id0 = ip6_randomid(), fl0 = ip6_randomflowlabel();
	for (int i = 0; i < 1000; i++) {
		KT_EXPECT_EQ(ip6_randomflowlabel() & ~IPV6_FLOWLABEL_MASK, 0u);
		KT_EXPECT_EQ(ip6_randomid() >> 31, id0 >> 31);
	}
	time_uptime = time_uptime + 181;
	KT_EXPECT_NE(ip6_randomid() >> 31, id0 >> 31);
	KT_EXPECT_NE((ip6_randomflowlabel() >> 19) & 1, (fl0 >> 19) & 1);
}

KTEST(ip6_input, unicast_acceptance_goes_through_the_forwarding_route_cache)
{
	boot();
	// Each unicast packet is looked up once: a hit or a miss of the cache.
	const uint64_t hits = ip6_stat_get(IP6_STAT_FORWARD_CACHEHIT);
	const uint64_t misses = ip6_stat_get(IP6_STAT_FORWARD_CACHEMISS);
	const uint64_t delivered = ip6_stat_get(IP6_STAT_DELIVERED);
	uint8_t none[8] = {};
	for (int i = 0; i < 3; i++)
		feed(pkt(IPPROTO_NONE, none, 0));
	KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_FORWARD_CACHEMISS) - misses +
	    (ip6_stat_get(IP6_STAT_FORWARD_CACHEHIT) - hits), 3u);
	KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_DELIVERED) - delivered, 3u);
	drain();
}

KTEST(ip6_input, a_group_is_taken_only_when_the_interface_has_joined_it)
{
	boot();
	uint8_t none[8] = {};
	// Delivered (1) or dropped as no member's (0).
	auto taken = [&](const struct in6_addr &g) {
		const uint64_t notmember = ip6_stat_get(IP6_STAT_NOTMEMBER);
		const uint64_t delivered = ip6_stat_get(IP6_STAT_DELIVERED);
		struct mbuf *m = pkt(IPPROTO_NONE, none, 0);
		mtod(m, struct ip6_hdr *)->ip6_dst = g;
		feed(m);
		const uint64_t d = ip6_stat_get(IP6_STAT_DELIVERED) - delivered;
		const uint64_t n = ip6_stat_get(IP6_STAT_NOTMEMBER) - notmember;
		return d == 1 && n == 0 ? 1 : d == 0 && n == 1 ? 0 : -1;
	};
	// An address added to lo0 joins both all-nodes groups (the test's
	// second domain attachment left lo0's first two without groups).
	struct in6_addr doc = {{{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x66}}};
	KT_ASSERT(in6_addr_add(lo0ifp, &doc, 64, 0) == 0);
	const struct in6_addr *allnodes[] = {&in6addr_linklocal_allnodes,
	    &in6addr_intfacelocal_allnodes};
	for (const struct in6_addr *a : allnodes) {
		struct in6_addr g = *a;
		KT_ASSERT(in6_setscope(&g, lo0ifp, nullptr) == 0);
		struct in6_multi *m = in6_lookup_multi(&g, lo0ifp);
		KT_ASSERT(m != nullptr);
		KT_EXPECT_EQ(taken(*a), 1);
		// Out of the list (renamed for a moment), the group is dropped.
		m->in6m_addr.s6_addr[15] = 0x7f;
		KT_EXPECT_EQ(taken(*a), 0);
		m->in6m_addr.s6_addr[15] = 1;
	}
	// Any other group: taken only while joined.
	struct in6_addr other = in6addr_linklocal_allnodes;
	other.s6_addr[14] = 0x42;
	other.s6_addr[15] = 0x42;
	KT_EXPECT_EQ(taken(other), 0);
	struct in6_addr g = other;
	KT_ASSERT(in6_setscope(&g, lo0ifp, nullptr) == 0);
	int error = 0;
	struct in6_multi *m = in6_addmulti(&g, lo0ifp, &error);
	KT_ASSERT(m != nullptr);
	KT_EXPECT_EQ(taken(other), 1);
	in6_delmulti(m);
	KT_EXPECT_EQ(taken(other), 0);
	drain();
}

namespace {

alignas(8) char input_msgbuf[MSGBUF_HDRSIZE + 512];

} // namespace

KTEST(ip6_input, unready_addresses_drop_silently_and_log_only_when_debugging)
{
	boot();
	drain();
	struct in6_addr a = {{{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x77}}};
	KT_ASSERT(in6_addr_add(lo0ifp, &a, 64, 0) == 0);
	struct in6_ifaddr *ia = in6_ifawithaddr(&a);
	KT_ASSERT(ia != nullptr);
	const uint32_t flags0 = ia->ia6_flags;
	const struct {
		uint32_t flags;
		int debug;
		bool delivered, logged;
	} cases[] = {
	    {0, 1, true, false},
	    {IN6A_TENTATIVE, 0, false, false},
	    {IN6A_TENTATIVE, 1, false, true},
	    {IN6A_DUPLICATED, 1, false, true},
	};
	const int debug0 = nd6_debug;
	uint8_t none[8] = {};
	for (const auto &c : cases) {
		initmsgbuf(input_msgbuf, sizeof(input_msgbuf));
		ia->ia6_flags = (flags0 & ~(IN6A_TENTATIVE | IN6A_DUPLICATED)) | c.flags;
		nd6_debug = c.debug;
		const uint64_t delivered = ip6_stat_get(IP6_STAT_DELIVERED);
		struct mbuf *m = pkt(IPPROTO_NONE, none, 0);
		mtod(m, struct ip6_hdr *)->ip6_dst = a;
		feed(m);
		KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_DELIVERED) - delivered, c.delivered ? 1u : 0u);
		KT_EXPECT_EQ(tsup_msgbuf_has("ip6_input: packet to an unready address ::1->2001:db8::77\n"),
		    c.logged);
		KT_EXPECT_EQ(next_error().type, -1);
	}
	nd6_debug = debug0;
	ia->ia6_flags = flags0;
	drain();
}

KTEST(ip6_input, unknown_option_types_by_their_top_bits_and_destination)
{
	boot();
	drain();
	struct in6_addr doc = {{{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x66}}};
	(void)in6_addr_add(lo0ifp, &doc, 64, 0);
	// Hop-by-Hop and Destination Options share the option walk: the
	// pointer is the unknown option's type byte, 42.
	const struct {
		uint8_t hdr, type;
		bool group, linkmcast;
		int err_code; // -1: no error, dropped; -2: delivered
	} cases[] = {
	    {IPPROTO_DSTOPTS, 0x07, false, false, -2},
	    {IPPROTO_HOPOPTS, 0x07, true, false, -2},
	    {IPPROTO_DSTOPTS, 0x47, false, false, -1},
	    {IPPROTO_HOPOPTS, 0x87, true, false, 2},
	    {IPPROTO_DSTOPTS, 0x87, false, false, 2},
	    {IPPROTO_DSTOPTS, 0xc7, false, false, 2},
	    {IPPROTO_HOPOPTS, 0xc7, false, false, 2},
	    {IPPROTO_DSTOPTS, 0xc7, true, false, -1},
	    {IPPROTO_HOPOPTS, 0xc7, true, false, -1},
	    {IPPROTO_DSTOPTS, 0xc7, false, true, -1},
	};
	for (const auto &c : cases) {
		uint8_t u[8] = {IPPROTO_NONE, 0, c.type, 4, 0, 0, 0, 0};
		struct mbuf *m = pkt(c.hdr, u, sizeof(u));
		if (c.group)
			mtod(m, struct ip6_hdr *)->ip6_dst = in6addr_linklocal_allnodes;
		if (c.linkmcast)
			m->m_flags |= M_MCAST;
		const uint64_t delivered = ip6_stat_get(IP6_STAT_DELIVERED);
		const uint64_t bad = ip6_stat_get(IP6_STAT_BADOPTIONS);
		feed(m);
		const icmp_seen e = next_error();
		if (c.err_code >= 0) {
			KT_EXPECT_EQ(e.type, ICMP6_PARAM_PROB);
			KT_EXPECT_EQ(e.code, c.err_code);
			KT_EXPECT_EQ(e.pptr, 42u);
		} else
			KT_EXPECT_EQ(e.type, -1);
		// Bits 10 and 11 count a bad option; 00 and 01 do not.
		KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_BADOPTIONS) - bad, (c.type & 0x80) ? 1u : 0u);
		// Delivered counts once the header walk starts; the hop-by-hop
		// header is checked before it.
		if (c.err_code == -2)
			KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_DELIVERED) - delivered, 1u);
	}
	drain();
}

KTEST(ip6_input, received_control_data_types_and_sizes)
{
	boot();
	struct socket so;
	memset(&so, 0, sizeof(so));
	struct in6pcb p;
	memset(&p, 0, sizeof(p));
	p.in6p_socket = &so;
	uint8_t none[8] = {};
	struct mbuf *m = pkt(IPPROTO_NONE, none, 0);
	const struct {
		int sopts;
		uint32_t flags;
		int level, type;
		uint32_t len;
	} cases[] = {
	    {SO_TIMESTAMP, 0, SOL_SOCKET, SCM_TIMESTAMP, 12},
	    {SO_OTIMESTAMP, 0, SOL_SOCKET, SCM_OTIMESTAMP, 8},
	    {0, IN6P_PKTINFO, IPPROTO_IPV6, 46, 20},
	    {0, IN6P_PKTINFO | IN6P_RFC2292, IPPROTO_IPV6, 19, 20},
	    {0, IN6P_HOPLIMIT, IPPROTO_IPV6, 47, 4},
	    {0, IN6P_HOPLIMIT | IN6P_RFC2292, IPPROTO_IPV6, 20, 4},
	    {0, IN6P_TCLASS, IPPROTO_IPV6, 61, 4},
	};
	for (const auto &c : cases) {
		so.so_options = (short)c.sopts;
		p.in6p_flags = c.flags;
		struct mbuf *ctl = nullptr;
		ip6_savecontrol(&p, &ctl, mtod(m, struct ip6_hdr *), m);
		KT_ASSERT(ctl != nullptr);
		KT_EXPECT(ctl->m_next == nullptr);
		const struct cmsghdr *cm = mtod(ctl, const struct cmsghdr *);
		KT_EXPECT_EQ(cm->cmsg_level, c.level);
		KT_EXPECT_EQ(cm->cmsg_type, c.type);
		KT_EXPECT_EQ(cm->cmsg_len, (uint32_t)sizeof(struct cmsghdr) + c.len);
		m_freem(ctl);
	}
	m_freem(m);
}

KTEST(ip6_input, port_range_nodes_keep_each_bound_on_its_side)
{
	boot();
	struct family {
		int mib[3];
		int nodes[4];
		int *vars[4];
	};
	const family fams[] = {
	    {{4, 24, 41}, {28, 29, 30, 31},
		{&ip6_anonportmin, &ip6_anonportmax, &ip6_lowportmin, &ip6_lowportmax}},
	};
	// Applied in order: node (0 anonymous minimum .. 3 reserved maximum),
	// the value written, the error.
	const struct {
		int node, v, error;
	} cases[] = {
	    {0, 1023, EINVAL}, {0, -1, EINVAL}, {0, 70000, EINVAL}, {0, 65535, EINVAL},
	    {0, 1024, 0}, {1, 1024, EINVAL}, {1, 1023, EINVAL}, {1, 60000, 0}, {0, 60000, EINVAL},
	    {2, 599, EINVAL}, {2, 1023, EINVAL}, {2, 700, 0}, {3, 1024, EINVAL}, {3, 700, EINVAL},
	    {3, 900, 0}, {2, 900, EINVAL}, {2, 899, 0},
	};
	for (const family &f : fams) {
		int saved[4];
		for (int i = 0; i < 4; i++)
			saved[i] = *f.vars[i];
		for (const auto &c : cases) {
			const int before = *f.vars[c.node];
			int mib[4] = {f.mib[0], f.mib[1], f.mib[2], f.nodes[c.node]};
			int v = c.v, old = -1;
			size_t oldlen = sizeof(old);
			sysctl_lock(true);
			const int error = sysctl_dispatch(mib, 4, &old, &oldlen, &v, sizeof(v), mib,
			    nullptr, nullptr);
			sysctl_unlock();
			KT_EXPECT_EQ(error, c.error);
			KT_EXPECT_EQ(old, before);
			KT_EXPECT_EQ(*f.vars[c.node], c.error == 0 ? c.v : before);
		}
		for (int i = 0; i < 4; i++)
			*f.vars[i] = saved[i];
	}
}

extern struct pfil_head inet6_pfil_hook;

namespace {

int
send6(struct mbuf *m, struct ip6_packet_opts *opt = nullptr)
{
	mutex_enter(softnet_lock);
	const int error = ip6_output(m, opt, nullptr, 0, nullptr, nullptr, nullptr);
	mutex_exit(softnet_lock);
	return error;
}

int
refuse_out(void *, struct mbuf **mp, struct ifnet *, int)
{
	m_freem(*mp);
	*mp = nullptr;
	return EPERM;
}

} // namespace

KTEST(ip6_output, loopback_checksums_follow_their_transport_tunable)
{
	boot();
	drain();
	extern int udp_do_loopback_cksum, tcp_do_loopback_cksum;
	const int udp0 = udp_do_loopback_cksum, tcp0 = tcp_do_loopback_cksum;
	const struct {
		uint8_t nxt;
		uint32_t flag;
		int field, len, udp, tcp;
		bool computed;
	} cases[] = {
	    {IPPROTO_UDP, M_CSUM_UDPv6, 6, 12, 0, 1, false},
	    {IPPROTO_UDP, M_CSUM_UDPv6, 6, 12, 1, 0, true},
	    {IPPROTO_TCP, M_CSUM_TCPv6, 16, 24, 1, 0, false},
	    {IPPROTO_TCP, M_CSUM_TCPv6, 16, 24, 0, 1, true},
	};
	for (const auto &c : cases) {
		udp_do_loopback_cksum = c.udp;
		tcp_do_loopback_cksum = c.tcp;
		uint8_t pl[24];
		for (int i = 0; i < c.len; i++)
			pl[i] = (uint8_t)(i * 7 + 1);
		pl[c.field] = 0x12;
		pl[c.field + 1] = 0x34;
		if (c.nxt == IPPROTO_UDP) {
			pl[4] = 0;
			pl[5] = (uint8_t)c.len;
		} else
			pl[12] = 5 << 4;
		struct mbuf *m = pkt(c.nxt, pl, c.len);
		m->m_pkthdr.csum_flags = c.flag;
		m->m_pkthdr.csum_data = (uint32_t)c.field;
		KT_EXPECT_EQ(send6(m), 0);
		struct mbuf *o = IF_DEQUEUE(&looped);
		KT_ASSERT(o != nullptr);
		uint8_t f[2];
		m_copydata(o, 40 + c.field, 2, f);
		if (c.computed) {
			KT_EXPECT_EQ(o->m_pkthdr.csum_flags & c.flag, 0u);
			KT_EXPECT_EQ(in6_cksum(o, c.nxt, 40, (uint32_t)c.len), 0);
		} else {
			KT_EXPECT_EQ(o->m_pkthdr.csum_flags & c.flag, c.flag);
			KT_EXPECT_EQ(f[0] << 8 | f[1], 0x1234);
		}
		m_freem(o);
	}
	udp_do_loopback_cksum = udp0;
	tcp_do_loopback_cksum = tcp0;
	drain();
}

KTEST(ip6_output, an_output_filter_error_is_the_callers)
{
	boot();
	drain();
	KT_ASSERT(pfil_add_hook(refuse_out, nullptr, PFIL_OUT, &inet6_pfil_hook) == 0);
	uint8_t none[8] = {};
	KT_EXPECT_EQ(send6(pkt(IPPROTO_NONE, none, sizeof(none))), EPERM);
	KT_EXPECT(IF_DEQUEUE(&looped) == nullptr);
	KT_ASSERT(pfil_remove_hook(refuse_out, nullptr, PFIL_OUT, &inet6_pfil_hook) == 0);
	KT_EXPECT_EQ(send6(pkt(IPPROTO_NONE, none, sizeof(none))), 0);
	drain();
}

KTEST(ip6_output, fragments_carry_long_unfragmentable_headers)
{
	boot();
	drain();
	// Hop-by-Hop headers of 8 up to 1,024 bytes (PadN options), 1,900
	// bytes of data, minimum MTU: every fragment carries the header.
	const int hbhlens[] = {8, 144, 512, 1024};
	static uint8_t hbh[1024];
	for (const int hl : hbhlens) {
		memset(hbh, 0, sizeof(hbh));
		hbh[0] = 0;
		hbh[1] = (uint8_t)(hl / 8 - 1);
		for (int at = 2; at < hl;) {
			const int n = hl - at > 257 ? 257 : hl - at;
			hbh[at] = IP6OPT_PADN;
			hbh[at + 1] = (uint8_t)(n - 2);
			at += n;
		}
		struct ip6_packet_opts opt;
		memset(&opt, 0, sizeof(opt));
		opt.ip6po_hlim = -1;
		opt.ip6po_tclass = -1;
		opt.ip6po_minmtu = 1;
		opt.ip6po_hbh = (struct ip6_ext *)hbh;
		static uint8_t data[1900];
		for (int i = 0; i < (int)sizeof(data); i++)
			data[i] = (uint8_t)i;
		KT_EXPECT_EQ(send6(pkt(IPPROTO_NONE, data, sizeof(data)), &opt), 0);
		const int per = (1280 - 40 - hl - 8) & ~7;
		int n = 0, got = 0;
		struct mbuf *o;
		struct ifqueue frags = {nullptr, nullptr, 0, 100, 0};
		while ((o = IF_DEQUEUE(&looped)) != nullptr) {
			uint8_t h[48 + 1024];
			KT_ASSERT(o->m_pkthdr.len <= 1280);
			m_copydata(o, 0, 40 + hl + 8, h);
			KT_EXPECT_EQ(h[6], 0);
			KT_EXPECT_EQ(h[40], IPPROTO_FRAGMENT);
			KT_EXPECT_EQ(h[41], (uint8_t)(hl / 8 - 1));
			const int foff = (h[40 + hl + 2] << 8 | h[40 + hl + 3]) & ~7;
			KT_EXPECT_EQ(foff, n * per);
			const int flen = o->m_pkthdr.len - 40 - hl - 8;
			uint8_t b;
			m_copydata(o, 40 + hl + 8 + flen - 1, 1, &b);
			KT_EXPECT_EQ(b, (uint8_t)(foff + flen - 1));
			got += flen;
			n++;
			IF_ENQUEUE(&frags, o);
		}
		KT_EXPECT_EQ(got, 1900);
		KT_EXPECT_EQ(n, (1900 + per - 1) / per);
		// Looped back, they come together again.
		const uint64_t reass = ip6_stat_get(IP6_STAT_REASSEMBLED);
		while ((o = IF_DEQUEUE(&frags)) != nullptr) {
			o->m_pkthdr.rcvif = lo0ifp;
			feed(o);
		}
		KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_REASSEMBLED) - reass, 1u);
	}
}

KTEST(ip6_output, long_option_headers_survive_the_loopback_round_trip)
{
	boot();
	drain();
	// Each header is PadN-filled; the upper layer, 200, has no receiver,
	// so the packet's arrival shows as an unrecognised-next-header error
	// pointing at the header's own next-header byte (offset 40).
	const struct {
		bool hop; // else a Destination Options header
		int len;
	} cases[] = {{true, 512}, {true, 2048}, {false, 8}, {false, 256}, {false, 2048}};
	static uint8_t h[2048];
	for (const auto &c : cases) {
		memset(h, 0, sizeof(h));
		h[1] = (uint8_t)(c.len / 8 - 1);
		for (int at = 2; at < c.len;) {
			const int n = c.len - at > 257 ? 257 : c.len - at;
			if (n == 1) {
				h[at++] = IP6OPT_PAD1;
				continue;
			}
			h[at] = IP6OPT_PADN;
			h[at + 1] = (uint8_t)(n - 2);
			at += n;
		}
		struct ip6_packet_opts opt;
		memset(&opt, 0, sizeof(opt));
		opt.ip6po_hlim = -1;
		opt.ip6po_tclass = -1;
		if (c.hop)
			opt.ip6po_hbh = (struct ip6_ext *)h;
		else
			opt.ip6po_dest2 = (struct ip6_ext *)h;
		uint8_t pl[16] = {};
		KT_EXPECT_EQ(send6(pkt(200, pl, sizeof(pl)), &opt), 0);
		struct mbuf *o = IF_DEQUEUE(&looped);
		KT_ASSERT(o != nullptr);
		KT_EXPECT_EQ(o->m_pkthdr.len, 40 + c.len + 16);
		o->m_pkthdr.rcvif = lo0ifp;
		feed(o);
		const icmp_seen e = next_error();
		KT_EXPECT_EQ(e.type, ICMP6_PARAM_PROB);
		KT_EXPECT_EQ(e.code, ICMP6_PARAMPROB_NEXTHEADER);
		KT_EXPECT_EQ(e.pptr, 40u);
	}
	drain();
}

KTEST(ip6_id, a_cycle_never_repeats_and_ends_within_its_count)
{
	boot();
	// Labels: a fresh cycle (after 180 s) holds at most 200,000 steps of
	// one to four values each, all distinct, then the top bit flips.
	time_uptime = time_uptime + 181;
	static uint8_t seen[1u << 16];
	memset(seen, 0, sizeof(seen));
	const uint32_t first = ip6_randomflowlabel();
	const uint32_t msb = first & (1u << 19);
	seen[(first & 0x7ffff) >> 3] |= (uint8_t)(1u << (first & 7));
	int calls = 1, repeats = 0;
	uint32_t v;
	while (((v = ip6_randomflowlabel()) & (1u << 19)) == msb && calls < 300000) {
		const uint32_t low = v & 0x7ffff;
		if (seen[low >> 3] & (1u << (low & 7)))
			repeats++;
		seen[low >> 3] |= (uint8_t)(1u << (low & 7));
		calls++;
	}
	KT_EXPECT_EQ(repeats, 0);
	KT_EXPECT(calls >= 200000 / 4 && calls <= 200000);
	// Identifiers: 100,000 in one cycle, none repeated (sorted check).
	time_uptime = time_uptime + 181;
	constexpr int N = 100000;
	static uint32_t ids[N];
	for (int i = 0; i < N; i++)
		ids[i] = ip6_randomid();
	for (int i = 1; i < N; i++)
		KT_ASSERT((ids[i] >> 31) == (ids[0] >> 31));
	// Shell sort keeps the test free of library sorting.
	for (int gap = N / 2; gap > 0; gap /= 2)
		for (int i = gap; i < N; i++)
			for (int j = i; j >= gap && ids[j - gap] > ids[j]; j -= gap) {
				const uint32_t t = ids[j];
				ids[j] = ids[j - gap];
				ids[j - gap] = t;
			}
	int dup = 0;
	for (int i = 1; i < N; i++)
		dup += ids[i] == ids[i - 1];
	KT_EXPECT_EQ(dup, 0);
}

KTEST(ip6_sockopt, ancillary_routing_headers_and_dont_fragment)
{
	boot();
	const struct {
		int type;
		uint8_t b[24];
		int len, uproto, error;
		bool dontfrag;
	} cases[] = {
	    {IPV6_RTHDR, {IPPROTO_NONE, 4, 0, 2}, 40, IPPROTO_UDP, 0, false},
	    {IPV6_RTHDR, {IPPROTO_NONE, 4, 0, 1}, 40, IPPROTO_UDP, EINVAL, false},
	    {IPV6_RTHDR, {IPPROTO_NONE, 2, 0, 1}, 24, IPPROTO_UDP, 0, false},
	    {IPV6_RTHDR, {IPPROTO_NONE, 0, 0, 0}, 8, IPPROTO_UDP, EINVAL, false},
	    {IPV6_RTHDR, {IPPROTO_NONE, 2, 2, 1}, 24, IPPROTO_UDP, EINVAL, false},
	    {IPV6_RTHDR, {IPPROTO_NONE, 3, 0, 1}, 32, IPPROTO_UDP, EINVAL, false},
	    {IPV6_DONTFRAG, {1}, 4, IPPROTO_UDP, 0, true},
	    {IPV6_DONTFRAG, {1}, 4, IPPROTO_TCP, 0, false},
	    {IPV6_DONTFRAG, {0}, 4, IPPROTO_UDP, 0, false},
	    {IPV6_DONTFRAG, {1}, 3, IPPROTO_UDP, EINVAL, false},
	    {IPV6_DONTFRAG, {1}, 5, IPPROTO_UDP, EINVAL, false},
	};
	for (const auto &c : cases) {
		struct mbuf *ctl = m_get(M_WAIT, MT_CONTROL);
		struct cmsghdr *cm = mtod(ctl, struct cmsghdr *);
		cm->cmsg_len = (uint32_t)(sizeof(*cm) + (size_t)c.len);
		cm->cmsg_level = IPPROTO_IPV6;
		cm->cmsg_type = c.type;
		memset(cm + 1, 0, (size_t)c.len);
		memcpy(cm + 1, c.b, (size_t)c.len < sizeof(c.b) ? (size_t)c.len : sizeof(c.b));
		ctl->m_len = (int)CMSG_ALIGN(cm->cmsg_len);
		struct ip6_packet_opts opt;
		KT_EXPECT_EQ(ip6_setpktopts(ctl, &opt, nullptr, nullptr, c.uproto), c.error);
		KT_EXPECT_EQ((opt.ip6po_flags & IP6PO_DONTFRAG) != 0, c.dontfrag);
		KT_EXPECT_EQ(opt.ip6po_rthdr != nullptr, c.type == IPV6_RTHDR && c.error == 0);
		ip6_clearpktopts(&opt, -1);
		KT_EXPECT(opt.ip6po_rthdr == nullptr);
		m_free(ctl);
	}
}

// Each ancillary option's argument at one below, at and one past its
// bounds: the error it draws, and what it leaves in the packet's options.
KTEST(ip6_sockopt, ancillary_option_bounds_and_what_each_leaves)
{
	boot();
	enum field { NONE, HLIM, TCLASS, MINMTU, NEXTHOP, HBH, DEST1, DEST2, PKTINFO };
	struct sockaddr_in6 nh = {};
	nh.sin6_len = sizeof(nh);
	nh.sin6_family = AF_INET6;
	nh.sin6_addr.s6_addr[15] = 1;
	struct sockaddr_in6 nh_mcast = nh;
	nh_mcast.sin6_addr.s6_addr[0] = 0xff;
	nh_mcast.sin6_addr.s6_addr[1] = 0x0e;
	struct sockaddr_in6 nh_v4 = nh;
	nh_v4.sin6_family = AF_INET;
	struct sockaddr_in6 nh_short = nh;
	nh_short.sin6_len = sizeof(nh) - 1;
	struct sockaddr_in6 nh_any = nh;
	nh_any.sin6_addr.s6_addr[15] = 0;
	struct arg6 {
		uint8_t b[32];
	};
	auto i32 = [](int v) {
		arg6 r = {};
		memcpy(r.b, &v, sizeof(v));
		return r;
	};
	auto sa = [](const struct sockaddr_in6 &s) {
		arg6 r = {};
		memcpy(r.b, &s, sizeof(s));
		return r;
	};
	auto ext = [](uint8_t units) {
		arg6 r = {};
		r.b[0] = IPPROTO_NONE;
		r.b[1] = units;
		return r;
	};
	const struct {
		int type;
		arg6 arg;
		int len, error;
		field f;
		int value;
	} cases[] = {
	    {IPV6_HOPLIMIT, i32(-2), 4, EINVAL, HLIM, -1},
	    {IPV6_HOPLIMIT, i32(-1), 4, 0, HLIM, -1},
	    {IPV6_HOPLIMIT, i32(0), 4, 0, HLIM, 0},
	    {IPV6_HOPLIMIT, i32(255), 4, 0, HLIM, 255},
	    {IPV6_HOPLIMIT, i32(256), 4, EINVAL, HLIM, -1},
	    {IPV6_HOPLIMIT, i32(7), 3, EINVAL, HLIM, -1},
	    {IPV6_HOPLIMIT, i32(7), 5, EINVAL, HLIM, -1},
	    {IPV6_TCLASS, i32(-2), 4, EINVAL, TCLASS, -1},
	    {IPV6_TCLASS, i32(-1), 4, 0, TCLASS, -1},
	    {IPV6_TCLASS, i32(255), 4, 0, TCLASS, 255},
	    {IPV6_TCLASS, i32(256), 4, EINVAL, TCLASS, -1},
	    {IPV6_TCLASS, i32(9), 3, EINVAL, TCLASS, -1},
	    {IPV6_OTCLASS, i32(0x2e), 1, 0, TCLASS, 0x2e},
	    {IPV6_OTCLASS, i32(0x2e), 0, EINVAL, TCLASS, -1},
	    {IPV6_OTCLASS, i32(0x2e), 2, EINVAL, TCLASS, -1},
	    {IPV6_USE_MIN_MTU, i32(-2), 4, EINVAL, MINMTU, -1},
	    {IPV6_USE_MIN_MTU, i32(-1), 4, 0, MINMTU, -1},
	    {IPV6_USE_MIN_MTU, i32(0), 4, 0, MINMTU, 0},
	    {IPV6_USE_MIN_MTU, i32(1), 4, 0, MINMTU, 1},
	    {IPV6_USE_MIN_MTU, i32(2), 4, EINVAL, MINMTU, -1},
	    {IPV6_USE_MIN_MTU, i32(1), 3, EINVAL, MINMTU, -1},
	    {IPV6_NEXTHOP, sa(nh), (int)sizeof(nh), 0, NEXTHOP, 1},
	    {IPV6_NEXTHOP, sa(nh), 0, 0, NEXTHOP, 0},
	    {IPV6_NEXTHOP, sa(nh), (int)sizeof(struct sockaddr) - 1, EINVAL, NEXTHOP, 0},
	    {IPV6_NEXTHOP, sa(nh), (int)sizeof(nh) - 1, EINVAL, NEXTHOP, 0},
	    {IPV6_NEXTHOP, sa(nh_short), (int)sizeof(nh), EINVAL, NEXTHOP, 0},
	    {IPV6_NEXTHOP, sa(nh_v4), (int)sizeof(nh), EAFNOSUPPORT, NEXTHOP, 0},
	    {IPV6_NEXTHOP, sa(nh_mcast), (int)sizeof(nh), EINVAL, NEXTHOP, 0},
	    {IPV6_NEXTHOP, sa(nh_any), (int)sizeof(nh), EINVAL, NEXTHOP, 0},
	    {IPV6_2292NEXTHOP, sa(nh), (int)sizeof(nh), 0, NEXTHOP, 1},
	    {IPV6_HOPOPTS, ext(0), 8, 0, HBH, 1},
	    {IPV6_HOPOPTS, ext(1), 16, 0, HBH, 1},
	    {IPV6_HOPOPTS, ext(2), 24, 0, HBH, 1},
	    {IPV6_HOPOPTS, ext(1), 8, EINVAL, HBH, 0},
	    {IPV6_HOPOPTS, ext(0), 16, EINVAL, HBH, 0},
	    {IPV6_HOPOPTS, ext(0), 7, EINVAL, HBH, 0},
	    {IPV6_HOPOPTS, ext(0), 1, EINVAL, HBH, 0},
	    {IPV6_HOPOPTS, ext(0), 0, 0, HBH, 0},
	    {IPV6_2292HOPOPTS, ext(0), 8, 0, HBH, 1},
	    {IPV6_DSTOPTS, ext(0), 8, 0, DEST2, 1},
	    {IPV6_DSTOPTS, ext(0), 9, EINVAL, DEST2, 0},
	    {IPV6_RTHDRDSTOPTS, ext(1), 16, 0, DEST1, 1},
	    {IPV6_RTHDRDSTOPTS, ext(1), 15, EINVAL, DEST1, 0},
	    {IPV6_2292DSTOPTS, ext(0), 8, 0, DEST1, 1},
	    {IPV6_PKTINFO, {}, (int)sizeof(struct in6_pktinfo), 0, PKTINFO, 1},
	    {IPV6_PKTINFO, {}, (int)sizeof(struct in6_pktinfo) - 1, EINVAL, PKTINFO, 0},
	    {IPV6_PKTINFO, {}, (int)sizeof(struct in6_pktinfo) + 1, EINVAL, PKTINFO, 0},
	    {IPV6_RECVPKTINFO, i32(1), 4, ENOPROTOOPT, NONE, 0},
	};
	for (const auto &c : cases) {
		struct mbuf *ctl = m_get(M_WAIT, MT_CONTROL);
		struct cmsghdr *cm = mtod(ctl, struct cmsghdr *);
		cm->cmsg_len = (uint32_t)(sizeof(*cm) + (size_t)c.len);
		cm->cmsg_level = IPPROTO_IPV6;
		cm->cmsg_type = c.type;
		memset(cm + 1, 0, (size_t)c.len);
		memcpy(cm + 1, c.arg.b, (size_t)c.len < sizeof(c.arg.b) ? (size_t)c.len : sizeof(c.arg.b));
		ctl->m_len = (int)CMSG_ALIGN(cm->cmsg_len);
		struct ip6_packet_opts opt;
		KT_EXPECT_EQ(ip6_setpktopts(ctl, &opt, nullptr, nullptr, IPPROTO_UDP), c.error);
		int got = 0;
		switch (c.f) {
		case NONE: break;
		case HLIM: got = opt.ip6po_hlim; break;
		case TCLASS: got = opt.ip6po_tclass; break;
		case MINMTU: got = opt.ip6po_minmtu; break;
		case NEXTHOP: got = opt.ip6po_nexthop != nullptr; break;
		case HBH: got = opt.ip6po_hbh != nullptr; break;
		case DEST1: got = opt.ip6po_dest1 != nullptr; break;
		case DEST2: got = opt.ip6po_dest2 != nullptr; break;
		case PKTINFO: got = opt.ip6po_pktinfo != nullptr; break;
		}
		KT_EXPECT_EQ(got, c.value);
		if (c.f == NEXTHOP && got)
			KT_EXPECT_EQ(memcmp(opt.ip6po_nexthop, &nh, sizeof(nh)), 0);
		if (c.f == HBH && got)
			KT_EXPECT_EQ(opt.ip6po_hbh->ip6e_len, c.arg.b[1]);
		ip6_clearpktopts(&opt, -1);
		m_free(ctl);
	}
}

// The header chain exactly at the nesting limit is read to its end (an
// unknown last header draws its error, pointing at the previous header's
// next-header byte); one header more is dropped and counted, silently.
KTEST(ip6_input, a_chain_exactly_at_the_nesting_limit_and_one_past)
{
	boot();
	drain();
	const int limit = ip6_hdrnestlimit;
	// Destination Options headers, then protocol 200: each header and the
	// last protocol count one against the limit.
	for (int n = limit - 2; n <= limit; n++) {
		uint8_t b[64 * 8];
		for (int i = 0; i < n; i++) {
			b[8 * i] = i == n - 1 ? 200 : IPPROTO_DSTOPTS;
			b[8 * i + 1] = 0;
			b[8 * i + 2] = IP6OPT_PADN;
			b[8 * i + 3] = 4;
			memset(b + 8 * i + 4, 0, 4);
		}
		memset(b + 8 * n, 0, 8);
		const uint64_t many = ip6_stat_get(IP6_STAT_TOOMANYHDR);
		feed(pkt(IPPROTO_DSTOPTS, b, 8 * n + 8));
		const bool over = n + 1 > limit;
		KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_TOOMANYHDR) - many, over ? 1u : 0u);
		const icmp_seen e = next_error();
		KT_EXPECT_EQ(e.type, over ? -1 : ICMP6_PARAM_PROB);
		if (!over) {
			KT_EXPECT_EQ(e.code, ICMP6_PARAMPROB_NEXTHEADER);
			KT_EXPECT_EQ(e.pptr, (uint32_t)(40 + 8 * (n - 1)));
		}
	}
	drain();
}

// The payload length against the bytes that came: one more is dropped as
// too short; bytes beyond it are cut off before the headers are read, so a
// header that the length cuts short is dropped as too short too and one it
// covers is read.
KTEST(ip6_input, payload_length_one_past_exact_and_short_of_the_bytes)
{
	boot();
	drain();
	// A Destination Options header, then 8 bytes of protocol 200.
	const uint8_t b[16] = {200, 0, IP6OPT_PADN, 4, 0, 0, 0, 0};
	static const struct {
		int plen;
		bool tooshort;
		bool error;	// protocol 200 reached and refused
	} cases[] = {
		{17, true, false}, {16, false, true}, {8, false, true}, {7, true, false}, {1, true, false},
	};
	for (const auto &k : cases) {
		const bool failed = ktest_failed();
		const uint64_t ts = ip6_stat_get(IP6_STAT_TOOSHORT);
		feed(pkt(IPPROTO_DSTOPTS, b, sizeof(b), k.plen));
		KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_TOOSHORT) - ts, k.tooshort ? 1u : 0u);
		const icmp_seen e = next_error();
		KT_EXPECT_EQ(e.type, k.error ? ICMP6_PARAM_PROB : -1);
		if (k.error)
			KT_EXPECT_EQ(e.pptr, 40u);
		if (!failed && ktest_failed())
			ktest_fail_values(__FILE__, __LINE__, "payload length", k.plen, 0);
		drain();
	}
}

// Fragment header bounds: a non-final fragment whose data is not a
// multiple of eight draws a pointer at the payload length; a fragment
// ending exactly at the largest packet is queued, one byte further draws
// a pointer at its offset field.
KTEST(ip6_input, fragment_lengths_and_offsets_at_their_bounds)
{
	boot();
	drain();
	static const struct {
		const char *what;
		int off, len;
		bool more;
		int pptr;	// -1: queued, no error
	} cases[] = {
		{"sixteen bytes, more to come", 0, 16, true, -1},
		{"fifteen bytes, more to come", 0, 15, true, 4},
		{"nine bytes, more to come", 8, 9, true, 4},
		{"ends at the largest packet", 65528, 7, false, -1},
		{"one byte past the largest packet", 65528, 8, false, 42},
		{"the largest offset, more to come", 65528, 8, true, 42},
	};
	uint32_t id = 0x5000;
	for (const auto &k : cases) {
		const bool failed = ktest_failed();
		const uint64_t frags = ip6_stat_get(IP6_STAT_FRAGMENTS);
		feed(frag(id++, k.off, k.more, k.len, 0x33));
		const icmp_seen e = next_error();
		KT_EXPECT_EQ(e.type, k.pptr < 0 ? -1 : ICMP6_PARAM_PROB);
		if (k.pptr >= 0) {
			KT_EXPECT_EQ(e.code, ICMP6_PARAMPROB_HEADER);
			KT_EXPECT_EQ(e.pptr, (uint32_t)k.pptr);
		}
		// Counted as a fragment once its length checks passed.
		KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_FRAGMENTS) - frags, k.pptr == 4 ? 0u : 1u);
		if (!failed && ktest_failed())
			ktest_fail(__FILE__, __LINE__, k.what);
	}
	for (int i = 0; i < 120; i++)
		frag6_slowtimo();
	drain();
}

// The tunables keep their numbers under net.inet6.ip6, the numbers
// programs name them by, and the read-only ones refuse a write.
KTEST(ip6_input, tunables_keep_their_numbers)
{
	boot();
	const struct {
		const char *name;
		int num;
		bool rw;
	} nodes[] = {
	    {"forwarding", 1, true},     {"redirect", 2, true},        {"hlim", 3, true},
	    {"stats", 6, false},         {"maxfragpackets", 9, true},  {"accept_rtadv", 12, true},
	    {"keepfaith", 13, true},     {"log_interval", 14, true},   {"hdrnestlimit", 15, true},
	    {"dad_count", 16, true},     {"auto_flowlabel", 17, true}, {"defmcasthlim", 18, true},
	    {"gifhlim", 19, true},       {"pelu_version", 20, false},  {"use_deprecated", 21, true},
	    {"rr_prune", 22, true},      {"v6only", 24, true},         {"anonportmin", 28, true},
	    {"anonportmax", 29, true},   {"lowportmin", 30, true},     {"lowportmax", 31, true},
	    {"use_defaultzone", 39, true}, {"maxfrags", 41, true},     {"rtadv_maxroutes", 43, true},
	    {"rtadv_numroutes", 44, false},
	};
	for (const auto &n : nodes) {
		const int mib[4] = {CTL_NET, AF_INET6, IPPROTO_IPV6, n.num};
		const struct sysctlnode *rnode = nullptr;
		KT_EXPECT_EQ(sysctl_locate(nullptr, mib, 4, &rnode, nullptr), 0);
		KT_ASSERT(rnode != nullptr);
		KT_EXPECT_STREQ(rnode->sysctl_name, n.name);
		if (strcmp(n.name, "stats") != 0 && strcmp(n.name, "pelu_version") != 0)
			KT_EXPECT_EQ((rnode->sysctl_flags & CTLFLAG_READWRITE) == CTLFLAG_READWRITE, n.rw);
	}
	int mib[4] = {CTL_NET, AF_INET6, IPPROTO_IPV6, 44};
	int v = 7;
	sysctl_lock(true);
	KT_EXPECT(sysctl_dispatch(mib, 4, nullptr, nullptr, &v, sizeof(v), mib, nullptr, nullptr) != 0);
	sysctl_unlock();
}

// The header walk's fragment step: any offset bit in either byte makes a
// later fragment, which ends the walk; a first fragment's header may end
// the packet exactly, one byte short it may not.
KTEST(ip6_input, next_header_after_a_fragment_by_offset_and_length)
{
	boot();
	static const struct {
		uint16_t offlg;
		int len;
		int want;
	} cases[] = {
		{0x0000, 8, 48}, {0x0001, 8, 48}, {0x0001, 7, -1}, {0x0008, 8, -1}, {0x0800, 8, -1},
		{0xfff8, 8, -1}, {0x0006, 8, 48},
	};
	for (const auto &k : cases) {
		uint8_t b[8] = {IPPROTO_TCP, 0, (uint8_t)(k.offlg >> 8), (uint8_t)k.offlg, 1, 2, 3, 4};
		struct mbuf *m = pkt(IPPROTO_FRAGMENT, b, k.len);
		int nxt = -1;
		const int r = ip6_nexthdr(m, 40, IPPROTO_FRAGMENT, &nxt);
		KT_EXPECT_EQ(r, k.want);
		if (k.want > 0)
			KT_EXPECT_EQ(nxt, IPPROTO_TCP);
		if (r != k.want)
			ktest_fail_values(__FILE__, __LINE__, "offset and flags", k.offlg, k.len);
		m_freem(m);
	}
}

// A PadN option covers its two header bytes and its length: the walk goes
// on right after it, so a byte inside the padding is never read as an
// option.
KTEST(ip6_input, padding_options_skip_their_whole_length)
{
	boot();
	drain();
	// PadN of one byte whose body is an unknown discard-and-report type,
	// then PadN of one byte.
	const uint8_t d[8] = {IPPROTO_NONE, 0, IP6OPT_PADN, 1, 0x87, IP6OPT_PADN, 1, 0};
	const uint64_t small = ip6_stat_get(IP6_STAT_TOOSMALL);
	const uint64_t bad = ip6_stat_get(IP6_STAT_BADOPTIONS);
	feed(pkt(IPPROTO_DSTOPTS, d, sizeof(d)));
	KT_EXPECT_EQ(next_error().type, -1);
	KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_TOOSMALL), small);
	KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_BADOPTIONS), bad);
	// The same in a Hop-by-Hop header.
	feed(pkt(IPPROTO_HOPOPTS, d, sizeof(d)));
	KT_EXPECT_EQ(next_error().type, -1);
	KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_BADOPTIONS), bad);
	drain();
}

// A last fragment queued while the unfragmentable part was unknown fits
// 65,535 bytes alone; the first fragment then brings eight bytes of
// options ahead of the fragment header, and the queued one, now a byte
// too long, draws a parameter problem at its offset field.
KTEST(ip6_input, a_queued_fragment_the_first_one_proves_too_long_is_refused)
{
	boot();
	drain();
	feed(frag(0x6100, 65520, false, 8, 0x44));
	KT_EXPECT_EQ(next_error().type, -1);
	uint8_t b[8 + 8 + 16];
	memset(b, 0, sizeof(b));
	b[0] = IPPROTO_FRAGMENT;
	b[2] = IP6OPT_PADN;
	b[3] = 4;
	uint8_t *fh = b + 8;
	fh[0] = IPPROTO_NONE;
	fh[3] = 1;	// offset 0, more to come
	const uint32_t nid = htonl(0x6100);
	memcpy(fh + 4, &nid, 4);
	memset(fh + 8, 0x55, 16);
	feed(pkt(IPPROTO_DSTOPTS, b, sizeof(b)));
	const icmp_seen e = next_error();
	KT_EXPECT_EQ(e.type, ICMP6_PARAM_PROB);
	KT_EXPECT_EQ(e.code, ICMP6_PARAMPROB_HEADER);
	KT_EXPECT_EQ(e.pptr, 42u);
	KT_EXPECT_EQ(next_error().type, -1);
	for (int i = 0; i < 120; i++)
		frag6_slowtimo();
	drain();
}

// A reassembly that times out draws time exceeded only for its first
// fragment: a queue of later fragments alone goes silently.
KTEST(ip6_input, a_timed_out_reassembly_reports_only_through_its_first_fragment)
{
	boot();
	drain();
	static const struct { int off; bool report; } cases[] = {{8, false}, {0, true}};
	uint32_t id = 0x6200;
	for (const auto &k : cases) {
		feed(frag(id++, k.off, true, 16, 0x66));
		KT_EXPECT_EQ(next_error().type, -1);
		for (int i = 0; i < 120; i++)
			frag6_slowtimo();
		const icmp_seen e = next_error();
		KT_EXPECT_EQ(e.type, k.report ? ICMP6_TIME_EXCEEDED : -1);
		if (k.report)
			KT_EXPECT_EQ(e.code, ICMP6_TIME_EXCEED_REASSEMBLY);
		KT_EXPECT_EQ(next_error().type, -1);
	}
	drain();
}

// The loopback interface's link-local address is fe80::1 exactly; an
// address is local when it falls in one of our prefixes over every byte.
KTEST(in6_addr, loopback_link_local_and_addresses_local_by_prefix)
{
	boot();
	struct in6_ifaddr *ll = in6ifa_ifpforlinklocal(lo0ifp, 0);
	KT_ASSERT(ll != nullptr);
	struct in6_addr want = {{{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}};
	in6_setscope(&want, lo0ifp, nullptr);
	KT_EXPECT(in6_equal(&ll->ia_addr.sin6_addr, &want));
	const struct in6_addr ours = {{{0x20, 0x01, 0x0d, 0xb8, 0, 0x77, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}};
	mutex_enter(softnet_lock);
	KT_ASSERT_EQ(in6_addr_add(lo0ifp, &ours, 64, 0), 0);
	mutex_exit(softnet_lock);
	static const struct { uint8_t first, sixth, last; int local; } cases[] = {
		{0x20, 0x77, 0x99, 1}, {0x30, 0x77, 0x99, 0}, {0x21, 0x77, 0x99, 0}, {0x20, 0x78, 0x99, 0},
	};
	for (const auto &k : cases) {
		struct in6_addr a = ours;
		a.s6_addr[0] = k.first;
		a.s6_addr[5] = k.sixth;
		a.s6_addr[15] = k.last;
		if (in6_localaddr(&a) != k.local)
			ktest_fail_values(__FILE__, __LINE__, "first byte", k.first, k.local);
	}
	mutex_enter(softnet_lock);
	struct in6_ifaddr *ia = in6_ifawithifp(lo0ifp, &ours);
	if (ia != nullptr)
		in6_purgeaddr(ia);
	mutex_exit(softnet_lock);
}

// ICMPv6's nodes under net.inet6.icmp6 by the numbers programs use: the
// three records and the integer tunables.
KTEST(icmp6, nodes_keep_their_numbers)
{
	boot();
	const struct {
		const char *name;
		int num;
	} nodes[] = {
	    {"stats", 1}, {"rediraccept", 2}, {"redirtimeout", 3}, {"nd6_prune", 6}, {"nd6_delay", 8},
	    {"nd6_umaxtries", 9}, {"nd6_mmaxtries", 10}, {"nd6_useloopback", 11}, {"nodeinfo", 13},
	    {"errppslimit", 14}, {"nd6_maxnudhint", 15}, {"mtudisc_hiwat", 16},
	    {"mtudisc_lowat", 17}, {"nd6_debug", 18}, {"nd6_drlist", 19}, {"nd6_prlist", 20},
	    {"maxqueuelen", 24},
	};
	for (const auto &n : nodes) {
		const int mib[4] = {CTL_NET, AF_INET6, IPPROTO_ICMPV6, n.num};
		const struct sysctlnode *rnode = nullptr;
		const int error = sysctl_locate(nullptr, mib, 4, &rnode, nullptr);
		KT_EXPECT_EQ(error, 0);
		if (error == 0 && rnode != nullptr)
			KT_EXPECT_STREQ(rnode->sysctl_name, n.name);
		else
			ktest_fail_values(__FILE__, __LINE__, n.name, n.num, error);
	}
}

namespace {

// The packets looped back since the last call: their count and the
// length of each (up to room), then none are left.
int
looped_lengths(int *lens, int room)
{
	int n = 0;
	struct mbuf *m;
	while ((m = IF_DEQUEUE(&looped)) != nullptr) {
		if (n < room)
			lens[n] = m->m_pkthdr.len;
		n++;
		m_freem(m);
	}
	return n;
}

} // namespace

// The don't-fragment option sends a packet whole up to the link's MTU (the
// minimum-MTU option notwithstanding) and refuses one byte more with
// EMSGSIZE; without it that packet goes in fragments. A route whose MTU is
// under the minimum makes every packet a fragment, which the option
// refuses; a route above the link's MTU is brought down to it.
KTEST(ip6_output, dont_fragment_at_the_links_mtu_and_a_route_under_the_minimum)
{
	boot();
	drain();
	const u_long mtu0 = lo0ifp->if_mtu;
	lo0ifp->if_mtu = 1500;
	static const struct {
		int len;
		bool dontfrag;
		int minmtu, routemtu;
		int error, packets, first;
	} cases[] = {
		{1460, true, 0, 0, 0, 1, 1500},
		{1461, true, 0, 0, EMSGSIZE, 0, 0},
		{1460, true, 1, 0, 0, 1, 1500},
		{1461, false, 0, 0, 0, 2, 1496},
		{1460, false, 0, 0, 0, 1, 1500},
		{1460, false, 1, 0, 0, 2, 1280},
		{100, true, 0, 1000, EMSGSIZE, 0, 0},
		{100, false, 0, 1000, 0, 1, 148},
		{1460, false, 0, 1279, 0, 2, 1280},
		{1240, false, 0, 1280, 0, 1, 1280},
		{1460, false, 0, 9000, 0, 1, 1500},
	};
	struct sockaddr_in6 lo;
	sockaddr_in6_init(&lo, &in6addr_loopback, 0, 0, 0);
	static uint8_t data[1461];
	for (int i = 0; i < (int)sizeof(data); i++)
		data[i] = (uint8_t)i;
	for (const auto &c : cases) {
		mutex_enter(softnet_lock);
		struct rtentry *rt = rtalloc1((const struct sockaddr *)&lo, 0);
		mutex_exit(softnet_lock);
		KT_ASSERT(rt != nullptr);
		rt->rt_rmx.rmx_mtu = (u_long)c.routemtu;
		struct ip6_packet_opts opt;
		memset(&opt, 0, sizeof(opt));
		opt.ip6po_hlim = -1;
		opt.ip6po_tclass = -1;
		opt.ip6po_minmtu = c.minmtu;
		opt.ip6po_flags = c.dontfrag ? IP6PO_DONTFRAG : 0;
		struct route_cache ro;
		memset(&ro, 0, sizeof(ro));
		KT_EXPECT_EQ(rtcache_setdst(&ro, (const struct sockaddr *)&lo), 0);
		mutex_enter(softnet_lock);
		const int error = ip6_output(pkt(IPPROTO_NONE, data, c.len), &opt, &ro, 0, nullptr,
		    nullptr, nullptr);
		mutex_exit(softnet_lock);
		rtcache_free(&ro);
		KT_EXPECT_EQ(error, c.error);
		int lens[4] = {};
		KT_EXPECT_EQ(looped_lengths(lens, 4), c.packets);
		KT_EXPECT_EQ(lens[0], c.first);
		// A route above the link's MTU is lowered to it; others stay.
		KT_EXPECT_EQ(rt->rt_rmx.rmx_mtu, (u_long)(c.routemtu > 1500 ? 1500 : c.routemtu));
		rt->rt_rmx.rmx_mtu = 0;
		rtfree(rt);
	}
	lo0ifp->if_mtu = mtu0;
	drain();
}

// Fragments that cannot all be had are none sent: each no-wait request of
// the fragmenting in turn fails with ENOBUFS counted as dropped output and
// nothing is kept, and the packet then goes whole in its fragments.
KTEST(ip6_output, fragments_that_cannot_be_had_keep_nothing)
{
	boot();
	drain();
	static uint8_t data[1900];
	struct ip6_packet_opts opt;
	memset(&opt, 0, sizeof(opt));
	opt.ip6po_hlim = -1;
	opt.ip6po_tclass = -1;
	opt.ip6po_minmtu = 1;
	int dropped = 0;
	for (u_int n = 1;; n++) {
		const struct ktest_mem_out before = ktest_mem_out();
		struct mbuf *m = pkt(IPPROTO_NONE, data, sizeof(data));
		const uint64_t odrop = ip6_stat_get(IP6_STAT_ODROPPED),
			       made = ip6_stat_get(IP6_STAT_FRAGMENTED);
		mutex_enter(softnet_lock);
		ktest_allocfail_nth(n);
		const int error = ip6_output(m, &opt, nullptr, 0, nullptr, nullptr, nullptr);
		const u_int failed = ktest_allocfail_off();
		mutex_exit(softnet_lock);
		int lens[4];
		const int sent = looped_lengths(lens, 4);
		KT_EXPECT_MEM_OUT(before);
		if (failed == 0) {
			KT_EXPECT_EQ(error, 0);
			KT_EXPECT_EQ(sent, 2);
			KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_FRAGMENTED) - made, 1u);
			break;
		}
		KT_EXPECT_NE(error, 0);
		if (ip6_stat_get(IP6_STAT_ODROPPED) != odrop) {
			dropped++;
			KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_ODROPPED) - odrop, 1u);
			KT_EXPECT_EQ(error, ENOBUFS);
			KT_EXPECT_EQ(sent, 0);
			KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_FRAGMENTED), made);
		}
		KT_ASSERT(n < 40);
	}
	// Header and data of each of the two fragments.
	KT_EXPECT_GE(dropped, 4);
}

// Hop-by-hop options by kind: padding of one byte and of many, the router
// alert of its own length only, and unknown options by their two top bits
// (skipped, dropped silently, answered, answered unless to a group); a
// header whose last option is cut short is dropped as too small. A packet
// whose options pass meets no receiver for protocol 200, which the error
// pointing at the header's next-header byte shows.
KTEST(ip6_input, hop_by_hop_options_by_kind_and_the_action_of_unknown_ones)
{
	boot();
	drain();
	enum { PASSED, DROPPED, OPTION, HEADER, SMALL };
	static const struct {
		const char *what;
		uint8_t opts[14];	// after the two header bytes
		int len;		// the header's options, 6 or 14
		int outcome;
		uint32_t pptr;
	} cases[] = {
		{"six one-byte pads", {0, 0, 0, 0, 0, 0}, 6, PASSED, 0},
		{"one pad then four", {0, 1, 3, 0, 0, 0}, 6, PASSED, 0},
		{"a pad of six", {1, 4, 0, 0, 0, 0}, 6, PASSED, 0},
		{"router alert then a pad", {5, 2, 0, 0xc2, 1, 0}, 6, PASSED, 0},
		{"router alert of three", {5, 3, 0, 0, 0, 0}, 6, HEADER, 43},
		{"unknown, skipped", {0x1e, 4, 9, 9, 9, 9}, 6, PASSED, 0},
		{"unknown after a pad, skipped", {0, 0x1e, 3, 9, 9, 9}, 6, PASSED, 0},
		{"unknown, dropped", {0x5e, 4, 0, 0, 0, 0}, 6, DROPPED, 0},
		{"unknown, answered", {0x9e, 4, 0, 0, 0, 0}, 6, OPTION, 42},
		{"unknown after a pad, answered", {0, 0, 0x9e, 2, 0, 0}, 6, OPTION, 44},
		{"unknown, answered unless to a group", {0xde, 4, 0, 0, 0, 0}, 6, OPTION, 42},
		{"a pad's length byte cut off", {0, 0, 0, 0, 0, 1}, 6, SMALL, 0},
		{"router alert cut short", {0, 0, 0, 5, 2, 0}, 6, SMALL, 0},
		{"unknown cut off", {0, 0, 0, 0, 0, 0x1e}, 6, SMALL, 0},
		{"pads over two units", {1, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 14, PASSED, 0},
		{"unknown skipped by its length, then a pad",
		    {0x1e, 1, 0x55, 1, 9, 0, 0x9e, 0x9e, 0, 0, 0, 0, 0, 0}, 14, PASSED, 0},
	};
	for (const auto &c : cases) {
		const bool failed = ktest_failed();
		uint8_t pl[16 + 8];
		memset(pl, 0, sizeof(pl));
		pl[0] = 200;
		pl[1] = (uint8_t)((c.len + 2) / 8 - 1);
		memcpy(pl + 2, c.opts, (size_t)c.len);
		const int n = c.len + 2 + 8;
		const uint64_t small = ip6_stat_get(IP6_STAT_TOOSMALL),
			       bad = ip6_stat_get(IP6_STAT_BADOPTIONS);
		feed(pkt(IPPROTO_HOPOPTS, pl, n));
		const icmp_seen e = next_error();
		switch (c.outcome) {
		case PASSED:
			KT_EXPECT_EQ(e.type, ICMP6_PARAM_PROB);
			KT_EXPECT_EQ(e.code, ICMP6_PARAMPROB_NEXTHEADER);
			KT_EXPECT_EQ(e.pptr, 40u);
			break;
		case DROPPED:
		case SMALL:
			KT_EXPECT_EQ(e.type, -1);
			break;
		case OPTION:
		case HEADER:
			KT_EXPECT_EQ(e.type, ICMP6_PARAM_PROB);
			KT_EXPECT_EQ(e.code, c.outcome == OPTION ? ICMP6_PARAMPROB_OPTION :
			    ICMP6_PARAMPROB_HEADER);
			KT_EXPECT_EQ(e.pptr, c.pptr);
			break;
		}
		KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_TOOSMALL) - small, c.outcome == SMALL ? 1u : 0u);
		KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_BADOPTIONS) - bad, c.outcome == OPTION ? 1u : 0u);
		drain();
		if (!failed && ktest_failed())
			ktest_fail(__FILE__, __LINE__, c.what);
	}
}

namespace {

// A fragment behind an eight-byte destination options header: its data
// bytes count up from fill, so an out-of-order copy shows.
struct mbuf *
opt_frag(uint32_t id, int off, bool more, int len, uint8_t fill)
{
	uint8_t b[8 + 8 + 64];
	memset(b, 0, sizeof(b));
	b[0] = IPPROTO_FRAGMENT;
	b[2] = IP6OPT_PADN;
	b[3] = 4;
	uint8_t *fh = b + 8;
	fh[0] = IPPROTO_UDP;
	const uint16_t ol = (uint16_t)(off | (more ? 1 : 0));
	fh[2] = (uint8_t)(ol >> 8);
	fh[3] = (uint8_t)ol;
	const uint32_t nid = htonl(id);
	memcpy(fh + 4, &nid, 4);
	for (int i = 0; i < len; i++)
		fh[8 + i] = (uint8_t)(fill + i);
	return pkt(IPPROTO_DSTOPTS, b, 16 + len);
}

// Straight into reassembly, as the protocol switch calls it: the next
// header and the offset it answers, the packet in *m.
int
reass(struct mbuf **m, int *off)
{
	mutex_enter(softnet_lock);
	const int nxt = frag6_input(m, off, IPPROTO_FRAGMENT);
	mutex_exit(softnet_lock);
	return nxt;
}

// Every queue there is times out (silently or not) and is drained away.
void
frag6_flush()
{
	for (int i = 0; i < 120; i++)
		frag6_slowtimo();
	drain();
}

} // namespace

// Three fragments in the order middle, last, first come back as one
// packet: the options header stays ahead with the fragment header's next
// header in its first byte, the data in offset order, the payload length
// over both, and the protocol answered with the offset after the options.
KTEST(ip6_input, a_reassembled_packet_carries_its_headers_and_every_byte_in_order)
{
	boot();
	frag6_flush();
	const uint64_t reassembled = ip6_stat_get(IP6_STAT_REASSEMBLED);
	struct mbuf *m = opt_frag(0x7100, 16, true, 16, 0x40);
	int off = 48;
	KT_EXPECT_EQ(reass(&m, &off), IPPROTO_DONE);
	m = opt_frag(0x7100, 32, false, 8, 0x80);
	off = 48;
	KT_EXPECT_EQ(reass(&m, &off), IPPROTO_DONE);
	KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_REASSEMBLED), reassembled);
	m = opt_frag(0x7100, 0, true, 16, 0x10);
	off = 48;
	KT_ASSERT_EQ(reass(&m, &off), IPPROTO_UDP);
	KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_REASSEMBLED), reassembled + 1);
	KT_EXPECT_EQ(off, 48);
	KT_ASSERT_EQ(m->m_pkthdr.len, 40 + 8 + 40);
	uint8_t b[88];
	m_copydata(m, 0, sizeof(b), b);
	KT_EXPECT_EQ(b[4] << 8 | b[5], 48);
	KT_EXPECT_EQ(b[6], IPPROTO_DSTOPTS);
	KT_EXPECT_EQ(memcmp(b + 8, &in6addr_loopback, 16), 0);
	KT_EXPECT_EQ(memcmp(b + 24, &in6addr_loopback, 16), 0);
	const uint8_t dh[8] = {IPPROTO_UDP, 0, IP6OPT_PADN, 4, 0, 0, 0, 0};
	KT_EXPECT_EQ(memcmp(b + 40, dh, 8), 0);
	static const struct { int at, len; uint8_t fill; } parts[] = {
	    {0, 16, 0x10}, {16, 16, 0x40}, {32, 8, 0x80}};
	for (const auto &p : parts)
		for (int i = 0; i < p.len; i++)
			if (b[48 + p.at + i] != (uint8_t)(p.fill + i))
				ktest_fail_values(__FILE__, __LINE__, "data byte", p.at + i, b[48 + p.at + i]);
	m_freem(m);
	frag6_flush();
}

// The limits on fragments held and on packets being reassembled, each at
// 0 and at 1: a fragment over a limit is dropped and counted, and a queue
// under it takes the next.
KTEST(ip6_input, fragment_and_queue_limits_at_zero_and_one)
{
	boot();
	frag6_flush();
	const struct {
		const char *what;
		int maxfrags, maxpackets;
		uint32_t second_id;	// the second fragment's queue
		bool second_taken;
	} cases[] = {
	    {"no fragments at all", 0, 200, 0, false},
	    {"one fragment held, a second of its packet refused", 1, 200, 0x7200, false},
	    {"two fragments held", 2, 200, 0x7200, true},
	    {"one queue, a fragment of another packet refused", 200, 1, 0x7201, false},
	    {"one queue takes more of its own packet", 200, 1, 0x7200, true},
	    {"no fragment limit", -1, 200, 0x7200, true},
	};
	for (const auto &k : cases) {
		const bool failed = ktest_failed();
		ip6_maxfrags = k.maxfrags;
		ip6_maxfragpackets = k.maxpackets;
		const uint64_t dropped = ip6_stat_get(IP6_STAT_FRAGDROPPED),
			       reassembled = ip6_stat_get(IP6_STAT_REASSEMBLED);
		feed(frag(0x7200, 0, true, 8, 1));
		KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_FRAGDROPPED) - dropped, k.maxfrags == 0 ? 1u : 0u);
		if (k.second_id != 0) {
			feed(frag(k.second_id, 8, false, 8, 2));
			KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_FRAGDROPPED) - dropped, k.second_taken ? 0u : 1u);
			KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_REASSEMBLED) - reassembled,
			    k.second_taken && k.second_id == 0x7200 ? 1u : 0u);
		}
		ip6_maxfrags = 200;
		ip6_maxfragpackets = 200;
		// What was refused comes in now and completes the packet.
		if (k.maxfrags == 0 || (!k.second_taken && k.second_id == 0x7200)) {
			if (k.maxfrags == 0)
				feed(frag(0x7200, 0, true, 8, 1));
			feed(frag(0x7200, 8, false, 8, 2));
			KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_REASSEMBLED) - reassembled, 1u);
		}
		frag6_flush();
		if (!failed && ktest_failed())
			ktest_fail(__FILE__, __LINE__, k.what);
	}
}

// Lowering the queue limit below what is queued gives up the oldest
// queues at the next slow tick, each counted as an overflow and reported
// through its first fragment; the newest stays and completes.
KTEST(ip6_input, queues_over_a_lowered_limit_go_oldest_first)
{
	boot();
	frag6_flush();
	for (uint32_t id = 0x7300; id < 0x7303; id++)
		feed(frag(id, 0, true, 8, (uint8_t)id));
	KT_EXPECT_EQ(next_error().type, -1);
	const uint64_t over = ip6_stat_get(IP6_STAT_FRAGOVERFLOW),
		       reassembled = ip6_stat_get(IP6_STAT_REASSEMBLED),
		       timeouts = ip6_stat_get(IP6_STAT_FRAGTIMEOUT);
	ip6_maxfragpackets = 1;
	frag6_slowtimo();
	ip6_maxfragpackets = 200;
	KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_FRAGOVERFLOW) - over, 2u);
	KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_FRAGTIMEOUT), timeouts);
	for (int i = 0; i < 2; i++) {
		const icmp_seen e = next_error();
		KT_EXPECT_EQ(e.type, ICMP6_TIME_EXCEEDED);
		KT_EXPECT_EQ(e.code, ICMP6_TIME_EXCEED_REASSEMBLY);
	}
	KT_EXPECT_EQ(next_error().type, -1);
	feed(frag(0x7302, 8, false, 8, 9));
	KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_REASSEMBLED) - reassembled, 1u);
	feed(frag(0x7300, 8, false, 8, 9));
	KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_REASSEMBLED) - reassembled, 1u);
	// The slow tick with the limit -1 gives up nothing.
	ip6_maxfragpackets = -1;
	frag6_slowtimo();
	ip6_maxfragpackets = 200;
	KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_FRAGOVERFLOW) - over, 2u);
	frag6_flush();
}

// A drain asked for runs at the next fast tick only, once: every queue
// dropped and counted, a first fragment reported.
KTEST(ip6_input, a_drain_runs_at_the_next_fast_tick_and_once)
{
	boot();
	frag6_flush();
	feed(frag(0x7400, 0, true, 8, 1));
	feed(frag(0x7401, 8, true, 8, 1));
	const uint64_t dropped = ip6_stat_get(IP6_STAT_FRAGDROPPED);
	frag6_fasttimo();
	KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_FRAGDROPPED), dropped);
	frag6_drainstub();
	KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_FRAGDROPPED), dropped);
	frag6_fasttimo();
	KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_FRAGDROPPED) - dropped, 2u);
	const icmp_seen e = next_error();
	KT_EXPECT_EQ(e.type, ICMP6_TIME_EXCEEDED);
	KT_EXPECT_EQ(next_error().type, -1);
	feed(frag(0x7402, 0, true, 8, 1));
	frag6_fasttimo();
	KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_FRAGDROPPED) - dropped, 2u);
	// The queue left completes.
	const uint64_t reassembled = ip6_stat_get(IP6_STAT_REASSEMBLED);
	feed(frag(0x7402, 8, false, 8, 1));
	KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_REASSEMBLED) - reassembled, 1u);
	frag6_flush();
}

// A queue or a fragment record that cannot be had drops the fragment,
// counted, and keeps no memory; the packet still completes afterwards.
KTEST(ip6_input, fragment_records_that_cannot_be_had_drop_the_fragment)
{
	boot();
	frag6_flush();
	for (u_int n = 1; n <= 2; n++) {
		const struct ktest_mem_out before = ktest_mem_out();
		const uint64_t dropped = ip6_stat_get(IP6_STAT_FRAGDROPPED);
		struct mbuf *m = frag(0x7500 + n, 0, true, 8, 1);
		int off = 40;
		mutex_enter(softnet_lock);
		ktest_allocfail_nth(n);
		const int nxt = frag6_input(&m, &off, IPPROTO_FRAGMENT);
		const u_int failed = ktest_allocfail_off();
		mutex_exit(softnet_lock);
		KT_EXPECT_EQ(nxt, IPPROTO_DONE);
		KT_EXPECT_EQ(failed, 1u);
		KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_FRAGDROPPED) - dropped, 1u);
		if (n == 1)
			KT_EXPECT_MEM_OUT(before);
		const uint64_t reassembled = ip6_stat_get(IP6_STAT_REASSEMBLED);
		feed(frag(0x7500 + n, 0, true, 8, 1));
		feed(frag(0x7500 + n, 8, false, 8, 1));
		KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_REASSEMBLED) - reassembled, 1u);
	}
	frag6_flush();
}

// The extension headers a socket asked for come back as control data,
// each whole and in the order of the packet: hop-by-hop options once,
// every destination options header, the routing header; an
// authentication header (whose length counts words of four, plus two) is
// passed over by its own length; the older option names give the older
// types. A header running past the packet ends the list, counted too
// short.
KTEST(ip6_input, extension_headers_come_back_whole_as_control_data)
{
	boot();
	uint8_t b[8 + 12 + 16 + 8 + 8];
	memset(b, 0, sizeof(b));
	uint8_t *hbh = b, *ah = b + 8, *d1 = b + 20, *rt = b + 36, *d2 = b + 44;
	hbh[0] = IPPROTO_AH;
	hbh[2] = IP6OPT_PADN;
	hbh[3] = 4;
	hbh[7] = 0x11;
	ah[0] = IPPROTO_DSTOPTS;
	ah[1] = 1;
	ah[8] = 0x22;
	d1[0] = IPPROTO_ROUTING;
	d1[1] = 1;
	d1[2] = IP6OPT_PADN;
	d1[3] = 12;
	d1[15] = 0x33;
	rt[0] = IPPROTO_DSTOPTS;
	rt[7] = 0x44;
	d2[0] = IPPROTO_NONE;
	d2[2] = IP6OPT_PADN;
	d2[3] = 4;
	d2[7] = 0x55;
	struct mbuf *m = pkt(IPPROTO_HOPOPTS, b, sizeof(b));
	struct socket so;
	memset(&so, 0, sizeof(so));
	struct in6pcb p;
	memset(&p, 0, sizeof(p));
	p.in6p_socket = &so;
	struct item {
		int type;
		const uint8_t *at;
		int len;
	};
	static const struct {
		uint32_t flags;
		int n;
		int types[4];
	} cases[] = {
	    {IN6P_HOPOPTS, 1, {IPV6_HOPOPTS}},
	    {IN6P_DSTOPTS, 2, {IPV6_DSTOPTS, IPV6_DSTOPTS}},
	    {IN6P_RTHDR, 1, {IPV6_RTHDR}},
	    {IN6P_HOPOPTS | IN6P_DSTOPTS | IN6P_RTHDR, 4,
		{IPV6_HOPOPTS, IPV6_DSTOPTS, IPV6_RTHDR, IPV6_DSTOPTS}},
	    {IN6P_HOPOPTS | IN6P_DSTOPTS | IN6P_RTHDR | IN6P_RFC2292, 4,
		{IPV6_2292HOPOPTS, IPV6_2292DSTOPTS, IPV6_2292RTHDR, IPV6_2292DSTOPTS}},
	};
	for (const auto &k : cases) {
		const bool failed = ktest_failed();
		p.in6p_flags = k.flags;
		struct mbuf *ctl = nullptr;
		ip6_savecontrol(&p, &ctl, mtod(m, struct ip6_hdr *), m);
		int n = 0, dsts = 0;
		for (struct mbuf *c = ctl; c != nullptr; c = c->m_next, n++) {
			const struct cmsghdr *cm = mtod(c, const struct cmsghdr *);
			if (n >= k.n)
				break;
			KT_EXPECT_EQ(cm->cmsg_level, IPPROTO_IPV6);
			KT_EXPECT_EQ(cm->cmsg_type, k.types[n]);
			const int type = cm->cmsg_type;
			item want = {0, nullptr, 0};
			if (type == IPV6_HOPOPTS || type == IPV6_2292HOPOPTS)
				want = {type, hbh, 8};
			else if (type == IPV6_RTHDR || type == IPV6_2292RTHDR)
				want = {type, rt, 8};
			else
				want = dsts++ == 0 ? item{type, d1, 16} : item{type, d2, 8};
			KT_EXPECT_EQ(cm->cmsg_len, (uint32_t)sizeof(struct cmsghdr) + (uint32_t)want.len);
			KT_EXPECT_EQ(memcmp((const uint8_t *)cm + sizeof(struct cmsghdr), want.at,
			    (size_t)want.len), 0);
		}
		KT_EXPECT_EQ(n, k.n);
		m_freem(ctl);
		if (!failed && ktest_failed())
			ktest_fail_values(__FILE__, __LINE__, "flags", k.flags, n);
	}
	m_freem(m);
	// The second destination options header claims eight bytes more than
	// the packet has: the first three come back, then nothing, counted.
	d2[1] = 1;
	m = pkt(IPPROTO_HOPOPTS, b, sizeof(b));
	p.in6p_flags = IN6P_HOPOPTS | IN6P_DSTOPTS | IN6P_RTHDR;
	const uint64_t tooshort = ip6_stat_get(IP6_STAT_TOOSHORT);
	struct mbuf *ctl = nullptr;
	ip6_savecontrol(&p, &ctl, mtod(m, struct ip6_hdr *), m);
	int n = 0;
	for (struct mbuf *c = ctl; c != nullptr; c = c->m_next)
		n++;
	KT_EXPECT_EQ(n, 3);
	KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_TOOSHORT) - tooshort, 1u);
	m_freem(ctl);
	m_freem(m);
}

// The walk to the last header: from the fixed header through hop-by-hop
// options, an authentication header (words of four, plus two), routing,
// an unfragmented fragment header and destination options to UDP; each
// step's bounds (the fixed header only at 0, a header just fitting or a
// byte past the packet, an offset past it); a buffer with no packet
// header gives nothing.
KTEST(ip6_input, the_walk_to_the_last_header_by_each_headers_length)
{
	boot();
	uint8_t b[8 + 12 + 8 + 8 + 16];
	memset(b, 0, sizeof(b));
	b[0] = IPPROTO_AH;			// hop-by-hop, 8
	b[8] = IPPROTO_ROUTING;			// AH, 12
	b[9] = 1;
	b[20] = IPPROTO_FRAGMENT;		// routing, 8
	b[28] = IPPROTO_DSTOPTS;		// fragment, offset 0
	b[36] = IPPROTO_UDP;			// destination options, 16
	b[37] = 1;
	struct mbuf *m = pkt(IPPROTO_HOPOPTS, b, sizeof(b));
	int nxt = -1;
	KT_EXPECT_EQ(ip6_lasthdr(m, 0, IPPROTO_IPV6, &nxt), 40 + 52);
	KT_EXPECT_EQ(nxt, IPPROTO_UDP);
	static const struct {
		int off, proto, want, nxt;
	} steps[] = {
	    {0, IPPROTO_IPV6, 40, IPPROTO_HOPOPTS}, {8, IPPROTO_IPV6, -1, -1},
	    {40, IPPROTO_HOPOPTS, 48, IPPROTO_AH},  {48, IPPROTO_AH, 60, IPPROTO_ROUTING},
	    {60, IPPROTO_ROUTING, 68, IPPROTO_FRAGMENT}, {68, IPPROTO_FRAGMENT, 76, IPPROTO_DSTOPTS},
	    {76, IPPROTO_DSTOPTS, 92, IPPROTO_UDP}, {92, IPPROTO_UDP, -1, -1},
	    {93, IPPROTO_DSTOPTS, -1, -1},	  {90, IPPROTO_DSTOPTS, -1, -1},
	    {84, IPPROTO_HOPOPTS, 92, 0},	  {85, IPPROTO_HOPOPTS, -1, -1},
	    {84, IPPROTO_FRAGMENT, 92, 0},	  {85, IPPROTO_FRAGMENT, -1, -1},
	};
	for (const auto &k : steps) {
		nxt = -1;
		const int r = ip6_nexthdr(m, k.off, k.proto, &nxt);
		if (r != k.want || (r >= 0 && nxt != k.nxt))
			ktest_fail_values(__FILE__, __LINE__, "offset and header", k.off, k.proto);
	}
	// A walk that meets no header it knows ends where it stands; one
	// started past the packet too.
	KT_EXPECT_EQ(ip6_lasthdr(m, 92, IPPROTO_UDP, &nxt), 92);
	KT_EXPECT_EQ(ip6_lasthdr(m, 100, IPPROTO_DSTOPTS, &nxt), 100);
	// Too short for the fixed header; exactly the fixed header.
	struct mbuf *s = m_gethdr(M_WAIT, MT_DATA);
	s->m_len = s->m_pkthdr.len = 39;
	memset(mtod(s, void *), 0, 39);
	KT_EXPECT_EQ(ip6_nexthdr(s, 0, IPPROTO_IPV6, &nxt), -1);
	s->m_len = s->m_pkthdr.len = 40;
	mtod(s, uint8_t *)[6] = IPPROTO_TCP;
	nxt = -1;
	KT_EXPECT_EQ(ip6_nexthdr(s, 0, IPPROTO_IPV6, &nxt), 40);
	KT_EXPECT_EQ(nxt, IPPROTO_TCP);
	m_freem(s);
	// A later fragment (any offset bit set) ends the walk; the flag and
	// reserved bits do not. Two bytes of an options header are enough to
	// read its length, one is not.
	static const struct {
		uint8_t off_hi, off_lo;
		int want;
	} frags[] = {{0, 0, 76}, {0, 1, 76}, {0, 6, 76}, {0, 8, -1}, {0x80, 0, -1}, {0, 0xf8, -1}};
	for (const auto &f : frags) {
		mtod(m, uint8_t *)[68 + 2] = f.off_hi;
		mtod(m, uint8_t *)[68 + 3] = f.off_lo;
		if (ip6_nexthdr(m, 68, IPPROTO_FRAGMENT, &nxt) != f.want)
			ktest_fail_values(__FILE__, __LINE__, "fragment offset field", f.off_hi, f.off_lo);
	}
	mtod(m, uint8_t *)[68 + 2] = mtod(m, uint8_t *)[68 + 3] = 0;
	KT_EXPECT_EQ(ip6_nexthdr(m, 91, IPPROTO_DSTOPTS, &nxt), -1);
	// No packet header.
	struct mbuf *n = m_get(M_WAIT, MT_DATA);
	n->m_len = 48;
	memcpy(mtod(n, void *), mtod(m, void *), 48);
	KT_EXPECT_EQ(ip6_nexthdr(n, 0, IPPROTO_IPV6, &nxt), -1);
	m_freem(n);
	m_freem(m);
}
