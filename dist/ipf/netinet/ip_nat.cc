// NAT rules and sessions: the tables, rule hashing and matching, the host
// map, session creation with address and port choice, and insertion.

#include "dist/ipf/netinet/ip_nat.h"
#include "dist/ipf/netinet/ip_fil_ctl.h"
#include "dist/ipf/netinet/ip_log.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/atomic.h"
#include "sys/arc4random.h"
#include "sys/endian.h"
#include "net/if.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "lib/libkern/libkern.h"
#include "dist/ipf/netinet/ip_nat_impl.h"
#include "dist/ipf/netinet/ip_proxy.h"

// Keeps the translation rules and the live sessions made from them. fr_natinit builds the hash
// tables, queues and locks; rules are then chained into nat_rules or rdr_rules, and nat_match
// tests a packet against one of them. For a matching packet nat_new picks an address and port
// through nat_newmap or nat_newrdr, works out the checksum corrections and has nat_insert link the
// session. Every session sits in two hash tables, one keyed by its inside address and one by its
// outside address. Host map entries are counted references shared by sessions between the same two
// hosts under one rule.
kmutex_t ipf_natio;
krwlock_t ipf_nat;
kmutex_t ipf_nat_new;
struct nat_stats nat_stats;
struct ipnat *nat_list;
struct nat *nat_instances;
struct fr_timeoutq nat_tqb[12];
struct fr_timeoutq nat_udptq, nat_icmptq, nat_iptq;
struct fr_timeoutq *nat_utqe;
int fr_nat_init;
// Index 0 is hashed by the inside address and index 1 by the outside address, both together with
// the far end.
struct nat **nat_table[2];
struct ipnat **nat_rules;
struct ipnat **rdr_rules;
struct nat_hostmap_entry **ipf_hm_maptable;
struct nat_hostmap_entry *ipf_hm_maplist;
// Chain length per bucket, kept in step by link_buckets and nat_unlink_buckets; nat_insert refuses
// a session when either chain is full.
uint32_t *nat_bucketlen[2];
uint32_t nat_masks, rdr_masks;
uint32_t nat_last_force_flush;

// The sizes the tables were allocated with. Hashing uses these and not the tunables, which may
// change while the tables stay as they are.
int nat_tabsz, nat_rulsz, rdr_rulsz, hm_sz;

uint32_t
nat_hash(uint32_t k, uint32_t l, uint32_t m)
{
	return (k + (k >> 12) + l) % m;
}

// Skips 0 when the counter wraps, because nat_insert takes a zero handle to mean that none has
// been assigned.
uint32_t
nat_newhandle(void)
{
	static uint32_t last;
	if (++last == 0)
		last = 1;
	return last;
}

// Adds the upper half to the lower, as Internet checksums do. One pass can leave a carry, so
// callers fold twice: 0x1ffff becomes 0x10000 and then 1.
uint32_t
nat_fold(uint32_t x)
{
	return (x & 0xffff) + (x >> 16);
}

// The amount to add to a checksum when s1 is replaced by s2, in ones' complement. For 5 replaced
// by 3, s2 drops to 2 for the borrow, 2 - 5 is 0xfffffffd, and two folds give 0xfffd; adding that
// to 5 gives 0x10002, which folds to 3.
uint32_t
nat_sumdiff(uint32_t s1, uint32_t s2)
{
	s1 = nat_fold(nat_fold(s1));
	s2 = nat_fold(nat_fold(s2));
	if (s1 > s2)
		s2--;
	return nat_fold(nat_fold(s2 - s1));
}

// Returns the ports in network order; fin_data holds TCP and UDP ports in host order, hence the
// swap. For ICMP the one value is passed on unswapped and lands on one side only, chosen by
// NAT_ICMPERR; other protocols give 0 for both.
void
nat_ports(const fr_info *fin, uint32_t flags, uint16_t *sport, uint16_t *dport)
{
	*sport = *dport = 0;
	const int p = fin->fin_sum.ps_proto;
	if (p == IPPROTO_TCP || p == IPPROTO_UDP) {
		*sport = htons(fin->fin_data[0]);
		*dport = htons(fin->fin_data[1]);
	} else if (p == IPPROTO_ICMP) {
		if ((flags & NAT_ICMPERR) != 0)
			*sport = fin->fin_data[1];
		else
			*dport = fin->fin_data[1];
	}
}

// The interface's IPv4 address in host order, or 0 when there is none, which callers treat as a
// failure.
uint32_t
nat_ifaddr(struct ifnet *ifp)
{
	uint32_t a;
	return fr_ifpaddr(4, FRI_NORMAL, ifp, &a, nullptr) == 0 ? ntohl(a) : 0;
}

