// Decoding a packet once into its information record: the summary, the
// ports or ICMP words, fragments, options and extension headers, and the
// malformations rules can match; making header bytes contiguous; and the
// layer-4 checksums.

#include "dist/ipf/netinet/ip_fil.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/endian.h"
#include "net/if.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet6/in6.h"
#include "netinet6/ip6.h"
#include "lib/libkern/libkern.h"

namespace {

// Turns a packet's raw bytes into the fields and flags of a fr_info. fr_makefrip resets the record
// and picks the IPv4 or IPv6 walk, which calls the protocol decoders; malformed input is marked
// with FIF_SHORT or FIF_BAD rather than refused. Decoders ask frpr_pullup for contiguous bytes,
// and fr_pullup beneath it may move the header or lose the chain, so pointers are fetched again
// from the record and a null fin_iphdr means the packet is gone. The checksum routines share
// fin_l4sum: 1 good, -1 bad, 0 not known.
struct optlist {
	uint16_t ol_val;
	uint32_t ol_bit;
};

constexpr optlist ipopts[20] = {
	{1, 0x1}, {7, 0x2}, {10, 0x4}, {11, 0x8}, {12, 0x10}, {15, 0x20}, {68, 0x40},
	{82, 0x80}, {130, 0x100}, {131, 0x200}, {133, 0x400}, {134, 0x800}, {136, 0x1000},
	{137, 0x2000}, {147, 0x4000}, {142, 0x8000}, {144, 0x10000}, {145, 0x20000},
	{205, 0x40000}, {0, 0},
};

constexpr optlist secopt[8] = {
	{1, 0x1}, {61, 0x2}, {90, 0x4}, {102, 0x8}, {150, 0x10}, {171, 0x20}, {204, 0x40},
	{241, 0x80},
};

// The first entry has value 0, a real header type, so a walk over this table must stop on a zero
// bit and not on a zero value.
constexpr optlist ip6exthdr[10] = {
	{0, 0x1}, {41, 0x2}, {43, 0x4}, {44, 0x8}, {50, 0x10}, {51, 0x20}, {59, 0x40},
	{60, 0x80}, {135, 0x100}, {0, 0},
};

// Gives the big-endian value in host order, for fields that are compared as numbers.
inline uint16_t
get16(const uint8_t *p)
{
	return (uint16_t)(p[0] << 8 | p[1]);
}

// The stored 16 bits as they lie in memory.
inline uint16_t
raw16(const uint8_t *p)
{
	uint16_t v;
	memcpy(&v, p, 2);
	return v;
}

inline uint8_t *
payload(const fr_info *fin)
{
	return fin->fin_payload;
}

// Directions other than 0 and 1 have no statistics slot and are not counted.
void
count_pull(fr_info *fin, int which)
{
	if (fin->fin_dir == 0 || fin->fin_dir == 1) {
		if (which == 0)
			frstats[fin->fin_dir].fs_pullok++;
		else
			frstats[fin->fin_dir].fs_pullfail++;
	}
}

// The fixed probe sequence over a sorted-by-construction table: an entry
// counts only when its value matches and the option is longer than 4
// bytes (security classifications pass len 5).
const optlist *
probe(const optlist *tab, int idx, int step, int val, int olen)
{
	// Each miss moves by a step one smaller. For 68 in ipopts, starting at 9 with step 4, the
	// probes are 9 (131), 5 (15), 8 (130) and 6 (68). The furthest index is 9+4+3+2+1 = 19, the
	// closing entry.
	for (;;) {
		const optlist *op = &tab[idx];
		if (val == op->ol_val && olen > 4)
			return op;
		if (val < op->ol_val)
			idx -= step;
		else
			idx += step;
		if (step == 0)
			return nullptr;
		step--;
	}
}

void
frpr_ipv4opts(fr_info *fin, const uint8_t *ip, int hlen)
{
	// A 20-byte header has no options, but the masks are still cleared because rules match on
	// them.
	if (hlen == 20) {
		fin->fin_sum.ps_optmask = 0;
		fin->fin_sum.ps_secmask = 0;
		fin->fin_sum.ps_auth = 0;
		return;
	}
	fin->fin_sum.ps_flags |= FIF_OPTIONS;
	uint32_t optmsk = 0;
	uint16_t secmsk = 0, auth = 0;
	const uint8_t *s = ip + 20;
	for (int left = hlen - 20; left > 0;) {
		const int opt = s[0];
		if (opt == 0)
			break;
		int ol;
		// Option 1 is a single byte with no length field.
		if (opt == 1)
			ol = 1;
		else {
			if (left < 2)
				break;
			ol = s[1];
			// A length below 2 would keep the loop from advancing properly, and one above left
			// would run past the header; either ends the walk, keeping the bits gathered so far.
			if (ol < 2 || ol > left)
				break;
		}
		const optlist *op = probe(ipopts, 9, 4, opt, ol);
		if (op != nullptr) {
			optmsk |= op->ol_bit;
			// The test for 5 bytes covers s[4], and ol is already known to fit in the header.
			if (opt == 130 && ol >= 5) {
				const optlist *sp = probe(secopt, 3, 2, s[2], ol);
				if (sp != nullptr) {
					secmsk |= (uint16_t)sp->ol_bit;
					auth = (uint16_t)(s[3] * 256 + s[4]);
				}
			}
		}
		left -= ol;
		s += ol;
	}
	if (auth != 0 && (secmsk & 0x100) == 0)
		auth &= 0xff00;
	fin->fin_sum.ps_optmask = optmsk;
	fin->fin_sum.ps_secmask = secmsk;
	fin->fin_sum.ps_auth = auth;
}

void
frpr_icmp(fr_info *fin)
{
	// A later fragment has no ICMP header, so only its offset is judged.
	if (fin->fin_fragoff != 0) {
		frpr_short(fin, 8);
		return;
	}
	if (frpr_pullup(fin, 8) == -1)
		return;
	const uint8_t *icmp = payload(fin);
	// Only bytes the packet holds: a short message is flagged, not read past.
	if (fin->fin_paylen < 1) {
		frpr_short(fin, 8);
		return;
	}
	// The words are kept as stored, not swapped: type and code in the first, the identifier of a
	// query in the second.
	if (fin->fin_paylen >= 2)
		fin->fin_data[0] = raw16(icmp);
	if (fin->fin_paylen >= 6)
		fin->fin_data[1] = raw16(icmp + 4);
	int minicmpsz;
	switch (icmp[0]) {
	case 0: case 8: case 9: case 10:
		minicmpsz = 8;
		break;
	case 13: case 14:
		minicmpsz = 20;
		break;
	case 17: case 18:
		minicmpsz = 12;
		break;
	default:
		minicmpsz = 28;
		break;
	}
	switch (icmp[0]) {
	case 3: case 4: case 5: case 11: case 12:
		// Type 3 code 4 carries the next-hop MTU in bytes 6 and 7. With the limit at 68, an MTU of
		// 60 is flagged and 68 is not.
		if (icmp[0] == 3 && icmp[1] == 4 && fin->fin_paylen >= 8 &&
		    get16(icmp + 6) < fr_icmpminfragmtu)
			fin->fin_sum.ps_flags |= FIF_BAD;
		fin->fin_sum.ps_flags |= FIF_ICMPERR;
		// The quoted packet lies beyond the 8 bytes pulled so far. Coalescing may move the data,
		// hence the fresh payload pointer after it.
		if (fr_coalesce(fin) != 1)
			return;
		icmp = payload(fin);
		// The quoted header must be there to be judged.
		if (fin->fin_paylen >= 8 + 20) {
			const uint8_t *oip = icmp + 8;
			// The quoted header is still in network order, unlike the outer one. It must be a
			// first fragment, and its source must be the address this error is sent to.
			uint16_t off;
			memcpy(&off, oip + 6, 2);
			uint32_t osrc;
			memcpy(&osrc, oip + 12, 4);
			if ((ntohs(off) & IP_OFFMASK) != 0 || osrc != fin->fin_sum.ps_dst[0])
				fin->fin_sum.ps_flags |= FIF_BAD;
		}
		break;
	default:
		break;
	}
	frpr_short(fin, minicmpsz);
	if ((fin->fin_sum.ps_flags & FIF_FRAG) == 0)
		fr_checkv4sum(fin);
}

// The GRE call identifier of an enhanced header.
void
frpr_gre(fr_info *fin)
{
	if (fin->fin_fragoff != 0)
		return;
	if (frpr_pullup(fin, 8) == -1)
		return;
	const uint8_t *g = payload(fin);
	// The key bit must be set and the checksum and routing bits clear; those would put another
	// word ahead of the key, and offset 6 would no longer be the call identifier.
	if (fin->fin_paylen >= 8 && (g[0] & 0x20) != 0 && (g[0] & 0xc0) == 0)
		fin->fin_data[0] = raw16(g + 6);
}

void
frpr_ipv4hdr(fr_info *fin)
{
	struct ip *ip = (struct ip *)fin->fin_iphdr;
	const int hlen = fin->fin_iphlen;

	// ip_len and ip_off are used without a swap, so the caller must pass a header with both
	// already in host order.
	fin->fin_pktlen = ip->ip_len;
	fin->fin_paylen = fin->fin_pktlen - hlen;
	fin->fin_sum.ps_proto = ip->ip_p;
	fin->fin_sum.ps_tos = ip->ip_tos;
	fin->fin_sum.ps_ttl = ip->ip_ttl;
	fin->fin_ipid = ip->ip_id;
	fin->fin_sum.ps_src[0] = ip->ip_src.s_addr;
	fin->fin_sum.ps_dst[0] = ip->ip_dst.s_addr;
	for (int i = 1; i < 4; i++)
		fin->fin_sum.ps_src[i] = fin->fin_sum.ps_dst[i] = 0;

	const uint16_t off = ip->ip_off & (IP_MF | IP_OFFMASK);
	fin->fin_fragoff = 0;
	if (off != 0) {
		fin->fin_sum.ps_flags |= FIF_FRAG;
		const bool more = (off & IP_MF) != 0;
		if (more)
			fin->fin_sum.ps_flags |= FIF_MOREFRAG;
		const int boff = (off & IP_OFFMASK) * 8;
		if (boff != 0) {
			fin->fin_sum.ps_flags |= FIF_FRAGBODY;
			// Flags a fragment that would end beyond the largest packet, such as offset 65512 with
			// 24 bytes making 65536, one that is empty, and one that is not the last yet is no
			// multiple of 8 bytes long.
			if (boff + fin->fin_paylen > IP_MAXPACKET || fin->fin_paylen == 0 ||
			    (more && (fin->fin_paylen & 7) != 0))
				fin->fin_sum.ps_flags |= FIF_BAD;
			fin->fin_fragoff = (uint16_t)boff;
		}
	}

	switch (fin->fin_sum.ps_proto) {
	case IPPROTO_ICMP:
		frpr_icmp(fin);
		break;
	case IPPROTO_TCP:
		// The length check goes first because frpr_tcpcommon stops after the ports once FIF_SHORT
		// is set.
		frpr_short(fin, 20);
		if (frpr_tcpcommon(fin) == 0 && (fin->fin_sum.ps_flags & FIF_FRAG) == 0)
			fr_checkv4sum(fin);
		break;
	case IPPROTO_UDP:
		frpr_short(fin, 8);
		if (frpr_udpcommon(fin) == 0 && (fin->fin_sum.ps_flags & FIF_FRAG) == 0)
			fr_checkv4sum(fin);
		break;
	case IPF_PROTO_GRE:
		frpr_short(fin, 8);
		frpr_gre(fin);
		break;
	case IPPROTO_ESP:
		if (fin->fin_fragoff == 0) {
			frpr_short(fin, 8);
			(void)frpr_pullup(fin, 8);
		}
		break;
	case IPPROTO_AH:
		frpr_short(fin, 12);
		// The AH length byte counts 32-bit words less two, so 4 means (4 + 2) * 4 = 24 bytes. The
		// fixed 12 bytes must be present before it can be read.
		if ((fin->fin_sum.ps_flags & FIF_SHORT) == 0 && fin->fin_fragoff == 0 &&
		    frpr_pullup(fin, 12) == 0)
			frpr_short(fin, (payload(fin)[1] + 2) * 4);
		break;
	default:
		break;
	}
	// A failed pull above has freed the chain, and the local ip then points at released memory.
	// The options are read through fin_iphdr for the same reason, as even a successful pull may
	// move the header.
	if (fin->fin_iphdr == nullptr)
		return;
	frpr_ipv4opts(fin, (const uint8_t *)fin->fin_iphdr, hlen);
}

void
frpr_icmp6(fr_info *fin)
{
	if (frpr_pullup(fin, 8) == -1)
		return;
	const uint8_t *icmp6 = payload(fin);
	int minicmpsz = 8;
	if (fin->fin_paylen >= 2)
		fin->fin_data[0] = raw16(icmp6);
	if (fin->fin_paylen >= 1 && icmp6[0] >= 1 && icmp6[0] <= 4) {
		fin->fin_sum.ps_flags |= FIF_ICMPERR;
		// An error needs 8 bytes of ICMPv6 plus the 40 of the quoted IPv6 header. With the outer
		// header that makes the 88 tested next.
		minicmpsz = 48;
		if (fin->fin_pktlen >= 88) {
			if (fin->fin_mbuf != nullptr &&
			    fin->fin_mbuf->m_len < fin->fin_pktlen + fin->fin_ipoffset &&
			    fr_coalesce(fin) != 1)
				return;
			icmp6 = payload(fin);
			// Offset 8 + 8 is the quoted packet's source address, which must equal this packet's
			// destination.
			if (memcmp(icmp6 + 8 + 8, fin->fin_sum.ps_dst, 16) != 0)
				fin->fin_sum.ps_flags |= FIF_BAD;
		}
	}
	if (fin->fin_paylen < minicmpsz)
		fin->fin_sum.ps_flags |= FIF_SHORT;
}

void
frpr_ipv6hdr(fr_info *fin)
{
	const struct ip6_hdr *ip6 = (const struct ip6_hdr *)fin->fin_iphdr;
	fin->fin_paylen = ntohs(ip6->ip6_plen);
	fin->fin_pktlen = fin->fin_paylen + 40;
	fin->fin_fragoff = 0;
	fin->fin_sum.ps_tos = 0;
	fin->fin_sum.ps_optmask = 0;
	fin->fin_sum.ps_secmask = 0;
	fin->fin_sum.ps_auth = 0;
	fin->fin_sum.ps_ttl = ip6->ip6_hlim;
	memcpy(fin->fin_sum.ps_src, &ip6->ip6_src, 16);
	memcpy(fin->fin_sum.ps_dst, &ip6->ip6_dst, 16);
	fin->fin_ipid = raw16((const uint8_t *)ip6);

	// p is the type of the next header. Extension headers advance fin_payload and go round again,
	// an upper-layer protocol ends the loop, and 59 stands for both no next header and a header
	// that could not be walked.
	int p = ip6->ip6_nxt;
	bool go = true;
	while (go && (fin->fin_sum.ps_flags & FIF_SHORT) == 0) {
		bool ext = false;
		switch (p) {
		case 0:
			p = frpr_ipv6exthdr(fin, 0, 0);
			ext = true;
			break;
		case 60:
			p = frpr_ipv6exthdr(fin, 1, 60);
			ext = true;
			break;
		case 135:
			p = frpr_ipv6exthdr(fin, 0, 135);
			ext = true;
			break;
		case 43:
			p = frpr_ipv6exthdr(fin, 0, 43);
			// The length counts 8-byte units and a 16-byte address takes two, so an odd count is
			// malformed. After a failure fin_exthdr was not set for this header, hence the test
			// for 59. fr_pullup does not adjust fin_exthdr, so it is read before the next pull.
			if (p != 59 && (((const uint8_t *)fin->fin_exthdr)[1] & 1) != 0)
				fin->fin_sum.ps_flags |= FIF_BAD;
			ext = true;
			break;
		case 44: {
			fin->fin_sum.ps_flags |= FIF_FRAG;
			p = frpr_ipv6exthdr(fin, 0, 44);
			if (p != 59) {
				const uint8_t *fh = (const uint8_t *)fin->fin_exthdr;
				const uint16_t offlg = get16(fh + 2);
				// A series is known by its identification: both halves
				// of it go into the packet's.
				fin->fin_ipid = (uint16_t)(raw16(fh + 4) ^ raw16(fh + 6));
				if ((offlg & 1) != 0) {
					fin->fin_sum.ps_flags |= FIF_MOREFRAG;
					// The 40-byte header and the extension headers are multiples of 8, so testing
					// the whole packet length tests the fragment's data.
					if ((fin->fin_pktlen & 7) != 0)
						fin->fin_sum.ps_flags |= FIF_BAD;
				}
				// The offset sits in the upper 13 bits in units of 8, so masking alone gives
				// bytes: 0x00b9 means offset 0xb8 = 184 with more to follow.
				fin->fin_fragoff = offlg & 0xfff8;
				if (fin->fin_fragoff != 0)
					fin->fin_sum.ps_flags |= FIF_FRAGBODY;
				if (fin->fin_paylen + fin->fin_fragoff > IP_MAXPACKET)
					fin->fin_sum.ps_flags |= FIF_BAD;
				// A later fragment carries no upper-layer header, so decoding stops, though p
				// still records the protocol.
				if (fin->fin_fragoff != 0)
					go = false;
			}
			ext = true;
			break;
		}
		case IPPROTO_TCP:
			if (fin->fin_paylen < 20)
				fin->fin_sum.ps_flags |= FIF_SHORT;
			// fr_checkv6sum picks its offload flag by ps_proto, so the protocol must be set before
			// the loop ends.
			fin->fin_sum.ps_proto = IPPROTO_TCP;
			if (frpr_tcpcommon(fin) == 0)
				fr_checkv6sum(fin);
			go = false;
			break;
		case IPPROTO_UDP:
			if (fin->fin_paylen < 8)
				fin->fin_sum.ps_flags |= FIF_SHORT;
			fin->fin_sum.ps_proto = IPPROTO_UDP;
			if (frpr_udpcommon(fin) == 0)
				fr_checkv6sum(fin);
			go = false;
			break;
		case IPPROTO_ICMPV6:
			frpr_icmp6(fin);
			go = false;
			break;
		case 41:
			fin->fin_sum.ps_flags |= ip6exthdr[1].ol_bit;
			go = false;
			break;
		case IPF_PROTO_GRE:
			if (fin->fin_paylen < 8)
				fin->fin_sum.ps_flags |= FIF_SHORT;
			frpr_gre(fin);
			go = false;
			break;
		case IPPROTO_ESP:
			if (fin->fin_paylen < 8)
				fin->fin_sum.ps_flags |= FIF_SHORT;
			(void)frpr_pullup(fin, 8);
			go = false;
			break;
		case IPPROTO_AH:
			if (fin->fin_paylen < 12)
				fin->fin_sum.ps_flags |= FIF_SHORT;
			// With an empty payload its first byte lies past the packet.
			if (fin->fin_paylen == 0 || frpr_pullup(fin, 12) == -1) {
				p = 59;
				go = false;
			} else
				p = payload(fin)[0];
			break;
		default:
			go = false;
			break;
		}
		if (fin->fin_iphdr == nullptr)
			return;
		// frpr_ipv6exthdr pulled only 8 bytes before stepping over the whole header. Asking for 0
		// more makes everything up to the new payload contiguous.
		if (ext && p != 59 && go && frpr_pullup(fin, 0) == -1) {
			p = 59;
			go = false;
		}
		if (p == 59)
			go = false;
	}
	fin->fin_sum.ps_proto = (uint8_t)p;
}

}  // namespace

