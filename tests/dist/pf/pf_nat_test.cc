// Address translation: scapy's packets before and after nat, rdr and binat
// (pf_nat_vectors.h, written by gen_pf_nat.py) through the packet test
// under rules loaded by the control commands; the pool hash against a
// python transcription; the checksum fixup, address arithmetic, pools,
// sticky source nodes and the source-port search.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/domain.h"
#include "sys/mutex.h"
#include "sys/rndsink.h"
#include "sys/lwp.h"
#include "sys/hw.h"
#include "sys/sched.h"
#include "sys/cpu.h"
#include "sys/kthread.h"
#include "sys/callout.h"
#include "sys/pool.h"
#include "sys/endian.h"
#include "sys/fcntl.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/proc.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/bpf.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet/ip.h"
#include "netinet/tcp_var.h"
#include "dist/pf/net/pfvar.h"
#include "dist/pf/net/pf_ioctl.h"
#include "dist/pf/net/pf_state.h"
#include "dist/pf/net/pf_nat.h"
#include "dist/pf/net/pf_table.h"
#include "dist/pf/net/pf_print.h"
#include "dev/cons.h"
#include "lib/libkern/libkern.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "tests/runner/ktest_allocfail.h"
#include "tests/dist/pf/pf_nat_vectors.h"
#include "tests/dist/pf/pf_norm_vectors.h"
#include "dist/pf/net/pf_norm.h"

extern struct domain inetdomain;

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

void	soinit(void);
void	soinit1(void);

namespace {

struct ethercom tec;
const uint8_t our_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x07};

int
rec_init(struct ifnet *ifp)
{
	ifp->if_flags |= IFF_RUNNING;
	return 0;
}
void
rec_start(struct ifnet *)
{
}
int
rec_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	const int error = ether_ioctl(ifp, cmd, data);
	return error == ENETRESET ? 0 : error;
}

struct ifnet *
boot()
{
	static struct ifnet *ifp;
	if (ifp != nullptr)
		return ifp;
	tmpfs_env_boot(0);
	mbinit();
	soinit();
	soinit1();
	softnet_lock = mutex_obj_alloc(MUTEX_DEFAULT, IPL_NONE);
	bpf_setops();
	ifinit1();
	(void)&inetdomain;
	domaininit(true);
	ifinit();
	ifp = &tec.ec_if;
	if_initname(ifp, "tse", 0);
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	ifp->if_start = rec_start;
	ifp->if_init = rec_init;
	ifp->if_ioctl = rec_ioctl;
	if_attach(ifp);
	ether_ifattach(ifp, our_mac);
	if_attachdomain();
	ifp->if_flags |= IFF_UP | IFF_RUNNING;
	pfattach(1);
	pf_status.running = 1;
	return ifp;
}

int
ioc(unsigned long cmd, void *data)
{
	return pfioctl(makedev(53, 0), cmd, data, FREAD | FWRITE, curlwp);
}

union pf_addr
v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
	union pf_addr x = {};
	x.addr8[0] = a;
	x.addr8[1] = b;
	x.addr8[2] = c;
	x.addr8[3] = d;
	return x;
}

union pf_addr
v6(uint16_t w0, uint16_t w1, uint16_t w7)
{
	union pf_addr x = {};
	x.addr16[0] = htons(w0);
	x.addr16[1] = htons(w1);
	x.addr16[7] = htons(w7);
	return x;
}

union pf_addr
prefix(uint8_t af, int bits)
{
	union pf_addr m = {};
	const int words = af == PF_INET ? 1 : 4;
	for (int i = 0; i < words; i++, bits -= 32)
		m.addr32[i] = bits >= 32 ? 0xffffffffu : bits <= 0 ? 0 : htonl(~0u << (32 - bits));
	return m;
}

struct entry {
	union pf_addr addr;
	int bits;
};

// Loads one translation rule with its pool through the control commands
// (begin, pool addresses, add rule, commit) and answers the kernel's rule.
struct pf_rule *
load(uint8_t action, uint8_t af, const struct pf_rule_image &tmpl, const entry *e, int n)
{
	const int type = pf_get_ruleset_number(action);
	uint32_t ticket;
	KT_EXPECT(pf_begin_rules(&ticket, type, "") == 0);
	struct pf_pooladdr_request pp = {};
	KT_EXPECT(ioc(PFIOC_BEGIN_ADDRS, &pp) == 0);
	const uint32_t pool = pp.ticket;
	for (int i = 0; i < n; i++) {
		memset(&pp, 0, sizeof(pp));
		pp.ticket = pool;
		pp.af = af;
		pp.addr.addr.type = PF_ADDR_ADDRMASK;
		pp.addr.addr.v.a.addr = e[i].addr;
		pp.addr.addr.v.a.mask = prefix(af, e[i].bits);
		KT_EXPECT(ioc(PFIOC_ADD_ADDR, &pp) == 0);
	}
	static struct pf_rule_request pr;
	memset(&pr, 0, sizeof(pr));
	pr.rule = tmpl;
	pr.rule.action = action;
	pr.rule.af = af;
	pr.rule.rtableid = -1;
	pr.ticket = ticket;
	pr.pool_ticket = pool;
	KT_EXPECT(ioc(PFIOC_ADD_RULE, &pr) == 0);
	KT_EXPECT(pf_commit_rules(ticket, type, "") == 0);
	struct pf_rule *r = TAILQ_FIRST(pf_main_ruleset.rules[type].active.ptr);
	return r;
}

// Unlinks and frees every state.
void
flush_states()
{
	struct pf_state *s;
	while ((s = TAILQ_FIRST(&state_list)) != nullptr) {
		if (s->timeout != PFTM_UNLINKED)
			pf_unlink_state(s);
		pf_free_state(s);
	}
}

void
unload(uint8_t action)
{
	flush_states();
	const int type = pf_get_ruleset_number(action);
	uint32_t ticket;
	KT_ASSERT(pf_begin_rules(&ticket, type, "") == 0);
	KT_ASSERT(pf_commit_rules(ticket, type, "") == 0);
}

struct mbuf *
packet(const uint8_t *bytes, int len)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	if (len > (int)MHLEN)
		m_clget(m, M_WAIT);
	m->m_len = m->m_pkthdr.len = len;
	memcpy(mtod(m, uint8_t *), bytes, (size_t)len);
	return m;
}

// The Internet checksum of a byte range, summed here rather than by the
// stack's routine the filter also uses.
uint16_t
sum16(const uint8_t *p, int len, uint32_t start = 0)
{
	uint32_t s = start;
	for (int i = 0; i + 1 < len; i += 2)
		s += (uint32_t)(p[i] << 8 | p[i + 1]);
	if (len & 1)
		s += (uint32_t)(p[len - 1] << 8);
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return (uint16_t)~s;
}

// A state on a key, so the source-port search finds the port in use.
struct pf_state_key busy_key[4];
struct pf_state busy_state[4];
int busy_n;

void
occupy(uint8_t af, uint8_t proto, const union pf_addr &ext, uint16_t eport, const union pf_addr &gwy,
    uint16_t gport)
{
	struct pf_state_key *k = &busy_key[busy_n];
	struct pf_state *s = &busy_state[busy_n++];
	memset(k, 0, sizeof(*k));
	k->af = af;
	k->proto = proto;
	k->ext.addr = ext;
	k->ext.port = eport;
	k->gwy.addr = gwy;
	k->gwy.port = gport;
	TAILQ_INIT(&k->states);
	TAILQ_INSERT_TAIL(&k->states, s, next);
	s->state_key = k;
	KT_ASSERT(pf_state_tree_ext_gwy_RB_INSERT(&pf_statetbl_ext_gwy, k) == nullptr);
}

// The console, captured while a check runs.
char cons_seen[512];
int cons_len;
void
capture_putc(dev_t, int c)
{
	if (c == '\r')
		return;
	if (cons_len < (int)sizeof(cons_seen) - 1)
		cons_seen[cons_len++] = (char)c;
	cons_seen[cons_len] = '\0';
}
int
nogetc(dev_t)
{
	return 0;
}
struct consdev capture_cons = {
    nullptr, nullptr, nogetc, capture_putc, nullcnpollc, nullptr, nullptr, nullptr, NODEV,
    CN_NORMAL,
};

void
capture()
{
	cons_len = 0;
	cons_seen[0] = '\0';
	cn_tab = &capture_cons;
}

const char *
captured()
{
	cn_tab = nullptr;
	return cons_seen;
}

}  // namespace

KTEST(pf_nat, pool_hash_matches_the_python_transcription)
{
	for (const auto &v : hash_vectors) {
		union pf_addr in, out, want;
		memset(&out, 0, sizeof(out));
		memcpy(&in, v.addr, sizeof(in));
		memcpy(&want, v.out, sizeof(want));
		struct pf_poolhashkey key;
		memcpy(key.key32, v.key, sizeof(key.key32));
		pf_hash(&in, &out, &key, v.af);
		KT_EXPECT_EQ(memcmp(&out, &want, v.af == PF_INET ? 4 : 16), 0);
	}
}

KTEST(pf_nat, checksum_fixup_and_address_arithmetic)
{
	const struct {
		uint16_t sum, old, now;
		uint8_t udp;
		uint16_t want;
	} fix[] = {
		{0x1234, 0x0001, 0x0002, 0, 0x1233},
		{0xffff, 0x0001, 0x0000, 0, 0x0001},	// end-around carry
		{0x0000, 0x0000, 0x0001, 0, 0xfffe},	// borrow
		{0x0001, 0x0000, 0x0001, 0, 0x0000},
		{0x0001, 0x0000, 0x0001, 1, 0xffff},	// a UDP sum never becomes 0
		{0x0000, 0x1111, 0x2222, 1, 0x0000},	// no UDP sum stays none
	};
	for (const auto &c : fix)
		KT_EXPECT_EQ(pf_cksum_fixup(c.sum, c.old, c.now, c.udp), c.want);

	// Pool mask: the network from the pool, host bits from the source.
	union pf_addr n = {}, ra = v4(192, 0, 2, 0), rm = prefix(PF_INET, 24), sa = v4(10, 1, 0, 7);
	pf_poolmask(&n, &ra, &rm, &sa, PF_INET);
	KT_EXPECT_EQ(n.addr32[0], v4(192, 0, 2, 7).addr32[0]);
	union pf_addr ra6 = v6(0xfd00, 0x99, 0), rm6 = prefix(PF_INET6, 64), sa6 = v6(0xfd00, 1, 0x42);
	pf_poolmask(&n, &ra6, &rm6, &sa6, PF_INET6);
	union pf_addr want6 = v6(0xfd00, 0x99, 0x42);
	KT_EXPECT_EQ(memcmp(&n, &want6, 16), 0);

	// Increment as one big-endian number.
	union pf_addr a = v4(10, 0, 0, 255);
	pf_addr_inc(&a, PF_INET);
	KT_EXPECT_EQ(a.addr32[0], v4(10, 0, 1, 0).addr32[0]);
	a = v4(255, 255, 255, 255);
	pf_addr_inc(&a, PF_INET);
	KT_EXPECT_EQ(a.addr32[0], 0u);
	union pf_addr b = {};
	b.addr32[0] = htonl(5);
	b.addr32[2] = b.addr32[3] = 0xffffffff;
	pf_addr_inc(&b, PF_INET6);
	KT_EXPECT_EQ(ntohl(b.addr32[0]), 5u);
	KT_EXPECT_EQ(ntohl(b.addr32[1]), 1u);
	KT_EXPECT_EQ(b.addr32[2], 0u);
	KT_EXPECT_EQ(b.addr32[3], 0u);
	memset(&b, 0xff, sizeof(b));
	pf_addr_inc(&b, PF_INET6);
	KT_EXPECT(pf_addr_is_zero(&b, PF_INET6));
}

namespace {

struct xlate_case {
	const char *what;
	uint8_t action, af, dir, proto;
	entry pool;
	uint16_t proxy_lo, proxy_hi;
	struct pf_rule_addr src, dst;
	const uint8_t *in;
	int in_len;
	const uint8_t *want;
	int want_len;
};

struct pf_rule_addr
net4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, int bits, uint8_t op = 0, uint16_t p0 = 0,
    uint16_t p1 = 0)
{
	struct pf_rule_addr ra = {};
	ra.addr.type = PF_ADDR_ADDRMASK;
	ra.addr.v.a.addr = v4(a, b, c, d);
	ra.addr.v.a.mask = prefix(PF_INET, bits);
	ra.port_op = op;
	ra.port[0] = htons(p0);
	ra.port[1] = htons(p1);
	return ra;
}

#define PKT(x) x, (int)sizeof(x)

}  // namespace

KTEST(pf_nat, translated_packets_equal_what_scapy_builds)
{
	struct ifnet *ifp = boot();
	const struct pf_rule_addr any = {};
	const xlate_case cases[] = {
		{"nat tcp to the one proxy port", PF_NAT, PF_INET, PF_OUT, 6, {v4(192, 0, 2, 1), 32},
		    50001, 50001, any, any, PKT(nat_tcp_out_in), PKT(nat_tcp_out_nat)},
		{"nat udp 0..0 keeps the port", PF_NAT, PF_INET, PF_OUT, 17, {v4(192, 0, 2, 1), 32}, 0, 0,
		    any, any, PKT(nat_udp_out_in), PKT(nat_udp_out_nat)},
		{"no udp checksum stays none", PF_NAT, PF_INET, PF_OUT, 17, {v4(192, 0, 2, 1), 32}, 0, 0,
		    any, any, PKT(nat_udp0_in), PKT(nat_udp0_nat)},
		{"a udp checksum of zero is sent as all ones", PF_NAT, PF_INET, PF_OUT, 17,
		    {v4(192, 0, 2, 1), 32}, 0, 0, any, any, PKT(nat_udpff_in), PKT(nat_udpff_nat)},
		{"rdr 80..89 onto 8000..8009", PF_RDR, PF_INET, PF_IN, 6, {v4(10, 1, 0, 2), 32}, 8000, 8009,
		    any, net4(192, 0, 2, 1, 32, PF_OP_RRG, 80, 89), PKT(nat_rdr_in), PKT(nat_rdr_out)},
		{"binat out keeps host bits", PF_BINAT, PF_INET, PF_OUT, 17, {v4(192, 0, 2, 0), 24}, 0, 0,
		    net4(10, 1, 0, 0, 24), any, PKT(nat_binat_out_in), PKT(nat_binat_out)},
		{"binat in maps back keeping host bits", PF_BINAT, PF_INET, PF_IN, 17,
		    {v4(192, 0, 2, 0), 24}, 0, 0, net4(10, 1, 0, 0, 24), any, PKT(nat_binat_in),
		    PKT(nat_binat_in_out)},
		{"nat of another protocol", PF_NAT, PF_INET, PF_OUT, 99, {v4(192, 0, 2, 1), 32}, 0, 0, any,
		    any, PKT(nat_proto_in), PKT(nat_proto_nat)},
		{"nat IPv6 udp", PF_NAT, PF_INET6, PF_OUT, 17, {v6(0xfd00, 0x99, 1), 128}, 0, 0, any, any,
		    PKT(nat_v6_udp_in), PKT(nat_v6_udp_nat)},
	};
	for (const auto &c : cases) {
		struct pf_rule_image t = {};
		t.rpool.proxy_port[0] = c.proxy_lo;
		t.rpool.proxy_port[1] = c.proxy_hi;
		t.proto = c.proto;
		t.src = c.src;
		t.dst = c.dst;
		struct pf_rule *r = load(c.action, c.af, t, &c.pool, 1);
		struct mbuf *m = packet(c.in, c.in_len);
		const int got = c.af == PF_INET ? pf_test(c.dir, ifp, &m, nullptr)
		    : pf_test6(c.dir, ifp, &m, nullptr);
		KT_EXPECT_EQ(got, PF_PASS);
		KT_ASSERT(m != nullptr);
		KT_EXPECT_EQ(m->m_pkthdr.len, c.want_len);
		uint8_t out[128];
		m_copydata(m, 0, c.want_len, out);
		const bool same = memcmp(out, c.want, (size_t)c.want_len) == 0;
		KT_EXPECT(same);
		if (!same)
			KT_EXPECT_STREQ(c.what, "");
		for (int i = 0; !same && i < c.want_len; i++)
			KT_EXPECT_EQ(out[i], c.want[i]);
		KT_EXPECT(r->evaluations > 0);
		m_freem(m);
		unload(c.action);
	}
}

KTEST(pf_nat, echo_id_chosen_in_range_with_checksums_updated)
{
	struct ifnet *ifp = boot();
	struct pf_rule_image t = {};
	t.proto = IPPROTO_ICMP;
	const entry e = {v4(192, 0, 2, 1), 32};
	load(PF_NAT, PF_INET, t, &e, 1);
	for (int i = 0; i < 20; i++) {
		struct mbuf *m = packet(nat_echo_in, sizeof(nat_echo_in));
		KT_EXPECT_EQ(pf_test(PF_OUT, ifp, &m, nullptr), PF_PASS);
		uint8_t out[sizeof(nat_echo_in)];
		m_copydata(m, 0, sizeof(out), out);
		KT_EXPECT_EQ(memcmp(out + 12, v4(192, 0, 2, 1).addr8, 4), 0);
		KT_EXPECT_EQ(sum16(out, 20), 0);
		KT_EXPECT_EQ(sum16(out + 20, (int)sizeof(out) - 20), 0);
		const uint16_t id = (uint16_t)(out[24] << 8 | out[25]);
		KT_EXPECT(id >= 1);
		// Only the id and the checksums differ from what A sent.
		KT_EXPECT_EQ(memcmp(out + 26, nat_echo_in + 26, sizeof(out) - 26), 0);
		m_freem(m);
	}
}

KTEST(pf_nat, proxy_port_in_use_moves_round_robin_and_fails_bitmask)
{
	struct ifnet *ifp = boot();
	occupy(PF_INET, 6, v4(10, 2, 0, 2), htons(80), v4(192, 0, 2, 1), htons(50001));
	const entry two[] = {{v4(192, 0, 2, 1), 32}, {v4(192, 0, 2, 2), 32}};
	struct pf_rule_image t = {};
	t.proto = 6;
	t.rpool.proxy_port[0] = t.rpool.proxy_port[1] = 50001;
	t.rpool.opts = PF_POOL_ROUNDROBIN;
	t.rpool.counter = v4(192, 0, 2, 1);
	load(PF_NAT, PF_INET, t, two, 2);
	struct mbuf *m = packet(nat_tcp_out_in, sizeof(nat_tcp_out_in));
	KT_EXPECT_EQ(pf_test(PF_OUT, ifp, &m, nullptr), PF_PASS);
	uint8_t out[40];
	m_copydata(m, 0, 40, out);
	KT_EXPECT_EQ(memcmp(out + 12, v4(192, 0, 2, 2).addr8, 4), 0);
	KT_EXPECT_EQ(out[20] << 8 | out[21], 50001);
	KT_EXPECT_EQ(sum16(out, 20), 0);
	m_freem(m);

	// A bitmask pool has no next address: the packet leaves untranslated.
	flush_states();
	t.rpool.opts = PF_POOL_BITMASK;
	load(PF_NAT, PF_INET, t, two, 1);
	pf_status.debug = PF_DEBUG_MISC;
	m = packet(nat_tcp_out_in, sizeof(nat_tcp_out_in));
	capture();
	KT_EXPECT_EQ(pf_test(PF_OUT, ifp, &m, nullptr), PF_PASS);
	KT_EXPECT_STREQ(captured(), "pf_map_addr: selected address 192.0.2.1\n"
	    "pf: NAT proxy port allocation (50001-50001) failed\n");
	m_copydata(m, 0, 40, out);
	KT_EXPECT_EQ(memcmp(out, nat_tcp_out_in, 40), 0);
	m_freem(m);
}

KTEST(pf_nat, source_port_search_stays_in_its_range)
{
	boot();
	struct pf_rule_image t = {};
	const entry e = {v4(192, 0, 2, 1), 32};
	struct pf_rule *r = load(PF_NAT, PF_INET, t, &e, 1);
	const union pf_addr src = v4(10, 1, 0, 2), dst = v4(10, 2, 0, 2), gwy = v4(192, 0, 2, 1);
	// Every port of 4000..4003 but 4002 in use.
	static const uint16_t busy[] = {4000, 4001, 4003};
	for (uint16_t p : busy)
		occupy(PF_INET, 17, dst, htons(53), gwy, htons(p));
	for (int i = 0; i < 8; i++) {
		union pf_addr n = {};
		uint16_t port = htons(1234);
		struct pf_src_node *sn = nullptr;
		KT_EXPECT_EQ(pf_get_sport(PF_INET, 17, r, &src, &dst, htons(53), &n, &port, 4003, 4000, &sn), 0);
		KT_EXPECT_EQ(ntohs(port), 4002);
	}
	// 0..0 keeps the port when free; the one port when it is in use fails.
	const struct {
		uint16_t lo, hi, port;
		int want;
		uint16_t out;
	} cases[] = {
		{0, 0, 1234, 0, 1234},
		{0, 0, 4001, 1, 4001},
		{4001, 4001, 1234, 1, 1234},
		{4002, 4002, 1234, 0, 4002},
		{4000, 4001, 1234, 1, 1234},
	};
	for (const auto &c : cases) {
		union pf_addr n = {};
		uint16_t port = htons(c.port);
		struct pf_src_node *sn = nullptr;
		KT_EXPECT_EQ(pf_get_sport(PF_INET, 17, r, &src, &dst, htons(53), &n, &port, c.lo, c.hi, &sn),
		    c.want);
		KT_EXPECT_EQ(ntohs(port), c.out);
	}
	// Another protocol takes no port at all.
	union pf_addr n = {};
	uint16_t port = 0;
	struct pf_src_node *sn = nullptr;
	KT_EXPECT_EQ(pf_get_sport(PF_INET, 99, r, &src, &dst, 0, &n, &port, 4000, 4003, &sn), 0);
	KT_EXPECT_EQ(port, 0);
	KT_EXPECT_EQ(n.addr32[0], gwy.addr32[0]);
}

KTEST(pf_nat, rdr_port_arithmetic_and_a_port_below_the_first)
{
	boot();
	struct pf_rule_image t = {};
	t.proto = 6;
	t.rpool.proxy_port[0] = 8000;
	t.rpool.proxy_port[1] = 8009;
	t.dst = net4(192, 0, 2, 1, 32, PF_OP_NE, 80);
	const entry e = {v4(10, 1, 0, 2), 32};
	load(PF_RDR, PF_INET, t, &e, 1);
	const struct {
		uint16_t dport, want;
	} cases[] = {{85, 8005}, {81, 8001}, {89, 8009}, {90, 8000}, {79, 7999}, {75, 7995}};
	for (const auto &c : cases) {
		struct pf_pdesc pd = {};
		pd.af = PF_INET;
		pd.proto = 6;
		union pf_addr s = v4(10, 2, 0, 2), d = v4(192, 0, 2, 1), n = {};
		uint16_t nport = htons(c.dport);
		struct pf_src_node *sn = nullptr;
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		KT_EXPECT(pf_get_translation(&pd, m, 20, PF_IN, pfi_all, &sn, &s, htons(2000), &d,
		    htons(c.dport), &n, &nport) != nullptr);
		KT_EXPECT_EQ(ntohs(nport), c.want);
		KT_EXPECT_EQ(n.addr32[0], v4(10, 1, 0, 2).addr32[0]);
		m_freem(m);
	}
}

KTEST(pf_nat, random_pool_draws_only_the_words_the_mask_leaves)
{
	boot();
	const struct {
		int bits;
		unsigned draws;
	} cases[] = {{128, 0}, {96, 1}, {64, 2}, {0, 4}};
	for (const auto &c : cases) {
		struct pf_rule_image t = {};
		t.rpool.opts = PF_POOL_RANDOM;
		const entry e = {v6(0xfd00, 0x99, 1), c.bits};
		struct pf_rule *r = load(PF_NAT, PF_INET6, t, &e, 1);
		const union pf_addr src = v6(0xfd00, 1, 2);
		union pf_addr n = {}, init = {};
		struct pf_src_node *sn = nullptr;
		const unsigned before = pf_pool_random_draws;
		KT_EXPECT_EQ(pf_map_addr(PF_INET6, r, &src, &n, &init, &sn), 0);
		KT_EXPECT_EQ(pf_pool_random_draws - before, c.draws);
		const union pf_addr mask = prefix(PF_INET6, c.bits);
		for (int i = 0; i < 4; i++)
			KT_EXPECT_EQ(n.addr32[i] & mask.addr32[i], e.addr.addr32[i] & mask.addr32[i]);
		KT_EXPECT_EQ(memcmp(&n, &init, 16), 0);
		// The next address without an initial one steps the counter.
		union pf_addr n2 = {};
		KT_EXPECT_EQ(pf_map_addr(PF_INET6, r, &src, &n2, nullptr, &sn), 0);
		KT_EXPECT_EQ(pf_pool_random_draws - before, c.draws);
		if (c.bits < 128)
			KT_EXPECT(memcmp(&n, &n2, 16) != 0);
	}
}

KTEST(pf_nat, sticky_address_holds_while_its_source_node_lives)
{
	boot();
	const entry two[] = {{v4(192, 0, 2, 1), 32}, {v4(192, 0, 2, 2), 32}};
	struct pf_rule_image t = {};
	t.rpool.opts = PF_POOL_ROUNDROBIN | PF_POOL_STICKYADDR;
	t.rpool.counter = v4(192, 0, 2, 1);
	struct pf_rule *r = load(PF_NAT, PF_INET, t, two, 2);
	const union pf_addr src = v4(10, 1, 0, 2);
	static struct pf_src_node node;
	memset(&node, 0, sizeof(node));
	node.af = PF_INET;
	node.addr = src;
	node.rule = r;
	KT_ASSERT(pf_src_tree_RB_INSERT(&tree_src_tracking, &node) == nullptr);
	union pf_addr n = {};
	struct pf_src_node *sn = nullptr;
	KT_EXPECT_EQ(pf_map_addr(PF_INET, r, &src, &n, nullptr, &sn), 0);
	KT_EXPECT(sn == &node);
	const union pf_addr first = n;
	KT_EXPECT_EQ(node.raddr.addr32[0], first.addr32[0]);
	for (int i = 0; i < 3; i++) {
		sn = nullptr;
		const uint64_t searches = pf_status.scounters[0];
		KT_EXPECT_EQ(pf_map_addr(PF_INET, r, &src, &n, nullptr, &sn), 0);
		KT_EXPECT_EQ(pf_status.scounters[0], searches + 1);
		KT_EXPECT_EQ(n.addr32[0], first.addr32[0]);
	}
	// Another source without a node takes the pool's next address.
	const union pf_addr other = v4(10, 1, 0, 3);
	sn = nullptr;
	KT_EXPECT_EQ(pf_map_addr(PF_INET, r, &other, &n, nullptr, &sn), 0);
	KT_EXPECT(sn == nullptr);
	KT_EXPECT(n.addr32[0] != first.addr32[0]);
	// Once the node is gone the source follows the pool again.
	pf_src_tree_RB_REMOVE(&tree_src_tracking, &node);
	sn = nullptr;
	KT_EXPECT_EQ(pf_map_addr(PF_INET, r, &src, &n, nullptr, &sn), 0);
	KT_EXPECT_EQ(n.addr32[0], first.addr32[0]);
	KT_EXPECT_EQ(pf_map_addr(PF_INET, r, &src, &n, nullptr, &sn), 0);
	KT_EXPECT(n.addr32[0] != first.addr32[0]);
}