// Returns 0, or a negative number telling which allocation failed: -1 and -2 for the session
// tables, -3 and -4 for the rule tables, -5 for the host map, -6 and -7 for the chain lengths.
int
fr_natinit(void)
{
	nat_tabsz = ipf_nattable_sz;
	nat_rulsz = ipf_natrules_sz;
	rdr_rulsz = ipf_rdrrules_sz;
	hm_sz = ipf_hostmap_sz;
	for (int i = 0; i < 2; i++) {
		nat_table[i] = (nat **)kmem_zalloc(sizeof(nat *) * (size_t)nat_tabsz, KM_SLEEP);
		if (nat_table[i] == nullptr)
			return -1 - i;
	}
	nat_rules = (ipnat **)kmem_zalloc(sizeof(ipnat *) * (size_t)nat_rulsz, KM_SLEEP);
	if (nat_rules == nullptr)
		return -3;
	rdr_rules = (ipnat **)kmem_zalloc(sizeof(ipnat *) * (size_t)rdr_rulsz, KM_SLEEP);
	if (rdr_rules == nullptr)
		return -4;
	ipf_hm_maptable = (nat_hostmap_entry **)kmem_zalloc(sizeof(nat_hostmap_entry *) *
	    (size_t)hm_sz, KM_SLEEP);
	if (ipf_hm_maptable == nullptr)
		return -5;
	ipf_hm_maplist = nullptr;
	for (int i = 0; i < 2; i++) {
		nat_bucketlen[i] = (uint32_t *)kmem_zalloc(sizeof(uint32_t) * (size_t)nat_tabsz,
		    KM_SLEEP);
		if (nat_bucketlen[i] == nullptr)
			return -6 - i;
	}
	// Computed only when no limit is set: twice the number of bits in the table size. A size of
	// 2047 has 11 bits, so a chain may hold 22 sessions.
	if (fr_nat_maxbucket == 0) {
		for (int i = nat_tabsz; i > 0; i >>= 1)
			fr_nat_maxbucket++;
		fr_nat_maxbucket *= 2;
	}
	nat_sttab_init(nat_tqb);
	nat_tqb[11].tq_ttl = (uint32_t)fr_tcplastack;
	// Chains the UDP, ICMP and other-protocol queues behind the TCP ones, so one walk along
	// tq_next reaches them all.
	nat_tqb[11].tq_next = &nat_udptq;
	fr_inittimeoutqueue(&nat_udptq, (uint32_t)fr_defnatage);
	fr_inittimeoutqueue(&nat_icmptq, (uint32_t)fr_defnaticmpage);
	fr_inittimeoutqueue(&nat_iptq, (uint32_t)fr_defnatipage);
	nat_udptq.tq_next = &nat_icmptq;
	nat_icmptq.tq_next = &nat_iptq;
	nat_udptq.tq_ref = nat_icmptq.tq_ref = nat_iptq.tq_ref = 1;
	// No TCP state may expire sooner than the ICMP age.
	for (int i = 0; i < 12; i++)
		if (nat_tqb[i].tq_ttl < (uint32_t)fr_defnaticmpage)
			nat_tqb[i].tq_ttl = (uint32_t)fr_defnaticmpage;
	nat_tqb[11].tq_ttl = nat_tqb[8].tq_ttl;
	nat_utqe = nullptr;
	nat_list = nullptr;
	nat_instances = nullptr;
	nat_masks = rdr_masks = 0;
	nat_last_force_flush = fr_ticks;
	memset(&nat_stats, 0, sizeof(nat_stats));
	rw_init(&ipf_nat);
	mutex_init(&ipf_nat_new, MUTEX_DEFAULT, IPL_NET);
	mutex_init(&ipf_natio, MUTEX_DEFAULT, IPL_NONE);
	fr_nat_init = 1;
	return 0;
}

// Turns a rule's interface names and proxy label into pointers. An empty second name means that
// both sides use the first interface. Returns -1 only when the label names no known proxy.
int
nat_resolverule(ipnat *n)
{
	n->nr_ifnames[0][15] = '\0';
	n->nr_ifps[0] = fr_resolvenic(n->nr_ifnames[0]);
	n->nr_ifnames[1][15] = '\0';
	if (n->nr_ifnames[1][0] == '\0') {
		memcpy(n->nr_ifnames[1], n->nr_ifnames[0], 16);
		n->nr_ifps[1] = n->nr_ifps[0];
	} else
		n->nr_ifps[1] = fr_resolvenic(n->nr_ifnames[1]);
	n->nr_apr = nullptr;
	if (n->nr_plabel[0] != '\0') {
		// The label may use all 16 bytes without a terminator, so it is copied into 17.
		char label[17];
		memcpy(label, n->nr_plabel, 16);
		label[16] = '\0';
		n->nr_apr = appr_lookup((u_int)n->nr_p, label);
		if (n->nr_apr == nullptr)
			return -1;
	}
	return 0;
}

namespace {

// Records a mask length in the set: a count of 24 sets bit 24. A count of 32 has no bit in a
// 32-bit word and leaves the set unchanged.
void
set_mask_bit(uint32_t *set, uint32_t mask)
{
	const int n = count4bits(mask);
	if (n >= 0 && n < 32)
		*set |= 1u << n;
}

}  // namespace

// Appends at the tail, so rules in a bucket are tried in the order they were added. nat_new relies
// on this to rotate round-robin rules by removing and adding them again.
void
nat_addrdr(ipnat *n)
{
	const uint32_t hv = nat_hash(n->nr_outip[0] & n->nr_outmsk[0], 0, (uint32_t)rdr_rulsz);
	ipnat **np = &rdr_rules[hv];
	while (*np != nullptr)
		np = &(*np)->nr_rnext;
	n->nr_rnext = nullptr;
	n->nr_prnext = np;
	n->nr_hv = hv;
	*np = n;
	set_mask_bit(&rdr_masks, n->nr_outmsk[0]);
}

void
nat_addnat(ipnat *n)
{
	const uint32_t hv = nat_hash(n->nr_inip[0] & n->nr_inmsk[0], 0, (uint32_t)nat_rulsz);
	ipnat **np = &nat_rules[hv];
	while (*np != nullptr)
		np = &(*np)->nr_mnext;
	n->nr_mnext = nullptr;
	n->nr_pmnext = np;
	n->nr_hv = hv;
	*np = n;
	set_mask_bit(&nat_masks, n->nr_inmsk[0]);
}

