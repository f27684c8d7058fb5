// The packet tests: parse the IPv4 or IPv6 header and the protocol header
// into the descriptor, find a state or evaluate the rules, enforce the
// option policy, tag, log and account.

#include "dist/pf/net/pfvar.h"
#include "dist/pf/net/pf_absent.h"
#include "dist/pf/net/pf_state.h"
#include "dist/pf/net/pf_table.h"
#include "dist/pf/net/pf_norm.h"
#include "dist/pf/net/pf_nat.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/endian.h"
#include "sys/socket.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/tcp.h"
#include "netinet/udp.h"
#include "netinet/ip_icmp.h"
#include "netinet6/ip6.h"
#include "netinet6/icmp6.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_var.h"
#include "netinet6/nd6.h"
#include "lib/libkern/libkern.h"

// A kernel may have no IPv4 output checksum helper linked.
#pragma weak in_delayed_cksum

void	pf_route(struct mbuf **, struct pf_rule *, int, struct ifnet *, struct pf_state *,
	    struct pf_pdesc *);
// Declared ahead of use because the calls are mutual: pf_test6 ends in pf_route6, which calls
// pf_test6 again for the interface the packet is moved to. pf_route and pf_test are tied in the
// same way.
void	pf_route6(struct mbuf **, struct pf_rule *, int, struct ifnet *, struct pf_state *,
	    struct pf_pdesc *);

namespace {

constexpr uint16_t IP_MF_BIT = 0x2000;
constexpr uint16_t IP_OFFMASK_BITS = 0x1fff;

// Room for a contiguous copy of one transport header. The tests point pd.hdr at the member in use,
// so the union has to stay in scope until the state, rule, log and accounting calls are done.
union pf_hdrs {
	struct tcphdr tcp;
	struct udphdr udp;
	struct icmp icmp;
	struct icmp6_hdr icmp6;
};

struct pfi_kif *
kif_of(struct ifnet *ifp)
{
	return pfi_kif_of_ifp(ifp);
}

// The state's log byte and a rule's: log every packet, not only the first.
constexpr uint8_t PF_LOG_ALL = 0x02;

// A state that passed the packet decides for it: its rule, anchor rule and
// log flags.
void
state_decides(struct pf_state *s, struct pf_rule **r, struct pf_rule **a, int *log)
{
	// A pass without a state leaves the caller's defaults standing: the default rule, no anchor,
	// and no logging.
	if (s == nullptr)
		return;
	*r = s->rule;
	*a = s->anchor;
	*log = s->log;
}

void
count(uint64_t *packets, uint64_t *bytes, int d, uint64_t len)
{
	packets[d]++;
	bytes[d] += len;
}

// Rule, state and table accounting, for passed packets and those a block
// rule decided.
void
account(struct pf_rule *r, struct pf_rule *a, struct pf_state *s, int dir, struct pf_pdesc *pd,
    int action)
{
	// A packet dropped for another reason, such as a short header or refused IP options, is not
	// charged to a rule that would have passed it. The interface counters in the callers still
	// include it.
	if (action != PF_PASS && r->action != PF_DROP)
		return;
	const uint64_t len = pd->tot_len;
	// Index 0 is inbound and 1 is outbound.
	const int d = dir == PF_OUT;
	count(r->packets, r->bytes, d, len);
	if (a != nullptr)
		count(a->packets, a->bytes, d, len);
	const struct pf_state_key *sk = s != nullptr ? s->state_key : nullptr;
	// Whether the packet travels the way the state's first packet did.
	const bool forward = sk == nullptr || sk->direction == dir;
	if (s != nullptr) {
		if (s->nat_rule != nullptr)
			count(s->nat_rule->packets, s->nat_rule->bytes, d, len);
		if (s->src_node != nullptr)
			count(s->src_node->packets, s->src_node->bytes, d, len);
		if (s->nat_src_node != nullptr)
			count(s->nat_src_node->packets, s->nat_src_node->bytes, d, len);
		// State counters are indexed by flow direction, not by in or out. For a state created by
		// an outbound packet, that packet lands in slot 0 here but in slot 1 of its rule, and an
		// inbound reply does the reverse.
		count(s->packets, s->bytes, forward ? 0 : 1, len);
	}
	// Tables see the address the rule was written for: before translation
	// for the translation rule itself, after it for a filter rule.
	struct pf_rule *tr = r;
	// With a state its own translation rule counts; without one, the rule recorded in the
	// descriptor for this packet.
	struct pf_rule *nr = s != nullptr ? s->nat_rule : pd->nat_rule;
	if (nr != nullptr) {
		union pf_addr *x;
		// When only the default filter rule matched, the table statistics go to the translation
		// rule instead. The two choices of address mirror each other, and a packet in the reply
		// direction swaps them again.
		if (r == &pf_default_rule) {
			tr = nr;
			x = forward ? &pd->baddr : &pd->naddr;
		} else
			x = forward ? &pd->naddr : &pd->baddr;
		// This redirects pd->src or pd->dst on the side baddr was taken from: source when
		// outbound, destination when inbound. The descriptor is changed for good, so the callers
		// log the packet before accounting it.
		if (x == &pd->baddr || s == nullptr) {
			if (dir == PF_OUT)
				pd->src = x;
			else
				pd->dst = x;
		}
	}
	// A rule names the addresses as the first packet carried them. A reply has them swapped, so
	// the rule's source table is updated with the reply's destination, and the destination table
	// with its source.
	if (tr->src.addr.type == PF_ADDR_TABLE && tr->k_src.tbl != nullptr)
		pfr_update_stats(tr->k_src.tbl, forward ? pd->src : pd->dst, pd->af, len, d,
		    r->action == PF_PASS, tr->src.neg);
	if (tr->dst.addr.type == PF_ADDR_TABLE && tr->k_dst.tbl != nullptr)
		pfr_update_stats(tr->k_dst.tbl, forward ? pd->dst : pd->src, pd->af, len, d,
		    r->action == PF_PASS, tr->dst.neg);
}

// Tags the packet with its state's tag and the rule's routing table; a
// tag that cannot be had drops the packet.
void
tag_from(struct mbuf *m, const struct pf_state *s, const struct pf_rule *r,
    unsigned short *action, unsigned short *reason)
{
	// The null check matters because the callers pass *m0 at their common exit, where the
	// reference may have been cleared.
	if (m == nullptr || !((s != nullptr && s->tag) || r->rtableid != 0))
		return;
	// A nonzero return means the tag could not be attached. The verdict is then overwritten
	// whatever it was, so the packet does not travel on without its tag or routing table.
	if (pf_tag_packet(m, s != nullptr ? s->tag : 0, r->rtableid)) {
		*action = PF_DROP;
		pf_reason_count(PFRES_MEMORY, reason);
	}
}

// The rule a state's packet is logged under: its translation rule when that
// logs every packet.
struct pf_rule *
log_rule(const struct pf_state *s, struct pf_rule *r)
{
	if (s != nullptr && s->nat_rule != nullptr && (s->nat_rule->log & PF_LOG_ALL))
		return s->nat_rule;
	return r;
}

}  // namespace