// An unfragmented packet or first fragment must hold min bytes. A later fragment must start at or
// after min, or it would overlap the header: offset 8 with a minimum of 20 is flagged.
void
frpr_short(fr_info *fin, int min)
{
	if (fin->fin_fragoff == 0) {
		if (fin->fin_paylen < min)
			fin->fin_sum.ps_flags |= FIF_SHORT;
	} else if (fin->fin_fragoff < min)
		fin->fin_sum.ps_flags |= FIF_SHORT;
}

// Makes len bytes from the current payload contiguous, returning -1 if the chain was lost. Since
// the request is cut to the packet's length, 0 does not promise len bytes, and callers must still
// check fin_paylen.
int
frpr_pullup(fr_info *fin, int len)
{
	if (fin->fin_mbuf == nullptr)
		return 0;
	if (fin->fin_iphdr == nullptr)
		return -1;
	// With a 40-byte header, an 8-byte extension already walked and len 20, this comes to 20 + 40
	// + 8 = 68.
	int need = len + fin->fin_iphlen;
	if (fin->fin_payload != nullptr)
		need += (int)(fin->fin_payload - ((uint8_t *)fin->fin_iphdr + fin->fin_iphlen));
	// Never ask for more than the packet holds: a short packet is flagged, not lost.
	if (need > fin->fin_pktlen)
		need = fin->fin_pktlen;
	if (fin->fin_mbuf->m_len < need + fin->fin_ipoffset) {
		if (fr_pullup(fin->fin_mbuf, fin, need) == nullptr)
			return -1;
	}
	return 0;
}

