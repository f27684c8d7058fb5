// Mbuf helpers of the transforms: a chain made writable for the crypto
// service, a gap opened for a header, a trailer appended, a header
// removed.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "netipsec/ipsec.h"
#include "netipsec/key.h"
#include "netipsec/xform.h"
#include "lib/libkern/libkern.h"


const uint8_t ipseczeroes[256] = {};

namespace {

// Appends m's data to prev's storage and frees m; the mbuf after prev is
// then the one that followed m.
void
coalesce(struct mbuf *prev, struct mbuf *m)
{
	memcpy(mtod(prev, char *) + prev->m_len, mtod(m, char *), (size_t)m->m_len);
	prev->m_len += m->m_len;
	prev->m_next = m_free(m);
}

// Only a predecessor with external storage qualifies, so small mbufs are gathered into clusters
// but not into each other. A null prev means m heads the chain.
bool
fits_behind(const struct mbuf *prev, const struct mbuf *m)
{
	return prev != nullptr && (prev->m_flags & M_EXT) != 0 && m->m_len <= M_TRAILINGSPACE(prev);
}

} // namespace

// Walks the chain with prev as the last mbuf already settled. A read-only cluster is joined to
// prev if it fits, else copied into fresh clusters. The head may change, so callers must go on
// with the returned pointer; on null the whole chain has been freed.
struct mbuf *
m_clone(struct mbuf *m0)
{
	KASSERT(m0 != nullptr);
	struct mbuf *prev = nullptr;
	struct mbuf *m = m0;
	while (m != nullptr) {
		if ((m->m_flags & M_EXT) == 0) {
			if (fits_behind(prev, m)) {
				coalesce(prev, m);
				ipsecstat_inc(IPSEC_STAT_MBCOALESCED);
			} else
				prev = m;
			// Serves both cases: prev is either m itself or the mbuf that absorbed it, whose next
			// pointer coalesce has already updated.
			m = prev->m_next;
			continue;
		}
		if (!M_READONLY(m)) {
			prev = m;
			m = m->m_next;
			continue;
		}
		if (fits_behind(prev, m)) {
			coalesce(prev, m);
			ipsecstat_inc(IPSEC_STAT_CLCOALESCED);
			m = prev->m_next;
			continue;
		}
		struct mbuf *n;
		// The head's packet header must move to its replacement. Mbufs further down are copied
		// with M_PKTHDR masked out, so the chain keeps a single packet header.
		if (m == m0 && (m->m_flags & M_PKTHDR)) {
			n = m_gethdr(M_DONTWAIT, m->m_type);
			if (n == nullptr) {
				m_freem(m0);
				return nullptr;
			}
			m_move_pkthdr(n, m);
			if (m_clget(n, M_DONTWAIT) == nullptr || (n->m_flags & M_EXT) == 0) {
				m_free(n);
				m_freem(m0);
				return nullptr;
			}
		} else {
			n = m_getcl(M_DONTWAIT, m->m_type, m->m_flags & M_COPYFLAGS & ~M_PKTHDR);
			if (n == nullptr) {
				m_freem(m0);
				return nullptr;
			}
		}
		// The data in cluster-sized pieces, one fresh cluster each.
		int off = 0, len = m->m_len;
		struct mbuf *last = n;
		for (;;) {
			// With 2048-byte clusters, 5000 bytes become pieces of 2048, 2048 and 904.
			const int cc = MIN(len, MCLBYTES);
			memcpy(mtod(last, char *), mtod(m, char *) + off, (size_t)cc);
			last->m_len = cc;
			ipsecstat_inc(IPSEC_STAT_CLCOPIED);
			off += cc;
			len -= cc;
			if (len == 0)
				break;
			struct mbuf *nn = m_getcl(M_DONTWAIT, m->m_type, m->m_flags & M_COPYFLAGS & ~M_PKTHDR);
			if (nn == nullptr) {
				// The new pieces are not linked to the old chain yet, so each chain needs its own
				// free.
				m_freem(n);
				m_freem(m0);
				return nullptr;
			}
			last->m_next = nn;
			last = nn;
		}
		// The successor has to be taken over before m is freed below.
		last->m_next = m->m_next;
		if (prev == nullptr)
			m0 = n;
		else
			prev->m_next = n;
		m_free(m);
		prev = n;
		m = prev->m_next;
	}
	return m0;
}