KTEST(pf_nat, blocked_and_answered_packet_gets_its_address_back)
{
	struct ifnet *ifp = boot();
	struct pf_rule_image t = {};
	t.proto = 6;
	t.rpool.proxy_port[0] = t.rpool.proxy_port[1] = 50001;
	const entry e = {v4(192, 0, 2, 1), 32};
	load(PF_NAT, PF_INET, t, &e, 1);
	// A filter rule blocking with a reset, matched on the translated port.
	uint32_t ticket;
	KT_ASSERT(pf_begin_rules(&ticket, PF_RULESET_FILTER, "") == 0);
	struct pf_pooladdr_request pp = {};
	KT_ASSERT(ioc(PFIOC_BEGIN_ADDRS, &pp) == 0);
	static struct pf_rule_request pr;
	memset(&pr, 0, sizeof(pr));
	pr.rule.action = PF_DROP;
	pr.rule.rule_flag = PFRULE_RETURNRST;
	pr.rule.rtableid = -1;
	pr.rule.src.port_op = PF_OP_EQ;
	pr.rule.src.port[0] = htons(50001);
	pr.ticket = ticket;
	pr.pool_ticket = pp.ticket;
	KT_ASSERT(ioc(PFIOC_ADD_RULE, &pr) == 0);
	KT_ASSERT(pf_commit_rules(ticket, PF_RULESET_FILTER, "") == 0);
	const unsigned resets = pf_trace.resets;
	struct mbuf *m = packet(nat_tcp_out_in, sizeof(nat_tcp_out_in));
	KT_EXPECT_EQ(pf_test(PF_OUT, ifp, &m, nullptr), PF_DROP);
	KT_EXPECT_EQ(pf_trace.resets, resets + 1);
	if (m != nullptr) {
		uint8_t out[40];
		m_copydata(m, 0, 40, out);
		KT_EXPECT_EQ(memcmp(out, nat_tcp_out_in, 40), 0);
		m_freem(m);
	}
}

KTEST(pf_print, hosts_states_flags_and_the_collision_line)
{
	boot();
	const struct {
		union pf_addr a;
		uint16_t port;
		uint8_t af;
		const char *want;
	} hosts[] = {
		{v4(10, 1, 0, 2), 0, PF_INET, "10.1.0.2"},
		{v4(10, 1, 0, 2), htons(80), PF_INET, "10.1.0.2:80"},
		{v6(0xfd00, 1, 2), 0, PF_INET6, "fd00:1::2"},
		{v6(0xfd00, 1, 2), htons(53), PF_INET6, "fd00:1::2[53]"},
		{v6(0, 0, 1), 0, PF_INET6, "::1"},
		{v6(0xfe80, 0, 0), 0, PF_INET6, "fe80::"},
		{{}, 0, PF_INET6, "::"},
		{v4(1, 2, 3, 4), htons(5), 7, ""},
	};
	for (const auto &h : hosts) {
		capture();
		pf_print_host(&h.a, h.port, h.af);
		KT_EXPECT_STREQ(captured(), h.want);
	}
	union pf_addr mid = v6(0xfd00, 0, 1);
	mid.addr16[3] = htons(5);
	capture();
	pf_print_host(&mid, 0, PF_INET6);
	KT_EXPECT_STREQ(captured(), "fd00:0:0:5::1");
	// Every group counts for the longest zero run, the last one too; of
	// two equal runs the first is written short.
	const struct {
		uint16_t g[8];
		const char *want;
	} groups[] = {
		{{1, 2, 3, 4, 5, 6, 7, 8}, "1:2:3:4:5:6:7:8"},
		{{1, 2, 3, 4, 5, 6, 7, 0}, "1:2:3:4:5:6:7::"},
		{{0, 2, 3, 4, 5, 6, 7, 8}, "::2:3:4:5:6:7:8"},
		{{1, 0, 0, 4, 0, 0, 7, 8}, "1::4:0:0:7:8"},
		{{1, 0, 2, 0, 0, 0, 7, 8}, "1:0:2::7:8"},
		{{1, 0, 0, 4, 5, 0, 0, 0}, "1:0:0:4:5::"},
	};
	for (const auto &g : groups) {
		union pf_addr a;
		for (int i = 0; i < 8; i++)
			a.addr16[i] = htons(g.g[i]);
		capture();
		pf_print_host(&a, 0, PF_INET6);
		KT_EXPECT_STREQ(captured(), g.want);
	}

	const struct {
		uint8_t f;
		const char *want;
	} flags[] = {{0x12, " SA"}, {0, ""}, {0x01, " F"}, {0xff, " FSRPAUEW"}, {0x14, " RA"}};
	for (const auto &f : flags) {
		capture();
		pf_print_flags(f.f);
		KT_EXPECT_STREQ(captured(), f.want);
	}

	static struct pf_state_key k;
	static struct pf_state s;
	memset(&k, 0, sizeof(k));
	memset(&s, 0, sizeof(s));
	k.af = PF_INET;
	k.proto = 17;
	k.lan.addr = v4(10, 1, 0, 2);
	k.lan.port = htons(1234);
	k.gwy.addr = v4(192, 0, 2, 1);
	k.gwy.port = htons(50001);
	k.ext.addr = v4(10, 2, 0, 2);
	k.ext.port = htons(53);
	s.state_key = &k;
	s.src.state = 2;
	s.dst.state = 1;
	capture();
	pf_print_state(&s);
	KT_EXPECT_STREQ(captured(), "UDP 10.1.0.2:1234 192.0.2.1:50001 10.2.0.2:53"
	    " [lo=0 high=0 win=0 modulator=0] [lo=0 high=0 win=0 modulator=0] 2:1");
	k.proto = 6;
	s.src = {100, 65635, 7, 65535, 4, 0, 0, 0, nullptr};
	s.dst = {200, 300, 0, 512, 4, PF_WSCALE_FLAG | 2, 0, 0, nullptr};
	capture();
	pf_print_state(&s);
	KT_EXPECT_STREQ(captured(), "TCP 10.1.0.2:1234 192.0.2.1:50001 10.2.0.2:53"
	    " [lo=100 high=65635 win=65535 modulator=7] [lo=200 high=300 win=512 modulator=0] 4:4");
	s.src.wscale = PF_WSCALE_FLAG | 7;
	capture();
	pf_print_state(&s);
	KT_EXPECT_STREQ(captured(), "TCP 10.1.0.2:1234 192.0.2.1:50001 10.2.0.2:53"
	    " [lo=100 high=65635 win=65535 modulator=7 wscale=7]"
	    " [lo=200 high=300 win=512 modulator=0 wscale=2] 4:4");
	k.proto = 47;
	s.src = s.dst = {};
	capture();
	pf_print_state(&s);
	KT_EXPECT_STREQ(captured(), "47 10.1.0.2:1234 192.0.2.1:50001 10.2.0.2:53"
	    " [lo=0 high=0 win=0 modulator=0] [lo=0 high=0 win=0 modulator=0] 0:0");

	struct pfi_kif *kif = pfi_kif_get("tse0");
	pf_status.debug = PF_DEBUG_URGENT;
	capture();
	pf_stateins_err("tree_lan_ext", &s, kif);
	KT_EXPECT_STREQ(captured(), "");
	pf_status.debug = PF_DEBUG_MISC;
	s.sync_flags = PFSTATE_FROMSYNC;
	capture();
	pf_stateins_err("tree_lan_ext", &s, kif);
	KT_EXPECT_STREQ(captured(), "pf: state insert failed: tree_lan_ext tse0 lan: 10.1.0.2:1234"
	    " gwy: 192.0.2.1:50001 ext: 10.2.0.2:53 (from sync)\n");
}

namespace {

struct pf_state *
only_state()
{
	struct pf_state *s = TAILQ_FIRST(&state_list);
	KT_EXPECT(s != nullptr && TAILQ_NEXT(s, entry_list) == nullptr);
	return s;
}

// Runs a packet through the test and compares what leaves with WANT.
void
through(struct ifnet *ifp, int dir, const uint8_t *in, int len, const uint8_t *want, int wlen,
    int verdict = PF_PASS)
{
	struct mbuf *m = packet(in, len);
	KT_EXPECT_EQ(pf_test(dir, ifp, &m, nullptr), verdict);
	if (m == nullptr)
		return;
	if (want != nullptr) {
		KT_EXPECT_EQ(m->m_pkthdr.len, wlen);
		static uint8_t out[2100];
		m_copydata(m, 0, wlen, out);
		KT_EXPECT_EQ(memcmp(out, want, (size_t)wlen), 0);
		for (int i = 0; i < wlen; i++)
			if (out[i] != want[i])
				printf("byte %d: %02x want %02x\n", i, out[i], want[i]);
	}
	m_freem(m);
}

}  // namespace

KTEST(pf_states, udp_through_nat_with_its_peers_and_timeouts)
{
	struct ifnet *ifp = boot();
	struct pf_rule_image t = {};
	t.proto = 17;
	const entry e = {v4(192, 0, 2, 1), 32};
	struct pf_rule *nr = load(PF_NAT, PF_INET, t, &e, 1);
	through(ifp, PF_OUT, PKT(nat_udp_out_in), PKT(nat_udp_out_nat));
	struct pf_state *s = only_state();
	KT_ASSERT(s != nullptr);
	KT_EXPECT(s->nat_rule == nr);
	KT_EXPECT_EQ(nr->states, 1u);
	KT_EXPECT_EQ(s->src.state, PFUDPS_SINGLE);
	KT_EXPECT_EQ(s->dst.state, PFUDPS_NO_TRAFFIC);
	KT_EXPECT_EQ(pf_state_expires(s) - s->expire, 60u);
	// The state, not the rule, translates the rest of the flow.
	const uint64_t evals = nr->evaluations;
	through(ifp, PF_OUT, PKT(nat_udp_out_in), PKT(nat_udp_out_nat));
	KT_EXPECT_EQ(nr->evaluations, evals);
	KT_EXPECT_EQ(s->timeout, PFTM_UDP_SINGLE);
	KT_EXPECT_EQ(pf_state_expires(s) - s->expire, 30u);
	// The reply goes back to A: the other peer now single, this one multiple.
	through(ifp, PF_IN, PKT(nat_udp_reply_in), PKT(nat_udp_reply_out));
	KT_EXPECT_EQ(s->dst.state, PFUDPS_SINGLE);
	KT_EXPECT_EQ(s->src.state, PFUDPS_MULTIPLE);
	KT_EXPECT_EQ(pf_state_expires(s) - s->expire, 30u);
	// Traffic both ways: multiple, 60 s.
	through(ifp, PF_OUT, PKT(nat_udp_out_in), PKT(nat_udp_out_nat));
	KT_EXPECT_EQ(s->timeout, PFTM_UDP_MULTIPLE);
	KT_EXPECT_EQ(pf_state_expires(s) - s->expire, 60u);
	KT_EXPECT_EQ(s->packets[0], 3u);
	KT_EXPECT_EQ(s->packets[1], 1u);

	// A port unreachable about the flow reaches A rewritten, every
	// checksum as scapy makes it.
	through(ifp, PF_IN, PKT(nat_unreach_in), PKT(nat_unreach_out));
	KT_EXPECT_EQ(s->timeout, PFTM_UDP_MULTIPLE);

	// Silence past the timeout: the purge unlinks and frees it.
	time_second = time_second + 61;
	pf_purge_expired_states(10);
	KT_EXPECT(TAILQ_EMPTY(&state_list));
	KT_EXPECT_EQ(pf_status.states, 0u);
	KT_EXPECT_EQ(nr->states, 0u);
}

KTEST(pf_states, echo_reply_through_nat_gets_A_address_and_id_back)
{
	struct ifnet *ifp = boot();
	struct pf_rule_image t = {};
	t.proto = IPPROTO_ICMP;
	const entry e = {v4(192, 0, 2, 1), 32};
	load(PF_NAT, PF_INET, t, &e, 1);
	struct mbuf *m = packet(nat_echo_in, sizeof(nat_echo_in));
	KT_EXPECT_EQ(pf_test(PF_OUT, ifp, &m, nullptr), PF_PASS);
	uint8_t r[sizeof(nat_echo_in)];
	m_copydata(m, 0, sizeof(r), r);
	m_freem(m);
	struct pf_state *s = only_state();
	KT_ASSERT(s != nullptr);
	KT_EXPECT_EQ(s->state_key->lan.port, htons(0x1234));
	KT_EXPECT_EQ(s->state_key->gwy.port, (uint16_t)(r[24] | r[25] << 8));
	// B's answer to the translated request: addresses swapped, type 0.
	uint8_t a4[4];
	memcpy(a4, r + 12, 4);
	memcpy(r + 12, r + 16, 4);
	memcpy(r + 16, a4, 4);
	r[20] = 0;
	r[22] = r[23] = 0;
	const uint16_t c = sum16(r + 20, (int)sizeof(r) - 20);
	r[22] = (uint8_t)(c >> 8);
	r[23] = (uint8_t)c;
	through(ifp, PF_IN, r, (int)sizeof(r), PKT(nat_echo_reply_out));
	KT_EXPECT_EQ(s->timeout, PFTM_ICMP_ERROR_REPLY);
}

KTEST(pf_states, icmpv6_error_quoting_a_fragment_is_dropped)
{
	struct ifnet *ifp = boot();
	const uint64_t frag = pf_status.counters[PFRES_FRAG];
	struct pf_status before = pf_status;
	struct mbuf *m = packet(nat_v6_err_frag, sizeof(nat_v6_err_frag));
	KT_EXPECT_EQ(pf_test6(PF_IN, ifp, &m, nullptr), PF_DROP);
	for (int i = 0; i < PFRES_MAX; i++)
		KT_EXPECT_EQ(pf_status.counters[i] - before.counters[i], (uint64_t)(i == PFRES_FRAG));
	KT_EXPECT_EQ(pf_status.counters[PFRES_FRAG], frag + 1);
	if (m != nullptr)
		m_freem(m);
}

KTEST(pf_states, floating_states_collide_and_bound_ones_coexist)
{
	struct ifnet *ifp = boot();
	struct pfi_kif *kif = pfi_kif_of_ifp(ifp);
	extern struct pool pf_state_pl;
	auto make = [](struct pf_rule *r) {
		struct pf_state *s = (struct pf_state *)pool_get(&pf_state_pl, PR_WAITOK);
		memset(s, 0, sizeof(*s));
		s->rule = r;
		r->states++;
		struct pf_state_key *sk = pf_alloc_state_key(s);
		sk->af = PF_INET;
		sk->proto = 17;
		sk->lan.addr = sk->gwy.addr = v4(10, 1, 0, 2);
		sk->ext.addr = v4(10, 2, 0, 2);
		sk->lan.port = sk->gwy.port = htons(1234);
		sk->ext.port = htons(53);
		sk->direction = PF_OUT;
		return s;
	};
	struct pf_state *f1 = make(&pf_default_rule), *f2 = make(&pf_default_rule);
	struct pf_state *b1 = make(&pf_default_rule);
	KT_EXPECT_EQ(pf_insert_state(pfi_all, f1), 0);
	pf_status.debug = PF_DEBUG_MISC;
	capture();
	KT_EXPECT_EQ(pf_insert_state(pfi_all, f2), -1);
	KT_EXPECT_STREQ(captured(), "pf: state insert failed: tree_lan_ext all lan: 10.1.0.2:1234"
	    " gwy: 10.1.0.2:1234 ext: 10.2.0.2:53\n");
	KT_EXPECT(f2->state_key == nullptr);
	pool_put(&pf_state_pl, f2);
	KT_EXPECT_EQ(pf_insert_state(kif, b1), 0);
	KT_EXPECT(b1->state_key == f1->state_key);
	KT_EXPECT_EQ(f1->state_key->refcnt, 2);
	KT_EXPECT(f1->id != b1->id);
	// The bound state is found first on its interface, the floating one
	// elsewhere.
	struct pf_state_key k;
	memset(&k, 0, sizeof(k));
	k.af = PF_INET;
	k.proto = 17;
	k.lan.addr = v4(10, 1, 0, 2);
	k.ext.addr = v4(10, 2, 0, 2);
	k.lan.port = htons(1234);
	k.ext.port = htons(53);
	KT_EXPECT(pf_find_state(kif, &k, PF_LAN_EXT) == b1);
	KT_EXPECT(pf_find_state(pfi_kif_get("other0"), &k, PF_LAN_EXT) == f1);
	KT_EXPECT_EQ(pf_status.states, 2u);
	// A proxy asking about the key cannot tell which state it means.
	struct pf_natlook_request pnl = {};
	pnl.af = PF_INET;
	pnl.proto = 17;
	pnl.saddr = v4(10, 2, 0, 2);
	pnl.sport = htons(53);
	pnl.daddr = v4(10, 1, 0, 2);
	pnl.dport = htons(1234);
	pnl.direction = PF_OUT;
	KT_EXPECT_EQ(ioc(PFIOC_NAT_LOOKUP, &pnl), E2BIG);
	// The key leaves the trees with its last state.
	pf_unlink_state(b1);
	pf_free_state(b1);
	KT_EXPECT(pf_find_state(kif, &k, PF_LAN_EXT) == f1);
	KT_EXPECT_EQ(ioc(PFIOC_NAT_LOOKUP, &pnl), 0);
	KT_EXPECT_EQ(pnl.rdport, htons(1234));
	pf_unlink_state(f1);
	pf_free_state(f1);
	KT_EXPECT(pf_find_state(pfi_all, &k, PF_LAN_EXT) == nullptr);
	KT_EXPECT_EQ(pf_status.states, 0u);
}

KTEST(pf_states, adaptive_expiry_shortens_with_the_table)
{
	boot();
	static struct pf_rule own;
	memset(&own, 0, sizeof(own));
	struct pf_state s;
	memset(&s, 0, sizeof(s));
	s.timeout = PFTM_TCP_ESTABLISHED;
	s.expire = 1000;
	const uint32_t now = (uint32_t)time_second;
	const struct {
		uint32_t global, rule_states, start, end;
		uint32_t want;	// 0: now
	} cases[] = {
		{0, 0, 0, 0, 1000 + 86400},
		{6000, 0, 0, 0, 1000 + 86400},
		{9000, 0, 0, 0, 1000 + 43200},
		{10000, 0, 0, 0, 1000 + 28800},
		{12000, 0, 0, 0, 0},
		{20000, 0, 0, 0, 0},
		// The rule's own bounds weigh its own states.
		{10000, 150, 100, 200, 1000 + 43200},
		{0, 99, 100, 200, 1000 + 86400},
	};
	for (const auto &c : cases) {
		pf_status.states = c.global;
		own.states = c.rule_states;
		own.timeout[PFTM_ADAPTIVE_START] = c.start;
		own.timeout[PFTM_ADAPTIVE_END] = c.end;
		s.rule = &own;
		KT_EXPECT_EQ(pf_state_expires(&s), c.want ? c.want : now);
	}
	pf_status.states = 0;
	s.timeout = PFTM_PURGE;
	KT_EXPECT_EQ(pf_state_expires(&s), now);
	s.timeout = PFTM_UNTIL_PACKET;
	KT_EXPECT_EQ(pf_state_expires(&s), 0u);
}

KTEST(pf_states, ten_thousand_states_expire_an_established_one_after_28800_s)
{
	struct ifnet *ifp = boot();
	uint8_t p[sizeof(nat_udp_out_in)];
	memcpy(p, nat_udp_out_in, sizeof(p));
	struct pf_rule *r = &pf_default_rule;
	r->keep_state = 1;
	for (int i = 0; i < 10000; i++) {
		p[20] = (uint8_t)(i >> 8);
		p[21] = (uint8_t)i;
		p[26] = p[27] = 0;	// no checksum
		through(ifp, PF_OUT, p, (int)sizeof(p), nullptr, 0);
	}
	KT_EXPECT_EQ(pf_status.states, 10000u);
	struct pf_state *s;
	TAILQ_FOREACH(s, &state_list, entry_list)
		s->timeout = PFTM_TCP_ESTABLISHED;
	const time_t start = time_second;
	// One purge interval of passes visits the whole list.
	time_second = start + 28799;
	for (int i = 0; i < 10; i++)
		pf_purge_tick();
	KT_EXPECT_EQ(pf_status.states, 10000u);
	time_second = start + 28800;
	for (int i = 0; i < 10; i++)
		pf_purge_tick();
	KT_EXPECT(pf_status.states < 10000u);
	// An interval set to 0 is taken as 1, not divided by.
	const uint32_t interval = r->timeout[PFTM_INTERVAL];
	r->timeout[PFTM_INTERVAL] = 0;
	const uint32_t before = pf_status.states;
	pf_purge_tick();
	KT_EXPECT(pf_status.states <= before);
	r->timeout[PFTM_INTERVAL] = interval;
	r->keep_state = 0;
}

namespace {

// Loads one filter rule (pass or block) with the given state keeping.
struct pf_rule *
load_filter(uint8_t action, uint8_t keep)
{
	uint32_t ticket;
	KT_EXPECT(pf_begin_rules(&ticket, PF_RULESET_FILTER, "") == 0);
	struct pf_pooladdr_request pp = {};
	KT_EXPECT(ioc(PFIOC_BEGIN_ADDRS, &pp) == 0);
	static struct pf_rule_request pr;
	memset(&pr, 0, sizeof(pr));
	pr.rule.action = action;
	pr.rule.keep_state = keep;
	pr.rule.rtableid = -1;
	pr.ticket = ticket;
	pr.pool_ticket = pp.ticket;
	KT_EXPECT(ioc(PFIOC_ADD_RULE, &pr) == 0);
	KT_EXPECT(pf_commit_rules(ticket, PF_RULESET_FILTER, "") == 0);
	return TAILQ_FIRST(pf_main_ruleset.rules[PF_RULESET_FILTER].active.ptr);
}

// The TCP checksum of an IPv4 packet, pseudo-header included, summed
// here: 0 when the packet's checksum is right.
uint16_t
tcp_sum(const uint8_t *p, int len)
{
	const int hl = (p[0] & 0xf) * 4;
	uint32_t s = 0;
	for (int i = 12; i < 20; i += 2)
		s += (uint32_t)(p[i] << 8 | p[i + 1]);
	s += 6 + (uint32_t)(len - hl);
	return sum16(p + hl, len - hl, s);
}

uint32_t
get32(const uint8_t *p)
{
	return (uint32_t)(p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]);
}

void
put32(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)(v >> 24);
	p[1] = (uint8_t)(v >> 16);
	p[2] = (uint8_t)(v >> 8);
	p[3] = (uint8_t)v;
}

// Sets a TCP checksum computed here.
void
fix_tcp_sum(uint8_t *p, int len)
{
	const int hl = (p[0] & 0xf) * 4;
	p[hl + 16] = p[hl + 17] = 0;
	const uint16_t c = tcp_sum(p, len);
	p[hl + 16] = (uint8_t)(c >> 8);
	p[hl + 17] = (uint8_t)c;
}

}  // namespace

// The thread runs below the test's priority, so it never takes a pass
// the test does not make itself.
KTEST(pf_states, attach_starts_the_purge_thread)
{
	boot();
	preempt();
	const struct lwp *purge = nullptr;
	struct lwp *l;
	LIST_FOREACH(l, &alllwp, l_list)
		if (l->l_name != nullptr && strcmp(l->l_name, "pfpurge") == 0)
			purge = l;
	KT_ASSERT(purge != nullptr);
	KT_EXPECT(purge->l_flag & LW_SYSTEM);
	KT_EXPECT_EQ(purge->l_stat, LSRUN);
}

KTEST(pf_tcp, handshake_through_nat_and_the_window_checks)
{
	struct ifnet *ifp = boot();
	struct pf_rule_image t = {};
	t.proto = 6;
	t.rpool.proxy_port[0] = t.rpool.proxy_port[1] = 50001;
	const entry e = {v4(192, 0, 2, 1), 32};
	load(PF_NAT, PF_INET, t, &e, 1);
	through(ifp, PF_OUT, PKT(nat_t_syn), PKT(nat_t_syn_nat));
	struct pf_state *s = only_state();
	KT_ASSERT(s != nullptr);
	KT_EXPECT_EQ(s->src.seqlo, 1000u);
	KT_EXPECT_EQ(s->src.wscale, PF_WSCALE_FLAG | 7);
	KT_EXPECT_EQ(s->src.max_win, 502);	// 64240 scaled down by 2^7, rounded up
	KT_EXPECT_EQ(s->src.state, TCPS_SYN_SENT);
	// A retransmitted SYN is in window: it passes, the peers stay in
	// their states and the translation holds.
	through(ifp, PF_OUT, PKT(nat_t_syn), PKT(nat_t_syn_nat));
	KT_EXPECT_EQ(s->src.state, TCPS_SYN_SENT);
	KT_EXPECT_EQ(s->dst.state, TCPS_CLOSED);
	KT_EXPECT_EQ(s->timeout, PFTM_TCP_OPENING);
	// The answer reaches A as scapy builds it.
	through(ifp, PF_IN, PKT(nat_t_synack), PKT(nat_t_synack_a));
	KT_EXPECT_EQ(s->dst.wscale, PF_WSCALE_FLAG | 7);
	KT_EXPECT_EQ(s->dst.state, TCPS_SYN_SENT);
	KT_EXPECT_EQ(s->src.state, TCPS_ESTABLISHED);
	KT_EXPECT_EQ(s->timeout, PFTM_TCP_OPENING);
	through(ifp, PF_OUT, PKT(nat_t_ack), nullptr, 0);
	KT_EXPECT_EQ(s->dst.state, TCPS_ESTABLISHED);
	KT_EXPECT_EQ(s->timeout, PFTM_TCP_ESTABLISHED);
	through(ifp, PF_OUT, PKT(nat_t_data), PKT(nat_t_data_nat));
	// 67,035 bytes beyond what A sent is the most an acknowledgement may be.
	const uint64_t bad = pf_status.counters[PFRES_BADSTATE];
	through(ifp, PF_IN, PKT(nat_t_ack_ok), nullptr, 0);
	through(ifp, PF_IN, PKT(nat_t_ack_bad), nullptr, 0, PF_DROP);
	KT_EXPECT_EQ(pf_status.counters[PFRES_BADSTATE], bad + 1);
}

// The close, each side by its own state, and the timeout each step takes:
// one side closing holds the state at the closing timeout, both closing
// at the fin-wait one, both past their second FIN at the closed one; the

// Every ICMP error type about a flow is matched to its state and reaches
// A rewritten (unreachable, source quench, redirect, time exceeded,
// parameter problem); a query type quoting the same bytes is no error and
// passes as it came.
KTEST(pf_states, each_icmp_error_type_is_matched_to_its_flow)
{
	struct ifnet *ifp = boot();
	struct pf_rule_image t = {};
	t.proto = 17;
	const entry e = {v4(192, 0, 2, 1), 32};
	load(PF_NAT, PF_INET, t, &e, 1);
	through(ifp, PF_OUT, PKT(nat_udp_out_in), PKT(nat_udp_out_nat));
	KT_ASSERT(only_state() != nullptr);
	const struct {
		uint8_t type;
		bool error;
	} cases[] = {{3, true}, {4, true}, {5, true}, {11, true}, {12, true}, {13, false}};
	static uint8_t in[sizeof(nat_unreach_in)], out[sizeof(nat_unreach_out)];
	static_assert(sizeof(in) == sizeof(out));
	for (const auto &c : cases) {
		memcpy(in, nat_unreach_in, sizeof(in));
		memcpy(out, c.error ? nat_unreach_out : nat_unreach_in, sizeof(out));
		uint8_t *both[] = {in, out};
		for (uint8_t *p : both) {
			p[20] = c.type;
			p[21] = 0;
			p[22] = p[23] = 0;
			const uint16_t sum = sum16(p + 20, (int)sizeof(in) - 20);
			p[22] = (uint8_t)(sum >> 8);
			p[23] = (uint8_t)sum;
		}
		through(ifp, PF_IN, in, (int)sizeof(in), out, (int)sizeof(out));
	}
}
// packets leave as scapy builds them.
KTEST(pf_tcp, a_close_moves_the_timeout_with_each_side)
{
	struct ifnet *ifp = boot();
	struct pf_rule_image t = {};
	t.proto = 6;
	t.rpool.proxy_port[0] = t.rpool.proxy_port[1] = 50001;
	const entry e = {v4(192, 0, 2, 1), 32};
	load(PF_NAT, PF_INET, t, &e, 1);
	through(ifp, PF_OUT, PKT(nat_t_syn), PKT(nat_t_syn_nat));
	through(ifp, PF_IN, PKT(nat_t_synack), PKT(nat_t_synack_a));
	through(ifp, PF_OUT, PKT(nat_t_ack), nullptr, 0);
	through(ifp, PF_OUT, PKT(nat_t_data), PKT(nat_t_data_nat));
	struct pf_state *s = only_state();
	KT_ASSERT(s != nullptr);
	KT_EXPECT_EQ(s->timeout, PFTM_TCP_ESTABLISHED);
	const struct {
		int dir;
		const uint8_t *in, *out;
		int len;
		uint8_t a, b;	// A's and B's states after it
		uint8_t timeout;
	} steps[] = {
	    {PF_OUT, nat_t_fin, nat_t_fin_nat, 40, TCPS_CLOSING, TCPS_ESTABLISHED, PFTM_TCP_CLOSING},
	    {PF_IN, nat_t_fin_b, nat_t_fin_b_a, 40, TCPS_FIN_WAIT_2, TCPS_CLOSING, PFTM_TCP_FIN_WAIT},
	    {PF_OUT, nat_t_last_ack, nat_t_last_ack_nat, 40, TCPS_FIN_WAIT_2, TCPS_FIN_WAIT_2,
		PFTM_TCP_CLOSED},
	};
	for (const auto &c : steps) {
		through(ifp, c.dir, c.in, c.len, c.out, c.len);
		KT_EXPECT_EQ(s->src.state, c.a);
		KT_EXPECT_EQ(s->dst.state, c.b);
		KT_EXPECT_EQ(s->timeout, c.timeout);
	}
}