// Copies len bytes at offset off into p and returns p, or returns null with the verdict in
// *actionp and the cause counted. Both pointers may be null; a caller that passes no actionp has
// to set the verdict itself. The length checks run only for PF_INET and PF_INET6.
void *
pf_pull_hdr(struct mbuf *m, int off, void *p, int len, unsigned short *actionp,
    unsigned short *reasonp, uint8_t af)
{
	if (af == PF_INET) {
		struct ip h;
		m_copydata(m, 0, sizeof(h), &h);
		// The field counts units of 8 bytes, so 185 becomes 1480. The largest value, 8191, gives
		// 65528 and still fits 16 bits.
		const uint16_t fragoff = (uint16_t)((ntohs(h.ip_off) & IP_OFFMASK_BITS) << 3);
		if (fragoff) {
			// A later fragment holds no protocol header. One that starts at or beyond len is
			// passed, though null is still returned: offset 1480 against a 20-byte TCP header. One
			// at offset 8 would overlay part of that header and is dropped.
			if (fragoff >= len) {
				if (actionp != nullptr)
					*actionp = PF_PASS;
			} else {
				if (actionp != nullptr)
					*actionp = PF_DROP;
				pf_reason_count(PFRES_FRAG, reasonp);
			}
			return nullptr;
		}
		// Both lengths must cover the header: what the buffer really holds and what the IP header
		// claims. Either one alone could be larger than the other.
		if (m->m_pkthdr.len < off + len || ntohs(h.ip_len) < off + len) {
			if (actionp != nullptr)
				*actionp = PF_DROP;
			pf_reason_count(PFRES_SHORT, reasonp);
			return nullptr;
		}
	} else if (af == PF_INET6) {
		struct ip6_hdr h;
		m_copydata(m, 0, sizeof(h), &h);
		// The IPv6 payload length leaves out the fixed 40-byte header, so it is added before the
		// comparison with off, which counts from the start of the packet.
		if (m->m_pkthdr.len < off + len || (int)sizeof(h) + ntohs(h.ip6_plen) < off + len) {
			if (actionp != nullptr)
				*actionp = PF_DROP;
			pf_reason_count(PFRES_SHORT, reasonp);
			return nullptr;
		}
	}
	// The copy also works when the header is split across mbufs. Changing p does not change the
	// packet.
	m_copydata(m, off, len, p);
	return p;
}

