// IP normalisation: header sanity, the don't-fragment, TTL and identifier
// rewrites, full reassembly of IPv4 fragments and the non-buffering
// fragment cache, and the IPv6 header-chain check.

#include "dist/pf/net/pf_norm.h"
#include "dist/pf/net/pf_absent.h"
#include "dist/pf/net/pf_nat.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/mbuf.h"
#include "sys/pool.h"
#include "sys/endian.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet6/ip6.h"
#include "sys/arc4random.h"
#include "lib/libkern/libkern.h"

// pf_frent_pl and pf_frag_pl serve full reassembly, pf_cache_pl and pf_cent_pl the fragment cache.
// Both kinds of descriptor are struct pf_fragment, but each has to go back to the pool it came
// from; PFFRAG_NOBUFFER tells them apart.
struct pool pf_frent_pl, pf_frag_pl, pf_cache_pl, pf_cent_pl, pf_state_scrub_pl;
// A descriptor sits in one of these trees for lookup and in the matching queue for its age. The
// head of a queue is the datagram seen most recently, the tail the oldest.
rb_tree_t pf_frag_tree, pf_cache_tree;
struct pf_fragqueue_head pf_fragqueue, pf_cachequeue;
// Entries in use from pf_frent_pl and pf_cent_pl. They must change together with the pool calls,
// because pf_flush_fragments works out its goals from them.
int pf_nfrents, pf_ncache;

namespace {

constexpr int PFFRAG_FRENT_HIWAT = 5000;
constexpr int PFFRAG_FRAG_HIWAT = 1000;
constexpr int PFFRAG_FRCACHE_HIWAT = 10000;
constexpr int PFFRAG_FRCENT_HIWAT = 50000;

inline uint32_t
now()
{
	return (uint32_t)time_second;
}

// The do-while makes the macro a single statement, so it can follow an if without braces. The
// arguments are evaluated only when debugging is on.
#define DPFPRINTF(...)                                     \
	do {                                               \
		if (pf_status.debug >= PF_DEBUG_MISC) {    \
			printf("%s: ", __func__);          \
			printf(__VA_ARGS__);               \
		}                                          \
	} while (0)

inline int
frag_off(const struct ip *h)
{
	// The offset field counts units of 8 bytes, so a value of 185 stands for byte 1480.
	return (ntohs(h->ip_off) & IP_OFFMASK) << 3;
}

inline int
frag_len(const struct ip *h)
{
	return ntohs(h->ip_len) - (ip_hl(h) << 2);
}

// Orders datagrams by identifier, protocol, source and destination. The first two are narrow
// enough to subtract as int, but a difference of 32-bit addresses could overflow, so those are
// compared instead.
int
frag_compare(const struct pf_fragment *a, const struct pf_fragment *b)
{
	if (a->fr_id != b->fr_id)
		return (int)a->fr_id - (int)b->fr_id;
	if (a->fr_p != b->fr_p)
		return (int)a->fr_p - (int)b->fr_p;
	if (a->fr_src != b->fr_src)
		return a->fr_src < b->fr_src ? -1 : 1;
	if (a->fr_dst != b->fr_dst)
		return a->fr_dst < b->fr_dst ? -1 : 1;
	return 0;
}

int
frag_nodes(void *, const void *a, const void *b)
{
	return frag_compare((const struct pf_fragment *)a, (const struct pf_fragment *)b);
}

// The same comparison serves for nodes and for keys, because pf_find_fragment uses a struct
// pf_fragment as its search key.
const rb_tree_ops_t frag_ops = {
	frag_nodes, frag_nodes, __builtin_offsetof(struct pf_fragment, fr_entry), nullptr,
};

void
ip2key(struct pf_fragment *key, const struct ip *h)
{
	key->fr_p = h->ip_p;
	key->fr_id = h->ip_id;
	key->fr_src = h->ip_src.s_addr;
	key->fr_dst = h->ip_dst.s_addr;
}

void
fix_word(uint16_t *sum, uint16_t old, uint16_t now16)
{
	*sum = pf_cksum_fixup(*sum, old, now16, 0);
}

// The whole IPv4 header checksum, for a header reassembly rebuilt.
void
ip_header_sum(struct ip *h)
{
	// The field lies within the range being summed, so it has to be zero meanwhile. The bytes are
	// paired high first, which gives a host-order sum that needs htons when stored.
	h->ip_sum = 0;
	const uint8_t *p = (const uint8_t *)h;
	uint32_t s = 0;
	for (int i = 0; i < (ip_hl(h) << 2); i += 2)
		s += (uint32_t)(p[i] << 8 | p[i + 1]);
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	h->ip_sum = htons((uint16_t)~s);
}

// Adds up the whole chain, since m_cat joins buffers without updating the packet length. A chain
// without a packet header is left alone.
void
recompute_pkthdr(struct mbuf *m)
{
	if (!(m->m_flags & M_PKTHDR))
		return;
	int plen = 0;
	for (struct mbuf *n = m; n != nullptr; n = n->m_next)
		plen += n->m_len;
	m->m_pkthdr.len = plen;
}

// A later fragment's packet joins a chain as plain data: its own tags go.
struct mbuf *
as_data(struct mbuf *m)
{
	if (m != nullptr && (m->m_flags & M_PKTHDR)) {
		m_tag_delete_chain(m, nullptr);
		m->m_flags &= ~M_PKTHDR;
	}
	return m;
}

void
free_frent(struct pf_frent *e)
{
	m_freem(e->fr_m);
	pool_put(&pf_frent_pl, e);
	pf_nfrents--;
}

}  // namespace

