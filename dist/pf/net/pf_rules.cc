// Rule evaluation: the match routines, skip steps, the anchor stack walk,
// the full rule walk with its answers for blocked packets, and the reduced
// walk for fragments.

#include "dist/pf/net/pfvar.h"
#include "dist/pf/net/pf_absent.h"
#include "dist/pf/net/pf_norm.h"
#include "dist/pf/net/pf_state.h"
#include "dist/pf/net/pf_nat.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/arc4random.h"
#include "sys/endian.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/tcp.h"
#include "netinet/udp.h"
#include "netinet/ip_icmp.h"
#include "netinet6/ip6.h"
#include "netinet6/icmp6.h"
#include "netinet6/ip6_var.h"
#include "netinet6/in6_pcb.h"
#include "netinet/in_pcb.h"
#include "netinet/tcp_var.h"
#include "sys/socketvar.h"
#include "sys/kauth.h"
#include "lib/libkern/libkern.h"

// A kernel may have no IPv6.
#pragma weak in6_cksum
#pragma weak icmp6_error
#pragma weak in6_pcbtable_of
#pragma weak in6_pcblookup_connect
#pragma weak in6_pcblookup_bind

namespace {

// Decides what happens to a packet by walking rule lists, with this frame recording where to
// resume once an anchor's nested rules are done. pf_test_rule translates first, through
// pf_match_translation, then walks the filter rules, where the last match wins unless a quick rule
// ends the walk; it then logs, answers, tags and creates state. pf_test_fragment does a shorter
// walk on what a fragment can show. The walks jump ahead through the k_skip pointers, so
// pf_calc_skip_steps must have run on a list before packets meet it. They share one anchor stack.
struct pf_anchor_stackframe {
	// The ruleset that holds the anchor rule, restored when the frame is popped.
	struct pf_ruleset *rs;
	// The anchor rule itself; the walk goes on with the rule after it.
	struct pf_rule *r;
	// The tree of child anchors for a wildcard anchor rule, otherwise null.
	rb_tree_t *parent;
	// The child being walked now; null if there is no tree or it is empty.
	struct pf_anchor *child;
};

// Each walk keeps its own depth but they all use these frames, so one walk must end before another
// begins.
struct pf_anchor_stackframe pf_anchor_stack[PF_ANCHOR_STACKSIZE];

inline struct pf_rule *
next_rule(struct pf_rule *r)
{
	return TAILQ_NEXT(r, k_entries);
}

inline struct pf_anchor *
next_child(rb_tree_t *t, struct pf_anchor *a)
{
	return (struct pf_anchor *)rb_tree_iterate(t, a, RB_DIR_RIGHT);
}

// Pushes a frame and moves *r to the first rule inside the anchor. *r becomes null if there is
// none, and the caller then has to call pf_step_out_of_anchor. The match marks are cleared so that
// they tell about this visit alone.
void
pf_step_into_anchor(int *depth, struct pf_ruleset **rs, int n, struct pf_rule **r,
    struct pf_rule **a, int *match)
{
	(*r)->k_anchor->match = 0;
	if (match != nullptr)
		*match = 0;
	// With the stack full the anchor is stepped over as if it were empty, and the walk goes on
	// behind it.
	if (*depth >= PF_ANCHOR_STACKSIZE) {
		printf("pf_step_into_anchor: stack overflow\n");
		*r = next_rule(*r);
		return;
	}
	// Just the outermost anchor rule is reported to the caller, so deeper levels leave *a alone.
	if (*depth == 0 && a != nullptr)
		*a = *r;
	struct pf_anchor_stackframe *f = pf_anchor_stack + (*depth)++;
	f->rs = *rs;
	f->r = *r;
	if ((*r)->anchor_wildcard) {
		f->parent = &(*r)->k_anchor->children;
		f->child = (struct pf_anchor *)RB_TREE_MIN(f->parent);
		if (f->child == nullptr) {
			*r = nullptr;
			return;
		}
		*rs = &f->child->ruleset;
	} else {
		f->parent = nullptr;
		f->child = nullptr;
		*rs = &(*r)->k_anchor->ruleset;
	}
	*r = TAILQ_FIRST((*rs)->rules[n].active.ptr);
}

// Called when a ruleset runs out. Moves on to the next child of a wildcard anchor or pops frames
// until some rule is left to test; *r stays null when the whole walk is over. A nonzero result
// tells the caller to stop at once, even if *r is set.
int
pf_step_out_of_anchor(int *depth, struct pf_ruleset **rs, int n, struct pf_rule **r,
    struct pf_rule **a, int *match)
{
	int quick = 0;
	do {
		if (*depth <= 0)
			break;
		struct pf_anchor_stackframe *f = pf_anchor_stack + *depth - 1;
		if (f->parent != nullptr && f->child != nullptr) {
			// A hit in this child is noted on the anchor, and *match is cleared so the next child
			// starts afresh.
			if (f->child->match || (match != nullptr && *match)) {
				f->r->k_anchor->match = 1;
				if (match != nullptr)
					*match = 0;
			}
			f->child = next_child(f->parent, f->child);
			if (f->child != nullptr) {
				*rs = &f->child->ruleset;
				*r = TAILQ_FIRST((*rs)->rules[n].active.ptr);
				// In a do-while, continue goes to the condition, so an empty child leads straight
				// to the next one.
				if (*r == nullptr)
					continue;
				break;
			}
		}
		(*depth)--;
		if (*depth == 0 && a != nullptr)
			*a = nullptr;
		*rs = f->rs;
		// The popped anchor rule's own quick counts only if something inside the anchor matched.
		if (f->r->k_anchor->match || (match != nullptr && *match))
			quick = f->r->quick;
		*r = next_rule(f->r);
	} while (*r == nullptr);
	return quick;
}

}  // namespace