// Returns only PF_PASS or PF_DROP. A pass may come back with *m0 null, when the packet was
// consumed by the SYN proxy or sent elsewhere by pf_route, so callers have to check the reference
// before going on.
int
pf_test(int dir, struct ifnet *ifp, struct mbuf **m0, void *eh)
{
	if (!pf_status.running)
		return PF_PASS;
	struct pf_pdesc pd;
	memset(&pd, 0, sizeof(pd));
	// Starting from the default rule keeps r valid at done, even for packets rejected before any
	// state or rule was looked up.
	struct pf_rule *r = &pf_default_rule, *a = nullptr;
	struct pf_state *s = nullptr;
	struct pf_ruleset *ruleset = nullptr;
	unsigned short action = PF_PASS, reason = 0;
	int log = 0;
	union pf_hdrs hdrs;
	struct ip *h = nullptr;
	int off = 0;
	struct mbuf *m;

	struct pfi_kif *kif = kif_of(ifp);
	// The exit code at done counts on kif, so a missing one has to return directly.
	if (kif == nullptr) {
		if (pf_status.debug >= PF_DEBUG_URGENT)
			printf("pf_test: kif == NULL, if_xname %s\n", ifp->if_xname);
		return PF_DROP;
	}
	if (kif->pfik_flags & PFI_IFLAG_SKIP)
		return PF_PASS;
	m = *m0;
	// The total packet length is checked first, before anything reads the IP header. On this path
	// h stays null and pd.tot_len stays 0, so the interface counts a packet but no bytes.
	if (m->m_pkthdr.len < (int)sizeof(struct ip)) {
		action = PF_DROP;
		pf_reason_count(PFRES_SHORT, &reason);
		log = 1;
		goto done;
	}
	{
		struct pf_mtag *pft = pf_get_mtag(m);
		if (pft == nullptr) {
			if (pf_status.debug >= PF_DEBUG_URGENT)
				printf("pf_test: pf_get_mtag returned NULL\n");
			return PF_DROP;
		}
		// Packets marked as generated by pf pass before normalization, rules and counters.
		if (pft->flags & PF_TAG_GENERATED)
			return PF_PASS;
	}
	if (pf_normalize_ip(m0, dir, kif, &reason, &pd) != PF_PASS) {
		// A fragment kept for reassembly (or freed by it) is gone.
		if (*m0 == nullptr)
			return PF_DROP;
		action = PF_DROP;
		goto done;
	}
	// Normalization takes m0 by reference and may leave a different mbuf there, so m is read again
	// and the header pointer is taken only after this.
	m = *m0;
	// m_pullup frees the chain when it fails. Storing its result in *m0 as well keeps the caller
	// from holding a freed packet.
	if (m->m_len < (int)sizeof(struct ip) && (m = *m0 = m_pullup(m, sizeof(struct ip))) == nullptr)
		return PF_DROP;
	h = mtod(m, struct ip *);
	// The header length is in 32-bit words: 5 gives 20 bytes without options, 15 gives the maximum
	// of 60. Anything under 20 cannot be a valid header.
	off = ip_hl(h) << 2;
	if (off < (int)sizeof(struct ip)) {
		action = PF_DROP;
		pf_reason_count(PFRES_SHORT, &reason);
		log = 1;
		goto done;
	}
	// These point into the packet itself, whereas baddr below is a copy. It keeps the address from
	// before translation, the source when outbound and the destination when inbound, which account
	// relies on.
	pd.src = (union pf_addr *)&h->ip_src;
	pd.dst = (union pf_addr *)&h->ip_dst;
	pf_addrcpy(&pd.baddr, dir == PF_OUT ? pd.src : pd.dst, PF_INET);
	pd.ip_sum = &h->ip_sum;
	pd.proto = h->ip_p;
	pd.af = PF_INET;
	pd.tos = h->ip_tos;
	pd.tot_len = ntohs(h->ip_len);
	pd.eh = eh;

	// True for a first fragment (more-fragments bit) and for later ones (nonzero offset). The
	// don't-fragment bit, 0x4000, is outside the mask, so such a packet goes on to the full test.
	// Fragments skip the state lookup.
	if (ntohs(h->ip_off) & (IP_MF_BIT | IP_OFFMASK_BITS)) {
		action = (unsigned short)pf_test_fragment(&r, dir, kif, m, h, &pd, &a, &ruleset);
		goto done;
	}
	switch (h->ip_p) {
	case IPPROTO_TCP: {
		pd.hdr = &hdrs.tcp;
		if (!pf_pull_hdr(m, off, &hdrs.tcp, sizeof(hdrs.tcp), &action, &reason, PF_INET)) {
			log = action != PF_PASS;
			goto done;
		}
		// Payload length is what remains after both headers: 60 bytes in total, less 20 of IP and
		// a TCP data offset of 5 words, leaves 20.
		pd.p_len = (uint32_t)(pd.tot_len - off - (tcp_off(&hdrs.tcp) << 2));
		if (pf_normalize_tcp(dir, kif, m, 0, off, h, &pd) != PF_PASS) {
			action = PF_DROP;
			goto done;
		}
		// The state lookup comes first. Rules are evaluated only when it did not pass the packet,
		// found no state and did not set pd.state_drop; otherwise its verdict stands. The other
		// protocols follow the same order.
		action = (unsigned short)pf_test_state(IPPROTO_TCP, &s, dir, kif, m, off, h, &pd, &reason);
		if (action == PF_PASS) {
			state_decides(s, &r, &a, &log);
			break;
		}
		if (s == nullptr && !pd.state_drop)
			action = (unsigned short)pf_test_rule(&r, &s, dir, kif, m, off, h, &pd, &a, &ruleset);
		break;
	}
	case IPPROTO_UDP: {
		pd.hdr = &hdrs.udp;
		if (!pf_pull_hdr(m, off, &hdrs.udp, sizeof(hdrs.udp), &action, &reason, PF_INET)) {
			log = action != PF_PASS;
			goto done;
		}
		const int ulen = ntohs(hdrs.udp.uh_ulen);
		// The UDP length must cover its own 8-byte header and fit in what follows the IP header.
		// With 80 bytes left after the IP header, a length of 81 is dropped, and so is a
		// destination port of 0.
		if (hdrs.udp.uh_dport == 0 || ulen > m->m_pkthdr.len - off || ulen < 8) {
			action = PF_DROP;
			pf_reason_count(PFRES_SHORT, &reason);
			goto done;
		}
		action = (unsigned short)pf_test_state(IPPROTO_UDP, &s, dir, kif, m, off, h, &pd, &reason);
		if (action == PF_PASS) {
			state_decides(s, &r, &a, &log);
			break;
		}
		if (s == nullptr && !pd.state_drop)
			action = (unsigned short)pf_test_rule(&r, &s, dir, kif, m, off, h, &pd, &a, &ruleset);
		break;
	}
	case IPPROTO_ICMP: {
		pd.hdr = &hdrs.icmp;
		// Only the first 8 bytes are pulled, since struct icmp is larger than the shortest valid
		// message and its full size would reject small ones.
		if (!pf_pull_hdr(m, off, &hdrs.icmp, 8, &action, &reason, PF_INET)) {
			log = action != PF_PASS;
			goto done;
		}
		action = (unsigned short)pf_test_state(IPPROTO_ICMP, &s, dir, kif, m, off, h, &pd, &reason);
		if (action == PF_PASS) {
			state_decides(s, &r, &a, &log);
			break;
		}
		if (s == nullptr && !pd.state_drop)
			action = (unsigned short)pf_test_rule(&r, &s, dir, kif, m, off, h, &pd, &a, &ruleset);
		break;
	}
	case IPPROTO_ICMPV6:
		action = PF_DROP;
		if (pf_status.debug >= PF_DEBUG_MISC)
			printf("pf: dropping IPv4 packet with ICMPv6 payload\n");
		goto done;
	default:
		// No header is pulled for other protocols, so pd.hdr stays null from the memset.
		action = (unsigned short)pf_test_state(0, &s, dir, kif, m, off, h, &pd, &reason);
		if (action == PF_PASS) {
			state_decides(s, &r, &a, &log);
			break;
		}
		if (s == nullptr && !pd.state_drop)
			action = (unsigned short)pf_test_rule(&r, &s, dir, kif, m, off, h, &pd, &a, &ruleset);
		break;
	}

done:
	// More than 5 words of header means IP options are present. They need leave from the rule or
	// the state. This has to precede logging and counting, so that both see the final verdict.
	if (action == PF_PASS && h != nullptr && ip_hl(h) > 5 && !r->allow_opts &&
	    (s == nullptr || !s->allow_opts)) {
		action = PF_DROP;
		pf_reason_count(PFRES_IPOPTIONS, &reason);
		log = 1;
		if (pf_status.debug >= PF_DEBUG_MISC)
			printf("pf: dropping packet with ip options\n");
	}
	// Tagging can still turn a pass into a drop, so it runs before the log and the counters.
	tag_from(*m0, s, r, &action, &reason);
	if (log)
		pf_log_packet(kif, *m0, PF_INET, dir, reason, log_rule(s, r), a, ruleset, &pd);
	// The indexes are address family (0 for IPv4), direction and blocked. A SYN proxy drop counts
	// as blocked here even though the function returns PF_PASS for it.
	kif->pfik_bytes[0][dir == PF_OUT][action != PF_PASS] += pd.tot_len;
	kif->pfik_packets[0][dir == PF_OUT][action != PF_PASS]++;
	account(r, a, s, dir, &pd, action);
	// The packet is finished with, so it is freed here and the caller is told to pass with a null
	// reference, which leaves it nothing to free or send.
	if (action == PF_SYNPROXY_DROP) {
		m_freem(*m0);
		*m0 = nullptr;
		return PF_PASS;
	}
	if (r->rt && *m0 != nullptr)
		pf_route(m0, r, dir, kif->pfik_ifp != nullptr ? kif->pfik_ifp : ifp, s, &pd);
	return action == PF_PASS ? PF_PASS : PF_DROP;
}