void
pf_normalize_init(void)
{
	pool_init(&pf_frent_pl, sizeof(struct pf_frent), 0, 0, 0, "pffrent", nullptr, IPL_SOFTNET);
	pool_init(&pf_frag_pl, sizeof(struct pf_fragment), 0, 0, 0, "pffrag", nullptr, IPL_SOFTNET);
	pool_init(&pf_cache_pl, sizeof(struct pf_fragment), 0, 0, 0, "pffrcache", nullptr,
	    IPL_SOFTNET);
	pool_init(&pf_cent_pl, sizeof(struct pf_frcache), 0, 0, 0, "pffrcent", nullptr, IPL_SOFTNET);
	pool_init(&pf_state_scrub_pl, sizeof(struct pf_state_scrub), 0, 0, 0, "pfstscr", nullptr,
	    IPL_SOFTNET);
	// With a hard limit, pool_get fails under PR_NOWAIT once the limit is reached, and the callers
	// handle that. pf_frag_pl has only a high-water mark, which governs how much idle memory is
	// kept and does not cap the descriptors.
	pool_sethardlimit(&pf_frent_pl, PFFRAG_FRENT_HIWAT, nullptr, 0);
	pool_sethiwat(&pf_frag_pl, PFFRAG_FRAG_HIWAT);
	pool_sethardlimit(&pf_cache_pl, PFFRAG_FRCACHE_HIWAT, nullptr, 0);
	pool_sethardlimit(&pf_cent_pl, PFFRAG_FRCENT_HIWAT, nullptr, 0);
	pf_pool_limits[2] = {&pf_frent_pl, PFFRAG_FRENT_HIWAT};
	rb_tree_init(&pf_frag_tree, &frag_ops);
	rb_tree_init(&pf_cache_tree, &frag_ops);
	TAILQ_INIT(&pf_fragqueue);
	TAILQ_INIT(&pf_cachequeue);
	pf_nfrents = 0;
	pf_ncache = 0;
}

void
pf_purge_expired_fragments(void)
{
	// fr_timeout holds the time a fragment was last seen, not a deadline, so the cutoff is the
	// present time less the configured timeout.
	const uint32_t expire = now() - pf_default_rule.timeout[PFTM_FRAG];
	struct pf_fragment *f;
	while ((f = TAILQ_LAST(&pf_fragqueue, pf_fragqueue_head)) != nullptr) {
		// The queue runs from newest to oldest, so the first descriptor from the tail that is
		// still young enough ends the search.
		if (f->fr_timeout > expire)
			break;
		DPFPRINTF("expiring %d(%p)\n", f->fr_id, (void *)f);
		pf_free_fragment(f);
	}
	while ((f = TAILQ_LAST(&pf_cachequeue, pf_fragqueue_head)) != nullptr) {
		if (f->fr_timeout > expire)
			break;
		DPFPRINTF("expiring %d(%p)\n", f->fr_id, (void *)f);
		pf_free_fragment(f);
	}
}

void
pf_flush_fragments(void)
{
	// Frees the oldest datagrams until about a tenth of the entries is gone: 5000 entries give a
	// goal of 4500. Whole datagrams go, so the count can end below the goal. The cache is treated
	// the same way afterwards.
	int goal = pf_nfrents * 9 / 10;
	DPFPRINTF("trying to free > %d frents\n", pf_nfrents - goal);
	while (goal < pf_nfrents) {
		struct pf_fragment *f = TAILQ_LAST(&pf_fragqueue, pf_fragqueue_head);
		if (f == nullptr)
			break;
		pf_free_fragment(f);
	}
	goal = pf_ncache * 9 / 10;
	DPFPRINTF("trying to free > %d cache entries\n", pf_ncache - goal);
	while (goal < pf_ncache) {
		struct pf_fragment *f = TAILQ_LAST(&pf_cachequeue, pf_fragqueue_head);
		if (f == nullptr)
			break;
		pf_free_fragment(f);
	}
}

// Gives up a datagram with all that is held for it. The flag decides which list the descriptor
// carries; cache entries own no packets, while reassembly entries do. The caller's pointer is
// stale afterwards.
void
pf_free_fragment(struct pf_fragment *f)
{
	if (f->fr_flags & PFFRAG_NOBUFFER) {
		struct pf_frcache *c;
		while ((c = LIST_FIRST(&f->fr_cache)) != nullptr) {
			LIST_REMOVE(c, fr_next);
			pool_put(&pf_cent_pl, c);
			pf_ncache--;
		}
	} else {
		struct pf_frent *e;
		while ((e = LIST_FIRST(&f->fr_queue)) != nullptr) {
			LIST_REMOVE(e, fr_next);
			free_frent(e);
		}
	}
	pf_remove_fragment(f);
}

// Releases the descriptor only. Its list must be empty by then, or the entries on it are lost.
// Both links are taken out before the memory goes back to the pool.
void
pf_remove_fragment(struct pf_fragment *f)
{
	if (f->fr_flags & PFFRAG_NOBUFFER) {
		rb_tree_remove_node(&pf_cache_tree, f);
		TAILQ_REMOVE(&pf_cachequeue, f, frag_next);
		pool_put(&pf_cache_pl, f);
	} else {
		rb_tree_remove_node(&pf_frag_tree, f);
		TAILQ_REMOVE(&pf_fragqueue, f, frag_next);
		pool_put(&pf_frag_pl, f);
	}
}

// A hit does more than look up: it renews fr_timeout and moves the descriptor to the head. That
// keeps the queue in order of age, which pf_purge_expired_fragments and pf_flush_fragments depend
// on.
struct pf_fragment *
pf_find_fragment(const struct ip *h, rb_tree_t *tree)
{
	// Only the four fields that frag_compare reads are filled in, so nothing else in the key may
	// be used.
	struct pf_fragment key;
	ip2key(&key, h);
	struct pf_fragment *f = (struct pf_fragment *)rb_tree_find_node(tree, &key);
	if (f != nullptr) {
		f->fr_timeout = now();
		struct pf_fragqueue_head *q = tree == &pf_frag_tree ? &pf_fragqueue : &pf_cachequeue;
		TAILQ_REMOVE(q, f, frag_next);
		TAILQ_INSERT_HEAD(q, f, frag_next);
	}
	return f;
}