KTEST(pf_states, an_error_quoting_tcp_out_of_window_is_dropped)
{
	struct ifnet *ifp = boot();
	struct pf_rule_image t = {};
	t.proto = 6;
	t.rpool.proxy_port[0] = t.rpool.proxy_port[1] = 50001;
	const entry e = {v4(192, 0, 2, 1), 32};
	load(PF_NAT, PF_INET, t, &e, 1);
	through(ifp, PF_OUT, PKT(nat_t_syn), PKT(nat_t_syn_nat));
	through(ifp, PF_IN, PKT(nat_t_synack), PKT(nat_t_synack_a));
	through(ifp, PF_OUT, PKT(nat_t_ack), nullptr, 0);
	through(ifp, PF_OUT, PKT(nat_t_data), PKT(nat_t_data_nat));
	// In window, the error reaches A about A's own segment, as scapy
	// builds it.
	through(ifp, PF_IN, PKT(nat_t_err_in), PKT(nat_t_err_a));
	const uint64_t bad = pf_status.counters[PFRES_BADSTATE];
	through(ifp, PF_IN, PKT(nat_t_err_far), nullptr, 0, PF_DROP);
	KT_EXPECT_EQ(pf_status.counters[PFRES_BADSTATE], bad + 1);
	KT_EXPECT(only_state() != nullptr);
}

KTEST(pf_tcp, an_answer_without_scaling_turns_scaling_off)
{
	struct ifnet *ifp = boot();
	struct pf_rule_image t = {};
	t.proto = 6;
	t.rpool.proxy_port[0] = t.rpool.proxy_port[1] = 50001;
	const entry e = {v4(192, 0, 2, 1), 32};
	load(PF_NAT, PF_INET, t, &e, 1);
	through(ifp, PF_OUT, PKT(nat_t_syn), PKT(nat_t_syn_nat));
	struct pf_state *s = only_state();
	KT_ASSERT(s != nullptr);
	through(ifp, PF_IN, PKT(nat_t_synack_noscale), nullptr, 0);
	KT_EXPECT_EQ(s->src.wscale, 0);
	KT_EXPECT_EQ(s->dst.wscale, 0);
	KT_EXPECT_EQ(s->src.max_win, 502 << 7);
}

// A SYN's window scale is kept up to 14, the largest shift there is; a
// larger one counts as 14.
KTEST(pf_tcp, a_window_scale_above_14_counts_as_14)
{
	struct ifnet *ifp = boot();
	load_filter(PF_PASS, PF_STATE_NORMAL);
	struct wcase {
		uint8_t offered, kept;
	} const cases[] = {{0, 0}, {13, 13}, {14, 14}, {15, 14}, {255, 14}};
	for (const auto &c : cases) {
		uint8_t p[sizeof(nat_t_syn)];
		memcpy(p, nat_t_syn, sizeof(p));
		KT_ASSERT_EQ(p[44], 3);	// the window scale option
		// The TCP checksum taken over again with the new shift.
		uint32_t sum = (uint16_t)~(p[36] << 8 | p[37]);
		sum += (uint16_t)~(p[46] << 8 | p[47]);
		p[46] = c.offered;
		sum += (uint32_t)(p[46] << 8 | p[47]);
		while (sum >> 16)
			sum = (sum & 0xffff) + (sum >> 16);
		p[36] = (uint8_t)(~sum >> 8);
		p[37] = (uint8_t)~sum;
		through(ifp, PF_OUT, p, (int)sizeof(p), nullptr, 0);
		struct pf_state *s = only_state();
		KT_ASSERT(s != nullptr);
		KT_EXPECT_EQ(s->src.wscale, PF_WSCALE_FLAG | c.kept);
		struct pf_state_kill_request psk = {};
		KT_EXPECT_EQ(ioc(PFIOC_CLEAR_STATES, &psk), 0);
		pf_purge_expired_states(10);
	}
}

// A keep-state rule makes no state of an ICMP error, whatever its type:
// for IPv4 types 3, 4, 5, 11 and 12, for IPv6 types 1 to 4; other types
// get their state.
KTEST(pf_states, a_keep_state_rule_keeps_no_state_of_an_icmp_error)
{
	struct ifnet *ifp = boot();
	load_filter(PF_PASS, PF_STATE_NORMAL);
	struct icase {
		bool v6;
		uint8_t type;
		bool state;
	} const cases[] = {
		{false, 0, true}, {false, 3, false}, {false, 4, false}, {false, 5, false},
		{false, 8, true}, {false, 11, false}, {false, 12, false}, {false, 13, true},
		{true, 1, false}, {true, 2, false}, {true, 3, false}, {true, 4, false},
		{true, 5, true}, {true, 128, true},
	};
	for (const auto &c : cases) {
		uint8_t p[96];
		memset(p, 0, sizeof(p));
		int len, l4;
		if (!c.v6) {
			// 10.2.0.2 -> 10.1.0.2, the ICMP header, then a quoted
			// header of 10.1.0.2 -> 10.2.0.2 and a UDP header.
			len = 20 + 8 + 28;
			l4 = 20;
			const uint8_t ip[20] = {0x45, 0, 0, (uint8_t)len, 0, 1, 0, 0, 64, 1, 0, 0,
			    10, 2, 0, 2, 10, 1, 0, 2};
			memcpy(p, ip, 20);
			const uint16_t ck = sum16(p, 20);
			p[10] = (uint8_t)(ck >> 8);
			p[11] = (uint8_t)ck;
			const uint8_t quoted[28] = {0x45, 0, 0, 28, 0, 2, 0, 0, 64, 17, 0, 0,
			    10, 1, 0, 2, 10, 2, 0, 2, 0x04, 0xd2, 0, 53, 0, 8, 0, 0};
			memcpy(p + 28, quoted, 28);
		} else {
			// fd00::2 -> fd00::1 and a quoted fd00::1 -> fd00::2 UDP header.
			len = 40 + 8 + 48;
			l4 = 40;
			p[0] = 0x60;
			p[5] = 8 + 48;
			p[6] = 58;
			p[7] = 64;
			p[8] = p[24] = 0xfd;
			p[23] = 2;
			p[39] = 1;
			uint8_t *q = p + 48;
			q[0] = 0x60;
			q[5] = 8;
			q[6] = 17;
			q[7] = 64;
			q[8] = q[24] = 0xfd;
			q[23] = 1;
			q[39] = 2;
			q[40] = 0x04;
			q[41] = 0xd2;
			q[43] = 53;
			q[45] = 8;
		}
		p[l4] = c.type;
		// The checksum over the message, with the pseudo header for IPv6.
		uint32_t pseudo = 0;
		if (c.v6) {
			for (int i = 8; i < 40; i += 2)
				pseudo += (uint32_t)(p[i] << 8 | p[i + 1]);
			pseudo += (uint32_t)(len - l4) + 58;
		}
		const uint16_t ck = sum16(p + l4, len - l4, pseudo);
		p[l4 + 2] = (uint8_t)(ck >> 8);
		p[l4 + 3] = (uint8_t)ck;
		// An error quoting no state may go either way; only the state counts.
		struct mbuf *m = packet(p, len);
		(void)(c.v6 ? pf_test6 : pf_test)(PF_IN, ifp, &m, nullptr);
		m_freem(m);
		KT_EXPECT_EQ(pf_status.states * 1000 + c.type, (c.state ? 1000u : 0u) + c.type);
		struct pf_state_kill_request psk = {};
		KT_EXPECT_EQ(ioc(PFIOC_CLEAR_STATES, &psk), 0);
		pf_purge_expired_states(10);
	}
}

KTEST(pf_tcp, modulated_sequences_and_sack_blocks_come_back_demodulated)
{
	struct ifnet *ifp = boot();
	load_filter(PF_PASS, PF_STATE_MODULATE);
	struct mbuf *m = packet(nat_t_syn, sizeof(nat_t_syn));
	KT_EXPECT_EQ(pf_test(PF_OUT, ifp, &m, nullptr), PF_PASS);
	uint8_t out[sizeof(nat_t_syn)];
	m_copydata(m, 0, sizeof(out), out);
	m_freem(m);
	const uint32_t mseq = get32(out + 24);
	KT_EXPECT(mseq != 1000);
	KT_EXPECT_EQ(tcp_sum(out, (int)sizeof(out)), 0);
	struct pf_state *s = only_state();
	KT_ASSERT(s != nullptr);
	KT_EXPECT_EQ(s->src.seqdiff, mseq - 1000);
	// B answers the sequence it saw; A gets its own back, and B's
	// sequence shifted by the modulator B's first segment drew.
	uint8_t sa[sizeof(nat_t_synack_a)], want[sizeof(nat_t_synack_a)];
	memcpy(sa, nat_t_synack_a, sizeof(sa));
	put32(sa + 28, mseq + 1);
	fix_tcp_sum(sa, (int)sizeof(sa));
	m = packet(sa, sizeof(sa));
	KT_EXPECT_EQ(pf_test(PF_IN, ifp, &m, nullptr), PF_PASS);
	m_copydata(m, 0, sizeof(sa), sa);
	m_freem(m);
	const uint32_t bdiff = s->dst.seqdiff;
	KT_EXPECT(bdiff != 0);
	memcpy(want, nat_t_synack_a, sizeof(want));
	put32(want + 24, 5000 + bdiff);
	fix_tcp_sum(want, (int)sizeof(want));
	KT_EXPECT_EQ(memcmp(sa, want, sizeof(sa)), 0);
	// A's acknowledgement of what it saw reaches B demodulated.
	uint8_t ack[sizeof(nat_t_ack)];
	memcpy(ack, nat_t_ack, sizeof(ack));
	put32(ack + 28, 5001 + bdiff);
	fix_tcp_sum(ack, (int)sizeof(ack));
	m = packet(ack, sizeof(ack));
	KT_EXPECT_EQ(pf_test(PF_OUT, ifp, &m, nullptr), PF_PASS);
	m_copydata(m, 0, sizeof(ack), ack);
	m_freem(m);
	KT_EXPECT_EQ(get32(ack + 24), mseq + 1);
	KT_EXPECT_EQ(get32(ack + 28), 5001u);
	KT_EXPECT_EQ(tcp_sum(ack, (int)sizeof(ack)), 0);
	KT_EXPECT_EQ(s->dst.state, TCPS_ESTABLISHED);
	// A selective acknowledgement of A's bytes 1101..1201 as B saw them.
	uint8_t sk[sizeof(nat_t_sack_a)], wsk[sizeof(nat_t_sack_a)];
	memcpy(sk, nat_t_sack_a, sizeof(sk));
	put32(sk + 28, mseq + 1);
	put32(sk + 44, mseq + 101);
	put32(sk + 48, mseq + 201);
	fix_tcp_sum(sk, (int)sizeof(sk));
	memcpy(wsk, nat_t_sack_a, sizeof(wsk));
	put32(wsk + 24, 5001 + bdiff);
	fix_tcp_sum(wsk, (int)sizeof(wsk));
	through(ifp, PF_IN, sk, (int)sizeof(sk), wsk, (int)sizeof(wsk));
}

KTEST(pf_state_cmds, listing_killing_and_the_translation_lookup)
{
	struct ifnet *ifp = boot();
	KT_EXPECT_EQ(pfopen(makedev(53, 0), FREAD | FWRITE, 0, curlwp), 0);
	struct pf_rule_image t = {};
	t.proto = 17;
	const entry e = {v4(192, 0, 2, 1), 32};
	struct pf_rule *nr = load(PF_NAT, PF_INET, t, &e, 1);
	uint8_t p[sizeof(nat_udp_out_in)];
	memcpy(p, nat_udp_out_in, sizeof(p));
	for (int i = 0; i < 300; i++) {
		p[20] = (uint8_t)(0x80 | i >> 8);
		p[21] = (uint8_t)i;
		p[26] = p[27] = 0;
		through(ifp, PF_OUT, p, (int)sizeof(p), nullptr, 0);
	}
	KT_EXPECT_EQ(pf_status.states, 300u);

	// Length 0 asks the size; a buffer one byte short of a state gets none.
	struct pf_states_request ps = {0, (uint32_t)UBUF};
	KT_EXPECT_EQ(ioc(PFIOC_GET_STATES, &ps), 0);
	KT_EXPECT_EQ(ps.len, 240 * 300);
	memset(ukva(UBUF), 0xee, 240);
	ps.len = 239;
	KT_EXPECT_EQ(ioc(PFIOC_GET_STATES, &ps), 0);
	KT_EXPECT_EQ(ps.len, 0);
	KT_EXPECT_EQ(((uint8_t *)ukva(UBUF))[0], 0xee);
	ps.len = 2 * 240 + 100;
	KT_EXPECT_EQ(ioc(PFIOC_GET_STATES, &ps), 0);
	KT_EXPECT_EQ(ps.len, 480);
	// The first exported state, field by field.
	const uint8_t *x = (const uint8_t *)ukva(UBUF);
	struct pf_state *s = TAILQ_FIRST(&state_list);
	KT_EXPECT_EQ(memcmp(x, &s->id, 8), 0);
	KT_EXPECT_STREQ((const char *)x + 8, "all");
	KT_EXPECT_EQ(memcmp(x + 24, v4(10, 1, 0, 2).addr8, 4), 0);
	KT_EXPECT_EQ(x[40], 0x80);
	KT_EXPECT_EQ(x[41], 0);
	KT_EXPECT_EQ(memcmp(x + 48, v4(192, 0, 2, 1).addr8, 4), 0);
	KT_EXPECT_EQ(memcmp(x + 72, v4(10, 2, 0, 2).addr8, 4), 0);
	KT_EXPECT_EQ(x[88] << 8 | x[89], 53);
	KT_EXPECT_EQ(x[96 + 24], PFUDPS_SINGLE);
	int32_t nrs[3];
	memcpy(nrs, x + 176, sizeof(nrs));
	KT_EXPECT_EQ(nrs[0], (int32_t)pf_default_rule.nr);
	KT_EXPECT_EQ(nrs[1], -1);
	KT_EXPECT_EQ(nrs[2], 0);
	uint32_t left;
	memcpy(&left, x + 192, 4);
	KT_EXPECT_EQ(left, 60u);
	uint32_t pk[2];
	memcpy(pk, x + 196, 8);
	KT_EXPECT_EQ(pk[0], 0u);
	KT_EXPECT_EQ(pk[1], 1u);
	KT_EXPECT_EQ(memcmp(x + 228, &s->creatorid, 4), 0);
	KT_EXPECT_EQ(x[232], PF_INET);
	KT_EXPECT_EQ(x[233], 17);
	KT_EXPECT_EQ(x[234], PF_OUT);
	KT_EXPECT_EQ(x[237], PFTM_UDP_FIRST_PACKET);
	struct pf_state_request one = {299, (uint32_t)UBUF};
	KT_EXPECT_EQ(ioc(PFIOC_GET_STATE, &one), 0);
	one.nr = 300;
	KT_EXPECT_EQ(ioc(PFIOC_GET_STATE, &one), EBUSY);

	// The translation lookup, as a proxy asks it.
	struct pf_natlook_request pnl = {};
	pnl.af = PF_INET;
	pnl.proto = 17;
	pnl.saddr = v4(10, 2, 0, 2);
	pnl.sport = htons(53);
	pnl.daddr = v4(10, 1, 0, 2);
	pnl.dport = htons(0x8005);
	pnl.direction = PF_OUT;
	KT_EXPECT_EQ(ioc(PFIOC_NAT_LOOKUP, &pnl), 0);
	KT_EXPECT_EQ(pnl.rdaddr.addr32[0], v4(192, 0, 2, 1).addr32[0]);
	KT_EXPECT_EQ(pnl.rdport, htons(0x8005));
	KT_EXPECT_EQ(pnl.rsaddr.addr32[0], pnl.saddr.addr32[0]);
	// Inbound, from the translated address: A's address and port.
	struct pf_natlook_request back = {};
	back.af = PF_INET;
	back.proto = 17;
	back.saddr = v4(192, 0, 2, 1);
	back.sport = htons(0x8005);
	back.daddr = v4(10, 2, 0, 2);
	back.dport = htons(53);
	back.direction = PF_IN;
	KT_EXPECT_EQ(ioc(PFIOC_NAT_LOOKUP, &back), 0);
	KT_EXPECT_EQ(back.rsaddr.addr32[0], v4(10, 1, 0, 2).addr32[0]);
	KT_EXPECT_EQ(back.rsport, htons(0x8005));
	KT_EXPECT_EQ(back.rdaddr.addr32[0], v4(10, 2, 0, 2).addr32[0]);
	KT_EXPECT_EQ(back.rdport, htons(53));
	pnl.dport = htons(7);
	KT_EXPECT_EQ(ioc(PFIOC_NAT_LOOKUP, &pnl), ENOENT);
	pnl.sport = 0;
	KT_EXPECT_EQ(ioc(PFIOC_NAT_LOOKUP, &pnl), EINVAL);
	// What a lookup must name: a protocol, both addresses (every word of
	// an IPv6 one counts), and both ports for TCP and UDP only.
	const struct {
		uint8_t af, proto;
		int zero_word;		// the address word left nonzero, -1 none
		bool src_zero, dst_zero;
		uint16_t sport, dport;
		int error;
	} asks[] = {
	    {PF_INET, 0, 0, false, false, 1, 1, EINVAL},
	    {PF_INET, 17, -1, true, false, 1, 1, EINVAL},
	    {PF_INET, 17, -1, false, true, 1, 1, EINVAL},
	    {PF_INET, 6, -1, false, false, 1, 0, EINVAL},
	    {PF_INET, 6, -1, false, false, 0, 1, EINVAL},
	    {PF_INET, 1, -1, false, false, 0, 0, ENOENT},
	    {PF_INET, 17, -1, false, false, 1, 1, ENOENT},
	    {PF_INET6, 17, 3, true, false, 1, 1, ENOENT},
	    {PF_INET6, 17, 3, false, true, 1, 1, ENOENT},
	    {PF_INET6, 17, 0, false, true, 1, 1, ENOENT},
	    {PF_INET6, 17, -1, false, true, 1, 1, EINVAL},
	    {PF_INET6, 17, -1, true, false, 1, 1, EINVAL},
	};
	for (const auto &a : asks) {
		struct pf_natlook_request q = {};
		q.af = a.af;
		q.proto = a.proto;
		q.saddr = v4(10, 9, 9, 9);
		q.daddr = v4(10, 9, 9, 8);
		q.sport = a.sport;
		q.dport = a.dport;
		q.direction = PF_OUT;
		union pf_addr *zeroed[2] = {a.src_zero ? &q.saddr : nullptr, a.dst_zero ? &q.daddr : nullptr};
		for (union pf_addr *z : zeroed)
			if (z != nullptr) {
				memset(z, 0, sizeof(*z));
				if (a.zero_word >= 0)
					z->addr32[a.zero_word] = htonl(1);
			}
		KT_EXPECT_EQ(ioc(PFIOC_NAT_LOOKUP, &q), a.error);
	}

	// Killing 300 states answers 300 in one byte: 44.
	struct pf_state_kill_request psk = {};
	psk.proto = 17;
	KT_EXPECT_EQ(ioc(PFIOC_KILL_STATES, &psk), 0);
	KT_EXPECT_EQ(psk.af, 44);
	// Unlinked states are not listed; the purge frees them.
	ps.len = 240;
	KT_EXPECT_EQ(ioc(PFIOC_GET_STATES, &ps), 0);
	KT_EXPECT_EQ(ps.len, 0);
	pf_purge_expired_states(400);
	KT_EXPECT_EQ(pf_status.states, 0u);
	KT_EXPECT_EQ(nr->states, 0u);
}

KTEST(pf_state_cmds, an_exported_state_imports_back_under_the_default_rule)
{
	struct ifnet *ifp = boot();
	load_filter(PF_PASS, PF_STATE_MODULATE);
	through(ifp, PF_OUT, PKT(nat_t_syn), nullptr, 0);
	struct pf_state *s = only_state();
	KT_ASSERT(s != nullptr);
	s->src.mss = 1460;
	struct pf_state was = *s;
	const struct pf_state_key key = *s->state_key;
	const uint32_t expires = pf_state_expires(s);
	struct pf_states_request ps = {240, (uint32_t)UBUF};
	KT_EXPECT_EQ(ioc(PFIOC_GET_STATES, &ps), 0);
	KT_EXPECT_EQ(ps.len, 240);
	struct pf_state_kill_request psk = {};
	KT_EXPECT_EQ(ioc(PFIOC_CLEAR_STATES, &psk), 0);
	pf_purge_expired_states(10);
	KT_EXPECT(TAILQ_EMPTY(&state_list));

	const uint32_t before = pf_default_rule.states;
	struct pf_state_request one = {0, (uint32_t)UBUF};
	KT_EXPECT_EQ(ioc(PFIOC_ADD_STATE, &one), 0);
	s = only_state();
	KT_ASSERT(s != nullptr);
	KT_EXPECT_EQ(s->id, was.id);
	KT_EXPECT_EQ(s->creatorid, was.creatorid);
	KT_EXPECT_EQ(memcmp(&s->state_key->lan, &key.lan, sizeof(key.lan)), 0);
	KT_EXPECT_EQ(memcmp(&s->state_key->gwy, &key.gwy, sizeof(key.gwy)), 0);
	KT_EXPECT_EQ(memcmp(&s->state_key->ext, &key.ext, sizeof(key.ext)), 0);
	KT_EXPECT_EQ(s->state_key->direction, PF_OUT);
	KT_EXPECT_EQ(s->src.seqlo, was.src.seqlo);
	KT_EXPECT_EQ(s->src.seqhi, was.src.seqhi);
	KT_EXPECT(s->src.seqdiff != 0);
	KT_EXPECT_EQ(s->src.seqdiff, was.src.seqdiff);
	KT_EXPECT_EQ(s->src.wscale, was.src.wscale);
	KT_EXPECT(was.src.max_win > 0xff);
	KT_EXPECT_EQ(s->src.max_win, was.src.max_win);
	KT_EXPECT_EQ(s->src.state, was.src.state);
	KT_EXPECT_EQ(s->src.mss, 0xb405);	// read in network order
	KT_EXPECT(s->rule == &pf_default_rule);
	KT_EXPECT_EQ(pf_default_rule.states, before + 1);
	KT_EXPECT(s->nat_rule == nullptr && s->anchor == nullptr);
	KT_EXPECT_EQ(pf_state_expires(s), expires);
	KT_EXPECT_EQ(s->packets[0] + s->packets[1], 0u);
	// The same key on the same interface again; a slot past the table;
	// a record the program cannot read.
	KT_EXPECT_EQ(ioc(PFIOC_ADD_STATE, &one), ENOMEM);
	KT_EXPECT_EQ(pf_default_rule.states, before + 1);
	uint8_t *x = (uint8_t *)ukva(UBUF);
	x[237] = PFTM_PURGE;
	KT_EXPECT_EQ(ioc(PFIOC_ADD_STATE, &one), EINVAL);
	one.state = 0xbff00000u;
	KT_EXPECT_EQ(ioc(PFIOC_ADD_STATE, &one), EFAULT);
	// Two records at once; the first error ends the walk.
	x[237] = PFTM_TCP_OPENING;
	for (int at = 0; at <= 240; at += 240) {
		if (at != 0)
			memcpy(x + at, x, 240);
		x[at + 7] = (uint8_t)(x[at + 7] + 1);	// a new id
		x[at + 24 + 3] = x[at + 48 + 3] = (uint8_t)(77 + at / 240);	// lan and gwy
	}
	ps = {480, (uint32_t)UBUF};
	KT_EXPECT_EQ(ioc(PFIOC_ADD_STATES, &ps), 0);
	KT_EXPECT_EQ(pf_status.states, 3u);
	KT_EXPECT_EQ(ioc(PFIOC_ADD_STATES, &ps), ENOMEM);
	KT_EXPECT_EQ(pf_status.states, 3u);
}

KTEST(pf_state_cmds, a_removed_rule_with_states_keeps_counting)
{
	struct ifnet *ifp = boot();
	struct pf_rule *r = load_filter(PF_PASS, PF_STATE_NORMAL);
	through(ifp, PF_OUT, PKT(nat_udp_out_in), nullptr, 0);
	KT_EXPECT_EQ(r->states, 1u);
	// An empty ruleset replaces the rule; its state keeps it alive.
	uint32_t ticket;
	KT_ASSERT(pf_begin_rules(&ticket, PF_RULESET_FILTER, "") == 0);
	KT_ASSERT(pf_commit_rules(ticket, PF_RULESET_FILTER, "") == 0);
	KT_EXPECT(!r->k_linked);
	const uint64_t packets = r->packets[1];
	through(ifp, PF_OUT, PKT(nat_udp_out_in), nullptr, 0);
	KT_EXPECT_EQ(r->packets[1], packets + 1);
	KT_EXPECT_EQ(only_state()->rule, r);
}

