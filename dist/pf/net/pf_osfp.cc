// Passive OS fingerprints: the signature list the control program loads,
// the signature of a SYN, and the match of a rule's wanted OS.

#include "dist/pf/net/pf_norm.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/pool.h"
#include "sys/endian.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/tcp.h"
#include "netinet6/ip6.h"
#include "netinet6/in6.h"
#include "lib/libkern/libkern.h"

// Each loaded signature pairs traits of a SYN's IP and TCP headers with the OS names that share
// them, and this list keeps signatures in load order. pf_osfp_add turns a control request into a
// signature, then either adds a name to an identical one or appends a new one. For packets,
// pf_osfp_fingerprint reduces a SYN to the same structure, pf_osfp_find returns the first
// signature that fits, and pf_osfp_match tests its names against the OS a rule wants.
// pf_osfp_initialize must run first, since it sets up the list and both pools. No lock is taken
// here.
struct pf_osfp_list pf_osfp_list;

namespace {

struct pool osfp_entry_pl, osfp_pl;

constexpr uint8_t OSFP_TTL_DISTANCE = 40;
constexpr uint16_t OSFP_MSS_FIXED = 1460;
constexpr uint16_t OSFP_MTU = 1500;
constexpr uint16_t OSFP_HDR_LEN = 40;

// Three-bit codes, packed into fp_tcpopts in order of appearance. As NOP is 0, leading NOPs show
// up only in fp_optcnt.
constexpr uint64_t OPT_NOP = 0, OPT_WSCALE = 1, OPT_MSS = 2, OPT_SACK = 3, OPT_TS = 4;

// An OS id packs three ten-bit numbers: class in bits 20 to 29, version in 10 to 19, subtype in 0
// to 9. Class 3, version 2, subtype 0 is 0x300800.
inline uint32_t
os_class(uint32_t id)
{
	return (id >> 20) & 0x3ff;
}
inline uint32_t
os_version(uint32_t id)
{
	return (id >> 10) & 0x3ff;
}
inline uint32_t
os_subtype(uint32_t id)
{
	return id & 0x3ff;
}

const char *
prefix(uint16_t flags, uint16_t mod, uint16_t dc)
{
	return (flags & mod) ? "%" : (flags & dc) ? "*" : "";
}

uint64_t
request_opts(const struct pf_osfp_ioctl *r)
{
	// memcpy makes no demand on the alignment of the request's field.
	uint64_t v;
	memcpy(&v, r->fp_tcpopts, sizeof(v));
	return v;
}

void
fill_signature(struct pf_os_fingerprint *f, const struct pf_osfp_ioctl *r)
{
	memset(f, 0, sizeof(*f));
	f->fp_tcpopts = request_opts(r);
	f->fp_wsize = r->fp_wsize;
	f->fp_psize = r->fp_psize;
	f->fp_mss = r->fp_mss;
	f->fp_flags = r->fp_flags;
	f->fp_optcnt = r->fp_optcnt;
	f->fp_wscale = r->fp_wscale;
	f->fp_ttl = r->fp_ttl;
	SLIST_INIT(&f->fp_oses);
}

// A field with its multiple and wildcard flags.
bool
field_fits(uint16_t flags, uint16_t mod, uint16_t dc, uint32_t stored, uint32_t probe)
{
	if (flags & dc)
		return true;
	// The zero test guards the division. A stored 64 accepts 1408 (22 * 64), and also a probe of
	// 0.
	if (flags & mod)
		return stored != 0 && probe % stored == 0;
	return stored == probe;
}

// The first WSIZE flag found set decides how the stored number is read: ignored, a count of
// segments, a count of MTUs, or a divisor. With none set it is the plain window.
bool
window_fits(const struct pf_os_fingerprint *f, const struct pf_os_fingerprint *p)
{
	if (f->fp_flags & PF_OSFP_WSIZE_DC)
		return true;
	// The stored count is tried against the SYN's own unit, then against the fixed one. Count 4
	// accepts window 5840 with MSS 1460, and also with MSS 1400, because 5840 / 1460 is 4. A SYN
	// without an MSS fits neither way.
	auto by = [&](uint32_t unit, uint32_t fixed) {
		if (p->fp_mss == 0)
			return false;
		if (unit != 0 && p->fp_wsize % unit == 0 && p->fp_wsize / unit == f->fp_wsize)
			return true;
		return p->fp_wsize % fixed == 0 && p->fp_wsize / fixed == f->fp_wsize;
	};
	if (f->fp_flags & PF_OSFP_WSIZE_MSS)
		return by(p->fp_mss, OSFP_MSS_FIXED);
	// The 40 header bytes turn an MSS into an MTU: 1460 gives 1500, so count 4 wants a window of
	// 6000.
	if (f->fp_flags & PF_OSFP_WSIZE_MTU)
		return by((uint32_t)p->fp_mss + OSFP_HDR_LEN, OSFP_MTU);
	if (f->fp_flags & PF_OSFP_WSIZE_MOD)
		return f->fp_wsize != 0 && p->fp_wsize % f->fp_wsize == 0;
	return f->fp_wsize == p->fp_wsize;
}

}  // namespace