// Takes over the packet and frent. Fragments are queued in order of offset with their overlaps
// trimmed away. The whole datagram is returned once nothing is missing; null means that the packet
// was either kept on the queue or dropped, and the caller must not touch it again.
struct mbuf *
pf_reassemble(struct mbuf **m0, struct pf_fragment **frag, struct pf_frent *frent, int mff)
{
	struct mbuf *m = *m0;
	struct ip *ip = frent->fr_ip;
	const int hlen = ip_hl(ip) << 2;
	int off = frag_off(ip);
	int ip_len = ntohs(ip->ip_len) - hlen;
	const int max = off + ip_len;
	struct pf_frent *frea, *frep = nullptr, *next;

	// Hides the IP header so that the buffer holds payload only and the pieces can simply be
	// joined. fr_ip still points at the header bytes in front of the data.
	m->m_data = (char *)m->m_data + hlen;
	m->m_len -= hlen;

	if (*frag == nullptr) {
		*frag = (struct pf_fragment *)pool_get(&pf_frag_pl, PR_NOWAIT);
		if (*frag == nullptr) {
			// Flushing may free any queued descriptor, but *frag is still null here, so no pointer
			// in use goes stale.
			pf_flush_fragments();
			*frag = (struct pf_fragment *)pool_get(&pf_frag_pl, PR_NOWAIT);
			if (*frag == nullptr)
				goto drop_fragment;
		}
		memset(*frag, 0, sizeof(**frag));
		ip2key(*frag, ip);
		(*frag)->fr_flags = 0;
		(*frag)->fr_max = 0;
		(*frag)->fr_timeout = now();
		LIST_INIT(&(*frag)->fr_queue);
		rb_tree_insert_node(&pf_frag_tree, *frag);
		TAILQ_INSERT_HEAD(&pf_fragqueue, *frag, frag_next);
		goto insert;
	}

	// Leaves frep at the last queued fragment that starts at or before off, and frea at the one
	// behind it.
	LIST_FOREACH(frea, &(*frag)->fr_queue, fr_next) {
		if (frag_off(frea->fr_ip) > off)
			break;
		frep = frea;
	}
	if (frep != nullptr) {
		// Bytes of the new fragment that the one before already holds. With 0-1480 queued and
		// 1000-2480 arriving, precut is 480: the new data shrinks to 1480-2480 and its offset
		// field grows by 60 units. If nothing new remains, the fragment is dropped.
		const int precut = frag_off(frep->fr_ip) + frag_len(frep->fr_ip) - off;
		if (precut >= ip_len)
			goto drop_fragment;
		if (precut > 0) {
			m_adj(frent->fr_m, precut);
			DPFPRINTF("overlap -%d\n", precut);
			ip->ip_off = htons((uint16_t)(ntohs(ip->ip_off) + (precut >> 3)));
			off += precut;
			ip_len -= precut;
			ip->ip_len = htons((uint16_t)(ip_len + hlen));
		}
	}
	// On this side the queued fragments give way. With 0-1480 arriving and 1000-2480 queued,
	// aftercut is 480 and the queued one becomes 1480-2480. One that is covered completely is
	// removed, and the loop goes on to the next.
	for (; frea != nullptr && off + ip_len > frag_off(frea->fr_ip); frea = next) {
		const int aftercut = off + ip_len - frag_off(frea->fr_ip);
		DPFPRINTF("adjust overlap %d\n", aftercut);
		if (aftercut < frag_len(frea->fr_ip)) {
			frea->fr_ip->ip_len = htons((uint16_t)(ntohs(frea->fr_ip->ip_len) - aftercut));
			frea->fr_ip->ip_off =
			    htons((uint16_t)(ntohs(frea->fr_ip->ip_off) + (aftercut >> 3)));
			m_adj(frea->fr_m, aftercut);
			break;
		}
		next = LIST_NEXT(frea, fr_next);
		LIST_REMOVE(frea, fr_next);
		free_frent(frea);
	}

insert:
	if ((*frag)->fr_max < max)
		(*frag)->fr_max = (uint16_t)max;
	if (!mff)
		(*frag)->fr_flags |= PFFRAG_SEENLAST;
	if (frep == nullptr)
		LIST_INSERT_HEAD(&(*frag)->fr_queue, frent, fr_next);
	else
		LIST_INSERT_AFTER(frep, frent, fr_next);

	// The full length is unknown until the fragment without IP_MF has arrived, so gaps are not
	// looked for sooner.
	if (!((*frag)->fr_flags & PFFRAG_SEENLAST))
		return nullptr;
	{
		int sum = 0;
		for (frea = LIST_FIRST(&(*frag)->fr_queue); frea != nullptr; frea = next) {
			next = LIST_NEXT(frea, fr_next);
			sum += frag_len(frea->fr_ip);
			// sum equals the end of the data so far only while there is no gap. The first offset
			// needs no test of its own: if the queue starts at 8, sum stays 8 short and the gap
			// shows up here.
			if (sum < (*frag)->fr_max &&
			    (next == nullptr || frag_off(next->fr_ip) != sum)) {
				DPFPRINTF("missing fragment at %d, next %d, max %d\n", sum,
				    next == nullptr ? -1 : frag_off(next->fr_ip), (*frag)->fr_max);
				return nullptr;
			}
		}
		DPFPRINTF("%d < %d?\n", sum, (*frag)->fr_max);
		if (sum < (*frag)->fr_max)
			return nullptr;

		frent = LIST_FIRST(&(*frag)->fr_queue);
		ip = frent->fr_ip;
		const int fhlen = ip_hl(ip) << 2;
		// Each fragment passed its own size test without the header. A payload of 65520 fits, but
		// with a 20-byte header it makes 65540, which ip_len cannot hold.
		if (fhlen + sum > IP_MAXPACKET) {
			DPFPRINTF("drop: too big: %d\n", sum);
			pf_free_fragment(*frag);
			*frag = nullptr;
			return nullptr;
		}
		next = LIST_NEXT(frent, fr_next);
		m = frent->fr_m;
		struct mbuf *m2 = m->m_next;
		m->m_next = nullptr;
		m_cat(m, m2);
		pool_put(&pf_frent_pl, frent);
		pf_nfrents--;
		for (frent = next; frent != nullptr; frent = next) {
			// Read before the entry goes back to the pool, after which its link may no longer be
			// used.
			next = LIST_NEXT(frent, fr_next);
			m2 = as_data(frent->fr_m);
			pool_put(&pf_frent_pl, frent);
			pf_nfrents--;
			m_cat(m, m2);
		}
		ip->ip_src.s_addr = (*frag)->fr_src;
		ip->ip_dst.s_addr = (*frag)->fr_dst;
		ip->ip_len = htons((uint16_t)(fhlen + sum));
		// The datagram is new: its header checksum is made whole here.
		ip_header_sum(ip);
		// The entries have already gone back to their pool and their data has joined the chain, so
		// the list is emptied and only the descriptor is released.
		LIST_INIT(&(*frag)->fr_queue);
		pf_remove_fragment(*frag);
		*frag = nullptr;
		// Takes back the shift made when this fragment came in, so the first fragment's header
		// becomes the header of the datagram.
		m->m_len += fhlen;
		m->m_data = (char *)m->m_data - fhlen;
		recompute_pkthdr(m);
		DPFPRINTF("complete: %p(%d)\n", (void *)m, ntohs(ip->ip_len));
		return m;
	}

drop_fragment:
	// Only the entry is returned here; the packet it refers to is freed once, through m.
	pool_put(&pf_frent_pl, frent);
	pf_nfrents--;
	m_freem(m);
	return nullptr;
}