// Follows the same course and return contract as pf_test, including a pass with *m0 null. The main
// difference is the walk over extension headers needed to find the transport protocol.
int
pf_test6(int dir, struct ifnet *ifp, struct mbuf **m0, void *eh)
{
	if (!pf_status.running)
		return PF_PASS;
	struct pf_pdesc pd;
	memset(&pd, 0, sizeof(pd));
	struct pf_rule *r = &pf_default_rule, *a = nullptr;
	struct pf_state *s = nullptr;
	struct pf_ruleset *ruleset = nullptr;
	unsigned short action = PF_PASS, reason = 0;
	int log = 0, rh_cnt = 0, off = 0, terminal = 0;
	union pf_hdrs hdrs;
	struct ip6_hdr *h = nullptr;
	struct mbuf *m;

	struct pfi_kif *kif = kif_of(ifp);
	if (kif == nullptr) {
		if (pf_status.debug >= PF_DEBUG_URGENT)
			printf("pf_test6: kif == NULL, if_xname %s\n", ifp->if_xname);
		return PF_DROP;
	}
	if (kif->pfik_flags & PFI_IFLAG_SKIP)
		return PF_PASS;
	m = *m0;
	if (m->m_pkthdr.len < (int)sizeof(struct ip6_hdr)) {
		action = PF_DROP;
		pf_reason_count(PFRES_SHORT, &reason);
		log = 1;
		goto done;
	}
	{
		struct pf_mtag *pft = pf_get_mtag(m);
		if (pft == nullptr) {
			if (pf_status.debug >= PF_DEBUG_URGENT)
				printf("pf_test6: pf_get_mtag returned NULL\n");
			return PF_DROP;
		}
		if (pft->flags & PF_TAG_GENERATED)
			return PF_PASS;
	}
	if (pf_normalize_ip6(m0, dir, kif, &reason, &pd) != PF_PASS) {
		action = PF_DROP;
		goto done;
	}
	m = *m0;
	if (m->m_len < (int)sizeof(struct ip6_hdr) &&
	    (m = *m0 = m_pullup(m, sizeof(struct ip6_hdr))) == nullptr)
		return PF_DROP;
	h = mtod(m, struct ip6_hdr *);
	// A zero payload length is what a jumbogram carries, its real size being in a hop-by-hop
	// option. These are refused, as is a packet with nothing after the fixed header.
	if (h->ip6_plen == 0) {
		action = PF_DROP;
		pf_reason_count(PFRES_NORM, &reason);
		goto done;
	}
	pd.src = (union pf_addr *)&h->ip6_src;
	pd.dst = (union pf_addr *)&h->ip6_dst;
	pf_addrcpy(&pd.baddr, dir == PF_OUT ? pd.src : pd.dst, PF_INET6);
	pd.af = PF_INET6;
	pd.tot_len = ntohs(h->ip6_plen) + sizeof(struct ip6_hdr);
	pd.eh = eh;
	off = sizeof(struct ip6_hdr);
	pd.proto = h->ip6_nxt;
	// Each round moves off past one extension header and takes the next protocol from it, until a
	// protocol not listed here ends the walk. It cannot run on forever: off grows by at least 8
	// each time and pf_pull_hdr fails at the end of the packet.
	do {
		switch (pd.proto) {
		// The walk stops at a fragment header, so the transport header is not looked at and no
		// state is searched for.
		case IPPROTO_FRAGMENT:
			action = (unsigned short)pf_test_fragment(&r, dir, kif, m, h, &pd, &a, &ruleset);
			if (action == PF_DROP)
				pf_reason_count(PFRES_FRAG, &reason);
			goto done;
		case IPPROTO_ROUTING: {
			// A second routing header is refused. The count is also kept for the check at done,
			// where a single one still needs permission.
			if (rh_cnt++) {
				if (pf_status.debug >= PF_DEBUG_MISC)
					printf("pf: IPv6 more than one rthdr\n");
				action = PF_DROP;
				pf_reason_count(PFRES_IPOPTIONS, &reason);
				log = 1;
				goto done;
			}
			uint8_t rthdr[4];
			// No action pointer is passed, so the drop is set by hand below.
			if (!pf_pull_hdr(m, off, rthdr, sizeof(rthdr), nullptr, &reason, PF_INET6)) {
				if (pf_status.debug >= PF_DEBUG_MISC)
					printf("pf: IPv6 short rthdr\n");
				// The pull has counted the short reason.
				action = PF_DROP;
				log = 1;
				goto done;
			}
			// The third byte is the routing type. Type 0 lets a sender list the nodes to visit and
			// is dropped whatever the rules say.
			if (rthdr[2] == 0) {
				if (pf_status.debug >= PF_DEBUG_MISC)
					printf("pf: IPv6 rthdr0\n");
				action = PF_DROP;
				pf_reason_count(PFRES_IPOPTIONS, &reason);
				log = 1;
				goto done;
			}
		}
			// Any other routing header is skipped like an options header, as its first two bytes
			// have the same layout.
			[[fallthrough]];
		case IPPROTO_HOPOPTS:
		case IPPROTO_AH:
		case IPPROTO_DSTOPTS: {
			uint8_t opt[2];
			if (!pf_pull_hdr(m, off, opt, sizeof(opt), nullptr, &reason, PF_INET6)) {
				if (pf_status.debug >= PF_DEBUG_MISC)
					printf("pf: IPv6 short opt\n");
				action = PF_DROP;
				log = 1;
				goto done;
			}
			// AH gives its length in 4-byte words less 2, the others in 8-byte units beyond the
			// first. A length byte of 4 means 24 bytes for AH, while 2 means 24 for the rest.
			if (pd.proto == IPPROTO_AH)
				off += (opt[1] + 2) * 4;
			else
				off += (opt[1] + 1) * 8;
			pd.proto = opt[0];
			break;
		}
		default:
			terminal++;
			break;
		}
	} while (!terminal);

	switch (pd.proto) {
	case IPPROTO_TCP:
		pd.hdr = &hdrs.tcp;
		if (!pf_pull_hdr(m, off, &hdrs.tcp, sizeof(hdrs.tcp), &action, &reason, PF_INET6)) {
			log = action != PF_PASS;
			goto done;
		}
		// off already includes the extension headers, so they are not counted as payload.
		pd.p_len = (uint32_t)(pd.tot_len - off - (tcp_off(&hdrs.tcp) << 2));
		if (pf_normalize_tcp(dir, kif, m, 0, off, h, &pd) != PF_PASS) {
			action = PF_DROP;
			goto done;
		}
		break;
	case IPPROTO_UDP: {
		pd.hdr = &hdrs.udp;
		if (!pf_pull_hdr(m, off, &hdrs.udp, sizeof(hdrs.udp), &action, &reason, PF_INET6)) {
			log = action != PF_PASS;
			goto done;
		}
		const int ulen = ntohs(hdrs.udp.uh_ulen);
		if (hdrs.udp.uh_dport == 0 || ulen > m->m_pkthdr.len - off || ulen < 8) {
			action = PF_DROP;
			pf_reason_count(PFRES_SHORT, &reason);
			goto done;
		}
		break;
	}
	case IPPROTO_ICMP:
		action = PF_DROP;
		if (pf_status.debug >= PF_DEBUG_MISC)
			printf("pf: dropping IPv6 packet with ICMPv4 payload\n");
		goto done;
	case IPPROTO_ICMPV6:
		pd.hdr = &hdrs.icmp6;
		if (!pf_pull_hdr(m, off, &hdrs.icmp6, sizeof(hdrs.icmp6), &action, &reason, PF_INET6)) {
			log = action != PF_PASS;
			goto done;
		}
		break;
	default:
		break;
	}
	// Unlike in pf_test, the switch above only checks headers, and all protocols that survive it
	// share this one lookup.
	action = (unsigned short)pf_test_state(pd.proto, &s, dir, kif, m, off, h, &pd, &reason);
	if (action == PF_PASS)
		state_decides(s, &r, &a, &log);
	else if (s == nullptr && !pd.state_drop)
		action = (unsigned short)pf_test_rule(&r, &s, dir, kif, m, off, h, &pd, &a, &ruleset);

done:
	// Only a routing header calls for allow_opts here. Hop-by-hop and destination options do not
	// set rh_cnt and pass without it.
	if (action == PF_PASS && rh_cnt && !r->allow_opts && (s == nullptr || !s->allow_opts)) {
		action = PF_DROP;
		pf_reason_count(PFRES_IPOPTIONS, &reason);
		log = 1;
		if (pf_status.debug >= PF_DEBUG_MISC)
			printf("pf: dropping packet with dangerous v6 headers\n");
	}
	tag_from(*m0, s, r, &action, &reason);
	if (log)
		pf_log_packet(kif, *m0, PF_INET6, dir, reason, log_rule(s, r), a, ruleset, &pd);
	kif->pfik_bytes[1][dir == PF_OUT][action != PF_PASS] += pd.tot_len;
	kif->pfik_packets[1][dir == PF_OUT][action != PF_PASS]++;
	account(r, a, s, dir, &pd, action);
	if (action == PF_SYNPROXY_DROP) {
		m_freem(*m0);
		*m0 = nullptr;
		return PF_PASS;
	}
	if (r->rt && *m0 != nullptr)
		pf_route6(m0, r, dir, kif->pfik_ifp != nullptr ? kif->pfik_ifp : ifp, s, &pd);
	return action == PF_PASS ? PF_PASS : PF_DROP;
}

