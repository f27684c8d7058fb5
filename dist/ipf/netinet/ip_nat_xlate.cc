// NAT on the packet path: finding a packet's session (or making one from
// the first rule that fits), rewriting addresses, ports and identifiers
// with incremental checksum changes, the segment-size clamp, refreshing a
// session's timeout, and translating the packet an ICMP error quotes.

#include "dist/ipf/netinet/ip_nat_impl.h"
#include "dist/ipf/netinet/ip_state.h"
#include "dist/ipf/netinet/ip_proxy.h"
#include "dist/ipf/netinet/ip_fil_ctl.h"
#include "dist/ipf/netinet/ip_frag.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/kmem.h"
#include "sys/atomic.h"
#include "sys/endian.h"
#include "net/if.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "lib/libkern/libkern.h"

namespace {

constexpr uint8_t TH_FIN = 0x01, TH_SYN = 0x02, TH_RST = 0x04, TH_ACK = 0x10;

inline bool
iface_ok(struct ifnet *nifp, struct ifnet *ifp)
{
	return nifp == nullptr || ifp == nullptr || nifp == ifp;
}

inline bool
icmp_query(int type)
{
	switch (type) {
	case 0: case 8: case 13: case 14: case 15: case 16: case 17: case 18:
		return true;
	default:
		return false;
	}
}

// Packet class: what kind of session a packet may have.
uint32_t
nat_class(const fr_info *fin)
{
	const uint32_t fl = fin->fin_sum.ps_flags;
	if ((fl & FIF_SHORT) != 0 || fin->fin_fragoff != 0)
		return 0;
	switch (fin->fin_sum.ps_proto) {
	case IPPROTO_TCP:
		return NAT_TCP;
	case IPPROTO_UDP:
		return NAT_UDP;
	case IPPROTO_ICMP:
		return icmp_query(fin->fin_payload[0]) ? (uint32_t)NAT_ICMPQUERY : 0u;
	default:
		return 0;
	}
}

inline bool
whole_l4(const fr_info *fin)
{
	return (fin->fin_sum.ps_flags & FIF_SHORT) == 0 && fin->fin_fragoff == 0;
}

// The transport header a proxy may look at, or null.
inline const void *
l4hdr(const fr_info *fin)
{
	return whole_l4(fin) && (fin->fin_sum.ps_flags & FIF_TCPUDP) != 0 ? fin->fin_payload :
	    nullptr;
}

}  // namespace

void
fix_outcksum(fr_info *fin, uint16_t *sp, uint32_t n)
{
	if (n == 0)
		return;
	if ((n & 0x80000000u) != 0) {
		uint32_t x = (n & 0xffff) + (uint32_t)fin->fin_paylen;
		x = (x & 0xffff) + (x >> 16);
		*sp = (uint16_t)x;
		return;
	}
	uint32_t sum = (~ntohs(*sp)) & 0xffff;
	sum += n;
	sum = nat_fold(sum);
	sum = nat_fold(sum);
	*sp = htons((uint16_t)~sum);
}

void
fix_incksum(fr_info *fin, uint16_t *sp, uint32_t n)
{
	if (n == 0)
		return;
	if ((n & 0x80000000u) != 0) {
		fix_outcksum(fin, sp, n);
		return;
	}
	uint32_t sum = (~ntohs(*sp)) & 0xffff;
	sum += (~n) & 0xffff;
	sum = nat_fold(sum);
	sum = nat_fold(sum);
	*sp = htons((uint16_t)~sum);
}

void
fix_datacksum(uint16_t *sp, uint32_t n)
{
	if (n == 0)
		return;
	uint32_t sum = (~ntohs(*sp)) & 0xffff;
	sum += n;
	sum = nat_fold(sum);
	sum = nat_fold(sum);
	*sp = htons((uint16_t)~sum);
}

int
nat_wildok(const nat *n, uint16_t sport, uint16_t dport, uint32_t flags, int dir)
{
	const bool ws = (flags & NAT_WILDSPORT) != 0, wd = (flags & NAT_WILDDPORT) != 0;
	switch (dir * 2 + n->nat_dir) {
	case 0:
		return (sport == n->nat_oport || ws) && (dport == n->nat_outport || wd);
	case 1:
		return (sport == n->nat_oport || wd) && (dport == n->nat_outport || ws);
	case 2:
		return (sport == n->nat_outport || wd) && (dport == n->nat_oport || ws);
	case 3:
		return (sport == n->nat_inport || ws) && (dport == n->nat_oport || wd);
	default:
		return 0;
	}
}