KTEST(pf_state_cmds, source_nodes_listed_killed_by_address_and_cleared)
{
	struct ifnet *ifp = boot();
	struct pf_rule *r = load_filter(PF_PASS, PF_STATE_NORMAL);
	r->rule_flag |= PFRULE_SRCTRACK;
	// UDP from A (10.1.0.2) and from 10.1.0.3, two flows each.
	for (int src = 2; src <= 3; src++)
		for (int port = 0; port < 2; port++) {
			uint8_t p[sizeof(nat_udp_out_in)];
			memcpy(p, nat_udp_out_in, sizeof(p));
			p[15] = (uint8_t)src;
			p[21] = (uint8_t)(0x10 + port);
			p[10] = p[11] = p[26] = p[27] = 0;
			const uint16_t c = sum16(p, 20);
			p[10] = (uint8_t)(c >> 8);
			p[11] = (uint8_t)c;
			through(ifp, PF_OUT, p, (int)sizeof(p), nullptr, 0);
		}
	KT_EXPECT_EQ(pf_status.states, 4u);
	KT_EXPECT_EQ(pf_status.src_nodes, 2u);
	time_second = time_second + 7;

	struct pf_states_request ps = {0, (uint32_t)UBUF};
	KT_EXPECT_EQ(ioc(PFIOC_GET_SRC_NODES, &ps), 0);
	KT_EXPECT_EQ(ps.len, 248);
	ps.len = 124 + 123;
	KT_EXPECT_EQ(ioc(PFIOC_GET_SRC_NODES, &ps), 0);
	KT_EXPECT_EQ(ps.len, 124);
	const uint8_t *x = (const uint8_t *)ukva(UBUF);
	const struct pf_src_node *first = (const struct pf_src_node *)RB_TREE_MIN(&tree_src_tracking);
	KT_ASSERT(first != nullptr);
	KT_EXPECT_EQ(memcmp(x + 16, &first->addr, 4), 0);
	uint32_t w[8];
	memcpy(w, x + 48, 4);
	KT_EXPECT_EQ(w[0], r->nr);
	memcpy(w, x + 88, 8);
	KT_EXPECT_EQ(w[0], 2u);	// states
	memcpy(w, x + 112, 8);
	KT_EXPECT_EQ(w[0], 7u);	// age
	KT_EXPECT_EQ(w[1], 0u);	// no expiry while it has states
	KT_EXPECT_EQ(x[120], PF_INET);
	// Every counter in its own place: bytes and packets both ways, states
	// and connections side by side.
	struct pf_src_node *node = (struct pf_src_node *)first;
	node->bytes[0] = 0x1111;
	node->bytes[1] = 0x2222;
	node->packets[0] = 0x33;
	node->packets[1] = 0x44;
	node->conn = 0x0a0b0c0d;
	const uint32_t states = node->states;
	node->states = 0x01000002;
	ps.len = 124;
	KT_EXPECT_EQ(ioc(PFIOC_GET_SRC_NODES, &ps), 0);
	uint64_t q[4];
	memcpy(q, x + 56, 32);
	KT_EXPECT_EQ(q[0], 0x1111u);
	KT_EXPECT_EQ(q[1], 0x2222u);
	KT_EXPECT_EQ(q[2], 0x33u);
	KT_EXPECT_EQ(q[3], 0x44u);
	memcpy(w, x + 88, 8);
	KT_EXPECT_EQ(w[0], 0x01000002u);
	KT_EXPECT_EQ(w[1], 0x0a0b0c0du);
	node->conn = 0;
	node->states = states;
	// The connection rate: its limit and seconds, the count decayed to
	// now (none once its seconds have passed) and when it was last moved.
	const uint32_t t = (uint32_t)time_second;
	const struct {
		uint32_t ago, count;
	} rates[] = {{0, 3000}, {4, 1800}, {9, 300}, {10, 0}, {11, 0}};
	for (const auto &c : rates) {
		node->conn_rate.limit = 5000;
		node->conn_rate.seconds = 10;
		node->conn_rate.count = 3000;
		node->conn_rate.last = t - c.ago;
		ps.len = 124;
		KT_EXPECT_EQ(ioc(PFIOC_GET_SRC_NODES, &ps), 0);
		uint32_t rate[4];
		memcpy(rate, x + 96, 16);
		KT_EXPECT_EQ(rate[0], 5000u);
		KT_EXPECT_EQ(rate[1], 10u);
		KT_EXPECT_EQ(rate[2], c.count);
		KT_EXPECT_EQ(rate[3], t - c.ago);
		KT_EXPECT_EQ(x[121], PF_PASS);
	}
	memset(&node->conn_rate, 0, sizeof(node->conn_rate));

	// Killing 10.1.0.3/32 takes its node from both its states.
	struct pf_src_node_kill_request k = {};
	k.src.addr.v.a.addr = v4(10, 1, 0, 3);
	memset(&k.src.addr.v.a.mask, 0xff, 4);
	KT_EXPECT_EQ(ioc(PFIOC_KILL_SRC_NODES, &k), 0);
	KT_EXPECT_EQ(k.killed, 1);
	KT_EXPECT_EQ(pf_status.src_nodes, 1u);
	int with = 0;
	struct pf_state *s;
	TAILQ_FOREACH(s, &state_list, entry_list)
		if (s->src_node != nullptr) {
			with++;
			KT_EXPECT_EQ(s->src_node->addr.addr8[3], 2);
		}
	KT_EXPECT_EQ(with, 2);
	KT_EXPECT_EQ(ioc(PFIOC_KILL_SRC_NODES, &k), 0);
	KT_EXPECT_EQ(k.killed, 0);

	// Clearing leaves no node and no state pointing at one.
	KT_EXPECT_EQ(ioc(PFIOC_CLEAR_SRC_NODES, nullptr), 0);
	KT_EXPECT(RB_TREE_MIN(&tree_src_tracking) == nullptr);
	KT_EXPECT_EQ(pf_status.src_nodes, 0u);
	TAILQ_FOREACH(s, &state_list, entry_list)
		KT_EXPECT(s->src_node == nullptr && s->nat_src_node == nullptr);
	struct pf_state_kill_request psk = {};
	KT_EXPECT_EQ(ioc(PFIOC_CLEAR_STATES, &psk), 0);
	pf_purge_expired_states(10);
	KT_EXPECT(TAILQ_EMPTY(&state_list));
}

// A source node starts to expire only when its last state lets go, after
// its rule's source-tracking timeout, or the default one when the rule
// sets none.
KTEST(pf_state_cmds, a_source_node_expires_after_its_last_state_by_the_rule_or_default_timeout)
{
	struct ifnet *ifp = boot();
	const uint32_t saved = pf_default_rule.timeout[PFTM_SRC_NODE];
	pf_default_rule.timeout[PFTM_SRC_NODE] = 17;
	const struct {
		uint32_t rule_timeout, expect;
	} cases[] = {{33, 33}, {0, 17}, {1, 1}};
	for (const auto &c : cases) {
		struct pf_rule *r = load_filter(PF_PASS, PF_STATE_NORMAL);
		r->rule_flag |= PFRULE_SRCTRACK;
		r->timeout[PFTM_SRC_NODE] = c.rule_timeout;
		for (int port = 0; port < 2; port++) {
			uint8_t p[sizeof(nat_udp_out_in)];
			memcpy(p, nat_udp_out_in, sizeof(p));
			p[21] = (uint8_t)(0x10 + port);
			p[26] = p[27] = 0;
			through(ifp, PF_OUT, p, (int)sizeof(p), nullptr, 0);
		}
		KT_EXPECT_EQ(pf_status.states, 2u);
		KT_ASSERT_EQ(pf_status.src_nodes, 1u);
		struct pf_src_node *sn = (struct pf_src_node *)RB_TREE_MIN(&tree_src_tracking);
		KT_ASSERT(sn != nullptr);
		KT_EXPECT_EQ(sn->states, 2u);
		struct pf_state *s1 = TAILQ_FIRST(&state_list);
		KT_ASSERT(s1 != nullptr);
		struct pf_state *s2 = TAILQ_NEXT(s1, entry_list);
		KT_ASSERT(s2 != nullptr);
		pf_src_tree_remove_state(s1);
		KT_EXPECT_EQ(sn->states, 1u);
		KT_EXPECT_EQ(sn->expire, 0u);
		pf_src_tree_remove_state(s2);
		KT_EXPECT_EQ(sn->states, 0u);
		KT_EXPECT_EQ(sn->expire, (uint32_t)time_second + c.expect);
		// Once more does not count below zero nor move the expiry.
		s2->src_node = sn;
		pf_src_tree_remove_state(s2);
		KT_EXPECT_EQ(sn->states, 0u);
		KT_EXPECT_EQ(sn->expire, (uint32_t)time_second + c.expect);
		struct pf_state_kill_request psk = {};
		KT_EXPECT_EQ(ioc(PFIOC_CLEAR_STATES, &psk), 0);
		KT_EXPECT_EQ(ioc(PFIOC_CLEAR_SRC_NODES, nullptr), 0);
		pf_purge_expired_states(10);
		KT_EXPECT(TAILQ_EMPTY(&state_list));
	}
	pf_default_rule.timeout[PFTM_SRC_NODE] = saved;
}

KTEST(pf_state_cmds, the_eleventh_connection_over_a_limit_of_ten_is_killed)
{
	struct ifnet *ifp = boot();
	uint32_t ticket;
	KT_ASSERT(pf_begin_rules(&ticket, PF_RULESET_FILTER, "") == 0);
	struct pf_pooladdr_request pp = {};
	KT_ASSERT(ioc(PFIOC_BEGIN_ADDRS, &pp) == 0);
	static struct pf_rule_request pr;
	// UDP under a rule of its own, so only the flush of every rule takes
	// its state.
	memset(&pr, 0, sizeof(pr));
	pr.rule.action = PF_PASS;
	pr.rule.quick = 1;
	pr.rule.proto = 17;
	pr.rule.keep_state = PF_STATE_NORMAL;
	pr.rule.rtableid = -1;
	pr.ticket = ticket;
	pr.pool_ticket = pp.ticket;
	KT_ASSERT(ioc(PFIOC_ADD_RULE, &pr) == 0);
	memset(&pr, 0, sizeof(pr));
	pr.rule.action = PF_PASS;
	pr.rule.keep_state = PF_STATE_NORMAL;
	pr.rule.rule_flag = PFRULE_SRCTRACK;
	pr.rule.max_src_conn = 10;
	pr.rule.flush = PF_FLUSH | PF_FLUSH_GLOBAL;
	strlcpy(pr.rule.overload_tblname, "bad", sizeof(pr.rule.overload_tblname));
	pr.rule.rtableid = -1;
	pr.ticket = ticket;
	pr.pool_ticket = pp.ticket;
	KT_ASSERT(ioc(PFIOC_ADD_RULE, &pr) == 0);
	KT_ASSERT(pf_commit_rules(ticket, PF_RULESET_FILTER, "") == 0);
	struct pf_rule *r = TAILQ_LAST(pf_main_ruleset.rules[PF_RULESET_FILTER].active.ptr, pf_rulequeue);
	KT_ASSERT(r != nullptr && r->k_overload_tbl != nullptr);
	// A UDP state from A besides, which the flush takes too.
	through(ifp, PF_OUT, PKT(nat_udp_out_in), nullptr, 0);
	KT_ASSERT(only_state() != nullptr && only_state()->rule != r);
	const uint64_t limited = pf_status.counters[PFRES_SRCLIMIT];
	for (int c = 0; c < 11; c++) {
		uint8_t syn[sizeof(nat_t_syn)], sa[sizeof(nat_t_synack_a)], ack[sizeof(nat_t_ack)];
		memcpy(syn, nat_t_syn, sizeof(syn));
		memcpy(sa, nat_t_synack_a, sizeof(sa));
		memcpy(ack, nat_t_ack, sizeof(ack));
		syn[21] = ack[21] = sa[23] = (uint8_t)(10 + c);
		fix_tcp_sum(syn, (int)sizeof(syn));
		fix_tcp_sum(sa, (int)sizeof(sa));
		fix_tcp_sum(ack, (int)sizeof(ack));
		through(ifp, PF_OUT, syn, (int)sizeof(syn), nullptr, 0);
		through(ifp, PF_IN, sa, (int)sizeof(sa), nullptr, 0);
		through(ifp, PF_OUT, ack, (int)sizeof(ack), nullptr, 0, c < 10 ? PF_PASS : PF_DROP);
	}
	KT_EXPECT_EQ(pf_status.counters[PFRES_SRCLIMIT], limited + 1);
	KT_EXPECT_EQ(pf_status.lcounters[3], 1u);
	KT_EXPECT_EQ(pf_status.lcounters[5], 1u);
	KT_EXPECT_EQ(pf_status.lcounters[6], 1u);
	const union pf_addr a = v4(10, 1, 0, 2);
	KT_EXPECT(pfr_match_addr(r->k_overload_tbl, &a, PF_INET));
	// Every state of A's, the UDP one included, is marked for the purge.
	int marked = 0, all = 0;
	struct pf_state *s;
	TAILQ_FOREACH(s, &state_list, entry_list) {
		all++;
		marked += s->timeout == PFTM_PURGE;
	}
	KT_EXPECT_EQ(all, 12);
	KT_EXPECT_EQ(marked, 12);
	// A marked state drops its packets until the purge frees it.
	through(ifp, PF_OUT, PKT(nat_udp_out_in), nullptr, 0, PF_DROP);
	pf_purge_expired_states(20);
	KT_EXPECT(TAILQ_EMPTY(&state_list));
}

namespace {

// What pf sent through IPv4 output, caught where the interface would
// have framed it.
struct mbuf *sent_q[8];
int nsent;

int
catch_output(struct ifnet *, struct mbuf *m, const struct sockaddr *, struct rtentry *)
{
	if (nsent < (int)__arraycount(sent_q))
		sent_q[nsent++] = m;
	else
		m_freem(m);
	return 0;
}

// Routes 10/8 through the interface and catches what leaves it.
void
catch_sent(struct ifnet *ifp)
{
	struct in_aliasreq ifra;
	memset(&ifra, 0, sizeof(ifra));
	strlcpy(ifra.ifra_name, ifp->if_xname, sizeof(ifra.ifra_name));
	struct in_addr a = {htonl(0x0a000001)}, mask = {htonl(0xff000000)};
	sockaddr_in_init(&ifra.ifra_addr, &a, 0);
	sockaddr_in_init(&ifra.ifra_mask, &mask, 0);
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in_control(nullptr, SIOCAIFADDR, &ifra, ifp, curlwp), 0);
	mutex_exit(softnet_lock);
	ifp->if_output = catch_output;
	ip_mtudisc = 1;
}

// The next segment pf sent equals scapy's WANT, its sequence number SEQ
// (pf's own random draw, 0 in WANT) and its checksums holding.
void
expect_sent(const uint8_t *want, int wlen, uint32_t seq)
{
	KT_ASSERT(nsent > 0);
	struct mbuf *m = sent_q[0];
	nsent--;
	memmove(sent_q, sent_q + 1, sizeof(sent_q[0]) * (size_t)nsent);
	KT_EXPECT_EQ(m->m_pkthdr.len, wlen);
	uint8_t out[64] = {};
	m_copydata(m, 0, MIN(wlen, (int)sizeof(out)), out);
	m_freem(m);
	KT_EXPECT_EQ(sum16(out, 20), 0);
	KT_EXPECT_EQ(tcp_sum(out, wlen), 0);
	KT_EXPECT_EQ(get32(out + 24), seq);
	uint8_t w[64];
	memcpy(w, want, (size_t)wlen);
	put32(w + 24, seq);
	static const int unchecked[] = {4, 5, 10, 11, 36, 37};	// identifier and checksums
	for (int i : unchecked)
		w[i] = out[i];
	KT_EXPECT_EQ(memcmp(out, w, (size_t)wlen), 0);
	for (int i = 0; i < wlen; i++)
		if (out[i] != w[i])
			printf("byte %d: %02x want %02x\n", i, out[i], w[i]);
}

// Frees what pf sent, unexamined.
void
drop_sent()
{
	while (nsent > 0)
		m_freem(sent_q[--nsent]);
}

// A's pure ACK (nat_t_ack) acknowledging ACKNO.
void
a_ack(uint8_t (&ack)[sizeof(nat_t_ack)], uint32_t ackno)
{
	memcpy(ack, nat_t_ack, sizeof(ack));
	put32(ack + 28, ackno);
	fix_tcp_sum(ack, (int)sizeof(ack));
}

}  // namespace

KTEST(pf_tcp, return_rst_answers_a_blocked_segment_as_scapy_builds_it)
{
	struct ifnet *ifp = boot();
	catch_sent(ifp);
	struct pf_rule *r = load_filter(PF_DROP, PF_STATE_NORMAL);
	r->rule_flag |= PFRULE_RETURNRST;
	through(ifp, PF_OUT, PKT(nat_t_data), nullptr, 0, PF_DROP);
	// Marked as pf's own, with no tag a rule could match.
	KT_ASSERT(nsent > 0);
	const struct pf_mtag *pft = pf_find_mtag(sent_q[0]);
	KT_ASSERT(pft != nullptr);
	KT_EXPECT_EQ(pft->tag, 0);
	KT_EXPECT_EQ(pft->flags & PF_TAG_GENERATED, PF_TAG_GENERATED);
	expect_sent(PKT(nat_rst_answer), 5001);
	KT_EXPECT_EQ(nsent, 0);
	// Without memory at any of the reset's four requests (its packet, its
	// tag, the way out) nothing is sent and nothing kept; the segment is
	// dropped all the same.
	const struct ktest_mem_out was = ktest_mem_out();
	for (u_int nth = 1; nth <= 4; nth++) {
		ktest_allocfail_nth(nth);
		through(ifp, PF_OUT, PKT(nat_t_data), nullptr, 0, PF_DROP);
		KT_EXPECT_EQ(ktest_allocfail_seen(), nth);
		KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
		KT_EXPECT_EQ(nsent, 0);
	}
	KT_EXPECT_MEM_OUT(was);
	through(ifp, PF_OUT, PKT(nat_t_data), nullptr, 0, PF_DROP);
	expect_sent(PKT(nat_rst_answer), 5001);
}

KTEST(pf_tcp, return_rst_answers_an_ipv6_segment_as_scapy_builds_it)
{
	struct ifnet *ifp = boot();
	catch_sent(ifp);
	struct in6_addr_request ar;
	memset(&ar, 0, sizeof(ar));
	strlcpy(ar.ifra_name, ifp->if_xname, sizeof(ar.ifra_name));
	const union pf_addr a = v6(0xfd00, 1, 1);
	struct in6_addr mask;
	in6_prefixlen2mask(&mask, 64);
	sockaddr_in6_init(&ar.ifra_addr, (const struct in6_addr *)&a, 0, 0, 0);
	sockaddr_in6_init(&ar.ifra_prefixmask, &mask, 0, 0, 0);
	ar.ifra_lifetime.ia6t_vltime = ar.ifra_lifetime.ia6t_pltime = 0xffffffff;
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in6_control(nullptr, IN6IOC_ADD_ADDR, &ar, ifp, curlwp), 0);
	mutex_exit(softnet_lock);
	drop_sent();	// what the address itself announced
	// No neighbour discovery on the way: the segment reaches the catcher.
	ifp->if_type = 1;	// "other": a type without a neighbour cache
	struct pf_rule *r = load_filter(PF_DROP, PF_STATE_NORMAL);
	r->rule_flag |= PFRULE_RETURNRST;
	struct mbuf *in = packet(PKT(nat_v6_t_data));
	KT_EXPECT_EQ(pf_test6(PF_OUT, ifp, &in, nullptr), PF_DROP);
	m_freem(in);
	ifp->if_type = IFT_ETHER;
	KT_ASSERT_EQ(nsent, 1);
	struct mbuf *m = sent_q[--nsent];
	KT_EXPECT_EQ(m->m_pkthdr.len, (int)sizeof(nat_v6_rst_answer));
	uint8_t out[sizeof(nat_v6_rst_answer)];
	m_copydata(m, 0, (int)sizeof(out), out);
	m_freem(m);
	KT_EXPECT_EQ(memcmp(out, nat_v6_rst_answer, sizeof(out)), 0);
}

// What pf made itself passes its own rules, IPv4 and IPv6 alike; the same
// packet not marked is blocked.
KTEST(pf_tcp, packets_pf_made_pass_a_blocking_rule)
{
	struct ifnet *ifp = boot();
	(void)load_filter(PF_DROP, PF_STATE_NORMAL);
	for (int made = 0; made < 2; made++) {
		for (int v6 = 0; v6 < 2; v6++) {
			struct mbuf *m = v6 ? packet(PKT(nat_v6_t_data)) : packet(PKT(nat_t_data));
			if (made)
				pf_get_mtag(m)->flags |= PF_TAG_GENERATED;
			const int action = v6 ? pf_test6(PF_OUT, ifp, &m, nullptr) : pf_test(PF_OUT, ifp, &m, nullptr);
			KT_EXPECT_EQ(action, made ? PF_PASS : PF_DROP);
			if (m != nullptr)
				m_freem(m);
		}
	}
}

KTEST(pf_tcp, synproxy_completes_the_client_handshake_before_opening_the_server)
{
	struct ifnet *ifp = boot();
	catch_sent(ifp);
	load_filter(PF_PASS, PF_STATE_SYNPROXY);
	const uint64_t proxied = pf_status.counters[PFRES_SYNPROXY];
	// A's SYN is answered by pf and goes no further.
	through(ifp, PF_IN, PKT(nat_t_syn), nullptr, 0);
	struct pf_state *s = only_state();
	KT_ASSERT(s != nullptr);
	KT_EXPECT_EQ(s->src.state, PF_TCPS_PROXY_SRC);
	KT_EXPECT_EQ(s->src.mss, 1460);
	const uint32_t isn_a = s->src.seqhi;
	expect_sent(PKT(nat_sp_synack), isn_a);
	// A retransmitted SYN gets the same answer.
	through(ifp, PF_IN, PKT(nat_t_syn), nullptr, 0);
	expect_sent(PKT(nat_sp_synack), isn_a);
	KT_EXPECT_EQ(nsent, 0);
	// An ACK of something else is dropped; B has seen nothing yet.
	uint8_t ack[sizeof(nat_t_ack)];
	a_ack(ack, isn_a);
	through(ifp, PF_IN, ack, (int)sizeof(ack), nullptr, 0, PF_DROP);
	KT_EXPECT_EQ(nsent, 0);
	// A completes: pf opens the connection to B with A's MSS.
	a_ack(ack, isn_a + 1);
	through(ifp, PF_IN, ack, (int)sizeof(ack), nullptr, 0);
	KT_EXPECT_EQ(s->src.state, PF_TCPS_PROXY_DST);
	const uint32_t isn_b = s->dst.seqhi;
	expect_sent(PKT(nat_sp_syn), isn_b);
	KT_EXPECT_EQ(nsent, 0);
	// B answers: pf acknowledges it and hands A's side over.
	uint8_t synack[sizeof(nat_t_synack_a)];
	memcpy(synack, nat_t_synack_a, sizeof(synack));
	put32(synack + 28, isn_b + 1);
	fix_tcp_sum(synack, (int)sizeof(synack));
	through(ifp, PF_OUT, synack, (int)sizeof(synack), nullptr, 0);
	expect_sent(PKT(nat_sp_ack_b), isn_b + 1);
	expect_sent(PKT(nat_sp_ack_a), isn_a + 1);
	KT_EXPECT_EQ(nsent, 0);
	KT_EXPECT_EQ(s->src.state, TCPS_ESTABLISHED);
	KT_EXPECT_EQ(s->dst.state, TCPS_ESTABLISHED);
	// The two sequence spaces are spliced: A's data reaches B in B's
	// numbers.
	KT_EXPECT_EQ(s->src.seqdiff, isn_b - 1000);
	KT_EXPECT_EQ(s->dst.seqdiff, isn_a - 5000);
	struct mbuf *m = packet(PKT(nat_t_data));
	uint8_t *d = mtod(m, uint8_t *);
	put32(d + 24, 1001);
	put32(d + 28, isn_a + 1);
	fix_tcp_sum(d, (int)sizeof(nat_t_data));
	KT_EXPECT_EQ(pf_test(PF_IN, ifp, &m, nullptr), PF_PASS);
	KT_ASSERT(m != nullptr);
	d = mtod(m, uint8_t *);
	KT_EXPECT_EQ(get32(d + 24), isn_b + 1);
	KT_EXPECT_EQ(get32(d + 28), 5001u);
	KT_EXPECT_EQ(tcp_sum(d, (int)sizeof(nat_t_data)), 0);
	m_freem(m);
	KT_EXPECT_EQ(pf_status.counters[PFRES_SYNPROXY], proxied + 5);
}

// Whichever way the proxied connection goes, the reset follows pf's SYN
// to B at the number B expects next; A, whose handshake pf finished, is
// not sent one.
KTEST(pf_tcp, a_synproxy_state_unlinked_while_opening_resets_the_server)
{
	struct ifnet *ifp = boot();
	catch_sent(ifp);
	load_filter(PF_PASS, PF_STATE_SYNPROXY);
	static const int dirs[] = {PF_IN, PF_OUT};
	for (int dir : dirs) {
		through(ifp, dir, PKT(nat_t_syn), nullptr, 0);
		struct pf_state *s = only_state();
		KT_ASSERT(s != nullptr);
		const uint32_t isn_a = s->src.seqhi;
		uint8_t ack[sizeof(nat_t_ack)];
		a_ack(ack, isn_a + 1);
		through(ifp, dir, ack, (int)sizeof(ack), nullptr, 0);
		KT_ASSERT_EQ(nsent, 2);
		drop_sent();
		KT_EXPECT_EQ(s->src.state, PF_TCPS_PROXY_DST);
		const uint32_t isn_b = s->dst.seqhi;
		pf_unlink_state(s);
		pf_free_state(s);
		expect_sent(PKT(nat_sp_rst_b), isn_b + 1);
		KT_EXPECT_EQ(nsent, 0);
	}
}

KTEST(pf_tcp, crossed_handshakes_answer_an_out_of_window_segment_and_start_over)
{
	struct ifnet *ifp = boot();
	catch_sent(ifp);
	load_filter(PF_PASS, PF_STATE_NORMAL);
	through(ifp, PF_OUT, PKT(nat_t_syn), nullptr, 0);
	struct pf_state *s = only_state();
	KT_ASSERT(s != nullptr);
	// B's own SYN to A: both sides in SYN sent.
	uint8_t syn[sizeof(nat_t_synack_a)];
	memcpy(syn, nat_t_synack_a, sizeof(syn));
	syn[33] = 0x02;
	put32(syn + 28, 0);
	fix_tcp_sum(syn, (int)sizeof(syn));
	through(ifp, PF_IN, syn, (int)sizeof(syn), nullptr, 0);
	KT_EXPECT_EQ(s->src.state, TCPS_SYN_SENT);
	KT_EXPECT_EQ(s->dst.state, TCPS_SYN_SENT);
	// A segment from A far outside the window: answered, dropped, and A's
	// side starts over.
	uint8_t far[sizeof(nat_t_data)];
	memcpy(far, nat_t_data, sizeof(far));
	put32(far + 24, 1001 + 1000000);
	fix_tcp_sum(far, (int)sizeof(far));
	const uint64_t bad = pf_status.counters[PFRES_BADSTATE];
	through(ifp, PF_OUT, far, (int)sizeof(far), nullptr, 0, PF_DROP);
	expect_sent(PKT(nat_rst_crossed), 5001);
	KT_EXPECT_EQ(pf_status.counters[PFRES_BADSTATE], bad + 1);
	KT_EXPECT_EQ(s->src.seqlo, 0u);
	KT_EXPECT_EQ(s->src.seqhi, 1u);
	KT_EXPECT_EQ(s->src.max_win, 1);
	// A reset that is itself out of window gets no answer.
	far[33] = 0x04;
	fix_tcp_sum(far, (int)sizeof(far));
	s->src.seqlo = 1001;
	s->src.seqhi = 2000;
	through(ifp, PF_OUT, far, (int)sizeof(far), nullptr, 0, PF_DROP);
	KT_EXPECT_EQ(nsent, 0);
}

KTEST(pf_tcp, a_loose_match_after_a_flush_passes_without_refreshing)
{
	struct ifnet *ifp = boot();
	load_filter(PF_PASS, PF_STATE_NORMAL);
	// The state is picked up mid-connection, as after a flush.
	through(ifp, PF_OUT, PKT(nat_t_ack), nullptr, 0);
	struct pf_state *s = only_state();
	KT_ASSERT(s != nullptr);
	const uint32_t born = s->expire;
	time_second = time_second + 5;
	pf_status.debug = PF_DEBUG_MISC;
	capture();
	through(ifp, PF_OUT, PKT(nat_t_data), nullptr, 0);
	KT_EXPECT_STREQ(captured(), "pf: loose state match: TCP 10.1.0.2:1025 10.1.0.2:1025"
	    " 10.2.0.2:80 [lo=1001 high=1002 win=502 modulator=0] [lo=0 high=1 win=1 modulator=0]"
	    " 2:0 PA seq=1001 (1001) ack=0 len=100 ackskew=0 pkts=1:0\n");
	KT_EXPECT_EQ(s->expire, born);
	KT_EXPECT_EQ(s->src.seqlo, 1101u);
}