// Opens hlen contiguous bytes at offset skip and returns the mbuf holding them, with *off as their
// offset in it. The gap's contents are left for the caller to fill. On null the chain is unchanged
// and still belongs to the caller.
struct mbuf *
m_makespace(struct mbuf *m0, int skip, int hlen, int *off)
{
	KASSERT(m0 != nullptr);
	KASSERT(hlen < MHLEN);
	struct mbuf *m = m0;
	// The strict comparison stops at the end of an mbuf when skip falls on a boundary; remain is
	// then zero and nothing has to be copied.
	while (m != nullptr && skip > m->m_len) {
		skip -= m->m_len;
		m = m->m_next;
	}
	if (m == nullptr)
		return nullptr;
	const int remain = m->m_len - skip;
	if (hlen <= M_TRAILINGSPACE(m)) {
		memmove(mtod(m, char *) + skip + hlen, mtod(m, char *) + skip, (size_t)remain);
		m->m_len += hlen;
		*off = skip;
		m0->m_pkthdr.len += hlen;
		return m;
	}
	// Only the bytes after the gap move, into new storage.
	struct mbuf *n0 = nullptr, *nlast = nullptr;
	int made = 0;
	// Copies the tail before the original mbuf is touched, so a failed allocation only costs the
	// copies.
	for (int done = 0; done < remain;) {
		const int todo = remain - done;
		struct mbuf *n;
		int room;
		if (todo > MHLEN) {
			n = m_getcl(M_DONTWAIT, m->m_type, 0);
			room = MCLBYTES;
		} else {
			n = m_get(M_DONTWAIT, m->m_type);
			room = MHLEN;
		}
		if (n == nullptr) {
			m_freem(n0);
			return nullptr;
		}
		made++;
		const int cc = MIN(todo, room);
		memcpy(mtod(n, char *), mtod(m, char *) + skip + done, (size_t)cc);
		n->m_len = cc;
		done += cc;
		if (nlast == nullptr)
			n0 = n;
		else
			nlast->m_next = n;
		nlast = n;
	}
	struct mbuf *gap;
	// With the tail copied out, its old room counts as free. For m_len 120, skip 20, hlen 16 and 8
	// bytes of trailing space, 16 fits in 8 + 100: m keeps 36 bytes and the other 100 follow in
	// new storage.
	if (hlen <= M_TRAILINGSPACE(m) + remain) {
		m->m_len = skip + hlen;
		*off = skip;
		if (n0 != nullptr) {
			nlast->m_next = m->m_next;
			m->m_next = n0;
		}
		gap = m;
	} else {
		// Even the freed room is too small, so the gap gets an mbuf of its own between the head
		// part and the copied tail; its offset is zero.
		struct mbuf *n = m_get(M_DONTWAIT, m->m_type);
		if (n == nullptr) {
			m_freem(n0);
			return nullptr;
		}
		made++;
		n->m_len = hlen;
		m->m_len = skip;
		if (n0 != nullptr) {
			nlast->m_next = m->m_next;
			n->m_next = n0;
		} else
			n->m_next = m->m_next;
		m->m_next = n;
		*off = 0;
		gap = n;
	}
	for (int i = 0; i < made; i++)
		ipsecstat_inc(IPSEC_STAT_MBINSERTED);
	m0->m_pkthdr.len += hlen;
	return gap;
}

