// The state table: creating entries for keep-state matches and proxy data
// channels, the seeded double hash over their addresses and ports, the
// lookup of each packet (with the wildcard passes that let templates learn
// their peer), and the per-packet state check; ICMP errors are matched to
// the conversation they quote.

#include "dist/ipf/netinet/ip_state.h"
#include "dist/ipf/netinet/ip_frag.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/mbuf.h"
#include "sys/intr.h"
#include "sys/arc4random.h"
#include "sys/endian.h"
#include "net/if.h"
#include "netinet/in.h"
#include "netinet6/in6.h"
#include "lib/libkern/libkern.h"

// Keeps one entry per conversation and decides from it whether a packet belongs to something
// already admitted. fr_addstate builds an entry and fr_stinsert links it into the global list, a
// hash bucket and a timeout queue; fr_checkstate has fr_stlookup find the entry, lets
// fr_updatestate count the packet and returns the entry's rule and action. fr_matchsrcdst does the
// comparing and also completes wildcard entries or clones them. ipf_state guards the table,
// se_lock an entry's counters and queue, and ipf_stinsert the linking. fr_stateinit must come
// first, and a successful lookup returns with ipf_state still held.
extern int fr_udptimeout, fr_udpacktimeout, fr_icmptimeout, fr_icmpacktimeout, fr_iptimeout;

krwlock_t ipf_state;
kmutex_t ipf_stinsert;
ipstate *ips_list;
ipstate **ips_table;
uint32_t *ips_seed;
uint32_t *ips_bucketlen;
int ips_num;
ips_stat ips_stats;
fr_timeoutq ips_tqtqb[12], ips_udptq, ips_udpacktq, ips_icmptq, ips_icmpacktq, ips_iptq,
    ips_deletetq;
fr_timeoutq *ips_utqe;
int fr_state_doflush, fr_state_init;
uint32_t ips_last_force_flush;
int icmpreplytype4[19], icmpreplytype6[202];

namespace {

uint32_t ips_nexthandle;

constexpr uint8_t TH_FIN = 0x01, TH_SYN = 0x02, TH_RST = 0x04, TH_ACK = 0x10;

// Reads two bytes in the packet's own order. Ports and ICMP identifiers are stored and summed in
// that form, so they compare directly without swapping.
inline uint16_t
raw16(const uint8_t *p)
{
	uint16_t v;
	memcpy(&v, p, 2);
	return v;
}

inline uint32_t
sum_words(const uint32_t *a, int from, int to)
{
	uint32_t h = 0;
	for (int i = from; i < to; i++)
		h += a[i];
	return h;
}

inline bool
is_v6_mcast(const uint32_t *a)
{
	return ((const uint8_t *)a)[0] == 0xff;
}

// The ports of a TCP or UDP packet as stored in it.
inline uint16_t
nport(uint16_t host)
{
	return htons(host);
}

// Tells whether an interface name leaves the interface open: empty, "-" or starting with "*".
bool
ifname_wild(const char *name)
{
	return name[0] == '\0' || strcmp(name, "-") == 0 || name[0] == '*';
}

// The base of both hashes: the addresses and the protocol.
uint32_t
lookup_hash(const fr_info *fin)
{
	const fr_pktsum *ps = &fin->fin_sum;
	// Addition makes the sum the same for both directions: swapping source and destination lands
	// in the same bucket, so one entry serves the packets and their replies.
	uint32_t h = ps->ps_src[0] + ps->ps_dst[0] + ps->ps_proto;
	if ((ps->ps_version & 0xf) == 6) {
		h += sum_words(ps->ps_src, 1, 4);
		// Taking away the first word cancels what was added above, so a multicast destination has
		// no part in the sum. fr_addstate does the same for the entry.
		if (ps->ps_proto == IPPROTO_ICMPV6 && is_v6_mcast(ps->ps_dst))
			h -= ps->ps_dst[0];
		else
			h += sum_words(ps->ps_dst, 1, 4);
	} else if ((ps->ps_flags & (FIF_MULTICAST | FIF_BROADCAST | FIF_MBCAST)) != 0) {
		if (fin->fin_dir == 0)
			h -= ps->ps_src[0];
		else
			h -= ps->ps_dst[0];
	}
	return h;
}

// The entry that matched holds the table lock; fill the caller's queue.
void
propose(fr_info *fin, ipstate *is, fr_timeoutq *ifq, fr_timeoutq **ifqp)
{
	// A timeout queue set by the rule takes precedence over the protocol's default for that
	// direction.
	if ((is->se_tqe.qe_flags & TQE_RULEBASED) != 0 && is->se_ruleq[fin->fin_reverse != 0] != nullptr)
		ifq = is->se_ruleq[fin->fin_reverse != 0];
	if (ifq != nullptr && ifqp != nullptr)
		*ifqp = ifq;
}

}  // namespace

// Scrambles the sum with a random seed picked by the sum itself, so bucket positions cannot be
// worked out from addresses alone. With 7 buckets and h = 17, slot 17 % 7 = 3 is read; if it holds
// 10, the bucket is 27 % 7 = 6. The seeds must not change while entries are linked.
uint32_t
fr_state_bucket(uint32_t h)
{
	const uint32_t sz = (uint32_t)fr_statesize;
	return (h + ips_seed[h % sz]) % sz;
}

uint32_t
fr_state_newhandle(void)
{
	// Zero is skipped on wrap-around because fr_stinsert takes a zero handle to mean none has been
	// given.
	if (++ips_nexthandle == 0)
		ips_nexthandle = 1;
	return ips_nexthandle;
}

int
fr_stateinit(void)
{
	const size_t sz = (size_t)fr_statesize;
	ips_table = (ipstate **)kmem_zalloc(sz * sizeof(*ips_table), KM_SLEEP);
	if (ips_table == nullptr)
		return -1;
	ips_seed = (uint32_t *)kmem_alloc(sz * sizeof(*ips_seed), KM_SLEEP);
	if (ips_seed == nullptr)
		return -2;
	for (size_t i = 0; i < sz; i++)
		ips_seed[i] = _arc4random();
	// Each table maps a query type to the type of its reply, with -1 for types that have none: an
	// IPv4 echo request, 8, is answered by 0, and an IPv6 one, 128, by 129.
	for (int &t : icmpreplytype4)
		t = -1;
	icmpreplytype4[8] = 0;
	icmpreplytype4[13] = 14;
	icmpreplytype4[15] = 16;
	icmpreplytype4[17] = 18;
	for (int &t : icmpreplytype6)
		t = -1;
	icmpreplytype6[128] = 129;
	icmpreplytype6[130] = 131;
	icmpreplytype6[133] = 134;
	icmpreplytype6[135] = 136;
	icmpreplytype6[139] = 140;
	ips_bucketlen = (uint32_t *)kmem_zalloc(sz * sizeof(*ips_bucketlen), KM_SLEEP);
	if (ips_bucketlen == nullptr)
		return -1;
	// Unless configured, a chain may hold twice as many entries as the table size has bits: a size
	// of 5737 needs 13 bits, giving 26.
	if (fr_state_maxbucket == 0) {
		int bits = 0;
		for (uint32_t v = (uint32_t)fr_statesize; v != 0; v >>= 1)
			bits++;
		fr_state_maxbucket = 2 * bits;
	}
	memset(&ips_stats, 0, sizeof(ips_stats));
	fr_sttab_init(ips_tqtqb);
	fr_timeoutq *rest[6] = {&ips_udptq, &ips_udpacktq, &ips_icmptq, &ips_icmpacktq, &ips_iptq,
	    &ips_deletetq};
	const int ttl[6] = {fr_udptimeout, fr_udpacktimeout, fr_icmptimeout, fr_icmpacktimeout,
	    fr_iptimeout, 1};
	// Joins the remaining queues to the last TCP one, so that they follow it in a single chain.
	ips_tqtqb[11].tq_next = rest[0];
	for (int i = 0; i < 6; i++) {
		fr_inittimeoutqueue(rest[i], (uint32_t)ttl[i]);
		rest[i]->tq_ref = 1;
		rest[i]->tq_next = i < 5 ? rest[i + 1] : nullptr;
	}
	ips_utqe = nullptr;
	ips_list = nullptr;
	ips_num = 0;
	rw_init(&ipf_state);
	mutex_init(&ipf_stinsert, MUTEX_DEFAULT, IPL_NET);
	fr_state_init = 1;
	ips_last_force_flush = fr_ticks;
	return 0;
}