nat *
fr_natclone(fr_info *fin, nat *tmpl)
{
	nat *clone = (nat *)kmem_alloc(sizeof(*clone), KM_NOSLEEP);
	if (clone == nullptr)
		return nullptr;
	memcpy(clone, tmpl, sizeof(*clone));
	memset(clone->nat_lock_slot, 0, sizeof(clone->nat_lock_slot));
	memset(&clone->nat_lock, 0, sizeof(clone->nat_lock));
	clone->nat_next = nullptr;
	clone->nat_pnext = nullptr;
	for (int i = 0; i < 2; i++) {
		clone->nat_hnext[i] = nullptr;
		clone->nat_phnext[i] = nullptr;
	}
	clone->nat_aps = nullptr;
	clone->nat_ownerp = nullptr;
	clone->nat_fragent = nullptr;
	clone->nat_handle = 0;
	memset(&clone->nat_tqe, 0, sizeof(clone->nat_tqe));
	clone->nat_flags = (clone->nat_flags & ~(uint32_t)NAT_CLONE) | NAT_CLONED;
	if (clone->nat_hm != nullptr)
		atomic_inc_uint((volatile u_int *)&clone->nat_hm->hm_ref);
	if (nat_insert(clone, fin->fin_reverse) == -1) {
		fr_hostmapdel(&clone->nat_hm);
		kmem_free(clone, sizeof(*clone));
		return nullptr;
	}
	ipnat *np = clone->nat_nrule;
	if (np != nullptr) {
		if (nat_logging != 0)
			nat_log(clone, np->nr_kind);
		atomic_inc_uint((volatile u_int *)&np->nr_use);
	}
	if (clone->nat_fr != nullptr) {
		mutex_enter(&clone->nat_fr->fe_lock);
		clone->nat_fr->fe_refcnt++;
		mutex_exit(&clone->nat_fr->fe_lock);
	}
	if (nat_logging != 0)
		nat_log(clone, NATLOG_CLONE);
	return clone;
}

namespace {

// The wildcard pass of a lookup: with ipf_nat held for reading, retaken
// for writing while a session with a port still open is claimed (or
// copied, for a template) and rehashed; held for reading again after.
nat *
nat_wildsearch(fr_info *fin, u_int p, uint32_t src, uint32_t dst, uint16_t sport,
    uint16_t dport, int dir)
{
	struct ifnet *ifp = fin->fin_iface;
	const int t = dir == 1 ? 0 : 1;
	const uint32_t hv = dir == 1 ?
	    nat_hash(dst, nat_hash(src, 0, 0xffffffffu), (uint32_t)nat_tabsz) :
	    nat_hash(src, nat_hash(dst, 0, 0xffffffffu), (uint32_t)nat_tabsz);
	rw_exit(&ipf_nat);
	rw_enter(&ipf_nat, RW_WRITER);
	nat *found = nullptr;
	for (nat *n = nat_table[t][hv]; n != nullptr; n = n->nat_hnext[t]) {
		struct ifnet *nifp = n->nat_ifps[dir == 1 ? 1 : 0];
		if (!(nifp == nullptr || ifp == nullptr || nifp == ifp))
			continue;
		if (n->nat_p != p)
			continue;
		if (dir == 1 ? (n->nat_inip[0] != src || n->nat_oip[0] != dst) :
		    (n->nat_oip[0] != src || n->nat_outip[0] != dst))
			continue;
		if ((n->nat_flags & (NAT_TCP | NAT_UDP | NAT_WILDSPORT | NAT_WILDDPORT)) == 0)
			continue;
		if ((n->nat_flags & (NAT_WILDSPORT | NAT_WILDDPORT)) == 0)
			continue;
		if (!nat_wildok(n, sport, dport, n->nat_flags, dir))
			continue;
		found = n;
		break;
	}
	if (found != nullptr && (fin->fin_sum.ps_flags & FIF_NOCOUNT) == 0) {
		if ((found->nat_flags & NAT_CLONE) != 0)
			found = fr_natclone(fin, found);
		else {
			mutex_enter(&ipf_nat_new);
			nat_stats.ns_wilds--;
			mutex_exit(&ipf_nat_new);
		}
		if (found != nullptr) {
			if (dir == 1) {
				found->nat_inport = sport;
				found->nat_oport = dport;
				if (found->nat_outport == 0)
					found->nat_outport = sport;
			} else {
				found->nat_oport = sport;
				found->nat_outport = dport;
			}
			found->nat_flags &= ~(uint32_t)(NAT_WILDSPORT | NAT_WILDDPORT);
			const int i = dir == 1 ? 1 : 0;
			if (found->nat_ifps[i] == nullptr)
				found->nat_ifps[i] = ifp;
			nat_tabmove(found);
		}
	}
	rw_downgrade(&ipf_nat);
	return found;
}

}  // namespace