namespace {

// What is re-routed: a copy for dup-to, else the packet itself; none when
// there is nothing to do. A packet without a tag, or routed four times
// already, is freed and the reference cleared.
struct mbuf *
route_working_packet(struct mbuf **m, struct pf_rule *r, int dir)
{
	struct pf_mtag *pft = pf_get_mtag(*m);
	// The count guards against loops, since pf_route tests the packet again and that test may
	// route it once more. The increment comes after the comparison: counts 0 to 3 go through and
	// the fifth attempt is stopped.
	if (pft == nullptr || pft->routed++ > 3) {
		m_freem(*m);
		*m = nullptr;
		return nullptr;
	}
	// A failed copy yields null, so nothing extra is sent and the original continues untouched.
	if (r->rt == PF_DUPTO)
		return m_dup(*m, 0, M_COPYALL, M_DONTWAIT);
	// Reply-to acts on packets against the rule's direction, the other kinds on packets along it.
	// For an inbound reply-to rule, an inbound packet gives true == true and is left alone, while
	// an outbound one is rerouted. Null here leaves the caller's packet in place.
	if ((r->rt == PF_REPLYTO) == (r->direction == dir))
		return nullptr;
	return *m;
}

// The next hop (zero: the packet's own destination) and the interface:
// the state's, or the pool's choice for the source.
struct ifnet *
route_hop(uint8_t af, struct pf_rule *r, struct pf_state *s, const union pf_addr *src,
    union pf_addr *hop)
{
	memset(hop, 0, sizeof(*hop));
	if (s != nullptr) {
		*hop = s->rt_addr;
		// A state without an interface gives null, which makes the caller free the packet instead
		// of falling back to the pool.
		return s->rt_kif != nullptr ? s->rt_kif->pfik_ifp : nullptr;
	}
	struct pf_src_node *sn = nullptr;
	(void)pf_map_addr(af, r, src, hop, nullptr, &sn);
	// The pool entry is read only after pf_map_addr has run, so that the interface goes with the
	// address just chosen.
	return r->k_pool_cur != nullptr && r->k_pool_cur->k_kif != nullptr ?
	    r->k_pool_cur->k_kif->pfik_ifp : nullptr;
}

}  // namespace

