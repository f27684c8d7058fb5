// The state table: creating a state for a packet the rules passed, keys
// shared between states, insertion into the trees, unlinking, freeing,
// expiry and the purge, and source nodes.

#include "dist/pf/net/pf_state.h"
#include "dist/pf/net/pf_norm.h"
#include "dist/pf/net/pf_nat.h"
#include "dist/pf/net/pf_print.h"
#include "dist/pf/net/pf_absent.h"
#include "dist/pf/net/pf_table.h"
#include "sys/param.h"
#include "sys/arc4random.h"
#include "sys/systm.h"
#include "sys/pool.h"
#include "sys/proc.h"
#include "sys/timevar.h"
#include "sys/time.h"
#include "sys/intr.h"
#include "sys/endian.h"
#include "sys/mbuf.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/tcp.h"
#include "netinet/tcp_var.h"
#include "netinet/udp.h"
#include "netinet/ip_icmp.h"
#include "netinet6/in6.h"
#include "netinet6/icmp6.h"
#include "lib/libkern/libkern.h"

// Carries a connection state from its first packet to its release. pf_create_state counts it on
// its rules, fills it by protocol, gives it a key and lets pf_insert_state index it; later the
// purge finds it expired and takes it apart. A state leaves in two steps: pf_unlink_state removes
// it from the trees, then pf_free_state takes it off state_list and drops its rule, interface and
// tag references. Source nodes are counted by the states that use them and outlast the last one
// until their own deadline. The purge holds pf_consistency_lock as writer while it removes a state
// or source node.
extern struct pool pf_src_tree_pl, pf_state_pl, pf_state_key_pl;

namespace {

inline uint32_t
now()
{
	return (uint32_t)time_second;
}

// Releases a rule that has left its ruleset once nothing refers to it.
void
rule_state_gone(struct pf_rule *r)
{
	if (r == nullptr)
		return;
	// A rule is kept while states or source nodes count on it, so whichever count reaches 0 last
	// triggers the release; pf_purge_expired_src_nodes makes the same test from its side.
	if (r->states > 0)
		r->states--;
	// The default rule counts its states too, but is never released.
	if (r != &pf_default_rule && r->states == 0 && r->src_nodes == 0)
		pf_rm_rule(nullptr, r);
}

// The state the next purge pass looks at first, kept between calls so the list is walked in
// slices. Null means begin again at the head. It must not point at a freed state, so pf_free_state
// moves it on.
struct pf_state *pf_purge_cursor;

}  // namespace

// The new key holds s as its only state and is in no tree yet; until pf_insert_state enters it,
// detaching needs both skip flags. Null when the pool can give nothing without waiting.
struct pf_state_key *
pf_alloc_state_key(struct pf_state *s)
{
	struct pf_state_key *sk = (struct pf_state_key *)pool_get(&pf_state_key_pl, PR_NOWAIT);
	if (sk == nullptr)
		return nullptr;
	memset(sk, 0, sizeof(*sk));
	TAILQ_INIT(&sk->states);
	TAILQ_INSERT_HEAD(&sk->states, s, next);
	sk->refcnt = 1;
	s->state_key = sk;
	return sk;
}

// refcnt equals the number of states on the key's list, so the two change together here and in
// pf_detach_state.
void
pf_attach_state(struct pf_state_key *sk, struct pf_state *s, int tail)
{
	s->state_key = sk;
	sk->refcnt++;
	if (tail)
		TAILQ_INSERT_TAIL(&sk->states, s, next);
	else
		TAILQ_INSERT_HEAD(&sk->states, s, next);
}

// Only the last state to leave takes the key out of the trees and frees it. The flags name trees
// the key was never entered in, as removing an absent node would damage the tree.
void
pf_detach_state(struct pf_state *s, int flags)
{
	struct pf_state_key *sk = s->state_key;
	if (sk == nullptr)
		return;
	TAILQ_REMOVE(&sk->states, s, next);
	if (--sk->refcnt == 0) {
		if (!(flags & PF_DT_SKIP_EXTGWY))
			pf_state_tree_ext_gwy_RB_REMOVE(&pf_statetbl_ext_gwy, sk);
		if (!(flags & PF_DT_SKIP_LANEXT))
			pf_state_tree_lan_ext_RB_REMOVE(&pf_statetbl_lan_ext, sk);
		pool_put(&pf_state_key_pl, sk);
	}
	s->state_key = nullptr;
}

