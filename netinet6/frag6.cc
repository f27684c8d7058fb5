// Fragment reassembly, Destination Options and Routing header input.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/socketvar.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_var.h"
#include "netinet6/icmp6.h"

namespace {

// Reassembles fragmented IPv6 packets and steps past Destination Options and Routing headers; the
// input routines return the next header to handle, or IPPROTO_DONE once the packet is gone or
// held. frag6_input hangs a fragment on the queue matching its identification, source and
// destination, and the arrival that closes the last gap turns the queue into one packet. The
// queues and their two counters are shared under frag6_lock, and the timers take softnet_lock
// before it. Queues that stay incomplete leave through frag6_slowtimo or frag6_drain, both by way
// of frag6_freef.
struct ip6_frag_entry {
	struct ip6_frag_entry *next, *prev;
	struct mbuf *m;
	int	off;		// offset of the fragmentable data in m
	int	frglen;		// fragmentable length
	int	fragoff;	// offset in the original packet's fragmentable part
	uint16_t mff;
};

struct ip6q_rec {
	uint8_t	nxt;
	struct ip6_frag_entry *head;	// sorted by fragoff
	uint32_t ident;
	uint8_t	ttl;
	struct in6_addr src, dst;
	struct ip6q_rec *next, *prev;
	// Length of the headers between the IPv6 header and the fragment header; -1 until the fragment
	// at offset 0 arrives, since that one decides it.
	int	unfrglen;
	int	nfrag;
};

struct ip6q_rec *ip6q;
int frag6_nfragpackets;
int frag6_nfrags;
kmutex_t frag6_lock;
bool frag6_drainwanted;

void
frag6_unlink(struct ip6q_rec *q)
{
	KASSERT(mutex_owned(&frag6_lock));
	if (q->prev != nullptr)
		q->prev->next = q->next;
	else
		ip6q = q->next;
	if (q->next != nullptr)
		q->next->prev = q->prev;
	// Takes off what is still counted in q->nfrag, so a caller that frees the entries must not
	// lower frag6_nfrags for them as well.
	frag6_nfrags -= q->nfrag;
	frag6_nfragpackets--;
	free(q, M_TEMP);
}

void
restore_addrs(struct mbuf *m, const struct ip6q_rec *q)
{
	struct ip6_hdr *ip6 = mtod(m, struct ip6_hdr *);
	ip6->ip6_src = q->src;
	ip6->ip6_dst = q->dst;
}

// Frees a queue; its first fragment, if it came, draws time exceeded.
void
frag6_freef(struct ip6q_rec *q, bool report)
{
	for (struct ip6_frag_entry *e = q->head; e != nullptr;) {
		struct ip6_frag_entry *n = e->next;
		if (e->fragoff == 0 && report) {
			restore_addrs(e->m, q);
			icmp6_error(e->m, ICMP6_TIME_EXCEEDED, ICMP6_TIME_EXCEED_REASSEMBLY, 0);
		} else
			m_freem(e->m);
		free(e, M_TEMP);
		e = n;
	}
	frag6_unlink(q);
}

} // namespace

void
frag6_init(void)
{
	ip6q = nullptr;
	mutex_init(&frag6_lock, MUTEX_DEFAULT, IPL_VM);
}