// Keeps no packets, only a sorted list of the byte ranges already let through. A fragment passes
// on at once, cut down to the bytes not seen before, or is dropped for overlapping when drop is
// set. Null means that the packet has been freed, and *nomem tells a shortage of memory from a
// rejected fragment.
struct mbuf *
pf_fragcache(struct mbuf **m0, struct ip *h, struct pf_fragment **frag, int mff, int drop,
    int *nomem)
{
	struct mbuf *m = *m0;
	struct pf_frcache *frp, *fra, *cur = nullptr;
	const int ip_len = frag_len(h);
	const int hlen = ip_hl(h) << 2;
	int off = frag_off(h);
	int max = off + ip_len;
	int hosed = 0;

	if (*frag == nullptr) {
		*frag = (struct pf_fragment *)pool_get(&pf_cache_pl, PR_NOWAIT);
		if (*frag == nullptr) {
			pf_flush_fragments();
			*frag = (struct pf_fragment *)pool_get(&pf_cache_pl, PR_NOWAIT);
			if (*frag == nullptr)
				goto no_mem;
		}
		// Obtained before the descriptor is linked anywhere, so a failure has only the descriptor
		// itself to give back.
		cur = (struct pf_frcache *)pool_get(&pf_cent_pl, PR_NOWAIT);
		if (cur == nullptr) {
			pool_put(&pf_cache_pl, *frag);
			*frag = nullptr;
			goto no_mem;
		}
		pf_ncache++;
		memset(*frag, 0, sizeof(**frag));
		ip2key(*frag, h);
		(*frag)->fr_flags = PFFRAG_NOBUFFER;
		(*frag)->fr_max = 0;
		(*frag)->fr_timeout = now();
		cur->fr_off = (uint16_t)off;
		cur->fr_end = (uint16_t)max;
		LIST_INIT(&(*frag)->fr_cache);
		LIST_INSERT_HEAD(&(*frag)->fr_cache, cur, fr_next);
		rb_tree_insert_node(&pf_cache_tree, *frag);
		TAILQ_INSERT_HEAD(&pf_cachequeue, *frag, frag_next);
		DPFPRINTF("fragcache[%d]: new %d-%d\n", ntohs(h->ip_id), off, max);
		goto pass;
	}

	frp = nullptr;
	LIST_FOREACH(fra, &(*frag)->fr_cache, fr_next) {
		if (fra->fr_off > off)
			break;
		frp = fra;
	}
	if (frp != nullptr) {
		// The overlap with the range before. Zero means the fragment follows on exactly and the
		// range is just extended; a negative value is a gap; a value of ip_len or more means
		// nothing new.
		const int precut = frp->fr_end - off;
		if (precut >= ip_len) {
			DPFPRINTF("fragcache[%d]: dead (%d-%d) %d-%d\n", ntohs(h->ip_id), frp->fr_off,
			    frp->fr_end, off, max);
			goto drop_fragment;
		}
		if (precut == 0) {
			DPFPRINTF("fragcache[%d]: adjacent (%d-%d) %d-%d\n", ntohs(h->ip_id),
			    frp->fr_off, frp->fr_end, off, max);
			frp->fr_end = (uint16_t)max;
		} else if (precut > 0) {
			DPFPRINTF("fragcache[%d]: chop %d (%d-%d) %d-%d\n", ntohs(h->ip_id), precut,
			    frp->fr_off, frp->fr_end, off, max);
			// With 0-800 recorded and 600-1400 arriving, precut is 200: the range grows to 0-1400,
			// the packet keeps 800-1400, and its offset field goes from 75 to 100. When dropping,
			// the range is recorded all the same, and hosed discards the packet once the list is
			// in order.
			off += precut;
			frp->fr_end = (uint16_t)max;
			if (!drop) {
				// The header goes into a buffer of its own; the cut
				// bytes leave the received chain behind it.
				struct mbuf *t = m_gethdr(M_DONTWAIT, MT_DATA);
				if (t == nullptr)
					goto no_mem;
				m_move_pkthdr(t, m);
				memcpy(mtod(t, char *), mtod(m, char *), (size_t)hlen);
				t->m_len = hlen;
				m_adj(m, hlen + precut);
				m_cat(t, m);
				m = t;
				*m0 = m;
				recompute_pkthdr(m);
				// The header now lives in the new buffer, so the old pointer is stale. The offset
				// and length are each followed by their own checksum fixup.
				h = mtod(m, struct ip *);
				const uint16_t ooff = h->ip_off;
				h->ip_off = htons((uint16_t)(ntohs(h->ip_off) + (precut >> 3)));
				fix_word(&h->ip_sum, ooff, h->ip_off);
				const uint16_t olen = h->ip_len;
				h->ip_len = htons((uint16_t)(ntohs(h->ip_len) - precut));
				fix_word(&h->ip_sum, olen, h->ip_len);
			} else
				hosed++;
		} else {
			DPFPRINTF("fragcache[%d]: gap %d (%d-%d) %d-%d\n", ntohs(h->ip_id), -precut,
			    frp->fr_off, frp->fr_end, off, max);
			// A gap needs an entry of its own. cur also tells the merge step below that the new
			// range is not part of frp.
			cur = (struct pf_frcache *)pool_get(&pf_cent_pl, PR_NOWAIT);
			if (cur == nullptr)
				goto no_mem;
			pf_ncache++;
			cur->fr_off = (uint16_t)off;
			cur->fr_end = (uint16_t)max;
			LIST_INSERT_AFTER(frp, cur, fr_next);
		}
	}
	if (fra != nullptr) {
		const int aftercut = max - fra->fr_off;
		if (aftercut == 0) {
			DPFPRINTF("fragcache[%d]: adjacent %d-%d (%d-%d)\n", ntohs(h->ip_id), off, max,
			    fra->fr_off, fra->fr_end);
			fra->fr_off = (uint16_t)off;
		} else if (aftercut > 0) {
			DPFPRINTF("fragcache[%d]: chop %d %d-%d (%d-%d)\n", ntohs(h->ip_id), aftercut,
			    off, max, fra->fr_off, fra->fr_end);
			// The following range is extended down to off, and the packet loses the overlap at its
			// tail. With 800-1600 recorded and 0-1000 arriving, aftercut is 200 and 0-800 is
			// passed on. A negative count makes m_adj trim from the end.
			fra->fr_off = (uint16_t)off;
			max -= aftercut;
			if (!drop) {
				m_adj(m, -aftercut);
				recompute_pkthdr(m);
				h = mtod(m, struct ip *);
				const uint16_t olen = h->ip_len;
				h->ip_len = htons((uint16_t)(ntohs(h->ip_len) - aftercut));
				fix_word(&h->ip_sum, olen, h->ip_len);
			} else
				hosed++;
		} else if (frp == nullptr) {
			DPFPRINTF("fragcache[%d]: gap %d %d-%d (%d-%d)\n", ntohs(h->ip_id), -aftercut,
			    off, max, fra->fr_off, fra->fr_end);
			// Needed only when nothing comes before. With a predecessor, the new range has been
			// recorded above, in cur or by extending frp.
			cur = (struct pf_frcache *)pool_get(&pf_cent_pl, PR_NOWAIT);
			if (cur == nullptr)
				goto no_mem;
			pf_ncache++;
			cur->fr_off = (uint16_t)off;
			cur->fr_end = (uint16_t)max;
			LIST_INSERT_BEFORE(fra, cur, fr_next);
		}
		if (aftercut >= 0 || frp != nullptr) {
			// Joins ranges that now touch. With 0-800 and 1600-2400 recorded, the arrival of
			// 800-1600 first makes them 0-1600 and 800-2400; then the later one takes over offset
			// 0, and the earlier one is removed, which leaves 0-2400.
			if (cur != nullptr && fra->fr_off <= cur->fr_end) {
				DPFPRINTF("fragcache[%d]: adjacent(merge %d-%d) %d-%d (%d-%d)\n",
				    ntohs(h->ip_id), cur->fr_off, cur->fr_end, off, max, fra->fr_off,
				    fra->fr_end);
				fra->fr_off = cur->fr_off;
				LIST_REMOVE(cur, fr_next);
				pool_put(&pf_cent_pl, cur);
				pf_ncache--;
				cur = nullptr;
			} else if (frp != nullptr && fra->fr_off <= frp->fr_end) {
				DPFPRINTF("fragcache[%d]: adjacent(merge %d-%d) %d-%d (%d-%d)\n",
				    ntohs(h->ip_id), frp->fr_off, frp->fr_end, off, max, fra->fr_off,
				    fra->fr_end);
				fra->fr_off = frp->fr_off;
				LIST_REMOVE(frp, fr_next);
				pool_put(&pf_cent_pl, frp);
				pf_ncache--;
				frp = nullptr;
			}
		}
	}
	if (hosed)
		goto drop_fragment;

pass:
	if ((*frag)->fr_max < max)
		(*frag)->fr_max = (uint16_t)max;
	if (!mff)
		(*frag)->fr_flags |= PFFRAG_SEENLAST;
	// One range from 0 to the known end means that every byte has passed, so the descriptor is no
	// longer needed. The caller sees *frag turn null.
	if (((*frag)->fr_flags & PFFRAG_SEENLAST) &&
	    LIST_FIRST(&(*frag)->fr_cache)->fr_off == 0 &&
	    LIST_FIRST(&(*frag)->fr_cache)->fr_end == (*frag)->fr_max) {
		DPFPRINTF("fragcache[%d]: done 0-%d\n", ntohs(h->ip_id), (*frag)->fr_max);
		pf_free_fragment(*frag);
		*frag = nullptr;
	}
	return m;

no_mem:
	*nomem = 1;
	// The packet is lost, but the fact that it was the last fragment is kept, so that later
	// fragments reaching past the known end can be rejected.
	if (!mff && *frag != nullptr)
		(*frag)->fr_flags |= PFFRAG_SEENLAST;
	m_freem(m);
	return nullptr;

drop_fragment:
	if (!mff && *frag != nullptr)
		(*frag)->fr_flags |= PFFRAG_SEENLAST;
	// Under the drop policy one overlap condemns the whole datagram: the flag stays on the
	// descriptor, and pf_normalize_ip drops later fragments that find it set.
	if (drop) {
		if (((*frag)->fr_flags & PFFRAG_DROP) == 0)
			DPFPRINTF("fragcache[%d]: dropping overall fragment\n", ntohs(h->ip_id));
		(*frag)->fr_flags |= PFFRAG_DROP;
	}
	m_freem(m);
	return nullptr;
}