void
nat_delrdr(ipnat *n)
{
	// A null back pointer means the rule is not chained here, so calling this twice, or for a rule
	// of the other kind, does nothing.
	if (n->nr_prnext == nullptr)
		return;
	if (n->nr_rnext != nullptr)
		n->nr_rnext->nr_prnext = n->nr_prnext;
	*n->nr_prnext = n->nr_rnext;
	n->nr_prnext = nullptr;
	n->nr_rnext = nullptr;
}

void
nat_delnat(ipnat *n)
{
	if (n->nr_pmnext == nullptr)
		return;
	if (n->nr_mnext != nullptr)
		n->nr_mnext->nr_pmnext = n->nr_pmnext;
	*n->nr_pmnext = n->nr_mnext;
	n->nr_pmnext = nullptr;
	n->nr_mnext = nullptr;
}

// For a rule that no session uses any more and that is already off every list: nothing is unlinked
// here.
void
nat_free_rule(ipnat *n)
{
	for (int i = 0; i < 2; i++) {
		fr_timeoutq *q = n->nr_tqehead[i];
		n->nr_tqehead[i] = nullptr;
		if (q != nullptr && fr_deletetimeoutqueue(q) == 0)
			fr_freetimeoutqueue(q);
	}
	if (n->nr_apr != nullptr)
		appr_free((ap_proxy *)n->nr_apr);
	mutex_destroy(&n->nr_lock);
	kmem_free(n, sizeof(*n));
	nat_stats.ns_rules--;
}

// Removes every rule and returns how many there were. The bucket heads are wiped first, so the
// rules need no unlinking one by one.
int
nat_clearlist(void)
{
	int cnt = 0;
	for (int i = 0; i < nat_rulsz; i++)
		nat_rules[i] = nullptr;
	for (int i = 0; i < rdr_rulsz; i++)
		rdr_rules[i] = nullptr;
	ipnat *n;
	while ((n = nat_list) != nullptr) {
		nat_list = n->nr_next;
		n->nr_next = nullptr;
		n->nr_prnext = n->nr_pmnext = nullptr;
		n->nr_rnext = n->nr_mnext = nullptr;
		// Sessions keep pointers to their rule, so one still in use is only marked NR_DELETE and
		// its memory stays.
		if (n->nr_use == 0)
			nat_free_rule(n);
		else
			n->nr_flags |= NR_DELETE;
		cnt++;
	}
	nat_masks = rdr_masks = 0;
	return cnt;
}

// Tests one rule against a packet: map rules for direction 1, redirects otherwise. Returns nonzero
// on a match.
int
nat_match(const fr_info *fin, const ipnat *np)
{
	if ((fin->fin_sum.ps_version & 0xf) != 4)
		return 0;
	if (np->nr_p != 0 && np->nr_p != fin->fin_sum.ps_proto)
		return 0;
	const uint32_t src = fin->fin_sum.ps_src[0], dst = fin->fin_sum.ps_dst[0];
	if (fin->fin_dir == 1) {
		if ((np->nr_kind & (NR_MAP | NR_MAPBLOCK)) == 0)
			return 0;
		// Equal truth values reject: a match with NR_NOTSRC set, or a mismatch without it. The
		// three tests like it work the same way.
		if (((src & np->nr_inmsk[0]) == np->nr_inip[0]) == ((np->nr_flags & NR_NOTSRC) != 0))
			return 0;
		if (((dst & np->nr_srcmsk[0]) == np->nr_srcip[0]) == ((np->nr_flags & NR_NOTDST) != 0))
			return 0;
	} else {
		if ((np->nr_kind & NR_REDIRECT) == 0)
			return 0;
		if (((src & np->nr_srcmsk[0]) == np->nr_srcip[0]) == ((np->nr_flags & NR_NOTSRC) != 0))
			return 0;
		if (((dst & np->nr_outmsk[0]) == np->nr_outip[0]) == ((np->nr_flags & NR_NOTDST) != 0))
			return 0;
	}
	const uint32_t fl = fin->fin_sum.ps_flags;
	// Ports can be compared only when the transport header is present. For short packets, later
	// fragments and other protocols, a rule that compares ports cannot match.
	if ((fl & FIF_TCPUDP) != 0 && (fl & (FIF_SHORT | FIF_FRAGBODY)) == 0)
		return fr_tcpudpchk(fin, &np->nr_tuc);
	return np->nr_tuc.ftu_src.frp_cmp == 0 && np->nr_tuc.ftu_dst.frp_cmp == 0;
}