void
pf_osfp_initialize(void)
{
	// The nointr allocator and IPL_NONE keep both pools out of bounds for interrupt handlers.
	pool_init(&osfp_entry_pl, sizeof(struct pf_osfp_entry), 0, 0, 0, "pfosfpen",
	    &pool_allocator_nointr, IPL_NONE);
	pool_init(&osfp_pl, sizeof(struct pf_os_fingerprint), 0, 0, 0, "pfosfp",
	    &pool_allocator_nointr, IPL_NONE);
	SLIST_INIT(&pf_osfp_list);
}

// Walks to the tail and appends there. Load order is thereby precedence, because pf_osfp_find
// stops at the first fit.
void
pf_osfp_insert(struct pf_osfp_list *list, struct pf_os_fingerprint *f)
{
	struct pf_os_fingerprint *last = nullptr, *cur;
	SLIST_FOREACH(cur, list, fp_next)
		last = cur;
	if (last == nullptr)
		SLIST_INSERT_HEAD(list, f, fp_next);
	else
		SLIST_INSERT_AFTER(last, f, fp_next);
}

// Of the flags, just DF and TS0 must agree with the probe; the others say how a stored field is to
// be read. The result points into the list and stays owned by it.
struct pf_os_fingerprint *
pf_osfp_find(struct pf_osfp_list *list, const struct pf_os_fingerprint *p, uint8_t distance)
{
	struct pf_os_fingerprint *f;
	SLIST_FOREACH(f, list, fp_next) {
		if (f->fp_tcpopts != p->fp_tcpopts || f->fp_optcnt != p->fp_optcnt)
			continue;
		// Routers lower the TTL on the way, so the stored value must be at or above the one seen,
		// by at most distance. With 40, a stored 64 accepts 64 down to 24, and a stored 128
		// rejects 64.
		if (f->fp_ttl < p->fp_ttl || f->fp_ttl - p->fp_ttl > distance)
			continue;
		if ((f->fp_flags & (PF_OSFP_DF | PF_OSFP_TS0)) !=
		    (p->fp_flags & (PF_OSFP_DF | PF_OSFP_TS0)))
			continue;
		if (!field_fits(f->fp_flags, PF_OSFP_PSIZE_MOD, PF_OSFP_PSIZE_DC, f->fp_psize,
		    p->fp_psize))
			continue;
		if (!field_fits(f->fp_flags, PF_OSFP_MSS_MOD, PF_OSFP_MSS_DC, f->fp_mss, p->fp_mss))
			continue;
		if (!field_fits(f->fp_flags, PF_OSFP_WSCALE_MOD, PF_OSFP_WSCALE_DC, f->fp_wscale,
		    p->fp_wscale))
			continue;
		if (!window_fits(f, p))
			continue;
		return f;
	}
	return nullptr;
}