// Normalisation: scapy's fragments, segments and SYNs (pf_norm_vectors.h,
// written by gen_pf_norm.py) through the packet test under scrub rules.
namespace {

struct pf_rule *
load_scrub(uint32_t flags, uint8_t min_ttl = 0, uint16_t max_mss = 0, uint32_t os = 0)
{
	struct pf_rule_image t = {};
	t.rule_flag = flags;
	t.min_ttl = min_ttl;
	t.max_mss = max_mss;
	t.os_fingerprint = os;
	return load(PF_SCRUB, 0, t, nullptr, 0);
}

void
unload_scrub()
{
	while (TAILQ_FIRST(&pf_fragqueue) != nullptr)
		pf_free_fragment(TAILQ_FIRST(&pf_fragqueue));
	while (TAILQ_FIRST(&pf_cachequeue) != nullptr)
		pf_free_fragment(TAILQ_FIRST(&pf_cachequeue));
	unload(PF_SCRUB);
	unload(PF_PASS);
}

uint64_t
reason_seen(int reason)
{
	return pf_status.counters[reason];
}


// An IPv4 header whose checksum sums to zero, as a receiver checks it.
bool
header_sum_ok(const uint8_t *p)
{
	return sum16(p, (p[0] & 0xf) * 4) == 0;
}

}  // namespace

KTEST(pf_norm, bad_fragments_are_dropped_with_the_fragment_reason)
{
	struct ifnet *ifp = boot();
	load_scrub(0);
	const struct {
		const uint8_t *p;
		int len;
	} bad[] = {{PKT(norm_bad_mff)}, {PKT(norm_bad_max)}, {PKT(norm_bad_df)}};
	for (const auto &b : bad) {
		const uint64_t before = reason_seen(PFRES_FRAG);
		through(ifp, PF_IN, b.p, b.len, nullptr, 0, PF_DROP);
		KT_EXPECT_EQ(reason_seen(PFRES_FRAG), before + 1);
	}
	KT_EXPECT_EQ(pf_nfrents, 0);
	unload_scrub();
}

KTEST(pf_norm, two_fragments_reassemble_into_scapys_datagram)
{
	struct ifnet *ifp = boot();
	load_scrub(0);
	through(ifp, PF_IN, PKT(norm_f0), nullptr, 0, PF_DROP);
	KT_EXPECT_EQ(pf_nfrents, 1);
	// The datagram as scapy builds it whole: offset field 0, length
	// 2000 + 20, header checksum whole.
	through(ifp, PF_IN, PKT(norm_f1), PKT(norm_whole));
	KT_EXPECT_EQ(pf_nfrents, 0);
	KT_EXPECT(TAILQ_FIRST(&pf_fragqueue) == nullptr);
	unload_scrub();
}

KTEST(pf_norm, an_overlap_is_cut_from_the_later_fragment_and_a_covered_one_discarded)
{
	struct ifnet *ifp = boot();
	load_scrub(0);
	through(ifp, PF_IN, PKT(norm_f0), nullptr, 0, PF_DROP);
	// [200, 400) adds nothing to [0, 1480).
	through(ifp, PF_IN, PKT(norm_f_inside), nullptr, 0, PF_DROP);
	KT_EXPECT_EQ(pf_nfrents, 1);
	// [1000, 1600) carries other bytes in [1000, 1480): 480 are cut, so
	// the datagram keeps the first fragment's bytes.
	through(ifp, PF_IN, PKT(norm_f_over), nullptr, 0, PF_DROP);
	KT_EXPECT_EQ(pf_nfrents, 2);
	through(ifp, PF_IN, PKT(norm_f_tail), PKT(norm_whole));
	KT_EXPECT_EQ(pf_nfrents, 0);
	unload_scrub();
}

KTEST(pf_norm, the_cache_crops_or_drops_an_overlap)
{
	struct ifnet *ifp = boot();
	load_scrub(PFRULE_FRAGCROP);
	through(ifp, PF_IN, PKT(norm_f0), PKT(norm_f0));
	// [1000, 2000) leaves as scapy's [1480, 2000): offset field 185.
	through(ifp, PF_IN, PKT(norm_f_crop_in), PKT(norm_f1));
	KT_EXPECT(TAILQ_FIRST(&pf_cachequeue) == nullptr);
	KT_EXPECT_EQ(pf_ncache, 0);
	unload_scrub();

	load_scrub(PFRULE_FRAGDROP);
	through(ifp, PF_IN, PKT(norm_f0), PKT(norm_f0));
	uint64_t before = reason_seen(PFRES_NORM);
	through(ifp, PF_IN, PKT(norm_f_crop_in), nullptr, 0, PF_DROP);
	KT_EXPECT_EQ(reason_seen(PFRES_NORM), before + 1);
	// Every later fragment of the datagram goes too.
	through(ifp, PF_IN, PKT(norm_f0), nullptr, 0, PF_DROP);
	KT_EXPECT_EQ(reason_seen(PFRES_NORM), before + 2);
	unload_scrub();
}

KTEST(pf_norm, a_fragment_the_cache_passed_on_input_passes_output_untouched)
{
	struct ifnet *ifp = boot();
	load_scrub(PFRULE_FRAGCROP);
	struct mbuf *m = packet(PKT(norm_f0));
	KT_EXPECT_EQ(pf_test(PF_IN, ifp, &m, nullptr), PF_PASS);
	KT_ASSERT(m != nullptr);
	// Through the cache again it would be a duplicate and dropped.
	KT_EXPECT_EQ(pf_test(PF_OUT, ifp, &m, nullptr), PF_PASS);
	KT_ASSERT(m != nullptr);
	m_freem(m);
	m = packet(PKT(norm_f0));
	KT_EXPECT_EQ(pf_test(PF_IN, ifp, &m, nullptr), PF_DROP);
	m_freem(m);
	unload_scrub();
}

KTEST(pf_norm, whole_packets_get_the_ttl_floor_and_lose_df_with_checksums_kept)
{
	struct ifnet *ifp = boot();
	load_scrub(PFRULE_NODF, 100);
	through(ifp, PF_IN, PKT(norm_low_ttl), PKT(norm_low_ttl_out));
	unload_scrub();
	// A random identifier changes the word and keeps the sum whole.
	load_scrub(PFRULE_RANDOMID);
	struct mbuf *m = packet(PKT(norm_low_ttl));
	KT_EXPECT_EQ(pf_test(PF_IN, ifp, &m, nullptr), PF_PASS);
	uint8_t out[20];
	m_copydata(m, 0, 20, out);
	m_freem(m);
	KT_EXPECT(header_sum_ok(out));
	unload_scrub();
}

KTEST(pf_norm, ipv6_small_jumbo_and_overrunning_option_are_dropped)
{
	struct ifnet *ifp = boot();
	load_scrub(0);
	const struct {
		const uint8_t *p;
		int len;
	} bad[] = {{PKT(norm_v6_jumbo_small)}, {PKT(norm_v6_hbh_overrun)}};
	for (const auto &b : bad) {
		const uint64_t before = reason_seen(PFRES_NORM);
		struct mbuf *m = packet(b.p, b.len);
		KT_EXPECT_EQ(pf_test6(PF_IN, ifp, &m, nullptr), PF_DROP);
		m_freem(m);
		KT_EXPECT_EQ(reason_seen(PFRES_NORM), before + 1);
	}
	unload_scrub();
}

// Sound option headers pass the scrub whole: each header's length is
// counted in 8-byte units beyond its first 8.
KTEST(pf_norm, ipv6_option_headers_of_8_and_16_bytes_pass)
{
	struct ifnet *ifp = boot();
	load_scrub(0);
	const struct {
		const uint8_t *p;
		int len;
	} good[] = {{PKT(norm_v6_hbh8_ok)}, {PKT(norm_v6_hbh16_ok)}, {PKT(norm_v6_dst16_ok)}};
	for (const auto &g : good) {
		const uint64_t before = reason_seen(PFRES_NORM);
		struct mbuf *m = packet(g.p, g.len);
		KT_EXPECT_EQ(pf_test6(PF_IN, ifp, &m, nullptr), PF_PASS);
		KT_ASSERT(m != nullptr);
		KT_EXPECT_EQ(m->m_pkthdr.len, g.len);
		uint8_t back[128];
		KT_ASSERT(g.len <= (int)sizeof(back));
		m_copydata(m, 0, g.len, back);
		KT_EXPECT_EQ(memcmp(back, g.p, (size_t)g.len), 0);
		m_freem(m);
		KT_EXPECT_EQ(reason_seen(PFRES_NORM), before);
	}
	unload_scrub();
}

KTEST(pf_norm, the_5001st_fragment_is_dropped_and_a_flush_leaves_90_percent)
{
	struct ifnet *ifp = boot();
	load_scrub(0);
	// Small first fragments (8 payload bytes), so each fits one buffer.
	uint8_t f[28];
	memcpy(f, norm_f0, sizeof(f));
	f[2] = 0;
	f[3] = sizeof(f);
	for (int i = 0; i < 5000; i++) {
		// One first fragment per datagram: a new identifier each.
		f[4] = (uint8_t)(i >> 8);
		f[5] = (uint8_t)i;
		f[10] = f[11] = 0;
		const uint16_t c = sum16(f, 20);
		f[10] = (uint8_t)(c >> 8);
		f[11] = (uint8_t)c;
		through(ifp, PF_IN, f, (int)sizeof(f), nullptr, 0, PF_DROP);
	}
	KT_EXPECT_EQ(pf_nfrents, 5000);
	const uint64_t before = reason_seen(PFRES_MEMORY);
	f[4] = 0x99;
	f[5] = 0x99;
	f[10] = f[11] = 0;
	const uint16_t c = sum16(f, 20);
	f[10] = (uint8_t)(c >> 8);
	f[11] = (uint8_t)c;
	through(ifp, PF_IN, f, (int)sizeof(f), nullptr, 0, PF_DROP);
	KT_EXPECT_EQ(reason_seen(PFRES_MEMORY), before + 1);
	KT_EXPECT_EQ(pf_nfrents, 5000);
	pf_flush_fragments();
	KT_EXPECT_EQ(pf_nfrents, 4500);
	// What stayed is the youngest: the oldest identifier is gone.
	struct ip first;
	memcpy(&first, norm_f0, sizeof(first));
	first.ip_id = 0;
	KT_EXPECT(pf_find_fragment(&first, &pf_frag_tree) == nullptr);
	first.ip_id = htons(4999);
	KT_EXPECT(pf_find_fragment(&first, &pf_frag_tree) != nullptr);
	unload_scrub();
	KT_EXPECT_EQ(pf_nfrents, 0);
}

// Reassembly stops at the largest datagram there is: 65,515 bytes of
// payload in fragments of 1,480 make a datagram of 65,535 that passes
// whole; one byte more and the last fragment is dropped with the rest.
KTEST(pf_norm, fragments_reassemble_up_to_65535_bytes_and_no_more)
{
	struct ifnet *ifp = boot();
	load_scrub(0);
	const struct {
		int payload;
		bool whole;
	} cases[] = {{65515, true}, {65516, false}};
	static uint8_t f[20 + 1480];
	for (const auto &c : cases) {
		const uint16_t id = c.whole ? 0x5151 : 0x5252;
		for (int at = 0; at < c.payload; at += 1480) {
			const int n = c.payload - at < 1480 ? c.payload - at : 1480;
			const bool last = at + n == c.payload;
			memcpy(f, norm_f0, 20);
			f[2] = (uint8_t)((20 + n) >> 8);
			f[3] = (uint8_t)(20 + n);
			f[4] = (uint8_t)(id >> 8);
			f[5] = (uint8_t)id;
			const uint16_t off = (uint16_t)((last ? 0 : 0x2000) | (at / 8));
			f[6] = (uint8_t)(off >> 8);
			f[7] = (uint8_t)off;
			f[10] = f[11] = 0;
			const uint16_t sum = sum16(f, 20);
			f[10] = (uint8_t)(sum >> 8);
			f[11] = (uint8_t)sum;
			for (int i = 0; i < n; i++)
				f[20 + i] = (uint8_t)(at + i);
			struct mbuf *m = packet(f, 20 + n);
			const int got = pf_test(PF_IN, ifp, &m, nullptr);
			if (!last || !c.whole) {
				KT_EXPECT_EQ(got, PF_DROP);
				m_freem(m);
				continue;
			}
			KT_EXPECT_EQ(got, PF_PASS);
			KT_ASSERT(m != nullptr);
			KT_EXPECT_EQ(m->m_pkthdr.len, 65535);
			uint8_t h[20];
			m_copydata(m, 0, 20, h);
			KT_EXPECT_EQ(h[2] << 8 | h[3], 65535);
			KT_EXPECT_EQ(h[6] << 8 | h[7], 0);
			uint8_t tail[4];
			m_copydata(m, 65531, 4, tail);
			for (int i = 0; i < 4; i++)
				KT_EXPECT_EQ(tail[i], (uint8_t)(65511 + i));
			m_freem(m);
		}
	}
	unload_scrub();
	KT_EXPECT_EQ(pf_nfrents, 0);
}

KTEST(pf_tcp_norm, flags_reserved_bits_urgent_pointer_and_mss_clamp)
{
	struct ifnet *ifp = boot();
	load_scrub(0, 0, 1400);
	const struct {
		const uint8_t *in;
		int len;
		const uint8_t *want;
		int wlen;
	} rows[] = {
		{PKT(norm_t_synfin), PKT(norm_t_syn)},
		{PKT(norm_t_synrst), nullptr, 0},
		{PKT(norm_t_fin), nullptr, 0},
		{PKT(norm_t_rst), PKT(norm_t_rst)},
		{PKT(norm_t_reserved), PKT(norm_t_reserved_out)},
		{PKT(norm_t_urp), PKT(norm_t_reserved_out)},
		{PKT(norm_t_mss1460), PKT(norm_t_mss1400)},
		{PKT(norm_t_mss1300), PKT(norm_t_mss1300)},
	};
	for (const auto &r : rows) {
		const uint64_t before = reason_seen(PFRES_NORM);
		through(ifp, PF_OUT, r.in, r.len, r.want, r.wlen, r.want != nullptr ? PF_PASS : PF_DROP);
		KT_EXPECT_EQ(reason_seen(PFRES_NORM), before + (r.want == nullptr));
	}
	unload_scrub();
}

KTEST(pf_tcp_norm, timestamps_modulated_ttl_floor_and_paws)
{
	struct ifnet *ifp = boot();
	load_scrub(PFRULE_REASSEMBLE_TCP);
	load_filter(PF_PASS, PF_STATE_NORMAL);
	uint8_t p[80];
	struct mbuf *m = packet(PKT(norm_s_syn));
	KT_EXPECT_EQ(pf_test(PF_OUT, ifp, &m, nullptr), PF_PASS);
	m_copydata(m, 0, (int)sizeof(norm_s_syn), p);
	m_freem(m);
	struct pf_state *s = only_state();
	KT_ASSERT(s != nullptr && s->src.scrub != nullptr);
	const uint32_t mod = s->src.scrub->pfss_ts_mod;
	// The value leaves as V + M, its checksum right.
	KT_EXPECT_EQ(get32(p + 20 + 24), 5000 + mod);
	KT_EXPECT_EQ(tcp_sum(p, (int)sizeof(norm_s_syn)), 0);
	// B echoes V + M; A gets V back.
	uint8_t sa[sizeof(norm_s_synack)];
	memcpy(sa, norm_s_synack, sizeof(sa));
	put32(sa + 20 + 28, 5000 + mod);
	fix_tcp_sum(sa, (int)sizeof(sa));
	m = packet(sa, (int)sizeof(sa));
	KT_EXPECT_EQ(pf_test(PF_IN, ifp, &m, nullptr), PF_PASS);
	m_copydata(m, 0, (int)sizeof(sa), sa);
	m_freem(m);
	KT_ASSERT(s->dst.scrub != nullptr);
	const uint32_t bmod = s->dst.scrub->pfss_ts_mod;
	KT_EXPECT_EQ(get32(sa + 20 + 24), 9000 + bmod);
	KT_EXPECT_EQ(get32(sa + 20 + 28), 5000u);
	KT_EXPECT_EQ(tcp_sum(sa, (int)sizeof(sa)), 0);
	// A's ACK echoes B's modulated value: PAWS starts on both sides.
	uint8_t ack[sizeof(norm_s_ack)];
	memcpy(ack, norm_s_ack, sizeof(ack));
	put32(ack + 20 + 28, 9000 + bmod);
	fix_tcp_sum(ack, (int)sizeof(ack));
	through(ifp, PF_OUT, ack, (int)sizeof(ack), nullptr, 0);
	KT_EXPECT(s->src.scrub->pfss_flags & PFSS_PAWS);
	KT_EXPECT(s->dst.scrub->pfss_flags & PFSS_PAWS);
	// Data with TTL 40 leaves with the highest seen (64) and a header
	// checksum a receiver accepts.
	uint8_t d[sizeof(norm_s_data_ts)];
	memcpy(d, norm_s_data_ts, sizeof(d));
	put32(d + 20 + 28, 9000 + bmod);
	fix_tcp_sum(d, (int)sizeof(d));
	m = packet(d, (int)sizeof(d));
	KT_EXPECT_EQ(pf_test(PF_OUT, ifp, &m, nullptr), PF_PASS);
	m_copydata(m, 0, (int)sizeof(d), d);
	m_freem(m);
	KT_EXPECT_EQ(d[8], 64);
	KT_EXPECT(header_sum_ok(d));
	KT_EXPECT_EQ(tcp_sum(d, (int)sizeof(d)), 0);
	KT_EXPECT(s->src.scrub->pfss_flags & PFSS_DATA_TS);
	// Far outside the window a segment is a bad state whatever its
	// timestamps, and they stay unrecorded: a newer one is not taken, an
	// older one is no timestamp failure.
	const uint32_t far_tsvals[] = {5003, 4000};
	for (uint32_t tsval : far_tsvals) {
		uint8_t far[sizeof(norm_s_data_ts)];
		memcpy(far, norm_s_data_ts, sizeof(far));
		put32(far + 20 + 4, 1001 + 0x40000000);
		put32(far + 20 + 24, tsval);
		put32(far + 20 + 28, 9000 + bmod);
		fix_tcp_sum(far, (int)sizeof(far));
		const uint32_t seen = s->src.scrub->pfss_tsval;
		const uint64_t bad = reason_seen(PFRES_BADSTATE), ts = reason_seen(PFRES_TS);
		through(ifp, PF_OUT, far, (int)sizeof(far), nullptr, 0, PF_DROP);
		KT_EXPECT_EQ(reason_seen(PFRES_BADSTATE), bad + 1);
		KT_EXPECT_EQ(reason_seen(PFRES_TS), ts);
		KT_EXPECT_EQ(s->src.scrub->pfss_tsval, seen);
	}
	// Data without a timestamp, and one older than B's echo, are dropped.
	uint64_t before = reason_seen(PFRES_TS);
	through(ifp, PF_OUT, PKT(norm_s_data_nots), nullptr, 0, PF_DROP);
	KT_EXPECT_EQ(reason_seen(PFRES_TS), before + 1);
	uint8_t old[sizeof(norm_s_data_old)];
	memcpy(old, norm_s_data_old, sizeof(old));
	put32(old + 20 + 28, 9000 + bmod);
	fix_tcp_sum(old, (int)sizeof(old));
	through(ifp, PF_OUT, old, (int)sizeof(old), nullptr, 0, PF_DROP);
	KT_EXPECT_EQ(reason_seen(PFRES_TS), before + 2);
	// Twelve days after creation the sender loses PAWS at its next packet.
	s->creation -= 1036801;
	through(ifp, PF_OUT, old, (int)sizeof(old), nullptr, 0);
	KT_EXPECT(!(s->src.scrub->pfss_flags & PFSS_PAWS));
	KT_EXPECT(s->src.scrub->pfss_flags & PFSS_PAWS_IDLED);
	// Twenty-four days without a timestamp from B: B's checks stop.
	KT_EXPECT(s->dst.scrub->pfss_flags & PFSS_PAWS);
	s->dst.scrub->pfss_last_sec -= 2073601;
	through(ifp, PF_OUT, old, (int)sizeof(old), nullptr, 0);
	KT_EXPECT(!(s->dst.scrub->pfss_flags & PFSS_PAWS));
	KT_EXPECT(s->dst.scrub->pfss_flags & PFSS_PAWS_IDLED);
	unload_scrub();
}

// A SYN with two timestamps fails the normaliser on its first packet: said
// at the first debug level, counted, and no state or scrub record stays.
// A peer with scrub memory exports its timestamp flag, TTL and modulator
// with the valid marker; a peer without leaves those bytes zero, and the
// imported state starts without scrub memory.
KTEST(pf_state_cmds, exported_peers_carry_their_timestamp_scrub_data)
{
	struct ifnet *ifp = boot();
	load_scrub(PFRULE_REASSEMBLE_TCP);
	load_filter(PF_PASS, PF_STATE_NORMAL);
	struct mbuf *m = packet(PKT(norm_s_syn));
	KT_EXPECT_EQ(pf_test(PF_OUT, ifp, &m, nullptr), PF_PASS);
	m_freem(m);
	struct pf_state *s = only_state();
	KT_ASSERT(s != nullptr && s->src.scrub != nullptr && s->dst.scrub == nullptr);
	s->src.scrub->pfss_flags |= PFSS_PAWS | PFSS_DATA_TS;
	const uint32_t mod = s->src.scrub->pfss_ts_mod;
	const uint8_t ttl = s->src.scrub->pfss_ttl;
	KT_EXPECT(ttl != 0);
	struct pf_states_request ps = {240, (uint32_t)UBUF};
	KT_EXPECT_EQ(ioc(PFIOC_GET_STATES, &ps), 0);
	KT_ASSERT(ps.len == 240);
	const uint8_t *x = (const uint8_t *)ukva(UBUF);
	uint16_t sflags;
	uint32_t xmod;
	memcpy(&sflags, x + 96, 2);
	memcpy(&xmod, x + 96 + 4, 4);
	KT_EXPECT_EQ(sflags, PFSS_TIMESTAMP);
	KT_EXPECT_EQ(x[96 + 2], ttl);
	KT_EXPECT_EQ(x[96 + 3], 1);
	KT_EXPECT_EQ(xmod, mod);
	static const uint8_t zero[8] = {};
	KT_EXPECT_EQ(memcmp(x + 128, zero, 8), 0);
	KT_EXPECT_EQ(memcmp(x + 96 + 26, zero, 6), 0);
	struct pf_state_kill_request psk = {};
	KT_EXPECT_EQ(ioc(PFIOC_CLEAR_STATES, &psk), 0);
	pf_purge_expired_states(10);
	struct pf_state_request one = {0, (uint32_t)UBUF};
	KT_EXPECT_EQ(ioc(PFIOC_ADD_STATE, &one), 0);
	s = only_state();
	KT_ASSERT(s != nullptr);
	KT_EXPECT(s->src.scrub == nullptr && s->dst.scrub == nullptr);
}

KTEST(pf_tcp_norm, a_first_segment_the_normaliser_rejects_leaves_no_state)
{
	struct ifnet *ifp = boot();
	load_scrub(PFRULE_REASSEMBLE_TCP);
	load_filter(PF_PASS, PF_STATE_NORMAL);
	uint8_t p[sizeof(norm_s_syn) + 12];
	memcpy(p, norm_s_syn, sizeof(norm_s_syn));
	memcpy(p + sizeof(norm_s_syn), norm_s_syn + 40, 12);
	p[3] = (uint8_t)sizeof(p);
	p[32] = 0xb0;
	p[10] = p[11] = 0;
	const uint16_t ipsum = sum16(p, 20);
	p[10] = (uint8_t)(ipsum >> 8);
	p[11] = (uint8_t)ipsum;
	fix_tcp_sum(p, (int)sizeof(p));
	const uint64_t ts = reason_seen(PFRES_TS);
	const uint32_t debug = pf_status.debug;
	pf_status.debug = PF_DEBUG_URGENT;
	capture();
	through(ifp, PF_OUT, p, (int)sizeof(p), nullptr, 0, PF_DROP);
	KT_EXPECT_STREQ(captured(), "pf_normalize_tcp_stateful failed on first pkt");
	pf_status.debug = debug;
	KT_EXPECT_EQ(reason_seen(PFRES_TS), ts + 1);
	KT_EXPECT(TAILQ_EMPTY(&state_list));
	KT_EXPECT_EQ(pf_state_scrub_pl.pr_nout, 0u);
	unload_scrub();
}

namespace {

uint64_t
opt_codes(const int *c, int n)
{
	uint64_t v = 0;
	for (int i = 0; i < n; i++)
		v = v << 3 | (uint64_t)c[i];
	return v;
}

struct pf_osfp_ioctl
osfp_req(uint32_t os, const char *cls, uint16_t wsize, uint16_t flags, uint8_t ttl,
    uint64_t opts, uint8_t optcnt, uint16_t psize, uint16_t mss, uint8_t wscale)
{
	struct pf_osfp_ioctl r = {};
	r.fp_os.fp_os = os;
	strlcpy(r.fp_os.fp_class_nm, cls, sizeof(r.fp_os.fp_class_nm));
	memcpy(r.fp_tcpopts, &opts, sizeof(opts));
	r.fp_wsize = wsize;
	r.fp_flags = flags;
	r.fp_ttl = ttl;
	r.fp_optcnt = optcnt;
	r.fp_psize = psize;
	r.fp_mss = mss;
	r.fp_wscale = wscale;
	return r;
}

struct pf_osfp_enlist *
print_of(const uint8_t *pkt, size_t len, uint8_t ttl = 0)
{
	static uint8_t b[128];
	memcpy(b, pkt, MIN(len, sizeof(b)));
	if (ttl)
		b[8] = ttl;
	return pf_osfp_fingerprint_hdr((const struct ip *)b, nullptr,
	    (const struct tcphdr *)(b + 20));
}

constexpr uint32_t
osid(uint32_t c, uint32_t v, uint32_t s)
{
	return c << 20 | v << 10 | s;
}

}  // namespace