// Finds or creates the entry tying two hosts to a mapped address, and gives the caller a reference
// on it. A null rule searches among all rules and never creates; port 0 matches any port. Null
// means not found or out of memory.
nat_hostmap_entry *
nat_hostmap(ipnat *np, uint32_t src, uint32_t dst, uint32_t mapip, uint32_t port)
{
	const uint32_t hv = (src + dst + (src ^ dst)) % (uint32_t)hm_sz;
	for (nat_hostmap_entry *hm = ipf_hm_maptable[hv]; hm != nullptr; hm = hm->hm_hnext) {
		if (hm->hm_srcip != src || hm->hm_dstip != dst)
			continue;
		if (np != nullptr && hm->hm_rule != np)
			continue;
		if (port != 0 && hm->hm_port != port)
			continue;
		atomic_inc_uint((volatile u_int *)&hm->hm_ref);
		return hm;
	}
	if (np == nullptr)
		return nullptr;
	nat_hostmap_entry *hm = (nat_hostmap_entry *)kmem_zalloc(sizeof(*hm), KM_NOSLEEP);
	if (hm == nullptr)
		return nullptr;
	hm->hm_rule = np;
	hm->hm_srcip = src;
	hm->hm_dstip = dst;
	hm->hm_mapip = mapip;
	hm->hm_port = port;
	hm->hm_ref = 1;
	// Filled in whole before the links that make it reachable.
	hm->hm_hnext = ipf_hm_maptable[hv];
	hm->hm_phnext = &ipf_hm_maptable[hv];
	hm->hm_next = ipf_hm_maplist;
	hm->hm_pnext = &ipf_hm_maplist;
	if (ipf_hm_maptable[hv] != nullptr)
		ipf_hm_maptable[hv]->hm_phnext = &hm->hm_hnext;
	if (ipf_hm_maplist != nullptr)
		ipf_hm_maplist->hm_pnext = &hm->hm_next;
	ipf_hm_maptable[hv] = hm;
	ipf_hm_maplist = hm;
	return hm;
}

// Clears the caller's pointer first, then drops the reference, unlinking and freeing the entry
// with the last one. A null pointer is accepted, so error paths may call this again without harm.
void
fr_hostmapdel(nat_hostmap_entry **hmp)
{
	nat_hostmap_entry *hm = *hmp;
	*hmp = nullptr;
	if (hm == nullptr)
		return;
	if (atomic_dec_uint_nv((volatile u_int *)&hm->hm_ref) != 0)
		return;
	if (hm->hm_hnext != nullptr)
		hm->hm_hnext->hm_phnext = hm->hm_phnext;
	*hm->hm_phnext = hm->hm_hnext;
	if (hm->hm_next != nullptr)
		hm->hm_next->hm_pnext = hm->hm_pnext;
	*hm->hm_pnext = hm->hm_next;
	kmem_free(hm, sizeof(*hm));
}

