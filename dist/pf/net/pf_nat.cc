// Address translation: which translation rule applies, the pool address
// and source port it gives, and the header rewriting with incremental
// checksum updates.

#include "dist/pf/net/pf_nat.h"
#include "dist/pf/net/pf_state.h"
#include "dist/pf/net/pf_table.h"
#include "dist/pf/net/pf_absent.h"
#include "dist/pf/net/pf_print.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/endian.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/tcp.h"
#include "netinet/udp.h"
#include "netinet/ip_icmp.h"
#include "netinet6/icmp6.h"
#include "lib/libkern/libkern.h"

unsigned pf_pool_random_draws;

namespace {

// Each draw is counted in pf_pool_random_draws, so a draw that went round this helper would be
// missing there. The swap gives a word in network order, as addresses are stored.
uint32_t
pool_random(void)
{
	pf_pool_random_draws++;
	return htonl(pf_random32());
}

inline int
pool_type(const struct pf_rule *r)
{
	return r->rpool.opts & PF_POOL_TYPEMASK;
}

// Treats the pool as a ring: after the last entry it starts again at the first, so a pool of one
// entry yields that same entry again.
struct pf_pooladdr *
next_entry(struct pf_rule *r, struct pf_pooladdr *cur)
{
	struct pf_pooladdr *n = TAILQ_NEXT(cur, k_entries);
	return n != nullptr ? n : TAILQ_FIRST(&r->k_pool_list);
}

// The table a round-robin entry draws from: its own, or its interface's.
struct pfr_ktable *
entry_table(const struct pf_pooladdr *pa)
{
	if (pa->addr.type == PF_ADDR_TABLE)
		return pa->k_addr.tbl;
	if (pa->addr.type == PF_ADDR_DYNIFTL && pa->k_addr.dyn != nullptr)
		return pa->k_addr.dyn->pfid_kt;
	return nullptr;
}

// Returns 0 for success and 1 for failure. An entry without a table counts as a failure, which
// makes the round-robin loop move on. The lookup works on the rule's own tblidx and counter, so
// the position carries over from one packet to the next.
int
table_next(struct pf_rule *r, const struct pf_pooladdr *pa, union pf_addr **raddr,
    union pf_addr **rmask, uint8_t af)
{
	struct pfr_ktable *kt = entry_table(pa);
	if (kt == nullptr)
		return 1;
	return pfr_pool_get(kt, &r->rpool.tblidx, &r->rpool.counter, raddr, rmask, af) != 0;
}

// A mix round of the 96-bit hash over three words.
inline void
mix(uint32_t &a, uint32_t &b, uint32_t &c)
{
	// The steps rely on uint32_t wrapping and on each line using what the lines before it left.
	// Reordering them changes the hash, and with it the address a source gets under
	// PF_POOL_SRCHASH.
	a -= b; a -= c; a ^= (c >> 13);
	b -= c; b -= a; b ^= (a << 8);
	c -= a; c -= b; c ^= (b >> 13);
	a -= b; a -= c; a ^= (c >> 12);
	b -= c; b -= a; b ^= (a << 16);
	c -= a; c -= b; c ^= (b >> 5);
	a -= b; a -= c; a ^= (c >> 3);
	b -= c; b -= a; b ^= (a << 10);
	c -= a; c -= b; c ^= (b >> 15);
}

}  // namespace

// Replaces one 16-bit word in a one's complement checksum without summing the data again. The
// subtraction may wrap, and the fold puts that right: for cksum 1, old 0 and now 2, l is
// 0xffffffff, its halves add up to 0x1fffe, and the result is 0xfffe.
uint16_t
pf_cksum_fixup(uint16_t cksum, uint16_t old, uint16_t now, uint8_t udp)
{
	// In UDP over IPv4 a zero checksum means that none was computed, so it has to stay zero. A
	// computed result of zero becomes 0xffff below to keep the two cases apart.
	if (udp && cksum == 0)
		return 0;
	uint32_t l = (uint32_t)cksum + old - now;
	l = (l >> 16) + (l & 0xffff);
	l &= 0xffff;
	if (udp && l == 0)
		return 0xffff;
	return (uint16_t)l;
}