// Route-to, reply-to and dup-to for IPv4: the packet (or its copy) leaves
// through the interface of the rule's pool, passing that interface's own
// outbound rules first. The caller's reference is cleared unless the
// packet was only duplicated.
void
pf_route(struct mbuf **m, struct pf_rule *r, int dir, struct ifnet *oifp, struct pf_state *s,
    struct pf_pdesc *)
{
	if (m == nullptr || *m == nullptr || r == nullptr || (dir != PF_IN && dir != PF_OUT) ||
	    oifp == nullptr)
		panic("pf_route: invalid parameters");
	struct mbuf *m0 = route_working_packet(m, r, dir);
	if (m0 == nullptr)
		return;
	struct ifnet *ifp = nullptr;
	struct sockaddr_in dst;
	struct ip *ip;
	// mtod needs the whole header in the first mbuf; there is no pull-up here.
	if (m0->m_len < (int)sizeof(struct ip)) {
		if (pf_status.debug >= PF_DEBUG_URGENT)
			printf("pf_route: m0->m_len < sizeof(struct ip)\n");
		goto bad;
	}
	ip = mtod(m0, struct ip *);
	sockaddr_in_init(&dst, &ip->ip_dst, 0);
	if (r->rt == PF_FASTROUTE) {
		struct rtentry *rt = rtalloc1(sintosa(&dst), 0);
		if (rt == nullptr) {
			ip_statinc(IP_STAT_NOROUTE);
			goto bad;
		}
		ifp = rt->rt_ifp;
		rt->rt_use++;
		// The gateway replaces the destination as next hop. It is copied before rtfree, because
		// the route may be gone once the reference is released.
		if ((rt->rt_flags & RTF_GATEWAY) && rt->rt_gateway != nullptr &&
		    rt->rt_gateway->sa_family == AF_INET)
			memcpy(&dst, rt->rt_gateway, sizeof(dst));
		rtfree(rt);
	} else if (TAILQ_EMPTY(&r->k_pool_list)) {
		if (pf_status.debug >= PF_DEBUG_URGENT)
			printf("pf_route: TAILQ_EMPTY(&r->rpool.list)\n");
		goto bad;
	} else {
		union pf_addr src, hop;
		// An IPv4 address fills only 4 bytes of the union, so the rest is cleared first.
		memset(&src, 0, sizeof(src));
		memcpy(&src, &ip->ip_src, 4);
		ifp = route_hop(PF_INET, r, s, &src, &hop);
		if (!pf_addr_is_zero(&hop, PF_INET))
			memcpy(&dst.sin_addr, &hop, 4);
	}
	if (ifp == nullptr)
		goto bad;
	// A packet that stays on the same interface was already tested there. Otherwise pf_test may
	// replace or consume m0, hence the null check and the fresh ip pointer afterwards. On a drop,
	// bad frees what is left, and m_freem accepts null.
	if (oifp != ifp) {
		if (pf_test(PF_OUT, ifp, &m0, nullptr) != PF_PASS)
			goto bad;
		if (m0 == nullptr)
			goto done;
		if (m0->m_len < (int)sizeof(struct ip)) {
			if (pf_status.debug >= PF_DEBUG_URGENT)
				printf("pf_route: m0->m_len < sizeof(struct ip)\n");
			goto bad;
		}
		ip = mtod(m0, struct ip *);
	}
	// A postponed TCP or UDP sum covers the whole segment, so it has to be settled before the
	// packet can be split into fragments.
	if (m0->m_pkthdr.csum_flags & (M_CSUM_TCPv4 | M_CSUM_UDPv4)) {
		if (in_delayed_cksum != nullptr)
			in_delayed_cksum(m0);
		m0->m_pkthdr.csum_flags &= ~(M_CSUM_TCPv4 | M_CSUM_UDPv4);
	}
	if (ntohs(ip->ip_len) <= ifp->if_mtu) {
		// The checksum field is part of the summed bytes and must be zero while the sum is taken.
		ip->ip_sum = 0;
		ip->ip_sum = (uint16_t)in_cksum(m0, ip_hl(ip) << 2);
		m0->m_pkthdr.csum_flags &= ~M_CSUM_IPv4;
		(void)(*ifp->if_output)(ifp, m0, sintosa(&dst), nullptr);
		goto done;
	}
	// The sender hears of the smaller MTU only for a packet really being routed. A duplicate is
	// dropped quietly, as its original is still on its way. icmp_error takes over m0, so that path
	// skips bad.
	if (ntohs(ip->ip_off) & IP_DF) {
		ip_statinc(IP_STAT_CANTFRAG);
		if (r->rt == PF_DUPTO)
			goto bad;
		icmp_error(m0, ICMP_UNREACH, ICMP_UNREACH_NEEDFRAG, 0, (int)ifp->if_mtu);
		goto done;
	}
	// A header sum computed in software is right on any interface.
	m0->m_pkthdr.csum_flags |= M_CSUM_IPv4;
	if (ip_fragment(m0, ifp, ifp->if_mtu) == 0) {
		int error = 0;
		// The link is saved and cut before output, which takes ownership of each fragment. After
		// the first error the remaining ones are freed, since the datagram can no longer be
		// completed.
		for (struct mbuf *n = m0, *next; n != nullptr; n = next) {
			next = n->m_nextpkt;
			n->m_nextpkt = nullptr;
			if (error == 0)
				error = (*ifp->if_output)(ifp, n, sintosa(&dst), nullptr);
			else
				m_freem(n);
		}
		if (error == 0)
			ip_statinc(IP_STAT_FRAGMENTED);
	}
	goto done;
bad:
	m_freem(m0);
done:
	// Reached on success and failure alike: the packet has been sent or freed, so the caller must
	// not touch it. With dup-to only the copy was used up.
	if (r->rt != PF_DUPTO)
		*m = nullptr;
}