namespace {

// Where a TCP or UDP packet's ports lie.
uint16_t *
l4ports(fr_info *fin)
{
	return (uint16_t *)fin->fin_payload;
}

// The map algorithm: 0 with the session's addresses and ports filled in.
int
nat_newmap(fr_info *fin, nat *n, ipnat *np, uint32_t flags, uint16_t sport, uint16_t dport)
{
	const uint32_t src = fin->fin_sum.ps_src[0], dst = fin->fin_sum.ps_dst[0];
	const uint32_t outmsk = ntohl(np->nr_outmsk[0]), outip = ntohl(np->nr_outip[0]);
	const uint32_t inmsk = ntohl(np->nr_inmsk[0]);
	const uint32_t s0 = np->nr_nextip[0];
	const uint16_t p0 = np->nr_pnext;
	nat_hostmap_entry *hm = nullptr;
	uint32_t in = 0;
	uint16_t port = 0;
	uint32_t l = 0;
	nat *natl;
	// Every choice the rule can make, plus the repeats of the first steps:
	// past that, all are taken and the search must end.
	const uint64_t naddr = (outmsk == 0xffffffffu || (np->nr_flags & NR_IPRANGE) != 0) ?
	    ((np->nr_flags & NR_IPRANGE) != 0 ? (uint64_t)(outmsk - outip) + 1 : 1) :
	    (uint64_t)~outmsk + 1;
	// Ports per address: the block size for automatic port maps, the width of the port range, or 1
	// when ports are not chosen.
	const uint64_t nport = (np->nr_flags & NR_AUTOPORTMAP) != 0 ? np->nr_ppip :
	    np->nr_pnext != 0 ? (uint64_t)(np->nr_pmax - np->nr_pmin + 1) : 1;
	// With a mask that leaves 256 addresses and ports 1000 to 1999, that is 256 * 1000 + 2 tries.
	// A mask of 0 leaves 2^32 addresses, which is why the arithmetic is 64-bit.
	const uint64_t bound = naddr * nport + 2;

	do {
		port = 0;
		in = np->nr_nextip[0];
		// The first try prefers the address this pair of hosts already uses under the rule. If
		// that clashes, the second try drops the entry and goes on from nr_nextip. Map entries
		// hold the address in network order, while nat_newrdr stores its own in host order.
		if (l == 0) {
			hm = nat_hostmap(np, src, dst, htonl(in), 0);
			if (hm != nullptr)
				in = ntohl(hm->hm_mapip);
		} else if (l == 1 && hm != nullptr)
			fr_hostmapdel(&hm);
		n->nat_hm = hm;

		// A single address with no port choice offers nothing new on a second try.
		if (outmsk == 0xffffffffu && np->nr_pnext == 0 && l > 0)
			goto bad;

		// Equal-sized networks map one to one: the host bits are kept and the network part is
		// replaced.
		if (np->nr_kind == NR_BIMAP && np->nr_inmsk[0] == np->nr_outmsk[0]) {
			in = (ntohl(src) & ~inmsk) | outip;
		} else if ((np->nr_kind & NR_MAPBLOCK) != 0) {
			if (l >= np->nr_ppip || (l > 0 && (flags & (NAT_TCP | NAT_UDP)) == 0))
				goto bad;
			// Each outside address serves nr_ippip hosts, with nr_ppip ports for each. With 4
			// hosts per address and 1000 ports each, host bits 10 give address 10 / 4 = 2 and
			// block 10 % 4 = 2, so ports 3024 to 4023; source port 5000 tries 3024 first, then
			// 3025.
			const uint32_t b = ntohl(src) & ~inmsk;
			in = ((b / np->nr_ippip) & ~outmsk) + outip;
			if ((flags & (NAT_TCP | NAT_UDP)) != 0 && np->nr_ppip != 0) {
				const uint16_t base = (uint16_t)(ntohs(sport) + l);
				port = htons((uint16_t)(base % np->nr_ppip +
				    np->nr_ppip * (b % np->nr_ippip) + 1024));
			}
		} else if (outip == 0 && outmsk == 0xffffffffu) {
			// The interface's own address is the one choice, so a clash cannot be retried.
			if (l > 0)
				goto bad;
			in = nat_ifaddr(fin->fin_iface);
			if (in == 0)
				goto bad;
		} else if (outip == 0 && outmsk == 0) {
			if (l > 0)
				goto bad;
			in = ntohl(src);
		} else if (outmsk != 0xffffffffu && np->nr_pnext == 0 && (l > 0 || hm == nullptr))
			np->nr_nextip[0]++;

		if ((np->nr_kind & NR_MAPBLOCK) == 0) {
			if ((flags & (NAT_TCP | NAT_UDP)) != 0 && (np->nr_flags & NR_AUTOPORTMAP) != 0) {
				// A whole block of ports has been tried. Give up once the tries exceed nr_space;
				// otherwise, after the first block, move to the next address if there is more than
				// one.
				if (l > 0 && np->nr_ppip != 0 && l % np->nr_ppip == 0) {
					if (l > np->nr_space)
						goto bad;
					if (l > np->nr_ppip && outmsk != 0xffffffffu)
						np->nr_nextip[0]++;
				}
				if (np->nr_ppip != 0)
					port = htons((uint16_t)((ntohs(sport) + l % np->nr_ppip) %
					    np->nr_ppip + np->nr_ppip * (ntohl(src) % np->nr_ippip) + 1024));
			} else if ((flags & (NAT_TCP | NAT_UDP | NAT_ICMPERR)) != 0 && np->nr_pnext != 0) {
				uint16_t p;
				if ((np->nr_flags & NR_SEQUENTIAL) != 0)
					p = np->nr_pnext;
				else {
					const uint16_t range = (uint16_t)(np->nr_pmax - np->nr_pmin + 1);
					p = range == 0 ? np->nr_pmin :
					    (uint16_t)(np->nr_pmin + _arc4random() % range);
				}
				port = htons(p);
				// Held in an int because a 16-bit port would wrap from 65535 to 0 and slip past
				// the comparison with nr_pmax.
				const int next = np->nr_pnext + 1;
				if (next > np->nr_pmax) {
					np->nr_pnext = np->nr_pmin;
					if (outmsk != 0xffffffffu)
						np->nr_nextip[0]++;
				} else
					np->nr_pnext = (uint16_t)next;
			}
		}

		// For a range the mask field holds the last address, and stepping past it returns to the
		// first. For a network, nr_nextip goes back to base + 1 before the final address: with 256
		// addresses, 254 is accepted and 255 resets.
		if ((np->nr_flags & NR_IPRANGE) != 0) {
			if (np->nr_nextip[0] > outmsk)
				np->nr_nextip[0] = outip;
		} else if (outmsk != 0xffffffffu && ((np->nr_nextip[0] + 1) & outmsk) > outip)
			np->nr_nextip[0] = outip + 1;

		if (port == 0 && (flags & (NAT_TCP | NAT_UDP | NAT_ICMPERR | NAT_ICMPQUERY)) != 0)
			port = sport;

		{
			// Dresses the packet up as the reply, coming from dport to the candidate port, and
			// asks whether a session already claims it. fin_data is restored right after the
			// lookup, since the caller still needs the real ports.
			const uint16_t d0 = fin->fin_data[0], d1 = fin->fin_data[1];
			if ((flags & (NAT_TCP | NAT_UDP)) != 0) {
				fin->fin_data[0] = ntohs(dport);
				fin->fin_data[1] = ntohs(port);
			} else
				fin->fin_data[1] = port;
			natl = nat_inlookup(fin, flags & ~(NAT_WILDSPORT | NAT_WILDDPORT | NAT_SEARCH),
			    fin->fin_sum.ps_proto, dst, htonl(in));
			fin->fin_data[0] = d0;
			fin->fin_data[1] = d1;
		}
		// Port and address are both back where the search began, so every combination has been
		// tried.
		if (natl != nullptr && np->nr_pnext == p0 && p0 != 0 && np->nr_nextip[0] == s0 &&
		    s0 != 0)
			goto bad;
		if (natl != nullptr && l + 1 > bound)
			goto bad;
		l++;
	} while (natl != nullptr);

	if (np->nr_space > 0)
		np->nr_space--;
	n->nat_inip[0] = src;
	n->nat_outip[0] = htonl(in);
	n->nat_oip[0] = dst;
	// No entry survived the search, so one is made now with the address finally chosen, for later
	// sessions between these hosts to reuse.
	if (n->nat_hm == nullptr)
		n->nat_hm = nat_hostmap(np, src, dst, n->nat_outip[0], 0);
	if ((flags & (NAT_TCP | NAT_UDP)) != 0) {
		n->nat_inport = sport;
		n->nat_outport = port;
		n->nat_oport = dport;
		l4ports(fin)[0] = port;
	} else if ((flags & NAT_ICMPQUERY) != 0) {
		((uint16_t *)fin->fin_payload)[2] = port;
		n->nat_inport = n->nat_outport = port;
	}
	return 0;
bad:
	// fr_hostmapdel also nulls n->nat_hm, so nat_new's own cleanup does not drop the reference a
	// second time.
	fr_hostmapdel(&n->nat_hm);
	return -1;
}

// The redirect algorithm; *npp may become the rule a sticky client used.
int
nat_newrdr(fr_info *fin, nat *n, ipnat **npp, uint32_t flags, uint16_t sport, uint16_t dport,
    int *move)
{
	ipnat *np = *npp;
	const uint32_t src = fin->fin_sum.ps_src[0], dst = fin->fin_sum.ps_dst[0];
	nat_hostmap_entry *hm = nullptr;
	uint32_t in;
	uint16_t nport;

	*move = 1;
	if ((np->nr_flags & (NR_ROUNDR | NR_SPLIT)) != 0 && (np->nr_flags & NR_STICKY) != 0) {
		// A sticky client returns to the rule it used before. The reference gained here passes to
		// the session, and clearing the move flag keeps the rules in their present order.
		hm = nat_hostmap(nullptr, src, dst, 0, dport);
		if (hm != nullptr) {
			np = *npp = hm->hm_rule;
			n->nat_hm = hm;
			*move = 0;
		}
	}

	// A split rule alternates between two addresses, the second kept in the mask field. The move
	// flag is cleared on the first and left set on the second, so a round-robin rule goes to the
	// back of its chain after both had a turn.
	if ((np->nr_flags & NR_SPLIT) != 0) {
		in = np->nr_nextip[0];
		if (hm != nullptr) {
			in = hm->hm_mapip;
			*move = 0;
		}
		if (hm == nullptr || hm->hm_ref <= 1) {
			if (ntohl(np->nr_inip[0]) == in) {
				np->nr_nextip[0] = ntohl(np->nr_inmsk[0]);
				*move = 0;
			} else
				np->nr_nextip[0] = ntohl(np->nr_inip[0]);
		}
	} else if (np->nr_inip[0] == 0 && np->nr_inmsk[0] == 0xffffffffu) {
		in = nat_ifaddr(fin->fin_iface);
		if (in == 0)
			goto bad;
	} else if (np->nr_inip[0] == 0 && np->nr_inmsk[0] == 0)
		in = ntohl(dst);
	else if (np->nr_kind == NR_BIMAP && np->nr_inmsk[0] == np->nr_outmsk[0])
		in = ntohl(np->nr_inip[0]) | (ntohl(dst) & ~ntohl(np->nr_inmsk[0]));
	else
		in = ntohl(np->nr_inip[0]);

	// nr_pnext is in network order for redirects. A port range keeps its offset: with nr_pmin 5000
	// and a target of 8000, port 5003 goes to 8003. NR_FIXEDDPORT sends the whole range to one
	// port.
	if (np->nr_pnext == 0 || (flags & NAT_NOTRULEPORT) != 0)
		nport = dport;
	else if ((np->nr_flags & NR_FIXEDDPORT) == 0 && np->nr_pmin != np->nr_pmax)
		nport = htons((uint16_t)(ntohs(dport) - np->nr_pmin + ntohs(np->nr_pnext)));
	else
		nport = np->nr_pnext;

	// Without a new address the redirect must at least change the port; otherwise it would do
	// nothing and is refused.
	if (in == 0) {
		if (nport == dport)
			goto bad;
		in = ntohl(dst);
	}

	{
		// Asks whether the inside host's reply, from nport to sport, would already belong to a
		// session. Unlike nat_newmap there is no other candidate to try, so a clash fails.
		const uint16_t d0 = fin->fin_data[0], d1 = fin->fin_data[1];
		if ((flags & (NAT_TCP | NAT_UDP)) != 0) {
			fin->fin_data[0] = ntohs(nport);
			fin->fin_data[1] = ntohs(sport);
		} else
			fin->fin_data[1] = nport;
		nat *natl = nat_outlookup(fin, flags & ~(NAT_WILDSPORT | NAT_WILDDPORT | NAT_SEARCH),
		    fin->fin_sum.ps_proto, htonl(in), src);
		fin->fin_data[0] = d0;
		fin->fin_data[1] = d1;
		if (natl != nullptr)
			goto bad;
	}

	n->nat_inip[0] = htonl(in);
	n->nat_outip[0] = dst;
	n->nat_oip[0] = src;
	if ((np->nr_flags & NR_STICKY) != 0 && n->nat_hm == nullptr)
		n->nat_hm = nat_hostmap(np, src, dst, in, dport);
	if ((flags & (NAT_TCP | NAT_UDP)) != 0) {
		n->nat_inport = nport;
		n->nat_outport = dport;
		n->nat_oport = sport;
		l4ports(fin)[1] = nport;
	} else if ((flags & NAT_ICMPQUERY) != 0) {
		((uint16_t *)fin->fin_payload)[2] = nport;
		n->nat_inport = n->nat_outport = nport;
	}
	return 0;
bad:
	fr_hostmapdel(&n->nat_hm);
	return -1;
}

}  // namespace