// Puts the entry on the queue for its protocol and direction, or on the rule's own queue if there
// is one. An entry not yet on any queue is appended; otherwise it is moved.
void
fr_setstatequeue(ipstate *is, int rev)
{
	const int side = rev != 0;
	fr_timeoutq *nifq = nullptr;
	if ((is->se_tqe.qe_flags & TQE_RULEBASED) != 0)
		nifq = is->se_ruleq[side];
	if (nifq == nullptr) {
		switch (is->se_proto) {
		case IPPROTO_TCP: {
			const int st = is->se_tqe.qe_state[side];
			// A TCP state outside 0 to 11 falls back to queue 0 rather than indexing past the
			// array.
			nifq = &ips_tqtqb[st >= 0 && st < 12 ? st : 0];
			break;
		}
		case IPPROTO_UDP:
			nifq = side ? &ips_udpacktq : &ips_udptq;
			break;
		case IPPROTO_ICMP:
		case IPPROTO_ICMPV6:
			nifq = side ? &ips_icmpacktq : &ips_icmptq;
			break;
		default:
			nifq = &ips_iptq;
			break;
		}
	}
	if (is->se_tqe.qe_queue != nullptr)
		fr_movequeue(&is->se_tqe, is->se_tqe.qe_queue, nifq);
	else
		fr_queueappend(&is->se_tqe, nifq, is);
}

// Links a filled-in entry and returns with its se_lock held, so the caller can finish the timeout
// setup before anyone else changes the entry; the caller must release that lock. se_bucket has to
// be set beforehand.
void
fr_stinsert(ipstate *is, int rev)
{
	mutex_init(&is->se_lock, MUTEX_DEFAULT, IPL_NET);
	frentry *fr = is->se_rule;
	if (fr != nullptr) {
		mutex_enter(&fr->fe_lock);
		// The entry keeps a pointer to its rule, so it counts as a user of it; fe_statecnt is what
		// fr_addstate compares with the rule's own limit.
		fr->fe_refcnt++;
		fr->fe_statecnt++;
		mutex_exit(&fr->fe_lock);
	}
	for (int i = 0; i < 4; i++) {
		is->se_ifnames[i][15] = '\0';
		if (is->se_ifp[i] == nullptr)
			is->se_ifp[i] = fr_resolvenic(is->se_ifnames[i]);
	}
	is->se_bucket %= (uint32_t)fr_statesize;
	if (is->se_handle == 0)
		is->se_handle = fr_state_newhandle();
	mutex_enter(&is->se_lock);
	mutex_enter(&ipf_stinsert);
	is->se_next = ips_list;
	if (ips_list != nullptr)
		ips_list->se_pnext = &is->se_next;
	// se_pnext and se_phnext hold the address of whichever pointer leads to this entry, so it can
	// be unlinked without walking the list and without treating the head specially.
	is->se_pnext = &ips_list;
	ips_list = is;
	const uint32_t b = is->se_bucket;
	if (ips_table[b] == nullptr)
		ips_stats.sts_inuse++;
	else
		ips_table[b]->se_phnext = &is->se_hnext;
	is->se_hnext = ips_table[b];
	is->se_phnext = &ips_table[b];
	ips_table[b] = is;
	ips_bucketlen[b]++;
	ips_num++;
	mutex_exit(&ipf_stinsert);
	fr_setstatequeue(is, rev);
}

// Moves an entry to the bucket for a new sum, needed once a wildcard has been filled in. h is the
// plain sum, before fr_state_bucket. The caller must hold ipf_state as writer, since readers may
// be walking either chain; the global list is not touched.
void
fr_ipsmove(ipstate *is, uint32_t h)
{
	uint32_t b = is->se_bucket;
	*is->se_phnext = is->se_hnext;
	if (is->se_hnext != nullptr)
		is->se_hnext->se_phnext = is->se_phnext;
	// Tested after unlinking, when an empty head shows that this was the bucket's last entry.
	if (ips_table[b] == nullptr)
		ips_stats.sts_inuse--;
	ips_bucketlen[b]--;
	b = fr_state_bucket(h);
	if (ips_table[b] == nullptr)
		ips_stats.sts_inuse++;
	else
		ips_table[b]->se_phnext = &is->se_hnext;
	is->se_hnext = ips_table[b];
	is->se_phnext = &ips_table[b];
	ips_table[b] = is;
	ips_bucketlen[b]++;
	is->se_bucket = b;
}