// len counts from the IP header and want from the start of the mbuf's data. On success fin_iphdr
// and fin_payload are rebased; on failure the whole chain is freed, and the record and the
// caller's pointer are cleared.
void *
fr_pullup(struct mbuf *m, fr_info *fin, int len)
{
	if (m == nullptr)
		return nullptr;
	if ((fin->fin_sum.ps_flags & FIF_COALESCE) != 0)
		return fin->fin_iphdr;
	// The payload is remembered as an offset because the pull may move the bytes.
	const int dpoff = fin->fin_payload != nullptr ?
	    (int)(fin->fin_payload - (uint8_t *)fin->fin_iphdr) : -1;
	const int ipoff = fin->fin_ipoffset;
	const int want = len + ipoff;

	if (m->m_len < want) {
		struct mbuf **mp = fin->fin_mbufp;
		struct mbuf *head = mp != nullptr ? *mp : m;
		struct mbuf *prev = nullptr;
		// The mbuf holding the IP header need not be the head of the chain, so its predecessor is
		// found for relinking.
		for (struct mbuf *n = head; n != nullptr && n != m; n = n->m_next)
			prev = n;
		struct mbuf *n;
		// m_pullup can gather no more than fits in one header mbuf; longer requests go to
		// m_pulldown.
		if (want <= MHLEN)
			n = m_pullup(m, want);
		else
			n = m_pulldown(m, 0, want, nullptr) != nullptr ? m : nullptr;
		if (n == nullptr) {
			// m and what follows it are gone; what preceded it goes too.
			if (prev != nullptr) {
				prev->m_next = nullptr;
				if (mp != nullptr)
					m_freem(*mp);
			}
			if (mp != nullptr)
				*mp = nullptr;
			fin->fin_mbuf = nullptr;
			fin->fin_iphdr = nullptr;
			count_pull(fin, 1);
			return nullptr;
		}
		if (prev != nullptr)
			prev->m_next = n;
		else if (mp != nullptr)
			*mp = n;
		while (n->m_len == 0 && n->m_next != nullptr)
			n = n->m_next;
		m = n;
		fin->fin_mbuf = m;
		count_pull(fin, 0);
	}
	fin->fin_iphdr = mtod(m, uint8_t *) + ipoff;
	if (dpoff >= 0)
		fin->fin_payload = (uint8_t *)fin->fin_iphdr + dpoff;
	// Once the whole packet is contiguous, later pulls return at once.
	if (len == fin->fin_pktlen)
		fin->fin_sum.ps_flags |= FIF_COALESCE;
	return fin->fin_iphdr;
}