// Replaces an address and a port and repairs the checksums that cover them. Under IPv4 the header
// checksum ic covers only the address, while pc covers the port and, through the pseudo-header,
// the address too. IPv6 has no header checksum, so ic is left alone there.
void
pf_change_ap(union pf_addr *a, uint16_t *p, uint16_t *ic, uint16_t *pc, const union pf_addr *an,
    uint16_t pn, uint8_t u, uint8_t af)
{
	union pf_addr ao;
	// The old address and port are saved first, since the fixups need old and new words after the
	// header has been overwritten.
	pf_addrcpy(&ao, a, af);
	const uint16_t po = *p;
	pf_addrcpy(a, an, af);
	*p = pn;
	if (af == PF_INET) {
		*ic = pf_cksum_fixup(pf_cksum_fixup(*ic, ao.addr16[0], an->addr16[0], 0),
		    ao.addr16[1], an->addr16[1], 0);
		*pc = pf_cksum_fixup(pf_cksum_fixup(pf_cksum_fixup(*pc, ao.addr16[0], an->addr16[0], u),
		    ao.addr16[1], an->addr16[1], u), po, pn, u);
		return;
	}
	uint16_t c = *pc;
	for (int i = 0; i < 8; i++)
		c = pf_cksum_fixup(c, ao.addr16[i], an->addr16[i], u);
	*pc = pf_cksum_fixup(c, po, pn, u);
}

// Goes through memcpy, so the address need not be aligned. The halves may be taken in either
// order, because one's complement addition commutes, as long as each old half is paired with the
// new half of the same position.
void
pf_change_a(void *a, uint16_t *c, uint32_t an, uint8_t u)
{
	uint32_t ao;
	memcpy(&ao, a, sizeof(ao));
	memcpy(a, &an, sizeof(an));
	*c = pf_cksum_fixup(pf_cksum_fixup(*c, (uint16_t)(ao >> 16), (uint16_t)(an >> 16), u),
	    (uint16_t)(ao & 0xffff), (uint16_t)(an & 0xffff), u);
}

void
pf_change_a6(union pf_addr *a, uint16_t *c, const union pf_addr *an, uint8_t u)
{
	union pf_addr ao;
	pf_addrcpy(&ao, a, PF_INET6);
	pf_addrcpy(a, an, PF_INET6);
	uint16_t s = *c;
	for (int i = 0; i < 8; i++)
		s = pf_cksum_fixup(s, ao.addr16[i], an->addr16[i], u);
	*c = s;
}