nat *
nat_outlookup(fr_info *fin, uint32_t flags, u_int p, uint32_t src, uint32_t dst)
{
	uint16_t sport, dport;
	nat_ports(fin, flags, &sport, &dport);
	struct ifnet *ifp = fin->fin_iface;
	const uint32_t hv = (flags & (NAT_WILDSPORT | NAT_WILDDPORT)) != 0 ? 0 :
	    nat_hash(dst, nat_hash(src, sport, 0xffffffffu) + dport,
	    (uint32_t)nat_tabsz);
	nat *first = (flags & (NAT_WILDSPORT | NAT_WILDDPORT)) != 0 ? nullptr : nat_table[0][hv];
	for (nat *n = first; n != nullptr; n = n->nat_hnext[0]) {
		if (!iface_ok(n->nat_ifps[1], ifp))
			continue;
		if (n->nat_inip[0] != src || n->nat_oip[0] != dst)
			continue;
		bool ok;
		if (p == 0)
			ok = (flags & 7) == (n->nat_flags & 7);
		else if (p != n->nat_p)
			ok = false;
		else if (p == IPPROTO_TCP || p == IPPROTO_UDP)
			ok = n->nat_oport == dport && n->nat_inport == sport;
		else
			ok = true;
		if (!ok)
			continue;
		if (n->nat_nrule != nullptr && n->nat_aps != nullptr && appr_match(fin, n) != 0)
			continue;
		if (n->nat_ifps[1] == nullptr)
			n->nat_ifps[1] = ifp;
		return n;
	}
	if ((flags & NAT_SEARCH) != 0 && (flags & (NAT_TCP | NAT_UDP)) != 0 && nat_stats.ns_wilds != 0)
		return nat_wildsearch(fin, p, src, dst, sport, dport, 1);
	return nullptr;
}

nat *
nat_inlookup(fr_info *fin, uint32_t flags, u_int p, uint32_t src, uint32_t mapdst)
{
	uint16_t sport, dport;
	nat_ports(fin, flags, &sport, &dport);
	struct ifnet *ifp = fin->fin_iface;
	const uint32_t hv = (flags & (NAT_WILDSPORT | NAT_WILDDPORT)) != 0 ? 0 :
	    nat_hash(src, nat_hash(mapdst, dport, 0xffffffffu) + sport,
	    (uint32_t)nat_tabsz);
	nat *first = (flags & (NAT_WILDSPORT | NAT_WILDDPORT)) != 0 ? nullptr : nat_table[1][hv];
	for (nat *n = first; n != nullptr; n = n->nat_hnext[1]) {
		if (!iface_ok(n->nat_ifps[0], ifp))
			continue;
		if (n->nat_oip[0] != src || n->nat_outip[0] != mapdst)
			continue;
		bool ok;
		if (p == 0)
			ok = (flags & 7) == (n->nat_flags & 7);
		else if (p != n->nat_p)
			ok = false;
		else if (p == IPPROTO_ICMP)
			ok = n->nat_outport == ((flags & NAT_ICMPERR) != 0 ? sport : dport);
		else if (p == IPPROTO_TCP || p == IPPROTO_UDP)
			ok = n->nat_oport == sport && n->nat_outport == dport;
		else
			ok = true;
		if (!ok)
			continue;
		if (n->nat_nrule != nullptr && n->nat_aps != nullptr && appr_match(fin, n) != 0)
			continue;
		if (n->nat_ifps[0] == nullptr)
			n->nat_ifps[0] = ifp;
		return n;
	}
	if ((flags & NAT_SEARCH) != 0 && (flags & (NAT_TCP | NAT_UDP)) != 0 && nat_stats.ns_wilds != 0)
		return nat_wildsearch(fin, p, src, mapdst, sport, dport, 0);
	return nullptr;
}

namespace {

void
nat_mssclamp(uint8_t *tcp, uint32_t maxmss, fr_info *fin, uint16_t *csump)
{
	const int hlen = (tcp[12] >> 4) * 4;
	if (hlen <= 20)
		return;
	uint8_t *cp = tcp + 20, *end = tcp + hlen;
	while (cp < end) {
		const uint8_t kind = cp[0];
		if (kind == 0)
			break;
		if (kind == 1) {
			cp++;
			continue;
		}
		if (cp + 1 >= end)
			break;
		const uint8_t len = cp[1];
		if (len == 0 || cp + len > end)
			break;
		if (kind == 2 && len == 4) {
			const uint32_t mss = be16dec(cp + 2);
			if (mss > maxmss) {
				cp[2] = (uint8_t)(maxmss >> 8);
				cp[3] = (uint8_t)maxmss;
				// At an odd offset the value's bytes fall in the high and
				// low halves of two checksum words: its change swapped.
				if (((cp - tcp) & 1) != 0) {
					const uint32_t from = (mss & 0xff) << 8 | mss >> 8;
					const uint32_t to = (maxmss & 0xff) << 8 | (maxmss >> 8 & 0xff);
					fix_outcksum(fin, csump, nat_sumdiff(from, to));
				} else
					fix_outcksum(fin, csump, nat_sumdiff(mss, maxmss));
			}
		}
		cp += len;
	}
}

// Sets which way the packet goes through its session, clamps the segment
// size, and finds the transport checksum to change.
uint16_t *
nat_proto(fr_info *fin, nat *n, uint32_t nflags)
{
	fin->fin_reverse = (fin->fin_dir == 1 && n->nat_dir == NAT_INBOUND) ||
	    (fin->fin_dir == 0 && n->nat_dir == NAT_OUTBOUND);
	uint8_t *l4 = fin->fin_payload;
	switch (fin->fin_sum.ps_proto) {
	case IPPROTO_TCP: {
		uint16_t *csump = (uint16_t *)(l4 + 16);
		if (n->nat_mssclamp != 0 && (fin->fin_tcpflags & TH_SYN) != 0)
			nat_mssclamp(l4, n->nat_mssclamp, fin, csump);
		return csump;
	}
	case IPPROTO_UDP: {
		uint16_t *csump = (uint16_t *)(l4 + 6);
		return *csump != 0 ? csump : nullptr;
	}
	case IPPROTO_ICMP: {
		uint16_t *csump = (uint16_t *)(l4 + 2);
		return (nflags & NAT_ICMPQUERY) != 0 && *csump != 0 ? csump : nullptr;
	}
	default:
		return nullptr;
	}
}

}  // namespace