KTEST(pf_osfp, signatures_ttl_window_multiples_duplicates_and_classes)
{
	boot();
	pf_osfp_flush();
	const int codes[] = {2, 0, 1, 0, 0, 4, 3};
	const uint64_t sig = opt_codes(codes, 7);
	const uint16_t psize = (uint16_t)sizeof(norm_o_syn7);
	const uint16_t fl = PF_OSFP_DF | PF_OSFP_WSIZE_MSS;
	struct pf_osfp_ioctl r = osfp_req(osid(1, 2, 0), "one", 4, fl, 64, sig, 7, psize, 1460, 7);
	// Names that fill their fields are kept to the last byte but one.
	auto fill = [](struct pf_osfp_ioctl *q) {
		memset(q->fp_os.fp_class_nm, 'c', sizeof(q->fp_os.fp_class_nm));
		memset(q->fp_os.fp_version_nm, 'v', sizeof(q->fp_os.fp_version_nm));
		memset(q->fp_os.fp_subtype_nm, 's', sizeof(q->fp_os.fp_subtype_nm));
	};
	auto kept = [](const struct pf_osfp_ioctl &q) {
		return strlen(q.fp_os.fp_class_nm) == sizeof(q.fp_os.fp_class_nm) - 1 &&
		    strlen(q.fp_os.fp_version_nm) == sizeof(q.fp_os.fp_version_nm) - 1 &&
		    strlen(q.fp_os.fp_subtype_nm) == sizeof(q.fp_os.fp_subtype_nm) - 1;
	};
	KT_EXPECT_EQ(ioc(PFIOC_OSFP_ADD, &r), 0);
	// The SYN's signature: seven options, codes 2 0 1 0 0 4 3.
	struct pf_osfp_enlist *l = print_of(norm_o_syn7, sizeof(norm_o_syn7));
	KT_ASSERT(l != nullptr);
	KT_EXPECT_EQ(SLIST_FIRST(l)->os.fp_os, osid(1, 2, 0));
	// A SYN|ACK is never fingerprinted: only the unknown OS matches it.
	KT_EXPECT(print_of(norm_o_synack7, sizeof(norm_o_synack7)) == nullptr);
	KT_EXPECT_EQ(pf_osfp_match(nullptr, osid(1, 0, 0)), 0);
	KT_EXPECT_EQ(pf_osfp_match(nullptr, PF_OSFP_UNKNOWN), 1);
	// Stored TTL 64 matches 24..64.
	const struct {
		uint8_t ttl;
		bool hit;
	} ttls[] = {{24, true}, {64, true}, {23, false}, {65, false}};
	for (const auto &t : ttls)
		KT_EXPECT_EQ(print_of(norm_o_syn7, sizeof(norm_o_syn7), t.ttl) != nullptr, t.hit);
	// Window 5840 = 4 x 1460 under the MSS flag, with MSS 1400 too.
	struct pf_osfp_ioctl r2 = osfp_req(osid(3, 0, 0), "mss", 4, fl, 64, 2, 1,
	    (uint16_t)sizeof(norm_o_mss1400), 1400, 0);
	fill(&r2);
	KT_EXPECT_EQ(ioc(PFIOC_OSFP_ADD, &r2), 0);
	KT_EXPECT(print_of(norm_o_mss1400, sizeof(norm_o_mss1400)) != nullptr);
	// A duplicate is refused; a second OS on the signature comes first.
	KT_EXPECT_EQ(ioc(PFIOC_OSFP_ADD, &r), EEXIST);
	struct pf_osfp_ioctl r3 = osfp_req(osid(1, 5, 0), "one", 4, fl, 64, sig, 7, psize, 1460, 7);
	fill(&r3);
	KT_EXPECT_EQ(ioc(PFIOC_OSFP_ADD, &r3), 0);
	struct pf_osfp_ioctl g = {};
	g.fp_getnum = 0;
	KT_EXPECT_EQ(ioc(PFIOC_OSFP_GET, &g), 0);
	KT_EXPECT_EQ(g.fp_os.fp_os, osid(1, 5, 0));
	KT_EXPECT_EQ(g.fp_wsize, 4);
	KT_EXPECT(kept(g));
	g.fp_getnum = 1;
	KT_EXPECT_EQ(ioc(PFIOC_OSFP_GET, &g), 0);
	KT_EXPECT_EQ(g.fp_os.fp_os, osid(1, 2, 0));
	KT_EXPECT_EQ(g.fp_os.fp_class_nm[0], 'o');
	g.fp_getnum = 2;
	KT_EXPECT_EQ(ioc(PFIOC_OSFP_GET, &g), 0);
	KT_EXPECT_EQ(g.fp_os.fp_os, osid(3, 0, 0));
	KT_EXPECT(kept(g));
	g.fp_getnum = 3;
	KT_EXPECT_EQ(ioc(PFIOC_OSFP_GET, &g), EBUSY);
	// A class alone matches every version and subtype of it.
	l = print_of(norm_o_syn7, sizeof(norm_o_syn7));
	KT_EXPECT_EQ(pf_osfp_match(l, osid(1, 0, 0)), 1);
	KT_EXPECT_EQ(pf_osfp_match(l, osid(1, 2, 0)), 1);
	KT_EXPECT_EQ(pf_osfp_match(l, osid(1, 3, 0)), 0);
	KT_EXPECT_EQ(pf_osfp_match(l, osid(2, 0, 0)), 0);
	KT_EXPECT(pf_osfp_validate() == nullptr);
	int unused = 0;
	KT_EXPECT_EQ(ioc(PFIOC_OSFP_FLUSH, &unused), 0);
	KT_EXPECT(SLIST_FIRST(&pf_osfp_list) == nullptr);
}

KTEST(pf_norm, a_buffered_fragment_expires_after_the_fragment_timeout)
{
	struct ifnet *ifp = boot();
	load_scrub(0);
	through(ifp, PF_IN, PKT(norm_f0), nullptr, 0, PF_DROP);
	KT_EXPECT_EQ(pf_nfrents, 1);
	const time_t start = time_second;
	time_second = start + 29;
	pf_purge_expired_fragments();
	KT_EXPECT_EQ(pf_nfrents, 1);
	time_second = start + 30;
	pf_purge_expired_fragments();
	KT_EXPECT_EQ(pf_nfrents, 0);
	KT_EXPECT(TAILQ_FIRST(&pf_fragqueue) == nullptr);
	unload_scrub();
}

namespace {

// Loads filter rules through the control commands, in order, each with an
// empty pool.
void
load_filters(const struct pf_rule_image *t, int n)
{
	uint32_t ticket;
	KT_ASSERT(pf_begin_rules(&ticket, PF_RULESET_FILTER, "") == 0);
	for (int i = 0; i < n; i++) {
		struct pf_pooladdr_request pp = {};
		KT_ASSERT(ioc(PFIOC_BEGIN_ADDRS, &pp) == 0);
		static struct pf_rule_request pr;
		memset(&pr, 0, sizeof(pr));
		pr.rule = t[i];
		pr.ticket = ticket;
		pr.pool_ticket = pp.ticket;
		KT_ASSERT(ioc(PFIOC_ADD_RULE, &pr) == 0);
	}
	KT_ASSERT(pf_commit_rules(ticket, PF_RULESET_FILTER, "") == 0);
}

struct pf_rule_image
udp_rule(uint8_t action, uint8_t dir)
{
	struct pf_rule_image t = {};
	t.action = action;
	t.direction = dir;
	t.af = PF_INET;
	t.proto = 17;
	t.rtableid = -1;
	return t;
}

}  // namespace

KTEST(pf_states, a_state_logs_tags_and_counts_its_later_packets)
{
	struct ifnet *ifp = boot();
	// Out: log every packet, keep state with a tag and a source node. In:
	// blocked unless the packet carries the tag.
	struct pf_rule_image t[3] = {udp_rule(PF_PASS, PF_OUT), udp_rule(PF_DROP, PF_IN),
	    udp_rule(PF_PASS, PF_IN)};
	t[0].log = 0x03;
	t[0].keep_state = PF_STATE_NORMAL;
	t[0].rule_flag = PFRULE_SRCTRACK;
	strlcpy(t[0].tagname, "seen", sizeof(t[0].tagname));
	strlcpy(t[2].match_tagname, "seen", sizeof(t[2].match_tagname));
	load_filters(t, 3);
	struct pf_rule *out = TAILQ_FIRST(pf_main_ruleset.rules[PF_RULESET_FILTER].active.ptr);
	const uint16_t tag = pf_tagname2tag("seen");

	// An untagged packet coming in is blocked.
	through(ifp, PF_IN, PKT(nat_udp_out_in), nullptr, 0, PF_DROP);
	through(ifp, PF_OUT, PKT(nat_udp_out_in), PKT(nat_udp_out_in));
	struct pf_state *s = only_state();
	KT_ASSERT(s != nullptr && s->src_node != nullptr);
	for (int i = 0; i < 2; i++) {
		const unsigned logged = pf_trace.logged;
		struct mbuf *m = packet(PKT(nat_udp_out_in));
		KT_EXPECT_EQ(pf_test(PF_OUT, ifp, &m, nullptr), PF_PASS);
		KT_ASSERT(m != nullptr);
		KT_EXPECT_EQ(pf_trace.logged, logged + 1);
		KT_EXPECT(pf_trace.log_rule == out);
		struct pf_mtag *pft = pf_find_mtag(m);
		KT_EXPECT(pft != nullptr && pft->tag == tag);
		// The same packet looped back in meets the rule matching the tag.
		KT_EXPECT_EQ(pf_test(PF_IN, ifp, &m, nullptr), PF_PASS);
		m_freem(m);
	}
	KT_EXPECT_EQ(out->states, 1u);
	KT_EXPECT_EQ(out->packets[1], 3u);
	KT_EXPECT_EQ(out->bytes[1], 3u * 33);
	KT_EXPECT_EQ(s->packets[0], 3u);
	KT_EXPECT_EQ(s->bytes[0], 3u * 33);
	KT_EXPECT_EQ(s->packets[1], 0u);
	KT_EXPECT_EQ(s->src_node->packets[1], 3u);
	KT_EXPECT_EQ(s->src_node->bytes[1], 3u * 33);
	unload(PF_PASS);

	// A translation rule that logs every packet is the rule its state's
	// packets are logged under; its counts and its source node's follow them.
	struct pf_rule_image n = {};
	n.proto = 17;
	n.log = 0x03;
	n.rpool.opts = PF_POOL_ROUNDROBIN | PF_POOL_STICKYADDR;
	n.rpool.counter = v4(192, 0, 2, 1);
	const entry e = {v4(192, 0, 2, 1), 32};
	struct pf_rule *nr = load(PF_NAT, PF_INET, n, &e, 1);
	t[0] = udp_rule(PF_PASS, PF_OUT);
	t[0].keep_state = PF_STATE_NORMAL;
	load_filters(t, 1);
	out = TAILQ_FIRST(pf_main_ruleset.rules[PF_RULESET_FILTER].active.ptr);
	for (int i = 0; i < 3; i++) {
		const unsigned logged = pf_trace.logged;
		through(ifp, PF_OUT, PKT(nat_udp_out_in), PKT(nat_udp_out_nat));
		KT_EXPECT_EQ(pf_trace.logged, logged + 1);
		KT_EXPECT(pf_trace.log_rule == nr);
	}
	s = only_state();
	KT_ASSERT(s != nullptr && s->nat_rule == nr && s->nat_src_node != nullptr);
	KT_EXPECT(s->src_node == nullptr);
	KT_EXPECT_EQ(nr->packets[1], 3u);
	KT_EXPECT_EQ(nr->bytes[1], 3u * 33);
	KT_EXPECT_EQ(s->nat_src_node->packets[1], 3u);
	KT_EXPECT_EQ(out->packets[1], 3u);
	KT_EXPECT_EQ(s->packets[0], 3u);
	unload(PF_PASS);
	unload(PF_NAT);
}

KTEST(pf_states, an_ipv6_state_logs_and_tags_its_later_packets)
{
	struct ifnet *ifp = boot();
	struct pf_rule_image t[3] = {udp_rule(PF_PASS, PF_OUT), udp_rule(PF_DROP, PF_IN),
	    udp_rule(PF_PASS, PF_IN)};
	for (auto &r : t)
		r.af = PF_INET6;
	t[0].log = 0x03;
	t[0].keep_state = PF_STATE_NORMAL;
	strlcpy(t[0].tagname, "seen6", sizeof(t[0].tagname));
	strlcpy(t[2].match_tagname, "seen6", sizeof(t[2].match_tagname));
	load_filters(t, 3);
	struct pf_rule *out = TAILQ_FIRST(pf_main_ruleset.rules[PF_RULESET_FILTER].active.ptr);
	const uint16_t tag = pf_tagname2tag("seen6");
	for (int i = 0; i < 3; i++) {
		const unsigned logged = pf_trace.logged;
		struct mbuf *m = packet(PKT(nat_v6_udp_in));
		KT_EXPECT_EQ(pf_test6(PF_OUT, ifp, &m, nullptr), PF_PASS);
		KT_ASSERT(m != nullptr);
		KT_EXPECT_EQ(pf_trace.logged, logged + 1);
		struct pf_mtag *pft = pf_find_mtag(m);
		KT_EXPECT(pft != nullptr && pft->tag == tag);
		KT_EXPECT_EQ(pf_test6(PF_IN, ifp, &m, nullptr), PF_PASS);
		m_freem(m);
	}
	struct pf_state *s = only_state();
	KT_ASSERT(s != nullptr);
	KT_EXPECT_EQ(s->packets[0], 3u);
	KT_EXPECT_EQ(out->packets[1], 3u);
	KT_EXPECT_EQ(out->bytes[1], 3u * sizeof(nat_v6_udp_in));
	unload(PF_PASS);
}

namespace {

// A SYN from 10.0.0.1 with the given option bytes (padded with ends of
// list to a word), TTL 64, window 5840.
int
osfp_syn(uint8_t *b, const uint8_t *opts, int n, bool df = true, uint8_t flags = 0x02,
    uint16_t off = 0)
{
	const int ol = (n + 3) & ~3, len = 40 + ol;
	memset(b, 0, (size_t)len);
	b[0] = 0x45;
	b[2] = (uint8_t)(len >> 8);
	b[3] = (uint8_t)len;
	const uint16_t fo = (uint16_t)((df ? 0x4000 : 0) | off);
	b[6] = (uint8_t)(fo >> 8);
	b[7] = (uint8_t)fo;
	b[8] = 64;
	b[9] = IPPROTO_TCP;
	b[12] = 10;
	b[15] = 1;
	b[16] = 10;
	b[19] = 2;
	b[20] = 0x04;
	b[23] = 80;
	b[32] = (uint8_t)((20 + ol) / 4 << 4);
	b[33] = flags;
	b[34] = 5840 >> 8;
	b[35] = 5840 & 0xff;
	memcpy(b + 40, opts, (size_t)n);
	return len;
}

struct pf_osfp_enlist *
osfp_of(const uint8_t *b)
{
	return pf_osfp_fingerprint_hdr((const struct ip *)b, nullptr,
	    (const struct tcphdr *)(b + 20));
}

}  // namespace

// The signature a SYN's options give, field by field: each option's code
// and count, the MSS and window scale where their options are long
// enough, a zero timestamp; each field one off is another signature. A
// malformed list gives none at all.
KTEST(pf_osfp, option_lists_give_their_signature_field_by_field)
{
	boot();
	const struct {
		uint8_t opts[16];
		int n;
		uint64_t codes;
		uint8_t optcnt;
		uint16_t mss;
		uint8_t wscale;
		bool ts0;
	} cases[] = {
		{{2, 4, 0x05, 0xb4}, 4, 2, 1, 1460, 0, false},
		{{2, 3, 0x05}, 3, 2, 1, 0, 0, false},
		{{3, 3, 7}, 3, 1, 1, 0, 7, false},
		{{3, 2}, 2, 1, 1, 0, 0, false},
		{{4, 2}, 2, 3, 1, 0, 0, false},
		{{8, 10, 0, 0, 0, 0, 0, 0, 0, 1}, 10, 4, 1, 0, 0, true},
		{{8, 10, 0, 0, 0, 1, 0, 0, 0, 0}, 10, 4, 1, 0, 0, false},
		{{8, 9, 0, 0, 0, 0, 0, 0, 0}, 9, 4, 1, 0, 0, false},
		{{1, 1, 2, 4, 0x05, 0xb4}, 6, 2, 3, 1460, 0, false},
		{{2, 4, 0x05, 0xb4, 1, 3, 3, 2, 4, 2}, 10, (2 << 9) | (1 << 3) | 3, 4, 1460, 2, false},
		{{2, 4, 0x05, 0xb4, 4, 2, 8, 10, 0, 0, 0, 0, 0, 0, 0, 0}, 16, (2 << 6) | (3 << 3) | 4, 3,
		    1460, 0, true},
		{{0, 2, 4, 0x05, 0xb4}, 5, 0, 0, 0, 0, false},
		// A two-byte option ending the list.
		{{1, 1, 4, 2}, 4, 3, 3, 0, 0, false},
	};
	uint8_t b[80];
	for (const auto &c : cases) {
		const int len = osfp_syn(b, c.opts, c.n);
		const uint16_t fl = (uint16_t)(PF_OSFP_DF | (c.ts0 ? PF_OSFP_TS0 : 0));
		struct pf_osfp_ioctl want = osfp_req(osid(4, 1, 1), "syn", 5840, fl, 64, c.codes,
		    c.optcnt, (uint16_t)len, c.mss, c.wscale);
		// Each field moved by one, and the flags toggled, miss.
		struct pf_osfp_ioctl off[9];
		for (auto &o : off)
			o = want;
		off[0].fp_wsize++;
		off[1].fp_ttl--;
		off[2].fp_psize++;
		off[3].fp_mss++;
		off[4].fp_wscale++;
		off[5].fp_optcnt++;
		const uint64_t more = c.codes + 1;
		memcpy(off[6].fp_tcpopts, &more, sizeof(more));
		off[7].fp_flags ^= PF_OSFP_DF;
		off[8].fp_flags ^= PF_OSFP_TS0;
		for (auto &o : off) {
			pf_osfp_flush();
			KT_ASSERT_EQ(ioc(PFIOC_OSFP_ADD, &o), 0);
			if (osfp_of(b) != nullptr)
				hw_test_note("a field one off");
			KT_EXPECT(osfp_of(b) == nullptr);
		}
		pf_osfp_flush();
		KT_ASSERT_EQ(ioc(PFIOC_OSFP_ADD, &want), 0);
		struct pf_osfp_enlist *l = osfp_of(b);
		KT_ASSERT(l != nullptr);
		KT_EXPECT_EQ(SLIST_FIRST(l)->os.fp_os, osid(4, 1, 1));
	}

	// Malformed lists, a SYN|ACK or a later fragment: no signature, even
	// where what was read so far would match one.
	const struct {
		uint8_t opts[8];
		int n;
		uint8_t flags;
		uint16_t off;
	} none[] = {
		{{2, 8, 0x05, 0xb4}, 4, 0x02, 0}, {{2, 1, 0, 0}, 4, 0x02, 0}, {{5, 2, 0, 0}, 4, 0x02, 0},
		{{1, 1, 1, 2}, 4, 0x02, 0}, {{2, 4, 0x05, 0xb4}, 4, 0x12, 0},
		{{2, 4, 0x05, 0xb4}, 4, 0x02, 1},
	};
	for (const auto &c : none) {
		const int len = osfp_syn(b, c.opts, c.n, true, c.flags, c.off);
		pf_osfp_flush();
		const uint64_t partial[] = {0, 2, 2 << 3};
		for (uint8_t cnt = 0; cnt < 5; cnt++)
			for (const uint64_t codes : partial) {
				struct pf_osfp_ioctl r = osfp_req(osid(4, 1, cnt + 1), "any", 5840,
				    PF_OSFP_DF | PF_OSFP_MSS_DC | PF_OSFP_WSCALE_DC, 64, codes, cnt,
				    (uint16_t)len, 0, 0);
				(void)ioc(PFIOC_OSFP_ADD, &r);
			}
		KT_EXPECT(osfp_of(b) == nullptr);
	}

	// Multiples and wildcards of the packet size, MSS, window scale and
	// window.
	const uint8_t mss_ws[] = {2, 4, 0x05, 0xb4, 3, 3, 6};
	const int len = osfp_syn(b, mss_ws, (int)sizeof(mss_ws));
	const uint64_t codes = 2 << 3 | 1;
	const struct {
		uint16_t flags;
		uint16_t wsize, psize, mss;
		uint8_t wscale;
		bool hit;
	} fits[] = {
		{PF_OSFP_MSS_MOD, 5840, (uint16_t)len, 365, 6, true},
		{PF_OSFP_MSS_MOD, 5840, (uint16_t)len, 366, 6, false},
		{PF_OSFP_MSS_MOD, 5840, (uint16_t)len, 0, 6, false},
		{PF_OSFP_MSS_DC, 5840, (uint16_t)len, 1, 6, true},
		{PF_OSFP_WSCALE_MOD, 5840, (uint16_t)len, 1460, 3, true},
		{PF_OSFP_WSCALE_MOD, 5840, (uint16_t)len, 1460, 4, false},
		{PF_OSFP_WSCALE_DC, 5840, (uint16_t)len, 1460, 9, true},
		{PF_OSFP_PSIZE_MOD, 5840, 2, 1460, 6, (len % 2) == 0},
		{PF_OSFP_PSIZE_MOD, 5840, (uint16_t)(len + 1), 1460, 6, false},
		{PF_OSFP_PSIZE_DC, 5840, 7, 1460, 6, true},
		{PF_OSFP_WSIZE_MOD, 1460, (uint16_t)len, 1460, 6, true},
		{PF_OSFP_WSIZE_MOD, 1461, (uint16_t)len, 1460, 6, false},
		{PF_OSFP_WSIZE_DC, 3, (uint16_t)len, 1460, 6, true},
		{PF_OSFP_WSIZE_MSS, 4, (uint16_t)len, 1460, 6, true},
		{PF_OSFP_WSIZE_MSS, 5, (uint16_t)len, 1460, 6, false},
		{PF_OSFP_WSIZE_MTU, 4, (uint16_t)len, 1460, 6, false},
		{0, 5840, (uint16_t)len, 1460, 6, true},
	};
	for (const auto &f : fits) {
		pf_osfp_flush();
		struct pf_osfp_ioctl r = osfp_req(osid(5, 0, 0), "fit", f.wsize,
		    (uint16_t)(PF_OSFP_DF | f.flags), 64, codes, 2, f.psize, f.mss, f.wscale);
		KT_ASSERT_EQ(ioc(PFIOC_OSFP_ADD, &r), 0);
		if ((osfp_of(b) != nullptr) != f.hit)
			hw_test_note("a multiple or wildcard");
		KT_EXPECT_EQ(osfp_of(b) != nullptr, f.hit);
	}
	// Window 5760 = 4 x (1400 + 40) under the MTU flag, not a multiple of
	// 1500.
	const uint8_t mss1400[] = {2, 4, 0x05, 0x78, 3, 3, 6};
	const int len2 = osfp_syn(b, mss1400, (int)sizeof(mss1400));
	b[34] = 5760 >> 8;
	b[35] = 5760 & 0xff;
	pf_osfp_flush();
	struct pf_osfp_ioctl mtu = osfp_req(osid(5, 0, 0), "mtu", 4,
	    PF_OSFP_DF | PF_OSFP_WSIZE_MTU, 64, codes, 2, (uint16_t)len2, 1400, 6);
	KT_ASSERT_EQ(ioc(PFIOC_OSFP_ADD, &mtu), 0);
	KT_EXPECT(osfp_of(b) != nullptr);
	b[35]++;
	KT_EXPECT(osfp_of(b) == nullptr);
	// 6000 = 4 x 1500 fits by the fixed MTU whatever the MSS.
	b[34] = 6000 >> 8;
	b[35] = 6000 & 0xff;
	KT_EXPECT(osfp_of(b) != nullptr);
	pf_osfp_flush();
}

namespace {

// An IPv6 packet from fd00::1 to fd00::2 whose headers after the fixed
// one are the given bytes; the payload length is theirs.
struct mbuf *
v6_chain(uint8_t first, const uint8_t *hdrs, int len)
{
	uint8_t p[256];
	memset(p, 0, 40);
	p[0] = 0x60;
	p[4] = (uint8_t)(len >> 8);
	p[5] = (uint8_t)len;
	p[6] = first;
	p[7] = 64;
	p[8] = p[24] = 0xfd;
	p[23] = 1;
	p[39] = 2;
	memcpy(p + 40, hdrs, (size_t)len);
	return packet(p, 40 + len);
}

}  // namespace

// The scrub walks IPv6 headers each by its own length unit: an
// authentication header in 4-byte units plus two, a destination header
// in 8-byte units plus one; the header after each is
// found where that length ends (a walk one unit off lands on a length
// byte that runs past the packet), and an option may end at its header's
// end but not past it.
KTEST(pf_norm, ipv6_header_walks_by_each_headers_length_unit)
{
	struct ifnet *ifp = boot();
	load_scrub(0);
	const uint8_t pad6[6] = {1, 4, 0, 0, 0, 0};
	struct {
		const char *what;
		uint8_t first;
		uint8_t h[96];
		int len;
		int verdict;
	} cases[] = {
		{"authentication of 24 then destination", 51, {}, 24 + 8, PF_PASS},
		{"destination of 24 then destination", 60, {}, 24 + 8, PF_PASS},
		{"hop-by-hop option ending at its end", 0, {}, 8, PF_PASS},
		{"hop-by-hop option one past its end", 0, {}, 8, PF_DROP},
	};
	// Where a wrong walk lands every byte is 60: a destination header of
	// 488 bytes, past the packet. Authentication, 24 bytes (length 4),
	// then an 8-byte destination header.
	uint8_t *h = cases[0].h;
	memset(h, 60, 24);
	h[1] = 4;
	h[24] = 59;
	memcpy(h + 26, pad6, 6);
	// Destination, 24 bytes (length 2): one option covering it, then an
	// 8-byte destination header.
	h = cases[1].h;
	memset(h, 60, 24);
	h[1] = 2;
	h[2] = 0x1e;
	h[3] = 20;
	h[24] = 59;
	memcpy(h + 26, pad6, 6);
	// Hop-by-hop, 8 bytes: an option of 4 data bytes ends at 8; one of 5
	// would end at 9.
	h = cases[2].h;
	h[0] = 59;
	h[2] = 0x1e;
	h[3] = 4;
	h = cases[3].h;
	h[0] = 59;
	h[2] = 0x1e;
	h[3] = 5;
	for (const auto &c : cases) {
		const uint64_t norm = reason_seen(PFRES_NORM), shrt = reason_seen(PFRES_SHORT);
		struct mbuf *m = v6_chain(c.first, c.h, c.len);
		const int v = pf_test6(PF_IN, ifp, &m, nullptr);
		if (v != c.verdict)
			ktest_fail_values(__FILE__, __LINE__, c.what, v, c.verdict);
		if (c.verdict == PF_PASS) {
			KT_ASSERT(m != nullptr);
			KT_EXPECT_EQ(m->m_pkthdr.len, 40 + c.len);
			KT_EXPECT_EQ(reason_seen(PFRES_NORM), norm);
			KT_EXPECT_EQ(reason_seen(PFRES_SHORT), shrt);
		} else
			KT_EXPECT_EQ(reason_seen(PFRES_NORM), norm + 1);
		m_freem(m);
	}
	unload_scrub();
}

