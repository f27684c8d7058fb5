// Packet tags and m_pulldown: a contiguous, writable view of a byte range
// inside a chain whose head stays where it is.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "lib/libkern/libkern.h"

// Makes len bytes at offset off contiguous and writable in one mbuf, and keeps the list of tags in
// a packet header. m_pulldown tries the cheap ways first: the bytes where they are, the room
// behind them, the room before the next mbuf, and last a new mbuf linked in between. On failure it
// frees the entire chain and returns null, so the caller must not touch m afterwards. With a null
// offp the range must start at offset 0 of the result.
struct mbuf *
m_pulldown(struct mbuf *m, int off, int len, int *offp)
{
	struct mbuf *n, *o;
	int hlen, tlen, olen;
	bool sharedcluster;

	if (m == nullptr)
		panic("m == NULL in m_pulldown()");
	if (len > MCLBYTES) {
		m_freem(m);
		return nullptr;
	}
	n = m;
	while (n != nullptr && off > 0) {
		if (n->m_len > off)
			break;
		off -= n->m_len;
		n = n->m_next;
	}
	// Step over empty mbufs, so that hlen below is at least 1.
	while (n != nullptr && n->m_len == 0)
		n = n->m_next;
	if (n == nullptr) {
		m_freem(m);
		return nullptr;
	}
	sharedcluster = M_READONLY(n);

	if ((off == 0 || offp != nullptr) && !sharedcluster && len <= n->m_len - off)
		goto ok;

	// The range starts in n but cannot be used where it is.
	if (len <= n->m_len - off) {
		o = m_dup(n, off, n->m_len - off, M_DONTWAIT);
		if (o == nullptr) {
			m_freem(m);
			return nullptr;
		}
		n->m_len = off;
		o->m_next = n->m_next;
		n->m_next = o;
		n = o;
		off = 0;
		goto ok;
	}

	// With 80 bytes in n, off 60 and len 50, hlen is 20 and tlen 30.
	hlen = n->m_len - off;
	tlen = len - hlen;
	olen = 0;
	for (o = n->m_next; o != nullptr; o = o->m_next)
		olen += o->m_len;
	if (hlen + olen < len) {
		m_freem(m);
		return nullptr;
	}

	if ((off == 0 || offp != nullptr) && !sharedcluster && M_TRAILINGSPACE(n) >= tlen) {
		m_copydata(n->m_next, 0, tlen, mtod(n, char *) + n->m_len);
		n->m_len += tlen;
		m_adj(n->m_next, tlen);
		goto ok;
	}
	// The next mbuf can take the head bytes in front of its data, provided it already holds the
	// whole tail.
	if ((off == 0 || offp != nullptr) && !sharedcluster && n->m_next != nullptr &&
	    M_LEADINGSPACE(n->m_next) >= hlen && n->m_next->m_len >= tlen) {
		n->m_next->m_data = (char *)n->m_next->m_data - hlen;
		n->m_next->m_len += hlen;
		memcpy(mtod(n->m_next, char *), mtod(n, char *) + off, (size_t)hlen);
		n->m_len -= hlen;
		n = n->m_next;
		off = 0;
		goto ok;
	}

	o = m_get(M_DONTWAIT, m->m_type);
	if (o != nullptr && len > MLEN && m_clget(o, M_DONTWAIT) == nullptr) {
		m_free(o);
		o = nullptr;
	}
	if (o == nullptr) {
		m_freem(m);
		return nullptr;
	}
	o->m_len = hlen;
	memcpy(mtod(o, char *), mtod(n, char *) + off, (size_t)hlen);
	n->m_len -= hlen;
	m_copydata(n->m_next, 0, tlen, mtod(o, char *) + o->m_len);
	o->m_len += tlen;
	m_adj(n->m_next, tlen);
	o->m_next = n->m_next;
	n->m_next = o;
	n = o;
	off = 0;
ok:
	if (offp != nullptr)
		*offp = off;
	return n;
}

struct m_tag *
m_tag_get(int type, int len, int how)
{
	if (len < 0)
		return nullptr;
	struct m_tag *t = (struct m_tag *)malloc((u_long)len + sizeof(struct m_tag),
	    M_PACKET_TAGS, how);
	if (t == nullptr)
		return nullptr;
	t->m_tag_link = nullptr;
	t->m_tag_id = (uint16_t)type;
	t->m_tag_len = (uint16_t)len;
	return t;
}

void
m_tag_free(struct m_tag *t)
{
	free(t, M_PACKET_TAGS);
}

void
m_tag_prepend(struct mbuf *m, struct m_tag *t)
{
	t->m_tag_link = m->m_pkthdr.tags;
	m->m_pkthdr.tags = t;
}

void
m_tag_unlink(struct mbuf *m, struct m_tag *t)
{
	// pp walks the link fields themselves, so the first tag needs no special case. The tag must be
	// on the list.
	mptr32<struct m_tag> *pp = &m->m_pkthdr.tags;
	while (*pp != t) {
		KASSERT(*pp != nullptr);
		pp = &(*pp)->m_tag_link;
	}
	*pp = t->m_tag_link;
}

void
m_tag_delete(struct mbuf *m, struct m_tag *t)
{
	m_tag_unlink(m, t);
	m_tag_free(t);
}

// Deletes t and the tags after it, or the whole list when t is null. The followers go first,
// because t's link is needed to find them.
void
m_tag_delete_chain(struct mbuf *m, struct m_tag *t)
{
	if (t == nullptr)
		t = m->m_pkthdr.tags;
	if (t == nullptr)
		return;
	struct m_tag *p;
	while ((p = t->m_tag_link) != nullptr)
		m_tag_delete(m, p);
	m_tag_delete(m, t);
}

void
m_tag_delete_nonpersistent(struct mbuf *m)
{
	m_tag_delete_chain(m, nullptr);
}

// The search starts after t, so passing a match back in finds the next one.
struct m_tag *
m_tag_find(struct mbuf *m, int type, struct m_tag *t)
{
	struct m_tag *p = t == nullptr ? (struct m_tag *)m->m_pkthdr.tags : (struct m_tag *)t->m_tag_link;
	for (; p != nullptr; p = p->m_tag_link)
		if (p->m_tag_id == type)
			return p;
	return nullptr;
}

struct m_tag *
m_tag_copy(struct m_tag *t)
{
	struct m_tag *p = m_tag_get(t->m_tag_id, t->m_tag_len, M_NOWAIT);
	if (p == nullptr)
		return nullptr;
	memcpy(m_tag_data(p), m_tag_data(t), t->m_tag_len);
	return p;
}

// Replaces the tags of to with copies in the same order. Returns 1, or 0 with to left without tags
// when a copy fails.
int
m_tag_copy_chain(struct mbuf *to, struct mbuf *from)
{
	m_tag_delete_chain(to, nullptr);
	struct m_tag *tprev = nullptr;
	for (struct m_tag *p = from->m_pkthdr.tags; p != nullptr; p = p->m_tag_link) {
		struct m_tag *t = m_tag_copy(p);
		if (t == nullptr) {
			m_tag_delete_chain(to, nullptr);
			return 0;
		}
		if (tprev == nullptr)
			to->m_pkthdr.tags = t;
		else
			tprev->m_tag_link = t;
		tprev = t;
	}
	return 1;
}

void
m_tag_init(struct mbuf *m)
{
	m->m_pkthdr.tags = nullptr;
}

struct m_tag *
m_tag_first(struct mbuf *m)
{
	return m->m_pkthdr.tags;
}

struct m_tag *
m_tag_next(struct mbuf *, struct m_tag *t)
{
	return t->m_tag_link;
}