int
frag6_input(struct mbuf **mp, int *offp, int)
{
	struct mbuf *m = *mp;
	const int offset = *offp;
	if (m->m_pkthdr.len < offset + (int)sizeof(struct ip6_frag)) {
		ip6_statinc(IP6_STAT_TOOSHORT);
		m_freem(m);
		return IPPROTO_DONE;
	}
	if (m->m_len < offset + (int)sizeof(struct ip6_frag) &&
	    (m = m_pullup(m, offset + (int)sizeof(struct ip6_frag))) == nullptr) {
		ip6_statinc(IP6_STAT_TOOSHORT);
		return IPPROTO_DONE;
	}
	struct ip6_hdr *ip6 = mtod(m, struct ip6_hdr *);
	const struct ip6_frag *fh = (const struct ip6_frag *)(mtod(m, char *) + offset);
	struct in6_ifaddr *dia = in6_ifawithaddr(&ip6->ip6_dst);
	struct ifnet *dstifp = dia != nullptr ? dia->ia_ifa.ifa_ifp : nullptr;
	if (ip6->ip6_plen == 0) {
		icmp6_error(m, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_HEADER, offset);
		in6_ifstat_inc(dstifp, IFS6_REASS_FAIL);
		return IPPROTO_DONE;
	}
	const uint16_t offlg = ntohs(fh->ip6f_offlg);
	const int plen = ntohs(ip6->ip6_plen);
	// Offsets count 8-byte units, so a fragment with more to follow must hold a multiple of 8.
	// With offset 40, a plen of 1240 means 1232 bytes of data and passes; 1241 leaves 1233 and
	// draws an error pointing at byte 4, the payload length field.
	if ((offlg & IP6F_MORE_FRAG) &&
	    (((plen - (offset - (int)sizeof(struct ip6_hdr)) - (int)sizeof(struct ip6_frag)) & 7) != 0)) {
		icmp6_error(m, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_HEADER, 4);
		in6_ifstat_inc(dstifp, IFS6_REASS_FAIL);
		return IPPROTO_DONE;
	}
	ip6_statinc(IP6_STAT_FRAGMENTS);
	in6_ifstat_inc(dstifp, IFS6_REASS_REQD);
	const int fragoff = offlg & IP6F_OFF_MASK;
	// A lone fragment is already whole: it bypasses the queues, and its fragment header stays in
	// the packet while *offp moves past it.
	if (fragoff == 0 && (offlg & IP6F_MORE_FRAG) == 0) {
		ip6_statinc(IP6_STAT_REASSEMBLED);
		in6_ifstat_inc(dstifp, IFS6_REASS_OK);
		*offp = offset + (int)sizeof(struct ip6_frag);
		*mp = m;
		return fh->ip6f_nxt;
	}
	mutex_enter(&frag6_lock);
	struct ip6q_rec *q;
	const int dataoff = offset + (int)sizeof(struct ip6_frag);
	const int frglen = (int)sizeof(struct ip6_hdr) + plen - dataoff;
	struct ip6_frag_entry *e;
	if (ip6_maxfrags >= 0 && frag6_nfrags >= ip6_maxfrags)
		goto dropfrag;
	for (q = ip6q; q != nullptr; q = q->next)
		if (q->ident == fh->ip6f_ident && in6_equal(&q->src, &ip6->ip6_src) &&
		    in6_equal(&q->dst, &ip6->ip6_dst))
			break;
	if (q == nullptr) {
		if (ip6_maxfragpackets >= 0 && frag6_nfragpackets >= ip6_maxfragpackets)
			goto dropfrag;
		q = (struct ip6q_rec *)malloc(sizeof(*q), M_TEMP, M_NOWAIT | M_ZERO);
		if (q == nullptr)
			goto dropfrag;
		frag6_nfragpackets++;
		q->next = ip6q;
		if (ip6q != nullptr)
			ip6q->prev = q;
		ip6q = q;
		q->ident = fh->ip6f_ident;
		// Counted down once per frag6_slowtimo call; at the usual two calls a second that is 60
		// seconds.
		q->ttl = 120;
		q->src = ip6->ip6_src;
		q->dst = ip6->ip6_dst;
		q->unfrglen = -1;
	}
	if (fragoff == 0) {
		q->unfrglen = offset - (int)sizeof(struct ip6_hdr);
		q->nxt = fh->ip6f_nxt;
	}
	// Until the first fragment is here the length of the unfragmentable part is unknown, so offset
	// plus length is tested alone; the loop below repeats the test for waiting fragments once it
	// is known.
	if ((q->unfrglen >= 0 && q->unfrglen + fragoff + frglen > (int)IPV6_MAXPACKET) ||
	    (q->unfrglen < 0 && fragoff + frglen > (int)IPV6_MAXPACKET)) {
		mutex_exit(&frag6_lock);
		icmp6_error(m, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_HEADER, offset + 2);
		return IPPROTO_DONE;
	}
	if (fragoff == 0) {
		// Fragments queued before the first that now prove too long.
		for (e = q->head; e != nullptr;) {
			struct ip6_frag_entry *n = e->next;
			if (q->unfrglen + e->fragoff + e->frglen > (int)IPV6_MAXPACKET) {
				if (e->prev != nullptr)
					e->prev->next = e->next;
				else
					q->head = e->next;
				if (e->next != nullptr)
					e->next->prev = e->prev;
				q->nfrag--;
				frag6_nfrags--;
				struct mbuf *em = e->m;
				// The fragment header is the 8 bytes before the data, and its offset field sits 2
				// bytes in.
				const int eoff = e->off - 8;
				free(e, M_TEMP);
				restore_addrs(em, q);
				icmp6_error(em, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_HEADER, eoff + 2);
			}
			e = n;
		}
	}
	e = (struct ip6_frag_entry *)malloc(sizeof(*e), M_TEMP, M_NOWAIT | M_ZERO);
	if (e == nullptr)
		goto dropfrag;
	e->m = m;
	e->off = dataoff;
	e->frglen = frglen;
	e->fragoff = fragoff;
	e->mff = offlg & IP6F_MORE_FRAG;
	{
		struct ip6_frag_entry *after = nullptr, *at = q->head;
		while (at != nullptr && at->fragoff <= fragoff) {
			after = at;
			at = at->next;
		}
		// An overlap with either neighbour drops the new fragment and keeps the queued ones. After
		// a piece covering bytes 0 to 1231, offset 1232 fits while 1224 is refused.
		if ((after != nullptr && after->fragoff + after->frglen > fragoff) ||
		    (at != nullptr && fragoff + frglen > at->fragoff)) {
			free(e, M_TEMP);
			goto dropfrag;
		}
		e->prev = after;
		e->next = at;
		if (after != nullptr)
			after->next = e;
		else
			q->head = e;
		if (at != nullptr)
			at->prev = e;
		q->nfrag++;
		frag6_nfrags++;
	}
	{
		// Walks on while each piece starts where the one before it ended. A gap, or a last piece
		// with its more-fragments bit set, leaves the packet waiting; the new fragment belongs to
		// the queue by now, so it is not freed.
		int next = 0;
		struct ip6_frag_entry *last = nullptr;
		for (e = q->head; e != nullptr; e = e->next) {
			if (e->fragoff != next) {
				mutex_exit(&frag6_lock);
				return IPPROTO_DONE;
			}
			next += e->frglen;
			last = e;
		}
		if (last == nullptr || last->mff) {
			mutex_exit(&frag6_lock);
			return IPPROTO_DONE;
		}
	}
	{
		// Reassemble onto the first fragment's packet.
		struct ip6_frag_entry *first = q->head;
		struct mbuf *t = first->m;
		int total = first->frglen;
		m_adj(t, -(t->m_pkthdr.len - (first->off + first->frglen)));
		for (e = first->next; e != nullptr;) {
			struct ip6_frag_entry *n = e->next;
			// The headers in front go first, so that the packet length then exceeds frglen by just
			// the trailing bytes.
			m_adj(e->m, e->off);
			m_adj(e->m, -(e->m->m_pkthdr.len - e->frglen));
			total += e->frglen;
			m_cat(t, e->m);
			free(e, M_TEMP);
			e = n;
		}
		const int fhoff = first->off - (int)sizeof(struct ip6_frag);
		free(first, M_TEMP);
		q->head = nullptr;
		struct ip6_hdr *rip6 = mtod(t, struct ip6_hdr *);
		// Saved because frag6_unlink frees q before the preceding header's next-header byte is
		// rewritten.
		const uint8_t nxt = q->nxt;
		// Remove the fragment header: the headers before it move up.
		if (t->m_len >= fhoff + (int)sizeof(struct ip6_frag)) {
			// Slides the fhoff bytes of headers 8 bytes up over the fragment header, then starts
			// the mbuf 8 bytes later, so the payload stays where it is. The two ranges overlap,
			// hence memmove.
			memmove(mtod(t, char *) + sizeof(struct ip6_frag), mtod(t, char *), (size_t)fhoff);
			t->m_data = (char *)t->m_data + sizeof(struct ip6_frag);
			t->m_len -= (int)sizeof(struct ip6_frag);
		} else {
			struct mbuf *rest = m_split(t, fhoff, M_DONTWAIT);
			if (rest == nullptr) {
				q->nfrag = 0;
				frag6_unlink(q);
				mutex_exit(&frag6_lock);
				m_freem(t);
				ip6_statinc(IP6_STAT_FRAGDROPPED);
				return IPPROTO_DONE;
			}
			m_adj(rest, sizeof(struct ip6_frag));
			m_cat(t, rest);
		}
		rip6 = mtod(t, struct ip6_hdr *);
		// The payload length leaves out the 40-byte IPv6 header: 3000 bytes of data with fhoff 48
		// give 3008.
		rip6->ip6_plen = htons((uint16_t)(total + fhoff - (int)sizeof(struct ip6_hdr)));
		rip6->ip6_src = q->src;
		rip6->ip6_dst = q->dst;
		q->nfrag = q->nfrag;	// every fragment leaves the count below
		frag6_unlink(q);
		mutex_exit(&frag6_lock);
		*ip6_get_prevhdr(t, fhoff) = nxt;
		// Joining the chain leaves the packet header's total out of date, so it is summed anew.
		int len = 0;
		for (struct mbuf *x = t; x != nullptr; x = x->m_next)
			len += x->m_len;
		t->m_pkthdr.len = len;
		ip6_statinc(IP6_STAT_REASSEMBLED);
		in6_ifstat_inc(dstifp, IFS6_REASS_OK);
		*mp = t;
		*offp = fhoff;
		return nxt;
	}
dropfrag:
	mutex_exit(&frag6_lock);
	in6_ifstat_inc(dstifp, IFS6_REASS_FAIL);
	ip6_statinc(IP6_STAT_FRAGDROPPED);
	m_freem(m);
	return IPPROTO_DONE;
}