void
nat_update(fr_info *fin, nat *n)
{
	fr_tqentry *tqe = &n->nat_tqe;
	if (tqe->qe_queue == nullptr)
		return;
	ipnat *np = n->nat_nrule;
	fr_timeoutq *ifq = np != nullptr ? np->nr_tqehead[fin->fin_reverse != 0] : nullptr;
	if (ifq != nullptr) {
		fr_movequeue(tqe, tqe->qe_queue, ifq);
		return;
	}
	const int p = fin->fin_sum.ps_proto;
	if (n->nat_p == IPPROTO_TCP && p == IPPROTO_TCP && whole_l4(fin)) {
		const uint8_t *th = fin->fin_payload;
		const int rev = fin->fin_reverse != 0;
		const uint32_t seq = be32dec(th + 4), ack = be32dec(th + 8);
		if ((int32_t)(ack - n->nat_seqnext[1 - rev]) > 0)
			n->nat_seqnext[1 - rev] = ack;
		if (n->nat_seqnext[rev] == 0) {
			uint32_t next = seq + (uint32_t)fin->fin_paylen - (uint32_t)((th[12] >> 4) * 4);
			if ((fin->fin_tcpflags & TH_SYN) != 0)
				next++;
			if ((fin->fin_tcpflags & TH_FIN) != 0)
				next++;
			n->nat_seqnext[rev] = next;
		}
		// Only the state matters here, for how long the session lives: a
		// step the table refuses leaves it where it is.
		(void)fr_tcp_age(&n->nat_tqe, fin, nat_tqb, 0);
		return;
	}
	if (n->nat_p == IPPROTO_TCP)
		ifq = tqe->qe_queue;
	else if (n->nat_p == IPPROTO_UDP)
		ifq = &nat_udptq;
	else if (n->nat_p == IPPROTO_ICMP)
		ifq = &nat_icmptq;
	else
		ifq = &nat_iptq;
	fr_movequeue(tqe, tqe->qe_queue, ifq);
}

namespace {

// A first packet's fragment makes the series known, so that its later
// fragments, which carry no ports, find the session.
void
nat_addfrag(fr_info *fin, nat *n, int natadd)
{
	if (natadd != 0 && n->nat_nrule != nullptr && (fin->fin_sum.ps_flags & FIF_FRAG) != 0)
		(void)fr_nat_newfrag(fin, 0, n);
}

}  // namespace

int
fr_natout(fr_info *fin, nat *n, int natadd, uint32_t nflags)
{
	struct ip *ip = (struct ip *)fin->fin_iphdr;
	nat_addfrag(fin, n, natadd);
	if (nflags == NAT_ICMPERR)
		fix_outcksum(fin, &ip->ip_sum, nat_sumdiff(ntohl(ip->ip_src.s_addr),
		    ntohl(n->nat_outip[0])));
	if (whole_l4(fin)) {
		const int p = fin->fin_sum.ps_proto;
		if ((p == IPPROTO_TCP || p == IPPROTO_UDP) && n->nat_outport != 0) {
			((uint16_t *)fin->fin_payload)[0] = n->nat_outport;
			fin->fin_data[0] = ntohs(n->nat_outport);
		} else if (p == IPPROTO_ICMP && (nflags & NAT_ICMPQUERY) != 0 && n->nat_outport != 0)
			((uint16_t *)fin->fin_payload)[2] = n->nat_outport;
		uint16_t *csump = nat_proto(fin, n, nflags);
		if (csump != nullptr) {
			if (n->nat_dir == NAT_OUTBOUND)
				fix_outcksum(fin, csump, n->nat_sumd[1]);
			else
				fix_incksum(fin, csump, n->nat_sumd[1]);
		}
	} else
		fin->fin_reverse = (n->nat_dir == NAT_INBOUND);
	ip->ip_src.s_addr = n->nat_outip[0];
	if (n->nat_nrule != nullptr && n->nat_nrule->nr_apr != nullptr &&
	    appr_check(fin, n) == -1)
		return -1;
	nat_stats.ns_mapped[1]++;
	fin->fin_sum.ps_flags |= FIF_NATED;
	return 1;
}