// The first scrub rule matching the packet, counted; none for no scrub.
struct pf_rule *
pf_scrub_rule(struct pfi_kif *kif, int dir, struct pf_pdesc *pd, int with_proto,
    uint16_t sport, uint16_t dport, int with_ports, struct mbuf *m, int off)
{
	// evaluations counts the rules actually looked at. A failed test follows that criterion's
	// k_skip pointer instead of simply taking the next rule, and skipped rules are not counted.
	struct pf_rule *r = TAILQ_FIRST(pf_main_ruleset.rules[PF_RULESET_SCRUB].active.ptr);
	while (r != nullptr) {
		r->evaluations++;
		if (pfi_kif_match(r->k_kif, kif) == r->ifnot)
			r = r->k_skip[PF_SKIP_IFP];
		else if (r->direction && r->direction != dir)
			r = r->k_skip[PF_SKIP_DIR];
		else if (r->af && r->af != pd->af)
			r = r->k_skip[PF_SKIP_AF];
		else if (with_proto && r->proto && r->proto != pd->proto)
			r = r->k_skip[PF_SKIP_PROTO];
		else if (!pf_match_rule_addr(&r->src, &r->k_src, pd->src, pd->af, 1))
			r = r->k_skip[PF_SKIP_SRC_ADDR];
		else if (with_ports && r->src.port_op &&
		    !pf_match_port(r->src.port_op, r->src.port[0], r->src.port[1], sport))
			r = r->k_skip[PF_SKIP_SRC_PORT];
		else if (!pf_match_rule_addr(&r->dst, &r->k_dst, pd->dst, pd->af, 0))
			r = r->k_skip[PF_SKIP_DST_ADDR];
		else if (with_ports && r->dst.port_op &&
		    !pf_match_port(r->dst.port_op, r->dst.port[0], r->dst.port[1], dport))
			r = r->k_skip[PF_SKIP_DST_PORT];
		else if (with_ports && r->os_fingerprint != PF_OSFP_ANY &&
		    !pf_osfp_match(pf_osfp_fingerprint(pd, m, off, (const struct tcphdr *)pd->hdr),
			r->os_fingerprint))
			r = TAILQ_NEXT(r, k_entries);
		else
			break;
	}
	// A PF_NOSCRUB match ends the search like any other, but it is reported as no rule and leaves
	// the packet and byte counters alone.
	if (r == nullptr || r->action == PF_NOSCRUB)
		return nullptr;
	const int d = dir == PF_OUT;
	r->packets[d]++;
	r->bytes[d] += pd->tot_len;
	return r;
}