int
ip6_reass_packet(struct mbuf **mp, int offset)
{
	int off = offset;
	if (frag6_input(mp, &off, IPPROTO_FRAGMENT) == IPPROTO_DONE) {
		*mp = nullptr;
		// Also the answer for a fragment that was merely queued; either way the packet no longer
		// belongs to the caller, whence the cleared *mp.
		return EINVAL;
	}
	return 0;
}

void
frag6_slowtimo(void)
{
	mutex_enter(softnet_lock);
	mutex_enter(&frag6_lock);
	for (struct ip6q_rec *q = ip6q; q != nullptr;) {
		struct ip6q_rec *n = q->next;
		if (--q->ttl == 0) {
			ip6_statinc(IP6_STAT_FRAGTIMEOUT);
			frag6_freef(q, true);
		}
		q = n;
	}
	// New queues go in at the head, so the tail is the oldest and goes first. The unsigned compare
	// turns a negative limit into a huge one, so -1 evicts nothing.
	while ((unsigned)frag6_nfragpackets > (unsigned)ip6_maxfragpackets && ip6q != nullptr) {
		struct ip6q_rec *tail = ip6q;
		while (tail->next != nullptr)
			tail = tail->next;
		ip6_statinc(IP6_STAT_FRAGOVERFLOW);
		frag6_freef(tail, true);
	}
	mutex_exit(&frag6_lock);
	mutex_exit(softnet_lock);
}