// Makes a session for a packet that matched np, or returns an existing one that already covers it.
// Null means the table is full, memory is short or no translation could be found. On success the
// session is linked and holds references on its rule, the packet's filter rule and, if it has one,
// its host map entry.
nat *
nat_new(fr_info *fin, ipnat *np, void **natsave, uint32_t flags, int direction)
{
	if (nat_stats.ns_inuse >= (uint32_t)ipf_nattable_max) {
		nat_stats.ns_memfail++;
		fr_nat_doflush = 1;
		return nullptr;
	}
	nat *n = (nat *)kmem_zalloc(sizeof(*n), KM_NOSLEEP);
	if (n == nullptr) {
		nat_stats.ns_memfail++;
		if (ipf_nattable_max > ipf_nattable_sz) {
			ipf_nattable_max = (int)nat_stats.ns_inuse - 100;
			printf("ipf_nattable_max reduced to %d\n", ipf_nattable_max);
		}
		return nullptr;
	}

	uint16_t sport = 0, dport = 0;
	if ((flags & (NAT_TCP | NAT_UDP)) != 0) {
		sport = htons(fin->fin_data[0]);
		dport = htons(fin->fin_data[1]);
	} else if ((flags & NAT_ICMPQUERY) != 0)
		sport = dport = fin->fin_data[1];
	n->nat_flags = flags;
	n->nat_redir = (int32_t)np->nr_kind;

	const uint32_t src = fin->fin_sum.ps_src[0], dst = fin->fin_sum.ps_dst[0];
	const int p = fin->fin_sum.ps_proto;
	int move = 0;
	nat *natl;
	if (direction == NAT_OUTBOUND) {
		natl = nat_outlookup(fin, flags & np->nr_flags & 3, (u_int)p, src, dst);
		if (natl != nullptr) {
			kmem_free(n, sizeof(*n));
			np->nr_hits++;
			return natl;
		}
		if (nat_newmap(fin, n, np, flags, sport, dport) != 0)
			goto badnat;
	} else {
		natl = nat_inlookup(fin, flags & np->nr_flags & 3, (u_int)p, src, dst);
		if (natl != nullptr) {
			kmem_free(n, sizeof(*n));
			np->nr_hits++;
			return natl;
		}
		if (nat_newrdr(fin, n, &np, flags, sport, dport, &move) != 0)
			goto badnat;
	}

	// Puts the rule behind the others in its bucket, so the next new connection is offered to a
	// different one.
	if (move && (np->nr_flags & NR_ROUNDR) != 0 && np->nr_kind == NR_REDIRECT) {
		nat_delrdr(np);
		nat_addrdr(np);
	}

	{
		uint32_t s1, s2, a1, a2;
		const bool ports = (flags & (NAT_TCP | NAT_UDP)) != 0;
		if (direction == NAT_OUTBOUND) {
			a1 = nat_fold(ntohl(src));
			a2 = nat_fold(ntohl(n->nat_outip[0]));
			s1 = a1 + (ports ? ntohs(sport) : 0);
			s2 = a2 + (ports ? ntohs(n->nat_outport) : 0);
		} else {
			a1 = nat_fold(ntohl(dst));
			a2 = nat_fold(ntohl(n->nat_inip[0]));
			const bool idport = ports || (flags & NAT_ICMPQUERY) != 0;
			s1 = a1 + (idport ? ntohs(dport) : 0);
			s2 = a2 + (idport ? ntohs(n->nat_inport) : 0);
		}
		n->nat_sumd[0] = n->nat_sumd[1] = nat_sumdiff(s1, s2);
		const bool portchanged = direction == NAT_OUTBOUND ? sport != n->nat_outport :
		    dport != n->nat_inport;
		// The IP header's sum covers addresses and not ports, so a changed port needs a separate
		// difference made from the addresses alone. With equal ports the port terms cancel and one
		// value serves both.
		if ((flags & (NAT_TCP | NAT_UDP | NAT_ICMPERR)) != 0 && portchanged)
			n->nat_ipsumd = nat_sumdiff(a1, a2);
		else {
			n->nat_ipsumd = n->nat_sumd[0];
			if ((flags & (NAT_TCP | NAT_UDP | NAT_ICMPERR)) == 0)
				n->nat_sumd[0] = n->nat_sumd[1] = 0;
		}
	}

	for (int i = 0; i < 2; i++) {
		struct ifnet *ifp = np->nr_ifps[i];
		if (ifp != nullptr && ifp != FR_NOIF)
			strlcpy(n->nat_ifnames[i], ifp->if_xname, sizeof(n->nat_ifnames[i]));
		n->nat_ifps[i] = ifp;
	}
	n->nat_dir = direction;
	n->nat_ownerp = natsave;
	n->nat_nrule = np;
	n->nat_p = (uint8_t)p;
	n->nat_mssclamp = np->nr_mssclamp;
	// Bytes 4 to 7 of a TCP header are its sequence number.
	if (p == IPPROTO_TCP && (flags & NAT_TCP) != 0)
		n->nat_seqnext[0] = be32dec(fin->fin_payload + 4);

	if (np->nr_apr != nullptr && (flags & NAT_SLAVE) == 0 && appr_new(fin, n) == -1) {
		fr_nat_doflush = 1;
		goto badnat;
	}
	if (nat_insert(n, fin->fin_reverse) == -1) {
		fr_nat_doflush = 1;
		// The badnat path frees only the host map reference and the session, so the proxy's state
		// has to go first.
		aps_free((ap_session *)n->nat_aps);
		n->nat_aps = nullptr;
		goto badnat;
	}

	if (nat_logging != 0)
		nat_log(n, np->nr_kind);
	// Counted only once the session is linked, so the failure paths have nothing to undo. While
	// nr_use is nonzero, nat_clearlist leaves the rule's memory alone.
	atomic_inc_uint((volatile u_int *)&np->nr_use);
	if (fin->fin_rule != nullptr) {
		frentry *fr = fin->fin_rule;
		mutex_enter(&fr->fe_lock);
		fr->fe_refcnt++;
		mutex_exit(&fr->fe_lock);
		n->nat_fr = fr;
	}
	if ((flags & (NAT_WILDSPORT | NAT_WILDDPORT)) != 0)
		nat_stats.ns_wilds++;
	fin->fin_sum.ps_flags |= FIF_NEWNAT;
	fin->fin_natnew = n;
	np->nr_hits++;
	return n;

badnat:
	nat_stats.ns_badnat++;
	fr_hostmapdel(&n->nat_hm);
	kmem_free(n, sizeof(*n));
	return nullptr;
}