// Rewrites an ICMP error: the quoted port ip and address ia inside the payload, then the outer
// address oa. The quoted bytes are all ICMP payload, so each change to them, including the changes
// to the quoted checksums pc and h2c, must also be folded into the ICMP checksum ic. ip and pc may
// be null, and then their steps are skipped.
void
pf_change_icmp(union pf_addr *ia, uint16_t *ip, union pf_addr *oa, const union pf_addr *na,
    uint16_t np, uint16_t *pc, uint16_t *h2c, uint16_t *ic, uint16_t *hc, uint8_t u, uint8_t af)
{
	if (ip != nullptr) {
		const uint16_t oip = *ip;
		*ip = np;
		uint16_t opc = 0;
		if (pc != nullptr) {
			// The quoted checksum is itself payload. Its old value is kept so that its own change
			// can go into ic as well.
			opc = *pc;
			*pc = pf_cksum_fixup(*pc, oip, *ip, u);
		}
		*ic = pf_cksum_fixup(*ic, oip, *ip, 0);
		if (pc != nullptr)
			*ic = pf_cksum_fixup(*ic, opc, *pc, 0);
	}
	union pf_addr ooa;
	pf_addrcpy(&ooa, ia, af);
	pf_addrcpy(ia, na, af);
	// The quoted protocol checksum covers the quoted addresses too.
	if (pc != nullptr) {
		const uint16_t opc = *pc;
		for (int i = 0; i < (af == PF_INET ? 2 : 8); i++)
			*pc = pf_cksum_fixup(*pc, ooa.addr16[i], na->addr16[i], u);
		*ic = pf_cksum_fixup(*ic, opc, *pc, 0);
	}
	if (af == PF_INET) {
		const uint16_t oh2c = *h2c;
		*h2c = pf_cksum_fixup(pf_cksum_fixup(*h2c, ooa.addr16[0], na->addr16[0], 0),
		    ooa.addr16[1], na->addr16[1], 0);
		*ic = pf_cksum_fixup(pf_cksum_fixup(*ic, ooa.addr16[0], na->addr16[0], 0),
		    ooa.addr16[1], na->addr16[1], 0);
		*ic = pf_cksum_fixup(*ic, oh2c, *h2c, 0);
	} else {
		for (int i = 0; i < 8; i++)
			*ic = pf_cksum_fixup(*ic, ooa.addr16[i], na->addr16[i], u);
	}
	pf_addrcpy(&ooa, oa, af);
	pf_addrcpy(oa, na, af);
	if (af == PF_INET) {
		*hc = pf_cksum_fixup(pf_cksum_fixup(*hc, ooa.addr16[0], na->addr16[0], 0),
		    ooa.addr16[1], na->addr16[1], 0);
	} else {
		// The ICMPv6 checksum covers the outer addresses through its pseudo-header, so the outer
		// change goes into ic. Under IPv4 it goes into the outer header checksum hc instead.
		for (int i = 0; i < 8; i++)
			*ic = pf_cksum_fixup(*ic, ooa.addr16[i], na->addr16[i], u);
	}
}

// For IPv6 the state runs through four rounds that each leave one output word, so later words
// depend on earlier ones. Each address word enters twice, once through a and once through b. IPv4
// takes one round and writes only addr32[0], so the other output words keep what the caller put
// there.
void
pf_hash(const union pf_addr *in, union pf_addr *out, const struct pf_poolhashkey *key, uint8_t af)
{
	uint32_t a = 0x9e3779b9, b = 0x9e3779b9, c = key->key32[0];
	if (af == PF_INET) {
		a += in->addr32[0];
		b += key->key32[1];
		mix(a, b, c);
		out->addr32[0] = c + key->key32[2];
		return;
	}
	a += in->addr32[0];
	b += in->addr32[2];
	mix(a, b, c);
	out->addr32[0] = c;
	a += in->addr32[1];
	b += in->addr32[3];
	c += key->key32[1];
	mix(a, b, c);
	out->addr32[1] = c;
	a += in->addr32[2];
	b += in->addr32[1];
	c += key->key32[2];
	mix(a, b, c);
	out->addr32[2] = c;
	a += in->addr32[3];
	b += in->addr32[0];
	c += key->key32[3];
	mix(a, b, c);
	out->addr32[3] = c;
}

void
pf_poolmask(union pf_addr *n, const union pf_addr *ra, const union pf_addr *rm,
    const union pf_addr *sa, uint8_t af)
{
	const int words = af == PF_INET ? 1 : 4;
	for (int i = 0; i < words; i++)
		n->addr32[i] = (ra->addr32[i] & rm->addr32[i]) | (sa->addr32[i] & ~rm->addr32[i]);
}

void
pf_addr_inc(union pf_addr *a, uint8_t af)
{
	if (af == PF_INET) {
		a->addr32[0] = htonl(ntohl(a->addr32[0]) + 1);
		return;
	}
	for (int i = 3; i > 0; i--) {
		// All ones reads the same in either byte order, so this test needs no swap. A full word
		// turns to zero and the carry goes to the word before it: ::ffff:ffff becomes ::1:0.
		if (a->addr32[i] != 0xffffffff) {
			a->addr32[i] = htonl(ntohl(a->addr32[i]) + 1);
			return;
		}
		a->addr32[i] = 0;
	}
	a->addr32[0] = htonl(ntohl(a->addr32[0]) + 1);
}

