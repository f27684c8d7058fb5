// Bounded fuzz runs: scapy's packets with random bytes changed and random
// lengths through the packet tests under a loaded ruleset; and every
// control command with random records, sizes, tickets and anchor paths.
// Nothing crashes; once everything is unloaded no rule, table or anchor is
// left behind.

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
#include "sys/pool.h"
#include "sys/fcntl.h"
#include "sys/endian.h"
#include "sys/time.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/bpf.h"
#include "netinet/in.h"
#include "dist/pf/net/pfvar.h"
#include "dist/pf/net/pf_ioctl.h"
#include "dist/pf/net/pf_table.h"
#include "lib/libkern/libkern.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/runner/ktest.h"
#include "tests/dist/pf/pf_packets.h"
#include "tests/dist/pf/pf_nat_vectors.h"
#include "dist/pf/net/pf_state.h"
#include "dist/pf/net/pf_norm.h"
#include "tests/dist/pf/pf_norm_vectors.h"

// Feeds the packet filter long pseudo-random sequences and checks its own bookkeeping against
// them. Each test boots a small network stack through boot(), loads rules or tables, then loops:
// copy a known good packet or record, change some of it, hand it to pf_test(), pf_test6() or
// pfioctl(), and compare counters with the lists they describe. The choices the loops make come
// from one generator, next(), so a run repeats exactly when the tests run in the same order. The
// tests end by clearing what they created and checking that counts, pools or trees are back to
// empty, which turns a leaked reference into a failure.
extern struct domain inetdomain;

uint32_t
rnd_extract_data(void *p, uint32_t len, uint32_t)
{
	// The filter's own random numbers come from this counter instead of an entropy source, which
	// keeps runs repeatable. The step is odd, so the byte walks through all 256 values before
	// repeating: 0x5a gives 0x7f, then 0xa4, then 0xc9. The position carries over between calls.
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

constexpr int ITERATIONS = 3000;
// State of the generator, shared by all tests in the process, so adding a call to next() anywhere
// shifts the sequence for everything that runs later. It must not be zero: shifts and xors of zero
// give zero again.
uint32_t rng = 0x2545f491;

// A 32-bit xorshift step with shifts 13, 17 and 5. From a nonzero state it visits every other
// nonzero value before repeating, and it cannot reach zero.
uint32_t
next(void)
{
	rng ^= rng << 13;
	rng ^= rng >> 17;
	rng ^= rng << 5;
	return rng;
}

struct ethercom tec;
const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 1};

int
fz_init(struct ifnet *ifp)
{
	ifp->if_flags |= IFF_RUNNING;
	return 0;
}
void
fz_start(struct ifnet *)
{
}

// Brings up mbufs, sockets, domains and one fake Ethernet interface, and attaches the filter last,
// when the interface it will see already exists. The interface is returned because pf_test() needs
// one for each packet.
struct ifnet *
boot()
{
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
	struct ifnet *ifp = &tec.ec_if;
	if_initname(ifp, "fz", 0);
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	ifp->if_start = fz_start;
	ifp->if_init = fz_init;
	if_attach(ifp);
	ether_ifattach(ifp, mac);
	if_attachdomain();
	// The flags are set by hand, so the interface counts as up and running without anything
	// opening it.
	ifp->if_flags |= IFF_UP | IFF_RUNNING;
	pfattach(1);
	return ifp;
}

// Calls the control entry point directly, with the read and write modes a full-access open would
// give. The record is therefore a kernel pointer; only the arrays that a record refers to lie in
// user memory.
int
ioc(unsigned long cmd, void *data)
{
	return pfioctl(makedev(53, 0), cmd, data, FREAD | FWRITE, curlwp);
}

// A mix of plain nested paths, wildcards, a parent reference, doubled and leading slashes and a
// reserved-looking name. The set is small on purpose of reuse: separate commands often land on the
// same anchor.
const char *const paths[] = {"", "a", "a/b", "a/b/c", "../x", "/a//b", "*", "x/*", "_pf", "b"};

void
random_path(char *p, size_t n)
{
	// Clearing the whole field first ends the random string below, which writes at most n - 1
	// characters and no terminator.
	memset(p, 0, n);
	// Values 0 to 9 pick a listed path; 10 and 11, one draw in six, build up to 20 characters from
	// the five that matter to path parsing.
	const uint32_t k = next() % 12;
	if (k < 10)
		strlcpy(p, paths[k], n);
	else
		for (size_t i = 0; i < 20 && i < n - 1; i++)
			p[i] = (char)("ab/.*"[next() % 5]);
}

// Empties one anchor by committing an empty ruleset of each type over the current one. A type
// whose begin fails is passed over, since the path may be one that cannot hold rules.
void
flush_ruleset(const char *path)
{
	for (int type = 0; type < PF_RULESET_MAX; type++) {
		uint32_t t;
		if (pf_begin_rules(&t, type, path) == 0)
			pf_commit_rules(t, type, path);
	}
	// Tables have an active and an inactive set. Beginning and rolling back a table transaction
	// drops definitions that were loaded but not committed; the clear afterwards removes the
	// active tables.
	struct pfr_table f = {};
	strlcpy(f.anchor, path, sizeof(f.anchor));
	uint32_t tt;
	if (pfr_ina_begin(&f, &tt, nullptr, 0) == 0)
		pfr_ina_rollback(&f, tt, nullptr, 0);
	pfr_clr_tables(&f, nullptr, 0);
}

// Returns the filter to an empty ruleset whatever the commands before it left. An anchor lives as
// long as a rule calls it or it has children or contents, so one pass may free only the outermost
// references; eight rounds let the chains unwind.
void
unload_everything()
{
	// Anchors may call each other: flush all of them, a few rounds.
	static char names[64][MAXPATHLEN_PF];
	for (int round = 0; round < 8; round++) {
		flush_ruleset("");
		int n = 0;
		// The paths are copied out before anything is flushed, because a flush can free anchors
		// and walking the live tree would then follow freed nodes. At most 64 are taken per round;
		// the later rounds pick up what remains.
		for (struct pf_anchor *a = (struct pf_anchor *)RB_TREE_MIN(&pf_anchors);
		     a != nullptr && n < 64;
		     a = (struct pf_anchor *)rb_tree_iterate(&pf_anchors, a, RB_DIR_RIGHT))
			strlcpy(names[n++], a->path, MAXPATHLEN_PF);
		// Each path is looked up again since an earlier flush in this round may have removed it,
		// and beginning a ruleset on a path that is gone would create the anchor anew.
		for (int i = 0; i < n; i++)
			if (pf_find_anchor(names[i]) != nullptr)
				flush_ruleset(names[i]);
	}
	struct pfr_table all = {};
	pfr_clr_tables(&all, nullptr, PFR_REQ_ALLANCHORS);
	// Beginning a new address pool discards addresses that were staged by an add but not taken
	// over by any rule.
	struct pf_pooladdr_request pp = {};
	ioc(PFIOC_BEGIN_ADDRS, &pp);
}