// The same for IPv6. There is no fragmenting here: a packet larger than the
// interface takes is answered with packet-too-big instead.
void
pf_route6(struct mbuf **m, struct pf_rule *r, int dir, struct ifnet *oifp, struct pf_state *s,
    struct pf_pdesc *)
{
	if (m == nullptr || *m == nullptr || r == nullptr || (dir != PF_IN && dir != PF_OUT) ||
	    oifp == nullptr)
		panic("pf_route6: invalid parameters");
	struct mbuf *m0 = route_working_packet(m, r, dir);
	if (m0 == nullptr)
		return;
	struct ifnet *ifp = nullptr;
	struct sockaddr_in6 dst;
	struct ip6_hdr *ip6;
	if (m0->m_len < (int)sizeof(struct ip6_hdr)) {
		if (pf_status.debug >= PF_DEBUG_URGENT)
			printf("pf_route6: m0->m_len < sizeof(struct ip6_hdr)\n");
		goto bad;
	}
	ip6 = mtod(m0, struct ip6_hdr *);
	memset(&dst, 0, sizeof(dst));
	dst.sin6_family = AF_INET6;
	dst.sin6_len = sizeof(dst);
	dst.sin6_addr = ip6->ip6_dst;
	if (r->rt == PF_FASTROUTE) {
		// Marked as pf's own so that the filter lets it leave unchecked.
		if (struct pf_mtag *pft = pf_get_mtag(m0))
			pft->flags |= PF_TAG_GENERATED;
		(void)ip6_output(m0, nullptr, nullptr, 0, nullptr, nullptr, nullptr);
		goto done;
	}
	if (TAILQ_EMPTY(&r->k_pool_list)) {
		if (pf_status.debug >= PF_DEBUG_URGENT)
			printf("pf_route6: TAILQ_EMPTY(&r->rpool.list)\n");
		goto bad;
	}
	{
		union pf_addr src, hop;
		// The address fills all 16 bytes, so no clearing is needed as in pf_route.
		memcpy(&src, &ip6->ip6_src, 16);
		ifp = route_hop(PF_INET6, r, s, &src, &hop);
		if (!pf_addr_is_zero(&hop, PF_INET6))
			memcpy(&dst.sin6_addr, &hop, 16);
	}
	if (ifp == nullptr)
		goto bad;
	if (oifp != ifp) {
		if (pf_test6(PF_OUT, ifp, &m0, nullptr) != PF_PASS)
			goto bad;
		if (m0 == nullptr)
			goto done;
		if (m0->m_len < (int)sizeof(struct ip6_hdr)) {
			if (pf_status.debug >= PF_DEBUG_URGENT)
				printf("pf_route6: m0->m_len < sizeof(struct ip6_hdr)\n");
			goto bad;
		}
		ip6 = mtod(m0, struct ip6_hdr *);
	}
	// For link-local addresses and multicast of interface or link scope, the stack expects the
	// interface index in the second 16-bit group. With index 3, fe80::1 becomes fe80:3::1. Only
	// the next-hop copy is altered, not the packet's header.
	if (in6_is_linklocal(&dst.sin6_addr) || (in6_is_multicast(&dst.sin6_addr) &&
	    (in6_mc_scope(&dst.sin6_addr) == 1 || in6_mc_scope(&dst.sin6_addr) == 2)))
		dst.sin6_addr.s6_addr16[1] = htons((uint16_t)ifp->if_index);
	// With an MTU of 1500, a payload length of 1460 plus the 40-byte header just fits, and 1461
	// does not.
	if (ntohs(ip6->ip6_plen) + sizeof(struct ip6_hdr) <= ifp->if_mtu) {
		(void)nd6_output(ifp, ifp, m0, &dst, nullptr);
		goto done;
	}
	in6_ifstat_inc(ifp, IFS6_IN_TOOBIG);
	// icmp6_error takes over m0. An oversized duplicate falls through to bad and is freed without
	// an answer to the sender.
	if (r->rt != PF_DUPTO) {
		icmp6_error(m0, ICMP6_PACKET_TOO_BIG, 0, (int)ifp->if_mtu);
		goto done;
	}
bad:
	m_freem(m0);
done:
	if (r->rt != PF_DUPTO)
		*m = nullptr;
}
