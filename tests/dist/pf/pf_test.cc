// The pf filter at kernel level: the tag registry, attach and the hooks,
// rulesets, anchors and transactions with the ruleset checksum (against
// hashlib), the match routines and skip steps, and scapy's packets through
// the IPv4 and IPv6 packet tests under loaded rules.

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
#include "sys/pool.h"
#include "sys/kmem.h"
#include "sys/endian.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/bpf.h"
#include "net/pfil.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet/ip_icmp.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "sys/fcntl.h"
#include "dist/pf/net/pfvar.h"
#include "dist/pf/net/pf_ioctl.h"
#include "dist/pf/net/pf_table.h"
#include "dist/pf/net/if_pflog.h"
#include "dist/pf/net/pf_state.h"
#include "secmodel/secmodel.h"
#include "uvm/uvm_extern.h"
#include "lib/libkern/libkern.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"
#include "tests/runner/ktest_console.h"
#include "tests/dist/pf/pf_packets.h"

extern struct domain inetdomain;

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

void	soinit(void);
void	soinit1(void);

namespace {

struct ethercom tec;
const uint8_t our_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};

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
	return ifp;
}

struct pf_rule *
new_rule()
{
	struct pf_rule *r = (struct pf_rule *)pool_get(&pf_rule_pl, PR_WAITOK);
	memset(r, 0, sizeof(*r));
	pf_rule_clear_krefs(r);
	r->rtableid = -1;
	return r;
}

// Appends a rule to the inactive queue of its type in the ruleset, as the
// add-rule command does.
void
add(struct pf_ruleset *rs, struct pf_rule *r)
{
	const int type = pf_get_ruleset_number(r->action);
	auto &set = rs->rules[type].inactive;
	r->nr = set.rcount++;
	TAILQ_INSERT_TAIL(set.ptr, r, k_entries);
	r->k_linked = true;
}

// Loads the rules into the filter queue of the anchor and commits them.
void
load(const char *anchor, struct pf_rule **rules, int n)
{
	uint32_t ticket;
	KT_ASSERT(pf_begin_rules(&ticket, PF_RULESET_FILTER, anchor) == 0);
	struct pf_ruleset *rs = pf_find_ruleset(anchor);
	KT_ASSERT(rs != nullptr);
	for (int i = 0; i < n; i++)
		add(rs, rules[i]);
	KT_EXPECT_EQ(pf_commit_rules(ticket, PF_RULESET_FILTER, anchor), 0);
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

struct pf_rule *
rule_numbered_for_test(int type, uint32_t nr)
{
	struct pf_rule *r;
	TAILQ_FOREACH(r, pf_main_ruleset.rules[type].active.ptr, k_entries)
		if (r->nr == nr)
			return r;
	return nullptr;
}

int
anchors()
{
	int n = 0;
	for (void *a = RB_TREE_MIN(&pf_anchors); a != nullptr;
	     a = rb_tree_iterate(&pf_anchors, a, RB_DIR_RIGHT))
		n++;
	return n;
}

}  // namespace

KTEST(pf_tags, ids_fill_gaps_from_the_lowest_and_stop_at_50000)
{
	boot();
	KT_EXPECT_EQ(pf_tagname2tag("one"), 1);
	KT_EXPECT_EQ(pf_tagname2tag("two"), 2);
	KT_EXPECT_EQ(pf_tagname2tag("three"), 3);
	// The same name again is the same id and needs a second release.
	KT_EXPECT_EQ(pf_tagname2tag("two"), 2);
	pf_tag_unref(2);
	char name[PF_TAG_NAME_SIZE] = "";
	pf_tag2tagname(2, name);
	KT_EXPECT_STREQ(name, "two");
	pf_tag_unref(2);
	memset(name, 'x', sizeof(name));
	name[5] = '\0';
	pf_tag2tagname(2, name);
	KT_EXPECT_STREQ(name, "xxxxx");
	KT_EXPECT_EQ(pf_tagname2tag("four"), 2);
	pf_tag_unref(7);
	pf_tag_unref(0);
	for (int i = 4; i <= 50000; i++) {
		char n[16];
		snprintf(n, sizeof(n), "t%d", i);
		KT_ASSERT(pf_tagname2tag(n) == i);
	}
	KT_EXPECT_EQ(pf_tagname2tag("one too many"), 0);
	pf_tag_unref(40000);
	KT_EXPECT_EQ(pf_tagname2tag("one too many"), 40000);
}

KTEST(pf_attach, fresh_boot_is_attached_stopped_at_debug_one)
{
	boot();
	KT_EXPECT_EQ(pf_status.running, 0u);
	KT_EXPECT_EQ(pf_status.debug, 1u);
	KT_EXPECT_EQ(pf_default_rule.action, PF_PASS);
	KT_EXPECT_EQ((int32_t)pf_default_rule.nr, -1);
	KT_EXPECT_EQ(pf_default_rule.rtableid, -1);
	const uint32_t want[PFTM_MAX] = {120, 30, 86400, 900, 45, 90, 60, 30, 60, 20, 10, 60, 30,
	    60, 30, 10, 6000, 12000, 0, 30};
	for (int i = 0; i < PFTM_MAX; i++)
		KT_EXPECT_EQ(pf_default_rule.timeout[i], want[i]);
	KT_EXPECT_EQ(pf_hooks_detach(), EBUSY);
	KT_EXPECT_EQ(pf_hooks_attach(), 0);
	KT_EXPECT_EQ(pf_hooks_attach(), EBUSY);
	KT_EXPECT_EQ(pf_hooks_detach(), 0);
	KT_EXPECT_EQ(pf_hooks_detach(), EBUSY);
	// The default rule is never released.
	pf_rm_rule(nullptr, &pf_default_rule);
	KT_EXPECT_EQ(pf_default_rule.action, PF_PASS);
}

KTEST(pf_attach, outbound_deferred_checksum_is_filled_before_the_test)
{
	struct ifnet *ifp = boot();
	struct mbuf *m = packet(pkt_tcp_syn, sizeof(pkt_tcp_syn));
	uint8_t *b = mtod(m, uint8_t *);
	// The stack leaves the pseudo-header sum in the field.
	const uint16_t ph = in_cksum_phdr(mtod(m, struct ip *)->ip_src.s_addr,
	    mtod(m, struct ip *)->ip_dst.s_addr, htons(20 + IPPROTO_TCP));
	memcpy(b + 36, &ph, 2);
	m->m_pkthdr.csum_flags = M_CSUM_TCPv4;
	m->m_pkthdr.csum_data = 16;
	KT_EXPECT_EQ(pfil4_wrapper(nullptr, &m, ifp, PFIL_OUT), 0);
	KT_ASSERT(m != nullptr);
	KT_EXPECT_EQ(m->m_pkthdr.csum_flags & M_CSUM_TCPv4, 0u);
	KT_EXPECT_EQ(in4_cksum(m, IPPROTO_TCP, 20, 20), 0);
	m_freem(m);
}

KTEST(pf_ruleset, begin_creates_the_path_and_rollback_removes_it)
{
	boot();
	uint32_t t;
	KT_EXPECT_EQ(pf_begin_rules(&t, PF_RULESET_FILTER, "a/b/c"), 0);
	KT_EXPECT_EQ(anchors(), 3);
	KT_EXPECT(pf_find_anchor("a") != nullptr);
	KT_EXPECT(pf_find_anchor("a/b") != nullptr);
	KT_ASSERT(pf_find_anchor("a/b/c") != nullptr);
	KT_EXPECT_STREQ(pf_find_anchor("a/b/c")->name, "c");
	KT_EXPECT(pf_find_anchor("a/b/c")->parent == pf_find_anchor("a/b"));
	KT_EXPECT_EQ(pf_rollback_rules(t + 1, PF_RULESET_FILTER, "a/b/c"), 0);
	KT_EXPECT_EQ(anchors(), 3);
	KT_EXPECT_EQ(pf_rollback_rules(t, PF_RULESET_FILTER, "a/b/c"), 0);
	KT_EXPECT_EQ(anchors(), 0);
	// An empty component fails, leaving what was made before it.
	KT_EXPECT_EQ(pf_begin_rules(&t, PF_RULESET_FILTER, "/a//b"), EINVAL);
	KT_EXPECT(pf_find_anchor("a") != nullptr);
	KT_EXPECT_EQ(anchors(), 1);
	char longname[80];
	memset(longname, 'n', sizeof(longname));
	longname[64] = '\0';
	KT_EXPECT_EQ(pf_begin_rules(&t, PF_RULESET_FILTER, longname), EINVAL);
	longname[63] = '\0';
	KT_EXPECT_EQ(pf_begin_rules(&t, PF_RULESET_FILTER, longname), 0);
	KT_EXPECT_EQ(pf_begin_rules(&t, 5, "x"), EINVAL);
	KT_EXPECT_EQ(pf_commit_rules(0, PF_RULESET_FILTER, "nowhere"), EBUSY);
	// Rollback takes only the ruleset types there are.
	uint32_t rt;
	KT_ASSERT(pf_begin_rules(&rt, PF_RULESET_MAX - 1, "") == 0);
	KT_EXPECT_EQ(pf_rollback_rules(rt, PF_RULESET_MAX, ""), EINVAL);
	KT_EXPECT_EQ(pf_rollback_rules(rt, -1, ""), EINVAL);
	KT_EXPECT(pf_main_ruleset.rules[PF_RULESET_MAX - 1].inactive.open);
	KT_EXPECT_EQ(pf_rollback_rules(rt, PF_RULESET_MAX - 1, ""), 0);
	KT_EXPECT(!pf_main_ruleset.rules[PF_RULESET_MAX - 1].inactive.open);
}

KTEST(pf_ruleset, a_second_begin_makes_the_first_ticket_stale)
{
	boot();
	uint32_t t1, t2;
	KT_EXPECT_EQ(pf_begin_rules(&t1, PF_RULESET_FILTER, ""), 0);
	KT_EXPECT_EQ(pf_begin_rules(&t2, PF_RULESET_FILTER, ""), 0);
	KT_EXPECT(t1 != t2);
	KT_EXPECT_EQ(pf_commit_rules(t1, PF_RULESET_FILTER, ""), EBUSY);
	KT_EXPECT_EQ(pf_commit_rules(t2, PF_RULESET_FILTER, ""), 0);
	KT_EXPECT_EQ(pf_commit_rules(t2, PF_RULESET_FILTER, ""), EBUSY);
	KT_EXPECT_EQ(pf_main_ruleset.rules[PF_RULESET_FILTER].active.ticket, t2);
}

KTEST(pf_ruleset, anchor_names_resolve_and_read_back)
{
	boot();
	struct pf_ruleset *xy = pf_find_or_create_ruleset("x/y");
	KT_ASSERT(xy != nullptr);
	struct pf_ruleset *ab = pf_find_or_create_ruleset("a/b");
	KT_ASSERT(ab != nullptr);
	struct {
		const struct pf_ruleset *rs;
		const char *name;
		int result;
		const char *anchor;	// path of the anchor called
		uint8_t relative, wildcard;
		const char *back;
	} cases[] = {
		{xy, "../z", 0, "x/z", 2, 0, "../z"},
		{xy, "../../../w", 1, nullptr, 0, 0, ""},
		{&pf_main_ruleset, "foo/*", 0, "foo", 1, 1, "foo/*"},
		{&pf_main_ruleset, "*", 0, "*", 1, 0, "*"},
		{&pf_main_ruleset, "/abs/p", 0, "abs/p", 0, 0, "/abs/p"},
		{ab, "../x/*", 0, "a/x", 2, 1, "../x/*"},
		{xy, "deeper", 0, "x/y/deeper", 1, 0, "deeper"},
		{&pf_main_ruleset, "", 0, nullptr, 0, 0, ""},
	};
	for (const auto &c : cases) {
		struct pf_rule *r = new_rule();
		KT_EXPECT_EQ(pf_anchor_setup(r, c.rs, c.name), c.result);
		if (c.anchor == nullptr) {
			KT_EXPECT(r->k_anchor == nullptr);
		} else {
			KT_ASSERT(r->k_anchor != nullptr);
			KT_EXPECT_STREQ(r->k_anchor->path, c.anchor);
			KT_EXPECT_EQ(r->k_anchor->refcnt, 1);
		}
		if (c.result != 0) {
			pf_rm_rule(nullptr, r);
			continue;
		}
		KT_EXPECT_EQ(r->anchor_relative, c.relative);
		KT_EXPECT_EQ(r->anchor_wildcard, c.wildcard);
		char back[MAXPATHLEN_PF];
		KT_EXPECT_EQ(pf_anchor_copyout(c.rs, r, back), 0);
		KT_EXPECT_STREQ(back, c.back);
		// Releasing the only reference removes an anchor made for it.
		if (c.anchor != nullptr && strcmp(c.anchor, "x/z") == 0) {
			pf_anchor_remove(r);
			KT_EXPECT(pf_find_anchor("x/z") == nullptr);
			KT_EXPECT(pf_find_anchor("x/y") != nullptr);
		}
		pf_rm_rule(nullptr, r);
	}
}

KTEST(pf_ruleset, checksum_follows_main_filter_commits_only)
{
	boot();
	struct pf_rule *r = new_rule();
	r->action = PF_PASS;
	r->direction = PF_IN;
	r->af = PF_INET;
	r->quick = 1;
	r->proto = IPPROTO_TCP;
	r->src.addr.v.a.addr = v4(10, 1, 0, 0);
	r->src.addr.v.a.mask = v4(255, 255, 0, 0);
	r->dst.port[0] = htons(80);
	r->dst.port_op = PF_OP_EQ;
	strlcpy(r->label, "web", sizeof(r->label));
	strlcpy(r->ifname, "tse0", sizeof(r->ifname));
	// Noise past the strings' ends is not hashed.
	r->label[10] = 'q';
	load("", &r, 1);
	KT_EXPECT_EQ(memcmp(pf_status.pf_chksum, web_rule_md5, 16), 0);
	uint8_t before[16];
	memcpy(before, pf_status.pf_chksum, 16);
	struct pf_rule *other = new_rule();
	other->action = PF_DROP;
	load("side", &other, 1);
	KT_EXPECT_EQ(memcmp(pf_status.pf_chksum, before, 16), 0);
	// An empty main commit is the digest of nothing.
	load("", nullptr, 0);
	const uint8_t empty_md5[16] = {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04, 0xe9, 0x80,
	    0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};
	KT_EXPECT_EQ(memcmp(pf_status.pf_chksum, empty_md5, 16), 0);
}