// Compares the stored values literally, with no wildcard or multiple logic, so two signatures
// count as the same only if they were written the same.
struct pf_os_fingerprint *
pf_osfp_find_exact(struct pf_osfp_list *list, const struct pf_os_fingerprint *p)
{
	struct pf_os_fingerprint *f;
	SLIST_FOREACH(f, list, fp_next) {
		if (f->fp_tcpopts == p->fp_tcpopts && f->fp_wsize == p->fp_wsize &&
		    f->fp_psize == p->fp_psize && f->fp_mss == p->fp_mss &&
		    f->fp_flags == p->fp_flags && f->fp_optcnt == p->fp_optcnt &&
		    f->fp_wscale == p->fp_wscale && f->fp_ttl == p->fp_ttl)
			return f;
	}
	return nullptr;
}

int
pf_osfp_add(struct pf_osfp_ioctl *r)
{
	struct pf_os_fingerprint probe;
	fill_signature(&probe, r);
	if (pf_status.debug >= PF_DEBUG_NOISY) {
		const uint16_t fl = r->fp_flags;
		const char *wp = (fl & PF_OSFP_WSIZE_MOD) ? "%" : (fl & PF_OSFP_WSIZE_MSS) ? "S"
		    : (fl & PF_OSFP_WSIZE_MTU) ? "T" : (fl & PF_OSFP_WSIZE_DC) ? "*" : "";
		printf("adding osfp %s %s %s = %s%d:%d:%d:%s%d:0x%llx %d "
		       "(TS=%s,M=%s%d,W=%s%d) %x\n",
		    r->fp_os.fp_class_nm, r->fp_os.fp_version_nm, r->fp_os.fp_subtype_nm, wp,
		    r->fp_wsize, r->fp_ttl, (fl & PF_OSFP_DF) != 0,
		    prefix(fl, PF_OSFP_PSIZE_MOD, PF_OSFP_PSIZE_DC), r->fp_psize,
		    (unsigned long long)probe.fp_tcpopts, r->fp_optcnt, (fl & PF_OSFP_TS0) ? "0" : "",
		    prefix(fl, PF_OSFP_MSS_MOD, PF_OSFP_MSS_DC), r->fp_mss,
		    prefix(fl, PF_OSFP_WSCALE_MOD, PF_OSFP_WSCALE_DC), r->fp_wscale, r->fp_os.fp_os);
	}
	// An identical signature is shared: the request then just adds another name to it.
	struct pf_os_fingerprint *f = pf_osfp_find_exact(&pf_osfp_list, &probe);
	if (f != nullptr) {
		struct pf_osfp_entry *e;
		SLIST_FOREACH(e, &f->fp_oses, fp_entry) {
			if (e->os.fp_os == r->fp_os.fp_os &&
			    memcmp(e->os.fp_class_nm, r->fp_os.fp_class_nm, 32) == 0 &&
			    memcmp(e->os.fp_version_nm, r->fp_os.fp_version_nm, 32) == 0 &&
			    memcmp(e->os.fp_subtype_nm, r->fp_os.fp_subtype_nm, 32) == 0)
				return EEXIST;
		}
	} else {
		// PR_NOWAIT makes pool_get return null instead of sleeping.
		f = (struct pf_os_fingerprint *)pool_get(&osfp_pl, PR_NOWAIT);
		if (f == nullptr)
			return ENOMEM;
		*f = probe;
		// The name entry is obtained before the signature is linked, so a signature on the list
		// has at least one name. pf_osfp_validate reads the first name without a null test and
		// relies on this.
		struct pf_osfp_entry *e = (struct pf_osfp_entry *)pool_get(&osfp_entry_pl, PR_NOWAIT);
		if (e == nullptr) {
			pool_put(&osfp_pl, f);
			return ENOMEM;
		}
		pf_osfp_insert(&pf_osfp_list, f);
		memcpy(&e->os, &r->fp_os, sizeof(e->os));
		// Debug output prints the stored names as strings, so the last byte is forced to be a
		// terminator.
		e->os.fp_class_nm[31] = e->os.fp_version_nm[31] = e->os.fp_subtype_nm[31] = '\0';
		SLIST_INSERT_HEAD(&f->fp_oses, e, fp_entry);
		return 0;
	}
	struct pf_osfp_entry *e = (struct pf_osfp_entry *)pool_get(&osfp_entry_pl, PR_NOWAIT);
	if (e == nullptr)
		return ENOMEM;
	memcpy(&e->os, &r->fp_os, sizeof(e->os));
	e->os.fp_class_nm[31] = e->os.fp_version_nm[31] = e->os.fp_subtype_nm[31] = '\0';
	SLIST_INSERT_HEAD(&f->fp_oses, e, fp_entry);
	return 0;
}