void
frag6_drainstub(void)
{
	// Leaves the freeing to frag6_fasttimo, so the caller needs neither lock.
	frag6_drainwanted = true;
}

void
frag6_fasttimo(void)
{
	mutex_enter(softnet_lock);
	if (frag6_drainwanted) {
		frag6_drain();
		frag6_drainwanted = false;
	}
	mutex_exit(softnet_lock);
}

void
frag6_drain(void)
{
	// Gives up instead of waiting when the lock is held; the queues then stay as they are.
	if (!mutex_tryenter(&frag6_lock))
		return;
	while (ip6q != nullptr) {
		ip6_statinc(IP6_STAT_FRAGDROPPED);
		frag6_freef(ip6q, true);
	}
	mutex_exit(&frag6_lock);
}

int
dest6_input(struct mbuf **mp, int *offp, int)
{
	struct mbuf *m = *mp;
	const int off = *offp;
	if (m->m_pkthdr.len < off + 2) {
		ip6_statinc(IP6_STAT_TOOSHORT);
		m_freem(m);
		return IPPROTO_DONE;
	}
	uint8_t h[2];
	m_copydata(m, off, 2, h);
	// The length byte counts 8-byte units beyond the first, so 1 means 16 bytes.
	const int dstoptlen = (h[1] + 1) << 3;
	if (m->m_pkthdr.len < off + dstoptlen) {
		ip6_statinc(IP6_STAT_TOOSHORT);
		m_freem(m);
		return IPPROTO_DONE;
	}
	// A long header need not fit a plain mbuf; a failed pull-down has
	// freed the packet.
	int hoff = 0;
	struct mbuf *n = m_pulldown(m, off, dstoptlen, &hoff);
	if (n == nullptr)
		return IPPROTO_DONE;
	uint8_t *hstart = mtod(n, uint8_t *) + hoff;
	uint8_t *opt = hstart + 2;
	int left = dstoptlen - 2;
	while (left > 0) {
		int optlen;
		if (opt[0] == IP6OPT_PAD1)
			optlen = 1;
		else {
			// Pad1 is a lone byte without a length; another option needs its two leading bytes and
			// its data within what is left, or the walk would run past the header.
			if (left < 2 || opt[1] + 2 > left) {
				ip6_statinc(IP6_STAT_TOOSMALL);
				m_freem(m);
				return IPPROTO_DONE;
			}
			if (opt[0] == IP6OPT_PADN)
				optlen = opt[1] + 2;
			else {
				// The option is located by its offset from the packet's start, as it may lie in
				// another mbuf than m. A result of zero or more is the data length without the
				// type and length bytes.
				const int skip = ip6_unknown_opt(opt, m, off + (int)(opt - hstart));
				if (skip < 0)
					return IPPROTO_DONE;
				optlen = skip + 2;
			}
		}
		opt += optlen;
		left -= optlen;
	}
	*offp = off + dstoptlen;
	*mp = m;
	return h[0];
}

int
route6_input(struct mbuf **mp, int *offp, int)
{
	struct mbuf *m = *mp;
	const int off = *offp;
	if (m->m_pkthdr.len < off + 4) {
		ip6_statinc(IP6_STAT_TOOSHORT);
		m_freem(m);
		return IPPROTO_DONE;
	}
	struct ip6_rthdr rh;
	m_copydata(m, off, 4, &rh);
	// With no segments left the header has done its work and is skipped, whatever its type.
	// Otherwise the packet is refused with an error pointing at byte 2, the routing type.
	if (rh.ip6r_segleft == 0) {
		*offp = off + ((rh.ip6r_len + 1) << 3);
		return rh.ip6r_nxt;
	}
	ip6_statinc(IP6_STAT_BADOPTIONS);
	icmp6_error(m, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_HEADER, off + 2);
	return IPPROTO_DONE;
}