// Loads one nat rule: IPv4 leaves as 192.0.2.1, port 50001.
void
nat_to_the_gateway()
{
	uint32_t ticket;
	KT_ASSERT(pf_begin_rules(&ticket, PF_RULESET_NAT, "") == 0);
	struct pf_pooladdr_request pp = {};
	KT_ASSERT(ioc(PFIOC_BEGIN_ADDRS, &pp) == 0);
	// The pool ticket must survive the clearing of the request: the address and the rule that
	// takes it over both have to present it.
	const uint32_t pool = pp.ticket;
	memset(&pp, 0, sizeof(pp));
	pp.ticket = pool;
	pp.af = PF_INET;
	pp.addr.addr.type = PF_ADDR_ADDRMASK;
	pp.addr.addr.v.a.addr.addr8[0] = 192;
	pp.addr.addr.v.a.addr.addr8[2] = 2;
	pp.addr.addr.v.a.addr.addr8[3] = 1;
	memset(&pp.addr.addr.v.a.mask, 0xff, 4);
	KT_ASSERT(ioc(PFIOC_ADD_ADDR, &pp) == 0);
	static struct pf_rule_request pr;
	memset(&pr, 0, sizeof(pr));
	pr.rule.action = PF_NAT;
	pr.rule.af = PF_INET;
	// The port scapy's translated packets carry.
	pr.rule.rpool.proxy_port[0] = pr.rule.rpool.proxy_port[1] = 50001;
	// The value -1 asks for no particular routing table. The 0 left by the memset would name a
	// table.
	pr.rule.rtableid = -1;
	pr.ticket = ticket;
	pr.pool_ticket = pool;
	KT_ASSERT(ioc(PFIOC_ADD_RULE, &pr) == 0);
	// Until this commit the rule sits in the inactive ruleset and no packet sees it.
	KT_ASSERT(pf_commit_rules(ticket, PF_RULESET_NAT, "") == 0);
}

// Loads one filter rule: pass everything, keep modulated state.
void
pass_with_modulation()
{
	uint32_t ticket;
	KT_ASSERT(pf_begin_rules(&ticket, PF_RULESET_FILTER, "") == 0);
	struct pf_pooladdr_request pp = {};
	KT_ASSERT(ioc(PFIOC_BEGIN_ADDRS, &pp) == 0);
	// Static storage keeps a large request off the kernel stack, and is why the request is cleared
	// on each call.
	static struct pf_rule_request pr;
	memset(&pr, 0, sizeof(pr));
	pr.rule.action = PF_PASS;
	pr.rule.keep_state = PF_STATE_MODULATE;
	pr.rule.rtableid = -1;
	pr.ticket = ticket;
	pr.pool_ticket = pp.ticket;
	KT_ASSERT(ioc(PFIOC_ADD_RULE, &pr) == 0);
	KT_ASSERT(pf_commit_rules(ticket, PF_RULESET_FILTER, "") == 0);
}

}  // namespace