int
pf_osfp_get(struct pf_osfp_ioctl *r)
{
	// Saved first, because the memset below clears the request that carries it.
	const int num = r->fp_getnum;
	int i = 0;
	memset(r, 0, sizeof(*r));
	struct pf_os_fingerprint *f;
	SLIST_FOREACH(f, &pf_osfp_list, fp_next) {
		struct pf_osfp_entry *e;
		SLIST_FOREACH(e, &f->fp_oses, fp_entry) {
			// The index counts names, not signatures: if the first signature has two names, index
			// 2 is the first name of the second signature.
			if (i++ != num)
				continue;
			memcpy(&r->fp_os, &e->os, sizeof(r->fp_os));
			r->fp_os.fp_link = 0;
			r->fp_wsize = f->fp_wsize;
			r->fp_psize = f->fp_psize;
			r->fp_mss = f->fp_mss;
			r->fp_flags = f->fp_flags;
			r->fp_ttl = f->fp_ttl;
			r->fp_wscale = f->fp_wscale;
			r->fp_getnum = num;
			return 0;
		}
	}
	// The index lies past the last name, which tells a caller counting up from 0 that it is done.
	return EBUSY;
}

// Lists returned by pf_osfp_fingerprint lie inside the signatures freed here, so none may be kept
// across a flush.
void
pf_osfp_flush(void)
{
	struct pf_os_fingerprint *f;
	while ((f = SLIST_FIRST(&pf_osfp_list)) != nullptr) {
		// Unlinked before pool_put, because the link is part of the memory given back.
		SLIST_REMOVE_HEAD(&pf_osfp_list, fp_next);
		struct pf_osfp_entry *e;
		while ((e = SLIST_FIRST(&f->fp_oses)) != nullptr) {
			SLIST_REMOVE_HEAD(&f->fp_oses, fp_entry);
			pool_put(&osfp_entry_pl, e);
		}
		pool_put(&osfp_pl, f);
	}
}

struct pf_osfp_enlist *
pf_osfp_fingerprint(struct pf_pdesc *pd, struct mbuf *m, int off, const struct tcphdr *tcp)
{
	if ((pd->af != PF_INET && pd->af != PF_INET6) || pd->proto != IPPROTO_TCP ||
	    tcp == nullptr || tcp_off(tcp) < 5)
		return nullptr;
	// The data offset is a four-bit count of 32-bit words, so 15 * 4 = 60 bytes is the largest
	// header. It is pulled afresh to get the options behind the fixed part.
	uint8_t hdr[60];
	if (!pf_pull_hdr(m, off, hdr, (int)tcp_off(tcp) << 2, nullptr, nullptr, pd->af))
		return nullptr;
	// The IP header must lie in one piece at the start of the first mbuf.
	const struct ip *ip = pd->af == PF_INET ? mtod(m, const struct ip *) : nullptr;
	const struct ip6_hdr *ip6 = pd->af == PF_INET6 ? mtod(m, const struct ip6_hdr *) : nullptr;
	return pf_osfp_fingerprint_hdr(ip, ip6, (const struct tcphdr *)hdr);
}

