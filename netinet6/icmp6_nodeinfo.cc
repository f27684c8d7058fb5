// Node information queries: the name, address and supported-types
// answers, the older "who are you" query, and the DNS label form of the
// host name the name queries are matched against.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "kern/init_sysctl_base.h"
#include "net/if.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "netinet6/icmp6.h"
#include "netinet6/scope6_var.h"

namespace {

// The 16-byte node-information header after the IPv6 header.
struct icmp6_nodeinfo_hdr {
	// The packet header words are shared with plain ICMPv6: the query type and the flags sit in
	// the two 16-bit halves that echo uses for its id and sequence number.
	struct icmp6_hdr icmp6_ni_hdr;
	// Goes back unchanged, since the reply starts as a copy of the query's header; a querier can
	// match the answer to its question by it.
	uint8_t	icmp6_ni_nonce[8];
};
static_assert(sizeof(struct icmp6_nodeinfo_hdr) == 16);
#define ni_type icmp6_ni_hdr.icmp6_type
#define ni_code icmp6_ni_hdr.icmp6_code
#define ni_qtype icmp6_ni_hdr.icmp6_dataun.icmp6_un_data16[0]
#define ni_flags icmp6_ni_hdr.icmp6_dataun.icmp6_un_data16[1]

enum : int {
	NI_QTYPE_NOOP = 0, NI_QTYPE_SUPTYPES = 1, NI_QTYPE_FQDN = 2, NI_QTYPE_NODEADDR = 3,
	NI_QTYPE_IPV4ADDR = 4,
	ICMP6_NI_SUBJ_IPV6 = 0, ICMP6_NI_SUBJ_FQDN = 1,
	ICMP6_NI_QUERY = 139, ICMP6_NI_REPLY = 140,
};
// Node-address flags, in network order on the wire.
enum : uint16_t {
	// Of these, the code here sets only TRUNCATE, in a reply; the others pick addresses in a
	// query.
	NI_NODEADDR_FLAG_TRUNCATE = 0x0001, NI_NODEADDR_FLAG_ALL = 0x0002,
	NI_NODEADDR_FLAG_LINKLOCAL = 0x0008, NI_NODEADDR_FLAG_SITELOCAL = 0x0010,
	NI_NODEADDR_FLAG_GLOBAL = 0x0020, NI_NODEADDR_FLAG_ANYCAST = 0x0040,
};
// Bits of icmp6_nodeinfo. Zero turns every answer off; NAME and ADDR open the name and address
// queries separately.
enum : int { NI_NODEINFO_NAME = 0x1, NI_NODEINFO_ADDR = 0x2, NI_NODEINFO_OLDMCPREFIX = 0x4 };
// 40 + 16 = 56 bytes, the part that each reply built by ni6_input starts with.
constexpr int NI_HDRLEN = (int)(sizeof(struct ip6_hdr) + sizeof(struct icmp6_nodeinfo_hdr));

bool
ni_letter(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool
ni_digit(char c)
{
	return c >= '0' && c <= '9';
}

// An address counts only if the flag for its scope is set, and an anycast address needs the
// anycast flag as well. Counting in ni6_addrs and copying in ni6_store_addrs both go through this
// test, so that the reply size and its contents follow the same rule.
bool
ni_qualifies(const struct in6_ifaddr *ia, uint16_t flags)
{
	switch (in6_addrscope(&ia->ia_addr.sin6_addr)) {
	case IPV6_ADDR_SCOPE_LINKLOCAL:
		if (!(flags & NI_NODEADDR_FLAG_LINKLOCAL))
			return false;
		break;
	case IPV6_ADDR_SCOPE_SITELOCAL:
		if (!(flags & NI_NODEADDR_FLAG_SITELOCAL))
			return false;
		break;
	case IPV6_ADDR_SCOPE_GLOBAL:
		if (!(flags & NI_NODEADDR_FLAG_GLOBAL))
			return false;
		break;
	default:
		return false;
	}
	return !(ia->ia6_flags & IN6A_ANYCAST) || (flags & NI_NODEADDR_FLAG_ANYCAST);
}

// How many addresses a node-address query names; *ifpp is the subject's
// interface when not all addresses are asked for.
int
ni6_addrs(uint16_t flags, int code, const struct in6_addr *subj, struct ifnet **ifpp)
{
	*ifpp = nullptr;
	const bool all = (flags & NI_NODEADDR_FLAG_ALL) != 0;
	// Without the ALL flag the subject address selects the interface, so a query that has none
	// names no addresses.
	if (!all && (code != ICMP6_NI_SUBJ_IPV6 || subj == nullptr))
		return 0;
	int total = 0;
	struct ifnet *ifp;
	IFNET_FOREACH(ifp) {
		int n = 0;
		// The whole address list is walked before has_subj is looked at, so qualifying addresses
		// listed ahead of the subject are counted too.
		bool has_subj = false;
		for (struct in6_ifaddr *ia = in6_ifaddr_list; ia != nullptr; ia = ia->ia_next) {
			if (ia->ia_ifa.ifa_ifp != ifp)
				continue;
			if (!all && in6_equal(&ia->ia_addr.sin6_addr, subj))
				has_subj = true;
			if (ni_qualifies(ia, flags))
				n++;
		}
		if (all)
			total += n;
		else if (has_subj) {
			*ifpp = ifp;
			// Zero with *ifpp set is possible: the subject is ours, but no address on its
			// interface passes the flags.
			return n;
		}
	}
	return total;
}

// Lifetime and address records after the reply header; the length copied.
int
ni6_store_addrs(struct icmp6_nodeinfo_hdr *nni, uint16_t flags, struct ifnet *ifp0, int room)
{
	const bool all = (flags & NI_NODEADDR_FLAG_ALL) != 0;
	if (!all && ifp0 == nullptr)
		return 0;
	uint8_t *cp = (uint8_t *)(nni + 1);
	int copied = 0;
	struct ifnet *depr_ifp = nullptr;
	const time_t now = time_second;
	// Pass 0 writes the addresses that are not deprecated and notes the first interface that has a
	// deprecated one; pass 1 writes deprecated ones. When room runs out, the deprecated addresses
	// are therefore the first to be lost.
	for (int pass = 0; pass < 2; pass++) {
		struct ifnet *ifp;
		IFNET_FOREACH(ifp) {
			if (!all && ifp != ifp0)
				continue;
			if (pass == 1 && ifp != depr_ifp && depr_ifp != nullptr)
				continue;
			for (struct in6_ifaddr *ia = in6_ifaddr_list; ia != nullptr; ia = ia->ia_next) {
				if (ia->ia_ifa.ifa_ifp != ifp || !ni_qualifies(ia, flags))
					continue;
				const bool depr = (ia->ia6_flags & IN6A_DEPRECATED) != 0;
				if (pass == 0 && depr) {
					if (depr_ifp == nullptr)
						depr_ifp = ifp;
					continue;
				}
				if (pass == 1 && !depr)
					continue;
				// A record is 4 bytes of lifetime and 16 of address and is never split. With room
				// for 50 bytes, two records go in and a third qualifying address sets the truncate
				// flag instead.
				if (room - copied < 20) {
					nni->ni_flags |= htons(NI_NODEADDR_FLAG_TRUNCATE);
					return copied;
				}
				uint32_t ltime;
				const int64_t exp = ia->ia6_lifetime.ia6t_expire;
				// An expiry of 0 means no expiry and is sent as the largest value, 0x7fffffff; a
				// time already past becomes 0, and longer remainders are capped so that they fit
				// the 32-bit field.
				if (exp == 0)
					ltime = 0x7fffffff;
				else if (exp <= now)
					ltime = 0;
				else
					ltime = exp - now > 0x7fffffff ? 0x7fffffff : (uint32_t)(exp - now);
				ltime = htonl(ltime);
				memcpy(cp, &ltime, 4);
				// Work on a copy: clearing the embedded zone in place would change the interface's
				// own address.
				struct in6_addr a = ia->ia_addr.sin6_addr;
				in6_clearscope(&a);
				memcpy(cp + 4, &a, 16);
				cp += 20;
				copied += 20;
			}
		}
		if (depr_ifp == nullptr)
			break;
	}
	return copied;
}

// Counts the reply under its type (slot 3 + 140 = 143 of the statistics) and hands the mbuf to
// icmp6_reflect; callers don't touch n afterwards.
void
ni6_send(struct mbuf *n)
{
	icmp6_statinc(ICMP6_STAT_REFLECT);
	icmp6_statinc(ICMP6_STAT_OUTHIST + (u_int)ICMP6_NI_REPLY);
	icmp6_reflect(n, (int)sizeof(struct ip6_hdr));
}

// The "who are you" query: the host name as plain bytes.
void
ni6_whoareyou(struct mbuf *m, int off)
{
	// Both bits must be set for this older query; the name bit alone is not enough.
	if ((icmp6_nodeinfo & (NI_NODEINFO_NAME | NI_NODEINFO_OLDMCPREFIX)) !=
	    (NI_NODEINFO_NAME | NI_NODEINFO_OLDMCPREFIX))
		return;
	uint8_t code;
	// The code byte is fetched with m_copydata because nothing has made the header contiguous in
	// this packet yet.
	m_copydata(m, off + 1, 1, &code);
	if (code != 0) {
		icmp6_statinc(ICMP6_STAT_BADCODE);
		return;
	}
	struct mbuf *n = m_gethdr(M_DONTWAIT, MT_HEADER);
	if (n == nullptr)
		return;
	m_copy_pkthdr(n, m);
	// 40 bytes of IPv6 header, 8 of ICMPv6 header and 4 zero bytes, so the name starts at 52.
	const int hl = (int)sizeof(struct ip6_hdr) + 8 + 4;
	int nl = hostnamelen;
	// The reply stays in a single header mbuf, so a long host name is cut to what is left of
	// MHLEN.
	if (nl > (int)MHLEN - hl)
		nl = (int)MHLEN - hl;
	if (nl < 0)
		nl = 0;
	uint8_t *p = mtod(n, uint8_t *);
	m_copydata(m, 0, (int)sizeof(struct ip6_hdr), p);
	m_copydata(m, off, 8, p + sizeof(struct ip6_hdr));
	memset(p + sizeof(struct ip6_hdr) + 8, 0, 4);
	memcpy(p + hl, hostname, (size_t)nl);
	n->m_len = n->m_pkthdr.len = hl + nl;
	struct icmp6_hdr *r = (struct icmp6_hdr *)(p + sizeof(struct ip6_hdr));
	r->icmp6_type = ICMP6_NI_REPLY;
	r->icmp6_code = 0;
	ni6_send(n);
}

} // namespace

// The name in DNS label form (old: one length byte and the name), or null
// for a name that breaks the label rules or does not fit.
struct mbuf *
ni6_nametodns(const char *name, int namelen, int old)
{
	// The limit also lets the old form keep the length in its single leading byte.
	if (namelen < 0 || namelen > 255)
		return nullptr;
	// The label form asks for a cluster up front, while the old form takes one only when the name
	// and its length byte exceed a plain mbuf.
	const int len = old ? namelen + 1 : MCLBYTES;
	struct mbuf *m = m_get(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return nullptr;
	if (len > (int)MLEN) {
		if (m_clget(m, M_DONTWAIT) == nullptr) {
			m_free(m);
			return nullptr;
		}
	}
	m->m_len = 0;
	uint8_t *cp = mtod(m, uint8_t *);
	const int room = (m->m_flags & M_EXT) ? MCLBYTES : MLEN;
	if (old) {
		cp[0] = (uint8_t)namelen;
		memcpy(cp + 1, name, (size_t)namelen);
		m->m_len = namelen + 1;
		return m;
	}
	// An empty name gives an empty mbuf, not null, so callers must check m_len and not only the
	// pointer.
	if (namelen == 0)
		return m;
	int nterm = 2, dots = 0, o = 0;
	for (int i = 0; i < namelen; i++)
		dots += name[i] == '.';
	// A name with two or more dots is taken as complete and ends in one zero; a shorter one is
	// marked as truncated by two. "host.example.com" becomes 4 host 7 example 3 com 0, and "host"
	// becomes 4 host 0 0.
	if (dots >= 2)
		nterm = 1;
	const char *p = name, *end = name + namelen;
	while (p < end) {
		const char *q = p;
		while (q < end && *q != '.')
			q++;
		const int l = (int)(q - p);
		// A label has 1 to 63 characters, starts with a letter and ends with a letter or digit. An
		// empty label, as in "a..b", fails here with l equal to 0.
		if (l < 1 || l > 63 || !ni_letter(p[0]) ||
		    !(ni_letter(p[l - 1]) || ni_digit(p[l - 1])))
			goto fail;
		// Counts the length byte, the label and the closing zeros, so the terminators written
		// after the loop need no check of their own.
		if (o + 1 + l + nterm > room)
			goto fail;
		cp[o++] = (uint8_t)l;
		for (int i = 0; i < l; i++) {
			char c = p[i];
			if (!ni_letter(c) && !ni_digit(c) && c != '-')
				goto fail;
			if (c >= 'A' && c <= 'Z')
				c = (char)(c - 'A' + 'a');
			cp[o++] = (uint8_t)c;
		}
		p = q < end ? q + 1 : q;
		// The loop would otherwise stop at a trailing dot without noticing it; "host." is refused
		// here.
		if (q < end && p == end)
			goto fail;	// an empty last label
	}
	for (int i = 0; i < nterm; i++)
		cp[o++] = 0;
	m->m_len = o;
	return m;
fail:
	m_freem(m);
	return nullptr;
}

// Two encoded names match byte for byte, or label by label where either
// is truncated (its last label is the empty one before the final zero).
int
ni6_dnsmatch(const char *a, int alen, const char *b, int blen)
{
	if (alen == blen && memcmp(a, b, (size_t)alen) == 0)
		return 1;
	// Both names must end in a zero byte; the truncation test below relies on that last byte.
	if (alen < 1 || blen < 1 || a[alen - 1] != 0 || b[blen - 1] != 0)
		return 0;
	const char *a0 = a + alen, *b0 = b + blen;
	while (a < a0 && b < b0) {
		const int la = (uint8_t)a[0], lb = (uint8_t)b[0];
		// A length byte of 64 or more is no plain label (DNS uses the top bits for compression),
		// so such a name never matches.
		if (la >= 64 || lb >= 64)
			return 0;
		// A zero label just before the final zero on either side.
		if ((la == 0 && a + 1 == a0 - 1) || (lb == 0 && b + 1 == b0 - 1))
			return 1;
		// The bounds are checked before any label byte is read, as the lengths in the query come
		// from the network.
		if (la != lb || a + 1 + la > a0 || b + 1 + lb > b0)
			return 0;
		// Letters compare without regard to case, since the query need not be in the lower case
		// that ni6_nametodns produces.
		for (int i = 1; i <= la; i++) {
			char x = a[i], y = b[i];
			if (x >= 'A' && x <= 'Z')
				x = (char)(x - 'A' + 'a');
			if (y >= 'A' && y <= 'Z')
				y = (char)(y - 'A' + 'a');
			if (x != y)
				return 0;
		}
		a += 1 + la;
		b += 1 + lb;
		if (la == 0)
			return a == a0 && b == b0;
	}
	return a == a0 && b == b0;
}

// A node-information query (ICMPv6 type 139) at off; the packet stays
// with the caller.
void
ni6_input(struct mbuf *m0, int off)
{
	if (icmp6_nodeinfo == 0)
		return;
	const int icmp6len = m0->m_pkthdr.len - off;
	// Exactly 12 bytes marks the older query, which is shorter than the 16-byte header and has to
	// be sorted out before the length check below.
	if (icmp6len == 12) {
		ni6_whoareyou(m0, off);
		return;
	}
	// The header is addressed as ip6 + 1 further on, so a query behind extension headers is
	// ignored.
	if (icmp6len < (int)sizeof(struct icmp6_nodeinfo_hdr) || off != (int)sizeof(struct ip6_hdr))
		return;
	struct mbuf *m = m_dup(m0, 0, M_COPYALL, M_DONTWAIT);
	if (m == nullptr)
		return;
	// m_pullup frees the chain when it fails, so there is nothing left to release here.
	if (m->m_len < off + 16 && (m = m_pullup(m, off + 16)) == nullptr)
		return;
	const struct ip6_hdr *ip6 = mtod(m, const struct ip6_hdr *);
	const struct icmp6_nodeinfo_hdr *ni6 = (const struct icmp6_nodeinfo_hdr *)(ip6 + 1);
	struct ifnet *rcvif = m->m_pkthdr.rcvif;
	const int subjlen = icmp6len - 16;
	const int qtype = ntohs(ni6->ni_qtype);
	const int code = ni6->ni_code;
	const uint16_t flags = ntohs(ni6->ni_flags);
	bool oldfqdn = false;
	struct in6_addr subj;
	bool have_subj = false;
	struct mbuf *n = nullptr;
	int replylen = 0, addrs = 0;
	struct ifnet *subj_ifp = nullptr;

	// Only to one of our addresses, or a link-local multicast group.
	{
		struct sockaddr_in6 d;
		sockaddr_in6_init(&d, &ip6->ip6_dst, 0, 0, 0);
		const bool llmc = in6_is_multicast(&ip6->ip6_dst) &&
		    (ip6->ip6_dst.s6_addr[1] & 0x0f) == IPV6_ADDR_SCOPE_LINKLOCAL;
		if (!llmc && ifa_ifwithaddr((const struct sockaddr *)&d) == nullptr)
			goto bad;
	}
	// Query types above 4 skip the subject checks and are settled in the switch below.
	if (qtype <= NI_QTYPE_IPV4ADDR) {
		if ((qtype == NI_QTYPE_NOOP || qtype == NI_QTYPE_SUPTYPES) &&
		    code == ICMP6_NI_SUBJ_FQDN && subjlen == 0) {
			// no subject needed
		} else if (code == ICMP6_NI_SUBJ_IPV6) {
			// A name query with no subject at all is the older form, and it gets the name with one
			// length byte.
			if (qtype == NI_QTYPE_FQDN && subjlen == 0)
				oldfqdn = true;
			else {
				if (subjlen != 16)
					goto bad;
				m_copydata(m, off + 16, 16, &subj);
				// The subject must equal the address the query was sent to. The zone is embedded
				// first because the destination in the packet carries one. A query to a multicast
				// group that names one of our unicast addresses is therefore dropped.
				if (in6_setscope(&subj, rcvif, nullptr) != 0 ||
				    !in6_equal(&subj, &ip6->ip6_dst))
					goto bad;
				have_subj = true;
			}
		} else if (code == ICMP6_NI_SUBJ_FQDN) {
			if (subjlen <= 0 || subjlen > MCLBYTES)
				goto bad;
			struct mbuf *ours = ni6_nametodns(hostname, hostnamelen, 0);
			if (ours == nullptr)
				goto bad;
			// The name may be spread over several mbufs, and the match needs it in one piece;
			// subjlen was limited to the cluster size above.
			struct mbuf *q = m_getcl(M_DONTWAIT, MT_DATA, 0);
			if (q == nullptr) {
				m_freem(ours);
				goto bad;
			}
			m_copydata(m, off + 16, subjlen, mtod(q, char *));
			const int ok = ni6_dnsmatch(mtod(q, const char *), subjlen,
			    mtod(ours, const char *), ours->m_len);
			m_freem(q);
			m_freem(ours);
			if (!ok)
				goto bad;
		} else
			goto bad;
	}
	switch (qtype) {
	case NI_QTYPE_FQDN:
		if (!(icmp6_nodeinfo & NI_NODEINFO_NAME))
			goto bad;
		break;
	case NI_QTYPE_NODEADDR:
	case NI_QTYPE_IPV4ADDR:
		if (!(icmp6_nodeinfo & NI_NODEINFO_ADDR))
			goto bad;
		break;
	case NI_QTYPE_NOOP:
	case NI_QTYPE_SUPTYPES:
		break;
	default:
		// Unknown types get the name in the old form.
		if (!(icmp6_nodeinfo & NI_NODEINFO_NAME))
			goto bad;
		oldfqdn = true;
		break;
	}
	switch (qtype) {
	case NI_QTYPE_NOOP:
		replylen = NI_HDRLEN;
		break;
	case NI_QTYPE_SUPTYPES:
		replylen = NI_HDRLEN + 4;
		break;
	case NI_QTYPE_NODEADDR:
		addrs = ni6_addrs(flags, code, have_subj ? &subj : nullptr, &subj_ifp);
		replylen = NI_HDRLEN + 20 * addrs;
		// The reply is held to one cluster. If that is 2048 bytes, 2048 - 56 = 1992 bytes remain,
		// enough for 99 records; ni6_store_addrs flags the rest as truncated.
		if (replylen > MCLBYTES)
			replylen = MCLBYTES;
		break;
	case NI_QTYPE_IPV4ADDR:
		// IPv4 address queries pass the checks above but get no answer, which agrees with the
		// supported-types bits below.
		goto bad;
	default:
		replylen = NI_HDRLEN + 4;
		break;
	}
	n = m_gethdr(M_DONTWAIT, MT_DATA);
	if (n == nullptr)
		goto bad;
	if (replylen > (int)MHLEN) {
		if (m_clget(n, M_DONTWAIT) == nullptr)
			goto bad;
	}
	// The packet header moves to the reply, but the data of m stays and is still read below, so m
	// is freed only at the end.
	m_move_pkthdr(n, m);
	{
		uint8_t *p = mtod(n, uint8_t *);
		memcpy(p, mtod(m, const uint8_t *), NI_HDRLEN);
		struct icmp6_nodeinfo_hdr *nni = (struct icmp6_nodeinfo_hdr *)(p + sizeof(struct ip6_hdr));
		nni->ni_code = 0;
		n->m_len = NI_HDRLEN;
		switch (qtype) {
		case NI_QTYPE_NOOP:
			nni->ni_flags = 0;
			break;
		case NI_QTYPE_SUPTYPES: {
			nni->ni_flags = 0;
			// Bit n stands for query type n: 0x0f reports types 0 to 3 and leaves out type 4, the
			// IPv4 addresses.
			const uint32_t bits = htonl(0x0000000f);
			memcpy(nni + 1, &bits, 4);
			n->m_len += 4;
			break;
		}
		case NI_QTYPE_NODEADDR: {
			// The flags word keeps the query's bits here, unlike in the other replies, and
			// ni6_store_addrs may add the truncate bit to it.
			const int room = replylen - NI_HDRLEN;
			n->m_len += ni6_store_addrs(nni, flags, subj_ifp, room);
			break;
		}
		default: {
			nni->ni_flags = 0;
			memset(nni + 1, 0, 4);
			n->m_len += 4;
			struct mbuf *name = ni6_nametodns(hostname, hostnamelen, oldfqdn ? 1 : 0);
			if (name == nullptr)
				goto bad;
			if (name->m_next != nullptr) {
				m_freem(name);
				goto bad;
			}
			// The name hangs on as a second mbuf and belongs to n from here on.
			n->m_next = name;
			break;
		}
		}
		nni->ni_type = ICMP6_NI_REPLY;
		// The header taken over from the query still holds the query's length, so it is summed
		// again over the chain.
		int total = 0;
		for (struct mbuf *x = n; x != nullptr; x = x->m_next)
			total += x->m_len;
		n->m_pkthdr.len = total;
	}
	m_freem(m);
	ni6_send(n);
	return;
// Drops the query's copy and any half-built reply without an answer; the caller's own packet is
// untouched.
bad:
	m_freem(m);
	if (n != nullptr)
		m_freem(n);
}