// Expects s to own a key that is not in the trees yet. On failure the state has already lost its
// key again, so the caller has just the state and its own counts to undo.
int
pf_insert_state(struct pfi_kif *kif, struct pf_state *s)
{
	s->kif = kif;
	struct pf_state_key *sk = s->state_key;
	struct pf_state_key *cur = pf_state_tree_lan_ext_RB_INSERT(&pf_statetbl_lan_ext, sk);
	if (cur != nullptr) {
		struct pf_state *sp;
		// One key may serve several states as long as each is on a different interface; a second
		// one on the same kif is refused.
		TAILQ_FOREACH(sp, &cur->states, next)
			if (sp->kif == kif) {
				pf_stateins_err("tree_lan_ext", s, kif);
				pf_detach_state(s, PF_DT_SKIP_LANEXT | PF_DT_SKIP_EXTGWY);
				return -1;
			}
		// s gives up its own key, which is freed here, and joins the equal one. That key already
		// went through the ext_gwy insert, so the step is skipped for s.
		pf_detach_state(s, PF_DT_SKIP_LANEXT | PF_DT_SKIP_EXTGWY);
		// Interface-bound states are found before floating ones.
		pf_attach_state(cur, s, kif == pfi_all);
	} else if (pf_state_tree_ext_gwy_RB_INSERT(&pf_statetbl_ext_gwy, sk) != nullptr) {
		pf_stateins_err("tree_ext_gwy", s, kif);
		// The lan_ext insert did succeed, so the key must leave that tree before it is freed.
		pf_detach_state(s, PF_DT_SKIP_EXTGWY);
		return -1;
	}
	// A state that already has an id or a creator keeps both; a zeroed new one gets the next
	// number, stored big-endian.
	if (s->id == 0 && s->creatorid == 0) {
		be64enc(&s->id, pf_status.stateid++);
		s->creatorid = pf_status.hostid;
	}
	if (pf_state_tree_id_RB_INSERT(&tree_id, s) != nullptr) {
		if (pf_status.debug >= PF_DEBUG_MISC) {
			printf("pf: state insert failed: id: %016llx creatorid: %08x",
			    (unsigned long long)be64dec(&s->id), ntohl(s->creatorid));
			if (s->sync_flags & PFSTATE_FROMSYNC)
				printf(" (from sync)");
			printf("\n");
		}
		// No skip flags now: the key is in both trees, and leaves them only if no other state
		// shares it.
		pf_detach_state(s, 0);
		return -1;
	}
	TAILQ_INSERT_TAIL(&state_list, s, entry_list);
	pf_status.fcounters[1]++;
	pf_status.states++;
	pfi_kif_ref(kif, PFI_KIF_REF_STATE);
	return 0;
}

// The last state to leave gives the node a deadline instead of freeing it. Both pointers end up
// null, so a second call changes nothing.
void
pf_src_tree_remove_state(struct pf_state *s)
{
	if (s->src_node != nullptr) {
		struct pf_src_node *sn = s->src_node;
		// conn was raised only for states that went through pf_src_connlimit, which tcp_est
		// records.
		if (s->src.tcp_est && sn->conn > 0)
			sn->conn--;
		if (sn->states > 0 && --sn->states == 0) {
			// A rule timeout of 0 means not set, and the default rule's value applies.
			uint32_t t = s->rule->timeout[PFTM_SRC_NODE];
			if (t == 0)
				t = pf_default_rule.timeout[PFTM_SRC_NODE];
			sn->expire = now() + t;
		}
	}
	if (s->nat_src_node != s->src_node && s->nat_src_node != nullptr) {
		struct pf_src_node *sn = s->nat_src_node;
		if (sn->states > 0 && --sn->states == 0) {
			uint32_t t = s->rule->timeout[PFTM_SRC_NODE];
			if (t == 0)
				t = pf_default_rule.timeout[PFTM_SRC_NODE];
			sn->expire = now() + t;
		}
	}
	s->src_node = s->nat_src_node = nullptr;
}

void
pf_unlink_state(struct pf_state *s)
{
	// The server was being asked to open the proxied connection: take
	// the request back along the SYN's path, at the sequence the server
	// expects next (our SYN's + 1). No ACK: we never saw the server's
	// number, and a half-open server drops a reset that acknowledges a
	// wrong one.
	if (s->src.state == PF_TCPS_PROXY_DST) {
		// Must run before pf_detach_state, as the endpoints come from the key. An outgoing SYN
		// went from gwy to ext, an incoming one from ext to lan.
		const struct pf_state_key *sk = s->state_key;
		const struct pf_state_host *a = sk->direction == PF_OUT ? &sk->gwy : &sk->ext;
		const struct pf_state_host *b = sk->direction == PF_OUT ? &sk->ext : &sk->lan;
		pf_send_tcp(s->rule, sk->af, &a->addr, &b->addr, a->port, b->port, s->dst.seqhi + 1,
		    0, TH_RST, 0, 0, 0, 1, s->tag, nullptr, nullptr);
	}
	pf_state_tree_id_RB_REMOVE(&tree_id, s);
	// Tells the purge that the trees no longer hold this state and only the freeing is left.
	s->timeout = PFTM_UNLINKED;
	pf_src_tree_remove_state(s);
	pf_detach_state(s, 0);
}