// Needs the options contiguous behind the fixed TCP header. Returns the names of the fitting
// signature, borrowed from the list, or null if the packet is no plain SYN, is malformed or fits
// nothing.
struct pf_osfp_enlist *
pf_osfp_fingerprint_hdr(const struct ip *ip, const struct ip6_hdr *ip6, const struct tcphdr *tcp)
{
	if ((tcp->th_flags & (TH_SYN | TH_ACK)) != TH_SYN)
		return nullptr;
	struct pf_os_fingerprint fp;
	memset(&fp, 0, sizeof(fp));
	char srcname[64];
	if (ip != nullptr) {
		if ((ntohs(ip->ip_off) & IP_OFFMASK) != 0)
			return nullptr;
		fp.fp_psize = ntohs(ip->ip_len);
		fp.fp_ttl = ip->ip_ttl;
		if (ip->ip_off & htons(IP_DF))
			fp.fp_flags |= PF_OSFP_DF;
		const uint8_t *a = (const uint8_t *)&ip->ip_src;
		snprintf(srcname, sizeof(srcname), "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
	} else if (ip6 != nullptr) {
		// The IPv6 payload length leaves out the fixed header, so it is added to be comparable
		// with the IPv4 total length.
		fp.fp_psize = (uint16_t)(sizeof(struct ip6_hdr) + ntohs(ip6->ip6_plen));
		fp.fp_ttl = ip6->ip6_hlim;
		// IPv6 routers do not fragment, so the packet counts as having DF set.
		fp.fp_flags |= PF_OSFP_DF | PF_OSFP_INET6;
		snprintf(srcname, sizeof(srcname), "%s", ip6_sprintf(&ip6->ip6_src));
	} else
		return nullptr;
	fp.fp_wsize = ntohs(tcp->th_win);

	int cnt = ((int)tcp_off(tcp) << 2) - (int)sizeof(*tcp);
	const uint8_t *opt = (const uint8_t *)(tcp + 1);
	// Each option shifts the code word by three bits: MSS, NOP, WSCALE gives 2, then 16, then 129,
	// with a count of 3. The word has room for 21 codes; with more, the earliest fall off the top
	// while the count goes on.
	while (cnt > 0) {
		const uint8_t kind = opt[0];
		if (kind == 0)
			break;
		fp.fp_optcnt++;
		if (kind == 1) {
			fp.fp_tcpopts = (fp.fp_tcpopts << 3) | OPT_NOP;
			opt++;
			cnt--;
			continue;
		}
		if (cnt < 2)
			return nullptr;
		const int optlen = opt[1];
		// A length below 2 does not cover the kind and length bytes themselves, and 0 would keep
		// the loop from advancing.
		if (optlen > cnt || optlen < 2)
			return nullptr;
		switch (kind) {
		case 2:
			if (optlen >= 4) {
				uint16_t v;
				memcpy(&v, opt + 2, 2);
				fp.fp_mss = ntohs(v);
			}
			fp.fp_tcpopts = (fp.fp_tcpopts << 3) | OPT_MSS;
			break;
		case 3:
			if (optlen >= 3)
				fp.fp_wscale = opt[2];
			fp.fp_tcpopts = (fp.fp_tcpopts << 3) | OPT_WSCALE;
			break;
		case 4:
			fp.fp_tcpopts = (fp.fp_tcpopts << 3) | OPT_SACK;
			break;
		case 8:
			if (optlen >= 10) {
				uint32_t ts;
				memcpy(&ts, opt + 2, 4);
				if (ts == 0)
					fp.fp_flags |= PF_OSFP_TS0;
			}
			fp.fp_tcpopts = (fp.fp_tcpopts << 3) | OPT_TS;
			break;
		default:
			// One option outside the known kinds leaves the whole SYN unidentified.
			return nullptr;
		}
		opt += optlen;
		cnt -= optlen;
	}
	if (pf_status.debug >= PF_DEBUG_NOISY)
		printf("fingerprinted %s:%d  %d:%d:%d:%d:%llx (%d) (TS=%s,M=%s%d,W=%s%d)\n", srcname,
		    ntohs(tcp->th_sport), fp.fp_wsize, fp.fp_ttl, (fp.fp_flags & PF_OSFP_DF) != 0,
		    fp.fp_psize, (unsigned long long)fp.fp_tcpopts, fp.fp_optcnt,
		    (fp.fp_flags & PF_OSFP_TS0) ? "0" : "",
		    prefix(fp.fp_flags, PF_OSFP_MSS_MOD, PF_OSFP_MSS_DC), fp.fp_mss,
		    prefix(fp.fp_flags, PF_OSFP_WSCALE_MOD, PF_OSFP_WSCALE_DC), fp.fp_wscale);
	struct pf_os_fingerprint *f = pf_osfp_find(&pf_osfp_list, &fp, OSFP_TTL_DISTANCE);
	return f != nullptr ? &f->fp_oses : nullptr;
}

// A null list means no signature fitted; a rule wanting PF_OSFP_UNKNOWN matches then. Otherwise
// one fitting name is enough.
int
pf_osfp_match(struct pf_osfp_enlist *list, uint32_t os)
{
	if (os == PF_OSFP_ANY)
		return 1;
	if (list == nullptr) {
		if (pf_status.debug >= PF_DEBUG_NOISY)
			printf("osfp no match against %x\n", os);
		return os == PF_OSFP_UNKNOWN;
	}
	struct pf_osfp_entry *e;
	SLIST_FOREACH(e, list, fp_entry) {
		// A zero part of the wanted id is a wildcard: 0x300000 accepts class 3 in whatever
		// version, 0x300800 just its version 2.
		const uint32_t c = os_class(os), v = os_version(os), s = os_subtype(os);
		if ((c == 0 || c == os_class(e->os.fp_os)) && (v == 0 || v == os_version(e->os.fp_os)) &&
		    (s == 0 || s == os_subtype(e->os.fp_os))) {
			if (pf_status.debug >= PF_DEBUG_NOISY)
				printf("osfp matched %s %s %s  %x==%x\n", e->os.fp_class_nm,
				    e->os.fp_version_nm, e->os.fp_subtype_nm, os, e->os.fp_os);
			return 1;
		}
	}
	if (pf_status.debug >= PF_DEBUG_NOISY)
		printf("fingerprint 0x%x didn't match\n", os);
	return 0;
}

// Looks each signature up with a probe made from its own values. If something else comes back, an
// earlier signature hides this one; the first such case is printed and returned. Null means each
// signature finds itself.
struct pf_os_fingerprint *
pf_osfp_validate(void)
{
	struct pf_os_fingerprint *f;
	SLIST_FOREACH(f, &pf_osfp_list, fp_next) {
		struct pf_os_fingerprint probe = *f;
		// window_fits refuses a zero MSS for counted windows, so a nonzero one stands in.
		if (probe.fp_mss == 0)
			probe.fp_mss = 128;
		// Turns the stored count back into a window: 4 with MSS 1460 becomes 5840. The cast keeps
		// the low 16 bits.
		if (f->fp_flags & PF_OSFP_WSIZE_MSS)
			probe.fp_wsize = (uint16_t)(probe.fp_wsize * probe.fp_mss);
		else if (f->fp_flags & PF_OSFP_WSIZE_MTU)
			probe.fp_wsize = (uint16_t)(probe.fp_wsize * (probe.fp_mss + 40));
		else if (f->fp_flags & PF_OSFP_WSIZE_MOD)
			probe.fp_wsize = (uint16_t)(probe.fp_wsize * 2);
		// Distance 0 suffices, as the probe carries the stored TTL itself.
		struct pf_os_fingerprint *got = pf_osfp_find(&pf_osfp_list, &probe, 0);
		if (got != f) {
			const struct pf_osfp_entry *want = SLIST_FIRST(&f->fp_oses);
			if (got != nullptr) {
				const struct pf_osfp_entry *g = SLIST_FIRST(&got->fp_oses);
				printf("Found \"%s %s %s\" instead of \"%s %s %s\"\n", g->os.fp_class_nm,
				    g->os.fp_version_nm, g->os.fp_subtype_nm, want->os.fp_class_nm,
				    want->os.fp_version_nm, want->os.fp_subtype_nm);
			} else
				printf("Couldn't find \"%s %s %s\"\n", want->os.fp_class_nm,
				    want->os.fp_version_nm, want->os.fp_subtype_nm);
			return f;
		}
	}
	return nullptr;
}