namespace {

void
nat_hv_of(const nat *n, uint32_t *hv0, uint32_t *hv1)
{
	// A session with a wildcard port is hashed with all ports as 0, so it can be found before the
	// real ports are known. Once they are, nat_tabmove has to rehash it.
	const bool wild = (n->nat_flags & (NAT_WILDSPORT | NAT_WILDDPORT)) != 0;
	const uint32_t inport = wild ? 0 : n->nat_inport, outport = wild ? 0 : n->nat_outport;
	const uint32_t oport = wild ? 0 : n->nat_oport;
	*hv0 = nat_hash(n->nat_oip[0], nat_hash(n->nat_inip[0], inport, 0xffffffffu) + oport,
	    (uint32_t)nat_tabsz);
	*hv1 = nat_hash(n->nat_oip[0], nat_hash(n->nat_outip[0], outport, 0xffffffffu) + oport,
	    (uint32_t)nat_tabsz);
}

// Links the session at the head of both chains; nat_hv must already hold its buckets.
void
link_buckets(nat *n)
{
	for (int i = 0; i < 2; i++) {
		nat **head = &nat_table[i][n->nat_hv[i]];
		n->nat_hnext[i] = *head;
		n->nat_phnext[i] = head;
		if (*head != nullptr)
			(*head)->nat_phnext[i] = &n->nat_hnext[i];
		*head = n;
		nat_bucketlen[i][n->nat_hv[i]]++;
	}
}

}  // namespace