KTEST(pf_match, operators_and_owner_tests)
{
	boot();
	struct {
		uint8_t op;
		uint32_t a, b, p;
		int want;
	} cases[] = {
		{PF_OP_IRG, 10, 20, 10, 0}, {PF_OP_IRG, 10, 20, 11, 1}, {PF_OP_IRG, 10, 20, 20, 0},
		{PF_OP_EQ, 7, 0, 7, 1}, {PF_OP_EQ, 7, 0, 8, 0}, {PF_OP_NE, 7, 0, 7, 0},
		{PF_OP_NE, 7, 0, 8, 1}, {PF_OP_LT, 7, 0, 6, 1}, {PF_OP_LT, 7, 0, 7, 0},
		{PF_OP_LE, 7, 0, 7, 1}, {PF_OP_LE, 7, 0, 8, 0}, {PF_OP_GT, 7, 0, 8, 1},
		{PF_OP_GT, 7, 0, 7, 0}, {PF_OP_GE, 7, 0, 7, 1}, {PF_OP_GE, 7, 0, 6, 0},
		{PF_OP_XRG, 10, 20, 9, 1}, {PF_OP_XRG, 10, 20, 10, 0}, {PF_OP_XRG, 10, 20, 21, 1},
		{PF_OP_RRG, 10, 20, 10, 1}, {PF_OP_RRG, 10, 20, 20, 1}, {PF_OP_RRG, 10, 20, 21, 0},
		{PF_OP_NONE, 0, 0, 0, 0}, {10, 0, 0, 0, 0},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(pf_match(c.op, c.a, c.b, c.p), c.want);
	// Ports compare in host order.
	KT_EXPECT_EQ(pf_match_port(PF_OP_LT, htons(256), 0, htons(255)), 1);
	KT_EXPECT_EQ(pf_match_port(PF_OP_LT, htons(256), 0, htons(257)), 0);
	// No owner known: only equal and not-equal can match.
	KT_EXPECT_EQ(pf_match_uid(PF_OP_LT, 0xffffffff, 0, 0x7fffffff), 0);
	KT_EXPECT_EQ(pf_match_uid(PF_OP_NE, 0, 0, 0x7fffffff), 1);
	KT_EXPECT_EQ(pf_match_uid(PF_OP_NE, 0x7fffffff, 0, 0x7fffffff), 0);
	KT_EXPECT_EQ(pf_match_gid(PF_OP_EQ, 0x7fffffff, 0, 0x7fffffff), 1);
	union pf_addr a = v4(10, 0, 0, 0), m = v4(255, 0, 0, 0), p = v4(10, 1, 2, 3);
	p.addr32[1] = 0xdeadbeef;
	KT_EXPECT_EQ(pf_match_addr(0, &a, &m, &p, PF_INET), 1);
	KT_EXPECT_EQ(pf_match_addr(1, &a, &m, &p, PF_INET), 0);
	KT_EXPECT_EQ(pf_match_addr(1, &a, &m, &p, 7), 1);
	KT_EXPECT_EQ(pf_match_addr(0, &a, &m, &p, PF_INET6), 1);
	m.addr32[1] = 0xffffffff;
	KT_EXPECT_EQ(pf_match_addr(0, &a, &m, &p, PF_INET6), 0);
	KT_EXPECT_EQ(pf_match_addr(0, &a, &m, &p, PF_INET), 1);
	union pf_addr q = p;
	pf_addrcpy(&q, &a, PF_INET);
	KT_EXPECT_EQ(q.addr32[1], 0xdeadbeefu);
	KT_EXPECT_EQ(pf_addr_equal(&q, &a, PF_INET), 1);
	KT_EXPECT_EQ(pf_addr_equal(&q, &a, PF_INET6), 0);
	// Every word of an IPv6 address counts under its mask, the last too;
	// a word whose mask is clear does not.
	for (int w = 0; w < 4; w++) {
		union pf_addr x, y, all;
		memset(&all, 0xff, sizeof(all));
		for (int i = 0; i < 4; i++)
			x.addr32[i] = htonl(0xfd000000u + (uint32_t)i);
		y = x;
		y.addr32[w] ^= htonl(0x80);
		KT_EXPECT_EQ(pf_match_addr(0, &x, &all, &y, PF_INET6), 0);
		KT_EXPECT_EQ(pf_match_addr(1, &x, &all, &y, PF_INET6), 1);
		KT_EXPECT_EQ(pf_addr_equal(&x, &y, PF_INET6), 0);
		KT_EXPECT_EQ(pf_addr_equal(&x, &y, PF_INET), w != 0);
		union pf_addr part = all;
		part.addr32[w] = 0;
		KT_EXPECT_EQ(pf_match_addr(0, &x, &part, &y, PF_INET6), 1);
		union pf_addr z;
		memset(&z, 0, sizeof(z));
		z.addr32[w] = htonl(1);
		KT_EXPECT_EQ(pf_addr_is_zero(&z, PF_INET6), 0);
		KT_EXPECT_EQ(pf_addr_is_zero(&z, PF_INET), w != 0);
	}
}

KTEST(pf_skip, rules_differing_in_destination_port_share_other_skips)
{
	boot();
	struct pf_rule *r[5];
	for (int i = 0; i < 5; i++) {
		r[i] = new_rule();
		r[i]->action = PF_DROP;
		r[i]->proto = IPPROTO_TCP;
		r[i]->af = PF_INET;
		r[i]->dst.port_op = PF_OP_EQ;
		r[i]->dst.port[0] = htons((uint16_t)(1000 + i));
	}
	r[3]->proto = IPPROTO_UDP;
	r[4]->proto = IPPROTO_UDP;
	r[4]->dst.port[0] = r[3]->dst.port[0];
	load("", r, 5);
	for (int i = 0; i < 3; i++) {
		KT_EXPECT(r[i]->k_skip[PF_SKIP_PROTO] == r[3]);
		KT_EXPECT(r[i]->k_skip[PF_SKIP_AF] == nullptr);
		KT_EXPECT(r[i]->k_skip[PF_SKIP_DST_ADDR] == nullptr);
		KT_EXPECT(r[i]->k_skip[PF_SKIP_DST_PORT] == r[i + 1]);
	}
	KT_EXPECT(r[3]->k_skip[PF_SKIP_DST_PORT] == nullptr);
	KT_EXPECT(r[4]->k_skip[PF_SKIP_DST_PORT] == nullptr);
	KT_EXPECT(r[3]->k_skip[PF_SKIP_PROTO] == nullptr);
	// A different table type is a different address for the skips.
	struct pf_addr_wrap x = {}, y = {};
	struct pf_addr_kref kx = {}, ky = {};
	y.type = PF_ADDR_NOROUTE;
	KT_EXPECT_EQ(pf_addr_wrap_neq(&x, &kx, &y, &ky), 1);
	x.type = PF_ADDR_NOROUTE;
	KT_EXPECT_EQ(pf_addr_wrap_neq(&x, &kx, &y, &ky), 0);
	x.type = y.type = 9;
	KT_EXPECT_EQ(pf_addr_wrap_neq(&x, &kx, &y, &ky), 1);
}

namespace {

struct pkt_case {
	const char *what;
	const uint8_t *bytes;
	int len;
	bool v6;
	uint8_t rule_action;	// the one loaded rule's action
	uint8_t allow_opts;
	int want;
	int reason;		// counter that must move by one (-1 none)
	bool logged;
};

}  // namespace

KTEST(pf_test, packets_under_one_logging_rule)
{
	struct ifnet *ifp = boot();
	const pkt_case cases[] = {
		{"udp passes", pkt_udp_ok, sizeof(pkt_udp_ok), false, PF_PASS, 0, PF_PASS, PFRES_MATCH, true},
		{"udp blocked", pkt_udp_ok, sizeof(pkt_udp_ok), false, PF_DROP, 0, PF_DROP, PFRES_MATCH, true},
		{"udp port 0", pkt_udp_port0, sizeof(pkt_udp_port0), false, PF_PASS, 0, PF_DROP, PFRES_SHORT, false},
		{"24-byte header", pkt_opt24, sizeof(pkt_opt24), false, PF_PASS, 0, PF_DROP, PFRES_IPOPTIONS, true},
		{"24-byte header allowed", pkt_opt24, sizeof(pkt_opt24), false, PF_PASS, 1, PF_PASS, -1, true},
		{"short", pkt_udp_ok, 19, false, PF_PASS, 0, PF_DROP, PFRES_SHORT, true},
		{"v6 udp", pkt_v6_udp, sizeof(pkt_v6_udp), true, PF_PASS, 0, PF_PASS, PFRES_MATCH, true},
		{"v6 two routing headers", pkt_v6_two_rthdr, sizeof(pkt_v6_two_rthdr), true, PF_PASS, 1,
		    PF_DROP, PFRES_IPOPTIONS, true},
		{"v6 routing header", pkt_v6_one_rthdr2, sizeof(pkt_v6_one_rthdr2), true, PF_PASS, 0,
		    PF_DROP, PFRES_IPOPTIONS, true},
		{"v6 routing header allowed", pkt_v6_one_rthdr2, sizeof(pkt_v6_one_rthdr2), true, PF_PASS,
		    1, PF_PASS, -1, true},
		{"v6 type 0 routing header", pkt_v6_rthdr0, sizeof(pkt_v6_rthdr0), true, PF_PASS, 1,
		    PF_DROP, PFRES_IPOPTIONS, true},
		{"v6 short", pkt_v6_udp, 39, true, PF_PASS, 0, PF_DROP, PFRES_SHORT, true},
		{"v6 short routing header", pkt_v6_one_rthdr2, 42, true, PF_PASS, 1, PF_DROP,
		    PFRES_SHORT, true},
	};
	pf_status.running = 1;
	for (const auto &c : cases) {
		struct pf_rule *r = new_rule();
		r->action = c.rule_action;
		r->log = 1;
		r->allow_opts = c.allow_opts;
		load("", &r, 1);
		struct pf_status before = pf_status;
		const unsigned logged = pf_trace.logged;
		struct mbuf *m = packet(c.bytes, c.len);
		const int got = c.v6 ? pf_test6(PF_IN, ifp, &m, nullptr) : pf_test(PF_IN, ifp, &m, nullptr);
		KT_EXPECT_EQ(got, c.want);
		if (got != c.want)
			printf("case %s\n", c.what);
		if (c.reason >= 0)
			KT_EXPECT_EQ(pf_status.counters[c.reason], before.counters[c.reason] + 1);
		KT_EXPECT_EQ(pf_trace.logged != logged, c.logged);
		if (m != nullptr)
			m_freem(m);
	}
	// Options are logged on their drop even under a rule that does not
	// log; what that rule passes is not.
	const struct {
		const uint8_t *bytes;
		int len;
		bool v6;
		int want;
		bool logged;
	} quiet[] = {
	    {pkt_opt24, sizeof(pkt_opt24), false, PF_DROP, true},
	    {pkt_v6_one_rthdr2, sizeof(pkt_v6_one_rthdr2), true, PF_DROP, true},
	    {pkt_udp_ok, sizeof(pkt_udp_ok), false, PF_PASS, false},
	};
	for (const auto &c : quiet) {
		struct pf_rule *r = new_rule();
		r->action = PF_PASS;
		load("", &r, 1);
		const unsigned logged = pf_trace.logged;
		struct mbuf *m = packet(c.bytes, c.len);
		const int got = c.v6 ? pf_test6(PF_IN, ifp, &m, nullptr) : pf_test(PF_IN, ifp, &m, nullptr);
		KT_EXPECT_EQ(got, c.want);
		KT_EXPECT_EQ(pf_trace.logged != logged, c.logged);
		if (m != nullptr)
			m_freem(m);
	}
}

KTEST(pf_test, stopped_passes_and_moves_no_counter)
{
	struct ifnet *ifp = boot();
	struct pf_rule *r = new_rule();
	r->action = PF_DROP;
	load("", &r, 1);
	struct pf_status before = pf_status;
	struct mbuf *m = packet(pkt_udp_ok, sizeof(pkt_udp_ok));
	KT_EXPECT_EQ(pf_test(PF_IN, ifp, &m, nullptr), PF_PASS);
	KT_EXPECT_EQ(memcmp(&before, &pf_status, sizeof(before)), 0);
	KT_EXPECT_EQ(r->evaluations, 0u);
	KT_EXPECT(m_tag_find(m, PACKET_TAG_PF, nullptr) == nullptr);
	m_freem(m);
	// A packet pf made itself passes its hooks unexamined.
	pf_status.running = 1;
	m = packet(pkt_udp_ok, sizeof(pkt_udp_ok));
	pf_get_mtag(m)->flags |= PF_TAG_GENERATED;
	KT_EXPECT_EQ(pf_test(PF_IN, ifp, &m, nullptr), PF_PASS);
	KT_EXPECT_EQ(r->evaluations, 0u);
	m_freem(m);
}

KTEST(pf_test, later_fragment_is_decided_by_fragment_rules_only)
{
	struct ifnet *ifp = boot();
	pf_status.running = 1;
	// A port rule cannot judge a fragment; the address-only block can.
	struct pf_rule *r[2] = {new_rule(), new_rule()};
	r[0]->action = PF_PASS;
	r[0]->quick = 1;
	r[0]->dst.port_op = PF_OP_EQ;
	r[0]->dst.port[0] = htons(80);
	r[1]->action = PF_DROP;
	r[1]->src.addr.v.a.addr = v4(10, 1, 0, 0);
	r[1]->src.addr.v.a.mask = v4(255, 255, 0, 0);
	load("", r, 2);
	struct mbuf *m = packet(pkt_frag_later, sizeof(pkt_frag_later));
	KT_EXPECT_EQ(pf_test(PF_IN, ifp, &m, nullptr), PF_DROP);
	KT_EXPECT_EQ(r[0]->evaluations, 1u);
	KT_EXPECT_EQ(r[1]->evaluations, 1u);
	KT_EXPECT_EQ(r[1]->packets[0], 1u);
	m_freem(m);
	// Marked fragment-only, a rule is skipped by whole packets.
	struct pf_rule *f[2] = {new_rule(), new_rule()};
	f[0]->action = PF_DROP;
	f[0]->rule_flag = PFRULE_FRAGMENT;
	f[1]->action = PF_PASS;
	f[1]->rule_flag = 0;
	load("", f, 2);
	m = packet(pkt_udp_ok, sizeof(pkt_udp_ok));
	KT_EXPECT_EQ(pf_test(PF_IN, ifp, &m, nullptr), PF_PASS);
	KT_EXPECT_EQ(f[1]->packets[0], 1u);
	m_freem(m);
}

KTEST(pf_test, return_rst_on_a_bad_checksum_answers_nothing)
{
	struct ifnet *ifp = boot();
	pf_status.running = 1;
	struct pf_rule *r = new_rule();
	r->action = PF_DROP;
	r->rule_flag = PFRULE_RETURNRST;
	load("", &r, 1);
	const uint64_t bad = pf_status.counters[PFRES_PROTCKSUM];
	const unsigned resets = pf_trace.resets;
	struct mbuf *m = packet(pkt_tcp_syn_bad_sum, sizeof(pkt_tcp_syn_bad_sum));
	KT_EXPECT_EQ(pf_test(PF_IN, ifp, &m, nullptr), PF_DROP);
	KT_EXPECT_EQ(pf_status.counters[PFRES_PROTCKSUM], bad + 1);
	KT_EXPECT_EQ(pf_trace.resets, resets);
	m_freem(m);
	m = packet(pkt_tcp_syn, sizeof(pkt_tcp_syn));
	KT_EXPECT_EQ(pf_test(PF_IN, ifp, &m, nullptr), PF_DROP);
	KT_EXPECT_EQ(pf_status.counters[PFRES_PROTCKSUM], bad + 1);
	KT_EXPECT_EQ(pf_trace.resets, resets + 1);
	m_freem(m);
}

KTEST(pf_test, owner_tests_without_a_socket)
{
	struct ifnet *ifp = boot();
	pf_status.running = 1;
	struct {
		uint8_t op;
		uint32_t uid;
		int want;	// verdict of "block ... user op uid", else pass
	} cases[] = {
		{PF_OP_LT, 0xffffffff, PF_PASS},
		{PF_OP_NE, 0, PF_DROP},
		{PF_OP_NE, 0x7fffffff, PF_PASS},
		{PF_OP_EQ, 0x7fffffff, PF_DROP},
	};
	// The user, then the group alike ("block ... group op gid").
	for (int group = 0; group < 2; group++)
		for (const auto &c : cases) {
			struct pf_rule *r = new_rule();
			r->action = PF_DROP;
			if (group) {
				r->gid.op = c.op;
				r->gid.uid[0] = c.uid;
			} else {
				r->uid.op = c.op;
				r->uid.uid[0] = c.uid;
			}
			load("", &r, 1);
			struct mbuf *m = packet(pkt_udp_ok, sizeof(pkt_udp_ok));
			KT_EXPECT_EQ(pf_test(PF_OUT, ifp, &m, nullptr), c.want);
			m_freem(m);
			// IPv6 alike: no socket holds its ports either.
			m = packet(pkt_v6_udp, sizeof(pkt_v6_udp));
			KT_EXPECT_EQ(pf_test6(PF_OUT, ifp, &m, nullptr), c.want);
			m_freem(m);
		}
}

// A packet that carries no tag is tag 0: "tagged 5" leaves it to the
// default, "! tagged 5" takes it.
KTEST(pf_test, an_untagged_packet_is_tag_0_to_tag_rules)
{
	struct ifnet *ifp = boot();
	pf_status.running = 1;
	for (int negated = 0; negated < 2; negated++) {
		struct pf_rule *r = new_rule();
		r->action = PF_DROP;
		r->match_tag = 5;
		r->match_tag_not = (uint8_t)negated;
		load("", &r, 1);
		struct mbuf *m = packet(pkt_udp_ok, sizeof(pkt_udp_ok));
		KT_EXPECT_EQ(pf_test(PF_OUT, ifp, &m, nullptr), negated ? PF_DROP : PF_PASS);
		m_freem(m);
	}
}

KTEST(pf_test, anchors_report_the_calling_rule)
{
	struct ifnet *ifp = boot();
	pf_status.running = 1;
	// Main: rule 0 pass, rule 1 pass, rule 2 calls "spam"; spam's rule 5
	// is a logging block.
	struct pf_rule *sub[6];
	for (int i = 0; i < 6; i++) {
		sub[i] = new_rule();
		sub[i]->action = PF_PASS;
		sub[i]->proto = IPPROTO_TCP;
	}
	sub[5]->proto = 0;
	sub[5]->action = PF_DROP;
	sub[5]->log = 1;
	load("spam", sub, 6);
	struct pf_rule *main[3];
	for (int i = 0; i < 3; i++) {
		main[i] = new_rule();
		main[i]->action = PF_PASS;
	}
	KT_EXPECT_EQ(pf_anchor_setup(main[2], &pf_main_ruleset, "spam"), 0);
	// A wildcard over an anchor without children is passed over.
	struct pf_rule *wild = new_rule();
	wild->action = PF_PASS;
	KT_EXPECT_EQ(pf_anchor_setup(wild, &pf_main_ruleset, "lonely/*"), 0);
	struct pf_rule *rules[4] = {main[0], main[1], wild, main[2]};
	load("", rules, 4);
	struct mbuf *m = packet(pkt_udp_ok, sizeof(pkt_udp_ok));
	const unsigned logged = pf_trace.logged;
	KT_EXPECT_EQ(pf_test(PF_IN, ifp, &m, nullptr), PF_DROP);
	KT_EXPECT_EQ(pf_trace.logged, logged + 1);
	KT_EXPECT(pf_trace.log_rule == sub[5]);
	KT_EXPECT(pf_trace.log_anchor == main[2]);
	KT_EXPECT_EQ((int)sub[5]->nr, 5);
	KT_EXPECT_EQ(main[2]->packets[0], 1u);
	KT_EXPECT_EQ(sub[0]->evaluations, 1u);
	m_freem(m);
}

KTEST(pf_test, probability_one_half_passes_about_half)
{
	struct ifnet *ifp = boot();
	pf_status.running = 1;
	struct pf_rule *r = new_rule();
	r->action = PF_DROP;
	r->prob = 0x80000000u;
	load("", &r, 1);
	int dropped = 0;
	for (int i = 0; i < 10000; i++) {
		struct mbuf *m = packet(pkt_udp_ok, sizeof(pkt_udp_ok));
		dropped += pf_test(PF_IN, ifp, &m, nullptr) == PF_DROP;
		m_freem(m);
	}
	KT_EXPECT(dropped > 4500 && dropped < 5500);
	KT_EXPECT_EQ(r->evaluations, 10000u);
}

KTEST(pf_rules, random_slots_load_and_unload_harmlessly)
{
	boot();
	// A rule fresh from a program, its reference slots full of noise.
	for (int round = 0; round < 20; round++) {
		struct pf_rule *r = new_rule();
		uint8_t *img = (uint8_t *)static_cast<struct pf_rule_image *>(r);
		for (size_t i = 0; i < sizeof(struct pf_rule_image); i++)
			img[i] = (uint8_t)(i * 131 + round * 7 + 1);
		r->src.addr.type = PF_ADDR_TABLE;
		r->dst.addr.type = (uint8_t)(round % 6);
		r->states = r->src_nodes = 0;
		r->tag = r->match_tag = 0;
		pf_rule_clear_krefs(r);
		KT_EXPECT_EQ(r->src.addr.p, 0u);
		KT_EXPECT_EQ(r->overload_tbl, 0u);
		KT_EXPECT_EQ(r->anchor, 0u);
		// The table is made on demand and referenced; release drops the
		// reference and no program word is taken for a reference.
		KT_EXPECT_EQ(pf_tbladdr_setup(&pf_main_ruleset, &r->src.addr, &r->k_src), 0);
		KT_EXPECT_EQ(pfr_ktable_cnt, 1);
		pf_rm_rule(nullptr, r);
		KT_EXPECT_EQ(pfr_ktable_cnt, 0);
	}
}

namespace {

int
ioc(unsigned long cmd, void *data, int flags = FREAD | FWRITE)
{
	return pfioctl(makedev(53, 0), cmd, data, flags, curlwp);
}

struct pf_rule_request *
rule_request(uint8_t action)
{
	static struct pf_rule_request pr;
	memset(&pr, 0, sizeof(pr));
	pr.rule.action = action;
	pr.rule.rtableid = -1;
	return &pr;
}

uint32_t
begin_addrs()
{
	struct pf_pooladdr_request pp = {};
	KT_EXPECT_EQ(ioc(PFIOC_BEGIN_ADDRS, &pp), 0);
	return pp.ticket;
}

// A transaction request over elements in user memory at UBUF.
struct pf_trans_request
trans(const char *const *anchors, const int *types, int n)
{
	struct pf_trans_element *e = (struct pf_trans_element *)ukva(UBUF);
	memset(e, 0, sizeof(*e) * (size_t)n);
	for (int i = 0; i < n; i++) {
		e[i].rs_num = types[i];
		strlcpy(e[i].anchor, anchors[i], sizeof(e[i].anchor));
	}
	struct pf_trans_request io = {n, (int32_t)sizeof(*e), (uint32_t)UBUF};
	return io;
}

}  // namespace

KTEST(pf_ioctl, start_stop_and_the_device_minors)
{
	boot();
	KT_EXPECT_EQ(pfopen(makedev(53, 1), FREAD, 0, curlwp), ENXIO);
	KT_EXPECT_EQ(pfopen(makedev(53, 0), FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(ioc(PFIOC_STOP, nullptr), ENOENT);
	KT_EXPECT_EQ(ioc(PFIOC_START, nullptr), 0);
	KT_EXPECT_EQ(pf_status.running, 1u);
	KT_EXPECT(pf_status.stateid != 0);
	KT_EXPECT_EQ(ioc(PFIOC_START, nullptr), EEXIST);
	KT_EXPECT_EQ(ioc(PFIOC_STOP, nullptr), 0);
	KT_EXPECT_EQ(pf_status.running, 0u);
	KT_EXPECT_EQ(ioc(0xC0044499ul, nullptr), ENODEV);
	KT_EXPECT_EQ(ioc(0xC0044499ul, nullptr, FREAD), EACCES);
}

KTEST(pf_ioctl, read_only_descriptors_and_denied_authority)
{
	boot();
	struct pf_status st;
	pf_status.counters[PFRES_SHORT] = 5;
	KT_EXPECT_EQ(ioc(PFIOC_GET_STATUS, &st, FREAD), 0);
	KT_EXPECT_EQ(st.counters[PFRES_SHORT], 5u);
	KT_EXPECT_EQ(st.debug, 1u);
	KT_EXPECT_EQ(ioc(PFIOC_CLEAR_STATUS, nullptr, FREAD), EACCES);
	KT_EXPECT_EQ(pf_status.counters[PFRES_SHORT], 5u);
	int lock = 1;
	KT_EXPECT_EQ(ioc(PFIOC_SET_STATE_LOCK, &lock, FREAD), 0);
	KT_EXPECT_EQ(pf_state_lock, 1);
	lock = 0;
	KT_EXPECT_EQ(ioc(PFIOC_SET_STATE_LOCK, &lock, FREAD), 0);
	struct pf_rule_request *pr = rule_request(PF_PASS);
	KT_EXPECT_EQ(ioc(PFIOC_GET_RULES, pr, FREAD), 0);
	pr->action = 1;
	KT_EXPECT_EQ(ioc(PFIOC_GET_RULE, pr, FREAD), EACCES);
	// Table commands: dry run passes the access check, else refused.
	struct pfr_request tr = {};
	tr.esize = 99;
	KT_EXPECT_EQ(ioc(PFIOC_TABLE_ADD_TABLES, &tr, FREAD), EACCES);
	tr.flags = PFR_REQ_DRYRUN;
	KT_EXPECT_EQ(ioc(PFIOC_TABLE_ADD_TABLES, &tr, FREAD), ENODEV);
	KT_EXPECT_EQ(ioc(PFIOC_TABLE_ADD_ADDRS, &tr, FREAD), ENODEV);
	tr.flags = 0;
	KT_EXPECT_EQ(ioc(PFIOC_TABLE_GET_ADDRS, &tr, FREAD), ENODEV);
	KT_EXPECT_EQ(ioc(PFIOC_CLEAR_STATUS, nullptr), 0);
	KT_EXPECT_EQ(pf_status.counters[PFRES_SHORT], 0u);
	// Without firewall authority only the restricted set goes on.
	securelevel = 2;
	pf_status.counters[PFRES_SHORT] = 5;
	KT_EXPECT_EQ(ioc(PFIOC_CLEAR_STATUS, nullptr), 0);
	KT_EXPECT_EQ(pf_status.counters[PFRES_SHORT], 0u);
	KT_EXPECT_EQ(ioc(PFIOC_START, nullptr), EPERM);
	KT_EXPECT_EQ(pf_status.running, 0u);
	tr.flags = 0;
	KT_EXPECT_EQ(ioc(PFIOC_TABLE_ADD_TABLES, &tr), EPERM);
	tr.flags = PFR_REQ_DRYRUN;
	KT_EXPECT_EQ(ioc(PFIOC_TABLE_ADD_TABLES, &tr), ENODEV);
	KT_EXPECT_EQ(ioc(0xC0044499ul, nullptr), EPERM);
	securelevel = 0;
	KT_EXPECT_EQ(ioc(PFIOC_START, nullptr), 0);
}

KTEST(pf_ioctl, timeouts_limits_debug_and_host_id)
{
	boot();
	struct {
		int32_t slot, seconds;
		int error;
		int32_t stored, returned;
	} cases[] = {
		{15, 0, 0, 1, 10},
		{15, 20, 0, 20, 1},
		{0, 77, 0, 77, 120},
		{19, 5, 0, 5, 30},
		{20, 5, EINVAL, 0, 0},
		{-1, 5, EINVAL, 0, 0},
		{3, -1, EINVAL, 900, 0},
	};
	for (const auto &c : cases) {
		struct pf_timeout_request pt = {c.slot, c.seconds};
		KT_EXPECT_EQ(ioc(PFIOC_SET_TIMEOUT, &pt), c.error);
		if (c.error != 0) {
			if (c.stored != 0)
				KT_EXPECT_EQ(pf_default_rule.timeout[c.slot], (uint32_t)c.stored);
			continue;
		}
		KT_EXPECT_EQ(pt.seconds, c.returned);
		KT_EXPECT_EQ(pf_default_rule.timeout[c.slot], (uint32_t)c.stored);
		struct pf_timeout_request get = {c.slot, 0};
		KT_EXPECT_EQ(ioc(PFIOC_GET_TIMEOUT, &get, FREAD), 0);
		KT_EXPECT_EQ(get.seconds, c.stored);
	}
	struct pf_limit_request pl = {0, 0};
	KT_EXPECT_EQ(ioc(PFIOC_GET_LIMIT, &pl, FREAD), 0);
	KT_EXPECT_EQ(pl.limit, 10000u);
	pl = {4, 0};
	KT_EXPECT_EQ(ioc(PFIOC_GET_LIMIT, &pl, FREAD), 0);
	// The test machine's RAM decides the table-entry limit.
	KT_EXPECT_EQ(pl.limit, (uint64_t)physmem * PAGE_SIZE <= 104857600ull ? 100000u : 200000u);
	pl = {0, 500};
	KT_EXPECT_EQ(ioc(PFIOC_SET_LIMIT, &pl), 0);
	KT_EXPECT_EQ(pl.limit, 10000u);
	pl = {5, 1};
	KT_EXPECT_EQ(ioc(PFIOC_SET_LIMIT, &pl), EINVAL);
	KT_EXPECT_EQ(ioc(PFIOC_GET_LIMIT, &pl, FREAD), EINVAL);
	uint32_t v = 3;
	KT_EXPECT_EQ(ioc(PFIOC_SET_DEBUG, &v), 0);
	KT_EXPECT_EQ(pf_status.debug, 3u);
	v = 0x1234;
	KT_EXPECT_EQ(ioc(PFIOC_SET_HOSTID, &v), 0);
	KT_EXPECT_EQ(pf_status.hostid, 0x1234u);
	v = 0;
	KT_EXPECT_EQ(ioc(PFIOC_SET_HOSTID, &v), 0);
	KT_EXPECT(pf_status.hostid != 0x1234u && pf_status.hostid != 0);
	struct pf_if_request pi = {};
	strlcpy(pi.ifname, "nope0", sizeof(pi.ifname));
	KT_EXPECT_EQ(ioc(PFIOC_SET_STATUS_IF, &pi), EINVAL);
	strlcpy(pi.ifname, "tse0", sizeof(pi.ifname));
	KT_EXPECT_EQ(ioc(PFIOC_SET_STATUS_IF, &pi), 0);
	KT_EXPECT_STREQ(pf_status.ifname, "tse0");
	memset(&pi, 0, sizeof(pi));
	KT_EXPECT_EQ(ioc(PFIOC_SET_STATUS_IF, &pi), 0);
	KT_EXPECT_EQ(pf_status.ifname[0], '\0');
}

KTEST(pf_ioctl, rule_and_pool_commands)
{
	boot();
	uint32_t t;
	KT_ASSERT(pf_begin_rules(&t, PF_RULESET_NAT, "") == 0);
	const uint32_t stale = begin_addrs();
	const uint32_t pool = begin_addrs();
	struct pf_rule_request *pr = rule_request(PF_NAT);
	pr->ticket = t;
	pr->pool_ticket = stale;
	KT_EXPECT_EQ(ioc(PFIOC_ADD_RULE, pr), EBUSY);
	pr->pool_ticket = pool;
	// nat needs an address unless it calls an anchor.
	KT_EXPECT_EQ(ioc(PFIOC_ADD_RULE, pr), EINVAL);
	strlcpy(pr->anchor_call, "natsub", sizeof(pr->anchor_call));
	KT_EXPECT_EQ(ioc(PFIOC_ADD_RULE, pr), 0);
	memset(pr->anchor_call, 0, sizeof(pr->anchor_call));
	struct pf_pooladdr_request pp = {};
	pp.ticket = pool;
	pp.af = PF_INET;
	pp.addr.addr.type = 4;
	KT_EXPECT_EQ(ioc(PFIOC_ADD_ADDR, &pp), EINVAL);
	pp.addr.addr.type = PF_ADDR_ADDRMASK;
	pp.addr.addr.v.a.addr = v4(192, 0, 2, 1);
	pp.addr.addr.v.a.mask = v4(255, 255, 255, 255);
	pp.addr.addr.p = 0xdeadbeef;
	KT_EXPECT_EQ(ioc(PFIOC_ADD_ADDR, &pp), 0);
	KT_EXPECT_EQ(ioc(PFIOC_ADD_RULE, pr), 0);
	pr->rule.return_icmp = 41 << 8;
	KT_EXPECT_EQ(ioc(PFIOC_ADD_RULE, pr), EINVAL);
	KT_EXPECT_EQ(pf_commit_rules(t, PF_RULESET_NAT, ""), 0);
	pr = rule_request(PF_NAT);
	KT_EXPECT_EQ(ioc(PFIOC_GET_RULES, pr), 0);
	KT_EXPECT_EQ(pr->nr, 2u);
	pr->nr = 1;
	KT_EXPECT_EQ(ioc(PFIOC_GET_RULE, pr), 0);
	KT_EXPECT_EQ(pr->rule.nr, 1u);
	for (int i = 0; i < PF_SKIP_COUNT; i++)
		KT_EXPECT_EQ(pr->rule.skip[i], 0xffffffffu);
	pr->nr = 0;
	KT_EXPECT_EQ(ioc(PFIOC_GET_RULE, pr), 0);
	KT_EXPECT_STREQ(pr->anchor_call, "natsub");
	// The pool of rule 1: one address, its slot never the program's.
	memset(&pp, 0, sizeof(pp));
	pp.r_action = PF_NAT;
	pp.r_num = 1;
	KT_EXPECT_EQ(ioc(PFIOC_GET_ADDRS, &pp), 0);
	KT_EXPECT_EQ(pp.nr, 1u);
	pp.ticket = pr->ticket;
	pp.nr = 0;
	KT_EXPECT_EQ(ioc(PFIOC_GET_ADDR, &pp), 0);
	KT_EXPECT_EQ(pp.addr.addr.p, 0u);
	KT_EXPECT_EQ(pp.addr.addr.v.a.addr.addr8[0], 192);
	pp.nr = 1;
	KT_EXPECT_EQ(ioc(PFIOC_GET_ADDR, &pp), EBUSY);
	// Removing the only address leaves no current entry.
	pp.action = PF_CHANGE_REMOVE;
	pp.nr = 0;
	pp.af = PF_INET;
	KT_EXPECT_EQ(ioc(PFIOC_CHANGE_ADDR, &pp), 0);
	struct pf_rule *r1 = rule_numbered_for_test(PF_RULESET_NAT, 1);
	KT_ASSERT(r1 != nullptr);
	KT_EXPECT(TAILQ_EMPTY(&r1->k_pool_list));
	KT_EXPECT(r1->k_pool_cur == nullptr);
	pp.action = 7;
	KT_EXPECT_EQ(ioc(PFIOC_CHANGE_ADDR, &pp), EINVAL);

	// The filter queue is empty: get-rule 0 is refused.
	pr = rule_request(PF_PASS);
	KT_EXPECT_EQ(ioc(PFIOC_GET_RULES, pr), 0);
	KT_EXPECT_EQ(pr->nr, 0u);
	pr->nr = 0;
	KT_EXPECT_EQ(ioc(PFIOC_GET_RULE, pr), EBUSY);
	// Change-rule on the empty active queue.
	pr->action = PF_CHANGE_GET_TICKET;
	KT_EXPECT_EQ(ioc(PFIOC_CHANGE_RULE, pr), 0);
	const uint32_t ticket = pr->ticket;
	pr->pool_ticket = begin_addrs();
	pr->action = PF_CHANGE_ADD_BEFORE;
	KT_EXPECT_EQ(ioc(PFIOC_CHANGE_RULE, pr), EINVAL);
	pr->action = PF_CHANGE_ADD_HEAD;
	pr->ticket = ticket;
	KT_EXPECT_EQ(ioc(PFIOC_CHANGE_RULE, pr), 0);
	struct pf_rule *head = TAILQ_FIRST(pf_main_ruleset.rules[PF_RULESET_FILTER].active.ptr);
	KT_ASSERT(head != nullptr);
	KT_EXPECT_EQ(head->nr, 0u);
	pr->action = PF_CHANGE_ADD_TAIL;
	KT_EXPECT_EQ(ioc(PFIOC_CHANGE_RULE, pr), EINVAL);
	pr->ticket = ticket + 1;
	pr->action = 9;
	KT_EXPECT_EQ(ioc(PFIOC_CHANGE_RULE, pr), EINVAL);

	struct pf_ruleset_request rr = {};
	KT_EXPECT_EQ(ioc(PFIOC_GET_RULESETS, &rr), 0);
	KT_EXPECT_EQ(rr.nr, 1u);
	rr.nr = 0;
	KT_EXPECT_EQ(ioc(PFIOC_GET_RULESET, &rr), 0);
	KT_EXPECT_STREQ(rr.name, "natsub");
	rr.nr = 1;
	KT_EXPECT_EQ(ioc(PFIOC_GET_RULESET, &rr), EBUSY);
	strlcpy(rr.path, "missing", sizeof(rr.path));
	KT_EXPECT_EQ(ioc(PFIOC_GET_RULESETS, &rr), EINVAL);
}

// A rule's names may fill their fields but for the terminating byte, which
// loading supplies when the program left it out.
// A rule's overload table is attached whatever the length of its name,
// one letter included; no name, no table.
KTEST(pf_ioctl, an_overload_table_of_any_name_length_is_attached)
{
	boot();
	const char *const names[] = {"o", "overload", ""};
	for (const char *name : names) {
		uint32_t t;
		KT_ASSERT(pf_begin_rules(&t, PF_RULESET_FILTER, "") == 0);
		struct pf_rule_request *pr = rule_request(PF_PASS);
		pr->ticket = t;
		pr->pool_ticket = begin_addrs();
		strlcpy(pr->rule.overload_tblname, name, sizeof(pr->rule.overload_tblname));
		KT_EXPECT_EQ(ioc(PFIOC_ADD_RULE, pr), 0);
		KT_EXPECT_EQ(pf_commit_rules(t, PF_RULESET_FILTER, ""), 0);
		const struct pf_rule *r =
		    TAILQ_FIRST(pf_main_ruleset.rules[PF_RULESET_FILTER].active.ptr);
		KT_ASSERT(r != nullptr);
		KT_EXPECT_EQ(r->k_overload_tbl != nullptr, name[0] != '\0');
		if (r->k_overload_tbl != nullptr)
			KT_EXPECT_STREQ(r->k_overload_tbl->pfrkt_name, name);
	}
}

// A rule that routes must say which way its packets go.
KTEST(pf_ioctl, a_routing_rule_needs_a_direction)
{
	boot();
	uint32_t t;
	KT_ASSERT(pf_begin_rules(&t, PF_RULESET_FILTER, "") == 0);
	const struct {
		uint8_t rt, direction;
		int error;
	} cases[] = {
	    {PF_FASTROUTE, 0, EINVAL}, {PF_FASTROUTE, PF_IN, 0}, {PF_FASTROUTE, PF_OUT, 0},
	    {0, 0, 0},
	};
	for (const auto &c : cases) {
		struct pf_rule_request *pr = rule_request(PF_PASS);
		pr->ticket = t;
		pr->pool_ticket = begin_addrs();
		pr->rule.rt = c.rt;
		pr->rule.direction = c.direction;
		KT_EXPECT_EQ(ioc(PFIOC_ADD_RULE, pr), c.error);
	}
	KT_EXPECT_EQ(pf_rollback_rules(t, PF_RULESET_FILTER, ""), 0);
}

KTEST(pf_ioctl, rule_names_fill_their_fields_to_the_last_byte)
{
	boot();
	struct ncase {
		bool terminated;
	} const cases[] = {{true}, {false}};
	for (const auto &c : cases) {
		uint32_t t;
		KT_ASSERT(pf_begin_rules(&t, PF_RULESET_FILTER, "") == 0);
		struct pf_rule_request *pr = rule_request(PF_PASS);
		pr->ticket = t;
		pr->pool_ticket = begin_addrs();
		// Full fields: every byte a letter, the last one too unless
		// terminated.
		const int used = c.terminated ? 1 : 0;
		memset(pr->rule.ifname, 'i', IFNAMSIZ_PF - used);
		memset(pr->rule.tagname, 't', PF_TAG_NAME_SIZE - used);
		memset(pr->rule.match_tagname, 'm', PF_TAG_NAME_SIZE - used);
		memset(pr->rule.overload_tblname, 'o', PF_TABLE_NAME_SIZE - used);
		KT_EXPECT_EQ(ioc(PFIOC_ADD_RULE, pr), 0);
		KT_EXPECT_EQ(pf_commit_rules(t, PF_RULESET_FILTER, ""), 0);
		pr = rule_request(PF_PASS);
		KT_EXPECT_EQ(ioc(PFIOC_GET_RULES, pr), 0);
		KT_EXPECT_EQ(pr->nr, 1u);
		pr->nr = 0;
		KT_EXPECT_EQ(ioc(PFIOC_GET_RULE, pr), 0);
		KT_EXPECT_EQ(strlen(pr->rule.ifname), (size_t)IFNAMSIZ_PF - 1);
		KT_EXPECT_EQ(strlen(pr->rule.tagname), (size_t)PF_TAG_NAME_SIZE - 1);
		KT_EXPECT_EQ(strlen(pr->rule.match_tagname), (size_t)PF_TAG_NAME_SIZE - 1);
		KT_EXPECT_EQ(pr->rule.ifname[IFNAMSIZ_PF - 2], 'i');
		KT_EXPECT_EQ(pr->rule.tagname[PF_TAG_NAME_SIZE - 2], 't');
		KT_EXPECT_EQ(strlen(pr->rule.overload_tblname), (size_t)PF_TABLE_NAME_SIZE - 1);
	}
}

// Loading judges an empty pool by the command: a route-to rule that calls
// an anchor needs addresses to be added, not to be changed in place.
// Reading a rule with action 1 hands out its counters and zeroes them.
KTEST(pf_ioctl, route_pools_on_add_and_change_and_counters_read_then_cleared)
{
	boot();
	struct anchor_count {
		int before;
	} const a = {anchors()};
	uint32_t t;
	KT_ASSERT(pf_begin_rules(&t, PF_RULESET_FILTER, "") == 0);
	struct pf_rule_request *pr = rule_request(PF_PASS);
	pr->ticket = t;
	pr->pool_ticket = begin_addrs();
	pr->rule.rt = PF_ROUTETO;
	pr->rule.direction = PF_OUT;
	strlcpy(pr->anchor_call, "rtpool", sizeof(pr->anchor_call));
	KT_EXPECT_EQ(ioc(PFIOC_ADD_RULE, pr), EINVAL);
	KT_EXPECT_EQ(pf_rollback_rules(t, PF_RULESET_FILTER, ""), 0);
	KT_EXPECT_EQ(anchors(), a.before);

	pr->action = PF_CHANGE_GET_TICKET;
	KT_ASSERT_EQ(ioc(PFIOC_CHANGE_RULE, pr), 0);
	pr->pool_ticket = begin_addrs();
	pr->action = PF_CHANGE_ADD_TAIL;
	KT_EXPECT_EQ(ioc(PFIOC_CHANGE_RULE, pr), 0);
	struct pf_rule *r = TAILQ_LAST(pf_main_ruleset.rules[PF_RULESET_FILTER].active.ptr,
	    pf_rulequeue);
	KT_ASSERT(r != nullptr && r->rt == PF_ROUTETO);
	KT_EXPECT(TAILQ_EMPTY(&r->k_pool_list));
	KT_EXPECT_EQ(anchors(), a.before + 1);

	r->evaluations = 5;
	r->packets[1] = 3;
	r->bytes[1] = 700;
	pr = rule_request(PF_PASS);
	KT_ASSERT_EQ(ioc(PFIOC_GET_RULES, pr), 0);
	const uint32_t nr = r->nr;
	pr->nr = nr;
	pr->action = 1;
	KT_EXPECT_EQ(ioc(PFIOC_GET_RULE, pr), 0);
	KT_EXPECT_EQ(pr->rule.evaluations, 5u);
	KT_EXPECT_EQ(pr->rule.packets[1], 3u);
	KT_EXPECT_EQ(pr->rule.bytes[1], 700u);
	KT_EXPECT_STREQ(pr->anchor_call, "rtpool");
	KT_EXPECT_EQ(r->evaluations, 0u);
	KT_EXPECT_EQ(r->packets[1], 0u);
	KT_EXPECT_EQ(r->bytes[1], 0u);
	// A read-only descriptor may read but not clear.
	r->evaluations = 2;
	pr->action = 1;
	KT_EXPECT_EQ(ioc(PFIOC_GET_RULE, pr, FREAD), EACCES);
	KT_EXPECT_EQ(r->evaluations, 2u);

	pr->action = PF_CHANGE_GET_TICKET;
	KT_ASSERT_EQ(ioc(PFIOC_CHANGE_RULE, pr), 0);
	pr->action = PF_CHANGE_REMOVE;
	pr->nr = nr;
	KT_EXPECT_EQ(ioc(PFIOC_CHANGE_RULE, pr), 0);
	KT_EXPECT_EQ(anchors(), a.before);
}

KTEST(pf_pool, selected_by_set_ticket_number_or_last_rule)
{
	boot();
	uint32_t t;
	KT_ASSERT(pf_begin_rules(&t, PF_RULESET_BINAT, "poolsel") == 0);
	struct pf_ruleset *rs = pf_find_ruleset("poolsel");
	KT_ASSERT(rs != nullptr);
	struct pf_rule *a0 = new_rule(), *a1 = new_rule();
	a0->action = a1->action = PF_BINAT;
	add(rs, a0);
	add(rs, a1);
	KT_ASSERT_EQ(pf_commit_rules(t, PF_RULESET_BINAT, "poolsel"), 0);
	const uint32_t active = rs->rules[PF_RULESET_BINAT].active.ticket;
	uint32_t inactive;
	KT_ASSERT(pf_begin_rules(&inactive, PF_RULESET_BINAT, "poolsel") == 0);
	struct pf_rule *i0 = new_rule();
	i0->action = PF_BINAT;
	add(rs, i0);
	struct {
		const char *anchor;
		uint32_t ticket;
		uint8_t action;
		uint32_t nr;
		uint8_t last;
		bool active, check;
		struct pf_rule *want;
	} const cases[] = {
		{"poolsel", active, PF_BINAT, 1, 0, true, true, a1},
		{"poolsel", active, PF_BINAT, 0, 0, true, true, a0},
		{"poolsel", active + 7, PF_BINAT, 0, 0, true, true, nullptr},
		{"poolsel", active + 7, PF_BINAT, 0, 0, true, false, a0},
		{"poolsel", 0, PF_BINAT, 0, 1, true, false, a1},
		{"poolsel", 0, PF_BINAT, 2, 0, true, false, nullptr},
		{"poolsel", inactive, PF_BINAT, 0, 0, false, true, i0},
		{"poolsel", active, PF_BINAT, 0, 0, false, true, nullptr},
		{"poolsel", inactive, PF_BINAT, 0, 1, false, false, i0},
		{"poolsel", active, 200, 0, 0, true, false, nullptr},
		{"nosuch", active, PF_BINAT, 0, 0, true, false, nullptr},
	};
	for (const auto &c : cases)
		KT_EXPECT(pf_get_pool(c.anchor, c.ticket, c.action, c.nr, c.last, c.active, c.check) ==
		    c.want);
	KT_EXPECT_EQ(pf_rollback_rules(inactive, PF_RULESET_BINAT, "poolsel"), 0);
	KT_EXPECT_EQ(pf_begin_rules(&t, PF_RULESET_BINAT, "poolsel"), 0);
	KT_EXPECT_EQ(pf_commit_rules(t, PF_RULESET_BINAT, "poolsel"), 0);
}

// Moving keeps the order behind what the target holds; emptying drops each
// entry's interface reference.
KTEST(pf_pool, moved_in_order_and_emptied_with_their_references)
{
	boot();
	extern struct pool pf_pooladdr_pl;
	struct pfi_kif *kif = pfi_kif_get("tse0");
	KT_ASSERT(kif != nullptr);
	// Held so the record outlives the references counted below.
	pfi_kif_ref_rule(kif);
	const int refs = kif->pfik_rules;
	struct pf_pooladdr *pa[3];
	for (int i = 0; i < 3; i++) {
		pa[i] = (struct pf_pooladdr *)pool_get(&pf_pooladdr_pl, PR_WAITOK);
		memset(pa[i], 0, sizeof(*pa[i]));
		pa[i]->k_kif = kif;
		pfi_kif_ref_rule(kif);
	}
	struct pf_palist from = TAILQ_HEAD_INITIALIZER(from);
	struct pf_palist to = TAILQ_HEAD_INITIALIZER(to);
	TAILQ_INSERT_TAIL(&to, pa[2], k_entries);
	TAILQ_INSERT_TAIL(&from, pa[0], k_entries);
	TAILQ_INSERT_TAIL(&from, pa[1], k_entries);
	pf_mv_pool(&from, &to);
	KT_EXPECT(TAILQ_EMPTY(&from));
	struct pf_pooladdr *want[] = {pa[2], pa[0], pa[1]};
	struct pf_pooladdr *e = TAILQ_FIRST(&to);
	for (struct pf_pooladdr *w : want) {
		KT_EXPECT(e == w);
		if (e != nullptr)
			e = TAILQ_NEXT(e, k_entries);
	}
	KT_EXPECT(e == nullptr);
	KT_EXPECT_EQ(kif->pfik_rules, refs + 3);
	pf_empty_pool(&to);
	KT_EXPECT(TAILQ_EMPTY(&to));
	KT_EXPECT_EQ(kif->pfik_rules, refs);
	pfi_kif_unref_rule(kif);
}

// The ICMP type a block rule answers with goes up to 40 and no further;
// the code below it is not judged.
// The default timeouts and limits by their values, and the bounds of the
// commands that read and set them.
KTEST(pf_ioctl, default_timeouts_and_limits_and_their_bounds)
{
	boot();
	const int32_t want[20] = {120, 30, 86400, 900, 45, 90, 60, 30, 60, 20, 10, 60, 30, 60, 30,
	    10, 6000, 12000, 0, 30};
	for (int i = 0; i < 20; i++) {
		struct pf_timeout_request pt = {i, -7};
		KT_EXPECT_EQ(ioc(PFIOC_GET_TIMEOUT, &pt), 0);
		KT_EXPECT_EQ(pt.seconds, want[i]);
	}
	const int32_t bad[] = {-1, 20, 21, 0x7fffffff};
	for (int32_t t : bad) {
		struct pf_timeout_request pt = {t, 5};
		KT_EXPECT_EQ(ioc(PFIOC_GET_TIMEOUT, &pt), EINVAL);
		KT_EXPECT_EQ(ioc(PFIOC_SET_TIMEOUT, &pt), EINVAL);
	}
	// Setting answers the old value; no negative seconds; an interval of
	// 0 becomes 1.
	struct pf_timeout_request pt = {PFTM_UDP_SINGLE, -1};
	KT_EXPECT_EQ(ioc(PFIOC_SET_TIMEOUT, &pt), EINVAL);
	pt = {PFTM_UDP_SINGLE, 0};
	KT_EXPECT_EQ(ioc(PFIOC_SET_TIMEOUT, &pt), 0);
	KT_EXPECT_EQ(pt.seconds, 30);
	pt = {PFTM_UDP_SINGLE, 30};
	KT_EXPECT_EQ(ioc(PFIOC_SET_TIMEOUT, &pt), 0);
	KT_EXPECT_EQ(pt.seconds, 0);
	pt = {PFTM_INTERVAL, 0};
	KT_EXPECT_EQ(ioc(PFIOC_SET_TIMEOUT, &pt), 0);
	KT_EXPECT_EQ(pt.seconds, 10);
	pt = {PFTM_INTERVAL, 10};
	KT_EXPECT_EQ(ioc(PFIOC_SET_TIMEOUT, &pt), 0);
	KT_EXPECT_EQ(pt.seconds, 1);
	pt = {PFTM_TS_DIFF, 0};
	KT_EXPECT_EQ(ioc(PFIOC_SET_TIMEOUT, &pt), 0);
	pt = {PFTM_TS_DIFF, 30};
	KT_EXPECT_EQ(ioc(PFIOC_SET_TIMEOUT, &pt), 0);
	KT_EXPECT_EQ(pt.seconds, 0);
	// States, source nodes, fragments, tables, table entries.
	const uint32_t limits[4] = {10000, 10000, 5000, 1000};
	for (uint32_t i = 0; i < 4; i++) {
		struct pf_limit_request pl = {i, 0};
		KT_EXPECT_EQ(ioc(PFIOC_GET_LIMIT, &pl), 0);
		KT_EXPECT_EQ(pl.limit, limits[i]);
	}
	struct pf_limit_request pl = {4, 0};
	KT_EXPECT_EQ(ioc(PFIOC_GET_LIMIT, &pl), 0);
	KT_EXPECT(pl.limit == 200000 || pl.limit == 100000);
	pl = {5, 0};
	KT_EXPECT_EQ(ioc(PFIOC_GET_LIMIT, &pl), EINVAL);
	pl = {5, 7};
	KT_EXPECT_EQ(ioc(PFIOC_SET_LIMIT, &pl), EINVAL);
	pl = {0xffffffffu, 7};
	KT_EXPECT_EQ(ioc(PFIOC_SET_LIMIT, &pl), EINVAL);
}

KTEST(pf_ioctl, a_return_icmp_type_above_40_is_refused)
{
	boot();
	const struct {
		int type, code;
		int error;
	} cases[] = {{0, 0, 0}, {3, 13, 0}, {39, 255, 0}, {40, 0, 0}, {41, 0, EINVAL},
	    {128, 0, EINVAL}, {255, 255, EINVAL}};
	for (const auto &c : cases) {
		uint32_t t;
		KT_ASSERT(pf_begin_rules(&t, PF_RULESET_FILTER, "") == 0);
		struct pf_rule_request *pr = rule_request(PF_DROP);
		pr->rule.af = PF_INET;
		pr->rule.rule_flag = PFRULE_RETURNICMP;
		pr->rule.return_icmp = (uint16_t)(c.type << 8 | c.code);
		pr->ticket = t;
		pr->pool_ticket = begin_addrs();
		KT_EXPECT_EQ(ioc(PFIOC_ADD_RULE, pr), c.error);
		KT_EXPECT_EQ(pf_commit_rules(t, PF_RULESET_FILTER, ""), 0);
		struct pf_rule *r = TAILQ_FIRST(pf_main_ruleset.rules[PF_RULESET_FILTER].active.ptr);
		if (c.error != 0)
			KT_EXPECT(r == nullptr);
		else if (r != nullptr)
			KT_EXPECT_EQ(r->return_icmp, (uint16_t)(c.type << 8 | c.code));
		else
			KT_EXPECT(r != nullptr);
	}
	load("", nullptr, 0);
	// The same bound when a rule comes through change-rule.
	const struct {
		int type;
		int error;
	} changes[] = {{40, 0}, {41, EINVAL}, {255, EINVAL}};
	for (const auto &c : changes) {
		struct pf_rule_request *pr = rule_request(PF_DROP);
		pr->action = PF_CHANGE_GET_TICKET;
		KT_ASSERT(ioc(PFIOC_CHANGE_RULE, pr) == 0);
		pr->pool_ticket = begin_addrs();
		pr->action = PF_CHANGE_ADD_HEAD;
		pr->rule.af = PF_INET;
		pr->rule.rule_flag = PFRULE_RETURNICMP;
		pr->rule.return_icmp = (uint16_t)(c.type << 8 | 1);
		KT_EXPECT_EQ(ioc(PFIOC_CHANGE_RULE, pr), c.error);
		struct pf_rule *r = TAILQ_FIRST(pf_main_ruleset.rules[PF_RULESET_FILTER].active.ptr);
		if (c.error == 0 && r != nullptr)
			KT_EXPECT_EQ(r->return_icmp, (uint16_t)(c.type << 8 | 1));
		else
			KT_EXPECT(r == nullptr);
		load("", nullptr, 0);
	}
	// A rule whose action names no ruleset is refused before any ticket.
	struct pf_rule_request *pr = rule_request(PF_DROP);
	pr->rule.action = 99;
	pr->action = PF_CHANGE_GET_TICKET;
	KT_EXPECT_EQ(ioc(PFIOC_CHANGE_RULE, pr), EINVAL);
	pr->action = PF_CHANGE_ADD_HEAD;
	pr->pool_ticket = begin_addrs();
	KT_EXPECT_EQ(ioc(PFIOC_CHANGE_RULE, pr), EINVAL);
}

KTEST(pf_ioctl, rules_with_noise_in_their_reference_slots)
{
	boot();
	for (int round = 0; round < 12; round++) {
		uint32_t t;
		KT_ASSERT(pf_begin_rules(&t, PF_RULESET_FILTER, "") == 0);
		struct pf_rule_request *pr = rule_request(PF_PASS);
		uint8_t *img = (uint8_t *)&pr->rule;
		for (size_t i = 0; i < sizeof(pr->rule); i++)
			img[i] = (uint8_t)(i * 37 + round * 11 + 3);
		pr->rule.action = PF_PASS;
		pr->rule.return_icmp = 0;
		pr->rule.rt = 0;
		pr->rule.af = PF_INET;
		memset(pr->rule.ifname, 0, sizeof(pr->rule.ifname));
		memset(pr->rule.tagname, 0, sizeof(pr->rule.tagname));
		memset(pr->rule.match_tagname, 0, sizeof(pr->rule.match_tagname));
		// Odd rounds name tables (made on demand) and then fail: a route
		// kind without a direction. The load releases what it took.
		const bool fails = round & 1;
		pr->rule.src.addr.type = fails ? PF_ADDR_TABLE : PF_ADDR_ADDRMASK;
		pr->rule.dst.addr.type = fails ? PF_ADDR_TABLE : PF_ADDR_ADDRMASK;
		if (!fails)
			memset(pr->rule.overload_tblname, 0, sizeof(pr->rule.overload_tblname));
		else {
			pr->rule.overload_tblname[5] = '\0';
			pr->rule.rt = PF_ROUTETO;
			pr->rule.direction = 0;
		}
		pr->ticket = t;
		pr->pool_ticket = begin_addrs();
		KT_EXPECT_EQ(ioc(PFIOC_ADD_RULE, pr), fails ? EINVAL : 0);
		KT_EXPECT_EQ(pf_commit_rules(t, PF_RULESET_FILTER, ""), 0);
		if (fails) {
			KT_EXPECT_EQ(pfr_ktable_cnt, 0);
			continue;
		}
		struct pf_rule *r = TAILQ_FIRST(pf_main_ruleset.rules[PF_RULESET_FILTER].active.ptr);
		KT_ASSERT(r != nullptr);
		KT_EXPECT(r->k_anchor == nullptr && r->k_overload_tbl == nullptr && r->k_kif == nullptr);
		KT_EXPECT(r->k_src.tbl == nullptr && r->k_src.dyn == nullptr);
		pr = rule_request(PF_PASS);
		KT_EXPECT_EQ(ioc(PFIOC_GET_RULES, pr), 0);
		pr->nr = 0;
		KT_EXPECT_EQ(ioc(PFIOC_GET_RULE, pr), 0);
		KT_EXPECT_EQ(pr->rule.overload_tbl, 0u);
		KT_EXPECT_EQ(pr->rule.anchor, 0u);
		KT_EXPECT_EQ(pr->rule.kif, 0u);
		KT_EXPECT_EQ(pr->rule.src.addr.p, 0u);
		KT_EXPECT_EQ(pr->rule.entries[0], 0u);
	}
	// Unloading the last one leaves nothing loaded.
	load("", nullptr, 0);
	KT_EXPECT(TAILQ_EMPTY(pf_main_ruleset.rules[PF_RULESET_FILTER].active.ptr));
}

KTEST(pf_ioctl, transactions_over_user_elements)
{
	boot();
	const char *names[3] = {"a", "b", "c"};
	const int types[3] = {PF_RULESET_FILTER, PF_RULESET_FILTER, PF_RULESET_NAT};
	struct pf_trans_request io = trans(names, types, 3);
	KT_EXPECT_EQ(ioc(PFIOC_TRANS_BEGIN, &io), 0);
	KT_EXPECT_EQ(anchors(), 3);
	struct pf_trans_element *e = (struct pf_trans_element *)ukva(UBUF);
	const uint32_t first = e[0].ticket;
	KT_EXPECT(first != 0);
	KT_EXPECT_EQ(ioc(PFIOC_TRANS_ROLLBACK, &io), 0);
	KT_EXPECT_EQ(anchors(), 0);
	io = trans(names, types, 3);
	KT_EXPECT_EQ(ioc(PFIOC_TRANS_BEGIN, &io), 0);
	const uint32_t old_b = e[1].ticket;
	io = trans(names, types, 3);
	KT_EXPECT_EQ(ioc(PFIOC_TRANS_BEGIN, &io), 0);
	// A stale ticket in any element stops the commit before it starts.
	e[1].ticket = old_b;
	KT_EXPECT_EQ(ioc(PFIOC_TRANS_COMMIT, &io), EBUSY);
	KT_EXPECT(pf_find_ruleset("a")->rules[PF_RULESET_FILTER].inactive.open);
	e[1].ticket = old_b + 1;
	KT_EXPECT_EQ(ioc(PFIOC_TRANS_COMMIT, &io), 0);
	KT_EXPECT_EQ(anchors(), 0);
	io.esize = 1031;
	KT_EXPECT_EQ(ioc(PFIOC_TRANS_BEGIN, &io), ENODEV);
	io = trans(names, types, 1);
	e[0].rs_num = 5;
	KT_EXPECT_EQ(ioc(PFIOC_TRANS_BEGIN, &io), EINVAL);
	KT_EXPECT_EQ(ioc(PFIOC_TRANS_COMMIT, &io), EINVAL);
	// The first ruleset, scrub's, is one a transaction may take; -1 is not.
	const int scrub[1] = {PF_RULESET_SCRUB};
	io = trans(names, scrub, 1);
	KT_EXPECT_EQ(ioc(PFIOC_TRANS_BEGIN, &io), 0);
	KT_EXPECT_EQ(ioc(PFIOC_TRANS_COMMIT, &io), 0);
	io = trans(names, scrub, 1);
	e[0].rs_num = -1;
	KT_EXPECT_EQ(ioc(PFIOC_TRANS_COMMIT, &io), EINVAL);
}

namespace {

struct pfr_table
tdesc(const char *name, const char *anchor = "")
{
	struct pfr_table t;
	memset(&t, 0, sizeof(t));
	strlcpy(t.name, name, sizeof(t.name));
	strlcpy(t.anchor, anchor, sizeof(t.anchor));
	return t;
}

struct pfr_addr
a4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t net, uint8_t neg = 0)
{
	struct pfr_addr ad;
	memset(&ad, 0, sizeof(ad));
	ad.pfra_u = v4(a, b, c, d);
	ad.pfra_af = PF_INET;
	ad.pfra_net = net;
	ad.pfra_not = neg;
	return ad;
}

struct pfr_ktable *
make_table(const char *name, const struct pfr_addr *addrs, int n, uint32_t flags = 0)
{
	struct pfr_table t = tdesc(name);
	t.flags = flags;
	int nadd = -1;
	KT_EXPECT_EQ(pfr_add_tables(&t, 1, &nadd, 0), 0);
	t.flags = 0;
	struct pfr_addr buf[8];
	memcpy(buf, addrs, sizeof(*addrs) * (size_t)n);
	KT_EXPECT_EQ(pfr_add_addrs(&t, buf, n, &nadd, 0), 0);
	KT_EXPECT_EQ(nadd, n);
	return pfr_lookup_table(&t);
}

}  // namespace

KTEST(pf_table, records_and_names_are_validated)
{
	boot();
	struct {
		struct pfr_addr ad;
		int ok;
	} addrs[] = {
		{a4(10, 0, 0, 0, 8), 1},
		{a4(10, 0, 0, 1, 8), 0},
		{a4(10, 128, 0, 0, 8), 0},
		{a4(10, 0, 0, 0, 33), 0},
		{a4(0, 0, 0, 0, 0), 1},
		{a4(10, 1, 2, 3, 32), 1},
		{a4(10, 1, 2, 3, 32, 2), 0},
		{a4(10, 1, 2, 0, 23), 1},
		{a4(10, 1, 3, 0, 23), 0},
	};
	for (const auto &c : addrs)
		KT_EXPECT_EQ(pfr_validate_addr(&c.ad) == 0, c.ok == 1);
	struct pfr_addr fb = a4(10, 0, 0, 0, 8);
	fb.pfra_fback = 1;
	KT_EXPECT(pfr_validate_addr(&fb) != 0);
	fb = a4(10, 0, 0, 0, 8);
	fb.pfra_af = 7;
	KT_EXPECT(pfr_validate_addr(&fb) != 0);
	fb = a4(0, 0, 0, 0, 0);
	fb.pfra_u.addr8[4] = 1;
	KT_EXPECT(pfr_validate_addr(&fb) != 0);

	struct pfr_table t = tdesc("");
	memset(t.name, 'n', 31);
	int nadd = -1;
	KT_EXPECT_EQ(pfr_add_tables(&t, 1, &nadd, 0), 0);
	KT_EXPECT_EQ(nadd, 1);
	memset(t.name, 'm', 32);
	KT_EXPECT_EQ(pfr_add_tables(&t, 1, &nadd, 0), EINVAL);
	t = tdesc("x");
	t.name[5] = 'z';
	KT_EXPECT_EQ(pfr_add_tables(&t, 1, &nadd, 0), EINVAL);
	t = tdesc("x");
	t.flags = PFR_TBL_ACTIVE;
	KT_EXPECT_EQ(pfr_add_tables(&t, 1, &nadd, 0), EINVAL);
	t = tdesc("x", "//a");
	KT_EXPECT_EQ(pfr_add_tables(&t, 1, &nadd, 0), 0);
	struct pfr_table back = tdesc("x", "a");
	KT_EXPECT(pfr_lookup_table(&back) != nullptr);
	// An anchored table gets its root, made inactive in the main ruleset.
	struct pfr_ktable *root = pfr_lookup_table(&(back = tdesc("x")));
	KT_ASSERT(root != nullptr);
	KT_EXPECT_EQ(root->pfrkt_flags, (uint32_t)PFR_TBL_ANCHORREF);
	// The reserved anchor is refused to a program (records in user memory).
	*(struct pfr_table *)ukva(UBUF) = tdesc("y", "_pf");
	KT_EXPECT_EQ(pfr_add_tables((void *)(uintptr_t)UBUF, 1, &nadd, PFR_REQ_FROMUSER), EINVAL);
	t = tdesc("y", "_pf");
	KT_EXPECT_EQ(pfr_add_tables(&t, 1, &nadd, 0), 0);
	t = tdesc("z");
	// A flag outside the request's set is refused before anything else.
	KT_EXPECT_EQ(pfr_add_tables(&t, 1, &nadd, PFR_REQ_FEEDBACK), EINVAL);
	KT_EXPECT(pfr_lookup_table(&t) == nullptr);
	KT_EXPECT_EQ(pfr_add_tables(&t, 1, &nadd, PFR_REQ_DRYRUN), 0);
	KT_EXPECT_EQ(nadd, 1);
	KT_EXPECT(pfr_lookup_table(&t) == nullptr);
}

KTEST(pf_table, negated_networks_and_counters)
{
	boot();
	const struct pfr_addr in[] = {a4(10, 0, 0, 0, 8), a4(10, 1, 0, 0, 16, 1)};
	struct pfr_ktable *kt = make_table("nets", in, 2);
	KT_ASSERT(kt != nullptr);
	struct {
		union pf_addr a;
		int match;
	} cases[] = {
		{v4(10, 1, 2, 3), 0}, {v4(10, 2, 0, 1), 1}, {v4(11, 0, 0, 1), 0}, {v4(10, 255, 0, 0), 1},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(pfr_match_addr(kt, &c.a, PF_INET), c.match);
	KT_EXPECT_EQ(kt->pfrkt_match, 2u);
	KT_EXPECT_EQ(kt->pfrkt_nomatch, 2u);
	// Test-addresses: hosts only; NOTMATCH for the negated entry.
	struct pfr_table t = tdesc("nets");
	struct pfr_addr probe[2] = {a4(10, 1, 2, 3, 32), a4(10, 2, 0, 1, 32)};
	int nmatch = -1;
	KT_EXPECT_EQ(pfr_tst_addrs(&t, probe, 2, &nmatch, 0), 0);
	KT_EXPECT_EQ(nmatch, 1);
	KT_EXPECT_EQ(probe[0].pfra_fback, PFR_RES_NOTMATCH);
	KT_EXPECT_EQ(probe[1].pfra_fback, PFR_RES_MATCH);
	probe[0] = a4(10, 2, 0, 1, 32);
	KT_EXPECT_EQ(pfr_tst_addrs(&t, probe, 1, &nmatch, PFR_REQ_REPLACE), 0);
	KT_EXPECT_EQ(probe[0].pfra_net, 8);
	struct pfr_addr net = a4(10, 0, 0, 0, 8);
	KT_EXPECT_EQ(pfr_tst_addrs(&t, &net, 1, &nmatch, 0), EINVAL);
	// Statistics of a passed packet land on the table and the entry.
	union pf_addr p = v4(10, 2, 0, 1);
	pfr_update_stats(kt, &p, PF_INET, 100, 1, 1, 0);
	KT_EXPECT_EQ(kt->pfrkt_packets[1][1], 1u);
	KT_EXPECT_EQ(kt->pfrkt_bytes[1][1], 100u);
	struct pfr_astats as[2];
	int size = 2;
	KT_EXPECT_EQ(pfr_get_astats(&t, as, &size, 0), 0);
	KT_EXPECT_EQ(size, 2);
	uint64_t sum = as[0].pfras_packets[1][1] + as[1].pfras_packets[1][1];
	KT_EXPECT_EQ(sum, 1u);
	// A disagreeing lookup counts as unexpected pass, on the table only.
	p = v4(10, 1, 0, 1);
	pfr_update_stats(kt, &p, PF_INET, 50, 0, 1, 0);
	KT_EXPECT_EQ(kt->pfrkt_packets[0][2], 1u);
}

// Clearing address statistics leaves zero time 0 on each entry named
// (once, however often named); clearing table statistics stamps the table
// and, with its addresses, every entry with the current second.
KTEST(pf_table, cleared_statistics_take_zero_time_or_the_current_second)
{
	boot();
	const struct pfr_addr in[] = {a4(10, 0, 0, 0, 8), a4(192, 168, 0, 0, 16)};
	struct pfr_ktable *kt = make_table("clr", in, 2);
	KT_ASSERT(kt != nullptr);
	union pf_addr p = v4(10, 2, 0, 1), q = v4(192, 168, 3, 4);
	pfr_update_stats(kt, &p, PF_INET, 100, 1, 1, 0);
	pfr_update_stats(kt, &q, PF_INET, 60, 0, 1, 0);
	time_second = time_second + 5000;
	const uint32_t now = (uint32_t)time_second;
	struct pfr_table t = tdesc("clr");
	struct pfr_addr req[3] = {a4(10, 0, 0, 0, 8), a4(10, 0, 0, 0, 8), a4(172, 16, 0, 0, 12)};
	int nzero = -1;
	KT_EXPECT_EQ(pfr_clr_astats(&t, req, 3, &nzero, PFR_REQ_FEEDBACK), 0);
	KT_EXPECT_EQ(nzero, 1);
	KT_EXPECT_EQ(req[0].pfra_fback, PFR_RES_CLEARED);
	KT_EXPECT_EQ(req[1].pfra_fback, PFR_RES_CLEARED);
	KT_EXPECT_EQ(req[2].pfra_fback, PFR_RES_NONE);
	struct pfr_astats as[2];
	int size = 2;
	KT_EXPECT_EQ(pfr_get_astats(&t, as, &size, 0), 0);
	KT_ASSERT(size == 2);
	for (const struct pfr_astats &a : as) {
		const bool ten = a.pfras_a.pfra_net == 8;
		KT_EXPECT_EQ(a.pfras_tzero, ten ? 0u : (uint32_t)(now - 5000));
		KT_EXPECT_EQ(a.pfras_packets[ten ? 1 : 0][1], ten ? 0u : 1u);
	}
	// The table's own counters stay.
	KT_EXPECT_EQ(kt->pfrkt_packets[1][1], 1u);
	const union pf_addr none = v4(11, 0, 0, 1);
	KT_EXPECT(pfr_match_addr(kt, &p, PF_INET));
	KT_EXPECT(!pfr_match_addr(kt, &none, PF_INET));
	KT_EXPECT(!pfr_match_addr(kt, &none, PF_INET));
	KT_EXPECT_EQ(kt->pfrkt_match, 1u);
	KT_EXPECT_EQ(kt->pfrkt_nomatch, 2u);
	KT_EXPECT_EQ(kt->pfrkt_bytes[1][1], 100u);
	KT_EXPECT_EQ(kt->pfrkt_bytes[0][1], 60u);
	KT_EXPECT_EQ(pfr_clr_tstats(&t, 1, &nzero, PFR_REQ_WITHADDRS), 0);
	KT_EXPECT_EQ(nzero, 1);
	KT_EXPECT_EQ(kt->pfrkt_tzero, now);
	KT_EXPECT_EQ(kt->pfrkt_packets[1][1] + kt->pfrkt_packets[0][1], 0u);
	KT_EXPECT_EQ(kt->pfrkt_bytes[1][1] + kt->pfrkt_bytes[0][1], 0u);
	KT_EXPECT_EQ(kt->pfrkt_match, 0u);
	KT_EXPECT_EQ(kt->pfrkt_nomatch, 0u);
	size = 2;
	KT_EXPECT_EQ(pfr_get_astats(&t, as, &size, 0), 0);
	for (const struct pfr_astats &a : as) {
		KT_EXPECT_EQ(a.pfras_tzero, now);
		// Every counter of every direction and verdict.
		for (int d = 0; d < 2; d++)
			for (int o = 0; o < 2; o++) {
				KT_EXPECT_EQ(a.pfras_packets[d][o], 0u);
				KT_EXPECT_EQ(a.pfras_bytes[d][o], 0u);
			}
	}
}

KTEST(pf_table, feedback_duplicates_conflicts_and_the_full_walk_delete)
{
	boot();
	const struct pfr_addr in[] = {a4(192, 0, 2, 1, 32)};
	struct pfr_ktable *kt = make_table("fb", in, 1);
	KT_ASSERT(kt != nullptr);
	struct pfr_table t = tdesc("fb");
	struct pfr_addr add[3] = {a4(192, 0, 2, 2, 32), a4(192, 0, 2, 2, 32), a4(192, 0, 2, 1, 32, 1)};
	int nadd = -1;
	KT_EXPECT_EQ(pfr_add_addrs(&t, add, 3, &nadd, PFR_REQ_FEEDBACK), 0);
	KT_EXPECT_EQ(nadd, 1);
	KT_EXPECT_EQ(add[0].pfra_fback, PFR_RES_ADDED);
	KT_EXPECT_EQ(add[1].pfra_fback, PFR_RES_DUPLICATE);
	KT_EXPECT_EQ(add[2].pfra_fback, PFR_RES_CONFLICT);
	KT_EXPECT_EQ(kt->pfrkt_cnt, 2);
	struct pfr_addr del[3] = {a4(192, 0, 2, 2, 32), a4(192, 0, 2, 2, 32), a4(192, 0, 2, 1, 32, 1)};
	int ndel = -1;
	KT_EXPECT_EQ(pfr_del_addrs(&t, del, 3, &ndel, PFR_REQ_FEEDBACK), 0);
	KT_EXPECT_EQ(ndel, 1);
	KT_EXPECT_EQ(del[0].pfra_fback, PFR_RES_DELETED);
	KT_EXPECT_EQ(del[1].pfra_fback, PFR_RES_DUPLICATE);
	KT_EXPECT_EQ(del[2].pfra_fback, PFR_RES_CONFLICT);
	KT_EXPECT_EQ(kt->pfrkt_cnt, 1);
	// An empty table and one record: the full unmark walk, nothing deleted.
	int nd = -1;
	KT_EXPECT_EQ(pfr_clr_addrs(&t, &nd, 0), 0);
	KT_EXPECT_EQ(nd, 1);
	KT_EXPECT_EQ(kt->pfrkt_cnt, 0);
	del[0] = a4(192, 0, 2, 1, 32);
	KT_EXPECT_EQ(pfr_del_addrs(&t, del, 1, &ndel, PFR_REQ_FEEDBACK), 0);
	KT_EXPECT_EQ(ndel, 0);
	KT_EXPECT_EQ(del[0].pfra_fback, PFR_RES_NONE);
	// A bad record fails the whole request and resets the feedback.
	// The record after the request's last is not the request's.
	struct pfr_addr bad[3] = {a4(192, 0, 2, 9, 32), a4(10, 0, 0, 1, 8), a4(192, 0, 2, 7, 32)};
	bad[0].pfra_fback = 0;
	bad[2].pfra_fback = 77;
	KT_EXPECT_EQ(pfr_add_addrs(&t, bad, 2, &nadd, PFR_REQ_FEEDBACK), EINVAL);
	KT_EXPECT_EQ(bad[0].pfra_fback, PFR_RES_NONE);
	KT_EXPECT_EQ(bad[2].pfra_fback, 77);
	KT_EXPECT_EQ(kt->pfrkt_cnt, 0);
	struct pfr_table missing = tdesc("nope");
	KT_EXPECT_EQ(pfr_add_addrs(&missing, bad, 1, &nadd, 0), ESRCH);
}

// A constant table refuses every change of its addresses, before looking
// at them, and keeps what it holds.
KTEST(pf_table, a_constant_tables_addresses_do_not_change)
{
	boot();
	const struct pfr_addr in[] = {a4(192, 0, 2, 1, 32), a4(192, 0, 2, 2, 32)};
	struct pfr_ktable *kt = make_table("const", in, 2);
	KT_ASSERT(kt != nullptr);
	kt->pfrkt_flags |= PFR_TBL_CONST;
	struct pfr_table t = tdesc("const");
	struct pfr_addr buf[2] = {a4(192, 0, 2, 1, 32), a4(192, 0, 2, 9, 32)};
	int n1 = -1, n2 = -1, n3 = -1, size2 = 2;
	KT_EXPECT_EQ(pfr_clr_addrs(&t, &n1, 0), EPERM);
	KT_EXPECT_EQ(pfr_add_addrs(&t, buf + 1, 1, &n1, 0), EPERM);
	KT_EXPECT_EQ(pfr_del_addrs(&t, buf, 1, &n1, 0), EPERM);
	KT_EXPECT_EQ(pfr_set_addrs(&t, buf, 2, &size2, &n1, &n2, &n3, 0, 0), EPERM);
	KT_EXPECT_EQ(n1, -1);
	KT_EXPECT_EQ(kt->pfrkt_cnt, 2);
	union pf_addr two;
	memset(&two, 0, sizeof(two));
	two.addr32[0] = htonl(0xc0000202);
	KT_EXPECT(pfr_match_addr(kt, &two, PF_INET));
}

// Clearing the tables of every anchor leaves the reserved anchor's own.
KTEST(pf_table, clearing_all_tables_keeps_the_reserved_anchors)
{
	boot();
	const struct {
		const char *name, *anchor;
		bool stays;
	} tables[] = {{"top", "", false}, {"sub", "a", false}, {"own", "_pf", true}};
	for (const auto &c : tables) {
		struct pfr_table t = tdesc(c.name, c.anchor);
		int n = -1;
		KT_ASSERT(pfr_add_tables(&t, 1, &n, 0) == 0);
		KT_ASSERT(n == 1);
	}
	struct pfr_table all = tdesc("");
	int ndel = -1;
	KT_EXPECT_EQ(pfr_clr_tables(&all, &ndel, PFR_REQ_ALLANCHORS), 0);
	KT_EXPECT_EQ(ndel, 2);
	for (const auto &c : tables) {
		struct pfr_table t = tdesc(c.name, c.anchor);
		KT_EXPECT_EQ(pfr_lookup_table(&t) != nullptr, c.stays);
	}
}

KTEST(pf_table, replace_with_a_short_size2_returns_the_size_needed)
{
	boot();
	const struct pfr_addr in[] = {a4(10, 0, 0, 1, 32), a4(10, 0, 0, 2, 32), a4(10, 0, 0, 3, 32)};
	struct pfr_ktable *kt = make_table("set", in, 3);
	KT_ASSERT(kt != nullptr);
	struct pfr_table t = tdesc("set");
	struct pfr_addr buf[8] = {a4(10, 0, 0, 1, 32, 1), a4(10, 0, 0, 9, 32)};
	int size2 = 3, nadd = -1, ndel = -1, nchange = -1;
	KT_EXPECT_EQ(pfr_set_addrs(&t, buf, 2, &size2, &nadd, &ndel, &nchange, PFR_REQ_FEEDBACK, 0),
	    0);
	KT_EXPECT_EQ(size2, 4);
	KT_EXPECT_EQ(kt->pfrkt_cnt, 3);
	KT_EXPECT_EQ(buf[0].pfra_fback, PFR_RES_NONE);
	size2 = 8;
	KT_EXPECT_EQ(pfr_set_addrs(&t, buf, 2, &size2, &nadd, &ndel, &nchange, PFR_REQ_FEEDBACK, 0),
	    0);
	KT_EXPECT_EQ(size2, 4);
	KT_EXPECT_EQ(nadd, 1);
	KT_EXPECT_EQ(ndel, 2);
	KT_EXPECT_EQ(nchange, 1);
	KT_EXPECT_EQ(buf[0].pfra_fback, PFR_RES_CHANGED);
	KT_EXPECT_EQ(buf[1].pfra_fback, PFR_RES_ADDED);
	KT_EXPECT_EQ(buf[2].pfra_fback, PFR_RES_DELETED);
	KT_EXPECT_EQ(buf[3].pfra_fback, PFR_RES_DELETED);
	KT_EXPECT_EQ(kt->pfrkt_cnt, 2);
	union pf_addr p = v4(10, 0, 0, 1);
	KT_EXPECT_EQ(pfr_match_addr(kt, &p, PF_INET), 0);
	p = v4(10, 0, 0, 9);
	KT_EXPECT_EQ(pfr_match_addr(kt, &p, PF_INET), 1);
	struct pfr_addr out[2];
	int size = 1;
	KT_EXPECT_EQ(pfr_get_addrs(&t, (void *)(uintptr_t)UBUF, &size, 0), 0);
	KT_EXPECT_EQ(size, 2);
	KT_EXPECT_EQ(pfr_get_addrs(&t, (void *)(uintptr_t)UBUF, &size, 0), 0);
	memcpy(out, ukva(UBUF), sizeof(out));
	KT_EXPECT_EQ(out[0].pfra_net + out[1].pfra_net, 64);
}

KTEST(pf_table, life_follows_references_and_persistence)
{
	boot();
	struct pfr_table t = tdesc("life");
	// A rule's reference makes it, referenced but not active.
	struct pfr_ktable *kt = pfr_attach_table(&pf_main_ruleset, "life");
	KT_ASSERT(kt != nullptr);
	KT_EXPECT_EQ(kt->pfrkt_flags, (uint32_t)PFR_TBL_REFERENCED);
	union pf_addr p = v4(1, 2, 3, 4);
	KT_EXPECT_EQ(pfr_match_addr(kt, &p, PF_INET), 0);
	KT_EXPECT_EQ(kt->pfrkt_nomatch, 0u);
	// Nothing goes into a table that is not active.
	const struct pfr_addr ad = a4(1, 2, 3, 4, 32);
	KT_EXPECT_EQ(pfr_insert_kentry(kt, &ad, 0), EINVAL);
	KT_EXPECT_EQ(kt->pfrkt_cnt, 0);
	int n = -1;
	KT_EXPECT_EQ(pfr_add_tables(&t, 1, &n, 0), 0);
	KT_EXPECT_EQ(n, 1);
	KT_EXPECT_EQ(kt->pfrkt_flags, (uint32_t)(PFR_TBL_REFERENCED | PFR_TBL_ACTIVE));
	// Dropping the reference withdraws a table that does not persist.
	pfr_detach_table(kt);
	KT_EXPECT(pfr_lookup_table(&t) == nullptr);
	// A persistent one stays, until persistence is cleared.
	t.flags = PFR_TBL_PERSIST;
	KT_EXPECT_EQ(pfr_add_tables(&t, 1, &n, 0), 0);
	kt = pfr_lookup_table(&t);
	KT_ASSERT(kt != nullptr);
	kt = pfr_attach_table(&pf_main_ruleset, "life");
	pfr_detach_table(kt);
	KT_EXPECT(pfr_lookup_table(&t) == kt);
	KT_EXPECT_EQ(kt->pfrkt_flags, (uint32_t)(PFR_TBL_PERSIST | PFR_TBL_ACTIVE));
	// Detaching again only complains.
	void (*saved)(int) = v_putc;
	ktest_console_capture();
	pfr_detach_table(kt);
	v_putc = saved;
	KT_EXPECT_STREQ(ktest_console_captured(), "pfr_detach_table: refcount = 0.\n");
	KT_EXPECT_EQ(kt->pfrkt_refcnt[PFR_REFCNT_RULE], 0);
	KT_EXPECT(pfr_lookup_table(&t) == kt);
	int nchange = -1, ndel = -1;
	t.flags = 0;
	KT_EXPECT_EQ(pfr_set_tflags(&t, 1, PFR_TBL_PERSIST, PFR_TBL_PERSIST, &nchange, &ndel, 0),
	    EINVAL);
	KT_EXPECT_EQ(pfr_set_tflags(&t, 1, 0, PFR_TBL_ACTIVE, &nchange, &ndel, 0), EINVAL);
	KT_EXPECT_EQ(pfr_set_tflags(&t, 1, 0, PFR_TBL_PERSIST, &nchange, &ndel, 0), 0);
	KT_EXPECT_EQ(ndel, 1);
	KT_EXPECT(pfr_lookup_table(&t) == nullptr);
	KT_EXPECT_EQ(pfr_ktable_cnt, 0);
}

KTEST(pf_table, round_robin_skips_a_nested_block)
{
	boot();
	const struct pfr_addr in[] = {a4(192, 168, 0, 0, 24), a4(192, 168, 0, 128, 25)};
	struct pfr_ktable *kt = make_table("rr", in, 2);
	KT_ASSERT(kt != nullptr);
	int idx = -1;
	union pf_addr counter = {};
	union pf_addr *raddr, *rmask;
	bool seen_nested_in_24 = false;
	int blocks_seen[2] = {0, 0};
	int prev_idx = -1;
	for (int i = 0; i < 260; i++) {
		const int rv = pfr_pool_get(kt, &idx, &counter, &raddr, &rmask, PF_INET);
		if (rv != 0) {
			KT_EXPECT_EQ(rv, 1);
			break;
		}
		const uint8_t last = counter.addr8[3];
		const uint8_t mask3 = rmask->addr8[3];
		if (mask3 == 0 && last >= 128)
			seen_nested_in_24 = true;
		blocks_seen[mask3 == 0 ? 0 : 1]++;
		KT_EXPECT(idx >= prev_idx);
		prev_idx = idx;
		// Advance as the pool does: the next address after the counter.
		counter.addr32[0] = htonl(ntohl(counter.addr32[0]) + 1);
	}
	KT_EXPECT(!seen_nested_in_24);
	KT_EXPECT_EQ(blocks_seen[0], 128);
	KT_EXPECT_EQ(blocks_seen[1], 128);
	struct pfr_table t = tdesc("rr");
	int n;
	KT_EXPECT_EQ(pfr_del_tables(&t, 1, &n, 0), 0);
	KT_EXPECT_EQ(pfr_pool_get(kt = pfr_attach_table(&pf_main_ruleset, "rr"), &idx, &counter,
	    &raddr, &rmask, PF_INET), -1);
}

KTEST(pf_table, transactions_define_commit_and_stale_tickets)
{
	boot();
	const struct pfr_addr live[] = {a4(10, 0, 0, 1, 32)};
	// Tables a transaction commits live on only when persistent (or
	// referenced by a rule).
	struct pfr_ktable *kt = make_table("tx", live, 1, PFR_TBL_PERSIST);
	KT_ASSERT(kt != nullptr);
	union pf_addr p = v4(10, 0, 0, 1);
	pfr_update_stats(kt, &p, PF_INET, 10, 0, 1, 0);
	struct pfr_table filter = tdesc("");
	uint32_t ticket = 0;
	int n = -1;
	KT_EXPECT_EQ(pfr_ina_begin(&filter, &ticket, &n, 0), 0);
	struct pfr_table t = tdesc("tx");
	t.flags = PFR_TBL_PERSIST;
	int nadd = -1, naddr = -1;
	// Defined without addresses: the live set is kept at commit.
	KT_EXPECT_EQ(pfr_ina_define(&t, nullptr, 0, &nadd, &naddr, ticket + 1, 0), EBUSY);
	KT_EXPECT_EQ(pfr_ina_define(&t, nullptr, 0, &nadd, &naddr, ticket, 0), 0);
	KT_EXPECT_EQ(nadd, 1);
	struct pfr_table t2 = tdesc("fresh");
	t2.flags = PFR_TBL_PERSIST;
	struct pfr_addr addrs[2] = {a4(172, 16, 0, 0, 12), a4(172, 16, 0, 0, 12)};
	KT_EXPECT_EQ(pfr_ina_define(&t2, addrs, 2, &nadd, &naddr, ticket, 0), EINVAL);
	KT_EXPECT_EQ(pfr_ina_define(&t2, addrs, 2, &nadd, &naddr, ticket, PFR_REQ_WITHADDRS), 0);
	KT_EXPECT_EQ(naddr, 1);
	int nchange = -1;
	KT_EXPECT_EQ(pfr_ina_commit(&filter, ticket + 1, &nadd, &nchange, 0), EBUSY);
	KT_EXPECT_EQ(pfr_ina_rollback(&filter, ticket + 1, &n, 0), 0);
	KT_EXPECT(kt->pfrkt_flags & PFR_TBL_INACTIVE);
	KT_EXPECT_EQ(pfr_ina_commit(&filter, ticket, &nadd, &nchange, 0), 0);
	KT_EXPECT_EQ(nadd, 1);
	KT_EXPECT_EQ(nchange, 1);
	KT_EXPECT_EQ(kt->pfrkt_cnt, 1);
	KT_EXPECT_EQ(pfr_match_addr(kt, &p, PF_INET), 1);
	KT_EXPECT_EQ(kt->pfrkt_packets[0][1], 1u);
	struct pfr_ktable *fresh = pfr_lookup_table(&t2);
	KT_ASSERT(fresh != nullptr);
	KT_EXPECT_EQ(fresh->pfrkt_flags, (uint32_t)(PFR_TBL_ACTIVE | PFR_TBL_PERSIST));
	union pf_addr q = v4(172, 20, 1, 1);
	KT_EXPECT_EQ(pfr_match_addr(fresh, &q, PF_INET), 1);
	// A rollback with the right ticket withdraws the defined shadows.
	KT_EXPECT_EQ(pfr_ina_begin(&filter, &ticket, &n, 0), 0);
	t2.flags = PFR_TBL_PERSIST;
	KT_EXPECT_EQ(pfr_ina_define(&t2, nullptr, 0, &nadd, &naddr, ticket, 0), 0);
	KT_EXPECT(fresh->pfrkt_shadow != nullptr);
	KT_EXPECT_EQ(pfr_ina_rollback(&filter, ticket, &n, 0), 0);
	KT_EXPECT_EQ(n, 1);
	KT_EXPECT(fresh->pfrkt_shadow == nullptr);
	KT_EXPECT_EQ(fresh->pfrkt_cnt, 1);
}

KTEST(pf_table, rules_match_table_addresses_and_the_control_device_reaches_them)
{
	struct ifnet *ifp = boot();
	pf_status.running = 1;
	// Through the device with user memory: add a table and an address.
	struct pfr_table *ut = (struct pfr_table *)ukva(UBUF);
	*ut = tdesc("blk");
	struct pfr_request io = {};
	io.buffer = (uint32_t)UBUF;
	io.esize = sizeof(struct pfr_table);
	io.size = 1;
	KT_EXPECT_EQ(ioc(PFIOC_TABLE_ADD_TABLES, &io), 0);
	KT_EXPECT_EQ(io.nadd, 1);
	io = {};
	io.table = tdesc("blk");
	struct pfr_addr *ua = (struct pfr_addr *)ukva(UBUF);
	*ua = a4(10, 1, 0, 0, 16);
	io.buffer = (uint32_t)UBUF;
	io.esize = 19;
	io.size = 1;
	KT_EXPECT_EQ(ioc(PFIOC_TABLE_ADD_ADDRS, &io), ENODEV);
	io.esize = sizeof(struct pfr_addr);
	io.flags = PFR_REQ_FEEDBACK;
	KT_EXPECT_EQ(ioc(PFIOC_TABLE_ADD_ADDRS, &io), 0);
	KT_EXPECT_EQ(io.nadd, 1);
	KT_EXPECT_EQ(ua->pfra_fback, PFR_RES_ADDED);
	struct pf_rule *r = new_rule();
	r->action = PF_DROP;
	r->quick = 1;
	r->src.addr.type = PF_ADDR_TABLE;
	strlcpy(r->src.addr.v.tblname, "blk", sizeof(r->src.addr.v.tblname));
	KT_EXPECT_EQ(pf_tbladdr_setup(&pf_main_ruleset, &r->src.addr, &r->k_src), 0);
	load("", &r, 1);
	struct mbuf *m = packet(pkt_udp_ok, sizeof(pkt_udp_ok));
	KT_EXPECT_EQ(pf_test(PF_IN, ifp, &m, nullptr), PF_DROP);
	m_freem(m);
	KT_EXPECT_EQ(r->k_src.tbl->pfrkt_match, 1u);
	// A block rule's packet counts on its table, inbound, block.
	KT_EXPECT_EQ(r->k_src.tbl->pfrkt_packets[0][0], 1u);
	KT_EXPECT_EQ(r->k_src.tbl->pfrkt_bytes[0][0], (uint64_t)sizeof(pkt_udp_ok));
	// Read back through get-rule the slot carries the address count.
	struct pf_rule_request *pr = rule_request(PF_DROP);
	KT_EXPECT_EQ(ioc(PFIOC_GET_RULES, pr), 0);
	pr->nr = 0;
	KT_EXPECT_EQ(ioc(PFIOC_GET_RULE, pr), 0);
	KT_EXPECT_EQ(pr->rule.src.addr.p, 1u);
	// Transactions with element 6 carry the table tickets.
	const char *names[2] = {"", ""};
	const int types[2] = {PF_RULESET_TABLE, PF_RULESET_FILTER};
	struct pf_trans_request tio = trans(names, types, 2);
	KT_EXPECT_EQ(ioc(PFIOC_TRANS_BEGIN, &tio), 0);
	KT_EXPECT(pf_main_ruleset.topen);
	KT_EXPECT_EQ(ioc(PFIOC_TRANS_COMMIT, &tio), 0);
	KT_EXPECT(!pf_main_ruleset.topen);
	// The committed empty filter released the rule, so the table only
	// lives on through being active... and not persistent: it is gone.
	struct pfr_table blk = tdesc("blk");
	KT_EXPECT(pfr_lookup_table(&blk) == nullptr);
}

// Each table command of the device reports its own count in its own
// field, and refuses a bad name, anchor or flag.
KTEST(pf_table, device_commands_report_their_counts_and_refuse_bad_requests)
{
	boot();
	struct pfr_table *ut = (struct pfr_table *)ukva(UBUF);
	struct pfr_addr *ua = (struct pfr_addr *)ukva(UBUF);
	auto req = [](int esize, int size) {
		struct pfr_request io = {};
		io.buffer = (uint32_t)UBUF;
		io.esize = esize;
		io.size = size;
		return io;
	};
	const int TS = sizeof(struct pfr_table), AS = sizeof(struct pfr_addr);
	ut[0] = tdesc("c1");
	ut[1] = tdesc("c2");
	ut[0].flags = ut[1].flags = PFR_TBL_PERSIST;
	struct pfr_request io = req(TS, 2);
	KT_EXPECT_EQ(ioc(PFIOC_TABLE_ADD_TABLES, &io), 0);
	KT_EXPECT_EQ(io.nadd, 2);
	ua[0] = a4(10, 1, 0, 0, 16);
	ua[1] = a4(10, 2, 0, 0, 16);
	io = req(AS, 2);
	io.table = tdesc("c1");
	KT_EXPECT_EQ(ioc(PFIOC_TABLE_ADD_ADDRS, &io), 0);
	KT_EXPECT_EQ(io.nadd, 2);
	// Clearing statistics counts the tables, then the addresses, zeroed.
	ut[0] = tdesc("c1");
	ut[1] = tdesc("c2");
	io = req(TS, 2);
	KT_EXPECT_EQ(ioc(PFIOC_TABLE_CLEAR_TSTATS, &io), 0);
	KT_EXPECT_EQ(io.nadd, 2);
	KT_EXPECT_EQ(io.size, 2);
	ua[0] = a4(10, 1, 0, 0, 16);
	ua[1] = a4(10, 2, 0, 0, 16);
	io = req(AS, 2);
	io.table = tdesc("c1");
	KT_EXPECT_EQ(ioc(PFIOC_TABLE_CLEAR_ASTATS, &io), 0);
	KT_EXPECT_EQ(io.nadd, 2);
	KT_EXPECT_EQ(io.size, 2);
	// Flags: size2 sets, nadd clears; an unreferenced table that stops
	// persisting goes.
	ut[0] = tdesc("c2");
	io = req(TS, 1);
	io.nadd = PFR_TBL_PERSIST;
	KT_EXPECT_EQ(ioc(PFIOC_TABLE_SET_TFLAGS, &io), 0);
	KT_EXPECT_EQ(io.nchange, 0);
	KT_EXPECT_EQ(io.ndel, 1);
	struct pfr_table c2 = tdesc("c2");
	KT_EXPECT(pfr_lookup_table(&c2) == nullptr);
	// A table without a name, an anchor with bytes past its end, a flag
	// the command does not take.
	ut[0] = tdesc("c1");
	ut[1] = tdesc("");
	io = req(TS, 2);
	KT_EXPECT_EQ(ioc(PFIOC_TABLE_CLEAR_TSTATS, &io), EINVAL);
	io = req(TS, 4);
	io.table.anchor[2] = 'x';
	KT_EXPECT_EQ(ioc(PFIOC_TABLE_GET_TABLES, &io), EINVAL);
	io = req(TS, 4);
	KT_EXPECT_EQ(ioc(PFIOC_TABLE_GET_TABLES, &io), 0);
	KT_EXPECT_EQ(io.size, 1);
	io = req(0, 0);
	io.table = tdesc("c1");
	io.flags = PFR_REQ_FEEDBACK;
	KT_EXPECT_EQ(ioc(PFIOC_TABLE_CLEAR_ADDRS, &io), EINVAL);
	io.flags = 0;
	KT_EXPECT_EQ(ioc(PFIOC_TABLE_CLEAR_ADDRS, &io), 0);
	KT_EXPECT_EQ(io.ndel, 2);
	// Replacing: a size2 one short gets the room needed and changes
	// nothing; with just the room, the counts each in its field, the
	// request's size untouched.
	const int rooms[] = {1, 2};
	for (int room : rooms) {
		ua[0] = a4(10, 5, 0, 0, 16);
		ua[1] = a4(10, 6, 0, 0, 16);
		io = req(AS, 2);
		io.table = tdesc("c1");
		io.flags = PFR_REQ_FEEDBACK;
		io.size2 = room;
		io.nadd = io.ndel = io.nchange = -1;
		KT_EXPECT_EQ(ioc(PFIOC_TABLE_SET_ADDRS, &io), 0);
		KT_EXPECT_EQ(io.size2, 2);
		KT_EXPECT_EQ(io.size, 2);
		KT_EXPECT_EQ(io.nadd, room == 1 ? -1 : 2);
		KT_EXPECT_EQ(io.ndel, room == 1 ? -1 : 0);
		KT_EXPECT_EQ(io.nchange, room == 1 ? -1 : 0);
		struct pfr_table c1 = tdesc("c1");
		const struct pfr_ktable *k1 = pfr_lookup_table(&c1);
		KT_ASSERT(k1 != nullptr);
		KT_EXPECT_EQ(k1->pfrkt_cnt, room == 1 ? 0 : 2);
		KT_EXPECT_EQ(ua[0].pfra_fback, room == 1 ? PFR_RES_NONE : PFR_RES_ADDED);
	}
	io = req(0, 0);
	io.table = tdesc("c1");
	KT_EXPECT_EQ(ioc(PFIOC_TABLE_CLEAR_ADDRS, &io), 0);
	KT_EXPECT_EQ(io.ndel, 2);
	ut[0] = tdesc("c1");
	io = req(TS, 1);
	KT_EXPECT_EQ(ioc(PFIOC_TABLE_DEL_TABLES, &io), 0);
	KT_EXPECT_EQ(io.ndel, 1);
	// An inactive set defined by the device: the tables it added in nadd,
	// its addresses in size2, the request's own size untouched.
	struct pfr_table all = tdesc("");
	uint32_t ticket = 0;
	int ndel = -1;
	KT_EXPECT_EQ(pfr_ina_begin(&all, &ticket, &ndel, 0), 0);
	ua[0] = a4(10, 3, 0, 0, 16);
	ua[1] = a4(10, 4, 0, 0, 16);
	io = req(AS, 2);
	io.table = tdesc("d1");
	io.ticket = ticket;
	io.nadd = io.size2 = -1;
	// Addresses without the flag that says they come are refused, and so
	// is a table of no name or of a flag a program may not set.
	KT_EXPECT_EQ(ioc(PFIOC_TABLE_INA_DEFINE, &io), EINVAL);
	io.flags = PFR_REQ_WITHADDRS;
	io.table = tdesc("");
	KT_EXPECT_EQ(ioc(PFIOC_TABLE_INA_DEFINE, &io), EINVAL);
	io.table = tdesc("d1");
	io.table.flags = PFR_TBL_ACTIVE;
	KT_EXPECT_EQ(ioc(PFIOC_TABLE_INA_DEFINE, &io), EINVAL);
	io.table = tdesc("d1");
	KT_EXPECT_EQ(ioc(PFIOC_TABLE_INA_DEFINE, &io), 0);
	KT_EXPECT_EQ(io.nadd, 1);
	KT_EXPECT_EQ(io.size2, 2);
	KT_EXPECT_EQ(io.size, 2);
}

// The table code's own lookups, declared where it uses them.
struct pfr_kentry *pfr_lookup_addr(struct pfr_ktable *, const struct pfr_addr *, int);
void pfr_prepare_network(union pfr_sockaddr *, uint8_t, int);

namespace {

struct pfr_addr
a6(const char *hex, uint8_t net, uint8_t neg = 0)
{
	struct pfr_addr ad;
	memset(&ad, 0, sizeof(ad));
	for (int i = 0; i < 16; i++) {
		unsigned v = 0;
		for (int k = 0; k < 2; k++) {
			const char c = hex[2 * i + k];
			v = v * 16 + (unsigned)(c <= '9' ? c - '0' : c - 'a' + 10);
		}
		ad.pfra_u.addr8[i] = (uint8_t)v;
	}
	ad.pfra_af = PF_INET6;
	ad.pfra_net = net;
	ad.pfra_not = neg;
	return ad;
}

}  // namespace

// IPv6 records at each bound of their prefix, the mask of every prefix
// length word by word, and lookups that differ only in a late word.
KTEST(pf_table, ipv6_records_masks_and_lookups_by_word)
{
	boot();
	struct {
		struct pfr_addr ad;
		int ok;
	} recs[] = {
		{a6("20010db8000000000000000000000001", 128), 1},
		{a6("20010db8000000000000000000000001", 129), 0},
		{a6("20010db8000000000000000000000001", 127), 0},
		{a6("20010db8000000000000000000000000", 127), 1},
		{a6("20010db8000000000000000000000002", 127), 1},
		{a6("20010db8000000000100000000000000", 64), 0},
		{a6("20010db8000000008000000000000000", 64), 0},
		{a6("20010db8000000018000000000000000", 65), 1},
		{a6("20010db8000000000000000000000000", 32), 1},
		{a6("20010db9000000000000000000000000", 31), 0},
		{a6("00000000000000000000000000000000", 0), 1},
		{a6("00000000000000000000000000000001", 0), 0},
		{a6("80000000000000000000000000000000", 0), 0},
		{a6("80000000000000000000000000000000", 1), 1},
		{a6("20010db8000000000000000000000000", 32, 1), 1},
		{a6("20010db8000000000000000000000000", 32, 2), 0},
	};
	for (const auto &c : recs)
		KT_EXPECT_EQ(pfr_validate_addr(&c.ad) == 0, c.ok == 1);

	const struct {
		uint8_t af;
		int net;
		uint32_t w[4];
	} masks[] = {
		{PF_INET, 0, {0, 0, 0, 0}},
		{PF_INET, 1, {0x80000000, 0, 0, 0}},
		{PF_INET, 31, {0xfffffffe, 0, 0, 0}},
		{PF_INET, 32, {0xffffffff, 0, 0, 0}},
		{PF_INET6, 0, {0, 0, 0, 0}},
		{PF_INET6, 1, {0x80000000, 0, 0, 0}},
		{PF_INET6, 32, {0xffffffff, 0, 0, 0}},
		{PF_INET6, 33, {0xffffffff, 0x80000000, 0, 0}},
		{PF_INET6, 64, {0xffffffff, 0xffffffff, 0, 0}},
		{PF_INET6, 95, {0xffffffff, 0xffffffff, 0xfffffffe, 0}},
		{PF_INET6, 97, {0xffffffff, 0xffffffff, 0xffffffff, 0x80000000}},
		{PF_INET6, 127, {0xffffffff, 0xffffffff, 0xffffffff, 0xfffffffe}},
		{PF_INET6, 128, {0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff}},
	};
	for (const auto &c : masks) {
		union pfr_sockaddr sa;
		memset(&sa, 0x5a, sizeof(sa));
		pfr_prepare_network(&sa, c.af, c.net);
		if (c.af == PF_INET) {
			KT_EXPECT_EQ(sa.sin.sin_len, (uint8_t)sizeof(struct sockaddr_in));
			KT_EXPECT_EQ(sa.sin.sin_family, PF_INET);
			KT_EXPECT_EQ(ntohl(sa.sin.sin_addr.s_addr), c.w[0]);
			for (size_t i = sizeof(struct sockaddr_in); i < sizeof(sa); i++)
				KT_EXPECT_EQ(sa.bytes[i], 0);
		} else {
			KT_EXPECT_EQ(sa.sin6.sin6_len, (uint8_t)sizeof(struct sockaddr_in6));
			KT_EXPECT_EQ(sa.sin6.sin6_family, PF_INET6);
			for (int i = 0; i < 4; i++)
				KT_EXPECT_EQ(ntohl(sa.sin6.sin6_addr.u6.u6_addr32[i]), c.w[i]);
		}
	}

	struct pfr_table t = tdesc("six");
	int n = -1;
	KT_EXPECT_EQ(pfr_add_tables(&t, 1, &n, 0), 0);
	struct pfr_addr in[4] = {
		a6("20010db8000000000000000000000000", 64),
		a6("20010db8000000000000000000000005", 128, 1),
		a6("20010db800aa00000000000000000100", 120),
		a6("20010db8000000000000000000000000", 32),
	};
	KT_EXPECT_EQ(pfr_add_addrs(&t, in, 4, &n, 0), 0);
	KT_EXPECT_EQ(n, 4);
	struct pfr_ktable *kt = pfr_lookup_table(&t);
	KT_ASSERT(kt != nullptr);
	KT_EXPECT_EQ(kt->pfrkt_cnt, 4);
	const struct {
		const char *a;
		int match;
	} look[] = {
		{"20010db8000000000000000000000004", 1},
		{"20010db8000000000000000000000005", 0},
		{"20010db800aa000000000000000001ff", 1},
		{"20010db800aa00000000000000000200", 1},
		{"20010db9000000000000000000000000", 0},
		{"20010db7ffffffffffffffffffffffff", 0},
	};
	for (const auto &c : look) {
		struct pfr_addr x = a6(c.a, 128);
		KT_EXPECT_EQ(pfr_match_addr(kt, &x.pfra_u, PF_INET6), c.match);
	}
	// The /120's fourth word decides between it and the /32 around it.
	struct pfr_addr probe[3] = {a6("20010db800aa000000000000000001ff", 128),
	    a6("20010db800aa00000000000000000200", 128), a6("20010db8000000000000000000000005", 128)};
	int nmatch = -1;
	KT_EXPECT_EQ(pfr_tst_addrs(&t, probe, 3, &nmatch, PFR_REQ_REPLACE), 0);
	KT_EXPECT_EQ(nmatch, 2);
	KT_EXPECT_EQ(probe[0].pfra_net, 120);
	KT_EXPECT_EQ(probe[1].pfra_net, 32);
	KT_EXPECT_EQ(probe[2].pfra_net, 128);
	KT_EXPECT_EQ(probe[2].pfra_not, 1);
	KT_EXPECT_EQ(probe[2].pfra_fback, PFR_RES_NOTMATCH);
	// Exact lookups: a host of a network is not the network.
	struct pfr_addr host = a6("20010db8000000000000000000000000", 128);
	KT_EXPECT(pfr_lookup_addr(kt, &host, 1) == nullptr);
	KT_EXPECT(pfr_lookup_addr(kt, &host, 0) != nullptr);
	struct pfr_addr net = a6("20010db8000000000000000000000000", 64);
	struct pfr_kentry *ke = pfr_lookup_addr(kt, &net, 1);
	KT_ASSERT(ke != nullptr);
	KT_EXPECT_EQ(ke->pfrke_net, 64);
	// Read back whole: each record's family, prefix, negation and bytes.
	int size = 4;
	memset(ukva(UBUF), 0x77, 5 * sizeof(struct pfr_addr));
	KT_EXPECT_EQ(pfr_get_addrs(&t, (void *)(uintptr_t)UBUF, &size, 0), 0);
	KT_EXPECT_EQ(size, 4);
	const struct pfr_addr *out = (const struct pfr_addr *)ukva(UBUF);
	int found = 0;
	for (int i = 0; i < 4; i++) {
		KT_EXPECT_EQ(out[i].pfra_af, PF_INET6);
		KT_EXPECT_EQ(out[i].pfra_fback, 0);
		for (int j = 0; j < 4; j++)
			if (memcmp(&out[i].pfra_u, &in[j].pfra_u, 16) == 0 &&
			    out[i].pfra_net == in[j].pfra_net && out[i].pfra_not == in[j].pfra_not)
				found |= 1 << j;
	}
	KT_EXPECT_EQ(found, 0xf);
	KT_EXPECT_EQ(((const uint8_t *)ukva(UBUF))[4 * sizeof(struct pfr_addr)], 0x77);
	// The pool's index counts only entries that are not negated.
	int seen = 0;
	for (int i = 0; i < 3; i++) {
		struct pfr_kentry *e = pfr_kentry_byidx(kt, i, PF_INET6);
		KT_ASSERT(e != nullptr);
		KT_EXPECT_EQ(e->pfrke_not, 0);
		seen |= e->pfrke_net == 64 ? 1 : e->pfrke_net == 120 ? 2 : e->pfrke_net == 32 ? 4 : 8;
	}
	KT_EXPECT_EQ(seen, 7);
	KT_EXPECT(pfr_kentry_byidx(kt, 3, PF_INET6) == nullptr);
	KT_EXPECT(pfr_kentry_byidx(kt, -1, PF_INET6) == nullptr);
	KT_EXPECT(pfr_kentry_byidx(kt, 0, PF_INET) == nullptr);
	KT_EXPECT(pfr_kentry_byidx(kt, 0, 7) == nullptr);
}

// Round robin over IPv6 blocks: a candidate in a nested block steps past
// it, carrying into the next word; a counter outside the block starts the
// next block at its first address.
KTEST(pf_table, ipv6_round_robin_carries_across_words)
{
	boot();
	struct pfr_table t = tdesc("rr6");
	int n = -1;
	KT_EXPECT_EQ(pfr_add_tables(&t, 1, &n, 0), 0);
	struct pfr_addr in[2] = {a6("20010db8000000000000000000000000", 95),
	    a6("20010db80000000000000000ffffff00", 120)};
	KT_EXPECT_EQ(pfr_add_addrs(&t, in, 2, &n, 0), 0);
	struct pfr_ktable *kt = pfr_lookup_table(&t);
	KT_ASSERT(kt != nullptr);
	int big = -1;
	for (int i = 0; i < 2; i++) {
		struct pfr_kentry *e = pfr_kentry_byidx(kt, i, PF_INET6);
		KT_ASSERT(e != nullptr);
		if (e->pfrke_net == 95)
			big = i;
	}
	KT_ASSERT(big >= 0);
	union pf_addr *raddr = nullptr, *rmask = nullptr;
	union pf_addr counter = a6("20010db80000000000000000ffffff10", 128).pfra_u;
	int idx = big;
	KT_EXPECT_EQ(pfr_pool_get(kt, &idx, &counter, &raddr, &rmask, PF_INET6), 0);
	KT_EXPECT_EQ(idx, big);
	const union pf_addr want = a6("20010db8000000000000000100000000", 128).pfra_u;
	KT_EXPECT_EQ(memcmp(&counter, &want, 16), 0);
	KT_ASSERT(raddr != nullptr && rmask != nullptr);
	KT_EXPECT_EQ(memcmp(raddr, &in[0].pfra_u, 16), 0);
	const uint32_t m95[4] = {0xffffffff, 0xffffffff, 0xfffffffe, 0};
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(ntohl(rmask->addr32[i]), m95[i]);
	// A counter in the block and not nested is taken as it is.
	counter = a6("20010db8000000000000000100000007", 128).pfra_u;
	union pf_addr keep = counter;
	KT_EXPECT_EQ(pfr_pool_get(kt, &idx, &counter, &raddr, &rmask, PF_INET6), 0);
	KT_EXPECT_EQ(memcmp(&counter, &keep, 16), 0);
	// A counter past the block moves to the next index, from its start.
	counter = a6("20010db8000000000000000200000000", 128).pfra_u;
	idx = big;
	const int rv = pfr_pool_get(kt, &idx, &counter, &raddr, &rmask, PF_INET6);
	if (big == 0) {
		KT_EXPECT_EQ(rv, 0);
		KT_EXPECT_EQ(idx, 1);
		KT_EXPECT_EQ(memcmp(&counter, &in[1].pfra_u, 16), 0);
		KT_EXPECT_EQ(ntohl(rmask->addr32[3]), 0xffffff00u);
	} else {
		KT_EXPECT_EQ(rv, 1);
	}
	// Without a counter (a negative index) the first block's first
	// address that is not nested.
	idx = -1;
	KT_EXPECT_EQ(pfr_pool_get(kt, &idx, nullptr, &raddr, &rmask, PF_INET6), 0);
	KT_EXPECT_EQ(idx, 0);
	// A host entry is taken whole.
	struct pfr_table h = tdesc("rrh");
	KT_EXPECT_EQ(pfr_add_tables(&h, 1, &n, 0), 0);
	struct pfr_addr one = a6("20010db80000000000000000000000ff", 128);
	KT_EXPECT_EQ(pfr_add_addrs(&h, &one, 1, &n, 0), 0);
	struct pfr_ktable *hk = pfr_lookup_table(&h);
	KT_ASSERT(hk != nullptr);
	memset(&counter, 0, sizeof(counter));
	idx = -1;
	KT_EXPECT_EQ(pfr_pool_get(hk, &idx, &counter, &raddr, &rmask, PF_INET6), 0);
	KT_EXPECT_EQ(idx, 0);
	KT_EXPECT_EQ(memcmp(&counter, &one.pfra_u, 16), 0);
	// The counter outside the only block: there is no next one.
	memset(&counter, 0, sizeof(counter));
	idx = 0;
	KT_EXPECT_EQ(pfr_pool_get(hk, &idx, &counter, &raddr, &rmask, PF_INET6), 1);
	idx = 1;
	KT_EXPECT_EQ(pfr_pool_get(hk, &idx, &counter, &raddr, &rmask, PF_INET6), 1);
}

// A dynamic address over a table takes the first entry of each family and
// counts them all; a rule's table slot reads back the entry count, -1 when
// the table is not active, 0 without a table.
KTEST(pf_table, dynamic_addresses_and_the_rule_slot_read_the_table)
{
	boot();
	struct pfr_table t = tdesc("dyn");
	int n = -1;
	KT_EXPECT_EQ(pfr_add_tables(&t, 1, &n, 0), 0);
	struct pfr_addr in[2] = {a4(10, 9, 0, 0, 16), a6("20010db8000000000000000000000000", 48)};
	KT_EXPECT_EQ(pfr_add_addrs(&t, in, 2, &n, 0), 0);
	struct pfr_ktable *kt = pfr_lookup_table(&t);
	KT_ASSERT(kt != nullptr);
	const union pf_addr m16 = v4(255, 255, 0, 0);
	const union pf_addr m48 = a6("ffffffffffff00000000000000000000", 128).pfra_u;
	const struct {
		uint8_t af;
		int n4, n6;
	} cases[] = {{0, 1, 1}, {PF_INET, 1, 0}, {PF_INET6, 0, 1}};
	for (const auto &c : cases) {
		struct pfi_dynaddr dyn;
		memset(&dyn, 0, sizeof(dyn));
		dyn.pfid_af = c.af;
		dyn.pfid_acnt4 = dyn.pfid_acnt6 = 9;
		pfr_dynaddr_update(kt, &dyn);
		KT_EXPECT_EQ(dyn.pfid_acnt4, c.n4);
		KT_EXPECT_EQ(dyn.pfid_acnt6, c.n6);
		const union pf_addr zero = {};
		KT_EXPECT_EQ(memcmp(&dyn.pfid_addr4, c.n4 ? &in[0].pfra_u : &zero, 16), 0);
		KT_EXPECT_EQ(memcmp(&dyn.pfid_mask4, c.n4 ? &m16 : &zero, 16), 0);
		KT_EXPECT_EQ(memcmp(&dyn.pfid_addr6, c.n6 ? &in[1].pfra_u : &zero, 16), 0);
		KT_EXPECT_EQ(memcmp(&dyn.pfid_mask6, c.n6 ? &m48 : &zero, 16), 0);
	}
	// Every entry counts, the first of each family gives the address.
	struct pfr_addr more[3] = {a4(10, 10, 0, 0, 16), a6("20010db8000100000000000000000000", 48),
	    a6("20010db8000200000000000000000000", 48, 1)};
	KT_EXPECT_EQ(pfr_add_addrs(&t, more, 3, &n, 0), 0);
	struct pfi_dynaddr dyn;
	memset(&dyn, 0, sizeof(dyn));
	pfr_dynaddr_update(kt, &dyn);
	KT_EXPECT_EQ(dyn.pfid_acnt4, 2);
	KT_EXPECT_EQ(dyn.pfid_acnt6, 3);
	struct pf_addr_wrap aw;
	memset(&aw, 0, sizeof(aw));
	aw.type = PF_ADDR_TABLE;
	memset(aw.v.tblname, 'q', sizeof(aw.v.tblname));
	memcpy(aw.v.tblname, "dyn", 3);
	struct pf_addr_kref k = {};
	// The name is cut at its last byte, so "dynqq..." names a new table.
	KT_EXPECT_EQ(pf_tbladdr_setup(&pf_main_ruleset, &aw, &k), 0);
	KT_ASSERT(k.tbl != nullptr);
	KT_EXPECT_EQ(aw.v.tblname[PF_TABLE_NAME_SIZE - 1], 0);
	KT_EXPECT_EQ(k.tbl->pfrkt_flags, (uint32_t)PFR_TBL_REFERENCED);
	aw.p = 5;
	pf_tbladdr_copyout(&aw, &k);
	KT_EXPECT_EQ(aw.p, (uint32_t)-1);
	pf_tbladdr_remove(&aw, &k);
	KT_EXPECT(k.tbl == nullptr);
	aw.p = 5;
	pf_tbladdr_copyout(&aw, &k);
	KT_EXPECT_EQ(aw.p, 0u);
	memset(aw.v.tblname, 0, sizeof(aw.v.tblname));
	strlcpy(aw.v.tblname, "dyn", sizeof(aw.v.tblname));
	KT_EXPECT_EQ(pf_tbladdr_setup(&pf_main_ruleset, &aw, &k), 0);
	KT_EXPECT(k.tbl == kt);
	KT_EXPECT_EQ(kt->pfrkt_refcnt[PFR_REFCNT_RULE], 1);
	pf_tbladdr_copyout(&aw, &k);
	KT_EXPECT_EQ(aw.p, 5u);
	struct pf_addr_kref k2 = {};
	KT_EXPECT_EQ(pf_tbladdr_setup(&pf_main_ruleset, &aw, &k2), 0);
	KT_EXPECT_EQ(kt->pfrkt_refcnt[PFR_REFCNT_RULE], 2);
	pf_tbladdr_remove(&aw, &k2);
	KT_EXPECT_EQ(kt->pfrkt_refcnt[PFR_REFCNT_RULE], 1);
	KT_EXPECT(kt->pfrkt_flags & PFR_TBL_REFERENCED);
	pf_tbladdr_remove(&aw, &k);
	// Neither referenced nor persistent: the last release withdraws it.
	KT_EXPECT(pfr_lookup_table(&t) == nullptr);
	// Another kind of address is left alone.
	aw.type = PF_ADDR_ADDRMASK;
	aw.p = 5;
	pf_tbladdr_copyout(&aw, &k);
	KT_EXPECT_EQ(aw.p, 5u);
	KT_EXPECT_EQ(pf_tbladdr_setup(&pf_main_ruleset, &aw, &k), 0);
	KT_EXPECT(k.tbl == nullptr);
}

// Each no-wait allocation of a table request failing in turn: the request
// fails whole with ENOMEM, keeps nothing, and the next one works.
KTEST(pf_table, requests_fail_whole_when_an_allocation_fails)
{
	boot();
	struct pfr_table t = tdesc("mem", "sub");
	const struct ktest_mem_out before = ktest_mem_out();
	const int tables = pfr_ktable_cnt;
	int failures = 0;
	for (u_int nth = 1;; nth++) {
		KT_ASSERT(nth < 64);
		int nadd = -1;
		ktest_allocfail_nth(nth);
		const int rv = pfr_add_tables(&t, 1, &nadd, 0);
		if (ktest_allocfail_off() == 0) {
			KT_EXPECT_EQ(rv, 0);
			KT_EXPECT_EQ(nadd, 1);
			break;
		}
		failures++;
		KT_EXPECT_EQ(rv, ENOMEM);
		KT_EXPECT_EQ(pfr_ktable_cnt, tables);
		KT_EXPECT(pfr_lookup_table(&t) == nullptr);
		KT_EXPECT_MEM_OUT(before);
	}
	// The table, its root: a record and two trees each.
	KT_EXPECT_EQ(failures, 6);
	KT_EXPECT_EQ(pfr_ktable_cnt, tables + 2);
	struct pfr_ktable *kt = pfr_lookup_table(&t);
	KT_ASSERT(kt != nullptr);
	struct pfr_addr in[2] = {a4(10, 7, 0, 0, 16), a6("20010db8000000000000000000000000", 64)};
	// The trees keep one copy of each mask, made on its first use: made
	// here, so that only the request's own allocations are counted.
	struct pfr_addr warm[2] = {in[0], in[1]};
	KT_EXPECT_EQ(pfr_add_addrs(&t, warm, 2, nullptr, 0), 0);
	KT_EXPECT_EQ(pfr_clr_addrs(&t, nullptr, 0), 0);
	failures = 0;
	const struct ktest_mem_out mid = ktest_mem_out();
	for (u_int nth = 1;; nth++) {
		KT_ASSERT(nth < 64);
		struct pfr_addr buf[2] = {in[0], in[1]};
		int nadd = -1;
		ktest_allocfail_nth(nth);
		const int rv = pfr_add_addrs(&t, buf, 2, &nadd, PFR_REQ_FEEDBACK);
		if (ktest_allocfail_off() == 0) {
			KT_EXPECT_EQ(rv, 0);
			KT_EXPECT_EQ(nadd, 2);
			break;
		}
		failures++;
		KT_EXPECT_EQ(rv, ENOMEM);
		KT_EXPECT_EQ(kt->pfrkt_cnt, 0);
		KT_EXPECT_EQ(buf[0].pfra_fback, PFR_RES_NONE);
		KT_EXPECT_EQ(buf[1].pfra_fback, PFR_RES_NONE);
		KT_EXPECT_MEM_OUT(mid);
	}
	KT_EXPECT_EQ(failures, 5);
	KT_EXPECT_EQ(kt->pfrkt_cnt, 2);
	for (const struct pfr_addr &a : in)
		KT_EXPECT(pfr_lookup_addr(kt, &a, 1) != nullptr);
}

// A define in an anchor makes the table and its root in the main ruleset
// (only the table counted as added), each address once; a bad address, a dry run or a failed allocation
// keeps none of it.
KTEST(pf_table, a_define_fails_whole_on_a_bad_address_or_without_memory)
{
	boot();
	struct pfr_table filter = tdesc("", "dx");
	uint32_t ticket = 0;
	int n = -1;
	KT_ASSERT_EQ(pfr_ina_begin(&filter, &ticket, &n, 0), 0);
	const struct pfr_addr good[3] = {a4(10, 9, 0, 0, 16), a4(10, 9, 0, 0, 16),
	    a6("20010db8000000000000000000000000", 64)};
	struct pfr_table t = tdesc("dt", "dx");
	int nadd = -1, naddr = -1;
	struct pfr_addr buf[3];
	// Warm the trees' mask copies, so that only the define's own
	// allocations are counted below.
	memcpy(buf, good, sizeof(buf));
	KT_EXPECT_EQ(pfr_ina_define(&t, buf, 3, &nadd, &naddr, ticket, PFR_REQ_WITHADDRS |
	    PFR_REQ_DRYRUN), 0);
	KT_EXPECT_EQ(nadd, 1);
	KT_EXPECT_EQ(naddr, 2);
	const int tables = pfr_ktable_cnt;
	const struct ktest_mem_out before = ktest_mem_out();
	KT_EXPECT(pfr_lookup_table(&t) == nullptr);
	memcpy(buf, good, sizeof(buf));
	buf[2].pfra_net = 129;
	t = tdesc("dt", "dx");
	KT_EXPECT_EQ(pfr_ina_define(&t, buf, 3, &nadd, &naddr, ticket, PFR_REQ_WITHADDRS), EINVAL);
	KT_EXPECT_EQ(pfr_ktable_cnt, tables);
	KT_EXPECT_MEM_OUT(before);
	int failures = 0;
	for (u_int nth = 1;; nth++) {
		KT_ASSERT(nth < 64);
		memcpy(buf, good, sizeof(buf));
		t = tdesc("dt", "dx");
		nadd = naddr = -1;
		ktest_allocfail_nth(nth);
		const int rv = pfr_ina_define(&t, buf, 3, &nadd, &naddr, ticket, PFR_REQ_WITHADDRS);
		if (ktest_allocfail_off() == 0) {
			KT_EXPECT_EQ(rv, 0);
			break;
		}
		failures++;
		KT_EXPECT_EQ(rv, ENOMEM);
		KT_EXPECT_EQ(pfr_ktable_cnt, tables);
		KT_EXPECT_MEM_OUT(before);
	}
	// The table and its root (a record and two trees each), the shadow
	// (the same) and the two addresses.
	KT_EXPECT_EQ(failures, 11);
	KT_EXPECT_EQ(nadd, 1);
	KT_EXPECT_EQ(naddr, 2);
	KT_EXPECT_EQ(pfr_ktable_cnt, tables + 2);
	struct pfr_ktable *kt = pfr_lookup_table(&(t = tdesc("dt", "dx")));
	KT_ASSERT(kt != nullptr);
	KT_EXPECT_EQ(kt->pfrkt_flags, (uint32_t)PFR_TBL_INACTIVE);
	KT_ASSERT(kt->pfrkt_shadow != nullptr);
	KT_EXPECT_EQ(kt->pfrkt_shadow->pfrkt_cnt, 2);
	KT_ASSERT(kt->pfrkt_root != nullptr);
	KT_EXPECT_EQ(strcmp(kt->pfrkt_root->pfrkt_name, "dt"), 0);
	KT_EXPECT_EQ(kt->pfrkt_root->pfrkt_anchor[0], 0);
	// A define without WITHADDRS leaves the shadow without addresses.
	t = tdesc("dt", "dx");
	KT_EXPECT_EQ(pfr_ina_define(&t, nullptr, 0, &nadd, &naddr, ticket, 0), 0);
	KT_EXPECT_EQ(nadd, 0);
	KT_EXPECT_EQ(naddr, 0);
	KT_EXPECT_EQ(kt->pfrkt_shadow->pfrkt_cnt, PFR_NO_ADDRESSES);
}

// A transaction's addresses for a table that is live and holds addresses
// merge into it: entries kept keep their counters and time, an entry whose
// negation changed starts again, the missing ones go, the new ones come
// with the commit's second.
KTEST(pf_table, a_commit_merges_into_a_live_table_entry_by_entry)
{
	boot();
	const struct pfr_addr live[] = {a4(10, 1, 0, 0, 16), a4(10, 2, 0, 0, 16, 1),
	    a4(10, 3, 0, 0, 16)};
	struct pfr_ktable *kt = make_table("merge", live, 3, PFR_TBL_PERSIST);
	KT_ASSERT(kt != nullptr);
	const uint32_t made = (uint32_t)time_second;
	union pf_addr p1 = v4(10, 1, 0, 1), p2 = v4(10, 2, 0, 1);
	pfr_update_stats(kt, &p1, PF_INET, 40, 0, 1, 0);
	time_second = time_second + 100;
	const uint32_t now = (uint32_t)time_second;
	struct pfr_table filter = tdesc("");
	uint32_t ticket = 0;
	int n = -1;
	KT_ASSERT_EQ(pfr_ina_begin(&filter, &ticket, &n, 0), 0);
	struct pfr_table t = tdesc("merge");
	t.flags = PFR_TBL_PERSIST;
	struct pfr_addr next[3] = {a4(10, 1, 0, 0, 16), a4(10, 2, 0, 0, 16), a4(10, 4, 0, 0, 16)};
	int nadd = -1, naddr = -1;
	KT_ASSERT_EQ(pfr_ina_define(&t, next, 3, &nadd, &naddr, ticket, PFR_REQ_WITHADDRS), 0);
	KT_EXPECT_EQ(nadd, 1);
	KT_EXPECT_EQ(naddr, 3);
	// The live set answers as before until the commit.
	KT_EXPECT_EQ(pfr_match_addr(kt, &p2, PF_INET), 0);
	int nchange = -1;
	KT_ASSERT_EQ(pfr_ina_commit(&filter, ticket, &nadd, &nchange, 0), 0);
	KT_EXPECT_EQ(nadd, 0);
	KT_EXPECT_EQ(nchange, 1);
	KT_EXPECT_EQ(kt->pfrkt_cnt, 3);
	KT_EXPECT(kt->pfrkt_shadow == nullptr);
	KT_EXPECT_EQ(kt->pfrkt_flags, (uint32_t)(PFR_TBL_ACTIVE | PFR_TBL_PERSIST));
	const struct {
		union pf_addr a;
		int match;
	} after[] = {{p1, 1}, {p2, 1}, {v4(10, 3, 0, 1), 0}, {v4(10, 4, 0, 1), 1}};
	for (const auto &c : after)
		KT_EXPECT_EQ(pfr_match_addr(kt, &c.a, PF_INET), c.match);
	struct pfr_astats as[4];
	int size = 4;
	t.flags = 0;
	KT_ASSERT_EQ(pfr_get_astats(&t, as, &size, 0), 0);
	KT_ASSERT_EQ(size, 3);
	int seen = 0;
	for (const struct pfr_astats &a : as) {
		if (&a - as >= size)
			break;
		KT_EXPECT_EQ(a.pfras_a.pfra_not, 0);
		switch (a.pfras_a.pfra_u.addr8[1]) {
		case 1:
			seen |= 1;
			KT_EXPECT_EQ(a.pfras_tzero, made);
			KT_EXPECT_EQ(a.pfras_packets[0][1], 1u);
			KT_EXPECT_EQ(a.pfras_bytes[0][1], 40u);
			break;
		case 2:
			seen |= 2;
			KT_EXPECT_EQ(a.pfras_tzero, now);
			break;
		case 4:
			seen |= 4;
			KT_EXPECT_EQ(a.pfras_tzero, now);
			break;
		default:
			seen |= 8;
		}
	}
	KT_EXPECT_EQ(seen, 7);
	// A second begin finds no defined shadow to drop; a define for a
	// table of an anchor makes its root too, inactive in the main set.
	KT_ASSERT_EQ(pfr_ina_begin(&filter, &ticket, &n, 0), 0);
	KT_EXPECT_EQ(n, 0);
	struct pfr_table sub = tdesc("merge", "anc");
	struct pfr_table sf = tdesc("", "anc");
	uint32_t sticket = 0;
	KT_ASSERT_EQ(pfr_ina_begin(&sf, &sticket, &n, 0), 0);
	KT_ASSERT_EQ(pfr_ina_define(&sub, nullptr, 0, &nadd, &naddr, sticket, 0), 0);
	KT_EXPECT_EQ(nadd, 1);
	struct pfr_ktable *skt = pfr_lookup_table(&sub);
	KT_ASSERT(skt != nullptr);
	KT_EXPECT(skt->pfrkt_root == kt);
	KT_EXPECT_EQ(skt->pfrkt_flags, (uint32_t)PFR_TBL_INACTIVE);
	KT_EXPECT_EQ(kt->pfrkt_refcnt[PFR_REFCNT_ANCHOR], 1);
	// Begun again, the shadow defined is dropped and counted.
	KT_ASSERT_EQ(pfr_ina_begin(&sf, &sticket, &n, 0), 0);
	KT_EXPECT_EQ(n, 1);
	KT_EXPECT(pfr_lookup_table(&sub) == nullptr);
	KT_EXPECT_EQ(kt->pfrkt_refcnt[PFR_REFCNT_ANCHOR], 0);
	KT_EXPECT_EQ(pfr_ina_rollback(&sf, sticket, &n, 0), 0);
	KT_EXPECT(pf_find_anchor("anc") == nullptr);
	// A dry run defines nothing and says what it would have.
	KT_ASSERT_EQ(pfr_ina_begin(&filter, &ticket, &n, 0), 0);
	struct pfr_table dry = tdesc("dry");
	struct pfr_addr two[2] = {a4(10, 5, 0, 0, 16), a4(10, 6, 0, 0, 16)};
	KT_ASSERT_EQ(pfr_ina_define(&dry, two, 2, &nadd, &naddr, ticket,
	    PFR_REQ_WITHADDRS | PFR_REQ_DRYRUN), 0);
	KT_EXPECT_EQ(nadd, 1);
	KT_EXPECT_EQ(naddr, 2);
	KT_EXPECT(pfr_lookup_table(&dry) == nullptr);
	KT_EXPECT_EQ(pfr_ina_rollback(&filter, ticket, &n, 0), 0);
	KT_EXPECT_EQ(n, 0);
}

// A delete names its entries one by one when few against the table, and
// unmarks the whole table first when many: both delete the same, and a
// name given twice is deleted once.
KTEST(pf_table, deletes_large_and_small_against_the_table)
{
	boot();
	const struct {
		int table, asked;
	} cases[] = {{8, 1}, {8, 2}, {8, 3}, {8, 8}, {1, 1}, {2, 1}};
	for (const auto &c : cases) {
		struct pfr_table t = tdesc("del");
		int n = -1;
		KT_ASSERT_EQ(pfr_add_tables(&t, 1, &n, 0), 0);
		struct pfr_addr in[8];
		for (int i = 0; i < c.table; i++)
			in[i] = a4(10, 0, (uint8_t)i, 0, 24);
		KT_ASSERT_EQ(pfr_add_addrs(&t, in, c.table, &n, 0), 0);
		struct pfr_ktable *kt = pfr_lookup_table(&t);
		KT_ASSERT(kt != nullptr);
		struct pfr_addr del[9];
		for (int i = 0; i < c.asked; i++)
			del[i] = a4(10, 0, (uint8_t)i, 0, 24);
		del[c.asked] = del[0];
		int ndel = -1;
		KT_EXPECT_EQ(pfr_del_addrs(&t, del, c.asked + 1, &ndel, PFR_REQ_FEEDBACK), 0);
		KT_EXPECT_EQ(ndel, c.asked);
		KT_EXPECT_EQ(kt->pfrkt_cnt, c.table - c.asked);
		KT_EXPECT_EQ(del[0].pfra_fback, PFR_RES_DELETED);
		KT_EXPECT_EQ(del[c.asked].pfra_fback, PFR_RES_DUPLICATE);
		for (int i = 0; i < c.table; i++) {
			union pf_addr a = v4(10, 0, (uint8_t)i, 1);
			KT_EXPECT_EQ(pfr_match_addr(kt, &a, PF_INET), i >= c.asked ? 1 : 0);
		}
		// A bad record among them deletes nothing.
		struct pfr_addr bad[2] = {a4(10, 0, 7, 0, 24), a4(10, 0, 7, 1, 24)};
		if (c.table == 8 && c.asked < 8) {
			KT_EXPECT_EQ(pfr_del_addrs(&t, bad, 2, &ndel, PFR_REQ_FEEDBACK), EINVAL);
			KT_EXPECT_EQ(bad[0].pfra_fback, PFR_RES_NONE);
			KT_EXPECT_EQ(kt->pfrkt_cnt, c.table - c.asked);
		}
		KT_ASSERT_EQ(pfr_del_tables(&t, 1, &n, 0), 0);
	}
}

// A table's anchor loses its leading slashes, and only those.
KTEST(pf_table, leading_slashes_of_an_anchor_are_dropped)
{
	boot();
	const struct {
		const char *given, *kept;
	} cases[] = {{"/sub", "sub"}, {"//sub", "sub"}, {"sub", "sub"}, {"/s/t", "s/t"}, {"/", ""}};
	for (const auto &c : cases) {
		static char anchor[MAXPATHLEN_PF];
		memset(anchor, 0, sizeof(anchor));
		strlcpy(anchor, c.given, sizeof(anchor));
		KT_EXPECT_EQ(pfr_fix_anchor(anchor), 0);
		KT_EXPECT_STREQ(anchor, c.kept);
		KT_EXPECT_EQ(anchor[MAXPATHLEN_PF - 1], 0);
	}
	// The field must end in NULs: full to its last byte, or a byte past
	// the name's end, is refused; one byte short of full is a name.
	static char anchor[MAXPATHLEN_PF];
	memset(anchor, 'a', sizeof(anchor));
	KT_EXPECT_EQ(pfr_fix_anchor(anchor), -1);
	anchor[MAXPATHLEN_PF - 1] = '\0';
	KT_EXPECT_EQ(pfr_fix_anchor(anchor), 0);
	memset(anchor, 0, sizeof(anchor));
	anchor[0] = 'a';
	anchor[MAXPATHLEN_PF - 2] = 'z';
	KT_EXPECT_EQ(pfr_fix_anchor(anchor), -1);
	// Slashes taken off a full field leave it a name.
	memset(anchor, 'a', sizeof(anchor));
	anchor[0] = anchor[1] = '/';
	KT_EXPECT_EQ(pfr_fix_anchor(anchor), 0);
	KT_EXPECT_EQ(strlen(anchor), (size_t)MAXPATHLEN_PF - 2);
}

namespace {

// A capture layer of the test's own: records what is tapped; a listener
// is "opened" by setting the interface's tap pointer.
struct tapped {
	int count;
	struct pfloghdr hdr;
	uint8_t pkt[128];
	int len;
	int dlt, hdrlen;
} cap;
struct bpf_ops *real_ops;
struct bpf_ops test_ops;

void
cap_attach(struct ifnet *, u_int dlt, u_int hdrlen, struct bpf_if **driverp)
{
	cap.dlt = (int)dlt;
	cap.hdrlen = (int)hdrlen;
	*driverp = nullptr;
}
void
cap_detach(struct ifnet *)
{
}
void
cap_mtap2(struct bpf_if *, void *d, u_int dlen, struct mbuf *m)
{
	cap.count++;
	KT_EXPECT_EQ(dlen, (u_int)PFLOG_HDRLEN);
	memcpy(&cap.hdr, d, sizeof(cap.hdr));
	cap.len = m->m_pkthdr.len < 128 ? m->m_pkthdr.len : 128;
	m_copydata(m, 0, cap.len, cap.pkt);
}

void
cap_install()
{
	real_ops = bpf_ops;
	test_ops = *bpf_ops;
	test_ops.bpf_attach = cap_attach;
	test_ops.bpf_detach = cap_detach;
	test_ops.bpf_mtap2 = cap_mtap2;
	bpf_ops = &test_ops;
	memset(&cap, 0, sizeof(cap));
}

int
clone(const char *name)
{
	return if_clone_create(name);
}

// The captured header and packet as lines "pflog-frame HEX" on the host's
// standard error, for tests/dist/pf/host/pflog_tshark_test.py.
void
emit_capture()
{
	static const char hex[] = "0123456789abcdef";
	uint8_t frame[sizeof(cap.hdr) + sizeof(cap.pkt)];
	memcpy(frame, &cap.hdr, sizeof(cap.hdr));
	memcpy(frame + sizeof(cap.hdr), cap.pkt, (size_t)cap.len);
	const int len = (int)sizeof(cap.hdr) + cap.len;
	for (int off = 0; off < len; off += 64) {
		char line[160];
		int n = snprintf(line, sizeof(line), "pflog-frame ");
		for (int i = off; i < len && i < off + 64; i++) {
			line[n++] = hex[frame[i] >> 4];
			line[n++] = hex[frame[i] & 15];
		}
		line[n] = '\0';
		hw_test_note(line);
	}
}

}  // namespace

KTEST(pf_log, units_listeners_and_the_header)
{
	struct ifnet *ifp = boot();
	cap_install();
	pflogattach(1);
	KT_EXPECT_EQ(pflog_clone_create(&pflog_cloner, 16), EINVAL);
	KT_EXPECT_EQ(pflog_clone_create(&pflog_cloner, 0), 0);
	KT_ASSERT(pflogifs[0] != nullptr);
	KT_EXPECT_STREQ(pflogifs[0]->if_xname, "pflog0");
	KT_EXPECT_EQ(cap.dlt, 117);
	KT_EXPECT_EQ(cap.hdrlen, 64);
	KT_EXPECT_EQ(pflogifs[0]->if_mtu, 33192);
	pf_status.running = 1;
	// Rule 5 of anchor spam, called by main rule 2, logs to pflog3.
	struct pf_rule *sub[6];
	for (int i = 0; i < 6; i++) {
		sub[i] = new_rule();
		sub[i]->action = PF_PASS;
		sub[i]->proto = IPPROTO_TCP;
	}
	sub[5]->proto = 0;
	sub[5]->log = 1;
	sub[5]->logif = 3;
	sub[5]->cuid = 1234;
	sub[5]->cpid = 77;
	load("spam", sub, 6);
	struct pf_rule *main[3];
	for (int i = 0; i < 3; i++) {
		main[i] = new_rule();
		main[i]->action = PF_PASS;
	}
	KT_EXPECT_EQ(pf_anchor_setup(main[2], &pf_main_ruleset, "spam"), 0);
	load("", main, 3);
	auto send_out = [&]() {
		struct mbuf *m = packet(pkt_udp_ok, sizeof(pkt_udp_ok));
		// The stack would fill the header checksum later.
		mtod(m, struct ip *)->ip_sum = 0;
		KT_EXPECT_EQ(pf_test(PF_OUT, ifp, &m, nullptr), PF_PASS);
		m_freem(m);
	};
	send_out();
	KT_EXPECT_EQ(cap.count, 0);
	KT_EXPECT_EQ(pflog_clone_create(&pflog_cloner, 3), 0);
	send_out();
	KT_EXPECT_EQ(cap.count, 0);
	// A listener opens.
	pflogifs[3]->if_bpf = (void *)&cap;
	send_out();
	KT_ASSERT(cap.count == 1);
	KT_EXPECT_EQ(cap.hdr.length, 61);
	KT_EXPECT_EQ(cap.hdr.af, PF_INET);
	KT_EXPECT_EQ(cap.hdr.action, PF_PASS);
	KT_EXPECT_EQ(cap.hdr.reason, PFRES_MATCH);
	KT_EXPECT_STREQ(cap.hdr.ifname, "tse0");
	KT_EXPECT_STREQ(cap.hdr.ruleset, "spam");
	KT_EXPECT_EQ(ntohl(cap.hdr.rulenr), 2u);
	KT_EXPECT_EQ(ntohl(cap.hdr.subrulenr), 5u);
	KT_EXPECT_EQ(cap.hdr.uid, 0x7fffffffu);
	KT_EXPECT_EQ(cap.hdr.pid, 30001);
	KT_EXPECT_EQ(cap.hdr.rule_uid, 1234u);
	KT_EXPECT_EQ(cap.hdr.rule_pid, 77);
	KT_EXPECT_EQ(cap.hdr.dir, PF_OUT);
	KT_EXPECT_EQ(cap.len, (int)sizeof(pkt_udp_ok));
	// The header checksum was filled in: scapy's bytes come back.
	KT_EXPECT_EQ(memcmp(cap.pkt, pkt_udp_ok, sizeof(pkt_udp_ok)), 0);
	emit_capture();
	KT_EXPECT_EQ(pflogifs[3]->if_opackets, 1u);
	// Up and down set and clear running.
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_flags = IFF_UP;
	KT_EXPECT_EQ(pflogifs[3]->if_ioctl(pflogifs[3], 0x80906910ul, &ifr), 0);
	KT_EXPECT(pflogifs[3]->if_flags & IFF_RUNNING);
	ifr.ifr_flags = 0;
	KT_EXPECT_EQ(pflogifs[3]->if_ioctl(pflogifs[3], 0x80906910ul, &ifr), 0);
	KT_EXPECT(!(pflogifs[3]->if_flags & IFF_RUNNING));
	// An address set, added or a media request: running follows up. A
	// command next to them leaves running alone.
	const u_long follow[] = {0x8040691Aul, 0x8090690Eul, 0xC0446984ul};
	for (u_long cmd : follow)
		for (int up = 1; up >= 0; up--) {
			if (up)
				pflogifs[3]->if_flags |= IFF_UP;
			else
				pflogifs[3]->if_flags &= ~IFF_UP;
			memset(&ifr, 0, sizeof(ifr));
			KT_EXPECT_EQ(pflogifs[3]->if_ioctl(pflogifs[3], cmd, &ifr), 0);
			KT_EXPECT_EQ((pflogifs[3]->if_flags & IFF_RUNNING) != 0, up == 1);
		}
	const u_long beside[] = {0x8040691Bul, 0x8090690Ful, 0xC0446985ul};
	for (u_long cmd : beside) {
		pflogifs[3]->if_flags |= IFF_UP;
		pflogifs[3]->if_flags &= ~IFF_RUNNING;
		memset(&ifr, 0, sizeof(ifr));
		(void)pflogifs[3]->if_ioctl(pflogifs[3], cmd, &ifr);
		KT_EXPECT(!(pflogifs[3]->if_flags & IFF_RUNNING));
	}
	pflogifs[3]->if_flags &= ~(IFF_UP | IFF_RUNNING);
	// Output frees what it is given.
	struct mbuf *m = packet(pkt_udp_ok, sizeof(pkt_udp_ok));
	KT_EXPECT_EQ(pflogifs[3]->if_output(pflogifs[3], m, nullptr, nullptr), 0);
	struct ifnet *p3 = pflogifs[3];
	p3->if_bpf = nullptr;
	KT_EXPECT_EQ(pflog_clone_destroy(p3), 0);
	KT_EXPECT(pflogifs[3] == nullptr);
	// Through the interface layer's cloner.
	KT_EXPECT_EQ(clone("pflog16"), EINVAL);
	KT_EXPECT_EQ(clone("pflog1"), 0);
	KT_EXPECT(pflogifs[1] != nullptr && ifunit("pflog1") == pflogifs[1]);
	bpf_ops = real_ops;
}

namespace {

struct ethercom tec2;

struct sockaddr_in
sin4(uint32_t a)
{
	struct sockaddr_in s;
	struct in_addr ia = {htonl(a)};
	sockaddr_in_init(&s, &ia, 0);
	return s;
}

void
add_address(struct ifnet *ifp, uint32_t addr, uint32_t mask)
{
	struct in_aliasreq ifra;
	memset(&ifra, 0, sizeof(ifra));
	strlcpy(ifra.ifra_name, ifp->if_xname, sizeof(ifra.ifra_name));
	ifra.ifra_addr = sin4(addr);
	ifra.ifra_mask = sin4(mask);
	ifra.ifra_mask.sin_len = 8;
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in_control(nullptr, SIOCAIFADDR, &ifra, ifp, curlwp), 0);
	mutex_exit(softnet_lock);
	// The IPv4 layer announces no address change; tell pf as the
	// point-to-point layers do.
	(void)pfil_run_hooks(&if_pfil, (struct mbuf **)SIOCAIFADDR, ifp, PFIL_IFADDR);
}

int
verdict(struct ifnet *ifp, struct pf_rule *r)
{
	load("", &r, 1);
	struct mbuf *m = packet(pkt_udp_ok, sizeof(pkt_udp_ok));
	const int v = pf_test(PF_IN, ifp, &m, nullptr);
	m_freem(m);
	return v;
}

}  // namespace

KTEST(pf_if, names_groups_and_a_late_interface)
{
	struct ifnet *ifp = boot();
	pf_status.running = 1;
	struct {
		const char *name;
		uint8_t ifnot;
		int want;
	} cases[] = {
		{"tse0", 0, PF_DROP}, {"tse", 0, PF_DROP}, {"all", 0, PF_DROP}, {"tse1", 0, PF_PASS},
		{"tap0", 0, PF_PASS}, {"tse0", 1, PF_PASS}, {"tap", 0, PF_PASS},
	};
	for (const auto &c : cases) {
		struct pf_rule *r = new_rule();
		r->action = PF_DROP;
		r->ifnot = c.ifnot;
		r->k_kif = pfi_kif_get(c.name);
		pfi_kif_ref_rule(r->k_kif);
		KT_EXPECT_EQ(verdict(ifp, r), c.want);
	}
	// A rule names tap0 before it exists; attaching tap0 links the record.
	struct pf_rule *r = new_rule();
	r->action = PF_DROP;
	r->k_kif = pfi_kif_get("tap0");
	pfi_kif_ref_rule(r->k_kif);
	load("", &r, 1);
	KT_EXPECT(r->k_kif->pfik_ifp == nullptr);
	struct ifnet *tap = &tec2.ec_if;
	if_initname(tap, "tap", 0);
	tap->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	tap->if_start = rec_start;
	tap->if_init = rec_init;
	if_attach(tap);
	ether_ifattach(tap, our_mac);
	KT_EXPECT(r->k_kif->pfik_ifp == tap);
	struct mbuf *m = packet(pkt_udp_ok, sizeof(pkt_udp_ok));
	KT_EXPECT_EQ(pf_test(PF_IN, tap, &m, nullptr), PF_DROP);
	m_freem(m);
	m = packet(pkt_udp_ok, sizeof(pkt_udp_ok));
	KT_EXPECT_EQ(pf_test(PF_IN, ifp, &m, nullptr), PF_PASS);
	m_freem(m);
	// Groups refuse names ending in a digit and a second membership.
	KT_EXPECT_EQ(if_addgroup(ifp, "dmz1"), EINVAL);
	KT_EXPECT_EQ(if_addgroup(ifp, "dmz"), 0);
	KT_EXPECT_EQ(if_addgroup(ifp, "dmz"), EEXIST);
	KT_EXPECT(pfi_kif_get("dmz")->pfik_group != nullptr);
	KT_EXPECT_EQ(if_delgroup(ifp, "dmz"), 0);
	KT_EXPECT_EQ(if_delgroup(ifp, "dmz"), ENOENT);
	// Events the interface layer may add are passed over.
	KT_EXPECT_EQ(pfil_ifnet_wrapper(nullptr, (struct mbuf **)7ul, ifp, PFIL_IFNET), 0);
	KT_EXPECT_EQ(pfil_ifaddr_wrapper(nullptr, (struct mbuf **)0x12345ul, ifp, PFIL_IFADDR), 0);
	KT_EXPECT_EQ(pfil_run_hooks(&if_pfil, (struct mbuf **)0xC0206911ul, ifp, PFIL_IFADDR), 0);
	// Detaching the interface unlinks its record; the rule keeps it.
	if_detach(tap);
	KT_EXPECT(r->k_kif->pfik_ifp == nullptr);
	KT_EXPECT(pfi_kif_get("tap") ->pfik_group == nullptr);
}

KTEST(pf_if, dynamic_network_address_fills_its_table)
{
	struct ifnet *ifp = boot();
	pf_status.running = 1;
	add_address(ifp, 0x0a000001, 0xffffff00);
	add_address(ifp, 0x0a000002, 0xffffff00);
	struct pf_addr_wrap aw = {};
	aw.type = PF_ADDR_DYNIFTL;
	strlcpy(aw.v.ifname, "tse0", sizeof(aw.v.ifname));
	memset(&aw.v.a.mask, 0xff, sizeof(aw.v.a.mask));
	aw.iflags = PFI_AFLAG_NETWORK;
	struct pf_addr_kref k = {};
	KT_EXPECT_EQ(pfi_dynaddr_setup(&aw, &k, PF_INET), 0);
	KT_ASSERT(k.dyn != nullptr);
	KT_EXPECT_STREQ(k.dyn->pfid_kt->pfrkt_name, "tse0:network");
	KT_EXPECT_STREQ(k.dyn->pfid_kt->pfrkt_anchor, "_pf");
	KT_EXPECT_EQ(k.dyn->pfid_kt->pfrkt_cnt, 1);
	KT_EXPECT_EQ(k.dyn->pfid_acnt4, 1);
	union pf_addr in = v4(10, 0, 0, 77), out = v4(10, 0, 1, 1);
	KT_EXPECT_EQ(pfi_match_addr(k.dyn, &in, PF_INET), 1);
	KT_EXPECT_EQ(pfi_match_addr(k.dyn, &out, PF_INET), 0);
	// A rule's address of each kind, negated or not, over the same two
	// addresses (neither routed here); a dynamic address or table not set
	// up matches nothing.
	{
		struct pf_addr_kref none = {}, tk = {};
		tk.tbl = k.dyn->pfid_kt;
		struct {
			uint8_t type;
			const struct pf_addr_kref *k;
			int with_ifp;
			int in, out;
		} kinds[] = {
		    {PF_ADDR_DYNIFTL, &k, 0, 1, 0}, {PF_ADDR_DYNIFTL, &none, 0, 0, 0},
		    {PF_ADDR_TABLE, &tk, 0, 1, 0}, {PF_ADDR_TABLE, &none, 0, 0, 0},
		    {PF_ADDR_ADDRMASK, &none, 0, 1, 1}, {PF_ADDR_URPFFAILED, &none, 0, 1, 1},
		    {PF_ADDR_NOROUTE, &none, 0, 1, 1}, {PF_ADDR_URPFFAILED, &none, 1, 1, 1},
		    {PF_ADDR_URPFFAILED + 10, &none, 0, 0, 0},
		};
		for (const auto &c : kinds)
			for (uint8_t neg = 0; neg < 2; neg++) {
				struct pf_rule_addr ra = {};
				ra.addr.type = c.type;
				ra.neg = neg;
				KT_EXPECT_EQ(pf_match_rule_addr(&ra, c.k, &in, PF_INET, c.with_ifp),
				    (neg ? !c.in : c.in));
				KT_EXPECT_EQ(pf_match_rule_addr(&ra, c.k, &out, PF_INET, c.with_ifp),
				    (neg ? !c.out : c.out));
			}
		// An address under a mask: only the masked bits count.
		struct pf_rule_addr ra = {};
		ra.addr.type = PF_ADDR_ADDRMASK;
		ra.addr.v.a.addr = v4(10, 0, 0, 0);
		ra.addr.v.a.mask = v4(255, 255, 255, 0);
		KT_EXPECT_EQ(pf_match_rule_addr(&ra, &none, &in, PF_INET, 0), 1);
		KT_EXPECT_EQ(pf_match_rule_addr(&ra, &none, &out, PF_INET, 0), 0);
	}
	// The plain interface address follows each address.
	struct pf_addr_wrap aw2 = aw;
	aw2.iflags = 0;
	struct pf_addr_kref k2 = {};
	KT_EXPECT_EQ(pfi_dynaddr_setup(&aw2, &k2, PF_INET), 0);
	KT_EXPECT_STREQ(k2.dyn->pfid_kt->pfrkt_name, "tse0");
	KT_EXPECT_EQ(k2.dyn->pfid_acnt4, 2);
	union pf_addr one = v4(10, 0, 0, 2);
	KT_EXPECT_EQ(pfi_match_addr(k2.dyn, &one, PF_INET), 1);
	KT_EXPECT_EQ(pfi_match_addr(k2.dyn, &in, PF_INET), 0);
	add_address(ifp, 0x0a000003, 0xffffff00);
	KT_EXPECT_EQ(k2.dyn->pfid_acnt4, 3);
	struct pf_addr_wrap copy = aw2;
	pfi_dynaddr_copyout(&copy, &k2);
	KT_EXPECT_EQ(copy.p, 3u);
	pfi_dynaddr_remove(&aw, &k);
	pfi_dynaddr_remove(&aw2, &k2);
	KT_EXPECT(k.dyn == nullptr);
	KT_EXPECT_EQ(pfr_ktable_cnt, 0);
	KT_EXPECT(pf_find_anchor("_pf") == nullptr);
	// An unknown interface name is made and the table stays empty.
	strlcpy(aw.v.ifname, "nope0", sizeof(aw.v.ifname));
	KT_EXPECT_EQ(pfi_dynaddr_setup(&aw, &k, PF_INET), 0);
	KT_EXPECT_EQ(k.dyn->pfid_acnt4, 0);
	KT_EXPECT_EQ(pfi_match_addr(k.dyn, &in, PF_INET), 0);
	pfi_dynaddr_remove(&aw, &k);
}

namespace {

struct sockaddr_in6
sin6_bytes(const uint8_t (&b)[16])
{
	struct sockaddr_in6 s;
	memset(&s, 0, sizeof(s));
	s.sin6_len = sizeof(s);
	s.sin6_family = AF_INET6;
	memcpy(&s.sin6_addr, b, 16);
	return s;
}

union pf_addr
v6_bytes(const uint8_t (&b)[16])
{
	union pf_addr a;
	memcpy(&a, b, 16);
	return a;
}

} // namespace

// IPv6 interface addresses in a dynamic table: a link-local or a
// link- or node-scope multicast address loses the interface index held in
// its second word; the network kind leaves link-local addresses out and
// takes each prefix by its netmask.
KTEST(pf_if, ipv6_interface_addresses_in_a_dynamic_table)
{
	struct ifnet *ifp = boot();
	pf_status.running = 1;
	static const uint8_t gl[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
	static const uint8_t ll[16] = {0xfe, 0x80, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	static const uint8_t mn[16] = {0xff, 0x01, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	static const uint8_t ms[16] = {0xff, 0x05, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	static const uint8_t lz[16] = {0xfe, 0xbf, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
	static const uint8_t m64[16] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	static struct sockaddr_in6 a[5], mask;
	a[0] = sin6_bytes(gl);
	a[1] = sin6_bytes(ll);
	a[2] = sin6_bytes(mn);
	a[3] = sin6_bytes(ms);
	a[4] = sin6_bytes(lz);
	mask = sin6_bytes(m64);
	static struct ifaddr ifa[5];
	memset(ifa, 0, sizeof(ifa));
	for (int i = 0; i < 5; i++) {
		ifa[i].ifa_addr = (struct sockaddr *)&a[i];
		ifa[i].ifa_netmask = (struct sockaddr *)&mask;
		TAILQ_INSERT_TAIL(&ifp->if_addrlist, &ifa[i], ifa_list);
	}
	struct pf_addr_wrap aw = {};
	aw.type = PF_ADDR_DYNIFTL;
	strlcpy(aw.v.ifname, "tse0", sizeof(aw.v.ifname));
	memset(&aw.v.a.mask, 0xff, sizeof(aw.v.a.mask));
	struct pf_addr_kref k = {};
	KT_EXPECT_EQ(pfi_dynaddr_setup(&aw, &k, PF_INET6), 0);
	KT_ASSERT(k.dyn != nullptr);
	KT_EXPECT_EQ(k.dyn->pfid_acnt6, 5);
	static const uint8_t ll0[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	static const uint8_t mn0[16] = {0xff, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	static const uint8_t gl77[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x77};
	static const uint8_t ms0[16] = {0xff, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	static const uint8_t lz0[16] = {0xfe, 0xbf, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
	const struct {
		const uint8_t *b;
		int plain, network;
	} cases[] = {
		{gl, 1, 1}, {gl77, 0, 1}, {ll0, 1, 0}, {ll, 0, 0}, {mn0, 1, 1}, {mn, 0, 0},
		{ms, 1, 1}, {ms0, 0, 0}, {lz0, 1, 0}, {lz, 0, 0},
	};
	struct pf_addr_wrap awn = aw;
	awn.iflags = PFI_AFLAG_NETWORK;
	struct pf_addr_kref kn = {};
	KT_EXPECT_EQ(pfi_dynaddr_setup(&awn, &kn, PF_INET6), 0);
	KT_ASSERT(kn.dyn != nullptr);
	KT_EXPECT_EQ(kn.dyn->pfid_acnt6, 3);
	for (const auto &c : cases) {
		union pf_addr x = v6_bytes(*(const uint8_t (*)[16])c.b);
		KT_EXPECT_EQ(pfi_match_addr(k.dyn, &x, PF_INET6), c.plain);
		KT_EXPECT_EQ(pfi_match_addr(kn.dyn, &x, PF_INET6), c.network);
	}
	pfi_dynaddr_remove(&aw, &k);
	pfi_dynaddr_remove(&awn, &kn);
	for (int i = 0; i < 5; i++)
		TAILQ_REMOVE(&ifp->if_addrlist, &ifa[i], ifa_list);
	KT_EXPECT_EQ(pfr_ktable_cnt, 0);
}

KTEST(pf_if, listing_flags_and_statistics)
{
	struct ifnet *ifp = boot();
	(void)pfi_kif_get("tse12");
	(void)pfi_kif_get("tsex0");
	struct pf_iface_request io = {};
	io.esize = 196;
	io.size = 0;
	KT_EXPECT_EQ(ioc(PFIOC_GET_IFACES, &io, FREAD), 0);
	const int all = io.size;
	KT_EXPECT(all >= 5);
	strlcpy(io.name, "tse", sizeof(io.name));
	io.size = 0;
	KT_EXPECT_EQ(ioc(PFIOC_GET_IFACES, &io, FREAD), 0);
	// tse itself (the group), tse0 and tse12, not tsex0.
	KT_EXPECT_EQ(io.size, 3);
	// A filter ending in a digit names one interface: tse1 is none of
	// them, though tse12 begins with it. (Asked before the listing
	// below: tse12, held by nothing, goes once a listing lets it go.)
	const struct {
		const char *filter;
		int n;
	} one[] = {{"tse1", 0}, {"tse12", 1}, {"tse0", 1}};
	for (const auto &o : one) {
		strlcpy(io.name, o.filter, sizeof(io.name));
		io.size = 0;
		KT_EXPECT_EQ(ioc(PFIOC_GET_IFACES, &io, FREAD), 0);
		KT_EXPECT_EQ(io.size, o.n);
	}
	strlcpy(io.name, "tse", sizeof(io.name));
	io.buf = (uint32_t)UBUF;
	io.size = 3;
	KT_EXPECT_EQ(ioc(PFIOC_GET_IFACES, &io, FREAD), 0);
	const struct pfi_kif_image *img = (const struct pfi_kif_image *)ukva(UBUF);
	KT_EXPECT_STREQ(img[0].pfik_name, "tse");
	KT_EXPECT_STREQ(img[1].pfik_name, "tse0");
	KT_EXPECT_STREQ(img[2].pfik_name, "tse12");
	strlcpy(io.name, "tse1", sizeof(io.name));
	io.size = 0;
	KT_EXPECT_EQ(ioc(PFIOC_GET_IFACES, &io, FREAD), 0);
	KT_EXPECT_EQ(io.size, 0);
	io.esize = 195;
	KT_EXPECT_EQ(ioc(PFIOC_GET_IFACES, &io, FREAD), ENODEV);
	// The skip flag passes the interface's packets unexamined.
	pf_status.running = 1;
	struct pf_rule *r = new_rule();
	r->action = PF_DROP;
	load("", &r, 1);
	io = {};
	strlcpy(io.name, "tse0", sizeof(io.name));
	io.flags = PFI_IFLAG_SKIP;
	KT_EXPECT_EQ(ioc(PFIOC_SET_IF_FLAG, &io), 0);
	struct mbuf *m = packet(pkt_udp_ok, sizeof(pkt_udp_ok));
	KT_EXPECT_EQ(pf_test(PF_IN, ifp, &m, nullptr), PF_PASS);
	m_freem(m);
	KT_EXPECT_EQ(r->evaluations, 0u);
	KT_EXPECT_EQ(ioc(PFIOC_CLEAR_IF_FLAG, &io), 0);
	m = packet(pkt_udp_ok, sizeof(pkt_udp_ok));
	KT_EXPECT_EQ(pf_test(PF_IN, ifp, &m, nullptr), PF_DROP);
	m_freem(m);
	// The status interface's counters reach the status record.
	struct pf_if_request pi = {};
	strlcpy(pi.ifname, "tse0", sizeof(pi.ifname));
	KT_EXPECT_EQ(ioc(PFIOC_SET_STATUS_IF, &pi), 0);
	struct pf_status st;
	KT_EXPECT_EQ(ioc(PFIOC_GET_STATUS, &st, FREAD), 0);
	KT_EXPECT_EQ(st.pcounters[0][0][1], 1u);
	KT_EXPECT_EQ(st.bcounters[0][0], (uint64_t)sizeof(pkt_udp_ok));
	pfi_clr_istats("tse");
	KT_EXPECT_EQ(ioc(PFIOC_GET_STATUS, &st, FREAD), 0);
	KT_EXPECT_EQ(st.pcounters[0][0][1], 0u);
	// A listing gives every counter: by family, direction and verdict.
	struct pfi_kif *kif = pfi_kif_get("tse0");
	KT_ASSERT(kif != nullptr);
	for (int i = 0; i < 2; i++)
		for (int j = 0; j < 2; j++)
			for (int k = 0; k < 2; k++) {
				kif->pfik_packets[i][j][k] = (uint64_t)(1 + i * 4 + j * 2 + k);
				kif->pfik_bytes[i][j][k] = (uint64_t)(100 + i * 4 + j * 2 + k);
			}
	io = {};
	io.esize = 196;
	strlcpy(io.name, "tse0", sizeof(io.name));
	io.buf = (uint32_t)UBUF;
	io.size = 1;
	KT_EXPECT_EQ(ioc(PFIOC_GET_IFACES, &io, FREAD), 0);
	KT_EXPECT_EQ(io.size, 1);
	for (int i = 0; i < 2; i++)
		for (int j = 0; j < 2; j++)
			for (int k = 0; k < 2; k++) {
				KT_EXPECT_EQ(img[0].pfik_packets[i][j][k], (uint64_t)(1 + i * 4 + j * 2 + k));
				KT_EXPECT_EQ(img[0].pfik_bytes[i][j][k], (uint64_t)(100 + i * 4 + j * 2 + k));
			}
}

namespace {

struct pf_state_key
skey(uint8_t af, uint8_t proto, uint32_t lan0, uint32_t ext0, uint16_t lport, uint16_t eport)
{
	struct pf_state_key k;
	memset(&k, 0, sizeof(k));
	k.af = af;
	k.proto = proto;
	k.lan.addr.addr32[0] = lan0;
	k.ext.addr.addr32[0] = ext0;
	k.gwy = k.lan;
	k.lan.port = lport;
	k.ext.port = eport;
	k.gwy.port = lport;
	TAILQ_INIT(&k.states);
	return k;
}

}  // namespace

KTEST(pf_state, key_orders_and_lookups)
{
	struct ifnet *ifp = boot();
	struct pf_state_key a = skey(PF_INET, 6, 1, 2, 10, 20);
	struct pf_state_key b = a;
	// IPv4 keys look at the first word only.
	b.lan.addr.addr32[1] = 0xdeadbeef;
	b.ext.addr.addr32[3] = 7;
	KT_EXPECT_EQ(pf_state_compare_lan_ext(&a, &b), 0);
	KT_EXPECT_EQ(pf_state_compare_ext_gwy(&a, &b), 0);
	struct {
		struct pf_state_key x, y;
		int lan_ext;
	} cases[] = {
		{skey(PF_INET, 6, 1, 2, 10, 20), skey(PF_INET, 17, 1, 2, 10, 20), -1},
		{skey(PF_INET6, 6, 1, 2, 10, 20), skey(PF_INET, 6, 1, 2, 10, 20), 1},
		{skey(PF_INET, 6, 1, 3, 10, 20), skey(PF_INET, 6, 1, 2, 10, 20), 1},
		{skey(PF_INET, 6, 1, 2, 10, 20), skey(PF_INET, 6, 2, 0, 10, 20), -1},
		{skey(PF_INET, 6, 1, 2, 11, 20), skey(PF_INET, 6, 1, 2, 10, 99), 1},
		// Another family: protocol, family and ports only.
		{skey(7, 6, 1, 2, 10, 20), skey(7, 6, 9, 9, 10, 20), 0},
		{skey(7, 6, 1, 2, 10, 21), skey(7, 6, 9, 9, 10, 20), 1},
	};
	for (auto &c : cases)
		KT_EXPECT_EQ(pf_state_compare_lan_ext(&c.x, &c.y), c.lan_ext);
	// IPv6: the last words decide first, lan and ext interleaved.
	struct pf_state_key p6 = skey(PF_INET6, 6, 0, 0, 1, 1), q6 = p6;
	p6.lan.addr.addr32[0] = 5;
	q6.ext.addr.addr32[3] = 1;
	KT_EXPECT_EQ(pf_state_compare_lan_ext(&p6, &q6), -1);

	// States on keys in the trees.
	static struct pf_state_key k1 = skey(PF_INET, 17, 1, 2, 10, 20);
	static struct pf_state s1, s2, dup;
	TAILQ_INIT(&k1.states);
	KT_EXPECT(pf_state_tree_lan_ext_RB_INSERT(&pf_statetbl_lan_ext, &k1) == nullptr);
	KT_EXPECT(pf_state_tree_ext_gwy_RB_INSERT(&pf_statetbl_ext_gwy, &k1) == nullptr);
	struct pfi_kif *kif = pfi_kif_of_ifp(ifp);
	struct pfi_kif *other = pfi_kif_get("other0");
	s1.kif = other;
	s1.id = 5;
	s1.creatorid = 1;
	s1.state_key = &k1;
	TAILQ_INSERT_TAIL(&k1.states, &s1, next);
	KT_EXPECT(pf_state_tree_id_RB_INSERT(&tree_id, &s1) == nullptr);
	dup.id = 5;
	dup.creatorid = 1;
	KT_EXPECT(pf_state_tree_id_RB_INSERT(&tree_id, &dup) == &s1);
	dup.creatorid = 2;
	KT_EXPECT(pf_state_tree_id_RB_INSERT(&tree_id, &dup) == nullptr);
	KT_EXPECT(pf_find_state_byid(&s1) == &s1);
	struct pf_state_key probe = skey(PF_INET, 17, 1, 2, 10, 20);
	const uint64_t searches = pf_status.fcounters[0];
	// Bound to another interface: not found for this one.
	KT_EXPECT(pf_find_state(kif, &probe, PF_LAN_EXT) == nullptr);
	KT_EXPECT_EQ(pf_status.fcounters[0], searches + 1);
	s2.kif = pfi_all;
	s2.id = 6;
	s2.state_key = &k1;
	TAILQ_INSERT_TAIL(&k1.states, &s2, next);
	KT_EXPECT(pf_find_state(kif, &probe, PF_LAN_EXT) == &s2);
	KT_EXPECT(pf_find_state(other, &probe, PF_EXT_GWY) == &s1);
	int more = 0;
	KT_EXPECT(pf_find_state_all(&probe, PF_LAN_EXT, &more) == &s1);
	KT_EXPECT_EQ(more, 2);
	probe.ext.port = 21;
	KT_EXPECT(pf_find_state_all(&probe, PF_LAN_EXT, &more) == nullptr);
	// Source nodes: by rule, family, then address words.
	struct pf_src_node n1 = {}, n2 = {};
	n1.af = n2.af = PF_INET;
	n1.addr.addr32[0] = 1;
	n2.addr.addr32[0] = 1;
	n2.addr.addr32[2] = 9;
	KT_EXPECT_EQ(pf_src_compare(&n1, &n2), 0);
	n2.af = PF_INET6;
	KT_EXPECT_EQ(pf_src_compare(&n1, &n2), -1);
	n1.af = PF_INET6;
	KT_EXPECT_EQ(pf_src_compare(&n1, &n2), -1);
	n1.rule = &pf_default_rule;
	KT_EXPECT_EQ(pf_src_compare(&n1, &n2), 1);
	KT_EXPECT(pf_src_tree_RB_INSERT(&tree_src_tracking, &n1) == nullptr);
	KT_EXPECT(pf_src_tree_RB_FIND(&tree_src_tracking, &n1) == &n1);
}

KTEST(pf_ioctl, change_rule_after_a_checksummed_commit_frees_the_right_array)
{
	boot();
	// A main-ruleset commit sizes the rule array by the count of the day;
	// change-rule then moves the count, and the next commit frees the
	// array by its own size (here the count reached 0).
	struct pf_rule *r = new_rule();
	r->action = PF_PASS;
	load("", &r, 1);
	KT_EXPECT_EQ(pf_main_ruleset.rules[PF_RULESET_FILTER].active.ptr_array_len, 1u);
	struct pf_rule_request *pr = rule_request(PF_PASS);
	pr->action = PF_CHANGE_GET_TICKET;
	KT_EXPECT_EQ(ioc(PFIOC_CHANGE_RULE, pr), 0);
	pr->action = PF_CHANGE_REMOVE;
	pr->nr = 0;
	KT_EXPECT_EQ(ioc(PFIOC_CHANGE_RULE, pr), 0);
	KT_EXPECT_EQ(pf_main_ruleset.rules[PF_RULESET_FILTER].active.rcount, 0u);
	load("", nullptr, 0);
	load("", nullptr, 0);
	KT_EXPECT_EQ(pf_main_ruleset.rules[PF_RULESET_FILTER].inactive.ptr_array_len, 0u);
}

namespace {

// A second interface, tap0, up and running.
struct ifnet *
attach_tap()
{
	struct ifnet *tap = &tec2.ec_if;
	if_initname(tap, "tap", 0);
	tap->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	tap->if_start = rec_start;
	tap->if_init = rec_init;
	tap->if_ioctl = rec_ioctl;
	if_attach(tap);
	ether_ifattach(tap, our_mac);
	tap->if_flags |= IFF_UP | IFF_RUNNING;
	return tap;
}

}  // namespace

KTEST(pf_test, route_to_an_interface_whose_rules_drop_frees_the_packet)
{
	struct ifnet *ifp = boot();
	pf_status.running = 1;
	(void)attach_tap();
	// Rule 0: pass out quick on tse0 route-to (tap0 192.0.2.9);
	// rule 1: block out on tap0.
	struct pf_rule *r[2] = {new_rule(), new_rule()};
	r[0]->action = PF_PASS;
	r[0]->quick = 1;
	r[0]->direction = PF_OUT;
	r[0]->rt = PF_ROUTETO;
	r[0]->k_kif = pfi_kif_get("tse0");
	pfi_kif_ref_rule(r[0]->k_kif);
	struct pf_pooladdr *pa = (struct pf_pooladdr *)kmem_zalloc(sizeof(*pa), KM_SLEEP);
	pa->addr.v.a.addr = v4(192, 0, 2, 9);
	memset(&pa->addr.v.a.mask, 0xff, 4);
	pa->k_kif = pfi_kif_get("tap0");
	pfi_kif_ref_rule(pa->k_kif);
	TAILQ_INSERT_TAIL(&r[0]->k_pool_list, pa, k_entries);
	r[0]->k_pool_cur = pa;
	r[1]->action = PF_DROP;
	r[1]->direction = PF_OUT;
	r[1]->k_kif = pa->k_kif;
	pfi_kif_ref_rule(r[1]->k_kif);
	load("", r, 2);
	struct mbuf *m = packet(pkt_udp_ok, sizeof(pkt_udp_ok));
	// The hook's verdict stays the filter's; nothing is left to deliver.
	KT_EXPECT_EQ(pf_test(PF_OUT, ifp, &m, nullptr), PF_PASS);
	KT_EXPECT(m == nullptr);
	KT_EXPECT_EQ(r[1]->packets[1], 1u);
	KT_EXPECT_EQ(pa->k_kif->pfik_packets[0][1][1], 1u);
	// Through the wrapper the caller sees no error and no packet.
	m = packet(pkt_udp_ok, sizeof(pkt_udp_ok));
	KT_EXPECT_EQ(pfil4_wrapper(nullptr, &m, ifp, PFIL_OUT), 0);
	KT_EXPECT(m == nullptr);
	// A packet already re-routed four times is dropped before any lookup.
	m = packet(pkt_udp_ok, sizeof(pkt_udp_ok));
	pf_get_mtag(m)->routed = 4;
	KT_EXPECT_EQ(pf_test(PF_OUT, ifp, &m, nullptr), PF_PASS);
	KT_EXPECT(m == nullptr);
	KT_EXPECT_EQ(r[1]->packets[1], 2u);
	// Three times is not yet too many: it reaches tap0's rules.
	m = packet(pkt_udp_ok, sizeof(pkt_udp_ok));
	pf_get_mtag(m)->routed = 3;
	KT_EXPECT_EQ(pf_test(PF_OUT, ifp, &m, nullptr), PF_PASS);
	KT_EXPECT(m == nullptr);
	KT_EXPECT_EQ(r[1]->packets[1], 3u);
}

namespace {

struct sockaddr_in routed_to;
int routed;

int
catch_routed(struct ifnet *, struct mbuf *m, const struct sockaddr *dst, struct rtentry *)
{
	memcpy(&routed_to, dst, sizeof(routed_to));
	routed++;
	m_freem(m);
	return 0;
}

}  // namespace

KTEST(pf_test, a_route_to_state_keeps_the_next_hop_it_was_given)
{
	struct ifnet *ifp = boot();
	pf_status.running = 1;
	struct ifnet *tap = attach_tap();
	tap->if_output = catch_routed;
	// pass out on tse0 route-to (tap0 192.0.2.9) keep state
	struct pf_rule *r = new_rule();
	r->action = PF_PASS;
	r->direction = PF_OUT;
	r->keep_state = PF_STATE_NORMAL;
	r->rt = PF_ROUTETO;
	r->k_kif = pfi_kif_get("tse0");
	pfi_kif_ref_rule(r->k_kif);
	struct pf_pooladdr *pa = (struct pf_pooladdr *)kmem_zalloc(sizeof(*pa), KM_SLEEP);
	pa->addr.v.a.addr = v4(192, 0, 2, 9);
	memset(&pa->addr.v.a.mask, 0xff, 4);
	pa->k_kif = pfi_kif_get("tap0");
	pfi_kif_ref_rule(pa->k_kif);
	TAILQ_INSERT_TAIL(&r->k_pool_list, pa, k_entries);
	r->k_pool_cur = pa;
	load("", &r, 1);
	struct mbuf *m = packet(pkt_udp_ok, sizeof(pkt_udp_ok));
	KT_EXPECT_EQ(pf_test(PF_OUT, ifp, &m, nullptr), PF_PASS);
	KT_EXPECT(m == nullptr);
	struct pf_state *s = TAILQ_FIRST(&state_list);
	KT_ASSERT(s != nullptr);
	KT_EXPECT(s->rt_kif == pa->k_kif);
	KT_EXPECT(memcmp(&s->rt_addr, v4(192, 0, 2, 9).addr8, 4) == 0);
	KT_EXPECT_EQ(routed, 1);
	KT_EXPECT_EQ(ntohl(routed_to.sin_addr.s_addr), 0xc0000209u);
	// The pool moves on; the state's packets keep their hop.
	pa->addr.v.a.addr = v4(192, 0, 2, 10);
	m = packet(pkt_udp_ok, sizeof(pkt_udp_ok));
	KT_EXPECT_EQ(pf_test(PF_OUT, ifp, &m, nullptr), PF_PASS);
	KT_EXPECT(m == nullptr);
	KT_EXPECT_EQ(routed, 2);
	KT_EXPECT_EQ(ntohl(routed_to.sin_addr.s_addr), 0xc0000209u);
	// Each packet meets the state on tse0 and again leaving tap0.
	KT_EXPECT_EQ(s->packets[0], 4u);
}

namespace {

uint8_t routed6[64];
int routed6_len;
struct sockaddr_in6 routed6_to;

int
catch_routed6(struct ifnet *, struct mbuf *m, const struct sockaddr *dst, struct rtentry *)
{
	memcpy(&routed6_to, dst, sizeof(routed6_to));
	routed6_len = m->m_pkthdr.len;
	m_copydata(m, 0, MIN(routed6_len, (int)sizeof(routed6)), routed6);
	routed++;
	m_freem(m);
	return 0;
}

}  // namespace

namespace {

uint8_t frags[4][40];
int frag_len[4], nfrags;

int
catch_frag(struct ifnet *, struct mbuf *m, const struct sockaddr *, struct rtentry *)
{
	if (nfrags < 4) {
		frag_len[nfrags] = m->m_pkthdr.len;
		m_copydata(m, 0, MIN(m->m_pkthdr.len, 40), frags[nfrags]);
	}
	nfrags++;
	m_freem(m);
	return 0;
}

uint16_t
header_sum(const uint8_t *h)
{
	uint32_t sum = 0;
	for (int i = 0; i < 20; i += 2)
		sum += (uint32_t)(h[i] << 8 | h[i + 1]);
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	return (uint16_t)~sum;
}

}  // namespace

// pass out on tse0 route-to (tap0 192.0.2.9), tap0's MTU 28: the datagram
// leaves as fragments; with don't-fragment set it does not leave.
KTEST(pf_test, route_to_a_smaller_mtu_fragments_unless_dont_fragment)
{
	struct ifnet *ifp = boot();
	pf_status.running = 1;
	struct ifnet *tap = attach_tap();
	tap->if_output = catch_frag;
	tap->if_mtu = 28;
	struct pf_rule *r = new_rule();
	r->action = PF_PASS;
	r->direction = PF_OUT;
	r->rt = PF_ROUTETO;
	r->k_kif = pfi_kif_get("tse0");
	pfi_kif_ref_rule(r->k_kif);
	struct pf_pooladdr *pa = (struct pf_pooladdr *)kmem_zalloc(sizeof(*pa), KM_SLEEP);
	pa->addr.v.a.addr = v4(192, 0, 2, 9);
	memset(&pa->addr.v.a.mask, 0xff, 4);
	pa->k_kif = pfi_kif_get("tap0");
	pfi_kif_ref_rule(pa->k_kif);
	TAILQ_INSERT_TAIL(&r->k_pool_list, pa, k_entries);
	r->k_pool_cur = pa;
	load("", &r, 1);
	struct mbuf *m = packet(pkt_udp_ok, sizeof(pkt_udp_ok));
	KT_EXPECT_EQ(pf_test(PF_OUT, ifp, &m, nullptr), PF_PASS);
	KT_EXPECT(m == nullptr);
	// 13 bytes after the header: 8 with more-fragments, then 5 at offset 1.
	KT_ASSERT_EQ(nfrags, 2);
	KT_EXPECT_EQ(frag_len[0], 28);
	KT_EXPECT_EQ(frag_len[1], 25);
	KT_EXPECT_EQ(frags[0][6] << 8 | frags[0][7], 0x2000);
	KT_EXPECT_EQ(frags[1][6] << 8 | frags[1][7], 0x0001);
	uint8_t joined[13];
	memcpy(joined, frags[0] + 20, 8);
	memcpy(joined + 8, frags[1] + 20, 5);
	KT_EXPECT(memcmp(joined, pkt_udp_ok + 20, 13) == 0);
	for (int i = 0; i < 2; i++) {
		KT_EXPECT_EQ(header_sum(frags[i]), 0);
		KT_EXPECT(memcmp(frags[i] + 12, pkt_udp_ok + 12, 8) == 0);
	}
	uint8_t df[sizeof(pkt_udp_ok)];
	memcpy(df, pkt_udp_ok, sizeof(df));
	df[6] = 0x40;
	df[10] = df[11] = 0;
	const uint16_t sum = header_sum(df);
	df[10] = (uint8_t)(sum >> 8);
	df[11] = (uint8_t)sum;
	const uint64_t cantfrag = ip_stat_get(IP_STAT_CANTFRAG);
	m = packet(df, sizeof(df));
	KT_EXPECT_EQ(pf_test(PF_OUT, ifp, &m, nullptr), PF_PASS);
	KT_EXPECT(m == nullptr);
	KT_EXPECT_EQ(nfrags, 2);
	KT_EXPECT_EQ(ip_stat_get(IP_STAT_CANTFRAG), cantfrag + 1);
}

// pass out on tse0 fastroute, with no route to 10.2.0.2: counted, freed.
KTEST(pf_test, fastroute_without_a_route_frees_the_packet)
{
	struct ifnet *ifp = boot();
	pf_status.running = 1;
	struct pf_rule *r = new_rule();
	r->action = PF_PASS;
	r->direction = PF_OUT;
	r->rt = PF_FASTROUTE;
	load("", &r, 1);
	const uint64_t noroute = ip_stat_get(IP_STAT_NOROUTE);
	const uint64_t sent = ifp->if_opackets;
	struct mbuf *m = packet(pkt_udp_ok, sizeof(pkt_udp_ok));
	KT_EXPECT_EQ(pf_test(PF_OUT, ifp, &m, nullptr), PF_PASS);
	KT_EXPECT(m == nullptr);
	KT_EXPECT_EQ(ip_stat_get(IP_STAT_NOROUTE), noroute + 1);
	KT_EXPECT_EQ(ifp->if_opackets, sent);
}

// pass out on tse0 route-to / dup-to (tap0 fe80::9), IPv6, no state.
KTEST(pf_test, ipv6_route_to_and_dup_to_leave_through_the_pool_interface)
{
	struct ifnet *ifp = boot();
	pf_status.running = 1;
	struct ifnet *tap = attach_tap();
	tap->if_output = catch_routed6;
	tap->if_type = 1;	// "other": a type without a neighbour cache
	struct pf_rule *r = new_rule();
	r->action = PF_PASS;
	r->direction = PF_OUT;
	r->rt = PF_ROUTETO;
	r->af = PF_INET6;
	r->k_kif = pfi_kif_get("tse0");
	pfi_kif_ref_rule(r->k_kif);
	struct pf_pooladdr *pa = (struct pf_pooladdr *)kmem_zalloc(sizeof(*pa), KM_SLEEP);
	static const uint8_t hop[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
	memcpy(&pa->addr.v.a.addr, hop, 16);
	memset(&pa->addr.v.a.mask, 0xff, 16);
	pa->k_kif = pfi_kif_get("tap0");
	pfi_kif_ref_rule(pa->k_kif);
	TAILQ_INSERT_TAIL(&r->k_pool_list, pa, k_entries);
	r->k_pool_cur = pa;
	load("", &r, 1);
	struct mbuf *m = packet(pkt_v6_udp, sizeof(pkt_v6_udp));
	KT_EXPECT_EQ(pf_test6(PF_OUT, ifp, &m, nullptr), PF_PASS);
	KT_EXPECT(m == nullptr);
	KT_ASSERT_EQ(routed, 1);
	// Unchanged bytes, to the hop with tap0's index in its scope word.
	KT_EXPECT_EQ(routed6_len, (int)sizeof(pkt_v6_udp));
	KT_EXPECT(memcmp(routed6, pkt_v6_udp, sizeof(pkt_v6_udp)) == 0);
	uint8_t want[16];
	memcpy(want, hop, 16);
	want[2] = (uint8_t)(tap->if_index >> 8);
	want[3] = (uint8_t)tap->if_index;
	KT_EXPECT(memcmp(&routed6_to.sin6_addr, want, 16) == 0);
	KT_EXPECT_EQ(routed6_to.sin6_family, AF_INET6);
	// Dup-to: a copy leaves, the packet stays with the caller.
	r->rt = PF_DUPTO;
	m = packet(pkt_v6_udp, sizeof(pkt_v6_udp));
	KT_EXPECT_EQ(pf_test6(PF_OUT, ifp, &m, nullptr), PF_PASS);
	KT_ASSERT(m != nullptr);
	KT_EXPECT_EQ(m->m_pkthdr.len, (int)sizeof(pkt_v6_udp));
	m_freem(m);
	KT_EXPECT_EQ(routed, 2);
	// Larger than tap0 takes: counted as too big, nothing leaves, and
	// route-to keeps no packet for the caller either.
	struct in6_ifextra *x = (struct in6_ifextra *)tap->if_afdata[AF_INET6];
	KT_ASSERT(x != nullptr);
	tap->if_mtu = 48;
	static const uint8_t kinds[] = {PF_DUPTO, PF_ROUTETO};
	for (uint8_t rt : kinds) {
		r->rt = rt;
		m = packet(pkt_v6_udp, sizeof(pkt_v6_udp));
		KT_EXPECT_EQ(pf_test6(PF_OUT, ifp, &m, nullptr), PF_PASS);
		KT_EXPECT((m != nullptr) == (rt == PF_DUPTO));
		m_freem(m);
	}
	KT_EXPECT_EQ(x->in6_ifstat[IFS6_IN_TOOBIG], 2u);
	KT_EXPECT_EQ(routed, 2);
}

KTEST(pf_test, a_bound_socket_supplies_the_owner)
{
	struct ifnet *ifp = boot();
	pf_status.running = 1;
	struct socket *so = nullptr;
	KT_ASSERT_EQ(socreate(AF_INET, &so, SOCK_DGRAM, 0, curlwp, nullptr), 0);
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_in a = sin4(0);
	a.sin_port = htons(53);
	memcpy(mtod(nam, void *), &a, sizeof(a));
	nam->m_len = sizeof(a);
	KT_ASSERT_EQ(sobind(so, nam, curlwp), 0);
	m_freem(nam);
	// Incoming to port 53: the bound socket is the local end, owner uid 0.
	struct {
		uint8_t op;
		uint32_t uid;
		int dir, want;
	} cases[] = {
		{PF_OP_EQ, 0, PF_IN, PF_DROP},
		{PF_OP_LT, 1, PF_IN, PF_DROP},
		{PF_OP_EQ, 5, PF_IN, PF_PASS},
		// Outgoing from port 1234: no socket there.
		{PF_OP_EQ, 0, PF_OUT, PF_PASS},
		{PF_OP_EQ, 0x7fffffff, PF_OUT, PF_DROP},
	};
	for (const auto &c : cases) {
		struct pf_rule *r = new_rule();
		r->action = PF_DROP;
		r->uid.op = c.op;
		r->uid.uid[0] = c.uid;
		load("", &r, 1);
		struct mbuf *m = packet(pkt_udp_ok, sizeof(pkt_udp_ok));
		KT_EXPECT_EQ(pf_test(c.dir, ifp, &m, nullptr), c.want);
		m_freem(m);
	}
	soclose(so);
	// A listening TCP socket on port 80 owns the SYN coming to it.
	so = nullptr;
	KT_ASSERT_EQ(socreate(AF_INET, &so, SOCK_STREAM, 0, curlwp, nullptr), 0);
	nam = m_get(M_WAIT, MT_SONAME);
	a.sin_port = htons(80);
	memcpy(mtod(nam, void *), &a, sizeof(a));
	nam->m_len = sizeof(a);
	KT_ASSERT_EQ(sobind(so, nam, curlwp), 0);
	m_freem(nam);
	KT_ASSERT_EQ(solisten(so, 5, curlwp), 0);
	const uint32_t uids[] = {0, 5};
	for (const uint32_t uid : uids) {
		struct pf_rule *r = new_rule();
		r->action = PF_DROP;
		r->uid.op = PF_OP_EQ;
		r->uid.uid[0] = uid;
		load("", &r, 1);
		struct mbuf *m = packet(pkt_tcp_syn, sizeof(pkt_tcp_syn));
		KT_EXPECT_EQ(pf_test(PF_IN, ifp, &m, nullptr), uid == 0 ? PF_DROP : PF_PASS);
		m_freem(m);
	}
	soclose(so);
	// An IPv6 socket bound to port 53 owns the IPv6 datagram coming to it.
	so = nullptr;
	KT_ASSERT_EQ(socreate(AF_INET6, &so, SOCK_DGRAM, 0, curlwp, nullptr), 0);
	nam = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_in6 a6 = {};
	a6.sin6_len = sizeof(a6);
	a6.sin6_family = AF_INET6;
	a6.sin6_port = htons(53);
	memcpy(mtod(nam, void *), &a6, sizeof(a6));
	nam->m_len = sizeof(a6);
	KT_ASSERT_EQ(sobind(so, nam, curlwp), 0);
	m_freem(nam);
	for (const uint32_t uid : uids) {
		struct pf_rule *r = new_rule();
		r->action = PF_DROP;
		r->uid.op = PF_OP_EQ;
		r->uid.uid[0] = uid;
		load("", &r, 1);
		struct mbuf *m = packet(pkt_v6_udp, sizeof(pkt_v6_udp));
		KT_EXPECT_EQ(pf_test6(PF_IN, ifp, &m, nullptr), uid == 0 ? PF_DROP : PF_PASS);
		m_freem(m);
	}
	soclose(so);
}

KTEST(pf_test, return_icmp_answers_with_the_rules_type_and_code)
{
	struct ifnet *ifp = boot();
	pf_status.running = 1;
	add_address(ifp, 0x0a020002, 0xffff0000);
	struct pf_rule *r = new_rule();
	r->action = PF_DROP;
	r->rule_flag = PFRULE_RETURNICMP;
	r->return_icmp = (3 << 8) | 13;
	load("", &r, 1);
	const uint64_t before = icmp_stat_get(ICMP_STAT_OUTHIST + 3);
	const unsigned asked = pf_trace.icmps;
	struct mbuf *m = packet(pkt_udp_ok, sizeof(pkt_udp_ok));
	KT_EXPECT_EQ(pf_test(PF_IN, ifp, &m, nullptr), PF_DROP);
	m_freem(m);
	KT_EXPECT_EQ(pf_trace.icmps, asked + 1);
	KT_EXPECT_EQ(icmp_stat_get(ICMP_STAT_OUTHIST + 3), before + 1);
	// A TCP segment under return-rst gets a reset, not an ICMP answer.
	r = new_rule();
	r->action = PF_DROP;
	r->rule_flag = PFRULE_RETURN;
	r->return_icmp = (3 << 8) | 13;
	load("", &r, 1);
	const unsigned resets = pf_trace.resets;
	m = packet(pkt_tcp_syn, sizeof(pkt_tcp_syn));
	KT_EXPECT_EQ(pf_test(PF_IN, ifp, &m, nullptr), PF_DROP);
	m_freem(m);
	KT_EXPECT_EQ(pf_trace.resets, resets + 1);
	KT_EXPECT_EQ(icmp_stat_get(ICMP_STAT_OUTHIST + 3), before + 1);
}

namespace {

struct ethercom tec3;

}  // namespace

// A dynamic address names its table by its kinds and mask bits, and each
// kind takes its own addresses of the interface: its own, the networks,
// the broadcast addresses, the peers, or only the first of a family;
// the mask bits cut each address to its network.
KTEST(pf_if, dynamic_address_kinds_names_and_mask_bits)
{
	(void)boot();
	pf_status.running = 1;
	struct ifnet *ifp = &tec3.ec_if;
	if_initname(ifp, "pfd", 0);
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	ifp->if_start = rec_start;
	ifp->if_init = rec_init;
	if_attach(ifp);
	ether_ifattach(ifp, our_mac);
	static struct sockaddr_in a[2], m[2], b[2];
	a[0] = sin4(0x0a010203);
	m[0] = sin4(0xffffff00);
	b[0] = sin4(0x0a0102ff);
	a[1] = sin4(0x0a010304);
	m[1] = sin4(0xffff0000);
	b[1] = sin4(0x0a01ffff);
	static const uint8_t g6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
	static const uint8_t m64[16] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	static struct sockaddr_in6 a6s, m6s;
	a6s = sin6_bytes(g6);
	m6s = sin6_bytes(m64);
	static struct ifaddr ifa[3];
	memset(ifa, 0, sizeof(ifa));
	for (int i = 0; i < 2; i++) {
		ifa[i].ifa_addr = (struct sockaddr *)&a[i];
		ifa[i].ifa_netmask = (struct sockaddr *)&m[i];
		ifa[i].ifa_broadaddr = (struct sockaddr *)&b[i];
	}
	ifa[2].ifa_addr = (struct sockaddr *)&a6s;
	ifa[2].ifa_netmask = (struct sockaddr *)&m6s;
	for (int i = 0; i < 3; i++)
		TAILQ_INSERT_TAIL(&ifp->if_addrlist, &ifa[i], ifa_list);

	const struct {
		uint8_t iflags;
		int bits;
		const char *name;
		int n4, entries;
		uint32_t yes, no;
	} cases[] = {
		// The table holds both families; the IPv4 count is of its own.
		{0, 32, "pfd0", 2, 3, 0x0a010304, 0x0a010305},
		{PFI_AFLAG_NETWORK, 32, "pfd0:network", 2, 3, 0x0a01f001, 0x0a020001},
		{PFI_AFLAG_BROADCAST, 32, "pfd0:broadcast", 2, 2, 0x0a0102ff, 0x0a010203},
		{PFI_AFLAG_PEER, 32, "pfd0:peer", 0, 0, 0, 0x0a010203},
		{PFI_AFLAG_NOALIAS, 32, "pfd0:0", 1, 2, 0x0a010203, 0x0a010304},
		{PFI_AFLAG_NETWORK | PFI_AFLAG_NOALIAS, 32, "pfd0:network:0", 1, 2, 0x0a0102fe,
		    0x0a010301},
		{0, 24, "pfd0/24", 2, 3, 0x0a0103c8, 0x0a010401},
		{0, 31, "pfd0/31", 2, 3, 0x0a010305, 0x0a010306},
		// Both broadcast addresses cut to one network.
		{PFI_AFLAG_BROADCAST, 8, "pfd0:broadcast/8", 1, 1, 0x0a7f0000, 0x0b000000},
		{PFI_AFLAG_BROADCAST | PFI_AFLAG_PEER, 32, "pfd0:broadcast:peer", 0, 0, 0,
		    0x0a0102ff},
	};
	for (const auto &c : cases) {
		struct pf_addr_wrap aw = {};
		aw.type = PF_ADDR_DYNIFTL;
		strlcpy(aw.v.ifname, "pfd0", sizeof(aw.v.ifname));
		aw.v.a.mask.addr32[0] = htonl((uint32_t)(0xffffffffull << (32 - c.bits)));
		aw.iflags = c.iflags;
		struct pf_addr_kref k = {};
		KT_ASSERT_EQ(pfi_dynaddr_setup(&aw, &k, PF_INET), 0);
		KT_ASSERT(k.dyn != nullptr);
		KT_EXPECT_STREQ(k.dyn->pfid_kt->pfrkt_name, c.name);
		KT_EXPECT_EQ(k.dyn->pfid_net, c.bits == 32 ? 128 : c.bits);
		KT_EXPECT_EQ(k.dyn->pfid_acnt4, c.n4);
		KT_EXPECT_EQ(k.dyn->pfid_acnt6, 0);
		KT_EXPECT_EQ(k.dyn->pfid_kt->pfrkt_cnt, c.entries);
		if (c.yes != 0) {
			union pf_addr y = {};
			y.addr32[0] = htonl(c.yes);
			KT_EXPECT_EQ(pfi_match_addr(k.dyn, &y, PF_INET), 1);
		}
		union pf_addr n = {};
		n.addr32[0] = htonl(c.no);
		KT_EXPECT_EQ(pfi_match_addr(k.dyn, &n, PF_INET), 0);
		pfi_dynaddr_remove(&aw, &k);
		KT_EXPECT(k.dyn == nullptr);
	}
	KT_EXPECT_EQ(pfr_ktable_cnt, 0);

	// One IPv6 address: matched by its own address and mask, not the table.
	struct pf_addr_wrap aw = {};
	aw.type = PF_ADDR_DYNIFTL;
	strlcpy(aw.v.ifname, "pfd0", sizeof(aw.v.ifname));
	memset(&aw.v.a.mask, 0xff, sizeof(aw.v.a.mask));
	struct pf_addr_kref k = {};
	KT_ASSERT_EQ(pfi_dynaddr_setup(&aw, &k, PF_INET6), 0);
	KT_EXPECT_EQ(k.dyn->pfid_net, 128);
	KT_EXPECT_EQ(k.dyn->pfid_acnt6, 1);
	KT_EXPECT_EQ(k.dyn->pfid_acnt4, 0);
	union pf_addr x = v6_bytes(g6);
	KT_EXPECT_EQ(pfi_match_addr(k.dyn, &x, PF_INET6), 1);
	const uint64_t nomatch = k.dyn->pfid_kt->pfrkt_nomatch;
	x.addr8[15] = 8;
	KT_EXPECT_EQ(pfi_match_addr(k.dyn, &x, PF_INET6), 0);
	KT_EXPECT_EQ(k.dyn->pfid_kt->pfrkt_nomatch, nomatch);
	x.addr32[0] = htonl(0x0a010203);
	KT_EXPECT_EQ(pfi_match_addr(k.dyn, &x, PF_INET), 0);
	KT_EXPECT_EQ(pfi_match_addr(k.dyn, &x, 7), 0);
	pfi_dynaddr_remove(&aw, &k);

	// More addresses than the first buffer holds: the buffer grows and
	// every one reaches the table.
	static struct sockaddr_in many[80];
	static struct ifaddr mifa[80];
	memset(mifa, 0, sizeof(mifa));
	for (int i = 0; i < 80; i++) {
		many[i] = sin4(0x0a640000 + (uint32_t)i);
		mifa[i].ifa_addr = (struct sockaddr *)&many[i];
		TAILQ_INSERT_TAIL(&ifp->if_addrlist, &mifa[i], ifa_list);
	}
	KT_ASSERT_EQ(pfi_dynaddr_setup(&aw, &k, PF_INET), 0);
	KT_EXPECT_EQ(k.dyn->pfid_acnt4, 82);
	KT_EXPECT_EQ(k.dyn->pfid_kt->pfrkt_cnt, 83);
	union pf_addr last = v4(10, 100, 0, 79);
	KT_EXPECT_EQ(pfi_match_addr(k.dyn, &last, PF_INET), 1);
	// An address going is seen on the next change of the interface.
	TAILQ_REMOVE(&ifp->if_addrlist, &mifa[79], ifa_list);
	KT_EXPECT_EQ(pfil_ifaddr_wrapper(nullptr, nullptr, ifp, PFIL_IFADDR), 0);
	KT_EXPECT_EQ(k.dyn->pfid_acnt4, 81);
	KT_EXPECT_EQ(pfi_match_addr(k.dyn, &last, PF_INET), 0);
	pfi_dynaddr_remove(&aw, &k);
	for (int i = 0; i < 79; i++)
		TAILQ_REMOVE(&ifp->if_addrlist, &mifa[i], ifa_list);
	for (int i = 0; i < 3; i++)
		TAILQ_REMOVE(&ifp->if_addrlist, &ifa[i], ifa_list);
	KT_EXPECT_EQ(pfr_ktable_cnt, 0);
	if_detach(ifp);
}

// A dynamic address whose record or table cannot be had is refused whole:
// the interface record's rule count and the tables are as before.
KTEST(pf_if, a_dynamic_address_without_memory_keeps_nothing)
{
	(void)boot();
	pf_status.running = 1;
	struct pfi_kif *kif = pfi_kif_get("tse0");
	KT_ASSERT(kif != nullptr);
	pfi_kif_ref(kif, PFI_KIF_REF_RULE);
	const int refs = kif->pfik_rules;
	const int tables = pfr_ktable_cnt;
	struct pf_addr_wrap aw = {};
	aw.type = PF_ADDR_DYNIFTL;
	strlcpy(aw.v.ifname, "tse0", sizeof(aw.v.ifname));
	memset(&aw.v.a.mask, 0xff, sizeof(aw.v.a.mask));
	int refused = 0;
	bool kept = false;
	for (u_int nth = 1;; nth++) {
		KT_ASSERT(nth < 64);
		struct pf_addr_kref k = {};
		ktest_allocfail_nth(nth);
		const int rv = pfi_dynaddr_setup(&aw, &k, PF_INET);
		if (ktest_allocfail_off() == 0) {
			KT_EXPECT_EQ(rv, 0);
			KT_ASSERT(k.dyn != nullptr);
			KT_EXPECT_EQ(kif->pfik_rules, refs + 1);
			pfi_dynaddr_remove(&aw, &k);
			break;
		}
		if (rv != 0) {
			// The record, or a table: its own or its root's.
			KT_EXPECT(!kept);
			refused++;
			KT_EXPECT(k.dyn == nullptr);
			KT_EXPECT_EQ(kif->pfik_rules, refs);
			KT_EXPECT_EQ(pfr_ktable_cnt, tables);
			KT_EXPECT(pf_find_anchor("_pf") == nullptr);
		} else {
			// Past those the address is kept; what its table lacks is
			// filled on the next change.
			kept = true;
			KT_ASSERT(k.dyn != nullptr);
			pfi_dynaddr_remove(&aw, &k);
		}
	}
	// The record, then each table's record and two trees.
	KT_EXPECT_EQ(refused, 7);
	KT_EXPECT_EQ(kif->pfik_rules, refs);
	KT_EXPECT_EQ(pfr_ktable_cnt, tables);
	pfi_kif_unref(kif, PFI_KIF_REF_RULE);
}

namespace {

// The packet in a chain whose first mbuf holds only its first bytes.
struct mbuf *
chain(const uint8_t *bytes, int len, int first)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	struct mbuf *n = m_get(M_WAIT, MT_DATA);
	memcpy(mtod(m, uint8_t *), bytes, (size_t)first);
	memcpy(mtod(n, uint8_t *), bytes + first, (size_t)(len - first));
	m->m_len = first;
	n->m_len = len - first;
	m->m_next = n;
	m->m_pkthdr.len = len;
	return m;
}

} // namespace

// The protocol checksum test: the header span it takes (at least an IPv4
// header before, 8 bytes of protocol, no more than the packet has), a UDP
// sum of zero as none over IPv4 only, and a first mbuf too short for the
// header the sum reads from.
KTEST(pf_match, protocol_checksums_of_scapys_packets_and_their_bounds)
{
	boot();
	uint8_t icmp[36] = {0x45, 0, 0, 36, 0, 1, 0, 0, 64, 1, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2,
	    8, 0, 0, 0, 0x12, 0x34, 0, 1, 'p', 'i', 'n', 'g', 'p', 'o', 'n', 'g'};
	uint32_t s = 0;
	for (int i = 20; i < 36; i += 2)
		s += (uint32_t)(icmp[i] << 8 | icmp[i + 1]);
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	icmp[22] = (uint8_t)(~s >> 8);
	icmp[23] = (uint8_t)~s;
	// An echo of no data: the 8 bytes of its header.
	uint8_t icmp8[28];
	memcpy(icmp8, icmp, sizeof(icmp8));
	icmp8[3] = 28;
	icmp8[22] = icmp8[23] = 0;
	s = 0;
	for (int i = 20; i < 28; i += 2)
		s += (uint32_t)(icmp8[i] << 8 | icmp8[i + 1]);
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	icmp8[22] = (uint8_t)(~s >> 8);
	icmp8[23] = (uint8_t)~s;
	uint8_t udp0[sizeof(pkt_udp_ok)], v6udp0[sizeof(pkt_v6_udp)], icmp_bad[sizeof(icmp)];
	uint8_t v6bad[sizeof(pkt_v6_udp)];
	memcpy(udp0, pkt_udp_ok, sizeof(udp0));
	udp0[26] = udp0[27] = 0;
	udp0[28] ^= 0xff;	// the data no sum covers
	memcpy(v6udp0, pkt_v6_udp, sizeof(v6udp0));
	v6udp0[46] = v6udp0[47] = 0;
	memcpy(icmp_bad, icmp, sizeof(icmp));
	icmp_bad[35] ^= 1;
	memcpy(v6bad, pkt_v6_udp, sizeof(v6bad));
	v6bad[sizeof(v6bad) - 1] ^= 1;
	const int U = (int)sizeof(pkt_udp_ok), T = (int)sizeof(pkt_tcp_syn), V = (int)sizeof(pkt_v6_udp);
	const struct {
		const char *what;
		const uint8_t *b;
		int len, first, off, plen;
		uint8_t p, af;
		int bad;
	} cases[] = {
	    {"udp", pkt_udp_ok, U, U, 20, U - 20, 17, PF_INET, 0},
	    {"udp offset 19", pkt_udp_ok, U, U, 19, U - 19, 17, PF_INET, 1},
	    {"udp one past the packet", pkt_udp_ok, U, U, 20, U - 19, 17, PF_INET, 1},
	    {"udp span of 7", pkt_udp_ok, U, U, 20, 7, 17, PF_INET, 1},
	    {"udp without a sum", udp0, U, U, 20, U - 20, 17, PF_INET, 0},
	    {"udp in a chain", pkt_udp_ok, U, 20, 20, U - 20, 17, PF_INET, 0},
	    {"udp header split at 19", pkt_udp_ok, U, 19, 20, U - 20, 17, PF_INET, 1},
	    {"tcp", pkt_tcp_syn, T, T, 20, T - 20, 6, PF_INET, 0},
	    {"tcp with a bad sum", pkt_tcp_syn_bad_sum, T, T, 20, T - 20, 6, PF_INET, 1},
	    {"icmp", icmp, 36, 36, 20, 16, 1, PF_INET, 0},
	    {"icmp changed", icmp_bad, 36, 36, 20, 16, 1, PF_INET, 1},
	    {"icmp of 8 bytes", icmp8, 28, 28, 20, 8, 1, PF_INET, 0},
	    {"icmp in a chain", icmp, 36, 20, 20, 16, 1, PF_INET, 0},
	    {"icmp split at 19", icmp, 36, 19, 20, 16, 1, PF_INET, 1},
	    {"ipv6 udp", pkt_v6_udp, V, V, 40, V - 40, 17, PF_INET6, 0},
	    {"ipv6 udp changed", v6bad, V, V, 40, V - 40, 17, PF_INET6, 1},
	    {"ipv6 udp without a sum", v6udp0, V, V, 40, V - 40, 17, PF_INET6, 1},
	    {"ipv6 udp in a chain", pkt_v6_udp, V, 40, 40, V - 40, 17, PF_INET6, 0},
	    {"ipv6 header split at 39", pkt_v6_udp, V, 39, 40, V - 40, 17, PF_INET6, 1},
	    {"another family", pkt_udp_ok, U, U, 20, U - 20, 17, 7, 1},
	};
	for (const auto &c : cases) {
		struct mbuf *m = c.first == c.len ? packet(c.b, c.len) : chain(c.b, c.len, c.first);
		const int got = pf_check_proto_cksum(m, PF_IN, c.off, c.plen, c.p, c.af);
		KT_EXPECT_EQ(got, c.bad);
		if (got != c.bad)
			KT_EXPECT_STREQ(c.what, "");
		m_freem(m);
	}
}

// The interface listing's name filter, declared where it is used.
int pfi_skip_if(const char *, const struct pfi_kif *);

// A filter names one interface, or a driver's family when it ends in no
// digit: then only that prefix followed by a unit number passes.
KTEST(pf_if, the_listing_filter_by_interface_or_family)
{
	boot();
	const struct {
		const char *filter, *name;
		int skip;
	} cases[] = {
	    {nullptr, "tse0", 0}, {"", "tse0", 0}, {"tse0", "tse0", 0}, {"tse", "tse", 0},
	    {"tse", "tse0", 0}, {"tse", "tse9", 0}, {"tse", "tse12", 0}, {"t", "t0", 0},
	    {"tse", "tsex0", 1}, {"tse", "tse/", 1}, {"tse", "tse:", 1}, {"t", "tse0", 1},
	    {"tap", "tse0", 1}, {"tse0", "tse01", 1}, {"tse9", "tse91", 1}, {"tse1", "tse12", 1},
	    {"tse/", "tse/0", 0}, {"tse:", "tse:0", 0}, {"tse", "ts0", 1},
	};
	static struct pfi_kif k;
	for (const auto &c : cases) {
		memset(&k, 0, sizeof(k));
		strlcpy(k.pfik_name, c.name, sizeof(k.pfik_name));
		const int got = pfi_skip_if(c.filter, &k);
		KT_EXPECT_EQ(got, c.skip);
		if (got != c.skip)
			KT_EXPECT_STREQ(c.name, c.filter != nullptr ? c.filter : "(none)");
	}
}

namespace {

// 2001:db8::1 -> 2001:db8::2 with the next header, the extension bytes and
// the upper-layer bytes given; the payload length from plen, or counted
// when plen is -1.
struct mbuf *
v6_packet(uint8_t nxt, const uint8_t *ext, int extlen, const uint8_t *upper, int ulen,
    int plen = -1)
{
	uint8_t b[200] = {0x60, 0, 0, 0};
	const int pl = plen >= 0 ? plen : extlen + ulen;
	b[4] = (uint8_t)(pl >> 8);
	b[5] = (uint8_t)pl;
	b[6] = nxt;
	b[7] = 64;
	const uint8_t a[16] = {0x20, 0x01, 0x0d, 0xb8};
	memcpy(b + 8, a, 16);
	memcpy(b + 24, a, 16);
	b[23] = 1;
	b[39] = 2;
	if (extlen > 0)
		memcpy(b + 40, ext, (size_t)extlen);
	if (ulen > 0)
		memcpy(b + 40 + extlen, upper, (size_t)ulen);
	return packet(b, 40 + extlen + ulen);
}

}  // namespace

// The IPv6 header chain walked to the upper layer: hop-by-hop and
// destination options in 8-byte units past the first 8, AH in 4-byte units
// past the first 8, so that a rule on the UDP port sees the right bytes;
// a header cut short, ICMPv4 under IPv6, and UDP lengths and ports the
// packet cannot hold are dropped.
KTEST(pf_test, ipv6_headers_walked_to_the_udp_port)
{
	struct ifnet *ifp = boot();
	// UDP 1000 -> 53 (or 54), length 8 + 4 data bytes.
	const uint8_t u53[12] = {0x03, 0xe8, 0, 53, 0, 12, 0, 0, 1, 2, 3, 4};
	const uint8_t u54[12] = {0x03, 0xe8, 0, 54, 0, 12, 0, 0, 1, 2, 3, 4};
	uint8_t ulen7[12], ulen8[12], ulen13[12], port0[12];
	memcpy(ulen7, u54, 12);
	ulen7[5] = 7;
	memcpy(ulen8, u54, 12);
	ulen8[5] = 8;
	memcpy(ulen13, u54, 12);
	ulen13[5] = 13;
	memcpy(port0, u54, 12);
	port0[3] = 0;
	// Hop-by-hop of 8 bytes and of 16 (length 1), then UDP; AH of 24
	// bytes (length 4), then UDP; destination options, then AH.
	uint8_t hbh8[8] = {17, 0, 1, 4, 0, 0, 0, 0};
	uint8_t hbh16[16] = {17, 1, 1, 12};
	uint8_t ah24[24] = {17, 4, 0, 0, 0, 0, 0x10, 0x01, 0, 0, 0, 1};
	uint8_t dst_ah[32] = {51, 0, 1, 4, 0, 0, 0, 0, 17, 4, 0, 0, 0, 0, 0x10, 0x02, 0, 0, 0, 1};
	const struct {
		const char *what;
		uint8_t nxt;
		const uint8_t *ext;
		int extlen;
		const uint8_t *upper;
		int ulen;
		int want;
		int reason;	// the counter that moves by one (a match by the default rule too), -1 none
	} cases[] = {
	    {"udp 53", 17, nullptr, 0, u53, 12, PF_DROP, PFRES_MATCH},
	    {"udp 54", 17, nullptr, 0, u54, 12, PF_PASS, PFRES_MATCH},
	    {"hop-by-hop 8, udp 53", 0, hbh8, 8, u53, 12, PF_DROP, PFRES_MATCH},
	    {"hop-by-hop 8, udp 54", 0, hbh8, 8, u54, 12, PF_PASS, PFRES_MATCH},
	    {"hop-by-hop 16, udp 53", 0, hbh16, 16, u53, 12, PF_DROP, PFRES_MATCH},
	    {"ah 24, udp 53", 51, ah24, 24, u53, 12, PF_DROP, PFRES_MATCH},
	    {"ah 24, udp 54", 51, ah24, 24, u54, 12, PF_PASS, PFRES_MATCH},
	    {"options, ah, udp 53", 60, dst_ah, 32, u53, 12, PF_DROP, PFRES_MATCH},
	    {"hop-by-hop cut after a byte", 0, hbh8, 1, nullptr, 0, PF_DROP, PFRES_SHORT},
	    {"ah cut after a byte", 51, ah24, 1, nullptr, 0, PF_DROP, PFRES_SHORT},
	    {"icmp under ipv6", 1, nullptr, 0, u54, 12, PF_DROP, -1},
	    {"udp length 7", 17, nullptr, 0, ulen7, 12, PF_DROP, PFRES_SHORT},
	    {"udp length 8", 17, nullptr, 0, ulen8, 12, PF_PASS, PFRES_MATCH},
	    {"udp length 13 of 12", 17, nullptr, 0, ulen13, 12, PF_DROP, PFRES_SHORT},
	    {"udp to port 0", 17, nullptr, 0, port0, 12, PF_DROP, PFRES_SHORT},
	    {"udp header cut", 17, nullptr, 0, u53, 7, PF_DROP, PFRES_SHORT},
	};
	struct pf_rule *r = new_rule();
	r->action = PF_DROP;
	r->direction = PF_IN;
	r->af = PF_INET6;
	r->proto = IPPROTO_UDP;
	r->dst.port[0] = htons(53);
	r->dst.port_op = PF_OP_EQ;
	load("", &r, 1);
	pf_status.running = 1;
	for (const auto &c : cases) {
		struct pf_status before = pf_status;
		struct mbuf *m = v6_packet(c.nxt, c.ext, c.extlen, c.upper, c.ulen);
		const int got = pf_test6(PF_IN, ifp, &m, nullptr);
		if (got != c.want)
			ktest_fail_values(__FILE__, __LINE__, c.what, got, c.want);
		for (int i = 0; i < PFRES_MAX; i++)
			if (pf_status.counters[i] != before.counters[i] + (i == c.reason ? 1 : 0))
				ktest_fail_values(__FILE__, __LINE__, c.what, i,
				    (long long)(pf_status.counters[i] - before.counters[i]));
		if (m != nullptr)
			m_freem(m);
	}
	pf_status.running = 0;
	load("", nullptr, 0);
}

// A rule's destination table counts the packet it decided, by direction
// and verdict, on the table and on the entry that matched; a negated table
// counts when the address is outside it, and a rule that did not match
// counts nothing.
KTEST(pf_table, a_destination_table_counts_by_direction_and_verdict)
{
	struct ifnet *ifp = boot();
	const struct pfr_addr in2[] = {a4(10, 2, 0, 0, 16)};
	const struct pfr_addr in9[] = {a4(10, 9, 0, 0, 16)};
	struct pfr_ktable *t2 = make_table("dt2", in2, 1, PFR_TBL_PERSIST);
	struct pfr_ktable *t9 = make_table("dt9", in9, 1, PFR_TBL_PERSIST);
	KT_ASSERT(t2 != nullptr && t9 != nullptr);
	struct pfr_kentry *e2 = pfr_lookup_addr(t2, &in2[0], 1);
	KT_ASSERT(e2 != nullptr);
	const struct {
		int dir;
		uint8_t action;
		const char *table;
		uint8_t neg;
		int want;
		int counted;	// 0: not, 1: on the table, 2: on the table and its entry
	} cases[] = {
	    {PF_IN, PF_PASS, "dt2", 0, PF_PASS, 2},
	    {PF_OUT, PF_PASS, "dt2", 0, PF_PASS, 2},
	    {PF_IN, PF_DROP, "dt2", 0, PF_DROP, 2},
	    {PF_OUT, PF_DROP, "dt2", 0, PF_DROP, 2},
	    {PF_IN, PF_DROP, "dt9", 1, PF_DROP, 1},
	    {PF_OUT, PF_PASS, "dt9", 1, PF_PASS, 1},
	    {PF_IN, PF_DROP, "dt2", 1, PF_PASS, 0},
	    {PF_IN, PF_DROP, "dt9", 0, PF_PASS, 0},
	};
	pf_status.running = 1;
	for (const auto &c : cases) {
		struct pf_rule *r = new_rule();
		r->action = c.action;
		r->direction = (uint8_t)c.dir;
		r->dst.addr.type = PF_ADDR_TABLE;
		r->dst.neg = c.neg;
		strlcpy(r->dst.addr.v.tblname, c.table, sizeof(r->dst.addr.v.tblname));
		KT_ASSERT_EQ(pf_tbladdr_setup(&pf_main_ruleset, &r->dst.addr, &r->k_dst), 0);
		load("", &r, 1);
		struct pfr_ktable *kt = strcmp(c.table, "dt2") == 0 ? t2 : t9;
		uint64_t tp[2][3], tb[2][3], ep[2][2], eb[2][2];
		memcpy(tp, kt->pfrkt_packets, sizeof(tp));
		memcpy(tb, kt->pfrkt_bytes, sizeof(tb));
		memcpy(ep, e2->pfrke_packets, sizeof(ep));
		memcpy(eb, e2->pfrke_bytes, sizeof(eb));
		struct mbuf *m = packet(pkt_udp_ok, sizeof(pkt_udp_ok));
		KT_EXPECT_EQ(pf_test(c.dir, ifp, &m, nullptr), c.want);
		if (m != nullptr)
			m_freem(m);
		const int d = c.dir == PF_OUT ? 1 : 0, op = c.action == PF_PASS ? 1 : 0;
		// The table's third column (packets a rule passed that its table
		// did not decide) stays untouched.
		for (int i = 0; i < 2; i++)
			for (int j = 0; j < 3; j++) {
				const bool here = i == d && j == op;
				const uint64_t one = here && c.counted >= 1 ? 1 : 0;
				const uint64_t eone = here && c.counted == 2 ? 1 : 0;
				bool ok = kt->pfrkt_packets[i][j] - tp[i][j] == one &&
				    kt->pfrkt_bytes[i][j] - tb[i][j] == one * sizeof(pkt_udp_ok);
				if (j < 2)
					ok = ok && e2->pfrke_packets[i][j] - ep[i][j] == eone &&
					    e2->pfrke_bytes[i][j] - eb[i][j] == eone * sizeof(pkt_udp_ok);
				if (!ok)
					ktest_fail_values(__FILE__, __LINE__, "case, counter",
					    (long long)(&c - cases), i * 10 + j);
			}
	}
	pf_status.running = 0;
	load("", nullptr, 0);
}

// A rule's pool changed in place: an address put first, last, before or
// after the nth, or the nth removed, each leaving the pool in the order
// written and its current entry and counter at the first address; an nth
// past the last, a bad action or address kind, an unknown anchor or a
// stale ticket change nothing.
KTEST(pf_ioctl, a_pool_changed_in_place_keeps_its_order)
{
	boot();
	uint32_t t;
	KT_ASSERT(pf_begin_rules(&t, PF_RULESET_NAT, "") == 0);
	struct pf_rule_request *pr = rule_request(PF_NAT);
	pr->ticket = t;
	pr->pool_ticket = begin_addrs();
	struct pf_pooladdr_request pp = {};
	pp.ticket = pr->pool_ticket;
	pp.af = PF_INET;
	pp.addr.addr.type = PF_ADDR_ADDRMASK;
	pp.addr.addr.v.a.addr = v4(192, 0, 2, 1);
	pp.addr.addr.v.a.mask = v4(255, 255, 255, 255);
	KT_ASSERT_EQ(ioc(PFIOC_ADD_ADDR, &pp), 0);
	KT_ASSERT_EQ(ioc(PFIOC_ADD_RULE, pr), 0);
	KT_ASSERT_EQ(pf_commit_rules(t, PF_RULESET_NAT, ""), 0);
	pr = rule_request(PF_NAT);
	KT_ASSERT_EQ(ioc(PFIOC_GET_RULES, pr), 0);
	const uint32_t ticket = pr->ticket;
	struct pf_rule *r = rule_numbered_for_test(PF_RULESET_NAT, 0);
	KT_ASSERT(r != nullptr);
	const struct {
		uint8_t action;
		uint32_t nr;
		uint8_t last;	// the address's last byte (192.0.2.x)
		int error;
		uint8_t want[6];	// the pool after, 0-ended
	} steps[] = {
	    {PF_CHANGE_ADD_HEAD, 0, 2, 0, {2, 1}},
	    {PF_CHANGE_ADD_TAIL, 0, 3, 0, {2, 1, 3}},
	    {PF_CHANGE_ADD_BEFORE, 1, 4, 0, {2, 4, 1, 3}},
	    {PF_CHANGE_ADD_AFTER, 0, 5, 0, {2, 5, 4, 1, 3}},
	    {PF_CHANGE_ADD_AFTER, 4, 6, 0, {2, 5, 4, 1, 3, 6}},
	    {PF_CHANGE_ADD_BEFORE, 6, 7, EINVAL, {2, 5, 4, 1, 3, 6}},
	    {PF_CHANGE_REMOVE, 5, 0, 0, {2, 5, 4, 1, 3}},
	    {PF_CHANGE_REMOVE, 5, 0, EINVAL, {2, 5, 4, 1, 3}},
	    {PF_CHANGE_REMOVE, 0, 0, 0, {5, 4, 1, 3}},
	    {0, 0, 8, EINVAL, {5, 4, 1, 3}},
	    {PF_CHANGE_REMOVE + 1, 0, 8, EINVAL, {5, 4, 1, 3}},
	};
	for (const auto &st : steps) {
		memset(&pp, 0, sizeof(pp));
		pp.action = st.action;
		pp.ticket = ticket;
		pp.r_action = PF_NAT;
		pp.r_num = 0;
		pp.nr = st.nr;
		pp.af = PF_INET;
		pp.addr.addr.type = PF_ADDR_ADDRMASK;
		pp.addr.addr.v.a.addr = v4(192, 0, 2, st.last);
		pp.addr.addr.v.a.mask = v4(255, 255, 255, 255);
		const int error = ioc(PFIOC_CHANGE_ADDR, &pp);
		if (error != st.error)
			ktest_fail_values(__FILE__, __LINE__, "step, error", (long long)(&st - steps), error);
		int i = 0;
		struct pf_pooladdr *pa;
		TAILQ_FOREACH(pa, &r->k_pool_list, k_entries) {
			if (i >= 6 || pa->addr.v.a.addr.addr8[3] != st.want[i])
				ktest_fail_values(__FILE__, __LINE__, "step, entry", (long long)(&st - steps), i);
			i++;
		}
		KT_EXPECT(i == 6 || st.want[i] == 0);
		KT_ASSERT(r->k_pool_cur == TAILQ_FIRST(&r->k_pool_list));
		if (error == 0)
			KT_EXPECT_EQ(r->rpool.counter.addr8[3], st.want[0]);
	}
	// Another kind of address, an unknown anchor, a stale ticket.
	memset(&pp, 0, sizeof(pp));
	pp.action = PF_CHANGE_ADD_TAIL;
	pp.ticket = ticket;
	pp.r_action = PF_NAT;
	pp.af = PF_INET;
	pp.addr.addr.type = PF_ADDR_NOROUTE;
	KT_EXPECT_EQ(ioc(PFIOC_CHANGE_ADDR, &pp), EINVAL);
	pp.addr.addr.type = PF_ADDR_ADDRMASK;
	pp.addr.addr.v.a.addr = v4(192, 0, 2, 9);
	pp.addr.addr.v.a.mask = v4(255, 255, 255, 255);
	strlcpy(pp.anchor, "nowhere", sizeof(pp.anchor));
	KT_EXPECT_EQ(ioc(PFIOC_CHANGE_ADDR, &pp), EBUSY);
	memset(pp.anchor, 0, sizeof(pp.anchor));
	pp.ticket = ticket + 1;
	KT_EXPECT_EQ(ioc(PFIOC_CHANGE_ADDR, &pp), EBUSY);
	pp.ticket = ticket;
	KT_EXPECT_EQ(ioc(PFIOC_CHANGE_ADDR, &pp), 0);
	KT_EXPECT_EQ(TAILQ_LAST(&r->k_pool_list, pf_palist)->addr.v.a.addr.addr8[3], 9);
	KT_ASSERT(pf_begin_rules(&t, PF_RULESET_NAT, "") == 0);
	KT_ASSERT_EQ(pf_commit_rules(t, PF_RULESET_NAT, ""), 0);
}

// Every address request refuses, before touching anything, a flag outside
// its own set and a table record with noise after its name; and answers
// ESRCH for a table that is not there or only defined in a transaction.
KTEST(pf_table, address_requests_refuse_bad_records_and_missing_tables)
{
	boot();
	const struct pfr_addr one[] = {a4(10, 0, 0, 1, 32)};
	struct pfr_ktable *live = make_table("live", one, 1, PFR_TBL_PERSIST);
	KT_ASSERT(live != nullptr);
	struct pfr_table filter = tdesc("");
	uint32_t ticket = 0;
	int n = 0;
	KT_ASSERT_EQ(pfr_ina_begin(&filter, &ticket, &n, 0), 0);
	struct pfr_table def = tdesc("defonly");
	KT_ASSERT_EQ(pfr_ina_define(&def, nullptr, 0, &n, &n, ticket, 0), 0);
	struct req {
		const char *what;
		int allowed;	// its own flags
		int (*call)(struct pfr_table *, int);
	};
	static struct pfr_addr buf[2];
	const req reqs[] = {
	    {"clear", PFR_REQ_ATOMIC | PFR_REQ_DRYRUN,
		[](struct pfr_table *t, int f) { int x; return pfr_clr_addrs(t, &x, f); }},
	    {"add", PFR_REQ_ATOMIC | PFR_REQ_DRYRUN | PFR_REQ_FEEDBACK,
		[](struct pfr_table *t, int f) { int x; buf[0] = a4(10, 0, 0, 1, 32);
		    return pfr_add_addrs(t, buf, 1, &x, f); }},
	    {"delete", PFR_REQ_ATOMIC | PFR_REQ_DRYRUN | PFR_REQ_FEEDBACK,
		[](struct pfr_table *t, int f) { int x; buf[0] = a4(10, 0, 0, 1, 32);
		    return pfr_del_addrs(t, buf, 1, &x, f); }},
	    {"set", PFR_REQ_ATOMIC | PFR_REQ_DRYRUN | PFR_REQ_FEEDBACK,
		[](struct pfr_table *t, int f) { int s2 = 2, a, d, c; buf[0] = a4(10, 0, 0, 1, 32);
		    return pfr_set_addrs(t, buf, 1, &s2, &a, &d, &c, f, 0); }},
	    {"get", 0,
		[](struct pfr_table *t, int f) { int s = 2; return pfr_get_addrs(t, (void *)(uintptr_t)UBUF, &s, f); }},
	    {"get statistics", PFR_REQ_ATOMIC,
		[](struct pfr_table *t, int f) { static struct pfr_astats as[2]; int s = 2;
		    return pfr_get_astats(t, as, &s, f); }},
	    {"clear statistics", PFR_REQ_ATOMIC | PFR_REQ_DRYRUN | PFR_REQ_FEEDBACK,
		[](struct pfr_table *t, int f) { int x; buf[0] = a4(10, 0, 0, 1, 32);
		    return pfr_clr_astats(t, buf, 1, &x, f); }},
	    {"test", PFR_REQ_REPLACE,
		[](struct pfr_table *t, int f) { int x; buf[0] = a4(10, 0, 0, 1, 32);
		    return pfr_tst_addrs(t, buf, 1, &x, f); }},
	};
	for (const req &q : reqs) {
		struct pfr_table t = tdesc("live");
		// The lowest flag outside the request's set.
		int bad = 1;
		while (bad & (q.allowed | PFR_REQ_FROMUSER))
			bad <<= 1;
		const struct {
			const char *table;
			int flags;
			bool noise;
			int error;
		} cases[] = {
		    {"live", bad, false, EINVAL},
		    {"live", 0, true, EINVAL},
		    {"nowhere", 0, false, ESRCH},
		    {"defonly", 0, false, ESRCH},
		    {"live", q.allowed & PFR_REQ_DRYRUN, false, 0},
		};
		for (const auto &c : cases) {
			t = tdesc(c.table);
			if (c.noise)
				t.name[6] = 'z';
			const int got = q.call(&t, c.flags);
			if (got != c.error)
				ktest_fail_values(__FILE__, __LINE__, q.what, (long long)(&c - cases), got);
		}
	}
	KT_EXPECT(live->pfrkt_cnt <= 1);
	KT_EXPECT_EQ(pfr_ina_rollback(&filter, ticket, &n, 0), 0);
}

// The table and transaction requests refuse a flag outside their own set
// (each set tried at its lowest missing flag) and take the set itself.
KTEST(pf_table, table_requests_take_their_own_flags_only)
{
	boot();
	struct req {
		const char *what;
		int allowed;
		int (*call)(int);
	};
	static struct pfr_table t;
	const req reqs[] = {
	    {"clear tables", PFR_REQ_ATOMIC | PFR_REQ_DRYRUN | PFR_REQ_ALLANCHORS,
		[](int f) { int x; t = tdesc(""); return pfr_clr_tables(&t, &x, f); }},
	    {"add tables", PFR_REQ_ATOMIC | PFR_REQ_DRYRUN,
		[](int f) { int x; t = tdesc("fl"); return pfr_add_tables(&t, 1, &x, f); }},
	    {"delete tables", PFR_REQ_ATOMIC | PFR_REQ_DRYRUN,
		[](int f) { int x; t = tdesc("fl"); return pfr_del_tables(&t, 1, &x, f); }},
	    {"get tables", PFR_REQ_ALLANCHORS,
		[](int f) { static struct pfr_table out[4]; int s = 4; t = tdesc("");
		    return pfr_get_tables(&t, out, &s, f); }},
	    {"get table statistics", PFR_REQ_ATOMIC | PFR_REQ_ALLANCHORS,
		[](int f) { static struct pfr_tstats out[4]; int s = 4; t = tdesc("");
		    return pfr_get_tstats(&t, out, &s, f); }},
	    {"clear table statistics", PFR_REQ_ATOMIC | PFR_REQ_DRYRUN | PFR_REQ_WITHADDRS,
		[](int f) { int x; t = tdesc("fl"); return pfr_clr_tstats(&t, 1, &x, f); }},
	    {"set table flags", PFR_REQ_ATOMIC | PFR_REQ_DRYRUN,
		[](int f) { int c, d; t = tdesc("fl");
		    return pfr_set_tflags(&t, 1, PFR_TBL_PERSIST, 0, &c, &d, f); }},
	    {"begin", PFR_REQ_DRYRUN,
		[](int f) { uint32_t k; int x; t = tdesc(""); return pfr_ina_begin(&t, &k, &x, f); }},
	};
	for (const req &q : reqs) {
		int bad = 1;
		while (bad & q.allowed)
			bad <<= 1;
		const int tables = pfr_ktable_cnt;
		const int got = q.call(bad);
		if (got != EINVAL)
			ktest_fail_values(__FILE__, __LINE__, q.what, bad, got);
		KT_EXPECT_EQ(pfr_ktable_cnt, tables);
		const int ok = q.call(q.allowed & ~PFR_REQ_ATOMIC);
		if (ok != 0)
			ktest_fail_values(__FILE__, __LINE__, q.what, q.allowed, ok);
	}
	// Commit and rollback, by ticket.
	struct pfr_table f = tdesc("");
	uint32_t ticket;
	int x, y;
	KT_ASSERT_EQ(pfr_ina_begin(&f, &ticket, &x, 0), 0);
	KT_EXPECT_EQ(pfr_ina_commit(&f, ticket, &x, &y, PFR_REQ_FEEDBACK), EINVAL);
	KT_EXPECT_EQ(pfr_ina_rollback(&f, ticket, &x, PFR_REQ_ATOMIC), EINVAL);
	KT_EXPECT_EQ(pfr_ina_define(&f, nullptr, 0, &x, &y, ticket, PFR_REQ_ATOMIC), EINVAL);
	KT_EXPECT_EQ(pfr_ina_rollback(&f, ticket, &x, PFR_REQ_DRYRUN), 0);
	KT_EXPECT_EQ(pfr_ina_commit(&f, ticket, &x, &y, PFR_REQ_ATOMIC | PFR_REQ_DRYRUN), 0);
	KT_EXPECT_EQ(pfr_ina_commit(&f, ticket, &x, &y, 0), 0);
}

// Joining a group without memory for the membership's records (or the new
// group) answers ENOMEM and leaves the interface's groups and memory as
// they were; the join then succeeds, and the group goes with its last
// member. A name empty or ending in 'a' or '9'-past digits is taken or
// refused by its last character alone.
KTEST(pf_if, a_group_join_without_memory_keeps_nothing)
{
	struct ifnet *ifp = boot();
	const struct ktest_mem_out before = ktest_mem_out();
	int failures = 0;
	for (u_int nth = 1;; nth++) {
		KT_ASSERT(nth < 32);
		ktest_allocfail_nth(nth);
		const int error = if_addgroup(ifp, "lab");
		if (ktest_allocfail_off() == 0) {
			KT_EXPECT_EQ(error, 0);
			break;
		}
		failures++;
		KT_EXPECT_EQ(error, ENOMEM);
		KT_EXPECT_MEM_OUT(before);
		KT_EXPECT_EQ(if_delgroup(ifp, "lab"), ENOENT);
	}
	KT_EXPECT(failures >= 3);
	KT_EXPECT_EQ(if_addgroup(ifp, "lab"), EEXIST);
	KT_EXPECT_EQ(if_delgroup(ifp, "lab"), 0);
	KT_EXPECT_EQ(if_delgroup(ifp, "lab"), ENOENT);
	const struct {
		const char *name;
		int error;
	} names[] = {{"lab0", EINVAL}, {"lab9", EINVAL}, {"lab/", 0}, {"lab:", 0}, {"9lab", 0}};
	for (const auto &c : names) {
		const int got = if_addgroup(ifp, c.name);
		if (got != c.error)
			ktest_fail_values(__FILE__, __LINE__, c.name, got, c.error);
		KT_EXPECT_EQ(if_delgroup(ifp, c.name), got == 0 ? 0 : ENOENT);
	}
}