// Creates an entry from the packet in fin and returns it, or null if refused. Unlike fr_stlookup
// it returns with no lock held. The entry is first built on the stack, so refusals before the
// allocation have nothing to free.
void *
fr_addstate(fr_info *fin, void **ownerp, uint32_t flags)
{
	if (fr_state_lock != 0) {
		fin->fin_errno = EAGAIN;
		return nullptr;
	}
	const uint32_t pf = fin->fin_sum.ps_flags;
	// FIF_STATE marks a packet that already has an entry; it is set at the end of this function,
	// so the same record cannot create two.
	if ((pf & (FIF_SHORT | FIF_STATE | FIF_BAD | FIF_FRAGBODY)) != 0)
		return nullptr;
	if ((pf & FIF_OOW) != 0 && (fin->fin_tcpflags & TH_SYN) == 0)
		return nullptr;
	if (ips_table == nullptr)
		return nullptr;
	frentry *fr = fin->fin_rule;
	uint32_t pass;
	if (fr != nullptr) {
		// A rule without its own limit is held to the global one, and hitting that also asks for a
		// flush; a rule with its own limit is held only to that.
		if (fr->fe_statemax == 0 && ips_num >= fr_statemax) {
			ips_stats.sts_max++;
			fr_state_doflush = 1;
			return nullptr;
		}
		if (fr->fe_statemax > 0 && fr->fe_statecnt >= fr->fe_statemax) {
			ips_stats.sts_maxref++;
			return nullptr;
		}
		pass = fr->fe_flags;
	} else
		pass = fr_flags;

	ipstate ips;
	ipstate *is = &ips;
	memset(is, 0, sizeof(*is));
	const fr_pktsum *ps = &fin->fin_sum;
	const int v = ps->ps_version & 0xf;
	is->se_proto = ps->ps_proto;
	is->se_tqe.qe_die = fr_ticks + 1;
	memcpy(is->se_src, ps->ps_src, 16);
	memcpy(is->se_dst, ps->ps_dst, 16);
	uint32_t h = ps->ps_src[0] + ps->ps_dst[0] + ps->ps_proto;
	if (v == 6) {
		// The peer that will answer a multicast query is not known yet, so the destination is left
		// out of the sum and marked as a wildcard for fr_matchsrcdst to fill in.
		if (ps->ps_proto == IPPROTO_ICMPV6 && is_v6_mcast(ps->ps_dst)) {
			h -= ps->ps_dst[0];
			flags |= SE_WILD_DADDR;
		} else
			h += sum_words(ps->ps_dst, 1, 4);
		h += sum_words(ps->ps_src, 1, 4);
	} else if ((pf & (FIF_MULTICAST | FIF_BROADCAST | FIF_MBCAST)) != 0) {
		// IPv4 multicast and broadcast leave out one address by direction. SE_CLONE is set too,
		// but fr_matchsrcdst honours it only while a port is still a wildcard.
		if (fin->fin_dir == 0) {
			flags |= SE_WILD_DADDR | SE_CLONE;
			h -= ps->ps_dst[0];
		} else {
			flags |= SE_WILD_SADDR | SE_CLONE;
			h -= ps->ps_src[0];
		}
	}

	const uint8_t *l4 = fin->fin_payload;
	uint32_t synfirst = 0;
	uint32_t *counter = nullptr;	// counted once the entry is made
	switch (ps->ps_proto) {
	case IPPROTO_ICMP: {
		if (fin->fin_paylen < 8)
			return nullptr;
		const int type = l4[0];
		// Only queries create state. Replies and errors have to match an entry that already
		// exists.
		if (type != 8 && type != 13 && type != 15 && type != 17)
			return nullptr;
		is->se_icmptype = (uint8_t)type;
		is->se_icmpid = raw16(l4 + 4);
		if (type == 8)
			h += is->se_icmpid;
		counter = &ips_stats.sts_icmp;
		break;
	}
	case IPPROTO_ICMPV6: {
		if (fin->fin_paylen < 8)
			return nullptr;
		const int type = l4[0];
		if (type == 128) {
			is->se_icmpid = raw16(l4 + 4);
			h += is->se_icmpid;
		} else if (type != 130 && type != 133 && type != 135 && type != 139)
			return nullptr;
		is->se_icmptype = (uint8_t)type;
		counter = &ips_stats.sts_icmp;
		break;
	}
	case IPPROTO_TCP: {
		const uint8_t tf = fin->fin_tcpflags;
		// A reset ends a connection, so it never starts an entry.
		if ((tf & TH_RST) != 0)
			return nullptr;
		is->se_sport = nport(fin->fin_data[0]);
		is->se_dport = nport(fin->fin_data[1]);
		// With a port still open, neither port enters the sum. The entry then sits in the bucket
		// of addresses and protocol alone, where the first wildcard pass of lookup_ports searches.
		if ((flags & (SE_WILD_SPORT | SE_WILD_DPORT)) == 0)
			h += is->se_sport + is->se_dport;
		uint32_t win = be16dec(l4 + 14);
		// A window of 0 is stored as 1, so the recorded maximum is never zero.
		is->se_tcpwin[0].tw_maxwin = win != 0 ? win : 1;
		is->se_tcpwin[1].tw_maxwin = 1;
		const int hlen = (l4[12] >> 4) * 4;
		if ((pf & FIF_NOCOUNT) == 0) {
			// The sequence number after this segment, where SYN and FIN each count as one: a bare
			// SYN at 1000 ends at 1001, and 100 data bytes at 1001 end at 1101.
			const uint32_t end = be32dec(l4 + 4) + ((tf & TH_SYN) != 0) + ((tf & TH_FIN) != 0) +
			    (uint32_t)(fin->fin_paylen - hlen);
			is->se_tcpwin[0].tw_end = is->se_tcpwin[0].tw_maxend = end;
		}
		if ((tf & (TH_SYN | TH_RST | 0x08 | 0x20)) == TH_SYN && hlen > 20 &&
		    fr_tcpoptions(fin, l4, &is->se_tcpwin[0]) == -1)
			fin->fin_sum.ps_flags |= FIF_BAD;
		if ((tf & (TH_SYN | TH_ACK)) == TH_SYN)
			synfirst = SE_SYNFIRST;
		else {
			// Without a bare SYN the connection is picked up midway. The peer's position is taken
			// from the acknowledgement and its window is estimated as four times the sender's: 500
			// gives 2000.
			is->se_tcpwin[1].tw_end = is->se_tcpwin[1].tw_maxend = be32dec(l4 + 8);
			is->se_tcpwin[1].tw_maxwin = 4 * is->se_tcpwin[0].tw_maxwin;
		}
		counter = &ips_stats.sts_tcp;
		break;
	}
	case IPPROTO_UDP:
		is->se_sport = nport(fin->fin_data[0]);
		is->se_dport = nport(fin->fin_data[1]);
		if ((flags & (SE_WILD_SPORT | SE_WILD_DPORT)) == 0)
			h += is->se_sport + is->se_dport;
		counter = &ips_stats.sts_udp;
		break;
	case IPF_PROTO_GRE:
		if (fin->fin_paylen >= 4) {
			is->se_un.gre.flags = raw16(l4);
			is->se_un.gre.ptype = raw16(l4 + 2);
			// The call numbers are kept only if the key bit is set and the two bits above it are
			// clear.
			if ((l4[0] & 0xe0) == 0x20) {
				is->se_un.gre.call[0] = fin->fin_data[0];
				is->se_un.gre.call[1] = fin->fin_data[1];
			}
		}
		break;
	default:
		break;
	}
	is->se_flags = (flags & 0x0fffff00) | synfirst;
	is->se_bucket = fr_state_bucket(h);
	is->se_action = pass;
	if (fr != nullptr)
		is->se_tag = fr->fe_logtag;
	is->se_version = (uint8_t)v;
	is->se_options[0] = ps->ps_optmask;
	is->se_optmask[0] = is->se_optmask[1] = 0xffffffff;
	if (v == 6) {
		is->se_options[0] &= ~8u;
		is->se_optmask[0] = is->se_optmask[1] = 0xfffffff7;
	}
	is->se_secclass = ps->ps_secmask;
	is->se_secmask = 0xffff;
	is->se_authority = ps->ps_auth;
	is->se_authmask = 0xffff;

	// A conversation already in the table gets no second entry.
	for (ipstate *e = ips_table[is->se_bucket]; e != nullptr; e = e->se_hnext) {
		// Compares 38 bytes at offset 264 of both records, so this test depends on the layout of
		// ipstate: moving, adding or resizing members before or inside that span changes which
		// entries count as equal.
		if (memcmp((const uint8_t *)e + 264, (const uint8_t *)is + 264, 38) != 0)
			continue;
		// Ports and addresses are scored apart, 2 for the same direction and 1 for mirrored, and
		// the entry is a duplicate only if the scores agree. An entry 1025 to 53 and a packet 53
		// to 1025 with swapped addresses score 1 and 1; swapped ports with unswapped addresses
		// score 1 and 2 and count as another conversation.
		int pscore = 0, ascore = 0;
		const bool icmp = is->se_proto == IPPROTO_ICMP || is->se_proto == IPPROTO_ICMPV6;
		if (is->se_proto == IPPROTO_TCP || is->se_proto == IPPROTO_UDP) {
			if (e->se_sport == is->se_sport && e->se_dport == is->se_dport)
				pscore = 2;
			else if (e->se_sport == is->se_dport && e->se_dport == is->se_sport)
				pscore = 1;
		} else if (icmp && memcmp(e->se_un.raw, is->se_un.raw, 6) == 0)
			pscore = 2;
		const size_t alen = v == 4 ? 4 : 16;
		if (memcmp(e->se_src, is->se_src, alen) == 0 && memcmp(e->se_dst, is->se_dst, alen) == 0)
			ascore = 2;
		else if (memcmp(e->se_src, is->se_dst, alen) == 0 &&
		    memcmp(e->se_dst, is->se_src, alen) == 0)
			ascore = icmp ? 2 : 1;
		if (pscore != 0 && pscore == ascore)
			return nullptr;
	}
	// Bounds the chain that each lookup in this bucket has to walk.
	if (ips_bucketlen[is->se_bucket] >= (uint32_t)fr_state_maxbucket) {
		ips_stats.sts_bucketfull++;
		return nullptr;
	}
	is = (ipstate *)kmem_alloc(sizeof(*is), KM_NOSLEEP);
	if (is == nullptr) {
		ips_stats.sts_nomem++;
		return nullptr;
	}
	memcpy(is, &ips, sizeof(*is));
	if (counter != nullptr)
		(*counter)++;

	const int d = fin->fin_dir != 0;
	if (fr != nullptr) {
		memcpy(is->se_group, fr->fe_group, 16);
		for (int side = 0; side < 2; side++)
			if (fr->fe_age[side] != 0) {
				is->se_ruleq[side] = fr_addtimeoutqueue(&ips_utqe, fr->fe_age[side]);
				is->se_tqe.qe_flags |= TQE_RULEBASED;
			}
		is->se_rule = fr;
		// Interfaces are indexed by direction * 2 + side, side 0 being the entry's own direction.
		// This packet fills d * 2 and the rule the other three: for an outbound packet slot 2 is
		// its own, and slots 3, 0 and 1 take the rule's 1, 2 and 3.
		if (fin->fin_iface == nullptr || strcmp(fr->fe_ifnames[d * 2], "-") == 0) {
			is->se_ifp[d * 2] = fr->fe_ifaces[0];
			memcpy(is->se_ifnames[d * 2], fr->fe_ifnames[0], 16);
		} else {
			is->se_ifp[d * 2] = fin->fin_iface;
			strlcpy(is->se_ifnames[d * 2], fin->fin_iface->if_xname, 16);
		}
		const int other[3][2] = {{d * 2 + 1, 1}, {(1 - d) * 2, 2}, {(1 - d) * 2 + 1, 3}};
		for (const auto &o : other) {
			is->se_ifp[o[0]] = fr->fe_ifaces[o[1]];
			memcpy(is->se_ifnames[o[0]], fr->fe_ifnames[o[1]], 16);
		}
	} else if (fin->fin_iface != nullptr) {
		is->se_ifp[d * 2] = fin->fin_iface;
		strlcpy(is->se_ifnames[d * 2], fin->fin_iface->if_xname, 16);
	}
	is->se_ref = 1;
	if ((pf & FIF_NOCOUNT) == 0) {
		// Packet and byte counters are indexed by side * 2 + direction, the reverse of the
		// interface slots. On side 0 that is just d.
		is->se_pkts[d] = 1;
		is->se_bytes[d] = (uint64_t)fin->fin_pktlen;
		is->se_pktflags[d][0] = pf & 0xc703;
	}
	if ((pass & FRF_SEQSTRICT) != 0)
		is->se_flags |= SE_STRICT;
	if ((pass & FRF_SEQLOOSE) != 0)
		is->se_flags |= SE_LOOSE;
	is->se_ownerp = ownerp;
	if ((is->se_flags & SE_WILDMASK) != 0)
		ips_stats.sts_wild++;
	is->se_rulenum = fin->fin_rulenum;
	// The first packet is the only one to be logged, so the stored action loses its log bits for
	// those that follow.
	if ((pass & FRF_LOGFIRST) != 0)
		is->se_action &= ~(FRF_LOGFIRST | FRF_LOG);
	if (is->se_proto == IPPROTO_TCP && (pass & FRF_NEWISN) != 0 && fin->fin_dir != 0) {
		fin->fin_reverse = 0;
		fr_checknewisn(fin, is);
		fr_fixoutisn(fin, is);
	}

	fin->fin_reverse = 0;
	rw_enter(&ipf_state, RW_READER);
	// Returns with se_lock held, which covers the TCP timeout setup up to the mutex_exit below.
	fr_stinsert(is, 0);
	if (is->se_proto == IPPROTO_TCP)
		(void)fr_tcp_age(&is->se_tqe, fin, ips_tqtqb, is->se_flags);
	mutex_exit(&is->se_lock);
	if (ipstate_logging != 0)
		ipstate_log(is, STLOG_NEW);
	rw_exit(&ipf_state);

	fin->fin_reverse = memcmp(is->se_dst, ps->ps_dst, 16) != 0;
	fin->fin_sum.ps_flags |= FIF_STATE;
	if ((fin->fin_sum.ps_flags & FIF_FRAG) != 0)
		(void)fr_newfrag(fin, is->se_action ^ FRF_KEEPSTATE);
	return is;
}