// Call only after pf_unlink_state: the trees and the key are not touched here, and would keep
// pointing at freed memory.
void
pf_free_state(struct pf_state *s)
{
	// Done while the entry is still linked, since its successor is read from it.
	if (s == pf_purge_cursor)
		pf_purge_cursor = TAILQ_NEXT(s, entry_list);
	rule_state_gone(s->rule);
	rule_state_gone(s->nat_rule);
	rule_state_gone(s->anchor);
	pfi_kif_unref(s->kif, PFI_KIF_REF_STATE);
	pf_normalize_tcp_cleanup(s);
	TAILQ_REMOVE(&state_list, s, entry_list);
	if (s->tag)
		pf_tag_unref(s->tag);
	pool_put(&pf_state_pl, s);
	pf_status.fcounters[2]++;
	if (pf_status.states > 0)
		pf_status.states--;
}

// Gives the absolute second at which the state lapses. The special marks are sorted out first,
// because s->timeout is used below as an index into the timeout arrays.
uint32_t
pf_state_expires(const struct pf_state *s)
{
	if (s->timeout == PFTM_PURGE)
		return now();
	if (s->timeout == PFTM_UNTIL_PACKET)
		return 0;
	if (s->timeout >= PFTM_MAX)
		return now();
	uint32_t timeout = s->rule->timeout[s->timeout];
	if (timeout == 0)
		timeout = pf_default_rule.timeout[s->timeout];
	// Adaptive timeouts shrink as states grow in number. A rule with its own start is measured by
	// its own state count; otherwise the default limits apply to the total.
	uint32_t start = s->rule->timeout[PFTM_ADAPTIVE_START], end, states;
	if (start != 0) {
		end = s->rule->timeout[PFTM_ADAPTIVE_END];
		states = s->rule->states;
	} else {
		start = pf_default_rule.timeout[PFTM_ADAPTIVE_START];
		end = pf_default_rule.timeout[PFTM_ADAPTIVE_END];
		states = pf_status.states;
	}
	if (end != 0 && states > start && start < end) {
		// Linear scaling: with start 6000, end 12000 and 9000 states, a timeout of 60 becomes 60 *
		// 3000 / 6000 = 30 seconds. From end upwards the state lapses at once. The test start <
		// end keeps the divisor above 0.
		if (states < end)
			return s->expire + timeout * (end - states) / (end - start);
		return now();
	}
	return s->expire + timeout;
}

// Looks at no more than maxcheck entries from the cursor on, going back to the head when the list
// runs out.
void
pf_purge_expired_states(uint32_t maxcheck)
{
	bool locked = false;
	while (maxcheck-- > 0) {
		if (pf_purge_cursor == nullptr) {
			pf_purge_cursor = TAILQ_FIRST(&state_list);
			if (pf_purge_cursor == nullptr)
				break;
		}
		struct pf_state *cur = pf_purge_cursor;
		// Moved on before cur is handled, because cur may be freed below.
		pf_purge_cursor = TAILQ_NEXT(cur, entry_list);
		if (cur->timeout == PFTM_UNLINKED) {
			// The lock is taken at the first state to remove and held to the end, so a pass that
			// finds nothing never takes it.
			if (!locked) {
				rw_enter(&pf_consistency_lock, RW_WRITER);
				locked = true;
			}
			pf_free_state(cur);
		} else if (pf_state_expires(cur) <= now()) {
			if (!locked) {
				rw_enter(&pf_consistency_lock, RW_WRITER);
				locked = true;
			}
			pf_unlink_state(cur);
			pf_free_state(cur);
		}
	}
	if (locked)
		rw_exit(&pf_consistency_lock);
}