// Builds the filter rules directly in the inactive queue instead of through the add command, so
// that field combinations are set exactly as written. IPv4 and IPv6 packets then go through them
// in both directions.
KTEST(pf_fuzz, mutated_packets_under_a_loaded_ruleset)
{
	struct ifnet *ifp = boot();
	pf_status.running = 1;
	// A ruleset touching every test of the walk.
	struct pfr_table t = {};
	strlcpy(t.name, "fz", sizeof(t.name));
	t.flags = PFR_TBL_PERSIST;
	int n;
	KT_ASSERT(pfr_add_tables(&t, 1, &n, 0) == 0);
	struct pfr_addr ad = {};
	ad.pfra_af = PF_INET;
	ad.pfra_net = 16;
	ad.pfra_u.addr8[0] = 10;
	ad.pfra_u.addr8[1] = 1;
	t.flags = 0;
	KT_ASSERT(pfr_add_addrs(&t, &ad, 1, &n, 0) == 0);
	uint32_t ticket;
	KT_ASSERT(pf_begin_rules(&ticket, PF_RULESET_FILTER, "") == 0);
	struct pf_ruleset *rs = &pf_main_ruleset;
	// The remainders spread the features over 14 rules. Rules 0, 3, 6, 9 and 12 drop and the rest
	// pass; rules 1, 5, 9 and 13 want TCP, 2, 6 and 10 UDP; rules 3, 8 and 13 want IPv6. A packet
	// therefore meets both matches and mismatches at each kind of test.
	for (int i = 0; i < 14; i++) {
		struct pf_rule *r = (struct pf_rule *)pool_get(&pf_rule_pl, PR_WAITOK);
		memset(r, 0, sizeof(*r));
		pf_rule_clear_krefs(r);
		r->rtableid = -1;
		r->action = (i % 3 == 0) ? PF_DROP : PF_PASS;
		r->proto = (uint8_t)(i % 4 == 1 ? IPPROTO_TCP : i % 4 == 2 ? IPPROTO_UDP : 0);
		r->af = (uint8_t)(i % 5 == 3 ? PF_INET6 : 0);
		// Port operators run from 0 to 9 and then start over. The two ports keep the first below
		// the second for range operators: rule 3 has 53 and 93.
		r->dst.port_op = (uint8_t)(i % 10);
		r->dst.port[0] = htons((uint16_t)(50 + i));
		r->dst.port[1] = htons((uint16_t)(90 + i));
		r->log = (uint8_t)(i & 1);
		// Half of the 32-bit range, so rule 7 applies to about every second packet that matches
		// it. Zero turns the probability test off for the others.
		r->prob = i == 7 ? 0x80000000u : 0;
		// Rule 9 is both a drop rule and a TCP rule, which is what a reset reply needs; on any
		// other index the flag could not have that effect.
		r->rule_flag = i == 9 ? (PFRULE_RETURNRST | PFRULE_RETURNICMP) : 0;
		r->return_icmp = i == 9 ? 0x0301 : 0;
		r->uid.op = i == 11 ? PF_OP_LT : 0;
		r->uid.uid[0] = 100;
		// Rule 5 is a TCP rule and looks at SYN and ACK, requiring SYN set and ACK clear: it
		// matches the first segment of a connection and not the reply.
		r->flagset = i == 5 ? 0x12 : 0;
		r->flags = i == 5 ? 0x02 : 0;
		r->tos = i == 13 ? 0x10 : 0;
		r->allow_opts = (uint8_t)(i == 4);
		if (i == 6) {
			r->src.addr.type = PF_ADDR_TABLE;
			strlcpy(r->src.addr.v.tblname, "fz", sizeof(r->src.addr.v.tblname));
			KT_ASSERT(pf_tbladdr_setup(rs, &r->src.addr, &r->k_src) == 0);
		}
		// Rules 8 and 10 call anchors, one by wildcard and one by name. The setup creates the
		// anchors it needs, so the final check on the anchor tree covers them too.
		if (i == 8)
			KT_ASSERT(pf_anchor_setup(r, rs, "sub/*") == 0);
		if (i == 10)
			KT_ASSERT(pf_anchor_setup(r, rs, "sub/one") == 0);
		// The insertion by hand has to maintain what the add command would: the number equals the
		// rule's position in the queue, and the count grows with it.
		r->nr = rs->rules[PF_RULESET_FILTER].inactive.rcount++;
		TAILQ_INSERT_TAIL(rs->rules[PF_RULESET_FILTER].inactive.ptr, r, k_entries);
		r->k_linked = true;
	}
	KT_ASSERT(pf_commit_rules(ticket, PF_RULESET_FILTER, "") == 0);
	struct {
		const uint8_t *b;
		int len;
	} seeds[] = {
		{pkt_udp_ok, sizeof(pkt_udp_ok)}, {pkt_tcp_syn, sizeof(pkt_tcp_syn)},
		{pkt_opt24, sizeof(pkt_opt24)}, {pkt_frag_later, sizeof(pkt_frag_later)},
		{pkt_v6_udp, sizeof(pkt_v6_udp)}, {pkt_v6_two_rthdr, sizeof(pkt_v6_two_rthdr)},
		{pkt_v6_rthdr0, sizeof(pkt_v6_rthdr0)}, {pkt_tcp_syn_bad_sum, sizeof(pkt_tcp_syn_bad_sum)},
	};
	int passed = 0, dropped = 0;
	for (int it = 0; it < ITERATIONS; it++) {
		const auto &sd = seeds[next() % (sizeof(seeds) / sizeof(seeds[0]))];
		uint8_t buf[160];
		memcpy(buf, sd.b, (size_t)sd.len);
		// Zero to four bytes are overwritten. Positions can repeat and a new byte can equal the
		// old one, so some packets stay unchanged and keep the normal paths covered.
		const int flips = (int)(next() % 5);
		for (int f = 0; f < flips; f++)
			buf[next() % (uint32_t)sd.len] = (uint8_t)next();
		// One packet in four is cut to between 1 and its full length, while the length fields
		// inside it still claim the old size.
		const int len = (next() % 4 == 0) ? (int)(next() % (uint32_t)sd.len) + 1 : sd.len;
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = len;
		memcpy(mtod(m, uint8_t *), buf, (size_t)len);
		const int dir = (next() & 1) ? PF_IN : PF_OUT;
		// The family comes from the unchanged seed, so a packet whose version nibble was altered
		// still enters the test for its original family.
		const bool v6 = (sd.b[0] >> 4) == 6;
		const int v = v6 ? pf_test6(dir, ifp, &m, nullptr) : pf_test(dir, ifp, &m, nullptr);
		KT_ASSERT(v == PF_PASS || v == PF_DROP);
		if (v == PF_PASS)
			passed++;
		else
			dropped++;
		// The filter may take the packet over or free it, and then clears the pointer. Freeing is
		// left to the caller only for what is still there.
		if (m != nullptr)
			m_freem(m);
	}
	KT_EXPECT(passed > 0 && dropped > 0);
	KT_EXPECT(TAILQ_FIRST(pf_main_ruleset.rules[PF_RULESET_FILTER].active.ptr)->evaluations > 0);
	unload_everything();
	// Every rule came from this pool, so a single rule still held by an anchor or a queue shows up
	// here.
	KT_EXPECT_EQ(pf_rule_pl.pr_nout, 0u);
	KT_EXPECT_EQ(pfr_ktable_cnt, 0);
	KT_EXPECT(RB_TREE_MIN(&pf_anchors) == nullptr);
}