// Decides whether a packet belongs to the entry and in which direction, which it leaves in
// fin_reverse. It may also change the table: wildcard addresses and ports are filled in, and a
// template with SE_CLONE yields a new entry, which is returned instead of is. The caller must hold
// ipf_state. hdr is null for protocols without ports.
ipstate *
fr_matchsrcdst(fr_info *fin, ipstate *is, const uint32_t *src, const uint32_t *dst,
    const uint8_t *hdr, uint32_t cmask)
{
	// Entries waiting on the delete queue no longer match.
	if (is->se_tqe.qe_queue == &ips_deletetq)
		return nullptr;
	const int rev = fin->fin_reverse;
	const fr_pktsum *ps = &fin->fin_sum;
	const bool v6 = is->se_version == 6;
	const size_t alen = v6 ? 16 : 4;
	uint16_t sp = 0, dp = 0;
	if (hdr != nullptr) {
		sp = raw16(hdr);
		dp = raw16(hdr + 2);
	}
	int side = 0;
	if (memcmp(dst, is->se_dst, alen) != 0)
		side = 1;
	else if (hdr != nullptr &&
	    (((is->se_flags & SE_WILD_SPORT) == 0 && sp != is->se_sport) ||
	    ((is->se_flags & SE_WILD_DPORT) == 0 && dp != is->se_dport)))
		side = 1;
	const int dir = fin->fin_dir != 0;
	const int idx = dir * 2 + side;
	if (is->se_ifp[idx] != fin->fin_iface) {
		// A different interface is accepted only if the slot has none yet and its name is open.
		if (is->se_ifp[idx] != nullptr)
			return nullptr;
		if (!ifname_wild(is->se_ifnames[idx]))
			return nullptr;
	}
	uint32_t fl = is->se_flags;
	// Without a header there are no ports to learn, so the port wildcards and cloning are switched
	// off in this local copy of the flags.
	if (hdr == nullptr)
		fl &= ~(SE_WILD_SPORT | SE_WILD_DPORT | SE_NEWRULE | SE_CLONE | SE_CLONED);
	if (side == 0) {
		if ((fl & SE_WILD_DADDR) == 0 && memcmp(dst, is->se_dst, alen) != 0)
			return nullptr;
		if ((fl & SE_WILD_SADDR) == 0 && memcmp(src, is->se_src, alen) != 0)
			return nullptr;
		if (hdr != nullptr && (((fl & SE_WILD_SPORT) == 0 && sp != is->se_sport) ||
		    ((fl & SE_WILD_DPORT) == 0 && dp != is->se_dport)))
			return nullptr;
	} else {
		// In the reply direction the packet's source is held against the entry's destination and
		// the reverse, ports included.
		if ((fl & SE_WILD_DADDR) == 0 && memcmp(src, is->se_dst, alen) != 0)
			return nullptr;
		if ((fl & SE_WILD_SADDR) == 0 && memcmp(dst, is->se_src, alen) != 0)
			return nullptr;
		if (hdr != nullptr && (((fl & SE_WILD_SPORT) == 0 && dp != is->se_sport) ||
		    ((fl & SE_WILD_DPORT) == 0 && sp != is->se_dport)))
			return nullptr;
	}
	if ((fl & (SE_WILD_SADDR | SE_WILD_DADDR)) != 0) {
		if ((fl & SE_WILD_SADDR) != 0) {
			const uint32_t *a = side == 0 ? src : dst;
			// An IPv6 multicast address is not learned, since it names a group and not the peer;
			// the wildcard stays for a later packet.
			if (!v6 || !is_v6_mcast(a)) {
				memcpy(is->se_src, a, alen);
				is->se_flags &= ~SE_WILD_SADDR;
			}
		} else {
			const uint32_t *a = side == 0 ? dst : src;
			if (!v6 || !is_v6_mcast(a)) {
				memcpy(is->se_dst, a, alen);
				is->se_flags &= ~SE_WILD_DADDR;
			}
		}
		// sts_wild lets lookups skip the wildcard passes when it is 0, so it goes down only once
		// the entry has no wildcard left.
		if ((is->se_flags & SE_WILDMASK) == 0 && ips_stats.sts_wild > 0)
			ips_stats.sts_wild--;
	}
	const uint32_t f = ps->ps_flags & cmask;
	// Holds later packets to the flags of the first one seen in this direction and side; zero
	// means none has been recorded yet.
	if (is->se_pktflags[dir][side] != 0 && ((is->se_pktflags[dir][side] ^ f) & cmask) != 0)
		return nullptr;
	if ((is->se_optmask[side] & ps->ps_optmask) != is->se_options[side])
		return nullptr;
	if ((is->se_secmask & ps->ps_secmask) != is->se_secclass)
		return nullptr;
	if ((is->se_authmask & ps->ps_auth) != is->se_authority)
		return nullptr;
	// A probe stops here, before any cloning or port learning, so ippr_rpcb_getnat can ask whether
	// a port is open without using up its template.
	if ((ps->ps_flags & FIF_NOCOUNT) != 0) {
		fin->fin_reverse = side;
		return is;
	}
	if (hdr != nullptr && (fl & (SE_WILD_SPORT | SE_WILD_DPORT)) != 0) {
		const bool was_cloned = (is->se_flags & SE_CLONED) != 0;
		if ((fl & SE_CLONE) != 0) {
			if (ips_num == fr_statemax) {
				ips_stats.sts_max++;
				fr_state_doflush = 1;
				return nullptr;
			}
			ipstate *c = (ipstate *)kmem_alloc(sizeof(*c), KM_NOSLEEP);
			if (c == nullptr)
				return nullptr;
			// The clone begins as a copy of the template, then gets a fresh lock, queue entry and
			// links of its own. Its handle is zeroed so that fr_stinsert assigns a new one, and
			// the owner pointer is cleared because it belongs to the template.
			memcpy(c, is, sizeof(*c));
			memset(c->se_lock_slot, 0, sizeof(c->se_lock_slot));
			memset(&c->se_tqe, 0, sizeof(c->se_tqe));
			c->se_tqe.qe_flags = is->se_tqe.qe_flags;
			c->se_tqe.qe_die = fr_ticks + 172800;
			c->se_handle = 0;
			c->se_ownerp = nullptr;
			c->se_next = c->se_hnext = nullptr;
			const uint32_t seq = hdr != nullptr && is->se_proto == IPPROTO_TCP ? be32dec(hdr + 4) : 0;
			uint32_t win = is->se_proto == IPPROTO_TCP ? be16dec(hdr + 14) : 0;
			if (win == 0)
				win = 1;
			uint32_t end = seq;
			if (is->se_proto == IPPROTO_TCP) {
				const uint8_t tf = hdr[13];
				end += ((tf & TH_SYN) != 0) + ((tf & TH_FIN) != 0) +
				    (uint32_t)(fin->fin_paylen - (hdr[12] >> 4) * 4);
				const int r = rev == 1;
				c->se_tcpwin[r].tw_end = c->se_tcpwin[r].tw_maxend = end;
				c->se_tcpwin[r].tw_maxwin = win;
				c->se_tcpwin[1 - r].tw_end = 0;
				c->se_tcpwin[1 - r].tw_maxwin = 1;
			}
			// The clone shares the template's rule queues: each holds one
			// more reference, given back when the clone goes.
			for (fr_timeoutq *q : c->se_ruleq)
				if (q != nullptr) {
					mutex_enter(&q->tq_lock);
					q->tq_ref++;
					mutex_exit(&q->tq_lock);
				}
			// Without SE_CLONE the new entry cannot multiply in turn; the template keeps the flag
			// and stays available for the next client port.
			c->se_flags = (c->se_flags & ~SE_CLONE) | SE_CLONED;
			c->se_ref = 0;
			// The clone goes into the template's bucket at first; lookup_ports moves it once its
			// ports are known.
			fr_stinsert(c, rev);
			c->se_ref = 1;
			if (c->se_proto == IPPROTO_TCP)
				(void)fr_tcp_age(&c->se_tqe, fin, ips_tqtqb, c->se_flags);
			mutex_exit(&c->se_lock);
			is = c;
		} else if (ips_stats.sts_wild > 0)
			ips_stats.sts_wild--;
		if ((fl & SE_WILD_SPORT) != 0) {
			is->se_sport = side == 0 ? sp : dp;
			if (is->se_proto == IPPROTO_TCP) {
				// The position of the side whose port was open comes from this packet: its
				// sequence number at byte 4 if that side sent it, or the acknowledgement at byte 8
				// if the other side did.
				is->se_tcpwin[0].tw_end = be32dec(hdr + (side == 0 ? 4 : 8));
				is->se_tcpwin[0].tw_maxend = is->se_tcpwin[0].tw_end + 1;
			}
		} else {
			is->se_dport = side == 0 ? dp : sp;
			if (is->se_proto == IPPROTO_TCP) {
				is->se_tcpwin[1].tw_end = be32dec(hdr + (side == 0 ? 8 : 4));
				is->se_tcpwin[1].tw_maxend = is->se_tcpwin[1].tw_end + 1;
			}
		}
		is->se_flags &= ~(SE_WILD_SPORT | SE_WILD_DPORT);
		if (was_cloned && ipstate_logging != 0)
			ipstate_log(is, STLOG_CLONE);
	}
	if (is->se_pktflags[dir][side] == 0) {
		is->se_pktflags[dir][side] = f;
		is->se_options[side] = ps->ps_optmask;
		if (v6) {
			is->se_options[side] &= ~8u;
			is->se_optmask[side] &= ~8u;
		}
	}
	// The first packet to use an open slot ties it to its interface. A name of "-" is left out, so
	// that slot goes on accepting different interfaces.
	if (is->se_ifp[idx] == nullptr &&
	    (is->se_ifnames[idx][0] == '\0' || is->se_ifnames[idx][0] == '*') &&
	    fin->fin_iface != nullptr) {
		is->se_ifp[idx] = fin->fin_iface;
		strlcpy(is->se_ifnames[idx], fin->fin_iface->if_xname, 16);
	}
	fin->fin_reverse = side;
	return is;
}