// Returns 1 when the whole packet is contiguous, 0 when there is no chain to work on, and -1 when
// the pull lost it. Only after 1 may a caller read up to fin_pktlen.
int
fr_coalesce(fr_info *fin)
{
	if ((fin->fin_sum.ps_flags & FIF_COALESCE) != 0)
		return 1;
	if (fin->fin_mbuf == nullptr || fin->fin_mbufp == nullptr)
		return 0;
	if (fr_pullup(fin->fin_mbuf, fin, fin->fin_pktlen) == nullptr) {
		if (fin->fin_dir == 0 || fin->fin_dir == 1)
			fr_badcoalesces[fin->fin_dir]++;
		if (fin->fin_mbufp != nullptr)
			*fin->fin_mbufp = nullptr;
		fin->fin_mbuf = nullptr;
		return -1;
	}
	return 1;
}

// Steps over one extension header and returns the type of the next, or 59 if the header is short,
// lost or longer than the payload. A repeated header is flagged unless multiple is set.
int
frpr_ipv6exthdr(fr_info *fin, int multiple, int proto)
{
	fin->fin_sum.ps_flags |= FIF_V6EXTHDR;
	if (fin->fin_paylen < 8) {
		fin->fin_sum.ps_flags |= FIF_SHORT;
		return 59;
	}
	if (frpr_pullup(fin, 8) == -1)
		return 59;
	const uint8_t *hdr = payload(fin);
	// The fragment header has a fixed size and no length byte. The others count 8-byte units
	// beyond the first, so a length byte of 2 means 8 + 16 = 24 bytes.
	const int hlen = proto == 44 ? 8 : 8 + 8 * hdr[1];
	if (hlen > fin->fin_paylen) {
		fin->fin_sum.ps_flags |= FIF_BAD;
		return 59;
	}
	for (int i = 0; ip6exthdr[i].ol_bit != 0; i++)
		if (ip6exthdr[i].ol_val == proto) {
			if (multiple == 0 && (fin->fin_sum.ps_optmask & ip6exthdr[i].ol_bit) != 0)
				fin->fin_sum.ps_flags |= FIF_BAD;
			else
				fin->fin_sum.ps_optmask |= ip6exthdr[i].ol_bit;
			break;
		}
	fin->fin_exthdr = fin->fin_payload;
	fin->fin_payload += hlen;
	fin->fin_paylen -= hlen;
	return hdr[0];
}