// Runs an IPv4 packet through the scrub rules; with no matching rule it passes unchanged. *m0 must
// be used from here on, because pullup, reassembly and the cache can all replace the packet. After
// PF_DROP it may be null, when the packet has been queued or freed already.
int
pf_normalize_ip(struct mbuf **m0, int dir, struct pfi_kif *kif, unsigned short *reason,
    struct pf_pdesc *pd)
{
	struct mbuf *m = *m0;
	if (m->m_len < (int)sizeof(struct ip) && (m = *m0 = m_pullup(m, sizeof(struct ip))) == nullptr)
		return PF_DROP;
	struct ip *h = mtod(m, struct ip *);
	const int mff = ntohs(h->ip_off) & IP_MF;
	const int hlen = ip_hl(h) << 2;
	uint16_t fragoff = (uint16_t)frag_off(h);
	struct pf_fragment *frag = nullptr;
	// Declared ahead of the gotos, since C++ does not allow a jump past an initialised variable
	// into its scope.
	int max, ip_len;

	// The descriptor is not filled yet: the rules see the header's words.
	struct pf_pdesc lpd = *pd;
	lpd.af = PF_INET;
	lpd.proto = h->ip_p;
	lpd.src = (union pf_addr *)&h->ip_src;
	lpd.dst = (union pf_addr *)&h->ip_dst;
	lpd.tot_len = ntohs(h->ip_len);
	struct pf_rule *r = pf_scrub_rule(kif, dir, &lpd, 1, 0, 0, 0, m, 0);
	if (r == nullptr)
		return PF_PASS;

	if (hlen < (int)sizeof(struct ip) || hlen > ntohs(h->ip_len))
		goto drop;
	// Comes before the test for fragments with IP_DF, so a rule with PFRULE_NODF rescues packets
	// that would be rejected there.
	if ((r->rule_flag & PFRULE_NODF) && (h->ip_off & htons(IP_DF))) {
		const uint16_t o = h->ip_off;
		h->ip_off &= htons((uint16_t)~IP_DF);
		fix_word(&h->ip_sum, o, h->ip_off);
	}
	if (!fragoff && !mff)
		goto no_fragment;
	if (h->ip_off & htons(IP_DF)) {
		DPFPRINTF("IP_DF\n");
		goto bad;
	}
	ip_len = ntohs(h->ip_len) - hlen;
	// Offsets count units of 8 bytes, so after a piece that is not a multiple of 8 the next one
	// could not be placed exactly.
	if (mff && (ip_len & 0x7)) {
		DPFPRINTF("mff and %d\n", ip_len);
		goto bad;
	}
	max = fragoff + ip_len;
	// Offset and length may each be valid and still reach too far: 65528 plus 8 bytes ends at
	// 65536, beyond the limit of 65535.
	if (max > IP_MAXPACKET) {
		DPFPRINTF("max packet %d\n", max);
		goto bad;
	}