// The rule is part of the key, so one source can have separate nodes under separate rules. The
// counter goes up for each search, found or not.
struct pf_src_node *
pf_find_src_node(uint8_t af, const union pf_addr *addr, struct pf_rule *r)
{
	struct pf_src_node k;
	memset(&k, 0, sizeof(k));
	k.af = af;
	pf_addrcpy(&k.addr, addr, af);
	k.rule = r;
	pf_status.scounters[0]++;
	return pf_src_tree_RB_FIND(&tree_src_tracking, &k);
}

// Chooses a translation address and returns 0, or returns 1 when the pool has none to give. A
// sticky source's recorded address comes first; otherwise the current entry supplies an address
// and mask, and the pool type decides how to use them. Random and round-robin pools store their
// first choice in init_addr while it is zero, so that a caller that retries can tell when the pool
// has come full circle.
int
pf_map_addr(uint8_t af, struct pf_rule *r, const union pf_addr *saddr, union pf_addr *naddr,
    union pf_addr *init_addr, struct pf_src_node **sn)
{
	struct pf_pool_image *rpool = &r->rpool;
	const int type = pool_type(r);
	if (*sn == nullptr && (rpool->opts & PF_POOL_STICKYADDR) && type != PF_POOL_NONE) {
		*sn = pf_find_src_node(af, saddr, r);
		// A node whose raddr is still zero has no address yet. It falls through, and the address
		// chosen below is recorded in it for later packets.
		if (*sn != nullptr && !pf_addr_is_zero(&(*sn)->raddr, af)) {
			pf_addrcpy(naddr, &(*sn)->raddr, af);
			if (pf_status.debug >= PF_DEBUG_MISC) {
				printf("pf_map_addr: src tracking maps ");
				pf_print_host(saddr, 0, af);
				printf(" to ");
				pf_print_host(naddr, 0, af);
				printf("\n");
			}
			return 0;
		}
	}
	struct pf_pooladdr *cur = r->k_pool_cur;
	if (cur == nullptr)
		return 1;
	// Shared by all calls, so nothing may write through raddr or rmask while they point here. It
	// only fills in until a table lookup supplies other pointers.
	static union pf_addr zero;
	union pf_addr *raddr = &zero, *rmask = &zero;
	switch (cur->addr.type) {
	case PF_ADDR_NOROUTE:
		return 1;
	case PF_ADDR_DYNIFTL: {
		struct pfi_dynaddr *dyn = cur->k_addr.dyn;
		if (dyn == nullptr)
			return 1;
		const int cnt = af == PF_INET ? dyn->pfid_acnt4 : dyn->pfid_acnt6;
		// Round robin may go on without a direct address, because it draws from the interface's
		// table instead.
		if (cnt < 1 && type != PF_POOL_ROUNDROBIN)
			return 1;
		raddr = af == PF_INET ? &dyn->pfid_addr4 : &dyn->pfid_addr6;
		rmask = af == PF_INET ? &dyn->pfid_mask4 : &dyn->pfid_mask6;
		break;
	}
	case PF_ADDR_TABLE:
		// A table offers no single address and mask to combine, so only round robin can draw from
		// one.
		if (type != PF_POOL_ROUNDROBIN)
			return 1;
		break;
	default:
		raddr = &cur->addr.v.a.addr;
		rmask = &cur->addr.v.a.mask;
		break;
	}