uint32_t
pf_random32(void)
{
	return _arc4random();
}

// Compares a and b under the mask m; a nonzero n inverts the answer. An unknown family counts as
// unequal and so returns n.
int
pf_match_addr(uint8_t n, const union pf_addr *a, const union pf_addr *m, const union pf_addr *b,
    uint8_t af)
{
	int match = 0;
	switch (af) {
	case PF_INET:
		match = ((a->addr32[0] & m->addr32[0]) == (b->addr32[0] & m->addr32[0]));
		break;
	case PF_INET6:
		match = 1;
		for (int i = 0; i < 4; i++)
			if ((a->addr32[i] & m->addr32[i]) != (b->addr32[i] & m->addr32[i]))
				match = 0;
		break;
	default:
		break;
	}
	return match ? !n : n;
}

// IRG excludes both bounds, RRG includes them, and XRG accepts what lies outside. With bounds 1000
// and 2000, port 1000 satisfies RRG but neither IRG nor XRG. An unknown operator matches nothing.
int
pf_match(uint8_t op, uint32_t a1, uint32_t a2, uint32_t p)
{
	switch (op) {
	case PF_OP_IRG:
		return p > a1 && p < a2;
	case PF_OP_XRG:
		return p < a1 || p > a2;
	case PF_OP_RRG:
		return p >= a1 && p <= a2;
	case PF_OP_EQ:
		return p == a1;
	case PF_OP_NE:
		return p != a1;
	case PF_OP_LT:
		return p < a1;
	case PF_OP_LE:
		return p <= a1;
	case PF_OP_GT:
		return p > a1;
	case PF_OP_GE:
		return p >= a1;
	default:
		return 0;
	}
}

int
pf_match_port(uint8_t op, uint16_t a1, uint16_t a2, uint16_t p)
{
	// Range tests need host order: on a little-endian machine port 80 read raw would compare as
	// 20480.
	return pf_match(op, ntohs(a1), ntohs(a2), ntohs(p));
}

int
pf_match_uid(uint8_t op, uint32_t a1, uint32_t a2, uint32_t u)
{
	// 0x7fffffff is what pf_socket_lookup leaves when no owner was found. Ordering it against real
	// ids would mean nothing, so just equality and inequality are tested.
	if (u == 0x7fffffff && op != PF_OP_EQ && op != PF_OP_NE)
		return 0;
	return pf_match(op, a1, a2, u);
}

int
pf_match_gid(uint8_t op, uint32_t a1, uint32_t a2, uint32_t g)
{
	if (g == 0x7fffffff && op != PF_OP_EQ && op != PF_OP_NE)
		return 0;
	return pf_match(op, a1, a2, g);
}

// *tag is -1 until the packet's own tag has been read, and then serves as a cache for the rest of
// the walk. pf_test_rule stores a matched rule's tag in the same variable, so later rules test the
// new tag. A packet without a tag record matches neither the plain nor the negated form.
int
pf_match_tag(struct mbuf *m, const struct pf_rule *r, int *tag)
{
	if (*tag == -1) {
		struct pf_mtag *pft = pf_find_mtag(m);
		if (pft == nullptr)
			return 0;
		*tag = pft->tag;
	}
	return (!r->match_tag_not && r->match_tag == *tag) ||
	    (r->match_tag_not && r->match_tag != *tag);
}

// Returns 1 if the tag record could not be had, 0 otherwise. Values of 0 or less mean nothing to
// set, and a packet needing neither value gets no record.
int
pf_tag_packet(struct mbuf *m, int tag, int rtableid)
{
	if (tag <= 0 && rtableid <= 0)
		return 0;
	struct pf_mtag *pft = pf_get_mtag(m);
	if (pft == nullptr)
		return 1;
	if (tag > 0)
		pft->tag = (uint16_t)tag;
	if (rtableid > 0)
		pft->rtableid = (uint32_t)rtableid;
	return 0;
}

int
pf_rtlabel_match(const struct pf_addr_wrap *)
{
	return 0;
}