// Returns a pointer to n contiguous new bytes at the end of the packet, not yet filled in. On
// failure the whole packet is freed, unlike in m_makespace.
void *
m_pad(struct mbuf *m, int n)
{
	if (n <= 0) {
		if (ipsec_debug)
			printf("m_pad: pad length invalid (%d)\n", n);
		m_freem(m);
		return nullptr;
	}
	const int len = m->m_pkthdr.len;
	int rem = len;
	struct mbuf *m1 = m;
	while (m1->m_len < rem) {
		KASSERT(m1->m_next != nullptr);
		rem -= m1->m_len;
		m1 = m1->m_next;
	}
	if (m1->m_len != rem) {
		if (ipsec_debug)
			printf("m_pad: length mismatch (should be %d instead of %d)\n", len,
			    len + m1->m_len - rem);
		m_freem(m);
		return nullptr;
	}
	// Mbufs past the packet's recorded length are accepted only if empty; the last of them becomes
	// the place to append.
	for (struct mbuf *p = m1->m_next; p != nullptr; p = p->m_next) {
		if (p->m_len != 0) {
			if (ipsec_debug)
				printf("m_pad: length mismatch (should be %d instead of %d)\n", len,
				    len + p->m_len);
			m_freem(m);
			return nullptr;
		}
		m1 = p;
	}
	if (n > M_TRAILINGSPACE(m1)) {
		// The trailer must be contiguous and the extra mbuf has no cluster, so more than MLEN
		// bytes cannot be added this way.
		struct mbuf *x = n <= MLEN ? m_get(M_DONTWAIT, MT_DATA) : nullptr;
		if (x == nullptr) {
			if (ipsec_debug)
				printf("m_pad: unable to get extra mbuf\n");
			m_freem(m);
			return nullptr;
		}
		x->m_len = 0;
		m1->m_next = x;
		m1 = x;
	}
	void *p = mtod(m1, char *) + m1->m_len;
	m1->m_len += n;
	m->m_pkthdr.len += n;
	return p;
}

// Cuts hlen bytes at offset skip. The packet length must drop by exactly hlen whichever mbufs the
// header touches; m stays with the caller, also on EINVAL.
int
m_striphdr(struct mbuf *m, int skip, int hlen)
{
	int roff;
	struct mbuf *m1 = m_getptr(m, skip, &roff);
	if (m1 == nullptr)
		return EINVAL;
	if (roff == 0) {
		ipsecstat_inc(IPSEC_STAT_INPUT_FRONT);
		m_adj(m1, hlen);
		// m_adj lowers the packet length itself when the mbuf it is given carries the packet
		// header; only otherwise is it done here.
		if ((m1->m_flags & M_PKTHDR) == 0)
			m->m_pkthdr.len -= hlen;
	} else if (roff + hlen >= m1->m_len) {
		ipsecstat_inc(IPSEC_STAT_INPUT_END);
		if (roff + hlen > m1->m_len) {
			// With roff 20, hlen 16 and m_len 30, 6 bytes come off the following mbufs and 10 off
			// the end of this one.
			const int excess = roff + hlen - m1->m_len;
			m_adj(m1->m_next, excess);
			m->m_pkthdr.len -= excess;
		}
		struct mbuf *rest = m1->m_next;
		// A negative count makes m_adj trim the end of the whole chain, so the rest is detached
		// while this mbuf is cut.
		m1->m_next = nullptr;
		const int cut = m1->m_len - roff;
		m_adj(m1, -cut);
		if ((m1->m_flags & M_PKTHDR) == 0)
			m->m_pkthdr.len -= cut;
		m1->m_next = rest;
	} else {
		ipsecstat_inc(IPSEC_STAT_INPUT_MIDDLE);
		memmove(mtod(m1, char *) + roff, mtod(m1, char *) + roff + hlen,
		    (size_t)(m1->m_len - (roff + hlen)));
		m1->m_len -= hlen;
		m->m_pkthdr.len -= hlen;
	}
	return 0;
}

// Only prints. It stops at the first piece that does not start on a 4-byte boundary, or that has
// an odd length modulo 4 with more data to come, and then lists the chain.
void
m_checkalignment(const char *where, struct mbuf *m0, int off, int len)
{
	int roff;
	struct mbuf *m = m_getptr(m0, off, &roff);
	if (m == nullptr)
		return;
	printf("%s (off %u len %u): ", where, (u_int)off, (u_int)len);
	for (;;) {
		const void *addr = mtod(m, char *) + roff;
		if (((uintptr_t)addr & 3) != 0) {
			printf("addr misaligned %p,", addr);
			break;
		}
		const int piece = MIN(len, m->m_len - roff);
		if (len > piece && (piece & 3) != 0) {
			printf("len mismatch %u,", (u_int)piece);
			break;
		}
		len -= piece;
		if (len <= 0 || (m = m->m_next) == nullptr)
			break;
		roff = 0;
	}
	for (m = m0; m != nullptr; m = m->m_next)
		printf(" [%p:%u]", mtod(m, void *), (u_int)m->m_len);
	printf("\n");
}
int crypto_support = 0;