KTEST(pf_state_cmds, source_node_limits_and_the_connection_rate_by_value)
{
	(void)boot();
	static struct pf_rule r;
	memset(&r, 0, sizeof(r));
	r.k_linked = true;	// a ruleset's, so a purge never frees it
	r.action = PF_PASS;
	r.rule_flag = PFRULE_RULESRCTRACK;
	r.max_src_nodes = 2;
	r.max_src_conn_rate_limit = 3;
	r.max_src_conn_rate_seconds = 10;
	const uint64_t l1 = pf_status.lcounters[1], l2 = pf_status.lcounters[2];
	const uint64_t made = pf_status.scounters[1], gone = pf_status.scounters[2];
	const uint32_t nodes = pf_status.src_nodes;
	const uint32_t t0 = (uint32_t)time_second;
	const union pf_addr a = v4(10, 9, 0, 1), b = v4(10, 9, 0, 2), c = v4(10, 9, 0, 3);
	struct pf_src_node *sa = nullptr, *sb = nullptr, *sc = nullptr;
	KT_ASSERT(pf_insert_src_node(&sa, &r, &a, PF_INET) == 0 && sa != nullptr);
	KT_EXPECT_EQ(sa->rule, &r);
	KT_EXPECT_EQ(sa->af, PF_INET);
	KT_EXPECT_EQ(sa->addr.addr32[0], a.addr32[0]);
	KT_EXPECT_EQ(sa->creation, t0);
	KT_EXPECT_EQ(sa->ruletype, PF_PASS);
	KT_EXPECT_EQ(sa->conn_rate.limit, 3000u);
	KT_EXPECT_EQ(sa->conn_rate.seconds, 10u);
	KT_EXPECT_EQ(sa->conn_rate.count, 0u);
	KT_EXPECT_EQ(sa->conn_rate.last, t0);
	KT_ASSERT(pf_insert_src_node(&sb, &r, &b, PF_INET) == 0 && sb != nullptr && sb != sa);
	KT_EXPECT_EQ(r.src_nodes, 2u);
	KT_EXPECT_EQ(pf_status.src_nodes, nodes + 2);
	KT_EXPECT_EQ(pf_status.scounters[1], made + 2);
	// The third source is over the rule's two.
	KT_EXPECT_EQ(pf_insert_src_node(&sc, &r, &c, PF_INET), -1);
	KT_EXPECT(sc == nullptr);
	KT_EXPECT_EQ(pf_status.lcounters[2], l2 + 1);
	KT_EXPECT_EQ(r.src_nodes, 2u);
	// A known source finds its node, whatever the node limit.
	struct pf_src_node *again = nullptr;
	KT_EXPECT_EQ(pf_insert_src_node(&again, &r, &a, PF_INET), 0);
	KT_EXPECT_EQ(again, sa);
	KT_EXPECT_EQ(pf_find_src_node(PF_INET, &b, &r), sb);
	KT_EXPECT(pf_find_src_node(PF_INET, &c, &r) == nullptr);
	// States per source: up to the limit, not at it.
	r.max_src_states = 3;
	sa->states = 2;
	KT_EXPECT_EQ(pf_insert_src_node(&sa, &r, &a, PF_INET), 0);
	sa->states = 3;
	KT_EXPECT_EQ(pf_insert_src_node(&sa, &r, &a, PF_INET), -1);
	KT_EXPECT_EQ(pf_status.lcounters[1], l1 + 1);
	sa->states = 0;
	// The rate: a connection counts 1000, decaying linearly over the
	// rule's seconds; over the limit only when above it.
	struct {
		uint32_t after;		// seconds since the last connection
		uint32_t count;		// the count after this connection
		int over;
	} steps[] = {
	    {0, 1000, 0}, {0, 2000, 0}, {0, 3000, 0}, {0, 4000, 1},
	    {5, 3000, 0},	// 4000 - 4000 * 5 / 10 + 1000
	    {1, 3700, 1},	// 3000 - 300 + 1000
	    {9, 1370, 0},	// 3700 - 3330 + 1000
	    {10, 1000, 0}, {11, 1000, 0},
	};
	time_second = t0;
	for (const auto &s : steps) {
		time_second = time_second + s.after;
		pf_add_threshold(sa);
		KT_EXPECT_EQ(sa->conn_rate.count, s.count);
		KT_EXPECT_EQ(sa->conn_rate.last, (uint32_t)time_second);
		KT_EXPECT_EQ(pf_check_threshold(sa), s.over);
	}
	// A source without a rule of its own is keyed by address alone; a
	// sticky pool keys it by the rule as well.
	static struct pf_rule plain;
	memset(&plain, 0, sizeof(plain));
	plain.k_linked = true;
	struct pf_src_node *sp = nullptr;
	KT_ASSERT(pf_insert_src_node(&sp, &plain, &c, PF_INET) == 0 && sp != nullptr);
	KT_EXPECT(sp->rule == nullptr);
	KT_EXPECT_EQ(plain.src_nodes, 0u);
	KT_EXPECT_EQ(pf_find_src_node(PF_INET, &c, nullptr), sp);
	KT_EXPECT(pf_find_src_node(PF_INET, &c, &r) == nullptr);
	KT_EXPECT(pf_find_src_node(PF_INET6, &c, nullptr) == nullptr);
	static struct pf_rule sticky;
	memset(&sticky, 0, sizeof(sticky));
	sticky.k_linked = true;
	sticky.rpool.opts = PF_POOL_STICKYADDR;
	struct pf_src_node *ss = nullptr;
	KT_ASSERT(pf_insert_src_node(&ss, &sticky, &c, PF_INET) == 0 && ss != nullptr && ss != sp);
	KT_EXPECT_EQ(ss->rule, &sticky);
	KT_EXPECT_EQ(sticky.src_nodes, 1u);
	// The purge of its own takes the expired nodes and gives back each
	// rule's count; a node with a state or a later expiry stays.
	sb->states = 1;
	sa->expire = (uint32_t)time_second + 1;
	pf_purge_expired_src_nodes(0);
	KT_EXPECT_EQ(pf_find_src_node(PF_INET, &a, &r), sa);
	KT_EXPECT_EQ(pf_find_src_node(PF_INET, &b, &r), sb);
	KT_EXPECT(pf_find_src_node(PF_INET, &c, nullptr) == nullptr);
	KT_EXPECT(pf_find_src_node(PF_INET, &c, &sticky) == nullptr);
	KT_EXPECT_EQ(sticky.src_nodes, 0u);
	KT_EXPECT_EQ(r.src_nodes, 2u);
	KT_EXPECT_EQ(pf_status.scounters[2], gone + 2);
	KT_EXPECT_EQ(pf_status.src_nodes, nodes + 2);
	sb->states = 0;
	time_second = time_second + 1;
	pf_purge_expired_src_nodes(0);
	KT_EXPECT(pf_find_src_node(PF_INET, &a, &r) == nullptr);
	KT_EXPECT(pf_find_src_node(PF_INET, &b, &r) == nullptr);
	KT_EXPECT_EQ(r.src_nodes, 0u);
	KT_EXPECT_EQ(pf_status.src_nodes, nodes);
	// Without memory for a node: refused, nothing counted.
	ktest_allocfail_nth(1);
	struct pf_src_node *sf = nullptr;
	KT_EXPECT_EQ(pf_insert_src_node(&sf, &r, &a, PF_INET), -1);
	KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
	KT_EXPECT(sf == nullptr);
	KT_EXPECT_EQ(r.src_nodes, 0u);
	KT_EXPECT(pf_find_src_node(PF_INET, &a, &r) == nullptr);
	// A connection over the count or the rate marks its state for the
	// purge; one at the limits does not.
	static struct pf_src_node sn;
	static struct pf_state st;
	static struct pf_state_key sk;
	struct {
		uint32_t max_conn, rate, conns;
		int killed;
		int lcounter;
	} limits[] = {
	    {3, 0, 3, 0, 3}, {3, 0, 4, 1, 3}, {0, 2, 2, 0, 4}, {0, 2, 3, 1, 4},
	};
	for (const auto &l : limits) {
		memset(&sn, 0, sizeof(sn));
		memset(&st, 0, sizeof(st));
		memset(&sk, 0, sizeof(sk));
		sk.af = PF_INET;
		st.state_key = &sk;
		st.src_node = &sn;
		st.rule = &r;
		st.timeout = PFTM_TCP_ESTABLISHED;
		r.max_src_conn = l.max_conn;
		r.max_src_conn_rate_limit = l.rate;
		pf_init_threshold(&sn, l.rate, 10);
		const uint64_t before = pf_status.lcounters[l.lcounter];
		int got = 0;
		for (uint32_t i = 0; i < l.conns; i++)
			got = pf_src_connlimit(&st);
		KT_EXPECT_EQ(got, l.killed);
		KT_EXPECT_EQ(sn.conn, l.conns);
		KT_EXPECT_EQ(st.src.tcp_est, 1);
		KT_EXPECT_EQ(st.timeout, l.killed ? PFTM_PURGE : PFTM_TCP_ESTABLISHED);
		KT_EXPECT_EQ(pf_status.lcounters[l.lcounter], before + (uint64_t)l.killed);
	}
	r.max_src_conn = 0;
	r.max_src_conn_rate_limit = 0;
}

// A state as a program reads it, every byte in its place: both peers'
// sequence window, scaling and segment size, the counters high word
// first, the ages and the flags of its source nodes; nothing in between.
KTEST(pf_state_cmds, an_exported_state_laid_out_byte_by_byte)
{
	struct ifnet *ifp = boot();
	struct pf_rule_image t = {};
	t.proto = 17;
	const entry e = {v4(192, 0, 2, 1), 32};
	struct pf_rule *nr = load(PF_NAT, PF_INET, t, &e, 1);
	through(ifp, PF_OUT, PKT(nat_udp_out_in), nullptr, 0);
	struct pf_state *s = only_state();
	KT_ASSERT(s != nullptr);
	const struct pf_state_key *sk = s->state_key;
	const struct pf_state_peer src = {0x01020304, 0x05060708, 0x090a0b0c, 0x0d0e, 0x11, 0x12,
	    0x0f10, 0, nullptr};
	const struct pf_state_peer dst = {0x21222324, 0x25262728, 0x292a2b2c, 0x2d2e, 0x31, 0x32,
	    0x2f30, 0, nullptr};
	s->src = src;
	s->dst = dst;
	s->packets[0] = 0x0000000a0000000bull;
	s->packets[1] = 0x0000000c0000000dull;
	s->bytes[0] = 0x0000000e0000000full;
	s->bytes[1] = 0x0000001000000011ull;
	s->log = 0x21;
	s->allow_opts = 1;
	s->creation = (uint32_t)time_second - 77;
	const uint8_t slot = s->timeout;
	const uint32_t left = pf_state_expires(s) - (uint32_t)time_second;
	KT_EXPECT(left > 0);
	uint8_t w[240] = {};
	auto put = [&w](int at, const void *v, size_t n) { memcpy(w + at, v, n); };
	auto put32 = [&w](int at, uint32_t v) { memcpy(w + at, &v, 4); };
	put(0, &s->id, 8);
	memcpy(w + 8, "all", 3);
	put(24, v4(10, 1, 0, 2).addr8, 4);
	put(40, &sk->lan.port, 2);
	put(48, v4(192, 0, 2, 1).addr8, 4);
	put(64, &sk->gwy.port, 2);
	put(72, v4(10, 2, 0, 2).addr8, 4);
	w[88] = 0, w[89] = 53;
	const struct pf_state_peer *pe[2] = {&src, &dst};
	for (int i = 0; i < 2; i++) {
		const int at = 96 + 32 * i;
		put32(at + 8, pe[i]->seqlo);
		put32(at + 12, pe[i]->seqhi);
		put32(at + 16, pe[i]->seqdiff);
		put(at + 20, &pe[i]->max_win, 2);
		put(at + 22, &pe[i]->mss, 2);
		w[at + 24] = pe[i]->state;
		w[at + 25] = pe[i]->wscale;
	}
	// The anchor that made it: a rule of its own number.
	static struct pf_rule anchor;
	anchor.nr = 5;
	s->anchor = &anchor;
	put32(176, pf_default_rule.nr);
	put32(180, 5);
	put32(184, nr->nr);
	put32(188, 77);
	put32(192, left);
	const uint32_t counters[8] = {0xa, 0xb, 0xc, 0xd, 0xe, 0xf, 0x10, 0x11};
	put(196, counters, sizeof(counters));
	put(228, &s->creatorid, 4);
	w[232] = PF_INET, w[233] = 17, w[234] = PF_OUT, w[235] = 0x21, w[236] = 1;
	w[237] = slot;
	struct pf_states_request ps = {240, (uint32_t)UBUF};
	const uint8_t *x = (const uint8_t *)ukva(UBUF);
	// Which source nodes it has: 0x04 the source's, 0x08 the translation's.
	static struct pf_src_node fake;
	struct pf_src_node *nodes[4][2] = {{nullptr, nullptr}, {&fake, nullptr}, {nullptr, &fake},
	    {&fake, &fake}};
	for (int f = 0; f < 4; f++) {
		s->src_node = nodes[f][0];
		s->nat_src_node = nodes[f][1];
		w[238] = (uint8_t)(f * 4);
		memset(ukva(UBUF), 0xee, 240);
		ps.len = 240;
		KT_EXPECT_EQ(ioc(PFIOC_GET_STATES, &ps), 0);
		KT_EXPECT_EQ(ps.len, 240);
		for (int i = 0; i < 240; i++)
			if (x[i] != w[i]) {
				KT_EXPECT_EQ(i, -1);	// the first byte that differs
				KT_EXPECT_EQ(x[i], w[i]);
				break;
			}
	}
	s->src_node = s->nat_src_node = nullptr;
	s->anchor = nullptr;
	flush_states();
}

// nat66 of ICMPv6: the echo leaves from the pool address with its
// checksum over the new pseudo-header, the reply and an error quoting A's
// UDP come back to A, each as scapy builds it.
KTEST(pf_nat, icmpv6_echo_reply_and_error_through_nat66_equal_scapys)
{
	struct ifnet *ifp = boot();
	struct pf_rule_image t = {};
	const entry e = {v6(0xfd00, 0x99, 1), 128};
	load(PF_NAT, PF_INET6, t, &e, 1);
	const struct {
		int dir;
		const uint8_t *in;
		int len;
		const uint8_t *want;
	} steps[] = {
	    {PF_OUT, PKT(nat_v6_echo_in), nat_v6_echo_nat},
	    {PF_IN, PKT(nat_v6_echo_reply_in), nat_v6_echo_reply_out},
	    {PF_OUT, PKT(nat_v6_udp_in), nat_v6_udp_nat},
	    {PF_IN, PKT(nat_v6_unreach_in), nat_v6_unreach_out},
	};
	for (const auto &s : steps) {
		struct mbuf *m = packet(s.in, s.len);
		KT_EXPECT_EQ(pf_test6(s.dir, ifp, &m, nullptr), PF_PASS);
		KT_ASSERT(m != nullptr);
		KT_EXPECT_EQ(m->m_pkthdr.len, s.len);
		uint8_t out[128];
		m_copydata(m, 0, s.len, out);
		for (int i = 0; i < s.len; i++)
			if (out[i] != s.want[i]) {
				KT_EXPECT_EQ(i, -1);	// the first byte that differs
				KT_EXPECT_EQ(out[i], s.want[i]);
				break;
			}
		m_freem(m);
	}
	KT_EXPECT_EQ(pf_status.states, 2u);
	flush_states();
	unload(PF_NAT);
}

// The segment size and window scale a SYN offers, read from its options:
// each option skipped by its length (at least 2), no-ops and ends one byte
// at a time, a header of up to 60 bytes, a scale of at most 14.
KTEST(pf_tcp, offered_segment_size_and_window_scale_by_option_layout)
{
	boot();
	const uint16_t dflt = (uint16_t)tcp_mssdflt;
	const struct {
		const char *what;
		uint8_t words;		// TCP header length in 32-bit words
		uint8_t opts[40];
		uint16_t mss;
		uint8_t wscale;		// without the flag; 0xff for none
	} cases[] = {
	    {"no options", 5, {}, 0, 0xff},
	    {"mss alone", 6, {2, 4, 0x05, 0xb4}, 1460, 0xff},
	    {"a no-op leaves too little for mss", 6, {1, 2, 4, 5}, dflt, 0xff},
	    {"no-ops then mss", 7, {1, 1, 1, 1, 2, 4, 0x04, 0x00}, 1024, 0xff},
	    {"scale, no-op, mss", 7, {3, 3, 7, 1, 2, 4, 0x05, 0xdc}, 1500, 7},
	    {"a scale above 14", 6, {3, 3, 15, 0}, dflt, 14},
	    {"a scale of 14", 6, {3, 3, 14, 0}, dflt, 14},
	    {"a no-op then a scale in the last 3 bytes", 6, {1, 3, 3, 9}, dflt, 9},
	    {"timestamps skipped by their length", 10,
		{8, 10, 1, 2, 3, 4, 5, 6, 7, 8, 2, 4, 0x02, 0x00, 3, 3, 2, 0}, 512, 2},
	    {"a zero length skips 2", 7, {5, 0, 2, 4, 0x01, 0x00, 0, 0}, 256, 0xff},
	    {"an end of options is passed over", 7, {0, 0, 0, 0, 2, 4, 0x03, 0x00}, 768, 0xff},
	    {"mss in the last 4 of 60 bytes", 15,
		{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
		    1, 1, 1, 1, 1, 1, 1, 1, 2, 4, 0x12, 0x34}, 0x1234, 0xff},
	    {"a scale in the last 3 of 60 bytes", 15,
		{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
		    1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 3, 4}, dflt, 4},
	};
	for (const auto &c : cases) {
		const int tlen = c.words * 4, len = 20 + tlen;
		uint8_t p[80] = {0x45, 0, 0, (uint8_t)len, 0, 1, 0, 0, 64, 6, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2};
		p[20 + 12] = (uint8_t)(c.words << 4);
		p[20 + 13] = 0x02;
		memcpy(p + 40, c.opts, (size_t)(tlen - 20));
		struct mbuf *m = packet(p, len);
		const uint16_t mss = pf_get_mss(m, 20, c.words, PF_INET);
		const uint8_t ws = pf_get_wscale(m, 20, c.words, PF_INET);
		KT_EXPECT_EQ(mss, c.mss);
		const uint8_t want = c.wscale == 0xff ? 0 : (uint8_t)(c.wscale | PF_WSCALE_FLAG);
		KT_EXPECT_EQ(ws, want);
		if (mss != c.mss || ws != want)
			KT_EXPECT_STREQ(c.what, "");
		m_freem(m);
	}
	// A length past 60 bytes reads nothing.
	uint8_t p[80] = {0x45, 0, 0, 80, 0, 1, 0, 0, 64, 6, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2};
	p[40] = 2, p[41] = 4, p[42] = 5, p[43] = 0xb4;
	struct mbuf *m = packet(p, 80);
	KT_EXPECT_EQ(pf_get_mss(m, 20, 16, PF_INET), 0);
	KT_EXPECT_EQ(pf_get_wscale(m, 20, 16, PF_INET), 0);
	m_freem(m);
}

// Under a scrub rule a header shorter than 20 bytes, or longer than the
// packet's own length, is the normaliser's to drop; a header as long as
// the packet passes it.
KTEST(pf_norm, header_lengths_outside_the_packet_are_dropped_as_not_normal)
{
	struct ifnet *ifp = boot();
	load_scrub(0);
	const struct {
		uint8_t vhl;
		uint16_t ip_len;
		int verdict;
		bool norm;
	} cases[] = {
	    {0x44, 33, PF_DROP, true}, {0x4f, 33, PF_DROP, true}, {0x45, 19, PF_DROP, true},
	    {0x46, 23, PF_DROP, true}, {0x45, 20, PF_DROP, false}, {0x45, 33, PF_PASS, false},
	};
	for (const auto &c : cases) {
		uint8_t p[sizeof(nat_udp_out_in)];
		memcpy(p, nat_udp_out_in, sizeof(p));
		p[0] = c.vhl;
		p[2] = (uint8_t)(c.ip_len >> 8);
		p[3] = (uint8_t)c.ip_len;
		p[10] = p[11] = 0;
		const uint16_t sum = sum16(p, 20);
		p[10] = (uint8_t)(sum >> 8);
		p[11] = (uint8_t)sum;
		const uint64_t norm = reason_seen(PFRES_NORM);
		through(ifp, PF_IN, p, (int)sizeof(p), nullptr, 0, c.verdict);
		KT_EXPECT_EQ(reason_seen(PFRES_NORM) - norm, c.norm ? 1u : 0u);
	}
	flush_states();
	unload_scrub();
}

namespace {

// scapy's IPv6(src=fd00:1::2, dst=fd00:2::2, hlim=3) / UDP(1234, 53) /
// "hello", and the same with a first-fragment header (id 7) before UDP
// carrying "fragment".
const uint8_t v6_hlim3[53] = {0x60, 0x00, 0x00, 0x00, 0x00, 0x0d, 0x11, 0x03, 0xfd, 0x00, 0x00,
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0xfd, 0x00, 0x00,
    0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x04, 0xd2, 0x00,
    0x35, 0x00, 0x0d, 0xbc, 0xf2, 0x68, 0x65, 0x6c, 0x6c, 0x6f};
const uint8_t v6_frag[64] = {0x60, 0x00, 0x00, 0x00, 0x00, 0x18, 0x2c, 0x03, 0xfd, 0x00, 0x00,
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0xfd, 0x00, 0x00,
    0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x11, 0x00, 0x00,
    0x01, 0x00, 0x00, 0x00, 0x07, 0x04, 0xd2, 0x00, 0x35, 0x00, 0x10, 0x5d, 0x0b, 0x66, 0x72, 0x61,
    0x67, 0x6d, 0x65, 0x6e, 0x74};

} // namespace

// IPv6 under a scrub rule with a hop limit floor of 10: a whole packet is
// raised to it, a fragment passes as it came unless it would end past
// 65535 bytes of payload; a payload length past the packet is short.
KTEST(pf_norm, ipv6_hop_limit_floor_fragments_and_payload_length)
{
	struct ifnet *ifp = boot();
	load_scrub(0, 10);
	const struct {
		const char *what;
		const uint8_t *in;
		int len;
		uint8_t hlim;
		int at;		// two bytes set to val, -1 none
		uint16_t val;
		int extra;	// bytes of payload added, in the payload length too
		int verdict;
		int reason;	// the counter that moves, -1 none
		uint8_t hlim_out;
	} cases[] = {
	    {"raised", v6_hlim3, 53, 3, -1, 0, 0, PF_PASS, -1, 10},
	    {"one below", v6_hlim3, 53, 9, -1, 0, 0, PF_PASS, -1, 10},
	    {"at the floor", v6_hlim3, 53, 10, -1, 0, 0, PF_PASS, -1, 10},
	    {"above it", v6_hlim3, 53, 12, -1, 0, 0, PF_PASS, -1, 12},
	    {"payload past the packet", v6_hlim3, 53, 3, 4, 0x000e, 0, PF_DROP, PFRES_SHORT, 3},
	    {"a first fragment", v6_frag, 64, 3, -1, 0, 0, PF_PASS, -1, 3},
	    {"a fragment ending at 65535", v6_frag, 64, 3, 42, 0xffe9, 7, PF_PASS, -1, 3},
	    {"a fragment ending at 65536", v6_frag, 64, 3, 42, 0xffe9, 8, PF_DROP, PFRES_FRAG, 3},
	    {"one 8 bytes on", v6_frag, 64, 3, 42, 0xfff1, 0, PF_DROP, PFRES_FRAG, 3},
	};
	for (const auto &c : cases) {
		uint8_t p[80] = {};
		memcpy(p, c.in, (size_t)c.len);
		p[7] = c.hlim;
		const int len = c.len + c.extra;
		p[5] = (uint8_t)(len - 40);
		if (c.at >= 0) {
			p[c.at] = (uint8_t)(c.val >> 8);
			p[c.at + 1] = (uint8_t)c.val;
		}
		const uint64_t before = c.reason >= 0 ? reason_seen(c.reason) : 0;
		struct mbuf *m = packet(p, len);
		const int got = pf_test6(PF_IN, ifp, &m, nullptr);
		KT_EXPECT_EQ(got, c.verdict);
		bool ok = got == c.verdict;
		if (c.reason >= 0) {
			KT_EXPECT_EQ(reason_seen(c.reason) - before, 1u);
			ok = ok && reason_seen(c.reason) - before == 1;
		}
		if (m != nullptr) {
			uint8_t h;
			m_copydata(m, 7, 1, &h);
			KT_EXPECT_EQ(h, c.hlim_out);
			ok = ok && h == c.hlim_out;
			m_freem(m);
		}
		if (!ok)
			KT_EXPECT_STREQ(c.what, "");
	}
	flush_states();
	unload_scrub();
}

// A source-hash pool keeps the pool's network and takes the host bits from
// the source's hash under the rule's key (python's, from the vectors).
KTEST(pf_nat, source_hash_pools_take_the_host_bits_from_the_hash)
{
	boot();
	for (const auto &v : hash_vectors) {
		const bool six = v.af == PF_INET6;
		struct pf_rule_image t = {};
		t.rpool.opts = PF_POOL_SRCHASH;
		memcpy(t.rpool.key, v.key, sizeof(t.rpool.key));
		const entry e = six ? entry{v6(0xfd00, 0x99, 0), 72} : entry{v4(192, 0, 2, 0), 26};
		struct pf_rule *r = load(PF_NAT, v.af, t, &e, 1);
		union pf_addr src, want, n = {};
		memcpy(&src, v.addr, sizeof(src));
		memcpy(&want, v.out, sizeof(want));
		struct pf_src_node *sn = nullptr;
		KT_EXPECT_EQ(pf_map_addr(v.af, r, &src, &n, nullptr, &sn), 0);
		const union pf_addr mask = prefix(v.af, e.bits);
		for (int i = 0; i < (six ? 4 : 1); i++)
			KT_EXPECT_EQ(n.addr32[i], (e.addr.addr32[i] & mask.addr32[i]) |
			    (want.addr32[i] & ~mask.addr32[i]));
		unload(PF_NAT);
	}
}

// A round-robin pool over a table walks the table's addresses, a network
// address by address, and starts over; a pool of another type cannot take
// a table.
KTEST(pf_nat, round_robin_over_a_table_walks_its_addresses)
{
	boot();
	struct pfr_table t;
	memset(&t, 0, sizeof(t));
	strlcpy(t.name, "pool", sizeof(t.name));
	t.flags = PFR_TBL_PERSIST;
	int n = -1;
	KT_ASSERT(pfr_add_tables(&t, 1, &n, 0) == 0);
	t.flags = 0;
	struct pfr_addr a[2];
	memset(a, 0, sizeof(a));
	a[0].pfra_u = v4(192, 0, 2, 10);
	a[0].pfra_af = PF_INET;
	a[0].pfra_net = 32;
	a[1].pfra_u = v4(192, 0, 2, 20);
	a[1].pfra_af = PF_INET;
	a[1].pfra_net = 31;
	KT_ASSERT(pfr_add_addrs(&t, a, 2, &n, 0) == 0);
	const uint8_t types[] = {PF_POOL_ROUNDROBIN, PF_POOL_RANDOM};
	for (uint8_t type : types) {
		uint32_t ticket;
		KT_ASSERT(pf_begin_rules(&ticket, PF_RULESET_NAT, "") == 0);
		struct pf_pooladdr_request pp = {};
		KT_ASSERT(ioc(PFIOC_BEGIN_ADDRS, &pp) == 0);
		const uint32_t pool = pp.ticket;
		memset(&pp, 0, sizeof(pp));
		pp.ticket = pool;
		pp.af = PF_INET;
		pp.addr.addr.type = PF_ADDR_TABLE;
		strlcpy(pp.addr.addr.v.tblname, "pool", sizeof(pp.addr.addr.v.tblname));
		KT_ASSERT(ioc(PFIOC_ADD_ADDR, &pp) == 0);
		static struct pf_rule_request pr;
		memset(&pr, 0, sizeof(pr));
		pr.rule.action = PF_NAT;
		pr.rule.af = PF_INET;
		pr.rule.rtableid = -1;
		pr.rule.rpool.opts = type;
		pr.ticket = ticket;
		pr.pool_ticket = pool;
		KT_ASSERT(ioc(PFIOC_ADD_RULE, &pr) == 0);
		KT_ASSERT(pf_commit_rules(ticket, PF_RULESET_NAT, "") == 0);
		struct pf_rule *r = TAILQ_FIRST(pf_main_ruleset.rules[PF_RULESET_NAT].active.ptr);
		KT_ASSERT(r != nullptr);
		const union pf_addr src = v4(10, 1, 0, 2);
		struct pf_src_node *sn = nullptr;
		if (type != PF_POOL_ROUNDROBIN) {
			union pf_addr x = {};
			KT_EXPECT_EQ(pf_map_addr(PF_INET, r, &src, &x, nullptr, &sn), 1);
			continue;
		}
		// Every address once in three, the network's in order, then again.
		uint8_t got[6];
		for (uint8_t &g : got) {
			union pf_addr x = {};
			KT_EXPECT_EQ(pf_map_addr(PF_INET, r, &src, &x, nullptr, &sn), 0);
			KT_EXPECT_EQ(x.addr32[0] & htonl(0xffffff00u), v4(192, 0, 2, 0).addr32[0]);
			g = x.addr8[3];
		}
		int seen10 = 0, seen20 = 0, seen21 = 0;
		for (int i = 0; i < 3; i++) {
			seen10 += got[i] == 10;
			seen20 += got[i] == 20;
			seen21 += got[i] == 21;
			KT_EXPECT_EQ(got[i + 3], got[i]);
			if (got[i] == 20)
				KT_EXPECT_EQ(got[i + 1], 21);
		}
		KT_EXPECT(seen10 == 1 && seen20 == 1 && seen21 == 1);
	}
	unload(PF_NAT);
}