int
fr_natin(fr_info *fin, nat *n, int natadd, uint32_t nflags)
{
	struct ip *ip = (struct ip *)fin->fin_iphdr;
	fin->fin_rule = n->nat_fr;
	nat_addfrag(fin, n, natadd);
	if (n->nat_nrule != nullptr && n->nat_nrule->nr_apr != nullptr &&
	    appr_check(fin, n) == -1)
		return -1;
	ip = (struct ip *)fin->fin_iphdr;
	ip->ip_dst.s_addr = n->nat_inip[0];
	fin->fin_sum.ps_dst[0] = n->nat_inip[0];
	if (whole_l4(fin)) {
		const int p = fin->fin_sum.ps_proto;
		if ((p == IPPROTO_TCP || p == IPPROTO_UDP) && n->nat_inport != 0) {
			((uint16_t *)fin->fin_payload)[1] = n->nat_inport;
			fin->fin_data[1] = ntohs(n->nat_inport);
		} else if (p == IPPROTO_ICMP && (nflags & NAT_ICMPQUERY) != 0 && n->nat_inport != 0)
			((uint16_t *)fin->fin_payload)[2] = n->nat_inport;
		uint16_t *csump = nat_proto(fin, n, nflags);
		if (csump != nullptr) {
			if (n->nat_dir == NAT_OUTBOUND)
				fix_incksum(fin, csump, n->nat_sumd[0]);
			else
				fix_outcksum(fin, csump, n->nat_sumd[0]);
		}
	} else
		fin->fin_reverse = (n->nat_dir == NAT_OUTBOUND);
	nat_stats.ns_mapped[0]++;
	fin->fin_sum.ps_flags |= FIF_NATED;
	if (n->nat_nrule != nullptr && n->nat_nrule->nr_tag[0] != 0)
		fin->fin_nattag = n->nat_nrule->nr_tag;
	return 1;
}

namespace {

// The count of a session after a packet went through it.
void
nat_count(fr_info *fin, nat *n, int dir)
{
	mutex_enter(&n->nat_lock);
	nat_update(fin, n);
	n->nat_bytes[dir] += (uint64_t)fin->fin_pktlen;
	n->nat_pkts[dir]++;
	fin->fin_pktnum = (uint32_t)n->nat_pkts[dir];
	mutex_exit(&n->nat_lock);
}

bool
rule_usable(const fr_info *fin, const ipnat *np, int ifidx, uint32_t nflags)
{
	if (np->nr_ifps[ifidx] != nullptr && np->nr_ifps[ifidx] != fin->fin_iface)
		return false;
	if (np->nr_v != (fin->fin_sum.ps_version & 0xf))
		return false;
	if (np->nr_p != 0 && np->nr_p != fin->fin_sum.ps_proto)
		return false;
	if ((np->nr_flags & (NR_TCP | NR_UDP | NR_ICMPERR | NR_DELETE)) != 0 &&
	    (np->nr_flags & nflags) == 0)
		return false;
	return true;
}

// Steps to the next mask length rules use; false when none is left.
bool
next_mask(uint32_t *msk, uint32_t *nmsk)
{
	if (*nmsk == 0)
		return false;
	do {
		*msk <<= 1;
		if ((*nmsk & 0x80000000u) != 0)
			break;
		*nmsk <<= 1;
	} while (*nmsk != 0);
	if (*nmsk == 0)
		return false;
	*nmsk <<= 1;
	return true;
}

}  // namespace