namespace {

// One walk of a bucket for the TCP, UDP and other-protocol lookups.
ipstate *
walk_bucket(fr_info *fin, uint32_t h, const uint8_t *hdr, uint32_t *oow)
{
	const fr_pktsum *ps = &fin->fin_sum;
	const int v = ps->ps_version & 0xf;
	for (ipstate *is = ips_table[fr_state_bucket(h)]; is != nullptr; is = is->se_hnext) {
		if (is->se_proto != ps->ps_proto || is->se_version != v)
			continue;
		// Cleared before each candidate, so that the verdict on one entry does not carry over to
		// the next; the mark is gathered in *oow instead.
		fin->fin_sum.ps_flags &= ~FIF_OOW;
		ipstate *m = fr_matchsrcdst(fin, is, ps->ps_src, ps->ps_dst, hdr, 0xcf03);
		if (m == nullptr)
			continue;
		if (ps->ps_proto != IPPROTO_TCP)
			return m;
		mutex_enter(&m->se_lock);
		// For TCP matching addresses and ports are not enough: the segment must also pass the
		// state check, made under the entry's lock because it works on the shared windows. If it
		// fails, the walk goes on.
		const int ok = fr_tcpstate(fin, hdr, m);
		mutex_exit(&m->se_lock);
		if (ok)
			return m;
		*oow |= fin->fin_sum.ps_flags & FIF_OOW;
	}
	return nullptr;
}

// Tries up to three buckets: first the sum with both ports under the reader lock, then the two in
// which wildcard entries are filed. A match returns with ipf_state held, a miss with it released.
ipstate *
lookup_ports(fr_info *fin, const uint8_t *hdr, uint32_t h)
{
	const fr_pktsum *ps = &fin->fin_sum;
	const uint16_t sp = hdr != nullptr ? raw16(hdr) : 0, dp = hdr != nullptr ? raw16(hdr + 2) : 0;
	const uint32_t full = h + sp + dp;
	uint32_t oow = 0;
	rw_enter(&ipf_state, RW_READER);
	ipstate *is = walk_bucket(fin, full, hdr, &oow);
	if (is != nullptr)
		return is;
	rw_exit(&ipf_state);
	for (int pass = 1; pass <= 2 && hdr != nullptr && ips_stats.sts_wild != 0; pass++) {
		// The first wildcard pass looks for entries with an open port, filed without ports. The
		// second uses the protocol, one address and the ports, the sum fr_addstate leaves for IPv4
		// multicast and broadcast.
		const uint32_t hv = pass == 1 ? h :
		    (uint32_t)ps->ps_proto + (fin->fin_dir == 0 ? ps->ps_src[0] : ps->ps_dst[0]) + sp + dp;
		// Taken as writer because a match may fill in the entry and move it to another bucket.
		rw_enter(&ipf_state, RW_WRITER);
		is = walk_bucket(fin, hv, hdr, &oow);
		if (is != nullptr) {
			// A completed entry goes to its full bucket, so the next packet finds it in the first
			// pass under the reader lock. If one of these flags is left it stays put, and the
			// writer lock is kept for the caller to release.
			if ((is->se_flags & 0x2f00) == 0) {
				fr_ipsmove(is, full);
				rw_downgrade(&ipf_state);
			}
			fin->fin_sum.ps_flags |= oow;
			return is;
		}
		rw_exit(&ipf_state);
	}
	fin->fin_sum.ps_flags |= oow;
	return nullptr;
}

ipstate *
walk_icmp(fr_info *fin, uint32_t h, bool v6)
{
	const fr_pktsum *ps = &fin->fin_sum;
	for (ipstate *is = ips_table[fr_state_bucket(h)]; is != nullptr; is = is->se_hnext) {
		if (is->se_proto != ps->ps_proto || is->se_version != (v6 ? 6 : 4))
			continue;
		if (!v6 && is->se_icmpid != raw16(fin->fin_payload + 4))
			continue;
		ipstate *m = fr_matchsrcdst(fin, is, ps->ps_src, ps->ps_dst, nullptr, 0xcf03);
		// Addresses alone do not pair ICMP messages, so the type and the stored query must agree
		// as well, in the direction fr_matchsrcdst has just set.
		if (m != nullptr && fr_matchicmpqueryreply(fin->fin_sum.ps_version & 0xf, &m->se_un.icmp, fin->fin_payload, fin->fin_reverse))
			return m;
	}
	return nullptr;
}

}  // namespace