// Nonzero means the two differ. Tables and dynamic interfaces are compared by the object they
// resolved to, so the references must be in place before skip steps are computed.
int
pf_addr_wrap_neq(const struct pf_addr_wrap *aw1, const struct pf_addr_kref *k1,
    const struct pf_addr_wrap *aw2, const struct pf_addr_kref *k2)
{
	if (aw1->type != aw2->type)
		return 1;
	switch (aw1->type) {
	case PF_ADDR_ADDRMASK:
		for (int i = 0; i < 4; i++)
			if (aw1->v.a.addr.addr32[i] != aw2->v.a.addr.addr32[i] ||
			    aw1->v.a.mask.addr32[i] != aw2->v.a.mask.addr32[i])
				return 1;
		return 0;
	case PF_ADDR_DYNIFTL:
		return (k1->dyn != nullptr ? k1->dyn->pfid_kt : nullptr) !=
		    (k2->dyn != nullptr ? k2->dyn->pfid_kt : nullptr);
	case PF_ADDR_NOROUTE:
	case PF_ADDR_URPFFAILED:
		return 0;
	case PF_ADDR_TABLE:
		return k1->tbl != k2->tbl;
	case PF_ADDR_RTLABEL:
		return aw1->v.a.addr.addr32[0] != aw2->v.a.addr.addr32[0];
	default:
		printf("invalid address type: %d\n", aw1->type);
		// Calling an unknown type different is the cautious answer: it merely ends a skip run
		// early.
		return 1;
	}
}

// For each criterion, points every rule at the next rule whose value differs, so that a failed
// test can jump over rules bound to fail likewise. With families inet, inet, inet6, the first two
// rules skip to the third and the third to null. The pointers go stale when the list or a compared
// field changes, and a walk test that reads a further field needs that field compared here too.
void
pf_calc_skip_steps(struct pf_rulequeue *rules)
{
	struct pf_rule *head[PF_SKIP_COUNT];
	struct pf_rule *cur = TAILQ_FIRST(rules);
	struct pf_rule *prev = cur;
	// head[i] is the first rule of the current run of equal values for criterion i.
	for (int i = 0; i < PF_SKIP_COUNT; ++i)
		head[i] = cur;
	auto set = [&](int i, struct pf_rule *to) {
		// Closes a run: each rule from its head up to the new one gets the new one as its target,
		// which then heads the next run.
		while (head[i] != to) {
			head[i]->k_skip[i] = to;
			head[i] = next_rule(head[i]);
		}
	};
	while (cur != nullptr) {
		if (cur->k_kif != prev->k_kif || cur->ifnot != prev->ifnot)
			set(PF_SKIP_IFP, cur);
		if (cur->direction != prev->direction)
			set(PF_SKIP_DIR, cur);
		if (cur->af != prev->af)
			set(PF_SKIP_AF, cur);
		if (cur->proto != prev->proto)
			set(PF_SKIP_PROTO, cur);
		if (cur->src.neg != prev->src.neg ||
		    pf_addr_wrap_neq(&cur->src.addr, &cur->k_src, &prev->src.addr, &prev->k_src))
			set(PF_SKIP_SRC_ADDR, cur);
		if (cur->src.port[0] != prev->src.port[0] || cur->src.port[1] != prev->src.port[1] ||
		    cur->src.port_op != prev->src.port_op)
			set(PF_SKIP_SRC_PORT, cur);
		if (cur->dst.neg != prev->dst.neg ||
		    pf_addr_wrap_neq(&cur->dst.addr, &cur->k_dst, &prev->dst.addr, &prev->k_dst))
			set(PF_SKIP_DST_ADDR, cur);
		if (cur->dst.port[0] != prev->dst.port[0] || cur->dst.port[1] != prev->dst.port[1] ||
		    cur->dst.port_op != prev->dst.port_op)
			set(PF_SKIP_DST_PORT, cur);
		prev = cur;
		cur = next_rule(cur);
	}
	// The runs still open reach the end of the list, so their target is null, which ends that
	// ruleset.
	for (int i = 0; i < PF_SKIP_COUNT; ++i)
		set(i, nullptr);
}

int
pf_routable(const union pf_addr *addr, uint8_t af)
{
	return pf_route_exists(addr, af);
}

// The negation is applied last, so an unresolved table or interface, which matches nothing,
// matches everything once negated.
int
pf_match_rule_addr(const struct pf_rule_addr *ra, const struct pf_addr_kref *k,
    const union pf_addr *a, uint8_t af, int with_ifp)
{
	int match;
	switch (ra->addr.type) {
	case PF_ADDR_ADDRMASK:
		// An all-zero mask accepts every address without a comparison.
		if (pf_addr_is_zero(&ra->addr.v.a.mask, af))
			match = 1;
		else
			match = pf_match_addr(0, &ra->addr.v.a.addr, &ra->addr.v.a.mask, a, af);
		break;
	case PF_ADDR_NOROUTE:
		match = !pf_routable(a, af);
		break;
	case PF_ADDR_DYNIFTL:
		match = k->dyn != nullptr && pfi_match_addr(k->dyn, a, af);
		break;
	case PF_ADDR_TABLE:
		match = k->tbl != nullptr && pfr_match_addr(k->tbl, a, af);
		break;
	case PF_ADDR_URPFFAILED:
		// The callers pass with_ifp as 1 for sources and 0 for destinations, so a destination of
		// this type always matches before negation.
		match = with_ifp ? !pf_routable(a, af) : 1;
		break;
	default:
		match = 0;
		break;
	}
	return ra->neg ? !match : match;
}