// Returns 0 when decoding may go on, 1 for a short or malformed header, and -1 when the chain was
// lost. Callers check the checksum only after 0.
int
frpr_tcpcommon(fr_info *fin)
{
	fin->fin_sum.ps_flags |= FIF_TCPUDP;
	if (fin->fin_fragoff != 0)
		return 0;
	if (frpr_pullup(fin, 20) == -1)
		return -1;
	const uint8_t *th = payload(fin);
	// The ports need only the first 4 bytes, so they are recorded even for a header cut short.
	if (fin->fin_paylen > 3) {
		fin->fin_data[0] = get16(th);
		fin->fin_data[1] = get16(th + 2);
	}
	if ((fin->fin_sum.ps_flags & FIF_SHORT) != 0)
		return 1;
	const int off = th[12] >> 4;
	if (off < 5) {
		fin->fin_sum.ps_flags |= FIF_BAD;
		return 1;
	}
	const uint8_t flags = th[13];
	fin->fin_tcpflags = flags;
	constexpr uint8_t FIN = 0x01, SYN = 0x02, RST = 0x04, PUSH = 0x08, ACK = 0x10, URG = 0x20;
	uint32_t ackno;
	memcpy(&ackno, th + 8, 4);
	// These tests catch impossible flag combinations. Without ACK, a segment needs SYN or RST and
	// none of URG, PUSH and FIN: 0x02 (SYN) goes through, while 0x01 (FIN alone) and 0x00 are
	// marked bad.
	if ((flags & URG) != 0 && get16(th + 18) == 0)
		fin->fin_sum.ps_flags |= FIF_BAD;
	else if ((flags & (SYN | FIN)) != 0 && (flags & (RST | ACK)) == RST)
		fin->fin_sum.ps_flags |= FIF_BAD;
	else if ((flags & SYN) != 0 && (flags & (URG | PUSH)) != 0)
		fin->fin_sum.ps_flags |= FIF_BAD;
	else if ((flags & ACK) == 0 && !(flags == SYN && ackno != 0) &&
	    ((flags & (RST | SYN)) == 0 || (flags & (URG | PUSH | FIN)) != 0))
		fin->fin_sum.ps_flags |= FIF_BAD;
	// The first pull covered the fixed 20 bytes; an offset of 8 asks for 32 to take in the
	// options.
	if (off > 5 && frpr_pullup(fin, off * 4) == -1)
		return -1;
	return 0;
}