	switch (type) {
	case PF_POOL_NONE:
		pf_addrcpy(naddr, raddr, af);
		break;
	case PF_POOL_BITMASK:
		pf_poolmask(naddr, raddr, rmask, saddr, af);
		break;
	case PF_POOL_RANDOM:
		if (init_addr != nullptr && pf_addr_is_zero(init_addr, af)) {
			if (af == PF_INET)
				rpool->counter.addr32[0] = pool_random();
			else {
				// Words whose mask is all ones take nothing from the counter, so drawing stops at
				// the first of them, counted from the end. With a /64 mask only words 3 and 2 are
				// drawn.
				for (int i = 3; i >= 0 && rmask->addr32[i] != 0xffffffff; i--)
					rpool->counter.addr32[i] = pool_random();
			}
			pf_poolmask(naddr, raddr, rmask, &rpool->counter, af);
			pf_addrcpy(init_addr, naddr, af);
		} else {
			// Once init_addr is set, the counter steps by one instead of being drawn again, so a
			// retry walks through the addresses in sequence.
			pf_addr_inc(&rpool->counter, af);
			pf_poolmask(naddr, raddr, rmask, &rpool->counter, af);
		}
		break;
	case PF_POOL_SRCHASH: {
		union pf_addr hash;
		memset(&hash, 0, sizeof(hash));
		pf_hash(saddr, &hash, (const struct pf_poolhashkey *)rpool->key, af);
		pf_poolmask(naddr, raddr, rmask, &hash, af);
		break;
	}
	case PF_POOL_ROUNDROBIN: {
		bool got = false;
		if (cur->addr.type == PF_ADDR_TABLE || cur->addr.type == PF_ADDR_DYNIFTL)
			got = table_next(r, cur, &raddr, &rmask, af) == 0;
		else
			got = pf_match_addr(0, raddr, rmask, &rpool->counter, af) != 0;
		const struct pf_pooladdr *start = cur;
		while (!got) {
			cur = r->k_pool_cur = next_entry(r, cur);
			if (cur->addr.type == PF_ADDR_TABLE || cur->addr.type == PF_ADDR_DYNIFTL) {
				// The index reached in the previous table means nothing in this one, so it is
				// reset before the lookup.
				rpool->tblidx = -1;
				if (table_next(r, cur, &raddr, &rmask, af) != 0) {
					// Back at the starting entry, and its table has failed again after the reset.
					// Without this test a pool of empty tables would loop for ever.
					if (cur == start)
						return 1;
					continue;
				}
			} else {
				raddr = &cur->addr.v.a.addr;
				rmask = &cur->addr.v.a.mask;
				pf_addrcpy(&rpool->counter, raddr, af);
			}
			got = true;
		}
		pf_addrcpy(naddr, &rpool->counter, af);
		if (init_addr != nullptr && pf_addr_is_zero(init_addr, af))
			pf_addrcpy(init_addr, naddr, af);
		pf_addr_inc(&rpool->counter, af);
		break;
	}
	default:
		return 1;
	}
	if (*sn != nullptr)
		pf_addrcpy(&(*sn)->raddr, naddr, af);
	if (pf_status.debug >= PF_DEBUG_MISC && type != PF_POOL_NONE) {
		printf("pf_map_addr: selected address ");
		pf_print_host(naddr, 0, af);
		printf("\n");
	}
	return 0;
}