// Returns 0 for a good checksum and 1 for a bad one or a packet too short to tell. Only a failed
// sum is counted as bad; the early returns are not.
int
pf_check_proto_cksum(struct mbuf *m, int dir, int off, int len, uint8_t p, uint8_t af)
{
	if (off < (int)sizeof(struct ip) || len < 8 || m->m_pkthdr.len < off + len)
		return 1;
	int sum = 1;
	if (p == IPPROTO_UDP && af == PF_INET) {
		struct udphdr uh;
		m_copydata(m, off, sizeof(uh), &uh);
		// A UDP checksum of zero says none was computed.
		if (uh.uh_sum == 0)
			return 0;
	}
	{
		switch (af) {
		case PF_INET:
			if (p == IPPROTO_ICMP) {
				// ICMP over IPv4 has no pudding of addresses in its sum, so protocol 0 is passed
				// to leave the pseudo header out.
				if (m->m_len < off)
					return 1;
				sum = in4_cksum(m, 0, off, len);
			} else {
				if (m->m_len < (int)sizeof(struct ip))
					return 1;
				sum = in4_cksum(m, p, off, len);
			}
			break;
		case PF_INET6:
			// in6_cksum is a weak symbol and is null in a kernel without IPv6.
			if (m->m_len < (int)sizeof(struct ip6_hdr) || in6_cksum == nullptr)
				return 1;
			sum = in6_cksum(m, p, (uint32_t)off, (uint32_t)len);
			break;
		default:
			return 1;
		}
	}
	(void)dir;
	if (sum != 0) {
		pf_count_bad_cksum(p, af);
		return 1;
	}
	return 0;
}

namespace {

// Header values the walk tests, taken from the protocol header copy.
struct pkt_values {
	// Left in network byte order, as pf_match_port expects. ICMP packets carry their identifier in
	// both.
	uint16_t sport, dport;
	uint8_t icmptype, icmpcode;
	uint8_t th_flags;
	bool icmp_err;
	int hdrlen;
};

// Starts from zeros, so a protocol not handled here presents ports, types and flags of 0. pd->hdr
// must hold the header that pd->proto names.
pkt_values
header_values(const struct pf_pdesc *pd)
{
	pkt_values v = {};
	switch (pd->proto) {
	case IPPROTO_TCP: {
		const struct tcphdr *th = (const struct tcphdr *)pd->hdr;
		v.sport = th->th_sport;
		v.dport = th->th_dport;
		v.th_flags = th->th_flags;
		v.hdrlen = sizeof(*th);
		break;
	}
	case IPPROTO_UDP: {
		const struct udphdr *uh = (const struct udphdr *)pd->hdr;
		v.sport = uh->uh_sport;
		v.dport = uh->uh_dport;
		v.hdrlen = sizeof(*uh);
		break;
	}
	case IPPROTO_ICMP:
		if (pd->af == PF_INET) {
			const struct icmp *ih = (const struct icmp *)pd->hdr;
			v.sport = v.dport = ih->icmp_hun.ih_idseq.id;
			v.icmptype = ih->icmp_type;
			v.icmpcode = ih->icmp_code;
			// These types report on another packet; pf_test_rule creates no state for them on
			// account of keep_state alone.
			v.icmp_err = v.icmptype == 3 || v.icmptype == 4 || v.icmptype == 5 ||
			    v.icmptype == 11 || v.icmptype == 12;
		}
		break;
	case IPPROTO_ICMPV6:
		if (pd->af == PF_INET6) {
			const struct icmp6_hdr *ih = (const struct icmp6_hdr *)pd->hdr;
			v.sport = v.dport = ih->icmp6_dataun.icmp6_un_data16[0];
			v.icmptype = ih->icmp6_type;
			v.icmpcode = ih->icmp6_code;
			v.icmp_err = v.icmptype >= 1 && v.icmptype <= 4;
			v.hdrlen = 8;
		}
		break;
	default:
		break;
	}
	return v;
}

}  // namespace

// The caller must preset *rm, *am and *rsm, because *rm is read without a null test when no rule
// matched. Returns PF_PASS, PF_DROP or whatever pf_create_state answered.
int
pf_test_rule(struct pf_rule **rm, struct pf_state **sm, int direction, struct pfi_kif *kif,
    struct mbuf *m, int off, void *, struct pf_pdesc *pd, struct pf_rule **am,
    struct pf_ruleset **rsm)
{
	struct pf_rule *nr = nullptr;
	struct pf_ruleset *ruleset = nullptr;
	const union pf_addr *saddr = pd->src, *daddr = pd->dst;
	const uint8_t af = pd->af;
	int tag = -1, rtableid = -1, asd = 0, match = 0;
	struct pf_rule *anchor_rule = nullptr;
	bool rewrite = false;
	pkt_values v = header_values(pd);
	(void)sm;