// A nonzero waslocked says the caller holds the writer lock, which is then still held on return.
void
pf_purge_expired_src_nodes(int waslocked)
{
	bool locked = waslocked != 0;
	struct pf_src_node *next;
	for (struct pf_src_node *cur = (struct pf_src_node *)RB_TREE_MIN(&tree_src_tracking);
	     cur != nullptr; cur = next) {
		// Fetched first, as cur may be returned to the pool below.
		next = (struct pf_src_node *)rb_tree_iterate(&tree_src_tracking, cur, RB_DIR_RIGHT);
		if (cur->states > 0 || cur->expire > now())
			continue;
		if (!locked) {
			rw_enter(&pf_consistency_lock, RW_WRITER);
			locked = true;
		}
		// A null rule marks a node shared between rules, which no rule has counted.
		if (cur->rule != nullptr) {
			if (cur->rule->src_nodes > 0)
				cur->rule->src_nodes--;
			if (cur->rule->states == 0 && cur->rule->src_nodes == 0 &&
			    cur->rule != &pf_default_rule)
				pf_rm_rule(nullptr, cur->rule);
		}
		pf_src_tree_RB_REMOVE(&tree_src_tracking, cur);
		pf_status.scounters[2]++;
		if (pf_status.src_nodes > 0)
			pf_status.src_nodes--;
		pool_put(&pf_src_tree_pl, cur);
	}
	if (locked && !waslocked)
		rw_exit(&pf_consistency_lock);
}

void
pf_purge_tick(void)
{
	static uint32_t passes;
	const int s = splsoftnet();
	if (!pf_state_lock) {
		uint32_t interval = pf_default_rule.timeout[PFTM_INTERVAL];
		if (interval == 0)
			interval = 1;
		// At one tick a second this spreads a walk of the list over about one interval: 1000
		// states and an interval of 10 mean 101 checks per tick.
		pf_purge_expired_states(1 + pf_status.states / interval);
	}
	if (++passes >= pf_default_rule.timeout[PFTM_INTERVAL]) {
		pf_purge_expired_fragments();
		pf_purge_expired_src_nodes(0);
		passes = 0;
	}
	splx(s);
}

namespace {
char pf_purge_chan;	// what the purge thread sleeps on
}

void
pf_purge_thread(void *)
{
	// Sleeps for one second at most, as hz clock ticks make a second; pf_purge_wakeup ends the
	// sleep early.
	for (;;) {
		(void)tsleep(&pf_purge_chan, 0, "pftm", hz);
		pf_purge_tick();
	}
}

// A lowered purge interval takes effect at once.
void
pf_purge_wakeup(void)
{
	wakeup(&pf_purge_chan);
}

// Finds or makes the node for src and checks it against the rule's limits; -1 means no state may
// be created. A node passed in through sn is used without a lookup. Raising the node's state count
// is left to the caller, once a state takes the node.
int
pf_insert_src_node(struct pf_src_node **sn, struct pf_rule *rule, const union pf_addr *src,
    uint8_t af)
{
	// Per-rule tracking puts the rule in the lookup key; otherwise the key has a null rule, and
	// rules share one node per address.
	struct pf_rule *keyrule = (rule->rule_flag & PFRULE_RULESRCTRACK) ||
	    (rule->rpool.opts & PF_POOL_STICKYADDR) ? rule : nullptr;
	if (*sn == nullptr)
		*sn = pf_find_src_node(af, src, keyrule);
	if (*sn == nullptr) {
		if (rule->max_src_nodes && rule->src_nodes >= rule->max_src_nodes) {
			pf_status.lcounters[2]++;
			return -1;
		}
		struct pf_src_node *n = (struct pf_src_node *)pool_get(&pf_src_tree_pl, PR_NOWAIT);
		if (n == nullptr)
			return -1;
		memset(n, 0, sizeof(*n));
		pf_init_threshold(n, rule->max_src_conn_rate_limit, rule->max_src_conn_rate_seconds);
		n->af = af;
		pf_addrcpy(&n->addr, src, af);
		n->rule = keyrule;
		if (pf_src_tree_RB_INSERT(&tree_src_tracking, n) != nullptr) {
			if (pf_status.debug >= PF_DEBUG_MISC) {
				printf("pf: src_tree insert failed: ");
				pf_print_host(src, 0, af);
				printf("\n");
			}
			pool_put(&pf_src_tree_pl, n);
			return -1;
		}
		n->creation = now();
		n->ruletype = rule->action;
		if (n->rule != nullptr)
			n->rule->src_nodes++;
		pf_status.scounters[1]++;
		pf_status.src_nodes++;
		*sn = n;
		return 0;
	}
	// Reached only with a node that existed before, since a new one has no states yet. With a
	// limit of 3 the fourth state is refused; a limit of 0 means none.
	if (rule->max_src_states && (*sn)->states >= rule->max_src_states) {
		pf_status.lcounters[1]++;
		return -1;
	}
	return 0;
}