int
frpr_udpcommon(fr_info *fin)
{
	fin->fin_sum.ps_flags |= FIF_TCPUDP;
	// Fewer than 4 bytes cannot hold both ports, so fin_data is left as it was.
	if (fin->fin_fragoff != 0 || fin->fin_paylen <= 3)
		return 0;
	if (frpr_pullup(fin, 8) == -1) {
		fin->fin_sum.ps_flags |= FIF_SHORT;
		return 1;
	}
	const uint8_t *uh = payload(fin);
	fin->fin_data[0] = get16(uh);
	fin->fin_data[1] = get16(uh + 2);
	return 0;
}

// The caller must have set ps_version; any value but 4 or 6 decodes nothing and still returns 0.
// -1 means the chain was lost, not that the packet is malformed.
int
fr_makefrip(int hlen, void *ip, fr_info *fin)
{
	fin->fin_nest = 0;
	fin->fin_iphlen = (uint16_t)hlen;
	fin->fin_rulenum = (uint32_t)-1;
	fin->fin_groupname[0] = (char)255;
	fin->fin_groupname[1] = '\0';
	fin->fin_iphdr = ip;
	fin->fin_payload = (uint8_t *)ip + hlen;

	const int v = fin->fin_sum.ps_version & 0xf;
	if (v == 4)
		frpr_ipv4hdr(fin);
	else if (v == 6)
		frpr_ipv6hdr(fin);
	if (fin->fin_iphdr == nullptr)
		return -1;
	return 0;
}