// Purely random records would mostly stop at the first size or ticket check. Each record is
// therefore filled with noise first, then the fields that decide how far a command gets are
// overwritten with likely values, and tickets returned by successful commands are fed into later
// ones.
KTEST(pf_fuzz, control_commands_with_random_records)
{
	boot();
	static const unsigned long cmds[] = {
		PFIOC_START, PFIOC_STOP, PFIOC_ADD_RULE, PFIOC_GET_RULES, PFIOC_GET_RULE,
		PFIOC_SET_STATE_LOCK, PFIOC_CLEAR_STATES, PFIOC_GET_STATE, PFIOC_SET_STATUS_IF,
		PFIOC_GET_STATUS, PFIOC_CLEAR_STATUS, PFIOC_NAT_LOOKUP, PFIOC_SET_DEBUG,
		PFIOC_GET_STATES, PFIOC_CHANGE_RULE, PFIOC_SET_TIMEOUT, PFIOC_GET_TIMEOUT,
		PFIOC_ADD_STATE, PFIOC_CLEAR_RULE_COUNTERS, PFIOC_GET_LIMIT, PFIOC_SET_LIMIT,
		PFIOC_KILL_STATES, PFIOC_BEGIN_ADDRS, PFIOC_ADD_ADDR, PFIOC_GET_ADDRS, PFIOC_GET_ADDR,
		PFIOC_CHANGE_ADDR, PFIOC_ADD_STATES, PFIOC_GET_RULESETS, PFIOC_GET_RULESET,
		PFIOC_TABLE_CLEAR_TABLES, PFIOC_TABLE_ADD_TABLES, PFIOC_TABLE_DEL_TABLES,
		PFIOC_TABLE_GET_TABLES, PFIOC_TABLE_GET_TSTATS, PFIOC_TABLE_CLEAR_TSTATS,
		PFIOC_TABLE_CLEAR_ADDRS, PFIOC_TABLE_ADD_ADDRS, PFIOC_TABLE_DEL_ADDRS,
		PFIOC_TABLE_SET_ADDRS, PFIOC_TABLE_GET_ADDRS, PFIOC_TABLE_GET_ASTATS,
		PFIOC_TABLE_CLEAR_ASTATS, PFIOC_TABLE_TEST_ADDRS, PFIOC_TABLE_SET_TFLAGS,
		PFIOC_TABLE_INA_DEFINE, PFIOC_OSFP_FLUSH, PFIOC_OSFP_ADD, PFIOC_OSFP_GET,
		PFIOC_TRANS_BEGIN, PFIOC_TRANS_COMMIT, PFIOC_TRANS_ROLLBACK, PFIOC_GET_SRC_NODES,
		PFIOC_CLEAR_SRC_NODES, PFIOC_SET_HOSTID, PFIOC_GET_IFACES, PFIOC_SET_IF_FLAG,
		PFIOC_CLEAR_IF_FLAG, PFIOC_KILL_SRC_NODES,
	};
	// Element arrays in user memory: random pfr_addr, pfr_table and
	// transaction records, some of them plausible.
	uint8_t *user = (uint8_t *)ukva(UBUF);
	const size_t user_len = 0x8000;
	static uint8_t rec[4096] __attribute__((aligned(8)));
	uint32_t last_ticket = 0, last_pool = 0;
	int ok = 0, loaded = 0, tabled = 0;
	for (int it = 0; it < ITERATIONS; it++) {
		const unsigned long cmd = cmds[next() % (sizeof(cmds) / sizeof(cmds[0]))];
		// The command word carries its record size in these bits, as ioctl encoding does. The
		// record buffer must be at least as large as the largest such size.
		const size_t size = (cmd >> 16) & 0x1fff;
		for (size_t i = 0; i < size; i += 4) {
			const uint32_t w = next();
			memcpy(rec + i, &w, 4);
		}
		// Scatters 128 words at unaligned offsets. The last possible word starts at 0x7ffb and
		// ends exactly inside the 0x8000 bytes. About a third are masked to small numbers, which
		// pass for counts, types and flags more often.
		for (size_t i = 0; i < 512; i += 4) {
			uint32_t w = next();
			if (next() % 3 == 0)
				w &= 0x0000ff3f;
			memcpy(user + next() % (user_len - 4), &w, 4);
		}
		if (next() % 4 == 0) {
			// Plausible transaction elements and tables at UBUF.
			for (int e = 0; e < 3; e++) {
				// The step of 1032 bytes is the element size that the transaction commands pass
				// below, so the three elements line up with what the kernel reads.
				struct pf_trans_element *te = (struct pf_trans_element *)(user + e * 1032);
				te->rs_num = (int32_t)(next() % 8);
				random_path(te->anchor, sizeof(te->anchor));
				te->ticket = (next() & 1) ? last_ticket : next() % 8;
			}
		}
		// Fields that reach further: small counts, user buffers, tickets
		// and paths as programs pass them.
		switch (cmd) {
		case PFIOC_ADD_RULE:
		case PFIOC_GET_RULES:
		case PFIOC_GET_RULE:
		case PFIOC_CHANGE_RULE: {
			struct pf_rule_request *pr = (struct pf_rule_request *)rec;
			pr->action = next() % 8;
			pr->ticket = (next() & 1) ? last_ticket : next() % 8;
			pr->pool_ticket = (next() & 1) ? last_pool : next();
			pr->nr = next() % 6;
			random_path(pr->anchor, sizeof(pr->anchor));
			random_path(pr->anchor_call, sizeof(pr->anchor_call));
			pr->rule.action = (uint8_t)(next() % 11);
			pr->rule.src.addr.type = (uint8_t)(next() % 7);
			pr->rule.dst.addr.type = (uint8_t)(next() % 7);
			// Random bytes in the name fields would ask for meaningless tags, tables and
			// interfaces, often without a terminator. Clearing them in half of the records gives
			// the remaining fields a chance to be examined.
			if (next() & 1) {
				memset(pr->rule.tagname, 0, sizeof(pr->rule.tagname));
				memset(pr->rule.match_tagname, 0, sizeof(pr->rule.match_tagname));
				memset(pr->rule.overload_tblname, 0, sizeof(pr->rule.overload_tblname));
				memset(pr->rule.ifname, 0, sizeof(pr->rule.ifname));
				pr->rule.return_icmp = 0;
				pr->rule.rt = 0;
			}
			break;
		}
		case PFIOC_BEGIN_ADDRS:
		case PFIOC_ADD_ADDR:
		case PFIOC_GET_ADDRS:
		case PFIOC_GET_ADDR:
		case PFIOC_CHANGE_ADDR: {
			struct pf_pooladdr_request *pp = (struct pf_pooladdr_request *)rec;
			pp->action = next() % 7;
			// Half of the requests carry the pool ticket, the others a ruleset ticket, a value
			// that is plausible but belongs to something else.
			pp->ticket = (next() & 1) ? last_pool : last_ticket;
			pp->nr = next() % 4;
			pp->r_num = next() % 4;
			pp->r_action = (uint8_t)(next() % 11);
			pp->r_last = (uint8_t)(next() & 1);
			pp->af = (next() & 1) ? PF_INET : PF_INET6;
			random_path(pp->anchor, sizeof(pp->anchor));
			pp->addr.addr.type = (uint8_t)(next() % 5);
			break;
		}
		case PFIOC_GET_RULESETS:
		case PFIOC_GET_RULESET: {
			struct pf_ruleset_request *rr = (struct pf_ruleset_request *)rec;
			rr->nr = next() % 4;
			random_path(rr->path, sizeof(rr->path));
			break;
		}
		case PFIOC_TRANS_BEGIN:
		case PFIOC_TRANS_COMMIT:
		case PFIOC_TRANS_ROLLBACK: {
			struct pf_trans_request *io = (struct pf_trans_request *)rec;
			// At most three elements, the number laid out at UBUF above. One request in eight has
			// a random element size, and one in eight a random address.
			io->size = (int32_t)(next() % 4);
			io->esize = (next() % 8) ? 1032 : (int32_t)next();
			io->array = (next() % 8) ? (uint32_t)UBUF : next();
			break;
		}
		case PFIOC_GET_IFACES:
		case PFIOC_SET_IF_FLAG:
		case PFIOC_CLEAR_IF_FLAG: {
			struct pf_iface_request *io = (struct pf_iface_request *)rec;
			// A terminator somewhere in the first 16 bytes ends the name; the bytes before it stay
			// random.
			io->name[next() % 16] = '\0';
			io->buf = (uint32_t)UBUF;
			io->esize = (next() & 1) ? 196 : (int32_t)next();
			io->size = (int32_t)(next() % 5);
			io->flags &= 0x100;
			break;
		}
		case PFIOC_SET_STATUS_IF:
			rec[next() % 16] = '\0';
			break;
		case PFIOC_SET_LIMIT:
			// A tiny hard limit would starve the later commands.
			((struct pf_limit_request *)rec)->limit |= 0x1000;
			break;
		default:
			// The comparison is on whole command words, size bits included. It selects the table
			// commands because they share one record type and differ in their command number.
			if (cmd >= PFIOC_TABLE_CLEAR_TABLES && cmd <= PFIOC_TABLE_INA_DEFINE) {
				struct pfr_request *io = (struct pfr_request *)rec;
				memset(&io->table, 0, sizeof(io->table));
				random_path(io->table.anchor, sizeof(io->table.anchor));
				// With only three table names, adds, deletes and lookups in different iterations
				// meet the same tables.
				io->table.name[0] = (char)("tuv"[next() % 3]);
				io->table.flags = next() % 4;
				io->buffer = (next() % 8) ? (uint32_t)UBUF : next();
				const int sizes[] = {0, 20, 88, 1064, 1192};
				int right = 20;
				if (cmd == PFIOC_TABLE_CLEAR_TABLES || cmd == PFIOC_TABLE_CLEAR_ADDRS)
					right = 0;
				else if (cmd == PFIOC_TABLE_ADD_TABLES || cmd == PFIOC_TABLE_DEL_TABLES ||
				    cmd == PFIOC_TABLE_GET_TABLES || cmd == PFIOC_TABLE_CLEAR_TSTATS ||
				    cmd == PFIOC_TABLE_SET_TFLAGS)
					right = 1064;
				else if (cmd == PFIOC_TABLE_GET_TSTATS)
					right = 1192;
				else if (cmd == PFIOC_TABLE_GET_ASTATS)
					right = 88;
				// Seven in eight requests use the element size that fits the command. The rest are
				// split evenly between a size from the list, which may belong to another command,
				// and a random number.
				io->esize = (next() % 8) ? right : (next() & 1) ? sizes[next() % 5] : (int32_t)next();
				io->size = (int32_t)(next() % 6);
				io->size2 = (int32_t)(next() % 8);
				io->flags = (int32_t)((next() % 4) ? (next() & 0x1) : (next() & 0x7f));
				io->ticket = (next() & 1) ? last_ticket : next() % 8;
				if (next() & 1) {
					// Well-formed elements, as a program sends them.
					if (io->esize == 1064) {
						struct pfr_table *ut = (struct pfr_table *)user;
						memset(ut, 0, sizeof(*ut));
						ut->name[0] = (char)("tuv"[next() % 3]);
						if (next() & 1)
							random_path(ut->anchor, sizeof(ut->anchor));
						ut->flags = next() % 4;
					} else {
						struct pfr_addr *ua = (struct pfr_addr *)user;
						// Six entries cover the largest count of five. The networks are 10.0.0 to
						// 10.0.3 with prefixes 24 to 32, few enough that duplicates, conflicts and
						// deletions of present entries occur.
						for (int e = 0; e < 6; e++) {
							memset(&ua[e], 0, sizeof(ua[e]));
							ua[e].pfra_af = PF_INET;
							ua[e].pfra_net = (uint8_t)(24 + next() % 9);
							ua[e].pfra_u.addr8[0] = 10;
							ua[e].pfra_u.addr8[2] = (uint8_t)(next() % 4);
							ua[e].pfra_not = (uint8_t)(next() % 2);
						}
						// Without this, requests with the dry-run flag would be checked and then
						// leave the tables as they were.
						io->flags &= ~PFR_REQ_DRYRUN;
					}
				}
			}
			break;
		}
		const int error = ioc(cmd, rec);
		ok += error == 0;
		loaded += error == 0 && (cmd == PFIOC_ADD_RULE || cmd == PFIOC_CHANGE_RULE);
		tabled += error == 0 && (cmd == PFIOC_TABLE_ADD_TABLES || cmd == PFIOC_TABLE_INA_DEFINE ||
		    cmd == PFIOC_TABLE_ADD_ADDRS);
		// The begin command writes its tickets back into the elements in user memory, so the first
		// one there is the ticket that later adds and commits need.
		if (error == 0 && cmd == PFIOC_TRANS_BEGIN)
			last_ticket = ((struct pf_trans_element *)user)->ticket;
		if (error == 0 && cmd == PFIOC_BEGIN_ADDRS)
			last_pool = ((struct pf_pooladdr_request *)rec)->ticket;
		// Listing the rules returns the ticket of the active ruleset, which reading or changing a
		// rule has to present.
		if (error == 0 && cmd == PFIOC_GET_RULES)
			last_ticket = ((struct pf_rule_request *)rec)->ticket;
	}
	// The run reached past the checks, not only their refusals.
	KT_EXPECT(ok > ITERATIONS / 10);
	KT_EXPECT(loaded > 0);
	KT_EXPECT(tabled > 0);
	// The random commands may have left the filter on or off, and stopping one that is not running
	// is an error, so the state is looked at first.
	if (pf_status.running)
		KT_EXPECT_EQ(ioc(PFIOC_STOP, nullptr), 0);
	unload_everything();
	KT_EXPECT_EQ(pf_rule_pl.pr_nout, 0u);
	KT_EXPECT_EQ(pfr_ktable_cnt, 0);
	KT_EXPECT(RB_TREE_MIN(&pf_anchors) == nullptr);
}