// Looks for an address and port that no state already uses towards the same destination; returns 1
// when none is found. low and high are in host order, dport and nport in network order. nport
// comes in as the original port and is overwritten only when a port is picked from the range.
int
pf_get_sport(uint8_t af, uint8_t proto, struct pf_rule *r, const union pf_addr *saddr,
    const union pf_addr *daddr, uint16_t dport, union pf_addr *naddr, uint16_t *nport,
    uint16_t low, uint16_t high, struct pf_src_node **sn)
{
	union pf_addr init_addr;
	memset(&init_addr, 0, sizeof(init_addr));
	if (pf_map_addr(af, r, saddr, naddr, &init_addr, sn))
		return 1;
	// ICMP has no ports, and the identifier takes their place. It may become any value but zero,
	// whatever range the rule gives.
	if (proto == IPPROTO_ICMP) {
		low = 1;
		high = 65535;
	}
	struct pf_state_key key;
	auto is_free = [&](uint16_t port) {
		key.gwy.port = port;
		return pf_find_state_all(&key, PF_EXT_GWY, nullptr) == nullptr;
	};
	do {
		// Built anew on each pass, because naddr changes when the pool supplies another address.
		// The destination is part of the key, so one translated port can serve connections to
		// different destinations.
		memset(&key, 0, sizeof(key));
		key.af = af;
		key.proto = proto;
		pf_addrcpy(&key.ext.addr, daddr, af);
		pf_addrcpy(&key.gwy.addr, naddr, af);
		key.ext.port = dport;
		if (proto != IPPROTO_TCP && proto != IPPROTO_UDP && proto != IPPROTO_ICMP) {
			if (is_free(dport))
				return 0;
		} else if (low == 0 && high == 0) {
			// A range of 0-0 means the source port is kept: it is checked but not replaced.
			if (is_free(*nport))
				return 0;
		} else if (low == high) {
			if (is_free(htons(low))) {
				*nport = htons(low);
				return 0;
			}
		} else {
			int lo = low, hi = high;
			if (lo > hi) {
				const int t = lo;
				lo = hi;
				hi = t;
			}
			// The search starts at a random port, runs up to hi, then from cut - 1 down to lo, so
			// each port is tried once: for 10-14 and a cut of 12 the order is 12, 13, 14, 11, 10.
			// tmp has to be wider than uint16_t, which could never exceed a hi of 65535, so the
			// loop would not end.
			const int cut = (int)(pool_random() % (uint32_t)(1 + hi - lo)) + lo;
			for (int tmp = cut; tmp <= hi; tmp++)
				if (is_free(htons((uint16_t)tmp))) {
					*nport = htons((uint16_t)tmp);
					return 0;
				}
			for (int tmp = cut - 1; tmp >= lo; tmp--)
				if (is_free(htons((uint16_t)tmp))) {
					*nport = htons((uint16_t)tmp);
					return 0;
				}
		}
		switch (pool_type(r)) {
		case PF_POOL_RANDOM:
		case PF_POOL_ROUNDROBIN:
			if (pf_map_addr(af, r, saddr, naddr, &init_addr, sn))
				return 1;
			break;
		// The remaining types would compute the same address for this source again, so another
		// pass could not help.
		default:
			return 1;
		}
	} while (!pf_addr_equal(&init_addr, naddr, af));
	return 1;
}