void
pf_init_threshold(struct pf_src_node *sn, uint32_t limit, uint32_t seconds)
{
	// One connection counts as 1000, so that the decay in pf_add_threshold loses little to integer
	// division.
	sn->conn_rate.limit = limit * 1000;
	sn->conn_rate.seconds = seconds;
	sn->conn_rate.count = 0;
	sn->conn_rate.last = now();
}

// Old connections fade in proportion to the time passed, then this one adds 1000. With a 10 second
// window, a count of 4000 and 5 seconds gone: 4000 - 2000 + 1000 = 3000. After a full window
// nothing old is left; a window of 0 takes that branch too, so the division never sees 0.
void
pf_add_threshold(struct pf_src_node *sn)
{
	const uint32_t t = now(), diff = t - sn->conn_rate.last;
	if (diff >= sn->conn_rate.seconds)
		sn->conn_rate.count = 1000;
	else
		sn->conn_rate.count = sn->conn_rate.count -
		    sn->conn_rate.count * diff / sn->conn_rate.seconds + 1000;
	sn->conn_rate.last = t;
}

// Strictly greater: with a limit of 3, three connections in one second reach 3000 and pass, while
// the fourth makes 4000 and fails.
int
pf_check_threshold(const struct pf_src_node *sn)
{
	return sn->conn_rate.count > sn->conn_rate.limit;
}

// Needs s->src_node to be set. The connection is counted before it is judged, so with max_src_conn
// at 10 the eleventh is over the limit.
int
pf_src_connlimit(struct pf_state *s)
{
	struct pf_src_node *sn = s->src_node;
	const struct pf_rule *r = s->rule;
	sn->conn++;
	s->src.tcp_est = 1;
	pf_add_threshold(sn);
	bool bad = false;
	if (r->max_src_conn && r->max_src_conn < sn->conn) {
		pf_status.lcounters[3]++;
		bad = true;
	}
	if (r->max_src_conn_rate_limit && pf_check_threshold(sn)) {
		pf_status.lcounters[4]++;
		bad = true;
	}
	if (!bad)
		return 0;
	if (r->k_overload_tbl != nullptr) {
		pf_status.lcounters[5]++;
		if (pf_status.debug >= PF_DEBUG_MISC) {
			printf("pf_src_connlimit: blocking address ");
			pf_print_host(&sn->addr, 0, sn->af);
		}
		struct pfr_addr p;
		memset(&p, 0, sizeof(p));
		p.pfra_af = sn->af;
		p.pfra_net = sn->af == PF_INET ? 32 : 128;
		pf_addrcpy(&p.pfra_u, &sn->addr, sn->af);
		pfr_insert_kentry(r->k_overload_tbl, &p, (long)now());
		if (r->flush) {
			pf_status.lcounters[6]++;
			unsigned killed = 0;
			for (struct pf_state *st = (struct pf_state *)RB_TREE_MIN(&tree_id); st != nullptr;
			     st = pf_state_tree_id_RB_NEXT(&tree_id, st)) {
				const struct pf_state_key *sk = st->state_key;
				if (sk == nullptr || sk->af != s->state_key->af)
					continue;
				// The tracked source is the lan side of an outgoing connection and the ext side of
				// an incoming one; the direction of s decides which side is compared.
				const union pf_addr *a = s->state_key->direction == PF_OUT ? &sk->lan.addr
				    : &sk->ext.addr;
				if (pf_addr_equal(a, &sn->addr, sk->af) &&
				    ((r->flush & PF_FLUSH_GLOBAL) || st->rule == r)) {
					// Marked but not unlinked, so the walk over tree_id stays valid.
					// pf_state_expires treats the mark as expired, and the purge removes the state
					// later.
					st->timeout = PFTM_PURGE;
					st->src.state = st->dst.state = 0;
					killed++;
				}
			}
			if (pf_status.debug >= PF_DEBUG_MISC)
				printf(", %u states killed", killed);
		}
		if (pf_status.debug >= PF_DEBUG_MISC)
			printf("\n");
	}
	// The state that broke the limit goes even when the rule has no overload table.
	s->timeout = PFTM_PURGE;
	s->src.state = s->dst.state = 0;
	return 1;
}