// Segments of a TCP connection, ICMP errors about a UDP flow and echo
// traffic, with random bytes changed, both ways through nat and
// modulated states. Nothing crashes; the state count always equals the
// listed states, and once all are cleared and purged no state or key is
// left.
KTEST(pf_fuzz, mutated_segments_and_errors_through_translated_states)
{
	struct ifnet *ifp = boot();
	pf_status.running = 1;
	nat_to_the_gateway();
	pass_with_modulation();
	struct {
		const uint8_t *b;
		int len;
		int dir;
	} seeds[] = {
		{nat_t_syn, sizeof(nat_t_syn), PF_OUT}, {nat_t_synack, sizeof(nat_t_synack), PF_IN},
		{nat_t_ack, sizeof(nat_t_ack), PF_OUT}, {nat_t_data, sizeof(nat_t_data), PF_OUT},
		{nat_t_sack, sizeof(nat_t_sack), PF_IN}, {nat_t_ack_bad, sizeof(nat_t_ack_bad), PF_IN},
		{nat_udp_out_in, sizeof(nat_udp_out_in), PF_OUT},
		{nat_udp_reply_in, sizeof(nat_udp_reply_in), PF_IN},
		{nat_unreach_in, sizeof(nat_unreach_in), PF_IN},
		{nat_echo_in, sizeof(nat_echo_in), PF_OUT},
		{nat_proto_in, sizeof(nat_proto_in), PF_OUT},
	};
	int passed = 0, dropped = 0;
	for (int it = 0; it < ITERATIONS; it++) {
		const auto &sd = seeds[next() % (sizeof(seeds) / sizeof(seeds[0]))];
		uint8_t buf[200];
		memcpy(buf, sd.b, (size_t)sd.len);
		// Mostly past the IP header, so the tracking sees the changes.
		const int flips = (int)(next() % 4);
		for (int f = 0; f < flips; f++) {
			const uint32_t at = next() % (uint32_t)sd.len;
			// Three out of four hits in the first 20 bytes are moved behind the header: in a
			// 40-byte packet, position 7 becomes 27. The rest change the IP header itself. Seeds
			// must be longer than 20 bytes, or the remainder would divide by zero.
			buf[at < 20 && (next() & 3) ? 20 + at % (uint32_t)(sd.len - 20) : at] =
			    (uint8_t)next();
		}
		const int len = (next() % 6 == 0) ? (int)(next() % (uint32_t)sd.len) + 1 : sd.len;
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = len;
		memcpy(mtod(m, uint8_t *), buf, (size_t)len);
		// Subtracting from the sum of both directions gives the opposite one. One packet in eight
		// goes the wrong way, to meet states from the unexpected side.
		const int v = pf_test((next() % 8) ? sd.dir : PF_IN + PF_OUT - sd.dir, ifp, &m, nullptr);
		KT_ASSERT(v == PF_PASS || v == PF_DROP);
		if (v == PF_PASS)
			passed++;
		else
			dropped++;
		if (m != nullptr)
			m_freem(m);
		uint32_t listed = 0;
		struct pf_state *s;
		TAILQ_FOREACH(s, &state_list, entry_list)
			listed++;
		// Checked after each packet, so a mismatch stops at the packet that caused it rather than
		// at the end of the run.
		KT_ASSERT(listed == pf_status.states);
	}
	KT_EXPECT(passed > 0 && dropped > 0);
	KT_EXPECT(pf_status.states > 0);
	struct pf_state_kill_request psk = {};
	KT_EXPECT_EQ(ioc(PFIOC_CLEAR_STATES, &psk), 0);
	// Clearing leaves the freeing to the purge. The argument limits how many states one call
	// visits, and the current count plus one reaches them all.
	pf_purge_expired_states(pf_status.states + 1);
	KT_EXPECT_EQ(pf_status.states, 0u);
	extern struct pool pf_state_pl, pf_state_key_pl;
	KT_EXPECT_EQ(pf_state_pl.pr_nout, 0u);
	KT_EXPECT_EQ(pf_state_key_pl.pr_nout, 0u);
	// Both lookup trees must be empty as well; a key freed but still linked would escape the pool
	// counts.
	KT_EXPECT(RB_TREE_MIN(&pf_statetbl_lan_ext) == nullptr);
	KT_EXPECT(RB_TREE_MIN(&pf_statetbl_ext_gwy) == nullptr);
	unload_everything();
	KT_EXPECT_EQ(pf_rule_pl.pr_nout, 0u);
}