// Outgoing packets try binat before nat, incoming ones rdr before binat, and a hit in the first
// set hides the second. Null means no translation, whether no rule matched or the rule could not
// supply an address or port. naddr may have been written even then, so it counts only when a rule
// is returned.
struct pf_rule *
pf_get_translation(struct pf_pdesc *pd, struct mbuf *m, int off, int direction, struct pfi_kif *kif,
    struct pf_src_node **sn, const union pf_addr *saddr, uint16_t sport, const union pf_addr *daddr,
    uint16_t dport, union pf_addr *naddr, uint16_t *nport)
{
	struct pf_rule *r = nullptr;
	if (direction == PF_OUT) {
		r = pf_match_translation(pd, m, off, direction, kif, saddr, sport, daddr, dport,
		    PF_RULESET_BINAT);
		if (r == nullptr)
			r = pf_match_translation(pd, m, off, direction, kif, saddr, sport, daddr, dport,
			    PF_RULESET_NAT);
	} else {
		r = pf_match_translation(pd, m, off, direction, kif, saddr, sport, daddr, dport,
		    PF_RULESET_RDR);
		if (r == nullptr)
			r = pf_match_translation(pd, m, off, direction, kif, saddr, sport, daddr, dport,
			    PF_RULESET_BINAT);
	}
	if (r == nullptr)
		return nullptr;
	const uint8_t af = pd->af;
	struct pf_pooladdr *cur = r->k_pool_cur;
	switch (r->action) {
	case PF_NAT:
		if (pf_get_sport(af, pd->proto, r, saddr, daddr, dport, naddr, nport,
		    r->rpool.proxy_port[0], r->rpool.proxy_port[1], sn)) {
			if (pf_status.debug >= PF_DEBUG_MISC)
				printf("pf: NAT proxy port allocation (%u-%u) failed\n",
				    r->rpool.proxy_port[0], r->rpool.proxy_port[1]);
			return nullptr;
		}
		break;
	case PF_BINAT: {
		// The mapping of one network onto the other, both ways.
		const struct pf_addr_wrap *w;
		const struct pfi_dynaddr *dyn;
		const union pf_addr *against;
		if (direction == PF_OUT) {
			if (cur == nullptr)
				return nullptr;
			w = &cur->addr;
			dyn = cur->k_addr.dyn;
			against = saddr;
		} else {
			w = &r->src.addr;
			dyn = r->k_src.dyn;
			against = daddr;
		}
		if (w->type == PF_ADDR_DYNIFTL) {
			if (dyn == nullptr)
				return nullptr;
			if (af == PF_INET) {
				if (dyn->pfid_acnt4 < 1)
					return nullptr;
				pf_poolmask(naddr, &dyn->pfid_addr4, &dyn->pfid_mask4, against, af);
			} else {
				if (dyn->pfid_acnt6 < 1)
					return nullptr;
				pf_poolmask(naddr, &dyn->pfid_addr6, &dyn->pfid_mask6, against, af);
			}
		} else
			pf_poolmask(naddr, &w->v.a.addr, &w->v.a.mask, against, af);
		break;
	}
	case PF_RDR: {
		if (pf_map_addr(af, r, saddr, naddr, nullptr, sn))
			return nullptr;
		// pf_map_addr took the host bits from the source address. A redirection has to keep those
		// of the original destination, so they are put in again from daddr.
		if (pool_type(r) == PF_POOL_BITMASK && r->k_pool_cur != nullptr)
			pf_poolmask(naddr, naddr, &r->k_pool_cur->addr.v.a.mask, daddr, af);
		const int lo = r->rpool.proxy_port[0], hi = r->rpool.proxy_port[1];
		if (hi != 0) {
			// Keeps the port's distance from the start of the matched range, modulo the size of
			// the target range. With matched ports from 8000 and targets 9000-9009, port 8012 has
			// distance 12, which leaves 2 and gives 9002. If both proxy ports are zero, nport
			// stays as it was.
			int32_t p = lo + (((int32_t)ntohs(dport) - (int32_t)ntohs(r->dst.port[0])) %
			    (hi - lo + 1));
			if (p > 65535)
				p -= 65535;
			*nport = htons((uint16_t)p);
		} else if (lo != 0)
			*nport = htons((uint16_t)lo);
		break;
	}
	default:
		return nullptr;
	}
	return r;
}