// Takes the session off both chains using the stored nat_hv, which must not change while it is
// linked. A side that is not linked is skipped, so a repeated call is harmless.
void
nat_unlink_buckets(nat *n)
{
	for (int i = 0; i < 2; i++) {
		if (n->nat_phnext[i] == nullptr)
			continue;
		nat_bucketlen[i][n->nat_hv[i]]--;
		if (n->nat_hnext[i] != nullptr)
			n->nat_hnext[i]->nat_phnext[i] = n->nat_phnext[i];
		*n->nat_phnext[i] = n->nat_hnext[i];
		n->nat_phnext[i] = nullptr;
		n->nat_hnext[i] = nullptr;
	}
}

// Links a filled-in session into the tables, the instance list and a timeout queue. Returns -1
// when either chain has reached fr_nat_maxbucket.
int
nat_insert(nat *n, int rev)
{
	uint32_t hv0, hv1;
	nat_hv_of(n, &hv0, &hv1);
	// Tested before anything is changed or initialized, so after a failure the caller can simply
	// free the session.
	if (nat_bucketlen[0][hv0] >= (uint32_t)fr_nat_maxbucket ||
	    nat_bucketlen[1][hv1] >= (uint32_t)fr_nat_maxbucket)
		return -1;
	n->nat_hv[0] = hv0;
	n->nat_hv[1] = hv1;
	if (n->nat_handle == 0)
		n->nat_handle = nat_newhandle();
	mutex_init(&n->nat_lock, MUTEX_DEFAULT, IPL_NET);
	n->nat_rev = rev;
	n->nat_ref = 1;
	n->nat_ifnames[0][15] = '\0';
	n->nat_ifps[0] = fr_resolvenic(n->nat_ifnames[0]);
	n->nat_ifnames[1][15] = '\0';
	if (n->nat_ifnames[1][0] == '\0') {
		memcpy(n->nat_ifnames[1], n->nat_ifnames[0], 16);
		n->nat_ifps[1] = n->nat_ifps[0];
	} else
		n->nat_ifps[1] = fr_resolvenic(n->nat_ifnames[1]);

	n->nat_next = nat_instances;
	n->nat_pnext = &nat_instances;
	if (nat_instances != nullptr)
		nat_instances->nat_pnext = &n->nat_next;
	nat_instances = n;
	link_buckets(n);
	nat_stats.ns_added++;
	nat_stats.ns_inuse++;
	fr_setnatqueue(n, rev);
	return 0;
}

void
nat_tabmove(nat *n)
{
	if ((n->nat_flags & NAT_CLONE) != 0)
		return;
	// Unlinking has to come first: it finds the old chains' counters through nat_hv, which the
	// next line overwrites.
	nat_unlink_buckets(n);
	nat_hv_of(n, &n->nat_hv[0], &n->nat_hv[1]);
	link_buckets(n);
}