int
fr_checknatout(fr_info *fin, uint32_t *passp)
{
	if (fr_nat_lock != 0 || fr_nat_init == 0 ||
	    (nat_stats.ns_rules == 0 && nat_instances == nullptr))
		return 0;
	if ((fin->fin_sum.ps_version & 0xf) != 4)
		return 0;
	struct ifnet *sifp = fin->fin_iface;
	frentry *fr = fin->fin_rule;
	if (fr != nullptr) {
		struct ifnet *t = fr->fe_tifs_ifp[fin->fin_reverse != 0];
		if (t != nullptr && t != FR_NOIF)
			fin->fin_iface = t;
	}
	uint32_t nflags = nat_class(fin);
	const uint32_t src = fin->fin_sum.ps_src[0];
	int rval = 0, natfailed = 0, natadd = 1;
	nat *n = nullptr;

	rw_enter(&ipf_nat, RW_READER);
	if ((fin->fin_sum.ps_flags & FIF_ICMPERR) != 0 &&
	    (n = nat_icmperror(fin, &nflags, NAT_OUTBOUND)) != nullptr) {
		// class set by the error's translation
	} else if ((fin->fin_sum.ps_flags & FIF_FRAG) != 0 &&
	    (n = fr_nat_knownfrag(fin)) != nullptr)
		natadd = 0;
	else if ((n = nat_outlookup(fin, nflags | NAT_SEARCH, fin->fin_sum.ps_proto, src,
	    fin->fin_sum.ps_dst[0])) != nullptr)
		nflags = n->nat_flags;
	else if (fin->fin_fragoff == 0) {
		uint32_t msk = 0xffffffffu, nmsk = nat_masks;
		do {
			const uint32_t hv = nat_hash(src & htonl(msk), 0, (uint32_t)nat_rulsz);
			for (ipnat *np = nat_rules[hv]; np != nullptr; np = np->nr_mnext) {
				if (!rule_usable(fin, np, 1, nflags))
					continue;
				if ((np->nr_flags & NR_FILTER) != 0) {
					if (!nat_match(fin, np))
						continue;
				} else if ((src & np->nr_inmsk[0]) != np->nr_inip[0])
					continue;
				// Rules of other lengths share the bucket; each is tried at its own.
				if (np->nr_inmsk[0] != htonl(msk))
					continue;
				if (fin->fin_rule != nullptr &&
				    !fr_matchtag(np->nr_tag, fin->fin_rule->fe_nattag))
					continue;
				if (np->nr_apr != nullptr &&
				    (((np->nr_flags & NR_FILTER) == 0 &&
				      np->nr_tuc.ftu_dst.frp_port != fin->fin_data[1]) ||
				     !appr_ok(fin, l4hdr(fin), np)))
					continue;
				mutex_enter(&ipf_nat_new);
				n = nat_new(fin, np, nullptr, nflags, NAT_OUTBOUND);
				mutex_exit(&ipf_nat_new);
				if (n != nullptr)
					break;
				natfailed = -1;
			}
		} while (n == nullptr && next_mask(&msk, &nmsk));
	}
	if (n != nullptr) {
		rval = fr_natout(fin, n, natadd, nflags);
		if (rval == 1)
			nat_count(fin, n, 1);
	} else
		rval = natfailed;
	rw_exit(&ipf_nat);

	fin->fin_iface = sifp;
	if (rval == -1) {
		if (passp != nullptr)
			*passp = FRF_BLOCK;
		fin->fin_sum.ps_flags |= FIF_BADNAT;
	}
	return rval;
}

int
fr_checknatin(fr_info *fin, uint32_t *passp)
{
	if (fr_nat_lock != 0 || fr_nat_init == 0 ||
	    (nat_stats.ns_rules == 0 && nat_instances == nullptr))
		return 0;
	if ((fin->fin_sum.ps_version & 0xf) != 4)
		return 0;
	uint32_t nflags = nat_class(fin);
	const uint32_t src = fin->fin_sum.ps_src[0], dst = fin->fin_sum.ps_dst[0];
	uint16_t dport = 0;
	if ((nflags & (NAT_TCP | NAT_UDP)) != 0)
		dport = fin->fin_data[1];
	else if ((nflags & NAT_ICMPQUERY) != 0)
		dport = ntohs(fin->fin_data[1]);
	int rval = 0, natfailed = 0, natadd = 1;
	nat *n = nullptr;

	rw_enter(&ipf_nat, RW_READER);
	if ((fin->fin_sum.ps_flags & FIF_ICMPERR) != 0 &&
	    (n = nat_icmperror(fin, &nflags, NAT_INBOUND)) != nullptr) {
		// class set by the error's translation
	} else if ((fin->fin_sum.ps_flags & FIF_FRAG) != 0 &&
	    (n = fr_nat_knownfrag(fin)) != nullptr)
		natadd = 0;
	else if ((n = nat_inlookup(fin, nflags | NAT_SEARCH, fin->fin_sum.ps_proto, src, dst)) !=
	    nullptr)
		nflags = n->nat_flags;
	else if (fin->fin_fragoff == 0) {
		uint32_t msk = 0xffffffffu, nmsk = rdr_masks;
		do {
		again:
			const uint32_t hv = nat_hash(dst & htonl(msk), 0, (uint32_t)rdr_rulsz);
			for (ipnat *np = rdr_rules[hv]; np != nullptr; np = np->nr_rnext) {
				if (!rule_usable(fin, np, 0, nflags))
					continue;
				if ((np->nr_flags & NR_FILTER) != 0) {
					if (!nat_match(fin, np))
						continue;
				} else if ((dst & np->nr_outmsk[0]) != np->nr_outip[0] ||
				    (np->nr_pmin != 0 && (dport < np->nr_pmin || dport > np->nr_pmax)))
					continue;
				if (np->nr_outmsk[0] != htonl(msk))
					continue;
				if (np->nr_apr != nullptr && !appr_ok(fin, l4hdr(fin), np))
					continue;
				ipnat *rnext = np->nr_rnext;
				mutex_enter(&ipf_nat_new);
				if (np->nr_rnext != rnext && (np->nr_flags & NR_ROUNDR) != 0) {
					mutex_exit(&ipf_nat_new);
					goto again;
				}
				n = nat_new(fin, np, nullptr, nflags, NAT_INBOUND);
				mutex_exit(&ipf_nat_new);
				if (n != nullptr)
					break;
				natfailed = -1;
			}
		} while (n == nullptr && next_mask(&msk, &nmsk));
	}
	if (n != nullptr) {
		rval = fr_natin(fin, n, natadd, nflags);
		if (rval == 1)
			nat_count(fin, n, 0);
	} else
		rval = natfailed;
	rw_exit(&ipf_nat);
	if (fin->fin_natdrop != nullptr) {
		nat *d = (nat *)fin->fin_natdrop;
		fin->fin_natdrop = nullptr;
		fr_natderef(&d);
	}

	if (rval == -1) {
		if (passp != nullptr)
			*passp = FRF_BLOCK;
		fin->fin_sum.ps_flags |= FIF_BADNAT;
	}
	return rval;
}