// A state of another protocol: a side that sent is single, a side that
// sent and heard back multiple; the timeout is the multiple one only when
// both sides are.
KTEST(pf_states, another_protocols_peers_and_their_timeouts)
{
	struct ifnet *ifp = boot();
	load_filter(PF_PASS, PF_STATE_NORMAL);
	uint8_t back[sizeof(nat_proto_in)];
	memcpy(back, nat_proto_in, sizeof(back));
	memcpy(back + 12, nat_proto_in + 16, 4);
	memcpy(back + 16, nat_proto_in + 12, 4);
	back[10] = back[11] = 0;
	const uint16_t sum = sum16(back, 20);
	back[10] = (uint8_t)(sum >> 8);
	back[11] = (uint8_t)sum;
	through(ifp, PF_OUT, PKT(nat_proto_in), nullptr, 0);
	struct pf_state *s = only_state();
	KT_ASSERT(s != nullptr);
	KT_EXPECT_EQ(s->src.state, PFOTHERS_SINGLE);
	KT_EXPECT_EQ(s->dst.state, PFOTHERS_NO_TRAFFIC);
	KT_EXPECT_EQ(s->timeout, PFTM_OTHER_FIRST_PACKET);
	const struct {
		int dir;
		uint8_t src, dst, timeout;
	} steps[] = {
	    {PF_OUT, PFOTHERS_SINGLE, PFOTHERS_NO_TRAFFIC, PFTM_OTHER_SINGLE},
	    {PF_IN, PFOTHERS_MULTIPLE, PFOTHERS_SINGLE, PFTM_OTHER_SINGLE},
	    {PF_IN, PFOTHERS_MULTIPLE, PFOTHERS_SINGLE, PFTM_OTHER_SINGLE},
	    {PF_OUT, PFOTHERS_MULTIPLE, PFOTHERS_MULTIPLE, PFTM_OTHER_MULTIPLE},
	};
	for (const auto &st : steps) {
		time_second = time_second + 1;
		if (st.dir == PF_OUT)
			through(ifp, PF_OUT, PKT(nat_proto_in), nullptr, 0);
		else
			through(ifp, PF_IN, back, (int)sizeof(back), nullptr, 0);
		KT_ASSERT(only_state() == s);
		KT_EXPECT_EQ(s->src.state, st.src);
		KT_EXPECT_EQ(s->dst.state, st.dst);
		KT_EXPECT_EQ(s->timeout, st.timeout);
		KT_EXPECT_EQ(s->expire, (uint32_t)time_second);
	}
	flush_states();
}

// An established connection's window at each edge, from the state's own
// ends: a segment may end at the sender's window end and not one past it,
// start at its lowest byte less the peer's scaled window and not one
// before, and acknowledge up to 67,035 bytes past what the peer sent and
// back to 67,035 scaled bytes before it. A reset must start at the
// sender's next byte or the one after it when the connection is scrubbed,
// anywhere in the window when not.
KTEST(pf_tcp, an_established_window_at_each_edge)
{
	struct ifnet *ifp = boot();
	load_filter(PF_PASS, PF_STATE_NORMAL);
	through(ifp, PF_OUT, PKT(nat_t_syn), nullptr, 0);
	through(ifp, PF_IN, PKT(nat_t_synack_a), nullptr, 0);
	through(ifp, PF_OUT, PKT(nat_t_ack), nullptr, 0);
	through(ifp, PF_OUT, PKT(nat_t_data), nullptr, 0);
	struct pf_state *s = only_state();
	KT_ASSERT(s != nullptr);
	KT_ASSERT_EQ(s->src.state, TCPS_ESTABLISHED);
	KT_ASSERT_EQ(s->dst.state, TCPS_ESTABLISHED);
	const struct pf_state_peer src = s->src, dst = s->dst;
	const int sws = src.wscale & PF_WSCALE_MASK, dws = dst.wscale & PF_WSCALE_MASK;
	KT_EXPECT_EQ(sws, 7);
	KT_EXPECT_EQ(dws, 7);
	const int hl = 20 + (nat_t_data[32] >> 4) * 4;
	const uint32_t len = (uint32_t)sizeof(nat_t_data) - (uint32_t)hl;
	const uint32_t lo = src.seqlo - ((uint32_t)dst.max_win << dws);
	constexpr uint32_t MAXACK = 65535 + 1500;
	const struct {
		const char *what;
		uint32_t seq, ack;
		uint8_t flags;	// 0: the data segment's own
		bool data;
		int scrub;	// 0: none, 1: IP reassembled, 2: TCP only (fragments cropped)
		int want;
	} cases[] = {
	    {"ends at the window's end", src.seqhi - len, dst.seqlo, 0, true, 0, PF_PASS},
	    {"ends one past it", src.seqhi - len + 1, dst.seqlo, 0, true, 0, PF_DROP},
	    {"starts at the lowest byte", lo, dst.seqlo, 0, true, 0, PF_PASS},
	    {"starts one before it", lo - 1, dst.seqlo, 0, true, 0, PF_DROP},
	    {"acks the most ahead", src.seqlo, dst.seqlo + MAXACK, 0, true, 0, PF_PASS},
	    {"acks one more", src.seqlo, dst.seqlo + MAXACK + 1, 0, true, 0, PF_DROP},
	    {"acks the most behind", src.seqlo, dst.seqlo - (MAXACK << sws), 0, true, 0, PF_PASS},
	    {"acks one less", src.seqlo, dst.seqlo - (MAXACK << sws) - 1, 0, true, 0, PF_DROP},
	    {"reset two past it unscrubbed", src.seqlo + 2, dst.seqlo, 0x14, false, 0, PF_PASS},
	    {"reset two past it, tcp only", src.seqlo + 2, dst.seqlo, 0x14, false, 2, PF_PASS},
	    {"reset at the next byte", src.seqlo, dst.seqlo, 0x14, false, 1, PF_PASS},
	    {"reset one past it", src.seqlo + 1, dst.seqlo, 0x14, false, 1, PF_PASS},
	    {"reset two past it", src.seqlo + 2, dst.seqlo, 0x14, false, 1, PF_DROP},
	};
	int scrubbed = 0;
	for (const auto &c : cases) {
		s->src = src;
		s->dst = dst;
		s->timeout = PFTM_TCP_ESTABLISHED;
		// Loading a scrub rule keeps the states (unloading flushes them).
		if (c.scrub != scrubbed) {
			load_scrub(c.scrub == 1 ? 0 : PFRULE_FRAGCROP | PFRULE_REASSEMBLE_TCP);
			scrubbed = c.scrub;
		}
		static uint8_t b[sizeof(nat_t_data)];
		const int n = c.data ? (int)sizeof(nat_t_data) : (int)sizeof(nat_t_ack);
		memcpy(b, c.data ? nat_t_data : nat_t_ack, (size_t)n);
		put32(b + 24, c.seq);
		put32(b + 28, c.ack);
		if (c.flags != 0)
			b[33] = c.flags;
		fix_tcp_sum(b, n);
		const uint64_t bad = pf_status.counters[PFRES_BADSTATE];
		struct mbuf *m = packet(b, n);
		const int got = pf_test(PF_OUT, ifp, &m, nullptr);
		if (m != nullptr)
			m_freem(m);
		if (got != c.want)
			ktest_fail_values(__FILE__, __LINE__, c.what, got, c.want);
		KT_EXPECT_EQ(pf_status.counters[PFRES_BADSTATE] - bad, c.want == PF_DROP ? 1u : 0u);
		KT_ASSERT(only_state() == s);
	}
	unload_scrub();
}

namespace {

// Loads scrub rules through the control commands, in order.
void
load_scrubs(const struct pf_rule_image *t, int n)
{
	uint32_t ticket;
	KT_ASSERT(pf_begin_rules(&ticket, PF_RULESET_SCRUB, "") == 0);
	for (int i = 0; i < n; i++) {
		struct pf_pooladdr_request pp = {};
		KT_ASSERT(ioc(PFIOC_BEGIN_ADDRS, &pp) == 0);
		static struct pf_rule_request pr;
		memset(&pr, 0, sizeof(pr));
		pr.rule = t[i];
		pr.rule.rtableid = -1;
		pr.ticket = ticket;
		pr.pool_ticket = pp.ticket;
		KT_ASSERT(ioc(PFIOC_ADD_RULE, &pr) == 0);
	}
	KT_ASSERT(pf_commit_rules(ticket, PF_RULESET_SCRUB, "") == 0);
}

}  // namespace

// A scrub rule's port ranges decide for TCP by both their ends: the MSS
// of a SYN from port 1025 to 80 is clamped only under a rule whose range
// holds the port (inclusive, or exclusive of both ends).
KTEST(pf_tcp_norm, a_scrub_rules_port_ranges_by_both_ends)
{
	struct ifnet *ifp = boot();
	const struct {
		bool dst;
		uint8_t op;
		uint16_t lo, hi;
		bool clamped;
	} cases[] = {
	    {true, PF_OP_RRG, 79, 81, true}, {true, PF_OP_RRG, 80, 80, true},
	    {true, PF_OP_RRG, 81, 90, false}, {true, PF_OP_RRG, 70, 79, false},
	    {true, PF_OP_IRG, 79, 81, true}, {true, PF_OP_IRG, 80, 81, false},
	    {true, PF_OP_IRG, 79, 80, false}, {true, PF_OP_XRG, 70, 79, true},
	    {true, PF_OP_XRG, 79, 81, false},
	    {false, PF_OP_RRG, 1024, 1026, true}, {false, PF_OP_RRG, 1020, 1024, false},
	    {false, PF_OP_IRG, 1025, 1026, false},
	};
	for (const auto &c : cases) {
		struct pf_rule_image t = {};
		t.action = PF_SCRUB;
		t.max_mss = 1400;
		struct pf_rule_addr *a = c.dst ? &t.dst : &t.src;
		a->port_op = c.op;
		a->port[0] = htons(c.lo);
		a->port[1] = htons(c.hi);
		load_scrubs(&t, 1);
		if (c.clamped)
			through(ifp, PF_OUT, PKT(norm_t_mss1460), PKT(norm_t_mss1400));
		else
			through(ifp, PF_OUT, PKT(norm_t_mss1460), PKT(norm_t_mss1460));
	}
	unload_scrub();
}

// The scrub rule an IPv4 packet meets, by each of its selectors: a match
// raises the TTL 64 of 10.1.0.2 -> 10.2.0.2 (UDP 1234 -> 53, outbound on
// tse0) to the rule's floor with the header sum fixed; a miss leaves it. A
// rule's ports are not looked at for the IP header, and a no-scrub rule
// first keeps the packet from the scrub rule after it.
KTEST(pf_norm, the_scrub_rule_an_ipv4_packet_meets_by_each_selector)
{
	struct ifnet *ifp = boot();
	auto scrub = [](uint8_t action = PF_SCRUB) {
		struct pf_rule_image t = {};
		t.action = action;
		t.min_ttl = 100;
		return t;
	};
	auto addr = [](struct pf_rule_addr *a, union pf_addr v, int bits, uint8_t neg = 0) {
		a->addr.type = PF_ADDR_ADDRMASK;
		a->addr.v.a.addr = v;
		a->addr.v.a.mask = prefix(PF_INET, bits);
		a->neg = neg;
	};
	struct pf_rule_image any = scrub(), in = scrub(), out = scrub(), v6 = scrub(), tcp = scrub(),
			     udp = scrub(), src = scrub(), src_other = scrub(), src_not = scrub(),
			     dst24 = scrub(), dst24_other = scrub(), dst_not = scrub(), port = scrub(),
			     ifn = scrub(), ifn_not = scrub(), ifn_other = scrub(), none = scrub(PF_NOSCRUB);
	in.direction = PF_IN;
	out.direction = PF_OUT;
	v6.af = PF_INET6;
	udp.af = tcp.af = PF_INET;
	tcp.proto = IPPROTO_TCP;
	udp.proto = IPPROTO_UDP;
	addr(&src.src, v4(10, 1, 0, 2), 32);
	addr(&src_other.src, v4(10, 1, 0, 3), 32);
	addr(&src_not.src, v4(10, 1, 0, 2), 32, 1);
	addr(&dst24.dst, v4(10, 2, 0, 0), 24);
	addr(&dst24_other.dst, v4(10, 2, 1, 0), 24);
	addr(&dst_not.dst, v4(10, 2, 0, 0), 24, 1);
	port.dst.port_op = PF_OP_EQ;
	port.dst.port[0] = htons(54);
	strlcpy(ifn.ifname, "tse0", sizeof(ifn.ifname));
	strlcpy(ifn_not.ifname, "tse0", sizeof(ifn_not.ifname));
	ifn_not.ifnot = 1;
	strlcpy(ifn_other.ifname, "tse1", sizeof(ifn_other.ifname));
	const struct {
		const char *what;
		struct pf_rule_image r[2];
		int n;
		uint8_t ttl;
	} cases[] = {
	    {"any", {any}, 1, 100},
	    {"inbound", {in}, 1, 64},
	    {"outbound", {out}, 1, 100},
	    {"ipv6", {v6}, 1, 64},
	    {"tcp", {tcp}, 1, 64},
	    {"udp", {udp}, 1, 100},
	    {"from 10.1.0.2", {src}, 1, 100},
	    {"from 10.1.0.3", {src_other}, 1, 64},
	    {"from ! 10.1.0.2", {src_not}, 1, 64},
	    {"to 10.2.0.0/24", {dst24}, 1, 100},
	    {"to 10.2.1.0/24", {dst24_other}, 1, 64},
	    {"to ! 10.2.0.0/24", {dst_not}, 1, 64},
	    {"to port 54", {port}, 1, 100},
	    {"on tse0", {ifn}, 1, 100},
	    {"on ! tse0", {ifn_not}, 1, 64},
	    {"on tse1", {ifn_other}, 1, 64},
	    {"no scrub, then scrub", {none, any}, 2, 64},
	    {"inbound, then any", {in, any}, 2, 100},
	};
	for (const auto &c : cases) {
		load_scrubs(c.r, c.n);
		struct mbuf *m = packet(PKT(nat_udp_out_in));
		const int got = pf_test(PF_OUT, ifp, &m, nullptr);
		KT_ASSERT(m != nullptr);
		uint8_t h[20];
		m_copydata(m, 0, 20, h);
		m_freem(m);
		if (got != PF_PASS || h[8] != c.ttl || !header_sum_ok(h))
			ktest_fail_values(__FILE__, __LINE__, c.what, h[8], c.ttl);
	}
	unload_scrub();
}

// A filter rule's packet selectors each decide alone: ICMP type and code
// (stored one up, so 0 means any), type of service, TCP flags under their
// mask, the source port, fragments only, and a fingerprint that no UDP
// packet has. A quick block rule that matches drops the packet; one that
// does not leaves it to the default pass.
KTEST(pf_rules, a_filter_rules_selectors_each_decide_alone)
{
	struct ifnet *ifp = boot();
	static uint8_t udp_tos[sizeof(nat_udp_out_in)];
	memcpy(udp_tos, nat_udp_out_in, sizeof(udp_tos));
	udp_tos[1] = 0x10;
	udp_tos[10] = udp_tos[11] = 0;
	const uint16_t hs = sum16(udp_tos, 20);
	udp_tos[10] = (uint8_t)(hs >> 8);
	udp_tos[11] = (uint8_t)hs;
	KT_ASSERT(header_sum_ok(udp_tos));
	enum { ECHO, UDP, UDP_TOS, SYN };
	const struct {
		const uint8_t *p;
		int len;
	} pkts[] = {{PKT(nat_echo_in)}, {PKT(nat_udp_out_in)}, {udp_tos, (int)sizeof(udp_tos)},
	    {PKT(nat_t_syn)}};
	struct sel {
		uint8_t proto = 0, type = 0, code = 0, tos = 0, flags = 0, flagset = 0, port_op = 0;
		uint16_t port = 0;
		uint32_t rule_flag = 0, os = 0;
	};
	auto icmp = [](uint8_t type, uint8_t code) {
		sel s;
		s.proto = IPPROTO_ICMP;
		s.type = type;
		s.code = code;
		return s;
	};
	auto tos = [](uint8_t v) {
		sel s;
		s.tos = v;
		return s;
	};
	auto flags = [](uint8_t f, uint8_t mask) {
		sel s;
		s.proto = IPPROTO_TCP;
		s.flags = f;
		s.flagset = mask;
		return s;
	};
	auto sport = [](uint8_t op, uint16_t port) {
		sel s;
		s.proto = IPPROTO_UDP;
		s.port_op = op;
		s.port = port;
		return s;
	};
	sel frag, os;
	frag.rule_flag = PFRULE_FRAGMENT;
	os.os = 1;
	const struct {
		const char *what;
		int pkt;
		sel s;
		bool match;
	} cases[] = {
	    {"echo, type 8", ECHO, icmp(9, 0), true},
	    {"echo, type 0", ECHO, icmp(1, 0), false},
	    {"echo, type 9", ECHO, icmp(10, 0), false},
	    {"echo, code 0", ECHO, icmp(0, 1), true},
	    {"echo, code 1", ECHO, icmp(0, 2), false},
	    {"echo, type 8 code 0", ECHO, icmp(9, 1), true},
	    {"udp, tos 0x10", UDP, tos(0x10), false},
	    {"udp tos 0x10, tos 0x10", UDP_TOS, tos(0x10), true},
	    {"udp tos 0x10, tos 0x08", UDP_TOS, tos(0x08), false},
	    {"syn, S/SA", SYN, flags(0x02, 0x12), true},
	    {"syn, S/S", SYN, flags(0x02, 0x02), true},
	    {"syn, A/SA", SYN, flags(0x10, 0x12), false},
	    {"syn, SA/SA", SYN, flags(0x12, 0x12), false},
	    {"udp, from port 1234", UDP, sport(PF_OP_EQ, 1234), true},
	    {"udp, from port 1235", UDP, sport(PF_OP_EQ, 1235), false},
	    {"udp, from ports 1234:1240", UDP, sport(PF_OP_RRG, 1234), true},
	    {"udp, from ports 1235:1240", UDP, sport(PF_OP_RRG, 1235), false},
	    {"udp, fragments only", UDP, frag, false},
	    {"udp, a fingerprint", UDP, os, false},
	    {"echo, a fingerprint", ECHO, os, false},
	};
	for (const auto &c : cases) {
		struct pf_rule_image t = {};
		t.action = PF_DROP;
		t.quick = 1;
		t.rtableid = -1;
		t.af = PF_INET;
		t.proto = c.s.proto;
		t.type = c.s.type;
		t.code = c.s.code;
		t.tos = c.s.tos;
		t.flags = c.s.flags;
		t.flagset = c.s.flagset;
		t.rule_flag = c.s.rule_flag;
		t.os_fingerprint = c.s.os;
		t.src.port_op = c.s.port_op;
		t.src.port[0] = htons(c.s.port);
		t.src.port[1] = htons(1240);
		load_filters(&t, 1);
		struct mbuf *m = packet(pkts[c.pkt].p, pkts[c.pkt].len);
		const int got = pf_test(PF_OUT, ifp, &m, nullptr);
		if (m != nullptr)
			m_freem(m);
		if (got != (c.match ? PF_DROP : PF_PASS))
			ktest_fail_values(__FILE__, __LINE__, c.what, got, c.match);
	}
	unload(PF_PASS);
}

// The translation rule an outbound UDP packet (10.1.0.2:1234 ->
// 10.2.0.2:53 on tse0) meets, by each selector: a match gives it the
// pool's 192.0.2.1 as scapy builds it, a miss leaves it as it came.
KTEST(pf_nat, the_translation_rule_a_packet_meets_by_each_selector)
{
	struct ifnet *ifp = boot();
	struct sel {
		uint8_t proto = 0, ifnot = 0;
		const char *ifname = "";
		int src_bits = 0, dst_bits = 0;	// 0: any
		union pf_addr src = {}, dst = {};
		uint8_t src_neg = 0;
		uint8_t sport_op = 0, dport_op = 0;
		uint16_t sport = 0, dport = 0;
	};
	sel any, tcp, udp, on, on_not, on_other, from, from_other, from_not, to, to_other, sp, sp_other,
	    dp, dp_other, dp_range;
	tcp.proto = IPPROTO_TCP;
	udp.proto = IPPROTO_UDP;
	on.ifname = on_not.ifname = "tse0";
	on_not.ifnot = 1;
	on_other.ifname = "tse1";
	from.src = v4(10, 1, 0, 2), from.src_bits = 32;
	from_other.src = v4(10, 1, 0, 3), from_other.src_bits = 32;
	from_not = from, from_not.src_neg = 1;
	to.dst = v4(10, 2, 0, 0), to.dst_bits = 16;
	to_other.dst = v4(10, 3, 0, 0), to_other.dst_bits = 16;
	sp.proto = sp_other.proto = dp.proto = dp_other.proto = dp_range.proto = IPPROTO_UDP;
	sp.sport_op = sp_other.sport_op = PF_OP_EQ;
	sp.sport = 1234, sp_other.sport = 1233;
	dp.dport_op = dp_other.dport_op = PF_OP_EQ;
	dp.dport = 53, dp_other.dport = 54;
	dp_range.dport_op = PF_OP_IRG, dp_range.dport = 52;
	const struct {
		const char *what;
		sel s;
		bool match;
	} cases[] = {
	    {"any", any, true}, {"tcp", tcp, false}, {"udp", udp, true}, {"on tse0", on, true},
	    {"on ! tse0", on_not, false}, {"on tse1", on_other, false},
	    {"from 10.1.0.2", from, true}, {"from 10.1.0.3", from_other, false},
	    {"from ! 10.1.0.2", from_not, false}, {"to 10.2/16", to, true},
	    {"to 10.3/16", to_other, false}, {"from port 1234", sp, true},
	    {"from port 1233", sp_other, false}, {"to port 53", dp, true},
	    {"to port 54", dp_other, false}, {"to ports 52 >< 54", dp_range, true},
	};
	for (const auto &c : cases) {
		struct pf_rule_image t = {};
		t.proto = c.s.proto;
		t.ifnot = c.s.ifnot;
		strlcpy(t.ifname, c.s.ifname, sizeof(t.ifname));
		const struct {
			struct pf_rule_addr *a;
			union pf_addr v;
			int bits;
			uint8_t neg, op;
			uint16_t port;
		} ends[] = {{&t.src, c.s.src, c.s.src_bits, c.s.src_neg, c.s.sport_op, c.s.sport},
		    {&t.dst, c.s.dst, c.s.dst_bits, 0, c.s.dport_op, c.s.dport}};
		for (const auto &e : ends) {
			e.a->addr.type = PF_ADDR_ADDRMASK;
			e.a->addr.v.a.addr = e.v;
			e.a->addr.v.a.mask = prefix(PF_INET, e.bits);
			e.a->neg = e.neg;
			e.a->port_op = e.op;
			e.a->port[0] = htons(e.port);
			e.a->port[1] = htons((uint16_t)(e.port + 2));
		}
		const entry pool = {v4(192, 0, 2, 1), 32};
		load(PF_NAT, PF_INET, t, &pool, 1);
		struct mbuf *m = packet(PKT(nat_udp_out_in));
		KT_EXPECT_EQ(pf_test(PF_OUT, ifp, &m, nullptr), PF_PASS);
		KT_ASSERT(m != nullptr);
		uint8_t out[sizeof(nat_udp_out_in)];
		m_copydata(m, 0, (int)sizeof(out), out);
		m_freem(m);
		const uint8_t *want = c.match ? nat_udp_out_nat : nat_udp_out_in;
		if (memcmp(out, want, sizeof(out)) != 0)
			ktest_fail_values(__FILE__, __LINE__, c.what, out[15], want[15]);
		flush_states();
	}
	unload(PF_NAT);
}

// A rule's state limit and a state that cannot be had: up to the rule's
// two states, the third flow is dropped as over the limit and counted;
// without memory for the state the packet is dropped, nothing is kept and
// the source node made for it goes again, the rule's and pf's counts back
// where they were.
KTEST(pf_states, the_state_limit_and_a_state_without_memory)
{
	struct ifnet *ifp = boot();
	struct pf_rule *r = load_filter(PF_PASS, PF_STATE_NORMAL);
	KT_ASSERT(r != nullptr);
	r->max_states = 2;
	r->rule_flag |= PFRULE_SRCTRACK;
	auto flow = [&](uint16_t sport, uint8_t src_last) {
		static uint8_t b[sizeof(nat_udp_out_in)];
		memcpy(b, nat_udp_out_in, sizeof(b));
		b[15] = src_last;
		b[20] = (uint8_t)(sport >> 8);
		b[21] = (uint8_t)sport;
		b[10] = b[11] = 0;
		const uint16_t hs = sum16(b, 20);
		b[10] = (uint8_t)(hs >> 8);
		b[11] = (uint8_t)hs;
		b[26] = b[27] = 0;	// no UDP checksum
		struct mbuf *m = packet(b, (int)sizeof(b));
		const int got = pf_test(PF_OUT, ifp, &m, nullptr);
		if (m != nullptr)
			m_freem(m);
		return got;
	};
	const uint64_t over = pf_status.lcounters[0], maxs = pf_status.counters[PFRES_MAXSTATES];
	KT_EXPECT_EQ(flow(2000, 2), PF_PASS);
	KT_EXPECT_EQ(flow(2001, 2), PF_PASS);
	KT_EXPECT_EQ(r->states, 2u);
	KT_EXPECT_EQ(flow(2002, 2), PF_DROP);
	KT_EXPECT_EQ(pf_status.lcounters[0] - over, 1u);
	KT_EXPECT_EQ(pf_status.counters[PFRES_MAXSTATES] - maxs, 1u);
	KT_EXPECT_EQ(r->states, 2u);
	// A known flow still passes by its state.
	KT_EXPECT_EQ(flow(2001, 2), PF_PASS);
	r->max_states = 3;
	const uint32_t nodes = pf_status.src_nodes, rule_nodes = r->src_nodes;
	const uint64_t gone = pf_status.scounters[2];
	const struct ktest_mem_out before = ktest_mem_out();
	int dropped = 0;
	for (u_int nth = 1;; nth++) {
		KT_ASSERT(nth < 32);
		ktest_allocfail_nth(nth);
		// A new source: its node is made for this packet.
		const int got = flow(3000, 7);
		if (ktest_allocfail_off() == 0) {
			KT_EXPECT_EQ(got, PF_PASS);
			break;
		}
		KT_EXPECT_EQ(got, PF_DROP);
		dropped++;
		KT_EXPECT_EQ(r->states, 2u);
		// The node made for the packet goes at once when the state could
		// not be had; once the state was had and undone, the node stays to
		// expire, holding no state.
		const union pf_addr src7 = v4(10, 1, 0, 7);
		// Tracked for all rules: the node is keyed without its rule.
		struct pf_src_node *sn = pf_find_src_node(PF_INET, &src7, nullptr);
		if (sn == nullptr) {
			KT_EXPECT_EQ(pf_status.src_nodes, nodes);
			KT_EXPECT_EQ(r->src_nodes, rule_nodes);
		} else {
			KT_EXPECT_EQ(sn->states, 0u);
			KT_EXPECT(sn->expire != 0);
		}
		KT_EXPECT_MEM_OUT(before);
	}
	KT_EXPECT(dropped >= 2);
	KT_EXPECT(pf_status.scounters[2] - gone >= 1u);
	KT_EXPECT_EQ(r->states, 3u);
	KT_EXPECT_EQ(pf_status.src_nodes, nodes + 1);
	flush_states();
	unload(PF_PASS);
}