// Random fragment sets (offsets, lengths, flags, identifiers) through
// reassembly and through the cache in both modes, and TCP segments with
// random flags and options through both scrubs and scrubbed states.
// Nothing crashes; the buffered-fragment and range counters always equal
// what the queues hold, and once everything is freed both are zero.
KTEST(pf_fuzz, random_fragments_and_tcp_options_through_the_scrubs)
{
	struct ifnet *ifp = boot();
	pf_status.running = 1;
	// Zero asks for full reassembly; the crop and drop modes keep only ranges in the cache. The
	// TCP mode sets neither fragment flag, so its fragments are fully reassembled too.
	const uint32_t modes[] = {0, PFRULE_FRAGCROP, PFRULE_FRAGDROP, PFRULE_REASSEMBLE_TCP};
	for (uint32_t mode : modes) {
		uint32_t ticket;
		KT_ASSERT(pf_begin_rules(&ticket, PF_RULESET_SCRUB, "") == 0);
		struct pf_pooladdr_request pp = {};
		KT_ASSERT(ioc(PFIOC_BEGIN_ADDRS, &pp) == 0);
		static struct pf_rule_request pr;
		memset(&pr, 0, sizeof(pr));
		pr.rule.action = PF_SCRUB;
		pr.rule.rule_flag = mode;
		pr.rule.max_mss = 1400;
		pr.rule.min_ttl = 30;
		pr.rule.rtableid = -1;
		pr.ticket = ticket;
		pr.pool_ticket = pp.ticket;
		KT_ASSERT(ioc(PFIOC_ADD_RULE, &pr) == 0);
		KT_ASSERT(pf_commit_rules(ticket, PF_RULESET_SCRUB, "") == 0);
		pass_with_modulation();
		const struct {
			const uint8_t *b;
			int len;
		} tcp[] = {
			{norm_s_syn, sizeof(norm_s_syn)}, {norm_s_synack, sizeof(norm_s_synack)},
			{norm_s_ack, sizeof(norm_s_ack)}, {norm_s_data_ts, sizeof(norm_s_data_ts)},
			{norm_t_mss1460, sizeof(norm_t_mss1460)}, {norm_o_syn7, sizeof(norm_o_syn7)},
		};
		for (int it = 0; it < ITERATIONS; it++) {
			static uint8_t buf[1600];
			int len;
			int dir = PF_IN;
			if (next() & 1) {
				// A fragment of one of eight datagrams.
				len = 20 + (int)(next() % 1400);
				memcpy(buf, norm_f0, 20);
				// Only the low byte of the identifier varies, over eight values, so fragments keep
				// meeting others of the same datagram.
				buf[5] = (uint8_t)(next() & 7);
				const uint32_t r = next();
				// The offset counts units of 8 bytes. With r % 300 equal to 100 it is either 100,
				// byte 800, or 100 / 8 = 12, byte 96. Starts stay below byte 2400 while payloads
				// reach 1399 bytes, so overlaps are frequent.
				uint16_t off = (uint16_t)((r % 300) * (r & 0x10000 ? 1 : 8) / 8);
				if ((r >> 20) % 50 == 0)
					off = (uint16_t)(0x1ff0 + (r >> 8) % 16);
				// 0x2000 is the more-fragments bit and 0x4000 the don't-fragment bit, which now
				// and then appears on a fragment, a contradictory header.
				uint16_t flags = (r >> 12) & 1 ? 0x2000 : 0;
				if ((r >> 13) % 40 == 0)
					flags |= 0x4000;
				const uint16_t w = (uint16_t)(flags | (off & 0x1fff));
				buf[6] = (uint8_t)(w >> 8);
				buf[7] = (uint8_t)w;
				buf[2] = (uint8_t)(len >> 8);
				buf[3] = (uint8_t)len;
				if ((r >> 16) % 30 == 0)
					buf[0] = (uint8_t)(0x40 | (next() % 16));
				for (int i = 20; i < len; i++)
					buf[i] = (uint8_t)i;
			} else {
				const auto &sd = tcp[next() % (sizeof(tcp) / sizeof(tcp[0]))];
				memcpy(buf, sd.b, (size_t)sd.len);
				len = sd.len;
				const int flips = (int)(next() % 4);
				for (int f = 0; f < flips; f++)
					buf[20 + next() % (uint32_t)(len - 20)] = (uint8_t)next();
				dir = (next() & 1) ? PF_IN : PF_OUT;
			}
			struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
			// A header mbuf holds MHLEN bytes. Longer packets need a cluster before the copy,
			// which would otherwise run past the buffer.
			if (len > (int)MHLEN)
				m_clget(m, M_WAIT);
			m->m_len = m->m_pkthdr.len = len;
			memcpy(mtod(m, uint8_t *), buf, (size_t)len);
			const int v = pf_test(dir, ifp, &m, nullptr);
			KT_ASSERT(v == PF_PASS || v == PF_DROP);
			if (m != nullptr)
				m_freem(m);
			// The buffered fragments and the cached ranges are recounted from their queues after
			// each packet and compared with the global counters that the limits depend on.
			int frents = 0, cents = 0;
			struct pf_fragment *f;
			TAILQ_FOREACH(f, &pf_fragqueue, frag_next) {
				struct pf_frent *e;
				LIST_FOREACH(e, &f->fr_queue, fr_next)
					frents++;
			}
			TAILQ_FOREACH(f, &pf_cachequeue, frag_next) {
				struct pf_frcache *c;
				uint16_t last = 0;
				bool first = true;
				LIST_FOREACH(c, &f->fr_cache, fr_next) {
					KT_ASSERT(c->fr_off <= c->fr_end);
					// Ranges of one datagram are sorted and do not overlap: each starts at or
					// after the end of the one before. Touching ranges, such as 0 to 96 and 96 to
					// 200, are allowed.
					KT_ASSERT(first || c->fr_off >= last);
					last = c->fr_end;
					first = false;
					cents++;
				}
			}
			KT_ASSERT(frents == pf_nfrents);
			KT_ASSERT(cents == pf_ncache);
		}
		// Moves the clock past the default fragment timeout of 30 seconds, so the purge sees all
		// incomplete datagrams as expired.
		time_second = time_second + 31;
		pf_purge_expired_fragments();
		KT_EXPECT_EQ(pf_nfrents, 0);
		KT_EXPECT_EQ(pf_ncache, 0);
		struct pf_state_kill_request psk = {};
		// The states go before the next mode is loaded, so each mode starts without states
		// scrubbed under the previous one.
		KT_EXPECT_EQ(ioc(PFIOC_CLEAR_STATES, &psk), 0);
		pf_purge_expired_states(pf_status.states + 1);
		KT_EXPECT_EQ(pf_status.states, 0u);
		KT_EXPECT_EQ(pf_state_scrub_pl.pr_nout, 0u);
		KT_EXPECT_EQ(pf_frent_pl.pr_nout, 0u);
	}
}