// Finds the entry for a packet. If the result is not null, ipf_state is held and the caller must
// release it; if it is null, the lock is not held. A proposed timeout queue may be stored through
// ifqp, which can be null.
ipstate *
fr_stlookup(fr_info *fin, void *hdrp, fr_timeoutq **ifqp)
{
	if (ips_table == nullptr)
		return nullptr;
	const uint8_t *hdr = (const uint8_t *)hdrp;
	fr_pktsum *ps = &fin->fin_sum;
	uint32_t h = lookup_hash(fin);
	ipstate *is = nullptr;
	switch (ps->ps_proto) {
	case IPPROTO_ICMPV6: {
		if (fin->fin_paylen < 8)
			return nullptr;
		const int type = fin->fin_payload[0];
		if (type == 128 || type == 129)
			h += raw16(fin->fin_payload + 4);
		rw_enter(&ipf_state, RW_READER);
		is = walk_icmp(fin, h, true);
		if (is == nullptr) {
			rw_exit(&ipf_state);
			// The answer to a multicast query comes from an address the entry does not know.
			// Taking the source words out of the sum leaves the querier's address and the
			// protocol, which is how fr_addstate filed the query.
			if ((ps->ps_version & 0xf) == 6 && ips_stats.sts_wild != 0 && !is_v6_mcast(ps->ps_src)) {
				const uint32_t sw = sum_words(ps->ps_src, 0, 4);
				rw_enter(&ipf_state, RW_WRITER);
				is = walk_icmp(fin, h - sw, true);
				if (is != nullptr) {
					if ((is->se_flags & SE_WILD_DADDR) == 0) {
						// Once the peer is filled in, the entry moves to the bucket of both
						// addresses, where the exchange is found from then on.
						fr_ipsmove(is, h);
						rw_downgrade(&ipf_state);
					}
				} else
					rw_exit(&ipf_state);
			}
			// No query matched, so the message may be an ICMPv6 error; that function follows the
			// same lock convention.
			if (is == nullptr)
				return fr_checkicmp6matchingstate(fin);
		}
		propose(fin, is, fin->fin_reverse ? &ips_icmpacktq : &ips_icmptq, ifqp);
		return is;
	}
	case IPPROTO_ICMP:
		if (fin->fin_paylen < 8)
			return nullptr;
		h += raw16(fin->fin_payload + 4);
		rw_enter(&ipf_state, RW_READER);
		is = walk_icmp(fin, h, false);
		if (is == nullptr) {
			rw_exit(&ipf_state);
			return nullptr;
		}
		propose(fin, is, fin->fin_reverse ? &ips_icmpacktq : &ips_icmptq, ifqp);
		return is;
	case IPPROTO_TCP:
	case IPPROTO_UDP:
		if (hdr == nullptr)
			return nullptr;
		is = lookup_ports(fin, hdr, h);
		break;
	default: {
		uint32_t oow = 0;
		rw_enter(&ipf_state, RW_READER);
		is = walk_bucket(fin, h, nullptr, &oow);
		if (is == nullptr)
			rw_exit(&ipf_state);
		break;
	}
	}
	if (is != nullptr)
		propose(fin, is, nullptr, ifqp);
	return is;
}