namespace {

// A source node made for this packet that no state took.
void
drop_fresh_node(struct pf_src_node *sn)
{
	// No states and an expire of 0 single out a node that never had a state; one whose last state
	// left has a deadline and is left to the purge.
	if (sn == nullptr || sn->states != 0 || sn->expire != 0)
		return;
	if (sn->rule != nullptr && sn->rule->src_nodes > 0)
		sn->rule->src_nodes--;
	pf_src_tree_RB_REMOVE(&tree_src_tracking, sn);
	pf_status.scounters[2]++;
	if (pf_status.src_nodes > 0)
		pf_status.src_nodes--;
	pool_put(&pf_src_tree_pl, sn);
}

// Answers a client's SYN in pf's own name; the SYN itself goes no further.
int
synproxy_answer(struct pf_state *s, const struct pf_rule *nr, struct pf_pdesc *pd, struct mbuf *m,
    int off, int direction)
{
	struct tcphdr *th = (struct tcphdr *)pd->hdr;
	const uint8_t af = pd->af;
	s->src.state = PF_TCPS_PROXY_SRC;
	// Puts back the address and port from before translation, so that the answer goes between the
	// endpoints the client knows.
	if (nr != nullptr) {
		if (direction == PF_OUT)
			pf_change_ap(pd->src, &th->th_sport, pd->ip_sum, &th->th_sum, &pd->baddr,
			    pd->bport, 0, af);
		else
			pf_change_ap(pd->dst, &th->th_dport, pd->ip_sum, &th->th_sum, &pd->baddr,
			    pd->bport, 0, af);
	}
	s->src.seqhi = htonl(_arc4random());
	uint16_t mss = pf_get_mss(m, off, (uint16_t)tcp_off(th), af);
	// Chained so that the result respects the client's offer and the paths to both ends.
	mss = pf_calc_mss(pd->src, af, mss);
	mss = pf_calc_mss(pd->dst, af, mss);
	s->src.mss = mss;
	// The window of 0 holds back the client's data for now; the TTL of 0 selects the system
	// default for IPv4.
	pf_send_tcp(s->rule, af, pd->dst, pd->src, th->th_dport, th->th_sport, s->src.seqhi,
	    ntohl(th->th_seq) + 1, TH_SYN | TH_ACK, 0, mss, 0, 1, 0, nullptr, nullptr);
	pf_reason_count(PFRES_SYNPROXY, nullptr);
	return PF_SYNPROXY_DROP;
}

}  // namespace

void
pf_set_rt_ifp(struct pf_state *s, const union pf_addr *saddr)
{
	// The address family is read from s->state_key, so the key must be filled in before this call.
	struct pf_rule *r = s->rule;
	s->rt_kif = nullptr;
	if (r->rt != PF_ROUTETO && r->rt != PF_DUPTO && r->rt != PF_REPLYTO)
		return;
	const uint8_t af = s->state_key->af;
	if (af != PF_INET && af != PF_INET6)
		return;
	// A sticky node found here is only read: the state counts on no
	// node it did not take a reference on.
	struct pf_src_node *sn = s->nat_src_node;
	(void)pf_map_addr(af, r, saddr, &s->rt_addr, nullptr, &sn);
	if (r->k_pool_cur != nullptr)
		s->rt_kif = r->k_pool_cur->k_kif;
}