// Imported states with random fields: records exported from a real
// connection with random bytes changed (addresses, ports, family,
// protocol, direction, peers, timeout slot, interface name), then
// segments of that connection through whatever was imported. Nothing
// crashes; the state count always equals the listed states and the
// default rule counts exactly the imported ones; once all are cleared and
// purged no state or key is left.
KTEST(pf_fuzz, imported_states_with_random_fields)
{
	struct ifnet *ifp = boot();
	pf_status.running = 1;
	pass_with_modulation();
	const struct {
		const uint8_t *b;
		int len;
		int dir;
	} seeds[] = {
		{nat_t_syn, sizeof(nat_t_syn), PF_OUT}, {nat_t_synack_a, sizeof(nat_t_synack_a), PF_IN},
		{nat_t_ack, sizeof(nat_t_ack), PF_OUT}, {nat_t_data, sizeof(nat_t_data), PF_OUT},
		{nat_udp_out_in, sizeof(nat_udp_out_in), PF_OUT},
	};
	for (const auto &sd : seeds) {
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = sd.len;
		memcpy(mtod(m, uint8_t *), sd.b, (size_t)sd.len);
		(void)pf_test(sd.dir, ifp, &m, nullptr);
		if (m != nullptr)
			m_freem(m);
	}
	// The five packets make two states: the four TCP segments share one and the UDP packet has the
	// other.
	KT_ASSERT(pf_status.states == 2);
	// The exported records are the seeds; the rule's states go, so every
	// state left afterwards is an imported one.
	static uint8_t exported[2][240];
	// Room for exactly two records of 240 bytes, exported to UBUF. They are copied aside at once
	// because the loop below reuses that memory.
	struct pf_states_request ps = {480, (uint32_t)UBUF};
	KT_ASSERT(ioc(PFIOC_GET_STATES, &ps) == 0 && ps.len == 480);
	memcpy(exported, ukva(UBUF), sizeof(exported));
	struct pf_state_kill_request psk = {};
	KT_ASSERT(ioc(PFIOC_CLEAR_STATES, &psk) == 0);
	pf_purge_expired_states(pf_status.states + 1);
	KT_ASSERT(pf_status.states == 0);
	// Imported states are charged to the default rule. Its count before the first import is the
	// base that the loop adds to.
	const uint32_t base = pf_default_rule.states;
	static const int fields[] = {0, 7, 8, 12, 24, 27, 40, 51, 64, 75, 88, 96 + 8, 96 + 12,
	    96 + 16, 96 + 20, 96 + 22, 96 + 24, 96 + 25, 128 + 8, 128 + 24, 128 + 25, 192, 232,
	    233, 234, 237};
	int added = 0, refused = 0;
	for (int it = 0; it < ITERATIONS; it++) {
		uint8_t *rec = (uint8_t *)ukva(UBUF);
		memcpy(rec, exported[next() % 2], 240);
		const int flips = 1 + (int)(next() % 4);
		for (int f = 0; f < flips; f++) {
			// Half of the changes aim at the listed offsets, the others fall anywhere in the
			// record.
			const uint32_t at = (next() & 1) ? (uint32_t)fields[next() % __arraycount(fields)]
			    : next() % 240;
			// Three in four changes write a random byte; the fourth adds one, which gives a value
			// next to a valid one, where range checks have their edges.
			rec[at] = (next() & 3) ? (uint8_t)next() : (uint8_t)(rec[at] + 1);
		}
		struct pf_state_request one = {0, (uint32_t)UBUF};
		const int error = ioc(PFIOC_ADD_STATE, &one);
		// A refusal must be one of these errors; any other code means an import failed in a way
		// this test does not expect.
		KT_ASSERT(error == 0 || error == EINVAL || error == ENOMEM || error == ENOENT);
		if (error == 0)
			added++;
		else
			refused++;
		const auto &sd = seeds[next() % __arraycount(seeds)];
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = sd.len;
		memcpy(mtod(m, uint8_t *), sd.b, (size_t)sd.len);
		const int v = pf_test((next() % 4) ? sd.dir : PF_IN + PF_OUT - sd.dir, ifp, &m, nullptr);
		KT_ASSERT(v == PF_PASS || v == PF_DROP);
		if (m != nullptr)
			m_freem(m);
		uint32_t listed = 0, imported = 0;
		struct pf_state *s;
		TAILQ_FOREACH(s, &state_list, entry_list) {
			listed++;
			// The rule pointer tells the two kinds apart: states made by the packets sent here
			// belong to the loaded pass rule.
			if (s->rule == &pf_default_rule)
				imported++;
		}
		KT_ASSERT(listed == pf_status.states);
		KT_ASSERT_EQ(pf_default_rule.states, base + imported);
		// About 47 times in a run everything is cleared, so later imports also meet an empty table
		// and not just collisions with earlier ones.
		if (next() % 64 == 0) {
			KT_ASSERT(ioc(PFIOC_CLEAR_STATES, &psk) == 0);
			pf_purge_expired_states(pf_status.states + 1);
		}
	}
	KT_EXPECT(added > 0 && refused > 0);
	KT_EXPECT_EQ(ioc(PFIOC_CLEAR_STATES, &psk), 0);
	pf_purge_expired_states(pf_status.states + 1);
	KT_EXPECT_EQ(pf_status.states, 0u);
	KT_EXPECT_EQ(pf_default_rule.states, base);
	extern struct pool pf_state_pl, pf_state_key_pl;
	KT_EXPECT_EQ(pf_state_pl.pr_nout, 0u);
	KT_EXPECT_EQ(pf_state_key_pl.pr_nout, 0u);
	KT_EXPECT(RB_TREE_MIN(&pf_statetbl_lan_ext) == nullptr);
	KT_EXPECT(RB_TREE_MIN(&pf_statetbl_ext_gwy) == nullptr);
	unload_everything();
}