	nr = pf_translate_packet(pd, m, off, direction, kif, saddr, v.sport, daddr, v.dport);
	if (nr != nullptr) {
		rewrite = true;
		// The filter rules see the translated ports.
		v = header_values(pd);
	}
	struct pf_rule *r = nullptr;
	// A translation rule with natpass skips the filter rules altogether, and the verdict comes
	// from the rule the caller preset.
	if (nr != nullptr && nr->natpass)
		r = nullptr;
	else {
		ruleset = &pf_main_ruleset;
		r = TAILQ_FIRST(pf_main_ruleset.rules[PF_RULESET_FILTER].active.ptr);
	}
	while (r != nullptr) {
		// Counted for each rule reached, whether it matches or not; rules jumped over are not
		// counted.
		r->evaluations++;
		// Equal values mean failure: a hit with ifnot set, or a miss without it. Tests on criteria
		// with skip steps come first and can jump; the later ones advance by one rule. The rule's
		// ICMP type and code are stored plus one so that 0 can mean unset: type 8 is stored as 9.
		// The socket lookup runs at most once per packet, since both its results, 1 and -1, set
		// lookup.done. A prob of 0x80000000 lets about half the packets match.
		if (pfi_kif_match(r->k_kif, kif) == r->ifnot)
			r = r->k_skip[PF_SKIP_IFP];
		else if (r->direction && r->direction != direction)
			r = r->k_skip[PF_SKIP_DIR];
		else if (r->af && r->af != af)
			r = r->k_skip[PF_SKIP_AF];
		else if (r->proto && r->proto != pd->proto)
			r = r->k_skip[PF_SKIP_PROTO];
		else if (!pf_match_rule_addr(&r->src, &r->k_src, saddr, af, 1))
			r = r->k_skip[PF_SKIP_SRC_ADDR];
		else if (r->src.port_op && !pf_match_port(r->src.port_op, r->src.port[0], r->src.port[1],
		    v.sport))
			r = r->k_skip[PF_SKIP_SRC_PORT];
		else if (!pf_match_rule_addr(&r->dst, &r->k_dst, daddr, af, 0))
			r = r->k_skip[PF_SKIP_DST_ADDR];
		else if (r->dst.port_op && !pf_match_port(r->dst.port_op, r->dst.port[0], r->dst.port[1],
		    v.dport))
			r = r->k_skip[PF_SKIP_DST_PORT];
		else if (r->type && r->type != v.icmptype + 1)
			r = next_rule(r);
		else if (r->code && r->code != v.icmpcode + 1)
			r = next_rule(r);
		else if (r->tos && r->tos != pd->tos)
			r = next_rule(r);
		else if (r->rule_flag & PFRULE_FRAGMENT)
			r = next_rule(r);
		else if (pd->proto == IPPROTO_TCP && (v.th_flags & r->flagset) != r->flags)
			r = next_rule(r);
		else if (r->uid.op && (pd->lookup.done || (pd->lookup.done =
		    pf_socket_lookup(direction, pd), 1)) &&
		    !pf_match_uid(r->uid.op, r->uid.uid[0], r->uid.uid[1], pd->lookup.uid))
			r = next_rule(r);
		else if (r->gid.op && (pd->lookup.done || (pd->lookup.done =
		    pf_socket_lookup(direction, pd), 1)) &&
		    !pf_match_gid(r->gid.op, r->gid.uid[0], r->gid.uid[1], pd->lookup.gid))
			r = next_rule(r);
		else if (r->prob && r->prob <= pf_random32())
			r = next_rule(r);
		else if (r->match_tag && !pf_match_tag(m, r, &tag))
			r = next_rule(r);
		else if (r->os_fingerprint != 0 &&
		    (pd->proto != IPPROTO_TCP || !pf_osfp_match(
		    pf_osfp_fingerprint(pd, m, off, (const struct tcphdr *)pd->hdr), r->os_fingerprint)))
			r = next_rule(r);
		else {
			// Matching anchor rules set these too, so an anchor's tag is in force for the rules
			// inside it.
			if (r->tag)
				tag = r->tag;
			if (r->rtableid >= 0)
				rtableid = r->rtableid;
			if (r->k_anchor == nullptr) {
				// Recorded and then possibly replaced, since a later match overrides this one
				// unless the rule is quick.
				match = 1;
				*rm = r;
				*am = anchor_rule;
				*rsm = ruleset;
				if (r->quick)
					break;
				r = next_rule(r);
			} else
				pf_step_into_anchor(&asd, &ruleset, PF_RULESET_FILTER, &r, &anchor_rule, &match);
		}
		// A null r is just the end of the present ruleset; stepping out finds where to go on, and
		// the loop ends if nothing is left.
		if (r == nullptr && pf_step_out_of_anchor(&asd, &ruleset, PF_RULESET_FILTER, &r, &anchor_rule,
		    &match))
			break;
	}
	r = *rm;
	struct pf_rule *a = *am;
	ruleset = *rsm;