	if ((r->rule_flag & (PFRULE_FRAGCROP | PFRULE_FRAGDROP)) == 0) {
		frag = pf_find_fragment(h, &pf_frag_tree);
		// The last fragment has fixed the length of the datagram. Data beyond that contradicts it,
		// so the whole datagram is thrown away at bad.
		if (frag != nullptr && (frag->fr_flags & PFFRAG_SEENLAST) && max > frag->fr_max)
			goto bad;
		struct pf_frent *frent = (struct pf_frent *)pool_get(&pf_frent_pl, PR_NOWAIT);
		if (frent == nullptr) {
			pf_reason_count(PFRES_MEMORY, reason);
			return PF_DROP;
		}
		// From here on pf_reassemble owns the entry and the packet, and it lowers the count again
		// when it releases the entry.
		pf_nfrents++;
		frent->fr_ip = h;
		frent->fr_m = m;
		DPFPRINTF("reass frag %d @ %d-%d\n", ntohs(h->ip_id), fragoff, max);
		*m0 = m = pf_reassemble(m0, &frag, frent, mff);
		if (m == nullptr)
			return PF_DROP;
		if (frag != nullptr && (frag->fr_flags & PFFRAG_DROP))
			goto drop;
		h = mtod(m, struct ip *);
	} else {
		const int nodrop = (r->rule_flag & PFRULE_FRAGDROP) == 0;
		if (dir == PF_OUT) {
			struct pf_mtag *pft = pf_find_mtag(m);
			// This packet went through the cache earlier and its range may still be recorded. A
			// second pass would find those bytes already seen and drop the packet as a duplicate.
			if (pft != nullptr && (pft->flags & PF_TAG_FRAGCACHE))
				goto fragment_pass;
		}
		frag = pf_find_fragment(h, &pf_cache_tree);
		if (frag != nullptr && (frag->fr_flags & PFFRAG_SEENLAST) && max > frag->fr_max) {
			if (!nodrop)
				frag->fr_flags |= PFFRAG_DROP;
			goto bad;
		}
		int nomem = 0;
		*m0 = m = pf_fragcache(m0, h, &frag, mff, !nodrop, &nomem);
		if (m == nullptr) {
			// The cache freed the packet: nothing is left to log.
			pf_reason_count(nomem ? PFRES_MEMORY : PFRES_NORM, reason);
			*m0 = nullptr;
			return PF_DROP;
		}
		struct pf_mtag *pft = pf_get_mtag(m);
		if (pft != nullptr)
			pft->flags |= PF_TAG_FRAGCACHE;
		if (frag != nullptr && (frag->fr_flags & PFFRAG_DROP))
			goto drop;
		goto fragment_pass;
	}

no_fragment:
	// A reassembled datagram still carries the IP_MF of its first fragment. Clearing all but IP_DF
	// makes it a whole packet again.
	if (h->ip_off & ~htons(IP_DF)) {
		const uint16_t o = h->ip_off;
		h->ip_off &= htons(IP_DF);
		fix_word(&h->ip_sum, o, h->ip_off);
	}
	if (r->min_ttl && h->ip_ttl < r->min_ttl) {
		// TTL and protocol share one 16-bit checksum word, so both go into the fixup. Raising a
		// TTL of 1 to 64 for TCP changes the word from 0x0106 to 0x4006.
		const uint16_t o = htons((uint16_t)(h->ip_ttl << 8 | h->ip_p));
		h->ip_ttl = r->min_ttl;
		fix_word(&h->ip_sum, o, htons((uint16_t)(h->ip_ttl << 8 | h->ip_p)));
	}
	if (r->rule_flag & PFRULE_RANDOMID) {
		const uint16_t o = h->ip_id;
		// Only whole packets get here, as fragments of one datagram must keep a common identifier.
		// The fallback yields 1 to 65535 and so avoids zero.
		h->ip_id = ip_ids != nullptr ? ip_randomid(ip_ids, 0)
					     : htons((uint16_t)(_arc4random() % 65535 + 1));
		fix_word(&h->ip_sum, o, h->ip_id);
	}
	if ((r->rule_flag & (PFRULE_FRAGCROP | PFRULE_FRAGDROP)) == 0)
		pd->flags |= PFDESC_IP_REAS;
	return PF_PASS;

fragment_pass:
	// Read again, because the cache may have moved the header. These fragments keep their offset,
	// IP_MF and identifier, which the receiver needs to put the datagram together.
	h = mtod(m, struct ip *);
	if (r->min_ttl && h->ip_ttl < r->min_ttl) {
		const uint16_t o = htons((uint16_t)(h->ip_ttl << 8 | h->ip_p));
		h->ip_ttl = r->min_ttl;
		fix_word(&h->ip_sum, o, htons((uint16_t)(h->ip_ttl << 8 | h->ip_p)));
	}
	if ((r->rule_flag & (PFRULE_FRAGCROP | PFRULE_FRAGDROP)) == 0)
		pd->flags |= PFDESC_IP_REAS;
	return PF_PASS;

drop:
	pf_reason_count(PFRES_NORM, reason);
	if (r->log)
		pf_log_packet(kif, m, PF_INET, dir, PFRES_NORM, r, nullptr, nullptr, pd);
	return PF_DROP;

bad:
	DPFPRINTF("dropping bad fragment\n");
	// A contradictory fragment takes the whole datagram down with it, including the pieces
	// collected so far. When the packet failed before the lookup, frag is null and only the packet
	// is refused.
	if (frag != nullptr)
		pf_free_fragment(frag);
	pf_reason_count(PFRES_FRAG, reason);
	if (r->log)
		pf_log_packet(kif, m, PF_INET, dir, PFRES_FRAG, r, nullptr, nullptr, pd);
	return PF_DROP;
}