namespace {

// The 16-bit ones'-complement sum of a byte range, folded and inverted.
uint16_t
inet_sum(const uint8_t *p, int len)
{
	// Bytes are read in network order, and an odd last byte counts as the high half of a word. The
	// bytes ff ff 00 02 add up to 0x10001, fold to 0x0002 and give 0xfffd. A checksum field inside
	// the range must be zero before the call.
	uint32_t sum = 0;
	for (int i = 0; i + 1 < len; i += 2)
		sum += (uint32_t)(p[i] << 8 | p[i + 1]);
	if (len & 1)
		sum += (uint32_t)(p[len - 1] << 8);
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	return (uint16_t)~sum;
}

}  // namespace

// ICMP errors from B to the gateway quoting the translated TCP, UDP and
// other-protocol packets of live states, with random types and codes and
// random bytes changed or cut in the quote. Nothing crashes; the state
// count always equals the listed states; once all are cleared and purged
// no state or key is left.
KTEST(pf_fuzz, icmp_errors_quoting_random_headers)
{
	struct ifnet *ifp = boot();
	pf_status.running = 1;
	nat_to_the_gateway();
	pass_with_modulation();
	const struct {
		const uint8_t *b;
		int len;
		int dir;
	} flows[] = {
		{nat_t_syn, sizeof(nat_t_syn), PF_OUT}, {nat_t_synack, sizeof(nat_t_synack), PF_IN},
		{nat_t_ack, sizeof(nat_t_ack), PF_OUT}, {nat_udp_out_in, sizeof(nat_udp_out_in), PF_OUT},
		{nat_proto_in, sizeof(nat_proto_in), PF_OUT},
	};
	for (const auto &f : flows) {
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = f.len;
		memcpy(mtod(m, uint8_t *), f.b, (size_t)f.len);
		(void)pf_test(f.dir, ifp, &m, nullptr);
		if (m != nullptr)
			m_freem(m);
	}
	// One state each for TCP, UDP and the other protocol; the quotes below refer to these.
	KT_ASSERT_EQ(pf_status.states, 3u);
	const struct {
		const uint8_t *b;
		int len;
	} quotes[] = {
		{nat_t_data_nat, sizeof(nat_t_data_nat)}, {nat_t_syn_nat, sizeof(nat_t_syn_nat)},
		{nat_udp_out_nat, sizeof(nat_udp_out_nat)}, {nat_proto_nat, sizeof(nat_proto_nat)},
	};
	// Types 0 and 8 are echo messages rather than errors, so the same bytes are then not read as a
	// quoted packet.
	static const uint8_t types[] = {3, 4, 5, 11, 12, 0, 8};
	int passed = 0, dropped = 0;
	for (int it = 0; it < ITERATIONS; it++) {
		const auto &q = quotes[next() % __arraycount(quotes)];
		uint8_t buf[20 + 8 + 200];
		memcpy(buf, nat_unreach_in, 20);
		buf[20] = types[next() % __arraycount(types)];
		buf[21] = (uint8_t)(next() % 16);
		memset(buf + 22, 0, 6);
		memcpy(buf + 28, q.b, (size_t)q.len);
		const int flips = (int)(next() % 4);
		for (int f = 0; f < flips; f++)
			buf[28 + next() % (uint32_t)q.len] = (uint8_t)next();
		// A quarter of the quotes are cut, possibly to nothing, which leaves a bare 28-byte packet
		// of IP and ICMP headers.
		const int qlen = (next() % 4 == 0) ? (int)(next() % (uint32_t)q.len) : q.len;
		const int len = 28 + qlen;
		buf[2] = (uint8_t)(len >> 8);
		buf[3] = (uint8_t)len;
		// Both checksums are computed after all changes, lengths included, with their fields
		// zeroed first. A stale sum could get the packet refused before the quoted headers are
		// examined.
		buf[10] = buf[11] = 0;
		uint16_t c = inet_sum(buf, 20);
		buf[10] = (uint8_t)(c >> 8);
		buf[11] = (uint8_t)c;
		// Covers the ICMP header and the quote. Its checksum bytes 22 and 23 are still zero from
		// the memset above.
		c = inet_sum(buf + 20, len - 20);
		buf[22] = (uint8_t)(c >> 8);
		buf[23] = (uint8_t)c;
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = len;
		memcpy(mtod(m, uint8_t *), buf, (size_t)len);
		const int v = pf_test(PF_IN, ifp, &m, nullptr);
		KT_ASSERT(v == PF_PASS || v == PF_DROP);
		if (v == PF_PASS)
			passed++;
		else
			dropped++;
		if (m != nullptr)
			m_freem(m);
		uint32_t listed = 0;
		struct pf_state *s;
		TAILQ_FOREACH(s, &state_list, entry_list)
			listed++;
		KT_ASSERT(listed == pf_status.states);
	}
	KT_EXPECT(passed > 0 && dropped > 0);
	struct pf_state_kill_request psk = {};
	KT_EXPECT_EQ(ioc(PFIOC_CLEAR_STATES, &psk), 0);
	pf_purge_expired_states(pf_status.states + 1);
	KT_EXPECT_EQ(pf_status.states, 0u);
	extern struct pool pf_state_pl, pf_state_key_pl;
	KT_EXPECT_EQ(pf_state_pl.pr_nout, 0u);
	KT_EXPECT_EQ(pf_state_key_pl.pr_nout, 0u);
	unload_everything();
}