// m must not be null. The packet header's length is taken when there is one, and otherwise the
// chain is summed.
int
mbufchainlen(struct mbuf *m)
{
	if ((m->m_flags & M_PKTHDR) != 0)
		return m->m_pkthdr.len;
	int len = 0;
	for (; m != nullptr; m = m->m_next)
		len += m->m_len;
	return len;
}

namespace {

// The verdict of a receive-checksum offload: 1 good, -1 bad, 0 none.
int
offload_verdict(const fr_info *fin, uint32_t flag)
{
	const struct mbuf *m = fin->fin_mbuf;
	struct ifnet *ifp = fin->fin_iface;
	const uint32_t caps = ifp != nullptr ? (uint32_t)ifp->if_csum_flags_rx : 0;
	// The protocol's bit survives only if the interface has that receive offload enabled. Without
	// an interface caps is 0, and the packet's own claim is not believed.
	const uint32_t f = m->m_pkthdr.csum_flags & ((caps & flag) | 0xc);
	if (f == (flag | M_CSUM_TCP_UDP_BAD))
		return -1;
	if (f == (flag | M_CSUM_DATA))
		return m->m_pkthdr.csum_data == 0xffff ? 1 : -1;
	if (f == flag)
		return 1;
	return 0;
}

}  // namespace

// Records a verdict from the hardware in fin_l4sum, which spares fr_checkl4sum the summing. With
// no verdict it stays 0.
void
fr_checkv4sum(fr_info *fin)
{
	if ((fin->fin_sum.ps_flags & FIF_NOCKSUM) != 0 || fin->fin_l4sum != 0 ||
	    fin->fin_mbuf == nullptr)
		return;
	uint32_t flag;
	if (fin->fin_sum.ps_proto == IPPROTO_TCP)
		flag = M_CSUM_TCPv4;
	else if (fin->fin_sum.ps_proto == IPPROTO_UDP)
		flag = M_CSUM_UDPv4;
	else
		return;
	const int v = offload_verdict(fin, flag);
	if (v < 0) {
		fin->fin_sum.ps_flags |= FIF_BAD;
		fin->fin_l4sum = -1;
	} else if (v > 0)
		fin->fin_l4sum = 1;
}

// Unlike the IPv4 routine it leaves fin_l4sum alone, so after a good offload verdict fr_checkl4sum
// still sums the bytes.
void
fr_checkv6sum(fr_info *fin)
{
	if ((fin->fin_sum.ps_flags & FIF_NOCKSUM) != 0 || fin->fin_l4sum != 0 ||
	    fin->fin_mbuf == nullptr)
		return;
	uint32_t flag;
	if (fin->fin_sum.ps_proto == IPPROTO_TCP)
		flag = M_CSUM_TCPv6;
	else if (fin->fin_sum.ps_proto == IPPROTO_UDP)
		flag = M_CSUM_UDPv6;
	else
		return;
	if (offload_verdict(fin, flag) < 0)
		fin->fin_sum.ps_flags |= FIF_BAD;
}

// Returns 0 for good, -1 for bad and 1 when it cannot be judged, as with fragments or short
// packets. A computed result is kept in fin_l4sum, so the bytes are summed once per record.
int
fr_checkl4sum(fr_info *fin)
{
	if ((fin->fin_sum.ps_flags & FIF_NOCKSUM) != 0)
		return 0;
	if (fin->fin_l4sum == 1)
		return 0;
	if (fin->fin_l4sum == -1)
		return -1;
	if ((fin->fin_sum.ps_flags & (FIF_SHORT | FIF_FRAG | FIF_BAD)) != 0)
		return 1;
	int at;
	switch (fin->fin_sum.ps_proto) {
	case IPPROTO_TCP:
		at = 16;
		break;
	case IPPROTO_UDP:
		at = 6;
		break;
	case IPPROTO_ICMP:
		at = 2;
		break;
	default:
		return 1;
	}
	if (fin->fin_payload == nullptr || fin->fin_paylen < at + 2)
		return 1;
	const uint16_t stored = raw16(fin->fin_payload + at);
	// A stored zero in UDP means the sender computed no checksum, so there is nothing to compare.
	if (fin->fin_sum.ps_proto == IPPROTO_UDP && stored == 0) {
		fin->fin_l4sum = 1;
		return 0;
	}
	const uint16_t sum = fr_cksum(fin->fin_mbuf, fin->fin_iphdr, fin->fin_sum.ps_proto,
	    fin->fin_payload, fin->fin_iphlen + fin->fin_paylen);
	if (sum != stored) {
		fin->fin_l4sum = -1;
		return -1;
	}
	fin->fin_l4sum = 1;
	return 0;
}