// Rewrites the packet by the translation chosen for its first packet; the
// protocol header is the descriptor's copy, written back by the caller.
struct pf_rule *
pf_translate_packet(struct pf_pdesc *pd, struct mbuf *m, int off, int direction,
    struct pfi_kif *kif, const union pf_addr *, uint16_t, const union pf_addr *, uint16_t)
{
	const uint8_t af = pd->af;
	union pf_addr *saddr = pd->src, *daddr = pd->dst;
	// Outgoing packets have their source rewritten, incoming ones their destination. side, port
	// and bport all follow this one choice.
	union pf_addr *side = direction == PF_OUT ? saddr : daddr;
	uint16_t *port = nullptr, *psum = nullptr;
	uint8_t udp = 0;
	uint16_t sport = 0, dport = 0;
	switch (pd->proto) {
	case IPPROTO_TCP: {
		struct tcphdr *th = (struct tcphdr *)pd->hdr;
		sport = th->th_sport;
		dport = th->th_dport;
		port = direction == PF_OUT ? &th->th_sport : &th->th_dport;
		psum = &th->th_sum;
		break;
	}
	case IPPROTO_UDP: {
		struct udphdr *uh = (struct udphdr *)pd->hdr;
		sport = uh->uh_sport;
		dport = uh->uh_dport;
		port = direction == PF_OUT ? &uh->uh_sport : &uh->uh_dport;
		psum = &uh->uh_sum;
		udp = 1;
		break;
	}
	case IPPROTO_ICMP:
		if (af == PF_INET)
			sport = dport = ((struct icmp *)pd->hdr)->icmp_id;
		break;
	case IPPROTO_ICMPV6:
		if (af == PF_INET6)
			sport = dport = ((struct icmp6_hdr *)pd->hdr)->icmp6_dataun.icmp6_un_data16[0];
		break;
	default:
		break;
	}
	pd->bport = direction == PF_OUT ? sport : dport;
	uint16_t nport = pd->bport;
	// Cleared before the lookup, because pf_map_addr searches for a sticky node only when it finds
	// null here.
	pd->nat_sn = nullptr;
	struct pf_rule *nr = pf_get_translation(pd, m, off, direction, kif, &pd->nat_sn, saddr, sport,
	    daddr, dport, &pd->naddr, &nport);
	if (nr == nullptr)
		return nullptr;
	// Has to come before the rewriting below, since side is the very address that gets
	// overwritten. pf_undo_translation restores from baddr and bport.
	pf_addrcpy(&pd->baddr, side, af);
	pd->nport = nport;
	switch (pd->proto) {
	case IPPROTO_TCP:
	case IPPROTO_UDP:
		pf_change_ap(side, port, pd->ip_sum, psum, &pd->naddr, nport, udp, af);
		break;
	case IPPROTO_ICMP:
		if (af != PF_INET)
			break;
		// The ICMP checksum does not cover IPv4 addresses, so the address change touches only the
		// IP header checksum. The identifier is covered, and its change is folded in separately.
		pf_change_a(&side->addr32[0], pd->ip_sum, pd->naddr.addr32[0], 0);
		if (direction == PF_OUT) {
			struct icmp *ih = (struct icmp *)pd->hdr;
			ih->icmp_cksum = pf_cksum_fixup(ih->icmp_cksum, ih->icmp_id, nport, 0);
			ih->icmp_id = nport;
			m_copyback(m, off, ICMP_MINLEN, ih);
		}
		break;
	case IPPROTO_ICMPV6:
		if (af != PF_INET6)
			break;
		// Unlike ICMP for IPv4, the ICMPv6 checksum covers the addresses through the pseudo-header
		// and has to follow the change.
		pf_change_a6(side, &((struct icmp6_hdr *)pd->hdr)->icmp6_cksum, &pd->naddr, 0);
		break;
	default:
		if (af == PF_INET)
			pf_change_a(&side->addr32[0], pd->ip_sum, pd->naddr.addr32[0], 0);
		else
			pf_addrcpy(side, &pd->naddr, af);
		break;
	}
	pd->nat_rule = nr;
	return nr;
}

void
pf_copy_back_header(struct mbuf *m, int off, struct pf_pdesc *pd, int hdrlen)
{
	if (hdrlen > 0)
		m_copyback(m, off, hdrlen, pd->hdr);
}

// Puts baddr and bport back through the same routines, so the checksums are repaired by the same
// incremental steps. It makes sense only after pf_translate_packet has returned a rule, since
// baddr is not filled in otherwise. The ports change in pd->hdr, the descriptor's copy.
void
pf_undo_translation(struct mbuf *, int, struct pf_pdesc *pd, int direction)
{
	union pf_addr *side = direction == PF_OUT ? pd->src : pd->dst;
	switch (pd->proto) {
	case IPPROTO_TCP: {
		struct tcphdr *th = (struct tcphdr *)pd->hdr;
		pf_change_ap(side, direction == PF_OUT ? &th->th_sport : &th->th_dport, pd->ip_sum,
		    &th->th_sum, &pd->baddr, pd->bport, 0, pd->af);
		break;
	}
	case IPPROTO_UDP: {
		struct udphdr *uh = (struct udphdr *)pd->hdr;
		pf_change_ap(side, direction == PF_OUT ? &uh->uh_sport : &uh->uh_dport, pd->ip_sum,
		    &uh->uh_sum, &pd->baddr, pd->bport, 1, pd->af);
		break;
	}
	case IPPROTO_ICMP:
	case IPPROTO_ICMPV6:
		break;
	default:
		if (pd->af == PF_INET)
			pf_change_a(&side->addr32[0], pd->ip_sum, pd->baddr.addr32[0], 0);
		else
			pf_addrcpy(side, &pd->baddr, pd->af);
		break;
	}
}