// Counts an accepted packet and renews its timeout. The caller must hold ipf_state so that the
// entry stays in place. With a null ifq and no queue from the rule, the entry stays on its present
// queue.
void
fr_updatestate(fr_info *fin, ipstate *is, fr_timeoutq *ifq)
{
	const int side = fin->fin_reverse != 0;
	const int i = side * 2 + (fin->fin_dir != 0);
	mutex_enter(&is->se_lock);
	if ((is->se_tqe.qe_flags & TQE_RULEBASED) != 0 && is->se_ruleq[side] != nullptr)
		ifq = is->se_ruleq[side];
	if (ifq != nullptr && is->se_tqe.qe_queue != nullptr)
		fr_movequeue(&is->se_tqe, is->se_tqe.qe_queue, ifq);
	is->se_pkts[i]++;
	fin->fin_pktnum = (uint32_t)is->se_pkts[i] + (uint32_t)is->se_icmperrs[i];
	is->se_bytes[i] += (uint64_t)fin->fin_pktlen;
	mutex_exit(&is->se_lock);
	ips_stats.sts_hits++;
	fin->fin_rule = is->se_rule;
	// Later fragments carry no ports, so a fragment record is made from the first to let them
	// follow it.
	if ((fin->fin_sum.ps_flags & FIF_FRAG) != 0 && (is->se_action & FRF_CMDMASK) == FRF_PASS)
		(void)fr_newfrag(fin, is->se_action ^ FRF_KEEPSTATE);
}

// Looks a packet up and reports its action through passp. A null return is not always a miss: an
// entry made without a rule also returns null, but then *passp has been written and FIF_STATE is
// set.
frentry *
fr_checkstate(fr_info *fin, uint32_t *passp)
{
	fr_pktsum *ps = &fin->fin_sum;
	if (fr_state_lock != 0 || ips_list == nullptr ||
	    (ps->ps_flags & (FIF_SHORT | FIF_STATE | FIF_BAD | FIF_FRAGBODY)) != 0)
		return nullptr;
	const uint8_t *hdr = (ps->ps_flags & FIF_TCPUDP) != 0 || ps->ps_proto == IPPROTO_ICMP ||
	    ps->ps_proto == IPPROTO_ICMPV6 ? fin->fin_payload : nullptr;
	fr_timeoutq *ifq = nullptr;
	ipstate *is = fr_stlookup(fin, (void *)hdr, &ifq);
	switch (ps->ps_proto) {
	case IPPROTO_TCP:
		if (is != nullptr && (is->se_action & FRF_NEWISN) != 0) {
			if (fin->fin_dir == 0)
				fr_fixinisn(fin, is);
			else
				fr_fixoutisn(fin, is);
		}
		break;
	case IPPROTO_ICMPV6:
		break;
	case IPPROTO_ICMP:
		if (is == nullptr)
			is = fr_checkicmpmatchingstate(fin);
		break;
	default:
		// Replaces whatever the lookup proposed, but fr_updatestate still prefers the rule's own
		// queue.
		if (is != nullptr)
			ifq = fin->fin_reverse ? &ips_udpacktq : &ips_udptq;
		break;
	}
	if (is == nullptr) {
		ips_stats.sts_miss++;
		return nullptr;
	}
	frentry *fr = is->se_rule;
	if (fr != nullptr) {
		if (fin->fin_dir == 0 && fr->fe_nattag[0] != 0) {
			// A tag mismatch counts as no match. It is tested before fr_updatestate, so the packet
			// neither renews nor counts towards the entry.
			if (fin->fin_nattag == nullptr ||
			    !fr_matchtag((const uint32_t *)fin->fin_nattag, fr->fe_nattag)) {
				rw_exit(&ipf_state);
				return nullptr;
			}
		}
		memcpy(fin->fin_groupname, fr->fe_group, 16);
		fin->fin_icmpcode = fr->fe_icmpcode;
	}
	fin->fin_rulenum = is->se_rulenum;
	// The action is copied while the lock is held, because the entry may go away after the
	// release.
	uint32_t pass = is->se_action;
	fr_updatestate(fin, is, ifq);
	rw_exit(&ipf_state);
	ps->ps_flags |= FIF_STATE;
	if ((pass & FRF_LOGFIRST) != 0)
		pass &= ~(FRF_LOGFIRST | FRF_LOG);
	*passp = pass;
	return fr;
}

namespace {

// The record of the packet an ICMP error quotes, decoded as a packet
// travelling the other way.
bool
quoted_info(const fr_info *fin, fr_info *ofin, uint8_t *oip, int hlen, int version)
{
	// Starting from a copy keeps the decoding of the quoted header out of the real packet's
	// record.
	memcpy(ofin, fin, sizeof(*ofin));
	memset(ofin->fin_sum.ps_src, 0, 16);
	memset(ofin->fin_sum.ps_dst, 0, 16);
	ofin->fin_sum.ps_flags = FIF_NOCKSUM;
	ofin->fin_sum.ps_version = (uint8_t)version;
	ofin->fin_mbuf = nullptr;
	ofin->fin_mbufp = nullptr;
	ofin->fin_natnew = nullptr;
	const int r = fr_makefrip(hlen, oip, ofin);
	ofin->fin_iface = fin->fin_iface;
	// An error travels against the packet it quotes, so one that comes in quotes a packet that
	// went out.
	ofin->fin_dir = 1 - (fin->fin_dir != 0);
	// Errors quote only the beginning of a packet, so being cut short is normal here and must not
	// rule it out.
	ofin->fin_sum.ps_flags &= ~(FIF_BAD | FIF_SHORT);
	return r == 0;
}

}  // namespace