// Computes the checksum the packet should carry, in stored byte order. l4hdr must lie in m's own
// data. The packet is changed while this runs, with the checksum field zeroed and m's start moved
// to the layer-4 header, and both are put back before returning.
uint16_t
fr_cksum(struct mbuf *m, void *ip, int proto, void *l4hdr, int len)
{
	const uint8_t *iph = (const uint8_t *)ip;
	uint32_t sum = 0;
	int hlen;
	if ((iph[0] >> 4) == 4) {
		hlen = (iph[0] & 0xf) << 2;
		const uint16_t *a = (const uint16_t *)(iph + 12);
		for (int i = 0; i < 4; i++)
			sum += raw16((const uint8_t *)(a + i));
		// The address words were added as they lie in memory, so these two values are swapped to
		// match.
		sum += htons((uint16_t)proto);
		sum += htons((uint16_t)(len - hlen));
	} else {
		hlen = 40;
		for (int i = 0; i < 16; i++)
			sum += raw16(iph + 8 + 2 * i);
		sum += htons((uint16_t)proto);
		sum += htons((uint16_t)(len - hlen));
	}
	int at;
	switch (proto) {
	case IPPROTO_TCP:
		at = 16;
		break;
	case IPPROTO_UDP:
		at = 6;
		break;
	case IPPROTO_ICMP:
		at = 2;
		// ICMP over IPv4 has no pseudo-header, so the sum so far is dropped.
		sum = 0;
		break;
	default:
		return 0xffff;
	}
	uint8_t *field = (uint8_t *)l4hdr + at;
	uint16_t saved;
	memcpy(&saved, field, 2);
	memset(field, 0, 2);
	// The layer-4 bytes start this far into the chain.
	const int skip = (int)((uint8_t *)l4hdr - mtod(m, uint8_t *));
	m->m_data = (char *)m->m_data + skip;
	m->m_len -= skip;
	// The layer-4 length is the pseudo-header's: IPv6 extension headers
	// already walked lie before l4hdr and outside it.
	const uint32_t body = (uint16_t)~in_cksum(m, len - hlen);
	m->m_data = (char *)m->m_data - skip;
	m->m_len += skip;
	memcpy(field, &saved, 2);
	sum += body;
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	return (uint16_t)~sum;
}

uint16_t
ipf_cksum(const uint16_t *buf, int len)
{
	uint32_t sum = 0;
	const uint8_t *p = (const uint8_t *)buf;
	for (; len > 1; len -= 2, p += 2)
		sum += raw16(p);
	// An odd last byte counts as if a zero byte followed it.
	if (len == 1) {
		uint16_t last = 0;
		memcpy(&last, p, 1);
		sum += last;
	}
	// Two folds are needed because the first can carry again: 0x1ffff becomes 0x10000, then
	// 0x10001, whose low half 0x0001 is complemented to 0xfffe.
	sum = (sum >> 16) + (sum & 0xffff);
	sum += sum >> 16;
	return (uint16_t)~sum;
}

// Copies the record into its fixed 32-bit layout. Pointers keep only their low 32 bits, so on a
// 64-bit kernel they cannot be turned back into addresses. Zeroing first gives any padding a fixed
// content.
void
fr_info_export(const fr_info *fin, fr_info32 *out)
{
	auto a = [](const void *p) { return (uint32_t)(uintptr_t)p; };
	memset(out, 0, sizeof(*out));
	out->fin_iface = a(fin->fin_iface);
	out->fin_sum = fin->fin_sum;
	out->fin_data[0] = fin->fin_data[0];
	out->fin_data[1] = fin->fin_data[1];
	out->fin_dir = fin->fin_dir;
	out->fin_reverse = fin->fin_reverse;
	out->fin_iphlen = fin->fin_iphlen;
	out->fin_tcpflags = fin->fin_tcpflags;
	out->fin_icmpcode = fin->fin_icmpcode;
	out->fin_rulenum = fin->fin_rulenum;
	memcpy(out->fin_groupname, fin->fin_groupname, 16);
	out->fin_rule = a(fin->fin_rule);
	out->fin_payload = a(fin->fin_payload);
	out->fin_paylen = fin->fin_paylen;
	out->fin_pktlen = fin->fin_pktlen;
	out->fin_ipoffset = fin->fin_ipoffset;
	out->fin_ipid = fin->fin_ipid;
	out->fin_fragoff = fin->fin_fragoff;
	out->fin_nest = fin->fin_nest;
	out->fin_errno = fin->fin_errno;
	out->fin_l4sum = fin->fin_l4sum;
	out->fin_pktnum = fin->fin_pktnum;
	out->fin_nattag = a(fin->fin_nattag);
	out->fin_exthdr = a(fin->fin_exthdr);
	out->fin_iphdr = a(fin->fin_iphdr);
	out->fin_mbufp = a(fin->fin_mbufp);
	out->fin_mbuf = a(fin->fin_mbuf);
}