nat *
nat_lookupredir(natlookup *nl)
{
	fr_info fi;
	memset(&fi, 0, sizeof(fi));
	fi.fin_sum.ps_version = 4;
	if ((nl->nl_flags & NR_IN) != 0)
		fi.fin_data[0] = ntohs(nl->nl_realport);
	else
		fi.fin_data[0] = ntohs(nl->nl_inport);
	fi.fin_data[1] = ntohs(nl->nl_outport);
	const uint32_t fl = (uint32_t)nl->nl_flags;
	if ((fl & NAT_TCP) != 0)
		fi.fin_sum.ps_proto = IPPROTO_TCP;
	else if ((fl & NAT_UDP) != 0)
		fi.fin_sum.ps_proto = IPPROTO_UDP;
	else if ((fl & (NAT_ICMPERR | NAT_ICMPQUERY)) != 0)
		fi.fin_sum.ps_proto = IPPROTO_ICMP;
	const u_int p = fi.fin_sum.ps_proto;
	if ((fl & NR_IN) != 0) {
		nat *n = nat_inlookup(&fi, fl, p, nl->nl_realip, nl->nl_outip);
		if (n != nullptr) {
			nl->nl_inip = n->nat_inip[0];
			nl->nl_inport = n->nat_inport;
		}
		return n;
	}
	nat *n = nat_outlookup(&fi, fl, p, nl->nl_inip, nl->nl_outip);
	if (n != nullptr) {
		nl->nl_realip = n->nat_outip[0];
		nl->nl_realport = n->nat_outport;
		if ((fl & NR_FINDFORWARD) != 0) {
			fr_info f2;
			memset(&f2, 0, sizeof(f2));
			f2.fin_sum.ps_version = 4;
			f2.fin_sum.ps_proto = n->nat_p;
			f2.fin_data[0] = ntohs(n->nat_outport);
			f2.fin_data[1] = ntohs(n->nat_oport);
			if (nat_inlookup(&f2, fl, n->nat_p, n->nat_outip[0], n->nat_oip[0]) != nullptr)
				nl->nl_flags &= ~(int32_t)NR_FINDFORWARD;
		}
	}
	return n;
}