	pf_reason_count(PFRES_MATCH, nullptr);
	if (r->log || (nr != nullptr && nr->log)) {
		// The log reads the mbuf, so the translated header has to be there first.
		if (rewrite)
			pf_copy_back_header(m, off, pd, v.hdrlen);
		pf_log_packet(kif, m, af, direction, PFRES_MATCH, r->log ? r : nr, a, ruleset, pd);
	}
	if (r->keep_state && pf_state_lock) {
		pf_reason_count(PFRES_STATELOCKED, nullptr);
		return PF_DROP;
	}
	if (r->action == PF_DROP &&
	    (r->rule_flag & (PFRULE_RETURNRST | PFRULE_RETURNICMP | PFRULE_RETURN))) {
		// The answer must go to the sender under the addresses it used, so the translation is
		// taken back first.
		if (nr != nullptr)
			pf_undo_translation(m, off, pd, direction);
		const struct tcphdr *th = (const struct tcphdr *)pd->hdr;
		// A reset is never answered with a reset, and the checksum must hold before one is sent.
		// The ICMP answers pack the type in the high byte and the code in the low one: 0x0303 is
		// type 3, code 3.
		if (pd->proto == IPPROTO_TCP && (r->rule_flag & (PFRULE_RETURNRST | PFRULE_RETURN)) &&
		    !(th->th_flags & TH_RST)) {
			if (pf_check_proto_cksum(m, direction, off, (int)pd->tot_len - off, IPPROTO_TCP, af))
				pf_reason_count(PFRES_PROTCKSUM, nullptr);
			else
				pf_send_reset(m, off, pd, r);
		} else if (af == PF_INET && r->return_icmp)
			pf_send_icmp(m, r->return_icmp >> 8, r->return_icmp & 0xff, af, r);
		else if (af == PF_INET6 && r->return_icmp6)
			pf_send_icmp(m, r->return_icmp6 >> 8, r->return_icmp6 & 0xff, af, r);
	}
	if (r->action == PF_DROP)
		return PF_DROP;
	// A packet that cannot carry its tag or routing table is dropped, as it would otherwise go on
	// without them.
	if (pf_tag_packet(m, tag, rtableid)) {
		pf_reason_count(PFRES_MEMORY, nullptr);
		return PF_DROP;
	}
	// A translated packet gets state even if the filter rule keeps none.
	if ((!v.icmp_err && r->keep_state) || nr != nullptr || (pd->flags & 0x01)) {
		const int action = pf_create_state(r, nr, a, pd, m, off, direction, kif, tag, sm);
		if (action != PF_PASS)
			return action;
	}
	// Until here the translated header was only in the pd->hdr copy, unless logging already wrote
	// it back.
	if (rewrite)
		pf_copy_back_header(m, off, pd, v.hdrlen);
	(void)match;
	return PF_PASS;
}

// Like pf_test_rule, it leaves the last match in *rm and needs that preset. It creates no state
// and sends no answer.
int
pf_test_fragment(struct pf_rule **rm, int direction, struct pfi_kif *kif, struct mbuf *m, void *,
    struct pf_pdesc *pd, struct pf_rule **am, struct pf_ruleset **rsm)
{
	struct pf_ruleset *ruleset = &pf_main_ruleset;
	const uint8_t af = pd->af;
	int tag = -1, asd = 0, match = 0;
	struct pf_rule *anchor_rule = nullptr;
	struct pf_rule *r = TAILQ_FIRST(pf_main_ruleset.rules[PF_RULESET_FILTER].active.ptr);
	while (r != nullptr) {
		r->evaluations++;
		if (pfi_kif_match(r->k_kif, kif) == r->ifnot)
			r = r->k_skip[PF_SKIP_IFP];
		else if (r->direction && r->direction != direction)
			r = r->k_skip[PF_SKIP_DIR];
		else if (r->af && r->af != af)
			r = r->k_skip[PF_SKIP_AF];
		else if (r->proto && r->proto != pd->proto)
			r = r->k_skip[PF_SKIP_PROTO];
		else if (!pf_match_rule_addr(&r->src, &r->k_src, pd->src, af, 1))
			r = r->k_skip[PF_SKIP_SRC_ADDR];
		else if (!pf_match_rule_addr(&r->dst, &r->k_dst, pd->dst, af, 0))
			r = r->k_skip[PF_SKIP_DST_ADDR];
		else if (r->tos && r->tos != pd->tos)
			r = next_rule(r);
		else if (r->src.port_op || r->dst.port_op || r->flagset || r->type || r->code ||
		    r->os_fingerprint != 0)
			r = next_rule(r);
		else if (r->prob && r->prob <= pf_random32())
			r = next_rule(r);
		else if (r->match_tag && !pf_match_tag(m, r, &tag))
			r = next_rule(r);
		else {
			if (r->k_anchor == nullptr) {
				match = 1;
				*rm = r;
				*am = anchor_rule;
				*rsm = ruleset;
				if (r->quick)
					break;
				r = next_rule(r);
			} else
				pf_step_into_anchor(&asd, &ruleset, PF_RULESET_FILTER, &r, &anchor_rule, &match);
		}
		if (r == nullptr && pf_step_out_of_anchor(&asd, &ruleset, PF_RULESET_FILTER, &r, &anchor_rule,
		    &match))
			break;
	}
	r = *rm;
	pf_reason_count(PFRES_MATCH, nullptr);
	if (r->log)
		pf_log_packet(kif, m, af, direction, PFRES_MATCH, r, *am, *rsm, pd);
	if (r->action != PF_PASS)
		return PF_DROP;
	if (pf_tag_packet(m, tag, -1)) {
		pf_reason_count(PFRES_MEMORY, nullptr);
		return PF_DROP;
	}
	(void)match;
	return PF_PASS;
}