// Finds the conversation an ICMP error is about by looking up the packet quoted inside it. On
// success it returns with ipf_state held, like fr_stlookup.
ipstate *
fr_checkicmpmatchingstate(fr_info *fin)
{
	const fr_pktsum *ps = &fin->fin_sum;
	if ((ps->ps_version & 0xf) != 4 || fin->fin_iphlen != 20 || fin->fin_pktlen < 48 ||
	    (ps->ps_flags & FIF_ICMPERR) == 0)
		return nullptr;
	uint8_t *oip = fin->fin_payload + 8;
	const int L = fin->fin_paylen - 8;
	if (L <= 0 || (fin->fin_mbuf != nullptr &&
	    (oip - (uint8_t *)fin->fin_iphdr) + L > fin->fin_mbuf->m_len - fin->fin_ipoffset))
		return nullptr;
	const int q = (oip[0] & 0xf) * 4;
	// With a plain 20-byte quoted header at least 56 bytes are needed: 20 outer, 8 ICMP, 20 quoted
	// and the first 8 of its payload.
	if (fin->fin_pktlen <= 35 + q || L < q || q < 20)
		return nullptr;
	fr_info ofin;
	uint16_t savelen, saveoff;
	memcpy(&savelen, oip + 2, 2);
	memcpy(&saveoff, oip + 6, 2);
	const uint16_t hoff = ntohs(saveoff), hlen = (uint16_t)L;
	// The decoder is given the offset in host order and the length of what is really present. Both
	// fields are put back straight afterwards, even on failure, so the packet itself goes on
	// unchanged.
	memcpy(oip + 6, &hoff, 2);
	memcpy(oip + 2, &hlen, 2);
	const bool ok = quoted_info(fin, &ofin, oip, q, 4);
	memcpy(oip + 2, &savelen, 2);
	memcpy(oip + 6, &saveoff, 2);
	if (!ok)
		return nullptr;
	const uint32_t *src = ofin.fin_sum.ps_src, *dst = ofin.fin_sum.ps_dst;
	const int op = oip[9];
	const uint8_t *ol4 = oip + q;
	ipstate *found = nullptr;
	int i = 0;
	if (op == IPPROTO_ICMP) {
		if ((ofin.fin_sum.ps_flags & FIF_ICMPERR) != 0 || L < q + 8)
			return nullptr;
		const uint32_t h = src[0] + dst[0] + IPPROTO_ICMP + raw16(ol4 + 4);
		rw_enter(&ipf_state, RW_READER);
		for (ipstate *is = ips_table[fr_state_bucket(h)]; is != nullptr; is = is->se_hnext) {
			if (is->se_proto != IPPROTO_ICMP || is->se_version != 4 ||
			    (is->se_action & FRF_NOERRMATCH) != 0)
				continue;
			if (fr_matchsrcdst(&ofin, is, src, dst, nullptr, 3) == nullptr)
				continue;
			// Set if the quoted packet was a reply within the conversation; the error then runs in
			// the entry's own direction, hence the 1 - backward.
			const int backward = is->se_src[0] != src[0];
			fin->fin_reverse = 1 - backward;
			i = (1 - backward) * 2 + (fin->fin_dir != 0);
			const int j = backward * 2 + ofin.fin_dir;
			// Each packet seen earns at most one error in return. An outbound request counts in
			// slot 1 and the error coming in for it in slot 2, so after three requests and three
			// errors a fourth error is refused.
			if (is->se_pkts[j] > is->se_icmperrs[i]) {
				found = is;
				break;
			}
		}
	} else if (op == IPPROTO_TCP || op == IPPROTO_UDP) {
		if (L < q + 4)
			return nullptr;
		const uint32_t h = src[0] + dst[0] + (uint32_t)op + raw16(ol4 + 2) + raw16(ol4);
		rw_enter(&ipf_state, RW_READER);
		for (ipstate *is = ips_table[fr_state_bucket(h)]; is != nullptr; is = is->se_hnext) {
			if (is->se_proto != op || is->se_version != 4)
				continue;
			if (fr_matchsrcdst(&ofin, is, src, dst, ol4, 3) == nullptr)
				continue;
			const int backward = is->se_src[0] != src[0];
			fin->fin_reverse = 1 - backward;
			i = (1 - backward) * 2 + (fin->fin_dir != 0);
			const int j = backward * 2 + ofin.fin_dir;
			if ((is->se_action & FRF_NOERRMATCH) == 0 && is->se_pkts[j] > is->se_icmperrs[i])
				found = is;
			// Unlike the ICMP case, the first entry that matches settles it, accepted or not.
			break;
		}
	} else
		return nullptr;
	if (found == nullptr) {
		rw_exit(&ipf_state);
		return nullptr;
	}
	ips_stats.sts_hits++;
	found->se_icmperrs[i]++;
	return found;
}

ipstate *
fr_checkicmp6matchingstate(fr_info *fin)
{
	const fr_pktsum *ps = &fin->fin_sum;
	if ((ps->ps_version & 0xf) != 6 || fin->fin_pktlen < 48 || (ps->ps_flags & FIF_ICMPERR) == 0 ||
	    fin->fin_paylen < 8 + 40)
		return nullptr;
	uint8_t *oip = fin->fin_payload + 8;
	if (fin->fin_mbuf != nullptr && (oip - (uint8_t *)fin->fin_iphdr) + fin->fin_paylen - 8 >
	    fin->fin_mbuf->m_len - fin->fin_ipoffset)
		return nullptr;
	fr_info ofin;
	uint16_t saveplen;
	memcpy(&saveplen, oip + 4, 2);
	const uint16_t plen = (uint16_t)(fin->fin_paylen - 8);
	// Only the payload length needs replacing for IPv6. It too is restored right after decoding.
	memcpy(oip + 4, &plen, 2);
	const bool ok = quoted_info(fin, &ofin, oip, 40, 6);
	memcpy(oip + 4, &saveplen, 2);
	if (!ok)
		return nullptr;
	const uint32_t *src = ofin.fin_sum.ps_src, *dst = ofin.fin_sum.ps_dst;
	const int nh = oip[6];
	const uint8_t *ol4 = oip + 40;
	const int avail = fin->fin_paylen - 8 - 40;
	ipstate *found = nullptr;
	if (nh == IPPROTO_ICMPV6) {
		// Types below 128 are errors, and an error about an error matches nothing.
		if (avail < 8 || ol4[0] < 128)
			return nullptr;
		const int qtype = ol4[0];
		const uint16_t id = raw16(ol4 + 4);
		// The bucket an echo's entry was made in: every address word and
		// the identifier.
		const uint32_t h = sum_words(src, 0, 4) + sum_words(dst, 0, 4) + IPPROTO_ICMPV6 + id;
		rw_enter(&ipf_state, RW_READER);
		for (ipstate *is = ips_table[fr_state_bucket(h)]; is != nullptr; is = is->se_hnext) {
			if (is->se_proto != IPPROTO_ICMPV6 || (is->se_action & FRF_NOERRMATCH) != 0 ||
			    is->se_icmpid != id)
				continue;
			if (fr_matchsrcdst(&ofin, is, src, dst, nullptr, 3) == nullptr)
				continue;
			// The quoted message must be the query that made the entry, not a reply to it.
			if (is->se_icmptype == qtype) {
				found = is;
				break;
			}
		}
	} else {
		const bool ports = nh == IPPROTO_TCP || nh == IPPROTO_UDP;
		if (ports && avail < 4)
			return nullptr;
		uint32_t h = sum_words(src, 0, 4) + sum_words(dst, 0, 4) + (uint32_t)nh;
		// Same sum as fr_addstate makes for an entry with known ports, so the error reaches the
		// right bucket.
		if (ports)
			h += raw16(ol4) + raw16(ol4 + 2);
		rw_enter(&ipf_state, RW_READER);
		for (ipstate *is = ips_table[fr_state_bucket(h)]; is != nullptr; is = is->se_hnext) {
			if (is->se_proto != nh || is->se_version != 6 || (is->se_action & FRF_NOERRMATCH) != 0)
				continue;
			if (fr_matchsrcdst(&ofin, is, src, dst, ports ? ol4 : nullptr, 3) != nullptr) {
				found = is;
				break;
			}
		}
	}
	if (found == nullptr) {
		rw_exit(&ipf_state);
		return nullptr;
	}
	ips_stats.sts_hits++;
	const int r = memcmp(found->se_dst, src, 16) != 0;
	fin->fin_reverse = 1 - r;
	found->se_icmperrs[r * 2 + (fin->fin_dir != 0)]++;
	return found;
}