namespace {

// One's-complement sum of a byte range, for the change an edit makes.
uint32_t
ocsum(const uint8_t *p, int len)
{
	uint32_t s = 0;
	for (int i = 0; i + 1 < len; i += 2)
		s += (uint32_t)(p[i] << 8 | p[i + 1]);
	if ((len & 1) != 0)
		s += (uint32_t)p[len - 1] << 8;
	while ((s >> 16) != 0)
		s = nat_fold(s);
	return s;
}

// The session of the packet an ICMP error quotes, with its protocol.
nat *
nat_icmperrorlookup(fr_info *fin, int dir)
{
	if (fin->fin_iphlen != 20 || (fin->fin_sum.ps_flags & FIF_ICMPERR) == 0)
		return nullptr;
	struct mbuf *m = fin->fin_mbuf;
	const uint8_t *icmp = fin->fin_payload;
	const struct ip *oip = (const struct ip *)(icmp + 8);
	if (fin->fin_pktlen < 28 + 20)
		return nullptr;
	const int hlen = (((const uint8_t *)oip)[0] & 0xf) << 2;
	if (hlen < 20 || fin->fin_pktlen < 28 + hlen)
		return nullptr;
	if (m == nullptr || fin->fin_ipoffset + fin->fin_pktlen > m->m_len)
		return nullptr;
	if (oip->ip_src.s_addr != ((const struct ip *)fin->fin_iphdr)->ip_dst.s_addr)
		return nullptr;
	const uint8_t *dp = (const uint8_t *)oip + hlen;
	const u_int p = oip->ip_p;
	const uint16_t d0 = fin->fin_data[0], d1 = fin->fin_data[1];
	const uint8_t sp = fin->fin_sum.ps_proto;
	fin->fin_sum.ps_proto = (uint8_t)p;
	uint32_t cls = 0;
	nat *n = nullptr;
	bool look = true;
	if (p == IPPROTO_TCP || p == IPPROTO_UDP) {
		if (fin->fin_pktlen < 28 + hlen + 8)
			look = false;
		else {
			fin->fin_data[0] = be16dec(dp + 2);
			fin->fin_data[1] = be16dec(dp);
			cls = p == IPPROTO_TCP ? NAT_TCP : NAT_UDP;
		}
	} else if (p == IPPROTO_ICMP && fin->fin_pktlen >= 28 + hlen + 8 && icmp_query(dp[0])) {
		fin->fin_data[0] = 0;
		memcpy(&fin->fin_data[1], dp + 4, 2);
		cls = NAT_ICMPERR | NAT_ICMPQUERY;
	}
	if (look) {
		if (dir == NAT_INBOUND)
			n = nat_inlookup(fin, cls, p, oip->ip_dst.s_addr, oip->ip_src.s_addr);
		else
			n = nat_outlookup(fin, cls, p, oip->ip_dst.s_addr, oip->ip_src.s_addr);
	}
	fin->fin_sum.ps_proto = sp;
	fin->fin_data[0] = d0;
	fin->fin_data[1] = d1;
	return n;
}

}  // namespace

nat *
nat_icmperror(fr_info *fin, u_int *nflags, int dir)
{
	if ((fin->fin_sum.ps_flags & FIF_SHORT) != 0 || fin->fin_fragoff != 0 ||
	    (fin->fin_sum.ps_version & 0xf) != 4)
		return nullptr;
	nat *n = nat_icmperrorlookup(fin, dir);
	if (n == nullptr)
		return nullptr;
	*nflags = NAT_ICMPERR;
	uint8_t *icmp = fin->fin_payload;
	struct ip *oip = (struct ip *)(icmp + 8);
	const int hlen = (((const uint8_t *)oip)[0] & 0xf) << 2;
	uint8_t *dp = (uint8_t *)oip + hlen;
	const int dlen = fin->fin_pktlen - (int)(dp - (uint8_t *)fin->fin_iphdr);
	// What the ICMP checksum covers of the quoted packet, before and after.
	const int qlen = fin->fin_pktlen - fin->fin_iphlen - 8;
	const uint32_t before = ocsum((const uint8_t *)oip, qlen);

	const bool first = oip->ip_dst.s_addr == n->nat_oip[0];
	uint32_t olda, newa;
	if (first) {
		olda = oip->ip_src.s_addr;
		newa = n->nat_inip[0];
		oip->ip_src.s_addr = newa;
	} else {
		olda = oip->ip_dst.s_addr;
		newa = n->nat_outip[0];
		oip->ip_dst.s_addr = newa;
	}
	fix_datacksum(&oip->ip_sum, nat_sumdiff(ntohl(olda), ntohl(newa)));

	const int p = oip->ip_p;
	if ((p == IPPROTO_TCP || p == IPPROTO_UDP) && dlen >= 4) {
		uint16_t *pp = (uint16_t *)dp + (first ? 0 : 1);
		const uint16_t oldp = *pp, newp = first ? n->nat_inport : n->nat_outport;
		*pp = newp;
		const uint32_t d = nat_sumdiff(nat_fold(ntohl(olda)) + ntohs(oldp),
		    nat_fold(ntohl(newa)) + ntohs(newp));
		if (p == IPPROTO_UDP && dlen >= 8 && ((uint16_t *)dp)[3] != 0)
			fix_datacksum((uint16_t *)dp + 3, d);
		else if (p == IPPROTO_TCP && dlen >= 18)
			fix_datacksum((uint16_t *)(dp + 16), d);
	} else if (p == IPPROTO_ICMP && dlen >= 8 && first) {
		uint16_t *idp = (uint16_t *)(dp + 4);
		if (*idp != n->nat_inport) {
			const uint16_t old = *idp;
			*idp = n->nat_inport;
			fix_datacksum((uint16_t *)(dp + 2), nat_sumdiff(ntohs(old), ntohs(n->nat_inport)));
		}
	}
	const uint32_t after = ocsum((const uint8_t *)oip, qlen);
	fix_datacksum((uint16_t *)(icmp + 2), nat_sumdiff(before, after));
	return n;
}