// Walks the chain of extension headers and checks the lengths, but reassembles nothing: a fragment
// is checked for its size and passed on. With no matching scrub rule the packet passes without
// these checks.
int
pf_normalize_ip6(struct mbuf **m0, int dir, struct pfi_kif *kif, unsigned short *reason,
    struct pf_pdesc *pd)
{
	struct mbuf *m = *m0;
	if (m->m_len < (int)sizeof(struct ip6_hdr) &&
	    (m = *m0 = m_pullup(m, sizeof(struct ip6_hdr))) == nullptr)
		return PF_DROP;
	struct ip6_hdr *h = mtod(m, struct ip6_hdr *);
	struct pf_pdesc lpd = *pd;
	lpd.af = PF_INET6;
	lpd.proto = h->ip6_nxt;
	lpd.src = (union pf_addr *)&h->ip6_src;
	lpd.dst = (union pf_addr *)&h->ip6_dst;
	lpd.tot_len = (uint64_t)ntohs(h->ip6_plen) + sizeof(struct ip6_hdr);
	// The protocol is left out of the match, because the first next-header value may name an
	// extension header rather than the transport protocol.
	struct pf_rule *r = pf_scrub_rule(kif, dir, &lpd, 0, 0, 0, 0, m, 0);
	if (r == nullptr)
		return PF_PASS;

	int off = sizeof(struct ip6_hdr), proto = h->ip6_nxt, terminal = 0, ooff, optend;
	uint32_t jumbolen = 0, plen;
	unsigned short action;
	uint8_t ext[8];
	if ((uint64_t)m->m_pkthdr.len > IPV6_MAXPACKET + sizeof(struct ip6_hdr))
		goto drop;
	{
		// A jumbogram's payload length is 0: its headers are bounded by the
		// packet alone, or its jumbo option could never be read.
		auto pull = [&](int at, void *p, int len) {
			if (h->ip6_plen != 0)
				return pf_pull_hdr(m, at, p, len, nullptr, nullptr, PF_INET6) != nullptr;
			// m_copydata expects the range to lie within the chain, so the length has to be tested
			// first.
			if (m->m_pkthdr.len < at + len)
				return false;
			m_copydata(m, at, len, p);
			return true;
		};
		do {
			switch (proto) {
			case IPPROTO_FRAGMENT:
				goto fragment;
			case IPPROTO_AH:
				if (!pull(off, ext, 2))
					goto shortpkt;
				proto = ext[0];
				// The AH length counts 4-byte words less two, the other headers count 8-byte units
				// less one. A length byte of 4 means 24 bytes here, while 0 means 8 bytes in the
				// cases below.
				off += (ext[1] + 2) * 4;
				break;
			case IPPROTO_ROUTING:
			case IPPROTO_DSTOPTS:
				if (!pull(off, ext, 2))
					goto shortpkt;
				proto = ext[0];
				off += (ext[1] + 1) * 8;
				break;
			case IPPROTO_HOPOPTS:
				if (!pull(off, ext, 2))
					goto shortpkt;
				proto = ext[0];
				optend = off + (ext[1] + 1) * 8;
				ooff = off + 2;
				do {
					uint8_t opt[2];
					if (ooff + 1 > optend)
						goto drop;
					if (!pull(ooff, opt, 1))
						goto shortpkt;
					if (opt[0] == 0) {	// pad1
						// Pad1 is a lone byte with no length behind it, so it is handled before
						// two bytes are read.
						ooff++;
						continue;
					}
					if (!pull(ooff, opt, 2))
						goto shortpkt;
					// An option may not reach beyond the header that holds it. The smallest step
					// is 2 bytes, so the loop always moves forward.
					if (ooff + 2 + opt[1] > optend)
						goto drop;
					if (opt[0] == 0xc2) {
						uint8_t jumbo[6];
						if (h->ip6_plen != 0)
							goto drop;
						if (!pull(ooff, jumbo, 6))
							goto shortpkt;
						memcpy(&jumbolen, jumbo + 2, 4);
						jumbolen = ntohl(jumbolen);
						if (jumbolen <= IPV6_MAXPACKET)
							goto drop;
						if (sizeof(struct ip6_hdr) + jumbolen != (uint32_t)m->m_pkthdr.len)
							goto drop;
					}
					ooff += 2 + opt[1];
				} while (ooff < optend);
				off = optend;
				break;
			default:
				terminal = 1;
				break;
			}
		} while (!terminal);
	}

	plen = ntohs(h->ip6_plen);
	if (plen == 0)
		plen = jumbolen;
	if (plen == 0)
		goto drop;
	// Only a packet shorter than its header claims is refused; extra bytes at the end are
	// tolerated.
	if (sizeof(struct ip6_hdr) + plen > (uint32_t)m->m_pkthdr.len)
		goto shortpkt;
	// The IPv6 header has no checksum, so the hop limit can be raised without any repair.
	if (r->min_ttl && h->ip6_hlim < r->min_ttl)
		h->ip6_hlim = r->min_ttl;
	return PF_PASS;

fragment:
	{
		if (ntohs(h->ip6_plen) == 0 || jumbolen)
			goto drop;
		plen = ntohs(h->ip6_plen);
		uint8_t fh[8];
		if (!pf_pull_hdr(m, off, fh, 8, nullptr, nullptr, PF_INET6))
			goto shortpkt;
		uint16_t offlg;
		memcpy(&offlg, fh + 2, 2);
		// The offset sits in the upper 13 bits in units of 8, so masking gives bytes directly,
		// with no shift: 0x05C9 holds the more-fragments bit and offset 1480.
		const uint32_t foff = ntohs(offlg) & 0xfff8u;
		// Works out where the fragment's data ends, without the headers in front and the 8-byte
		// fragment header. With offset 1480, plen 1456 and off 40 that is 1480 + 1456 - 0 - 8 =
		// 2928.
		if ((int64_t)foff + plen - (off - (int)sizeof(struct ip6_hdr)) - 8 > IPV6_MAXPACKET)
			goto badfrag;
		return PF_PASS;
	}

shortpkt:
	action = PFRES_SHORT;
	goto dropped;
badfrag:
	action = PFRES_FRAG;
	goto dropped;
drop:
	action = PFRES_NORM;
dropped:
	pf_reason_count(action, reason);
	if (r->log)
		pf_log_packet(kif, m, PF_INET6, dir, action, r, nullptr, nullptr, pd);
	return PF_DROP;
}