// Fills pd->lookup with the owner of the local socket. Returns 1 if found and -1 if not, in which
// case uid and gid keep the unknown value that pf_match_uid and pf_match_gid recognise.
int
pf_socket_lookup(int direction, struct pf_pdesc *pd)
{
	pd->lookup.uid = 0x7fffffff;
	pd->lookup.gid = 0x7fffffff;
	pd->lookup.pid = 30001;
	if (pd->hdr == nullptr)
		return -1;
	struct inpcbtable *tb;
	uint16_t sport, dport;
	switch (pd->proto) {
	case IPPROTO_TCP:
		sport = ((const struct tcphdr *)pd->hdr)->th_sport;
		dport = ((const struct tcphdr *)pd->hdr)->th_dport;
		tb = &tcbtable;
		break;
	case IPPROTO_UDP:
		sport = ((const struct udphdr *)pd->hdr)->uh_sport;
		dport = ((const struct udphdr *)pd->hdr)->uh_dport;
		tb = &udbtable;
		break;
	default:
		return -1;
	}
	// The local end: the destination of an incoming packet, the source
	// of an outgoing one.
	const union pf_addr *saddr = pd->src, *daddr = pd->dst;
	// For an outgoing packet the ends are swapped, so below saddr and sport are the remote end and
	// daddr and dport the local one.
	if (direction != PF_IN) {
		const union pf_addr *t = saddr;
		saddr = daddr;
		daddr = t;
		const uint16_t p = sport;
		sport = dport;
		dport = p;
	}
	if (pd->af == PF_INET6) {
		struct in6pcbtable *tb6 = in6_pcbtable_of != nullptr ? in6_pcbtable_of(pd->proto) : nullptr;
		if (tb6 == nullptr)
			return -1;
		struct in6_addr fa6, la6;
		memcpy(&fa6, saddr, 16);
		memcpy(&la6, daddr, 16);
		struct in6pcb *p = in6_pcblookup_connect(tb6, &fa6, sport, &la6, dport);
		// With no connected socket for the pair, one bound to the local address and port, such as
		// a listener, is taken.
		if (p == nullptr)
			p = in6_pcblookup_bind(tb6, &la6, dport);
		if (p == nullptr || p->in6p_socket == nullptr || p->in6p_socket->so_cred == nullptr)
			return -1;
		pd->lookup.uid = kauth_cred_geteuid(p->in6p_socket->so_cred);
		pd->lookup.gid = kauth_cred_getegid(p->in6p_socket->so_cred);
		pd->lookup.pid = p->in6p_socket->so_cpid;
		return 1;
	}
	if (pd->af != PF_INET)
		return -1;
	struct in_addr fa, la;
	memcpy(&fa, saddr, 4);
	memcpy(&la, daddr, 4);
	struct inpcb *inp = in_pcblookup_connect(tb, fa, sport, la, dport);
	if (inp == nullptr)
		inp = in_pcblookup_bind(tb, la, dport);
	if (inp == nullptr || inp->inp_socket == nullptr || inp->inp_socket->so_cred == nullptr)
		return -1;
	pd->lookup.uid = kauth_cred_geteuid(inp->inp_socket->so_cred);
	pd->lookup.gid = kauth_cred_getegid(inp->inp_socket->so_cred);
	pd->lookup.pid = inp->inp_socket->so_cpid;
	return 1;
}

// Works on a copy, so the caller still owns m. Without memory for the copy or its tag record, no
// answer is sent.
void
pf_send_icmp(struct mbuf *m, uint8_t type, uint8_t code, uint8_t af, const struct pf_rule *r)
{
	struct mbuf *m0 = m_copym(m, 0, M_COPYALL, M_DONTWAIT);
	if (m0 == nullptr)
		return;
	struct pf_mtag *pft = pf_get_mtag(m0);
	if (pft == nullptr) {
		m_freem(m0);
		return;
	}
	// The answer passes pf's own hooks unexamined.
	pft->flags |= PF_TAG_GENERATED;
	if (r->rtableid >= 0)
		pft->rtableid = (uint32_t)r->rtableid;
	pf_trace.icmps++;
	// The error routines take over m0; if neither can be called it has to be freed here.
	if (af == PF_INET)
		icmp_error(m0, type, code, 0, 0);
	else if (af == PF_INET6 && icmp6_error != nullptr)
		icmp6_error(m0, type, code, 0);
	else
		m_freem(m0);
}