// Sets *sm unless it returns PF_DROP. Failures before the state exists leave through cleanup,
// those after the rule counts were raised through undo, and one after insertion needs
// pf_unlink_state and pf_free_state.
int
pf_create_state(struct pf_rule *r, struct pf_rule *nr, struct pf_rule *a, struct pf_pdesc *pd,
    struct mbuf *m, int off, int direction, struct pfi_kif *kif, int tag, struct pf_state **sm)
{
	const uint8_t af = pd->af;
	struct pf_src_node *sn = nullptr, *nsn = pd->nat_sn;
	unsigned short reason = PFRES_MATCH;
	struct pf_state *s = nullptr;
	if (r->max_states && r->states >= r->max_states) {
		pf_status.lcounters[0]++;
		reason = PFRES_MAXSTATES;
		goto cleanup;
	}
	if ((r->rule_flag & PFRULE_SRCTRACK) || (r->rpool.opts & PF_POOL_STICKYADDR)) {
		if (pf_insert_src_node(&sn, r, pd->src, af) != 0) {
			reason = PFRES_SRCLIMIT;
			goto cleanup;
		}
	}
	if (nr != nullptr && (nr->rpool.opts & PF_POOL_STICKYADDR)) {
		// An outgoing packet already carries the translated source, so its node is looked up by
		// the address from before. The second call then finds nsn set and only repeats the limit
		// check.
		if ((direction == PF_OUT && pf_insert_src_node(&nsn, nr, &pd->baddr, af) != 0) ||
		    pf_insert_src_node(&nsn, nr, pd->src, af) != 0) {
			reason = PFRES_SRCLIMIT;
			goto cleanup;
		}
	}
	s = (struct pf_state *)pool_get(&pf_state_pl, PR_NOWAIT);
	if (s == nullptr) {
		reason = PFRES_MEMORY;
		goto cleanup;
	}
	// The zeros are relied on later: null pointers tell undo there is nothing to give back, and a
	// zero id makes pf_insert_state assign one.
	memset(s, 0, sizeof(*s));
	s->rule = r;
	s->nat_rule = nr;
	s->anchor = a;
	r->states++;
	if (a != nullptr)
		a->states++;
	if (nr != nullptr)
		nr->states++;
	s->allow_opts = r->allow_opts;
	s->log = (uint8_t)((r->log & 0x02) | (nr != nullptr ? nr->log & 0x02 : 0));
	switch (pd->proto) {
	case IPPROTO_TCP: {
		struct tcphdr *th = (struct tcphdr *)pd->hdr;
		const int thoff = tcp_off(th);
		s->src.seqlo = ntohl(th->th_seq);
		// One past the payload, with SYN and FIN added below. A tot_len of 40, an off of 20 and a
		// header of 5 words leave no payload, so a SYN at 1000 gives 1001 here and 1002 in the
		// end.
		s->src.seqhi = s->src.seqlo + (uint16_t)(pd->tot_len - (uint64_t)off - 4 * thoff) + 1;
		if ((th->th_flags & (TH_SYN | TH_ACK)) == TH_SYN && r->keep_state == PF_STATE_MODULATE) {
			// A difference of 0 would leave the sequence number unchanged, hence the loop.
			do
				s->src.seqdiff = tcp_new_iss1(pd->src, pd->dst, th->th_sport, th->th_dport,
				    af == PF_INET ? 4 : 16, 0) - s->src.seqlo;
			while (s->src.seqdiff == 0);
			pf_change_a(&th->th_seq, &th->th_sum, htonl(s->src.seqlo + s->src.seqdiff), 0);
			m_copyback(m, off, sizeof(*th), th);
		}
		if (th->th_flags & TH_SYN) {
			s->src.seqhi++;
			s->src.wscale = pf_get_wscale(m, off, (uint16_t)thoff, af);
		}
		s->src.max_win = (uint16_t)MAX(ntohs(th->th_win), 1);
		// The window in a SYN is itself unscaled, whereas max_win is kept in units of the scale,
		// rounded up: 65535 with a shift of 7 becomes 512. Rounding up also keeps it at 1 or more.
		if (s->src.wscale & PF_WSCALE_MASK) {
			const int sws = s->src.wscale & PF_WSCALE_MASK;
			s->src.max_win = (uint16_t)((s->src.max_win + (1 << sws) - 1) >> sws);
		}
		if (th->th_flags & TH_FIN)
			s->src.seqhi++;
		s->dst.seqhi = 1;
		s->dst.max_win = 1;
		s->src.state = TCPS_SYN_SENT;
		s->dst.state = TCPS_CLOSED;
		s->timeout = PFTM_TCP_FIRST_PACKET;
		if ((pd->flags & PFDESC_TCP_NORM) && pf_normalize_tcp_init(m, off, pd, th, &s->src, &s->dst)) {
			reason = PFRES_MEMORY;
			goto undo;
		}
		break;
	}
	case IPPROTO_UDP:
		s->src.state = PFUDPS_SINGLE;
		s->dst.state = PFUDPS_NO_TRAFFIC;
		s->timeout = PFTM_UDP_FIRST_PACKET;
		break;
	case IPPROTO_ICMP:
	case IPPROTO_ICMPV6:
		s->timeout = PFTM_ICMP_FIRST_PACKET;
		break;
	default:
		s->src.state = PFOTHERS_SINGLE;
		s->dst.state = PFOTHERS_NO_TRAFFIC;
		s->timeout = PFTM_OTHER_FIRST_PACKET;
		break;
	}
	s->creation = now();
	// The time the timeout is counted from, not the deadline; pf_state_expires adds the timeout.
	s->expire = now();
	if (sn != nullptr) {
		s->src_node = sn;
		sn->states++;
	}
	if (nsn != nullptr) {
		pf_addrcpy(&nsn->raddr, &pd->naddr, af);
		s->nat_src_node = nsn;
		nsn->states++;
	}
	{
		// The block ends the scope of sk and the ports, as C++ forbids a goto past an initialised
		// variable into its scope.
		struct pf_state_key *sk = pf_alloc_state_key(s);
		if (sk == nullptr) {
			reason = PFRES_MEMORY;
			goto undo;
		}
		sk->proto = pd->proto;
		sk->direction = (uint8_t)direction;
		sk->af = af;
		uint16_t sport = 0, dport = 0;
		const bool icmp = pd->proto == IPPROTO_ICMP || pd->proto == IPPROTO_ICMPV6;
		if (pd->proto == IPPROTO_TCP) {
			const struct tcphdr *th = (const struct tcphdr *)pd->hdr;
			sport = th->th_sport;
			dport = th->th_dport;
		} else if (pd->proto == IPPROTO_UDP) {
			const struct udphdr *uh = (const struct udphdr *)pd->hdr;
			sport = uh->uh_sport;
			dport = uh->uh_dport;
		} else if (pd->proto == IPPROTO_ICMP && af == PF_INET)
			sport = ((const struct icmp *)pd->hdr)->icmp_id;
		else if (pd->proto == IPPROTO_ICMPV6 && af == PF_INET6)
			sport = ((const struct icmp6_hdr *)pd->hdr)->icmp6_dataun.icmp6_un_data16[0];
		// ICMP has no ports, so its id stands in for one on the near side and ext stays 0. Under
		// translation the id is nport.
		const uint16_t chosen = nr != nullptr ? pd->nport : sport;
		// The packet carries its translated addresses by now, while baddr and bport hold those
		// from before. Outgoing, the packet gives gwy and ext, and lan comes from before;
		// incoming, it gives lan and ext, and gwy comes from before.
		if (direction == PF_OUT) {
			pf_addrcpy(&sk->gwy.addr, pd->src, af);
			pf_addrcpy(&sk->ext.addr, pd->dst, af);
			sk->gwy.port = icmp ? chosen : sport;
			sk->ext.port = icmp ? 0 : dport;
			if (nr != nullptr) {
				pf_addrcpy(&sk->lan.addr, &pd->baddr, af);
				sk->lan.port = pd->bport;
			} else
				sk->lan = sk->gwy;
		} else {
			pf_addrcpy(&sk->lan.addr, pd->dst, af);
			pf_addrcpy(&sk->ext.addr, pd->src, af);
			sk->lan.port = icmp ? chosen : dport;
			sk->ext.port = icmp ? 0 : sport;
			if (nr != nullptr) {
				pf_addrcpy(&sk->gwy.addr, &pd->baddr, af);
				sk->gwy.port = pd->bport;
			} else
				sk->gwy = sk->lan;
		}
	}
	pf_set_rt_ifp(s, pd->src);
	// On failure pf_insert_state has already released the key, so undo does not deal with it.
	if (pf_insert_state(((r->rule_flag | (nr != nullptr ? nr->rule_flag : 0)) & PFRULE_IFBOUND)
	    ? kif : pfi_all, s)) {
		reason = PFRES_STATEINS;
		goto undo;
	}
	if (pd->proto == IPPROTO_TCP && s->src.scrub != nullptr) {
		// The first segment's timestamp leaves modulated like the rest.
		struct tcphdr *th = (struct tcphdr *)pd->hdr;
		int wb = 0;
		if (pf_normalize_tcp_stateful(m, off, pd, &reason, th, s, &s->src, &s->dst, &wb)) {
			if (pf_status.debug >= PF_DEBUG_URGENT)
				printf("pf_normalize_tcp_stateful failed on first pkt");
			// The state is in the trees and on state_list now; undo would return it to the pool
			// while they still point at it.
			pf_unlink_state(s);
			pf_free_state(s);
			return PF_DROP;
		}
		if (wb)
			m_copyback(m, off, sizeof(*th), th);
	}
	*sm = s;
	if (tag > 0) {
		pf_tag_ref((uint16_t)tag);
		s->tag = (uint16_t)tag;
	}
	if (pd->proto == IPPROTO_TCP && r->keep_state == PF_STATE_SYNPROXY &&
	    (((struct tcphdr *)pd->hdr)->th_flags & (TH_SYN | TH_ACK)) == TH_SYN)
		return synproxy_answer(s, nr, pd, m, off, direction);
	return PF_PASS;

undo:
	pf_normalize_tcp_cleanup(s);
	pf_src_tree_remove_state(s);
	// Lowered directly, not through rule_state_gone, so no rule is released on this path.
	if (r->states > 0)
		r->states--;
	if (a != nullptr && a->states > 0)
		a->states--;
	if (nr != nullptr && nr->states > 0)
		nr->states--;
	pool_put(&pf_state_pl, s);
	pf_reason_count(reason, nullptr);
	return PF_DROP;

cleanup:
	drop_fresh_node(sn);
	// One node may fill both roles, and must not be returned to the pool twice.
	if (nsn != sn)
		drop_fresh_node(nsn);
	pf_reason_count(reason, nullptr);
	return PF_DROP;
}