// Unlike the filter walk, the first matching rule wins. Returns null if none matches, if the match
// is an exemption or if tagging fails.
struct pf_rule *
pf_match_translation(struct pf_pdesc *pd, struct mbuf *m, int off, int direction,
    struct pfi_kif *kif, const union pf_addr *saddr, uint16_t sport, const union pf_addr *daddr,
    uint16_t dport, int rs_num)
{
	struct pf_rule *rm = nullptr;
	struct pf_ruleset *ruleset = &pf_main_ruleset;
	int tag = -1, rtableid = -1, asd = 0;
	const uint8_t af = pd->af;
	struct pf_rule *r = TAILQ_FIRST(pf_main_ruleset.rules[rs_num].active.ptr);
	while (r != nullptr) {
		const struct pf_rule_addr *src = &r->src, *dst = &r->dst;
		const struct pf_addr_kref *ksrc = &r->k_src, *kdst = &r->k_dst;
		struct pf_rule_addr xdst;
		bool have_xdst = false;
		bool src_is_dst = false;
		// An incoming packet meets a BINAT rule from the far side: its source is tested against
		// the rule's destination, and its destination against the pool address.
		if (r->action == PF_BINAT && direction == PF_IN) {
			src = &r->dst;
			ksrc = &r->k_dst;
			src_is_dst = true;
			dst = nullptr;
			if (r->k_pool_cur != nullptr) {
				// The zeroed copy carries neither negation nor port test, so just the pool address
				// is compared.
				memset(&xdst, 0, sizeof(xdst));
				xdst.addr = r->k_pool_cur->addr;
				have_xdst = true;
			}
		}
		r->evaluations++;
		// When source and destination are swapped, a failure must follow the skip pointers of the
		// rule's destination, the field actually tested. Skip steps do not cover the pool address,
		// so a miss there advances by one rule.
		if (pfi_kif_match(r->k_kif, kif) == r->ifnot)
			r = r->k_skip[PF_SKIP_IFP];
		else if (r->direction && r->direction != direction)
			r = r->k_skip[PF_SKIP_DIR];
		else if (r->af && r->af != af)
			r = r->k_skip[PF_SKIP_AF];
		else if (r->proto && r->proto != pd->proto)
			r = r->k_skip[PF_SKIP_PROTO];
		else if (!pf_match_rule_addr(src, ksrc, saddr, af, 1))
			r = r->k_skip[src_is_dst ? PF_SKIP_DST_ADDR : PF_SKIP_SRC_ADDR];
		else if (src->port_op && !pf_match_port(src->port_op, src->port[0], src->port[1], sport))
			r = r->k_skip[src_is_dst ? PF_SKIP_DST_PORT : PF_SKIP_SRC_PORT];
		else if (dst != nullptr && !pf_match_rule_addr(dst, kdst, daddr, af, 0))
			r = r->k_skip[PF_SKIP_DST_ADDR];
		else if (have_xdst && !pf_match_rule_addr(&xdst, &r->k_pool_cur->k_addr, daddr, af, 0))
			r = next_rule(r);
		else if (dst != nullptr && dst->port_op &&
		    !pf_match_port(dst->port_op, dst->port[0], dst->port[1], dport))
			r = r->k_skip[PF_SKIP_DST_PORT];
		else if (r->match_tag && !pf_match_tag(m, r, &tag))
			r = next_rule(r);
		else if (r->os_fingerprint != 0 &&
		    (pd->proto != IPPROTO_TCP || !pf_osfp_match(
		    pf_osfp_fingerprint(pd, m, off, (const struct tcphdr *)pd->hdr), r->os_fingerprint)))
			r = next_rule(r);
		else {
			if (r->tag)
				tag = r->tag;
			if (r->rtableid >= 0)
				rtableid = r->rtableid;
			if (r->k_anchor == nullptr) {
				rm = r;
				break;
			}
			// No anchor rule or match mark is asked for, as the first hit already ends the walk.
			pf_step_into_anchor(&asd, &ruleset, rs_num, &r, nullptr, nullptr);
		}
		if (r == nullptr)
			pf_step_out_of_anchor(&asd, &ruleset, rs_num, &r, nullptr, nullptr);
	}
	// Done even without a matching rule, because an anchor rule passed on the way may have set a
	// tag.
	if (pf_tag_packet(m, tag, rtableid))
		return nullptr;
	// These actions exempt traffic: they end the search like a match but yield no translation.
	if (rm != nullptr &&
	    (rm->action == PF_NONAT || rm->action == PF_NORDR || rm->action == PF_NOBINAT))
		return nullptr;
	return rm;
}
